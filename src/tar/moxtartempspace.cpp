/*
 * Measures the free space of the file system holding a path, through a replaceable probe if one is
 * set, and decides whether a further write would cut into the reserve.
 */
#include "tar/moxtartempspace_p.h"

#include <QFile>

#include <atomic>

#ifdef Q_OS_UNIX
#include <sys/statvfs.h>
#else
#include <QStorageInfo>
#endif

namespace MoxTarTempSpace {

namespace {

constexpr qint64 minimumReserve = qint64(64) << 20;

std::atomic<Probe> probe{nullptr};

} // namespace

qint64 reserve(qint64 total)
{
    // The two are equal at a total of 6400 MiB; an unknown total of -1 divides to 0, so the
    // minimum applies.
    return qMax(minimumReserve, total / 100);
}

bool leavesReserve(const Space &space, qint64 bytes)
{
    if (space.available < 0)
        return true;
    return space.available - bytes >= reserve(space.total);
}

Space query(const QString &path)
{
    if (const Probe replacement = probe.load())
        return replacement(path);
    Space space;
#ifdef Q_OS_UNIX
    // statvfs rather than QStorageInfo, which reads the mount table at each
    // query: the copy asks once per block it writes.
    struct statvfs info;
    // On failure both fields stay -1, which leavesReserve() lets pass.
    if (statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return space;
    // Widened first, so the product is formed in 64 bits even where the fields are narrower.
    space.available = qint64(info.f_bavail) * qint64(info.f_frsize);
    space.total = qint64(info.f_blocks) * qint64(info.f_frsize);
#else
    const QStorageInfo info(path);
    if (!info.isValid())
        return space;
    space.available = info.bytesAvailable();
    space.total = info.bytesTotal();
#endif
    return space;
}

void setProbeForTesting(Probe replacement)
{
    probe.store(replacement);
}

} // namespace MoxTarTempSpace
