#ifndef MOXPARALLELDEFLATE_P_H
#define MOXPARALLELDEFLATE_P_H

#include <MoxArchive/moxfilterbase.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QThreadPool>

#include <deque>
#include <future>
#include <memory>

// Raw deflate of one piece of a longer input, with the settings of
// MoxGzipFilter's encoder: primed with dictionary (the up to 32 KiB before
// the piece), ending on a byte boundary (a sync flush) unless it is the
// last piece, which ends the stream. Pieces deflated so, in order, join
// into one deflate stream; a single piece without a dictionary is exactly
// what one deflate of the whole input makes. level is zlib's (-1 its
// default). False when zlib fails (it does only without memory).
bool moxDeflatePiece(QByteArrayView data, QByteArrayView dictionary, bool last, QByteArray *out,
                     int level = -1);

// A deflate encoder that deflates blocks of its input on a pool of threads
// (moxDeflatePiece()) and hands out their output in order. The stream
// depends on the block size alone, never on the thread count or timing; at
// most a fixed number of blocks per thread are in flight.
class MoxParallelDeflate
{
public:
    static constexpr qsizetype BlockSize = 1024 * 1024;
    static constexpr qsizetype DictionarySize = 32 * 1024;

    // level: zlib's, for every block.
    explicit MoxParallelDeflate(int threads, int level = -1);
    ~MoxParallelDeflate();
    Q_DISABLE_COPY(MoxParallelDeflate)

    // Takes input from *in and gives output to *out, advancing both; with
    // finish, no input follows. End once the whole stream went out, Error
    // when a block failed; blocks while the pool is full.
    MoxFilterBase::Result compress(const char **in, uint *inAvailable, char **out,
                                   uint *outAvailable, bool finish);
    // The CRC-32 and count of the input handed out as output so far.
    quint32 crc() const { return crcSoFar; }
    quint64 totalIn() const { return inSoFar; }

private:
    struct Block
    {
        QByteArray data;
        QByteArray dictionary;
        QByteArray out;
        quint32 crc = 0;
        qsizetype size = 0;
        bool ok = true;
        std::future<void> done;
    };

    // How long handOut() waits: not at all, until the front block has gone
    // out (making room for one more), or for every block.
    enum class Wait { None, ForOne, ForAll };

    void submit(bool last);
    // Copies finished output, in order, while there is room for it.
    void handOut(char **out, uint *outAvailable, Wait wait);

    QThreadPool pool;
    std::deque<std::shared_ptr<Block>> blocks;
    QByteArray current;
    QByteArray tail;
    qsizetype outPos = 0;
    size_t maxInFlight;
    int level;
    bool lastSubmitted = false;
    bool failed = false;
    quint32 crcSoFar = 0;
    quint64 inSoFar = 0;
};

#endif
