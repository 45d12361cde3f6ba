// Writing: the files' contents become one LZMA2 folder, compressed as they
// are written; the header is compressed the same way, and a small encoded
// header says how to unpack it.
#include "sevenzip/mox7zip_p.h"

#include "compression/moxrawcoder_p.h"
#include "core/moxarchive_p.h"
#include "core/moxarchivelog_p.h"
#include "core/moxlimitediodevice_p.h"
#include "sevenzip/mox7zipfileentry_p.h"

#include <MoxArchive/moxarchiveentry.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>

namespace {

// Goes in steps of at most 1 << 30 bytes because zlib takes the length as a uInt, which the size
// of a large QByteArray could overflow. Empty data gives 0, the CRC's start value.
quint32 crc32Of(const QByteArray &data)
{
    uLong crc = crc32(0L, nullptr, 0);
    for (qsizetype pos = 0; pos < data.size();) {
        const uInt n = uInt(qMin<qsizetype>(data.size() - pos, 1 << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef *>(data.constData() + pos), n);
        pos += n;
    }
    return quint32(crc);
}

// The file mode sits in the upper 16 bits of the attributes, and UnixExtension in the lower half
// marks that it is there. A file of mode 0100644 (0x81A4) gets 0x81A48020, a directory of mode
// 040755 (0x41ED) gets 0x41ED8010.
constexpr quint32 AttributeArchive = 0x20;
constexpr quint32 AttributeDirectory = 0x10;
constexpr quint32 UnixExtension = 0x8000;
constexpr mode_t TypeMask = 0170000;
constexpr mode_t TypeLink = 0120000;
constexpr quint64 MethodLzma2 = 0x21;

} // namespace

// Splits at the last slash: "a/b/c.txt" gives the directory a/b, created if need be, and the file
// name c.txt. A name without a slash goes to the root. On a null result the error is set already.
MoxArchiveDirectory *Mox7ZipPrivate::parentFor(const QString &name, QString *fileName)
{
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        *fileName = QDir::cleanPath(name);
        return q->rootDir();
    }
    *fileName = name.mid(slash + 1);
    MoxArchiveDirectory *parent = q->findOrCreate(name.left(slash));
    if (!parent)
        q->setError(MoxArchive::OperationError,
                    tr("Cannot write %1: a file of the archive lies on its path, or it lies too "
                       "deep")
                        .arg(name));
    return parent;
}

// The format's variable-length number: the leading one bits of the first byte tell how many bytes
// follow, low byte first, and the bits left over in the first byte hold the number's top. 300 does
// not fit in 7 bits but does in 14, so it becomes 0x81 (one byte follows, top part 1) and 0x2C.
// From 2^56 on the loop runs out with a first byte of 0xFF, and eight bytes follow.
void Mox7ZipPrivate::writeNumber(quint64 v)
{
    uchar first = 0;
    uchar mask = 0x80;
    int i = 0;
    for (; i < 8; ++i) {
        if (v < (quint64(1) << (7 * (i + 1)))) {
            first |= uchar(v >> (8 * i));
            break;
        }
        first |= mask;
        mask >>= 1;
    }
    writeByte(first);
    for (int k = 0; k < i; ++k)
        writeByte(uchar(v >> (8 * k)));
}

void Mox7ZipPrivate::writeUInt32(quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    header.append(b, 4);
}

void Mox7ZipPrivate::writeUInt64(quint64 v)
{
    char b[8];
    qToLittleEndian(v, b);
    header.append(b, 8);
}

// Packs the flags from the highest bit down, so true, false, true gives 0xA0. Unused low bits of
// the last byte stay 0, and no flags give no byte.
void Mox7ZipPrivate::writeBoolVector(const QList<bool> &flags)
{
    uchar byte = 0;
    uchar mask = 0x80;
    for (bool f : flags) {
        if (f)
            byte |= mask;
        mask >>= 1;
        if (mask == 0) {
            writeByte(byte);
            byte = 0;
            mask = 0x80;
        }
    }
    // The mask is back at 0x80 when the last byte was full and is written already.
    if (mask != 0x80)
        writeByte(byte);
}

// Starts a property whose values may be missing for some files. Its size must match what follows
// exactly, since readers use it to find the next property: the values, the bit vector if there is
// one, and 2 for the all-defined byte and the external byte. With 9 of 10 values of 8 bytes
// defined that is 72 + 2 + 2 = 76; with all 10 it is 80 + 2 = 82. The caller writes the values
// next, for the defined entries alone.
void Mox7ZipPrivate::writeDefinedHeader(const QList<bool> &flags, int numDefined, unsigned char id,
                                        int itemSize)
{
    const bool all = numDefined == flags.size();
    writeByte(id);
    writeNumber(quint64(numDefined) * quint64(itemSize) + (all ? 0 : (flags.size() + 7) / 8) + 2);
    if (all) {
        writeByte(1);
    } else {
        writeByte(0);
        writeBoolVector(flags);
    }
    writeByte(0); // not external
}

