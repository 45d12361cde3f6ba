#include "moxextractionroot_p.h"

#include "moxarchive_p.h"
#include "moxarchiveentry_p.h"
#include "moxarchivelog_p.h"
#include "moxfilename_p.h"
#include "moxsparsecontents_p.h"

#include <MoxArchive/moxarchiveentry.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <memory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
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
// device has nothing more, or failed (*failed).
qint64 readFully(QIODevice *dev, char *data, qint64 size, bool *failed)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 got = dev->read(data + done, size - done);
        *failed = got < 0;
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

// The value of a "Key:\tvalue" line of /proc/self/status, empty when the
// kernel gives none.
QByteArray processStatus(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    }
    return QByteArray();
}

// The process's umask. The kernel tells it (Linux 4.7 on); setting and
// restoring it is the fallback, with a moment in which another thread
// would create files unmasked.
mode_t currentUmask()
{
    bool ok = false;
    const uint bits = processStatus("Umask").toUInt(&ok, 8);
    if (ok)
        return mode_t(bits & 0777);
    const mode_t bitsSet = umask(022);
    umask(bitsSet);
    return bitsSet;
}

// Root, or a process holding CAP_CHOWN (bit 0 of the effective set).
bool mayChangeOwners()
{
    if (geteuid() == 0)
        return true;
    bool ok = false;
    const qulonglong effective = processStatus("CapEff").toULongLong(&ok, 16);
    return ok && (effective & 1) != 0;
}

// A timespec pair for utimensat/futimens: the access time left as it is.
bool modificationTime(const MoxArchiveEntry &entry, struct timespec times[2])
{
    // Without the local date: extracting needs no time zone.
    qint64 msecs = 0;
    if (!MoxArchiveEntryPrivate::get(&entry)->epochMSecs(&msecs))
        return false;
    qint64 seconds = msecs / 1000;
    qint64 rest = msecs % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long(rest * 1000000);
    return true;
}

} // namespace

