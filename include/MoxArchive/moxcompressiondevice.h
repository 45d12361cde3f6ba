#ifndef MOXCOMPRESSIONDEVICE_H
#define MOXCOMPRESSIONDEVICE_H

#include <MoxArchive/moxarchive_export.h>

#include <QFileDevice>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

class MoxFilterBase;
class MoxCompressionDevicePrivate;

/*!
    The uncompressed view of a compressed stream.

    Opened for reading, the device pulls compressed bytes from the underlying
    device and returns them decoded; opened for writing, it compresses what it
    is given and writes the result to the underlying device, finishing the
    stream on close(). Concatenated streams (several gzip members, bzip2, xz
    or zstd streams back to back) read as one.

    The compressed data is read sequentially; seeking is emulated: forward by
    decoding and discarding, backward by starting again from the beginning.

    Errors are reported like a file device: error() and errorString().
    A corrupt or truncated stream ends with a read error after the bytes that
    could be decoded.

    Reading GZip, data that does not start with the gzip magic (1f 8b) is no
    error: it passes through unchanged, so that one device reads gzip and
    plain files alike. A caller that must have gzip checks the magic itself.
*/
class MOXARCHIVE_EXPORT MoxCompressionDevice : public QIODevice
{
    Q_OBJECT
public:
    /*! The stream format, which selects the filter. */
    enum CompressionType {
        GZip = 0,  //!< gzip (and zlib on reading); raw deflate with setSkipHeaders()
        BZip2 = 1, //!< bzip2, block size 5 when writing at the default level
        Xz = 2,    //!< reads .xz and legacy .lzma streams, writes .xz
        None = 3,  //!< no compression: the bytes pass unchanged
        Zstd = 4   //!< Zstandard
    };

    /*! How a device treats the device it is given. */
    enum DeviceOption {
        NoOptions = 0x0,      //!< the caller keeps owning the underlying device
        OwnsInputDevice = 0x1 //!< the underlying device is deleted with this device
    };
    Q_DECLARE_FLAGS(DeviceOptions, DeviceOption)
    Q_FLAG(DeviceOptions)

    /*! The library's names of one compressed stream format: a row of the
        table that the file-name constructor, compressionTypeForFileName() and
        compressionTypeForMimeType() follow. Suffixes are given without the
        dot and compared without regard to case. */
    struct StreamFormat
    {
        CompressionType type; //!< the type that reads the format
        //! False where \c type writes another format: legacy lzma is read,
        //! and xz is written in its place.
        bool writable;
        //! The stream's header holds the name given to setOrigFileName().
        bool recordsFileName;
        QStringList suffixes;     //!< of a compressed file, such as "gz"
        QStringList tarSuffixes;  //!< short forms of ".tar." plus a suffix, such as "tgz"
        QStringList mimeTypes;    //!< the stream's mime type, then its aliases
        QStringList tarMimeTypes; //!< the compressed tar file's mime type, then its aliases
    };

    /*! A device over \a inputDevice, which it deletes when \a options has
        OwnsInputDevice; otherwise the caller keeps owning it and must keep
        it alive while this device is in use. \a parent as for any QObject. */
    MoxCompressionDevice(QIODevice *inputDevice, CompressionType type,
                         DeviceOptions options = NoOptions, QObject *parent = nullptr);
    /*! As the constructor taking DeviceOptions, with OwnsInputDevice when
        \a autoDeleteInputDevice is set. */
    MoxCompressionDevice(QIODevice *inputDevice, bool autoDeleteInputDevice, CompressionType type);
    /*! A device over the file \a fileName, which it opens and owns. */
    MoxCompressionDevice(const QString &fileName, CompressionType type, QObject *parent = nullptr);
    /*! A device over the file \a fileName, the type following its suffix as
        compressionTypeForFileName() finds it (.gz, .tgz, .bz2, .xz, .zst and
        the others of streamFormats(); anything else: None). */
    explicit MoxCompressionDevice(const QString &fileName, QObject *parent = nullptr);
    /*! Closes the device when open (finishing a stream being written) and
        deletes the filter, with the underlying device if it owns it. */
    ~MoxCompressionDevice() override;

    /*! The type given to (or derived by) the constructor. */
    CompressionType compressionType() const;

    /*! Opens for reading (QIODevice::ReadOnly) or writing
        (QIODevice::WriteOnly), opening the underlying device too when it is
        not open yet. Returns false for other modes, when the underlying
        device cannot be opened, or when the coder cannot be set up;
        true at once when already open. */
    bool open(QIODevice::OpenMode mode) override;
    /*! Finishes a stream being written and closes the underlying device if
        open() opened it. Check error() afterwards: finishing the stream
        writes its last bytes and can fail. */
    void close() override;
    /*! Closes a stream being written without finishing it, for a writer
        that gives up (an archive whose save file is discarded): what is
        buffered is dropped unencoded, a multi-threaded encoder stops at
        once, and the underlying device gets no more bytes; it is closed if
        open() opened it. error() is then QFileDevice::AbortError. For a
        stream being read, the same as close(). */
    void abandon();

