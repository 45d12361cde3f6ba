/*
 * Checks a tar reader and writer in both directions: archives made by GNU tar and bsdtar are read,
 * its own are given to those tools and to 7zz, and single header blocks are compared or crafted
 * byte by byte. A slot with a _data() twin runs once per row, and QFETCH picks up the columns by
 * name. Archives in memory are read back through a second QBuffer or archive object; outside
 * programs get files in a temporary directory. Expected warnings are announced before the call
 * that prints them. An archive is complete only after close(), which adds the two zero blocks at
 * its end.
 */
#include "peertool.h"
#include "tartestutil.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <grp.h>
#include <sys/stat.h>

using namespace MoxTest;
using namespace TarTest;

namespace {

// Refuses the write calls whose numbers (from 0) are listed.
class RefusingBuffer : public QBuffer
{
public:
    // Set this before the archive writes anything, as the count starts with the first write to the
    // buffer and is not reset.
    QSet<int> refused;

protected:
    qint64 writeData(const char *data, qint64 len) override
    {
        // The counter moves on for refused calls too, so a number stands for the same write
        // whether or not earlier ones failed. A refused call leaves the data as it was.
        if (refused.contains(calls++))
            return -1;
        return QBuffer::writeData(data, len);
    }

private:
    int calls = 0;
};

} // namespace

// Needed for the column of badInput_data() that holds the expected error.
Q_DECLARE_METATYPE(MoxArchive::ArchiveError)

namespace {

// Sets type and link name independently, which lets a test put a link name on a member that is no
// link. The size follows from data, so header and contents agree.
QByteArray linked(const QByteArray &name, char type, const QByteArray &linkName,
                  const QByteArray &data = QByteArray())
{
    Header h;
    h.name = name;
    h.type = type;
    h.linkName = linkName;
    h.size = data.size();
    return headerBlock(h) + padded(data);
}

// Reads the device to its end; the result of the last read in last.
QByteArray readThrough(QIODevice *dev, qint64 *last)
{
    QByteArray got;
    char buffer[1000];
    // The loop ends on 0 as well as on -1, and the caller learns from *last which it was: a clean
    // end or a read error. What was read before an error is still returned.
    while ((*last = dev->read(buffer, sizeof buffer)) > 0)
        got.append(buffer, *last);
    return got;
}

} // namespace

// The class has no data members: each slot builds its own archive and directory, so that one can
// be run alone or moved without touching the others.
class tst_MoxTar : public QObject
{
    Q_OBJECT
private slots:
    void plainTarThroughPipe();
    // Peers write, MoxTar reads.
    void readPeerArchive_data();
    void readPeerArchive();
    // MoxTar writes, peers read.
    void peersReadOurArchive_data();
    void peersReadOurArchive();
    void sevenZipAcceptsOurArchive();
    void hardLinksFromPeers_data();
    void hardLinksFromPeers();
    void appendToGnuTarArchive();
    void appendToOwnArchive();
    void appendNeedsReadableArchive();
    void appendRefusedBehindTruncatedMember();
    void deviceRoundTrip();

    // The header as written.
    void fileHeaderBytes();
    void paddingToBlocks_data();
    void paddingToBlocks();
    void directoryWrittenOnce();
    void longNameThreshold_data();
    void longNameThreshold();
    void symLinkRecordOrder();
    void invalidDateIsNow();
    void longUserName();
    void writeErrors();
    void headerWriteFailures_data();
    void headerWriteFailures();
    void sizeMismatch_data();
    void sizeMismatch();

    // The reader on crafted headers.
    void readCrafted_data();
    void readCrafted();
    void rootDirectoryEntry();
    void ownerNamesPerMember();
    void secondRootDirectoryMerged();
    void mtimeField_data();
    void mtimeField();

    // Damaged and hostile input.
    void typeFlagDecides_data();
    void typeFlagDecides();
    void cutShort_data();
    void cutShort();
    void badInput_data();
    void badInput();
    void deeplyNestedDirectories();
    void deepPathWithoutParents();
};

// Peers write, MoxTar reads

void tst_MoxTar::readPeerArchive_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    // Says how much the format can hold. The sample's long path has 120 characters, which ustar
    // can split at a slash between its prefix and name fields; the link target of 123 does not fit
    // ustar's 100 bytes, so only the gnu format gets it. v7 has no room for either.
    QTest::addColumn<int>("longNames");
    QTest::newRow("gnu tar, gnu") << "tar" << QStringList{"--format=gnu"}
                                  << int(LongPathsAndTargets);
    QTest::newRow("gnu tar, ustar") << "tar" << QStringList{"--format=ustar"} << int(LongPaths);
    QTest::newRow("gnu tar, v7") << "tar" << QStringList{"--format=v7"} << int(NoLongNames);
    QTest::newRow("bsdtar, ustar")
        << "bsdtar" << QStringList{"--format", "ustar"} << int(LongPaths);
}

void tst_MoxTar::readPeerArchive()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, longNames);
    QTemporaryDir tmp;
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    const QStringList top = makeSampleTree(tree, LongNames(longNames));
    const QString archivePath = tmp.filePath(QStringLiteral("peer.tar"));
    // The top-level names are passed instead of ".", so the stored names match the paths in the
    // tree without a "./" in front.
    PEER_OK(runPeer(program, args + QStringList{"-cf", archivePath, "-C", tree} + top));

    MoxTar tar(archivePath);
    verifyHoldsTree(tar, tree);
    // A QVERIFY that fails inside the helper returns from the helper alone; without this check the
    // test would go on with an archive that may not be open.
    if (QTest::currentTestFailed())
        return;
    // Directories keep their own modes; the file-type bit is added.
    const MoxArchiveEntry *bin = tar.directory()->entry(QStringLiteral("bin"));
    QVERIFY(bin && bin->isDirectory());
    QCOMPARE(bin->permissions() & 0170000, mode_t(040000));
}

// MoxTar writes, peers read

namespace {

// 140 characters in all, too many for the name field of 100 bytes, so the writer has to put a
// long-name record before the member.
const QString longPath = QStringLiteral("deep/") + QString(70, u'p') + QStringLiteral("/") +
                         QString(60, u'q') + QStringLiteral(".txt");
const QString longDirPath = QString(110, u'D');
// 133 characters, too many for the link name field.
const QString longTarget = QStringLiteral("../") + QString(130, u't');

// Writes a tree with every kind of entry and returns what it should
// extract to.
Tree writeSampleArchive(MoxArchive &archive)
{
    // The lambdas below write an entry and note what it should extract to. A QVERIFY in them
    // leaves only the lambda, so after a failed write the entry is missing from expected, but the
    // test is already marked as failed.
    Tree expected;
    auto file = [&](const QString &path, const QByteArray &data, uint mode) {
        // The file-type bit is passed along with the mode, while the expected node has the
        // permission bits alone: the writer must keep the type out of the mode field.
        QVERIFY(archive.writeFile(path, data, mode_t(0100000 | mode), QStringLiteral("root"),
                                  QStringLiteral("root"), QDateTime(), fixedTime));
        expected.insert(path, Node::file(data, mode, fixedTime.toSecsSinceEpoch()));
    };
    auto dir = [&](const QString &path, uint mode) {
        QVERIFY(archive.writeDir(path, QStringLiteral("root"), QStringLiteral("root"), mode_t(mode),
                                 QDateTime(), fixedTime));
        expected.insert(path, Node::directory(mode));
    };
    auto link = [&](const QString &path, const QString &target) {
        QVERIFY(archive.writeSymLink(path, target, QStringLiteral("root"), QStringLiteral("root"),
                                     0120777, QDateTime(), fixedTime));
        expected.insert(path, Node::link(target));
    };
    // Directories come before what they contain and have differing modes, so the peers restore
    // each from its own member and not from a default.
    dir(QStringLiteral("docs"), 0755);
    dir(QStringLiteral("docs/sub"), 0750);
    dir(QStringLiteral("emptydir"), 0700);
    file(QStringLiteral("docs/sub/a.txt"), "alpha\n", 0644);
    file(QStringLiteral("empty"), QByteArray(), 0600);
    // 1024 bytes fill two blocks exactly and need no padding; the 700 bytes of odd.bin need 324
    // zeros behind them.
    file(QStringLiteral("blocks.bin"), pattern(1024, 5), 0644);
    file(QStringLiteral("odd.bin"), pattern(700, 6), 0755);
    link(QStringLiteral("link"), QStringLiteral("docs/sub/a.txt"));
    dir(QStringLiteral("deep"), 0755);
    dir(QStringLiteral("deep/") + QString(70, u'p'), 0755);
    file(longPath, pattern(3000, 7), 0640);
    dir(longDirPath, 0755);
    // Here both path and target are too long for their fields, so two records precede the header;
    // the link after it has a short name and needs the one for its target only.
    link(QStringLiteral("deep/") + QString(100, u'l'), longTarget);
    link(QStringLiteral("shortlink"), longTarget);
    return expected;
}

} // namespace

