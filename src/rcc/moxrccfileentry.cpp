/*
 * Gives the contents of a file in a registered resource file, either whole through data() or as an
 * open device, by opening a QFile on the path the owner makes from the node number.
 */
#include "rcc/moxrccfileentry_p.h"

#include "core/moxarchivelog_p.h"
#include "rcc/moxrcc_p.h"

#include <QFile>

#include <memory>

MoxRccFileEntry::MoxRccFileEntry(const MoxRccPrivate *owner, const QString &name, int access,
                                 const QDateTime &date, const QString &user, const QString &group,
                                 qint64 size, qint64 node)
    : MoxArchiveFile(owner->q, name, access, date, user, group, QString(), 0, size), owner(owner),
      node(node)
{}

MoxRccFileEntry::~MoxRccFileEntry() = default;

QByteArray MoxRccFileEntry::data() const
{
    QFile file(owner->resourcePath(node));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(MOX_ARCHIVE_LOG) << "Couldn't open" << owner->elidedPath(node);
        // An empty file gives an empty array too, so only the warning tells the two apart.
        return QByteArray();
    }
    return file.readAll();
}

QIODevice *MoxRccFileEntry::createDevice() const
{
    auto file = std::make_unique<QFile>(owner->resourcePath(node));
    if (!file->open(QIODevice::ReadOnly)) {
        qCWarning(MOX_ARCHIVE_LOG) << "Couldn't open" << owner->elidedPath(node);
        return nullptr;
    }
    // Ownership passes to the caller.
    return file.release();
}
