/*
 * Exercises MoxCompressionDevice against outside references: streams made by the command-line
 * tools and Python are read through it, and what it writes goes back to those tools. peer() turns
 * a codec name into the commands for that comparison, and mixedPayload() supplies repeatable
 * input. Compressed bytes mostly sit in a QBuffer or a temporary file under the device; two small
 * QIODevice classes stand in for a full disk and a failing source. Error tests tell three states
 * apart by reading one byte more: 0 at a proper end, -1 for damage, with isTruncated() separating
 * cut input from corrupt input. Expected warnings must be declared beforehand, since init() makes
 * others fail.
 */
#include "compressiontestutil.h"
#include "peertool.h"
#include "testfiles.h"

#include <algorithm>

#include <MoxArchive/moxcompressiondevice.h>

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QMimeDatabase>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <zlib.h>

using Type = MoxCompressionDevice::CompressionType;
// Makes the enum a metatype, the form in which addColumn<Type>() and QFETCH(Type, ...) hold it.
// The macro has to stand at global scope, so it comes before the unnamed namespace.
Q_DECLARE_METATYPE(MoxCompressionDevice::CompressionType)

namespace {

// The command-line peer of each type.
struct Peer
{
    // What the device is told to use. It can differ from the tool's name: "lzma" and "xz" both
    // give Xz, as that type reads either format.
    Type type;
    QString program;
    QStringList compress;
    // Arguments for checking a stream without keeping its contents; for the cat fallback the list
    // is empty and the stream is just copied.
    QStringList test;
    QStringList decompress;
};

// Looks up the tool and its arguments by codec name. The argument lists name no files, so each
// tool works as a filter from standard input to standard output, which is how the tests feed it.
Peer peer(const QString &name)
{
    const QStringList quiet = {QStringLiteral("-q")};
    if (name == QLatin1String("gzip"))
        return {MoxCompressionDevice::GZip, name, {"-c"}, {"-t"}, {"-dc"}};
    if (name == QLatin1String("bzip2"))
        return {MoxCompressionDevice::BZip2, name, {"-c"}, {"-t"}, {"-dc"}};
    if (name == QLatin1String("xz"))
        return {MoxCompressionDevice::Xz, name, {"-c"}, {"-t"}, {"-dc"}};
    // The legacy format has no program of its own here. Writing it needs --format=lzma, while for
    // testing and decompressing xz recognises the format from the input, so those arguments match
    // the xz row.
    if (name == QLatin1String("lzma"))
        return {MoxCompressionDevice::Xz, "xz", {"--format=lzma", "-c"}, {"-t"}, {"-dc"}};
    if (name == QLatin1String("zstd"))
        return {MoxCompressionDevice::Zstd, name, {"-q", "-c"}, {"-q", "-t"}, {"-q", "-dc"}};
    // Names that match nothing above, "none" among them, get cat, which returns its input
    // unchanged. The same compress, test and decompress steps can then run for an uncompressed
    // device. A misspelt codec name lands here too and would silently test None.
    return {MoxCompressionDevice::None, "cat", {}, {}, {}};
}

// The first bytes of a stream of each kind, as its tool writes them.
QByteArray magicOf(const QString &kind)
{
    // The length is passed explicitly for arrays that are not plain text. It is required where a
    // NUL belongs to the magic, as in xz, because QByteArray would otherwise stop at that NUL.
    if (kind == QLatin1String("gzip"))
        return QByteArray("\x1f\x8b\x08", 3);
    if (kind == QLatin1String("bzip2"))
        return QByteArray("BZh");
    // The literal is split after \xfd because a hex escape takes in as many hex digits as follow:
    // written together, the 7 would become part of the escape. The length 6 counts the NUL that
    // ends the xz magic.
    if (kind == QLatin1String("xz"))
        return QByteArray("\xfd"
                          "7zXZ\x00",
                          6);
    if (kind == QLatin1String("zstd"))
        return QByteArray("\x28\xb5\x2f\xfd", 4);
    return QByteArray();
}

// The overloads stay apart: the old (device, bool, type) and the new
// (device, type, options, parent) each take only their own arguments, so an
// existing call neither becomes ambiguous nor changes its meaning.
static_assert(std::is_constructible_v<MoxCompressionDevice, QIODevice *, bool, Type>);
static_assert(std::is_constructible_v<MoxCompressionDevice, QIODevice *, Type>);
static_assert(std::is_constructible_v<MoxCompressionDevice, QIODevice *, Type,
                                      MoxCompressionDevice::DeviceOption>);
static_assert(std::is_constructible_v<MoxCompressionDevice, QIODevice *, Type,
                                      MoxCompressionDevice::DeviceOptions, QObject *>);
// The next two must stay impossible. A bool after the type would mix the two argument orders, and
// a bool without a type would leave the compression unsaid.
static_assert(!std::is_constructible_v<MoxCompressionDevice, QIODevice *, Type, bool>);
static_assert(!std::is_constructible_v<MoxCompressionDevice, QIODevice *, bool>);
static_assert(std::is_constructible_v<MoxCompressionDevice, QString, QObject *>);
static_assert(std::is_constructible_v<MoxCompressionDevice, QString, Type, QObject *>);

// Builds the arguments for "python3 -c script". The scripts go through sys.stdin.buffer and
// sys.stdout.buffer, the binary streams, because the text streams would decode and alter
// compressed bytes.
QStringList python(const char *script)
{
    return {QStringLiteral("-c"), QString::fromLatin1(script)};
}

// Decodes a whole stream from memory, leaving it to the device to open the buffer. A failed open
// comes back as the text "open failed", so a comparison with the expected data fails and shows
// why. A decoding error is not reported here; it shows as data that is too short or different.
QByteArray readAllFrom(const QByteArray &compressed, Type type)
{
    QBuffer buffer;
    buffer.setData(compressed);
    MoxCompressionDevice dev(&buffer, false, type);
    if (!dev.open(QIODevice::ReadOnly))
        return QByteArray("open failed");
    return dev.readAll();
}

// Compresses the payload into memory and returns the stream, or an empty array if the device does
// not open. An empty name, the default, records none in a gzip header.
QByteArray writeThrough(Type type, const QByteArray &payload, const QByteArray &name = {})
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        MoxCompressionDevice dev(&buffer, false, type);
        dev.setOrigFileName(name);
        if (!dev.open(QIODevice::WriteOnly))
            return QByteArray();
        dev.write(payload);
        // Closing writes what the coder still holds and the end of the stream, so the buffer may
        // be read only after this. The write results are not checked here; the callers notice a
        // bad stream when they decode or compare it.
        dev.close();
    }
    return buffer.data();
}

// Accepts `room` bytes, then refuses every write, like a full disk.
class RefusingDevice : public QIODevice
{
public:
    explicit RefusingDevice(qint64 room) : room(room) {}
    // Bytes taken so far, never more than `room`. It is public so that a test can check that the
    // space was used up to the last byte.
    qint64 accepted = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 len) override
    {
        // The write that crosses the limit is taken in part and later ones return 0, not -1. With
        // room 10000 and 8192 already accepted, a write of 8192 gives min(8192, 1808) = 1808, and
        // the next one gives 0.
        const qint64 n = qMin(len, room - accepted);
        accepted += n;
        return n;
    }

private:
    qint64 room;
};

// Serves `data` in small pieces, then fails every read after `failAt` bytes.
class FailingReadDevice : public QIODevice
{
public:
    // failAt must not exceed data.size(): the limit alone bounds the copy in readData(), which
    // does not look at the size of the data.
    FailingReadDevice(const QByteArray &data, qint64 failAt) : data(data), failAt(failAt) {}
    // A sequential device cannot seek and has no size to ask for, so the reader has to learn from
    // the read results alone where the data stops.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *out, qint64 maxlen) override
    {
        // Failure is permanent: once failAt bytes are out, each further read sets the error text
        // again and returns -1, which a reader can tell from the 0 of an ordinary end.
        if (served >= failAt) {
            setErrorString(QStringLiteral("simulated read failure"));
            return -1;
        }
        // The smallest of what was asked for, what is left before the failure, and 1000. With
        // failAt 2500 large reads get 1000, 1000 and 500 bytes, then -1, so a reader that expects
        // full blocks is caught out.
        const qint64 n = qMin(qMin(maxlen, failAt - served), qint64(1000));
        memcpy(out, data.constData() + served, size_t(n));
        served += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray data;
    qint64 failAt;
    qint64 served = 0;
};

} // namespace

