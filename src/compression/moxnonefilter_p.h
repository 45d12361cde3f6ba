#ifndef MOXNONEFILTER_P_H
#define MOXNONEFILTER_P_H

#include <MoxArchive/moxfilterbase.h>

class MoxNoneFilterPrivate;

// Copies bytes unchanged, so that uncompressed data goes through the same
// driver as the coders. The stream ends when a call finds no input.
class MoxNoneFilter : public MoxFilterBase
{
public:
    MoxNoneFilter();
    ~MoxNoneFilter() override;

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
    Result copy();

    MoxNoneFilterPrivate *const d;
};

#endif
