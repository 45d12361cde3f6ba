#ifndef MOXTARBLOCKREADER_P_H
#define MOXTARBLOCKREADER_P_H

#include <QtGlobal>

#include <functional>

class QIODevice;

// What the tar scan reads headers through: a seekable device read ahead in
// large blocks, so that the headers and small members of many entries come
// in one read instead of a seek and a read each; or a stream pulled in
// order, such as one being decompressed, whose skipped bytes are read
// through.
class MoxTarBlockReader
{
public:
    // Up to max bytes of the stream into data: the count, 0 at its end.
    using Pull = std::function<qint64(char *data, qint64 max)>;

    // A seekable device from its current position, or a sequential one
    // read through.
    explicit MoxTarBlockReader(QIODevice *device);
    explicit MoxTarBlockReader(Pull pull);

    // The position in the stream of the next byte read.
    qint64 pos() const { return bufferStart + bufferPos; }
    // Up to size bytes: fewer only at the end; -1 when the device fails.
    qint64 read(char *data, qint64 size);
    // Moves on to position, at or after pos(); false when the stream ends
    // before it (a device stays where it was, a stream at its end).
    bool skipTo(qint64 position);
    // True when the length of the stream is known: always for a seekable
    // device, for a stream once it ended.
    bool knowsLength() const { return length >= 0; }
    qint64 streamLength() const { return length; }

private:
    // Blocks read ahead: from a seekable device a little after a seek,
    // growing to the largest while the scan reads on; a stream is pulled in
    // large blocks.
    static constexpr qint64 SmallReadAhead = 8 * 512;
    static constexpr qint64 LargeReadAhead = 64 * 1024;
    static constexpr qint64 StreamReadAhead = 1024 * 1024;

    // Memory at a page boundary, which a decoder's copy from its window
    // fills at full speed: on some processors (AMD EPYC here) memcpy takes
    // twice as long into a destination 32 bytes off a 64-byte line, where
    // a QByteArray's data started: zstd's copy into it fell from 45% of
    // the time to list a .tar.zst to under 10%.
    class AlignedBlock
    {
    public:
        AlignedBlock() = default;
        ~AlignedBlock();
        AlignedBlock(const AlignedBlock &) = delete;
        AlignedBlock &operator=(const AlignedBlock &) = delete;
        // At least size bytes; what was held is dropped when it is smaller.
        char *reserve(qint64 size);
        const char *constData() const { return data; }
        void swap(AlignedBlock &other) noexcept;

    private:
        char *data = nullptr;
        qint64 capacity = 0;
    };

    // Reads the next bytes after the buffer into it; false at the end or
    // on failure.
    bool refill();

    QIODevice *device = nullptr;
    Pull pull;
    bool seekable = false;
    bool failed = false;
    AlignedBlock buffer;
    // A stream is pulled into these and buffer in turn: what the last
    // pulls put in their buffers stays as it was while the next pull runs,
    // so that their bytes can still be written out meanwhile.
    static constexpr int StreamSpares = 3;
    AlignedBlock spares[StreamSpares];
    int nextSpare = 0;
    // The stream position of buffer[0], the bytes it holds and how many of
    // them were read.
    qint64 bufferStart = 0;
    qint64 bufferFill = 0;
    qint64 bufferPos = 0;
    qint64 readAhead = SmallReadAhead;
    // Where the device stands; -1 when unknown.
    qint64 devicePos = -1;
    qint64 length = -1;
};

#endif
