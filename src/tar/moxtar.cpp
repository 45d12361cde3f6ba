#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include "core/moxarchive_p.h"
#include "core/moxarchiveentry_p.h"
#include "core/moxarchivelog_p.h"
#include "core/moxfilename_p.h"
#include "tar/moxtar_p.h"
#include "tar/moxtarblockreader_p.h"
#include "tar/moxtarcutfile_p.h"
#include "tar/moxtarheader_p.h"
#include "tar/moxtarpax_p.h"
#include "tar/moxtarsparse_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QTemporaryFile>

#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <utility>

using namespace MoxTarHeader;

namespace {

// Long names and pax headers beyond this are not names or attributes any
// producer writes; refusing them bounds what a hostile header can allocate.
constexpr qint64 maxExtensionSize = 1024 * 1024;

// The largest size and time 11 octal digits hold; larger ones go in a pax
// record.
constexpr qint64 maxOctal11 = (qint64(1) << 33) - 1;
// The largest id 7 octal digits hold.
constexpr quint64 maxOctal7 = 07777777;
// Larger sizes are no file's; the reader refuses them too.
constexpr qint64 maxFileSize = qint64(1) << 62;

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
    d->compressionMime = mimeType;
    d->announceAbilities();
}

MoxTar::MoxTar(QIODevice *dev) : MoxArchive(dev), d(new MoxTarPrivate(this))
{
    d->announceAbilities();
}

MoxTar::~MoxTar()
{
    if (isOpen())
        close();
    d->releaseDevices();
    delete d;
}

void MoxTar::setMaximumUncompressedSize(qint64 bytes)
{
    d->maximumUncompressedSize = qMax<qint64>(bytes, 0);
}

qint64 MoxTar::maximumUncompressedSize() const
{
    return d->maximumUncompressedSize;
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
    d->memberOpen = false;
    if (!(mode & QIODevice::ReadOnly)) {
        // A new archive is a valid, empty one even when nothing is written.
        d->writable = true;
        d->endMarkerDue = true;
        return true;
    }
    // Read-only, a compressed stream is scanned as it goes into the copy.
    d->scannedAlong = MoxTarPrivate::Scanned::No;
    d->copyFailed = false;
    if (!d->decompressToTempCopy(fileName(), mode == QIODevice::ReadOnly))
        return false;
    if (mode == QIODevice::ReadOnly && fileName().isEmpty() && !d->copyCallerDevice())
        return false;
    d->writtenDirs.clear();
    if (!device()) {
        setError(OpenError, MoxTarPrivate::tr("Could not get underlying device"));
        qCWarning(MOX_ARCHIVE_LOG) << "Could not get underlying device";
        return false;
    }
    const bool ok = d->scannedAlong == MoxTarPrivate::Scanned::No
                        ? d->scan()
                        : d->scannedAlong == MoxTarPrivate::Scanned::Ok;
    // A stream cut where the tar happens to end cleanly leaves the scan
    // nothing to notice.
    if (ok && d->copyCutShort && !d->cutShort)
        d->reportCutShort();
    // Appending behind a scan that failed would overwrite what it could not
    // read. Behind a member cut short by the end of the device it would pad
    // the data out to whatever size the header claims, gigabytes perhaps;
    // behind any other cut it would hide that the archive lost members.
    d->writable = ok && !d->cutShort && (mode & QIODevice::WriteOnly);
    return ok;
}

MoxTarPrivate::Block MoxTarPrivate::readHeaderBlock(char *buffer)
{
    const qint64 n = input->read(buffer, BlockSize);
    lastReadCount = qMax<qint64>(n, 0);
    if (n < 0)
        return Block::ReadFailed;
    // The end of the device at a block boundary ends the archive, as GNU
    // tar and bsdtar accept; zeros cut short are an end marker cut short,
    // which loses nothing.
    if (n < BlockSize)
        return n == 0 || isAllZero(buffer, n) ? Block::End : Block::CutShort;
    if (isEndOfArchive(buffer))
        return Block::End;
    // ustar and GNU headers are taken on trust, as their producers' readers do.
    if (hasUstarMagic(buffer))
        return Block::Header;
    return v7ChecksumMatches(buffer) ? Block::Header : Block::Invalid;
}

