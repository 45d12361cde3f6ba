#include "rcc/moxrccformat_p.h"

#include <QList>
#include <QString>
#include <QtEndian>

namespace {

constexpr quint16 CompressedFlag = 0x01;
constexpr quint16 DirectoryFlag = 0x02;
constexpr quint16 CompressedZstdFlag = 0x04;
// Qt allocates the uncompressed size a compressed entry claims before it
// decompresses anything, so a claim beyond what the data can expand to is
// refused: deflate expands at most 1032-fold; zstd, whose blocks hold at
// most 128 KiB and take at least four bytes, at most 32768-fold.
constexpr qint64 MaxDeflateRatio = 1032;
constexpr qint64 MaxZstdRatio = 32768;

class Checker
{
public:
    explicit Checker(QByteArrayView file) : file(file) {}

    // Fills nodes when the file is sound.
    bool run(QList<MoxRccFormat::Node> *nodes);

private:
    // True when [offset, offset + length) lies inside the file.
    bool inFile(qint64 offset, qint64 length) const
    {
        return offset >= 0 && length >= 0 && offset <= file.size() &&
               length <= file.size() - offset;
    }
    quint32 u32(qint64 offset) const { return qFromBigEndian<quint32>(file.data() + offset); }
    quint16 u16(qint64 offset) const { return qFromBigEndian<quint16>(file.data() + offset); }

    bool nameSound(quint32 nameOffset, bool checkText, QString *text) const;
    bool dataSound(quint32 dataOffset, quint16 flags, qint64 *size) const;
    bool zstdClaimSound(qint64 at, qint64 length, qint64 *size) const;

    QByteArrayView file;
    qint64 tree = 0;
    qint64 data = 0;
    qint64 names = 0;
    qint64 nodeSize = 0;
    qint64 nodeCount = 0;
};

// Qt cleans resource paths before it looks them up, so a child named "."
// or ".." would lead back up the tree; a "/" would make it unreachable.
bool Checker::nameSound(quint32 nameOffset, bool checkText, QString *text) const
{
    const qint64 at = names + nameOffset;
    if (!inFile(at, 6))
        return false;
    const qint64 length = u16(at);
    if (!inFile(at + 6, length * 2))
        return false;
    if (!checkText)
        return true;
    QString name(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i)
        name[i] = QChar(u16(at + 6 + 2 * i));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')))
        return false;
    *text = name;
    return true;
}

bool Checker::dataSound(quint32 dataOffset, quint16 flags, qint64 *size) const
{
    const qint64 at = data + dataOffset;
    if (!inFile(at, 4))
        return false;
    const qint64 length = u32(at);
    if (!inFile(at + 4, length))
        return false;
    *size = length;
    // zlib data: the uncompressed size (4), then the stream.
    if (flags & CompressedFlag) {
        *size = length >= 4 ? qint64(u32(at + 4)) : 0;
        return *size <= length * MaxDeflateRatio;
    }
    if (flags & CompressedZstdFlag)
        return zstdClaimSound(at + 4, length, size);
    return true;
}

// Frame header: magic (4, little endian), descriptor (1; bits 7-6 the size
// field's width code, bit 5 single segment, bits 1-0 the dictionary id's),
// window (1, unless single segment), dictionary id (0, 1, 2 or 4), content
// size (0, 1, 2 (+256), 4 or 8, little endian).
bool Checker::zstdClaimSound(qint64 at, qint64 length, qint64 *size) const
{
    *size = -1;
    if (length < 5)
        return true;
    const quint32 magic = qFromLittleEndian<quint32>(file.data() + at);
    // Pre-1.0 frames, which libzstd may still decode, are not written by rcc.
    if (magic >= 0xFD2FB520 && magic < 0xFD2FB528)
        return false;
    if (magic != 0xFD2FB528)
        return true;
    const uchar descriptor = uchar(file[at + 4]);
    const bool singleSegment = descriptor & 0x20;
    static const int dictionaryIdWidths[] = {0, 1, 2, 4};
    static const int sizeWidths[] = {0, 2, 4, 8};
    const int sizeCode = descriptor >> 6;
    const int sizeWidth = sizeCode == 0 && singleSegment ? 1 : sizeWidths[sizeCode];
    const qint64 sizeAt = at + 5 + (singleSegment ? 0 : 1) + dictionaryIdWidths[descriptor & 3];
    if (sizeWidth == 0 || !inFile(sizeAt, sizeWidth) || sizeAt + sizeWidth > at + length)
        return true;
    quint64 claimed = 0;
    for (int i = sizeWidth - 1; i >= 0; --i)
        claimed = (claimed << 8) | uchar(file[sizeAt + i]);
    if (sizeWidth == 2)
        claimed += 256;
    if (claimed > quint64(length) * MaxZstdRatio)
        return false;
    *size = qint64(claimed);
    return true;
}

bool Checker::run(QList<MoxRccFormat::Node> *nodes)
{
    if (!inFile(0, 20) || file.first(4) != QByteArrayView("qres"))
        return false;
    const quint32 version = u32(4);
    if (version < 1 || version > 3 || (version >= 3 && !inFile(0, 24)))
        return false;
    tree = u32(8);
    data = u32(12);
    names = u32(16);
    nodeSize = version >= 2 ? 22 : 14;
    if (!inFile(tree, nodeSize))
        return false;
    nodeCount = (file.size() - tree) / nodeSize;

    // Every node must be reached exactly once, starting from the root.
    QList<MoxRccFormat::Node> found(nodeCount);
    QList<bool> seen(nodeCount, false);
    QList<qint64> pending{0};
    seen[0] = true;
    while (!pending.isEmpty()) {
        const qint64 index = pending.takeLast();
        const qint64 node = tree + index * nodeSize;
        MoxRccFormat::Node &entry = found[index];
        // The root's name is never used.
        if (!nameSound(u32(node), index != 0, &entry.name))
            return false;
        const quint16 flags = u16(node + 4);
        if (version >= 2)
            entry.modified = qint64(qFromBigEndian<quint64>(file.data() + node + 14));
        if (!(flags & DirectoryFlag)) {
            entry.territory = u16(node + 6);
            entry.language = u16(node + 8);
            if (!dataSound(u32(node + 10), flags, &entry.size))
                return false;
            continue;
        }
        entry.directory = true;
        const qint64 count = u32(node + 6);
        const qint64 first = u32(node + 10);
        if (first > nodeCount || count > nodeCount - first)
            return false;
        entry.firstChild = first;
        entry.childCount = count;
        for (qint64 child = first; child < first + count; ++child) {
            if (seen[child])
                return false;
            seen[child] = true;
            pending.append(child);
        }
    }
    // Space behind the last node that no directory names is not a node.
    while (!found.isEmpty() && !seen.at(found.size() - 1)) {
        found.removeLast();
        seen.removeLast();
    }
    *nodes = std::move(found);
    return true;
}

} // namespace

QList<MoxRccFormat::Node> MoxRccFormat::readTree(QByteArrayView file)
{
    QList<Node> nodes;
    if (!Checker(file).run(&nodes))
        nodes.clear();
    return nodes;
}
