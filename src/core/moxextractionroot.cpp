#include "moxextractionroot_p.h"

#include "moxarchive_p.h"
#include "moxarchivelog_p.h"

#include <MoxArchive/moxarchiveentry.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <memory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Contents move through one buffer of at most this size per file.
constexpr qint64 copyChunkSize = 1024 * 1024;

// Open directories kept along the current path besides the current one;
// past it the stride between them doubles.
constexpr int maxKeptLevels = 64;

// Names tried for a temporary file before giving up; each is new random
// letters, so only a directory full of such names runs out.
constexpr int temporaryAttempts = 100;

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

void closeFd(int fd)
{
    if (fd >= 0)
        ::close(fd);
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

MoxExtractionRoot::MoxExtractionRoot(MoxArchive *archive, const QString &path)
    : archive(archive), rootPath(QDir::cleanPath(QDir(path).absolutePath()))
{
    nodes.push_back({-1, 0, QString()});
}

MoxExtractionRoot::~MoxExtractionRoot()
{
    truncatePath(0);
}

bool MoxExtractionRoot::isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

void MoxExtractionRoot::fail(MoxArchive::ArchiveError kind, const QString &message)
{
    qCWarning(MOX_ARCHIVE_LOG).noquote() << message;
    if (archive) {
        MoxArchivePrivate *d = MoxArchivePrivate::get(archive);
        d->error = kind;
        d->errorStr = message;
    }
}

bool MoxExtractionRoot::open(bool createMissing)
{
    truncatePath(0);
    if (createMissing && !QDir().mkpath(rootPath)) {
        fail(MoxArchive::IoError, tr("Could not create directory %1").arg(rootPath));
        return false;
    }
    // The root and the directories above it may be links (a /tmp often is).
    const int fd =
        ::open(QFile::encodeName(rootPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        fail(MoxArchive::IoError,
             tr("Could not open directory %1: %2").arg(rootPath, systemError(error)));
        return false;
    }
    openPath.push_back({rootNode, fd});
    return true;
}

int MoxExtractionRoot::child(int parent, const QString &name, bool *escaped)
{
    if (escaped)
        *escaped = false;
    int node = parent;
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == QLatin1String("."))
            continue;
        const bool climbsOut = part == QLatin1String("..") && node == rootNode;
        if (climbsOut || part.contains(QChar(0))) {
            if (escaped)
                *escaped = true;
            return rootNode;
        }
        if (part == QLatin1String("..")) {
            node = nodes[size_t(node)].parent;
            continue;
        }
        nodes.push_back({node, nodes[size_t(node)].depth + 1, part});
        node = int(nodes.size()) - 1;
    }
    return node;
}

QString MoxExtractionRoot::pathOf(int node) const
{
    QStringList names;
    for (; node != rootNode; node = nodes[size_t(node)].parent)
        names.prepend(nodes[size_t(node)].name);
    return names.isEmpty() ? rootPath : joinPath(rootPath, names.join(QLatin1Char('/')));
}

void MoxExtractionRoot::truncatePath(int depth)
{
    while (int(openPath.size()) > depth) {
        closeFd(openPath.back().fd);
        openPath.pop_back();
    }
}

void MoxExtractionRoot::push(int node, int fd)
{
    Level &top = openPath.back();
    if (!keepsOpen(int(openPath.size()) - 1)) {
        closeFd(top.fd);
        top.fd = -1;
    }
    openPath.push_back({node, fd});
    if (int(openPath.size()) / stride <= maxKeptLevels)
        return;
    stride *= 2;
    for (size_t depth = 1; depth + 1 < openPath.size(); ++depth) {
        if (!keepsOpen(int(depth))) {
            closeFd(openPath[depth].fd);
            openPath[depth].fd = -1;
        }
    }
}

