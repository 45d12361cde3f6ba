#ifndef MOXARC_FORMATS_H
#define MOXARC_FORMATS_H

#include <QList>
#include <QString>
#include <QStringList>

class MoxArchive;

// One way of naming a format in a file: its suffix, and the mime type that
// selects it when the archive is created.
struct FormatVariant
{
    QString suffix;
    QString mimeType;
    bool writable;
};

// A format the library was built with. Each format is one row of the table
// in formats.cpp.
struct ArchiveFormat
{
    QString name;
    // The first variant is the format's own; the others are compressed or
    // otherwise named forms of it.
    QList<FormatVariant> variants;
    // Further mime types, found from a file's content, that this format reads.
    QStringList readMimeTypes;
    // A new archive on fileName. mimeType is a variant's when the format was
    // chosen by suffix or --format, empty when it was found from the content.
    MoxArchive *(*create)(const QString &fileName, const QString &mimeType);
};

// The chosen format and variant (variant null when found by content).
struct FormatChoice
{
    const ArchiveFormat *format = nullptr;
    const FormatVariant *variant = nullptr;

    bool isValid() const { return format != nullptr; }
    MoxArchive *create(const QString &fileName) const;
};

namespace Formats {

const QList<ArchiveFormat> &all();
// By the --format value: a format's name or any variant's suffix.
FormatChoice byName(const QString &name);
// By the longest suffix of fileName.
FormatChoice bySuffix(const QString &fileName);
// For reading: by the file's content, then by its name.
FormatChoice forReading(const QString &fileName);
// The --format values, with "(read only)" where nothing can be written.
QString describe();

} // namespace Formats

#endif
