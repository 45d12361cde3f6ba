// What extraction and archiving keep besides the contents: permission bits
// under the umask, modification times of files, directories and links, the
// links themselves, hard links, FIFOs and owners. One tree goes through our
// writers and the peers' (GNU tar, bsdtar, Info-ZIP zip, 7zz) and comes out
// through our extraction and theirs; every row compares what it gets with
// lstat() of the original, for what its format can store.

#include "robustnesstest.h"

#ifdef MOX_HAVE_ZIP
#include <MoxArchive/moxzip.h>
#endif

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace MoxTest;

class tst_MoxMetadata : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void roundTrip_data();
    void roundTrip();
    void umaskMasks_data();
    void umaskMasks();
    void timesOnlyWhenAsked();
    void ownersOnlyWhenAsked();
    void ownerNamesBeforeIds();
    void specialBitsOnlyWhenAsked();
    void readOnlyDirectoryExtractedTwice();
    void attributesNeverFollowLinks();
    void hardLinkTargetMissing();
    void hardLinkToReplacedFile();
    void hardLinkExtractedAlone();
    void tarHeaderIds();
    void tarModeFieldHoldsPermissions();
    void tarGzipWithoutName();
    void zipReaderOwners();
    void arReaderOwners();
    void largeIds();
    void zipAppendKeepsMembers_data();
    void zipAppendKeepsMembers();
    void writersWarnAboutSpecialFiles_data();
    void writersWarnAboutSpecialFiles();

private:
    mode_t savedUmask = 022;
};

// Skips the test when the build leaves the format out.
#define SKIP_UNLESS_BUILT(format)                                                                  \
    do {                                                                                           \
        const QString format_ = (format);                                                          \
        if (!MoxArchiveFormat::forName(format_).isValid())                                         \
            QSKIP(qPrintable(format_ + QLatin1String(" is not part of this build")));              \
    } while (false)

// Fails the test without tar, skips it under a tar that is not GNU tar.
#define REQUIRE_GNU_TAR()                                                                          \
    do {                                                                                           \
        REQUIRE_PEERS(QStringLiteral("tar"));                                                      \
        if (!isGnuTar())                                                                           \
            QSKIP("tar is not GNU tar");                                                           \
    } while (false)

