// ZIP benchmarks.
//
//   bench_zip scale          write, then open and read, ZIPs of 10,000 and
//                            100,000 small deflated members; the time per
//                            member must not grow with the count (within 20%)
//   bench_zip extract [MiB]  extract a deflated ZIP of 512 MiB (many small
//                            files, a few large ones) into a fresh folder,
//                            against unzip -qq -o and bsdtar -xf on the same
//                            file; the goal for the ratios is at most 1.0
//   bench_zip peers [MiB]    list and extract a deflated ZIP of 16,000 small
//                            files and four large ones (340 MiB by default),
//                            through the library (a child process) and
//                            through moxarc, against unzip -l and
//                            unzip -qq -o -d on the same file: median of 3
//                            runs with peak memory; the goal is at most 1.0
//   bench_zip all            scale and extract
//   bench_zip make FILE [MiB [peers]]
//                            only write the archive of "extract" (or, with
//                            "peers", of "peers"), for profiling
//
// Work files go to the system temporary directory (TMPDIR).

#include "benchdata.h"
#include "benchentries.h"
#include "benchprocess.h"
#include "benchreport.h"
#include "benchscaling.h"
#include "benchtiming.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxzip.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

// The report functions share this stream, which keeps its own buffer, so row() and peerRows()
// flush it once their lines are complete. childList() writes to stdout with fwrite instead; the
// two don't mix, because the child modes return from main before anything is put in here.
QTextStream out(stdout);

// The member data is asked for only when bytes is given, so a null pointer makes this a plain
// count that leaves the contents alone. The sizes are added to *bytes without resetting it; the
// caller must set it to zero first.
int countFiles(const MoxArchiveDirectory *dir, qint64 *bytes)
{
    int n = 0;
    forEachFile(dir, [&n, bytes](const MoxArchiveFile *f) {
        ++n;
        if (bytes)
            *bytes += f->data().size();
    });
    return n;
}

