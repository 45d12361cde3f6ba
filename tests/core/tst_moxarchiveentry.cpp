/*
 * Checks the tree of entries inside an archive: how paths are looked up, how entries are added and
 * removed, how missing directories are made, and how a file's bytes are read. The tree needs no
 * open archive, so nearly all tests fill it by hand in a TestFormat built on a null device;
 * fileData() alone opens one, over a buffer. Entries put into the tree are made with new and stay
 * there, while one taken out with removeEntry() is deleted by the test. Results are mostly
 * compared by pointer, which tells the very entry from another with the same name.
 */
#include "testformat.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTest>

class tst_MoxArchiveEntry : public QObject
{
    Q_OBJECT
private slots:
    void lookup_data();
    void lookup();
    void lookupThroughFile();
    void rootLookups();
    void duplicateNameRejected();
    void removeEntry();
    void findOrCreateChain();
    void findOrCreateReplacesEmptyFile();
    void findOrCreateRefusesFileWithData();
    void findOrCreateAbsolute();
    void findOrCreateDepthLimit_data();
    void findOrCreateDepthLimit();
    void fileAndEntries();
    void fileData();
    void permissionsKeepLow16Bits();
};

namespace {
// Makes a directory entry that is in no tree yet; the caller hands it to addEntry(). The mode
// 040755 holds the directory type and the permissions.
MoxArchiveDirectory *newDir(MoxArchive *a, const QString &name)
{
    return new MoxArchiveDirectory(a, name, 040755, QDateTime(), QString(), QString(), QString());
}
// The defaults describe an empty file, which matters to findOrCreate(): it replaces an empty file
// that is in the way but refuses one with data.
MoxArchiveFile *newFile(MoxArchive *a, const QString &name, qint64 pos = 0, qint64 size = 0)
{
    return new MoxArchiveFile(a, name, 0100644, QDateTime(), QString(), QString(), QString(), pos,
                              size);
}
} // namespace

void tst_MoxArchiveEntry::lookup_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("found");
    // The tree in these rows holds just a and a/b, and "found" means that the path leads to b
    // itself.
    QTest::newRow("plain") << "a/b" << true;
    QTest::newRow("double slash, trailing") << "a//b/" << true;
    QTest::newRow("leading slash, dot") << "/a/./b" << true;
    // There is no a/x in the tree, so the path must be tidied as text, to a/b, before the walk
    // begins.
    QTest::newRow("dotdot resolved") << "a/x/../b" << true;
    QTest::newRow("dot first") << "./a/b" << true;
    QTest::newRow("trailing slash") << "a/b/" << true;
    // A leading ".." has nothing to cancel and is not dropped, so the lookup does not reach a/b.
    QTest::newRow("dotdot first") << "../a/b" << false;
    // This one resolves to a, which is an entry but not b; false here does not have to mean a null
    // result.
    QTest::newRow("dotdot last") << "a/b/.." << false;
    // A name that begins with a dot is a name of its own: .a is neither "." nor a.
    QTest::newRow("dot-led names") << ".a/b" << false;
    QTest::newRow("case differs") << "A/b" << false;
    QTest::newRow("missing") << "a/c" << false;
}

void tst_MoxArchiveEntry::lookup()
{
    QFETCH(QString, path);
    QFETCH(bool, found);
    TestFormat archive(static_cast<QIODevice *>(nullptr));
    MoxArchiveDirectory *a = archive.findOrCreate(QStringLiteral("a"));
    MoxArchiveFile *b = newFile(&archive, QStringLiteral("b"));
    a->addEntry(b);
    QCOMPARE(archive.directory()->entry(path) == b, found);
}

void tst_MoxArchiveEntry::lookupThroughFile()
{
    TestFormat archive(static_cast<QIODevice *>(nullptr));
    archive.rootDir()->addEntry(newFile(&archive, QStringLiteral("a"), 0, 3));
    // The walk meets a file where it would need a directory and ends with null instead of treating
    // the file as one.
    QCOMPARE(archive.directory()->entry(QStringLiteral("a/b")), nullptr);
}

void tst_MoxArchiveEntry::rootLookups()
{
    TestFormat archive(static_cast<QIODevice *>(nullptr));
    const MoxArchiveDirectory *root = archive.directory();
    // Just "/" names the root in a lookup; an empty path and "." give null, although
    // findOrCreate() takes both for the root.
    QCOMPARE(root->entry(QStringLiteral("/")), root);
    QCOMPARE(root->entry(QString()), nullptr);
    QCOMPARE(root->entry(QStringLiteral(".")), nullptr);
}

