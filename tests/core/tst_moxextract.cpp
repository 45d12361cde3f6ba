/*
 * Builds archives in memory, extracts them into temporary directories and compares what lands on
 * disk with an expected listing. The usual path is to fill a MemoryFormat, call copyTo() or
 * copyEntryTo(), then check the return value, the archive's error and the listing from
 * shapeOf(diskTree()). Expected warnings are registered before the call that raises them, because
 * Qt Test matches them as they arrive and fails a test whose expected message never comes. Small
 * entry subclasses stand in for members that log their reads, have no device or fail part way.
 * Tests that change the working directory, umask or descriptor limit put it back before checking
 * results, since these belong to the whole process and a failing QVERIFY returns at once.
 */
#include "memoryformat.h"
#include "treecollect.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace MoxTest;

// Qt Test runs the private slots as tests. A slot ending in _data fills a table first, and the
// slot of the same name without the suffix then runs once for each row. Each test function makes
// its own archive and temporary directory, so none depends on what another left behind.
class tst_MoxExtract : public QObject
{
    Q_OBJECT
private slots:
    void emptyDirectoryCreatesDestination();
    void wholeTree();
    void nonRecursive();
    void dotDotRedirectedToRoot();
    void destinationResolved_data();
    void destinationResolved();
    void samePositionDifferentDirectories();
    void contentsInArchiveOrder();
    void permissionBits_data();
    void permissionBits();
    void existingFileTruncated();
    void fileCopyTo();
    void truncatedContents();
    void missingContentsDevice();
    void directoryThatCannotBeCreated();
    void confinement_data();
    void confinement();
    void rootReachedThroughLink();
    void fileCopyToReplacesLink();
    void failedFileKeepsOldTarget_data();
    void failedFileKeepsOldTarget();
    void fileOverDirectory();
    void deepTreeWithFewDescriptors();
    void entryToItsPath_data();
    void entryToItsPath();
    void entryPathThroughPlantedLink();
};

namespace {

// Ordered file entries that note when their contents are read.
class LoggingFile : public MoxArchiveFile
{
public:
    // The size is 0, so the position can be any number without bytes having to exist there. The
    // list is only borrowed: it must still exist whenever a device is asked for.
    LoggingFile(MoxArchive *a, const QString &name, qint64 pos, QStringList *log)
        : MoxArchiveFile(a, name, 0100644, QDateTime(), QString(), QString(), QString(), pos, 0),
          log(log)
    {}
    // Being const does not prevent the append, because only the pointer is const here and not the
    // list it points to. The name is logged when the device is requested, which is the moment
    // extraction turns to this file.
    QIODevice *createDevice() const override
    {
        *log << name();
        // The normal device is still handed back, so logging does not change the outcome of the
        // extraction.
        return MoxArchiveFile::createDevice();
    }
    QStringList *log;
};

// Claims four bytes of contents but has no device to read them from, so extraction has to cope
// with a null device.
class NoDeviceFile : public MoxArchiveFile
{
public:
    NoDeviceFile(MoxArchive *a, const QString &name, qint64 pos)
        : MoxArchiveFile(a, name, 0100644, QDateTime(), QString(), QString(), QString(), pos, 4)
    {}
    QIODevice *createDevice() const override { return nullptr; }
};

// Delivers its first bytes, then fails as a broken disk or stream would,
// or just ends.
class FailingDevice : public QIODevice
{
public:
    // The flag selects the ending: true gives a read error after the first bytes, false a plain
    // end of data.
    explicit FailingDevice(bool fails) : fails(fails) {}
    // The first call hands out at most three bytes of 'x'; later calls return -1 or 0 according to
    // the flag. A reader that wants 100 bytes therefore gets 3 and is left 97 short.
    qint64 readData(char *data, qint64 maxSize) override
    {
        // The text is set before -1 is returned, so that the caller finds it in errorString() and
        // can pass it on. failedFileKeepsOldTarget() looks for exactly these words.
        if (delivered && fails)
            setErrorString(QStringLiteral("the disk is gone"));
        if (delivered)
            return fails ? -1 : 0;
        delivered = true;
        const qint64 n = qMin<qint64>(maxSize, 3);
        memset(data, 'x', size_t(n));
        return n;
    }
    // Pure virtual in QIODevice, so it has to be defined even though the device is opened only for
    // reading.
    qint64 writeData(const char *, qint64) override { return -1; }
    const bool fails;
    // Kept per device, so each new device delivers its three bytes again.
    bool delivered = false;
};

// Announces 100 bytes at position 0 while its device supplies three, whatever the archive itself
// holds.
class FailingReadFile : public MoxArchiveFile
{
public:
    FailingReadFile(MoxArchive *a, const QString &name, bool fails = true)
        : MoxArchiveFile(a, name, 0100644, QDateTime(), QString(), QString(), QString(), 0, 100),
          fails(fails)
    {}
    const bool fails;
    // The entry keeps no pointer to the device and gives it no parent, so deleting it is up to the
    // caller.
    QIODevice *createDevice() const override
    {
        auto *dev = new FailingDevice(fails);
        // QIODevice refuses to read from a device that is not open, so without this the test would
        // meet a different failure from the intended one.
        dev->open(QIODevice::ReadOnly);
        return dev;
    }
};

// Lowers the soft limit on open descriptors for one scope.
class DescriptorLimit
{
public:
    // Only the soft limit changes. A lowered hard limit could not be raised again by an ordinary
    // process, and the destructor would then fail to restore it.
    explicit DescriptorLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_NOFILE, &saved);
        struct rlimit lowered = saved;
        // A soft limit above the hard one is rejected by setrlimit(). With a hard limit of 64 and
        // a request for 128, the result is 64.
        lowered.rlim_cur = qMin(limit, saved.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    // Runs on early returns too, so a failing check inside the scope does not leave later tests
    // with few descriptors.
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved); }

