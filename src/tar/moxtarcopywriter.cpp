/*
 * Writes blocks at given offsets of a file: on Unix, when the file has a handle, through a queue
 * emptied by a thread that the first write() starts, otherwise directly in write(). The queue
 * holds pointers, not copies, so a block's memory must stay unchanged until release() returns for
 * it. The mutex guards what both threads share, and after one failure no further block is written.
 */
#include "tar/moxtarcopywriter_p.h"

#include <QFileDevice>

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

MoxTarCopyWriter::MoxTarCopyWriter(QFileDevice *file) : file(file), fileName(file->fileName())
{
#ifdef Q_OS_UNIX
    // The thread writes at offsets through the handle and never touches
    // the device, which stays the caller's alone.
    handle = file->handle();
#endif
}

MoxTarCopyWriter::~MoxTarCopyWriter()
{
    if (!thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // run() returns only once the queue is empty, so blocks still waiting are dealt with
        // before the join and their memory must last until then.
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

bool MoxTarCopyWriter::write(const char *data, qint64 size, qint64 offset)
{
    if (handle < 0) {
        failed = failed || !put({data, size, offset});
        return !failed;
    }
    if (!thread.joinable())
        thread = std::thread([this] { run(); });
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (failed)
            return false;
        queue.push_back({data, size, offset});
    }
    changed.notify_all();
    // True means queued, not written: an error on the thread shows in a later write() or in
    // finish().
    return true;
}

void MoxTarCopyWriter::release(const char *data, qint64 size)
{
    const auto reads = [data, size](const Block &b) {
        // Ranges that merely touch do not overlap: a queued block of bytes 0 to 99 does not hold
        // up the release of bytes 100 to 199.
        return b.data < data + size && data < b.data + b.size;
    };
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return std::none_of(queue.begin(), queue.end(), reads); });
}

bool MoxTarCopyWriter::finish()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return queue.empty(); });
    return !failed;
}

void MoxTarCopyWriter::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty())
            return;
        // The block stays queued while it is written without the lock, so release() and finish()
        // keep waiting for it.
        const Block block = queue.front();
        bool ok = !failed;
        if (ok) {
            lock.unlock();
            ok = put(block);
            lock.lock();
        }
        // After a failure the blocks still queued are dropped.
        failed = failed || !ok;
        queue.pop_front();
        changed.notify_all();
    }
}

bool MoxTarCopyWriter::put(const Block &block)
{
    const MoxTarTempSpace::Space space = MoxTarTempSpace::query(fileName);
    if (!MoxTarTempSpace::leavesReserve(space, block.size)) {
        noRoom = true;
        // With 3 MiB written and a block of 1 MiB refused, this is 4 MiB.
        neededBytes = written + block.size;
        shortage = space;
        return false;
    }
    if (!writeNow(block))
        return false;
    written += block.size;
    return true;
}

bool MoxTarCopyWriter::writeNow(const Block &block)
{
#ifdef Q_OS_UNIX
    if (handle >= 0) {
        const char *data = block.data;
        qint64 size = block.size;
        qint64 offset = block.offset;
        while (size > 0) {
            const ssize_t n = pwrite(handle, data, size_t(size), off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A write of zero bytes sets no errno, so it is reported as a full disk.
                error = qt_error_string(n == 0 ? ENOSPC : errno);
                return false;
            }
            data += n;
            size -= n;
            offset += n;
        }
        return true;
    }
#endif
    if ((file->pos() != block.offset && !file->seek(block.offset)) ||
        file->write(block.data, block.size) != block.size) {
        error = file->errorString();
        return false;
    }
    return true;
}
