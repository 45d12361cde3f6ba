/*
 * Turns a 7z method id, its property bytes and its input streams into one stream that gives the
 * unpacked data on demand. A static table maps the id to a kind, check() refuses what cannot be
 * decoded, and decoder() builds the matching node around the inputs. Nodes form a chain: a read at
 * the top pulls from the node below, and a failure is copied upwards as -1 with its reason. Each
 * decoding node counts down the output still owed, gives 0 once that is done, and treats an
 * earlier end of its input as an error. LZMA dictionaries are limited by input and output size
 * before anything is allocated.
 */
#include "sevenzip/mox7zipcoder_p.h"

#include "compression/moxrawcoder_p.h"
#include "sevenzip/mox7zipbcj2_p.h"
#include "sevenzip/mox7ziplzma2blocks_p.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QPointer>
#include <QtEndian>

#include <lzma.h>
#include <zlib.h>

#include <algorithm>

#include <memory>

namespace {

// Unsupported and Encrypted are kept as known methods so that messages can name them.
enum class Kind { Copy, Lzma, Lzma2, Bzip2, Deflate, LzmaFilter, Bcj2, Unsupported, Encrypted };

struct Method
{
    quint64 id;
    const char *name;
    Kind kind;
    lzma_vli lzmaFilter; // for LzmaFilter: the liblzma filter that does the work
};

#ifndef LZMA_FILTER_ARM64
// liblzma headers that lack these two ids still compile this way; whether the library at run time
// has the filter is asked in filterOptions().
#define LZMA_FILTER_ARM64 LZMA_VLI_C(0x0A)
#endif
#ifndef LZMA_FILTER_RISCV
#define LZMA_FILTER_RISCV LZMA_VLI_C(0x0B)
#endif

// One row per 7z method id. The branch converters and Delta run through
// liblzma, which may lack some of them; that is checked when they are used.
const Method methods[] = {
    {0x00, "Copy", Kind::Copy, 0},
    {0x21, "LZMA2", Kind::Lzma2, 0},
    {0x030101, "LZMA", Kind::Lzma, 0},
    {0x040108, "Deflate", Kind::Deflate, 0},
    {0x040202, "BZip2", Kind::Bzip2, 0},
    {0x03, "Delta", Kind::LzmaFilter, LZMA_FILTER_DELTA},
    {0x03030103, "BCJ", Kind::LzmaFilter, LZMA_FILTER_X86},
    {0x0303011B, "BCJ2", Kind::Bcj2, 0},
    {0x03030205, "PPC", Kind::LzmaFilter, LZMA_FILTER_POWERPC},
    {0x03030401, "IA64", Kind::LzmaFilter, LZMA_FILTER_IA64},
    {0x03030501, "ARM", Kind::LzmaFilter, LZMA_FILTER_ARM},
    {0x03030701, "ARMT", Kind::LzmaFilter, LZMA_FILTER_ARMTHUMB},
    {0x03030805, "SPARC", Kind::LzmaFilter, LZMA_FILTER_SPARC},
    {0x0A, "ARM64", Kind::LzmaFilter, LZMA_FILTER_ARM64},
    {0x0B, "RISCV", Kind::LzmaFilter, LZMA_FILTER_RISCV},
    {0x030401, "PPMD", Kind::Unsupported, 0},
    {0x040109, "Deflate64", Kind::Unsupported, 0},
    {0x06F10701, "7zAES", Kind::Encrypted, 0},
};

// The result points into the static table, so it stays valid and is not to be freed. An unknown id
// gives null.
const Method *findMethod(quint64 id)
{
    for (const Method &m : methods) {
        if (m.id == id)
            return &m;
    }
    return nullptr;
}

// Every node reads its input in pieces of this size.
constexpr qint64 InputBuffer = 64 << 10;
// The filter contract counts in int.
constexpr qint64 MaxPiece = 1 << 30;

// Reads a section of the device and checks its CRC on the way. The device is not owned.
class PackedStream : public Mox7ZipStream
{
public:
    PackedStream(QIODevice *device, qint64 offset, qint64 size, bool crcDefined, quint32 crc)
        : device(device), offset(offset), left(size), crcDefined(crcDefined), expected(crc)
    {}