// values and flags run in parallel. An undefined entry has a placeholder in values, which is
// skipped here; if none is defined, the property is left out.
void Mox7ZipPrivate::writeUInt64Vector(const QList<quint64> &values, const QList<bool> &flags,
                                       unsigned char id)
{
    const int numDefined = int(flags.count(true));
    if (numDefined == 0)
        return;
    writeDefinedHeader(flags, numDefined, id, 8);
    for (qsizetype i = 0; i < flags.size(); ++i) {
        if (flags.at(i))
            writeUInt64(values.at(i));
    }
}

// Laid out like the start of writeDefinedHeader, but without a size or an external byte. With no
// CRC defined, or with empty lists, nothing is written, which is how callers leave the record out.
void Mox7ZipPrivate::writeDigests(const QList<bool> &flags, const QList<quint32> &crcs)
{
    const qsizetype numDefined = flags.count(true);
    if (numDefined == 0)
        return;
    writeByte(kCRC);
    if (numDefined == flags.size()) {
        writeByte(1);
    } else {
        writeByte(0);
        writeBoolVector(flags);
    }
    for (qsizetype i = 0; i < flags.size(); ++i) {
        if (flags.at(i))
            writeUInt32(crcs.at(i));
    }
}

// offset counts from the end of the 32-byte start header, not from the start of the archive.
void Mox7ZipPrivate::writePackInfo(quint64 offset, const QList<quint64> &sizes,
                                   const QList<bool> &crcFlags, const QList<quint32> &crcs)
{
    if (sizes.isEmpty())
        return;
    writeByte(kPackInfo);
    writeNumber(offset);
    writeNumber(quint64(sizes.size()));
    writeByte(kSize);
    for (quint64 s : sizes)
        writeNumber(s);
    writeDigests(crcFlags, crcs);
    writeByte(kEnd);
}

// The coders come first, then the pairs that bind one coder's input to another's output, then the
// packed streams. The folder that lzma2Folder makes comes out as five bytes: 0x01 for one coder,
// 0x21 for the flags, 0x21 for the method, 0x01 for the property size and the dictionary byte.
void Mox7ZipPrivate::writeFolder(const Folder *folder)
{
    writeNumber(quint64(folder->coders.size()));
    for (const CoderInfo &coder : folder->coders) {
        // The method goes out in as few bytes as hold it, at least one, and highest byte first,
        // unlike the other numbers here. The low bits of the flags byte hold that length, so a
        // reader knows how far the method reaches.
        int idSize = 1;
        while (idSize < 8 && (coder.methodID >> (8 * idSize)) != 0)
            ++idSize;
        const bool simple = coder.numInStreams == 1 && coder.numOutStreams == 1;
        uchar flags = uchar(idSize);
        if (!coder.properties.isEmpty())
            flags |= 0x20;
        if (!simple)
            flags |= 0x10;
        writeByte(flags);
        for (int k = idSize - 1; k >= 0; --k)
            writeByte(uchar(coder.methodID >> (8 * k)));
        if (!simple) {
            writeNumber(quint64(coder.numInStreams));
            writeNumber(quint64(coder.numOutStreams));
        }
        if (!coder.properties.isEmpty()) {
            writeNumber(quint64(coder.properties.size()));
            for (unsigned char b : coder.properties)
                writeByte(b);
        }
    }
    for (qsizetype i = 0; i < folder->inIndexes.size(); ++i) {
        writeNumber(folder->inIndexes.at(i));
        writeNumber(folder->outIndexes.at(i));
    }
    // A single packed stream has only one place to go, so it is implied and must not be listed.
    if (folder->packedStreams.size() >= 2) {
        for (quint64 p : folder->packedStreams)
            writeNumber(p);
    }
}

// Folders, sizes and CRCs are three separate runs over the same list, so their order has to agree:
// a reader matches them by position.
void Mox7ZipPrivate::writeUnpackInfo(const QList<Folder *> &folderList)
{
    if (folderList.isEmpty())
        return;
    writeByte(kUnpackInfo);
    writeByte(kFolder);
    writeNumber(quint64(folderList.size()));
    writeByte(0); // not external
    for (const Folder *f : folderList)
        writeFolder(f);
    writeByte(kCodersUnpackSize);
    for (const Folder *f : folderList) {
        for (quint64 s : f->unpackSizes)
            writeNumber(s);
    }
    QList<bool> flags;
    QList<quint32> crcs;
    for (const Folder *f : folderList) {
        flags.append(f->unpackCRCDefined);
        crcs.append(f->unpackCRC);
    }
    writeDigests(flags, crcs);
    writeByte(kEnd);
}

