// 7z benchmarks against 7-Zip's own tool (7zz), on the same data in the same run.
//
//   bench_7z [read|write|all|scale] [--size MiB] [--keep DIR] [--scale-gib GiB]
//
//   read    a solid LZMA2 archive of SIZE MiB (default 256: 20,000 small
//           files and a few large ones) is opened and every member read;
//           compared with "7zz x -so -mmt=1" and "7zz t -mmt=1". Goal: at
//           most 1.1 times 7zz x. Then the same archive with the tools:
//           moxarc list/test/extract against 7zz l, t -mmt=1 and
//           x -mmt=1, and the library's read against 7zz t, with the peak
//           memory of each (goals: list 2 x, read 1.1 x, peak memory at
//           most 64 MiB plus the dictionary).
//   write   the same tree is written to a 7z archive, by the library and by
//           moxarc create; compared with "7zz a -m0=LZMA2 -mx=6 -mmt=1".
//           Goals: at most 1.1 times the time; peak memory at most 64 MiB
//           plus the encoder's 8 MiB dictionary, whatever the data's size.
//   scale   (not part of "all") a 7z of 8 GiB of contents (--scale-gib),
//           one short line repeated (see scaleBlock()) so that the run takes
//           minutes, is written from memory, member by member, and read
//           back whole; peak memory of each against the same bound.
//
// Every measured run is a child process of its own, so its peak memory
// (maximum resident set) is its alone; the ratios compare CPU time (user +
// system), the wall time is shown beside it. Work files go to TMPDIR.

#include "benchentries.h"
#include "benchprocess.h"
#include "benchreport.h"

#include <MoxArchive/mox7zip.h>
#include <MoxArchive/moxarchiveentry.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <lzma.h>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

QTextStream out(stdout);

struct Measured
{
    double seconds = 0; // CPU time (user + system): steadier than wall time on a shared machine
    double wall = 0;
    double peakMiB = 0;
    int exitCode = -1;
};

// Runs argv with stdout to /dev/null and returns its time and peak memory.
Measured measure(const QStringList &args)
{
    QList<QByteArray> bytes;
    for (const QString &a : args)
        bytes << QFile::encodeName(a);
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid;
    Measured m;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        qFatal("cannot start %s", argv[0]);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.wall = double(timer.nsecsElapsed()) / 1e9;
    m.seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.peakMiB = double(usage.ru_maxrss) / 1024.0;
    m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return m;
}

// Best of three runs, against the noise of a shared machine.
Measured best(const QStringList &args)
{
    Measured result = measure(args);
    for (int i = 0; i < 2; ++i) {
        const Measured m = measure(args);
        if (m.exitCode != 0)
            return m;
        result.seconds = qMin(result.seconds, m.seconds);
        result.wall = qMin(result.wall, m.wall);
        result.peakMiB = qMax(result.peakMiB, m.peakMiB);
    }
    return result;
}

QByteArray textLike(qint64 size, QRandomGenerator &rng)
{
    static const char *words[] = {"archive ", "folder ",  "stream ", "coder ",   "header ",
                                  "entry ",   "buffer ",  "device ", "filter ",  "return ",
                                  "const ",   "QString ", "size ",   "offset\n", "{\n",
                                  "}\n",      "int ",     "void ",   "if (",     ");\n"};
    QByteArray b;
    b.reserve(size);
    while (b.size() < size) {
        b.append(words[rng.bounded(20)]);
        if (rng.bounded(50) == 0)
            b.append(QByteArray::number(rng.generate()));
    }
    b.truncate(size);
    return b;
}

QByteArray randomBytes(qint64 size, QRandomGenerator &rng)
{
    QByteArray b(size, Qt::Uninitialized);
    rng.fillRange(reinterpret_cast<quint32 *>(b.data()), size / 4);
    return b;
}

// About 3/8 of the size in 20,000 small text files, the rest in four large
// files: text, text, a copy-heavy mix, and random bytes (an eighth).
qint64 makeTree(const QString &root, qint64 size)
{
    QRandomGenerator rng(7);
    qint64 total = 0;
    auto write = [&](const QString &path, const QByteArray &data) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            qFatal("cannot write %s", qPrintable(path));
        total += data.size();
    };
    const qint64 small = size * 3 / 8;
    const qint64 each = small / 20000;
    for (int i = 0; i < 20000; ++i) {
        const qint64 n = qMax<qint64>(16, each / 2 + rng.bounded(int(each + 1)));
        write(QStringLiteral("%1/small/d%2/f%3.txt").arg(root).arg(i % 200).arg(i),
              textLike(n, rng));
    }
    const qint64 large = (size - total) / 4;
    write(root + "/large/text1.txt", textLike(large, rng));
    write(root + "/large/text2.txt", textLike(large, rng));
    QByteArray mix = textLike(large / 2, rng);
    mix += mix;
    write(root + "/large/mix.bin", mix);
    write(root + "/large/random.bin", randomBytes(size - total, rng));
    return total;
}

