#ifndef MOXTARCOPYWRITER_P_H
#define MOXTARCOPYWRITER_P_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <condition_variable>
#include <mutex>
#include <thread>

class QFileDevice;

// Writes the temporary copy of a compressed tar on a thread of its own, so
// that the kernel's copy into the page cache runs beside the decoding
// instead of after each block. Blocks go out in order, one at a time, at
// the offsets given; a failure shows at the next call. Without a file
// handle to write at an offset, it writes through the device at once.
class MoxTarCopyWriter
{
public:
    explicit MoxTarCopyWriter(QFileDevice *file);
    ~MoxTarCopyWriter();
    MoxTarCopyWriter(const MoxTarCopyWriter &) = delete;
    MoxTarCopyWriter &operator=(const MoxTarCopyWriter &) = delete;

    // Queues size bytes (at most BlockSize) for offset; false when a write
    // failed, with errorString() telling why.
    bool write(const char *data, qint64 size, qint64 offset);
    // Waits for the queued writes; false when one failed.
    bool finish();
    QString errorString() const { return error; }

    static constexpr qint64 BlockSize = 1024 * 1024;

private:
    void run();
    bool writeNow(const char *data, qint64 size, qint64 offset);

    QFileDevice *file;
    int handle = -1;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    // Two blocks: one being written, one being filled.
    QByteArray blocks[2];
    int filling = 0;
    // The block being written: its index, size and offset; -1 for none.
    int pending = -1;
    qint64 pendingSize = 0;
    qint64 pendingOffset = 0;
    bool stopping = false;
    bool failed = false;
    QString error;
};

#endif
