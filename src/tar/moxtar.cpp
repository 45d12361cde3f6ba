#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include "core/moxarchive_p.h"
#include "core/moxarchiveentry_p.h"
#include "core/moxarchivelog_p.h"
#include "tar/moxtar_p.h"
#include "tar/moxtarheader_p.h"
#include "tar/moxtarpax_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QTemporaryFile>

#include <cstring>

using namespace MoxTarHeader;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("MoxTar", text);
}

// Long names and pax headers beyond this are not names or attributes any
// producer writes; refusing them bounds what a hostile header can allocate.
constexpr qint64 maxExtensionSize = 1024 * 1024;

// The largest size 11 octal digits hold.
constexpr qint64 maxFileSize = (qint64(1) << 33) - 1;

qint64 roundUpToBlock(qint64 size)
{
    return (size + BlockSize - 1) / BlockSize * BlockSize;
}

} // namespace

// MoxTarPrivate: construction

MoxTarPrivate::MoxTarPrivate(MoxTar *parent) : q(parent) {}

MoxTarPrivate::~MoxTarPrivate() = default;

// MoxTar

MoxTar::MoxTar(const QString &fileName, const QString &mimeType)
    : MoxArchive(fileName), d(new MoxTarPrivate(this))
{
    d->compressionMime = mimeType == QLatin1String("application/gzip")
                             ? QStringLiteral("application/x-gzip")
                             : mimeType;
}

MoxTar::MoxTar(QIODevice *dev) : MoxArchive(dev), d(new MoxTarPrivate(this)) {}

MoxTar::~MoxTar()
{
    if (isOpen())
        close();
    d->releaseDevices();
    delete d;
}

void MoxTar::virtual_hook(int id, void *data)
{
    MoxArchive::virtual_hook(id, data);
}

// Reading

bool MoxTar::openArchive(QIODevice::OpenMode mode)
{
    d->writable = false;
    d->endMarkerDue = false;
    if (!(mode & QIODevice::ReadOnly)) {
        // A new archive is a valid, empty one even when nothing is written.
        d->writable = true;
        d->endMarkerDue = true;
        return true;
    }
    if (!d->decompressToTempCopy(fileName()))
        return false;
    d->writtenDirs.clear();
    if (!device()) {
        setErrorString(tr("Could not get underlying device"));
        qCWarning(MOX_ARCHIVE_LOG) << "Could not get underlying device";
        return false;
    }
    const bool ok = d->scan();
    // Appending behind a scan that failed would overwrite what it could not
    // read. Behind a member cut short by the end of the device it would pad
    // the data out to whatever size the header claims, gigabytes perhaps.
    const bool truncated = !device()->isSequential() && d->appendOffset > device()->size();
    d->writable = ok && !truncated && (mode & QIODevice::WriteOnly);
    return ok;
}

qint64 MoxTarPrivate::readHeaderBlock(char *buffer)
{
    const qint64 n = q->device()->read(buffer, BlockSize);
    lastReadCount = qMax<qint64>(n, 0);
    if (n != BlockSize)
        return n;
    if (isEndOfArchive(buffer))
        return 0;
    // ustar and GNU headers are taken on trust, as their producers' readers do.
    if (hasUstarMagic(buffer))
        return BlockSize;
    return v7ChecksumMatches(buffer) ? BlockSize : -1;
}

bool MoxTarPrivate::readLongNameData(const char *buffer, QByteArray &text)
{
    // The size counts the name's terminating NUL.
    const qint64 size = MoxTarHeader::size(buffer);
    if (size >= 2147483617 || size - 1 > maxExtensionSize) {
        qCWarning(MOX_ARCHIVE_LOG) << "Failed to allocate memory for longlink of size" << size - 1;
        // Whatever the data holds, it is no header.
        if (!skipTo(q->device()->pos() + roundUpToBlock(size)) && !q->device()->isSequential())
            q->device()->seek(q->device()->size());
        return false;
    }
    if (size <= 0) {
        qCWarning(MOX_ARCHIVE_LOG) << "Invalid longlink size" << size - 1;
        return false;
    }
    const qint64 blocks = roundUpToBlock(size);
    text.resize(blocks);
    if (q->device()->read(text.data(), blocks) != blocks)
        return false;
    text.truncate(size - 1);
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    return true;
}

