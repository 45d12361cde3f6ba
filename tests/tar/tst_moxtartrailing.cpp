// Compressed tar files with bytes after the compressed data: the trailing
// garbage of some downloads, the zero blocks of tape blocking. GNU tar and
// bsdtar list such files; so does MoxTar, with a warning where the bytes are
// not padding the format or its tool takes silently.
#include "peertool.h"
#include "tartestutil.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace MoxTest;
using namespace TarTest;

class tst_MoxTarTrailing : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void bytesAfterTheCompressedTar_data();
    void bytesAfterTheCompressedTar();
};

void tst_MoxTarTrailing::init()
{
    // Warnings are part of the contract: every expected one is declared.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void tst_MoxTarTrailing::bytesAfterTheCompressedTar_data()
{
    QTest::addColumn<QString>("flag");     // GNU tar's compression option
    QTest::addColumn<QByteArray>("tail");  // appended to its archive
    QTest::addColumn<bool>("warned");      // a warning names the bytes
    QTest::addColumn<bool>("bsdtarLists"); // bsdtar, the second opinion
    const QByteArray garbage("garbage after the archive\n");
    const QByteArray tape(10240, '\0');
    QTest::newRow("tar.gz, garbage") << "-z" << garbage << true << true;
    QTest::newRow("tar.gz, tape blocking") << "-z" << tape << false << true;
    QTest::newRow("tar.bz2, garbage") << "-j" << garbage << true << true;
    QTest::newRow("tar.bz2, tape blocking") << "-j" << tape << true << true;
    // bsdtar gives up on these: liblzma and libzstd refuse the bytes when
    // the archive is opened. GNU tar lists them, and exits with an error.
    QTest::newRow("tar.xz, garbage") << "-J" << garbage << true << false;
    QTest::newRow("tar.xz, tape blocking") << "-J" << tape << false << true;
    QTest::newRow("tar.zst, garbage") << "--zstd" << garbage << true << false;
    QTest::newRow("tar.zst, tape blocking") << "--zstd" << tape << true << false;
}

void tst_MoxTarTrailing::bytesAfterTheCompressedTar()
{
    QFETCH(QString, flag);
    QFETCH(QByteArray, tail);
    QFETCH(bool, warned);
    QFETCH(bool, bsdtarLists);
    QTemporaryDir tmp;
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    const QStringList top = makeSampleTree(tree, LongPaths);
    const QString suffix = flag == QLatin1String("-z")   ? QStringLiteral(".tar.gz")
                           : flag == QLatin1String("-j") ? QStringLiteral(".tar.bz2")
                           : flag == QLatin1String("-J") ? QStringLiteral(".tar.xz")
                                                         : QStringLiteral(".tar.zst");
    const QString clean = tmp.filePath(QStringLiteral("clean") + suffix);
    PEER_OK(runPeer(QStringLiteral("tar"), QStringList{flag, "-cf", clean, "-C", tree} + top));
    const QString padded = tmp.filePath(QStringLiteral("padded") + suffix);
    QVERIFY(writeFile(padded, readFile(clean) + tail));

    // The peers' listings of the padded file against the clean one.
    const PeerRun expected = runPeer(QStringLiteral("tar"), {flag, "-tf", clean});
    PEER_OK(expected);
    const PeerRun gnu = runPeer(QStringLiteral("tar"), {flag, "-tf", padded});
    QVERIFY2(gnu.finished, qPrintable(gnu.failure()));
    QCOMPARE(gnu.out, expected.out);
    const PeerRun bsd = runPeer(QStringLiteral("bsdtar"), {"-tf", padded});
    QVERIFY2(bsd.finished, qPrintable(bsd.failure()));
    QCOMPARE(bsd.ok() && bsd.out == expected.out, bsdtarLists);

    // Every member, read and extracted.
    const QString message =
        QStringLiteral("Ignoring %1 bytes after the end of the compressed data").arg(tail.size());
    if (warned)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    MoxTar tar(padded);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    QCOMPARE(tar.error(), MoxArchive::NoError);
    verifySameTree(withoutDirectoryModes(archiveTree(tar.directory())),
                   withoutDirectoryModes(diskTree(tree)));
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY(tar.directory()->copyTo(out));
    verifySameTree(withoutModesAndTimes(diskTree(out)), withoutModesAndTimes(diskTree(tree)));
    QVERIFY(tar.close());

    // Read once through, the same warning, once, and the same members.
    if (warned)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    MoxTar once(padded);
    const QString onceOut = tmp.filePath(QStringLiteral("once"));
    QVERIFY2(once.extractSequentially(onceOut), qPrintable(once.errorString()));
    QCOMPARE(once.error(), MoxArchive::NoError);
    verifySameTree(withoutModesAndTimes(diskTree(onceOut)), withoutModesAndTimes(diskTree(tree)));
}

QTEST_GUILESS_MAIN(tst_MoxTarTrailing)
#include "tst_moxtartrailing.moc"