namespace {

// What each row's formats and tools keep.
enum Kept {
    Modes = 0x1,
    FileTimes = 0x2,
    DirTimes = 0x4,
    LinkTimes = 0x8,
    HardLinks = 0x10,
    Fifos = 0x20,
    Owners = 0x40,
    // 7zz extracts a read-only folder with its own default mode.
    ReadOnlyDirMode = 0x80,
    Everything = 0xFF,
};

// The tree but for what a Tree cannot hold: the hard link "hard" to f755,
// the FIFO "fifo", the owners and the mode of "ro", which must stay
// writable until its file is in.
Tree sampleTree()
{
    return {{QStringLiteral("f600"), Node::file("six hundred\n", 0600, t1990)},
            {QStringLiteral("f644"), Node::file("six forty-four\n", 0644, t2040)},
            {QStringLiteral("f755"), Node::file("#!/bin/sh\n", 0755, t2000)},
            {QStringLiteral("d700"), Node::directory(0700, t1995)},
            {QStringLiteral("d700/in"), Node::file("inside\n", 0644, t2000)},
            {QStringLiteral("d750"), Node::directory(0750, t2040)},
            {QStringLiteral("ro"), Node::directory(0755, t1995)},
            {QStringLiteral("ro/inside"), Node::file("read only\n", 0644, t1990)},
            // The link's own time.
            {QStringLiteral("sl"), Node::link(QStringLiteral("f600"), t2030)}};
}

// Every path of the tree, and its top-level names.
const QStringList allPaths = sampleTree().keys()
                             << QStringLiteral("hard") << QStringLiteral("fifo");
const QStringList topNames = allPaths.filter(QRegularExpression(QStringLiteral("^[^/]+$")));

// Owners given to the tree when the test runs as root: ids without names,
// and a user and group the system knows by name.
constexpr uid_t plainUid = 1234;
constexpr gid_t plainGid = 2345;

bool isRoot()
{
    return geteuid() == 0;
}

QByteArray path8(const QString &path)
{
    return QFile::encodeName(path);
}

// The sample tree at top, and what it cannot hold: the hard link, the FIFO,
// the owners (as root) and the read-only "ro".
bool makeSampleTree(const QString &top)
{
    const auto at = [&](const char *name) { return top + QLatin1Char('/') + QLatin1String(name); };
    bool ok = makeTree(top, sampleTree()) && hardLink(at("f755"), at("hard"));
    ok = ok && mkfifo(path8(at("fifo")), 0640) == 0 && chmod(path8(at("fifo")), 0640) == 0 &&
         setFileTime(at("fifo"), t1995);
    if (ok && isRoot()) {
        const struct passwd *daemonUser = getpwnam("daemon");
        const struct group *daemonGroup = getgrnam("daemon");
        ok = lchown(path8(at("f644")), plainUid, plainGid) == 0 &&
             lchown(path8(at("d750")), plainUid, plainGid) == 0 &&
             lchown(path8(at("sl")), plainUid, plainGid) == 0 &&
             (!daemonUser || !daemonGroup ||
              lchown(path8(at("f755")), daemonUser->pw_uid, daemonGroup->gr_gid) == 0);
    }
    // Neither the link nor the owners nor the mode move a time.
    return ok && chmod(path8(at("ro")), 0555) == 0;
}

struct Meta
{
    bool exists = false;
    mode_t type = 0;
    mode_t perm = 0;
    qint64 mtime = 0;
    QString target;
    ino_t inode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray contents;
};

Meta metaOf(const QString &path)
{
    Meta m;
    const struct stat st = statOf(path);
    if (st.st_ino == 0)
        return m;
    m.exists = true;
    m.type = st.st_mode & S_IFMT;
    m.perm = st.st_mode & 07777;
    m.mtime = st.st_mtim.tv_sec;
    m.inode = st.st_ino;
    m.uid = st.st_uid;
    m.gid = st.st_gid;
    if (S_ISLNK(st.st_mode))
        m.target = linkTarget(path);
    else if (S_ISREG(st.st_mode))
        m.contents = readFile(path);
    return m;
}

QString octal(mode_t mode)
{
    return QString::number(uint(mode), 8);
}

// Compares what came out at out with the tree at src for what kept says;
// empty when they agree, else one line per difference.
QStringList compareTrees(const QString &src, const QString &out, int kept, bool ownersExpected)
{
    QStringList faults;
    const auto fault = [&](const QString &path, const QString &what) {
        faults << path + QLatin1String(": ") + what;
    };
    for (const QString &path : allPaths) {
        const Meta a = metaOf(src + QLatin1Char('/') + path);
        const Meta b = metaOf(out + QLatin1Char('/') + path);
        const bool isFifo = a.type == S_IFIFO;
        if (isFifo && !(kept & Fifos)) {
            // Not stored: nothing may stand in its place.
            if (b.exists)
                fault(path, QStringLiteral("a FIFO the format cannot store came out"));
            continue;
        }
        if (!b.exists) {
            fault(path, QStringLiteral("missing"));
            continue;
        }
        if (a.type != b.type) {
            fault(path, QStringLiteral("type %1, not %2").arg(octal(b.type), octal(a.type)));
            continue;
        }
        const bool isDir = a.type == S_IFDIR;
        const bool isLink = a.type == S_IFLNK;
        const bool readOnlyDir = isDir && (a.perm & 0200) == 0;
        const bool modeKept = (kept & Modes) && (!readOnlyDir || (kept & ReadOnlyDirMode));
        if (!isLink && modeKept && a.perm != b.perm)
            fault(path, QStringLiteral("mode %1, not %2").arg(octal(b.perm), octal(a.perm)));
        const int timeKept = isLink ? LinkTimes : isDir ? DirTimes : FileTimes;
        if ((kept & timeKept) && a.mtime != b.mtime)
            fault(path, QStringLiteral("mtime %1, not %2").arg(b.mtime).arg(a.mtime));
        if (a.target != b.target)
            fault(path, QStringLiteral("link target %1, not %2").arg(b.target, a.target));
        if (a.contents != b.contents)
            fault(path, QStringLiteral("other contents"));
        if (isRoot() && (kept & Owners) && ownersExpected && (a.uid != b.uid || a.gid != b.gid))
            fault(path, QStringLiteral("owner %1:%2, not %3:%4")
                            .arg(b.uid)
                            .arg(b.gid)
                            .arg(a.uid)
                            .arg(a.gid));
        if (isRoot() && !ownersExpected && (b.uid != 0 || b.gid != 0))
            fault(path,
                  QStringLiteral("owner %1:%2 changed without being asked").arg(b.uid).arg(b.gid));
    }
    const Meta file = metaOf(out + QLatin1String("/f755"));
    const Meta link = metaOf(out + QLatin1String("/hard"));
    if ((kept & HardLinks) && file.inode != link.inode)
        faults << QStringLiteral("hard: not a hard link to f755");
    if (!(kept & HardLinks) && file.exists && file.inode == link.inode)
        faults << QStringLiteral("hard: linked, but the format has no hard links");
    return faults;
}

// The format's archive class from the library's table; ZIP members carry
// exact Unix times, which the two-second DOS time cannot hold.
std::unique_ptr<MoxArchive> newArchive(const QString &format, const QString &fileName)
{
    std::unique_ptr<MoxArchive> archive = Robustness::createArchive(format, nullptr, fileName);
#ifdef MOX_HAVE_ZIP
    if (auto *zip = dynamic_cast<MoxZip *>(archive.get()))
        zip->setExtraField(MoxZip::ModificationTime);
#endif
    return archive;
}

// The top-level names a peer archiver is given: the ZIP and 7z tools would
// read a FIFO's contents, and their formats cannot hold one anyway.
QStringList namesFor(const QString &format)
{
    QStringList names = topNames;
    if (format != QLatin1String("tar"))
        names.removeAll(QStringLiteral("fifo"));
    return names;
}

// Archives the tree's top-level names into archive, with our writer
// ("mox") or the peer program producer; the failure's text, or empty.
QString produce(const QString &producer, const QString &format, const QString &tree,
                const QString &archive)
{
    if (producer == QLatin1String("mox")) {
        std::unique_ptr<MoxArchive> writer = newArchive(format, archive);
        if (!writer || !writer->open(QIODevice::WriteOnly))
            return QStringLiteral("cannot open %1 for writing").arg(archive);
        // ZIP and 7z leave the FIFO out, with a warning.
        if (format != QLatin1String("tar"))
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("Leaving out .*fifo")));
        const bool added = writer->addLocalDirectory(tree, QString());
        const QString reason = writer->errorString();
        if (!writer->close() || !added)
            return reason;
        return QString();
    }
    QStringList args;
    if (producer == QLatin1String("tar") || producer == QLatin1String("bsdtar"))
        args << QStringLiteral("-cf") << archive;
    else if (producer == QLatin1String("zip"))
        args << QStringLiteral("-qry") << archive;
    else if (producer == QLatin1String("7zz"))
        args << QStringLiteral("a") << QStringLiteral("-bd") << QStringLiteral("-snl") << archive;
    args << namesFor(format);
    return runPeer(producer, args, tree).failure();
}

// Extracts archive into out, with our reader ("mox") or the peer program
// extractor; the failure's text, or empty.
QString extract(const QString &extractor, const QString &format, const QString &archive,
                const QString &out, MoxArchive::ExtractionFlags flags)
{
    QDir().mkpath(out);
    if (extractor == QLatin1String("mox")) {
        std::unique_ptr<MoxArchive> reader = newArchive(format, archive);
        if (!reader || !reader->open(QIODevice::ReadOnly))
            return QStringLiteral("cannot open %1").arg(archive);
        if (!reader->directory()->copyTo(out, true, flags))
            return reader->errorString();
        return QString();
    }
    QStringList args;
    // Numeric ids, so that the owners compared are the ids our tar writes.
    if (extractor == QLatin1String("tar"))
        args << QStringLiteral("--numeric-owner") << QStringLiteral("-xf") << archive;
    else if (extractor == QLatin1String("bsdtar"))
        args << QStringLiteral("--numeric-owner") << QStringLiteral("-xpf") << archive;
    else if (extractor == QLatin1String("unzip"))
        args << QStringLiteral("-q") << archive;
    else if (extractor == QLatin1String("7zz"))
        args << QStringLiteral("x") << QStringLiteral("-bd") << archive;
    return runPeer(extractor, args, out).failure();
}

