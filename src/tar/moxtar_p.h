#ifndef MOXTAR_P_H
#define MOXTAR_P_H

#include <MoxArchive/moxtar.h>

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

class MoxArchiveDirectory;
class MoxArchiveEntry;
class MoxArchiveFile;
class MoxCompressionDevice;
class MoxTarPaxAttributes;
class QFile;
class QTemporaryFile;

class MoxTarPrivate
{
public:
    explicit MoxTarPrivate(MoxTar *parent);
    ~MoxTarPrivate();

    // Reading. Every operation reads q->device().
    bool scan();
    // One block: 512 for a header, 0 for an end-of-archive block, -1 for a
    // checksum failure, else what the read returned.
    qint64 readHeaderBlock(char *buffer);
    bool readLongNameData(const char *buffer, QByteArray &text);
    qint64 readEntryHeader(char *buffer, QString &name, QString &linkName);
    // Reads the data of a pax header into attributes; false when the device
    // ends inside it.
    bool readPaxData(const char *buffer, MoxTarPaxAttributes &attributes);
    // The member a hard link names, when it was read before and is a file.
    const MoxArchiveFile *hardLinkTarget(char typeFlag, const QString &linkName);
    // Puts an entry read from path into the tree, or leaves it out with a
    // warning when the tree cannot take it.
    void attachEntry(MoxArchiveEntry *entry, const QString &path, qsizetype slash);
    // Moves past entry data; false when it runs beyond the device's end.
    bool skipTo(qint64 position);

    // Writing.
    bool checkWritable(const char *operation);
    bool isReadWrite() const;
    void composeHeader(char *buffer, const QByteArray &modeText, qint64 size, const QDateTime &date,
                       char typeFlag, const QByteArray &user, const QByteArray &group);
    void writeLongNameRecord(char *buffer, const QByteArray &text, char typeFlag,
                             const QByteArray &user, const QByteArray &group);
    bool writeEndOfArchive();

    // Compressed archives and the temporary copy.
    bool decompressToTempCopy(const QString &fileName);
    bool compressTempCopyBack(const QString &fileName);
    // Reads a plain tar file without a copy.
    bool openInPlace();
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

    // Bytes the last header read returned, so that appending starts at the
    // first end-of-archive block rather than behind it.
    qint64 lastReadCount = 0;
    // The size of the device being scanned.
    qint64 deviceSize = 0;
    // Entries may be written: the archive was opened for writing and, in
    // ReadWrite mode, its existing contents were read whole.
    bool writable = false;
    // The end-of-archive blocks are owed at close.
    bool endMarkerDue = false;
};

#endif