// Qt Test runs the private slots as tests in the order declared. A slot named x_data() fills the
// table for x(), which then runs once per row, with the columns fetched by name through QFETCH.
class tst_MoxCompressionDevice : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void readsPeerStreams_data();
    void readsPeerStreams();
    void concatenatedStreams_data();
    void concatenatedStreams();
    void writtenStreamsPassPeers_data();
    void writtenStreamsPassPeers();
    void streamFormats_data();
    void streamFormats();
    void gzipHeaderName_data();
    void gzipHeaderName();
    void rawDeflate_data();
    void rawDeflate();
    void gzipPassesOtherDataThrough_data();
    void gzipPassesOtherDataThrough();
    void badInput_data();
    void badInput();
    void gzipHeaderAndTrailerChecks_data();
    void gzipHeaderAndTrailerChecks();
    void bytesAfterTheLastStream_data();
    void bytesAfterTheLastStream();
    void seeking_data();
    void seeking();
    void seekingPastTheEnd();
    void reopenCountsFromZero();
    void fullDisk_data();
    void fullDisk();
    void realFullDisk();
    void underlyingReadFailure();
    void underlyingDeviceOpenedAndClosed();
    void underlyingDeviceCannotOpen();
    void typeFromFileName_data();
    void typeFromFileName();
    void fileNameChoosesCompression_data();
    void fileNameChoosesCompression();
    void typeFromMimeType_data();
    void typeFromMimeType();
    void tableAgreesWithMimeDatabase();
    void invalidType();
    void autoDelete();
    void deviceOptionsAndParent();
};

// Qt Test calls this before each row of each test. It has to be here and not in a once-only setup
// because failOnWarning() patterns are dropped when a test function ends.
void tst_MoxCompressionDevice::init()
{
    // Warnings are part of the contract: every expected one is declared.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

// Each codec is tried with a long payload and with an empty one, whose compressed stream still has
// a header and must decode to nothing. The rows after the loop vary the encoder: other levels,
// other or no checksums, and Python's own modules as a second writer.
void tst_MoxCompressionDevice::readsPeerStreams_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Type>("type");
    QTest::addColumn<int>("size");
    const int size = 200000;
    for (const char *name : {"gzip", "bzip2", "xz", "lzma", "zstd"}) {
        const Peer p = peer(QString::fromLatin1(name));
        QTest::addRow("%s", name) << p.program << p.compress << p.type << size;
        QTest::addRow("%s empty", name) << p.program << p.compress << p.type << 0;
    }
    QTest::newRow("gzip -1") << "gzip" << QStringList{"-1", "-c"} << MoxCompressionDevice::GZip
                             << size;
    QTest::newRow("xz sha256 check")
        << "xz" << QStringList{"--check=sha256", "-c"} << MoxCompressionDevice::Xz << size;
    QTest::newRow("zstd without checksum")
        << "zstd" << QStringList{"-q", "--no-check", "-c"} << MoxCompressionDevice::Zstd << size;
    QTest::newRow("python gzip")
        << "python3"
        << python("import gzip,sys;sys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read()))")
        << MoxCompressionDevice::GZip << size;
    QTest::newRow("python bz2")
        << "python3"
        << python("import bz2,sys;sys.stdout.buffer.write(bz2.compress(sys.stdin.buffer.read(),1))")
        << MoxCompressionDevice::BZip2 << size;
    // FORMAT_ALONE is the legacy .lzma container, so this row checks that the Xz type also
    // recognises such streams when they come from a writer other than the xz tool.
    QTest::newRow("python lzma alone")
        << "python3"
        << python("import lzma,sys;sys.stdout.buffer.write(lzma.compress(sys.stdin.buffer.read(),"
                  "format=lzma.FORMAT_ALONE))")
        << MoxCompressionDevice::Xz << size;
}

void tst_MoxCompressionDevice::readsPeerStreams()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(Type, type);
    QFETCH(int, size);
    const QByteArray payload = mixedPayload(size);
    PEER_OUTPUT(compressed, program, args, payload);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stream"));
    QVERIFY(MoxTest::writeFile(path, compressed));

    // The file is called "stream", with no suffix to judge by, so the type has to come from the
    // second argument.
    MoxCompressionDevice dev(path, type);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    // Odd small reads first (through QIODevice's buffer), then the rest.
    QByteArray got;
    // Reads 777 bytes at a time until half the payload is there: for 200000 bytes that takes 129
    // reads, ending at 100233. For the empty payload the condition is false at once, and readAll()
    // alone has to give the empty result.
    while (got.size() < size / 2) {
        const QByteArray piece = dev.read(777);
        QVERIFY(!piece.isEmpty());
        got += piece;
    }
    got += dev.readAll();
    // Sizes are compared first because a mismatch then prints two numbers. The contents go through
    // QVERIFY, which does not dump them.
    QCOMPARE(got.size(), payload.size());
    QVERIFY(got == payload);
    QVERIFY(dev.atEnd());
    char c;
    // At a proper end a further read gives 0. The value matters, since -1 is how the device
    // reports damaged input, as badInput() checks.
    QCOMPARE(dev.read(&c, 1), qint64(0));
    QCOMPARE(dev.error(), QFileDevice::NoError);
    dev.close();
    // Asked again after close() because ending the decoder can itself set an error, as the bzip2
    // rows of badInput_data() show.
    QCOMPARE(dev.error(), QFileDevice::NoError);
}

void tst_MoxCompressionDevice::concatenatedStreams_data()
{
    QTest::addColumn<QString>("peerName");
    QTest::addColumn<int>("sizeA");
    QTest::addColumn<int>("sizeB");
    for (const char *name : {"gzip", "bzip2", "xz", "zstd"}) {
        // Small streams share one input block; large ones span many.
        QTest::addRow("%s in one block", name) << QString::fromLatin1(name) << 300 << 500;
        QTest::addRow("%s large", name) << QString::fromLatin1(name) << 100000 << 70001;
        // The first stream decodes to no bytes at all. A reader that took "nothing produced" for
        // the end of the data would lose the 5000 bytes of the second one.
        QTest::addRow("%s empty first", name) << QString::fromLatin1(name) << 0 << 5000;
    }
}

// Joins two independently compressed streams and expects both payloads in order. The seeds 7 and 8
// give different contents, so a stream decoded twice or left out shows up even where the lengths
// might agree.
void tst_MoxCompressionDevice::concatenatedStreams()
{
    QFETCH(QString, peerName);
    QFETCH(int, sizeA);
    QFETCH(int, sizeB);
    const Peer p = peer(peerName);
    const QByteArray a = mixedPayload(sizeA, 7);
    const QByteArray b = mixedPayload(sizeB, 8);
    PEER_OUTPUT(streamA, p.program, p.compress, a);
    PEER_OUTPUT(streamB, p.program, p.compress, b);

    QBuffer buffer;
    buffer.setData(streamA + streamB);
    MoxCompressionDevice dev(&buffer, false, p.type);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QVERIFY(dev.readAll() == a + b);
    QVERIFY(dev.atEnd());
}

// "Nothing written" opens and closes the device around zero bytes, and the tool must still accept
// the result, so an empty payload has to produce a complete stream and not an empty file. The last
// row uses the cat peer.
void tst_MoxCompressionDevice::writtenStreamsPassPeers_data()
{
    QTest::addColumn<QString>("peerName");
    QTest::addColumn<int>("size");
    for (const char *name : {"gzip", "bzip2", "xz", "zstd"}) {
        QTest::addRow("%s", name) << QString::fromLatin1(name) << 300000;
        QTest::addRow("%s one byte", name) << QString::fromLatin1(name) << 1;
        QTest::addRow("%s nothing written", name) << QString::fromLatin1(name) << 0;
    }
    QTest::newRow("none: bytes unchanged") << "none" << 300000;
}

void tst_MoxCompressionDevice::writtenStreamsPassPeers()
{
    QFETCH(QString, peerName);
    QFETCH(int, size);
    const Peer p = peer(peerName);
    const QByteArray payload = mixedPayload(size, 3);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("written"));
    {
        MoxCompressionDevice dev(path, p.type);
        QVERIFY(dev.open(QIODevice::WriteOnly));
        // Pieces around the block size, and one far beyond it.
        qsizetype at = 0;
        // The pieces add up to 74677 bytes, so with 300000 the final write below carries the other
        // 225323. They cross the 8192 boundary from both sides, where buffer handling is most
        // easily off by one.
        for (qsizetype piece : {1, 100, 8191, 8192, 8193, 50000}) {
            // Keeps short payloads in range. With a size of 1 the first piece takes the one byte
            // and the other five become writes of length 0, which must return 0 and leave the
            // stream intact.
            piece = qMin(piece, payload.size() - at);
            QCOMPARE(dev.write(payload.constData() + at, piece), qint64(piece));
            at += piece;
        }
        QCOMPARE(dev.write(payload.mid(at)), qint64(payload.size() - at));
        // The position counts bytes given to the device, not compressed bytes that reached the
        // file.
        QCOMPARE(dev.pos(), qint64(size));
        // The last compressed bytes are written here, so the error state says something about the
        // whole stream only after this call.
        dev.close();
        QCOMPARE(dev.error(), QFileDevice::NoError);
    }
    const QByteArray compressed = MoxTest::readFile(path);
    // The tool's own test run comes before the comparison of contents. After that the same bytes
    // are decoded once by the tool and once by the device, so an error made alike in the device's
    // writing and reading cannot hide.
    PEER_OUTPUT(tested, p.program, p.test, compressed);
    PEER_OUTPUT(decompressed, p.program, p.decompress, compressed);
    QVERIFY(decompressed == payload);
    QVERIFY(readAllFrom(compressed, p.type) == payload);
}

