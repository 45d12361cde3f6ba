// Extraction over what already stands in the destination, with archives made
// by the real tools: a hard link planted at a member's name must be replaced
// by a new file, never written through to the file it shares an inode with,
// and a member that cannot be read in full leaves the old file as it was.

#include "robustnesstest.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace MoxTest;
using namespace Robustness;

// Each test builds a source tree and a destination in a temporary directory of its own, packs the
// source with pack(), opens the result with openArchive() and extracts over the destination.
// Contents, inode numbers and link counts then show whether a name got a new file or kept its old
// one. The _data slots supply the rows, limited to the formats in the build, and skip when none is
// left. The class has no fields, so rows share no state.
class tst_MoxExtractReplace : public QObject
{
    Q_OBJECT
private slots:
    void hardLinkReplaced_data();
    void hardLinkReplaced();
    void truncatedMemberKeepsOldFile_data();
    void truncatedMemberKeepsOldFile();
};

namespace {

// Null means either that the format could not be created or that opening failed. In the second
// case the reason is printed before reset(), because the error string is read from the object
// being destroyed.
std::unique_ptr<MoxArchive> openArchive(const QString &format, const QString &fileName)
{
    std::unique_ptr<MoxArchive> archive = createArchive(format, nullptr, fileName);
    if (archive && !archive->open(QIODevice::ReadOnly)) {
        qWarning("%s: %s", qPrintable(fileName), qPrintable(archive->errorString()));
        archive.reset();
    }
    return archive;
}

// Packs the names below dir with the format's own tool.
PeerRun pack(const QString &format, const QString &dir, const QString &archive,
             const QStringList &names)
{
    // The names are relative to dir, so members are stored as "ph" or "sub/ph", the names the
    // tests later look up.
    if (format == QLatin1String("tar"))
        return runPeer(QStringLiteral("tar"), QStringList{QStringLiteral("-cf"), archive} + names,
                       dir);
    // zip needs -r to descend into "sub"; tar and 7zz do so by themselves.
    if (format == QLatin1String("zip"))
        return runPeer(QStringLiteral("zip"),
                       QStringList{QStringLiteral("-q"), QStringLiteral("-r"), archive} + names,
                       dir);
    if (format == QLatin1String("7z"))
        return runPeer(QStringLiteral("7zz"),
                       QStringList{QStringLiteral("a"), QStringLiteral("-bso0"),
                                   QStringLiteral("-bsp0"), archive} +
                           names,
                       dir);
    // Every other format ends here, so a format added to the data functions needs its own branch
    // above.
    return runPeer(QStringLiteral("ar"), QStringList{QStringLiteral("rc"), archive} + names, dir);
}

} // namespace

void tst_MoxExtractReplace::hardLinkReplaced_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("way");
    const QStringList formats = formatsInBuild({"tar", "zip", "7z", "ar"});
    if (formats.isEmpty())
        QSKIP("no format of tar, zip, 7z or ar in the build");
    for (const QString &format : formats) {
        for (const char *way : {"file", "tree", "entry"})
            QTest::addRow("%s, %s", qPrintable(format), way) << format << QString::fromLatin1(way);
    }
}

