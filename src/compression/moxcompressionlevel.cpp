/*
 * Translates the public compression levels, -1 and 0 to 9, into the values zlib, bzip2, xz and
 * zstd take, and words the message for a level a codec lacks. One constant table has a row per
 * codec; rowFor() picks the row and the other lookups read it. A caller that holds a stream type
 * goes through codecFor() first, as problem() does. No state is kept between calls.
 */
#include "compression/moxcompressionlevel_p.h"

#include <QCoreApplication>

#include <climits>
#include <zlib.h>
#include <zstd.h>

using MoxCompressionLevel::Codec;

namespace {

// Marks a gap in a row. It cannot be -1, which is a real zstd level in the table.
constexpr int NoSuchLevel = INT_MIN;

struct Row
{
    Codec codec;
    const char *name;
    int byDefault;
    int levels[10];
};

// zstd: 0 is "zstd --fast" (level -1), 1..3 are zstd's own, and 4..9 spread
// over zstd's levels up to 19, the strongest without a window beyond 8 MiB
// ("--ultra" aside); 6 is zstd 9, as gzip -6 is a middle level.
constexpr Row Rows[] = {
    {Codec::Deflate, "deflate", Z_DEFAULT_COMPRESSION, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {Codec::BZip2, "bzip2", 5, {NoSuchLevel, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {Codec::Lzma, "xz", 6, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {Codec::Zstd, "zstd", ZSTD_CLEVEL_DEFAULT, {-1, 1, 2, 3, 5, 7, 9, 12, 15, 19}},
};

const Row &rowFor(Codec codec)
{
    for (const Row &row : Rows) {
        if (row.codec == codec)
            return row;
    }
    return Rows[0];
}

int lowestOf(const Row &row)
{
    int level = MoxCompressionLevel::Lowest;
    // Stops because each row has a real level; for bzip2 it skips index 0 and gives 1.
    while (row.levels[level] == NoSuchLevel)
        ++level;
    return level;
}

} // namespace

bool MoxCompressionLevel::native(Codec codec, int level, int *value)
{
    const Row &row = rowFor(codec);
    // Handled before the table is indexed, since -1 is no valid index. For zstd, -1 gives
    // ZSTD_CLEVEL_DEFAULT, while public level 0 gives zstd's own -1.
    if (level == Default) {
        *value = row.byDefault;
        return true;
    }
    if (level < Lowest || level > Highest || row.levels[level] == NoSuchLevel)
        return false;
    *value = row.levels[level];
    return true;
}

int MoxCompressionLevel::nativeOrDefault(Codec codec, int level)
{
    int value = rowFor(codec).byDefault;
    // A refused level leaves value untouched, so bzip2 at level 0 yields its default, 5.
    native(codec, level, &value);
    return value;
}

bool MoxCompressionLevel::codecFor(MoxCompressionDevice::CompressionType type, Codec *codec)
{
    switch (type) {
    case MoxCompressionDevice::GZip:
        *codec = Codec::Deflate;
        return true;
    case MoxCompressionDevice::BZip2:
        *codec = Codec::BZip2;
        return true;
    case MoxCompressionDevice::Xz:
        *codec = Codec::Lzma;
        return true;
    case MoxCompressionDevice::Zstd:
        *codec = Codec::Zstd;
        return true;
    case MoxCompressionDevice::None:
        break;
    }
    return false;
}

QString MoxCompressionLevel::problem(MoxCompressionDevice::CompressionType type, int level)
{
    Codec codec;
    int value;
    const bool compressed = codecFor(type, &codec);
    const bool inRange = level == Default || (level >= Lowest && level <= Highest);
    // codec is set only if codecFor() succeeded, so it is read only when compressed is true.
    if (compressed ? native(codec, level, &value) : inRange)
        return QString();
    const char *name = compressed ? rowFor(codec).name : "none";
    const int lowest = compressed ? lowestOf(rowFor(codec)) : Lowest;
    return QCoreApplication::translate("MoxCompressionDevice",
                                       "Compression level %1 is out of range for %2 "
                                       "compression, which takes %3 to %4 (or -1 for its default)")
        .arg(level)
        .arg(QLatin1String(name))
        .arg(lowest)
        .arg(Highest);
}
