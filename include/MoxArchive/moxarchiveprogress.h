#ifndef MOXARCHIVEPROGRESS_H
#define MOXARCHIVEPROGRESS_H

#include <MoxArchive/moxarchive_export.h>

#include <QtGlobal>

#include <functional>

class MoxArchiveProgressPrivate;
class MoxProgressTracker;

/*!
    Follows and stops the long operations of an archive.

    Set on an archive with MoxArchive::setProgress(), an observer hears of
    the operations that can take long: open() (a compressed tar's
    decompression into its temporary copy, a 7z archive's encoded header),
    MoxArchiveFile::copyTo(), MoxArchiveDirectory::copyTo() and copyEntryTo()
    (extraction), MoxArchive::addLocalFile() and addLocalDirectory(), and
    close() of an archive being written (a compressed tar compressed back
    from its temporary copy, the ZIP central directory, the 7z header and a
    7z archive laid out anew).

    Each operation is reported by report(): once with Started, at most once
    per interval() while it runs, and once with Finished, which for an
    operation that succeeded carries the totals as done (100%). Reports come
    on the thread that runs the operation, without an event loop; the
    values are atomic, so that another thread, a GUI's timer for instance,
    may read them at any time as well.

    cancel() may be called from any thread. The operation running stops at
    its next step (the archive's work is cut into steps of at most about a
    megabyte) and returns false with MoxArchive::CancelledError. What it was
    writing is removed: extraction deletes the file it had begun, and an
    archive written through a save file (a named archive opened WriteOnly,
    a tar, compressed or not, or a 7z archive updated in ReadWrite) keeps
    its previous contents, since the save file is discarded; every later
    write fails, and so does close(). A ZIP updated in place (ReadWrite)
    keeps the members added before the cancel. close() of an archive on a
    device, or of a ZIP updated in place, always finishes, since stopping
    it would leave the archive unreadable. A cancel is used up by the operation it stops; one
    that arrives while no operation runs stops the next one, unless reset()
    drops it first.

    An observer serves one archive at a time and must outlive its use.
*/
class MOXARCHIVE_EXPORT MoxArchiveProgress
{
public:
    /*! The operation being reported. */
    enum Operation {
        NoOperation = 0, //!< Nothing has been reported yet.
        Opening = 1,     //!< open() reads the archive.
        Extracting =
            2, //!< copyTo(), copyEntryTo() or MoxTar::extractSequentially() writes files to disk.
        Adding = 3,  //!< addLocalFile() or addLocalDirectory() reads local files.
        Closing = 4, //!< close() finishes an archive being written.
        Reading = 5, //!< MoxTar::readSequentially() reads the archive once.
    };

    /*! Why report() is called. */
    enum Event {
        Started = 0,    //!< The operation begins; nothing is done yet.
        Progressed = 1, //!< Some of the work is done.
        Finished = 2,   //!< The operation ended, having succeeded or not.
    };

    /*! A function that report() calls, with the observer and the event. */
    using Handler = std::function<void(const MoxArchiveProgress &progress, Event event)>;

    /*! An observer that calls \a handler, when set, on every report. */
    explicit MoxArchiveProgress(Handler handler = Handler());
    /*! Destroys the observer; it must not be set on an archive any more. */
    virtual ~MoxArchiveProgress();

    /*! Replaces the function report() calls; not while an operation runs. */
    void setHandler(Handler handler);

    /*! Sets the least time between two Progressed reports, in milliseconds
        (100 unless set; 0 reports at every step). */
    void setInterval(int msec);
    /*! The least time between two Progressed reports, in milliseconds. */
    int interval() const;

    /*! Asks the running operation, or the next one to start, to stop.
        Thread-safe. */
    void cancel();
    /*! True from cancel() until an operation stopped on it, or reset(). */
    bool isCancelRequested() const;
    /*! True when the last operation reported stopped because of cancel(). */
    bool wasCancelled() const;
    /*! Drops a cancel() that no operation has taken yet. */
    void reset();

    /*! The operation reported last. */
    Operation operation() const;
    /*! The bytes done so far: contents written to disk (extraction), local
        contents read (adding), bytes of the compressed file read (opening
        a compressed tar), header bytes decoded (opening a 7z archive), or
        bytes written back (closing). */
    qint64 bytesDone() const;
    /*! The bytes the operation will do, or -1 when unknown (as for
        addLocalDirectory(), which does not walk the tree twice). */
    qint64 bytesTotal() const;
    /*! The entries done so far: files extracted, entries added, or entries
        whose central records are written (closing a ZIP). */
    qint64 entriesDone() const;
    /*! The entries the operation will do, or -1 when unknown. */
    qint64 entriesTotal() const;
    /*! True once the operation reported last has finished. */
    bool isFinished() const;

protected:
    /*! Called on the thread running the operation for each report; calls
        the handler. Subclasses may override it instead of setting one.
        It must not call into the archive. */
    virtual void report(Event event);

private:
    friend class MoxProgressTracker;
    MoxArchiveProgressPrivate *const d;
    Q_DISABLE_COPY(MoxArchiveProgress)
};

#endif
