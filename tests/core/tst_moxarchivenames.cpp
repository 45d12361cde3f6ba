// Entry names on the writing side: the write calls clean them, refuse the
// ones an extractor could follow out of its folder, and pass them as given
// on request. Checked in every writable format, by the library reading the
// archive back and by the peer tools listing it.

#include "memoryformat.h"
#include "peertool.h"
#include "treecollect.h"

#include <MoxArchive/moxarchiveformat.h>

#ifdef MOX_HAVE_TAR
#include <MoxArchive/moxtar.h>
#endif
#ifdef MOX_HAVE_ZIP
#include <MoxArchive/moxzip.h>
#endif
#ifdef MOX_HAVE_SEVENZIP
#include <MoxArchive/mox7zip.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Drives the archive writers with entry names in many spellings and checks what ends up stored.
// Rows hold writes as short texts; addRows() repeats each one for the formats built in,
// parseStep() and perform() turn a text into a write call, and writeArchive() runs them in one
// session or across a reopen. The finished file is then compared as sorted listings, one from the
// library's reader and one from an outside tool. Tests that care about the raw name or call order
// use an in-memory format or the streaming calls directly. The last two cases extract with outside
// tools and look at the files on disk.
class tst_MoxArchiveNames : public QObject
{
    Q_OBJECT
private slots:
    void cleaned_data();
    void cleaned();
    void namesAsGiven_data();
    void namesAsGiven();
    void handedToTheFormat_data();
    void handedToTheFormat();
    void refusalKeepsStreamedWrites_data();
    void refusalKeepsStreamedWrites();
    void localDestinations();
    void pythonExtractionStaysInside();
    void writtenTwice_data();
    void writtenTwice();
};

using namespace MoxTest;

