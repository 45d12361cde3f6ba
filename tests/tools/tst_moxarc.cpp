// The moxarc command-line tool, run as users run it, against the peer tools.

#include "peertool.h"
#include "treecollect.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <ctime>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

// Runs the moxarc executable as a child process and checks its exit status, its two output streams
// and the files it leaves on disk. A typical test builds a small tree in a temporary folder of its
// own, has moxarc or a peer tool make an archive of it, lets moxarc list, test, show or extract
// that, and compares the result with the original tree or with what the peer gives. Trees are
// compared as sorted text lines, so a difference shows up as a readable line. Build macros decide
// which formats get rows, and a test whose format is not built skips itself. Tests that change the
// time zone or the umask of the test process put it back before they assert, because a failed
// assertion returns at once.
class tst_Moxarc : public QObject
{
    Q_OBJECT
private slots:
    void helpAndVersion();
    // Qt Test pairs a slot with the one of the same name plus "_data": the data slot runs first
    // and adds rows, then the test slot runs once for each row and fetches its columns by name. A
    // column renamed on one side must be renamed on the other, since the names are matched at run
    // time and not by the compiler.
    void badUsage_data();
    void badUsage();
    void roundTrip_data();
    void roundTrip();
    void peerArchives_data();
    void peerArchives();
    void listInArchiveOrder();
    void listNamesAsTarDoes_data();
    void listNamesAsTarDoes();
    void arArchive();
    void longListing();
    void longListingDates_data();
    void longListingDates();
    void cat();
    void catShowsTheLastMember_data();
    void catShowsTheLastMember();
    void extractHardLinkFromStandardInput_data();
    void extractHardLinkFromStandardInput();
    void extractSelectedPaths();
    void testDetectsDamage_data();
    void testDetectsDamage();
    void extractSaysWhyContentsFail_data();
    void extractSaysWhyContentsFail();
    void cutShortArchive_data();
    void cutShortArchive();
    void unreadableMembers();
    void failures_data();
    void failures();
    void createReportsMissingInput();
    void createStoresRelativeNames_data();
    void createStoresRelativeNames();
    void linkAttack_data();
    void linkAttack();
    void extractOverHardLink_data();
    void extractOverHardLink();
    void failedExtractionKeepsOldFile_data();
    void failedExtractionKeepsOldFile();
    void extractBeyondPathMax();
    void longListingShowsIds();
    void extractKeepsModesAndTimes_data();
    void extractKeepsModesAndTimes();
    void extractReadOnlyFolderUnprivileged();
    void shortCommandNames();
    void standardInput_data();
    void standardInput();
    void standardOutput_data();
    void standardOutput();
    void exclude_data();
    void exclude();
    void stripComponents_data();
    void stripComponents();
    void overwritePolicy();
    void kindConflicts_data();
    void kindConflicts();
    void verboseExtract_data();
    void verboseExtract();
    void quietCreate();
    void noPermissions();
    void manPageCoversHelp();
    void namesOutsideRoot_data();
    void namesOutsideRoot();
    void createLevels_data();
    void createLevels();
    void createLevelTheCodecHasNot();
    void readsAlikeOnAnyThreadCount_data();
    void readsAlikeOnAnyThreadCount();
    void readsOnItsThreads_data();
    void readsOnItsThreads();
};

using namespace MoxTest;

namespace {

// MOXARC is a macro the build sets to the program under test. This wrapper passes arguments and a
// working folder and nothing else, so tests that feed standard input or set environment variables
// call runPeer with MOXARC themselves.
PeerRun moxarc(const QStringList &args, const QString &cwd = QString())
{
    return runPeer(QStringLiteral(MOXARC), args, cwd);
}

// A linear congruential generator: the same size and seed give the same bytes, so a test computes
// the expected contents a second time instead of keeping them. The bytes hardly compress, which
// keeps an archive about as large as its contents. Seed 1 becomes 1103527590 in the first round,
// and shifted right by 16 that is 0x41C6, so the first byte is 0xC6. The arithmetic is unsigned,
// so it wraps around without undefined behaviour.
QByteArray pseudoRandom(int size, uint seed)
{
    // The array starts with undefined bytes, which is fine because the loop below writes each
    // position before anything reads it.
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Bits 16 to 23 are taken, as the low bits of such a generator repeat after very few
        // steps: the lowest one merely alternates between 0 and 1.
        data[i] = char(seed >> 16);
    }
    return data;
}

// More than cat holds in memory of a member read once.
QByteArray largeContents(uint seed)
{
    // 4195304 bytes, which is 4 MiB and 1000 bytes more. Callers use seeds 1 and 2 for two members
    // of one path, so that contents taken from the wrong member differ from the expected ones.
    return pseudoRandom(4 * 1024 * 1024 + 1000, seed);
}

// The directory part has 50 characters and the whole path 110, or 117 once "sample/" stands before
// it. The name field of a tar header holds 100 bytes, so this member makes the writer use the
// prefix field or a long-name extension, and the reader has to put the name together again.
const QString longName = QStringLiteral("a-rather-long-directory-name-for-the-header-fields/"
                                        "and-a-file-name-long-enough-to-need-more-than-100-"
                                        "bytes.txt");

// The sample tree "sample" inside dir: something of every kind.
void makeSample(const QString &dir)
{
    // Seven of these entries are regular files, one of them empty; the link and the directories
    // are not counted. The tests that expect "7 files OK" depend on that number and
    // sampleListing() on the names, so an entry added here has to be carried into both. QVERIFY
    // inside a helper returns from the helper, not from the test that called it.
    QVERIFY(
        makeTree(dir + QStringLiteral("/sample"),
                 {{QStringLiteral("README"), Node::file("read me\n")},
                  {QStringLiteral("docs/notes/.hidden"), Node::file("hidden\n")},
                  {QStringLiteral("docs/empty.txt"), Node::file(QByteArray())},
                  {QStringLiteral("docs/random.bin"), Node::file(pseudoRandom(300000, 7))},
                  {QStringLiteral("docs/spaced name \u00fc.txt"), Node::file("unicode\n")},
                  {longName, Node::file("long\n")},
                  {QStringLiteral("bin/run.sh"), Node::file("#!/bin/sh\necho hi\n", 0755)},
                  {QStringLiteral("empty"), Node::directory()},
                  {QStringLiteral("docs/readme-link"), Node::link(QStringLiteral("../README"))}}));
}

// One line per object below dir: kind, name, and for files the execute bit
// and a digest of the contents, for links the target.
QStringList treeOf(const QString &dir)
{
    // The form in which two trees are compared: "d docs", "f README - <digest>" or "l
    // docs/readme-link -> ../README". Times, owners and the other mode bits are left out on
    // purpose, since the peers and the umask may treat them differently; tests about exact modes
    // and times use statOf() instead.
    QStringList lines;
    const Tree tree = diskTree(dir);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it->kind == 'l') {
            lines << QStringLiteral("l %1 -> %2").arg(it.key(), it->target);
        } else if (it->kind == 'd') {
            lines << QStringLiteral("d %1").arg(it.key());
        } else {
            // A digest stands in for the contents, so a mismatch prints one short line and not
            // hundreds of kilobytes of binary data.
            const QByteArray digest =
                QCryptographicHash::hash(it->data, QCryptographicHash::Sha1).toHex();
            // One execute bit of the three is enough for "x": mode 0755 gives "x" and 0644 gives
            // "-".
            lines << QStringLiteral("f %1 %2 %3")
                         .arg(it.key(), it->mode & 0111 ? QStringLiteral("x") : QStringLiteral("-"),
                              QString::fromLatin1(digest));
        }
    }
    // The kind letter comes first in a line, so the sorted result holds the directories, then the
    // files, then the links. Expected lists written out by hand must follow that order: "d
    // sample/docs" stands before "f sample/README".
    lines.sort();
    return lines;
}

// Gives the digest in the same hexadecimal form treeOf() writes, so that a test can build an
// expected line such as "f a/b - " + sha1("x") from the contents it put in.
[[maybe_unused]] QString sha1(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

// Text that ends in a newline splits into one empty piece too many, which is dropped: "a\nb\n"
// gives two lines. Empty text gives an empty list, so comparing with QStringList() means that
// nothing was printed. Just one empty piece is removed, so a blank line at the end of the output
// still shows as a difference.
QStringList lines(const QByteArray &text)
{
    QStringList result = QString::fromLocal8Bit(text).split(QLatin1Char('\n'));
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

// The paths moxarc's listing must show for the sample tree.
QStringList sorted(QStringList list)
{
    // The list is taken by value, so the caller's own list keeps its order. It is meant for
    // comparisons where the order of members is not under test, such as members that were read
    // from a directory on disk.
    list.sort();
    return list;
}

// Sorted by byte.
QStringList sampleListing()
{
    // Fourteen lines, directories with a closing "/". Tests compare this with a sorted listing, so
    // a new entry must go to its sorted place: capitals come before small letters, which puts
    // README ahead of the long directory name.
    return {"sample/",
            "sample/README",
            "sample/" + longName.section(QLatin1Char('/'), 0, 0) + "/",
            "sample/" + longName,
            "sample/bin/",
            "sample/bin/run.sh",
            "sample/docs/",
            "sample/docs/empty.txt",
            "sample/docs/notes/",
            "sample/docs/notes/.hidden",
            "sample/docs/random.bin",
            "sample/docs/readme-link",
            QStringLiteral("sample/docs/spaced name \u00fc.txt"),
            "sample/empty/"};
}

// Builds a tar file with Python's tarfile; members "F name contents",
// "L name target", "D name".
const char tarScript[] = R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:
    for spec in sys.argv[2:]:
        kind, name, rest = (spec.split(' ', 2) + [''])[:3]
        info = tarfile.TarInfo(name)
        info.mtime = 1700000000
        if kind == 'L':
            info.type, info.linkname = tarfile.SYMTYPE, rest
            t.addfile(info)
        elif kind == 'D':
            info.type, info.mode = tarfile.DIRTYPE, 0o755
            t.addfile(info)
        else:
            data = rest.encode()
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
)";

// Each member string is split at its first two spaces, so contents may hold spaces themselves: "F
// x/k a b" is the file x/k holding "a b". Names go into the header just as they are given, with a
// leading "/" or ".." untouched, which GNU tar would strip when it creates an archive. False comes
// back when Python does not succeed.
[[maybe_unused]] bool makeTar(const QString &path, const QStringList &members)
{
    const PeerRun r =
        runPeer(QStringLiteral("python3"),
                QStringList{QStringLiteral("-c"), QString::fromLatin1(tarScript), path} + members);
    return succeeded(r);
}

} // namespace

void tst_Moxarc::helpAndVersion()
{
    const PeerRun help = moxarc({QStringLiteral("--help")});
    PEER_EXITS(help, 0);
    QVERIFY(help.out.startsWith("Usage: moxarc COMMAND"));
    QVERIFY(help.err.isEmpty());
    // A command counts when it opens a help line after two spaces and is followed by a space. The
    // word "test" somewhere in a description would not satisfy this.
    for (const char *command : {"list", "extract", "create", "cat", "test"})
        QVERIFY2(help.out.contains(QByteArray("\n  ") + command + ' '), command);
#ifdef MOX_HAVE_TAR
    QVERIFY(help.out.contains("tar"));
#endif

    const PeerRun version = moxarc({QStringLiteral("--version")});
    PEER_EXITS(version, 0);
    // The expression covers the whole output: the name, three numbers and one newline, as in
    // "moxarc 1.2.3". A suffix after the third number or a second line would fail.
    QVERIFY2(QRegularExpression(QStringLiteral("^moxarc \\d+\\.\\d+\\.\\d+\\n$"))
                 .match(QString::fromLatin1(version.out))
                 .hasMatch(),
             version.out.constData());
}

// The message column holds what follows "moxarc: " on the first line of standard error. A plain
// string literal streamed into a row is stored as a QString, so the column has to be of that type.
void tst_Moxarc::badUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing") << QStringList{} << "no command given";
    QTest::newRow("unknown command") << QStringList{"unpack", "x.tar"} << "unknown command unpack";
    QTest::newRow("unknown option")
        << QStringList{"list", "--fast", "x.tar"} << "unknown option --fast";
    QTest::newRow("no archive") << QStringList{"list"} << "list: no archive given";
    QTest::newRow("create without paths")
        << QStringList{"create", "x.tar"} << "create: no files or directories given";
    QTest::newRow("cat with two paths")
        << QStringList{"cat", "x.tar", "a", "b"} << "cat takes exactly one path";
    QTest::newRow("list with paths") << QStringList{"list", "x.tar", "a"} << "list takes no paths";
    QTest::newRow("-l elsewhere") << QStringList{"extract", "-l", "x.tar"}
                                  << "-l applies to list only";
    QTest::newRow("-C elsewhere") << QStringList{"list", "-C", "d", "x.tar"}
                                  << "-C applies to extract only";
    QTest::newRow("-m elsewhere") << QStringList{"list", "-m", "x.tar"}
                                  << "-m applies to extract only";
    QTest::newRow("--same-owner elsewhere") << QStringList{"create", "--same-owner", "x.tar", "y"}
                                            << "--same-owner applies to extract only";
    QTest::newRow("-C without value")
        << QStringList{"extract", "x.tar", "-C"} << "option -C needs a value";
    QTest::newRow("--exclude elsewhere") << QStringList{"list", "--exclude=a", "x.tar"}
                                         << "--exclude applies to create and extract only";
    QTest::newRow("--strip-components elsewhere")
        << QStringList{"create", "--strip-components", "1", "x.tar", "y"}
        << "--strip-components applies to extract only";
    QTest::newRow("--strip-components without a count")
        << QStringList{"extract", "--strip-components=one", "x.tar"}
        << "--strip-components needs a count, not one";
    // Here "-1" is a separate argument and would also be a compression level. The row demands that
    // an option that takes a value takes the next argument whatever it looks like, and complains
    // about that value.
    QTest::newRow("negative --strip-components")
        << QStringList{"extract", "--strip-components", "-1", "x.tar"}
        << "--strip-components needs a count, not -1";
    QTest::newRow("-k elsewhere") << QStringList{"create", "-k", "x.tar", "y"}
                                  << "-k applies to extract only";
    QTest::newRow("--no-permissions elsewhere") << QStringList{"list", "--no-permissions", "x.tar"}
                                                << "--no-permissions applies to extract only";
    QTest::newRow("-v with -q") << QStringList{"x", "-v", "-q", "x.tar"}
                                << "-v and -q cannot be combined";
    // The short name is reported under the long one: "t" without an archive is answered as "list".
    QTest::newRow("short name, no archive") << QStringList{"t"} << "list: no archive given";
    QTest::newRow("unknown format")
        << QStringList{"create", "--format=rar", "x", "y"} << "unknown format rar";
    QTest::newRow("--level beyond 9") << QStringList{"create", "--level", "10", "x.tar", "y"}
                                      << "--level needs a level from 0 to 9, not 10";
    QTest::newRow("--level not a number") << QStringList{"create", "--level=fast", "x.tar", "y"}
                                          << "--level needs a level from 0 to 9, not fast";
    // --level stands last, so there is no argument left to be its value; the archive and path
    // before it are complete and give no other cause for complaint.
    QTest::newRow("--level without value")
        << QStringList{"create", "x.tar", "y", "--level"} << "option --level needs a value";
    QTest::newRow("-5 elsewhere") << QStringList{"list", "-5", "x.tar"}
                                  << "-0 ... -9 and --level apply to create only";
    QTest::newRow("--level elsewhere") << QStringList{"extract", "--level", "3", "x.tar"}
                                       << "-0 ... -9 and --level apply to create only";
}

// Exit status 2 is for a command line that makes no sense, as against 1 for a command that was
// understood and failed. The message must be the first line and the usage text must begin a line
// of its own after it, both on standard error, with standard output left empty.
void tst_Moxarc::badUsage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir tmp;
    const PeerRun r = moxarc(args, tmp.path());
    PEER_EXITS(r, 2);
    const QStringList err = lines(r.err);
    QVERIFY(!err.isEmpty());
    QCOMPARE(err.first(), QStringLiteral("moxarc: ") + message);
    QVERIFY(r.err.contains("\nUsage: moxarc"));
    QVERIFY(r.out.isEmpty());
    // The run starts in an empty folder, and it must still be empty afterwards. Several rows are
    // create commands that name x.tar, so this shows that the arguments are checked before an
    // output file is made.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// Each peer command ends with the option that takes the archive, such as "-xzf", because the test
// appends the archive name directly behind it and then "-C" with the folder.
void tst_Moxarc::roundTrip_data()
{
#if !defined(MOX_HAVE_TAR) && !defined(MOX_HAVE_ZIP) && !defined(MOX_HAVE_SEVENZIP)
    // QSKIP in a data slot skips the test itself, so a build without a writable format reports a
    // skip and does not fail for want of rows.
    QSKIP("no writable format in this build");
#endif
    QTest::addColumn<QString>("archiveName");
    QTest::addColumn<QStringList>("peerExtract");
#ifdef MOX_HAVE_TAR
    QTest::newRow("tar") << "sample.tar" << QStringList{"tar", "-xf"};
#ifdef MOX_HAVE_COMPRESSION
    QTest::newRow("tar.gz") << "sample.tar.gz" << QStringList{"tar", "-xzf"};
    QTest::newRow("tgz") << "sample.tgz" << QStringList{"bsdtar", "-xf"};
    QTest::newRow("tar.bz2") << "sample.tar.bz2" << QStringList{"tar", "-xjf"};
    QTest::newRow("tar.xz") << "sample.tar.xz" << QStringList{"tar", "-xJf"};
    QTest::newRow("tar.zst") << "sample.tar.zst" << QStringList{"tar", "--zstd", "-xf"};
    // The .bin name tells no format. The test sees that suffix and adds --format tar.gz, which is
    // why the peer is told to expect gzip here.
    QTest::newRow("--format over the name") << "sample.bin" << QStringList{"tar", "-xzf"};
#endif
#endif
#ifdef MOX_HAVE_ZIP
    QTest::newRow("zip") << "sample.zip" << QStringList{"bsdtar", "-xf"};
#endif
#ifdef MOX_HAVE_SEVENZIP
    QTest::newRow("7z") << "sample.7z" << QStringList{"bsdtar", "-xf"};
#endif
}

