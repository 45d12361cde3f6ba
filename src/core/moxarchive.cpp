/*
 * Takes an archive from open() through its entry writes to close(), and leaves the byte layout to
 * calls a format implements, such as openArchive(), doWriteDir() and closeArchive(). The public
 * write calls first pass checkWritable(), and those that start an entry also pass
 * checkWriteName(), which cleans the name and compares it with the symbolic links recorded so far.
 * A named archive opened for writing goes into a QSaveFile, so the target is replaced only when
 * close() commits it. The first write that damages the archive is remembered in the private
 * object, discards that save file, blocks later writes and makes close() fail with the same
 * message. Device, save file and directory tree belong to one open archive, and the order in which
 * they are closed and deleted matters throughout.
 */
#include "moxarchive_p.h"
#include "moxarchiveentry_p.h"
#include "moxarchiveformat_p.h"
#include "moxarchivelog_p.h"

#include <MoxArchive/moxarchiveentry.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <utility>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString userName()
{
    const uid_t uid = getuid();
    // getpwuid() gives null for an id without an entry in the user database, as happens in
    // containers; the decimal id then stands in for the name. The result lies in storage the C
    // library reuses, so the name is copied at once.
    if (const passwd *pw = getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

QString groupName()
{
    const gid_t gid = getgid();
    if (const group *gr = getgrgid(gid))
        return QString::fromLocal8Bit(gr->gr_name);
    return QString::number(gid);
}

// The outcome of cleaning an entry name. checkWriteName() has a message for each fault, while
// cleanName() and noteLink() ask only whether the result is None.
enum class NameFault { None, Nothing, DotDot, Nul };

// Splits on "/", dropping empty and "." components; a trailing "/" marks a
// directory member in ZIP and is kept.
NameFault cleanEntryName(const QString &name, QString *clean)
{
    // Tested before the split, so a name with both a NUL and a ".." is reported for the NUL. On
    // any fault *clean is left untouched.
    if (name.contains(QChar(0)))
        return NameFault::Nul;
    QStringList kept;
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Refused rather than resolved: even "a/../b", which would stay inside the folder, is a
        // fault.
        if (part == QLatin1String(".."))
            return NameFault::DotDot;
        if (part != QLatin1String("."))
            kept << part;
    }
    // Reached for "", "/" and "./", for example. An accepted name therefore has at least one
    // component, which the constLast() calls on its keys rely on.
    if (kept.isEmpty())
        return NameFault::Nothing;
    *clean = kept.join(QLatin1Char('/'));
    // "/a//./b/" keeps "a" and "b", joins them to "a/b" and ends as "a/b/".
    if (name.endsWith(QLatin1Char('/')))
        *clean += QLatin1Char('/');
    return NameFault::None;
}

// A component as a case-insensitive, normalising file system sees it, so
// that "A" and "a/x" meet there too.
QString componentKey(const QString &component)
{
    // "E" followed by a combining acute accent composes to a single "É" and folds to "é", the same
    // key as a precomposed "é" gives.
    return component.normalized(QString::NormalizationForm_C).toCaseFolded();
}

// The keys of "a", "a/b", "a/b/c" for the clean name "a/b/c".
QStringList prefixKeys(const QString &clean)
{
    // The last key stands for the whole name. Empty parts are skipped, so the directory "a/" and
    // the link "a" share the key "a".
    QStringList keys;
    QString key;
    for (const QString &part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!key.isEmpty())
            key += QLatin1Char('/');
        key += componentKey(part);
        keys << key;
    }
    return keys;
}

// A name as a message shows it: a NUL would end the text there.
QString shown(const QString &name)
{
    QString text = name;
    return text.replace(QChar(0), QLatin1String("\\0"));
}

} // namespace

void setUnixTime32(MoxArchiveEntry *entry, uint seconds)
{
    // The value with all bits set means that no time is given, and the entry keeps the one it has.
    // The others are widened as unsigned: 0x80000000 becomes 2147483648, a time in 2038, and not a
    // negative one before 1970.
    if (seconds != uint(-1))
        MoxArchiveEntryPrivate::get(entry)->setUnixTime(qint64(seconds));
}

