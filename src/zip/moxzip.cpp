#include "zip/moxzip_p.h"

#include "core/moxarchive_p.h"
#include "core/moxarchiveentry_p.h"
#include "core/moxarchivelog_p.h"
#include "zip/moxzipmemberdevice_p.h"
#include "zip/moxzippiecewriter_p.h"
#include "zip/moxzipreader_p.h"
#include "zip/moxziprecords_p.h"

#include <MoxArchive/moxcompressiondevice.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFileDevice>

#include <zlib.h>

using namespace MoxZipRecords;

namespace {

constexpr int Zip64LocalExtraLength = 20;      // id, size, uncompressed and compressed size
constexpr int TimestampLocalExtraLength = 17;  // id, size, flags, three times
constexpr int TimestampCentralExtraLength = 9; // id, size, flags, modification time

bool isAscii(const QByteArray &bytes)
{
    for (char c : bytes) {
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}

// A member needs ZIP64 sizes in its local header when its announced size,
// or what deflate may make of it (zlib's deflateBound for raw streams),
// reaches the 32-bit limit.
bool needsLocalZip64(qint64 size, int compression)
{
    const quint64 n = quint64(qMax<qint64>(size, 0));
    const quint64 bound = compression == 0 ? n : n + (n >> 12) + (n >> 14) + (n >> 25) + 7;
    return bound >= Max32;
}

quint32 clamp32(qint64 value)
{
    return value >= qint64(Max32) ? Max32 : quint32(value);
}

} // namespace

// MoxZip

MoxZip::MoxZip(const QString &fileName) : MoxArchive(fileName), d(new MoxZipPrivate(this))
{
    MoxArchivePrivate::get(this)->pieceWriter = d->pieceWriter;
    d->hookIntoBase();
}

MoxZip::MoxZip(QIODevice *dev) : MoxArchive(dev), d(new MoxZipPrivate(this))
{
    MoxArchivePrivate::get(this)->pieceWriter = d->pieceWriter;
    d->hookIntoBase();
}

MoxZip::~MoxZip()
{
    if (isOpen())
        close();
    delete d;
}

void MoxZip::setCompression(Compression c)
{
    d->compression = c != NoCompression ? 8 : 0;
}

MoxZip::Compression MoxZip::compression() const
{
    return d->compression == 8 ? DeflateCompression : NoCompression;
}

void MoxZip::setExtraField(ExtraField f)
{
    d->extraField = f;
}

MoxZip::ExtraField MoxZip::extraField() const
{
    return ExtraField(d->extraField);
}

bool MoxZip::openArchive(QIODevice::OpenMode mode)
{
    d->resetWriter();
    d->fileList.clear();
    d->offset = 0;
    if (mode == QIODevice::WriteOnly)
        return true;
    MoxZipReader reader(this, d);
    std::function<bool(MoxArchiveEntry *)> &released = MoxArchivePrivate::get(this)->entryReleased;
    released = [this](MoxArchiveEntry *entry) { return d->keepReleased(entry); };
    const bool ok = reader.read();
    released = nullptr;
    d->dropReleased();
    if (!ok)
        return false;
    // Only replacing a member, in a write, looks members up by path.
    if (mode & QIODevice::WriteOnly)
        d->indexMembers();
    d->reportUndecodableMembers();
    return true;
}

bool MoxZip::closeArchive()
{
    const bool ok = d->closeArchive();
    // The base class deletes the tree next; nothing here may point into it.
    d->resetWriter();
    d->fileList.clear();
    return ok;
}

bool MoxZip::doWriteDir(const QString &name, const QString &user, const QString &group, mode_t perm,
                        const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
{
    QString member = name;
    if (!member.endsWith(QLatin1Char('/')))
        member += QLatin1Char('/');
    return writeFile(member, QByteArrayView(), perm, user, group, atime, mtime, ctime);
}

bool MoxZip::doWriteSymLink(const QString &name, const QString &target, const QString &user,
                            const QString &group, mode_t perm, const QDateTime &atime,
                            const QDateTime &mtime, const QDateTime &ctime)
{
    // Readers recognise a link only by small stored contents and the mode.
    const int savedCompression = d->compression;
    d->compression = 0;
    const mode_t linkMode = mode_t((perm & ~0xF000) | 0xA000);
    bool ok = doPrepareWriting(name, user, group, 0, linkMode, atime, mtime, ctime);
    if (ok) {
        const QByteArray bytes = target.toLocal8Bit();
        ok = writeData(bytes.constData(), bytes.size());
        if (ok)
            ok = finishWriting(bytes.size());
    }
    d->compression = savedCompression == 8 ? 8 : 0;
    return ok;
}

bool MoxZip::doPrepareWriting(const QString &name, const QString &user, const QString &group,
                              qint64 size, mode_t perm, const QDateTime &atime,
                              const QDateTime &mtime, const QDateTime &ctime)
{
    return d->prepareWriting(name, user, group, size, perm, atime, mtime, ctime);
}

bool MoxZip::doWriteData(const char *data, qint64 size)
{
    return d->writeData(data, size);
}

bool MoxZip::doFinishWriting(qint64)
{
    // The size recorded is the count of bytes actually written.
    return d->finishWriting();
}

void MoxZip::virtual_hook(int id, void *data)
{
    MoxArchive::virtual_hook(id, data);
}

// MoxZipPrivate: writing

MoxZipPrivate::MoxZipPrivate(MoxZip *parent) : pieceWriter(new MoxZipPieceWriter(this)), q(parent)
{}

MoxZipPrivate::~MoxZipPrivate()
{
    resetWriter();
    delete pieceWriter;
}

bool MoxZipPrivate::fail(MoxArchive::ArchiveError kind, const QString &message)
{
    q->setError(kind, message);
    return false;
}

bool MoxZipPrivate::failIo(const QString &message)
{
    q->setError(MoxArchive::IoError, message);
    return false;
}

void MoxZipPrivate::hookIntoBase()
{
    // A cancel half-way through a member drops it, as a failed write does.
    MoxArchivePrivate::get(q)->memberAbandoned = [this] {
        if (currentFile)
            dropCurrentMember();
    };
}

bool MoxZipPrivate::failDamaged(MoxArchive::ArchiveError kind, const QString &message)
{
    q->setError(kind, message);
    // The member leaves the central directory: written for a device archive
    // at close(), that lists the members before it, whole.
    if (currentFile)
        dropCurrentMember();
    MoxArchivePrivate::get(q)->markDamaged();
    return false;
}

void MoxZipPrivate::resetWriter()
{
    if (compressing)
        delete currentDevice;
    compressing = false;
    piecesMember = false;
    currentDevice = nullptr;
    currentFile = nullptr;
    memberByPath.clear();
    written.clear();
    orphans.clear();
    qDeleteAll(directoryMembers);
    directoryMembers.clear();
    keptCentral.clear();
    currentBytes = 0;
    crc = 0;
}

bool MoxZipPrivate::keepReleased(MoxArchiveEntry *entry)
{
    if (!entry->isFile())
        return false;
    released.insert(static_cast<MoxZipFileEntry *>(entry));
    return true;
}

void MoxZipPrivate::dropReleased()
{
    if (released.isEmpty())
        return;
    fileList.removeIf([this](MoxZipFileEntry *entry) { return released.contains(entry); });
    qDeleteAll(released);
    released.clear();
}

void MoxZipPrivate::indexMembers()
{
    memberByPath.reserve(fileList.size());
    for (MoxZipFileEntry *entry : std::as_const(fileList))
        memberByPath.insert(entry->path(), entry);
}

void MoxZipPrivate::reportUndecodableMembers()
{
    qsizetype count = 0;
    const MoxZipFileEntry *first = nullptr;
    for (const MoxZipFileEntry *entry : std::as_const(fileList)) {
        if (!MoxZipMemberDevice::decodes(entry->encoding(), entry->compressedSize()) &&
            count++ == 0)
            first = entry;
    }
    if (!first)
        return;
    const QString message = tr("%1 of the members use a compression method that is not "
                               "supported, among them %2 (method %3)")
                                .arg(count)
                                .arg(first->path())
                                .arg(first->encoding());
    qCWarning(MOX_ARCHIVE_LOG).noquote() << message;
    q->setError(MoxArchive::UnsupportedError, message);
}

void MoxZipPrivate::keepCentralRecord(qint64 localHeaderStart, qint64 recordStart, qint64 length)
{
    QIODevice *dev = q->device();
    const qint64 back = dev->pos();
    if (!dev->seek(recordStart))
        return;
    const QByteArray record = dev->read(length);
    if (record.size() == length)
        keptCentral.insert(localHeaderStart, record);
    dev->seek(back);
}

bool MoxZipPrivate::checkWritable()
{
    // Open and mode are checked by the write calls.
    if (!q->device())
        return fail(MoxArchive::OperationError, tr("The ZIP file has no device to write to"));
    return true;
}

bool MoxZipPrivate::prepareWriting(const QString &name, const QString &user, const QString &group,
                                   qint64 size, mode_t perm, const QDateTime &atime,
                                   const QDateTime &mtime, const QDateTime &ctime)
{
    if (!checkWritable())
        return false;
    // A member left unfinished is completed before the next one starts.
    if (currentFile && !finishWriting())
        return false;
    QIODevice *dev = q->device();
    if (!dev->seek(offset))
        return failIo(tr("Cannot seek in ZIP file: %1").arg(dev->errorString()));
    const QByteArray encodedName = name.toLocal8Bit();
    if (encodedName.isEmpty() || encodedName.size() > Max16)
        return fail(MoxArchive::OperationError,
                    tr("Invalid name for a ZIP member: \"%1\"").arg(name));

    QString ownName;
    MoxArchiveDirectory *parent = parentFor(name, &ownName);
    if (!parent)
        return false;
    replaceMember(name, parent);

    const QDateTime stamp = mtime.isValid() ? mtime : QDateTime::currentDateTime();
    WrittenMember info;
    info.dosTime = dosTime(stamp);
    info.dosDate = dosDate(stamp);
    info.unixTime = quint32(stamp.toSecsSinceEpoch());
    const int method = memberMethod();
    info.localZip64 = needsLocalZip64(size, method);
    info.nameLength = int(encodedName.size());
    info.levelFlags = method == 0 ? 0 : levelFlags();

    const qint64 headerStart = dev->pos();
    const int extraLength =
        (info.localZip64 ? Zip64LocalExtraLength : 0) +
        (extraField == MoxZip::ModificationTime ? TimestampLocalExtraLength : 0);
    auto *entry = new MoxZipFileEntry(
        q, ownName, perm, mtime, user, group, QString(), name,
        headerStart + LocalHeaderSize + encodedName.size() + extraLength, 0, method, 0);
    entry->setHeaderStart(headerStart);
    if (!parent->addEntryV2(entry))
        return false;
    currentFile = entry;
    fileList.append(entry);
    memberByPath.insert(name, entry);
    written.insert(entry, info);
    currentBytes = 0;

    const QByteArray header = localHeader(entry, encodedName, info, atime.isValid() ? atime : stamp,
                                          ctime.isValid() ? ctime : stamp);
    crc = 0;
    if (dev->write(header) != header.size())
        return failDamaged(MoxArchive::IoError,
                           tr("Could not write to the archive: %1").arg(dev->errorString()));
    piecesMember = expectingPieces;
    if (method != 0 && !piecesMember)
        return openCompressionDevice();
    currentDevice = dev;
    return true;
}

MoxArchiveDirectory *MoxZipPrivate::parentFor(const QString &name, QString *ownName)
{
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    *ownName = name.mid(slash + 1);
    if (slash < 0)
        return q->rootDir();
    const QString folder = name.left(slash);
    forgetFilesBlocking(folder);
    MoxArchiveDirectory *parent = q->findOrCreate(folder);
    if (!parent) {
        fail(MoxArchive::OperationError, tr("File %1 is in folder %2, but %3 is actually a file.")
                                             .arg(*ownName, folder, folder));
    }
    return parent;
}

// The earlier member's bytes stay in the file, but it leaves the tree and
// the central directory.
void MoxZipPrivate::replaceMember(const QString &name, MoxArchiveDirectory *parent)
{
    MoxZipFileEntry *old = memberByPath.value(name);
    if (!old)
        return;
    forgetMember(old);
    if (directoryMembers.removeOne(old)) {
        delete old;
        return;
    }
    if (MoxArchiveDirectoryPrivate::get(parent)->entries.value(old->name()) == old) {
        parent->removeEntry(old);
        delete old;
    }
}

void MoxZipPrivate::forgetMember(MoxZipFileEntry *entry)
{
    fileList.removeOne(entry);
    if (memberByPath.value(entry->path()) == entry)
        memberByPath.remove(entry->path());
    const auto it = written.constFind(entry);
    if (it == written.constEnd())
        return;
    orphans.append({entry->headerStart(), quint32(entry->crc32()), entry->compressedSize(),
                    entry->size(), it->localZip64, it->nameLength});
    written.erase(it);
}

void MoxZipPrivate::forgetFilesBlocking(const QString &folder)
{
    if (fileList.isEmpty())
        return;
    const MoxArchiveDirectory *root = q->rootDir();
    const MoxArchiveEntry *target = root->entry(folder);
    if (target && target->isDirectory())
        return;
    for (int i = 1; i <= folder.size(); ++i) {
        if (i < folder.size() && folder.at(i) != QLatin1Char('/'))
            continue;
        const MoxArchiveEntry *entry = root->entry(folder.left(i));
        if (!entry || !entry->isFile())
            continue;
        auto *file = const_cast<MoxZipFileEntry *>(static_cast<const MoxZipFileEntry *>(entry));
        if (file->size() == 0)
            forgetMember(file);
    }
}

// Local file header as written:
//  0 signature  4 version needed  6 flags  8 method  10 DOS time  12 DOS date
// 14 CRC-32  18 compressed size  22 uncompressed size  26 name length
// 28 extra length  30 name, then [ZIP64 record] [extended timestamp]
// The CRC and sizes are placeholders until close; with a ZIP64 record the
// 32-bit sizes stay all ones and the record gets the real ones.
QByteArray MoxZipPrivate::localHeader(const MoxZipFileEntry *entry, const QByteArray &encodedName,
                                      const WrittenMember &info, const QDateTime &atime,
                                      const QDateTime &ctime) const
{
    const bool timestamp = extraField == MoxZip::ModificationTime;
    const int extraLength =
        (info.localZip64 ? Zip64LocalExtraLength : 0) + (timestamp ? TimestampLocalExtraLength : 0);
    QByteArray h;
    h.reserve(int(LocalHeaderSize) + encodedName.size() + extraLength);
    put32(h, LocalHeaderSignature);
    put16(h, info.localZip64 ? VersionZip64 : VersionDefault);
    put16(h, (isAscii(encodedName) ? 0 : FlagUtf8Name) | info.levelFlags);
    put16(h, quint16(entry->encoding()));
    put16(h, info.dosTime);
    put16(h, info.dosDate);
    h.append("CRCq", 4);
    if (info.localZip64) {
        put32(h, Max32);
        put32(h, Max32);
    } else {
        h.append("CSIZUSIZ", 8);
    }
    put16(h, quint16(encodedName.size()));
    put16(h, quint16(extraLength));
    h.append(encodedName);
    if (info.localZip64) {
        put16(h, Zip64Id);
        put16(h, 16);
        put64(h, 0);
        put64(h, 0);
    }
    if (timestamp) {
        put16(h, ExtendedTimestampId);
        put16(h, 13);
        h.append(char(7)); // modification, access and creation time
        put32(h, info.unixTime);
        put32(h, quint32(atime.toSecsSinceEpoch()));
        put32(h, quint32(ctime.toSecsSinceEpoch()));
    }
    return h;
}

bool MoxZipPrivate::openCompressionDevice()
{
    auto *deflating = new MoxCompressionDevice(q->device(), false, MoxCompressionDevice::GZip);
    deflating->setSkipHeaders();
    if (!deflating->setCompressionLevel(q->compressionLevel()) ||
        !deflating->open(QIODevice::WriteOnly)) {
        const QString reason = deflating->errorString();
        delete deflating;
        return failDamaged(MoxArchive::UnspecifiedError,
                           tr("Could not open compression device: %1").arg(reason));
    }
    currentDevice = deflating;
    compressing = true;
    return true;
}

bool MoxZipPrivate::writeData(const char *data, qint64 size)
{
    if (!currentFile || !currentDevice)
        return fail(MoxArchive::OperationError, tr("No file or device"));
    // An empty write must not reach the deflating device: a null write is
    // what ends its stream.
    if (size == 0)
        return true;
    if (size < 0 || !data)
        return fail(MoxArchive::OperationError,
                    tr("Error writing data: %1").arg(tr("invalid data")));
    if (!written.value(currentFile).localZip64 && currentBytes + size >= qint64(Max32))
        return failTooLarge();
    crc = quint32(crc32_z(crc, reinterpret_cast<const Bytef *>(data), size_t(size)));
    if (currentDevice->write(data, size) != size)
        return failDamaged(MoxArchive::IoError,
                           tr("Error writing data: %1").arg(currentDevice->errorString()));
    currentBytes += size;
    return true;
}

bool MoxZipPrivate::writePiece(const QByteArray &encoded, qint64 plainSize, quint32 pieceCrc)
{
    if (!currentFile || !piecesMember)
        return fail(MoxArchive::OperationError, tr("No file or device"));
    // Deflate makes bytes of any piece; none means the worker ran out of
    // memory.
    if (encoded.isEmpty() && (plainSize > 0 || currentFile->encoding() != 0))
        return failDamaged(MoxArchive::UnspecifiedError,
                           tr("Could not compress %1").arg(currentFile->path()));
    if (!written.value(currentFile).localZip64 && currentBytes + plainSize >= qint64(Max32))
        return failTooLarge();
    crc = quint32(crc32_combine(crc, pieceCrc, z_off_t(plainSize)));
    QIODevice *dev = q->device();
    if (dev->write(encoded) != encoded.size())
        return failDamaged(MoxArchive::IoError,
                           tr("Error writing data: %1").arg(dev->errorString()));
    currentBytes += plainSize;
    return true;
}

bool MoxZipPrivate::finishCompressionDevice()
{
    auto *deflating = static_cast<MoxCompressionDevice *>(currentDevice);
    deflating->write(nullptr, 0); // ends the deflate stream
    const bool ok = deflating->error() == QFileDevice::NoError;
    const QString reason = deflating->errorString();
    delete deflating;
    currentDevice = nullptr;
    compressing = false;
    if (!ok)
        return failDamaged(MoxArchive::IoError, tr("Error writing data: %1").arg(reason));
    return true;
}

bool MoxZipPrivate::finishWriting()
{
    if (!currentFile)
        return fail(MoxArchive::OperationError, tr("No file or device"));
    if (compressing && !finishCompressionDevice())
        return false;
    currentDevice = nullptr;
    QIODevice *dev = q->device();
    const qint64 compressedSize = dev->pos() - currentFile->position();
    if (!written.value(currentFile).localZip64 &&
        (currentBytes >= qint64(Max32) || compressedSize >= qint64(Max32)))
        return failTooLarge();
    currentFile->setSize(currentBytes);
    currentFile->setCompressedSize(compressedSize);
    currentFile->setCRC32(crc);
    currentFile = nullptr;
    piecesMember = false;
    offset = dev->pos();
    return true;
}

int MoxZipPrivate::memberMethod() const
{
    return compression == 8 && q->compressionLevel() != 0 ? 8 : 0;
}

// zip -1 and -2 mark members "fast", -8 and -9 "maximum", the others (and
// the default) nothing.
quint16 MoxZipPrivate::levelFlags() const
{
    const int level = q->compressionLevel();
    if (level == 1 || level == 2)
        return FlagDeflateFast;
    if (level >= 8)
        return FlagDeflateMaximum;
    return 0;
}

// A member that was not announced as large has no room for 64-bit sizes in
// its local header. It is dropped, and the next member overwrites it.
bool MoxZipPrivate::failTooLarge()
{
    const QString path = currentFile->path();
    dropCurrentMember();
    return fail(MoxArchive::OperationError,
                tr("%1 reaches 4 GiB, but its size was not given when it was started; pass the "
                   "size to prepareWriting() to store it in ZIP64 form")
                    .arg(path));
}

void MoxZipPrivate::dropCurrentMember()
{
    if (compressing)
        delete currentDevice;
    compressing = false;
    piecesMember = false;
    currentDevice = nullptr;
    MoxZipFileEntry *entry = currentFile;
    currentFile = nullptr;
    offset = entry->headerStart();
    fileList.removeOne(entry);
    memberByPath.remove(entry->path());
    written.remove(entry);
    QString ownName;
    if (MoxArchiveDirectory *parent = parentFor(entry->path(), &ownName)) {
        parent->removeEntry(entry);
        delete entry;
    }
}

bool MoxZipPrivate::patchLocalHeader(qint64 headerStart, int nameLength, quint32 crc,
                                     qint64 compressedSize, qint64 size, bool localZip64)
{
    QIODevice *dev = q->device();
    if (!dev->seek(headerStart + 14))
        return failIo(tr("Could not seek to next file header: %1").arg(dev->errorString()));
    QByteArray fields;
    put32(fields, crc);
    put32(fields, localZip64 ? Max32 : quint32(compressedSize));
    put32(fields, localZip64 ? Max32 : quint32(size));
    if (dev->write(fields) != fields.size())
        return failIo(tr("Could not write file header: %1").arg(dev->errorString()));
    if (!localZip64)
        return true;
    // the ZIP64 record's data right behind the name and its 4-byte head
    if (!dev->seek(headerStart + LocalHeaderSize + nameLength + 4))
        return failIo(tr("Could not seek to next file header: %1").arg(dev->errorString()));
    QByteArray sizes;
    put64(sizes, quint64(size));
    put64(sizes, quint64(compressedSize));
    if (dev->write(sizes) != sizes.size())
        return failIo(tr("Could not write file header: %1").arg(dev->errorString()));
    return true;
}

// Central directory header as written:
//  0 signature  4 made by (version, host 3 = Unix)  6 version needed  8 flags
// 10 method  12 DOS time  14 DOS date  16 CRC-32  20 compressed size
// 24 uncompressed size  28 name length  30 extra length  32 comment length
// 34 disk  36 internal attributes  38 external attributes (mode << 16)
// 42 local header offset  46 name, then [ZIP64 record] [timestamp]
// The ZIP64 record carries only the values that reach 32 bits, in the order
// uncompressed size, compressed size, offset.
QByteArray MoxZipPrivate::centralHeader(const MoxZipFileEntry *entry) const
{
    const auto it = written.constFind(entry);
    const bool ours = it != written.constEnd();
    // A member read from the archive keeps its header byte for byte: its
    // local header is untouched, and the two must agree (flags, the UTF-8
    // bit among them), and its extra fields hold what this writer does not
    // (Unix owners, times, NTFS attributes).
    if (!ours) {
        const auto kept = keptCentral.constFind(entry->headerStart());
        if (kept != keptCentral.constEnd())
            return *kept;
    }
    const QByteArray encodedName = entry->path().toLocal8Bit();
    QByteArray zip64;
    if (entry->size() >= qint64(Max32))
        put64(zip64, quint64(entry->size()));
    if (entry->compressedSize() >= qint64(Max32))
        put64(zip64, quint64(entry->compressedSize()));
    if (entry->headerStart() >= qint64(Max32))
        put64(zip64, quint64(entry->headerStart()));
    const bool timestamp = extraField == MoxZip::ModificationTime;
    const int extraLength = (zip64.isEmpty() ? 0 : 4 + int(zip64.size())) +
                            (timestamp ? TimestampCentralExtraLength : 0);
    const quint16 version =
        (ours && it->localZip64) || !zip64.isEmpty() ? VersionZip64 : VersionDefault;

    QByteArray h;
    h.reserve(int(CentralHeaderSize) + encodedName.size() + extraLength);
    put32(h, CentralHeaderSignature);
    h.append(char(version));
    h.append(char(3)); // Unix: the external attributes carry the mode
    put16(h, version);
    put16(h, (isAscii(encodedName) ? 0 : FlagUtf8Name) | (ours ? it->levelFlags : 0));
    put16(h, quint16(entry->encoding()));
    put16(h, ours ? it->dosTime : dosTime(entry->date()));
    put16(h, ours ? it->dosDate : dosDate(entry->date()));
    put32(h, quint32(entry->crc32()));
    put32(h, clamp32(entry->compressedSize()));
    put32(h, clamp32(entry->size()));
    put16(h, quint16(encodedName.size()));
    put16(h, quint16(extraLength));
    put16(h, 0); // comment length
    put16(h, 0); // disk number start
    put16(h, 0); // internal attributes
    put16(h, 0);
    put16(h, quint16(entry->permissions()));
    put32(h, clamp32(entry->headerStart()));
    h.append(encodedName);
    if (!zip64.isEmpty()) {
        put16(h, Zip64Id);
        put16(h, quint16(zip64.size()));
        h.append(zip64);
    }
    if (timestamp) {
        put16(h, ExtendedTimestampId);
        put16(h, 5);
        h.append(char(7));
        put32(h, ours ? it->unixTime : quint32(entry->date().toSecsSinceEpoch()));
    }
    return h;
}

bool MoxZipPrivate::closeArchive()
{
    if (!(q->mode() & QIODevice::WriteOnly))
        return true;
    if (currentFile && !finishWriting())
        return false;
    QIODevice *dev = q->device();
    // Entries read from an existing archive are complete already and keep
    // their local headers untouched.
    for (const MoxZipFileEntry *entry : std::as_const(fileList)) {
        const auto it = written.constFind(entry);
        if (it != written.constEnd() &&
            !patchLocalHeader(entry->headerStart(), it->nameLength, quint32(entry->crc32()),
                              entry->compressedSize(), entry->size(), it->localZip64))
            return false;
    }
    for (const OrphanHeader &orphan : std::as_const(orphans)) {
        if (!patchLocalHeader(orphan.headerStart, orphan.nameLength, orphan.crc,
                              orphan.compressedSize, orphan.size, orphan.localZip64))
            return false;
    }
    const qint64 centralStart = offset;
    if (!dev->seek(centralStart))
        return failIo(tr("Could not seek to next file header: %1").arg(dev->errorString()));
    MoxProgressTracker &progress = MoxArchivePrivate::get(q)->progress;
    progress.setTotals(-1, fileList.size());
    for (const MoxZipFileEntry *entry : std::as_const(fileList)) {
        const QByteArray header = centralHeader(entry);
        if (dev->write(header) != header.size())
            return failIo(tr("Could not write file header: %1").arg(dev->errorString()));
        if (!progress.addEntry())
            return false;
    }
    if (!writeEndRecords(centralStart, dev->pos() - centralStart))
        return false;
    truncateDevice();
    return true;
}

// End of central directory (22 bytes): signature, disk 0, central directory
// disk 0, entries on this disk, total entries, central directory size and
// offset, comment length 0. Past the 16- and 32-bit limits it is preceded
// by the ZIP64 end record (56 bytes) and its locator (20 bytes), and the
// fields that overflow hold all ones.
bool MoxZipPrivate::writeEndRecords(qint64 centralStart, qint64 centralSize)
{
    QIODevice *dev = q->device();
    const qint64 count = fileList.size();
    QByteArray out;
    if (count >= Max16 || centralSize >= qint64(Max32) || centralStart >= qint64(Max32)) {
        const qint64 zip64EndStart = dev->pos();
        put32(out, Zip64EndRecordSignature);
        put64(out, 44); // size of the rest of the record
        put16(out, (3 << 8) | VersionZip64);
        put16(out, VersionZip64);
        put32(out, 0); // this disk
        put32(out, 0); // disk with the central directory
        put64(out, quint64(count));
        put64(out, quint64(count));
        put64(out, quint64(centralSize));
        put64(out, quint64(centralStart));
        put32(out, Zip64LocatorSignature);
        put32(out, 0); // disk with the ZIP64 end record
        put64(out, quint64(zip64EndStart));
        put32(out, 1); // total number of disks
    }
    put32(out, EndRecordSignature);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint16(qMin<qint64>(count, Max16)));
    put16(out, quint16(qMin<qint64>(count, Max16)));
    put32(out, clamp32(centralSize));
    put32(out, clamp32(centralStart));
    put16(out, 0);
    if (dev->write(out) != out.size())
        return failIo(tr("Could not write central dir record: %1").arg(dev->errorString()));
    return true;
}

// An archive rewritten in place (ReadWrite) can end before the old one did:
// old bytes left behind the new end record would be taken for the archive's
// end by readers that search from the back.
void MoxZipPrivate::truncateDevice()
{
    QIODevice *dev = q->device();
    const qint64 end = dev->pos();
    if (auto *file = qobject_cast<QFileDevice *>(dev)) {
        if (file->size() > end)
            file->resize(end);
    } else if (auto *buffer = qobject_cast<QBuffer *>(dev)) {
        if (buffer->size() > end)
            buffer->buffer().truncate(end);
    }
}
