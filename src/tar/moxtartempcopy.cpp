#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include "core/moxarchive_p.h"
#include "core/moxarchivelog_p.h"
#include "tar/moxtar_p.h"
#include "tar/moxtarblockreader_p.h"
#include "tar/moxtarcopywriter_p.h"
#include "tar/moxtarheader_p.h"
#include "tar/moxtartempspace_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryFile>

#include <atomic>
#include <limits>
#include <memory>

#ifdef MOX_TAR_COMPRESSION
#include "compression/moxcompressionformats_p.h"
#include "compression/moxcompressioninterrupt_p.h"
#include "compression/moxcompressionlevel_p.h"

#include <MoxArchive/moxcompressiondevice.h>

#include <QMimeDatabase>
#include <QSaveFile>
#endif

void MoxTar::setOrigFileName(const QByteArray &fileName)
{
    if (!isOpen() || !(mode() & QIODevice::WriteOnly))
        return;
    d->streamFileName = fileName;
#ifdef MOX_TAR_COMPRESSION
    // A stream being written records the name if nothing has been written
    // yet: its header goes out with the first data.
    if (d->compressingDevice)
        d->compressingDevice->setOrigFileName(fileName);
#endif
}

bool MoxTar::closeArchive()
{
    d->restoreCallerDevice();
    d->writtenDirs.clear();
    bool ok = true;
    if (d->endMarkerDue)
        ok = d->writeEndOfArchive();
    d->endMarkerDue = false;
    // A copy that was not read whole holds less than the file, and one that
    // could not be finished may hold anything: writing either back would
    // lose what the file holds.
    const bool writeBack = d->writable && ok && !MoxArchivePrivate::get(this)->damaged;
    d->writable = false;
    if (!d->tempCopy || !(mode() & QIODevice::WriteOnly))
        return ok;
    if (writeBack)
        ok = d->compressTempCopyBack(fileName()) && ok;
    delete d->tempCopy;
    d->tempCopy = nullptr;
    setDevice(nullptr);
    return ok;
}

namespace {

// The copy moves in blocks this large: big enough that the per-call costs
// of the devices vanish beside the decoding.
constexpr qint64 copyBlockSize = 1024 * 1024;

} // namespace

void MoxTarPrivate::makeTempCopy()
{
    tempCopy = new QTemporaryFile;
    tempCopy->setFileTemplate(QDir::tempPath() + QLatin1Char('/') +
                              QLatin1String("moxtar-XXXXXX.tar"));
    tempCopy->open();
}

bool MoxTarPrivate::copyWhole(QIODevice *source)
{
    QByteArray buffer(copyBlockSize, Qt::Uninitialized);
    qint64 written = 0;
    for (;;) {
        const qint64 n = source->read(buffer.data(), buffer.size());
        if (n < 0) {
            q->setError(MoxArchive::IoError,
                        tr("Could not read tar header: %1").arg(source->errorString()));
            return false;
        }
        // Nothing yet from a pipe or socket is not its end: waiting tells.
        if (n == 0 && !source->waitForReadyRead(-1) && source->bytesAvailable() == 0)
            break;
        if (n == 0)
            continue;
        if (!MoxArchivePrivate::get(q)->progress.advance(n))
            return false;
        if (!roomForCopy(QString(), written, n))
            return false;
        if (tempCopy->write(buffer.constData(), n) != n) {
            failCopyWrite();
            return false;
        }
        written += n;
    }
    tempCopy->flush();
    return tempCopy->seek(0);
}

void MoxTarPrivate::failCopyWrite(const QString &reason)
{
    q->setError(MoxArchive::IoError, tr("Could not write the temporary copy %1: %2")
                                         .arg(tempCopy->fileName(),
                                              reason.isEmpty() ? tempCopy->errorString() : reason));
}

bool MoxTarPrivate::roomForCopy(const QString &fileName, qint64 written, qint64 bytes)
{
    const MoxTarTempSpace::Space space = MoxTarTempSpace::query(tempCopy->fileName());
    if (MoxTarTempSpace::leavesReserve(space, bytes))
        return true;
    failRoom(fileName, written + bytes, space);
    return false;
}