MoxArchivePrivate::MoxArchivePrivate(MoxArchive *parent)
    : q(parent), errorStr(QCoreApplication::translate("MoxArchivePrivate", "Unknown error"))
{}

MoxArchivePrivate::~MoxArchivePrivate()
{
    // A device the caller passed in is left alone. An owned one goes before the save file, since a
    // format's device may sit on top of that file. Deleting a QSaveFile that was not committed
    // discards what was written.
    if (deviceOwned) {
        delete dev;
        dev = nullptr;
    }
    delete saveFile;
    delete rootDir;
}

// Returns false with a SafetyError set when the name is refused; otherwise *stored is the name to
// hand to the format. Once the link "a" is written, "A/x" is refused in either use, "a" is refused
// as an EntryName and accepted as a LinkName.
bool MoxArchivePrivate::checkWriteName(const QString &name, NameUse use, QString *stored)
{
    // Any new entry ends the refused file; ZIP writes a link's target
    // through writeData().
    fileRefused = false;
    // This policy skips the comparison with earlier links as well as the cleaning.
    if (namePolicy == MoxArchive::NamesAsGiven) {
        *stored = name;
        return true;
    }
    QString clean;
    QString refusal;
    switch (cleanEntryName(name, &clean)) {
    case NameFault::None:
        break;
    case NameFault::Nothing:
        refusal = tr("Refusing the entry name \"%1\": nothing is left of it once leading "
                     "slashes and \".\" components are removed");
        break;
    case NameFault::DotDot:
        refusal = tr("Refusing the entry name \"%1\": a \"..\" component could place it "
                     "outside the folder the archive is extracted to");
        break;
    case NameFault::Nul:
        refusal = tr("Refusing the entry name \"%1\": it contains a NUL character, where "
                     "readers would cut it short");
        break;
    }
    // An empty refusal means that cleanEntryName() found no fault and that clean is filled in.
    if (!refusal.isEmpty()) {
        q->setError(MoxArchive::SafetyError, refusal.arg(shown(name)));
        return false;
    }

    *stored = clean;
    if (links.isEmpty())
        return true;
    const QStringList keys = prefixKeys(clean);
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Stops before the last key, which is the name itself and is judged by its use further down.
    // For "a/b/c" the keys "a" and "a/b" are looked up here.
    for (qsizetype i = 0; i + 1 < keys.size(); ++i) {
        if (links.contains(keys.at(i))) {
            // keys and parts are split alike, so key i covers the first i + 1 parts. The message
            // shows the spelling in the refused name: with a link "A" and the name "a/x" it says
            // "a".
            const QString link = parts.mid(0, i + 1).join(QLatin1Char('/'));
            q->setError(MoxArchive::SafetyError,
                        tr("Refusing the entry name \"%1\": it runs through the symbolic link "
                           "\"%2\" written earlier, which extractors may follow out of their "
                           "folder")
                            .arg(shown(name), link));
            return false;
        }
    }
    // A file or directory extracted over a link may be written through it;
    // a link replaces a link.
    if (use == EntryName && links.contains(keys.constLast())) {
        q->setError(MoxArchive::SafetyError,
                    tr("Refusing the entry name \"%1\": a symbolic link of that name was "
                       "written earlier, and extractors may write through it")
                        .arg(shown(name)));
        return false;
    }
    return true;
}

// Wraps the message set by the failed step in one that names the file and the likely cause; the
// error kind stays as it was. An archive on a bare device has no name to show and keeps the
// original message.
void MoxArchivePrivate::explainOpenFailure()
{
    if (fileName.isEmpty())
        return;
    const QFileInfo info(fileName);
    QString reason = tr("Cannot open %1: %2").arg(fileName, errorStr);
    if (error == MoxArchive::TruncatedError) {
        reason = tr("Cannot open %1: it is cut short at byte %2 (%3)")
                     .arg(fileName)
                     .arg(info.size())
                     .arg(errorStr);
    } else if (error == MoxArchive::FormatError && info.size() == 0) {
        // Handled ahead of the general format error, because an empty file would otherwise be
        // described as a wrong format or as damage.
        reason = tr("Cannot open %1: the file is empty (%2)").arg(fileName, errorStr);
    } else if (error == MoxArchive::FormatError) {
        const MoxArchiveFormatPrivate *format = MoxArchiveFormatPrivate::of(*q);
        // A second handle, so that the probe does not move the position of the archive's own
        // device. If the file cannot be opened again, or no format description is found, the
        // message falls back to "damaged".
        QFile file(fileName);
        if (format && file.open(QIODevice::ReadOnly) &&
            format->examine(MoxArchiveFormatProbe(&file)) == MoxArchiveFormatPrivate::NoEvidence)
            reason = tr("Cannot open %1: it is not in the %2 format (%3)")
                         .arg(fileName, format->name, errorStr);
        else
            reason = tr("Cannot open %1: it is damaged (%2)").arg(fileName, errorStr);
    }
    errorStr = reason;
}