// Every member through a device into one buffer, as a caller streaming
// members out would.
qint64 readMembers(const MoxArchiveDirectory *dir)
{
    static char buffer[1 << 16];
    qint64 n = 0;
    forEachFile(dir, [&n](const MoxArchiveFile *f) {
        std::unique_ptr<QIODevice> dev(f->createDevice());
        if (!dev)
            qFatal("cannot read %s", qPrintable(f->name()));
        for (qint64 got; (got = dev->read(buffer, sizeof buffer)) > 0;)
            n += got;
    });
    return n;
}

// The measured child for reading: opens the archive and reads every member.
int readOne(const QString &archive, int threads = 1)
{
    Mox7Zip zip(archive);
    zip.setThreadCount(threads);
    if (!zip.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s\n", qPrintable(zip.errorString()));
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(readMembers(zip.directory())));
    return 0;
}

// The measured child for writing: adds the tree and writes the archive,
// on the given number of threads (1 unless given; 0 for all cores).
int writeOne(const QString &tree, const QString &archive, int threads)
{
    Mox7Zip zip(archive);
    zip.setThreadCount(threads);
    if (!zip.open(QIODevice::WriteOnly) || !zip.addLocalDirectory(tree, QString()) ||
        !zip.close()) {
        std::fprintf(stderr, "%s\n", qPrintable(zip.errorString()));
        return 1;
    }
    return 0;
}

// The scale data: one short line over and over, with a counter at the start
// of each MiB. LZMA's match finder costs as much per byte on repeated text
// as on any text (1-3 MB/s at preset 6, hours for 8 GiB); on a period this
// short it runs at some 70 MB/s, so 8 GiB take minutes.
QByteArray scaleBlock()
{
    QByteArray block;
    while (block.size() < (1 << 20))
        block.append("7z scale row.\n");
    block.truncate(1 << 20);
    return block;
}

// Writes gib GiB in files of 1 GiB from memory, through prepareWriting /
// writeData: no tree on disk.
int scaleWriteOne(const QString &archive, qint64 gib)
{
    QByteArray block = scaleBlock();
    Mox7Zip zip(archive);
    if (!zip.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "%s\n", qPrintable(zip.errorString()));
        return 1;
    }
    for (qint64 f = 0; f < gib; ++f) {
        const QString name = QStringLiteral("part%1.txt").arg(f, 2, 10, QLatin1Char('0'));
        if (!zip.prepareWriting(name, QString(), QString(), qint64(1) << 30))
            return 1;
        for (int i = 0; i < 1024; ++i) {
            const QByteArray counter = QByteArray::number(f * 1024 + i).rightJustified(12);
            block.replace(0, counter.size(), counter);
            if (!zip.writeData(block.constData(), block.size())) {
                std::fprintf(stderr, "%s\n", qPrintable(zip.errorString()));
                return 1;
            }
        }
        if (!zip.finishWriting(qint64(1) << 30))
            return 1;
    }
    if (!zip.close()) {
        std::fprintf(stderr, "%s\n", qPrintable(zip.errorString()));
        return 1;
    }
    return 0;
}

QString self()
{
    return QCoreApplication::applicationFilePath();
}

void row(const char *what, const Measured &m, double reference)
{
    out << QStringLiteral("  %1 %2 s CPU %3 s wall  %4 MiB peak  %5\n")
               .arg(QLatin1String(what), -34)
               .arg(m.seconds, 8, 'f', 2)
               .arg(m.wall, 8, 'f', 2)
               .arg(m.peakMiB, 8, 'f', 1)
               .arg(reference > 0 ? QStringLiteral("ratio %1").arg(m.seconds / reference, 0, 'f', 2)
                                  : QString());
    out.flush();
}