struct TempTree
{
    QTemporaryDir dir;
    QString src() const { return dir.filePath(QStringLiteral("src")); }
    QString archive(const QString &format) const
    {
        return dir.filePath(QStringLiteral("archive.") + format);
    }
    QString out(const QString &name = QStringLiteral("out")) const { return dir.filePath(name); }
};

// Makes read-only directories writable again, so that QTemporaryDir can
// remove the tree when the test does not run as root.
void unlock(const QString &top)
{
    for (const char *name : {"ro", "src/ro", "out/ro", "again/ro"})
        chmod(path8(top + QLatin1Char('/') + name).constData(), 0755);
}

// Whether the tar on PATH is GNU tar; REQUIRE_GNU_TAR() checks it is there.
bool isGnuTar()
{
    return runPeer(QStringLiteral("tar"), {QStringLiteral("--version")}).out.contains("GNU tar");
}

} // namespace

void tst_MoxMetadata::initTestCase()
{
    // Every mode of the tree passes through this umask unchanged.
    savedUmask = umask(022);
}

void tst_MoxMetadata::cleanupTestCase()
{
    umask(savedUmask);
}

void tst_MoxMetadata::roundTrip_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("producer");
    QTest::addColumn<QString>("extractor");
    QTest::addColumn<int>("kept");
    // tar holds everything the tree has.
    QTest::newRow("tar: ours -> ours") << "tar"
                                       << "mox"
                                       << "mox" << int(Everything);
    QTest::newRow("tar: ours -> GNU tar") << "tar"
                                          << "mox"
                                          << "tar" << int(Everything);
    QTest::newRow("tar: ours -> bsdtar") << "tar"
                                         << "mox"
                                         << "bsdtar" << int(Everything);
    QTest::newRow("tar: GNU tar -> ours") << "tar"
                                          << "tar"
                                          << "mox" << int(Everything);
    QTest::newRow("tar: bsdtar -> ours") << "tar"
                                         << "bsdtar"
                                         << "mox" << int(Everything);
    // ZIP has no hard links or FIFOs; our writer stores no owners, Info-ZIP
    // does (its "ux" field); unzip sets no link's time.
    const int zipKept = Modes | FileTimes | DirTimes | LinkTimes | ReadOnlyDirMode;
    QTest::newRow("zip: ours -> ours") << "zip"
                                       << "mox"
                                       << "mox" << zipKept;
    QTest::newRow("zip: ours -> unzip") << "zip"
                                        << "mox"
                                        << "unzip" << (zipKept & ~LinkTimes);
    QTest::newRow("zip: Info-ZIP -> ours") << "zip"
                                           << "zip"
                                           << "mox" << (zipKept | Owners);
    // 7z has no hard links, FIFOs or owners.
    const int sevenKept = Modes | FileTimes | DirTimes | LinkTimes | ReadOnlyDirMode;
    QTest::newRow("7z: ours -> ours") << "7z"
                                      << "mox"
                                      << "mox" << sevenKept;
    QTest::newRow("7z: ours -> 7zz") << "7z"
                                     << "mox"
                                     << "7zz" << (sevenKept & ~ReadOnlyDirMode);
    QTest::newRow("7z: 7zz -> ours") << "7z"
                                     << "7zz"
                                     << "mox" << sevenKept;
}

void tst_MoxMetadata::roundTrip()
{
    QFETCH(QString, format);
    QFETCH(QString, producer);
    QFETCH(QString, extractor);
    QFETCH(int, kept);
    SKIP_UNLESS_BUILT(format);
    QStringList peers{producer, extractor};
    peers.removeAll(QStringLiteral("mox"));
    const QString missing = missingPeers(peers);
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    if (peers.contains(QStringLiteral("tar")))
        REQUIRE_GNU_TAR();

    TempTree t;
    QVERIFY(t.dir.isValid());
    QVERIFY(makeSampleTree(t.src()));
    const QString archive = t.archive(format);
    const QString produced = produce(producer, format, t.src(), archive);
    QVERIFY2(produced.isEmpty(), qPrintable(produced));
    // Ours: with owners asked for; the peers restore them as root anyway
    // (unzip and 7zz never here).
    const MoxArchive::ExtractionFlags flags = MoxArchive::RestoreTimes | MoxArchive::RestoreOwners;
    const QString extracted = extract(extractor, format, archive, t.out(), flags);
    QVERIFY2(extracted.isEmpty(), qPrintable(extracted));
    const bool ownersExpected = extractor == QLatin1String("mox") ||
                                extractor == QLatin1String("tar") ||
                                extractor == QLatin1String("bsdtar");
    const QStringList faults = compareTrees(t.src(), t.out(), kept, ownersExpected);
    unlock(t.dir.path());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void tst_MoxMetadata::umaskMasks_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 027") << 027;
    QTest::newRow("umask 077") << 077;
    QTest::newRow("umask 000") << 0;
}

void tst_MoxMetadata::umaskMasks()
{
    // Recorded bits, masked by the umask and never more: with umask 000 a
    // 0600 file stays 0600.
    QFETCH(int, mask);
    SKIP_UNLESS_BUILT("tar");
    REQUIRE_GNU_TAR();
    TempTree t;
    QVERIFY(makeSampleTree(t.src()));
    const QString archive = t.archive(QStringLiteral("tar"));
    QVERIFY(produce(QStringLiteral("tar"), QStringLiteral("tar"), t.src(), archive).isEmpty());
    umask(mode_t(mask));
    const QString extracted = extract(QStringLiteral("mox"), QStringLiteral("tar"), archive,
                                      t.out(), MoxArchive::NoExtractionFlags);
    umask(022);
    QVERIFY2(extracted.isEmpty(), qPrintable(extracted));
    for (const QString &path : allPaths) {
        const Meta a = metaOf(t.src() + QLatin1Char('/') + path);
        const Meta b = metaOf(t.out() + QLatin1Char('/') + path);
        if (a.type == S_IFLNK)
            continue;
        QVERIFY2(b.exists, qPrintable(path));
        QCOMPARE(octal(b.perm), octal(a.perm & ~mode_t(mask)));
    }
    unlock(t.dir.path());
}

