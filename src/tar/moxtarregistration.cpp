// The tar format's entry in the library's table of formats.
#include <MoxArchive/moxtar.h>

#include "core/moxarchiveformat_p.h"
#include "tar/moxtarheader_p.h"

#ifdef MOX_TAR_COMPRESSION
#include "compression/moxcompressionformats_p.h"

#include <MoxArchive/moxcompressiondevice.h>

#include <QMimeDatabase>
#endif

namespace {

using Private = MoxArchiveFormatPrivate;

// Plain tar, then "tar." with each compression's suffixes and the short
// forms, as the compression table names them.
QList<Private::Variant> variants()
{
    QList<Private::Variant> list = {
        {QStringLiteral("tar"), QStringLiteral("application/x-tar"), true}};
#ifdef MOX_TAR_COMPRESSION
    for (const MoxCompressionDevice::StreamFormat &format : MoxCompressionDevice::streamFormats()) {
        const QString &mimeType = format.tarMimeTypes.first();
        for (const QString &suffix : format.suffixes)
            list.append({QStringLiteral("tar.") + suffix, mimeType, format.writable});
        for (const QString &suffix : format.tarSuffixes)
            list.append({suffix, mimeType, format.writable});
    }
#endif
    return list;
}

QStringList mimeTypes()
{
    QStringList list{QStringLiteral("application/x-tar")};
#ifdef MOX_TAR_COMPRESSION
    for (const MoxCompressionDevice::StreamFormat &format : MoxCompressionDevice::streamFormats())
        list << format.tarMimeTypes;
#endif
    return list;
}

// A compressed stream, known by its magic as MoxTar knows it when it opens
// a file, is taken for a compressed tar; a tar block by the checks the
// reader makes of every header.
Private::Evidence examine(const MoxArchiveFormatProbe &probe)
{
    const QByteArray &head = probe.head();
#ifdef MOX_TAR_COMPRESSION
    const QMimeType type = QMimeDatabase().mimeTypeForData(head);
    if (type.isValid() && !type.isDefault() && MoxCompressionFormats::forMimeType(type))
        return Private::Signature;
#endif
    if (head.size() < MoxTarHeader::BlockSize || MoxTarHeader::isEndOfArchive(head.constData()))
        return Private::NoEvidence;
    if (MoxTarHeader::hasUstarMagic(head.constData()) ||
        MoxTarHeader::v7ChecksumMatches(head.constData()))
        return Private::ValidHeader;
    return Private::NoEvidence;
}

} // namespace

const MoxArchiveFormatPrivate &moxTarFormat()
{
    static const Private format = {
        QStringLiteral("tar"),
        variants(),
        mimeTypes(),
        MoxArchiveFormat::Read | MoxArchiveFormat::Write | MoxArchiveFormat::Append |
            MoxArchiveFormat::OnDevice,
        [](const QString &fileName, const QString &mimeType) -> MoxArchive * {
            return new MoxTar(fileName, mimeType);
        },
        [](QIODevice *device) -> MoxArchive * { return new MoxTar(device); },
        examine,
    };
    return format;
}
