#ifndef MOXTAR_H
#define MOXTAR_H

#include <MoxArchive/moxarchive.h>

#include <QByteArray>
#include <QString>

class MoxTarPrivate;

/*!
    A tar archive: POSIX ustar, pax, pre-POSIX (V7) and GNU headers with long
    names, plain or compressed with gzip, bzip2, xz/lzma or zstd.

    An archive on a file name chooses its compression from the given mime
    type, or, when that is empty, from the file's content (reading) or name
    (writing). Reading a compressed file decompresses it into a temporary
    copy first; ReadWrite mode appends to that copy and compresses it back
    into the file at close(). An archive on a device is plain tar on that
    device.

    Every archive written or appended to ends with the two zero blocks that
    mark the end of a tar archive.
*/
class MOXARCHIVE_EXPORT MoxTar : public MoxArchive
{
public:
    /*! An archive on \a fileName; \a mimeType selects the compression, an
        empty one means: find it when the archive is opened. */
    explicit MoxTar(const QString &fileName, const QString &mimeType = QString());
    /*! A plain tar archive on \a dev, which the caller keeps owning. */
    explicit MoxTar(QIODevice *dev);
    /*! Closes the archive when it is still open, which writes and commits
        what a writing mode collected; see MoxArchive::close(). */
    ~MoxTar() override;

    /*! The file name recorded in the header of a compressed stream written
        at close(); only while open in a writing mode. */
    void setOrigFileName(const QByteArray &fileName);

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
    bool doFinishWriting(qint64 size) override;
    bool createDevice(QIODevice::OpenMode mode) override;
    void virtual_hook(int id, void *data) override;

private:
    friend class MoxTarPrivate;
    MoxTarPrivate *const d;
    Q_DISABLE_COPY(MoxTar)
};

#endif
