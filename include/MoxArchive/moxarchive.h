#ifndef MOXARCHIVE_H
#define MOXARCHIVE_H

#include <MoxArchive/moxarchive_export.h>

#include <QByteArrayView>
#include <QDateTime>
#include <QIODevice>
#include <QString>

#include <sys/types.h>

class MoxArchiveDirectory;
class MoxArchivePrivate;

/*!
    Abstract base of every archive format.

    An archive is constructed on a file name or on a caller's device, opened
    with open() and closed with close(). While open for reading, directory()
    gives the root of its entry tree. While open for writing, the write
    operations add entries. Writing to a named file goes through a save file
    that replaces the target only when close() succeeds.

    Operations return false (or null) on failure and leave a translated
    message in errorString().
*/
class MOXARCHIVE_EXPORT MoxArchive
{
public:
    /*! Deletes the tree and any device the archive created. Format classes
        close an open archive in their own destructors. */
    virtual ~MoxArchive();

    /*! Opens the archive in \a mode (ReadOnly, WriteOnly or ReadWrite),
        closing it first when it is open. */
    virtual bool open(QIODevice::OpenMode mode);
    /*! Finishes the archive, closes its device and deletes the entry tree.
        Returns false when the format could not finish the archive or the
        save file could not be committed. */
    virtual bool close();

    /*! True from open() until close(), even when opening the format failed. */
    bool isOpen() const;
    /*! The mode of the open archive, or NotOpen. */
    QIODevice::OpenMode mode() const;
    /*! The device the format reads or writes; may be null. */
    QIODevice *device() const;
    /*! The file name given to the constructor; empty for an archive on a device. */
    QString fileName() const;
    /*! The last error message. */
    QString errorString() const;
    /*! The root of the entry tree, owned by the archive. */
    const MoxArchiveDirectory *directory() const;

    /*! Adds the local regular file or symbolic link \a fileName as \a destName. */
    bool addLocalFile(const QString &fileName, const QString &destName);
    /*! Adds everything inside the local directory \a path below \a destName
        (the top of the archive when empty). */
    bool addLocalDirectory(const QString &path, const QString &destName);

    /*! Writes a directory entry; the directory type bit is always added to \a perm. */
    bool writeDir(const QString &name, const QString &user = QString(),
                  const QString &group = QString(), mode_t perm = 040755,
                  const QDateTime &atime = QDateTime(), const QDateTime &mtime = QDateTime(),
                  const QDateTime &ctime = QDateTime());
    /*! Writes a symbolic link \a name pointing at \a target. */
    bool writeSymLink(const QString &name, const QString &target,
                      const QString &user = QString(), const QString &group = QString(),
                      mode_t perm = 0120777, const QDateTime &atime = QDateTime(),
                      const QDateTime &mtime = QDateTime(), const QDateTime &ctime = QDateTime());
    /*! Writes a whole file from memory. */
    bool writeFile(const QString &name, QByteArrayView data, mode_t perm = 0100644,
                   const QString &user = QString(), const QString &group = QString(),
                   const QDateTime &atime = QDateTime(), const QDateTime &mtime = QDateTime(),
                   const QDateTime &ctime = QDateTime());
    /*! Starts a file of \a size bytes, to be followed by writeData() calls and
        finishWriting(). */
    bool prepareWriting(const QString &name, const QString &user, const QString &group,
                        qint64 size, mode_t perm = 0100644,
                        const QDateTime &atime = QDateTime(), const QDateTime &mtime = QDateTime(),
                        const QDateTime &ctime = QDateTime());
    /*! Writes the next \a size bytes of the file started by prepareWriting(). */
    bool writeData(const char *data, qint64 size);
    /*! \overload */
    bool writeData(QByteArrayView data);
    /*! Ends the file started by prepareWriting(); \a size is its total size. */
    bool finishWriting(qint64 size);

protected:
    explicit MoxArchive(const QString &fileName);
    explicit MoxArchive(QIODevice *dev);

    /*! Parses (reading) or prepares (writing) the open device. */
    virtual bool openArchive(QIODevice::OpenMode mode) = 0;
    /*! Writes what the format keeps for the end; never closes the device. */
    virtual bool closeArchive() = 0;
    /*! The root directory, created on first use. */
    virtual MoxArchiveDirectory *rootDir();
    virtual bool doWriteDir(const QString &name, const QString &user, const QString &group,
                            mode_t perm, const QDateTime &atime, const QDateTime &mtime,
                            const QDateTime &ctime) = 0;
    virtual bool doWriteSymLink(const QString &name, const QString &target, const QString &user,
                                const QString &group, mode_t perm, const QDateTime &atime,
                                const QDateTime &mtime, const QDateTime &ctime) = 0;
    virtual bool doPrepareWriting(const QString &name, const QString &user,
                                  const QString &group, qint64 size, mode_t perm,
                                  const QDateTime &atime, const QDateTime &mtime,
                                  const QDateTime &ctime) = 0;
    /*! Default: writes the bytes straight to device(). */
    virtual bool doWriteData(const char *data, qint64 size);
    virtual bool doFinishWriting(qint64 size) = 0;
    /*! Default: a QFile for reading, a QSaveFile for writing. */
    virtual bool createDevice(QIODevice::OpenMode mode);

    void setErrorString(const QString &errorStr);
    void setDevice(QIODevice *dev);
    void setRootDir(MoxArchiveDirectory *rootDir);
    /*! The directory at \a path, created with its parents when missing, or
        null when a file stands in the way. */
    MoxArchiveDirectory *findOrCreate(const QString &path);

    virtual void virtual_hook(int id, void *data);

private:
    friend class MoxArchivePrivate;
    MoxArchivePrivate *const d;
    Q_DISABLE_COPY(MoxArchive)
};

#endif
