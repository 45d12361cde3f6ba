// Reading a tar archive once, from front to back, without a temporary copy.

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include "core/moxarchive_p.h"
#include "core/moxarchiveentry_p.h"
#include "core/moxarchiveprogress_p.h"
#include "tar/moxtar_p.h"
#include "tar/moxtarblockreader_p.h"
#include "tar/moxtarheader_p.h"
#include "tar/moxtarstreamextraction_p.h"
#include "tar/moxtarstreamwindow_p.h"

#include <QFile>

#include <memory>

#ifdef MOX_TAR_COMPRESSION
#include "compression/moxcompressionformats_p.h"

#include <MoxArchive/moxcompressiondevice.h>

#include <QMimeDatabase>
#endif

namespace {

constexpr qint64 streamBlockSize = 1024 * 1024;

qint64 roundUpToBlock(qint64 size)
{
    return (size + MoxTarHeader::BlockSize - 1) / MoxTarHeader::BlockSize * MoxTarHeader::BlockSize;
}

// Up to max bytes from dev, waiting for a pipe or socket that has nothing
// yet: 0 only at its end.
qint64 readSome(QIODevice *dev, char *data, qint64 max)
{
    for (;;) {
        const qint64 n = dev->read(data, max);
        if (n != 0 || !dev->isSequential())
            return n;
        if (!dev->waitForReadyRead(-1) && dev->bytesAvailable() == 0)
            return 0;
    }
}

#ifdef MOX_TAR_COMPRESSION
// The compression of the stream on dev, as a normal open finds it: the mime
// type given, else the content, else for content that tells nothing (a
// legacy lzma stream) the file's name.
MoxCompressionDevice::CompressionType streamCompression(QIODevice *dev, const QString &mimeType,
                                                        const QString &fileName)
{
    using Format = MoxCompressionFormats::Format;
    const Format *format = nullptr;
    if (!mimeType.isEmpty()) {
        format = MoxCompressionFormats::forMimeType(mimeType);
    } else {
        // Peeked: a pipe cannot go back.
        const QMimeType type = QMimeDatabase().mimeTypeForData(dev->peek(16384));
        if (type.isValid() && !type.isDefault())
            format = MoxCompressionFormats::forMimeType(type);
        else if (!fileName.isEmpty())
            format = MoxCompressionFormats::forFileName(fileName);
    }
    return format ? format->type : MoxCompressionDevice::None;
}
#endif

} // namespace

bool MoxTar::readSequentially(const EntryVisitor &visitor)
{
    return d->readOnce(MoxArchiveProgress::Reading, visitor, nullptr);
}

bool MoxTar::listSequentially(const TreeVisitor &visitor)
{
    return d->readOnce(MoxArchiveProgress::Reading, nullptr,
                       [&visitor](const MoxArchiveDirectory *tree) {
                           if (visitor)
                               visitor(*tree);
                           return true;
                       });
}

bool MoxTar::extractSequentially(const QString &destination, ExtractionFlags flags)
{
    MoxTarStreamExtraction extraction(this, destination, flags);
    if (!extraction.begin())
        return false;
    bool placed = true;
    const bool read = d->readOnce(
        MoxArchiveProgress::Extracting,
        [&](const MoxArchiveEntry &entry, const QString &path, QIODevice *) {
            placed = extraction.place(entry, path);
            return placed;
        },
        [&](const MoxArchiveDirectory *tree) { return extraction.finish(tree); });
    return read && placed;
}

