/*
 * Turns the queued steps of a walk into archive writes: workers read and encode pieces while the
 * calling thread writes them strictly in queue order. addStep() and addFile() append to steps and
 * call pump(), which submits tasks ahead of the writing and writes from the front once too much is
 * queued; finish() drains the rest. steps, submitted, inFlight and spare belong to the calling
 * thread and have no lock. writeNext() reads a worker's results after waiting on the piece's
 * future.
 */
#include "moxlocalpipeline_p.h"

#include <algorithm>

// Four threads give at most 10 tasks in flight and a limit of 256 queued steps. encoder stays
// empty without a pieceWriter, which selects the plain read and writeData() paths further down.
MoxLocalPipeline::MoxLocalPipeline(MoxArchivePrivate *d, int threads, StartFile start,
                                   std::function<void(bool)> note)
    : d(d), start(std::move(start)), note(std::move(note)),
      encoder(d->pieceWriter ? d->pieceWriter->pieceEncoder() : MoxPieceWriter::Encoder()),
      maxInFlight(2 * threads + 2), maxSteps(size_t(64) * size_t(threads))
{
    pool.setMaxThreadCount(threads);
}

MoxLocalPipeline::~MoxLocalPipeline()
{
    // Tasks hold bare pointers to pieces and files owned by steps, which is declared after pool
    // and so destroyed before it; without this wait a worker could still write into freed pieces.
    pool.waitForDone();
}

void MoxLocalPipeline::addStep(std::function<bool()> write)
{
    Step step;
    step.write = std::move(write);
    steps.push_back(std::move(step));
    pump();
}

void MoxLocalPipeline::addFile(const QString &localPath, const QString &destName,
                               const MoxLocalStat &local)
{
    Step step;
    step.localPath = localPath;
    step.destName = destName;
    step.local = local;
    step.size = qint64(local.st.st_size);
    // Rounded up, so 1048577 bytes make 2 pieces; an empty file still gets 1, which carries it
    // through start() and endFile().
    step.pieceCount = int(qMax<qint64>(1, (step.size + PieceSize - 1) / PieceSize));
    steps.push_back(std::move(step));
    pump();
}

void MoxLocalPipeline::finish()
{
    while (!steps.empty())
        writeNext();
}

void MoxLocalPipeline::pump()
{
    submitMore();
    // One writeNext() may free no task, as a batch counts until its last file is written, hence
    // the loop.
    while (!steps.empty() && (inFlight >= maxInFlight || steps.size() > maxSteps))
        writeNext();
}

void MoxLocalPipeline::submitMore(bool force)
{
    while (inFlight < maxInFlight && submitted < steps.size()) {
        Step &step = steps[submitted];
        if (step.write || step.piecesSubmitted == step.pieceCount)
            ++submitted;
        else if (step.pieceCount > 1)
            submitPiece(step);
        else if (!submitBatch(force))
            return;
    }
}

namespace {

// A worker's part of a file read whole: read, then encoded when the format
// takes encoded pieces (else the piece is written as read).
template <typename Piece>
void readWhole(Piece *piece, const QString &path, const MoxPieceWriter::Encoder &encode)
{
    MoxLocalFile file;
    if (!file.open(path)) {
        piece->opened = false;
        piece->readError = file.errorString();
        return;
    }
    piece->data.resize(piece->length);
    piece->readError = file.readFilled(piece->data);
    // A read error does not end the work here: the zero-filled bytes are encoded too, so the piece
    // still stands for its full length.
    if (!encode)
        return;
    piece->encoded = encode(piece->data, piece->dictionary, piece->last, &piece->crc);
    piece->data = QByteArray();
}

} // namespace

bool MoxLocalPipeline::submitBatch(bool force)
{
    // The batch ends before a file of several pieces, or where it is full;
    // steps that write by themselves lie between its files.
    size_t end = submitted;
    qint64 bytes = 0;
    int files = 0;
    bool closed = false;
    for (; end < steps.size() && !closed; ++end) {
        const Step &step = steps[end];
        if (step.write)
            continue;
        // Files of 600 KiB and 500 KiB do not share a batch, as 1100 KiB is over PieceSize.
        closed = step.pieceCount > 1 || files == BatchFiles || bytes + step.size > PieceSize;
        if (closed)
            break;
        bytes += step.size;
        ++files;
    }
    if (!closed && !force && files < BatchFiles)
        return false;
    QList<Piece *> pieces;
    QStringList paths;
    for (size_t i = submitted; i < end; ++i) {
        Step &step = steps[i];
        if (step.write)
            continue;
        auto piece = std::make_shared<Piece>();
        piece->length = step.size;
        piece->last = true;
        piece->endsTask = false;
        step.piecesSubmitted = 1;
        step.pieces.push_back(piece);
        pieces.append(piece.get());
        paths.append(step.localPath);
    }
    // The list is never empty: submitMore() comes here with a file of one piece at
    // steps[submitted], and the first file always fits. One mark per batch makes inFlight drop
    // once per task, not once per file.
    pieces.last()->endsTask = true;
    submitted = end;
    startTask(pieces, [pieces, paths, encode = encoder] {
        for (qsizetype i = 0; i < pieces.size(); ++i)
            readWhole(pieces.at(i), paths.at(i), encode);
    });
    return true;
}

