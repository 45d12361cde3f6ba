// Reading .xz with a thread count: liblzma's threaded decoder takes a
// stream of several blocks apart on threads. The bytes, the errors and
// their messages are those of the one-thread decoder, for streams made by
// xz -T and by our own threaded writer, for concatenated streams, padding
// and trailing bytes, and for cut and damaged files, read from a seekable
// device (whose blocks are scanned first) and from a pipe (never scanned).
// Where the scan finds every block within the one-thread limit, blocks in
// flight may take up to a quarter of the memory, and do.

#include "compressiontestutil.h"
#include "peertool.h"
#include "testfiles.h"

#include "compression/moxxzdecodermemory_p.h"

#include <MoxArchive/moxcompressiondevice.h>
#ifdef MOX_HAVE_TAR
#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>
#endif

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <lzma.h>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace MoxTest;

namespace {

constexpr qsizetype KiB = 1024;
constexpr qsizetype MiB = 1024 * KiB;

// What a device reading `stream` with `threads` delivers.
struct Decoded
{
    QByteArray bytes;
    qint64 last = 0; // the read that ended it: 0 at the end, -1 on failure
    QString error;
    bool truncated = false;
};

// The single-threaded decoder's limit, which decides whether a file decodes.
constexpr quint64 OneThreadLimit = 100 * MiB;

// The limit when every block is known to fit: a quarter of the memory.
quint64 raisedLimit()
{
    return std::max<quint64>(lzma_physmem() / 4, OneThreadLimit);
}

// Where a device reads the stream from: an in-memory buffer and a file,
// both seekable and so scanned, or a pipe, which is not.
enum class Source { Buffer, File, Pipe };

const char *nameOf(Source source)
{
    return source == Source::Buffer ? "buffer" : source == Source::File ? "file" : "pipe";
}

// A device that delivers `stream`, opened for reading. The pipe is fed by
// a thread, in the pieces a pipe takes.
class StreamSource
{
public:
    StreamSource(const QByteArray &stream, Source source)
    {
        if (source == Source::Buffer) {
            auto *buffer = new QBuffer;
            buffer->setData(stream);
            buffer->open(QIODevice::ReadOnly);
            dev.reset(buffer);
        } else if (source == Source::File) {
            const QString file = tmp.filePath(QStringLiteral("s.xz"));
            auto *f = new QFile(file);
            if (writeFile(file, stream))
                f->open(QIODevice::ReadOnly);
            dev.reset(f);
        } else {
            int ends[2];
            if (pipe(ends) != 0)
                return;
            feeder = std::thread([stream, in = ends[1]] {
                for (qsizetype at = 0; at < stream.size();) {
                    const ssize_t n =
                        write(in, stream.constData() + at, size_t(stream.size() - at));
                    if (n <= 0)
                        break;
                    at += n;
                }
                close(in);
            });
            auto *f = new QFile;
            f->open(ends[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
            dev.reset(f);
        }
    }
    ~StreamSource()
    {
        // The feeder ends when the reader's end closes.
        dev.reset();
        if (feeder.joinable())
            feeder.join();
    }

    QTemporaryDir tmp;
    std::unique_ptr<QIODevice> dev;
    std::thread feeder;
};

Decoded decode(const QByteArray &stream, int threads, Source source = Source::Buffer,
               MoxXzDecoderMemory *memory = nullptr)
{
    StreamSource input(stream, source);
    Decoded out;
    if (!input.dev || !input.dev->isOpen()) {
        out.last = -3;
        return out;
    }
    MoxCompressionDevice device(input.dev.get(), MoxCompressionDevice::Xz);
    device.setThreadCount(threads);
    if (!device.open(QIODevice::ReadOnly)) {
        out.last = -2;
        return out;
    }
    // Reads of several sizes, so that output room runs out inside blocks.
    QByteArray piece(300 * KiB + 17, Qt::Uninitialized);
    for (;;) {
        out.last = device.read(piece.data(), piece.size());
        if (out.last <= 0)
            break;
        out.bytes.append(piece.constData(), out.last);
    }
    if (out.last < 0)
        out.error = device.errorString();
    out.truncated = device.isTruncated();
    if (memory)
        *memory = moxXzDecoderMemory(&device);
    return out;
}

// xz run on data with args; the stream, or empty on failure.
QByteArray xzOf(const QByteArray &data, const QStringList &args)
{
    const PeerRun run =
        runPeer(QStringLiteral("xz"), QStringList{QStringLiteral("-c")} + args, QString(), data);
    return succeeded(run) ? run.out : QByteArray();
}

// The blocks of an .xz file as `xz --robot -lvv` tells them: the offset of
// each block and its total size.
QList<QPair<qint64, qint64>> xzBlocks(const QByteArray &stream)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("s.xz"));
    QList<QPair<qint64, qint64>> blocks;
    if (!writeFile(file, stream))
        return blocks;
    const PeerRun run =
        runPeer(QStringLiteral("xz"), {QStringLiteral("--robot"), QStringLiteral("-lvv"), file});
    if (!succeeded(run))
        return blocks;
    for (const QByteArray &line : run.out.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // block, stream, number in the file and in the stream, compressed
        // offset, uncompressed offset, total size, ...
        if (fields.size() > 6 && fields.at(0) == "block")
            blocks.append({fields.at(4).toLongLong(), fields.at(6).toLongLong()});
    }
    return blocks;
}

quint32 crc32Of(const char *p, qsizetype n)
{
    quint32 crc = 0xffffffffu;
    for (qsizetype i = 0; i < n; ++i) {
        crc ^= uchar(p[i]);
        for (int k = 0; k < 8; ++k)
            crc = crc >> 1 ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// The block header at `at` made to ask for an LZMA2 dictionary of 1 GiB
// (property byte 36), its CRC32 made right again. The header: its size / 4
// - 1, flags (0x40, 0x80: compressed and uncompressed sizes follow as
// varints), then the filter's id (0x21), its property size (1) and byte.
QByteArray withHugeDictionary(QByteArray stream, qsizetype at)
{
    const qsizetype size = (uchar(stream.at(at)) + 1) * 4;
    const uchar flags = uchar(stream.at(at + 1));
    qsizetype p = at + 2;
    for (const uchar present : {uchar(0x40), uchar(0x80)}) {
        if (flags & present) {
            while (uchar(stream.at(p)) & 0x80)
                ++p;
            ++p;
        }
    }
    if (stream.at(p) != 0x21 || stream.at(p + 1) != 0x01)
        return QByteArray();
    stream[p + 2] = char(36);
    const quint32 crc = crc32Of(stream.constData() + at, size - 4);
    for (int i = 0; i < 4; ++i)
        stream[at + size - 4 + i] = char(crc >> (8 * i));
    return stream;
}

QByteArray ourThreadedXz(const QByteArray &data)
{
    QBuffer buffer;
    MoxCompressionDevice device(&buffer, MoxCompressionDevice::Xz);
    device.setThreadCount(2);
    if (!device.open(QIODevice::WriteOnly) || device.write(data) != data.size())
        return QByteArray();
    device.close();
    return buffer.data();
}

QByteArray payload()
{
    return mixedPayload(1536 * KiB, 11);
}

// xz -T4 with blocks of 128 KiB: a dozen blocks, CRC32 checks.
QByteArray multiBlock(const QByteArray &data)
{
    return xzOf(data, {QStringLiteral("-T4"), QStringLiteral("--block-size=128KiB"),
                       QStringLiteral("--check=crc32")});
}

} // namespace

class tst_MoxXzThreadedDecode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameBytes_data();
    void sameBytes();
    void sameFailures_data();
    void sameFailures();
    void memoryLimitFollowsTheScan_data();
    void memoryLimitFollowsTheScan();
    void scanStartsAtThePosition();
    void lostPositionFailsTheOpen();
    void raisedLimitIsUsed();
    void tarReadsWithItsCount();
};

// A pipe's feeder must see a reader that stopped early as a failed write.
void tst_MoxXzThreadedDecode::initTestCase()
{
    signal(SIGPIPE, SIG_IGN);
}

void tst_MoxXzThreadedDecode::sameBytes_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray data = payload();
    const QByteArray blocks = multiBlock(data);
    const QByteArray other = mixedPayload(200 * KiB, 3);
    const QByteArray otherBlocks = multiBlock(other);
    QVERIFY(xzBlocks(blocks).size() >= 10);
    QVERIFY(xzBlocks(otherBlocks).size() >= 2);
    QTest::newRow("xz -T4, blocks of 128 KiB") << blocks << data;
    QTest::newRow("xz, one block") << xzOf(data, {QStringLiteral("-T1")}) << data;
    QTest::newRow("two streams, padding between and after")
        << blocks + QByteArray(8, '\0') + otherBlocks + QByteArray(4, '\0') << data + other;
    QTest::newRow("bytes after the last stream") << blocks + QByteArray("junk") << data;
    QTest::newRow("padding that is no multiple of four") << blocks + QByteArray(3, '\0') << data;
    QTest::newRow("empty input") << xzOf(QByteArray(), {QStringLiteral("-T4")}) << QByteArray();
    QTest::newRow(".lzma") << xzOf(data, {QStringLiteral("--format=lzma")}) << data;
    // Our writer with threads: blocks of liblzma's size for preset 6, 24 MiB.
    const QByteArray large = mixedPayload(4096, 5).repeated(26 * MiB / 4096 + 1).left(26 * MiB);
    const QByteArray ours = ourThreadedXz(large);
    QCOMPARE(xzBlocks(ours).size(), 2);
    QTest::newRow("our threaded writer") << ours << large;
}

