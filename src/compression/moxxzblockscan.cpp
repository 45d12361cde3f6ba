#include "compression/moxxzblockscan_p.h"

#include <QByteArray>
#include <QIODevice>

#include <lzma.h>

namespace {
// Concatenated streams the index decoder keeps apart; with MaxBlocks, this
// bounds the memory of the combined index.
constexpr uint64_t MaxStreams = 4096;
// The index decoder reads footers, indexes and stream headers in pieces of
// this size, seeking between them.
constexpr qint64 ScanChunk = 65536;
// Calls into the index decoder: each takes a piece or asks for a seek, and
// a well-formed file within the limits above needs far fewer.
constexpr int MaxScanSteps = 4 * int(MaxStreams) + 1024;

// The xz data on a device: the bytes from its position to its end.
struct XzData
{
    QIODevice *dev;
    qint64 base;
    quint64 size;

    // n bytes at offset, all of them inside the data.
    bool read(quint64 offset, char *into, qint64 n) const
    {
        if (n < 0 || offset > size || quint64(n) > size - offset)
            return false;
        return dev->seek(base + qint64(offset)) && dev->read(into, n) == n;
    }
};

// The combined index of every stream, or null when liblzma does not take
// the data as .xz streams and padding within the limits.
lzma_index *readIndex(const XzData &data)
{
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_index *index = nullptr;
    const uint64_t memlimit = lzma_index_memusage(MaxStreams, uint64_t(MoxXzBlockScan::MaxBlocks));
    if (lzma_file_info_decoder(&strm, &index, memlimit, data.size) != LZMA_OK)
        return nullptr;
    QByteArray piece(ScanChunk, Qt::Uninitialized);
    quint64 at = 0; // where the next piece starts
    lzma_ret rc = LZMA_OK;
    for (int step = 0; step < MaxScanSteps && rc == LZMA_OK; ++step) {
        if (strm.avail_in == 0) {
            const qint64 n = qint64(qMin(quint64(ScanChunk), data.size - at));
            if (n <= 0 || !data.read(at, piece.data(), n)) {
                rc = LZMA_BUF_ERROR;
                break;
            }
            strm.next_in = reinterpret_cast<const uint8_t *>(piece.constData());
            strm.avail_in = size_t(n);
            at += quint64(n);
        }
        rc = lzma_code(&strm, LZMA_RUN);
        if (rc == LZMA_SEEK_NEEDED) {
            if (strm.seek_pos >= data.size)
                break;
            at = strm.seek_pos;
            strm.avail_in = 0;
            rc = LZMA_OK;
        }
    }
    lzma_end(&strm);
    // Only a finished decoder hands over its index.
    return rc == LZMA_STREAM_END ? index : nullptr;
}

// What the block at the iterator needs on one thread, from its header;
// 0 when the header cannot be read or names an unknown filter.
quint64 blockNeed(const XzData &data, const lzma_index_iter &iter)
{
    const quint64 offset = iter.block.compressed_file_offset;
    const quint64 total = iter.block.total_size;
    if (total == 0 || offset >= data.size || total > data.size - offset)
        return 0;
    // One read for the longest header the block can hold.
    uint8_t header[LZMA_BLOCK_HEADER_SIZE_MAX];
    const qint64 room = qint64(qMin<quint64>(LZMA_BLOCK_HEADER_SIZE_MAX, total));
    // A size byte of 0 starts the index, not a block.
    if (!data.read(offset, reinterpret_cast<char *>(header), room) || header[0] == 0)
        return 0;
    lzma_block block = {};
    block.version = 1;
    block.header_size = lzma_block_header_size_decode(header[0]);
    block.check = iter.stream.flags->check;
    if (qint64(block.header_size) > room)
        return 0;
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    block.filters = filters;
    if (lzma_block_header_decode(&block, nullptr, header) != LZMA_OK)
        return 0;
    const uint64_t need = lzma_raw_decoder_memusage(filters);
    lzma_filters_free(filters, nullptr);
    return need == UINT64_MAX ? 0 : need;
}

quint64 largestNeed(const XzData &data)
{
    lzma_index *index = readIndex(data);
    if (!index)
        return 0;
    quint64 largest = 0;
    if (lzma_index_block_count(index) <= uint64_t(MoxXzBlockScan::MaxBlocks)) {
        lzma_index_iter iter;
        lzma_index_iter_init(&iter, index);
        while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
            const quint64 need = blockNeed(data, iter);
            if (need == 0) {
                largest = 0;
                break;
            }
            largest = qMax(largest, need);
        }
    }
    lzma_index_end(index, nullptr);
    return largest;
}
} // namespace

quint64 MoxXzBlockScan::largestBlockNeed(QIODevice *dev)
{
    if (!dev || dev->isSequential() || !dev->isReadable())
        return 0;
    const qint64 start = dev->pos();
    const qint64 size = dev->size();
    if (start < 0 || size <= start)
        return 0;
    const quint64 need = largestNeed({dev, start, quint64(size - start)});
    dev->seek(start);
    return need;
}
