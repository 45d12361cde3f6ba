/*
 * Parses the stream tables of a 7z header and walks its folders without copying the tables out
 * first. readStreamsInfo() moves the cursor in over the pack, unpack and substreams parts and
 * notes in streams where each table starts. FolderWalk then sets a cursor of its own on each of
 * those positions and advances them together, folder by folder and substream by substream.
 * checkStreams() runs such a walk to the end once, so that tables that disagree are refused while
 * the header is read. The noted positions are offsets into the buffer of in and mean nothing once
 * another buffer takes its place.
 */
#include "sevenzip/mox7zip_p.h"

#include "core/moxarchivelog_p.h"
#include "sevenzip/mox7zipfileentry_p.h"
#include "sevenzip/mox7zipfolderreader_p.h"

#include <QCoreApplication>
#include <QtEndian>

#include <limits>

namespace {

// The format's own limits on one folder; nothing 7z writers produce comes near.
constexpr int MaxCoders = 64;
constexpr int MaxStreams = 64;

} // namespace

// One Folder is filled again for record after record, so whatever the record before left in the
// lists has to go first.
void Mox7ZipPrivate::Folder::clear()
{
    unpackCRCDefined = false;
    unpackCRC = 0;
    coders.clear();
    inIndexes.clear();
    outIndexes.clear();
    packedStreams.clear();
    unpackSizes.clear();
}

int Mox7ZipPrivate::Folder::totalInStreams() const
{
    int n = 0;
    for (const CoderInfo &c : coders)
        n += c.numInStreams;
    return n;
}

int Mox7ZipPrivate::Folder::totalOutStreams() const
{
    int n = 0;
    for (const CoderInfo &c : coders)
        n += c.numOutStreams;
    return n;
}

// An output bound to a coder's input is used up inside the folder; the one left unbound is the
// folder's result. With two outputs and outIndexes holding 1, the search skips 1 and returns 0.
// The result is -1 when no output is left unbound.
int Mox7ZipPrivate::Folder::mainOutStream() const
{
    for (int i = totalOutStreams() - 1; i >= 0; --i) {
        if (!outIndexes.contains(quint64(i)))
            return i;
    }
    return -1;
}

// A missing main output, or one without a recorded size, gives 0 just as an empty folder does.
quint64 Mox7ZipPrivate::Folder::folderUnpackSize() const
{
    const int main = mainOutStream();
    if (main < 0 || main >= unpackSizes.size())
        return 0;
    return unpackSizes.at(main);
}

// Accepts a folder when each input is fed exactly once, by a bound output or by a packed stream,
// and one output stays unbound. The counts are compared first, so claiming every index without a
// repeat proves that no input is left over: 4 inputs and 4 outputs need 3 bindings and 1 packed
// stream.
bool Mox7ZipPrivate::Folder::isConsistent() const
{
    const int ins = totalInStreams();
    const int outs = totalOutStreams();
    // Every folder decodes packed data: one packed stream at least.
    if (coders.isEmpty() || outs < 1 || inIndexes.size() != outs - 1 || packedStreams.isEmpty() ||
        packedStreams.size() + inIndexes.size() != ins)
        return false;
    // Streams are fewer than MaxStreams: a bit each.
    static_assert(MaxStreams <= 64);
    quint64 inUsed = 0;
    quint64 outUsed = 0;
    // The range test has to come before the shift, as shifting a 64-bit value by 64 or more is
    // undefined.
    auto claim = [](quint64 &used, int count, quint64 index) {
        if (index >= quint64(count) || (used >> index) & 1)
            return false;
        used |= quint64(1) << index;
        return true;
    };
    // readFolder() appends to both lists in pairs, so the length of one serves for both.
    for (int i = 0; i < inIndexes.size(); ++i) {
        if (!claim(inUsed, ins, inIndexes.at(i)) || !claim(outUsed, outs, outIndexes.at(i)))
            return false;
    }
    for (quint64 p : packedStreams) {
        if (!claim(inUsed, ins, p))
            return false;
    }
    return true;
}

Mox7ZipPrivate::Mox7ZipPrivate(Mox7Zip *parent) : q(parent) {}

Mox7ZipPrivate::~Mox7ZipPrivate()
{
    clear();
    detachSource();
}

