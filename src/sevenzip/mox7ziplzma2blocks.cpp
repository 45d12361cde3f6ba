#include "sevenzip/mox7ziplzma2blocks_p.h"

#include "core/moxarchivelog_p.h"

#include <QThreadPool>

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

// The scan reads the packed stream in pieces of this size.
constexpr qint64 ScanPiece = 1 << 20;
// The most one read hands out.
constexpr quint64 MaxPiece = 1 << 30;
// A worker checks for cancellation after this much output.
constexpr quint64 DecodeStep = 1 << 20;

quint16 be16(const uchar *p)
{
    return quint16(p[0] << 8 | p[1]);
}

// An LZMA2 chunk header: control byte, then for stored chunks (1, 2) the
// size - 1 (BE16), for LZMA chunks (0x80..0xFF) the low 16 bits of the
// output size - 1 (its top 5 bits in the control byte), the packed size - 1
// (BE16) and, from 0xC0 on, the properties byte. 0 ends the stream; 3..0x7F
// are invalid.
struct ChunkHeader
{
    int length = 0; // 0: invalid or the end marker
    quint64 outSize = 0;
    quint64 packedSize = 0;
    bool dictionaryReset = false;
    // Nothing before it matters, so a block may start here: 0xE0 and up
    // reset the dictionary, the state and the properties; a stored chunk
    // that resets the dictionary (1) makes the decoder refuse the next
    // LZMA chunk unless it brings properties, and so resets the state.
    bool startsBlock = false;
};

// The header at p (available bytes), or length 0 when invalid; false when
// more bytes are needed to tell.
bool parseChunkHeader(const uchar *p, qsizetype available, ChunkHeader *header)
{
    if (available < 1)
        return false;
    const uchar control = p[0];
    *header = ChunkHeader();
    if (control == 0 || (control > 2 && control < 0x80))
        return true;
    const int length = control < 0x80 ? 3 : control >= 0xC0 ? 6 : 5;
    if (available < length)
        return false;
    header->length = length;
    header->dictionaryReset = control == 1 || control >= 0xE0;
    header->startsBlock = header->dictionaryReset;
    if (control < 0x80) {
        header->outSize = quint64(be16(p + 1)) + 1;
        header->packedSize = header->outSize;
    } else {
        header->outSize = (quint64(control & 0x1F) << 16) + be16(p + 1) + 1;
        header->packedSize = quint64(be16(p + 3)) + 1;
    }
    return true;
}

// The bytes of a cut block, then the packed stream's rest, or the failure
// its read ended with.
class ReplayStream : public Mox7ZipStream
{
public:
    ReplayStream(QByteArray head, Mox7ZipStreamPtr rest, const Mox7ZipFailure *restFailure)
        : head(std::move(head)), rest(std::move(rest))
    {
        if (restFailure)
            failure = *restFailure;
    }

    qint64 read(char *data, qint64 max) override
    {
        if (at < head.size()) {
            const qint64 n = qMin<qint64>(max, head.size() - at);
            memcpy(data, head.constData() + at, size_t(n));
            at += n;
            if (at == head.size())
                head = QByteArray();
            return n;
        }
        if (failure.failed()) {
            error = failure;
            return -1;
        }
        const qint64 got = rest->read(data, max);
        return got < 0 ? failWith(*rest) : got;
    }

private:
    QByteArray head;
    qsizetype at = 0;
    Mox7ZipStreamPtr rest;
    Mox7ZipFailure failure;
};

} // namespace

// A block's packed chunks, the end marker included when it has it, and
// what decoding gave: pieces of output, each handed over (under the mutex)
// as soon as it is decoded, so that the caller reads a block while it
// still decodes and a piece read is freed at once. The worker owns failure
// until done is set.
struct Mox7ZipLzma2Blocks::Piece
{
    QByteArray bytes;
    quint32 crc;
};

struct Mox7ZipLzma2Blocks::Block
{
    QByteArray packed;
    quint64 size = 0; // the output wanted
    std::deque<Piece> pieces;
    Mox7ZipFailure failure;
    bool done = false;
};

Mox7ZipLzma2Blocks::Mox7ZipLzma2Blocks(Mox7ZipStreamPtr input, quint64 outSize, int threads,
                                       Dictionary dictionary, Sequential sequential)
    : input(std::move(input)), left(outSize), toScan(outSize), maxInFlight(threads + 1),
      dictionary(std::move(dictionary)), sequential(std::move(sequential)),
      deliveredCrc(quint32(crc32(0L, nullptr, 0)))
{}

Mox7ZipLzma2Blocks::~Mox7ZipLzma2Blocks()
{
    if (!pool)
        return;
    cancelled = true;
    pool->clear();
    pool->waitForDone();
}

