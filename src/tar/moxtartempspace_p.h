#ifndef MOXTARTEMPSPACE_P_H
#define MOXTARTEMPSPACE_P_H

#include <QString>

// The free space the temporary copy of a compressed archive may take: a
// decompression bomb must not fill the file system it is written to.
namespace MoxTarTempSpace {

struct Space
{
    // Bytes an unprivileged process may still write; -1 when unknown.
    qint64 available = -1;
    // The size of the file system; -1 when unknown.
    qint64 total = -1;
};

// What must stay free: 64 MiB or 1% of the file system, whichever is more.
qint64 reserve(qint64 total);
// Whether writing bytes more leaves the reserve free; true when the space
// cannot be told.
bool leavesReserve(const Space &space, qint64 bytes);
// The space of the file system holding path.
Space query(const QString &path);

// Tests put a file system of their own making in place of the real one.
using Probe = Space (*)(const QString &path);
void setProbeForTesting(Probe probe);

} // namespace MoxTarTempSpace

#endif