void tst_MoxCompressionDevice::streamFormats_data()
{
    QTest::addColumn<Type>("type");
    QTest::addColumn<QByteArray>("prefix");
    // No name given: no FNAME flag, which "gunzip -N" would read as an
    // empty name and fail on.
    QTest::newRow("gzip: member header without name")
        << MoxCompressionDevice::GZip << QByteArray("\x1f\x8b\x08\x00", 4);
    QTest::newRow("bzip2: block size 5") << MoxCompressionDevice::BZip2 << QByteArray("BZh5");
    // Stream header magic, then stream flags 0x00 0x01: CRC-32 check.
    QTest::newRow("xz: CRC-32 check") << MoxCompressionDevice::Xz
                                      << QByteArray("\xfd"
                                                    "7zXZ\x00\x00\x01",
                                                    8);
    QTest::newRow("zstd: frame magic")
        << MoxCompressionDevice::Zstd << QByteArray("\x28\xb5\x2f\xfd", 4);
}

// Checks the first bytes of what the device writes, where a change of settings would show although
// the stream still decoded correctly.
void tst_MoxCompressionDevice::streamFormats()
{
    QFETCH(Type, type);
    QFETCH(QByteArray, prefix);
    const QByteArray payload = mixedPayload(400000, 5);
    const QByteArray compressed = writeThrough(type, payload);
    QVERIFY(compressed.startsWith(prefix));
    if (type == MoxCompressionDevice::Zstd) {
        // One frame, at libzstd's default level (3), like the tool's default.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.zst"));
        QVERIFY(MoxTest::writeFile(path, compressed));
        // zstd lists only files, not standard input, which is why the stream was first written to
        // the temporary directory.
        PEER_OUTPUT(listing, QStringLiteral("zstd"), QStringList({"-lv", path}), QByteArray());
        QVERIFY2(listing.contains("# Zstandard Frames: 1\n"), listing.constData());
        // The tool adds a 4-byte content checksum unless given --no-check. With it left out, equal
        // lengths mean the device's stream has no such checksum either and was compressed to the
        // same degree.
        PEER_OUTPUT(byTool, QStringLiteral("zstd"), QStringList({"-q", "-c", "--no-check"}),
                    payload);
        QCOMPARE(compressed.size(), byTool.size());
    }
}

// "name" is what the device is given and "recorded" what the header must hold. They differ in the
// NUL row alone, because the header field itself ends at the first NUL.
void tst_MoxCompressionDevice::gzipHeaderName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("recorded");
    QTest::newRow("plain") << QByteArray("payload.txt") << QByteArray("payload.txt");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // The name mixes a UTF-8 pair, c3 bc, with a lone df, so it is not valid UTF-8. Any conversion
    // to text and back would change it.
    QTest::newRow("bytes kept as they are")
        << QByteArray("gr\xc3\xbc\xdf.txt") << QByteArray("gr\xc3\xbc\xdf.txt");
    // Longer than the 8192-byte work buffer: still written whole.
    QTest::newRow("longer than the buffer") << QByteArray(20000, 'n') << QByteArray(20000, 'n');
    QTest::newRow("NUL ends the name") << QByteArray("a\0b", 3) << QByteArray("a");
}

// Checks the header byte by byte, then has gzip and Python decode the stream. The payload goes in
// as 10, 20000 and 9990 bytes, so the header is tested together with a small first write and a
// large one after it.
void tst_MoxCompressionDevice::gzipHeaderName()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, recorded);
    const QByteArray payload = mixedPayload(30000, 9);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // Taken before the device opens and compared with the clock again further down, which brackets
    // the time stamp the header may contain.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    {
        MoxCompressionDevice dev(&buffer, false, MoxCompressionDevice::GZip);
        dev.setOrigFileName(name);
        QVERIFY(dev.open(QIODevice::WriteOnly));
        QCOMPARE(dev.write(payload.left(10)), qint64(10));
        QCOMPARE(dev.write(payload.mid(10, 20000)), qint64(20000));
        QCOMPARE(dev.write(payload.mid(20010)), qint64(payload.size() - 20010));
        dev.close();
    }
    const QByteArray gz = buffer.data();
    // FNAME only with a name to follow.
    QCOMPARE(gz.left(4), QByteArray("\x1f\x8b\x08", 3) + char(recorded.isEmpty() ? 0 : 0x08));
    // Bytes 4 to 7 of a gzip header hold the modification time, least significant byte first
    // whatever the machine's own byte order.
    const qint64 mtime = qFromLittleEndian<quint32>(gz.constData() + 4);
    // time() reads the coarse clock, which may still show the previous
    // second when QDateTime has moved on.
    QVERIFY(mtime >= before - 1 && mtime <= QDateTime::currentSecsSinceEpoch());
    // Byte 8 holds the extra flags, 0 for no remark on the compression level, and byte 9 the
    // system, where 3 means Unix. Together they end the fixed 10-byte header.
    QCOMPARE(int(gz.at(8)), 0);
    QCOMPARE(int(gz.at(9)), 3);
    if (!recorded.isEmpty())
        QCOMPARE(gz.mid(10, recorded.size() + 1), recorded + '\0');

    PEER_OUTPUT(tested, QStringLiteral("gzip"), QStringList{"-t"}, gz);
    PEER_OUTPUT(viaPython, QStringLiteral("python3"),
                python("import gzip,sys;sys.stdout.buffer.write(gzip.decompress("
                       "sys.stdin.buffer.read()))"),
                gz);
    QVERIFY(viaPython == payload);

    // gunzip -N names the output after the header's name, and refuses a
    // flagged empty one. Names a file cannot have here (too long, not in
    // the locale's encoding) are not tried.
    const bool plainName =
        std::all_of(recorded.cbegin(), recorded.cend(), [](char c) { return uchar(c) < 0x80; });
    // The 20000-byte name and the one with bytes above 0x7f stop here, after their header and
    // contents were checked. A recorded name that is empty goes on, to show that gunzip -N copes
    // with a header without the name flag.
    if (recorded.size() > 200 || !plainName)
        return;
    QTemporaryDir dir;
    QVERIFY(MoxTest::writeFile(dir.filePath(QStringLiteral("stream.gz")), gz));
    // Runs inside the temporary directory because -N creates the output there under the recorded
    // name. -f keeps gzip from asking about an existing file.
    PEER_OK(MoxTest::runPeer(QStringLiteral("gzip"),
                             {QStringLiteral("-d"), QStringLiteral("-N"), QStringLiteral("-f"),
                              QStringLiteral("stream.gz")},
                             dir.path()));
}

// The empty row matters because a raw stream without data still needs its final block; zero bytes
// of output would not be a complete deflate stream.
void tst_MoxCompressionDevice::rawDeflate_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("mixed") << 200000;
    QTest::newRow("empty") << 0;
}

void tst_MoxCompressionDevice::rawDeflate()
{
    QFETCH(int, size);
    const QByteArray payload = mixedPayload(size, 11);

    // Written raw: no gzip header, no trailer; zlib with window bits -15 reads it.
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    {
        MoxCompressionDevice dev(&out, false, MoxCompressionDevice::GZip);
        // Has to be set before open(), like the name on the next line. With no header written
        // there is no place for the name, so it must leave no trace in the output.
        dev.setSkipHeaders();
        dev.setOrigFileName("ignored");
        QVERIFY(dev.open(QIODevice::WriteOnly));
        QCOMPARE(dev.write(payload), qint64(size));
        dev.close();
    }
    QVERIFY(!out.data().startsWith("\x1f\x8b"));
    // The script's assertion makes Python fail unless the final block was reached (d.eof) and
    // nothing came after it (d.unused_data). The second half would catch a gzip trailer, 8 bytes
    // that plain inflating would leave over.
    PEER_OUTPUT(inflated, QStringLiteral("python3"),
                python("import zlib,sys;d=zlib.decompressobj(-15);"
                       "o=d.decompress(sys.stdin.buffer.read());"
                       "assert d.eof and not d.unused_data;sys.stdout.buffer.write(o)"),
                out.data());
    QVERIFY(inflated == payload);

    // Read raw: deflate data made by zlib through Python, as ZIP members hold it.
    PEER_OUTPUT(deflated, QStringLiteral("python3"),
                python("import zlib,sys;c=zlib.compressobj(9,zlib.DEFLATED,-15);"
                       "sys.stdout.buffer.write(c.compress(sys.stdin.buffer.read())+c.flush())"),
                payload);
    QBuffer in;
    in.setData(deflated);
    MoxCompressionDevice dev(&in, false, MoxCompressionDevice::GZip);
    // Without this the device would look for the gzip magic, not find it, and hand the deflate
    // data through unchanged, as gzipPassesOtherDataThrough() expects of input without a header.
    dev.setSkipHeaders();
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QVERIFY(dev.readAll() == payload);
    QVERIFY(dev.atEnd());
}

void tst_MoxCompressionDevice::gzipPassesOtherDataThrough_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("text") << QByteArray("not compressed at all, just text\n");
    // Five bytes cannot hold the fixed 10-byte header, so at the start of the input they count as
    // ordinary data. After a complete member a header cut short is truncation instead; see the
    // "gzip header cut" row of bytesAfterTheLastStream_data().
    QTest::newRow("magic but shorter than a header") << QByteArray("\x1f\x8b\x08\x00\x00", 5);
    QTest::newRow("empty") << QByteArray();
    // The gzip magic test comes first, so zlib data is not inflated.
    QTest::newRow("zlib stream") << QByteArray::fromHex("789c4b4c4a0600024d0127");
    // Longer than the 8192-byte buffer, so passing data through has to go on past the block in
    // which the magic was looked for.
    QTest::newRow("large") << mixedPayload(50000, 4);
}

