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

#include "benchreport.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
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
    const QStringList names = dir->entries();
    for (const QString &name : names) {
        const MoxArchiveEntry *e = dir->entry(name);
        ++n;
        if (e->isDirectory())
            n += countEntries(static_cast<const MoxArchiveDirectory *>(e));
    }
    return n;
}

struct ScaleResult
{
    double writeNsPerEntry;
    double listNsPerEntry;
};

// count entries: one directory per 100 files, files of 100 bytes.
ScaleResult scaleRun(const QString &path, int count)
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
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scale.tar"));
    scaleRun(path, 1000); // warm up
    // Best of three, against the noise of a shared machine.
    auto best = [&](int count) {
        ScaleResult result = scaleRun(path, count);
        for (int i = 0; i < 2; ++i) {
            const ScaleResult r = scaleRun(path, count);
            result.writeNsPerEntry = qMin(result.writeNsPerEntry, r.writeNsPerEntry);
            result.listNsPerEntry = qMin(result.listNsPerEntry, r.listNsPerEntry);
        }
        return result;
    };
    const ScaleResult small = best(10000);
    const ScaleResult large = best(100000);
    out << "plain tar, time per entry    10,000 entries   100,000 entries   ratio\n";
    const double writeRatio = large.writeNsPerEntry / small.writeNsPerEntry;
    const double listRatio = large.listNsPerEntry / small.listNsPerEntry;
    out << QStringLiteral("  write                      %1 us         %2 us          %3\n")
               .arg(small.writeNsPerEntry / 1000, 8, 'f', 2)
               .arg(large.writeNsPerEntry / 1000, 8, 'f', 2)
               .arg(writeRatio, 5, 'f', 2);
    out << QStringLiteral("  open and list              %1 us         %2 us          %3\n")
               .arg(small.listNsPerEntry / 1000, 8, 'f', 2)
               .arg(large.listNsPerEntry / 1000, 8, 'f', 2)
               .arg(listRatio, 5, 'f', 2);
    auto within = [](double ratio) { return ratio <= 1.2 && ratio >= 1 / 1.2; };
    const bool linear = within(writeRatio) && within(listRatio);
    for (const bool writing : {true, false}) {
        const double s = (writing ? small.writeNsPerEntry : small.listNsPerEntry) / 1000;
        const double l = (writing ? large.writeNsPerEntry : large.listNsPerEntry) / 1000;
        benchRow({QStringLiteral("tar"),
                  writing ? QStringLiteral("plain tar: write, time per entry")
                          : QStringLiteral("plain tar: open and list, time per entry"),
                  QStringLiteral("100,000 / 10,000 entries"),
                  l / s,
                  QStringLiteral("0.83..1.20"),
                  QStringLiteral("us/entry"),
                  {{QStringLiteral("10,000 entries"), s}, {QStringLiteral("100,000 entries"), l}}});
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
            "archive ", "tar ",  "header ", "block ",    "data ", "stream ", "entry ", "file ",
            "name\n",   "size ", "mode ",   "checksum ", "1234 ", "moxtar ", "path/",  "qt "};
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

// Many small files in directories of 500, and a few large ones filling up
// the rest of totalBytes.
// Members get times a minute apart, as the files of a source tree do.
void writeBenchArchive(const QString &path, qint64 totalBytes, int smallFiles, int largeFiles)
{
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1600000000);
    QFile file(path);
    MoxTar tar(&file);
    if (!tar.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    TextSource text;
    qint64 written = 0;
    quint32 r = 12345;
    for (int i = 0; i < smallFiles; ++i) {
        r = r * 1103515245 + 12345;
        const qint64 size = 256 + (r >> 8) % 8192;
        const QString dir = QStringLiteral("small%1").arg(i / 500, 4, 10, QLatin1Char('0'));
        if (i % 500 == 0)
            tar.writeDir(dir, QString(), QString(), 040755, QDateTime(), base);
        tar.writeFile(dir + QStringLiteral("/file%1.txt").arg(i), text.next(size), 0100644,
                      QString(), QString(), QDateTime(), base.addSecs(60 * i));
        written += size;
    }
    const qint64 largeSize = qMax<qint64>(1, (totalBytes - written) / largeFiles);
    const QByteArray chunk = text.next(1 << 20);
    for (int i = 0; i < largeFiles; ++i) {
        tar.prepareWriting(QStringLiteral("large/file%1.bin").arg(i), QString(), QString(),
                           largeSize, 0100644, QDateTime(), base);
        for (qint64 left = largeSize; left > 0; left -= chunk.size())
            tar.writeData(chunk.constData(), qMin<qint64>(left, chunk.size()));
        tar.finishWriting(largeSize);
    }
    tar.close();
}

// The best of three runs, against the noise of a shared machine.
template <typename Run> double bestOf3(Run run)
{
    double best = run();
    for (int i = 0; i < 2; ++i)
        best = std::min(best, run());
    return best;
}

double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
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
        qFatal("%s failed", qPrintable(program));
    return seconds(timer);
}

void filesByPosition(const MoxArchiveDirectory *dir, QList<const MoxArchiveFile *> &files)
{
    const QStringList names = dir->entries();
    for (const QString &name : names) {
        const MoxArchiveEntry *e = dir->entry(name);
        if (e->isDirectory())
            filesByPosition(static_cast<const MoxArchiveDirectory *>(e), files);
        else if (e->isFile())
            files << static_cast<const MoxArchiveFile *>(e);
    }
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
    writeBenchArchive(plain, mebibytes << 20, 40000, 3);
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
    writeBenchArchive(path, mebibytes << 20, 80000, 4);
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
