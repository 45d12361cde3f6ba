// Compressed tar files at compression levels: the stream shows the level
// as the compressor's own tool gives it at the same level, the tools test
// and unpack it, and a level the codec has not is refused at open().

#include "levelpeers.h"
#include "peertool.h"
#include "testfiles.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include <QBuffer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace MoxTest;

namespace {

const QDateTime Stamp(QDate(2024, 3, 4), QTime(5, 6, 7), Qt::UTC);

// A tar file at fileName holding data as "data.txt", written at level on
// threads; the level is set before open() unless levelAfterOpen.
bool writeTar(const QString &fileName, const QByteArray &data, int level, int threads = 1,
              bool levelAfterOpen = false)
{
    MoxTar tar(fileName);
    tar.setThreadCount(threads);
    if (!levelAfterOpen && !tar.setCompressionLevel(level))
        return false;
    if (!tar.open(QIODevice::WriteOnly)) {
        qWarning("open: %s", qPrintable(tar.errorString()));
        return false;
    }
    if (levelAfterOpen && !tar.setCompressionLevel(level))
        return false;
    const bool ok = tar.writeFile(QStringLiteral("data.txt"), data, 0100644, QStringLiteral("u"),
                                  QStringLiteral("g"), Stamp, Stamp, Stamp);
    return tar.close() && ok;
}

} // namespace

class tst_MoxTarLevels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void streamAsTheToolMakesIt_data();
    void streamAsTheToolMakesIt();
    void levelIsTakenAtOpen();
    void levelTheCodecHasNotIsRefused_data();
    void levelTheCodecHasNotIsRefused();
    void plainTarIgnoresTheLevel();

private:
    QTemporaryDir dir;
};

void tst_MoxTarLevels::initTestCase()
{
    REQUIRE_PEERS(QStringLiteral("tar"), QStringLiteral("gzip"), QStringLiteral("bzip2"),
                  QStringLiteral("xz"), QStringLiteral("zstd"));
    QVERIFY(dir.isValid());
}

void tst_MoxTarLevels::streamAsTheToolMakesIt_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("toolLevel");
    QTest::addColumn<int>("threads");
    const struct
    {
        const char *suffix;
        MoxCompressionDevice::CompressionType type;
        int level;
        const char *toolLevel;
    } rows[] = {
        {"tar.gz", MoxCompressionDevice::GZip, 1, "-1"},
        {"tar.gz", MoxCompressionDevice::GZip, 9, "-9"},
        {"tar.bz2", MoxCompressionDevice::BZip2, 1, "-1"},
        {"tar.bz2", MoxCompressionDevice::BZip2, 9, "-9"},
        {"tar.xz", MoxCompressionDevice::Xz, 0, "-0"},
        {"tar.xz", MoxCompressionDevice::Xz, 9, "-9"},
        // The table maps 1 onto zstd's 1 and 9 onto its 19.
        {"tar.zst", MoxCompressionDevice::Zstd, 1, "-1"},
        {"tar.zst", MoxCompressionDevice::Zstd, 9, "-19"},
    };
    for (const auto &row : rows) {
        for (int threads : {1, 3}) {
            if (threads != 1 && row.type == MoxCompressionDevice::BZip2)
                continue;
            QTest::addRow("%s level %d, %d threads", row.suffix, row.level, threads)
                << QString::fromLatin1(row.suffix) << int(row.type) << row.level
                << QString::fromLatin1(row.toolLevel) << threads;
        }
    }
}

