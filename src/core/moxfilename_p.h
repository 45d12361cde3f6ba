#ifndef MOXFILENAME_P_H
#define MOXFILENAME_P_H

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Names as archives store them (bytes) and as entries carry them (text).
//
// Old archives hold names in 8-bit charsets (KOI8-R, CP1251, Latin-1)
// that say nothing about which one they are. Decoding their bytes with
// replacement characters would give many names one text and lose all but
// one member; guessing a charset would give wrong text as often as right,
// and still not map back. So the bytes are decoded as UTF-8 where they are
// UTF-8, and each byte of a sequence that is not becomes the lone
// surrogate U+DC80..U+DCFF, as Python's "surrogateescape" handler does.
// Different bytes give different names, and encode() turns a decoded name
// back into exactly the bytes it came from, so extraction makes the file
// the archive names, as GNU tar and bsdtar do.
namespace MoxFileName {

// The text of a stored name: UTF-8, with each byte of an invalid sequence
// escaped as U+DC00 + byte.
QString decode(QByteArrayView bytes);
// The bytes of a name: UTF-8, with escaped bytes given back as they were.
QByteArray encode(const QString &name);

} // namespace MoxFileName

#endif