// 1, 2 and all threads give the same bytes and end the same way; the
// trailing-bytes rows end as the one-thread decoder ends them.
void tst_MoxXzThreadedDecode::sameBytes()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, expected);
    QVERIFY(!stream.isEmpty());

    const Decoded one = decode(stream, 1);
    QCOMPARE(one.last, qint64(0));
    QVERIFY(one.bytes == expected);
    for (const Source source : {Source::Buffer, Source::File, Source::Pipe}) {
        for (const int threads : {1, 2, 0}) {
            const Decoded many = decode(stream, threads, source);
            const QByteArray what =
                QByteArray(nameOf(source)) + ", threads " + QByteArray::number(threads);
            QCOMPARE(many.last, one.last);
            QVERIFY2(many.bytes == one.bytes, what);
            QCOMPARE(many.error, one.error);
            QCOMPARE(many.truncated, one.truncated);
        }
    }
}

void tst_MoxXzThreadedDecode::sameFailures_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("truncated");

    const QByteArray data = payload();
    const QByteArray stream = multiBlock(data);
    const QList<QPair<qint64, qint64>> blocks = xzBlocks(stream);
    QVERIFY(blocks.size() >= 10);
    const qint64 third = blocks.at(2).first;
    const qint64 thirdEnd = third + blocks.at(2).second;
    const qint64 indexStart = blocks.last().first + blocks.last().second;

    QTest::newRow("cut inside the third block") << stream.left(third + 5000) << true;
    QTest::newRow("cut inside a block header") << stream.left(third + 3) << true;
    QTest::newRow("cut in the index") << stream.left(indexStart + 2) << true;
    QTest::newRow("cut in the footer") << stream.left(stream.size() - 5) << true;
    QByteArray damaged = stream;
    damaged[third + 3000] = char(damaged.at(third + 3000) ^ 0x40);
    QTest::newRow("damaged data in the third block") << damaged << false;
    QByteArray badCheck = stream;
    badCheck[thirdEnd - 2] = char(badCheck.at(thirdEnd - 2) ^ 0x01);
    QTest::newRow("bad check of the third block") << badCheck << false;
    QByteArray badHeader = stream;
    badHeader[third + 1] = char(0x7f); // block flags with reserved bits
    QTest::newRow("bad block header") << badHeader << false;
    // Beyond the 100 MiB the decoder may use, with any thread count.
    const QByteArray hungry = withHugeDictionary(stream, third);
    QVERIFY(!hungry.isEmpty());
    QTest::newRow("a block over the memory limit") << hungry << false;
    QByteArray badIndex = stream;
    badIndex[indexStart + 4] = char(badIndex.at(indexStart + 4) ^ 0x10);
    QTest::newRow("damaged index") << badIndex << false;
    // liblzma's one-thread decoder needs about 193 MiB for it, and stops.
    for (const QString &threads : {QStringLiteral("-T1"), QStringLiteral("-T3")}) {
        const QByteArray hungry =
            xzOf(mixedPayload(400 * KiB, 6), {threads, QStringLiteral("--block-size=64KiB"),
                                              QStringLiteral("--lzma2=preset=6,dict=192MiB")});
        QVERIFY(!hungry.isEmpty());
        QTest::addRow("xz %s with a 192 MiB dictionary", qPrintable(threads)) << hungry << false;
    }
    // The workers still decode a long block's start when the input ends:
    // what they make of it comes out before the failure, as with one thread.
    const QByteArray longBlocks = xzOf(
        mixedPayload(12 * MiB, 12), {QStringLiteral("-T2"), QStringLiteral("--block-size=6MiB")});
    QCOMPARE(xzBlocks(longBlocks).size(), 2);
    QTest::newRow("cut late in a long block")
        << longBlocks.left(longBlocks.size() * 9 / 10) << true;
    const QByteArray next = stream + multiBlock(mixedPayload(100 * KiB, 4));
    QTest::newRow("second stream cut") << next.left(stream.size() + 4000) << true;
    QTest::newRow("second stream's magic cut") << next.left(stream.size() + 3) << true;
}