// Undoes what open() set up. deviceOpenedHere tells whether this open() opened the device: one
// that the caller had already opened stays open.
void MoxArchivePrivate::dropFailedOpen(bool deviceOpenedHere)
{
    // The tree keeps what was read before the failure, as directory() shows;
    // the next open() or the destructor deletes it.
    mode = QIODevice::NotOpen;
    links.clear();
    if (saveFile)
        abortWriting();
    else if (dev && deviceOpenedHere)
        dev->close();
}

// Returns false in every case, so that a write function can end with it. It serves both open() on
// a read-only format and the default write functions below.
bool MoxArchivePrivate::refuseWriting()
{
    q->setError(MoxArchive::UnsupportedError, tr("This archive format can only be read"));
    return false;
}

// The gate in front of each public write call; operation only names the call in the log. False
// means that an error is set and that the format must not be called.
bool MoxArchivePrivate::checkWritable(const char *operation)
{
    if (!q->isOpen()) {
        q->setError(MoxArchive::OperationError,
                    tr("Application error: the archive must be open before being written into"));
        qCWarning(MOX_ARCHIVE_LOG).noquote() << operation << "failed: !isOpen()";
        return false;
    }
    // ReadWrite contains the WriteOnly bit, so appending passes this test too.
    if (!(mode & QIODevice::WriteOnly)) {
        q->setError(
            MoxArchive::OperationError,
            tr("Application error: attempted to write into an archive not open for writing"));
        qCWarning(MOX_ARCHIVE_LOG).noquote()
            << operation << "failed: !(mode() & QIODevice::WriteOnly)";
        return false;
    }
    // Damage is asked about first: after an earlier failure the caller gets that failure's message
    // again, and the cancel handling does not run a second time.
    return !refuseWritingWhenDamaged() && !cancelWriting();
}

// Returns true if the operation is to stop. By then the archive counts as damaged, so a cancel
// cannot be followed by further entries.
bool MoxArchivePrivate::cancelWriting()
{
    if (progress.advance(0))
        return false;
    // What was written of the archive is incomplete; a save file is
    // discarded, leaving the target as it was.
    if (memberAbandoned)
        memberAbandoned();
    // Comes after the format's hook because it may close and delete the device that the hook still
    // works with.
    markDamaged();
    return true;
}

// Keeps the data of a refused file out of the archive, where it would land behind the entry
// written before it. prepareWriting() sets the flag, and the next name checked clears it.
bool MoxArchivePrivate::refuseDataOfRefusedFile()
{
    if (!fileRefused)
        return false;
    q->setError(MoxArchive::SafetyError,
                tr("No file is being written: prepareWriting() refused its name"));
    return true;
}

// Stores the folded key of the whole path, the form checkWriteName() looks up. Links written under
// NamesAsGiven are recorded too, so they count if the policy changes while the archive is open.
void MoxArchivePrivate::noteLink(const QString &path)
{
    QString clean;
    if (cleanEntryName(path, &clean) == NameFault::None)
        links.insert(prefixKeys(clean).constLast());
}