MoxTarPrivate::Block MoxTarPrivate::readLongNameData(const char *buffer, QByteArray &text)
{
    // The size counts the name's terminating NUL.
    const qint64 size = MoxTarHeader::size(buffer);
    if (size >= 2147483617 || size - 1 > maxExtensionSize) {
        qCWarning(MOX_ARCHIVE_LOG) << "Failed to allocate memory for longlink of size" << size - 1;
        // Whatever the data holds, it is no header.
        return skipTo(input->pos() + roundUpToBlock(size)) ? Block::End : Block::CutShort;
    }
    if (size <= 0) {
        qCWarning(MOX_ARCHIVE_LOG) << "Invalid longlink size" << size - 1;
        return Block::End;
    }
    const qint64 blocks = roundUpToBlock(size);
    text.resize(blocks);
    if (input->read(text.data(), blocks) != blocks)
        return Block::CutShort;
    text.truncate(size - 1);
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    return Block::Header;
}

MoxTarPrivate::Block MoxTarPrivate::readEntryHeader(char *buffer, QString &name, QString &linkName)
{
    name = std::exchange(carriedName, QString());
    linkName = std::exchange(carriedLink, QString());
    Block block = readHeaderBlock(buffer);
    while (block == Block::Header) {
        if (text(buffer, NameOffset, NameWidth) != LongLinkName) {
            // Long-name records before a pax header name the member after
            // it, unless the pax records name it themselves.
            const char type = buffer[TypeFlagOffset];
            if (type == 'x' || type == 'g') {
                carriedName = name;
                carriedLink = linkName;
            }
            // A long name or link always wins over the header's own fields.
            if (name.isEmpty())
                name = MoxFileName::decode(text(buffer, NameOffset, NameWidth));
            if (linkName.isEmpty())
                linkName = MoxFileName::decode(text(buffer, LinkNameOffset, LinkNameWidth));
            return Block::Header;
        }
        const char typeFlag = buffer[TypeFlagOffset];
        QByteArray longText;
        const Block data = readLongNameData(buffer, longText);
        if (data == Block::CutShort)
            return data;
        if (data == Block::Header) {
            if (typeFlag == 'L')
                name = MoxFileName::decode(longText);
            else if (typeFlag == 'K')
                linkName = MoxFileName::decode(longText);
        }
        block = readHeaderBlock(buffer);
    }
    return block;
}

bool MoxTarPrivate::readPaxData(const char *buffer, MoxTarPaxAttributes &attributes)
{
    const qint64 size = MoxTarHeader::size(buffer);
    if (size > maxExtensionSize) {
        qCWarning(MOX_ARCHIVE_LOG) << "Ignoring pax extended header of" << size << "bytes";
        return skipTo(input->pos() + roundUpToBlock(size));
    }
    QByteArray data(roundUpToBlock(size), Qt::Uninitialized);
    if (input->read(data.data(), data.size()) != data.size())
        return false;
    data.truncate(size);
    attributes.parse(data);
    return true;
}

bool MoxTarPrivate::skipTo(qint64 position)
{
    return input->skipTo(position);
}

void MoxTarPrivate::reportCutShort(const QString &member)
{
    cutShort = true;
    // The stream failed for another reason, which is the one reported.
    if (copyFailed)
        return;
    QString message;
    if (!member.isEmpty())
        message = tr("The archive is cut short inside %1").arg(member);
    else if (!lastMember.isEmpty())
        message = tr("The archive is cut short after %1").arg(lastMember);
    else
        message = tr("The archive is cut short before its first member");
    q->setError(MoxArchive::TruncatedError, message);
    qCWarning(MOX_ARCHIVE_LOG).noquote() << message;
}

bool MoxTarPrivate::scan()
{
    MoxTarBlockReader reader(q->device());
    return scan(reader);
}

bool MoxTarPrivate::scan(MoxTarBlockReader &reader)
{
    input = &reader;
    const bool ok = scanMembers();
    input = nullptr;
    return ok;
}

