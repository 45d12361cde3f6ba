// Writes a ZIP archive from memory and from a local folder.
//
//   write_zip ARCHIVE.zip [FOLDER]
//
// The archive gets a file written from one byte array, a file streamed in
// pieces, an empty directory and a symbolic link, and, when FOLDER is given,
// everything inside FOLDER under the folder's own name.

#include <MoxArchive/moxzip.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: write_zip ARCHIVE.zip [FOLDER]\n");
        return 2;
    }
    // The archive is written to a save file that replaces ARCHIVE.zip only
    // when close() succeeds: a failed run leaves an older file untouched.
    MoxZip zip(QString::fromLocal8Bit(argv[1]));
    if (!zip.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "write_zip: %s\n", qPrintable(zip.errorString()));
        return 1;
    }

    bool ok = zip.writeFile(QStringLiteral("docs/hello.txt"), "Hello from memory\n");

    // A member whose contents arrive in pieces: announce the size, write the
    // pieces, then finish it.
    const QByteArray line = "0123456789abcdef\n";
    const int lines = 1000;
    ok = ok && zip.prepareWriting(QStringLiteral("data/lines.txt"), QString(), QString(),
                                  qint64(line.size()) * lines);
    for (int i = 0; ok && i < lines; ++i)
        ok = zip.writeData(line);
    ok = ok && zip.finishWriting(qint64(line.size()) * lines);

    ok = ok && zip.writeDir(QStringLiteral("empty"));
    ok = ok && zip.writeSymLink(QStringLiteral("docs/readme"), QStringLiteral("hello.txt"));

    if (ok && argc == 3) {
        const QString folder = QString::fromLocal8Bit(argv[2]);
        ok = zip.addLocalDirectory(folder, QFileInfo(folder).fileName());
    }

    if (!ok) {
        std::fprintf(stderr, "write_zip: %s\n", qPrintable(zip.errorString()));
        // close(), also the one in the destructor, would commit what was
        // written so far; cancelling the save file keeps the old archive.
        if (auto *saveFile = qobject_cast<QSaveFile *>(zip.device()))
            saveFile->cancelWriting();
        zip.close();
        return 1;
    }
    // close() writes the central directory and commits the file.
    if (!zip.close()) {
        std::fprintf(stderr, "write_zip: %s\n", qPrintable(zip.errorString()));
        return 1;
    }
    return 0;
}
