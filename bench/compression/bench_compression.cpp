// Throughput of MoxCompressionDevice against the codec libraries driven
// directly through their own streaming interfaces, with the same block
// sizes: compressed data in 8192-byte blocks, uncompressed data in 64 KiB
// requests. Both sides read from and write to the same kind of QIODevice.
//
// Usage: bench_compression [MiB] [codec...]   (default: 256 MiB, all codecs)

#include <MoxArchive/moxcompressiondevice.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <bzlib.h>
#include <cstdio>
#include <functional>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

namespace {

constexpr int CompressedBlock = 8192;
constexpr int PlainBlock = 65536;

// Alternating runs of text-like words and random bytes.
QByteArray mixedData(qsizetype size)
{
    static const char *const words[] = {"archive ", "stream ",  "block ",   "deflate ",
                                        "header\n", "0123456 ", "trailer ", "entry\n"};
    quint32 x = 12345;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x;
    };
    QByteArray out;
    out.reserve(size + 4096);
    while (out.size() < size) {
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

// One codec driven directly: feed() takes plain input and writes compressed
// blocks to the sink; decode() reads compressed blocks from the source and
// returns plain output in requests of PlainBlock bytes.
struct Direct
{
    std::function<void(const QByteArray &, QIODevice *)> encode;
    std::function<qint64(QIODevice *)> decode;
};

template <typename Step> void encodeLoop(const QByteArray &plain, QIODevice *sink, Step step)
{
    // step(in, inLen, out, outRoom, finish) -> {consumed, produced, done}
    char out[CompressedBlock];
    qsizetype at = 0;
    bool done = false;
    while (!done) {
        const bool finish = at >= plain.size();
        const qsizetype len = finish ? 0 : qMin<qsizetype>(PlainBlock, plain.size() - at);
        const char *in = plain.constData() + at;
        qsizetype left = len;
        do {
            size_t consumed = 0, produced = 0;
            done =
                step(in + (len - left), size_t(left), out, sizeof(out), finish, consumed, produced);
            left -= qsizetype(consumed);
            if (produced > 0)
                sink->write(out, qint64(produced));
        } while ((left > 0 || finish) && !done);
        at += len;
    }
}

template <typename Step> qint64 decodeLoop(QIODevice *source, Step step)
{
    // step(in, inLen, out, outRoom, consumed, produced) -> stream ended
    char in[CompressedBlock];
    QByteArray out(PlainBlock, Qt::Uninitialized);
    qint64 total = 0;
    quint32 sum = 0;
    qint64 inLen = 0, inPos = 0;
    bool ended = false;
    while (!ended) {
        if (inPos == inLen) {
            inLen = source->read(in, sizeof(in));
            inPos = 0;
            if (inLen <= 0)
                break;
        }
        size_t consumed = 0, produced = 0;
        ended = step(in + inPos, size_t(inLen - inPos), out.data(), size_t(out.size()), consumed,
                     produced);
        inPos += qint64(consumed);
        total += qint64(produced);
        if (produced > 0)
            sum += quint8(out[qsizetype(produced) - 1]);
    }
    return total + (sum & 0); // sum keeps the output observable
}

Direct gzipDirect()
{
    Direct d;
    d.encode = [](const QByteArray &plain, QIODevice *sink) {
        z_stream zs = {};
        deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
        encodeLoop(plain, sink,
                   [&](const char *in, size_t inLen, char *out, size_t room, bool finish,
                       size_t &consumed, size_t &produced) {
                       zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
                       zs.avail_in = uInt(inLen);
                       zs.next_out = reinterpret_cast<Bytef *>(out);
                       zs.avail_out = uInt(room);
                       const int rc = deflate(&zs, finish ? Z_FINISH : Z_NO_FLUSH);
                       consumed = inLen - zs.avail_in;
                       produced = room - zs.avail_out;
                       return rc == Z_STREAM_END;
                   });
        deflateEnd(&zs);
    };
    d.decode = [](QIODevice *source) {
        z_stream zs = {};
        inflateInit2(&zs, MAX_WBITS + 32);
        const qint64 n = decodeLoop(source, [&](const char *in, size_t inLen, char *out,
                                                size_t room, size_t &consumed, size_t &produced) {
            zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
            zs.avail_in = uInt(inLen);
            zs.next_out = reinterpret_cast<Bytef *>(out);
            zs.avail_out = uInt(room);
            const int rc = inflate(&zs, Z_SYNC_FLUSH);
            consumed = inLen - zs.avail_in;
            produced = room - zs.avail_out;
            return rc != Z_OK;
        });
        inflateEnd(&zs);
        return n;
    };
    return d;
}

Direct bzip2Direct()
{
    Direct d;
    d.encode = [](const QByteArray &plain, QIODevice *sink) {
        bz_stream bs = {};
        BZ2_bzCompressInit(&bs, 5, 0, 0);
        encodeLoop(plain, sink,
                   [&](const char *in, size_t inLen, char *out, size_t room, bool finish,
                       size_t &consumed, size_t &produced) {
                       bs.next_in = const_cast<char *>(in);
                       bs.avail_in = uint(inLen);
                       bs.next_out = out;
                       bs.avail_out = uint(room);
                       const int rc = BZ2_bzCompress(&bs, finish ? BZ_FINISH : BZ_RUN);
                       consumed = inLen - bs.avail_in;
                       produced = room - bs.avail_out;
                       return rc == BZ_STREAM_END;
                   });
        BZ2_bzCompressEnd(&bs);
    };
    d.decode = [](QIODevice *source) {
        bz_stream bs = {};
        BZ2_bzDecompressInit(&bs, 0, 0);
        const qint64 n = decodeLoop(source, [&](const char *in, size_t inLen, char *out,
                                                size_t room, size_t &consumed, size_t &produced) {
            bs.next_in = const_cast<char *>(in);
            bs.avail_in = uint(inLen);
            bs.next_out = out;
            bs.avail_out = uint(room);
            const int rc = BZ2_bzDecompress(&bs);
            consumed = inLen - bs.avail_in;
            produced = room - bs.avail_out;
            return rc != BZ_OK;
        });
        BZ2_bzDecompressEnd(&bs);
        return n;
    };
    return d;
}

Direct xzDirect()
{
    Direct d;
    d.encode = [](const QByteArray &plain, QIODevice *sink) {
        lzma_stream ls = LZMA_STREAM_INIT;
        if (lzma_easy_encoder(&ls, 6, LZMA_CHECK_CRC32) != LZMA_OK)
            qFatal("lzma_easy_encoder failed");
        encodeLoop(plain, sink,
                   [&](const char *in, size_t inLen, char *out, size_t room, bool finish,
                       size_t &consumed, size_t &produced) {
                       ls.next_in = reinterpret_cast<const uint8_t *>(in);
                       ls.avail_in = inLen;
                       ls.next_out = reinterpret_cast<uint8_t *>(out);
                       ls.avail_out = room;
                       const lzma_ret rc = lzma_code(&ls, finish ? LZMA_FINISH : LZMA_RUN);
                       consumed = inLen - ls.avail_in;
                       produced = room - ls.avail_out;
                       return rc != LZMA_OK;
                   });
        lzma_end(&ls);
    };
    d.decode = [](QIODevice *source) {
        lzma_stream ls = LZMA_STREAM_INIT;
        if (lzma_auto_decoder(&ls, 100 * 1024 * 1024, 0) != LZMA_OK)
            qFatal("lzma_auto_decoder failed");
        const qint64 n = decodeLoop(source, [&](const char *in, size_t inLen, char *out,
                                                size_t room, size_t &consumed, size_t &produced) {
            ls.next_in = reinterpret_cast<const uint8_t *>(in);
            ls.avail_in = inLen;
            ls.next_out = reinterpret_cast<uint8_t *>(out);
            ls.avail_out = room;
            const lzma_ret rc = lzma_code(&ls, LZMA_RUN);
            consumed = inLen - ls.avail_in;
            produced = room - ls.avail_out;
            return rc != LZMA_OK;
        });
        lzma_end(&ls);
        return n;
    };
    return d;
}

Direct zstdDirect()
{
    Direct d;
    d.encode = [](const QByteArray &plain, QIODevice *sink) {
        ZSTD_CStream *cs = ZSTD_createCStream();
        encodeLoop(plain, sink,
                   [&](const char *in, size_t inLen, char *out, size_t room, bool finish,
                       size_t &consumed, size_t &produced) {
                       ZSTD_inBuffer input = {in, inLen, 0};
                       ZSTD_outBuffer output = {out, room, 0};
                       const size_t rc = ZSTD_compressStream2(
                           cs, &output, &input, finish ? ZSTD_e_end : ZSTD_e_continue);
                       consumed = input.pos;
                       produced = output.pos;
                       return ZSTD_isError(rc) || (finish && rc == 0);
                   });
        ZSTD_freeCStream(cs);
    };
    d.decode = [](QIODevice *source) {
        ZSTD_DStream *ds = ZSTD_createDStream();
        const qint64 n = decodeLoop(source, [&](const char *in, size_t inLen, char *out,
                                                size_t room, size_t &consumed, size_t &produced) {
            ZSTD_inBuffer input = {in, inLen, 0};
            ZSTD_outBuffer output = {out, room, 0};
            const size_t rc = ZSTD_decompressStream(ds, &output, &input);
            consumed = input.pos;
            produced = output.pos;
            return ZSTD_isError(rc) || rc == 0;
        });
        ZSTD_freeDStream(ds);
        return n;
    };
    return d;
}

void deviceEncode(MoxCompressionDevice::CompressionType type, const QByteArray &plain,
                  QIODevice *sink)
{
    MoxCompressionDevice dev(sink, false, type);
    dev.open(QIODevice::WriteOnly);
    for (qsizetype at = 0; at < plain.size(); at += PlainBlock)
        dev.write(plain.constData() + at, qMin<qsizetype>(PlainBlock, plain.size() - at));
    dev.close();
}

qint64 deviceDecode(MoxCompressionDevice::CompressionType type, QIODevice *source)
{
    MoxCompressionDevice dev(source, false, type);
    dev.open(QIODevice::ReadOnly);
    QByteArray out(PlainBlock, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = dev.read(out.data(), out.size());
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

double seconds(const std::function<void()> &run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return double(timer.nsecsElapsed()) / 1e9;
}

struct Codec
{
    const char *name;
    MoxCompressionDevice::CompressionType type;
    Direct direct;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    qsizetype mib = 256;
    if (!args.isEmpty() && args.first().toInt() > 0)
        mib = args.takeFirst().toInt();
    const QByteArray plain = mixedData(mib * 1024 * 1024);
    const double megabytes = double(plain.size()) / 1e6;

    const Codec codecs[] = {{"gzip", MoxCompressionDevice::GZip, gzipDirect()},
                            {"bzip2", MoxCompressionDevice::BZip2, bzip2Direct()},
                            {"xz", MoxCompressionDevice::Xz, xzDirect()},
                            {"zstd", MoxCompressionDevice::Zstd, zstdDirect()}};
    printf("%lld MiB of mixed data (text-like and random)\n", qlonglong(mib));
    printf("%-6s %-6s %12s %12s %8s\n", "codec", "op", "device MB/s", "direct MB/s", "ratio");
    bool allAbove = true;
    for (const Codec &codec : codecs) {
        if (!args.isEmpty() && !args.contains(QLatin1String(codec.name)))
            continue;
        // Both sides write into the same kind of sink: a buffer whose memory
        // is reserved and touched beforehand, so that growing it costs nothing.
        const qsizetype room = plain.size() + plain.size() / 4 + (1 << 20);
        QByteArray directOut(room, '\0');
        QByteArray deviceOut(room, '\0');
        directOut.resize(0);
        deviceOut.resize(0);
        QBuffer compressed(&directOut);
        compressed.open(QIODevice::WriteOnly);
        const double directWrite = seconds([&] { codec.direct.encode(plain, &compressed); });
        compressed.close();
        QBuffer sink(&deviceOut);
        sink.open(QIODevice::WriteOnly);
        const double deviceWrite = seconds([&] { deviceEncode(codec.type, plain, &sink); });
        sink.close();
        deviceOut = QByteArray();

        qint64 directBytes = 0, deviceBytes = 0;
        compressed.open(QIODevice::ReadOnly);
        const double directRead = seconds([&] { directBytes = codec.direct.decode(&compressed); });
        compressed.close();
        compressed.open(QIODevice::ReadOnly);
        const double deviceRead =
            seconds([&] { deviceBytes = deviceDecode(codec.type, &compressed); });
        if (directBytes != plain.size() || deviceBytes != plain.size()) {
            fprintf(stderr, "%s: decoded %lld (direct) and %lld (device) of %lld bytes\n",
                    codec.name, qlonglong(directBytes), qlonglong(deviceBytes),
                    qlonglong(plain.size()));
            return 1;
        }
        const double writeRatio = directWrite / deviceWrite;
        const double readRatio = directRead / deviceRead;
        printf("%-6s %-6s %12.1f %12.1f %8.3f\n", codec.name, "write", megabytes / deviceWrite,
               megabytes / directWrite, writeRatio);
        printf("%-6s %-6s %12.1f %12.1f %8.3f\n", codec.name, "read", megabytes / deviceRead,
               megabytes / directRead, readRatio);
        fflush(stdout);
        allAbove = allAbove && writeRatio >= 0.90 && readRatio >= 0.90;
    }
    printf("every ratio at least 0.90: %s\n", allAbove ? "yes" : "no");
    return 0;
}
