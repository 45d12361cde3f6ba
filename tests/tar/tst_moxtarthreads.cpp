// addLocalDirectory() on several threads reads the files ahead on workers:
// the tar stream stays byte for byte what one thread writes, hard links,
// links, unreadable files and their errors included, and the compressed
// outputs of different thread counts are identical.

#include "peertool.h"
#include "tartestutil.h"
#include "testfiles.h"

#include <MoxArchive/moxtar.h>

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace MoxTest;
using namespace TarTest;

namespace {

// A tree with many small files (many in flight at once), files of several
// pieces, an empty file, a link and a file with two names.
bool makeThreadTree(const QString &root)
{
    const qint64 t = fixedTime.toSecsSinceEpoch();
    Tree tree = {
        {QStringLiteral("big.bin"), Node::file(pattern(3 * 1024 * 1024 + 77, 1), 0644, t)},
        {QStringLiteral("exact.bin"), Node::file(pattern(1024 * 1024, 2), 0600, t)},
        {QStringLiteral("empty"), Node::file("", 0644, t)},
        {QStringLiteral("link"), Node::link(QStringLiteral("big.bin"))},
        {QStringLiteral("emptydir"), Node::directory()},
    };
    for (int i = 0; i < 150; ++i)
        tree.insert(QStringLiteral("many/%1/f%2").arg(i % 7).arg(i),
                    Node::file(pattern(100 + 97 * i, 10 + i), 0644, t));
    if (!makeTree(root, tree))
        return false;
    return hardLink(root + QStringLiteral("/many/3/f3"), root + QStringLiteral("/a-second-name"));
}

struct Written
{
    QByteArray bytes;
    bool ok = false;
    QString error;
};

Written writeTree(const QString &archive, const QString &root, int threads)
{
    Written written;
    {
        MoxTar tar(archive);
        tar.setThreadCount(threads);
        if (!tar.open(QIODevice::WriteOnly))
            return written;
        written.ok = tar.addLocalDirectory(root, QStringLiteral("top"));
        written.error = tar.errorString();
        if (!tar.close())
            written.ok = false;
    }
    written.bytes = readFile(archive);
    // The gzip header's time tells the runs apart.
    if (written.bytes.startsWith("\x1f\x8b") && written.bytes.size() > 8)
        written.bytes.replace(4, 4, QByteArray(4, '\0'));
    return written;
}

// The files and links below root (no directories), in a fixed order, with
// the names they are stored under.
void filesBelow(const QString &root, QStringList *paths, QStringList *names)
{
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList found;
    while (it.hasNext())
        found.append(it.next());
    found.sort();
    for (const QString &path : found) {
        paths->append(path);
        names->append(QStringLiteral("top/") + path.mid(root.size() + 1));
    }
}

// The list written with addLocalFile() one by one (oneByOne) or with
// addLocalFiles(), with `threads`.
Written writeFiles(const QString &archive, const QStringList &paths, const QStringList &names,
                   int threads, bool oneByOne)
{
    Written written;
    {
        MoxTar tar(archive);
        tar.setThreadCount(threads);
        if (!tar.open(QIODevice::WriteOnly))
            return written;
        written.ok = true;
        if (oneByOne) {
            for (qsizetype i = 0; i < paths.size(); ++i) {
                if (!tar.addLocalFile(paths.at(i), names.at(i)) && written.ok) {
                    written.ok = false;
                    written.error = tar.errorString();
                }
            }
        } else {
            written.ok = tar.addLocalFiles(paths, names);
            written.error = tar.errorString();
        }
        if (!tar.close())
            written.ok = false;
    }
    written.bytes = readFile(archive);
    return written;
}

} // namespace

class tst_MoxTarThreads : public QObject
{
    Q_OBJECT

private slots:
    void sameAsOneThread_data();
    void sameAsOneThread();
    void errorsAsOneThread();
    void addLocalFilesAsOneByOne_data();
    void addLocalFilesAsOneByOne();
    void addLocalFilesGoesOnPastFailures();
    void addLocalFilesNeedsANameForEachFile();
};

void tst_MoxTarThreads::sameAsOneThread_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("peerFlag");
    QTest::newRow("tar") << QStringLiteral(".tar") << QString();
    QTest::newRow("tar.gz") << QStringLiteral(".tar.gz") << QStringLiteral("-z");
    QTest::newRow("tar.zst") << QStringLiteral(".tar.zst") << QStringLiteral("--zstd");
    QTest::newRow("tar.xz") << QStringLiteral(".tar.xz") << QStringLiteral("-J");
}