bool runRead(const QString &tree, qint64 dataSize, const QString &work)
{
    const QString archive = work + "/read.7z";
    if (!QFile::exists(archive)) {
        out << "making the archive with 7zz (LZMA2, solid)...\n";
        out.flush();
        const Measured made =
            measure({"7zz", "a", "-bd", "-m0=LZMA2", "-mx=6", "-ms=on", archive, tree + "/."});
        if (made.exitCode != 0)
            qFatal("7zz a failed");
    }
    out << QStringLiteral("read: %1 MiB in 20,004 files, archive %2 MiB\n")
               .arg(double(dataSize) / 1048576, 0, 'f', 1)
               .arg(double(QFileInfo(archive).size()) / 1048576, 0, 'f', 1);
    const Measured x = best({"7zz", "x", "-so", "-mmt=1", archive});
    const Measured t = best({"7zz", "t", "-mmt=1", archive});
    const Measured ours = best({self(), "read-one", archive});
    if (x.exitCode || t.exitCode || ours.exitCode)
        qFatal("a read run failed");
    row("7zz x -so -mmt=1", x, 0);
    row("7zz t -mmt=1", t, 0);
    row("Mox7Zip open + every member", ours, x.seconds);
    out << QStringLiteral("  Mox7Zip against 7zz t: ratio %1; peak memory %2 x the unpacked size\n")
               .arg(ours.seconds / t.seconds, 0, 'f', 2)
               .arg(ours.peakMiB * 1048576 / double(dataSize), 0, 'f', 2);
    const QString size = QStringLiteral("%1 MiB").arg(double(dataSize) / 1048576, 0, 'f', 0);
    const bool ok = benchRow({QStringLiteral("7z"),
                              QStringLiteral("7z: open and read every member, %1").arg(size),
                              QStringLiteral("Mox7Zip / 7zz x (CPU)"),
                              ours.seconds / x.seconds,
                              QStringLiteral("<= 1.1"),
                              QStringLiteral("s"),
                              {{QStringLiteral("Mox7Zip"), ours.seconds},
                               {QStringLiteral("7zz x -so -mmt=1"), x.seconds},
                               {QStringLiteral("7zz t -mmt=1"), t.seconds}}});
    benchRow({QStringLiteral("7z"),
              QStringLiteral("7z: read, peak memory, %1").arg(size),
              QStringLiteral("peak / unpacked size"),
              ours.peakMiB * 1048576 / double(dataSize),
              QString(),
              QStringLiteral("MiB"),
              {{QStringLiteral("Mox7Zip"), ours.peakMiB},
               {QStringLiteral("7zz x -so -mmt=1"), x.peakMiB}}});
    out << (ok ? "  goal (at most 1.1 x 7zz x): met\n" : "  goal (at most 1.1 x 7zz x): NOT met\n");
    out.flush();
    return ok;
}

// The dictionary of the archive's first LZMA or LZMA2 coder, as 7zz lists
// it ("LZMA2:26" is 2^26 bytes, "LZMA:24m" 24 MiB); 0 when none.
double dictionaryMiB(const QString &archive)
{
    QProcess p;
    p.start(QStringLiteral("7zz"), {QStringLiteral("l"), QStringLiteral("-slt"), archive});
    p.waitForFinished(-1);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Method = [^\n]*LZMA2?:(\\d+)([kmg]?)"))
            .match(QString::fromLocal8Bit(p.readAllStandardOutput()));
    if (!m.hasMatch())
        return 0;
    const double n = m.captured(1).toDouble();
    const QString unit = m.captured(2);
    if (unit.isEmpty())
        return std::pow(2.0, n) / 1048576;
    return unit == QLatin1String("k") ? n / 1024 : unit == QLatin1String("g") ? n * 1024 : n;
}

// Extraction into a fresh directory each run; the median time, the largest peak.
MeasuredRun extractMeasured(const QString &program, const QStringList &args, const QString &dir)
{
    std::vector<double> times;
    MeasuredRun result;
    for (int i = 0; i < 3; ++i) {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const MeasuredRun r = runMeasured(program, args);
        times.push_back(r.seconds);
        result.peakMiB = std::max(result.peakMiB, r.peakMiB);
    }
    QDir(dir).removeRecursively();
    std::sort(times.begin(), times.end());
    result.seconds = times[1];
    return result;
}

void toolRow(const char *what, const MeasuredRun &m, double reference)
{
    out << QStringLiteral("  %1 %2 s wall  %3 MiB peak  %4\n")
               .arg(QLatin1String(what), -34)
               .arg(m.seconds, 8, 'f', 2)
               .arg(m.peakMiB, 8, 'f', 1)
               .arg(reference > 0 ? QStringLiteral("ratio %1").arg(m.seconds / reference, 0, 'f', 2)
                                  : QString());
    out.flush();
}

