/*
 * Tests MoxRcc against resource files that Qt's own rcc compiles during the run. A fixture step
 * writes known source files and compiles them once; later tests open that result, compile variants
 * with other options, or damage the compiled bytes before opening. Opening an archive registers
 * its file in Qt's process-wide resource tree under a UUID-named root, and closing it removes that
 * root. Because that tree is shared state, several tests list the roots first and compare the list
 * again at the end, which also exposes a refused open that leaves a registration behind.
 */
#include "peertool.h"
#include "treecollect.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxrcc.h>

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

using namespace MoxTest;

namespace {

// Anchored at both ends, so only a whole name in braces with lowercase hex digits counts; other
// entries at the top of the resource tree are filtered out.
const QRegularExpression uuidName(
    QStringLiteral("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"));

// The resource roots our archives registered, as listed at the top of Qt's
// resource tree.
QStringList registeredRoots()
{
    return QDir(QStringLiteral(":/")).entryList().filter(uuidName);
}

// Compiles qrc (in dir) with Qt's rcc into out; empty on success.
QString compile(const QString &dir, const QByteArray &qrc, const QString &out,
                const QStringList &options = {})
{
    // The path of rcc is fixed at build time, so it is checked again here: an empty value or a
    // file that cannot be executed gives a readable reason instead of a failed process start.
    const QString rcc = QStringLiteral(MOX_QT_RCC);
    if (rcc.isEmpty() || !QFileInfo(rcc).isExecutable())
        return QStringLiteral("Qt's rcc was not found (Qt6::rcc: \"%1\"); ./make.sh installs "
                              "qt6-base-dev-tools")
            .arg(rcc);
    // Each call overwrites res.qrc in dir. The compiled output is independent of it afterwards, so
    // tests can compile several times in one directory as long as out differs.
    if (!writeFile(dir + QStringLiteral("/res.qrc"), qrc))
        return QStringLiteral("cannot write the .qrc");
    // The .qrc is passed by bare name and its entries are relative, so both depend on dir, while
    // out should be a full path. Extra options go in front of the fixed arguments.
    return runPeer(rcc,
                   options + QStringList{QStringLiteral("-binary"), QStringLiteral("-o"), out,
                                         QStringLiteral("res.qrc")},
                   dir)
        .failure();
}

} // namespace

// Qt Test runs initTestCase() first and calls each test once per row of its _data function. The
// private members are filled by initTestCase() and only read afterwards; tests that need other
// input build it in a QTemporaryDir of their own or under another name in tmp.
class tst_MoxRcc : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void nestedTree_data();
    void nestedTree();
    void twoArchivesTwoRoots();
    void unregisteredContents();
    void notAResourceFile_data();
    void notAResourceFile();
    void patchedFiles_data();
    void patchedFiles();
    void damagedFiles();
    void writeOnly_data();
    void writeOnly();
    void longPaths();
    void deeperThanTheTree_data();
    void deeperThanTheTree();

private:
    // Holds the sources and compiled files for the whole run and deletes them when the test object
    // is destroyed.
    QTemporaryDir tmp;
    QString rccFile;
    // Kept so that nestedTree() can compile the same description again with other rcc options.
    QByteArray qrc;
    // Maps the path inside the archive, without a leading slash, to the expected contents. The key
    // is not always the name of the source on disk.
    QHash<QString, QByteArray> sources;
};