private:
    struct rlimit saved;
};

} // namespace

void tst_MoxExtract::emptyDirectoryCreatesDestination()
{
    QTemporaryDir tmp;
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    // None of the three levels exists yet, so the copy has to create the parents as well as the
    // destination.
    const QString dest = tmp.filePath(QStringLiteral("a/b/c"));
    QVERIFY(archive.directory()->copyTo(dest));
    QVERIFY(QFileInfo(dest).isDir());
    // In these listings "d" marks a directory, "f" a file followed by its contents, and "l" a link
    // followed by its target.
    QCOMPARE(shapeOf(diskTree(tmp.path())), QStringList({"d a", "d a/b", "d a/b/c"}));
}

// The directories a and a/b are never added on their own. They arise as parents of the entries
// below them and must still appear on disk, as must the empty file and the empty directory.
void tst_MoxExtract::wholeTree()
{
    QTemporaryDir tmp;
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    archive.addFile(QStringLiteral("top.txt"), "top");
    archive.addFile(QStringLiteral("empty"), QByteArray());
    archive.addFile(QStringLiteral("a/b/deep.txt"), "deep");
    archive.addDir(QStringLiteral("a/emptydir"));
    // Link targets reach the disk exactly as stored, absolute and ".." ones too.
    archive.addLink(QStringLiteral("a/abs"), QStringLiteral("/etc/passwd"));
    archive.addLink(QStringLiteral("a/b/up"), QStringLiteral("../../top.txt"));

    QVERIFY(archive.directory()->copyTo(tmp.path()));
    QCOMPARE(shapeOf(diskTree(tmp.path())),
             QStringList({"d a", "d a/b", "d a/emptydir", "f a/b/deep.txt=deep", "f empty=",
                          "f top.txt=top", "l a/abs->/etc/passwd", "l a/b/up->../../top.txt"}));

    // A sub-directory copies its own contents only.
    QTemporaryDir sub;
    // The cast is not checked at run time. It holds because a/b became a directory when
    // a/b/deep.txt was added.
    QVERIFY(static_cast<const MoxArchiveDirectory *>(archive.directory()->entry("a/b"))
                ->copyTo(sub.path()));
    // Paths now start at the copied directory, so a/b/deep.txt arrives as deep.txt. The link keeps
    // its stored target even though "../../top.txt" leads somewhere else from here.
    QCOMPARE(shapeOf(diskTree(sub.path())),
             QStringList({"f deep.txt=deep", "l up->../../top.txt"}));
}

void tst_MoxExtract::nonRecursive()
{
    QTemporaryDir tmp;
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    archive.addFile(QStringLiteral("f"), "1");
    archive.addLink(QStringLiteral("l"), QStringLiteral("f"));
    archive.addFile(QStringLiteral("d/g"), "2");
    archive.addDir(QStringLiteral("e"));
    // Without recursion the files and links of the top directory are written, but its
    // sub-directories are not even created, neither the filled d nor the empty e.
    QVERIFY(archive.directory()->copyTo(tmp.path(), false));
    QCOMPARE(shapeOf(diskTree(tmp.path())), QStringList({"f f=1", "l l->f"}));
}

void tst_MoxExtract::dotDotRedirectedToRoot()
{
    QTemporaryDir tmp;
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    // "../x" makes a directory named ".." directly below the root.
    archive.addFile(QStringLiteral("../escaped.txt"), "e");
    // Here a directory ".." lies inside another "..". Both are mapped back to the root, so the
    // file ends up in root/deeper and not two levels up.
    archive.addFile(QStringLiteral("../../deeper/d.txt"), "d");
    const QString dest = tmp.filePath(QStringLiteral("root"));
    // The root is escaped because a temporary path may contain characters with a meaning in a
    // regular expression.
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(
            QStringLiteral("Attempted export into folder .* which is outside of the extraction "
                           "root folder \"%1\" \\. Changing export of contained files to "
                           "extraction root folder\\.")
                .arg(QRegularExpression::escape(dest))));
    // One registration covers one message. There are two directories named "..", so a second,
    // looser pattern takes the second warning.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Attempted export")));
    QVERIFY(archive.directory()->copyTo(dest));
    // The listing starts at the parent of the destination, so a file written beside root would
    // show up as well.
    QCOMPARE(
        shapeOf(diskTree(tmp.path())),
        QStringList({"d root", "d root/deeper", "f root/deeper/d.txt=d", "f root/escaped.txt=e"}));
}

