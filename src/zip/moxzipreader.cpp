#include "zip/moxzipreader_p.h"

#include "core/moxarchive_p.h"
#include "core/moxarchivelog_p.h"
#include "core/moxarchiveentry_p.h"
#include "zip/moxzip_p.h"
#include "zip/moxzipmemberdevice_p.h"
#include "zip/moxziprecords_p.h"

#include <MoxArchive/moxarchiveentry.h>

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <limits>
#include <memory>

using namespace MoxZipRecords;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("MoxZip", text);
}

QString unexpectedEnd(int code)
{
    return tr("Invalid ZIP file. Unexpected end of file. (Error code: %1)").arg(code);
}

QString brokenExtraField()
{
    return tr("Invalid ZIP File. Broken ExtraField.");
}

// Only the start of a local extra field is parsed: enough for a timestamp
// record and a ZIP64 record.
constexpr int MaxParsedLocalExtra = 47;
constexpr qint64 ScanChunk = 64 * 1024;
constexpr quint32 MaxLinkTarget = 4095;

bool isEndSignature(quint32 signature)
{
    return signature == EndRecordSignature || signature == Zip64EndRecordSignature ||
           signature == Zip64LocatorSignature || signature == DigitalSignature;
}

enum Match { NoMatch, DataDescriptorMatch, HeaderMatch, EndMatch };

// 64-bit ZIP64 values beyond qint64 cannot be sizes or offsets of anything
// a device can hold.
bool fitsQint64(quint64 value)
{
    return value <= quint64(std::numeric_limits<qint64>::max());
}

} // namespace

MoxZipReader::MoxZipReader(MoxZip *zip, MoxZipPrivate *d)
    : zip(zip), d(d), dev(zip->device()),
      // A file's size is a system call away: asked once, not per record.
      deviceSize(dev->isSequential() ? std::numeric_limits<qint64>::max() : dev->size())
{}

// Seeks only within the data: a damaged size must not move a device that
// refuses positions behind its end (and warns about them).
bool MoxZipReader::seekTo(qint64 pos)
{
    if (pos < 0 || pos > deviceSize)
        return false;
    return pos == dev->pos() || dev->seek(pos);
}

bool MoxZipReader::fail(const QString &message)
{
    zip->setErrorString(message);
    return false;
}

bool MoxZipReader::read()
{
    d->fileList.clear();
    d->offset = 0;
    char sig[4];
    if (dev->read(sig, 4) != 4)
        return fail(unexpectedEnd(1));
    bool atStart = true;
    for (;;) {
        const qint64 recordStart = dev->pos() - 4;
        const quint32 signature = get32(sig);
        if (isEndSignature(signature)) {
            // Without a central directory, appending starts at the end record.
            if (!centralSeen)
                d->offset = recordStart;
            return checkOverlaps(recordStart);
        }
        if (signature == LocalHeaderSignature) {
            if (!readLocalHeader(recordStart))
                return false;
        } else if (signature == CentralHeaderSignature) {
            if (!readCentralHeader(recordStart))
                return false;
        } else if (atStart) {
            if (!skipLeadingData(recordStart + 1))
                return false;
        } else {
            return fail(tr("Invalid ZIP file. Unrecognized header at offset %1").arg(recordStart));
        }
        atStart = false;
        if (dev->read(sig, 4) != 4)
            return fail(unexpectedEnd(1));
    }
}

