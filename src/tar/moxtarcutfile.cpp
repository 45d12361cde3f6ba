/*
 * Hands out a member's data as a range of the archive's own device, set by the member's position
 * and size, with its path passed along.
 */
#include "tar/moxtarcutfile_p.h"

#include "core/moxlimitediodevice_p.h"

#include <MoxArchive/moxarchive.h>

MoxTarCutFile::MoxTarCutFile(MoxArchive *archive, const QString &name, int access,
                             const QDateTime &date, const QString &user, const QString &group,
                             qint64 pos, qint64 size, const QString &path)
    : MoxArchiveFile(archive, name, access, date, user, group, QString(), pos, size), path(path)
{}

QIODevice *MoxTarCutFile::createDevice() const
{
    // Without an archive or a device the result is null, which callers must check before opening
    // it.
    QIODevice *dev = archive() ? archive()->device() : nullptr;
    return dev ? new MoxLimitedIODevice(dev, position(), size(), path) : nullptr;
}
