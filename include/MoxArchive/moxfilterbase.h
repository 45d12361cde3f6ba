#ifndef MOXFILTERBASE_H
#define MOXFILTERBASE_H

#include <MoxArchive/moxarchive_export.h>

#include <QByteArray>

class QIODevice;
class MoxFilterBasePrivate;

/*!
    Buffer-to-buffer streaming coder.

    A filter never touches a device itself. Its driver hands it an input
    buffer (setInBuffer()) and an output buffer (setOutBuffer()), calls
    uncompress() or compress(), and learns what was consumed and produced
    from inBufferAvailable() and outBufferAvailable() before and after the
    call. The input is not copied: it must stay alive and unchanged until it
    has been consumed.

    Decoding: init(QIODevice::ReadOnly), readHeader() once before the first
    uncompress() when headers are expected, then uncompress() until End or
    Error, refilling the input whenever inBufferEmpty().

    Encoding: init(QIODevice::WriteOnly), writeHeader() once before the first
    compress() when headers are wanted, compress(false) while input remains,
    emptying the output whenever outBufferFull(), and finally compress(true)
    until it returns End.

    Call terminate() before destroying a prepared filter. The device set with
    setDevice() is only carried for the driver; it is deleted with the filter
    when auto-delete was requested.
*/
class MOXARCHIVE_EXPORT MoxFilterBase
{
public:
    /*! Outcome of one uncompress() or compress() call. */
    enum Result {
        Ok = 0,   //!< progress was made, or more input or output room is needed
        End = 1,  //!< the stream ended (reading) or is completely flushed (writing)
        Error = 2 //!< corrupt data or a coder failure; stop
    };

    /*! How stream headers are treated; only the gzip filter looks at them. */
    enum FilterFlags {
        RawData = 0,         //!< no header: raw deflate data
        StandardHeaders = 1, //!< gzip header and trailer (zlib data is accepted on reading)
        ZlibWrapper = 2      //!< zlib header and trailer on reading
    };

    /*! A filter without device, with StandardHeaders flags. */
    MoxFilterBase();
    /*! Deletes the device if it was set with auto-delete. */
    virtual ~MoxFilterBase();

    /*! Prepares the coder for decoding (QIODevice::ReadOnly) or encoding
        (QIODevice::WriteOnly), releasing an earlier state first, and drops any
        pending input. Also starts a new stream in the same mode. */
    virtual bool init(int mode) = 0;
    /*! The mode of the last successful init(). */
    virtual int mode() const = 0;
    /*! Releases the coder; init() is needed before further use. */
    virtual bool terminate();
    /*! Returns the coder to the start of a stream in the same mode. */
    virtual void reset();
    /*! Inspects the stream header in the input set so far. */
    virtual bool readHeader() = 0;
    /*! Puts a stream header, recording \a fileName where the format has room
        for one, in front of the output. */
    virtual bool writeHeader(const QByteArray &fileName) = 0;
    /*! The next \a maxlen bytes at \a data are free for output. */
    virtual void setOutBuffer(char *data, uint maxlen) = 0;
    /*! The next \a size bytes at \a data are input. */
    virtual void setInBuffer(const char *data, uint size) = 0;
    /*! True when all input has been consumed. */
    virtual bool inBufferEmpty() const;
    /*! Input bytes not yet consumed. */
    virtual int inBufferAvailable() const = 0;
    /*! True when no output room is left. */
    virtual bool outBufferFull() const;
    /*! Output room not yet used. */
    virtual int outBufferAvailable() const = 0;
    /*! Decodes as much as the buffers allow. */
    virtual Result uncompress() = 0;
    /*! Encodes as much as the buffers allow; \a finish says that no more
        input follows, and End then means the whole stream is in the output. */
    virtual Result compress(bool finish) = 0;

    /*! Sets the device the driver reads from or writes to; with \a autodelete
        the filter owns it. A device set earlier is not deleted. */
    void setDevice(QIODevice *dev, bool autodelete = false);
    /*! The device set with setDevice(); may be null. */
    QIODevice *device() const;

    /*! Chooses the header handling; takes effect at the next init(). */
    void setFilterFlags(FilterFlags flags);
    /*! The header handling set with setFilterFlags(). */
    FilterFlags filterFlags() const;

    /*! How many threads an encoder may use, taking effect at the next
        init(): 1 (the default) for one, 0 for QThread::idealThreadCount(),
        or more. The gzip, xz and zstd encoders and the .xz decoder use
        it; the other filters and decoders ignore it. */
    void setThreadCount(int count);
    /*! The count set with setThreadCount(). */
    int threadCount() const;
    /*! threadCount() with 0 resolved to QThread::idealThreadCount(). */
    int effectiveThreadCount() const;

    /*! The level an encoder compresses at, taking effect at the next
        init(): -1 (the default) for the codec's default, as
        MoxCompressionDevice::setCompressionLevel() describes, or 0 to 9.
        init() for writing fails when the codec has no such level (bzip2
        has no 0); decoders ignore it. */
    void setCompressionLevel(int level);
    /*! The level set with setCompressionLevel(); -1 unless set. */
    int compressionLevel() const;

protected:
    /*! Reserved for extensions; does nothing here. */
    virtual void virtual_hook(int id, void *data);

private:
    Q_DISABLE_COPY(MoxFilterBase)
    MoxFilterBasePrivate *const d;
};

#endif