void MoxTarPrivate::beginScan(ScanState &state)
{
    cutShort = false;
    lastMember.clear();
    carriedName.clear();
    carriedLink.clear();
    state = ScanState();
}

bool MoxTarPrivate::scanMembers()
{
    ScanState state;
    beginScan(state);
    MoxTarMember member;
    while (readMember(state, member)) {
        const qint64 dataEnd = member.position + roundUpToBlock(member.dataSize);
        const bool skipped = skipTo(dataEnd);
        // Only the padding may be missing, which leaves the data whole.
        member.dataCutShort =
            !skipped &&
            (!input->knowsLength() || member.position + member.dataSize > input->streamLength());
        addMember(member);
        if (!member.dataCutShort)
            lastMember = member.path;
        if (!skipped) {
            // The data runs past the end of the device: the entry stands
            // with what there is, and nothing follows it.
            endAtCut(member);
            return true;
        }
    }
    return state.ok;
}

void MoxTarPrivate::endAtCut(const MoxTarMember &member)
{
    appendOffset = member.position + roundUpToBlock(member.dataSize);
    reportCutShort(member.dataCutShort ? member.path : QString());
}

MoxArchiveEntry *MoxTarPrivate::addMember(const MoxTarMember &member)
{
    MoxArchiveEntry *entry = createEntry(member);
    if (!entry)
        return nullptr;
    MoxArchiveEntryPrivate *e = MoxArchiveEntryPrivate::get(entry);
    e->setOwnerIds(member.uid, member.gid);
    if (member.hasMtime)
        e->setUnixTime(member.mtime);
    return attachEntry(entry, member.path, member.path.lastIndexOf(QLatin1Char('/')));
}

const QString &MoxTarPrivate::OwnerName::of(QByteArrayView field)
{
    if (!decoded || field != stored) {
        stored = field.toByteArray();
        text = QString::fromLocal8Bit(field);
        decoded = true;
    }
    return text;
}

bool MoxTarPrivate::readMember(ScanState &state, MoxTarMember &member)
{
    QIODevice *dev = q->device();
    char buffer[BlockSize];
    QString name;
    QString linkName;
    for (;;) {
        const Block block = readEntryHeader(buffer, name, linkName);
        if (block == Block::Invalid) {
            q->setError(MoxArchive::FormatError, tr("Could not read tar header"));
            state.ok = false;
            return false;
        }
        if (block == Block::ReadFailed) {
            q->setError(MoxArchive::IoError,
                        tr("Could not read tar header: %1").arg(dev->errorString()));
            state.ok = false;
            return false;
        }
        if (block != Block::Header) {
            appendOffset = input->pos() - lastReadCount;
            if (block == Block::CutShort)
                reportCutShort();
            return false;
        }

        const char typeFlag = buffer[TypeFlagOffset];
        if (typeFlag == 'x' || typeFlag == 'g') {
            if (!readPaxData(buffer, typeFlag == 'g' ? state.global : state.next)) {
                appendOffset = input->pos();
                reportCutShort();
                return false;
            }
            continue;
        }

        MoxTarPaxAttributes pax = state.global;
        pax.overlay(state.next);
        state.next.clear();
        // GNU tar's sparse forms 0.1 and 1.0 give the real name apart from
        // the made-up one of the header.
        const char *pathKey = pax.has("GNU.sparse.name") ? "GNU.sparse.name" : "path";
        const bool paxPath = pax.has(pathKey);
        if (paxPath)
            name = pax.string(pathKey);
        if (pax.has("linkpath"))
            linkName = pax.string("linkpath");
        qint64 size = pax.size();
        if (size < 0)
            size = MoxTarHeader::size(buffer);

        if (name.isEmpty()) {
            // Nothing to list, but its data must not be read as headers.
            const qint64 dataSize = typeFlag == '5' || typeFlag == '1' ? 0 : size;
            const qint64 dataEnd = input->pos() + roundUpToBlock(dataSize);
            if (!skipTo(dataEnd)) {
                appendOffset = dataEnd;
                reportCutShort();
                return false;
            }
            continue;
        }

        member = MoxTarMember();
        member.typeFlag = typeFlag;
        member.nameIsDirectory = name.endsWith(QLatin1Char('/'));
        if (member.nameIsDirectory)
            name.chop(1);
        if (!paxPath && buffer[PrefixOffset] != 0) {
            name = MoxFileName::decode(text(buffer, PrefixOffset, PrefixWidth)) + QLatin1Char('/') +
                   name;
        }
        const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
        member.name = slash < 0 ? name : name.mid(slash + 1);
        member.linkName = linkName;
        member.mode = MoxTarHeader::mode(buffer);
        member.user = pax.has("uname") ? pax.string("uname")
                                       : lastUser.of(text(buffer, UNameOffset, UserNameWidth));
        member.group = pax.has("gname") ? pax.string("gname")
                                        : lastGroup.of(text(buffer, GNameOffset, UserNameWidth));
        member.hasMtime = pax.has("mtime") ? pax.mtime(&member.mtime)
                                           : MoxTarHeader::mtime(buffer, &member.mtime);
        member.uid = pax.has("uid") ? pax.id("uid") : MoxTarHeader::id(buffer, UidOffset);
        member.gid = pax.has("gid") ? pax.id("gid") : MoxTarHeader::id(buffer, GidOffset);

        // Directories and hard links have no data, whatever their size says;
        // GNU dump directories do.
        const bool noData = (isDirectory(member) && typeFlag != 'D') || typeFlag == '1';
        member.dataSize = noData ? 0 : size;
        if (!noData && !readSparseMap(buffer, pax, name, member))
            return false;
        member.position = input->pos();
        member.path = name;
        return true;
    }
}

