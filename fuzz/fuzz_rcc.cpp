// Qt resource files. The reader registers a file with Qt's resource system,
// so the input goes through a file in the scratch folder.
#include "fuzzharness.h"

#include <MoxArchive/moxrcc.h>

#include <QtEndian>

namespace {

quint32 be32(const uchar *p)
{
    return qFromBigEndian<quint32>(p);
}

// Qt finds a child by the hash stored beside its name, so a mutated name
// would just not be found. Every name a tree node points at gets the hash
// that fits it. Layout: header "qres", version, tree, data and names
// offsets (4 each, big endian); nodes of 14 bytes (22 from version 2) that
// begin with their name's offset; a name is its length (2), hash (4) and
// UTF-16 text.
void fixNameHashes(QByteArray &bytes)
{
    if (bytes.size() < 20 || !bytes.startsWith("qres"))
        return;
    auto *p = reinterpret_cast<uchar *>(bytes.data());
    const qint64 size = bytes.size();
    const quint32 version = be32(p + 4);
    const qint64 tree = be32(p + 8);
    const qint64 names = be32(p + 16);
    const qint64 nodeSize = version >= 2 ? 22 : 14;
    for (qint64 node = tree; node + nodeSize <= size; node += nodeSize) {
        const qint64 name = names + be32(p + node);
        if (name < 0 || name + 6 > size)
            continue;
        const qint64 length = qFromBigEndian<quint16>(p + name);
        if (name + 6 + 2 * length > size)
            continue;
        quint32 h = 0;
        for (qint64 i = 0; i < length; ++i) {
            h = (h << 4) + qFromBigEndian<quint16>(p + name + 6 + 2 * i);
            h ^= (h & 0xf0000000) >> 23;
            h &= 0x0fffffff;
        }
        qToBigEndian<quint32>(h, p + name + 2);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MoxFuzz::initialize();
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    fixNameHashes(bytes);
    const QString path = MoxFuzz::writeScratchFile(QStringLiteral("input.rcc"), bytes);
    MoxRcc archive(path);
    MoxFuzz::exerciseArchive(archive);
    return 0;
}
