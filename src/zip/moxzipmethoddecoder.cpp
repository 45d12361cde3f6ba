#include "zip/moxzipmethoddecoder_p.h"

#include "compression/moxrawcoder_p.h"
#include "core/moxlimitediodevice_p.h"
#include "zip/moxziprecords_p.h"

#include <MoxArchive/moxcompressiondevice.h>

#include <QCoreApplication>

#include <memory>

using Member = MoxZipMemberDevice::Member;

namespace {

// How far each method's data can expand, from its format: how many bytes
// the cheapest code a decoder accepts can stand for.
//
// Deflate codes at best 258 bytes in 2 bits (a one-bit length code and a
// one-bit distance code), so no stream decodes to more than 1032 times its
// own size.
constexpr qint64 MaxDeflateRatio = 1032;
// A bzip2 block holds at most 900000 bytes before its run-length step, every
// 5 of which (4 equal bytes and a count) give at most 259; the smallest block
// a decoder takes is 24 bytes (header fields, one symbol map, two code
// tables, one selector, 20 one-bit symbols for the run).
constexpr qint64 MaxBzip2Ratio = 900000 / 5 * 259 / 24;
// An LZMA range coder spends at least log2(2048 / 2017) bits on a decision
// (probabilities are 11 bits and saturate at 2017), and a match of the most
// bytes, 273, takes 14 decisions: 7090 bytes per byte; LZMA2 and xz, which
// frame it, and their size-keeping filters make no more. Rounded up.
constexpr qint64 MaxLzmaRatio = 8192;
// A zstd block decodes to at most 128 KiB, and the cheapest, a run of one
// byte, takes 4 bytes (3 of header).
constexpr qint64 MaxZstdRatio = 131072 / 4;

// The data of method 14: LZMA SDK version (2 bytes), size of the properties
// (16-bit LE, 5), the properties (lc/lp/pb byte, 32-bit LE dictionary
// size), then the LZMA1 stream.
constexpr qint64 LzmaHeaderSize = 9;
constexpr quint16 LzmaPropertiesSize = 5;

// The device on the member's contents, not open yet; null, with the reason
// in *error, when the data cannot be decoded.
using Decode = QIODevice *(*)(QIODevice *archive, const Member &m, QString *error);

struct Method
{
    int id;
    const char *name;
    qint64 maxRatio;
    Decode decode;
};

QIODevice *window(QIODevice *archive, const Member &m, qint64 skip = 0)
{
    return new MoxLimitedIODevice(archive, m.dataStart + skip, m.compressedSize - skip, m.path);
}

QIODevice *stored(QIODevice *archive, const Member &m, QString *)
{
    return window(archive, m);
}

// Methods whose data is the stream format the compression device reads.
template <MoxCompressionDevice::CompressionType type>
QIODevice *streamed(QIODevice *archive, const Member &m, QString *)
{
    auto *device =
        new MoxCompressionDevice(window(archive, m), type, MoxCompressionDevice::OwnsInputDevice);
    // Deflate members are raw deflate, without the gzip framing.
    if (type == MoxCompressionDevice::GZip)
        device->setSkipHeaders();
    return device;
}

// The stream ends at the recorded size, with or without an end marker, so
// the general purpose flag that tells which is not needed.
QIODevice *lzma(QIODevice *archive, const Member &m, QString *error)
{
    char header[LzmaHeaderSize];
    {
        const std::unique_ptr<QIODevice> head(window(archive, m));
        if (m.compressedSize < LzmaHeaderSize ||
            head->read(header, LzmaHeaderSize) != LzmaHeaderSize ||
            MoxZipRecords::get16(header + 2) != LzmaPropertiesSize) {
            *error = MoxZipMemberDevice::tr("The LZMA header of %1 is damaged").arg(m.path);
            return nullptr;
        }
    }
    const QList<unsigned char> properties(header + 4, header + LzmaHeaderSize);
    return MoxRawCoder::decodingDevice(MoxRawCoder::Method::Lzma, properties, m.size,
                                       window(archive, m, LzmaHeaderSize));
}

const Method methods[] = {
    {0, "stored", 1, stored},
    {8, "deflate", MaxDeflateRatio, streamed<MoxCompressionDevice::GZip>},
    {12, "bzip2", MaxBzip2Ratio, streamed<MoxCompressionDevice::BZip2>},
    {14, "LZMA", MaxLzmaRatio, lzma},
    {93, "zstd", MaxZstdRatio, streamed<MoxCompressionDevice::Zstd>},
    {95, "xz", MaxLzmaRatio, streamed<MoxCompressionDevice::Xz>},
};

const Method *find(int id)
{
    for (const Method &method : methods) {
        if (method.id == id)
            return &method;
    }
    return nullptr;
}

} // namespace

bool MoxZipMethodDecoder::isSupported(int method)
{
    return find(method) != nullptr;
}

qint64 MoxZipMethodDecoder::maxRatio(int method)
{
    const Method *row = find(method);
    return row ? row->maxRatio : 1;
}

QIODevice *MoxZipMethodDecoder::open(QIODevice *archive, const Member &member, QString *error)
{
    const Method *row = find(member.method);
    if (!row) {
        *error = MoxZipMemberDevice::tr("%1 is compressed with method %2, which cannot be read")
                     .arg(member.path)
                     .arg(member.method);
        return nullptr;
    }
    QIODevice *decoded = row->decode(archive, member, error);
    if (!decoded)
        return nullptr;
    if (decoded->open(QIODevice::ReadOnly))
        return decoded;
    *error =
        MoxZipMemberDevice::tr("Could not set up the %1 decoder for %2").arg(QLatin1String(row->name), member.path);
    delete decoded;
    return nullptr;
}