// Each damage fails with the one-thread decoder's message and truncation
// flag, after the bytes the one-thread decoder gives before it fails.
void tst_MoxXzThreadedDecode::sameFailures()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, truncated);
    const Decoded one = decode(stream, 1);
    QCOMPARE(one.last, qint64(-1));
    QCOMPARE(one.truncated, truncated);
    for (const Source source : {Source::Buffer, Source::File, Source::Pipe}) {
        for (const int threads : {1, 2, 0}) {
            const Decoded many = decode(stream, threads, source);
            const QByteArray what =
                QByteArray(nameOf(source)) + ", threads " + QByteArray::number(threads);
            QVERIFY2(many.last == -1, what);
            QCOMPARE(many.error, one.error);
            QCOMPARE(many.truncated, one.truncated);
            QVERIFY2(many.bytes == one.bytes, what);
        }
    }
}

void tst_MoxXzThreadedDecode::memoryLimitFollowsTheScan_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("source");
    QTest::addColumn<bool>("raised");

    const QByteArray data = payload();
    const QByteArray stream = multiBlock(data);
    const QList<QPair<qint64, qint64>> blocks = xzBlocks(stream);
    QVERIFY(blocks.size() >= 10);
    const qint64 third = blocks.at(2).first;
    const qint64 indexStart = blocks.last().first + blocks.last().second;
    const int file = int(Source::File);

    QTest::newRow("xz -T4 blocks, file") << stream << file << true;
    QTest::newRow("xz -T4 blocks, buffer") << stream << int(Source::Buffer) << true;
    QTest::newRow("xz -T4 blocks, pipe") << stream << int(Source::Pipe) << false;
    QTest::newRow("one block without sizes") << xzOf(data, {QStringLiteral("-T1")}) << file << true;
    QTest::newRow("two streams, padding between and after")
        << stream + QByteArray(8, '\0') + multiBlock(mixedPayload(200 * KiB, 3)) +
               QByteArray(4, '\0')
        << file << true;
    // The data is damaged, the blocks' headers are not: what the blocks
    // need is known, and the failure is the one-thread one (sameFailures).
    QByteArray damaged = stream;
    damaged[third + 3000] = char(damaged.at(third + 3000) ^ 0x40);
    QTest::newRow("damaged data, sound headers") << damaged << file << true;

    // 1,100,000 bytes in blocks of 17 and of 16 bytes: 64,706 and 68,750
    // blocks, under and over the 65,536 whose headers are read.
    const QByteArray zeros(1100000, '\0');
    QTest::newRow("as many blocks as are scanned")
        << xzOf(zeros, {QStringLiteral("-0"), QStringLiteral("--block-size=17")}) << file << true;
    QTest::newRow("more blocks than are scanned")
        << xzOf(zeros, {QStringLiteral("-0"), QStringLiteral("--block-size=16")}) << file << false;
    QTest::newRow("bytes after the last stream") << stream + QByteArray("junk") << file << false;
    QTest::newRow("padding that is no multiple of four")
        << stream + QByteArray(3, '\0') << file << false;
    QByteArray badIndex = stream;
    badIndex[indexStart + 4] = char(badIndex.at(indexStart + 4) ^ 0x10);
    QTest::newRow("damaged index") << badIndex << file << false;
    QTest::newRow("cut in the footer") << stream.left(stream.size() - 5) << file << false;
    QTest::newRow("cut inside a block") << stream.left(third + 5000) << file << false;
    QByteArray badHeader = stream;
    badHeader[third + 1] = char(0x7f);
    QTest::newRow("bad block header") << badHeader << file << false;
    QTest::newRow("a block over the limit") << withHugeDictionary(stream, third) << file << false;
    QTest::newRow("xz with a 192 MiB dictionary")
        << xzOf(mixedPayload(64 * KiB, 2), {QStringLiteral("--lzma2=preset=6,dict=192MiB")}) << file
        << false;
}