// Leaves the cursor and the file tables alone, so that readArchive() can drop the streams of an
// encoded header before it reads the decoded one. The folders are owned through plain pointers and
// are deleted before their list is emptied.
void Mox7ZipPrivate::clearStreams()
{
    streams = Streams();
    numUnpackStreamsInFolders.clear();
    qDeleteAll(folders);
    folders.clear();
    packSizes.clear();
    unpackSizes.clear();
}

void Mox7ZipPrivate::clear()
{
    clearStreams();
    files = Files();
    qDeleteAll(fileInfos);
    fileInfos.clear();
    mTimesDefined.clear();
    mTimes.clear();
    in = Cursor();
    headerError.clear();
    header.clear();
}

// detach() has to come before the reset, which gives up the pointer to call it on. A second call
// finds no source and does nothing.
void Mox7ZipPrivate::detachSource()
{
    if (source)
        source->detach();
    source.reset();
}

// Bytes come back as 0 to 255, which leaves -1 free to mark the end. No read clears truncated
// again, so a caller may read several values and test it once afterwards.
int Mox7ZipPrivate::Cursor::readByte()
{
    if (pos >= end) {
        truncated = true;
        return -1;
    }
    return uchar(buffer[pos++]);
}

// On too few bytes the position stays where it is and the result is 0, which is also a valid
// value; only truncated tells them apart.
quint32 Mox7ZipPrivate::Cursor::readUInt32()
{
    if (bytesLeft() < 4) {
        truncated = true;
        return 0;
    }
    const quint32 v = qFromLittleEndian<quint32>(buffer + pos);
    pos += 4;
    return v;
}

quint64 Mox7ZipPrivate::Cursor::readUInt64()
{
    if (bytesLeft() < 8) {
        truncated = true;
        return 0;
    }
    const quint64 v = qFromLittleEndian<quint64>(buffer + pos);
    pos += 8;
    return v;
}

// NUMBER: the leading one bits of the first byte count the bytes that
// follow (little-endian); the first byte's remaining bits are the top part.
quint64 Mox7ZipPrivate::Cursor::readNumber()
{
    if (pos >= end) {
        truncated = true;
        return 0;
    }
    // For the bytes 0x81 0x02 one leading bit is set, so one byte follows: 0x02, plus the
    // remaining bits of the first byte, 0x01, shifted up by 8, gives 0x102.
    const uchar first = uchar(buffer[pos]);
    int extra = 0;
    uchar mask = 0x80;
    while (extra < 8 && (first & mask)) {
        ++extra;
        mask >>= 1;
    }
    if (bytesLeft() < quint64(1 + extra)) {
        truncated = true;
        return 0;
    }
    quint64 value = 0;
    for (int i = 0; i < extra; ++i)
        value |= quint64(uchar(buffer[pos + 1 + i])) << (8 * i);
    // After 0xFF the eight bytes that follow are the whole value: no bits of the first byte
    // remain, and a shift by 64 would be undefined.
    if (extra < 8)
        value |= quint64(first & (mask - 1)) << (8 * extra);
    pos += 1 + extra;
    return value;
}

void Mox7ZipPrivate::Cursor::skipBytes(quint64 n)
{
    // Comparing with the bytes left, instead of adding n to pos, keeps a huge n from wrapping
    // around.
    if (n > bytesLeft()) {
        truncated = true;
        return;
    }
    pos += n;
}

// Bits count from the high end of each byte: index 10 is the bit 0x20 of the second byte. A
// position beyond the end reads as a clear bit.
bool Mox7ZipPrivate::Cursor::bitAt(quint64 offset, quint64 index) const
{
    const quint64 byte = offset + index / 8;
    return byte < end && (uchar(buffer[byte]) & (0x80 >> (index % 8))) != 0;
}

// Does not test for the end of the buffer: the caller must know that the whole vector lies inside
// it, as readDefinedVector() does once skipBitVector() has succeeded.
quint64 Mox7ZipPrivate::Cursor::countBits(quint64 offset, quint64 n) const
{
    quint64 count = 0;
    for (quint64 i = 0; i < n / 8; ++i)
        count += qPopulationCount(quint32(uchar(buffer[offset + i])));
    if (n % 8 != 0) {
        // Masks out the padding bits behind the last item. For 3 bits left over, 0xFF00 >> 3 is
        // 0x1FE0, whose low byte 0xE0 keeps the top three bits.
        const uint keep = 0xFF00u >> (n % 8);
        count += qPopulationCount(quint32(uchar(buffer[offset + n / 8]) & keep));
    }
    return count;
}

