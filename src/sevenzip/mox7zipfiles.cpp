// Files information and the entry tree of an archive being read.
#include "sevenzip/mox7zip_p.h"

#include "core/moxarchive_p.h"
#include "core/moxarchiveentry_p.h"
#include "core/moxarchivelog_p.h"
#include "sevenzip/mox7zipfileentry_p.h"
#include "sevenzip/mox7zipfolderreader_p.h"
#include "sevenzip/mox7zipmemberdevice_p.h"

#include <MoxArchive/moxarchiveentry.h>

#include <QCoreApplication>
#include <QDir>
#include <QTimeZone>

#include <ctime>
#include <limits>

namespace {

// 100-ns ticks from 1601-01-01 to 1970-01-01.
constexpr quint64 FiletimeUnixEpoch = 116444736000000000ULL;
constexpr quint64 TicksPerSecond = 10000000ULL;

// Windows attribute bit 15: the high 16 bits hold a POSIX mode.
constexpr quint32 UnixExtension = 0x8000;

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

bool Mox7ZipPrivate::readFilesInfo()
{
    files = Files();
    const quint64 numFiles = readNumber();
    // A file has either data (a substream) or a bit in the empty-stream vector.
    if (in.truncated || numFiles > streams.numSubstreams + bytesLeft() * 8) {
        q->setError(MoxArchive::FormatError, tr("Invalid number of files in the header"));
        return false;
    }
    files.count = numFiles;
    const bool checkSize = minorVersion > 2 || majorVersion != 0;

    for (;;) {
        const int type = readByte();
        if (type == kEnd)
            break;
        const quint64 size = readNumber();
        if (type < 0 || in.truncated || size > bytesLeft()) {
            q->setError(MoxArchive::FormatError, tr("Error while reading header"));
            return false;
        }
        const quint64 start = in.pos;
        // Where sizes are reliable a property is read within its own size,
        // whatever it claims to hold. Archives of version 0.2 and older may
        // carry wrong sizes, so there the contents decide.
        const quint64 savedEnd = in.end;
        if (checkSize)
            in.end = start + size;
        const bool ok = readFilesProperty(type, size) && !in.truncated;
        const quint64 consumed = in.pos - start;
        in.end = savedEnd;
        if (!ok) {
            q->setError(MoxArchive::FormatError,
                        headerError.isEmpty() ? tr("Error while reading header") : headerError);
            return false;
        }
        if (checkSize && consumed != size) {
            q->setError(MoxArchive::FormatError,
                        tr("A property of the files information takes %1 bytes, but its size "
                           "says %2")
                            .arg(consumed)
                            .arg(size));
            return false;
        }
        if (checkSize || type > kDummy)
            in.pos = start + size;
    }

    // A later kEmptyStream may have changed the count the others were read with.
    const quint64 numEmpty = files.numEmptyStreams;
    if ((files.hasEmptyFiles && files.numEmptyFileBits != numEmpty) ||
        (files.hasAntiItems && files.numAntiBits != numEmpty) ||
        numFiles - numEmpty != streams.numSubstreams) {
        q->setError(MoxArchive::FormatError,
                    tr("The files in the header do not match its streams"));
        return false;
    }
    return true;
}

// One property of the files information; a repeated one replaces the first.
bool Mox7ZipPrivate::readFilesProperty(int type, quint64 size)
{
    const quint64 numFiles = files.count;
    DefinedVector unused;
    switch (type) {
    case kEmptyStream:
        files.hasEmptyStreams = skipBitVector(numFiles, &files.emptyStreams);
        files.numEmptyStreams =
            files.hasEmptyStreams ? in.countBits(files.emptyStreams, numFiles) : 0;
        return files.hasEmptyStreams;
    case kEmptyFile:
        files.hasEmptyFiles = skipBitVector(files.numEmptyStreams, &files.emptyFiles);
        files.numEmptyFileBits = files.numEmptyStreams;
        return files.hasEmptyFiles;
    case kAnti:
        // Anti items delete on extraction elsewhere; here they list as they are.
        files.hasAntiItems = skipBitVector(files.numEmptyStreams, &unused.bits);
        files.numAntiBits = files.numEmptyStreams;
        return files.hasAntiItems;
    case kName:
        if (readByte() != 0) {
            qCDebug(MOX_ARCHIVE_LOG) << "wrong data index";
            return false;
        }
        files.names = in.pos;
        files.hasNames = false;
        for (quint64 i = 0; i < numFiles; ++i) {
            if (!in.skipUtf16String()) {
                qCDebug(MOX_ARCHIVE_LOG) << "read string error";
                return false;
            }
        }
        files.hasNames = true;
        return true;
    case kCTime:
    case kATime:
    case kStartPos:
        return readDefinedVector(numFiles, 8, true, &unused);
    case kMTime:
        if (!readDefinedVector(numFiles, 8, true, &files.mTimes))
            return headerFailure(tr("Error reading modification time"));
        return true;
    case kWinAttributes:
        return readDefinedVector(numFiles, 4, true, &files.attributes);
    case kDummy:
        for (quint64 i = 0; i < size; ++i) {
            if (readByte() != 0)
                return headerFailure(tr("The padding of the files information is not zero"));
        }
        return true;
    default:
        skipBytes(size);
        return true;
    }
}

namespace {

// The file's bytes in the output of its folder, and what is known of them.
struct Substream
{
    quint64 offset = 0;
    quint64 size = 0;
    bool crcDefined = false;
    quint32 crc = 0;
};

// A link's target is its contents, read at open: the only file data open
// decodes. No real target comes near this size.
constexpr quint64 MaxLinkTarget = 1 << 20;

void readLinkTarget(const Mox7ZipFileEntry::Contents &folder, const Substream &stream,
                    QByteArray *target, Mox7ZipFailure *failure)
{
    if (stream.size > MaxLinkTarget) {
        failure->set(MoxArchive::FormatError, Mox7ZipPrivate::tr("the link target is too long"));
        return;
    }
    Mox7ZipMemberDevice::Member member{
        folder, stream.offset, qint64(stream.size), stream.crcDefined, stream.crc, QString()};
    member.reportToArchive = false;
    Mox7ZipMemberDevice dev(member);
    target->resize(qsizetype(stream.size));
    if (dev.read(target->data(), qint64(stream.size)) != qint64(stream.size)) {
        *failure = dev.failure();
        target->clear();
    }
}

} // namespace

bool Mox7ZipPrivate::buildTree()
{
    // Records without a name are passed over, so without names there is
    // nothing to build, however many records the header counts.
    if (!files.hasNames)
        return true;
    MoxArchiveDirectory *root = q->rootDir();
    const qint64 now = qint64(time(nullptr));
    // The system zone, looked up once: a local-time conversion per entry
    // would ask the C library, which checks the zone file every time.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QString user = root->user();
    const QString group = root->group();

    // Substreams are handed out in order. No folder is decoded here: each
    // one that files lie in is checked, and becomes a folder of the source
    // the entries read through.
    source = std::make_shared<Mox7ZipSource>(q, q->device());
    FolderWalk walk(this);
    Mox7ZipFileEntry::Contents folder;
    quint64 folderOffset = 0;
    // Files are positioned in the archive's order: the folders' outputs
    // one after the other.
    quint64 folderBase = 0;
    quint64 nextBase = 0;

    Cursor names = in;
    names.pos = files.names;
    DefinedReader mTimes(in, files.mTimes, 8);
    DefinedReader attributes(in, files.attributes, 4);
    quint64 emptyIndex = 0;

    // Neighbouring entries mostly share a parent and a time: both are reused.
    qint64 lastSeconds = 0;
    QDateTime lastDate;

    qsizetype failedFiles = 0;
    QString firstFailed;
    MoxArchive::ArchiveError firstKind = MoxArchive::NoError;
    for (quint64 i = 0; i < files.count; ++i) {
        const bool hasStream = !files.hasEmptyStreams || !in.bitAt(files.emptyStreams, i);
        bool isDir = false;
        Substream stream;
        if (!hasStream) {
            isDir = !files.hasEmptyFiles || !in.bitAt(files.emptyFiles, emptyIndex);
            ++emptyIndex;
        } else {
            while (!walk.nextSubstream(&stream.size, &stream.crcDefined, &stream.crc)) {
                if (!walk.nextFolder()) {
                    q->setError(MoxArchive::FormatError,
                                tr("The files in the header do not match its streams"));
                    return false;
                }
                folderBase = nextBase;
                const quint64 unpacked = walk.folder().folderUnpackSize();
                nextBase = unpacked > ~quint64(0) - nextBase ? ~quint64(0) : nextBase + unpacked;
                if (walk.numSubstreams() == 0)
                    continue; // a folder no file lies in is not looked at
                folderOffset = 0;
                folder = new Mox7ZipContents;
                Mox7ZipFolderLayout layout;
                if (folderLayout(walk, &layout, &folder->failure)) {
                    folder->source = source;
                    folder->folder = source->addFolder(layout);
                } else {
                    qCWarning(MOX_ARCHIVE_LOG).noquote()
                        << "7z folder" << walk.folderIndex()
                        << "could not be decoded:" << folder->failure.message;
                }
            }
            stream.offset = folderOffset;
            folderOffset += stream.size;
        }
        const QString path = names.readUtf16String();
        quint64 mtime;
        const bool mtimeDefined = mTimes.next(&mtime);
        quint64 attrib;
        const bool attribDefined = attributes.next(&attrib);

        int perm = isDir ? 040755 : 0100644;
        bool isLink = false;
        if (attribDefined && (attrib & UnixExtension) && (attrib >> 16) != 0) {
            perm = int(attrib >> 16);
            isLink = (attrib & 0xF0000000) == 0xA0000000;
        }
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const QString name = path.mid(slash + 1);
        if (name.isEmpty()) {
            qCDebug(MOX_ARCHIVE_LOG) << "skipping a record without a name";
            continue;
        }
        const qint64 seconds = mtimeDefined ? filetimeToSeconds(mtime) : now;
        if (seconds != lastSeconds || !lastDate.isValid()) {
            lastSeconds = seconds;
            lastDate = QDateTime::fromSecsSinceEpoch(seconds, zone);
        }
        const QDateTime &date = lastDate;

        Mox7ZipFailure failure = hasStream ? folder->failure : Mox7ZipFailure();
        QByteArray target;
        if (isLink && hasStream && !failure.failed())
            readLinkTarget(folder, stream, &target, &failure);
        const bool damaged = hasStream && failure.failed() && !folder->failure.failed();
        if (damaged)
            qCWarning(MOX_ARCHIVE_LOG).noquote()
                << "7z member" << path << "is damaged:" << failure.message;
        MoxArchiveEntry *entry;
        if (isDir) {
            entry = new MoxArchiveDirectory(q, name, perm, date, user, group, QString());
        } else if (isLink && !failure.failed()) {
            entry = new Mox7ZipFileEntry(q, name, perm, date, user, group,
                                         QString::fromLocal8Bit(target), 0, 0);
        } else {
            const quint64 position =
                stream.offset > ~quint64(0) - folderBase ? ~quint64(0) : folderBase + stream.offset;
            auto file = new Mox7ZipFileEntry(
                q, name, perm, date, user, group, QString(),
                qint64(qMin<quint64>(position, quint64(std::numeric_limits<qint64>::max()))),
                qint64(stream.size), hasStream ? folder : Mox7ZipFileEntry::Contents());
            // A folder of this one file checks the same CRC at its end.
            const bool folderChecks = walk.numSubstreams() == 1 && walk.folder().unpackCRCDefined;
            file->setStream(stream.offset, stream.crcDefined && !folderChecks, stream.crc);
            if (damaged)
                file->setUnavailable(failure);
            if (failure.failed() && failedFiles++ == 0) {
                firstFailed = QStringLiteral("%1: %2").arg(path, failure.message);
                firstKind = failure.kind;
            }
            entry = file;
        }
        MoxArchiveDirectoryPrivate::place(
            q, slash < 0 ? QString() : QDir::cleanPath(path.left(slash)), entry);
    }
    if (failedFiles > 0) {
        const QString message =
            tr("Could not decode %1 of the files, among them %2").arg(failedFiles).arg(firstFailed);
        qCWarning(MOX_ARCHIVE_LOG).noquote() << message;
        // The archive opens with the files that could be decoded; error()
        // tells why the others cannot be read.
        q->setError(firstKind, message);
    }
    return true;
}