// Listing, testing and extracting the 7zz-made archive with moxarc and 7zz,
// and reading it whole through the library; wall time and peak memory of
// each, in the same run. Goals: list at most 2 x 7zz l, test and extract at
// most 1.1 x 7zz -mmt=1, peak memory while reading at most 64 MiB plus the
// dictionary.
bool runReadTools(const QString &archive, qint64 dataSize, const QString &work)
{
    const QString moxarc = moxarcPath();
    const QString size = QStringLiteral("%1 MiB").arg(double(dataSize) / 1048576, 0, 'f', 0);
    const double dictionary = dictionaryMiB(archive);
    out << QStringLiteral("read with the tools: dictionary %1 MiB\n").arg(dictionary, 0, 'f', 0);
    const MeasuredRun lib = runSelf({QStringLiteral("read-one"), archive});
    const MeasuredRun t = medianMeasured(QStringLiteral("7zz"), {"t", "-mmt=1", archive});
    toolRow("7zz t -mmt=1", t, 0);
    toolRow("Mox7Zip open + every member", lib, t.seconds);
    bool ok = benchRow(
        {QStringLiteral("7z"),
         QStringLiteral("7z: library reads every member, %1").arg(size),
         QStringLiteral("Mox7Zip / 7zz t -mmt=1"),
         lib.seconds / t.seconds,
         QStringLiteral("<= 1.1"),
         QStringLiteral("s"),
         {{QStringLiteral("Mox7Zip"), lib.seconds}, {QStringLiteral("7zz t -mmt=1"), t.seconds}}});
    const double budget = 64 + dictionary;
    ok = benchRow({QStringLiteral("7z"),
                   QStringLiteral("7z: peak memory reading every member, %1").arg(size),
                   QStringLiteral("peak / (64 MiB + dictionary)"),
                   lib.peakMiB / budget,
                   QStringLiteral("<= 1.0"),
                   QStringLiteral("MiB"),
                   {{QStringLiteral("Mox7Zip"), lib.peakMiB},
                    {QStringLiteral("7zz t -mmt=1"), t.peakMiB}}}) &&
         ok;
    if (moxarc.isEmpty()) {
        out << "  moxarc rows skipped: MOX_BENCH_MOXARC is not set\n";
        return ok;
    }
    const MeasuredRun l = medianMeasured(QStringLiteral("7zz"), {"l", archive});
    const MeasuredRun ml = medianMeasured(moxarc, {"list", archive});
    const MeasuredRun mt = medianMeasured(moxarc, {"test", archive});
    const QString dir = work + "/extracted";
    const MeasuredRun x =
        extractMeasured(QStringLiteral("7zz"), {"x", "-mmt=1", "-y", "-o" + dir, archive}, dir);
    const MeasuredRun mx = extractMeasured(moxarc, {"extract", "-C", dir, archive}, dir);
    toolRow("7zz l", l, 0);
    toolRow("moxarc list", ml, l.seconds);
    toolRow("moxarc test", mt, t.seconds);
    toolRow("7zz x -mmt=1", x, 0);
    toolRow("moxarc extract", mx, x.seconds);
    const struct
    {
        const char *workload;
        const char *ratioName;
        const char *goal;
        const char *peer;
        MeasuredRun ours;
        MeasuredRun theirs;
    } rows[] = {
        {"7z: list", "moxarc list / 7zz l", "<= 2", "7zz l", ml, l},
        {"7z: test every file", "moxarc test / 7zz t -mmt=1", "<= 1.1", "7zz t -mmt=1", mt, t},
        {"7z: extract", "moxarc extract / 7zz x -mmt=1", "<= 1.1", "7zz x -mmt=1", mx, x},
    };
    for (const auto &r : rows) {
        ok = benchRow({QStringLiteral("7z"),
                       QStringLiteral("%1, %2").arg(QLatin1String(r.workload), size),
                       QLatin1String(r.ratioName),
                       r.ours.seconds / r.theirs.seconds,
                       QLatin1String(r.goal),
                       QStringLiteral("s"),
                       {{QStringLiteral("moxarc"), r.ours.seconds},
                        {QLatin1String(r.peer), r.theirs.seconds}},
                       QStringLiteral("peak MiB: moxarc %1, %2 %3")
                           .arg(r.ours.peakMiB, 0, 'f', 1)
                           .arg(QLatin1String(r.peer))
                           .arg(r.theirs.peakMiB, 0, 'f', 1)}) &&
             ok;
    }
    return ok;
}

// Peak memory allowed while writing: fixed buffers plus the encoder's dictionary.
constexpr double WriteBudgetMiB = 64 + 8;

// What liblzma's LZMA2 encoder at preset 6, the writer's, allocates itself
// (xz -vv calls it the memory required): the floor under any write.
double encoderNeedMiB()
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 6))
        return 0;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    return double(lzma_raw_encoder_memusage(filters)) / 1048576;
}

