/*
 * Implements the entries of an archive's tree: files, directories and the name lookup among a
 * directory's children. A member being read goes through place(), which walks from the root, makes
 * missing parent directories and hands the entry to attach(), where a name clash is settled by
 * merging, replacing or refusing. Lookups by path go down the same child lists. Entries with equal
 * owner, permissions and link target point to one shared block, which is replaced and not edited.
 * A time is kept as Unix seconds or as a QDateTime, and seconds become local time when asked for.
 * Directories own their children and delete them.
 */
#include <MoxArchive/moxarchive.h>

#include "moxarchive_p.h"
#include "moxarchiveentry_p.h"
#include "moxarchivelog_p.h"
#include "moxlimitediodevice_p.h"

#include <QDir>
#include <QHashFunctions>

#include <atomic>

// MoxArchiveEntry

MoxArchiveEntry::MoxArchiveEntry(MoxArchive *archive, const QString &name, int access,
                                 const QDateTime &date, const QString &user, const QString &group,
                                 const QString &symlink)
    : d(new MoxArchiveEntryPrivate)
{
    d->name = name;
    d->setDate(date);
    // The mask keeps the low 16 bits, which hold the file type and permission bits: 0x181A4
    // becomes 0x81A4, a regular file with mode 0644.
    d->setShared(archive, mode_t(access & 0xFFFF), user, group, symlink);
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
    return d->shared->permissions;
}

QDateTime MoxArchiveEntry::date() const
{
    return d->dateTime();
}

// Goes through epochMSecs(), so an entry stored as Unix seconds is answered without a local time
// conversion. An entry with no valid time gives an invalid QDateTime.
QDateTime MoxArchiveEntry::utcDate() const
{
    qint64 msecs = 0;
    return d->epochMSecs(&msecs) ? QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC) : QDateTime();
}

QString MoxArchiveEntry::user() const
{
    return d->shared->user;
}

QString MoxArchiveEntry::group() const
{
    return d->shared->group;
}

qint64 MoxArchiveEntry::uid() const
{
    return d->shared->uid;
}

qint64 MoxArchiveEntry::gid() const
{
    return d->shared->gid;
}

QString MoxArchiveEntry::symLinkTarget() const
{
    return d->shared->symLinkTarget;
}

MoxArchive *MoxArchiveEntry::archive() const
{
    return d->shared->archive;
}

bool MoxArchiveEntry::isFile() const
{
    return false;
}

bool MoxArchiveEntry::isDirectory() const
{
    return false;
}

void MoxArchiveEntry::virtual_hook(int, void *) {}

// MoxArchiveFile

MoxArchiveFile::MoxArchiveFile(MoxArchive *archive, const QString &name, int access,
                               const QDateTime &date, const QString &user, const QString &group,
                               const QString &symlink, qint64 pos, qint64 size)
    : MoxArchiveEntry(archive, name, access, date, user, group, symlink),
      d(MoxArchiveEntryPrivate::get(this))
{
    // Position and size live in the private data that the base class made and deletes; the d of
    // this class is a second pointer to that same object.
    d->pos = pos;
    d->size = size;
}

// The data is the entry's, deleted with it.
MoxArchiveFile::~MoxArchiveFile() = default;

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

// Reads through the archive's one device and leaves it positioned behind the data, so other users
// of the device must seek before they read. The result is empty when there is no device, when the
// size is zero and when the position lies past the end.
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
    // The clamp can go negative: position 1200 on a device of 1000 bytes gives -200. With position
    // 900 and a claimed size of 500, 100 bytes remain to be read.
    if (size <= 0)
        return QByteArray();
    return dev->read(size);
}

QIODevice *MoxArchiveFile::createDevice() const
{
    QIODevice *dev = archive() ? archive()->device() : nullptr;
    if (!dev)
        return nullptr;
    // The entry keeps no pointer to the new device. It reads from the archive's own device, so it
    // is of use while that one exists. Unlike in data(), the recorded size is passed on unclamped.
    return new MoxLimitedIODevice(dev, d->pos, d->size, name());
}

bool MoxArchiveFile::isFile() const
{
    return true;
}

void MoxArchiveFile::virtual_hook(int id, void *data)
{
    MoxArchiveEntry::virtual_hook(id, data);
}

// MoxArchiveEntryPrivate

