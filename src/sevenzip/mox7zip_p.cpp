#include "sevenzip/mox7zip_p.h"

#include "core/moxarchivelog_p.h"
#include "sevenzip/mox7zipfileentry_p.h"

#include <QtEndian>

namespace {

// The format's own limits on one folder; nothing 7z writers produce comes near.
constexpr int MaxCoders = 64;
constexpr int MaxStreams = 64;

} // namespace

int Mox7ZipPrivate::Folder::totalInStreams() const
{
    int n = 0;
    for (const CoderInfo *c : coders)
        n += c->numInStreams;
    return n;
}

int Mox7ZipPrivate::Folder::totalOutStreams() const
{
    int n = 0;
    for (const CoderInfo *c : coders)
        n += c->numOutStreams;
    return n;
}

int Mox7ZipPrivate::Folder::mainOutStream() const
{
    for (int i = totalOutStreams() - 1; i >= 0; --i) {
        if (!outIndexes.contains(quint64(i)))
            return i;
    }
    return -1;
}

quint64 Mox7ZipPrivate::Folder::folderUnpackSize() const
{
    const int main = mainOutStream();
    if (main < 0 || main >= unpackSizes.size())
        return 0;
    return unpackSizes.at(main);
}

bool Mox7ZipPrivate::Folder::isConsistent() const
{
    const int ins = totalInStreams();
    const int outs = totalOutStreams();
    if (coders.isEmpty() || outs < 1 || inIndexes.size() != outs - 1 ||
        packedStreams.size() + inIndexes.size() != ins)
        return false;
    QList<bool> inUsed(ins, false);
    QList<bool> outUsed(outs, false);
    auto claim = [](QList<bool> &used, quint64 index) {
        if (index >= quint64(used.size()) || used.at(index))
            return false;
        used[index] = true;
        return true;
    };
    for (int i = 0; i < inIndexes.size(); ++i) {
        if (!claim(inUsed, inIndexes.at(i)) || !claim(outUsed, outIndexes.at(i)))
            return false;
    }
    for (quint64 p : packedStreams) {
        if (!claim(inUsed, p))
            return false;
    }
    return true;
}

Mox7ZipPrivate::Mox7ZipPrivate(Mox7Zip *parent) : q(parent) {}

Mox7ZipPrivate::~Mox7ZipPrivate()
{
    clear();
}

void Mox7ZipPrivate::clearStreams()
{
    packCRCsDefined.clear();
    packCRCs.clear();
    numUnpackStreamsInFolders.clear();
    qDeleteAll(folders);
    folders.clear();
    packPos = 0;
    numPackStreams = 0;
    packSizes.clear();
    unpackSizes.clear();
    digestsDefined.clear();
    digests.clear();
}

void Mox7ZipPrivate::clear()
{
    clearStreams();
    qDeleteAll(fileInfos);
    fileInfos.clear();
    cTimesDefined.clear();
    cTimes.clear();
    aTimesDefined.clear();
    aTimes.clear();
    mTimesDefined.clear();
    mTimes.clear();
    startPositionsDefined.clear();
    startPositions.clear();
    isAnti.clear();
    emptyStreams.clear();
    emptyFiles.clear();
    antiFlags.clear();
    folderOutputs.clear();
    folderErrors.clear();
    buffer = nullptr;
    bufferPos = 0;
    bufferEnd = 0;
    truncated = false;
    header.clear();
}

int Mox7ZipPrivate::readByte()
{
    if (bufferPos >= bufferEnd) {
        truncated = true;
        return -1;
    }
    return uchar(buffer[bufferPos++]);
}

quint32 Mox7ZipPrivate::readUInt32()
{
    if (bytesLeft() < 4) {
        qCDebug(MOX_ARCHIVE_LOG) << "error size";
        truncated = true;
        return 0;
    }
    const quint32 v = qFromLittleEndian<quint32>(buffer + bufferPos);
    bufferPos += 4;
    return v;
}

quint64 Mox7ZipPrivate::readUInt64()
{
    if (bytesLeft() < 8) {
        qCDebug(MOX_ARCHIVE_LOG) << "error size";
        truncated = true;
        return 0;
    }
    const quint64 v = qFromLittleEndian<quint64>(buffer + bufferPos);
    bufferPos += 8;
    return v;
}

