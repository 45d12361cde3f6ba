#include <MoxArchive/moxcompressiondevice.h>
#include <MoxArchive/moxfilterbase.h>

#include "compression/moxbzip2filter_p.h"
#include "compression/moxcompressioninterrupt_p.h"
#include "compression/moxcompressionlevel_p.h"
#include "compression/moxgzipfilter_p.h"
#include "compression/moxnonefilter_p.h"
#include "compression/moxxzblockscan_p.h"
#include "compression/moxxzdecodermemory_p.h"
#include "compression/moxxzfilter_p.h"
#include "compression/moxzstdfilter_p.h"
#include "core/moxarchivelog_p.h"

#include <QCoreApplication>
#include <QFile>

#include <cstring>

namespace {
// Compressed data moves between the underlying device and the filter in
// blocks of this size.
constexpr int WorkBufferSize = 8192;
// Reading takes larger blocks: fewer calls into the underlying device and
// into the decoder, which pays a little at the start of each call.
constexpr int ReadBufferSize = 65536;
// Forward seeks decode into a scratch buffer of at most this size.
constexpr qint64 SkipBufferSize = 24576;
// Filters count in uint/int; larger requests are handed over in pieces.
constexpr qint64 MaxFilterChunk = qint64(1) << 30;

uint filterChunk(qint64 n)
{
    return uint(qMin(n, MaxFilterChunk));
}

using Type = MoxCompressionDevice::CompressionType;

// How a stream of each framed type starts, and the zero bytes its tools
// skip after a stream: GNU gzip any number up to the end of the input, xz
// stream padding in multiples of four, also between streams.
struct StreamStart
{
    Type type;
    const char *magic;
    int magicLength;
    int zeroPaddingUnit; // 0: zero bytes are not padding
    bool paddingBetweenStreams;
};

// clang-format off
const StreamStart streamStarts[] = {
    {MoxCompressionDevice::GZip,  "\x1f\x8b",            2, 1, false},
    // "BZh" and the block size, '1' to '9'.
    {MoxCompressionDevice::BZip2, "BZh",                 3, 0, false},
    {MoxCompressionDevice::Xz,    "\xfd" "7zXZ\x00",      6, 4, true},
    // A frame, or a skippable frame (magic 0x184d2a50 to 0x184d2a5f).
    {MoxCompressionDevice::Zstd,  "\x28\xb5\x2f\xfd",    4, 0, false},
};
// clang-format on

// The longest start decided on.
constexpr int StartPeek = 6;

const StreamStart *streamStartOf(Type type)
{
    for (const StreamStart &start : streamStarts) {
        if (start.type == type)
            return &start;
    }
    return nullptr;
}

bool isZstdSkippableFrame(const unsigned char *p, qsizetype n)
{
    return n >= 4 && (p[0] & 0xf0) == 0x50 && p[1] == 0x2a && p[2] == 0x4d && p[3] == 0x18;
}

// Whether the n bytes at p start another stream; *cut when they are the
// beginning of one that the end of the input cuts short.
bool startsStream(const StreamStart &start, const char *bytes, qsizetype n, bool *cut)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    const qsizetype compared = qMin<qsizetype>(n, start.magicLength);
    const bool magic = memcmp(p, start.magic, size_t(compared)) == 0;
    *cut = magic && n < start.magicLength;
    if (start.type == MoxCompressionDevice::Zstd && isZstdSkippableFrame(p, n))
        return true;
    if (!magic || n < start.magicLength)
        return false;
    if (start.type == MoxCompressionDevice::BZip2) {
        *cut = n == start.magicLength;
        return n > start.magicLength && p[3] >= '1' && p[3] <= '9';
    }
    return true;
}
} // namespace

class MoxCompressionDevicePrivate
{
public:
    explicit MoxCompressionDevicePrivate(MoxCompressionDevice *q) : q(q) {}

    bool fillInput();
    bool gatherInput(int count);
    bool startNextStream();
    bool classifyFollowingBytes();
    qint64 skipZeros();
    bool skipRest(qint64 *count);
    void failDecoding(bool truncated);
    qint64 compressInput(bool finish);
    void failEncoding();
    bool flushWorkBuffer();
    qint64 finishStream();
    bool rewind();
    bool skip(qint64 count);
    void takeOverError(QIODevice *dev);
    bool scanXzBlocks(QIODevice *dev);
    static MoxFilterBase *filterOf(MoxCompressionDevice *dev) { return dev->d->filter; }

