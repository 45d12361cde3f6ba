#include "compressiontestutil.h"
#include "peertool.h"
#include "testfiles.h"

#include "compression/moxcompressioninterrupt_p.h"
#include "compression/moxnonefilter_p.h"
#include "compression/moxrawcoder_p.h"
#include "compression/moxxzfilter_p.h"

#include <MoxArchive/moxcompressiondevice.h>
#include <MoxArchive/moxfilterbase.h>

#include <QBuffer>
#include <QIODevice>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <lzma.h>
#include <memory>

using Type = MoxCompressionDevice::CompressionType;
Q_DECLARE_METATYPE(MoxCompressionDevice::CompressionType)
Q_DECLARE_METATYPE(MoxXzFilter::Flag)
using Method = MoxRawCoder::Method;
Q_DECLARE_METATYPE(MoxRawCoder::Method)
Q_DECLARE_METATYPE(MoxFilterBase::Result)

namespace {

struct Decoded
{
    MoxFilterBase::Result result = MoxFilterBase::Ok;
    QByteArray data;
};

// Drives a prepared decoder the way the 7z reader does: all input at once,
// output in pieces of `chunk` bytes, until End, Error or no more progress.
Decoded decodeAll(MoxFilterBase *filter, const QByteArray &input, int chunk = 4096)
{
    Decoded out;
    filter->setInBuffer(input.constData(), uint(input.size()));
    QByteArray buffer(chunk, '\0');
    for (;;) {
        filter->setOutBuffer(buffer.data(), uint(chunk));
        const int inBefore = filter->inBufferAvailable();
        out.result = filter->uncompress();
        const int produced = chunk - filter->outBufferAvailable();
        out.data.append(buffer.constData(), produced);
        if (out.result != MoxFilterBase::Ok)
            return out;
        if (produced == 0 && inBefore == filter->inBufferAvailable())
            return out;
    }
}

// Drives a prepared decoder the way the compression device does: input in
// pieces of `inChunk` bytes from one buffer that each piece overwrites,
// output in pieces of `outChunk` bytes, starting the filter again at each
// End while input is left, until Error or the input is used up.
Decoded decodeInPieces(MoxFilterBase *filter, const QByteArray &input, int inChunk, int outChunk)
{
    Decoded out;
    QByteArray piece(inChunk, '\0');
    QByteArray buffer(outChunk, '\0');
    qsizetype fed = 0;
    qsizetype pieceLength = 0;
    filter->setInBuffer(nullptr, 0);
    for (;;) {
        if (filter->inBufferEmpty() && fed < input.size()) {
            pieceLength = qMin<qsizetype>(inChunk, input.size() - fed);
            piece.fill('\xee');
            memcpy(piece.data(), input.constData() + fed, size_t(pieceLength));
            filter->setInBuffer(piece.constData(), uint(pieceLength));
            fed += pieceLength;
        }
        filter->setOutBuffer(buffer.data(), uint(outChunk));
        const int inBefore = filter->inBufferAvailable();
        out.result = filter->uncompress();
        const int produced = outChunk - filter->outBufferAvailable();
        out.data.append(buffer.constData(), produced);
        const bool inputLeft = !filter->inBufferEmpty() || fed < input.size();
        if (out.result == MoxFilterBase::Error || (out.result == MoxFilterBase::End && !inputLeft))
            return out;
        if (out.result == MoxFilterBase::End) {
            // What the filter left is the end of the piece it was given.
            const int pending = filter->inBufferAvailable();
            if (!filter->init(filter->mode()))
                return out;
            filter->setInBuffer(pending > 0 ? piece.constData() + pieceLength - pending : nullptr,
                                uint(pending));
        } else if (produced == 0 && inBefore == filter->inBufferAvailable() && !inputLeft) {
            return out;
        }
    }
}

// Drives a prepared encoder with an output buffer of `chunk` bytes.
QByteArray encodeAll(MoxFilterBase *filter, const QByteArray &input, int chunk,
                     const QByteArray &name = QByteArray())
{
    QByteArray out;
    QByteArray buffer(chunk, '\0');
    filter->setOutBuffer(buffer.data(), uint(chunk));
    filter->setInBuffer(input.constData(), uint(input.size()));
    filter->writeHeader(name);
    for (int rounds = 0; rounds < 10000000; ++rounds) {
        const bool finish = filter->inBufferEmpty();
        const MoxFilterBase::Result r = filter->compress(finish);
        if (r == MoxFilterBase::Error)
            return "error";
        if (filter->outBufferFull() || r == MoxFilterBase::End) {
            out.append(buffer.constData(), chunk - filter->outBufferAvailable());
            filter->setOutBuffer(buffer.data(), uint(chunk));
        }
        if (r == MoxFilterBase::End)
            return out;
    }
    return "no end";
}

QByteArray lzmaRawEncode(const lzma_filter *filters, const QByteArray &input)
{
    QByteArray out(input.size() * 2 + 65536, '\0');
    size_t outPos = 0;
    const lzma_ret rc = lzma_raw_buffer_encode(
        filters, nullptr, reinterpret_cast<const uint8_t *>(input.constData()),
        size_t(input.size()), reinterpret_cast<uint8_t *>(out.data()), &outPos, size_t(out.size()));
    if (rc != LZMA_OK)
        return QByteArray();
    out.truncate(qsizetype(outPos));
    return out;
}

lzma_options_lzma lzmaOptions(uint32_t dictSize)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.dict_size = dictSize;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    return options;
}

