#ifndef MOXZSTDFILTER_P_H
#define MOXZSTDFILTER_P_H

#include <MoxArchive/moxfilterbase.h>

class MoxZstdFilterPrivate;

// libzstd streaming coder, one frame per stream, at the level of
// compressionLevel() (by default libzstd's);
// with threadCount() other than 1 the encoder uses libzstd's workers.
class MoxZstdFilter : public MoxFilterBase
{
public:
    MoxZstdFilter();
    ~MoxZstdFilter() override;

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
    bool setLevel();
    void setWorkers();

    MoxZstdFilterPrivate *const d;
};

#endif
