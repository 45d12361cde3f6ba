// Wall time and peak memory of a program run, for the rows that race a
// peer tool and report peak RSS.
//
// runMeasured() forks and execs the program with its standard output on
// /dev/null (and its standard input from a file, if one is named), through
// the small launcher bench_spawn, which takes the program's peak resident set
// from wait4(). Library workloads are measured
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
#include <cstdio>
#include <functional>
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

// One run; qFatal() when the program cannot start or exits non-zero. The
// program runs under bench_spawn (next to the benchmark), which reports its
// peak resident set.
inline MeasuredRun runMeasured(const QString &program, const QStringList &args,
                               const QString &stdinFile = QString())
{
    const QString path =
        program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        qFatal("%s is not installed", qPrintable(program));
    const QString spawn = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_spawn");
    int report[2];
    if (pipe(report) != 0)
        qFatal("pipe failed");
    QList<QByteArray> argStorage{spawn.toLocal8Bit(), QByteArray::number(report[1]),
                                 path.toLocal8Bit()};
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
        close(report[0]);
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
    close(report[1]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        qFatal("waitpid failed for %s", qPrintable(program));
    MeasuredRun run;
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    char line[64] = {};
    const ssize_t got = read(report[0], line, sizeof line - 1);
    close(report[0]);
    int childStatus = -1;
    long peakKiB = 0;
    if (got <= 0 || sscanf(line, "%d %ld", &childStatus, &peakKiB) != 2)
        qFatal("%s: bench_spawn reported nothing (status %d)", qPrintable(program), status);
    run.peakMiB = double(peakKiB) / 1024.0; // ru_maxrss is in KiB on Linux
    if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0)
        qFatal("%s %s failed (status %d)", qPrintable(program), qPrintable(args.join(' ')),
               childStatus);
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

// A program and its arguments, run in a race against others.
struct BenchCommand
{
    QString name;
    QString program;
    QStringList args;
};

// Runs the commands in turn, `rounds` times over, and gives each its median
// time and largest peak, in the order given. Taking turns spreads a drift in
// the machine's speed (other jobs, clock changes) over every contender
// alike, where one contender's runs in a row would catch it alone.
// beforeEach, if given, runs before every run (say, to remove its output).
inline QList<MeasuredRun> raceMeasured(const QList<BenchCommand> &commands, int rounds = 5,
                                       const std::function<void()> &beforeEach = {})
{
    std::vector<std::vector<double>> times(size_t(commands.size()));
    QList<MeasuredRun> results(commands.size());
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype i = 0; i < commands.size(); ++i) {
            if (beforeEach)
                beforeEach();
            const MeasuredRun r = runMeasured(commands[i].program, commands[i].args);
            times[size_t(i)].push_back(r.seconds);
            results[i].peakMiB = std::max(results[i].peakMiB, r.peakMiB);
        }
    }
    for (qsizetype i = 0; i < commands.size(); ++i) {
        std::vector<double> &t = times[size_t(i)];
        std::sort(t.begin(), t.end());
        results[i].seconds = t[t.size() / 2];
    }
    return results;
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
