/*
 * Checks that MoxZip and other ZIP programs (Info-ZIP, Python's zipfile, bsdtar, 7-Zip) agree on
 * the same archives, in both directions. A reference tree is described in memory and written to
 * disk once by initTestCase. Peers archive that directory and checkTree compares what MoxZip reads
 * with the description, or writeOurs makes an archive that the peers list, test and extract.
 * pythonView returns zipfile's view of an archive as JSON, a second opinion on names, modes and
 * contents. Further tests build layouts of their own, such as prefixed, streamed, damaged or
 * encrypted archives, under the same temporary directory.
 */
#include "peertool.h"
#include "treecollect.h"
#include "zipfixture.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxzip.h>
#include <MoxArchive/moxzipfileentry.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace MoxTest;

namespace {

// One member of the test tree, as it is on disk and should be in every
// archive of it.
struct TreeEntry
{
    enum Kind { File, Directory, Link };
    // Relative to the tree's root and without a trailing slash, for directories too; comparisons
    // with peers' listings append the slash themselves.
    QString path;
    Kind kind;
    int mode;        // permission bits only
    QByteArray data; // contents, or a link's target
    // An odd number of seconds for every entry, so that a time which went through a DOS field can
    // be told from an exact one.
    QDateTime mtime;
};

// What checkTree expects of the tree's link: stored as a link, stored as a copy of the file it
// points to, or left out of the archive.
enum class Links { Kept, Followed, Absent };

// Reads everything Python's zipfile sees in an archive: per member its name,
// Unix mode, method and contents (hex), plus the result of testzip().
const char *const pythonList = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    out = []
    for i in z.infolist():
        out.append({'name': i.filename, 'mode': i.external_attr >> 16,
                    'method': i.compress_type, 'data': z.read(i).hex()})
    print(json.dumps({'bad': bad, 'members': out}))
)";

// Writes the tree with Python's zipfile; zipfile follows links, so they are
// left out.
const char *const pythonWrite = R"(
import os, sys, zipfile
out, root, method = sys.argv[1], sys.argv[2], int(sys.argv[3])
with zipfile.ZipFile(out, 'w', compression=method) as z:
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        rel = os.path.relpath(dirpath, root)
        if rel != '.':
            z.write(dirpath, rel)
        for f in sorted(filenames):
            p = os.path.join(dirpath, f)
            if not os.path.islink(p):
                z.write(p, os.path.normpath(os.path.join(rel, f)))
)";

// Builds the mode column that zipinfo prints, one type letter and nine permission letters. A file
// of mode 0640 gives "-rw-r-----", a directory of mode 0750 gives "drwxr-x---".
QString modeString(TreeEntry::Kind kind, int mode)
{
    QString s(10, QLatin1Char('-'));
    s[0] = kind == TreeEntry::Directory ? QLatin1Char('d')
           : kind == TreeEntry::Link    ? QLatin1Char('l')
                                        : QLatin1Char('-');
    const char *letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) {
        // 0400 is the owner's read bit; shifting it right by i walks through the nine bits in the
        // order of the letters, down to 0001, execute for others.
        if (mode & (0400 >> i))
            s[i + 1] = QLatin1Char(letters[i]);
    }
    return s;
}

// The Unix file type bits, to be combined with permission bits as in st_mode: a file of mode 0644
// becomes 0100644, a link of mode 0777 becomes 0120777.
int typeBits(TreeEntry::Kind kind)
{
    return kind == TreeEntry::Directory ? 0040000 : kind == TreeEntry::Link ? 0120000 : 0100000;
}

} // namespace

// Qt Test calls initTestCase before the other slots, and they rely on the tree it leaves in the
// members. A slot whose name ends in _data supplies the rows for the slot of the same name without
// the suffix, so both must be renamed together and their column names and types must match.
class tst_MoxZipInterop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void readPeerArchive_data();
    void readPeerArchive();
    void peersReadOurArchive_data();
    void peersReadOurArchive();
    void appendSeenByPeers();
    void namesBeyondAscii();
    void methodsSideBySide();
    void prefixedArchive_data();
    void prefixedArchive();
    void streamedPeerArchive();
    void damagedPeerArchive();
    void encryptedPeerArchive_data();
    void encryptedPeerArchive();
    void legacyNames();
    void msDosFolder();
    void localFieldsOfPeerArchives_data();
    void localFieldsOfPeerArchives();
    void memberLayouts_data();
    void memberLayouts();

private:
    // Returns the bytes of an archive of the tree, or an empty array when a checked step failed.
    QByteArray writeOurs(bool deflate, bool timestamps, bool fromDisk);
    QJsonObject pythonView(const QString &zipPath);
    void checkTree(const MoxZip &zip, Links links, bool exactTimes);

    // Holds the tree as well as the archives made from it, side by side, so an archive of the tree
    // does not pick up other archives. The directory is deleted together with this object.
    QTemporaryDir tmp;
    QString treeRoot;
    // The order matters, since some tests pick entries by index: 0 is top.txt, 4 is dir/data.bin
    // (the link's target) and 7 is dir/sub/deep.txt. New entries belong at the end, or those
    // indexes have to follow.
    QList<TreeEntry> tree;
};

