// Lists any archive the library reads: tar (plain or compressed), ZIP, 7z,
// ar and Qt resource files.
//
//   list_archive ARCHIVE
//
// Prints one line per entry: the mode in octal, the size of files, the path,
// and "-> target" for symbolic links.

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxarchiveformat.h>

#include <QCoreApplication>

#include <cstdio>
#include <memory>

static void list(const MoxArchiveDirectory *dir, const QString &prefix)
{
    const QStringList names = dir->entries(); // in the archive's order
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
    // The format is found from the content, or from the name when the
    // content cannot tell.
    QString error;
    const std::unique_ptr<MoxArchive> archive(MoxArchiveFormat::openArchive(
        QString::fromLocal8Bit(argv[1]), QIODevice::ReadOnly, &error));
    if (!archive) {
        std::fprintf(stderr, "list_archive: %s\n", qPrintable(error));
        return 1;
    }
    list(archive->directory(), QString());
    return 0;
}
