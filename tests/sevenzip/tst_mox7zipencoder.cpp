// The folder encoder with several threads: the blocks it joins must be one
// LZMA2 stream, each opening with a dictionary reset, the same for any count.
#include "sevenzip/mox7zipencoder_p.h"

#include "sevenziptest.h"

#include <QBuffer>
#include <QTest>

#include <lzma.h>

// Feeds generated bytes through the encoder into a memory buffer and judges the packed stream
// twice: by walking its LZMA2 chunk headers to see where the dictionary resets, and by decoding it
// with liblzma. The two stream tests share encoded(), which returns an empty array on failure, so
// each first makes sure its reference stream is not empty. The device test drives the encoder
// itself, as it must ask the object afterwards which device failed.
class tst_Mox7ZipEncoder : public QObject
{
    Q_OBJECT
private slots:
    void blocksJoinIntoOneStream_data();
    void blocksJoinIntoOneStream();
    void sameStreamForEveryCountAboveOne();
    void refusedDeviceIsReported_data();
    void refusedDeviceIsReported();
};

namespace {

// Small blocks keep the coder quick; the cuts work as at full size.
constexpr qint64 Block = qint64(1) << 20;

// Empty can stand for failure because even an input of no bytes packs to something: the zero byte
// that ends an LZMA2 stream.
QByteArray encoded(const QByteArray &in, int threads, quint32 *crc = nullptr)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    Mox7ZipEncoder encoder(&buffer, nullptr, threads, Block);
    // Uneven pieces, so block cuts fall inside a write.
    for (qint64 pos = 0; pos < in.size();) {
        // A block of 1048576 bytes is no multiple of 300007: the fourth piece covers 900021 to
        // 1200028 and so crosses the first cut.
        const qint64 n = qMin<qint64>(in.size() - pos, 300007);
        if (!encoder.write(in.constData() + pos, n))
            return {};
        pos += n;
    }
    if (!encoder.finish() || encoder.unpackedSize() != quint64(in.size()) ||
        encoder.packedSize() != quint64(out.size()))
        return {};
    if (crc)
        *crc = encoder.crc();
    return out;
}

bool rawDecodes(const QByteArray &packed, const QByteArray &expected)
{
    lzma_options_lzma options{};
    options.dict_size = 8u << 20;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // The spare byte gives surplus output a place to land, so a stream that decodes to too much
    // fails the comparison below.
    QByteArray out(expected.size() + 1, Qt::Uninitialized);
    size_t inPos = 0;
    size_t outPos = 0;
    const lzma_ret rc = lzma_raw_buffer_decode(
        filters, nullptr, reinterpret_cast<const uint8_t *>(packed.constData()), &inPos,
        size_t(packed.size()), reinterpret_cast<uint8_t *>(out.data()), &outPos,
        size_t(out.size()));
    out.truncate(qsizetype(outPos));
    return rc == LZMA_OK && inPos == size_t(packed.size()) && out == expected;
}

} // namespace

void tst_Mox7ZipEncoder::blocksJoinIntoOneStream_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("threads");
    QTest::newRow("empty, 2") << qint64(0) << 2;
    QTest::newRow("part of a block, 2") << Block / 3 << 2;
    QTest::newRow("one whole block, all cores") << Block << 0;
    QTest::newRow("blocks and a tail, 2") << 5 * Block + 4097 << 2;
    QTest::newRow("blocks and a tail, all cores") << 5 * Block + 4097 << 0;
    // One thread: today's single coder, which resets once.
    QTest::newRow("blocks and a tail, 1") << 5 * Block + 4097 << 1;
}

void tst_Mox7ZipEncoder::blocksJoinIntoOneStream()
{
    QFETCH(qint64, size);
    QFETCH(int, threads);
    const QByteArray in = SevenZipTest::textBytes(int(size), 28);
    quint32 crc = 0;
    const QByteArray packed = encoded(in, threads, &crc);
    QVERIFY(!packed.isEmpty());
    QCOMPARE(crc, SevenZipTest::crc32Bytes(in));

    const SevenZipTest::Lzma2Walk w = SevenZipTest::walkLzma2Chunks(packed);
    QVERIFY(w.valid);
    QCOMPARE(w.unpacked, quint64(size));
    QList<quint64> expected;
    // For 5 * Block + 4097 bytes this lists six offsets, 0 to 5 MiB, with several threads and just
    // 0 with one. Size 0 never enters the loop, so no reset is expected and the step of 0 cannot
    // spin.
    for (qint64 at = 0; at < size; at += threads == 1 ? size : Block)
        expected.append(quint64(at));
    QCOMPARE(w.resets, expected);
    QVERIFY(rawDecodes(packed, in));
}

void tst_Mox7ZipEncoder::sameStreamForEveryCountAboveOne()
{
    const QByteArray in = SevenZipTest::codeLikeBytes(int(4 * Block + 100000), 7);
    const QByteArray two = encoded(in, 2);
    QVERIFY(!two.isEmpty());
    QCOMPARE(encoded(in, 5), two);
    QCOMPARE(encoded(in, 0), two);
    QVERIFY(rawDecodes(two, in));
}

void tst_Mox7ZipEncoder::refusedDeviceIsReported_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("1") << 1;
    QTest::newRow("3") << 3;
}

void tst_Mox7ZipEncoder::refusedDeviceIsReported()
{
    QFETCH(int, threads);
    const QByteArray in = SevenZipTest::codeLikeBytes(int(Block + 1), 3);
    QByteArray sink;
    QBuffer readOnly(&sink);
    readOnly.open(QIODevice::ReadOnly);
    // Has to be set before the write that provokes the warning; Qt Test also fails the test if no
    // warning comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".*")));
    Mox7ZipEncoder encoder(&readOnly, nullptr, threads, Block);
    // The refusal may show up in either call, depending on when packed bytes first reach the
    // device.
    const bool ok = encoder.write(in.constData(), in.size()) && encoder.finish();
    QVERIFY(!ok);
    QCOMPARE(encoder.failedDevice(), &readOnly);
}

QTEST_GUILESS_MAIN(tst_Mox7ZipEncoder)
#include "tst_mox7zipencoder.moc"
