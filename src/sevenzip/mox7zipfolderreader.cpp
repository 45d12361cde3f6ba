/*
 * Turns a folder's packed streams into its output and shares the readers doing so among an
 * archive's entries. The first read of a reader checks the layout and builds the decoders from the
 * main output stream down to the packed streams; after that, position and CRC advance with the
 * bytes read. Mox7ZipSource looks for a live reader at or before the wanted position, or starts a
 * new one, and skips it forward through the same read path. A failure stays in its reader and ends
 * its later reads.
 */
#include "sevenzip/mox7zipfolderreader_p.h"

#include "core/moxarchivelog_p.h"

#include <QThread>

#include <zlib.h>

namespace {

// Readers kept at once: enough for a caller alternating between two folders.
constexpr size_t LiveReaders = 2;
// Upper bound of the scratch buffer in skipTo; a shorter skip allocates just its distance.
constexpr qint64 SkipBuffer = 64 << 10;

// Where input stream `in` of the folder comes from: packed stream p (>= 0),
// or the output stream bound to it (in *bound), or nowhere (-1, -1).
int packedIndex(const Mox7ZipPrivate::Folder &folder, quint64 in, int *bound)
{
    *bound = -1;
    // The position in packedStreams, not the stream number, is what indexes packSizes: with
    // packedStreams {2, 0}, input stream 0 gives 1.
    const qsizetype p = folder.packedStreams.indexOf(in);
    if (p >= 0)
        return int(p);
    // inIndexes and outIndexes run in parallel: the same position in both names one bond.
    const qsizetype b = folder.inIndexes.indexOf(in);
    if (b >= 0)
        *bound = int(folder.outIndexes.at(b));
    return -1;
}

// Input streams are numbered through all coders in order: if the coders take 1, 4 and 1 inputs,
// coder 2 begins at input stream 5.
int firstInput(const Mox7ZipPrivate::Folder &folder, int coder)
{
    int first = 0;
    for (int i = 0; i < coder; ++i)
        first += folder.coders.at(i).numInStreams;
    return first;
}

// Checks the coder producing output stream `coder` and all that feeds it;
// depth counts the coders on the way, so a circle ends as a failure.
bool checkCoder(const Mox7ZipPrivate::Folder &folder, int coder, int depth, Mox7ZipFailure *error)
{
    // A tree of n coders gets no deeper than n - 1, so a greater depth than n means that some
    // coder feeds itself.
    if (depth > folder.coders.size()) {
        error->set(MoxArchive::FormatError, Mox7ZipFolderReader::tr("unsupported coder layout"));
        return false;
    }
    const Mox7ZipPrivate::CoderInfo &info = folder.coders.at(coder);
    const int first = firstInput(folder, coder);
    for (int j = 0; j < info.numInStreams; ++j) {
        int bound;
        if (packedIndex(folder, quint64(first + j), &bound) >= 0)
            continue;
        if (bound < 0 || !checkCoder(folder, bound, depth + 1, error)) {
            // A failure set deeper in the recursion is kept; the message here is for an input that
            // is neither packed nor bound.
            if (!error->failed())
                error->set(MoxArchive::UnsupportedError,
                           Mox7ZipFolderReader::tr("unsupported coder layout"));
            return false;
        }
    }
    if (!Mox7ZipCoder::check(info.methodID, info.properties, error))
        return false;
    // produce hands the decoder one stream per declared input, so the declared count has to be the
    // one the method takes.
    if (Mox7ZipCoder::inputCount(info.methodID) != info.numInStreams) {
        error->set(MoxArchive::UnsupportedError,
                   Mox7ZipFolderReader::tr("unsupported coder layout"));
        return false;
    }
    return true;
}

} // namespace

// The layout is held by reference and must outlive the reader. Nothing is read or built yet, so a
// bad layout shows at the first read.
Mox7ZipFolderReader::Mox7ZipFolderReader(QIODevice *device, const Mox7ZipFolderLayout &layout,
                                         int threads)
    : device(device), layout(layout), size(layout.folder.folderUnpackSize()),
      threads(threads > 0 ? threads : qMax(1, QThread::idealThreadCount()))
{
    crc = quint32(crc32(0L, nullptr, 0));
}

Mox7ZipFolderReader::~Mox7ZipFolderReader() = default;

