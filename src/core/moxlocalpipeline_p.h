#ifndef MOXLOCALPIPELINE_P_H
#define MOXLOCALPIPELINE_P_H

#include "moxarchive_p.h"
#include "moxlocalfile_p.h"
#include "moxlocalstat_p.h"

#include <QFile>
#include <QList>
#include <QThreadPool>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include <sys/stat.h>

// addLocalDirectory() with several threads: the walk hands its steps here in
// order. Regular files are read and encoded (MoxPieceWriter) on a pool of
// worker threads, a file larger than one piece in several pieces, each primed
// with the 32 KiB before it; every other step, and the writing of the pieces,
// happens on the calling thread in the order of the walk. Small files go to
// the workers in batches of up to one piece's bytes: a task per file of a few
// KiB costs the calling thread more in waking workers than reading it there.
// At most a fixed number of tasks per thread are in flight, so memory stays
// bounded whatever the files' sizes, and the pieces depend on the piece size
// alone, never on the thread count, the batches or timing. A format without
// a MoxPieceWriter gets the files read ahead on the workers (a large file's
// pieces at their offsets) and written through writeData() in order, byte
// for byte as with one thread.
class MoxLocalPipeline
{
public:
    // Bytes of a file encoded as one piece; a file up to this size is one.
    static constexpr qint64 PieceSize = 1024 * 1024;
    // The dictionary a later piece is primed with: deflate's window.
    static constexpr qint64 DictionarySize = 32 * 1024;
    // Files of one piece handed to a worker as one task: at most this many,
    // and at most PieceSize bytes together.
    static constexpr int BatchFiles = 64;

    // Starts the member of a file read whole or in part, with the format
    // expecting pieces: prepareWriting() with the local file's attributes.
    using StartFile = std::function<bool(const QString &localPath, const QString &destName,
                                         const MoxLocalStat &local)>;

    // note receives the result of every step, in order.
    MoxLocalPipeline(MoxArchivePrivate *d, int threads, StartFile start,
                     std::function<void(bool)> note);
    ~MoxLocalPipeline();
    Q_DISABLE_COPY(MoxLocalPipeline)

    // A step that writes by itself (a directory, a link, ...).
    void addStep(std::function<bool()> write);
    // The regular file localPath, stat()ed as local, stored as destName.
    void addFile(const QString &localPath, const QString &destName, const MoxLocalStat &local);
    // Writes everything still queued.
    void finish();

private:
    struct Piece
    {
        qint64 offset = 0;
        qint64 length = 0;
        bool last = false;
        QByteArray data; // read before submission, or by the worker
        QByteArray dictionary;
        // the worker's results
        QByteArray encoded;
        quint32 crc = 0;
        bool opened = true;
        QString readError;
        // the last piece of its task: once written, the task is no longer
        // in flight
        bool endsTask = true;
        std::shared_future<void> done;
    };
    struct Step
    {
        std::function<bool()> write;
        QString localPath;
        QString destName;
        MoxLocalStat local;
        qint64 size = 0;
        int piecesSubmitted = 0;
        int piecesWritten = 0;
        int pieceCount = 0;
        // a file of several pieces is read here, in order
        std::unique_ptr<MoxLocalFile> file;
        QByteArray tail;   // the last bytes read, the next piece's dictionary
        QString readError; // why the file came out short, once written
        std::deque<std::shared_ptr<Piece>> pieces;
        bool failed = false;
    };

    // Submits what fits, then writes until the bounds hold again.
    void pump();
    // Submits the next steps' pieces while the bounds allow; a batch of
    // small files that more files could still join waits unless forced.
    void submitMore(bool force = false);
    void submitPiece(Step &step);
    // Submits the small files from steps[submitted] on as one task; false
    // when the batch could still grow and force is not set.
    bool submitBatch(bool force);
    void startTask(const QList<Piece *> &pieces, std::function<void()> work);
    // Opens the step's file at its first piece; false, with the piece
    // failed and the file ended, when it cannot be opened.
    bool openFile(Step &step, Piece &piece);
    void readPiece(Step &step, Piece &piece);
    // Buffers of PieceSize for the pieces of large files, used again once
    // written: fresh ones cost a page fault per page.
    QByteArray takeBuffer(qint64 size);
    void giveBack(QByteArray &&buffer);
    // Writes the first step, or the next piece of its file.
    void writeNext();
    void writePiece(Step &step, const Piece &piece);
    void endFile(Step &step);

    MoxArchivePrivate *d;
    StartFile start;
    std::function<void(bool)> note;
    MoxPieceWriter::Encoder encoder;
    QThreadPool pool;
    std::deque<Step> steps;
    // Steps [0, submitted) have submitted pieces; only the last of them may
    // have more to submit.
    size_t submitted = 0;
    // Tasks submitted and not yet written.
    int inFlight = 0;
    int maxInFlight = 0;
    size_t maxSteps = 0;
    std::vector<QByteArray> spare;
};

#endif
