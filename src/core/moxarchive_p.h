#ifndef MOXARCHIVE_P_H
#define MOXARCHIVE_P_H

#include <MoxArchive/moxarchive.h>

#include "moxarchiveprogress_p.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSet>

#include <functional>

class MoxArchiveEntry;
class QSaveFile;
struct MoxLocalStat;

// Implemented by a format whose file contents can be encoded apart from the
// archive, in pieces on worker threads, and written in order later (ZIP):
// addLocalDirectory() with several threads goes through it.
class MoxPieceWriter
{
public:
    // Encodes one piece of a file: \a dictionary holds the bytes before it
    // in the file (at most 32 KiB), \a last says no piece follows. Runs on
    // worker threads, so it must not touch the archive. A file in a single
    // piece comes out byte for byte as the format's writeData() makes it.
    // The CRC-32 of data goes to *crc.
    using Encoder = std::function<QByteArray(QByteArrayView data, QByteArrayView dictionary,
                                             bool last, quint32 *crc)>;

    virtual ~MoxPieceWriter() = default;
    // The encoder for the archive's current settings.
    virtual Encoder pieceEncoder() const = 0;
    // While set, prepareWriting() starts a member whose contents arrive
    // through writePiece(), encoded, up to finishWriting().
    virtual void expectPieces(bool expect) = 0;
    // Writes one encoded piece of \a plainSize bytes with CRC-32 \a crc.
    virtual bool writePiece(const QByteArray &encoded, qint64 plainSize, quint32 crc) = 0;
};

class MoxArchivePrivate
{
    // The messages of the base class and of the code it shares with every format.
    Q_DECLARE_TR_FUNCTIONS(MoxArchive)

public:
    explicit MoxArchivePrivate(MoxArchive *parent);
    ~MoxArchivePrivate();

    // Discards a half-written save file: the target stays as it was.
    void abortWriting();
    // abortWriting() after a failed write; the following close() fails.
    void abandonWriting();
    // After a write that left bytes on the device no reader may take for a
    // whole member (a failed device write, a member of the wrong size):
    // abandonWriting(), every later write call fails, and so does close(),
    // with the message the format set first. Call after setting the error.
    void markDamaged();
    // True, with the damage's kind and message, once markDamaged() was called.
    bool refuseWritingWhenDamaged();

    // What a name is written as: an entry of its own, or a link.
    enum NameUse { EntryName, LinkName };
    // The name handed to the format for \a name under the name policy;
    // false, with SafetyError set, when it is refused.
    // False, with a warning naming the operation, unless the archive is open
    // in a writing mode: every format relies on this one check.
    bool checkWritable(const char *operation);
    // True, after markDamaged(), when a cancel stops the operation running.
    bool cancelWriting();
    // The answer of a format that can only be read: UnsupportedError.
    bool refuseWriting();
    bool checkWriteName(const QString &name, NameUse use, QString *stored);
    // True, with SafetyError set, while the file prepareWriting() refused
    // would be written to.
    bool refuseDataOfRefusedFile();
    // A link written (or, in ReadWrite mode, found) at \a path.
    void noteLink(const QString &path);
    // The links of the tree below \a dir, for an archive opened ReadWrite.
    void noteLinksBelow(const MoxArchiveDirectory *dir, const QString &prefix);

    // After the format refused the file: its message, behind the file's
    // name and what the kind of failure says about the file.
    void explainOpenFailure();
    // After a failed open(): isOpen() is false, and a device open() opened
    // is closed again.
    void dropFailedOpen(bool deviceOpenedHere);

    static MoxArchivePrivate *get(MoxArchive *archive) { return archive->d; }
    // addLocalFile() of a file already stat()ed as local.
    bool addLocalFile(const QString &fileName, const QString &destName, const MoxLocalStat &local);
    // The archive's setError(), for the helpers of the base class.
    void setError(MoxArchive::ArchiveError kind, const QString &message)
    {
        q->setError(kind, message);
    }

    MoxArchive *q;
    MoxArchiveDirectory *rootDir = nullptr;
    QSaveFile *saveFile = nullptr;
    QIODevice *dev = nullptr;
    QString fileName;
    QIODevice::OpenMode mode = QIODevice::NotOpen;
    bool deviceOwned = false;
    QString errorStr;
    MoxArchive::ArchiveError error = MoxArchive::NoError;
    bool readOnlyFormat = false;
    bool writeAbandoned = false;
    // markDamaged() was called since open(); why.
    bool damaged = false;
    MoxArchive::ArchiveError damageKind = MoxArchive::NoError;
    QString damageMessage;
    MoxArchive::NamePolicy namePolicy = MoxArchive::CleanNames;
    // setThreadCount(): 1, 0 for all cores, or more.
    int threadCount = 1;
    // setCompressionLevel(): -1 for the formats' defaults, or 0..9; and
    // the level when open() was last called, for the formats that take it
    // there.
    int compressionLevel = MoxArchive::DefaultCompressionLevel;
    int levelAtOpen = MoxArchive::DefaultCompressionLevel;
    // Link paths written since open(), as linkKey() gives them: a later
    // entry at or below one could be written through the link.
    QSet<QString> links;
    // prepareWriting() refused the name: the data a caller writes for that
    // file anyway must not reach the device.
    bool fileRefused = false;
    // Set by a format that keeps pointers into the tree: called with each
    // entry the tree lets go of (replaced by a later member of its path, or
    // an empty file where a path needs a directory) before it is deleted.
    // Returning true takes the entry over instead.
    std::function<bool(MoxArchiveEntry *)> entryReleased;
    // The numeric owner and group of the local file addLocalFile() or
    // addLocalDirectory() is writing, for formats that store ids; -1 while
    // the write calls are called otherwise.
    qint64 localUid = -1;
    qint64 localGid = -1;
    // Set by a format that stores FIFOs (written with S_IFIFO in the mode);
    // addLocalDirectory() leaves them out, with a warning, elsewhere.
    bool storesFifos = false;
    // Set by a format whose entries carry the owner names the archive
    // records (tar); elsewhere user() and group() are the reading process's,
    // and extraction goes by the recorded ids alone.
    bool recordsOwnerNames = false;
    // Set when a member read had a name starting with "/" or holding a
    // ".." component, which the tree and extraction keep below the root.
    bool namesOutsideRoot = false;
    // Set by a format that stores hard links (tar): writes the member name,
    // already checked, sharing the data of the member target written
    // earlier. addLocalDirectory() stores a file it meets again under
    // another name this way; without it the contents are stored again.
    std::function<bool(const QString &name, const QString &target, const QString &user,
                       const QString &group, mode_t perm, const QDateTime &mtime)>
        hardLinkWriter;
    // Set by a format that takes file contents encoded elsewhere; owned by
    // the format.
    MoxPieceWriter *pieceWriter = nullptr;
    // Set by a format that must let go of the member it is writing (its
    // encoder on the device) when a cancel stops the writing half-way,
    // before the save file is discarded.
    std::function<void()> memberAbandoned;
    // Set by a format whose device on the save file encodes (a compressed
    // tar): stops it without finishing when the save file is discarded.
    std::function<void()> deviceAbandoned;
    // The observer of the long operations and what the running one did.
    MoxProgressTracker progress{this};
};

// 32-bit Unix time as used by the ZIP and ar headers, all bits set meaning
// "no time", as the entry's date; converted to local time only when asked.
void setUnixTime32(MoxArchiveEntry *entry, uint seconds);

#endif
