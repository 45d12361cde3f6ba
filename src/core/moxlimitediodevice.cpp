#include "moxlimitediodevice_p.h"

MoxLimitedIODevice::MoxLimitedIODevice(QIODevice *dev, qint64 start, qint64 length)
    : dev(dev), start(start), length(length)
{
    dev->seek(start);
    setOpenMode(QIODevice::ReadOnly);
}

bool MoxLimitedIODevice::isSequential() const
{
    return dev->isSequential();
}

bool MoxLimitedIODevice::open(QIODevice::OpenMode mode)
{
    if (mode & QIODevice::ReadOnly)
        dev->seek(start);
    setOpenMode(QIODevice::ReadOnly);
    return true;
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
    const bool ok = dev->seek(start + pos);
    if (ok)
        QIODevice::seek(pos);
    return ok;
}

qint64 MoxLimitedIODevice::bytesAvailable() const
{
    return QIODevice::bytesAvailable();
}

qint64 MoxLimitedIODevice::readData(char *data, qint64 maxlen)
{
    maxlen = qMin(maxlen, length - pos());
    if (maxlen <= 0)
        return 0;
    return dev->read(data, maxlen);
}

qint64 MoxLimitedIODevice::writeData(const char *, qint64)
{
    return -1;
}
