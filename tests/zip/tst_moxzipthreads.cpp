// ZIP archives written with several threads: members read and deflated on
// workers, written in order, checked by Info-ZIP's unzip.

#include "peertool.h"
#include "testfiles.h"
#include "treecollect.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxzip.h>

#include <QBuffer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace MoxTest;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Bytes deflate cannot shrink: stored blocks inside the deflate stream.
QByteArray noise(qint64 size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out)
        c = char(random.generate());
    return out;
}

// The archive of the tree below root, written with `threads`.
QByteArray zipOf(const QString &root, int threads, MoxZip::Compression compression)
{
    QBuffer buffer;
    MoxZip zip(&buffer);
    zip.setThreadCount(threads);
    zip.setCompression(compression);
    if (!zip.open(QIODevice::WriteOnly) || !zip.addLocalDirectory(root, QStringLiteral("top")) ||
        !zip.close()) {
        qWarning("writing with %d threads failed: %s", threads, qPrintable(zip.errorString()));
        return QByteArray();
    }
    return buffer.data();
}

// The files and links of a tree, by their names in the tree, as
// addLocalFiles() takes them: paths below root, stored under the names.
struct FileList
{
    QStringList paths;
    QStringList names;
};

FileList filesOf(const QString &root, const Tree &tree)
{
    FileList list;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it.value().kind == 'd')
            continue;
        list.paths.append(root + QLatin1Char('/') + it.key());
        list.names.append(it.key());
    }
    return list;
}

// The files added with `threads`, by addLocalFiles() or, with oneByOne,
// addLocalFile() each.
QByteArray zipOfFiles(const FileList &files, int threads, bool oneByOne)
{
    QBuffer buffer;
    MoxZip zip(&buffer);
    zip.setThreadCount(threads);
    if (!zip.open(QIODevice::WriteOnly))
        return QByteArray();
    bool ok = true;
    if (oneByOne) {
        for (qsizetype i = 0; i < files.paths.size(); ++i)
            ok &= zip.addLocalFile(files.paths.at(i), files.names.at(i));
    } else {
        ok = zip.addLocalFiles(files.paths, files.names);
    }
    if (!ok || !zip.close()) {
        qWarning("writing with %d threads failed: %s", threads, qPrintable(zip.errorString()));
        return QByteArray();
    }
    return buffer.data();
}

} // namespace

class tst_MoxZipThreads : public QObject
{
    Q_OBJECT

private slots:
    void threadCountDefaults();
    void sameArchiveForEveryCount_data();
    void sameArchiveForEveryCount();
    void failedMembersAsWithOneThread();
    void addLocalFilesAsOneByOne_data();
    void addLocalFilesAsOneByOne();
    void addLocalFilesAsTheDirectory();
    void moxarcThreadsOption();
    void moxarcFileArguments();
};

void tst_MoxZipThreads::threadCountDefaults()
{
    QBuffer buffer;
    MoxZip zip(&buffer);
    QCOMPARE(zip.threadCount(), 1);
    zip.setThreadCount(0);
    QCOMPARE(zip.threadCount(), 0);
    zip.setThreadCount(-5);
    QCOMPARE(zip.threadCount(), 0);
    zip.setThreadCount(6);
    QCOMPARE(zip.threadCount(), 6);
}