QIODevice *MoxTarPrivate::sequentialSource(std::unique_ptr<QIODevice> &owned, bool *openedHere)
{
    *openedHere = false;
    if (!q->fileName().isEmpty()) {
        const QString problem = MoxArchive::openProblem(q->fileName(), QIODevice::ReadOnly);
        if (!problem.isEmpty()) {
            q->setError(MoxArchive::OpenError, problem);
            return nullptr;
        }
        owned = std::make_unique<QFile>(q->fileName());
    }
    QIODevice *source = owned ? owned.get() : MoxArchivePrivate::get(q)->dev;
    if (!source) {
        q->setError(
            MoxArchive::OpenError,
            QCoreApplication::translate("MoxArchive", "No filename or device was specified"));
        return nullptr;
    }
    if (!source->isOpen()) {
        if (!source->open(QIODevice::ReadOnly)) {
            q->setError(MoxArchive::OpenError, QCoreApplication::translate(
                                                   "MoxArchive", "Could not open device in mode %1")
                                                   .arg(int(QIODevice::ReadOnly)));
            return nullptr;
        }
        *openedHere = true;
    }
    return source;
}

bool MoxTarPrivate::visitMember(const MoxTar::EntryVisitor &visitor, const MoxArchiveEntry &entry,
                                const QString &path)
{
    std::unique_ptr<QIODevice> contents;
    const auto *file = entry.isFile() ? static_cast<const MoxArchiveFile *>(&entry) : nullptr;
    if (file && entry.symLinkTarget().isEmpty() &&
        !MoxArchiveEntryPrivate::get(&entry)->isHardLink()) {
        contents.reset(file->createDevice());
        if (contents && !contents->isOpen())
            contents->open(QIODevice::ReadOnly);
    }
    return visitor(entry, path, contents.get());
}

bool MoxTarPrivate::readOnce(MoxArchiveProgress::Operation operation,
                             const MoxTar::EntryVisitor &visitor,
                             const std::function<bool(const MoxArchiveDirectory *)> &finished)
{
    MoxArchivePrivate *base = MoxArchivePrivate::get(q);
    if (q->isOpen()) {
        q->setError(MoxArchive::OperationError,
                    tr("Application error: an open archive cannot be read sequentially"));
        return false;
    }
    q->setError(MoxArchive::NoError, QString());
    MoxArchiveEntryPrivate::forgetLocalDates();
    MoxProgressScope progress(base, operation);
    std::unique_ptr<QIODevice> owned;
    bool closeSource = false;
    QIODevice *source = sequentialSource(owned, &closeSource);
    if (!source)
        return false;
    // What is read of the source is the progress of the pass.
    base->progress.follow(source, source->isSequential() ? -1 : source->size());
    const bool ok = readOnceFrom(source, visitor, finished);
    base->progress.follow(nullptr, -1);
    if (closeSource)
        source->close();
    return progress.done(ok);
}

