#ifndef MOXZIP_H
#define MOXZIP_H

#include <MoxArchive/moxarchive.h>

class MoxZipPrivate;
class MoxZipReader;

/*!
    A ZIP archive, read, written, or appended to (open with ReadWrite).
    Members are written stored or deflated; reading also decodes bzip2,
    LZMA, zstd and xz members (methods 12, 14, 93 and 95).

    Reading finds the central directory from the end record at the end of
    the file (its ZIP64 form counts where both are present) and takes each
    member from its central header and the local header at the offset that
    header gives; where the two disagree, the central header counts and the
    difference is logged. Offsets are corrected by what lies in front of the
    archive (a self-extractor stub put in front without fixing them), as
    unzip does. Where no end record leads to a central directory, the
    archive is walked from its first byte instead. The device must be
    seekable. Names that are not valid UTF-8 are read as code page 437, and
    an Info-ZIP Unicode Path record for a name gives it. Contents are
    checked against their CRC-32 (see MoxZipFileEntry); encrypted members
    are listed, but cannot be read. Writing streams each member
    behind a local header whose sizes and CRC are filled in at close(),
    followed by the central directory; archives beyond the 32-bit limits
    (65,535 members, 4 GiB) are written in ZIP64 form. A member of 4 GiB or
    more must be announced with its size (writeFile(), prepareWriting() with
    the real size, addLocalFile()); otherwise a member holds the bytes
    written for it, whatever size prepareWriting() or finishWriting() were
    given. A member whose header or data the device does not take whole is
    dropped: close() fails, and on a device (a file name's target is left
    as it was) writes the central directory of the members before it.

    Members compressed with a method other than stored and deflate stay in
    the listing, but their contents cannot be read; open() succeeds, and
    error() returns UnsupportedError with errorString() naming the first
    of them.
*/
class MOXARCHIVE_EXPORT MoxZip : public MoxArchive
{
public:
    /*! How members written from now on are stored. */
    enum Compression {
        NoCompression = 0,     //!< stored (method 0)
        DeflateCompression = 1 //!< deflated (method 8)
    };
    /*! Extra records written with each member. */
    enum ExtraField {
        NoExtraField = 0,    //!< none
        ModificationTime = 1 //!< the extended-timestamp record (0x5455)
    };

    /*! An archive on the file \a fileName. */
    explicit MoxZip(const QString &fileName);
    /*! An archive on \a dev, which the caller keeps owning; it must be
        seekable. */
    explicit MoxZip(QIODevice *dev);
    /*! Closes the archive when it is still open, which writes and commits
        what a writing mode collected; see MoxArchive::close(). */
    ~MoxZip() override;

    /*! The method of members started from now on; deflate by default.
        Symbolic links are always stored, and so is every member at
        compression level 0 (see MoxArchive::setCompressionLevel()). */
    void setCompression(Compression c);
    /*! The method set with setCompression(). */
    Compression compression() const;

    /*! With ModificationTime, members started from now on carry an
        extended-timestamp record (exact Unix times instead of the
        two-second local DOS time). None by default. */
    void setExtraField(ExtraField f);
    /*! The setting made with setExtraField(). */
    ExtraField extraField() const;

protected:
    bool openArchive(QIODevice::OpenMode mode) override;
    bool closeArchive() override;
    bool doWriteDir(const QString &name, const QString &user, const QString &group, mode_t perm,
                    const QDateTime &atime, const QDateTime &mtime,
                    const QDateTime &ctime) override;
    bool doWriteSymLink(const QString &name, const QString &target, const QString &user,
                        const QString &group, mode_t perm, const QDateTime &atime,
                        const QDateTime &mtime, const QDateTime &ctime) override;
    bool doPrepareWriting(const QString &name, const QString &user, const QString &group,
                          qint64 size, mode_t perm, const QDateTime &atime, const QDateTime &mtime,
                          const QDateTime &ctime) override;
    bool doWriteData(const char *data, qint64 size) override;
    bool doFinishWriting(qint64 size) override;

    void virtual_hook(int id, void *data) override;

private:
    friend class MoxZipPrivate;
    friend class MoxZipReader;
    MoxZipPrivate *const d;
    Q_DISABLE_COPY(MoxZip)
};

#endif