    qint64 read(char *data, qint64 max) override
    {
        const qint64 n = std::min({max, left, MaxPiece});
        if (n <= 0)
            return 0;
        // Seeking before each read lets several streams share one device in any order. The
        // QPointer turns null if the device is deleted, and a short read counts as a failure, not
        // as the end.
        if (!device || !device->seek(offset) || device->read(data, n) != n)
            return fail(MoxArchive::IoError, Mox7ZipCoder::tr("the packed data could not be read"));
        offset += n;
        left -= n;
        if (crcDefined) {
            // The checksum grows piece by piece and is compared only with the last one. Earlier
            // pieces have been handed on by then, and a reader that stops before the end gets no
            // check.
            crc = quint32(crc32(crc, reinterpret_cast<const Bytef *>(data), uInt(n)));
            if (left == 0 && crc != expected)
                return fail(MoxArchive::FormatError, Mox7ZipCoder::tr("CRC mismatch"));
        }
        return n;
    }

private:
    QPointer<QIODevice> device;
    qint64 offset;
    qint64 left;
    bool crcDefined;
    quint32 expected;
    quint32 crc = 0;
};

// Holds its own QByteArray, which shares the data with the caller's and keeps it alive.
class BufferStream : public Mox7ZipStream
{
public:
    explicit BufferStream(const QByteArray &bytes) : bytes(bytes) {}

    qint64 read(char *data, qint64 max) override
    {
        const qint64 n = qMin<qint64>(max, bytes.size() - pos);
        memcpy(data, bytes.constData() + pos, size_t(n));
        pos += n;
        return n;
    }

private:
    const QByteArray bytes;
    qsizetype pos = 0;
};

// Gives the first outSize bytes of its input; Copy's coder.
class CopyStream : public Mox7ZipStream
{
public:
    CopyStream(Mox7ZipStreamPtr input, quint64 outSize) : input(std::move(input)), left(outSize) {}

    qint64 read(char *data, qint64 max) override
    {
        if (left == 0)
            return 0;
        // The request is cut to what is left, so input beyond outSize is not read.
        const qint64 got = input->read(data, qint64(qMin<quint64>(quint64(max), left)));
        if (got < 0)
            return failWith(*input);
        if (got == 0)
            return fail(MoxArchive::FormatError, Mox7ZipCoder::tr("the data ends early"));
        left -= quint64(got);
        return got;
    }

private:
    Mox7ZipStreamPtr input;
    quint64 left;
};

// Drives a decoding filter. With restartOnEnd a stream end followed by more
// input starts the next stream (bzip2 streams may be concatenated).
class FilterStream : public Mox7ZipStream
{
public:
    FilterStream(std::unique_ptr<MoxFilterBase> filter, Mox7ZipStreamPtr input, quint64 outSize,
                 bool restartOnEnd)
        : filter(std::move(filter)), input(std::move(input)),
          buffer(InputBuffer, Qt::Uninitialized), left(outSize), restartOnEnd(restartOnEnd)
    {
        // An empty input buffer makes the first read() call refill(). The parameter of the same
        // name has been moved from, hence this->.
        this->filter->setInBuffer(buffer.constData(), 0);
    }
    // The filter is shut down while buffer, which it points into, still exists.
    ~FilterStream() override { filter->terminate(); }

    // For the LZMA coders: a data error past this many bytes may be the
    // reduced dictionary's fault.
    void setReducedDictionary(quint64 size) { reducedDictionary = size; }

