// The folder encoder with several threads: the blocks it joins must be one
// LZMA2 stream, each opening with a dictionary reset, the same for any count.
#include "sevenzip/mox7zipencoder_p.h"

#include "sevenziptest.h"

#include <QBuffer>
#include <QTest>

#include <lzma.h>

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

struct Walk
{
    bool valid = false;
    quint64 unpacked = 0;
    // Unpacked offsets of the chunks that reset the dictionary.
    QList<quint64> resets;
};

// Steps over the chunk headers alone, as a reader splitting the stream would.
Walk walkChunks(const QByteArray &s)
{
    Walk w;
    qsizetype at = 0;
    const auto byte = [&s](qsizetype i) { return quint32(uchar(s.at(i))); };
    while (at < s.size()) {
        const quint32 c = byte(at);
        if (c == 0) {
            w.valid = at + 1 == s.size();
            return w;
        }
        if (c == 1 || c == 2) {
            if (at + 3 > s.size())
                return w;
            const quint32 size = (byte(at + 1) << 8 | byte(at + 2)) + 1;
            if (c == 1)
                w.resets.append(w.unpacked);
            w.unpacked += size;
            at += 3 + size;
        } else if (c >= 0x80) {
            if (at + 6 > s.size())
                return w;
            const quint32 size = ((c & 0x1F) << 16 | byte(at + 1) << 8 | byte(at + 2)) + 1;
            const quint32 packed = (byte(at + 3) << 8 | byte(at + 4)) + 1;
            if (((c >> 5) & 3) == 3)
                w.resets.append(w.unpacked);
            w.unpacked += size;
            at += 5 + (((c >> 5) & 3) >= 2 ? 1 : 0) + packed;
        } else {
            return w;
        }
    }
    return w;
}

QByteArray encoded(const QByteArray &in, int threads, quint32 *crc = nullptr)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    Mox7ZipEncoder encoder(&buffer, nullptr, threads, Block);
    // Uneven pieces, so block cuts fall inside a write.
    for (qint64 pos = 0; pos < in.size();) {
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

    const Walk w = walkChunks(packed);
    QVERIFY(w.valid);
    QCOMPARE(w.unpacked, quint64(size));
    QList<quint64> expected;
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
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".*")));
    Mox7ZipEncoder encoder(&readOnly, nullptr, threads, Block);
    const bool ok = encoder.write(in.constData(), in.size()) && encoder.finish();
    QVERIFY(!ok);
    QCOMPARE(encoder.failedDevice(), &readOnly);
}

QTEST_GUILESS_MAIN(tst_Mox7ZipEncoder)
#include "tst_mox7zipencoder.moc"
