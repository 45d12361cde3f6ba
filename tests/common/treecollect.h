#ifndef MOXTEST_TREECOLLECT_H
#define MOXTEST_TREECOLLECT_H

#include "testfiles.h"

#include <MoxArchive/moxarchiveentry.h>

#include <QDirIterator>
#include <QMap>
#include <QTest>

// Trees as the tests compare them: what lies below a directory on disk or
// in an archive, by path, and sample trees made on disk from the same form.
namespace MoxTest {

// One entry of a tree.
struct Node
{
    char kind = '?';  // 'f' file, 'd' directory, 'l' symbolic link, '?' anything else
    QByteArray data;  // a file's contents
    uint mode = 0;    // permission bits; 0 for links, whose own bits mean nothing
    QString target;   // a link's target
    qint64 mtime = 0; // modification time, seconds since the epoch; the collectors give it
                      // for files only, as extraction moves the times of directories

    bool operator==(const Node &o) const
    {
        return kind == o.kind && data == o.data && mode == o.mode && target == o.target &&
               mtime == o.mtime;
    }
    bool operator!=(const Node &o) const { return !(*this == o); }

    static Node file(const QByteArray &data, uint mode = 0, qint64 mtime = 0)
    {
        Node n;
        n.kind = 'f';
        n.data = data;
        n.mode = mode;
        n.mtime = mtime;
        return n;
    }
    static Node directory(uint mode = 0, qint64 mtime = 0)
    {
        Node n;
        n.kind = 'd';
        n.mode = mode;
        n.mtime = mtime;
        return n;
    }
    static Node link(const QString &target, qint64 mtime = 0)
    {
        Node n;
        n.kind = 'l';
        n.target = target;
        n.mtime = mtime;
        return n;
    }
};

// Path (relative, '/'-separated) to entry; a parent sorts before its children.
using Tree = QMap<QString, Node>;

// The tree below root, symbolic links not followed.
inline Tree diskTree(const QString &root)
{
    Tree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const struct stat st = statOf(path);
        if (st.st_ino == 0)
            continue;
        Node node;
        if (S_ISLNK(st.st_mode)) {
            node = Node::link(linkTarget(path));
        } else if (S_ISDIR(st.st_mode)) {
            node = Node::directory(st.st_mode & 07777);
        } else {
            node = Node::file(readFile(path), st.st_mode & 07777, st.st_mtime);
        }
        tree.insert(QDir(root).relativeFilePath(path), node);
    }
    return tree;
}

// The paths below dir of the temporary files extraction writes into.
inline QStringList leftoverTemporaries(const QString &dir)
{
    QStringList found;
    const QStringList paths = diskTree(dir).keys();
    for (const QString &path : paths) {
        if (path.section(QLatin1Char('/'), -1).startsWith(QLatin1String(".moxtmp-")))
            found << dir + QLatin1Char('/') + path;
    }
    return found;
}

// Calls visit(path, entry) for every entry below dir, each directory before
// its entries, in the order entries() gives them.
template <typename Visit>
void forEachEntry(const MoxArchiveDirectory *dir, const Visit &visit,
                  const QString &prefix = QString())
{
    const QStringList names = dir->entries();
    for (const QString &name : names) {
        const MoxArchiveEntry *entry = dir->entry(name);
        if (!entry)
            continue;
        const QString path = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
        visit(path, entry);
        if (entry->isDirectory())
            forEachEntry(static_cast<const MoxArchiveDirectory *>(entry), visit, path);
    }
}

// The tree below an archive directory, every file's contents read.
inline Tree archiveTree(const MoxArchiveDirectory *root)
{
    Tree tree;
    forEachEntry(root, [&tree](const QString &path, const MoxArchiveEntry *entry) {
        Node node;
        if (entry->isDirectory()) {
            node = Node::directory(entry->permissions() & 07777);
        } else if (!entry->symLinkTarget().isEmpty()) {
            node = Node::link(entry->symLinkTarget());
        } else if (entry->isFile()) {
            node = Node::file(static_cast<const MoxArchiveFile *>(entry)->data(),
                              entry->permissions() & 07777, entry->date().toSecsSinceEpoch());
        } else {
            node.mode = entry->permissions() & 07777;
        }
        tree.insert(path, node);
    });
    return tree;
}

