// Compression levels of the device: each codec's level 1 and 9 make
// different streams that its own tool tests and decodes, the level shows
// where the tool can see it, and the levels a codec has not are refused.

#include "compressiontestutil.h"
#include "levelpeers.h"
#include "peertool.h"
#include "testfiles.h"

#include <MoxArchive/moxcompressiondevice.h>

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

using namespace MoxTest;

namespace {

using Type = MoxCompressionDevice::CompressionType;

// data compressed by a device of type at level (-2: none set) on threads.
QByteArray compressed(Type type, const QByteArray &data, int level, int threads = 1)
{
    QBuffer buffer;
    MoxCompressionDevice device(&buffer, type);
    device.setThreadCount(threads);
    if (level != -2 && !device.setCompressionLevel(level))
        return QByteArray();
    if (!device.open(QIODevice::WriteOnly) || device.write(data) != data.size())
        return QByteArray();
    device.close();
    return device.error() == QFileDevice::NoError ? buffer.data() : QByteArray();
}

} // namespace

class tst_MoxCompressionLevels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void levelsReachTheCodec_data();
    void levelsReachTheCodec();
    void defaultIsTheCodecsOwnLevel_data();
    void defaultIsTheCodecsOwnLevel();
    void levelsACodecHasNotAreRefused_data();
    void levelsACodecHasNotAreRefused();
    void levelCannotChangeWhileWriting();
};

void tst_MoxCompressionLevels::levelsReachTheCodec_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("threads");
    QTest::addColumn<QString>("atOne");
    QTest::addColumn<QString>("atNine");
    // gzip: XFL 4 "fastest", 2 "maximum"; xz: preset 1 has a 1 MiB
    // dictionary, preset 9 64 MiB; zstd 1 a window of 512 KiB, zstd 19
    // (level 9) 8 MiB.
    const struct
    {
        const char *name;
        Type type;
        const char *atOne;
        const char *atNine;
    } rows[] = {
        {"gzip", MoxCompressionDevice::GZip, "4", "2"},
        {"bzip2", MoxCompressionDevice::BZip2, "BZh1", "BZh9"},
        {"xz", MoxCompressionDevice::Xz, "--lzma2=dict=1MiB", "--lzma2=dict=64MiB"},
        {"zstd", MoxCompressionDevice::Zstd, "Window Size: 512 KiB (524288 B)",
         "Window Size: 8.00 MiB (8388608 B)"},
    };
    for (const auto &row : rows) {
        for (int threads : {1, 3}) {
            if (threads != 1 && row.type == MoxCompressionDevice::BZip2)
                continue;
            QTest::addRow("%s, %d threads", row.name, threads)
                << int(row.type) << threads << QString::fromLatin1(row.atOne)
                << QString::fromLatin1(row.atNine);
        }
    }
}

// 3 MiB, so that gzip on threads deflates several blocks and xz's
// multi-threaded encoder has data beyond its smaller dictionary.
void tst_MoxCompressionLevels::levelsReachTheCodec()
{
    QFETCH(int, type);
    QFETCH(int, threads);
    QFETCH(QString, atOne);
    QFETCH(QString, atNine);
    const Type t = Type(type);
    const QString tool = toolOf(t);
    REQUIRE_PEERS(tool);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray data = mixedPayload(3 * 1024 * 1024, 29);
    const QByteArray one = compressed(t, data, 1, threads);
    const QByteArray nine = compressed(t, data, 9, threads);
    QVERIFY(!one.isEmpty());
    QVERIFY(!nine.isEmpty());
    QVERIFY(one != nine);
    for (const auto &[level, stream, shown] :
         {std::tuple{1, one, atOne}, std::tuple{9, nine, atNine}}) {
        const QString file = dir.filePath(QStringLiteral("level%1").arg(level));
        QVERIFY(writeFile(file, stream));
        PEER_OK(runPeer(tool, {QStringLiteral("-t"), file}));
        const PeerRun decoded = runPeer(tool, {QStringLiteral("-dc"), file});
        PEER_OK(decoded);
        QVERIFY(decoded.out == data);
        QCOMPARE(visibleLevel(t, file), shown);
    }
}

void tst_MoxCompressionLevels::defaultIsTheCodecsOwnLevel_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("level");
    QTest::addRow("gzip 6") << int(MoxCompressionDevice::GZip) << 6;
    QTest::addRow("bzip2 5") << int(MoxCompressionDevice::BZip2) << 5;
    QTest::addRow("xz 6") << int(MoxCompressionDevice::Xz) << 6;
    QTest::addRow("zstd 3") << int(MoxCompressionDevice::Zstd) << 3;
}

