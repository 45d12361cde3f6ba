#ifndef MOXARCHIVEENTRY_H
#define MOXARCHIVEENTRY_H

#include <MoxArchive/moxarchive.h>
#include <MoxArchive/moxarchive_export.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class MoxArchive;
class MoxArchiveEntryPrivate;
class MoxArchiveFilePrivate;
class MoxArchiveDirectoryPrivate;
class QIODevice;

/*!
    An entry of an archive's tree: a file, a directory, or a symbolic link
    (an entry with a non-empty symLinkTarget()). Entries belong to their
    directory and die with the archive's tree at close().
*/
class MOXARCHIVE_EXPORT MoxArchiveEntry
{
public:
    /*! An entry of \a archive called \a name (without its directory),
        for the format readers. \a access is a POSIX mode; its low 16 bits
        are kept. A non-empty \a symlink makes the entry a symbolic link. */
    MoxArchiveEntry(MoxArchive *archive, const QString &name, int access, const QDateTime &date,
                    const QString &user, const QString &group, const QString &symlink);
    /*! Deletes the entry; a directory deletes its children with it. */
    virtual ~MoxArchiveEntry();

    /*! The entry's own name, without its directory. */
    QString name() const;
    /*! The POSIX mode, with type bits where the format records them. */
    mode_t permissions() const;
    /*! The time stamp; invalid when the format has none. */
    QDateTime date() const;
    /*! The time stamp as date() gives it, in UTC: the same instant,
        without the conversion to local time, which has the C library
        look at the system's time zone each time. The cheaper choice for
        sorting or comparing many entries. Invalid when the format has
        none. */
    QDateTime utcDate() const;
    /*! The owner's user name; empty when the format has none. */
    QString user() const;
    /*! The owner's group name; empty when the format has none. */
    QString group() const;
    /*! The numeric owner the archive records, or -1 when it records none
        (7z, and ZIP without a Unix extra field). */
    qint64 uid() const;
    /*! The numeric group the archive records, or -1 when it records none. */
    qint64 gid() const;
    /*! The target of a symbolic link; empty for anything else. */
    QString symLinkTarget() const;
    /*! The archive the entry belongs to. */
    MoxArchive *archive() const;

    /*! True for MoxArchiveFile and its subclasses, including links stored
        as file entries. */
    virtual bool isFile() const;
    /*! True for MoxArchiveDirectory. */
    virtual bool isDirectory() const;

protected:
    /*! Reserved for extensions; does nothing here. Subclasses pass unknown
        \a id values on to their base with \a data. */
    virtual void virtual_hook(int id, void *data);

private:
    friend class MoxArchiveEntryPrivate;
    MoxArchiveEntryPrivate *const d;
    Q_DISABLE_COPY(MoxArchiveEntry)
};

/*!
    A file entry: its data starts at position() in the archive's device and
    is size() bytes long (uncompressed).
*/
class MOXARCHIVE_EXPORT MoxArchiveFile : public MoxArchiveEntry
{
public:
    /*! A file whose \a size bytes start at \a pos in the archive's device;
        the other arguments as for MoxArchiveEntry. */
    MoxArchiveFile(MoxArchive *archive, const QString &name, int access, const QDateTime &date,
                   const QString &user, const QString &group, const QString &symlink, qint64 pos,
                   qint64 size);
    ~MoxArchiveFile() override;

    /*! Where the contents start in the archive's device (for compressed
        members: their compressed bytes). */
    qint64 position() const;
    /*! The uncompressed size in bytes. */
    qint64 size() const;
    /*! Sets the size, for readers that learn it late. */
    void setSize(qint64 s);

    /*! The whole contents, read at once; shorter when the archive ends
        early, empty when the archive is closed. Prefer createDevice() for
        large files. */
    virtual QByteArray data() const;
    /*! A new read-only device on the contents, owned by the caller. It reads
        the archive's device and must be deleted before the archive closes.
        The devices of several members may be open at once and read in
        turn: each keeps its own position. They share the archive's device,
        so read them from one thread at a time. A read that cannot deliver
        the bytes size() promises fails with an error naming the member.
        Null on failure. */
    virtual QIODevice *createDevice() const;

    /*! Writes the contents to \a dest + "/" + name(); \a dest must exist.
        The file takes the permission bits of permissions() (setuid, setgid
        and sticky left out) masked by the umask, never more than recorded.
        The contents go to a new file that replaces whatever
        stood at the name (a link, a file with other hard links) only once
        complete; the old one is never written into. Returns false, with
        the reason in the archive's errorString(), when the file cannot be
        written or the contents end early; the old file is then left as it
        was. */
    bool copyTo(const QString &dest) const;
    /*! \overload
        Writes the file as copyTo() does, with the permission bits the
        archive records (masked by the umask) and what \a flags asks for
        besides. A FIFO is made as a FIFO; a device or socket is skipped
        with a warning. */
    bool copyTo(const QString &dest, MoxArchive::ExtractionFlags flags) const;

