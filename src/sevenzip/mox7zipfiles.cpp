// Files information and the entry tree of an archive being read.
#include "sevenzip/mox7zip_p.h"

#include "core/moxarchive_p.h"
#include "core/moxarchiveentry_p.h"
#include "core/moxarchivelog_p.h"
#include "sevenzip/mox7zipfileentry_p.h"

#include <MoxArchive/moxarchiveentry.h>

#include <QCoreApplication>
#include <QDir>
#include <QTimeZone>

#include <ctime>

#include <zlib.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Mox7Zip", text);
}

// 100-ns ticks from 1601-01-01 to 1970-01-01.
constexpr quint64 FiletimeUnixEpoch = 116444736000000000ULL;
constexpr quint64 TicksPerSecond = 10000000ULL;

// Windows attribute bit 15: the high 16 bits hold a POSIX mode.
constexpr quint32 UnixExtension = 0x8000;

quint32 crc32Of(const QByteArray &data, quint64 offset, quint64 size)
{
    if (offset > quint64(data.size()) || size > quint64(data.size()) - offset)
        return ~quint32(0) ^ quint32(size); // never the CRC of bytes that are not there
    uLong crc = crc32(0L, nullptr, 0);
    const char *p = data.constData() + offset;
    while (size > 0) {
        const uInt n = uInt(qMin<quint64>(size, 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef *>(p), n);
        p += n;
        size -= n;
    }
    return quint32(crc);
}

} // namespace

qint64 Mox7ZipPrivate::filetimeToSeconds(quint64 filetime)
{
    // Floor division, so times before 1970 keep their second.
    const qint64 seconds = qint64(filetime / TicksPerSecond);
    return seconds - qint64(FiletimeUnixEpoch / TicksPerSecond);
}

quint64 Mox7ZipPrivate::secondsToFiletime(qint64 seconds)
{
    const qint64 s = seconds + qint64(FiletimeUnixEpoch / TicksPerSecond);
    return s <= 0 ? 0 : quint64(s) * TicksPerSecond;
}

bool Mox7ZipPrivate::readTimeVector(quint64 n, QList<quint64> &values, QList<bool> &defined)
{
    defined.clear();
    values.clear();
    readAllDefinedVector(n, defined);
    if (truncated || quint64(defined.size()) != n)
        return false;
    const int external = readByte();
    if (external != 0) {
        // Times in an additional stream are not supported.
        qCDebug(MOX_ARCHIVE_LOG) << "wrong data index";
        return false;
    }
    for (quint64 i = 0; i < n; ++i)
        values.append(defined.at(qsizetype(i)) ? readUInt64() : 0);
    return !truncated;
}