void tst_MoxMetadata::timesOnlyWhenAsked()
{
    // Without RestoreTimes everything gets the time of the extraction, as
    // copyTo() always did.
    SKIP_UNLESS_BUILT("tar");
    TempTree t;
    QVERIFY(makeSampleTree(t.src()));
    const QString archive = t.archive(QStringLiteral("tar"));
    QVERIFY(produce(QStringLiteral("mox"), QStringLiteral("tar"), t.src(), archive).isEmpty());
    const qint64 before = QDateTime::currentSecsSinceEpoch() - 1;
    QVERIFY(extract(QStringLiteral("mox"), QStringLiteral("tar"), archive, t.out(),
                    MoxArchive::NoExtractionFlags)
                .isEmpty());
    for (const char *path : {"f600", "f644", "d700", "ro", "sl"})
        QVERIFY2(metaOf(t.out() + QLatin1Char('/') + QLatin1String(path)).mtime >= before, path);
    unlock(t.dir.path());
}

void tst_MoxMetadata::ownersOnlyWhenAsked()
{
    if (!isRoot())
        QSKIP("changing owners needs root");
    SKIP_UNLESS_BUILT("tar");
    TempTree t;
    QVERIFY(makeSampleTree(t.src()));
    const QString archive = t.archive(QStringLiteral("tar"));
    QVERIFY(produce(QStringLiteral("mox"), QStringLiteral("tar"), t.src(), archive).isEmpty());
    QVERIFY(extract(QStringLiteral("mox"), QStringLiteral("tar"), archive, t.out(),
                    MoxArchive::RestoreTimes)
                .isEmpty());
    // compareTrees() checks that nothing belongs to anyone but root.
    const QStringList faults = compareTrees(t.src(), t.out(), Everything, false);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void tst_MoxMetadata::ownerNamesBeforeIds()
{
    // As GNU tar: a name the system knows wins over the recorded id; an
    // unknown name leaves the id.
    if (!isRoot())
        QSKIP("changing owners needs root");
    const struct passwd *daemonUser = getpwnam("daemon");
    const struct group *daemonGroup = getgrnam("daemon");
    if (!daemonUser || !daemonGroup)
        QSKIP("needs the daemon user and group");
    SKIP_UNLESS_BUILT("tar");
    REQUIRE_GNU_TAR();
    TempTree t;
    QVERIFY(QDir().mkpath(t.src()));
    QVERIFY(writeFile(t.src() + QLatin1String("/named"), "n"));
    QVERIFY(writeFile(t.src() + QLatin1String("/unnamed"), "u"));
    const QString archive = t.archive(QStringLiteral("tar"));
    PEER_OK(runPeer(QStringLiteral("tar"),
                    {"-cf", archive, "--owner=daemon:4321", "--group=daemon:4322", "named"},
                    t.src()));
    PEER_OK(runPeer(
        QStringLiteral("tar"),
        {"-rf", archive, "--owner=nosuchuser-mox:4321", "--group=nosuchgroup-mox:4322", "unnamed"},
        t.src()));
    QVERIFY(extract(QStringLiteral("mox"), QStringLiteral("tar"), archive, t.out(),
                    MoxArchive::RestoreOwners)
                .isEmpty());
    const Meta named = metaOf(t.out() + QLatin1String("/named"));
    QCOMPARE(named.uid, daemonUser->pw_uid);
    QCOMPARE(named.gid, daemonGroup->gr_gid);
    const Meta unnamed = metaOf(t.out() + QLatin1String("/unnamed"));
    QCOMPARE(unnamed.uid, uid_t(4321));
    QCOMPARE(unnamed.gid, gid_t(4322));
}

void tst_MoxMetadata::specialBitsOnlyWhenAsked()
{
    SKIP_UNLESS_BUILT("tar");
    REQUIRE_GNU_TAR();
    TempTree t;
    QVERIFY(QDir().mkpath(t.src() + QLatin1String("/shared")));
    QVERIFY(writeFile(t.src() + QLatin1String("/setuid"), "#!/bin/sh\n"));
    QCOMPARE(chmod(path8(t.src() + QLatin1String("/setuid")), 04755), 0);
    QCOMPARE(chmod(path8(t.src() + QLatin1String("/shared")), 01777), 0);
    const QString archive = t.archive(QStringLiteral("tar"));
    PEER_OK(runPeer(QStringLiteral("tar"), {"-cf", archive, "setuid", "shared"}, t.src()));
    QVERIFY(extract(QStringLiteral("mox"), QStringLiteral("tar"), archive, t.out(),
                    MoxArchive::NoExtractionFlags)
                .isEmpty());
    QCOMPARE(octal(metaOf(t.out() + QLatin1String("/setuid")).perm), octal(0755));
    QCOMPARE(octal(metaOf(t.out() + QLatin1String("/shared")).perm), octal(0755));
    const QString again = t.out(QStringLiteral("special"));
    QVERIFY(extract(QStringLiteral("mox"), QStringLiteral("tar"), archive, again,
                    MoxArchive::RestoreSpecialBits)
                .isEmpty());
    QCOMPARE(octal(metaOf(again + QLatin1String("/setuid")).perm), octal(04755));
    QCOMPARE(octal(metaOf(again + QLatin1String("/shared")).perm), octal(01755));
}

void tst_MoxMetadata::readOnlyDirectoryExtractedTwice()
{
    // The directory's mode comes last, so that its file can be written, and
    // a second extraction over the read-only result works as well.
    SKIP_UNLESS_BUILT("tar");
    REQUIRE_GNU_TAR();
    TempTree t;
    QVERIFY(makeSampleTree(t.src()));
    const QString archive = t.archive(QStringLiteral("tar"));
    QVERIFY(produce(QStringLiteral("tar"), QStringLiteral("tar"), t.src(), archive).isEmpty());
    for (int round = 0; round < 2; ++round) {
        const QString extracted = extract(QStringLiteral("mox"), QStringLiteral("tar"), archive,
                                          t.out(), MoxArchive::RestoreTimes);
        QVERIFY2(extracted.isEmpty(), qPrintable(extracted));
        QCOMPARE(octal(metaOf(t.out() + QLatin1String("/ro")).perm), octal(0555));
        QCOMPARE(metaOf(t.out() + QLatin1String("/ro")).mtime, t1995);
        QCOMPARE(readFile(t.out() + QLatin1String("/ro/inside")), QByteArray("read only\n"));
        // The hard link is re-made, not left as a stale copy.
        QCOMPARE(metaOf(t.out() + QLatin1String("/hard")).inode,
                 metaOf(t.out() + QLatin1String("/f755")).inode);
        // Nothing of the temporary names stays behind.
        QCOMPARE(QDir(t.out()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                             QDir::NoDotAndDotDot,
                                         QDir::Name),
                 QStringList({"d700", "d750", "f600", "f644", "f755", "fifo", "hard", "ro", "sl"}));
    }
    unlock(t.dir.path());
}

void tst_MoxMetadata::attributesNeverFollowLinks()
{
    // A link's time and owner go to the link: the file it points at, outside
    // the root, keeps its own. A hard link naming that file is no way out
    // either.
    SKIP_UNLESS_BUILT("tar");
    REQUIRE_PEERS(QStringLiteral("python3"));
    TempTree t;
    const QString victim = t.dir.filePath(QStringLiteral("victim"));
    QVERIFY(writeFile(victim, "keep me"));
    QCOMPARE(chmod(path8(victim), 0640), 0);
    QVERIFY(setFileTime(victim, t2000));
    const Meta before = metaOf(victim);
    const QString archive = t.archive(QStringLiteral("tar"));
    const PeerRun made = runPeer(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys,tarfile,io\n"
                        "victim=sys.argv[2]\n"
                        "with tarfile.open(sys.argv[1],'w',format=tarfile.GNU_FORMAT) as t:\n"
                        "  for name,kind,target in (('esc',tarfile.SYMTYPE,victim),"
                        "('rel',tarfile.SYMTYPE,'../victim'),('hl',tarfile.LNKTYPE,victim),"
                        "('hl2',tarfile.LNKTYPE,'../victim')):\n"
                        "    i=tarfile.TarInfo(name); i.type=kind; i.linkname=target\n"
                        "    i.mtime=%1; i.uid=%2; i.gid=%3; i.mode=0o4777\n"
                        "    t.addfile(i)\n")
             .arg(t1990)
             .arg(plainUid)
             .arg(plainGid),
         archive, victim});
    PEER_OK(made);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("hard link hl to")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("hard link hl2 to")));
    const QString extracted = extract(
        QStringLiteral("mox"), QStringLiteral("tar"), archive, t.out(),
        MoxArchive::RestoreTimes | MoxArchive::RestoreOwners | MoxArchive::RestoreSpecialBits);
    QVERIFY2(extracted.isEmpty(), qPrintable(extracted));
    const Meta after = metaOf(victim);
    QCOMPARE(after.mtime, before.mtime);
    QCOMPARE(octal(after.perm), octal(before.perm));
    QCOMPARE(after.uid, before.uid);
    QCOMPARE(after.contents, before.contents);
    const Meta link = metaOf(t.out() + QLatin1String("/esc"));
    QCOMPARE(link.type, mode_t(S_IFLNK));
    QCOMPARE(link.mtime, t1990);
    QCOMPARE(metaOf(t.out() + QLatin1String("/rel")).mtime, t1990);
    if (isRoot())
        QCOMPARE(link.uid, plainUid);
    QVERIFY(!metaOf(t.out() + QLatin1String("/hl")).exists);
    QVERIFY(!metaOf(t.out() + QLatin1String("/hl2")).exists);
}

