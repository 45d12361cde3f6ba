#include "compression/moxgzipfilter_p.h"

#include "compression/moxparalleldeflate_p.h"

#include <QIODevice>

#include <cstring>
#include <ctime>
#include <memory>
#include <zlib.h>

class MoxGzipFilterPrivate
{
public:
    z_stream zStream = {};
    bool headerWritten = false;
    bool trailerWritten = false;
    bool compressed = false;
    int mode = 0;
    unsigned long crc = 0;
    bool initialized = false;
    // Header or trailer bytes that did not fit the output buffer yet; they
    // go out before anything else.
    QByteArray pendingOutput;
    // Writing with a thread count other than 1: blocks deflated on threads.
    std::unique_ptr<MoxParallelDeflate> parallel;

    void putOutput(const char *bytes, uInt n)
    {
        if (n == 0)
            return;
        memcpy(zStream.next_out, bytes, n);
        zStream.next_out += n;
        zStream.avail_out -= n;
    }

    void flushPendingOutput()
    {
        const uInt n = qMin(uInt(pendingOutput.size()), zStream.avail_out);
        putOutput(pendingOutput.constData(), n);
        pendingOutput.remove(0, n);
    }

    static void putLittleEndian32(char *out, quint32 value)
    {
        for (int i = 0; i < 4; ++i)
            out[i] = char((value >> (8 * i)) & 0xff);
    }
};

MoxGzipFilter::MoxGzipFilter() : d(new MoxGzipFilterPrivate) {}

MoxGzipFilter::~MoxGzipFilter()
{
    // A driver normally terminates first; release a forgotten state anyway.
    if (d->initialized) {
        if (d->mode == QIODevice::WriteOnly)
            deflateEnd(&d->zStream);
        else if (d->mode == QIODevice::ReadOnly)
            inflateEnd(&d->zStream);
    }
    delete d;
}

bool MoxGzipFilter::init(int mode)
{
    if (int(filterFlags()) > int(ZlibWrapper))
        return false;
    if (d->initialized)
        terminate();
    z_stream &zs = d->zStream;
    zs.next_in = nullptr;
    zs.avail_in = 0;
    zs.zalloc = nullptr;
    zs.zfree = nullptr;
    zs.opaque = nullptr;
    int rc;
    if (mode == QIODevice::WriteOnly) {
        // Always raw deflate: the gzip header and trailer are written here.
        rc =
            deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    } else if (mode == QIODevice::ReadOnly) {
        int windowBits = MAX_WBITS; // zlib header
        if (filterFlags() == RawData)
            windowBits = -MAX_WBITS;
        else if (filterFlags() == StandardHeaders)
            windowBits = MAX_WBITS + 32; // gzip or zlib header, detected
        rc = inflateInit2(&zs, windowBits);
    } else {
        return false;
    }
    if (rc != Z_OK)
        return false;
    d->mode = mode;
    d->compressed = true;
    d->initialized = true;
    startParallel();
    d->headerWritten = false;
    d->trailerWritten = false;
    d->pendingOutput.clear();
    return true;
}

void MoxGzipFilter::startParallel()
{
    d->parallel.reset();
    if (d->mode == QIODevice::WriteOnly && threadCount() != 1)
        d->parallel = std::make_unique<MoxParallelDeflate>(effectiveThreadCount());
}

int MoxGzipFilter::mode() const
{
    return d->mode;
}

bool MoxGzipFilter::terminate()
{
    if (d->mode == QIODevice::WriteOnly) {
        d->parallel.reset();
        if (deflateEnd(&d->zStream) != Z_OK)
            return false;
    } else if (d->mode == QIODevice::ReadOnly) {
        if (inflateEnd(&d->zStream) != Z_OK)
            return false;
    }
    d->initialized = false;
    return true;
}

void MoxGzipFilter::reset()
{
    if (d->mode == QIODevice::ReadOnly) {
        inflateReset(&d->zStream);
    } else if (d->mode == QIODevice::WriteOnly) {
        deflateReset(&d->zStream);
        startParallel();
        d->headerWritten = false;
        d->trailerWritten = false;
        d->pendingOutput.clear();
    }
}

bool MoxGzipFilter::readHeader()
{
    // Only the magic is checked; inflate parses the rest of the header itself.
    d->compressed = false;
    if (d->zStream.avail_in < 10)
        return false;
    const Bytef *p = d->zStream.next_in;
    if (p[0] != 0x1f || p[1] != 0x8b)
        return false;
    d->compressed = true;
    return true;
}