QList<unsigned char> bytes(std::initializer_list<unsigned char> list)
{
    return QList<unsigned char>(list);
}

// A raw LZMA1 stream of input, with its end marker or without, and the five
// properties bytes that describe it (lc 3, lp 0, pb 2, 1 MiB dictionary).
QByteArray lzma1(const QByteArray &input, bool endMarker, QList<unsigned char> *properties)
{
    lzma_options_lzma options = lzmaOptions(1 << 20);
    options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    *properties = bytes({0x5D, 0x00, 0x00, 0x10, 0x00});
    return lzmaRawEncode(filters, input);
}

} // namespace

class tst_MoxFilters : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void xzThreadedWriteGivesUp();
    void xzInterruptCheckLeavesStream();

    void noneFilterCopiesWhatFits();
    void noneFilterWithoutInputEnds();
    void bufferQueries_data();
    void bufferQueries();
    void deviceOwnership();
    void initRefusesOtherModes_data();
    void initRefusesOtherModes();
    void gzipHeaderModes_data();
    void gzipHeaderModes();
    void gzipSmallOutputBuffer_data();
    void gzipSmallOutputBuffer();
    void rawLzmaDecoding_data();
    void rawLzmaDecoding();
    void rawLzmaBadProperties_data();
    void rawLzmaBadProperties();
    void rawDecoderRefusesBadProperties();
    void rawEncoding_data();
    void rawEncoding();
    void rawEncodersNotOffered();
    void rawLzmaKnownSize_data();
    void rawLzmaKnownSize();
    void rawDecodingDevice();
    void rawDecodingDeviceFailures_data();
    void rawDecodingDeviceFailures();
    void resetGivesContainerDecoder();
    void concatenatedGzipInOneBuffer();
    void inflateInPieces_data();
    void inflateInPieces();
};

void tst_MoxFilters::init()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void tst_MoxFilters::noneFilterCopiesWhatFits()
{
    MoxNoneFilter filter;
    QVERIFY(filter.init(QIODevice::ReadOnly));
    const char input[] = "0123456789";
    char output[4] = {};
    filter.setInBuffer(input, 10);
    filter.setOutBuffer(output, 4);
    QCOMPARE(filter.uncompress(), MoxFilterBase::Ok);
    QCOMPARE(QByteArray(output, 4), QByteArray("0123"));
    QCOMPARE(filter.inBufferAvailable(), 6);
    QVERIFY(filter.outBufferFull());
    QCOMPARE(filter.uncompress(), MoxFilterBase::Ok); // no room: nothing copied
    QCOMPARE(filter.inBufferAvailable(), 6);
    char rest[16] = {};
    filter.setOutBuffer(rest, 16);
    QCOMPARE(filter.compress(false), MoxFilterBase::Ok);
    QCOMPARE(QByteArray(rest, 6), QByteArray("456789"));
    QCOMPARE(filter.outBufferAvailable(), 10);
    QVERIFY(filter.inBufferEmpty());
    QCOMPARE(filter.uncompress(), MoxFilterBase::End);
}

void tst_MoxFilters::noneFilterWithoutInputEnds()
{
    MoxNoneFilter filter;
    QVERIFY(filter.init(QIODevice::WriteOnly));
    char output[8];
    filter.setOutBuffer(output, 8);
    QCOMPARE(filter.uncompress(), MoxFilterBase::End);
    QCOMPARE(filter.compress(true), MoxFilterBase::End);
    QCOMPARE(filter.outBufferAvailable(), 8);
}