void tst_MoxRcc::initTestCase()
{
    QVERIFY(tmp.isValid());
    // 4000 lines of 20 bytes each, 80000 bytes in all, repetitive enough that rcc stores them
    // compressed unless told not to.
    QByteArray big;
    for (int i = 0; i < 4000; ++i)
        big += "compressible line " + QByteArray::number(i % 10) + '\n';
    QByteArray binary(300, '\0');
    // 37 is odd, so the first 256 bytes take every byte value exactly once, zero included; the
    // remaining 44 repeat the start. This shows up any handling that stops at a null byte or
    // converts text.
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char(i * 37);
    // The set covers a file at the top, a dot file, an empty file, nested directories, and a path
    // made from a prefix and an alias.
    sources = {
        {QStringLiteral("top.txt"), "top level\n"},
        {QStringLiteral("docs/.hidden"), "hidden"},
        {QStringLiteral("docs/empty.dat"), QByteArray()},
        {QStringLiteral("docs/big.txt"), big},
        {QStringLiteral("docs/deeper/deepest/bin.raw"), binary},
        {QStringLiteral("pre/fix/renamed.txt"), "aliased\n"},
    };
    qrc = "<RCC>\n<qresource prefix=\"/\">\n";
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        // This entry gets its path from the second qresource block below, so it must not be added
        // under the root prefix as well.
        if (it.key().startsWith(QLatin1String("pre/")))
            continue;
        QVERIFY(writeFile(tmp.filePath(QStringLiteral("src/") + it.key()), it.value()));
        // The alias drops the src/ part, so the path in the archive equals the key in sources.
        qrc += "<file alias=\"" + it.key().toUtf8() + "\">src/" + it.key().toUtf8() + "</file>\n";
    }
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("src/alias_source.txt")), "aliased\n"));
    // Prefix /pre/fix plus alias renamed.txt gives pre/fix/renamed.txt, although the file on disk
    // is src/alias_source.txt.
    qrc += "</qresource>\n<qresource prefix=\"/pre/fix\">\n"
           "<file alias=\"renamed.txt\">src/alias_source.txt</file>\n</qresource>\n</RCC>\n";
    // A fixed time on one source, to see that the recorded time reaches the entry.
    QVERIFY(setFileTime(tmp.filePath(QStringLiteral("src/top.txt")),
                        QDateTime::fromSecsSinceEpoch(981173106)));

    // Compiling has to come after the time is set, because rcc records the modification time it
    // finds on the source.
    rccFile = tmp.filePath(QStringLiteral("res.rcc"));
    const QString err = compile(tmp.path(), qrc, rccFile);
    QVERIFY2(err.isEmpty(), qPrintable(err));
}

void tst_MoxRcc::nestedTree_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("withTimes");
    QTest::newRow("default") << QStringList() << true;
    // Nodes of version 1 have no field for a modification time, so the date check is switched off
    // for this row.
    QTest::newRow("format version 1")
        << QStringList{QStringLiteral("--format-version"), QStringLiteral("1")} << false;
    QTest::newRow("format version 2")
        << QStringList{QStringLiteral("--format-version"), QStringLiteral("2")} << true;
    QTest::newRow("zlib") << QStringList{QStringLiteral("--compress-algo"), QStringLiteral("zlib")}
                          << true;
    QTest::newRow("uncompressed") << QStringList{QStringLiteral("--no-compress")} << true;
}

