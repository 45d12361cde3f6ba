#ifndef MOXARCHIVEENTRY_P_H
#define MOXARCHIVEENTRY_P_H

#include <MoxArchive/moxarchiveentry.h>

#include <QHash>

class MoxArchiveEntryPrivate
{
public:
    QString name;
    QDateTime date;
    mode_t permissions = 0;
    QString user;
    QString group;
    QString symLinkTarget;
    MoxArchive *archive = nullptr;
};

class MoxArchiveFilePrivate
{
public:
    qint64 pos = 0;
    qint64 size = 0;
};

class MoxArchiveDirectoryPrivate
{
public:
    explicit MoxArchiveDirectoryPrivate(MoxArchiveDirectory *parent) : q(parent) {}
    ~MoxArchiveDirectoryPrivate() { qDeleteAll(entries); }

    static MoxArchiveDirectoryPrivate *get(MoxArchiveDirectory *dir) { return dir->d; }
    static const MoxArchiveDirectoryPrivate *get(const MoxArchiveDirectory *dir) { return dir->d; }

    // Resolves path below this directory; containingDirectory receives the
    // directory that holds the entry found (or would hold it).
    MoxArchiveEntry *entry(const QString &path, MoxArchiveDirectory **containingDirectory) const;

    static MoxArchiveDirectory *findOrCreate(MoxArchive *archive, const QString &path, int depth);

    MoxArchiveDirectory *q;
    QHash<QString, MoxArchiveEntry *> entries;
};

#endif
