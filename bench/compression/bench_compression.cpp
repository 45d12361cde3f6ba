// Throughput of MoxCompressionDevice against the codec libraries driven
// directly through their own streaming interfaces with the same block sizes:
// compressed data moves in 8192-byte blocks, uncompressed data in 64 KiB
// requests, and both sides read from and write to QBuffers.
//
// The two sides run in lockstep, one 64 KiB request of each in turn, and
// each request is timed in CPU seconds of this thread. A busy machine then
// slows both sides alike instead of whichever ran at the wrong moment.
//
// With gzip, a second race: the device decoding a .gz file to /dev/null in
// a child process (bench_compression --child gunzip FILE), against
// `gzip -dc` and `pigz -dc` on the same file, in wall time and peak RSS.
//
// With "xzthreads" alone, a race of multi-block .xz decoding: the device
// at one thread and at all cores against xz -dc -T1 and -T0.
//
// Usage: bench_compression [MiB] [codec...|xzthreads]   (default: 256 MiB, all codecs)

#include "benchdata.h"
#include "benchprocess.h"
#include "benchreport.h"

#include <MoxArchive/moxcompressiondevice.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <QTemporaryDir>

#include <algorithm>
#include <bzlib.h>
#include <cstdio>
#include <ctime>
#include <functional>
#include <lzma.h>
#include <memory>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

namespace {

// Puts each codec library behind a pair of step functions, so that one encoding loop and one
// decoding loop can drive gzip, bzip2, xz and zstd against the device. The stream that
// writeRound() makes on the direct side is the input both sides decode in readRound(), so the
// write round has to come first. The codec object owns the library state its steps work on and
// must outlive them. The process races start this program again, so main() answers the child forms
// before anything else and runs the gzip races before it builds the large in-memory data.
constexpr int CompressedBlock = 8192;
constexpr int PlainBlock = 65536;

// CPU time of the calling thread alone: waiting and preemption do not count, and neither does work
// done on other threads. Only the difference of two calls has a meaning.
double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Alternating runs of text-like words and random bytes.
QByteArray mixedData(qsizetype size)
{
    // Eight entries, because the index is the top three bits of a 32-bit value, 0 to 7. Another
    // number of words needs another way of picking them.
    static const char *const words[] = {"archive ", "stream ",  "block ",   "deflate ",
                                        "header\n", "0123456 ", "trailer ", "entry\n"};
    // The state is local and starts from a fixed seed, so two calls with the same size return the
    // same bytes.
    quint32 x = 12345;
    // A linear congruential generator modulo 2^32, by unsigned wraparound. The low bits of such a
    // generator repeat after short periods, so the callers shift the high bits down instead of
    // masking the low ones.
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x;
    };
    QByteArray out;
    // The slack takes the overshoot of the last run. A run starts while out is at least one byte
    // short and adds at most 4000 bytes, so the buffer ends at size + 3999 at the latest and does
    // not grow again.
    out.reserve(size + 4096);
    while (out.size() < size) {
        // The top four bits give 0 to 15, so 9 runs in 16 are words. A word run averages 400 *
        // 7.25 = 2900 bytes and a random run has 4000, which makes the two kinds about equal in
        // bytes.
        if ((next() >> 28) < 9) {
            for (int i = 0; i < 400; ++i)
                out += words[next() >> 29];
        } else {
            for (int i = 0; i < 4000; ++i)
                out += char(next() >> 24);
        }
    }
    out.truncate(size);
    return out;
}

// One call of a codec: consumes from `in`, produces into `out`, and tells
// whether the stream is complete.
using EncodeStep = std::function<bool(const char *in, size_t inLen, char *out, size_t room,
                                      bool finish, size_t &consumed, size_t &produced)>;
using DecodeStep = std::function<bool(const char *in, size_t inLen, char *out, size_t room,
                                      size_t &consumed, size_t &produced)>;

// The codec's own streaming loop, as an application would write it.
class DirectEncoder
{
public:
    DirectEncoder(EncodeStep step, QIODevice *sink) : step(std::move(step)), sink(sink) {}