void tst_MoxCompressionDevice::gzipPassesOtherDataThrough()
{
    QFETCH(QByteArray, data);
    QCOMPARE(readAllFrom(data, MoxCompressionDevice::GZip), data);
}

// An empty "warning" means that none may appear, and an empty "message" that the error text is not
// checked. "errorAfterClose" is the value of error() once the device is closed; the codecs differ
// there.
void tst_MoxCompressionDevice::badInput_data()
{
    QTest::addColumn<QString>("peerName");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QFileDevice::FileError>("errorAfterClose");
    const QString truncated = QStringLiteral("Unexpected end of compressed data");
    const QString corrupt = QStringLiteral("Corrupt compressed data");
    const QFileDevice::FileError noError = QFileDevice::NoError;
    for (const char *name : {"gzip", "bzip2", "xz", "lzma", "zstd"}) {
        QTest::addRow("%s cut in half", name)
            << QString::fromLatin1(name) << "half" << QString() << truncated << noError;
        QTest::addRow("%s last byte missing", name)
            << QString::fromLatin1(name) << "lastbyte" << QString() << truncated << noError;
    }
    // gzip is not in this list because an empty input is no error for that type: it passes through
    // as empty data.
    for (const char *name : {"bzip2", "xz", "zstd"})
        QTest::addRow("%s empty", name)
            << QString::fromLatin1(name) << "empty" << QString() << truncated << noError;
    // For flipped bytes the gzip and xz rows leave the message open. What still has to hold is a
    // further read returning -1 and atEnd() staying false.
    QTest::newRow("gzip corrupt") << "gzip"
                                  << "flip" << QString() << QString() << noError;
    QTest::newRow("xz corrupt") << "xz"
                                << "flip" << QString() << QString() << noError;
    QTest::newRow("xz not xz") << "xz"
                               << "text" << QString() << corrupt << noError;
    // libbzip2 releases its state at the error, so terminating fails at close.
    QTest::newRow("bzip2 not bzip2")
        << "bzip2"
        << "text"
        << "^bzDecompress error, stream does not start with the right magic bytes$" << corrupt
        << QFileDevice::UnspecifiedError;
    QTest::newRow("bzip2 corrupt block")
        << "bzip2"
        << "flip"
        << "^bzDecompress error, data integrity error$" << corrupt << QFileDevice::UnspecifiedError;
    // The library returns its error codes as a size_t, so the warning contains a very large
    // number; the pattern takes any digits followed by some text.
    QTest::newRow("zstd corrupt") << "zstd"
                                  << "flip"
                                  << "^ZSTD_decompressStream returned \\d+ .+" << corrupt
                                  << noError;
    QTest::newRow("zstd not zstd")
        << "zstd"
        << "text"
        << "^ZSTD_decompressStream returned \\d+ Unknown frame descriptor$" << corrupt << noError;
}

// Damages a valid stream as the row says and checks that the device gives the payload up to the
// damage, then an error, and does not pass the loss off as a normal end.
void tst_MoxCompressionDevice::badInput()
{
    QFETCH(QString, peerName);
    QFETCH(QString, damage);
    QFETCH(QString, warning);
    QFETCH(QString, message);
    QFETCH(QFileDevice::FileError, errorAfterClose);
    const Peer p = peer(peerName);
    const QByteArray payload = mixedPayload(150000, 13);
    PEER_OUTPUT(compressed, p.program, p.compress, payload);
    QByteArray input = compressed;
    // "flip" changes 16 bytes starting a third of the way in: in a stream of 90000 bytes those are
    // 30000 to 30015. XOR with 0x55 changes each of them whatever its value, so the damage cannot
    // come out as the same bytes.
    if (damage == QLatin1String("half"))
        input.truncate(input.size() / 2);
    else if (damage == QLatin1String("lastbyte"))
        input.chop(1);
    else if (damage == QLatin1String("empty"))
        input.clear();
    else if (damage == QLatin1String("zeros"))
        input += QByteArray(1024, '\0');
    else if (damage == QLatin1String("text"))
        input = "This is plain text and no compressed stream of any kind.\n";
    else if (damage == QLatin1String("flip"))
        for (qsizetype i = input.size() / 3; i < input.size() / 3 + 16; ++i)
            input[i] = char(input[i] ^ 0x55);
    // This works in two directions: it exempts the message from the failOnWarning() pattern set in
    // init(), and it fails the test if the message does not come. It must be called before the
    // device reads.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));

    QBuffer buffer;
    buffer.setData(input);
    MoxCompressionDevice dev(&buffer, false, p.type);
    // Opening succeeds even for damaged or empty input, since the damage is found when the data is
    // read.
    QVERIFY(dev.open(QIODevice::ReadOnly));
    const QByteArray got = dev.readAll();
    // Corrupt data may decode to garbage before the damage shows.
    if (damage != QLatin1String("flip"))
        QVERIFY(payload.startsWith(got));
    if (damage == QLatin1String("zeros"))
        QCOMPARE(got.size(), payload.size());
    // The damage is reported, never a clean end.
    char c;
    // readAll() returns a byte array and cannot signal failure, so one more read is needed to
    // learn whether the data ended or broke off.
    QCOMPARE(dev.read(&c, 1), qint64(-1));
    QVERIFY(!dev.atEnd());
    if (!message.isEmpty()) {
        QCOMPARE(dev.errorString(), message);
        // Ties the flag to the text: it is set for input that stopped too early and clear for
        // input that is wrong.
        QCOMPARE(dev.isTruncated(), message == QLatin1String("Unexpected end of compressed data"));
    }
    dev.close();
    QCOMPARE(dev.error(), errorAfterClose);
}

void tst_MoxCompressionDevice::gzipHeaderAndTrailerChecks_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("readable");
    // The damage goes into the first member or into the second of two:
    // each member's header and trailer are checked.
    const char *const cases[][2] = {{"intact", "intact"},
                                    {"all optional fields, header CRC right", "fields"},
                                    {"reserved flag 0x20", "flag20"},
                                    {"reserved flag 0x80", "flag80"},
                                    {"method 7", "method"},
                                    {"header CRC wrong", "hcrc"},
                                    {"CRC-32 wrong", "crc"},
                                    {"size wrong", "isize"}};
    // Gives 2 x 8 = 16 rows. The "damage" column joins the member number and the kind, so "2crc"
    // means a wrong CRC-32 in the second member; the test takes the two apart again.
    for (const int member : {1, 2}) {
        for (const auto &c : cases) {
            const bool readable = qstrcmp(c[1], "intact") == 0 || qstrcmp(c[1], "fields") == 0;
            QTest::addRow("member %d: %s", member, c[0])
                << QString::number(member) + QLatin1String(c[1]) << readable;
        }
    }
}

// A member with FLG as given and, after the fixed header, the fields those
// flags announce; FHCRC gets the right header CRC unless badHeaderCrc.
static QByteArray gzipMember(const QByteArray &gzipOutput, char flags, bool badHeaderCrc = false)
{
    // This relies on gzipOutput having no optional fields, so that its deflate data starts at
    // offset 10. The caller ensures it with gzip -n; with a name in the header the cut would fall
    // inside the header.
    QByteArray header = gzipOutput.left(10);
    header[3] = flags;
    // The extra field starts with its length, 5, low byte first. It covers one subfield: the
    // identifier "AB", the length 1 as two bytes, and the byte "x". The fields have to be appended
    // in this order, as flags alone say which are present and nothing marks where one begins.
    if (flags & 0x04)
        header += QByteArray("\x05\x00"
                             "AB\x01\x00x",
                             7); // one extra subfield
    // The lengths 9 here and 10 for the comment include the terminating NUL, which is the only
    // thing that ends these fields.
    if (flags & 0x08)
        header += QByteArray("name.txt", 9);
    if (flags & 0x10)
        header += QByteArray("a comment", 10);
    if (flags & 0x02) {
        // The header check is the low 16 bits of the CRC-32 over all header bytes before it, so it
        // has to be computed after the optional fields and appended last.
        const quint16 crc = quint16(
            crc32(0, reinterpret_cast<const Bytef *>(header.constData()), uInt(header.size())));
        // Low byte first, then the high byte. Inverting turns over all 16 bits, so the wrong value
        // differs from the right one in both bytes.
        header += char(badHeaderCrc ? ~crc : crc);
        header += char((badHeaderCrc ? ~crc : crc) >> 8);
    }
    return header + gzipOutput.mid(10);
}

