/*
 * Runs addLocalFile and addLocalDirectory on files of the local system and checks the records that
 * a MemoryFormat keeps of them. The tests open the archive for writing, add something, then look
 * at the members, the error string or both. Where contents matter, contents() reads them back
 * through a second MemoryFormat, so the recorded offsets and sizes are checked too. The directory
 * tests share sampleTree(), and the last one goes the whole way from disk to archive and back to
 * disk.
 */
#include "memoryformat.h"
#include "treecollect.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace MoxTest;

class tst_MoxAddLocal : public QObject
{
    Q_OBJECT
private slots:
    // QTest runs a slot ending in _data before the test of the same name, then runs that test once
    // for each row.
    void notARegularFile_data();
    void notARegularFile();
    void regularFile();
    void emptyFile();
    void largeFileStreamed();
    void sizeAsAnnounced();
    void symLink_data();
    void symLink();
    void unreadableFile();
    void missingDirectory();
    void directory_data();
    void directory();
    void failingMemberDoesNotStopTheWalk();
    void roundTripThroughExtraction();
};

namespace {

// Reads one file back through a fresh reader, leaving `written` as it is. Failures come back as
// marker texts, so a failed comparison shows whether opening or the lookup went wrong.
QByteArray contents(MemoryFormat &written, const QString &path)
{
    MemoryFormat reader(&written);
    if (!reader.open(QIODevice::ReadOnly))
        return "<not open>";
    const MoxArchiveFile *file = reader.directory()->file(path);
    return file ? file->data() : QByteArray("<missing>");
}

// A sample tree: hidden files, an empty directory, links of every kind.
Tree sampleTree()
{
    // The explicit length 3 for c.bin keeps the leading zero byte from ending the data. "sub" and
    // "sub/deeper" are not listed themselves; they are implied by the files below them.
    return {{QStringLiteral("a.txt"), Node::file("alpha")},
            {QStringLiteral(".hidden"), Node::file("secret")},
            {QStringLiteral("sub/B.txt"), Node::file("bravo")},
            {QStringLiteral("sub/deeper/c.bin"), Node::file(QByteArray("\0\1\2", 3))},
            {QStringLiteral("empty"), Node::directory()},
            {QStringLiteral("link"), Node::link(QStringLiteral("a.txt"))},
            {QStringLiteral("dirlink"), Node::link(QStringLiteral("sub"))},
            {QStringLiteral("dangling"), Node::link(QStringLiteral("nowhere"))}};
}

} // namespace

void tst_MoxAddLocal::notARegularFile_data()
{
    QTest::addColumn<QString>("relative");
    QTest::newRow("missing") << "does-not-exist";
    QTest::newRow("directory") << "dir";
}

void tst_MoxAddLocal::notARegularFile()
{
    QFETCH(QString, relative);
    QTemporaryDir tmp;
    // Only "dir" is created, so one row names a directory and the other names nothing; both must
    // give the same message.
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("dir"))));
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::WriteOnly));
    const QString path = tmp.filePath(relative);
    QVERIFY(!archive.addLocalFile(path, QStringLiteral("x")));
    QCOMPARE(archive.errorString(),
             QStringLiteral("%1 doesn't exist or is not a regular file.").arg(path));
    // The refusal must come before anything is written to the archive.
    QVERIFY(archive.members.isEmpty());
}

void tst_MoxAddLocal::regularFile()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("f.txt"));
    QVERIFY(writeFile(path, "some contents"));
    // Set explicitly so that the umask has no say. Owner read and write plus group read is 0640;
    // with the regular file type 0100000 the archive must record 0100640.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QDateTime mtime = QDateTime::fromSecsSinceEpoch(1234567890);
    // Set after writing, since writing updates the time. A whole number of seconds avoids any loss
    // from rounding.
    QVERIFY(setFileTime(path, mtime));
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::WriteOnly));
    QVERIFY(archive.addLocalFile(path, QStringLiteral("in/archive.txt")));
    QCOMPARE(archive.members.size(), 1);
    const MemoryFormat::Member &m = archive.members.first();
    QCOMPARE(m.kind, MemoryFormat::File);
    QCOMPARE(m.path, QStringLiteral("in/archive.txt"));
    QCOMPARE(int(m.perm), 0100640);
    // "some contents" has 4 + 1 + 8 = 13 bytes.
    QCOMPARE(m.size, 13);
    QCOMPARE(m.written, 13);
    QCOMPARE(m.user, QFileInfo(path).owner());
    QCOMPARE(m.group, QFileInfo(path).group());
    QCOMPARE(m.mtime, mtime);
    QCOMPARE(contents(archive, QStringLiteral("in/archive.txt")), QByteArray("some contents"));
}

void tst_MoxAddLocal::emptyFile()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("empty"));
    QVERIFY(writeFile(path, QByteArray()));
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::WriteOnly));
    QVERIFY(archive.addLocalFile(path, QStringLiteral("empty")));
    QCOMPARE(archive.members.size(), 1);
    // 0 rather than -1 shows that doFinishWriting ran even though there were no contents.
    QCOMPARE(archive.members.first().size, 0);
    QCOMPARE(archive.members.first().written, 0);
    // Still 0, so no call carried any bytes; a call with size 0 would go unnoticed.
    QCOMPARE(archive.largestWrite, 0);
}

