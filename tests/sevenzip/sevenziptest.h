#ifndef SEVENZIPTEST_H
#define SEVENZIPTEST_H

#include "peertool.h"
#include "treecollect.h"

#include <MoxArchive/mox7zip.h>
#include <MoxArchive/moxarchiveentry.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

#include <sys/stat.h>
#include <zlib.h>

// Helpers shared by the 7z tests: running the peers in UTC, the tree on disk
// they archive, and comparing an archive with it in all that 7z stores.
namespace SevenZipTest {

// Runs a peer tool that must succeed, in UTC so that the times it lists
// are the ones stored.
#define SZ_RUN(result, program, ...)                                                               \
    const MoxTest::PeerRun result = SevenZipTest::run(program, __VA_ARGS__);                       \
    PEER_OK(result)

inline MoxTest::PeerRun run(const QString &program, const QStringList &args,
                            const QString &workDir = {})
{
    return MoxTest::runPeer(program, args, workDir, QByteArray(), {QStringLiteral("TZ=UTC")});
}

inline quint32 crc32Bytes(const QByteArray &b)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(b.constData()), uInt(b.size())));
}

// Bytes that look like x86 code to a branch converter: plenty of E8/E9 and
// 0F 8x opcodes among other bytes, with some repetition so it compresses.
inline QByteArray codeLikeBytes(int size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray b;
    b.reserve(size);
    while (b.size() < size) {
        switch (rng.bounded(6)) {
        case 0:
            b.append(char(0xE8));
            b.append(QByteArray::number(rng.bounded(4096)).left(4).leftJustified(4, '\0'));
            break;
        case 1:
            b.append(char(0x0F));
            b.append(char(0x80 + rng.bounded(16)));
            b.append(char(rng.bounded(256)));
            break;
        case 2:
            b.append(char(0xE9));
            break;
        default:
            b.append("\x55\x48\x89\xE5\x48\x83\xEC", 7);
            b.append(char(rng.bounded(256)));
        }
    }
    b.truncate(size);
    return b;
}

struct Lzma2Walk
{
    bool valid = false;
    quint64 unpacked = 0;
    // Unpacked offsets of the chunks that reset the dictionary.
    QList<quint64> resets;
};

// An LZMA2 stream walked by its chunk headers alone (no decoding), as a reader splitting the stream
// would.
inline Lzma2Walk walkLzma2Chunks(const QByteArray &s)
{
    Lzma2Walk w;
    qsizetype at = 0;
    const auto byte = [&s](qsizetype i) { return quint32(uchar(s.at(i))); };
    while (at < s.size()) {
        const quint32 c = byte(at);
        if (c == 0) {
            w.valid = at + 1 == s.size();
            return w;
        }
        if (c == 1 || c == 2) {
            if (at + 3 > s.size())
                return w;
            const quint32 size = (byte(at + 1) << 8 | byte(at + 2)) + 1;
            if (c == 1)
                w.resets.append(w.unpacked);
            w.unpacked += size;
            at += 3 + size;
        } else if (c >= 0x80) {
            if (at + 6 > s.size())
                return w;
            const quint32 size = ((c & 0x1F) << 16 | byte(at + 1) << 8 | byte(at + 2)) + 1;
            const quint32 packed = (byte(at + 3) << 8 | byte(at + 4)) + 1;
            if (((c >> 5) & 3) == 3)
                w.resets.append(w.unpacked);
            w.unpacked += size;
            at += 5 + (((c >> 5) & 3) >= 2 ? 1 : 0) + packed;
        } else {
            return w;
        }
    }
    return w;
}

inline QByteArray textBytes(int size, quint32 seed)
{
    static const char *words[] = {"archive ", "folder ", "stream ", "coder ", "header ", "7z\n"};
    QRandomGenerator rng(seed);
    QByteArray b;
    while (b.size() < size)
        b.append(words[rng.bounded(6)]);
    b.truncate(size);
    return b;
}