// count members of 100 bytes, 100 to a folder.
ScaleTimes scaleRun(const QString &path, int count)
{
    // Only the first byte changes from member to member, so the length stays at 100 and the check
    // after reading can use data.size() for the whole archive.
    QByteArray data(100, 'x');
    QElapsedTimer timer;
    timer.start();
    {
        // A plain file rather than the save file: its commit syncs to disk,
        // a fixed cost that would hide the cost per member.
        QFile file(path);
        // Declared after the file it writes to, so it is destroyed before it. The enclosing block
        // ends both before the archive is opened again for reading.
        MoxZip zip(&file);
        if (!zip.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        for (int i = 0; i < count; ++i) {
            // Neighbouring members differ in content, and the letters repeat after 26: member 27
            // starts with 'b' again.
            data[0] = char('a' + i % 26);
            // The folder number is padded to five digits: member 12345 becomes
            // dir00123/file12345.txt, and 100,000 members fill dir00000 to dir00999.
            zip.writeFile(
                QStringLiteral("dir%1/file%2.txt").arg(i / 100, 5, 10, QLatin1Char('0')).arg(i),
                data);
        }
        // Closing belongs to the timed part: a ZIP ends with a central directory that has one
        // record per member, so leaving it out would hide a cost that grows with the count.
        if (!zip.close())
            qFatal("cannot write %s", qPrintable(path));
    }
    const qint64 writeNs = timer.nsecsElapsed();

    // The read time starts before the archive object exists and so covers opening it, walking the
    // directory and fetching the data of every file.
    timer.restart();
    MoxZip zip(path);
    if (!zip.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    qint64 bytes = 0;
    const int read = countFiles(zip.directory(), &bytes);
    const qint64 readNs = timer.nsecsElapsed();
    // A run that lost members or data would look faster than it is, so both totals must match:
    // 10,000 members have to give 1,000,000 bytes. The time was taken above, so the check costs
    // nothing in the result.
    if (read != count || bytes != qint64(count) * data.size())
        qFatal("read %d members (%lld bytes) of %d", read, bytes, count);
    // Nanoseconds per member; count must be above zero.
    return {double(writeNs) / count, double(readNs) / count};
}

int scale()
{
    // Labels and settings for the shared scaling harness. scaleRun is passed along as the callback
    // that measures one archive for a given path and count, and the harness result becomes the
    // exit status in main.
    const ScalingCase deflated{QStringLiteral("zip"),
                               QStringLiteral("scale.zip"),
                               QStringLiteral("zip, time per member"),
                               QStringLiteral("member"),
                               QStringLiteral("members"),
                               QStringLiteral("write (deflate)"),
                               QStringLiteral("open, list and read all"),
                               QStringLiteral("zip: write deflated members, time per member"),
                               QStringLiteral("zip: open, list and read all, time per member"),
                               31,
                               5};
    return runScaling(out, deflated, scaleRun);
}

// extract, peers and make all draw on these words, so a file written by make for profiling is
// built from the same vocabulary as the benchmarked ones. Changing the list changes the data
// behind all of them, and new figures no longer compare with old ones.
const BenchWords zipWords = {"archive ", "zip ",    "header ", "local ", "data ", "stream ",
                             "entry ",   "file ",   "name\n",  "size ",  "mode ", "central ",
                             "1234 ",    "moxzip ", "path/",   "qt "};

// Runs inside this process, with opening the archive included in the time. The peers benchmark
// instead uses childExtract(), where the cost of starting a process counts as well.
double timeOurExtract(const QString &path, const QString &dest)
{
    QElapsedTimer timer;
    timer.start();
    MoxZip zip(path);
    if (!zip.open(QIODevice::ReadOnly))
        qFatal("cannot read %s: %s", qPrintable(path), qPrintable(zip.errorString()));
    if (!zip.directory()->copyTo(dest))
        qFatal("extraction into %s failed", qPrintable(dest));
    return seconds(timer);
}

// Sums file sizes recursively, not the disk blocks used; an empty or absent folder gives 0. Hidden
// entries are included so that no extracted file is missed, and leaving out "." and ".." is what
// keeps the recursion from running forever.
qint64 treeBytes(const QString &root)
{
    qint64 total = 0;
    const QFileInfoList entries =
        QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &fi : entries)
        total += fi.isDir() ? treeBytes(fi.filePath()) : fi.size();
    return total;
}

// The ratio divides our time by the tool's, so below 1 means we were faster: 1.5 s against 2.0 s
// prints 0.75.
void row(const char *what, double seconds, double ours)
{
    out << QStringLiteral("  %1 %2 s   ratio ours/theirs %3\n")
               .arg(QString::fromLatin1(what), -28)
               .arg(seconds, 7, 'f', 2)
               .arg(ours / seconds, 5, 'f', 2);
    out.flush();
}

int extract(qint64 mebibytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.zip"));
    // The shift turns MiB into bytes: 512 becomes 536,870,912.
    writeBenchArchive<MoxZip>(path, zipWords, mebibytes << 20, 40000, 3);
    qint64 bytes = 0;
    int members = 0;
    {
        MoxZip zip(path);
        zip.open(QIODevice::ReadOnly);
        members = countFiles(zip.directory(), nullptr);
    }
    out << QStringLiteral("deflated zip, %1 MiB on disk, %2 files\n")
               .arg(QFileInfo(path).size() >> 20)
               .arg(members);
    // Warm the page cache, then each tool into a fresh folder.
    timeTool(QStringLiteral("unzip"), {QStringLiteral("-tqq"), path});
    // Empties and recreates the folder before a timer starts, so neither deleting old files nor
    // overwriting them is measured. The folder must exist beforehand because bsdtar -C changes
    // into it.
    auto fresh = [&](const char *name) {
        const QString d = dir.filePath(QString::fromLatin1(name));
        QDir(d).removeRecursively();
        QDir().mkpath(d);
        return d;
    };
    const QString oursDir = fresh("ours");
    const double ours = timeOurExtract(path, oursDir);
    // Measured before the tree is deleted. Each tree goes before the next tool runs, so the disk
    // holds one extracted copy at a time.
    bytes = treeBytes(oursDir);
    QDir(oursDir).removeRecursively();
    const QString unzipDir = fresh("unzip");
    const double unzip =
        timeTool(QStringLiteral("unzip"), {QStringLiteral("-qq"), QStringLiteral("-o"), path,
                                           QStringLiteral("-d"), unzipDir});
    const qint64 unzipBytes = treeBytes(unzipDir);
    QDir(unzipDir).removeRecursively();
    const QString bsdtarDir = fresh("bsdtar");
    const double bsdtar = timeTool(QStringLiteral("bsdtar"),
                                   {QStringLiteral("-xf"), path, QStringLiteral("-C"), bsdtarDir});
    QDir(bsdtarDir).removeRecursively();
    // An extraction that left something out would win unfairly, so differing totals end the run
    // before any timing is reported.
    if (bytes != unzipBytes)
        qFatal("extracted %lld bytes, unzip %lld", bytes, unzipBytes);
    out << QStringLiteral("  %1 MiB extracted\n").arg(bytes >> 20);
    out << QStringLiteral("  %1 %2 s\n")
               .arg(QStringLiteral("MoxZip copyTo"), -28)
               .arg(ours, 7, 'f', 2);
    row("unzip -qq -o", unzip, ours);
    row("bsdtar -xf", bsdtar, ours);
    const QString workload =
        QStringLiteral("zip, %1 MiB in %2 files: extract").arg(bytes >> 20).arg(members);
    const QList<QPair<QString, double>> values{{QStringLiteral("MoxZip"), ours},
                                               {QStringLiteral("unzip -qq -o"), unzip},
                                               {QStringLiteral("bsdtar -xf"), bsdtar}};
    // Both rows carry all three times; they differ only in which tool the ratio is taken against.
    // The outcome of the goal is not used here, so a missed ratio leaves the return value at 0.
    benchRow({QStringLiteral("zip"), workload, QStringLiteral("MoxZip / unzip"), ours / unzip,
              QStringLiteral("<= 1.0"), QStringLiteral("s"), values});
    benchRow({QStringLiteral("zip"), workload, QStringLiteral("MoxZip / bsdtar"), ours / bsdtar,
              QStringLiteral("<= 1.0"), QStringLiteral("s"), values});
    return 0;
}

// The child workloads of "peers": what moxarc list and moxarc extract do,
// through the library alone.
int childList(const QString &path)
{
    MoxZip zip(path);
    if (!zip.open(QIODevice::ReadOnly))
        qFatal("cannot read %s: %s", qPrintable(path), qPrintable(zip.errorString()));
    QByteArray lines;
    // A lambda cannot name itself, so it receives itself as self. The return type has to be
    // written out because the recursive call comes before the compiler could deduce it.
    const auto walk = [&lines](const auto &self, const MoxArchiveDirectory *dir,
                               const QString &prefix) -> void {
        const QStringList names = dir->entries();
        for (const QString &name : names) {
            const MoxArchiveEntry *e = dir->entry(name);
            const QString path = prefix + name;
            // A folder gets a line without a trailing slash, while its children get the slash
            // through the prefix: "a" is followed by "a/b.txt".
            lines += path.toUtf8();
            lines += '\n';
            if (e->isDirectory())
                self(self, static_cast<const MoxArchiveDirectory *>(e), path + QLatin1Char('/'));
        }
    };
    walk(walk, zip.directory(), QString());
    // The listing is collected in memory and written in one call, so its size is part of the peak
    // memory measured for this process.
    std::fwrite(lines.constData(), 1, size_t(lines.size()), stdout);
    return 0;
}

// Started by peers() as a process of its own, so its time and peak memory are taken the same way
// as those of moxarc and unzip. The parent has already emptied dest.
int childExtract(const QString &path, const QString &dest)
{
    MoxZip zip(path);
    if (!zip.open(QIODevice::ReadOnly))
        qFatal("cannot read %s: %s", qPrintable(path), qPrintable(zip.errorString()));
    if (!zip.directory()->copyTo(dest))
        qFatal("extraction into %s failed", qPrintable(dest));
    return 0;
}

// Median of 3 runs, each extracting into the emptied folder dest.
MeasuredRun medianFresh(const QString &program, const QStringList &args, const QString &dest)
{
    std::vector<double> times;
    MeasuredRun result;
    for (int i = 0; i < 3; ++i) {
        // Clearing the folder happens outside runMeasured and is not timed. The files of the last
        // run stay behind until the next call with the same dest, or until peers() removes them.
        QDir(dest).removeRecursively();
        QDir().mkpath(dest);
        const MeasuredRun r = runMeasured(program, args);
        times.push_back(r.seconds);
        // The peak is the highest of the three runs, not that of the median run.
        result.peakMiB = std::max(result.peakMiB, r.peakMiB);
    }
    std::sort(times.begin(), times.end());
    // After sorting, the middle one of three: 2.1, 1.9 and 2.4 s give 2.1 s. The index is tied to
    // the loop count above.
    result.seconds = times[1];
    return result;
}

// Compares one peer with one or two runs of ours, depending on whether moxarc is available. The
// time and memory lists are completed first, because each row stored below carries the full set
// for its workload.
void peerRows(const QString &workload, const QString &peerName, const MeasuredRun &peer,
              const QList<QPair<QString, MeasuredRun>> &ours)
{
    QList<QPair<QString, double>> values;
    for (const auto &o : ours)
        values.append({o.first, o.second.seconds});
    values.append({peerName, peer.seconds});
    QString memory;
    for (const auto &o : ours)
        memory += QStringLiteral("%1 %2 MiB, ").arg(o.first).arg(o.second.peakMiB, 0, 'f', 1);
    memory += QStringLiteral("%1 %2 MiB peak RSS").arg(peerName).arg(peer.peakMiB, 0, 'f', 1);
    for (const auto &o : ours) {
        const double ratio = o.second.seconds / peer.seconds;
        out << QStringLiteral("  %1 %2 s  %3 MiB   ratio / %4 %5\n")
                   .arg(o.first, -20)
                   .arg(o.second.seconds, 7, 'f', 3)
                   .arg(o.second.peakMiB, 6, 'f', 1)
                   .arg(peerName)
                   .arg(ratio, 5, 'f', 2);
        benchRow({QStringLiteral("zip"), workload, QStringLiteral("%1 / %2").arg(o.first, peerName),
                  ratio, QStringLiteral("<= 1.0"), QStringLiteral("s"), values, memory});
    }
    out << QStringLiteral("  %1 %2 s  %3 MiB\n")
               .arg(peerName, -20)
               .arg(peer.seconds, 7, 'f', 3)
               .arg(peer.peakMiB, 6, 'f', 1);
    out.flush();
}

int peers(qint64 mebibytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.zip"));
    // The counts 16000 and 4 are repeated as text in the heading and, as 16,004, in both workload
    // names; change them together.
    writeBenchArchive<MoxZip>(path, zipWords, mebibytes << 20, 16000, 4);
    const QString moxarc = moxarcPath();
    qint64 bytes = 0;
    {
        MoxZip zip(path);
        if (!zip.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(path));
        // Uses the size each entry reports rather than its data, so the total is known without
        // asking for the contents.
        forEachFile(zip.directory(), [&bytes](const MoxArchiveFile *f) { bytes += f->size(); });
    }
    out << QStringLiteral("deflated zip, %1 MiB in 16000 small files and 4 large ones, %2 MiB on "
                          "disk\n")
               .arg(bytes >> 20)
               .arg(QFileInfo(path).size() >> 20);
    // Warm the page cache.
    timeTool(QStringLiteral("unzip"), {QStringLiteral("-tqq"), path});

    const QString listWorkload =
        QStringLiteral("zip, %1 MiB in 16,004 files: list").arg(bytes >> 20);
    // Runs this same program again with --child-list, which main hands to childList(). Without a
    // moxarc path its row is simply left out and the library is still compared.
    QList<QPair<QString, MeasuredRun>> ours{
        {QStringLiteral("MoxZip"), runSelf({QStringLiteral("--child-list"), path})}};
    if (!moxarc.isEmpty())
        ours.append({QStringLiteral("moxarc list"),
                     medianMeasured(moxarc, {QStringLiteral("list"), path})});
    out << listWorkload << '\n';
    peerRows(listWorkload, QStringLiteral("unzip -l"),
             medianMeasured(QStringLiteral("unzip"), {QStringLiteral("-l"), path}), ours);

    const QString dest = dir.filePath(QStringLiteral("out"));
    const QString extractWorkload =
        QStringLiteral("zip, %1 MiB in 16,004 files: extract").arg(bytes >> 20);
    // Replaces the list results, which have been reported by now. dest is given twice, once for
    // the child to extract into and once for medianFresh to empty; both must name the same folder.
    ours = {{QStringLiteral("MoxZip"),
             medianFresh(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--child-extract"), path, dest}, dest)}};
    if (!moxarc.isEmpty())
        ours.append(
            {QStringLiteral("moxarc extract"),
             medianFresh(moxarc, {QStringLiteral("extract"), QStringLiteral("-C"), dest, path},
                         dest)});
    out << extractWorkload << '\n';
    peerRows(
        extractWorkload, QStringLiteral("unzip -qq"),
        medianFresh(QStringLiteral("unzip"),
                    {QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("-d"), dest, path},
                    dest),
        ours);
    QDir(dest).removeRecursively();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString what = args.value(0, QStringLiteral("scale"));
    // Absent or non-numeric text converts to 0, which the "> 0" tests below turn into each mode's
    // default. For make and the child modes this argument is a path, and the value goes unused.
    const qint64 mebibytes = args.value(1).toLongLong();
    // The child modes are meant for peers(), not for the command line. Their argument counts must
    // match what peers() passes, otherwise the call ends at the usage text with status 2.
    if (what == QLatin1String("--child-list") && args.size() == 2)
        return childList(args[1]);
    if (what == QLatin1String("--child-extract") && args.size() == 3)
        return childExtract(args[1], args[2]);
    if (what == QLatin1String("peers"))
        return peers(mebibytes > 0 ? mebibytes : 340);
    if (what == QLatin1String("scale"))
        return scale();
    if (what == QLatin1String("extract"))
        return extract(mebibytes > 0 ? mebibytes : 512);
    if (what == QLatin1String("make") && args.size() >= 2) {
        // Any fourth argument selects the file counts of peers; its text is not looked at. The
        // size still falls back to 512 MiB, so matching a default peers run takes "make FILE 340
        // peers".
        writeBenchArchive<MoxZip>(
            args[1], zipWords, (args.value(2).toLongLong() > 0 ? args[2].toLongLong() : 512) << 20,
            args.size() > 3 ? 16000 : 40000, args.size() > 3 ? 4 : 3);
        return 0;
    }
    if (what == QLatin1String("all")) {
        // Kept until extract has run, since the exit status of "all" comes from the scaling check
        // alone.
        const int result = scale();
        extract(512);
        return result;
    }
    std::fprintf(stderr,
                 "usage: bench_zip scale | extract [MiB] | peers [MiB] | all | make FILE [MiB]\n");
    return 2;
}
