#include "commands.h"

#include "formats.h"
#include "heldcontents.h"
#include "progress.h"

#include <MoxArchive/moxarchive.h>
#include <MoxArchive/moxarchiveentry.h>
#ifdef MOX_HAVE_TAR
#include <MoxArchive/moxtar.h>
#endif
#ifdef MOX_HAVE_ZIP
#include <MoxArchive/moxzip.h>
#endif

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringEncoder>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 chunkSize = 1024 * 1024;

using ArchivePtr = std::unique_ptr<MoxArchive>;

// Standard output as a byte stream, for listings and file contents.
QFile &standardOutput()
{
    static QFile out;
    if (!out.isOpen())
        out.open(stdout, QIODevice::WriteOnly);
    return out;
}

// Appends text in the local encoding, as toLocal8Bit() gives it: ASCII, the
// most of most listings, byte for byte, the rest through the encoder.
char *appendLocal(char *out, QStringView text)
{
    static QStringEncoder encoder(QStringConverter::System, QStringConverter::Flag::Stateless);
    const QChar *ascii = text.begin();
    while (ascii != text.end() && ascii->unicode() < 0x80)
        *out++ = char((ascii++)->unicode());
    return ascii == text.end() ? out
                               : encoder.appendToBuffer(out, text.sliced(ascii - text.begin()));
}

// A line on standard output, through one buffer for the whole run: a
// listing costs no allocation per line.
void print(QStringView line, QStringView suffix = {})
{
    static QByteArray buffer;
    const qsizetype room = 3 * (line.size() + suffix.size()) + 1;
    if (buffer.size() < room)
        buffer.resize(room);
    char *next = appendLocal(appendLocal(buffer.data(), line), suffix);
    *next++ = '\n';
    standardOutput().write(buffer.constData(), next - buffer.constData());
}

FormatChoice chooseFormat(const Options &options, bool forWriting)
{
    if (!options.format.isEmpty())
        return Formats::byName(options.format);
    return forWriting ? Formats::forWriting(options.archive) : Formats::forReading(options.archive);
}

bool isStandardStream(const QString &archive)
{
    return archive == QLatin1String("-");
}

// Standard input, one device for the whole run: what was peeked at to find
// the format is read again by whoever reads it.
QFile &standardInput()
{
    static QFile in;
    if (!in.isOpen())
        in.open(stdin, QIODevice::ReadOnly);
    return in;
}

// Standard input copied to a temporary file, removed at exit: ZIP and 7z
// read their directories from the end, and a compressed tar is found from
// its content, so every format reads the copy as it reads a file.
QString spoolStandardInput()
{
    static std::unique_ptr<QTemporaryFile> spool;
    if (spool)
        return spool->fileName();
    spool = std::make_unique<QTemporaryFile>();
    QFile &in = standardInput();
    if (!spool->open() || !in.isOpen()) {
        Commands::error(QStringLiteral("standard input: cannot make a temporary copy: %1")
                            .arg(spool->errorString()));
        return QString();
    }
    QByteArray buffer(int(chunkSize), Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (got < 0 || spool->write(buffer.constData(), got) != got) {
            Commands::error(QStringLiteral("standard input: %1")
                                .arg(got < 0 ? in.errorString() : spool->errorString()));
            return QString();
        }
    }
    if (!spool->flush()) {
        Commands::error(QStringLiteral("standard input: %1").arg(spool->errorString()));
        return QString();
    }
    return spool->fileName();
}

ArchivePtr openForReading(const Options &given)
{
    Options options = given;
    if (isStandardStream(given.archive)) {
        options.archive = spoolStandardInput();
        if (options.archive.isEmpty())
            return nullptr;
    }
    const FormatChoice choice = chooseFormat(options, false);
    if (!choice.isValid()) {
        if (isStandardStream(given.archive)) {
            Commands::error(QStringLiteral("standard input: unknown archive format"));
            return nullptr;
        }
        // A file that cannot be read shows no format; why it cannot be read
        // is what helps.
        const QString problem = MoxArchive::openProblem(options.archive);
        Commands::error(problem.isEmpty()
                            ? QStringLiteral("%1: unknown archive format").arg(options.archive)
                            : problem);
        return nullptr;
    }
    ArchivePtr archive(choice.create(options.archive));
    archive->setThreadCount(options.threads);
    // The message names the archive. A compressed tar is decompressed here.
    bool opened = false;
    {
        const Progress progress(QStringLiteral("Opening"), -1, archive.get());
        opened = archive->open(QIODevice::ReadOnly);
    }
    if (!opened) {
        Commands::error(archive->errorString());
        return nullptr;
    }
    return archive;
}

// An archive cut short opens with the members before the cut: the command
// goes on with those, says so, and fails. Asked again at the end, for
// formats that find the cut only while reading the members.
bool reportCutShort(const MoxArchive &archive, const Options &options)
{
    if (archive.error() != MoxArchive::TruncatedError)
        return false;
    Commands::error(QStringLiteral("%1: %2").arg(options.archive, archive.errorString()));
    return true;
}

// What an archive that opened says of itself: cut short (true, the command
// fails), or members whose contents cannot be read (said here; a command
// fails on them only when it reads them).
bool reportOpened(const MoxArchive &archive, const Options &options)
{
    if (archive.error() == MoxArchive::NoError)
        return false;
    if (reportCutShort(archive, options))
        return true;
    Commands::error(QStringLiteral("%1: %2").arg(options.archive, archive.errorString()));
    return false;
}

void warn(const Options &options, const QString &message);

// Once per archive, as tar says it: names the tree and extraction keep
// below the root.
void warnNamesOutsideRoot(const MoxArchive &archive, const Options &options)
{
    if (archive.hasNamesOutsideRoot())
        warn(options, QStringLiteral("%1: removing leading \"/\" and \"..\" components from "
                                     "member names")
                          .arg(options.archive));
}

