#include <MoxArchive/moxzipfileentry.h>

#include "core/moxarchivelog_p.h"
#include "core/moxlimitediodevice_p.h"
#include "zip/moxzipfileentry_p.h"

#include <MoxArchive/moxcompressiondevice.h>
#include <MoxArchive/moxzip.h>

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

QIODevice *MoxZipFileEntry::createDevice() const
{
    QIODevice *dev = archive() ? archive()->device() : nullptr;
    if (!dev)
        return nullptr;
    // Sizes and offsets come from the archive and may be damaged: the window
    // never reaches outside the device, so nothing is allocated for bytes
    // that are not there.
    qint64 start = position();
    qint64 length = d->compressedSize;
    if (!dev->isSequential()) {
        const qint64 deviceSize = dev->size();
        start = qBound<qint64>(0, start, deviceSize);
        length = qBound<qint64>(0, length, deviceSize - start);
    }
    auto *limited = new MoxLimitedIODevice(dev, start, length);
    if (d->encoding == 0 || d->compressedSize == 0)
        return limited;
    if (d->encoding == 8) {
        auto *inflating = new MoxCompressionDevice(limited, true, MoxCompressionDevice::GZip);
        inflating->setSkipHeaders();
        inflating->open(QIODevice::ReadOnly);
        return inflating;
    }
    qCCritical(MOX_ARCHIVE_LOG) << "This zip file contains files compressed with method"
                                << d->encoding
                                << ", this method is currently not supported by MoxZip,"
                                << "please use a command-line tool to handle this file.";
    delete limited;
    return nullptr;
}

QByteArray MoxZipFileEntry::data() const
{
    QIODevice *dev = createDevice();
    if (!dev)
        return QByteArray();
    const QByteArray contents = dev->readAll();
    delete dev;
    return contents;
}
