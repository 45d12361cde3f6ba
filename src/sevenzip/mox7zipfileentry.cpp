#include "sevenzip/mox7zipfileentry_p.h"

#include "core/moxarchivelog_p.h"
#include "sevenzip/mox7zip_p.h"

#include <QBuffer>

namespace {

// A read-only buffer over a slice of shared bytes; it keeps the bytes alive,
// so every device is independent of the others and of the entry.
class SliceBuffer : public QBuffer
{
public:
    SliceBuffer(const QByteArray &whole, qint64 pos, qint64 size) : keep(whole)
    {
        const qint64 start = qBound<qint64>(0, pos, keep.size());
        const qint64 length = qBound<qint64>(0, size, keep.size() - start);
        setData(QByteArray::fromRawData(keep.constData() + start, qsizetype(length)));
        // Unbuffered: QBuffer already is memory, a second buffer would only copy.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

private:
    QByteArray keep;
};

} // namespace

Mox7ZipFileEntry::Mox7ZipFileEntry(Mox7Zip *archive, const QString &name, int access,
                                   const QDateTime &date, const QString &user, const QString &group,
                                   const QString &symlink, qint64 pos, qint64 size,
                                   const Contents &contents)
    : MoxArchiveFile(archive, name, access, date, user, group, symlink, pos, size),
      contents(contents)
{}

Mox7ZipFileEntry::~Mox7ZipFileEntry() = default;

void Mox7ZipFileEntry::setUnavailable(const Mox7ZipFailure &reason)
{
    contents = new Mox7ZipContents;
    contents->failure = reason;
}

QByteArray Mox7ZipFileEntry::data() const
{
    const QByteArray whole = bytes();
    if (!isAvailable() || position() < 0 || position() >= whole.size())
        return QByteArray();
    return whole.mid(qsizetype(position()), qsizetype(size()));
}

QIODevice *Mox7ZipFileEntry::createDevice() const
{
    if (!isAvailable()) {
        qCWarning(MOX_ARCHIVE_LOG).noquote()
            << "Cannot read" << name() << "from the 7z archive:" << unavailableReason().message;
        return nullptr;
    }
    return new SliceBuffer(bytes(), position(), size());
}