// NUMBER: the leading one bits of the first byte count the bytes that
// follow (little-endian); the first byte's remaining bits are the top part.
quint64 Mox7ZipPrivate::readNumber()
{
    if (bufferPos >= bufferEnd) {
        truncated = true;
        return 0;
    }
    const uchar first = uchar(buffer[bufferPos]);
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
        value |= quint64(uchar(buffer[bufferPos + 1 + i])) << (8 * i);
    if (extra < 8)
        value |= quint64(first & (mask - 1)) << (8 * extra);
    bufferPos += 1 + extra;
    return value;
}

void Mox7ZipPrivate::skipBytes(quint64 n)
{
    if (n > bytesLeft()) {
        truncated = true;
        return;
    }
    bufferPos += n;
}

void Mox7ZipPrivate::readBoolVector(quint64 n, QList<bool> &list)
{
    if ((n + 7) / 8 > bytesLeft()) {
        truncated = true;
        return;
    }
    list.reserve(list.size() + qsizetype(n));
    uchar byte = 0;
    for (quint64 i = 0; i < n; ++i) {
        if (i % 8 == 0)
            byte = uchar(buffer[bufferPos++]);
        list.append((byte & (0x80 >> (i % 8))) != 0);
    }
}

void Mox7ZipPrivate::readAllDefinedVector(quint64 n, QList<bool> &list)
{
    const int allDefined = readByte();
    if (allDefined < 0)
        return;
    if (allDefined == 0) {
        readBoolVector(n, list);
        return;
    }
    if (n > bytesLeft() * 8 + 8) {
        // Every defined item carries data; more than the header can hold is damage.
        truncated = true;
        return;
    }
    list.reserve(list.size() + qsizetype(n));
    for (quint64 i = 0; i < n; ++i)
        list.append(true);
}

void Mox7ZipPrivate::readDigests(quint64 n, QList<bool> &defined, QList<quint32> &crcs)
{
    const qsizetype start = defined.size();
    readAllDefinedVector(n, defined);
    if (truncated || quint64(defined.size() - start) != n) {
        truncated = true;
        return;
    }
    for (quint64 i = 0; i < n && !truncated; ++i)
        crcs.append(defined.at(start + qsizetype(i)) ? readUInt32() : 0);
}

QString Mox7ZipPrivate::readUtf16String()
{
    const quint64 even = bytesLeft() & ~quint64(1);
    for (quint64 i = 0; i < even; i += 2) {
        const char *p = buffer + bufferPos + i;
        if (p[0] == 0 && p[1] == 0) {
            QString s(qsizetype(i / 2), Qt::Uninitialized);
            for (quint64 k = 0; k < i / 2; ++k)
                s[qsizetype(k)] = QChar(qFromLittleEndian<quint16>(buffer + bufferPos + 2 * k));
            bufferPos += i + 2;
            return s;
        }
    }
    qCDebug(MOX_ARCHIVE_LOG) << "read string error";
    truncated = true;
    return QString();
}

bool Mox7ZipPrivate::skipUnknownProperty()
{
    const quint64 size = readNumber();
    skipBytes(size);
    return !truncated;
}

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

bool Mox7ZipPrivate::readStreamsInfo()
{
    for (;;) {
        const int type = readByte();
        switch (type) {
        case kEnd: {
            // The folders must not claim more packed streams than the pack info lists.
            qsizetype packed = 0;
            for (const Folder *f : std::as_const(folders))
                packed += f->packedStreams.size();
            if (packed > packSizes.size()) {
                qCDebug(MOX_ARCHIVE_LOG) << "folders use more packed streams than listed";
                return false;
            }
            return true;
        }
        case kPackInfo:
            if (!readPackInfo()) {
                qCDebug(MOX_ARCHIVE_LOG) << "error during read pack information";
                return false;
            }
            break;
        case kUnpackInfo:
            if (!readUnpackInfo()) {
                qCDebug(MOX_ARCHIVE_LOG) << "error during read pack information";
                return false;
            }
            break;
        case kSubStreamsInfo:
            if (!readSubStreamsInfo()) {
                qCDebug(MOX_ARCHIVE_LOG) << "error during read substreams information";
                return false;
            }
            break;
        case -1:
            qCDebug(MOX_ARCHIVE_LOG) << "type error";
            return false;
        default:
            qCDebug(MOX_ARCHIVE_LOG) << "Wrong type";
            return false;
        }
    }
}