// create, list, test and extract with moxarc; the peer extracts the same
// archive to the same tree.
void tst_Moxarc::roundTrip()
{
    QFETCH(QString, archiveName);
    QFETCH(QStringList, peerExtract);
    REQUIRE_PEERS(peerExtract.first());
    QTemporaryDir tmp;
    makeSample(tmp.path());
    const QString archive = tmp.filePath(archiveName);

    // The path is relative and the command runs in the temporary folder, so the members are named
    // sample/... and match sampleListing(). An absolute path would bring the folder's own name
    // into the archive.
    QStringList create{QStringLiteral("create"), archive, QStringLiteral("sample")};
    if (archiveName.endsWith(QLatin1String(".bin")))
        create << QStringLiteral("--format") << QStringLiteral("tar.gz");
    const PeerRun created = moxarc(create, tmp.path());
    PEER_OK(created);
    // Quiet when standard error is not a terminal.
    QCOMPARE(created.err, QByteArray());
    QCOMPARE(created.out, QByteArray());
    // 1f 8b is how a gzip stream begins, so the bytes themselves show that --format decided and
    // not the name.
    if (archiveName.endsWith(QLatin1String(".bin")))
        QCOMPARE(readFile(archive).left(2), QByteArray("\x1f\x8b"));

    const PeerRun listed = moxarc({QStringLiteral("list"), archive});
    PEER_OK(listed);
    // Sorted before comparing, because the order in which the members went in follows the
    // directories on disk and is not fixed.
    QCOMPARE(sorted(lines(listed.out)), sampleListing());

    const PeerRun tested = moxarc({QStringLiteral("test"), archive});
    PEER_OK(tested);
    // Seven counts the regular files of the sample, the empty one among them. The symbolic link
    // and the directories are members too, but not files with contents to test.
    QCOMPARE(lines(tested.out), QStringList{archive + QStringLiteral(": 7 files OK")});

    const QString ours = tmp.filePath(QStringLiteral("ours"));
    QVERIFY(QDir().mkpath(ours));
    const PeerRun extracted =
        moxarc({QStringLiteral("extract"), archive, QStringLiteral("-C"), ours});
    PEER_OK(extracted);
    QCOMPARE(extracted.err, QByteArray());
    const QStringList original = treeOf(tmp.filePath(QStringLiteral("sample")));
    // The tree moxarc extracts must equal the one it was given. The same archive then goes to the
    // peer below: two errors in moxarc that cancel each other, one in writing and one in reading,
    // would pass here and fail there.
    QCOMPARE(treeOf(ours + QStringLiteral("/sample")), original);

    const QString theirs = tmp.filePath(QStringLiteral("theirs"));
    QVERIFY(QDir().mkpath(theirs));
    // mid(1) gives a new list of everything behind the program name, and the archive and folder
    // are appended to that. For "tar" the result is: tar -xzf, the archive, -C, the folder.
    PEER_OK(runPeer(peerExtract.first(), peerExtract.mid(1)
                                             << archive << QStringLiteral("-C") << theirs));
    QCOMPARE(treeOf(theirs + QStringLiteral("/sample")), original);
}

// The other direction of roundTrip: a peer writes and moxarc reads. Each command again ends where
// the archive name belongs, and the test appends the archive and then "sample".
void tst_Moxarc::peerArchives_data()
{
#if !defined(MOX_HAVE_TAR) && !defined(MOX_HAVE_ZIP) && !defined(MOX_HAVE_SEVENZIP)
    QSKIP("no writable format in this build");
#endif
    QTest::addColumn<QString>("archiveName");
    QTest::addColumn<QStringList>("peerCreate");
#ifdef MOX_HAVE_TAR
    QTest::newRow("GNU tar") << "peer.tar" << QStringList{"tar", "-cf"};
    QTest::newRow("bsdtar pax") << "peer.tar" << QStringList{"bsdtar", "--format=pax", "-cf"};
    QTest::newRow("bsdtar ustar") << "peer.tar" << QStringList{"bsdtar", "--format=gnutar", "-cf"};
#ifdef MOX_HAVE_COMPRESSION
    QTest::newRow("GNU tar gzip") << "peer.tar.gz" << QStringList{"tar", "-czf"};
    QTest::newRow("GNU tar bzip2") << "peer.tar.bz2" << QStringList{"tar", "-cjf"};
    QTest::newRow("GNU tar xz") << "peer.tar.xz" << QStringList{"tar", "-cJf"};
    QTest::newRow("GNU tar zstd") << "peer.tar.zst" << QStringList{"tar", "--zstd", "-cf"};
    // The name promises a plain tar and the bytes are gzip, so this row passes only if the
    // compression is recognised from the content.
    QTest::newRow("gzip under a plain name") << "peer.tar" << QStringList{"tar", "-czf"};
#endif
#endif
#ifdef MOX_HAVE_ZIP
    // -y makes zip store a symbolic link as a link; without it the target's contents would go in
    // and docs/readme-link would come out as a file. -snl in the 7-Zip row serves the same
    // purpose.
    QTest::newRow("Info-ZIP") << "peer.zip" << QStringList{"zip", "-qry"};
#endif
#ifdef MOX_HAVE_SEVENZIP
    QTest::newRow("7-Zip") << "peer.7z" << QStringList{"7zz", "a", "-bd", "-snl"};
#endif
}

// Members are listed in the order the archive holds them, as GNU tar lists.
void tst_Moxarc::listInArchiveOrder()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    REQUIRE_PEERS(QStringLiteral("tar"));
    QTemporaryDir tmp;
    for (const char *dir : {"m", "b"})
        QVERIFY(QDir(tmp.path()).mkdir(QString::fromLatin1(dir)));
    for (const char *file : {"z", "a", "m/y", "m/c", "b/x"})
        QVERIFY(writeFile(tmp.filePath(QString::fromLatin1(file)), "x"));
    const QString archive = tmp.filePath(QStringLiteral("o.tar"));
    // --no-recursion makes tar store just the names given, in this order: z, m, m/y, a, m/c, b,
    // b/x. Without it "m" would bring in both files below it at once, and nothing would stand
    // between m/y and m/c.
    PEER_OK(runPeer(QStringLiteral("tar"),
                    {QStringLiteral("-cf"), archive, QStringLiteral("--no-recursion"),
                     QStringLiteral("z"), QStringLiteral("m"), QStringLiteral("m/y"),
                     QStringLiteral("a"), QStringLiteral("m/c"), QStringLiteral("b"),
                     QStringLiteral("b/x")},
                    tmp.path()));
    const PeerRun peer = runPeer(QStringLiteral("tar"), {QStringLiteral("-tf"), archive});
    PEER_OK(peer);
    const PeerRun listed = moxarc({QStringLiteral("list"), archive});
    PEER_OK(listed);
    // A directory's later members are listed with it, after what came before.
    QCOMPARE(lines(listed.out), (QStringList{"z", "m/", "m/y", "m/c", "a", "b/", "b/x"}));
    // The two listings hold the same lines in a different order: tar prints "a" between m/y and
    // m/c, while moxarc keeps the members of m together. So the order is compared with the list
    // above, and the peer is used to show that nothing is missing or added.
    QCOMPARE(sorted(lines(listed.out)), sorted(lines(peer.out)));
#ifdef MOX_HAVE_COMPRESSION
    // A compressed tar is listed once through, with no copy, and a tar on
    // standard input as it comes: the same lines, short and long.
    const PeerRun longListed = moxarc({QStringLiteral("list"), QStringLiteral("-l"), archive});
    PEER_OK(longListed);
    // The plain tar is packed by each tool that is installed, and a missing one is passed over and
    // does not fail the test. With -c the packer writes to its standard output and leaves the
    // original file in place for the next round.
    for (const char *tool : {"gzip", "zstd"}) {
        const QString program = QString::fromLatin1(tool);
        if (QStandardPaths::findExecutable(program).isEmpty())
            continue;
        const PeerRun packed = runPeer(program, {QStringLiteral("-c"), archive});
        PEER_OK(packed);
        const QString compressed = archive + (program == QLatin1String("gzip") ? ".gz" : ".zst");
        QVERIFY(writeFile(compressed, packed.out));
        // Each packed archive is listed from a file and from standard input, and the output is
        // compared byte for byte with that of the plain tar. Order, date columns and line ends
        // must therefore agree as well, not just the set of names.
        for (const bool onInput : {false, true}) {
            const QString source = onInput ? QStringLiteral("-") : compressed;
            const QByteArray input = onInput ? packed.out : QByteArray();
            const PeerRun shortRun =
                runPeer(QStringLiteral(MOXARC), {QStringLiteral("list"), source}, {}, input);
            PEER_OK(shortRun);
            QCOMPARE(shortRun.out, listed.out);
            const PeerRun longRun =
                runPeer(QStringLiteral(MOXARC),
                        {QStringLiteral("list"), QStringLiteral("-l"), source}, {}, input);
            PEER_OK(longRun);
            QCOMPARE(longRun.out, longListed.out);
        }
    }
#endif
#endif
}

void tst_Moxarc::listNamesAsTarDoes_data()
{
    // The names step through the encoded lengths: one byte per character, two for an accent, three
    // for the CJK characters and four beyond the BMP, where a QString holds a surrogate pair. The
    // trailing slash in the last row tells the test to make a directory.
    QTest::addColumn<QString>("name");
    QTest::newRow("ASCII") << QStringLiteral("plain-name_1.txt");
    QTest::newRow("accent at the start") << QStringLiteral("\u00e9t\u00e9.txt");
    QTest::newRow("accent in the middle") << QStringLiteral("caf\u00e9 au lait.txt");
    QTest::newRow("CJK") << QStringLiteral("\u65e5\u672c\u8a9e");
    QTest::newRow("beyond the BMP") << QStringLiteral("smile \U0001F600 end");
    QTest::newRow("accented directory") << QStringLiteral("d\u00eer/");
}

// Every name comes out byte for byte as GNU tar lists it: ASCII, the rest
// in the local encoding, a directory with its slash.
void tst_Moxarc::listNamesAsTarDoes()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    QFETCH(QString, name);
    REQUIRE_PEERS(QStringLiteral("tar"));
    QTemporaryDir tmp;
    if (name.endsWith(QLatin1Char('/')))
        QVERIFY(QDir(tmp.path()).mkdir(name));
    else
        QVERIFY(writeFile(tmp.filePath(name), "x"));
    const QString archive = tmp.filePath(QStringLiteral("n.tar"));
    PEER_OK(runPeer(QStringLiteral("tar"), {QStringLiteral("-cf"), archive, name}, tmp.path()));
    // By default GNU tar writes unusual bytes in a listing as escapes; the literal style prints
    // the stored bytes, which is what moxarc is compared with.
    const PeerRun peer = runPeer(QStringLiteral("tar"), {QStringLiteral("--quoting-style=literal"),
                                                         QStringLiteral("-tf"), archive});
    PEER_OK(peer);
    // The peer's output is checked against the expected UTF-8 first. If the name already went
    // wrong on its way to the disk or into the archive, the test stops here and does not lay the
    // blame on moxarc's listing.
    QCOMPARE(peer.out, name.toUtf8() + '\n');
    const PeerRun listed = moxarc({QStringLiteral("list"), archive});
    PEER_OK(listed);
    QCOMPARE(listed.out, peer.out);
#endif
}

// Archives made by the peer tools extract with moxarc to the original tree.
void tst_Moxarc::peerArchives()
{
    QFETCH(QString, archiveName);
    QFETCH(QStringList, peerCreate);
    REQUIRE_PEERS(peerCreate.first());
    QTemporaryDir tmp;
    makeSample(tmp.path());
    const QString archive = tmp.filePath(archiveName);
    // Run from the temporary folder, so the peer stores names that begin with sample/. For the
    // first row the command becomes: tar -cf, the archive, sample.
    PEER_OK(runPeer(peerCreate.first(), peerCreate.mid(1) << archive << QStringLiteral("sample"),
                    tmp.path()));

    const PeerRun listed = moxarc({QStringLiteral("list"), archive});
    PEER_OK(listed);
    QCOMPARE(sorted(lines(listed.out)), sampleListing());
    PEER_OK(moxarc({QStringLiteral("test"), archive}));

    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    PEER_OK(moxarc({QStringLiteral("extract"), archive, QStringLiteral("-C"), out}));
    QCOMPARE(treeOf(out + QStringLiteral("/sample")),
             treeOf(tmp.filePath(QStringLiteral("sample"))));
}

void tst_Moxarc::arArchive()
{
#ifndef MOX_HAVE_AR
    QSKIP("ar is not part of this build");
#else
    REQUIRE_PEERS(QStringLiteral("ar"));
    QTemporaryDir tmp;
    // Both sizes, 1001 and 77, are odd. An ar archive pads a member of odd length with one byte so
    // that the next header starts at an even offset, so the second member is found only by a
    // reader that steps over the padding.
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("one.o")), pseudoRandom(1001, 1)));
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("a-member-name-longer-than-sixteen.o")),
                      pseudoRandom(77, 2)));
    // The name field of an ar header has 16 bytes. "one.o" fits, while the other name has to be
    // looked up in the table of long names that ar adds to the archive.
    PEER_OK(runPeer(QStringLiteral("ar"),
                    {QStringLiteral("rc"), QStringLiteral("lib.a"), QStringLiteral("one.o"),
                     QStringLiteral("a-member-name-longer-than-sixteen.o")},
                    tmp.path()));
    const PeerRun listed = moxarc({QStringLiteral("list"), tmp.filePath(QStringLiteral("lib.a"))});
    PEER_OK(listed);
    // In the order ar stored them.
    QCOMPARE(lines(listed.out), QStringList({"one.o", "a-member-name-longer-than-sixteen.o"}));
    const QString out = tmp.filePath(QStringLiteral("out"));
    // The folder "out" does not exist yet; the extraction has to create it.
    PEER_OK(moxarc({QStringLiteral("extract"), tmp.filePath(QStringLiteral("lib.a")),
                    QStringLiteral("-C"), out}));
    QCOMPARE(readFile(out + QStringLiteral("/one.o")), pseudoRandom(1001, 1));
    QCOMPARE(readFile(out + QStringLiteral("/a-member-name-longer-than-sixteen.o")),
             pseudoRandom(77, 2));
    // A read-only format cannot be created.
    const PeerRun created = moxarc(
        {QStringLiteral("create"), tmp.filePath(QStringLiteral("new.a")), QStringLiteral("one.o")},
        tmp.path());
    PEER_EXITS(created, 1);
    // One line that names the format by its suffix, "a". The check after it makes sure that the
    // refusal comes without leaving an empty new.a behind.
    QCOMPARE(lines(created.err),
             QStringList{QStringLiteral("moxarc: %1: a archives cannot be written")
                             .arg(tmp.filePath(QStringLiteral("new.a")))});
    QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("new.a"))));
#endif
}

void tst_Moxarc::longListing()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    QTemporaryDir tmp;
    const QString archive = tmp.filePath(QStringLiteral("l.tar"));
    // Python writes the owner names and times we then expect to see.
    const PeerRun r = runPeer(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:
    for name, kind, mode, data, link in [('d', tarfile.DIRTYPE, 0o755, b'', ''),
                                         ('d/run', tarfile.REGTYPE, 0o4755, b'12345', ''),
                                         ('d/ln', tarfile.SYMTYPE, 0o777, b'', '../target')]:
        i = tarfile.TarInfo(name)
        i.type, i.mode, i.size, i.linkname = kind, mode, len(data), link
        i.uname, i.gname, i.mtime = 'alice', 'staff', 1700000000
        t.addfile(i, io.BytesIO(data))
)"),
                                                          archive});
    PEER_OK(r);
    const PeerRun listed = moxarc({QStringLiteral("list"), QStringLiteral("-l"), archive});
    PEER_OK(listed);
    // The expected date is worked out in the local zone of the test, so the comparison holds
    // wherever it runs. A fixed text would be right in one zone only.
    const QString date =
        QDateTime::fromSecsSinceEpoch(1700000000).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
    QCOMPARE(
        lines(listed.out),
        QStringList(
            {QStringLiteral("drwxr-xr-x alice/staff          0 %1 d/").arg(date),
             QStringLiteral("-rwsr-xr-x alice/staff          5 %1 d/run").arg(date),
             QStringLiteral("lrwxrwxrwx alice/staff          0 %1 d/ln -> ../target").arg(date)}));
#endif
}

void tst_Moxarc::longListingDates_data()
{
    // The zones differ in kind: one with no changes at all, two whose clocks change on different
    // dates, Lord Howe, where summer time moves the clock by half an hour, and Kathmandu, whose
    // offset of 5:45 is not a whole number of hours.
    QTest::addColumn<QByteArray>("zone");
    const QByteArray zones[] = {"UTC0", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe",
                                "Asia/Kathmandu"};
    for (const QByteArray &zone : zones)
        QTest::newRow(zone.constData()) << zone;
}