void tst_MoxFilters::bufferQueries_data()
{
    QTest::addColumn<Type>("type");
    QTest::addColumn<int>("mode");
    for (Type type :
         {MoxCompressionDevice::GZip, MoxCompressionDevice::BZip2, MoxCompressionDevice::Xz,
          MoxCompressionDevice::None, MoxCompressionDevice::Zstd}) {
        QTest::addRow("type %d reading", int(type)) << type << int(QIODevice::ReadOnly);
        QTest::addRow("type %d writing", int(type)) << type << int(QIODevice::WriteOnly);
    }
}

void tst_MoxFilters::bufferQueries()
{
    QFETCH(Type, type);
    QFETCH(int, mode);
    std::unique_ptr<MoxFilterBase> filter(MoxCompressionDevice::filterForCompressionType(type));
    QVERIFY(filter);
    QVERIFY(filter->init(mode));
    QCOMPARE(filter->mode(), mode);
    char in[5] = {'a', 'b', 'c', 'd', 'e'};
    char out[7];
    for (uint inSize : {0u, 5u}) {
        for (uint outSize : {0u, 7u}) {
            filter->setInBuffer(in, inSize);
            filter->setOutBuffer(out, outSize);
            QCOMPARE(filter->inBufferAvailable(), int(inSize));
            QCOMPARE(filter->outBufferAvailable(), int(outSize));
            QCOMPARE(filter->inBufferEmpty(), inSize == 0);
            QCOMPARE(filter->outBufferFull(), outSize == 0);
        }
    }
    // A new stream drops pending input but keeps the output buffer.
    QVERIFY(filter->init(mode));
    QVERIFY(filter->inBufferEmpty());
    QCOMPARE(filter->outBufferAvailable(), 7);
    QVERIFY(filter->terminate());
}

void tst_MoxFilters::deviceOwnership()
{
    QPointer<QBuffer> owned = new QBuffer;
    QPointer<QBuffer> borrowed = new QBuffer;
    {
        MoxNoneFilter a;
        a.setDevice(owned, true);
        QCOMPARE(a.device(), owned.data());
        std::unique_ptr<MoxFilterBase> b(
            MoxCompressionDevice::filterForCompressionType(MoxCompressionDevice::Xz));
        b->setDevice(borrowed, false);
        // Replacing the device does not delete the earlier one.
        QPointer<QBuffer> first = new QBuffer;
        MoxNoneFilter c;
        c.setDevice(first, true);
        c.setDevice(borrowed, false);
        QVERIFY(!first.isNull());
        delete first;
    }
    QVERIFY(owned.isNull());
    QVERIFY(!borrowed.isNull());
    delete borrowed;
}

void tst_MoxFilters::initRefusesOtherModes_data()
{
    QTest::addColumn<Type>("type");
    QTest::newRow("gzip") << MoxCompressionDevice::GZip;
    QTest::newRow("bzip2") << MoxCompressionDevice::BZip2;
    QTest::newRow("xz") << MoxCompressionDevice::Xz;
    QTest::newRow("zstd") << MoxCompressionDevice::Zstd;
}

void tst_MoxFilters::initRefusesOtherModes()
{
    QFETCH(Type, type);
    std::unique_ptr<MoxFilterBase> filter(MoxCompressionDevice::filterForCompressionType(type));
    QVERIFY(!filter->init(QIODevice::ReadWrite));
    QVERIFY(!filter->init(QIODevice::NotOpen));
    QVERIFY(filter->init(QIODevice::ReadOnly));
    QVERIFY(!filter->init(QIODevice::Append));
}

void tst_MoxFilters::gzipHeaderModes_data()
{
    QTest::addColumn<QString>("producer");
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("callReadHeader");
    QTest::addColumn<bool>("inflated");
    const char *zlibData =
        "import zlib,sys;sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read()))";
    const char *gzipData =
        "import gzip,sys;sys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read()))";
    const char *rawData = "import zlib,sys;c=zlib.compressobj(6,zlib.DEFLATED,-15);"
                          "sys.stdout.buffer.write(c.compress(sys.stdin.buffer.read())+c.flush())";
    QTest::newRow("zlib with standard headers: magic test fails, copied")
        << zlibData << int(MoxFilterBase::StandardHeaders) << true << false;
    QTest::newRow("zlib wrapper without header test: inflated")
        << zlibData << int(MoxFilterBase::ZlibWrapper) << false << true;
    QTest::newRow("zlib with standard headers, no header test: detected")
        << zlibData << int(MoxFilterBase::StandardHeaders) << false << true;
    QTest::newRow("gzip with standard headers")
        << gzipData << int(MoxFilterBase::StandardHeaders) << true << true;
    QTest::newRow("raw deflate") << rawData << int(MoxFilterBase::RawData) << false << true;
}