void tst_MoxTar::peersReadOurArchive_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("extractArgs");
    // -p restores the stored modes without applying the umask, which the comparison with expected
    // needs. --no-same-owner keeps a run as root from changing the owner of what it extracts.
    QTest::newRow("gnu tar") << "tar" << QStringList{"-xpf", "--no-same-owner"};
    QTest::newRow("bsdtar") << "bsdtar" << QStringList{"-xpf"};
}

void tst_MoxTar::peersReadOurArchive()
{
    QFETCH(QString, program);
    QFETCH(QStringList, extractArgs);
    QTemporaryDir tmp;
    const QString archivePath = tmp.filePath(QStringLiteral("ours.tar"));
    Tree expected;
    {
        // The block makes sure the archive is closed and its object gone before another program
        // opens the file.
        MoxTar tar(archivePath);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        expected = writeSampleArchive(tar);
        QVERIFY(tar.close());
    }
    // Listing verifies every header's checksum.
    const PeerRun listing = runPeer(program, {"-tvf", archivePath});
    PEER_OK(listing);
    // A name cut at 100 bytes would still be listed without an error, so the full path is looked
    // for.
    QVERIFY(listing.out.contains(longPath.toUtf8()));

    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    QStringList args = extractArgs;
    // The path has to follow the option group ending in f directly: "-xpf", path, then the rest.
    args.insert(1, archivePath);
    PEER_OK(runPeer(program, args + QStringList{"-C", out}));
    verifySameTree(diskTree(out), expected);
}

void tst_MoxTar::sevenZipAcceptsOurArchive()
{
    QTemporaryDir tmp;
    const QString archivePath = tmp.filePath(QStringLiteral("ours.tar"));
    MoxTar tar(archivePath);
    QVERIFY(tar.open(QIODevice::WriteOnly));
    writeSampleArchive(tar);
    QVERIFY(tar.close());
    const PeerRun test = runPeer(QStringLiteral("7zz"), {"t", archivePath});
    PEER_OK(test);
    QVERIFY2(test.out.contains("Everything is Ok"), test.out.constData());

    // An archive with nothing in it is still a valid one.
    const QString emptyPath = tmp.filePath(QStringLiteral("empty.tar"));
    MoxTar empty(emptyPath);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    QVERIFY(empty.close());
    // With no members there is just the end marker, 1024 zero bytes.
    QCOMPARE(readFile(emptyPath), endOfArchive());
    PEER_OK(runPeer(QStringLiteral("tar"), {"-tf", emptyPath}));
}

void tst_MoxTar::hardLinksFromPeers_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("gnu tar") << "tar";
    QTest::newRow("bsdtar") << "bsdtar";
}

void tst_MoxTar::hardLinksFromPeers()
{
    QFETCH(QString, program);
    QTemporaryDir tmp;
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(writeFile(tree + QStringLiteral("/dir/original.txt"), "shared contents\n"));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/other")));
    // Both names share one inode, which is how the tools notice that the second is a hard link and
    // store it without data.
    QCOMPARE(::link(QFile::encodeName(tree + QStringLiteral("/dir/original.txt")).constData(),
                    QFile::encodeName(tree + QStringLiteral("/other/linked.txt")).constData()),
             0);
    const QString archivePath = tmp.filePath(QStringLiteral("links.tar"));
    // The order of the names matters: "dir" is archived first, so original.txt carries the data
    // and linked.txt becomes the link that refers back to it.
    PEER_OK(runPeer(program, {"-cf", archivePath, "-C", tree, "dir", "other"}));
    QByteArray bytes = readFile(archivePath);
    QVERIFY(bytes.contains(QByteArray("dir/original.txt")));

    MoxTar tar(archivePath);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    const MoxArchiveFile *link = tar.directory()->file(QStringLiteral("other/linked.txt"));
    QVERIFY(link);
    // A hard link must not show a target, or callers would take it for a symbolic link; it reads
    // as a file with the data of the member it names.
    QVERIFY(link->symLinkTarget().isEmpty());
    QCOMPARE(link->data(), QByteArray("shared contents\n"));
    // Extracted, it is a file with the contents, not a dangling link.
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY(tar.directory()->copyTo(out));
    QFileInfo extracted(out + QStringLiteral("/other/linked.txt"));
    QVERIFY(!extracted.isSymLink());
    QCOMPARE(readFile(extracted.filePath()), QByteArray("shared contents\n"));
}

void tst_MoxTar::appendToGnuTarArchive()
{
    QTemporaryDir tmp;
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    makeSampleTree(tree, NoLongNames);
    const QString archivePath = tmp.filePath(QStringLiteral("gnu.tar"));
    PEER_OK(runPeer(QStringLiteral("tar"), {"-cf", archivePath, "-C", tree, "hello.txt", "docs"}));
    // GNU tar pads to whole records of zero blocks behind its end marker.
    QCOMPARE(QFileInfo(archivePath).size() % 10240, 0);

    {
        MoxTar tar(archivePath);
        QVERIFY2(tar.open(QIODevice::ReadWrite), qPrintable(tar.errorString()));
        // Neither call gives a mode, owner or date, so the defaults of the write calls are in use
        // as well.
        QVERIFY(tar.writeFile(QStringLiteral("added.txt"), "appended\n"));
        QVERIFY(tar.writeDir(QStringLiteral("newdir")));
        QVERIFY(tar.close());
    }
    const PeerRun listing = runPeer(QStringLiteral("tar"), {"-tf", archivePath});
    PEER_OK(listing);
    // The listing follows the archive's order, with the new members last. GNU tar stops at an end
    // marker, so they appear only if the first new header was written over the old one and not
    // behind it.
    QCOMPARE(QString::fromUtf8(listing.out).split(u'\n', Qt::SkipEmptyParts),
             QStringList({"hello.txt", "docs/", "docs/nested/", "docs/nested/deep/",
                          "docs/nested/deep/notes.md", "added.txt", "newdir/"}));
    const PeerRun extracted = runPeer(QStringLiteral("tar"), {"-xOf", archivePath, "added.txt"});
    PEER_OK(extracted);
    QCOMPARE(extracted.out, QByteArray("appended\n"));
    PEER_OK(runPeer(QStringLiteral("7zz"), {"t", archivePath}));

    MoxTar tar(archivePath);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    QCOMPARE(tar.directory()->file(QStringLiteral("added.txt"))->data(), QByteArray("appended\n"));
    QCOMPARE(tar.directory()->file(QStringLiteral("hello.txt"))->data(),
             QByteArray("Hello, tar\n"));
    QVERIFY(tar.directory()->entry(QStringLiteral("newdir"))->isDirectory());
}

void tst_MoxTar::appendToOwnArchive()
{
    QTemporaryDir tmp;
    const QString archivePath = tmp.filePath(QStringLiteral("own.tar"));
    {
        MoxTar tar(archivePath);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        QVERIFY(tar.writeFile(QStringLiteral("first.txt"), "one"));
        QVERIFY(tar.close());
    }
    // One block for the header, one for the three bytes of data, and two for the end marker.
    QCOMPARE(QFileInfo(archivePath).size(), 2048);
    {
        MoxTar tar(archivePath);
        QVERIFY(tar.open(QIODevice::ReadWrite));
        QVERIFY(tar.writeFile(QStringLiteral("second.txt"), "two"));
        QVERIFY(tar.writeSymLink(QStringLiteral("third"), QStringLiteral("first.txt")));
        QVERIFY(tar.close());
    }
    const QByteArray bytes = readFile(archivePath);
    // The new header replaces the end marker; a new one follows the last entry.
    QCOMPARE(bytes.size(), 512 * 7);
    // 1024 is where the old end marker stood. The second file takes two blocks from there, and the
    // link at 2048 takes one, since links have no data.
    QCOMPARE(bytes.mid(1024, 10), QByteArray("second.txt"));
    QCOMPARE(bytes.mid(2048, 5), QByteArray("third"));
    QCOMPARE(bytes.right(1024), endOfArchive());

    MoxTar tar(archivePath);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    QCOMPARE(describe(tar.directory()),
             QStringLiteral("first.txt f3 644; second.txt f3 644; third f0 777 -> first.txt"));

    // Opening read-write and writing nothing leaves the file as it was.
    MoxTar again(archivePath);
    // No write call comes between open() and close(), so there is no reason to touch the end
    // marker either.
    QVERIFY(again.open(QIODevice::ReadWrite));
    QVERIFY(again.close());
    QCOMPARE(readFile(archivePath), bytes);
}

void tst_MoxTar::appendNeedsReadableArchive()
{
    // Writing behind a scan that failed would overwrite what it could not read.
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("broken.tar"));
    Header h;
    h.name = "ok.txt";
    // The checksum is computed before the block is damaged. Changing the 'o' of the name to 'X'
    // and clearing the 'u' of the magic lowers the true sum by 140, so the stored one no longer
    // matches.
    QByteArray bad = headerBlock(h);
    bad[257] = 0; // no magic, so the (now wrong) checksum is tested
    bad[0] = 'X';
    // The intact member comes first, so that the reader has accepted something before it meets the
    // bad header.
    const QByteArray original = headerBlock(h) + bad + endOfArchive();
    QVERIFY(writeFile(path, original));
    MoxTar tar(path);
    QVERIFY(!tar.open(QIODevice::ReadWrite));
    QCOMPARE(tar.errorString(),
             QStringLiteral("Cannot open %1: it is damaged (Could not read tar header)").arg(path));
    // A failed open leaves the archive closed, which is why the write that follows is refused and
    // the file keeps its bytes.
    QVERIFY(!tar.isOpen());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("doPrepareWriting failed"));
    QVERIFY(!tar.writeFile(QStringLiteral("new.txt"), "data"));
    QCOMPARE(tar.error(), MoxArchive::OperationError);
    tar.close();
    QCOMPARE(readFile(path), original);
}

