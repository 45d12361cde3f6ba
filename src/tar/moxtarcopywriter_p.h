#ifndef MOXTARCOPYWRITER_P_H
#define MOXTARCOPYWRITER_P_H

#include <QString>
#include <QtGlobal>

#include <condition_variable>
#include <mutex>
#include <thread>

class QFileDevice;

// Writes the temporary copy of a compressed tar on a thread of its own, so
// that the kernel's copy into the page cache runs beside the decoding
// instead of after each block. Blocks go out in order, one at a time, at
// the offsets given, straight from the caller's memory; a failure shows at
// the next call. Without a file handle to write at an offset, it writes
// through the device at once.
class MoxTarCopyWriter
{
public:
    explicit MoxTarCopyWriter(QFileDevice *file);
    ~MoxTarCopyWriter();
    MoxTarCopyWriter(const MoxTarCopyWriter &) = delete;
    MoxTarCopyWriter &operator=(const MoxTarCopyWriter &) = delete;

    // Queues the size bytes at data for offset, after the write before
    // them is done; data stays untouched until then (see release()). False
    // when a write failed, with errorString() telling why.
    bool write(const char *data, qint64 size, qint64 offset);
    // Waits for the queued write when it reads the size bytes at data, so
    // that they may be overwritten.
    void release(const char *data, qint64 size);
    // Waits for the queued write; false when one failed.
    bool finish();
    QString errorString() const { return error; }

private:
    void run();
    bool writeNow(const char *data, qint64 size, qint64 offset);

    QFileDevice *file;
    int handle = -1;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    // The bytes being written and where they go; null for none.
    const char *pending = nullptr;
    qint64 pendingSize = 0;
    qint64 pendingOffset = 0;
    bool stopping = false;
    bool failed = false;
    QString error;
};

#endif