void MoxArchivePrivate::noteLinksBelow(const MoxArchiveDirectory *top, const QString &prefix)
{
    // A loop rather than recursion: a hostile archive nests deeply.
    QList<std::pair<const MoxArchiveDirectory *, QString>> pending{{top, prefix}};
    while (!pending.isEmpty()) {
        // Taken by value, because append() below may move the list's elements. The order of the
        // visits does not matter, as the keys go into a set.
        const auto [dir, path] = pending.takeLast();
        for (const QString &name : dir->entries()) {
            const MoxArchiveEntry *entry = dir->entry(name);
            if (!entry)
                continue;
            const QString childPath = path.isEmpty() ? name : path + QLatin1Char('/') + name;
            // Tested before isDirectory(), so an entry with a link target is recorded and not
            // descended into.
            if (!entry->symLinkTarget().isEmpty())
                noteLink(childPath);
            else if (entry->isDirectory())
                pending.append({static_cast<const MoxArchiveDirectory *>(entry), childPath});
        }
    }
}

// The flag is set before abortWriting(), which clears saveFile. A second call finds no save file
// and leaves the flag set.
void MoxArchivePrivate::abandonWriting()
{
    // Only a named archive has something to discard; close() then reports
    // that nothing was saved.
    if (saveFile)
        writeAbandoned = true;
    abortWriting();
}

// Records the first failure only; later ones are mostly its consequences. Except for a cancel,
// whose error is filled in here, setError() must have been called before, since its kind and text
// are copied.
void MoxArchivePrivate::markDamaged()
{
    if (!damaged) {
        damaged = true;
        // A write that a cancel cut short (one a multi-threaded encoder
        // held) fails at its device; what damaged the archive is the cancel.
        if (progress.isStopped())
            progress.setCancelledError();
        damageKind = error;
        damageMessage = errorStr;
    }
    abandonWriting();
}

// Reports the kind of the first failure again, with its message in brackets, whatever the current
// error has become since.
bool MoxArchivePrivate::refuseWritingWhenDamaged()
{
    if (!damaged)
        return false;
    q->setError(damageKind, tr("Nothing more can be written: an earlier write failed and left "
                               "the archive damaged (%1)")
                                .arg(damageMessage));
    return true;
}

// Discards the save file, in an order that matters: cancel it, let the format drop its stream,
// close a device on top of it, then delete it. Afterwards dev is null while mode is unchanged, so
// isOpen() stays true until close(). Without a save file this does nothing.
void MoxArchivePrivate::abortWriting()
{
    if (!saveFile)
        return;
    saveFile->cancelWriting();
    // A format's device on top of the save file (a compressor) is closed
    // now, without finishing its stream where the format can: later it
    // would write into a deleted file.
    if (dev && dev != saveFile && deviceAbandoned)
        deviceAbandoned();
    if (dev && dev != saveFile)
        dev->close();
    delete saveFile;
    saveFile = nullptr;
    dev = nullptr;
}

MoxArchive::MoxArchive(const QString &fileName) : d(new MoxArchivePrivate(this))
{
    if (fileName.isEmpty())
        qCWarning(MOX_ARCHIVE_LOG) << "MoxArchive: No file name specified";
    d->fileName = fileName;
}

MoxArchive::MoxArchive(QIODevice *dev) : d(new MoxArchivePrivate(this))
{
    if (!dev)
        qCWarning(MOX_ARCHIVE_LOG) << "MoxArchive: Null device specified";
    d->dev = dev;
}

MoxArchive::~MoxArchive()
{
    delete d;
}

