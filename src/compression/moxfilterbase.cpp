#include <MoxArchive/moxfilterbase.h>

#include <QIODevice>

class MoxFilterBasePrivate
{
public:
    MoxFilterBase::FilterFlags filterFlags = MoxFilterBase::StandardHeaders;
    QIODevice *device = nullptr;
    bool autoDelete = false;
};

MoxFilterBase::MoxFilterBase() : d(new MoxFilterBasePrivate) {}

MoxFilterBase::~MoxFilterBase()
{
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

void MoxFilterBase::virtual_hook(int, void *) {}