// A write's peak taken apart: the bench process at rest (libraries mapped,
// the application object made), the encoder's own allocation, and what is
// left, which is the writer's (entries, file list, buffers).
struct PeakParts
{
    double idle = 0;
    double encoder = 0;
    double rest(double peak) const { return peak - idle - encoder; }
};

PeakParts peakParts()
{
    PeakParts p;
    p.idle = runSelf({QStringLiteral("idle")}, 1).peakMiB;
    p.encoder = encoderNeedMiB();
    return p;
}

void peakRow(const QString &workload, double peak, const PeakParts &parts, double peerPeak)
{
    out << QStringLiteral("  peak %1 MiB = process at rest %2 + liblzma encoder %3 + writer %4\n")
               .arg(peak, 0, 'f', 1)
               .arg(parts.idle, 0, 'f', 1)
               .arg(parts.encoder, 0, 'f', 1)
               .arg(parts.rest(peak), 0, 'f', 1);
    QList<QPair<QString, double>> values{{QStringLiteral("Mox7Zip peak"), peak},
                                         {QStringLiteral("process at rest"), parts.idle},
                                         {QStringLiteral("liblzma encoder"), parts.encoder},
                                         {QStringLiteral("writer"), parts.rest(peak)}};
    if (peerPeak > 0)
        values.append({QStringLiteral("7zz a -mmt=1 peak"), peerPeak});
    benchRow({QStringLiteral("7z"), workload,
              QStringLiteral("peak / (process at rest + encoder's own)"),
              peak / (parts.idle + parts.encoder), QString(), QStringLiteral("MiB"), values});
}

bool runWrite(const QString &tree, qint64 dataSize, const QString &work)
{
    const QString ref = work + "/ref.7z";
    const QString mine = work + "/mine.7z";
    const QString viaTool = work + "/moxarc.7z";
    QFile::remove(ref);
    QFile::remove(viaTool);
    out << QStringLiteral("write: %1 MiB in 20,004 files\n")
               .arg(double(dataSize) / 1048576, 0, 'f', 1);
    out.flush();
    // One run each: a single compression of the tree takes long enough.
    const Measured theirs =
        measure({"7zz", "a", "-bd", "-m0=LZMA2", "-mx=6", "-mmt=1", ref, tree + "/."});
    const Measured ours = measure({self(), "write-one", tree, mine});
    if (theirs.exitCode || ours.exitCode)
        qFatal("a write run failed");
    const QString moxarc = moxarcPath();
    Measured tool;
    if (!moxarc.isEmpty()) {
        tool = measure({moxarc, "create", viaTool, tree});
        if (tool.exitCode)
            qFatal("moxarc create failed");
    }
    const double refSize = double(QFileInfo(ref).size());
    const double mySize = double(QFileInfo(mine).size());
    row("7zz a -m0=LZMA2 -mx=6 -mmt=1", theirs, 0);
    row("Mox7Zip write", ours, theirs.seconds);
    if (!moxarc.isEmpty())
        row("moxarc create", tool, theirs.seconds);
    out << QStringLiteral("  sizes: 7zz %1 MiB, Mox7Zip %2 MiB, ratio %3\n")
               .arg(refSize / 1048576, 0, 'f', 2)
               .arg(mySize / 1048576, 0, 'f', 2)
               .arg(mySize / refSize, 0, 'f', 3);
    out << QStringLiteral("  peak memory %1 MiB against 64 MiB + 8 MiB dictionary = %2 MiB\n")
               .arg(ours.peakMiB, 0, 'f', 1)
               .arg(WriteBudgetMiB, 0, 'f', 1);
    const QString size = QStringLiteral("%1 MiB").arg(double(dataSize) / 1048576, 0, 'f', 0);
    QList<QPair<QString, double>> times{
        {QStringLiteral("Mox7Zip"), ours.seconds},
        {QStringLiteral("7zz a -m0=LZMA2 -mx=6 -mmt=1"), theirs.seconds}};
    QList<QPair<QString, double>> peaks{{QStringLiteral("Mox7Zip"), ours.peakMiB},
                                        {QStringLiteral("7zz a -mmt=1"), theirs.peakMiB}};
    if (!moxarc.isEmpty()) {
        times.append({QStringLiteral("moxarc create"), tool.seconds});
        peaks.append({QStringLiteral("moxarc create"), tool.peakMiB});
    }
    const bool timeOk =
        benchRow({QStringLiteral("7z"), QStringLiteral("7z: write LZMA2, %1").arg(size),
                  QStringLiteral("Mox7Zip / 7zz a (CPU)"), ours.seconds / theirs.seconds,
                  QStringLiteral("<= 1.1"), QStringLiteral("s"), times});
    benchRow({QStringLiteral("7z"),
              QStringLiteral("7z: write, archive size, %1").arg(size),
              QStringLiteral("Mox7Zip / 7zz"),
              mySize / refSize,
              QString(),
              QStringLiteral("MiB"),
              {{QStringLiteral("Mox7Zip"), mySize / 1048576},
               {QStringLiteral("7zz"), refSize / 1048576}}});
    const bool memOk =
        benchRow({QStringLiteral("7z"), QStringLiteral("7z: write, peak memory, %1").arg(size),
                  QStringLiteral("peak / (64 MiB + dictionary)"), ours.peakMiB / WriteBudgetMiB,
                  QStringLiteral("<= 1.0"), QStringLiteral("MiB"), peaks});
    peakRow(QStringLiteral("7z: write, peak memory taken apart, %1").arg(size), ours.peakMiB,
            peakParts(), theirs.peakMiB);
    out << "  goal time (at most 1.1 x 7zz): " << (timeOk ? "met" : "NOT met")
        << "; goal memory: " << (memOk ? "met" : "NOT met") << "\n";
    out.flush();
    return timeOk && memOk;
}

