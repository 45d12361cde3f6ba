/*
 * Pairs a format with the suffix that picks its variant, found from a --format value, a file name
 * or a file's content. That suffix then decides both the write check and the MIME type given to a
 * new archive. A failed lookup is not reported here; isValid() on the result tells.
 */
#include "formats.h"

#include <MoxArchive/moxarchive.h>
#include <MoxArchive/moxarchiveentry.h>

bool FormatChoice::isWritable() const
{
    return format.capabilitiesForSuffix(suffix) & MoxArchiveFormat::Write;
}

QString FormatChoice::label() const
{
    return suffix.isEmpty() ? format.name() : suffix;
}

MoxArchive *FormatChoice::create(const QString &fileName) const
{
    return format.create(fileName, suffix.isEmpty() ? QString() : format.mimeTypeForSuffix(suffix));
}

namespace Formats {

FormatChoice byName(const QString &name)
{
    // Case and one leading dot are dropped, so ".TAR.GZ" is looked up as "tar.gz". A format's name
    // also ends up in suffix.
    QString suffix = name.toLower();
    if (suffix.startsWith(QLatin1Char('.')))
        suffix.remove(0, 1);
    return {MoxArchiveFormat::forName(suffix), suffix};
}

FormatChoice forWriting(const QString &fileName)
{
    const MoxArchiveFormat format = MoxArchiveFormat::forFileName(fileName);
    return {format, format.suffixForFileName(fileName)};
}

FormatChoice forReading(const QString &fileName)
{
    // The class finds the variant (tar's compression) as the format was found.
    return {MoxArchiveFormat::forFile(fileName), QString()};
}

QString describe()
{
    QStringList names;
    for (const MoxArchiveFormat &format : MoxArchiveFormat::formats()) {
        for (const QString &suffix : format.suffixes()) {
            // Asked per suffix, as variants of one format can differ in write support.
            const bool writable = format.capabilitiesForSuffix(suffix) & MoxArchiveFormat::Write;
            names << (writable ? suffix : suffix + QStringLiteral(" (read only)"));
        }
    }
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

} // namespace Formats
