// 7z archives at compression levels: the LZMA2 preset of the level, on one
// thread and on several, with the preset's dictionary in the header as
// 7-Zip lists it, tested and unpacked by 7zz.

#include "sevenziptest.h"

#include <MoxArchive/mox7zip.h>

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

using namespace MoxTest;
using namespace SevenZipTest;

namespace {

const QDateTime Stamp(QDate(2024, 3, 4), QTime(5, 6, 7), Qt::UTC);

// 9 MiB of a repeated 64 KiB text: past the 8 MiB dictionary of the
// default preset, and quick to compress at any.
QByteArray payload()
{
    const QByteArray piece = textBytes(64 * 1024, 17);
    return piece.repeated(9 * 16);
}

// A 7z archive holding data as "data.txt", written at level on threads;
// the level is set before open() unless levelAfterOpen.
QByteArray archive(const QByteArray &data, int level, int threads, bool levelAfterOpen = false)
{
    QBuffer buffer;
    Mox7Zip sevenZip(&buffer);
    sevenZip.setThreadCount(threads);
    if (!levelAfterOpen && level != -2 && !sevenZip.setCompressionLevel(level))
        return QByteArray();
    if (!sevenZip.open(QIODevice::WriteOnly))
        return QByteArray();
    if (levelAfterOpen && !sevenZip.setCompressionLevel(level))
        return QByteArray();
    const bool ok = sevenZip.writeFile(QStringLiteral("data.txt"), data, 0100644, QString(),
                                       QString(), Stamp, Stamp, Stamp);
    return sevenZip.close() && ok ? buffer.data() : QByteArray();
}

// The "Method" 7zz l -slt gives the member of the archive in file.
QString methodOf(const QString &file)
{
    const PeerRun listed =
        run(QStringLiteral("7zz"), {QStringLiteral("l"), QStringLiteral("-slt"), file});
    for (const QByteArray &line : listed.out.split('\n')) {
        if (line.startsWith("Method = "))
            return QString::fromLatin1(line.mid(9).trimmed());
    }
    return QString::fromLocal8Bit(listed.err);
}

} // namespace

class tst_Mox7ZipLevels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void presetOfTheLevel_data();
    void presetOfTheLevel();
    void levelSixIsTheDefault();
    void levelIsTakenAtOpen();

private:
    QTemporaryDir tmp;
};

void tst_Mox7ZipLevels::initTestCase()
{
    REQUIRE_PEERS(QStringLiteral("7zz"));
    QVERIFY(tmp.isValid());
}

void tst_Mox7ZipLevels::presetOfTheLevel_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("threads");
    QTest::addColumn<QString>("method");
    // Preset 0 has a 256 KiB dictionary, 1 one of 1 MiB, 6 (the default)
    // 8 MiB, 9 64 MiB, of which the 9 MiB of data need 12 MiB (the next
    // size the header can say).
    const struct
    {
        int level;
        const char *method;
    } rows[] = {{-1, "LZMA2:23"}, {0, "LZMA2:18"}, {1, "LZMA2:20"}, {9, "LZMA2:12m"}};
    for (const auto &row : rows) {
        for (int threads : {1, 2})
            QTest::addRow("level %d, %d threads", row.level, threads)
                << row.level << threads << QString::fromLatin1(row.method);
    }
}

void tst_Mox7ZipLevels::presetOfTheLevel()
{
    QFETCH(int, level);
    QFETCH(int, threads);
    QFETCH(QString, method);
    const QByteArray data = payload();
    const QByteArray bytes = archive(data, level, threads);
    QVERIFY(!bytes.isEmpty());
    const QString file = tmp.filePath(QStringLiteral("level.7z"));
    QVERIFY(MoxTest::writeFile(file, bytes));
    QCOMPARE(methodOf(file), method);
    PEER_OK(run(QStringLiteral("7zz"), {QStringLiteral("t"), file}));
    const PeerRun unpacked =
        run(QStringLiteral("7zz"), {QStringLiteral("x"), QStringLiteral("-so"), file});
    PEER_OK(unpacked);
    QVERIFY(unpacked.out == data);
    if (level == 1)
        QVERIFY(bytes != archive(data, 9, threads));
}

// Level 6 is the preset written without a level: the same bytes.
void tst_Mox7ZipLevels::levelSixIsTheDefault()
{
    const QByteArray data = payload();
    for (int threads : {1, 2}) {
        const QByteArray unset = archive(data, -2, threads);
        QVERIFY(!unset.isEmpty());
        QCOMPARE(archive(data, MoxArchive::DefaultCompressionLevel, threads), unset);
        QCOMPARE(archive(data, 6, threads), unset);
    }
}

// The archive takes the level at open(); set later it waits for the next.
void tst_Mox7ZipLevels::levelIsTakenAtOpen()
{
    const QByteArray data = payload();
    QCOMPARE(archive(data, 0, 1, true), archive(data, -2, 1));
}

QTEST_GUILESS_MAIN(tst_Mox7ZipLevels)
#include "tst_mox7ziplevels.moc"