void tst_MoxMetadata::hardLinkTargetMissing()
{
    // A hard link whose file was deleted from the archive is left out, with
    // a warning; the rest is extracted.
    SKIP_UNLESS_BUILT("tar");
    REQUIRE_GNU_TAR();
    TempTree t;
    QVERIFY(QDir().mkpath(t.src()));
    QVERIFY(writeFile(t.src() + QLatin1String("/file"), "data"));
    QVERIFY(hardLink(t.src() + QLatin1String("/file"), t.src() + QLatin1String("/link")));
    QVERIFY(writeFile(t.src() + QLatin1String("/other"), "other"));
    const QString archive = t.archive(QStringLiteral("tar"));
    PEER_OK(runPeer(QStringLiteral("tar"), {"-cf", archive, "file", "link", "other"}, t.src()));
    PEER_OK(runPeer(QStringLiteral("tar"), {"--delete", "-f", archive, "file"}, t.src()));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("hard link link to file")));
    QVERIFY(extract(QStringLiteral("mox"), QStringLiteral("tar"), archive, t.out(),
                    MoxArchive::RestoreTimes)
                .isEmpty());
    QVERIFY(!metaOf(t.out() + QLatin1String("/link")).exists);
    QCOMPARE(readFile(t.out() + QLatin1String("/other")), QByteArray("other"));
}

void tst_MoxMetadata::hardLinkToReplacedFile()
{
    // file, a link to it, then file again with new contents: the link
    // keeps the first contents, as GNU tar extracts it.
    SKIP_UNLESS_BUILT("tar");
    REQUIRE_GNU_TAR();
    TempTree t;
    QVERIFY(QDir().mkpath(t.src()));
    const QString file = t.src() + QLatin1String("/file");
    QVERIFY(writeFile(file, "first"));
    QVERIFY(hardLink(file, t.src() + QLatin1String("/link")));
    const QString archive = t.archive(QStringLiteral("tar"));
    PEER_OK(runPeer(QStringLiteral("tar"), {"-cf", archive, "file", "link"}, t.src()));
    QCOMPARE(unlink(path8(file)), 0);
    QVERIFY(writeFile(file, "second"));
    PEER_OK(runPeer(QStringLiteral("tar"), {"-rf", archive, "file"}, t.src()));

    const QString byTar = t.out(QStringLiteral("bytar"));
    QVERIFY(QDir().mkpath(byTar));
    PEER_OK(runPeer(QStringLiteral("tar"), {"-xf", archive}, byTar));
    QVERIFY(extract(QStringLiteral("mox"), QStringLiteral("tar"), archive, t.out(),
                    MoxArchive::RestoreTimes)
                .isEmpty());
    for (const QString &dir : {byTar, t.out()}) {
        QCOMPARE(readFile(dir + QLatin1String("/file")), QByteArray("second"));
        QCOMPARE(readFile(dir + QLatin1String("/link")), QByteArray("first"));
    }
}

