#ifndef MOX7ZIP_P_H
#define MOX7ZIP_P_H

#include <MoxArchive/mox7zip.h>

#include <QByteArray>
#include <QList>
#include <QString>

class Mox7ZipFileEntry;
class MoxArchiveDirectory;

class Mox7ZipPrivate
{
public:
    // Property ids of the 7z header.
    enum Property : unsigned char {
        kEnd = 0x00,
        kHeader = 0x01,
        kProperties = 0x02,
        kAdditionalStreamsInfo = 0x03,
        kMainStreamsInfo = 0x04,
        kFilesInfo = 0x05,
        kPackInfo = 0x06,
        kUnpackInfo = 0x07,
        kSubStreamsInfo = 0x08,
        kSize = 0x09,
        kCRC = 0x0A,
        kFolder = 0x0B,
        kCodersUnpackSize = 0x0C,
        kNumUnpackStream = 0x0D,
        kEmptyStream = 0x0E,
        kEmptyFile = 0x0F,
        kAnti = 0x10,
        kName = 0x11,
        kCTime = 0x12,
        kATime = 0x13,
        kMTime = 0x14,
        kWinAttributes = 0x15,
        kComment = 0x16,
        kEncodedHeader = 0x17,
        kStartPos = 0x18,
        kDummy = 0x19,
    };

    struct CoderInfo
    {
        int numInStreams = 1;
        int numOutStreams = 1;
        QList<unsigned char> properties;
        quint64 methodID = 0;
    };

    // Streams are numbered across the folder: coder 0's first, then coder 1's.
    struct Folder
    {
        ~Folder() { qDeleteAll(coders); }
        bool unpackCRCDefined = false;
        quint32 unpackCRC = 0;
        QList<CoderInfo *> coders;
        QList<quint64> inIndexes;     // bind pair i: this input stream...
        QList<quint64> outIndexes;    // ...is fed by this output stream
        QList<quint64> packedStreams; // input streams fed by the folder's packed streams
        QList<quint64> unpackSizes;   // per output stream

        int totalInStreams() const;
        int totalOutStreams() const;
        // The output stream not consumed by any bind pair, or -1.
        int mainOutStream() const;
        quint64 folderUnpackSize() const;
        // Checks that every index lies in range and each stream is bound once.
        bool isConsistent() const;
    };

    struct FileInfo
    {
        QString path;
        quint64 size = 0;
        quint32 attributes = 0;
        quint32 crc = 0;
        bool attribDefined = false;
        bool crcDefined = false;
        bool hasStream = false;
        bool isDir = false;
    };

    explicit Mox7ZipPrivate(Mox7Zip *parent);
    ~Mox7ZipPrivate();

    void clear();
    void clearStreams();

    // Header cursor. None of these reads past bufferEnd; running short sets
    // `truncated`, which the parsers turn into a failure.
    quint64 bytesLeft() const { return bufferEnd - bufferPos; }
    int readByte();
    quint32 readUInt32();
    quint64 readUInt64();
    quint64 readNumber();
    void skipBytes(quint64 n);
    void readBoolVector(quint64 n, QList<bool> &list);
    void readAllDefinedVector(quint64 n, QList<bool> &list);
    void readDigests(quint64 n, QList<bool> &defined, QList<quint32> &crcs);
    QString readUtf16String();
    bool findProperty(int id);
    bool skipUnknownProperty();

    // Streams information.
    bool readStreamsInfo();
    bool readPackInfo();
    bool readUnpackInfo();
    Folder *readFolder();
    bool readSubStreamsInfo();

    // Files information and the tree.
    bool readFilesInfo();
    bool readTimeVector(quint64 n, QList<quint64> &values, QList<bool> &defined);
    bool buildTree();
    static qint64 filetimeToSeconds(quint64 filetime);
    static quint64 secondsToFiletime(qint64 seconds);

    // Folder decoding: one output per folder; a failed folder leaves an
    // empty output and its reason in folderErrors.
    void decodeFolders();
    QByteArray decodeFolder(int index, quint64 packOffset, int firstPackStream, QString *error);
    bool packedRange(quint64 offset, quint64 size, QString *error) const;