bool Mox7ZipPrivate::readPackInfo()
{
    packPos = readNumber();
    numPackStreams = readNumber();
    packSizes.clear();
    packCRCsDefined.clear();
    packCRCs.clear();
    // Each size takes at least one byte.
    if (truncated || numPackStreams > bytesLeft())
        return false;
    if (!findProperty(kSize)) {
        qCDebug(MOX_ARCHIVE_LOG) << "kSize not found";
        return false;
    }
    for (quint64 i = 0; i < numPackStreams; ++i)
        packSizes.append(readNumber());
    if (truncated)
        return false;
    for (;;) {
        const int type = readByte();
        if (type == kEnd)
            break;
        if (type < 0)
            return false;
        if (type == kCRC) {
            readDigests(numPackStreams, packCRCsDefined, packCRCs);
            if (truncated)
                return false;
        } else if (!skipUnknownProperty()) {
            return false;
        }
    }
    if (packCRCs.isEmpty()) {
        for (quint64 i = 0; i < numPackStreams; ++i) {
            packCRCsDefined.append(false);
            packCRCs.append(0);
        }
    }
    return true;
}

Mox7ZipPrivate::Folder *Mox7ZipPrivate::readFolder()
{
    auto folder = std::make_unique<Folder>();
    const quint64 numCoders = readNumber();
    if (truncated || numCoders == 0 || numCoders > quint64(MaxCoders))
        return nullptr;
    int totalIn = 0;
    int totalOut = 0;
    for (quint64 i = 0; i < numCoders; ++i) {
        const int flags = readByte();
        if (flags < 0 || (flags & 0x0F) > 8) {
            qCDebug(MOX_ARCHIVE_LOG) << "unsupported codec id size";
            return nullptr;
        }
        auto coder = new CoderInfo;
        folder->coders.append(coder);
        for (int k = 0; k < (flags & 0x0F); ++k)
            coder->methodID = (coder->methodID << 8) | quint64(qMax(readByte(), 0));
        if (flags & 0x10) {
            const quint64 ins = readNumber();
            const quint64 outs = readNumber();
            if (ins > quint64(MaxStreams) || outs > quint64(MaxStreams))
                return nullptr;
            coder->numInStreams = int(ins);
            coder->numOutStreams = int(outs);
        }
        if (flags & 0x20) {
            const quint64 n = readNumber();
            if (n > bytesLeft())
                return nullptr;
            for (quint64 k = 0; k < n; ++k)
                coder->properties.append(uchar(readByte()));
        }
        if (flags & 0x80) {
            qCDebug(MOX_ARCHIVE_LOG) << "unsupported";
            return nullptr;
        }
        totalIn += coder->numInStreams;
        totalOut += coder->numOutStreams;
        if (truncated || totalIn > MaxStreams || totalOut > MaxStreams)
            return nullptr;
    }
    if (totalOut < 1)
        return nullptr;
    for (int i = 0; i < totalOut - 1; ++i) {
        folder->inIndexes.append(readNumber());
        folder->outIndexes.append(readNumber());
    }
    const int numPacked = totalIn - (totalOut - 1);
    if (numPacked == 1) {
        for (int i = 0; i < totalIn; ++i) {
            if (!folder->inIndexes.contains(quint64(i))) {
                folder->packedStreams.append(quint64(i));
                break;
            }
        }
    } else {
        for (int i = 0; i < numPacked; ++i)
            folder->packedStreams.append(readNumber());
    }
    if (truncated || !folder->isConsistent())
        return nullptr;
    return folder.release();
}

