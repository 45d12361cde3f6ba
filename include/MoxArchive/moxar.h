#ifndef MOXAR_H
#define MOXAR_H

#include <MoxArchive/moxarchive.h>

class MoxArPrivate;

/*!
    Reads Unix ar archives ("!<arch>"), as GNU ar writes them (long-name
    table, 32- and 64-bit symbol tables) and as BSD and macOS ar write them
    ("#1/NN" names in front of the data, "__.SYMDEF" symbol tables). The
    members are plain files in the root directory; symbol tables are not
    listed. Their contents are read through the ordinary file entries. The format is read-only: opening it for writing
    fails with UnsupportedError.

    An archive that ends early opens with the members before the cut, as
    MoxTar does; error() then returns TruncatedError and errorString() names
    the member the cut runs through or the last one before it.
*/
class MOXARCHIVE_EXPORT MoxAr : public MoxArchive
{
public:
    /*! An archive on the file \a fileName, read when opened. */
    explicit MoxAr(const QString &fileName);
    /*! An archive on \a dev, which the caller keeps owning. */
    explicit MoxAr(QIODevice *dev);
    /*! Closes the archive when it is still open. */
    ~MoxAr() override;

protected:
    bool openArchive(QIODevice::OpenMode mode) override;
    bool closeArchive() override;
    void virtual_hook(int id, void *data) override;

private:
    MoxArPrivate *const d;
    Q_DISABLE_COPY(MoxAr)
};

#endif
