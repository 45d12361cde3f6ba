#include "compression/moxxzfilter_p.h"

#include "compression/moxcompressionlevel_p.h"
#include "compression/moxlzmaallocator_p.h"
#include "core/moxarchivelog_p.h"

#include <QIODevice>

#include <algorithm>
#include <cstdlib>
#include <lzma.h>

namespace {
constexpr uint64_t AutoDecoderMemoryLimit = 100 * 1024 * 1024;

// liblzma's multi-threaded .xz decoder, stable since 5.4.0.
#if LZMA_VERSION >= UINT32_C(50040002)
#define MOX_XZ_THREADED_DECODER 1
#endif

// The first byte of an .xz stream; an .lzma file starts with its lc/lp/pb
// byte, which is below 225.
constexpr uint8_t XzFirstByte = 0xfd;

// The decoder stops after `size` (64-bit LE at sizeBytes) bytes and takes an
// end marker there as well as none. The dictionary, allocated in full at
// once, need not be larger than what is decoded: a header may claim 4 GiB.
void setKnownSize(lzma_options_lzma *options, const unsigned char *sizeBytes)
{
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i)
        size = size << 8 | sizeBytes[i];
    lzma_set_ext_size(*options, size);
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->dict_size = uint32_t(
        std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min<uint64_t>(options->dict_size, size)));
}
} // namespace

class MoxXzFilterPrivate
{
public:
    lzma_stream zStream = LZMA_STREAM_INIT;
    int mode = 0;
    bool initialized = false;
    // Reading with threads: the container is told by the first byte of
    // input, as only .xz has a threaded decoder.
    bool decoderPending = false;
    // Writing with threads and an interrupt check: liblzma returns from a
    // wait for its threads after waitMs, so that the check is asked.
    std::function<bool()> interrupted;
    bool timedWaits = false;
    // Reading with threads: see setLargestBlockNeed() and the two getters.
    quint64 largestBlockNeed = 0;
    quint64 threadedLimit = 0;
    quint64 peakThreadedMemory = 0;
    bool threaded = false;
};

// How long the multi-threaded encoder waits for a thread before it lets a
// cancel be looked for.
constexpr uint32_t waitMs = 100;

MoxXzFilter::MoxXzFilter() : d(new MoxXzFilterPrivate) {}

MoxXzFilter::~MoxXzFilter()
{
    // A driver normally terminates first; release a forgotten state anyway.
    if (d->initialized)
        lzma_end(&d->zStream);
    delete d;
}

bool MoxXzFilter::init(int mode)
{
    return init(mode, Auto, QList<unsigned char>());
}

bool MoxXzFilter::init(int mode, Flag flag, const QList<unsigned char> &properties)
{
    if (d->initialized)
        terminate();
    d->decoderPending = false;
    d->threaded = false;
    d->zStream.next_in = nullptr;
    d->zStream.avail_in = 0;
    // liblzma keeps the output pointer and room across a new coder, so a
    // driver may set the output before or after init().
    // Encoders are the ones whose tables are looked up at random.
    d->zStream.allocator = mode == QIODevice::WriteOnly ? MoxLzmaAllocator::hugePages() : nullptr;
    bool ok;
    if (mode == QIODevice::WriteOnly)
        ok = initEncoder(flag);
    else if (mode == QIODevice::ReadOnly)
        ok = initDecoder(flag, properties);
    else
        return false;
    if (!ok)
        return false;
    d->initialized = true;
    d->mode = mode;
    return true;
}

bool MoxXzFilter::initEncoder(Flag flag)
{
    int preset = 0;
    if (!MoxCompressionLevel::native(MoxCompressionLevel::Codec::Lzma, compressionLevel(), &preset))
        return false;
    lzma_ret rc;
    if (flag == Auto && threadCount() != 1) {
        rc = lzma_ret(initBlockEncoder(uint32_t(preset)));
    } else if (flag == Auto) {
        rc = lzma_easy_encoder(&d->zStream, uint32_t(preset), LZMA_CHECK_CRC32);
    } else if (flag == Lzma2) {
        lzma_options_lzma options;
        if (lzma_lzma_preset(&options, uint32_t(preset)))
            return false;
        const lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        rc = lzma_raw_encoder(&d->zStream, filters);
    } else {
        // No raw LZMA1 encoder is offered.
        return false;
    }
    if (rc != LZMA_OK) {
        qCWarning(MOX_ARCHIVE_LOG) << "lzma_easy_encoder returned" << rc;
        return false;
    }
    return true;
}

