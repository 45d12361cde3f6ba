// Appending to a hostile archive: the input is opened read-write from memory
// (MOX_FUZZ_APPEND: tar, zip or 7z), a directory, a file and a link are
// added, and the result is read back whole.
#include "fuzzharness.h"

#include <MoxArchive/moxarchive.h>

#include <QBuffer>

#include <memory>

#if MOX_FUZZ_APPEND == 1
#include <MoxArchive/moxtar.h>
using Format = MoxTar;
#elif MOX_FUZZ_APPEND == 2
#include <MoxArchive/moxzip.h>
using Format = MoxZip;
#else
#include "sevenzipcrc.h"
#include <MoxArchive/mox7zip.h>
using Format = Mox7Zip;
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MoxFuzz::initialize();
    // A real copy: the archive writes into it.
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
#if MOX_FUZZ_APPEND == 3
    fixSevenZipCrcs(bytes);
#endif
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    {
        Format archive(&buffer);
        if (archive.open(QIODevice::ReadWrite)) {
            archive.writeDir(QStringLiteral("fuzz-dir"));
            archive.writeFile(QStringLiteral("fuzz-dir/added.txt"), QByteArray("added\n"));
            archive.writeSymLink(QStringLiteral("fuzz-link"), QStringLiteral("fuzz-dir"));
        }
        if (archive.isOpen())
            archive.close();
    }
    if (!buffer.isOpen())
        buffer.open(QIODevice::ReadOnly);
    buffer.seek(0);
    Format readBack(&buffer);
    MoxFuzz::exerciseArchive(readBack);
    return 0;
}