// Tells how the folders' output is divided into files. sizes, crcFlags and crcs hold one entry per
// stream, folder after folder, as numUnpackStreamsInFolders counts them; index runs through them
// across folder borders. Whatever a reader can work out is left out: the counts when each folder
// has one stream, the last size of each folder, and the CRC of a lone stream whose folder has one.
void Mox7ZipPrivate::writeSubStreamsInfo(const QList<quint64> &sizes, const QList<bool> &crcFlags,
                                         const QList<quint32> &crcs)
{
    writeByte(kSubStreamsInfo);
    bool allOne = true;
    for (quint64 n : std::as_const(numUnpackStreamsInFolders))
        allOne = allOne && n == 1;
    if (!allOne) {
        writeByte(kNumUnpackStream);
        for (quint64 n : std::as_const(numUnpackStreamsInFolders))
            writeNumber(n);
    }
    bool sizeWritten = false;
    qsizetype index = 0;
    for (quint64 n : std::as_const(numUnpackStreamsInFolders)) {
        for (quint64 k = 0; k < n; ++k, ++index) {
            // For streams of 10, 20 and 30 bytes in a folder of 60, just 10 and 20 are written.
            // The kSize mark waits for the first such size, so folders of one stream leave no
            // empty record.
            if (k + 1 == n)
                continue; // the last size follows from the folder's
            if (!sizeWritten) {
                writeByte(kSize);
                sizeWritten = true;
            }
            writeNumber(sizes.at(index));
        }
    }
    QList<bool> flags;
    QList<quint32> values;
    index = 0;
    for (qsizetype f = 0; f < numUnpackStreamsInFolders.size(); ++f) {
        const quint64 n = numUnpackStreamsInFolders.at(f);
        // A covered stream must be missing from the flags as well, not merely be marked undefined:
        // readers count the flags by the streams that still lack a CRC.
        const bool covered = n == 1 && folders.at(f)->unpackCRCDefined;
        for (quint64 k = 0; k < n; ++k, ++index) {
            if (!covered) {
                flags.append(crcFlags.at(index));
                values.append(crcs.at(index));
            }
        }
    }
    writeDigests(flags, values);
    writeByte(kEnd);
}

// The CRC in front covers the 20 bytes behind it: offset, size and CRC of the next header. It lets
// a reader check these fields before it follows them.
QByteArray Mox7ZipPrivate::startHeader(quint64 nextHeaderSize, quint32 nextHeaderCRC,
                                       quint64 nextHeaderOffset) const
{
    char fields[20];
    qToLittleEndian(nextHeaderOffset, fields);
    qToLittleEndian(nextHeaderSize, fields + 8);
    qToLittleEndian(nextHeaderCRC, fields + 16);
    char crc[4];
    qToLittleEndian(quint32(crc32(0L, reinterpret_cast<const Bytef *>(fields), 20)), crc);
    return QByteArray(crc, 4) + QByteArray(fields, 20);
}

// Builds the plain header from the lists that collectFiles and writeArchive have filled, so both
// must be done by then. Properties of the files are matched by position in fileInfos, sizes by
// position among the files with a stream.
void Mox7ZipPrivate::writeMainHeader()
{
    writeByte(kHeader);
    if (!folders.isEmpty()) {
        writeByte(kMainStreamsInfo);
        writePackInfo(0, packSizes, {}, {});
        writeUnpackInfo(folders);
        // With no flag set writeDigests adds nothing for the files: the one CRC stored is the
        // folder's, over the contents of all of them.
        QList<bool> crcFlags(unpackSizes.size(), false);
        QList<quint32> crcs(unpackSizes.size(), 0);
        writeSubStreamsInfo(unpackSizes, crcFlags, crcs);
        writeByte(kEnd);
    }
    if (!fileInfos.isEmpty()) {
        writeByte(kFilesInfo);
        writeNumber(quint64(fileInfos.size()));

        // emptyStream has a flag per entry, emptyFile one per entry without a stream, to tell
        // empty files from directories. For a file with data, a directory and an empty file,
        // emptyStream is 0, 1, 1 (byte 0x60) and emptyFile is 0, 1 (byte 0x40).
        QList<bool> emptyStream;
        QList<bool> emptyFile;
        for (const FileInfo *info : std::as_const(fileInfos)) {
            emptyStream.append(!info->hasStream);
            if (!info->hasStream)
                emptyFile.append(!info->isDir);
        }
        if (emptyStream.contains(true)) {
            writeByte(kEmptyStream);
            writeNumber(quint64(emptyStream.size() + 7) / 8);
            writeBoolVector(emptyStream);
        }
        if (emptyFile.contains(true)) {
            writeByte(kEmptyFile);
            writeNumber(quint64(emptyFile.size() + 7) / 8);
            writeBoolVector(emptyFile);
        }

        // Names are stored as UTF-16 with a two-byte zero after each: "a/b" takes 2 * (3 + 1) = 8
        // bytes. The size has to be known before the first name goes out, and the 1 added to it is
        // the external byte.
        quint64 namesSize = 0;
        for (const FileInfo *info : std::as_const(fileInfos))
            namesSize += info->path.isEmpty() ? 0 : 2 * quint64(info->path.size() + 1);
        if (namesSize > 0) {
            writeByte(kName);
            writeNumber(1 + namesSize);
            writeByte(0); // not external
            for (const FileInfo *info : std::as_const(fileInfos)) {
                for (QChar c : info->path) {
                    writeByte(uchar(c.unicode() & 0xFF));
                    writeByte(uchar(c.unicode() >> 8));
                }
                writeByte(0);
                writeByte(0);
            }
        }

        writeUInt64Vector(mTimes, mTimesDefined, kMTime);

        QList<bool> attribFlags;
        for (const FileInfo *info : std::as_const(fileInfos))
            attribFlags.append(info->attribDefined);
        const int numAttribs = int(attribFlags.count(true));
        if (numAttribs > 0) {
            writeDefinedHeader(attribFlags, numAttribs, kWinAttributes, 4);
            for (const FileInfo *info : std::as_const(fileInfos)) {
                if (info->attribDefined)
                    writeUInt32(info->attributes);
            }
        }
        writeByte(kEnd);
    }
    writeByte(kEnd);
}

