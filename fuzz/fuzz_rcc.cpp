// Qt resource files. The reader registers a file with Qt's resource system,
// so the input goes through a file in the scratch folder.
#include "fuzzharness.h"

#include <MoxArchive/moxrcc.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MoxFuzz::initialize();
    const QString path =
        MoxFuzz::writeScratchFile(QStringLiteral("input.rcc"), MoxFuzz::wrap(data, size));
    MoxRcc archive(path);
    MoxFuzz::exerciseArchive(archive);
    return 0;
}