void tst_MoxZipInterop::initTestCase()
{
    QVERIFY(tmp.isValid());
    treeRoot = tmp.filePath(QStringLiteral("tree"));
    // Odd seconds: DOS times round them down, timestamp records keep them.
    const QDateTime base(QDate(2021, 3, 4), QTime(5, 6, 7));
    // 200 KiB of noise give a member that deflate cannot shrink. The generator has a fixed seed,
    // so each run works with the same bytes.
    QByteArray random(200 * 1024, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (char &c : random)
        c = char(gen.bounded(256));
    // Every offset from the base time is a multiple of ten, which keeps the seconds odd. The
    // entries cover an executable, an empty file, an empty directory, a nested directory, a link
    // and modes other than the usual 0644 and 0755.
    tree = {
        {QStringLiteral("top.txt"), TreeEntry::File, 0644,
         QByteArray("top level text\n").repeated(50), base},
        {QStringLiteral("bin"), TreeEntry::Directory, 0755, {}, base.addSecs(10)},
        {QStringLiteral("bin/run.sh"), TreeEntry::File, 0755, "#!/bin/sh\necho hi\n",
         base.addSecs(20)},
        {QStringLiteral("dir"), TreeEntry::Directory, 0755, {}, base.addSecs(30)},
        {QStringLiteral("dir/data.bin"), TreeEntry::File, 0600, random, base.addSecs(40)},
        {QStringLiteral("dir/empty.txt"), TreeEntry::File, 0644, {}, base.addSecs(50)},
        {QStringLiteral("dir/sub"), TreeEntry::Directory, 0755, {}, base.addSecs(60)},
        {QStringLiteral("dir/sub/deep.txt"), TreeEntry::File, 0640,
         QByteArray("deep ").repeated(1000), base.addSecs(70)},
        {QStringLiteral("dir/link"), TreeEntry::Link, 0777, "data.bin", base.addSecs(80)},
        {QStringLiteral("emptydir"), TreeEntry::Directory, 0750, {}, base.addSecs(90)},
    };
    Tree disk;
    for (const TreeEntry &e : std::as_const(tree)) {
        // A link's node gets its target from data; its mode is not passed on, as 0777 is what the
        // description expects for a link.
        Node node = e.kind == TreeEntry::Directory ? Node::directory(uint(e.mode))
                    : e.kind == TreeEntry::Link    ? Node::link(QString::fromLatin1(e.data))
                                                   : Node::file(e.data, uint(e.mode));
        node.mtime = e.mtime.toSecsSinceEpoch();
        disk.insert(e.path, node);
    }
    QVERIFY(makeTree(treeRoot, disk));
}

// Compares an opened archive with the description of the tree, entry by entry; extra members in
// the archive are not noticed here. The QVERIFY and QCOMPARE macros return from this function
// only, so the caller goes on with its next statement after a failure, with the test already
// marked as failed.
void tst_MoxZipInterop::checkTree(const MoxZip &zip, Links links, bool exactTimes)
{
    for (const TreeEntry &e : std::as_const(tree)) {
        const MoxArchiveEntry *entry = zip.directory()->entry(e.path);
        // A peer that skips links must leave no entry of that name behind, not even an empty file.
        if (e.kind == TreeEntry::Link && links == Links::Absent) {
            QVERIFY2(!entry, qPrintable(e.path));
            continue;
        }
        QVERIFY2(entry, qPrintable(e.path));
        TreeEntry::Kind kind = e.kind;
        QByteArray data = e.data;
        int mode = e.mode;
        QDateTime mtime = e.mtime;
        // The link dir/link points to data.bin beside it, which is tree[4]. A peer that follows it
        // stores a second copy of that file, so contents, mode 0600 and time are all taken from
        // there and the entry must not look like a link.
        if (kind == TreeEntry::Link && links == Links::Followed) {
            kind = TreeEntry::File;
            data = tree[4].data;
            mode = tree[4].mode;
            mtime = tree[4].mtime;
        }
        // permissions() is expected to carry the type bits along with the permission bits, for
        // example 040755 for a directory of mode 0755.
        QCOMPARE(int(entry->permissions()), typeBits(kind) | mode);
        if (kind == TreeEntry::Directory) {
            QVERIFY2(entry->isDirectory(), qPrintable(e.path));
            // Directories have no contents to compare, and their times are left unchecked.
            continue;
        }
        QVERIFY(entry->isFile());
        const auto *file = static_cast<const MoxArchiveFile *>(entry);
        QCOMPARE(file->data(), data);
        QCOMPARE(file->size(), qint64(data.size()));
        // For a link, data() and symLinkTarget() must both give the target; for a plain file the
        // target must be empty.
        QCOMPARE(entry->symLinkTarget(),
                 kind == TreeEntry::Link ? QString::fromLatin1(data) : QString());
        if (kind == TreeEntry::Link)
            continue; // a link's own time is not always recorded
        // DOS times have two-second steps; writers round either way.
        const qint64 off = entry->date().secsTo(mtime);
        // An entry of 05:06:07 may come back as 05:06:06 or 05:06:08 from a DOS time, which makes
        // off 1 or -1. With an extended timestamp it has to be 0.
        QVERIFY2(exactTimes ? off == 0 : qAbs(off) <= 1,
                 qPrintable(e.path + QLatin1Char(' ') + entry->date().toString(Qt::ISODate)));
    }
}

// Each row is a command line for one peer, with what its archive should then look like. The row's
// name also becomes the archive's file name, so names must stay distinct after the clean-up done
// in readPeerArchive.
void tst_MoxZipInterop::readPeerArchive_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args"); // %OUT is the archive, run in the tree
    QTest::addColumn<bool>("toStdout");
    QTest::addColumn<int>("links");
    QTest::addColumn<bool>("exactTimes");
    QTest::addColumn<int>("expectMethod");
    QTest::addColumn<bool>("expectDescriptors");
    const QString out = QStringLiteral("%OUT");
    const QString zip = QStringLiteral("zip");
    // Without -y, zip follows the link and stores the file behind it. The expected methods are
    // ZIP's own numbers: 0 for stored, 8 for deflated.
    QTest::newRow("zip -r") << zip << QStringList{QStringLiteral("-qr"), out, QStringLiteral(".")}
                            << false << int(Links::Followed) << true << 8 << false;
    QTest::newRow("zip -0") << zip << QStringList{QStringLiteral("-qr0"), out, QStringLiteral(".")}
                            << false << int(Links::Followed) << true << 0 << false;
    QTest::newRow("zip -y") << zip << QStringList{QStringLiteral("-qry"), out, QStringLiteral(".")}
                            << false << int(Links::Kept) << true << 8 << false;
    // -X leaves out the extra fields, and with them the exact timestamp, so only the two-second
    // DOS time remains.
    QTest::newRow("zip -X") << zip << QStringList{QStringLiteral("-qryX"), out, QStringLiteral(".")}
                            << false << int(Links::Kept) << false << 8 << false;
    // Streamed to a pipe, with data descriptors. Links are followed here:
    // Info-ZIP 3.0 before its Debian security update refuses to store a link
    // (-y) to a pipe; the bsdtar row streams links.
    QTest::newRow("zip to stdout")
        << zip << QStringList{QStringLiteral("-qr"), QStringLiteral("-"), QStringLiteral(".")}
        << true << int(Links::Followed) << true << 8 << true;
    // zipfile writes no timestamp record, so these rows cannot expect exact times. The last
    // argument is handed to the script as the compression number.
    QTest::newRow("python stored")
        << QStringLiteral("python3")
        << QStringList{QStringLiteral("-c"), QString::fromLatin1(pythonWrite), out,
                       QStringLiteral("."), QStringLiteral("0")}
        << false << int(Links::Absent) << false << 0 << false;
    QTest::newRow("python deflated")
        << QStringLiteral("python3")
        << QStringList{QStringLiteral("-c"), QString::fromLatin1(pythonWrite), out,
                       QStringLiteral("."), QStringLiteral("8")}
        << false << int(Links::Absent) << false << 8 << false;
    // bsdtar writes its members with data descriptors even into a file, and it keeps links as
    // links.
    QTest::newRow("bsdtar --format zip")
        << QStringLiteral("bsdtar")
        << QStringList{QStringLiteral("-cf"), out, QStringLiteral("--format"),
                       QStringLiteral("zip"), QStringLiteral(".")}
        << false << int(Links::Kept) << true << 8 << true;
}

