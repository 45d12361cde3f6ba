/*
 * Moves bytes from the input buffer to the output buffer by plain copying. Both uncompress() and
 * compress() end in copy(), which takes as much as the two buffers allow and advances the pointers
 * and counts they share. The caller sets both buffers first and refills whichever has run out.
 */
#include "compression/moxnonefilter_p.h"

#include <cstring>

class MoxNoneFilterPrivate
{
public:
    int mode = 0;
    uint outRoom = 0;
    uint inLeft = 0;
    const char *nextIn = nullptr;
    char *nextOut = nullptr;
};

MoxNoneFilter::MoxNoneFilter() : d(new MoxNoneFilterPrivate) {}

MoxNoneFilter::~MoxNoneFilter()
{
    delete d;
}

bool MoxNoneFilter::init(int mode)
{
    d->mode = mode;
    d->inLeft = 0;
    d->nextIn = nullptr;
    return true;
}

int MoxNoneFilter::mode() const
{
    return d->mode;
}

bool MoxNoneFilter::terminate()
{
    return true;
}

void MoxNoneFilter::reset() {}

bool MoxNoneFilter::readHeader()
{
    return true;
}

bool MoxNoneFilter::writeHeader(const QByteArray &)
{
    return true;
}

void MoxNoneFilter::setOutBuffer(char *data, uint maxlen)
{
    d->nextOut = data;
    d->outRoom = maxlen;
}

void MoxNoneFilter::setInBuffer(const char *data, uint size)
{
    d->nextIn = data;
    d->inLeft = size;
}

int MoxNoneFilter::inBufferAvailable() const
{
    return int(d->inLeft);
}

int MoxNoneFilter::outBufferAvailable() const
{
    return int(d->outRoom);
}

MoxFilterBase::Result MoxNoneFilter::uncompress()
{
    return copy();
}

MoxFilterBase::Result MoxNoneFilter::compress(bool)
{
    return copy();
}

MoxFilterBase::Result MoxNoneFilter::copy()
{
    // The finish flag of compress() plays no part here: empty input alone gives End. With 10 bytes
    // in and room for 4 at a time, the calls move 4, 4 and 2, and a fourth gives End.
    if (d->inLeft < 1)
        return End;
    const uint n = qMin(d->inLeft, d->outRoom);
    if (n > 0)
        memcpy(d->nextOut, d->nextIn, n);
    d->nextIn += n;
    d->nextOut += n;
    d->inLeft -= n;
    d->outRoom -= n;
    return Ok;
}
