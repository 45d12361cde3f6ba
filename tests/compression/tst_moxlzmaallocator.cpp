// The allocator the xz filter gives liblzma's encoders: blocks of every
// size are whole and usable, a size that overflows is refused, and the
// encoders make the same bytes with it as with liblzma's own malloc.
#include "compression/moxlzmaallocator_p.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QTest>

#include <cstdint>
#include <lzma.h>

namespace {

// Mostly repeats, some noise: the match finder walks its tables.
QByteArray sample(qsizetype size)
{
    QRandomGenerator rng(25);
    QByteArray data;
    data.reserve(size);
    while (data.size() < size) {
        data.append("the header of folder ");
        data.append(QByteArray::number(rng.bounded(5000)));
        data.append(rng.bounded(3) == 0 ? "\n" : " ");
    }
    data.truncate(size);
    return data;
}

// Runs a prepared stream over data to its end.
QByteArray runToEnd(lzma_stream *strm, const QByteArray &data)
{
    QByteArray out(int(lzma_stream_buffer_bound(size_t(data.size()))), '\0');
    strm->next_in = reinterpret_cast<const uint8_t *>(data.constData());
    strm->avail_in = size_t(data.size());
    strm->next_out = reinterpret_cast<uint8_t *>(out.data());
    strm->avail_out = size_t(out.size());
    lzma_ret rc;
    do {
        rc = lzma_code(strm, LZMA_FINISH);
    } while (rc == LZMA_OK);
    lzma_end(strm);
    if (rc != LZMA_STREAM_END)
        return QByteArray();
    out.truncate(out.size() - qsizetype(strm->avail_out));
    return out;
}

QByteArray encode(const QByteArray &data, bool threaded, const lzma_allocator *allocator)
{
    lzma_stream strm = LZMA_STREAM_INIT;
    strm.allocator = allocator;
    lzma_ret rc;
    if (threaded) {
        lzma_mt mt = {};
        mt.preset = 6;
        mt.check = LZMA_CHECK_CRC32;
        mt.threads = 2;
        mt.block_size = 1 << 20;
        rc = lzma_stream_encoder_mt(&strm, &mt);
    } else {
        lzma_options_lzma options;
        if (lzma_lzma_preset(&options, 6))
            return QByteArray();
        const lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        rc = lzma_raw_encoder(&strm, filters);
    }
    return rc == LZMA_OK ? runToEnd(&strm, data) : QByteArray();
}

} // namespace

class TestMoxLzmaAllocator : public QObject
{
    Q_OBJECT

private slots:
    void blocks_data();
    void blocks();
    void overflowRefused();
    void sameBytes_data();
    void sameBytes();
};

void TestMoxLzmaAllocator::blocks_data()
{
    QTest::addColumn<qulonglong>("size");
    QTest::newRow("one byte") << qulonglong(1);
    QTest::newRow("just under the mapped size") << qulonglong((2 << 20) - 65);
    QTest::newRow("first mapped size") << qulonglong((2 << 20) - 64);
    QTest::newRow("odd size, mapped") << qulonglong((3 << 20) + 17);
    QTest::newRow("a match finder's tree") << qulonglong(64 << 20);
}

// Every byte of a block is writable and keeps what was written; blocks are
// aligned as malloc's; freeing them gives the memory back (ASan and the
// kernel catch a wrong length or pointer).
void TestMoxLzmaAllocator::blocks()
{
    QFETCH(qulonglong, size);
    const lzma_allocator *a = MoxLzmaAllocator::hugePages();
    if (!a)
        QSKIP("huge pages cannot be asked for on this system");
    auto *p = static_cast<unsigned char *>(a->alloc(a->opaque, 1, size_t(size)));
    QVERIFY(p);
    QCOMPARE(reinterpret_cast<uintptr_t>(p) % 16, uintptr_t(0));
    auto *q = static_cast<unsigned char *>(a->alloc(a->opaque, 1, size_t(size)));
    QVERIFY(q);
    for (size_t i = 0; i < size; i += 4093) {
        p[i] = static_cast<unsigned char>(i);
        q[i] = static_cast<unsigned char>(~i);
    }
    p[size - 1] = 0x5a;
    q[size - 1] = 0xa5;
    for (size_t i = 0; i + 1 < size; i += 4093) {
        QCOMPARE(p[i], static_cast<unsigned char>(i));
        QCOMPARE(q[i], static_cast<unsigned char>(~i));
    }
    QCOMPARE(int(p[size - 1]), 0x5a);
    QCOMPARE(int(q[size - 1]), 0xa5);
    a->free(a->opaque, p);
    a->free(a->opaque, q);
    a->free(a->opaque, nullptr);
}

void TestMoxLzmaAllocator::overflowRefused()
{
    const lzma_allocator *a = MoxLzmaAllocator::hugePages();
    if (!a)
        QSKIP("huge pages cannot be asked for on this system");
    QVERIFY(!a->alloc(a->opaque, SIZE_MAX / 2, 3));
    QVERIFY(!a->alloc(a->opaque, 1, SIZE_MAX - 8));
}

void TestMoxLzmaAllocator::sameBytes_data()
{
    QTest::addColumn<bool>("threaded");
    QTest::addColumn<int>("size");
    QTest::newRow("raw LZMA2, small") << false << 3000;
    QTest::newRow("raw LZMA2, past the window") << false << (9 << 20);
    QTest::newRow("xz on two threads, three blocks") << true << (3 << 20);
}

// Where the tables lie never changes what is coded: the archives written
// with the allocator are byte for byte those liblzma's malloc gives.
void TestMoxLzmaAllocator::sameBytes()
{
    QFETCH(bool, threaded);
    QFETCH(int, size);
    const QByteArray data = sample(size);
    const QByteArray plain = encode(data, threaded, nullptr);
    QVERIFY(!plain.isEmpty());
    const QByteArray ours = encode(data, threaded, MoxLzmaAllocator::hugePages());
    QVERIFY(ours == plain);
}

QTEST_GUILESS_MAIN(TestMoxLzmaAllocator)
#include "tst_moxlzmaallocator.moc"