qint64 Mox7ZipLzma2Blocks::read(char *data, qint64 max)
{
    if (error.failed())
        return -1;
    if (left == 0 || max <= 0)
        return 0;
    for (;;) {
        fillPipeline();
        if (error.failed())
            return -1;
        if (piece.size() > pieceAt) {
            const qint64 n = std::min<qint64>(
                {max, qint64(piece.size() - pieceAt), qint64(qMin<quint64>(left, MaxPiece))});
            memcpy(data, piece.constData() + pieceAt, size_t(n));
            pieceAt += n;
            left -= quint64(n);
            if (pieceAt == piece.size()) {
                deliveredCrc = quint32(crc32_combine(deliveredCrc, pieceCrc, z_off_t(pieceAt)));
                giveBack(std::move(piece));
                piece = QByteArray();
                pieceAt = 0;
            }
            return n;
        }
        if (!blocks.empty()) {
            if (!takePiece())
                return -1;
            continue;
        }
        if (rest) {
            const qint64 got = rest->read(data, qint64(qMin<quint64>(quint64(max), left)));
            if (got < 0)
                return failWith(*rest);
            deliveredCrc =
                quint32(crc32(deliveredCrc, reinterpret_cast<const Bytef *>(data), uInt(got)));
            left -= quint64(got);
            return got;
        }
        return fail(MoxArchive::FormatError, Mox7ZipCoder::tr("the data ends early"));
    }
}

// Waits for the first block's next piece and takes it; a block that is
// done and has given all leaves the pipeline, with its failure if any.
bool Mox7ZipLzma2Blocks::takePiece()
{
    Block &head = *blocks.front();
    std::unique_lock<std::mutex> lock(mutex);
    blockDone.wait(lock, [&head] { return !head.pieces.empty() || head.done; });
    if (!head.pieces.empty()) {
        piece = std::move(head.pieces.front().bytes);
        pieceCrc = head.pieces.front().crc;
        pieceAt = 0;
        head.pieces.pop_front();
        return true;
    }
    lock.unlock();
    if (head.failure.failed()) {
        error = head.failure;
        return false;
    }
    inFlight -= head.size;
    blocks.pop_front();
    return true;
}

// Scans and hands out blocks while fewer than the limit are in flight.
void Mox7ZipLzma2Blocks::fillPipeline()
{
    while (!scanEnded && int(blocks.size()) < maxInFlight &&
           (blocks.empty() || inFlight < InFlightLimit)) {
        if (!scanBlock())
            return;
    }
}

// Scans up to the end of the current block and submits it; false when the
// scan ended without one.
bool Mox7ZipLzma2Blocks::scanBlock()
{
    for (;;) {
        ChunkHeader header;
        const auto *p = reinterpret_cast<const uchar *>(pending.constData());
        const qsizetype available = pending.size() - chunkAt;
        if (parseChunkHeader(p + chunkAt, available, &header)) {
            if (header.length == 0 && p[chunkAt] == 0) {
                // The end marker: the block takes it, and whatever output
                // is still wanted then is missing.
                chunkAt += 1;
                scanEnded = true;
                return submitLast(blockSize);
            }
            const bool streamStart = !started;
            if (header.length == 0 || (streamStart && !header.dictionaryReset)) {
                decodeSequentially(nullptr);
                return false;
            }
            if (header.startsBlock && chunkAt > 0) {
                submit(blockSize);
                return true;
            }
            const qsizetype end = chunkAt + header.length + qsizetype(header.packedSize);
            if (end <= pending.size()) {
                started = true;
                chunkAt = end;
                if (blockSize + header.outSize >= toScan) {
                    // Enough for the output wanted: later bytes are never
                    // read, as the one-thread decoder never reads them.
                    scanEnded = true;
                    return submitLast(toScan);
                }
                blockSize += header.outSize;
                if (blockSize > BlockLimit || quint64(pending.size()) > BlockLimit) {
                    decodeSequentially(nullptr);
                    return false;
                }
                continue;
            }
        }
        if (!readInput())
            return false;
    }
}

// Adds a piece of the packed stream to the current block; false when the
// stream ended or failed, which goes to the one-thread decoder.
bool Mox7ZipLzma2Blocks::readInput()
{
    const qsizetype at = pending.size();
    pending.resize(at + ScanPiece);
    const qint64 got = input->read(pending.data() + at, ScanPiece);
    pending.resize(at + qMax<qint64>(got, 0));
    if (got > 0)
        return true;
    if (got < 0) {
        const Mox7ZipFailure failure = input->failure();
        decodeSequentially(&failure);
    } else {
        decodeSequentially(nullptr);
    }
    return false;
}

// The stream's last block: a stream of one block decodes on the calling
// thread, as its output would wait for nothing else.
bool Mox7ZipLzma2Blocks::submitLast(quint64 size)
{
    if (submitted == 0) {
        decodeSequentially(nullptr);
        return false;
    }
    submit(size);
    return true;
}

