#include <MoxArchive/moxtar.h>

#include "tar/moxtar_p.h"

#include <QTemporaryFile>

// Plain tar only: the archive device is the file itself.

bool MoxTar::createDevice(QIODevice::OpenMode mode)
{
    return MoxArchive::createDevice(mode);
}

bool MoxTar::closeArchive()
{
    d->writtenDirs.clear();
    bool ok = true;
    if (d->endMarkerDue)
        ok = d->writeEndOfArchive();
    d->endMarkerDue = false;
    d->writable = false;
    return ok;
}

bool MoxTarPrivate::decompressToTempCopy(const QString &)
{
    return true;
}

bool MoxTarPrivate::compressTempCopyBack(const QString &)
{
    return true;
}

void MoxTarPrivate::releaseDevices()
{
    delete tempCopy;
    tempCopy = nullptr;
}
