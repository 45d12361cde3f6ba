// The Qt resource file's entry in the library's table of formats.
#include <MoxArchive/moxrcc.h>

#include "core/moxarchiveformat_p.h"

#include <QtEndian>

namespace {

using Private = MoxArchiveFormatPrivate;

// "qres" and a version the reader knows (see rcc/moxrccformat_p.h).
Private::Evidence examine(const MoxArchiveFormatProbe &probe)
{
    const QByteArray &head = probe.head();
    if (head.size() < 8 || !head.startsWith("qres"))
        return Private::NoEvidence;
    const quint32 version = qFromBigEndian<quint32>(head.constData() + 4);
    return version >= 1 && version <= 3 ? Private::Signature : Private::NoEvidence;
}

} // namespace

// The shared mime database has no name for resource files.
const MoxArchiveFormatPrivate &moxRccFormat()
{
    static const Private format = {
        QStringLiteral("rcc"),
        {{QStringLiteral("rcc"), QString(), false}},
        {},
        MoxArchiveFormat::Read,
        [](const QString &fileName, const QString &) -> MoxArchive * {
            return new MoxRcc(fileName);
        },
        nullptr,
        examine,
    };
    return format;
}