void tst_MoxMetadata::hardLinkExtractedAlone()
{
    // Without its file under the same root, a hard link gets the contents.
    SKIP_UNLESS_BUILT("tar");
    REQUIRE_GNU_TAR();
    TempTree t;
    QVERIFY(QDir().mkpath(t.src() + QLatin1String("/a")));
    QVERIFY(QDir().mkpath(t.src() + QLatin1String("/b")));
    QVERIFY(writeFile(t.src() + QLatin1String("/a/file"), "shared"));
    QVERIFY(hardLink(t.src() + QLatin1String("/a/file"), t.src() + QLatin1String("/b/link")));
    const QString archive = t.archive(QStringLiteral("tar"));
    PEER_OK(runPeer(QStringLiteral("tar"), {"-cf", archive, "a", "b"}, t.src()));
    std::unique_ptr<MoxArchive> reader = newArchive(QStringLiteral("tar"), archive);
    QVERIFY(reader->open(QIODevice::ReadOnly));
    QVERIFY(reader->directory()->copyEntryTo(QStringLiteral("b/link"), t.out(),
                                             MoxArchive::RestoreTimes));
    QCOMPARE(readFile(t.out() + QLatin1String("/b/link")), QByteArray("shared"));
    QVERIFY(!metaOf(t.out() + QLatin1String("/a/file")).exists);
    // Both below one root: linked across the two directories.
    const QString whole = t.out(QStringLiteral("whole"));
    QVERIFY(reader->directory()->copyTo(whole, true, MoxArchive::NoExtractionFlags));
    QCOMPARE(metaOf(whole + QLatin1String("/b/link")).inode,
             metaOf(whole + QLatin1String("/a/file")).inode);
}

void tst_MoxMetadata::tarHeaderIds()
{
    // The ids Python's tarfile reads from our headers: a local file's own,
    // the system's for a name given, 0 for a name it does not know.
    SKIP_UNLESS_BUILT("tar");
    REQUIRE_PEERS(QStringLiteral("python3"));
    const struct passwd *daemonUser = getpwnam("daemon");
    const struct group *daemonGroup = getgrnam("daemon");
    if (!daemonUser || !daemonGroup)
        QSKIP("needs the daemon user and group");
    TempTree t;
    QVERIFY(QDir().mkpath(t.src()));
    const QString local = t.src() + QLatin1String("/local");
    QVERIFY(writeFile(local, "local"));
    const uid_t localUid = isRoot() ? plainUid : geteuid();
    const gid_t localGid = isRoot() ? plainGid : getegid();
    if (isRoot())
        QCOMPARE(chown(path8(local), plainUid, plainGid), 0);
    const QString archive = t.archive(QStringLiteral("tar"));
    {
        std::unique_ptr<MoxArchive> writer = newArchive(QStringLiteral("tar"), archive);
        QVERIFY(writer->open(QIODevice::WriteOnly));
        QVERIFY(writer->addLocalFile(local, QStringLiteral("local")));
        QVERIFY(writer->writeFile(QStringLiteral("named"), "n", 0100640, QStringLiteral("daemon"),
                                  QStringLiteral("daemon")));
        QVERIFY(writer->writeFile(QStringLiteral("unknown"), "u", 0100644,
                                  QStringLiteral("nosuchuser-mox"),
                                  QStringLiteral("nosuchgroup-mox")));
        QVERIFY(writer->writeDir(QStringLiteral("dir"), QStringLiteral("daemon"),
                                 QStringLiteral("nosuchgroup-mox")));
        QVERIFY(writer->close());
    }
    const PeerRun r =
        runPeer(QStringLiteral("python3"), {QStringLiteral("-c"),
                                            QStringLiteral("import sys,tarfile\n"
                                                           "for m in tarfile.open(sys.argv[1]):\n"
                                                           "  print(m.name, m.uid, m.gid)\n"),
                                            archive});
    PEER_OK(r);
    QCOMPARE(QString::fromLocal8Bit(r.out),
             QStringLiteral("local %1 %2\nnamed %3 %4\nunknown 0 0\ndir %3 0\n")
                 .arg(localUid)
                 .arg(localGid)
                 .arg(daemonUser->pw_uid)
                 .arg(daemonGroup->gr_gid));
}

void tst_MoxMetadata::tarModeFieldHoldsPermissions()
{
    // No type bits in the mode field, as GNU tar writes it; Python's tarfile
    // hands the field over as it is.
    SKIP_UNLESS_BUILT("tar");
    REQUIRE_PEERS(QStringLiteral("python3"));
    TempTree t;
    QVERIFY(makeSampleTree(t.src()));
    const QString archive = t.archive(QStringLiteral("tar"));
    QVERIFY(produce(QStringLiteral("mox"), QStringLiteral("tar"), t.src(), archive).isEmpty());
    const PeerRun r =
        runPeer(QStringLiteral("python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sys,tarfile\n"
                                "for m in tarfile.open(sys.argv[1]):\n"
                                "  print(m.name, oct(m.mode), m.type.decode(), m.mtime)\n"),
                 archive});
    PEER_OK(r);
    QStringList lines = QString::fromLocal8Bit(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    // Type 6: a FIFO, as GNU tar stores it; type 1: the hard link; the
    // link's own time, not its target's.
    QCOMPARE(lines, QStringList({QStringLiteral("d700 0o700 5 %1").arg(t1995),
                                 QStringLiteral("d700/in 0o644 0 %1").arg(t2000),
                                 QStringLiteral("d750 0o750 5 %1").arg(t2040),
                                 QStringLiteral("f600 0o600 0 %1").arg(t1990),
                                 QStringLiteral("f644 0o644 0 %1").arg(t2040),
                                 QStringLiteral("f755 0o755 0 %1").arg(t2000),
                                 QStringLiteral("fifo 0o640 6 %1").arg(t1995),
                                 QStringLiteral("hard 0o755 1 %1").arg(t2000),
                                 QStringLiteral("ro 0o555 5 %1").arg(t1995),
                                 QStringLiteral("ro/inside 0o644 0 %1").arg(t1990),
                                 QStringLiteral("sl 0o777 2 %1").arg(t2030)}));
    unlock(t.dir.path());
}