// Lets a peer pack the tree, then reads the archive back with MoxZip. The peer runs inside the
// tree's root, which makes "." and relative member names come out the same for every program.
void tst_MoxZipInterop::readPeerArchive()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(bool, toStdout);
    QFETCH(int, links);
    QFETCH(bool, exactTimes);
    QFETCH(int, expectMethod);
    QFETCH(bool, expectDescriptors);

    // Makes a plain file name of the row's name: "zip -r" becomes zip_r.zip, "bsdtar --format zip"
    // becomes bsdtar_format_zip.zip.
    const QString zipPath = tmp.filePath(QString::fromLatin1(QTest::currentDataTag())
                                             .replace(QLatin1Char(' '), QLatin1Char('_'))
                                             .remove(QLatin1Char('-')) +
                                         QStringLiteral(".zip"));
    // zip updates an archive that already exists, so an old file would leave its members in the
    // new one.
    QFile::remove(zipPath);
    args.replaceInStrings(QStringLiteral("%OUT"), zipPath);
    const PeerRun run = runPeer(program, args, treeRoot);
    PEER_OK(run);
    // In this row the peer wrote the archive to its standard output, and the file has to be made
    // from the captured bytes.
    if (toStdout)
        QVERIFY(writeFile(zipPath, run.out));

    MoxZip zip(zipPath);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    checkTree(zip, Links(links), exactTimes);

    // The row really exercises what it claims: the method of a large
    // member, and data descriptors where the peer streams.
    const auto *data = static_cast<const MoxZipFileEntry *>(
        zip.directory()->file(QStringLiteral("dir/sub/deep.txt")));
    // deep.txt is 5000 bytes of repeated text, which shrinks well, so a peer set to deflate has no
    // cause to store it instead.
    QCOMPARE(data->encoding(), expectMethod);
    const QByteArray bytes = readFile(zipPath);
    // The general purpose flags lie 6 bytes into a local header, after the 4-byte signature and
    // the 2-byte version. Bit 3 (0x0008) says that sizes and CRC-32 follow the data in a
    // descriptor.
    QCOMPARE(bool(ZipFixture::get16(bytes, int(data->headerStart()) + 6) & 0x0008),
             expectDescriptors);
}

// Writes the tree with MoxZip into memory, either from the files on disk or from the description.
// Both ways must yield the same members, since peersReadOurArchive checks them alike.
QByteArray tst_MoxZipInterop::writeOurs(bool deflate, bool timestamps, bool fromDisk)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    MoxZip zip(&buffer);
    if (!zip.open(QIODevice::WriteOnly))
        return QByteArray();
    zip.setCompression(deflate ? MoxZip::DeflateCompression : MoxZip::NoCompression);
    // Without this, only DOS times can be expected back, and the callers' checks allow a second of
    // difference.
    if (timestamps)
        zip.setExtraField(MoxZip::ModificationTime);
    if (fromDisk) {
        if (!zip.addLocalDirectory(treeRoot, QString()))
            return QByteArray();
    } else {
        // A member written twice: only the second may be seen.
        zip.writeFile(tree[0].path, "stale contents");
        for (const TreeEntry &e : std::as_const(tree)) {
            const mode_t mode = mode_t(typeBits(e.kind) | e.mode);
            bool ok = true;
            // The mode's place differs between these calls: writeFile takes it right after the
            // contents, writeDir and writeSymLink after two strings.
            if (e.kind == TreeEntry::Directory)
                ok = zip.writeDir(e.path, QString(), QString(), mode, e.mtime, e.mtime, e.mtime);
            else if (e.kind == TreeEntry::Link)
                ok = zip.writeSymLink(e.path, QString::fromLatin1(e.data), QString(), QString(),
                                      mode, e.mtime, e.mtime, e.mtime);
            else
                ok = zip.writeFile(e.path, e.data, mode, QString(), QString(), e.mtime, e.mtime,
                                   e.mtime);
            if (!ok)
                return QByteArray();
        }
    }
    // The central directory is written on closing, so bytes is a complete archive only after this
    // has succeeded.
    if (!zip.close())
        return QByteArray();
    return bytes;
}

// Runs the listing script on an archive and returns its JSON object. On failure the object is
// empty, and its "bad" value is then undefined rather than null, so the callers' isNull() checks
// fail as they should.
QJsonObject tst_MoxZipInterop::pythonView(const QString &zipPath)
{
    const PeerRun run = runPeer(QStringLiteral("python3"),
                                {QStringLiteral("-c"), QString::fromLatin1(pythonList), zipPath});
    if (!run.ok()) {
        qWarning("%s", qPrintable(run.failure()));
        return QJsonObject();
    }
    return QJsonDocument::fromJson(run.out).object();
}

// Stored and deflated members, each with and without exact times, are written from the
// description; the last row packs the directory on disk instead.
void tst_MoxZipInterop::peersReadOurArchive_data()
{
    QTest::addColumn<bool>("deflate");
    QTest::addColumn<bool>("timestamps");
    QTest::addColumn<bool>("fromDisk");
    QTest::newRow("stored") << false << false << false;
    QTest::newRow("deflated") << true << false << false;
    QTest::newRow("stored, times") << false << true << false;
    QTest::newRow("deflated, times") << true << true << false;
    QTest::newRow("addLocalDirectory, times") << true << true << true;
}

