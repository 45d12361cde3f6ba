#ifndef MOXCOMPRESSIONLEVEL_P_H
#define MOXCOMPRESSIONLEVEL_P_H

#include <MoxArchive/moxcompressiondevice.h>

#include <QString>

// The levels 0..9 of the public API (and -1, the codec's default) mapped
// onto each codec's own, from one table; read by the filters, which refuse
// a level their codec does not have, and by the checks of the device and
// the formats.
namespace MoxCompressionLevel {

constexpr int Default = -1;
constexpr int Lowest = 0;
constexpr int Highest = 9;

enum class Codec {
    Deflate, // zlib's level; 0 makes stored deflate blocks
    BZip2,   // the block size in 100 kB; no level 0
    Lzma,    // the xz preset, for xz streams and raw LZMA2 alike
    Zstd     // see the table in the source
};

// The codec's own value for level: for Default what the library wrote
// before levels could be set. False when the codec has no such level.
bool native(Codec codec, int level, int *value);
// The codec's own value for a level native() accepts.
int nativeOrDefault(Codec codec, int level);
// The codec that writes streams of type; false for None, which has none.
bool codecFor(MoxCompressionDevice::CompressionType type, Codec *codec);
// A translated sentence saying why type cannot be written at level;
// empty when it can (None takes every level and ignores it).
QString problem(MoxCompressionDevice::CompressionType type, int level);

} // namespace MoxCompressionLevel

#endif