// Members up to one piece (1 MiB) are deflated whole, exactly as one thread
// deflates them; larger ones are joined from pieces, the same for any count
// above one. Stored members are the same bytes either way.
void tst_MoxZipThreads::sameArchiveForEveryCount_data()
{
    QTest::addColumn<Tree>("tree");
    QTest::addColumn<int>("compression");
    QTest::addColumn<bool>("sameAsOneThread");

    Tree small;
    for (int i = 0; i < 300; ++i)
        small.insert(QStringLiteral("d%1/f%2.txt").arg(i % 7).arg(i),
                     Node::file(wordText(i * 37 % 9000, quint32(i)), 0644));
    small.insert(QStringLiteral("empty"), Node::file(QByteArray(), 0600));
    small.insert(QStringLiteral("emptydir/sub"), Node::directory());
    small.insert(QStringLiteral("link"), Node::link(QStringLiteral("d0/f0.txt")));
    QTest::newRow("small files, dirs, link") << small << int(MoxZip::DeflateCompression) << true;

    const Tree onePiece{{QStringLiteral("a"), Node::file(wordText(MiB, 1))},
                        {QStringLiteral("b"), Node::file(noise(MiB, 2))},
                        {QStringLiteral("c"), Node::file(wordText(MiB - 1, 3))}};
    QTest::newRow("exactly one piece") << onePiece << int(MoxZip::DeflateCompression) << true;

    const Tree pieces{{QStringLiteral("big.txt"), Node::file(wordText(3 * MiB + 12345, 4))},
                      {QStringLiteral("two"), Node::file(wordText(2 * MiB, 5))},
                      {QStringLiteral("noise"), Node::file(noise(2 * MiB + 7, 6))},
                      {QStringLiteral("small"), Node::file(wordText(100, 7))},
                      {QStringLiteral("mixed"), Node::file(noise(MiB, 8) + wordText(MiB + 5, 9))}};
    QTest::newRow("several pieces") << pieces << int(MoxZip::DeflateCompression) << false;
    QTest::newRow("several pieces, stored") << pieces << int(MoxZip::NoCompression) << true;
}

void tst_MoxZipThreads::sameArchiveForEveryCount()
{
    QFETCH(Tree, tree);
    QFETCH(int, compression);
    QFETCH(bool, sameAsOneThread);
    QTemporaryDir tmp;
    const QString root = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(makeTree(root, tree));
    const auto method = MoxZip::Compression(compression);

    const QByteArray one = zipOf(root, 1, method);
    const QByteArray two = zipOf(root, 2, method);
    QVERIFY(!one.isEmpty() && !two.isEmpty());
    if (sameAsOneThread)
        QVERIFY2(two == one, "two threads wrote another archive than one");
    else
        QVERIFY(two != one);
    for (int threads : {4, 8, 0})
        QVERIFY2(zipOf(root, threads, method) == two,
                 qPrintable(QStringLiteral("%1 threads differ from 2").arg(threads)));

    const QString archive = tmp.filePath(QStringLiteral("t.zip"));
    QVERIFY(writeFile(archive, two));
    PEER_OK(runPeer(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}));
    const QString out = tmp.filePath(QStringLiteral("out"));
    PEER_OK(runPeer(QStringLiteral("unzip"),
                    {QStringLiteral("-q"), archive, QStringLiteral("-d"), out}));
    verifySameTree(withoutModesAndTimes(diskTree(out + QStringLiteral("/top"))),
                   withoutModesAndTimes(diskTree(root)));
}

// A walk meeting files that cannot be opened (the write-only settings of
// /proc/sys/vm, refused even to root) goes on past them, in the same order
// and with the same first error as one thread.
void tst_MoxZipThreads::failedMembersAsWithOneThread()
{
    const QString vm = QStringLiteral("/proc/sys/vm");
    QVERIFY2(QFileInfo(vm + QStringLiteral("/compact_memory")).isFile(),
             "/proc/sys/vm/compact_memory is needed");
    QStringList names[2];
    QString errors[2];
    for (int i = 0; i < 2; ++i) {
        QBuffer buffer;
        MoxZip zip(&buffer);
        zip.setThreadCount(i == 0 ? 1 : 4);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(!zip.addLocalDirectory(vm, QStringLiteral("vm")));
        errors[i] = zip.errorString();
        QVERIFY(zip.close());
        QTemporaryDir tmp;
        const QString archive = tmp.filePath(QStringLiteral("vm.zip"));
        QVERIFY(writeFile(archive, buffer.data()));
        PEER_OK(runPeer(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}));
        const PeerRun list = runPeer(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
        PEER_OK(list);
        names[i] = QString::fromLocal8Bit(list.out).split(QLatin1Char('\n'));
    }
    QVERIFY2(errors[0].startsWith(QStringLiteral("Couldn't open file %1/").arg(vm)),
             qPrintable(errors[0]));
    QCOMPARE(errors[1], errors[0]);
    QCOMPARE(names[1], names[0]);
    QVERIFY(names[0].contains(QStringLiteral("vm/swappiness")));
    QVERIFY(!names[0].contains(QStringLiteral("vm/compact_memory")));
}