// Puts a damaged member before or after an intact one and checks that the device accepts and
// refuses the same inputs as GNU gzip.
void tst_MoxCompressionDevice::gzipHeaderAndTrailerChecks()
{
    QFETCH(QString, damage);
    QFETCH(bool, readable);
    const QByteArray payload = mixedPayload(40000, 17);
    // -n leaves name and time out of the header. The flags byte is then 0 and the header exactly
    // 10 bytes, which gzipMember() and the fixed offsets below depend on.
    PEER_OUTPUT(plainMember, QStringLiteral("gzip"), QStringList({"-c", "-n"}), payload);
    QByteArray damaged = plainMember;
    const QString kind = damage.mid(1);
    // Offset 2 is the method and offset 3 the flags. The trailer is the last 8 bytes: the CRC-32
    // at size - 8, then the length at size - 4, both low byte first. Flipping the lowest bit of
    // the length turns 40000 into 40001.
    if (kind == QLatin1String("fields"))
        damaged = gzipMember(plainMember, 0x02 | 0x04 | 0x08 | 0x10);
    else if (kind == QLatin1String("flag20"))
        damaged[3] = char(0x20);
    else if (kind == QLatin1String("flag80"))
        damaged[3] = char(0x80);
    else if (kind == QLatin1String("method"))
        damaged[2] = char(7);
    else if (kind == QLatin1String("hcrc"))
        damaged = gzipMember(plainMember, 0x02, true);
    else if (kind == QLatin1String("crc"))
        damaged[damaged.size() - 8] = char(damaged[damaged.size() - 8] ^ 1);
    else if (kind == QLatin1String("isize"))
        damaged[damaged.size() - 4] = char(damaged[damaged.size() - 4] ^ 1);
    const QByteArray input = damage.startsWith('1') ? damaged + plainMember : plainMember + damaged;

    // GNU gzip is the second opinion.
    const MoxTest::PeerRun peerRun = MoxTest::runPeer(QStringLiteral("gzip"), {"-t"}, {}, input);
    QVERIFY2(peerRun.finished, qPrintable(peerRun.failure()));
    // Confirms the row itself first: if gzip does not judge the input as the table says, the
    // expectation is wrong and the device's result would mean nothing.
    QCOMPARE(peerRun.exitCode == 0, readable);

    QBuffer buffer;
    buffer.setData(input);
    MoxCompressionDevice dev(&buffer, false, MoxCompressionDevice::GZip);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    const QByteArray got = dev.readAll();
    if (readable) {
        // Both members must come out, which also shows that the optional fields were skipped by
        // their exact length; one byte more or less would break the deflate data behind them.
        QVERIFY(got == payload + payload);
        QVERIFY(dev.atEnd());
        return;
    }
    char c;
    QCOMPARE(dev.read(&c, 1), qint64(-1));
    QCOMPARE(dev.errorString(), QStringLiteral("Corrupt compressed data"));
    // A wrong header or trailer value is corruption even where it sits in the last bytes of the
    // input, since nothing is missing there.
    QVERIFY(!dev.isTruncated());
}

// Each row puts a tail behind a complete stream. "peerExit" is the exit status of the tool for the
// same bytes; it can be nonzero although the outcome here is a warning, since xz and zstd treat
// such tails as errors.
void tst_MoxCompressionDevice::bytesAfterTheLastStream_data()
{
    QTest::addColumn<QString>("peerName");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<bool>("streamFollows"); // a second stream after the tail
    QTest::addColumn<QString>("outcome");    // "end", "warning", "truncated", "corrupt"
    QTest::addColumn<int>("peerExit");       // of the codec's tool: where it agrees
    // 10240 zeros are one full tar record, 20 blocks of 512 bytes, the padding that a stream
    // written with tape blocking can carry.
    const QByteArray tape(10240, '\0');
    // GNU gzip skips zeros to the end silently and warns (exit 2) of others.
    QTest::newRow("gzip zeros") << "gzip" << QByteArray(1024, '\0') << false << "end" << 0;
    QTest::newRow("gzip tape blocking") << "gzip" << tape << false << "end" << 0;
    QTest::newRow("gzip garbage") << "gzip" << QByteArray("garbage!") << false << "warning" << 2;
    QTest::newRow("gzip zeros, then garbage")
        << "gzip" << QByteArray("\0\0\0x", 4) << false << "warning" << 2;
    // The second byte settles that no member starts here, so these are stray bytes. In the next
    // row the input ends after 0x1f, and what follows could have been a member, so that counts as
    // cut short.
    QTest::newRow("gzip magic byte, then other")
        << "gzip" << QByteArray("\x1fX") << false << "warning" << 2;
    QTest::newRow("gzip magic cut") << "gzip" << QByteArray("\x1f") << false << "truncated" << 1;
    QTest::newRow("gzip header cut")
        << "gzip" << QByteArray("\x1f\x8b\x08\x00", 4) << false << "truncated" << 1;
    // This is a whole fixed header, the 4 bytes given and "junkju". The deflate data then starts
    // with "n", 0x6e, whose bits 1 and 2 give block type 3, which deflate does not define.
    QTest::newRow("gzip member of junk")
        << "gzip" << QByteArray("\x1f\x8b\x08\x00junkjunkjunkjunk", 20) << false << "corrupt" << 1;
    // bzip2 warns of every byte after the last stream, exit 0.
    QTest::newRow("bzip2 tape blocking") << "bzip2" << tape << false << "warning" << 0;
    QTest::newRow("bzip2 garbage") << "bzip2" << QByteArray("garbage!") << false << "warning" << 0;
    // After "BZh" a stream needs a digit from 1 to 9, so the X rules one out. "BZh" at the end of
    // the input, in the row after, leaves the question open and is truncation.
    QTest::newRow("bzip2 not a block size")
        << "bzip2" << QByteArray("BZhX") << false << "warning" << 0;
    QTest::newRow("bzip2 magic cut") << "bzip2" << QByteArray("BZh") << false << "truncated" << 2;
    // xz takes stream padding, and fails on anything else, where the data is
    // ended with a warning here as GNU tar and bsdtar go on reading a tar.
    QTest::newRow("xz stream padding") << "xz" << QByteArray(4, '\0') << false << "end" << 0;
    QTest::newRow("xz tape blocking") << "xz" << tape << false << "end" << 0;
    QTest::newRow("xz padding between streams")
        << "xz" << QByteArray(8, '\0') << true << "end" << 0;
    // Stream padding has to be a multiple of four zeros. Three of them, or the five in the next
    // row, are not padding, so the data ends at the first stream.
    QTest::newRow("xz zeros, not padding")
        << "xz" << QByteArray(3, '\0') << false << "warning" << 1;
    // The second stream is valid but must not be read: with an outcome other than "end" the
    // expected data is the first payload alone, and the warning counts the second stream among the
    // ignored bytes.
    QTest::newRow("xz zeros, not padding, then a stream")
        << "xz" << QByteArray(5, '\0') << true << "warning" << 1;
    QTest::newRow("xz garbage") << "xz" << QByteArray("garbage!") << false << "warning" << 1;
    QTest::newRow("xz magic cut") << "xz"
                                  << QByteArray("\xfd"
                                                "7z")
                                  << false << "truncated" << 1;
    // The four zeros are valid padding and are skipped; the cut magic behind them must still be
    // noticed and not be taken for more padding or stray bytes.
    QTest::newRow("xz magic cut after padding") << "xz"
                                                << QByteArray("\0\0\0\0\xfd"
                                                              "7z",
                                                              7)
                                                << false << "truncated" << 1;
    QTest::newRow("zstd tape blocking") << "zstd" << tape << false << "warning" << 1;
    QTest::newRow("zstd garbage") << "zstd" << QByteArray("garbage!") << false << "warning" << 1;
    QTest::newRow("zstd magic cut")
        << "zstd" << QByteArray("\x28\xb5") << false << "truncated" << 1;
    // A skippable frame is a magic number, a length in 4 bytes, low byte first, and that many
    // bytes: 4 + 4 + 2 = 10 here. The format tells decoders to step over it, so the second
    // stream's data must follow directly.
    QTest::newRow("zstd skippable frame") << "zstd"
                                          << QByteArray("\x50\x2a\x4d\x18\x02\x00\x00\x00"
                                                        "ab",
                                                        10)
                                          << true << "end" << 0;
}

