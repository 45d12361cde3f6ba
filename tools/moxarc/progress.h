#ifndef MOXARC_PROGRESS_H
#define MOXARC_PROGRESS_H

#include <MoxArchive/moxarchiveprogress.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>

class MoxArchive;

// A progress bar on standard error for one long operation, drawn only when
// standard error is a terminal and the operation has run for a while.
//
// On an archive, the bar follows what the library reports of its work
// (MoxArchiveProgress), summed over the operations that run while it
// lives; Ctrl-C then cancels that work, which stops cleanly: no partial
// file, and an archive being written is left as it was. A command that
// does the work itself moves the bar with advance().
class Progress
{
public:
    // A bar over the library's work on archive; a total below 0 takes the
    // library's own, when it knows one.
    Progress(const QString &label, qint64 total, MoxArchive *archive);
    // A bar the command moves with advance().
    Progress(const QString &label, qint64 total);
    ~Progress();

    void advance(qint64 bytes);

    // Clears the bar so that a message can be printed; the bar comes back
    // with its next update.
    static void clearLine();

private:
    void update(qint64 done, qint64 total);
    void draw(qint64 done, qint64 total);

    QString label;
    qint64 total;
    bool enabled = false;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastDrawn;
    MoxArchive *archive = nullptr;
    MoxArchiveProgress observer;
    // What the operations finished before the running one did.
    qint64 finishedBytes = 0;
    qint64 advanced = 0;
    using SignalHandler = void (*)(int);
    SignalHandler previousInterrupt = SIG_DFL;

    static std::mutex outputMutex;
    static std::atomic<bool> drawn;
};

#endif