void tst_MoxFilters::gzipHeaderModes()
{
    QFETCH(QString, producer);
    QFETCH(int, flags);
    QFETCH(bool, callReadHeader);
    QFETCH(bool, inflated);
    const QByteArray payload = mixedPayload(40000, 41);
    PEER_OUTPUT(stream, QStringLiteral("python3"), QStringList({"-c", producer}), payload);
    std::unique_ptr<MoxFilterBase> filter(
        MoxCompressionDevice::filterForCompressionType(MoxCompressionDevice::GZip));
    filter->setFilterFlags(MoxFilterBase::FilterFlags(flags));
    QVERIFY(filter->init(QIODevice::ReadOnly));
    filter->setInBuffer(stream.constData(), uint(stream.size()));
    if (callReadHeader)
        QCOMPARE(filter->readHeader(), inflated);
    const Decoded out = decodeAll(filter.get(), stream, 1000);
    QCOMPARE(out.result, MoxFilterBase::End);
    QVERIFY(out.data == (inflated ? payload : stream));
    QVERIFY(filter->terminate());
}

void tst_MoxFilters::gzipSmallOutputBuffer_data()
{
    QTest::addColumn<int>("chunk");
    QTest::addColumn<QByteArray>("name");
    // Header, deflate data and trailer all cross output buffer boundaries.
    QTest::newRow("1 byte") << 1 << QByteArray("name.txt");
    QTest::newRow("7 bytes, long name") << 7 << QByteArray(300, 'x');
    QTest::newRow("8192 bytes, name over 8192") << 8192 << QByteArray(9000, 'y');
}

void tst_MoxFilters::gzipSmallOutputBuffer()
{
    QFETCH(int, chunk);
    QFETCH(QByteArray, name);
    const QByteArray payload = mixedPayload(20000, 43);
    std::unique_ptr<MoxFilterBase> filter(
        MoxCompressionDevice::filterForCompressionType(MoxCompressionDevice::GZip));
    QVERIFY(filter->init(QIODevice::WriteOnly));
    const QByteArray gz = encodeAll(filter.get(), payload, chunk, name);
    QVERIFY(filter->terminate());
    QCOMPARE(gz.mid(10, name.size() + 1), name + '\0');
    PEER_OUTPUT(plain, QStringLiteral("gzip"), QStringList{"-dc"}, gz);
    QVERIFY(plain == payload);
}

void tst_MoxFilters::rawLzmaDecoding_data()
{
    QTest::addColumn<Method>("method");
    QTest::addColumn<QList<unsigned char>>("properties");
    // lc 3, lp 0, pb 2, 1 MiB dictionary; a sixth byte is ignored.
    QTest::newRow("lzma1") << Method::Lzma << bytes({0x5D, 0x00, 0x00, 0x10, 0x00});
    QTest::newRow("lzma1, extra byte")
        << Method::Lzma << bytes({0x5D, 0x00, 0x00, 0x10, 0x00, 0xFF});
    // 0x18: a 16 MiB dictionary, enough for the encoder's 8 MiB.
    QTest::newRow("lzma2") << Method::Lzma2 << bytes({0x18});
}