    bool headerPending = true;
    bool headerless = false;
    int threadCount = 1;
    int compressionLevel = MoxCompressionDevice::DefaultCompressionLevel;
    bool openedByUs = false;
    QByteArray workBuffer;
    QByteArray headerFileName;
    MoxFilterBase::Result lastResult = MoxFilterBase::Ok;
    MoxFilterBase *filter = nullptr;
    MoxCompressionDevice::CompressionType type = MoxCompressionDevice::None;
    QFileDevice::FileError fileError = QFileDevice::NoError;
    qint64 uncompressedPos = 0;
    MoxCompressionDevice *q;

    // Reading: the underlying device returned 0 (no more compressed data).
    bool inputEnded = false;
    // Reading: a stream ended and no byte of a following one was seen yet.
    bool betweenStreams = false;
    // Reading: one past the last byte of workBuffer handed to the filter.
    const char *inputEnd = nullptr;
    // Reading: decoding failed because the compressed data ended mid-stream.
    bool truncated = false;
};

// Reads the next block of compressed data. A read error of the underlying
// device ends the stream with an error: it must not look like a clean end.
bool MoxCompressionDevicePrivate::fillInput()
{
    QIODevice *dev = filter->device();
    workBuffer.resize(ReadBufferSize);
    const qint64 n = dev->read(workBuffer.data(), ReadBufferSize);
    if (n < 0) {
        lastResult = MoxFilterBase::Error;
        fileError = QFileDevice::ReadError;
        const QString reason = dev->errorString();
        q->setErrorString(
            QCoreApplication::translate("MoxCompressionDevice", "Could not read: %1").arg(reason));
        return false;
    }
    if (n == 0) {
        inputEnded = true;
        return true;
    }
    filter->setInBuffer(workBuffer.constData(), uint(n));
    inputEnd = workBuffer.constData() + n;
    betweenStreams = false;
    return true;
}

// After the end of one stream, prepares the filter for the next one when
// more compressed data follows, handing it the input left over from the
// block that held the end. Returns false at the real end of the data.
bool MoxCompressionDevicePrivate::startNextStream()
{
    if (!headerless && !classifyFollowingBytes())
        return false;
    const int pending = filter->inBufferAvailable();
    if (pending == 0 && inputEnded)
        return false;
    if (!filter->init(filter->mode())) {
        failDecoding(false);
        return false;
    }
    filter->setInBuffer(pending > 0 ? inputEnd - pending : nullptr, uint(pending));
    lastResult = MoxFilterBase::Ok;
    betweenStreams = pending == 0;
    return true;
}

// Makes at least count bytes of compressed input pending on the filter,
// moving what is left of the work buffer to its front; fewer only at the end
// of the input. False after a read error.
bool MoxCompressionDevicePrivate::gatherInput(int count)
{
    int pending = filter->inBufferAvailable();
    while (pending < count && !inputEnded) {
        // The pending bytes are the end of the work buffer's last block.
        const qsizetype at = pending > 0 ? inputEnd - pending - workBuffer.constData() : 0;
        if (workBuffer.size() < ReadBufferSize)
            workBuffer.resize(ReadBufferSize);
        if (pending > 0)
            memmove(workBuffer.data(), workBuffer.constData() + at, size_t(pending));
        QIODevice *dev = filter->device();
        const qint64 n = dev->read(workBuffer.data() + pending, ReadBufferSize - pending);
        if (n < 0) {
            lastResult = MoxFilterBase::Error;
            fileError = QFileDevice::ReadError;
            q->setErrorString(
                QCoreApplication::translate("MoxCompressionDevice", "Could not read: %1")
                    .arg(dev->errorString()));
            return false;
        }
        inputEnded = n == 0;
        pending += int(n);
        filter->setInBuffer(workBuffer.constData(), uint(pending));
        inputEnd = workBuffer.constData() + pending;
    }
    return true;
}