// Creating with one thread and with every core against 7zz at one thread
// and at its default, and reading a 7zz multi-threaded archive against
// 7zz t; wall time, thread count and peak memory in every row. One run of
// each create: LZMA at preset 6 takes long enough. Goals: one thread at
// most 1.1 x 7zz -mmt=1, all cores at most 1.0 x 7zz's default.
bool runThreads(const QString &tree, qint64 dataSize, const QString &work)
{
    const int cores = qMax(1, QThread::idealThreadCount());
    const QString size = QStringLiteral("%1 MiB").arg(double(dataSize) / 1048576, 0, 'f', 0);
    const QString one = work + "/t1.7z";
    const QString all = work + "/tall.7z";
    const QString ref1 = work + "/r1.7z";
    const QString refAll = work + "/rall.7z";
    for (const QString &f : {one, all, ref1, refAll})
        QFile::remove(f);
    out << QStringLiteral("threads: %1 on %2 cores\n").arg(size).arg(cores);
    out.flush();
    const MeasuredRun z1 =
        runMeasured(QStringLiteral("7zz"), {"a", "-bd", "-mx=6", "-mmt=1", ref1, tree + "/."});
    const MeasuredRun zAll =
        runMeasured(QStringLiteral("7zz"), {"a", "-bd", "-mx=6", refAll, tree + "/."});
    const MeasuredRun m1 = runSelf({QStringLiteral("write-one"), tree, one, "1"}, 1);
    const MeasuredRun mAll = runSelf({QStringLiteral("write-one"), tree, all, "0"}, 1);
    toolRow("7zz a -mx=6 -mmt=1", z1, 0);
    toolRow("Mox7Zip, 1 thread", m1, z1.seconds);
    toolRow("7zz a -mx=6 (default threads)", zAll, 0);
    toolRow("Mox7Zip, all cores", mAll, zAll.seconds);
    const auto sizeMiB = [](const QString &f) { return double(QFileInfo(f).size()) / 1048576; };
    out << QStringLiteral("  sizes MiB: 7zz -mmt=1 %1, 7zz %2, Mox7Zip 1 thread %3, all cores %4\n")
               .arg(sizeMiB(ref1), 0, 'f', 2)
               .arg(sizeMiB(refAll), 0, 'f', 2)
               .arg(sizeMiB(one), 0, 'f', 2)
               .arg(sizeMiB(all), 0, 'f', 2);
    const QString coresText = QString::number(cores);
    bool ok = benchRow({QStringLiteral("7z"),
                        QStringLiteral("7z: create, 1 thread, %1").arg(size),
                        QStringLiteral("Mox7Zip / 7zz a -mmt=1 (wall)"),
                        m1.seconds / z1.seconds,
                        QStringLiteral("<= 1.1"),
                        QStringLiteral("s"),
                        {{QStringLiteral("threads"), 1},
                         {QStringLiteral("Mox7Zip"), m1.seconds},
                         {QStringLiteral("7zz a -mmt=1"), z1.seconds},
                         {QStringLiteral("Mox7Zip peak MiB"), m1.peakMiB},
                         {QStringLiteral("7zz peak MiB"), z1.peakMiB}}});
    ok = benchRow({QStringLiteral("7z"),
                   QStringLiteral("7z: create, all cores, %1").arg(size),
                   QStringLiteral("Mox7Zip / 7zz a (wall)"),
                   mAll.seconds / zAll.seconds,
                   QStringLiteral("<= 1.0"),
                   QStringLiteral("s"),
                   {{QStringLiteral("threads"), double(cores)},
                    {QStringLiteral("Mox7Zip"), mAll.seconds},
                    {QStringLiteral("7zz a"), zAll.seconds},
                    {QStringLiteral("Mox7Zip peak MiB"), mAll.peakMiB},
                    {QStringLiteral("7zz peak MiB"), zAll.peakMiB}},
                   QStringLiteral("%1 cores").arg(coresText)}) &&
         ok;
    // Reading 7zz's own multi-threaded archive and ours, at one thread
    // against 7zz t -mmt=1 and at all cores against 7zz t.
    const auto readRows = [&](const QString &archive, const QString &whose) {
        const MeasuredRun tool1 = medianMeasured(QStringLiteral("7zz"), {"t", "-mmt=1", archive});
        const MeasuredRun toolAll = medianMeasured(QStringLiteral("7zz"), {"t", archive});
        const MeasuredRun lib1 = runSelf({QStringLiteral("read-one"), archive, "1"});
        const MeasuredRun libAll = runSelf({QStringLiteral("read-one"), archive, "0"});
        out << "  reading " << whose << "\n";
        toolRow("7zz t -mmt=1", tool1, 0);
        toolRow("Mox7Zip reads every member, 1 thread", lib1, tool1.seconds);
        toolRow("7zz t (default threads)", toolAll, 0);
        toolRow("Mox7Zip reads every member, all cores", libAll, toolAll.seconds);
        benchRow({QStringLiteral("7z"),
                  QStringLiteral("7z: read %1, 1 thread, %2").arg(whose, size),
                  QStringLiteral("Mox7Zip / 7zz t -mmt=1 (wall)"),
                  lib1.seconds / tool1.seconds,
                  QString(),
                  QStringLiteral("s"),
                  {{QStringLiteral("threads"), 1},
                   {QStringLiteral("Mox7Zip"), lib1.seconds},
                   {QStringLiteral("7zz t -mmt=1"), tool1.seconds},
                   {QStringLiteral("Mox7Zip peak MiB"), lib1.peakMiB},
                   {QStringLiteral("7zz peak MiB"), tool1.peakMiB}}});
        benchRow({QStringLiteral("7z"),
                  QStringLiteral("7z: read %1, all cores, %2").arg(whose, size),
                  QStringLiteral("Mox7Zip / 7zz t (wall)"),
                  libAll.seconds / toolAll.seconds,
                  QString(),
                  QStringLiteral("s"),
                  {{QStringLiteral("threads"), double(cores)},
                   {QStringLiteral("Mox7Zip"), libAll.seconds},
                   {QStringLiteral("7zz t"), toolAll.seconds},
                   {QStringLiteral("Mox7Zip peak MiB"), libAll.peakMiB},
                   {QStringLiteral("7zz peak MiB"), toolAll.peakMiB}},
                  QStringLiteral("%1 cores").arg(coresText)});
    };
    readRows(refAll, QStringLiteral("a multi-threaded 7zz archive"));
    readRows(all, QStringLiteral("our multi-threaded archive"));
    // 7zz -mx=6 cuts its stream into blocks of 128 MiB, so that only a large
    // tree has several; at -mx=3 they are 16 MiB.
    const QString small = work + "/rsmall.7z";
    QFile::remove(small);
    runMeasured(QStringLiteral("7zz"), {"a", "-bd", "-mx=3", "-mmt=on", small, tree + "/."});
    readRows(small, QStringLiteral("a 7zz -mx=3 -mmt=on archive"));
    out.flush();
    return ok;
}

