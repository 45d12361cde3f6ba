#ifndef MOXARCHIVEENTRY_P_H
#define MOXARCHIVEENTRY_P_H

#include <MoxArchive/moxarchiveentry.h>

#include <QExplicitlySharedDataPointer>
#include <QList>
#include <QSharedData>

#include <limits>

// What most entries of an archive have in common: archive, owner, group,
// mode and (empty) link target. Entries made near each other with equal
// values share one copy, so that a reader building the strings afresh per
// member stores them once.
class MoxArchiveEntryShared : public QSharedData
{
public:
    // Equal in what the entry constructors give.
    bool sameBase(MoxArchive *otherArchive, mode_t otherPermissions, const QString &otherUser,
                  const QString &otherGroup, const QString &otherLink) const
    {
        return archive == otherArchive && permissions == otherPermissions && user == otherUser &&
               group == otherGroup && symLinkTarget == otherLink;
    }
    bool sameBase(const MoxArchiveEntryShared &other) const
    {
        return sameBase(other.archive, other.permissions, other.user, other.group,
                        other.symLinkTarget);
    }

    MoxArchive *archive = nullptr;
    QString user;
    QString group;
    QString symLinkTarget;
    // The archive path of the file a tar hard link names; empty otherwise.
    QString hardLinkTarget;
    qint64 uid = -1;
    qint64 gid = -1;
    mode_t permissions = 0;
};

// A file's position and size. Every entry's private data starts with them,
// so that a file needs one allocation for both classes' data: a directory
// carries 16 unused bytes, a file saves an allocation.
class MoxArchiveFilePrivate
{
public:
    qint64 pos = 0;
    qint64 size = 0;
};

class MoxArchiveEntryPrivate : public MoxArchiveFilePrivate
{
public:
    static MoxArchiveEntryPrivate *get(MoxArchiveEntry *entry) { return entry->d; }
    static const MoxArchiveEntryPrivate *get(const MoxArchiveEntry *entry) { return entry->d; }

    void setShared(MoxArchive *archive, mode_t permissions, const QString &user,
                   const QString &group, const QString &symlink);
    // The numeric owner and group the archive records; -1 for none.
    void setOwnerIds(qint64 uid, qint64 gid);
    // Marks the entry as a hard link to the file at path, which it shares
    // data with.
    void setHardLinkTarget(const QString &path);
    const QString &hardLinkTarget() const { return shared->hardLinkTarget; }
    bool isHardLink() const { return !shared->hardLinkTarget.isEmpty(); }
    // Points shared at the data of one of the last few entries made that
    // matches, or at what make() returns when none does.
    template <typename Matches, typename Make> void share(const Matches &matches, const Make &make);
    // Takes over what other has, except the name: a directory read again.
    void copyAttributes(const MoxArchiveEntryPrivate &other);

    // The date as whole seconds since 1970, made into a local QDateTime
    // only when date() is called: each conversion to local time has the C
    // library look at the time zone again, which costs more than reading a
    // tar header. Seconds no calendar holds give no date.
    void setUnixTime(qint64 seconds);
    void setDate(const QDateTime &value);
    QDateTime dateTime() const;
    // The date as seconds and milliseconds since 1970, without a
    // conversion where the entry keeps seconds; false for no date.
    bool epochMSecs(qint64 *msecs) const;
    // seconds as the local date a reader would make of them, through a
    // cache of the last conversions.
    static QDateTime localDate(qint64 seconds);
    // Empties that cache, for an archive being opened: the time zone may
    // have changed since.
    static void forgetLocalDates();

    QString name;
    QExplicitlySharedDataPointer<MoxArchiveEntryShared> shared;

private:
    static constexpr qint64 NoSeconds = std::numeric_limits<qint64>::min();
    // Either seconds, or date when seconds is NoSeconds.
    qint64 seconds = NoSeconds;
    QDateTime date;
};

// The children of a directory: a list, indexed by name once it holds more
// than a few. Lookups take a view, so that walking a path allocates nothing;
// a directory with one child costs a pointer, not a hash table.
class MoxArchiveChildren
{
public:
    MoxArchiveEntry *value(QStringView name) const;
    bool contains(QStringView name) const { return value(name) != nullptr; }
    // Adds entry, whose name must not be taken.
    void insert(MoxArchiveEntry *entry);
    // Puts entry, of the same name, where old is.
    void replace(MoxArchiveEntry *old, MoxArchiveEntry *entry);
    // Takes entry out; false when it is not a child.
    bool remove(MoxArchiveEntry *entry);
    // Empties the list, handing its entries to the caller.
    QList<MoxArchiveEntry *> takeAll();

