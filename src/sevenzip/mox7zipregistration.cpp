// The 7z format's entry in the library's table of formats.
#include <MoxArchive/mox7zip.h>

#include "core/moxarchiveformat_p.h"
#include "sevenzip/mox7zip_p.h"

namespace {

using Private = MoxArchiveFormatPrivate;

// Looks at the leading bytes alone: they either start with the signature or give no evidence, with
// no grade between.
Private::Evidence examine(const MoxArchiveFormatProbe &probe)
{
    return probe.head().startsWith(Mox7ZipPrivate::signature()) ? Private::Signature
                                                                : Private::NoEvidence;
}

} // namespace

const MoxArchiveFormatPrivate &mox7ZipFormat()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Both factories make a new Mox7Zip on each call; the file name one ignores its second
    // string.
    static const Private format = {
        QStringLiteral("7z"),
        {{QStringLiteral("7z"), QStringLiteral("application/x-7z-compressed"), true}},
        {QStringLiteral("application/x-7z-compressed")},
        MoxArchiveFormat::Read | MoxArchiveFormat::Write | MoxArchiveFormat::Append |
            MoxArchiveFormat::OnDevice,
        [](const QString &fileName, const QString &) -> MoxArchive * {
            return new Mox7Zip(fileName);
        },
        [](QIODevice *device) -> MoxArchive * { return new Mox7Zip(device); },
        examine,
    };
    return format;
}