// The long listing shows each member's time as QDateTime gives it in the
// local zone: around changes to and from summer time, before 1970, beyond
// 2038 and in years of fewer than four digits.
void tst_Moxarc::longListingDates()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    QFETCH(QByteArray, zone);
    // Several values come in pairs around a change of the clock: 1616893199 and 1616893200 are the
    // last second before and the first second of European summer time in 2021, at 01:00 UTC. The
    // value 2147483648 is 2 to the power of 31, one more than a signed 32-bit time can hold, and
    // the negative ones lie before 1970.
    const QList<qint64> times = {0,           -1,           1616893199, 1616893200, 1635641999,
                                 1635642000,  1615705200,   1636264800, 2147483648, 4102444800,
                                 -2145916800, -61000000000, 32503680000};
    QTemporaryDir tmp;
    const QString archive = tmp.filePath(QStringLiteral("t.tar"));
    QStringList mtimes;
    for (qint64 t : times)
        mtimes << QString::number(t);
    // The GNU format matters here. Eleven octal digits end at 8589934591, so 32503680000 would not
    // fit, nor would a negative time; GNU headers store such numbers in binary. The files are
    // named f00, f01 and so on, in the order of the list.
    const QString script = QStringLiteral(R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:
    for n, m in enumerate(sys.argv[2:]):
        i = tarfile.TarInfo('f%02d' % n)
        i.mtime, i.uname, i.gname = int(m), 'u', 'g'
        t.addfile(i, io.BytesIO(b''))
)");
    PEER_OK(runPeer(QStringLiteral("python3"),
                    QStringList{QStringLiteral("-c"), script, archive} + mtimes));
    // The zone is changed in the test process itself, because the expected dates are computed here
    // with QDateTime and must use the same zone as the listing. tzset() makes the C library take
    // up the new value.
    const QByteArray savedZone = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
    const PeerRun listed = moxarc({QStringLiteral("list"), QStringLiteral("-l"), archive});
    QStringList expected;
    // A width of -16 pads the date on the right to 16 characters, the length of "yyyy-MM-dd
    // hh:mm", so a shorter date keeps its column. The number is written with two digits and a
    // leading zero, which makes "f07" and matches the script's 'f%02d'.
    for (int n = 0; n < times.size(); ++n)
        expected << QStringLiteral("-rw-r--r-- u/g          0 %1 f%2")
                        .arg(QDateTime::fromSecsSinceEpoch(times[n]).toString(
                                 QStringLiteral("yyyy-MM-dd hh:mm")),
                             -16)
                        .arg(n, 2, 10, QLatin1Char('0'));
    // qgetenv gives an empty value both for an empty and for an unset TZ, so the variable is
    // removed again in that case. An empty TZ left behind would mean UTC and not the system's zone
    // for the tests that follow.
    qputenv("TZ", savedZone);
    if (savedZone.isEmpty())
        qunsetenv("TZ");
    tzset();
    // The two assertions wait until the zone is back. Each of them returns from the test when it
    // fails, and before the restore that would leave the changed zone in place for later tests.
    PEER_OK(listed);
    QCOMPARE(lines(listed.out), expected);
#endif
}

void tst_Moxarc::cat()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    QTemporaryDir tmp;
    makeSample(tmp.path());
    const QString archive = tmp.filePath(QStringLiteral("s.tar"));
    PEER_OK(moxarc({QStringLiteral("create"), archive, QStringLiteral("sample")}, tmp.path()));

    // random.bin holds arbitrary bytes, zeros and newlines among them, so any treatment of the
    // contents as text would change the output.
    const PeerRun binary =
        moxarc({QStringLiteral("cat"), archive, QStringLiteral("sample/docs/random.bin")});
    PEER_OK(binary);
    QCOMPARE(binary.out, pseudoRandom(300000, 7));
    QVERIFY(binary.err.isEmpty());
    // The path has a leading "/" here and must still find the member. The file is empty, so
    // success is told from failure by the exit status alone.
    const PeerRun empty =
        moxarc({QStringLiteral("cat"), archive, QStringLiteral("/sample/docs/empty.txt")});
    PEER_OK(empty);
    QVERIFY(empty.out.isEmpty());

    const PeerRun missing = moxarc({QStringLiteral("cat"), archive, QStringLiteral("sample/nope")});
    PEER_EXITS(missing, 1);
    QCOMPARE(lines(missing.err),
             QStringList{QStringLiteral("moxarc: sample/nope: not found in the archive")});
    QVERIFY(missing.out.isEmpty());
    // Found, but not something that has contents: a directory gets its own message, different from
    // the one for a path that is missing, and both end with status 1.
    const PeerRun dir = moxarc({QStringLiteral("cat"), archive, QStringLiteral("sample/docs")});
    PEER_EXITS(dir, 1);
    QCOMPARE(lines(dir.err), QStringList{QStringLiteral("moxarc: sample/docs: not a file")});
#endif
}

void tst_Moxarc::catShowsTheLastMember_data()
{
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("exitCode");
#ifdef MOX_HAVE_TAR
    // GNU tar's arguments behind -cf, {dir} the folder of one/x ("first"),
    // two/x ("second", two/xx a hard link to it), two/z ("target", two/l a
    // hard link to it), the directory three/x, and one/y and two/y, too
    // large to be held in memory.
    const struct
    {
        // The first half of the row's name. The source is added to it, which gives names such as
        // "two files, tar.gz on standard input".
        const char *tag;
        // --transform renames a member as tar stores it. In the third layout the disk file "l" is
        // a hard link to "z" and goes in under the name "x", so the last x has no contents of its
        // own and points to z. In the fourth "xx" becomes "x", a link to the earlier member of
        // that very path.
        QStringList members;
        QByteArray out;
        QString err;
        QString path = QStringLiteral("x");
    } layouts[] = {
        {"two files", {"-C", "{dir}/one", "x", "-C", "{dir}/two", "x"}, "second\n", QString()},
        {"two large files",
         {"-C", "{dir}/one", "y", "-C", "{dir}/two", "y"},
         largeContents(2),
         QString(),
         QStringLiteral("y")},
        {"a hard link to another file last",
         {"-C", "{dir}/one", "x", "-C", "{dir}/two", "z", "--transform", "s,^l$,x,", "l"},
         "target\n",
         QString()},
        {"a hard link to the earlier member of its path last",
         {"-C", "{dir}/one", "x", "-C", "{dir}/two", "x", "--transform", "s,^xx$,x,", "xx"},
         "second\n",
         QString()},
        {"a directory last",
         {"-C", "{dir}/one", "x", "-C", "{dir}/three", "x"},
         QByteArray(),
         QStringLiteral("moxarc: x: not a file")},
        {"a directory, then a file",
         {"-C", "{dir}/three", "x", "-C", "{dir}/one", "x"},
         "first\n",
         QString()},
    };
    // The plain tar file is opened: the tree, which the others must match.
    QStringList sources{QStringLiteral("tar"), QStringLiteral("tar on standard input")};
#ifdef MOX_HAVE_COMPRESSION
    // The test reads these texts as instructions: a source that begins with "tar.gz" is
    // compressed, and one that ends with "standard input" is piped. A new entry has to keep to
    // both patterns.
    sources << QStringLiteral("tar.gz") << QStringLiteral("tar.gz on standard input");
#endif
    // Each layout is combined with each source: six layouts and four sources give 24 rows, or
    // twelve in a build without compression. The expected result is copied first, since one
    // combination changes it.
    for (const auto &layout : layouts) {
        for (const QString &source : std::as_const(sources)) {
            QByteArray out = layout.out;
            QString err = layout.err;
            // The contents came with a member that has gone by, and
            // standard input cannot be read again.
            if (source.endsWith(QLatin1String("standard input")) &&
                layout.members.contains(QLatin1String("l"))) {
                // contains() compares whole list items, so this applies to the one layout that has
                // "l" as an argument, not to "xx" or the transform expressions. The compressed
                // file on disk still expects "target", because it can be opened and read a second
                // time.
                out.clear();
                err = QStringLiteral("moxarc: x: cannot read the contents");
            }
            // The exit status follows from the message: a row that expects no error text expects
            // 0, the others 1.
            QTest::addRow("%s, %s", layout.tag, qPrintable(source))
                << layout.members << source << layout.path << out << err << (err.isEmpty() ? 0 : 1);
        }
    }
#else
    // Qt Test needs a row to run the test slot with its columns. The empty member list in this one
    // is what makes the test skip itself.
    QTest::newRow("no tar in this build")
        << QStringList() << QString() << QString() << QByteArray() << QString() << 0;
#endif
}

// A later member of a path replaces an earlier one in a tar: cat shows the
// last, whether the archive is opened or read once (compressed, or on
// standard input), as GNU tar extracts it.
void tst_Moxarc::catShowsTheLastMember()
{
    QFETCH(QStringList, members);
    QFETCH(QString, source);
    QFETCH(QString, path);
    QFETCH(QByteArray, out);
    QFETCH(QString, err);
    QFETCH(int, exitCode);
    if (members.isEmpty())
        QSKIP("needs tar");
    REQUIRE_PEERS(QStringLiteral("tar"));
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("one/x")), "first\n"));
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("two/x")), "second\n"));
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("two/z")), "target\n"));
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("one/y")), largeContents(1)));
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("two/y")), largeContents(2)));
    // Both links are made before tar runs, so tar finds two names for one file and stores the
    // second as a hard link instead of a copy. The layouts with "xx" and "l" depend on that.
    for (const auto &[target, name] : {std::pair{"two/x", "two/xx"}, std::pair{"two/z", "two/l"}})
        QCOMPARE(::link(QFile::encodeName(tmp.filePath(QLatin1String(target))).constData(),
                        QFile::encodeName(tmp.filePath(QLatin1String(name))).constData()),
                 0);
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("three/x"))));
    const bool compressed = source.startsWith(QLatin1String("tar.gz"));
    const QString archive =
        tmp.filePath(compressed ? QStringLiteral("a.tar.gz") : QStringLiteral("a.tar"));
    // The placeholders become absolute paths. This is needed since tar applies each -C from the
    // folder the last one led to, and a relative "two" after "one" would be looked for inside
    // "one".
    members.replaceInStrings(QStringLiteral("{dir}"), tmp.path());
    PEER_OK(
        runPeer(QStringLiteral("tar"),
                QStringList{compressed ? QStringLiteral("-czf") : QStringLiteral("-cf"), archive} +
                    members));

    const bool piped = source.endsWith(QLatin1String("standard input"));
    const PeerRun r = runPeer(QStringLiteral(MOXARC),
                              {QStringLiteral("cat"), piped ? QStringLiteral("-") : archive, path},
                              QString(), piped ? readFile(archive) : QByteArray());
    PEER_EXITS(r, exitCode);
    QCOMPARE(r.out, out);
    QCOMPARE(lines(r.err), err.isEmpty() ? QStringList() : QStringList{err});
    // GNU tar extracts the same, where cat gives a file.
    if (!out.isEmpty()) {
        // Later members overwrite earlier ones when tar extracts, so the file on disk at the end
        // is the tool's own answer to which member counts. Rows that expect no output are left
        // out, as there is no file to compare with.
        const QString extracted = tmp.filePath(QStringLiteral("by-tar"));
        QVERIFY(QDir().mkpath(extracted));
        PEER_OK(runPeer(QStringLiteral("tar"),
                        {QStringLiteral("-xf"), archive, QStringLiteral("-C"), extracted}));
        QCOMPARE(readFile(extracted + QLatin1Char('/') + path), out);
    }
}

void tst_Moxarc::extractHardLinkFromStandardInput_data()
{
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<bool>("intoFolderWithFiles");
    QTest::newRow("tar") << false << false;
    QTest::newRow("tar, into a folder that holds a file") << false << true;
#ifdef MOX_HAVE_COMPRESSION
    QTest::newRow("tar.gz") << true << false;
    QTest::newRow("tar.gz, into a folder that holds a file") << true << true;
#endif
}

// A hard link made by GNU tar for a file linked with ln comes after its
// target; from standard input, read once, both names get the contents.
void tst_Moxarc::extractHardLinkFromStandardInput()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    QFETCH(bool, compressed);
    QFETCH(bool, intoFolderWithFiles);
    REQUIRE_PEERS(QStringLiteral("tar"));
    QTemporaryDir tmp;
    // The contents are 70000 bytes, many tar blocks of 512, so they go past in a number of reads
    // before the link that needs them arrives.
    const QByteArray contents = pseudoRandom(70000, 5);
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("in/a")), contents));
    QCOMPARE(::link(QFile::encodeName(tmp.filePath(QStringLiteral("in/a"))).constData(),
                    QFile::encodeName(tmp.filePath(QStringLiteral("in/b"))).constData()),
             0);
    // The list stands in parentheses because PEER_OUTPUT is a macro: braces do not protect commas
    // from the preprocessor, and each item would become a separate macro argument. The macro's
    // first argument is the name under which the output is available below.
    PEER_OUTPUT(
        stream, QStringLiteral("tar"),
        (QStringList{compressed ? QStringLiteral("-czf") : QStringLiteral("-cf"),
                     QStringLiteral("-"), QStringLiteral("-C"), tmp.filePath(QStringLiteral("in")),
                     QStringLiteral("a"), QStringLiteral("b")}),
        QByteArray());
    // A check on the test's own input. If tar had stored "b" as a second copy, the rest would pass
    // without a hard link ever being involved.
    PEER_OUTPUT(listed, QStringLiteral("tar"), (QStringList{compressed ? "-tvzf" : "-tvf", "-"}),
                stream);
    QVERIFY2(listed.contains("b link to a"), listed.constData());

    const QString out = tmp.filePath(QStringLiteral("out"));
    if (intoFolderWithFiles)
        QVERIFY(writeFile(out + QStringLiteral("/other"), "other"));
    PEER_OK(runPeer(QStringLiteral(MOXARC), {"extract", "-", "-C", out}, QString(), stream));
    QCOMPARE(readFile(out + QStringLiteral("/a")), contents);
    QCOMPARE(readFile(out + QStringLiteral("/b")), contents);
    struct stat a, b;
    QCOMPARE(::stat(QFile::encodeName(out + QStringLiteral("/a")).constData(), &a), 0);
    QCOMPARE(::stat(QFile::encodeName(out + QStringLiteral("/b")).constData(), &b), 0);
    // Equal contents could also come from two separate files. One inode number for both names
    // shows that the link itself was restored.
    QCOMPARE(a.st_ino, b.st_ino);
#endif
}

void tst_Moxarc::extractSelectedPaths()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    QTemporaryDir tmp;
    makeSample(tmp.path());
    const QString archive = tmp.filePath(QStringLiteral("s.tar"));
    PEER_OK(moxarc({QStringLiteral("create"), archive, QStringLiteral("sample")}, tmp.path()));
    const QString out = tmp.filePath(QStringLiteral("out"));
    // The missing path stands third of four, so the link named after it shows that the extraction
    // goes on past a name it cannot find. The failure is kept for the exit status.
    const PeerRun r =
        moxarc({QStringLiteral("extract"), archive, QStringLiteral("-C"), out,
                QStringLiteral("sample/docs/notes"), QStringLiteral("sample/README"),
                QStringLiteral("sample/missing"), QStringLiteral("sample/docs/readme-link")});
    PEER_EXITS(r, 1);
    QCOMPARE(lines(r.err),
             QStringList{QStringLiteral("moxarc: sample/missing: not found in the archive")});
    // A chosen directory brings what is below it, and the parents of a chosen path are made as
    // well. Nothing else from docs appears, and the link is stored as a link without regard to
    // whether its target was chosen.
    QCOMPARE(treeOf(out),
             QStringList({QStringLiteral("d sample"), QStringLiteral("d sample/docs"),
                          QStringLiteral("d sample/docs/notes"),
                          QStringLiteral("f sample/README - ") + sha1("read me\n"),
                          QStringLiteral("f sample/docs/notes/.hidden - ") + sha1("hidden\n"),
                          QStringLiteral("l sample/docs/readme-link -> ../README")}));
#endif
}

void tst_Moxarc::testDetectsDamage_data()
{
#if !defined(MOX_HAVE_TAR) && !defined(MOX_HAVE_ZIP)
    QSKIP("needs tar or zip");
#endif
    QTest::addColumn<QString>("archiveName");
    // 0 cuts the archive to half its length, 1 changes one byte in the middle.
    QTest::addColumn<int>("damage");
#ifdef MOX_HAVE_TAR
    QTest::newRow("tar cut in a member") << "d.tar" << 0;
#ifdef MOX_HAVE_COMPRESSION
    QTest::newRow("tar.gz cut in a member") << "d.tar.gz" << 0;
#endif
#endif
#ifdef MOX_HAVE_ZIP
    QTest::newRow("zip with a changed byte") << "d.zip" << 1;
#endif
}

// "test" reads every file and fails when one cannot be read in full.
void tst_Moxarc::testDetectsDamage()
{
    QFETCH(QString, archiveName);
    QFETCH(int, damage);
    QTemporaryDir tmp;
    // Contents that do not compress keep the packed archive near 400000 bytes, so the middle of it
    // falls inside the data of big.bin in each format and not in a header or an index.
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("big.bin")), pseudoRandom(400000, 3)));
    const QString archive = tmp.filePath(archiveName);
    PEER_OK(moxarc({QStringLiteral("create"), archive, QStringLiteral("big.bin")}, tmp.path()));
    QByteArray data = readFile(archive);
    // Either way the damage sits at half the length. The exclusive or with 0x55 is certain to
    // change the byte, as the mask is not zero, while writing a fixed value might meet that same
    // value.
    if (damage == 0)
        data.truncate(data.size() / 2);
    else
        data[data.size() / 2] = char(data.at(data.size() / 2) ^ 0x55);
    QVERIFY(writeFile(archive, data));

    // A cut archive says so first, then which file it could not read.
    const QString cutShort =
        QStringLiteral("moxarc: %1: The archive is cut short inside big.bin").arg(archive);
    const PeerRun r = moxarc({QStringLiteral("test"), archive});
    PEER_EXITS(r, 1);
    const QStringList err = lines(r.err);
    // A cut gives two lines, one for the archive and one for the member; a changed byte leaves the
    // archive's structure whole and gives the member's line alone.
    QCOMPARE(err.size(), damage == 0 ? 2 : 1);
    if (damage == 0)
        QCOMPARE(err.first(), cutShort);
    QVERIFY2(err.last().startsWith(QStringLiteral("moxarc: ") + archive), qPrintable(err.last()));
    QVERIFY(r.out.isEmpty());

    QVERIFY2(err.last().contains(QStringLiteral("big.bin")), qPrintable(err.last()));

    // Extraction and cat fail as well: missing data, and a changed byte,
    // which the ZIP reader finds by the member's CRC-32.
    // Entry by entry (-v, --exclude, ...) as well as the whole archive.
    for (const QString &option : {QString(), QStringLiteral("-v")}) {
        // Both rounds extract into the same folder, the first without an option and the second
        // with -v. As neither may leave big.bin there, the second round starts from the same state
        // as the first.
        QStringList args{QStringLiteral("extract"), archive, QStringLiteral("-C"),
                         tmp.filePath("out")};
        if (!option.isEmpty())
            args << option;
        const PeerRun extracted = moxarc(args);
        PEER_EXITS(extracted, 1);
        // -v adds the library's own diagnostics.
        const QStringList said =
            lines(extracted.err).filter(QRegularExpression(QStringLiteral("^moxarc: ")));
        QCOMPARE(said.size(), damage == 0 ? 2 : 1);
        if (damage == 0)
            QCOMPARE(said.first(), cutShort);
        QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("out/big.bin"))));
    }
    // cat may have written some bytes before it meets the damage, so the output need not be empty.
    // What has to hold is that it fails with a message and does not deliver the full 400000 bytes.
    const PeerRun shown = moxarc({QStringLiteral("cat"), archive, QStringLiteral("big.bin")});
    PEER_EXITS(shown, 1);
    QVERIFY(!lines(shown.err).isEmpty());
    QVERIFY(shown.out.size() < 400000);
    // The same from standard input.
    const PeerRun piped = runPeer(QStringLiteral(MOXARC), {"cat", "-", "big.bin"}, QString(), data);
    PEER_EXITS(piped, 1);
    QVERIFY(!lines(piped.err).isEmpty());
    QVERIFY(piped.out.size() < 400000);
}