void MoxTarPrivate::failRoom(const QString &fileName, qint64 needed,
                             const MoxTarTempSpace::Space &space)
{
    const QLocale locale;
    q->setError(MoxArchive::IoError,
                tr("Not enough free space in the temporary folder %1 to decompress %2: the copy "
                   "needs more than %3, %4 are left and %5 must stay free")
                    .arg(QFileInfo(tempCopy->fileName()).absolutePath(), fileName,
                         locale.formattedDataSize(needed),
                         locale.formattedDataSize(space.available),
                         locale.formattedDataSize(MoxTarTempSpace::reserve(space.total))));
}

void MoxTarPrivate::restoreCallerDevice()
{
    if (!callerDevice)
        return;
    q->setDevice(callerDevice);
    callerDevice = nullptr;
    delete tempCopy;
    tempCopy = nullptr;
}

#ifndef MOX_TAR_COMPRESSION

// Built without the compression component: the archive device is the file,
// or a copy of a sequential device.

bool MoxTarPrivate::copyCallerDevice()
{
    QIODevice *source = q->device();
    if (!source || !source->isSequential())
        return true;
    makeTempCopy();
    callerDevice = source;
    q->setDevice(tempCopy);
    if (copyWhole(source))
        return true;
    restoreCallerDevice();
    return false;
}

bool MoxTar::createDevice(QIODevice::OpenMode mode)
{
    return MoxArchive::createDevice(mode);
}

bool MoxTarPrivate::decompressToTempCopy(const QString &, bool)
{
    copyCutShort = false;
    return true;
}

bool MoxTarPrivate::compressTempCopyBack(const QString &)
{
    return true;
}

void MoxTarPrivate::releaseDevices()
{
    delete tempCopy;
    tempCopy = nullptr;
    delete plainFile;
    plainFile = nullptr;
}

#else