namespace {

using ArchivePtr = std::unique_ptr<MoxArchive>;

// "tar", "zip" and "7z" write in one session; "tar-append" and "zip-append"
// write the earlier steps, close, and reopen ReadWrite for the rest.
QStringList formats()
{
    // Built from the formats compiled in, so a build without one of them gets no rows for it
    // instead of failures. 7z has no "-append" variant here and is tested in a single session.
    QStringList list;
#ifdef MOX_HAVE_TAR
    list << QStringLiteral("tar") << QStringLiteral("tar-append");
#endif
#ifdef MOX_HAVE_ZIP
    list << QStringLiteral("zip") << QStringLiteral("zip-append");
#endif
#ifdef MOX_HAVE_SEVENZIP
    list << QStringLiteral("7z");
#endif
    return list;
}

// Cuts at the first dash: "tar-append" gives "tar", and "7z", having none, comes back whole. The
// result picks the writer, the file suffix and the peer tool, so the appending variants differ
// from the plain ones only in the order of calls.
QString baseFormat(const QString &format)
{
    return format.section(QLatin1Char('-'), 0, 0);
}

// The suffix decides two things that must stay in step: writeArchive() reopens the file, and the
// expected listings gain the "first" entry that addRows() puts in front.
bool appends(const QString &format)
{
    return format.endsWith(QLatin1String("-append"));
}

// The returned pointer owns the archive. Nothing is opened yet, so a caller can still set the name
// policy or choose the open mode.
ArchivePtr makeArchive(const QString &format, const QString &path)
{
    return ArchivePtr(MoxArchiveFormat::forName(baseFormat(format)).create(path));
}

// A step is "F|name", "D|name" or "L|name|target"; a leading "!" marks a
// write that must be refused. "{nul}" stands for a NUL character.
struct Step
{
    // 'D' is a directory and 'L' a link; perform() treats any other letter as a file.
    QChar kind;
    QString name;
    QString target;
    // Set by a leading "!". A step marked this way fails the test if the write succeeds.
    bool refused = false;
};

// "!L|a/b|x" becomes refused = true, kind 'L', name "a/b", target "x". Fields that are missing
// come out as empty strings, so "F|" is a file with an empty name and files have an empty target.
Step parseStep(const QString &text)
{
    Step step;
    QString body = text;
    if (body.startsWith(QLatin1Char('!'))) {
        step.refused = true;
        body.remove(0, 1);
    }
    const QStringList fields = body.split(QLatin1Char('|'));
    // The text must have a kind letter, since at(0) may not be used on an empty string.
    step.kind = fields.value(0).at(0);
    // QString(QChar(0)) is a string of length one holding the NUL, not an empty string, so
    // "a{nul}b" becomes three characters. Rows spell it out because a real NUL would end a C
    // string literal early.
    step.name = fields.value(1).replace(QLatin1String("{nul}"), QString(QChar(0)));
    step.target = fields.value(2);
    return step;
}

// A file's contents are derived from its name as the step spells it, before cleaning. That is how
// libraryListing() knows that "after" must hold "contents of after".
bool perform(MoxArchive &archive, const Step &step)
{
    if (step.kind == QLatin1Char('D'))
        return archive.writeDir(step.name);
    if (step.kind == QLatin1Char('L'))
        return archive.writeSymLink(step.name, step.target);
    return archive.writeFile(step.name, "contents of " + step.name.toUtf8());
}

// Runs the steps; a refused one must leave SafetyError and a message that
// names it. Returns false (after a failed QVERIFY) on any mismatch.
bool performAll(MoxArchive &archive, const QStringList &steps)
{
    for (const QString &text : steps) {
        const Step step = parseStep(text);
        const bool ok = perform(archive, step);
        // Equal values are the mismatch: true and true is a write that should have been refused
        // but went through, false and false is one that should have worked but failed.
        if (ok == step.refused) {
            qWarning("step %s: %s", qPrintable(text), qPrintable(archive.errorString()));
            return false;
        }
        if (step.refused) {
            // The message is expected to show a NUL as the two characters \0 and to put the name
            // in quotes as the caller spelled it, so "./a//passwd" must appear uncleaned. The copy
            // is needed because replace() changes the string it is called on.
            const QString shown = QString(step.name).replace(QChar(0), QLatin1String("\\0"));
            if (archive.error() != MoxArchive::SafetyError ||
                !archive.errorString().contains(QLatin1Char('"') + shown + QLatin1Char('"'))) {
                qWarning("step %s: error %d, %s", qPrintable(text), int(archive.error()),
                         qPrintable(archive.errorString()));
                return false;
            }
        }
    }
    return true;
}

// Writes the earlier steps and then the rest (reopening ReadWrite for an
// appending format), then "after", which must still work.
bool writeArchive(const QString &format, const QString &path, const QStringList &earlier,
                  const QStringList &steps, MoxArchive::NamePolicy policy)
{
    ArchivePtr archive = makeArchive(format, path);
    // Set once, before the first open(). The appending formats reopen the same object, and their
    // as-given rows, such as "/abs/x" for "tar-append", pass only if the policy outlives close().
    archive->setNamePolicy(policy);
    if (!archive->open(QIODevice::WriteOnly) || !performAll(*archive, earlier))
        return false;
    if (appends(format)) {
        // Closing first puts the earlier steps into the file, so the remaining steps meet entries
        // from a finished archive and not ones written in the same session.
        if (!archive->close() || !archive->open(QIODevice::ReadWrite)) {
            qWarning("reopening: %s", qPrintable(archive->errorString()));
            return false;
        }
    }
    if (!performAll(*archive, steps) || !performAll(*archive, {QStringLiteral("F|after")}) ||
        !archive->close()) {
        qWarning("writing: %s", qPrintable(archive->errorString()));
        return false;
    }
    return true;
}

// The tree the library reads back: "f path", "d path", "l path -> target".
QStringList libraryListing(const QString &format, const QString &path, bool *afterIntact)
{
    ArchivePtr archive = makeArchive(format, path);
    // An open failure is returned as a one-line listing, which makes the caller's comparison fail
    // with the reason in its output. afterIntact is not touched on this path, so the caller must
    // start it at false.
    if (!archive->open(QIODevice::ReadOnly))
        return {QStringLiteral("<cannot open: %1>").arg(archive->errorString())};
    QStringList lines;
    // The link target is tested first, so an entry that has one is listed as "l" whatever
    // isDirectory() says.
    forEachEntry(archive->directory(), [&lines](const QString &path, const MoxArchiveEntry *entry) {
        if (!entry->symLinkTarget().isEmpty())
            lines << QStringLiteral("l %1 -> %2").arg(path, entry->symLinkTarget());
        else if (entry->isDirectory())
            lines << QStringLiteral("d ") + path;
        else
            lines << QStringLiteral("f ") + path;
    });
    // A missing "after" gives a null pointer and counts as damaged, the same as wrong contents.
    // Reading the last entry's data shows that the refusals before it did not upset the archive.
    const MoxArchiveFile *after = archive->directory()->file(QStringLiteral("after"));
    *afterIntact = after && after->data() == "contents of after";
    lines.sort();
    return lines;
}

// Python's tarfile and zipfile list the members as stored.
const char *const pythonLister = R"(
import stat, sys, tarfile, zipfile
kind, path = sys.argv[1], sys.argv[2]
lines = []
if kind == 'tar':
    with tarfile.open(path) as t:
        for m in t.getmembers():
            n = m.name.rstrip('/')
            if m.issym(): lines.append('l %s -> %s' % (n, m.linkname))
            elif m.isdir(): lines.append('d ' + n)
            else: lines.append('f ' + n)
else:
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        if bad is not None: sys.exit('bad member ' + bad)
        for i in z.infolist():
            n = i.filename.rstrip('/')
            if stat.S_ISLNK(i.external_attr >> 16):
                lines.append('l %s -> %s' % (n, z.read(i).decode()))
            elif i.is_dir(): lines.append('d ' + n)
            else: lines.append('f ' + n)
for line in sorted(lines): print(line)
)";

