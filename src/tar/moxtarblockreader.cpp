/*
 * Serves forward-only reads and skips from one buffer, which refill() replaces once its bytes are
 * used up. On a seekable device a skip past the buffer becomes a seek, and the size of the next
 * read adapts to the gap; a sequential device or pull function has its skipped bytes read and
 * dropped. A failed read is remembered, and refill() then leaves the source alone.
 */
#include "tar/moxtarblockreader_p.h"

#include <QIODevice>

#include <cstring>
#include <utility>

namespace {

constexpr size_t PageSize = 4096;

} // namespace

MoxTarBlockReader::AlignedBlock::~AlignedBlock()
{
    qFreeAligned(data);
}

char *MoxTarBlockReader::AlignedBlock::reserve(qint64 size)
{
    if (size <= capacity)
        return data;
    // The old bytes are not carried over, which is fine because refill() runs only when the buffer
    // has been used up.
    qFreeAligned(data);
    data = static_cast<char *>(qMallocAligned(size_t(size), PageSize));
    Q_CHECK_PTR(data);
    capacity = size;
    return data;
}

void MoxTarBlockReader::AlignedBlock::swap(AlignedBlock &other) noexcept
{
    std::swap(data, other.data);
    std::swap(capacity, other.capacity);
}

MoxTarBlockReader::MoxTarBlockReader(QIODevice *device)
    : device(device), seekable(!device->isSequential())
{
    if (!seekable) {
        pull = [device](char *data, qint64 max) { return device->read(data, max); };
        return;
    }
    // Asked once: for a file each query is a system call.
    length = device->size();
    bufferStart = device->pos();
    devicePos = bufferStart;
}

MoxTarBlockReader::MoxTarBlockReader(Pull pull) : pull(std::move(pull)) {}

qint64 MoxTarBlockReader::read(char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        if (bufferPos == bufferFill && !refill())
            break;
        const qint64 n = qMin(size - done, bufferFill - bufferPos);
        std::memcpy(data + done, buffer.constData() + bufferPos, size_t(n));
        bufferPos += n;
        done += n;
    }
    return failed ? -1 : done;
}

bool MoxTarBlockReader::skipTo(qint64 position)
{
    Q_ASSERT(position >= pos());
    for (;;) {
        // The very end of the buffer counts as inside it, so getting there needs no seek and works
        // at the end of a stream too.
        if (position <= bufferStart + bufferFill) {
            bufferPos = position - bufferStart;
            return true;
        }
        if (seekable)
            break;
        bufferPos = bufferFill;
        if (!refill())
            return false;
    }
    // Beyond the read-ahead: a seek. Behind a large member the next read is
    // short, since more large ones may follow; behind a small one it grows.
    //
    // Seeking beyond the end would succeed on some devices and fail with a
    // warning on others; the data is missing either way.
    if (position > length || !device->seek(position))
        return false;
    const qint64 gap = position - (bufferStart + bufferFill);
    // With readAhead at 16384, a gap of 10000 raises it to 32768, while a gap of 65536 or more
    // drops it to 4096.
    readAhead = gap < LargeReadAhead ? qMin(readAhead * 2, LargeReadAhead) : SmallReadAhead;
    devicePos = position;
    bufferStart = position;
    bufferFill = 0;
    bufferPos = 0;
    return true;
}

bool MoxTarBlockReader::refill()
{
    if (failed)
        return false;
    bufferStart += bufferFill;
    bufferFill = 0;
    bufferPos = 0;
    if (!seekable) {
        // Four buffers take turns, this one and the three spares, so memory filled by one pull is
        // overwritten by the fourth pull after it.
        buffer.swap(spares[nextSpare]);
        nextSpare = (nextSpare + 1) % StreamSpares;
        const qint64 n = pull(buffer.reserve(StreamReadAhead), StreamReadAhead);
        failed = n < 0;
        // After a failure length stays -1, so a known length means the stream really ended.
        if (n == 0)
            length = bufferStart;
        bufferFill = qMax<qint64>(n, 0);
        return n > 0;
    }
    if (devicePos != bufferStart && !device->seek(bufferStart)) {
        failed = true;
        return false;
    }
    const qint64 n = device->read(buffer.reserve(LargeReadAhead), readAhead);
    if (n < 0) {
        failed = true;
        devicePos = -1;
        return false;
    }
    devicePos = bufferStart + n;
    bufferFill = n;
    readAhead = qMin(readAhead * 2, LargeReadAhead);
    return n > 0;
}