#ifdef MOX_HAVE_TAR
using TarPtr = std::unique_ptr<MoxTar>;

// A tar that decodes its stream on the command's thread count.
TarPtr withThreads(TarPtr tar, const Options &options)
{
    tar->setThreadCount(options.threads);
    return tar;
}

// A tar read once from front to back instead of opened: a compressed tar
// file, which opening would first decompress into a temporary copy, or a
// tar on standard input, which would first be copied to a file. Null for
// anything else, and when --format names the format.
TarPtr sequentialTar(const Options &options)
{
    if (!options.format.isEmpty())
        return nullptr;
    const QString tar = QStringLiteral("tar");
    if (isStandardStream(options.archive)) {
        QFile &in = standardInput();
        if (!in.isOpen() || MoxArchiveFormat::forContent(&in).name() != tar)
            return nullptr;
        return withThreads(std::make_unique<MoxTar>(&in), options);
    }
    if (Formats::forReading(options.archive).format.name() != tar)
        return nullptr;
    // A plain tar file is read in place, as fast as once through.
    const QString plain = QStringLiteral("application/x-tar");
    if (QMimeDatabase().mimeTypeForFile(options.archive, QMimeDatabase::MatchContent).name() ==
        plain)
        return nullptr;
    return withThreads(std::make_unique<MoxTar>(options.archive), options);
}

// The path of a member as the tree gives it: no leading "/", no "." parts.
QString treePath(const QString &path)
{
    QString clean = QDir::cleanPath(path);
    while (clean.startsWith(QLatin1Char('/')))
        clean.remove(0, 1);
    return clean;
}

#endif

int finish(const MoxArchive &archive, const Options &options, bool cutShort, int status)
{
    if (!cutShort)
        cutShort = reportCutShort(archive, options);
    return cutShort ? 1 : status;
}

struct Item
{
    QString path;
    const MoxArchiveEntry *entry;
};

bool isLink(const MoxArchiveEntry *entry);

// Calls visit(path, entry) for every entry below root, each directory before
// its contents, names in order. Iterative, and the path is one buffer that
// grows and shrinks with the walk, so that a deep tree costs neither stack
// nor a copy of its path per level.
template <typename Visit> void walk(const MoxArchiveDirectory *root, Visit visit)
{
    struct Level
    {
        const MoxArchiveDirectory *dir;
        QStringList names;
        qsizetype next;
        qsizetype pathLength;
    };
    QString path;
    QList<Level> levels;
    const auto enter = [&](const MoxArchiveDirectory *dir) {
        // In archive order, as the peers list.
        levels.append({dir, dir->entries(), 0, path.size()});
    };
    enter(root);
    while (!levels.isEmpty()) {
        Level &level = levels.last();
        if (level.next == level.names.size()) {
            levels.removeLast();
            continue;
        }
        const QString &name = level.names.at(level.next++);
        const MoxArchiveEntry *entry = level.dir->entry(name);
        if (!entry)
            continue;
        path.truncate(level.pathLength);
        path += name;
        visit(path, entry);
        if (entry->isDirectory() && !isLink(entry)) {
            path += QLatin1Char('/');
            enter(static_cast<const MoxArchiveDirectory *>(entry));
        }
    }
}

bool isLink(const MoxArchiveEntry *entry)
{
    return !entry->symLinkTarget().isEmpty();
}

// The files of a tree in the order of their data. A file keeps the index of
// its directory's path rather than a path of its own, so that millions of
// files cost a few pointers each.
struct FileList
{
    struct File
    {
        const MoxArchiveFile *file;
        qsizetype directory;
    };
    QStringList directories;
    QList<File> files;

    QString path(const File &f) const { return directories.at(f.directory) + f.file->name(); }
};

FileList filesInArchiveOrder(const MoxArchiveDirectory *root)
{
    FileList list;
    walk(root, [&](const QString &path, const MoxArchiveEntry *entry) {
        if (!entry->isFile() || isLink(entry))
            return;
        const QStringView directory = QStringView(path).chopped(entry->name().size());
        if (list.directories.isEmpty() || list.directories.last() != directory)
            list.directories.append(directory.toString());
        list.files.append(
            {static_cast<const MoxArchiveFile *>(entry), list.directories.size() - 1});
    });
    std::stable_sort(list.files.begin(), list.files.end(),
                     [](const FileList::File &a, const FileList::File &b) {
                         return a.file->position() < b.file->position();
                     });
    return list;
}

qint64 totalSize(const FileList &list)
{
    qint64 total = 0;
    for (const FileList::File &f : list.files)
        total += f.file->size();
    return total;
}

QString modeString(const MoxArchiveEntry *entry)
{
    const mode_t mode = entry->permissions();
    QChar type = QLatin1Char('-');
    switch (mode & S_IFMT) {
    case S_IFDIR:
        type = QLatin1Char('d');
        break;
    case S_IFLNK:
        type = QLatin1Char('l');
        break;
    case S_IFCHR:
        type = QLatin1Char('c');
        break;
    case S_IFBLK:
        type = QLatin1Char('b');
        break;
    case S_IFIFO:
        type = QLatin1Char('p');
        break;
    case S_IFSOCK:
        type = QLatin1Char('s');
        break;
    case S_IFREG:
        break;
    default:
        // Formats without type bits: the entry's kind tells.
        if (isLink(entry))
            type = QLatin1Char('l');
        else if (entry->isDirectory())
            type = QLatin1Char('d');
    }
    QString text(10, QLatin1Char('-'));
    text[0] = type;
    const char *letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) {
        if (mode & (0400 >> i))
            text[i + 1] = QLatin1Char(letters[i]);
    }
    const auto special = [&](int pos, mode_t bit, char set, char unset) {
        if (mode & bit)
            text[pos] = QLatin1Char(text[pos] == QLatin1Char('-') ? unset : set);
    };
    special(3, S_ISUID, 's', 'S');
    special(6, S_ISGID, 's', 'S');
    special(9, S_ISVTX, 't', 'T');
    return text;
}

