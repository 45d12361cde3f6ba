#ifndef MOX7ZIP_H
#define MOX7ZIP_H

#include <MoxArchive/moxarchive.h>

class Mox7ZipPrivate;
class Mox7ZipFileEntry;

/*!
    Reads and writes 7z archives.

    Opened for reading, only the header is read (and decoded, when it is
    encoded): the entries are listed without decoding any contents. A
    file's contents are decoded from its folder (LZMA, LZMA2, BZip2,
    Deflate, copy, with the x86 BCJ/BCJ2, the other branch converters and
    Delta in front) when data() or the device of createDevice() reads them,
    in fixed buffers besides the coders' own state. The folder's decoder
    continues where the last read stopped, so reading the files in archive
    order decodes each folder once; reading further back, or seeking back
    in a device, decodes the folder again from its start. A file's CRC is
    checked when it has been read whole, the folder's when it has been
    decoded to its end: a mismatch or damaged data fails that read (the
    device's read returns -1, data() is empty), and error() and
    errorString() then name the file and the reason. A file whose folder
    cannot be decoded by this library at all (an unsupported or encrypted
    coder) is known from the header: it stays in the listing, but its
    data() is empty and its createDevice() returns null; open() succeeds,
    and error() gives the kind of the first such failure (UnsupportedError)
    with errorString() naming the file and the reason. Symbolic link
    targets are stored as contents, so open() decodes a folder as far as
    its links lie.

    Opened for writing, entries and their contents are collected in memory
    and written at close() as one LZMA2 folder with an LZMA2-compressed
    header. Opened read-write, the existing entries are read and the whole
    archive, old and new entries together, is written anew from offset 0 at
    close(). A file holds the bytes written for it, whatever size
    prepareWriting() or finishWriting() were given.
*/
class MOXARCHIVE_EXPORT Mox7Zip : public MoxArchive
{
public:
    /*! An archive on the file \a fileName. */
    explicit Mox7Zip(const QString &fileName);
    /*! An archive on \a dev, which the caller keeps owning; it must be
        seekable. */
    explicit Mox7Zip(QIODevice *dev);
    /*! Closes the archive when it is still open, which writes and commits
        what a writing mode collected; see MoxArchive::close(). */
    ~Mox7Zip() override;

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
    bool readArchive();

    friend class Mox7ZipPrivate;
    friend class Mox7ZipFileEntry;
    Mox7ZipPrivate *const d;
    Q_DISABLE_COPY(Mox7Zip)
};

#endif
