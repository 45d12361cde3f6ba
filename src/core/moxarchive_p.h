#ifndef MOXARCHIVE_P_H
#define MOXARCHIVE_P_H

#include <MoxArchive/moxarchive.h>

#include <QCoreApplication>
#include <QDateTime>

#include <functional>

class MoxArchiveEntry;
class QSaveFile;

class MoxArchivePrivate
{
public:
    explicit MoxArchivePrivate(MoxArchive *parent);
    ~MoxArchivePrivate();

    // Discards a half-written save file: the target stays as it was.
    void abortWriting();
    // abortWriting() after a failed write; the following close() fails.
    void abandonWriting();

    static MoxArchivePrivate *get(MoxArchive *archive) { return archive->d; }

    MoxArchive *q;
    MoxArchiveDirectory *rootDir = nullptr;
    QSaveFile *saveFile = nullptr;
    QIODevice *dev = nullptr;
    QString fileName;
    QIODevice::OpenMode mode = QIODevice::NotOpen;
    bool deviceOwned = false;
    QString errorStr;
    MoxArchive::ArchiveError error = MoxArchive::NoError;
    bool writeAbandoned = false;
    // Set by a format that keeps pointers into the tree: called with each
    // entry the tree lets go of (replaced by a later member of its path, or
    // an empty file where a path needs a directory) before it is deleted.
    // Returning true takes the entry over instead.
    std::function<bool(MoxArchiveEntry *)> entryReleased;
};

// 32-bit Unix time as used by the tar, ZIP, 7z and ar headers; all bits set
// means "no time".
QDateTime dateTimeFromUnixTime(uint seconds);

#endif
