// Tar benchmarks.
//
//   bench_tar scale        write and list plain tars of 10,000 and 100,000
//                          entries; the time per entry must not grow with
//                          the count (within 20%)
//   bench_tar plain [MiB]  list a plain tar (default 340 MiB: 16,000 files
//                          of 256 B to 8 KiB and four large ones), with and
//                          without dates, against bsdtar -tf / -tvf and
//                          GNU tar -tf
//   bench_tar compressed [MiB]
//                          list and read every member of the same data as
//                          .tar.gz, .tar.xz and .tar.zst against bsdtar -tf
//                          and bsdtar -xOf, with the codec's own tool on the
//                          stream as an extra value; extract the .tar.gz
//                          against bsdtar -xf and GNU tar -xzf
//   bench_tar all          all of the above
//
// Every workload runs through the library (this program again as a child,
// so that its peak memory is measured alone) and through moxarc, each its
// own row; a compressed tar is also read once through (readSequentially(),
// no temporary copy). The rows of a workload and their peers run in turns,
// five rounds, so that a change in the machine's speed meets all of them;
// the ratio is ours over the fastest peer, medians, and the goal at most
// 1.0. Peak memory goes in the note. Work files go to the system temporary
// directory (TMPDIR).

#include "benchdata.h"
#include "benchentries.h"
#include "benchprocess.h"
#include "benchreport.h"
#include "benchscaling.h"
#include "benchtiming.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

QTextStream out(stdout);

int countEntries(const MoxArchiveDirectory *dir)
{
    int n = 0;
    forEachEntry(dir, [&n](const MoxArchiveEntry *) { ++n; });
    return n;
}