// Walks the tree depth first, a directory before its contents, and fills fileInfos, mTimes and
// mTimesDefined with one entry per item. unpackSizes and pieces get one for each file that has
// bytes, in the same order, so the data encoded from pieces lines up with the sizes in the header.
// Returns false, with the error set, when a file's contents can no longer be had.
bool Mox7ZipPrivate::collectFiles(const MoxArchiveDirectory *directory, const QString &prefix,
                                  QList<Piece> &pieces)
{
    // Sorted as a directory listing is, so the same tree always gives the
    // same archive and a tree added from disk usually needs no reordering.
    QStringList names = directory->entries();
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        // Names that differ in case alone compare equal at first; the second comparison gives them
        // a fixed order too, whatever order entries() has.
        return c != 0 ? c < 0 : a < b;
    });
    for (const QString &name : std::as_const(names)) {
        const MoxArchiveEntry *entry = directory->entry(name);
        if (!entry || name.isEmpty())
            continue;
        auto info = new FileInfo;
        info->attribDefined = true;
        info->path = prefix + name;
        fileInfos.append(info);
        const QDateTime date = entry->date();
        mTimesDefined.append(date.isValid());
        // The 0 for an invalid date keeps the list in step with fileInfos; the flag keeps it out
        // of the header.
        mTimes.append(date.isValid() ? secondsToFiletime(date.toSecsSinceEpoch()) : 0);
        mode_t perm = entry->permissions();

        if (entry->isDirectory()) {
            info->isDir = true;
            info->attributes = AttributeDirectory | UnixExtension | (quint32(perm) << 16);
            if (!collectFiles(static_cast<const MoxArchiveDirectory *>(entry),
                              info->path + QLatin1Char('/'), pieces))
                return false;
            continue;
        }
        Piece piece;
        piece.path = info->path;
        const QString target = entry->symLinkTarget();
        const auto *own = dynamic_cast<const Mox7ZipFileEntry *>(entry);
        if (own && own->isPending()) {
            // Written in this session: a range of the stream.
            const auto *file = static_cast<const MoxArchiveFile *>(entry);
            piece.pending = true;
            // Position and size are cut to what was streamed, so copyPiece cannot be sent past the
            // end of the spool. With 300 bytes streamed, a file at 250 that claims 100 becomes 50
            // bytes.
            piece.pos = qBound<qint64>(0, file->position(), streamed);
            piece.size = target.isEmpty() ? file->size() : target.toUtf8().size();
            piece.size = qBound<qint64>(0, piece.size, streamed - piece.pos);
        } else if (!target.isEmpty()) {
            piece.bytes = target.toUtf8();
            piece.size = piece.bytes.size();
        } else if (entry->isFile()) {
            const auto *file = static_cast<const MoxArchiveFile *>(entry);
            // Found out here, before the target is touched, so that a rewrite does not start with
            // a file it cannot finish.
            if (own && !own->isAvailable()) {
                const Mox7ZipFailure lost = own->unavailableReason();
                q->setError(lost.kind, tr("Cannot rewrite %1: %2").arg(info->path, lost.message));
                return false;
            }
            piece.member = file;
            piece.size = qMax<qint64>(0, file->size());
        }
        // A link is a link whatever mode the caller gave.
        if (!target.isEmpty() && (perm & TypeMask) == 0)
            perm |= TypeLink;
        info->attributes = AttributeArchive | UnixExtension | (quint32(perm) << 16);
        info->size = quint64(piece.size);
        // Empty files get no piece and no size: in the header they are entries without a stream,
        // and a zero-length piece would put the sizes out of step.
        if (piece.size > 0) {
            info->hasStream = true;
            unpackSizes.append(quint64(piece.size));
            pieces.append(piece);
        }
    }
    return true;
}

// The property byte for the smallest dictionary of at least n bytes, and at least 64 KiB. The
// sizes go 2 or 3 times a power of two: byte 8 is 2 << 15 = 65536, byte 9 is 3 << 15 = 98304, byte
// 10 is 2 << 16 = 131072. So 100000 gives 10. Past the 3 GiB of byte 39 it is 40, the format's
// largest.
unsigned char Mox7ZipPrivate::lzma2DictionaryByte(quint64 n)
{
    const quint64 wanted = qMax<quint64>(n, 65536);
    for (int i = 0; i < 40; ++i) {
        if ((quint64(2 | (i & 1)) << (i / 2 + 11)) >= wanted)
            return uchar(i);
    }
    return 40;
}

