#ifndef MOX7ZIPBCJ2_P_H
#define MOX7ZIPBCJ2_P_H

#include "sevenzip/mox7zipcoder_p.h"

#include <QByteArray>

// Decoder of the x86 BCJ2 branch converter: the main stream holds the code
// with the targets of converted CALL/JMP/Jcc instructions taken out; those
// absolute targets come big-endian from the call and jump streams, and a
// range-coded bit per candidate opcode says whether it was converted. Each
// of the four inputs is read through a buffer of its own.
class Mox7ZipBcj2Stream : public Mox7ZipStream
{
public:
    // inputs: main, call, jump and range-coder streams, in this order.
    Mox7ZipBcj2Stream(Mox7ZipStreams inputs, quint64 outSize);

    // Fails when the call, jump or range-coder stream runs out before the
    // main stream ends, or the main stream before outSize bytes.
    qint64 read(char *data, qint64 max) override;
    // Whether the main stream holds bytes beyond those read so far.
    bool mainLeft();
    // The last failure was only the main stream ending before outSize.
    bool endedShort = false;

private:
    // One input and its buffer.
    struct Source
    {
        Mox7ZipStreamPtr stream;
        QByteArray buffer;
        qsizetype pos = 0;
        qsizetype length = 0;
        bool ended = false;
        bool failed = false;

        // Refills when empty; false at the end or on failure.
        bool available();
        bool nextByte(uchar *byte);
    };

    bool initRangeDecoder();
    bool decodeBit(int probIndex, bool *bit);
    qint64 damaged();

    Source main;
    Source call;
    Source jump;
    Source rc;
    quint64 left;
    quint64 produced = 0;
    quint32 range = 0xFFFFFFFF;
    quint32 code = 0;
    bool rcReady = false;
    uchar prev = 0;
    char pending[4];
    int pendingPos = 0;
    int pendingLength = 0;
    quint16 probs[258];
};

// BCJ2 over four buffers, the whole output at once.
class Mox7ZipBcj2Decoder
{
public:
    Mox7ZipBcj2Decoder(const QByteArray &mainStream, const QByteArray &callStream,
                       const QByteArray &jumpStream, const QByteArray &rangeCoderStream);

    // The restored code, at most maxSize bytes; fails when the main stream
    // holds more, or as Mox7ZipBcj2Stream fails.
    bool decode(quint64 maxSize, QByteArray *out);

private:
    const QByteArray main;
    const QByteArray call;
    const QByteArray jump;
    const QByteArray rc;
};

#endif
