// 7z archives read from memory, their start header CRCs made to fit.
#include "fuzzharness.h"
#include "sevenzipcrc.h"

#include <MoxArchive/mox7zip.h>

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MoxFuzz::initialize();
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    fixSevenZipCrcs(bytes);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    Mox7Zip archive(&buffer);
    MoxFuzz::exerciseArchive(archive);
    return 0;
}