MoxArchiveEntry *MoxTarPrivate::createEntry(const MoxTarMember &m)
{
    // The type flag alone says what a member is: a link name on anything
    // but a link is no link, as GNU tar extracts it.
    if (isDirectory(m)) {
        const int mode = m.typeFlag == 'D' ? m.mode : m.mode | 040000;
        return new MoxArchiveDirectory(q, m.name, mode, QDateTime(), m.user, m.group, QString());
    }
    if (m.typeFlag == '1')
        return createHardLink(m);
    if (m.typeFlag == '2') {
        if (m.linkName.isEmpty()) {
            qCWarning(MOX_ARCHIVE_LOG).noquote()
                << "Leaving out symbolic link" << m.name << "without a target";
            return nullptr;
        }
        return new MoxArchiveFile(q, m.name, m.mode, QDateTime(), m.user, m.group, m.linkName,
                                  m.position, m.dataSize);
    }
    if (m.sparse)
        return new MoxTarSparseFile(q, m.name, m.mode, QDateTime(), m.user, m.group, m.position,
                                    m.sparse, m.path);
    if (m.dataCutShort)
        return new MoxTarCutFile(q, m.name, m.mode, QDateTime(), m.user, m.group, m.position,
                                 m.dataSize, m.path);
    return new MoxArchiveFile(q, m.name, m.mode | specialFileType(m.typeFlag), QDateTime(), m.user,
                              m.group, QString(), m.position, m.dataSize);
}

int MoxTarPrivate::specialFileType(char typeFlag)
{
    // The mode field holds permission bits only; the type flag says the rest.
    switch (typeFlag) {
    case '3':
        return S_IFCHR;
    case '4':
        return S_IFBLK;
    case '6':
        return S_IFIFO;
    default:
        return 0;
    }
}

bool MoxTarPrivate::isDirectory(const MoxTarMember &m)
{
    // A trailing slash marks a directory on the regular types only, the
    // pre-POSIX way; GNU dump directories are directories with data.
    const bool regular = m.typeFlag == '0' || m.typeFlag == '\0' || m.typeFlag == '7';
    return m.typeFlag == '5' || m.typeFlag == 'D' || (regular && m.nameIsDirectory);
}

