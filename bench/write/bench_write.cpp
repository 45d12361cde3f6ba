// Creating archives from a tree on disk, with one thread and with every
// core: moxarc create against zip, 7zz, tar with gzip, pigz, zstd and xz.
//
//   bench_write MiB [xz-MiB [rows]]
//
// rows, when given, runs only the rows whose workload contains it (say
// ".tar.gz").
//
// The tree is the data set of benchdata.h (small files and a few large
// ones), written to disk once; xz, far slower than the others, gets a
// smaller tree of its own at one thread. With all cores xz compresses in
// blocks of 24 MiB (preset 6), one per thread, so its row takes the large
// tree, run once. Every run is a child process, timed with its peak
// memory; each row gives the thread count, the core count and the peak
// RSS of both sides.

#include "benchdata.h"
#include "benchprocess.h"
#include "benchreport.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <cstdio>

namespace {

const BenchWords words = {"int ",    "return ", "const ", "void ",  "struct ", "if (",
                          "else\n",  "{\n",     "}\n",    "for (",  "while (", "nullptr",
                          "size_t ", "= ",      "; ",     "// the "};

// The data set of `mib` MiB as a tree below dir/tree.
QString makeTree(const QString &dir, const QString &name, qint64 mib)
{
    const QString tarName = dir + QStringLiteral("/%1.tar").arg(name);
    const int smallFiles = int(qMax<qint64>(100, mib * 60));
    writeBenchArchive<MoxTar>(tarName, words, mib << 20, smallFiles, 8);
    MoxTar tar(tarName);
    const QString root = dir + QLatin1Char('/') + name;
    if (!tar.open(QIODevice::ReadOnly) || !tar.directory()->copyTo(root))
        qFatal("cannot make the tree %s", qPrintable(root));
    tar.close();
    QFile::remove(tarName);
    return root;
}

struct Side
{
    QString label;
    QString program;
    QStringList args;
};

int runs = 3;
QString rowFilter;
int cores = 1;
bool allMet = true;

// One row: ours against the fastest of the peers, all run in turns from the
// tree's parent, each run writing a fresh archive.
void race(const QString &workload, int threads, const Side &ours, const QList<Side> &peers,
          const QString &workDir, const QString &output, const QString &goal, int times = runs)
{
    if (!workload.contains(rowFilter))
        return;
    QList<BenchCommand> commands;
    for (const Side &side : QList<Side>{ours} + peers)
        commands.append({side.label, side.program, side.args});
    const QString back = QDir::currentPath();
    QDir::setCurrent(workDir);
    const QList<MeasuredRun> results =
        raceMeasured(commands, times, [&output] { QFile::remove(output); });
    QDir::setCurrent(back);
    QFile::remove(output);
    const MeasuredRun &mine = results.first();
    QList<QPair<QString, double>> values{{ours.label, mine.seconds}};
    QStringList memory{QStringLiteral("%1 %2 MiB").arg(ours.label).arg(mine.peakMiB, 0, 'f', 0)};
    double fastest = 0;
    QString fastestLabel;
    for (qsizetype i = 0; i < peers.size(); ++i) {
        const MeasuredRun &theirs = results[i + 1];
        values.append({peers[i].label, theirs.seconds});
        memory << QStringLiteral("%1 %2 MiB").arg(peers[i].label).arg(theirs.peakMiB, 0, 'f', 0);
        if (fastestLabel.isEmpty() || theirs.seconds < fastest) {
            fastest = theirs.seconds;
            fastestLabel = peers[i].label;
        }
    }
    const double ratio = mine.seconds / fastest;
    const QString note =
        QStringLiteral("%1 thread(s), %2 cores, median of %3 in turns; peak RSS: %4")
            .arg(threads)
            .arg(cores)
            .arg(times)
            .arg(memory.join(QStringLiteral(", ")));
    QTextStream(stdout) << workload << ": " << ours.label << ' ' << mine.seconds << " s, "
                        << fastestLabel << ' ' << fastest << " s, ratio " << ratio << " (" << note
                        << ")\n";
    allMet &= benchRow({QStringLiteral("write"), workload,
                        QStringLiteral("%1 / %2").arg(ours.label, fastestLabel), ratio, goal,
                        QStringLiteral("s"), values, note});
}

Side moxarc(const QString &archive, int threads, const QStringList &paths)
{
    return {QStringLiteral("moxarc"), QFileInfo(moxarcPath()).absoluteFilePath(),
            QStringList{QStringLiteral("create"), QStringLiteral("--threads"),
                        QString::number(threads), archive} +
                paths};
}

Side moxarc(const QString &archive, int threads, const QString &tree)
{
    return moxarc(archive, threads, QStringList{tree});
}

// The files of the tree's first directory of small files and its large
// files, as command-line arguments relative to the tree's parent.
QStringList fileArguments(const QString &dir, const QString &tree)
{
    QStringList files;
    for (const QString &sub : {QStringLiteral("small0000"), QStringLiteral("large")}) {
        const QString relative = tree + QLatin1Char('/') + sub;
        const QStringList names =
            QDir(dir + QLatin1Char('/') + relative).entryList(QDir::Files, QDir::Name);
        for (const QString &name : names)
            files.append(relative + QLatin1Char('/') + name);
    }
    return files;
}

Side tarWith(const QString &label, const QString &compressor, const QString &archive,
             const QString &tree)
{
    return {label,
            QStringLiteral("tar"),
            {QStringLiteral("-I"), compressor, QStringLiteral("-cf"), archive, tree}};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 mib = args.size() > 1 ? args.at(1).toLongLong() : 340;
    const qint64 xzMib = args.size() > 2 ? args.at(2).toLongLong() : qMax<qint64>(1, mib / 16);
    if (args.size() > 3)
        rowFilter = args.at(3);
    if (mib < 64)
        runs = 1;
    if (moxarcPath().isEmpty())
        qFatal("MOX_BENCH_MOXARC must name moxarc");
    cores = QThread::idealThreadCount();
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    makeTree(dir, QStringLiteral("tree"), mib);
    makeTree(dir, QStringLiteral("xztree"), xzMib);
    const QString size = QStringLiteral("%1 MiB").arg(mib);
    const QString xzSize = QStringLiteral("%1 MiB").arg(xzMib);
    const QString tree = QStringLiteral("tree");
    const QString out = dir + QStringLiteral("/out");

    const QString zip = out + QStringLiteral(".zip");
    race(QStringLiteral("create ZIP, %1, 1 thread").arg(size), 1, moxarc(zip, 1, tree),
         {{QStringLiteral("zip -r -q"),
           QStringLiteral("zip"),
           {QStringLiteral("-r"), QStringLiteral("-q"), zip, tree}}},
         dir, zip, QStringLiteral("<= 1.0"));
    race(QStringLiteral("create ZIP, %1, all cores").arg(size), cores, moxarc(zip, 0, tree),
         {{QStringLiteral("zip -r -q"),
           QStringLiteral("zip"),
           {QStringLiteral("-r"), QStringLiteral("-q"), zip, tree}},
          {QStringLiteral("7zz -tzip -mmt=on"),
           QStringLiteral("7zz"),
           {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-tzip"),
            QStringLiteral("-mmt=on"), zip, tree}}},
         dir, zip, cores >= 4 ? QStringLiteral("<= 0.5") : QString());
    const QStringList files = fileArguments(dir, tree);
    race(QStringLiteral("create ZIP, %1 file arguments, all cores").arg(files.size()), cores,
         moxarc(zip, 0, files),
         // zip, single-threaded, races the tree above; here the fastest
         // peer is the multi-threaded one, and the full run stays shorter.
         {{QStringLiteral("7zz -tzip -mmt=on"), QStringLiteral("7zz"),
           QStringList{QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-tzip"),
                       QStringLiteral("-mmt=on"), zip} +
               files}},
         dir, zip, cores >= 4 ? QStringLiteral("<= 0.5") : QString());

    const QString gz = out + QStringLiteral(".tar.gz");
    race(QStringLiteral("create .tar.gz, %1, 1 thread").arg(size), 1, moxarc(gz, 1, tree),
         {tarWith(QStringLiteral("tar -czf"), QStringLiteral("gzip"), gz, tree)}, dir, gz,
         QStringLiteral("<= 1.0"));
    race(QStringLiteral("create .tar.gz, %1, all cores").arg(size), cores, moxarc(gz, 0, tree),
         {tarWith(QStringLiteral("tar -czf"), QStringLiteral("gzip"), gz, tree),
          tarWith(QStringLiteral("tar -I pigz"), QStringLiteral("pigz"), gz, tree)},
         dir, gz, cores >= 4 ? QStringLiteral("<= 0.5") : QString());

    const QString zst = out + QStringLiteral(".tar.zst");
    race(QStringLiteral("create .tar.zst, %1, 1 thread").arg(size), 1, moxarc(zst, 1, tree),
         {tarWith(QStringLiteral("tar -I 'zstd -T1'"), QStringLiteral("zstd -T1"), zst, tree)}, dir,
         zst, QStringLiteral("<= 1.0"));
    race(QStringLiteral("create .tar.zst, %1, all cores").arg(size), cores, moxarc(zst, 0, tree),
         {tarWith(QStringLiteral("tar -I 'zstd -T0'"), QStringLiteral("zstd -T0"), zst, tree)}, dir,
         zst, QStringLiteral("<= 1.0"));

    const QString xz = out + QStringLiteral(".tar.xz");
    const QString xzTree = QStringLiteral("xztree");
    race(QStringLiteral("create .tar.xz, %1, 1 thread").arg(xzSize), 1, moxarc(xz, 1, xzTree),
         {tarWith(QStringLiteral("tar -I 'xz -T1'"), QStringLiteral("xz -T1"), xz, xzTree)}, dir,
         xz, QStringLiteral("<= 1.0"));
    race(QStringLiteral("create .tar.xz, %1, all cores").arg(size), cores, moxarc(xz, 0, tree),
         {tarWith(QStringLiteral("tar -I 'xz -T0'"), QStringLiteral("xz -T0"), xz, tree)}, dir, xz,
         QStringLiteral("<= 1.0"), 1);
    return allMet ? 0 : 1;
}
