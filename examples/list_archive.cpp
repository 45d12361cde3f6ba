// Lists any archive the library reads: tar (plain or compressed), ZIP, 7z,
// ar and Qt resource files.
//
//   list_archive ARCHIVE
//
// Prints one line per entry: the mode in octal, the size of files, the path,
// and "-> target" for symbolic links.

#include <MoxArchive/mox7zip.h>
#include <MoxArchive/moxar.h>
#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxrcc.h>
#include <MoxArchive/moxtar.h>
#include <MoxArchive/moxzip.h>

#include <QCoreApplication>
#include <QMimeDatabase>

#include <algorithm>
#include <cstdio>
#include <memory>

// The format class for a file, chosen by what its content looks like. A tar
// archive finds its own compression, so it is the fallback.
static std::unique_ptr<MoxArchive> archiveFor(const QString &fileName)
{
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(fileName);
    if (mime.inherits(QStringLiteral("application/zip")))
        return std::make_unique<MoxZip>(fileName);
    if (mime.inherits(QStringLiteral("application/x-7z-compressed")))
        return std::make_unique<Mox7Zip>(fileName);
    if (mime.inherits(QStringLiteral("application/x-archive")))
        return std::make_unique<MoxAr>(fileName);
    if (fileName.endsWith(QLatin1String(".rcc")))
        return std::make_unique<MoxRcc>(fileName);
    return std::make_unique<MoxTar>(fileName);
}

static void list(const MoxArchiveDirectory *dir, const QString &prefix)
{
    QStringList names = dir->entries(); // in no particular order
    std::sort(names.begin(), names.end());
    for (const QString &name : names) {
        const MoxArchiveEntry *entry = dir->entry(name);
        const QString path = prefix + name;
        QString line = QStringLiteral("%1 ").arg(entry->permissions(), 6, 8, QLatin1Char('0'));
        if (entry->isFile())
            line +=
                QStringLiteral("%1 ").arg(static_cast<const MoxArchiveFile *>(entry)->size(), 10);
        else
            line += QString(11, QLatin1Char(' '));
        line += path;
        if (!entry->symLinkTarget().isEmpty())
            line += QStringLiteral(" -> ") + entry->symLinkTarget();
        std::printf("%s\n", qPrintable(line));
        if (entry->isDirectory())
            list(static_cast<const MoxArchiveDirectory *>(entry), path + QLatin1Char('/'));
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: list_archive ARCHIVE\n");
        return 2;
    }
    const std::unique_ptr<MoxArchive> archive = archiveFor(QString::fromLocal8Bit(argv[1]));
    if (!archive->open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "list_archive: %s\n", qPrintable(archive->errorString()));
        return 1;
    }
    list(archive->directory(), QString());
    return 0;
}
