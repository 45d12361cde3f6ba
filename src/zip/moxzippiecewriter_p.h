#ifndef MOXZIPPIECEWRITER_P_H
#define MOXZIPPIECEWRITER_P_H

#include "core/moxarchive_p.h"

class MoxZipPrivate;

// Members deflated on worker threads (moxDeflatePiece()), in pieces joined
// into one deflate stream. A member in one piece is byte for byte the
// member the archive's own writeData() makes.
class MoxZipPieceWriter : public MoxPieceWriter
{
public:
    explicit MoxZipPieceWriter(MoxZipPrivate *d) : d(d) {}

    Encoder pieceEncoder() const override;
    void expectPieces(bool expect) override;
    bool writePiece(const QByteArray &encoded, qint64 plainSize, quint32 crc) override;

private:
    MoxZipPrivate *d;
};

#endif
