// Appending to a hostile archive: the input is opened read-write from memory
// in the format MOX_FUZZ_APPEND names (tar, zip or 7z), a directory, a file
// and a link are added, and the result is read back whole.
#include "fuzzharness.h"

#include <MoxArchive/moxarchiveformat.h>
#ifdef MOX_HAVE_SEVENZIP
#include "sevenzipcrc.h"
#endif

#include <QBuffer>

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MoxFuzz::initialize();
    // A real copy: the archive writes into it.
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const MoxArchiveFormat format = MoxArchiveFormat::forName(QStringLiteral(MOX_FUZZ_APPEND));
#ifdef MOX_HAVE_SEVENZIP
    if (format.name() == QLatin1String("7z"))
        fixSevenZipCrcs(bytes);
#endif
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    {
        const std::unique_ptr<MoxArchive> archive(format.create(&buffer));
        if (archive->open(QIODevice::ReadWrite)) {
            archive->writeDir(QStringLiteral("fuzz-dir"));
            archive->writeFile(QStringLiteral("fuzz-dir/added.txt"), QByteArray("added\n"));
            archive->writeSymLink(QStringLiteral("fuzz-link"), QStringLiteral("fuzz-dir"));
        }
        if (archive->isOpen())
            archive->close();
    }
    if (!buffer.isOpen())
        buffer.open(QIODevice::ReadOnly);
    buffer.seek(0);
    const std::unique_ptr<MoxArchive> readBack(format.create(&buffer));
    MoxFuzz::exerciseArchive(*readBack);
    return 0;
}
