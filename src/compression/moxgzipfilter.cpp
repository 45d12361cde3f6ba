#include "compression/moxgzipfilter_p.h"

#include "compression/moxcompressionlevel_p.h"
#include "compression/moxparalleldeflate_p.h"

#include <QIODevice>

#include <cstring>
#include <ctime>
#include <memory>
#include <zlib.h>

#ifdef MOX_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {
// RFC 1952: the member magic and, for igzip, where the FLG byte is and the
// bits of it no version defines, which zlib and gzip refuse.
constexpr unsigned char GzipMagic[2] = {0x1f, 0x8b};
#ifdef MOX_HAVE_ISAL
constexpr quint64 FlagsOffset = 3;
constexpr unsigned char ReservedFlags = 0xe0;
#endif
} // namespace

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
    // Reading: the coder of the current member is chosen at its first byte.
    bool coderChosen = false;
#ifdef MOX_HAVE_ISAL
    // Reading: igzip inflates gzip members and raw deflate; zlib keeps zlib
    // streams. The buffers stay in zStream and are lent to igzip per call.
    std::unique_ptr<inflate_state> isal;
    bool useIsal = false;
    // Input bytes igzip has taken of the current member.
    quint64 memberIn = 0;
    // Raw deflate: igzip ends a stream holding up to 8 of the bytes after it
    // in its bit buffer. They go back to the caller's buffer where it still
    // holds them, else here, to be read before the caller's input; history
    // has the last bytes igzip took.
    QByteArray carry;
    unsigned char history[8] = {};
    int historyLength = 0;
    // Reading: where the caller's current input buffer starts.
    const Bytef *inputStart = nullptr;
#endif

    void startReading(MoxFilterBase::FilterFlags flags);
    void startMember(MoxFilterBase::FilterFlags flags);
    void chooseCoder(MoxFilterBase::FilterFlags flags);
    bool memberFollows(MoxFilterBase::FilterFlags flags) const;
    MoxFilterBase::Result inflateWithZlib();
#ifdef MOX_HAVE_ISAL
    MoxFilterBase::Result inflateWithIsal();
    int isalStep(bool fromCarry, uInt *taken, uInt *made);
    void remember(const Bytef *bytes, uInt n);
    void giveBack(int count, bool fromCarry);
    bool flagsAcceptable() const;
#endif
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

// Before the first byte of the data.
void MoxGzipFilterPrivate::startReading(MoxFilterBase::FilterFlags flags)
{
#ifdef MOX_HAVE_ISAL
    carry.clear();
    historyLength = 0;
#endif
    startMember(flags);
}

// Before the first byte of a member (or of raw deflate data after the end
// of the previous stream).
void MoxGzipFilterPrivate::startMember(MoxFilterBase::FilterFlags flags)
{
    inflateReset(&zStream);
    coderChosen = false;
#ifdef MOX_HAVE_ISAL
    if (!isal)
        isal = std::make_unique<inflate_state>();
    isal_inflate_init(isal.get());
    isal->crc_flag = flags == MoxFilterBase::RawData ? ISAL_DEFLATE : ISAL_GZIP;
    memberIn = 0;
#else
    Q_UNUSED(flags);
#endif
}

// igzip for raw deflate and for what starts like a gzip member; zlib for
// zlib streams, and for everything without ISA-L.
void MoxGzipFilterPrivate::chooseCoder(MoxFilterBase::FilterFlags flags)
{
    if (coderChosen || (flags != MoxFilterBase::RawData && zStream.avail_in == 0))
        return;
    coderChosen = true;
#ifdef MOX_HAVE_ISAL
    useIsal = flags == MoxFilterBase::RawData ||
              (flags == MoxFilterBase::StandardHeaders && zStream.next_in[0] == GzipMagic[0]);
#else
    Q_UNUSED(flags);
#endif
}

