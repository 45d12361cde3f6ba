#include "moxlimitediodevice_p.h"

MoxLimitedIODevice::MoxLimitedIODevice(QIODevice *dev, qint64 start, qint64 length,
                                       const QString &name)
    : dev(dev), start(start), length(length), name(name)
{
    setOpenMode(QIODevice::ReadOnly);
}

bool MoxLimitedIODevice::isSequential() const
{
    return dev->isSequential();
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
    if (pos < 0)
        return false;
    pos = qMin(pos, length);
    if (!dev->isSequential() && !dev->seek(start + pos))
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
    // Another window, or the archive's own reader, may have moved it.
    if (!dev->isSequential() && dev->pos() != start + next && !dev->seek(start + next)) {
        setErrorString(dev->errorString());
        return -1;
    }
    const qint64 got = dev->read(data, maxlen);
    if (got < 0) {
        setErrorString(dev->errorString());
        return -1;
    }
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

qint64 MoxLimitedIODevice::writeData(const char *, qint64)
{
    return -1;
}
