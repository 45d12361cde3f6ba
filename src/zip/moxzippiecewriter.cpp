#include "zip/moxzippiecewriter_p.h"

#include "zip/moxzip_p.h"

#include <zlib.h>

namespace {

// Raw deflate with the settings of MoxGzipFilter's encoder; false when zlib
// fails, which it does only without memory.
bool deflatePiece(QByteArrayView data, QByteArrayView dictionary, bool last, QByteArray *out)
{
    z_stream zs = {};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return false;
    bool ok = dictionary.isEmpty() ||
              deflateSetDictionary(&zs, reinterpret_cast<const Bytef *>(dictionary.data()),
                                   uInt(dictionary.size())) == Z_OK;
    // Room for the whole piece and the flush marker in one call, usually.
    out->resize(qsizetype(deflateBound(&zs, uLong(data.size()))) + 64);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out->data());
    zs.avail_out = uInt(out->size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    while (ok) {
        const int rc = deflate(&zs, flush);
        if (rc == Z_STREAM_ERROR) {
            ok = false;
            break;
        }
        if (last ? rc == Z_STREAM_END : zs.avail_in == 0 && zs.avail_out > 0)
            break;
        const qsizetype used = qsizetype(zs.total_out);
        out->resize(out->size() * 2);
        zs.next_out = reinterpret_cast<Bytef *>(out->data()) + used;
        zs.avail_out = uInt(out->size() - used);
    }
    out->resize(qsizetype(zs.total_out));
    out->squeeze();
    deflateEnd(&zs);
    return ok;
}

} // namespace

MoxPieceWriter::Encoder MoxZipPieceWriter::pieceEncoder() const
{
    const bool deflated = d->compression != 0;
    return [deflated](QByteArrayView data, QByteArrayView dictionary, bool last, quint32 *crc) {
        *crc = quint32(crc32_z(0, reinterpret_cast<const Bytef *>(data.data()), data.size()));
        if (!deflated)
            return data.toByteArray();
        QByteArray out;
        if (!deflatePiece(data, dictionary, last, &out))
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
    return d->writePiece(encoded, plainSize, crc);
}
