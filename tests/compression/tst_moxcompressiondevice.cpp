#include "compressiontestutil.h"

#include <MoxArchive/moxcompressiondevice.h>

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using Type = MoxCompressionDevice::CompressionType;
Q_DECLARE_METATYPE(MoxCompressionDevice::CompressionType)

namespace {

// The command-line peer of each type.
struct Peer
{
    Type type;
    QString program;
    QStringList compress;
    QStringList test;
    QStringList decompress;
};

Peer peer(const QString &name)
{
    const QStringList quiet = {QStringLiteral("-q")};
    if (name == QLatin1String("gzip"))
        return {MoxCompressionDevice::GZip, name, {"-c"}, {"-t"}, {"-dc"}};
    if (name == QLatin1String("bzip2"))
        return {MoxCompressionDevice::BZip2, name, {"-c"}, {"-t"}, {"-dc"}};
    if (name == QLatin1String("xz"))
        return {MoxCompressionDevice::Xz, name, {"-c"}, {"-t"}, {"-dc"}};
    if (name == QLatin1String("lzma"))
        return {MoxCompressionDevice::Xz, "xz", {"--format=lzma", "-c"}, {"-t"}, {"-dc"}};
    if (name == QLatin1String("zstd"))
        return {MoxCompressionDevice::Zstd, name, {"-q", "-c"}, {"-q", "-t"}, {"-q", "-dc"}};
    return {MoxCompressionDevice::None, "cat", {}, {}, {}};
}

QStringList python(const char *script)
{
    return {QStringLiteral("-c"), QString::fromLatin1(script)};
}

QByteArray readAllFrom(const QByteArray &compressed, Type type)
{
    QBuffer buffer;
    buffer.setData(compressed);
    MoxCompressionDevice dev(&buffer, false, type);
    if (!dev.open(QIODevice::ReadOnly))
        return QByteArray("open failed");
    return dev.readAll();
}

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
        dev.close();
    }
    return buffer.data();
}

// Accepts `room` bytes, then refuses every write, like a full disk.
class RefusingDevice : public QIODevice
{
public:
    explicit RefusingDevice(qint64 room) : room(room) {}
    qint64 accepted = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 len) override
    {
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
    FailingReadDevice(const QByteArray &data, qint64 failAt) : data(data), failAt(failAt) {}
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *out, qint64 maxlen) override
    {
        if (served >= failAt) {
            setErrorString(QStringLiteral("simulated read failure"));
            return -1;
        }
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
    void typeFromMimeType_data();
    void typeFromMimeType();
    void invalidType();
    void autoDelete();
};

void tst_MoxCompressionDevice::init()
{
    // Warnings are part of the contract: every expected one is declared.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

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
    RUN_TOOL_OK(compressed, program, args, payload);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stream"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(compressed);
    file.close();

    MoxCompressionDevice dev(path, type);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    // Odd small reads first (through QIODevice's buffer), then the rest.
    QByteArray got;
    while (got.size() < size / 2) {
        const QByteArray piece = dev.read(777);
        QVERIFY(!piece.isEmpty());
        got += piece;
    }
    got += dev.readAll();
    QCOMPARE(got.size(), payload.size());
    QVERIFY(got == payload);
    QVERIFY(dev.atEnd());
    char c;
    QCOMPARE(dev.read(&c, 1), qint64(0));
    QCOMPARE(dev.error(), QFileDevice::NoError);
    dev.close();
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
        QTest::addRow("%s empty first", name) << QString::fromLatin1(name) << 0 << 5000;
    }
}

void tst_MoxCompressionDevice::concatenatedStreams()
{
    QFETCH(QString, peerName);
    QFETCH(int, sizeA);
    QFETCH(int, sizeB);
    const Peer p = peer(peerName);
    const QByteArray a = mixedPayload(sizeA, 7);
    const QByteArray b = mixedPayload(sizeB, 8);
    RUN_TOOL_OK(streamA, p.program, p.compress, a);
    RUN_TOOL_OK(streamB, p.program, p.compress, b);

    QBuffer buffer;
    buffer.setData(streamA + streamB);
    MoxCompressionDevice dev(&buffer, false, p.type);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QVERIFY(dev.readAll() == a + b);
    QVERIFY(dev.atEnd());
}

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
        for (qsizetype piece : {1, 100, 8191, 8192, 8193, 50000}) {
            piece = qMin(piece, payload.size() - at);
            QCOMPARE(dev.write(payload.constData() + at, piece), qint64(piece));
            at += piece;
        }
        QCOMPARE(dev.write(payload.mid(at)), qint64(payload.size() - at));
        QCOMPARE(dev.pos(), qint64(size));
        dev.close();
        QCOMPARE(dev.error(), QFileDevice::NoError);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray compressed = file.readAll();
    RUN_TOOL_OK(tested, p.program, p.test, compressed);
    RUN_TOOL_OK(decompressed, p.program, p.decompress, compressed);
    QVERIFY(decompressed == payload);
    QVERIFY(readAllFrom(compressed, p.type) == payload);
}

