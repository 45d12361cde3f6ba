#ifndef MOXZIPREADER_P_H
#define MOXZIPREADER_P_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include "zip/moxziprecords_p.h"

class MoxZip;
class MoxZipPrivate;
class QIODevice;

// The forward-scanning reader: walks the records in file order, collects
// what each local header says about its member, and builds the entry tree
// from the central directory. Lives for one openArchive call.
class MoxZipReader
{
public:
    MoxZipReader(MoxZip *zip, MoxZipPrivate *d);

    bool read();

private:
    struct LocalFileInfo
    {
        qint64 headerStart = 0;
        qint32 mtime = 0;
        quint16 nameLength = 0;
        quint16 extraLength = 0;
        QByteArray linkBytes;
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
    // The bytes a member's local header and data take, or (no path) the
    // central directory's.
    struct Extent
    {
        qint64 start = 0;
        qint64 end = 0;
        QString path;
    };
    enum class Scan { DataDescriptorOnly, AnyHeader, LocalHeaderOnly };

    bool readLocalHeader(qint64 headerStart);
    bool skipMemberData(quint16 flags, quint16 method, quint32 compressedSize,
                        quint32 uncompressedSize, LocalFileInfo &info);
    bool checkFollowingRecord(const LocalFileInfo &info);
    bool readCentralHeader(qint64 headerStart);
    bool readCentralSizes(const char *fixed, quint16 extraLength, CentralSizes *sizes);
    const LocalFileInfo *findLocalHeader(const QString &path, qint64 headerOffset);
    bool locateData(const QString &path, const CentralSizes &sizes, const LocalFileInfo &local,
                    qint64 *dataStart);
    bool checkOverlaps(qint64 centralEnd);
    bool placeEntry(const QString &path, quint8 host, quint16 method, quint32 crc,
                    quint32 externalAttributes, const CentralSizes &sizes,
                    const LocalFileInfo &local, qint64 dataStart);
    QByteArray readLinkTarget(const QString &path, qint64 dataStart, quint16 method,
                              const CentralSizes &sizes);
    bool skipLeadingData(qint64 from);
    bool parseLocalExtra(const QByteArray &extra, LocalFileInfo &info);
    static void readUnixOwner(const char *data, int size, LocalFileInfo &info);
    static bool parseZip64Local(const QByteArray &extra, LocalFileInfo &info);
    qint64 findSignature(Scan scan, int *kind);
    bool findNextHeader(Scan scan, const LocalFileInfo &info);
    int matchHeaderSignature(const char *three, Scan scan) const;
    bool positionAtMatch(int kind, qint64 signaturePos, const LocalFileInfo &info);
    bool seekTo(qint64 pos);
    bool fail(const QString &message);

    MoxZip *zip;
    MoxZipPrivate *d;
    QIODevice *dev;
    const qint64 deviceSize;
    // What the scan read in each local header, by the header's offset.
    QHash<qint64, LocalFileInfo> localInfo;
    QList<Extent> extents;
    // Other data in front of the first local header (a self-extractor stub).
    qint64 leadingBytes = 0;
    MoxZipRecords::DosTimeConverter dosTimes;
    bool centralSeen = false;
};

#endif
