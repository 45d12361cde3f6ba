/*
 * Draws a one-line bar on standard error, fed either by the library's reports through the observer
 * or by advance(). Both paths meet in update(), which limits how often draw() runs. Given an
 * archive, the constructor also installs the observer and a SIGINT handler; the destructor takes
 * both off, so the archive must outlive the Progress. The drawn flag and the output mutex are
 * shared by all instances, which lets clearLine() be static.
 */
#include "progress.h"

#include <MoxArchive/moxarchive.h>

#include <cstdio>
#include <unistd.h>

namespace {

// Short operations finish without a bar.
constexpr auto delayBeforeDrawing = std::chrono::milliseconds(500);
constexpr auto updateInterval = std::chrono::milliseconds(100);
constexpr int barWidth = 30;

QString sizeText(qint64 bytes)
{
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KiB").arg(double(bytes) / 1024, 0, 'f', 1);
    if (bytes < qint64(1024) * 1024 * 1024)
        return QStringLiteral("%1 MiB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
    return QStringLiteral("%1 GiB").arg(double(bytes) / (1024 * 1024 * 1024), 0, 'f', 2);
}

// The observer Ctrl-C cancels; a second Ctrl-C ends the process at once.
std::atomic<MoxArchiveProgress *> interruptible{nullptr};

// exchange() hands out the observer once, so the next SIGINT finds null. The default action is set
// before raise(), which would otherwise lead back into this handler.
void interrupt(int signal)
{
    MoxArchiveProgress *progress = interruptible.exchange(nullptr);
    if (progress) {
        progress->cancel();
        return;
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

std::mutex Progress::outputMutex;
std::atomic<bool> Progress::drawn{false};

Progress::Progress(const QString &label, qint64 total)
    : label(label), total(total), enabled(isatty(STDERR_FILENO)),
      start(std::chrono::steady_clock::now())
{}

Progress::Progress(const QString &label, qint64 total, MoxArchive *archive) : Progress(label, total)
{
    this->archive = archive;
    observer.setInterval(int(updateInterval.count()));
    observer.setHandler([this](const MoxArchiveProgress &p, MoxArchiveProgress::Event event) {
        // bytesDone() counts the running operation alone: after one that finished at 300 bytes, 50
        // bytes into the next shows as 350. A total of -1 means unknown, and update() then draws
        // nothing.
        const qint64 done = finishedBytes + p.bytesDone();
        if (event == MoxArchiveProgress::Finished)
            finishedBytes = done;
        const qint64 known = this->total >= 0      ? this->total
                             : p.bytesTotal() >= 0 ? finishedBytes + p.bytesTotal()
                                                   : -1;
        update(done, known);
    });
    archive->setProgress(&observer);
    interruptible = &observer;
    previousInterrupt = std::signal(SIGINT, interrupt);
}

Progress::~Progress()
{
    if (archive) {
        std::signal(SIGINT, previousInterrupt == SIG_ERR ? SIG_DFL : previousInterrupt);
        interruptible = nullptr;
        archive->setProgress(nullptr);
    }
    clearLine();
}

void Progress::advance(qint64 bytes)
{
    advanced += bytes;
    update(advanced, total);
}

void Progress::clearLine()
{
    std::lock_guard<std::mutex> lock(outputMutex);
    if (drawn.exchange(false)) {
        fputs("\r\033[K", stderr);
        fflush(stderr);
    }
}

void Progress::update(qint64 done, qint64 known)
{
    if (!enabled || known <= 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start < delayBeforeDrawing || now - lastDrawn < updateInterval)
        return;
    lastDrawn = now;
    draw(done, known);
}

void Progress::draw(qint64 done, qint64 known)
{
    done = qBound<qint64>(0, done, known);
    // With done 50 and known 200, filled is 50 * 30 / 200 = 7, leaving 23 dots, at 25%. The bound
    // above keeps both counts from going negative, and update() has ruled out a zero divisor.
    const int filled = int(done * barWidth / known);
    const QString line = QStringLiteral("\r%1 [%2%3] %4% %5 of %6\033[K")
                             .arg(label)
                             .arg(QString(filled, QLatin1Char('#')))
                             .arg(QString(barWidth - filled, QLatin1Char('.')))
                             .arg(int(done * 100 / known), 3)
                             .arg(sizeText(done), sizeText(known));
    std::lock_guard<std::mutex> lock(outputMutex);
    fputs(line.toLocal8Bit().constData(), stderr);
    fflush(stderr);
    drawn = true;
}