// Every failure returns false with the error set. Those after the device step go through
// dropFailedOpen(), so that isOpen() is false again.
bool MoxArchive::open(QIODevice::OpenMode mode)
{
    if (isOpen())
        close();
    d->error = NoError;
    // Keeps the level as it stands now; a later setCompressionLevel() changes compressionLevel
    // alone.
    d->levelAtOpen = d->compressionLevel;
    MoxArchiveEntryPrivate::forgetLocalDates();
    if (d->readOnlyFormat && (mode & QIODevice::WriteOnly)) {
        qCWarning(MOX_ARCHIVE_LOG) << "open failed: the format can only be read";
        d->refuseWriting();
        return false;
    }

    // Said before the format looks at the file, which it may do in
    // createDevice().
    if (!d->fileName.isEmpty() && (mode == QIODevice::ReadOnly || mode == QIODevice::ReadWrite)) {
        const QString problem = openProblem(d->fileName, mode);
        if (!problem.isEmpty()) {
            setError(OpenError, problem);
            return false;
        }
    }
    if (!d->fileName.isEmpty() && !createDevice(mode))
        return false;

    if (!d->dev) {
        setError(OpenError, MoxArchivePrivate::tr("No filename or device was specified"));
        return false;
    }

    // A save file was already opened by createDevice(), so this is false for it; dropFailedOpen()
    // discards it through saveFile instead.
    const bool deviceOpenedHere = !d->dev->isOpen();
    if (deviceOpenedHere && !d->dev->open(mode)) {
        setError(OpenError,
                 MoxArchivePrivate::tr("Could not open device in mode %1").arg(int(mode)));
        d->explainOpenFailure();
        d->dropFailedOpen(false);
        return false;
    }

    // Set before openArchive(), so the archive already counts as open while the format reads it.
    d->mode = mode;
    d->namesOutsideRoot = false;
    delete d->rootDir;
    d->rootDir = nullptr;
    d->writeAbandoned = false;
    d->damaged = false;
    d->links.clear();
    d->fileRefused = false;
    // Opening to write from scratch reads nothing.
    MoxProgressScope progress(mode != QIODevice::WriteOnly ? d : nullptr,
                              MoxArchiveProgress::Opening);
    if (!progress.done(openArchive(mode))) {
        // A cancel keeps its own message; explaining it as a failure to open the file would
        // mislead.
        if (d->error != CancelledError)
            d->explainOpenFailure();
        d->dropFailedOpen(deviceOpenedHere);
        return false;
    }
    // Appending below a link already in the archive is as unsafe as below
    // one written now.
    if (mode == QIODevice::ReadWrite)
        d->noteLinksBelow(rootDir(), QString());
    return true;
}