void tst_MoxFilters::rawLzmaDecoding()
{
    QFETCH(Method, method);
    QFETCH(QList<unsigned char>, properties);
    const QByteArray payload = mixedPayload(100000);
    lzma_options_lzma options = lzmaOptions(1u << 20);
    QByteArray packed;
    if (method == Method::Lzma) {
        const lzma_filter chain[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        packed = lzmaRawEncode(chain, payload);
    } else {
        lzma_lzma_preset(&options, 6);
        const lzma_filter chain[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        packed = lzmaRawEncode(chain, payload);
    }
    QVERIFY(!packed.isEmpty());

    const std::unique_ptr<MoxFilterBase> filter = MoxRawCoder::decoder(method, properties);
    QVERIFY(filter);
    const Decoded out = decodeAll(filter.get(), packed);
    QCOMPARE(out.result, MoxFilterBase::End);
    QVERIFY(out.data == payload);
    QVERIFY(filter->terminate());
}

void tst_MoxFilters::rawLzmaBadProperties_data()
{
    QTest::addColumn<MoxXzFilter::Flag>("flag");
    QTest::addColumn<QList<unsigned char>>("properties");
    QTest::addColumn<QString>("warning");
    QTest::newRow("lzma2 dictionary byte 41")
        << MoxXzFilter::Lzma2 << bytes({41}) << "^lzma_properties_decode returned \\d+$";
    QTest::newRow("lzma1 lc/lp/pb byte too large") << MoxXzFilter::Lzma << bytes({225, 0, 0, 1, 0})
                                                   << "^lzma_properties_decode returned \\d+$";
    QTest::newRow("lzma1 short") << MoxXzFilter::Lzma << bytes({0x5D, 0x00})
                                 << "^lzma_properties_decode returned \\d+$";
    QTest::newRow("lzma2 empty") << MoxXzFilter::Lzma2 << bytes({})
                                 << "^lzma_properties_decode returned \\d+$";
    QTest::newRow("unknown flag") << MoxXzFilter::Flag(7) << bytes({0x5D})
                                  << "^lzma_raw_decoder returned \\d+$";
    // 3 was a BCJ + LZMA1 chain once; it sets up nothing now.
    QTest::newRow("flag 3") << MoxXzFilter::Flag(3) << bytes({0x5D, 0x00, 0x00, 0x08, 0x00})
                            << "^lzma_raw_decoder returned \\d+$";
}

void tst_MoxFilters::rawLzmaBadProperties()
{
    QFETCH(MoxXzFilter::Flag, flag);
    QFETCH(QList<unsigned char>, properties);
    QFETCH(QString, warning);
    MoxXzFilter filter;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    QVERIFY(!filter.init(QIODevice::ReadOnly, flag, properties));
}

void tst_MoxFilters::rawDecoderRefusesBadProperties()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^lzma_properties_decode returned"));
    QVERIFY(!MoxRawCoder::decoder(Method::Lzma2, bytes({41})));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^lzma_properties_decode returned"));
    QVERIFY(!MoxRawCoder::decoder(Method::Lzma, bytes({0x5D, 0x00})));
}

void tst_MoxFilters::rawEncoding_data()
{
    QTest::addColumn<Method>("method");
    QTest::addColumn<QList<unsigned char>>("properties");
    QTest::addColumn<QString>("peerDecoder");
    QTest::addColumn<qsizetype>("size");
    const char *inflate = "import zlib,sys;"
                          "sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read(),-15))";
    const char *bunzip =
        "import bz2,sys;sys.stdout.buffer.write(bz2.decompress(sys.stdin.buffer.read()))";
    const char *unlzma2 = "import lzma,sys;sys.stdout.buffer.write(lzma.decompress("
                          "sys.stdin.buffer.read(),format=lzma.FORMAT_RAW,"
                          "filters=[{'id':lzma.FILTER_LZMA2,'preset':6}]))";
    // Sizes past the encoder's 64 KiB output blocks and, for bzip2, past one
    // block of the block size 5 (500 kB), so that several blocks come out.
    QTest::newRow("deflate") << Method::Deflate << bytes({}) << inflate << qsizetype(300000);
    QTest::newRow("deflate, empty") << Method::Deflate << bytes({}) << inflate << qsizetype(0);
    QTest::newRow("bzip2") << Method::BZip2 << bytes({}) << bunzip << qsizetype(700000);
    // 0x16: a 4 MiB dictionary, recorded as the 7z writer would for this size.
    QTest::newRow("lzma2") << Method::Lzma2 << bytes({0x16}) << unlzma2 << qsizetype(300000);
    QTest::newRow("lzma2, empty") << Method::Lzma2 << bytes({0x16}) << unlzma2 << qsizetype(0);
}

void tst_MoxFilters::rawEncoding()
{
    QFETCH(Method, method);
    QFETCH(QList<unsigned char>, properties);
    QFETCH(QString, peerDecoder);
    QFETCH(qsizetype, size);
    const QByteArray payload = mixedPayload(size, 47);
    QByteArray packed("stale");
    QVERIFY(MoxRawCoder::encode(method, payload, &packed));
    QVERIFY(!packed.isEmpty());
    // Bare streams: no .xz container, no gzip or zlib header.
    QVERIFY(!packed.startsWith("\xfd"
                               "7zXZ"));
    QVERIFY(!packed.startsWith("\x1f\x8b"));
    PEER_OUTPUT(viaPeer, QStringLiteral("python3"), QStringList({"-c", peerDecoder}), packed);
    QVERIFY(viaPeer == payload);

    const std::unique_ptr<MoxFilterBase> decoder = MoxRawCoder::decoder(method, properties);
    QVERIFY(decoder);
    const Decoded back = decodeAll(decoder.get(), packed);
    QCOMPARE(back.result, MoxFilterBase::End);
    QVERIFY(back.data == payload);
    QVERIFY(decoder->terminate());
}

void tst_MoxFilters::rawEncodersNotOffered()
{
    MoxXzFilter filter;
    QVERIFY(!filter.init(QIODevice::WriteOnly, MoxXzFilter::Lzma, bytes({0x5D, 0, 0, 1, 0})));
    QByteArray out("stale");
    QVERIFY(!MoxRawCoder::encode(Method::Lzma, QByteArray(1000, 'a'), &out));
    QVERIFY(out.isEmpty());
}

void tst_MoxFilters::rawLzmaKnownSize_data()
{
    QTest::addColumn<bool>("endMarker");
    QTest::addColumn<qint64>("delta"); // the size given minus the real one
    QTest::addColumn<quint32>("dictionary");
    QTest::addColumn<MoxFilterBase::Result>("result");
    for (bool marker : {true, false}) {
        const QByteArray tag = marker ? "end marker" : "no end marker";
        QTest::newRow(tag + ", exact size") << marker << qint64(0) << 1u << MoxFilterBase::End;
        QTest::newRow(tag + ", size one short")
            << marker << qint64(-1) << 1u << MoxFilterBase::Error;
        // The dictionary set up is cut to the size; the data still decodes.
        QTest::newRow(tag + ", 4 GiB dictionary claimed")
            << marker << qint64(0) << 0xFFFFFFFFu << MoxFilterBase::End;
    }
    // The end marker comes early; without one the input runs out.
    QTest::newRow("end marker, size one more") << true << qint64(1) << 1u << MoxFilterBase::Error;
    QTest::newRow("no end marker, size one more") << false << qint64(1) << 1u << MoxFilterBase::Ok;
}

// LZMA1 of a known size stops there, with its end marker or without, and
// fails when the data does not end exactly there.
void tst_MoxFilters::rawLzmaKnownSize()
{
    QFETCH(bool, endMarker);
    QFETCH(qint64, delta);
    QFETCH(quint32, dictionary);
    QFETCH(MoxFilterBase::Result, result);
    const QByteArray payload = mixedPayload(200000, 61);
    QList<unsigned char> properties;
    const QByteArray packed = lzma1(payload, endMarker, &properties);
    QVERIFY(!packed.isEmpty());
    if (dictionary != 1u) {
        for (int i = 0; i < 4; ++i)
            properties[1 + i] = uchar(dictionary >> (8 * i));
    }
    const std::unique_ptr<MoxFilterBase> decoder =
        MoxRawCoder::decoder(Method::Lzma, properties, payload.size() + delta);
    QVERIFY(decoder);
    const Decoded out = decodeAll(decoder.get(), packed, 7000);
    QCOMPARE(out.result, result);
    QVERIFY(out.data.size() <= payload.size() + delta);
    QVERIFY(payload.startsWith(out.data.left(payload.size())));
    if (result == MoxFilterBase::End)
        QCOMPARE(out.data.size(), payload.size());
    QVERIFY(decoder->terminate());
}

// The device on a raw stream reads to its end, then nothing; seeks back and
// forth land on the right bytes, and one beyond the end leaves the device
// where decoding stopped.
void tst_MoxFilters::rawDecodingDevice()
{
    const QByteArray payload = mixedPayload(300000, 67);
    QList<unsigned char> properties;
    QByteArray packed = lzma1(payload, false, &properties);
    auto *input = new QBuffer(&packed);
    QVERIFY(input->open(QIODevice::ReadOnly));
    const std::unique_ptr<QIODevice> dev(
        MoxRawCoder::decodingDevice(Method::Lzma, properties, payload.size(), input));
    QVERIFY(dev->open(QIODevice::ReadOnly));
    QByteArray all;
    char piece[3001];
    qint64 got;
    while ((got = dev->read(piece, sizeof piece)) > 0)
        all.append(piece, got);
    QCOMPARE(got, qint64(0));
    QVERIFY(all == payload);
    QVERIFY(dev->atEnd());
    QVERIFY(dev->seek(7));
    QCOMPARE(dev->read(100), payload.mid(7, 100));
    QVERIFY(dev->seek(250000));
    QCOMPARE(dev->read(100), payload.mid(250000, 100));
    QVERIFY(dev->seek(1000));
    QVERIFY(!dev->seek(payload.size() + 10));
    QCOMPARE(dev->pos(), qint64(payload.size()));
    QVERIFY(dev->read(1).isEmpty());
}

void tst_MoxFilters::rawDecodingDeviceFailures_data()
{
    QTest::addColumn<int>("cut");  // bytes taken off the end of the stream
    QTest::addColumn<int>("flip"); // offset of a flipped byte, or -1
    QTest::addColumn<QString>("message");
    QTest::newRow("cut short") << 2000 << -1 << QStringLiteral("Unexpected end of compressed data");
    QTest::newRow("damaged") << 0 << 3000 << QStringLiteral("Corrupt compressed data");
}

// Damage ends the reads with an error after the bytes that decoded, never
// with a clean end.
void tst_MoxFilters::rawDecodingDeviceFailures()
{
    QFETCH(int, cut);
    QFETCH(int, flip);
    QFETCH(QString, message);
    const QByteArray payload = mixedPayload(100000, 71);
    QList<unsigned char> properties;
    QByteArray packed = lzma1(payload, true, &properties);
    packed.chop(cut);
    if (flip >= 0)
        packed[flip] = char(packed[flip] ^ 0x10);
    auto *input = new QBuffer(&packed);
    const std::unique_ptr<QIODevice> dev(
        MoxRawCoder::decodingDevice(Method::Lzma, properties, payload.size(), input));
    QVERIFY(dev->open(QIODevice::ReadOnly));
    qint64 got = 0;
    const QByteArray all = MoxTest::readToTheEnd(dev.get(), &got);
    QCOMPARE(got, qint64(-1));
    QCOMPARE(dev->errorString(), message);
    QVERIFY(all.size() < payload.size());
    char piece;
    QCOMPARE(dev->read(&piece, 1), qint64(-1));

    // Properties the decoder refuses fail the open.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^lzma_properties_decode returned"));
    const std::unique_ptr<QIODevice> refused(MoxRawCoder::decodingDevice(
        Method::Lzma, bytes({0xFF, 0, 0, 1, 0}), payload.size(), new QBuffer(&packed)));
    QVERIFY(!refused->open(QIODevice::ReadOnly));
}

void tst_MoxFilters::resetGivesContainerDecoder()
{
    const QByteArray payload = mixedPayload(20000, 53);
    PEER_OUTPUT(xz, QStringLiteral("xz"), QStringList{"-c"}, payload);
    MoxXzFilter filter;
    QVERIFY(filter.init(QIODevice::ReadOnly, MoxXzFilter::Lzma2, bytes({0x18})));
    filter.reset();
    const Decoded out = decodeAll(&filter, xz);
    QCOMPARE(out.result, MoxFilterBase::End);
    QVERIFY(out.data == payload);
    QVERIFY(filter.terminate());
}

void tst_MoxFilters::concatenatedGzipInOneBuffer()
{
    // The filter itself moves on to the next member found in its input.
    PEER_OUTPUT(a, QStringLiteral("gzip"), QStringList{"-c"}, QByteArray("first member,"));
    PEER_OUTPUT(b, QStringLiteral("gzip"), QStringList{"-c"}, QByteArray(" second member"));
    std::unique_ptr<MoxFilterBase> filter(
        MoxCompressionDevice::filterForCompressionType(MoxCompressionDevice::GZip));
    QVERIFY(filter->init(QIODevice::ReadOnly));
    const QByteArray both = a + b;
    filter->setInBuffer(both.constData(), uint(both.size()));
    QVERIFY(filter->readHeader());
    const Decoded out = decodeAll(filter.get(), both, 5);
    QCOMPARE(out.result, MoxFilterBase::End);
    QCOMPARE(out.data, QByteArray("first member, second member"));
    QVERIFY(filter->terminate());
}

void tst_MoxFilters::inflateInPieces_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("inChunk");
    QTest::addColumn<int>("outChunk");
    // The ends of the streams fall at every place in the input pieces: the
    // decoder must not lose or repeat the bytes after an end, wherever it
    // read them.
    for (const int flags : {int(MoxFilterBase::RawData), int(MoxFilterBase::StandardHeaders)}) {
        const char *name = flags == MoxFilterBase::RawData ? "raw deflate" : "gzip";
        for (const int in : {1, 2, 3, 5, 8, 9, 13, 4096})
            for (const int out : {1, 7, 65536})
                QTest::addRow("%s, in %d, out %d", name, in, out) << flags << in << out;
    }
}

