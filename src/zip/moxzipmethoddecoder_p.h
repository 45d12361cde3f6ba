#ifndef MOXZIPMETHODDECODER_P_H
#define MOXZIPMETHODDECODER_P_H

#include "zip/moxzipmemberdevice_p.h"

#include <QString>

class QIODevice;

// The compression methods the ZIP reader decodes, one table: per method its
// number, its name, how far its data can expand, and the decoder that makes
// the member's contents of it.
namespace MoxZipMethodDecoder {

// True for the methods of the table.
bool isSupported(int method);

// The most bytes one compressed byte of method can decode to: the bound on a
// member's recorded size by its compressed size. 1 for methods outside the
// table, whose members are read only when they have no data.
qint64 maxRatio(int method);

// A device, open for reading, on the decoded bytes of member in archive, or
// null with the reason in *error. Data and sizes must be checked already:
// the member's data lies inside the archive and is not empty.
QIODevice *open(QIODevice *archive, const MoxZipMemberDevice::Member &member, QString *error);

} // namespace MoxZipMethodDecoder

#endif
