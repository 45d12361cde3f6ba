#include "formats.h"

#include <QMimeDatabase>

#ifdef MOX_HAVE_AR
#include <MoxArchive/moxar.h>
#endif
#ifdef MOX_HAVE_COMPRESSION
#include <MoxArchive/moxcompressiondevice.h>
#endif
#ifdef MOX_HAVE_RCC
#include <MoxArchive/moxrcc.h>
#endif
#ifdef MOX_HAVE_SEVENZIP
#include <MoxArchive/mox7zip.h>
#endif
#ifdef MOX_HAVE_TAR
#include <MoxArchive/moxtar.h>
#endif
#ifdef MOX_HAVE_ZIP
#include <MoxArchive/moxzip.h>
#endif

namespace {

#ifdef MOX_HAVE_TAR
// Plain tar, then "tar." with each compression's suffixes and the short
// forms, as the library's compression table names them.
QList<FormatVariant> tarVariants()
{
    QList<FormatVariant> variants = {
        {QStringLiteral("tar"), QStringLiteral("application/x-tar"), true}};
#ifdef MOX_HAVE_COMPRESSION
    for (const MoxCompressionDevice::StreamFormat &format : MoxCompressionDevice::streamFormats()) {
        const QString &mimeType = format.tarMimeTypes.first();
        for (const QString &suffix : format.suffixes)
            variants.append({QStringLiteral("tar.") + suffix, mimeType, format.writable});
        for (const QString &suffix : format.tarSuffixes)
            variants.append({suffix, mimeType, format.writable});
    }
#endif
    return variants;
}

QStringList tarReadMimeTypes()
{
    QStringList types;
#ifdef MOX_HAVE_COMPRESSION
    // A compressed stream of unknown name is most likely a tar file.
    for (const MoxCompressionDevice::StreamFormat &format : MoxCompressionDevice::streamFormats())
        types << format.tarMimeTypes << format.mimeTypes;
#endif
    return types;
}
#endif

// clang-format off
const QList<ArchiveFormat> formatTable = {
#ifdef MOX_HAVE_TAR
    {QStringLiteral("tar"), tarVariants(), tarReadMimeTypes(),
     [](const QString &fileName, const QString &mimeType) -> MoxArchive * {
         // Reading finds the compression from the content itself.
         return new MoxTar(fileName, mimeType);
     }},
#endif
#ifdef MOX_HAVE_AR
    {QStringLiteral("ar"),
     {{QStringLiteral("a"), QStringLiteral("application/x-archive"), false},
      {QStringLiteral("ar"), QStringLiteral("application/x-archive"), false},
      {QStringLiteral("deb"), QStringLiteral("application/vnd.debian.binary-package"), false}},
     {},
     [](const QString &fileName, const QString &) -> MoxArchive * { return new MoxAr(fileName); }},
#endif
#ifdef MOX_HAVE_ZIP
    {QStringLiteral("zip"),
     {{QStringLiteral("zip"), QStringLiteral("application/zip"), true}},
     {},
     [](const QString &fileName, const QString &) -> MoxArchive * { return new MoxZip(fileName); }},
#endif
#ifdef MOX_HAVE_SEVENZIP
    {QStringLiteral("7z"),
     {{QStringLiteral("7z"), QStringLiteral("application/x-7z-compressed"), true}},
     {},
     [](const QString &fileName, const QString &) -> MoxArchive * { return new Mox7Zip(fileName); }},
#endif
#ifdef MOX_HAVE_RCC
    {QStringLiteral("rcc"),
     {{QStringLiteral("rcc"), QString(), false}},
     {},
     [](const QString &fileName, const QString &) -> MoxArchive * { return new MoxRcc(fileName); }},
#endif
};
// clang-format on

bool hasSuffix(const QString &fileName, const QString &suffix)
{
    return fileName.size() > suffix.size() &&
           fileName.endsWith(QLatin1Char('.') + suffix, Qt::CaseInsensitive);
}

bool formatReads(const ArchiveFormat &format, const QMimeType &mime)
{
    QStringList types = format.readMimeTypes;
    for (const FormatVariant &v : format.variants)
        types << v.mimeType;
    for (const QString &type : std::as_const(types)) {
        if (!type.isEmpty() && mime.inherits(type))
            return true;
    }
    return false;
}

} // namespace

MoxArchive *FormatChoice::create(const QString &fileName) const
{
    return format->create(fileName, variant ? variant->mimeType : QString());
}

namespace Formats {

const QList<ArchiveFormat> &all()
{
    return formatTable;
}

FormatChoice byName(const QString &name)
{
    QString wanted = name.toLower();
    if (wanted.startsWith(QLatin1Char('.')))
        wanted.remove(0, 1);
    for (const ArchiveFormat &format : formatTable) {
        if (format.name == wanted)
            return {&format, &format.variants.first()};
        for (const FormatVariant &v : format.variants) {
            if (v.suffix == wanted)
                return {&format, &v};
        }
    }
    return {};
}

FormatChoice bySuffix(const QString &fileName)
{
    FormatChoice best;
    for (const ArchiveFormat &format : formatTable) {
        for (const FormatVariant &v : format.variants) {
            if (hasSuffix(fileName, v.suffix) &&
                (!best.variant || v.suffix.size() > best.variant->suffix.size()))
                best = {&format, &v};
        }
    }
    return best;
}

FormatChoice forReading(const QString &fileName)
{
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(fileName);
    for (const ArchiveFormat &format : formatTable) {
        if (formatReads(format, mime))
            return {&format, nullptr};
    }
    FormatChoice choice = bySuffix(fileName);
    // The content did not confirm the name: let the format look for itself.
    choice.variant = nullptr;
    return choice;
}

QString describe()
{
    QStringList names;
    for (const ArchiveFormat &format : formatTable) {
        for (const FormatVariant &v : format.variants)
            names << (v.writable ? v.suffix : v.suffix + QStringLiteral(" (read only)"));
    }
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

} // namespace Formats