    // Feeds the input to the codec until it is used up or, with finish, until the codec reports
    // the end of the stream. The finishing call may pass a null pointer and length 0. Once the
    // stream is done, further calls do nothing.
    void write(const char *in, size_t len, bool finish)
    {
        while (!done) {
            size_t consumed = 0, produced = 0;
            done = step(in, len, out + used, sizeof(out) - used, finish, consumed, produced);
            in += consumed;
            len -= consumed;
            used += produced;
            // The sink gets full 8192-byte blocks, and only the last one may be shorter. Emptying
            // the buffer here also means that each step starts with room for at least one byte.
            if (used == sizeof(out) || done) {
                sink->write(out, qint64(used));
                used = 0;
            }
            // Output the codec still holds at this point is not lost: it comes out during the next
            // call, at the latest the finishing one.
            if (!finish && len == 0)
                return;
        }
    }

private:
    EncodeStep step;
    QIODevice *sink;
    char out[CompressedBlock];
    // Bytes of out not yet handed to the sink; they carry over from one write() to the next.
    size_t used = 0;
    bool done = false;
};

// The reading counterpart. It refills its 8192-byte input block only when the codec has used all
// of it, and keeps unused input for the next call. The source is borrowed, not owned.
class DirectDecoder
{
public:
    DirectDecoder(DecodeStep step, QIODevice *source) : step(std::move(step)), source(source) {}

    // Repeats steps until maxlen bytes are there, so a result below maxlen means that the stream
    // or the source has ended. Calls after the end of the stream return 0.
    qint64 read(char *out, qint64 maxlen)
    {
        qint64 got = 0;
        while (got < maxlen && !ended) {
            if (pos == length && !eof) {
                // A read error, a negative count, is turned into 0 and so is treated as the end of
                // the input.
                length = qMax(source->read(in, sizeof(in)), qint64(0));
                pos = 0;
                eof = length == 0;
            }
            size_t consumed = 0, produced = 0;
            ended = step(in + pos, size_t(length - pos), out + got, size_t(maxlen - got), consumed,
                         produced);
            pos += qint64(consumed);
            got += qint64(produced);
            // At the end of the source the step still runs on empty input, to drain what the codec
            // holds. When that yields nothing the loop has to stop here, because a stream cut
            // short may never report its end.
            if (eof && produced == 0)
                break;
        }
        return got;
    }

private:
    DecodeStep step;
    QIODevice *source;
    char in[CompressedBlock];
    qint64 length = 0;
    qint64 pos = 0;
    bool eof = false;
    bool ended = false;
};

// A codec driven directly: its state, and the steps that drive it.
struct Direct
{
    virtual ~Direct() = default;
    // Starts a new stream and returns the step for it. The step captures this object, and starting
    // another stream in the same direction replaces the state it works on, so a step is good for
    // one stream only.
    virtual EncodeStep encoder() = 0;
    // The same for decoding. These steps return true on a decoding error as well as at the end of
    // the stream; the difference shows in readRound(), where the byte totals then fall short.
    virtual DecodeStep decoder() = 0;
};

// Both directions share one z_stream, so starting either ends the other first. The two flags
// record which zlib cleanup the state needs, and clearing them lets end() run any number of times.
struct GzipDirect : Direct
{
    z_stream zs = {};
    ~GzipDirect() override { end(); }
    void end()
    {
        if (deflating)
            deflateEnd(&zs);
        if (inflating)
            inflateEnd(&zs);
        deflating = inflating = false;
    }
    bool deflating = false, inflating = false;

    EncodeStep encoder() override
    {
        end();
        // Null allocator fields make zlib use its default allocation functions, so the struct is
        // cleared before each init call.
        zs = {};
        // Adding 16 to the window bits (15 + 16 = 31) asks zlib for a gzip header and trailer
        // instead of the zlib ones.
        deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
        deflating = true;
        return [this](const char *in, size_t inLen, char *out, size_t room, bool finish,
                      size_t &consumed, size_t &produced) {
            zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
            zs.avail_in = uInt(inLen);
            zs.next_out = reinterpret_cast<Bytef *>(out);
            zs.avail_out = uInt(room);
            // zlib wants Z_FINISH repeated with fresh output room until it returns Z_STREAM_END.
            // The loop in DirectEncoder does that, and other return codes count as not finished.
            const int rc = deflate(&zs, finish ? Z_FINISH : Z_NO_FLUSH);
            // zlib counts both avail fields down, so the differences are the amounts moved: with
            // inLen 65536 and avail_in 20000 afterwards, 45536 bytes were consumed.
            consumed = inLen - zs.avail_in;
            produced = room - zs.avail_out;
            return rc == Z_STREAM_END;
        };
    }
    DecodeStep decoder() override
    {
        end();
        zs = {};
        // Adding 32 to the window bits turns on detection of a gzip or zlib header.
        inflateInit2(&zs, MAX_WBITS + 32);
        inflating = true;
        return [this](const char *in, size_t inLen, char *out, size_t room, size_t &consumed,
                      size_t &produced) {
            zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
            zs.avail_in = uInt(inLen);
            zs.next_out = reinterpret_cast<Bytef *>(out);
            zs.avail_out = uInt(room);
            const int rc = inflate(&zs, Z_SYNC_FLUSH);
            consumed = inLen - zs.avail_in;
            produced = room - zs.avail_out;
            return rc != Z_OK;
        };
    }
};