bool Mox7ZipPrivate::compressLzma2(const QByteArray &in, QByteArray *out)
{
    out->clear();
    if (in.isEmpty())
        return true;
    return MoxRawCoder::encode(MoxRawCoder::Method::Lzma2, in, out) && !out->isEmpty();
}

int Mox7ZipPrivate::level() const
{
    return MoxArchivePrivate::get(q)->levelAtOpen;
}

// Describes a folder of one LZMA2 coder that gives size bytes with this CRC. level must be the one
// the data was encoded with: a dictionary byte from a lower level could be too small for the
// distances in the stream. The caller takes over the new folder.
Mox7ZipPrivate::Folder *Mox7ZipPrivate::lzma2Folder(quint64 size, quint32 crc, int level)
{
    auto folder = new Folder;
    CoderInfo coder;
    coder.methodID = MethodLzma2;
    // The encoder looks back no further than its preset's dictionary: a
    // larger one would only make readers reserve memory for nothing.
    coder.properties.append(
        lzma2DictionaryByte(qMin(size, quint64(MoxRawCoder::lzma2DictionarySize(level)))));
    folder->coders.append(coder);
    folder->packedStreams.append(0);
    folder->unpackSizes.append(size);
    folder->unpackCRCDefined = true;
    folder->unpackCRC = crc;
    return folder;
}

// The encoder goes first because it was given packedCopy as a plain pointer. With encoder and
// spool both null, the next streamBytes starts a new stream.
void Mox7ZipPrivate::resetStream()
{
    encoder.reset();
    packedCopy.reset();
    spool.reset();
    streamed = 0;
    targetEnd = 0;
    streamBroken = false;
}

// Returns an open file that the caller owns, or null with the error set. A name starting with
// "content:" is no path in the file system, so it counts as no name here.
QTemporaryFile *Mox7ZipPrivate::temporaryFile()
{
    // Next to the archive when it has a name, as its save file is.
    const QString name = q->fileName();
    auto *file = new QTemporaryFile(name.isEmpty() || name.startsWith(QLatin1String("content:"))
                                        ? QDir::tempPath() + QLatin1String("/mox7z")
                                        : name + QLatin1String(".part"));
    if (!file->open()) {
        q->setError(MoxArchive::IoError,
                    tr("Could not write the archive: %1").arg(file->errorString()));
        delete file;
        return nullptr;
    }
    return file;
}

// Chooses where written contents go until close. An update fills the spool; a new archive gets an
// encoder that writes to the device, to packedCopy or to both. Afterwards either spool or encoder
// is set, and streamBytes goes by that. A false result comes with the error set.
bool Mox7ZipPrivate::startStream()
{
    QIODevice *dev = q->device();
    if (q->mode() != QIODevice::WriteOnly) {
        // Updating: the old members come first in the archive's order only
        // at close, so the new bytes wait, unpacked.
        spool.reset(temporaryFile());
        return spool != nullptr;
    }
    // Packed bytes that the device cannot give back are copied as well:
    // files written out of order are laid out again at close from them.
    if (dev->isSequential() || !dev->isReadable()) {
        packedCopy.reset(temporaryFile());
        if (!packedCopy)
            return false;
    }
    // A sequential device gets nothing yet: the start header must come first, and its values are
    // known only at the end. finishTarget sends the packed copy after it.
    if (dev->isSequential()) {
        encoder = std::make_unique<Mox7ZipEncoder>(packedCopy.get(), nullptr, q->threadCount(),
                                                   Mox7ZipEncoder::ParallelBlock, level());
        return true;
    }
    // Leaves room for the start header, which finishTarget fills in once the rest is written.
    if (!dev->seek(32))
        return streamFailed(dev);
    encoder = std::make_unique<Mox7ZipEncoder>(dev, packedCopy.get(), q->threadCount(),
                                               Mox7ZipEncoder::ParallelBlock, level());
    return true;
}

// Marks the stream as broken, which stops later writes and writeArchive. refused is the device
// that would not take the bytes, or null when the compression itself failed. The result is false
// so that callers can return it directly.
bool Mox7ZipPrivate::streamFailed(QIODevice *refused)
{
    streamBroken = true;
    if (refused)
        q->setError(MoxArchive::IoError,
                    tr("Could not write the archive: %1").arg(refused->errorString()));
    else
        q->setError(MoxArchive::UnspecifiedError, tr("Could not compress the files"));
    return false;
}

// Takes the contents of the files in the order they are written. streamed counts them unpacked,
// and a pending file's position is an offset in that count, whether the bytes are in the spool or
// already compressed.
bool Mox7ZipPrivate::streamBytes(const char *data, qint64 size)
{
    if (streamBroken) {
        q->setError(MoxArchive::IoError,
                    tr("Could not write the archive: %1").arg(q->device()->errorString()));
        return false;
    }
    if (size <= 0)
        return true;
    // The stream starts with the first byte, so an archive of nothing but directories and empty
    // files makes no encoder and no temporary file. The flag is set here too because a failed
    // temporaryFile() sets just the error.
    if (!encoder && !spool && !startStream()) {
        streamBroken = true;
        return false;
    }
    if (spool) {
        if (spool->write(data, size) != size)
            return streamFailed(spool.get());
    } else if (!encoder->write(data, size)) {
        return streamFailed(encoder->failedDevice());
    }
    streamed += size;
    return true;
}

