#ifndef MOXARCHIVE_H
#define MOXARCHIVE_H

#include <MoxArchive/moxarchive_export.h>

#include <QByteArrayView>
#include <QDateTime>
#include <QFlags>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class MoxArchiveDirectory;
class MoxArchivePrivate;
class MoxArchiveProgress;

/*!
    Abstract base of every archive format.

    An archive is constructed on a file name or on a caller's device, opened
    with open() and closed with close(). While open for reading, directory()
    gives the root of its entry tree. While open for writing, the write
    operations add entries. Writing to a named file goes through a save file
    that replaces the target only when close() succeeds.

    Operations return false (or null) on failure and leave a translated
    message in errorString() and its kind in error().
*/
class MOXARCHIVE_EXPORT MoxArchive
{
public:
    /*! The kind of the last failure, so that an application can act on it
        without reading errorString(), whose text is translated. */
    enum ArchiveError {
        NoError = 0,          //!< No failure since open().
        UnspecifiedError = 1, //!< A failure of no more specific kind.
        OpenError = 2,        //!< The file or device could not be opened or created.
        FormatError = 3,      //!< The data is not a valid archive of the format.
        TruncatedError = 4,   //!< The archive ends before the data it describes.
        UnsupportedError = 5, //!< A valid archive that uses a feature not supported.
        IoError = 6,          //!< Reading or writing a device or a file failed.
        SafetyError = 7,      //!< Refused because it would be unsafe (a name, a size, a link).
        /*! The call does not fit: the archive is not open for it, an
            argument is out of range, or the entry it names does not exist. */
        OperationError = 8,
        /*! The operation was stopped by MoxArchiveProgress::cancel(). */
        CancelledError = 9,
    };

    /*! How the write calls treat the names of the entries they write. */
    enum NamePolicy {
        /*! Names are stored relative and plain: a leading "/", "."
            components and repeated slashes are dropped (a trailing "/" is
            kept). A name with a ".." component or a NUL character, a name
            that nothing is left of, and a name that is, or runs through, a
            symbolic link written earlier (or, in ReadWrite mode, already in
            the archive) are refused with SafetyError, since an extractor
            could follow them out of its folder. Links are compared without
            regard to case, as a case-insensitive file system resolves them.
            The default. */
        CleanNames = 0,
        /*! Names are stored exactly as passed, for callers that must
            reproduce an archive member for member; extracting the result
            is then only as safe as the names given. */
        NamesAsGiven = 1,
    };

    /*! What extraction restores besides contents and links, for the
        copyTo() and copyEntryTo() overloads that take flags. Permission
        bits are always applied: a file or directory gets the bits the
        archive records (setuid, setgid and sticky left out unless
        RestoreSpecialBits), or with DefaultPermissions those of a new
        file, masked by the process's umask. */
    enum ExtractionFlag {
        NoExtractionFlags = 0, //!< Contents, links and permission bits only.
        /*! Modification times of files, directories and symbolic links (the
            link itself, not its target); the access time is left as it is. */
        RestoreTimes = 0x1,
        /*! Owner and group, by name where the system knows the name, by the
            recorded number otherwise, as GNU tar does; only when the process
            may change owners (root, or CAP_CHOWN), and silently not
            otherwise. */
        RestoreOwners = 0x2,
        /*! The setuid, setgid and sticky bits the archive records. */
        RestoreSpecialBits = 0x4,
        /*! Files and FIFOs get 0666 and directories 0777, masked by the
            umask, as new files do, in place of the bits the archive
            records; RestoreSpecialBits then adds nothing. */
        DefaultPermissions = 0x8,
    };
    /*! A combination of ExtractionFlag values. */
    Q_DECLARE_FLAGS(ExtractionFlags, ExtractionFlag)

    /*! Deletes the tree and any device the archive created. Format classes
        close an open archive in their own destructors. */
    virtual ~MoxArchive();

