#ifndef MOX7ZIP_P_H
#define MOX7ZIP_P_H

#include <MoxArchive/mox7zip.h>

#include "sevenzip/mox7zipcoder_p.h"
#include "sevenzip/mox7zipencoder_p.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryFile>

#include <functional>
#include <memory>

class Mox7ZipFileEntry;
class Mox7ZipSource;
class MoxArchiveDirectory;
class MoxArchiveFile;
struct Mox7ZipFolderLayout;

class Mox7ZipPrivate
{
    Q_DECLARE_TR_FUNCTIONS(Mox7Zip)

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
        bool unpackCRCDefined = false;
        quint32 unpackCRC = 0;
        QList<CoderInfo> coders;
        QList<quint64> inIndexes;     // bind pair i: this input stream...
        QList<quint64> outIndexes;    // ...is fed by this output stream
        QList<quint64> packedStreams; // input streams fed by the folder's packed streams
        QList<quint64> unpackSizes;   // per output stream

        // Empties the folder but keeps its lists' room: the reader parses
        // every folder record of a header into one Folder.
        void clear();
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
        bool attribDefined = false;
        bool hasStream = false;
        bool isDir = false;
    };

    // A read position in a header. No read passes `end`; running short sets
    // `truncated`, which the parsers turn into a failure.
    struct Cursor
    {
        const char *buffer = nullptr;
        quint64 pos = 0;
        quint64 end = 0;
        bool truncated = false;

        quint64 bytesLeft() const { return end - pos; }
        int readByte();
        quint32 readUInt32();
        quint64 readUInt64();
        quint64 readNumber();
        void skipBytes(quint64 n);
        // Bit \a index of the vector at \a offset, most significant bit first.
        bool bitAt(quint64 offset, quint64 index) const;
        // The set bits among the first \a n of the vector at \a offset.
        quint64 countBits(quint64 offset, quint64 n) const;
        QString readUtf16String();
        bool skipUtf16String();
    };

    // Optional per-item values, left where they lie in the header: a flag
    // that all items have one or a bit for each, then the values present,
    // back to back.
    struct DefinedVector
    {
        bool present = false;
        bool allDefined = true;
        quint64 bits = 0;   // offset of the bits when not all are defined
        quint64 values = 0; // offset of the first value
    };

    // Reads a DefinedVector item by item, in order.
    class DefinedReader
    {
    public:
        DefinedReader(const Cursor &header, const DefinedVector &vector, int itemSize);
        // The next item's value; false (and 0) for an item without one.
        bool next(quint64 *value);

    private:
        Cursor cursor;
        const DefinedVector &vector;
        int itemSize;
        quint64 index = 0;
    };

    // Where the tables of a streams information lie in the header. Parsing
    // checks each table once; FolderWalk then reads them in place, in order,
    // so no table is copied out of the header, whatever counts it claims.
    struct Streams
    {
        quint64 packPos = 0;
        quint64 numPackStreams = 0;
        quint64 packSizes = 0; // offset of the first pack size
        DefinedVector packCRCs;
        quint64 numFolders = 0;
        quint64 folders = 0;     // offset of the first folder record
        quint64 unpackSizes = 0; // offset of the first coder output size
        DefinedVector folderCRCs;
        bool hasStreamCounts = false; // else every folder holds one substream
        quint64 streamCounts = 0;     // offset of the per-folder substream counts
        bool hasSubstreamSizes = false;
        quint64 substreamSizes = 0;  // all but the last of each folder
        DefinedVector substreamCRCs; // those a folder CRC does not stand for
        quint64 numSubstreams = 0;
    };

    // Steps through the folders of a Streams and their substreams, in header
    // order, reading each table where it lies.
    class FolderWalk
    {
    public:
        explicit FolderWalk(const Mox7ZipPrivate *d);
        // Reads the next folder record; false after the last one or on damage.
        bool nextFolder();
        const Folder &folder() const { return current; }
        quint64 folderIndex() const { return index - 1; }
        quint64 numSubstreams() const { return substreams; }
        // The next substream of the current folder: its size and, when
        // known, its CRC.
        bool nextSubstream(quint64 *size, bool *crcDefined, quint32 *crc);
        // The packed streams of the current folder: where the first begins
        // in the device and the size of each. positionKnown() is false once
        // the sizes run past any device.
        quint64 packOffset() const { return offset; }
        bool positionKnown() const { return known; }
        const QList<quint64> &packSizes() const { return folderPackSizes; }
        // The CRC of each packed stream of the folder, and whether it is known.
        const QList<quint32> &packCRCs() const { return folderPackCRCs; }
        const QList<bool> &packCRCsDefined() const { return folderPackCRCsDefined; }
        bool failed() const { return damaged; }

    private:
        bool fail();

        const Mox7ZipPrivate *d;
        Cursor records;
        Cursor outputSizes;
        Cursor packs;
        Cursor counts;
        Cursor sizes;
        DefinedReader folderCRCs;
        DefinedReader packCRCReader;
        DefinedReader substreamCRCs;
        Folder current;
        QList<quint64> folderPackSizes;
        QList<quint32> folderPackCRCs;
        QList<bool> folderPackCRCsDefined;
        quint64 index = 0;
        quint64 packStream = 0;
        quint64 offset = 0;
        quint64 nextOffset = 0;
        bool offsetLost = false;
        bool known = true;
        quint64 substreams = 0;
        quint64 substream = 0;
        quint64 substreamSum = 0;
        bool damaged = false;
    };

    // Where the files information's per-file properties lie in the header.
    struct Files
    {
        quint64 count = 0;
        bool hasEmptyStreams = false; // else every file has a substream
        quint64 emptyStreams = 0;     // a bit per file
        quint64 numEmptyStreams = 0;
        bool hasEmptyFiles = false; // else every empty stream is a directory
        quint64 emptyFiles = 0;     // a bit per empty stream
        quint64 numEmptyFileBits = 0;
        bool hasAntiItems = false;
        quint64 numAntiBits = 0;
        bool hasNames = false;
        quint64 names = 0; // offset of the first name
        DefinedVector mTimes;
        DefinedVector attributes;
    };

    explicit Mox7ZipPrivate(Mox7Zip *parent);
    ~Mox7ZipPrivate();

    void clear();
    void clearStreams();
    // The entries' devices stop reading: the archive closes.
    void detachSource();

    // The reads of `in`, the header being parsed.
    quint64 bytesLeft() const { return in.bytesLeft(); }
    int readByte() { return in.readByte(); }
    quint32 readUInt32() { return in.readUInt32(); }
    quint64 readUInt64() { return in.readUInt64(); }
    quint64 readNumber() { return in.readNumber(); }
    void skipBytes(quint64 n) { in.skipBytes(n); }
    // Skips \a n numbers, false when the header ends first.
    bool skipNumbers(quint64 n);
    // Passes over a bit vector of \a n items, leaving its offset in \a offset.
    bool skipBitVector(quint64 n, quint64 *offset);
    // Parses a DefinedVector of \a n items of \a itemSize bytes each,
    // times and attributes with their external flag.
    bool readDefinedVector(quint64 n, int itemSize, bool externalFlag, DefinedVector *vector);
    bool findProperty(int id);
    bool skipUnknownProperty();
    // Passes over the archive properties record after its id.
    bool skipArchiveProperties();
    // Records why the header was refused, and fails.
    bool headerFailure(const QString &message);

    // Streams information.
    bool readStreamsInfo();
    bool readPackInfo();
    bool readUnpackInfo();
    static bool readFolder(Cursor &c, Folder *folder);
    bool readSubStreamsInfo();
    quint64 substreamsWithoutFolderCRC() const;
    // Walks every folder and substream once: all the tables agree.
    bool checkStreams();

    // The header after its first byte: streams, then files information.
    bool readMainHeader();

    // Files information and the tree.
    bool readFilesInfo();
    bool readFilesProperty(int type, quint64 size);
    bool buildTree();
    static qint64 filetimeToSeconds(quint64 filetime);
    static quint64 secondsToFiletime(qint64 seconds);

    // Folder decoding. The folders of an encoded header are decoded into
    // one buffer at open; those of the main header when files are read.
    bool decodeHeaderFolders(QByteArray *decoded, Mox7ZipFailure *error);
    // The folder the walk stands at, as a reader decodes it; false, with
    // the reason, when this build cannot decode it.
    bool folderLayout(const FolderWalk &walk, Mox7ZipFolderLayout *layout, Mox7ZipFailure *error) const;
    // A read of a file's contents failed.
    void reportReadFailure(MoxArchive::ArchiveError kind, const QString &message)
    {
        q->setError(kind, message);
    }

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
    // One file's bytes for the data folder: a range of this session's
    // stream for a file or link written into this archive, a member of the
    // archive read in, or bytes of its own (links read in).
    struct Piece
    {
        bool pending = false;
        qint64 pos = 0;
        qint64 size = 0;
        QByteArray bytes;
        const MoxArchiveFile *member = nullptr;
        QString path;
    };
    bool collectFiles(const MoxArchiveDirectory *directory, const QString &prefix,
                      QList<Piece> &pieces);
    static unsigned char lzma2DictionaryByte(quint64 n);
    static bool compressLzma2(const QByteArray &in, QByteArray *out);
    // A folder of size bytes compressed by the LZMA2 encoder at level (-1:
    // preset 6), whose dictionary the coder's properties give.
    static Folder *lzma2Folder(quint64 size, quint32 crc, int level);
    // The archive's compression level, as open() took it.
    int level() const;
    bool writeArchive();

    // The stream of the files written in this session. Opened for writing
    // alone, the archive compresses them as they come, straight to the
    // device behind the start header (or to a temporary file when the
    // device cannot seek); updating an archive keeps them in a temporary
    // file until close, where they join the old members in the archive's order.
    bool streamBytes(const char *data, qint64 size);
    bool startStream();
    bool streamFailed(QIODevice *refused);
    // The bytes the encoder wrote, back into `spool`, so that close can lay
    // them out in another order.
    bool unpackStream();
    bool encodePieces(const QList<Piece> &pieces, Mox7ZipEncoder *encoder);
    // Hands a piece's bytes to sink, which sets the error when it fails.
    using Sink = std::function<bool(const char *, qint64)>;
    bool copyPiece(const Piece &piece, const Sink &sink, QByteArray &buffer);
    // Old members lying in another order than the archive's are read into
    // `spool` first, in the order they lie in, and become ranges of it.
    bool spoolMembers(QList<Piece> &pieces);
    QTemporaryFile *temporaryFile();
    // Writes everything but the packed data, which lies in target already
    // (behind the start header) or in packedFile, or is none at all.
    bool finishTarget(QIODevice *target, QIODevice *packedFile, quint64 packedLength);
    void resetStream();

    // The directory that is to hold \a name (made when missing), and the
    // entry's own name in \a fileName; null, with the error set, when a
    // file stands in the way.
    MoxArchiveDirectory *parentFor(const QString &name, QString *fileName);
    // Makes way for a file or link written at name in parent: an earlier
    // file or link of that path is replaced, as in every writable format;
    // false, with the error set, when a directory stands there.
    bool replaceWritten(MoxArchiveDirectory *parent, const QString &name);

    // "7z" and four fixed bytes at the start of every archive.
    static QByteArray signature() { return QByteArray("7z\xBC\xAF\x27\x1C", 6); }

    static Mox7ZipPrivate *get(Mox7Zip *archive) { return archive->d; }

    Mox7Zip *q;

    // While reading: the header being read and where its tables lie.
    Cursor in;
    Streams streams;
    Files files;
    QString headerError;
    // Reading the archive at open failed: nothing may be written at close.
    bool readFailed = false;
    unsigned char majorVersion = 0;
    unsigned char minorVersion = 0;
    // The folders of the archive read, shared with its entries.
    std::shared_ptr<Mox7ZipSource> source;

    // While writing: the tables of the archive to write.
    QList<quint64> numUnpackStreamsInFolders;
    QList<Folder *> folders;
    QList<FileInfo *> fileInfos;
    QList<bool> mTimesDefined;
    QList<quint64> mTimes;
    QList<quint64> packSizes;
    QList<quint64> unpackSizes;
    QByteArray header;
    Mox7ZipFileEntry *currentFile = nullptr;
    // The stream of this session's files (see streamBytes()): its length,
    // where it lies, and whether writing it failed.
    qint64 streamed = 0;
    std::unique_ptr<Mox7ZipEncoder> encoder;
    std::unique_ptr<QTemporaryFile> packedCopy; // the encoder's output, readable
    std::unique_ptr<QTemporaryFile> spool;      // the stream unpacked
    qint64 targetEnd = 0;                       // how far the device was written
    bool streamBroken = false;
};

#endif