// Shows one of our archives to several readers in turn: unzip's test, zipinfo's listing, an
// extraction to disk, Python's zipfile and at last MoxZip itself. Each looks at something the
// others do not, such as the host system in zipinfo's listing or the links and times that arrive
// on disk.
void tst_MoxZipInterop::peersReadOurArchive()
{
    QFETCH(bool, deflate);
    QFETCH(bool, timestamps);
    QFETCH(bool, fromDisk);
    const QByteArray bytes = writeOurs(deflate, timestamps, fromDisk);
    QVERIFY(!bytes.isEmpty());
    const QString zipPath = tmp.filePath(QStringLiteral("ours.zip"));
    QVERIFY(writeFile(zipPath, bytes));

    PEER_OK(runPeer(QStringLiteral("unzip"), {QStringLiteral("-tq"), zipPath}));

    // zipinfo: one line per member, mode string first, name last.
    const PeerRun info = runPeer(QStringLiteral("unzip"), {QStringLiteral("-Z"), zipPath});
    PEER_OK(info);
    const QStringList lines = QString::fromLocal8Bit(info.out).split(QLatin1Char('\n'));
    for (const TreeEntry &e : std::as_const(tree)) {
        const QString name =
            e.path + (e.kind == TreeEntry::Directory ? QStringLiteral("/") : QString());
        QStringList matching;
        for (const QString &line : lines) {
            // The space in front of the name keeps longer names out: without it, "dir/" would also
            // match the line for "emptydir/".
            if (line.endsWith(QLatin1Char(' ') + name))
                matching << line;
        }
        QCOMPARE(matching.size(), 1);
        // For bin/run.sh the line has to begin with "-rwxr-xr-x", for the link with "lrwxrwxrwx".
        QVERIFY2(matching[0].startsWith(modeString(e.kind, e.mode)), qPrintable(matching[0]));
        // zipinfo prints "unx" for members made on a Unix host, the case in which the mode bits
        // count.
        QVERIFY2(matching[0].contains(QLatin1String(" unx ")), qPrintable(matching[0]));
        // "defN" is deflate at its normal level and "stor" is stored. With deflate on,
        // dir/data.bin must be deflated as well, although its random bytes gain nothing from it.
        if (e.kind == TreeEntry::File && !e.data.isEmpty())
            QVERIFY(matching[0].contains(deflate ? QLatin1String("defN") : QLatin1String("stor")));
    }

    const QString outDir = tmp.filePath(QStringLiteral("unzipped"));
    // All rows extract to the same place; files left from an earlier row could otherwise stand in
    // for ones that this archive lacks.
    QDir(outDir).removeRecursively();
    PEER_OK(runPeer(QStringLiteral("unzip"),
                    {QStringLiteral("-qo"), zipPath, QStringLiteral("-d"), outDir}));
    for (const TreeEntry &e : std::as_const(tree)) {
        const QString path = outDir + QLatin1Char('/') + e.path;
        const QFileInfo fi(path);
        if (e.kind == TreeEntry::Directory) {
            QVERIFY2(fi.isDir(), qPrintable(path));
        } else if (e.kind == TreeEntry::Link) {
            QVERIFY2(fi.isSymLink(), qPrintable(path));
            // symLinkTarget() returns an absolute path, while the link holds the relative
            // "data.bin". The expected value is therefore built from the directory that the link
            // lies in.
            QCOMPARE(QFile::symLinkTarget(path),
                     QFileInfo(fi.absolutePath() + QLatin1Char('/') + QString::fromLatin1(e.data))
                         .absoluteFilePath());
        } else {
            QCOMPARE(readFile(path), e.data);
            // Only the owner's execute bit is compared on disk; the whole mode is checked in
            // zipinfo's line above and in Python's view below.
            QCOMPARE(fi.permission(QFileDevice::ExeOwner), bool(e.mode & 0100));
            const qint64 off = fi.lastModified().secsTo(e.mtime);
            QVERIFY2(timestamps ? off == 0 : qAbs(off) <= 1, qPrintable(path));
        }
    }

    const QJsonObject python = pythonView(zipPath);
    QVERIFY(!python.isEmpty());
    // testzip() returns None when all members pass, which arrives here as a JSON null; otherwise
    // it is the name of the first bad member.
    QVERIFY2(python.value(QLatin1String("bad")).isNull(),
             qPrintable(python.value(QLatin1String("bad")).toString()));
    const QJsonArray members = python.value(QLatin1String("members")).toArray();
    // Together with the search for each name below, equal counts rule out both stray and missing
    // members.
    QCOMPARE(members.size(), tree.size());
    for (const TreeEntry &e : std::as_const(tree)) {
        const QString name =
            e.path + (e.kind == TreeEntry::Directory ? QStringLiteral("/") : QString());
        bool found = false;
        for (const QJsonValue &v : members) {
            const QJsonObject m = v.toObject();
            if (m.value(QLatin1String("name")).toString() != name)
                continue;
            found = true;
            // Python gives the upper 16 bits of the external attributes, which hold the Unix mode
            // with its type bits: 0100600 for dir/data.bin.
            QCOMPARE(m.value(QLatin1String("mode")).toInt(), typeBits(e.kind) | e.mode);
            if (e.kind != TreeEntry::Directory)
                QCOMPARE(QByteArray::fromHex(m.value(QLatin1String("data")).toString().toLatin1()),
                         e.data);
        }
        QVERIFY2(found, qPrintable(name));
    }

    // And we read our own archive back like any other.
    MoxZip zip(zipPath);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    checkTree(zip, Links::Kept, timestamps);
}

// Opens a peer's archive for reading and writing, replaces one member, adds another and closes it,
// then checks that peers see the new contents and still find the old members.
void tst_MoxZipInterop::appendSeenByPeers()
{
    const QString zipPath = tmp.filePath(QStringLiteral("append.zip"));
    QFile::remove(zipPath);
    // Start from an Info-ZIP archive: its central headers carry extra fields
    // that the rewritten directory does not, so the archive gets shorter.
    PEER_OK(runPeer(QStringLiteral("zip"), {QStringLiteral("-qry"), zipPath, QStringLiteral(".")},
                    treeRoot));
    {
        // The block ends the MoxZip object before other programs open the file. close() is called
        // by hand because its result is part of the test.
        MoxZip zip(zipPath);
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        QVERIFY(zip.writeFile(QStringLiteral("top.txt"), "replaced"));
        QVERIFY(zip.writeFile(QStringLiteral("added/new.txt"), "new member"));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    PEER_OK(runPeer(QStringLiteral("unzip"), {QStringLiteral("-tq"), zipPath}));
    const PeerRun info = runPeer(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zipPath});
    PEER_OK(info);
    const QStringList names =
        QString::fromLocal8Bit(info.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // top.txt had a member from zip and got another from us; the new central directory may name it
    // just once.
    QCOMPARE(names.count(QStringLiteral("top.txt")), 1);
    QVERIFY(names.contains(QStringLiteral("added/new.txt")));
    QVERIFY(names.contains(QStringLiteral("dir/sub/deep.txt")));
    QVERIFY(names.contains(QStringLiteral("emptydir/")));

    const QJsonObject python = pythonView(zipPath);
    QVERIFY(python.value(QLatin1String("bad")).isNull());
    QHash<QString, QByteArray> contents;
    for (const QJsonValue &v : python.value(QLatin1String("members")).toArray()) {
        const QJsonObject m = v.toObject();
        contents.insert(m.value(QLatin1String("name")).toString(),
                        QByteArray::fromHex(m.value(QLatin1String("data")).toString().toLatin1()));
    }
    QCOMPARE(contents.value(QStringLiteral("top.txt")), QByteArray("replaced"));
    QCOMPARE(contents.value(QStringLiteral("added/new.txt")), QByteArray("new member"));
    // A member that was not touched must keep its contents, here 200 KiB that lie in front of the
    // appended data.
    QCOMPARE(contents.value(QStringLiteral("dir/data.bin")), tree[4].data);
    // The hash keeps one entry per name while names keeps each line, so the sizes agree only if no
    // name is listed twice.
    QCOMPARE(contents.size(), names.size());

    MoxZip zip(zipPath);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QCOMPARE(zip.directory()->file(QStringLiteral("dir/link"))->symLinkTarget(),
             QStringLiteral("data.bin"));
    QCOMPARE(zip.directory()->file(QStringLiteral("top.txt"))->data(), QByteArray("replaced"));
}

// Takes names with non-ASCII letters both ways: written by MoxZip and listed by Python and unzip,
// then written by Python and read by MoxZip.
void tst_MoxZipInterop::namesBeyondAscii()
{
    const QString name = QStringLiteral("dir/nämé.txt");
    const QString zipPath = tmp.filePath(QStringLiteral("names.zip"));
    {
        MoxZip zip(zipPath);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(name, "umlauts"));
        QVERIFY(zip.writeFile(QStringLiteral("plain.txt"), "ascii"));
        QVERIFY(zip.close());
    }
    const QJsonObject python = pythonView(zipPath);
    QStringList names;
    for (const QJsonValue &v : python.value(QLatin1String("members")).toArray())
        names << v.toObject().value(QLatin1String("name")).toString();
    // zipfile lists members in the order of the central directory, so this also requires that the
    // members stay in the order they were written.
    QCOMPARE(names, (QStringList{name, QStringLiteral("plain.txt")}));

    // The UTF-8 locale makes unzip print the name in the same bytes that toUtf8() gives, whatever
    // the locale of the machine.
    const PeerRun list = runPeer(QStringLiteral("unzip"), {QStringLiteral("-l"), zipPath},
                                 QString(), QByteArray(), {QStringLiteral("LC_ALL=C.UTF-8")});
    PEER_OK(list);
    QVERIFY2(list.out.contains(name.toUtf8()), list.out.constData());

    // Python marks such names with the UTF-8 flag; they read back the same.
    const QString pyPath = tmp.filePath(QStringLiteral("pynames.zip"));
    PEER_OK(runPeer(QStringLiteral("python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import sys, zipfile\n"
                                    "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                    "    z.writestr(sys.argv[2], b'from python')\n"),
                     pyPath, name}));
    MoxZip zip(pyPath);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QVERIFY(zip.directory()->file(name));
    QCOMPARE(zip.directory()->file(name)->data(), QByteArray("from python"));
}

