#ifndef MOXZIPFILEENTRY_H
#define MOXZIPFILEENTRY_H

#include <MoxArchive/moxarchiveentry.h>

class MoxZip;
class MoxZipFileEntryPrivate;

/*!
    A file (or symbolic link) member of a ZIP archive. position() is the
    offset of its first data byte, size() its uncompressed size.
*/
class MOXARCHIVE_EXPORT MoxZipFileEntry : public MoxArchiveFile
{
public:
    /*! A member of \a zip whose \a compressedSize bytes start at \a start,
        stored with method \a encoding and \a uncompressedSize bytes long
        once decoded; \a path is its full name in the archive. The other
        arguments as for MoxArchiveEntry. */
    MoxZipFileEntry(MoxZip *zip, const QString &name, int access, const QDateTime &date,
                    const QString &user, const QString &group, const QString &symlink,
                    const QString &path, qint64 start, qint64 uncompressedSize, int encoding,
                    qint64 compressedSize);
    ~MoxZipFileEntry() override;

    /*! The ZIP compression method as read: 0 stored, 8 deflate, 12 bzip2,
        14 LZMA, 93 zstd, 95 xz, or another the reader does not decode. */
    int encoding() const;

    /*! The CRC-32 of the uncompressed contents, as the central directory
        records it. Reading checks it: data(), and the device of
        createDevice() once read to its end, fail on a mismatch. */
    unsigned long crc32() const;
    /*! Sets the CRC-32, for the reader and writer. */
    void setCRC32(unsigned long crc);

    /*! The number of bytes the member occupies in the archive. */
    qint64 compressedSize() const;
    /*! Sets the stored size, for the reader and writer. */
    void setCompressedSize(qint64 compressedSize);

    /*! The offset of the member's local file header. */
    qint64 headerStart() const;
    /*! Sets the local header offset, for the reader and writer. */
    void setHeaderStart(qint64 headerStart);

    /*! The full path inside the archive, exactly as named there. */
    const QString &path() const;

    /*! True when the member's data is encrypted (traditional or strong
        encryption); such a member is listed, but its contents cannot be
        read. */
    bool isEncrypted() const;
    /*! Marks the data as encrypted, for the reader. */
    void setEncrypted(bool encrypted);

    /*! The contents, decoded; empty, with a warning logged, for methods
        the reader does not decode (see encoding()), for an encrypted member
        and for a member whose data does not decode to exactly size() bytes
        with the recorded CRC-32. The buffer grows with the bytes decoded,
        not ahead of them to the recorded size. */
    QByteArray data() const override;
    /*! A new read-only device on the contents, owned by the caller; null,
        with a warning logged, for methods the reader does not decode, for
        an encrypted member and for a member whose records contradict each
        other. It delivers at most size() bytes: the read that reaches size()
        returns -1 instead when the data decodes to more bytes or fewer, or,
        when everything before was read, to bytes whose CRC-32 is not the
        recorded one; errorString() then names the member. It reads the
        archive's device: delete it before the archive closes and read one at
        a time. */
    QIODevice *createDevice() const override;

private:
    MoxZipFileEntryPrivate *const d;
    Q_DISABLE_COPY(MoxZipFileEntry)
};

#endif
