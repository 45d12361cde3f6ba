#ifndef MOXTEST_TESTFILES_H
#define MOXTEST_TESTFILES_H

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Files on disk for the tests: writing and reading them, and looking at
// what an extraction left behind.
namespace MoxTest {

// Text that compresses, the same for the same seed: words at random.
inline QByteArray wordText(qint64 size, quint32 seed)
{
    static const char *const words[] = {"alpha ", "beta ", "gamma\n", "delta ", "epsilon ",
                                        "zeta ",  "eta ",  "theta\n", "iota ",  "kappa "};
    QRandomGenerator random(seed);
    QByteArray out;
    out.reserve(size + 16);
    while (out.size() < size)
        out.append(words[random.bounded(10)]);
    out.truncate(size);
    return out;
}

// Changes the CRC-32 that a ZIP archive stores of its first member, in the
// local and in the central header alike; false for bytes not laid out so.
inline bool changeFirstZipCrc(QByteArray &zip)
{
    const qsizetype central = zip.indexOf("PK\x01\x02");
    if (!zip.startsWith("PK\x03\x04") || central < 0 || zip.size() < central + 20)
        return false;
    zip[14] = char(zip[14] ^ 0x5A);
    zip[central + 16] = char(zip[central + 16] ^ 0x5A);
    return true;
}

// Writes data to path, making the missing parent directories; a failure
// says which file and why.
inline bool writeFile(const QString &path, const QByteArray &data)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        qWarning("cannot make the directory %s", qPrintable(parent));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        qWarning("cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

// The same, and the file gets exactly these permission bits, whatever the
// umask.
inline bool writeFile(const QString &path, const QByteArray &data, mode_t mode)
{
    return writeFile(path, data) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The file's contents; one that cannot be read gives "<unreadable>", so that
// a missing file never passes for an empty one.
// Reads dev in 4 KiB pieces until a read returns 0 or -1, which *last
// receives; the bytes read before.
inline QByteArray readToTheEnd(QIODevice *dev, qint64 *last)
{
    QByteArray all;
    char piece[4096];
    while ((*last = dev->read(piece, sizeof piece)) > 0)
        all.append(piece, *last);
    return all;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The target of the symbolic link at path; empty for anything else.
inline QString linkTarget(const QString &path)
{
    char buffer[8192];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buffer, int(n)));
}

// lstat() of path; st_ino is 0 when there is nothing there.
inline struct stat statOf(const QString &path)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_ino = 0;
    return st;
}

inline bool hardLink(const QString &existing, const QString &newName)
{
    return ::link(QFile::encodeName(existing).constData(),
                  QFile::encodeName(newName).constData()) == 0;
}

// Sample times, seconds since 1970: past and future ones, one beyond the
// 32-bit end in 2038.
inline constexpr qint64 t1990 = 636526800;  // 1990-03-04
inline constexpr qint64 t1995 = 788918400;  // 1995-01-01
inline constexpr qint64 t2000 = 946684800;  // 2000-01-01
inline constexpr qint64 t2030 = 1896134400; // 2030-02-01
inline constexpr qint64 t2040 = 2220595200; // 2040-05-14

// Sets the access and modification times of path to seconds since 1970, of
// a link itself rather than of what it points to.
inline bool setFileTime(const QString &path, qint64 seconds)
{
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) ==
           0;
}

inline bool setFileTime(const QString &path, const QDateTime &time)
{
    return setFileTime(path, time.toSecsSinceEpoch());
}

// Contents of the file at components below root, opened one component at a
// time and never through a link: the paths of a deep tree are longer than
// PATH_MAX. "<missing>" when a component is not there.
inline QByteArray readBelow(const QString &root, const QStringList &components)
{
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; fd >= 0 && i < components.size(); ++i) {
        const int flags = i + 1 < components.size() ? O_RDONLY | O_DIRECTORY : O_RDONLY;
        const int next = ::openat(fd, QFile::encodeName(components[i]).constData(),
                                  flags | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return "<missing>";
    QByteArray data;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        data.append(buffer, int(n));
    ::close(fd);
    return data;
}

// Empties dir however deep its tree goes: each directory is moved up to dir
// before it is emptied, so no path grows past two components.
inline void removeDeepTree(const QString &dir)
{
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QStringList pending = QDir(dir).entryList(all);
    int moved = 0;
    while (!pending.isEmpty()) {
        const QString path = dir + QLatin1Char('/') + pending.takeLast();
        const QFileInfo info(path);
        if (!info.isDir() || info.isSymLink()) {
            QFile::remove(path);
            continue;
        }
        const QStringList children = QDir(path).entryList(all);
        for (const QString &child : children) {
            const QString name = QStringLiteral(".removing-%1").arg(moved++);
            QDir().rename(path + QLatin1Char('/') + child, dir + QLatin1Char('/') + name);
            pending << name;
        }
        QDir().rmdir(path);
    }
}

} // namespace MoxTest

#endif