// After the end of a member: with gzip framing only a gzip magic starts the
// next one, and what else follows is left to the caller; raw deflate and
// zlib data go on with whatever follows.
bool MoxGzipFilterPrivate::memberFollows(MoxFilterBase::FilterFlags flags) const
{
    if (flags != MoxFilterBase::StandardHeaders) {
#ifdef MOX_HAVE_ISAL
        if (!carry.isEmpty())
            return true;
#endif
        return zStream.avail_in > 0;
    }
    return zStream.avail_in >= 2 && zStream.next_in[0] == GzipMagic[0] &&
           zStream.next_in[1] == GzipMagic[1];
}

// Called without input too: inflate may still hold output back (a long
// match at the end of raw deflate data). With nothing left to give it
// reports Z_BUF_ERROR, which means the stream was cut short.
MoxFilterBase::Result MoxGzipFilterPrivate::inflateWithZlib()
{
    const int rc = inflate(&zStream, Z_SYNC_FLUSH);
    if (rc == Z_STREAM_END)
        return MoxFilterBase::End;
    return rc == Z_OK ? MoxFilterBase::Ok : MoxFilterBase::Error;
}

#ifdef MOX_HAVE_ISAL
// igzip checks the header CRC, the CRC-32 and the size in the trailer, but
// takes FLG bits no version defines.
bool MoxGzipFilterPrivate::flagsAcceptable() const
{
    if (isal->crc_flag != ISAL_GZIP || memberIn > FlagsOffset ||
        memberIn + zStream.avail_in <= FlagsOffset)
        return true;
    return (zStream.next_in[FlagsOffset - memberIn] & ReservedFlags) == 0;
}

// One igzip call on the carried bytes or on the caller's input; returns
// igzip's result and adds what it took and made. The counts come from the
// pointers, bounded by the buffers: after an error igzip's avail_out may
// have wrapped.
int MoxGzipFilterPrivate::isalStep(bool fromCarry, uInt *taken, uInt *made)
{
    inflate_state &st = *isal;
    uint8_t *const inStart =
        fromCarry ? reinterpret_cast<uint8_t *>(carry.data()) : zStream.next_in;
    const uInt availIn = fromCarry ? uInt(carry.size()) : zStream.avail_in;
    uint8_t *const outStart = zStream.next_out;
    const uInt room = zStream.avail_out;
    st.next_in = inStart;
    st.avail_in = availIn;
    st.next_out = outStart;
    st.avail_out = room;
    const int rc = isal_inflate(&st);
    const uInt in = uInt(qBound(qint64(0), qint64(st.next_in - inStart), qint64(availIn)));
    const uInt out = uInt(qBound(qint64(0), qint64(st.next_out - outStart), qint64(room)));
    remember(inStart, in);
    if (fromCarry) {
        carry.remove(0, qsizetype(in));
    } else {
        zStream.next_in = inStart + in;
        zStream.avail_in = availIn - in;
    }
    zStream.next_out = outStart + out;
    zStream.avail_out = room - out;
    *made += out;
    *taken += in;
    memberIn += in;
    if (rc >= 0 && st.block_state == ISAL_BLOCK_FINISH && st.crc_flag == ISAL_DEFLATE) {
        giveBack(st.read_in_length / 8, fromCarry);
        st.read_in_length = 0;
    }
    return rc;
}

void MoxGzipFilterPrivate::remember(const Bytef *bytes, uInt n)
{
    const int keep = int(qMin<uInt>(n, sizeof history));
    const int old = qMin(historyLength, int(sizeof history) - keep);
    memmove(history, history + historyLength - old, size_t(old));
    memcpy(history + old, bytes + n - uInt(keep), size_t(keep));
    historyLength = old + keep;
}

void MoxGzipFilterPrivate::giveBack(int count, bool fromCarry)
{
    count = qMin(count, historyLength);
    if (count <= 0)
        return;
    if (!fromCarry && carry.isEmpty() && zStream.next_in - inputStart >= count) {
        zStream.next_in -= count;
        zStream.avail_in += uInt(count);
    } else {
        carry.prepend(reinterpret_cast<const char *>(history + historyLength - count), count);
    }
    historyLength -= count;
}

