// The free-space check of the temporary copy a compressed tar is read
// through, on file systems the test makes up, and a copy that cannot be
// written.
#include "tar/moxtartempspace_p.h"

#include "peertool.h"
#include "tartestutil.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/resource.h>

using namespace MoxTest;
using namespace TarTest;
using MoxTarTempSpace::Space;

namespace {

constexpr qint64 MiB = qint64(1) << 20;

// A file system of budget bytes whose only user is the file asked about,
// and the largest size that file was seen with.
qint64 budget = 0;
qint64 largestSeen = 0;

Space madeUpFileSystem(const QString &path)
{
    const qint64 used = QFileInfo(path).size();
    largestSeen = qMax(largestSeen, used);
    return {budget - used, qint64(1) << 30};
}

// The copy's writer asks before every block it writes: a slow answer
// makes a slow disk, which the decoding runs ahead of.
Space slowFileSystem(const QString &)
{
    QThread::msleep(20);
    return {qint64(1) << 40, qint64(2) << 40};
}

// Restores the real file system at the end of a test, passed or failed.
struct ProbeGuard
{
    explicit ProbeGuard(qint64 bytes)
    {
        budget = bytes;
        largestSeen = 0;
        MoxTarTempSpace::setProbeForTesting(madeUpFileSystem);
    }
    ~ProbeGuard() { MoxTarTempSpace::setProbeForTesting(nullptr); }
};

// Lowers the size of the files this process may write to limit and puts
// the temporary copies in tempDir, until the end of a test, passed or
// failed. Past the limit a write fails with EFBIG instead of the signal
// ending the process.
struct FileSizeLimit
{
    FileSizeLimit(qint64 limit, const QString &tempDir) : oldTmp(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(tempDir));
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit lowered = old;
        lowered.rlim_cur = rlim_t(limit);
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        qputenv("TMPDIR", oldTmp);
    }
    const QByteArray oldTmp;
    rlimit old;
    void (*oldHandler)(int);
};

} // namespace

class tst_MoxTarTempSpace : public QObject
{
    Q_OBJECT
private slots:
    void reserve_data();
    void reserve();
    void leavesReserve_data();
    void leavesReserve();
    void realFileSystem();
    void copyStopsAtTheReserve_data();
    void copyStopsAtTheReserve();
    void copyWriteFails_data();
    void copyWriteFails();
    void slowCopyKeepsEveryByte_data();
    void slowCopyKeepsEveryByte();
};

void tst_MoxTarTempSpace::reserve_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("reserve");
    QTest::newRow("unknown") << qint64(-1) << 64 * MiB;
    QTest::newRow("small") << 100 * MiB << 64 * MiB;
    QTest::newRow("1% is 64 MiB") << 6400 * MiB << 64 * MiB;
    QTest::newRow("1% is more") << 6500 * MiB << 65 * MiB;
    QTest::newRow("4 TiB") << (qint64(4) << 40) << (qint64(4) << 40) / 100;
}

void tst_MoxTarTempSpace::reserve()
{
    QFETCH(qint64, total);
    QFETCH(qint64, reserve);
    QCOMPARE(MoxTarTempSpace::reserve(total), reserve);
}

void tst_MoxTarTempSpace::leavesReserve_data()
{
    QTest::addColumn<qint64>("available");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("leaves");
    QTest::newRow("space unknown") << qint64(-1) << qint64(-1) << 10 * MiB << true;
    QTest::newRow("exactly the reserve left") << 65 * MiB << MiB << MiB << true;
    QTest::newRow("one byte short") << 65 * MiB - 1 << MiB << MiB << false;
    QTest::newRow("already below the reserve") << 60 * MiB << MiB << qint64(0) << false;
    QTest::newRow("1% of a large file system") << 1000 * MiB << 100000 * MiB << MiB << false;
    QTest::newRow("plenty") << (qint64(1) << 40) << (qint64(2) << 40) << 100 * MiB << true;
}

