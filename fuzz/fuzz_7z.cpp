// 7z archives read from memory.
#include "fuzzharness.h"

#include <MoxArchive/mox7zip.h>

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MoxFuzz::initialize();
    QByteArray bytes = MoxFuzz::wrap(data, size);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    Mox7Zip archive(&buffer);
    MoxFuzz::exerciseArchive(archive);
    return 0;
}
