#ifndef MOX7ZIPFILEENTRY_P_H
#define MOX7ZIPFILEENTRY_P_H

#include <MoxArchive/moxarchiveentry.h>

class Mox7Zip;

// A file of a 7z archive. Its contents are a window onto decoded bytes held
// in memory (the output of its folder); the archive's device is never read.
class Mox7ZipFileEntry : public MoxArchiveFile
{
public:
    Mox7ZipFileEntry(Mox7Zip *archive, const QString &name, int access, const QDateTime &date,
                     const QString &user, const QString &group, const QString &symlink, qint64 pos,
                     qint64 size, const QByteArray &data);
    ~Mox7ZipFileEntry() override;

    // Marks the contents as lost: the folder they lie in could not be decoded.
    void setUnavailable(const QString &reason);
    bool isAvailable() const { return failure.isEmpty(); }
    QString unavailableReason() const { return failure; }

    // An entry being written: its bytes lie in the writer's buffer at
    // position(), not in the entry, until the archive is written.
    void setPending(bool pending) { this->pending = pending; }
    bool isPending() const { return pending; }

    QByteArray data() const override;
    QIODevice *createDevice() const override;

private:
    QByteArray sharedData;
    QString failure;
    bool pending = false;
};

#endif
