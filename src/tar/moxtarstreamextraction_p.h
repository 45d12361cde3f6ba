#ifndef MOXTARSTREAMEXTRACTION_P_H
#define MOXTARSTREAMEXTRACTION_P_H

#include "core/moxextractionroot_p.h"

#include <MoxArchive/moxarchive.h>

#include <QHash>
#include <QString>

class MoxArchiveDirectory;
class MoxArchiveEntry;

// Extraction of a tar archive entry by entry while it is read once: each
// entry is written as it comes, through the extraction root that
// MoxArchiveDirectory::copyTo() writes through, and the directories get
// their attributes at the end, as copyTo() gives them.
class MoxTarStreamExtraction
{
public:
    MoxTarStreamExtraction(MoxArchive *archive, const QString &destination,
                           MoxArchive::ExtractionFlags flags);

    // Opens the destination, making it when missing.
    bool begin();
    // Writes entry, read at path and already in the archive's tree, whose
    // contents are the ones the stream stands at.
    bool place(const MoxArchiveEntry &entry, const QString &path);
    // Applies the attributes of the directories of tree, the whole archive
    // as read, each after everything below it.
    bool finish(const MoxArchiveDirectory *tree);

private:
    // The node of the directory the tree puts parentPath's members in.
    int directoryNode(const QString &parentPath);

    struct Written
    {
        int directory;
        QString name;
        qint64 size;
    };

    MoxExtractionRoot root;
    QHash<QString, int> directories;
    // The files written, by where their data lies, for the hard links to them.
    QHash<qint64, Written> written;
};

#endif