// Local file header, behind its signature:
//  0 version needed  2 flags  4 method  6 DOS time  8 DOS date  10 CRC-32
// 14 compressed size  18 uncompressed size  22 name length  24 extra length
bool MoxZipReader::readLocalHeader(qint64 headerStart)
{
    char h[26];
    if (dev->read(h, sizeof h) != qint64(sizeof h))
        return fail(unexpectedEnd(4));
    const quint16 nameLength = get16(h + 22);
    const quint16 extraLength = get16(h + 24);
    const quint32 compressedSize = get32(h + 14);
    const quint32 uncompressedSize = get32(h + 18);

    LocalFileInfo info;
    info.mtime = dosTimes.toUnixTime(get16(h + 6), get16(h + 8));
    info.headerStart = headerStart;
    info.nameLength = nameLength;
    info.extraLength = extraLength;
    if (nameLength == 0)
        return fail(tr("Invalid ZIP file. A member has an empty name"));
    const QByteArray name = dev->read(nameLength);
    if (name.size() != nameLength)
        return fail(tr("Invalid ZIP file. Name not completely read (#2)"));

    const qint64 extraStart = dev->pos();
    if (!parseLocalExtra(dev->read(qMin<int>(extraLength, MaxParsedLocalExtra)), info))
        return false;
    const bool sizesElsewhere = compressedSize == Max32 || uncompressedSize == Max32;
    if (sizesElsewhere && !info.zip64Seen && extraLength > MaxParsedLocalExtra) {
        // The ZIP64 record lies behind other records: without it the member
        // cannot be stepped over.
        dev->seek(extraStart);
        if (!parseZip64Local(dev->read(extraLength), info))
            return fail(brokenExtraField());
    }
    if (!seekTo(extraStart + extraLength))
        return fail(unexpectedEnd(4));

    if (!skipMemberData(get16(h + 2), get16(h + 4), compressedSize, uncompressedSize, info))
        return false;
    localInfo.insert(headerStart, info);
    return true;
}

bool MoxZipReader::skipMemberData(quint16 flags, quint16 method, quint32 compressedSize,
                                  quint32 uncompressedSize, LocalFileInfo &info)
{
    if (flags & FlagDataDescriptor) {
        if (!findNextHeader(Scan::DataDescriptorOnly, info))
            return fail(tr("Could not seek to next header token"));
        return true;
    }
    if (method == 0 && uncompressedSize >= 1 && uncompressedSize <= MaxLinkTarget) {
        // Small stored data may be a symbolic link's target; whether it is,
        // only the central header's mode tells.
        info.linkBytes = dev->read(uncompressedSize);
        if (info.linkBytes.size() != qsizetype(uncompressedSize))
            return fail(tr("Invalid ZIP file. Unexpected end of file. (#5)"));
        return checkFollowingRecord(info);
    }
    const qint64 size = compressedSize == Max32 && info.zip64Seen ? info.zip64CompressedSize
                                                                  : qint64(compressedSize);
    if (size > deviceSize) {
        if (!findNextHeader(Scan::AnyHeader, info))
            return fail(tr("Could not seek to next header token"));
        return true;
    }
    if (size > deviceSize - dev->pos() || !seekTo(dev->pos() + size))
        return fail(tr("Could not seek to file compressed size"));
    return checkFollowingRecord(info);
}

bool MoxZipReader::checkFollowingRecord(const LocalFileInfo &info)
{
    char b[4];
    if (dev->read(b, 4) != 4)
        return fail(tr("Invalid ZIP file. Unexpected end of file. (#1)"));
    if (b[0] == 'P') {
        const int match = matchHeaderSignature(b + 1, Scan::AnyHeader);
        if (match != NoMatch)
            return positionAtMatch(match, dev->pos() - 4, info);
    }
    // A data descriptor without signature: the CRC-32 just read, then the
    // two sizes (8 bytes each when the member has a ZIP64 record).
    if (!seekTo(dev->pos() + (info.zip64Seen ? 16 : 8)))
        return fail(unexpectedEnd(1));
    return true;
}

