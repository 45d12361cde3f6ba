#include "compression/moxrawdecoderdevice_p.h"

#include <QCoreApplication>

namespace {
// Compressed data moves from the underlying device to the filter in blocks
// of this size.
constexpr qint64 InputBlock = 16384;
// Forward seeks decode into a scratch buffer of at most this size.
constexpr qint64 SkipBlock = 24576;
// Filters count in uint/int; larger requests are handed over in pieces.
constexpr qint64 MaxFilterChunk = qint64(1) << 30;
} // namespace

MoxRawDecoderDevice::MoxRawDecoderDevice(Decoder makeDecoder, QIODevice *compressed)
    : makeDecoder(std::move(makeDecoder)), compressed(compressed)
{}

MoxRawDecoderDevice::~MoxRawDecoderDevice()
{
    close();
}

bool MoxRawDecoderDevice::open(QIODevice::OpenMode mode)
{
    if ((mode & QIODevice::ReadWrite) != QIODevice::ReadOnly)
        return false;
    if (isOpen())
        return true;
    if (!compressed->isOpen() && !compressed->open(QIODevice::ReadOnly))
        return false;
    if (!restart())
        return false;
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void MoxRawDecoderDevice::close()
{
    if (filter)
        filter->terminate();
    filter.reset();
    QIODevice::close();
}

// A fresh decoder at the first compressed byte.
bool MoxRawDecoderDevice::restart()
{
    if (filter)
        filter->terminate();
    filter = makeDecoder();
    if (!filter || !compressed->seek(0))
        return false;
    filter->setInBuffer(nullptr, 0);
    decodedPos = 0;
    inputEnded = false;
    ended = false;
    failed = false;
    return true;
}

bool MoxRawDecoderDevice::seek(qint64 pos)
{
    if (!isOpen() || pos < 0)
        return false;
    if (pos < decodedPos && !restart())
        return false;
    // Short of pos, the device stays where decoding stopped.
    const bool reached = skip(pos - decodedPos);
    return QIODevice::seek(decodedPos) && reached;
}

bool MoxRawDecoderDevice::skip(qint64 count)
{
    QByteArray scratch(qMin(count, SkipBlock), Qt::Uninitialized);
    while (count > 0) {
        const qint64 chunk = qMin(count, qint64(scratch.size()));
        const qint64 got = readData(scratch.data(), chunk);
        if (got <= 0)
            return false;
        count -= got;
    }
    return true;
}

bool MoxRawDecoderDevice::atEnd() const
{
    return ended || failed;
}

// A read error of the underlying device must not look like a clean end.
bool MoxRawDecoderDevice::fillInput()
{
    input.resize(InputBlock);
    const qint64 n = compressed->read(input.data(), InputBlock);
    if (n < 0) {
        fail(QCoreApplication::translate("MoxCompressionDevice", "Could not read: %1")
                 .arg(compressed->errorString()));
        return false;
    }
    inputEnded = n == 0;
    filter->setInBuffer(input.constData(), uint(n));
    return true;
}

qint64 MoxRawDecoderDevice::readData(char *data, qint64 maxlen)
{
    if (failed || !filter)
        return -1;
    qint64 got = 0;
    while (got < maxlen && !ended && !failed) {
        if (filter->inBufferEmpty() && !inputEnded && !fillInput())
            break;
        const uint room = uint(qMin(maxlen - got, MaxFilterChunk));
        const int inBefore = filter->inBufferAvailable();
        filter->setOutBuffer(data + got, room);
        const MoxFilterBase::Result r = filter->uncompress();
        const uint made = room - uint(filter->outBufferAvailable());
        got += made;
        if (r == MoxFilterBase::End) {
            ended = true;
        } else if (r == MoxFilterBase::Error) {
            fail(false);
        } else if (made == 0 && inBefore == filter->inBufferAvailable()) {
            // No progress: with the input used up the stream was cut short;
            // otherwise the coder is stuck on data it cannot take.
            fail(inputEnded);
        }
    }
    decodedPos += got;
    return got == 0 && failed ? -1 : got;
}

qint64 MoxRawDecoderDevice::writeData(const char *, qint64)
{
    return -1;
}

// In the compression device's words: one wording for one fault.
void MoxRawDecoderDevice::fail(bool truncated)
{
    fail(truncated
             ? QCoreApplication::translate("MoxCompressionDevice",
                                           "Unexpected end of compressed data")
             : QCoreApplication::translate("MoxCompressionDevice", "Corrupt compressed data"));
}

void MoxRawDecoderDevice::fail(const QString &message)
{
    failed = true;
    setErrorString(message);
}
