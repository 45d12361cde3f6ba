#include "sevenzip/mox7zipbcj2_p.h"

#include <QtEndian>

namespace {

constexpr int NumBitModelTotalBits = 11;
constexpr quint32 BitModelTotal = 1u << NumBitModelTotalBits;
constexpr int NumMoveBits = 5;
constexpr quint32 TopValue = 1u << 24;

// E8 (CALL) and E9 (JMP), or 0F 80..8F (Jcc) after a 0F byte.
inline bool isCandidate(uchar prev, uchar b)
{
    return (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80);
}

} // namespace

Mox7ZipBcj2Decoder::Mox7ZipBcj2Decoder(const QByteArray &mainStream, const QByteArray &callStream,
                                       const QByteArray &jumpStream,
                                       const QByteArray &rangeCoderStream)
    : main(mainStream), call(callStream), jump(jumpStream), rc(rangeCoderStream)
{
    for (quint16 &p : probs)
        p = BitModelTotal >> 1;
}

bool Mox7ZipBcj2Decoder::nextRangeByte(quint32 *byte)
{
    if (rcPos >= rc.size())
        return false;
    *byte = uchar(rc.at(rcPos++));
    return true;
}

bool Mox7ZipBcj2Decoder::initRangeDecoder()
{
    for (int i = 0; i < 5; ++i) {
        quint32 b;
        if (!nextRangeByte(&b))
            return false;
        code = (code << 8) | b;
    }
    return true;
}

bool Mox7ZipBcj2Decoder::decodeBit(int probIndex, bool *bit)
{
    quint16 &p = probs[probIndex];
    const quint32 bound = (range >> NumBitModelTotalBits) * p;
    if (code < bound) {
        range = bound;
        p += (BitModelTotal - p) >> NumMoveBits;
        *bit = false;
    } else {
        range -= bound;
        code -= bound;
        p -= p >> NumMoveBits;
        *bit = true;
    }
    if (range < TopValue) {
        quint32 b;
        if (!nextRangeByte(&b))
            return false;
        range <<= 8;
        code = (code << 8) | b;
    }
    return true;
}

bool Mox7ZipBcj2Decoder::decode(quint64 maxSize, QByteArray *out)
{
    out->clear();
    if (!initRangeDecoder())
        return false;
    // Converted targets add 4 bytes each beyond the main stream.
    const quint64 expected =
        qMin<quint64>(maxSize, quint64(main.size()) + quint64(call.size()) + quint64(jump.size()));
    out->reserve(qsizetype(expected));
    qsizetype callPos = 0;
    qsizetype jumpPos = 0;
    uchar prev = 0;
    const uchar *src = reinterpret_cast<const uchar *>(main.constData());
    const qsizetype srcSize = main.size();
    qsizetype i = 0;
    while (i < srcSize) {
        // Copy the run of bytes that cannot start a branch in one go.
        qsizetype runEnd = i;
        uchar p = prev;
        while (runEnd < srcSize && !isCandidate(p, src[runEnd]))
            p = src[runEnd++];
        if (quint64(out->size()) + quint64(runEnd - i) > maxSize)
            return false;
        out->append(reinterpret_cast<const char *>(src + i), runEnd - i);
        prev = p;
        i = runEnd;
        if (i >= srcSize)
            break;
        const uchar b = src[i++];
        if (quint64(out->size()) + 1 > maxSize)
            return false;
        out->append(char(b));
        const int probIndex = b == 0xE8 ? prev : (b == 0xE9 ? 256 : 257);
        bool converted;
        if (!decodeBit(probIndex, &converted))
            return false;
        if (!converted) {
            prev = b;
            continue;
        }
        const QByteArray &targets = b == 0xE8 ? call : jump;
        qsizetype &pos = b == 0xE8 ? callPos : jumpPos;
        if (targets.size() - pos < 4 || quint64(out->size()) + 4 > maxSize)
            return false;
        const quint32 source = qFromBigEndian<quint32>(targets.constData() + pos);
        pos += 4;
        const quint32 dest = source - quint32(out->size() + 4);
        char le[4];
        qToLittleEndian(dest, le);
        out->append(le, 4);
        prev = uchar(dest >> 24);
    }
    return true;
}