// All rows name the same directory, "out" below the current one, so a single set of checks serves
// them.
void tst_MoxExtract::destinationResolved_data()
{
    QTest::addColumn<QString>("dest");
    QTest::newRow("relative") << "out";
    // The directory x does not exist. The path has to be shortened as text to "out", without x
    // being looked up or made on the way.
    QTest::newRow("dot and dotdot") << "./x/../out/.";
    QTest::newRow("trailing slash") << "out/";
}

void tst_MoxExtract::destinationResolved()
{
    QFETCH(QString, dest);
    QTemporaryDir tmp;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(tmp.path()));
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    archive.addFile(QStringLiteral("d/f"), "x");
    const bool ok = archive.directory()->copyTo(dest);
    // Restored before the result is checked, because a failing QVERIFY would leave the process
    // inside a directory that is about to be deleted.
    QDir::setCurrent(previous);
    QVERIFY(ok);
    QCOMPARE(readFile(tmp.filePath(QStringLiteral("out/d/f"))), QByteArray("x"));
    QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("x"))));
}

void tst_MoxExtract::samePositionDifferentDirectories()
{
    QTemporaryDir tmp;
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    // Zero-length files share their position with whatever follows.
    archive.addFile(QStringLiteral("a/one"), QByteArray());
    archive.addFile(QStringLiteral("b/two"), QByteArray());
    archive.addFile(QStringLiteral("c/three"), QByteArray());
    QVERIFY(archive.directory()->copyTo(tmp.path()));
    QCOMPARE(shapeOf(diskTree(tmp.path())),
             QStringList({"d a", "d b", "d c", "f a/one=", "f b/two=", "f c/three="}));
}

void tst_MoxExtract::contentsInArchiveOrder()
{
    QTemporaryDir tmp;
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QStringList log;
    const QStringList names = {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7"};
    // Spread over several directories and inserted out of order, so neither
    // the hash order nor the walk can give the archive order by chance.
    const int positions[] = {700, 100, 500, 300, 0, 600, 200, 400};
    for (int i = 0; i < names.size(); ++i) {
        // The remainder spreads the entries: d0 gets n0, n3 and n6, d1 gets n1, n4 and n7, and d2
        // gets n2 and n5.
        MoxArchiveDirectory *dir = archive.findOrCreate(QStringLiteral("d%1").arg(i % 3));
        dir->addEntry(new LoggingFile(&archive, names[i], positions[i], &log));
    }
    QVERIFY(archive.directory()->copyTo(tmp.path()));
    // The order runs across directories, not within one at a time: n4 and n1 come from d1, then n6
    // from d0. Contents are thus requested front to back through the archive.
    QCOMPARE(log, QStringList({"n4", "n1", "n6", "n3", "n7", "n2", "n5", "n0"}));
}

// The mode column carries the file type bits as well, as an archive records them; the expected
// column holds permission bits alone.
void tst_MoxExtract::permissionBits_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("expected");
    QTest::newRow("0755") << 0100755 << 022 << 0755;
    QTest::newRow("0644") << 0100644 << 022 << 0644;
    QTest::newRow("0700") << 0100700 << 022 << 0700;
    // An uneven value shows that the bits for group and others are taken from the record and not
    // derived from the owner's.
    QTest::newRow("0601") << 0100601 << 022 << 0601;
    // Never more than recorded, whatever the umask lets through.
    QTest::newRow("0600 under umask 000") << 0100600 << 0 << 0600;
    // The umask removes group write and everything for others: 0755 without 027 leaves 0750.
    QTest::newRow("0755 under umask 027") << 0100755 << 027 << 0750;
    // The owner may not write to the finished file, yet its contents still have to get into it.
    QTest::newRow("0444 read-only") << 0100444 << 022 << 0444;
    // Special bits only when asked for.
    QTest::newRow("setuid left out") << 0104755 << 022 << 0755;
    QTest::newRow("sticky left out") << 0101777 << 0 << 0777;
}

void tst_MoxExtract::permissionBits()
{
    QFETCH(int, mode);
    QFETCH(int, mask);
    QFETCH(int, expected);
    QTemporaryDir tmp;
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    archive.addFile(QStringLiteral("f"), "#!/bin/sh\n", mode_t(mode));
    // The umask belongs to the process, so it is changed only around the extraction and restored
    // before any check can return.
    const mode_t saved = umask(mode_t(mask));
    const bool ok = archive.directory()->copyTo(tmp.path());
    umask(saved);
    QVERIFY(ok);
    struct stat st;
    QCOMPARE(stat(QFile::encodeName(tmp.filePath(QStringLiteral("f"))).constData(), &st), 0);
    // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison. A setuid bit that
    // slipped through would read 04755 and not match 0755.
    QCOMPARE(int(st.st_mode & 07777), expected);
}

void tst_MoxExtract::existingFileTruncated()
{
    QTemporaryDir tmp;
    // The old text is longer than the new one, so bytes left over from it would show at the end.
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("f")), "a much longer old content"));
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    archive.addFile(QStringLiteral("f"), "new");
    QVERIFY(archive.directory()->copyTo(tmp.path()));
    QCOMPARE(readFile(tmp.filePath(QStringLiteral("f"))), QByteArray("new"));
}