// No level set, and DefaultCompressionLevel set, write what the device
// wrote before levels existed: the codec's own default, which is the
// level named here. gzip's header holds the time, so the gzip rows
// compare raw deflate.
void tst_MoxCompressionLevels::defaultIsTheCodecsOwnLevel()
{
    QFETCH(int, type);
    QFETCH(int, level);
    const Type t = Type(type);
    const QByteArray data = mixedPayload(600 * 1024, 31);
    const auto make = [&](int setLevel) {
        QBuffer buffer;
        MoxCompressionDevice device(&buffer, t);
        if (t == MoxCompressionDevice::GZip)
            device.setSkipHeaders();
        if (setLevel != -2 && !device.setCompressionLevel(setLevel))
            return QByteArray("refused");
        if (!device.open(QIODevice::WriteOnly) || device.write(data) != data.size())
            return QByteArray("failed");
        device.close();
        return buffer.data();
    };
    const QByteArray unset = make(-2);
    QVERIFY(unset.size() > 100);
    QCOMPARE(make(MoxCompressionDevice::DefaultCompressionLevel), unset);
    QCOMPARE(make(level), unset);
    QVERIFY(make(level == 9 ? 1 : 9) != unset);
}

void tst_MoxCompressionLevels::levelsACodecHasNotAreRefused_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("bzip2 0") << int(MoxCompressionDevice::BZip2) << 0 << false;
    QTest::addRow("bzip2 1") << int(MoxCompressionDevice::BZip2) << 1 << true;
    QTest::addRow("gzip 0") << int(MoxCompressionDevice::GZip) << 0 << true;
    QTest::addRow("gzip 10") << int(MoxCompressionDevice::GZip) << 10 << false;
    QTest::addRow("xz 0") << int(MoxCompressionDevice::Xz) << 0 << true;
    QTest::addRow("xz -2") << int(MoxCompressionDevice::Xz) << -2 << false;
    QTest::addRow("zstd 0") << int(MoxCompressionDevice::Zstd) << 0 << true;
    QTest::addRow("zstd 19") << int(MoxCompressionDevice::Zstd) << 19 << false;
    QTest::addRow("none 9") << int(MoxCompressionDevice::None) << 9 << true;
    QTest::addRow("none 10") << int(MoxCompressionDevice::None) << 10 << false;
}

// A refused level leaves the one before and says why; an accepted one
// makes a stream its tool decodes (stored deflate blocks at gzip 0).
void tst_MoxCompressionLevels::levelsACodecHasNotAreRefused()
{
    QFETCH(int, type);
    QFETCH(int, level);
    QFETCH(bool, accepted);
    const Type t = Type(type);
    QBuffer buffer;
    MoxCompressionDevice device(&buffer, t);
    QVERIFY(device.setCompressionLevel(2 + (t == MoxCompressionDevice::None)));
    const int before = device.compressionLevel();
    QCOMPARE(device.setCompressionLevel(level), accepted);
    QCOMPARE(device.compressionLevel(), accepted ? level : before);
    if (!accepted) {
        QVERIFY2(device.errorString().contains(QStringLiteral("level %1").arg(level)),
                 qPrintable(device.errorString()));
        return;
    }
    const QByteArray data = mixedPayload(200 * 1024, 37);
    QVERIFY(device.open(QIODevice::WriteOnly));
    QCOMPARE(device.write(data), qint64(data.size()));
    device.close();
    QCOMPARE(device.error(), QFileDevice::NoError);
    const QString tool = toolOf(t);
    if (tool.isEmpty()) {
        QCOMPARE(buffer.data(), data);
        return;
    }
    PEER_OUTPUT(decoded, tool, QStringList{QStringLiteral("-dc")}, buffer.data());
    QVERIFY(decoded == data);
    if (t == MoxCompressionDevice::GZip && level == 0)
        QVERIFY(buffer.data().size() > data.size());
}

void tst_MoxCompressionLevels::levelCannotChangeWhileWriting()
{
    QBuffer buffer;
    MoxCompressionDevice device(&buffer, MoxCompressionDevice::Xz);
    QVERIFY(device.setCompressionLevel(1));
    QVERIFY(device.open(QIODevice::WriteOnly));
    QVERIFY(!device.setCompressionLevel(9));
    QVERIFY(!device.errorString().isEmpty());
    QCOMPARE(device.compressionLevel(), 1);
    const QByteArray data = mixedPayload(100 * 1024, 41);
    QCOMPARE(device.write(data), qint64(data.size()));
    device.close();
    QCOMPARE(device.error(), QFileDevice::NoError);
    QVERIFY(buffer.data() == compressed(MoxCompressionDevice::Xz, data, 1));
    // Closed, it may change again for the next stream.
    QVERIFY(device.setCompressionLevel(9));
}

QTEST_GUILESS_MAIN(tst_MoxCompressionLevels)
#include "tst_moxcompressionlevels.moc"
