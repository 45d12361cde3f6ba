// Adding local files, links and directories to an archive open for writing.

#include "moxarchive_p.h"
#include "moxarchivelog_p.h"
#include "moxlocalfile_p.h"
#include "moxlocalpipeline_p.h"
#include "moxlocalstat_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// File contents move through one buffer of at most this size.
constexpr qint64 copyChunkSize = 1024 * 1024;

QString readLinkTarget(const QString &fileName)
{
    char buffer[4097];
    const ssize_t length = readlink(QFile::encodeName(fileName).constData(), buffer, 4096);
    if (length <= 0)
        return QFileInfo(fileName).symLinkTarget();
    buffer[length] = '\0';
    return QString::fromLocal8Bit(buffer, length);
}

// In UTC: the same instant as local time, without the time zone lookup
// (a stat() of /etc/localtime) that each local QDateTime costs; a format
// that stores local times converts them itself.
QDateTime fromTimespec(const struct timespec &time)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000,
                                          Qt::UTC);
}

// While addLocalDirectory() walks a tree, the owner names it looked up, by
// id: each lookup reads the user and group databases again, which cost
// more than the rest of a small file's stat and read.
struct OwnerNames
{
    QHash<uid_t, QString> users;
    QHash<gid_t, QString> groups;
};
thread_local OwnerNames *ownerNames = nullptr;

class OwnerNameCache
{
public:
    OwnerNameCache() : outer(ownerNames) { ownerNames = outer ? outer : &names; }
    ~OwnerNameCache() { ownerNames = outer; }
    Q_DISABLE_COPY(OwnerNameCache)

private:
    OwnerNames names;
    OwnerNames *outer;
};

QString lookUpUserName(uid_t uid)
{
    char buffer[16384];
    struct passwd entry;
    struct passwd *result = nullptr;
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &result) != 0 || !result)
        return QString();
    return QString::fromLocal8Bit(result->pw_name);
}

QString lookUpGroupName(gid_t gid)
{
    char buffer[16384];
    struct group entry;
    struct group *result = nullptr;
    if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &result) != 0 || !result)
        return QString();
    return QString::fromLocal8Bit(result->gr_name);
}

QString userName(uid_t uid)
{
    if (!ownerNames)
        return lookUpUserName(uid);
    const auto known = ownerNames->users.constFind(uid);
    if (known != ownerNames->users.constEnd())
        return *known;
    return *ownerNames->users.insert(uid, lookUpUserName(uid));
}

QString groupName(gid_t gid)
{
    if (!ownerNames)
        return lookUpGroupName(gid);
    const auto known = ownerNames->groups.constFind(gid);
    if (known != ownerNames->groups.constEnd())
        return *known;
    return *ownerNames->groups.insert(gid, lookUpGroupName(gid));
}

// What one local file's lstat() says, for the write calls: the file's own
// owner and times, a link's and not its target's.
struct LocalAttributes
{
    explicit LocalAttributes(const struct stat &st)
        : user(userName(st.st_uid)), group(groupName(st.st_gid)), atime(fromTimespec(st.st_atim)),
          mtime(fromTimespec(st.st_mtim))
    {}
    QString user;
    QString group;
    QDateTime atime;
    QDateTime mtime;
};

// Hands a local file's numeric ids to the format for the writes made while
// it lives.
class LocalOwner
{
public:
    LocalOwner(MoxArchivePrivate *d, const struct stat &st) : d(d)
    {
        d->localUid = qint64(st.st_uid);
        d->localGid = qint64(st.st_gid);
    }
    ~LocalOwner()
    {
        d->localUid = -1;
        d->localGid = -1;
    }
    Q_DISABLE_COPY(LocalOwner)

private:
    MoxArchivePrivate *d;
};

