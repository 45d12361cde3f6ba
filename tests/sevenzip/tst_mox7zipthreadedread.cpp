// Reading 7z with a thread count: an LZMA2 stream cut into blocks by
// dictionary resets (7zz -mmt, our writer with threads) decodes its blocks
// on workers. Archives of 7zz and ours read the same with 1, 2 and all
// threads, and damage fails as with one thread.

#include "sevenziptest.h"
#include "testfiles.h"

#include <MoxArchive/mox7zip.h>
#include <MoxArchive/moxarchiveentry.h>

#include <QRandomGenerator>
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

// A chunk of an LZMA2 stream: where its header is in the packed stream,
// its control byte and where its output starts.
struct Chunk
{
    qsizetype at;
    int control;
    qint64 output;
};

QList<Chunk> chunks(const QByteArray &s)
{
    QList<Chunk> all;
    qsizetype at = 0;
    qint64 output = 0;
    const auto byte = [&s](qsizetype i) { return int(uchar(s.at(i))); };
    while (at < s.size() && byte(at) != 0) {
        const int c = byte(at);
        all.append({at, c, output});
        if (c == 1 || c == 2) {
            const int size = (byte(at + 1) << 8 | byte(at + 2)) + 1;
            at += 3 + size;
            output += size;
            continue;
        }
        output += ((c & 0x1F) << 16 | byte(at + 1) << 8 | byte(at + 2)) + 1;
        at += (c >= 0xC0 ? 6 : 5) + ((byte(at + 3) << 8 | byte(at + 4)) + 1);
    }
    return all;
}

// Offsets, in the packed stream, of the chunks whose control byte resets
// the dictionary, the state and the properties (0xE0 and up), or of the
// stored chunks that reset the dictionary (1).
QList<qsizetype> blockStarts(const QByteArray &s, bool stored = false)
{
    QList<qsizetype> starts;
    for (const Chunk &c : chunks(s)) {
        if (stored ? c.control == 1 : c.control >= 0xE0)
            starts.append(c.at);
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
    QString sevenZipMt(const QString &name, const QStringList &switches,
                       const QString &from = QString());

    QTemporaryDir tmp;
    QString tree;
    // Text around incompressible data, which 7zz keeps in stored chunks:
    // some of its blocks start with a stored chunk.
    QString mixed;
    // The same in one member.
    QString lone;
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
    mixed = tmp.filePath(QStringLiteral("mixed"));
    QVERIFY(QDir().mkpath(mixed));
    // 7zz -mx=1 cuts blocks of 1 MiB: the one after b.bin's third MiB
    // starts with stored chunks and goes on with LZMA chunks for c.txt.
    QByteArray noise(3 * MiB + 200 * 1024 + 5, Qt::Uninitialized);
    QRandomGenerator rng(6);
    for (char &c : noise)
        c = char(rng.bounded(256));
    QVERIFY(writeFile(mixed + QStringLiteral("/a.txt"), SevenZipTest::textBytes(3 * MiB, 4)));
    QVERIFY(writeFile(mixed + QStringLiteral("/b.bin"), noise));
    QVERIFY(writeFile(mixed + QStringLiteral("/c.txt"), SevenZipTest::textBytes(2 * MiB + 9, 7)));
    lone = tmp.filePath(QStringLiteral("lone"));
    QVERIFY(QDir().mkpath(lone));
    QVERIFY(
        writeFile(lone + QStringLiteral("/lone.bin"), SevenZipTest::textBytes(3 * MiB, 4) + noise +
                                                          SevenZipTest::textBytes(2 * MiB + 9, 7)));
}

QString tst_Mox7ZipThreadedRead::sevenZipMt(const QString &name, const QStringList &switches,
                                            const QString &from)
{
    const QString archive = tmp.filePath(name);
    const MoxTest::PeerRun run = SevenZipTest::run(
        QStringLiteral("7zz"),
        QStringList{QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-mhc=off")} +
            switches + QStringList{archive, QStringLiteral(".")},
        from.isEmpty() ? tree : from);
    return succeeded(run) ? archive : QString();
}

void tst_Mox7ZipThreadedRead::sameContents_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<int>("minimumBlocks");
    QTest::addColumn<int>("minimumStoredStarts");
    const QStringList all{QStringLiteral("text.txt"), QStringLiteral("code.bin"),
                          QStringLiteral("sub/small.txt"), QStringLiteral("sub/more.txt")};
    // 7zz -mx=1 cuts its LZMA2 stream into blocks of 1 MiB.
    QTest::newRow("7zz -mmt=4 -mx=1")
        << sevenZipMt(QStringLiteral("mt1.7z"), {QStringLiteral("-mx=1"), QStringLiteral("-mmt=4")})
        << all << 3 << 0;
    QTest::newRow("7zz -mmt=on -mx=1, BCJ on the code")
        << sevenZipMt(QStringLiteral("bcj.7z"), {QStringLiteral("-mx=1"), QStringLiteral("-mmt=on"),
                                                 QStringLiteral("-mf=BCJ")})
        << all << 3 << 0;
    QTest::newRow("7zz -mmt=1, one block")
        << sevenZipMt(QStringLiteral("st.7z"), {QStringLiteral("-mx=1"), QStringLiteral("-mmt=1")})
        << all << 1 << 0;
    QTest::newRow("7zz -mmt=4 -mx=1, blocks starting with stored chunks")
        << sevenZipMt(QStringLiteral("mixed.7z"),
                      {QStringLiteral("-mx=1"), QStringLiteral("-mmt=4")}, mixed)
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("b.bin"), QStringLiteral("c.txt")}
        << 3 << 2;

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
        << ours << QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")} << 0 << 0;

    // One block larger than what a worker takes: decoded on one thread.
    const QString huge = tmp.filePath(QStringLiteral("huge"));
    QVERIFY(QDir().mkpath(huge));
    QVERIFY(writeFile(huge + QStringLiteral("/h.txt"), pattern.repeated(70)));
    const QString single = tmp.filePath(QStringLiteral("single.7z"));
    PEER_OK(SevenZipTest::run(QStringLiteral("7zz"),
                              {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-mx=1"),
                               QStringLiteral("-mmt=1"), single, QStringLiteral(".")},
                              huge));
    QTest::newRow("one block of 70 MiB")
        << single << QStringList{QStringLiteral("h.txt")} << 0 << 0;
}

