#ifndef MOX7ZIPBCJ2_P_H
#define MOX7ZIPBCJ2_P_H

#include <QByteArray>

// Decoder of the x86 BCJ2 branch converter: the main stream holds the code
// with the targets of converted CALL/JMP/Jcc instructions taken out; those
// absolute targets come big-endian from the call and jump streams, and a
// range-coded bit per candidate opcode says whether it was converted.
class Mox7ZipBcj2Decoder
{
public:
    Mox7ZipBcj2Decoder(const QByteArray &mainStream, const QByteArray &callStream,
                       const QByteArray &jumpStream, const QByteArray &rangeCoderStream);

    // The restored code, at most maxSize bytes. Fails when the call, jump or
    // range-coder stream runs out before the main stream ends.
    bool decode(quint64 maxSize, QByteArray *out);

private:
    bool initRangeDecoder();
    bool decodeBit(int probIndex, bool *bit);
    bool nextRangeByte(quint32 *byte);

    const QByteArray &main;
    const QByteArray &call;
    const QByteArray &jump;
    const QByteArray &rc;
    qsizetype rcPos = 0;
    quint32 range = 0xFFFFFFFF;
    quint32 code = 0;
    quint16 probs[258];
};

#endif
