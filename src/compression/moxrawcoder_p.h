#ifndef MOXRAWCODER_P_H
#define MOXRAWCODER_P_H

#include <MoxArchive/moxfilterbase.h>

#include <QByteArray>
#include <QList>

#include <memory>

// The codecs without the framing of their file formats, for containers that
// record the method and its properties themselves (7z folders). The other
// components reach compression through here and the public device only, never
// through the filter classes.
namespace MoxRawCoder {

enum class Method {
    Deflate, // raw deflate; no properties
    BZip2,   // bzip2 streams; no properties
    Lzma,    // LZMA1; properties: lc/lp/pb byte, 32-bit LE dictionary size
    Lzma2    // LZMA2; properties: the dictionary-size byte
};

// A filter ready for uncompress(), with no header to read; null when the
// properties are refused.
std::unique_ptr<MoxFilterBase> decoder(Method method, const QList<unsigned char> &properties);

// Encodes the whole of in into out: Deflate, BZip2 or Lzma2 (preset 6, its
// dictionary is the decoder's concern). False for Lzma, which has no raw
// encoder here, and when the coder fails.
bool encode(Method method, const QByteArray &in, QByteArray *out);

} // namespace MoxRawCoder

#endif
