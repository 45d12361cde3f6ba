#ifndef MOX7ZIPFILEENTRY_P_H
#define MOX7ZIPFILEENTRY_P_H

#include <MoxArchive/moxarchiveentry.h>

#include "sevenzip/mox7zipcoder_p.h"

#include <QExplicitlySharedDataPointer>
#include <QSharedData>

class Mox7Zip;

// The decoded output of one folder, shared by every file that lies in it,
// or the reason it is missing.
struct Mox7ZipContents : public QSharedData
{
    QByteArray bytes;
    Mox7ZipFailure failure;
};

// A file of a 7z archive. Its contents are a window onto decoded bytes held
// in memory (the output of its folder); the archive's device is never read.
class Mox7ZipFileEntry : public MoxArchiveFile
{
public:
    using Contents = QExplicitlySharedDataPointer<Mox7ZipContents>;

    Mox7ZipFileEntry(Mox7Zip *archive, const QString &name, int access, const QDateTime &date,
                     const QString &user, const QString &group, const QString &symlink, qint64 pos,
                     qint64 size, const Contents &contents = Contents());
    ~Mox7ZipFileEntry() override;

    // Marks the contents as lost: the folder they lie in could not be
    // decoded, or this file's bytes in it are damaged.
    void setUnavailable(const Mox7ZipFailure &reason);
    bool isAvailable() const { return !contents || !contents->failure.failed(); }
    Mox7ZipFailure unavailableReason() const
    {
        return contents ? contents->failure : Mox7ZipFailure();
    }

    // An entry being written: its bytes lie in the writer's buffer at
    // position(), not in the entry, until the archive is written.
    void setPending(bool pending) { this->pending = pending; }
    bool isPending() const { return pending; }

    QByteArray data() const override;
    QIODevice *createDevice() const override;

private:
    QByteArray bytes() const { return contents ? contents->bytes : QByteArray(); }

    // One pointer rather than the bytes and a message of its own: an archive
    // of millions of entries keeps one of these each.
    Contents contents;
    bool pending = false;
};

#endif
