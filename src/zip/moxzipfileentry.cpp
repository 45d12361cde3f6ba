#include <MoxArchive/moxzipfileentry.h>

#include "core/moxarchivelog_p.h"
#include "zip/moxzipfileentry_p.h"
#include "zip/moxzipmemberdevice_p.h"
#include "zip/moxzipmethoddecoder_p.h"

#include <MoxArchive/moxzip.h>

#include <algorithm>
#include <memory>

MoxZipFileEntry::MoxZipFileEntry(MoxZip *zip, const QString &name, int access,
                                 const QDateTime &date, const QString &user, const QString &group,
                                 const QString &symlink, const QString &path, qint64 start,
                                 qint64 uncompressedSize, int encoding, qint64 compressedSize)
    : MoxArchiveFile(zip, name, access, date, user, group, symlink, start, uncompressedSize),
      d(new MoxZipFileEntryPrivate)
{
    d->path = path;
    d->encoding = encoding;
    d->compressedSize = compressedSize;
}

MoxZipFileEntry::~MoxZipFileEntry()
{
    delete d;
}

int MoxZipFileEntry::encoding() const
{
    return d->encoding;
}

unsigned long MoxZipFileEntry::crc32() const
{
    return d->crc;
}

void MoxZipFileEntry::setCRC32(unsigned long crc)
{
    d->crc = crc;
}

qint64 MoxZipFileEntry::compressedSize() const
{
    return d->compressedSize;
}

void MoxZipFileEntry::setCompressedSize(qint64 compressedSize)
{
    d->compressedSize = compressedSize;
}

qint64 MoxZipFileEntry::headerStart() const
{
    return d->headerStart;
}

void MoxZipFileEntry::setHeaderStart(qint64 headerStart)
{
    d->headerStart = headerStart;
}

const QString &MoxZipFileEntry::path() const
{
    return d->path;
}

bool MoxZipFileEntry::isEncrypted() const
{
    return d->encrypted;
}

void MoxZipFileEntry::setEncrypted(bool encrypted)
{
    d->encrypted = encrypted;
}

QIODevice *MoxZipFileEntry::createDevice() const
{
    QIODevice *dev = archive() ? archive()->device() : nullptr;
    if (!dev)
        return nullptr;
    // The member device refuses encrypted members, whatever their method
    // (AES has one of its own).
    if (!d->encrypted && !MoxZipMemberDevice::decodes(d->encoding, d->compressedSize)) {
        qCCritical(MOX_ARCHIVE_LOG)
            << "This zip file contains files compressed with method" << d->encoding
            << ", this method is currently not supported by MoxZip,"
            << "please use a command-line tool to handle this file.";
        return nullptr;
    }
    QString error;
    QIODevice *contents =
        MoxZipMemberDevice::create(dev,
                                   {position(), d->compressedSize, size(), d->encoding, d->path,
                                    quint32(d->crc), d->encrypted},
                                   &error);
    if (!contents)
        qCWarning(MOX_ARCHIVE_LOG).noquote() << error;
    return contents;
}

namespace {
// data() starts with room for this much, or for the compressed size if more.
constexpr qint64 FirstDataBlock = 65536;
} // namespace

// The buffer grows with the bytes that really decode, doubling, never ahead
// of them to a size only the records claim: some methods make gigabytes of
// a few hundred bytes. A stored member takes one step.
QByteArray MoxZipFileEntry::data() const
{
    const std::unique_ptr<QIODevice> dev(createDevice());
    if (!dev)
        return QByteArray();
    QByteArray contents;
    while (contents.size() < size()) {
        const qint64 at = contents.size();
        const qint64 step = qMin(size() - at, std::max({at, d->compressedSize, FirstDataBlock}));
        contents.resize(at + step);
        if (dev->read(contents.data() + at, step) != step) {
            qCWarning(MOX_ARCHIVE_LOG).noquote() << dev->errorString();
            return QByteArray();
        }
    }
    return contents;
}