qint64 MoxTarPrivate::readEntryHeader(char *buffer, QString &name, QString &linkName)
{
    name.clear();
    linkName.clear();
    qint64 n = readHeaderBlock(buffer);
    while (n == BlockSize) {
        if (text(buffer, NameOffset, NameWidth) != LongLinkName) {
            // A long name or link always wins over the header's own fields.
            if (name.isEmpty())
                name = QString::fromLocal8Bit(text(buffer, NameOffset, NameWidth));
            if (linkName.isEmpty())
                linkName = QString::fromLocal8Bit(text(buffer, LinkNameOffset, LinkNameWidth));
            return BlockSize;
        }
        const char typeFlag = buffer[TypeFlagOffset];
        QByteArray longText;
        if (readLongNameData(buffer, longText)) {
            if (typeFlag == 'L')
                name = QString::fromLocal8Bit(longText);
            else if (typeFlag == 'K')
                linkName = QString::fromLocal8Bit(longText);
        }
        n = readHeaderBlock(buffer);
    }
    return n;
}

bool MoxTarPrivate::readPaxData(const char *buffer, MoxTarPaxAttributes &attributes)
{
    QIODevice *dev = q->device();
    const qint64 size = MoxTarHeader::size(buffer);
    if (size > maxExtensionSize) {
        qCWarning(MOX_ARCHIVE_LOG) << "Ignoring pax extended header of" << size << "bytes";
        return skipTo(dev->pos() + roundUpToBlock(size));
    }
    QByteArray data(roundUpToBlock(size), Qt::Uninitialized);
    if (dev->read(data.data(), data.size()) != data.size())
        return false;
    data.truncate(size);
    attributes.parse(data);
    return true;
}

bool MoxTarPrivate::skipTo(qint64 position)
{
    QIODevice *dev = q->device();
    if (dev->isSequential()) {
        char scratch[8192];
        qint64 remaining = position - dev->pos();
        while (remaining > 0) {
            const qint64 n = dev->read(scratch, qMin<qint64>(remaining, sizeof scratch));
            if (n <= 0)
                return false;
            remaining -= n;
        }
        return true;
    }
    // Seeking beyond the end would succeed on some devices and fail with a
    // warning on others; the data is missing either way.
    if (position > deviceSize)
        return false;
    return dev->seek(position);
}

bool MoxTarPrivate::scan()
{
    QIODevice *dev = q->device();
    // Asked once: for a file each query is a system call.
    deviceSize = dev->isSequential() ? 0 : dev->size();
    char buffer[BlockSize];
    MoxTarPaxAttributes global;
    MoxTarPaxAttributes next;
    QString name;
    QString linkName;
    for (;;) {
        const qint64 n = readEntryHeader(buffer, name, linkName);
        if (n < 0) {
            q->setErrorString(tr("Could not read tar header"));
            return false;
        }
        if (n != BlockSize) {
            appendOffset = dev->pos() - lastReadCount;
            return true;
        }

        const char typeFlag = buffer[TypeFlagOffset];
        if (typeFlag == 'x' || typeFlag == 'g') {
            if (!readPaxData(buffer, typeFlag == 'g' ? global : next)) {
                appendOffset = dev->pos();
                return true;
            }
            continue;
        }

        MoxTarPaxAttributes pax = global;
        pax.overlay(next);
        next.clear();
        const bool paxPath = pax.has("path");
        if (paxPath)
            name = pax.string("path");
        if (pax.has("linkpath"))
            linkName = pax.string("linkpath");
        qint64 size = pax.size();
        if (size < 0)
            size = MoxTarHeader::size(buffer);

        if (name.isEmpty()) {
            // Nothing to list, but its data must not be read as headers.
            const qint64 dataSize = typeFlag == '5' || typeFlag == '1' ? 0 : size;
            const qint64 dataEnd = dev->pos() + roundUpToBlock(dataSize);
            if (!skipTo(dataEnd)) {
                appendOffset = dataEnd;
                return true;
            }
            continue;
        }

        const bool nameIsDirectory = name.endsWith(QLatin1Char('/'));
        if (nameIsDirectory)
            name.chop(1);
        if (!paxPath && buffer[PrefixOffset] != 0) {
            name = QString::fromLatin1(text(buffer, PrefixOffset, PrefixWidth)) + QLatin1Char('/') +
                   name;
        }
        const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
        const QString entryName = slash < 0 ? name : name.mid(slash + 1);

        const int mode = MoxTarHeader::mode(buffer);
        const QString user = pax.has("uname")
                                 ? pax.string("uname")
                                 : QString::fromLocal8Bit(text(buffer, UNameOffset, UserNameWidth));
        const QString group =
            pax.has("gname") ? pax.string("gname")
                             : QString::fromLocal8Bit(text(buffer, GNameOffset, UserNameWidth));
        const QDateTime date = pax.has("mtime") ? pax.mtime() : MoxTarHeader::mtime(buffer);

        // Directories and hard links have no data, whatever their size says;
        // GNU dump directories do.
        const bool directory = typeFlag == '5' || (typeFlag != 'D' && nameIsDirectory);
        const qint64 dataSize = directory || typeFlag == '1' ? 0 : size;
        const qint64 position = dev->pos();
        const qint64 dataEnd = position + roundUpToBlock(dataSize);
        MoxArchiveEntry *entry = nullptr;
        if (directory) {
            entry =
                new MoxArchiveDirectory(q, entryName, mode | 040000, date, user, group, linkName);
        } else if (typeFlag == 'D') {
            entry = new MoxArchiveDirectory(q, entryName, mode, date, user, group, linkName);
        } else if (const MoxArchiveFile *target = hardLinkTarget(typeFlag, linkName)) {
            // A hard link shares its target's data. Recorded as a symbolic
            // link it would extract as one, dangling wherever the two lie in
            // different directories, and the contents would be lost.
            entry = new MoxArchiveFile(q, entryName, mode, date, user, group, QString(),
                                       target->position(), target->size());
        } else {
            entry = new MoxArchiveFile(q, entryName, mode, date, user, group, linkName, position,
                                       dataSize);
        }
        const bool skipped = skipTo(dataEnd);
        attachEntry(entry, name, slash);
        if (!skipped) {
            // The data runs past the end of the device: the entry stands
            // with what there is, and nothing follows it.
            appendOffset = dataEnd;
            return true;
        }
    }
}

