/*
 * Backs an archive with one QBuffer and a list of member records, so that tests can inspect what
 * was written and read it back without an archive on disk. For a file, doPrepareWriting appends a
 * record, doWriteData adds to the last record's byte count and passes the bytes to the base class,
 * and doFinishWriting fills in the size. A second object built from the first copies both bytes
 * and records, and its openArchive turns the records into tree entries that refer to the buffer by
 * offset.
 */
#ifndef MEMORYFORMAT_H
#define MEMORYFORMAT_H

#include <MoxArchive/moxarchive.h>
#include <MoxArchive/moxarchiveentry.h>

#include <QBuffer>
#include <QList>
#include <QStringList>

#include <memory>

// A writable format held in memory. Writing records every member (with its
// position and the bytes actually written) and stores file contents in the
// buffer; reading builds the tree from `members` over the same buffer, the
// way a real reader does (findOrCreate for the parents, so names like ".."
// survive). Trees can also be crafted member by member with add*().
class MemoryFormat : public MoxArchive
{
public:
    enum Kind { File, Directory, Link };
    struct Member
    {
        Kind kind = File;
        QString path;
        QString target;
        mode_t perm = 0;
        QString user;
        QString group;
        QDateTime mtime;
        // Offset of the contents in the buffer. Only doPrepareWriting sets it, so it stays 0 for
        // directories and links.
        qint64 pos = 0;
        // For a file, -1 lasts from doPrepareWriting until doFinishWriting stores the final size.
        qint64 size = -1;
        qint64 written = 0;
    };

    MemoryFormat() : MoxArchive(new QBuffer), buffer(static_cast<QBuffer *>(device()))
    {
        buffer->open(QIODevice::ReadWrite);
    }
    // Reads what another MemoryFormat wrote.
    explicit MemoryFormat(const MemoryFormat *written) : MemoryFormat()
    {
        // Takes the bytes and records as they are now; later writes to either object do not show
        // in the other.
        buffer->buffer() = written->buffer->data();
        members = written->members;
    }
    ~MemoryFormat() override
    {
        // Closing has to happen here: once the base destructor runs, a virtual call no longer
        // reaches closeArchive below.
        if (isOpen())
            close();
    }

    QList<Member> members;
    // Names whose doPrepareWriting fails.
    QStringList failingNames;
    qint64 largestWrite = 0;

    // Returns the first record with this path, or null. The pointer goes into `members`, so do not
    // keep it across a change to the list.
    const Member *member(const QString &path) const
    {
        for (const Member &m : members) {
            if (m.path == path)
                return &m;
        }
        return nullptr;
    }
    QStringList paths() const
    {
        QStringList result;
        for (const Member &m : members)
            result << m.path;
        return result;
    }

    // Crafting: each call places one member like a reader would.
    MoxArchiveFile *addFile(const QString &path, const QByteArray &data, mode_t perm = 0100644,
                            qint64 size = -1)
    {
        // The contents go at the end of the buffer: with 10 bytes already there, "abc" gets offset
        // 10 and size 3. A size of 0 or more replaces that length, so an entry can claim more or
        // less than its data.
        const qint64 pos = buffer->buffer().size();
        buffer->buffer().append(data);
        auto *file = new MoxArchiveFile(this, baseName(path), perm, QDateTime(), QString(),
                                        QString(), QString(), pos, size < 0 ? data.size() : size);
        return place(path, file) ? file : nullptr;
    }
    bool addLink(const QString &path, const QString &target)
    {
        return place(path, new MoxArchiveEntry(this, baseName(path), 0120777, QDateTime(),
                                               QString(), QString(), target));
    }
    void pad(int count) { buffer->buffer().append(count, '\0'); }
    bool addDir(const QString &path) { return findOrCreate(path) != nullptr; }
    bool place(const QString &path, MoxArchiveEntry *entry)
    {
        // For "a/b/c.txt" the last slash is at 3, which makes the parent "a/b". Without a slash
        // the index is -1 and the empty path is looked up.
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        MoxArchiveDirectory *parent = findOrCreate(slash < 0 ? QString() : path.left(slash));
        if (!parent) {
            // No directory has taken the entry, so it is still ours to delete.
            delete entry;
            return false;
        }
        return parent->addEntryV2(entry);
    }

    using MoxArchive::findOrCreate;
    using MoxArchive::rootDir;

protected:
    bool openArchive(QIODevice::OpenMode mode) override
    {
        // This is an exact match: plain WriteOnly starts afresh, while other modes build the tree
        // from the records.
        if (mode == QIODevice::WriteOnly) {
            members.clear();
            buffer->buffer().clear();
            return true;
        }
        for (const Member &m : std::as_const(members)) {
            switch (m.kind) {
            case File:
                place(m.path, new MoxArchiveFile(this, baseName(m.path), m.perm, m.mtime, m.user,
                                                 m.group, QString(), m.pos, m.size));
                break;
            case Directory:
                // Only the path is used, so a directory's recorded permissions, owner and time do
                // not reach the tree.
                findOrCreate(m.path);
                break;
            case Link:
                place(m.path, new MoxArchiveEntry(this, baseName(m.path), m.perm, m.mtime, m.user,
                                                  m.group, m.target));
                break;
            }
        }
        return true;
    }
    bool closeArchive() override { return true; }
    bool doWriteDir(const QString &name, const QString &user, const QString &group, mode_t perm,
                    const QDateTime &, const QDateTime &mtime, const QDateTime &) override
    {
        members.append({Directory, name, QString(), perm, user, group, mtime});
        return true;
    }
    bool doWriteSymLink(const QString &name, const QString &target, const QString &user,
                        const QString &group, mode_t perm, const QDateTime &,
                        const QDateTime &mtime, const QDateTime &) override
    {
        members.append({Link, name, target, perm, user, group, mtime});
        return true;
    }
    bool doPrepareWriting(const QString &name, const QString &user, const QString &group,
                          qint64 size, mode_t perm, const QDateTime &, const QDateTime &mtime,
                          const QDateTime &) override
    {
        // Refusing before the append leaves no record of the member.
        if (failingNames.contains(name)) {
            setErrorString(QStringLiteral("refused ") + name);
            return false;
        }
        // The buffer's position is where the first content byte will land.
        members.append({File, name, QString(), perm, user, group, mtime, buffer->pos(), -1});
        announced = size;
        return true;
    }
    bool doWriteData(const char *data, qint64 size) override
    {
        largestWrite = qMax(largestWrite, size);
        // Relies on a successful doPrepareWriting just before: last() needs a non-empty list and
        // must be this file's record.
        members.last().written += size;
        return MoxArchive::doWriteData(data, size);
    }
    bool doFinishWriting(qint64 size) override
    {
        // Stored before the check, so a size that differs from the announced one can still be
        // inspected.
        members.last().size = size;
        return size == announced;
    }

private:
    static QString baseName(const QString &path)
    {
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }

    // Must stay declared before ownedBuffer, which is initialised from it; members are initialised
    // in order of declaration.
    QBuffer *buffer;
    qint64 announced = 0;
    // The archive does not own a caller's device; this does.
    std::unique_ptr<QIODevice> ownedBuffer{buffer};
};

#endif