// Compares the archive with sources in both directions: the full listing must match, with nothing
// missing or extra, and then each file's size, data() and device must agree with the known
// contents.
void tst_MoxRcc::nestedTree()
{
    QFETCH(QStringList, options);
    QFETCH(bool, withTimes);
    const QString file = tmp.filePath(QStringLiteral("variant.rcc"));
    const QString err = compile(tmp.path(), qrc, file, options);
    QVERIFY2(err.isEmpty(), qPrintable(err));

    // Set only after compiling, so from here on any warning while opening, listing or reading
    // fails the test.
    QTest::failOnWarning(QRegularExpression());
    MoxRcc archive(file);
    QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
    const MoxArchiveDirectory *root = archive.directory();

    const QStringList listed = pathsOf(archiveTree(root));
    QStringList expected = sources.keys();
    // Adds each parent directory with its trailing slash: docs/deeper/deepest/bin.raw has slashes
    // at 4, 11 and 19 and yields docs/, docs/deeper/ and docs/deeper/deepest/.
    for (const QString &path : sources.keys()) {
        for (int slash = path.indexOf(QLatin1Char('/')); slash > 0;
             slash = path.indexOf(QLatin1Char('/'), slash + 1))
            expected << path.left(slash + 1);
    }
    // docs/ is added once for each file below it. Without duplicates, 6 files and 5 directories
    // remain; the comparison depends on order, hence the sort.
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(listed, expected);

    for (const QString &path : std::as_const(listed)) {
        const MoxArchiveEntry *e = root->entry(path);
        QVERIFY(e);
        QCOMPARE(e->user(), root->user());
        QCOMPARE(e->group(), root->group());
        QVERIFY(e->symLinkTarget().isEmpty());
        if (e->isDirectory()) {
            // Resources cannot be written, so directories report read and search permission for
            // everyone and files read permission only.
            QCOMPARE(uint(e->permissions()), 0555u);
            continue;
        }
        QCOMPARE(uint(e->permissions()), 0444u);
        const MoxArchiveFile *file = root->file(path);
        QVERIFY(file);
        // The size is that of the unpacked contents, also in the rows where rcc compresses.
        QCOMPARE(file->size(), qint64(sources[path].size()));
        QCOMPARE(file->data(), sources[path]);
        std::unique_ptr<QIODevice> dev(file->createDevice());
        // The empty file must yield a device too; null is reserved for contents that cannot be
        // reached.
        QVERIFY(dev);
        QCOMPARE(dev->readAll(), sources[path]);
    }
    if (withTimes)
        QCOMPARE(root->entry(QStringLiteral("top.txt"))->date().toSecsSinceEpoch(), 981173106);
    QVERIFY(archive.close());
}

void tst_MoxRcc::twoArchivesTwoRoots()
{
    // Counts are taken relative to this list, so the test does not assume an empty resource tree.
    const QStringList before = registeredRoots();
    MoxRcc first(rccFile);
    MoxRcc second(rccFile);
    QVERIFY(first.open(QIODevice::ReadOnly));
    QVERIFY(second.open(QIODevice::ReadOnly));
    // The same file opened twice must give two roots; with a shared one, closing the first archive
    // would take the contents away from the second.
    QCOMPARE(registeredRoots().size(), before.size() + 2);

    // Closing one leaves the other's contents readable.
    QVERIFY(first.close());
    QCOMPARE(registeredRoots().size(), before.size() + 1);
    QCOMPARE(second.directory()->file(QStringLiteral("top.txt"))->data(),
             QByteArray("top level\n"));

    // Each open registers anew.
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(registeredRoots().size(), before.size() + 2);
    QVERIFY(first.close());
    QVERIFY(second.close());
    // Compares names, not just the count, so a root that was swapped for another would be noticed.
    QCOMPARE(registeredRoots(), before);
}

void tst_MoxRcc::unregisteredContents()
{
    const QStringList before = registeredRoots();
    MoxRcc archive(rccFile);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QStringList roots = registeredRoots();
    // Removing the earlier roots leaves the one this archive registered, the only way here to
    // learn its generated name.
    for (const QString &r : before)
        roots.removeOne(r);
    QCOMPARE(roots.size(), 1);
    const MoxArchiveFile *file = archive.directory()->file(QStringLiteral("top.txt"));
    QVERIFY(file);

    // Pull the registration away behind the archive's back: the entry
    // cannot reach its contents any more and says so.
    QVERIFY(QResource::unregisterResource(rccFile, QLatin1Char('/') + roots.first()));
    // An ignored message must be announced before the call and covers one occurrence, so data()
    // and createDevice() each need their own.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Couldn't open.*top.txt")));
    QCOMPARE(file->data(), QByteArray());
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Couldn't open.*top.txt")));
    QCOMPARE(file->createDevice(), nullptr);
    // Closing still has to succeed although the registration is already gone.
    QVERIFY(archive.close());
}