    /*! Opens the archive in \a mode (ReadOnly, WriteOnly or ReadWrite),
        closing it first when it is open. For a file name, the archive
        creates its own device: a QFile for reading, a QSaveFile for writing.
        Returns false when the device cannot be opened or the format rejects
        its contents; errorString() says why. For a file name it names the
        file and says what is wrong with it (it does not exist, is a
        directory, cannot be read for the system's reason, is empty, is not a
        file of the format, is cut short or damaged), the format's own
        message following; for a device it is the format's message. The
        archive is not open afterwards, and a device it opened is closed
        again; directory() keeps the members read before the failure. */
    virtual bool open(QIODevice::OpenMode mode);
    /*! Why \a fileName cannot be opened in \a mode, as open() checks it
        before the format reads the file: a translated sentence naming the
        file ("Cannot open a.zip: it does not exist", "... it is a directory",
        or the system's reason, such as a permission denied); empty when
        nothing stands in the way. A missing file is no problem in a mode
        that writes, which creates it. */
    static QString openProblem(const QString &fileName,
                               QIODevice::OpenMode mode = QIODevice::ReadOnly);
    /*! Finishes the archive, closes its device and deletes the entry tree;
        entries and devices obtained from the tree are invalid afterwards.
        A save file is committed here unless preparing an entry, writing
        data or finishing the archive failed; after a failed data write the
        format finishes an archive on a device, where it can, without the
        member that failed, and close() still returns false; to discard what was written
        after some other failure, call QSaveFile::cancelWriting() on
        device() first. Returns false when the format could not finish the
        archive, the save file could not be committed, an earlier failed
        write discarded it (the target file is left as it was, and
        errorString() keeps that write's message), or the archive was not
        open. */
    virtual bool close();

    /*! True from an open() that succeeded until close(); false after an
        open() that failed, in every format. */
    bool isOpen() const;
    /*! True when a member read since open() has a name starting with "/"
        inside a folder ("/etc/passwd") or holding a ".." component: the
        tree holds it without the leading "/" (a ".." stays a name), and
        extraction writes it below its folder without either, so that an
        application can say that names were changed, as tar does. */
    bool hasNamesOutsideRoot() const;
    /*! The mode of the open archive, or NotOpen. */
    QIODevice::OpenMode mode() const;
    /*! The device the format reads or writes, owned by the archive when
        it created it from a file name; null when not open on a file name. */
    QIODevice *device() const;
    /*! The file name given to the constructor; empty for an archive on a device. */
    QString fileName() const;
    /*! The translated message of the last failure; "Unknown error" before
        any. */
    QString errorString() const;
    /*! The kind of the last failure. open() resets it to NoError; an open
        that succeeds can still report TruncatedError when the archive was
        cut short and only the members before the cut could be read, or
        another kind when some members stay in the tree but their contents
        cannot be read (see Mox7Zip and MoxZip). */
    ArchiveError error() const;
    /*! The root of the entry tree, owned by the archive and deleted by
        close(). Never null; empty when nothing was read. */
    const MoxArchiveDirectory *directory() const;

    /*! Sets how the write calls treat entry names; it holds across open()
        and close(). Link targets are always stored as given: an absolute
        or "../" target is legitimate, and extractors decide how far to
        follow it. */
    void setNamePolicy(NamePolicy policy);
    /*! How the write calls treat entry names; CleanNames unless
        setNamePolicy() said otherwise. */
    NamePolicy namePolicy() const;
    /*! The name the write calls store for \a name under CleanNames, or a
        null string when they refuse it; the check against links written
        earlier is not part of it. */
    static QString cleanName(const QString &name);

    /*! Sets how many threads the writing calls may use: 1 (the default)
        does all the work on the calling thread, 0 uses as many as
        QThread::idealThreadCount() gives (as does a negative count), and a
        larger number that many. With several threads, addLocalDirectory()
        and addLocalFiles() read files, and compress ZIP members, on worker
        threads and write them in order, and a compressed tar hands the
        count to its gzip, xz or
        zstd encoder (see MoxCompressionDevice::setThreadCount()), and a
        7z archive compresses its LZMA2 stream in blocks of 24 MiB, each
        opening with a dictionary reset, on worker threads. The
        archive written does not depend on timing or on the count, as long
        as it is not 1: a ZIP member of up to 1 MiB is byte for byte the
        one the calling thread makes, and a larger one is deflated in
        pieces of 1 MiB, each primed with the 32 KiB before it, joined
        into one deflate stream. At most a few pieces per thread are held
        in memory at a time. Reading uses the count too: a .tar.xz of
        several blocks decodes them on threads, and a 7z archive the
        blocks of an LZMA2 stream between dictionary resets, with the
        bytes and errors of one thread. Takes effect for the calls that
        follow; a compressed tar takes it at open(). */
    void setThreadCount(int count);
    /*! The thread count set with setThreadCount(); 1 unless set. */
    int threadCount() const;