// Names are UTF-16LE, each ended by a zero code unit.
QString Mox7ZipPrivate::Cursor::readUtf16String()
{
    const quint64 units = bytesLeft() / 2;
    // Steps by whole units, so that a zero high byte followed by a zero low byte of the next unit
    // is not taken for the end. The string is allocated only when the end is found, at its exact
    // length.
    for (quint64 i = 0; i < units; ++i) {
        const char *p = buffer + pos + 2 * i;
        if (p[0] == 0 && p[1] == 0) {
            QString s(qsizetype(i), Qt::Uninitialized);
            qFromLittleEndian<quint16>(buffer + pos, qsizetype(i), s.data());
            pos += 2 * i + 2;
            return s;
        }
    }
    truncated = true;
    return QString();
}

// Passes over a name by the same rule as readUtf16String(), without building a string. On failure
// the position is unchanged.
bool Mox7ZipPrivate::Cursor::skipUtf16String()
{
    for (quint64 at = pos; bytesLeft() >= 2 && at + 2 <= end; at += 2) {
        if (buffer[at] == 0 && buffer[at + 1] == 0) {
            pos = at + 2;
            return true;
        }
    }
    truncated = true;
    return false;
}

// Works on a copy of the header's cursor, so reading values does not move the original.
Mox7ZipPrivate::DefinedReader::DefinedReader(const Cursor &header, const DefinedVector &vector,
                                             int itemSize)
    : cursor(header), vector(vector), itemSize(itemSize)
{
    cursor.pos = vector.values;
}

// Has to be called once per item, in order. Each call moves on by one bit, but only a defined item
// moves the cursor, since undefined ones have no value stored: with the bits 1, 0, 1 the third
// call reads the second value.
bool Mox7ZipPrivate::DefinedReader::next(quint64 *value)
{
    *value = 0;
    if (!vector.present)
        return false;
    const bool defined = vector.allDefined || cursor.bitAt(vector.bits, index);
    ++index;
    if (!defined)
        return false;
    *value = itemSize == 8 ? cursor.readUInt64() : cursor.readUInt32();
    return !cursor.truncated;
}

bool Mox7ZipPrivate::skipNumbers(quint64 n)
{
    // Every number takes a byte at least.
    if (n > bytesLeft()) {
        in.truncated = true;
        return false;
    }
    // Numbers differ in length, so the end of the table is found only by reading each of them.
    for (quint64 i = 0; i < n && !in.truncated; ++i)
        readNumber();
    return !in.truncated;
}

bool Mox7ZipPrivate::skipBitVector(quint64 n, quint64 *offset)
{
    *offset = in.pos;
    // Rounds up to whole bytes without computing n + 7, which could wrap for a huge n.
    skipBytes(n / 8 + (n % 8 != 0));
    return !in.truncated;
}

// Notes where a table of optional values lies and leaves the cursor behind it. The table is a byte
// telling whether all items are defined, a bit per item if not, then the values of the defined
// items alone: 10 items with 4 of them defined, at 4 bytes each, take 1 + 2 + 16 bytes, plus one
// byte more when externalFlag is set.
bool Mox7ZipPrivate::readDefinedVector(quint64 n, int itemSize, bool externalFlag,
                                       DefinedVector *vector)
{
    *vector = DefinedVector();
    const int allDefined = readByte();
    if (allDefined < 0)
        return false;
    vector->present = true;
    vector->allDefined = allDefined != 0;
    quint64 numDefined = n;
    if (!vector->allDefined) {
        if (!skipBitVector(n, &vector->bits))
            return false;
        numDefined = in.countBits(vector->bits, n);
    }
    if (externalFlag && readByte() != 0) {
        // Values in an additional stream are not supported.
        qCDebug(MOX_ARCHIVE_LOG) << "wrong data index";
        return false;
    }
    vector->values = in.pos;
    // The division makes sure that the product passed to skipBytes() cannot overflow.
    if (numDefined > bytesLeft() / quint64(itemSize)) {
        in.truncated = true;
        return false;
    }
    skipBytes(numDefined * quint64(itemSize));
    return true;
}

