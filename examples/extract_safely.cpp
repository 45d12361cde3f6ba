// Extracts an archive (tar, ZIP, 7z, ar) into a folder, safely: whatever names
// and links the archive holds, nothing is written outside that folder.
//
//   extract_safely ARCHIVE FOLDER
//
// copyTo() confines every path to the folder it is given: names with ".."
// or a leading "/" stay inside, and a symbolic link from the archive is never
// followed while the rest is written, so a link to "/etc" followed by a file
// "link/passwd" cannot reach the real /etc. Links are created as the archive
// records them; whoever uses the extracted tree later decides whether to
// follow them.
//
// Extracting into a new, empty folder keeps files of the archive apart from
// files that were there before; this program insists on one.

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxarchiveformat.h>

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: extract_safely ARCHIVE FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[2]);
    if (QDir(folder).exists() && !QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                       QDir::Hidden | QDir::System)) {
        std::fprintf(stderr, "extract_safely: %s is not empty\n", argv[2]);
        return 1;
    }
    QString error;
    const std::unique_ptr<MoxArchive> archive(MoxArchiveFormat::openArchive(
        QString::fromLocal8Bit(argv[1]), QIODevice::ReadOnly, &error));
    if (!archive) {
        std::fprintf(stderr, "extract_safely: %s\n", qPrintable(error));
        return 1;
    }
    // Creates the folder when it is missing, then everything below it.
    if (!archive->directory()->copyTo(folder)) {
        std::fprintf(stderr, "extract_safely: %s\n", qPrintable(archive->errorString()));
        return 1;
    }
    return 0;
}