struct Bzip2Direct : Direct
{
    bz_stream bs = {};
    bool compressing = false, decompressing = false;
    ~Bzip2Direct() override { end(); }
    void end()
    {
        if (compressing)
            BZ2_bzCompressEnd(&bs);
        if (decompressing)
            BZ2_bzDecompressEnd(&bs);
        compressing = decompressing = false;
    }

    EncodeStep encoder() override
    {
        end();
        bs = {};
        // Block size 5 means 500 kB blocks; the zeros are no diagnostic output and the library's
        // default work factor.
        BZ2_bzCompressInit(&bs, 5, 0, 0);
        compressing = true;
        return [this](const char *in, size_t inLen, char *out, size_t room, bool finish,
                      size_t &consumed, size_t &produced) {
            bs.next_in = const_cast<char *>(in);
            bs.avail_in = uint(inLen);
            bs.next_out = out;
            bs.avail_out = uint(room);
            // After the first BZ_FINISH the library expects the same action, with no new input,
            // until BZ_STREAM_END. DirectEncoder keeps to this because its finishing call loops
            // with the same arguments.
            const int rc = BZ2_bzCompress(&bs, finish ? BZ_FINISH : BZ_RUN);
            consumed = inLen - bs.avail_in;
            produced = room - bs.avail_out;
            return rc == BZ_STREAM_END;
        };
    }
    DecodeStep decoder() override
    {
        end();
        bs = {};
        // The second zero selects the normal decoder over the one that saves memory at the cost of
        // speed.
        BZ2_bzDecompressInit(&bs, 0, 0);
        decompressing = true;
        return [this](const char *in, size_t inLen, char *out, size_t room, size_t &consumed,
                      size_t &produced) {
            bs.next_in = const_cast<char *>(in);
            bs.avail_in = uint(inLen);
            bs.next_out = out;
            bs.avail_out = uint(room);
            const int rc = BZ2_bzDecompress(&bs);
            consumed = inLen - bs.avail_in;
            produced = room - bs.avail_out;
            return rc != BZ_OK;
        };
    }
};

// No flags are needed here: liblzma allows an lzma_stream to be initialised again for another
// coder without lzma_end() in between, so the decoder can take over from the encoder and the
// destructor cleans up once.
struct XzDirect : Direct
{
    lzma_stream ls = LZMA_STREAM_INIT;
    ~XzDirect() override { lzma_end(&ls); }

    EncodeStep encoder() override
    {
        if (lzma_easy_encoder(&ls, 6, LZMA_CHECK_CRC32) != LZMA_OK)
            qFatal("lzma_easy_encoder failed");
        return [this](const char *in, size_t inLen, char *out, size_t room, bool finish,
                      size_t &consumed, size_t &produced) {
            ls.next_in = reinterpret_cast<const uint8_t *>(in);
            ls.avail_in = inLen;
            ls.next_out = reinterpret_cast<uint8_t *>(out);
            ls.avail_out = room;
            const lzma_ret rc = lzma_code(&ls, finish ? LZMA_FINISH : LZMA_RUN);
            consumed = inLen - ls.avail_in;
            produced = room - ls.avail_out;
            return rc != LZMA_OK;
        };
    }
    DecodeStep decoder() override
    {
        // The auto decoder accepts .xz and .lzma input. The limit is 100 MiB of decoder memory; a
        // stream that needs more makes lzma_code() return an error, which ends the step loop.
        if (lzma_auto_decoder(&ls, 100 * 1024 * 1024, 0) != LZMA_OK)
            qFatal("lzma_auto_decoder failed");
        return [this](const char *in, size_t inLen, char *out, size_t room, size_t &consumed,
                      size_t &produced) {
            ls.next_in = reinterpret_cast<const uint8_t *>(in);
            ls.avail_in = inLen;
            ls.next_out = reinterpret_cast<uint8_t *>(out);
            ls.avail_out = room;
            // LZMA_RUN is enough even on the last input, because a decoder set up without the
            // concatenated flag reports LZMA_STREAM_END by itself.
            const lzma_ret rc = lzma_code(&ls, LZMA_RUN);
            consumed = inLen - ls.avail_in;
            produced = room - ls.avail_out;
            return rc != LZMA_OK;
        };
    }
};

