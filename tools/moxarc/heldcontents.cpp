/*
 * Moves a member's bytes from a device into a store and hands them back for reading later. hold()
 * picks and empties the store through storeFor(), then fills it with copyContents(); bytes()
 * rewinds it. The store belongs to the object, so what bytes() returned must not be used across
 * the next hold().
 */
#include "heldcontents.h"

namespace {

// Beyond this the contents go to a temporary file.
constexpr qint64 inMemory = 4 * 1024 * 1024;
constexpr qint64 chunkSize = 1024 * 1024;

} // namespace

ContentsCopy copyContents(QIODevice *from, qint64 size, QIODevice *to)
{
    ContentsCopy copy;
    QByteArray buffer(int(qMin(size, chunkSize)), Qt::Uninitialized);
    qint64 remaining = size;
    qint64 got = 0;
    while (remaining > 0) {
        got = from->read(buffer.data(), qMin<qint64>(buffer.size(), remaining));
        if (got <= 0)
            break;
        if (to->write(buffer.constData(), got) != got) {
            copy.written = false;
            return copy;
        }
        remaining -= got;
    }
    // With 10 bytes asked for and a device that ends after 7, missing is 3; after a full read it
    // is 0.
    if (got < 0)
        copy.readError = from->errorString();
    else
        copy.missing = remaining;
    return copy;
}

// Where contents of size bytes go, emptied; null when the temporary file
// cannot be made or emptied.
QIODevice *HeldContents::storeFor(qint64 size)
{
    if (size <= inMemory) {
        // QBuffer refuses a new array while it is open, so it is closed first.
        buffer.close();
        memory.clear();
        memory.reserve(size);
        buffer.setBuffer(&memory);
        buffer.open(QIODevice::ReadWrite);
        return &buffer;
    }
    if (!spill) {
        spill = std::make_unique<QTemporaryFile>();
        if (!spill->open())
            return nullptr;
    }
    if (!spill->resize(0) || !spill->seek(0))
        return nullptr;
    return spill.get();
}

bool HeldContents::hold(QIODevice *dev, qint64 size)
{
    copy = ContentsCopy();
    store = storeFor(size);
    if (!store)
        return false;
    copy = copyContents(dev, size, store);
    return copy.written;
}

QIODevice *HeldContents::bytes()
{
    if (store)
        store->seek(0);
    return store;
}

QString HeldContents::storeError() const
{
    return store ? store->errorString() : spill ? spill->errorString() : QString();
}