const MoxArchiveFile *MoxTarPrivate::hardLinkTarget(char typeFlag, const QString &linkName)
{
    if (typeFlag != '1' || linkName.isEmpty())
        return nullptr;
    const MoxArchiveEntry *target = q->rootDir()->entry(QDir::cleanPath(linkName));
    if (!target || !target->isFile() || !target->symLinkTarget().isEmpty())
        return nullptr;
    return static_cast<const MoxArchiveFile *>(target);
}

void MoxTarPrivate::attachEntry(MoxArchiveEntry *entry, const QString &path, qsizetype slash)
{
    if (slash < 0 && entry->name() == QLatin1String(".")) {
        if (!entry->isDirectory()) {
            delete entry;
        } else if (!MoxArchivePrivate::get(q)->rootDir) {
            q->setRootDir(static_cast<MoxArchiveDirectory *>(entry));
        } else {
            // Read again, or after members made the root: the later attributes win.
            MoxArchiveEntryPrivate::get(q->rootDir())
                ->copyAttributes(*MoxArchiveEntryPrivate::get(entry));
            delete entry;
        }
        return;
    }
    const QString parentPath = slash < 0 ? QString() : QDir::cleanPath(path.left(slash));
    MoxArchiveDirectoryPrivate::place(q, parentPath, entry);
}

// Writing

