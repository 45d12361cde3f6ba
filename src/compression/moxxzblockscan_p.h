#ifndef MOXXZBLOCKSCAN_P_H
#define MOXXZBLOCKSCAN_P_H

#include <QtGlobal>

class QIODevice;

// Reads the indexes and block headers of the .xz streams on a seekable
// device, without decoding, to tell the most memory any one block's filter
// chain needs on one thread (liblzma's lzma_raw_decoder_memusage, which the
// single-threaded decoder holds against its limit). The threaded decoder
// may use more memory for blocks in flight only when no block alone would
// make the single-threaded decoder stop: then a file decodes with threads
// exactly when it decodes with one.
class MoxXzBlockScan
{
public:
    // More blocks than this are not scanned: their headers would cost a
    // seek and a read each.
    static constexpr qint64 MaxBlocks = 65536;

    // Scans from dev's position to its end, which must hold .xz streams
    // with the padding the format allows between and after them and
    // nothing else. Returns the largest block need, or 0 when it is not
    // known: a sequential device, a damaged or unreadable index or block
    // header, trailing bytes, an unknown filter, more than MaxBlocks
    // blocks. dev's position is restored.
    static quint64 largestBlockNeed(QIODevice *dev);
};

#endif