void tst_MoxExtract::fileCopyTo()
{
    QTemporaryDir tmp;
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    // More than one copy buffer, with a tail.
    QByteArray big(2 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The shift by i / 4096 makes each 4096-byte block differ from its neighbour, where i * 7
    // alone would repeat them exactly. A block written twice or skipped therefore changes the
    // result.
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 4096);
    // Contents placed ahead of the big file, so that reading from the start of the archive would
    // give the wrong bytes.
    archive.addFile(QStringLiteral("x"), "before");
    const MoxArchiveFile *file = archive.addFile(QStringLiteral("dir/big.bin"), big, 0100755);
    // Copying a single file uses only its name: dir/big.bin arrives as big.bin, directly in the
    // given directory.
    QVERIFY(file->copyTo(tmp.path()));
    QCOMPARE(readFile(tmp.filePath(QStringLiteral("big.bin"))), big);
    QVERIFY(QFileInfo(tmp.filePath(QStringLiteral("big.bin"))).isExecutable());

    // The destination directory must exist.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Could not open")));
    // Copying a directory creates a missing destination, while copying a single file fails and
    // names the path in the error.
    QVERIFY(!file->copyTo(tmp.filePath(QStringLiteral("missing"))));
    QVERIFY(archive.errorString().contains(tmp.filePath(QStringLiteral("missing"))));
}

void tst_MoxExtract::truncatedContents()
{
    QTemporaryDir tmp;
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    // The last argument is the size the entry claims. Only 9 of the 100 bytes are there, so 91 are
    // missing.
    archive.addFile(QStringLiteral("short"), "only this", 0100644, 100);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("incomplete")));
    QVERIFY(!archive.directory()->copyTo(tmp.path()));
    // The text has two parts: the copy adds the destination path in front, and the reason after
    // the colon comes from the member's device.
    QCOMPARE(archive.errorString(),
             QStringLiteral("Could not read the contents of %1: The contents of short are "
                            "incomplete: 91 bytes are missing")
                 .arg(tmp.filePath(QStringLiteral("short"))));
    // Wrapping the message must not turn the kind of error into a general read failure.
    QCOMPARE(archive.error(), MoxArchive::TruncatedError);
    // No part of the file stays behind.
    QCOMPARE(shapeOf(diskTree(tmp.path())), QStringList());
}

void tst_MoxExtract::missingContentsDevice()
{
    QTemporaryDir tmp;
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    archive.addFile(QStringLiteral("first"), "1");
    // Moves the next contents along, so that "third" lies after "second" at position 1 and the
    // failure falls between two good files.
    archive.pad(1);
    archive.rootDir()->addEntry(new NoDeviceFile(&archive, QStringLiteral("second"), 1));
    archive.addFile(QStringLiteral("third"), "3");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Could not read")));
    QVERIFY(!archive.directory()->copyTo(tmp.path()));
    // Written in position order up to the failure; the failed file leaves
    // nothing behind.
    QCOMPARE(shapeOf(diskTree(tmp.path())), QStringList({"f first=1"}));
    QVERIFY(archive.errorString().contains(QStringLiteral("second")));
}

void tst_MoxExtract::directoryThatCannotBeCreated()
{
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("blocker")), "a file"));
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    archive.addFile(QStringLiteral("early"), "written only if the directories succeed");
    archive.addFile(QStringLiteral("blocker/inside"), "x");
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("Could not create directory .*/blocker")));
    QVERIFY(!archive.directory()->copyTo(tmp.path()));
    // "early" lies before "blocker/inside" in the archive and could have been written. Its absence
    // shows that directories are made before file contents are written.
    QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("early"))));
    QVERIFY(archive.errorString().contains(tmp.filePath(QStringLiteral("blocker"))));
}

