#ifndef MOXRCCFILEENTRY_P_H
#define MOXRCCFILEENTRY_P_H

#include <MoxArchive/moxarchiveentry.h>

class MoxRccPrivate;

// A file of a registered resource file; its contents are read through its
// resource path, never through the archive's device. The path is made when
// the contents are asked for: kept per entry, the paths of a deep tree
// would cost memory quadratic in its depth.
class MoxRccFileEntry : public MoxArchiveFile
{
public:
    MoxRccFileEntry(const MoxRccPrivate *owner, const QString &name, int access,
                    const QDateTime &date, const QString &user, const QString &group,
                    qint64 size, qint64 node);
    ~MoxRccFileEntry() override;

    QByteArray data() const override;
    /*! A QFile on the resource path, or null when it cannot be opened. */
    QIODevice *createDevice() const override;

private:
    const MoxRccPrivate *owner;
    qint64 node;
};

#endif
