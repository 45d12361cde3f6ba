#ifndef MOX7ZIPENCODER_P_H
#define MOX7ZIPENCODER_P_H

#include <MoxArchive/moxfilterbase.h>

#include <QByteArray>
#include <QString>

#include <memory>

class QIODevice;

// Compresses one LZMA2 stream as its bytes come and writes the packed bytes
// to a device at its current position, and to a second one when given (a
// copy that can be read again). Memory: the coder's state and one block.
class Mox7ZipEncoder
{
public:
    Mox7ZipEncoder(QIODevice *out, QIODevice *copy = nullptr);
    ~Mox7ZipEncoder();

    // False when the coder cannot be set up or a device refuses bytes;
    // failedDevice() then tells which.
    bool write(const char *data, qint64 size);
    // Flushes the stream's end; nothing may be written after.
    bool finish();

    quint64 unpackedSize() const { return unpacked; }
    quint64 packedSize() const { return packed; }
    // CRC-32 of the unpacked bytes.
    quint32 crc() const { return crcValue; }
    // The device that refused bytes, or null when the coder failed.
    QIODevice *failedDevice() const { return refusedBy; }

private:
    bool run(bool finishing);
    bool put(const char *data, qint64 size);

    std::unique_ptr<MoxFilterBase> filter;
    QIODevice *out;
    QIODevice *copy;
    QIODevice *refusedBy = nullptr;
    QByteArray block;
    quint64 unpacked = 0;
    quint64 packed = 0;
    quint32 crcValue = 0;
    bool failed = false;
    bool finished = false;
};

#endif
