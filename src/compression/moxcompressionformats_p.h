#ifndef MOXCOMPRESSIONFORMATS_P_H
#define MOXCOMPRESSIONFORMATS_P_H

#include <MoxArchive/moxcompressiondevice.h>

class QMimeType;

// Lookups in the one table of compressed stream formats
// (MoxCompressionDevice::streamFormats()); null where no row matches.
namespace MoxCompressionFormats {

using Format = MoxCompressionDevice::StreamFormat;

// By a stream's or a compressed tar's mime type name or alias, else by a
// type the mime database knows to inherit one of them.
const Format *forMimeType(const QString &mimeType);
// By a type the mime database gave, as the name does, without looking the
// name up again (which reads the database's list of every type).
const Format *forMimeType(const QMimeType &mime);
// By the suffix or tar short form after the last dot of fileName.
const Format *forFileName(const QString &fileName);

} // namespace MoxCompressionFormats

#endif