bool MoxTarPrivate::readOnceFrom(QIODevice *source, const MoxTar::EntryVisitor &visitor,
                                 const std::function<bool(const MoxArchiveDirectory *)> &finished)
{
    MoxArchivePrivate *base = MoxArchivePrivate::get(q);
    const QString name = q->fileName().isEmpty() && qobject_cast<QFileDevice *>(source)
                             ? static_cast<QFileDevice *>(source)->fileName()
                             : q->fileName();

    // The stream: the source itself, or its decompression.
    QIODevice *stream = source;
#ifdef MOX_TAR_COMPRESSION
    std::unique_ptr<MoxCompressionDevice> decoder;
    const MoxCompressionDevice::CompressionType type =
        streamCompression(source, compressionMime, q->fileName());
    if (type != MoxCompressionDevice::None) {
        decoder = std::make_unique<MoxCompressionDevice>(source, type);
        decoder->setThreadCount(q->threadCount());
        if (!decoder->open(QIODevice::ReadOnly)) {
            q->setError(MoxArchive::OpenError, tr("File %1 does not exist").arg(name));
            return false;
        }
        stream = decoder.get();
    }
#endif
    copyFailed = false;
    copyCutShort = false;
    qint64 uncompressed = 0;
    bool ended = false;
    bool readFailed = false;
    bool cancelled = false;
    // Why the stream failed: a visitor that fails on it reports it as its
    // own failure to read a member, which is not what an open says.
    MoxArchive::ArchiveError streamError = MoxArchive::NoError;
    QString streamMessage;
    [[maybe_unused]] const auto streamFailed = [&] {
        copyFailed = true;
        streamError = q->error();
        streamMessage = q->errorString();
    };
    const auto pull = [&](char *data, qint64 max) -> qint64 {
        if (ended)
            return 0;
        // A decoder at its end is not read again: it would start over.
        const qint64 n = stream == source  ? readSome(source, data, max)
                         : stream->atEnd() ? 0
                                           : stream->read(data, max);
        if (n > 0) {
            uncompressed += n;
#ifdef MOX_TAR_COMPRESSION
            if (stream != source && !withinCeiling(name, uncompressed)) {
                streamFailed();
                ended = true;
                return 0;
            }
#endif
            return n;
        } else if (n < 0 && stream == source) {
            readFailed = true;
            return -1;
        }
#ifdef MOX_TAR_COMPRESSION
        // A stream cut short holds the entries before the cut, which the
        // scan finds as in a plain tar that ends early.
        else if (n < 0 && decoder->isTruncated()) {
            copyCutShort = true;
        } else if (n < 0) {
            failCorrupt(name);
            streamFailed();
        }
#endif
        ended = true;
        return 0;
    };
    MoxTarBlockReader reader(pull);
    MoxTarStreamWindow window(&reader, [&] {
        return copyFailed ? q->errorString() : readFailed ? source->errorString() : QString();
    });
    window.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    QIODevice *const callerDev = base->dev;
    base->dev = &window;
    delete base->rootDir;
    base->rootDir = nullptr;
    base->namesOutsideRoot = false;
    input = &reader;

    ScanState state;
    beginScan(state);
    MoxTarMember member;
    bool stopped = false;
    // A cancel is looked for between members; inside one, extraction looks
    // for it chunk by chunk, and a visitor reading contents decides itself.
    while (!(cancelled = !base->progress.advance(0)) && readMember(state, member)) {
        window.setLimit(member.position + member.dataSize);
        // Whether the data is whole shows only once it is read: a member
        // that turns out cut names its path, as after a normal open.
        member.dataCutShort = member.dataSize > 0 && specialFileType(member.typeFlag) == 0;
        const MoxArchiveEntry *entry = addMember(member);
        if (entry && visitor && !visitMember(visitor, *entry, member.path)) {
            stopped = true;
            break;
        }
        const bool skipped = reader.skipTo(member.position + roundUpToBlock(member.dataSize));
        member.dataCutShort =
            !skipped &&
            (!reader.knowsLength() || member.position + member.dataSize > reader.streamLength());
        if (!member.dataCutShort)
            lastMember = member.path;
        if (!skipped) {
            endAtCut(member);
            break;
        }
    }
    input = nullptr;
    // The rest of the stream, behind the end of the archive: it may still
    // turn out damaged or too large, or carry bytes to warn of. Behind a
    // header that made no sense too: a damaged stream may deliver bytes
    // before its check fails, and the damage is what a normal open
    // reports.
    if (!stopped && !cancelled && stream != source) {
        QByteArray rest(streamBlockSize, Qt::Uninitialized);
        while (pull(rest.data(), rest.size()) > 0) {
        }
    }
    bool ok = state.ok && !copyFailed && !cancelled;
    if (ok && !stopped) {
        if (copyCutShort && !cutShort)
            reportCutShort();
        if (finished)
            ok = finished(q->rootDir());
    }
    if (copyFailed)
        q->setError(streamError, streamMessage);
    // Said as open() says it.
    if (!ok && !cancelled && (copyFailed || !state.ok))
        base->explainOpenFailure();
    delete base->rootDir;
    base->rootDir = nullptr;
    base->dev = callerDev;
    window.close();
#ifdef MOX_TAR_COMPRESSION
    if (decoder)
        decoder->close();
#endif
    return ok;
}
