// Extraction of entries to the local file system.

#include <MoxArchive/moxarchiveentry.h>

#include "moxarchivelog_p.h"
#include "moxextractionroot_p.h"

#include <QDir>
#include <QList>

#include <algorithm>

namespace {

struct PendingFile
{
    const MoxArchiveFile *file;
    // Below the extraction root, as MoxExtractionRoot::relativePath() gives it.
    QString directory;
};

struct PendingDirectory
{
    const MoxArchiveDirectory *directory;
    QString path;
};

} // namespace

bool MoxArchiveFile::copyTo(const QString &dest) const
{
    MoxExtractionRoot root(archive(), dest);
    const MoxExtractionRoot::Directory dir = root.openRoot(false);
    return dir.isValid() && root.writeFile(dir, *this);
}

bool MoxArchiveDirectory::copyTo(const QString &dest, bool recursive) const
{
    MoxExtractionRoot root(archive(), dest);
    const MoxExtractionRoot::Directory rootDir = root.openRoot(true);
    if (!rootDir.isValid())
        return false;

    // Directories and links first, depth-first; contents afterwards in
    // archive order, so that the archive is read from front to back.
    QList<PendingDirectory> stack{{this, root.path()}};
    QList<PendingFile> files;
    while (!stack.isEmpty()) {
        PendingDirectory current = stack.takeLast();
        QString relative;
        if (!root.relativePath(current.path, &relative)) {
            qCWarning(MOX_ARCHIVE_LOG)
                << "Attempted export into folder" << current.path
                << "which is outside of the extraction root folder" << root.path() << "."
                << "Changing export of contained files to extraction root folder.";
            current.path = root.path();
        }
        const MoxExtractionRoot::Directory dir = root.openDirectory(rootDir, relative, true);
        if (!dir.isValid())
            return false;

        const QStringList names = current.directory->entries();
        for (const QString &name : names) {
            const MoxArchiveEntry *entry = current.directory->entry(name);
            if (!entry)
                continue;
            if (!entry->symLinkTarget().isEmpty()) {
                root.createSymLink(dir, name, entry->symLinkTarget());
            } else if (const auto *file = dynamic_cast<const MoxArchiveFile *>(entry);
                       file && entry->isFile()) {
                files.append({file, relative});
            } else if (entry->isDirectory() && recursive) {
                stack.append({static_cast<const MoxArchiveDirectory *>(entry),
                              current.path + QLatin1Char('/') + name});
            }
        }
    }

    std::stable_sort(files.begin(), files.end(), [](const PendingFile &a, const PendingFile &b) {
        return a.file->position() < b.file->position();
    });

    MoxExtractionRoot::Directory dir;
    QString dirRelative;
    for (const PendingFile &pending : std::as_const(files)) {
        // Reopened without following links: a link made after the directory
        // was created must not divert the contents.
        if (!dir.isValid() || pending.directory != dirRelative) {
            dir = root.openDirectory(rootDir, pending.directory, false);
            dirRelative = pending.directory;
            if (!dir.isValid())
                return false;
        }
        if (!root.writeFile(dir, *pending.file))
            return false;
    }
    return true;
}