    /*! The name recorded in the gzip header; call before the first write. */
    void setOrigFileName(const QByteArray &fileName);
    /*! Makes the streams headerless (raw deflate for GZip); call before
        open(). Cannot be undone. */
    void setSkipHeaders();
    /*! Sets how many threads the encoder may use when writing; call before
        open(). 1 (the default) writes the stream as a single thread does,
        0 uses as many as QThread::idealThreadCount() gives (a negative
        count is taken as 0). gzip (deflated in blocks of 1 MiB, each
        primed with the 32 KiB before it, joined into one stream), xz
        (liblzma's multi-threaded encoder, in blocks) and zstd (libzstd's
        workers) use it; their stream then depends on neither timing nor
        the count, as long as it is not 1. bzip2 always uses one thread.
        When reading, a count other than 1 decodes the blocks of an .xz
        stream on threads (liblzma's multi-threaded decoder), with the
        bytes and errors of one thread; a stream of one block decodes on
        one thread, and the other decoders ignore the count. Blocks in
        flight may use up to a quarter of the memory when open() finds,
        on a seekable device, that no block alone needs more than the
        100 MiB the decoder may use; otherwise they keep within those
        100 MiB. open() reads the streams' indexes and block headers for
        this and leaves the device where it was. */
    void setThreadCount(int count);
    /*! The thread count set with setThreadCount(); 1 unless set. */
    int threadCount() const;

    /*! The value of setCompressionLevel() that leaves the level to the
        codec: what the device wrote before levels could be set. */
    static constexpr int DefaultCompressionLevel = -1;
    /*! Sets the level the encoder compresses at when writing, from 0
        (fastest) to 9 (smallest), or DefaultCompressionLevel; call before
        open(). Each codec maps it onto its own:
        - GZip (and raw deflate): zlib's level, the same number (as gzip -1
          to -9); 0 makes stored deflate blocks, valid but not compressed.
          The default is zlib's 6. With several threads each block is
          deflated at the level.
        - BZip2: the block size in 100 kB, 1 to 9 (as bzip2 -1 to -9);
          bzip2 has no level 0, which is refused. The default is 5.
        - Xz: the xz preset 0 to 9 (as xz -0 to -9), also for the
          multi-threaded encoder, whose blocks are three dictionaries of
          the preset. The default is 6.
        - Zstd: 0 is zstd's level -1 (zstd --fast), 1, 2 and 3 are zstd's
          1, 2 and 3, and 4 to 9 are zstd's 5, 7, 9, 12, 15 and 19. The
          default is libzstd's own, 3.
        - None: every level is taken and changes nothing.

        Returns false, keeping the level set before and saying why in
        errorString(), for a level the codec does not have and while the
        device is open for writing (the coder is set up at open(); close()
        it first). Reading ignores the level. */
    bool setCompressionLevel(int level);
    /*! The level set with setCompressionLevel(); DefaultCompressionLevel
        unless set. */
    int compressionLevel() const;

    /*! Moves to \a pos of the uncompressed data when reading: forward by
        decoding and discarding, backward by decoding again from the start,
        so a backward seek costs a pass over the stream up to \a pos. While
        writing only the current position is accepted. Returns false when
        \a pos cannot be reached. */
    bool seek(qint64 pos) override;
    /*! True once the stream has ended and everything decoded was read. */
    bool atEnd() const override;

    /*! The type for a mime type name: a stream's ("application/x-xz") or a
        compressed tar file's ("application/x-xz-compressed-tar"), by its
        name or an alias in streamFormats(), or else a type that the mime
        database knows to inherit one of them; None when no compression is
        recognised. */
    static CompressionType compressionTypeForMimeType(const QString &mimeType);
    /*! The type for \a fileName by what follows its last dot: a suffix or a
        tar short form of streamFormats(), such as "gz" (of ".tar.gz") or
        "tgz"; None for any other. */
    static CompressionType compressionTypeForFileName(const QString &fileName);
    /*! The compressed stream formats the library reads, with their names:
        gzip, bzip2, xz, legacy lzma and zstd. */
    static const QList<StreamFormat> &streamFormats();
    /*! A new filter for \a type, owned by the caller; null for an unknown type. */
    static MoxFilterBase *filterForCompressionType(CompressionType type);

    /*! NoError, or what went wrong: ReadError for corrupt or truncated
        data, WriteError when the underlying device refused bytes or the
        coder failed, the file's own error when the underlying file could
        not be opened. errorString() has the message. */
    QFileDevice::FileError error() const;
    /*! True when reading failed because the compressed data ended before
        the stream did, as a file cut short does; false for corrupt data and
        while no read has failed. open() and a seek backwards reset it. */
    bool isTruncated() const;

protected:
    /*! Decodes up to \a maxlen bytes into \a data; 0 at the end of the
        stream, -1 after an error. */
    qint64 readData(char *data, qint64 maxlen) override;
    /*! Compresses the \a len bytes at \a data and returns how many were
        taken; 0 once a failure has ended the stream. */
    qint64 writeData(const char *data, qint64 len) override;

private:
    Q_DISABLE_COPY(MoxCompressionDevice)
    friend class MoxCompressionDevicePrivate;
    MoxCompressionDevicePrivate *const d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(MoxCompressionDevice::DeviceOptions)

#endif