void tst_MoxRcc::notAResourceFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("this is not a resource file\n");
    // The right first four bytes with no header behind them: checking the magic alone would accept
    // this file.
    QTest::newRow("magic only") << QByteArray("qres");
}

void tst_MoxRcc::notAResourceFile()
{
    QFETCH(QByteArray, bytes);
    const QString path = tmp.filePath(QStringLiteral("bad.rcc"));
    QVERIFY(writeFile(path, bytes));
    const QStringList before = registeredRoots();
    MoxRcc archive(path);
    QVERIFY(!archive.open(QIODevice::ReadOnly));
    // Both %1 are replaced by the path, escaped because it contains dots. The capture takes the
    // braces too, so the generated root name can be checked on its own.
    const QRegularExpression message(
        QStringLiteral("^Cannot open %1: [^(]+ \\(Failed to register resource %1 under prefix "
                       "/(\\{.*\\})\\)$")
            .arg(QRegularExpression::escape(path)));
    const QRegularExpressionMatch match = message.match(archive.errorString());
    QVERIFY2(match.hasMatch(), qPrintable(archive.errorString()));
    QVERIFY(uuidName.match(match.captured(1)).hasMatch());
    QVERIFY(!archive.isOpen());
    // A refused open must leave no root behind.
    QCOMPARE(registeredRoots(), before);
}

void tst_MoxRcc::patchedFiles_data()
{
    // The value "cycle" selects a change to the tree; any other value is itself the new name of
    // the child.
    QTest::addColumn<QString>("patch");
    // Directory b lists b itself as its only child.
    QTest::newRow("directory inside itself") << "cycle";
    // f.txt renamed "..": the path of that child leads back up to a.
    QTest::newRow("child named dotdot") << "..";
    QTest::newRow("child named dot") << ".";
    QTest::newRow("child name with slash") << "x/y";
}

void tst_MoxRcc::patchedFiles()
{
    // A real file a/b/f.txt (nodes: root, a, b, f.txt) changed so that
    // walking it would never end or would leave the file's own tree.
    QFETCH(QString, patch);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("a/b/f.txt")), "f"));
    const QString out = dir.filePath(QStringLiteral("cyclic.rcc"));
    const QString err = compile(
        dir.path(), "<RCC><qresource prefix=\"/\"><file>a/b/f.txt</file></qresource></RCC>", out);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    QByteArray bytes = readFile(out);
    QCOMPARE(bytes.left(4), QByteArray("qres"));
    // Header: "qres", version, tree offset, data offset, names offset (big
    // endian). Tree nodes are 22 bytes from version 2 on; a directory node
    // holds name offset (4), flags (2), child count (4), first child (4).
    const int version = qFromBigEndian<qint32>(bytes.constData() + 4);
    // The node size of 22 used below does not hold for version 1.
    QVERIFY(version >= 2);
    const int tree = qFromBigEndian<qint32>(bytes.constData() + 8);
    const int names = qFromBigEndian<qint32>(bytes.constData() + 16);
    // Nodes are addressed by index: b is number 2, 44 bytes into the tree, and f.txt is number 3,
    // 66 bytes in.
    const int nodeB = tree + 2 * 22;
    const int nodeF = tree + 3 * 22;
    // The first child lies at 4 + 2 + 4 = 10 bytes into the node. Finding f.txt's index there
    // confirms the assumed layout before anything is overwritten.
    QCOMPARE(qFromBigEndian<qint32>(bytes.constData() + nodeB + 10), 3);
    if (patch == QLatin1String("cycle")) {
        // 2 is b's own index; the child count stays 1.
        qToBigEndian<qint32>(2, bytes.data() + nodeB + 10);
    } else {
        // Name record: length in UTF-16 units (2), hash (4), text; "f.txt"
        // has room for any shorter name.
        const int name = names + qFromBigEndian<qint32>(bytes.constData() + nodeF);
        QCOMPARE(qFromBigEndian<quint16>(bytes.constData() + name), quint16(5));
        // For ".." the length becomes 2 and the units go to name + 6 and name + 8. The stored hash
        // and the rest of the old text stay as they were; the length decides where the name ends.
        qToBigEndian<quint16>(quint16(patch.size()), bytes.data() + name);
        for (int i = 0; i < patch.size(); ++i)
            qToBigEndian<quint16>(patch.at(i).unicode(), bytes.data() + name + 6 + 2 * i);
    }
    QVERIFY(writeFile(out, bytes));

    MoxRcc archive(out);
    QVERIFY(!archive.open(QIODevice::ReadOnly));
    QVERIFY2(archive.errorString().contains(QStringLiteral("(Failed to register resource ")),
             qPrintable(archive.errorString()));
    QVERIFY(!archive.isOpen());
}