template <typename Matches, typename Make>
void MoxArchiveEntryPrivate::share(const Matches &matches, const Make &make)
{
    // The last few kinds of entry made on this thread (per thread, so that
    // readers on several threads need no lock): files and directories
    // alternate in most archives.
    constexpr int Kept = 4;
    thread_local QExplicitlySharedDataPointer<MoxArchiveEntryShared> recent[Kept];
    // Looks for a match from the most recent slot on; null slots, as on a thread's first call,
    // count as no match.
    int found = 0;
    while (found < Kept && !(recent[found] && matches(*recent[found])))
        ++found;
    // With no match the last slot, the one unused for longest, gives up its block. Entries still
    // pointing to that block keep it alive through their own references.
    if (found == Kept) {
        found = Kept - 1;
        recent[found].reset(make());
    }
    // Most recent first.
    for (int i = found; i > 0; --i)
        recent[i].swap(recent[i - 1]);
    // This assignment comes last because matches and make may refer to the block this entry holds
    // now, and it could be that block's last reference.
    shared = recent[0];
}

void MoxArchiveEntryPrivate::setShared(MoxArchive *archive, mode_t permissions, const QString &user,
                                       const QString &group, const QString &symlink)
{
    share(
        [&](const MoxArchiveEntryShared &s) {
            // A new entry has no owner ids and no hard link target yet, so a block that already
            // carries them must not match, or the entry would inherit another member's values.
            return s.sameBase(archive, permissions, user, group, symlink) && s.uid < 0 &&
                   s.gid < 0 && s.hardLinkTarget.isEmpty();
        },
        [&] {
            auto *fresh = new MoxArchiveEntryShared;
            fresh->archive = archive;
            fresh->permissions = permissions;
            fresh->user = user;
            fresh->group = group;
            fresh->symLinkTarget = symlink;
            return fresh;
        });
}

// Switches the entry to a block with these ids. The present block stays as it is, since other
// entries may point to it. Any negative id is stored as -1, so that "unknown" has one form and
// compares equal.
void MoxArchiveEntryPrivate::setOwnerIds(qint64 uid, qint64 gid)
{
    uid = qMax<qint64>(uid, -1);
    gid = qMax<qint64>(gid, -1);
    if (shared->uid == uid && shared->gid == gid)
        return;
    const MoxArchiveEntryShared &now = *shared;
    share(
        [&](const MoxArchiveEntryShared &s) {
            return s.sameBase(now) && s.hardLinkTarget == now.hardLinkTarget && s.uid == uid &&
                   s.gid == gid;
        },
        [&] {
            // Copies the present block first, so permissions, names, link target and hard link
            // target carry over and just the ids differ.
            auto *fresh = new MoxArchiveEntryShared(now);
            fresh->uid = uid;
            fresh->gid = gid;
            return fresh;
        });
}

// Like setOwnerIds(), this moves the entry to another block, with everything but the target equal
// to the present one. The two can be called in either order, as each compares and copies what the
// other set.
void MoxArchiveEntryPrivate::setHardLinkTarget(const QString &path)
{
    const MoxArchiveEntryShared &now = *shared;
    share(
        [&](const MoxArchiveEntryShared &s) {
            return s.sameBase(now) && s.uid == now.uid && s.gid == now.gid &&
                   s.hardLinkTarget == path;
        },
        [&] {
            auto *fresh = new MoxArchiveEntryShared(now);
            fresh->hardLinkTarget = path;
            return fresh;
        });
}

// Both time fields are copied because seconds decides whether date counts. The name, and for a
// directory its children, stay.
void MoxArchiveEntryPrivate::copyAttributes(const MoxArchiveEntryPrivate &other)
{
    seconds = other.seconds;
    date = other.date;
    shared = other.shared;
}

void MoxArchiveEntryPrivate::setUnixTime(qint64 value)
{
    // Beyond some million years no calendar arithmetic is safe from
    // overflow, and no file has such a time.
    constexpr qint64 limit = qint64(1) << 46;
    date = QDateTime();
    seconds = value > limit || value < -limit ? NoSeconds : value;
}

// Seconds must be reset here, as dateTime() and epochMSecs() prefer them and would go on giving
// the old time.
void MoxArchiveEntryPrivate::setDate(const QDateTime &value)
{
    date = value;
    seconds = NoSeconds;
}

