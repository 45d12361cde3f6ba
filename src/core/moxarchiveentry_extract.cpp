// Extraction of entries to the local file system.

#include <MoxArchive/moxarchiveentry.h>

#include "moxarchive_p.h"
#include "moxarchiveentry_p.h"
#include "moxarchivelog_p.h"
#include "moxextractionroot_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QList>

#include <algorithm>

#include <cerrno>
#include <cstring>

namespace {

struct PendingFile
{
    const MoxArchiveFile *file;
    int directory;
};

struct PendingDirectory
{
    const MoxArchiveDirectory *directory;
    int node;
};

MoxArchivePrivate *privateOf(MoxArchive *archive)
{
    return archive ? MoxArchivePrivate::get(archive) : nullptr;
}

bool isLink(const MoxArchiveEntry *entry)
{
    return !entry->symLinkTarget().isEmpty();
}

int subDirectory(MoxExtractionRoot &root, int parent, const QString &name)
{
    return root.subDirectory(parent, name);
}

bool isHardLink(const MoxArchiveFile *file)
{
    return MoxArchiveEntryPrivate::get(file)->isHardLink();
}

// Where a file was written, for the hard links to it.
struct WrittenFile
{
    int directory;
    QString name;
    qint64 size;
};

// Writes the files in archive order, so that the archive is read from front
// to back. A hard link shares its target's data position: it comes after
// the target and links to the file written from that data, or, when that
// file was not written here (replaced by a later member, or outside what
// is extracted), gets a copy of the data.
bool writeFiles(MoxExtractionRoot &root, QList<PendingFile> &files)
{
    std::stable_sort(files.begin(), files.end(), [](const PendingFile &a, const PendingFile &b) {
        if (a.file->position() != b.file->position())
            return a.file->position() < b.file->position();
        return !isHardLink(a.file) && isHardLink(b.file);
    });
    QHash<qint64, WrittenFile> written;
    // Entered again without following links: a link made after a directory
    // was created must not divert the contents.
    for (const PendingFile &pending : std::as_const(files)) {
        if (!root.enter(pending.directory, false))
            return false;
        const MoxArchiveFile &file = *pending.file;
        if (isHardLink(&file)) {
            const auto it = written.constFind(file.position());
            if (it != written.constEnd() && it->size == file.size() &&
                root.linkFile(file, it->directory, it->name)) {
                if (MoxProgressTracker *progress = root.progress())
                    progress->countEntry();
                continue;
            }
            if (!root.enter(pending.directory, false))
                return false;
        }
        if (!root.writeFile(file))
            return false;
        if (!isHardLink(&file))
            written.insert(file.position(), {pending.directory, file.name(), file.size()});
    }
    return true;
}

// Writes top's contents into node. Directories and links first, depth-first
// without recursion; contents afterwards; the directories' attributes last,
// each directory's after everything below it.
bool extractTree(MoxExtractionRoot &root, const MoxArchiveDirectory *top, int node, bool recursive)
{
    QList<PendingDirectory> stack{{top, node}};
    QList<PendingDirectory> made;
    QList<PendingFile> files;
    while (!stack.isEmpty()) {
        const PendingDirectory current = stack.takeLast();
        if (!root.enter(current.node, true))
            return false;
        if (current.node != MoxExtractionRoot::rootNode) {
            root.keepWritable();
            made.append(current);
        }
        const QStringList names = current.directory->entries();
        for (const QString &name : names) {
            const MoxArchiveEntry *entry = current.directory->entry(name);
            if (!entry)
                continue;
            if (isLink(entry)) {
                if (root.createSymLink(name, entry->symLinkTarget()))
                    root.applyLinkAttributes(name, *entry);
            } else if (const auto *file = dynamic_cast<const MoxArchiveFile *>(entry);
                       file && entry->isFile()) {
                files.append({file, current.node});
            } else if (entry->isDirectory() && recursive) {
                stack.append({static_cast<const MoxArchiveDirectory *>(entry),
                              subDirectory(root, current.node, name)});
            }
        }
    }

    if (MoxProgressTracker *progress = root.progress()) {
        qint64 bytes = 0;
        for (const PendingFile &pending : std::as_const(files))
            bytes += qMax<qint64>(0, pending.file->size());
        progress->setTotals(bytes, files.size());
    }
    if (!writeFiles(root, files))
        return false;
    // Each directory was made after its parent: in reverse, children come
    // before their parents, whose modes may forbid writing into them.
    for (auto it = made.crbegin(); it != made.crend(); ++it)
        root.finishDirectory(it->node, *it->directory);
    return true;
}

bool copyEntry(const MoxArchiveDirectory *top, const QString &path, const QString &dest,
               MoxArchive::ExtractionFlags flags)
{
    MoxExtractionRoot root(top->archive(), dest, flags);
    QString relative = QDir::cleanPath(path);
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    if (relative == QLatin1String("..") || relative.startsWith(QLatin1String("../"))) {
        root.fail(MoxArchive::SafetyError,
                  MoxExtractionRoot::tr("Refusing to extract %1: it lies outside the destination")
                      .arg(path));
        return false;
    }
    const MoxArchiveEntry *found = relative.isEmpty() ? nullptr : top->entry(relative);
    if (!found) {
        root.fail(MoxArchive::OperationError,
                  MoxExtractionRoot::tr("No entry %1 in the archive").arg(path));
        return false;
    }
    if (!root.open(true))
        return false;

    QStringList parts = relative.split(QLatin1Char('/'));
    const QString name = parts.takeLast();
    const int parent = root.child(MoxExtractionRoot::rootNode, parts.join(QLatin1Char('/')));
    if (!root.enter(parent, true))
        return false;
    if (isLink(found)) {
        // What already stands there stays, as in a whole extraction.
        int error = 0;
        if (root.createSymLink(name, found->symLinkTarget(), &error)) {
            root.applyLinkAttributes(name, *found);
            return true;
        }
        if (error == EEXIST)
            return true;
        root.fail(MoxArchive::IoError,
                  MoxExtractionRoot::tr("Could not create symbolic link %1: %2")
                      .arg(root.pathOf(parent) + QLatin1Char('/') + name,
                           QString::fromLocal8Bit(strerror(error))));
        return false;
    }
    if (found->isDirectory())
        return extractTree(root, static_cast<const MoxArchiveDirectory *>(found),
                           root.child(parent, name), true);
    if (const auto *file = dynamic_cast<const MoxArchiveFile *>(found); file && found->isFile())
        return root.writeFile(*file);
    return true;
}

} // namespace

