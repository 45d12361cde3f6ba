/*
 * Adapts libbzip2's streaming calls to the filter interface: the caller lends input and output
 * buffers, then calls uncompress() or compress() until the result is End or Error. One bz_stream
 * holds both the coder state and the buffer positions, so progress is read back from its remaining
 * counts. init() must succeed before any coding and picks the direction, which terminate() and
 * reset() later rely on.
 */
#include "compression/moxbzip2filter_p.h"

#include "compression/moxcompressionlevel_p.h"
#include "core/moxarchivelog_p.h"

#include <QIODevice>

#include <bzlib.h>

class MoxBzip2FilterPrivate
{
public:
    // libbzip2 keeps a pointer back to this struct and checks it on later calls, so it must not be
    // copied or moved while a coder is active.
    bz_stream zStream = {};
    // 0 until an init() succeeds; terminate() leaves it set, which lets reset() restart in the
    // same direction.
    int mode = 0;
    bool initialized = false;
};

MoxBzip2Filter::MoxBzip2Filter() : d(new MoxBzip2FilterPrivate) {}

MoxBzip2Filter::~MoxBzip2Filter()
{
    // A driver normally terminates first; release a forgotten state anyway
    // (libbzip2 refuses a state it has already freed).
    if (d->initialized) {
        if (d->mode == QIODevice::WriteOnly)
            BZ2_bzCompressEnd(&d->zStream);
        else if (d->mode == QIODevice::ReadOnly)
            BZ2_bzDecompressEnd(&d->zStream);
    }
    delete d;
}

bool MoxBzip2Filter::init(int mode)
{
    if (d->initialized)
        terminate();
    bz_stream &zs = d->zStream;
    // Drops any pending input, so a caller continuing with leftover bytes must set them again
    // afterwards. The output buffer is left as it was.
    zs.next_in = nullptr;
    zs.avail_in = 0;
    // Null allocators make libbzip2 use malloc and free.
    zs.bzalloc = nullptr;
    zs.bzfree = nullptr;
    zs.opaque = nullptr;
    int rc;
    int blockSize = 0; // x 100 kB
    if (mode == QIODevice::WriteOnly &&
        !MoxCompressionLevel::native(MoxCompressionLevel::Codec::BZip2, compressionLevel(),
                                     &blockSize))
        return false;
    if (mode == QIODevice::WriteOnly)
        rc = BZ2_bzCompressInit(&zs, blockSize, 0, 0);
    else if (mode == QIODevice::ReadOnly)
        rc = BZ2_bzDecompressInit(&zs, 0, 0);
    else
        return false;
    if (rc != BZ_OK)
        return false;
    d->initialized = true;
    d->mode = mode;
    return true;
}

int MoxBzip2Filter::mode() const
{
    return d->mode;
}

bool MoxBzip2Filter::terminate()
{
    int rc;
    if (d->mode == QIODevice::WriteOnly)
        rc = BZ2_bzCompressEnd(&d->zStream);
    else if (d->mode == QIODevice::ReadOnly)
        rc = BZ2_bzDecompressEnd(&d->zStream);
    else
        return false;
    if (rc != BZ_OK)
        return false;
    d->initialized = false;
    return true;
}

void MoxBzip2Filter::reset()
{
    terminate();
    init(d->mode);
}

bool MoxBzip2Filter::readHeader()
{
    return true;
}

bool MoxBzip2Filter::writeHeader(const QByteArray &)
{
    // libbzip2 writes the stream header itself, and the format has no field for a file name.
    return true;
}

void MoxBzip2Filter::setOutBuffer(char *data, uint maxlen)
{
    d->zStream.next_out = data;
    d->zStream.avail_out = maxlen;
}

void MoxBzip2Filter::setInBuffer(const char *data, uint size)
{
    // The cast only satisfies libbzip2's non-const field; the bytes are not copied, so they must
    // outlive their use.
    d->zStream.next_in = const_cast<char *>(data);
    d->zStream.avail_in = size;
}

int MoxBzip2Filter::inBufferAvailable() const
{
    return int(d->zStream.avail_in);
}

int MoxBzip2Filter::outBufferAvailable() const
{
    return int(d->zStream.avail_out);
}

MoxFilterBase::Result MoxBzip2Filter::uncompress()
{
    const int rc = BZ2_bzDecompress(&d->zStream);
    // After an error the state is released at once; the driver's later
    // terminate() then fails, which the compression device reports.
    if (rc < 0)
        BZ2_bzDecompressEnd(&d->zStream);
    switch (rc) {
    case BZ_OK:
        return Ok;
    // Ends one stream only: bytes behind it stay counted in avail_in, where a concatenated stream
    // can be picked up.
    case BZ_STREAM_END:
        return End;
    case BZ_DATA_ERROR_MAGIC:
        qCWarning(MOX_ARCHIVE_LOG,
                  "bzDecompress error, stream does not start with the right magic bytes");
        return Error;
    case BZ_DATA_ERROR:
        qCWarning(MOX_ARCHIVE_LOG, "bzDecompress error, data integrity error");
        return Error;
    case BZ_MEM_ERROR:
        qCWarning(MOX_ARCHIVE_LOG, "bzDecompress error, insufficient memory");
        return Error;
    case BZ_PARAM_ERROR:
        qCWarning(MOX_ARCHIVE_LOG, "bzDecompress error, parameter error");
        return Error;
    default:
        qCWarning(MOX_ARCHIVE_LOG) << "bzDecompress error, returned:" << rc;
        return Error;
    }
}

MoxFilterBase::Result MoxBzip2Filter::compress(bool finish)
{
    // Finishing may take several calls, with output room renewed between them: BZ_FINISH_OK maps
    // to Ok, meaning more is to come, until BZ_STREAM_END. Without finish, a call that can neither
    // take input nor give output yields BZ_PARAM_ERROR, hence Error.
    const int rc = BZ2_bzCompress(&d->zStream, finish ? BZ_FINISH : BZ_RUN);
    switch (rc) {
    case BZ_RUN_OK:
    case BZ_FLUSH_OK:
    case BZ_FINISH_OK:
    case BZ_OK:
        return Ok;
    case BZ_STREAM_END:
        return End;
    default:
        return Error;
    }
}
