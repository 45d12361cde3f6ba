#include <MoxArchive/moxarchive.h>

#include "moxarchiveentry_p.h"
#include "moxarchivelog_p.h"
#include "moxlimitediodevice_p.h"

#include <QDir>

namespace {
// Beyond this nesting findOrCreate gives up, so a hostile path cannot
// exhaust the stack.
constexpr int maxDirectoryDepth = 2500;
}

// MoxArchiveEntry

MoxArchiveEntry::MoxArchiveEntry(MoxArchive *archive, const QString &name, int access,
                                 const QDateTime &date, const QString &user,
                                 const QString &group, const QString &symlink)
    : d(new MoxArchiveEntryPrivate)
{
    d->name = name;
    d->date = date;
    d->permissions = mode_t(access & 0xFFFF);
    d->user = user;
    d->group = group;
    d->symLinkTarget = symlink;
    d->archive = archive;
}

MoxArchiveEntry::~MoxArchiveEntry()
{
    delete d;
}

QString MoxArchiveEntry::name() const
{
    return d->name;
}

mode_t MoxArchiveEntry::permissions() const
{
    return d->permissions;
}

QDateTime MoxArchiveEntry::date() const
{
    return d->date;
}

QString MoxArchiveEntry::user() const
{
    return d->user;
}

QString MoxArchiveEntry::group() const
{
    return d->group;
}

QString MoxArchiveEntry::symLinkTarget() const
{
    return d->symLinkTarget;
}

MoxArchive *MoxArchiveEntry::archive() const
{
    return d->archive;
}

bool MoxArchiveEntry::isFile() const
{
    return false;
}

bool MoxArchiveEntry::isDirectory() const
{
    return false;
}

void MoxArchiveEntry::virtual_hook(int, void *)
{
}

// MoxArchiveFile

MoxArchiveFile::MoxArchiveFile(MoxArchive *archive, const QString &name, int access,
                               const QDateTime &date, const QString &user, const QString &group,
                               const QString &symlink, qint64 pos, qint64 size)
    : MoxArchiveEntry(archive, name, access, date, user, group, symlink),
      d(new MoxArchiveFilePrivate)
{
    d->pos = pos;
    d->size = size;
}

MoxArchiveFile::~MoxArchiveFile()
{
    delete d;
}

qint64 MoxArchiveFile::position() const
{
    return d->pos;
}

qint64 MoxArchiveFile::size() const
{
    return d->size;
}

void MoxArchiveFile::setSize(qint64 s)
{
    d->size = s;
}

QByteArray MoxArchiveFile::data() const
{
    QIODevice *dev = archive() ? archive()->device() : nullptr;
    if (!dev)
        return QByteArray();
    dev->seek(d->pos);
    qint64 size = d->size;
    // A damaged header may claim more than the device holds: nothing is
    // allocated for bytes that are not there.
    if (!dev->isSequential())
        size = d->pos < 0 ? 0 : qMin(size, dev->size() - d->pos);
    if (size <= 0)
        return QByteArray();
    return dev->read(size);
}

QIODevice *MoxArchiveFile::createDevice() const
{
    QIODevice *dev = archive() ? archive()->device() : nullptr;
    if (!dev)
        return nullptr;
    return new MoxLimitedIODevice(dev, d->pos, d->size);
}

bool MoxArchiveFile::isFile() const
{
    return true;
}

void MoxArchiveFile::virtual_hook(int id, void *data)
{
    MoxArchiveEntry::virtual_hook(id, data);
}

// MoxArchiveDirectory

MoxArchiveDirectory::MoxArchiveDirectory(MoxArchive *archive, const QString &name, int access,
                                         const QDateTime &date, const QString &user,
                                         const QString &group, const QString &symlink)
    : MoxArchiveEntry(archive, name, access, date, user, group, symlink),
      d(new MoxArchiveDirectoryPrivate(this))
{
}

MoxArchiveDirectory::~MoxArchiveDirectory()
{
    delete d;
}

QStringList MoxArchiveDirectory::entries() const
{
    return d->entries.keys();
}

const MoxArchiveEntry *MoxArchiveDirectory::entry(const QString &path) const
{
    MoxArchiveDirectory *containing = nullptr;
    return d->entry(path, &containing);
}

const MoxArchiveFile *MoxArchiveDirectory::file(const QString &path) const
{
    const MoxArchiveEntry *e = entry(path);
    return e && e->isFile() ? static_cast<const MoxArchiveFile *>(e) : nullptr;
}

