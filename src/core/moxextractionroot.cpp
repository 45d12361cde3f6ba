#include "moxextractionroot_p.h"

#include "moxarchive_p.h"
#include "moxarchivelog_p.h"

#include <MoxArchive/moxarchiveentry.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <memory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Contents move through one buffer of at most this size per file.
constexpr qint64 copyChunkSize = 1024 * 1024;

QString tr(const char *text)
{
    return QCoreApplication::translate("MoxArchive", text);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

bool isSymLinkAt(int dirFd, const QByteArray &name)
{
    struct stat st;
    return fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

int openDirectoryAt(int dirFd, const QByteArray &name)
{
    int fd;
    do {
        fd = openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// QIODevice::read may return less than asked while more is to come (the
// decompressing devices do); keep reading until the count is complete or the
// device has nothing more.
qint64 readFully(QIODevice *dev, char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 got = dev->read(data + done, size - done);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

QString joinPath(const QString &dir, const QString &name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

} // namespace

MoxExtractionRoot::Directory::Directory(Directory &&other) noexcept
    : fd(other.fd), path(std::move(other.path))
{
    other.fd = -1;
}

MoxExtractionRoot::Directory &MoxExtractionRoot::Directory::operator=(Directory &&other) noexcept
{
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        fd = other.fd;
        path = std::move(other.path);
        other.fd = -1;
    }
    return *this;
}

MoxExtractionRoot::Directory::~Directory()
{
    if (fd >= 0)
        ::close(fd);
}

MoxExtractionRoot::MoxExtractionRoot(MoxArchive *archive, const QString &path)
    : archive(archive), rootPath(QDir::cleanPath(QDir(path).absolutePath()))
{}

bool MoxExtractionRoot::isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

void MoxExtractionRoot::fail(const QString &message)
{
    qCWarning(MOX_ARCHIVE_LOG).noquote() << message;
    if (archive)
        MoxArchivePrivate::get(archive)->errorStr = message;
}

MoxExtractionRoot::Directory MoxExtractionRoot::openRoot(bool createMissing)
{
    if (createMissing && !QDir().mkpath(rootPath)) {
        fail(tr("Could not create directory %1").arg(rootPath));
        return Directory();
    }
    // The root and the directories above it may be links (a /tmp often is).
    const int fd =
        ::open(QFile::encodeName(rootPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail(tr("Could not open directory %1: %2").arg(rootPath, systemError(errno)));
        return Directory();
    }
    return Directory(fd, rootPath);
}

bool MoxExtractionRoot::relativePath(const QString &absolutePath, QString *relative) const
{
    const QString cleaned = QDir::cleanPath(absolutePath);
    if (cleaned == rootPath) {
        relative->clear();
        return true;
    }
    const QString prefix = rootPath == QLatin1String("/") ? rootPath : rootPath + QLatin1Char('/');
    if (!cleaned.startsWith(prefix))
        return false;
    // A cleaned absolute path can still begin with "..".
    const QStringList parts = cleaned.mid(prefix.size()).split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (!isPlainName(part))
            return false;
    }
    *relative = cleaned.mid(prefix.size());
    return true;
}

MoxExtractionRoot::Directory
MoxExtractionRoot::openDirectory(const Directory &root, const QString &relativePath, bool create)
{
    Directory current(::dup(root.fd), root.path);
    if (!current.isValid()) {
        fail(tr("Could not open directory %1: %2").arg(root.path, systemError(errno)));
        return Directory();
    }
    if (relativePath.isEmpty())
        return current;

    const QStringList parts = relativePath.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        const QByteArray name = QFile::encodeName(part);
        const QString path = joinPath(current.path, part);
        int fd = openDirectoryAt(current.fd, name);
        if (fd < 0 && errno == ENOENT && create) {
            if (mkdirat(current.fd, name.constData(), 0777) != 0 && errno != EEXIST) {
                fail(tr("Could not create directory %1: %2").arg(path, systemError(errno)));
                return Directory();
            }
            fd = openDirectoryAt(current.fd, name);
        }
        if (fd < 0) {
            const int error = errno;
            if (isSymLinkAt(current.fd, name))
                fail(tr("Refusing to extract into %1: the path runs through a symbolic link")
                         .arg(path));
            else
                fail(tr("Could not create directory %1: %2").arg(path, systemError(error)));
            return Directory();
        }
        current = Directory(fd, path);
    }
    return current;
}

bool MoxExtractionRoot::createSymLink(const Directory &dir, const QString &name,
                                      const QString &target)
{
    const QString path = joinPath(dir.path, name);
    if (!isPlainName(name)) {
        qCWarning(MOX_ARCHIVE_LOG) << "Skipping symbolic link with unsafe name" << path;
        return false;
    }
    if (symlinkat(QFile::encodeName(target).constData(), dir.fd,
                  QFile::encodeName(name).constData()) != 0) {
        qCDebug(MOX_ARCHIVE_LOG) << "Could not create symbolic link" << path << ":"
                                 << systemError(errno);
        return false;
    }
    return true;
}

bool MoxExtractionRoot::writeFile(const Directory &dir, const MoxArchiveFile &file)
{
    const QString path = joinPath(dir.path, file.name());
    if (!isPlainName(file.name())) {
        fail(tr("Refusing to extract %1: the name leads out of its directory").arg(path));
        return false;
    }
    const QByteArray name = QFile::encodeName(file.name());
    // A link standing at the target gives way to the file; writing through it
    // would land wherever it points.
    if (isSymLinkAt(dir.fd, name) && unlinkat(dir.fd, name.constData(), 0) != 0) {
        fail(tr("Could not replace symbolic link %1: %2").arg(path, systemError(errno)));
        return false;
    }
    int fd;
    do {
        fd = openat(dir.fd, name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                    0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail(tr("Could not create file %1: %2").arg(path, systemError(errno)));
        return false;
    }
    std::unique_ptr<QIODevice> dev(file.createDevice());
    if (dev && !dev->isOpen() && !dev->open(QIODevice::ReadOnly))
        dev.reset();
    if (!dev) {
        ::close(fd);
        unlinkat(dir.fd, name.constData(), 0);
        fail(tr("Could not read the contents of %1").arg(path));
        return false;
    }
    const bool ok = copyContents(fd, path, dev.get(), file);
    if (::close(fd) != 0 && ok) {
        fail(tr("Could not write %1: %2").arg(path, systemError(errno)));
        return false;
    }
    return ok;
}

bool MoxExtractionRoot::copyContents(int fd, const QString &filePath, QIODevice *dev,
                                     const MoxArchiveFile &file)
{
    qint64 remaining = qMax<qint64>(file.size(), 0);
    QByteArray buffer(int(qMin(remaining, copyChunkSize)), Qt::Uninitialized);
    while (remaining > 0) {
        const qint64 wanted = qMin(remaining, copyChunkSize);
        const qint64 got = readFully(dev, buffer.data(), wanted);
        if (!writeAll(fd, buffer.constData(), got)) {
            fail(tr("Could not write %1: %2").arg(filePath, systemError(errno)));
            return false;
        }
        if (got < wanted) {
            fail(tr("The contents of %1 are incomplete: %2 bytes are missing")
                     .arg(filePath)
                     .arg(remaining - got));
            return false;
        }
        remaining -= got;
    }

    // Only the execute bits follow the entry; the rest stays as created.
    const mode_t exec = file.permissions() & 0111;
    struct stat st;
    if (exec && fstat(fd, &st) == 0)
        fchmod(fd, (st.st_mode & 07777) | exec);
    return true;
}
