#ifndef MOXSPARSECONTENTS_P_H
#define MOXSPARSECONTENTS_P_H

#include <QtGlobal>

// What the device of a member with holes tells besides its bytes: where
// its contents are runs of zeros the archive does not store. Extraction
// leaves those runs unwritten, so the file on disk gets holes where the
// archived one had them.
class MoxSparseContents
{
public:
    virtual ~MoxSparseContents() = default;
    // The length of the run that starts at pos and ends where data turns
    // into hole or hole into data, or at the end; *hole tells which it is.
    // 0 at or beyond the end.
    virtual qint64 runAt(qint64 pos, bool *hole) const = 0;
};

#endif