    /*! The value of setCompressionLevel() that leaves every format at its
        default: the archives written are byte for byte those written
        before levels could be set. */
    static constexpr int DefaultCompressionLevel = -1;
    /*! Sets the compression level of what is written, from 0 (fastest,
        and in ZIP stored) to 9 (smallest), or DefaultCompressionLevel (the
        default); it holds across open() and close(). Each format maps it
        onto its codec:
        - ZIP: deflated members at zlib's level 1 to 9, their flags set as
          Info-ZIP's zip sets them (1 and 2 "fast", 8 and 9 "maximum",
          which unzip -v shows as Defl:F and Defl:X); 0 stores the members
          (method 0), as zip -0 does, and MoxZip::NoCompression stores
          them at every level. The default deflates at zlib's 6 with no
          such flag. The members addLocalDirectory() deflates on worker
          threads get the same level. Takes effect for the members started
          from then on, as MoxZip::setCompression() does.
        - Compressed tar: the stream's encoder, as
          MoxCompressionDevice::setCompressionLevel() maps the level per
          codec (gzip's level, bzip2's block size, the xz preset, a table
          of zstd's levels); a plain tar ignores it. Taken at open(): a
          level the codec does not have (0 for bzip2) makes open() fail
          with OperationError, before any file is made.
        - 7z: the LZMA2 preset, as for xz, also for the blocks compressed
          on threads; the header records the preset's dictionary size (at
          most the size of the data). 0 is preset 0, still compressed.
          Taken at open().
        - ar and Qt resource files store their members; they ignore it.

        Returns false, with OperationError and the level left as it was,
        for a level outside -1 to 9. */
    bool setCompressionLevel(int level);
    /*! The level set with setCompressionLevel(); DefaultCompressionLevel
        unless set. */
    int compressionLevel() const;

    /*! Sets the observer that hears of the long operations and may cancel
        them (see MoxArchiveProgress), or none with null. The archive does
        not own \a progress, which must outlive its use; it holds across
        open() and close(), and takes effect at the next operation. */
    void setProgress(MoxArchiveProgress *progress);
    /*! The observer set with setProgress(); null unless set. */
    MoxArchiveProgress *progress() const;

    /*! Adds the local regular file or symbolic link \a fileName (in tar
        also a FIFO) as \a destName, keeping its mode, owner (names and, in
        tar, numeric ids) and times; a link's own, not its target's.
        Contents are streamed through a bounded buffer. \a destName goes
        through namePolicy() like any written name. Returns false when the
        file cannot be read or the write fails. */
    bool addLocalFile(const QString &fileName, const QString &destName);
    /*! Adds the local files \a fileNames, in order, each under the name at
        the same index of \a destNames, as addLocalFile() adds them one by
        one. With a threadCount() other than 1, regular files are read, and
        ZIP members deflated, on worker threads as addLocalDirectory() does,
        and written in order: the archive is the one addLocalDirectory()
        would write for the same files. Returns false when the lists differ
        in length (nothing is added then) or when any file could not be
        added; the files after a failed one are still added, and
        errorString() keeps the first failure's message. */
    bool addLocalFiles(const QStringList &fileNames, const QStringList &destNames);
    /*! Adds everything inside the local directory \a path below \a destName
        (the top of the archive when empty), recursively. Symbolic links are
        stored as links, not followed. FIFOs are stored where the format
        can (tar); other special files, and FIFOs elsewhere, are left out
        with a warning. Returns false when namePolicy()
        refuses \a destName or when any entry could not be added; the
        entries after a failed one are still added, and errorString()
        keeps the first failure's message. */
    bool addLocalDirectory(const QString &path, const QString &destName);

    /*! Writes a directory entry; the directory type bit is always added to
        \a perm. Returns false when the archive is not open for writing,
        namePolicy() refuses \a name, or the format fails. A refused name
        leaves the archive as it was. */
    bool writeDir(const QString &name, const QString &user = QString(),
                  const QString &group = QString(), mode_t perm = 040755,
                  const QDateTime &atime = QDateTime(), const QDateTime &mtime = QDateTime(),
                  const QDateTime &ctime = QDateTime());
    /*! Writes a symbolic link \a name pointing at \a target; the target is
        stored as given. Returns false when the archive is not open for
        writing, namePolicy() refuses \a name, or the format fails. A refused
        name leaves the archive as it was. */
    bool writeSymLink(const QString &name, const QString &target, const QString &user = QString(),
                      const QString &group = QString(), mode_t perm = 0120777,
                      const QDateTime &atime = QDateTime(), const QDateTime &mtime = QDateTime(),
                      const QDateTime &ctime = QDateTime());
    /*! Writes a whole file from memory: prepareWriting(), writeData() and
        finishWriting() in one call. In every format, a file or link written
        at a path already written in the same archive replaces the earlier
        one: the library and the other tools read the last. Returns false when any of them fails;
        a name refused by namePolicy() leaves the archive as it was. */
    bool writeFile(const QString &name, QByteArrayView data, mode_t perm = 0100644,
                   const QString &user = QString(), const QString &group = QString(),
                   const QDateTime &atime = QDateTime(), const QDateTime &mtime = QDateTime(),
                   const QDateTime &ctime = QDateTime());
    /*! Starts a file of \a size bytes, to be followed by writeData() calls and
        finishWriting(). Returns false when namePolicy() refuses \a name:
        error() is then SafetyError, nothing was written and later writes
        may go on. Returns false as well when the archive is not open for
        writing or the format refuses the entry; the save file is then
        cancelled. */
    bool prepareWriting(const QString &name, const QString &user, const QString &group, qint64 size,
                        mode_t perm = 0100644, const QDateTime &atime = QDateTime(),
                        const QDateTime &mtime = QDateTime(), const QDateTime &ctime = QDateTime());
    /*! Writes the next \a size bytes of the file started by prepareWriting().
        Returns false when the bytes could not be written, or when
        prepareWriting() refused the file's name: the bytes are then
        dropped. Once the device has not taken the bytes of a member whole,
        every later write call fails too, keeping the kind of that failure
        and naming it. */
    bool writeData(const char *data, qint64 size);
    /*! \overload
        Writes the bytes of \a data. */
    bool writeData(QByteArrayView data);
    /*! Ends the file started by prepareWriting(); \a size is its total size.
        Returns false when the format could not complete the entry, or
        when prepareWriting() refused the file's name. */
    bool finishWriting(qint64 size);

protected:
    /*! An archive on the file \a fileName; open() creates its device. */
    explicit MoxArchive(const QString &fileName);
    /*! An archive on \a dev, which the caller keeps owning and must keep
        alive while the archive is open. */
    explicit MoxArchive(QIODevice *dev);