// Members of three methods in one archive each decode in their own.
void tst_MoxZipInterop::methodsSideBySide()
{
    const QString zipPath = tmp.filePath(QStringLiteral("methods.zip"));
    PEER_OK(runPeer(QStringLiteral("python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import sys, zipfile\n"
                                    "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                    "    z.writestr('b.txt', b'bzip2 ' * 100, zipfile.ZIP_BZIP2)\n"
                                    "    z.writestr('l.txt', b'lzma ' * 100, zipfile.ZIP_LZMA)\n"
                                    "    z.writestr('d.txt', b'deflate ' * 100, "
                                    "zipfile.ZIP_DEFLATED)\n"),
                     zipPath}));
    MoxZip zip(zipPath);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    // The numbers are ZIP's method codes: 12 for bzip2, 14 for LZMA, 8 for deflate. Each member
    // holds a different word 100 times, so contents taken from the wrong member would show.
    for (const auto &[name, method] :
         {std::pair{QStringLiteral("b.txt"), 12}, std::pair{QStringLiteral("l.txt"), 14},
          std::pair{QStringLiteral("d.txt"), 8}}) {
        const auto *e = static_cast<const MoxZipFileEntry *>(zip.directory()->file(name));
        QVERIFY(e);
        QCOMPARE(e->encoding(), method);
        const QByteArray word = method == 12 ? "bzip2 " : method == 14 ? "lzma " : "deflate ";
        QCOMPARE(e->data(), word.repeated(100));
    }
}

namespace {

// Opening with WriteOnly truncates the file, so a path that is used for several rows does not keep
// bytes of a longer earlier archive.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// An Info-ZIP archive of two stored files of one size, made in `dir`.
QByteArray infoZipPair(const QString &dir, const QByteArray &first, const QByteArray &second)
{
    QDir().mkpath(dir);
    writeBytes(dir + QStringLiteral("/file0"), first);
    writeBytes(dir + QStringLiteral("/file1"), second);
    const QString zipPath = dir + QStringLiteral("/pair.zip");
    QFile::remove(zipPath);
    const PeerRun run = runPeer(
        QStringLiteral("zip"),
        {QStringLiteral("-qX0"), zipPath, QStringLiteral("file0"), QStringLiteral("file1")}, dir);
    return run.ok() ? readFile(zipPath) : QByteArray();
}

} // namespace

// Data put in front of a finished archive, as `cat stub a.zip` does, moves
// every member; unzip and the library both find them where they are.
void tst_MoxZipInterop::prefixedArchive_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("89 bytes of a stub") << 0;
    QTest::newRow("as long as the first member") << 1;
    QTest::newRow("local headers of another archive of the same layout") << 2;
}