// What the tool shows of the level is what it shows of its own stream of
// the same tar at the same level; GNU tar unpacks ours.
void tst_MoxTarLevels::streamAsTheToolMakesIt()
{
    QFETCH(QString, suffix);
    QFETCH(int, type);
    QFETCH(int, level);
    QFETCH(QString, toolLevel);
    QFETCH(int, threads);
    const auto t = MoxCompressionDevice::CompressionType(type);
    const QString tool = toolOf(t);
    const QByteArray data = wordText(3 * 1024 * 1024, 11);
    const QString ours = dir.filePath(QStringLiteral("ours.") + suffix);
    QVERIFY(writeTar(ours, data, level, threads));
    PEER_OK(runPeer(tool, {QStringLiteral("-t"), ours}));

    // The tool's stream of the same tar.
    PEER_OUTPUT(plain, tool, (QStringList{QStringLiteral("-dc"), ours}), QByteArray());
    PEER_OUTPUT(theirsBytes, tool, (QStringList{toolLevel, QStringLiteral("-c")}), plain);
    const QString theirs = dir.filePath(QStringLiteral("theirs.") + suffix);
    QVERIFY(writeFile(theirs, theirsBytes));
    QCOMPARE(visibleLevel(t, ours), visibleLevel(t, theirs));

    const QString out = dir.filePath(QStringLiteral("out"));
    QDir(out).removeRecursively();
    QVERIFY(QDir().mkpath(out));
    PEER_OK(
        runPeer(QStringLiteral("tar"), {QStringLiteral("-xf"), ours, QStringLiteral("-C"), out}));
    QVERIFY(readFile(out + QStringLiteral("/data.txt")) == data);
}

// A compressed tar takes the level at open(): set later, it waits for the
// next open().
void tst_MoxTarLevels::levelIsTakenAtOpen()
{
    const QByteArray data = wordText(3 * 1024 * 1024, 12);
    const QString early = dir.filePath(QStringLiteral("early.tar.xz"));
    const QString late = dir.filePath(QStringLiteral("late.tar.xz"));
    QVERIFY(writeTar(early, data, 1));
    QVERIFY(writeTar(late, data, 1, 1, true));
    QCOMPARE(visibleLevel(MoxCompressionDevice::Xz, early), QStringLiteral("--lzma2=dict=1MiB"));
    QCOMPARE(visibleLevel(MoxCompressionDevice::Xz, late), QStringLiteral("--lzma2=dict=8MiB"));
}

void tst_MoxTarLevels::levelTheCodecHasNotIsRefused_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addRow("new file") << false;
    QTest::addRow("existing file") << true;
}

// bzip2 has no level 0: open() fails before the file is made, and a file
// already there is left as it was.
void tst_MoxTarLevels::levelTheCodecHasNotIsRefused()
{
    QFETCH(bool, existing);
    const QString file = dir.filePath(QStringLiteral("refused.tar.bz2"));
    QFile::remove(file);
    if (existing)
        QVERIFY(writeFile(file, "what was there"));
    MoxTar tar(file);
    QVERIFY(tar.setCompressionLevel(0));
    QVERIFY(!tar.open(QIODevice::WriteOnly));
    QCOMPARE(tar.error(), MoxArchive::OperationError);
    QVERIFY2(tar.errorString().contains(QLatin1String("bzip2")), qPrintable(tar.errorString()));
    QVERIFY(!tar.isOpen());
    if (existing)
        QCOMPARE(readFile(file), QByteArray("what was there"));
    else
        QVERIFY(!QFile::exists(file));
    const QStringList left =
        QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral("refused"));
    QCOMPARE(left, existing ? QStringList{QStringLiteral("refused.tar.bz2")} : QStringList());
}

// Nothing is compressed in a plain tar: every level writes the same bytes.
void tst_MoxTarLevels::plainTarIgnoresTheLevel()
{
    const QByteArray data = wordText(100 * 1024, 13);
    const QString unset = dir.filePath(QStringLiteral("unset.tar"));
    QVERIFY(writeTar(unset, data, MoxArchive::DefaultCompressionLevel));
    for (int level : {0, 9}) {
        const QString file = dir.filePath(QStringLiteral("level%1.tar").arg(level));
        QVERIFY(writeTar(file, data, level));
        QVERIFY(readFile(file) == readFile(unset));
    }
}

QTEST_GUILESS_MAIN(tst_MoxTarLevels)
#include "tst_moxtarlevels.moc"
