#include "zip/moxzipreader_p.h"

#include "core/moxarchive_p.h"
#include "core/moxarchiveentry_p.h"
#include "core/moxarchivelog_p.h"
#include "zip/moxzip_p.h"
#include "zip/moxzipmemberdevice_p.h"
#include "zip/moxzipmethoddecoder_p.h"
#include "zip/moxziprecords_p.h"

#include <MoxArchive/moxarchiveentry.h>

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <limits>
#include <memory>

using namespace MoxZipRecords;

namespace {

QString unexpectedEnd(int code)
{
    return MoxZipReader::tr("Invalid ZIP file. Unexpected end of file. (Error code: %1)").arg(code);
}

QString brokenExtraField()
{
    return MoxZipReader::tr("Invalid ZIP File. Broken ExtraField.");
}

QString centralEntryTooShort()
{
    return MoxZipReader::tr(
        "Invalid ZIP file, central entry too short (not long enough for valid entry)");
}

QString unrecognizedHeader(qint64 offset)
{
    return MoxZipReader::tr("Invalid ZIP file. Unrecognized header at offset %1").arg(offset);
}

// Only the start of a local extra field is parsed: enough for a timestamp
// record and a ZIP64 record.
constexpr int MaxParsedLocalExtra = 47;
constexpr qint64 ScanChunk = 64 * 1024;
constexpr qint64 CentralBlock = 256 * 1024;
constexpr qint64 LocalBlock = 256 * 1024;
constexpr qint64 NearLocalHeaders = 16 * 1024;
// A local header with a name and extra fields of common lengths.
constexpr qint64 SingleLocalBlock = 1024;
constexpr qint64 MaxLinkTarget = 4095;
constexpr quint8 MsDosHost = 0;
constexpr quint8 UnixHost = 3;
constexpr quint32 MsDosDirectory = 0x10;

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

// A 32-bit size of all ones stands for the local ZIP64 record's value.
qint64 localValue(quint32 field, bool zip64Seen, qint64 zip64Value)
{
    return field == Max32 && zip64Seen ? zip64Value : qint64(field);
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

bool MoxZipReader::fail(MoxArchive::ArchiveError kind, const QString &message)
{
    zip->setError(kind, message);
    return false;
}

bool MoxZipReader::read()
{
    d->fileList.clear();
    d->offset = 0;
    if (dev->isSequential())
        return fail(MoxArchive::UnsupportedError,
                    tr("A ZIP archive can only be read from a device that can seek"));
    CentralDirectory cd;
    if (!locateFromEnd(&cd) && !scanForCentralDirectory(&cd))
        return false;
    // Appending starts where the central directory does (the end record,
    // when there is none).
    d->offset = cd.start;
    return readCentralDirectory(cd);
}

// The end record: 22 bytes and a comment of up to 64 KiB, at the end of the
// file. Searched from the back; one whose comment ends the file is tried
// before others (data appended behind the archive).
//  0 signature  4 disk  6 central directory disk  8 entries on this disk
// 10 entries  12 central directory size  16 its offset  20 comment length
bool MoxZipReader::locateFromEnd(CentralDirectory *cd)
{
    const qint64 tailLength = qMin<qint64>(deviceSize, EndRecordSize + Max16);
    const qint64 tailStart = deviceSize - tailLength;
    if (tailLength < EndRecordSize || !seekTo(tailStart))
        return false;
    const QByteArray tail = dev->read(tailLength);
    if (tail.size() != tailLength)
        return false;
    const QByteArray signature("PK\x05\x06", 4);
    QList<qsizetype> others;
    for (qsizetype from = tail.size() - EndRecordSize; from >= 0;) {
        const qsizetype at = tail.lastIndexOf(signature, from);
        if (at < 0)
            break;
        const char *record = tail.constData() + at;
        const qint64 commentEnd = at + EndRecordSize + get16(record + 20);
        if (commentEnd == tail.size()) {
            if (tryEndRecord(tailStart + at, record, cd))
                return true;
        } else if (commentEnd < tail.size()) {
            others.append(at);
        }
        from = at - 1;
    }
    for (qsizetype at : std::as_const(others)) {
        if (tryEndRecord(tailStart + at, tail.constData() + at, cd))
            return true;
    }
    return false;
}

// The ZIP64 end record's values count before the classic record's, whose
// fields may hold all ones or, written by some tools, plain nonsense.
// ZIP64 end record: 0 signature  4 size of the rest  12 made by  14 needed
// 16 disk  20 central directory disk  24 entries on this disk  32 entries
// 40 central directory size  48 its offset
bool MoxZipReader::tryEndRecord(qint64 pos, const char *record, CentralDirectory *cd)
{
    qint64 centralEnd = pos;
    const qint64 zip64End = findZip64EndRecord(pos);
    if (zip64End >= 0 && seekTo(zip64End)) {
        const QByteArray z = dev->read(Zip64EndRecordSize);
        if (z.size() == Zip64EndRecordSize) {
            const quint64 count = get64(z.constData() + 32);
            const quint64 size = get64(z.constData() + 40);
            const quint64 offset = get64(z.constData() + 48);
            if (fitsQint64(count) && fitsQint64(size) && fitsQint64(offset) &&
                tryCentralStart(zip64End, qint64(size), qint64(offset), qint64(count), cd))
                return true;
            centralEnd = zip64End;
        }
    }
    const quint16 count = get16(record + 10);
    return tryCentralStart(centralEnd, get32(record + 12), get32(record + 16),
                           count == Max16 ? -1 : count, cd);
}

// ZIP64 locator, right in front of the end record: 0 signature  4 disk
// 8 offset of the ZIP64 end record  16 number of disks. The record itself
// is looked for right in front of the locator first, as the offset is off
// by whatever lies in front of the archive.
qint64 MoxZipReader::findZip64EndRecord(qint64 endRecordPos)
{
    if (endRecordPos < Zip64LocatorSize + Zip64EndRecordSize)
        return -1;
    const qint64 locator = endRecordPos - Zip64LocatorSize;
    if (!seekTo(locator))
        return -1;
    const QByteArray l = dev->read(Zip64LocatorSize);
    if (l.size() != Zip64LocatorSize || get32(l.constData()) != Zip64LocatorSignature)
        return -1;
    const qint64 adjacent = locator - Zip64EndRecordSize;
    if (signatureAt(adjacent) == Zip64EndRecordSignature)
        return adjacent;
    const quint64 recorded = get64(l.constData() + 8);
    if (recorded <= quint64(adjacent) && signatureAt(qint64(recorded)) == Zip64EndRecordSignature)
        return qint64(recorded);
    return -1;
}

// The central directory ends where the end records begin, so it starts its
// size in front of them; the difference to the offset it is recorded at is
// what all recorded offsets are off by. Where no central header starts
// there (a wrong size), one at the recorded offset is taken as it is.
bool MoxZipReader::tryCentralStart(qint64 end, qint64 size, qint64 recordedOffset, qint64 count,
                                   CentralDirectory *cd)
{
    if (size <= end) {
        const qint64 start = end - size;
        if (size == 0 ? count <= 0 : signatureAt(start) == CentralHeaderSignature) {
            *cd = {start, end, start - recordedOffset, count};
            return true;
        }
    }
    if (recordedOffset < end && signatureAt(recordedOffset) == CentralHeaderSignature) {
        *cd = {recordedOffset, end, 0, count};
        return true;
    }
    return false;
}

quint32 MoxZipReader::signatureAt(qint64 pos)
{
    if (pos < 0 || pos > deviceSize - 4 || !seekTo(pos))
        return 0;
    char s[4];
    return dev->read(s, 4) == 4 ? get32(s) : 0;
}

// The walk from the first byte: over other data in front of the first
// local header, then from local header to local header by their sizes (or
// to the next signature where the sizes come behind the data), up to the
// first central header or end record.
bool MoxZipReader::scanForCentralDirectory(CentralDirectory *cd)
{
    scanned = true;
    char sig[4];
    if (!seekTo(0) || dev->read(sig, 4) != 4)
        return fail(MoxArchive::FormatError, unexpectedEnd(1));
    bool atStart = true;
    for (;;) {
        const qint64 recordStart = dev->pos() - 4;
        const quint32 signature = get32(sig);
        if (signature == CentralHeaderSignature || isEndSignature(signature)) {
            *cd = CentralDirectory();
            cd->start = recordStart;
            return true;
        }
        if (signature == LocalHeaderSignature) {
            if (!skipLocalHeader(recordStart))
                return false;
        } else if (atStart) {
            if (!skipLeadingData(recordStart + 1))
                return false;
        } else {
            return fail(MoxArchive::FormatError, unrecognizedHeader(recordStart));
        }
        atStart = false;
        if (dev->read(sig, 4) != 4)
            return fail(MoxArchive::TruncatedError, unexpectedEnd(1));
    }
}

// Local file header, behind its signature:
//  0 version needed  2 flags  4 method  6 DOS time  8 DOS date  10 CRC-32
// 14 compressed size  18 uncompressed size  22 name length  24 extra length
bool MoxZipReader::skipLocalHeader(qint64 headerStart)
{
    char h[26];
    if (dev->read(h, sizeof h) != qint64(sizeof h))
        return fail(MoxArchive::TruncatedError, unexpectedEnd(4));
    const quint16 nameLength = get16(h + 22);
    const quint16 extraLength = get16(h + 24);
    const quint32 compressedSize = get32(h + 14);
    if (nameLength == 0)
        return fail(MoxArchive::FormatError, tr("Invalid ZIP file. A member has an empty name"));
    if (dev->read(nameLength).size() != nameLength)
        return fail(MoxArchive::TruncatedError,
                    tr("Invalid ZIP file. Name not completely read (#2)"));

    // The ZIP64 record gives the sizes (all ones here), and the size of a
    // data descriptor.
    LocalFileInfo info;
    const qint64 extraStart = dev->pos();
    if (!parseZip64Local(dev->read(extraLength), info))
        return fail(MoxArchive::FormatError, brokenExtraField());
    if (!seekTo(extraStart + extraLength))
        return fail(MoxArchive::TruncatedError, unexpectedEnd(4));
    if (!skipMemberData(get16(h + 2), compressedSize, info))
        return false;
    scannedHeaders.insert(headerStart);
    return true;
}

bool MoxZipReader::skipMemberData(quint16 flags, quint32 compressedSize, const LocalFileInfo &info)
{
    if (flags & FlagDataDescriptor) {
        if (!findNextHeader(Scan::DataDescriptorOnly, info))
            return fail(MoxArchive::TruncatedError, tr("Could not seek to next header token"));
        return true;
    }
    const qint64 size = localValue(compressedSize, info.zip64Seen, info.zip64CompressedSize);
    if (size > deviceSize) {
        if (!findNextHeader(Scan::AnyHeader, info))
            return fail(MoxArchive::TruncatedError, tr("Could not seek to next header token"));
        return true;
    }
    if (size > deviceSize - dev->pos() || !seekTo(dev->pos() + size))
        return fail(MoxArchive::TruncatedError, tr("Could not seek to file compressed size"));
    return checkFollowingRecord(info);
}

bool MoxZipReader::checkFollowingRecord(const LocalFileInfo &info)
{
    char b[4];
    if (dev->read(b, 4) != 4)
        return fail(MoxArchive::TruncatedError,
                    tr("Invalid ZIP file. Unexpected end of file. (#1)"));
    if (b[0] == 'P') {
        const int match = matchHeaderSignature(b + 1, Scan::AnyHeader);
        if (match != NoMatch)
            return positionAtMatch(match, dev->pos() - 4, info);
    }
    // A data descriptor without signature: the CRC-32 just read, then the
    // two sizes (8 bytes each when the member has a ZIP64 record).
    if (!seekTo(dev->pos() + (info.zip64Seen ? 16 : 8)))
        return fail(MoxArchive::TruncatedError, unexpectedEnd(1));
    return true;
}

bool MoxZipReader::skipLeadingData(qint64 from)
{
    dev->seek(from);
    const qint64 found = findSignature(Scan::LocalHeaderOnly, nullptr);
    if (found < 0)
        return fail(MoxArchive::FormatError, tr("Invalid ZIP file. Unexpected end of file."));
    leadingBytes = found;
    dev->seek(found);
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

bool MoxZipReader::parseZip64Local(QByteArrayView extra, LocalFileInfo &info)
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
            return fail(MoxArchive::TruncatedError, unexpectedEnd(1));
        return true;
    }
    return dev->seek(signaturePos);
}

// Central headers from the start of the central directory to its end, or,
// where only the walk found it, up to the end records behind it.
bool MoxZipReader::readCentralDirectory(const CentralDirectory &cd)
{
    qint64 pos = cd.start;
    qint64 count = 0;
    // As many as the end record announces, if the central directory can
    // hold them.
    if (cd.count > 0 && cd.end > cd.start)
        extents.reserve(qMin(cd.count, (cd.end - cd.start) / CentralHeaderSize) + 1);
    while (cd.end < 0 || pos < cd.end) {
        const char *s = centralBytes(pos, 4);
        if (!s)
            return fail(MoxArchive::TruncatedError, unexpectedEnd(1));
        const quint32 signature = get32(s);
        if (signature != CentralHeaderSignature) {
            if (cd.end < 0 ? isEndSignature(signature) : signature == DigitalSignature)
                break;
            return fail(MoxArchive::FormatError, unrecognizedHeader(pos));
        }
        if (!readCentralHeader(pos, cd, &pos))
            return false;
        ++count;
    }
    if (cd.count >= 0 && cd.count != count)
        qCWarning(MOX_ARCHIVE_LOG).noquote()
            << QStringLiteral("ZIP end record announces %1 members, the central directory holds "
                              "%2")
                   .arg(cd.count)
                   .arg(count);
    return checkOverlaps(cd.start, qMax(pos, cd.end));
}

// Central directory header:
//  0 signature  4 made by: version  5 made by: host  6 version needed
//  8 flags  10 method  12 DOS time  14 DOS date  16 CRC-32  20 compressed
// size  24 uncompressed size  28 name length  30 extra length  32 comment
// length  34 disk  36 internal attributes  38 external attributes (mode in
// the high 16 bits)  42 local header offset  46 name, extra, comment
bool MoxZipReader::readCentralHeader(qint64 headerStart, const CentralDirectory &cd, qint64 *next)
{
    const char *h = centralBytes(headerStart, CentralHeaderSize);
    if (!h)
        return fail(MoxArchive::TruncatedError, centralEntryTooShort());
    const quint16 nameLength = get16(h + 28);
    const quint16 extraLength = get16(h + 30);
    const quint16 commentLength = get16(h + 32);
    if (nameLength == 0)
        return fail(MoxArchive::FormatError,
                    tr("Invalid ZIP file, file path name length smaller or equal to zero"));
    h = centralBytes(headerStart, CentralHeaderSize + nameLength + extraLength);
    if (!h)
        return fail(MoxArchive::TruncatedError, centralEntryTooShort());
    *next = headerStart + CentralHeaderSize + nameLength + extraLength + commentLength;
    if (*next > deviceSize)
        return fail(MoxArchive::TruncatedError, tr("Could not seek to next entry"));

    CentralInfo central;
    central.rawName = QByteArrayView(h + CentralHeaderSize, nameLength);
    const QByteArrayView extra(h + CentralHeaderSize + nameLength, extraLength);
    central.host = quint8(h[5]);
    central.flags = get16(h + 8);
    central.method = get16(h + 10);
    central.crc = get32(h + 16);
    central.externalAttributes = get32(h + 38);
    central.path = decodeName(central.rawName, extra);
    if (!readCentralSizes(h, extra, &central.sizes))
        return false;

    const qint64 localStart = localHeaderPosition(central.path, central.sizes.headerOffset, cd);
    LocalFileInfo local;
    // Points into the local header's bytes, valid up to the next one read.
    QByteArrayView localName;
    if (localStart < 0 || !readLocalHeader(central, localStart, &local, &localName))
        return false;
    // Without a central ZIP64 record, the local header's sizes stand in.
    CentralSizes &sizes = central.sizes;
    if (sizes.sizeMissing)
        sizes.size = local.zip64UncompressedSize;
    if (sizes.compressedSizeMissing)
        sizes.compressedSize = local.zip64CompressedSize;
    compareHeaders(central, local, localName);
    qint64 dataStart = 0;
    if (!locateData(central.path, sizes, local, &dataStart) ||
        !placeEntry(central, local, dataStart))
        return false;
    // An append writes the members read here back as they were recorded,
    // extra fields and flags included, unless their offsets had to move.
    if ((zip->mode() & QIODevice::WriteOnly) && cd.correction == 0)
        d->keepCentralRecord(local.headerStart, headerStart, *next - headerStart);
    return true;
}

// A 32-bit field of all ones stands for a value in the ZIP64 record of the
// central extra field, which holds only those values, in the order
// uncompressed size, compressed size, local header offset.
bool MoxZipReader::readCentralSizes(const char *h, QByteArrayView extra, CentralSizes *sizes)
{
    const quint32 compressed = get32(h + 20);
    const quint32 uncompressed = get32(h + 24);
    const quint32 offset = get32(h + 42);
    sizes->compressedSize = compressed;
    sizes->size = uncompressed;
    sizes->headerOffset = offset;
    if (compressed != Max32 && uncompressed != Max32 && offset != Max32)
        return true;

    bool haveSize = false, haveCompressed = false;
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
                return fail(MoxArchive::FormatError, brokenExtraField());
            break;
        }
        pos += 4 + len;
    }
    sizes->sizeMissing = uncompressed == Max32 && !haveSize;
    sizes->compressedSizeMissing = compressed == Max32 && !haveCompressed;
    return true;
}