// liblzma's multi-threaded encoder: independent blocks of liblzma's size for
// the preset (three dictionaries), so the stream is the same for any thread
// count. Threads beyond what a quarter of the memory holds are left out.
int MoxXzFilter::initBlockEncoder(uint32_t preset)
{
    lzma_mt options = {};
    options.preset = preset;
    options.check = LZMA_CHECK_CRC32;
    options.threads = uint32_t(qBound(1, effectiveThreadCount(), 256));
    // The stream does not depend on the timeout, only the waits do.
    options.timeout = d->interrupted ? waitMs : 0;
    d->timedWaits = options.timeout != 0;
    const uint64_t budget = lzma_physmem() / 4;
    while (options.threads > 1 && lzma_stream_encoder_mt_memusage(&options) > budget)
        --options.threads;
    return lzma_stream_encoder_mt(&d->zStream, &options);
}

bool MoxXzFilter::initDecoder(Flag flag, const QList<unsigned char> &properties)
{
    if (flag == Auto && threadCount() != 1) {
        d->decoderPending = true;
        return true;
    }
    if (flag == Auto)
        return initAutoDecoder();

    lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (flag == Lzma || flag == Lzma2 || flag == LzmaSized) {
        // LZMA1: lc/lp/pb byte ((pb * 5 + lp) * 9 + lc) and LE32 dictionary
        // size; LZMA2: the dictionary-size byte. Short lists are refused
        // rather than read past.
        const int length = flag == Lzma2 ? 1 : 5;
        if (properties.size() < (flag == LzmaSized ? length + 8 : length)) {
            qCWarning(MOX_ARCHIVE_LOG) << "lzma_properties_decode returned" << LZMA_OPTIONS_ERROR;
            return false;
        }
        filters[0].id = flag == Lzma    ? LZMA_FILTER_LZMA1
                        : flag == Lzma2 ? LZMA_FILTER_LZMA2
                                        : LZMA_FILTER_LZMA1EXT;
        const lzma_ret rc =
            lzma_properties_decode(&filters[0], nullptr, properties.constData(), size_t(length));
        if (rc != LZMA_OK) {
            qCWarning(MOX_ARCHIVE_LOG) << "lzma_properties_decode returned" << rc;
            return false;
        }
        if (flag == LzmaSized)
            setKnownSize(static_cast<lzma_options_lzma *>(filters[0].options),
                         properties.constData() + length);
    }
    // An unknown flag leaves the chain empty, which liblzma refuses.
    const lzma_ret rc = lzma_raw_decoder(&d->zStream, filters);
    // liblzma has copied the options; they were allocated with malloc().
    free(filters[0].options);
    if (rc != LZMA_OK) {
        qCWarning(MOX_ARCHIVE_LOG) << "lzma_raw_decoder returned" << rc;
        return false;
    }
    return true;
}

bool MoxXzFilter::initAutoDecoder()
{
    const lzma_ret rc = lzma_auto_decoder(&d->zStream, AutoDecoderMemoryLimit, 0);
    if (rc != LZMA_OK) {
        qCWarning(MOX_ARCHIVE_LOG) << "lzma_auto_decoder returned" << rc;
        return false;
    }
    return true;
}

// liblzma's threaded decoder splits the work at the stream's blocks; a
// stream of one block decodes on one thread as before. It stops, as the
// single-threaded decoder does, at a block whose filters need more than
// memlimit_stop, and caps the memory for blocks in flight at it, taking
// fewer threads, or one, when blocks would need more. So memlimit_stop is
// the single-threaded limit unless every block is known to be within it.
bool MoxXzFilter::initThreadedDecoder()
{
#ifdef MOX_XZ_THREADED_DECODER
    const uint64_t budget = lzma_physmem() / 4;
    const bool everyBlockFits =
        d->largestBlockNeed > 0 && d->largestBlockNeed <= AutoDecoderMemoryLimit;
    lzma_mt options = {};
    options.threads = uint32_t(qBound(1, effectiveThreadCount(), 256));
    options.memlimit_stop =
        everyBlockFits ? std::max(budget, AutoDecoderMemoryLimit) : AutoDecoderMemoryLimit;
    options.memlimit_threading = std::min<uint64_t>(options.memlimit_stop, budget);
    const lzma_ret rc = lzma_stream_decoder_mt(&d->zStream, &options);
    if (rc != LZMA_OK) {
        qCWarning(MOX_ARCHIVE_LOG) << "lzma_stream_decoder_mt returned" << rc;
        return false;
    }
    d->threaded = true;
    d->threadedLimit = options.memlimit_stop;
    return true;
#else
    return initAutoDecoder();
#endif
}