    qint64 read(char *data, qint64 max) override
    {
        if (left == 0)
            return 0;
        // The limit keeps the size within what the filter's int counters can hold.
        const qint64 room = qint64(qMin<quint64>(quint64(qMin(max, MaxPiece)), left));
        int stalls = 0;
        for (;;) {
            // Refilling waits until the filter has used everything, because refill() overwrites
            // the buffer from its start.
            if (filter->inBufferEmpty() && !inputEnded && !refill())
                return -1;
            const bool inputLeft = !filter->inBufferEmpty() || !inputEnded;
            if (streamEnded) {
                // Output is still owed here, so an ended stream is an error unless another one may
                // follow and input remains for it.
                if (!restartOnEnd || !inputLeft || !filter->init(QIODevice::ReadOnly))
                    return endsEarly();
                const int remaining = filter->inBufferAvailable();
                // The unread bytes are the last ones in the buffer: with 65536 filled and 100
                // remaining, the next stream starts at offset 65436.
                filter->setInBuffer(buffer.constData() + filled - remaining, uint(remaining));
                streamEnded = false;
            }
            filter->setOutBuffer(data, uint(room));
            const int inBefore = filter->inBufferAvailable();
            const MoxFilterBase::Result r = filter->uncompress();
            const qint64 made = room - filter->outBufferAvailable();
            const int used = inBefore - filter->inBufferAvailable();
            if (r == MoxFilterBase::Error) {
                // Until the output exceeds the dictionary, all of it is still inside, so no valid
                // reference can miss and the data itself is bad. Only past that point may a larger
                // dictionary help.
                error.dictionaryTooSmall = reducedDictionary > 0 && produced > reducedDictionary;
                return fail(MoxArchive::FormatError, Mox7ZipCoder::tr("data error"));
            }
            streamEnded = r == MoxFilterBase::End;
            // Any output is returned at once. If the stream ended in the same step, streamEnded
            // keeps that for the next call.
            if (made > 0) {
                left -= quint64(made);
                produced += quint64(made);
                return made;
            }
            if (streamEnded)
                continue;
            // A step that neither takes input nor gives output ends the read at once when the
            // input is used up. Otherwise two such steps in a row are let pass and the third
            // fails, so the loop cannot run forever.
            if (used == 0 && (!inputLeft || ++stalls > 2))
                return endsEarly();
            if (used != 0)
                stalls = 0;
        }
    }

private:
    bool refill()
    {
        const qint64 got = input->read(buffer.data(), buffer.size());
        if (got < 0) {
            failWith(*input);
            return false;
        }
        // An end of input is only noted here; the filter may still hold output to give.
        inputEnded = got == 0;
        filled = int(got);
        filter->setInBuffer(buffer.constData(), uint(got));
        return true;
    }

    qint64 endsEarly()
    {
        return fail(MoxArchive::FormatError, Mox7ZipCoder::tr("the data ends early"));
    }