// Keeps the first message, so that a general one from further up does not replace it, and returns
// false for the caller to pass on.
bool Mox7ZipPrivate::headerFailure(const QString &message)
{
    if (headerError.isEmpty())
        headerError = message;
    return false;
}

// Expects the id to have been read already; the size and that many bytes follow.
bool Mox7ZipPrivate::skipUnknownProperty()
{
    const quint64 size = readNumber();
    skipBytes(size);
    return !in.truncated;
}

// Archive properties: id, size and bytes each, up to kEnd. Nothing here
// uses them, so they are passed over by their sizes.
bool Mox7ZipPrivate::skipArchiveProperties()
{
    for (;;) {
        const int type = readByte();
        if (type < 0)
            return false;
        if (type == kEnd)
            return true;
        if (!skipUnknownProperty())
            return false;
    }
}

// Leaves the cursor right behind the id. Meeting kEnd first means that the property is missing,
// which is a failure here.
bool Mox7ZipPrivate::findProperty(int id)
{
    for (;;) {
        const int type = readByte();
        if (type < 0)
            return false;
        if (type == id)
            return true;
        if (type == kEnd)
            return false;
        if (!skipUnknownProperty())
            return false;
    }
}

// The parts come in this order, each once at most: a later part is read
// against the earlier ones, so a part repeated after them would leave tables
// that disagree.
bool Mox7ZipPrivate::readStreamsInfo()
{
    streams = Streams();
    // type holds the id read ahead. A part that is present uses it up and reads the next one; a
    // part that is absent leaves it for the tests below.
    int type = readByte();
    if (type == kPackInfo) {
        if (!readPackInfo()) {
            qCDebug(MOX_ARCHIVE_LOG) << "error during read pack information";
            return false;
        }
        type = readByte();
    }
    if (type == kUnpackInfo) {
        if (!readUnpackInfo()) {
            qCDebug(MOX_ARCHIVE_LOG) << "error during read unpack information";
            return false;
        }
        type = readByte();
    }
    if (type == kSubStreamsInfo) {
        if (!readSubStreamsInfo()) {
            qCDebug(MOX_ARCHIVE_LOG) << "error during read substreams information";
            return false;
        }
        type = readByte();
    } else {
        // Without substreams information every folder holds one stream.
        streams.numSubstreams = streams.numFolders;
    }
    if (type == kPackInfo || type == kUnpackInfo || type == kSubStreamsInfo)
        return headerFailure(
            tr("The streams information of the header repeats a part or has them out of order"));
    if (type != kEnd)
        return false;
    return checkStreams();
}

bool Mox7ZipPrivate::readPackInfo()
{
    streams.packPos = readNumber();
    streams.numPackStreams = readNumber();
    if (in.truncated)
        return false;
    // Each size takes at least one byte.
    if (streams.numPackStreams > bytesLeft())
        return headerFailure(tr("The header lists more packed streams than it can hold"));
    if (!findProperty(kSize)) {
        qCDebug(MOX_ARCHIVE_LOG) << "kSize not found";
        return false;
    }
    // Only the start is kept. Skipping the sizes finds the end of the table and proves that as
    // many numbers as announced can be read.
    streams.packSizes = in.pos;
    if (!skipNumbers(streams.numPackStreams))
        return false;
    for (;;) {
        const int type = readByte();
        if (type == kEnd)
            return true;
        if (type < 0)
            return false;
        if (type == kCRC) {
            // Checked as each packed stream is read to its end.
            if (!readDefinedVector(streams.numPackStreams, 4, false, &streams.packCRCs))
                return false;
        } else if (!skipUnknownProperty()) {
            return false;
        }
    }
}

