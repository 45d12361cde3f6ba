#include "tar/moxtarstreamextraction_p.h"

#include "core/moxarchiveentry_p.h"

#include <MoxArchive/moxarchiveentry.h>

#include <QDir>
#include <QList>

MoxTarStreamExtraction::MoxTarStreamExtraction(MoxArchive *archive, const QString &destination,
                                               MoxArchive::ExtractionFlags flags)
    : root(archive, destination, flags)
{}

bool MoxTarStreamExtraction::begin()
{
    return root.open(true);
}

int MoxTarStreamExtraction::directoryNode(const QString &parentPath)
{
    const auto it = directories.constFind(parentPath);
    if (it != directories.constEnd())
        return *it;
    // One component at a time, as the tree holds them and copyTo() walks
    // them: ".." climbs, and stays at the root, with a warning.
    int node = MoxExtractionRoot::rootNode;
    for (const QString &part : parentPath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        node = root.subDirectory(node, part);
    directories.insert(parentPath, node);
    return node;
}

bool MoxTarStreamExtraction::place(const MoxArchiveEntry &entry, const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // The archive's own top: its attributes are not the destination's.
    if (slash < 0 && entry.name() == QLatin1String("."))
        return true;
    const int parent = directoryNode(slash < 0 ? QString() : QDir::cleanPath(path.left(slash)));
    const QString name = entry.name();
    if (!entry.symLinkTarget().isEmpty()) {
        if (!root.enter(parent, true))
            return false;
        if (root.createSymLink(name, entry.symLinkTarget()))
            root.applyLinkAttributes(name, entry);
        return true;
    }
    if (entry.isDirectory()) {
        const int node = root.subDirectory(parent, name);
        if (!root.enter(node, true))
            return false;
        if (node != MoxExtractionRoot::rootNode)
            root.keepWritable();
        return true;
    }
    if (!entry.isFile())
        return true;
    const auto &file = static_cast<const MoxArchiveFile &>(entry);
    if (!root.enter(parent, true))
        return false;
    const bool hardLink = MoxArchiveEntryPrivate::get(&entry)->isHardLink();
    if (hardLink) {
        // A link to the file extracted from the same data; its contents
        // have gone by, so there is no copy to fall back on.
        const auto it = written.constFind(file.position());
        if (it != written.constEnd() && it->size == file.size() &&
            root.linkFile(file, it->directory, it->name))
            return true;
        if (!root.enter(parent, false))
            return false;
    }
    if (!root.writeFile(file))
        return false;
    if (!hardLink)
        written.insert(file.position(), {parent, name, file.size()});
    return true;
}

bool MoxTarStreamExtraction::finish(const MoxArchiveDirectory *tree)
{
    struct Pending
    {
        const MoxArchiveDirectory *directory;
        int node;
    };
    // The walk of copyTo(): each directory after its parent, so that in
    // reverse the children come before the parents, whose modes may
    // forbid writing into them.
    QList<Pending> stack{{tree, MoxExtractionRoot::rootNode}};
    QList<Pending> made;
    while (!stack.isEmpty()) {
        const Pending current = stack.takeLast();
        if (current.node != MoxExtractionRoot::rootNode)
            made.append(current);
        for (const QString &name : current.directory->entries()) {
            const MoxArchiveEntry *entry = current.directory->entry(name);
            if (entry && entry->isDirectory() && entry->symLinkTarget().isEmpty())
                stack.append({static_cast<const MoxArchiveDirectory *>(entry),
                              root.child(current.node, name)});
        }
    }
    for (auto it = made.crbegin(); it != made.crend(); ++it)
        root.finishDirectory(it->node, *it->directory);
    return true;
}
