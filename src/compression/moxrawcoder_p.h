#ifndef MOXRAWCODER_P_H
#define MOXRAWCODER_P_H

#include <MoxArchive/moxfilterbase.h>

#include <QByteArray>
#include <QList>

#include <memory>

class QIODevice;

// The codecs without the framing of their file formats, for containers that
// record the method and its properties themselves (7z folders, ZIP members).
// The other components reach compression through here and the public device
// only, never through the filter classes.
namespace MoxRawCoder {

enum class Method {
    Deflate, // raw deflate; no properties
    BZip2,   // bzip2 streams; no properties
    Lzma,    // LZMA1; properties: lc/lp/pb byte, 32-bit LE dictionary size
    Lzma2    // LZMA2; properties: the dictionary-size byte
};

// A filter ready for uncompress(), with no header to read; null when the
// properties are refused. A size (>= 0) says how many bytes the stream
// decodes to: Lzma then ends there, with or without an end marker, and sets
// up no dictionary larger than that; the other methods ignore it.
std::unique_ptr<MoxFilterBase> decoder(Method method, const QList<unsigned char> &properties,
                                       qint64 size = -1);

// A read-only device, not open yet, on the decoded bytes of compressed,
// which it takes over: decoder(method, properties, size) run over them up to
// the stream's end. open() fails when the decoder refuses the properties.
QIODevice *decodingDevice(Method method, const QList<unsigned char> &properties, qint64 size,
                          QIODevice *compressed);

// A filter ready for compress(), for the bytes of one stream as they come:
// Deflate, BZip2 or Lzma2 at level (MoxFilterBase::setCompressionLevel();
// -1, the default, is preset 6 for Lzma2), as encode() uses. Null for Lzma
// and when the coder cannot be set up or has no such level. Its output is
// encode()'s, however the input is cut.
std::unique_ptr<MoxFilterBase> encoder(Method method, int level = -1);

// Encodes the whole of in into out: Deflate, BZip2 or Lzma2 at level, as
// encoder() (the Lzma2 dictionary is the decoder's concern). False for
// Lzma, which has no raw encoder here, and when the coder fails.
bool encode(Method method, const QByteArray &in, QByteArray *out, int level = -1);

// The dictionary size of the Lzma2 encoder at level: what a decoder needs
// at most.
quint32 lzma2DictionarySize(int level = -1);
// The memory one Lzma2 encoder at level takes, in bytes (liblzma's
// estimate; about 11 dictionaries at the higher presets).
quint64 lzma2EncoderMemory(int level = -1);

} // namespace MoxRawCoder

#endif
