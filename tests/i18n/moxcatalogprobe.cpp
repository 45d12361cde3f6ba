// Prints the library's first message, "Unknown error", as the application
// sees it: translated by whatever catalog the library installed at start-up.
#include <MoxArchive/moxarchive.h>

#include <QCoreApplication>
#include <cstdio>

namespace {

class Probe : public MoxArchive
{
public:
    Probe() : MoxArchive(static_cast<QIODevice *>(nullptr)) {}

protected:
    bool openArchive(QIODevice::OpenMode) override { return false; }
    bool closeArchive() override { return true; }
    bool doWriteDir(const QString &, const QString &, const QString &, mode_t, const QDateTime &,
                    const QDateTime &, const QDateTime &) override
    {
        return false;
    }
    bool doWriteSymLink(const QString &, const QString &, const QString &, const QString &, mode_t,
                        const QDateTime &, const QDateTime &, const QDateTime &) override
    {
        return false;
    }
    bool doPrepareWriting(const QString &, const QString &, const QString &, qint64, mode_t,
                          const QDateTime &, const QDateTime &, const QDateTime &) override
    {
        return false;
    }
    bool doFinishWriting(qint64) override { return false; }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Probe probe;
    std::fputs(probe.errorString().toUtf8().constData(), stdout);
    return 0;
}
