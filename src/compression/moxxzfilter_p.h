#ifndef MOXXZFILTER_P_H
#define MOXXZFILTER_P_H

#include <MoxArchive/moxfilterbase.h>

#include <QList>

#include <cstdint>
#include <functional>

class MoxXzFilterPrivate;

// liblzma coder. init(mode) reads .xz and .lzma containers (detected) and
// writes .xz; the three-argument init() sets up the raw coders that
// MoxRawCoder hands out (moxrawcoder_p.h).
class MoxXzFilter : public MoxFilterBase
{
public:
    enum Flag : int {
        Auto = 0,     // .xz or .lzma container on reading, .xz on writing
        Lzma = 1,     // raw LZMA1; properties: lc/lp/pb byte, 32-bit LE dictionary size
        Lzma2 = 2,    // raw LZMA2; properties: the dictionary-size byte
        LzmaSized = 4 // raw LZMA1 that ends after a known size, with or without an end
                      // marker there; properties: those of Lzma, then the 64-bit LE size
    };

    MoxXzFilter();
    ~MoxXzFilter() override;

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
    // Set before init(): a compress() that liblzma's multi-threaded
    // encoder holds while its threads are busy gives up with Error once
    // check returns true, asked about every 100 ms. Without it, such a
    // call waits for a thread however long a block takes.
    void setInterruptCheck(std::function<bool()> check);
    // Set before init(): the most memory one block of the input needs on
    // one thread (MoxXzBlockScan), 0 when not known. Within the
    // single-threaded decoder's limit, that decoder would take every block,
    // so the threaded decoder may keep blocks in flight in up to a quarter
    // of the memory, as xz -T0 does; otherwise it keeps within the limit,
    // and the same files decode or fail with any thread count.
    void setLargestBlockNeed(quint64 need);
    // The memory limit the threaded decoder got (0 before it started), and
    // the most memory liblzma said it used while decoding.
    quint64 threadedMemoryLimit() const;
    quint64 peakThreadedMemory() const;

    // With a thread count other than 1, Auto decodes .xz with liblzma's
    // threaded decoder, which splits the work at the stream's blocks.
    // Decoding supports every flag; encoding only Auto and Lzma2 (the preset
    // of compressionLevel(), 6 by default; properties unused). Returns false
    // when liblzma refuses the set-up.
    virtual bool init(int mode, Flag flag, const QList<unsigned char> &properties);

private:
    bool initEncoder(Flag flag);
    int initBlockEncoder(uint32_t preset);
    bool initDecoder(Flag flag, const QList<unsigned char> &properties);
    bool initAutoDecoder();
    bool initThreadedDecoder();

    MoxXzFilterPrivate *const d;
};

#endif
