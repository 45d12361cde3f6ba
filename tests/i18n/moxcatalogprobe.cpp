// Prints a message of the library as the application sees it, translated by
// whatever catalog the library installed at start-up: without arguments the
// first message of every archive, "Unknown error"; with a file name, what
// opening that file as a ZIP archive reports.
#include <MoxArchive/moxarchive.h>
#ifdef MOX_HAVE_ZIP
#include <MoxArchive/moxzip.h>
#endif

#include <QCoreApplication>
#include <cstdio>

namespace {

class Probe : public MoxArchive
{
public:
    Probe() : MoxArchive(static_cast<QIODevice *>(nullptr)) {}

protected:
    bool openArchive(QIODevice::OpenMode) override { return false; }
    bool closeArchive() override { return true; }
    bool doWriteDir(const QString &, const QString &, const QString &, mode_t, const QDateTime &,
                    const QDateTime &, const QDateTime &) override
    {
        return false;
    }
    bool doWriteSymLink(const QString &, const QString &, const QString &, const QString &, mode_t,
                        const QDateTime &, const QDateTime &, const QDateTime &) override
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

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1) {
#ifdef MOX_HAVE_ZIP
        MoxZip zip(QString::fromLocal8Bit(argv[1]));
        if (zip.open(QIODevice::ReadOnly))
            return 1;
        std::fputs(zip.errorString().toUtf8().constData(), stdout);
        return 0;
#else
        return 2;
#endif
    }
    Probe probe;
    std::fputs(probe.errorString().toUtf8().constData(), stdout);
    return 0;
}