void tst_MoxZipThreads::addLocalFilesAsOneByOne_data()
{
    QTest::addColumn<Tree>("tree");
    QTest::addColumn<int>("threads");
    // Many small files fill several batches of the workers, past both of
    // their bounds (file count and bytes); files of one piece are deflated
    // whole, as one thread deflates them.
    Tree small;
    for (int i = 0; i < 200; ++i)
        small.insert(QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')),
                     Node::file(wordText(i * 53 % 12000, quint32(100 + i)), 0644));
    small.insert(QStringLiteral("empty"), Node::file(QByteArray(), 0600));
    small.insert(QStringLiteral("link"), Node::link(QStringLiteral("f000.txt")));
    small.insert(QStringLiteral("piece"), Node::file(wordText(MiB, 21)));
    small.insert(QStringLiteral("noise"), Node::file(noise(MiB - 3, 22)));
    QTest::newRow("small files, 2 threads") << small << 2;
    QTest::newRow("small files, 5 threads") << small << 5;
    QTest::newRow("small files, every core") << small << 0;
}

// addLocalFiles() on several threads writes what addLocalFile() writes file
// by file on one thread, and unzip takes it.
void tst_MoxZipThreads::addLocalFilesAsOneByOne()
{
    QFETCH(Tree, tree);
    QFETCH(int, threads);
    QTemporaryDir tmp;
    const QString root = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(makeTree(root, tree));
    const FileList files = filesOf(root, tree);
    const QByteArray one = zipOfFiles(files, 1, true);
    QVERIFY(!one.isEmpty());
    QVERIFY(zipOfFiles(files, 1, false) == one);
    QVERIFY2(zipOfFiles(files, threads, false) == one, "another archive than one by one");
    const QString archive = tmp.filePath(QStringLiteral("t.zip"));
    QVERIFY(writeFile(archive, one));
    PEER_OK(runPeer(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}));
}

// Files of several pieces are joined from pieces as in addLocalDirectory():
// the same files listed are the archive of their directory, for any count
// above one, and unzip extracts them whole.
void tst_MoxZipThreads::addLocalFilesAsTheDirectory()
{
    const Tree tree{{QStringLiteral("a.txt"), Node::file(wordText(3 * MiB + 99, 31))},
                    {QStringLiteral("b"), Node::file(wordText(700, 32))},
                    {QStringLiteral("c.bin"), Node::file(noise(2 * MiB + 5, 33))},
                    {QStringLiteral("d"), Node::file(wordText(MiB + 1, 34))},
                    {QStringLiteral("e"), Node::link(QStringLiteral("b"))}};
    QTemporaryDir tmp;
    const QString root = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(makeTree(root, tree));
    FileList files = filesOf(root, tree);
    for (QString &name : files.names)
        name.prepend(QStringLiteral("top/"));
    const QByteArray walked = zipOf(root, 3, MoxZip::DeflateCompression);
    QVERIFY(!walked.isEmpty());
    for (int threads : {3, 8})
        QVERIFY2(
            zipOfFiles(files, threads, false) == walked,
            qPrintable(QStringLiteral("%1 threads: not the directory's archive").arg(threads)));
    const QString archive = tmp.filePath(QStringLiteral("t.zip"));
    QVERIFY(writeFile(archive, walked));
    PEER_OK(runPeer(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}));
    const QString out = tmp.filePath(QStringLiteral("out"));
    PEER_OK(runPeer(QStringLiteral("unzip"),
                    {QStringLiteral("-q"), archive, QStringLiteral("-d"), out}));
    verifySameTree(withoutModesAndTimes(diskTree(out + QStringLiteral("/top"))),
                   withoutModesAndTimes(diskTree(root)));
}