// Hands the block scanned so far (pending up to chunkAt) to a worker.
void Mox7ZipLzma2Blocks::submit(quint64 size)
{
    auto block = std::make_shared<Block>();
    // The block keeps the scan's buffer; only what lies past it is copied.
    QByteArray next = pending.mid(chunkAt);
    pending.truncate(chunkAt);
    pending.squeeze();
    block->packed = std::move(pending);
    block->size = size;
    pending = std::move(next);
    chunkAt = 0;
    blockSize = 0;
    toScan -= size;
    const quint64 dict = dictionary(size, quint64(block->packed.size()), false);
    const quint64 full = dictionary(size, quint64(block->packed.size()), true);
    if (!pool) {
        pool = std::make_unique<QThreadPool>();
        pool->setMaxThreadCount(qMax(1, maxInFlight - 1));
    }
    qCDebug(MOX_ARCHIVE_LOG) << "LZMA2: a block of" << size << "bytes to a worker";
    blocks.push_back(block);
    inFlight += size;
    ++submitted;
    pool->start([this, block, dict, full] {
        decode(*block, dict, full);
        std::lock_guard<std::mutex> lock(mutex);
        block->done = true;
        blockDone.notify_all();
    });
}

// The rest of the stream, from the current block's start, goes to the
// one-thread decoder.
void Mox7ZipLzma2Blocks::decodeSequentially(const Mox7ZipFailure *inputFailure)
{
    scanEnded = true;
    qCDebug(MOX_ARCHIVE_LOG) << "LZMA2: the last" << toScan << "bytes decode on one thread";
    auto replay = std::make_unique<ReplayStream>(pending, std::move(input), inputFailure);
    pending = QByteArray();
    Mox7ZipFailure failure;
    rest = sequential(std::move(replay), toScan, &failure);
    if (!rest)
        error = failure;
}

// A piece read goes back for a worker to decode into, which spares the
// system clearing fresh pages for every piece.
void Mox7ZipLzma2Blocks::giveBack(QByteArray bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (spares.size() < size_t(maxInFlight))
        spares.push_back(std::move(bytes));
}

// A buffer of size bytes to decode into: a piece given back, or a new one.
QByteArray Mox7ZipLzma2Blocks::spare(qsizetype size)
{
    QByteArray bytes;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!spares.empty()) {
            bytes = std::move(spares.back());
            spares.pop_back();
        }
    }
    if (bytes.capacity() < size)
        return QByteArray(size, Qt::Uninitialized);
    bytes.resize(size);
    return bytes;
}

// Hands a decoded piece of a block, with its CRC, to the reader.
void Mox7ZipLzma2Blocks::publish(Block &block, QByteArray bytes)
{
    const auto crc =
        quint32(crc32(crc32(0L, nullptr, 0), reinterpret_cast<const Bytef *>(bytes.constData()),
                      uInt(bytes.size())));
    std::lock_guard<std::mutex> lock(mutex);
    block.pieces.push_back({std::move(bytes), crc});
    blockDone.notify_all();
}

// Decodes one block with a decoder of its own, in pieces of DecodeStep;
// the output grows with what really decodes, never past the size the
// chunk headers claim.
void Mox7ZipLzma2Blocks::decode(Block &block, quint64 dictionary, quint64 fullDictionary)
{
    lzma_options_lzma options = {};
    options.dict_size =
        uint32_t(qBound(quint64(LZMA_DICT_SIZE_MIN), dictionary, quint64(UINT32_MAX)));
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK) {
        block.failure.set(MoxArchive::UnspecifiedError,
                          Mox7ZipCoder::tr("the decoder could not be set up"));
        return;
    }
    strm.next_in = reinterpret_cast<const uint8_t *>(block.packed.constData());
    strm.avail_in = size_t(block.packed.size());
    quint64 produced = 0;
    lzma_ret ret = LZMA_OK;
    bool stalled = false;
    while (produced < block.size && !cancelled && ret == LZMA_OK && !stalled) {
        QByteArray out = spare(qsizetype(qMin<quint64>(block.size - produced, DecodeStep)));
        qsizetype filled = 0;
        while (filled < out.size()) {
            strm.next_out = reinterpret_cast<uint8_t *>(out.data() + filled);
            strm.avail_out = size_t(out.size() - filled);
            const size_t inBefore = strm.avail_in;
            const size_t room = strm.avail_out;
            ret = lzma_code(&strm, LZMA_RUN);
            filled += qsizetype(room - strm.avail_out);
            stalled = strm.avail_out == room && strm.avail_in == inBefore;
            if (ret != LZMA_OK || stalled)
                break;
        }
        produced += quint64(filled);
        if (filled > 0) {
            out.truncate(filled);
            publish(block, std::move(out));
        }
    }
    lzma_end(&strm);
    block.packed = QByteArray();
    if (produced == block.size || cancelled)
        return;
    if (ret == LZMA_OK || ret == LZMA_STREAM_END) {
        // Every chunk was there, and liblzma checks each chunk's sizes: a
        // block that gives less ended at the end marker.
        block.failure.set(MoxArchive::FormatError, Mox7ZipCoder::tr("the data ends early"));
        return;
    }
    block.failure.set(MoxArchive::FormatError, Mox7ZipCoder::tr("data error"));
    block.failure.dictionaryTooSmall = dictionary < fullDictionary && produced > dictionary;
}
