#include <MoxArchive/mox7zip.h>

#include "core/moxarchive_p.h"
#include "core/moxarchivelog_p.h"
#include "sevenzip/mox7zip_p.h"
#include "sevenzip/mox7zipfileentry_p.h"

#include <MoxArchive/moxarchiveentry.h>

#include <QCoreApplication>
#include <QDir>
#include <QtEndian>

#include <zlib.h>

namespace {

quint32 crcOf(const char *data, qsizetype size)
{
    return quint32(crc32(0L, reinterpret_cast<const Bytef *>(data), uInt(size)));
}

} // namespace

Mox7Zip::Mox7Zip(const QString &fileName) : MoxArchive(fileName), d(new Mox7ZipPrivate(this)) {}

Mox7Zip::Mox7Zip(QIODevice *dev) : MoxArchive(dev), d(new Mox7ZipPrivate(this)) {}

Mox7Zip::~Mox7Zip()
{
    if (isOpen())
        close();
    delete d;
}

bool Mox7Zip::openArchive(QIODevice::OpenMode mode)
{
    d->clear();
    d->resetStream();
    d->detachSource();
    d->currentFile = nullptr;
    d->readFailed = false;
    // A path written below the file being written turns it, still empty,
    // into a directory: the file being written is then gone.
    MoxArchivePrivate::get(this)->entryReleased = [this](MoxArchiveEntry *entry) {
        if (entry == d->currentFile)
            d->currentFile = nullptr;
        return false;
    };
    if (!(mode & QIODevice::ReadOnly))
        return true;
    // Until the whole archive is read, closing must not write it anew: in
    // read-write mode that would replace a file that could not be read.
    d->readFailed = true;
    if (!readArchive())
        return false;
    d->readFailed = false;
    return true;
}