// count entries: one directory per 100 files, files of 100 bytes.
ScaleTimes scaleRun(const QString &path, int count)
{
    const QByteArray data(100, 'x');
    QElapsedTimer timer;
    timer.start();
    {
        // A plain file rather than the save file: its commit syncs to disk,
        // a fixed cost that would hide the cost per entry.
        QFile file(path);
        MoxTar tar(&file);
        if (!tar.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        int written = 0;
        for (int dir = 0; written < count; ++dir) {
            const QString dirName = QStringLiteral("dir%1").arg(dir, 5, 10, QLatin1Char('0'));
            tar.writeDir(dirName);
            ++written;
            for (int i = 0; i < 99 && written < count; ++i, ++written)
                tar.writeFile(dirName + QStringLiteral("/file%1.txt").arg(i), data);
        }
        tar.close();
    }
    const qint64 writeNs = timer.nsecsElapsed();

    timer.restart();
    MoxTar tar(path);
    if (!tar.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    const int listed = countEntries(tar.directory());
    const qint64 listNs = timer.nsecsElapsed();
    if (listed != count)
        qFatal("listed %d entries of %d", listed, count);
    return {double(writeNs) / count, double(listNs) / count};
}

int scale()
{
    const ScalingCase plainTar{QStringLiteral("tar"),
                               QStringLiteral("scale.tar"),
                               QStringLiteral("plain tar, time per entry"),
                               QStringLiteral("entry"),
                               QStringLiteral("entries"),
                               QStringLiteral("write"),
                               QStringLiteral("open and list"),
                               QStringLiteral("plain tar: write, time per entry"),
                               QStringLiteral("plain tar: open and list, time per entry"),
                               29,
                               3};
    return runScaling(out, plainTar, scaleRun);
}

const BenchWords tarWords = {"archive ", "tar ",    "header ", "block ", "data ", "stream ",
                             "entry ",   "file ",   "name\n",  "size ",  "mode ", "checksum ",
                             "1234 ",    "moxtar ", "path/",   "qt "};

void filesByPosition(const MoxArchiveDirectory *dir, QList<const MoxArchiveFile *> &files)
{
    forEachFile(dir, [&files](const MoxArchiveFile *f) { files << f; });
    std::sort(files.begin(), files.end(), [](const MoxArchiveFile *a, const MoxArchiveFile *b) {
        return a->position() < b->position();
    });
}

// The library workloads, each run in a child (bench_tar --child WHAT PATH
// [DIR]): list names, list with every date as -tv shows it, read every
// member, extract into DIR.
int child(const QStringList &args)
{
    const QString what = args.value(0);
    const QString path = args.value(1);
    MoxTar tar(path);
    // Once through, without opening: readSequentially(), listSequentially()
    // and extractSequentially().
    if (what == QLatin1String("readonce")) {
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        const bool ok =
            tar.readSequentially([&](const MoxArchiveEntry &e, const QString &, QIODevice *dev) {
                if (!dev)
                    return true;
                const qint64 size = static_cast<const MoxArchiveFile &>(e).size();
                qint64 total = 0;
                for (qint64 n; (n = dev->read(buffer.data(), buffer.size())) > 0;)
                    total += n;
                if (total != size)
                    qFatal("read %lld bytes of %lld from %s", total, size, qPrintable(e.name()));
                return true;
            });
        return ok && tar.error() == MoxArchive::NoError ? 0 : 1;
    }
    if (what == QLatin1String("listonce")) {
        // The tree open() gives, after one pass: listSequentially().
        qint64 names = 0;
        const bool ok = tar.listSequentially([&names](const MoxArchiveDirectory &root) {
            forEachEntry(&root, [&names](const MoxArchiveEntry *e) { names += e->name().size(); });
        });
        return ok && names > 0 ? 0 : 1;
    }
    if (what == QLatin1String("extractonce"))
        return tar.extractSequentially(args.value(2)) ? 0 : 1;
    if (!tar.open(QIODevice::ReadOnly))
        qFatal("cannot read %s: %s", qPrintable(path), qPrintable(tar.errorString()));
    if (what == QLatin1String("list")) {
        qint64 names = 0;
        forEachEntry(tar.directory(),
                     [&names](const MoxArchiveEntry *e) { names += e->name().size(); });
        return names > 0 ? 0 : 1;
    }
    if (what == QLatin1String("listlong")) {
        qint64 chars = 0;
        forEachEntry(tar.directory(), [&chars](const MoxArchiveEntry *e) {
            chars += e->date().toString(QStringLiteral("yyyy-MM-dd hh:mm")).size();
        });
        return chars > 0 ? 0 : 1;
    }
    if (what == QLatin1String("listutc")) {
        // As moxarc list -l shows a date: the local minute through localtime_r.
        qint64 chars = 0;
        forEachEntry(tar.directory(), [&chars](const MoxArchiveEntry *e) {
            const time_t seconds = time_t(e->utcDate().toSecsSinceEpoch());
            struct tm local;
            char text[64];
            if (localtime_r(&seconds, &local))
                chars += std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d",
                                       local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                       local.tm_hour, local.tm_min);
        });
        return chars > 0 ? 0 : 1;
    }
    if (what == QLatin1String("read")) {
        QList<const MoxArchiveFile *> files;
        filesByPosition(tar.directory(), files);
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (const MoxArchiveFile *f : std::as_const(files)) {
            std::unique_ptr<QIODevice> dev(f->createDevice());
            qint64 total = 0;
            for (qint64 n; (n = dev->read(buffer.data(), buffer.size())) > 0;)
                total += n;
            if (total != f->size())
                qFatal("read %lld bytes of %lld from %s", total, f->size(), qPrintable(f->name()));
        }
        return 0;
    }
    if (what == QLatin1String("extract"))
        return tar.directory()->copyTo(args.value(2)) ? 0 : 1;
    qFatal("unknown child workload %s", qPrintable(what));
}

struct Contender
{
    QString name;
    MeasuredRun run;
};

// One row: ours against the peers, ratio over the fastest peer; extra
// values (the codec's tool) are shown but not raced.
void row(const QString &workload, const Contender &ours, const QList<Contender> &peers,
         const QList<Contender> &extra = {}, const QString &goalNote = QString())
{
    double fastest = peers.first().run.seconds;
    QString fastestName = peers.first().name;
    for (const Contender &p : peers) {
        if (p.run.seconds < fastest) {
            fastest = p.run.seconds;
            fastestName = p.name;
        }
    }
    QList<QPair<QString, double>> values{{ours.name, ours.run.seconds}};
    QStringList memory{QStringLiteral("%1 %2").arg(ours.name).arg(ours.run.peakMiB, 0, 'f', 1)};
    for (const Contender &p : peers + extra) {
        values.append({p.name, p.run.seconds});
        memory << QStringLiteral("%1 %2").arg(p.name).arg(p.run.peakMiB, 0, 'f', 1);
    }
    QString note = QStringLiteral("peak RSS MiB: ") + memory.join(QStringLiteral(", "));
    for (const Contender &e : extra)
        note += QStringLiteral("; ours / %1 = %2")
                    .arg(e.name)
                    .arg(ours.run.seconds / e.run.seconds, 0, 'f', 2);
    if (!goalNote.isEmpty())
        note += QStringLiteral("; ") + goalNote;
    const double ratio = ours.run.seconds / fastest;
    benchRow({QStringLiteral("tar"), workload,
              QStringLiteral("%1 / %2").arg(ours.name, fastestName), ratio,
              QStringLiteral("<= 1.0"), QStringLiteral("s"), values, note});
    out << QStringLiteral("  %1 %2 s (%3 MiB)")
               .arg(workload, -46)
               .arg(ours.run.seconds, 6, 'f', 3)
               .arg(ours.run.peakMiB, 0, 'f', 1);
    for (const Contender &p : peers + extra)
        out << QStringLiteral("  %1 %2 s").arg(p.name).arg(p.run.seconds, 0, 'f', 3);
    out << QStringLiteral("  ratio %1\n").arg(ratio, 0, 'f', 2);
    out.flush();
}

BenchCommand library(const QStringList &childArgs)
{
    return {QStringLiteral("MoxTar"), QCoreApplication::applicationFilePath(),
            QStringList{QStringLiteral("--child")} + childArgs};
}

BenchCommand moxarc(const QStringList &args)
{
    return {QStringLiteral("moxarc"), moxarcPath(), args};
}

BenchCommand tool(const QString &name, const QString &program, const QStringList &args)
{
    return {name, program, args};
}

// One of our rows in a race: its workload label and what runs.
struct Ours
{
    QString workload;
    BenchCommand command;
};

// Our rows and the peers (and the extra values) measured in one race, taking
// turns, then one row for each of ours against the same peer times.
void raceRows(QList<Ours> ours, const QList<BenchCommand> &peers,
              const QList<BenchCommand> &extra = {}, const QString &goalNote = QString())
{
    if (moxarcPath().isEmpty())
        ours.removeIf([](const Ours &o) { return o.command.program.isEmpty(); });
    QList<BenchCommand> commands;
    for (const Ours &o : std::as_const(ours))
        commands << o.command;
    commands << peers << extra;
    const QList<MeasuredRun> runs = raceMeasured(commands);
    const auto contenders = [&](const QList<BenchCommand> &list, qsizetype first) {
        QList<Contender> result;
        for (qsizetype i = 0; i < list.size(); ++i)
            result.append({list[i].name, runs[first + i]});
        return result;
    };
    const QList<Contender> peerRuns = contenders(peers, ours.size());
    const QList<Contender> extraRuns = contenders(extra, ours.size() + peers.size());
    for (qsizetype i = 0; i < ours.size(); ++i)
        row(ours[i].workload, {ours[i].command.name, runs[i]}, peerRuns, extraRuns, goalNote);
}

// The data set: 16,000 small files and four large ones in 340 MiB; less
// data has proportionally fewer small files.
void writeDataSet(const QString &path, qint64 mebibytes)
{
    const int smallFiles = int(qMin<qint64>(16000, mebibytes * 16000 / 340));
    writeBenchArchive<MoxTar>(path, tarWords, mebibytes << 20, qMax(smallFiles, 100), 4);
}

int plain(qint64 mebibytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.tar"));
    writeDataSet(path, mebibytes);
    out << QStringLiteral("plain tar, %1 MiB\n").arg(QFileInfo(path).size() >> 20);
    // Everyone reads the file from the page cache: warm it first.
    runMeasured(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), path});
    const QString label = QStringLiteral("tar, %1 MiB: ").arg(mebibytes);
    raceRows({{label + QStringLiteral("list (library)"), library({QStringLiteral("list"), path})},
              {label + QStringLiteral("list (moxarc)"), moxarc({QStringLiteral("list"), path})}},
             {tool(QStringLiteral("bsdtar -tf"), QStringLiteral("bsdtar"),
                   {QStringLiteral("-tf"), path}),
              tool(QStringLiteral("GNU tar -tf"), QStringLiteral("tar"),
                   {QStringLiteral("-tf"), path})});
    // date() makes a local QDateTime, which costs Qt a time-zone check per
    // date; utcDate() is the way round it that moxarc takes.
    raceRows({{label + QStringLiteral("list with dates, date() (library)"),
               library({QStringLiteral("listlong"), path})},
              {label + QStringLiteral("list with dates, utcDate() (library)"),
               library({QStringLiteral("listutc"), path})},
              {label + QStringLiteral("list with dates (moxarc)"),
               moxarc({QStringLiteral("list"), QStringLiteral("-l"), path})}},
             {tool(QStringLiteral("bsdtar -tvf"), QStringLiteral("bsdtar"),
                   {QStringLiteral("-tvf"), path})});
    return 0;
}