void tst_Moxarc::extractSaysWhyContentsFail_data()
{
    QTest::addColumn<QString>("archiveName");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("piped");
    // A regular expression for the whole message line, with {archive} as a placeholder that the
    // test fills in. That is why the dots of file names and the parentheses are escaped.
    QTest::addColumn<QString>("said");
#ifdef MOX_HAVE_ZIP
    // The reason is the same for several rows and the text before it differs: the archive's name
    // for a whole extraction, the member's name when entries are taken one by one or asked for,
    // and "-" for standard input.
    const QString crc = QStringLiteral("Could not read the contents of .*/out/big\\.bin: "
                                       "The contents of big\\.bin do not match their CRC-32 "
                                       "\\([0-9a-f]{8} instead of [0-9a-f]{8}\\): the member is "
                                       "damaged");
    QTest::newRow("zip, CRC-32 changed")
        << "d.zip" << QStringList() << false << QStringLiteral("moxarc: {archive}: ") + crc;
    QTest::newRow("zip, CRC-32 changed, entry by entry")
        << "d.zip" << QStringList{"-v"} << false << QStringLiteral("moxarc: big\\.bin: ") + crc;
    QTest::newRow("zip, CRC-32 changed, the path asked for")
        << "d.zip" << QStringList{"big.bin"} << false
        << QStringLiteral("moxarc: big\\.bin: ") + crc;
    QTest::newRow("zip, CRC-32 changed, from standard input")
        << "d.zip" << QStringList() << true << QStringLiteral("moxarc: -: ") + crc;
#endif
#ifdef MOX_HAVE_SEVENZIP
    QTest::newRow("7z stored, a data byte changed")
        << "d.7z" << QStringList() << false
        << QStringLiteral("moxarc: {archive}: Could not read the contents of .*/out/big\\.bin: "
                          "Could not decode big\\.bin: CRC mismatch");
#endif
#if defined(MOX_HAVE_TAR) && defined(MOX_HAVE_COMPRESSION)
    QTest::newRow("tar.gz, inflate fails inside the member")
        << "d.tar.gz" << QStringList() << false
        << QStringLiteral("moxarc: Cannot open {archive}: it is damaged \\(Archive {archive} is "
                          "corrupt\\)");
    QTest::newRow("tar.gz, inflate fails inside the member, from standard input")
        << "d.tar.gz" << QStringList() << true << QStringLiteral("moxarc: .*corrupt");
#endif
#if !defined(MOX_HAVE_ZIP) && !defined(MOX_HAVE_SEVENZIP) &&                                       \
    !(defined(MOX_HAVE_TAR) && defined(MOX_HAVE_COMPRESSION))
    QTest::newRow("no format of this build") << QString() << QStringList() << false << QString();
#endif
}

// An extraction that cannot read a member's contents says why, as reading
// the member says it (a CRC-32 that does not match, a damaged stream), and
// leaves no part of the file behind.
void tst_Moxarc::extractSaysWhyContentsFail()
{
    QFETCH(QString, archiveName);
    QFETCH(QStringList, options);
    QFETCH(bool, piped);
    QFETCH(QString, said);
    if (archiveName.isEmpty())
        QSKIP("no format of this build has a case");
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("big.bin")), wordText(200000, 3)));
    const QString archive = tmp.filePath(archiveName);
    // Cuts behind the first dot, so "d.tar.gz" gives "tar.gz" and not just "gz".
    const QString suffix = archiveName.mid(archiveName.indexOf(u'.') + 1);
    // The 7z archive is stored without compression and with a plain header, so that one data byte
    // can be changed at a known offset and the archive still opens. In the tar.gz case a plain tar
    // is written under that name first, and the gzip stream made from it replaces it further down.
    const QStringList command =
        suffix == QLatin1String("zip") ? QStringList{"zip", "-q", archive, "big.bin"}
        : suffix == QLatin1String("7z")
            ? QStringList{"7zz", "a", "-bso0", "-m0=Copy", "-mhc=off", archive, "big.bin"}
            : QStringList{"tar", "-cf", archive, "big.bin"};
    PEER_OK(runPeer(command.first(), command.mid(1), tmp.path()));
    QByteArray bytes = readFile(archive);
    if (suffix == QLatin1String("zip")) {
        QVERIFY(changeFirstZipCrc(bytes));
    } else if (suffix == QLatin1String("7z")) {
        // The stored data starts behind the 32 bytes of the signature header.
        bytes[32 + 1000] = char(bytes[32 + 1000] ^ 0x55);
    } else {
        // GNU tar's archive in a gzip stream that breaks off inside the
        // member with a block of the reserved type, which inflate refuses:
        // a changed byte would mostly show only in the CRC-32 at the end.
        const PeerRun gzipped =
            runPeer(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, zlib
gzip = zlib.compressobj(6, zlib.DEFLATED, 31)
data = gzip.compress(sys.stdin.buffer.read()[:60000]) + gzip.flush(zlib.Z_FULL_FLUSH)
sys.stdout.buffer.write(data + b'\x07' + bytes(64))
)")},
                    QString(), bytes);
        // How the stream is built: 31 asks zlib for a gzip wrapper, and the full flush ends the
        // first 60000 bytes of the tar on a byte boundary, so the next byte begins a new block.
        // 0x07 is 111 in binary: the low bit marks a last block, and the two bits after it give
        // type 3, the reserved one. The zero bytes behind it keep the decoder from simply running
        // out of input.
        PEER_OK(gzipped);
        bytes = gzipped.out;
    }
    QVERIFY(writeFile(archive, bytes));

    const QString out = tmp.filePath(QStringLiteral("out"));
    const QStringList args =
        QStringList{QStringLiteral("extract"), piped ? QStringLiteral("-") : archive,
                    QStringLiteral("-C"), out} +
        options;
    // The same damaged bytes are used both ways: from the file written above, or piped to "-" with
    // no file name known to moxarc.
    const PeerRun r =
        runPeer(QStringLiteral(MOXARC), args, QString(), piped ? bytes : QByteArray());
    PEER_EXITS(r, 1);
    const QStringList err = lines(r.err).filter(QRegularExpression(QStringLiteral("^moxarc: ")));
    QCOMPARE(err.size(), 1);
    // The path of the archive is escaped before it goes into the expression, since a dot in it
    // would otherwise match any character. replace() works in place, so it is applied to a copy of
    // the fetched text.
    const QString pattern =
        QString(said).replace(QStringLiteral("{archive}"), QRegularExpression::escape(archive));
    // anchoredPattern makes the expression cover the entire line. Text before or after the
    // expected message is a failure too.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(pattern))
                 .match(err.first())
                 .hasMatch(),
             qPrintable(err.first()));
    QVERIFY(!QFileInfo::exists(out + QStringLiteral("/big.bin")));
}

// Members whose contents cannot be read are said once, when the archive
// opens: a listing goes on and succeeds, reading them fails.
void tst_Moxarc::unreadableMembers()
{
#ifndef MOX_HAVE_SEVENZIP
    QSKIP("needs 7z");
#else
    REQUIRE_PEERS(QStringLiteral("7zz"));
    QTemporaryDir tmp;
    writeFile(tmp.filePath(QStringLiteral("a.txt")), pseudoRandom(3000, 7));
    const QString archive = tmp.filePath(QStringLiteral("ppmd.7z"));
    // 7zz is told to use PPMd, a method whose contents moxarc reports as unsupported. The names
    // live in the archive's header, so they can still be listed.
    PEER_OK(runPeer(QStringLiteral("7zz"),
                    {QStringLiteral("a"), QStringLiteral("-bso0"), QStringLiteral("-m0=PPMd"),
                     archive, QStringLiteral("a.txt")},
                    tmp.path()));
    const QString notice =
        QStringLiteral("moxarc: %1: Could not decode 1 of the files, among them a.txt: "
                       "unsupported compression method PPMD (method id 030401)")
            .arg(archive);
    // Listing needs no contents: the name goes to standard output, the notice to standard error,
    // and the status stays 0.
    const PeerRun listed = moxarc({QStringLiteral("list"), archive});
    PEER_OK(listed);
    QCOMPARE(lines(listed.out), QStringList{QStringLiteral("a.txt")});
    QCOMPARE(lines(listed.err), QStringList{notice});

    const PeerRun tested = moxarc({QStringLiteral("test"), archive});
    PEER_EXITS(tested, 1);
    // The notice from opening the archive comes first and once. The line for the member follows
    // when test tries to read it, and that is what makes the status 1.
    QCOMPARE(
        lines(tested.err),
        QStringList(
            {notice, QStringLiteral("moxarc: %1: a.txt: cannot read the contents").arg(archive)}));
#endif
}

void tst_Moxarc::cutShortArchive_data()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#endif
    QTest::addColumn<QString>("archiveName");
    // Bytes of the plain tar kept: the second member's header is cut.
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("cut");
    // a.txt takes 1024 bytes, a header block of 512 and its six bytes padded to another 512.
    // Keeping 300 more leaves the second header incomplete, while its beginning is there.
    QTest::newRow("tar cut in a header") << "c.tar" << 1024 + 300 << true;
    // The second header and the 1000 bytes of b.bin, padded to 1024, are whole: 2560 bytes in all.
    // What is missing is the pair of zero blocks that ends a tar, and that alone does not count as
    // cut short.
    QTest::newRow("tar ending without end blocks") << "c.tar" << 1024 + 512 + 1024 << false;
#ifdef MOX_HAVE_COMPRESSION
    QTest::newRow("tar.gz holding a tar cut in a header") << "c.tar.gz" << 1024 + 300 << true;
#endif
}

// An archive cut short lists, tests and extracts what comes before the
// cut, says it was cut, and fails.
void tst_Moxarc::cutShortArchive()
{
    QFETCH(QString, archiveName);
    QFETCH(int, length);
    QFETCH(bool, cut);
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("a.txt")), "first\n"));
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("b.bin")), pseudoRandom(1000, 5)));
    const QString plain = tmp.filePath(QStringLiteral("c.tar"));
    // a.txt has to be given first. The lengths in the rows are counted from its size, and the
    // expected message names it as the last member before the cut.
    PEER_OK(
        moxarc({QStringLiteral("create"), plain, QStringLiteral("a.txt"), QStringLiteral("b.bin")},
               tmp.path()));
    QVERIFY(writeFile(plain, readFile(plain).left(length)));
    const QString archive = tmp.filePath(archiveName);
    // gzip replaces c.tar with c.tar.gz, which is the archive name of that row. The cut is made
    // before packing, so the gzip stream is intact and it is the tar inside that ends too early.
    if (archive != plain)
        PEER_OK(runPeer(QStringLiteral("gzip"), {plain}));
    const QStringList cutShort =
        cut ? QStringList{QStringLiteral("moxarc: %1: The archive is cut short after a.txt")
                              .arg(archive)}
            : QStringList();
    const int status = cut ? 1 : 0;

    const PeerRun listed = moxarc({QStringLiteral("list"), archive});
    PEER_EXITS(listed, status);
    QCOMPARE(lines(listed.err), cutShort);
    QStringList members{QStringLiteral("a.txt")};
    if (!cut)
        members << QStringLiteral("b.bin");
    QCOMPARE(lines(listed.out), members);

    const PeerRun tested = moxarc({QStringLiteral("test"), archive});
    PEER_EXITS(tested, status);
    QCOMPARE(lines(tested.err), cutShort);
    // The line of success appears exactly when nothing was cut. An archive with a missing end must
    // not be called OK on the strength of the files that could be read.
    QCOMPARE(tested.out.isEmpty(), cut);

    const QString out = tmp.filePath(QStringLiteral("out"));
    const PeerRun extracted =
        moxarc({QStringLiteral("extract"), archive, QStringLiteral("-C"), out});
    PEER_EXITS(extracted, status);
    QCOMPARE(lines(extracted.err), cutShort);
    QCOMPARE(readFile(out + QStringLiteral("/a.txt")), QByteArray("first\n"));
    // b.bin is extracted when its header was whole. With the header cut there is no name and no
    // size to make a file from, and a.txt is still delivered.
    QCOMPARE(QFileInfo::exists(out + QStringLiteral("/b.bin")), !cut);
}

void tst_Moxarc::failures_data()
{
    QTest::addColumn<QStringList>("args");
    // The beginning of the message and not the whole, since the test compares with startsWith.
    // Rows whose ending comes from the system, like the missing directory, stop at a colon or
    // before the details.
    QTest::addColumn<QString>("message");
    QTest::newRow("missing archive")
        << QStringList{"list", "{tmp}/none.tar"} << "Cannot open {tmp}/none.tar: it does not exist";
    QTest::newRow("missing archive of no known suffix")
        << QStringList{"list", "{tmp}/none"} << "Cannot open {tmp}/none: it does not exist";
    QTest::newRow("a directory") << QStringList{"list", "{tmp}"}
                                 << "Cannot open {tmp}: it is a directory";
    // The name ends like a ZIP file, so a reader chosen by suffix alone would try to parse it. The
    // expected answer is still that it is a directory.
    QTest::newRow("a directory named .zip")
        << QStringList{"list", "{tmp}/d.zip"} << "Cannot open {tmp}/d.zip: it is a directory";
    QTest::newRow("unknown format")
        << QStringList{"list", "{tmp}/plain.txt"} << "{tmp}/plain.txt: unknown archive format";
    QTest::newRow("create, unknown suffix")
        << QStringList{"create", "{tmp}/x.unknown", "{tmp}/plain.txt"}
        << "{tmp}/x.unknown: cannot tell the format from the name; use --format";
    QTest::newRow("create into a missing directory")
        << QStringList{"create", "{tmp}/no/such/dir/x.tar", "{tmp}/plain.txt"}
        << "{tmp}/no/such/dir/x.tar: ";
    QTest::newRow("extract onto a file")
        << QStringList{"extract", "{tmp}/ok.tar", "-C", "{tmp}/plain.txt"}
        << "{tmp}/ok.tar: Could not create directory";
}

// Failures exit with 1 and one line on standard error.
void tst_Moxarc::failures()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("plain.txt")), "just text\n"));
    PEER_OK(
        moxarc({QStringLiteral("create"), QStringLiteral("ok.tar"), QStringLiteral("plain.txt")},
               tmp.path()));
    // args is the test's own fetched copy, so the placeholders can be replaced in place. {tmp} may
    // occur several times in a row, and replace() changes each occurrence.
    for (QString &arg : args)
        arg.replace(QStringLiteral("{tmp}"), tmp.path());
    message.replace(QStringLiteral("{tmp}"), tmp.path());
    QVERIFY(QDir(tmp.path()).mkpath(QStringLiteral("d.zip")));
    const PeerRun r = moxarc(args);
    PEER_EXITS(r, 1);
    const QStringList err = lines(r.err);
    // One line in total: neither the usage text, which belongs to a wrong command line, nor a
    // second message from a deeper layer may follow.
    QCOMPARE(err.size(), 1);
    QVERIFY2(err.first().startsWith(QStringLiteral("moxarc: ") + message), qPrintable(err.first()));
    QVERIFY(r.out.isEmpty());
#endif
}

void tst_Moxarc::createReportsMissingInput()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("here.txt")), "here\n"));
    // The missing path comes first and the existing one second, so the archive below can hold
    // here.txt only if create carries on after the complaint.
    const PeerRun r = moxarc({QStringLiteral("create"), QStringLiteral("x.tar"),
                              QStringLiteral("gone.txt"), QStringLiteral("here.txt")},
                             tmp.path());
    PEER_EXITS(r, 1);
    QCOMPARE(lines(r.err), QStringList{QStringLiteral(
                               "moxarc: gone.txt doesn't exist or is not a regular file.")});
    // What could be added is kept.
    const PeerRun listed = moxarc({QStringLiteral("list"), tmp.filePath(QStringLiteral("x.tar"))});
    PEER_OK(listed);
    QCOMPARE(lines(listed.out), QStringList{QStringLiteral("here.txt")});
#endif
}