// After the end of a stream: true when another one follows, false at the
// end of the data or after an error. Like the codecs' own tools, a stream
// start cut by the end of the input is truncation, padding the format
// allows is skipped, and other bytes after the last stream end the data
// with a warning: tape-blocked and downloaded files have them.
bool MoxCompressionDevicePrivate::classifyFollowingBytes()
{
    const StreamStart *start = streamStartOf(type);
    if (!start)
        return true;
    if (!gatherInput(StartPeek))
        return false;
    int pending = filter->inBufferAvailable();
    if (pending == 0)
        return false;
    bool cut = false;
    if (startsStream(*start, inputEnd - pending, pending, &cut))
        return true;
    if (cut) {
        failDecoding(true);
        return false;
    }
    const qint64 zeros = skipZeros();
    if (zeros < 0 || !gatherInput(StartPeek))
        return false;
    pending = filter->inBufferAvailable();
    const bool padding = start->zeroPaddingUnit > 0 && zeros % start->zeroPaddingUnit == 0;
    if (padding && pending == 0)
        return false;
    if (padding && start->paddingBetweenStreams) {
        if (startsStream(*start, inputEnd - pending, pending, &cut))
            return true;
        if (cut) {
            failDecoding(true);
            return false;
        }
    }
    qint64 ignored = zeros;
    if (!skipRest(&ignored))
        return false;
    qCWarning(MOX_ARCHIVE_LOG).noquote()
        << QCoreApplication::translate("MoxCompressionDevice",
                                       "Ignoring %1 bytes after the end of the compressed data")
               .arg(ignored);
    return false;
}

// Skips the zero bytes at the read position; their number, or -1 after a
// read error.
qint64 MoxCompressionDevicePrivate::skipZeros()
{
    qint64 zeros = 0;
    for (;;) {
        if (!gatherInput(StartPeek))
            return -1;
        const int pending = filter->inBufferAvailable();
        const char *p = inputEnd - pending;
        int n = 0;
        while (n < pending && p[n] == 0)
            ++n;
        zeros += n;
        filter->setInBuffer(p + n, uint(pending - n));
        if (n < pending || inputEnded)
            return zeros;
    }
}

// Reads to the end of the input, adding the bytes passed over to *count.
bool MoxCompressionDevicePrivate::skipRest(qint64 *count)
{
    for (;;) {
        *count += filter->inBufferAvailable();
        filter->setInBuffer(nullptr, 0);
        if (inputEnded)
            return true;
        if (!gatherInput(ReadBufferSize))
            return false;
    }
}

void MoxCompressionDevicePrivate::failDecoding(bool truncated)
{
    lastResult = MoxFilterBase::Error;
    this->truncated = truncated;
    q->setErrorString(
        truncated ? QCoreApplication::translate("MoxCompressionDevice",
                                                "Unexpected end of compressed data")
                  : QCoreApplication::translate("MoxCompressionDevice", "Corrupt compressed data"));
}

// Runs the coder over the input set on the filter, emptying the work buffer
// into the underlying device whenever it fills and, when finishing, until
// the stream is complete. Returns the input bytes consumed, or -1 when the
// underlying device refused data.
qint64 MoxCompressionDevicePrivate::compressInput(bool finish)
{
    qint64 consumed = 0;
    bool freshOutput = filter->outBufferAvailable() == WorkBufferSize;
    for (;;) {
        const int inBefore = filter->inBufferAvailable();
        const int roomBefore = filter->outBufferAvailable();
        lastResult = filter->compress(finish);
        const int used = inBefore - filter->inBufferAvailable();
        consumed += used;
        if (lastResult == MoxFilterBase::Error) {
            failEncoding();
            return consumed;
        }
        const bool stuck = freshOutput && used == 0 && roomBefore == filter->outBufferAvailable() &&
                           lastResult == MoxFilterBase::Ok;
        if (stuck && (finish || !filter->inBufferEmpty())) {
            // A coder that makes no progress with an empty output buffer
            // never will; stop rather than spin.
            failEncoding();
            return consumed;
        }
        freshOutput = false;
        if (filter->outBufferFull() || finish || lastResult == MoxFilterBase::End) {
            if (!flushWorkBuffer())
                return -1;
            if (lastResult == MoxFilterBase::End)
                return consumed;
            workBuffer.resize(WorkBufferSize);
            filter->setOutBuffer(workBuffer.data(), WorkBufferSize);
            freshOutput = true;
        }
        if (!finish && filter->inBufferEmpty())
            return consumed;
    }
}

// A coder failure must not look like a finished stream at close().
void MoxCompressionDevicePrivate::failEncoding()
{
    lastResult = MoxFilterBase::Error;
    fileError = QFileDevice::WriteError;
    q->setErrorString(
        QCoreApplication::translate("MoxCompressionDevice", "Could not compress the data"));
}