    // The filter keeps a pointer into buffer, so buffer must not be resized or replaced after
    // construction.
    std::unique_ptr<MoxFilterBase> filter;
    Mox7ZipStreamPtr input;
    QByteArray buffer;
    int filled = 0;
    quint64 left;
    quint64 produced = 0;
    // Zero means the dictionary was not reduced, and then no data error is put down to it.
    quint64 reducedDictionary = 0;
    bool restartOnEnd;
    bool inputEnded = false;
    bool streamEnded = false;
};

// Sizes alternate between 2 and 3 times a power of two: byte 0 gives 2 << 11 = 4096, byte 1 gives
// 3 << 11 = 6144, byte 24 gives 2 << 23 = 16 MiB.
quint32 lzma2DictionarySize(int byte)
{
    return quint32(2 | (byte & 1)) << (byte / 2 + 11);
}

// The dictionary a decoder sets up is allocated in full at once. It never
// needs to be larger than what it is to produce, nor, for real data, far
// larger than its input could produce: a hostile header can claim both a
// huge dictionary and a huge output for a few bytes of input.
quint64 dictionaryFor(quint64 wanted, quint64 outSize, quint64 limit)
{
    // The smallest of the three wins, but never less than 4096: 64 MiB wanted for 10 MiB of output
    // under a 4 MiB limit gives 4 MiB.
    return qMax<quint64>(qMin(wanted, qMin(outSize, limit)), 4096);
}

// Needs at least five bytes: one for the coding parameters, then the dictionary size in
// little-endian order. The caller must have checked that with lzmaPropertiesValid().
QList<unsigned char> lzmaProperties(QList<unsigned char> props, quint64 outSize, quint64 limit)
{
    const quint32 dict = qFromLittleEndian<quint32>(props.constData() + 1);
    const quint64 used = dictionaryFor(dict, outSize, limit);
    if (used < dict) {
        // Writes the size back low byte first; 4 MiB (0x400000) becomes 00 00 40 00.
        for (int i = 0; i < 4; ++i)
            props[1 + i] = uchar(quint32(used) >> (8 * i));
    }
    return props;
}

// Needs at least one byte. Since only certain sizes can be expressed, the reduced one is rounded
// up to the next of them.
QList<unsigned char> lzma2Properties(QList<unsigned char> props, quint64 outSize, quint64 limit)
{
    if (props.at(0) > 40)
        return props; // refused by the decoder
    const quint64 used = dictionaryFor(lzma2DictionarySize(props.at(0)), outSize, limit);
    int byte = 0;
    // For 5,000,000 bytes this passes byte 20 (4 MiB) and stops at byte 21 (6 MiB).
    while (byte < 40 && lzma2DictionarySize(byte) < used)
        ++byte;
    // The byte is only ever lowered; rounding up must not ask for more than the header did.
    if (byte < props.at(0))
        props[0] = uchar(byte);
    return props;
}

// Takes properties that passed lzmaPropertiesValid(), and reads the size back as the decoder will
// see it, after any reduction and rounding.
quint64 dictionaryOf(bool lzma1, const QList<unsigned char> &props)
{
    return lzma1 ? qFromLittleEndian<quint32>(props.constData() + 1)
                 : lzma2DictionarySize(props.at(0));
}

// How much one input byte may give before a larger dictionary is set up.
constexpr quint64 PlausibleRatio = 256;
// The floor spares small inputs a second pass: 1000 bytes would give only 256000, so they get 4
// MiB, while 1 MiB of input allows 256 MiB.
constexpr quint64 MinimumDictionary = 4 << 20;

bool lzmaPropertiesValid(bool lzma1, const QList<unsigned char> &properties)
{
    return lzma1 ? properties.size() >= 5 : !properties.isEmpty();
}

// First with a dictionary that fits the input; only a stream that really
// decodes beyond it, and then fails, is decoded again with the full one.
Mox7ZipStreamPtr lzmaDecoder(MoxRawCoder::Method method, const QList<unsigned char> &properties,
                             Mox7ZipStreamPtr input, quint64 inputLength, quint64 outSize,
                             bool fullDictionary, Mox7ZipFailure *error)
{
    // On failure the reason goes to error and null is returned. The input is consumed either way,
    // so decoding again with fullDictionary needs a fresh one.
    const bool lzma1 = method == MoxRawCoder::Method::Lzma;
    if (!lzmaPropertiesValid(lzma1, properties)) {
        error->set(MoxArchive::FormatError, Mox7ZipCoder::tr("invalid coder properties"));
        return nullptr;
    }
    // The division tests for overflow before the multiplication; a length too large for it means
    // no limit.
    const quint64 plausible = inputLength > ~quint64(0) / PlausibleRatio
                                  ? ~quint64(0)
                                  : qMax(MinimumDictionary, inputLength * PlausibleRatio);
    const quint64 limit = fullDictionary ? ~quint64(0) : plausible;
    const QList<unsigned char> props = lzma1 ? lzmaProperties(properties, outSize, limit)
                                             : lzma2Properties(properties, outSize, limit);
    // What a second pass would use, still bounded by outSize. If it equals props, decoding again
    // could change nothing.
    const QList<unsigned char> full = lzma1 ? lzmaProperties(properties, outSize, ~quint64(0))
                                            : lzma2Properties(properties, outSize, ~quint64(0));
    std::unique_ptr<MoxFilterBase> filter = MoxRawCoder::decoder(method, props);
    if (!filter) {
        error->set(MoxArchive::FormatError, Mox7ZipCoder::tr("invalid coder properties"));
        return nullptr;
    }
    auto stream =
        std::make_unique<FilterStream>(std::move(filter), std::move(input), outSize, false);
    // Only a dictionary that was really cut is reported to the stream, which makes it set
    // dictionaryTooSmall on a late data error.
    if (props != full)
        stream->setReducedDictionary(dictionaryOf(lzma1, props));
    return stream;
}

// With threads, an LZMA2 stream's blocks between dictionary resets decode
// on workers; what cannot be split decodes as with one thread.
Mox7ZipStreamPtr lzma2BlockDecoder(const QList<unsigned char> &properties, Mox7ZipStreamPtr input,
                                   quint64 inputLength, quint64 outSize, bool fullDictionary,
                                   int threads, Mox7ZipFailure *error)
{
    // The dictionary size is computed here before any decoder sees the byte, so values above 40
    // are refused up front.
    if (!lzmaPropertiesValid(false, properties) || properties.at(0) > 40) {
        error->set(MoxArchive::FormatError, Mox7ZipCoder::tr("invalid coder properties"));
        return nullptr;
    }
    const quint64 wanted = lzma2DictionarySize(properties.at(0));
    // The same bound as in lzmaDecoder(), but worked out from one block's packed and unpacked
    // size, so small blocks get small dictionaries. Either full flag lifts the input-based limit.
    auto dictionary = [wanted, fullDictionary](quint64 blockSize, quint64 packedSize, bool full) {
        const quint64 plausible = packedSize > ~quint64(0) / PlausibleRatio
                                      ? ~quint64(0)
                                      : qMax(MinimumDictionary, packedSize * PlausibleRatio);
        return dictionaryFor(wanted, blockSize, full || fullDictionary ? ~quint64(0) : plausible);
    };
    // Captures are copies, as both functions are handed to the block decoder and used after this
    // call returns. The plausible size here comes from the length of the whole input, not from the
    // rest alone.
    auto sequential = [properties, inputLength, fullDictionary](
                          Mox7ZipStreamPtr rest, quint64 restSize, Mox7ZipFailure *failure) {
        return lzmaDecoder(MoxRawCoder::Method::Lzma2, properties, std::move(rest), inputLength,
                           restSize, fullDictionary, failure);
    };
    return std::make_unique<Mox7ZipLzma2Blocks>(std::move(input), outSize, threads, dictionary,
                                                sequential);
}

// liblzma runs its branch converters and Delta only in front of LZMA or
// LZMA2, so the input is wrapped as LZMA2 uncompressed chunks (control byte
// 1 = stored with dictionary reset, 2 = stored; 16-bit big-endian size - 1;
// 0 ends the stream).
class LzmaFilterStream : public Mox7ZipStream
{
public:
    LzmaFilterStream(Mox7ZipStreamPtr input, quint64 outSize)
        : input(std::move(input)), chunk(3 + ChunkSize, Qt::Uninitialized), left(outSize)
    {}
    // The stream starts as LZMA_STREAM_INIT, so lzma_end() is also valid when init() failed or was
    // not called.
    ~LzmaFilterStream() override { lzma_end(&strm); }