// Each prefix makes the recorded offsets, which still count from the start of the original
// archive, land on something else. The contents are 26 bytes each, so file1's header is recorded
// at 30 + 5 + 26 = 61.
void tst_MoxZipInterop::prefixedArchive()
{
    QFETCH(int, kind);
    const QByteArray first("content of file0 AAAAAAAA\n"), second("content of file1 BBBBBBBB\n");
    const QByteArray pair = infoZipPair(tmp.filePath(QStringLiteral("pair")), first, second);
    QVERIFY(!pair.isEmpty());
    QByteArray prefix;
    if (kind == 0) {
        // With this prefix the recorded offsets 0 and 61 both fall into the stub, where there is
        // no local header at all.
        prefix =
            QByteArray("#!/bin/sh\necho self-extracting stub\nexit 0\n").leftJustified(89, '#');
    } else {
        const QByteArray other =
            infoZipPair(tmp.filePath(QStringLiteral("other")), "OTHER file0 zzzzzzzzzzzzz\n",
                        "OTHER file1 zzzzzzzzzzzzz\n");
        // The search starts at 4 to pass over the signature of the first local header at offset 0.
        const int secondHeader = pair.indexOf("PK\x03\x04", 4);
        // Kind 1 puts 61 bytes in front, so file1's recorded offset 61 now hits a valid header,
        // that of file0. Kind 2 puts both members of the other archive in front: the recorded
        // offsets hit headers with the right names and sizes, and only the contents show that they
        // are the wrong ones.
        prefix =
            kind == 1 ? QByteArray(secondHeader, 'x') : other.left(other.indexOf("PK\x01\x02"));
    }
    const QString zipPath = tmp.filePath(QStringLiteral("prefixed.zip"));
    writeBytes(zipPath, prefix + pair);

    for (const auto &[name, contents] :
         {std::pair{QStringLiteral("file0"), first}, std::pair{QStringLiteral("file1"), second}}) {
        const PeerRun unzip =
            runPeer(QStringLiteral("unzip"), {QStringLiteral("-p"), zipPath, name});
        QCOMPARE(unzip.out, contents); // with a warning about the extra bytes
        MoxZip zip(zipPath);
        QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
        const MoxArchiveFile *file = zip.directory()->file(name);
        QVERIFY(file);
        QCOMPARE(file->data(), contents);
        // The device is a second way to the contents, so it has to find the member behind the
        // prefix just as data() does. It belongs to the caller.
        std::unique_ptr<QIODevice> dev(file->createDevice());
        QCOMPARE(dev->readAll(), contents);
    }

    // Appending writes the central directory anew, with the offsets where
    // the members are: unzip finds nothing to correct any more (a warning
    // would make it exit with 1).
    QVERIFY(!runPeer(QStringLiteral("unzip"), {QStringLiteral("-tqq"), zipPath}).ok());
    {
        MoxZip zip(zipPath);
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        QVERIFY(zip.writeFile(QStringLiteral("added.txt"), "added"));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    // The same command failed before the append, so it is the rewritten directory that makes it
    // pass.
    PEER_OK(runPeer(QStringLiteral("unzip"), {QStringLiteral("-tqq"), zipPath}));
    const PeerRun unzip =
        runPeer(QStringLiteral("unzip"), {QStringLiteral("-p"), zipPath, QStringLiteral("file1")});
    QCOMPARE(unzip.out, second);
}

// Python's zipfile on a stream it cannot seek in writes every member with a
// data descriptor; a stored member holding an archive of its own carries
// the signatures a forward walk stops at.
void tst_MoxZipInterop::streamedPeerArchive()
{
    const QString zipPath = tmp.filePath(QStringLiteral("streamed.zip"));
    // The Stream class offers only write, so zipfile cannot go back to fill in sizes and uses
    // descriptors. The inner archive is stored twice over as one member, which puts local headers,
    // descriptors and end records in the middle of that member's data.
    const PeerRun run = runPeer(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import io, sys, zipfile\n"
                        "class Stream(io.RawIOBase):\n"
                        "    def __init__(self, out): self.out = out\n"
                        "    def writable(self): return True\n"
                        "    def write(self, b): self.out.write(b); return len(b)\n"
                        "inner = io.BytesIO()\n"
                        "with zipfile.ZipFile(Stream(inner), 'w') as z:\n"
                        "    z.writestr('inner.txt', b'inside ' * 50)\n"
                        "with zipfile.ZipFile(Stream(sys.stdout.buffer), 'w') as z:\n"
                        "    z.writestr('inner.zip', inner.getvalue() * 2, zipfile.ZIP_STORED)\n"
                        "    z.writestr('text.txt', b'deflated ' * 300, zipfile.ZIP_DEFLATED)\n"
                        "    z.writestr('plain.txt', b'stored', zipfile.ZIP_STORED)\n"
                        "sys.stdout.flush()\n")});
    PEER_OK(run);
    writeBytes(zipPath, run.out);
    // The first local header starts at offset 0, so its flags are at 6; the bit shows that the
    // peer really wrote a descriptor.
    QVERIFY(ZipFixture::get16(run.out, 6) & 0x0008);
    QVERIFY(run.out.indexOf("PK\x07\x08") < run.out.indexOf("text.txt")); // inside inner.zip
    const QJsonObject python = pythonView(zipPath);
    QVERIFY(python.value(QLatin1String("bad")).isNull());

    MoxZip zip(zipPath);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const QJsonArray members = python.value(QLatin1String("members")).toArray();
    // inner.zip, text.txt and plain.txt; the inner.txt inside the stored archive must not turn up
    // as a member.
    QCOMPARE(members.size(), 3);
    for (const QJsonValue &v : members) {
        const QJsonObject m = v.toObject();
        const MoxArchiveFile *file =
            zip.directory()->file(m.value(QLatin1String("name")).toString());
        QVERIFY(file);
        QCOMPARE(file->data().toHex(), m.value(QLatin1String("data")).toString().toLatin1());
    }
}

// A changed byte in a member's data: unzip's test and the library's reads
// both fail on its CRC-32.
void tst_MoxZipInterop::damagedPeerArchive()
{
    const QByteArray first("content of file0 AAAAAAAA\n");
    QByteArray pair =
        infoZipPair(tmp.filePath(QStringLiteral("damaged")), first, QByteArray("file1\n"));
    const int at = pair.indexOf("AAAA");
    QVERIFY(at > 0);
    // One letter changes from 'A' to 'a'. Since the member is stored and its length stays the
    // same, nothing but the CRC-32 gives the damage away.
    pair[at] = 'a';
    const QString zipPath = tmp.filePath(QStringLiteral("damaged.zip"));
    writeBytes(zipPath, pair);
    const PeerRun test = runPeer(QStringLiteral("unzip"), {QStringLiteral("-tq"), zipPath});
    QVERIFY(!test.ok());
    QVERIFY2(test.out.contains("bad CRC"), test.out.constData());

    MoxZip zip(zipPath);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const MoxArchiveFile *file = zip.directory()->file(QStringLiteral("file0"));
    // The test fails if this warning does not appear, so data() must both log the mismatch and
    // return nothing.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "^The contents of file0 do not match their CRC-32")));
    QVERIFY(file->data().isEmpty());
    std::unique_ptr<QIODevice> dev(file->createDevice());
    // Through a device the error is reported in errorString(), and not even the part before the
    // damaged byte may be handed out.
    QVERIFY(dev->readAll().isEmpty());
    QVERIFY(dev->errorString().startsWith(QStringLiteral("The contents of file0 do not match")));
    // Damage to one member must leave its neighbour readable.
    QCOMPARE(zip.directory()->file(QStringLiteral("file1"))->data(), QByteArray("file1\n"));
}

// zip -P: the members are listed, their contents refused, and plain
// members added later read as usual.
void tst_MoxZipInterop::encryptedPeerArchive_data()
{
    QTest::addColumn<QString>("level");
    QTest::newRow("stored") << QStringLiteral("-0");
    QTest::newRow("deflated") << QStringLiteral("-6");
}

