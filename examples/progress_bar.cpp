// Opens an archive and extracts it into a folder with a text progress bar
// on standard error, and shows how a long operation is cancelled.
//
//   progress_bar ARCHIVE FOLDER [--cancel-at PERCENT]
//
// A MoxArchiveProgress set on the archive hears of the long operations:
// here the opening (a compressed tar is decompressed then, which for a big
// .tar.xz takes a while) and the extraction. Its reports come on the thread
// that does the work, at most every 100 ms, with no event loop; a GUI would
// run the work on a worker thread and read bytesDone() and bytesTotal()
// from a timer instead, or pass the reports on with a queued signal.
//
// cancel() may be called from any thread, a dialog's Cancel button for
// instance. With --cancel-at the bar cancels the extraction itself once
// PERCENT of it is done: the extraction stops at its next step, removes the
// file it was writing, and returns false with MoxArchive::CancelledError.
// The program then exits with 3.

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxarchiveformat.h>
#include <MoxArchive/moxarchiveprogress.h>

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <memory>

namespace {

const char *operationName(MoxArchiveProgress::Operation operation)
{
    switch (operation) {
    case MoxArchiveProgress::Opening:
        return "Opening";
    case MoxArchiveProgress::Extracting:
        return "Extracting";
    case MoxArchiveProgress::Adding:
        return "Adding";
    case MoxArchiveProgress::Closing:
        return "Closing";
    case MoxArchiveProgress::Reading:
        return "Reading";
    case MoxArchiveProgress::NoOperation:
        break;
    }
    return "Working";
}

// The share done, 0 to 100, or -1 while the total is unknown.
int percentOf(const MoxArchiveProgress &progress)
{
    const qint64 total = progress.bytesTotal();
    if (total <= 0)
        return progress.isFinished() ? 100 : -1;
    return int(qBound<qint64>(0, progress.bytesDone(), total) * 100 / total);
}

void drawBar(const MoxArchiveProgress &progress, MoxArchiveProgress::Event event)
{
    constexpr int width = 40;
    const int percent = percentOf(progress);
    const int filled = percent < 0 ? 0 : percent * width / 100;
    std::fprintf(stderr, "\r%-10s [%s%s] %3d%% %lld entries", operationName(progress.operation()),
                 qPrintable(QString(filled, QLatin1Char('#'))),
                 qPrintable(QString(width - filled, QLatin1Char('.'))), qMax(percent, 0),
                 static_cast<long long>(progress.entriesDone()));
    if (event == MoxArchiveProgress::Finished)
        std::fputs(progress.wasCancelled() ? " cancelled\n" : "\n", stderr);
    std::fflush(stderr);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int cancelAt = -1;
    if (argc == 5 && QByteArray(argv[3]) == "--cancel-at")
        cancelAt = QByteArray(argv[4]).toInt();
    if (argc != 3 && cancelAt < 0) {
        std::fprintf(stderr, "usage: progress_bar ARCHIVE FOLDER [--cancel-at PERCENT]\n");
        return 2;
    }

    bool cancelled = false;
    MoxArchiveProgress progress([&](const MoxArchiveProgress &p, MoxArchiveProgress::Event event) {
        drawBar(p, event);
        if (cancelAt >= 0 && !cancelled && event == MoxArchiveProgress::Progressed &&
            p.operation() == MoxArchiveProgress::Extracting && percentOf(p) >= cancelAt) {
            cancelled = true;
            progress.cancel();
        }
    });
    // To cancel at a given point, every step is reported; a bar alone does
    // well with the default of 100 ms.
    if (cancelAt >= 0)
        progress.setInterval(0);

    // The format is found from the file; the progress is set before the
    // archive opens, so that the opening is reported too.
    const QString fileName = QString::fromLocal8Bit(argv[1]);
    const MoxArchiveFormat format = MoxArchiveFormat::forFile(fileName);
    const std::unique_ptr<MoxArchive> archive(format.isValid() ? format.create(fileName) : nullptr);
    if (!archive) {
        std::fprintf(stderr, "progress_bar: %s: unknown archive format\n", argv[1]);
        return 1;
    }
    archive->setProgress(&progress);
    if (!archive->open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "progress_bar: %s\n", qPrintable(archive->errorString()));
        return 1;
    }
    if (!archive->directory()->copyTo(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "progress_bar: %s\n", qPrintable(archive->errorString()));
        return archive->error() == MoxArchive::CancelledError ? 3 : 1;
    }
    return 0;
}