void tst_MoxFilters::inflateInPieces()
{
    QFETCH(int, flags);
    QFETCH(int, inChunk);
    QFETCH(int, outChunk);
    // Streams back to back: tiny, empty, compressible, incompressible.
    const QList<QByteArray> payloads = {
        "first", {}, mixedPayload(30000, 61), "x", mixedPayload(3000, 62)};
    // python3 gets the sizes on the first line, then the payloads.
    const char *script =
        flags == MoxFilterBase::RawData
            ? "import zlib,sys\ni=sys.stdin.buffer;s=i.readline().split()\nfor n in s:\n"
              " c=zlib.compressobj(6,zlib.DEFLATED,-15)\n"
              " sys.stdout.buffer.write(c.compress(i.read(int(n)))+c.flush())"
            : "import gzip,sys\ni=sys.stdin.buffer;s=i.readline().split()\nfor n in s:\n"
              " sys.stdout.buffer.write(gzip.compress(i.read(int(n))))";
    QByteArray joined;
    QByteArray expected;
    for (const QByteArray &p : payloads) {
        joined += QByteArray::number(p.size()) + ' ';
        expected += p;
    }
    joined = joined + '\n' + expected;
    PEER_OUTPUT(streams, QStringLiteral("python3"), QStringList({"-c", script}), joined);
    std::unique_ptr<MoxFilterBase> filter(
        MoxCompressionDevice::filterForCompressionType(MoxCompressionDevice::GZip));
    filter->setFilterFlags(MoxFilterBase::FilterFlags(flags));
    QVERIFY(filter->init(QIODevice::ReadOnly));
    const Decoded out = decodeInPieces(filter.get(), streams, inChunk, outChunk);
    QCOMPARE(out.result, MoxFilterBase::End);
    QCOMPARE(out.data.size(), expected.size());
    QVERIFY(out.data == expected);
    QVERIFY(filter->terminate());
}