bool MoxCompressionDevicePrivate::flushWorkBuffer()
{
    const qint64 used = WorkBufferSize - filter->outBufferAvailable();
    if (used <= 0)
        return true;
    if (filter->device()->write(workBuffer.constData(), used) == used)
        return true;
    lastResult = MoxFilterBase::Error;
    fileError = QFileDevice::WriteError;
    q->setErrorString(
        QCoreApplication::translate("MoxCompressionDevice", "Could not write. Partition full?"));
    return false;
}

qint64 MoxCompressionDevicePrivate::finishStream()
{
    if (lastResult != MoxFilterBase::Ok)
        return 0;
    filter->setInBuffer(nullptr, 0);
    // A stream closed without any data still gets its header (and so its
    // trailer): an empty gzip file is a valid member, not bare deflate data.
    if (headerPending) {
        filter->writeHeader(headerFileName);
        headerPending = false;
    }
    const qint64 r = compressInput(true);
    return r < 0 ? 0 : r;
}

bool MoxCompressionDevicePrivate::rewind()
{
    if (!filter->device()->reset())
        return false;
    if (!q->QIODevice::seek(0))
        return false;
    headerPending = !headerless;
    lastResult = MoxFilterBase::Ok;
    filter->setInBuffer(nullptr, 0);
    filter->reset();
    uncompressedPos = 0;
    inputEnded = false;
    betweenStreams = false;
    inputEnd = nullptr;
    truncated = false;
    return true;
}

bool MoxCompressionDevicePrivate::skip(qint64 count)
{
    QByteArray scratch(qMin(count, SkipBufferSize), Qt::Uninitialized);
    while (count > 0) {
        const qint64 chunk = qMin(count, qint64(scratch.size()));
        if (q->read(scratch.data(), chunk) != chunk)
            return false;
        count -= chunk;
    }
    return true;
}

void MoxCompressionDevicePrivate::takeOverError(QIODevice *dev)
{
    auto *file = qobject_cast<QFileDevice *>(dev);
    if (!file || file->error() == QFileDevice::NoError)
        return;
    fileError = file->error();
    q->setErrorString(file->errorString());
}

// Reading .xz with threads: what the blocks need on one thread decides how
// much memory the threaded decoder may keep in flight. False, with a read
// error, when the device's position could not be restored after the scan.
bool MoxCompressionDevicePrivate::scanXzBlocks(QIODevice *dev)
{
    auto *xz = dynamic_cast<MoxXzFilter *>(filter);
    if (!xz)
        return true;
    const qint64 start = dev->pos();
    xz->setLargestBlockNeed(threadCount == 1 ? 0 : MoxXzBlockScan::largestBlockNeed(dev));
    if (dev->pos() == start)
        return true;
    fileError = QFileDevice::ReadError;
    q->setErrorString(QCoreApplication::translate("MoxCompressionDevice", "Could not read: %1")
                          .arg(dev->errorString()));
    return false;
}

MoxCompressionDevice::MoxCompressionDevice(QIODevice *inputDevice, CompressionType type,
                                           DeviceOptions options, QObject *parent)
    : QIODevice(parent), d(new MoxCompressionDevicePrivate(this))
{
    d->filter = filterForCompressionType(type);
    if (d->filter) {
        d->type = type;
        d->filter->setDevice(inputDevice, options.testFlag(OwnsInputDevice));
    }
}

MoxCompressionDevice::MoxCompressionDevice(QIODevice *inputDevice, bool autoDeleteInputDevice,
                                           CompressionType type)
    : MoxCompressionDevice(inputDevice, type, autoDeleteInputDevice ? OwnsInputDevice : NoOptions)
{}

MoxCompressionDevice::MoxCompressionDevice(const QString &fileName, CompressionType type,
                                           QObject *parent)
    : QIODevice(parent), d(new MoxCompressionDevicePrivate(this))
{
    d->filter = filterForCompressionType(type);
    if (d->filter) {
        d->type = type;
        d->filter->setDevice(new QFile(fileName), true);
    }
}

MoxCompressionDevice::MoxCompressionDevice(const QString &fileName, QObject *parent)
    : MoxCompressionDevice(fileName, compressionTypeForFileName(fileName), parent)
{}

MoxCompressionDevice::~MoxCompressionDevice()
{
    if (isOpen())
        close();
    delete d->filter;
    delete d;
}

MoxCompressionDevice::CompressionType MoxCompressionDevice::compressionType() const
{
    return d->type;
}