// After the last complete stream, padding the format allows is skipped,
// other bytes end the data with a warning, and a stream start cut short is
// truncation; decoding stops at the same byte as the codec's tool.
void tst_MoxCompressionDevice::bytesAfterTheLastStream()
{
    QFETCH(QString, peerName);
    QFETCH(QByteArray, tail);
    QFETCH(bool, streamFollows);
    QFETCH(QString, outcome);
    QFETCH(int, peerExit);
    const Peer p = peer(peerName);
    const QByteArray a = mixedPayload(30000, 21);
    const QByteArray b = mixedPayload(7000, 22);
    PEER_OUTPUT(streamA, p.program, p.compress, a);
    PEER_OUTPUT(streamB, p.program, p.compress, b);
    const QByteArray input = streamA + tail + (streamFollows ? streamB : QByteArray());
    // The second payload is expected just where the tail may be skipped and a stream follows it.
    // In the other cases decoding stops after the first stream.
    const QByteArray expected = outcome == QLatin1String("end") && streamFollows ? a + b : a;

    const MoxTest::PeerRun peerRun = MoxTest::runPeer(p.program, p.decompress, {}, input);
    QVERIFY2(peerRun.finished, qPrintable(peerRun.failure()));
    // The tool's verdict is checked before the device's, so a tool that behaves differently from
    // the table is reported as such.
    QCOMPARE(peerRun.exitCode, peerExit);
    if (outcome != QLatin1String("corrupt"))
        QVERIFY(peerRun.out == expected);

    // The count takes in everything behind the first stream, including zeros that were looked at
    // before the stray byte: "\0\0\0x" gives 4, and five zeros with a stream after them give 5
    // plus that stream's size.
    if (outcome == QLatin1String("warning"))
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Ignoring %1 bytes after the end of the "
                                                       "compressed data")
                                            .arg(input.size() - streamA.size())));
    QBuffer buffer;
    buffer.setData(input);
    MoxCompressionDevice dev(&buffer, false, p.type);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    const QByteArray got = dev.readAll();
    char c;
    if (outcome == QLatin1String("end") || outcome == QLatin1String("warning")) {
        QVERIFY(got == expected);
        QVERIFY(dev.atEnd());
        QCOMPARE(dev.read(&c, 1), qint64(0));
        QCOMPARE(dev.error(), QFileDevice::NoError);
        return;
    }
    // The first stream is complete, so its data must be delivered in full before the error. The
    // following read then returns -1.
    QVERIFY(got == a);
    QCOMPARE(dev.read(&c, 1), qint64(-1));
    QCOMPARE(dev.isTruncated(), outcome == QLatin1String("truncated"));
    QCOMPARE(dev.errorString(), dev.isTruncated()
                                    ? QStringLiteral("Unexpected end of compressed data")
                                    : QStringLiteral("Corrupt compressed data"));
}

// The "none" row holds seeking without a coder to the same results as with one, so callers need
// not know whether a file is compressed.
void tst_MoxCompressionDevice::seeking_data()
{
    QTest::addColumn<QString>("peerName");
    for (const char *name : {"gzip", "bzip2", "xz", "lzma", "zstd", "none"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void tst_MoxCompressionDevice::seeking()
{
    QFETCH(QString, peerName);
    const Peer p = peer(peerName);
    const QByteArray payload = mixedPayload(100000, 17);
    QByteArray compressed = payload;
    // PEER_OUTPUT declares its result inside this block, so the bytes are copied out to the
    // variable above. Without compression the payload itself is the stream.
    if (p.type != MoxCompressionDevice::None) {
        PEER_OUTPUT(out, p.program, p.compress, payload);
        compressed = out;
    }
    QBuffer buffer;
    buffer.setData(compressed);
    MoxCompressionDevice dev(&buffer, false, p.type);
    QVERIFY(dev.open(QIODevice::ReadOnly));

    QCOMPARE(dev.read(1000), payload.left(1000));
    QVERIFY(dev.seek(500)); // backward: rewinds and decodes again
    QCOMPARE(dev.pos(), qint64(500));
    // Comparing the bytes matters more than pos(): a rewind that reset the counter but not the
    // decoder would report the right position with wrong data.
    QCOMPARE(dev.read(500), payload.mid(500, 500));
    QVERIFY(dev.seek(1200)); // forward, within what was decoded ahead
    QCOMPARE(dev.read(10), payload.mid(1200, 10));
    QVERIFY(dev.seek(70000)); // forward, decoding and discarding
    QCOMPARE(dev.pos(), qint64(70000));
    QCOMPARE(dev.read(3000), payload.mid(70000, 3000));
    // Position 73000 is far past the target, so this rewinds a second time, now after a long
    // forward seek, and has to skip 20000 bytes from the start again.
    QVERIFY(dev.seek(20000));
    QCOMPARE(dev.read(10), payload.mid(20000, 10));
    QVERIFY(dev.seek(0));
    QVERIFY(dev.readAll() == payload);
    QVERIFY(dev.atEnd());
    // From 99990 to the end of 100000 bytes leaves 10. The end state reached before must be
    // cleared by the rewind, or nothing would be read.
    QVERIFY(dev.seek(99990)); // backward again after the end was reached
    QCOMPARE(dev.readAll(), payload.right(10));
    // The end itself is a valid position: the seek succeeds and reading there gives no bytes.
    // Going beyond it fails, as seekingPastTheEnd() checks.
    QVERIFY(dev.seek(payload.size()));
    QCOMPARE(dev.read(10), QByteArray());
}

void tst_MoxCompressionDevice::seekingPastTheEnd()
{
    const QByteArray payload = mixedPayload(3000, 19);
    QBuffer buffer;
    buffer.setData(writeThrough(MoxCompressionDevice::GZip, payload));
    MoxCompressionDevice dev(&buffer, false, MoxCompressionDevice::GZip);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    // A forward seek decodes and discards, and the data gives out at 3000 of the 5000 bytes, so it
    // must report failure.
    QVERIFY(!dev.seek(5000));
    QVERIFY(!dev.seek(-1));
    // The failed seek used up the stream, yet going back to the start has to work and give the
    // whole payload again.
    QVERIFY(dev.seek(0));
    QVERIFY(dev.readAll() == payload);
}

void tst_MoxCompressionDevice::reopenCountsFromZero()
{
    const QByteArray payload = mixedPayload(50000, 23);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.gz"));
    {
        // With just a path, the ".gz" suffix chooses the compression.
        MoxCompressionDevice dev(path);
        QVERIFY(dev.open(QIODevice::WriteOnly));
        QCOMPARE(dev.write(payload), qint64(payload.size()));
        dev.close();
        // A second stream over the same file replaces the first.
        QVERIFY(dev.open(QIODevice::WriteOnly));
        // The count from the first stream, 50000, must not carry over to the second opening.
        QCOMPARE(dev.pos(), qint64(0));
        QCOMPARE(dev.write(payload.left(20000)), qint64(20000));
        dev.close();
    }
    MoxCompressionDevice dev(path);
    QCOMPARE(dev.compressionType(), MoxCompressionDevice::GZip);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QCOMPARE(dev.read(7000), payload.left(7000));
    // Closed in the middle, with decoded bytes still buffered. The next opening must not deliver
    // these or continue at 7000.
    dev.close();
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QCOMPARE(dev.pos(), qint64(0));
    // A position left over from before would make this seek start from the wrong place, so the
    // bytes read next are compared with the payload at 100.
    QVERIFY(dev.seek(100));
    QCOMPARE(dev.read(100), payload.mid(100, 100));
    QVERIFY(dev.seek(0));
    // 20000 bytes, neither 50000 nor 70000: the second writing replaced the first stream and was
    // not appended to it.
    QVERIFY(dev.readAll() == payload.left(20000));
}

void tst_MoxCompressionDevice::fullDisk_data()
{
    QTest::addColumn<Type>("type");
    QTest::newRow("gzip") << MoxCompressionDevice::GZip;
    QTest::newRow("bzip2") << MoxCompressionDevice::BZip2;
    QTest::newRow("xz") << MoxCompressionDevice::Xz;
    QTest::newRow("zstd") << MoxCompressionDevice::Zstd;
    QTest::newRow("none") << MoxCompressionDevice::None;
}

void tst_MoxCompressionDevice::fullDisk()
{
    QFETCH(Type, type);
    // Far less room than the compressed payload needs, so the refusal comes while data is still
    // being written.
    RefusingDevice disk(10000);
    QVERIFY(disk.open(QIODevice::WriteOnly));
    MoxCompressionDevice dev(&disk, false, type);
    QVERIFY(dev.open(QIODevice::WriteOnly));
    // Random data hardly compresses, so it must reach the disk early.
    const QByteArray payload = mixedPayload(2000000, 29);
    qint64 total = 0;
    bool refused = false;
    // Offers 100000 bytes at a time, up to 20 times, and stops at the first write that is not
    // accepted in full.
    for (qsizetype at = 0; at < payload.size() && !refused; at += 100000) {
        const qint64 n = dev.write(payload.mid(at, 100000));
        refused = n < 100000;
        // A write may return -1; counting that as 0 keeps the total to bytes that were really
        // accepted.
        total += qMax(n, qint64(0));
    }
    if (!refused) {
        dev.close(); // a coder may hold everything until the end
    } else {
        // Later writes do not go on as if nothing happened.
        QCOMPARE(dev.write("more", 4), qint64(0));
        dev.close();
    }
    QCOMPARE(dev.error(), QFileDevice::WriteError);
    QCOMPARE(dev.errorString(), QStringLiteral("Could not write. Partition full?"));
    QVERIFY(total < payload.size());
    // The full room was used: the part of the last block that still fitted was written and not
    // dropped.
    QCOMPARE(disk.accepted, qint64(10000));
}

// /dev/full is a Linux device that opens normally and fails each write with ENOSPC, so this takes
// the route through a real file that RefusingDevice does not cover.
void tst_MoxCompressionDevice::realFullDisk()
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QFAIL("/dev/full is needed to simulate a full disk");
    MoxCompressionDevice dev(QStringLiteral("/dev/full"), MoxCompressionDevice::GZip);
    QVERIFY(dev.open(QIODevice::WriteOnly));
    // The result is ignored on purpose in this test: depending on buffering, the failure can
    // surface during the write or at close(), so the error is looked at after both.
    dev.write(mixedPayload(300000, 31));
    dev.close();
    // The file's own report is taken over; Qt files call ENOSPC a resource error.
    QVERIFY2(dev.error() == QFileDevice::WriteError || dev.error() == QFileDevice::ResourceError,
             qPrintable(QString::number(dev.error())));
    QVERIFY(dev.errorString().contains(QLatin1String("No space left")));
}

// The source breaks off halfway with an error of its own. This must be reported as a read error
// with the source's text, and not as truncated data, although the decoder sees the same missing
// bytes.
void tst_MoxCompressionDevice::underlyingReadFailure()
{
    const QByteArray payload = mixedPayload(100000, 37);
    const QByteArray compressed = writeThrough(MoxCompressionDevice::GZip, payload);
    FailingReadDevice source(compressed, compressed.size() / 2);
    QVERIFY(source.open(QIODevice::ReadOnly));
    MoxCompressionDevice dev(&source, false, MoxCompressionDevice::GZip);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    const QByteArray got = dev.readAll();
    // What was decoded before the failure is still delivered, and it must be a true beginning of
    // the payload.
    QVERIFY(!got.isEmpty());
    QVERIFY(payload.startsWith(got));
    char c;
    QCOMPARE(dev.read(&c, 1), qint64(-1));
    QVERIFY(!dev.atEnd());
    QCOMPARE(dev.error(), QFileDevice::ReadError);
    QVERIFY2(dev.errorString().contains(QLatin1String("simulated read failure")),
             qPrintable(dev.errorString()));
}

// The rule for the state of the underlying device: if open() had to open it, close() closes it
// again, and if the caller had opened it already, it stays open for the caller.
void tst_MoxCompressionDevice::underlyingDeviceOpenedAndClosed()
{
    const QByteArray compressed = writeThrough(MoxCompressionDevice::Xz, "abc");
    QBuffer closed;
    closed.setData(compressed);
    {
        MoxCompressionDevice dev(&closed, false, MoxCompressionDevice::Xz);
        QVERIFY(dev.open(QIODevice::ReadOnly));
        QVERIFY(closed.openMode() & QIODevice::ReadOnly);
        QCOMPARE(dev.readAll(), QByteArray("abc"));
        dev.close();
        QVERIFY(!closed.isOpen());
    }
    QBuffer alreadyOpen;
    alreadyOpen.setData(compressed);
    QVERIFY(alreadyOpen.open(QIODevice::ReadOnly));
    MoxCompressionDevice dev(&alreadyOpen, false, MoxCompressionDevice::Xz);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QCOMPARE(dev.readAll(), QByteArray("abc"));
    dev.close();
    QVERIFY(alreadyOpen.isOpen());
}

void tst_MoxCompressionDevice::underlyingDeviceCannotOpen()
{
    QTemporaryDir dir;
    // The temporary directory is new and empty, so the file cannot exist.
    MoxCompressionDevice dev(dir.filePath(QStringLiteral("missing.gz")));
    QVERIFY(!dev.open(QIODevice::ReadOnly));
    // A failed open must leave the device closed, or a caller checking isOpen() would go on to
    // read from it.
    QVERIFY(!dev.isOpen());
    QCOMPARE(dev.error(), QFileDevice::OpenError);
    // The operating system's text for the missing file has to reach the caller through the
    // device's own error string.
    QVERIFY(dev.errorString().contains(QLatin1String("No such file")));
    // Reading and writing at once is not a compressed stream.
    QVERIFY(!dev.open(QIODevice::ReadWrite));
}

void tst_MoxCompressionDevice::typeFromFileName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<Type>("type");
    const QList<std::pair<const char *, Type>> suffixes = {
        {"gz", MoxCompressionDevice::GZip},   {"tgz", MoxCompressionDevice::GZip},
        {"taz", MoxCompressionDevice::GZip},  {"bz2", MoxCompressionDevice::BZip2},
        {"tbz", MoxCompressionDevice::BZip2}, {"tbz2", MoxCompressionDevice::BZip2},
        {"tb2", MoxCompressionDevice::BZip2}, {"tz2", MoxCompressionDevice::BZip2},
        {"xz", MoxCompressionDevice::Xz},     {"txz", MoxCompressionDevice::Xz},
        {"lzma", MoxCompressionDevice::Xz},   {"tlz", MoxCompressionDevice::Xz},
        {"zst", MoxCompressionDevice::Zstd},  {"tzst", MoxCompressionDevice::Zstd},
    };
    // Two rows for each suffix: "a.gz", and "/x.y/a.tar.GZ", which adds a dot in a folder name, a
    // second suffix and capitals.
    for (const auto &[suffix, type] : suffixes) {
        const QString name = QString::fromLatin1(suffix);
        QTest::addRow("a.%s", suffix) << QStringLiteral("a.") + name << type;
        QTest::addRow("/x.y/a.tar.%s upper case", suffix)
            << QStringLiteral("/x.y/a.tar.") + name.toUpper() << type;
    }
    // Only the whole suffix after the last dot counts.
    QTest::newRow(".gz.txt") << "a.gz.txt" << MoxCompressionDevice::None;
    // A name that merely equals a suffix has none, because there is no dot in it.
    QTest::newRow("no dot") << "tgz" << MoxCompressionDevice::None;
    QTest::newRow("suffix run on") << "a.tgzx" << MoxCompressionDevice::None;
    QTest::newRow("ends in gz, no dot") << "a.targz" << MoxCompressionDevice::None;
    QTest::newRow("dot in a folder") << "/d.gz/file" << MoxCompressionDevice::None;
    // The leading dot counts like any other, so a hidden file called just ".gz" has the suffix
    // "gz".
    QTest::newRow("hidden .gz") << "/d/.gz" << MoxCompressionDevice::GZip;
    QTest::newRow("plain tar") << "a.tar" << MoxCompressionDevice::None;
    // lzip and compress have no coder here.
    QTest::newRow("lzip") << "a.tar.lz" << MoxCompressionDevice::None;
    QTest::newRow("compress") << "a.tar.Z" << MoxCompressionDevice::None;
    QTest::newRow("empty") << "" << MoxCompressionDevice::None;
}

void tst_MoxCompressionDevice::typeFromFileName()
{
    QFETCH(QString, fileName);
    QFETCH(Type, type);
    QCOMPARE(MoxCompressionDevice::compressionTypeForFileName(fileName), type);
    // The constructor has to agree with the static function. No file is opened, so the paths in
    // the table need not exist.
    QCOMPARE(MoxCompressionDevice(fileName).compressionType(), type);
}

void tst_MoxCompressionDevice::fileNameChoosesCompression_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("kind");
    const QList<std::pair<const char *, const char *>> rows = {
        {"gz", "gzip"},
        {"tgz", "gzip"},
        {"taz", "gzip"},
        {"TGZ", "gzip"},
        {"bz2", "bzip2"},
        {"tbz", "bzip2"},
        {"tbz2", "bzip2"},
        {"tb2", "bzip2"},
        {"tz2", "bzip2"},
        {"xz", "xz"},
        {"txz", "xz"},
        {"zst", "zstd"},
        {"tzst", "zstd"},
        {"tar", "none"},
        {"lz", "none"},
        // Legacy lzma is read only; xz takes its place, as GNU tar writes
        // .tar.lzma and .tlz here.
        {"lzma", "xz"},
        {"tlz", "xz"},
    };
    for (const auto &[suffix, kind] : rows)
        QTest::addRow("%s", suffix) << QString::fromLatin1(suffix) << QString::fromLatin1(kind);
}

