// Reading 7z with a thread count: an LZMA2 stream cut into blocks by
// dictionary resets (7zz -mmt, our writer with threads) decodes its blocks
// on workers. Archives of 7zz and ours read the same with 1, 2 and all
// threads, and damage fails as with one thread.

#include "sevenziptest.h"
#include "testfiles.h"

#include <MoxArchive/mox7zip.h>
#include <MoxArchive/moxarchiveentry.h>

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

using namespace MoxTest;

namespace {

constexpr int MiB = 1 << 20;

// What reading a member through its device gives, and how it ends.
struct Read
{
    QByteArray bytes;
    qint64 last = 0;
    QString archiveError;
};

Read readMember(const QString &archive, const QString &path, int threads)
{
    Read out;
    Mox7Zip zip(archive);
    zip.setThreadCount(threads);
    if (!zip.open(QIODevice::ReadOnly)) {
        out.last = -2;
        out.archiveError = zip.errorString();
        return out;
    }
    const MoxArchiveFile *file = zip.directory()->file(path);
    std::unique_ptr<QIODevice> dev(file ? file->createDevice() : nullptr);
    if (!dev) {
        out.last = -3;
        out.archiveError = zip.errorString();
        return out;
    }
    QByteArray piece(200 * 1024 + 3, Qt::Uninitialized);
    while ((out.last = dev->read(piece.data(), piece.size())) > 0)
        out.bytes.append(piece.constData(), out.last);
    out.archiveError = zip.errorString();
    return out;
}

// The folder's packed stream of an archive 7zz wrote with -mhc=off and one
// folder: from byte 32 up to the next header.
QByteArray packedStream(const QByteArray &archive)
{
    const qint64 packed = qFromLittleEndian<qint64>(archive.constData() + 12);
    if (packed <= 0 || 32 + packed > archive.size())
        return QByteArray();
    return archive.mid(32, packed);
}

// Offsets, in the packed stream, of the chunks whose control byte resets
// the dictionary, the state and the properties.
QList<qsizetype> blockStarts(const QByteArray &s)
{
    QList<qsizetype> starts;
    qsizetype at = 0;
    const auto byte = [&s](qsizetype i) { return int(uchar(s.at(i))); };
    while (at < s.size() && byte(at) != 0) {
        const int c = byte(at);
        if (c == 1 || c == 2) {
            at += 3 + ((byte(at + 1) << 8 | byte(at + 2)) + 1);
            continue;
        }
        if (c >= 0xE0)
            starts.append(at);
        at += (c >= 0xC0 ? 6 : 5) + ((byte(at + 3) << 8 | byte(at + 4)) + 1);
    }
    return starts;
}

QByteArray fileData(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

} // namespace

class tst_Mox7ZipThreadedRead : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameContents_data();
    void sameContents();
    void damagedBlocksFailAsWithOneThread_data();
    void damagedBlocksFailAsWithOneThread();

private:
    QString sevenZipMt(const QString &name, const QStringList &switches);

    QTemporaryDir tmp;
    QString tree;
};

void tst_Mox7ZipThreadedRead::initTestCase()
{
    QVERIFY(tmp.isValid());
    tree = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/sub")));
    QVERIFY(writeFile(tree + QStringLiteral("/text.txt"), SevenZipTest::textBytes(3 * MiB, 1)));
    QVERIFY(writeFile(tree + QStringLiteral("/code.bin"), SevenZipTest::codeLikeBytes(2 * MiB, 2)));
    QVERIFY(writeFile(tree + QStringLiteral("/sub/small.txt"), QByteArray("small\n")));
    QVERIFY(
        writeFile(tree + QStringLiteral("/sub/more.txt"), SevenZipTest::textBytes(MiB + 77, 3)));
}

QString tst_Mox7ZipThreadedRead::sevenZipMt(const QString &name, const QStringList &switches)
{
    const QString archive = tmp.filePath(name);
    const MoxTest::PeerRun run = SevenZipTest::run(
        QStringLiteral("7zz"),
        QStringList{QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-mhc=off")} +
            switches + QStringList{archive, QStringLiteral(".")},
        tree);
    return succeeded(run) ? archive : QString();
}

void tst_Mox7ZipThreadedRead::sameContents_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<int>("minimumBlocks");
    const QStringList all{QStringLiteral("text.txt"), QStringLiteral("code.bin"),
                          QStringLiteral("sub/small.txt"), QStringLiteral("sub/more.txt")};
    // 7zz -mx=1 cuts its LZMA2 stream into blocks of 1 MiB.
    QTest::newRow("7zz -mmt=4 -mx=1")
        << sevenZipMt(QStringLiteral("mt1.7z"), {QStringLiteral("-mx=1"), QStringLiteral("-mmt=4")})
        << all << 3;
    QTest::newRow("7zz -mmt=on -mx=1, BCJ on the code")
        << sevenZipMt(QStringLiteral("bcj.7z"), {QStringLiteral("-mx=1"), QStringLiteral("-mmt=on"),
                                                 QStringLiteral("-mf=BCJ")})
        << all << 3;
    QTest::newRow("7zz -mmt=1, one block")
        << sevenZipMt(QStringLiteral("st.7z"), {QStringLiteral("-mx=1"), QStringLiteral("-mmt=1")})
        << all << 1;

    // Ours with threads: blocks of 24 MiB; more than two need more data.
    const QString big = tmp.filePath(QStringLiteral("big"));
    QVERIFY(QDir().mkpath(big));
    const QByteArray pattern = SevenZipTest::textBytes(MiB, 9);
    QVERIFY(writeFile(big + QStringLiteral("/a.txt"), pattern.repeated(30)));
    QVERIFY(writeFile(big + QStringLiteral("/b.txt"), SevenZipTest::textBytes(2 * MiB, 10)));
    const QString ours = tmp.filePath(QStringLiteral("ours.7z"));
    {
        Mox7Zip zip(ours);
        zip.setThreadCount(3);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.addLocalDirectory(big, QString()));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    PEER_OK(SevenZipTest::run(QStringLiteral("7zz"), {QStringLiteral("t"), ours}));
    QTest::newRow("ours, written with threads")
        << ours << QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")} << 0;

    // One block larger than what a worker takes: decoded on one thread.
    const QString huge = tmp.filePath(QStringLiteral("huge"));
    QVERIFY(QDir().mkpath(huge));
    QVERIFY(writeFile(huge + QStringLiteral("/h.txt"), pattern.repeated(70)));
    const QString single = tmp.filePath(QStringLiteral("single.7z"));
    PEER_OK(SevenZipTest::run(QStringLiteral("7zz"),
                              {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-mx=1"),
                               QStringLiteral("-mmt=1"), single, QStringLiteral(".")},
                              huge));
    QTest::newRow("one block of 70 MiB") << single << QStringList{QStringLiteral("h.txt")} << 0;
}