MoxArchiveEntry *MoxTarPrivate::createHardLink(const MoxTarMember &m)
{
    const MoxArchiveEntry *target =
        m.linkName.isEmpty() ? nullptr : q->rootDir()->entry(QDir::cleanPath(m.linkName));
    if (!target || !target->isFile()) {
        // GNU tar fails to make it too; a symbolic link in its place would
        // point wherever the name leads from the link's own directory.
        qCWarning(MOX_ARCHIVE_LOG).noquote()
            << QStringLiteral(
                   "Leaving out hard link %1 to %2: no file of that name comes before it")
                   .arg(m.name, m.linkName);
        return nullptr;
    }
    const auto *file = static_cast<const MoxArchiveFile *>(target);
    if (const auto *sparse = dynamic_cast<const MoxTarSparseFile *>(file)) {
        MoxTarSparseFile *link = sparse->linkNamed(m.name, QDateTime(), m.user, m.group);
        MoxArchiveEntryPrivate::get(link)->setHardLinkTarget(QDir::cleanPath(m.linkName));
        return link;
    }
    // A hard link shares its target's data. Recorded as a symbolic link it
    // would extract as one, dangling wherever the two lie in different
    // directories, and the contents would be lost. A hard link to a
    // symbolic link is one more link to the same place. It has the type
    // and mode of the inode it shares.
    auto *link = new MoxArchiveFile(q, m.name, int(file->permissions()), QDateTime(), m.user,
                                    m.group, file->symLinkTarget(), file->position(), file->size());
    if (file->symLinkTarget().isEmpty())
        MoxArchiveEntryPrivate::get(link)->setHardLinkTarget(QDir::cleanPath(m.linkName));
    return link;
}

