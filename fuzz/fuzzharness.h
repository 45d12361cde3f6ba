// Shared driver of the fuzz targets: every target turns its input into an
// archive or a device and hands it to one of these functions, which go
// through everything a caller can do with it.
#ifndef FUZZHARNESS_H
#define FUZZHARNESS_H

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

class MoxArchive;
class QIODevice;

namespace MoxFuzz {

// Sets the process up once: a core application, logging that runs but
// prints nothing (MOX_FUZZ_LOG=1 prints it), a scratch folder.
void initialize();

// The input as a byte array that shares the fuzzer's buffer, so that a read
// past its end is caught by AddressSanitizer.
QByteArray wrap(const uint8_t *data, size_t size);

// Writes data to a file in the scratch folder and returns its path.
QString writeScratchFile(const QString &name, const QByteArray &data);

// Opens archive read-only, walks the whole tree, reads every file through
// data() and through createDevice() with a few seeks, extracts the tree into
// a scratch folder that it checks stays confined, and closes the archive.
void exerciseArchive(MoxArchive &archive);

// Reads an open device to its end (at most a bounded amount), then seeks
// backwards and forwards and past the end. expectedSize is the size the
// device should have, or -1 when unknown.
void exerciseDevice(QIODevice *dev, qint64 expectedSize);

} // namespace MoxFuzz

#endif
