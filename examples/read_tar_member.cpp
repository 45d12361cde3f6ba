// Writes one member of a compressed tar archive to standard output.
//
//   read_tar_member ARCHIVE.tar.xz PATH

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: read_tar_member ARCHIVE PATH\n");
        return 2;
    }
    // The compression (here xz) is found from the file's content.
    MoxTar tar(QString::fromLocal8Bit(argv[1]));
    if (!tar.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "read_tar_member: %s\n", qPrintable(tar.errorString()));
        return 1;
    }
    const MoxArchiveFile *file = tar.directory()->file(QString::fromLocal8Bit(argv[2]));
    if (!file) {
        std::fprintf(stderr, "read_tar_member: no file %s in the archive\n", argv[2]);
        return 1;
    }
    // A device streams the member instead of loading it whole with data().
    // It belongs to us and must go before the archive closes.
    const std::unique_ptr<QIODevice> member(file->createDevice());
    QFile out;
    if (!member || !out.open(stdout, QIODevice::WriteOnly))
        return 1;
    char buffer[65536];
    qint64 n;
    while ((n = member->read(buffer, sizeof buffer)) > 0)
        out.write(buffer, n);
    return n == 0 ? 0 : 1;
}