    qsizetype size() const { return items.size(); }
    bool isEmpty() const { return items.isEmpty(); }
    const QList<MoxArchiveEntry *> &list() const { return items; }

private:
    // Up to this many children are searched one by one.
    static constexpr qsizetype LinearLimit = 8;

    static QStringView nameOf(const MoxArchiveEntry *entry);
    static quint32 hashOf(QStringView name);
    // A slot holds the name's hash above the position in items plus one.
    static quint64 slotValue(quint32 hash, qsizetype position)
    {
        return quint64(hash) << 32 | quint32(position + 1);
    }
    static quint32 hashIn(quint64 held) { return quint32(held >> 32); }
    static quint32 positionIn(quint64 held) { return quint32(held); }
    // The index slot holding name, or the free slot where it would go.
    qsizetype slotOf(QStringView name, quint32 hash) const;
    qsizetype slotOfEntry(const MoxArchiveEntry *entry) const;
    void rebuildIndex(qsizetype capacity);
    void indexAt(qsizetype position);
    void eraseSlot(qsizetype slot);

    QList<MoxArchiveEntry *> items;
    // Open addressing with linear probing, at most half full; 0 is a free
    // slot. Empty while items are few.
    QList<quint64> index;
};

class MoxArchiveDirectoryPrivate
{
public:
    explicit MoxArchiveDirectoryPrivate(MoxArchiveDirectory *parent) : q(parent) {}
    ~MoxArchiveDirectoryPrivate();

    static MoxArchiveDirectoryPrivate *get(MoxArchiveDirectory *dir) { return dir->d; }
    static const MoxArchiveDirectoryPrivate *get(const MoxArchiveDirectory *dir) { return dir->d; }

    // Resolves path below this directory; containingDirectory receives the
    // directory that holds the entry found (or would hold it).
    MoxArchiveEntry *entry(const QString &path, MoxArchiveDirectory **containingDirectory) const;

    // The directory at path below the root, made with its parents where
    // missing. Null, with a warning, when a non-empty file stands in the way
    // or the directory would lie deeper than depthLimit levels.
    static MoxArchiveDirectory *findOrCreate(MoxArchive *archive, const QString &path,
                                             int depthLimit = MoxArchiveDirectory::MaxDepth);

    // Puts entry, a member the reader found in the archive, into the
    // directory at parentPath (made where missing). A member of a path that
    // is taken replaces what is there, the last one winning, except that a
    // directory read again only takes the new attributes (entry is deleted)
    // and a non-empty directory is never replaced by a file. Returns the
    // entry at the path afterwards, or null, with a warning naming the
    // member, when it is refused (entry is deleted). Anything replaced goes
    // through release().
    static MoxArchiveEntry *place(MoxArchive *archive, QStringView parentPath,
                                  MoxArchiveEntry *entry);

    // QDir::cleanPath(path), without its cost for the paths archives
    // nearly always hold: those isCleanPath() accepts, which it gives back
    // as they are.
    static QString cleanPath(const QString &path);
    // True when path is relative and has no empty, "." or ".." component,
    // so that QDir::cleanPath() would return it unchanged.
    static bool isCleanPath(QStringView path);

    // path, shortened for a warning: a crafted path may run to megabytes.
    static QString elided(const QString &path);

    // Deletes an entry the tree let go of, after the archive's
    // entryReleased hook had its say.
    static void release(MoxArchiveEntry *entry);

    MoxArchiveDirectory *q;
    MoxArchiveChildren entries;

private:
    enum class Refusal { None, FileInTheWay, TooDeep };
    static MoxArchiveDirectory *walk(MoxArchive *archive, QStringView path, int depthLimit,
                                     Refusal *refusal, QString *blocker);
    static void warnRefused(const QString &what, const QString &path, Refusal refusal,
                            const QString &blocker, int depthLimit);
    MoxArchiveEntry *attach(MoxArchiveEntry *entry, QStringView parentPath);
};

#endif