// One thread is today's writer; 2 and 6 threads read ahead. The plain tar
// is the same for all three; compressed, 2 and 6 threads agree with each
// other and hold the one-thread tar, which GNU tar lists and compares.
void tst_MoxTarThreads::sameAsOneThread()
{
    QFETCH(QString, suffix);
    QFETCH(QString, peerFlag);
    QTemporaryDir tmp;
    const QString root = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(makeThreadTree(root));

    const Written plain = writeTree(tmp.filePath(QStringLiteral("one.tar")), root, 1);
    QVERIFY2(plain.ok, qPrintable(plain.error));
    const Written one = writeTree(tmp.filePath(QStringLiteral("one") + suffix), root, 1);
    const Written two = writeTree(tmp.filePath(QStringLiteral("two") + suffix), root, 2);
    const Written six = writeTree(tmp.filePath(QStringLiteral("six") + suffix), root, 6);
    QVERIFY2(one.ok && two.ok && six.ok, qPrintable(two.error + six.error));
    QVERIFY(two.bytes == six.bytes);
    if (peerFlag.isEmpty()) {
        QVERIFY(one.bytes == plain.bytes);
        QVERIFY(two.bytes == plain.bytes);
    }
    const QString six_ = tmp.filePath(QStringLiteral("six") + suffix);
    QStringList args{QStringLiteral("-xOf"), six_};
    if (!peerFlag.isEmpty())
        args.prepend(peerFlag);
    const PeerRun contents = runPeer(QStringLiteral("tar"), args);
    PEER_OK(contents);
    const PeerRun expected = runPeer(
        QStringLiteral("tar"), {QStringLiteral("-xOf"), tmp.filePath(QStringLiteral("one.tar"))});
    PEER_OK(expected);
    QVERIFY(contents.out == expected.out);
    QStringList diff{QStringLiteral("-C"), tmp.path(), QStringLiteral("--diff"),
                     QStringLiteral("-f"), six_};
    if (!peerFlag.isEmpty())
        diff.prepend(peerFlag);
    // GNU tar compares the members with the tree, under their stored names.
    QVERIFY(QFile::rename(root, tmp.filePath(QStringLiteral("top"))));
    PEER_OK(runPeer(QStringLiteral("tar"), diff));
}

// A file that cannot be opened fails the same way, in the same place, on
// both paths: the rest of the tree is still written, the first failure is
// the one reported.
void tst_MoxTarThreads::errorsAsOneThread()
{
    if (geteuid() == 0)
        QSKIP("root reads every file");
    QTemporaryDir tmp;
    const QString root = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(makeThreadTree(root));
    QVERIFY(writeFile(root + QStringLiteral("/many/2/locked"), "secret", 0000));
    QVERIFY(writeFile(root + QStringLiteral("/many/5/locked"), "secret", 0000));

    const Written one = writeTree(tmp.filePath(QStringLiteral("one.tar")), root, 1);
    const Written four = writeTree(tmp.filePath(QStringLiteral("four.tar")), root, 4);
    QVERIFY(!one.ok);
    QVERIFY(!four.ok);
    QVERIFY2(one.error.contains(QStringLiteral("many/2/locked")), qPrintable(one.error));
    QCOMPARE(four.error, one.error);
    QVERIFY(four.bytes == one.bytes);
}

void tst_MoxTarThreads::addLocalFilesAsOneByOne_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("decompressor");
    QTest::newRow("tar") << QStringLiteral(".tar") << QString();
    QTest::newRow("tar.gz") << QStringLiteral(".tar.gz") << QStringLiteral("gzip");
    QTest::newRow("tar.zst") << QStringLiteral(".tar.zst") << QStringLiteral("zstd");
    QTest::newRow("tar.xz") << QStringLiteral(".tar.xz") << QStringLiteral("xz");
}

