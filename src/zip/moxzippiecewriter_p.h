#ifndef MOXZIPPIECEWRITER_P_H
#define MOXZIPPIECEWRITER_P_H

#include "core/moxarchive_p.h"

class MoxZipPrivate;

// Members deflated on worker threads, in pieces joined into one deflate
// stream: every piece but the last ends on a byte boundary (a sync flush),
// and each is primed with the 32 KiB before it. A member in one piece is
// deflated as MoxGzipFilter deflates it, so it is byte for byte the member
// the archive's own writeData() makes.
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
