#ifndef TARTESTUTIL_H
#define TARTESTUTIL_H

#include <MoxArchive/moxarchiveentry.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTest>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Helpers shared by the tar tests: running the peer tools, crafting header
// blocks byte by byte, and comparing trees on disk with archive trees.
namespace TarTest {

// Runs a peer tool; a missing tool is a failure with a clear message (the
// project's set-up installs them all).
inline bool run(const QString &program, const QStringList &args, const QString &workDir = {},
                QByteArray *output = nullptr, int expectedExit = 0)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        qWarning("peer tool '%s' is not installed (./make.sh installs it)", qPrintable(program));
        return false;
    }
    QProcess process;
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(path, args);
    if (!process.waitForFinished(120000)) {
        qWarning("%s did not finish", qPrintable(program));
        return false;
    }
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    if (output)
        *output = out;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != expectedExit) {
        qWarning("%s %s exited with %d: %s", qPrintable(program), qPrintable(args.join(u' ')),
                 process.exitCode(), err.constData());
        return false;
    }
    return true;
}

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One node of a tree, as compared between disk and archive.
struct Node
{
    char kind = '?'; // 'f' file, 'd' directory, 'l' symbolic link
    QByteArray data;
    uint mode = 0; // permission bits only
    QString target;
    qint64 mtime = 0;

    bool operator==(const Node &o) const
    {
        return kind == o.kind && data == o.data && mode == o.mode && target == o.target &&
               mtime == o.mtime;
    }
};

using Tree = QMap<QString, Node>;

inline QString describe(const Tree &tree)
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

// The tree below root, symbolic links not followed. Directory mtimes are
// left out: extracting changes them.
inline Tree diskTree(const QString &root)
{
    Tree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        Node node;
        node.mode = st.st_mode & 07777;
        if (S_ISLNK(st.st_mode)) {
            node.kind = 'l';
            char buf[8192];
            const ssize_t n = readlink(QFile::encodeName(path).constData(), buf, sizeof buf);
            node.target = QFile::decodeName(QByteArray(buf, int(qMax<ssize_t>(n, 0))));
            node.mode = 0;
        } else if (S_ISDIR(st.st_mode)) {
            node.kind = 'd';
        } else {
            node.kind = 'f';
            node.data = readFile(path);
            node.mtime = st.st_mtime;
        }
        tree.insert(QDir(root).relativeFilePath(path), node);
    }
    return tree;
}

inline void collect(const MoxArchiveDirectory *dir, const QString &prefix, Tree &tree)
{
    const QStringList names = dir->entries();
    for (const QString &name : names) {
        const MoxArchiveEntry *entry = dir->entry(name);
        const QString path = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
        Node node;
        node.mode = entry->permissions() & 07777;
        if (!entry->symLinkTarget().isEmpty()) {
            node.kind = 'l';
            node.target = entry->symLinkTarget();
            node.mode = 0;
        } else if (entry->isDirectory()) {
            node.kind = 'd';
            collect(static_cast<const MoxArchiveDirectory *>(entry), path, tree);
        } else {
            node.kind = 'f';
            node.data = static_cast<const MoxArchiveFile *>(entry)->data();
            node.mtime = entry->date().toSecsSinceEpoch();
        }
        tree.insert(path, node);
    }
}

inline Tree archiveTree(const MoxArchiveDirectory *root)
{
    Tree tree;
    collect(root, QString(), tree);
    return tree;
}

// A header block as a producer would write it; the checksum is filled in
// (six digits, NUL, blank) unless the caller overwrites it afterwards.
struct Header
{
    QByteArray name;
    char type = '0';
    qint64 size = 0;
    QByteArray mode = "0000644";
    QByteArray mtime = "14000000000";
    QByteArray linkName;
    QByteArray prefix;
    QByteArray uname = "user";
    QByteArray gname = "group";
    bool ustar = true;
};

inline void putField(QByteArray &block, int offset, const QByteArray &value)
{
    std::memcpy(block.data() + offset, value.constData(), size_t(value.size()));
}

