#include "tar/moxtarcopywriter_p.h"

#include <QFileDevice>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

MoxTarCopyWriter::MoxTarCopyWriter(QFileDevice *file) : file(file)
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
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

bool MoxTarCopyWriter::write(const char *data, qint64 size, qint64 offset)
{
    if (handle < 0) {
        if (file->pos() != offset && !file->seek(offset))
            return false;
        if (file->write(data, size) == size)
            return true;
        error = file->errorString();
        return false;
    }
    if (!thread.joinable())
        thread = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return !pending; });
    if (failed)
        return false;
    pending = data;
    pendingSize = size;
    pendingOffset = offset;
    lock.unlock();
    changed.notify_all();
    return true;
}

void MoxTarCopyWriter::release(const char *data, qint64 size)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this, data, size] {
        return !pending || pending >= data + size || pending + pendingSize <= data;
    });
}

bool MoxTarCopyWriter::finish()
{
    if (handle < 0)
        return error.isEmpty();
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return !pending; });
    return !failed;
}

void MoxTarCopyWriter::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || pending; });
        if (!pending)
            return;
        const char *data = pending;
        const qint64 size = pendingSize;
        const qint64 offset = pendingOffset;
        lock.unlock();
        const bool ok = writeNow(data, size, offset);
        const int saved = errno;
        lock.lock();
        if (!ok) {
            failed = true;
            error = qt_error_string(saved);
        }
        pending = nullptr;
        changed.notify_all();
    }
}

bool MoxTarCopyWriter::writeNow(const char *data, qint64 size, qint64 offset)
{
#ifdef Q_OS_UNIX
    while (size > 0) {
        const ssize_t n = pwrite(handle, data, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
    Q_UNUSED(offset);
    return false;
#endif
}
