// Adding local files, links and directories to an archive open for writing.

#include "moxarchive_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// File contents move through one buffer of at most this size.
constexpr qint64 copyChunkSize = 1024 * 1024;

QString readLinkTarget(const QString &fileName, const QFileInfo &info)
{
    char buffer[4097];
    const ssize_t length = readlink(QFile::encodeName(fileName).constData(), buffer, 4096);
    if (length <= 0)
        return info.symLinkTarget();
    buffer[length] = '\0';
    return QString::fromLocal8Bit(buffer, length);
}

} // namespace

bool MoxArchive::addLocalFile(const QString &fileName, const QString &destName)
{
    const QFileInfo info(fileName);
    if (!info.isFile() && !info.isSymLink()) {
        setError(OpenError,
                 MoxArchivePrivate::tr("%1 doesn't exist or is not a regular file.").arg(fileName));
        return false;
    }

    struct stat st;
    if (lstat(QFile::encodeName(fileName).constData(), &st) != 0) {
        setError(OpenError,
                 MoxArchivePrivate::tr(
                     "Failed accessing the file %1 for adding to the archive. The error was: %2")
                     .arg(fileName, QString::fromLatin1(strerror(errno))));
        return false;
    }

    const QDateTime atime = info.fileTime(QFileDevice::FileAccessTime);
    const QDateTime mtime = info.fileTime(QFileDevice::FileModificationTime);
    const QDateTime ctime = info.fileTime(QFileDevice::FileBirthTime);

    // A link is stored as a link, never followed.
    if (S_ISLNK(st.st_mode)) {
        return writeSymLink(destName, readLinkTarget(fileName, info), info.owner(), info.group(),
                            st.st_mode, atime, mtime, ctime);
    }

    const qint64 size = info.size();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(
            OpenError,
            MoxArchivePrivate::tr("Couldn't open file %1: %2").arg(fileName, file.errorString()));
        return false;
    }
    if (!prepareWriting(destName, info.owner(), info.group(), size, st.st_mode, atime, mtime,
                        ctime))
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
        if (!writeData(buffer.constData(), got))
            return false;
        remaining -= got;
    }
    if (remaining > 0) {
        const QString reason =
            file.error() != QFileDevice::NoError
                ? file.errorString()
                : MoxArchivePrivate::tr("the file became shorter while it was read");
        buffer.fill('\0');
        while (remaining > 0) {
            const qint64 count = qMin<qint64>(buffer.size(), remaining);
            if (!writeData(buffer.constData(), count))
                return false;
            remaining -= count;
        }
        finishWriting(size);
        setError(IoError, MoxArchivePrivate::tr("Couldn't read file %1: %2").arg(fileName, reason));
        return false;
    }
    return finishWriting(size);
}

bool MoxArchive::addLocalDirectory(const QString &path, const QString &destName)
{
    if (!QDir(path).exists()) {
        setError(OpenError, MoxArchivePrivate::tr("Directory %1 does not exist").arg(path));
        return false;
    }
    // A refused destination would refuse every member below it.
    QString top;
    if (!destName.isEmpty() && !d->checkWriteName(destName, MoxArchivePrivate::EntryName, &top))
        return false;

    // A member that fails does not stop the walk; the first failure's
    // message is the one left in errorString().
    bool ok = true;
    QString firstError;
    ArchiveError firstKind = NoError;
    auto note = [&](bool added) {
        if (!added && ok) {
            ok = false;
            firstError = errorString();
            firstKind = error();
        }
    };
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
        // System brings in dangling links, which Files alone would drop;
        // other special files are skipped below.
        return Level{localPath, archivePath,
                     QDir(localPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                   QDir::NoDotAndDotDot,
                                               QDir::Name | QDir::IgnoreCase)};
    };
    QList<Level> levels{open(path, top)};
    while (!levels.isEmpty()) {
        Level &level = levels.last();
        if (level.next == level.names.size()) {
            levels.removeLast();
            continue;
        }
        const QString &name = level.names.at(level.next++);
        const QString localPath = level.localPath + QLatin1Char('/') + name;
        const QString archivePath =
            level.archivePath.isEmpty() ? name : level.archivePath + QLatin1Char('/') + name;
        const QFileInfo info(localPath);
        if (info.isFile() || info.isSymLink()) {
            note(addLocalFile(localPath, archivePath));
        } else if (info.isDir()) {
            struct stat st;
            const mode_t mode =
                lstat(QFile::encodeName(localPath).constData(), &st) == 0 ? st.st_mode : 0;
            // A directory that cannot be written is still walked: its
            // members report for themselves.
            note(writeDir(archivePath, info.owner(), info.group(), mode,
                          info.fileTime(QFileDevice::FileAccessTime),
                          info.fileTime(QFileDevice::FileModificationTime),
                          info.fileTime(QFileDevice::FileBirthTime)));
            levels.append(open(localPath, archivePath));
        }
    }
    if (!ok)
        setError(firstKind, firstError);
    return ok;
}