// Turns the packed stream back into plain bytes in the spool, where the pending pieces' positions
// hold as they are. Needs a finished encoder, for its packed size, and the same dictionary byte
// that lzma2Folder would give. At the end the spool stands at streamed bytes.
bool Mox7ZipPrivate::unpackStream()
{
    QIODevice *source = packedCopy ? static_cast<QIODevice *>(packedCopy.get()) : q->device();
    const qint64 base = packedCopy ? 0 : 32;
    std::unique_ptr<QIODevice> unpacked(MoxRawCoder::decodingDevice(
        MoxRawCoder::Method::Lzma2,
        {lzma2DictionaryByte(
            qMin(quint64(streamed), quint64(MoxRawCoder::lzma2DictionarySize(level()))))},
        streamed, new MoxLimitedIODevice(source, base, qint64(encoder->packedSize()))));
    spool.reset(temporaryFile());
    if (!spool)
        return false;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    if (unpacked->open(QIODevice::ReadOnly)) {
        for (qint64 n; (n = unpacked->read(buffer.data(), buffer.size())) > 0; total += n) {
            if (spool->write(buffer.constData(), n) != n)
                return streamFailed(spool.get());
            // Looks for a cancel without counting progress: the totals cover the later pass over
            // the pieces, not this one.
            if (!MoxArchivePrivate::get(q)->progress.advance(0))
                return false;
        }
    }
    // A device that did not open, a read error and a stream that ends early all show as a short
    // count.
    if (total != streamed) {
        q->setError(MoxArchive::IoError,
                    tr("Could not write the archive: %1").arg(unpacked->errorString()));
        return false;
    }
    packedCopy.reset();
    return true;
}

// Sends one piece to sink from where its bytes are: in the piece itself (a link's target), in a
// member of the old archive, or in a range of the spool. buffer is working space lent by the
// caller, used again from piece to piece. When sink returns false it has set the error itself, so
// none is set here.
bool Mox7ZipPrivate::copyPiece(const Piece &piece, const Sink &sink, QByteArray &buffer)
{
    if (!piece.pending && !piece.member)
        return sink(piece.bytes.constData(), piece.size);
    std::unique_ptr<QIODevice> memberDevice;
    QIODevice *in = spool.get();
    if (piece.member) {
        memberDevice.reset(piece.member->createDevice());
        in = memberDevice.get();
        // Some devices come open from createDevice(), as Mox7ZipMemberDevice opens itself in its
        // constructor.
        if (!in || (!in->isOpen() && !in->open(QIODevice::ReadOnly))) {
            q->setError(
                MoxArchive::IoError,
                tr("Cannot rewrite %1: %2").arg(piece.path, in ? in->errorString() : QString()));
            return false;
        }
    } else if (!spool->seek(piece.pos)) {
        return streamFailed(spool.get());
    }
    for (qint64 left = piece.size; left > 0;) {
        const qint64 n = in->read(buffer.data(), qMin<qint64>(left, buffer.size()));
        if (n <= 0) {
            // Fewer bytes than the file holds: never store it cut short.
            q->setError(piece.member ? MoxArchive::TruncatedError : MoxArchive::IoError,
                        tr("Cannot rewrite %1: %2").arg(piece.path, in->errorString()));
            return false;
        }
        if (!sink(buffer.constData(), n) || !MoxArchivePrivate::get(q)->progress.advance(n))
            return false;
        left -= n;
    }
    // A member's device checks its bytes once they are read whole: its end
    // must be a clean one (0, not -1), and come where the size says.
    if (piece.member && in->read(buffer.data(), 1) != 0) {
        q->setError(MoxArchive::FormatError,
                    tr("Cannot rewrite %1: %2").arg(piece.path, in->errorString()));
        return false;
    }
    return true;
}

// Copies members to the spool when the new archive wants them in another order than they lie in.
// With positions 0, 500 and 200, they are read as 0, 200, 500; pieces itself keeps its order, and
// just the source of each piece changes. Members already in order are left for encodePieces to
// read directly, which saves the copy.
bool Mox7ZipPrivate::spoolMembers(QList<Piece> &pieces)
{
    QList<Piece *> members;
    bool ordered = true;
    for (Piece &p : pieces) {
        if (!p.member)
            continue;
        ordered = ordered && (members.isEmpty() ||
                              members.last()->member->position() <= p.member->position());
        members.append(&p);
    }
    if (ordered)
        return true;
    // Read in the order they lie in, a solid folder is decoded once rather
    // than again from its start at every step back.
    std::stable_sort(members.begin(), members.end(), [](const Piece *a, const Piece *b) {
        return a->member->position() < b->member->position();
    });
    if (!spool)
        spool.reset(temporaryFile());
    // The members go behind the bytes streamed so far, which pending pieces still refer to.
    if (!spool || !spool->seek(streamed))
        return spool && streamFailed(spool.get());
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    const Sink toSpool = [this](const char *data, qint64 size) {
        return spool->write(data, size) == size || streamFailed(spool.get());
    };
    for (Piece *p : std::as_const(members)) {
        if (!copyPiece(*p, toSpool, buffer))
            return false;
        // From here on the piece is a range of the spool. This must wait until the copy is done,
        // as copyPiece goes by these fields to find the source.
        p->member = nullptr;
        p->pending = true;
        p->pos = streamed;
        streamed += p->size;
    }
    return true;
}