void tst_MoxMetadata::tarGzipWithoutName()
{
    // A .tar.gz we write names no file in its gzip header: "gunzip -N",
    // which restores the recorded name, accepts it.
#ifndef MOX_HAVE_COMPRESSION
    QSKIP("needs compression");
#endif
    SKIP_UNLESS_BUILT("tar");
    REQUIRE_PEERS(QStringLiteral("gzip"));
    TempTree t;
    const QString archive = t.dir.filePath(QStringLiteral("a.tar.gz"));
    {
        std::unique_ptr<MoxArchive> tar = newArchive(QStringLiteral("tar"), archive);
        QVERIFY(tar->open(QIODevice::WriteOnly));
        QVERIFY(tar->writeFile(QStringLiteral("x"), "x"));
        QVERIFY(tar->close());
    }
    const QByteArray head = readFile(archive).left(4);
    QCOMPARE(int(uchar(head.at(3))) & 0x08, 0);
    const PeerRun r =
        runPeer(QStringLiteral("gzip"), {QStringLiteral("-d"), QStringLiteral("-N"), archive});
    PEER_OK(r);
    QVERIFY(QFile::exists(t.dir.filePath(QStringLiteral("a.tar"))));
}

void tst_MoxMetadata::zipReaderOwners()
{
    // Info-ZIP's "ux" field gives uid and gid.
    SKIP_UNLESS_BUILT("zip");
    REQUIRE_PEERS(QStringLiteral("zip"));
    TempTree t;
    QVERIFY(makeSampleTree(t.src()));
    const QString archive = t.archive(QStringLiteral("zip"));
    QVERIFY(produce(QStringLiteral("zip"), QStringLiteral("zip"), t.src(), archive).isEmpty());
    std::unique_ptr<MoxArchive> reader = newArchive(QStringLiteral("zip"), archive);
    QVERIFY(reader->open(QIODevice::ReadOnly));
    const Meta f644 = metaOf(t.src() + QLatin1String("/f644"));
    const MoxArchiveEntry *entry = reader->directory()->entry(QStringLiteral("f644"));
    QVERIFY(entry);
    QCOMPARE(entry->uid(), qint64(f644.uid));
    QCOMPARE(entry->gid(), qint64(f644.gid));
    unlock(t.dir.path());
}

void tst_MoxMetadata::arReaderOwners()
{
    // binutils' ar with U records the real ids (D, its default, zeros).
    SKIP_UNLESS_BUILT("ar");
    REQUIRE_PEERS(QStringLiteral("ar"));
    TempTree t;
    const QString member = t.dir.filePath(QStringLiteral("member.o"));
    QVERIFY(writeFile(member, "object"));
    if (isRoot())
        QCOMPARE(chown(path8(member), plainUid, plainGid), 0);
    const Meta source = metaOf(member);
    const QString archive = t.dir.filePath(QStringLiteral("lib.a"));
    PEER_OK(runPeer(QStringLiteral("ar"), {"rcU", archive, "member.o"}, t.dir.path()));
    std::unique_ptr<MoxArchive> ar = newArchive(QStringLiteral("ar"), archive);
    QVERIFY(ar->open(QIODevice::ReadOnly));
    const MoxArchiveEntry *entry = ar->directory()->entry(QStringLiteral("member.o"));
    QVERIFY(entry);
    QCOMPARE(entry->uid(), qint64(source.uid));
    QCOMPARE(entry->gid(), qint64(source.gid));
}

void tst_MoxMetadata::largeIds()
{
    // Ids beyond 7 octal digits: read from pax records, written in GNU
    // base-256, which GNU tar reads; restored as they are.
    SKIP_UNLESS_BUILT("tar");
    REQUIRE_PEERS(QStringLiteral("python3"));
    REQUIRE_GNU_TAR();
    constexpr qint64 large = 3000000000;
    TempTree t;
    const QString archive = t.archive(QStringLiteral("tar"));
    const PeerRun made = runPeer(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys,tarfile,io\n"
                        "with tarfile.open(sys.argv[1],'w',format=tarfile.PAX_FORMAT) as t:\n"
                        "  i=tarfile.TarInfo('big'); i.uid=%1; i.gid=%1+1; i.size=1\n"
                        "  t.addfile(i, io.BytesIO(b'x'))\n")
             .arg(large),
         archive});
    PEER_OK(made);
    {
        std::unique_ptr<MoxArchive> reader = newArchive(QStringLiteral("tar"), archive);
        QVERIFY(reader->open(QIODevice::ReadOnly));
        const MoxArchiveEntry *entry = reader->directory()->entry(QStringLiteral("big"));
        QVERIFY(entry);
        QCOMPARE(entry->uid(), large);
        QCOMPARE(entry->gid(), large + 1);
        if (isRoot()) {
            QVERIFY(reader->directory()->copyTo(t.out(), true, MoxArchive::RestoreOwners));
            const Meta big = metaOf(t.out() + QLatin1String("/big"));
            QCOMPARE(qint64(big.uid), large);
            QCOMPARE(qint64(big.gid), large + 1);
        }
    }
    if (!isRoot())
        return;
    // Ours, from the local file's own ids.
    const QString ours = t.dir.filePath(QStringLiteral("ours.tar"));
    {
        std::unique_ptr<MoxArchive> writer = newArchive(QStringLiteral("tar"), ours);
        QVERIFY(writer->open(QIODevice::WriteOnly));
        QVERIFY(writer->addLocalFile(t.out() + QLatin1String("/big"), QStringLiteral("big")));
        QVERIFY(writer->close());
    }
    const PeerRun listed = runPeer(
        QStringLiteral("tar"), {QStringLiteral("--numeric-owner"), QStringLiteral("-tvf"), ours});
    PEER_OK(listed);
    QVERIFY2(listed.out.contains(QByteArray::number(large) + '/' + QByteArray::number(large + 1)),
             listed.out.constData());
}