// Command-line paths become member names below the archive's top: a
// leading "/" and leading ".." are dropped (with a notice), "." and
// repeated slashes vanish, and a directory that leaves no name (".." from
// below it) puts its contents at the top. Python's tarfile lists the names
// as stored.
void tst_Moxarc::createStoresRelativeNames_data()
{
    QTest::addColumn<QStringList>("paths"); // {abs} is the absolute path of work/
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<QStringList>("stored");

    QTest::newRow("absolute file")
        << QStringList{"{abs}/here.txt"} << QStringList{"{abs}/here.txt: stored as {rel}/here.txt"}
        << QStringList{"{rel}/here.txt"};
    QTest::newRow("dotdot file") << QStringList{"../beside.txt"}
                                 << QStringList{"../beside.txt: stored as beside.txt"}
                                 << QStringList{"beside.txt"};
    QTest::newRow("dotdot climbing back in")
        << QStringList{"../work/sub/../here.txt"}
        << QStringList{"../work/sub/../here.txt: stored as work/here.txt"}
        << QStringList{"work/here.txt"};
    QTest::newRow("dots and slashes, quietly")
        << QStringList{"./sub//in.txt"} << QStringList{} << QStringList{"sub/in.txt"};
    // Taken from work/, sub/../.. is the folder above it. That path leaves no name for the
    // members, so beside.txt and work/ themselves stand at the top, and no notice is given.
    QTest::newRow("dotdot directory from below")
        << QStringList{"sub/../.."} << QStringList{}
        << QStringList{"beside.txt", "work", "work/here.txt", "work/sub", "work/sub/in.txt"};
}

void tst_Moxarc::createStoresRelativeNames()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    QFETCH(QStringList, paths);
    QFETCH(QStringList, notices);
    QFETCH(QStringList, stored);
    REQUIRE_PEERS(QStringLiteral("python3"));
    QTemporaryDir tmp;
    const QString work = tmp.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work + QStringLiteral("/sub")));
    QVERIFY(writeFile(work + QStringLiteral("/here.txt"), "here\n"));
    QVERIFY(writeFile(work + QStringLiteral("/sub/in.txt"), "in\n"));
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("beside.txt")), "beside\n"));
    const QString abs = QDir(work).canonicalPath();
    // The stored form of an absolute path is the path without its first "/": /tmp/q/work becomes
    // tmp/q/work.
    const QString rel = abs.mid(1);
    // Takes its list by value and returns the changed copy, so the same function serves for the
    // paths, the notices and the stored names without altering the fetched rows.
    const auto expand = [&](QStringList list) {
        for (QString &item : list)
            item.replace(QStringLiteral("{abs}"), abs).replace(QStringLiteral("{rel}"), rel);
        return list;
    };

    // The archive is written outside every path added.
    QTemporaryDir out;
    const QString archive = out.filePath(QStringLiteral("names.tar"));
    const PeerRun created =
        moxarc(QStringList{QStringLiteral("create"), archive} + expand(paths), work);
    PEER_OK(created);
    QStringList expectedNotices;
    for (const QString &notice : expand(notices))
        expectedNotices << QStringLiteral("moxarc: ") + notice;
    // Comparing the complete list also covers the quiet rows: where no notice is expected,
    // standard error must be empty.
    QCOMPARE(lines(created.err), expectedNotices);

    const PeerRun listed =
        runPeer(QStringLiteral("python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sys, tarfile\n"
                                "for n in sorted(tarfile.open(sys.argv[1]).getnames()):"
                                " print(n)"),
                 archive});
    PEER_OK(listed);
    QCOMPARE(lines(listed.out), expand(stored));
#endif
}

// Crafted tar files try to write outside the destination through symbolic
// links, planted by an earlier archive or by the same one. {out} is a
// directory beside the destination holding the file "victim".
void tst_Moxarc::linkAttack_data()
{
    // The archives of a row are extracted one after another into the same destination, each given
    // as a list of member strings for makeTar(). The expected lines use the form and the order of
    // treeOf(), with {out} for the folder outside and {data} for the digest of "data".
    QTest::addColumn<QList<QStringList>>("archives");
    QTest::addColumn<int>("lastStatus");
    QTest::addColumn<QStringList>("expected");
    // Paths to extract from the last archive; none for all of it.
    QTest::addColumn<QStringList>("paths");

    // The first archive leaves the link x in the destination, and a link may point anywhere, so
    // that succeeds. The second wants to write below x, which would land in the folder outside; it
    // must fail with status 1 and leave the link as it is.
    QTest::newRow("link planted by an earlier archive")
        << QList<QStringList>{{"L x ../outside"}, {"F x/authorized_keys key"}} << 1
        << QStringList{"l x -> ../outside"} << QStringList();
    QTest::newRow("absolute link planted earlier, deeper directory")
        << QList<QStringList>{{"L x {out}"}, {"F x/a/b/k key"}} << 1 << QStringList{"l x -> {out}"}
        << QStringList();
    // ".." leads back into the root, where the link of that name stands.
    QTest::newRow("link, then a directory of that name through dotdot")
        << QList<QStringList>{{"L x ../outside", "F ../x/authorized_keys key"}} << 1
        << QStringList{"l x -> ../outside"} << QStringList();
    // Here the link stands at the member's own name and not on the way to it. The link is replaced
    // by a new file, so the extraction succeeds, and the file it pointed to keeps its contents.
    QTest::newRow("file over a planted link")
        << QList<QStringList>{{"L f {out}/victim"}, {"F f data"}} << 0
        << QStringList{"f f - {data}"} << QStringList();
    // Link and file come in the same archive. The expected tree has a real directory x holding k,
    // with the link gone, and so nothing is written through it.
    QTest::newRow("link and a file below it in one archive")
        << QList<QStringList>{{"L x ../outside", "F x/k data"}} << 0
        << QStringList{"d x", "f x/k - {data}"} << QStringList();
    QTest::newRow("dotdot member") << QList<QStringList>{{"F ../escaped data"}} << 0
                                   << QStringList{"f escaped - {data}"} << QStringList();
    QTest::newRow("absolute member")
        << QList<QStringList>{{"F /abs/evil data"}} << 0
        << QStringList{"d abs", "f abs/evil - {data}"} << QStringList();
    // Only x/a/k is asked for, so y is absent from the expected tree even though nothing stands in
    // its way.
    QTest::newRow("link planted by an earlier archive, path below it")
        << QList<QStringList>{{"L x ../outside"}, {"F x/a/k key", "F y data"}} << 1
        << QStringList{"l x -> ../outside"} << QStringList{"x/a/k"};
    QTest::newRow("link planted earlier, path of a directory below it")
        << QList<QStringList>{{"L x {out}"}, {"F x/a/k key"}} << 1 << QStringList{"l x -> {out}"}
        << QStringList{"x/a"};
    QTest::newRow("file path over a planted link")
        << QList<QStringList>{{"L f {out}/victim"}, {"F f data"}} << 0
        << QStringList{"f f - {data}"} << QStringList{"f"};
}

void tst_Moxarc::linkAttack()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    QFETCH(QList<QStringList>, archives);
    QFETCH(int, lastStatus);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, paths);
    REQUIRE_PEERS(QStringLiteral("python3"));
    QTemporaryDir tmp;
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    const QString dest = tmp.filePath(QStringLiteral("dest"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(QDir().mkpath(dest));
    QVERIFY(writeFile(outside + QStringLiteral("/victim"), "original"));
    // The lines of the whole temporary folder without dest and what is below it. The expression
    // skips the kind letter and the space, then refuses "dest" when a slash or the end follows, so
    // an object named "destiny" would still be noticed.
    const auto besideDest = [&] {
        return treeOf(tmp.path()).filter(QRegularExpression(QStringLiteral("^. (?!dest(/|$))")));
    };
    const QStringList besideBefore = besideDest();

    PeerRun last;
    for (int i = 0; i < archives.size(); ++i) {
        QStringList members = archives[i];
        for (QString &m : members)
            m.replace(QStringLiteral("{out}"), outside);
        const QString archive = tmp.filePath(QStringLiteral("a%1.tar").arg(i));
        QVERIFY(makeTar(archive, members));
        QStringList args{QStringLiteral("extract"), archive, QStringLiteral("-C"), dest};
        // The chosen paths belong to the last archive. The earlier ones prepare the destination
        // and are extracted whole.
        if (i + 1 == archives.size())
            args << paths;
        last = moxarc(args);
        if (i + 1 < archives.size())
            PEER_OK(last);
        // The archives lie beside the destination too. Each one is removed after use, or it would
        // count as something new when the surroundings are compared at the end.
        QFile::remove(archive);
    }
    PEER_EXITS(last, lastStatus);
    // Names with ".." or a leading "/" are said once, first.
    QStringList err = lines(last.err);
    // Decides from the member names of the last archive whether a warning is due. In "F ../x/k
    // key" field 1 is the name, which holds ".."; a leading slash counts as well.
    const bool outsideNames =
        std::any_of(archives.last().cbegin(), archives.last().cend(), [](const QString &m) {
            const QString name = m.section(QLatin1Char(' '), 1, 1);
            return name.startsWith(QLatin1Char('/')) || name.contains(QLatin1String(".."));
        });
    // The warning is checked and taken off the list, so that the count below sees just the
    // refusal, if there is one.
    if (outsideNames) {
        QVERIFY(!err.isEmpty());
        QVERIFY2(err.takeFirst().endsWith(QLatin1String("from member names")),
                 last.err.constData());
    }
    if (lastStatus != 0) {
        QCOMPARE(err.size(), 1);
        QVERIFY2(err.first().contains(QStringLiteral("runs through a symbolic link")),
                 qPrintable(err.first()));
    }
    // The file outside must have its old digest and must still be alone in its folder, which rules
    // out both a changed file and an added one.
    QCOMPARE(treeOf(outside), QStringList{QStringLiteral("f victim - ") + sha1("original")});
    // Nothing appeared beside the destination either.
    QCOMPARE(besideDest(), besideBefore);
    QStringList expectedTree;
    for (const QString &line : std::as_const(expected))
        expectedTree << QString(line)
                            .replace(QStringLiteral("{out}"), outside)
                            .replace(QStringLiteral("{data}"), sha1("data"));
    QCOMPARE(treeOf(dest), expectedTree);
#endif
}

void tst_Moxarc::extractOverHardLink_data()
{
    QTest::addColumn<QString>("archiveName");
    QTest::addColumn<QStringList>("peerCreate");
    QTest::addColumn<bool>("byPath");
    for (const bool byPath : {false, true}) {
        // Used for the row names only. A build without any of the four formats has no rows, hence
        // the attribute that keeps the compiler from warning about it.
        [[maybe_unused]] const char *how = byPath ? "with paths" : "whole";
#ifdef MOX_HAVE_TAR
        QTest::addRow("GNU tar, %s", how) << "peer.tar" << QStringList{"tar", "-cf"} << byPath;
#endif
#ifdef MOX_HAVE_ZIP
        QTest::addRow("Info-ZIP, %s", how) << "peer.zip" << QStringList{"zip", "-qr"} << byPath;
#endif
#ifdef MOX_HAVE_SEVENZIP
        QTest::addRow("7-Zip, %s", how)
            << "peer.7z" << QStringList{"7zz", "a", "-bso0", "-bsp0"} << byPath;
#endif
#ifdef MOX_HAVE_AR
        QTest::addRow("ar, %s", how) << "peer.a" << QStringList{"ar", "rc"} << byPath;
#endif
    }
#if !defined(MOX_HAVE_TAR) && !defined(MOX_HAVE_ZIP) && !defined(MOX_HAVE_SEVENZIP) &&             \
    !defined(MOX_HAVE_AR)
    QSKIP("no format of tar, zip, 7z or ar in this build");
#endif
}

// dest/ph (and dest/sub/ph) are hard links to files beside dest; extraction
// gives new files of those names and leaves the outside files alone.
void tst_Moxarc::extractOverHardLink()
{
    QFETCH(QString, archiveName);
    QFETCH(QStringList, peerCreate);
    QFETCH(bool, byPath);
    REQUIRE_PEERS(peerCreate.first());
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("src"));
    const QString dest = tmp.filePath(QStringLiteral("dest"));
    // An ar archive holds plain file names and no directories, so that row goes without sub/ph.
    const bool nested = !archiveName.endsWith(QLatin1String(".a"));
    QStringList members{QStringLiteral("ph")};
    if (nested)
        members << QStringLiteral("sub/ph");
    // For each member three files are set up: the new contents in src, the old file outside, and
    // the name in dest as a hard link to that old file. Opening the name in dest and writing to it
    // would change the outside file too, as both names are one file.
    for (int i = 0; i < members.size(); ++i) {
        QVERIFY(QDir().mkpath(QFileInfo(src + QLatin1Char('/') + members[i]).path()));
        QVERIFY(QDir().mkpath(QFileInfo(dest + QLatin1Char('/') + members[i]).path()));
        QVERIFY(writeFile(src + QLatin1Char('/') + members[i],
                          "archive bytes of " + members[i].toUtf8()));
        QVERIFY(writeFile(tmp.filePath(QStringLiteral("victim-%1").arg(i)), "outside bytes"));
        QVERIFY(hardLink(tmp.filePath(QStringLiteral("victim-%1").arg(i)),
                         dest + QLatin1Char('/') + members[i]));
    }
    const QString archive = tmp.filePath(archiveName);
    PEER_OK(runPeer(peerCreate.first(),
                    peerCreate.mid(1)
                        << archive << (nested ? QStringList{"ph", "sub"} : QStringList{"ph"}),
                    src));

    QStringList args{QStringLiteral("extract"), archive, QStringLiteral("-C"), dest};
    if (byPath)
        args << members;
    const PeerRun r = moxarc(args);
    PEER_OK(r);
    QCOMPARE(r.err, QByteArray());
    for (int i = 0; i < members.size(); ++i) {
        const QString victim = tmp.filePath(QStringLiteral("victim-%1").arg(i));
        const QString target = dest + QLatin1Char('/') + members[i];
        QCOMPARE(readFile(victim), QByteArray("outside bytes"));
        // Both had a link count of 2, or shared one file, before the run. A count of 1 on each
        // side afterwards shows that the name in dest was given a new file and that the outside
        // file lost its second name, with its contents untouched.
        QCOMPARE(int(statOf(victim).st_nlink), 1);
        QCOMPARE(readFile(target), "archive bytes of " + members[i].toUtf8());
        QCOMPARE(int(statOf(target).st_nlink), 1);
    }
    QCOMPARE(leftoverTemporaries(dest), QStringList());
}

void tst_Moxarc::failedExtractionKeepsOldFile_data()
{
    QTest::addColumn<bool>("byPath");
    QTest::newRow("whole") << false;
    QTest::newRow("with a path") << true;
}

// A member cut short by the end of the archive leaves the file of its name
// as it was, and no temporary file.
void tst_Moxarc::failedExtractionKeepsOldFile()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    QFETCH(bool, byPath);
    REQUIRE_PEERS(QStringLiteral("tar"));
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("src"));
    const QString dest = tmp.filePath(QStringLiteral("dest"));
    QVERIFY(QDir().mkpath(src));
    QVERIFY(QDir().mkpath(dest));
    QVERIFY(writeFile(src + QStringLiteral("/ph"), pseudoRandom(65536, 5)));
    QVERIFY(writeFile(dest + QStringLiteral("/ph"), "old contents"));
    // The second name gives the old file a link count of 2. Finding that count again at the end
    // proves that it is the very same file, and not a new one written with the old contents.
    QVERIFY(hardLink(dest + QStringLiteral("/ph"), tmp.filePath(QStringLiteral("other"))));
    const QString archive = tmp.filePath(QStringLiteral("cut.tar"));
    PEER_OK(runPeer(QStringLiteral("tar"), {QStringLiteral("-cf"), archive, QStringLiteral("ph")},
                    src));
    QByteArray bytes = readFile(archive);
    // 30000 bytes keep the header and 29488 of the 65536 bytes of data, so the size is known and
    // the contents run out in the middle.
    bytes.truncate(30000);
    QVERIFY(writeFile(archive, bytes));

    QStringList args{QStringLiteral("extract"), archive, QStringLiteral("-C"), dest};
    if (byPath)
        args << QStringLiteral("ph");
    const PeerRun r = moxarc(args);
    PEER_EXITS(r, 1);
    // The cut is reported once for the archive, once for the member.
    const QStringList err = lines(r.err);
    QCOMPARE(err.size(), 2);
    QVERIFY2(err.first().contains(QStringLiteral("cut short")), qPrintable(err.first()));
    QVERIFY2(err.last().contains(QStringLiteral("incomplete")), qPrintable(err.last()));
    QCOMPARE(readFile(dest + QStringLiteral("/ph")), QByteArray("old contents"));
    QCOMPARE(int(statOf(dest + QStringLiteral("/ph")).st_nlink), 2);
    // The whole temporary folder is searched, not just dest, so a temporary file placed beside the
    // destination is found as well.
    QCOMPARE(leftoverTemporaries(tmp.path()), QStringList());
#endif
}

// A member below more directories than PATH_MAX allows for a path, whole
// and by its name.
void tst_Moxarc::extractBeyondPathMax()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    REQUIRE_PEERS(QStringLiteral("python3"));
    // 1200 folders of five letters joined by slashes make 7199 characters, and "/f" brings the
    // name to 7201. Linux takes at most 4096 bytes for a path in one call, so the file cannot be
    // reached by its full name.
    constexpr int depth = 1200;
    QTemporaryDir tmp;
    const QStringList chain(depth, QStringLiteral("chain"));
    const QString member = chain.join(QLatin1Char('/')) + QStringLiteral("/f");
    QVERIFY(member.size() > 4096);
    const QString archive = tmp.filePath(QStringLiteral("deep.tar"));
    QVERIFY(makeTar(archive, {QStringLiteral("F ") + member + QStringLiteral(" bottom")}));
    for (const bool byPath : {false, true}) {
        const QString dest =
            tmp.filePath(byPath ? QStringLiteral("by-path") : QStringLiteral("whole"));
        QStringList args{QStringLiteral("extract"), archive, QStringLiteral("-C"), dest};
        if (byPath)
            args << member;
        PEER_OK(moxarc(args));
        // The helper gets the names as a list and not as one path, for the same reason: a single
        // string of that length would be refused when the test opens the file.
        QCOMPARE(readBelow(dest, QStringList(chain) << QStringLiteral("f")), QByteArray("bottom"));
        removeDeepTree(dest);
    }
#endif
}