QDateTime MoxArchiveEntryPrivate::dateTime() const
{
    return seconds == NoSeconds ? date : localDate(seconds);
}

// Returns false and leaves *msecs untouched when the entry has no valid time.
bool MoxArchiveEntryPrivate::epochMSecs(qint64 *msecs) const
{
    if (seconds != NoSeconds) {
        *msecs = seconds * 1000;
        return true;
    }
    if (!date.isValid())
        return false;
    *msecs = date.toMSecsSinceEpoch();
    return true;
}

namespace {

// Bumped by every opening: a conversion cached before it may have seen
// another time zone.
std::atomic<quint64> dateGeneration{0};

} // namespace

// Makes the cached conversions of all threads stale without touching their thread-local caches:
// localDate() compares the generation stored in a slot with this counter. Relaxed order is enough
// because the counter guards no other data.
void MoxArchiveEntryPrivate::forgetLocalDates()
{
    dateGeneration.fetch_add(1, std::memory_order_relaxed);
}

QDateTime MoxArchiveEntryPrivate::localDate(qint64 seconds)
{
    // Direct-mapped: a listing that asks again for the dates it shows, or
    // members sharing a time, convert once per opening, as an archive that
    // converts while it is read would.
    struct Slot
    {
        qint64 seconds = NoSeconds;
        quint64 generation = 0;
        QDateTime date;
    };
    constexpr int slotCount = 64;
    thread_local Slot cache[slotCount];
    const quint64 generation = dateGeneration.load(std::memory_order_relaxed);
    // The cast keeps the remainder non-negative for times before 1970: -1 lands in slot 63, and
    // 130 in slot 2. Times 64 seconds apart share a slot and displace each other.
    Slot &slot = cache[quint64(seconds) % slotCount];
    if (slot.seconds != seconds || slot.generation != generation) {
        slot.date = QDateTime::fromSecsSinceEpoch(seconds);
        slot.seconds = seconds;
        slot.generation = generation;
    }
    return slot.date;
}

// MoxArchiveDirectory

MoxArchiveDirectory::MoxArchiveDirectory(MoxArchive *archive, const QString &name, int access,
                                         const QDateTime &date, const QString &user,
                                         const QString &group, const QString &symlink)
    : MoxArchiveEntry(archive, name, access, date, user, group, symlink),
      d(new MoxArchiveDirectoryPrivate(this))
{}

// Deletes the children through the private destructor, while this directory's own entry data still
// exists.
MoxArchiveDirectory::~MoxArchiveDirectory()
{
    delete d;
}

// Names come in the order of insertion until a child is removed; removal moves the last child into
// the gap.
QStringList MoxArchiveDirectory::entries() const
{
    QStringList names;
    names.reserve(d->entries.size());
    for (const MoxArchiveEntry *entry : d->entries.list())
        names.append(MoxArchiveEntryPrivate::get(entry)->name);
    return names;
}

const MoxArchiveEntry *MoxArchiveDirectory::entry(const QString &path) const
{
    MoxArchiveDirectory *containing = nullptr;
    return d->entry(path, &containing);
}

// Gives null both for a path that is not there and for one that names something other than a file.
const MoxArchiveFile *MoxArchiveDirectory::file(const QString &path) const
{
    const MoxArchiveEntry *e = entry(path);
    return e && e->isFile() ? static_cast<const MoxArchiveFile *>(e) : nullptr;
}

// Takes ownership in either case: a duplicate is deleted here, so after false the caller must not
// touch the entry. The first entry of a name wins, whereas attach() lets a later member replace an
// earlier one.
bool MoxArchiveDirectory::addEntryV2(MoxArchiveEntry *entry)
{
    if (d->entries.contains(entry->name())) {
        qCWarning(MOX_ARCHIVE_LOG)
            << "directory " << name() << "has entry" << entry->name() << "already";
        delete entry;
        return false;
    }
    d->entries.insert(entry);
    return true;
}

void MoxArchiveDirectory::addEntry(MoxArchiveEntry *entry)
{
    addEntryV2(entry);
}

