#ifndef MOXTARCOPYWRITER_P_H
#define MOXTARCOPYWRITER_P_H

#include "tar/moxtartempspace_p.h"

#include <QString>
#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class QFileDevice;

// Writes the temporary copy of a compressed tar on a thread of its own, so
// that the kernel's copy into the page cache runs beside the decoding
// instead of after each block. Blocks go out in order, straight from the
// caller's memory, at the offsets given; several may wait, so that a slow
// write is made up by the faster ones around it. Before each block the
// thread checks that it leaves the reserve free, with every earlier block
// written, as the copy then stands. A failure shows at the next call.
// Without a file handle to write at an offset, it writes and checks through
// the device at once.
class MoxTarCopyWriter
{
public:
    explicit MoxTarCopyWriter(QFileDevice *file);
    ~MoxTarCopyWriter();
    MoxTarCopyWriter(const MoxTarCopyWriter &) = delete;
    MoxTarCopyWriter &operator=(const MoxTarCopyWriter &) = delete;

    // Queues the size bytes at data for offset; data stays untouched until
    // they are written (see release()). False when an earlier block failed
    // or lacked room.
    bool write(const char *data, qint64 size, qint64 offset);
    // Waits until no queued block reads the size bytes at data, so that
    // they may be overwritten.
    void release(const char *data, qint64 size);
    // Waits for every queued block; false when one failed or lacked room.
    bool finish();

    // After a failure: whether it was the reserve, and then the bytes the
    // copy would have needed and the space it found.
    bool lackedRoom() const { return noRoom; }
    qint64 needed() const { return neededBytes; }
    MoxTarTempSpace::Space space() const { return shortage; }
    // After a failed write: why.
    QString errorString() const { return error; }

private:
    struct Block
    {
        const char *data;
        qint64 size;
        qint64 offset;
    };

    void run();
    // Checks the room for block and writes it; false, with the reason
    // kept, when either fails.
    bool put(const Block &block);
    bool writeNow(const Block &block);

    QFileDevice *file;
    QString fileName;
    int handle = -1;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    // Queued blocks, the first one being written.
    std::deque<Block> queue;
    bool stopping = false;
    bool failed = false;
    bool noRoom = false;
    // Bytes written so far.
    qint64 written = 0;
    qint64 neededBytes = 0;
    MoxTarTempSpace::Space shortage;
    QString error;
};

#endif