// The 8 GiB row: written, then read back whole; its memory must not grow
// with the archive.
bool runScale(qint64 gib, const QString &work)
{
    const QString archive = work + "/scale.7z";
    QFile::remove(archive);
    out << QStringLiteral("scale: %1 GiB of repetitive text in %1 files\n").arg(gib);
    out.flush();
    const Measured written = measure({self(), "scale-write-one", archive, QString::number(gib)});
    if (written.exitCode)
        qFatal("the scale write failed");
    const double archiveMiB = double(QFileInfo(archive).size()) / 1048576;
    row("Mox7Zip write", written, 0);
    const Measured read = measure({self(), "read-one", archive});
    // The read-back is reported whatever it does: it shows what the reader holds.
    row("Mox7Zip open + every member", read, 0);
    const Measured peer = measure({"7zz", "t", "-mmt=1", archive});
    row("7zz t -mmt=1", peer, 0);
    out << QStringLiteral("  archive %1 MiB; read back: %2\n")
               .arg(archiveMiB, 0, 'f', 1)
               .arg(read.exitCode == 0 ? QStringLiteral("ok") : QStringLiteral("FAILED"));
    const QString what = QStringLiteral("%1 GiB").arg(gib);
    const bool writeOk = benchRow({QStringLiteral("7z"),
                                   QStringLiteral("7z: write %1, peak memory").arg(what),
                                   QStringLiteral("peak / (64 MiB + dictionary)"),
                                   written.peakMiB / WriteBudgetMiB,
                                   QStringLiteral("<= 1.0"),
                                   QStringLiteral("MiB"),
                                   {{QStringLiteral("Mox7Zip"), written.peakMiB}},
                                   QStringLiteral("%1 s CPU, archive %2 MiB")
                                       .arg(written.seconds, 0, 'f', 1)
                                       .arg(archiveMiB, 0, 'f', 1)});
    peakRow(QStringLiteral("7z: write %1, peak memory taken apart").arg(what), written.peakMiB,
            peakParts(), 0);
    const bool readOk =
        benchRow({QStringLiteral("7z"),
                  QStringLiteral("7z: read back %1, peak memory").arg(what),
                  QStringLiteral("peak / (64 MiB + dictionary)"),
                  read.peakMiB / WriteBudgetMiB,
                  QStringLiteral("<= 1.0"),
                  QStringLiteral("MiB"),
                  {{QStringLiteral("Mox7Zip"), read.peakMiB},
                   {QStringLiteral("7zz t -mmt=1"), peer.peakMiB}},
                  QStringLiteral("%1 s CPU (7zz t: %2 s)%3")
                      .arg(read.seconds, 0, 'f', 1)
                      .arg(peer.seconds, 0, 'f', 1)
                      .arg(read.exitCode ? QStringLiteral(", read FAILED") : QString())});
    QFile::remove(archive);
    return writeOk && readOk && read.exitCode == 0 && peer.exitCode == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("idle"))
        return 0;
    if (args.value(0) == QLatin1String("read-one"))
        return readOne(args.value(1), args.value(2, QStringLiteral("1")).toInt());
    if (args.value(0) == QLatin1String("write-one"))
        return writeOne(args.value(1), args.value(2), args.value(3, QStringLiteral("1")).toInt());
    if (args.value(0) == QLatin1String("scale-write-one"))
        return scaleWriteOne(args.value(1), args.value(2).toLongLong());

    QString what = QStringLiteral("all");
    qint64 sizeMiB = 256;
    qint64 scaleGiB = 8;
    QString keep;
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--size"))
            sizeMiB = args.value(++i).toLongLong();
        else if (args.at(i) == QLatin1String("--scale-gib"))
            scaleGiB = args.value(++i).toLongLong();
        else if (args.at(i) == QLatin1String("--keep"))
            keep = args.value(++i);
        else
            what = args.at(i);
    }
    if (QStandardPaths::findExecutable(QStringLiteral("7zz")).isEmpty())
        qFatal("7zz is not installed (./make.sh installs it)");
    if (sizeMiB <= 0 || scaleGiB <= 0 ||
        (what != QLatin1String("read") && what != QLatin1String("write") &&
         what != QLatin1String("all") && what != QLatin1String("scale") &&
         what != QLatin1String("threads"))) {
        std::fprintf(stderr,
                     "usage: bench_7z [read|write|all|scale|threads] [--size MiB] [--keep DIR] "
                     "[--scale-gib GiB]\n");
        return 2;
    }
    QTemporaryDir tmp;
    const QString work = keep.isEmpty() ? tmp.path() : keep;
    QDir().mkpath(work);
    if (what == QLatin1String("scale"))
        return runScale(scaleGiB, work) ? 0 : 1;
    const QString tree = work + "/tree";
    qint64 dataSize = 0;
    if (QFileInfo::exists(tree)) {
        QDirIterator it(tree, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            dataSize += QFileInfo(it.next()).size();
    } else {
        dataSize = makeTree(tree, sizeMiB << 20);
    }
    if (what == QLatin1String("threads"))
        return runThreads(tree, dataSize, work) ? 0 : 1;
    bool ok = true;
    if (what != QLatin1String("write"))
        ok = runRead(tree, dataSize, work) && ok;
    if (what != QLatin1String("write"))
        ok = runReadTools(work + "/read.7z", dataSize, work) && ok;
    if (what != QLatin1String("read"))
        ok = runWrite(tree, dataSize, work) && ok;
    return ok ? 0 : 1;
}