void tst_MoxMetadata::zipAppendKeepsMembers_data()
{
    QTest::addColumn<QString>("producer");
    QTest::newRow("Info-ZIP zip") << "zip";
    QTest::newRow("Python zipfile") << "python3";
    QTest::newRow("7zz") << "7zz";
}

void tst_MoxMetadata::zipAppendKeepsMembers()
{
    // Appending rewrites the central directory; the members that were there
    // keep their central headers (extra fields, flags, attributes), so the
    // archive stays one the other tools read without complaint.
    QFETCH(QString, producer);
    SKIP_UNLESS_BUILT("zip");
    REQUIRE_PEERS(producer, QStringLiteral("unzip"), QStringLiteral("zipinfo"),
                  QStringLiteral("python3"));
    TempTree t;
    QVERIFY(QDir().mkpath(t.src()));
    const QString utf8Name = QStringLiteral("gr\u00fc\u00dfe.txt");
    QVERIFY(writeFile(t.src() + QLatin1String("/plain.txt"), "plain\n"));
    QVERIFY(writeFile(t.src() + QLatin1Char('/') + utf8Name, "hello\n"));
    QCOMPARE(symlink("plain.txt", path8(t.src() + QLatin1String("/link")).constData()), 0);
    const QString archive = t.archive(QStringLiteral("zip"));
    PeerRun made;
    if (producer == QLatin1String("zip")) {
        made = runPeer(QStringLiteral("zip"), {"-qry", archive, "plain.txt", utf8Name, "link"},
                       t.src());
    } else if (producer == QLatin1String("7zz")) {
        made = runPeer(QStringLiteral("7zz"), {"a", "-tzip", "-bd", archive, "plain.txt", utf8Name},
                       t.src());
    } else {
        made = runPeer(
            QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys,zipfile\n"
                            "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
                            "  for n in sys.argv[2:]: z.write(n)\n"),
             archive, QStringLiteral("plain.txt"), utf8Name},
            t.src());
    }
    PEER_OK(made);

    // What Python sees of each member's central header.
    const QString describe =
        QStringLiteral("import sys,zipfile\n"
                       "z=zipfile.ZipFile(sys.argv[1])\n"
                       "assert z.testzip() is None\n"
                       "for i in z.infolist():\n"
                       "  print(i.filename, i.flag_bits, i.create_system, i.create_version,"
                       " i.extract_version, i.external_attr, i.date_time, i.extra.hex(),"
                       " i.comment.hex())\n");
    const PeerRun before = runPeer(QStringLiteral("python3"), {"-c", describe, archive});
    PEER_OK(before);
    {
        std::unique_ptr<MoxArchive> zip = newArchive(QStringLiteral("zip"), archive);
        QVERIFY2(zip->open(QIODevice::ReadWrite), qPrintable(zip->errorString()));
        QVERIFY(zip->writeFile(QStringLiteral("added.txt"), "added\n"));
        QVERIFY2(zip->close(), qPrintable(zip->errorString()));
    }
    const PeerRun after = runPeer(QStringLiteral("python3"), {"-c", describe, archive});
    PEER_OK(after);
    QVERIFY2(after.out.startsWith(before.out),
             qPrintable(QString::fromUtf8(before.out + "----\n" + after.out)));
    QVERIFY(after.out.contains("added.txt"));

    const PeerRun tested = runPeer(QStringLiteral("unzip"), {"-t", archive});
    PEER_OK(tested);
    QVERIFY2(!tested.out.contains("warning") && !tested.out.contains("mismatch") &&
                 tested.err.isEmpty(),
             qPrintable(QString::fromLocal8Bit(tested.out + tested.err)));
    const PeerRun info = runPeer(QStringLiteral("zipinfo"), {"-v", archive});
    PEER_OK(info);
    QVERIFY(!info.out.contains("warning") && !info.err.contains("warning"));
    if (producer == QLatin1String("zip"))
        QVERIFY2(info.out.contains("0x7875"), "the Unix owner field is gone");
}

void tst_MoxMetadata::writersWarnAboutSpecialFiles_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("fifoStored");
    QTest::newRow("tar") << "tar" << true;
    QTest::newRow("zip") << "zip" << false;
    QTest::newRow("7z") << "7z" << false;
}

void tst_MoxMetadata::writersWarnAboutSpecialFiles()
{
    // A socket fits no format; a FIFO only tar. Neither is left out
    // silently.
    QFETCH(QString, format);
    QFETCH(bool, fifoStored);
    SKIP_UNLESS_BUILT(format);
    TempTree t;
    QVERIFY(QDir().mkpath(t.src()));
    QCOMPARE(mkfifo(path8(t.src() + QLatin1String("/fifo")).constData(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(sock >= 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray sockPath = path8(t.src() + QLatin1String("/sock"));
    if (sockPath.size() >= qsizetype(sizeof address.sun_path))
        QSKIP("temporary path too long for a socket");
    std::memcpy(address.sun_path, sockPath.constData(), size_t(sockPath.size()));
    QCOMPARE(bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    QVERIFY(writeFile(t.src() + QLatin1String("/file"), "f"));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Leaving out .*sock")));
    if (!fifoStored)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("Leaving out .*fifo")));
    const QString archive = t.archive(format);
    {
        std::unique_ptr<MoxArchive> writer = newArchive(format, archive);
        QVERIFY(writer->open(QIODevice::WriteOnly));
        QVERIFY(writer->addLocalDirectory(t.src(), QString()));
        QVERIFY(writer->close());
    }
    ::close(sock);
    std::unique_ptr<MoxArchive> reader = newArchive(format, archive);
    QVERIFY(reader->open(QIODevice::ReadOnly));
    QStringList names = reader->directory()->entries();
    names.sort();
    QCOMPARE(names, fifoStored ? QStringList({"fifo", "file"}) : QStringList({"file"}));
    if (fifoStored) {
        QVERIFY(S_ISFIFO(reader->directory()->entry(QStringLiteral("fifo"))->permissions()));
        // And it comes out as a FIFO.
        QVERIFY(reader->directory()->copyTo(t.out(), true, MoxArchive::RestoreTimes));
        QCOMPARE(metaOf(t.out() + QLatin1String("/fifo")).type, mode_t(S_IFIFO));
    }
}

QTEST_GUILESS_MAIN(tst_MoxMetadata)
#include "tst_moxmetadata.moc"
