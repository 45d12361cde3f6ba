// The tree readers build: placing members (the last of a path wins), the
// release hook, the children index, and a deep tree on a small stack.
#include "testformat.h"

#include <MoxArchive/moxarchiveformat.h>

#include "core/moxarchive_p.h"
#include "core/moxarchiveentry_p.h"

#include <QBuffer>
#include <QDir>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <memory>

// Builds archive trees in memory from hand-made entries, then checks the shape of the tree, the
// warnings and which object survived. Slots ending in _data() fill the rows, and the slot of the
// same name runs once per row. The helpers turn short text specs into entries and turn the
// finished tree back into text, so a row compares as string lists. The tests share no state. Only
// the last one writes real 7z or ZIP output, into a buffer.
class tst_MoxTree : public QObject
{
    Q_OBJECT
private slots:
    void placeMembers_data();
    void placeMembers();
    void directoryReadAgainKeepsChildren();
    void releasedEntriesGoThroughTheHook();
    void refusedMemberNamed_data();
    void refusedMemberNamed();
    void childrenAgreeWithAHash();
    void cleanPathShortcut_data();
    void cleanPathShortcut();
    void deepTreeOnASmallStack();
    void ownerStringsShared();
    void fileBeingWrittenBecomesDirectory_data();
    void fileBeingWrittenBecomesDirectory();
};

namespace {

// One member: "f path data", "l path target", "d path mode" (octal).
MoxArchiveEntry *parseMember(MoxArchive *archive, const QString &spec, QString *parent)
{
    const QStringList parts = spec.split(QLatin1Char(' '));
    const QString path = parts.at(1);
    // The split is purely textual: "./x//a" gives the parent "./x/" and the name "a". Tidying the
    // parent is left to place(), which the dot and double slash row relies on. Without a slash the
    // index is -1, so the whole path becomes the name.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    *parent = slash < 0 ? QString() : path.left(slash);
    const QString name = path.mid(slash + 1);
    // value() gives an empty string for a missing part, so both "f a" and "f a " make a file of
    // size 0.
    const QString arg = parts.value(2);
    if (parts.at(0) == QLatin1String("d")) {
        return new MoxArchiveDirectory(archive, name, 040000 | arg.toInt(nullptr, 8), QDateTime(),
                                       QString(), QString(), QString());
    }
    if (parts.at(0) == QLatin1String("l")) {
        return new MoxArchiveFile(archive, name, 0120777, QDateTime(), QString(), QString(), arg, 0,
                                  0);
    }
    // The data is the position and size the file claims: enough to tell
    // versions apart.
    return new MoxArchiveFile(archive, name, 0100644, QDateTime(), QString(), QString(), QString(),
                              arg.size(), arg.size());
}

// "path kind", each directory before its contents, in name order:
// f<size>, l>target, d<mode>.
QStringList describe(const MoxArchiveDirectory *dir, const QString &prefix = QString())
{
    // Sorted so that the result does not depend on the order in which the tree keeps its entries.
    QStringList names = dir->entries();
    names.sort();
    QStringList lines;
    for (const QString &name : std::as_const(names)) {
        const MoxArchiveEntry *e = dir->entry(name);
        const QString path = prefix + name;
        if (e->isDirectory()) {
            // The mask drops the file type bits: mode 040700 prints as 700, the form the specs
            // use.
            lines << path + QStringLiteral(" d") + QString::number(e->permissions() & 07777, 8);
            // Recurses once per directory level, so this suits the shallow trees of the rows and
            // not the deep ones further down.
            lines += describe(static_cast<const MoxArchiveDirectory *>(e), path + '/');
        } else if (!e->symLinkTarget().isEmpty()) {
            lines << path + QStringLiteral(" l>") + e->symLinkTarget();
        } else {
            lines << path + QStringLiteral(" f") +
                         QString::number(static_cast<const MoxArchiveFile *>(e)->size());
        }
    }
    return lines;
}

// Places the members in list order, which decides who wins when a path repeats. An entry belongs
// to place() once passed in, even if it is refused, so it is not touched here again.
void placeAll(TestFormat &archive, const QStringList &members)
{
    for (const QString &spec : members) {
        QString parent;
        MoxArchiveEntry *entry = parseMember(&archive, spec, &parent);
        MoxArchiveDirectoryPrivate::place(&archive, parent, entry);
    }
}

} // namespace

