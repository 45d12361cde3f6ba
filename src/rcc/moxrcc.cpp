#include "rcc/moxrcc_p.h"

#include "core/moxarchive_p.h"
#include "core/moxarchivelog_p.h"
#include "rcc/moxrccfileentry_p.h"
#include "rcc/moxrccformat_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QResource>
#include <QUuid>

#include <utility>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("MoxRcc", text);
}

// Every write of this read-only format is refused the same way: a message for
// the caller and a warning naming the operation.
QString writeRefusal(const char *operation)
{
    qCWarning(MOX_ARCHIVE_LOG) << operation << "not implemented for MoxRcc";
    return tr("Cannot write to RCC file");
}

constexpr int FilePermissions = 0444;
constexpr int DirectoryPermissions = 0555;

bool isSoundResourceFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return false;
    if (const uchar *mapped = file.map(0, file.size()))
        return MoxRccFormat::isSound(
            QByteArrayView(reinterpret_cast<const char *>(mapped), file.size()));
    return MoxRccFormat::isSound(file.readAll());
}

} // namespace

void MoxRccPrivate::walk(const QString &path, MoxArchiveDirectory *root)
{
    // Iterative, so that a deep tree cannot exhaust the stack.
    QList<std::pair<QString, MoxArchiveDirectory *>> pending{{path, root}};
    while (!pending.isEmpty()) {
        const auto [dirPath, dirEntry] = pending.takeLast();
        const QStringList names = QDir(dirPath).entryList();
        for (const QString &name : names) {
            const QString childPath = dirPath + QLatin1Char('/') + name;
            const QFileInfo info(childPath);
            const QDateTime date = info.fileTime(QFileDevice::FileModificationTime);
            if (info.isFile()) {
                dirEntry->addEntry(new MoxRccFileEntry(q, name, FilePermissions, date,
                                                       dirEntry->user(), dirEntry->group(),
                                                       QString(), 0, info.size(), childPath));
                continue;
            }
            auto *dir = new MoxArchiveDirectory(q, name, DirectoryPermissions, date,
                                                dirEntry->user(), dirEntry->group(), QString());
            if (dirEntry->addEntryV2(dir))
                pending.append({childPath, dir});
        }
    }
}

MoxRcc::MoxRcc(const QString &fileName) : MoxArchive(fileName), d(new MoxRccPrivate(this)) {}

MoxRcc::~MoxRcc()
{
    if (isOpen())
        close();
    delete d;
}

bool MoxRcc::openArchive(QIODevice::OpenMode mode)
{
    switch (int(mode)) {
    case QIODevice::ReadOnly:
    case QIODevice::ReadWrite:
        break;
    case QIODevice::WriteOnly:
        // Nothing can be written, so a save file opened on our behalf must
        // not replace the resource file with an empty one at close().
        MoxArchivePrivate::get(this)->abortWriting();
        return true;
    default:
        setErrorString(tr("Unsupported mode %1").arg(int(mode)));
        return false;
    }

    d->prefix = QLatin1Char('/') + QUuid::createUuid().toString();
    // A file that Qt could not read safely is refused like any other file
    // that is not a resource file.
    if (!isSoundResourceFile(fileName()) || !QResource::registerResource(fileName(), d->prefix)) {
        setErrorString(
            tr("Failed to register resource %1 under prefix %2").arg(fileName(), d->prefix));
        return false;
    }
    d->walk(QLatin1Char(':') + d->prefix, rootDir());
    return true;
}

bool MoxRcc::closeArchive()
{
    QResource::unregisterResource(fileName(), d->prefix);
    return true;
}

bool MoxRcc::doWriteDir(const QString &, const QString &, const QString &, mode_t,
                        const QDateTime &, const QDateTime &, const QDateTime &)
{
    setErrorString(writeRefusal("doWriteDir"));
    return false;
}

bool MoxRcc::doWriteSymLink(const QString &, const QString &, const QString &, const QString &,
                            mode_t, const QDateTime &, const QDateTime &, const QDateTime &)
{
    setErrorString(writeRefusal("doWriteSymLink"));
    return false;
}

bool MoxRcc::doPrepareWriting(const QString &, const QString &, const QString &, qint64, mode_t,
                              const QDateTime &, const QDateTime &, const QDateTime &)
{
    setErrorString(writeRefusal("doPrepareWriting"));
    return false;
}

bool MoxRcc::doFinishWriting(qint64)
{
    setErrorString(writeRefusal("doFinishWriting"));
    return false;
}

void MoxRcc::virtual_hook(int id, void *data)
{
    MoxArchive::virtual_hook(id, data);
}