// Links below the root, planted on disk before or made by the archive
// itself, never carry a directory or a file's contents anywhere else.
// Members: "F path contents", "L path target", "D path"; planted: "name target".
// {out} stands for a directory beside the root holding one file, "victim".
void tst_MoxExtract::confinement_data()
{
    // "refused" is the path below the root that the error must name, and is empty when no refusal
    // is expected. "expected" lists the root afterwards.
    QTest::addColumn<QStringList>("planted");
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("planted link, directory below it")
        << QStringList{"x {out}"} << QStringList{"F x/authorized_keys key"} << false << "x"
        << QStringList{"l x->{out}"};
    // The directories a and b lie below the link, but the refusal names x, the first component
    // that is a link.
    QTest::newRow("planted relative link, nested directory")
        << QStringList{"x ../outside"} << QStringList{"F x/a/b/k key"} << false << "x"
        << QStringList{"l x->../outside"};
    // One archive directory cannot serve x both as a directory and as a link. Going through
    // "sub/.." puts the two in different archive directories that become the same place on disk.
    QTest::newRow("archive link, directory through dotdot")
        << QStringList{} << QStringList{"F sub/../x/authorized_keys key", "L x {out}"} << false
        << "x" << QStringList{"d sub", "l x->{out}"};
    // Seen from root/a, "../../outside" is the directory beside the root. The refusal names a/b,
    // and nothing is made beneath it.
    QTest::newRow("archive link, deeper directory")
        << QStringList{} << QStringList{"F a/q/../b/c/k key", "L a/b ../../outside"} << false
        << "a/b" << QStringList{"d a", "d a/q", "l a/b->../../outside"};
    // A file does not fail on a link at its name as a directory does: the link is replaced and the
    // file it pointed to keeps its bytes.
    QTest::newRow("archive link, file of the same name")
        << QStringList{} << QStringList{"F sub/../f data", "L f {out}/victim"} << true << ""
        << QStringList{"d sub", "f f=data"};
    QTest::newRow("planted link to outside file")
        << QStringList{"f {out}/victim"} << QStringList{"F f data"} << true << ""
        << QStringList{"f f=data"};
    // Writing through a dangling link would create its target, so a file "new" in the outside
    // listing would give it away.
    QTest::newRow("planted dangling link") << QStringList{"f {out}/new"} << QStringList{"F f data"}
                                           << true << "" << QStringList{"f f=data"};
    // The link itself is replaced by the file; its target directory is neither entered nor
    // removed.
    QTest::newRow("planted link to a directory, file of that name")
        << QStringList{"f {out}"} << QStringList{"F f data"} << true << ""
        << QStringList{"f f=data"};
    // The link is left out with a warning and the extraction still succeeds, so one unusable name
    // does not stop the rest.
    QTest::newRow("link with dotdot name skipped")
        << QStringList{} << QStringList{"L sub/.. {out}", "F sub/f data"} << true << ""
        << QStringList{"d sub", "f sub/f=data"};
}

void tst_MoxExtract::confinement()
{
    QFETCH(QStringList, planted);
    QFETCH(QStringList, members);
    QFETCH(bool, ok);
    QFETCH(QString, refused);
    QFETCH(QStringList, expected);

    QTemporaryDir tmp;
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    const QString root = tmp.filePath(QStringLiteral("root"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(QDir().mkpath(root));
    QVERIFY(writeFile(outside + QStringLiteral("/victim"), "original"));
    // Takes its string by value because replace() changes it in place. The real path is known only
    // once the temporary directory exists.
    const auto subst = [&](QString s) { return s.replace(QStringLiteral("{out}"), outside); };

    for (const QString &p : std::as_const(planted)) {
        // Split first and substitute afterwards, so a temporary path containing spaces stays in
        // one piece. The names in the table must not contain spaces themselves.
        const QStringList parts = p.split(QLatin1Char(' '));
        // QFile::link() takes the target first and the name of the link second, the reverse of the
        // order in the table.
        QVERIFY(QFile::link(subst(parts[1]), root + QLatin1Char('/') + parts[0]));
    }
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    for (const QString &m : std::as_const(members)) {
        const QStringList parts = m.split(QLatin1Char(' '));
        if (parts[0] == QLatin1String("F"))
            QVERIFY(archive.addFile(parts[1], parts[2].toUtf8()));
        else if (parts[0] == QLatin1String("L"))
            QVERIFY(archive.addLink(parts[1], subst(parts[2])));
        else
            QVERIFY(archive.addDir(parts[1]));
    }

    if (!refused.isEmpty()) {
        const QString message =
            QStringLiteral("Refusing to extract into %1/%2: the path runs through a symbolic link")
                .arg(root, refused);
        // Given plain text and not a pattern, ignoreMessage() compares the whole message, so the
        // path named must be exactly the refused one.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    }
    if (QTest::currentDataTag() == QLatin1String("link with dotdot name skipped"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unsafe name")));
    QCOMPARE(archive.directory()->copyTo(root), ok);
    if (!refused.isEmpty())
        QVERIFY2(archive.errorString().contains(root + QLatin1Char('/') + refused),
                 qPrintable(archive.errorString()));

    // Checked for every row, refused or not: the outside directory still holds its one file, with
    // the original bytes and nothing added.
    QCOMPARE(shapeOf(diskTree(outside)), QStringList({"f victim=original"}));
    QStringList expectedTree;
    // Expected link targets contain the placeholder too and need the same substitution before they
    // can match the disk.
    for (const QString &line : std::as_const(expected))
        expectedTree << subst(line);
    QCOMPARE(shapeOf(diskTree(root)), expectedTree);
}

// The rule against links begins below the root. How the caller chooses to reach the root is left
// to the caller, so both copies here succeed.
void tst_MoxExtract::rootReachedThroughLink()
{
    QTemporaryDir tmp;
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("real/inner"))));
    QVERIFY(QFile::link(tmp.filePath(QStringLiteral("real")), tmp.filePath(QStringLiteral("via"))));
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    // The directory d makes the copy open something below the root, not only write into the root
    // itself.
    archive.addFile(QStringLiteral("d/f"), "x");
    // Links above the root, and the root itself, are followed.
    QVERIFY(archive.directory()->copyTo(tmp.filePath(QStringLiteral("via/inner/new"))));
    QCOMPARE(readFile(tmp.filePath(QStringLiteral("real/inner/new/d/f"))), QByteArray("x"));
    QVERIFY(QFile::link(tmp.filePath(QStringLiteral("real/inner")),
                        tmp.filePath(QStringLiteral("rootlink"))));
    // This time the last component of the destination is the link, and the tree lands in the
    // directory it points to.
    QVERIFY(archive.directory()->copyTo(tmp.filePath(QStringLiteral("rootlink"))));
    QCOMPARE(readFile(tmp.filePath(QStringLiteral("real/inner/d/f"))), QByteArray("x"));
}

void tst_MoxExtract::fileCopyToReplacesLink()
{
    QTemporaryDir tmp;
    const QString victim = tmp.filePath(QStringLiteral("victim"));
    QVERIFY(writeFile(victim, "original"));
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("dest"))));
    QVERIFY(QFile::link(victim, tmp.filePath(QStringLiteral("dest/f"))));
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const MoxArchiveFile *file = archive.addFile(QStringLiteral("f"), "new");
    QVERIFY(file->copyTo(tmp.filePath(QStringLiteral("dest"))));
    QCOMPARE(readFile(victim), QByteArray("original"));
    // Needed besides the contents check, because reading dest/f follows links: had the data gone
    // through the link, it would read "new" as well.
    QVERIFY(!QFileInfo(tmp.filePath(QStringLiteral("dest/f"))).isSymLink());
    QCOMPARE(readFile(tmp.filePath(QStringLiteral("dest/f"))), QByteArray("new"));
}