// The local time as "yyyy-MM-dd hh:mm". localtime_r(), unlike QDateTime's
// conversion to local time, does not look at the system's time zone again
// for each date, which costs more than reading a tar header; years it
// cannot write in four digits go through QDateTime.
QString localMinute(const QDateTime &utc)
{
    const time_t seconds = time_t(utc.toSecsSinceEpoch());
    struct tm local;
    if (localtime_r(&seconds, &local) && local.tm_year >= -1900 && local.tm_year <= 9999 - 1900) {
        char text[64]; // room for five ints of any value
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
        return QString::fromLatin1(text);
    }
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

QString longLine(const Item &item)
{
    const MoxArchiveEntry *e = item.entry;
    const qint64 size =
        e->isFile() && !isLink(e) ? static_cast<const MoxArchiveFile *>(e)->size() : 0;
    // A name where the archive has one, else the recorded id, as tar -tv.
    const auto ownerText = [](const QString &name, qint64 id) {
        if (!name.isEmpty())
            return name;
        return id >= 0 ? QString::number(id) : QStringLiteral("-");
    };
    const QString owner =
        ownerText(e->user(), e->uid()) + QLatin1Char('/') + ownerText(e->group(), e->gid());
    const QDateTime when = e->utcDate();
    const QString date = when.isValid() ? localMinute(when) : QStringLiteral("-");
    QString name = item.path;
    if (isLink(e))
        name += QStringLiteral(" -> ") + e->symLinkTarget();
    else if (e->isDirectory())
        name += QLatin1Char('/');
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(modeString(e), owner)
        .arg(size, 10)
        .arg(date, -16)
        .arg(name);
}

// The archive path a local path is stored under. Leading ".." of a local
// path climb above the current folder and are dropped here, so that "../x"
// is stored as "x"; the library's cleanName() takes care of the rest.
QString memberName(const QString &localPath)
{
    QString name = QDir::cleanPath(QDir::fromNativeSeparators(localPath));
    while (name == QLatin1String("..") || name.startsWith(QLatin1String("../")))
        name.remove(0, 3);
    return MoxArchive::cleanName(name);
}

qint64 localSize(const QStringList &paths)
{
    qint64 total = 0;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isFile() && !info.isSymLink())
            total += info.size();
        if (!info.isDir() || info.isSymLink())
            continue;
        QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            total += it.fileInfo().size();
        }
    }
    return total;
}

// File arguments in a row go to the archive together, so that
// addLocalFiles() reads and compresses them on the workers; a failure is
// reported here and kept in failed.
struct PendingFiles
{
    QStringList paths;
    QStringList names;
    bool failed = false;

    void add(MoxArchive *archive)
    {
        if (!paths.isEmpty() && !archive->addLocalFiles(paths, names)) {
            Commands::error(archive->errorString());
            failed = true;
        }
        paths.clear();
        names.clear();
    }
};

// Adds one command-line path, or queues a file in *pending; false when
// anything in it failed, with *reported true when the failures were
// reported already.
bool addTree(MoxArchive *archive, const QString &path, const QString &name, const Options &options);
bool writeLocalDir(MoxArchive *archive, const QString &path, const QString &name);

bool addPath(MoxArchive *archive, const QString &path, const Options &options,
             PendingFiles *pending, bool *reported)
{
    *reported = false;
    const QFileInfo info(path);
    const QString name = memberName(path);
    if (!name.isEmpty() && name != QDir::cleanPath(QDir::fromNativeSeparators(path)))
        warn(options, QStringLiteral("%1: stored as %2").arg(path, name));
    const bool isDirectory = info.isDir() && !info.isSymLink();
    if (isDirectory || !options.excludes.isEmpty() || options.verbose)
        pending->add(archive);
    if (!options.excludes.isEmpty() || options.verbose) {
        if (name.isEmpty() && !isDirectory) {
            Commands::error(
                QStringLiteral("%1: cannot be stored under a name of its own").arg(path));
            return true;
        }
        // Reports its failures itself, as they happen.
        if (!addTree(archive, path, name, options))
            *reported = true;
        return !*reported;
    }
    if (isDirectory) {
        if (!name.isEmpty() && !writeLocalDir(archive, path, name))
            return false;
        return archive->addLocalDirectory(path, name);
    }
    if (name.isEmpty()) {
        Commands::error(QStringLiteral("%1: cannot be stored under a name of its own").arg(path));
        return true;
    }
    pending->paths.append(path);
    pending->names.append(name);
    return true;
}

// The total size of the files below dir, for the progress line.
qint64 sizeOfFiles(const MoxArchiveDirectory *dir)
{
    qint64 total = 0;
    QList<const MoxArchiveDirectory *> pending{dir};
    while (!pending.isEmpty()) {
        const MoxArchiveDirectory *current = pending.takeLast();
        const QStringList names = current->entries();
        for (const QString &name : names) {
            const MoxArchiveEntry *entry = current->entry(name);
            if (!entry || isLink(entry))
                continue;
            if (entry->isDirectory())
                pending.append(static_cast<const MoxArchiveDirectory *>(entry));
            else if (entry->isFile())
                total += static_cast<const MoxArchiveFile *>(entry)->size();
        }
    }
    return total;
}