// addLocalFiles() on several threads reads the files ahead, small ones in
// batches: the tar inside is byte for byte the one addLocalFile() writes
// file by file on one thread, as the peer's decompressor shows, and every
// count above one compresses it alike.
void tst_MoxTarThreads::addLocalFilesAsOneByOne()
{
    QFETCH(QString, suffix);
    QFETCH(QString, decompressor);
    QTemporaryDir tmp;
    const QString root = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(makeThreadTree(root));
    QStringList paths;
    QStringList names;
    filesBelow(root, &paths, &names);
    QVERIFY(paths.size() > 150);

    const Written reference =
        writeFiles(tmp.filePath(QStringLiteral("ref.tar")), paths, names, 1, true);
    QVERIFY2(reference.ok, qPrintable(reference.error));
    QByteArray previous;
    for (int threads : {1, 3, 0}) {
        const QString archive = tmp.filePath(QStringLiteral("t%1").arg(threads) + suffix);
        const Written written = writeFiles(archive, paths, names, threads, false);
        QVERIFY2(written.ok, qPrintable(written.error));
        QByteArray inner = written.bytes;
        if (!decompressor.isEmpty()) {
            const PeerRun run = runPeer(decompressor, {QStringLiteral("-dc"), archive});
            PEER_OK(run);
            inner = run.out;
            // The gzip header's time tells runs apart.
            QByteArray compared = written.bytes;
            if (suffix == QStringLiteral(".tar.gz"))
                compared.replace(4, 4, QByteArray(4, '\0'));
            if (threads == 0)
                QVERIFY2(compared == previous, "every core compressed otherwise than 3 threads");
            previous = compared;
        }
        QVERIFY2(inner == reference.bytes,
                 qPrintable(QStringLiteral("%1 threads wrote another tar").arg(threads)));
    }
    PEER_OK(runPeer(QStringLiteral("tar"),
                    {QStringLiteral("-tf"), tmp.filePath(QStringLiteral("t0") + suffix)}));
}

// A missing file and one that refuses to open (the write-only
// /proc/sys/vm/compact_memory, refused even to root) fail in place: the
// files after them are added, the first failure is the one reported, and the
// archive is the one addLocalFile() writes one by one.
void tst_MoxTarThreads::addLocalFilesGoesOnPastFailures()
{
    const QString refused = QStringLiteral("/proc/sys/vm/compact_memory");
    QVERIFY2(QFileInfo(refused).isFile(), "/proc/sys/vm/compact_memory is needed");
    QTemporaryDir tmp;
    const QString root = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(makeThreadTree(root));
    QStringList paths;
    QStringList names;
    filesBelow(root, &paths, &names);
    paths.insert(40, tmp.filePath(QStringLiteral("gone")));
    names.insert(40, QStringLiteral("gone"));
    paths.insert(90, refused);
    names.insert(90, QStringLiteral("refused"));

    const Written one = writeFiles(tmp.filePath(QStringLiteral("one.tar")), paths, names, 1, true);
    const Written four =
        writeFiles(tmp.filePath(QStringLiteral("four.tar")), paths, names, 4, false);
    QVERIFY(!one.ok);
    QVERIFY(!four.ok);
    QCOMPARE(one.error,
             QStringLiteral("%1 doesn't exist or is not a regular file.").arg(paths.at(40)));
    QCOMPARE(four.error, one.error);
    QVERIFY(four.bytes == one.bytes);
    const PeerRun listed = runPeer(
        QStringLiteral("tar"), {QStringLiteral("-tf"), tmp.filePath(QStringLiteral("four.tar"))});
    PEER_OK(listed);
    const QStringList stored =
        QString::fromUtf8(listed.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(stored.size(), names.size() - 2);
    QVERIFY(!stored.contains(QStringLiteral("gone")));
    QVERIFY(!stored.contains(QStringLiteral("refused")));
    QCOMPARE(stored.last(), names.last());
}

void tst_MoxTarThreads::addLocalFilesNeedsANameForEachFile()
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("f"));
    QVERIFY(writeFile(file, "contents\n"));
    const QString archive = tmp.filePath(QStringLiteral("a.tar"));
    MoxTar tar(archive);
    tar.setThreadCount(3);
    QVERIFY(tar.open(QIODevice::WriteOnly));
    QVERIFY(!tar.addLocalFiles({file, file}, {QStringLiteral("f")}));
    QCOMPARE(tar.error(), MoxArchive::OperationError);
    QVERIFY(tar.addLocalFiles({file}, {QStringLiteral("f")}));
    QVERIFY(tar.close());
    const PeerRun listed = runPeer(QStringLiteral("tar"), {QStringLiteral("-tf"), archive});
    PEER_OK(listed);
    QCOMPARE(listed.out, QByteArray("f\n"));
}

QTEST_GUILESS_MAIN(tst_MoxTarThreads)
#include "tst_moxtarthreads.moc"