void tst_MoxTar::appendRefusedBehindTruncatedMember()
{
    // Appending would first pad the cut member out to the size its header
    // claims, which may be gigabytes.
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("cut.tar"));
    Header h;
    h.name = "claims-a-lot";
    // The largest value eleven octal digits can hold, 8589934591 bytes, while 700 bytes follow the
    // header.
    h.size = 077777777777;
    const QByteArray original = member("first", "1") + headerBlock(h) + QByteArray(700, 'x');
    QVERIFY(writeFile(path, original));
    MoxTar tar(path);
    QTest::ignoreMessage(QtWarningMsg, "The archive is cut short inside claims-a-lot");
    QVERIFY(tar.open(QIODevice::ReadWrite));
    // open() succeeds and still sets an error: the members found can be read, but error() has to
    // be asked to learn that the archive is cut.
    QCOMPARE(tar.error(), MoxArchive::TruncatedError);
    QVERIFY(tar.directory()->file(QStringLiteral("claims-a-lot")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("doPrepareWriting failed"));
    QVERIFY(!tar.writeFile(QStringLiteral("new.txt"), "data"));
    // Nothing was written, so closing is no failure even though the write call before it was
    // refused.
    QVERIFY(tar.close());
    QCOMPARE(readFile(path), original);
}

void tst_MoxTar::deviceRoundTrip()
{
    QBuffer buffer;
    {
        MoxTar tar(&buffer);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        writeSampleArchive(tar);
        QVERIFY(tar.close());
    }
    // The archive opened this buffer itself, so it closes it again.
    QVERIFY(!buffer.isOpen());
    const QByteArray bytes = buffer.data();
    QBuffer readBuffer;
    readBuffer.setData(bytes);
    MoxTar tar(&readBuffer);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    // The mode field holds the permission bits only, as GNU tar writes it;
    // the type flag tells files and links apart.
    QStringList expected =
        QStringLiteral("blocks.bin f1024 644; deep/ 40755; deep/%1 f0 777 -> %2; "
                       "deep/%3/ 40755; deep/%3/%4.txt f3000 640; docs/ 40755; "
                       "docs/sub/ 40750; docs/sub/a.txt f6 644; empty f0 600; "
                       "emptydir/ 40700; link f0 777 -> docs/sub/a.txt; "
                       "odd.bin f700 755; shortlink f0 777 -> %2; %5/ 40755")
            .arg(QString(100, u'l'), longTarget, QString(70, u'p'), QString(60, u'q'), longDirPath)
            .split(QStringLiteral("; "));
    // describe() sorts its finished lines, and the long names are filled in before the split, so
    // sorting here gives the same order without working it out by hand.
    expected.sort();
    QCOMPARE(describe(tar.directory()), expected.join(QStringLiteral("; ")));
    const MoxArchiveFile *file = tar.directory()->file(longPath);
    QVERIFY(file);
    QCOMPARE(file->data(), pattern(3000, 7));
    QCOMPARE(file->date(), fixedTime);
    QCOMPARE(file->user(), QStringLiteral("root"));
    QCOMPARE(file->group(), QStringLiteral("root"));
    tar.close();

    // Appending on a device: behind the last member, over the end blocks.
    QBuffer update;
    update.setData(bytes);
    MoxTar appender(&update);
    QVERIFY(appender.open(QIODevice::ReadWrite));
    QVERIFY(appender.writeFile(QStringLiteral("added"), "on the device"));
    QVERIFY(appender.close());
    // The member adds a header and one data block, 1024 bytes. The old end blocks are overwritten
    // and new ones follow, so the marker itself adds nothing.
    QCOMPARE(update.data().size(), bytes.size() + 1024);
    QCOMPARE(update.data().right(1024), endOfArchive());
    QBuffer again;
    again.setData(update.data());
    MoxTar reread(&again);
    QVERIFY(reread.open(QIODevice::ReadOnly));
    QCOMPARE(reread.directory()->file(QStringLiteral("added"))->data(),
             QByteArray("on the device"));
    // An old member is read again to show that the update left the bytes before it alone.
    QCOMPARE(reread.directory()->file(longPath)->data(), pattern(3000, 7));
}

// The header as written

void tst_MoxTar::fileHeaderBytes()
{
    QBuffer buffer;
    MoxTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::WriteOnly));
    QVERIFY(tar.writeFile(QStringLiteral("abc.txt"), "xyz", 0644, QStringLiteral("alice"),
                          QStringLiteral("staff"), QDateTime(), fixedTime));
    QVERIFY(tar.close());
    const QByteArray b = buffer.data();
    // Header, one padded data block and the end marker, 2048 bytes.
    QCOMPARE(b.size(), 512 + 512 + 1024);
    QCOMPARE(b.left(100), QByteArray("abc.txt").leftJustified(100, '\0'));
    // File modes are six octal digits filled up with zeros, then a blank and a NUL.
    QCOMPARE(b.mid(100, 8), QByteArray("000644 \0", 8));
    // Numeric ids are those the system has for the names, 0 for a name it
    // does not know.
    const struct group *staff = getgrnam("staff");
    QCOMPARE(b.mid(108, 8), QByteArray("0000000\0", 8));
    // Seven octal digits and a NUL. With a group staff of id 50 the field reads "0000062", without
    // one it is all zeros.
    QCOMPARE(b.mid(116, 8),
             QByteArray::number(staff ? uint(staff->gr_gid) : 0u, 8).rightJustified(7, '0') + '\0');
    QCOMPARE(b.mid(124, 12), QByteArray("00000000003 "));
    // 1600000000 is 13727410000 in octal, which fills the eleven digits exactly; the blank ends
    // the field.
    QCOMPARE(b.mid(136, 12), QByteArray::number(1600000000, 8).rightJustified(11, '0') + ' ');
    QCOMPARE(b.mid(154, 3), QByteArray("\0 0", 3));
    // checksumOf() counts the checksum's own eight bytes as blanks, so it can be run over the
    // finished header with the stored value in place.
    QCOMPARE(b.mid(148, 6).toUInt(nullptr, 8), checksumOf(b.left(512)));
    QCOMPARE(b.mid(157, 100), QByteArray(100, '\0'));
    QCOMPARE(b.mid(257, 8), QByteArray("ustar\0"
                                       "00",
                                       8));
    QCOMPARE(b.mid(265, 32), QByteArray("alice").leftJustified(32, '\0'));
    QCOMPARE(b.mid(297, 32), QByteArray("staff").leftJustified(32, '\0'));
    // The rest of the block, prefix field included, stays zero: what follows the group name is
    // unused for a short name.
    QCOMPARE(b.mid(329, 183), QByteArray(183, '\0'));
    QCOMPARE(b.mid(512, 512), QByteArray("xyz").leftJustified(512, '\0'));
    QCOMPARE(b.right(1024), endOfArchive());
}

void tst_MoxTar::paddingToBlocks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("archiveSize");
    // archiveSize counts the member f and the end marker: 513 bytes need a header and two data
    // blocks, 1536, plus 1024. The test adds another 1024 for the second member.
    QTest::newRow("0") << 0 << 512 + 1024;
    QTest::newRow("1") << 1 << 1024 + 1024;
    QTest::newRow("512") << 512 << 1024 + 1024;
    QTest::newRow("513") << 513 << 1536 + 1024;
}

void tst_MoxTar::paddingToBlocks()
{
    QFETCH(int, size);
    QFETCH(int, archiveSize);
    QBuffer buffer;
    MoxTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::WriteOnly));
    // Streamed in pieces, as a caller of prepareWriting would.
    const QByteArray data = pattern(size, size);
    QVERIFY(tar.prepareWriting(QStringLiteral("f"), QString(), QString(), size));
    // For size 0 the loop makes no call, and for 513 it makes six, the last with 13 bytes. Pieces
    // of 100 do not divide a block, so the padding must follow from the total and not from one
    // piece.
    for (int i = 0; i < size; i += 100)
        QVERIFY(tar.writeData(data.mid(i, 100)));
    QVERIFY(tar.finishWriting(size));
    // A second member shows that the padding was right: with a wrong one the reader would look for
    // this header in the wrong place.
    QVERIFY(tar.writeFile(QStringLiteral("g"), "after"));
    QVERIFY(tar.close());
    QCOMPARE(buffer.data().size(), archiveSize + 1024);

    QBuffer in;
    in.setData(buffer.data());
    MoxTar reader(&in);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QCOMPARE(reader.directory()->file(QStringLiteral("f"))->data(), data);
    QCOMPARE(reader.directory()->file(QStringLiteral("g"))->data(), QByteArray("after"));
}