void tst_MoxTarTempSpace::leavesReserve()
{
    QFETCH(qint64, available);
    QFETCH(qint64, total);
    QFETCH(qint64, bytes);
    QFETCH(bool, leaves);
    QCOMPARE(MoxTarTempSpace::leavesReserve({available, total}, bytes), leaves);
}

void tst_MoxTarTempSpace::realFileSystem()
{
    const Space space = MoxTarTempSpace::query(QDir::tempPath());
    QVERIFY(space.available >= 0);
    QVERIFY(space.total >= space.available);
    QCOMPARE(MoxTarTempSpace::query(QDir::tempPath() + QStringLiteral("/no/such/dir")).available,
             qint64(-1));
}

void tst_MoxTarTempSpace::copyStopsAtTheReserve_data()
{
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<QIODevice::OpenMode>("mode");
    // Read-only, the copy is written as the scan reads; read-write, first.
    for (const QIODevice::OpenMode mode : {QIODevice::ReadOnly, QIODevice::ReadWrite}) {
        const char *access = mode == QIODevice::ReadOnly ? "read-only" : "read-write";
        // The tar holds 3 MiB of data that is not zeros, and 8 MiB of zeros.
        QTest::addRow("room to spare, %s", access) << 80 * MiB << true << mode;
        QTest::addRow("room for half, %s", access) << 64 * MiB + 3 * MiB / 2 << false << mode;
        QTest::addRow("below the reserve from the start, %s", access) << 60 * MiB << false << mode;
        // Zeros take no space in the copy and so need no room.
        QTest::addRow("room for the data only, %s", access) << 64 * MiB + 4 * MiB << true << mode;
    }
}

// The copy stops before it would leave less than the reserve free, with an
// error naming the folder, and gives back what it took.
void tst_MoxTarTempSpace::copyStopsAtTheReserve()
{
    QFETCH(qint64, budget);
    QFETCH(bool, fits);
    QFETCH(QIODevice::OpenMode, mode);
    QTemporaryDir tmp;
    const QByteArray data = pattern(int(3 * MiB), 8);
    Header h;
    h.name = "data.bin";
    h.size = data.size();
    QByteArray plain = headerBlock(h) + data;
    h.name = "zeros.bin";
    h.size = 8 * MiB;
    plain += headerBlock(h) + QByteArray(8 * MiB, '\0') + endOfArchive();
    const QString plainPath = tmp.filePath(QStringLiteral("a.tar"));
    QVERIFY(writeFile(plainPath, plain));
    PEER_OK(runPeer(QStringLiteral("gzip"), {"-1", plainPath}));
    const QString path = plainPath + QStringLiteral(".gz");

    ProbeGuard guard(budget);
    MoxTar tar(path);
    QCOMPARE(tar.open(mode), fits);
    QVERIFY(largestSeen <= qMax<qint64>(0, budget - 64 * MiB));
    if (fits) {
        QCOMPARE(tar.error(), MoxArchive::NoError);
        QCOMPARE(tar.directory()->file(QStringLiteral("data.bin"))->data(), data);
        return;
    }
    QCOMPARE(tar.error(), MoxArchive::IoError);
    const QString message = tar.errorString();
    QVERIFY2(message.startsWith(QStringLiteral("Cannot open %2: Not enough free space in the "
                                               "temporary folder %1 to decompress %2: ")
                                    .arg(QDir::tempPath(), path)),
             qPrintable(message));
    QVERIFY2(
        message.endsWith(
            QStringLiteral("and %1 must stay free").arg(QLocale().formattedDataSize(64 * MiB))),
        qPrintable(message));
    QCOMPARE(tar.device()->size(), qint64(0));
}

void tst_MoxTarTempSpace::copyWriteFails_data()
{
    QTest::addColumn<qint64>("limit");
    // The copy is written in blocks of 1 MiB: the first one fails part way,
    // or one well after it, while the blocks before it are being written.
    QTest::newRow("first block") << MiB / 2;
    QTest::newRow("later block") << 4 * MiB + 4096;
}