    // Must have succeeded before the first read().
    bool init(const lzma_filter *chain) { return lzma_raw_decoder(&strm, chain) == LZMA_OK; }

    qint64 read(char *data, qint64 max) override
    {
        if (left == 0)
            return 0;
        strm.next_out = reinterpret_cast<uint8_t *>(data);
        strm.avail_out = size_t(qMin<quint64>(quint64(max), left));
        const size_t room = strm.avail_out;
        for (;;) {
            // New input is fetched only when the last chunk is used up. After the end chunk
            // nothing more is asked of the input.
            if (strm.avail_in == 0 && !finished && !nextChunk())
                return -1;
            // LZMA_FINISH tells liblzma that no input follows, so that bytes a converter held back
            // for a longer match of its pattern come out.
            const lzma_ret ret = lzma_code(&strm, finished ? LZMA_FINISH : LZMA_RUN);
            const qint64 made = qint64(room - strm.avail_out);
            // Checked before made, so output from a step that fails is not passed on.
            if (ret != LZMA_OK && ret != LZMA_STREAM_END)
                return fail(MoxArchive::FormatError, Mox7ZipCoder::tr("data error"));
            if (made > 0) {
                left -= quint64(made);
                return made;
            }
            // Nothing was made although output is still owed. If neither condition holds, the loop
            // goes on: a chunk can be taken in without giving output yet.
            if (ret == LZMA_STREAM_END || (finished && strm.avail_in == 0))
                return fail(MoxArchive::FormatError, Mox7ZipCoder::tr("the data ends early"));
        }
    }

private:
    // The most that a 16-bit size - 1 can describe.
    static constexpr qint64 ChunkSize = 65536;