    /*! True. */
    bool isFile() const override;

protected:
    void virtual_hook(int id, void *data) override;

private:
    MoxArchiveFilePrivate *const d;
    Q_DISABLE_COPY(MoxArchiveFile)
};

/*!
    A directory entry; it owns its children, indexed by name.

    The tree an archive reads is at most MaxDepth levels deep: a member
    lying deeper is left out, with a warning naming it, and the rest of the
    archive stays readable. When members share a path, the last one read
    wins, as archivers extracting the whole archive end with it: a later
    file or link replaces an earlier file, link or empty directory; a later
    directory replaces an earlier file or link and, over an earlier
    directory, keeps its children and takes the later attributes. A file or
    link naming a directory that has entries, or lying below a file with
    contents, is left out with a warning.
*/
class MOXARCHIVE_EXPORT MoxArchiveDirectory : public MoxArchiveEntry
{
public:
    /*! The most levels below the root an archive's tree holds: an entry of
        the root's is on level 1. Deep enough for any real tree, and shallow
        enough that walking the tree cannot exhaust a thread's stack. */
    static constexpr int MaxDepth = 2500;

    /*! An empty directory; the arguments as for MoxArchiveEntry. */
    MoxArchiveDirectory(MoxArchive *archive, const QString &name, int access,
                        const QDateTime &date, const QString &user, const QString &group,
                        const QString &symlink);
    ~MoxArchiveDirectory() override;

    /*! The names of the children in the order they were added: for an
        archive that was read, the order of its members. A member that
        replaced an earlier one of the same path takes its place. */
    QStringList entries() const;
    /*! The entry at \a path below this directory ("a/b/c"; "." and ".."
        components are resolved first), or null when there is none. Owned by
        the tree. */
    const MoxArchiveEntry *entry(const QString &path) const;
    /*! The file at \a path below this directory, or null when there is
        none or the entry there is a directory. */
    const MoxArchiveFile *file(const QString &path) const;

    /*! Adds a child the directory then owns. When the name is taken the
        entry is deleted and false returned. */
    bool addEntryV2(MoxArchiveEntry *entry);
    /*! As addEntryV2(), without the result; never use \a entry afterwards. */
    void addEntry(MoxArchiveEntry *entry);
    /*! Takes \a entry out of the index without deleting it. */
    void removeEntry(MoxArchiveEntry *entry);

    /*! Writes the contents into \a dest, with \a recursive also every
        sub-directory, creating \a dest when missing. Everything stays inside
        \a dest: names with ".." or a leading "/" are kept below it, and
        links are never followed while writing. Files replace what stands
        at their names as MoxArchiveFile::copyTo() does, and are read in
        archive order. Every file and directory gets the permission bits the
        archive records, masked by the umask; a directory's are applied
        once its contents are in, so that a read-only one can be filled. A
        tar hard link to a file written in the same call becomes a hard
        link to it. Returns false, with the reason in the
        archive's errorString(), at the first entry that cannot be written. */
    bool copyTo(const QString &dest, bool recursive = true) const;
    /*! \overload
        Writes the contents as copyTo() does and restores what \a flags
        asks for besides: times, owners, special bits. The attributes of
        this directory itself are not applied to \a dest. */
    bool copyTo(const QString &dest, bool recursive, MoxArchive::ExtractionFlags flags) const;
    /*! Writes the entry at \a path below this directory (as entry() finds
        it) to the same path below \a dest: a file or a link into its
        directory there, a directory as copyTo() does. \a dest and the
        directories on the way are created when missing and, as with
        copyTo(), never reached through a link below \a dest; a link
        already standing where the entry's link would go is left as it is.
        Returns false, with the reason in the archive's errorString(), when
        there is no such entry, \a path leads above this directory, or the
        entry cannot be written. */
    bool copyEntryTo(const QString &path, const QString &dest) const;
    /*! \overload
        Writes the entry as copyEntryTo() does and restores what \a flags
        asks for besides, on the entry and, for a directory, everything
        below it. */
    bool copyEntryTo(const QString &path, const QString &dest,
                     MoxArchive::ExtractionFlags flags) const;

    /*! True. */
    bool isDirectory() const override;

protected:
    void virtual_hook(int id, void *data) override;

private:
    friend class MoxArchive;
    friend class MoxArchiveDirectoryPrivate;
    MoxArchiveDirectoryPrivate *const d;
    Q_DISABLE_COPY(MoxArchiveDirectory)
};

#endif