void tst_MoxTree::placeMembers_data()
{
    // Each row holds the members in archive order, the tree as describe() prints it, and the exact
    // warnings. An empty warnings list marks a case that is meant to pass silently.
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("warnings");
    const QString again =
        QStringLiteral("member %1 appears again; the later one replaces the earlier");
    QTest::newRow("file replaces file")
        << QStringList{"f a 1", "f a 22"} << QStringList{"a f2"} << QStringList{again.arg("a")};
    QTest::newRow("link replaces file")
        << QStringList{"f d/a 1", "l d/a t"} << QStringList{"d d777", "d/a l>t"}
        << QStringList{again.arg("d/a")};
    QTest::newRow("file replaces link")
        << QStringList{"l a t", "f a 333"} << QStringList{"a f3"} << QStringList{again.arg("a")};
    // A directory that is itself a member may replace a file with contents. One merely implied by
    // a longer path may not, as the row with a/b/c shows.
    QTest::newRow("directory replaces file")
        << QStringList{"f a 1", "d a 700", "f a/b 22"} << QStringList{"a d700", "a/b f2"}
        << QStringList{again.arg("a")};
    QTest::newRow("file replaces empty directory")
        << QStringList{"d a 700", "f a 1"} << QStringList{"a f1"} << QStringList{again.arg("a")};
    // Replacing the directory would lose a/b, so here the earlier member stays and the later one
    // is dropped.
    QTest::newRow("file refused over directory with entries")
        << QStringList{"d a 700", "f a/b 1", "f a 22"} << QStringList{"a d700", "a/b f1"}
        << QStringList{"member a names a directory that has entries; left out"};
    QTest::newRow("directory read again takes the later mode")
        << QStringList{"d a 700", "f a/b 1", "d a 750"} << QStringList{"a d750", "a/b f1"}
        << QStringList{};
    QTest::newRow("directory made for a child takes the member's mode")
        << QStringList{"f a/b 1", "d a 700"} << QStringList{"a d700", "a/b f1"} << QStringList{};
    // The member z comes after the refused one to show that a refusal does not stop the members
    // that follow.
    QTest::newRow("child below a file with contents refused, the rest stays")
        << QStringList{"f a 1", "f a/b/c 22", "f z 333"} << QStringList{"a f1", "z f3"}
        << QStringList{"member a/b/c lies below the file a, which has contents; left out"};
    // The new directory shows the root's 777 and not the 644 of the file it displaced. No warning
    // is due, as no contents are lost.
    QTest::newRow("empty file becomes the directory")
        << QStringList{"f a ", "f a/b 1"} << QStringList{"a d777", "a/b f1"} << QStringList{};
    QTest::newRow("dot and double slash name the same member")
        << QStringList{"f ./x//a 1", "f x/a 22"} << QStringList{"x d777", "x/a f2"}
        << QStringList{again.arg("x/a")};
}

void tst_MoxTree::placeMembers()
{
    QFETCH(QStringList, members);
    QFETCH(QStringList, tree);
    QFETCH(QStringList, warnings);
    TestFormat archive(static_cast<QIODevice *>(nullptr));
    // Expected messages have to be registered before the members are placed. Qt Test also fails
    // the row if a registered message never arrives.
    for (const QString &w : std::as_const(warnings))
        QTest::ignoreMessage(QtWarningMsg, qPrintable(w));
    // The root mode shows through on directories made for a path.
    archive.rootDir();
    placeAll(archive, members);
    QStringList got = describe(archive.directory());
    // Made directories carry the root's mode, which is 0777 here.
    QCOMPARE(got, tree);
}

