#ifndef MOXZIPRECORDS_P_H
#define MOXZIPRECORDS_P_H

#include <QByteArray>
#include <QDateTime>
#include <QHash>

#include <limits>

// Record layouts shared by the ZIP reader and writer. Every number in a ZIP
// record is little-endian.
namespace MoxZipRecords {

constexpr quint32 LocalHeaderSignature = 0x04034B50;    // "PK" 3 4
constexpr quint32 CentralHeaderSignature = 0x02014B50;  // "PK" 1 2
constexpr quint32 EndRecordSignature = 0x06054B50;      // "PK" 5 6
constexpr quint32 Zip64EndRecordSignature = 0x06064B50; // "PK" 6 6
constexpr quint32 Zip64LocatorSignature = 0x07064B50;   // "PK" 6 7
constexpr quint32 DigitalSignature = 0x05054B50;        // "PK" 5 5

constexpr qint64 LocalHeaderSize = 30;
constexpr qint64 CentralHeaderSize = 46;
constexpr qint64 EndRecordSize = 22;
constexpr qint64 Zip64LocatorSize = 20;
constexpr qint64 Zip64EndRecordSize = 56;

constexpr quint16 ExtendedTimestampId = 0x5455; // "UT"
constexpr quint16 OldUnixId = 0x5855;           // "UX"
constexpr quint16 UnixOwnerId = 0x7875;         // "ux": Info-ZIP's uid and gid
constexpr quint16 Zip64Id = 0x0001;
constexpr quint16 UnicodePathId = 0x7075; // "up"

constexpr quint32 Max32 = 0xFFFFFFFFu;
constexpr quint16 Max16 = 0xFFFFu;

constexpr quint16 VersionDefault = 20;
constexpr quint16 VersionZip64 = 45;
constexpr quint16 FlagEncrypted = 0x0001;
constexpr quint16 FlagDataDescriptor = 0x0008;
constexpr quint16 FlagStrongEncryption = 0x0040;
constexpr quint16 FlagUtf8Name = 0x0800;
// Deflate members: bits 1 and 2 say how hard the writer tried.
constexpr quint16 FlagDeflateMaximum = 0x0002;
constexpr quint16 FlagDeflateFast = 0x0004;

inline quint16 get16(const char *p)
{
    const auto *u = reinterpret_cast<const uchar *>(p);
    return quint16(u[0] | (u[1] << 8));
}

inline quint32 get32(const char *p)
{
    return quint32(get16(p)) | (quint32(get16(p + 2)) << 16);
}

inline quint64 get64(const char *p)
{
    return quint64(get32(p)) | (quint64(get32(p + 4)) << 32);
}

inline void put16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

inline void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v & 0xFFFF));
    put16(out, quint16(v >> 16));
}

inline void put64(QByteArray &out, quint64 v)
{
    put32(out, quint32(v & 0xFFFFFFFFu));
    put32(out, quint32(v >> 32));
}

// A member's name from its header bytes. The Info-ZIP Unicode Path record
// in `extra` wins when it is for these bytes (its CRC-32 matches them).
// Otherwise valid UTF-8 is read as UTF-8, with or without the UTF-8 flag,
// since many writers leave the flag out; anything else is code page 437,
// the format's original encoding, which maps every byte to its own
// character, so that distinct names stay distinct.
QString decodeName(QByteArrayView raw, QByteArrayView extra);

// DOS time: bits 15-11 hour, 10-5 minute, 4-0 second / 2, in local time.
quint16 dosTime(const QDateTime &dt);
// DOS date: bits 15-9 year - 1980, 8-5 month, 4-0 day; years outside
// 1980..2107 wrap.
quint16 dosDate(const QDateTime &dt);
// Seconds since the epoch of local DOS dates and times, or -1 (no time)
// when the fields do not make a valid date. Converting local time asks the
// C library, which looks at the zone file every time; the converter keeps
// the UTC offset of each hour it has seen instead, and converts exactly
// where an hour holds a change of offset.
class DosTimeConverter
{
public:
    qint32 toUnixTime(quint16 time, quint16 date);

private:
    static constexpr qint64 Mixed = std::numeric_limits<qint64>::min();
    QHash<quint32, qint64> offsetByHour; // (date << 5 | hour) -> local - UTC
};

} // namespace MoxZipRecords

#endif
