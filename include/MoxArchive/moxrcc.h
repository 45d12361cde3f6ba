#ifndef MOXRCC_H
#define MOXRCC_H

#include <MoxArchive/moxarchive.h>

class MoxRccPrivate;

/*!
    Presents a Qt binary resource file (.rcc) as a read-only archive. While
    the archive is open, the file is registered with Qt's resource system
    under a root of its own; the entries read their contents through it.
    Every write fails with "Cannot write to RCC file".
*/
class MOXARCHIVE_EXPORT MoxRcc : public MoxArchive
{
public:
    /*! An archive on the resource file \a fileName, registered with Qt
        when opened and unregistered at close(). A file whose layout is
        damaged is refused by open(). */
    explicit MoxRcc(const QString &fileName);
    /*! Closes the archive when it is still open. */
    ~MoxRcc() override;

protected:
    bool openArchive(QIODevice::OpenMode mode) override;
    bool closeArchive() override;
    void virtual_hook(int id, void *data) override;

private:
    MoxRccPrivate *const d;
    Q_DISABLE_COPY(MoxRcc)
};

#endif