// Central directory header, behind its signature:
//  0 made by: version  1 made by: host  2 version needed  4 flags  6 method
//  8 DOS time  10 DOS date  12 CRC-32  16 compressed size  20 uncompressed size
// 24 name length  26 extra length  28 comment length  30 disk  32 internal
// attributes  34 external attributes (mode in the high 16 bits)  38 offset
bool MoxZipReader::readCentralHeader(qint64 headerStart)
{
    if (!centralSeen) {
        d->offset = headerStart;
        centralSeen = true;
    }
    char h[42];
    if (dev->read(h, sizeof h) != qint64(sizeof h))
        return fail(tr("Invalid ZIP file, central entry too short (not long enough for valid "
                       "entry)"));
    const quint16 nameLength = get16(h + 24);
    const quint16 extraLength = get16(h + 26);
    const quint16 commentLength = get16(h + 28);
    if (nameLength == 0)
        return fail(tr("Invalid ZIP file, file path name length smaller or equal to zero"));
    const QByteArray rawName = dev->read(nameLength);
    if (rawName.size() != nameLength)
        return fail(tr("Invalid ZIP file, central entry too short (not long enough for valid "
                       "entry)"));

    const QString path = QString::fromLocal8Bit(rawName);
    CentralSizes sizes;
    if (!readCentralSizes(h, extraLength, &sizes))
        return false;
    const LocalFileInfo *local = findLocalHeader(path, sizes.headerOffset);
    if (!local)
        return false;
    // Without a central ZIP64 record, the local header's sizes stand in.
    if (sizes.sizeMissing)
        sizes.size = local->zip64UncompressedSize;
    if (sizes.compressedSizeMissing)
        sizes.compressedSize = local->zip64CompressedSize;
    qint64 dataStart = 0;
    if (!locateData(path, sizes, *local, &dataStart) ||
        !placeEntry(path, quint8(h[1]), get16(h + 6), get32(h + 12), get32(h + 34), sizes, *local,
                    dataStart))
        return false;
    const qint64 recordEnd =
        headerStart + CentralHeaderSize + nameLength + extraLength + commentLength;
    if (zip->mode() & QIODevice::WriteOnly)
        d->keepCentralRecord(local->headerStart, headerStart, recordEnd - headerStart);
    if (!seekTo(recordEnd))
        return fail(tr("Could not seek to next entry"));
    return true;
}

// A 32-bit field of all ones stands for a value in the ZIP64 record of the
// central extra field, which holds only those values, in the order
// uncompressed size, compressed size, local header offset.
bool MoxZipReader::readCentralSizes(const char *h, quint16 extraLength, CentralSizes *sizes)
{
    const quint32 compressed = get32(h + 16);
    const quint32 uncompressed = get32(h + 20);
    const quint32 offset = get32(h + 38);
    sizes->compressedSize = compressed;
    sizes->size = uncompressed;
    sizes->headerOffset = offset;
    if (compressed != Max32 && uncompressed != Max32 && offset != Max32)
        return true;

    bool haveSize = false, haveCompressed = false;
    const QByteArray extra = dev->read(extraLength);
    const char *p = extra.constData();
    for (int pos = 0; pos + 4 <= extra.size();) {
        const quint16 id = get16(p + pos);
        const int len = get16(p + pos + 2);
        if (len > extra.size() - pos - 4)
            break;
        if (id == Zip64Id) {
            const char *data = p + pos + 4;
            int at = 0;
            auto take = [&](quint32 field, qint64 *value, bool *have) {
                if (field != Max32 || at + 8 > len)
                    return true;
                const quint64 v = get64(data + at);
                at += 8;
                if (!fitsQint64(v))
                    return false;
                *value = qint64(v);
                if (have)
                    *have = true;
                return true;
            };
            if (!take(uncompressed, &sizes->size, &haveSize) ||
                !take(compressed, &sizes->compressedSize, &haveCompressed) ||
                !take(offset, &sizes->headerOffset, nullptr))
                return fail(brokenExtraField());
            break;
        }
        pos += 4 + len;
    }
    sizes->sizeMissing = uncompressed == Max32 && !haveSize;
    sizes->compressedSizeMissing = compressed == Max32 && !haveCompressed;
    return true;
}

// The local header the scan read at the offset a central header gives.
// Offsets that count from the start of the archive proper, not of the file,
// are taken too when other data lies in front of it.
const MoxZipReader::LocalFileInfo *MoxZipReader::findLocalHeader(const QString &path,
                                                                 qint64 headerOffset)
{
    if (headerOffset >= deviceSize) {
        fail(tr("Invalid ZIP file. The local header of %1 lies outside the file (offset %2)")
                 .arg(path)
                 .arg(headerOffset));
        return nullptr;
    }
    auto it = localInfo.constFind(headerOffset);
    if (it == localInfo.constEnd() && leadingBytes > 0 && headerOffset < deviceSize - leadingBytes)
        it = localInfo.constFind(headerOffset + leadingBytes);
    if (it == localInfo.constEnd()) {
        fail(
            tr("Invalid ZIP file. No local header of %1 at offset %2").arg(path).arg(headerOffset));
        return nullptr;
    }
    return &*it;
}