void MoxLocalPipeline::submitPiece(Step &step)
{
    auto piece = std::make_shared<Piece>();
    piece->offset = qint64(step.piecesSubmitted) * PieceSize;
    piece->length = qMin(PieceSize, step.size - piece->offset);
    piece->last = step.piecesSubmitted + 1 == step.pieceCount;
    // Counted before the open: on failure openFile() cuts pieceCount down to piecesSubmitted, and
    // this piece must remain to carry the error to writePiece().
    ++step.piecesSubmitted;
    step.pieces.push_back(piece);
    // With an encoder the pieces of a large file are read here, in order, so
    // that each one's dictionary is the very bytes the piece before it
    // holds; without, the workers read them at their offsets.
    if (encoder) {
        readPiece(step, *piece);
        startTask({piece.get()}, [piece = piece.get(), encode = encoder] {
            if (!piece->opened)
                return;
            piece->encoded = encode(piece->data, piece->dictionary, piece->last, &piece->crc);
            piece->data = QByteArray();
            piece->dictionary = QByteArray();
        });
        return;
    }
    if (openFile(step, *piece))
        piece->data = takeBuffer(piece->length);
    startTask({piece.get()}, [piece = piece.get(), file = step.file.get()] {
        if (piece->opened)
            piece->readError = file->readFilledAt(piece->data, piece->offset);
    });
}

// The task holds its pieces by pointer: each piece holds the task's future,
// and leaves its queue only once the task is done.
void MoxLocalPipeline::startTask(const QList<Piece *> &pieces, std::function<void()> work)
{
    // std::packaged_task can only be moved, while the pool takes a copyable function, so the
    // lambda shares it by pointer.
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(work));
    const std::shared_future<void> done = task->get_future().share();
    for (Piece *piece : pieces)
        piece->done = done;
    ++inFlight;
    pool.start([task] { (*task)(); });
}

bool MoxLocalPipeline::openFile(Step &step, Piece &piece)
{
    if (step.file)
        return true;
    step.file = std::make_unique<MoxLocalFile>();
    if (step.file->open(step.localPath))
        return true;
    piece.opened = false;
    piece.readError = step.file->errorString();
    // Nothing of the file is written: no more pieces.
    step.pieceCount = step.piecesSubmitted;
    piece.last = true;
    return false;
}

void MoxLocalPipeline::readPiece(Step &step, Piece &piece)
{
    if (!openFile(step, piece))
        return;
    piece.data.resize(piece.length);
    piece.readError = step.file->readFilled(piece.data);
    // The tail was taken after readFilled(), so it includes any zero fill and matches what the
    // piece before was encoded from; the first piece gets an empty dictionary.
    piece.dictionary = step.tail;
    step.tail = piece.data.right(DictionarySize);
    if (piece.last)
        step.file.reset();
}

QByteArray MoxLocalPipeline::takeBuffer(qint64 size)
{
    QByteArray buffer;
    if (!spare.empty()) {
        buffer = std::move(spare.back());
        spare.pop_back();
    } else {
        // Full size even for a short last piece, or giveBack() would not keep the buffer.
        buffer.reserve(PieceSize);
    }
    buffer.resize(size);
    return buffer;
}

void MoxLocalPipeline::giveBack(QByteArray &&buffer)
{
    if (buffer.capacity() >= PieceSize && spare.size() < size_t(maxInFlight))
        spare.push_back(std::move(buffer));
}

void MoxLocalPipeline::writeNext()
{
    // Forced, since the front step may be a small file whose batch is still open and which has no
    // piece yet. maxInFlight cannot hold it back: submission follows queue order, so when the
    // front step has no piece waiting, nothing is in flight.
    submitMore(true);
    Step &step = steps.front();
    if (step.write) {
        note(step.write());
    } else {
        const std::shared_ptr<Piece> piece = step.pieces.front();
        step.pieces.pop_front();
        piece->done.wait();
        if (piece->endsTask)
            --inFlight;
        writePiece(step, *piece);
        giveBack(std::move(piece->data));
        // A failed file also goes through its remaining pieces, so their tasks are waited for and
        // inFlight comes down.
        if (++step.piecesWritten < step.pieceCount)
            return;
        if (!step.failed)
            endFile(step);
    }
    steps.pop_front();
    if (submitted > 0)
        --submitted;
}

void MoxLocalPipeline::writePiece(Step &step, const Piece &piece)
{
    if (step.failed)
        return;
    // start() is held back until the first piece is done, so a file that could not be opened never
    // reaches it.
    if (step.piecesWritten == 0) {
        if (!piece.opened) {
            d->setError(MoxArchive::OpenError, MoxArchivePrivate::tr("Couldn't open file %1: %2")
                                                   .arg(step.localPath, piece.readError));
            step.failed = true;
            note(false);
            return;
        }
        if (!start(step.localPath, step.destName, step.local)) {
            step.failed = true;
            note(false);
            return;
        }
    }
    // The first reason is kept; once a file has been cut short, its later pieces report one as
    // well.
    if (step.readError.isEmpty())
        step.readError = piece.readError;
    const bool written =
        encoder ? d->checkWritable("writeData") && !d->refuseDataOfRefusedFile() &&
                      d->pieceWriter->writePiece(piece.encoded, piece.length, piece.crc)
                : d->q->writeData(piece.data.constData(), piece.length);
    if (!written) {
        step.failed = true;
        note(false);
    }
}

void MoxLocalPipeline::endFile(Step &step)
{
    // As addLocalFile(): a file that could not be read whole is stored
    // whole anyway, filled with zeros, and reported.
    if (step.readError.isEmpty()) {
        note(d->q->finishWriting(step.size));
        return;
    }
    // setError() follows finishWriting() so that the read failure is the error set last.
    d->q->finishWriting(step.size);
    d->setError(
        MoxArchive::IoError,
        MoxArchivePrivate::tr("Couldn't read file %1: %2").arg(step.localPath, step.readError));
    note(false);
}