void tst_MoxAddLocal::largeFileStreamed()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("big"));
    // Three full chunks of 1 MiB and a rest of 5 bytes, so both the loop and its short last read
    // are exercised.
    QByteArray data(3 * 1024 * 1024 + 5, Qt::Uninitialized);
    // 251 does not divide 1 MiB, so chunks start with different bytes: offset 0 holds 0 and offset
    // 1048576 holds 149. Swapped or repeated chunks would fail the comparison below.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i % 251);
    QVERIFY(writeFile(path, data));
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::WriteOnly));
    QVERIFY(archive.addLocalFile(path, QStringLiteral("big")));
    // One buffer of at most 1 MiB carries the contents.
    QCOMPARE(archive.largestWrite, 1024 * 1024);
    QCOMPARE(archive.members.first().written, data.size());
    QCOMPARE(contents(archive, QStringLiteral("big")), data);
}

// The entry holds exactly the size given to prepareWriting, even when the
// file yields more than its reported size (as files in /proc do).
void tst_MoxAddLocal::sizeAsAnnounced()
{
    const QString path = QStringLiteral("/proc/self/status");
    // The kernel reports size 0 for this file although reading it gives text, which is what the
    // test depends on.
    QVERIFY2(QFileInfo(path).isFile() && QFileInfo(path).size() == 0,
             "/proc/self/status is needed");
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::WriteOnly));
    QVERIFY(archive.addLocalFile(path, QStringLiteral("status")));
    QCOMPARE(archive.members.size(), 1);
    QCOMPARE(archive.members.first().size, 0);
    // A loop that read until the end of the file would have written the status text here.
    QCOMPARE(archive.members.first().written, 0);
}

void tst_MoxAddLocal::symLink_data()
{
    QTest::addColumn<QString>("target");
    // The row values are link targets, relative to the link's own directory except for the last.
    QTest::newRow("to a file") << "file";
    QTest::newRow("dangling") << "../no/such/thing";
    QTest::newRow("to a directory") << "dir";
    QTest::newRow("absolute") << "/";
}

void tst_MoxAddLocal::symLink()
{
    QFETCH(QString, target);
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("file")), "x"));
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("dir"))));
    const QString link = tmp.filePath(QStringLiteral("link"));
    // Stores the target text as given; it need not exist, which the dangling row uses.
    QVERIFY(QFile::link(target, link));
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::WriteOnly));
    QVERIFY(archive.addLocalFile(link, QStringLiteral("l")));
    QCOMPARE(archive.members.size(), 1);
    const MemoryFormat::Member &m = archive.members.first();
    QCOMPARE(m.kind, MemoryFormat::Link);
    // The text must come back unchanged, neither resolved nor made absolute: "../no/such/thing"
    // stays just that.
    QCOMPARE(m.target, target);
    // The mask keeps only the file type, so 0120777 becomes 0120000, the symbolic link type.
    // Permission bits of links differ between systems and are not compared.
    QCOMPARE(int(m.perm & 0170000), 0120000);
}

void tst_MoxAddLocal::unreadableFile()
{
    QTemporaryDir tmp;
    QString path = tmp.filePath(QStringLiteral("locked"));
    QVERIFY(writeFile(path, "x"));
    // An empty set of flags removes all permissions, giving mode 0.
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
    // Permissions do not stop root; a write-only kernel setting does.
    if (geteuid() == 0)
        path = QStringLiteral("/proc/sys/vm/compact_memory");
    // Looking up the type needs no read permission on the file, so this holds even though opening
    // it must fail.
    QVERIFY2(QFileInfo(path).isFile(), qPrintable(path + QStringLiteral(" is needed")));
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::WriteOnly));
    QVERIFY(!archive.addLocalFile(path, QStringLiteral("x")));
    // Only the start is compared, because the reason after the colon depends on the system.
    QVERIFY2(archive.errorString().startsWith(QStringLiteral("Couldn't open file %1: ").arg(path)),
             qPrintable(archive.errorString()));
    // doPrepareWriting would have added a record, so an empty list shows that the file is opened
    // before the member is announced.
    QVERIFY(archive.members.isEmpty());
}

void tst_MoxAddLocal::missingDirectory()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("nope"));
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::WriteOnly));
    QVERIFY(!archive.addLocalDirectory(path, QString()));
    QCOMPARE(archive.errorString(), QStringLiteral("Directory %1 does not exist").arg(path));
}

// Pairs each destination name with the prefix its members must get. An empty name must add
// nothing, not even a slash.
void tst_MoxAddLocal::directory_data()
{
    QTest::addColumn<QString>("destName");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("top level") << ""
                               << "";
    QTest::newRow("below a name") << "top"
                                  << "top/";
    QTest::newRow("below a path") << "x/y"
                                  << "x/y/";
}

