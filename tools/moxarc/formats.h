#ifndef MOXARC_FORMATS_H
#define MOXARC_FORMATS_H

#include <MoxArchive/moxarchiveformat.h>

#include <QString>

class MoxArchive;

// The format a command works with, and the suffix that chose it: the
// --format value or the archive's suffix. The suffix is empty when the
// content chose the format, or a name the mime database knows.
struct FormatChoice
{
    MoxArchiveFormat format;
    QString suffix;

    bool isValid() const { return format.isValid(); }
    bool isWritable() const;
    // The suffix or the format's name, for messages.
    QString label() const;
    // A new archive on fileName, in the variant the suffix names.
    MoxArchive *create(const QString &fileName) const;
};

namespace Formats {

// By the --format value: a format's name or any of its suffixes.
FormatChoice byName(const QString &name);
// For writing: by the name of the file, which is replaced.
FormatChoice forWriting(const QString &fileName);
// For reading: by the file's content, then by its name.
FormatChoice forReading(const QString &fileName);
// The --format values, with "(read only)" where nothing can be written.
QString describe();

} // namespace Formats

#endif