// Mixes an encrypted and a plain member in one archive by running zip twice on the same file, with
// a password only the first time.
void tst_MoxZipInterop::encryptedPeerArchive()
{
    QFETCH(QString, level);
    const QString dir = tmp.filePath(QStringLiteral("encrypted"));
    QDir().mkpath(dir);
    writeBytes(dir + QStringLiteral("/secret.txt"), QByteArray("the secret text\n").repeated(4));
    writeBytes(dir + QStringLiteral("/plain.txt"), "plain text\n");
    const QString zipPath = dir + QStringLiteral("/mixed.zip");
    // Both rows use this path, and zip would add to the archive of the row before.
    QFile::remove(zipPath);
    PEER_OK(runPeer(QStringLiteral("zip"),
                    {QStringLiteral("-q"), level, QStringLiteral("-P"), QStringLiteral("pw"),
                     zipPath, QStringLiteral("secret.txt")},
                    dir));
    PEER_OK(runPeer(QStringLiteral("zip"),
                    {QStringLiteral("-q"), zipPath, QStringLiteral("plain.txt")}, dir));
    const PeerRun decrypted = runPeer(
        QStringLiteral("unzip"), {QStringLiteral("-P"), QStringLiteral("pw"), QStringLiteral("-p"),
                                  zipPath, QStringLiteral("secret.txt")});
    // unzip with the password confirms that the member is sound, so a refusal by MoxZip is due to
    // the encryption alone.
    QCOMPARE(decrypted.out, QByteArray("the secret text\n").repeated(4));

    MoxZip zip(zipPath);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QCOMPARE(zip.directory()->file(QStringLiteral("plain.txt"))->data(),
             QByteArray("plain text\n"));
    const auto *secret =
        static_cast<const MoxZipFileEntry *>(zip.directory()->file(QStringLiteral("secret.txt")));
    QVERIFY(secret);
    QVERIFY(secret->isEncrypted());
    // The line is 16 bytes long and repeated 4 times, so 64 is the size of the plain text. The 12
    // bytes that encryption puts before the data are not counted.
    QCOMPARE(secret->size(), qint64(64));
    const char *message = "secret.txt is encrypted; encrypted members cannot be read";
    // Both data() and createDevice() have to log this message, so it is announced once before each
    // call.
    QTest::ignoreMessage(QtWarningMsg, message);
    QVERIFY(secret->data().isEmpty());
    QTest::ignoreMessage(QtWarningMsg, message);
    QCOMPARE(secret->createDevice(), nullptr);
}

// Names as other tools leave them: UTF-8 without the flag (Info-ZIP), code
// page 437 (read by Python's zipfile the same way).
void tst_MoxZipInterop::legacyNames()
{
    const QString dir = tmp.filePath(QStringLiteral("legacy"));
    QDir().mkpath(dir);
    const QString utf8Name = QStringLiteral("nämé.txt");
    writeBytes(dir + QLatin1Char('/') + utf8Name, "utf8");
    const QString infoZip = dir + QStringLiteral("/infozip.zip");
    PEER_OK(runPeer(QStringLiteral("zip"), {QStringLiteral("-q"), infoZip, utf8Name}, dir,
                    QByteArray(), {QStringLiteral("LC_ALL=C.UTF-8")}));
    // Bit 11 (0x0800) marks a name as UTF-8. The test is about names without that mark, so it
    // first makes sure that zip did not set it.
    QVERIFY(!(ZipFixture::get16(readFile(infoZip), 6) & 0x0800));
    {
        MoxZip zip(infoZip);
        QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
        QCOMPARE(zip.directory()->entries(), QStringList{utf8Name});
        QCOMPARE(zip.directory()->file(utf8Name)->data(), QByteArray("utf8"));
    }

    using ZipFixture::Member;
    const QString cp437 = dir + QStringLiteral("/cp437.zip");
    // The names are raw bytes, none of them valid UTF-8: each has a byte from 0x80 to 0xbf where a
    // character would have to start. In code page 437, 0x82 is é.
    writeBytes(cp437, ZipFixture::archive({Member::file("caf\x82.txt", "1"),
                                           Member::file("\x8e\x99\x9a.txt", "2"),
                                           Member::file("box\xb0\xb1\xb2\xdb", "3")}));
    const QJsonObject python = pythonView(cp437);
    QStringList pythonNames;
    for (const QJsonValue &v : python.value(QLatin1String("members")).toArray())
        pythonNames << v.toObject().value(QLatin1String("name")).toString();
    // Both lists are sorted, so the test does not depend on the order in which entries() returns
    // names.
    pythonNames.sort();
    MoxZip zip(cp437);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QStringList names = zip.directory()->entries();
    names.sort();
    QCOMPARE(names, pythonNames);
    QCOMPARE(names.size(), 3);
    // A fixed expected name, so that the check does not rest on Python's decoding alone.
    QVERIFY(names.contains(QStringLiteral("café.txt")));
}

// A folder as MS-DOS tools write it: host 0, attribute 0x10, no slash.
// 7-Zip takes it for a folder too.
void tst_MoxZipInterop::msDosFolder()
{
    const QString zipPath = tmp.filePath(QStringLiteral("dosfolder.zip"));
    // Setting create_system to 0 marks the members as made on MS-DOS, so the attributes are DOS
    // ones: 0x10 is a directory, 0x20 an ordinary file with the archive bit. FOLDER has no slash,
    // which leaves the attribute as the only sign in its own entry.
    PEER_OK(
        runPeer(QStringLiteral("python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sys, zipfile\n"
                                "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                "    for name, attr, data in (('FOLDER', 0x10, b''),\n"
                                "                             ('FOLDER/FILE.TXT', 0x20, b'x')):\n"
                                "        i = zipfile.ZipInfo(name)\n"
                                "        i.create_system = 0\n"
                                "        i.external_attr = attr\n"
                                "        z.writestr(i, data)\n"),
                 zipPath}));
    const PeerRun sevenZip =
        runPeer(QStringLiteral("7zz"), {QStringLiteral("l"), QStringLiteral("-slt"), zipPath});
    PEER_OK(sevenZip);
    QVERIFY2(sevenZip.out.contains("Path = FOLDER\nFolder = +"), sevenZip.out.constData());
    MoxZip zip(zipPath);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QVERIFY(zip.directory()->entry(QStringLiteral("FOLDER"))->isDirectory());
    // The file must be found below the folder, so the folder's entry may not hide or replace what
    // belongs inside it.
    QCOMPARE(zip.directory()->file(QStringLiteral("FOLDER/FILE.TXT"))->data(), QByteArray("x"));
}

// The time and owner of a member come from its local header: Info-ZIP
// records the access time there only, 7-Zip its exact times in the central
// header only (and those are not read: the DOS time counts).
void tst_MoxZipInterop::localFieldsOfPeerArchives_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args"); // %OUT is the archive, run in the tree
    QTest::addColumn<bool>("exactTime");   // an extended timestamp is recorded
    QTest::addColumn<bool>("owner");       // uid and gid are recorded
    const QString out = QStringLiteral("%OUT");
    // These are entries 0 and 7 of the tree, the ones that localFieldsOfPeerArchives looks up by
    // index; the two lists must be changed together.
    const QStringList files{QStringLiteral("top.txt"), QStringLiteral("dir/sub/deep.txt")};
    const QString python = QString::fromLatin1(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for f in sys.argv[2:]:
        z.write(f)
)");
    // By default zip records both the exact time and the owner's ids in extra fields; the next row
    // drops them with -X.
    QTest::newRow("zip") << QStringLiteral("zip") << QStringList{QStringLiteral("-q"), out} + files
                         << true << true;
    QTest::newRow("zip -X") << QStringLiteral("zip")
                            << QStringList{QStringLiteral("-qX"), out} + files << false << false;
    QTest::newRow("python") << QStringLiteral("python3")
                            << QStringList{QStringLiteral("-c"), python, out} + files << false
                            << false;
    QTest::newRow("bsdtar") << QStringLiteral("bsdtar")
                            << QStringList{QStringLiteral("-cf"), out, QStringLiteral("--format"),
                                           QStringLiteral("zip")} +
                                   files
                            << true << true;
    QTest::newRow("7zz -tzip") << QStringLiteral("7zz")
                               << QStringList{QStringLiteral("a"), QStringLiteral("-tzip"),
                                              QStringLiteral("-bso0"), out} +
                                      files
                               << false << false;
}