struct Codec
{
    const char *suffix;
    const char *tool; // decodes to standard output with -dc
    const char *compress;
};

// Extracts through each contender into a fresh directory per run, removed
// after it, so that no run overwrites another's files.
MeasuredRun medianExtract(const QString &program, const QStringList &before,
                          const QStringList &after, const QString &workDir)
{
    std::vector<double> times;
    MeasuredRun result;
    for (int i = 0; i < 3; ++i) {
        QTemporaryDir target(workDir + QStringLiteral("/extract-XXXXXX"));
        const MeasuredRun r = runMeasured(program, before + QStringList{target.path()} + after);
        times.push_back(r.seconds);
        result.peakMiB = std::max(result.peakMiB, r.peakMiB);
    }
    std::sort(times.begin(), times.end());
    result.seconds = times[1];
    return result;
}

int compressed(qint64 mebibytes)
{
    QTemporaryDir dir;
    const QString plainPath = dir.filePath(QStringLiteral("bench.tar"));
    writeDataSet(plainPath, mebibytes);
    out << QStringLiteral("compressed tar, %1 MiB of tar\n").arg(QFileInfo(plainPath).size() >> 20);
    const Codec codecs[] = {{"gz", "gzip", "gzip -6 -c"},
                            {"xz", "xz", "xz -T3 -6 -c"},
                            {"zst", "zstd", "zstd -q -3 -c"}};
    const QString label = QStringLiteral("tar.%1, %2 MiB: ");
    for (const Codec &codec : codecs) {
        const QString path = plainPath + QLatin1Char('.') + QLatin1String(codec.suffix);
        if (QProcess::execute(QStringLiteral("sh"),
                              {QStringLiteral("-c"),
                               QStringLiteral("%1 '%2' > '%3'")
                                   .arg(QLatin1String(codec.compress), plainPath, path)}) != 0)
            qFatal("cannot compress with %s", codec.compress);
        const QString name = label.arg(QLatin1String(codec.suffix)).arg(mebibytes);
        const QString decoder = QLatin1String(codec.tool);
        const BenchCommand codecTool =
            tool(decoder + QStringLiteral(" -dc"), decoder, {QStringLiteral("-dc"), path});
        const QString gzNote = codec.suffix == QByteArray("gz")
                                   ? QStringLiteral("goal <= 0.7 with the faster inflate")
                                   : QString();
        raceRows(
            {{name + QStringLiteral("list (library)"), library({QStringLiteral("list"), path})},
             {name + QStringLiteral("list once through (library)"),
              library({QStringLiteral("listonce"), path})},
             {name + QStringLiteral("list (moxarc)"), moxarc({QStringLiteral("list"), path})}},
            {tool(QStringLiteral("bsdtar -tf"), QStringLiteral("bsdtar"),
                  {QStringLiteral("-tf"), path})},
            {codecTool});
        raceRows({{name + QStringLiteral("read every member (library)"),
                   library({QStringLiteral("read"), path})},
                  {name + QStringLiteral("read every member once through (library)"),
                   library({QStringLiteral("readonce"), path})},
                  {name + QStringLiteral("read every member (moxarc)"),
                   moxarc({QStringLiteral("test"), path})}},
                 {tool(QStringLiteral("bsdtar -xOf"), QStringLiteral("bsdtar"),
                       {QStringLiteral("-xOf"), path})},
                 {codecTool}, gzNote);
        if (codec.suffix != QByteArray("gz"))
            continue;
        const QString work = dir.path();
        const QList<Contender> peers{
            {QStringLiteral("bsdtar -xf"),
             medianExtract(QStringLiteral("bsdtar"),
                           {QStringLiteral("-xf"), path, QStringLiteral("-C")}, {}, work)},
            {QStringLiteral("GNU tar -xzf"),
             medianExtract(QStringLiteral("tar"),
                           {QStringLiteral("-xzf"), path, QStringLiteral("-C")}, {}, work)}};
        const QString self = QCoreApplication::applicationFilePath();
        row(name + QStringLiteral("extract (library)"),
            {QStringLiteral("MoxTar"),
             medianExtract(self, {QStringLiteral("--child"), QStringLiteral("extract"), path}, {},
                           work)},
            peers);
        row(name + QStringLiteral("extract once through (library)"),
            {QStringLiteral("MoxTar"),
             medianExtract(self, {QStringLiteral("--child"), QStringLiteral("extractonce"), path},
                           {}, work)},
            peers);
        if (!moxarcPath().isEmpty())
            row(name + QStringLiteral("extract (moxarc)"),
                {QStringLiteral("moxarc"),
                 medianExtract(moxarcPath(), {QStringLiteral("extract"), QStringLiteral("-C")},
                               {path}, work)},
                peers);
    }
    QFile::remove(plainPath);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString what = args.value(0, QStringLiteral("scale"));
    if (what == QLatin1String("--child"))
        return child(args.mid(1));
    const qint64 mebibytes = args.value(1).toLongLong();
    if (what == QLatin1String("scale"))
        return scale();
    if (what == QLatin1String("compressed"))
        return compressed(mebibytes > 0 ? mebibytes : 340);
    if (what == QLatin1String("plain"))
        return plain(mebibytes > 0 ? mebibytes : 340);
    if (what == QLatin1String("dataset") && args.size() >= 2) {
        // The benchmark's tar alone, for profiling: dataset PATH [MiB].
        const qint64 size = args.value(2).toLongLong();
        writeDataSet(args.value(1), size > 0 ? size : 340);
        return 0;
    }
    if (what == QLatin1String("all")) {
        const int result = scale();
        plain(340);
        compressed(340);
        return result;
    }
    std::fprintf(
        stderr,
        "usage: bench_tar scale | compressed [MiB] | plain [MiB] | all | dataset PATH [MiB]\n");
    return 2;
}
