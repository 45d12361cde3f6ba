// Tar benchmarks.
//
//   bench_tar scale        write and list plain tars of 10,000 and 100,000
//                          entries; the time per entry must not grow with
//                          the count (within 20%)
//   bench_tar compressed [MiB]
//                          list and read every member of a .tar.gz and a
//                          .tar.zst of 512 MiB (many small files, a few
//                          large ones), against bsdtar -tf and
//                          bsdtar -xOf > /dev/null on the same files
//   bench_tar plain [MiB]  list a plain tar of 1 GiB against bsdtar -tf
//   bench_tar all          all of the above
//
// The ratios are our time over bsdtar's; the goal is at most 1.0. Work files
// go to the system temporary directory (TMPDIR).

#include "benchdata.h"
#include "benchentries.h"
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
}

double timeOurList(const QString &path, int expected)
{
    QElapsedTimer timer;
    timer.start();
    {
        MoxTar tar(path);
        if (!tar.open(QIODevice::ReadOnly))
            qFatal("cannot read %s: %s", qPrintable(path), qPrintable(tar.errorString()));
        if (countEntries(tar.directory()) != expected)
            qFatal("wrong entry count in %s", qPrintable(path));
    }
    return seconds(timer);
}

double timeOurRead(const QString &path, qint64 expectedBytes)
{
    QElapsedTimer timer;
    timer.start();
    qint64 total = 0;
    {
        MoxTar tar(path);
        if (!tar.open(QIODevice::ReadOnly))
            qFatal("cannot read %s: %s", qPrintable(path), qPrintable(tar.errorString()));
        QList<const MoxArchiveFile *> files;
        filesByPosition(tar.directory(), files);
        std::sort(files.begin(), files.end(), [](const MoxArchiveFile *a, const MoxArchiveFile *b) {
            return a->position() < b->position();
        });
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (const MoxArchiveFile *f : std::as_const(files)) {
            QIODevice *dev = f->createDevice();
            for (qint64 n; (n = dev->read(buffer.data(), buffer.size())) > 0;)
                total += n;
            delete dev;
        }
    }
    if (total != expectedBytes)
        qFatal("read %lld bytes of %lld from %s", total, expectedBytes, qPrintable(path));
    return seconds(timer);
}

// gnu: GNU tar's time on the same file, a second peer.
void row(const char *what, double ours, double theirs, double gnu)
{
    benchRow({QStringLiteral("tar"),
              QString::fromLatin1(what),
              QStringLiteral("MoxTar / bsdtar"),
              ours / theirs,
              QStringLiteral("<= 1.0"),
              QStringLiteral("s"),
              {{QStringLiteral("MoxTar"), ours},
               {QStringLiteral("bsdtar"), theirs},
               {QStringLiteral("GNU tar"), gnu}}});
    out << QStringLiteral("  %1 %2 s   %3 s   %4\n")
               .arg(QString::fromLatin1(what), -44)
               .arg(ours, 7, 'f', 2)
               .arg(theirs, 7, 'f', 2)
               .arg(ours / theirs, 5, 'f', 2);
    out.flush();
}

qint64 memberBytes(const QString &path)
{
    MoxTar tar(path, QStringLiteral("application/x-tar"));
    tar.open(QIODevice::ReadOnly);
    QList<const MoxArchiveFile *> files;
    filesByPosition(tar.directory(), files);
    qint64 total = 0;
    for (const MoxArchiveFile *f : std::as_const(files))
        total += f->size();
    return total;
}

int entryCount(const QString &path)
{
    MoxTar tar(path, QStringLiteral("application/x-tar"));
    tar.open(QIODevice::ReadOnly);
    return countEntries(tar.directory());
}

int compressed(qint64 mebibytes)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("bench.tar"));
    writeBenchArchive<MoxTar>(plain, tarWords, mebibytes << 20, 40000, 3);
    const int entries = entryCount(plain);
    const qint64 bytes = memberBytes(plain);
    const QString gz = dir.filePath(QStringLiteral("bench.tar.gz"));
    const QString zst = dir.filePath(QStringLiteral("bench.tar.zst"));
    QProcess::execute(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("gzip -c '%1' > '%2' && zstd -q -c '%1' > '%3'").arg(plain, gz, zst)});
    QFile::remove(plain);
    out << QStringLiteral("compressed tar, %1 MiB of members, %2 entries\n")
               .arg(bytes >> 20)
               .arg(entries);
    out << "                                          ours     bsdtar    ratio\n";
    for (const QString &path : {gz, zst}) {
        const char *kind = path.endsWith(QLatin1String(".gz")) ? "tar.gz" : "tar.zst";
        const double ourList = bestOf3([&] { return timeOurList(path, entries); });
        const double theirList = bestOf3([&] {
            return timeTool(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), path});
        });
        const double gnuList = bestOf3([&] {
            return timeTool(QStringLiteral("tar"), {QStringLiteral("-tf"), path});
        });
        row(qPrintable(
                QStringLiteral("%1, %2 MiB: list (-tf)").arg(QLatin1String(kind)).arg(mebibytes)),
            ourList, theirList, gnuList);
        const double ourRead = bestOf3([&] { return timeOurRead(path, bytes); });
        const double theirRead = bestOf3([&] {
            return timeTool(QStringLiteral("bsdtar"), {QStringLiteral("-xOf"), path});
        });
        const double gnuRead = bestOf3([&] {
            return timeTool(QStringLiteral("tar"), {QStringLiteral("-xOf"), path});
        });
        row(qPrintable(QStringLiteral("%1, %2 MiB: read every member (-xOf)")
                           .arg(QLatin1String(kind))
                           .arg(mebibytes)),
            ourRead, theirRead, gnuRead);
    }
    return 0;
}

int plain(qint64 mebibytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.tar"));
    writeBenchArchive<MoxTar>(path, tarWords, mebibytes << 20, 80000, 4);
    const int entries = entryCount(path);
    out << QStringLiteral("plain tar, %1 MiB, %2 entries\n")
               .arg(QFileInfo(path).size() >> 20)
               .arg(entries);
    out << "                                          ours     bsdtar    ratio\n";
    // Both read the file from the page cache: warm it first.
    timeTool(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), path});
    const double ours = bestOf3([&] { return timeOurList(path, entries); });
    const double theirs = bestOf3([&] {
        return timeTool(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), path});
    });
    const double gnu = bestOf3([&] {
        return timeTool(QStringLiteral("tar"), {QStringLiteral("-tf"), path});
    });
    row(qPrintable(QStringLiteral("tar, %1 MiB: list (-tf)").arg(mebibytes)), ours, theirs, gnu);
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
    if (what == QLatin1String("compressed"))
        return compressed(mebibytes > 0 ? mebibytes : 512);
    if (what == QLatin1String("plain"))
        return plain(mebibytes > 0 ? mebibytes : 1024);
    if (what == QLatin1String("all")) {
        const int result = scale();
        compressed(512);
        plain(1024);
        return result;
    }
    std::fprintf(stderr, "usage: bench_tar scale | compressed [MiB] | plain [MiB] | all\n");
    return 2;
}