// Encoding and decoding have separate contexts, so one does not disturb the other. Both start as
// null, which the zstd free functions accept.
struct ZstdDirect : Direct
{
    ZSTD_CStream *cs = nullptr;
    ZSTD_DStream *ds = nullptr;
    ~ZstdDirect() override
    {
        ZSTD_freeCStream(cs);
        ZSTD_freeDStream(ds);
    }

    EncodeStep encoder() override
    {
        ZSTD_freeCStream(cs);
        cs = ZSTD_createCStream();
        return [this](const char *in, size_t inLen, char *out, size_t room, bool finish,
                      size_t &consumed, size_t &produced) {
            ZSTD_inBuffer input = {in, inLen, 0};
            ZSTD_outBuffer output = {out, room, 0};
            const size_t rc =
                ZSTD_compressStream2(cs, &output, &input, finish ? ZSTD_e_end : ZSTD_e_continue);
            consumed = input.pos;
            produced = output.pos;
            // The result is the number of bytes still to be flushed. Zero ends the stream only
            // under ZSTD_e_end; under ZSTD_e_continue it merely says that nothing is waiting.
            return ZSTD_isError(rc) || (finish && rc == 0);
        };
    }
    DecodeStep decoder() override
    {
        ZSTD_freeDStream(ds);
        ds = ZSTD_createDStream();
        return [this](const char *in, size_t inLen, char *out, size_t room, size_t &consumed,
                      size_t &produced) {
            ZSTD_inBuffer input = {in, inLen, 0};
            ZSTD_outBuffer output = {out, room, 0};
            const size_t rc = ZSTD_decompressStream(ds, &output, &input);
            consumed = input.pos;
            produced = output.pos;
            // Zero means that a frame is fully decoded and flushed, and a positive value is only a
            // hint for the next input size.
            return ZSTD_isError(rc) || rc == 0;
        };
    }
};

// A write-only buffer whose memory is reserved and touched beforehand, so
// that growing it costs nothing on either side.
QByteArray reservedStorage(qsizetype room)
{
    // The zero fill writes to the whole block, so its pages are mapped before the clock starts;
    // the length then goes back to 0 for the QBuffer to fill.
    QByteArray storage(room, '\0');
    storage.resize(0);
    return storage;
}

// CPU seconds of each side, summed over all the requests of one round, including setup and, when
// writing, the finish.
struct Times
{
    double device = 0;
    double direct = 0;
};

