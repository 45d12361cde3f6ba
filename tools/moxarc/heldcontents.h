#ifndef MOXARC_HELDCONTENTS_H
#define MOXARC_HELDCONTENTS_H

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QTemporaryFile>

#include <memory>

// What a copy of a member's contents came to: whether every byte read was
// written, and why fewer bytes than its size were read.
struct ContentsCopy
{
    bool written = true;
    // What the device said when it failed; empty when it did not.
    QString readError;
    // The bytes it did not deliver when it ended early.
    qint64 missing = 0;
};

// Copies the size bytes of from to to, stopping where a write fails.
ContentsCopy copyContents(QIODevice *from, qint64 size, QIODevice *to);

// The contents of a member, read now and written out later: in memory up
// to a few MiB, in a temporary file beyond. Why they could not be read in
// full is kept with the bytes that were read.
class HeldContents
{
public:
    // Reads the size bytes of dev, in place of what was held. False only
    // when they cannot be stored (storeError()); a device that fails or
    // ends early is kept in read().
    bool hold(QIODevice *dev, qint64 size);

    // The bytes held, from their start, size() of them.
    QIODevice *bytes();
    qint64 size() const { return store ? store->size() : 0; }
    const ContentsCopy &read() const { return copy; }
    QString storeError() const;

private:
    QIODevice *storeFor(qint64 size);

    QByteArray memory;
    QBuffer buffer;
    std::unique_ptr<QTemporaryFile> spill;
    QIODevice *store = nullptr;
    ContentsCopy copy;
};

#endif