// A small tree with every kind of member: text, code-like data, an empty
// file, nested and empty directories, a symbolic link, assorted modes and a
// name outside ASCII; every entry but the link has a time of its own.
inline bool makeTree(const QString &root)
{
    const qint64 t = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC).toSecsSinceEpoch();
    using MoxTest::Node;
    const auto dir = [](uint mode, qint64 mtime) {
        Node node = Node::directory(mode);
        node.mtime = mtime;
        return node;
    };
    return MoxTest::makeTree(
        root, {{QStringLiteral("a.txt"), Node::file("hello\n", 0644, t)},
               {QStringLiteral("bin"), dir(0, t + 1)},
               {QStringLiteral("bin/tool"), Node::file(codeLikeBytes(300000, 1), 0755, t + 2)},
               {QStringLiteral("dir"), dir(0, t + 3)},
               {QStringLiteral("dir/sub"), dir(0, t + 4)},
               {QStringLiteral("dir/sub/deep.txt"), Node::file(textBytes(70000, 2), 0600, t + 5)},
               {QStringLiteral("empty.txt"), Node::file(QByteArray(), 0640, t + 6)},
               {QStringLiteral("emptydir"), dir(0700, t + 7)},
               {QStringLiteral("link"), Node::link(QStringLiteral("a.txt"))},
               {QStringLiteral("n\u00e4me-\u4e2d.txt"), Node::file("unicode\n", 0644, t + 8)}});
}

// Checks that the archive's tree holds exactly what lies below the local
// root: names, kinds, sizes, contents, modes, link targets and times.
inline void compareTree(const MoxArchiveDirectory *dir, const QString &local,
                        const QString &prefix = QString())
{
    QDir d(local);
    QStringList localNames =
        d.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    QStringList names = dir->entries();
    localNames.sort();
    names.sort();
    QCOMPARE(names, localNames);
    for (const QString &name : std::as_const(names)) {
        const QString path = local + QLatin1Char('/') + name;
        const QFileInfo fi(path);
        const MoxArchiveEntry *e = dir->entry(name);
        QVERIFY2(e, qPrintable(prefix + name));
        struct stat st;
        QCOMPARE(lstat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(QString::number(e->permissions(), 8), QString::number(st.st_mode & 0177777, 8));
        if (fi.isSymLink()) {
            QCOMPARE(e->symLinkTarget(), MoxTest::linkTarget(path));
            continue;
        }
        QCOMPARE(e->date().toSecsSinceEpoch(), fi.lastModified().toSecsSinceEpoch());
        if (fi.isDir()) {
            QVERIFY2(e->isDirectory(), qPrintable(prefix + name));
            compareTree(static_cast<const MoxArchiveDirectory *>(e), path, prefix + name + '/');
            continue;
        }
        QVERIFY2(e->isFile(), qPrintable(prefix + name));
        const auto *file = static_cast<const MoxArchiveFile *>(e);
        const QByteArray expected = MoxTest::readFile(path);
        QCOMPARE(file->size(), expected.size());
        QVERIFY2(file->data() == expected, qPrintable(prefix + name));
        std::unique_ptr<QIODevice> dev(file->createDevice());
        QVERIFY(dev);
        QVERIFY2(dev->readAll() == expected, qPrintable(prefix + name));
    }
}

// Collects the library's warnings while it lives, instead of printing them.
class WarningCatcher
{
public:
    WarningCatcher()
    {
        messages().clear();
        previous = qInstallMessageHandler(handler);
    }
    ~WarningCatcher() { qInstallMessageHandler(previous); }
    QString all() const { return messages().join(QLatin1Char('\n')); }
    static QStringList &messages()
    {
        static QStringList list;
        return list;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &msg)
    {
        if (type == QtWarningMsg)
            messages().append(msg);
    }
    QtMessageHandler previous;
};

} // namespace SevenZipTest

#endif
