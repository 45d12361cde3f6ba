#ifndef MOXTARHEADER_P_H
#define MOXTARHEADER_P_H

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

// The 512-byte tar header block: field offsets and the codecs of its numeric
// and text fields, shared by the reader and the writer.
namespace MoxTarHeader {

constexpr int BlockSize = 512;

// ustar layout (offset, width): name 0/100, mode 100/8, uid 108/8,
// gid 116/8, size 124/12, mtime 136/12, chksum 148/8, typeflag 156/1,
// linkname 157/100, magic 257/6, version 263/2, uname 265/32, gname 297/32,
// devmajor 329/8, devminor 337/8, prefix 345/155, pad 500/12.
enum Offset {
    NameOffset = 0,
    ModeOffset = 100,
    UidOffset = 108,
    GidOffset = 116,
    SizeOffset = 124,
    MtimeOffset = 136,
    ChksumOffset = 148,
    TypeFlagOffset = 156,
    LinkNameOffset = 157,
    MagicOffset = 257,
    VersionOffset = 263,
    UNameOffset = 265,
    GNameOffset = 297,
    PrefixOffset = 345,
};

enum Width {
    NameWidth = 100,
    LinkNameWidth = 100,
    UserNameWidth = 32,
    PrefixWidth = 155,
};

// The name GNU tar gives the header of a long-name ('L') or long-link ('K')
// record.
constexpr char LongLinkName[] = "././@LongLink";
// The name of the header of a pax record ('x'), as Python's tarfile writes it.
constexpr char PaxHeaderName[] = "././@PaxHeader";

// Bytes of a text field up to its first NUL, at most width.
QByteArrayView text(const char *block, int offset, int width);

bool isEndOfArchive(const char *block);
// True when the size bytes at data, at least one, are all zero.
bool isAllZero(const char *data, qint64 size);
bool hasUstarMagic(const char *block);
// The pre-POSIX rule: the octal checksum may stand so that it ends at byte
// 153, 154 or 155.
bool v7ChecksumMatches(const char *block);
// Unsigned sum of the block with the checksum field counted as blanks.
uint checksum(const char *block);

int mode(const char *block);
// The uid or gid field (UidOffset, GidOffset): octal text or base-256; -1
// when the field holds neither or a value no id takes.
qint64 id(const char *block, int offset);
// Size field: octal text or GNU base-256; anything else, and negative or
// absurd values, read as 0.
qint64 size(const char *block);
// mtime field as seconds since 1970: octal text ("-1" meaning no date) or
// base-256; false for no date.
bool mtime(const char *block, qint64 *seconds);
// The octal or base-256 number in the field of width bytes at offset: -1
// when the field is empty, holds other text, or a negative or absurd value.
qint64 number(const char *block, int offset, int width);

// Writes value as octal digits right-justified in width characters.
void writeOctal(char *dest, int width, quint64 value, char fill);

} // namespace MoxTarHeader

#endif