// Where the local header of a member lies in the file: its recorded offset
// moved by the correction, or, after the walk, a header it stepped over at
// the offset or behind the leading data. -1 after a failure.
qint64 MoxZipReader::localHeaderPosition(const QString &path, qint64 recordedOffset,
                                         const CentralDirectory &cd)
{
    const auto outside = [&] {
        fail(MoxArchive::FormatError,
             tr("Invalid ZIP file. The local header of %1 lies outside the file (offset %2)")
                 .arg(path)
                 .arg(recordedOffset));
        return -1;
    };
    if (recordedOffset >= deviceSize - qMax<qint64>(cd.correction, 0))
        return outside();
    if (!scanned) {
        const qint64 pos = recordedOffset + cd.correction;
        return pos < 0 ? outside() : pos;
    }
    if (scannedHeaders.contains(recordedOffset))
        return recordedOffset;
    if (leadingBytes > 0 && recordedOffset < deviceSize - leadingBytes &&
        scannedHeaders.contains(recordedOffset + leadingBytes))
        return recordedOffset + leadingBytes;
    fail(MoxArchive::FormatError,
         tr("Invalid ZIP file. No local header of %1 at offset %2").arg(path).arg(recordedOffset));
    return -1;
}

// Local file header:
//  0 signature  4 version needed  6 flags  8 method  10 DOS time  12 DOS date
// 14 CRC-32  18 compressed size  22 uncompressed size  26 name length
// 28 extra length  30 name, extra
// The member's data starts behind it, whatever the central header says
// about the lengths of name and extra field.
bool MoxZipReader::readLocalHeader(const CentralInfo &central, qint64 headerStart,
                                   LocalFileInfo *info, QByteArrayView *name)
{
    const char *h = localBytes(headerStart, LocalHeaderSize);
    if (!h || get32(h) != LocalHeaderSignature)
        return fail(MoxArchive::FormatError, tr("Invalid ZIP file. No local header of %1 at "
                                                "offset %2")
                                                 .arg(central.path)
                                                 .arg(central.sizes.headerOffset));
    lastLocalHeader = headerStart;
    info->headerStart = headerStart;
    info->flags = get16(h + 6);
    info->method = get16(h + 8);
    info->mtime = dosTimes.toUnixTime(get16(h + 10), get16(h + 12));
    info->nameLength = get16(h + 26);
    info->extraLength = get16(h + 28);
    const quint32 compressedSize = get32(h + 18);
    const quint32 size = get32(h + 22);
    const qint64 variable = qint64(info->nameLength) + info->extraLength;
    if (variable > deviceSize - headerStart - LocalHeaderSize)
        return fail(MoxArchive::TruncatedError,
                    tr("Invalid ZIP file. The local header of %1 is cut short").arg(central.path));
    h = localBytes(headerStart, LocalHeaderSize + variable);
    if (!h)
        return fail(MoxArchive::IoError,
                    tr("Invalid ZIP file. The local header of %1 is cut short").arg(central.path));
    const QByteArrayView extra(h + LocalHeaderSize + info->nameLength, info->extraLength);
    if (!parseLocalExtra(extra.first(qMin<qsizetype>(extra.size(), MaxParsedLocalExtra)), *info))
        return false;
    if ((compressedSize == Max32 || size == Max32) && !info->zip64Seen &&
        !parseZip64Local(extra, *info))
        return fail(MoxArchive::FormatError, brokenExtraField());
    info->compressedSize = localValue(compressedSize, info->zip64Seen, info->zip64CompressedSize);
    info->size = localValue(size, info->zip64Seen, info->zip64UncompressedSize);
    *name = QByteArrayView(h + LocalHeaderSize, info->nameLength);
    return true;
}