// dest/ph (and dest/sub/ph where the format has directories) are hard links
// to files beside dest; extracting the members of those names gives new
// files and leaves the others alone.
void tst_MoxExtractReplace::hardLinkReplaced()
{
    QFETCH(QString, format);
    QFETCH(QString, way);
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("src"));
    const QString dest = tmp.filePath(QStringLiteral("dest"));
    // The ar rows use only the top-level member, since ar has no directories.
    const bool nested = format != QLatin1String("ar");
    QStringList members{QStringLiteral("ph")};
    if (nested)
        members << QStringLiteral("sub/ph");
    for (const QString &member : std::as_const(members)) {
        QVERIFY(writeFile(src + QLatin1Char('/') + member, "archive bytes of " + member.toUtf8()));
        // The index ties each victim to its member: "ph" gets victim-0 and "sub/ph" victim-1. The
        // checking loop rebuilds the same names from i.
        const QString victim =
            tmp.filePath(QStringLiteral("victim-%1").arg(members.indexOf(member)));
        QVERIFY(writeFile(victim, "outside bytes"));
        // A link cannot be made in a directory that does not exist, so dest and dest/sub must come
        // first.
        QVERIFY(QDir().mkpath(QFileInfo(dest + QLatin1Char('/') + member).path()));
        QVERIFY(hardLink(victim, dest + QLatin1Char('/') + member));
    }
    const QString archiveName = tmp.filePath(QStringLiteral("a.") + format);
    PEER_OK(pack(format, src, archiveName, nested ? QStringList{"ph", "sub"} : QStringList{"ph"}));
    std::unique_ptr<MoxArchive> archive = openArchive(format, archiveName);
    QVERIFY(archive);

    for (const QString &member : std::as_const(members)) {
        // copyTo() of a file is given the directory that will hold it, dest/sub for "sub/ph".
        const QString dir = QFileInfo(dest + QLatin1Char('/') + member).path();
        if (way == QLatin1String("file")) {
            const MoxArchiveFile *file = archive->directory()->file(member);
            QVERIFY2(file, qPrintable(member));
            QVERIFY2(file->copyTo(dir), qPrintable(archive->errorString()));
        } else if (way == QLatin1String("entry")) {
            // This takes the destination's root instead, and "sub/ph" is still expected at
            // dest/sub/ph.
            QVERIFY2(archive->directory()->copyEntryTo(member, dest),
                     qPrintable(archive->errorString()));
        }
    }
    if (way == QLatin1String("tree"))
        QVERIFY2(archive->directory()->copyTo(dest), qPrintable(archive->errorString()));

    for (int i = 0; i < members.size(); ++i) {
        const QString victim = tmp.filePath(QStringLiteral("victim-%1").arg(i));
        const QString target = dest + QLatin1Char('/') + members[i];
        QCOMPARE(readFile(victim), QByteArray("outside bytes"));
        // The count was 2 after the link was planted, and drops to 1 only once the name in dest no
        // longer refers to this inode. The cast gives QCOMPARE two values of the same type.
        QCOMPARE(int(statOf(victim).st_nlink), 1);
        QCOMPARE(readFile(target), "archive bytes of " + members[i].toUtf8());
        QCOMPARE(int(statOf(target).st_nlink), 1);
        QVERIFY(statOf(target).st_ino != statOf(victim).st_ino);
    }
    QCOMPARE(leftoverTemporaries(dest), QStringList());
}

void tst_MoxExtractReplace::truncatedMemberKeepsOldFile_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("wholeTree");
    // The formats whose index comes before the contents still list a
    // member cut short; ZIP and 7z lose their index with the end.
    const QStringList formats = formatsInBuild({"tar", "ar"});
    if (formats.isEmpty())
        QSKIP("neither tar nor ar in the build");
    for (const QString &format : formats) {
        QTest::addRow("%s, tree", qPrintable(format)) << format << true;
        QTest::addRow("%s, file", qPrintable(format)) << format << false;
    }
}

void tst_MoxExtractReplace::truncatedMemberKeepsOldFile()
{
    QFETCH(QString, format);
    QFETCH(bool, wholeTree);
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("src"));
    const QString dest = tmp.filePath(QStringLiteral("dest"));
    const QString target = dest + QStringLiteral("/ph");
    const QString otherName = tmp.filePath(QStringLiteral("other"));
    QVERIFY(writeFile(src + QStringLiteral("/ph"), patterned(65536, 3)));
    QVERIFY(writeFile(src + QStringLiteral("/z"), "after"));
    QVERIFY(writeFile(target, "old contents"));
    // The second name raises the link count to 2, so a replaced target would show even if its
    // contents were equal.
    QVERIFY(hardLink(target, otherName));
    const ino_t inode = statOf(target).st_ino;

    const QString archiveName = tmp.filePath(QStringLiteral("a.") + format);
    PEER_OK(pack(format, src, archiveName, {"ph", "z"}));
    QByteArray bytes = readFile(archiveName);
    // The cut must fall inside "ph". In tar, after one header of 512 bytes, 30000 - 512 = 29488 of
    // its 65536 bytes remain, and "z" is lost entirely.
    bytes.truncate(30000);
    QVERIFY(writeFile(archiveName, bytes));
    std::unique_ptr<MoxArchive> archive = openArchive(format, archiveName);
    // Opening must succeed despite the cut, so that the failure comes from the extraction below.
    QVERIFY(archive);
    const MoxArchiveFile *file = archive->directory()->file(QStringLiteral("ph"));
    QVERIFY(file);

    // This must be set before the extraction; Qt Test also fails the test if the expected warning
    // never arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("incomplete")));
    QVERIFY(!(wholeTree ? archive->directory()->copyTo(dest) : file->copyTo(dest)));
    // The error has to name the full path of the file that was not replaced.
    QVERIFY2(archive->errorString().contains(target), qPrintable(archive->errorString()));
    QCOMPARE(readFile(target), QByteArray("old contents"));
    // Equal contents could also come from a rewritten copy; the same inode, still with both links,
    // rules that out.
    QCOMPARE(statOf(target).st_ino, inode);
    QCOMPARE(int(statOf(target).st_nlink), 2);
    QCOMPARE(leftoverTemporaries(tmp.path()), QStringList());
}

QTEST_GUILESS_MAIN(tst_MoxExtractReplace)
#include "tst_moxextractreplace.moc"
