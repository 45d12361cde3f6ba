#ifndef MOXARC_HELDCONTENTS_H
#define MOXARC_HELDCONTENTS_H

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QTemporaryFile>

#include <memory>

// The contents of a member, read now and written out later: in memory up
// to a few MiB, in a temporary file beyond. Why they could not be read in
// full is kept with the bytes that were read.
class HeldContents
{
public:
    // Reads the size bytes of dev, in place of what was held. False only
    // when they cannot be stored (storeError()); a device that fails or
    // ends early is kept as readError() or missing().
    bool hold(QIODevice *dev, qint64 size);

    // The bytes held, from their start, size() of them.
    QIODevice *bytes();
    qint64 size() const { return held; }

    // What the device said when it failed; empty when it did not.
    const QString &readError() const { return failure; }
    // The bytes the device did not deliver when it ended early.
    qint64 missing() const { return missingBytes; }
    QString storeError() const;

private:
    QIODevice *storeFor(qint64 size);

    QByteArray memory;
    QBuffer buffer;
    std::unique_ptr<QTemporaryFile> spill;
    QIODevice *store = nullptr;
    qint64 held = 0;
    qint64 missingBytes = 0;
    QString failure;
};

#endif