    bool nextChunk()
    {
        // The data is read behind three free bytes, where the header is then written, so nothing
        // has to be moved.
        const qint64 got = input->read(chunk.data() + 3, ChunkSize);
        if (got < 0) {
            failWith(*input);
            return false;
        }
        // The end chunk is a single byte without a size. An empty input gives just this one.
        if (got == 0) {
            chunk[0] = 0;
            finished = true;
            strm.avail_in = 1;
        } else {
            // An LZMA2 stream must begin with a dictionary reset, so the first chunk differs from
            // the rest.
            chunk[0] = char(first ? 0x01 : 0x02);
            // 1000 bytes are stored as 999, which is 03 E7.
            chunk[1] = char((got - 1) >> 8);
            chunk[2] = char((got - 1) & 0xFF);
            strm.avail_in = size_t(3 + got);
            first = false;
        }
        strm.next_in = reinterpret_cast<const uint8_t *>(chunk.constData());
        return true;
    }

    lzma_stream strm = LZMA_STREAM_INIT;
    Mox7ZipStreamPtr input;
    QByteArray chunk;
    quint64 left;
    bool first = true;
    bool finished = false;
};

// options points to one of the other two members, so a copy would still point into the original.
// Null leaves the filter at its defaults.
struct FilterOptions
{
    lzma_options_delta delta = {};
    lzma_options_bcj bcj = {};
    void *options = nullptr;
};

// Checks the properties and fills out in one go; check() uses it only for the verdict,
// lzmaFilterDecoder() for the options as well.
bool filterOptions(const Method &method, const QList<unsigned char> &properties, FilterOptions *out,
                   Mox7ZipFailure *error)
{
    // Asked at run time, since the installed liblzma may have been built without some filters.
    if (!lzma_filter_decoder_is_supported(method.lzmaFilter)) {
        error->set(MoxArchive::UnsupportedError,
                   Mox7ZipCoder::tr("the %1 filter is not available in this system's liblzma")
                       .arg(QLatin1String(method.name)));
        return false;
    }
    if (method.lzmaFilter == LZMA_FILTER_DELTA) {
        if (properties.size() != 1) {
            error->set(MoxArchive::FormatError, Mox7ZipCoder::tr("invalid coder properties"));
            return false;
        }
        out->delta.type = LZMA_DELTA_TYPE_BYTE;
        // The property byte holds the distance less one: 3 means every fourth byte, and 0 to 255
        // covers 1 to 256.
        out->delta.dist = uint32_t(properties.at(0)) + 1;
        out->options = &out->delta;
    } else if (properties.size() == 4) {
        // Four bytes give the address of the first byte, which the converters need to turn
        // absolute targets into relative ones. No bytes at all means address 0.
        out->bcj.start_offset = qFromLittleEndian<quint32>(properties.constData());
        out->options = &out->bcj;
    } else if (!properties.isEmpty()) {
        error->set(MoxArchive::FormatError, Mox7ZipCoder::tr("invalid coder properties"));
        return false;
    }
    return true;
}

Mox7ZipStreamPtr lzmaFilterDecoder(const Method &method, const QList<unsigned char> &properties,
                                   Mox7ZipStreamPtr input, quint64 inputLength, quint64 outSize,
                                   Mox7ZipFailure *error)
{
    // The chain below points into this object, so it has to live until init() has run.
    FilterOptions options;
    if (!filterOptions(method, properties, &options, error))
        return nullptr;
    // These filters keep the length of their data.
    if (outSize != inputLength) {
        error->set(MoxArchive::FormatError, Mox7ZipCoder::tr("the data ends early"));
        return nullptr;
    }
    lzma_options_lzma lzma2 = {};
    // Stored chunks hold no back references, so the smallest dictionary liblzma accepts will do.
    lzma2.dict_size = LZMA_DICT_SIZE_MIN;
    // The order is that of encoding. When decoding, LZMA2 unwraps the chunks first and the
    // converter works on the result. LZMA_VLI_UNKNOWN ends the list.
    const lzma_filter chain[] = {{method.lzmaFilter, options.options},
                                 {LZMA_FILTER_LZMA2, &lzma2},
                                 {LZMA_VLI_UNKNOWN, nullptr}};
    auto stream = std::make_unique<LzmaFilterStream>(std::move(input), outSize);
    if (!stream->init(chain)) {
        error->set(MoxArchive::UnspecifiedError,
                   Mox7ZipCoder::tr("the decoder could not be set up"));
        return nullptr;
    }
    return stream;
}

} // namespace

