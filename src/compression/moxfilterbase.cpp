/*
 * Keeps the settings the compression filters share and supplies default behaviour for hooks a
 * codec need not override. The setters only store values; the gzip filter, for one, reads level
 * and thread count in init(), so they are set before it.
 */
#include <MoxArchive/moxfilterbase.h>

#include <QIODevice>
#include <QThread>

class MoxFilterBasePrivate
{
public:
    MoxFilterBase::FilterFlags filterFlags = MoxFilterBase::StandardHeaders;
    QIODevice *device = nullptr;
    bool autoDelete = false;
    int threadCount = 1;
    int compressionLevel = -1;
};

MoxFilterBase::MoxFilterBase() : d(new MoxFilterBasePrivate) {}

MoxFilterBase::~MoxFilterBase()
{
    // With autoDelete set, the filter owns the device.
    if (d->autoDelete)
        delete d->device;
    delete d;
}

bool MoxFilterBase::terminate()
{
    return true;
}

void MoxFilterBase::reset() {}

bool MoxFilterBase::inBufferEmpty() const
{
    return inBufferAvailable() == 0;
}

bool MoxFilterBase::outBufferFull() const
{
    return outBufferAvailable() == 0;
}

void MoxFilterBase::setDevice(QIODevice *dev, bool autodelete)
{
    d->device = dev;
    d->autoDelete = autodelete;
}

QIODevice *MoxFilterBase::device() const
{
    return d->device;
}

void MoxFilterBase::setFilterFlags(FilterFlags flags)
{
    d->filterFlags = flags;
}

MoxFilterBase::FilterFlags MoxFilterBase::filterFlags() const
{
    return d->filterFlags;
}

void MoxFilterBase::setThreadCount(int count)
{
    // Negative counts become 0, which effectiveThreadCount() resolves to the machine's ideal
    // count, at least 1.
    d->threadCount = qMax(0, count);
}

int MoxFilterBase::threadCount() const
{
    return d->threadCount;
}

int MoxFilterBase::effectiveThreadCount() const
{
    return d->threadCount == 0 ? qMax(1, QThread::idealThreadCount()) : d->threadCount;
}

void MoxFilterBase::setCompressionLevel(int level)
{
    // Stored unchecked: a level the codec lacks is refused later, as when MoxGzipFilter::init()
    // returns false.
    d->compressionLevel = level;
}

int MoxFilterBase::compressionLevel() const
{
    return d->compressionLevel;
}

void MoxFilterBase::virtual_hook(int, void *) {}