// The members as the peer lists them; 7-Zip's listing shows no targets.
QStringList peerListing(const QString &format, const QString &path, QString *failure)
{
    // On failure the reason goes into *failure and the list is empty, so callers must look at
    // failure before comparing. On success the lines are sorted.
    const QString base = baseFormat(format);
    QStringList lines;
    if (base == QLatin1String("7z")) {
        // With -slt, 7-Zip prints one "Key = value" line per property, which can be parsed without
        // relying on column widths.
        const PeerRun run =
            runPeer(QStringLiteral("7zz"), {QStringLiteral("l"), QStringLiteral("-slt"), path});
        if (!run.ok()) {
            *failure = run.failure();
            return {};
        }
        QString name;
        const QStringList out = QString::fromUtf8(run.out).split(QLatin1Char('\n'));
        for (const QString &line : out) {
            // A path is only remembered here and becomes an entry once its Attributes line
            // follows. A Path without one, such as that of the archive itself, is overwritten by
            // the next Path.
            if (line.startsWith(QLatin1String("Path = ")))
                name = line.mid(7);
            if (!line.startsWith(QLatin1String("Attributes = ")) || name.isEmpty())
                continue;
            // The Unix mode string is the last space-separated field: "D drwxr-xr-x" gives
            // "drwxr-xr-x", whose first letter tells directory, link and file apart.
            const QString unix = line.section(QLatin1Char(' '), -1);
            lines << (unix.startsWith(QLatin1Char('l'))   ? QStringLiteral("l ")
                      : unix.startsWith(QLatin1Char('d')) ? QStringLiteral("d ")
                                                          : QStringLiteral("f ")) +
                         name;
            // Clearing the name ties each path to at most one Attributes line.
            name.clear();
        }
        lines.sort();
        return lines;
    }
    // After -c and the script, base arrives as sys.argv[1] and the path as sys.argv[2]. The script
    // takes anything but "tar" as a ZIP file.
    const PeerRun run =
        runPeer(QStringLiteral("python3"),
                {QStringLiteral("-c"), QString::fromLatin1(pythonLister), base, path});
    if (!run.ok()) {
        *failure = run.failure();
        return {};
    }
    // The script has already sorted its lines. SkipEmptyParts drops the empty piece after the
    // final newline, which would otherwise count as an extra entry.
    return QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// "l a -> /etc" becomes "l a", to match what the 7-Zip listing can show; lines without an arrow
// pass unchanged.
QStringList withoutTargets(const QStringList &lines)
{
    QStringList out;
    for (const QString &line : lines)
        out << line.section(QStringLiteral(" -> "), 0, 0);
    return out;
}

// The library's tree holds the parents of every member as directories.
QStringList withParents(const QStringList &lines)
{
    // The set merges a parent that is also listed itself: with "d d" and "l d/l -> /etc" given, "d
    // d" still appears once.
    QSet<QString> all(lines.cbegin(), lines.cend());
    for (const QString &line : lines) {
        // Drops the two-character kind prefix and the target. With the target left in, the slash
        // in "a -> /etc" would yield a directory that does not exist.
        QString path = line.mid(2).section(QStringLiteral(" -> "), 0, 0);
        // Walks up one component at a time: "a/b/c" adds "d a/b", then "d a", and stops when no
        // slash is left. Stopping at 0 as well keeps a leading slash from adding an empty name.
        for (int slash = path.lastIndexOf(QLatin1Char('/')); slash > 0;
             slash = path.lastIndexOf(QLatin1Char('/'))) {
            path.truncate(slash);
            all.insert(QStringLiteral("d ") + path);
        }
    }
    // A QSet has no order, so the list must be sorted before it can be compared.
    QStringList out(all.cbegin(), all.cend());
    out.sort();
    return out;
}

// Rows list just what their own steps store; the entries that writeArchive() and addRows() add are
// filled in here. A failing check returns from this helper alone, so the calling test carries on
// with its next statement.
void checkStored(const QString &format, const QString &path, QStringList expected)
{
    expected << QStringLiteral("f after");
    if (appends(format))
        expected << QStringLiteral("f first");
    expected.sort();

    bool afterIntact = false;
    QCOMPARE(libraryListing(format, path, &afterIntact), withParents(expected));
    QVERIFY(afterIntact);

    QString failure;
    // The failure text is checked before the listing, so a tool that could not run is reported by
    // its own message and not as a difference in entries.
    const QStringList peer = peerListing(format, path, &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The 7z writer stores the parents of its members as directories.
    QCOMPARE(peer, baseFormat(format) == QLatin1String("7z") ? withoutTargets(withParents(expected))
                                                             : expected);
}

// "only" takes base names, so {"tar"} admits both "tar" and "tar-append"; an empty list admits
// every format. The format goes into the row name because one set of steps yields several rows.
void addRows(const char *name, const QStringList &earlier, const QStringList &steps,
             const QStringList &stored, const QStringList &only = QStringList())
{
    for (const QString &format : formats()) {
        if (!only.isEmpty() && !only.contains(baseFormat(format)))
            continue;
        QStringList first = earlier;
        // Gives the first session something to write even when the row has no earlier steps, so
        // the reopened archive is not an empty one.
        if (appends(format))
            first.prepend(QStringLiteral("F|first"));
        QTest::addRow("%s: %s", qPrintable(format), name) << format << first << steps << stored;
    }
}

} // namespace

// The stored column leaves out parent directories, "after" and "first", which checkStored() adds.
// A row with an empty list therefore expects that its steps left nothing behind.
void tst_MoxArchiveNames::cleaned_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("earlier");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("stored");

    addRows("leading slash", {}, {"F|/abs/x"}, {"f abs/x"});
    addRows("leading slashes", {}, {"F|//abs//x"}, {"f abs/x"});
    addRows("dot and double slash", {}, {"F|./a//b"}, {"f a/b"});
    addRows("dot inside", {}, {"F|a/./b"}, {"f a/b"});
    addRows("dotdot climbing out", {}, {"!F|a/../../x"}, {});
    addRows("dotdot first", {}, {"!F|../x"}, {});
    addRows("dotdot alone", {}, {"!F|.."}, {});
    // Refused although it would resolve to the top folder and not above it. A ".." component is
    // not resolved against what precedes it; its presence is enough.
    addRows("dotdot last", {}, {"!F|a/.."}, {});
    addRows("empty", {}, {"!F|"}, {});
    // Nothing is left once the slashes and dots are dropped, so this ends like the empty name.
    addRows("nothing but slashes and dots", {}, {"!F|/./"}, {});
    addRows("NUL character", {}, {"!F|a{nul}b"}, {});
    addRows("directory with slashes", {}, {"D|/top/"}, {"d top"});
    addRows("directory with dotdot", {}, {"!D|../up"}, {});
    addRows("link with leading slash, absolute target", {}, {"L|/lnk|/etc"}, {"l lnk -> /etc"});
    // Only the entry's own name is cleaned. The target is stored as given, and what makes a link
    // matter is a later write that goes through it.
    addRows("link target with dotdot", {}, {"L|lnk|../../up"}, {"l lnk -> ../../up"});
    addRows("link with dotdot", {}, {"!L|../lnk|x"}, {});
    addRows("link, then a file through it", {}, {"L|a|/etc", "!F|a/passwd"}, {"l a -> /etc"});
    addRows("link, then a deeper file through it", {}, {"L|a|/etc", "!F|a/b/c"}, {"l a -> /etc"});
    // The comparison with earlier links has to use the cleaned name, or "./a//passwd" would slip
    // past a link stored as "a".
    addRows("link, then spellings through it", {}, {"L|a|/etc", "!F|./a//passwd", "!F|/a/passwd"},
            {"l a -> /etc"});
    addRows("link, then a directory through it", {}, {"L|a|../out", "!D|a/sub"}, {"l a -> ../out"});
    addRows("link, then a link through it", {}, {"L|a|/etc", "!L|a/b|x"}, {"l a -> /etc"});
    // The link's own path is refused too, since an extractor opening "a" for writing could follow
    // the link and write to its target.
    addRows("link, then a file of its name", {}, {"L|a|/etc/passwd", "!F|a"},
            {"l a -> /etc/passwd"});
    addRows("link, then a directory of its name", {}, {"L|a|/etc", "!D|a/"}, {"l a -> /etc"});
    // On a case-insensitive file system "Dir" and "dir" are one.
    addRows("link, then a file through it in other case", {}, {"L|Dir|/etc", "!F|dir/passwd"},
            {"l Dir -> /etc"});
    // Links block whole components, not string prefixes: "ab/x" and "a.d/x" begin with the letter
    // a but do not lie below the link "a".
    addRows("link, then writes beside it", {}, {"L|a|/etc", "F|b/passwd", "F|ab/x", "F|a.d/x"},
            {"l a -> /etc", "f b/passwd", "f ab/x", "f a.d/x"});
    // A link inside a directory blocks its own path, while the directory holding it stays
    // writable.
    addRows("link in a directory, then a file beside it", {}, {"D|d", "L|d/l|/etc", "F|d/f"},
            {"d d", "l d/l -> /etc", "f d/f"});
    // For the appending formats the link is already in the archive.
    addRows("earlier link, then a file through it", {"L|a|/etc"}, {"!F|a/passwd", "F|b"},
            {"l a -> /etc", "f b"});
}

