#include "moxarchive_p.h"
#include "moxarchiveentry_p.h"
#include "moxarchivelog_p.h"

#include <MoxArchive/moxarchiveentry.h>

#include <QFile>
#include <QSaveFile>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("MoxArchive", text);
}

QString userName()
{
    const uid_t uid = getuid();
    if (const passwd *pw = getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

QString groupName()
{
    const gid_t gid = getgid();
    if (const group *gr = getgrgid(gid))
        return QString::fromLocal8Bit(gr->gr_name);
    return QString::number(gid);
}

} // namespace

QDateTime dateTimeFromUnixTime(uint seconds)
{
    if (seconds == uint(-1))
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(qint64(seconds));
}

MoxArchivePrivate::MoxArchivePrivate(MoxArchive *parent)
    : q(parent), errorStr(QCoreApplication::translate("MoxArchivePrivate", "Unknown error"))
{
}

MoxArchivePrivate::~MoxArchivePrivate()
{
    if (deviceOwned) {
        delete dev;
        dev = nullptr;
    }
    delete saveFile;
    delete rootDir;
}

void MoxArchivePrivate::abandonWriting()
{
    // Only a named archive has something to discard; close() then reports
    // that nothing was saved.
    if (saveFile)
        writeAbandoned = true;
    abortWriting();
}

void MoxArchivePrivate::abortWriting()
{
    if (!saveFile)
        return;
    saveFile->cancelWriting();
    delete saveFile;
    saveFile = nullptr;
    dev = nullptr;
}

MoxArchive::MoxArchive(const QString &fileName) : d(new MoxArchivePrivate(this))
{
    if (fileName.isEmpty())
        qCWarning(MOX_ARCHIVE_LOG) << "MoxArchive: No file name specified";
    d->fileName = fileName;
}

MoxArchive::MoxArchive(QIODevice *dev) : d(new MoxArchivePrivate(this))
{
    if (!dev)
        qCWarning(MOX_ARCHIVE_LOG) << "MoxArchive: Null device specified";
    d->dev = dev;
}

MoxArchive::~MoxArchive()
{
    delete d;
}

bool MoxArchive::open(QIODevice::OpenMode mode)
{
    if (isOpen())
        close();
    d->error = NoError;

    if (!d->fileName.isEmpty() && !createDevice(mode))
        return false;

    if (!d->dev) {
        setError(OpenError, tr("No filename or device was specified"));
        return false;
    }

    if (!d->dev->isOpen() && !d->dev->open(mode)) {
        setError(OpenError, tr("Could not open device in mode %1").arg(int(mode)));
        return false;
    }

    d->mode = mode;
    d->rootDir = nullptr;
    d->writeAbandoned = false;
    return openArchive(mode);
}

bool MoxArchive::createDevice(QIODevice::OpenMode mode)
{
    switch (int(mode)) {
    case QIODevice::ReadOnly:
    case QIODevice::ReadWrite:
        if (!d->fileName.isEmpty()) {
            setDevice(nullptr);
            d->dev = new QFile(d->fileName);
            d->deviceOwned = true;
        }
        return true;
    case QIODevice::WriteOnly: {
        if (d->fileName.isEmpty())
            return true;
        setDevice(nullptr);
        d->saveFile = new QSaveFile(d->fileName);
        if (d->fileName.startsWith(QLatin1String("content://")))
            d->saveFile->setDirectWriteFallback(true);
        if (!d->saveFile->open(QIODevice::WriteOnly)) {
            setError(OpenError, tr("QSaveFile creation for %1 failed: %2")
                                    .arg(d->fileName, d->saveFile->errorString()));
            delete d->saveFile;
            d->saveFile = nullptr;
            return false;
        }
        d->dev = d->saveFile;
        return true;
    }
    default:
        setErrorString(tr("Unsupported mode %1").arg(int(mode)));
        return false;
    }
}

bool MoxArchive::close()
{
    if (!isOpen()) {
        setErrorString(tr("Archive already closed"));
        return false;
    }

    bool result = true;
    if (d->dev) {
        result = closeArchive();
        if (!result && d->mode == QIODevice::WriteOnly)
            d->abortWriting();
    }

    if (d->dev && d->dev != d->saveFile)
        d->dev->close();

    if (d->saveFile) {
        // commit() replaces the target even when its own last flush fails,
        // which would leave a truncated archive in place of the old one.
        if (!d->saveFile->flush()) {
            setError(IoError, tr("Writing failed: %1").arg(d->saveFile->errorString()));
            d->abortWriting();
            result = false;
        }
    }
    if (d->saveFile) {
        result = d->saveFile->commit();
        if (!result)
            setError(IoError, d->saveFile->errorString());
        delete d->saveFile;
        d->saveFile = nullptr;
    }

    if (d->deviceOwned) {
        delete d->dev;
        d->deviceOwned = false;
    }

    delete d->rootDir;
    d->rootDir = nullptr;
    d->dev = nullptr;
    d->mode = QIODevice::NotOpen;
    // A write that failed discarded the archive: the target was left as it
    // was, which is not a successful close. The message is the write's.
    if (d->writeAbandoned) {
        d->writeAbandoned = false;
        result = false;
    }
    return result;
}

bool MoxArchive::isOpen() const
{
    return d->mode != QIODevice::NotOpen;
}

QIODevice::OpenMode MoxArchive::mode() const
{
    return d->mode;
}

QIODevice *MoxArchive::device() const
{
    return d->dev;
}

QString MoxArchive::fileName() const
{
    return d->fileName;
}

QString MoxArchive::errorString() const
{
    return d->errorStr;
}

const MoxArchiveDirectory *MoxArchive::directory() const
{
    return const_cast<MoxArchive *>(this)->rootDir();
}

MoxArchive::ArchiveError MoxArchive::error() const
{
    return d->error;
}

void MoxArchive::setErrorString(const QString &errorStr)
{
    setError(UnspecifiedError, errorStr);
}

void MoxArchive::setError(ArchiveError kind, const QString &errorStr)
{
    d->error = kind;
    d->errorStr = errorStr;
}

void MoxArchive::setDevice(QIODevice *dev)
{
    if (d->deviceOwned)
        delete d->dev;
    d->dev = dev;
    d->deviceOwned = false;
}

void MoxArchive::setRootDir(MoxArchiveDirectory *rootDir)
{
    delete d->rootDir;
    d->rootDir = rootDir;
}

MoxArchiveDirectory *MoxArchive::rootDir()
{
    if (!d->rootDir) {
        d->rootDir = new MoxArchiveDirectory(this, QStringLiteral("/"), 040777, QDateTime(),
                                             userName(), groupName(), QString());
    }
    return d->rootDir;
}

bool MoxArchive::writeDir(const QString &name, const QString &user, const QString &group,
                          mode_t perm, const QDateTime &atime, const QDateTime &mtime,
                          const QDateTime &ctime)
{
    return doWriteDir(name, user, group, perm | 040000, atime, mtime, ctime);
}

bool MoxArchive::writeSymLink(const QString &name, const QString &target, const QString &user,
                              const QString &group, mode_t perm, const QDateTime &atime,
                              const QDateTime &mtime, const QDateTime &ctime)
{
    return doWriteSymLink(name, target, user, group, perm, atime, mtime, ctime);
}

bool MoxArchive::writeFile(const QString &name, QByteArrayView data, mode_t perm,
                           const QString &user, const QString &group, const QDateTime &atime,
                           const QDateTime &mtime, const QDateTime &ctime)
{
    if (!doPrepareWriting(name, user, group, data.size(), perm, atime, mtime, ctime)) {
        d->abandonWriting();
        return false;
    }
    if (data.data() && data.size() != 0 && !doWriteData(data.data(), data.size()))
        return false;
    return doFinishWriting(data.size());
}

bool MoxArchive::prepareWriting(const QString &name, const QString &user, const QString &group,
                                qint64 size, mode_t perm, const QDateTime &atime,
                                const QDateTime &mtime, const QDateTime &ctime)
{
    const bool ok = doPrepareWriting(name, user, group, size, perm, atime, mtime, ctime);
    if (!ok)
        d->abandonWriting();
    return ok;
}

bool MoxArchive::writeData(const char *data, qint64 size)
{
    return doWriteData(data, size);
}

bool MoxArchive::writeData(QByteArrayView data)
{
    return doWriteData(data.data(), data.size());
}

bool MoxArchive::finishWriting(qint64 size)
{
    return doFinishWriting(size);
}

bool MoxArchive::doWriteData(const char *data, qint64 size)
{
    if (!d->dev || d->dev->write(data, size) != size) {
        setError(IoError, tr("Writing failed: %1")
                              .arg(d->dev ? d->dev->errorString() : tr("no device")));
        d->abandonWriting();
        return false;
    }
    return true;
}

MoxArchiveDirectory *MoxArchive::findOrCreate(const QString &path)
{
    return MoxArchiveDirectoryPrivate::findOrCreate(this, path);
}

void MoxArchive::virtual_hook(int, void *)
{
}