void tst_MoxCompressionDevice::streamFormats_data()
{
    QTest::addColumn<Type>("type");
    QTest::addColumn<QByteArray>("prefix");
    QTest::newRow("gzip: member header with name")
        << MoxCompressionDevice::GZip << QByteArray("\x1f\x8b\x08\x08", 4);
    QTest::newRow("bzip2: block size 5") << MoxCompressionDevice::BZip2 << QByteArray("BZh5");
    // Stream header magic, then stream flags 0x00 0x01: CRC-32 check.
    QTest::newRow("xz: CRC-32 check") << MoxCompressionDevice::Xz
                                      << QByteArray("\xfd"
                                                    "7zXZ\x00\x00\x01",
                                                    8);
    QTest::newRow("zstd: frame magic")
        << MoxCompressionDevice::Zstd << QByteArray("\x28\xb5\x2f\xfd", 4);
}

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
        QFile file(dir.filePath(QStringLiteral("f.zst")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(compressed);
        file.close();
        RUN_TOOL_OK(listing, QStringLiteral("zstd"), QStringList({"-lv", file.fileName()}),
                    QByteArray());
        QVERIFY2(listing.contains("# Zstandard Frames: 1\n"), listing.constData());
        RUN_TOOL_OK(byTool, QStringLiteral("zstd"), QStringList({"-q", "-c", "--no-check"}),
                    payload);
        QCOMPARE(compressed.size(), byTool.size());
    }
}

void tst_MoxCompressionDevice::gzipHeaderName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("recorded");
    QTest::newRow("plain") << QByteArray("payload.txt") << QByteArray("payload.txt");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("bytes kept as they are")
        << QByteArray("gr\xc3\xbc\xdf.txt") << QByteArray("gr\xc3\xbc\xdf.txt");
    // Longer than the 8192-byte work buffer: still written whole.
    QTest::newRow("longer than the buffer") << QByteArray(20000, 'n') << QByteArray(20000, 'n');
    QTest::newRow("NUL ends the name") << QByteArray("a\0b", 3) << QByteArray("a");
}

void tst_MoxCompressionDevice::gzipHeaderName()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, recorded);
    const QByteArray payload = mixedPayload(30000, 9);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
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
    QCOMPARE(gz.left(4), QByteArray("\x1f\x8b\x08\x08", 4));
    const qint64 mtime = qFromLittleEndian<quint32>(gz.constData() + 4);
    // time() reads the coarse clock, which may still show the previous
    // second when QDateTime has moved on.
    QVERIFY(mtime >= before - 1 && mtime <= QDateTime::currentSecsSinceEpoch());
    QCOMPARE(int(gz.at(8)), 0);
    QCOMPARE(int(gz.at(9)), 3);
    QCOMPARE(gz.mid(10, recorded.size() + 1), recorded + '\0');

    RUN_TOOL_OK(tested, QStringLiteral("gzip"), QStringList{"-t"}, gz);
    RUN_TOOL_OK(viaPython, QStringLiteral("python3"),
                python("import gzip,sys;sys.stdout.buffer.write(gzip.decompress("
                       "sys.stdin.buffer.read()))"),
                gz);
    QVERIFY(viaPython == payload);
}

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
        dev.setSkipHeaders();
        dev.setOrigFileName("ignored");
        QVERIFY(dev.open(QIODevice::WriteOnly));
        QCOMPARE(dev.write(payload), qint64(size));
        dev.close();
    }
    QVERIFY(!out.data().startsWith("\x1f\x8b"));
    RUN_TOOL_OK(inflated, QStringLiteral("python3"),
                python("import zlib,sys;d=zlib.decompressobj(-15);"
                       "o=d.decompress(sys.stdin.buffer.read());"
                       "assert d.eof and not d.unused_data;sys.stdout.buffer.write(o)"),
                out.data());
    QVERIFY(inflated == payload);

    // Read raw: deflate data made by zlib through Python, as ZIP members hold it.
    RUN_TOOL_OK(deflated, QStringLiteral("python3"),
                python("import zlib,sys;c=zlib.compressobj(9,zlib.DEFLATED,-15);"
                       "sys.stdout.buffer.write(c.compress(sys.stdin.buffer.read())+c.flush())"),
                payload);
    QBuffer in;
    in.setData(deflated);
    MoxCompressionDevice dev(&in, false, MoxCompressionDevice::GZip);
    dev.setSkipHeaders();
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QVERIFY(dev.readAll() == payload);
    QVERIFY(dev.atEnd());
}

