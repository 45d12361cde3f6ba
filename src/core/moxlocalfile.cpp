#include "moxarchive_p.h"
#include "moxlocalfile_p.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// What a fill of data that got this far returns: nothing when whole, else
// why not, the rest zeroed.
QString filledOrWhy(QByteArray &data, qint64 got, const QString &error)
{
    if (got == data.size())
        return QString();
    std::fill(data.begin() + got, data.end(), '\0');
    return !error.isEmpty() ? error
                            : MoxArchivePrivate::tr("the file became shorter while it was read");
}

} // namespace

MoxLocalFile::~MoxLocalFile()
{
    if (fd >= 0)
        ::close(fd);
}

bool MoxLocalFile::open(const QString &path)
{
    // Non-blocking: a FIFO put in the file's place since the stat() must
    // not hang the open; a regular file reads as before.
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        error = qt_error_string(errno);
    return fd >= 0;
}

qint64 MoxLocalFile::read(char *data, qint64 size)
{
    qint64 got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size_t(size - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = qt_error_string(errno);
            return got > 0 ? got : -1;
        }
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

QString MoxLocalFile::readFilled(QByteArray &data)
{
    qint64 got = 0;
    while (got < data.size()) {
        const qint64 n = read(data.data() + got, data.size() - got);
        if (n <= 0)
            break;
        got += n;
    }
    return filledOrWhy(data, got, error);
}

QString MoxLocalFile::readFilledAt(QByteArray &data, qint64 offset) const
{
    qint64 got = 0;
    QString reason;
    while (got < data.size()) {
        const ssize_t n =
            ::pread(fd, data.data() + got, size_t(data.size() - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            reason = qt_error_string(errno);
        if (n <= 0)
            break;
        got += n;
    }
    return filledOrWhy(data, got, reason);
}