// A copy the system refuses to let grow (here by the limit on the size of
// files a process may write) fails the open with the reason, lists
// nothing, and leaves no file behind.
void tst_MoxTarTempSpace::copyWriteFails()
{
    QFETCH(qint64, limit);
    QTemporaryDir tmp;
    const QByteArray data = pattern(int(6 * MiB), 8);
    Header h;
    h.name = "data.bin";
    h.size = data.size();
    const QString plainPath = tmp.filePath(QStringLiteral("a.tar"));
    QVERIFY(writeFile(plainPath, headerBlock(h) + data + endOfArchive()));
    PEER_OK(runPeer(QStringLiteral("gzip"), {"-1", plainPath}));
    const QString path = plainPath + QStringLiteral(".gz");
    QTemporaryDir copies;
    bool opened;
    QString message;
    MoxArchive::ArchiveError kind;
    {
        const FileSizeLimit guard(limit, copies.path());
        MoxTar tar(path);
        opened = tar.open(QIODevice::ReadOnly);
        kind = tar.error();
        message = tar.errorString();
        QVERIFY(!tar.directory() || tar.directory()->entries().isEmpty());
    }
    QVERIFY(!opened);
    QCOMPARE(kind, MoxArchive::IoError);
    const QString expected =
        QStringLiteral("Cannot open %1: Could not write the temporary copy %2/")
            .arg(path, copies.path());
    QVERIFY2(message.startsWith(expected), qPrintable(message));
    QVERIFY2(message.endsWith(qt_error_string(EFBIG)), qPrintable(message));
    QCOMPARE(QDir(copies.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void tst_MoxTarTempSpace::slowCopyKeepsEveryByte_data()
{
    QTest::addColumn<bool>("slowDisk");
    QTest::addColumn<QIODevice::OpenMode>("mode");
    // Read-only, the scan reads the stream as it goes into the copy;
    // read-write, the copy is made first.
    for (const QIODevice::OpenMode mode : {QIODevice::ReadOnly, QIODevice::ReadWrite}) {
        const char *access = mode == QIODevice::ReadOnly ? "read-only" : "read-write";
        QTest::addRow("disk keeps up, %s", access) << false << mode;
        QTest::addRow("disk slower than decoding, %s", access) << true << mode;
    }
}

// Decoded blocks wait in their buffers until they are in the copy: with a
// disk slower than the decoding, which then waits for buffers to come
// free, every member of a stream of many blocks still reads back whole.
// Members straddle the 1 MiB blocks the stream is decoded in.
void tst_MoxTarTempSpace::slowCopyKeepsEveryByte()
{
    QFETCH(bool, slowDisk);
    QFETCH(QIODevice::OpenMode, mode);
    QTemporaryDir tmp;
    QList<QByteArray> contents;
    QByteArray plain;
    for (int i = 0; i < 12; ++i) {
        contents << pattern(int(MiB) - 700 + 333 * i, 100 + i);
        plain += member("m" + QByteArray::number(i), contents.last());
    }
    plain += endOfArchive();
    const QString plainPath = tmp.filePath(QStringLiteral("a.tar"));
    QVERIFY(writeFile(plainPath, plain));
    PEER_OK(runPeer(QStringLiteral("zstd"), {"-q", "-1", "--rm", plainPath}));
    const QString path = plainPath + QStringLiteral(".zst");

    if (slowDisk)
        MoxTarTempSpace::setProbeForTesting(slowFileSystem);
    MoxTar tar(path);
    const bool opened = tar.open(mode);
    MoxTarTempSpace::setProbeForTesting(nullptr);
    QVERIFY2(opened, qPrintable(tar.errorString()));
    for (int i = 0; i < contents.size(); ++i) {
        const MoxArchiveFile *file = tar.directory()->file(QStringLiteral("m%1").arg(i));
        QVERIFY(file);
        QVERIFY2(file->data() == contents[i], qPrintable(file->name()));
    }
}

QTEST_GUILESS_MAIN(tst_MoxTarTempSpace)
#include "tst_moxtartempspace.moc"
