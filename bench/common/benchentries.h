// Walks over the entry tree of an open archive.

#ifndef BENCHENTRIES_H
#define BENCHENTRIES_H

#include <MoxArchive/moxarchiveentry.h>

#include <QString>
#include <QStringList>

// Calls visit on every entry below dir, depth first, each directory before
// what it holds.
template <typename Visit> void forEachEntry(const MoxArchiveDirectory *dir, Visit &&visit)
{
    const QStringList names = dir->entries();
    for (const QString &name : names) {
        const MoxArchiveEntry *e = dir->entry(name);
        visit(e);
        if (e->isDirectory())
            forEachEntry(static_cast<const MoxArchiveDirectory *>(e), visit);
    }
}

template <typename Visit> void forEachFile(const MoxArchiveDirectory *dir, Visit &&visit)
{
    forEachEntry(dir, [&visit](const MoxArchiveEntry *e) {
        if (e->isFile())
            visit(static_cast<const MoxArchiveFile *>(e));
    });
}

#endif