bool MoxCompressionDevice::open(QIODevice::OpenMode mode)
{
    if (isOpen())
        return true;
    if (!d->filter || !d->filter->device())
        return false;
    // A compressed stream is read or written, never both.
    const QIODevice::OpenMode access = mode & QIODevice::ReadWrite;
    if (access != QIODevice::ReadOnly && access != QIODevice::WriteOnly)
        return false;
    d->openedByUs = false;
    if (access == QIODevice::ReadOnly) {
        d->workBuffer.clear();
    } else {
        d->workBuffer.resize(WorkBufferSize);
        d->filter->setOutBuffer(d->workBuffer.data(), WorkBufferSize);
    }
    QIODevice *dev = d->filter->device();
    if (!dev->isOpen()) {
        // Text mode applies to the decoded data only, never to the bytes of
        // the compressed stream.
        if (!dev->open(mode & ~(QIODevice::Text | QIODevice::Unbuffered))) {
            d->takeOverError(dev);
            return false;
        }
        d->openedByUs = true;
    }
    d->headerPending = !d->headerless;
    d->filter->setFilterFlags(d->headerless ? MoxFilterBase::RawData
                                            : MoxFilterBase::StandardHeaders);
    d->filter->setThreadCount(d->threadCount);
    d->filter->setCompressionLevel(d->compressionLevel);
    const bool scanned = access != QIODevice::ReadOnly || d->scanXzBlocks(dev);
    if (!scanned || !d->filter->init(int(access))) {
        if (d->openedByUs)
            dev->close();
        d->openedByUs = false;
        return false;
    }
    if (access == QIODevice::WriteOnly)
        d->filter->setOutBuffer(d->workBuffer.data(), WorkBufferSize);
    d->lastResult = MoxFilterBase::Ok;
    d->fileError = QFileDevice::NoError;
    d->uncompressedPos = 0;
    d->inputEnded = false;
    d->betweenStreams = false;
    d->inputEnd = nullptr;
    d->truncated = false;
    return QIODevice::open(mode);
}

void MoxCompressionDevice::close()
{
    if (!isOpen())
        return;
    if (d->filter->mode() == QIODevice::WriteOnly && d->fileError == QFileDevice::NoError)
        d->finishStream();
    if (!d->filter->terminate() && d->fileError == QFileDevice::NoError)
        d->fileError = QFileDevice::UnspecifiedError;
    // QIODevice::close() may clear the message; keep the one that explains
    // an error found while closing.
    QIODevice *dev = d->filter->device();
    if (d->openedByUs) {
        d->takeOverError(dev); // QFileDevice::close() forgets earlier errors
        dev->close();
        d->takeOverError(dev);
    }
    const QString message = errorString();
    QIODevice::close();
    if (d->fileError != QFileDevice::NoError || d->lastResult == MoxFilterBase::Error)
        setErrorString(message);
}

void MoxCompressionDevice::abandon()
{
    // close() finishes only a stream without an error.
    if (isOpen() && d->filter->mode() == QIODevice::WriteOnly &&
        d->fileError == QFileDevice::NoError)
        d->fileError = QFileDevice::AbortError;
    close();
}

void MoxCompressionDevice::setOrigFileName(const QByteArray &fileName)
{
    d->headerFileName = fileName;
}

void MoxCompressionDevice::setSkipHeaders()
{
    d->headerless = true;
}

void MoxCompressionDevice::setThreadCount(int count)
{
    d->threadCount = qMax(0, count);
}

int MoxCompressionDevice::threadCount() const
{
    return d->threadCount;
}

bool MoxCompressionDevice::setCompressionLevel(int level)
{
    if (isOpen() && (openMode() & QIODevice::WriteOnly)) {
        setErrorString(QCoreApplication::translate(
            "MoxCompressionDevice",
            "The compression level cannot change while the stream is being written"));
        return false;
    }
    const QString problem = MoxCompressionLevel::problem(d->type, level);
    if (!problem.isEmpty()) {
        setErrorString(problem);
        return false;
    }
    d->compressionLevel = level;
    return true;
}

int MoxCompressionDevice::compressionLevel() const
{
    return d->compressionLevel;
}

bool MoxCompressionDevice::seek(qint64 pos)
{
    if (!isOpen() || pos < 0)
        return false;
    const qint64 current = QIODevice::pos();
    if (openMode() & QIODevice::WriteOnly)
        return pos == current && QIODevice::seek(pos);
    // Between the reader's position and the decoded position lie the bytes
    // QIODevice has buffered; seeking there needs no decoding.
    if (pos >= current && pos <= d->uncompressedPos)
        return QIODevice::seek(pos);
    qint64 toSkip;
    if (pos < current) {
        if (!d->rewind())
            return false;
        toSkip = pos;
    } else {
        if (!QIODevice::seek(d->uncompressedPos))
            return false;
        toSkip = pos - d->uncompressedPos;
    }
    return d->skip(toSkip);
}