// What the file-name constructor writes is what the name promises, checked
// by the bytes themselves and by the real tool.
void tst_MoxCompressionDevice::fileNameChoosesCompression()
{
    // Writes through a device that knows nothing but the path, checks the bytes by magic and by
    // tool, then reads them back the same way.
    QFETCH(QString, suffix);
    QFETCH(QString, kind);
    const QByteArray payload = mixedPayload(100000, 41);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("written.") + suffix);
    {
        MoxCompressionDevice dev(path);
        QVERIFY(dev.open(QIODevice::WriteOnly));
        QCOMPARE(dev.write(payload), qint64(payload.size()));
        dev.close();
        QCOMPARE(dev.error(), QFileDevice::NoError);
    }
    const QByteArray written = MoxTest::readFile(path);
    if (kind == QLatin1String("none")) {
        QVERIFY(written == payload);
    } else {
        // The magic test is needed besides the tools: xz also decodes legacy lzma, so for ".lzma"
        // and ".tlz" only the first bytes show that the xz format was written. On failure the
        // first 8 bytes are printed in hex.
        QVERIFY2(written.startsWith(magicOf(kind)), written.left(8).toHex().constData());
        const Peer p = peer(kind);
        PEER_OUTPUT(tested, p.program, p.test, written);
        PEER_OUTPUT(decompressed, p.program, p.decompress, written);
        QVERIFY(decompressed == payload);
    }
    MoxCompressionDevice reading(path);
    QVERIFY(reading.open(QIODevice::ReadOnly));
    QVERIFY(reading.readAll() == payload);
}