// The central header counts; a local header that says otherwise is only
// logged. Sizes behind a data descriptor are not in the local header.
void MoxZipReader::compareHeaders(const CentralInfo &central, const LocalFileInfo &local,
                                  QByteArrayView localName) const
{
    const auto warn = [&](const char *what, const QString &localValue,
                          const QString &centralValue) {
        qCWarning(MOX_ARCHIVE_LOG).noquote()
            << QStringLiteral("ZIP member %1: its local header gives the %2 %3, the central "
                              "directory %4; the central directory's is used")
                   .arg(central.path, QLatin1String(what), localValue, centralValue);
    };
    if (localName != central.rawName)
        warn("name", decodeName(localName, QByteArrayView()), central.path);
    if (local.method != central.method)
        warn("method", QString::number(local.method), QString::number(central.method));
    if (local.flags & FlagDataDescriptor)
        return;
    if (local.compressedSize != central.sizes.compressedSize)
        warn("compressed size", QString::number(local.compressedSize),
             QString::number(central.sizes.compressedSize));
    if (local.size != central.sizes.size)
        warn("size", QString::number(local.size), QString::number(central.sizes.size));
}

// Extra field records: 2-byte id, 2-byte data size, data.
bool MoxZipReader::parseLocalExtra(QByteArrayView extra, LocalFileInfo &info)
{
    const char *p = extra.constData();
    const int n = int(extra.size());
    for (int pos = 0; n - pos >= 4;) {
        const quint16 id = get16(p + pos);
        const int size = get16(p + pos + 2);
        if (size > n - pos - 4)
            break;
        const char *data = p + pos + 4;
        if (id == ExtendedTimestampId) {
            // flags: bit 0 modification, bit 1 access, bit 2 creation time
            if (size == 0)
                return fail(MoxArchive::FormatError, brokenExtraField());
            const quint8 flags = quint8(data[0]);
            int at = 1;
            bool complete = true;
            if (flags & 1) {
                if (size < 5)
                    return fail(MoxArchive::FormatError, brokenExtraField());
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
                return fail(MoxArchive::FormatError, brokenExtraField());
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
                    return fail(MoxArchive::FormatError, brokenExtraField());
                info.zip64UncompressedSize = qint64(uncompressed);
                info.zip64Seen = true;
            }
            if (size >= 16) {
                const quint64 compressed = get64(data + 8);
                if (!fitsQint64(compressed))
                    return fail(MoxArchive::FormatError, brokenExtraField());
                info.zip64CompressedSize = qint64(compressed);
            }
        }
        pos += 4 + size;
    }
    return true;
}