// A file whose contents cannot be read in full never touches what stood at
// its name: the old inode keeps its bytes and its other names, and the
// half-written temporary file is gone.
void tst_MoxExtract::failedFileKeepsOldTarget_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("wholeTree");
    QTest::addColumn<QString>("message");
    // Each failure runs twice, once through the copy of the whole directory and once through the
    // copy of the single file, since both must keep the old target.
    for (const bool tree : {true, false}) {
        const char *how = tree ? "tree" : "file";
        // The archive's device ends first: the member's device says so.
        QTest::addRow("contents end early, %s", how)
            << "short" << tree
            << "^Could not read the contents of .*/f: The contents of f are incomplete: 91 bytes "
               "are missing$";
        QTest::addRow("no device, %s", how) << "no device" << tree << "Could not read";
        QTest::addRow("device read fails, %s", how)
            << "read fails" << tree << "^Could not read the contents of .*/f: the disk is gone$";
        // Nothing reports an error here, so the copy has to count for itself: 100 bytes announced
        // and 3 delivered leave 97.
        QTest::addRow("device ends without an error, %s", how)
            << "read ends" << tree << "^The contents of .*/f are incomplete: 97 bytes are missing$";
    }
}

void tst_MoxExtract::failedFileKeepsOldTarget()
{
    QFETCH(QString, failure);
    QFETCH(bool, wholeTree);
    QFETCH(QString, message);
    QTemporaryDir tmp;
    const QString dest = tmp.filePath(QStringLiteral("dest"));
    const QString target = dest + QStringLiteral("/f");
    const QString otherName = tmp.filePath(QStringLiteral("other"));
    QVERIFY(QDir().mkpath(dest));
    QVERIFY(writeFile(target, "old contents"));
    // The second name makes a replacement visible. A new file moved over the target would have
    // another inode number and a link count of 1.
    QCOMPARE(link(QFile::encodeName(target).constData(), QFile::encodeName(otherName).constData()),
             0);
    const ino_t inode = statOf(target).st_ino;

    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    MoxArchiveFile *file = nullptr;
    if (failure == QLatin1String("short"))
        file = archive.addFile(QStringLiteral("f"), "only this", 0100644, 100);
    else if (failure == QLatin1String("no device"))
        file = new NoDeviceFile(&archive, QStringLiteral("f"), 0);
    else
        file = new FailingReadFile(&archive, QStringLiteral("f"),
                                   failure == QLatin1String("read fails"));
    // addFile() has already placed its entry in the tree; the ones constructed by hand still have
    // to be added.
    if (failure != QLatin1String("short"))
        archive.rootDir()->addEntry(file);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(message));
    QVERIFY(!(wholeTree ? archive.directory()->copyTo(dest) : file->copyTo(dest)));
    QVERIFY2(archive.errorString().contains(target), qPrintable(archive.errorString()));
    // Contents, inode and link count are checked together: rewriting in place would keep the inode
    // but change the bytes, and replacing the file would change the inode.
    QCOMPARE(readFile(target), QByteArray("old contents"));
    QCOMPARE(statOf(target).st_ino, inode);
    QCOMPARE(int(statOf(target).st_nlink), 2);
    // Looks from the top of the temporary directory, so a leftover beside the destination counts
    // as well as one inside it.
    QCOMPARE(leftoverTemporaries(tmp.path()), QStringList());
}