// Every refused write leaves the archive valid and open for more: the rows
// end with a write that must work, and the archive must close and read.
void tst_MoxArchiveNames::cleaned()
{
    QFETCH(QString, format);
    QFETCH(QStringList, earlier);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, stored);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("names.") + baseFormat(format));
    // Has to pass before the listing is looked at: if a write or close() failed, there may be no
    // complete archive to read.
    QVERIFY(writeArchive(format, path, earlier, steps, MoxArchive::CleanNames));
    checkStored(format, path, stored);
}

void tst_MoxArchiveNames::namesAsGiven_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("earlier");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("stored");

    // The 7z writer stores its entry tree, which resolves names its own way;
    // a ZIP link is a member, which the tree does not let stand for a
    // directory.
    addRows("leading slash", {}, {"F|/abs/x"}, {"f /abs/x"}, {"tar", "zip"});
    addRows("dotdot", {}, {"F|../x"}, {"f ../x"}, {"tar", "zip"});
    addRows("link, then a file through it", {}, {"L|a|/etc", "F|a/passwd"},
            {"l a -> /etc", "f a/passwd"}, {"tar"});
    // Both members named "a" are expected in the listing, the link and the file, as tar keeps
    // entries in sequence. This is the pair that CleanNames refuses.
    addRows("link, then a file of its name", {}, {"L|a|/etc/passwd", "F|b", "F|a"},
            {"l a -> /etc/passwd", "f a", "f b"}, {"tar"});
