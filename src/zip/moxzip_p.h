#ifndef MOXZIP_P_H
#define MOXZIP_P_H

#include <MoxArchive/moxzip.h>
#include <MoxArchive/moxzipfileentry.h>

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QSet>

class MoxArchiveDirectory;
class MoxArchiveEntry;
class MoxZipPieceWriter;

class MoxZipPrivate
{
    Q_DECLARE_TR_FUNCTIONS(MoxZip)

public:
    explicit MoxZipPrivate(MoxZip *parent);
    // Tells the base class how to let go of the member being written.
    void hookIntoBase();
    ~MoxZipPrivate();

    // What the writer remembers about a member it wrote itself, to patch its
    // local header and write its central header at close.
    struct WrittenMember
    {
        quint16 dosTime = 0;
        quint16 dosDate = 0;
        quint32 unixTime = 0;
        bool localZip64 = false;
        int nameLength = 0;
        // FlagDeflateFast or FlagDeflateMaximum, for the level.
        quint16 levelFlags = 0;
    };
    // The local header of a member that left the archive (replaced by a
    // later one of the same path): its bytes stay in the file and get their
    // real sizes, so that a forward scan still steps over them.
    struct OrphanHeader
    {
        qint64 headerStart = 0;
        quint32 crc = 0;
        qint64 compressedSize = 0;
        qint64 size = 0;
        bool localZip64 = false;
        int nameLength = 0;
    };

    bool prepareWriting(const QString &name, const QString &user, const QString &group, qint64 size,
                        mode_t perm, const QDateTime &atime, const QDateTime &mtime,
                        const QDateTime &ctime);
    bool writeData(const char *data, qint64 size);
    // One piece of the member started with expectingPieces set, encoded
    // on a worker (MoxZipPieceWriter).
    bool writePiece(const QByteArray &encoded, qint64 plainSize, quint32 pieceCrc);
    bool finishWriting();
    bool closeArchive();
    void resetWriter();
    // The method of a member started now: 8 (deflate) or 0 (stored), from
    // setCompression() and the archive's compression level.
    int memberMethod() const;

    // While reading: a member the tree lets go of (replaced by a later one of
    // its path) is kept in released, to leave fileList in one pass after the
    // read, as removing each at once costs time quadratic in the duplicates.
    bool keepReleased(MoxArchiveEntry *entry);
    void dropReleased();
    // After reading: index the members by path, for replacement on append.
    void indexMembers();
    // After reading: members of a method that is not decoded stay in the
    // tree, unreadable; the open succeeds with UnsupportedError naming them.
    void reportUndecodableMembers();
    // findOrCreate(folder) turns empty files on the folder's path into
    // directories, deleting them: such files leave the member list first.
    void forgetFilesBlocking(const QString &folder);
    // Opened ReadWrite: keeps the central header at recordStart of the
    // member whose local header is at localHeaderStart, to be written again
    // as it was, extra fields, flags and comment included.
    void keepCentralRecord(qint64 localHeaderStart, qint64 recordStart, qint64 length);

    quint32 crc = 0;
    MoxZipFileEntry *currentFile = nullptr;
    QIODevice *currentDevice = nullptr;
    QList<MoxZipFileEntry *> fileList;
    int compression = 8;
    int extraField = 0;
    qint64 offset = 0;

    bool compressing = false; // currentDevice is our deflating device
    // prepareWriting() starts a member written by writePiece(); the
    // current member is one.
    bool expectingPieces = false;
    bool piecesMember = false;
    MoxZipPieceWriter *pieceWriter = nullptr;
    qint64 currentBytes = 0;  // uncompressed bytes of the current member
    QHash<QString, MoxZipFileEntry *> memberByPath;
    QHash<const MoxZipFileEntry *, WrittenMember> written;
    QList<OrphanHeader> orphans;
    QSet<MoxZipFileEntry *> released;
    // Directory members of an archive opened ReadWrite: the tree holds them
    // as directories, these entries (owned here, not in the tree) keep them
    // in the rewritten central directory.
    QList<MoxZipFileEntry *> directoryMembers;
    // The central headers of the members read, by local header offset.
    QHash<qint64, QByteArray> keptCentral;

    MoxZip *q;

private:
    // Leaves the failure on the archive; false, for the write calls to return.
    bool fail(MoxArchive::ArchiveError kind, const QString &message);
    // fail() for a device that refused a seek or a write.
    bool failIo(const QString &message);
    // Fails with the member being written dropped and the archive marked
    // damaged: its bytes on the device are not a whole member.
    bool failDamaged(MoxArchive::ArchiveError kind, const QString &message);
    bool checkWritable();
    MoxArchiveDirectory *parentFor(const QString &name, QString *ownName);
    void replaceMember(const QString &name, MoxArchiveDirectory *parent);
    void forgetMember(MoxZipFileEntry *entry);
    QByteArray localHeader(const MoxZipFileEntry *entry, const QByteArray &encodedName,
                           const WrittenMember &info, const QDateTime &atime,
                           const QDateTime &ctime) const;
    QByteArray centralHeader(const MoxZipFileEntry *entry) const;
    bool openCompressionDevice();
    bool finishCompressionDevice();
    bool failTooLarge();
    // The flags bits 1 and 2 of a deflated member at the archive's level,
    // as Info-ZIP's zip sets them.
    quint16 levelFlags() const;
    void dropCurrentMember();
    bool patchLocalHeader(qint64 headerStart, int nameLength, quint32 crc, qint64 compressedSize,
                          qint64 size, bool localZip64);
    bool writeEndRecords(qint64 centralStart, qint64 centralSize);
    void truncateDevice();
};

#endif