void tst_MoxCompressionDevice::gzipPassesOtherDataThrough_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("text") << QByteArray("not compressed at all, just text\n");
    QTest::newRow("magic but shorter than a header") << QByteArray("\x1f\x8b\x08\x00\x00", 5);
    QTest::newRow("empty") << QByteArray();
    // The gzip magic test comes first, so zlib data is not inflated.
    QTest::newRow("zlib stream") << QByteArray::fromHex("789c4b4c4a0600024d0127");
    QTest::newRow("large") << mixedPayload(50000, 4);
}

void tst_MoxCompressionDevice::gzipPassesOtherDataThrough()
{
    QFETCH(QByteArray, data);
    QCOMPARE(readAllFrom(data, MoxCompressionDevice::GZip), data);
}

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
    for (const char *name : {"bzip2", "xz", "zstd"})
        QTest::addRow("%s empty", name)
            << QString::fromLatin1(name) << "empty" << QString() << truncated << noError;
    QTest::newRow("gzip zero padding after the member")
        << "gzip"
        << "zeros" << QString() << corrupt << noError;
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
    QTest::newRow("zstd corrupt") << "zstd"
                                  << "flip"
                                  << "^ZSTD_decompressStream returned \\d+ .+" << corrupt
                                  << noError;
    QTest::newRow("zstd not zstd")
        << "zstd"
        << "text"
        << "^ZSTD_decompressStream returned \\d+ Unknown frame descriptor$" << corrupt << noError;
}

void tst_MoxCompressionDevice::badInput()
{
    QFETCH(QString, peerName);
    QFETCH(QString, damage);
    QFETCH(QString, warning);
    QFETCH(QString, message);
    QFETCH(QFileDevice::FileError, errorAfterClose);
    const Peer p = peer(peerName);
    const QByteArray payload = mixedPayload(150000, 13);
    RUN_TOOL_OK(compressed, p.program, p.compress, payload);
    QByteArray input = compressed;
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
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));

    QBuffer buffer;
    buffer.setData(input);
    MoxCompressionDevice dev(&buffer, false, p.type);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    const QByteArray got = dev.readAll();
    // Corrupt data may decode to garbage before the damage shows.
    if (damage != QLatin1String("flip"))
        QVERIFY(payload.startsWith(got));
    if (damage == QLatin1String("zeros"))
        QCOMPARE(got.size(), payload.size());
    // The damage is reported, never a clean end.
    char c;
    QCOMPARE(dev.read(&c, 1), qint64(-1));
    QVERIFY(!dev.atEnd());
    if (!message.isEmpty()) {
        QCOMPARE(dev.errorString(), message);
        QCOMPARE(dev.isTruncated(), message == QLatin1String("Unexpected end of compressed data"));
    }
    dev.close();
    QCOMPARE(dev.error(), errorAfterClose);
}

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
    if (p.type != MoxCompressionDevice::None) {
        RUN_TOOL_OK(out, p.program, p.compress, payload);
        compressed = out;
    }
    QBuffer buffer;
    buffer.setData(compressed);
    MoxCompressionDevice dev(&buffer, false, p.type);
    QVERIFY(dev.open(QIODevice::ReadOnly));

    QCOMPARE(dev.read(1000), payload.left(1000));
    QVERIFY(dev.seek(500)); // backward: rewinds and decodes again
    QCOMPARE(dev.pos(), qint64(500));
    QCOMPARE(dev.read(500), payload.mid(500, 500));
    QVERIFY(dev.seek(1200)); // forward, within what was decoded ahead
    QCOMPARE(dev.read(10), payload.mid(1200, 10));
    QVERIFY(dev.seek(70000)); // forward, decoding and discarding
    QCOMPARE(dev.pos(), qint64(70000));
    QCOMPARE(dev.read(3000), payload.mid(70000, 3000));
    QVERIFY(dev.seek(20000));
    QCOMPARE(dev.read(10), payload.mid(20000, 10));
    QVERIFY(dev.seek(0));
    QVERIFY(dev.readAll() == payload);
    QVERIFY(dev.atEnd());
    QVERIFY(dev.seek(99990)); // backward again after the end was reached
    QCOMPARE(dev.readAll(), payload.right(10));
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
    QVERIFY(!dev.seek(5000));
    QVERIFY(!dev.seek(-1));
    QVERIFY(dev.seek(0));
    QVERIFY(dev.readAll() == payload);
}