void tst_MoxTar::directoryWrittenOnce()
{
    QBuffer buffer;
    MoxTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::WriteOnly));
    QVERIFY(tar.writeDir(QStringLiteral("docs")));
    // Read before close(): the header is on the device as soon as writeDir() returns, and the end
    // marker is not there yet.
    const QByteArray b = buffer.data();
    QCOMPARE(b.size(), 512);
    QCOMPARE(b.left(6), QByteArray("docs/\0", 6));
    // In a directory's header the mode is filled up with blanks, not with zeros as for a file.
    QCOMPARE(b.mid(100, 8), QByteArray("   755 \0", 8));
    QCOMPARE(b.mid(124, 12), QByteArray("00000000000 "));
    QCOMPARE(b.at(156), '5');
    QCOMPARE(b.mid(148, 6).toUInt(nullptr, 8), checksumOf(b));
    // Both spellings mean the directory already written, so they succeed and add no block. "Docs"
    // below differs in case and is a directory of its own.
    QVERIFY(tar.writeDir(QStringLiteral("docs/")));
    QVERIFY(tar.writeDir(QStringLiteral("./docs")));
    QCOMPARE(buffer.data().size(), 512);
    QVERIFY(tar.writeDir(QStringLiteral("Docs")));
    QCOMPARE(buffer.data().size(), 1024);
}

void tst_MoxTar::longNameThreshold_data()
{
    QTest::addColumn<int>("length");
    // The edges of two limits. With its NUL a name of 99 bytes fits the field of 100, and one of
    // 100 does not; a name of 511 fills one data block of the record, and one of 512 needs a
    // second.
    QTest::newRow("99") << 99;
    QTest::newRow("100") << 100;
    QTest::newRow("511") << 511;
    QTest::newRow("512") << 512;
}

void tst_MoxTar::longNameThreshold()
{
    QFETCH(int, length);
    // The two characters at the end bring the name to exactly length, and the slash makes the
    // reader create a parent directory.
    const QString name = QString(length - 2, u'n') + QStringLiteral("/x");
    QBuffer buffer;
    MoxTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::WriteOnly));
    QVERIFY(tar.writeFile(name, "data"));
    QVERIFY(tar.close());
    const QByteArray b = buffer.data();
    const QByteArray encoded = name.toLatin1();
    int header = 0;
    if (length < 100) {
        QCOMPARE(b.size(), 1024 + 1024);
        QCOMPARE(b.left(100), encoded.leftJustified(100, '\0'));
    } else {
        // 'L' record: header, then the name and its NUL in whole blocks.
        const int dataBlocks = (length + 1 + 511) / 512;
        // For length 511 the formula above gives 1023 / 512 = 1 block, for 512 it gives 1024 / 512
        // = 2.
        QCOMPARE(b.left(14), QByteArray("././@LongLink\0", 14));
        QCOMPARE(b.at(156), 'L');
        // The record's size counts the closing NUL, which the reader has to take off again.
        QCOMPARE(b.mid(124, 11).toLongLong(nullptr, 8), length + 1);
        QCOMPARE(b.mid(100, 8), QByteArray("     0 \0", 8));
        QCOMPARE(b.mid(148, 6).toUInt(nullptr, 8), checksumOf(b.left(512)));
        QCOMPARE(b.mid(512, dataBlocks * 512), padded(encoded + '\0'));
        header = 512 + dataBlocks * 512;
        // The real header still carries the first 99 bytes and a NUL, for readers that do not know
        // the record.
        QCOMPARE(b.mid(header, 100), encoded.left(99) + '\0');
    }
    QCOMPARE(b.at(header + 156), '0');
    QBuffer in;
    in.setData(b);
    MoxTar reader(&in);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QCOMPARE(reader.directory()->file(name)->data(), QByteArray("data"));
}

void tst_MoxTar::symLinkRecordOrder()
{
    const QString path = QString(105, u'p');
    const QString target = QString(120, u't');
    QBuffer buffer;
    MoxTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::WriteOnly));
    QVERIFY(tar.writeSymLink(path, target));
    QVERIFY(tar.close());
    const QByteArray b = buffer.data();
    // Two blocks each for the record of the target and that of the path, one for the link's own
    // header, and the end marker. The offsets below follow from this: 0, 1024 and 2048 are
    // headers, 512 and 1536 are texts.
    QCOMPARE(b.size(), 5 * 512 + 1024);
    QCOMPARE(b.at(156), 'K');
    QCOMPARE(b.mid(512, 121), target.toLatin1() + '\0');
    QCOMPARE(b.at(1024 + 156), 'L');
    QCOMPARE(b.mid(1536, 106), path.toLatin1() + '\0');
    QCOMPARE(b.at(2048 + 156), '2');
    QCOMPARE(b.mid(2048 + 100, 8), QByteArray("   777 \0", 8));
    // The header's own field holds the target cut to 99 bytes, so the reader can return the full
    // one only by using the K record.
    QCOMPARE(b.mid(2048 + 157, 100), target.toLatin1().left(99) + '\0');

    QBuffer in;
    in.setData(b);
    MoxTar reader(&in);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QCOMPARE(reader.directory()->entry(path)->symLinkTarget(), target);
}

void tst_MoxTar::invalidDateIsNow()
{
    QBuffer buffer;
    MoxTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::WriteOnly));
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QVERIFY(tar.writeFile(QStringLiteral("f"), "x"));
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    // The header is already in the buffer, so the archive need not be closed first. The field has
    // whole seconds, as do the two bounds, so no rounding has to be allowed for.
    const qint64 written = buffer.data().mid(136, 11).toLongLong(nullptr, 8);
    QVERIFY(written >= before && written <= after);
}

void tst_MoxTar::longUserName()
{
    // Names that do not fit their 32-byte fields are cut at a character
    // boundary, never spilling into the next field.
    const QString user = QString(31, u'u') + QStringLiteral("\u00e9x");
    QBuffer buffer;
    MoxTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::WriteOnly));
    QVERIFY(tar.writeFile(QStringLiteral("f"), "x", 0644, user, QStringLiteral("g")));
    QVERIFY(tar.close());
    const QByteArray b = buffer.data();
    QCOMPARE(b.mid(265, 32), QByteArray(31, 'u') + '\0');
    // The group field starts right behind the user field, so an overlong user name would show up
    // here.
    QCOMPARE(b.mid(297, 2), QByteArray("g\0", 2));
}

// Every block of a member's header, long-name records included, must be
// written for the member to count as written.
void tst_MoxTar::headerWriteFailures_data()
{
    QTest::addColumn<int>("kind"); // 0 file, 1 directory, 2 link
    QTest::addColumn<int>("refusedCall");
    // The numbers of the writes that one member with a long name makes, in order: the record's
    // header, its text, then the member's header. Three kinds of entry and three calls give nine
    // rows.
    const int longNameBlock = 0, longNameText = 1, header = 2;
    const QList<QPair<const char *, int>> kinds{{"file", 0}, {"dir", 1}, {"link", 2}};
    for (const auto &kind : kinds) {
        QTest::addRow("%s, long-name block", kind.first) << kind.second << longNameBlock;
        QTest::addRow("%s, long-name text", kind.first) << kind.second << longNameText;
        QTest::addRow("%s, header", kind.first) << kind.second << header;
    }
}

void tst_MoxTar::headerWriteFailures()
{
    QFETCH(int, kind);
    QFETCH(int, refusedCall);
    // 120 characters, so that each kind of entry needs the long-name record and makes all three
    // writes.
    const QString name = QString(120, QLatin1Char('n'));
    auto write = [&](MoxTar &tar) {
        if (kind == 0)
            return tar.writeFile(name, QByteArrayView());
        if (kind == 1)
            return tar.writeDir(name);
        return tar.writeSymLink(name, QStringLiteral("t"));
    };
    RefusingBuffer buffer;
    // Set before open(). Call 0 is the member's first block, as opening the archive writes nothing
    // to the device.
    buffer.refused = {refusedCall};
    MoxTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::WriteOnly));
    QVERIFY(!write(tar));
    QCOMPARE(tar.error(), MoxArchive::IoError);

    // A header that failed may be partly on the device: nothing more is
    // written, close() fails with the header's message, and the archive on
    // the device ends cleanly before the member.
    QVERIFY(!write(tar));
    QCOMPARE(tar.error(), MoxArchive::IoError);
    QVERIFY(!tar.close());
    QVERIFY2(tar.errorString().startsWith(QLatin1String("Failed to write header")),
             qPrintable(tar.errorString()));
    // The refused member was the first, so the end marker belongs at offset 0. Where earlier calls
    // had gone through, up to 1024 bytes of the member were there, and the zeros now cover them.
    QCOMPARE(buffer.data().left(1024), QByteArray(1024, '\0'));
}