void tst_MoxTree::directoryReadAgainKeepsChildren()
{
    // The object stays the same, so that a reader holding it (a parent it
    // looked up) still adds to the tree.
    TestFormat archive(static_cast<QIODevice *>(nullptr));
    MoxArchiveDirectory *made = archive.findOrCreate(QStringLiteral("a"));
    auto *again = new MoxArchiveDirectory(&archive, QStringLiteral("a"), 040700,
                                          QDateTime::fromSecsSinceEpoch(1000), "u", "g", QString());
    // place() returns the object that ended up in the tree, here the older one, after giving it
    // the newcomer's mode, date and owner. The variable again must not be used from here on.
    QCOMPARE(MoxArchiveDirectoryPrivate::place(&archive, QString(), again), made);
    QCOMPARE(made->permissions(), mode_t(040700));
    QCOMPARE(made->date(), QDateTime::fromSecsSinceEpoch(1000));
    QCOMPARE(made->user(), QStringLiteral("u"));
    QCOMPARE(made->group(), QStringLiteral("g"));
}

void tst_MoxTree::releasedEntriesGoThroughTheHook()
{
    TestFormat archive(static_cast<QIODevice *>(nullptr));
    QList<MoxArchiveEntry *> kept;
    // Returning true tells the archive that the hook has taken the entry, which makes this test
    // responsible for deleting it.
    MoxArchivePrivate::get(&archive)->entryReleased = [&](MoxArchiveEntry *entry) {
        kept.append(entry);
        return true;
    };
    // The last argument is the size, and it picks the path taken: first has contents, so replacing
    // it warns, while empty has none and gives way silently.
    auto *first = new MoxArchiveFile(&archive, "a", 0100644, QDateTime(), {}, {}, {}, 0, 1);
    auto *empty = new MoxArchiveFile(&archive, "e", 0100644, QDateTime(), {}, {}, {}, 0, 0);
    auto *second = new MoxArchiveFile(&archive, "a", 0100644, QDateTime(), {}, {}, {}, 0, 2);
    MoxArchiveDirectoryPrivate::place(&archive, QString(), first);
    MoxArchiveDirectoryPrivate::place(&archive, QString(), empty);
    QTest::ignoreMessage(QtWarningMsg,
                         "member a appears again; the later one replaces the earlier");
    QCOMPARE(MoxArchiveDirectoryPrivate::place(&archive, QString(), second), second);
    // The empty file gives way to a directory a path needs.
    QVERIFY(archive.findOrCreate(QStringLiteral("e/sub")));
    // The order is that of release: first goes when second is placed, empty only when e/sub is
    // created. An entry reported twice would show up here as well.
    QCOMPARE(kept, (QList<MoxArchiveEntry *>{first, empty}));
    QCOMPARE(archive.directory()->entry(QStringLiteral("a")), second);
    QVERIFY(archive.directory()->entry(QStringLiteral("e"))->isDirectory());
    // Still alive, as the hook took them over.
    QCOMPARE(first->name(), QStringLiteral("a"));
    // The hook claimed these two, so they are freed here and not with the archive.
    qDeleteAll(kept);
}

void tst_MoxTree::refusedMemberNamed_data()
{
    // The leaf counts as a level, so a row with n levels has n - 1 directories above it.
    QTest::addColumn<int>("levels");
    QTest::addColumn<bool>("placed");
    QTest::newRow("deepest") << MoxArchiveDirectory::MaxDepth << true;
    QTest::newRow("one deeper") << MoxArchiveDirectory::MaxDepth + 1 << false;
    QTest::newRow("far deeper") << 100000 << false;
}

void tst_MoxTree::refusedMemberNamed()
{
    QFETCH(int, levels);
    QFETCH(bool, placed);
    TestFormat archive(static_cast<QIODevice *>(nullptr));
    QString parent;
    // Starts at 1 to leave one level for the leaf. For 2501 levels this appends "d/" 2500 times,
    // 5000 characters, and chopping the last slash leaves 4999.
    for (int i = 1; i < levels; ++i)
        parent += QStringLiteral("d/");
    parent.chop(1);
    if (!placed) {
        // A long path is shortened in the warning, so the pattern checks its two ends and the full
        // length. The 5 added is "/leaf": 4999 + 5 gives 5004 characters for the row one level too
        // deep.
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^member d/d/d.*\\(%1 characters\\).*d/d/leaf lies "
                                              "deeper than 2500 levels; left out$")
                                   .arg(parent.size() + 5)));
    }
    auto *leaf = new MoxArchiveFile(&archive, "leaf", 0100644, QDateTime(), {}, {}, {}, 0, 1);
    QCOMPARE(MoxArchiveDirectoryPrivate::place(&archive, parent, leaf) != nullptr, placed);
    // A refused member must leave nothing behind, not even the directories above it.
    QCOMPARE(archive.directory()->entries().isEmpty(), !placed);
    if (placed)
        QCOMPARE(archive.directory()->entry(parent + QStringLiteral("/leaf")), leaf);
}