#if !defined(MOX_HAVE_TAR) && !defined(MOX_HAVE_ZIP)
    // Without tar and zip the "only" lists leave no rows at all, so the test is skipped with a
    // reason.
    QSKIP("needs tar or zip");
#endif
}

void tst_MoxArchiveNames::namesAsGiven()
{
    QFETCH(QString, format);
    QFETCH(QStringList, earlier);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, stored);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("names.") + baseFormat(format));
    QVERIFY(writeArchive(format, path, earlier, steps, MoxArchive::NamesAsGiven));

    // The library's readers resolve such names into their tree as they
    // please; the peer shows what was stored.
    QString failure;
    // Adds the same extra entries as checkStored(), but no parents: tar and zip are expected to
    // list just the members written.
    stored << QStringLiteral("f after");
    if (appends(format))
        stored << QStringLiteral("f first");
    stored.sort();
    const QStringList peer = peerListing(format, path, &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(peer, stored);
}

// The exact name each write call hands to the format.
const QString refusedMark = QStringLiteral("<refused>");

void tst_MoxArchiveNames::handedToTheFormat_data()
{
    // The policy travels as an int and is cast back to the enum in the test.
    QTest::addColumn<int>("policy");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("handed");

    const int clean = MoxArchive::CleanNames;
    const int given = MoxArchive::NamesAsGiven;
    // Leading slashes, "." components and doubled slashes go, but the trailing slash is kept:
    // "/./a//b/" becomes "a/b/".
    QTest::newRow("file, clean") << clean << "F|/./a//b/"
                                 << "a/b/";
    QTest::newRow("directory keeps its slash") << clean << "D|//d/./e/"
                                               << "d/e/";
    QTest::newRow("directory without slash") << clean << "D|./d"
                                             << "d";
    QTest::newRow("link") << clean << "L|/l|/t"
                          << "l";
    // Only components that are exactly "." or ".." are special; names that merely begin with dots
    // pass unchanged.
    QTest::newRow("dot component named like it") << clean << "F|.a/..b/...c"
                                                 << ".a/..b/...c";
    QTest::newRow("refused dotdot") << clean << "F|a/../b" << refusedMark;
    // Most of these would be refused under CleanNames, including the empty name. As given, each
    // must arrive character for character; the row title keeps the "{nul}" spelling so that it
    // stays a printable C string.
    for (const char *name : {"/./a//b/", "../x", "a/..", "", ".", "a{nul}b"}) {
        const QString step = QStringLiteral("F|") + QLatin1String(name);
        QTest::addRow("as given: %s", name)
            << given << step
            << QString::fromLatin1(name).replace(QLatin1String("{nul}"), QString(QChar(0)));
    }
    QTest::newRow("as given: link") << given << "L|../l|/t"
                                    << "../l";
    QTest::newRow("as given: directory") << given << "D|/d/../e"
                                         << "/d/../e";
}