void tst_MoxTar::writeErrors()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("e.tar"));
    MoxTar tar(path);
    QTest::ignoreMessage(QtWarningMsg, "doPrepareWriting failed: !isOpen()");
    QVERIFY(!tar.writeFile(QStringLiteral("f"), "x"));
    QCOMPARE(
        tar.errorString(),
        QStringLiteral("Application error: the archive must be open before being written into"));
    QTest::ignoreMessage(QtWarningMsg, "doWriteDir failed: !isOpen()");
    QVERIFY(!tar.writeDir(QStringLiteral("d")));

    QVERIFY(tar.open(QIODevice::WriteOnly));
    // One byte more than the 2^62 that the message below names as the limit. The announced size
    // alone is refused; no data is needed.
    QVERIFY(
        !tar.prepareWriting(QStringLiteral("huge"), QString(), QString(), (qint64(1) << 62) + 1));
    QCOMPARE(tar.errorString(),
             QStringLiteral(
                 "Application limitation: Can not add file larger than 4611686018427387904 bytes"));
    tar.close();
    QVERIFY(!QFile::exists(path)); // the failed write cancelled the save file

    // A header with an empty name would read as the end of the archive.
    // The write calls refuse it first unless names pass as given.
    tar.setNamePolicy(MoxArchive::NamesAsGiven);
    // The same object is opened again after a failure; the earlier error must not keep it from
    // working.
    QVERIFY(tar.open(QIODevice::WriteOnly));
    QVERIFY(!tar.writeSymLink(QString(), QStringLiteral("x")));
    QCOMPARE(tar.errorString(), QStringLiteral("Application error: empty entry name in TAR file"));
    QVERIFY(!tar.writeFile(QString(), "x"));
    QCOMPARE(tar.errorString(), QStringLiteral("Application error: empty entry name in TAR file"));
    tar.close();

    QVERIFY(tar.open(QIODevice::WriteOnly));
    QVERIFY(tar.writeFile(QStringLiteral("ok"), "x"));
    // Writes a good archive at the path, which the read-only open after it needs.
    QVERIFY(tar.close());
    QVERIFY(tar.open(QIODevice::ReadOnly));
    // The archive is open this time, but for reading, so the message differs from the one given
    // for a closed archive above.
    QTest::ignoreMessage(QtWarningMsg, "doPrepareWriting failed: !(mode() & QIODevice::WriteOnly)");
    QVERIFY(!tar.writeFile(QStringLiteral("f"), "x"));
    QCOMPARE(tar.errorString(),
             QStringLiteral(
                 "Application error: attempted to write into an archive not open for writing"));
    QTest::ignoreMessage(QtWarningMsg, "doWriteSymLink failed: !(mode() & QIODevice::WriteOnly)");
    QVERIFY(!tar.writeSymLink(QStringLiteral("l"), QStringLiteral("t")));
}

// A file whose data does not match the size prepareWriting() announced
// would put the next header in the wrong place: the write that shows it
// fails with both sizes, nothing more is written, close() fails, and the
// archive left on a device ends cleanly before the member, while a named
// archive leaves its target alone.
void tst_MoxTar::sizeMismatch_data()
{
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<QList<int>>("pieces");
    // Empty for a device, else the suffix of the file name.
    QTest::addColumn<QString>("named");
    // A null name stands for the device. The compressed target is added only in builds that have
    // compression, so the number of rows depends on the build.
    QStringList targets{QString(), QStringLiteral("tar")};
#ifdef MOX_HAVE_COMPRESSION
    targets << QStringLiteral("tar.gz");
#endif
    for (const QString &named : std::as_const(targets)) {
        const QByteArray where = named.isEmpty() ? QByteArray("device") : named.toUtf8();
        // The four rows miss the announced size in different ways: 11 bytes for 10 in one call, 6
        // and 6 for 10, where the first still fits, 10 for 1000, and none for 600.
        QTest::addRow("one byte too many, %s", where.constData())
            << qint64(10) << QList<int>{11} << named;
        QTest::addRow("beyond in the second piece, %s", where.constData())
            << qint64(10) << QList<int>{6, 6} << named;
        QTest::addRow("short, %s", where.constData()) << qint64(1000) << QList<int>{10} << named;
        QTest::addRow("nothing written, %s", where.constData())
            << qint64(600) << QList<int>{} << named;
    }
}

void tst_MoxTar::sizeMismatch()
{
    QFETCH(qint64, announced);
    QFETCH(QList<int>, pieces);
    QFETCH(QString, named);
    QTemporaryDir dir;
    const QString path =
        dir.filePath(QStringLiteral("m.") + (named.isEmpty() ? QStringLiteral("tar") : named));
    // Something must stand at the path already, or a target left alone could not be told from one
    // never written.
    const QByteArray old("the archive that was there before");
    QVERIFY(writeFile(path, old));
    QBuffer buffer;
    std::unique_ptr<MoxTar> tar(named.isEmpty() ? new MoxTar(&buffer) : new MoxTar(path));
    QVERIFY(tar->open(QIODevice::WriteOnly));
    QVERIFY(tar->writeFile(QStringLiteral("first.txt"), "first\n"));
    QVERIFY(tar->prepareWriting(QStringLiteral("bad"), QString(), QString(), announced));
    qint64 total = 0;
    for (const int piece : std::as_const(pieces)) {
        // Worked out from the running total: with 10 announced, the first piece of 6 fits, and the
        // second makes 12 and must be refused. total counts refused pieces as well, because the
        // message names what the caller tried to write.
        const bool fits = total + piece <= announced;
        QCOMPARE(tar->writeData(QByteArray(piece, 'b')), fits);
        total += piece;
    }
    // The total handed over matches what was passed to writeData(), yet it has to fail since it is
    // not the size in the header already written. In the rows that fall short, this is the first
    // call that can notice.
    QVERIFY(!tar->finishWriting(total));
    QCOMPARE(tar->error(), MoxArchive::OperationError);
    const QString message = tar->errorString();
    QVERIFY2(message.contains(QString::number(announced)) &&
                 message.contains(QString::number(total)),
             qPrintable(message));
    QVERIFY(!tar->writeFile(QStringLiteral("after.txt"), "after\n"));
    QVERIFY(!tar->writeDir(QStringLiteral("later")));
    QVERIFY(!tar->close());
    // The message of the first failure must survive the two refused writes and close(), as many
    // callers look at it only at the end.
    QVERIFY2(tar->errorString().contains(QString::number(announced)),
             qPrintable(tar->errorString()));
    if (!named.isEmpty()) {
        // A named archive replaces its target only when close() succeeds, so the old contents are
        // still there.
        QCOMPARE(readFile(path), old);
        return;
    }
    QVERIFY(writeFile(path, buffer.data()));
    const PeerRun gnu = runPeer(QStringLiteral("tar"), {QStringLiteral("-tf"), path});
    PEER_OK(gnu);
    QCOMPARE(gnu.out, QByteArray("first.txt\n"));
    // GNU tar reports a damaged end on its error output even where it lists the names, so an empty
    // one shows that the marker is in the right place.
    QVERIFY(gnu.err.isEmpty());
    MoxTar reader(path);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QCOMPARE(reader.error(), MoxArchive::NoError);
    QCOMPARE(reader.directory()->entries(), QStringList{QStringLiteral("first.txt")});
}

// The reader on crafted headers

namespace {

// digitsEnd is the offset in the block of the checksum's last digit, width the number of digits.
// 153 and 6 fill bytes 0 to 5 of the field, then NUL and blank; 154 and 7 leave room for a NUL;
// 155 and 8 fill it with no terminator. The digits must fit in width, and width must fit before
// digitsEnd.
QByteArray v7Header(const QByteArray &name, int digitsEnd, int width)
{
    Header h;
    h.name = name;
    // Without the magic the reader checks the checksum, so a field it could not parse would make
    // the whole archive unreadable.
    h.ustar = false;
    QByteArray block = headerBlock(h);
    // The checksum does not depend on the field's contents.
    const QByteArray digits = QByteArray::number(checksumOf(block), 8);
    QByteArray field(8, '\0');
    const QByteArray placed = digits.rightJustified(width, '0');
    std::memcpy(field.data() + (digitsEnd - 148 + 1 - placed.size()), placed.constData(),
                size_t(placed.size()));
    for (int i = digitsEnd - 148 + 1; i < 8; ++i)
        field[i] = i == digitsEnd - 148 + 1 ? '\0' : ' ';
    // Replaces the whole field that headerBlock() filled in, all eight bytes, so nothing of its
    // own layout remains.
    putField(block, 148, field);
    return block;
}

} // namespace

