#include "tar/moxtarheader_p.h"

#include <cstring>
#include <limits>

namespace MoxTarHeader {

namespace {

// Larger magnitudes are not sizes or times any producer writes; refusing
// them keeps position arithmetic far from overflow.
constexpr quint64 maxNumber = quint64(1) << 62;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

// strtol-like: leading blanks, an optional sign, then octal digits up to the
// first other byte; at most width bytes are looked at.
qint64 leadingOctal(const char *field, int width)
{
    int i = 0;
    while (i < width && isBlank(field[i]))
        ++i;
    bool negative = false;
    if (i < width && (field[i] == '-' || field[i] == '+')) {
        negative = field[i] == '-';
        ++i;
    }
    quint64 value = 0;
    for (; i < width && isOctalDigit(field[i]); ++i) {
        value = value * 8 + quint64(field[i] - '0');
        if (value > maxNumber)
            return 0;
    }
    return negative ? -qint64(value) : qint64(value);
}

bool isBase256(const char *field)
{
    return (uchar(field[0]) & 0x80) != 0;
}

// GNU base-256: the first byte's top bit marks the form, its next bit the
// sign; the rest is a big-endian two's-complement number.
bool base256(const char *field, int width, qint64 *value)
{
    const bool negative = (uchar(field[0]) & 0x40) != 0;
    const uchar flip = negative ? 0xFF : 0x00;
    quint64 acc = (uchar(field[0]) ^ flip) & 0x3F;
    for (int i = 1; i < width; ++i) {
        if (acc > (maxNumber >> 8))
            return false;
        acc = (acc << 8) | (uchar(field[i]) ^ flip);
    }
    *value = negative ? -qint64(acc) - 1 : qint64(acc);
    return true;
}

} // namespace

QByteArrayView text(const char *block, int offset, int width)
{
    const char *field = block + offset;
    const void *nul = std::memchr(field, 0, size_t(width));
    return QByteArrayView(field, nul ? static_cast<const char *>(nul) - field : width);
}

bool isEndOfArchive(const char *block)
{
    return block[NameOffset] == 0 && block[PrefixOffset] == 0;
}

bool isAllZero(const char *data, qint64 size)
{
    return size > 0 && data[0] == 0 && std::memcmp(data, data + 1, size_t(size - 1)) == 0;
}

bool hasUstarMagic(const char *block)
{
    return std::memcmp(block + MagicOffset, "ustar", 5) == 0;
}

uint checksum(const char *block)
{
    uint sum = 0;
    for (int i = 0; i < BlockSize; ++i)
        sum += uchar(block[i]);
    for (int i = ChksumOffset; i < ChksumOffset + 8; ++i)
        sum -= uchar(block[i]);
    return sum + 8 * ' ';
}

bool v7ChecksumMatches(const char *block)
{
    const QByteArray digits = QByteArray::number(checksum(block), 8);
    const int len = int(digits.size());
    for (int end = 153; end <= 155; ++end) {
        if (std::memcmp(block + end + 1 - len, digits.constData(), size_t(len)) == 0)
            return true;
    }
    return false;
}

int mode(const char *block)
{
    // Byte 107 is the field's terminator whatever it holds.
    return int(leadingOctal(block + ModeOffset, 7));
}

qint64 id(const char *block, int offset)
{
    const char *field = block + offset;
    qint64 value = -1;
    if (isBase256(field)) {
        if (!base256(field, 8, &value))
            return -1;
    } else {
        int i = 0;
        while (i < 7 && isBlank(field[i]))
            ++i;
        // An empty field says nothing; "0" is root.
        if (i == 7 || !isOctalDigit(field[i]))
            return -1;
        value = leadingOctal(field, 7);
    }
    return value >= 0 && value <= 0xFFFFFFFF ? value : -1;
}

qint64 size(const char *block)
{
    const char *field = block + SizeOffset;
    if (isBase256(field)) {
        qint64 value = 0;
        return base256(field, 12, &value) && value >= 0 ? value : 0;
    }
    // Blanks may stand before the digits; NULs and blanks after them. Any
    // other text is not a size. Twelve octal digits cannot overflow.
    int i = 0;
    while (i < 12 && isBlank(field[i]))
        ++i;
    qint64 value = 0;
    for (; i < 12 && isOctalDigit(field[i]); ++i)
        value = value * 8 + (field[i] - '0');
    for (; i < 12; ++i) {
        if (field[i] != 0 && !isBlank(field[i]))
            return 0;
    }
    return value;
}

qint64 number(const char *block, int offset, int width)
{
    const char *field = block + offset;
    qint64 value = -1;
    if (isBase256(field))
        return base256(field, width, &value) && value >= 0 ? value : -1;
    int i = 0;
    while (i < width && isBlank(field[i]))
        ++i;
    if (i == width || !isOctalDigit(field[i]))
        return -1;
    value = 0;
    for (; i < width && isOctalDigit(field[i]); ++i) {
        value = value * 8 + (field[i] - '0');
        if (quint64(value) > maxNumber)
            return -1;
    }
    for (; i < width; ++i) {
        if (field[i] != 0 && !isBlank(field[i]))
            return -1;
    }
    return value;
}

bool mtime(const char *block, qint64 *seconds)
{
    const char *field = block + MtimeOffset;
    if (isBase256(field))
        return base256(field, 12, seconds);
    // Byte 147 is the field's terminator whatever it holds.
    *seconds = leadingOctal(field, 11);
    return *seconds != -1;
}

void writeOctal(char *dest, int width, quint64 value, char fill)
{
    const QByteArray digits = QByteArray::number(value, 8).rightJustified(width, fill, true);
    std::memcpy(dest, digits.constData(), size_t(width));
}

} // namespace MoxTarHeader
