// ZIP benchmarks.
//
//   bench_zip scale          write, then open and read, ZIPs of 10,000 and
//                            100,000 small deflated members; the time per
//                            member must not grow with the count (within 20%)
//   bench_zip extract [MiB]  extract a deflated ZIP of 512 MiB (many small
//                            files, a few large ones) into a fresh folder,
//                            against unzip -qq -o and bsdtar -xf on the same
//                            file; the goal for the ratios is at most 1.0
//   bench_zip all            both
//   bench_zip make FILE [MiB]
//                            only write the archive of "extract", for profiling
//
// Work files go to the system temporary directory (TMPDIR).

#include "benchreport.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxzip.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

QTextStream out(stdout);

double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

int countFiles(const MoxArchiveDirectory *dir, qint64 *bytes)
{
    int n = 0;
    const QStringList names = dir->entries();
    for (const QString &name : names) {
        const MoxArchiveEntry *e = dir->entry(name);
        if (e->isDirectory()) {
            n += countFiles(static_cast<const MoxArchiveDirectory *>(e), bytes);
        } else if (e->isFile()) {
            ++n;
            if (bytes)
                *bytes += static_cast<const MoxArchiveFile *>(e)->data().size();
        }
    }
    return n;
}

struct ScaleResult
{
    double writeNsPerMember;
    double readNsPerMember;
};

// count members of 100 bytes, 100 to a folder.
ScaleResult scaleRun(const QString &path, int count)
{
    QByteArray data(100, 'x');
    QElapsedTimer timer;
    timer.start();
    {
        // A plain file rather than the save file: its commit syncs to disk,
        // a fixed cost that would hide the cost per member.
        QFile file(path);
        MoxZip zip(&file);
        if (!zip.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        for (int i = 0; i < count; ++i) {
            data[0] = char('a' + i % 26);
            zip.writeFile(
                QStringLiteral("dir%1/file%2.txt").arg(i / 100, 5, 10, QLatin1Char('0')).arg(i),
                data);
        }
        if (!zip.close())
            qFatal("cannot write %s", qPrintable(path));
    }
    const qint64 writeNs = timer.nsecsElapsed();

    timer.restart();
    MoxZip zip(path);
    if (!zip.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    qint64 bytes = 0;
    const int read = countFiles(zip.directory(), &bytes);
    const qint64 readNs = timer.nsecsElapsed();
    if (read != count || bytes != qint64(count) * data.size())
        qFatal("read %d members (%lld bytes) of %d", read, bytes, count);
    return {double(writeNs) / count, double(readNs) / count};
}

int scale()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scale.zip"));
    scaleRun(path, 1000); // warm up
    // Best of five, against the noise of a shared machine.
    auto best = [&](int count) {
        ScaleResult result = scaleRun(path, count);
        for (int i = 0; i < 4; ++i) {
            const ScaleResult r = scaleRun(path, count);
            result.writeNsPerMember = qMin(result.writeNsPerMember, r.writeNsPerMember);
            result.readNsPerMember = qMin(result.readNsPerMember, r.readNsPerMember);
        }
        return result;
    };
    const ScaleResult small = best(10000);
    const ScaleResult large = best(100000);
    out << "zip, time per member           10,000 members   100,000 members   ratio\n";
    const double writeRatio = large.writeNsPerMember / small.writeNsPerMember;
    const double readRatio = large.readNsPerMember / small.readNsPerMember;
    out << QStringLiteral("  write (deflate)              %1 us         %2 us          %3\n")
               .arg(small.writeNsPerMember / 1000, 8, 'f', 2)
               .arg(large.writeNsPerMember / 1000, 8, 'f', 2)
               .arg(writeRatio, 5, 'f', 2);
    out << QStringLiteral("  open, list and read all      %1 us         %2 us          %3\n")
               .arg(small.readNsPerMember / 1000, 8, 'f', 2)
               .arg(large.readNsPerMember / 1000, 8, 'f', 2)
               .arg(readRatio, 5, 'f', 2);
    auto within = [](double ratio) { return ratio <= 1.2 && ratio >= 1 / 1.2; };
    const bool linear = within(writeRatio) && within(readRatio);
    for (const bool writing : {true, false}) {
        const double s = (writing ? small.writeNsPerMember : small.readNsPerMember) / 1000;
        const double l = (writing ? large.writeNsPerMember : large.readNsPerMember) / 1000;
        benchRow({QStringLiteral("zip"),
                  writing ? QStringLiteral("zip: write deflated members, time per member")
                          : QStringLiteral("zip: open, list and read all, time per member"),
                  QStringLiteral("100,000 / 10,000 members"),
                  l / s,
                  QStringLiteral("0.83..1.20"),
                  QStringLiteral("us/member"),
                  {{QStringLiteral("10,000 members"), s}, {QStringLiteral("100,000 members"), l}}});
    }
    out << (linear ? "  linear: yes (within 20%)\n" : "  linear: NO (beyond 20%)\n");
    out.flush();
    return linear ? 0 : 1;
}

// Semi-compressible text: words of a small vocabulary in random order.
class TextSource
{
public:
    QByteArray next(qint64 size)
    {
        static const char *const words[] = {
            "archive ", "zip ",  "header ", "local ",   "data ", "stream ", "entry ", "file ",
            "name\n",   "size ", "mode ",   "central ", "1234 ", "moxzip ", "path/",  "qt "};
        QByteArray out;
        out.reserve(size + 16);
        while (out.size() < size) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            out.append(words[x % 16]);
            if ((x >> 8) % 64 == 0)
                out.append(char('A' + (x >> 16) % 26));
        }
        out.truncate(size);
        return out;
    }

private:
    quint64 x = 88172645463325252ull;
};