void tst_MoxZipThreads::moxarcThreadsOption()
{
#ifndef MOXARC
    QSKIP("moxarc is not part of this build");
#else
    QTemporaryDir tmp;
    const QString root = tmp.filePath(QStringLiteral("src"));
    QVERIFY(makeTree(root, {{QStringLiteral("a/x.txt"), Node::file(wordText(50000, 11), 0644, 1e9)},
                            {QStringLiteral("b.txt"), Node::file(wordText(900, 12), 0644, 1e9)}}));
    // The archive records access times, which the first read may move.
    QCOMPARE(readFile(root + QStringLiteral("/a/x.txt")).size(), 50000);
    QCOMPARE(readFile(root + QStringLiteral("/b.txt")).size(), 900);
    QByteArray made[2];
    for (int i = 0; i < 2; ++i) {
        const QString archive = tmp.filePath(QStringLiteral("m%1.zip").arg(i));
        PEER_OK(runPeer(QStringLiteral(MOXARC),
                        {QStringLiteral("create"), QStringLiteral("--threads"),
                         QString::number(i == 0 ? 1 : 3), archive, QStringLiteral("src")},
                        tmp.path()));
        PEER_OK(runPeer(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}));
        made[i] = readFile(archive);
    }
    QVERIFY(made[0] == made[1]);
    const PeerRun refused =
        runPeer(QStringLiteral(MOXARC), {QStringLiteral("create"), QStringLiteral("--threads=x"),
                                         tmp.filePath(QStringLiteral("r.zip")), root});
    QVERIFY(refused.finished);
    QCOMPARE(refused.exitCode, 2);
    QVERIFY(refused.err.contains("--threads"));
#endif
}

// Several file arguments, with a directory between them, are written as
// one thread writes them, in the order given; a missing one is reported
// and the rest are kept.
void tst_MoxZipThreads::moxarcFileArguments()
{
#ifndef MOXARC
    QSKIP("moxarc is not part of this build");
#else
    QTemporaryDir tmp;
    Tree tree;
    for (int i = 0; i < 90; ++i)
        tree.insert(QStringLiteral("f%1").arg(i),
                    Node::file(wordText(300 + 211 * i, 40 + i), 0644, 1e9));
    tree.insert(QStringLiteral("d/inner"), Node::file(wordText(5000, 39), 0644, 1e9));
    QVERIFY(makeTree(tmp.filePath(QStringLiteral("src")), tree));
    QStringList args;
    for (int i = 0; i < 90; ++i) {
        args.append(QStringLiteral("src/f%1").arg(i));
        if (i == 40)
            args << QStringLiteral("src/d") << QStringLiteral("src/gone");
    }
    // The archive records access times, which the first read may move: of
    // the files, and of the directory, which the walk lists.
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        QVERIFY(!readFile(tmp.filePath(QStringLiteral("src/") + it.key())).isEmpty());
    QVERIFY(!QDir(tmp.filePath(QStringLiteral("src/d"))).entryList(QDir::Files).isEmpty());
    QByteArray made[2];
    for (int i = 0; i < 2; ++i) {
        const QString archive = tmp.filePath(QStringLiteral("m%1.zip").arg(i));
        const PeerRun run =
            runPeer(QStringLiteral(MOXARC),
                    QStringList{QStringLiteral("create"), QStringLiteral("--threads"),
                                QString::number(i == 0 ? 1 : 4), archive} +
                        args,
                    tmp.path());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("src/gone doesn't exist or is not a regular file."),
                 run.err.constData());
        PEER_OK(runPeer(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}));
        made[i] = readFile(archive);
    }
    QVERIFY(made[0] == made[1]);
    const PeerRun list = runPeer(QStringLiteral("unzip"),
                                 {QStringLiteral("-Z1"), tmp.filePath(QStringLiteral("m1.zip"))});
    PEER_OK(list);
    QStringList expected = args;
    expected.removeAll(QStringLiteral("src/gone"));
    expected.replace(expected.indexOf(QStringLiteral("src/d")), QStringLiteral("src/d/"));
    expected.insert(expected.indexOf(QStringLiteral("src/d/")) + 1, QStringLiteral("src/d/inner"));
    QCOMPARE(QString::fromLocal8Bit(list.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             expected);
#endif
}

QTEST_GUILESS_MAIN(tst_MoxZipThreads)
#include "tst_moxzipthreads.moc"
