#include "rcc/moxrccformat_p.h"

#include <QList>
#include <QString>
#include <QtEndian>

namespace {

constexpr quint16 DirectoryFlag = 0x02;

class Checker
{
public:
    explicit Checker(QByteArrayView file) : file(file) {}

    bool run();

private:
    // True when [offset, offset + length) lies inside the file.
    bool inFile(qint64 offset, qint64 length) const
    {
        return offset >= 0 && length >= 0 && offset <= file.size() &&
               length <= file.size() - offset;
    }
    quint32 u32(qint64 offset) const { return qFromBigEndian<quint32>(file.data() + offset); }
    quint16 u16(qint64 offset) const { return qFromBigEndian<quint16>(file.data() + offset); }

    bool nameSound(quint32 nameOffset, bool checkText) const;
    bool dataSound(quint32 dataOffset) const;

    QByteArrayView file;
    qint64 tree = 0;
    qint64 data = 0;
    qint64 names = 0;
    qint64 nodeSize = 0;
    qint64 nodeCount = 0;
};

// Qt cleans resource paths before it looks them up, so a child named "."
// or ".." would lead back up the tree; a "/" would make it unreachable.
bool Checker::nameSound(quint32 nameOffset, bool checkText) const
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
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/'));
}

bool Checker::dataSound(quint32 dataOffset) const
{
    const qint64 at = data + dataOffset;
    return inFile(at, 4) && inFile(at + 4, u32(at));
}

bool Checker::run()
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
    QList<bool> seen(nodeCount, false);
    QList<qint64> pending{0};
    seen[0] = true;
    while (!pending.isEmpty()) {
        const qint64 index = pending.takeLast();
        const qint64 node = tree + index * nodeSize;
        // The root's name is never used.
        if (!nameSound(u32(node), index != 0))
            return false;
        if (!(u16(node + 4) & DirectoryFlag)) {
            if (!dataSound(u32(node + 10)))
                return false;
            continue;
        }
        const qint64 count = u32(node + 6);
        const qint64 first = u32(node + 10);
        if (first > nodeCount || count > nodeCount - first)
            return false;
        for (qint64 child = first; child < first + count; ++child) {
            if (seen[child])
                return false;
            seen[child] = true;
            pending.append(child);
        }
    }
    return true;
}

} // namespace

bool MoxRccFormat::isSound(QByteArrayView file)
{
    return Checker(file).run();
}