void tst_MoxAddLocal::directory()
{
    QFETCH(QString, destName);
    QFETCH(QString, prefix);
    QTemporaryDir tmp;
    const QString root = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(makeTree(root, sampleTree()));
    // Owner-only access is 0700; with the directory type 040000 the record must show 040700.
    QVERIFY(QFile::setPermissions(root + QStringLiteral("/empty"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::WriteOnly));
    QVERIFY(archive.addLocalDirectory(root, destName));

    // By name without regard to case, each directory before its contents;
    // the directory itself gets no entry.
    QStringList expected = {".hidden", "a.txt", "dangling",  "dirlink",    "empty",
                            "link",    "sub",   "sub/B.txt", "sub/deeper", "sub/deeper/c.bin"};
    // With "x/y/" as prefix, "sub/B.txt" becomes "x/y/sub/B.txt".
    for (QString &e : expected)
        e.prepend(prefix);
    // Comparing the full list also shows that links to directories are not followed, since nothing
    // like "dirlink/B.txt" is expected.
    QCOMPARE(archive.paths(), expected);

    // member() returns null for an unknown path; the comparison above ends the test first if one
    // is missing.
    const MemoryFormat::Member *empty = archive.member(prefix + QStringLiteral("empty"));
    QCOMPARE(empty->kind, MemoryFormat::Directory);
    QCOMPARE(int(empty->perm), 040700);
    QCOMPARE(archive.member(prefix + QStringLiteral("dirlink"))->kind, MemoryFormat::Link);
    QCOMPARE(archive.member(prefix + QStringLiteral("dirlink"))->target, QStringLiteral("sub"));
    QCOMPARE(archive.member(prefix + QStringLiteral("dangling"))->target,
             QStringLiteral("nowhere"));
    QCOMPARE(contents(archive, prefix + QStringLiteral(".hidden")), QByteArray("secret"));
    QCOMPARE(contents(archive, prefix + QStringLiteral("sub/deeper/c.bin")),
             QByteArray("\0\1\2", 3));
}

void tst_MoxAddLocal::failingMemberDoesNotStopTheWalk()
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(makeTree(root, sampleTree()));
    MemoryFormat archive;
    // These are names inside the archive. They equal the paths below the root here because the
    // destination name is empty.
    archive.failingNames << QStringLiteral("a.txt") << QStringLiteral("sub/B.txt");
    QVERIFY(archive.open(QIODevice::WriteOnly));
    // The walk goes on past failed members, but the call reports them, with
    // the first failure's message.
    QVERIFY(!archive.addLocalDirectory(root, QString()));
    // "a.txt" comes before "sub/B.txt" in the walk, so the later refusal must not replace its
    // message.
    QCOMPARE(archive.errorString(), QStringLiteral("refused a.txt"));
    QVERIFY(!archive.paths().contains(QStringLiteral("a.txt")));
    QVERIFY(!archive.paths().contains(QStringLiteral("sub/B.txt")));
    // This file comes after both refused ones and lies beside the second, so the walk went on in
    // that directory too.
    QVERIFY(archive.paths().contains(QStringLiteral("sub/deeper/c.bin")));
}

void tst_MoxAddLocal::roundTripThroughExtraction()
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(makeTree(root, sampleTree()));
    // Gives a.txt mode 0750. Execute bits are not among those a newly created file normally has,
    // so finding one after extraction shows that the recorded permissions were applied.
    QVERIFY(QFile::setPermissions(root + QStringLiteral("/a.txt"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadGroup | QFile::ExeGroup));
    MemoryFormat written;
    QVERIFY(written.open(QIODevice::WriteOnly));
    QVERIFY(written.addLocalDirectory(root, QString()));
    QVERIFY(written.close());

    // The reader works from its own copy of the records and bytes, not from the tree on disk.
    MemoryFormat reader(&written);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY(reader.directory()->copyTo(out));

    const QStringList files = {"a.txt", ".hidden", "sub/B.txt", "sub/deeper/c.bin"};
    for (const QString &f : files)
        QCOMPARE(readFile(out + QLatin1Char('/') + f), readFile(root + QLatin1Char('/') + f));
    QVERIFY(QFileInfo(out + QStringLiteral("/empty")).isDir());
    // symLinkTarget() gives an absolute path, so the stored "sub" resolves against the output
    // directory. A link back into the source tree would fail here.
    QCOMPARE(QFileInfo(out + QStringLiteral("/dirlink")).symLinkTarget(),
             QFileInfo(out + QStringLiteral("/sub")).absoluteFilePath());
    // isSymLink() looks at the link itself; exists() would follow it and be false for a missing
    // target.
    QVERIFY(QFileInfo(out + QStringLiteral("/dangling")).isSymLink());
    QVERIFY(QFileInfo(out + QStringLiteral("/a.txt")).permissions() & QFile::ExeGroup);
}

// Runs the tests without a GUI application. The moc output is included after it because the
// Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(tst_MoxAddLocal)
#include "tst_moxaddlocal.moc"
