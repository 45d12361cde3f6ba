#ifndef MOXARCHIVEENTRY_H
#define MOXARCHIVEENTRY_H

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
    /*! \a access is a POSIX mode; its low 16 bits are kept. */
    MoxArchiveEntry(MoxArchive *archive, const QString &name, int access, const QDateTime &date,
                    const QString &user, const QString &group, const QString &symlink);
    virtual ~MoxArchiveEntry();

    /*! The entry's own name, without its directory. */
    QString name() const;
    /*! The POSIX mode, with type bits where the format records them. */
    mode_t permissions() const;
    /*! The time stamp; invalid when the format has none. */
    QDateTime date() const;
    QString user() const;
    QString group() const;
    /*! The target of a symbolic link; empty for anything else. */
    QString symLinkTarget() const;
    /*! The archive the entry belongs to. */
    MoxArchive *archive() const;

    virtual bool isFile() const;
    virtual bool isDirectory() const;

protected:
    virtual void virtual_hook(int id, void *data);

private:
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
    MoxArchiveFile(MoxArchive *archive, const QString &name, int access, const QDateTime &date,
                   const QString &user, const QString &group, const QString &symlink, qint64 pos,
                   qint64 size);
    ~MoxArchiveFile() override;

    qint64 position() const;
    qint64 size() const;
    void setSize(qint64 s);

    /*! The whole contents; shorter when the archive ends early. */
    virtual QByteArray data() const;
    /*! A new read-only device on the contents, owned by the caller. It reads
        the archive's device and must be deleted before the archive closes;
        only one such device may be read at a time. Null on failure. */
    virtual QIODevice *createDevice() const;

    /*! Writes the contents to \a dest + "/" + name(). */
    bool copyTo(const QString &dest) const;

    bool isFile() const override;

protected:
    void virtual_hook(int id, void *data) override;

private:
    MoxArchiveFilePrivate *const d;
    Q_DISABLE_COPY(MoxArchiveFile)
};

/*!
    A directory entry; it owns its children, indexed by name.
*/
class MOXARCHIVE_EXPORT MoxArchiveDirectory : public MoxArchiveEntry
{
public:
    MoxArchiveDirectory(MoxArchive *archive, const QString &name, int access,
                        const QDateTime &date, const QString &user, const QString &group,
                        const QString &symlink);
    ~MoxArchiveDirectory() override;

    /*! The names of the children, in no particular order. */
    QStringList entries() const;
    /*! The entry at \a path below this directory, or null. */
    const MoxArchiveEntry *entry(const QString &path) const;
    /*! The file at \a path below this directory, or null. */
    const MoxArchiveFile *file(const QString &path) const;

    /*! Adds a child the directory then owns. When the name is taken the
        entry is deleted and false returned. */
    bool addEntryV2(MoxArchiveEntry *entry);
    /*! As addEntryV2(), without the result; never use \a entry afterwards. */
    void addEntry(MoxArchiveEntry *entry);
    /*! Takes \a entry out of the index without deleting it. */
    void removeEntry(MoxArchiveEntry *entry);

    /*! Writes the contents into \a dest, with \a recursive also every
        sub-directory, keeping everything inside \a dest. */
    bool copyTo(const QString &dest, bool recursive = true) const;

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