void tst_MoxTree::cleanPathShortcut_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("shortcut");
    // Dots are harmless inside a longer name; only the whole parts "." and ".." need cleaning.
    for (const char *path : {"a", "a/b/c", ".a/..b/c.", "a./..."})
        QTest::newRow(path) << QString::fromLatin1(path) << true;
    // False means that the path takes the long way, not that cleaning would change it: "/a" and
    // "../a" come out of QDir::cleanPath() as they went in.
    for (const char *path : {"", "/", "/a", "a/", "a//b", ".", "./a", "a/.", "a/./b", "..", "../a",
                             "a/..", "a/../b", "a\\b", "//", "a/b//"})
        QTest::newRow(path) << QString::fromLatin1(path) << false;
}

// Clean paths skip QDir::cleanPath(); every path must still come out as
// it would give it.
void tst_MoxTree::cleanPathShortcut()
{
    QFETCH(QString, path);
    QFETCH(bool, shortcut);
    QCOMPARE(MoxArchiveDirectoryPrivate::isCleanPath(path), shortcut);
    // Checked in this direction only: the shortcut may turn down a path that is already clean, but
    // must not accept one that cleaning would alter.
    if (shortcut)
        QCOMPARE(QDir::cleanPath(path), path);
    QCOMPARE(MoxArchiveDirectoryPrivate::cleanPath(path), QDir::cleanPath(path));
}

void tst_MoxTree::childrenAgreeWithAHash()
{
    // Inserts, replacements and removals in random order, across the
    // switch between the list and the index, checked against QHash.
    MoxArchiveDirectory dir(nullptr, QStringLiteral("/"), 040755, QDateTime(), {}, {}, {});
    // Works on the directory's own container, so entries still in it at the end stay with the
    // directory. The loop deletes only what it has taken out.
    MoxArchiveChildren &children = MoxArchiveDirectoryPrivate::get(&dir)->entries;
    QHash<QString, MoxArchiveEntry *> model;
    // The fixed seed makes a failing sequence repeat on every run.
    QRandomGenerator random(20240601);
    for (int round = 0; round < 20000; ++round) {
        // Few names early, so that sizes around the switch recur.
        const int range = round < 5000 ? 12 : 400;
        const QString name = QString::number(random.bounded(range));
        MoxArchiveEntry *held = children.value(name);
        QCOMPARE(held, model.value(name));
        // A missing name is always inserted; a held one is replaced one time in three and removed
        // otherwise. The container thus settles at about 60 percent full, some 7 of 12 names early
        // and 240 of 400 later.
        const int action = random.bounded(3);
        if (!held) {
            auto *e = new MoxArchiveFile(nullptr, name, 0100644, QDateTime(), {}, {}, {}, 0, 0);
            children.insert(e);
            model.insert(name, e);
        } else if (action == 0) {
            auto *e = new MoxArchiveFile(nullptr, name, 0100644, QDateTime(), {}, {}, {}, 0, 1);
            children.replace(held, e);
            model.insert(name, e);
            // Deleted only after the container has let go of it, so no lookup can meet a dangling
            // pointer.
            delete held;
        } else {
            QVERIFY(children.remove(held));
            // Removing an entry that is no longer there must report false. The entry has to be
            // alive for this call, so the delete comes last.
            QVERIFY(!children.remove(held));
            model.remove(name);
            delete held;
        }
        QCOMPARE(children.size(), model.size());
    }
    for (auto it = model.cbegin(); it != model.cend(); ++it)
        QCOMPARE(children.value(it.key()), it.value());
    QStringList names = dir.entries();
    QStringList expected = model.keys();
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);
}

