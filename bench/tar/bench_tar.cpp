// Tar benchmarks.
//
//   bench_tar scale        write and list plain tars of 10,000 and 100,000
//                          entries; the time per entry must not grow with
//                          the count (within 20%)
//
// Work files go to the system temporary directory (TMPDIR).

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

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
    out << (linear ? "  linear: yes (within 20%)\n" : "  linear: NO (beyond 20%)\n");
    out.flush();
    return linear ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString what = args.value(0, QStringLiteral("scale"));
    if (what == QLatin1String("scale"))
        return scale();
    std::fprintf(stderr, "usage: bench_tar scale\n");
    return 2;
}
