#ifndef MOXCOMPRESSIONDEVICE_H
#define MOXCOMPRESSIONDEVICE_H

#include <MoxArchive/moxarchive_export.h>

#include <QFileDevice>
#include <QIODevice>
#include <QString>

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
*/
class MOXARCHIVE_EXPORT MoxCompressionDevice : public QIODevice
{
    Q_OBJECT
public:
    enum CompressionType {
        GZip = 0,
        BZip2 = 1,
        Xz = 2, //!< reads .xz and legacy .lzma streams, writes .xz
        None = 3,
        Zstd = 4
    };

    /*! A device over \a inputDevice, which it deletes when
        \a autoDeleteInputDevice is set. */
    MoxCompressionDevice(QIODevice *inputDevice, bool autoDeleteInputDevice, CompressionType type);
    /*! A device over the file \a fileName. */
    MoxCompressionDevice(const QString &fileName, CompressionType type);
    /*! A device over the file \a fileName, the type following its suffix
        (.gz, .bz2, .lzma, .xz, .zst; anything else: None). */
    explicit MoxCompressionDevice(const QString &fileName);
    ~MoxCompressionDevice() override;

    CompressionType compressionType() const;

    /*! Opens for reading (QIODevice::ReadOnly) or writing
        (QIODevice::WriteOnly), opening the underlying device too when it is
        not open yet. */
    bool open(QIODevice::OpenMode mode) override;
    /*! Finishes a stream being written and closes the underlying device if
        open() opened it. */
    void close() override;

    /*! The name recorded in the gzip header; call before the first write. */
    void setOrigFileName(const QByteArray &fileName);
    /*! Makes the streams headerless (raw deflate for GZip); call before
        open(). Cannot be undone. */
    void setSkipHeaders();

    bool seek(qint64 pos) override;
    bool atEnd() const override;

    /*! The type for a mime type name such as "application/x-xz"; None when no
        compression is recognised. */
    static CompressionType compressionTypeForMimeType(const QString &mimeType);
    /*! A new filter for \a type, owned by the caller; null for an unknown type. */
    static MoxFilterBase *filterForCompressionType(CompressionType type);

    QFileDevice::FileError error() const;

    /*! The filter, for callers that adjust it after open(). */
    MoxFilterBase *filterBase();

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    Q_DISABLE_COPY(MoxCompressionDevice)
    friend class MoxCompressionDevicePrivate;
    MoxCompressionDevicePrivate *const d;
};

#endif