// The threaded decoder's limit is raised exactly where the scan of a
// seekable device found every block within the one-thread limit.
void tst_MoxXzThreadedDecode::memoryLimitFollowsTheScan()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, source);
    QFETCH(bool, raised);
    QVERIFY(!stream.isEmpty());
    if (raised && raisedLimit() == OneThreadLimit)
        QSKIP("a quarter of this machine's memory is within the one-thread limit");

    MoxXzDecoderMemory memory;
    const Decoded one = decode(stream, 1);
    const Decoded many = decode(stream, 2, Source(source), &memory);
    QCOMPARE(memory.limit, raised ? raisedLimit() : OneThreadLimit);
    QCOMPARE(many.last, one.last);
    QVERIFY(many.bytes == one.bytes);
    QCOMPARE(many.error, one.error);
}

// A stream after other bytes, read from the file's position: the scan
// takes the data from there, and the decoder reads on from there after it.
void tst_MoxXzThreadedDecode::scanStartsAtThePosition()
{
    if (raisedLimit() == OneThreadLimit)
        QSKIP("a quarter of this machine's memory is within the one-thread limit");
    QTemporaryDir tmp;
    const QByteArray data = payload();
    const QByteArray prefix = mixedPayload(5000, 8);
    const QString name = tmp.filePath(QStringLiteral("p.bin"));
    QVERIFY(writeFile(name, prefix + multiBlock(data)));
    QFile file(name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.seek(prefix.size()));
    MoxCompressionDevice device(&file, MoxCompressionDevice::Xz);
    device.setThreadCount(2);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(file.pos(), qint64(prefix.size()));
    QVERIFY(device.readAll() == data);
    QVERIFY(device.atEnd());
    QCOMPARE(moxXzDecoderMemory(&device).limit, raisedLimit());
}

