// ZIP members at compression levels: the method and the deflate flags
// zipinfo shows are the ones Info-ZIP's zip gives at the same level, on one
// thread and on several, and unzip tests the archives.

#include "peertool.h"
#include "testfiles.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxzip.h>
#include <MoxArchive/moxzipfileentry.h>

#include <QBuffer>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace MoxTest;

namespace {

// Per file member's name, the method column of `zipinfo` ("stor",
// "defX", ...); directories left out.
QMap<QString, QString> methods(const QString &zipFile)
{
    // An empty map stands for a failed run as well as for an archive without files, so a caller
    // comparing two maps has to check that one of them holds a known member.
    QMap<QString, QString> byName;
    const PeerRun run = runPeer(QStringLiteral("zipinfo"), {zipFile});
    if (!succeeded(run))
        return byName;
    for (const QByteArray &line : run.out.split('\n')) {
        // simplified() collapses the column padding, so a member line gives nine fields, the
        // method sixth and the name last; a name with spaces gives more and is skipped. zipinfo's
        // size line at the top and its totals at the end also split into nine words, but their
        // second word ("file", "files,") has no dot, while a member has a version such as "3.0"
        // there.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 9 && fields.at(1).contains('.') && !fields.at(8).endsWith('/'))
            byName.insert(QString::fromUtf8(fields.at(8)), QString::fromLatin1(fields.at(5)));
    }
    return byName;
}

// The member's compressed size as the library reads it back; -1 when missing.
qint64 compressedSize(const QString &zipFile, const QString &name)
{
    MoxZip zip(zipFile);
    if (!zip.open(QIODevice::ReadOnly))
        return -1;
    // The cast gives null both for a name that isn't there and for an entry that is no ZIP file
    // entry, so both end as -1.
    const auto *entry = dynamic_cast<const MoxZipFileEntry *>(zip.directory()->entry(name));
    return entry ? entry->compressedSize() : -1;
}

} // namespace

// Qt Test runs initTestCase() once before the tests and skips them if it fails. The tests share
// its tree and only read it; their archives go next to it in the temporary directory.
class tst_MoxZipLevels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void membersAsZipMakesThem_data();
    void membersAsZipMakesThem();
    void levelsMakeDifferentMembers_data();
    void levelsMakeDifferentMembers();
    void levelSixIsTheDefault_data();
    void levelSixIsTheDefault();
    void levelTakesEffectForLaterMembers();
    void levelsOutOfRangeAreRefused_data();
    void levelsOutOfRangeAreRefused();

private:
    QTemporaryDir dir;
    QString tree;
};

// A small and a large member (over the 1 MiB that workers deflate in
// pieces), in a folder.
void tst_MoxZipLevels::initTestCase()
{
    REQUIRE_PEERS(QStringLiteral("zip"), QStringLiteral("unzip"), QStringLiteral("zipinfo"));
    QVERIFY(dir.isValid());
    // The folder's name matters: zip stores it as "top/...", and addLocalDirectory() is given the
    // same prefix, so the member names of both archives match.
    tree = dir.filePath(QStringLiteral("top"));
    QVERIFY(writeFile(tree + QStringLiteral("/small.txt"), wordText(40 * 1024, 1)));
    QVERIFY(writeFile(tree + QStringLiteral("/sub/large.txt"), wordText(2500 * 1024, 2)));
}

void tst_MoxZipLevels::membersAsZipMakesThem_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("deflate");
    for (int threads : {1, 3}) {
        // -1 stands for the default level; the zip run then gets no level option.
        for (int level : {-1, 0, 1, 2, 3, 6, 7, 8, 9})
            QTest::addRow("level %d, %d threads", level, threads) << level << threads << true;
        // NoCompression together with the highest level: the method has to win over the level.
        QTest::addRow("stored, level 9, %d threads", threads) << 9 << threads << false;
    }
}