namespace {

// dir/tree as GNU tar archives it into dir/tree.tar: modes, old and future
// times, a link with a time of its own, a read-only folder with a file.
void makeModesTree(const QString &dir)
{
    // The checks in here return from the helper alone. A test that calls it asks
    // QTest::currentTestFailed() afterwards and stops, since without tree.tar nothing it does next
    // would mean anything.
    const QString t = dir + QStringLiteral("/tree");
    QVERIFY(makeTree(t, {{QStringLiteral("secret"), Node::file("secret\n", 0600, t1990)},
                         {QStringLiteral("private"), Node::directory(0700, t2040)},
                         {QStringLiteral("ro"), Node::directory(0755, t2040)},
                         {QStringLiteral("ro/inside"), Node::file("inside\n", 0644, t1990)},
                         {QStringLiteral("link"), Node::link(QStringLiteral("secret"), t2030)}}));
    // Read-only once its file is in; the mode leaves its time.
    QCOMPARE(chmod(QFile::encodeName(t + QStringLiteral("/ro")).constData(), 0555), 0);
    // Run inside the tree, so the members are called secret, private, ro and link with no folder
    // before them, and those same names can be given as paths to extract.
    PEER_OK(runPeer(QStringLiteral("tar"),
                    {"-cf", "../tree.tar", "secret", "private", "ro", "link"}, t));
}

} // namespace

void tst_Moxarc::longListingShowsIds()
{
    // Members GNU tar wrote with numbers and no names list with the numbers.
#ifndef MOX_HAVE_TAR
    QSKIP("tar is not part of this build");
#endif
    REQUIRE_PEERS(QStringLiteral("tar"));
    QTemporaryDir tmp;
    writeFile(tmp.filePath(QStringLiteral("f")), "f");
    PEER_OK(runPeer(QStringLiteral("tar"),
                    {"-cf", "a.tar", "--numeric-owner", "--owner=4321", "--group=4322", "f"},
                    tmp.path()));
    const PeerRun r = moxarc({"list", "-l", tmp.filePath(QStringLiteral("a.tar"))});
    PEER_OK(r);
    // The blanks on both sides make this the complete owner field: a longer number or a name
    // beside it would not match.
    QVERIFY2(r.out.contains(" 4321/4322 "), r.out.constData());
}

void tst_Moxarc::extractKeepsModesAndTimes_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<bool>("timesRestored");
    QTest::newRow("default") << QStringList{} << QStringList{} << true;
    QTest::newRow("-m") << QStringList{"-m"} << QStringList{} << false;
    QTest::newRow("--no-times") << QStringList{"--no-times"} << QStringList{} << false;
    QTest::newRow("selected paths")
        << QStringList{} << QStringList{"secret", "private", "ro", "link"} << true;
    QTest::newRow("selected paths, -m")
        << QStringList{"-m"} << QStringList{"secret", "private", "ro", "link"} << false;
}

void tst_Moxarc::extractKeepsModesAndTimes()
{
#ifndef MOX_HAVE_TAR
    QSKIP("tar is not part of this build");
#endif
    QFETCH(QStringList, options);
    QFETCH(QStringList, paths);
    QFETCH(bool, timesRestored);
    REQUIRE_PEERS(QStringLiteral("tar"));
    QTemporaryDir tmp;
    makeModesTree(tmp.path());
    if (QTest::currentTestFailed())
        return;
    const QString out = tmp.filePath(QStringLiteral("out"));
    // A fixed umask makes the run independent of the shell the test was started from; the child
    // inherits it. It is put back before PEER_OK, which would return on failure and leave it
    // changed.
    const mode_t saved = umask(022);
    const PeerRun r =
        moxarc(QStringList{"extract"} + options +
               QStringList{"-C", out, tmp.filePath(QStringLiteral("tree.tar"))} + paths);
    umask(saved);
    PEER_OK(r);
    // Five seconds of slack for files made just before this line, so that times rounded down to
    // the second still count as now. It serves the rows where the recorded times are not to be
    // restored.
    const qint64 now = QDateTime::currentSecsSinceEpoch() - 5;
    const struct
    {
        const char *path;
        mode_t mode;
        qint64 time;
    } expected[] = {{"secret", 0600, t1990},
                    {"private", 0700, t2040},
                    {"ro", 0555, t2040},
                    {"ro/inside", 0644, t1990},
                    {"link", 0, t2030}};
    for (const auto &e : expected) {
        const struct stat st = statOf(out + QLatin1Char('/') + QLatin1String(e.path));
        // A mode of 0 in the table means that it is not compared. That is the case for the link,
        // whose own mode bits say nothing on Linux.
        if (e.mode)
            QCOMPARE(QString::number(st.st_mode & 07777, 8), QString::number(e.mode, 8));
        if (timesRestored)
            QCOMPARE(qint64(st.st_mtim.tv_sec), e.time);
        else
            QVERIFY2(st.st_mtim.tv_sec >= now, e.path);
    }
    QCOMPARE(readFile(out + QStringLiteral("/ro/inside")), QByteArray("inside\n"));
    // Write permission comes back to both read-only folders, or an ordinary user could not delete
    // the files in them when the temporary folder is cleared away.
    chmod(QFile::encodeName(out + QStringLiteral("/ro")).constData(), 0755);
    chmod(QFile::encodeName(tmp.filePath(QStringLiteral("tree/ro"))).constData(), 0755);
}

void tst_Moxarc::extractReadOnlyFolderUnprivileged()
{
    // Without root's privileges a read-only folder is filled before its mode
    // is set, and extracting again over it works.
#ifndef MOX_HAVE_TAR
    QSKIP("tar is not part of this build");
#endif
    // Root may write into a folder whatever its mode, so the matter under test does not show when
    // moxarc runs as root. Changing to another user needs root in the first place, hence the skip
    // for everyone else.
    if (geteuid() != 0)
        QSKIP("runs moxarc as another user, which needs root");
    REQUIRE_PEERS(QStringLiteral("tar"));
    QTemporaryDir tmp;
    makeModesTree(tmp.path());
    if (QTest::currentTestFailed())
        return;
    constexpr uid_t nobody = 65534;
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    QCOMPARE(chown(QFile::encodeName(out).constData(), nobody, nobody), 0);
    // QTemporaryDir makes its folder accessible to the owner alone. The other user has to pass
    // through it to reach the archive and the output folder.
    QCOMPARE(chmod(QFile::encodeName(tmp.path()).constData(), 0755), 0);
    QCOMPARE(chmod(QFile::encodeName(tmp.filePath(QStringLiteral("tree.tar"))).constData(), 0644),
             0);
    // The first round extracts into an empty folder. The second meets the folder ro with mode 0555
    // and its file from the first, and has to replace that file all the same.
    for (int round = 0; round < 2; ++round) {
        QProcess p;
        // Runs in the child between fork and exec. The order matters: once setuid() has given up
        // root, the groups can no longer be changed, so they go first. _exit ends the child
        // without running the cleanup code it inherited from the test process.
        p.setChildProcessModifier([] {
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
                _exit(127);
        });
        p.start(QStringLiteral(MOXARC),
                {"extract", "-C", out, tmp.filePath(QStringLiteral("tree.tar"))});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        const struct stat ro = statOf(out + QStringLiteral("/ro"));
        QCOMPARE(QString::number(ro.st_mode & 07777, 8), QStringLiteral("555"));
        QCOMPARE(ro.st_uid, nobody);
        QCOMPARE(qint64(ro.st_mtim.tv_sec), t2040);
        QCOMPARE(readFile(out + QStringLiteral("/ro/inside")), QByteArray("inside\n"));
        QCOMPARE(statOf(out + QStringLiteral("/ro/inside")).st_uid, nobody);
        QCOMPARE(QString::number(statOf(out + QStringLiteral("/secret")).st_mode & 07777, 8),
                 QStringLiteral("600"));
    }
    chmod(QFile::encodeName(out + QStringLiteral("/ro")).constData(), 0755);
    chmod(QFile::encodeName(tmp.filePath(QStringLiteral("tree/ro"))).constData(), 0755);
}

namespace {

// The sorted lines of a peer's listing.
QStringList peerListing(const QStringList &command, const QString &cwd = QString(),
                        const QByteArray &input = QByteArray())
{
    // When the peer fails, its failure text becomes the one line of the result. The comparison in
    // the test then fails and prints that text, instead of showing an empty list with no cause.
    const PeerRun r = runPeer(command.first(), command.mid(1), cwd, input);
    return r.ok() ? sorted(lines(r.out)) : QStringList{r.failure()};
}

} // namespace

// The short names tar and ls users type do what the long ones do.
void tst_Moxarc::shortCommandNames()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    REQUIRE_PEERS(QStringLiteral("tar"));
    QTemporaryDir tmp;
    makeSample(tmp.path());
    const QString archive = tmp.filePath(QStringLiteral("s.tar"));
    PEER_OK(moxarc({QStringLiteral("c"), archive, QStringLiteral("sample")}, tmp.path()));
    // The peer's listing is compared with the fixed list first, so the loop below measures the
    // three command names against something known to be complete.
    const QStringList theirs = peerListing({"tar", "-tf", archive});
    QCOMPARE(theirs, sampleListing());
    for (const char *list : {"t", "ls", "list"}) {
        const PeerRun r = moxarc({QLatin1String(list), archive});
        PEER_OK(r);
        QCOMPARE(sorted(lines(r.out)), theirs);
    }
    const QString out = tmp.filePath(QStringLiteral("out"));
    // The options stand before the archive here, while other tests put them behind it; both orders
    // have to work.
    PEER_OK(moxarc({QStringLiteral("x"), QStringLiteral("-C"), out, archive}));
    QCOMPARE(treeOf(out + QStringLiteral("/sample")), treeOf(tmp.filePath("sample")));
#endif
}

void tst_Moxarc::standardInput_data()
{
    QTest::addColumn<QStringList>("peerCreate");
    // The peer that has to be installed for the row. It is kept in a column of its own and handed
    // to REQUIRE_PEERS.
    QTest::addColumn<QString>("needs");
#ifdef MOX_HAVE_TAR
    QTest::newRow("tar") << QStringList{"tar", "-cf", "-", "sample"} << "tar";
#ifdef MOX_HAVE_COMPRESSION
    QTest::newRow("tar.gz") << QStringList{"tar", "-czf", "-", "sample"} << "tar";
    QTest::newRow("tar.xz") << QStringList{"tar", "-cJf", "-", "sample"} << "tar";
    QTest::newRow("tar.zst") << QStringList{"tar", "--zstd", "-cf", "-", "sample"} << "tar";
    QTest::newRow("tar.bz2") << QStringList{"tar", "-cjf", "-", "sample"} << "tar";
#endif
#endif
#ifdef MOX_HAVE_ZIP
    // Written to a pipe, without seeking back: sizes in data descriptors.
    QTest::newRow("zip from a pipe")
        << QStringList{"bsdtar", "--format=zip", "-cf", "-", "sample"} << "bsdtar";
#endif
#ifdef MOX_HAVE_SEVENZIP
    QTest::newRow("7z") << QStringList{"bsdtar", "--format=7zip", "-cf", "-", "sample"} << "bsdtar";
#endif
}

// "-" reads the archive from standard input, in any format, found from the
// content; list, test, cat and extract give what they give on the file, and
// what the peer that made the stream finds in it.
void tst_Moxarc::standardInput()
{
    QFETCH(QStringList, peerCreate);
    QFETCH(QString, needs);
    REQUIRE_PEERS(needs, QStringLiteral("bsdtar"));
    QTemporaryDir tmp;
    makeSample(tmp.path());
    const PeerRun made = runPeer(peerCreate.first(), peerCreate.mid(1), tmp.path());
    PEER_OK(made);
    const QByteArray stream = made.out;
    QVERIFY(!stream.isEmpty());
    // The same bytes are kept as a file, because the peer that serves as reference lists from a
    // file while moxarc gets the pipe.
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("copy")), stream));

    const PeerRun listed = runPeer(QStringLiteral(MOXARC), {"list", "-"}, tmp.path(), stream);
    PEER_OK(listed);
    // bsdtar recognises the format from the content too and reads all the formats of this table,
    // so one command serves as reference for each row.
    QCOMPARE(sorted(lines(listed.out)),
             peerListing({"bsdtar", "-tf", tmp.filePath(QStringLiteral("copy"))}));

    const PeerRun tested = runPeer(QStringLiteral(MOXARC), {"test", "-"}, tmp.path(), stream);
    PEER_OK(tested);
    // "-" takes the place of the archive's name in the report, as it was given on the command
    // line.
    QCOMPARE(lines(tested.out), QStringList{QStringLiteral("-: 7 files OK")});

    const PeerRun shown =
        runPeer(QStringLiteral(MOXARC), {"cat", "-", "sample/docs/random.bin"}, tmp.path(), stream);
    PEER_OK(shown);
    QCOMPARE(shown.out, pseudoRandom(300000, 7));

    // The copy of the stream goes to TMPDIR, and goes again at exit.
    const QString spool = tmp.filePath(QStringLiteral("spool"));
    QVERIFY(QDir().mkpath(spool));
    const QString out = tmp.filePath(QStringLiteral("out"));
    const PeerRun extracted = runPeer(QStringLiteral(MOXARC), {"x", "-C", out, "-"}, tmp.path(),
                                      stream, {QStringLiteral("TMPDIR=") + spool});
    PEER_OK(extracted);
    // Hidden entries are included, so a leftover temporary file with a leading dot would be found
    // as well.
    QCOMPARE(QDir(spool).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    QCOMPARE(treeOf(out + QStringLiteral("/sample")), treeOf(tmp.filePath("sample")));

    // Not an archive: said, and nothing left behind.
    const PeerRun junk =
        runPeer(QStringLiteral(MOXARC), {"list", "-"}, tmp.path(), QByteArray(600, 'j'));
    // 600 bytes are more than the 512 of a tar header, so the input is not turned down for being
    // too short. The message speaks of "standard input", which is clearer than a bare "-" when
    // there is no format to name.
    PEER_EXITS(junk, 1);
    QCOMPARE(lines(junk.err), QStringList{"moxarc: standard input: unknown archive format"});
}

void tst_Moxarc::standardOutput_data()
{
    QTest::addColumn<QStringList>("formatOption");
    QTest::addColumn<QStringList>("peerList");
#ifdef MOX_HAVE_TAR
    // With "-" there is no suffix to tell the format from, and tar is what comes out when --format
    // is not given.
    QTest::newRow("tar by default") << QStringList{} << QStringList{"tar", "-tf", "-"};
#ifdef MOX_HAVE_COMPRESSION
    QTest::newRow("tar.gz") << QStringList{"--format", "tar.gz"} << QStringList{"tar", "-tzf", "-"};
#endif
#endif
#ifdef MOX_HAVE_ZIP
    QTest::newRow("zip") << QStringList{"--format=zip"} << QStringList{"bsdtar", "-tf", "-"};
#endif
}

// "create -" writes the archive to standard output, and -v the names to
// standard error, as GNU tar -cvf - does.
void tst_Moxarc::standardOutput()
{
    QFETCH(QStringList, formatOption);
    QFETCH(QStringList, peerList);
    REQUIRE_PEERS(QStringLiteral("tar"), peerList.first());
    QTemporaryDir tmp;
    makeSample(tmp.path());
    const PeerRun created =
        moxarc(QStringList{"create", "-v"} + formatOption + QStringList{"-", "sample"}, tmp.path());
    PEER_OK(created);
    const PeerRun theirs = runPeer(QStringLiteral("tar"), {"-cvf", "-", "sample"}, tmp.path());
    PEER_OK(theirs);
    QCOMPARE(sorted(lines(created.err)), sorted(lines(theirs.err)));
    QCOMPARE(sorted(lines(created.err)), sampleListing());

    // The peer reads what moxarc wrote from its standard input. ZIP must therefore be readable
    // front to back, without a jump to the index at its end.
    QCOMPARE(peerListing(peerList, tmp.path(), created.out), sampleListing());
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    // From a file: ZIP keeps the modes in the central directory, which a
    // reader of a pipe never gets to.
    const QString saved = tmp.filePath(QStringLiteral("saved"));
    QVERIFY(writeFile(saved, created.out));
    PEER_OK(runPeer(QStringLiteral("bsdtar"), {"-xf", saved, "-C", out}));
    QCOMPARE(treeOf(out + QStringLiteral("/sample")), treeOf(tmp.filePath("sample")));
}

void tst_Moxarc::exclude_data()
{
    QTest::addColumn<QStringList>("patterns");
    QTest::newRow("suffix anywhere") << QStringList{"*.txt"};
    QTest::newRow("a directory by its name") << QStringList{"docs"};
    QTest::newRow("a path from the top") << QStringList{"sample/docs/notes"};
    QTest::newRow("a trailing part") << QStringList{"notes/.hidden"};
    // A star in an exclude pattern also matches "/" in GNU tar, so this leaves out sample/bin and
    // sample/docs/random.bin alike.
    QTest::newRow("star across slashes") << QStringList{"sample*bin"};
    QTest::newRow("character class") << QStringList{"[er]*"};
    // Two patterns become two --exclude options, and a member is left out when either of them
    // matches.
    QTest::newRow("two patterns") << QStringList{"run.sh", "empty"};
    QTest::newRow("matching nothing") << QStringList{"nothing-here"};
    QTest::newRow("a middle part alone") << QStringList{"docs/notes"};
}

// --exclude leaves out what GNU tar's --exclude leaves out, on create and
// on extract.
void tst_Moxarc::exclude()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    QFETCH(QStringList, patterns);
    REQUIRE_PEERS(QStringLiteral("tar"));
    QTemporaryDir tmp;
    makeSample(tmp.path());
    // Option and pattern are two arguments here. For GNU tar they must stand before the path, as
    // its --exclude acts on the names that follow it; moxarc gets them at the end and has to apply
    // them just the same.
    QStringList excludes;
    for (const QString &p : patterns)
        excludes << QStringLiteral("--exclude") << p;

    PEER_OK(moxarc(QStringList{"create", "ours.tar", "sample"} + excludes, tmp.path()));
    PEER_OK(runPeer(QStringLiteral("tar"), excludes + QStringList{"-cf", "theirs.tar", "sample"},
                    tmp.path()));
    // Both archives are listed by GNU tar, so a difference can come only from what was stored and
    // not from how a listing is printed.
    QCOMPARE(peerListing({"tar", "-tf", tmp.filePath("ours.tar")}),
             peerListing({"tar", "-tf", tmp.filePath("theirs.tar")}));

    // Extracting everything of the whole archive, but the excluded.
    const QString full = tmp.filePath(QStringLiteral("full.tar"));
    PEER_OK(runPeer(QStringLiteral("tar"), {"-cf", full, "sample"}, tmp.path()));
    const QString ours = tmp.filePath(QStringLiteral("ours"));
    const QString theirs = tmp.filePath(QStringLiteral("theirs"));
    // tar changes into the folder named by -C and fails if it is missing. moxarc creates its own,
    // so "ours" is not made here.
    QVERIFY(QDir().mkpath(theirs));
    PEER_OK(moxarc(QStringList{"extract", "-C", ours, full} + excludes));
    PEER_OK(runPeer(QStringLiteral("tar"), excludes + QStringList{"-xf", full, "-C", theirs}));
    QCOMPARE(treeOf(ours), treeOf(theirs));