void tst_MoxCompressionDevice::reopenCountsFromZero()
{
    const QByteArray payload = mixedPayload(50000, 23);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.gz"));
    {
        MoxCompressionDevice dev(path);
        QVERIFY(dev.open(QIODevice::WriteOnly));
        QCOMPARE(dev.write(payload), qint64(payload.size()));
        dev.close();
        // A second stream over the same file replaces the first.
        QVERIFY(dev.open(QIODevice::WriteOnly));
        QCOMPARE(dev.pos(), qint64(0));
        QCOMPARE(dev.write(payload.left(20000)), qint64(20000));
        dev.close();
    }
    MoxCompressionDevice dev(path);
    QCOMPARE(dev.compressionType(), MoxCompressionDevice::GZip);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QCOMPARE(dev.read(7000), payload.left(7000));
    dev.close();
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QCOMPARE(dev.pos(), qint64(0));
    QVERIFY(dev.seek(100));
    QCOMPARE(dev.read(100), payload.mid(100, 100));
    QVERIFY(dev.seek(0));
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
    RefusingDevice disk(10000);
    QVERIFY(disk.open(QIODevice::WriteOnly));
    MoxCompressionDevice dev(&disk, false, type);
    QVERIFY(dev.open(QIODevice::WriteOnly));
    // Random data hardly compresses, so it must reach the disk early.
    const QByteArray payload = mixedPayload(2000000, 29);
    qint64 total = 0;
    bool refused = false;
    for (qsizetype at = 0; at < payload.size() && !refused; at += 100000) {
        const qint64 n = dev.write(payload.mid(at, 100000));
        refused = n < 100000;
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
    QCOMPARE(disk.accepted, qint64(10000));
}

void tst_MoxCompressionDevice::realFullDisk()
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QFAIL("/dev/full is needed to simulate a full disk");
    MoxCompressionDevice dev(QStringLiteral("/dev/full"), MoxCompressionDevice::GZip);
    QVERIFY(dev.open(QIODevice::WriteOnly));
    dev.write(mixedPayload(300000, 31));
    dev.close();
    // The file's own report is taken over; Qt files call ENOSPC a resource error.
    QVERIFY2(dev.error() == QFileDevice::WriteError || dev.error() == QFileDevice::ResourceError,
             qPrintable(QString::number(dev.error())));
    QVERIFY(dev.errorString().contains(QLatin1String("No space left")));
}

void tst_MoxCompressionDevice::underlyingReadFailure()
{
    const QByteArray payload = mixedPayload(100000, 37);
    const QByteArray compressed = writeThrough(MoxCompressionDevice::GZip, payload);
    FailingReadDevice source(compressed, compressed.size() / 2);
    QVERIFY(source.open(QIODevice::ReadOnly));
    MoxCompressionDevice dev(&source, false, MoxCompressionDevice::GZip);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    const QByteArray got = dev.readAll();
    QVERIFY(!got.isEmpty());
    QVERIFY(payload.startsWith(got));
    char c;
    QCOMPARE(dev.read(&c, 1), qint64(-1));
    QVERIFY(!dev.atEnd());
    QCOMPARE(dev.error(), QFileDevice::ReadError);
    QVERIFY2(dev.errorString().contains(QLatin1String("simulated read failure")),
             qPrintable(dev.errorString()));
}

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
    MoxCompressionDevice dev(dir.filePath(QStringLiteral("missing.gz")));
    QVERIFY(!dev.open(QIODevice::ReadOnly));
    QVERIFY(!dev.isOpen());
    QCOMPARE(dev.error(), QFileDevice::OpenError);
    QVERIFY(dev.errorString().contains(QLatin1String("No such file")));
    // Reading and writing at once is not a compressed stream.
    QVERIFY(!dev.open(QIODevice::ReadWrite));
}