Mox7ZipStream::~Mox7ZipStream() = default;

// Gives -1, so that a read() can store its error and return in one statement.
qint64 Mox7ZipStream::fail(MoxArchive::ArchiveError kind, const QString &message)
{
    error.set(kind, message);
    return -1;
}

// Copies the whole failure, so dictionaryTooSmall also gets through the nodes above an LZMA
// decoder.
qint64 Mox7ZipStream::failWith(const Mox7ZipStream &input)
{
    error = input.failure();
    return -1;
}

Mox7ZipStreamPtr Mox7ZipCoder::packedStream(QIODevice *device, qint64 offset, qint64 size,
                                            bool crcDefined, quint32 crc)
{
    return std::make_unique<PackedStream>(device, offset, size, crcDefined, crc);
}

Mox7ZipStreamPtr Mox7ZipCoder::bufferStream(const QByteArray &bytes)
{
    return std::make_unique<BufferStream>(bytes);
}

// Gives -1 for a method that cannot be decoded, whether unknown, unsupported or encrypted.
int Mox7ZipCoder::inputCount(quint64 methodId)
{
    const Method *m = findMethod(methodId);
    if (!m || m->kind == Kind::Unsupported || m->kind == Kind::Encrypted)
        return -1;
    return m->kind == Kind::Bcj2 ? 4 : 1;
}

QString Mox7ZipCoder::describe(quint64 methodId)
{
    const QString hex = QString::number(methodId, 16).toUpper();
    // Ids are shown in whole bytes: 0x30101 becomes 030101, and 0 becomes 00.
    const QString id = hex.size() % 2 ? QLatin1Char('0') + hex : hex;
    const Method *m = findMethod(methodId);
    // An unknown one follows "method" in the messages.
    if (!m)
        return tr("with id %1").arg(id);
    return tr("%1 (method id %2)").arg(QLatin1String(m->name), id);
}

