#ifndef MOXRCCFORMAT_P_H
#define MOXRCCFORMAT_P_H

#include <QByteArrayView>
#include <QList>
#include <QString>

// Qt's resource system trusts the offsets inside a binary resource file: a
// damaged or crafted file makes it read outside the file, or walk a
// directory that contains itself. The check below follows every offset
// once, so that only files Qt can read safely are registered.
//
// Layout (all numbers big endian):
//   header: "qres", version (1 to 3), tree offset, data offset, names
//           offset, and from version 3 on a flags word
//   names:  per name: length in UTF-16 units (2), hash (4), UTF-16 text
//   tree:   nodes of 14 bytes (22 from version 2 on, with an 8-byte time
//           at the end), node 0 being the root:
//           name offset (4), flags (2; 0x02 = directory), then either
//           child count (4) and first child node (4) for a directory, or
//           territory (2), language (2) and data offset (4) for a file;
//           the children of a directory are sorted by their names' hashes,
//           locale variants of a file being siblings of the same name
//   data:   per file: size (4), then the bytes
namespace MoxRccFormat {

struct Node
{
    QString name;
    // A directory's children: count nodes from firstChild on.
    qint64 firstChild = 0;
    qint64 childCount = 0;
    // A file's uncompressed size, -1 when only decompressing would tell.
    qint64 size = 0;
    // Milliseconds since 1970 (version 2 on), 0 when not recorded.
    qint64 modified = 0;
    quint16 language = 0;
    quint16 territory = 0;
    bool directory = false;
};

// The nodes of a file Qt can read safely, node 0 being the root; empty for
// any other file.
QList<Node> readTree(QByteArrayView file);

} // namespace MoxRccFormat

#endif
