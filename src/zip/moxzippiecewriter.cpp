/*
 * Encodes pieces of a member independently of each other, each with its own CRC-32 of the plain
 * bytes, and passes the results on to the archive's private object.
 */
#include "zip/moxzippiecewriter_p.h"

#include "compression/moxcompressionlevel_p.h"
#include "compression/moxparalleldeflate_p.h"
#include "core/moxarchive_p.h"
#include "zip/moxzip_p.h"

#include <zlib.h>

MoxPieceWriter::Encoder MoxZipPieceWriter::pieceEncoder() const
{
    // Method and level are read now and captured by value, so the returned encoder never touches d
    // on a worker thread.
    const bool deflated = d->memberMethod() != 0;
    const int level = MoxCompressionLevel::nativeOrDefault(MoxCompressionLevel::Codec::Deflate,
                                                           d->q->compressionLevel());
    return
        [deflated, level](QByteArrayView data, QByteArrayView dictionary, bool last, quint32 *crc) {
            *crc = quint32(crc32_z(0, reinterpret_cast<const Bytef *>(data.data()), data.size()));
            if (!deflated)
                return data.toByteArray();
            QByteArray out;
            // A failure drops any partial output and returns a null array.
            if (!moxDeflatePiece(data, dictionary, last, &out, level))
                return QByteArray();
            return out;
        };
}

void MoxZipPieceWriter::expectPieces(bool expect)
{
    d->expectingPieces = expect;
}

bool MoxZipPieceWriter::writePiece(const QByteArray &encoded, qint64 plainSize, quint32 crc)
{
    // Counts plain bytes, before the write, so a failed piece counts too.
    MoxArchivePrivate::get(d->q)->progress.count(plainSize);
    return d->writePiece(encoded, plainSize, crc);
}