bool MoxArchiveFile::copyTo(const QString &dest) const
{
    return copyTo(dest, MoxArchive::NoExtractionFlags);
}

bool MoxArchiveFile::copyTo(const QString &dest, MoxArchive::ExtractionFlags flags) const
{
    MoxProgressScope progress(privateOf(archive()), MoxArchiveProgress::Extracting,
                              qMax<qint64>(0, size()), 1);
    MoxExtractionRoot root(archive(), dest, flags);
    return progress.done(root.open(false) && root.writeFile(*this));
}

bool MoxArchiveDirectory::copyTo(const QString &dest, bool recursive) const
{
    return copyTo(dest, recursive, MoxArchive::NoExtractionFlags);
}

bool MoxArchiveDirectory::copyTo(const QString &dest, bool recursive,
                                 MoxArchive::ExtractionFlags flags) const
{
    MoxProgressScope progress(privateOf(archive()), MoxArchiveProgress::Extracting);
    MoxExtractionRoot root(archive(), dest, flags);
    return progress.done(root.open(true) &&
                         extractTree(root, this, MoxExtractionRoot::rootNode, recursive));
}

bool MoxArchiveDirectory::copyEntryTo(const QString &path, const QString &dest) const
{
    return copyEntryTo(path, dest, MoxArchive::NoExtractionFlags);
}

bool MoxArchiveDirectory::copyEntryTo(const QString &path, const QString &dest,
                                      MoxArchive::ExtractionFlags flags) const
{
    MoxProgressScope progress(privateOf(archive()), MoxArchiveProgress::Extracting);
    return progress.done(copyEntry(this, path, dest, flags));
}
