#include "moxlimitediodevice_p.h"

#include <QFileDevice>

#include <limits>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

namespace {

// readAt()'s answer when the window's device has no descriptor to read.
constexpr qint64 noDescriptor = -2;

} // namespace

MoxLimitedIODevice::MoxLimitedIODevice(QIODevice *dev, qint64 start, qint64 length,
                                       const QString &name)
    : dev(dev), file(qobject_cast<QFileDevice *>(dev)), start(start), length(length), name(name)
{
    setOpenMode(QIODevice::ReadOnly);
}

bool MoxLimitedIODevice::isSequential() const
{
    return dev && dev->isSequential();
}

bool MoxLimitedIODevice::open(QIODevice::OpenMode)
{
    next = 0;
    return QIODevice::open(QIODevice::ReadOnly);
}

void MoxLimitedIODevice::close()
{
    // The window closes; the archive's device stays open for other readers.
    QIODevice::close();
}

qint64 MoxLimitedIODevice::size() const
{
    return length;
}

bool MoxLimitedIODevice::seek(qint64 pos)
{
    // Negative positions are refused rather than seeking before the window.
    if (pos < 0 || !dev)
        return false;
    pos = qMin(pos, length);
    // A file read by position is left where its own reader has it.
    if (!dev->isSequential() && descriptor() < 0 && !dev->seek(start + pos))
        return false;
    next = pos;
    return QIODevice::seek(pos);
}

qint64 MoxLimitedIODevice::bytesAvailable() const
{
    return QIODevice::bytesAvailable();
}

qint64 MoxLimitedIODevice::readData(char *data, qint64 maxlen)
{
    maxlen = qMin(maxlen, length - next);
    if (maxlen <= 0)
        return 0;
    // Gone with its archive, or closed with it while the file stays.
    if (!dev || !dev->isOpen()) {
        setErrorString(
            QCoreApplication::translate("MoxArchive", "The archive of %1 is closed").arg(name));
        return -1;
    }
    qint64 got = readAt(data, maxlen);
    if (got == noDescriptor) {
        // Another window, or the archive's own reader, may have moved it.
        if (!dev->isSequential() && dev->pos() != start + next && !dev->seek(start + next)) {
            setErrorString(dev->errorString());
            return -1;
        }
        got = dev->read(data, maxlen);
        if (got < 0)
            setErrorString(dev->errorString());
    }
    if (got < 0)
        return -1;
    if (got == 0) {
        setErrorString(QCoreApplication::translate(
                           "MoxArchive", "The contents of %1 are incomplete: %2 bytes are missing")
                           .arg(name)
                           .arg(length - next));
        return -1;
    }
    next += got;
    return got;
}

int MoxLimitedIODevice::descriptor() const
{
#ifdef Q_OS_UNIX
    // A window reaching past the largest offset is left to the device,
    // which refuses the seek.
    if (!file || !file->isOpen() || !file->isReadable() || file->isSequential() || start < 0 ||
        length > std::numeric_limits<qint64>::max() - start)
        return -1;
    return file->handle();
#else
    return -1;
#endif
}

qint64 MoxLimitedIODevice::readAt(char *data, qint64 maxlen)
{
    const int fd = descriptor();
    if (fd < 0)
        return noDescriptor;
#ifdef Q_OS_UNIX
    // Bytes written through the file but still in its buffer are read too.
    if (file->bytesToWrite() > 0 && !file->flush()) {
        setErrorString(file->errorString());
        return -1;
    }
    const size_t want = size_t(qMin<qint64>(maxlen, std::numeric_limits<int>::max()));
    ssize_t got;
    do
        got = ::pread(fd, data, want, off_t(start + next));
    while (got < 0 && errno == EINTR);
    if (got < 0)
        setErrorString(qt_error_string(errno));
    return got < 0 ? -1 : qint64(got);
#else
    Q_UNUSED(data);
    Q_UNUSED(maxlen);
    return noDescriptor;
#endif
}

qint64 MoxLimitedIODevice::writeData(const char *, qint64)
{
    return -1;
}