namespace {

// Unbuffered for the same reason as the plain file read in place; the
// copy is filled and written back in large blocks.
class UnbufferedTemporaryFile : public QTemporaryFile
{
public:
    bool openUnbuffered() { return open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
};

using Format = MoxCompressionFormats::Format;

// The compression an archive was read or is written with, from the mime
// type it was given or found; None for plain tar.
MoxCompressionDevice::CompressionType compressionOf(const QString &mimeType)
{
    const Format *format = MoxCompressionFormats::forMimeType(mimeType);
    return format ? format->type : MoxCompressionDevice::None;
}

void warnWithoutMimeDatabase(const QMimeDatabase &db)
{
    static std::atomic<bool> warned{false};
    if (warned || db.mimeTypeForName(QStringLiteral("application/x-compressed-tar")).isValid())
        return;
    if (warned.exchange(true))
        return;
    qCWarning(MOX_ARCHIVE_LOG) << "The shared mime database is missing: compressed tar files "
                                  "cannot be recognised";
}

// The compression of the file as its stream's mime type, empty for none:
// from the content when readContent is set and the database recognises
// it, else from the name. examined tells whether the content was read.
QString compressionOfFile(const QString &fileName, bool readContent, bool *examined)
{
    QMimeDatabase db;
    QFile file(fileName);
    if (readContent && file.open(QIODevice::ReadOnly)) {
        *examined = true;
        const QMimeType type = db.mimeTypeForData(&file);
        if (type.isValid() && !type.isDefault()) {
            const Format *format = MoxCompressionFormats::forMimeType(type);
            return format ? format->mimeTypes.first() : QString();
        }
    }
    // Content recognised shows the database is there; asking for a name
    // reads its list of every type.
    warnWithoutMimeDatabase(db);
    // Content the database does not recognise, such as a legacy lzma
    // stream, which has no magic number, is known by its name: by the
    // table's suffixes, else by the names the database knows (.svgz).
    const Format *format = MoxCompressionFormats::forFileName(fileName);
    if (!format)
        format = MoxCompressionFormats::forMimeType(
            db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name());
    return format ? format->mimeTypes.first() : QString();
}

} // namespace

void MoxTarPrivate::releaseDevices()
{
    delete tempCopy;
    tempCopy = nullptr;
    delete compressingDevice;
    compressingDevice = nullptr;
    delete plainFile;
    plainFile = nullptr;
}

bool MoxTarPrivate::openInPlace()
{
    // Unbuffered: the scan reads one block per member and then seeks, and a
    // buffer would read far ahead for nothing. Should opening fail, the
    // base class tries again and reports it.
    plainFile = new QFile(q->fileName());
    plainFile->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    q->setDevice(plainFile);
    return true;
}

bool MoxTar::createDevice(QIODevice::OpenMode mode)
{
    // A copy or device left from an earlier opening is replaced.
    d->releaseDevices();

    bool fileExamined = false;
    if (d->compressionMime.isEmpty())
        d->compressionMime =
            compressionOfFile(fileName(), mode != QIODevice::WriteOnly, &fileExamined);

    if (d->compressionMime == QLatin1String("application/x-tar"))
        return mode == QIODevice::ReadOnly ? d->openInPlace() : MoxArchive::createDevice(mode);

    if (mode == QIODevice::WriteOnly) {
        // A level the codec has not is refused before the file is made.
        const auto type = compressionOf(d->compressionMime);
        const QString levelProblem = MoxCompressionLevel::problem(type, compressionLevel());
        if (!levelProblem.isEmpty()) {
            setError(OperationError, levelProblem);
            return false;
        }
        if (!MoxArchive::createDevice(mode))
            return false;
        if (d->compressionMime.isEmpty())
            return true;
        d->compressingDevice = new MoxCompressionDevice(device(), type);
        d->compressingDevice->setThreadCount(threadCount());
        d->compressingDevice->setCompressionLevel(compressionLevel());
        // A cancel reaches a write that the xz encoder's threads hold.
        moxSetWriteInterrupt(d->compressingDevice,
                             [this] { return !MoxArchivePrivate::get(this)->progress.advance(0); });
        setDevice(d->compressingDevice);
        // A save file discarded needs no end to its stream.
        MoxArchivePrivate::get(this)->deviceAbandoned = [this] {
            if (d->compressingDevice)
                d->compressingDevice->abandon();
        };
        return true;
    }

    // A plain tar file is seekable as it stands; copying it first would
    // double the disk space and the time to list it.
    if (mode == QIODevice::ReadOnly && fileExamined && d->compressionMime.isEmpty())
        return d->openInPlace();

    d->makeTempCopy();
    setDevice(d->tempCopy);
    return true;
}

bool MoxTarPrivate::copyCallerDevice()
{
    QIODevice *source = q->device();
    if (!source)
        return true;
    // A pipe is copied as it comes and then examined, like a file.
    std::unique_ptr<QTemporaryFile> raw;
    QIODevice *input = source;
    if (source->isSequential()) {
        makeTempCopy();
        const bool copied = copyWhole(source);
        raw.reset(tempCopy);
        tempCopy = nullptr;
        if (!copied)
            return false;
        input = raw.get();
    } else if (!source->seek(0)) {
        return true;
    }
    const Format *format =
        MoxCompressionFormats::forMimeType(QMimeDatabase().mimeTypeForData(input));
    const bool compressed = format && format->type != MoxCompressionDevice::None;
    const bool wrapped = qobject_cast<MoxCompressionDevice *>(source) != nullptr;
    if (!compressed && !raw && !wrapped)
        return true;
    callerDevice = source;
    if (!compressed && raw) {
        tempCopy = raw.release();
        q->setDevice(tempCopy);
        return true;
    }
    makeTempCopy();
    q->setDevice(tempCopy);
    const QString name = qobject_cast<QFileDevice *>(source)
                             ? static_cast<QFileDevice *>(source)->fileName()
                             : QString();
    bool ok;
    if (compressed) {
        MoxCompressionDevice decoded(input, format->type);
        decoded.setThreadCount(q->threadCount());
        MoxProgressTracker &progress = MoxArchivePrivate::get(q)->progress;
        progress.follow(input, input->isSequential() ? -1 : input->size());
        ok = decoded.open(QIODevice::ReadOnly) && fillTempCopy(decoded, name, true);
        progress.follow(nullptr, -1);
    } else {
        // The caller's own decoder: its size and seeks cost a pass each.
        ok = copyWhole(input);
    }
    if (!ok)
        restoreCallerDevice();
    return ok;
}

bool MoxTarPrivate::decompressToTempCopy(const QString &fileName, bool scanAlong)
{
    copyCutShort = false;
    if (!tempCopy)
        return true;
    // The compressed file's position is the progress of the opening.
    auto *compressed = new QFile(fileName);
    MoxCompressionDevice input(compressed, true, compressionOf(compressionMime));
    input.setThreadCount(q->threadCount());
    tempCopy->seek(0);
    if (!input.open(QIODevice::ReadOnly)) {
        q->setError(MoxArchive::OpenError, tr("File %1 does not exist").arg(fileName));
        return false;
    }
    MoxProgressTracker &progress = MoxArchivePrivate::get(q)->progress;
    progress.follow(compressed, compressed->size());
    const bool ok = fillTempCopy(input, fileName, scanAlong);
    progress.follow(nullptr, -1);
    input.close();
    return ok;
}

struct MoxTarPrivate::CopyFill
{
    MoxCompressionDevice &input;
    const QString &fileName;
    MoxTarCopyWriter writer;
    qint64 uncompressed = 0;
    // Where the next bytes go in the copy; zero blocks are left as holes.
    qint64 position = 0;
    bool ended = false;
};

qint64 MoxTarPrivate::pullIntoCopy(CopyFill &fill, char *data, qint64 max)
{
    if (fill.ended)
        return 0;
    const auto fail = [&] {
        copyFailed = true;
        fill.ended = true;
        return 0;
    };
    // The block reader pulls into two buffers in turn: the write of the
    // last block runs on while this one decodes.
    fill.writer.release(data, max);
    const qint64 n = fill.input.atEnd() ? 0 : fill.input.read(data, max);
    if (n == 0) {
        fill.ended = true;
        return 0;
    }
    if (n < 0) {
        // A stream cut short holds the entries before the cut, which the
        // scan finds as in a plain tar that ends early.
        if (fill.input.isTruncated()) {
            copyCutShort = true;
            fill.ended = true;
            return 0;
        }
        failCorrupt(fill.fileName);
        return fail();
    }
    fill.uncompressed += n;
    if (!withinCeiling(fill.fileName, fill.uncompressed) ||
        !MoxArchivePrivate::get(q)->progress.advance(0))
        return fail();
    // Zero blocks become holes: a file of many gigabytes of zeros, as
    // disk images hold, needs no disk space in the copy.
    if (MoxTarHeader::isAllZero(data, n)) {
        fill.position += n;
        return n;
    }
    // The writer measures the room before each block, with the blocks
    // before it written, while the next ones decode.
    if (!fill.writer.write(data, n, fill.position)) {
        failWriter(fill);
        return fail();
    }
    fill.position += n;
    return n;
}

void MoxTarPrivate::failWriter(const CopyFill &fill)
{
    if (fill.writer.lackedRoom())
        failRoom(fill.fileName, fill.writer.needed(), fill.writer.space());
    else
        failCopyWrite(fill.writer.errorString());
}

bool MoxTarPrivate::fillTempCopy(MoxCompressionDevice &input, const QString &fileName,
                                 bool scanAlong)
{
    tempCopy->seek(0);
    copyFailed = false;
    CopyFill fill{input, fileName, MoxTarCopyWriter(tempCopy)};
    bool scanned = false;
    if (scanAlong) {
        MoxTarBlockReader reader(
            [this, &fill](char *data, qint64 max) { return pullIntoCopy(fill, data, max); });
        scanned = scan(reader);
        // The last block is written from the reader's buffer; a failure
        // shows below.
        fill.writer.finish();
    }
    {
        // The rest of the stream, behind the end of the archive or all of
        // it without the scan: it may still turn out damaged or too large.
        // Read through like the scan's, so that it decodes beside the
        // writes too.
        MoxTarBlockReader rest(
            [this, &fill](char *data, qint64 max) { return pullIntoCopy(fill, data, max); });
        rest.skipTo(std::numeric_limits<qint64>::max());
        // Its buffers go with it.
        fill.writer.finish();
    }
    // Every write is done before the copy is measured, cut or read.
    if (!fill.writer.finish() && !copyFailed) {
        failWriter(fill);
        copyFailed = true;
    }
    if (copyFailed) {
        // What the scan found of a stream that cannot be read whole is no
        // listing; a copy that cannot be finished gives its disk space back
        // at once, not at close().
        MoxArchivePrivate *base = MoxArchivePrivate::get(q);
        delete base->rootDir;
        base->rootDir = nullptr;
        tempCopy->resize(0);
        return false;
    }
    const qint64 end = fill.position;
    if (tempCopy->size() < end && !tempCopy->resize(end)) {
        failCopyWrite();
        tempCopy->resize(0);
        return false;
    }
    tempCopy->flush();
    tempCopy->seek(0);
    if (scanAlong)
        scannedAlong = scanned ? Scanned::Ok : Scanned::Failed;
    return true;
}

bool MoxTarPrivate::withinCeiling(const QString &fileName, qint64 uncompressed)
{
    if (maximumUncompressedSize <= 0 || uncompressed <= maximumUncompressedSize)
        return true;
    q->setError(MoxArchive::SafetyError,
                fileName.isEmpty()
                    ? tr("The decompressed contents exceed the limit of %1 bytes")
                          .arg(maximumUncompressedSize)
                    : tr("The decompressed contents of %1 exceed the limit of %2 bytes")
                          .arg(fileName)
                          .arg(maximumUncompressedSize));
    return false;
}

void MoxTarPrivate::failCorrupt(const QString &fileName)
{
    q->setError(MoxArchive::FormatError, fileName.isEmpty()
                                             ? tr("The archive is corrupt")
                                             : tr("Archive %1 is corrupt").arg(fileName));
}

bool MoxTarPrivate::compressTempCopyBack(const QString &fileName)
{
    if (!tempCopy)
        return true;
    // In the compression the archive was read with, whatever its name says.
    const Format *format = MoxCompressionFormats::forMimeType(compressionMime);
    const MoxCompressionDevice::CompressionType type =
        format ? format->type : MoxCompressionDevice::None;

    // Through a save file: a write-back that fails half-way leaves the
    // archive as it was instead of cut short.
    QSaveFile target(fileName);
    MoxCompressionDevice output(&target, type);
    if (!target.open(QIODevice::WriteOnly) || !output.open(QIODevice::WriteOnly)) {
        tempCopy->close();
        q->setError(MoxArchive::IoError,
                    tr("Failed to write back temp file: %1")
                        .arg(target.isOpen() ? output.errorString() : target.errorString()));
        return false;
    }
    if (format && format->recordsFileName)
        output.setOrigFileName(streamFileName);

    tempCopy->seek(0);
    QByteArray buffer(copyBlockSize, Qt::Uninitialized);
    bool ok = true;
    // The save file keeps the archive as it was should a cancel stop this.
    MoxProgressTracker &progress = MoxArchivePrivate::get(q)->progress;
    progress.setTotals(tempCopy->size(), -1);
    progress.setCancellable(true);
    while (ok && !tempCopy->atEnd()) {
        const qint64 n = tempCopy->read(buffer.data(), buffer.size());
        ok = n > 0;
        // In slices, each a short wait for a cancel behind a slow encoder.
        for (qint64 at = 0; ok && at < n; at += MoxProgressTracker::writeSlice) {
            const qint64 slice = qMin(MoxProgressTracker::writeSlice, n - at);
            ok = output.write(buffer.constData() + at, slice) == slice && progress.advance(slice);
        }
    }
    tempCopy->close();
    output.close();
    ok = ok && output.error() == QFileDevice::NoError;
    if (!ok || !target.commit()) {
        target.cancelWriting();
        q->setError(MoxArchive::IoError,
                    tr("Failed to write back temp file: %1")
                        .arg(output.error() != QFileDevice::NoError ? output.errorString()
                                                                    : target.errorString()));
        return false;
    }
    return true;
}

#endif
