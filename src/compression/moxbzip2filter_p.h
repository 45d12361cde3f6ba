#ifndef MOXBZIP2FILTER_P_H
#define MOXBZIP2FILTER_P_H

#include <MoxArchive/moxfilterbase.h>

class MoxBzip2FilterPrivate;

// libbzip2 coder: on writing, the block size of compressionLevel(), 5 by
// default. A decoding error releases the libbzip2 state at once, so the
// terminate() that follows fails.
class MoxBzip2Filter : public MoxFilterBase
{
public:
    MoxBzip2Filter();
    ~MoxBzip2Filter() override;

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
    MoxBzip2FilterPrivate *const d;
};

#endif
