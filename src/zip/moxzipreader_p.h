#ifndef MOXZIPREADER_P_H
#define MOXZIPREADER_P_H

#include <MoxArchive/moxarchive.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

#include "zip/moxziprecords_p.h"

class MoxZip;
class MoxZipPrivate;
class QIODevice;

// The reader: finds the central directory from the end record, as the
// other ZIP readers do, and takes each member from its central header and
// the local header at the offset that header gives. Where no end record
// leads to a central directory, a walk over the records from the first byte
// finds it instead. Lives for one openArchive call.
class MoxZipReader
{
    Q_DECLARE_TR_FUNCTIONS(MoxZip)

public:
    MoxZipReader(MoxZip *zip, MoxZipPrivate *d);

    bool read();

private:
    // What a local header says about its member.
    struct LocalFileInfo
    {
        qint64 headerStart = 0;
        qint32 mtime = 0;
        quint16 flags = 0;
        quint16 method = 0;
        qint64 compressedSize = 0;
        qint64 size = 0;
        quint16 nameLength = 0;
        quint16 extraLength = 0;
        qint64 zip64UncompressedSize = 0;
        qint64 zip64CompressedSize = 0;
        // From the Unix extra fields; -1 when none gives them.
        qint64 uid = -1;
        qint64 gid = -1;
        bool timestampSeen = false;
        bool zip64Seen = false;
    };
    // The 64-bit values a central header's ZIP64 record supplies.
    struct CentralSizes
    {
        qint64 compressedSize = 0;
        qint64 size = 0;
        qint64 headerOffset = 0;
        bool sizeMissing = false; // all ones, but not in a ZIP64 record
        bool compressedSizeMissing = false;
    };
    // What a central header says about its member.
    struct CentralInfo
    {
        // Points into the central directory's bytes, valid while the header
        // is read.
        QByteArrayView rawName;
        QString path;
        quint8 host = 0;
        quint16 flags = 0;
        quint16 method = 0;
        quint32 crc = 0;
        quint32 externalAttributes = 0;
        CentralSizes sizes;
    };
    // Where the central directory lies, and what to add to the offsets it
    // records to get positions in the file (other data in front of the
    // archive). end is -1 when only the record behind the last central
    // header marks it; count -1 when no end record gave it.
    struct CentralDirectory
    {
        qint64 start = 0;
        qint64 end = -1;
        qint64 correction = 0;
        qint64 count = -1;
    };
    // The bytes a member's local header and data take, or (no path) the
    // central directory's.
    struct Extent
    {
        qint64 start = 0;
        qint64 end = 0;
        QString path;
    };
    enum class Scan { DataDescriptorOnly, AnyHeader, LocalHeaderOnly };

    // Finding the central directory from the end of the file.
    bool locateFromEnd(CentralDirectory *cd);
    bool tryEndRecord(qint64 pos, const char *record, CentralDirectory *cd);
    qint64 findZip64EndRecord(qint64 endRecordPos);
    bool tryCentralStart(qint64 end, qint64 size, qint64 recordedOffset, qint64 count,
                         CentralDirectory *cd);
    quint32 signatureAt(qint64 pos);

    // Finding it by walking the records from the first byte.
    bool scanForCentralDirectory(CentralDirectory *cd);
    bool skipLocalHeader(qint64 headerStart);
    bool skipMemberData(quint16 flags, quint32 compressedSize, const LocalFileInfo &info);
    bool checkFollowingRecord(const LocalFileInfo &info);
    bool skipLeadingData(qint64 from);
    static void readUnixOwner(const char *data, int size, LocalFileInfo &info);
    static bool parseZip64Local(QByteArrayView extra, LocalFileInfo &info);
    qint64 findSignature(Scan scan, int *kind);
    bool findNextHeader(Scan scan, const LocalFileInfo &info);
    int matchHeaderSignature(const char *three, Scan scan) const;
    bool positionAtMatch(int kind, qint64 signaturePos, const LocalFileInfo &info);

    // Reading the members.
    bool readCentralDirectory(const CentralDirectory &cd);
    bool readCentralHeader(qint64 headerStart, const CentralDirectory &cd, qint64 *next);
    bool readCentralSizes(const char *header, QByteArrayView extra, CentralSizes *sizes);
    qint64 localHeaderPosition(const QString &path, qint64 recordedOffset,
                               const CentralDirectory &cd);
    bool readLocalHeader(const CentralInfo &central, qint64 headerStart, LocalFileInfo *info,
                         QByteArrayView *name);
    bool parseLocalExtra(QByteArrayView extra, LocalFileInfo &info);
    void compareHeaders(const CentralInfo &central, const LocalFileInfo &local,
                        QByteArrayView localName) const;
    bool locateData(const QString &path, const CentralSizes &sizes, const LocalFileInfo &local,
                    qint64 *dataStart);
    bool checkOverlaps(qint64 centralStart, qint64 centralEnd);
    bool placeEntry(const CentralInfo &central, const LocalFileInfo &local, qint64 dataStart);
    QByteArray readLinkTarget(const CentralInfo &central, qint64 dataStart);

    // Bytes of the file read in blocks, valid up to the next call on the
    // same window.
    struct Window
    {
        QByteArray bytes;
        qint64 start = 0;
    };
    const char *windowBytes(Window *w, qint64 pos, qint64 length, qint64 block);
    const char *centralBytes(qint64 pos, qint64 length);
    const char *localBytes(qint64 pos, qint64 length);
    bool seekTo(qint64 pos);
    bool fail(MoxArchive::ArchiveError kind, const QString &message);

    MoxZip *zip;
    MoxZipPrivate *d;
    QIODevice *dev;
    const qint64 deviceSize;
    // The central directory is parsed from blocks read at once: the local
    // header read behind each central header would empty the device's
    // buffer every time.
    Window central;
    // Local headers too, where members are small: one block then holds the
    // headers of many, each of which would otherwise cost a seek and a read.
    Window local;
    qint64 lastLocalHeader = -1;
    // The folder of the last member placed, as named and as cleaned.
    std::optional<std::pair<QString, QString>> lastFolder;
    QList<Extent> extents;
    // With the walk: the local headers it stepped over, and the other data
    // in front of the first one (a self-extractor stub).
    bool scanned = false;
    QSet<qint64> scannedHeaders;
    qint64 leadingBytes = 0;
    MoxZipRecords::DosTimeConverter dosTimes;
};

#endif