MoxExtractionRoot::MoxExtractionRoot(MoxArchive *archive, const QString &path,
                                     MoxArchive::ExtractionFlags flags)
    : archive(archive), rootPath(QDir::cleanPath(QDir(path).absolutePath())), flags(flags)
{
    nodes.push_back({-1, 0, QString()});
    changeOwners = flags.testFlag(MoxArchive::RestoreOwners) && mayChangeOwners();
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

int MoxExtractionRoot::subDirectory(int parent, const QString &name)
{
    bool escaped = false;
    const int node = child(parent, name, &escaped);
    if (escaped)
        qCWarning(MOX_ARCHIVE_LOG)
            << "Attempted export into folder" << pathOf(parent) + QLatin1Char('/') + name
            << "which is outside of the extraction root folder" << path() << "."
            << "Changing export of contained files to extraction root folder.";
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
    const QByteArray name = MoxFileName::encode(nodes[size_t(node)].name);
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
    if (symlinkat(MoxFileName::encode(target).constData(), currentFd(),
                  MoxFileName::encode(name).constData()) != 0) {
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

mode_t MoxExtractionRoot::modeFor(const MoxArchiveEntry &entry) const
{
    // Asked on first use: extracting a file alone needs no umask, the kernel
    // applies it.
    if (umaskBits < 0)
        umaskBits = int(currentUmask());
    const mode_t kept = flags.testFlag(MoxArchive::RestoreSpecialBits) ? 07777 : 0777;
    return recordedBits(entry) & kept & ~mode_t(umaskBits);
}

mode_t MoxExtractionRoot::recordedBits(const MoxArchiveEntry &entry) const
{
    if (flags.testFlag(MoxArchive::DefaultPermissions))
        return entry.isDirectory() ? 0777 : 0666;
    return entry.permissions();
}

void MoxExtractionRoot::ownerFor(const MoxArchiveEntry &entry, uid_t *uid, gid_t *gid)
{
    // Looked up once per name and extraction: an archive names few owners.
    const auto lookUp = [](QHash<QString, qint64> &cache, const QString &name, qint64 recorded,
                           bool user) {
        if (name.isEmpty())
            return recorded;
        auto it = cache.constFind(name);
        if (it == cache.constEnd()) {
            const QByteArray encoded = name.toLocal8Bit();
            qint64 found = -1;
            char buffer[16384];
            if (user) {
                struct passwd entry;
                struct passwd *result = nullptr;
                if (getpwnam_r(encoded.constData(), &entry, buffer, sizeof buffer, &result) == 0 &&
                    result)
                    found = qint64(result->pw_uid);
            } else {
                struct group entry;
                struct group *result = nullptr;
                if (getgrnam_r(encoded.constData(), &entry, buffer, sizeof buffer, &result) == 0 &&
                    result)
                    found = qint64(result->gr_gid);
            }
            it = cache.insert(name, found);
        }
        return *it >= 0 ? *it : recorded;
    };
    const bool named = archive && MoxArchivePrivate::get(archive)->recordsOwnerNames;
    const qint64 u = lookUp(userIds, named ? entry.user() : QString(), entry.uid(), true);
    const qint64 g = lookUp(groupIds, named ? entry.group() : QString(), entry.gid(), false);
    *uid = u >= 0 ? uid_t(u) : uid_t(-1);
    *gid = g >= 0 ? gid_t(g) : gid_t(-1);
}

void MoxExtractionRoot::warnAttribute(const char *what, const QString &path, int error)
{
    qCWarning(MOX_ARCHIVE_LOG).noquote() << QStringLiteral("Could not set the %1 of %2: %3")
                                                .arg(QLatin1String(what), path, systemError(error));
}

void MoxExtractionRoot::applyAttributes(int fd, const MoxArchiveEntry &entry, const QString &path,
                                        bool setMode)
{
    // Owner first: changing it clears the setuid and setgid bits.
    if (changeOwners) {
        uid_t uid;
        gid_t gid;
        ownerFor(entry, &uid, &gid);
        if ((uid != uid_t(-1) || gid != gid_t(-1)) && fchown(fd, uid, gid) != 0)
            warnAttribute("owner", path, errno);
    }
    if (setMode && fchmod(fd, modeFor(entry)) != 0)
        warnAttribute("permissions", path, errno);
    struct timespec times[2];
    if (flags.testFlag(MoxArchive::RestoreTimes) && modificationTime(entry, times) &&
        futimens(fd, times) != 0)
        warnAttribute("modification time", path, errno);
}

void MoxExtractionRoot::applyLinkAttributes(const QString &name, const MoxArchiveEntry &entry)
{
    const QByteArray encoded = MoxFileName::encode(name);
    const auto linkPath = [&] { return joinPath(pathOf(openPath.back().node), name); };
    if (changeOwners) {
        uid_t uid;
        gid_t gid;
        ownerFor(entry, &uid, &gid);
        if ((uid != uid_t(-1) || gid != gid_t(-1)) &&
            fchownat(currentFd(), encoded.constData(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
            warnAttribute("owner", linkPath(), errno);
    }
    struct timespec times[2];
    if (flags.testFlag(MoxArchive::RestoreTimes) && modificationTime(entry, times) &&
        utimensat(currentFd(), encoded.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        warnAttribute("modification time", linkPath(), errno);
}

void MoxExtractionRoot::keepWritable()
{
    struct stat st;
    if (fstat(currentFd(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
        fchmod(currentFd(), (st.st_mode & 07777) | S_IRWXU);
}

void MoxExtractionRoot::finishDirectory(int node, const MoxArchiveEntry &entry)
{
    // The node's own descriptor, reached without following links: a link
    // planted in its place since is not a way out.
    if (node == rootNode || !enter(node, false))
        return;
    applyAttributes(currentFd(), entry, pathOf(node), true);
}

int MoxExtractionRoot::createNew(const QByteArray &name, mode_t mode)
{
    int fd;
    do {
        // O_EXCL: never an existing file, nor a link standing at the name.
        // The new file's descriptor is writable whatever its mode.
        fd = openat(currentFd(), name.constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

namespace {

QByteArray temporaryName()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray candidate(".moxtmp-");
    for (int i = 0; i < 10; ++i)
        candidate += letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)];
    return candidate;
}

} // namespace

int MoxExtractionRoot::createTemporary(QByteArray *name, mode_t mode)
{
    for (int attempt = 0; attempt < temporaryAttempts; ++attempt) {
        const QByteArray candidate = temporaryName();
        const int fd = createNew(candidate, mode);
        if (fd >= 0 || errno != EEXIST) {
            *name = candidate;
            return fd;
        }
    }
    return -1;
}

int MoxExtractionRoot::placeReplacing(const QByteArray &name,
                                      const std::function<int(const QByteArray &)> &make)
{
    int error = make(name);
    if (error != EEXIST)
        return error;
    for (int attempt = 0; attempt < temporaryAttempts; ++attempt) {
        const QByteArray temporary = temporaryName();
        error = make(temporary);
        if (error == EEXIST)
            continue;
        if (error != 0)
            return error;
        if (renameat(currentFd(), temporary.constData(), currentFd(), name.constData()) == 0)
            return 0;
        error = errno;
        unlinkat(currentFd(), temporary.constData(), 0);
        return error;
    }
    return EEXIST;
}

bool MoxExtractionRoot::writeSpecial(const MoxArchiveFile &file)
{
    const QString path = joinPath(pathOf(openPath.back().node), file.name());
    if (!S_ISFIFO(file.permissions())) {
        qCWarning(MOX_ARCHIVE_LOG).noquote()
            << QStringLiteral("Skipping %1: devices and sockets are not extracted").arg(path);
        return true;
    }
    const mode_t mode = recordedBits(file) & 0777;
    const int error = placeReplacing(MoxFileName::encode(file.name()), [&](const QByteArray &name) {
        return mkfifoat(currentFd(), name.constData(), mode) == 0 ? 0 : errno;
    });
    if (error != 0) {
        fail(MoxArchive::IoError, tr("Could not create FIFO %1: %2").arg(path, systemError(error)));
        return false;
    }
    // Opening a FIFO could block; its owner and time are set by name, and it
    // keeps the mode it was made with.
    const QByteArray encoded = MoxFileName::encode(file.name());
    if (changeOwners) {
        uid_t uid;
        gid_t gid;
        ownerFor(file, &uid, &gid);
        if (fchownat(currentFd(), encoded.constData(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
            warnAttribute("owner", path, errno);
    }
    struct timespec times[2];
    if (flags.testFlag(MoxArchive::RestoreTimes) && modificationTime(file, times) &&
        utimensat(currentFd(), encoded.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        warnAttribute("modification time", path, errno);
    return true;
}

bool MoxExtractionRoot::linkFile(const MoxArchiveFile &file, int targetNode,
                                 const QString &targetName)
{
    if (!isPlainName(file.name()) || !isPlainName(targetName))
        return false;
    const int here = openPath.back().node;
    if (!enter(targetNode, false))
        return false;
    const int from = fcntl(currentFd(), F_DUPFD_CLOEXEC, 0);
    if (from < 0)
        return false;
    if (!enter(here, false)) {
        closeFd(from);
        return false;
    }
    const QByteArray target = MoxFileName::encode(targetName);
    const QByteArray name = MoxFileName::encode(file.name());
    // Extracted again over itself: the link stands already.
    struct stat existing, linked;
    if (fstatat(currentFd(), name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        fstatat(from, target.constData(), &linked, AT_SYMLINK_NOFOLLOW) == 0 &&
        existing.st_dev == linked.st_dev && existing.st_ino == linked.st_ino) {
        closeFd(from);
        return true;
    }
    const int error = placeReplacing(name, [&](const QByteArray &at) {
        return linkat(from, target.constData(), currentFd(), at.constData(), 0) == 0 ? 0 : errno;
    });
    closeFd(from);
    if (error != 0)
        qCDebug(MOX_ARCHIVE_LOG) << "Could not link" << joinPath(pathOf(here), file.name()) << "to"
                                 << joinPath(pathOf(targetNode), targetName) << ":"
                                 << systemError(error);
    return error == 0;
}

MoxProgressTracker *MoxExtractionRoot::progress() const
{
    return archive ? &MoxArchivePrivate::get(archive)->progress : nullptr;
}

bool MoxExtractionRoot::writeFile(const MoxArchiveFile &file)
{
    const auto filePath = [&] { return joinPath(pathOf(openPath.back().node), file.name()); };
    MoxProgressTracker *tracker = progress();
    if (tracker && !tracker->advance(0))
        return false;
    if (!isPlainName(file.name())) {
        fail(MoxArchive::SafetyError,
             tr("Refusing to extract %1: the name leads out of its directory").arg(filePath()));
        return false;
    }
    const mode_t type = file.permissions();
    if (S_ISFIFO(type) || S_ISCHR(type) || S_ISBLK(type) || S_ISSOCK(type))
        return writeSpecial(file);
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
    const QByteArray target = MoxFileName::encode(file.name());
    QByteArray temporary;
    // Made with the recorded bits, so that the umask masks them.
    const mode_t mode = recordedBits(file) & 0777;
    int fd = createNew(target, mode);
    if (fd < 0 && errno == EEXIST)
        fd = createTemporary(&temporary, mode);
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
    else if (tracker)
        tracker->countEntry();
    return ok;
}

bool MoxExtractionRoot::copyContents(int fd, const QString &name, QIODevice *dev,
                                     const MoxArchiveFile &file)
{
    const auto filePath = [&] { return joinPath(pathOf(openPath.back().node), name); };
    const auto writeFailed = [&] {
        const int error = errno;
        fail(MoxArchive::IoError, tr("Could not write %1: %2").arg(filePath(), systemError(error)));
        return false;
    };
    const qint64 total = qMax<qint64>(file.size(), 0);
    // The holes of a sparse member stay holes: the file offset moves past
    // them and the data after lands where it belongs; a hole at the end is
    // made by setting the size.
    const auto *sparse = dynamic_cast<const MoxSparseContents *>(dev);
    // A cancel stops at the next chunk; writeFile() removes the file.
    MoxProgressTracker *tracker = progress();
    const auto advance = [tracker](qint64 bytes) { return !tracker || tracker->advance(bytes); };
    QByteArray buffer(int(qMin(total, copyChunkSize)), Qt::Uninitialized);
    qint64 done = 0;
    while (done < total) {
        bool hole = false;
        const qint64 run = sparse ? qMin(sparse->runAt(done, &hole), total - done) : total - done;
        if (run > 0 && hole) {
            if (::lseek(fd, off_t(run), SEEK_CUR) < 0)
                return writeFailed();
            if (!dev->seek(done + run)) {
                fail(MoxArchive::IoError, tr("Could not read the contents of %1").arg(filePath()));
                return false;
            }
            done += run;
            if (!advance(run))
                return false;
            continue;
        }
        const qint64 wanted = qMin(run, copyChunkSize);
        bool failed = false;
        const qint64 got = wanted > 0 ? readFully(dev, buffer.data(), wanted, &failed) : 0;
        if (!writeAll(fd, buffer.constData(), got))
            return writeFailed();
        // A device that failed says why (a CRC-32 that does not match, a
        // damaged stream); one that just ended early, how much is missing.
        if (got < wanted || wanted <= 0) {
            fail(MoxArchive::TruncatedError,
                 failed ? tr("Could not read the contents of %1: %2")
                              .arg(filePath(), dev->errorString())
                        : tr("The contents of %1 are incomplete: %2 bytes are missing")
                              .arg(filePath())
                              .arg(total - done - got));
            return false;
        }
        done += got;
        if (!advance(got))
            return false;
    }
    if (sparse && ::ftruncate(fd, off_t(total)) != 0)
        return writeFailed();

    // The mode the file was made with holds unless owners or special bits
    // are to be set; a chown clears setuid and setgid.
    applyAttributes(fd, file, filePath(),
                    changeOwners || flags.testFlag(MoxArchive::RestoreSpecialBits));
    return true;
}
