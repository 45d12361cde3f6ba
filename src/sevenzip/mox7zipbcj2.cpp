/*
 * Restores x86 code by merging four inputs, each pulled through its own Source buffer. The read
 * method copies main-stream bytes until an opcode that may be a branch, lets decodeBit say whether
 * its target was taken out, and if so rebuilds the four relative bytes in pending, which go out
 * before more main bytes. The range decoder's state, the last output byte and the count of bytes
 * produced carry over between calls, so a stream can only be read forwards. Mox7ZipBcj2Decoder
 * drives the same stream over buffers in memory.
 */
#include "sevenzip/mox7zipbcj2_p.h"

#include <QtEndian>

#include <cstring>

namespace {

constexpr int NumBitModelTotalBits = 11;
constexpr quint32 BitModelTotal = 1u << NumBitModelTotalBits;
constexpr int NumMoveBits = 5;
constexpr quint32 TopValue = 1u << 24;
constexpr qsizetype BufferSize = 64 << 10;

// E8 (CALL) and E9 (JMP), or 0F 80..8F (Jcc) after a 0F byte.
inline bool isCandidate(uchar prev, uchar b)
{
    return (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80);
}

} // namespace

bool Mox7ZipBcj2Stream::Source::available()
{
    // Both flags are sticky: once the input has ended or failed it is not read again, and the
    // error stays for damaged() to find.
    if (pos < length)
        return true;
    if (ended || failed)
        return false;
    if (buffer.isEmpty())
        buffer.resize(BufferSize);
    const qint64 got = stream->read(buffer.data(), buffer.size());
    failed = got < 0;
    ended = got == 0;
    pos = 0;
    length = qMax<qint64>(got, 0);
    return got > 0;
}

bool Mox7ZipBcj2Stream::Source::nextByte(uchar *byte)
{
    if (!available())
        return false;
    *byte = uchar(buffer.at(pos++));
    return true;
}

Mox7ZipBcj2Stream::Mox7ZipBcj2Stream(Mox7ZipStreams inputs, quint64 outSize) : left(outSize)
{
    main.stream = std::move(inputs[0]);
    call.stream = std::move(inputs[1]);
    jump.stream = std::move(inputs[2]);
    rc.stream = std::move(inputs[3]);
    for (quint16 &p : probs)
        p = BitModelTotal >> 1;
}

qint64 Mox7ZipBcj2Stream::damaged()
{
    // A failing input tells why; otherwise the streams disagree.
    for (const Source *s : {&main, &call, &jump, &rc}) {
        if (s->failed)
            return failWith(*s->stream);
    }
    return fail(MoxArchive::FormatError, Mox7ZipCoder::tr("damaged BCJ2 data"));
}

bool Mox7ZipBcj2Stream::initRangeDecoder()
{
    // The decoder starts from five bytes, but code holds 32 bits, so the first byte is shifted out
    // by the fifth.
    for (int i = 0; i < 5; ++i) {
        uchar b;
        if (!rc.nextByte(&b))
            return false;
        code = (code << 8) | b;
    }
    rcReady = true;
    return true;
}

bool Mox7ZipBcj2Stream::decodeBit(int probIndex, bool *bit)
{
    // p is the chance of a 0 bit in 2048ths. It starts at 1024 and moves by 1/32 of the remaining
    // distance: a 0 bit gives 1056, a 1 bit gives 992. The shifts round down to no step near the
    // ends, so p stays within 31 to 2017 and neither half of the range becomes empty.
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
    // One byte is enough, as the limits on p keep either part of the range large enough for a
    // single shift to bring it back above TopValue.
    if (range < TopValue) {
        uchar b;
        if (!rc.nextByte(&b))
            return false;
        range <<= 8;
        code = (code << 8) | b;
    }
    return true;
}

bool Mox7ZipBcj2Stream::mainLeft()
{
    return main.available();
}

qint64 Mox7ZipBcj2Stream::read(char *data, qint64 max)
{
    if (!rcReady && !initRangeDecoder())
        return damaged();
    const qint64 room = qint64(qMin<quint64>(quint64(max), left));
    qint64 n = 0;
    while (n < room) {
        // Target bytes that did not fit in the caller's last buffer go out first.
        if (pendingPos < pendingLength) {
            const int k = int(qMin<qint64>(pendingLength - pendingPos, room - n));
            memcpy(data + n, pending + pendingPos, size_t(k));
            pendingPos += k;
            n += k;
            continue;
        }
        if (!main.available()) {
            if (main.failed)
                return damaged();
            break;
        }
        // Copy the run of bytes that cannot start a branch in one go.
        const uchar *src = reinterpret_cast<const uchar *>(main.buffer.constData()) + main.pos;
        const qsizetype limit = qMin<qsizetype>(main.length - main.pos, room - n);
        qsizetype k = 0;
        uchar p = prev;
        while (k < limit && !isCandidate(p, src[k]))
            p = src[k++];
        memcpy(data + n, src, size_t(k));
        n += k;
        main.pos += k;
        produced += quint64(k);
        prev = p;
        if (k == limit)
            continue;
        const uchar b = src[k];
        ++main.pos;
        data[n++] = char(b);
        ++produced;
        // A CALL has one probability for each preceding byte (0 to 255), while JMP and all Jcc
        // share one each, which makes 258. Here prev is still the byte before b.
        const int probIndex = b == 0xE8 ? prev : (b == 0xE9 ? 256 : 257);
        bool converted;
        if (!decodeBit(probIndex, &converted))
            return damaged();
        if (!converted) {
            prev = b;
            continue;
        }
        Source &targets = b == 0xE8 ? call : jump;
        uchar be[4];
        for (uchar &byte : be) {
            if (!targets.nextByte(&byte))
                return damaged();
        }
        if (left - quint64(n) < 4)
            return damaged();
        // The stream holds an absolute target, and the instruction needs one relative to its own
        // end. With E8 as the first byte, produced is 1, so a target of 0x1000 becomes 0x1000 - 5
        // = 0xFFB, stored as FB 0F 00 00.
        const quint32 dest = qFromBigEndian<quint32>(be) - quint32(produced + 4);
        qToLittleEndian(dest, pending);
        pendingPos = 0;
        pendingLength = 4;
        produced += 4;
        // The highest byte is the last one output, so it is the context for the next opcode.
        prev = uchar(dest >> 24);
    }
    if (n == 0 && left > 0) {
        endedShort = !main.failed;
        return damaged();
    }
    left -= quint64(n);
    return n;
}

Mox7ZipBcj2Decoder::Mox7ZipBcj2Decoder(const QByteArray &mainStream, const QByteArray &callStream,
                                       const QByteArray &jumpStream,
                                       const QByteArray &rangeCoderStream)
    : main(mainStream), call(callStream), jump(jumpStream), rc(rangeCoderStream)
{}

bool Mox7ZipBcj2Decoder::decode(quint64 maxSize, QByteArray *out)
{
    out->clear();
    Mox7ZipStreams inputs;
    for (const QByteArray *b : {&main, &call, &jump, &rc})
        inputs.push_back(Mox7ZipCoder::bufferStream(*b));
    Mox7ZipBcj2Stream stream(std::move(inputs), maxSize);
    char buffer[4096];
    for (;;) {
        const qint64 got = stream.read(buffer, sizeof buffer);
        // Running short of maxSize is no failure here: the size is a bound.
        if (got < 0)
            return stream.endedShort && !stream.mainLeft();
        if (got == 0)
            break;
        out->append(buffer, qsizetype(got));
    }
    return !stream.mainLeft();
}
