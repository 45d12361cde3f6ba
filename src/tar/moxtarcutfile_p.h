#ifndef MOXTARCUTFILE_P_H
#define MOXTARCUTFILE_P_H

#include <MoxArchive/moxarchiveentry.h>

// A file member whose data the end of the archive cuts short. Its device
// delivers the bytes there are and then fails, so that no reader takes them
// for the whole contents.
class MoxTarCutFile : public MoxArchiveFile
{
public:
    // path is the member's whole path, for the message.
    MoxTarCutFile(MoxArchive *archive, const QString &name, int access, const QDateTime &date,
                  const QString &user, const QString &group, qint64 pos, qint64 size,
                  const QString &path);

    QIODevice *createDevice() const override;

private:
    QString path;
};

#endif
