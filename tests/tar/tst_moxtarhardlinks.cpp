/*
 * Extracts tars with hard links and looks at inodes, link counts and contents on disk. First GNU
 * tar and bsdtar archive a tree of real hard links, which MoxTar must restore as names of one
 * file. Then hand-made archives hold links whose target is outside the destination, absent, later
 * in the archive or a directory; open() must warn and leave them out. The last test puts a
 * symbolic link into the destination itself, where only extraction can meet it. Files outside must
 * keep their contents and a link count of one.
 */
#include "peertool.h"
#include "tartestutil.h"
#include "testfiles.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace MoxTest;
using namespace TarTest;

class tst_MoxTarHardLinks : public QObject
{
    Q_OBJECT
private slots:
    void gnuTarHardLinksExtractAsHardLinks_data();
    void gnuTarHardLinksExtractAsHardLinks();
    void linksThatLeadNowhereSafe_data();
    void linksThatLeadNowhereSafe();
    void linkThroughSymlinkOnDisk();
};

void tst_MoxTarHardLinks::gnuTarHardLinksExtractAsHardLinks_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("gnu tar gnu") << "tar" << QStringList{"--format=gnu"};
    QTest::newRow("gnu tar posix") << "tar" << QStringList{"--format=posix"};
    QTest::newRow("bsdtar") << "bsdtar" << QStringList();
}

void tst_MoxTarHardLinks::gnuTarHardLinksExtractAsHardLinks()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QTemporaryDir tmp;
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    const QString original = tree + QStringLiteral("/a/original.txt");
    QVERIFY(writeFile(original, "shared contents\n"));
    QVERIFY(writeFile(tree + QStringLiteral("/a/single.txt"), "alone\n"));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/b/deeper")));
    // One link each in the original's directory, in another one and at the top, because a tar
    // names the target from the archive's root and not from the link's place.
    const QStringList links{"a/same-dir.txt", "b/deeper/other-dir.txt", "top.txt"};
    for (const QString &link : links)
        QVERIFY(hardLink(original, tree + QLatin1Char('/') + link));
    const QString archive = tmp.filePath(QStringLiteral("links.tar"));
    // Which name in a/ is stored first, with the data, depends on the order in which the tool
    // reads the directory, so the checks below do not rely on original.txt being it.
    PEER_OK(runPeer(program, args + QStringList{"-cf", archive, "-C", tree, "a", "b", "top.txt"}));

    MoxTar tar(archive);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY2(tar.directory()->copyTo(out), qPrintable(tar.errorString()));
    const struct stat first = statOf(out + QStringLiteral("/a/original.txt"));
    QVERIFY(first.st_ino != 0);
    QVERIFY(S_ISREG(first.st_mode));
    // Three links and the original make four names on one inode; a copy in place of a link would
    // lower the count.
    QCOMPARE(first.st_nlink, nlink_t(links.size() + 1));
    for (const QString &link : links) {
        const QString path = out + QLatin1Char('/') + link;
        const struct stat st = statOf(path);
        QVERIFY2(S_ISREG(st.st_mode), qPrintable(path));
        QCOMPARE(st.st_ino, first.st_ino);
        QCOMPARE(readFile(path), QByteArray("shared contents\n"));
    }
    QVERIFY(statOf(out + QStringLiteral("/a/single.txt")).st_ino != first.st_ino);

    // Extracted again over itself, the links stand as they were.
    QVERIFY2(tar.directory()->copyTo(out), qPrintable(tar.errorString()));
    QCOMPARE(statOf(out + QStringLiteral("/top.txt")).st_ino,
             statOf(out + QStringLiteral("/a/original.txt")).st_ino);
}

void tst_MoxTarHardLinks::linksThatLeadNowhereSafe_data()
{
    // The members before the hard link "link.txt", and its target.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("above the root") << QByteArray() << QByteArray("../outside/secret.txt");
    QTest::newRow("absolute") << QByteArray() << QByteArray("/outside/secret.txt");
    // Offset 157 is the link name field of the tar header. The new text is ten bytes long and
    // replaces ten, so the block keeps its 512 bytes.
    QTest::newRow("through a symbolic link")
        << member("sl", QByteArray(), '2').replace(157, 10, "../outside")
        << QByteArray("sl/secret.txt");
    QTest::newRow("absent") << QByteArray() << QByteArray("missing.txt");
    QTest::newRow("a member after the link") << QByteArray() << QByteArray("later.txt");
    QTest::newRow("a directory") << member("dir/", QByteArray(), '5') << QByteArray("dir");
}

