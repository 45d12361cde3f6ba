#include "tar/moxtarcutfile_p.h"

#include <QCoreApplication>
#include <QIODevice>

#include <memory>

namespace {

// The contents device of the base class, whose end before size() is an
// error rather than the end of the data.
class CutShortDevice : public QIODevice
{
public:
    CutShortDevice(QIODevice *contents, const QString &name) : contents(contents), name(name)
    {
        // Unbuffered: the contents device buffers already.
        setOpenMode(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return contents->isSequential(); }
    qint64 size() const override { return contents->size(); }
    bool open(QIODevice::OpenMode mode) override
    {
        if (!contents->open(mode))
            return false;
        setOpenMode(QIODevice::ReadOnly | QIODevice::Unbuffered);
        return true;
    }
    void close() override {}
    bool seek(qint64 pos) override { return contents->seek(pos) && QIODevice::seek(pos); }

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        const qint64 n = contents->read(data, maxlen);
        if (n == 0 && maxlen > 0 && contents->pos() < contents->size()) {
            setErrorString(
                QCoreApplication::translate("MoxTar", "The archive is cut short inside %1")
                    .arg(name));
            return -1;
        }
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::unique_ptr<QIODevice> contents;
    QString name;
};

} // namespace

MoxTarCutFile::MoxTarCutFile(MoxArchive *archive, const QString &name, int access,
                             const QDateTime &date, const QString &user, const QString &group,
                             qint64 pos, qint64 size, const QString &path)
    : MoxArchiveFile(archive, name, access, date, user, group, QString(), pos, size), path(path)
{}

QIODevice *MoxTarCutFile::createDevice() const
{
    QIODevice *contents = MoxArchiveFile::createDevice();
    return contents ? new CutShortDevice(contents, path) : nullptr;
}