MoxArchiveEntry *MoxTarPrivate::attachEntry(MoxArchiveEntry *entry, const QString &path,
                                            qsizetype slash)
{
    if (slash < 0 && entry->name() == QLatin1String(".")) {
        if (!entry->isDirectory()) {
            delete entry;
            return nullptr;
        }
        if (!MoxArchivePrivate::get(q)->rootDir) {
            q->setRootDir(static_cast<MoxArchiveDirectory *>(entry));
        } else {
            // Read again, or after members made the root: the later attributes win.
            MoxArchiveEntryPrivate::get(q->rootDir())
                ->copyAttributes(*MoxArchiveEntryPrivate::get(entry));
            delete entry;
        }
        return q->rootDir();
    }
    const QStringView parentPath = slash < 0 ? QStringView() : QStringView(path).left(slash);
    if (parentPath.isEmpty() || MoxArchiveDirectoryPrivate::isCleanPath(parentPath))
        return MoxArchiveDirectoryPrivate::place(q, parentPath, entry);
    return MoxArchiveDirectoryPrivate::place(q, QDir::cleanPath(parentPath.toString()), entry);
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

// Whole seconds since 1970, rounded down; now for no date.
qint64 tarSeconds(const QDateTime &date)
{
    const qint64 msecs = (date.isValid() ? date : QDateTime::currentDateTime()).toMSecsSinceEpoch();
    return msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
}

bool fitsOctal11(qint64 value)
{
    return value >= 0 && value <= maxOctal11;
}

// "LEN key=value\n", LEN counting the whole record, its own digits included.
QByteArray paxRecord(const char *key, qint64 value)
{
    const QByteArray body = ' ' + QByteArray(key) + '=' + QByteArray::number(value) + '\n';
    qsizetype length = body.size() + 1;
    while (QByteArray::number(length).size() + body.size() != length)
        length = QByteArray::number(length).size() + body.size();
    return QByteArray::number(length) + body;
}

QByteArray modeText(mode_t perm, char fill)
{
    // Permission bits only, as GNU tar writes them: the type flag tells the
    // type.
    return QByteArray::number(uint(perm & 07777), 8).rightJustified(6, fill, true);
}

// An id in its 8-byte field: 7 octal digits and a NUL; 0 where they do not
// hold it, and a pax record holds it.
void putId(char *field, quint64 id)
{
    writeOctal(field, 7, id <= maxOctal7 ? id : 0, '0');
    field[7] = 0;
}

// The id name has on this system, -1 when it has none; looked up once.
qint64 systemId(QHash<QString, qint64> &cache, const QString &name, bool user)
{
    if (name.isEmpty())
        return -1;
    auto it = cache.constFind(name);
    if (it != cache.constEnd())
        return *it;
    const QByteArray encoded = name.toLocal8Bit();
    char buffer[16384];
    qint64 found = -1;
    if (user) {
        struct passwd entry;
        struct passwd *result = nullptr;
        if (getpwnam_r(encoded.constData(), &entry, buffer, sizeof buffer, &result) == 0 && result)
            found = qint64(result->pw_uid);
    } else {
        struct group entry;
        struct group *result = nullptr;
        if (getgrnam_r(encoded.constData(), &entry, buffer, sizeof buffer, &result) == 0 && result)
            found = qint64(result->gr_gid);
    }
    return *cache.insert(name, found);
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
    // Open and mode are checked by the write calls; this is tar's own state.
    if (!writable || !q->device()) {
        q->setError(MoxArchive::OperationError,
                    tr("Application error: attempted to write into non-writable TAR file"));
        qCWarning(MOX_ARCHIVE_LOG).noquote()
            << operation << "failed: the existing archive could not be read";
        return false;
    }
    return true;
}

void MoxTarPrivate::ownerIds(const QString &user, const QString &group, quint64 *uid, quint64 *gid)
{
    // A local file's own ids, given by addLocalFile(); else what the system
    // knows for the names; else root, as GNU tar writes an unknown owner.
    const MoxArchivePrivate *base = MoxArchivePrivate::get(q);
    qint64 u = base->localUid;
    qint64 g = base->localGid;
    if (u < 0)
        u = systemId(userIds, user, true);
    if (g < 0)
        g = systemId(groupIds, group, false);
    *uid = quint64(qMax<qint64>(u, 0));
    *gid = quint64(qMax<qint64>(g, 0));
}

void MoxTarPrivate::composeHeader(char *buffer, const QByteArray &mode, qint64 size,
                                  const QDateTime &date, char typeFlag, const QByteArray &user,
                                  const QByteArray &group, quint64 uid, quint64 gid)
{
    std::memcpy(buffer + ModeOffset, mode.constData(), 6);
    buffer[106] = ' ';
    buffer[107] = 0;
    putId(buffer + UidOffset, uid);
    putId(buffer + GidOffset, gid);
    // Values beyond a field are 0 there, as Python's tarfile writes them:
    // the pax record before the header holds them.
    writeOctal(buffer + SizeOffset, 11, fitsOctal11(size) ? quint64(size) : 0, '0');
    buffer[135] = ' ';
    const qint64 seconds = tarSeconds(date);
    writeOctal(buffer + MtimeOffset, 11, fitsOctal11(seconds) ? quint64(seconds) : 0, '0');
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

bool MoxTarPrivate::writeLongNameRecord(char *buffer, const QByteArray &text, char typeFlag,
                                        const QByteArray &user, const QByteArray &group)
{
    QIODevice *dev = q->device();
    std::memset(buffer, 0, BlockSize);
    std::memcpy(buffer, LongLinkName, sizeof LongLinkName);
    composeHeader(buffer, QByteArrayLiteral("     0"), text.size() + 1, QDateTime(), typeFlag, user,
                  group);
    // The text, its NUL, and zeros to the end of the last block.
    QByteArray data = text;
    data.append('\0');
    data.append(QByteArray(roundUpToBlock(data.size()) - data.size(), '\0'));
    return dev->write(buffer, BlockSize) == BlockSize && dev->write(data) == data.size();
}

QByteArray MoxTarPrivate::paxRecords(qint64 size, qint64 seconds, quint64 uid, quint64 gid)
{
    QByteArray records;
    if (!fitsOctal11(size))
        records += paxRecord("size", size);
    if (!fitsOctal11(seconds))
        records += paxRecord("mtime", seconds);
    if (uid > maxOctal7)
        records += paxRecord("uid", qint64(uid));
    if (gid > maxOctal7)
        records += paxRecord("gid", qint64(gid));
    return records;
}

bool MoxTarPrivate::writePaxRecord(char *buffer, const QByteArray &records, const QByteArray &user,
                                   const QByteArray &group)
{
    QIODevice *dev = q->device();
    std::memset(buffer, 0, BlockSize);
    std::memcpy(buffer, PaxHeaderName, sizeof PaxHeaderName);
    composeHeader(buffer, modeText(0644, '0'), records.size(), QDateTime(), 'x', user, group);
    QByteArray data = records;
    data.append(QByteArray(roundUpToBlock(data.size()) - data.size(), '\0'));
    return dev->write(buffer, BlockSize) == BlockSize && dev->write(data) == data.size();
}

bool MoxTarPrivate::writeMemberHeader(const MemberHeader &header)
{
    // A header with an empty name reads as the end of the archive, hiding
    // everything written after it.
    if (header.name.isEmpty()) {
        q->setError(MoxArchive::OperationError,
                    tr("Application error: empty entry name in TAR file"));
        return false;
    }
    // A file left open is ended before the next member starts.
    if (memberOpen && !finishMember())
        return false;
    QIODevice *dev = q->device();
    if (isReadWrite())
        dev->seek(appendOffset);
    memberStart = dev->pos();
    // Names read from an archive go back as the bytes they were.
    const QByteArray name = MoxFileName::encode(header.name);
    const QByteArray target = MoxFileName::encode(header.linkTarget);
    const QByteArray user = header.user.toLocal8Bit();
    const QByteArray group = header.group.toLocal8Bit();
    char buffer[BlockSize] = {};
    quint64 uid = 0;
    quint64 gid = 0;
    ownerIds(header.user, header.group, &uid, &gid);
    // Once any block of the member is out, the archive needs its end marker.
    endMarkerDue = true;
    // The pax record comes first: the reader applies it to the member that
    // the long-name records and the header after it make.
    const QByteArray records = paxRecords(header.size, tarSeconds(header.mtime), uid, gid);
    bool ok = records.isEmpty() || writePaxRecord(buffer, records, user, group);
    if (ok && target.size() >= LinkNameWidth)
        ok = writeLongNameRecord(buffer, target, 'K', user, group);
    if (ok && name.size() >= NameWidth)
        ok = writeLongNameRecord(buffer, name, 'L', user, group);
    if (ok) {
        std::memset(buffer, 0, BlockSize);
        putName(buffer, NameOffset, name);
        putName(buffer, LinkNameOffset, target);
        composeHeader(buffer, modeText(header.perm, header.modeFill), header.size, header.mtime,
                      header.typeFlag, user, group, uid, gid);
        ok = dev->write(buffer, BlockSize) == BlockSize;
    }
    if (!ok)
        return failDamaged(MoxArchive::IoError,
                           tr("Failed to write header: %1").arg(dev->errorString()));
    // A file's data follows; doFinishWriting() moves the append offset past it.
    if (isReadWrite() && header.size == 0)
        appendOffset = dev->pos();
    return true;
}

void MoxTarPrivate::announceAbilities()
{
    MoxArchivePrivate *base = MoxArchivePrivate::get(q);
    base->storesFifos = true;
    base->recordsOwnerNames = true;
    base->hardLinkWriter = [this](const QString &name, const QString &target, const QString &user,
                                  const QString &group, mode_t perm, const QDateTime &mtime) {
        if (!checkWritable("writeHardLink"))
            return false;
        MemberHeader header;
        header.name = QDir::cleanPath(name);
        header.linkTarget = QDir::cleanPath(target);
        header.typeFlag = '1';
        header.modeFill = '0';
        header.perm = perm;
        header.mtime = mtime;
        header.user = user;
        header.group = group;
        return writeMemberHeader(header);
    };
}

bool MoxTarPrivate::writeEndOfArchive()
{
    const MoxArchivePrivate *base = MoxArchivePrivate::get(q);
    if (memberOpen && !base->damaged)
        finishMember();
    memberOpen = false;
    // A damaged named archive has lost its save file.
    QIODevice *dev = q->device();
    if (!dev)
        return false;
    if (isReadWrite()) {
        dev->seek(appendOffset);
    } else if (base->damaged) {
        // The archive ends cleanly before the member that went wrong. On a
        // stream that cannot go back it ends inside that member, and readers
        // report it cut short.
        if (dev->isSequential() || !dev->seek(memberStart))
            return false;
    }
    const QByteArray zeros(2 * BlockSize, '\0');
    if (dev->write(zeros) != zeros.size()) {
        q->setError(MoxArchive::IoError,
                    tr("Failed to write end of archive: %1").arg(dev->errorString()));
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
        setError(UnsupportedError,
                 MoxTarPrivate::tr("Application limitation: Can not add file larger than %1 bytes")
                     .arg(maxFileSize));
        return false;
    }
    if (size < 0) {
        setError(OperationError,
                 MoxTarPrivate::tr("Application error: negative file size %1").arg(size));
        return false;
    }
    auto header =
        MoxTarPrivate::MemberHeader::of(QDir::cleanPath(name), '0', perm, mtime, user, group);
    // A FIFO is a member of its own type without data, as GNU tar stores it.
    if (S_ISFIFO(perm) && size == 0)
        header.typeFlag = '6';
    header.modeFill = '0';
    header.size = size;
    if (!d->writeMemberHeader(header))
        return false;
    d->memberOpen = true;
    d->memberPath = header.name;
    d->memberSize = size;
    d->memberWritten = 0;
    return true;
}

bool MoxTar::doWriteData(const char *data, qint64 size)
{
    return d->writeMemberData(data, size);
}

bool MoxTarPrivate::checkMemberOpen()
{
    if (memberOpen)
        return true;
    q->setError(MoxArchive::OperationError,
                tr("Application error: no file is being written; call prepareWriting() first"));
    return false;
}

bool MoxTarPrivate::writeMemberData(const char *data, qint64 size)
{
    if (!checkMemberOpen())
        return false;
    // Bytes beyond the announced size would be read as the next header.
    if (size > memberSize - memberWritten) {
        return failDamaged(MoxArchive::OperationError,
                           tr("Application error: %1 bytes written to %2, more than the %3 "
                              "bytes given to prepareWriting()")
                               .arg(memberWritten + size)
                               .arg(memberPath)
                               .arg(memberSize));
    }
    if (!q->MoxArchive::doWriteData(data, size))
        return false;
    memberWritten += size;
    return true;
}

bool MoxTar::doFinishWriting(qint64 /*size*/)
{
    // The announced size is the one the header holds; the padding follows it.
    return d->checkMemberOpen() && d->finishMember();
}

bool MoxTarPrivate::finishMember()
{
    memberOpen = false;
    if (memberWritten != memberSize) {
        return failDamaged(MoxArchive::OperationError,
                           tr("Application error: %1 bytes written to %2, fewer than the %3 "
                              "bytes given to prepareWriting()")
                               .arg(memberWritten)
                               .arg(memberPath)
                               .arg(memberSize));
    }
    QIODevice *dev = q->device();
    const qint64 rest = memberSize % BlockSize;
    const qint64 padding = rest == 0 ? 0 : BlockSize - rest;
    if (isReadWrite())
        appendOffset = dev->pos() + padding;
    if (padding == 0)
        return true;
    const QByteArray zeros(padding, '\0');
    if (dev->write(zeros) != padding)
        return failDamaged(MoxArchive::IoError,
                           tr("Couldn't write alignment: %1").arg(dev->errorString()));
    return true;
}

bool MoxTarPrivate::failDamaged(MoxArchive::ArchiveError kind, const QString &message)
{
    q->setError(kind, message);
    MoxArchivePrivate::get(q)->markDamaged();
    return false;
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

    if (!d->writeMemberHeader(
            MoxTarPrivate::MemberHeader::of(dirName, '5', perm, mtime, user, group)))
        return false;
    d->writtenDirs.insert(dirName);
    return true;
}

bool MoxTar::doWriteSymLink(const QString &name, const QString &target, const QString &user,
                            const QString &group, mode_t perm, const QDateTime & /*atime*/,
                            const QDateTime &mtime, const QDateTime & /*ctime*/)
{
    if (!d->checkWritable("doWriteSymLink"))
        return false;
    auto header =
        MoxTarPrivate::MemberHeader::of(QDir::cleanPath(name), '2', perm, mtime, user, group);
    header.linkTarget = target;
    return d->writeMemberHeader(header);
}
