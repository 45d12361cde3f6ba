#ifndef MOXGZIPFILTER_P_H
#define MOXGZIPFILTER_P_H

#include <MoxArchive/moxfilterbase.h>

class MoxGzipFilterPrivate;

// zlib coder for gzip members (header and trailer written here, zlib used
// raw), raw deflate (RawData) and, on reading only, zlib streams
// (ZlibWrapper). With StandardHeaders, input that does not start with the
// gzip magic is handed through unchanged. With a thread count other than 1
// the encoder deflates blocks in parallel (MoxParallelDeflate).
class MoxGzipFilter : public MoxFilterBase
{
public:
    MoxGzipFilter();
    ~MoxGzipFilter() override;

    bool init(int mode) override;
    int mode() const override;
    bool terminate() override;
    void reset() override;
    bool readHeader() override;
    bool writeHeader(const QByteArray &fileName) override;
    void setOutBuffer(char *data, uint maxlen) override;
    void setInBuffer(const char *data, uint size) override;
    int inBufferAvailable() const override;
    int outBufferAvailable() const override;
    Result uncompress() override;
    Result compress(bool finish) override;

private:
    void startParallel();
    Result compressInParallel(bool finish);
    Result writeTrailer(quint32 crc, quint64 size);

    MoxGzipFilterPrivate *const d;
};

#endif
