#ifndef MOX7ZIPENCODER_P_H
#define MOX7ZIPENCODER_P_H

#include <MoxArchive/moxfilterbase.h>

#include <QByteArray>
#include <QString>

#include <deque>
#include <future>
#include <memory>

class QIODevice;

// Compresses one LZMA2 stream as its bytes come and writes the packed bytes
// to a device at its current position, and to a second one when given (a
// copy that can be read again). Memory: the coder's state and one block.
//
// With threads != 1 (0: all cores) the input is cut into blocks of
// blockSize bytes (ParallelBlock unless a test wants smaller), each
// compressed by its own coder on a worker; every block starts with a
// dictionary reset, so the blocks joined (each one's end marker dropped but
// the last) are one LZMA2 stream. The cuts depend on the input alone: the
// stream is the same for any count other than 1. At most `threads` blocks
// are in flight, plus the one being filled. level is the preset's, as for
// MoxFilterBase::setCompressionLevel() (-1: preset 6), for every block.
class Mox7ZipEncoder
{
public:
    // Three dictionaries of preset 6: the ratio 7-Zip's own blocks keep.
    static constexpr qint64 ParallelBlock = qint64(24) << 20;

    Mox7ZipEncoder(QIODevice *out, QIODevice *copy = nullptr, int threads = 1,
                   qint64 blockSize = ParallelBlock, int level = -1);
    ~Mox7ZipEncoder();

    // False when the coder cannot be set up or a device refuses bytes;
    // failedDevice() then tells which.
    bool write(const char *data, qint64 size);
    // Flushes the stream's end and frees the coder's tables; nothing may be
    // written after.
    bool finish();

    quint64 unpackedSize() const { return unpacked; }
    quint64 packedSize() const { return packed; }
    // CRC-32 of the unpacked bytes.
    quint32 crc() const { return crcValue; }
    // The device that refused bytes, or null when the coder failed.
    QIODevice *failedDevice() const { return refusedBy; }

private:
    bool run(bool finishing);
    bool put(const char *data, qint64 size);
    bool feedBlocks(const char *data, qint64 size);
    bool startBlock();
    bool takeOldestBlock();
    void limitThreadsToMemory();

    std::unique_ptr<MoxFilterBase> filter;
    QIODevice *out;
    QIODevice *copy;
    QIODevice *refusedBy = nullptr;
    QByteArray block;
    quint64 unpacked = 0;
    quint64 packed = 0;
    quint32 crcValue = 0;
    bool failed = false;
    bool finished = false;
    int threads = 1;
    qint64 blockSize;
    int level;
    // Blocks compressing on workers, oldest first; empty output = failed.
    std::deque<std::future<QByteArray>> inFlight;
    QByteArray filling;
};

#endif