bool Mox7ZipPrivate::readFilesInfo()
{
    const quint64 numFiles = readNumber();
    // A file has either data (a substream) or a bit in the empty-stream vector.
    if (truncated || numFiles > quint64(unpackSizes.size()) + bytesLeft() * 8) {
        q->setErrorString(tr("Invalid number of files in the header"));
        return false;
    }
    for (quint64 i = 0; i < numFiles; ++i)
        fileInfos.append(new FileInfo);
    emptyStreams.clear();
    emptyFiles.clear();
    antiFlags.clear();
    quint64 numEmptyStreams = 0;
    const bool checkSize = minorVersion > 2 || majorVersion != 0;

    for (;;) {
        const int type = readByte();
        if (type == kEnd)
            break;
        const quint64 size = readNumber();
        if (type < 0 || truncated || size > bytesLeft()) {
            q->setErrorString(tr("Error while reading header"));
            return false;
        }
        const quint64 start = bufferPos;
        // Where sizes are reliable a property is read within its own size,
        // whatever it claims to hold. Archives of version 0.2 and older may
        // carry wrong sizes, so there the contents decide.
        const quint64 savedEnd = bufferEnd;
        if (checkSize)
            bufferEnd = start + size;
        bool ok = true;
        switch (type) {
        case kEmptyStream:
            emptyStreams.clear();
            readBoolVector(numFiles, emptyStreams);
            numEmptyStreams = quint64(emptyStreams.count(true));
            break;
        case kEmptyFile:
            emptyFiles.clear();
            readBoolVector(numEmptyStreams, emptyFiles);
            break;
        case kAnti:
            antiFlags.clear();
            readBoolVector(numEmptyStreams, antiFlags);
            break;
        case kName:
            if (readByte() != 0) {
                qCDebug(MOX_ARCHIVE_LOG) << "wrong data index";
                ok = false;
                break;
            }
            for (FileInfo *info : std::as_const(fileInfos)) {
                info->path = readUtf16String();
                if (truncated)
                    break;
            }
            break;
        case kCTime:
            ok = readTimeVector(numFiles, cTimes, cTimesDefined);
            break;
        case kATime:
            ok = readTimeVector(numFiles, aTimes, aTimesDefined);
            break;
        case kMTime:
            if (!readTimeVector(numFiles, mTimes, mTimesDefined)) {
                bufferEnd = savedEnd;
                q->setErrorString(tr("Error reading modification time"));
                return false;
            }
            break;
        case kWinAttributes: {
            QList<bool> defined;
            readAllDefinedVector(numFiles, defined);
            if (truncated || quint64(defined.size()) != numFiles || readByte() != 0) {
                ok = false;
                break;
            }
            for (qsizetype i = 0; i < fileInfos.size() && !truncated; ++i) {
                fileInfos[i]->attribDefined = defined.at(i);
                if (defined.at(i))
                    fileInfos[i]->attributes = readUInt32();
            }
            break;
        }
        case kStartPos:
            if (!readTimeVector(numFiles, startPositions, startPositionsDefined)) {
                bufferEnd = savedEnd;
                q->setErrorString(tr("Error reading MTime"));
                return false;
            }
            break;
        case kDummy:
            for (quint64 i = 0; i < size; ++i) {
                if (readByte() != 0) {
                    bufferEnd = savedEnd;
                    q->setErrorString(tr("Invalid"));
                    return false;
                }
            }
            break;
        default:
            skipBytes(size);
            break;
        }
        const bool failed = !ok || truncated;
        const quint64 consumed = bufferPos - start;
        bufferEnd = savedEnd;
        if (failed) {
            q->setErrorString(tr("Error while reading header"));
            return false;
        }
        if (checkSize && consumed != size) {
            q->setErrorString(
                tr("Read size failed (checkRecordsSize: %1, d->pos - ppp: %2, size: %3)")
                    .arg(1)
                    .arg(consumed)
                    .arg(size));
            return false;
        }
        if (checkSize || type > kDummy)
            bufferPos = start + size;
    }

    if (emptyStreams.isEmpty())
        emptyStreams.fill(false, qsizetype(numFiles));
    if (emptyFiles.isEmpty())
        emptyFiles.fill(false, qsizetype(numEmptyStreams));
    if (antiFlags.isEmpty())
        antiFlags.fill(false, qsizetype(numEmptyStreams));
    if (quint64(emptyStreams.size()) != numFiles || quint64(emptyFiles.size()) != numEmptyStreams ||
        quint64(antiFlags.size()) != numEmptyStreams ||
        numFiles - numEmptyStreams != quint64(unpackSizes.size())) {
        q->setErrorString(tr("The files in the header do not match its streams"));
        return false;
    }
    return true;
}

