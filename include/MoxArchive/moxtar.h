#ifndef MOXTAR_H
#define MOXTAR_H

#include <MoxArchive/moxarchive.h>

#include <QByteArray>
#include <QString>

#include <functional>

class MoxArchiveEntry;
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
    mark the end of a tar archive. Headers are ustar; a member whose size
    (8 GiB or more), time (before 1970, or from 2242 on) or owner ids
    (2^21 or more) do not fit its octal fields gets a pax extended header
    ('x') before it holding those values, with 0 in the fields, as GNU tar
    --format=posix, bsdtar and Python's tarfile read it.

    The header holds the size prepareWriting() announces, so the data must
    have exactly that size: writeData() refuses bytes beyond it (writing
    none of them), and finishWriting() fails when fewer were written. Both
    fail with OperationError naming the two sizes, and the archive is then
    damaged, as after a write the device did not take: later write calls
    fail, close() fails, a file name's target is left as it was, and on a
    seekable device the end of archive is written where the member began,
    so that the archive holds the members before it and nothing of that
    one. On a sequential device the archive ends inside the member, which
    readers report as cut short.

    An archive that ends early, inside a header or a member's data or with
    its compressed stream cut short, opens with the members before the cut;
    error() then returns TruncatedError and errorString() names the member
    the cut runs through or the last one before it. A member whose data is
    cut reads as a device that fails at the cut. Such an archive takes no new members in ReadWrite
    mode. The end of the file at a block boundary without the two zero
    blocks is a complete archive, as GNU tar reads it.

    A member's type comes from its type flag alone: only symbolic links
    ('2') have a target, hard links ('1') share the data of the file of
    that name read before them (and are left out when there is none); the
    link name of any other member is ignored.

    GNU sparse members (old GNU 'S' headers with their extension blocks,
    and the pax forms 0.0, 0.1 and 1.0) read as the expanded file: size()
    is the real size, holes read as zeros through data() and a seekable
    createDevice(), and extraction leaves them as holes. A member whose map
    is damaged (runs out of order, beyond the real size, not adding up to
    the stored data) is listed, but its device fails to open, naming the
    member, and data() is empty: its stored bytes are never passed off as
    its contents. data() refuses members beyond 1 GiB expanded.

    Names are decoded as UTF-8; each byte of a name that is not UTF-8 (an
    old archive in KOI8-R or CP1251, say) becomes the lone surrogate
    U+DC80..U+DCFF, as Python's "surrogateescape" does. So no two members
    share a name, extraction makes each file under the very bytes the
    archive gives it, and written to a tar again a name keeps its bytes.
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

    /*! Sets the most bytes a compressed archive may decompress to when it
        is opened for reading (ReadOnly or ReadWrite), 0 or negative for no
        limit, the default. A stream that decompresses to more makes open()
        fail with SafetyError, before the temporary copy grows beyond
        \a bytes: a small file that expands to gigabytes cannot fill the
        disk. Plain tar files, read in place, are not limited. Whatever the
        limit, the copy stops with IoError where it would leave less than
        64 MiB, or 1% of the file system, free. Takes effect at the next
        open(). */
    void setMaximumUncompressedSize(qint64 bytes);
    /*! The limit set by setMaximumUncompressedSize(); 0 when there is none. */
    qint64 maximumUncompressedSize() const;

    /*! What readSequentially() calls for each entry, in archive order:
        \a entry as a normal open() lists it, \a path its path in the
        archive, and \a contents a sequential device on its contents.
        Returns true to go on, false to stop reading. */
    using EntryVisitor =
        std::function<bool(const MoxArchiveEntry &entry, const QString &path, QIODevice *contents)>;

    /*! Reads the archive once from front to back, with no temporary copy,
        and calls \a visitor for each entry as its headers are read: for
        a caller that takes every entry once in archive order (testing,
        printing, extracting), this costs one decoding of a compressed
        stream and nothing written. The archive must be closed, and stays
        closed; it reads the file name or device it was made with, plain
        or in any compression (found from the content, or the mime type
        given), a pipe or standard input included.

        The entries are those open() would list, with their names, types,
        sizes, modes, owners, dates and link targets (pax and GNU long
        names applied, sparse members expanded), and live until this
        function returns. \a contents is open for reading, or null for
        entries without contents of their own: directories, symbolic links
        and hard links (a hard link's contents are its target's, which came
        before it). It is valid while the visitor runs, reads forward only,
        and fails, naming the member, where its bytes cannot be delivered:
        the stream is cut short or damaged there. For a member whose sparse
        map is damaged it is closed, with errorString() telling why. What
        the visitor leaves unread is skipped. The devices of other entries
        (createDevice(), data()) cannot be read during the pass: their
        bytes have gone by.

        Returns false when the archive cannot be read: it does not exist,
        a header or the compressed stream is damaged (FormatError), the
        stream decompresses to more than maximumUncompressedSize()
        (SafetyError); the entries before the failure have been given. An
        archive cut short gives the entries before the cut and returns
        true, with error() TruncatedError, as open() does. Stopped by the
        visitor, it returns true.

        An observer set with setProgress() hears of the pass as
        MoxArchiveProgress::Reading (extractSequentially(): Extracting),
        the bytes done being what is read of the archive's file or device.
        A cancel is seen between entries, and while extracting also chunk
        by chunk inside one; the call then returns false with
        CancelledError. A visitor reading a large entry's contents can look
        at the observer itself. */
    bool readSequentially(const EntryVisitor &visitor);

    /*! What listSequentially() calls once the archive is read: \a root,
        the tree of entries as directory() gives it after open(). */
    using TreeVisitor = std::function<void(const MoxArchiveDirectory &root)>;

    /*! Lists the archive while reading it once, as readSequentially()
        does but skipping every member's contents, and calls \a visitor
        with the tree of entries, the same tree, names, order and metadata
        that open() would give. For a compressed tar this is the cheapest
        listing: one decoding of the stream and no temporary copy. The
        tree is valid while the visitor runs; its files' contents cannot
        be read, as their bytes have gone by. The archive must be closed,
        and stays closed.

        Returns false, with the reason in errorString() as open() would
        give it, when open() would fail; the visitor is then not called.
        An archive cut short is listed with the entries before the cut,
        with error() TruncatedError, as after open(). An observer set with
        setProgress() hears of the pass as MoxArchiveProgress::Reading. */
    bool listSequentially(const TreeVisitor &visitor);

    /*! Extracts the archive into \a destination while reading it once,
        as readSequentially() does: the safety, results and messages of
        MoxArchiveDirectory::copyTo() with \a flags. Directories are
        made as they come, and get their modes and times once every entry
        is in; symbolic links are made as they are read, files written
        with their holes, and a hard link becomes a link to the file
        extracted before it. Names that lead out of \a destination stay
        inside it. The archive must be closed, and stays closed. Returns
        false, with the reason in errorString(), at the first entry that
        cannot be written, or when the archive cannot be read; an archive
        cut short after the last entry it holds is extracted whole, and
        returns true with error() TruncatedError. */
    bool extractSequentially(const QString &destination, ExtractionFlags flags = NoExtractionFlags);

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
    bool createDevice(QIODevice::OpenMode mode) override;
    void virtual_hook(int id, void *data) override;

private:
    friend class MoxTarPrivate;
    MoxTarPrivate *const d;
    Q_DISABLE_COPY(MoxTar)
};

#endif