bool MoxCompressionDevice::atEnd() const
{
    if (d->type != None && d->lastResult != MoxFilterBase::End)
        return false;
    QIODevice *dev = d->filter ? d->filter->device() : nullptr;
    return QIODevice::atEnd() && (!dev || dev->atEnd());
}

MoxFilterBase *MoxCompressionDevice::filterForCompressionType(CompressionType type)
{
    switch (type) {
    case GZip:
        return new MoxGzipFilter;
    case BZip2:
        return new MoxBzip2Filter;
    case Xz:
        return new MoxXzFilter;
    case None:
        return new MoxNoneFilter;
    case Zstd:
        return new MoxZstdFilter;
    }
    return nullptr;
}

QFileDevice::FileError MoxCompressionDevice::error() const
{
    return d->fileError;
}

bool MoxCompressionDevice::isTruncated() const
{
    return d->truncated;
}

qint64 MoxCompressionDevice::readData(char *data, qint64 maxlen)
{
    if (d->lastResult == MoxFilterBase::End)
        return 0;
    if (d->lastResult == MoxFilterBase::Error)
        return -1;
    if (maxlen < 1)
        return 0;
    MoxFilterBase *filter = d->filter;
    qint64 got = 0;
    while (got < maxlen) {
        if (filter->inBufferEmpty() && !d->inputEnded && !d->fillInput())
            break;
        if (d->headerPending) {
            filter->readHeader();
            d->headerPending = false;
        }
        if (d->inputEnded && filter->inBufferEmpty() && d->betweenStreams) {
            // Nothing followed the last complete stream.
            d->lastResult = MoxFilterBase::End;
            break;
        }
        const uint room = filterChunk(maxlen - got);
        filter->setOutBuffer(data + got, room);
        const int inBefore = filter->inBufferAvailable();
        d->lastResult = filter->uncompress();
        const uint produced = room - uint(filter->outBufferAvailable());
        got += produced;
        if (d->lastResult == MoxFilterBase::Error) {
            d->failDecoding(d->inputEnded && filter->inBufferEmpty());
            break;
        }
        if (d->lastResult == MoxFilterBase::End) {
            if (!d->startNextStream())
                break;
            continue;
        }
        if (produced == 0 && inBefore == filter->inBufferAvailable()) {
            // No progress: with the input used up the stream was cut short;
            // otherwise the coder is stuck on data it cannot take.
            d->failDecoding(d->inputEnded);
            break;
        }
    }
    d->uncompressedPos += got;
    if (got == 0 && d->lastResult == MoxFilterBase::Error)
        return -1;
    return got;
}

qint64 MoxCompressionDevice::writeData(const char *data, qint64 len)
{
    if (d->lastResult != MoxFilterBase::Ok)
        return 0;
    if (!data)
        return d->finishStream();
    MoxFilterBase *filter = d->filter;
    if (d->headerPending) {
        filter->setInBuffer(data, 0);
        filter->writeHeader(d->headerFileName);
        d->headerPending = false;
    }
    if (len < 1)
        return 0;
    qint64 written = 0;
    while (written < len) {
        const uint chunk = filterChunk(len - written);
        filter->setInBuffer(data + written, chunk);
        const qint64 consumed = d->compressInput(false);
        if (consumed < 0)
            return 0;
        written += consumed;
        if (consumed < chunk)
            break;
    }
    return written;
}

void moxSetWriteInterrupt(MoxCompressionDevice *dev, std::function<bool()> check)
{
    if (auto *xz = dynamic_cast<MoxXzFilter *>(MoxCompressionDevicePrivate::filterOf(dev)))
        xz->setInterruptCheck(std::move(check));
}

MoxXzDecoderMemory moxXzDecoderMemory(MoxCompressionDevice *dev)
{
    MoxXzDecoderMemory memory;
    if (auto *xz = dynamic_cast<MoxXzFilter *>(MoxCompressionDevicePrivate::filterOf(dev))) {
        memory.limit = xz->threadedMemoryLimit();
        memory.peak = xz->peakThreadedMemory();
    }
    return memory;
}
