// Streams written with a thread count: xz and zstd use their libraries'
// threads, checked by the tools; one thread writes exactly what a device
// without a count writes.

#include "compressiontestutil.h"
#include "peertool.h"
#include "testfiles.h"

#include <MoxArchive/moxcompressiondevice.h>
#ifdef MOX_HAVE_TAR
#include <MoxArchive/moxtar.h>
#endif

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

using namespace MoxTest;

namespace {

constexpr qsizetype MiB = 1024 * 1024;

// data compressed by a device of `type`; threads < 0 leaves the count unset.
// Without headers, as the gzip header's time would tell the runs apart.
QByteArray compressed(MoxCompressionDevice::CompressionType type, const QByteArray &data,
                      int threads, bool headers = false)
{
    QBuffer buffer;
    MoxCompressionDevice device(&buffer, type);
    if (threads >= 0)
        device.setThreadCount(threads);
    if (type == MoxCompressionDevice::GZip && !headers)
        device.setSkipHeaders();
    if (!device.open(QIODevice::WriteOnly) || device.write(data) != data.size())
        return QByteArray();
    device.close();
    return device.error() == QFileDevice::NoError ? buffer.data() : QByteArray();
}

// The number of blocks `xz --robot -lv` reports for file; -1 on failure.
int xzBlocks(const QString &file)
{
    const PeerRun run =
        runPeer(QStringLiteral("xz"), {QStringLiteral("--robot"), QStringLiteral("-lv"), file});
    if (!run.ok())
        return -1;
    int blocks = 0;
    for (const QByteArray &line : run.out.split('\n'))
        blocks += line.startsWith("block\t");
    return blocks;
}

// size bytes of a repeated 4 KiB pattern: xz's preset 6 takes well over a
// second per MiB of varied input, but little time for this.
QByteArray repeated(qsizetype size)
{
    const QByteArray pattern = mixedPayload(4096, 5);
    return pattern.repeated(size / pattern.size() + 1).left(size);
}

} // namespace

class tst_MoxThreadedStreams : public QObject
{
    Q_OBJECT

private slots:
    void encoders_data();
    void encoders();
    void tarPassesItsCount();
};

void tst_MoxThreadedStreams::encoders_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("threaded");
    // xz's blocks are 24 MiB at preset 6: more than one needs more input.
    QTest::newRow("xz") << int(MoxCompressionDevice::Xz) << QStringLiteral("xz") << 26 * MiB
                        << true;
    QTest::newRow("zstd") << int(MoxCompressionDevice::Zstd) << QStringLiteral("zstd") << 20 * MiB
                          << true;
    // gzip deflates blocks of 1 MiB, each primed with the 32 KiB before it.
    QTest::newRow("gzip") << int(MoxCompressionDevice::GZip) << QStringLiteral("gzip")
                          << 3 * MiB + 5 << true;
    QTest::newRow("gzip, whole blocks")
        << int(MoxCompressionDevice::GZip) << QStringLiteral("gzip") << 2 * MiB << true;
    QTest::newRow("gzip, empty") << int(MoxCompressionDevice::GZip) << QStringLiteral("gzip")
                                 << qsizetype(0) << true;
    QTest::newRow("bzip2") << int(MoxCompressionDevice::BZip2) << QStringLiteral("bzip2") << 1 * MiB
                           << false;
}

void tst_MoxThreadedStreams::encoders()
{
    QFETCH(int, type);
    QFETCH(QString, tool);
    QFETCH(qsizetype, size);
    QFETCH(bool, threaded);
    const auto kind = MoxCompressionDevice::CompressionType(type);
    const QByteArray data =
        kind == MoxCompressionDevice::Xz ? repeated(size) : mixedPayload(size, 7);

    const QByteArray unset = compressed(kind, data, -1);
    QVERIFY(!unset.isEmpty());
    QVERIFY2(compressed(kind, data, 1) == unset, "one thread must write today's stream");
    const QByteArray two = compressed(kind, data, 2);
    QVERIFY(!two.isEmpty());
    QVERIFY2(compressed(kind, data, 3) == two, "the stream depends on the thread count");
    if (!threaded)
        QVERIFY(two == unset);

    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("s"));
    QVERIFY(compressed(kind, data, 0) == two);
    QVERIFY(writeFile(file, compressed(kind, data, 0, true)));
    PEER_OK(runPeer(tool, {QStringLiteral("-t"), file}));
    const PeerRun decoded = runPeer(tool, {QStringLiteral("-dc"), file});
    PEER_OK(decoded);
    QVERIFY(decoded.out == data);
    if (kind == MoxCompressionDevice::Xz)
        QCOMPARE(xzBlocks(file), 2);
}

// A compressed tar hands its thread count to its encoder: the xz stream
// comes in blocks, and tar reads it back.
void tst_MoxThreadedStreams::tarPassesItsCount()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    QTemporaryDir tmp;
    const QString name = tmp.filePath(QStringLiteral("t.tar.xz"));
    const QByteArray data = repeated(25 * MiB);
    {
        MoxTar tar(name);
        tar.setThreadCount(3);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        QVERIFY(tar.writeFile(QStringLiteral("big.bin"), data));
        QVERIFY2(tar.close(), qPrintable(tar.errorString()));
    }
    PEER_OK(runPeer(QStringLiteral("xz"), {QStringLiteral("-t"), name}));
    QCOMPARE(xzBlocks(name), 2);
    const PeerRun out = runPeer(QStringLiteral("tar"), {QStringLiteral("-xOJf"), name});
    PEER_OK(out);
    QVERIFY(out.out == data);
#endif
}

QTEST_GUILESS_MAIN(tst_MoxThreadedStreams)
#include "tst_moxthreadedstreams.moc"