bool Mox7ZipFolderReader::check(const Mox7ZipFolderLayout &layout, qint64 deviceSize,
                                Mox7ZipFailure *error)
{
    quint64 offset = layout.packOffset;
    for (const quint64 packSize : layout.packSizes) {
        // Compared with what is left of the device, because offset + packSize could wrap around.
        // With a device of 100 bytes and offset 90, a size of 20 fails against the remaining 10.
        if (offset > quint64(deviceSize) || packSize > quint64(deviceSize) - offset) {
            qCDebug(MOX_ARCHIVE_LOG).nospace()
                << "Failed read next size, should read " << packSize << ", read "
                << qMax<qint64>(0, deviceSize - qint64(qMin(offset, quint64(deviceSize))));
            error->set(MoxArchive::TruncatedError,
                       tr("the packed data lies beyond the end of the archive"));
            return false;
        }
        offset += packSize;
    }
    const Mox7ZipPrivate::Folder &folder = layout.folder;
    for (const Mox7ZipPrivate::CoderInfo &c : folder.coders) {
        if (c.numOutStreams != 1) {
            error->set(MoxArchive::UnsupportedError, tr("unsupported coder layout"));
            return false;
        }
    }
    // Every coder has one output stream: output stream i is coder i's.
    const int main = folder.mainOutStream();
    if (main < 0 || main >= folder.unpackSizes.size()) {
        error->set(MoxArchive::UnsupportedError, tr("unsupported coder layout"));
        return false;
    }
    return checkCoder(folder, main, 0, error);
}

bool Mox7ZipFolderReader::build()
{
    Mox7ZipFailure checked;
    // A device that is gone counts as size 0, so a folder with packed data fails here as
    // truncated. The check has to come before produce, which indexes and recurses on the strength
    // of it.
    if (!check(layout, device ? device->size() : 0, &checked)) {
        fail(checked);
        return false;
    }
    output = produce(layout.folder.mainOutStream(), 0);
    outputKeepsCrc = output && output->keepsOutputCrc();
    return output != nullptr;
}

// Builds the inputs first, depth first, then the decoder that takes them over. Null means that
// fail has already recorded the reason, so callers just pass it on.
Mox7ZipStreamPtr Mox7ZipFolderReader::produce(int coder, int depth)
{
    const Mox7ZipPrivate::Folder &folder = layout.folder;
    const Mox7ZipPrivate::CoderInfo &info = folder.coders.at(coder);
    const int first = firstInput(folder, coder);
    Mox7ZipStreams inputs;
    quint64 firstLength = 0;
    for (int j = 0; j < info.numInStreams; ++j) {
        int bound;
        const int p = packedIndex(folder, quint64(first + j), &bound);
        quint64 length;
        if (p >= 0) {
            // The packed streams lie back to back: with packOffset 32 and sizes 100 and 50, stream
            // 1 begins at 132.
            quint64 offset = layout.packOffset;
            for (int k = 0; k < p; ++k)
                offset += layout.packSizes.at(k);
            length = layout.packSizes.at(p);
            inputs.push_back(Mox7ZipCoder::packedStream(device, qint64(offset), qint64(length),
                                                        layout.packCRCsDefined.value(p),
                                                        layout.packCRCs.value(p)));
        } else {
            // Each coder has one output stream, so the bound stream's number serves as coder index
            // and as index into unpackSizes alike.
            length = folder.unpackSizes.value(bound);
            Mox7ZipStreamPtr input = produce(bound, depth + 1);
            if (!input)
                return nullptr;
            inputs.push_back(std::move(input));
        }
        if (j == 0)
            firstLength = length;
    }
    Mox7ZipFailure failure;
    Mox7ZipStreamPtr node =
        Mox7ZipCoder::decoder(info.methodID, info.properties, std::move(inputs), firstLength,
                              folder.unpackSizes.value(coder), fullDictionaries, &failure, threads);
    if (!node)
        fail(failure);
    return node;
}

qint64 Mox7ZipFolderReader::fail(const Mox7ZipFailure &failure)
{
    // Copied before output is reset, since failure may refer to something output owns; the log
    // line uses the copy for the same reason.
    error = failure;
    output.reset();
    qCDebug(MOX_ARCHIVE_LOG) << " decode error" << error.message;
    return -1;
}

// A target at or behind pos succeeds without moving, so going back is up to the caller.
bool Mox7ZipFolderReader::skipTo(quint64 target)
{
    // The end itself is a valid target; just what lies beyond it fails.
    if (target > size) {
        Mox7ZipFailure beyond;
        beyond.set(MoxArchive::FormatError, tr("the data ends early"));
        fail(beyond);
        return false;
    }
    QByteArray scratch;
    while (pos < target) {
        if (scratch.isEmpty())
            scratch.resize(qsizetype(qMin<quint64>(SkipBuffer, target - pos)));
        // Skipped bytes go through read so that they count in the folder's CRC. A skip of 150000
        // bytes with full reads takes 65536, 65536 and 18928.
        const qint64 got =
            read(scratch.data(), qint64(qMin<quint64>(scratch.size(), target - pos)));
        if (got <= 0)
            return false;
    }
    return true;
}