// Returns the reason why the file cannot be opened, or an empty string if none was found.
QString MoxArchive::openProblem(const QString &fileName, QIODevice::OpenMode mode)
{
    // Android's content URIs are no paths; QFile opens them.
    if (fileName.startsWith(QLatin1String("content://")))
        return QString();
    const QByteArray path = QFile::encodeName(fileName);
    const bool writing = mode & QIODevice::WriteOnly;
    struct stat status;
    if (::stat(path.constData(), &status) != 0) {
        // Saved at once, since building the message may make calls that change errno.
        const int reason = errno;
        // ReadWrite creates a missing file.
        if (reason == ENOENT && writing)
            return QString();
        if (reason == ENOENT)
            return MoxArchivePrivate::tr("Cannot open %1: it does not exist").arg(fileName);
        return MoxArchivePrivate::tr("Cannot open %1: %2").arg(fileName, qt_error_string(reason));
    }
    // Opening a directory for reading succeeds on POSIX systems, so the probe below would not
    // notice it.
    if (S_ISDIR(status.st_mode))
        return MoxArchivePrivate::tr("Cannot open %1: it is a directory").arg(fileName);
    // Non-blocking: a FIFO without a writer would wait here for one.
    const int fd = ::open(path.constData(), (writing ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
    // A real open() also covers what permission bits do not show, such as a read-only file system.
    // It uses neither O_CREAT nor O_TRUNC, so the file stays unchanged.
    if (fd < 0) {
        const int reason = errno;
        return MoxArchivePrivate::tr("Cannot open %1: %2").arg(fileName, qt_error_string(reason));
    }
    ::close(fd);
    return QString();
}

bool MoxArchive::createDevice(QIODevice::OpenMode mode)
{
    // Compares the whole set of flags: WriteOnly combined with Append, for example, matches no
    // case and is reported as unsupported.
    switch (int(mode)) {
    case QIODevice::ReadOnly:
    case QIODevice::ReadWrite:
        if (!d->fileName.isEmpty()) {
            setDevice(nullptr);
            d->dev = new QFile(d->fileName);
            // Has to follow setDevice(), which resets the flag. The QFile is still closed here;
            // open() opens it.
            d->deviceOwned = true;
        }
        return true;
    case QIODevice::WriteOnly: {
        if (d->fileName.isEmpty())
            return true;
        setDevice(nullptr);
        d->saveFile = new QSaveFile(d->fileName);
        // QSaveFile wants to create its temporary file beside the target, for which such a URI
        // offers no directory; the fallback lets it write to the target itself.
        if (d->fileName.startsWith(QLatin1String("content://")))
            d->saveFile->setDirectWriteFallback(true);
        if (!d->saveFile->open(QIODevice::WriteOnly)) {
            setError(OpenError, MoxArchivePrivate::tr("QSaveFile creation for %1 failed: %2")
                                    .arg(d->fileName, d->saveFile->errorString()));
            delete d->saveFile;
            d->saveFile = nullptr;
            return false;
        }
        // dev and saveFile now point to one object. deviceOwned stays false, so it is deleted
        // once, through saveFile.
        d->dev = d->saveFile;
        return true;
    }
    default:
        setError(UnsupportedError, MoxArchivePrivate::tr("Unsupported mode %1").arg(int(mode)));
        return false;
    }
}

// Finishes the format, then its device, then the save file, and resets the state even if one of
// these fails. The result is false if any write since open() damaged or abandoned the archive.
bool MoxArchive::close()
{
    if (!isOpen()) {
        setError(OperationError, MoxArchivePrivate::tr("Archive already closed"));
        return false;
    }

    bool result = true;
    // Stopping is safe where a save file, discarded, leaves the target as
    // it was; a format that writes back through its own save file says so.
    MoxProgressScope progress(d->mode & QIODevice::WriteOnly ? d : nullptr,
                              MoxArchiveProgress::Closing, -1, -1, d->saveFile != nullptr);
    // Null if an abandoned write has already taken the device away; there is nothing left for the
    // format to finish then.
    if (d->dev) {
        result = closeArchive();
        if (!result && d->mode == QIODevice::WriteOnly)
            d->abortWriting();
    }

    // Closing a device on top of the save file lets it pass on what it still buffers, so this
    // precedes the flush. The save file itself is ended by commit(), not by close().
    if (d->dev && d->dev != d->saveFile)
        d->dev->close();

    if (d->saveFile) {
        // commit() replaces the target even when its own last flush fails,
        // which would leave a truncated archive in place of the old one.
        if (!d->saveFile->flush()) {
            setError(IoError,
                     MoxArchivePrivate::tr("Writing failed: %1").arg(d->saveFile->errorString()));
            d->abortWriting();
            result = false;
        }
    }
    // Asked again because a failed flush has just deleted the save file.
    if (d->saveFile) {
        result = d->saveFile->commit();
        if (!result)
            setError(IoError, d->saveFile->errorString());
        delete d->saveFile;
        d->saveFile = nullptr;
    }

    if (d->deviceOwned) {
        delete d->dev;
        d->deviceOwned = false;
    }

    delete d->rootDir;
    d->rootDir = nullptr;
    // A caller's device is closed and forgotten, but not deleted.
    d->dev = nullptr;
    d->mode = QIODevice::NotOpen;
    d->links.clear();
    // A write that failed discarded the archive: the target was left as it
    // was, which is not a successful close. The message is the write's.
    if (d->writeAbandoned) {
        d->writeAbandoned = false;
        result = false;
    }
    // Whatever the format could still finish, a member is missing or cut.
    if (d->damaged) {
        d->damaged = false;
        setError(d->damageKind, d->damageMessage);
        result = false;
    }
    return progress.done(result);
}

bool MoxArchive::isOpen() const
{
    return d->mode != QIODevice::NotOpen;
}

bool MoxArchive::hasNamesOutsideRoot() const
{
    return d->namesOutsideRoot;
}

QIODevice::OpenMode MoxArchive::mode() const
{
    return d->mode;
}

QIODevice *MoxArchive::device() const
{
    return d->dev;
}

QString MoxArchive::fileName() const
{
    return d->fileName;
}

QString MoxArchive::errorString() const
{
    return d->errorStr;
}

const MoxArchiveDirectory *MoxArchive::directory() const
{
    return const_cast<MoxArchive *>(this)->rootDir();
}

MoxArchive::ArchiveError MoxArchive::error() const
{
    return d->error;
}

void MoxArchive::setErrorString(const QString &errorStr)
{
    setError(UnspecifiedError, errorStr);
}

void MoxArchive::setError(ArchiveError kind, const QString &errorStr)
{
    d->error = kind;
    d->errorStr = errorStr;
}

// Makes open() refuse any mode with the WriteOnly bit before the file is touched.
void MoxArchive::setReadOnlyFormat()
{
    d->readOnlyFormat = true;
}

// Deletes the previous device if it was owned. The new one counts as the caller's until
// deviceOwned is set afterwards, as createDevice() does.
void MoxArchive::setDevice(QIODevice *dev)
{
    if (d->deviceOwned)
        delete d->dev;
    d->dev = dev;
    d->deviceOwned = false;
}

// Takes ownership: the tree is deleted by the next setRootDir(), open() or close(), or by the
// destructor.
void MoxArchive::setRootDir(MoxArchiveDirectory *rootDir)
{
    delete d->rootDir;
    d->rootDir = rootDir;
}

MoxArchiveDirectory *MoxArchive::rootDir()
{
    if (!d->rootDir) {
        // Made on first use for a format that has set no tree. 040777 is the directory type bit
        // with full permissions for everyone.
        d->rootDir = new MoxArchiveDirectory(this, QStringLiteral("/"), 040777, QDateTime(),
                                             userName(), groupName(), QString());
    }
    return d->rootDir;
}

void MoxArchive::setNamePolicy(NamePolicy policy)
{
    d->namePolicy = policy;
}

MoxArchive::NamePolicy MoxArchive::namePolicy() const
{
    return d->namePolicy;
}

void MoxArchive::setThreadCount(int count)
{
    // 0 asks for one thread per core, and a negative count is treated the same: -3 becomes 0.
    d->threadCount = qMax(0, count);
}

int MoxArchive::threadCount() const
{
    return d->threadCount;
}

bool MoxArchive::setCompressionLevel(int level)
{
    // A refused level, such as 10, leaves the previous one in force.
    if (level != DefaultCompressionLevel && (level < 0 || level > 9)) {
        setError(OperationError,
                 MoxArchivePrivate::tr("Compression level %1 is out of range: use 0 (fastest) "
                                       "to 9 (smallest), or -1 for the format's default")
                     .arg(level));
        return false;
    }
    d->compressionLevel = level;
    return true;
}

int MoxArchive::compressionLevel() const
{
    return d->compressionLevel;
}

void MoxArchive::setProgress(MoxArchiveProgress *progress)
{
    d->progress.setObserver(progress);
}

MoxArchiveProgress *MoxArchive::progress() const
{
    return d->progress.observerSet();
}

QString MoxArchive::cleanName(const QString &name)
{
    QString clean;
    // The empty result is unambiguous, since an accepted name has at least one component.
    return cleanEntryName(name, &clean) == NameFault::None ? clean : QString();
}

// A refused name returns before the format sees it: nothing was written, so
// the archive stays valid and the save file is kept.

bool MoxArchive::writeDir(const QString &name, const QString &user, const QString &group,
                          mode_t perm, const QDateTime &atime, const QDateTime &mtime,
                          const QDateTime &ctime)
{
    QString stored;
    if (!d->checkWritable("doWriteDir") ||
        !d->checkWriteName(name, MoxArchivePrivate::EntryName, &stored))
        return false;
    // 040000 is the directory type bit, so a caller may pass plain permissions: 0755 arrives as
    // 040755.
    if (!doWriteDir(stored, user, group, perm | 040000, atime, mtime, ctime))
        return false;
    d->progress.countEntry();
    return true;
}

bool MoxArchive::writeSymLink(const QString &name, const QString &target, const QString &user,
                              const QString &group, mode_t perm, const QDateTime &atime,
                              const QDateTime &mtime, const QDateTime &ctime)
{
    QString stored;
    if (!d->checkWritable("doWriteSymLink") ||
        !d->checkWriteName(name, MoxArchivePrivate::LinkName, &stored))
        return false;
    if (!doWriteSymLink(stored, target, user, group, perm, atime, mtime, ctime))
        return false;
    // Recorded only once the format has written the link, and under its stored name, so that a
    // failed link does not block later names.
    d->noteLink(stored);
    d->progress.countEntry();
    return true;
}

// Writes a whole entry in one call. It uses the format's functions directly, so the checks run
// once and not again for the data and the end.
bool MoxArchive::writeFile(const QString &name, QByteArrayView data, mode_t perm,
                           const QString &user, const QString &group, const QDateTime &atime,
                           const QDateTime &mtime, const QDateTime &ctime)
{
    QString stored;
    if (!d->checkWritable("doPrepareWriting") ||
        !d->checkWriteName(name, MoxArchivePrivate::EntryName, &stored))
        return false;
    if (!doPrepareWriting(stored, user, group, data.size(), perm, atime, mtime, ctime)) {
        // The format may have written part of the entry's header by now, so the save file cannot
        // be kept.
        d->abandonWriting();
        return false;
    }
    // An empty file has no data call; its entry consists of what prepare and finish write.
    if (data.data() && data.size() != 0 && !doWriteData(data.data(), data.size()))
        return false;
    return doFinishWriting(data.size());
}

bool MoxArchive::prepareWriting(const QString &name, const QString &user, const QString &group,
                                qint64 size, mode_t perm, const QDateTime &atime,
                                const QDateTime &mtime, const QDateTime &ctime)
{
    QString stored;
    // The right side runs first: checkWriteName() clears the flag, then the outcome sets it anew.
    // An archive that is not writable sets it as well.
    d->fileRefused = !d->checkWritable("doPrepareWriting") ||
                     !d->checkWriteName(name, MoxArchivePrivate::EntryName, &stored);
    if (d->fileRefused)
        return false;
    const bool ok = doPrepareWriting(stored, user, group, size, perm, atime, mtime, ctime);
    if (!ok)
        d->abandonWriting();
    return ok;
}

bool MoxArchive::writeData(const char *data, qint64 size)
{
    if (!d->checkWritable("doWriteData") || d->refuseDataOfRefusedFile())
        return false;
    if (size <= MoxProgressTracker::writeSlice || !d->progress.isReporting()) {
        d->progress.count(size);
        return doWriteData(data, size);
    }
    // Followed, a long write goes in slices, with a look for a cancel
    // between them; the formats' output does not depend on the slicing.
    for (qint64 done = 0; done < size;) {
        // With a size of two and a half slices this makes three writes. The cancel is looked for
        // before the second and the third; checkWritable() has just done so for the first.
        const qint64 n = qMin(MoxProgressTracker::writeSlice, size - done);
        if ((done > 0 && d->cancelWriting()) || !doWriteData(data + done, n))
            return false;
        d->progress.count(n);
        done += n;
    }
    return true;
}

bool MoxArchive::writeData(QByteArrayView data)
{
    return writeData(data.data(), data.size());
}

bool MoxArchive::finishWriting(qint64 size)
{
    if (!d->checkWritable("doFinishWriting") || d->refuseDataOfRefusedFile())
        return false;
    if (!doFinishWriting(size))
        return false;
    d->progress.countEntry();
    return true;
}

// This and the next three serve formats that only read; a format that writes overrides them.
bool MoxArchive::doWriteDir(const QString &, const QString &, const QString &, mode_t,
                            const QDateTime &, const QDateTime &, const QDateTime &)
{
    return d->refuseWriting();
}

bool MoxArchive::doWriteSymLink(const QString &, const QString &, const QString &, const QString &,
                                mode_t, const QDateTime &, const QDateTime &, const QDateTime &)
{
    return d->refuseWriting();
}

bool MoxArchive::doPrepareWriting(const QString &, const QString &, const QString &, qint64, mode_t,
                                  const QDateTime &, const QDateTime &, const QDateTime &)
{
    return d->refuseWriting();
}

bool MoxArchive::doFinishWriting(qint64)
{
    return d->refuseWriting();
}

// Passes the bytes to the device unchanged, for formats that need no more. A short write counts as
// a failure, because the entry is then cut in the middle.
bool MoxArchive::doWriteData(const char *data, qint64 size)
{
    if (!d->dev || d->dev->write(data, size) != size) {
        setError(IoError,
                 MoxArchivePrivate::tr("Writing failed: %1")
                     .arg(d->dev ? d->dev->errorString() : MoxArchivePrivate::tr("no device")));
        // After setError(), whose kind and message it keeps for every later refusal and for
        // close().
        d->markDamaged();
        return false;
    }
    return true;
}

MoxArchiveDirectory *MoxArchive::findOrCreate(const QString &path)
{
    return MoxArchiveDirectoryPrivate::findOrCreate(this, path);
}

void MoxArchive::virtual_hook(int, void *) {}