inline uint checksumOf(const QByteArray &block)
{
    uint sum = 0;
    for (int i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? uint(' ') : uchar(block[i]);
    return sum;
}

inline QByteArray headerBlock(const Header &h)
{
    QByteArray block(512, '\0');
    putField(block, 0, h.name.left(100));
    putField(block, 100, h.mode);
    putField(block, 108, "0001750");
    putField(block, 116, "0001750");
    putField(block, 124, QByteArray::number(h.size, 8).rightJustified(11, '0'));
    putField(block, 136, h.mtime);
    block[156] = h.type;
    putField(block, 157, h.linkName.left(100));
    if (h.ustar) {
        putField(block, 257,
                 QByteArray("ustar\0"
                            "00",
                            8));
        putField(block, 265, h.uname);
        putField(block, 297, h.gname);
        putField(block, 345, h.prefix);
    }
    putField(block, 148,
             QByteArray::number(checksumOf(block), 8).rightJustified(6, '0') +
                 QByteArray("\0 ", 2));
    return block;
}

inline QByteArray padded(const QByteArray &data)
{
    return data + QByteArray((512 - data.size() % 512) % 512, '\0');
}

inline QByteArray longNameRecord(char type, const QByteArray &text, qint64 size = -1)
{
    Header h;
    h.name = "././@LongLink";
    h.type = type;
    h.size = size < 0 ? text.size() + 1 : size;
    return headerBlock(h) + padded(text + '\0');
}

inline QByteArray paxRecord(const QByteArray &key, const QByteArray &value)
{
    // The length counts the whole record, its own digits included.
    const int rest = int(key.size() + value.size()) + 3; // blank, '=', newline
    int length = rest + 1;
    while (QByteArray::number(length).size() + rest != length)
        ++length;
    return QByteArray::number(length) + ' ' + key + '=' + value + '\n';
}

inline QByteArray paxHeader(char type, const QByteArray &records,
                            const QByteArray &name = "PaxHeaders/x")
{
    Header h;
    h.name = name;
    h.type = type;
    h.size = records.size();
    return headerBlock(h) + padded(records);
}

inline QByteArray endOfArchive()
{
    return QByteArray(1024, '\0');
}

inline const QDateTime fixedTime = QDateTime::fromSecsSinceEpoch(1600000000);

// One line per entry: "path/ mode" for directories, "path f<size> mode"
// for files, with " -> target" for links; sorted, joined by "; ".
inline void describeInto(const MoxArchiveDirectory *dir, const QString &prefix, QStringList &out)
{
    const QStringList names = dir->entries();
    for (const QString &name : names) {
        const MoxArchiveEntry *e = dir->entry(name);
        const QString path = prefix + name;
        QString line;
        if (e->isDirectory()) {
            line = QStringLiteral("%1/ %2").arg(path).arg(e->permissions(), 0, 8);
        } else {
            const auto *f = static_cast<const MoxArchiveFile *>(e);
            line = QStringLiteral("%1 f%2 %3").arg(path).arg(f->size()).arg(e->permissions(), 0, 8);
        }
        if (!e->symLinkTarget().isEmpty())
            line += QStringLiteral(" -> ") + e->symLinkTarget();
        out << line;
        if (e->isDirectory())
            describeInto(static_cast<const MoxArchiveDirectory *>(e), path + QLatin1Char('/'), out);
    }
}

inline QString describe(const MoxArchiveDirectory *root)
{
    QStringList lines;
    describeInto(root, QString(), lines);
    lines.sort();
    return lines.join(QStringLiteral("; "));
}

inline QByteArray pattern(int size, int seed)
{
    QByteArray data(size, '\0');
    quint32 x = 2463534242u + quint32(seed);
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x);
    }
    return data;
}

inline void setMode(const QString &path, uint mode)
{
    ::chmod(QFile::encodeName(path).constData(), mode);
}

inline void setTime(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(fixedTime, QFileDevice::FileModificationTime));
}

enum LongNames { NoLongNames, LongPaths, LongPathsAndTargets };

// A sample tree for the peers to archive; returns the top-level names.
inline QStringList makeSampleTree(const QString &root, LongNames longNames)
{
    struct File
    {
        const char *path;
        QByteArray data;
        uint mode;
    };
    QList<File> files = {
        {"hello.txt", "Hello, tar\n", 0644},
        {"empty.txt", "", 0600},
        {"bin/run.sh", "#!/bin/sh\necho run\n", 0755},
        {"docs/nested/deep/notes.md", pattern(700, 1), 0640},
        {"big.bin", pattern(5000, 2), 0644},
        {"exact.bin", pattern(1024, 3), 0444},
    };
    const QByteArray longDir = "long/" + QByteArray(60, 'd');
    if (longNames != NoLongNames)
        files.append({"", pattern(33, 4), 0644});
    for (const File &f : files) {
        const QString path =
            root + QLatin1Char('/') +
            (f.path[0] ? QString::fromLatin1(f.path)
                       : QString::fromLatin1(longDir + '/' + QByteArray(50, 'f') + ".txt"));
        writeFile(path, f.data);
        setMode(path, f.mode);
        setTime(path);
    }
    QDir(root).mkpath(QStringLiteral("emptydir"));
    QFile::link(QStringLiteral("hello.txt"), root + QStringLiteral("/link-to-hello"));
    QFile::link(QStringLiteral("../nowhere"), root + QStringLiteral("/bin/dangling"));
    if (longNames == LongPathsAndTargets) {
        QFile::link(QString::fromLatin1("../" + QByteArray(120, 't')),
                    root + QStringLiteral("/long-target"));
    }
    QStringList top = {QStringLiteral("hello.txt"), QStringLiteral("empty.txt"),
                       QStringLiteral("bin"),       QStringLiteral("docs"),
                       QStringLiteral("big.bin"),   QStringLiteral("exact.bin"),
                       QStringLiteral("emptydir"),  QStringLiteral("link-to-hello")};
    if (longNames != NoLongNames)
        top << QStringLiteral("long");
    if (longNames == LongPathsAndTargets)
        top << QStringLiteral("long-target");
    return top;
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

} // namespace TarTest

#endif
