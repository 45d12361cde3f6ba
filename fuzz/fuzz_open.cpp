// Any input, opened through the library's table of formats: the content
// chooses the reader (the file has no suffix to go by), which then reads it
// through the harness. 7z start headers get CRCs that fit, as in fuzz_7z.
#include "fuzzharness.h"

#include <MoxArchive/moxarchiveformat.h>
#ifdef MOX_HAVE_TAR
#include <MoxArchive/moxtar.h>
#endif
#ifdef MOX_HAVE_SEVENZIP
#include "sevenzipcrc.h"
#endif

#include <QBuffer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_open: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MoxFuzz::initialize();
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
#ifdef MOX_HAVE_SEVENZIP
    fixSevenZipCrcs(bytes);
#endif
    // From memory and from a file, the same answer.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const MoxArchiveFormat format = MoxArchiveFormat::forContent(&buffer);
    if (buffer.pos() != 0)
        fail("forContent() moved the device");

    const QString path = MoxFuzz::writeScratchFile(QStringLiteral("input"), bytes);
    if (MoxArchiveFormat::forFile(path) != format)
        fail("forFile() and forContent() disagree");
    if (!format.isValid())
        return 0;
    std::unique_ptr<MoxArchive> archive(format.create(path));
#ifdef MOX_HAVE_TAR
    // A bomb stops at the ceiling instead of filling the disk with its copy.
    if (auto *tar = dynamic_cast<MoxTar *>(archive.get()))
        tar->setMaximumUncompressedSize(qint64(64) << 20);
#endif
    MoxFuzz::exerciseArchive(*archive);
    return 0;
}