bool Mox7ZipPrivate::buildTree()
{
    // Where each substream lies: its folder and its offset in that folder's output.
    QList<int> substreamFolder;
    QList<quint64> substreamOffset;
    for (qsizetype f = 0; f < numUnpackStreamsInFolders.size(); ++f) {
        quint64 offset = 0;
        for (quint64 k = 0; k < numUnpackStreamsInFolders.at(f); ++k) {
            const qsizetype s = substreamFolder.size();
            substreamFolder.append(int(f));
            substreamOffset.append(offset);
            offset += unpackSizes.value(s);
        }
    }
    if (substreamFolder.size() != unpackSizes.size()) {
        q->setErrorString(tr("The files in the header do not match its streams"));
        return false;
    }

    MoxArchiveDirectory *root = q->rootDir();
    const bool anyAnti = antiFlags.contains(true);
    const qint64 now = qint64(time(nullptr));
    // The system zone, looked up once: a local-time conversion per entry
    // would ask the C library, which checks the zone file every time.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    qsizetype emptyIndex = 0;
    qsizetype substream = 0;
    qsizetype failedFiles = 0;
    QString firstFailed;
    for (qsizetype i = 0; i < fileInfos.size(); ++i) {
        FileInfo *info = fileInfos.at(i);
        info->hasStream = !emptyStreams.at(i);
        bool anti = false;
        int folder = -1;
        quint64 offset = 0;
        if (!info->hasStream) {
            info->isDir = !emptyFiles.at(emptyIndex);
            anti = antiFlags.at(emptyIndex);
            info->size = 0;
            info->crcDefined = false;
            ++emptyIndex;
        } else {
            info->isDir = false;
            info->size = unpackSizes.at(substream);
            info->crc = digests.value(substream);
            info->crcDefined = digestsDefined.value(substream);
            folder = substreamFolder.at(substream);
            offset = substreamOffset.at(substream);
            ++substream;
        }
        if (anyAnti)
            isAnti.append(anti);

        int perm = info->isDir ? 040755 : 0100644;
        bool isLink = false;
        if (info->attribDefined && (info->attributes & UnixExtension) &&
            (info->attributes >> 16) != 0) {
            perm = int(info->attributes >> 16);
            isLink = (info->attributes & 0xF0000000) == 0xA0000000;
        }
        const int slash = info->path.lastIndexOf(QLatin1Char('/'));
        const QString name = info->path.mid(slash + 1);
        if (name.isEmpty()) {
            qCDebug(MOX_ARCHIVE_LOG) << "skipping a record without a name";
            continue;
        }
        const qint64 seconds = mTimesDefined.value(i) ? filetimeToSeconds(mTimes.at(i)) : now;
        const QDateTime date = QDateTime::fromSecsSinceEpoch(seconds, zone);
        const QString user = root->user();
        const QString group = root->group();

        QString failure = folder >= 0 ? folderErrors.at(folder) : QString();
        const QByteArray &data = folder >= 0 ? folderOutputs.at(folder) : QByteArray();
        if (failure.isEmpty() && info->crcDefined &&
            crc32Of(data, offset, info->size) != info->crc) {
            failure = tr("CRC mismatch");
            qCWarning(MOX_ARCHIVE_LOG).noquote()
                << "7z member" << info->path << "is damaged:" << failure;
        }
        MoxArchiveEntry *entry;
        if (info->isDir) {
            entry = new MoxArchiveDirectory(q, name, perm, date, user, group, QString());
        } else if (isLink && failure.isEmpty()) {
            const QByteArray target = data.mid(qsizetype(offset), qsizetype(info->size));
            entry = new Mox7ZipFileEntry(q, name, perm, date, user, group,
                                         QString::fromLocal8Bit(target), 0, 0, QByteArray());
        } else {
            auto file = new Mox7ZipFileEntry(q, name, perm, date, user, group, QString(),
                                             qint64(offset), qint64(info->size), data);
            if (!failure.isEmpty()) {
                file->setUnavailable(failure);
                if (failedFiles++ == 0)
                    firstFailed = QStringLiteral("%1: %2").arg(info->path, failure);
            }
            entry = file;
        }
        MoxArchiveDirectoryPrivate::place(
            q, slash < 0 ? QString() : QDir::cleanPath(info->path.left(slash)), entry);
    }
    if (failedFiles > 0) {
        const QString message =
            tr("Could not decode %1 of the files, among them %2").arg(failedFiles).arg(firstFailed);
        qCWarning(MOX_ARCHIVE_LOG).noquote() << message;
        q->setErrorString(message);
    }
    return true;
}