#endif
}

void tst_Moxarc::stripComponents_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("0") << 0 << QStringList{};
    QTest::newRow("1") << 1 << QStringList{};
    QTest::newRow("2") << 2 << QStringList{};
    // No member has more than nine components, so nothing is left to extract. The run must still
    // succeed and give an empty tree, like the peer's.
    QTest::newRow("more than any name has") << 9 << QStringList{};
    // The path is chosen by its name in the archive, before anything is dropped:
    // sample/docs/empty.txt is found under sample/docs and written as docs/empty.txt.
    QTest::newRow("1 of a chosen directory") << 1 << QStringList{"sample/docs"};
}

// --strip-components drops leading components as GNU tar does; members
// with no more are skipped.
void tst_Moxarc::stripComponents()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    QFETCH(int, count);
    QFETCH(QStringList, paths);
    REQUIRE_PEERS(QStringLiteral("tar"));
    QTemporaryDir tmp;
    makeSample(tmp.path());
    const QString archive = tmp.filePath(QStringLiteral("s.tar"));
    PEER_OK(runPeer(QStringLiteral("tar"), {"-cf", archive, "sample"}, tmp.path()));
    const QString ours = tmp.filePath(QStringLiteral("ours"));
    const QString theirs = tmp.filePath(QStringLiteral("theirs"));
    // Both folders exist beforehand, so the row that extracts nothing compares two empty folders
    // and not a folder with a missing one.
    QVERIFY(QDir().mkpath(ours));
    QVERIFY(QDir().mkpath(theirs));
    const QString strip = QStringLiteral("--strip-components=%1").arg(count);
    PEER_OK(moxarc(QStringList{"x", strip, "-C", ours, archive} + paths));
    PEER_OK(
        runPeer(QStringLiteral("tar"), QStringList{"-xf", archive, strip, "-C", theirs} + paths));
    QCOMPARE(treeOf(ours), treeOf(theirs));
    // A result stated outright, in case both sides should be wrong together: with a count of 1,
    // sample/README has to arrive as README.
    if (count == 1 && paths.isEmpty())
        QVERIFY(treeOf(ours).contains(QStringLiteral("f README - ") + sha1("read me\n")));
#endif
}

// Files on disk are replaced as tar replaces them; -k keeps them, as GNU
// tar -k and bsdtar -k do, naming each on standard error, and exits 0 as
// bsdtar does (GNU tar exits 2).
void tst_Moxarc::overwritePolicy()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    REQUIRE_PEERS(QStringLiteral("tar"), QStringLiteral("bsdtar"));
    QTemporaryDir tmp;
    makeSample(tmp.path());
    const QString archive = tmp.filePath(QStringLiteral("s.tar"));
    PEER_OK(runPeer(QStringLiteral("tar"), {"-cf", archive, "sample"}, tmp.path()));
    // Puts two older files where the archive has members of the same names. Each of the three
    // programs gets a folder of its own, since each one changes what it finds.
    const auto plant = [&](const QString &root) {
        return writeFile(root + QStringLiteral("/sample/README"), "old\n") &&
               writeFile(root + QStringLiteral("/sample/bin/run.sh"), "old run\n");
    };
    for (const bool keep : {false, true}) {
        const QString ours = tmp.filePath(keep ? "ours-k" : "ours");
        const QString gnu = tmp.filePath(keep ? "gnu-k" : "gnu");
        const QString bsd = tmp.filePath(keep ? "bsd-k" : "bsd");
        QVERIFY(plant(ours) && plant(gnu) && plant(bsd));
        QStringList args{"x", "-C", ours, archive};
        if (keep)
            args << QStringLiteral("-k");
        const PeerRun r = moxarc(args);
        PEER_OK(r);
        QStringList gnuArgs{"-xf", archive, "-C", gnu};
        QStringList bsdArgs{"-xf", archive, "-C", bsd};
        if (keep) {
            gnuArgs << QStringLiteral("-k");
            bsdArgs << QStringLiteral("-k");
        }
        const PeerRun g = runPeer(QStringLiteral("tar"), gnuArgs);
        // The exit status is compared directly, because GNU tar ends with 2 when -k kept a file,
        // and here that is the expected outcome and not a failure of the test.
        QCOMPARE(g.exitCode, keep ? 2 : 0);
        PEER_OK(runPeer(QStringLiteral("bsdtar"), bsdArgs));
        QCOMPARE(treeOf(ours), treeOf(gnu));
        // bsdtar -k gives a kept file the archive's mode; GNU tar and we
        // leave it alone.
        if (!keep)
            QCOMPARE(treeOf(ours), treeOf(bsd));
        else
            QCOMPARE(readFile(bsd + QStringLiteral("/sample/README")), QByteArray("old\n"));
        QCOMPARE(readFile(ours + QStringLiteral("/sample/README")),
                 keep ? QByteArray("old\n") : QByteArray("read me\n"));
        if (keep) {
            // The kept files, named as the archive names them, and nothing
            // else: the directories on disk are no reason to speak.
            QCOMPARE(sorted(lines(r.err)),
                     QStringList({"moxarc: sample/README: kept the file on disk",
                                  "moxarc: sample/bin/run.sh: kept the file on disk"}));
            // The same folder is used again. The first run with -k kept the two old files, so this
            // one meets the same conflicts and shows that -q silences the lines about them.
            const PeerRun quiet = moxarc({"x", "-k", "-q", "-C", ours, archive});
            PEER_OK(quiet);
            QCOMPARE(quiet.err, QByteArray());
        } else {
            QCOMPARE(r.err, QByteArray());
        }
    }
#endif
}

void tst_Moxarc::kindConflicts_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("whole archive") << QStringList{};
    QTest::newRow("entry by entry") << QStringList{"-v"};
    QTest::newRow("with -k") << QStringList{"-k"};
}

// A directory on disk where the archive has a file, or a file where it has
// a directory, is refused with its reason (GNU tar refuses the first with
// "Cannot open: File exists", and exits 2); the rest is extracted.
void tst_Moxarc::kindConflicts()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    QFETCH(QStringList, options);
    REQUIRE_PEERS(QStringLiteral("tar"));
    QTemporaryDir tmp;
    makeSample(tmp.path());
    const QString archive = tmp.filePath(QStringLiteral("s.tar"));
    PEER_OK(runPeer(QStringLiteral("tar"), {"-cf", archive, "sample"}, tmp.path()));
    const QString out = tmp.filePath(QStringLiteral("out"));
    // README becomes a directory with something inside it, so it could not be removed by a plain
    // rmdir; its child is looked for again at the end. In the other direction sample/bin becomes a
    // file, which also blocks run.sh below it.
    QVERIFY(QDir().mkpath(out + QStringLiteral("/sample/README/inside")));
    QVERIFY(writeFile(out + QStringLiteral("/sample/bin"), "a file\n"));
    const PeerRun r = moxarc(QStringList{"extract", "-C", out, archive} + options);
    PEER_EXITS(r, 1);
    const QStringList err = lines(r.err);
    // The list is searched for a whole line and not a part of one. Further lines are allowed, as
    // the run may report more than these two conflicts.
    QVERIFY2(err.contains(QStringLiteral("moxarc: %1/sample/README: a directory stands where "
                                         "the archive has a file; not replaced")
                              .arg(out)),
             r.err.constData());
    QVERIFY2(err.contains(QStringLiteral("moxarc: %1/sample/bin: a file stands where the "
                                         "archive has a directory; not replaced")
                              .arg(out)),
             r.err.constData());
    QVERIFY(QFileInfo(out + QStringLiteral("/sample/README/inside")).isDir());
    QCOMPARE(readFile(out + QStringLiteral("/sample/bin")), QByteArray("a file\n"));
    // Everything else is there, as the peer extracts it.
    const QString theirs = tmp.filePath(QStringLiteral("theirs"));
    QVERIFY(QDir().mkpath(theirs));
    // The peer is told to leave out both names, so its tree is the sample without the two
    // conflicts and everything below them.
    PEER_OK(runPeer(QStringLiteral("tar"), {"-xf", archive, "-C", theirs, "--exclude=sample/README",
                                            "--exclude=sample/bin"}));
    QStringList ours = treeOf(out);
    // What the test itself put there is taken out of moxarc's tree before comparing. The space
    // after "f sample/bin " keeps the filter to that one file and away from other names that begin
    // the same way.
    ours.removeAll(QStringLiteral("d sample/README"));
    ours.removeAll(QStringLiteral("d sample/README/inside"));
    ours.removeIf(
        [](const QString &line) { return line.startsWith(QLatin1String("f sample/bin ")); });
    QCOMPARE(ours, treeOf(theirs));
#endif
}

void tst_Moxarc::verboseExtract_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("all") << QStringList{};
    // The files land as notes/.hidden or empty.txt, but the names printed stay those in the
    // archive, as in tar's output.
    QTest::newRow("stripped") << QStringList{"--strip-components=2"};
    QTest::newRow("excluded") << QStringList{"--exclude=docs"};
    QTest::newRow("chosen paths") << QStringList{"sample/docs", "sample/README"};
}

// -v names each member as it is extracted, as GNU tar -xv does (the name
// in the archive, directories with a "/").
void tst_Moxarc::verboseExtract()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    QFETCH(QStringList, options);
    REQUIRE_PEERS(QStringLiteral("tar"));
    QTemporaryDir tmp;
    makeSample(tmp.path());
    const QString archive = tmp.filePath(QStringLiteral("s.tar"));
    PEER_OK(runPeer(QStringLiteral("tar"), {"-cf", archive, "sample"}, tmp.path()));
    const QString ours = tmp.filePath(QStringLiteral("ours"));
    const QString theirs = tmp.filePath(QStringLiteral("theirs"));
    QVERIFY(QDir().mkpath(theirs));
    // When extracting, the names go to standard output, since nothing else uses it; standard error
    // has to stay empty.
    const PeerRun r = moxarc(QStringList{"x", "-v", "-C", ours, archive} + options);
    PEER_OK(r);
    QCOMPARE(r.err, QByteArray());
    const PeerRun t =
        runPeer(QStringLiteral("tar"), QStringList{"-xvf", archive, "-C", theirs} + options);
    PEER_OK(t);
    // The order may differ, because moxarc lists the members of a directory together. The set of
    // names has to agree.
    QCOMPARE(sorted(lines(r.out)), sorted(lines(t.out)));
    QCOMPARE(treeOf(ours), treeOf(theirs));
#endif
}

// -q leaves out the warnings: the name a path is stored under.
void tst_Moxarc::quietCreate()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    QTemporaryDir tmp;
    makeSample(tmp.path());
    const QString work = tmp.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work));
    const PeerRun loud = moxarc({"create", "a.tar", "../sample/README"}, work);
    PEER_OK(loud);
    QCOMPARE(lines(loud.err), QStringList{"moxarc: ../sample/README: stored as sample/README"});
    const PeerRun quiet = moxarc({"create", "-q", "b.tar", "../sample/README"}, work);
    PEER_OK(quiet);
    QCOMPARE(quiet.err, QByteArray());
    // The two archives are equal byte for byte: -q removes the message and changes nothing about
    // what is stored or under which name.
    QCOMPARE(readFile(work + QStringLiteral("/b.tar")), readFile(work + QStringLiteral("/a.tar")));
#endif
}

// --no-permissions gives what the process gives a new file or directory,
// whatever the archive records; by default the recorded bits hold.
void tst_Moxarc::noPermissions()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    REQUIRE_PEERS(QStringLiteral("tar"));
    QTemporaryDir tmp;
    QVERIFY(makeTree(tmp.filePath(QStringLiteral("t")),
                     {{QStringLiteral("private/run"), Node::file("#!/bin/sh\n", 0700)},
                      {QStringLiteral("shared"), Node::file("x\n", 0604)}}));
    // Set with a separate chmod because the folder has no entry of its own in the table above; it
    // exists there as the parent of run.
    QCOMPARE(chmod(QFile::encodeName(tmp.filePath("t/private")).constData(), 0700), 0);
    const QString archive = tmp.filePath(QStringLiteral("t.tar"));
    PEER_OK(runPeer(QStringLiteral("tar"), {"-cf", archive, "t"}, tmp.path()));
    // New ones, made here with the same umask.
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("newfile")), "n"));
    QVERIFY(QDir().mkdir(tmp.filePath(QStringLiteral("newdir"))));
    const auto modeOf = [](const QString &path) {
        return QString::number(statOf(path).st_mode & 07777, 8);
    };
    // The reference is measured and not written down: with a umask of 022 it is 644 for a file and
    // 755 for a directory, and with another umask the test still holds.
    const QString newFile = modeOf(tmp.filePath(QStringLiteral("newfile")));
    const QString newDir = modeOf(tmp.filePath(QStringLiteral("newdir")));
    for (const QStringList &extra : {QStringList{}, QStringList{"-v"}}) {
        // The number of extra options makes the names out0 and out1, so the run with -v does not
        // find files left by the run without it.
        const QString out = tmp.filePath(QStringLiteral("out%1").arg(extra.size()));
        PEER_OK(moxarc(QStringList{"x", "--no-permissions", "-C", out, archive} + extra));
        QCOMPARE(modeOf(out + QStringLiteral("/t/private/run")), newFile);
        QCOMPARE(modeOf(out + QStringLiteral("/t/shared")), newFile);
        QCOMPARE(modeOf(out + QStringLiteral("/t/private")), newDir);
        const QString kept = tmp.filePath(QStringLiteral("kept%1").arg(extra.size()));
        PEER_OK(moxarc(QStringList{"x", "-C", kept, archive} + extra));
        // Mode 700 has no bits for group and others, so an ordinary umask takes nothing from it
        // and the exact value can be compared.
        QCOMPARE(modeOf(kept + QStringLiteral("/t/private/run")), QStringLiteral("700"));
        QCOMPARE(modeOf(kept + QStringLiteral("/t/private")), QStringLiteral("700"));
    }
#endif
}

// The man page names every option and command the help names, so that the
// two cannot drift apart.
void tst_Moxarc::manPageCoversHelp()
{
    const PeerRun help = moxarc({QStringLiteral("--help")});
    PEER_OK(help);
    // In troff a "-" is written "\-".
    const QString man =
        QString::fromUtf8(readFile(QStringLiteral(MOXARC_MAN))).replace(QStringLiteral("\\-"), "-");
    QVERIFY(man.startsWith(QLatin1String(".TH MOXARC 1")));
    // Picks up options at the start of the text or after a space or comma, written with small
    // letters: both halves of "-k, --long-name" are found. The digits and the capital letters
    // among the options do not match the expression.
    const QRegularExpression option(QStringLiteral("(?:^|[ ,])(--?[a-z][a-z-]*)"));
    QStringList named;
    for (const QString &line : lines(help.out)) {
        if (!line.startsWith(QLatin1String("  -")))
            continue;
        // Splitting at two spaces gives an empty field for the indentation, then the options, then
        // the description. Field 1 is used, so an option that a description mentions is not
        // collected from there.
        const QString options = line.section(QStringLiteral("  "), 1, 1);
        for (auto it = option.globalMatch(options); it.hasNext();)
            named << it.next().captured(1);
    }
    // Makes sure that the collecting worked at all. If the help text changed its layout, the list
    // might be empty and the loop after it would pass without checking anything.
    QVERIFY(named.contains(QStringLiteral("--strip-components")));
    for (const QString &name : named) {
        // ".BR \-k ", " \-\-keep..." or ".B \-\-no\-permissions".
        QVERIFY2(
            QRegularExpression(
                QStringLiteral("^\\.(B|BR|BI) (.* )?%1( |$)").arg(QRegularExpression::escape(name)),
                QRegularExpression::MultilineOption)
                .match(man)
                .hasMatch(),
            qPrintable(name));
    }
    // Commands are set in bold in several ways in the page's source, and any one of these four
    // spellings counts.
    for (const char *command : {"list", "extract", "create", "cat", "test", "t", "ls", "x", "c"})
        QVERIFY2(man.contains(QStringLiteral(".BR %1 ").arg(QLatin1String(command))) ||
                     man.contains(QStringLiteral(".B %1\n").arg(QLatin1String(command))) ||
                     man.contains(QStringLiteral(", \" %1").arg(QLatin1String(command))) ||
                     man.contains(QStringLiteral("\" %1\n").arg(QLatin1String(command))),
                 command);
}

// Members in a list, written by Python: "name" for a file holding "x".
const char zipScript[] = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name in sys.argv[2:]:
        z.writestr(name, 'x')
)";

void tst_Moxarc::namesOutsideRoot_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QStringList>("extracted");
    // The expected tree is the same for each row: however the name is written in the archive, the
    // file has to arrive as a/b inside the folder.
    const QStringList plainTree{"d a", "f a/b - " + sha1("x")};
#ifdef MOX_HAVE_TAR
    QTest::newRow("tar, plain names") << "tar" << QStringList{"F a/b x"} << false << plainTree;
    QTest::newRow("tar, absolute") << "tar" << QStringList{"F /a/b x"} << true << plainTree;
    QTest::newRow("tar, leading ..") << "tar" << QStringList{"F ../a/b x"} << true << plainTree;
    // The first ".." cancels q and the second would climb above the root. What remains is a/b,
    // with neither q nor a parent folder left in it.
    QTest::newRow("tar, inner ..") << "tar" << QStringList{"F q/../../a/b x"} << true << plainTree;
