#ifndef MOXTAR_P_H
#define MOXTAR_P_H

#include <MoxArchive/moxarchiveprogress.h>
#include <MoxArchive/moxtar.h>

#include "tar/moxtarpax_p.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class MoxArchiveDirectory;
class MoxArchiveEntry;
class MoxArchiveFile;
class MoxCompressionDevice;
class MoxTarBlockReader;
class MoxTarSparseMap;
class QFile;
class QTemporaryFile;
namespace MoxTarTempSpace {
struct Space;
}

// A member as its headers describe it.
struct MoxTarMember
{
    char typeFlag = '0';
    // The name without its directory, and the whole path.
    QString name;
    QString path;
    // The header's name ended in a slash.
    bool nameIsDirectory = false;
    QString linkName;
    int mode = 0;
    // Seconds since 1970, when the member has a time.
    qint64 mtime = 0;
    bool hasMtime = false;
    QString user;
    QString group;
    qint64 uid = -1;
    qint64 gid = -1;
    // Where the data starts in the device, and its size.
    qint64 position = 0;
    qint64 dataSize = 0;
    // The device ends inside the data.
    bool dataCutShort = false;
    // The map of a GNU sparse member, whose data is the packed runs.
    std::shared_ptr<const MoxTarSparseMap> sparse;
};

class MoxTarPrivate
{
    Q_DECLARE_TR_FUNCTIONS(MoxTar)

public:
    explicit MoxTarPrivate(MoxTar *parent);
    ~MoxTarPrivate();

    // Reading. The scan reads q->device(), or the stream a reader pulls
    // through, whose positions are those of q->device().
    bool scan();
    bool scan(MoxTarBlockReader &reader);
    bool scanMembers();
    // What the scan carries from one member to the next.
    struct ScanState
    {
        MoxTarPaxAttributes global;
        MoxTarPaxAttributes next;
        // False once the scan failed, with the error set.
        bool ok = true;
    };
    void beginScan(ScanState &state);
    // Reads the headers of the next member into member, leaving the input
    // at its data; false at the end of the archive, where it is cut short
    // (reported) and on a failure (state.ok false).
    bool readMember(ScanState &state, MoxTarMember &member);
    // Makes member's entry and puts it into the tree: the entry then at its
    // path, null when it was left out.
    MoxArchiveEntry *addMember(const MoxTarMember &member);
    // Ends the scan inside or behind the data of member, cut short.
    void endAtCut(const MoxTarMember &member);

    // Reading once from front to back (moxtarsequential.cpp): the entries
    // go to visitor as they are read; finished, when given, runs on the
    // whole tree once the archive was read to its end, and its result is
    // the call's.
    // operation is what a progress observer hears of the pass.
    bool readOnce(MoxArchiveProgress::Operation operation, const MoxTar::EntryVisitor &visitor,
                  const std::function<bool(const MoxArchiveDirectory *)> &finished);
    bool readOnceFrom(QIODevice *source, const MoxTar::EntryVisitor &visitor,
                      const std::function<bool(const MoxArchiveDirectory *)> &finished);
    // The device the archive reads, open for the pass: a file made here
    // into owned, or the caller's device; *openedHere tells whether it
    // was opened here, to be closed afterwards.
    QIODevice *sequentialSource(std::unique_ptr<QIODevice> &owned, bool *openedHere);
    // Gives member's entry, already in the tree, and its contents to
    // visitor; the visitor's verdict.
    bool visitMember(const MoxTar::EntryVisitor &visitor, const MoxArchiveEntry &entry,
                     const QString &path);
    // What the next header read found.
    enum class Block {
        Header,
        // An end-of-archive block, or the device's end at a block boundary.
        End,
        // The device ends inside a header or inside the data of a long name
        // or pax record: what follows is lost.
        CutShort,
        // A block whose checksum fails.
        Invalid,
        ReadFailed,
    };
    Block readHeaderBlock(char *buffer);
    // The text of a long-name record; Header when read, End when the record
    // is refused and skipped, CutShort when the device ends inside it.
    Block readLongNameData(const char *buffer, QByteArray &text);
    Block readEntryHeader(char *buffer, QString &name, QString &linkName);
    // Reads the data of a pax header into attributes; false when the device
    // ends inside it.
    bool readPaxData(const char *buffer, MoxTarPaxAttributes &attributes);
    // Reads the map of a GNU sparse member into member, which then has the
    // packed data's size; false, with the archive cut short, when the
    // device ends inside the map. Defined in moxtarsparse.cpp.
    bool readSparseMap(const char *buffer, const MoxTarPaxAttributes &pax, const QString &path,
                       MoxTarMember &member);
    // The entry of a member, of the kind its type flag alone says; null for
    // a link that has nothing to point at.
    MoxArchiveEntry *createEntry(const MoxTarMember &member);
    // A hard link to the file or symbolic link of that name read before;
    // null when there is none.
    MoxArchiveEntry *createHardLink(const MoxTarMember &member);
    static bool isDirectory(const MoxTarMember &member);
    // The file type bits of a device or FIFO member's type flag; 0 for
    // other flags.
    static int specialFileType(char typeFlag);
    // Puts an entry read from path into the tree, or leaves it out with a
    // warning when the tree cannot take it.
    // Returns the entry then at the path (a directory read again keeps the
    // earlier one), or null when it was left out.
    MoxArchiveEntry *attachEntry(MoxArchiveEntry *entry, const QString &path, qsizetype slash);
    // Moves past entry data; false when it runs beyond the device's end.
    bool skipTo(qint64 position);
    // Records that the archive ends early, inside the data of member (or,
    // when empty, after the last member read), as a TruncatedError.
    void reportCutShort(const QString &member = QString());

