/*
 * Serialises ZIP structures into a QByteArray, so that well-formed and deliberately inconsistent
 * archives come out of the same code. A Member holds the stored bytes and the metadata of one
 * entry; its sentinel defaults mean "use the consistent value", and setting such a field changes
 * just that spot in the output. archive() writes each local header with its data, notes where it
 * began, and passes that offset to centralHeader() before endRecord() closes the directory. The
 * deflate helpers supply compressed bytes, and the put and get functions handle the little-endian
 * numbers that ZIP uses.
 */
#ifndef ZIPFIXTURE_H
#define ZIPFIXTURE_H

#include <QByteArray>
#include <QList>

#include <zlib.h>

// Builds ZIP archives record by record, so that a test can state exactly the
// bytes (or the damage) it needs.
namespace ZipFixture {

// Low byte first; bits above the sixteenth are dropped. Through put32(), 0x04034B50 becomes the
// bytes 50 4B 03 04.
inline void put16(QByteArray &out, quint32 v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

inline void put32(QByteArray &out, quint32 v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

inline void put64(QByteArray &out, quint64 v)
{
    put32(out, quint32(v & 0xFFFFFFFFu));
    put32(out, quint32(v >> 32));
}

inline quint16 get16(const QByteArray &b, int at)
{
    // The uchar casts matter where char is signed: a byte of 0xFF would otherwise widen to -1 and
    // set all the upper bits. Both at and at + 1 must lie inside b.
    return quint16(uchar(b[at]) | (uchar(b[at + 1]) << 8));
}

inline quint32 get32(const QByteArray &b, int at)
{
    return quint32(get16(b, at)) | (quint32(get16(b, at + 2)) << 16);
}

inline quint32 crc(const QByteArray &data)
{
    return quint32(
        ::crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
}

// Raw deflate at zlib's default level, as the writer produces it.
inline QByteArray deflateRaw(const QByteArray &data)
{
    // Zeroed, so that zlib uses its own allocator. The negative window bits below select raw
    // deflate, without zlib header or trailer, as ZIP members need.
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() covers the worst case, so the single Z_FINISH call below can complete the
    // stream without a loop for more output.
    QByteArray out(int(deflateBound(&zs, uLong(data.size()))) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(int(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// Raw deflate of `count` zero bytes at the best level, fed in blocks: a few
// KiB per MiB, however many MiB.
inline QByteArray deflateZeros(qint64 count)
{
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 14];
    int flush = Z_NO_FLUSH;
    do {
        const qint64 block = qMin<qint64>(count, zeros.size());
        count -= block;
        // The last block carries Z_FINISH: 1.5 MiB goes in as 1 MiB with Z_NO_FLUSH, then 512 KiB
        // with Z_FINISH. A count of 0 still makes one pass, which yields a valid empty stream.
        flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        zs.avail_in = uInt(block);
        // A full buffer may mean that more output is waiting, so deflate() is called again until
        // it leaves room.
        do {
            zs.next_out = reinterpret_cast<Bytef *>(buffer);
            zs.avail_out = sizeof buffer;
            deflate(&zs, flush);
            out.append(buffer, int(sizeof buffer - zs.avail_out));
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    return out;
}

inline QByteArray extendedTimestamp(quint32 mtime)
{
    QByteArray e;
    put16(e, 0x5455);
    // The length counts what follows it: one flag byte and four bytes of time. The flag value 1
    // says that only the modification time is present.
    put16(e, 5);
    e.append(char(1));
    put32(e, mtime);
    return e;
}

struct Member
{
    QByteArray name;
    QByteArray stored; // the bytes behind the local header, as they are
    quint16 method = 0;
    quint16 flags = 0;
    quint32 crc = 0;
    // Wider than the 32 bits written, so that -1 stays distinct from every CRC, 0xFFFFFFFF
    // included.
    qint64 localCrc = -1;        // -1: crc
    qint64 size = -1;            // uncompressed size, -1: stored.size()
    qint64 localCompressed = -1; // -1: stored.size()
    qint64 localSize = -1;       // -1: size
    QByteArray localExtra;
    QByteArray centralExtra;
    quint8 host = 3;
    // The upper 16 bits are the Unix mode, which goes with host 3: 0x81A4 is octal 100644, a
    // regular file.
    quint32 external = 0x81A40000u;
    quint16 dosTime = 0x6000;  // 12:00:00
    quint16 dosDate = 0x5021;  // 2020-01-01
    qint32 localDosTime = -1;  // -1: dosTime
    qint32 localDosDate = -1;  // -1: dosDate
    QByteArray afterData;      // e.g. a data descriptor
    qint64 centralOffset = -1; // -1: where the local header really is
    // -1 here means stored.size(), and for centralSize it means uncompressed().
    qint64 centralCompressed = -1;
    qint64 centralSize = -1;
    QByteArray localName;             // empty: name
    quint16 localMethod = 0xFFFF;     // 0xFFFF: method
    quint16 localNameLength = 0xFFFF; // 0xFFFF: the name's length
    quint16 centralNameLength = 0xFFFF;

    static Member file(const QByteArray &name, const QByteArray &data)
    {
        Member m;
        m.name = name;
        m.stored = data;
        m.crc = ZipFixture::crc(data);
        return m;
    }
    static Member deflated(const QByteArray &name, const QByteArray &data)
    {
        Member m = file(name, deflateRaw(data));
        // file() took the deflated bytes for the contents, so method, size and CRC are set again
        // from the original data.
        m.method = 8;
        m.size = data.size();
        m.crc = ZipFixture::crc(data);
        return m;
    }
    static Member directory(const QByteArray &name)
    {
        Member m = file(name, QByteArray());
        // 0x41ED is octal 040755. No slash is added to the name; the caller includes it.
        m.external = 0x41ED0000u;
        return m;
    }
    qint64 uncompressed() const { return size < 0 ? stored.size() : size; }
};

inline QByteArray localHeader(const Member &m)
{
    QByteArray h;
    put32(h, 0x04034B50);
    put16(h, 20);
    const QByteArray &name = m.localName.isEmpty() ? m.name : m.localName;
    put16(h, m.flags);
    put16(h, m.localMethod == 0xFFFF ? m.method : m.localMethod);
    put16(h, m.localDosTime < 0 ? m.dosTime : quint32(m.localDosTime));
    put16(h, m.localDosDate < 0 ? m.dosDate : quint32(m.localDosDate));
    put32(h, m.localCrc < 0 ? m.crc : quint32(m.localCrc));
    put32(h, quint32(m.localCompressed < 0 ? m.stored.size() : m.localCompressed));
    put32(h, quint32(m.localSize < 0 ? m.uncompressed() : m.localSize));
    // An override changes the length field alone, and the whole name is still appended. With a
    // five-byte name and a length of 3, a reader takes the last two bytes as the start of the
    // extra field.
    put16(h, m.localNameLength == 0xFFFF ? quint16(name.size()) : m.localNameLength);
    put16(h, quint16(m.localExtra.size()));
    h.append(name);
    h.append(m.localExtra);
    return h;
}

inline QByteArray centralHeader(const Member &m, qint64 localOffset)
{
    QByteArray h;
    put32(h, 0x02014B50);
    h.append(char(20));
    h.append(char(m.host));
    put16(h, 20);
    put16(h, m.flags);
    put16(h, m.method);
    put16(h, m.dosTime);
    put16(h, m.dosDate);
    put32(h, m.crc);
    put32(h, quint32(m.centralCompressed < 0 ? m.stored.size() : m.centralCompressed));
    put32(h, quint32(m.centralSize < 0 ? m.uncompressed() : m.centralSize));
    put16(h, m.centralNameLength == 0xFFFF ? quint16(m.name.size()) : m.centralNameLength);
    put16(h, quint16(m.centralExtra.size()));
    // Comment length, disk number and internal attributes, in that order, all zero.
    put16(h, 0);
    put16(h, 0);
    put16(h, 0);
    put32(h, m.external);
    put32(h, quint32(m.centralOffset < 0 ? localOffset : m.centralOffset));
    h.append(m.name);
    h.append(m.centralExtra);
    return h;
}

// ZIP64 end record and locator, for a central directory of `count`
// members ending where the record starts, at `at`.
inline QByteArray zip64EndRecords(qint64 at, qint64 count, qint64 centralSize, qint64 centralOffset)
{
    QByteArray e;
    put32(e, 0x06064B50);
    // The size leaves out the signature and this field itself: 2 + 2 + 4 + 4 + 4 * 8 = 44, for a
    // record of 56 bytes in all.
    put64(e, 44);
    put16(e, 45);
    put16(e, 45);
    put32(e, 0);
    put32(e, 0);
    put64(e, quint64(count));
    put64(e, quint64(count));
    put64(e, quint64(centralSize));
    put64(e, quint64(centralOffset));
    put32(e, 0x07064B50);
    put32(e, 0);
    // The locator points back to the start of the record above. archive() does not write these two
    // structures.
    put64(e, quint64(at));
    put32(e, 1);
    return e;
}

inline QByteArray endRecord(int count, qint64 centralSize, qint64 centralOffset)
{
    QByteArray e;
    put32(e, 0x06054B50);
    put16(e, 0);
    put16(e, 0);
    // Written twice, for this disk and for the whole archive; just the low 16 bits are kept, so
    // 65536 would read as 0.
    put16(e, quint32(count));
    put16(e, quint32(count));
    put32(e, quint32(centralSize));
    put32(e, quint32(centralOffset));
    put16(e, 0);
    return e;
}

// Local headers with their data, the central directory and the end record,
// behind `prefix`.
inline QByteArray archive(const QList<Member> &members, const QByteArray &prefix = QByteArray())
{
    QByteArray out = prefix;
    QList<qint64> offsets;
    for (const Member &m : members) {
        // Taken before the header is appended, and counted from the start of the output, prefix
        // included. After a 10-byte prefix, a member "a" with 5 bytes of data and no extras starts
        // at 10, and the central directory at 10 + 31 + 5 = 46.
        offsets << out.size();
        out += localHeader(m) + m.stored + m.afterData;
    }
    const qint64 centralStart = out.size();
    for (int i = 0; i < members.size(); ++i)
        out += centralHeader(members[i], offsets[i]);
    // The directory's size is computed before the end record is appended, so it covers the central
    // headers alone.
    out += endRecord(int(members.size()), out.size() - centralStart, centralStart);
    return out;
}

} // namespace ZipFixture

#endif