// Info-ZIP's zip -N stores at 0 and marks deflated members fast at 1 and
// 2 and maximum at 8 and 9; NoCompression stores at every level, as
// zip -0 does.
void tst_MoxZipLevels::membersAsZipMakesThem()
{
    QFETCH(int, level);
    QFETCH(int, threads);
    QFETCH(bool, deflate);
    const QString ours = dir.filePath(QStringLiteral("ours.zip"));
    const QString theirs = dir.filePath(QStringLiteral("theirs.zip"));
    // The rows reuse both names, and zip adds to an archive that already exists instead of
    // replacing it.
    QFile::remove(ours);
    QFile::remove(theirs);
    {
        MoxZip zip(ours);
        zip.setThreadCount(threads);
        if (!deflate)
            zip.setCompression(MoxZip::NoCompression);
        QVERIFY(zip.setCompressionLevel(level));
        QCOMPARE(zip.compressionLevel(), level);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY2(zip.addLocalDirectory(tree, QStringLiteral("top")), qPrintable(zip.errorString()));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    QStringList zipArgs{QStringLiteral("-rq")};
    if (!deflate)
        zipArgs << QStringLiteral("-0");
    else if (level >= 0)
        zipArgs << QStringLiteral("-%1").arg(level);
    zipArgs << theirs << QStringLiteral("top");
    PEER_OK(runPeer(QStringLiteral("zip"), zipArgs, dir.path()));
    PEER_OK(runPeer(QStringLiteral("unzip"), {QStringLiteral("-tq"), ours}));
    const QMap<QString, QString> expected = methods(theirs);
    // Without this, two failed listings would compare as equal empty maps.
    QVERIFY(expected.contains(QStringLiteral("top/sub/large.txt")));
    // Comparing whole maps also catches a file member that only one of the archives has.
    QCOMPARE(methods(ours), expected);
    // -p writes the member's bytes to standard output, so the content joined from the workers'
    // pieces is compared with the text generated again from the same size and seed.
    PEER_OUTPUT(large, QStringLiteral("unzip"),
                (QStringList{QStringLiteral("-p"), ours, QStringLiteral("top/sub/large.txt")}),
                QByteArray());
    QVERIFY(large == wordText(2500 * 1024, 2));
}

void tst_MoxZipLevels::levelsMakeDifferentMembers_data()
{
    QTest::addColumn<int>("threads");
    QTest::addRow("one thread") << 1;
    QTest::addRow("3 threads") << 3;
}

// Level 0 keeps the bytes as they are; 1 and 9 deflate them differently.
void tst_MoxZipLevels::levelsMakeDifferentMembers()
{
    QFETCH(int, threads);
    QMap<int, qint64> sizes;
    for (int level : {0, 1, 9}) {
        const QString file = dir.filePath(QStringLiteral("level%1.zip").arg(level));
        // Both thread rows write the same three names.
        QFile::remove(file);
        MoxZip zip(file);
        zip.setThreadCount(threads);
        QVERIFY(zip.setCompressionLevel(level));
        QVERIFY(zip.open(QIODevice::WriteOnly));
        // With an empty prefix the members start below the tree's root: "sub/large.txt", not
        // "top/sub/large.txt".
        QVERIFY(zip.addLocalDirectory(tree, QString()));
        QVERIFY(zip.close());
        sizes.insert(level, compressedSize(file, QStringLiteral("sub/large.txt")));
        PEER_OK(runPeer(QStringLiteral("unzip"), {QStringLiteral("-tq"), file}));
    }
    QCOMPARE(sizes.value(0), qint64(2500 * 1024));
    // compressedSize() gives -1 on failure, which at level 9 would pass as the smaller size below.
    QVERIFY(sizes.value(1) > 0);
    QVERIFY(sizes.value(9) > 0);
    QVERIFY2(
        sizes.value(9) < sizes.value(1),
        qPrintable(QStringLiteral("%1 at 1, %2 at 9").arg(sizes.value(1)).arg(sizes.value(9))));
}

void tst_MoxZipLevels::levelSixIsTheDefault_data()
{
    levelsMakeDifferentMembers_data();
}

// Level 6 is zlib's default and sets no flag: the archive is byte for byte
// the one written without a level.
void tst_MoxZipLevels::levelSixIsTheDefault()
{
    QFETCH(int, threads);
    // 1500 KiB is over the 1 MiB piece, so the row with 3 threads covers joined members too.
    const QByteArray data = wordText(1500 * 1024, 3);
    // Fixed times, the same for each archive; times taken from the clock could make the bytes
    // differ between two calls.
    const QDateTime mtime(QDate(2024, 5, 6), QTime(7, 8, 10));
    // -2 means that setCompressionLevel() isn't called at all. A failed write gives an empty
    // array, which is why the reference archive is checked for being non-empty before the others
    // are compared with it.
    const auto archive = [&](int level) {
        QBuffer buffer;
        MoxZip zip(&buffer);
        zip.setThreadCount(threads);
        if (level != -2)
            zip.setCompressionLevel(level);
        if (!zip.open(QIODevice::WriteOnly) ||
            !zip.writeFile(QStringLiteral("a.txt"), data, 0100644, QString(), QString(), mtime,
                           mtime, mtime) ||
            !zip.close())
            return QByteArray();
        return buffer.data();
    };
    const QByteArray unset = archive(-2);
    QVERIFY(!unset.isEmpty());
    QCOMPARE(archive(MoxArchive::DefaultCompressionLevel), unset);
    QCOMPARE(archive(6), unset);
    // The counter-check: another level does change the bytes for this text, so the equalities
    // above say something.
    QVERIFY(archive(5) != unset);
}

// The level holds for the members started after it is set, as
// setCompression() does.
void tst_MoxZipLevels::levelTakesEffectForLaterMembers()
{
    const QString file = dir.filePath(QStringLiteral("changing.zip"));
    QFile::remove(file);
    MoxZip zip(file);
    QVERIFY(zip.setCompressionLevel(9));
    QVERIFY(zip.open(QIODevice::WriteOnly));
    QVERIFY(zip.writeFile(QStringLiteral("first.txt"), wordText(5000, 4)));
    QVERIFY(zip.prepareWriting(QStringLiteral("second.txt"), QString(), QString(), 5000));
    // The second member was started at level 9, so it stays "defX" although its data comes after
    // this call; 0 first shows in the third ("stor"), and 1 in the fourth ("defF").
    QVERIFY(zip.setCompressionLevel(0));
    QVERIFY(zip.writeData(wordText(5000, 5)));
    QVERIFY(zip.finishWriting(5000));
    QVERIFY(zip.writeFile(QStringLiteral("third.txt"), wordText(5000, 6)));
    QVERIFY(zip.setCompressionLevel(1));
    QVERIFY(zip.writeFile(QStringLiteral("fourth.txt"), wordText(5000, 7)));
    QVERIFY(zip.close());
    PEER_OK(runPeer(QStringLiteral("unzip"), {QStringLiteral("-tq"), file}));
    const QMap<QString, QString> expected{{QStringLiteral("first.txt"), QStringLiteral("defX")},
                                          {QStringLiteral("second.txt"), QStringLiteral("defX")},
                                          {QStringLiteral("third.txt"), QStringLiteral("stor")},
                                          {QStringLiteral("fourth.txt"), QStringLiteral("defF")}};
    QCOMPARE(methods(file), expected);
}

void tst_MoxZipLevels::levelsOutOfRangeAreRefused_data()
{
    QTest::addColumn<int>("level");
    // 10 and -2 lie just outside the accepted range of -1 to 9.
    QTest::addRow("10") << 10;
    QTest::addRow("-2") << -2;
    QTest::addRow("100") << 100;
}

void tst_MoxZipLevels::levelsOutOfRangeAreRefused()
{
    QFETCH(int, level);
    QBuffer buffer;
    MoxZip zip(&buffer);
    // 8 is not the default, so the last check can tell a kept level from one reset by the refused
    // call.
    QVERIFY(zip.setCompressionLevel(8));
    QVERIFY(!zip.setCompressionLevel(level));
    QCOMPARE(zip.error(), MoxArchive::OperationError);
    QVERIFY2(zip.errorString().contains(QString::number(level)), qPrintable(zip.errorString()));
    QCOMPARE(zip.compressionLevel(), 8);
}

QTEST_GUILESS_MAIN(tst_MoxZipLevels)
#include "tst_moxziplevels.moc"