void tst_MoxArchiveEntry::duplicateNameRejected()
{
    TestFormat archive(static_cast<QIODevice *>(nullptr));
    MoxArchiveDirectory *root = archive.rootDir();
    MoxArchiveFile *first = newFile(&archive, QStringLiteral("x"), 1, 1);
    QVERIFY(root->addEntryV2(first));
    // The text must match to the letter, including the two spaces after "directory".
    QTest::ignoreMessage(QtWarningMsg, "directory  \"/\" has entry \"x\" already");
    // The position and size differ from the first file's, yet the name alone decides: the first
    // entry stays and the call reports false.
    QVERIFY(!root->addEntryV2(newFile(&archive, QStringLiteral("x"), 2, 2)));
    QCOMPARE(root->entry(QStringLiteral("x")), first);
    QCOMPARE(root->entries().size(), 1);
}

void tst_MoxArchiveEntry::removeEntry()
{
    TestFormat archive(static_cast<QIODevice *>(nullptr));
    MoxArchiveDirectory *root = archive.rootDir();
    MoxArchiveFile *x = newFile(&archive, QStringLiteral("x"));
    root->addEntry(x);

    // Same name, another object: removal compares the entry itself and not just its name, so x
    // must stay. Being on the stack, this one would be ruinous to own or delete.
    MoxArchiveFile other(&archive, QStringLiteral("x"), 0, QDateTime(), QString(), QString(),
                         QString(), 0, 0);
    QTest::ignoreMessage(QtWarningMsg, "directory  \"/\" has another entry for name  \"x\"");
    root->removeEntry(&other);
    QCOMPARE(root->entry(QStringLiteral("x")), x);

    MoxArchiveFile stranger(&archive, QStringLiteral("y"), 0, QDateTime(), QString(), QString(),
                            QString(), 0, 0);
    QTest::ignoreMessage(QtWarningMsg, "directory  \"/\" has no entry with name  \"y\"");
    root->removeEntry(&stranger);
    // A null entry is accepted and changes nothing.
    root->removeEntry(nullptr);
    QCOMPARE(root->entries(), QStringList{QStringLiteral("x")});

    root->removeEntry(x);
    QVERIFY(root->entries().isEmpty());
    // removeEntry() takes the entry out without deleting it, so the caller owns it again; if it
    // were deleted there, this would free it twice.
    delete x;
}

void tst_MoxArchiveEntry::findOrCreateChain()
{
    TestFormat archive(static_cast<QIODevice *>(nullptr));
    const MoxArchiveDirectory *root = archive.directory();
    // One call makes a, a/b and a/b/c and returns the innermost.
    MoxArchiveDirectory *c = archive.findOrCreate(QStringLiteral("a/b/c"));
    QVERIFY(c);
    QCOMPARE(c->name(), QStringLiteral("c"));
    for (const QString &path :
         {QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c")}) {
        const MoxArchiveEntry *e = root->entry(path);
        QVERIFY2(e && e->isDirectory(), qPrintable(path));
        // Directories made on the way have no attributes of their own to use, so they carry the
        // root's mode, date, user and group.
        QCOMPARE(e->permissions(), root->permissions());
        QCOMPARE(e->date(), root->date());
        QCOMPARE(e->user(), root->user());
        QCOMPARE(e->group(), root->group());
    }
    // Asking again returns the directory made before, so the call can be repeated for each member
    // below it.
    QCOMPARE(archive.findOrCreate(QStringLiteral("a/b/c")), c);
    QCOMPARE(archive.findOrCreate(QString()), root);
    QCOMPARE(archive.findOrCreate(QStringLiteral(".")), root);
}

void tst_MoxArchiveEntry::findOrCreateReplacesEmptyFile()
{
    TestFormat archive(static_cast<QIODevice *>(nullptr));
    // With the default size of 0 the file x counts as empty and gives way to a directory of the
    // same name.
    archive.rootDir()->addEntry(newFile(&archive, QStringLiteral("x")));
    MoxArchiveDirectory *y = archive.findOrCreate(QStringLiteral("x/y"));
    QVERIFY(y);
    QVERIFY(archive.directory()->entry(QStringLiteral("x"))->isDirectory());
    QCOMPARE(archive.directory()->entry(QStringLiteral("x/y")), y);
}

void tst_MoxArchiveEntry::findOrCreateRefusesFileWithData()
{
    TestFormat archive(static_cast<QIODevice *>(nullptr));
    // Ten bytes of contents would be lost if x became a directory, so nothing is made below it,
    // the result is null and x stays.
    MoxArchiveFile *x = newFile(&archive, QStringLiteral("x"), 0, 10);
    archive.rootDir()->addEntry(x);
    QTest::ignoreMessage(QtWarningMsg,
                         "directory x/y/z lies below the file x, which has contents; left out");
    QCOMPARE(archive.findOrCreate(QStringLiteral("x/y/z")), nullptr);
    QCOMPARE(archive.directory()->entry(QStringLiteral("x")), x);
}

void tst_MoxArchiveEntry::findOrCreateAbsolute()
{
    TestFormat archive(static_cast<QIODevice *>(nullptr));
    MoxArchiveDirectory *a = archive.findOrCreate(QStringLiteral("/a"));
    QVERIFY(a);
    QCOMPARE(archive.directory()->entry(QStringLiteral("a")), a);
    // The leading slash adds no entry with an empty name: "/a" and "a" are the same directory.
    QCOMPARE(archive.directory()->entries(), QStringList{QStringLiteral("a")});
    QCOMPARE(archive.findOrCreate(QStringLiteral("a")), a);
}

void tst_MoxArchiveEntry::findOrCreateDepthLimit_data()
{
    QTest::addColumn<int>("components");
    QTest::addColumn<bool>("created");
    QTest::newRow("deepest") << MoxArchiveDirectory::MaxDepth << true;
    QTest::newRow("one deeper") << MoxArchiveDirectory::MaxDepth + 1 << false;
}

void tst_MoxArchiveEntry::findOrCreateDepthLimit()
{
    QFETCH(int, components);
    QFETCH(bool, created);
    QStringList parts;
    for (int i = 0; i < components; ++i)
        parts << QStringLiteral("d");
    TestFormat archive(static_cast<QIODevice *>(nullptr));
    if (!created) {
        // 2501 names of one letter and 2500 slashes make the 5001 characters in the message, which
        // shows the start and the end of the long path with its length between them.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                 "^directory d/d/.*\\(5001 characters\\).*/d lies deeper than "
                                 "2500 levels; left out$")));
    }
    // Made in one go from nothing, then found again below a made part.
    MoxArchiveDirectory *dir = archive.findOrCreate(parts.join(QLatin1Char('/')));
    QCOMPARE(dir != nullptr, created);
    // A refused path leaves nothing behind.
    QCOMPARE(archive.directory()->entries().isEmpty(), !created);
    // The same path untidied: mid(1) drops the first d, which the prefix already holds, so "./d//"
    // and the rest come to the same 2500 components. Counting "." or the empty part would push it
    // over the limit.
    if (created)
        QCOMPARE(archive.findOrCreate(QStringLiteral("./d//") + parts.mid(1).join('/')), dir);
}