    // Writing.
    // Tells the base class what tar stores beyond other formats: FIFOs,
    // hard links, owner names.
    void announceAbilities();
    bool checkWritable(const char *operation);
    bool isReadWrite() const;
    void composeHeader(char *buffer, const QByteArray &modeText, qint64 size, const QDateTime &date,
                       char typeFlag, const QByteArray &user, const QByteArray &group,
                       quint64 uid = 0, quint64 gid = 0);
    bool writeLongNameRecord(char *buffer, const QByteArray &text, char typeFlag,
                             const QByteArray &user, const QByteArray &group);
    // What one member's header holds; every kind of member is written by
    // writeMemberHeader(), long-name records included.
    struct MemberHeader
    {
        QString name;
        QString linkTarget; // for types '1' and '2'
        char typeFlag = '0';
        char modeFill = ' ';
        mode_t perm = 0;
        qint64 size = 0;
        QDateTime mtime;
        QString user;
        QString group;

        static MemberHeader of(const QString &name, char typeFlag, mode_t perm,
                               const QDateTime &mtime, const QString &user, const QString &group)
        {
            MemberHeader header;
            header.name = name;
            header.typeFlag = typeFlag;
            header.perm = perm;
            header.mtime = mtime;
            header.user = user;
            header.group = group;
            return header;
        }
    };
    // The numeric ids a member of user and group is written with.
    void ownerIds(const QString &user, const QString &group, quint64 *uid, quint64 *gid);
    bool writeMemberHeader(const MemberHeader &header);
    // The pax records a header needs for the values its fields cannot hold
    // (a size of 8 GiB or more, a time before 1970 or from 2242 on, an id
    // beyond 7 octal digits); empty when it needs none.
    static QByteArray paxRecords(qint64 size, qint64 seconds, quint64 uid, quint64 gid);
    bool writePaxRecord(char *buffer, const QByteArray &records, const QByteArray &user,
                        const QByteArray &group);
    // False, with OperationError set, unless a file member is open.
    bool checkMemberOpen();
    // The data written for the open member so far fits its announced size.
    bool writeMemberData(const char *data, qint64 size);
    // Pads the open member to a whole block; fails, marking the archive
    // damaged, when its data did not reach the size announced.
    bool finishMember();
    bool failDamaged(MoxArchive::ArchiveError kind, const QString &message);
    bool writeEndOfArchive();