void tst_MoxTree::deepTreeOnASmallStack()
{
    // Building, looking up and deleting a tree as deep as allowed must not
    // recurse per level: on a thread with a small stack a recursive delete
    // of 2500 levels overflows it.
    bool ok = false;
    // The archive lives inside the lambda, so its destructor also runs on the small stack. The
    // outcome goes out through ok, which is read only after wait() has returned.
    QThread *thread = QThread::create([&] {
        TestFormat archive(static_cast<QIODevice *>(nullptr));
        QString path;
        for (int i = 1; i < MoxArchiveDirectory::MaxDepth; ++i)
            path += QStringLiteral("level/");
        path.chop(1);
        auto *leaf = new MoxArchiveFile(&archive, "leaf", 0100644, QDateTime(), {}, {}, {}, 0, 1);
        ok = MoxArchiveDirectoryPrivate::place(&archive, path, leaf) == leaf &&
             archive.directory()->entry(path + QStringLiteral("/leaf")) == leaf;
    });
    // The stack size takes effect only if set before start().
    thread->setStackSize(128 * 1024);
    thread->start();
    QVERIFY(thread->wait(60000));
    delete thread;
    QVERIFY(ok);
}

void tst_MoxTree::ownerStringsShared()
{
    // A reader building the owner's strings afresh per member still stores
    // them once.
    TestFormat archive(static_cast<QIODevice *>(nullptr));
    MoxArchiveDirectory *root = archive.rootDir();
    for (int i = 0; i < 3; ++i) {
        root->addEntry(new MoxArchiveFile(&archive, QString::number(i), 0100644, QDateTime(),
                                          QString::fromLatin1("user"), QString::fromLatin1("group"),
                                          QString(), 0, 0));
    }
    // Returns the address of the shared owner data. Equal addresses prove that the entries use one
    // object, which comparing the strings would not.
    const auto shared = [&](const char *name) {
        return MoxArchiveEntryPrivate::get(root->entry(QLatin1String(name)))->shared.data();
    };
    QCOMPARE(shared("0"), shared("1"));
    QCOMPARE(shared("1"), shared("2"));
    QCOMPARE(root->entry(QStringLiteral("2"))->user(), QStringLiteral("user"));
}

void tst_MoxTree::fileBeingWrittenBecomesDirectory_data()
{
    // Gets one row for each of the two formats compiled in, and skips if there is neither.
    QTest::addColumn<QString>("format");
#ifdef MOX_HAVE_SEVENZIP
    QTest::newRow("7z") << "7z";
#endif
#ifdef MOX_HAVE_ZIP
    QTest::newRow("zip") << "zip";
#endif
#if !defined(MOX_HAVE_SEVENZIP) && !defined(MOX_HAVE_ZIP)
    QSKIP("needs 7z or zip");
#endif
}

void tst_MoxTree::fileBeingWrittenBecomesDirectory()
{
    // A directory written below the file still being written (and still
    // empty) replaces it in the tree: the writer must not go on writing the
    // deleted entry (the sanitizer build sees it).
#if !defined(MOX_HAVE_SEVENZIP) && !defined(MOX_HAVE_ZIP)
    QSKIP("no format of this build writes 7z or ZIP");
#else
    QFETCH(QString, format);
    // Declared before the archive so that it outlives it, as the archive writes to it until it is
    // destroyed.
    QBuffer buffer;
    std::unique_ptr<MoxArchive> archive(MoxArchiveFormat::forName(format).create(&buffer));
    QVERIFY(archive->open(QIODevice::WriteOnly));
    // Announces 3 bytes for a but writes none yet, so a is still an empty file when a/b needs it
    // to be a directory.
    QVERIFY(archive->prepareWriting(QStringLiteral("a"), QString(), QString(), 3));
    archive->writeDir(QStringLiteral("a/b"));
    // These calls come after a has been replaced. Their results do not matter here, only that they
    // leave the deleted entry alone.
    archive->writeData("xyz", 3);
    archive->finishWriting(3);
    archive->close();
#endif
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_MoxTree)
#include "tst_moxtree.moc"