// Compresses `plain` both ways; the directly made stream is returned for
// the reading round.
Times writeRound(MoxCompressionDevice::CompressionType type, Direct &direct,
                 const QByteArray &plain, QByteArray &directOut)
{
    // Random bytes do not compress and the formats add framing, so the room exceeds the input: 256
    // MiB of data gets 256 + 64 + 1 = 321 MiB.
    const qsizetype room = plain.size() + plain.size() / 4 + (1 << 20);
    directOut = reservedStorage(room);
    QByteArray deviceOut = reservedStorage(room);
    QBuffer directSink(&directOut);
    QBuffer deviceSink(&deviceOut);
    directSink.open(QIODevice::WriteOnly);
    deviceSink.open(QIODevice::WriteOnly);

    Times t;
    // Creating the codec state is part of the measured work on both sides, from start to mid for
    // the direct one and from mid to end for the device.
    double start = threadSeconds();
    DirectEncoder encoder(direct.encoder(), &directSink);
    double mid = threadSeconds();
    MoxCompressionDevice dev(&deviceSink, false, type);
    dev.open(QIODevice::WriteOnly);
    double end = threadSeconds();
    t.direct += mid - start;
    t.device += end - mid;
    // The side that goes first pulls the shared input into the cache, so the
    // order alternates.
    bool directFirst = true;
    for (qsizetype at = 0; at < plain.size(); at += PlainBlock) {
        const qsizetype len = qMin<qsizetype>(PlainBlock, plain.size() - at);
        const char *chunk = plain.constData() + at;
        for (int side = 0; side < 2; ++side) {
            start = threadSeconds();
            // Picks each side once per chunk: with directFirst set, side 0 is the direct one,
            // otherwise side 1 is.
            if ((side == 0) == directFirst) {
                encoder.write(chunk, size_t(len), false);
                t.direct += threadSeconds() - start;
            } else {
                dev.write(chunk, len);
                t.device += threadSeconds() - start;
            }
        }
        directFirst = !directFirst;
    }
    // Finishing is timed too, since a codec may hold back a good deal of work until then; bzip2,
    // for one, compresses whole blocks at a time.
    start = threadSeconds();
    encoder.write(nullptr, 0, true);
    mid = threadSeconds();
    dev.close();
    end = threadSeconds();
    t.direct += mid - start;
    t.device += end - mid;
    return t;
}

// Decodes the same stream on both sides and compares the output request by request. The caller
// sets ok to true beforehand; it is only ever cleared here.
Times readRound(MoxCompressionDevice::CompressionType type, Direct &direct,
                const QByteArray &compressed, qint64 expected, bool &ok)
{
    QBuffer directSource;
    QBuffer deviceSource;
    // QBuffer ignores setData() while it is open, so the data goes in before open().
    directSource.setData(compressed);
    deviceSource.setData(compressed);
    directSource.open(QIODevice::ReadOnly);
    QByteArray directOut(PlainBlock, Qt::Uninitialized);
    QByteArray deviceOut(PlainBlock, Qt::Uninitialized);

    Times t;
    double start = threadSeconds();
    DirectDecoder decoder(direct.decoder(), &directSource);
    double mid = threadSeconds();
    MoxCompressionDevice dev(&deviceSource, false, type);
    dev.open(QIODevice::ReadOnly);
    double end = threadSeconds();
    t.direct += mid - start;
    t.device += end - mid;
    qint64 directTotal = 0, deviceTotal = 0;
    bool directFirst = true;
    for (;;) {
        qint64 a = 0, b = 0;
        for (int side = 0; side < 2; ++side) {
            start = threadSeconds();
            if ((side == 0) == directFirst) {
                a = decoder.read(directOut.data(), PlainBlock);
                t.direct += threadSeconds() - start;
            } else {
                b = dev.read(deviceOut.data(), PlainBlock);
                t.device += threadSeconds() - start;
            }
        }
        directFirst = !directFirst;
        // Stops only when both sides yield nothing in the same turn. A stream of 150000 bytes
        // gives 65536, 65536, 18928 and then 0 on each side.
        if (a <= 0 && b <= 0)
            break;
        directTotal += qMax(a, qint64(0));
        deviceTotal += qMax(b, qint64(0));
        // Done outside the timed spans. The counts must match in each request, so a short read on
        // one side alone counts as a difference even if the bytes agree. Zero or negative counts
        // compare no bytes.
        if (a != b || memcmp(directOut.constData(), deviceOut.constData(), size_t(qMax(a, 0ll))))
            ok = false;
    }
    // The totals catch what the comparison above cannot: both sides stopping early at the same
    // place.
    ok = ok && directTotal == expected && deviceTotal == expected && dev.atEnd();
    return t;
}

struct Codec
{
    // Matched against the codec arguments and used as the label in the printed table and the
    // report rows.
    const char *name;
    MoxCompressionDevice::CompressionType type;
    std::unique_ptr<Direct> direct;
};

// The child of the gunzip race: the file decoded through the device to
// standard output, in the requests a copying application makes.
int gunzipChild(const QString &path)
{
    MoxCompressionDevice dev(path, MoxCompressionDevice::GZip);
    if (!dev.open(QIODevice::ReadOnly))
        return 1;
    QByteArray block(PlainBlock * 4, Qt::Uninitialized);
    for (;;) {
        const qint64 n = dev.read(block.data(), block.size());
        if (n < 0)
            return 1;
        // A read of 0 bytes counts as success only at the end of the data. Otherwise the exit
        // status is 1, and runMeasured() aborts the benchmark rather than timing a partial decode.
        if (n == 0)
            return dev.atEnd() ? 0 : 1;
        if (::write(1, block.constData(), size_t(n)) != n)
            return 1;
    }
}

