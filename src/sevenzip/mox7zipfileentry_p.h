#ifndef MOX7ZIPFILEENTRY_P_H
#define MOX7ZIPFILEENTRY_P_H

#include <MoxArchive/moxarchiveentry.h>

#include "sevenzip/mox7zipcoder_p.h"

#include <QExplicitlySharedDataPointer>
#include <QSharedData>

#include <memory>

class Mox7Zip;
class Mox7ZipSource;

// The folder one file's bytes lie in, shared by every file of the folder,
// or the reason it cannot be decoded.
struct Mox7ZipContents : public QSharedData
{
    std::shared_ptr<Mox7ZipSource> source;
    int folder = -1;
    Mox7ZipFailure failure;
};

// A file of a 7z archive. Its contents are decoded from its folder when
// they are read, through the archive's shared source.
class Mox7ZipFileEntry : public MoxArchiveFile
{
public:
    using Contents = QExplicitlySharedDataPointer<Mox7ZipContents>;

    Mox7ZipFileEntry(Mox7Zip *archive, const QString &name, int access, const QDateTime &date,
                     const QString &user, const QString &group, const QString &symlink, qint64 pos,
                     qint64 size, const Contents &contents = Contents());
    ~Mox7ZipFileEntry() override;

    // Where the bytes lie in the folder's output, and their CRC when known.
    void setStream(quint64 folderOffset, bool crcDefined, quint32 crc);

    // Marks the contents as lost: the folder they lie in cannot be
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
    // One pointer rather than the folder and a message of its own: an
    // archive of millions of entries keeps one of these each.
    Contents contents;
    quint64 folderOffset = 0;
    quint32 crc = 0;
    bool crcDefined = false;
    bool pending = false;
};

#endif
