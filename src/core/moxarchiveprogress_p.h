#ifndef MOXARCHIVEPROGRESS_P_H
#define MOXARCHIVEPROGRESS_P_H

#include <MoxArchive/moxarchiveprogress.h>

#include <QtGlobal>

#include <chrono>

class MoxArchivePrivate;
class QIODevice;

// The archive's side of a MoxArchiveProgress: the operation that runs, what
// it has done, and when the observer last heard of it. Owned by the
// archive's private object; the hooks at the operation sites call
// advance() and addEntry(), which cost a few loads when no observer is set.
class MoxProgressTracker
{
public:
    explicit MoxProgressTracker(MoxArchivePrivate *archive) : archive(archive) {}

    void setObserver(MoxArchiveProgress *observer) { this->observer = observer; }
    MoxArchiveProgress *observerSet() const { return observer; }

    // Starts an operation, or joins the one running (addLocalDirectory()
    // runs addLocalFile()): only the outermost one is reported.
    void begin(MoxArchiveProgress::Operation operation, qint64 bytesTotal, qint64 entriesTotal,
               bool cancellable);
    // Ends what begin() started; the outermost reports Finished. Returns
    // ok, or false, with CancelledError on the archive, when a cancel
    // stopped the operation.
    bool end(bool ok);

    // The totals of the running operation, once the site knows them; -1
    // leaves a total as it is.
    void setTotals(qint64 bytes, qint64 entries);
    // Lets a cancel stop the running operation: set where what is written
    // goes to a save file, which a cancel discards.
    void setCancellable(bool cancellable);
    // While set, bytesDone() is the position of device (the compressed
    // file a tar is decompressed from); null stops following.
    void follow(const QIODevice *device, qint64 total);

    // Counts bytes done and tells the observer when its interval has
    // passed. False when a cancel stops the operation: CancelledError is
    // set on the archive, and the site stops and removes what it wrote.
    bool advance(qint64 bytes);
    // Counts one entry done, as advance().
    bool addEntry();
    // Counts bytes without looking for a cancel, for a site that looked
    // already.
    void count(qint64 bytes) { bytes_ += bytes; }
    // Counts one entry without looking for a cancel.
    void countEntry() { ++entries; }
    // True once a cancel stopped the running operation.
    bool isStopped() const { return depth > 0 && stopped; }
    // True while an operation runs with an observer to tell.
    bool isReporting() const { return reporting && depth > 0; }

    // The most a followed write hands a format between two looks for a
    // cancel: a slow encoder (xz, LZMA2) takes about 100 ms for it.
    static constexpr qint64 writeSlice = 256 * 1024;

    // Sets CancelledError and its message on the archive.
    void setCancelledError();

private:
    bool step();
    void publish(MoxArchiveProgress::Event event);

    MoxArchivePrivate *archive;
    MoxArchiveProgress *observer = nullptr;
    // The observer that the running operation reports to, fixed at begin().
    MoxArchiveProgress *reporting = nullptr;
    int depth = 0;
    bool cancellable = true;
    bool stopped = false;
    MoxArchiveProgress::Operation operation = MoxArchiveProgress::NoOperation;
    qint64 bytes_ = 0;
    qint64 bytesTotal = -1;
    qint64 entries = 0;
    qint64 entriesTotal = -1;
    const QIODevice *followed = nullptr;
    std::chrono::steady_clock::time_point lastReport;
};

// Runs one public operation of an archive under its tracker, for the
// length of a scope; a null archive private reports nothing.
class MoxProgressScope
{
public:
    MoxProgressScope(MoxArchivePrivate *archive, MoxArchiveProgress::Operation operation,
                     qint64 bytesTotal = -1, qint64 entriesTotal = -1, bool cancellable = true);
    ~MoxProgressScope();
    // The operation's result: ok, unless a cancel stopped it.
    bool done(bool ok);

private:
    MoxProgressTracker *tracker;
    bool ended = false;
    Q_DISABLE_COPY(MoxProgressScope)
};

#endif
