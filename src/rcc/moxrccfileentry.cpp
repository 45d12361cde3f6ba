#include "rcc/moxrccfileentry_p.h"

#include "core/moxarchivelog_p.h"

#include <QFile>

#include <memory>

MoxRccFileEntry::MoxRccFileEntry(MoxArchive *archive, const QString &name, int access,
                                 const QDateTime &date, const QString &user, const QString &group,
                                 const QString &symlink, qint64 pos, qint64 size,
                                 const QString &resourcePath)
    : MoxArchiveFile(archive, name, access, date, user, group, symlink, pos, size),
      resourcePath(resourcePath)
{}

MoxRccFileEntry::~MoxRccFileEntry() = default;

QByteArray MoxRccFileEntry::data() const
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(MOX_ARCHIVE_LOG) << "Couldn't open" << resourcePath;
        return QByteArray();
    }
    return file.readAll();
}

QIODevice *MoxRccFileEntry::createDevice() const
{
    auto file = std::make_unique<QFile>(resourcePath);
    if (!file->open(QIODevice::ReadOnly)) {
        qCWarning(MOX_ARCHIVE_LOG) << "Couldn't open" << resourcePath;
        return nullptr;
    }
    return file.release();
}