// The first data byte, behind the local header, and the extent of header
// and data for the overlap check.
bool MoxZipReader::locateData(const QString &path, const CentralSizes &sizes,
                              const LocalFileInfo &local, qint64 *dataStart)
{
    // The whole header was read: it lies within the device.
    const qint64 start = local.headerStart + LocalHeaderSize + local.nameLength + local.extraLength;
    if (sizes.compressedSize > deviceSize - start)
        return fail(
            MoxArchive::FormatError,
            tr("Invalid ZIP file. The data of %1 reaches beyond the end of the file").arg(path));
    extents.append({local.headerStart, start + sizes.compressedSize, path});
    *dataStart = start;
    return true;
}

// A member's bytes belong to it alone: central headers that share data make
// a small file expand into many copies of it, and a member inside the
// central directory reads its headers as data. Sorted by start, each extent
// must begin behind the furthest end before it.
bool MoxZipReader::checkOverlaps(qint64 centralStart, qint64 centralEnd)
{
    if (centralEnd > centralStart)
        extents.append({centralStart, centralEnd, QString()});
    // Stable: of members that start together, the first one named stays first.
    // Mostly the central directory is in file order already.
    const auto byStart = [](const Extent &a, const Extent &b) { return a.start < b.start; };
    if (!std::is_sorted(extents.cbegin(), extents.cend(), byStart))
        std::stable_sort(extents.begin(), extents.end(), byStart);
    const Extent *furthest = nullptr;
    for (const Extent &extent : std::as_const(extents)) {
        if (furthest && extent.start < furthest->end) {
            const Extent &member = extent.path.isNull() ? *furthest : extent;
            const Extent &other = extent.path.isNull() ? extent : *furthest;
            if (other.path.isNull())
                return fail(MoxArchive::SafetyError,
                            tr("Invalid ZIP file. The data of %1 overlaps the central directory")
                                .arg(member.path));
            return fail(MoxArchive::SafetyError,
                        tr("Invalid ZIP file. The data of %1 overlaps the data of %2")
                            .arg(member.path, other.path));
        }
        if (!furthest || extent.end > furthest->end)
            furthest = &extent;
    }
    return true;
}