// Takes the entry out of the list without deleting it, so ownership goes back to the caller. The
// pointer is compared as well as the name, so that a different child of the same name is not
// dropped by mistake.
void MoxArchiveDirectory::removeEntry(MoxArchiveEntry *entry)
{
    if (!entry)
        return;
    const MoxArchiveEntry *found = d->entries.value(entry->name());
    if (!found) {
        qCWarning(MOX_ARCHIVE_LOG)
            << "directory " << name() << "has no entry with name " << entry->name();
    } else if (found != entry) {
        qCWarning(MOX_ARCHIVE_LOG)
            << "directory " << name() << "has another entry for name " << entry->name();
    } else {
        d->entries.remove(entry);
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

// MoxArchiveChildren

QStringView MoxArchiveChildren::nameOf(const MoxArchiveEntry *entry)
{
    return MoxArchiveEntryPrivate::get(entry)->name;
}

// A small directory has no index and is searched in list order. With an index, an empty slot reads
// as 0 and a used one as the list position plus one, which is why 1 is subtracted.
MoxArchiveEntry *MoxArchiveChildren::value(QStringView name) const
{
    if (index.isEmpty()) {
        for (MoxArchiveEntry *entry : items) {
            if (nameOf(entry) == name)
                return entry;
        }
        return nullptr;
    }
    const quint32 held = positionIn(index.at(slotOf(name, hashOf(name))));
    return held ? items.at(held - 1) : nullptr;
}

quint32 MoxArchiveChildren::hashOf(QStringView name)
{
    // Seeded like QHash, so that crafted names cannot pile up in one run.
    return quint32(qHash(name, QHashSeed::globalSeed()));
}

qsizetype MoxArchiveChildren::slotOf(QStringView name, quint32 hash) const
{
    // The hash kept in the slot spares a look at the entry's name for
    // almost every other name on the way.
    const size_t mask = size_t(index.size()) - 1;
    // The mask works as a remainder because the index size is a power of two: with 16 slots, hash
    // 0x1F starts at slot 15 and the next step wraps to 0. The loop ends because insert() keeps at
    // least half of the slots empty.
    size_t slot = hash & mask;
    for (;;) {
        const quint64 held = index.at(qsizetype(slot));
        if (!held || (hashIn(held) == hash && nameOf(items.at(positionIn(held) - 1)) == name))
            return qsizetype(slot);
        slot = (slot + 1) & mask;
    }
}

// The child must already be in the list, since its name is read from there. A child of equal name
// would have its slot overwritten.
void MoxArchiveChildren::indexAt(qsizetype position)
{
    const QStringView name = nameOf(items.at(position));
    const quint32 hash = hashOf(name);
    index[slotOf(name, hash)] = slotValue(hash, position);
}

void MoxArchiveChildren::rebuildIndex(qsizetype capacity)
{
    index.fill(0, capacity);
    for (qsizetype i = 0; i < items.size(); ++i)
        indexAt(i);
}

// The name must not be present yet: nothing is checked here, and addEntryV2(), attach() and walk()
// look it up first. It must also stay unchanged while the child is listed, as the slot is found by
// its hash.
void MoxArchiveChildren::insert(MoxArchiveEntry *entry)
{
    items.append(entry);
    if (items.size() <= LinearLimit)
        return;
    // An absent index has size 0, so the first child above LinearLimit ends up here too and all
    // earlier children get indexed with it.
    if (items.size() * 2 > index.size()) {
        // Growth starts at more than half full and ends at a quarter full or less: the 33rd child
        // in 64 slots needs 132, so the capacity doubles to 128 and then 256. Doubling keeps a
        // power of two as long as 2 * LinearLimit is one.
        qsizetype capacity = qMax<qsizetype>(index.size(), 2 * LinearLimit);
        while (capacity < items.size() * 4)
            capacity *= 2;
        rebuildIndex(capacity);
    } else {
        indexAt(items.size() - 1);
    }
}

qsizetype MoxArchiveChildren::slotOfEntry(const MoxArchiveEntry *entry) const
{
    const QStringView name = nameOf(entry);
    return slotOf(name, hashOf(name));
}

void MoxArchiveChildren::replace(MoxArchiveEntry *old, MoxArchiveEntry *entry)
{
    // Same name, so the same slot: only the list changes.
    const qsizetype position = index.isEmpty()
                                   ? items.indexOf(old)
                                   : qsizetype(positionIn(index.at(slotOfEntry(old)))) - 1;
    items[position] = entry;
}

// Returns false, changing nothing, when this very entry is not a child, even if another one has
// its name. The entry is not deleted.
bool MoxArchiveChildren::remove(MoxArchiveEntry *entry)
{
    qsizetype position = -1;
    qsizetype slot = -1;
    if (index.isEmpty()) {
        position = items.indexOf(entry);
    } else {
        slot = slotOfEntry(entry);
        const quint32 held = positionIn(index.at(slot));
        if (held && items.at(held - 1) == entry)
            position = held - 1;
    }
    if (position < 0)
        return false;
    // The last child moves into the gap, so that removal costs no shift.
    const qsizetype last = items.size() - 1;
    if (slot >= 0) {
        // The index is mended before the list changes, because slotOf() compares names through the
        // list positions held in the slots.
        eraseSlot(slot);
        if (position != last) {
            // Looked up after eraseSlot(), which may have moved the last child's slot. Just its
            // position changes; the hash stays.
            const qsizetype moved = slotOfEntry(items.at(last));
            index[moved] = slotValue(hashIn(index.at(moved)), position);
        }
    }
    items[position] = items.at(last);
    items.removeLast();
    // insert() leaves the index alone up to LinearLimit, so an index kept here would miss the
    // children added next.
    if (items.size() <= LinearLimit)
        index.clear();
    return true;
}

// Linear probing has no holes: entries behind the freed slot that would no
// longer be found move up into it.
void MoxArchiveChildren::eraseSlot(qsizetype slot)
{
    const size_t mask = size_t(index.size()) - 1;
    size_t hole = size_t(slot);
    size_t next = hole;
    for (;;) {
        next = (next + 1) & mask;
        const quint64 held = index.at(qsizetype(next));
        if (!held)
            break;
        // An entry must stay reachable from its home slot without crossing an empty one. With 8
        // slots, hole 6 and an entry in slot 0, home 7 stays, as the search starts behind the
        // hole, but home 6 would stop at the hole and has to move.
        const size_t home = hashIn(held) & mask;
        // Moves when home does not lie cyclically in (hole, next].
        const bool stays =
            hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (stays)
            continue;
        index[qsizetype(hole)] = held;
        hole = next;
    }
    index[qsizetype(hole)] = 0;
}

// Leaves the directory empty and passes the children to the caller, who has to delete them.
QList<MoxArchiveEntry *> MoxArchiveChildren::takeAll()
{
    index.clear();
    return std::exchange(items, {});
}

// MoxArchiveDirectoryPrivate

QString MoxArchiveDirectoryPrivate::elided(const QString &path)
{
    constexpr qsizetype Keep = 100;
    // Up to 300 characters are kept whole. The number in a shortened path is its full length: 1000
    // characters give the first 100, the note with 1000, and the last 100.
    if (path.size() <= 3 * Keep)
        return path;
    return path.left(Keep) + QStringLiteral("...(%1 characters)...").arg(path.size()) +
           path.right(Keep);
}

MoxArchiveDirectoryPrivate::~MoxArchiveDirectoryPrivate()
{
    // Sub-directories are emptied before they are deleted, so that deleting
    // a deep tree does not recurse once per level.
    QList<MoxArchiveEntry *> pending = entries.takeAll();
    while (!pending.isEmpty()) {
        MoxArchiveEntry *entry = pending.takeLast();
        if (entry->isDirectory())
            pending.append(get(static_cast<MoxArchiveDirectory *>(entry))->entries.takeAll());
        delete entry;
    }
}

MoxArchiveEntry *MoxArchiveDirectoryPrivate::entry(const QString &path,
                                                   MoxArchiveDirectory **containingDirectory) const
{
    const MoxArchiveDirectoryPrivate *dir = this;
    // Must outlive the loop, which works on a view of it. Cleaning also resolves "a/../b" to "b",
    // while a leading ".." remains and is looked up as a name.
    const QString cleaned = cleanPath(path);
    // Walk iteratively over a view: a path with many components must neither
    // deepen the stack nor be copied once per component.
    QStringView rest = cleaned;
    for (;;) {
        *containingDirectory = dir->q;
        const qsizetype slash = rest.indexOf(u'/');
        if (slash == 0) {
            // A lone "/" names the directory the search began in.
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
            return dir->entries.value(rest);

        MoxArchiveEntry *child = dir->entries.value(rest.left(slash));
        // A file in the middle of the path ends the search. *containingDirectory then names the
        // last directory reached, not the parent the path asked for.
        if (!child || !child->isDirectory())
            return nullptr;
        dir = get(static_cast<MoxArchiveDirectory *>(child));
        rest = rest.mid(slash + 1);
    }
}

QString MoxArchiveDirectoryPrivate::cleanPath(const QString &path)
{
    return isCleanPath(path) ? path : QDir::cleanPath(path);
}

// Spares the common path a pass through QDir. A false answer costs just that pass, so doubtful
// paths may be rejected, but a path QDir would change must not be accepted.
bool MoxArchiveDirectoryPrivate::isCleanPath(QStringView path)
{
    const qsizetype size = path.size();
    qsizetype start = 0;
    // Runs one step past the end so that the last component is checked too. An empty path, a
    // leading or trailing slash and "a//b" all show up as a component of length 0.
    for (qsizetype i = 0; i <= size; ++i) {
        if (i < size && path[i] != u'/') {
            // A separator to QDir on some systems.
            if (path[i] == u'\\')
                return false;
            continue;
        }
        const qsizetype length = i - start;
        if (length == 0)
            return false;
        if (path[start] == u'.' && (length == 1 || (length == 2 && path[start + 1] == u'.')))
            return false;
        start = i + 1;
    }
    return true;
}

// The entry must already be out of its directory's list, since it may be deleted here. If the
// format's hook returns true, the format owns it from then on.
void MoxArchiveDirectoryPrivate::release(MoxArchiveEntry *entry)
{
    MoxArchive *archive = entry->archive();
    if (archive) {
        const auto &hook = MoxArchivePrivate::get(archive)->entryReleased;
        if (hook && hook(entry))
            return;
    }
    delete entry;
}

namespace {

// Calls visit(part, end) for each component of path that names an entry:
// empty and "." components are passed over; ".." is a name like any other,
// as the tree has no parents. Stops when visit returns false.
template <typename Visit> bool forEachComponent(QStringView path, Visit visit)
{
    for (qsizetype start = 0; start < path.size();) {
        qsizetype end = path.indexOf(u'/', start);
        if (end < 0)
            end = path.size();
        const QStringView part = path.mid(start, end - start);
        start = end + 1;
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        // The end passed on is an offset into the whole path, so path.left(end) is the path up to
        // and including this component: "a//./b" visits "a" with 1 and "b" with 6.
        if (!visit(part, end))
            return false;
    }
    return true;
}

} // namespace

// From the root down, once: the cost is the length of the path, whatever was
// made before. The depth is checked first, so that a refused path leaves
// nothing behind.
MoxArchiveDirectory *MoxArchiveDirectoryPrivate::walk(MoxArchive *archive, QStringView path,
                                                      int depthLimit, Refusal *refusal,
                                                      QString *blocker)
{
    int depth = 0;
    if (!forEachComponent(path, [&](QStringView, qsizetype) { return ++depth <= depthLimit; })) {
        *refusal = Refusal::TooDeep;
        return nullptr;
    }
    *refusal = Refusal::None;
    // directory() creates the root on first use.
    auto *root = const_cast<MoxArchiveDirectory *>(archive->directory());
    MoxArchiveDirectory *dir = root;
    const bool walked = forEachComponent(path, [&](QStringView part, qsizetype end) {
        MoxArchiveChildren &children = get(dir)->entries;
        MoxArchiveEntry *child = children.value(part);
        if (child && child->isDirectory()) {
            dir = static_cast<MoxArchiveDirectory *>(child);
            return true;
        }
        // Such a file can be met just among entries that existed before, as a directory made below
        // has no children. So this refusal, too, comes before any directory of the path is made.
        if (child && child->isFile() && static_cast<MoxArchiveFile *>(child)->size() > 0) {
            *refusal = Refusal::FileInTheWay;
            *blocker = path.left(end).toString();
            return false;
        }
        // An empty file or a bare entry makes way for the directory.
        auto *made = new MoxArchiveDirectory(archive, part.toString(), root->permissions(),
                                             root->date(), root->user(), root->group(), QString());
        if (child) {
            qCDebug(MOX_ARCHIVE_LOG).noquote() << elided(path.left(end).toString())
                                               << "is an empty file, taking it for a directory";
            children.replace(child, made);
            // Released after replace(), which still reads the old entry's name to find its slot.
            release(child);
        } else {
            children.insert(made);
        }
        dir = made;
        return true;
    });
    return walked ? dir : nullptr;
}

MoxArchiveDirectory *MoxArchiveDirectoryPrivate::findOrCreate(MoxArchive *archive,
                                                              const QString &path, int depthLimit)
{
    // Left unset because walk() assigns it on each way out.
    Refusal refusal;
    QString blocker;
    MoxArchiveDirectory *dir = walk(archive, path, depthLimit, &refusal, &blocker);
    if (refusal != Refusal::None)
        warnRefused(QStringLiteral("directory"), path, refusal, blocker, depthLimit);
    return dir;
}

void MoxArchiveDirectoryPrivate::warnRefused(const QString &what, const QString &path,
                                             Refusal refusal, const QString &blocker,
                                             int depthLimit)
{
    const QString reason =
        refusal == Refusal::TooDeep
            ? QStringLiteral("lies deeper than %1 levels").arg(depthLimit)
            : QStringLiteral("lies below the file %1, which has contents").arg(elided(blocker));
    qCWarning(MOX_ARCHIVE_LOG).noquote()
        << QStringLiteral("%1 %2 %3; left out").arg(what, elided(path), reason);
}

// Takes ownership of the entry and returns the one that stands in the tree, which can be an older
// directory that took over the attributes, or null when the member was refused. Callers must go on
// with the returned pointer, as the one passed in may be deleted.
MoxArchiveEntry *MoxArchiveDirectoryPrivate::place(MoxArchive *archive, QStringView parentPath,
                                                   MoxArchiveEntry *entry)
{
    bool outside = parentPath.startsWith(QLatin1Char('/')) || entry->name() == QLatin1String("..");
    if (!outside) {
        forEachComponent(parentPath, [&outside](QStringView part, qsizetype) {
            outside = part == QLatin1String("..");
            return !outside;
        });
    }
    // The member is still placed: a leading slash is passed over and ".." becomes a directory name
    // below the root. The flag is just raised here, so one such member marks the archive.
    if (outside)
        MoxArchivePrivate::get(archive)->namesOutsideRoot = true;
    Refusal refusal;
    QString blocker;
    // The member itself takes one more level.
    constexpr int ParentLimit = MoxArchiveDirectory::MaxDepth - 1;
    MoxArchiveDirectory *parent = walk(archive, parentPath, ParentLimit, &refusal, &blocker);
    if (!parent) {
        warnRefused(QStringLiteral("member"),
                    parentPath.toString() + QLatin1Char('/') + entry->name(), refusal, blocker,
                    MoxArchiveDirectory::MaxDepth);
        delete entry;
        return nullptr;
    }
    return get(parent)->attach(entry, parentPath);
}

// Settles a name clash by what is there: two directories merge, a directory with children refuses
// anything else, and in the remaining cases the later member takes the place of the earlier one.
MoxArchiveEntry *MoxArchiveDirectoryPrivate::attach(MoxArchiveEntry *entry, QStringView parentPath)
{
    MoxArchiveEntry *existing = entries.value(MoxArchiveEntryPrivate::get(entry)->name);
    if (!existing) {
        entries.insert(entry);
        return entry;
    }
    // A function rather than a string, so that the path is put together just when a warning needs
    // it.
    const auto member = [&] {
        return parentPath.isEmpty() ? entry->name()
                                    : parentPath.toString() + QLatin1Char('/') + entry->name();
    };
    if (existing->isDirectory()) {
        if (entry->isDirectory()) {
            // Read again: the children stay, the later attributes win.
            MoxArchiveEntryPrivate::get(existing)->copyAttributes(
                *MoxArchiveEntryPrivate::get(entry));
            // The new directory object is dropped in favour of the old one, so pointers held to
            // the old one and its children stay valid.
            delete entry;
            return existing;
        }
        if (!get(static_cast<MoxArchiveDirectory *>(existing))->entries.isEmpty()) {
            qCWarning(MOX_ARCHIVE_LOG).noquote()
                << QStringLiteral("member %1 names a directory that has entries; left out")
                       .arg(elided(member()));
            delete entry;
            return nullptr;
        }
    }
    qCWarning(MOX_ARCHIVE_LOG).noquote()
        << QStringLiteral("member %1 appears again; the later one replaces the earlier")
               .arg(elided(member()));
    // The replacement takes over the old position in the list, and the old entry has to stay alive
    // until this is done.
    entries.replace(existing, entry);
    release(existing);
    return entry;
}