// The carried bytes go first. A call that takes no input and gives no
// output fails, as zlib's Z_BUF_ERROR does: the stream was cut short.
MoxFilterBase::Result MoxGzipFilterPrivate::inflateWithIsal()
{
    if (isal->block_state == ISAL_BLOCK_FINISH)
        return MoxFilterBase::End;
    if (!flagsAcceptable())
        return MoxFilterBase::Error;
    uInt taken = 0;
    uInt made = 0;
    int rc = ISAL_DECOMP_OK;
    if (!carry.isEmpty())
        rc = isalStep(true, &taken, &made);
    if (rc >= 0 && carry.isEmpty() && isal->block_state != ISAL_BLOCK_FINISH &&
        zStream.avail_out > 0)
        rc = isalStep(false, &taken, &made);
    if (rc < 0)
        return MoxFilterBase::Error;
    if (isal->block_state == ISAL_BLOCK_FINISH)
        return MoxFilterBase::End;
    return taken == 0 && made == 0 ? MoxFilterBase::Error : MoxFilterBase::Ok;
}
#endif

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
    int level = Z_DEFAULT_COMPRESSION;
    if (mode == QIODevice::WriteOnly) {
        if (!MoxCompressionLevel::native(MoxCompressionLevel::Codec::Deflate, compressionLevel(),
                                         &level))
            return false;
        // Always raw deflate: the gzip header and trailer are written here.
        rc = deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    } else if (mode == QIODevice::ReadOnly) {
        int windowBits = MAX_WBITS; // zlib header
        if (filterFlags() == RawData)
            windowBits = -MAX_WBITS;
        else if (filterFlags() == StandardHeaders)
            windowBits = MAX_WBITS + 32; // gzip or zlib header, detected
        rc = inflateInit2(&zs, windowBits);
        if (rc == Z_OK)
            d->startReading(filterFlags());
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
        d->parallel = std::make_unique<MoxParallelDeflate>(
            effectiveThreadCount(), MoxCompressionLevel::nativeOrDefault(
                                        MoxCompressionLevel::Codec::Deflate, compressionLevel()));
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
        d->startReading(filterFlags());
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
    // RFC 1952 member header: magic, CM 8, FLG, MTIME LE32, XFL, OS 3
    // (Unix), then, with FLG 0x08 (FNAME), the NUL-terminated name. A name
    // flagged but empty makes "gunzip -N" fail. XFL is 2 at level 9 and 4 at
    // level 1, as gzip sets it, else 0.
    // A NUL inside the name would end the field early and corrupt the stream.
    const qsizetype nul = fileName.indexOf('\0');
    const QByteArray name = nul < 0 ? fileName : fileName.left(nul);
    QByteArray header(10, '\0');
    header[0] = char(0x1f);
    header[1] = char(0x8b);
    header[2] = char(Z_DEFLATED);
    header[3] = char(name.isEmpty() ? 0 : 0x08);
    MoxGzipFilterPrivate::putLittleEndian32(header.data() + 4, quint32(time(nullptr)));
    header[8] = char(compressionLevel() == 9 ? 2 : compressionLevel() == 1 ? 4 : 0);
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
#ifdef MOX_HAVE_ISAL
    d->inputStart = d->zStream.next_in;
#endif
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
    for (;;) {
        d->chooseCoder(filterFlags());
#ifdef MOX_HAVE_ISAL
        const Result r = d->useIsal && d->coderChosen ? d->inflateWithIsal() : d->inflateWithZlib();
#else
        const Result r = d->inflateWithZlib();
#endif
        // Another member may follow in the same input; it starts with the
        // next call when the output is full.
        if (r != End || !d->memberFollows(filterFlags()))
            return r;
        if (d->zStream.avail_out == 0)
            return Ok;
        d->startMember(filterFlags());
    }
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