// Many small files in folders of 500, and a few large ones filling up the
// rest of totalBytes.
void writeBenchArchive(const QString &path, qint64 totalBytes, int smallFiles, int largeFiles)
{
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1600000000);
    QFile file(path);
    MoxZip zip(&file);
    if (!zip.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    TextSource text;
    qint64 written = 0;
    quint32 r = 12345;
    for (int i = 0; i < smallFiles; ++i) {
        r = r * 1103515245 + 12345;
        const qint64 size = 256 + (r >> 8) % 8192;
        const QString dir = QStringLiteral("small%1").arg(i / 500, 4, 10, QLatin1Char('0'));
        if (i % 500 == 0)
            zip.writeDir(dir, QString(), QString(), 040755, QDateTime(), base);
        zip.writeFile(dir + QStringLiteral("/file%1.txt").arg(i), text.next(size), 0100644,
                      QString(), QString(), QDateTime(), base.addSecs(60 * i));
        written += size;
    }
    const qint64 largeSize = qMax<qint64>(1, (totalBytes - written) / largeFiles);
    const QByteArray chunk = text.next(1 << 20);
    for (int i = 0; i < largeFiles; ++i) {
        zip.prepareWriting(QStringLiteral("large/file%1.bin").arg(i), QString(), QString(),
                           largeSize, 0100644, QDateTime(), base);
        for (qint64 left = largeSize; left > 0; left -= chunk.size())
            zip.writeData(chunk.constData(), qMin<qint64>(left, chunk.size()));
        zip.finishWriting(largeSize);
    }
    if (!zip.close())
        qFatal("cannot write %s", qPrintable(path));
}

double timeTool(const QString &program, const QStringList &args)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        qFatal("%s is not installed", qPrintable(program));
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(path, args);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
    return seconds(timer);
}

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

qint64 treeBytes(const QString &root)
{
    qint64 total = 0;
    const QFileInfoList entries =
        QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &fi : entries)
        total += fi.isDir() ? treeBytes(fi.filePath()) : fi.size();
    return total;
}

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
    writeBenchArchive(path, mebibytes << 20, 40000, 3);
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
    auto fresh = [&](const char *name) {
        const QString d = dir.filePath(QString::fromLatin1(name));
        QDir(d).removeRecursively();
        QDir().mkpath(d);
        return d;
    };
    const QString oursDir = fresh("ours");
    const double ours = timeOurExtract(path, oursDir);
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
    benchRow({QStringLiteral("zip"), workload, QStringLiteral("MoxZip / unzip"), ours / unzip,
              QStringLiteral("<= 1.0"), QStringLiteral("s"), values});
    benchRow({QStringLiteral("zip"), workload, QStringLiteral("MoxZip / bsdtar"), ours / bsdtar,
              QStringLiteral("<= 1.0"), QStringLiteral("s"), values});
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString what = args.value(0, QStringLiteral("scale"));
    const qint64 mebibytes = args.value(1).toLongLong();
    if (what == QLatin1String("scale"))
        return scale();
    if (what == QLatin1String("extract"))
        return extract(mebibytes > 0 ? mebibytes : 512);
    if (what == QLatin1String("make") && args.size() >= 2) {
        writeBenchArchive(
            args[1], (args.value(2).toLongLong() > 0 ? args[2].toLongLong() : 512) << 20, 40000, 3);
        return 0;
    }
    if (what == QLatin1String("all")) {
        const int result = scale();
        extract(512);
        return result;
    }
    std::fprintf(stderr, "usage: bench_zip scale | extract [MiB] | all | make FILE [MiB]\n");
    return 2;
}