// Runs the pieces through the encoder as one stream. Its CRC and packed size are ready for the
// folder's record once finish() has succeeded.
bool Mox7ZipPrivate::encodePieces(const QList<Piece> &pieces, Mox7ZipEncoder *out)
{
    // In slices that the encoder takes in about 100 ms, each followed by a
    // look for a cancel; the stream does not depend on them.
    QByteArray buffer(MoxProgressTracker::writeSlice, Qt::Uninitialized);
    const Sink toEncoder = [this, out](const char *data, qint64 size) {
        return out->write(data, size) || streamFailed(out->failedDevice());
    };
    for (const Piece &piece : pieces) {
        if (!copyPiece(piece, toEncoder, buffer))
            return false;
    }
    return out->finish() || streamFailed(out->failedDevice());
}

// Writes what surrounds the packed data: the start header in front, then the compressed header and
// the encoded header behind. packedFile holds the packed data if it is not in target yet. If it is
// null and packedLength is not 0, the data lies at offset 32 of target, and target must still
// stand right behind it. With 1000 packed bytes, a compressed header of 120 and an encoded header
// of 40, the next header's offset is 1120 and the archive ends at 32 + 1160 = 1192.
bool Mox7ZipPrivate::finishTarget(QIODevice *target, QIODevice *packedFile, quint64 packedLength)
{
    QByteArray start = signature();
    // With the signature's six bytes and the 24 of startHeader(), these two bring the start header
    // to 32 bytes, the offset where packed data begins.
    start.append(char(0));
    start.append(char(3));
    QByteArray tail;
    if (fileInfos.isEmpty()) {
        // The form peers write and expect for an archive without entries:
        // no next header at all.
        start += startHeader(0, 0, 0);
    } else {
        writeMainHeader();
        // Kept apart because header is emptied below and filled again with the encoded header,
        // which describes this one.
        const QByteArray plainHeader = header;
        // The header is small: compressed at the default level always.
        std::unique_ptr<Folder> headerFolder(
            lzma2Folder(quint64(plainHeader.size()),
                        quint32(crc32(0L, reinterpret_cast<const Bytef *>(plainHeader.constData()),
                                      uInt(plainHeader.size()))),
                        MoxArchive::DefaultCompressionLevel));
        QByteArray packedHeader;
        if (!compressLzma2(plainHeader, &packedHeader)) {
            q->setError(MoxArchive::UnspecifiedError, tr("Failed while encoding header"));
            return false;
        }
        header.clear();
        writeByte(kEncodedHeader);
        // The compressed header lies right behind the files' packed data, so the length of that
        // data is its offset.
        writePackInfo(packedLength, {quint64(packedHeader.size())}, {}, {});
        writeUnpackInfo({headerFolder.get()});
        writeByte(kEnd);
        start += startHeader(quint64(header.size()), crc32Of(header),
                             packedLength + quint64(packedHeader.size()));
        tail = packedHeader + header;
    }
    const qint64 end = 32 + qint64(packedLength) + tail.size();
    bool ok;
    if (!packedFile && packedLength > 0) {
        // The packed data lies behind the start header already.
        ok = target->write(tail) == tail.size() && target->seek(0) &&
             target->write(start) == start.size();
    } else {
        // In a straight run from the front, which a sequential target needs. packedFile is set
        // back to its start, as the encoder left it at its end. The first step that fails turns ok
        // off and skips the rest.
        ok = (target->isSequential() || target->seek(0)) && target->write(start) == start.size() &&
             (!packedFile || packedFile->seek(0));
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (qint64 left = qint64(packedLength); ok && left > 0;) {
            const qint64 n = packedFile->read(buffer.data(), qMin<qint64>(left, buffer.size()));
            ok = n > 0 && target->write(buffer.constData(), n) == n;
            left -= n;
        }
        ok = ok && target->write(tail) == tail.size();
    }
    // Bytes streamed before the files were laid out again lie behind a
    // shorter archive; a file or buffer is cut to the archive.
    if (ok && targetEnd > end) {
        if (auto *file = qobject_cast<QFileDevice *>(target))
            ok = file->resize(end);
        else if (auto *buffer = qobject_cast<QBuffer *>(target))
            buffer->buffer().resize(end);
    }
    if (!ok) {
        q->setError(MoxArchive::IoError,
                    tr("Could not write the archive: %1").arg(target->errorString()));
        return false;
    }
    return true;
}