// Takes the cursor as an argument because it serves two passes: readUnpackInfo() moves the
// header's own cursor over the records, and FolderWalk reads them again with another.
bool Mox7ZipPrivate::readFolder(Cursor &c, Folder *folder)
{
    folder->clear();
    const quint64 numCoders = c.readNumber();
    if (c.truncated || numCoders == 0 || numCoders > quint64(MaxCoders))
        return false;
    int totalIn = 0;
    int totalOut = 0;
    for (quint64 i = 0; i < numCoders; ++i) {
        // The low four bits give the length of the method id, 0x10 announces stream counts and
        // 0x20 properties. Without 0x10 the coder keeps the default counts of CoderInfo.
        const int flags = c.readByte();
        if (flags < 0 || (flags & 0x0F) > 8) {
            qCDebug(MOX_ARCHIVE_LOG) << "unsupported codec id size";
            return false;
        }
        folder->coders.append(CoderInfo());
        CoderInfo &coder = folder->coders.last();
        // The id is stored high byte first, so 01 02 becomes 0x0102. A missing byte counts as 0
        // here, and the test of c.truncated below refuses the folder.
        for (int k = 0; k < (flags & 0x0F); ++k)
            coder.methodID = (coder.methodID << 8) | quint64(qMax(c.readByte(), 0));
        if (flags & 0x10) {
            const quint64 ins = c.readNumber();
            const quint64 outs = c.readNumber();
            // Bounding each count before the casts also keeps the running totals far from
            // overflowing an int.
            if (ins > quint64(MaxStreams) || outs > quint64(MaxStreams))
                return false;
            coder.numInStreams = int(ins);
            coder.numOutStreams = int(outs);
        }
        if (flags & 0x20) {
            const quint64 n = c.readNumber();
            if (n > c.bytesLeft())
                return false;
            for (quint64 k = 0; k < n; ++k)
                coder.properties.append(uchar(c.readByte()));
        }
        if (flags & 0x80) {
            qCDebug(MOX_ARCHIVE_LOG) << "unsupported";
            return false;
        }
        totalIn += coder.numInStreams;
        totalOut += coder.numOutStreams;
        if (c.truncated || totalIn > MaxStreams || totalOut > MaxStreams)
            return false;
    }
    if (totalOut < 1)
        return false;
    // Every output but the main one is bound to an input, hence one pair fewer than there are
    // outputs.
    for (int i = 0; i < totalOut - 1; ++i) {
        folder->inIndexes.append(c.readNumber());
        folder->outIndexes.append(c.readNumber());
    }
    // A single packed stream has no index stored, since it can only feed the one input that no
    // binding feeds. Two coders with one input and one output each, bound by the pair 0 and 1,
    // leave 2 - 1 = 1 packed stream, and the search finds input 1 for it.
    const int numPacked = totalIn - (totalOut - 1);
    if (numPacked == 1) {
        for (int i = 0; i < totalIn; ++i) {
            if (!folder->inIndexes.contains(quint64(i))) {
                folder->packedStreams.append(quint64(i));
                break;
            }
        }
    } else {
        // A count of zero or less adds nothing, and isConsistent() then refuses the folder for
        // having no packed stream.
        for (int i = 0; i < numPacked; ++i)
            folder->packedStreams.append(c.readNumber());
    }
    return !c.truncated && folder->isConsistent();
}

bool Mox7ZipPrivate::readUnpackInfo()
{
    if (!findProperty(kFolder)) {
        qCDebug(MOX_ARCHIVE_LOG) << "kFolder not found";
        return false;
    }
    const quint64 numFolders = readNumber();
    // A folder takes two bytes of record (a coder count and a coder's flags)
    // and one of output size at least.
    if (in.truncated)
        return false;
    if (numFolders > bytesLeft() / 3)
        return headerFailure(tr("The header lists more folders than it can hold"));
    const int external = readByte();
    if (external != 0) {
        // Folders stored in an additional stream are not supported.
        qCDebug(MOX_ARCHIVE_LOG) << "external error";
        return false;
    }
    streams.numFolders = numFolders;
    streams.folders = in.pos;
    // A record does not tell its own length, so each one has to be parsed to find the next. The
    // result is checked and overwritten; only the position of the first record is kept.
    Folder folder;
    quint64 outputs = 0;
    for (quint64 i = 0; i < numFolders; ++i) {
        if (!readFolder(in, &folder))
            return false;
        // Sizes are stored for each output of each coder, not one per folder, so this sum is the
        // length of the size table.
        outputs += quint64(folder.totalOutStreams());
    }
    if (!findProperty(kCodersUnpackSize)) {
        qCDebug(MOX_ARCHIVE_LOG) << "kCodersUnpackSize not found";
        return false;
    }
    streams.unpackSizes = in.pos;
    if (!skipNumbers(outputs))
        return false;
    for (;;) {
        const int type = readByte();
        if (type == kEnd)
            return true;
        if (type < 0)
            return false;
        if (type == kCRC) {
            if (!readDefinedVector(numFolders, 4, false, &streams.folderCRCs))
                return false;
        } else if (!skipUnknownProperty()) {
            return false;
        }
    }
}