int MoxXzFilter::mode() const
{
    return d->mode;
}

bool MoxXzFilter::terminate()
{
    if (d->mode != QIODevice::ReadOnly && d->mode != QIODevice::WriteOnly)
        return false;
    lzma_end(&d->zStream);
    d->initialized = false;
    return true;
}

void MoxXzFilter::reset()
{
    // The two-argument form: a reset filter reads or writes containers,
    // whatever raw coder it had.
    terminate();
    init(d->mode);
}

bool MoxXzFilter::readHeader()
{
    return true;
}

bool MoxXzFilter::writeHeader(const QByteArray &)
{
    return true;
}

void MoxXzFilter::setOutBuffer(char *data, uint maxlen)
{
    d->zStream.next_out = reinterpret_cast<uint8_t *>(data);
    d->zStream.avail_out = maxlen;
}

void MoxXzFilter::setInBuffer(const char *data, uint size)
{
    d->zStream.next_in = reinterpret_cast<const uint8_t *>(data);
    d->zStream.avail_in = size;
}

int MoxXzFilter::inBufferAvailable() const
{
    return int(d->zStream.avail_in);
}

int MoxXzFilter::outBufferAvailable() const
{
    return int(d->zStream.avail_out);
}

static MoxFilterBase::Result resultFor(lzma_ret rc)
{
    if (rc == LZMA_OK)
        return MoxFilterBase::Ok;
    if (rc == LZMA_STREAM_END)
        return MoxFilterBase::End;
    return MoxFilterBase::Error;
}

MoxFilterBase::Result MoxXzFilter::uncompress()
{
    if (d->decoderPending) {
        // Without input nothing is decided, and nothing is decoded.
        if (d->zStream.avail_in == 0)
            return Ok;
        d->decoderPending = false;
        const bool xz = d->zStream.next_in[0] == XzFirstByte;
        if (!(xz ? initThreadedDecoder() : initAutoDecoder()))
            return Error;
    }
    // The compression device hands over no input only once the data has
    // ended. The threaded decoder is then told so: it waits for its threads
    // to deliver all they can decode before it reports a cut, as one thread
    // does, rather than return with nothing while they still work.
    const bool ended = d->threaded && d->zStream.avail_in == 0;
    const lzma_ret rc = lzma_code(&d->zStream, ended ? LZMA_FINISH : LZMA_RUN);
    if (d->threaded)
        d->peakThreadedMemory =
            std::max<quint64>(d->peakThreadedMemory, lzma_memusage(&d->zStream));
    return resultFor(rc);
}

MoxFilterBase::Result MoxXzFilter::compress(bool finish)
{
    for (;;) {
        const size_t in = d->zStream.avail_in;
        const size_t out = d->zStream.avail_out;
        const lzma_ret rc = lzma_code(&d->zStream, finish ? LZMA_FINISH : LZMA_RUN);
        // Nothing taken and nothing given in a timed wait with work to do:
        // the threads are busy.
        const bool waited = d->timedWaits && rc == LZMA_OK && (in > 0 || finish) && out > 0 &&
                            in == d->zStream.avail_in && out == d->zStream.avail_out;
        if (!waited)
            return resultFor(rc);
        if (d->interrupted())
            return Error;
    }
}

void MoxXzFilter::setInterruptCheck(std::function<bool()> check)
{
    d->interrupted = std::move(check);
}

void MoxXzFilter::setLargestBlockNeed(quint64 need)
{
    d->largestBlockNeed = need;
}

quint64 MoxXzFilter::threadedMemoryLimit() const
{
    return d->threadedLimit;
}

quint64 MoxXzFilter::peakThreadedMemory() const
{
    return d->peakThreadedMemory;
}