// Closes the archive in one of two ways. If the files as streamed are already the archive's
// contents in its order, the stream becomes the folder as it is and just the headers are added.
// Otherwise the contents are gathered as plain bytes and old members, and encoded again into the
// device, a temporary file or a save file.
bool Mox7ZipPrivate::writeArchive()
{
    clear();
    // Whatever broke the stream has set the error.
    if (streamBroken)
        return false;
    // The stream's coder ends first: its tables are most of what a write
    // holds, and the file list and the header are built without them.
    QIODevice *dev = q->device();
    if (encoder && !encoder->finish())
        return streamFailed(encoder->failedDevice());
    // How far the device is filled by now; finishTarget cuts off what a shorter archive leaves
    // behind.
    if (encoder && !dev->isSequential())
        targetEnd = 32 + qint64(encoder->packedSize());

    QList<Piece> pieces;
    if (!collectFiles(q->rootDir(), QString(), pieces))
        return false;
    qint64 total = 0;
    // Each piece has to start where the one before it ended, and together they must use up the
    // stream. With 300 bytes streamed, files at 0 to 100 and 100 to 300 pass. The same two in the
    // other order fail at the first piece; a removed second file leaves a total of 100 and fails
    // the last test.
    bool inPlace = true;
    for (const Piece &p : std::as_const(pieces)) {
        inPlace = inPlace && p.pending && p.pos == total;
        total += p.size;
    }
    inPlace = inPlace && total == streamed;
    // Laid out anew, the files are read and compressed again; a named
    // archive updated goes through a save file, which a cancel discards.
    MoxProgressTracker &progress = MoxArchivePrivate::get(q)->progress;
    if (!inPlace)
        progress.setTotals(total, -1);
    if (q->mode() != QIODevice::WriteOnly && !q->fileName().isEmpty())
        progress.setCancellable(true);

    if (inPlace && encoder) {
        // Files written in the archive's order: the stream is the folder.
        // Its encoder goes before the header's comes.
        const quint64 packedLength = encoder->packedSize();
        folders.append(lzma2Folder(quint64(total), encoder->crc(), level()));
        packSizes.append(packedLength);
        // One folder holds the contents of all files, so there is one count, equal to the number
        // of files that have bytes.
        numUnpackStreamsInFolders.append(quint64(unpackSizes.size()));
        encoder.reset();
        return finishTarget(dev, dev->isSequential() ? packedCopy.get() : nullptr, packedLength);
    }
    // Must come before the new folder is written: that one may go to the same device from offset
    // 32, over the packed bytes read here.
    if (encoder && !unpackStream())
        return false;
    encoder.reset();
    if (!spoolMembers(pieces))
        return false;

    // The archive is laid out anew: into the device behind the start header,
    // or, when updating a named archive, into its save file next to it.
    std::unique_ptr<QSaveFile> saveFile;
    std::unique_ptr<QTemporaryFile> packedFile;
    QIODevice *target = dev;
    // Three targets are possible. An update with a file name goes to a save file; a sequential
    // device or an update without a name gets the folder by way of a temporary file; a new archive
    // on a seekable device is written in place.
    if (q->mode() != QIODevice::WriteOnly && !q->fileName().isEmpty()) {
        saveFile = std::make_unique<QSaveFile>(q->fileName());
        if (!saveFile->open(QIODevice::WriteOnly)) {
            q->setError(MoxArchive::IoError,
                        tr("Could not write the archive: %1").arg(saveFile->errorString()));
            return false;
        }
        target = saveFile.get();
    } else if (total > 0 && (dev->isSequential() || q->mode() != QIODevice::WriteOnly)) {
        // Old members are read from the device while the folder is made.
        packedFile.reset(temporaryFile());
        if (!packedFile)
            return false;
    }
    quint64 packedLength = 0;
    // Without contents there is no folder, and finishTarget writes the headers one after the other
    // from the start.
    if (total > 0) {
        QIODevice *out = packedFile ? static_cast<QIODevice *>(packedFile.get()) : target;
        if (!packedFile && !out->seek(32))
            return streamFailed(out);
        auto folder = std::make_unique<Mox7ZipEncoder>(out, nullptr, q->threadCount(),
                                                       Mox7ZipEncoder::ParallelBlock, level());
        if (!encodePieces(pieces, folder.get()))
            return false;
        folders.append(lzma2Folder(quint64(total), folder->crc(), level()));
        packSizes.append(folder->packedSize());
        numUnpackStreamsInFolders.append(quint64(unpackSizes.size()));
        // Read before the encoder is released, which makes room for the one that compresses the
        // header. The spool can go as well, as its pieces are encoded.
        packedLength = folder->packedSize();
        folder.reset();
        spool.reset();
    }
    const bool ok = finishTarget(target, packedFile.get(), packedLength);
    // Until commit() succeeds the old archive stays as it was: a save file that goes away
    // uncommitted, as on the early returns above, drops its bytes.
    if (saveFile && !(ok && saveFile->commit())) {
        // When finishTarget failed it has set its own error, which must not be replaced.
        if (ok)
            q->setError(MoxArchive::IoError,
                        tr("Could not write the archive: %1").arg(saveFile->errorString()));
        return false;
    }
    return ok;
}