void tst_Mox7ZipThreadedRead::sameContents()
{
    QFETCH(QString, archive);
    QFETCH(QStringList, members);
    QFETCH(int, minimumBlocks);
    QVERIFY(!archive.isEmpty());
    if (minimumBlocks > 0) {
        const QList<qsizetype> starts = blockStarts(packedStream(fileData(archive)));
        QVERIFY2(starts.size() >= minimumBlocks, qPrintable(QString::number(starts.size())));
    }
    const QString root = QFileInfo(archive).fileName() == QLatin1String("ours.7z")
                             ? tmp.filePath(QStringLiteral("big"))
                         : QFileInfo(archive).fileName() == QLatin1String("single.7z")
                             ? tmp.filePath(QStringLiteral("huge"))
                             : tree;
    for (const int threads : {1, 2, 0}) {
        Mox7Zip zip(archive);
        zip.setThreadCount(threads);
        QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
        for (const QString &member : members) {
            const MoxArchiveFile *file = zip.directory()->file(member);
            QVERIFY2(file, qPrintable(member));
            QVERIFY2(file->data() == fileData(root + QLatin1Char('/') + member),
                     qPrintable(QStringLiteral("%1 with %2 threads").arg(member).arg(threads)));
        }
        QVERIFY2(zip.errorString().isEmpty() || zip.error() == MoxArchive::NoError,
                 qPrintable(zip.errorString()));
    }
}

void tst_Mox7ZipThreadedRead::damagedBlocksFailAsWithOneThread_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("member");

    const QString made =
        sevenZipMt(QStringLiteral("damage.7z"),
                   {QStringLiteral("-mx=1"), QStringLiteral("-mmt=4"), QStringLiteral("-mf=off")});
    QVERIFY(!made.isEmpty());
    const QByteArray bytes = fileData(made);
    const QByteArray packed = packedStream(bytes);
    const QList<qsizetype> starts = blockStarts(packed);
    QVERIFY(starts.size() >= 4);
    const qsizetype third = 32 + starts.at(2);
    const auto damaged = [&bytes](qsizetype at, char value) {
        QByteArray b = bytes;
        b[at] = value;
        return b;
    };
    // The member the third block falls in, in 7zz's order of the tree.
    const QString member = QStringLiteral("text.txt");
    QTest::newRow("invalid control byte at a block start") << damaged(third, char(0x05)) << member;
    QTest::newRow("block start without its properties")
        << damaged(third, char(0x80 | (uchar(bytes.at(third)) & 0x1f))) << member;
    QTest::newRow("end marker in place of a block") << damaged(third, char(0x00)) << member;
    QTest::newRow("packed size of a chunk changed")
        << damaged(third + 3, char(uchar(bytes.at(third + 3)) ^ 0x20)) << member;
    QByteArray claims = damaged(third, char(0xFF));
    claims[third + 1] = char(0xFF);
    claims[third + 2] = char(0xFF);
    QTest::newRow("a chunk claiming 2 MiB more than it holds") << claims << member;
    QTest::newRow("damaged data in the third block")
        << damaged(third + 300, char(uchar(bytes.at(third + 300)) ^ 0x55)) << member;
    QTest::newRow("properties byte out of range") << damaged(third + 5, char(0xff)) << member;
}

// The member in the damaged block fails with one thread's message; the
// bytes before the failure are the data's own up to the damaged block.
void tst_Mox7ZipThreadedRead::damagedBlocksFailAsWithOneThread()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, member);
    const QString path = tmp.filePath(QStringLiteral("damaged.7z"));
    QVERIFY(writeFile(path, archive));
    const QByteArray expected = fileData(tree + QLatin1Char('/') + member);
    const Read one = readMember(path, member, 1);
    QCOMPARE(one.last, qint64(-1));
    QVERIFY(!one.archiveError.isEmpty());
    for (const int threads : {2, 0}) {
        const Read many = readMember(path, member, threads);
        QCOMPARE(many.last, qint64(-1));
        QCOMPARE(many.archiveError, one.archiveError);
        const qsizetype common = qMin(many.bytes.size(), one.bytes.size());
        QVERIFY(many.bytes.left(common) == one.bytes.left(common));
        QVERIFY(many.bytes != expected);
    }
}

QTEST_GUILESS_MAIN(tst_Mox7ZipThreadedRead)
#include "tst_mox7zipthreadedread.moc"