// Extracts one command-line path to its place below root. The library makes
// the directories on the way from root without following links.
bool extractOne(MoxArchive *archive, const QString &root, const QString &path,
                MoxArchive::ExtractionFlags flags)
{
    QString relative = QDir::cleanPath(path);
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    if (relative.isEmpty() || !archive->directory()->entry(relative)) {
        Commands::error(QStringLiteral("%1: not found in the archive").arg(path));
        return false;
    }
    if (!archive->directory()->copyEntryTo(relative, root, flags)) {
        Commands::error(QStringLiteral("%1: %2").arg(path, archive->errorString()));
        return false;
    }
    return true;
}

// True when a --exclude pattern matches the path, or the path from one of
// its components on, or such a part up to a "/" (so that a directory's
// pattern covers everything below it): GNU tar's matching of exclusions,
// "*" matching "/" too.
bool isExcluded(const QString &path, const QStringList &patterns)
{
    if (patterns.isEmpty())
        return false;
    const QByteArray name = QFile::encodeName(path);
    for (const QString &pattern : patterns) {
        const QByteArray glob = QFile::encodeName(pattern);
        for (qsizetype start = 0; start < name.size();) {
            if (fnmatch(glob.constData(), name.constData() + start, FNM_LEADING_DIR) == 0)
                return true;
            const qsizetype slash = name.indexOf('/', start);
            if (slash < 0)
                break;
            start = slash + 1;
        }
    }
    return false;
}

// -v: the path, on standard error when standard output carries the archive.
void announce(const Options &options, const QString &path)
{
    if (!options.verbose)
        return;
    if (options.dataOnStandardOutput) {
        Progress::clearLine();
        fputs(qPrintable(path + QLatin1Char('\n')), stderr);
    } else {
        print(path);
    }
}

// A warning; -q silences it.
void warn(const Options &options, const QString &message)
{
    if (!options.quiet)
        Commands::error(message);
}

bool writeLocalDir(MoxArchive *archive, const QString &path, const QString &name)
{
    const QFileInfo info(path);
    struct stat st;
    const mode_t mode = lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 040755;
    return archive->writeDir(name, info.owner(), info.group(), mode,
                             info.fileTime(QFileDevice::FileAccessTime),
                             info.fileTime(QFileDevice::FileModificationTime),
                             info.fileTime(QFileDevice::FileBirthTime));
}

// Adds a local tree entry by entry, for --exclude and -v: an excluded
// directory is not entered. False when anything failed.
bool addTree(MoxArchive *archive, const QString &path, const QString &name, const Options &options)
{
    QList<QPair<QString, QString>> pending{{path, name}};
    bool ok = true;
    while (!pending.isEmpty()) {
        const auto [local, member] = pending.takeLast();
        const QFileInfo info(local);
        if (!member.isEmpty() && isExcluded(member, options.excludes))
            continue;
        if (!info.isDir() || info.isSymLink()) {
            announce(options, member);
            if (!archive->addLocalFile(local, member)) {
                Commands::error(archive->errorString());
                ok = false;
            }
            continue;
        }
        if (!member.isEmpty()) {
            announce(options, member + QLatin1Char('/'));
            if (!writeLocalDir(archive, local, member)) {
                Commands::error(archive->errorString());
                ok = false;
                continue;
            }
        }
        const QStringList names = QDir(local).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        const QString prefix = member.isEmpty() ? QString() : member + QLatin1Char('/');
        // Reversed onto the stack, so that names come out in order.
        for (auto it = names.crbegin(); it != names.crend(); ++it)
            pending.append({local + QLatin1Char('/') + *it, prefix + *it});
    }
    return ok;
}

// Extraction entry by entry, for --exclude, --strip-components, -k and -v.
class FilteredExtraction
{
public:
    FilteredExtraction(MoxArchive *archive, const Options &options, const QString &root,
                       MoxArchive::ExtractionFlags flags)
        : m_archive(archive), m_options(options), m_root(root), m_flags(flags)
    {
        m_umask = umask(0);
        umask(m_umask);
    }

    // Extracts the entries at or below the given paths (all when none);
    // false when anything failed.
    bool run(const QStringList &paths)
    {
        QStringList wanted;
        for (const QString &path : paths) {
            QString clean = QDir::cleanPath(path);
            while (clean.startsWith(QLatin1Char('/')))
                clean.remove(0, 1);
            if (clean.isEmpty() || !m_archive->directory()->entry(clean)) {
                Commands::error(QStringLiteral("%1: not found in the archive").arg(path));
                m_ok = false;
                continue;
            }
            wanted << clean;
        }
        if (!paths.isEmpty() && wanted.isEmpty())
            return false;
        if (!QDir().mkpath(m_root)) {
            fail(QStringLiteral("%1: cannot make the directory").arg(m_root));
            return false;
        }
        walk(m_archive->directory(), [&](const QString &path, const MoxArchiveEntry *entry) {
            if (isWanted(path, wanted) && !isExcluded(path, m_options.excludes))
                extract(path, entry);
        });
        finishDirectories();
        return m_ok;
    }

private:
    static bool isWanted(const QString &path, const QStringList &wanted)
    {
        if (wanted.isEmpty())
            return true;
        for (const QString &w : wanted) {
            if (path == w || (path.startsWith(w) && path.at(w.size()) == QLatin1Char('/')))
                return true;
        }
        return false;
    }

    void fail(const QString &message)
    {
        Commands::error(message);
        m_ok = false;
    }

