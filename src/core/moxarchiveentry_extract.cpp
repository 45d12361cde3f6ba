// Extraction of entries to the local file system.

#include <MoxArchive/moxarchiveentry.h>

#include "moxarchivelog_p.h"
#include "moxextractionroot_p.h"

#include <QCoreApplication>
#include <QDir>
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

bool isLink(const MoxArchiveEntry *entry)
{
    return !entry->symLinkTarget().isEmpty();
}

// The node of the sub-directory name of parent; one climbing out of the root
// is put at the root instead.
int subDirectory(MoxExtractionRoot &root, int parent, const QString &name)
{
    bool escaped = false;
    const int node = root.child(parent, name, &escaped);
    if (escaped)
        qCWarning(MOX_ARCHIVE_LOG)
            << "Attempted export into folder" << root.pathOf(parent) + QLatin1Char('/') + name
            << "which is outside of the extraction root folder" << root.path() << "."
            << "Changing export of contained files to extraction root folder.";
    return node;
}

// Writes top's contents into node. Directories and links first, depth-first
// without recursion; contents afterwards in archive order, so that the
// archive is read from front to back.
bool extractTree(MoxExtractionRoot &root, const MoxArchiveDirectory *top, int node, bool recursive)
{
    QList<PendingDirectory> stack{{top, node}};
    QList<PendingFile> files;
    while (!stack.isEmpty()) {
        const PendingDirectory current = stack.takeLast();
        if (!root.enter(current.node, true))
            return false;
        const QStringList names = current.directory->entries();
        for (const QString &name : names) {
            const MoxArchiveEntry *entry = current.directory->entry(name);
            if (!entry)
                continue;
            if (isLink(entry)) {
                root.createSymLink(name, entry->symLinkTarget());
            } else if (const auto *file = dynamic_cast<const MoxArchiveFile *>(entry);
                       file && entry->isFile()) {
                files.append({file, current.node});
            } else if (entry->isDirectory() && recursive) {
                stack.append({static_cast<const MoxArchiveDirectory *>(entry),
                              subDirectory(root, current.node, name)});
            }
        }
    }

    std::stable_sort(files.begin(), files.end(), [](const PendingFile &a, const PendingFile &b) {
        return a.file->position() < b.file->position();
    });
    // Entered again without following links: a link made after a directory
    // was created must not divert the contents.
    for (const PendingFile &pending : std::as_const(files)) {
        if (!root.enter(pending.directory, false) || !root.writeFile(*pending.file))
            return false;
    }
    return true;
}

} // namespace

bool MoxArchiveFile::copyTo(const QString &dest) const
{
    MoxExtractionRoot root(archive(), dest);
    return root.open(false) && root.writeFile(*this);
}

bool MoxArchiveDirectory::copyTo(const QString &dest, bool recursive) const
{
    MoxExtractionRoot root(archive(), dest);
    return root.open(true) && extractTree(root, this, MoxExtractionRoot::rootNode, recursive);
}

bool MoxArchiveDirectory::copyEntryTo(const QString &path, const QString &dest) const
{
    MoxExtractionRoot root(archive(), dest);
    QString relative = QDir::cleanPath(path);
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    if (relative == QLatin1String("..") || relative.startsWith(QLatin1String("../"))) {
        root.fail(MoxArchive::SafetyError,
                  MoxExtractionRoot::tr("Refusing to extract %1: it lies outside the destination")
                      .arg(path));
        return false;
    }
    const MoxArchiveEntry *found = relative.isEmpty() ? nullptr : entry(relative);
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
        if (root.createSymLink(name, found->symLinkTarget(), &error) || error == EEXIST)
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