// A buffer that, once read, will not go back to its start.
class NoRewind : public QBuffer
{
public:
    bool seek(qint64 pos) override
    {
        if (pos == 0 && QBuffer::pos() > 0)
            return false;
        return QBuffer::seek(pos);
    }
};

// When the scan cannot put the device back where it was, open() fails with
// a read error rather than decode from elsewhere.
void tst_MoxXzThreadedDecode::lostPositionFailsTheOpen()
{
    NoRewind buffer;
    buffer.setData(multiBlock(payload()));
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    MoxCompressionDevice device(&buffer, MoxCompressionDevice::Xz);
    device.setThreadCount(2);
    QVERIFY(!device.open(QIODevice::ReadOnly));
    QCOMPARE(device.error(), QFileDevice::ReadError);
    QVERIFY2(device.errorString().startsWith(QStringLiteral("Could not read")),
             qPrintable(device.errorString()));
    // One thread does not scan, and reads.
    QVERIFY(buffer.QBuffer::seek(0));
    MoxCompressionDevice one(&buffer, MoxCompressionDevice::Xz);
    QVERIFY(one.open(QIODevice::ReadOnly));
    QVERIFY(one.readAll() == payload());
}

// Blocks in flight take more than the one-thread limit once it is raised,
// and stay within it from a pipe. Eight 16 MiB blocks: each holds its
// output whole while it decodes.
void tst_MoxXzThreadedDecode::raisedLimitIsUsed()
{
    constexpr int Threads = 8;
    if (raisedLimit() < 4 * OneThreadLimit)
        QSKIP("needs 400 MiB for blocks in flight");
    const QByteArray data = mixedPayload(Threads * 16 * MiB, 21);
    const QByteArray stream = xzOf(
        data, {QStringLiteral("-1"), QStringLiteral("-T8"), QStringLiteral("--block-size=16MiB")});
    QCOMPARE(xzBlocks(stream).size(), Threads);
    const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    for (const Source source : {Source::File, Source::Pipe}) {
        MoxXzDecoderMemory memory;
        const Decoded out = decode(stream, Threads, source, &memory);
        QCOMPARE(out.last, qint64(0));
        QVERIFY(QCryptographicHash::hash(out.bytes, QCryptographicHash::Sha256) == expected);
        if (source == Source::File)
            QVERIFY2(memory.peak > OneThreadLimit, QByteArray::number(memory.peak));
        else
            QVERIFY2(memory.peak <= OneThreadLimit, QByteArray::number(memory.peak));
    }
}

