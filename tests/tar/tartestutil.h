#ifndef TARTESTUTIL_H
#define TARTESTUTIL_H

#include "treecollect.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include <QBuffer>
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QTest>

#include <cstring>
#include <memory>

// Helpers of the tar tests: crafting header blocks byte by byte, the sample
// tree the peers archive, and listing what MoxTar read.
namespace TarTest {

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

// One member: its header and its padded data.
inline QByteArray member(const QByteArray &name, const QByteArray &data, char type = '0')
{
    Header h;
    h.name = name;
    h.type = type;
    h.size = data.size();
    return headerBlock(h) + padded(data);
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
// for files, with " -> target" for links; sorted, joined by "; ". Contents
// are not read: hostile sizes stay sizes.
inline QString describe(const MoxArchiveDirectory *root)
{
    QStringList lines;
    MoxTest::forEachEntry(root, [&lines](const QString &path, const MoxArchiveEntry *e) {
        QString line;
        if (e->isDirectory()) {
            line = QStringLiteral("%1/ %2").arg(path).arg(e->permissions(), 0, 8);
        } else {
            const qint64 size = e->isFile() ? static_cast<const MoxArchiveFile *>(e)->size() : 0;
            line = QStringLiteral("%1 f%2 %3").arg(path).arg(size).arg(e->permissions(), 0, 8);
        }
        if (!e->symLinkTarget().isEmpty())
            line += QStringLiteral(" -> ") + e->symLinkTarget();
        lines << line;
    });
    lines.sort();
    return lines.join(QStringLiteral("; "));
}

// What MoxTar reads from bytes, as describe() lists it; why it could not
// open them otherwise.
inline QString listingOf(const QByteArray &bytes)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    MoxTar tar(&buffer);
    if (!tar.open(QIODevice::ReadOnly))
        return QStringLiteral("<cannot open: %1>").arg(tar.errorString());
    return describe(tar.directory());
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

enum LongNames { NoLongNames, LongPaths, LongPathsAndTargets };

// A sample tree for the peers to archive; returns the top-level names.
inline QStringList makeSampleTree(const QString &root, LongNames longNames)
{
    const qint64 t = fixedTime.toSecsSinceEpoch();
    MoxTest::Tree tree = {
        {QStringLiteral("hello.txt"), MoxTest::Node::file("Hello, tar\n", 0644, t)},
        {QStringLiteral("empty.txt"), MoxTest::Node::file("", 0600, t)},
        {QStringLiteral("bin/run.sh"), MoxTest::Node::file("#!/bin/sh\necho run\n", 0755, t)},
        {QStringLiteral("docs/nested/deep/notes.md"),
         MoxTest::Node::file(pattern(700, 1), 0640, t)},
        {QStringLiteral("big.bin"), MoxTest::Node::file(pattern(5000, 2), 0644, t)},
        {QStringLiteral("exact.bin"), MoxTest::Node::file(pattern(1024, 3), 0444, t)},
        {QStringLiteral("emptydir"), MoxTest::Node::directory()},
        {QStringLiteral("link-to-hello"), MoxTest::Node::link(QStringLiteral("hello.txt"))},
        {QStringLiteral("bin/dangling"), MoxTest::Node::link(QStringLiteral("../nowhere"))},
    };
    if (longNames != NoLongNames) {
        tree.insert(QStringLiteral("long/") + QString(60, u'd') + QLatin1Char('/') +
                        QString(50, u'f') + QStringLiteral(".txt"),
                    MoxTest::Node::file(pattern(33, 4), 0644, t));
    }
    if (longNames == LongPathsAndTargets) {
        tree.insert(QStringLiteral("long-target"),
                    MoxTest::Node::link(QStringLiteral("../") + QString(120, u't')));
    }
    if (!MoxTest::makeTree(root, tree)) {
        QTest::qFail("the sample tree could not be made", __FILE__, __LINE__);
        return {};
    }
    QStringList top;
    for (const QString &path : tree.keys()) {
        const QString first = path.section(QLatin1Char('/'), 0, 0);
        if (!top.contains(first))
            top << first;
    }
    return top;
}

// Opens the archive and checks that it holds the tree below root, directory
// modes aside (they depend on the umask).
inline void verifyHoldsTree(MoxTar &tar, const QString &root)
{
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    MoxTest::verifySameTree(MoxTest::withoutDirectoryModes(MoxTest::archiveTree(tar.directory())),
                            MoxTest::withoutDirectoryModes(MoxTest::diskTree(root)));
}

// Reads the members m0..m2 that sequentialSample() makes from tar, open on
// a device, and checks each whole and through its device.
inline void checkSequentialSample(MoxTar &tar)
{
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    QCOMPARE(tar.error(), MoxArchive::NoError);
    QCOMPARE(tar.directory()->entries().size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("m%1.bin").arg(i);
        const QByteArray expected = QByteArray(9000 + i * 1001, char('a' + i));
        const MoxArchiveFile *file = tar.directory()->file(name);
        QVERIFY2(file, qPrintable(name));
        QCOMPARE(file->data(), expected);
        const std::unique_ptr<QIODevice> dev(file->createDevice());
        QVERIFY(dev);
        QCOMPARE(dev->readAll(), expected);
    }
    QVERIFY(tar.close());
}

// Three members in dir, for the tools to archive.
inline bool sequentialSample(const QString &dir)
{
    for (int i = 0; i < 3; ++i) {
        QFile file(dir + QStringLiteral("/m%1.bin").arg(i));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QByteArray(9000 + i * 1001, char('a' + i))) != 9000 + i * 1001)
            return false;
    }
    return true;
}

} // namespace TarTest

#endif