void tst_MoxTar::readCrafted_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("listing");

    // No bytes at all is an empty archive and not an error.
    QTest::newRow("empty device") << QByteArray() << QString();
    QTest::newRow("only zero blocks") << QByteArray(10240, '\0') << QString();
    {
        QByteArray b = member("a.txt", "abc");
        // Overwrites seven of the field's eight bytes. The magic is intact, so the member is
        // listed all the same.
        putField(b, 148, "1234567");
        QTest::newRow("ustar with wrong checksum") << b + endOfArchive() << "a.txt f3 644";
    }
    {
        // Size fields as writers leave them; behind ustar magic the
        // checksum is not checked.
        const std::pair<const char *, QByteArray> sizes[] = {
            {"size after blanks", QByteArray("      00003\0", 12)},
            {"size ended by NULs", QByteArray("3\0\0\0\0\0\0\0\0\0\0\0", 12)},
            {"size ended by a blank", QByteArray("00000000003 ", 12)},
            {"size, NUL, blanks", QByteArray("3\0   \0\0\0\0\0\0\0", 12)},
        };
        for (const auto &[label, field] : sizes) {
            QByteArray b = member("a.txt", "abc");
            putField(b, 124, field);
            QTest::newRow(label) << b + endOfArchive() << "a.txt f3 644";
        }
        QByteArray b = member("a.txt", "");
        // One bad character makes the whole field count as 0, not as the 3 before it. The member
        // therefore has no data here, or the next header would be looked for in the wrong place.
        putField(b, 124, QByteArray("0000000003x\0", 12));
        QTest::newRow("size with a letter is none") << b + endOfArchive() << "a.txt f0 644";
    }
    QTest::newRow("v7 six digits, NUL, blank") << v7Header("v", 153, 6) << "v f0 644";
    QTest::newRow("v7 seven digits, NUL") << v7Header("v", 154, 7) << "v f0 644";
    QTest::newRow("v7 eight digits") << v7Header("v", 155, 8) << "v f0 644";
    {
        Header h;
        h.name = "c.txt";
        h.prefix = "a/b";
        // Prefix and name are joined with a slash. The parents have no members of their own, so
        // they appear with the mode 40777 given to directories that were only implied.
        QTest::newRow("prefix") << headerBlock(h) + endOfArchive()
                                << "a/ 40777; a/b/ 40777; a/b/c.txt f0 644";
    }
    {
        Header h;
        h.name = "dir/";
        h.mode = "0000755";
        // The type flag still says regular file; the slash at the end of the name is what makes it
        // a directory.
        QTest::newRow("slash makes a directory") << headerBlock(h) << "dir/ 40755";
        h.name = "dump";
        h.type = 'D';
        // The size is not a multiple of 512: the reader must skip 1024 bytes to reach the next
        // header, though the entry is listed as a directory.
        h.size = 600;
        QTest::newRow("GNU dump directory")
            << headerBlock(h) + QByteArray(1024, 'x') + member("after", "A")
            << "after f1 644; dump/ 755";
    }
    {
        Header h;
        h.name = "hard";
        h.type = '1';
        h.size = 100;
        h.linkName = "a.txt";
        // The link shares the data of its target; its own size field is no
        // data of its own.
        QTest::newRow("hard link with a size")
            << member("a.txt", "abc") + headerBlock(h) + member("b", "B")
            << "a.txt f3 644; b f1 644; hard f3 644";
    }
    {
        // 150 characters with a slash in them, so the parent directory is implied by the record's
        // name and not by the header's.
        const QByteArray longName = "dir/" + QByteArray(146, 'n');
        const QByteArray longLink = QByteArray(120, 'k');
        // The header's own "short" and "shortlink" must give way to the two records before it.
        Header h;
        h.name = "short";
        h.type = '2';
        h.linkName = "shortlink";
        QTest::newRow("GNU long name and link")
            << longNameRecord('L', longName) + longNameRecord('K', longLink) + headerBlock(h)
            << QStringLiteral("dir/ 40777; %1 f0 644 -> %2")
                   .arg(QString::fromLatin1(longName), QString::fromLatin1(longLink));
        QTest::newRow("long name of 512 bytes takes two blocks")
            << longNameRecord('L', QByteArray(512, 'm')) + member("x", "X")
            << QStringLiteral("%1 f1 644").arg(QString(512, u'm'));
        QTest::newRow("empty long name keeps the header's")
            << longNameRecord('L', QByteArray()) + member("own", "O") << "own f1 644";
        QTest::newRow("later long name wins")
            << longNameRecord('L', "first") + longNameRecord('L', "second") + member("own", "O")
            << "second f1 644";
    }
    {
        Header h;
        h.type = '5';
        h.name = "a/./";
        QTest::newRow("dot directory inside a directory")
            << member("a/", "", '5') + headerBlock(h) + member("a/f", "F")
            << "a/ 40644; a/./ 40644; a/f f1 644";
    }
    {
        Header h;
        // A header that has a prefix but an empty name is passed over, and reading goes on with
        // the next member instead of ending there.
        h.prefix = "p";
        QTest::newRow("empty name with prefix is skipped")
            << headerBlock(h) + member("next", "N") << "next f1 644";
    }
}

void tst_MoxTar::readCrafted()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, listing);
    // An empty listing means the archive opened and held nothing; a failed open yields a text with
    // the reason, so the two cannot be confused.
    QCOMPARE(listingOf(archive), listing);
}

void tst_MoxTar::rootDirectoryEntry()
{
    Header h;
    h.name = "./";
    h.type = '5';
    h.mode = "0000700";
    h.uname = "owner";
    QBuffer buffer;
    buffer.setData(headerBlock(h) + member("./a", "A"));
    MoxTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    // The "./" member gives its mode and owner to the root directory itself, with the directory
    // bit added, and does not appear as an entry.
    QCOMPARE(tar.directory()->permissions(), mode_t(040700));
    QCOMPARE(tar.directory()->user(), QStringLiteral("owner"));
    QCOMPARE(describe(tar.directory()), QStringLiteral("a f1 644"));
}

void tst_MoxTar::ownerNamesPerMember()
{
    // Consecutive members mostly share their owner; each keeps its own.
    const QList<QByteArray> users{"ann", "ann", "bob", "", "ann"};
    const QList<QByteArray> groups{"staff", "wheel", "wheel", "wheel", ""};
    QByteArray archive;
    for (qsizetype i = 0; i < users.size(); ++i) {
        Header h;
        h.name = "f" + QByteArray::number(i);
        h.uname = users[i];
        h.gname = groups[i];
        // The size is 0, so the header alone is a whole member.
        archive += headerBlock(h);
    }
    QBuffer buffer;
    buffer.setData(archive + endOfArchive());
    MoxTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    for (qsizetype i = 0; i < users.size(); ++i) {
        const MoxArchiveEntry *e = tar.directory()->entry(QStringLiteral("f%1").arg(i));
        QVERIFY(e);
        QCOMPARE(e->user(), QString::fromLatin1(users[i]));
        QCOMPARE(e->group(), QString::fromLatin1(groups[i]));
    }
}

void tst_MoxTar::secondRootDirectoryMerged()
{
    // As for any directory read again: the children stay, the later
    // attributes win.
    Header h;
    h.name = "./";
    h.type = '5';
    h.mode = "0000700";
    Header later = h;
    later.mode = "0000750";
    QBuffer buffer;
    // The second "./" stands between the two files, so a reader that made a new root for it would
    // lose "a".
    buffer.setData(headerBlock(h) + member("a", "A") + headerBlock(later) + member("b", "B"));
    MoxTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    QCOMPARE(describe(tar.directory()), QStringLiteral("a f1 644; b f1 644"));
    QCOMPARE(tar.directory()->permissions(), mode_t(040750));
}

void tst_MoxTar::mtimeField_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<qint64>("seconds"); // -1: no date
    // The numbers with a leading 0 are octal literals, so they show the same digits as the field.
    QTest::newRow("usual") << QByteArray("13725354200") << qint64(013725354200);
    QTest::newRow("leading blanks") << QByteArray("   1234567 ") << qint64(01234567);
    // Dates beyond 2038 and 2106 are read as they stand rather than cut off.
    QTest::newRow("eleven sevens") << QByteArray("77777777777") << qint64(077777777777);
    QTest::newRow("2100") << QByteArray::number(4102444800, 8) << qint64(4102444800);
    QTest::newRow("minus one") << QByteArray("-1") << qint64(-1);
    // Zero is a date, the epoch, and must not be taken for a missing one.
    QTest::newRow("zero") << QByteArray("00000000000") << qint64(0);
    // The high bit of the first byte marks a binary number instead of digits. This one has 70 one
    // bits, more than a qint64 holds, so there is no date and no wrapped value.
    QTest::newRow("base-256 beyond any calendar")
        << QByteArray("\x80\x00\x00\x3f\xff\xff\xff\xff\xff\xff\xff\xff", 12) << qint64(-1);
}

void tst_MoxTar::mtimeField()
{
    QFETCH(QByteArray, field);
    QFETCH(qint64, seconds);
    Header h;
    h.name = "t";
    // Fills the field up to twelve bytes with NULs, so nothing of the header's default time is
    // left behind a short value.
    h.mtime = field.leftJustified(12, '\0');
    QBuffer buffer;
    buffer.setData(headerBlock(h));
    MoxTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    const QDateTime date = tar.directory()->entry(QStringLiteral("t"))->date();
    if (seconds == -1)
        QVERIFY(!date.isValid());
    else
        QCOMPARE(date.toSecsSinceEpoch(), seconds);
}

// Damaged and hostile input