// Decoding a gzip file to /dev/null: the device in a child process against
// the gzip tools. Returns whether the goal was met. Runs while this process
// is small: a child's peak RSS includes what it shared with this process
// before its exec().
bool gunzipRace(qsizetype mib, const char *dataName, const std::function<QByteArray()> &makeData)
{
    QTemporaryDir dir;
    const QString plainPath = dir.filePath(QStringLiteral("data"));
    const QString gzPath = plainPath + QStringLiteral(".gz");
    double megabytes;
    {
        // The scope matters: it frees the data before the children are started and closes the
        // file, flushing it, before gzip reads it.
        const QByteArray plain = makeData();
        // Decimal megabytes, whereas mib counts units of 2^20 bytes: 256 MiB is about 268.4 MB.
        megabytes = double(plain.size()) / 1e6;
        QFile file(plainPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(plain) != plain.size())
            qFatal("cannot write %s", qPrintable(plainPath));
    }
    runMeasured(QStringLiteral("gzip"), {QStringLiteral("-k"), QStringLiteral("-6"), plainPath});
    const MeasuredRun ours = runSelf({QStringLiteral("--child"), QStringLiteral("gunzip"), gzPath});
    const MeasuredRun gzip =
        medianMeasured(QStringLiteral("gzip"), {QStringLiteral("-dc"), gzPath});
    const MeasuredRun pigz =
        medianMeasured(QStringLiteral("pigz"), {QStringLiteral("-dc"), gzPath});
    // A ratio of times, so lower is better: 0.9 s against tools at 1.5 s and 1.0 s gives 0.9 and
    // meets the goal. The codec rows in main() divide the other way round.
    const double ratio = ours.seconds / std::min(gzip.seconds, pigz.seconds);
    printf(
        "gunzip %s to /dev/null, wall time: device %.1f MB/s (%.1f MiB peak), gzip -dc %.1f MB/s "
        "(%.1f MiB), pigz -dc %.1f MB/s (%.1f MiB), ratio %.3f\n",
        dataName, megabytes / ours.seconds, ours.peakMiB, megabytes / gzip.seconds, gzip.peakMiB,
        megabytes / pigz.seconds, pigz.peakMiB, ratio);
    fflush(stdout);
    return benchRow({QStringLiteral("compression"),
                     QStringLiteral("gzip decompress %1 to /dev/null, %2 MiB")
                         .arg(QLatin1String(dataName))
                         .arg(mib),
                     QStringLiteral("device / fastest of gzip -dc, pigz -dc (wall time)"),
                     ratio,
                     QStringLiteral("<= 1.0"),
                     QStringLiteral("MB/s"),
                     {{QStringLiteral("MoxCompressionDevice"), megabytes / ours.seconds},
                      {QStringLiteral("gzip -dc"), megabytes / gzip.seconds},
                      {QStringLiteral("pigz -dc"), megabytes / pigz.seconds},
                      {QStringLiteral("MoxCompressionDevice peak MiB"), ours.peakMiB},
                      {QStringLiteral("gzip -dc peak MiB"), gzip.peakMiB},
                      {QStringLiteral("pigz -dc peak MiB"), pigz.peakMiB}}});
}

// The child of the unxz race: the file decoded through the device on the
// given thread count to standard output.
int unxzChild(const QString &path, int threads)
{
    MoxCompressionDevice dev(path, MoxCompressionDevice::Xz);
    // Set before open(), so that the count is in place before any decoding.
    dev.setThreadCount(threads);
    if (!dev.open(QIODevice::ReadOnly))
        return 1;
    QByteArray block(PlainBlock * 4, Qt::Uninitialized);
    for (;;) {
        const qint64 n = dev.read(block.data(), block.size());
        if (n < 0)
            return 1;
        if (n == 0)
            return dev.atEnd() ? 0 : 1;
        if (::write(1, block.constData(), size_t(n)) != n)
            return 1;
    }
}