// The first data byte, behind the local header the scan read there, and the
// extent of header and data for the overlap check.
bool MoxZipReader::locateData(const QString &path, const CentralSizes &sizes,
                              const LocalFileInfo &local, qint64 *dataStart)
{
    // The scan read the whole header: it lies within the device.
    const qint64 start = local.headerStart + LocalHeaderSize + local.nameLength + local.extraLength;
    if (sizes.compressedSize > deviceSize - start)
        return fail(
            tr("Invalid ZIP file. The data of %1 reaches beyond the end of the file").arg(path));
    extents.append({local.headerStart, start + sizes.compressedSize, path});
    *dataStart = start;
    return true;
}

// A member's bytes belong to it alone: central headers that share data make
// a small file expand into many copies of it. Sorted by start, each extent
// must begin behind the furthest end before it.
bool MoxZipReader::checkOverlaps(qint64 centralEnd)
{
    if (centralSeen)
        extents.append({d->offset, centralEnd, QString()});
    // Stable: of members that start together, the first one named stays first.
    std::stable_sort(extents.begin(), extents.end(),
                     [](const Extent &a, const Extent &b) { return a.start < b.start; });
    const Extent *furthest = nullptr;
    for (const Extent &extent : std::as_const(extents)) {
        if (furthest && extent.start < furthest->end) {
            const Extent &member = extent.path.isNull() ? *furthest : extent;
            const Extent &other = extent.path.isNull() ? extent : *furthest;
            if (other.path.isNull())
                return fail(tr("Invalid ZIP file. The data of %1 overlaps the central directory")
                                .arg(member.path));
            return fail(tr("Invalid ZIP file. The data of %1 overlaps the data of %2")
                            .arg(member.path, other.path));
        }
        if (!furthest || extent.end > furthest->end)
            furthest = &extent;
    }
    return true;
}

bool MoxZipReader::placeEntry(const QString &path, quint8 host, quint16 method, quint32 crc,
                              quint32 externalAttributes, const CentralSizes &sizes,
                              const LocalFileInfo &local, qint64 dataStart)
{
    constexpr quint8 UnixHost = 3;
    QString name = path;
    const bool isDir = name.endsWith(QLatin1Char('/'));
    const mode_t unixMode = mode_t(externalAttributes >> 16);
    mode_t perms;
    if (isDir) {
        name.chop(1);
        // The recorded bits as they are, a read-only folder included:
        // extraction fills a folder before it applies its mode. A Unix
        // mode without permission bits is no real folder's: its owner may
        // use it.
        if (host != UnixHost)
            perms = mode_t(0x41ED);
        else
            perms = mode_t((unixMode & 0777) != 0 ? (unixMode & 07777) | 040000 : 040700);
    } else {
        perms = host == UnixHost ? unixMode : mode_t(0x81A4);
    }
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    const QString ownName = name.mid(slash + 1);
    if (ownName.isEmpty())
        return fail(tr("Invalid ZIP file, found empty entry name"));

    MoxArchiveDirectory *root = zip->rootDir();
    const QDateTime date = dateTimeFromUnixTime(uint(local.mtime));
    if (isDir && (zip->mode() & QIODevice::WriteOnly)) {
        auto *member = new MoxZipFileEntry(zip, QString(), perms, date, root->user(), root->group(),
                                           QString(), name + QLatin1Char('/'), dataStart,
                                           sizes.size, method, sizes.compressedSize);
        member->setHeaderStart(local.headerStart);
        member->setCRC32(crc);
        d->directoryMembers.append(member);
        d->fileList.append(member);
    }
    MoxArchiveEntry *entry = nullptr;
    MoxZipFileEntry *file = nullptr;
    if (isDir) {
        entry = new MoxArchiveDirectory(zip, ownName, perms, date, root->user(), root->group(),
                                        QString());
    } else {
        QString link;
        if ((perms & 0xF000) == 0xA000) {
            const QByteArray target = local.linkBytes.isEmpty()
                                          ? readLinkTarget(path, dataStart, method, sizes)
                                          : local.linkBytes;
            link = QString::fromLocal8Bit(target);
        }
        file = new MoxZipFileEntry(zip, ownName, perms, date, root->user(), root->group(), link,
                                   name, dataStart, sizes.size, method, sizes.compressedSize);
        file->setHeaderStart(local.headerStart);
        file->setCRC32(crc);
        entry = file;
    }
    MoxArchiveEntryPrivate::get(entry)->setOwnerIds(local.uid, local.gid);

    // A later member of a path replaces the earlier one, which leaves the
    // member list through the archive's entryReleased hook; a member the
    // tree refuses stays out of the list.
    const QString folder = slash < 0 ? QString() : QDir::cleanPath(name.left(slash));
    if (MoxArchiveDirectoryPrivate::place(zip, folder, entry) == file && file)
        d->fileList.append(file);
    return true;
}