// Packs two files with each peer and checks time, uid and gid, which depend on the extra fields
// that the peer wrote.
void tst_MoxZipInterop::localFieldsOfPeerArchives()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(bool, exactTime);
    QFETCH(bool, owner);
    const QString zipPath = tmp.filePath(QStringLiteral("fields_%1.zip")
                                             .arg(QTest::currentDataTag())
                                             .replace(QLatin1Char(' '), QLatin1Char('_')));
    QFile::remove(zipPath);
    args.replaceInStrings(QStringLiteral("%OUT"), zipPath);
    PEER_OK(runPeer(program, args, treeRoot));

    MoxZip zip(zipPath);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    for (const int at : {0, 7}) {
        const TreeEntry &e = tree[at];
        const MoxArchiveFile *file = zip.directory()->file(e.path);
        QVERIFY2(file, qPrintable(e.path));
        QCOMPARE(file->data(), e.data);
        // Odd seconds: a DOS time is a second early or late.
        const qint64 off = file->date().secsTo(e.mtime);
        // Without an exact time the difference must be 1 or -1 and may not be 0: the files have
        // odd seconds, which a DOS time cannot hold. A 0 would mean that the time came from
        // somewhere else, as from 7-Zip's central header.
        QVERIFY2(exactTime ? off == 0 : off != 0 && qAbs(off) <= 1,
                 qPrintable(e.path + QLatin1Char(' ') + file->date().toString(Qt::ISODate)));
        // The files were created by this process, so its own ids are expected; -1 stands for ids
        // that were not recorded.
        QCOMPARE(file->uid(), owner ? qint64(getuid()) : qint64(-1));
        QCOMPARE(file->gid(), owner ? qint64(getgid()) : qint64(-1));
    }
}

// Local headers are read in blocks where members are small: whatever the
// order of the central directory, the sizes between members, the lengths
// of local extra fields and the data in front of the archive, every member
// reads as Python's zipfile reads it.
void tst_MoxZipInterop::memberLayouts_data()
{
    QTest::addColumn<bool>("reversed"); // central headers in reverse file order
    QTest::addColumn<int>("prefix");    // bytes in front of the archive
    // The stubs of 4000 and 70000 bytes shift every local header by that much, without any change
    // to the offsets recorded in the archive.
    QTest::newRow("file order") << false << 0;
    QTest::newRow("reversed central directory") << true << 0;
    QTest::newRow("file order, behind a stub") << false << 4000;
    QTest::newRow("reversed, behind a stub") << true << 70000;
}

// Has Python write 300 members whose local headers vary widely in length and distance, then
// compares each one's method, contents and time with what zipfile reads from the same file.
void tst_MoxZipInterop::memberLayouts()
{
    QFETCH(bool, reversed);
    QFETCH(int, prefix);
    // A local name that is not the central one is logged: a header read wrong.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    // Small members around stored large ones (the gap between their local
    // headers is more than a block), and local extra fields of up to 5 KiB
    // that the central headers do not have, a timestamp among them.
    const QString python = QString::fromLatin1(R"(
import random, struct, sys, zipfile
out, reverse = sys.argv[1], sys.argv[2] == '1'
rnd = random.Random(7)
with zipfile.ZipFile(out, 'w') as z:
    for i in range(300):
        if i % 100 == 50:
            z.writestr('large/%d.bin' % i, rnd.randbytes(300000))
            continue
        # Long names and extra fields make headers that cross block ends.
        name = 'small/%03d.txt' % i
        if i % 3 == 1:
            name = 'small/%03d-%s.txt' % (i, 'n' * rnd.randint(1, 3000))
        info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
        info.compress_type = zipfile.ZIP_DEFLATED if i % 3 else zipfile.ZIP_STORED
        data = (b'member %d ' % i) * rnd.randint(1, 400)
        if i % 3 == 1:
            pad = rnd.randint(1, 5000)
            info.extra = struct.pack('<HHBI', 0x5455, 5, 1, 1600000000 + i)
            info.extra += struct.pack('<HH', 0xCAFE, pad) + b'e' * pad
        z.writestr(info, data)
        info.extra = b''  # local header only
    if reverse:
        z.filelist.reverse()
)");
    const QString plain = tmp.filePath(QStringLiteral("layout.zip"));
    QFile::remove(plain);
    PEER_OK(
        runPeer(QStringLiteral("python3"), {QStringLiteral("-c"), python, plain,
                                            reversed ? QStringLiteral("1") : QStringLiteral("0")}));
    const QString zipPath = tmp.filePath(QStringLiteral("layout_prefixed.zip"));
    writeBytes(zipPath, QByteArray(prefix, 's') + readFile(plain));
    const QJsonObject view = pythonView(zipPath);
    QVERIFY(view.value(QStringLiteral("bad")).isNull());
    const QJsonArray members = view.value(QStringLiteral("members")).toArray();
    QCOMPARE(members.size(), 300);

    MoxZip zip(zipPath);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    // The seconds are even, so the DOS time holds this moment exactly and no tolerance is needed.
    const QDateTime written(QDate(2020, 1, 2), QTime(3, 4, 6));
    for (const QJsonValue &v : members) {
        const QJsonObject m = v.toObject();
        const QString name = m.value(QStringLiteral("name")).toString();
        const auto *file = static_cast<const MoxZipFileEntry *>(zip.directory()->file(name));
        QVERIFY2(file, qPrintable(name));
        QCOMPARE(file->encoding(), m.value(QStringLiteral("method")).toInt());
        QCOMPARE(file->data(),
                 QByteArray::fromHex(m.value(QStringLiteral("data")).toString().toLatin1()));
        // The local extended timestamp, where there is one, holds 1600000000
        // plus the number in the name.
        if (name.size() > 14)
            QCOMPARE(file->date(),
                     QDateTime::fromSecsSinceEpoch(1600000000 + name.mid(6, 3).toInt()));
        else if (name.startsWith(QLatin1String("small/")))
            QCOMPARE(file->date(), written);
    }
}

// Runs the tests without a GUI application. The .moc include after it is needed because the class
// with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_MoxZipInterop)
#include "tst_moxzip_interop.moc"