bool MoxZipReader::placeEntry(const CentralInfo &central, const LocalFileInfo &local,
                              qint64 dataStart)
{
    const CentralSizes &sizes = central.sizes;
    QString name = central.path;
    // MS-DOS marks a directory in its attributes, and some of its tools
    // leave out the trailing slash.
    const bool dosDirectory = central.host == MsDosHost &&
                              (central.externalAttributes & MsDosDirectory) && sizes.size == 0;
    if (dosDirectory && !name.endsWith(QLatin1Char('/')))
        name += QLatin1Char('/');
    const bool isDir = name.endsWith(QLatin1Char('/'));
    const mode_t unixMode = mode_t(central.externalAttributes >> 16);
    mode_t perms;
    if (isDir) {
        name.chop(1);
        // The recorded bits as they are, a read-only folder included:
        // extraction fills a folder before it applies its mode. A Unix
        // mode without permission bits is no real folder's: its owner may
        // use it.
        if (central.host != UnixHost)
            perms = mode_t(0x41ED);
        else
            perms = mode_t((unixMode & 0777) != 0 ? (unixMode & 07777) | 040000 : 040700);
    } else {
        perms = central.host == UnixHost ? unixMode : mode_t(0x81A4);
    }
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    const QString ownName = name.mid(slash + 1);
    if (ownName.isEmpty())
        return fail(MoxArchive::FormatError, tr("Invalid ZIP file, found empty entry name"));

    MoxArchiveDirectory *root = zip->rootDir();
    // The date is made when asked for: a local-time conversion costs more
    // than the rest of reading a header.
    const QDateTime date;
    const bool encrypted = central.flags & (FlagEncrypted | FlagStrongEncryption);
    const auto member = [&](const QString &own, const QString &link, const QString &path) {
        auto *entry =
            new MoxZipFileEntry(zip, own, perms, date, root->user(), root->group(), link, path,
                                dataStart, sizes.size, central.method, sizes.compressedSize);
        entry->setHeaderStart(local.headerStart);
        entry->setCRC32(central.crc);
        entry->setEncrypted(encrypted);
        setUnixTime32(entry, uint(local.mtime));
        return entry;
    };
    if (isDir && (zip->mode() & QIODevice::WriteOnly)) {
        MoxZipFileEntry *directory = member(QString(), QString(), name + QLatin1Char('/'));
        d->directoryMembers.append(directory);
        d->fileList.append(directory);
    }
    MoxArchiveEntry *entry = nullptr;
    MoxZipFileEntry *file = nullptr;
    if (isDir) {
        entry = new MoxArchiveDirectory(zip, ownName, perms, date, root->user(), root->group(),
                                        QString());
    } else {
        QString link;
        if ((perms & 0xF000) == 0xA000 && !encrypted)
            link = QString::fromLocal8Bit(readLinkTarget(central, dataStart));
        file = member(ownName, link, name);
        entry = file;
    }
    MoxArchiveEntryPrivate::get(entry)->setOwnerIds(local.uid, local.gid);
    if (isDir)
        setUnixTime32(entry, uint(local.mtime));

    // A later member of a path replaces the earlier one, which leaves the
    // member list through the archive's entryReleased hook; a member the
    // tree refuses stays out of the list.
    // Members of one folder mostly follow each other.
    if (slash < 0) {
        lastFolder = {};
    } else if (!lastFolder || QStringView(name).first(slash) != lastFolder->first) {
        lastFolder = std::make_pair(name.left(slash), QDir::cleanPath(name.left(slash)));
    }
    const QString folder = lastFolder ? lastFolder->second : QString();
    if (MoxArchiveDirectoryPrivate::place(zip, folder, entry) == file && file)
        d->fileList.append(file);
    return true;
}