void tst_MoxRcc::damagedFiles()
{
    // Every cut and many single-byte changes of a small real file: each one
    // is refused or opens, and whatever opens can be read to the end.
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("d/e/f.txt")), "contents of f"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("d/g.txt")), QByteArray(200, 'g')));
    const QString out = dir.filePath(QStringLiteral("small.rcc"));
    const QString err = compile(dir.path(),
                                "<RCC><qresource prefix=\"/\"><file>d/e/f.txt</file>"
                                "<file>d/g.txt</file></qresource></RCC>",
                                out);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const QByteArray original = readFile(out);

    QList<QByteArray> variants;
    // Stops one short of the full size, so the intact file is not among the cuts; size 0 gives an
    // empty file.
    for (int size = 0; size < original.size(); ++size)
        variants << original.left(size);
    // Starts behind the four magic bytes, so that the changes reach the header, tree, names and
    // data.
    for (int i = 4; i < original.size(); ++i) {
        for (char value : {'\x00', '\x01', '\x7f', '\x80', '\xff'}) {
            QByteArray changed = original;
            // Writing the value already there would only add an undamaged copy.
            if (changed[i] == value)
                continue;
            changed[i] = value;
            variants << changed;
        }
    }
    const QString damaged = dir.filePath(QStringLiteral("damaged.rcc"));
    const QStringList before = registeredRoots();
    int opened = 0;
    // Damaged contents make both Qt and the entries complain; that is not
    // what this test looks at.
    QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false"));
    for (const QByteArray &bytes : std::as_const(variants)) {
        QVERIFY(writeFile(damaged, bytes));
        MoxRcc archive(damaged);
        if (archive.open(QIODevice::ReadOnly)) {
            ++opened;
            archiveTree(archive.directory()); // reads every file
            QVERIFY(archive.close());
        }
        // Holds on both paths, after a refused open and after a close.
        QVERIFY(!archive.isOpen());
    }
    // The filter applies to the whole process, and later tests wait for specific warnings, so it
    // must not outlast the loop.
    QLoggingCategory::setFilterRules(QString());
    // Without this the test would also pass if every variant were refused and nothing was ever
    // read.
    QVERIFY(opened > 0);
    QCOMPARE(registeredRoots(), before);
}

void tst_MoxRcc::writeOnly_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("WriteOnly") << int(QIODevice::WriteOnly);
    QTest::newRow("ReadWrite") << int(QIODevice::ReadWrite);
}

// Resource files are read only: a writing open fails before the file is
// touched or registered.
void tst_MoxRcc::writeOnly()
{
    QFETCH(int, mode);
    // Taken before the attempt, since opening a file for writing could already truncate it; the
    // last line compares against it.
    const QByteArray bytes = readFile(rccFile);

    const QStringList before = registeredRoots();
    MoxRcc archive(rccFile);
    QTest::ignoreMessage(QtWarningMsg, "open failed: the format can only be read");
    QVERIFY(!archive.open(QIODevice::OpenMode(mode)));
    QVERIFY(!archive.isOpen());
    QCOMPARE(archive.error(), MoxArchive::UnsupportedError);
    QCOMPARE(registeredRoots(), before);
    // After the failed open, a write call must also be refused rather than reach the file.
    QTest::ignoreMessage(QtWarningMsg, "doWriteDir failed: !isOpen()");
    QVERIFY(!archive.writeDir(QStringLiteral("d")));
    QCOMPARE(readFile(rccFile), bytes);
}

