/*
 * Carries the progress of an archive operation from the code doing the work to an observer, and a
 * cancel request back. begin() and end() bracket an operation and may nest; in between, advance()
 * and addEntry() count and go through step(), which looks for a cancel and limits how often the
 * handler runs. publish() copies the tracker's plain counters into the observer's atomics and then
 * calls the handler, in the thread doing the work. MoxProgressScope ties the pair to a C++ scope.
 */
#include <MoxArchive/moxarchiveprogress.h>

#include "moxarchive_p.h"
#include "moxarchiveprogress_p.h"

#include <QIODevice>

#include <atomic>

class MoxArchiveProgressPrivate
{
public:
    // Not atomic, unlike the fields below: replacing it must not overlap a report.
    MoxArchiveProgress::Handler handler;
    std::atomic<int> interval{100};
    // The request, set by cancel() and consumed by step(); cancelled is the outcome, written by
    // begin() and end().
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    std::atomic<int> operation{MoxArchiveProgress::NoOperation};
    std::atomic<qint64> bytesDone{0};
    std::atomic<qint64> bytesTotal{-1};
    std::atomic<qint64> entriesDone{0};
    std::atomic<qint64> entriesTotal{-1};
};

MoxArchiveProgress::MoxArchiveProgress(Handler handler) : d(new MoxArchiveProgressPrivate)
{
    d->handler = std::move(handler);
}

MoxArchiveProgress::~MoxArchiveProgress()
{
    delete d;
}

void MoxArchiveProgress::setHandler(Handler handler)
{
    d->handler = std::move(handler);
}

void MoxArchiveProgress::setInterval(int msec)
{
    // At 0 each step() that no cancel stops reports, since the time passed is never below it.
    d->interval = qMax(0, msec);
}

int MoxArchiveProgress::interval() const
{
    return d->interval;
}

void MoxArchiveProgress::cancel()
{
    d->cancelRequested = true;
}

bool MoxArchiveProgress::isCancelRequested() const
{
    return d->cancelRequested;
}

bool MoxArchiveProgress::wasCancelled() const
{
    return d->cancelled;
}

void MoxArchiveProgress::reset()
{
    // Withdraws a request not yet consumed; wasCancelled() keeps its value until the next
    // operation begins.
    d->cancelRequested = false;
}

MoxArchiveProgress::Operation MoxArchiveProgress::operation() const
{
    return Operation(d->operation.load());
}

qint64 MoxArchiveProgress::bytesDone() const
{
    return d->bytesDone;
}

qint64 MoxArchiveProgress::bytesTotal() const
{
    return d->bytesTotal;
}

qint64 MoxArchiveProgress::entriesDone() const
{
    return d->entriesDone;
}

qint64 MoxArchiveProgress::entriesTotal() const
{
    return d->entriesTotal;
}

bool MoxArchiveProgress::isFinished() const
{
    return d->finished;
}

void MoxArchiveProgress::report(Event event)
{
    if (d->handler)
        d->handler(*this, event);
}

void MoxProgressTracker::begin(MoxArchiveProgress::Operation op, qint64 bytes, qint64 entryCount,
                               bool mayCancel)
{
    // A nested call only raises the depth; its totals and its cancellable flag are ignored.
    if (depth++ > 0)
        return;
    reporting = observer;
    operation = op;
    cancellable = mayCancel;
    stopped = false;
    bytes_ = 0;
    entries = 0;
    bytesTotal = bytes;
    entriesTotal = entryCount;
    followed = nullptr;
    if (reporting) {
        // cancelRequested is left alone, so a cancel made before the start stops a cancellable
        // operation at its first step().
        reporting->d->cancelled = false;
        publish(MoxArchiveProgress::Started);
    }
}

bool MoxProgressTracker::end(bool ok)
{
    // With two begin() calls, the first end() takes depth from 2 to 1 and returns here, already
    // false if a cancel struck; the second goes on to report.
    if (depth == 0 || --depth > 0)
        return ok && !stopped;
    // Must precede the filling in of totals, or publish() would overwrite bytes_ with the device's
    // position.
    followed = nullptr;
    if (stopped) {
        // The site's own message (a write that failed, a copy cut short)
        // would hide why it stopped.
        setCancelledError();
        ok = false;
    }
    if (reporting) {
        // An operation that succeeded did all there was to do, whatever
        // the sites could count of it.
        if (ok && bytesTotal >= 0)
            bytes_ = bytesTotal;
        if (ok && entriesTotal >= 0)
            entries = entriesTotal;
        reporting->d->cancelled = stopped;
        publish(MoxArchiveProgress::Finished);
    }
    reporting = nullptr;
    operation = MoxArchiveProgress::NoOperation;
    return ok;
}

void MoxProgressTracker::setTotals(qint64 bytes, qint64 entryCount)
{
    if (depth == 0)
        return;
    if (bytes >= 0)
        bytesTotal = bytes;
    if (entryCount >= 0)
        entriesTotal = entryCount;
}

void MoxProgressTracker::setCancellable(bool mayCancel)
{
    if (depth > 0)
        cancellable = mayCancel;
}

void MoxProgressTracker::follow(const QIODevice *device, qint64 total)
{
    if (depth == 0)
        return;
    // Takes the old device's last position while it is still at hand, so the count survives once
    // following stops.
    if (followed)
        bytes_ = followed->pos();
    followed = device;
    if (device)
        bytesTotal = total;
}

bool MoxProgressTracker::advance(qint64 bytes)
{
    bytes_ += bytes;
    return step();
}

bool MoxProgressTracker::addEntry()
{
    ++entries;
    return step();
}

bool MoxProgressTracker::step()
{
    if (!reporting || depth == 0)
        return true;
    if (stopped)
        return false;
    // The exchange consumes the request, so one cancel stops one operation. While cancellable is
    // false the request is not touched and stays pending.
    if (cancellable && reporting->d->cancelRequested.exchange(false)) {
        stopped = true;
        setCancelledError();
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastReport >= std::chrono::milliseconds(reporting->d->interval.load()))
        publish(MoxArchiveProgress::Progressed);
    return true;
}

void MoxProgressTracker::publish(MoxArchiveProgress::Event event)
{
    MoxArchiveProgressPrivate *p = reporting->d;
    if (followed)
        bytes_ = followed->pos();
    p->operation = operation;
    p->bytesDone = bytes_;
    p->bytesTotal = bytesTotal;
    p->entriesDone = entries;
    p->entriesTotal = entriesTotal;
    // The state is stored before the handler runs, so its getters already match the event.
    p->finished = event == MoxArchiveProgress::Finished;
    lastReport = std::chrono::steady_clock::now();
    reporting->report(event);
}

void MoxProgressTracker::setCancelledError()
{
    archive->setError(MoxArchive::CancelledError,
                      MoxArchivePrivate::tr("The operation was cancelled"));
}

MoxProgressScope::MoxProgressScope(MoxArchivePrivate *archive,
                                   MoxArchiveProgress::Operation operation, qint64 bytesTotal,
                                   qint64 entriesTotal, bool cancellable)
    : tracker(archive ? &archive->progress : nullptr)
{
    if (tracker)
        tracker->begin(operation, bytesTotal, entriesTotal, cancellable);
}

MoxProgressScope::~MoxProgressScope()
{
    // Covers early returns: a scope left without done() ends as failed, and after done() this does
    // nothing.
    done(false);
}

bool MoxProgressScope::done(bool ok)
{
    if (ended || !tracker)
        return ok;
    ended = true;
    return tracker->end(ok);
}