bool MoxGzipFilter::writeHeader(const QByteArray &fileName)
{
    // RFC 1952 member header: magic, CM 8, FLG, MTIME LE32, XFL 0, OS 3
    // (Unix), then, with FLG 0x08 (FNAME), the NUL-terminated name. A name
    // flagged but empty makes "gunzip -N" fail.
    // A NUL inside the name would end the field early and corrupt the stream.
    const qsizetype nul = fileName.indexOf('\0');
    const QByteArray name = nul < 0 ? fileName : fileName.left(nul);
    QByteArray header(10, '\0');
    header[0] = char(0x1f);
    header[1] = char(0x8b);
    header[2] = char(Z_DEFLATED);
    header[3] = char(name.isEmpty() ? 0 : 0x08);
    MoxGzipFilterPrivate::putLittleEndian32(header.data() + 4, quint32(time(nullptr)));
    header[9] = char(3);
    if (!name.isEmpty()) {
        header += name;
        header += '\0';
    }
    d->pendingOutput = header;
    d->flushPendingOutput();
    d->crc = crc32(0, nullptr, 0);
    d->headerWritten = true;
    return true;
}

void MoxGzipFilter::setOutBuffer(char *data, uint maxlen)
{
    d->zStream.next_out = reinterpret_cast<Bytef *>(data);
    d->zStream.avail_out = maxlen;
}

void MoxGzipFilter::setInBuffer(const char *data, uint size)
{
    d->zStream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    d->zStream.avail_in = size;
}

int MoxGzipFilter::inBufferAvailable() const
{
    return int(d->zStream.avail_in);
}

int MoxGzipFilter::outBufferAvailable() const
{
    return int(d->zStream.avail_out);
}

MoxFilterBase::Result MoxGzipFilter::uncompress()
{
    z_stream &zs = d->zStream;
    if (!d->compressed) {
        // Not gzip data: handed through unchanged.
        if (zs.avail_in == 0)
            return End;
        const uInt n = qMin(zs.avail_in, zs.avail_out);
        d->putOutput(reinterpret_cast<const char *>(zs.next_in), n);
        zs.next_in += n;
        zs.avail_in -= n;
        return Ok;
    }
    // Called without input too: inflate may still hold output back (a long
    // match at the end of raw deflate data). With nothing left to give it
    // reports Z_BUF_ERROR, which means the stream was cut short.
    int rc = inflate(&zs, Z_SYNC_FLUSH);
    while (rc == Z_STREAM_END) {
        if (zs.avail_in == 0)
            return End;
        // Another member follows in the same input.
        Bytef *nextIn = zs.next_in;
        const uInt availIn = zs.avail_in;
        if (!init(d->mode))
            return Error;
        zs.next_in = nextIn;
        zs.avail_in = availIn;
        rc = inflate(&zs, Z_SYNC_FLUSH);
    }
    return rc == Z_OK ? Ok : Error;
}

MoxFilterBase::Result MoxGzipFilter::compress(bool finish)
{
    if (!d->pendingOutput.isEmpty()) {
        d->flushPendingOutput();
        if (!d->pendingOutput.isEmpty())
            return Ok;
        if (d->trailerWritten)
            return End;
    }
    z_stream &zs = d->zStream;
    if (d->parallel)
        return compressInParallel(finish);
    const Bytef *inBefore = zs.next_in;
    const uInt availBefore = zs.avail_in;
    const int rc = deflate(&zs, finish ? Z_FINISH : Z_NO_FLUSH);
    // crc32() with a null buffer returns the initial value, not the running one.
    if (d->headerWritten && availBefore != zs.avail_in)
        d->crc = crc32(d->crc, inBefore, availBefore - zs.avail_in);
    // Z_BUF_ERROR only says that no progress was possible with these buffers.
    if (rc == Z_OK || rc == Z_BUF_ERROR)
        return Ok;
    if (rc != Z_STREAM_END)
        return Error;
    return writeTrailer(quint32(d->crc), quint64(zs.total_in));
}

MoxFilterBase::Result MoxGzipFilter::writeTrailer(quint32 crc, quint64 size)
{
    if (d->headerWritten && !d->trailerWritten) {
        // Trailer: CRC-32 and ISIZE (input size mod 2^32), both LE32. What
        // does not fit goes out with the next call.
        QByteArray trailer(8, '\0');
        MoxGzipFilterPrivate::putLittleEndian32(trailer.data(), crc);
        MoxGzipFilterPrivate::putLittleEndian32(trailer.data() + 4, quint32(size));
        d->pendingOutput = trailer;
        d->trailerWritten = true;
        d->flushPendingOutput();
        if (!d->pendingOutput.isEmpty())
            return Ok;
    }
    return End;
}

MoxFilterBase::Result MoxGzipFilter::compressInParallel(bool finish)
{
    z_stream &zs = d->zStream;
    const char *in = reinterpret_cast<const char *>(zs.next_in);
    char *out = reinterpret_cast<char *>(zs.next_out);
    const Result rc = d->parallel->compress(&in, &zs.avail_in, &out, &zs.avail_out, finish);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
    zs.next_out = reinterpret_cast<Bytef *>(out);
    if (rc != End)
        return rc;
    return writeTrailer(d->parallel->crc(), d->parallel->totalIn());
}