void tst_Mox7ZipThreadedRead::sameContents()
{
    QFETCH(QString, archive);
    QFETCH(QStringList, members);
    QFETCH(int, minimumBlocks);
    QFETCH(int, minimumStoredStarts);
    QVERIFY(!archive.isEmpty());
    const QByteArray packed = packedStream(fileData(archive));
    if (minimumBlocks > 0) {
        const QList<qsizetype> starts = blockStarts(packed);
        QVERIFY2(starts.size() >= minimumBlocks, qPrintable(QString::number(starts.size())));
    }
    const QList<qsizetype> storedStarts = blockStarts(packed, true);
    QVERIFY2(storedStarts.size() >= minimumStoredStarts,
             qPrintable(QString::number(storedStarts.size())));
    const QString name = QFileInfo(archive).fileName();
    const QString root = name == QLatin1String("ours.7z")     ? tmp.filePath(QStringLiteral("big"))
                         : name == QLatin1String("single.7z") ? tmp.filePath(QStringLiteral("huge"))
                         : name == QLatin1String("mixed.7z")  ? mixed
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
    QTest::addColumn<QString>("root");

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
    QTest::newRow("invalid control byte at a block start")
        << damaged(third, char(0x05)) << member << tree;
    QTest::newRow("block start without its properties")
        << damaged(third, char(0x80 | (uchar(bytes.at(third)) & 0x1f))) << member << tree;
    QTest::newRow("end marker in place of a block") << damaged(third, char(0x00)) << member << tree;
    QTest::newRow("packed size of a chunk changed")
        << damaged(third + 3, char(uchar(bytes.at(third + 3)) ^ 0x20)) << member << tree;
    QByteArray claims = damaged(third, char(0xFF));
    claims[third + 1] = char(0xFF);
    claims[third + 2] = char(0xFF);
    QTest::newRow("a chunk claiming 2 MiB more than it holds") << claims << member << tree;
    QTest::newRow("damaged data in the third block")
        << damaged(third + 300, char(uchar(bytes.at(third + 300)) ^ 0x55)) << member << tree;
    QTest::newRow("properties byte out of range")
        << damaged(third + 5, char(0xff)) << member << tree;

    // Blocks that start with a stored chunk; the stored chunks hold b.bin,
    // and 7zz keeps the members in name order.
    const QString madeMixed = sevenZipMt(
        QStringLiteral("damage-mixed.7z"),
        {QStringLiteral("-mx=1"), QStringLiteral("-mmt=4"), QStringLiteral("-mf=off")}, mixed);
    QVERIFY(!madeMixed.isEmpty());
    const QByteArray mixedBytes = fileData(madeMixed);
    const QList<Chunk> all = chunks(packedStream(mixedBytes));
    const QList<qsizetype> stored = blockStarts(packedStream(mixedBytes), true);
    QVERIFY(stored.size() >= 2);
    const qsizetype storedStart = 32 + stored.at(1);
    const auto damagedMixed = [&mixedBytes](qsizetype at, char value) {
        QByteArray b = mixedBytes;
        b[at] = value;
        return b;
    };
    const QString noise = QStringLiteral("b.bin");
    QTest::newRow("invalid control byte at a stored block start")
        << damagedMixed(storedStart, char(0x03)) << noise << mixed;
    QTest::newRow("stored block start claiming fewer bytes")
        << damagedMixed(storedStart + 1, char(uchar(mixedBytes.at(storedStart + 1)) ^ 0x40))
        << noise << mixed;
    // The first LZMA chunk after a stored block start must bring
    // properties; one that only resets the state is refused.
    qint64 damagedOutput = -1;
    qsizetype lzmaAfterStored = -1;
    for (qsizetype i = 1; i < all.size() && lzmaAfterStored < 0; ++i) {
        if (all.at(i).control >= 0xC0 && all.at(i).control < 0xE0 && all.at(i - 1).control <= 2) {
            lzmaAfterStored = 32 + all.at(i).at;
            damagedOutput = all.at(i).output;
        }
    }
    QVERIFY(lzmaAfterStored > 0);
    const qint64 aSize = QFileInfo(mixed + QStringLiteral("/a.txt")).size();
    const qint64 bSize = QFileInfo(mixed + QStringLiteral("/b.bin")).size();
    const QString holder = damagedOutput < aSize           ? QStringLiteral("a.txt")
                           : damagedOutput < aSize + bSize ? noise
                                                           : QStringLiteral("c.txt");
    QTest::newRow("LZMA chunk without properties after a stored block start")
        << damagedMixed(lzmaAfterStored,
                        char(0xA0 | (uchar(mixedBytes.at(lzmaAfterStored)) & 0x1F)))
        << holder << mixed;

    // Stored bytes changed in a block a worker decodes: only the CRC tells.
    const QString madeLone = sevenZipMt(QStringLiteral("damage-lone.7z"),
                                        {QStringLiteral("-mx=1"), QStringLiteral("-mmt=4")}, lone);
    QVERIFY(!madeLone.isEmpty());
    const QByteArray loneBytes = fileData(madeLone);
    const QList<qsizetype> loneStored = blockStarts(packedStream(loneBytes), true);
    QVERIFY(loneStored.size() >= 2);
    QByteArray flipped = loneBytes;
    const qsizetype inStored = 32 + loneStored.at(1) + 3 + 1000;
    flipped[inStored] = char(uchar(flipped.at(inStored)) ^ 0x01);
    QTest::newRow("a stored byte changed, which only the CRC shows")
        << flipped << QStringLiteral("lone.bin") << lone;
}

// The member in the damaged block fails with one thread's message; the
// bytes before the failure are the data's own up to the damaged block.
void tst_Mox7ZipThreadedRead::damagedBlocksFailAsWithOneThread()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, member);
    QFETCH(QString, root);
    const QString path = tmp.filePath(QStringLiteral("damaged.7z"));
    QVERIFY(writeFile(path, archive));
    const QByteArray expected = fileData(root + QLatin1Char('/') + member);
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