void tst_MoxTar::typeFlagDecides_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("warning");
    // GNU tar's exit status extracting the same archive; -1: not compared.
    QTest::addColumn<int>("gnuTarExit");

    QTest::newRow("regular file with a link name")
        << linked("reg", '0', "/etc/passwd", "hello") << "reg f5 644" << QString() << 0;
    QTest::newRow("pre-POSIX regular file with a link name")
        << linked("old", '\0', "/etc/passwd", "hello") << "old f5 644" << QString() << 0;
    QTest::newRow("contiguous file with a link name")
        << linked("cont", '7', "/etc/passwd", "hello") << "cont f5 644" << QString() << 0;
    // A member inside the directory shows that it was entered as a directory and can take
    // children.
    QTest::newRow("directory with a link name")
        << linked("dir", '5', "/etc") + member("dir/in", "I") << "dir/ 40644; dir/in f1 644"
        << QString() << 0;
    QTest::newRow("regular file with a GNU long link")
        << longNameRecord('K', "/etc/" + QByteArray(200, 'k')) + member("long", "L")
        << "long f1 644" << QString() << 0;
    QTest::newRow("regular file with a pax linkpath")
        << paxHeader('x', paxRecord("linkpath", "/etc/shadow")) + member("pax", "P") << "pax f1 644"
        << QString() << 0;
    // The type shows in the mode as 010000. GNU tar would create a real FIFO on disk, so the
    // extraction is not compared.
    QTest::newRow("FIFO with a link name")
        << linked("fifo", '6', "/etc/passwd") << "fifo f0 10644" << QString() << -1;
    QTest::newRow("symbolic link")
        << linked("sym", '2', "target") << "sym f0 644 -> target" << QString() << 0;
    // The slash makes a directory of a regular file only; with the flag for a symbolic link the
    // link wins and the slash is dropped.
    QTest::newRow("symbolic link named with a slash")
        << linked("sym/", '2', "target") << "sym f0 644 -> target" << QString() << 0;
    // The link is left out, while the member behind it is still read.
    QTest::newRow("symbolic link without a target")
        << linked("empty", '2', "") + member("after", "A") << "after f1 644"
        << "Leaving out symbolic link empty without a target" << 2;
    QTest::newRow("hard link to a file") << member("a.txt", "abc") + linked("hard", '1', "a.txt")
                                         << "a.txt f3 644; hard f3 644" << QString() << 0;
    // The hard link takes over what its target is, so it is listed as a symbolic link with the
    // same target.
    QTest::newRow("hard link to a symbolic link")
        << linked("sym", '2', "target") + linked("hard", '1', "sym")
        << "hard f0 644 -> target; sym f0 644 -> target" << QString() << 0;
    // Targets are looked up among the members read so far and not on the disk, so this name finds
    // nothing.
    QTest::newRow("hard link to nothing read before")
        << linked("hard", '1', "/etc/passwd") + member("after", "A") << "after f1 644"
        << "Leaving out hard link hard to /etc/passwd" << 2;
    // The same rule for a target that does exist but comes later: members are handled in the
    // archive's order.
    QTest::newRow("hard link to a later file")
        << linked("hard", '1', "later") + member("later", "L") << "later f1 644"
        << "Leaving out hard link hard to later" << 2;
    QTest::newRow("hard link to a directory")
        << linked("dir", '5', "") + linked("hard", '1', "dir") << "dir/ 40644"
        << "Leaving out hard link hard to dir" << 2;
}

// Only the type flag makes a link: a link name on any other member is no
// reason to list or extract it as one, as GNU tar does not.
void tst_MoxTar::typeFlagDecides()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, listing);
    QFETCH(QString, warning);
    QFETCH(int, gnuTarExit);
    QBuffer buffer;
    buffer.setData(archive + endOfArchive());
    MoxTar tar(&buffer);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    // A link left out brings a warning but no error; the archive itself is intact.
    QCOMPARE(tar.error(), MoxArchive::NoError);
    QCOMPARE(describe(tar.directory()), listing);
    if (gnuTarExit < 0)
        return;

    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("t.tar"));
    QVERIFY(writeFile(path, buffer.data()));
    const QString theirs = tmp.filePath(QStringLiteral("gnu"));
    const QString ours = tmp.filePath(QStringLiteral("ours"));
    QVERIFY(QDir().mkpath(theirs));
    const PeerRun extraction =
        runPeer(QStringLiteral("tar"), {"-xf", path, "-C", theirs, "--no-same-owner"});
    // GNU tar exits with 2 where it could not make a link but still extracts the others, so its
    // tree can be compared in those rows too.
    PEER_EXITS(extraction, gnuTarExit);
    QVERIFY(tar.directory()->copyTo(ours));
    verifySameTree(withoutModesAndTimes(diskTree(ours)), withoutModesAndTimes(diskTree(theirs)));
}

void tst_MoxTar::cutShort_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("message");
    // The member whose device must fail at the cut.
    QTest::addColumn<QString>("cutMember");
    // What the peers say listing it; -1: not compared.
    QTest::addColumn<int>("gnuTarExit");
    QTest::addColumn<int>("bsdtarExit");

    // This member is 1024 bytes long, so the header of d/b starts at 1024 and its data at 1536.
    // The cuts below are written as sums of these.
    const QByteArray first = member("a", "AAAA");
    const QByteArray two = first + member("d/b", pattern(2000, 1));
    const QString both = QStringLiteral("a f4 644; d/ 40777; d/b f2000 644");
    const QString after = QStringLiteral("The archive is cut short after a");
    const QString insideB = QStringLiteral("The archive is cut short inside d/b");

    QTest::newRow("cut in the first header")
        << two.left(300) << QString() << "The archive is cut short before its first member"
        << QString() << 2 << 1;
    // GNU tar 1.34 stops at a partial header without a word.
    QTest::newRow("cut inside a header")
        << two.left(1024 + 300) << "a f4 644" << after << QString() << 0 << 1;
    // The header of d/b is whole and nothing follows it, so the member is listed with its full
    // size and its device has to report all 2000 bytes missing.
    QTest::newRow("cut where the data starts")
        << two.left(1024 + 512) << both << insideB << "d/b" << 2 << 1;
    QTest::newRow("cut inside data")
        << two.left(1024 + 512 + 700) << both << insideB << "d/b" << 2 << 1;
    // The data is whole; what follows it is lost.
    QTest::newRow("cut in the padding of the last block")
        << two.left(two.size() - 20) << both << "The archive is cut short after d/b" << QString()
        << 2 << 1;
    // The record is cut, so the name it was to give is unknown and no member is listed for it; the
    // message names the last whole one.
    QTest::newRow("cut inside a long name")
        << first + longNameRecord('L', QByteArray(600, 'n')).left(512 + 100) << "a f4 644" << after
        << QString() << 2 << 1;
    QTest::newRow("cut inside a pax header")
        << first + paxHeader('x', paxRecord("path", QByteArray(600, 'p'))).left(512 + 100)
        << "a f4 644" << after << QString() << 2 << 1;
    {
        // The member cut here has no name and is not listed, so the message can only say after
        // which one the archive ends.
        Header h;
        h.prefix = "p";
        h.size = 2000;
        QTest::newRow("cut in the data of a nameless member")
            << first + headerBlock(h) + QByteArray(100, 'x') << "a f4 644" << after << QString()
            << 2 << 1;
        h.prefix.clear();
        h.name = "huge";
        h.size = 077777777777;
        QTest::newRow("size far beyond the device")
            << first + headerBlock(h) + QByteArray(2048, 'z') << "a f4 644; huge f8589934591 644"
            << "The archive is cut short inside huge"
            << "huge" << 2 << 1;
    }
    // GNU tar and bsdtar accept the end of the file at a block boundary
    // as the end of the archive.
    QTest::newRow("no end blocks") << two << both << QString() << QString() << 0 << 0;
    // One zero block is accepted as an end just as two are, and as none at all in the row before.
    QTest::newRow("one end block")
        << two + QByteArray(512, '\0') << both << QString() << QString() << 0 << 0;
    // Nothing is lost but zeros; bsdtar calls the first case truncated.
    QTest::newRow("first end block cut short")
        << two + QByteArray(300, '\0') << both << QString() << QString() << 0 << 1;
    QTest::newRow("second end block cut short")
        << two + QByteArray(700, '\0') << both << QString() << QString() << 0 << 0;
    QTest::newRow("two end blocks")
        << two + endOfArchive() << both << QString() << QString() << 0 << 0;
}

