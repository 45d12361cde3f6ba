// Peak memory while adding a large local file to a tar archive and while
// extracting it again, against the memory in use before each step.
//
//   bench_extract [SIZE_MIB [WORK_DIR]]     (default: 2048 MiB in the current directory)
//
// The source file is sparse, so only the archive and the extracted copy
// take disk space (SIZE_MIB each, removed at the end).

#include "benchreport.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace {

// Resident set size now and at its highest, in KiB (Linux /proc/self/status).
qint64 statusValue(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The kernel's high-water mark is reset so each step is measured alone.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

struct Step
{
    const char *name;
    qint64 before;
    qint64 peak;
    qint64 ms;
};

template <typename F> Step measure(const char *name, F &&work)
{
    resetPeak();
    const qint64 before = statusValue("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    if (!work()) {
        fprintf(stderr, "bench_extract: %s failed\n", name);
        exit(1);
    }
    return {name, before, statusValue("VmHWM:"), timer.elapsed()};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 sizeMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 2048;
    const QString workDir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::currentPath();
    const qint64 size = sizeMiB * 1024 * 1024;

    QTemporaryDir tmp(workDir + QStringLiteral("/bench_extract-XXXXXX"));
    const QString source = tmp.filePath(QStringLiteral("big.bin"));
    const QString archivePath = tmp.filePath(QStringLiteral("big.tar"));
    const QString out = tmp.filePath(QStringLiteral("out"));
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(size)) {
            fprintf(stderr, "bench_extract: cannot create %s\n", qPrintable(source));
            return 1;
        }
    }

    // "application/x-tar" keeps the archive in place, without a temporary copy.
    const Step add = measure("addLocalFile", [&] {
        MoxTar tar(archivePath, QStringLiteral("application/x-tar"));
        return tar.open(QIODevice::WriteOnly) &&
               tar.addLocalFile(source, QStringLiteral("big.bin")) && tar.close();
    });
    QFile::remove(source);

    const Step extract = measure("copyTo", [&] {
        MoxTar tar(archivePath, QStringLiteral("application/x-tar"));
        return tar.open(QIODevice::ReadOnly) && tar.directory()->copyTo(out) &&
               QFileInfo(out + QStringLiteral("/big.bin")).size() == size;
    });

    printf("file size: %lld MiB\n", sizeMiB);
    bool goalsMet = true;
    for (const Step &s : {add, extract}) {
        const qint64 growth = s.peak - s.before;
        printf("%-13s RSS before %7lld KiB, peak %7lld KiB, growth %6lld KiB, %6.1f s, %7.1f "
               "MiB/s\n",
               s.name, s.before, s.peak, growth, s.ms / 1000.0,
               s.ms ? double(sizeMiB) * 1000 / s.ms : 0.0);
        // Judged against the one 1 MiB copy buffer; code pages and Qt's own
        // small buffers touched for the first time count as well.
        const double growthMiB = double(growth) / 1024;
        goalsMet &= benchRow({QStringLiteral("extract"),
                              QStringLiteral("%1 of a %2 MiB file: peak memory growth")
                                  .arg(QString::fromLatin1(s.name))
                                  .arg(sizeMiB),
                              QStringLiteral("growth / 1 MiB buffer"),
                              growthMiB,
                              QStringLiteral("<= 2.0"),
                              QStringLiteral("MiB"),
                              {{QStringLiteral("MoxArchive"), growthMiB}},
                              QStringLiteral("plain tar in place, RSS high-water mark")});
    }
    if (!goalsMet)
        fprintf(stderr, "bench_extract: memory grew beyond the goal\n");
    return 0;
}
