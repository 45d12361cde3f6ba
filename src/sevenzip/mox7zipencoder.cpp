#include "sevenzip/mox7zipencoder_p.h"

#include "compression/moxrawcoder_p.h"

#include <QIODevice>
#include <QThread>

#include <lzma.h>
#include <zlib.h>

namespace {

// Packed bytes leave the coder in blocks of this size.
constexpr int Block = 1 << 16;
// The filter contract counts in uint; larger writes go in pieces.
constexpr qint64 MaxFeed = qint64(1) << 30;

} // namespace

Mox7ZipEncoder::Mox7ZipEncoder(QIODevice *out, QIODevice *copy, int threads, qint64 blockSize,
                               int level)
    : out(out), copy(copy),
      threads(threads == 0 ? qMax(1, QThread::idealThreadCount()) : qMax(1, threads)),
      blockSize(qMax<qint64>(1, blockSize)), level(level)
{
    crcValue = quint32(crc32(0L, nullptr, 0));
    if (this->threads == 1 && threads == 1) {
        filter = MoxRawCoder::encoder(MoxRawCoder::Method::Lzma2, level);
        block = QByteArray(Block, Qt::Uninitialized);
        failed = !filter;
    } else {
        // One core, asked for all of them: still blocks, so the stream
        // does not depend on the machine.
        filling.reserve(blockSize);
        limitThreadsToMemory();
    }
}

// At the higher presets a coder takes hundreds of MiB: no more blocks are
// compressed at once than a quarter of the memory holds, as liblzma's own
// multi-threaded encoder does. The blocks, and so the stream, stay the same.
void Mox7ZipEncoder::limitThreadsToMemory()
{
    const quint64 perBlock = MoxRawCoder::lzma2EncoderMemory(level) + quint64(blockSize);
    const quint64 budget = lzma_physmem() / 4;
    if (perBlock > 0 && budget > 0)
        threads = int(qBound<quint64>(1, budget / perBlock, quint64(threads)));
}

Mox7ZipEncoder::~Mox7ZipEncoder()
{
    if (filter)
        filter->terminate();
    // Workers own only their copies of the input; wait them out.
    for (std::future<QByteArray> &f : inFlight)
        f.wait();
}

bool Mox7ZipEncoder::write(const char *data, qint64 size)
{
    if (failed || finished)
        return false;
    if (!filter)
        return feedBlocks(data, size);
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
    finished = true;
    if (!filter) {
        if (!filling.isEmpty() && !startBlock())
            return false;
        while (!inFlight.empty()) {
            if (!takeOldestBlock())
                return false;
        }
        // The end marker every block's own was dropped for; an empty
        // stream is this byte alone, as the single coder makes it.
        const char end = 0;
        return put(&end, 1) || !(failed = true);
    }
    filter->setInBuffer(nullptr, 0);
    if (!run(true))
        return false;
    // The coder's tables (some 90 MiB) go now, not with the encoder: the
    // header is made after the stream, and its coder needs tables too.
    filter->terminate();
    filter.reset();
    block = QByteArray();
    return true;
}

bool Mox7ZipEncoder::feedBlocks(const char *data, qint64 size)
{
    for (qint64 pos = 0; pos < size;) {
        const qint64 n = qMin(size - pos, blockSize - filling.size());
        crcValue = quint32(crc32(crcValue, reinterpret_cast<const Bytef *>(data + pos), uInt(n)));
        filling.append(data + pos, n);
        pos += n;
        unpacked += quint64(n);
        if (filling.size() == blockSize && !startBlock())
            return false;
    }
    return true;
}

// Hands the filled block to a worker, first making room for it.
bool Mox7ZipEncoder::startBlock()
{
    while (inFlight.size() >= size_t(threads)) {
        if (!takeOldestBlock())
            return false;
    }
    inFlight.push_back(std::async(std::launch::async, [in = std::move(filling), level = level] {
        QByteArray packed;
        // A fresh coder opens with a chunk that resets the dictionary (and
        // state and properties): the block needs nothing before it.
        if (!MoxRawCoder::encode(MoxRawCoder::Method::Lzma2, in, &packed, level) ||
            packed.isEmpty() || packed.back() != 0)
            packed.clear();
        return packed;
    }));
    filling = QByteArray();
    filling.reserve(blockSize);
    return true;
}

// Writes the oldest block, less its end marker, once its worker is done.
bool Mox7ZipEncoder::takeOldestBlock()
{
    const QByteArray packed = inFlight.front().get();
    inFlight.pop_front();
    if (packed.isEmpty())
        return !(failed = true);
    return put(packed.constData(), packed.size() - 1) || !(failed = true);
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