// Goes through counts, sizes and CRCs in that order, because the counts decide how many of the
// others there are. Counts of 3, 0 and 1 make 4 substreams but need only 2 sizes, as the last
// substream of a folder takes what the others leave.
bool Mox7ZipPrivate::readSubStreamsInfo()
{
    const quint64 numFolders = streams.numFolders;
    quint64 total = numFolders;
    quint64 sizesNeeded = 0;
    int type;
    for (;;) {
        type = readByte();
        if (type < 0)
            return false;
        if (type == kNumUnpackStream) {
            if (streams.hasStreamCounts)
                return headerFailure(tr("The substreams information repeats its counts"));
            streams.hasStreamCounts = true;
            streams.streamCounts = in.pos;
            total = 0;
            for (quint64 i = 0; i < numFolders; ++i) {
                const quint64 n = readNumber();
                // All but one substream of a folder need a size in the header.
                if (in.truncated || n > bytesLeft() + 1)
                    return false;
                total += n;
                sizesNeeded += n > 0 ? n - 1 : 0;
            }
            continue;
        }
        // Leaves the loop with the id still in type, for the code below to act on.
        if (type == kSize || type == kCRC || type == kEnd)
            break;
        if (!skipUnknownProperty())
            return false;
    }
    if (type == kSize) {
        streams.hasSubstreamSizes = true;
        streams.substreamSizes = in.pos;
        if (!skipNumbers(sizesNeeded))
            return false;
        type = readByte();
    } else if (sizesNeeded > 0) {
        qCDebug(MOX_ARCHIVE_LOG) << "several substreams without their sizes";
        return false;
    }
    streams.numSubstreams = total;

    // The first round takes the id that was read above, so the next one is read only between
    // rounds.
    for (;; type = readByte()) {
        if (type == kEnd)
            return true;
        if (type < 0)
            return false;
        if (type == kCRC) {
            if (streams.substreamCRCs.present)
                return headerFailure(tr("The substreams information repeats its CRCs"));
            if (!readDefinedVector(substreamsWithoutFolderCRC(), 4, false, &streams.substreamCRCs))
                return false;
        } else if (!skipUnknownProperty()) {
            return false;
        }
    }
}

// A folder of one substream with a CRC of its own needs no second one.
quint64 Mox7ZipPrivate::substreamsWithoutFolderCRC() const
{
    // Must count by the rule nextSubstream() applies when it takes a value from the substream
    // CRCs, or the two get out of step. Folders of 1, 3 and 1 substreams with a CRC on the first
    // alone give 3 + 1 = 4. A copy of the cursor is moved, not the header's own.
    Cursor counts = in;
    counts.pos = streams.streamCounts;
    DefinedReader folderCRCs(in, streams.folderCRCs, 4);
    quint64 n = 0;
    for (quint64 i = 0; i < streams.numFolders; ++i) {
        const quint64 k = streams.hasStreamCounts ? counts.readNumber() : 1;
        quint64 crc;
        // next() stands first so that it runs for every folder; behind the test of k it would be
        // skipped at times and fall behind the counts.
        if (!folderCRCs.next(&crc) || k != 1)
            n += k;
    }
    return n;
}

// The values are thrown away: the walk runs only for the checks it makes on the way, such as
// whether the sizes of the substreams fit into their folder.
bool Mox7ZipPrivate::checkStreams()
{
    FolderWalk walk(this);
    while (walk.nextFolder()) {
        quint64 size;
        bool crcDefined;
        quint32 crc;
        while (walk.nextSubstream(&size, &crcDefined, &crc)) {
        }
    }
    if (walk.failed())
        return headerFailure(tr("The folders of the header do not match its streams"));
    return true;
}

Mox7ZipPrivate::FolderWalk::FolderWalk(const Mox7ZipPrivate *d)
    : d(d), records(d->in), outputSizes(d->in), packs(d->in), counts(d->in), sizes(d->in),
      folderCRCs(d->in, d->streams.folderCRCs, 4), packCRCReader(d->in, d->streams.packCRCs, 4),
      substreamCRCs(d->in, d->streams.substreamCRCs, 4)
{
    // The tables lie apart and advance at different rates, one record per folder but a size per
    // output, packed stream or substream, so each has a cursor of its own.
    const Streams &s = d->streams;
    records.pos = s.folders;
    outputSizes.pos = s.unpackSizes;
    packs.pos = s.packSizes;
    counts.pos = s.streamCounts;
    sizes.pos = s.substreamSizes;
    // Pack positions count from the end of the signature header.
    offsetLost = s.packPos > std::numeric_limits<quint64>::max() - 32;
    nextOffset = offsetLost ? 0 : 32 + s.packPos;
}