void tst_MoxTarHardLinks::linksThatLeadNowhereSafe()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, target);
    QTemporaryDir tmp;
    const QString secret = tmp.filePath(QStringLiteral("outside/secret.txt"));
    QVERIFY(writeFile(secret, "not to be touched\n"));
    Header link;
    link.name = "link.txt";
    link.type = '1';
    link.linkName = target;
    QByteArray bytes = before;
    // Renewing the checksum of the first block is enough, since both members used here have no
    // data and so no further blocks. Six octal digits, a NUL and a blank fill the eight-byte
    // field.
    if (!bytes.isEmpty()) {
        // The checksum covers the link name put in after the fact.
        putField(bytes, 148,
                 QByteArray::number(checksumOf(bytes.left(512)), 8).rightJustified(6, '0') +
                     QByteArray("\0 ", 2));
    }
    // later.txt serves twice: as a target not yet read when the link comes, and as proof that a
    // refused link does not stop the members after it.
    bytes += headerBlock(link) + member("later.txt", "later\n") + endOfArchive();
    const QString archive = tmp.filePath(QStringLiteral("links.tar"));
    QVERIFY(writeFile(archive, bytes));

    MoxTar tar(archive);
    // Has to come before open(), which gives the warning; Qt Test also fails the test if the
    // message never appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("hard link link.txt")));
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    // Said at the open, and left out: no entry that would extract as
    // anything but the file it names.
    QVERIFY(!tar.directory()->entry(QStringLiteral("link.txt")));
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY2(tar.directory()->copyTo(out), qPrintable(tar.errorString()));
    QVERIFY(statOf(out + QStringLiteral("/link.txt")).st_ino == 0);
    QCOMPARE(readFile(out + QStringLiteral("/later.txt")), QByteArray("later\n"));
    // A link made to the file would raise this count even with the contents unchanged.
    QCOMPARE(statOf(secret).st_nlink, nlink_t(1));
    QCOMPARE(readFile(secret), QByteArray("not to be touched\n"));

    // GNU tar makes no link to the file outside either, and says so.
    const QString gnuOut = tmp.filePath(QStringLiteral("gnu"));
    QVERIFY(QDir().mkpath(gnuOut));
    const PeerRun gnu = runPeer(QStringLiteral("tar"), {"-xf", archive, "-C", gnuOut});
    QVERIFY2(gnu.finished && gnu.exitCode != 0, qPrintable(gnu.failure()));
    QCOMPARE(statOf(secret).st_nlink, nlink_t(1));
}

void tst_MoxTarHardLinks::linkThroughSymlinkOnDisk()
{
    // The destination holds a link "d" to a directory outside; the archive
    // a file d/f and a hard link to it. Neither the file nor the link may
    // land outside, nor link to what is there.
    QTemporaryDir tmp;
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    QVERIFY(writeFile(outside + QStringLiteral("/f"), "outside\n"));
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    // The relative target is resolved from out, so on disk out/d/f is outside/f.
    QVERIFY(QFile::link(QStringLiteral("../outside"), out + QStringLiteral("/d")));
    Header link;
    link.name = "h";
    link.type = '1';
    link.linkName = "d/f";
    const QByteArray bytes = member("d/f", "inside\n") + headerBlock(link) + endOfArchive();
    const QString archive = tmp.filePath(QStringLiteral("links.tar"));
    QVERIFY(writeFile(archive, bytes));
    MoxTar tar(archive);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    // The link is kept at open(), since its target is a member read before it; what stands on disk
    // matters only in copyTo().
    QVERIFY(tar.directory()->file(QStringLiteral("h")));
    // It may fail or replace the link with a directory: either way the
    // outside stays as it was.
    tar.directory()->copyTo(out);
    QCOMPARE(readFile(outside + QStringLiteral("/f")), QByteArray("outside\n"));
    QCOMPARE(statOf(outside + QStringLiteral("/f")).st_nlink, nlink_t(1));
    const struct stat h = statOf(out + QStringLiteral("/h"));
    // Extraction may have stopped before h was made. If it is there, "outside" as its contents
    // would mean it was linked through d.
    if (h.st_ino != 0)
        QCOMPARE(readFile(out + QStringLiteral("/h")), QByteArray("inside\n"));
}

QTEST_GUILESS_MAIN(tst_MoxTarHardLinks)
#include "tst_moxtarhardlinks.moc"
