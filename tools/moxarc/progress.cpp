#include "progress.h"

#include <QFile>

#include <chrono>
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

} // namespace

std::mutex Progress::outputMutex;
std::atomic<bool> Progress::drawn{false};

Progress::Progress(const QString &label, qint64 total, Counter counter)
    : label(label), total(total), counter(counter)
{
    if (total <= 0 || !isatty(STDERR_FILENO) || counterValue() < 0)
        return;
    start = counterValue();
    thread = std::thread(&Progress::run, this);
}

Progress::~Progress()
{
    if (!thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
    clearLine();
}

void Progress::clearLine()
{
    std::lock_guard<std::mutex> lock(outputMutex);
    if (drawn.exchange(false)) {
        fputs("\r\033[K", stderr);
        fflush(stderr);
    }
}

void Progress::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (wake.wait_for(lock, delayBeforeDrawing, [this] { return stopping; }))
        return;
    while (!stopping) {
        draw(counterValue() - start);
        wake.wait_for(lock, updateInterval, [this] { return stopping; });
    }
}

void Progress::draw(qint64 done)
{
    done = qBound<qint64>(0, done, total);
    const int filled = int(done * barWidth / total);
    const QString line = QStringLiteral("\r%1 [%2%3] %4% %5 of %6\033[K")
                             .arg(label)
                             .arg(QString(filled, QLatin1Char('#')))
                             .arg(QString(barWidth - filled, QLatin1Char('.')))
                             .arg(int(done * 100 / total), 3)
                             .arg(sizeText(done), sizeText(total));
    std::lock_guard<std::mutex> lock(outputMutex);
    fputs(line.toLocal8Bit().constData(), stderr);
    fflush(stderr);
    drawn = true;
}

qint64 Progress::counterValue() const
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = counter == BytesRead ? "rchar:" : "wchar:";
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().toLongLong();
    }
    return -1;
}
