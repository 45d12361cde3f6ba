/*
 * Fills a MoxLocalStat from a single statx() call, converting its fields to those of struct stat,
 * and falls back to lstat() where the kernel lacks statx(). Neither call follows a link at the end
 * of the path. The caller tells success by statted; on failure error holds the errno.
 */
#include "moxlocalstat_p.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/sysmacros.h>

namespace {

struct timespec toTimespec(const struct statx_timestamp &time)
{
    struct timespec spec = {};
    spec.tv_sec = time.tv_sec;
    spec.tv_nsec = long(time.tv_nsec);
    return spec;
}

} // namespace

MoxLocalStat MoxLocalStat::of(const QString &path)
{
    MoxLocalStat local;
    const QByteArray name = QFile::encodeName(path);
    struct statx sx = {};
    if (statx(AT_FDCWD, name.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        // Only ENOSYS leads on to lstat(); ENOENT, say, goes straight back to the caller.
        if (errno != ENOSYS) {
            local.error = errno;
            return local;
        }
        // A kernel without statx(): the times but no birth time.
        local.statted = lstat(name.constData(), &local.st) == 0;
        local.error = local.statted ? 0 : errno;
        return local;
    }
    local.statted = true;
    struct stat &st = local.st;
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = ino_t(sx.stx_ino);
    st.st_mode = mode_t(sx.stx_mode);
    st.st_nlink = nlink_t(sx.stx_nlink);
    st.st_uid = uid_t(sx.stx_uid);
    st.st_gid = gid_t(sx.stx_gid);
    st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st.st_size = off_t(sx.stx_size);
    st.st_blksize = blksize_t(sx.stx_blksize);
    st.st_blocks = blkcnt_t(sx.stx_blocks);
    st.st_atim = toTimespec(sx.stx_atime);
    st.st_mtim = toTimespec(sx.stx_mtime);
    st.st_ctim = toTimespec(sx.stx_ctime);
    // As QFileInfo::fileTime(QFileDevice::FileBirthTime) gives it, in UTC
    // as the other times (see fromTimespec()).
    if (sx.stx_mask & STATX_BTIME) {
        // 5 s and 250000000 ns give 5250; what is below a millisecond is cut off.
        const qint64 msecs = qint64(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1000000;
        // A birth time of exactly 0 counts as none and leaves birthTime invalid.
        if (msecs != 0)
            local.birthTime = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    }
    return local;
}