// An archive that ends early opens with the members before the cut and
// says it was cut short; the member the cut runs through never reads as
// whole, and nothing is appended behind the cut.
void tst_MoxTar::cutShort()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, listing);
    QFETCH(QString, message);
    QFETCH(QString, cutMember);
    QFETCH(int, gnuTarExit);
    QFETCH(int, bsdtarExit);
    const bool truncated = !message.isEmpty();
    {
        QBuffer buffer;
        buffer.setData(archive);
        MoxTar tar(&buffer);
        if (truncated)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
        QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
        QCOMPARE(tar.error(), truncated ? MoxArchive::TruncatedError : MoxArchive::NoError);
        if (truncated)
            QCOMPARE(tar.errorString(), message);
        QCOMPARE(describe(tar.directory()), listing);

        QMap<QString, const MoxArchiveFile *> files;
        forEachEntry(tar.directory(), [&files](const QString &path, const MoxArchiveEntry *e) {
            // Links are left out because they have no contents to read; listed with size 0, they
            // would say nothing about the cut.
            if (e->isFile() && e->symLinkTarget().isEmpty())
                files.insert(path, static_cast<const MoxArchiveFile *>(e));
        });
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            std::unique_ptr<QIODevice> dev(it.value()->createDevice());
            QVERIFY(dev && dev->isOpen());
            qint64 last = 0;
            const QByteArray got = readThrough(dev.get(), &last);
            // position() is where the member's data starts in the archive, so what was read must
            // be the very bytes found there, even when they end early.
            QVERIFY(archive.mid(it.value()->position()).startsWith(got));
            if (it.key() == cutMember) {
                // The read must end in an error and not in a normal end, or a caller would take
                // the part for the whole. In the row cut inside data, 700 bytes arrive and the
                // message counts 1300 missing.
                QCOMPARE(last, qint64(-1));
                QVERIFY(got.size() < it.value()->size());
                QCOMPARE(dev->errorString(),
                         QStringLiteral("The contents of %1 are incomplete: %2 bytes are missing")
                             .arg(cutMember)
                             .arg(it.value()->size() - got.size()));
            } else {
                // Members before the cut are complete, among them the one cut in its padding.
                QCOMPARE(last, qint64(0));
                QCOMPARE(got.size(), it.value()->size());
            }
        }
    }

    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("t.tar"));
    QVERIFY(writeFile(path, archive));
    for (const auto &[program, status] : {std::pair{QStringLiteral("tar"), gnuTarExit},
                                          std::pair{QStringLiteral("bsdtar"), bsdtarExit}}) {
        if (status < 0)
            continue;
        const PeerRun listing = runPeer(program, {"-tf", path});
        PEER_EXITS(listing, status);
    }

    // Appending: refused behind a cut, which would hide what was lost;
    // behind an archive without end blocks, where GNU tar reads it on.
    QByteArray bytes = archive;
    // The buffer works on bytes directly and is already open, so the result can be compared after
    // close() without asking the buffer.
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadWrite));
    MoxTar tar(&buffer);
    if (truncated)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    QVERIFY(tar.open(QIODevice::ReadWrite));
    if (truncated)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("doPrepareWriting failed"));
    QCOMPARE(tar.writeFile(QStringLiteral("new.txt"), "new"), !truncated);
    QVERIFY(tar.close());
    if (truncated) {
        // close() succeeds after the refused write, and must not have added an end marker either.
        QCOMPARE(bytes, archive);
        return;
    }
    QVERIFY(writeFile(path, bytes));
    const PeerRun names = runPeer(QStringLiteral("tar"), {"-tf", path});
    PEER_OK(names);
    // "d" is not listed: it has no member of its own and exists for the reader only as the parent
    // of d/b.
    QCOMPARE(names.out, QByteArray("a\nd/b\nnew.txt\n"));
}

void tst_MoxTar::badInput_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<MoxArchive::ArchiveError>("error");

    // The header claims 2000000000 bytes and one block follows. The warning gives one less, as the
    // closing NUL is not part of the name. The device is then too short to skip the record, hence
    // the error.
    QTest::newRow("long name beyond the device")
        << longNameRecord('L', "x", 2000000000) << true << QString()
        << "Failed to allocate memory for longlink of size 1999999999"
        << MoxArchive::TruncatedError;
    // One less than 2^31 is the largest value of a signed 32-bit integer, so the length only just
    // fits there.
    QTest::newRow("long name of 2^31 bytes")
        << member("a", "AAAA") + longNameRecord('L', "x", qint64(1) << 31) << true << "a f4 644"
        << "Failed to allocate memory for longlink of size 2147483647"
        << MoxArchive::TruncatedError;
    // The data is all there but too long for a name. The record is skipped and the next member
    // keeps the name in its own header.
    QTest::newRow("long name of 16 MiB, data present")
        << longNameRecord('L', QByteArray(16 << 20, 'y')) + member("after", "A") << true
        << "after f1 644"
        << "Failed to allocate memory for longlink of size 16777216" << MoxArchive::NoError;
    // left(512) drops the data block that the helper adds, as a record of size 0 has none. Taking
    // off the NUL gives -1, which must be refused before it is used as a length.
    QTest::newRow("long name of size 0")
        << member("a", "AAAA") + longNameRecord('L', QByteArray(), 0).left(512) + member("b", "B")
        << true << "a f4 644; b f1 644"
        << "Invalid longlink size -1" << MoxArchive::NoError;
    {
        // Random bytes have no magic, and their checksum does not match, so open() fails, but the
        // member read before them stays in the listing.
        QByteArray garbage = member("a", "AAAA") + pattern(512, 9);
        QTest::newRow("garbage header")
            << garbage << false << "a f4 644" << QString() << MoxArchive::FormatError;
    }
}

void tst_MoxTar::badInput()
{
    QFETCH(QByteArray, archive);
    QFETCH(bool, ok);
    QFETCH(QString, listing);
    QFETCH(QString, warning);
    QFETCH(MoxArchive::ArchiveError, error);
    QBuffer buffer;
    buffer.setData(archive);
    MoxTar tar(&buffer);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    if (error == MoxArchive::TruncatedError)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^The archive is cut short"));
    QCOMPARE(tar.open(QIODevice::ReadOnly), ok);
    QCOMPARE(tar.error(), error);
    if (!ok) {
        QCOMPARE(tar.errorString(), QStringLiteral("Could not read tar header"));
        // The directory is still there after a failed open and is compared below for these rows as
        // well.
        QVERIFY(!tar.isOpen());
    }
    QCOMPARE(describe(tar.directory()), listing);
    // Reading the damaged entries yields what there is, never more.
    const QStringList names = tar.directory()->entries();
    for (const QString &name : names) {
        const MoxArchiveFile *f = tar.directory()->file(name);
        // Sizes larger than the archive are passed over, so the test does not ask for gigabytes
        // that a header merely claims.
        if (f && f->size() <= archive.size())
            QVERIFY(f->data().size() <= f->size());
    }
}

void tst_MoxTar::deeplyNestedDirectories()
{
    // Each level a member of its own, down to the deepest the tree holds.
    QByteArray archive;
    QByteArray path;
    // Starting at 1 leaves room for the leaf: MaxDepth - 1 directories and the file make exactly
    // MaxDepth levels.
    for (int i = 1; i < MoxArchiveDirectory::MaxDepth; ++i) {
        path += "a/";
        Header h;
        // The header's field holds 99 bytes at most, so the record in front carries the real path,
        // which grows by two characters per level.
        h.name = path.left(99);
        h.type = '5';
        archive += longNameRecord('L', path) + headerBlock(h);
    }
    archive += longNameRecord('L', path + "leaf") + member("leaf", "deep");
    QBuffer buffer;
    buffer.setData(archive);
    MoxTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    // Finding the leaf by its full path walks down every level, so a directory attached in the
    // wrong place would be noticed.
    const MoxArchiveFile *leaf = tar.directory()->file(QString::fromLatin1(path + "leaf"));
    QVERIFY(leaf);
    QCOMPARE(leaf->data(), QByteArray("deep"));
}

void tst_MoxTar::deepPathWithoutParents()
{
    // A member deeper than the tree holds is left out, with a warning naming
    // it; the members around it stay.
    QByteArray path;
    // One round more than in the test above, so the leaf lies one level too deep.
    for (int i = 0; i < MoxArchiveDirectory::MaxDepth; ++i)
        path += "b/";
    QBuffer buffer;
    buffer.setData(member("first", "1") + longNameRecord('L', path + "leaf") +
                   member("leaf", "deep") + member("last", "2"));
    MoxTar tar(&buffer);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^member b/b/.*/b/leaf lies deeper than 2500 levels"));
    QVERIFY(tar.open(QIODevice::ReadOnly));
    QVERIFY(tar.directory()->file(QStringLiteral("first")));
    QVERIFY(tar.directory()->file(QStringLiteral("last")));
    // Only the two files are left: no directory "b" may remain from the path that was given up.
    QCOMPARE(tar.directory()->entries().size(), 2);
}

// A plain tar on a pipe (cat of a file made by GNU tar) lists and reads
// every member, through a copy of what the pipe delivers.
void tst_MoxTar::plainTarThroughPipe()
{
    QTemporaryDir tmp;
    QVERIFY(sequentialSample(tmp.path()));
    PEER_OK(
        runPeer(QStringLiteral("tar"), {"-cf", "a.tar", "m0.bin", "m1.bin", "m2.bin"}, tmp.path()));
    QProcess process;
    process.start(QStringLiteral("cat"), {tmp.filePath(QStringLiteral("a.tar"))});
    // Starting the process opens it as a device, so the archive gets one that is already open and
    // cannot seek.
    QVERIFY(process.waitForStarted());
    // Declared after the process, so the archive is destroyed first and does not outlive the
    // device it reads from.
    MoxTar tar(&process);
    checkSequentialSample(tar);
}

// Runs the slots under a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_MoxTar)
#include "tst_moxtar.moc"