void tst_MoxCompressionDevice::typeFromMimeType_data()
{
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<Type>("type");
    // The names of the shared mime database, canonical and aliases, for the
    // streams and for tar files compressed with them; the bzip2 names moved
    // between releases, so all of them count.
    const QList<std::pair<const char *, Type>> names = {
        {"application/gzip", MoxCompressionDevice::GZip},
        {"application/x-gzip", MoxCompressionDevice::GZip},
        {"application/x-compressed-tar", MoxCompressionDevice::GZip},
        {"application/x-bzip2", MoxCompressionDevice::BZip2},
        {"application/x-bzip", MoxCompressionDevice::BZip2},
        {"application/bzip2", MoxCompressionDevice::BZip2},
        {"application/x-bzip2-compressed-tar", MoxCompressionDevice::BZip2},
        {"application/x-bzip-compressed-tar", MoxCompressionDevice::BZip2},
        {"application/x-xz", MoxCompressionDevice::Xz},
        {"application/x-xz-compressed-tar", MoxCompressionDevice::Xz},
        {"application/x-lzma", MoxCompressionDevice::Xz},
        {"application/x-lzma-compressed-tar", MoxCompressionDevice::Xz},
        {"application/zstd", MoxCompressionDevice::Zstd},
        {"application/x-zstd-compressed-tar", MoxCompressionDevice::Zstd},
        {"Application/X-GZIP", MoxCompressionDevice::GZip},
        // Through the mime database: types that inherit a compression.
        {"application/x-cpio-compressed", MoxCompressionDevice::GZip},
        {"image/svg+xml-compressed", MoxCompressionDevice::GZip},
        {"application/x-raw-disk-image-xz-compressed", MoxCompressionDevice::Xz},
        // Formats without a coder here.
        {"application/x-lzip", MoxCompressionDevice::None},
        {"application/x-lzip-compressed-tar", MoxCompressionDevice::None},
        {"application/x-compress", MoxCompressionDevice::None},
        {"application/x-tarz", MoxCompressionDevice::None},
        {"text/plain", MoxCompressionDevice::None},
        {"application/x-tar", MoxCompressionDevice::None},
        {"application/x-no-such-type", MoxCompressionDevice::None},
        {"", MoxCompressionDevice::None},
    };
    // An empty mime type would make an empty row name, so that row is called "empty".
    for (const auto &[name, type] : names)
        QTest::addRow("%s", *name ? name : "empty") << QString::fromLatin1(name) << type;
}

void tst_MoxCompressionDevice::typeFromMimeType()
{
    QFETCH(QString, mimeType);
    QFETCH(Type, type);
    QCOMPARE(MoxCompressionDevice::compressionTypeForMimeType(mimeType), type);
}

// The table holds the names the shared mime database really uses: each
// name it knows leads to the row, each suffix it knows means that row's
// compression, and data the real tools write is recognised through it.
void tst_MoxCompressionDevice::tableAgreesWithMimeDatabase()
{
    const QMimeDatabase db;
    // A missing database would make each lookup below invalid and skip most of the checks, so it
    // is reported first, with what to install.
    QVERIFY2(db.mimeTypeForName(QStringLiteral("application/x-compressed-tar")).isValid(),
             "the shared mime database is missing: install shared-mime-info");
    // Shared by all formats and by both kinds of names, so an entry that occurs twice anywhere in
    // the table fails; otherwise which row it led to would depend on their order.
    QSet<QString> seen;
    for (const MoxCompressionDevice::StreamFormat &format : MoxCompressionDevice::streamFormats()) {
        const QStringList names = format.mimeTypes + format.tarMimeTypes;
        const QStringList suffixes = format.suffixes + format.tarSuffixes;
        for (const QString &name : names + suffixes) {
            QVERIFY2(!seen.contains(name), qPrintable(name));
            seen.insert(name);
        }
        bool streamKnown = false;
        bool tarKnown = false;
        for (const QString &name : names) {
            QCOMPARE(MoxCompressionDevice::compressionTypeForMimeType(name), format.type);
            const QMimeType mime = db.mimeTypeForName(name);
            // Installed databases differ in the names they know, so an unknown one is passed over
            // here; the flags make sure further down that enough were known.
            if (!mime.isValid())
                continue;
            // The database's own name for it, which content detection gives.
            QVERIFY2(names.contains(mime.name()), qPrintable(name + " is " + mime.name()));
            if (format.mimeTypes.contains(name)) {
                streamKnown = true;
            } else {
                tarKnown = true;
                // A name for compressed tar files must inherit from one of the row's stream types.
                // It connects, for example, application/x-compressed-tar with application/gzip.
                bool inheritsStream = false;
                for (const QString &stream : format.mimeTypes)
                    inheritsStream = inheritsStream || mime.inherits(stream);
                QVERIFY2(inheritsStream, qPrintable(name));
            }
        }
        // Each format needs at least one stream name and one tar name that the database knows;
        // without this a row made up wholly of unknown names would pass unnoticed.
        QVERIFY2(streamKnown && tarKnown, qPrintable(format.mimeTypes.first()));
        for (const QString &suffix : suffixes) {
            QCOMPARE(
                MoxCompressionDevice::compressionTypeForFileName(QStringLiteral("a.") + suffix),
                format.type);
            // MatchExtension goes by the name alone, so no such file has to exist.
            const QMimeType byName =
                db.mimeTypeForFile(QStringLiteral("a.") + suffix, QMimeDatabase::MatchExtension);
            // GNU tar's .taz is gzip, the database's compress; .tz2 it does
            // not know.
            if (byName.isDefault() || suffix == QLatin1String("taz"))
                continue;
            QVERIFY2(names.contains(byName.name()), qPrintable(suffix + " is " + byName.name()));
        }
    }
    // The last link: the type found from the contents, with no file name to help, must lead to the
    // right compression through the table.
    for (const char *name : {"gzip", "bzip2", "xz", "zstd"}) {
        const Peer p = peer(QString::fromLatin1(name));
        PEER_OUTPUT(compressed, p.program, p.compress, mixedPayload(1000));
        const QMimeType found = db.mimeTypeForData(compressed);
        QCOMPARE(MoxCompressionDevice::compressionTypeForMimeType(found.name()), p.type);
    }
}

// Numbers outside the enum's known types must not act like None. The type is reported as None, but
// open() fails, whereas a real None device opens and copies the bytes.
void tst_MoxCompressionDevice::invalidType()
{
    QBuffer buffer;
    MoxCompressionDevice dev(&buffer, false, Type(6));
    QCOMPARE(dev.compressionType(), MoxCompressionDevice::None);
    QVERIFY(!dev.open(QIODevice::ReadOnly));
    // The refusal comes before the underlying device is touched.
    QVERIFY(!buffer.isOpen());
    QVERIFY(!MoxCompressionDevice::filterForCompressionType(Type(7)));
    // The file it would have used is not leaked (the sanitizer build checks).
    MoxCompressionDevice named(QStringLiteral("x.gz"), Type(5));
    QVERIFY(!named.open(QIODevice::ReadOnly));
}

// QPointer turns null when its object is deleted, which makes ownership visible after the devices
// are gone. Device `a` is destroyed while still open with data pending, so its stream must be
// finished before the buffer is deleted.
void tst_MoxCompressionDevice::autoDelete()
{
    QPointer<QBuffer> owned = new QBuffer;
    QPointer<QBuffer> borrowed = new QBuffer;
    {
        MoxCompressionDevice a(owned, true, MoxCompressionDevice::Zstd);
        MoxCompressionDevice b(borrowed, false, MoxCompressionDevice::Zstd);
        QVERIFY(a.open(QIODevice::WriteOnly));
        QCOMPARE(a.write("data"), qint64(4));
    }
    QVERIFY(owned.isNull());
    QVERIFY(!borrowed.isNull());
    // Still the test's to delete, since `b` was created without ownership.
    delete borrowed;
}

void tst_MoxCompressionDevice::deviceOptionsAndParent()
{
    QPointer<QBuffer> owned = new QBuffer;
    QPointer<QBuffer> borrowed = new QBuffer;
    auto *parent = new QObject;
    QPointer<MoxCompressionDevice> child = new MoxCompressionDevice(
        owned, MoxCompressionDevice::GZip, MoxCompressionDevice::OwnsInputDevice, parent);
    QCOMPARE(child->parent(), parent);
    QCOMPARE(child->compressionType(), MoxCompressionDevice::GZip);
    QVERIFY(child->open(QIODevice::WriteOnly));
    QCOMPARE(child->write("data"), qint64(4));
    {
        // Leaves options and parent at their defaults, which must mean that the buffer is not
        // owned and there is no parent.
        MoxCompressionDevice plain(borrowed, MoxCompressionDevice::Zstd);
        QVERIFY(!plain.parent());
        QVERIFY(plain.open(QIODevice::WriteOnly));
    }
    QVERIFY(!borrowed.isNull());
    // Nothing was written and close() was not called, so the zstd magic can have come only from
    // the device being opened and destroyed.
    QVERIFY(borrowed->data().startsWith(magicOf(QStringLiteral("zstd"))));
    // The parent deletes the device, which finishes its stream on the owned
    // buffer and deletes that.
    delete parent;
    QVERIFY(child.isNull());
    QVERIFY(owned.isNull());
    delete borrowed;
}

// The guiless main runs the tests under a QCoreApplication, so no display is needed. The .moc file
// included after it has to follow the class, because it holds the meta-object code for a Q_OBJECT
// class defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_MoxCompressionDevice)
#include "tst_moxcompressiondevice.moc"
