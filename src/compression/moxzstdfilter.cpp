/*
 * Streams data through libzstd in one direction at a time, chosen by init(), which creates either
 * a compression or a decompression stream. The caller lends input and output memory through the
 * two buffer setters, then calls compress() or uncompress() repeatedly, refilling whichever buffer
 * the availability getters report as used up. Both directions share the same pair of buffer
 * records, whose positions libzstd advances. terminate() frees the stream but remembers the mode,
 * which is what lets reset() start again in the same direction.
 */
#include "compression/moxzstdfilter_p.h"

#include "compression/moxcompressionlevel_p.h"
#include "core/moxarchivelog_p.h"

#include <QIODevice>

#include <zstd.h>

class MoxZstdFilterPrivate
{
public:
    ZSTD_CStream *cStream = nullptr;
    ZSTD_DStream *dStream = nullptr;
    int mode = 0;
    bool initialized = false;
    ZSTD_inBuffer input = {nullptr, 0, 0};
    ZSTD_outBuffer output = {nullptr, 0, 0};

    // libzstd accepts null in both calls, so the unused direction needs no test. Clearing the
    // pointers makes a repeated call harmless, as when the destructor follows terminate().
    void freeStreams()
    {
        ZSTD_freeCStream(cStream);
        ZSTD_freeDStream(dStream);
        cStream = nullptr;
        dStream = nullptr;
    }
};

MoxZstdFilter::MoxZstdFilter() : d(new MoxZstdFilterPrivate) {}

MoxZstdFilter::~MoxZstdFilter()
{
    // A driver normally terminates first; release a forgotten state anyway.
    d->freeStreams();
    delete d;
}

bool MoxZstdFilter::init(int mode)
{
    // Frees the old stream first, as the assignments below would otherwise leak it. The output
    // buffer is left alone, so one set before init() stays in use.
    if (d->initialized)
        terminate();
    d->input = {nullptr, 0, 0};
    if (mode == QIODevice::WriteOnly) {
        d->cStream = ZSTD_createCStream();
        if (!d->cStream || !setLevel()) {
            d->freeStreams();
            return false;
        }
        setWorkers();
    } else if (mode == QIODevice::ReadOnly) {
        d->dStream = ZSTD_createDStream();
        if (!d->dStream)
            return false;
    } else {
        return false;
    }
    d->initialized = true;
    d->mode = mode;
    return true;
}

// The default level is libzstd's own, left unset; another is set, and a
// level the table has not is refused.
bool MoxZstdFilter::setLevel()
{
    int level = 0;
    if (!MoxCompressionLevel::native(MoxCompressionLevel::Codec::Zstd, compressionLevel(), &level))
        return false;
    if (compressionLevel() == MoxCompressionLevel::Default)
        return true;
    const size_t rc = ZSTD_CCtx_setParameter(d->cStream, ZSTD_c_compressionLevel, level);
    if (ZSTD_isError(rc)) {
        qCWarning(MOX_ARCHIVE_LOG) << "zstd level refused:" << ZSTD_getErrorName(rc);
        return false;
    }
    return true;
}

// Any count of workers but none writes the same frame; a libzstd built
// without threads refuses them and compresses on the calling thread.
void MoxZstdFilter::setWorkers()
{
    if (threadCount() == 1)
        return;
    const size_t rc = ZSTD_CCtx_setParameter(d->cStream, ZSTD_c_nbWorkers, effectiveThreadCount());
    if (ZSTD_isError(rc))
        qCWarning(MOX_ARCHIVE_LOG) << "zstd workers refused:" << ZSTD_getErrorName(rc);
}

int MoxZstdFilter::mode() const
{
    return d->mode;
}

bool MoxZstdFilter::terminate()
{
    // True until a first init() succeeds; mode outlives termination, so later calls pass this
    // test.
    if (d->mode != QIODevice::ReadOnly && d->mode != QIODevice::WriteOnly)
        return false;
    d->freeStreams();
    d->initialized = false;
    return true;
}

void MoxZstdFilter::reset()
{
    terminate();
    init(d->mode);
}

bool MoxZstdFilter::readHeader()
{
    return true;
}

bool MoxZstdFilter::writeHeader(const QByteArray &)
{
    return true;
}

void MoxZstdFilter::setOutBuffer(char *data, uint maxlen)
{
    d->output = {data, maxlen, 0};
}

void MoxZstdFilter::setInBuffer(const char *data, uint size)
{
    d->input = {data, size, 0};
}

int MoxZstdFilter::inBufferAvailable() const
{
    // pos counts the bytes libzstd has taken: with size 1000 and pos 940, 60 are left. After End
    // these are the bytes behind the frame.
    return int(d->input.size - d->input.pos);
}

int MoxZstdFilter::outBufferAvailable() const
{
    return int(d->output.size - d->output.pos);
}

MoxFilterBase::Result MoxZstdFilter::uncompress()
{
    if (!d->dStream)
        return Error;
    const size_t rc = ZSTD_decompressStream(d->dStream, &d->output, &d->input);
    if (ZSTD_isError(rc)) {
        qCWarning(MOX_ARCHIVE_LOG)
            << "ZSTD_decompressStream returned" << rc << ZSTD_getErrorName(rc);
        return Error;
    }
    // 0: a frame is completely decoded and flushed.
    return rc == 0 ? End : Ok;
}

MoxFilterBase::Result MoxZstdFilter::compress(bool finish)
{
    if (!d->cStream)
        return Error;
    const size_t rc = ZSTD_compressStream2(d->cStream, &d->output, &d->input,
                                           finish ? ZSTD_e_end : ZSTD_e_continue);
    if (ZSTD_isError(rc))
        return Error;
    // When finishing, rc is the number of bytes still to be flushed, so a nonzero value gives Ok
    // and the caller must call again with more output room. Without finish it is only a size hint,
    // and 0 does not mean the frame is closed.
    return finish && rc == 0 ? End : Ok;
}
