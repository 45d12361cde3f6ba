// Wall time and peak memory of a program run, for the rows that race a
// peer tool and report peak RSS.
//
// runMeasured() forks and execs the program with its standard output on
// /dev/null (and its standard input from a file, if one is named), and takes
// the child's peak resident set from wait4(). Library workloads are measured
// the same way by running the benchmark itself again as a child:
// runSelf({"--child", ...}) starts this program with those arguments, and
// its main() does the one workload and exits.

#ifndef BENCHPROCESS_H
#define BENCHPROCESS_H

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

struct MeasuredRun
{
    double seconds = 0;
    double peakMiB = 0;
};

// One run; qFatal() when the program cannot start or exits non-zero.
inline MeasuredRun runMeasured(const QString &program, const QStringList &args,
                               const QString &stdinFile = QString())
{
    const QString path = program.contains(QLatin1Char('/'))
                             ? program
                             : QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        qFatal("%s is not installed", qPrintable(program));
    QList<QByteArray> argStorage{path.toLocal8Bit()};
    for (const QString &a : args)
        argStorage.append(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : argStorage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray input = stdinFile.toLocal8Bit();

    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid < 0)
        qFatal("fork failed");
    if (pid == 0) {
        const int out = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        if (!input.isEmpty()) {
            const int in = open(input.constData(), O_RDONLY);
            if (in < 0)
                _exit(126);
            dup2(in, 0);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        qFatal("wait4 failed for %s", qPrintable(program));
    MeasuredRun run;
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.peakMiB = double(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB on Linux
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        qFatal("%s %s failed (status %d)", qPrintable(program), qPrintable(args.join(' ')),
               status);
    return run;
}

// The median time of `runs` runs, with the largest peak seen.
inline MeasuredRun medianMeasured(const QString &program, const QStringList &args, int runs = 3,
                                  const QString &stdinFile = QString())
{
    std::vector<double> times;
    MeasuredRun result;
    for (int i = 0; i < runs; ++i) {
        const MeasuredRun r = runMeasured(program, args, stdinFile);
        times.push_back(r.seconds);
        result.peakMiB = std::max(result.peakMiB, r.peakMiB);
    }
    std::sort(times.begin(), times.end());
    result.seconds = times[times.size() / 2];
    return result;
}

// This benchmark again, as a child running one library workload.
inline MeasuredRun runSelf(const QStringList &args, int runs = 3)
{
    return medianMeasured(QCoreApplication::applicationFilePath(), args, runs);
}

// The moxarc of the benchmark build, named by run_all.sh; empty when the
// tool is not part of the build.
inline QString moxarcPath()
{
    return QString::fromLocal8Bit(qgetenv("MOX_BENCH_MOXARC"));
}

#endif