// Once damaged is set, both nextFolder() and nextSubstream() give nothing more, and the flag sets
// this apart from the normal end of the walk.
bool Mox7ZipPrivate::FolderWalk::fail()
{
    damaged = true;
    return false;
}

bool Mox7ZipPrivate::FolderWalk::nextFolder()
{
    // The substreams left unread in the folder before still hold sizes.
    quint64 size;
    bool crcDefined;
    quint32 crc;
    while (nextSubstream(&size, &crcDefined, &crc)) {
    }
    const Streams &s = d->streams;
    // Tested after the loop above, which may itself have come upon a bad size.
    if (damaged || index >= s.numFolders)
        return false;
    if (!readFolder(records, &current))
        return fail();
    const int outs = current.totalOutStreams();
    // Appended in output order, so that the index from mainOutStream() picks the right size.
    for (int i = 0; i < outs; ++i)
        current.unpackSizes.append(outputSizes.readNumber());
    quint64 value;
    current.unpackCRCDefined = folderCRCs.next(&value);
    current.unpackCRC = quint32(value);

    // The folders must not claim more packed streams than the pack info lists.
    const quint64 numPacked = quint64(current.packedStreams.size());
    // packStream grows only after this test has passed, so it does not exceed numPackStreams and
    // the subtraction cannot wrap.
    if (numPacked > s.numPackStreams - packStream)
        return fail();
    folderPackSizes.clear();
    folderPackCRCs.clear();
    folderPackCRCsDefined.clear();
    offset = nextOffset;
    // Taken before this folder's sizes are added: if they overflow the offset, this folder's own
    // start is still known and only those after it are lost. The walk goes on either way, as the
    // sizes do not depend on the offsets.
    known = !offsetLost;
    for (quint64 k = 0; k < numPacked; ++k) {
        const quint64 packSize = packs.readNumber();
        folderPackSizes.append(packSize);
        quint64 packCRC;
        folderPackCRCsDefined.append(packCRCReader.next(&packCRC));
        folderPackCRCs.append(quint32(packCRC));
        if (packSize > std::numeric_limits<quint64>::max() - nextOffset)
            offsetLost = true;
        else
            nextOffset += packSize;
    }
    packStream += numPacked;
    substreams = s.hasStreamCounts ? counts.readNumber() : 1;
    substream = 0;
    substreamSum = 0;
    ++index;
    // A read past the end gives 0 and goes on, so one test here covers the reads above. The cursor
    // for substream sizes is tested where it is used, in nextSubstream().
    if (records.truncated || outputSizes.truncated || packs.truncated || counts.truncated)
        return fail();
    return true;
}

// Stored sizes cover every substream but the last, which gets the rest: a folder of 100 bytes in 3
// substreams with the sizes 30 and 50 stored gives 30, 50 and 20.
bool Mox7ZipPrivate::FolderWalk::nextSubstream(quint64 *size, bool *crcDefined, quint32 *crc)
{
    if (damaged || substream >= substreams)
        return false;
    const quint64 folderSize = current.folderUnpackSize();
    *size = folderSize - substreamSum;
    if (substream + 1 < substreams) {
        *size = sizes.readNumber();
        if (sizes.truncated || *size > folderSize - substreamSum)
            return fail();
    }
    // A stored size above the rest has failed already, so the sum stays within the folder's size
    // and the subtraction does not wrap in the next call.
    substreamSum += *size;
    // A lone substream is the whole folder, so the folder's CRC holds for it. The substream CRCs
    // are not advanced then, as substreamsWithoutFolderCRC() did not count this one.
    if (substreams == 1 && current.unpackCRCDefined) {
        *crcDefined = true;
        *crc = current.unpackCRC;
    } else {
        quint64 value;
        *crcDefined = substreamCRCs.next(&value);
        *crc = quint32(value);
    }
    ++substream;
    return true;
}