bool Mox7ZipPrivate::readUnpackInfo()
{
    if (!findProperty(kFolder)) {
        qCDebug(MOX_ARCHIVE_LOG) << "kFolder not found";
        return false;
    }
    const quint64 numFolders = readNumber();
    qDeleteAll(folders);
    folders.clear();
    // A folder takes several bytes of the header.
    if (truncated || numFolders > bytesLeft())
        return false;
    const int external = readByte();
    if (external != 0) {
        // Folders stored in an additional stream are not supported.
        qCDebug(MOX_ARCHIVE_LOG) << "external error";
        return false;
    }
    for (quint64 i = 0; i < numFolders; ++i) {
        Folder *folder = readFolder();
        if (!folder)
            return false;
        folders.append(folder);
    }
    if (!findProperty(kCodersUnpackSize)) {
        qCDebug(MOX_ARCHIVE_LOG) << "kCodersUnpackSize not found";
        return false;
    }
    for (Folder *folder : std::as_const(folders)) {
        const int outs = folder->totalOutStreams();
        for (int i = 0; i < outs; ++i)
            folder->unpackSizes.append(readNumber());
    }
    if (truncated)
        return false;
    for (;;) {
        const int type = readByte();
        if (type == kEnd)
            return true;
        if (type < 0)
            return false;
        if (type == kCRC) {
            QList<bool> defined;
            QList<quint32> crcs;
            readDigests(numFolders, defined, crcs);
            if (truncated)
                return false;
            for (qsizetype i = 0; i < folders.size(); ++i) {
                folders[i]->unpackCRCDefined = defined.at(i);
                folders[i]->unpackCRC = crcs.at(i);
            }
        } else if (!skipUnknownProperty()) {
            return false;
        }
    }
}

bool Mox7ZipPrivate::readSubStreamsInfo()
{
    numUnpackStreamsInFolders.clear();
    unpackSizes.clear();
    digestsDefined.clear();
    digests.clear();
    int type;
    for (;;) {
        type = readByte();
        if (type < 0)
            return false;
        if (type == kNumUnpackStream) {
            quint64 total = 0;
            for (qsizetype i = 0; i < folders.size(); ++i) {
                const quint64 n = readNumber();
                // All but one substream of a folder need a size in the header.
                if (truncated || n > bytesLeft() + 1)
                    return false;
                total += n;
                numUnpackStreamsInFolders.append(n);
            }
            if (total > bytesLeft() + quint64(folders.size()))
                return false;
            continue;
        }
        if (type == kSize || type == kCRC || type == kEnd)
            break;
        if (!skipUnknownProperty())
            return false;
    }
    if (numUnpackStreamsInFolders.isEmpty()) {
        for (qsizetype i = 0; i < folders.size(); ++i)
            numUnpackStreamsInFolders.append(1);
    }
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const quint64 n = numUnpackStreamsInFolders.at(i);
        if (n == 0)
            continue;
        const quint64 folderSize = folders.at(i)->folderUnpackSize();
        quint64 sum = 0;
        for (quint64 k = 1; k < n; ++k) {
            if (type != kSize)
                return false; // several substreams without their sizes
            const quint64 size = readNumber();
            if (truncated || size > folderSize - sum)
                return false;
            unpackSizes.append(size);
            sum += size;
        }
        unpackSizes.append(folderSize - sum);
    }
    if (type == kSize)
        type = readByte();

    quint64 needingCrc = 0;
    quint64 all = 0;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const quint64 n = numUnpackStreamsInFolders.at(i);
        if (n != 1 || !folders.at(i)->unpackCRCDefined)
            needingCrc += n;
        all += n;
    }
    for (;;) {
        if (type == kEnd)
            break;
        if (type < 0)
            return false;
        if (type == kCRC) {
            QList<bool> defined;
            QList<quint32> crcs;
            readDigests(needingCrc, defined, crcs);
            if (truncated)
                return false;
            digestsDefined.clear();
            digests.clear();
            qsizetype next = 0;
            for (qsizetype i = 0; i < folders.size(); ++i) {
                const quint64 n = numUnpackStreamsInFolders.at(i);
                if (n == 1 && folders.at(i)->unpackCRCDefined) {
                    digestsDefined.append(true);
                    digests.append(folders.at(i)->unpackCRC);
                    continue;
                }
                for (quint64 k = 0; k < n; ++k, ++next) {
                    digestsDefined.append(defined.at(next));
                    digests.append(crcs.at(next));
                }
            }
        } else if (!skipUnknownProperty()) {
            return false;
        }
        type = readByte();
    }
    if (digestsDefined.isEmpty()) {
        for (quint64 i = 0; i < all; ++i) {
            digestsDefined.append(false);
            digests.append(0);
        }
    }
    return true;
}