void tst_MoxCompressionDevice::typeFromFileName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<Type>("type");
    QTest::newRow(".TAR.GZ") << "/x/a.TAR.GZ" << MoxCompressionDevice::GZip;
    QTest::newRow(".tgz") << "a.tgz" << MoxCompressionDevice::None;
    QTest::newRow(".bz2") << "a.tar.bz2" << MoxCompressionDevice::BZip2;
    QTest::newRow(".lzma") << "a.LZMA" << MoxCompressionDevice::Xz;
    QTest::newRow(".xz") << "a.xz" << MoxCompressionDevice::Xz;
    QTest::newRow(".zst") << "a.tar.zst" << MoxCompressionDevice::Zstd;
    QTest::newRow(".gz.txt") << "a.gz.txt" << MoxCompressionDevice::None;
}

void tst_MoxCompressionDevice::typeFromFileName()
{
    QFETCH(QString, fileName);
    QFETCH(Type, type);
    QCOMPARE(MoxCompressionDevice(fileName).compressionType(), type);
}

void tst_MoxCompressionDevice::typeFromMimeType_data()
{
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<Type>("type");
    QTest::newRow("x-gzip") << "application/x-gzip" << MoxCompressionDevice::GZip;
    QTest::newRow("gzip") << "application/gzip" << MoxCompressionDevice::GZip;
    QTest::newRow("x-bzip") << "application/x-bzip" << MoxCompressionDevice::BZip2;
    QTest::newRow("x-bzip2") << "application/x-bzip2" << MoxCompressionDevice::BZip2;
    QTest::newRow("x-lzma") << "application/x-lzma" << MoxCompressionDevice::Xz;
    QTest::newRow("x-xz") << "application/x-xz" << MoxCompressionDevice::Xz;
    QTest::newRow("zstd") << "application/zstd" << MoxCompressionDevice::Zstd;
    // Through the mime database: compressed tar types inherit the compressor.
    QTest::newRow("compressed-tar") << "application/x-compressed-tar" << MoxCompressionDevice::GZip;
    QTest::newRow("bzip-compressed-tar")
        << "application/x-bzip-compressed-tar" << MoxCompressionDevice::BZip2;
    QTest::newRow("xz-compressed-tar")
        << "application/x-xz-compressed-tar" << MoxCompressionDevice::Xz;
    QTest::newRow("lzma-compressed-tar")
        << "application/x-lzma-compressed-tar" << MoxCompressionDevice::Xz;
    QTest::newRow("zstd by exact name only")
        << "application/x-zstd-compressed-tar" << MoxCompressionDevice::None;
    QTest::newRow("text") << "text/plain" << MoxCompressionDevice::None;
    QTest::newRow("tar") << "application/x-tar" << MoxCompressionDevice::None;
    QTest::newRow("unknown") << "application/x-no-such-type" << MoxCompressionDevice::None;
    QTest::newRow("empty") << "" << MoxCompressionDevice::None;
}

void tst_MoxCompressionDevice::typeFromMimeType()
{
    QFETCH(QString, mimeType);
    QFETCH(Type, type);
    QCOMPARE(MoxCompressionDevice::compressionTypeForMimeType(mimeType), type);
}

void tst_MoxCompressionDevice::invalidType()
{
    QBuffer buffer;
    MoxCompressionDevice dev(&buffer, false, Type(6));
    QCOMPARE(dev.compressionType(), MoxCompressionDevice::None);
    QVERIFY(!dev.open(QIODevice::ReadOnly));
    QVERIFY(!buffer.isOpen());
    QVERIFY(!MoxCompressionDevice::filterForCompressionType(Type(7)));
    // The file it would have used is not leaked (the sanitizer build checks).
    MoxCompressionDevice named(QStringLiteral("x.gz"), Type(5));
    QVERIFY(!named.open(QIODevice::ReadOnly));
}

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
    delete borrowed;
}

QTEST_GUILESS_MAIN(tst_MoxCompressionDevice)
#include "tst_moxcompressiondevice.moc"