    // The path below the root, without the stripped components and ".."
    // (which could climb out); empty when nothing is left.
    QStringList placeOf(const QString &path)
    {
        QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.size() <= m_options.stripComponents)
            return {};
        parts = parts.mid(m_options.stripComponents);
        // As the library extracts them; said once, when the archive opened.
        parts.removeAll(QStringLiteral(".."));
        return parts;
    }

    // Makes the directories on the way to parts' last one below the root,
    // never through a link.
    bool makeParents(const QStringList &parts, const QString &path)
    {
        QString dir = m_root;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            dir += QLatin1Char('/') + parts.at(i);
            struct stat st;
            const QByteArray local = QFile::encodeName(dir);
            if (lstat(local.constData(), &st) != 0) {
                if (mkdir(local.constData(), 0777) != 0) {
                    fail(QStringLiteral("%1: cannot make the directory %2").arg(path, dir));
                    return false;
                }
            } else if (!S_ISDIR(st.st_mode)) {
                fail(QStringLiteral("%1: %2 on the way is not a directory; not extracted")
                         .arg(path, dir));
                return false;
            }
        }
        return true;
    }

    void extract(const QString &path, const MoxArchiveEntry *entry)
    {
        const QStringList parts = placeOf(path);
        if (parts.isEmpty() || !makeParents(parts, path))
            return;
        const QString target = m_root + QLatin1Char('/') + parts.join(QLatin1Char('/'));
        struct stat st;
        const bool exists = lstat(QFile::encodeName(target).constData(), &st) == 0;
        const bool directory = entry->isDirectory() && !isLink(entry);
        if (directory) {
            if (exists && !S_ISDIR(st.st_mode)) {
                fail(QStringLiteral("%1: a file stands where the archive has a directory; "
                                    "not replaced")
                         .arg(target));
                return;
            }
            announce(m_options, path + QLatin1Char('/'));
            if (!exists && mkdir(QFile::encodeName(target).constData(), 0700) != 0) {
                fail(QStringLiteral("%1: cannot make the directory").arg(target));
                return;
            }
            m_directories.append({target, entry});
            return;
        }
        if (exists && S_ISDIR(st.st_mode)) {
            fail(QStringLiteral("%1: a directory stands where the archive has a file; "
                                "not replaced")
                     .arg(target));
            return;
        }
        if (exists && m_options.keepOldFiles) {
            warn(m_options, QStringLiteral("%1: kept the file on disk").arg(path));
            return;
        }
        announce(m_options, path);
        if (isLink(entry)) {
            makeLink(target, entry);
            return;
        }
        const QString parent = target.left(target.lastIndexOf(QLatin1Char('/')));
        const auto *file = static_cast<const MoxArchiveFile *>(entry);
        if (file->name() != parts.last()) {
            fail(QStringLiteral("%1: cannot be extracted under this name").arg(path));
            return;
        }
        if (!file->copyTo(parent, m_flags))
            fail(QStringLiteral("%1: %2").arg(path, m_archive->errorString()));
    }

    // A symbolic link in place of what stands at target (not a directory),
    // with the link's own time.
    void makeLink(const QString &target, const MoxArchiveEntry *entry)
    {
        const QByteArray local = QFile::encodeName(target);
        if (unlink(local.constData()) != 0 && errno != ENOENT) {
            fail(QStringLiteral("%1: cannot replace it: %2").arg(target, systemError()));
            return;
        }
        if (symlink(QFile::encodeName(entry->symLinkTarget()).constData(), local.constData()) !=
            0) {
            fail(QStringLiteral("%1: cannot make the link: %2").arg(target, systemError()));
            return;
        }
        setTime(local, entry);
    }

    static QString systemError() { return QString::fromLocal8Bit(strerror(errno)); }

    void setTime(const QByteArray &local, const MoxArchiveEntry *entry)
    {
        const QDateTime when = entry->utcDate();
        if (!(m_flags & MoxArchive::RestoreTimes) || !when.isValid())
            return;
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = time_t(when.toSecsSinceEpoch());
        times[1].tv_nsec = 0;
        utimensat(AT_FDCWD, local.constData(), times, AT_SYMLINK_NOFOLLOW);
    }

    // A directory's mode and time once its contents are in, deepest first.
    void finishDirectories()
    {
        for (auto it = m_directories.crbegin(); it != m_directories.crend(); ++it) {
            const QByteArray local = QFile::encodeName(it->first);
            const mode_t mode = m_flags & MoxArchive::DefaultPermissions
                                    ? 0777
                                    : mode_t(it->second->permissions()) & 0777;
            chmod(local.constData(), (mode ? mode : 0777) & ~m_umask);
            setTime(local, it->second);
        }
    }

    MoxArchive *m_archive;
    const Options &m_options;
    QString m_root;
    MoxArchive::ExtractionFlags m_flags;
    mode_t m_umask = 0;
    bool m_ok = true;
    QList<QPair<QString, const MoxArchiveEntry *>> m_directories;
};

// True when a directory on disk stands where the archive has a file, or the
// other way round: extracted entry by entry, each such entry refused with
// its reason and the rest written.
bool isNewOrEmpty(const QString &root)
{
    const QDir rootDir(root);
    return !rootDir.exists() ||
           rootDir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

bool conflictsOnDisk(const MoxArchiveDirectory *tree, const QString &root)
{
    // Nothing to look at in a new or empty folder, the common case.
    if (isNewOrEmpty(root))
        return false;
    bool conflict = false;
    walk(tree, [&](const QString &path, const MoxArchiveEntry *entry) {
        struct stat st;
        // A link on disk is the library's to refuse or replace.
        if (conflict ||
            lstat(QFile::encodeName(root + QLatin1Char('/') + path).constData(), &st) != 0 ||
            S_ISLNK(st.st_mode))
            return;
        conflict = S_ISDIR(st.st_mode) != (entry->isDirectory() && !isLink(entry));
    });
    return conflict;
}

bool extractsEntryByEntry(const Options &options)
{
    return !options.excludes.isEmpty() || options.stripComponents > 0 || options.keepOldFiles ||
           options.verbose;
}

} // namespace