int MoxExtractionRoot::openLevel(int parentFd, int node, bool create)
{
    const QByteArray name = QFile::encodeName(nodes[size_t(node)].name);
    int fd = openDirectoryAt(parentFd, name);
    if (fd < 0 && errno == ENOENT && create) {
        if (mkdirat(parentFd, name.constData(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            fail(MoxArchive::IoError,
                 tr("Could not create directory %1: %2").arg(pathOf(node), systemError(error)));
            return -1;
        }
        fd = openDirectoryAt(parentFd, name);
    }
    if (fd < 0) {
        const int error = errno;
        if (isSymLinkAt(parentFd, name))
            fail(MoxArchive::SafetyError,
                 tr("Refusing to extract into %1: the path runs through a symbolic link")
                     .arg(pathOf(node)));
        else
            fail(MoxArchive::IoError,
                 tr("Could not create directory %1: %2").arg(pathOf(node), systemError(error)));
    }
    return fd;
}

// Opens the closed level at depth again from the nearest open one above it,
// which keepsOpen() puts at most stride levels up.
bool MoxExtractionRoot::reopen(int depth)
{
    int from = depth - 1;
    while (openPath[size_t(from)].fd < 0)
        --from;
    int fd = openPath[size_t(from)].fd;
    for (int level = from + 1; level <= depth; ++level) {
        const int next = openLevel(fd, openPath[size_t(level)].node, false);
        if (fd != openPath[size_t(from)].fd)
            closeFd(fd);
        if (next < 0)
            return false;
        fd = next;
    }
    openPath[size_t(depth)].fd = fd;
    return true;
}

bool MoxExtractionRoot::enter(int node, bool create)
{
    if (openPath.empty())
        return false;
    // Climb from node to the deepest directory of the open path it lies in.
    std::vector<int> below;
    int common = node;
    for (;;) {
        const size_t depth = size_t(nodes[size_t(common)].depth);
        if (depth < openPath.size() && openPath[depth].node == common)
            break;
        below.push_back(common);
        common = nodes[size_t(common)].parent;
    }
    const int depth = nodes[size_t(common)].depth;
    truncatePath(depth + 1);
    if (currentFd() < 0 && !reopen(depth))
        return false;
    for (auto it = below.rbegin(); it != below.rend(); ++it) {
        const int fd = openLevel(currentFd(), *it, create);
        if (fd < 0)
            return false;
        push(*it, fd);
    }
    return true;
}

bool MoxExtractionRoot::createSymLink(const QString &name, const QString &target, int *error)
{
    if (!isPlainName(name)) {
        qCWarning(MOX_ARCHIVE_LOG) << "Skipping symbolic link with unsafe name"
                                   << joinPath(pathOf(openPath.back().node), name);
        if (error)
            *error = EINVAL;
        return false;
    }
    if (symlinkat(QFile::encodeName(target).constData(), currentFd(),
                  QFile::encodeName(name).constData()) != 0) {
        const int saved = errno;
        if (error)
            *error = saved;
        qCDebug(MOX_ARCHIVE_LOG) << "Could not create symbolic link"
                                 << joinPath(pathOf(openPath.back().node), name) << ":"
                                 << systemError(saved);
        return false;
    }
    return true;
}

int MoxExtractionRoot::createNew(const QByteArray &name)
{
    int fd;
    do {
        // O_EXCL: never an existing file, nor a link standing at the name.
        fd = openat(currentFd(), name.constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int MoxExtractionRoot::createTemporary(QByteArray *name)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < temporaryAttempts; ++attempt) {
        QByteArray candidate(".moxtmp-");
        for (int i = 0; i < 10; ++i)
            candidate += letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)];
        const int fd = createNew(candidate);
        if (fd >= 0 || errno != EEXIST) {
            *name = candidate;
            return fd;
        }
    }
    return -1;
}

bool MoxExtractionRoot::writeFile(const MoxArchiveFile &file)
{
    const auto filePath = [&] { return joinPath(pathOf(openPath.back().node), file.name()); };
    if (!isPlainName(file.name())) {
        fail(MoxArchive::SafetyError,
             tr("Refusing to extract %1: the name leads out of its directory").arg(filePath()));
        return false;
    }
    std::unique_ptr<QIODevice> dev(file.createDevice());
    if (dev && !dev->isOpen() && !dev->open(QIODevice::ReadOnly))
        dev.reset();
    if (!dev) {
        fail(MoxArchive::IoError, tr("Could not read the contents of %1").arg(filePath()));
        return false;
    }

    // Where nothing stands at the name the file is made there, new and ours.
    // Otherwise the contents go to a new file renamed over the target once
    // complete: whatever stood there keeps its inode, and with it any other
    // name it has (a hard link to a file elsewhere), and stays as it was on
    // failure.
    const QByteArray target = QFile::encodeName(file.name());
    QByteArray temporary;
    int fd = createNew(target);
    if (fd < 0 && errno == EEXIST)
        fd = createTemporary(&temporary);
    if (fd < 0) {
        const int error = errno;
        fail(MoxArchive::IoError,
             tr("Could not create file %1: %2").arg(filePath(), systemError(error)));
        return false;
    }
    const QByteArray &written = temporary.isEmpty() ? target : temporary;
    bool ok = copyContents(fd, file.name(), dev.get(), file);
    if (::close(fd) != 0 && ok) {
        const int error = errno;
        fail(MoxArchive::IoError, tr("Could not write %1: %2").arg(filePath(), systemError(error)));
        ok = false;
    }
    if (ok && !temporary.isEmpty() &&
        renameat(currentFd(), temporary.constData(), currentFd(), target.constData()) != 0) {
        const int error = errno;
        fail(MoxArchive::IoError,
             tr("Could not create file %1: %2").arg(filePath(), systemError(error)));
        ok = false;
    }
    if (!ok)
        unlinkat(currentFd(), written.constData(), 0);
    return ok;
}

bool MoxExtractionRoot::copyContents(int fd, const QString &name, QIODevice *dev,
                                     const MoxArchiveFile &file)
{
    const auto filePath = [&] { return joinPath(pathOf(openPath.back().node), name); };
    qint64 remaining = qMax<qint64>(file.size(), 0);
    QByteArray buffer(int(qMin(remaining, copyChunkSize)), Qt::Uninitialized);
    while (remaining > 0) {
        const qint64 wanted = qMin(remaining, copyChunkSize);
        const qint64 got = readFully(dev, buffer.data(), wanted);
        if (!writeAll(fd, buffer.constData(), got)) {
            const int error = errno;
            fail(MoxArchive::IoError,
                 tr("Could not write %1: %2").arg(filePath(), systemError(error)));
            return false;
        }
        if (got < wanted) {
            fail(MoxArchive::TruncatedError,
                 tr("The contents of %1 are incomplete: %2 bytes are missing")
                     .arg(filePath())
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