    // Writing.
    void writeByte(unsigned char b) { header.append(char(b)); }
    void writeNumber(quint64 v);
    void writeUInt32(quint32 v);
    void writeUInt64(quint64 v);
    void writeBoolVector(const QList<bool> &flags);
    void writeDefinedHeader(const QList<bool> &flags, int numDefined, unsigned char id,
                            int itemSize);
    void writeUInt64Vector(const QList<quint64> &values, const QList<bool> &flags,
                           unsigned char id);
    void writeDigests(const QList<bool> &flags, const QList<quint32> &crcs);
    void writePackInfo(quint64 offset, const QList<quint64> &sizes, const QList<bool> &crcFlags,
                       const QList<quint32> &crcs);
    void writeFolder(const Folder *folder);
    void writeUnpackInfo(const QList<Folder *> &folderList);
    void writeSubStreamsInfo(const QList<quint64> &sizes, const QList<bool> &crcFlags,
                             const QList<quint32> &crcs);
    QByteArray startHeader(quint64 nextHeaderSize, quint32 nextHeaderCRC,
                           quint64 nextHeaderOffset) const;
    void writeMainHeader();
    // One file's bytes for the data folder: a range of fileData for a file
    // written into this archive, or bytes of its own (links, files read in).
    struct Piece
    {
        bool pending = false;
        qint64 pos = 0;
        qint64 size = 0;
        QByteArray bytes;
    };
    bool collectFiles(const MoxArchiveDirectory *directory, const QString &prefix,
                      QList<Piece> &pieces);
    QByteArray assemble(const QList<Piece> &pieces) const;
    static unsigned char lzma2DictionaryByte(quint64 n);
    static bool compressLzma2(const QByteArray &in, QByteArray *out);
    static Folder *lzma2Folder(const QByteArray &unpacked);
    bool writeArchive();

    // The directory that is to hold \a name (made when missing), and the
    // entry's own name in \a fileName.
    MoxArchiveDirectory *parentFor(const QString &name, QString *fileName);

    // "7z" and four fixed bytes at the start of every archive.
    static QByteArray signature() { return QByteArray("7z\xBC\xAF\x27\x1C", 6); }

    static Mox7ZipPrivate *get(Mox7Zip *archive) { return archive->d; }

    Mox7Zip *q;
    QList<bool> packCRCsDefined;
    QList<quint32> packCRCs;
    QList<quint64> numUnpackStreamsInFolders;
    QList<Folder *> folders;
    QList<FileInfo *> fileInfos;
    QList<bool> cTimesDefined;
    QList<quint64> cTimes;
    QList<bool> aTimesDefined;
    QList<quint64> aTimes;
    QList<bool> mTimesDefined;
    QList<quint64> mTimes;
    QList<bool> startPositionsDefined;
    QList<quint64> startPositions;
    quint64 packPos = 0;
    quint64 numPackStreams = 0;
    QList<quint64> packSizes;
    QList<quint64> unpackSizes;
    QList<bool> digestsDefined;
    QList<quint32> digests;
    QList<bool> isAnti;
    const char *buffer = nullptr;
    quint64 bufferPos = 0;
    quint64 bufferEnd = 0;
    bool truncated = false;
    QByteArray header;
    // While writing: the contents written so far, which the new entries point into.
    QByteArray fileData;
    Mox7ZipFileEntry *currentFile = nullptr;

    // While reading: the decoded output of each folder and, for a folder that
    // could not be decoded, the reason.
    QList<QByteArray> folderOutputs;
    QStringList folderErrors;
    // Reading the archive at open failed: nothing may be written at close.
    bool readFailed = false;
    unsigned char majorVersion = 0;
    unsigned char minorVersion = 0;
    // Parsed files information, kept until the tree is built.
    QList<bool> emptyStreams;
    QList<bool> emptyFiles;
    QList<bool> antiFlags;
};

#endif