namespace Commands {

int createArchive(const Options &options);

void error(const QString &message)
{
    Progress::clearLine();
    fputs(qPrintable(QStringLiteral("moxarc: ") + message + QLatin1Char('\n')), stderr);
    fflush(stderr);
}

// What an opened archive says of itself, then its tree; the exit status.
int printListing(const MoxArchive &archive, const MoxArchiveDirectory *root, const Options &options)
{
    const bool cutShort = reportOpened(archive, options);
    warnNamesOutsideRoot(archive, options);
    // Printed while walking: a listing costs no copy of every path.
    walk(root, [&](const QString &path, const MoxArchiveEntry *entry) {
        if (options.longListing)
            print(longLine({path, entry}));
        else if (entry->isDirectory() && !isLink(entry))
            print(path, u"/");
        else
            print(path);
    });
    return finish(archive, options, cutShort, 0);
}

int list(const Options &options)
{
#ifdef MOX_HAVE_TAR
    // A listing needs no member's contents: no temporary copy.
    if (TarPtr tar = sequentialTar(options)) {
        int status = 1;
        bool read = false;
        {
            const Progress progress(QStringLiteral("Opening"), -1, tar.get());
            read = tar->listSequentially([&](const MoxArchiveDirectory &root) {
                Progress::clearLine();
                status = printListing(*tar, &root, options);
            });
        }
        if (!read) {
            error(tar->errorString());
            return 1;
        }
        return status;
    }
#endif
    ArchivePtr archive = openForReading(options);
    if (!archive)
        return 1;
    return printListing(*archive, archive->directory(), options);
}

MoxArchive::ExtractionFlags extractionFlags(const Options &options)
{
    // Times restored by default, as tar, unzip and 7-Zip do.
    MoxArchive::ExtractionFlags flags;
    if (!options.noTimes)
        flags |= MoxArchive::RestoreTimes;
    if (options.sameOwner)
        flags |= MoxArchive::RestoreOwners;
    if (options.noPermissions)
        flags |= MoxArchive::DefaultPermissions;
    return flags;
}

#ifdef MOX_HAVE_TAR
// The whole of a tar read once into a new or empty folder, where no entry
// meets one on disk. -1 when a member was cut short in a file, which is
// then opened instead, to say the cut first as an open does.
int extractSequentially(MoxTar &tar, const Options &options, const QString &root)
{
    bool ok;
    {
        Progress progress(QStringLiteral("Extracting"), -1, &tar);
        ok = tar.extractSequentially(root, extractionFlags(options));
    }
    if (!ok && tar.error() == MoxArchive::TruncatedError && !isStandardStream(options.archive))
        return -1;
    warnNamesOutsideRoot(tar, options);
    if (!ok) {
        // An archive that cannot be read is said as when it cannot be opened.
        const bool unreadable =
            tar.error() == MoxArchive::FormatError || tar.error() == MoxArchive::OpenError;
        error(unreadable ? tar.errorString()
                         : QStringLiteral("%1: %2").arg(options.archive, tar.errorString()));
        return 1;
    }
    return finish(tar, options, reportOpened(tar, options), 0);
}
#endif

int extract(const Options &options)
{
    const QString root =
        QDir(options.directory.isEmpty() ? QStringLiteral(".") : options.directory).absolutePath();
#ifdef MOX_HAVE_TAR
    if (options.paths.isEmpty() && !extractsEntryByEntry(options) && isNewOrEmpty(root)) {
        if (TarPtr tar = sequentialTar(options)) {
            const int status = extractSequentially(*tar, options, root);
            if (status >= 0)
                return status;
        }
    }
#endif
    ArchivePtr archive = openForReading(options);
    if (!archive)
        return 1;
    const bool cutShort = reportOpened(*archive, options);
    warnNamesOutsideRoot(*archive, options);
    const MoxArchive::ExtractionFlags flags = extractionFlags(options);

    if (extractsEntryByEntry(options) || conflictsOnDisk(archive->directory(), root)) {
        FilteredExtraction extraction(archive.get(), options, root, flags);
        // A failure was said as it happened; the cut, if any, when opened.
        if (!extraction.run(options.paths))
            return 1;
        return finish(*archive, options, cutShort, 0);
    }
    if (options.paths.isEmpty()) {
        Progress progress(QStringLiteral("Extracting"), sizeOfFiles(archive->directory()),
                          archive.get());
        if (!archive->directory()->copyTo(root, true, flags)) {
            error(QStringLiteral("%1: %2").arg(options.archive, archive->errorString()));
            return 1;
        }
        return finish(*archive, options, cutShort, 0);
    }
    bool extracted = true;
    for (const QString &path : options.paths)
        extracted = extractOne(archive.get(), root, path, flags) && extracted;
    // A failure was said as it happened, and left its kind in error(),
    // which must not be said again as a cut.
    if (!extracted)
        return 1;
    return finish(*archive, options, cutShort, 0);
}

// Copies the finished archive to standard output.
bool copyToStandardOutput(const QString &fileName)
{
    QFile in(fileName);
    if (!in.open(QIODevice::ReadOnly)) {
        error(QStringLiteral("%1: %2").arg(fileName, in.errorString()));
        return false;
    }
    QFile &out = standardOutput();
    QByteArray buffer(int(chunkSize), Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (got < 0) {
            error(QStringLiteral("%1: %2").arg(fileName, in.errorString()));
            return false;
        }
        if (out.write(buffer.constData(), got) != got) {
            error(QStringLiteral("standard output: %1").arg(out.errorString()));
            return false;
        }
    }
    if (!out.flush()) {
        error(QStringLiteral("standard output: %1").arg(out.errorString()));
        return false;
    }
    return true;
}

int create(const Options &options)
{
    // To standard output: written to a temporary file first (ZIP and 7z go
    // back to their headers), uncompressed tar unless --format says.
    std::unique_ptr<QTemporaryFile> spool;
    Options target = options;
    if (isStandardStream(options.archive)) {
        spool = std::make_unique<QTemporaryFile>();
        if (!spool->open()) {
            error(QStringLiteral("standard output: cannot make a temporary file: %1")
                      .arg(spool->errorString()));
            return 1;
        }
        spool->close();
        target.archive = spool->fileName();
        target.dataOnStandardOutput = true;
        if (target.format.isEmpty())
            target.format = QStringLiteral("tar");
    }
    const int status = createArchive(target);
    if (status != 0 || !spool)
        return status;
    return copyToStandardOutput(spool->fileName()) ? 0 : 1;
}

int createArchive(const Options &options)
{
    const FormatChoice choice = chooseFormat(options, true);
    if (!choice.isValid()) {
        error(QStringLiteral("%1: cannot tell the format from the name; use --format (one of: %2)")
                  .arg(options.archive, Formats::describe()));
        return 1;
    }
    if (!choice.isWritable()) {
        error(QStringLiteral("%1: %2 archives cannot be written")
                  .arg(options.archive, choice.label()));
        return 1;
    }
    ArchivePtr archive(choice.create(options.archive));
    archive->setThreadCount(options.threads);
    if (!archive->setCompressionLevel(options.level)) {
        error(QStringLiteral("%1: %2").arg(options.archive, archive->errorString()));
        return 1;
    }
#ifdef MOX_HAVE_ZIP
    // Times to the second and in UTC, as Info-ZIP's zip writes them; the DOS
    // time alone is local and even-numbered.
    if (auto *zip = dynamic_cast<MoxZip *>(archive.get()))
        zip->setExtraField(MoxZip::ModificationTime);
#endif
    if (!archive->open(QIODevice::WriteOnly)) {
        error(QStringLiteral("%1: %2").arg(options.archive, archive->errorString()));
        return 1;
    }
    int status = 0;
    bool closed = false;
    {
        // The bar is drawn on a terminal only; elsewhere the walk for its
        // total would cost a stat of every file for nothing.
        const qint64 total = isatty(STDERR_FILENO) ? localSize(options.paths) : 0;
        Progress progress(QStringLiteral("Adding"), total, archive.get());
        PendingFiles pending;
        for (const QString &path : options.paths) {
            bool reported = false;
            if (!addPath(archive.get(), path, options, &pending, &reported)) {
                if (!reported)
                    error(archive->errorString());
                status = 1;
                if (archive->error() == MoxArchive::CancelledError)
                    break;
            }
        }
        if (archive->error() != MoxArchive::CancelledError) {
            pending.add(archive.get());
            if (pending.failed)
                status = 1;
        }
        // Followed too: Ctrl-C while the archive is finished leaves the
        // file of its name as it was.
        closed = archive->close();
    }
    if (!closed) {
        error(QStringLiteral("%1: %2").arg(options.archive, archive->errorString()));
        return 1;
    }
    return status;
}

// Says why the contents of path could not be read in full; the exit status.
int reportRead(const ContentsCopy &copy, const QString &path)
{
    if (!copy.readError.isEmpty()) {
        error(QStringLiteral("%1: %2").arg(path, copy.readError));
        return 1;
    }
    if (copy.missing > 0) {
        error(QStringLiteral("%1: the contents end %2 bytes early").arg(path).arg(copy.missing));
        return 1;
    }
    return 0;
}

// Writes the size bytes of dev, the contents of path, to standard output;
// the exit status.
int writeContents(QIODevice *dev, qint64 size, const QString &path)
{
    QFile &out = standardOutput();
    const ContentsCopy copy = copyContents(dev, size, &out);
    out.flush();
    if (!copy.written) {
        error(QStringLiteral("standard output: %1").arg(out.errorString()));
        return 1;
    }
    return reportRead(copy, path);
}

void refuseToShow(const QString &path, bool exists)
{
    error(QStringLiteral("%1: %2").arg(path, exists ? QStringLiteral("not a file")
                                                    : QStringLiteral("not found in the archive")));
}

#ifdef MOX_HAVE_TAR
// Writes the contents held of path to standard output, then says what went
// wrong reading them; the exit status.
int writeHeld(HeldContents &held, const QString &path)
{
    if (const int status = writeContents(held.bytes(), held.size(), path))
        return status;
    return reportRead(held.read(), path);
}

// What a tar read once shows at a path so far: as the tree would after an
// open, where a later member of the path replaces an earlier one.
enum class Shown { Nothing, NotAFile, HardLink, Unreadable, Contents };

// cat on a tar read once: the contents of the latest member of the path
// are held until the end, which shows the member the tree keeps. -1 when
// that is a hard link whose contents came with another member: the
// archive is then opened instead.
int catSequentially(MoxTar &tar, const QString &path)
{
    Shown shown = Shown::Nothing;
    HeldContents held;
    // The data the held contents came from, which a hard link may share.
    qint64 heldPosition = -1;
    qint64 heldSize = -1;
    bool stored = true;
    const bool read = tar.readSequentially([&](const MoxArchiveEntry &entry, const QString &,
                                               QIODevice *contents) {
        // As the tree finds it, which the path may reach in many ways, and
        // which a member of another path may change (a file that its path
        // turns into a directory).
        const MoxArchiveEntry *now = tar.directory()->entry(path);
        if (now != &entry) {
            if (!now)
                shown = Shown::Nothing;
            else if (!now->isFile() || isLink(now))
                shown = Shown::NotAFile;
            return true;
        }
        if (!entry.isFile() || isLink(&entry)) {
            shown = Shown::NotAFile;
            return true;
        }
        const auto &file = static_cast<const MoxArchiveFile &>(entry);
        if (!contents) {
            shown = heldPosition == file.position() && heldSize == file.size() ? Shown::Contents
                                                                               : Shown::HardLink;
            return true;
        }
        if (!contents->isOpen()) {
            shown = Shown::Unreadable;
            return true;
        }
        heldPosition = heldSize = -1;
        stored = held.hold(contents, file.size());
        if (!stored)
            return false;
        heldPosition = file.position();
        heldSize = file.size();
        shown = Shown::Contents;
        return true;
    });
    if (!stored) {
        error(QStringLiteral("%1: cannot hold the contents: %2").arg(path, held.storeError()));
        return 1;
    }
    if (!read) {
        error(tar.errorString());
        return 1;
    }
    switch (shown) {
    case Shown::Contents:
        return writeHeld(held, path);
    case Shown::HardLink:
        return -1;
    case Shown::Unreadable:
        error(QStringLiteral("%1: cannot read the contents").arg(path));
        return 1;
    case Shown::Nothing:
    case Shown::NotAFile:
        break;
    }
    refuseToShow(path, shown == Shown::NotAFile);
    return 1;
}
#endif

int cat(const Options &options)
{
    const QString &path = options.paths.first();
#ifdef MOX_HAVE_TAR
    if (TarPtr tar = sequentialTar(options)) {
        const int status = catSequentially(*tar, path);
        // A hard link on standard input: the stream has gone by.
        if (status >= 0 || isStandardStream(options.archive)) {
            if (status < 0)
                error(QStringLiteral("%1: cannot read the contents").arg(path));
            return status < 0 ? 1 : status;
        }
    }
#endif
    ArchivePtr archive = openForReading(options);
    if (!archive)
        return 1;
    const MoxArchiveEntry *entry = archive->directory()->entry(path);
    if (!entry || !entry->isFile() || isLink(entry)) {
        refuseToShow(path, entry);
        return 1;
    }
    const auto *file = static_cast<const MoxArchiveFile *>(entry);
    std::unique_ptr<QIODevice> dev(file->createDevice());
    if (!dev || (!dev->isOpen() && !dev->open(QIODevice::ReadOnly))) {
        error(QStringLiteral("%1: cannot read the contents").arg(path));
        return 1;
    }
    return writeContents(dev.get(), file->size(), path);
}

// Reads the size bytes of dev whole, so that the library checks what the
// format stores about the contents (a CRC-32): the last read fails
// otherwise. Empty when they were read, else what went wrong.
QString readFailure(QIODevice *dev, qint64 size, QByteArray &buffer, Progress *progress = nullptr)
{
    buffer.resize(int(qMin(size, chunkSize)));
    qint64 remaining = size;
    qint64 got = 0;
    while (remaining > 0) {
        got = dev->read(buffer.data(), qMin<qint64>(buffer.size(), remaining));
        if (got <= 0)
            break;
        remaining -= got;
        if (progress)
            progress->advance(got);
    }
    if (got < 0)
        return dev->errorString();
    if (remaining > 0)
        return QStringLiteral("%1 of %2 bytes could not be read").arg(remaining).arg(size);
    return QString();
}

int reportTested(const MoxArchive &archive, const Options &options, bool cutShort, int failures,
                 qint64 files)
{
    if (failures)
        return finish(archive, options, cutShort, 1);
    const int status = finish(archive, options, cutShort, 0);
    if (status == 0)
        print(QStringLiteral("%1: %2 files OK").arg(options.archive).arg(files));
    return status;
}

#ifdef MOX_HAVE_TAR
// test on a tar read once. What went wrong with members is said after what
// the archive says of itself, as after an open.
int testSequentially(MoxTar &tar, const Options &options)
{
    QStringList problems;
    // The files of the tree: the last member of a path is the one that counts.
    QHash<QString, bool> files;
    QByteArray buffer;
    const bool read = [&] {
        Progress progress(QStringLiteral("Testing"), -1, &tar);
        return tar.readSequentially(
            [&](const MoxArchiveEntry &entry, const QString &path, QIODevice *contents) {
                const QString name = treePath(path);
                const bool isFile = entry.isFile() && !isLink(&entry);
                files.insert(name, isFile);
                if (!isFile || !contents)
                    return true;
                const QString failure =
                    !contents->isOpen()
                        ? QStringLiteral("cannot read the contents")
                        : readFailure(contents, static_cast<const MoxArchiveFile &>(entry).size(),
                                      buffer);
                if (!failure.isEmpty())
                    problems << QStringLiteral("%1: %2: %3").arg(options.archive, name, failure);
                return true;
            });
    }();
    if (!read) {
        error(tar.errorString());
        return 1;
    }
    const bool cutShort = reportOpened(tar, options);
    for (const QString &problem : std::as_const(problems))
        error(problem);
    return reportTested(tar, options, cutShort, int(problems.size()),
                        std::count(files.cbegin(), files.cend(), true));
}
#endif

int test(const Options &options)
{
#ifdef MOX_HAVE_TAR
    if (TarPtr tar = sequentialTar(options))
        return testSequentially(*tar, options);
#endif
    ArchivePtr archive = openForReading(options);
    if (!archive)
        return 1;
    const bool cutShort = reportOpened(*archive, options);
    const FileList files = filesInArchiveOrder(archive->directory());
    Progress progress(QStringLiteral("Testing"), totalSize(files));
    QByteArray buffer;
    int failures = 0;
    for (const FileList::File &item : files.files) {
        const MoxArchiveFile *file = item.file;
        std::unique_ptr<QIODevice> dev(file->createDevice());
        const QString failure = !dev || (!dev->isOpen() && !dev->open(QIODevice::ReadOnly))
                                    ? QStringLiteral("cannot read the contents")
                                    : readFailure(dev.get(), file->size(), buffer, &progress);
        if (!failure.isEmpty()) {
            error(QStringLiteral("%1: %2: %3").arg(options.archive, files.path(item), failure));
            ++failures;
        }
    }
    return reportTested(*archive, options, cutShort, failures, files.files.size());
}

} // namespace Commands