void tst_MoxArchiveNames::handedToTheFormat()
{
    QFETCH(int, policy);
    QFETCH(QString, step);
    QFETCH(QString, handed);
    // Records the members it is handed, so the name can be seen without a real format's own
    // encoding in between.
    MemoryFormat archive;
    archive.setNamePolicy(MoxArchive::NamePolicy(policy));
    QCOMPARE(int(archive.namePolicy()), policy);
    QVERIFY(archive.open(QIODevice::WriteOnly));
    const Step parsed = parseStep(step);
    QCOMPARE(perform(archive, parsed), handed != refusedMark);
    if (handed == refusedMark) {
        // The refusal must come before the format is called, so no member may have been recorded.
        QVERIFY(archive.members.isEmpty());
        QCOMPARE(archive.error(), MoxArchive::SafetyError);
        return;
    }
    QCOMPARE(archive.paths(), QStringList{handed});
    if (parsed.kind == QLatin1Char('L'))
        QCOMPARE(archive.members.first().target, parsed.target);
    // cleanName() says what is stored, without the link check.
    if (policy == MoxArchive::CleanNames)
        QCOMPARE(MoxArchive::cleanName(parsed.name), handed);
}

// prepareWriting() refused on a named archive: the save file survives, the
// data a careless caller writes for the refused file goes nowhere, and the
// archive written around the refusal is whole.
void tst_MoxArchiveNames::refusalKeepsStreamedWrites_data()
{
    QTest::addColumn<QString>("format");
    for (const QString &format : formats())
        QTest::newRow(qPrintable(format)) << format;
}

void tst_MoxArchiveNames::refusalKeepsStreamedWrites()
{
    QFETCH(QString, format);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("s.") + baseFormat(format));
    ArchivePtr archive = makeArchive(format, path);
    QVERIFY(archive->open(QIODevice::WriteOnly));
    if (appends(format)) {
        QVERIFY(archive->writeFile(QStringLiteral("first"), "contents of first"));
        QVERIFY(archive->close());
        QVERIFY(archive->open(QIODevice::ReadWrite));
    }
    QVERIFY(archive->writeSymLink(QStringLiteral("l"), QStringLiteral("/etc")));
    // Nothing is wrong with the name itself; it is refused because "l" is already a link. The
    // message has to name that link, which is what the check on "l" in quotes looks for.
    QVERIFY(!archive->prepareWriting(QStringLiteral("l/passwd"), QString(), QString(), 3));
    QCOMPARE(archive->error(), MoxArchive::SafetyError);
    QVERIFY2(archive->errorString().contains(QLatin1String("\"l\"")),
             qPrintable(archive->errorString()));
    // The calls that belong to the refused file must fail as well, and the error must still be
    // SafetyError afterwards, so a caller who checks only at the end sees the real cause.
    QVERIFY(!archive->writeData("abc", 3));
    QVERIFY(!archive->writeData(QByteArrayView("abc")));
    QVERIFY(!archive->finishWriting(3));
    QCOMPARE(archive->error(), MoxArchive::SafetyError);

    // This time no finishWriting() follows the refusal. The next write must work even so, which
    // means a refusal may not leave the archive waiting for data.
    QVERIFY(!archive->prepareWriting(QStringLiteral("../up"), QString(), QString(), 3));
    QVERIFY(archive->writeSymLink(QStringLiteral("m"), QStringLiteral("t")));
    // No policy was set on this archive, so "/ok" being stored as "ok" also shows that cleaning is
    // the default.
    QVERIFY(archive->prepareWriting(QStringLiteral("/ok"), QString(), QString(), 3));
    QVERIFY(archive->writeData("abc", 3));
    QVERIFY(archive->finishWriting(3));
    QVERIFY(archive->writeFile(QStringLiteral("after"), "contents of after"));
    QVERIFY(archive->close());
    checkStored(format, path, {"l l -> /etc", "l m -> t", "f ok"});

    ArchivePtr reader = makeArchive(format, path);
    QVERIFY(reader->open(QIODevice::ReadOnly));
    const MoxArchiveFile *ok = reader->directory()->file(QStringLiteral("ok"));
    QVERIFY(ok);
    // The refused file was offered the same three bytes. Had they reached the archive, they could
    // show up here, where exactly one "abc" is expected.
    QCOMPARE(ok->data(), QByteArray("abc"));
}