    /*! Parses (reading) or prepares (writing) the open device. */
    virtual bool openArchive(QIODevice::OpenMode mode) = 0;
    /*! Writes what the format keeps for the end; never closes the device. */
    virtual bool closeArchive() = 0;
    /*! The root directory, created on first use. */
    virtual MoxArchiveDirectory *rootDir();
    /*! Writes a directory entry for writeDir(), which has checked the mode.
        The four entry-writing functions default to refusing with
        UnsupportedError: a format marked read-only (setReadOnlyFormat())
        need not override them. */
    virtual bool doWriteDir(const QString &name, const QString &user, const QString &group,
                            mode_t perm, const QDateTime &atime, const QDateTime &mtime,
                            const QDateTime &ctime);
    /*! Writes a link entry for writeSymLink(). */
    virtual bool doWriteSymLink(const QString &name, const QString &target, const QString &user,
                                const QString &group, mode_t perm, const QDateTime &atime,
                                const QDateTime &mtime, const QDateTime &ctime);
    /*! Starts a file entry for prepareWriting() and writeFile(). */
    virtual bool doPrepareWriting(const QString &name, const QString &user, const QString &group,
                                  qint64 size, mode_t perm, const QDateTime &atime,
                                  const QDateTime &mtime, const QDateTime &ctime);
    /*! Default: writes the bytes straight to device(). */
    virtual bool doWriteData(const char *data, qint64 size);
    /*! Completes the file entry started by doPrepareWriting(). */
    virtual bool doFinishWriting(qint64 size);
    /*! Default: a QFile for reading, a QSaveFile for writing. */
    virtual bool createDevice(QIODevice::OpenMode mode);

    /*! Sets the message errorString() returns; error() becomes
        UnspecifiedError. */
    void setErrorString(const QString &errorStr);
    /*! Sets the kind error() returns and the message errorString() returns. */
    void setError(ArchiveError kind, const QString &errorStr);
    /*! Marks the format as one that can only be read, from its
        constructor: open() then refuses WriteOnly and ReadWrite with
        UnsupportedError before any file is opened or created, and the
        write operations of such a format are never called. */
    void setReadOnlyFormat();
    /*! Replaces the device, deleting the previous one if the archive owned
        it; the archive does not own \a dev. */
    void setDevice(QIODevice *dev);
    /*! Replaces the root directory, deleting the previous one; the archive
        owns \a rootDir. */
    void setRootDir(MoxArchiveDirectory *rootDir);
    /*! The directory at \a path, created with its parents when missing, or
        null, with a warning, when a file with contents stands in the way or
        the directory would lie deeper than MoxArchiveDirectory::MaxDepth
        levels. An empty file on the path is taken for a directory and
        replaced. */
    MoxArchiveDirectory *findOrCreate(const QString &path);

    /*! Reserved for extensions without breaking binary compatibility;
        does nothing here. Subclasses pass unknown \a id values on to their
        base with \a data. */
    virtual void virtual_hook(int id, void *data);

private:
    friend class MoxArchivePrivate;
    MoxArchivePrivate *const d;
    Q_DISABLE_COPY(MoxArchive)
};

Q_DECLARE_OPERATORS_FOR_FLAGS(MoxArchive::ExtractionFlags)

#endif