// A local file with more than one name, by device and inode.
struct InodeKey
{
    dev_t device;
    ino_t inode;
    bool operator==(const InodeKey &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

size_t qHash(const InodeKey &key, size_t seed = 0)
{
    return qHashMulti(seed, quint64(key.device), quint64(key.inode));
}

// The names in a directory but . and .., in the order of
// QDir::entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
// QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase): the lower-case names
// compared, std::sort() over the order readdir() gives. Read here without
// the stat() QDir makes of each entry; the walk stats each once itself.
QStringList directoryNames(const QString &path)
{
    std::vector<std::pair<QString, QString>> entries; // lower case, name
    if (DIR *dir = opendir(QFile::encodeName(path).constData())) {
        while (const struct dirent *entry = readdir(dir)) {
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            QString decoded = QFile::decodeName(name);
            entries.emplace_back(decoded.toLower(), std::move(decoded));
        }
        closedir(dir);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
    QStringList names;
    names.reserve(qsizetype(entries.size()));
    for (auto &entry : entries)
        names.append(std::move(entry.second));
    return names;
}

const char *specialKind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "FIFO";
    if (S_ISSOCK(mode))
        return "socket";
    if (S_ISCHR(mode))
        return "character device";
    if (S_ISBLK(mode))
        return "block device";
    return "special file";
}

// The thread count setThreadCount() asks for, 0 being every core.
int threadsWanted(const MoxArchivePrivate *d)
{
    return d->threadCount == 0 ? qMax(1, QThread::idealThreadCount()) : d->threadCount;
}

// With several threads, a pipeline for the regular files of a walk or a
// list: read (and, for a format that takes encoded pieces, encoded) on
// workers, written in order; none with one thread.
std::unique_ptr<MoxLocalPipeline> localPipeline(MoxArchivePrivate *d,
                                                std::function<void(bool)> note)
{
    const int threads = threadsWanted(d);
    if (threads < 2)
        return nullptr;
    const auto startFile = [d](const QString &, const QString &destName,
                               const MoxLocalStat &statted) {
        const struct stat &st = statted.st;
        const LocalAttributes local(st);
        const LocalOwner owner(d, st);
        if (d->pieceWriter)
            d->pieceWriter->expectPieces(true);
        const bool started =
            d->q->prepareWriting(destName, local.user, local.group, qint64(st.st_size), st.st_mode,
                                 local.atime, local.mtime, statted.birthTime);
        if (d->pieceWriter)
            d->pieceWriter->expectPieces(false);
        return started;
    };
    return std::make_unique<MoxLocalPipeline>(d, threads, startFile, std::move(note));
}

// The outcome of a run of steps: false once one failed, with the first
// failure's message left in errorString(), as addLocalDirectory() and
// addLocalFiles() report.
class FirstFailure
{
public:
    explicit FirstFailure(MoxArchivePrivate *d) : d(d) {}
    void note(bool added)
    {
        if (added || !ok)
            return;
        ok = false;
        message = d->q->errorString();
        kind = d->q->error();
    }
    bool report() const
    {
        if (!ok)
            d->setError(kind, message);
        return ok;
    }

private:
    MoxArchivePrivate *d;
    bool ok = true;
    QString message;
    MoxArchive::ArchiveError kind = MoxArchive::NoError;
};

} // namespace

bool MoxArchive::addLocalFile(const QString &fileName, const QString &destName)
{
    const MoxLocalStat local = MoxLocalStat::of(fileName);
    const bool regular = local.statted && S_ISREG(local.st.st_mode);
    MoxProgressScope progress(d, MoxArchiveProgress::Adding, regular ? qint64(local.st.st_size) : 0,
                              1);
    return progress.done(d->addLocalFile(fileName, destName, local));
}

bool MoxArchivePrivate::addLocalFile(const QString &fileName, const QString &destName,
                                     const MoxLocalStat &statted)
{
    const struct stat &st = statted.st;
    const bool storedFifo = statted.statted && S_ISFIFO(st.st_mode) && storesFifos;
    if (!statted.statted || (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !storedFifo)) {
        setError(MoxArchive::OpenError,
                 tr("%1 doesn't exist or is not a regular file.").arg(fileName));
        return false;
    }

    const LocalAttributes local(st);
    const LocalOwner owner(this, st);
    const QDateTime &atime = local.atime;
    const QDateTime &mtime = local.mtime;

    // A link is stored as a link, never followed, with its own times.
    if (S_ISLNK(st.st_mode)) {
        return q->writeSymLink(destName, readLinkTarget(fileName), local.user, local.group,
                               st.st_mode, atime, mtime, QDateTime());
    }
    // A FIFO is stored without its contents, which would block the read.
    if (storedFifo)
        return q->writeFile(destName, QByteArrayView(), st.st_mode, local.user, local.group, atime,
                            mtime);

    const qint64 size = qint64(st.st_size);
    MoxLocalFile file;
    if (!file.open(fileName)) {
        setError(MoxArchive::OpenError,
                 tr("Couldn't open file %1: %2").arg(fileName, file.errorString()));
        return false;
    }
    if (!q->prepareWriting(destName, local.user, local.group, size, st.st_mode, atime, mtime,
                           statted.birthTime))
        return false;

    // Exactly the announced size goes in, whatever happens to the file
    // meanwhile: bytes beyond it are left out, and a file that shrank or
    // failed to read is filled up with zeros so that the entry stays whole.
    QByteArray buffer(int(qMin(size, copyChunkSize)), Qt::Uninitialized);
    qint64 remaining = size;
    while (remaining > 0) {
        const qint64 got = file.read(buffer.data(), qMin<qint64>(buffer.size(), remaining));
        if (got <= 0)
            break;
        if (!q->writeData(buffer.constData(), got))
            return false;
        remaining -= got;
    }
    if (remaining > 0) {
        const QString reason = !file.errorString().isEmpty()
                                   ? file.errorString()
                                   : tr("the file became shorter while it was read");
        buffer.fill('\0');
        while (remaining > 0) {
            const qint64 count = qMin<qint64>(buffer.size(), remaining);
            if (!q->writeData(buffer.constData(), count))
                return false;
            remaining -= count;
        }
        q->finishWriting(size);
        setError(MoxArchive::IoError, tr("Couldn't read file %1: %2").arg(fileName, reason));
        return false;
    }
    return q->finishWriting(size);
}

bool MoxArchive::addLocalDirectory(const QString &path, const QString &destName)
{
    MoxProgressScope progress(d, MoxArchiveProgress::Adding);
    if (!QDir(path).exists()) {
        setError(OpenError, MoxArchivePrivate::tr("Directory %1 does not exist").arg(path));
        return false;
    }
    // A refused destination would refuse every member below it.
    QString top;
    if (!destName.isEmpty() && !d->checkWriteName(destName, MoxArchivePrivate::EntryName, &top))
        return false;

    const OwnerNameCache ownerNameCache;
    // A member that fails does not stop the walk.
    FirstFailure outcome(d);
    const auto note = [&outcome](bool added) { outcome.note(added); };
    // Depth first, each directory right before its contents, names in
    // order; the open directories are kept in a list instead of recursion,
    // so that a deep tree on disk cannot exhaust the stack.
    struct Level
    {
        QString localPath;
        QString archivePath;
        QStringList names;
        qsizetype next = 0;
    };
    const auto open = [](const QString &localPath, const QString &archivePath) {
        return Level{localPath, archivePath, directoryNames(localPath)};
    };
    // With several threads, a format that takes encoded pieces gets its
    // files read and encoded on workers; all else is written in walk order
    // as before, through perform().
    const std::unique_ptr<MoxLocalPipeline> pipeline = localPipeline(d, note);
    const auto perform = [&](std::function<bool()> write) {
        if (pipeline)
            pipeline->addStep(std::move(write));
        else
            note(write());
    };
    QList<Level> levels{open(path, top)};
    // Files with several names met so far, with the name stored first.
    QHash<InodeKey, QString> linkedFiles;
    // Runs as a step, in order: whether the first name was stored is known
    // only once it is written.
    const auto writeHardLink = [&](const QString &localPath, const QString &archivePath,
                                   const MoxLocalStat &statted) {
        const struct stat &st = statted.st;
        const InodeKey key{st.st_dev, st.st_ino};
        const auto first = linkedFiles.constFind(key);
        if (first == linkedFiles.constEnd()) {
            const bool added = d->addLocalFile(localPath, archivePath, statted);
            if (added)
                linkedFiles.insert(key, d->namePolicy == NamesAsGiven ? archivePath
                                                                      : cleanName(archivePath));
            return added;
        }
        QString stored;
        if (!d->checkWritable("addLocalDirectory") ||
            !d->checkWriteName(archivePath, MoxArchivePrivate::EntryName, &stored))
            return false;
        const LocalAttributes local(st);
        const LocalOwner owner(d, st);
        return d->hardLinkWriter(stored, *first, local.user, local.group, st.st_mode, local.mtime);
    };
    const auto addHardLink = [&](const QString &localPath, const QString &archivePath,
                                 const MoxLocalStat &statted) {
        const struct stat &st = statted.st;
        if (!d->hardLinkWriter || st.st_nlink < 2 || !S_ISREG(st.st_mode))
            return false;
        perform([=, &writeHardLink] { return writeHardLink(localPath, archivePath, statted); });
        return true;
    };
    while (!levels.isEmpty() && !d->cancelWriting()) {
        Level &level = levels.last();
        if (level.next == level.names.size()) {
            levels.removeLast();
            continue;
        }
        const QString &name = level.names.at(level.next++);
        const QString localPath = level.localPath + QLatin1Char('/') + name;
        const QString archivePath =
            level.archivePath.isEmpty() ? name : level.archivePath + QLatin1Char('/') + name;
        const MoxLocalStat local = MoxLocalStat::of(localPath);
        const bool statted = local.statted;
        const struct stat &st = local.st;
        if (statted && addHardLink(localPath, archivePath, local)) {
            continue;
        } else if (pipeline && statted && S_ISREG(st.st_mode)) {
            pipeline->addFile(localPath, archivePath, local);
        } else if (statted && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
            perform([=] { return d->addLocalFile(localPath, archivePath, local); });
        } else if (statted && S_ISDIR(st.st_mode)) {
            // A directory that cannot be written is still walked: its
            // members report for themselves.
            perform([=] {
                const LocalAttributes attributes(st);
                const LocalOwner owner(d, st);
                return writeDir(archivePath, attributes.user, attributes.group, st.st_mode,
                                attributes.atime, attributes.mtime, local.birthTime);
            });
            levels.append(open(localPath, archivePath));
        } else if (statted && S_ISFIFO(st.st_mode) && d->storesFifos) {
            perform([=] { return d->addLocalFile(localPath, archivePath, local); });
        } else if (statted) {
            qCWarning(MOX_ARCHIVE_LOG).noquote()
                << QStringLiteral("Leaving out %1: the format cannot store a %2")
                       .arg(localPath, QLatin1String(specialKind(st.st_mode)));
        }
    }
    if (pipeline)
        pipeline->finish();
    return progress.done(outcome.report());
}

bool MoxArchive::addLocalFiles(const QStringList &fileNames, const QStringList &destNames)
{
    if (fileNames.size() != destNames.size()) {
        setError(OperationError,
                 MoxArchivePrivate::tr("Application error: %1 files given with %2 names")
                     .arg(fileNames.size())
                     .arg(destNames.size()));
        return false;
    }
    MoxProgressScope progress(d, MoxArchiveProgress::Adding, -1, fileNames.size());
    const OwnerNameCache ownerNameCache;
    FirstFailure outcome(d);
    const auto note = [&outcome](bool added) { outcome.note(added); };
    const std::unique_ptr<MoxLocalPipeline> pipeline = localPipeline(d, note);
    for (qsizetype i = 0; i < fileNames.size() && !d->cancelWriting(); ++i) {
        const QString &fileName = fileNames.at(i);
        const QString &destName = destNames.at(i);
        const MoxLocalStat local = MoxLocalStat::of(fileName);
        if (pipeline && local.statted && S_ISREG(local.st.st_mode))
            pipeline->addFile(fileName, destName, local);
        else if (pipeline)
            pipeline->addStep([=] { return d->addLocalFile(fileName, destName, local); });
        else
            note(d->addLocalFile(fileName, destName, local));
    }
    if (pipeline)
        pipeline->finish();
    return progress.done(outcome.report());
}
