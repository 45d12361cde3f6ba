#ifndef MOXARCHIVEFORMAT_H
#define MOXARCHIVEFORMAT_H

#include <MoxArchive/moxarchive.h>

#include <QFlags>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

struct MoxArchiveFormatPrivate;

/*!
    An archive format of this build of the library: its names, what it can
    do, and the class that handles it.

    formats() lists the formats whose components were built, one value per
    format; the lookups find one by name, file name, mime type or content.
    openArchive() opens any archive the library reads, choosing the format
    from the file's content first and from its name when the content cannot
    tell (an empty or new file, a legacy lzma stream, which has no magic
    number):

    \code
    QString error;
    std::unique_ptr<MoxArchive> archive(
        MoxArchiveFormat::openArchive(path, QIODevice::ReadOnly, &error));
    if (!archive)
        qWarning("%s", qPrintable(error));
    \endcode

    A value is cheap to copy: it refers to the format's entry in the
    library's table, which lives as long as the library. A default-constructed
    value, and what a lookup returns when nothing matches, is invalid.
*/
class MOXARCHIVE_EXPORT MoxArchiveFormat
{
public:
    /*! What a format can do. */
    enum Capability {
        Read = 0x1,     //!< opens existing archives (QIODevice::ReadOnly)
        Write = 0x2,    //!< writes new archives (QIODevice::WriteOnly)
        Append = 0x4,   //!< adds to existing archives (QIODevice::ReadWrite)
        OnDevice = 0x8, //!< works on a caller's QIODevice as well as on a file name
    };
    /*! A combination of Capability values. */
    Q_DECLARE_FLAGS(Capabilities, Capability)

    /*! An invalid format, as the lookups return when nothing matches. */
    MoxArchiveFormat();

    /*! True for a format of the library's table. */
    bool isValid() const;
    /*! The format's short name: "tar", "zip", "7z", "ar" or "rcc"; empty
        when invalid. */
    QString name() const;
    /*! The suffixes of its files, without the leading dot, the format's own
        first. For tar they include each compressed form the build reads
        ("tar.gz", "tgz", "tar.zst", ...). */
    QStringList suffixes() const;
    /*! The mime type names of its files, the format's own first, then those
        of the other suffixes and their aliases. Empty for a format the
        shared mime database does not name (rcc). */
    QStringList mimeTypes() const;
    /*! What the format can do at most. */
    Capabilities capabilities() const;
    /*! What the format can do with a file of \a suffix (without the dot, or
        with it): capabilities() without Write and Append for a suffix whose
        compression the library only reads (tar's "tar.lzma" and "tlz"),
        capabilities() for any other. */
    Capabilities capabilitiesForSuffix(const QString &suffix) const;
    /*! The mime type a file of \a suffix (one of suffixes(), with or without
        the dot) is: "application/x-bzip2-compressed-tar" for "tbz2". The
        first of mimeTypes() for a suffix that is not the format's; empty
        when the format has none. */
    QString mimeTypeForSuffix(const QString &suffix) const;
    /*! The longest of suffixes() that \a fileName ends with, after a dot,
        compared without regard to case; empty when there is none. */
    QString suffixForFileName(const QString &fileName) const;

    /*! A new, closed archive of this format on \a fileName, owned by the
        caller; null when invalid. \a mimeType, one of mimeTypes(), selects
        a variant (tar's compression); empty lets the class find it: from the
        content when the archive is opened for reading, from the name when it
        is written. Formats without variants ignore it. */
    MoxArchive *create(const QString &fileName, const QString &mimeType = QString()) const;
    /*! A new, closed archive of this format on \a device, which the caller
        keeps owning and must keep alive while the archive is open; null
        when the format does not have OnDevice. Tar on a device is plain
        tar. */
    MoxArchive *create(QIODevice *device) const;

    /*! True when both are the same format, or both are invalid. */
    bool operator==(const MoxArchiveFormat &other) const { return d == other.d; }
    /*! True when the two are different formats. */
    bool operator!=(const MoxArchiveFormat &other) const { return d != other.d; }

    /*! The formats of this build, in a fixed order. */
    static const QList<MoxArchiveFormat> &formats();
    /*! The format called \a name, or the one that has \a name among its
        suffixes (a leading dot is ignored; "tar.gz" gives tar), compared
        without regard to case. */
    static MoxArchiveFormat forName(const QString &name);
    /*! The format a file of that name is, from the name only: by the longest
        suffix of any format that \a fileName ends with, else by the mime type
        the shared mime database gives the name (a ".jar" is a ZIP file). */
    static MoxArchiveFormat forFileName(const QString &fileName);
    /*! The format of \a mimeType, by the names in mimeTypes() (without
        regard to case), else by a type the mime database knows to inherit
        one of them ("application/vnd.android.package-archive" is ZIP). */
    static MoxArchiveFormat forMimeType(const QString &mimeType);
    /*! The format the content of \a device shows, from its first bytes: the
        7z signature, "!<arch>" (ar), "qres" and a version (rcc), a ZIP
        local header or end record, a compressed stream (taken for tar), a tar
        header (the ustar magic or a valid checksum); lastly a ZIP end record
        at the end of the device, as a self-extracting archive has behind its
        program. Invalid when the content does not tell, which an empty
        device never does. \a device must be open for reading; nothing is
        taken from it (a sequential one is only peeked at, and has no end to
        look at). */
    static MoxArchiveFormat forContent(QIODevice *device);
    /*! The format of the file \a fileName: from its content when it can be
        read and shows one (forContent()), else from its name
        (forFileName()). */
    static MoxArchiveFormat forFile(const QString &fileName);

    /*! Opens \a fileName as an archive in \a mode (ReadOnly, WriteOnly or
        ReadWrite) and returns it, owned by the caller; null on failure,
        with the translated reason in \a errorString when it is given.

        For ReadOnly and ReadWrite the format comes from the file's content
        when it tells one, else from the name; for WriteOnly, which replaces
        the file, from the name alone. The format must have the capability
        the mode needs (Read, Write, Append) for the file's suffix. An
        archive whose open() fails is deleted and its errorString() passed
        on. An archive cut short opens with the members before the cut, as
        the format classes do: check error() for MoxArchive::TruncatedError. */
    static MoxArchive *openArchive(const QString &fileName,
                                   QIODevice::OpenMode mode = QIODevice::ReadOnly,
                                   QString *errorString = nullptr);

private:
    explicit MoxArchiveFormat(const MoxArchiveFormatPrivate *d);
    const MoxArchiveFormatPrivate *d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(MoxArchiveFormat::Capabilities)

#endif
