#ifndef MOXRCCFILEENTRY_P_H
#define MOXRCCFILEENTRY_P_H

#include <MoxArchive/moxarchiveentry.h>

// A file of a registered resource file; its contents are read through its
// resource path, never through the archive's device.
class MoxRccFileEntry : public MoxArchiveFile
{
public:
    MoxRccFileEntry(MoxArchive *archive, const QString &name, int access, const QDateTime &date,
                    const QString &user, const QString &group, const QString &symlink, qint64 pos,
                    qint64 size, const QString &resourcePath);
    ~MoxRccFileEntry() override;

    QByteArray data() const override;
    /*! A QFile on the resource path, or null when it cannot be opened. */
    QIODevice *createDevice() const override;

private:
    QString resourcePath;
};

#endif
