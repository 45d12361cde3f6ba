/*
 * Gives out one archived file's bytes on demand, as a whole array or as a device. The entry holds
 * only a reference to its folder, an offset and an optional CRC; data() reads through
 * createDevice(), which leaves the decoding to a member device. Until setStream() is called the
 * offset is 0 and no CRC is checked.
 */
#include "sevenzip/mox7zipfileentry_p.h"

#include "core/moxarchivelog_p.h"
#include "sevenzip/mox7zip_p.h"
#include "sevenzip/mox7zipmemberdevice_p.h"

#include <QBuffer>

#include <algorithm>

namespace {
// data() starts with room for this much.
constexpr qint64 FirstDataBlock = 65536;
} // namespace

Mox7ZipFileEntry::Mox7ZipFileEntry(Mox7Zip *archive, const QString &name, int access,
                                   const QDateTime &date, const QString &user, const QString &group,
                                   const QString &symlink, qint64 pos, qint64 size,
                                   const Contents &contents)
    : MoxArchiveFile(archive, name, access, date, user, group, symlink, pos, size),
      contents(contents)
{}

Mox7ZipFileEntry::~Mox7ZipFileEntry() = default;

void Mox7ZipFileEntry::setStream(quint64 offset, bool defined, quint32 value)
{
    folderOffset = offset;
    crcDefined = defined;
    crc = value;
}

void Mox7ZipFileEntry::setUnavailable(const Mox7ZipFailure &reason)
{
    // A new object, because the old one is shared by the folder's other files: a failure set there
    // would make them unavailable too.
    contents = new Mox7ZipContents;
    contents->failure = reason;
}

// The buffer grows with the bytes that really decode, doubling, never ahead
// of them to a size only the header claims.
QByteArray Mox7ZipFileEntry::data() const
{
    if (!isAvailable() || pending || size() <= 0)
        return QByteArray();
    const std::unique_ptr<QIODevice> dev(createDevice());
    if (!dev)
        return QByteArray();
    QByteArray bytes;
    while (bytes.size() < size()) {
        const qint64 at = bytes.size();
        // A file of 200000 bytes is read in steps of 65536, 65536 and 68928.
        const qint64 step = qMin(size() - at, std::max(at, FirstDataBlock));
        bytes.resize(qsizetype(at + step));
        // A short read fails as well, so the caller gets the whole contents or an empty array.
        if (dev->read(bytes.data() + at, step) != step) {
            qCWarning(MOX_ARCHIVE_LOG).noquote() << dev->errorString();
            return QByteArray();
        }
    }
    return bytes;
}

QIODevice *Mox7ZipFileEntry::createDevice() const
{
    if (!isAvailable()) {
        qCWarning(MOX_ARCHIVE_LOG).noquote()
            << "Cannot read" << name() << "from the 7z archive:" << unavailableReason().message;
        return nullptr;
    }
    // Null is kept for unavailable contents; an empty or pending entry gives an open device
    // without bytes.
    if (!contents || pending || size() <= 0) {
        auto *empty = new QBuffer;
        empty->open(QIODevice::ReadOnly);
        return empty;
    }
    return new Mox7ZipMemberDevice(
        {contents, folderOffset, size(), crcDefined, crc, MoxArchiveEntry::name()});
}