// A .tar.xz opened with a thread count, by name or on a device, decodes
// through the threaded decoder and lists and reads as with one thread.
void tst_MoxXzThreadedDecode::tarReadsWithItsCount()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    QTemporaryDir tmp;
    const QByteArray first = payload();
    const QByteArray second = mixedPayload(700 * KiB, 9);
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("a.bin")), first));
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("b.bin")), second));
    const QString name = tmp.filePath(QStringLiteral("t.tar.xz"));
    PEER_OK(runPeer(QStringLiteral("tar"),
                    {QStringLiteral("-I"), QStringLiteral("xz -T4 --block-size=200KiB"),
                     QStringLiteral("-cf"), name, QStringLiteral("a.bin"), QStringLiteral("b.bin")},
                    tmp.path()));
    QVERIFY(xzBlocks(readFile(name)).size() >= 10);
    for (const bool onDevice : {false, true}) {
        for (const int threads : {1, 2, 0}) {
            QFile file(name);
            std::unique_ptr<MoxTar> tar(onDevice ? new MoxTar(&file) : new MoxTar(name));
            tar->setThreadCount(threads);
            QVERIFY2(tar->open(QIODevice::ReadOnly), qPrintable(tar->errorString()));
            const MoxArchiveFile *a = tar->directory()->file(QStringLiteral("a.bin"));
            const MoxArchiveFile *b = tar->directory()->file(QStringLiteral("b.bin"));
            QVERIFY(a && b);
            QVERIFY(a->data() == first);
            QVERIFY(b->data() == second);
        }
    }
#endif
}

QTEST_GUILESS_MAIN(tst_MoxXzThreadedDecode)
#include "tst_moxxzthreadeddecode.moc"