bool Mox7Zip::readArchive()
{
    QIODevice *dev = device();
    if (!dev) {
        setError(OpenError, Mox7ZipPrivate::tr("Could not get underlying device"));
        return false;
    }
    // Updating a new, empty file starts an empty archive.
    if (mode() == QIODevice::ReadWrite && dev->size() == 0)
        return true;

    dev->seek(0);
    const QByteArray start = dev->read(32);
    if (start.size() < 32) {
        // The start of a signature is an archive cut short; anything else
        // is no archive.
        const QByteArray signature = Mox7ZipPrivate::signature();
        const qsizetype n = qMin(start.size(), signature.size());
        const bool cut = n > 0 && start.left(n) == signature.left(n);
        setError(cut ? TruncatedError : FormatError, Mox7ZipPrivate::tr("Read header failed"));
        return false;
    }
    if (!start.startsWith(Mox7ZipPrivate::signature())) {
        setError(FormatError, Mox7ZipPrivate::tr("Check signature failed"));
        return false;
    }
    d->majorVersion = uchar(start.at(6));
    d->minorVersion = uchar(start.at(7));
    const char *p = start.constData();
    const quint32 startHeaderCRC = qFromLittleEndian<quint32>(p + 8);
    const qint64 nextHeaderOffset = qFromLittleEndian<qint64>(p + 12);
    const quint64 nextHeaderSize = qFromLittleEndian<quint64>(p + 20);
    const quint32 nextHeaderCRC = qFromLittleEndian<quint32>(p + 28);
    if (crcOf(p + 12, 20) != startHeaderCRC) {
        setError(FormatError, Mox7ZipPrivate::tr("Bad CRC"));
        return false;
    }
    if (nextHeaderSize == 0)
        return true;
    if (nextHeaderSize >= (quint64(1) << 32)) {
        setError(UnsupportedError, Mox7ZipPrivate::tr("Next header size is too big"));
        return false;
    }
    if (nextHeaderOffset < 0) {
        setError(FormatError, Mox7ZipPrivate::tr("The offset of the next header is negative"));
        return false;
    }
    // The header is allocated only when the file really holds it.
    const qint64 devSize = dev->size();
    const qint64 available = nextHeaderOffset > devSize - 32 ? 0 : devSize - 32 - nextHeaderOffset;
    QByteArray nextHeader;
    if (quint64(available) >= nextHeaderSize) {
        dev->seek(32 + nextHeaderOffset);
        nextHeader = dev->read(qint64(nextHeaderSize));
    } else {
        nextHeader = QByteArray();
    }
    if (quint64(nextHeader.size()) != nextHeaderSize) {
        const qint64 read =
            nextHeader.isEmpty() ? qMin<qint64>(available, nextHeaderSize) : nextHeader.size();
        setError(TruncatedError,
                 Mox7ZipPrivate::tr("Failed read next header size; should read %1, read %2")
                     .arg(nextHeaderSize)
                     .arg(read));
        return false;
    }
    d->in.buffer = nextHeader.constData();
    d->in.pos = 0;
    d->in.end = quint64(nextHeader.size());
    if (crcOf(nextHeader.constData(), nextHeader.size()) != nextHeaderCRC) {
        setError(FormatError, Mox7ZipPrivate::tr("Bad next header CRC"));
        return false;
    }

    // The tables found in the header are read where they lie, so the header
    // stays here until the tree is built.
    QByteArray decodedHeader;
    const int first = d->readByte();
    if (first == Mox7ZipPrivate::kEncodedHeader) {
        if (!d->readStreamsInfo() || d->streams.numFolders == 0) {
            setError(FormatError, d->headerError.isEmpty() ? Mox7ZipPrivate::tr("Wrong header type")
                                                           : d->headerError);
            return false;
        }
        Mox7ZipFailure error;
        if (!d->decodeHeaderFolders(&decodedHeader, &error)) {
            setError(
                error.kind,
                Mox7ZipPrivate::tr("Could not decode the archive header: %1").arg(error.message));
            return false;
        }
        // The header's own streams are not those of the files.
        d->clearStreams();
        d->in = Mox7ZipPrivate::Cursor();
        d->in.buffer = decodedHeader.constData();
        d->in.end = quint64(decodedHeader.size());
        if (d->readByte() != Mox7ZipPrivate::kHeader) {
            setError(FormatError, Mox7ZipPrivate::tr("Wrong header type"));
            return false;
        }
    } else if (first != Mox7ZipPrivate::kHeader) {
        setError(FormatError, Mox7ZipPrivate::tr("Error in header"));
        return false;
    }
    const bool ok = d->readMainHeader();
    d->in = Mox7ZipPrivate::Cursor();
    return ok;
}

bool Mox7ZipPrivate::readMainHeader()
{
    int type = readByte();
    if (type == kProperties) {
        if (!skipArchiveProperties()) {
            q->setError(MoxArchive::FormatError, tr("Error while reading header"));
            return false;
        }
        type = readByte();
    }
    if (type == kProperties || type == kAdditionalStreamsInfo) {
        q->setError(MoxArchive::UnsupportedError,
                    tr("Archive properties and additional streams in the header are not "
                       "supported"));
        return false;
    }
    if (type == kMainStreamsInfo) {
        if (!readStreamsInfo()) {
            q->setError(MoxArchive::FormatError,
                        headerError.isEmpty() ? tr("Error while reading main streams information")
                                              : headerError);
            return false;
        }
        type = readByte();
        if (type < 0) {
            q->setError(MoxArchive::FormatError, tr("Error while reading header"));
            return false;
        }
    }
    if (type == kEnd) {
        // Streams that no file takes are a damaged header, not an empty archive.
        if (streams.numSubstreams == 0)
            return true;
        q->setError(MoxArchive::FormatError,
                    tr("The files in the header do not match its streams"));
        return false;
    }
    if (type != kFilesInfo) {
        q->setError(MoxArchive::FormatError, tr("Error while reading header"));
        return false;
    }
    return readFilesInfo() && buildTree();
}