void tst_MoxRcc::longPaths()
{
    // Paths beyond 32767 characters, where Qt's own file names break: a
    // listing through Qt stopped there, taking a whole path for a name.
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("small.txt")), "small"));
    const QString level = QString(200, QLatin1Char('n')) + QLatin1Char('/');
    // 200 levels of 201 characters plus the file name make 40201 characters. Only the alias is
    // that long; the source on disk is an ordinary small file.
    const QString deep = level.repeated(200) + QStringLiteral("f");
    const QString out = dir.filePath(QStringLiteral("long.rcc"));
    const QString err = compile(dir.path(),
                                "<RCC><qresource prefix=\"/\"><file alias=\"" + deep.toUtf8() +
                                    "\">small.txt</file></qresource></RCC>",
                                out);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    QTest::failOnWarning(QRegularExpression());
    MoxRcc archive(out);
    QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
    // 200 directories and the one file.
    QCOMPARE(archiveTree(archive.directory()).size(), 201);
    const MoxArchiveFile *file = archive.directory()->file(deep);
    QVERIFY(file);
    QCOMPARE(file->size(), qint64(5));
    QCOMPARE(file->data(), QByteArray("small"));
    std::unique_ptr<QIODevice> dev(file->createDevice());
    QVERIFY(dev);
    QCOMPARE(dev->readAll(), QByteArray("small"));
}

void tst_MoxRcc::deeperThanTheTree_data()
{
    QTest::addColumn<int>("levels");
    QTest::newRow("deepest") << MoxArchiveDirectory::MaxDepth;
    QTest::newRow("one deeper") << MoxArchiveDirectory::MaxDepth + 1;
}

void tst_MoxRcc::deeperThanTheTree()
{
    // The file lies on the given level; beyond the tree's depth it is left
    // out with a warning naming it, and the rest stays readable.
    QFETCH(int, levels);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("small.txt")), "small"));
    // A file on level n has n - 1 directories above it. One level past a limit of 2500 gives 2500
    // times "d/" plus "f", the 5001 characters named in the warning below.
    const QString deep = QStringLiteral("d/").repeated(levels - 1) + QStringLiteral("f");
    const QString out = dir.filePath(QStringLiteral("deep.rcc"));
    const QString err = compile(dir.path(),
                                "<RCC><qresource prefix=\"/\"><file alias=\"" + deep.toUtf8() +
                                    "\">small.txt</file><file alias=\"top\">small.txt</file>"
                                    "</qresource></RCC>",
                                out);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const bool kept = levels <= MoxArchiveDirectory::MaxDepth;
    if (!kept) {
        // This one warning is expected and does not count as a failure; any other still does. "0
        // more" holds because only a single member lies too deep.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                 "^member d/d/.*\\(5001 characters\\).*d/d/f lies deeper than "
                                 "2500 levels; left out, with 0 more$")));
    }
    QTest::failOnWarning(QRegularExpression());
    MoxRcc archive(out);
    QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
    // The shallow neighbour must be readable in both rows, so leaving out a member does not cost
    // the others.
    QCOMPARE(archive.directory()->file(QStringLiteral("top"))->data(), QByteArray("small"));
    const MoxArchiveFile *file = archive.directory()->file(deep);
    QCOMPARE(file != nullptr, kept);
    if (kept)
        QCOMPARE(file->data(), QByteArray("small"));
}

// Provides main() with a core application only, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_MoxRcc)
#include "tst_moxrcc.moc"
