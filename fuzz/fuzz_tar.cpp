// tar archives. Without MOX_FUZZ_TAR_MIME the input is a plain tar archive
// read from memory; with it, the input is a compressed file of that mime type,
// which the reader decompresses into a temporary copy first, up to a
// ceiling.
#include "fuzzharness.h"

#include <MoxArchive/moxtar.h>

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MoxFuzz::initialize();
#ifdef MOX_FUZZ_TAR_MIME
    const QString path =
        MoxFuzz::writeScratchFile(QStringLiteral("input.tar"), MoxFuzz::wrap(data, size));
    MoxTar archive(path, QStringLiteral(MOX_FUZZ_TAR_MIME));
    // A bomb stops at the ceiling instead of filling the disk with its
    // copy; no real seed comes near it.
    archive.setMaximumUncompressedSize(qint64(64) << 20);
    MoxFuzz::exerciseArchive(archive);
#else
    QByteArray bytes = MoxFuzz::wrap(data, size);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    MoxTar archive(&buffer);
    MoxFuzz::exerciseArchive(archive);
#endif
    return 0;
}