// A directory at a file's name stays, and so does nothing else.
void tst_MoxExtract::fileOverDirectory()
{
    QTemporaryDir tmp;
    // The directory is not empty, so the listing at the end also shows that its contents survived.
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("f/inside"))));
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    archive.addFile(QStringLiteral("f"), "data");
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("Could not create file .*/f: ")));
    QVERIFY(!archive.directory()->copyTo(tmp.path()));
    QCOMPARE(archive.error(), MoxArchive::IoError);
    // The exact listing also rules out a temporary file left behind by the failed attempt.
    QCOMPARE(shapeOf(diskTree(tmp.path())), QStringList({"d f", "d f/inside"}));
}

// A chain far deeper than the descriptors the process may hold, with side
// directories along it, and contents read in an order that jumps between
// the top and the bottom: every file lands, beyond PATH_MAX too.
void tst_MoxExtract::deepTreeWithFewDescriptors()
{
    // Past the depth at which the kept descriptors thin out (64 levels of 16),
    // and a path of 7200 bytes.
    constexpr int depth = 1200;
    // A side directory hangs off every 40th level, starting with the root at level 0.
    constexpr int sideEvery = 40;
    QTemporaryDir tmp;
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    // The entries below are built by hand, so their bytes go straight into the archive's buffer.
    // The cast relies on the device being a QBuffer.
    QByteArray &bytes = static_cast<QBuffer *>(archive.device())->buffer();

    // Side files alternate between the top and the bottom of the chain in
    // archive order.
    QList<int> sideLevels;
    // Gives 0, 1160, 40, 1120 and so on until the two meet. The last pair is 560 and 600, so 30
    // levels are listed.
    for (int low = 0, high = depth - sideEvery; low <= high; low += sideEvery, high -= sideEvery) {
        sideLevels << low;
        // If both counters reached the same level, it would otherwise be listed twice and get two
        // directories named "s".
        if (high != low)
            sideLevels << high;
    }
    // The index equals the depth: chain[0] is the root and chain[depth] the deepest directory.
    QList<MoxArchiveDirectory *> chain{archive.rootDir()};
    for (int level = 1; level <= depth; ++level) {
        auto *dir = new MoxArchiveDirectory(&archive, QStringLiteral("chain"), 040755, QDateTime(),
                                            QString(), QString(), QString());
        QVERIFY(chain.last()->addEntryV2(dir));
        chain << dir;
    }
    const auto addFile = [&](MoxArchiveDirectory *dir, const QString &name,
                             const QByteArray &data) {
        // The entry must be made before its bytes are appended, because the buffer's size at that
        // moment is the file's position. The first file, "0", gets position 0, the next, "1160",
        // position 1, and the one after it position 5.
        dir->addEntry(new MoxArchiveFile(&archive, name, 0100644, QDateTime(), QString(), QString(),
                                         QString(), bytes.size(), data.size()));
        bytes.append(data);
    };
    // The order of this loop becomes the archive order, which makes extraction jump between
    // shallow and deep directories.
    for (const int level : std::as_const(sideLevels)) {
        auto *side = new MoxArchiveDirectory(&archive, QStringLiteral("s"), 040755, QDateTime(),
                                             QString(), QString(), QString());
        QVERIFY(chain[level]->addEntryV2(side));
        addFile(side, QStringLiteral("f"), QByteArray::number(level));
    }
    addFile(chain.last(), QStringLiteral("bottom"), "bottom");

    {
        // Far below the 1200 levels, so the extraction cannot keep every directory of the chain
        // open. The scope ends before the tree is read back, so only the copy has to manage with
        // so few.
        const DescriptorLimit limit(128);
        QVERIFY2(archive.directory()->copyTo(tmp.path()), qPrintable(archive.errorString()));
    }
    // Repeats the name once per level: below(2) is "chain", "chain", and below(0) is empty and
    // stands for the top.
    const auto below = [](int level) { return QStringList(level, QStringLiteral("chain")); };
    // The path goes in as separate components, because a single string of this length exceeds what
    // a system call accepts. Each file holds its own level as text, so swapped contents would
    // show.
    for (const int level : std::as_const(sideLevels))
        QCOMPARE(readBelow(tmp.path(), below(level) << QStringLiteral("s") << QStringLiteral("f")),
                 QByteArray::number(level));
    QCOMPARE(readBelow(tmp.path(), below(depth) << QStringLiteral("bottom")), QByteArray("bottom"));

    // One entry by its path, into a fresh destination.
    QTemporaryDir single;
    // The joined string may exceed PATH_MAX because it is looked up in the archive; the disk side
    // still has to go down step by step.
    const QString path = below(depth).join(QLatin1Char('/')) + QStringLiteral("/bottom");
    {
        const DescriptorLimit limit(128);
        QVERIFY2(archive.directory()->copyEntryTo(path, single.path()),
                 qPrintable(archive.errorString()));
    }
    QCOMPARE(readBelow(single.path(), below(depth) << QStringLiteral("bottom")),
             QByteArray("bottom"));
    // The archive has a directory "s" right at the top. Its absence shows that directories on the
    // way are created without their other contents.
    QCOMPARE(readBelow(single.path(), QStringList{QStringLiteral("s")}), QByteArray("<missing>"));
    // Taken down here, before the QTemporaryDir destructors run, because paths this long cannot be
    // named in one system call.
    removeDeepTree(tmp.path());
    removeDeepTree(single.path());
}