// Decoding a multi-block .xz file to /dev/null: the device at one thread
// against xz -dc -T1 and at all cores against xz -dc -T0, wall time and
// peak RSS. The file is made by xz -T0 with the block size given (xz's
// default at -6 is 24 MiB).
void unxzRace(qsizetype mib, const QString &blockSize)
{
    QTemporaryDir dir;
    const QString plainPath = dir.filePath(QStringLiteral("data"));
    const QString xzPath = plainPath + QStringLiteral(".xz");
    double megabytes;
    {
        const QByteArray plain = mixedData(mib << 20);
        megabytes = double(plain.size()) / 1e6;
        QFile file(plainPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(plain) != plain.size())
            qFatal("cannot write %s", qPrintable(plainPath));
    }
    // Separate blocks are what several threads can decode at once. 256 MiB in 24 MiB blocks makes
    // 11 of them, the last one of 16 MiB; in 4 MiB blocks it makes 64.
    QStringList xzArgs{QStringLiteral("-k"), QStringLiteral("-6"), QStringLiteral("-T0")};
    if (!blockSize.isEmpty())
        xzArgs << QStringLiteral("--block-size=") + blockSize;
    runMeasured(QStringLiteral("xz"), xzArgs << plainPath);
    // idealThreadCount() may be negative when the number of cores cannot be found; the count is
    // used only for the labels.
    const int cores = qMax(1, QThread::idealThreadCount());
    const QString blocks = blockSize.isEmpty() ? QStringLiteral("24MiB") : blockSize;
    // The 0 goes to the child as it stands, as -T0 does to xz, and is replaced by the number of
    // cores only in the report.
    const struct
    {
        int threads;
        const char *peer;
    } races[] = {{1, "-T1"}, {0, "-T0"}};
    for (const auto &race : races) {
        const MeasuredRun ours = runSelf({QStringLiteral("--child"), QStringLiteral("unxz"), xzPath,
                                          QString::number(race.threads)});
        const QString peerName = QStringLiteral("xz -dc %1").arg(QLatin1String(race.peer));
        const MeasuredRun peer = medianMeasured(
            QStringLiteral("xz"), {QStringLiteral("-dc"), QLatin1String(race.peer), xzPath});
        const double ratio = ours.seconds / peer.seconds;
        const int threads = race.threads == 0 ? cores : 1;
        printf("unxz, blocks of %s, %d thread(s): device %.1f MB/s (%.1f MiB peak), %s %.1f MB/s "
               "(%.1f MiB), ratio %.3f\n",
               qPrintable(blocks), threads, megabytes / ours.seconds, ours.peakMiB,
               qPrintable(peerName), megabytes / peer.seconds, peer.peakMiB, ratio);
        fflush(stdout);
        benchRow({QStringLiteral("compression"),
                  QStringLiteral("xz decompress, blocks of %1, %2 thread(s), %3 MiB")
                      .arg(blocks)
                      .arg(threads)
                      .arg(mib),
                  QStringLiteral("device / %1 (wall time)").arg(peerName),
                  ratio,
                  QStringLiteral("<= 1.0"),
                  QStringLiteral("MB/s"),
                  {{QStringLiteral("threads"), double(threads)},
                   {QStringLiteral("MoxCompressionDevice"), megabytes / ours.seconds},
                   {peerName, megabytes / peer.seconds},
                   {QStringLiteral("MoxCompressionDevice peak MiB"), ours.peakMiB},
                   {QStringLiteral("%1 peak MiB").arg(peerName), peer.peakMiB}},
                  QStringLiteral("%1 cores").arg(cores)});
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // The child forms come before any output or test data: their standard output carries the
    // decoded bytes, and their peak memory is being measured.
    if (args.size() == 3 && args[0] == QLatin1String("--child") &&
        args[1] == QLatin1String("gunzip"))
        return gunzipChild(args[2]);
    if (args.size() == 4 && args[0] == QLatin1String("--child") &&
        args[1] == QLatin1String("unxz"))
        return unxzChild(args[2], args[3].toInt());
    qsizetype mib = 256;
    // A codec name converts to 0, so a first argument that is not a number stays in the list and
    // the size keeps its default.
    if (!args.isEmpty() && args.first().toInt() > 0)
        mib = args.takeFirst().toInt();
    if (args == QStringList{QStringLiteral("xzthreads")}) {
        unxzRace(mib, QString());
        unxzRace(mib, QStringLiteral("4MiB"));
        return 0;
    }
    if (args.isEmpty() || args.contains(QLatin1String("gzip"))) {
        // The mixed data of the codec rows, and the source-like text of the
        // tar benchmarks' files.
        const BenchWords words = {"archive ", "tar ",  "header ", "block ", "data ", "stream ",
                                  "entry ",   "file ", "member ", "size ",  "mode ", "name ",
                                  "link\n",   "0644 ", "path/",   "the\n"};
        // The data is passed as a function, so that it is built inside gunzipRace() and released
        // there before the tools run.
        const bool mixedOk = gunzipRace(mib, "mixed data", [mib] { return mixedData(mib << 20); });
        const bool textOk = gunzipRace(mib, "text", [mib, &words] {
            BenchText text(words);
            return text.next(mib << 20);
        });
        if (!mixedOk || !textOk)
            printf("gunzip race: the device is slower than the fastest gzip tool\n");
    }
    // Built after the races and kept for all codecs, so that each one works on the same bytes.
    const QByteArray plain = mixedData(mib * 1024 * 1024);
    const double megabytes = double(plain.size()) / 1e6;

    Codec codecs[] = {{"gzip", MoxCompressionDevice::GZip, std::make_unique<GzipDirect>()},
                      {"bzip2", MoxCompressionDevice::BZip2, std::make_unique<Bzip2Direct>()},
                      {"xz", MoxCompressionDevice::Xz, std::make_unique<XzDirect>()},
                      {"zstd", MoxCompressionDevice::Zstd, std::make_unique<ZstdDirect>()}};
    printf("%lld MiB of mixed data (text-like and random), CPU time\n", qlonglong(mib));
    printf("%-6s %-6s %12s %12s %8s\n", "codec", "op", "device MB/s", "direct MB/s", "ratio");
    bool allAbove = true;
    for (Codec &codec : codecs) {
        if (!args.isEmpty() && !args.contains(QLatin1String(codec.name)))
            continue;
        QByteArray compressed;
        const Times write = writeRound(codec.type, *codec.direct, plain, compressed);
        bool ok = true;
        const Times read = readRound(codec.type, *codec.direct, compressed, plain.size(), ok);
        // A mismatch ends the whole run with status 1 before the codec's figures are printed or
        // reported, since timings of differing output say nothing.
        if (!ok) {
            fprintf(stderr, "%s: the two sides decoded different data\n", codec.name);
            return 1;
        }
        // Direct time over device time, which is the device's speed relative to the library: 2.0 s
        // against 2.1 s gives 0.952. That passes the 0.90 summed up at the end but misses the 0.97
        // goal of the report row.
        const double writeRatio = write.direct / write.device;
        const double readRatio = read.direct / read.device;
        printf("%-6s %-6s %12.1f %12.1f %8.3f\n", codec.name, "write", megabytes / write.device,
               megabytes / write.direct, writeRatio);
        printf("%-6s %-6s %12.1f %12.1f %8.3f\n", codec.name, "read", megabytes / read.device,
               megabytes / read.direct, readRatio);
        fflush(stdout);
        for (const bool writing : {true, false}) {
            const Times &t = writing ? write : read;
            benchRow({QStringLiteral("compression"),
                      QStringLiteral("%1 %2, %3 MiB")
                          .arg(QLatin1String(codec.name),
                               writing ? QStringLiteral("compress") : QStringLiteral("decompress"))
                          .arg(mib),
                      QStringLiteral("device / direct (MB/s)"),
                      t.direct / t.device,
                      QStringLiteral(">= 0.97"),
                      QStringLiteral("MB/s"),
                      {{QStringLiteral("MoxCompressionDevice"), megabytes / t.device},
                       {QStringLiteral("%1 direct").arg(QLatin1String(codec.name)),
                        megabytes / t.direct}},
                      QStringLiteral("at least 0.90 required")});
        }
        allAbove = allAbove && writeRatio >= 0.90 && readRatio >= 0.90;
    }
    printf("every ratio at least 0.90: %s\n", allAbove ? "yes" : "no");
    // Slow ratios do not change the exit status; they show only in the printed lines and the
    // report.
    return 0;
}