// Makes the tree below root: directories, files with their contents and
// links. A mode or time of 0 leaves what the umask and the clock give; the
// others are set, times last and children first, so that making an entry
// does not move its parent's time again.
inline bool makeTree(const QString &root, const Tree &tree)
{
    if (!QDir().mkpath(root))
        return false;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QString path = root + QLatin1Char('/') + it.key();
        bool made = false;
        if (it->kind == 'd')
            made = QDir().mkpath(path);
        else if (it->kind == 'l')
            made = QDir().mkpath(QFileInfo(path).absolutePath()) && QFile::link(it->target, path);
        else
            made = writeFile(path, it->data);
        if (made && it->mode != 0 && it->kind != 'l')
            made = ::chmod(QFile::encodeName(path).constData(), mode_t(it->mode)) == 0;
        if (!made) {
            qWarning("cannot make %s", qPrintable(path));
            return false;
        }
    }
    for (auto it = tree.cend(); it != tree.cbegin();) {
        --it;
        const QString path = root + QLatin1Char('/') + it.key();
        if (it->mtime != 0 && !setFileTime(path, it->mtime)) {
            qWarning("cannot set the time of %s", qPrintable(path));
            return false;
        }
    }
    return true;
}

// One line per entry: path, kind, mode (octal), size, link target, time.
inline QString describeTree(const Tree &tree)
{
    QStringList lines;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        lines << QStringLiteral("%1 %2 %3 %4 %5 %6")
                     .arg(it.key(), QString(QLatin1Char(it->kind)))
                     .arg(it->mode, 0, 8)
                     .arg(it->data.size())
                     .arg(it->target)
                     .arg(it->mtime);
    }
    return lines.join(u'\n');
}

// Fails the test, listing both trees, unless they are the same.
inline void verifySameTree(const Tree &actual, const Tree &expected)
{
    QVERIFY2(actual == expected,
             qPrintable(describeTree(actual) + QStringLiteral("\n--- expected\n") +
                        describeTree(expected)));
}

// Directory modes depend on the umask of whoever made them; compare the
// structure and the other attributes.
inline Tree withoutDirectoryModes(Tree tree)
{
    for (Node &node : tree) {
        if (node.kind == 'd')
            node.mode = 0;
    }
    return tree;
}

// Only the kinds, contents and link targets: what two extractions must
// agree on when their modes and times may differ.
inline Tree withoutModesAndTimes(Tree tree)
{
    for (Node &node : tree) {
        node.mode = 0;
        node.mtime = 0;
    }
    return tree;
}

// The files' contents by path; directories and links left out.
inline QMap<QString, QByteArray> fileContents(const Tree &tree)
{
    QMap<QString, QByteArray> files;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it->kind == 'f')
            files.insert(it.key(), it->data);
    }
    return files;
}

// Every path, sorted; directories end in '/'.
inline QStringList pathsOf(const Tree &tree)
{
    QStringList paths;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        paths << (it->kind == 'd' ? it.key() + QLatin1Char('/') : it.key());
    paths.sort();
    return paths;
}

// The shape of a tree, one line per entry, sorted: "d path", "f
// path=contents" (as UTF-8 text), "l path->target"; modes and times left out.
inline QStringList shapeOf(const Tree &tree)
{
    QStringList lines;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it->kind == 'l')
            lines << QStringLiteral("l %1->%2").arg(it.key(), it->target);
        else if (it->kind == 'd')
            lines << QStringLiteral("d ") + it.key();
        else
            lines << QStringLiteral("f %1=%2").arg(it.key(), QString::fromUtf8(it->data));
    }
    lines.sort();
    return lines;
}

} // namespace MoxTest

#endif