// A link's target is its contents: read now, through the member device
// like any contents, so that damage shows here too.
QByteArray MoxZipReader::readLinkTarget(const CentralInfo &central, qint64 dataStart)
{
    const CentralSizes &sizes = central.sizes;
    if (sizes.size < 1 || sizes.size > MaxLinkTarget ||
        !MoxZipMethodDecoder::isSupported(central.method))
        return QByteArray();
    QString error;
    QByteArray target;
    {
        const std::unique_ptr<QIODevice> contents(
            MoxZipMemberDevice::create(dev,
                                       {dataStart, sizes.compressedSize, sizes.size, central.method,
                                        central.path, central.crc, false},
                                       &error));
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
    return target;
}

// The bytes [pos, pos + length), read from pos on in a block of at least
// `block` bytes unless the window holds them; null when the file ends before.
const char *MoxZipReader::windowBytes(Window *w, qint64 pos, qint64 length, qint64 block)
{
    if (pos < 0 || pos > deviceSize || length > deviceSize - pos)
        return nullptr;
    if (pos < w->start || pos + length > w->start + w->bytes.size()) {
        if (!seekTo(pos))
            return nullptr;
        // Read into the storage the window has: no allocation per block.
        w->bytes.resize(qMin(qMax(length, block), deviceSize - pos));
        const qint64 got = dev->read(w->bytes.data(), w->bytes.size());
        w->bytes.resize(qMax<qint64>(got, 0));
        w->start = pos;
        if (w->bytes.size() < length)
            return nullptr;
    }
    return w->bytes.constData() + (pos - w->start);
}

const char *MoxZipReader::centralBytes(qint64 pos, qint64 length)
{
    return windowBytes(&central, pos, length, CentralBlock);
}

// A block is read ahead only where this header follows the last one closely
// in the file: elsewhere (large members, or central headers in another
// order than their members) a block would be read for a single header.
const char *MoxZipReader::localBytes(qint64 pos, qint64 length)
{
    const qint64 gap = pos - lastLocalHeader;
    const bool near = lastLocalHeader >= 0 && gap > 0 && gap <= NearLocalHeaders;
    return windowBytes(&local, pos, length, near ? LocalBlock : SingleLocalBlock);
}