// A write that the multi-threaded xz encoder holds, its threads busy with
// blocks of incompressible data, gives up once the check says so; without
// the check it would wait for a block to be done.
void tst_MoxFilters::xzThreadedWriteGivesUp()
{
    QBuffer sink;
    QVERIFY(sink.open(QIODevice::WriteOnly));
    MoxCompressionDevice dev(&sink, MoxCompressionDevice::Xz);
    dev.setThreadCount(2);
    int asked = 0;
    moxSetWriteInterrupt(&dev, [&asked] { return ++asked > 0; });
    QVERIFY(dev.open(QIODevice::WriteOnly));
    // More than the two threads' blocks of 24 MiB take in.
    QByteArray noise(64 << 20, Qt::Uninitialized);
    QRandomGenerator(5).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    QVERIFY(dev.write(noise) < noise.size());
    QVERIFY(asked > 0);
    dev.abandon();
}

// A check that never interrupts leaves the stream as without one, and it
// decodes to the input.
void tst_MoxFilters::xzInterruptCheckLeavesStream()
{
    const QByteArray text = MoxTest::wordText(12 << 20, 3);
    const auto encode = [&text](bool withCheck) {
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        MoxCompressionDevice dev(&sink, MoxCompressionDevice::Xz);
        dev.setThreadCount(3);
        dev.setCompressionLevel(1);
        if (withCheck)
            moxSetWriteInterrupt(&dev, [] { return false; });
        if (!dev.open(QIODevice::WriteOnly) || dev.write(text) != text.size())
            return QByteArray();
        dev.close();
        return sink.data();
    };
    const QByteArray plain = encode(false);
    QVERIFY(!plain.isEmpty());
    QVERIFY(encode(true) == plain);
    QBuffer source;
    source.setData(plain);
    MoxCompressionDevice decoder(&source, MoxCompressionDevice::Xz);
    QVERIFY(decoder.open(QIODevice::ReadOnly));
    QVERIFY(decoder.readAll() == text);
}

QTEST_GUILESS_MAIN(tst_MoxFilters)
#include "tst_moxfilters.moc"