#endif
#ifdef MOX_HAVE_ZIP
    QTest::newRow("zip, plain names") << "zip" << QStringList{"a/b"} << false << plainTree;
    QTest::newRow("zip, absolute") << "zip" << QStringList{"/a/b"} << true << plainTree;
    QTest::newRow("zip, leading ..") << "zip" << QStringList{"../a/b"} << true << plainTree;
#endif
}

// A warning, once per archive, when names start with "/" or hold "..",
// where GNU tar says "Removing leading ... from member names" and unzip
// warns as well; the members land inside the folder.
void tst_Moxarc::namesOutsideRoot()
{
    QFETCH(QString, suffix);
    QFETCH(QStringList, members);
    QFETCH(bool, changed);
    QFETCH(QStringList, extracted);
    REQUIRE_PEERS(QStringLiteral("tar"), QStringLiteral("unzip"), QStringLiteral("python3"));
    QTemporaryDir tmp;
    const QString archive = tmp.filePath(QStringLiteral("a.") + suffix);
    if (suffix == QLatin1String("tar")) {
        QVERIFY(makeTar(archive, members));
        const PeerRun peer = runPeer(QStringLiteral("tar"), {"-tf", archive});
        // The peer confirms that the names in the archive really are of the kind that needs a
        // warning, and that the plain ones are not. Its message is examined and its exit status is
        // left aside, as it is for unzip.
        QCOMPARE(peer.err.contains("Removing leading"), changed);
    } else {
        PEER_OK(runPeer(QStringLiteral("python3"),
                        QStringList{"-c", QString::fromLatin1(zipScript), archive} + members));
        const PeerRun peer = runPeer(QStringLiteral("unzip"),
                                     {"-o", "-d", tmp.filePath(QStringLiteral("peer")), archive});
        // "stripped absolute path spec", "skipped "../" path component(s)"
        const QByteArray said = peer.out + peer.err;
        QCOMPARE(said.contains("stripped absolute") || said.contains("skipped"), changed);
    }
    const QString warning =
        QStringLiteral("moxarc: %1: removing leading \"/\" and \"..\" components from member names")
            .arg(archive);
    // Rows with plain names expect an empty list, so the same comparison shows that no warning is
    // given without cause.
    const QStringList said = changed ? QStringList{warning} : QStringList{};
    const PeerRun listed = moxarc({"list", archive});
    PEER_OK(listed);
    QCOMPARE(lines(listed.err), said);
    // The whole archive at once and, with -v, entry by entry: both ways have to give the warning
    // once and the same tree. Only lines that begin with "moxarc: " are counted, since -v may add
    // others.
    for (const QStringList &extra : {QStringList{}, QStringList{"-v"}}) {
        const QString out = tmp.filePath(QStringLiteral("out%1").arg(extra.size()));
        const PeerRun r = moxarc(QStringList{"x", "-C", out, archive} + extra);
        PEER_OK(r);
        QCOMPARE(lines(r.err).filter(QRegularExpression(QStringLiteral("^moxarc: "))), said);
        QCOMPARE(treeOf(out), extracted);
    }
    const PeerRun quiet = moxarc({"x", "-q", "-C", tmp.filePath(QStringLiteral("q")), archive});
    PEER_OK(quiet);
    // With -q even the warning is gone, and standard error is compared unfiltered.
    QCOMPARE(quiet.err, QByteArray());
}

void tst_Moxarc::createLevels_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("archive");
    // The trace of the level in the finished archive: the method column of zipinfo, the first four
    // bytes of a bzip2 file, or the dictionary size that xz reports. Which one is read depends on
    // the archive's suffix.
    QTest::addColumn<QString>("shown");
#ifdef MOX_HAVE_ZIP
    // zipinfo's method of the member, as Info-ZIP's zip -N makes it.
    QTest::newRow("zip, no level") << QStringList{} << "a.zip"
                                   << "defN";
    QTest::newRow("zip -0") << QStringList{"-0"} << "a.zip"
                            << "stor";
    QTest::newRow("zip -1") << QStringList{"-1"} << "a.zip"
                            << "defF";
    QTest::newRow("zip --level=2") << QStringList{"--level=2"} << "a.zip"
                                   << "defF";
    QTest::newRow("zip -5") << QStringList{"-5"} << "a.zip"
                            << "defN";
    QTest::newRow("zip --level 8") << QStringList{"--level", "8"} << "a.zip"
                                   << "defX";
    QTest::newRow("zip -9") << QStringList{"-9"} << "a.zip"
                            << "defX";
    // Two levels on one command line are no error; the later one counts, so the member is stored
    // and not deflated.
    QTest::newRow("zip, the last given") << QStringList{"-9", "-0"} << "a.zip"
                                         << "stor";
#endif
#if defined(MOX_HAVE_TAR) && defined(MOX_HAVE_COMPRESSION)
    // The bzip2 header's block size, the xz preset's dictionary.
    QTest::newRow("tar.bz2, no level") << QStringList{} << "a.tar.bz2"
                                       << "BZh5";
    QTest::newRow("tar.bz2 -1") << QStringList{"-1"} << "a.tar.bz2"
                                << "BZh1";
    QTest::newRow("tar.bz2 --level 9") << QStringList{"--level", "9"} << "a.tar.bz2"
                                       << "BZh9";
    QTest::newRow("tar.xz -0") << QStringList{"-0"} << "a.tar.xz"
                               << "dict=256KiB";
    // 8 MiB is the dictionary of preset 6, the default of xz itself. Levels 0 and 9 lie far from
    // it, at 256 KiB and 64 MiB, so a level that was ignored would show.
    QTest::newRow("tar.xz, no level") << QStringList{} << "a.tar.xz"
                                      << "dict=8MiB";
    QTest::newRow("tar.xz --level=9") << QStringList{"--level=9"} << "a.tar.xz"
                                      << "dict=64MiB";
#endif
}

// moxarc create -N and --level N reach the format: each archive shows the
// level as the peers read it, and unpacks to what was given.
void tst_Moxarc::createLevels()
{
#if !defined(MOX_HAVE_ZIP) && !(defined(MOX_HAVE_TAR) && defined(MOX_HAVE_COMPRESSION))
    QSKIP("needs ZIP, or tar with compression");
#endif
    QFETCH(QStringList, options);
    QFETCH(QString, archive);
    QFETCH(QString, shown);
    QTemporaryDir tmp;
    QByteArray text;
    // More than 300 KiB of numbers, with a line break after each ninth. Text like this compresses,
    // so the levels have something to work on. It takes some 52000 rounds, and times 7919 that is
    // about 412 million, well within an int.
    for (int i = 0; text.size() < 300 * 1024; ++i)
        text += QByteArray::number(i * 7919 % 100003) + (i % 9 ? " " : "\n");
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("data.txt")), text));
    PEER_OK(moxarc(QStringList{"create"} + options + QStringList{archive, "data.txt"}, tmp.path()));
    const QString file = tmp.filePath(archive);
    QString seen;
    if (archive.endsWith(QLatin1String(".zip"))) {
        PEER_OK(runPeer(QStringLiteral("unzip"), {QStringLiteral("-tq"), file}));
        PEER_OUTPUT(info, QStringLiteral("zipinfo"), (QStringList{file, "data.txt"}), QByteArray());
        // A zipinfo line reads mode, version, system, size, type, method, so the method is field 5
        // counted from 0. simplified() first turns the runs of blanks between the columns into
        // single ones, or the split would give empty fields.
        seen = QString::fromLatin1(info.simplified().split(' ').value(5));
    } else if (archive.endsWith(QLatin1String(".bz2"))) {
        PEER_OK(runPeer(QStringLiteral("bzip2"), {QStringLiteral("-t"), file}));
        seen = QString::fromLatin1(readFile(file).left(4));
    } else {
        PEER_OK(runPeer(QStringLiteral("xz"), {QStringLiteral("-t"), file}));
        PEER_OUTPUT(listed, QStringLiteral("xz"), (QStringList{"-lvv", file}), QByteArray());
        // xz prints the filter chain of the blocks at this level of detail, and the dictionary
        // size is picked out of it. If nothing matches, the result is empty and the comparison
        // below fails.
        const QRegularExpression dict(QStringLiteral("dict=[0-9]+[KM]iB"));
        seen = dict.match(QString::fromLatin1(listed)).captured(0);
    }
    QCOMPARE(seen, shown);
    const QString out = tmp.filePath(QStringLiteral("out"));
    PEER_OK(moxarc({"extract", "-C", out, file}));
    // A plain comparison, without printing the values: the two texts are several hundred kilobytes
    // long.
    QVERIFY(readFile(out + QStringLiteral("/data.txt")) == text);
}

// bzip2 has no level 0: create fails, saying so, and makes no file.
void tst_Moxarc::createLevelTheCodecHasNot()
{
#if !defined(MOX_HAVE_TAR) || !defined(MOX_HAVE_COMPRESSION)
    QSKIP("needs tar and compression");
#else
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("data.txt")), "data\n"));
    const PeerRun r = moxarc({"create", "-0", "a.tar.bz2", "data.txt"}, tmp.path());
    PEER_EXITS(r, 1);
    QCOMPARE(lines(r.err), QStringList{"moxarc: a.tar.bz2: Compression level 0 is out of range "
                                       "for bzip2 compression, which takes 1 to 9 (or -1 for "
                                       "its default)"});
    // The only file in the folder is still the input. The level has to be refused before the
    // output is created, or the output has to be removed again.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList{"data.txt"});
#endif
}

void tst_Moxarc::readsAlikeOnAnyThreadCount_data()
{
    QTest::addColumn<QString>("archiveName");
    QTest::addColumn<QStringList>("peerCreate");
    QTest::addColumn<int>("damage");   // 0 none, 1 cut in the middle
    QTest::addColumn<int>("exitCode"); // of test
#if defined(MOX_HAVE_TAR) && defined(MOX_HAVE_COMPRESSION)
    // -I names the program tar compresses with. A .tar.xz split into blocks of 64 KiB can be
    // decoded by several threads at once, whereas a single block leaves nothing to share out.
    const QStringList tarBlocks{"tar", "-I", "xz -T3 --block-size=64KiB", "-cf"};
    QTest::newRow("tar.xz, xz -T3 blocks") << "d.tar.xz" << tarBlocks << 0 << 0;
    QTest::newRow("tar.xz, xz -T3 blocks, cut") << "d.tar.xz" << tarBlocks << 1 << 1;
    // More than the 100 MiB the one-thread decoder takes: it fails, on every
    // count alike.
    QTest::newRow("tar.xz, 192 MiB dictionary")
        << "d.tar.xz"
        << QStringList{"tar", "-I", "xz -T3 --block-size=64KiB --lzma2=preset=6,dict=192MiB", "-cf"}
        << 0 << 1;
#endif
#ifdef MOX_HAVE_SEVENZIP
    // 7zz is given its own threading option, so that the reader meets an archive as a
    // multi-threaded packer writes it.
    QTest::newRow("7z, 7zz -mmt=on")
        << "d.7z" << QStringList{"7zz", "a", "-bd", "-snl", "-mmt=on"} << 0 << 0;
#endif
#if !(defined(MOX_HAVE_TAR) && defined(MOX_HAVE_COMPRESSION)) && !defined(MOX_HAVE_SEVENZIP)
    QTest::newRow("no format of this build") << QString() << QStringList() << 0 << 0;
#endif
}

// list, list -l, test, cat and extract of a file and of standard input say
// and make the same with --threads 1, 2 and 0, whether they succeed or fail.
void tst_Moxarc::readsAlikeOnAnyThreadCount()
{
    QFETCH(QString, archiveName);
    QFETCH(QStringList, peerCreate);
    QFETCH(int, damage);
    QFETCH(int, exitCode);
    if (archiveName.isEmpty())
        QSKIP("needs tar with compression, or 7z");
    REQUIRE_PEERS(peerCreate.first());
    QTemporaryDir tmp;
    makeSample(tmp.path());
    // 28 bytes repeated 40000 times make 1120000 bytes. Together with the 300000 of random.bin
    // that fills more than twenty blocks of 64 KiB, so there is work for several threads.
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("sample/text.txt")),
                      QByteArray("archive block stream header\n").repeated(40000)));
    const QString archive = tmp.filePath(archiveName);
    PEER_OK(runPeer(peerCreate.first(), peerCreate.mid(1) << archive << QStringLiteral("sample"),
                    tmp.path()));
    if (damage == 1) {
        const QByteArray whole = readFile(archive);
        QVERIFY(writeFile(archive, whole.left(whole.size() / 2)));
    }
    const QString out = tmp.filePath(QStringLiteral("out"));
    const QList<QStringList> commands{
        {"list", archive},
        {"list", "-l", archive},
        {"test", archive},
        {"test", "-"},
        {"cat", archive, "sample/text.txt"},
        {"extract", archive, "-C", out},
    };
    const QByteArray input = readFile(archive);
    for (const QStringList &command : commands) {
        QStringList oneThread;
        // One thread comes first because its result is the reference for the other counts.
        for (const QString &threads :
             {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("0")}) {
            // Emptied and made anew before each run, so the tree compared below belongs to this
            // run and not to the one before. For commands that extract nothing it stays empty.
            QVERIFY(QDir(out).removeRecursively() && QDir().mkpath(out));
            const bool fromInput = command.contains(QStringLiteral("-"));
            const PeerRun r =
                runPeer(QStringLiteral(MOXARC),
                        QStringList{command.first(), "--threads", threads} + command.mid(1),
                        QString(), fromInput ? input : QByteArray());
            const QString what =
                command.join(QLatin1Char(' ')) + QStringLiteral(", threads ") + threads;
            // What comes before a cut reads; test reads it all.
            if (command.first() == QLatin1String("test"))
                QVERIFY2(r.exitCode == exitCode, qPrintable(what + QLatin1Char('\n') + r.err));
            // Everything that can be observed is put in one list: the exit status, both output
            // streams and the extracted tree. Failures are compared the same way, so an error
            // message may not depend on the number of threads either.
            const QStringList seen{QString::number(r.exitCode), QString::fromUtf8(r.out),
                                   QString::fromUtf8(r.err), treeOf(out).join(QLatin1Char('\n'))};
            // The list has four items once it is set, so it is empty in the first round only,
            // which then compares with itself.
            if (oneThread.isEmpty())
                oneThread = seen;
            QVERIFY2(seen == oneThread,
                     qPrintable(what + QStringLiteral("\n") + seen.join(QLatin1Char('\n')) +
                                QStringLiteral("\nwith one thread:\n") +
                                oneThread.join(QLatin1Char('\n'))));
        }
        // The files of the last run are still there at this point. Equal results on each count
        // could all be wrong alike, so the tree is also held against the original.
        if (exitCode == 0 && command.first() == QLatin1String("extract"))
            QCOMPARE(treeOf(out + QStringLiteral("/sample")),
                     treeOf(tmp.filePath(QStringLiteral("sample"))));
    }
}

void tst_Moxarc::readsOnItsThreads_data()
{
    QTest::addColumn<QString>("command");
    for (const char *command : {"list", "test", "extract"})
        QTest::newRow(command) << QString::fromLatin1(command);
}

// Reading a multi-block .tar.xz starts decoder threads with --threads 4
// and none with --threads 1, as strace sees the clone calls.
void tst_Moxarc::readsOnItsThreads()
{
#if !defined(MOX_HAVE_TAR) || !defined(MOX_HAVE_COMPRESSION)
    QSKIP("needs tar and compression");
#else
    QFETCH(QString, command);
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("needs strace");
    REQUIRE_PEERS(QStringLiteral("tar"), QStringLiteral("xz"));
    QTemporaryDir tmp;
    // Two million bytes that do not compress, in blocks of 128 KiB: sixteen blocks, enough to keep
    // four threads busy.
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("data.bin")), pseudoRandom(2000000, 5)));
    const QString archive = tmp.filePath(QStringLiteral("d.tar.xz"));
    PEER_OK(runPeer(QStringLiteral("tar"),
                    {"-I", "xz -T3 --block-size=128KiB", "-cf", archive, "data.bin"}, tmp.path()));
    QList<int> clones;
    for (const char *threads : {"1", "4"}) {
        const QString trace = tmp.filePath(QStringLiteral("trace"));
        // -f follows the threads that are started, -e limits the trace to the calls that start
        // them, -qq keeps strace's own remarks out, and -o writes to a file apart from moxarc's
        // messages. What is left is a file whose lines can be counted.
        QStringList args{"-f",   "-qq",   "-e",        "trace=clone,clone3",         "-o",   trace,
                         MOXARC, command, "--threads", QString::fromLatin1(threads), archive};
        if (command == QLatin1String("extract"))
            args << "-C" << tmp.filePath(QStringLiteral("out"));
        // The leak checker of a sanitizer build cannot run under ptrace.
        QString asan = QString::fromLocal8Bit(qgetenv("ASAN_OPTIONS"));
        // Options in ASAN_OPTIONS are separated by colons, so the new one is appended and those
        // already set stay in force.
        asan += QLatin1String(asan.isEmpty() ? "detect_leaks=0" : ":detect_leaks=0");
        PEER_OK(runPeer(QStringLiteral("strace"), args, QString(), QByteArray(),
                        {QStringLiteral("ASAN_OPTIONS=") + asan}));
        clones << lines(readFile(trace)).size();
    }
    // One thread may still copy what it decoded on a helper thread.
    QVERIFY2(clones.first() <= 1, qPrintable(QString::number(clones.first())));
    // At least two more thread starts than with one thread. The exact number is left open, since
    // the decoder need not start all four at once.
    QVERIFY2(clones.last() >= clones.first() + 2, qPrintable(QString::number(clones.last())));
#endif
}

// The guiless form runs the tests under QCoreApplication, so no display is needed. The .moc file
// is included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_Moxarc)
#include "tst_moxarc.moc"
