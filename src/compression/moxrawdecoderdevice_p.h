#ifndef MOXRAWDECODERDEVICE_P_H
#define MOXRAWDECODERDEVICE_P_H

#include <MoxArchive/moxfilterbase.h>

#include <QByteArray>
#include <QIODevice>

#include <functional>
#include <memory>

// The decoded bytes of one raw stream (MoxRawCoder::decodingDevice()) as a
// read-only device. A raw stream has no framing that could announce another
// behind it: reading ends with the stream. Seeking is emulated like the
// compression device's: forward by decoding, backward by decoding again
// from the start. Opened unbuffered: every read is the caller's own.
class MoxRawDecoderDevice : public QIODevice
{
    Q_OBJECT
public:
    // A fresh decoder at the start of the stream; null when it refuses its
    // set-up.
    using Decoder = std::function<std::unique_ptr<MoxFilterBase>()>;

    // Takes ownership of compressed.
    MoxRawDecoderDevice(Decoder makeDecoder, QIODevice *compressed);
    ~MoxRawDecoderDevice() override;

    // Read-only; false when the decoder refuses its set-up.
    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    bool restart();
    bool fillInput();
    bool skip(qint64 count);
    void fail(bool truncated);
    void fail(const QString &message);

    const Decoder makeDecoder;
    const std::unique_ptr<QIODevice> compressed;
    std::unique_ptr<MoxFilterBase> filter;
    QByteArray input;
    qint64 decodedPos = 0;
    bool inputEnded = false;
    bool ended = false;
    bool failed = false;
};

#endif