bool Mox7Zip::closeArchive()
{
    if (!isOpen())
        return false;
    if (mode() == QIODevice::ReadOnly) {
        d->detachSource();
        return true;
    }
    if (d->readFailed)
        return false;
    const bool written = d->writeArchive();
    d->detachSource();
    return written;
}

bool Mox7Zip::doPrepareWriting(const QString &name, const QString &user, const QString &group,
                               qint64 /*size*/, mode_t perm, const QDateTime & /*atime*/,
                               const QDateTime &mtime, const QDateTime & /*ctime*/)
{
    QString fileName;
    MoxArchiveDirectory *parent = d->parentFor(name, &fileName);
    if (!parent || !d->replaceWritten(parent, fileName))
        return false;
    // Its bytes are the session's stream from here on (streamBytes()).
    auto entry =
        new Mox7ZipFileEntry(this, fileName, perm, mtime, user, group, QString(), d->streamed, 0);
    entry->setPending(true);
    if (!parent->addEntryV2(entry))
        return false;
    d->currentFile = entry;
    return true;
}

bool Mox7Zip::doWriteData(const char *data, qint64 size)
{
    if (!d->currentFile) {
        setError(OperationError, Mox7ZipPrivate::tr("No file currently selected"));
        return false;
    }
    return d->streamBytes(data, size);
}

bool Mox7Zip::doFinishWriting(qint64 /*size*/)
{
    // The size recorded is the count of bytes written, as ZIP records it: any
    // other would take the next file's bytes, or leave some behind.
    if (d->currentFile) {
        d->currentFile->setSize(d->streamed - d->currentFile->position());
        d->currentFile = nullptr;
    }
    return true;
}

bool Mox7Zip::doWriteDir(const QString &name, const QString &user, const QString &group,
                         mode_t perm, const QDateTime & /*atime*/, const QDateTime &mtime,
                         const QDateTime & /*ctime*/)
{
    QString dirName = QDir::cleanPath(name);
    while (dirName.endsWith(QLatin1Char('/')))
        dirName.chop(1);
    QString leaf;
    MoxArchiveDirectory *parent = d->parentFor(dirName, &leaf);
    if (!parent)
        return false;
    parent->addEntry(new MoxArchiveDirectory(this, leaf, perm, mtime, user, group, QString()));
    return true;
}

bool Mox7Zip::doWriteSymLink(const QString &name, const QString &target, const QString &user,
                             const QString &group, mode_t perm, const QDateTime & /*atime*/,
                             const QDateTime &mtime, const QDateTime & /*ctime*/)
{
    QString fileName;
    MoxArchiveDirectory *parent = d->parentFor(name, &fileName);
    if (!parent || !d->replaceWritten(parent, fileName))
        return false;
    // The target is stored as the link's contents, in the stream like a file's.
    const QByteArray bytes = target.toUtf8();
    auto entry =
        new Mox7ZipFileEntry(this, fileName, perm, mtime, user, group, target, d->streamed, 0);
    entry->setPending(true);
    if (!parent->addEntryV2(entry))
        return false;
    return d->streamBytes(bytes.constData(), bytes.size());
}

bool Mox7ZipPrivate::replaceWritten(MoxArchiveDirectory *parent, const QString &name)
{
    auto *existing = const_cast<MoxArchiveEntry *>(parent->entry(name));
    if (!existing)
        return true;
    if (existing->isDirectory()) {
        q->setError(MoxArchive::OperationError,
                    tr("%1 is a directory in the archive already").arg(name));
        return false;
    }
    // Its bytes stay in the stream, unreferenced: the writer takes only the
    // bytes of the files in the tree.
    if (existing == currentFile)
        currentFile = nullptr;
    parent->removeEntry(existing);
    delete existing;
    return true;
}

void Mox7Zip::virtual_hook(int id, void *data)
{
    MoxArchive::virtual_hook(id, data);
}