namespace {

// Cuts an encoded name to a field, never inside a UTF-8 sequence.
QByteArray fitField(const QByteArray &text, int width)
{
    if (text.size() <= width)
        return text;
    qsizetype cut = width;
    while (cut > 0 && (uchar(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.left(cut);
}

// Dates outside what 11 octal digits of seconds since 1970 hold are written
// as the nearest representable one.
quint64 tarSeconds(const QDateTime &date)
{
    const qint64 seconds =
        (date.isValid() ? date : QDateTime::currentDateTime()).toMSecsSinceEpoch() / 1000;
    return quint64(qBound<qint64>(0, seconds, (qint64(1) << 33) - 1));
}

QByteArray modeText(mode_t perm, char fill)
{
    return QByteArray::number(uint(perm), 8).rightJustified(6, fill, true);
}

void putName(char *buffer, int offset, const QByteArray &name)
{
    // Byte 99 of the field stays NUL; longer names travel in a long-name record.
    std::memcpy(buffer + offset, name.constData(), size_t(qMin<qsizetype>(name.size(), 99)));
}

} // namespace

bool MoxTarPrivate::isReadWrite() const
{
    return (q->mode() & QIODevice::ReadWrite) == QIODevice::ReadWrite;
}

bool MoxTarPrivate::checkWritable(const char *operation)
{
    if (!q->isOpen()) {
        q->setErrorString(tr("Application error: TAR file must be open before being written into"));
        qCWarning(MOX_ARCHIVE_LOG).noquote() << operation << "failed: !isOpen()";
        return false;
    }
    if (!(q->mode() & QIODevice::WriteOnly)) {
        q->setErrorString(tr("Application error: attempted to write into non-writable TAR file"));
        qCWarning(MOX_ARCHIVE_LOG).noquote()
            << operation << "failed: !(mode() & QIODevice::WriteOnly)";
        return false;
    }
    if (!writable || !q->device()) {
        q->setErrorString(tr("Application error: attempted to write into non-writable TAR file"));
        qCWarning(MOX_ARCHIVE_LOG).noquote()
            << operation << "failed: the existing archive could not be read";
        return false;
    }
    return true;
}

void MoxTarPrivate::composeHeader(char *buffer, const QByteArray &mode, qint64 size,
                                  const QDateTime &date, char typeFlag, const QByteArray &user,
                                  const QByteArray &group)
{
    std::memcpy(buffer + ModeOffset, mode.constData(), 6);
    buffer[106] = ' ';
    buffer[107] = 0;
    // Ownership travels in the names; the numeric ids are fixed.
    std::memcpy(buffer + UidOffset, "   765 \0", 8);
    std::memcpy(buffer + GidOffset, "   144 \0", 8);
    writeOctal(buffer + SizeOffset, 11, quint64(size), '0');
    buffer[135] = ' ';
    writeOctal(buffer + MtimeOffset, 11, tarSeconds(date), '0');
    buffer[147] = ' ';
    std::memcpy(buffer + ChksumOffset, "      \0 ", 8);
    buffer[TypeFlagOffset] = typeFlag;
    std::memcpy(buffer + MagicOffset,
                "ustar\0"
                "00",
                8);
    const QByteArray userField = fitField(user, UserNameWidth);
    const QByteArray groupField = fitField(group, UserNameWidth);
    std::memcpy(buffer + UNameOffset, userField.constData(), size_t(userField.size()));
    std::memcpy(buffer + GNameOffset, groupField.constData(), size_t(groupField.size()));
    writeOctal(buffer + ChksumOffset, 6, checksum(buffer), '0');
}

void MoxTarPrivate::writeLongNameRecord(char *buffer, const QByteArray &text, char typeFlag,
                                        const QByteArray &user, const QByteArray &group)
{
    QIODevice *dev = q->device();
    std::memset(buffer, 0, BlockSize);
    std::memcpy(buffer, LongLinkName, sizeof LongLinkName);
    composeHeader(buffer, QByteArrayLiteral("     0"), text.size() + 1, QDateTime(), typeFlag, user,
                  group);
    dev->write(buffer, BlockSize);
    // The text, its NUL, and zeros to the end of the last block.
    QByteArray data = text;
    data.append('\0');
    data.append(QByteArray(roundUpToBlock(data.size()) - data.size(), '\0'));
    dev->write(data);
}

bool MoxTarPrivate::writeEndOfArchive()
{
    QIODevice *dev = q->device();
    if (isReadWrite())
        dev->seek(appendOffset);
    const QByteArray zeros(2 * BlockSize, '\0');
    if (dev->write(zeros) != zeros.size()) {
        q->setErrorString(tr("Failed to write end of archive: %1").arg(dev->errorString()));
        return false;
    }
    return true;
}

bool MoxTar::doPrepareWriting(const QString &name, const QString &user, const QString &group,
                              qint64 size, mode_t perm, const QDateTime & /*atime*/,
                              const QDateTime &mtime, const QDateTime & /*ctime*/)
{
    if (!d->checkWritable("doPrepareWriting"))
        return false;
    if (size > maxFileSize) {
        setErrorString(
            tr("Application limitation: Can not add file larger than %1 bytes").arg(maxFileSize));
        return false;
    }
    if (size < 0) {
        setErrorString(tr("Application error: negative file size %1").arg(size));
        return false;
    }
    const QString path = QDir::cleanPath(name);
    // A header with an empty name reads as the end of the archive, hiding
    // everything written after it.
    if (path.isEmpty()) {
        setErrorString(tr("Application error: empty entry name in TAR file"));
        return false;
    }

    char buffer[BlockSize] = {};
    QIODevice *dev = device();
    if (d->isReadWrite())
        dev->seek(d->appendOffset);
    const QByteArray encodedPath = path.toLocal8Bit();
    const QByteArray encodedUser = user.toLocal8Bit();
    const QByteArray encodedGroup = group.toLocal8Bit();
    if (encodedPath.size() >= NameWidth)
        d->writeLongNameRecord(buffer, encodedPath, 'L', encodedUser, encodedGroup);

    std::memset(buffer, 0, BlockSize);
    putName(buffer, NameOffset, encodedPath);
    d->composeHeader(buffer, modeText(perm, '0'), size, mtime, '0', encodedUser, encodedGroup);
    d->endMarkerDue = true;
    if (dev->write(buffer, BlockSize) != BlockSize) {
        setErrorString(tr("Failed to write header: %1").arg(dev->errorString()));
        return false;
    }
    return true;
}

bool MoxTar::doFinishWriting(qint64 size)
{
    QIODevice *dev = device();
    if (!dev)
        return false;
    const qint64 rest = size % BlockSize;
    const qint64 padding = rest == 0 ? 0 : BlockSize - rest;
    if (d->isReadWrite())
        d->appendOffset = dev->pos() + padding;
    if (padding == 0)
        return true;
    const QByteArray zeros(padding, '\0');
    if (dev->write(zeros) != padding) {
        setErrorString(tr("Couldn't write alignment: %1").arg(dev->errorString()));
        return false;
    }
    return true;
}

bool MoxTar::doWriteDir(const QString &name, const QString &user, const QString &group, mode_t perm,
                        const QDateTime & /*atime*/, const QDateTime &mtime,
                        const QDateTime & /*ctime*/)
{
    if (!d->checkWritable("doWriteDir"))
        return false;
    QString dirName = QDir::cleanPath(name);
    if (!dirName.endsWith(QLatin1Char('/')))
        dirName += QLatin1Char('/');
    if (d->writtenDirs.contains(dirName))
        return true;

    char buffer[BlockSize] = {};
    QIODevice *dev = device();
    if (d->isReadWrite())
        dev->seek(d->appendOffset);
    const QByteArray encodedName = dirName.toLocal8Bit();
    const QByteArray encodedUser = user.toLocal8Bit();
    const QByteArray encodedGroup = group.toLocal8Bit();
    if (encodedName.size() >= NameWidth)
        d->writeLongNameRecord(buffer, encodedName, 'L', encodedUser, encodedGroup);

    std::memset(buffer, 0, BlockSize);
    putName(buffer, NameOffset, encodedName);
    d->composeHeader(buffer, modeText(perm, ' '), 0, mtime, '5', encodedUser, encodedGroup);
    d->endMarkerDue = true;
    const bool ok = dev->write(buffer, BlockSize) == BlockSize;
    if (!ok)
        setErrorString(tr("Failed to write header: %1").arg(dev->errorString()));
    if (d->isReadWrite())
        d->appendOffset = dev->pos();
    d->writtenDirs.insert(dirName);
    return ok;
}

bool MoxTar::doWriteSymLink(const QString &name, const QString &target, const QString &user,
                            const QString &group, mode_t perm, const QDateTime & /*atime*/,
                            const QDateTime &mtime, const QDateTime & /*ctime*/)
{
    if (!d->checkWritable("doWriteSymLink"))
        return false;
    const QString path = QDir::cleanPath(name);
    if (path.isEmpty()) {
        setErrorString(tr("Application error: empty entry name in TAR file"));
        return false;
    }

    char buffer[BlockSize] = {};
    QIODevice *dev = device();
    if (d->isReadWrite())
        dev->seek(d->appendOffset);
    const QByteArray encodedPath = path.toLocal8Bit();
    const QByteArray encodedTarget = target.toLocal8Bit();
    const QByteArray encodedUser = user.toLocal8Bit();
    const QByteArray encodedGroup = group.toLocal8Bit();
    if (encodedTarget.size() >= LinkNameWidth)
        d->writeLongNameRecord(buffer, encodedTarget, 'K', encodedUser, encodedGroup);
    if (encodedPath.size() >= NameWidth)
        d->writeLongNameRecord(buffer, encodedPath, 'L', encodedUser, encodedGroup);

    std::memset(buffer, 0, BlockSize);
    putName(buffer, NameOffset, encodedPath);
    putName(buffer, LinkNameOffset, encodedTarget);
    d->composeHeader(buffer, modeText(perm, ' '), 0, mtime, '2', encodedUser, encodedGroup);
    d->endMarkerDue = true;
    const bool ok = dev->write(buffer, BlockSize) == BlockSize;
    if (!ok)
        setErrorString(tr("Failed to write header: %1").arg(dev->errorString()));
    if (d->isReadWrite())
        d->appendOffset = dev->pos();
    return ok;
}
