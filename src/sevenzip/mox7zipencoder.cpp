#include "sevenzip/mox7zipencoder_p.h"

#include "compression/moxrawcoder_p.h"

#include <QIODevice>

#include <zlib.h>

namespace {

// Packed bytes leave the coder in blocks of this size.
constexpr int Block = 1 << 16;
// The filter contract counts in uint; larger writes go in pieces.
constexpr qint64 MaxFeed = qint64(1) << 30;

} // namespace

Mox7ZipEncoder::Mox7ZipEncoder(QIODevice *out, QIODevice *copy)
    : filter(MoxRawCoder::encoder(MoxRawCoder::Method::Lzma2)), out(out), copy(copy),
      block(Block, Qt::Uninitialized)
{
    crcValue = quint32(crc32(0L, nullptr, 0));
    failed = !filter;
}

Mox7ZipEncoder::~Mox7ZipEncoder()
{
    if (filter)
        filter->terminate();
}

bool Mox7ZipEncoder::write(const char *data, qint64 size)
{
    if (failed || finished)
        return false;
    for (qint64 pos = 0; pos < size;) {
        const qint64 n = qMin(MaxFeed, size - pos);
        crcValue = quint32(crc32(crcValue, reinterpret_cast<const Bytef *>(data + pos), uInt(n)));
        filter->setInBuffer(data + pos, uint(n));
        if (!run(false))
            return false;
        pos += n;
        unpacked += quint64(n);
    }
    return true;
}

bool Mox7ZipEncoder::finish()
{
    if (failed || finished)
        return !failed;
    filter->setInBuffer(nullptr, 0);
    const bool ok = run(true);
    finished = true;
    return ok;
}

// Runs the coder until it has taken all its input (or, finishing, until the
// stream is complete), writing out every full or last block.
bool Mox7ZipEncoder::run(bool finishing)
{
    for (;;) {
        filter->setOutBuffer(block.data(), Block);
        const int inBefore = filter->inBufferAvailable();
        const MoxFilterBase::Result r = filter->compress(finishing);
        const int made = Block - filter->outBufferAvailable();
        if (r == MoxFilterBase::Error || !put(block.constData(), made))
            return !(failed = true);
        if (r == MoxFilterBase::End)
            return true;
        if (!finishing && filter->inBufferEmpty() && made < Block)
            return true;
        // A coder that takes nothing and gives nothing never will.
        if (made == 0 && inBefore == filter->inBufferAvailable())
            return !(failed = true);
    }
}

bool Mox7ZipEncoder::put(const char *data, qint64 size)
{
    if (size == 0)
        return true;
    for (QIODevice *dev : {out, copy}) {
        if (dev && dev->write(data, size) != size) {
            refusedBy = dev;
            return false;
        }
    }
    packed += quint64(size);
    return true;
}
