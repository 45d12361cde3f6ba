// A consumer of the installed package: it subclasses the archive base (the
// frame every format builds on), walks a tree through the public API and
// asks the table of formats.
#include <MoxArchive/moxarchive.h>
#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxarchiveformat.h>

#include <QBuffer>
#include <cstdio>

namespace {

class MemoryArchive : public MoxArchive
{
public:
    explicit MemoryArchive(QIODevice *dev) : MoxArchive(dev) {}
    ~MemoryArchive() override
    {
        if (isOpen())
            close();
    }

protected:
    bool openArchive(QIODevice::OpenMode) override
    {
        MoxArchiveDirectory *dir = findOrCreate(QStringLiteral("docs/notes"));
        if (!dir)
            return false;
        dir->addEntry(new MoxArchiveFile(this, QStringLiteral("readme.txt"), 0100644, QDateTime(),
                                         QString(), QString(), QString(), 6, 5));
        return true;
    }
    bool closeArchive() override { return true; }
    bool doWriteDir(const QString &, const QString &, const QString &, mode_t, const QDateTime &,
                    const QDateTime &, const QDateTime &) override
    {
        return false;
    }
    bool doWriteSymLink(const QString &, const QString &, const QString &, const QString &,
                        mode_t, const QDateTime &, const QDateTime &, const QDateTime &) override
    {
        return false;
    }
    bool doPrepareWriting(const QString &, const QString &, const QString &, qint64, mode_t,
                          const QDateTime &, const QDateTime &, const QDateTime &) override
    {
        return false;
    }
    bool doFinishWriting(qint64) override { return false; }
};

} // namespace

int main()
{
    QBuffer buffer;
    buffer.setData("hello world");
    MemoryArchive archive(&buffer);
    if (!archive.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(archive.errorString()));
        return 1;
    }
    const MoxArchiveFile *file = archive.directory()->file(QStringLiteral("docs/notes/readme.txt"));
    if (!file || file->data() != "world") {
        std::fprintf(stderr, "unexpected contents\n");
        return 1;
    }
    std::printf("%s\n", file->data().constData());
    // The installed table of formats: a full build reads tar, and plain
    // text is none of its formats.
    if (MoxArchiveFormat::forName(QStringLiteral("tar")).name() != QLatin1String("tar") ||
        MoxArchiveFormat::forContent(&buffer).isValid()) {
        std::fprintf(stderr, "unexpected table of formats\n");
        return 1;
    }
    return archive.close() ? 0 : 1;
}