// The target of a link whose local header did not give it away (deflated,
// or sized in a data descriptor): read from its data now that the central
// header tells method and sizes, then back to the central directory.
QByteArray MoxZipReader::readLinkTarget(const QString &path, qint64 dataStart, quint16 method,
                                        const CentralSizes &sizes)
{
    if (sizes.size < 1 || sizes.size > MaxLinkTarget || dev->isSequential() ||
        (method != 0 && method != 8))
        return QByteArray();
    const qint64 back = dev->pos();
    QString error;
    QByteArray target;
    {
        const std::unique_ptr<QIODevice> contents(MoxZipMemberDevice::create(
            dev, {dataStart, sizes.compressedSize, sizes.size, method, path}, &error));
        if (contents) {
            target = contents->read(sizes.size);
            if (target.size() != sizes.size) {
                error = contents->errorString();
                target.clear();
            }
        }
    }
    if (!error.isEmpty())
        qCWarning(MOX_ARCHIVE_LOG).noquote() << error;
    dev->seek(back);
    return target;
}

bool MoxZipReader::skipLeadingData(qint64 from)
{
    dev->seek(from);
    const qint64 found = findSignature(Scan::LocalHeaderOnly, nullptr);
    if (found < 0)
        return fail(tr("Invalid ZIP file. Unexpected end of file."));
    leadingBytes = found;
    dev->seek(found);
    return true;
}

// Extra field records: 2-byte id, 2-byte data size, data.
bool MoxZipReader::parseLocalExtra(const QByteArray &extra, LocalFileInfo &info)
{
    const char *p = extra.constData();
    const int n = extra.size();
    for (int pos = 0; n - pos >= 4;) {
        const quint16 id = get16(p + pos);
        const int size = get16(p + pos + 2);
        if (size > n - pos - 4)
            break;
        const char *data = p + pos + 4;
        if (id == ExtendedTimestampId) {
            // flags: bit 0 modification, bit 1 access, bit 2 creation time
            if (size == 0)
                return fail(brokenExtraField());
            const quint8 flags = quint8(data[0]);
            int at = 1;
            bool complete = true;
            if (flags & 1) {
                if (size < 5)
                    return fail(brokenExtraField());
                info.mtime = qint32(get32(data + 1));
                at = 5;
            }
            for (int bit : {2, 4}) {
                if (complete && (flags & bit)) {
                    if (size - at < 4)
                        complete = false;
                    else
                        at += 4;
                }
            }
            if (complete)
                info.timestampSeen = true;
        } else if (id == OldUnixId && !info.timestampSeen) {
            // access time, modification time, optionally user and group id
            if (size < 8)
                return fail(brokenExtraField());
            info.mtime = qint32(get32(data + 4));
            if (size >= 12 && info.uid < 0) {
                info.uid = get16(data + 8);
                info.gid = get16(data + 10);
            }
        } else if (id == UnixOwnerId) {
            readUnixOwner(data, size, info);
        } else if (id == Zip64Id) {
            // uncompressed size, then compressed size
            if (size >= 8) {
                const quint64 uncompressed = get64(data);
                if (!fitsQint64(uncompressed))
                    return fail(brokenExtraField());
                info.zip64UncompressedSize = qint64(uncompressed);
                info.zip64Seen = true;
            }
            if (size >= 16) {
                const quint64 compressed = get64(data + 8);
                if (!fitsQint64(compressed))
                    return fail(brokenExtraField());
                info.zip64CompressedSize = qint64(compressed);
            }
        }
        pos += 4 + size;
    }
    return true;
}

