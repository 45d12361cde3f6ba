// The ar format's entry in the library's table of formats.
#include <MoxArchive/moxar.h>

#include "core/moxarchiveformat_p.h"

namespace {

using Private = MoxArchiveFormatPrivate;

// The global header; its eighth byte, a newline, the reader passes over.
Private::Evidence examine(const MoxArchiveFormatProbe &probe)
{
    return probe.head().startsWith("!<arch>") ? Private::Signature : Private::NoEvidence;
}

} // namespace

const MoxArchiveFormatPrivate &moxArFormat()
{
    static const Private format = {
        QStringLiteral("ar"),
        {{QStringLiteral("a"), QStringLiteral("application/x-archive"), false},
         {QStringLiteral("ar"), QStringLiteral("application/x-archive"), false},
         {QStringLiteral("deb"), QStringLiteral("application/vnd.debian.binary-package"), false}},
        {QStringLiteral("application/x-archive"),
         QStringLiteral("application/vnd.debian.binary-package")},
        MoxArchiveFormat::Read | MoxArchiveFormat::OnDevice,
        [](const QString &fileName, const QString &) -> MoxArchive * {
            return new MoxAr(fileName);
        },
        [](QIODevice *device) -> MoxArchive * { return new MoxAr(device); },
        examine,
    };
    return format;
}
