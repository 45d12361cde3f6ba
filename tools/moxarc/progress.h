#ifndef MOXARC_PROGRESS_H
#define MOXARC_PROGRESS_H

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// A progress bar on standard error for one long operation, drawn only when
// standard error is a terminal and the operation has run for a while.
//
// The library works synchronously, so the bar is drawn by a thread of its
// own that watches what the process has read or written so far
// (/proc/self/io): it never touches the archive.
class Progress
{
public:
    enum Counter { BytesRead, BytesWritten };

    Progress(const QString &label, qint64 total, Counter counter);
    ~Progress();

    // Clears the bar so that a message can be printed; the bar comes back
    // with its next update.
    static void clearLine();

private:
    void run();
    void draw(qint64 done);
    qint64 counterValue() const;

    QString label;
    qint64 total;
    Counter counter;
    qint64 start = 0;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;

    static std::mutex outputMutex;
    static std::atomic<bool> drawn;
};

#endif
