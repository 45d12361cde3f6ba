#ifndef SEVENZIPCRC_H
#define SEVENZIPCRC_H

#include <QByteArray>
#include <QtEndian>

#include <zlib.h>

// The start header of a 7z archive guards the next header with a CRC, and
// itself with another. Nearly every mutation of a header would fail them
// and never reach the parser, so the targets put the right values in before
// the archive is read. Layout: signature (6), version (2), start header CRC
// (4) over the next 20 bytes: next header offset (8, from byte 32), next
// header size (8), next header CRC (4).
inline void fixSevenZipCrcs(QByteArray &bytes)
{
    if (bytes.size() < 32 || !bytes.startsWith(QByteArray("7z\xBC\xAF\x27\x1C", 6)))
        return;
    auto *p = reinterpret_cast<uchar *>(bytes.data());
    const quint64 offset = qFromLittleEndian<quint64>(p + 12);
    const quint64 size = qFromLittleEndian<quint64>(p + 20);
    const quint64 room = quint64(bytes.size() - 32);
    if (offset <= room && size <= room - offset) {
        const uLong crc = crc32(0, p + 32 + offset, uInt(size));
        qToLittleEndian<quint32>(quint32(crc), p + 28);
    }
    qToLittleEndian<quint32>(quint32(crc32(0, p + 12, 20)), p + 8);
}

#endif