void tst_MoxArchiveEntry::fileAndEntries()
{
    TestFormat archive(static_cast<QIODevice *>(nullptr));
    MoxArchiveDirectory *d = archive.findOrCreate(QStringLiteral("d"));
    QVERIFY(d->entries().isEmpty());
    // file() gives null for a directory, where entry() would return it.
    QCOMPARE(archive.directory()->file(QStringLiteral("d")), nullptr);
    d->addEntry(newDir(&archive, QStringLiteral("sub")));
    d->addEntry(newFile(&archive, QStringLiteral("f")));
    // Sorted before the comparison, so the test does not rest on the order in which entries()
    // lists the names.
    QStringList names = d->entries();
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("f"), QStringLiteral("sub")}));
    QVERIFY(archive.directory()->file(QStringLiteral("d/f")));
    QCOMPARE(archive.directory()->file(QStringLiteral("d/sub")), nullptr);
}

void tst_MoxArchiveEntry::fileData()
{
    QBuffer buffer;
    buffer.setData("0123456789");
    TestFormat archive(&buffer);
    // Position and size follow the name: "mid" covers bytes 2 to 5, "2345"; "short" claims 10
    // bytes from 8 on, but the buffer ends after two, so its data is "89" and not an error.
    archive.members = {{QStringLiteral("empty"), 3, 0, false},
                       {QStringLiteral("mid"), 2, 4, false},
                       {QStringLiteral("short"), 8, 10, false}};
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const MoxArchiveDirectory *root = archive.directory();
    QCOMPARE(root->file(QStringLiteral("empty"))->data(), QByteArray());
    QCOMPARE(root->file(QStringLiteral("mid"))->data(), QByteArray("2345"));
    QCOMPARE(root->file(QStringLiteral("short"))->data(), QByteArray("89"));

    // The caller owns the device from createDevice(), hence the unique_ptr; it shows the member's
    // bytes alone and not the whole buffer.
    std::unique_ptr<QIODevice> dev(root->file(QStringLiteral("mid"))->createDevice());
    QVERIFY(dev);
    QCOMPARE(dev->readAll(), QByteArray("2345"));
}

void tst_MoxArchiveEntry::permissionsKeepLow16Bits()
{
    // 0x7A1ED has more than 16 bits; the 7 on top is cut off, leaving 0xA1ED, which is 0120755 in
    // octal.
    MoxArchiveEntry e(nullptr, QStringLiteral("e"), 0x7A1ED, QDateTime(), QString(), QString(),
                      QString());
    QCOMPARE(e.permissions(), mode_t(0xA1ED));
    // A bare MoxArchiveEntry is neither kind; code that walks a tree should not take one answer as
    // the opposite of the other.
    QVERIFY(!e.isFile());
    QVERIFY(!e.isDirectory());
}

QTEST_GUILESS_MAIN(tst_MoxArchiveEntry)
#include "tst_moxarchiveentry.moc"