// addLocalFile() and addLocalDirectory() name their entries through the
// same checks.
void tst_MoxArchiveNames::localDestinations()
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/sub")));
    QVERIFY(writeFile(dir + QStringLiteral("/sub/f.txt"), "f"));
    QVERIFY(QFile::link(QStringLiteral("/etc"), dir + QStringLiteral("/ln")));

    MemoryFormat archive;
    QVERIFY(archive.open(QIODevice::WriteOnly));
    QVERIFY(archive.addLocalDirectory(dir, QStringLiteral("/dest/")));
    // The destination "/dest/" is cleaned once and prefixed to the entries. The link is listed as
    // itself, with nothing from below /etc, so the walk does not follow it.
    QCOMPARE(archive.paths(), (QStringList{"dest/ln", "dest/sub", "dest/sub/f.txt"}));
    // Empties the recorded list, not the archive's knowledge of what was written: the refusals
    // below "dest/ln" still depend on the link added above.
    archive.members.clear();

    QVERIFY(!archive.addLocalDirectory(dir, QStringLiteral("../up")));
    QCOMPARE(archive.error(), MoxArchive::SafetyError);
    QVERIFY(!archive.addLocalFile(dir + QStringLiteral("/sub/f.txt"), QStringLiteral("a/..")));
    QCOMPARE(archive.error(), MoxArchive::SafetyError);
    // The link written above stands in the way of anything below it.
    QVERIFY(!archive.addLocalDirectory(dir, QStringLiteral("dest/ln")));
    QCOMPARE(archive.error(), MoxArchive::SafetyError);
    QVERIFY(!archive.addLocalFile(dir + QStringLiteral("/sub/f.txt"), QStringLiteral("dest/ln/x")));
    // Covers the four refusals together: not even part of the directory tree may have been handed
    // over before the name was turned down.
    QVERIFY(archive.members.isEmpty());

    QVERIFY(archive.addLocalFile(dir + QStringLiteral("/ln"), QStringLiteral("./l")));
    QVERIFY(archive.addLocalFile(dir + QStringLiteral("/sub/f.txt"), QStringLiteral("//f")));
    QCOMPARE(archive.paths(), (QStringList{"l", "f"}));
    // A local symlink is added as a link with its target, not as the contents of what it points
    // to.
    QCOMPARE(archive.members.first().target, QStringLiteral("/etc"));
}

// The attack itself: Python's tarfile, trusting the archive fully, extracts
// our tar written from hostile names. Under CleanNames everything lands in
// the destination; as given, the same calls do escape, which shows that the
// extraction would have noticed.
void tst_MoxArchiveNames::pythonExtractionStaysInside()
{
#ifndef MOX_HAVE_TAR
    QSKIP("needs tar");
#else
    // Newer Python versions can apply an extraction filter of their own. Asking for
    // "fully_trusted" turns that off, so the result depends on the names in the archive; versions
    // without filters get the plain call.
    const char *const extract = R"(
import sys, tarfile
with tarfile.open(sys.argv[1]) as t:
    if hasattr(tarfile, 'fully_trusted_filter'):
        t.extractall(sys.argv[2], filter='fully_trusted')
    else:
        t.extractall(sys.argv[2])
)";
    for (const MoxArchive::NamePolicy policy : {MoxArchive::CleanNames, MoxArchive::NamesAsGiven}) {
        // A fresh directory for each policy, so files that land outside in one round cannot be
        // counted in the other. "outside" sits beside "dest", where "../outside" leads from within
        // it.
        QTemporaryDir tmp;
        const QString outside = tmp.filePath(QStringLiteral("outside"));
        const QString dest = tmp.filePath(QStringLiteral("dest"));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QDir().mkpath(dest));
        const QString archivePath = tmp.filePath(QStringLiteral("hostile.tar"));
        MoxTar tar(archivePath);
        tar.setNamePolicy(policy);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        // Absolute member names would reach / when passed as given, so they
        // are only tried cleaned.
        if (policy == MoxArchive::CleanNames)
            tar.writeFile(QStringLiteral("/abs/evil"), "abs");
        // The results of these writes are ignored on purpose, as they are refused under one policy
        // and accepted under the other. Just "inside" and close() must succeed in both rounds.
        tar.writeFile(QStringLiteral("../escaped"), "dotdot");
        tar.writeFile(QStringLiteral("a/../../escaped2"), "dotdot");
        tar.writeSymLink(QStringLiteral("ln"), outside);
        tar.writeFile(QStringLiteral("ln/planted"), "through an absolute link");
        tar.writeSymLink(QStringLiteral("up"), QStringLiteral("../outside"));
        tar.writeFile(QStringLiteral("up/planted2"), "through a relative link");
        // The target does not exist yet, so a file at outside/victim can only come from extracting
        // the next member through this link.
        tar.writeSymLink(QStringLiteral("victim"), outside + QStringLiteral("/victim"));
        tar.writeFile(QStringLiteral("victim"), "over a link");
        QVERIFY(tar.writeFile(QStringLiteral("inside"), "inside"));
        QVERIFY(tar.close());

        PEER_OK(runPeer(QStringLiteral("python3"),
                        {QStringLiteral("-c"), QString::fromLatin1(extract), archivePath, dest}));

        QStringList escaped;
        // Leaves out what the test made itself: the tar, the "outside" folder and whatever starts
        // with "dest". What remains was put there by the extraction.
        const QStringList found = diskTree(tmp.path()).keys();
        for (const QString &path : found) {
            if (!path.startsWith(QLatin1String("dest")) && path != QLatin1String("hostile.tar") &&
                path != QLatin1String("outside"))
                escaped << path;
        }
        if (policy == MoxArchive::CleanNames) {
            QCOMPARE(escaped, QStringList());
            // A missing file has size 0, so comparing with the 3 bytes of "abs" also proves that
            // the file exists at its cleaned path.
            QCOMPARE(QFileInfo(dest + QStringLiteral("/abs/evil")).size(), 3);
            QCOMPARE(QFileInfo(dest + QStringLiteral("/inside")).size(), 6);
            // The links themselves are still archived and extracted; only the writes through them
            // were refused.
            QVERIFY(QFileInfo(dest + QStringLiteral("/ln")).isSymLink());
        } else {
            // One path per trick: two from "..", one through the absolute link, one through the
            // relative link and one written over a link.
            QCOMPARE(escaped, (QStringList{"escaped", "escaped2", "outside/planted",
                                           "outside/planted2", "outside/victim"}));
        }
    }