    // Compressed archives and the temporary copy.
    bool decompressToTempCopy(const QString &fileName, bool scanAlong);
    // False, with the error set, when the decompressed stream has grown
    // beyond the ceiling.
    bool withinCeiling(const QString &fileName, qint64 uncompressed);
    // Sets the error of a compressed stream that cannot be decoded; a
    // device with no file name is "the archive".
    void failCorrupt(const QString &fileName);
    // False, with the error set, when writing bytes more into the copy
    // would leave less than the reserve free on its file system.
    bool roomForCopy(const QString &fileName, qint64 written, qint64 bytes);
    // Sets the error of a copy that needed more than the space left.
    void failRoom(const QString &fileName, qint64 needed, const MoxTarTempSpace::Space &space);
    // reason: why the write failed, else the copy's own error string.
    void failCopyWrite(const QString &reason = QString());
    bool compressTempCopyBack(const QString &fileName);
    // Reads a plain tar file without a copy.
    bool openInPlace();
    // A caller's device that is sequential or holds a compressed stream is
    // read whole into the temporary copy, which the scan and the members
    // then read in its place; the device itself comes back at close.
    bool copyCallerDevice();
    // Appends what source delivers, to its end, to the temporary copy,
    // waiting for a pipe or socket to deliver more.
    bool copyWhole(QIODevice *source);
    void restoreCallerDevice();
    // A new, open, empty temporary copy.
    void makeTempCopy();
    // Decompresses input into the temporary copy; name is for messages.
    // With scanAlong, the scan reads the stream as it goes into the copy,
    // which it then never reads again, and scannedAlong holds its result.
    bool fillTempCopy(MoxCompressionDevice &input, const QString &name, bool scanAlong);
    struct CopyFill;
    // Up to max bytes more of the decompressed stream into data, written
    // to the copy too; 0 at the stream's end, where it is cut short
    // (copyCutShort) and on a failure (copyFailed, with the error set).
    qint64 pullIntoCopy(CopyFill &fill, char *data, qint64 max);
    // Sets the error of the copy's writer, which failed.
    void failWriter(const CopyFill &fill);
    // Deletes the temporary copy, the compressing device and the plain file.
    void releaseDevices();

    MoxTar *q;
    // A set, so that naming many directories costs no more than writing them.
    QSet<QString> writtenDirs;
    qint64 appendOffset = 0;
    QTemporaryFile *tempCopy = nullptr;
    QString compressionMime;
    QByteArray streamFileName;
    MoxCompressionDevice *compressingDevice = nullptr;
    // The tar file read in place, owned.
    QFile *plainFile = nullptr;
    // The caller's device while the temporary copy stands in for it.
    QIODevice *callerDevice = nullptr;

    // Names looked up for the numeric ids of members written; -1 for one
    // the system does not know.
    QHash<QString, qint64> userIds;
    QHash<QString, qint64> groupIds;

    // The ceiling of the decompressed stream; 0 for none.
    qint64 maximumUncompressedSize = 0;
    // The compressed stream ended early; the copy holds what came before.
    bool copyCutShort = false;
    // The scan found the archive cut short.
    bool cutShort = false;
    // The path of the last member read, for messages.
    QString lastMember;
    // A long name and link read before a pax header, for the member after it.
    QString carriedName;
    QString carriedLink;
    // The owner names of the last header, as stored and as text: most
    // archives name one owner throughout, which then costs a comparison
    // per member rather than a conversion.
    struct OwnerName
    {
        bool decoded = false;
        QByteArray stored;
        QString text;
        const QString &of(QByteArrayView field);
    };
    OwnerName lastUser;
    OwnerName lastGroup;

    // Bytes the last header read returned, so that appending starts at the
    // first end-of-archive block rather than behind it.
    qint64 lastReadCount = 0;
    // What the scan reads through while it runs.
    MoxTarBlockReader *input = nullptr;
    // The compressed stream could not be copied whole: it is damaged, too
    // large, or the copy could not be written.
    bool copyFailed = false;
    enum class Scanned { No, Ok, Failed };
    Scanned scannedAlong = Scanned::No;
    // Entries may be written: the archive was opened for writing and, in
    // ReadWrite mode, its existing contents were read whole.
    bool writable = false;
    // The end-of-archive blocks are owed at close.
    bool endMarkerDue = false;
    // The file member prepareWriting() started and finishWriting() has not
    // ended: its path, announced size and the bytes written so far.
    bool memberOpen = false;
    QString memberPath;
    qint64 memberSize = 0;
    qint64 memberWritten = 0;
    // Where the headers of the last member written start: a damaged archive
    // ends there.
    qint64 memberStart = 0;
};

#endif