// copyEntryTo() puts one entry at its own path below the destination and
// nothing else there.
void tst_MoxExtract::entryToItsPath_data()
{
    // "planted" lists files that already exist below the destination, each containing "old".
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("planted");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("file") << "a/b/f" << QStringList() << true
                          << QStringList{"d a", "d a/b", "f a/b/f=f"};
    // The leading slash, the "." and the doubled slash are dropped before the lookup, so this
    // finds the same entry as the row above.
    QTest::newRow("file, with dot and slashes")
        << "/a/./b//f" << QStringList() << true << QStringList{"d a", "d a/b", "f a/b/f=f"};
    // A directory brings everything below it, here f and l, while its sibling a/other stays out.
    QTest::newRow("directory") << "a/b" << QStringList() << true
                               << QStringList{"d a", "d a/b", "f a/b/f=f", "l a/b/l->f"};
    // Only the link is copied. Its target f is not brought along, so it dangles on disk.
    QTest::newRow("link") << "a/b/l" << QStringList() << true
                          << QStringList{"d a", "d a/b", "l a/b/l->f"};
    // What stands at a link's place stays, as in a whole extraction.
    QTest::newRow("link over a file")
        << "a/b/l" << QStringList{"a/b/l"} << true << QStringList{"d a", "d a/b", "f a/b/l=old"};
    // Unlike a link, a file replaces the file that stands at its place.
    QTest::newRow("file over a file")
        << "a/b/f" << QStringList{"a/b/f"} << true << QStringList{"d a", "d a/b", "f a/b/f=f"};
    QTest::newRow("missing") << "a/nope" << QStringList() << false << QStringList();
    // The ".." is not resolved against the top, although a/b/f itself exists.
    QTest::newRow("above the top") << "../a/b/f" << QStringList() << false << QStringList();
    // The top has no path of its own below the destination, so it cannot be copied this way.
    QTest::newRow("the top itself") << "." << QStringList() << false << QStringList();
}

void tst_MoxExtract::entryToItsPath()
{
    QFETCH(QString, path);
    QFETCH(QStringList, planted);
    QFETCH(bool, ok);
    QFETCH(QStringList, expected);
    QTemporaryDir tmp;
    const QString dest = tmp.filePath(QStringLiteral("dest"));
    for (const QString &name : std::as_const(planted)) {
        // The planted file needs its parent directories, and making them also creates the
        // destination.
        QVERIFY(QDir().mkpath(QFileInfo(dest + QLatin1Char('/') + name).path()));
        QVERIFY(writeFile(dest + QLatin1Char('/') + name, "old"));
    }
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    // "top" and "a/other" appear in no expected listing; they are there to show up if too much is
    // copied.
    archive.addFile(QStringLiteral("top"), "top");
    archive.addFile(QStringLiteral("a/b/f"), "f");
    archive.addLink(QStringLiteral("a/b/l"), QStringLiteral("f"));
    archive.addFile(QStringLiteral("a/other"), "other");

    // The failing rows have different messages, so any text at all is accepted here and the path
    // is looked for in the error afterwards.
    if (!ok)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".")));
    QCOMPARE(archive.directory()->copyEntryTo(path, dest), ok);
    if (ok) {
        QCOMPARE(shapeOf(diskTree(dest)), expected);
    } else {
        // The error quotes the path as the caller wrote it.
        QVERIFY2(archive.errorString().contains(path), qPrintable(archive.errorString()));
        // The failing rows plant nothing, so a destination that exists now would have been made by
        // the failed call.
        QVERIFY(!QFileInfo::exists(dest));
    }
}

// The directories on the way are opened without following links, as in a
// whole extraction; the lstat() check the tool once made left a window.
void tst_MoxExtract::entryPathThroughPlantedLink()
{
    QTemporaryDir tmp;
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    const QString dest = tmp.filePath(QStringLiteral("dest"));
    QVERIFY(QDir().mkpath(outside));
    // The first step, a, is a real directory and may be entered; only b is a link.
    QVERIFY(QDir().mkpath(dest + QStringLiteral("/a")));
    QVERIFY(QFile::link(outside, dest + QStringLiteral("/a/b")));
    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::ReadOnly));
    // The link stands in the middle of the path, with c still to be created beneath it.
    archive.addFile(QStringLiteral("a/b/c/f"), "f");
    const QString message =
        QStringLiteral("Refusing to extract into %1/a/b: the path runs through a symbolic link")
            .arg(dest);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    QVERIFY(!archive.directory()->copyEntryTo(QStringLiteral("a/b/c/f"), dest));
    // The warning and the stored error must be the same text, and it names the link a/b, not the
    // entry that was asked for.
    QCOMPARE(archive.errorString(), message);
    QCOMPARE(archive.error(), MoxArchive::SafetyError);
    // Empty means that not even the directory c was created through the link.
    QCOMPARE(shapeOf(diskTree(outside)), QStringList());
}

// The guiless main sets up a QCoreApplication, so the test needs no display. The moc output is
// included below because a class with Q_OBJECT that is defined in a source file needs its
// generated code in that same file.
QTEST_GUILESS_MAIN(tst_MoxExtract)
#include "tst_moxextract.moc"