bool MoxArchiveDirectory::addEntryV2(MoxArchiveEntry *entry)
{
    if (d->entries.contains(entry->name())) {
        qCWarning(MOX_ARCHIVE_LOG) << "directory " << name() << "has entry" << entry->name()
                                   << "already";
        delete entry;
        return false;
    }
    d->entries.insert(entry->name(), entry);
    return true;
}

void MoxArchiveDirectory::addEntry(MoxArchiveEntry *entry)
{
    addEntryV2(entry);
}

void MoxArchiveDirectory::removeEntry(MoxArchiveEntry *entry)
{
    if (!entry)
        return;
    const auto it = d->entries.constFind(entry->name());
    if (it == d->entries.constEnd()) {
        qCWarning(MOX_ARCHIVE_LOG) << "directory " << name() << "has no entry with name "
                                   << entry->name();
    } else if (it.value() != entry) {
        qCWarning(MOX_ARCHIVE_LOG) << "directory " << name() << "has another entry for name "
                                   << entry->name();
    } else {
        d->entries.erase(it);
    }
}

bool MoxArchiveDirectory::isDirectory() const
{
    return true;
}

void MoxArchiveDirectory::virtual_hook(int id, void *data)
{
    MoxArchiveEntry::virtual_hook(id, data);
}

// Path lookup and directory creation

MoxArchiveEntry *MoxArchiveDirectoryPrivate::entry(const QString &path,
                                                    MoxArchiveDirectory **containingDirectory) const
{
    const MoxArchiveDirectoryPrivate *dir = this;
    const QString cleaned = QDir::cleanPath(path);
    // Walk iteratively over a view: a path with many components must neither
    // deepen the stack nor be copied once per component.
    QStringView rest = cleaned;
    for (;;) {
        *containingDirectory = dir->q;
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        if (slash == 0) {
            if (rest.size() == 1)
                return dir->q;
            rest = rest.mid(1);
            continue;
        }
        if (slash != -1 && slash == rest.size() - 1) {
            rest.chop(1);
            continue;
        }
        if (slash == -1)
            return dir->entries.value(rest.toString());

        MoxArchiveEntry *child = dir->entries.value(rest.left(slash).toString());
        if (!child || !child->isDirectory())
            return nullptr;
        dir = get(static_cast<MoxArchiveDirectory *>(child));
        rest = rest.mid(slash + 1);
    }
}

MoxArchiveDirectory *MoxArchiveDirectoryPrivate::findOrCreate(MoxArchive *archive,
                                                              const QString &path, int depth)
{
    if (depth > maxDirectoryDepth) {
        qCWarning(MOX_ARCHIVE_LOG) << "path recursion limit exceeded, bailing out";
        return nullptr;
    }
    // directory() creates the root on first use.
    auto *root = const_cast<MoxArchiveDirectory *>(archive->directory());
    if (path.isEmpty() || path == QLatin1String("/") || path == QLatin1String("."))
        return root;

    MoxArchiveDirectory *containing = nullptr;
    if (MoxArchiveEntry *found = get(root)->entry(path, &containing)) {
        if (found->isDirectory())
            return static_cast<MoxArchiveDirectory *>(found);
        if (found->isFile()) {
            if (static_cast<MoxArchiveFile *>(found)->size() > 0) {
                qCWarning(MOX_ARCHIVE_LOG)
                    << path
                    << "is normal file, but there are file paths in the archive assuming it is "
                       "a directory, bailing out";
                return nullptr;
            }
            qCDebug(MOX_ARCHIVE_LOG)
                << path << " is an empty file, assuming it is actually a directory and replacing";
        }
        // An empty file or a bare entry makes way for the directory.
        containing->removeEntry(found);
        delete found;
    }

    const int slash = path.lastIndexOf(QLatin1Char('/'));
    MoxArchiveDirectory *parent = root;
    QString name = path;
    if (slash != -1) {
        name = path.mid(slash + 1);
        parent = findOrCreate(archive, path.left(slash), depth + 1);
    }
    if (!parent)
        return nullptr;

    auto *dir = new MoxArchiveDirectory(archive, name, root->permissions(), root->date(),
                                        root->user(), root->group(), QString());
    return parent->addEntryV2(dir) ? dir : nullptr;
}