// Finds out whether a coder could be built without touching any packed data. The decoder() method
// starts with it too.
bool Mox7ZipCoder::check(quint64 methodId, const QList<unsigned char> &properties,
                         Mox7ZipFailure *error)
{
    const Method *m = findMethod(methodId);
    if (!m || m->kind == Kind::Unsupported) {
        error->set(MoxArchive::UnsupportedError,
                   tr("unsupported compression method %1").arg(describe(methodId)));
        return false;
    }
    if (m->kind == Kind::Encrypted) {
        error->set(MoxArchive::UnsupportedError,
                   tr("encrypted data is not supported (%1)").arg(describe(methodId)));
        return false;
    }
    if (m->kind == Kind::Lzma || m->kind == Kind::Lzma2) {
        // Set up with the smallest dictionary, which costs next to nothing.
        const bool lzma1 = m->kind == Kind::Lzma;
        const auto method = lzma1 ? MoxRawCoder::Method::Lzma : MoxRawCoder::Method::Lzma2;
        // The length test has to come first, because the property functions index into the list.
        // Zero output and a zero limit bring the dictionary down to its 4096-byte floor.
        if (!lzmaPropertiesValid(lzma1, properties) ||
            !MoxRawCoder::decoder(method, lzma1 ? lzmaProperties(properties, 0, 0)
                                                : lzma2Properties(properties, 0, 0))) {
            error->set(MoxArchive::FormatError, tr("invalid coder properties"));
            return false;
        }
    }
    FilterOptions options;
    // The options are thrown away; only whether they could be built matters.
    return m->kind != Kind::LzmaFilter || filterOptions(*m, properties, &options, error);
}

Mox7ZipStreamPtr Mox7ZipCoder::decoder(quint64 methodId, const QList<unsigned char> &properties,
                                       Mox7ZipStreams inputs, quint64 inputLength, quint64 outSize,
                                       bool fullDictionary, Mox7ZipFailure *error, int threads)
{
    if (!check(methodId, properties, error))
        return nullptr;
    // Not null here, since check() refuses unknown ids.
    const Method *m = findMethod(methodId);
    // Also guards inputs[0] below, as every method that gets past check() needs at least one
    // input.
    if (int(inputs.size()) != inputCount(methodId)) {
        error->set(MoxArchive::UnsupportedError, tr("unsupported coder layout"));
        return nullptr;
    }
    // A reference, so nothing is taken yet: BCJ2 moves the whole list, the others only this
    // stream.
    Mox7ZipStreamPtr &source = inputs[0];
    switch (m->kind) {
    case Kind::Copy:
        // Caught before any reading. A longer input is accepted, and CopyStream stops at outSize.
        if (inputLength < outSize) {
            error->set(MoxArchive::FormatError, tr("the data ends early"));
            return nullptr;
        }
        return std::make_unique<CopyStream>(std::move(source), outSize);
    case Kind::Lzma:
        return lzmaDecoder(MoxRawCoder::Method::Lzma, properties, std::move(source), inputLength,
                           outSize, fullDictionary, error);
    case Kind::Lzma2:
        // With one thread or fewer the stream is decoded as a whole.
        if (threads > 1)
            return lzma2BlockDecoder(properties, std::move(source), inputLength, outSize,
                                     fullDictionary, threads, error);
        return lzmaDecoder(MoxRawCoder::Method::Lzma2, properties, std::move(source), inputLength,
                           outSize, fullDictionary, error);
    case Kind::Bzip2:
    case Kind::Deflate: {
        const bool bzip2 = m->kind == Kind::Bzip2;
        std::unique_ptr<MoxFilterBase> filter = MoxRawCoder::decoder(
            bzip2 ? MoxRawCoder::Method::BZip2 : MoxRawCoder::Method::Deflate, {});
        if (!filter) {
            error->set(MoxArchive::UnspecifiedError, tr("the decoder could not be set up"));
            return nullptr;
        }
        // Only bzip2 may go on with another stream after the first ends; for Deflate that is an
        // early end.
        return std::make_unique<FilterStream>(std::move(filter), std::move(source), outSize, bzip2);
    }
    case Kind::LzmaFilter:
        return lzmaFilterDecoder(*m, properties, std::move(source), inputLength, outSize, error);
    case Kind::Bcj2:
        return std::make_unique<Mox7ZipBcj2Stream>(std::move(inputs), outSize);
    // Refused by check() already; listed so that the switch names every kind.
    case Kind::Unsupported:
    case Kind::Encrypted:
        break;
    }
    return nullptr;
}
