#ifndef MOX7ZIPLZMA2BLOCKS_P_H
#define MOX7ZIPLZMA2BLOCKS_P_H

#include "sevenzip/mox7zipcoder_p.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThreadPool;

// An LZMA2 stream decoded on threads. A chunk that resets the dictionary,
// the state and the properties (control byte 0xE0 and above), or a stored
// chunk that resets the dictionary (1), after which the decoder takes only
// an LZMA chunk with new properties, leaves no state behind: a fresh
// decoder goes on from it as the stream's does. So the chunk headers are
// read ahead without decoding, the stream is cut into blocks at those
// chunks, and the blocks are decoded on workers and handed out in order,
// each piece as soon as it is decoded. What the scan cannot take apart (a
// stream of one block, a block larger than BlockLimit, a bad control byte,
// a stream cut short, a read error) is decoded, from the start of its
// block on, by the one-thread decoder that `sequential` makes, so that its
// bytes and errors are those of one thread.
class Mox7ZipLzma2Blocks : public Mox7ZipStream
{
public:
    // The one-thread decoder of the rest of the stream: input holds it from
    // a dictionary reset (or the stream's start) on, and is to give outSize.
    using Sequential = std::function<Mox7ZipStreamPtr(Mox7ZipStreamPtr input, quint64 outSize,
                                                      Mox7ZipFailure *error)>;
    // A block's dictionary: at most what the properties ask for, and no
    // more than the block gives or, unless full, than its packed bytes
    // plausibly fill. A block that fails past a reduced one makes the
    // folder decode again with full dictionaries, as with one thread.
    using Dictionary = std::function<quint64(quint64 blockSize, quint64 packedSize, bool full)>;

    Mox7ZipLzma2Blocks(Mox7ZipStreamPtr input, quint64 outSize, int threads, Dictionary dictionary,
                       Sequential sequential);
    ~Mox7ZipLzma2Blocks() override;

    qint64 read(char *data, qint64 max) override;
    bool keepsOutputCrc() const override { return true; }
    quint32 outputCrc() const override { return deliveredCrc; }

    // Blocks larger than this (claimed output, or packed bytes) go to the
    // one-thread decoder; a stream of one block never waits longer.
    static constexpr quint64 BlockLimit = quint64(64) << 20;
    // The claimed output of the blocks in flight stays below this, or one
    // block when a single one is larger.
    static constexpr quint64 InFlightLimit = quint64(512) << 20;

private:
    struct Block;
    struct Piece;

    void fillPipeline();
    bool scanBlock();
    bool readInput();
    void submit(quint64 blockSize);
    bool submitLast(quint64 blockSize);
    void decodeSequentially(const Mox7ZipFailure *inputFailure);
    bool takePiece();
    void publish(Block &block, QByteArray bytes);
    void giveBack(QByteArray bytes);
    QByteArray spare(qsizetype size);
    void decode(Block &block, quint64 dictionary, quint64 fullDictionary);

    Mox7ZipStreamPtr input;
    quint64 left;
    quint64 toScan;
    int maxInFlight;
    Dictionary dictionary;
    Sequential sequential;

    // The scan: bytes from the start of the current block on, the offset
    // of the next chunk header in them, what the block gives so far, and
    // the output wanted after the blocks submitted.
    QByteArray pending;
    qsizetype chunkAt = 0;
    quint64 blockSize = 0;
    bool started = false; // a chunk was taken
    bool scanEnded = false;

    std::deque<std::shared_ptr<Block>> blocks;
    // The piece of the first block being read, its CRC (worked out on the
    // worker), how far it is read, and the CRC of the pieces read before.
    QByteArray piece;
    quint32 pieceCrc = 0;
    qsizetype pieceAt = 0;
    quint32 deliveredCrc;
    // Pieces read, at most maxInFlight, for the workers to use again.
    std::vector<QByteArray> spares;
    quint64 inFlight = 0;
    int submitted = 0;
    Mox7ZipStreamPtr rest;
    std::unique_ptr<QThreadPool> pool;
    std::mutex mutex;
    std::condition_variable blockDone;
    std::atomic<bool> cancelled{false};
};

#endif