#endif
}

void tst_MoxArchiveNames::writtenTwice_data()
{
    QTest::addColumn<QString>("format");
    for (const QString &format : formats())
        QTest::newRow(qPrintable(format)) << format;
}

// A path written again replaces the earlier entry in every writable format:
// the library and the peers' extraction both see the last one.
void tst_MoxArchiveNames::writtenTwice()
{
    QFETCH(QString, format);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("twice.") + baseFormat(format));
    {
        ArchivePtr archive = makeArchive(format, path);
        QVERIFY(archive->open(QIODevice::WriteOnly));
        // The two versions differ in length, 5 and 14 bytes, so a size left over from the first
        // would show up as cut or wrong contents.
        QVERIFY(archive->writeFile(QStringLiteral("d/f"), "first"));
        QVERIFY(archive->writeFile(QStringLiteral("other"), "other"));
        // Here the replaced entry comes from a closed archive; in the plain formats it was written
        // in the same session.
        if (appends(format)) {
            QVERIFY(archive->close());
            QVERIFY(archive->open(QIODevice::ReadWrite));
        }
        QVERIFY2(archive->writeFile(QStringLiteral("d/f"), "second, longer"),
                 qPrintable(archive->errorString()));
        QVERIFY2(archive->close(), qPrintable(archive->errorString()));
    }
    ArchivePtr archive = makeArchive(format, path);
    QVERIFY(archive->open(QIODevice::ReadOnly));
    const MoxArchiveFile *file = archive->directory()->file(QStringLiteral("d/f"));
    QVERIFY(file);
    QCOMPARE(file->data(), QByteArray("second, longer"));
    // The neighbour written between the two versions must survive the replacement.
    QCOMPARE(archive->directory()->file(QStringLiteral("other"))->data(), QByteArray("other"));

    const QString base = baseFormat(format);
    const QString out = tmp.filePath(QStringLiteral("out"));
    // Created beforehand because tar's -C needs an existing directory.
    QVERIFY(QDir().mkpath(out));
    PeerRun peer;
    // The options keep the tools from stopping to ask: -o lets unzip overwrite and -y answers
    // 7-Zip's questions. 7-Zip wants its output directory joined to -o without a space, hence the
    // concatenation.
    if (base == QLatin1String("tar"))
        peer = runPeer(QStringLiteral("tar"),
                       {QStringLiteral("-xf"), path, QStringLiteral("-C"), out});
    else if (base == QLatin1String("zip"))
        peer = runPeer(QStringLiteral("unzip"),
                       {QStringLiteral("-qo"), path, QStringLiteral("-d"), out});
    else
        peer = runPeer(QStringLiteral("7zz"),
                       {QStringLiteral("x"), QStringLiteral("-bd"), QStringLiteral("-y"),
                        QStringLiteral("-o") + out, path});
    PEER_OK(peer);
    QCOMPARE(readFile(out + QStringLiteral("/d/f")), QByteArray("second, longer"));
}

// Supplies a main() with a QCoreApplication, so no display is needed. The .moc file must be
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_MoxArchiveNames)
#include "tst_moxarchivenames.moc"