qint64 Mox7ZipFolderReader::read(char *data, qint64 max)
{
    if (error.failed())
        return -1;
    // Has to precede build: at the end output has been released and must not be built again for a
    // further read.
    if (pos >= size || max <= 0)
        return 0;
    if (!output && !build())
        return -1;
    const qint64 wanted = qint64(qMin<quint64>(quint64(max), size - pos));
    qint64 got = output->read(data, wanted);
    if (got < 0 && output->failure().dictionaryTooSmall && !fullDictionaries) {
        // Decoded again from the start with the dictionary the coder asked for.
        const quint64 resume = pos;
        // Set before decoding again, so that a second complaint about the dictionary ends as a
        // failure instead of another restart.
        fullDictionaries = true;
        output.reset();
        // pos and crc restart together because all bytes pass through read again. Those up to
        // resume go to skipTo's scratch buffer, as the caller already has them.
        pos = 0;
        crc = quint32(crc32(0L, nullptr, 0));
        if (!skipTo(resume))
            return -1;
        return read(data, max);
    }
    if (got < 0)
        return fail(output->failure());
    // At least one byte was wanted and pos is still short of size, so no data here means a
    // premature end.
    if (got == 0) {
        Mox7ZipFailure early;
        early.set(MoxArchive::FormatError, tr("the data ends early"));
        return fail(early);
    }
    if (!outputKeepsCrc)
        crc = quint32(crc32(crc, reinterpret_cast<const Bytef *>(data), uInt(got)));
    pos += quint64(got);
    // Fetched before the comparison below and before output is released.
    if (pos == size && outputKeepsCrc)
        crc = output->outputCrc();
    // A mismatch shows with the last piece, which is then withheld; earlier pieces have already
    // been handed out.
    if (pos == size && layout.folder.unpackCRCDefined && crc != layout.folder.unpackCRC) {
        qCDebug(MOX_ARCHIVE_LOG) << "wrong crc";
        Mox7ZipFailure mismatch;
        mismatch.set(MoxArchive::FormatError, tr("CRC mismatch"));
        return fail(mismatch);
    }
    // Done: the coders' state (a dictionary, mostly) goes at once, not when
    // the next folder's reader takes this one's place.
    if (pos == size)
        output.reset();
    return got;
}

Mox7ZipSource::~Mox7ZipSource() = default;

int Mox7ZipSource::addFolder(const Mox7ZipFolderLayout &layout)
{
    // Copied into an allocation of its own, so its address holds when the vector grows. The index
    // returned is what reader() expects.
    folders.push_back(std::make_unique<Mox7ZipFolderLayout>(layout));
    return int(folders.size() - 1);
}

// The source keeps ownership of the reader returned. A later call may drop it to make room, and
// detach destroys it, so callers should ask again for each read.
Mox7ZipFolderReader *Mox7ZipSource::reader(int folder, quint64 pos, Mox7ZipFailure *error)
{
    if (folder < 0 || size_t(folder) >= folders.size() || !device) {
        error->set(MoxArchive::IoError, tr("the packed data could not be read"));
        return nullptr;
    }
    // The reader of the folder nearest before pos; a failed one stands for
    // everything at and beyond where it failed.
    auto it = live.end();
    for (auto l = live.begin(); l != live.end(); ++l) {
        // With readers at 100 and 500, position 600 takes the one at 500 and position 300 the one
        // at 100. On a tie the more recently used one stays chosen.
        if (l->folder == folder && l->reader->position() <= pos &&
            (it == live.end() || l->reader->position() > it->reader->position()))
            it = l;
    }
    if (it == live.end()) {
        // None at or before pos: the folder starts again, in a reader of
        // its own, so that a caller alternating between two files does not
        // start it again at every turn.
        qCDebug(MOX_ARCHIVE_LOG) << "7z folder" << folder << "decoded from its start";
        // The last entry is the least recently used; dropping it first keeps the list within
        // LiveReaders.
        if (live.size() >= LiveReaders)
            live.pop_back();
        const int threads = archive ? archive->threadCount() : 1;
        live.insert(live.begin(), Live{folder, std::make_unique<Mox7ZipFolderReader>(
                                                   device, *folders[folder], threads)});
    } else if (it != live.begin()) {
        // Moves the chosen reader to the front and keeps the order of the others: {A, B} becomes
        // {B, A}.
        std::rotate(live.begin(), it, it + 1);
    }
    Mox7ZipFolderReader *r = live.front().reader.get();
    // A failed reader stays: what lies beyond the damage fails at once,
    // without decoding the folder to it again.
    if (!r->failed())
        r->skipTo(pos);
    if (r->failed()) {
        *error = r->failure();
        return nullptr;
    }
    return r;
}

void Mox7ZipSource::reportFailure(const QString &path, const Mox7ZipFailure &failure)
{
    if (archive)
        Mox7ZipPrivate::get(archive)->reportReadFailure(
            failure.kind, tr("Could not decode %1: %2").arg(path, failure.message));
}

void Mox7ZipSource::detach()
{
    // The cleared pointers make reader() fail and reportFailure do nothing; clearing live ends the
    // readers handed out before.
    archive = nullptr;
    device = nullptr;
    live.clear();
}