// Version 1, then the uid and the gid, each a size byte and that many bytes,
// little-endian. Ids beyond 32 bits are no system's and are ignored.
void MoxZipReader::readUnixOwner(const char *data, int size, LocalFileInfo &info)
{
    if (size < 1 || data[0] != 1)
        return;
    qint64 ids[2] = {-1, -1};
    int at = 1;
    for (qint64 &id : ids) {
        if (at >= size)
            return;
        const int width = uchar(data[at++]);
        if (width < 1 || width > 8 || width > size - at)
            return;
        quint64 value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = value << 8 | uchar(data[at + i]);
        at += width;
        if (value > 0xFFFFFFFF)
            return;
        id = qint64(value);
    }
    info.uid = ids[0];
    info.gid = ids[1];
}

bool MoxZipReader::parseZip64Local(const QByteArray &extra, LocalFileInfo &info)
{
    const char *p = extra.constData();
    for (int pos = 0; pos + 4 <= extra.size();) {
        const quint16 id = get16(p + pos);
        const int size = get16(p + pos + 2);
        if (size > extra.size() - pos - 4)
            break;
        if (id == Zip64Id && size >= 16) {
            const quint64 uncompressed = get64(p + pos + 4);
            const quint64 compressed = get64(p + pos + 12);
            if (!fitsQint64(uncompressed) || !fitsQint64(compressed))
                return false;
            info.zip64UncompressedSize = qint64(uncompressed);
            info.zip64CompressedSize = qint64(compressed);
            info.zip64Seen = true;
            return true;
        }
        pos += 4 + size;
    }
    return true;
}

// Checks the three bytes that follow a "P".
int MoxZipReader::matchHeaderSignature(const char *three, Scan scan) const
{
    if (three[0] != 'K')
        return NoMatch;
    const char a = three[1], b = three[2];
    if (scan == Scan::LocalHeaderOnly)
        return a == 3 && b == 4 ? HeaderMatch : NoMatch;
    if (a == 7 && b == 8)
        return DataDescriptorMatch;
    if (scan == Scan::DataDescriptorOnly)
        return NoMatch;
    if ((a == 3 && b == 4) || (a == 1 && b == 2))
        return HeaderMatch;
    if ((a == 5 && b == 6) || (a == 6 && b == 6))
        return EndMatch;
    return NoMatch;
}

// The position of the first accepted signature at or behind the current
// position, or -1. Reads in blocks; the device position is left anywhere.
qint64 MoxZipReader::findSignature(Scan scan, int *kind)
{
    qint64 base = dev->pos();
    QByteArray window;
    for (;;) {
        const QByteArray chunk = dev->read(ScanChunk);
        if (chunk.isEmpty())
            return -1;
        window += chunk;
        const char *p = window.constData();
        const qsizetype n = window.size();
        for (qsizetype i = 0; i + 3 < n; ++i) {
            const void *hit = memchr(p + i, 'P', size_t(n - 3 - i));
            if (!hit)
                break;
            i = static_cast<const char *>(hit) - p;
            const int match = matchHeaderSignature(p + i + 1, scan);
            if (match != NoMatch) {
                if (kind)
                    *kind = match;
                return base + i;
            }
        }
        const qsizetype keep = qMin<qsizetype>(3, n);
        base += n - keep;
        window = window.right(keep);
    }
}

bool MoxZipReader::findNextHeader(Scan scan, const LocalFileInfo &info)
{
    int kind = NoMatch;
    const qint64 found = findSignature(scan, &kind);
    if (found < 0)
        return false;
    return positionAtMatch(kind, found, info);
}

bool MoxZipReader::positionAtMatch(int kind, qint64 signaturePos, const LocalFileInfo &info)
{
    if (kind == DataDescriptorMatch) {
        // CRC-32 and two sizes, 8 bytes each with a ZIP64 record
        if (!seekTo(signaturePos + 4 + (info.zip64Seen ? 20 : 12)))
            return fail(unexpectedEnd(1));
        return true;
    }
    return dev->seek(signaturePos);
}
