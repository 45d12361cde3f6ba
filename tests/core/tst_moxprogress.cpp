// Progress and cancellation of the long operations (MoxArchiveProgress):
// opening a compressed tar and a 7z archive, extraction, adding local files
// and closing, on archives the real tools make; a cancel leaves nothing
// behind and a named archive as it was.

#include "peertool.h"

#include <MoxArchive/moxarchive.h>
#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxarchiveprogress.h>
#ifdef MOX_HAVE_TAR
#include <MoxArchive/moxtar.h>
#endif
#ifdef MOX_HAVE_COMPRESSION
#include <MoxArchive/moxcompressiondevice.h>
#endif
#ifdef MOX_HAVE_ZIP
#include <MoxArchive/moxzip.h>
#endif
#ifdef MOX_HAVE_SEVENZIP
#include <MoxArchive/mox7zip.h>
#endif

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>

// The format of the row, skipping the row that stands for none built.
#define FETCH_FORMAT(name)                                                                         \
    QFETCH(QString, name);                                                                         \
    if (name.isEmpty())                                                                            \
    QSKIP("none of the formats is part of this build")

namespace {

using Progress = MoxArchiveProgress;

// The library's step: the most work a cancel may still see done.
constexpr qint64 stepSize = 1024 * 1024;
// Six steps long, so that a cancel at two steps falls well inside this one file. It must stay a
// multiple of 4, since init() fills it with whole 32-bit numbers.
constexpr qint64 bigSize = 6 * 1024 * 1024;

// The counters as they stood at one call of the handler. They have to be copied out, because the
// progress object goes on counting. A bytesTotal of -1 means that the total is not known, as when
// a directory is added.
struct Report
{
    Progress::Operation operation;
    Progress::Event event;
    qint64 bytesDone;
    qint64 bytesTotal;
    qint64 entriesDone;
    qint64 entriesTotal;
};

// Records every report and cancels once `when` says so.
struct Recorder
{
    Progress progress;
    QList<Report> reports;
    std::function<bool(const Report &)> when;
    // The report at which cancel() was called.
    std::optional<Report> cancelledAt;

    Recorder()
    {
        // With no interval the reports are not thinned out by time. The tests that count reports
        // or cancel at a given number of bytes rely on this.
        progress.setInterval(0);
        // The handler keeps a pointer to this Recorder, so the Recorder must stay where it was
        // built for as long as an operation can report to it.
        progress.setHandler([this](const Progress &p, Progress::Event event) {
            const Report r{p.operation(),  event,           p.bytesDone(),
                           p.bytesTotal(), p.entriesDone(), p.entriesTotal()};
            reports.append(r);
            // A Recorder cancels once, until a test clears cancelledAt. Finished is left out
            // because the operation is over by then, and a cancel made while nothing runs would
            // stop the next operation instead.
            if (when && !cancelledAt && event != Progress::Finished && when(r)) {
                // Kept before cancel() is called, so that a test can measure how much work was
                // still done after it.
                cancelledAt = r;
                progress.cancel();
            }
        });
    }
    // Keeps the order of the reports. Tests also compare the size of this list with that of all
    // reports, which shows that no other operation has reported in between.
    QList<Report> of(Progress::Operation op) const
    {
        QList<Report> out;
        for (const Report &r : reports) {
            if (r.operation == op)
                out.append(r);
        }
        return out;
    }
};

// Returns null for a format that is not compiled in, which isBuilt() and some tests use as the
// sign to skip. The prefix "tar" takes the compressed names too, so MoxTar serves "tar", "tar.gz"
// and "tar.xz" alike.
std::unique_ptr<MoxArchive> archiveFor(const QString &format, const QString &path)
{
#ifdef MOX_HAVE_TAR
    if (format.startsWith(QLatin1String("tar")))
        return std::make_unique<MoxTar>(path);
#endif
#ifdef MOX_HAVE_ZIP
    if (format == QLatin1String("zip"))
        return std::make_unique<MoxZip>(path);
#endif
#ifdef MOX_HAVE_SEVENZIP
    if (format == QLatin1String("7z"))
        return std::make_unique<Mox7Zip>(path);
#endif
    return nullptr;
}

// Whether this build reads and writes format.
bool isBuilt(const QString &format)
{
#ifndef MOX_HAVE_COMPRESSION
    // archiveFor() would give a MoxTar for these names even without compression, so they have to
    // be ruled out first. Plain "tar" has no dot and passes.
    if (format.startsWith(QLatin1String("tar.")))
        return false;
#endif
    // The path is of no account here: the object is made only to see whether there is one, and is
    // dropped at once.
    return archiveFor(format, QStringLiteral("x")) != nullptr;
}

// Whether an update of format goes through a copy written back at close:
// a tar does so where compression is built, and is appended to in place
// where it is not.
bool writesBackAtClose(const QString &format)
{
#ifndef MOX_HAVE_COMPRESSION
    if (format.startsWith(QLatin1String("tar")))
        return false;
#endif
    // So a 7z archive is rewritten at close, and a tar in builds with compression, while a ZIP
    // file is changed where it lies.
    return format != QLatin1String("zip");
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads like an empty one. A comparison proves something only if
    // one side is known to have contents, as the source's big.bin does.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below dir, relative, sorted.
QStringList filesBelow(const QString &dir)
{
    QStringList out;
    // Hidden files are listed too, so a temporary file with a leading dot does not go unnoticed. A
    // directory that does not exist gives an empty list.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    // The iterator promises no order, and callers compare whole lists with each other.
    out.sort();
    return out;
}

// The reports of one operation: Started first, Finished last, the counts
// never going back.
QString checkSequence(const QList<Report> &reports)
{
    // An empty result means that the sequence is right; any other text says what is wrong with it.
    // The shortest right sequence is two reports, Started and Finished.
    if (reports.size() < 2)
        return QStringLiteral("%1 reports").arg(reports.size());
    if (reports.first().event != Progress::Started || reports.first().bytesDone != 0)
        return QStringLiteral("no Started report at 0 first");
    if (reports.last().event != Progress::Finished)
        return QStringLiteral("no Finished report last");
    for (qsizetype i = 1; i < reports.size(); ++i) {
        if (reports.at(i).bytesDone < reports.at(i - 1).bytesDone ||
            reports.at(i).entriesDone < reports.at(i - 1).entriesDone)
            return QStringLiteral("the counts go back at report %1").arg(i);
        // The last report was checked above and is left out. Of three reports only the one at
        // index 1 is tested here; it has to be Progressed, so a second Started or an early
        // Finished is caught.
        if (i + 1 < reports.size() && reports.at(i).event != Progress::Progressed)
            return QStringLiteral("report %1 is not Progressed").arg(i);
    }
    return QString();
}

} // namespace

// Every row gets a new work directory holding a source tree, and the real command-line tools make
// the archives to read or check the ones written. Most tests attach a Recorder, run one operation,
// then look at the reports, the archive's error and the files on disk. cleanup() adds a check of
// its own after each row.
class tst_MoxProgress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void extract_data();
    void extract();
    void cancelExtract_data();
    void cancelExtract();
    void cancelFromAnotherThread();
    void cancelBeforeTheOperation();
    void create_data();
    void create();
    void addLocalFileReachesTotal();
    void observerLeavesOutputAlone_data();
    void observerLeavesOutputAlone();
    void cancelCreate_data();
    void cancelCreate();
    void cancelClose_data();
    void cancelClose();
    void closeOnDeviceFinishes();
    void cancelInPlaceUpdate_data();
    void cancelInPlaceUpdate();
    void open_data();
    void open();
    void cancelOpen_data();
    void cancelOpen();
#ifdef MOX_HAVE_TAR
    void readOnce_data();
    void readOnce();
    void cancelReadOnce_data();
    void cancelReadOnce();
#endif
    void reportsAreBounded();
    void abandonedStreamHasNoEnd_data();
    void abandonedStreamHasNoEnd();

private:
    void addFormatRows(const QStringList &formats);
    // Makes `name` in work from the fixture tree with the real tool of format.
    QString peerArchive(const QString &format, const QString &name, const QString &from);
    // target.<format> in work, made by the real tool of other contents
    // than the fixture's, for a write over it.
    QString previousArchive(const QString &format);
    // The archive opened by open() and cancelOpen().
    QString openFixture(const QString &format);
    // TMPDIR points here from initTestCase() on, and cleanup() expects to find the folder empty.
    QString tempCopies() const
    {
        return base.filePath(QStringLiteral("tmp"));
    }

    // Holds both the work directories and the folder for temporary copies. It is declared before
    // work, so that a work directory still there is removed before the folder around it.
    QTemporaryDir base;
    std::unique_ptr<QTemporaryDir> work;
    QString src;
    // The contents of the four files together: 6291456 + 6 + 5 + 6 = 6291473 bytes.
    qint64 srcBytes = 0;
    // The fixture's files and directories: big.bin, a.txt, sub, sub/b.txt, sub/c.txt.
    static constexpr int srcFiles = 4;
    // One more than srcFiles, for the directory sub. Adding counts directories as entries,
    // extraction counts files only, so the tests need both numbers.
    static constexpr int srcEntries = 5;
};

void tst_MoxProgress::initTestCase()
{
    REQUIRE_PEERS(QStringLiteral("tar"), QStringLiteral("gzip"), QStringLiteral("xz"),
                  QStringLiteral("zip"), QStringLiteral("unzip"), QStringLiteral("7zz"),
                  QStringLiteral("bzip2"), QStringLiteral("zstd"));
    QVERIFY(base.isValid());
    // The temporary copies of compressed tar files land here, apart from
    // those of other tests running meanwhile.
    QVERIFY(QDir(base.path()).mkpath(QStringLiteral("tmp")));
    // On Unix Qt looks up TMPDIR whenever it is asked for the temporary path, so this has to be
    // set before the first archive is opened. base was made earlier and lies in the usual folder.
    qputenv("TMPDIR", QFile::encodeName(tempCopies()));
}

void tst_MoxProgress::init()
{
    // init() runs before every row, not just before every test function, so no row sees files of
    // another.
    work = std::make_unique<QTemporaryDir>(base.filePath(QStringLiteral("work-XXXXXX")));
    QVERIFY(work->isValid());
    src = work->filePath(QStringLiteral("src"));
    QVERIFY(QDir().mkpath(src + QStringLiteral("/sub")));
    // Incompressible, so that a compressed file is as long as its contents
    // and its position moves on through the whole decoding.
    QByteArray big(bigSize, Qt::Uninitialized);
    // The fixed seed gives the same contents in every row and every run.
    QRandomGenerator rng(29);
    rng.fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
    const QList<std::pair<QString, QByteArray>> files{{QStringLiteral("big.bin"), big},
                                                      {QStringLiteral("a.txt"), "alpha\n"},
                                                      {QStringLiteral("sub/b.txt"), "beta\n"},
                                                      {QStringLiteral("sub/c.txt"), "gamma\n"}};
    // Set back for each row; otherwise the sum would grow by a whole tree each time and no total
    // would match.
    srcBytes = 0;
    for (const auto &[name, data] : files) {
        QFile f(src + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(data), data.size());
        srcBytes += data.size();
    }
}

void tst_MoxProgress::cleanup()
{
    work.reset();
    // No operation leaves a temporary copy behind, cancelled or not.
    QCOMPARE(filesBelow(tempCopies()), QStringList());
}

void tst_MoxProgress::addFormatRows(const QStringList &formats)
{
    // Adds the column itself, so a caller that needs more columns than the format cannot use this
    // and builds its rows by hand.
    QTest::addColumn<QString>("format");
    int rows = 0;
    for (const QString &format : formats) {
        if (isBuilt(format)) {
            QTest::newRow(qPrintable(format)) << format;
            ++rows;
        }
    }
    // A test needs a row to run at all: this one skips (FETCH_FORMAT).
    if (rows == 0)
        QTest::newRow("none built") << QString();
}

// Runs the tool inside from and names the members relative to it, so they are stored as "big.bin"
// and "sub/b.txt". Returns an empty string, after a warning, if the tool fails; callers must check
// for that before they open anything.
QString tst_MoxProgress::peerArchive(const QString &format, const QString &name,
                                     const QString &from)
{
    const QString path = work->filePath(name);
    // tar stores its members in this order. With big.bin first, a cancel after 2 MiB of a
    // sequential pass comes before the small files are reached.
    const QStringList members{QStringLiteral("big.bin"), QStringLiteral("a.txt"),
                              QStringLiteral("sub")};
    MoxTest::PeerRun run;
    // The last branch takes whatever the others did not match, which is just "7z" among the
    // formats the tests pass.
    if (format == QLatin1String("tar"))
        run = MoxTest::runPeer(QStringLiteral("tar"),
                               QStringList{QStringLiteral("-cf"), path} + members, from);
    else if (format == QLatin1String("tar.gz"))
        run = MoxTest::runPeer(QStringLiteral("tar"),
                               QStringList{QStringLiteral("-czf"), path} + members, from);
    else if (format == QLatin1String("tar.xz"))
        run = MoxTest::runPeer(QStringLiteral("tar"),
                               QStringList{QStringLiteral("-cJf"), path} + members, from,
                               QByteArray(), {QStringLiteral("XZ_OPT=-0")});
    else if (format == QLatin1String("zip"))
        run = MoxTest::runPeer(QStringLiteral("zip"),
                               QStringList{QStringLiteral("-qr"), path} + members, from);
    else
        run = MoxTest::runPeer(
            QStringLiteral("7zz"),
            QStringList{QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-mx=1"), path} +
                members,
            from);
    if (!run.ok()) {
        qWarning("%s", qPrintable(run.failure()));
        return QString();
    }
    return path;
}

QString tst_MoxProgress::previousArchive(const QString &format)
{
    // The names big.bin and a.txt are those of the fixture with other contents, so writing over
    // this archive by mistake would show. sub/z.txt exists here alone and tells whether the old
    // members have survived.
    const QString other = work->filePath(QStringLiteral("other"));
    if (!QDir().mkpath(other + QStringLiteral("/sub")))
        return QString();
    for (const char *name : {"big.bin", "a.txt", "sub/z.txt"}) {
        QFile f(other + u'/' + QLatin1String(name));
        if (!f.open(QIODevice::WriteOnly) || f.write("previous contents\n") <= 0)
            return QString();
    }
    return peerArchive(format, QStringLiteral("target.") + format, other);
}

void tst_MoxProgress::extract_data()
{
    addFormatRows({QStringLiteral("tar"), QStringLiteral("tar.gz"), QStringLiteral("zip"),
                   QStringLiteral("7z")});
}

void tst_MoxProgress::extract()
{
    FETCH_FORMAT(format);
    const QString path = peerArchive(format, QStringLiteral("in.") + format, src);
    QVERIFY(!path.isEmpty());
    const auto archive = archiveFor(format, path);
    QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
    Recorder recorder;
    // Attached after open(), so that no Opening report is recorded; the comparison of list sizes
    // below depends on it.
    archive->setProgress(&recorder.progress);
    const QString out = work->filePath(QStringLiteral("out"));
    QVERIFY2(archive->directory()->copyTo(out), qPrintable(archive->errorString()));

    const QList<Report> reports = recorder.of(Progress::Extracting);
    QCOMPARE(reports.size(), recorder.reports.size());
    QVERIFY2(checkSequence(reports).isEmpty(), qPrintable(checkSequence(reports)));
    // Reported on the way, chunk by chunk, not only at the ends.
    QVERIFY(reports.size() >= bigSize / stepSize);
    const Report &last = reports.last();
    QCOMPARE(last.bytesTotal, srcBytes);
    QCOMPARE(last.bytesDone, srcBytes);
    // Four and not five, as the directory sub is created but not counted.
    QCOMPARE(last.entriesTotal, qint64(srcFiles));
    QCOMPARE(last.entriesDone, qint64(srcFiles));
    // The totals are known before the contents are written.
    QCOMPARE(reports.at(1).bytesTotal, srcBytes);
    QVERIFY(recorder.progress.isFinished());
    QVERIFY(!recorder.progress.wasCancelled());
    // The source side is known to hold 6 MiB, so a missing output file fails here.
    QCOMPARE(readAll(out + QStringLiteral("/big.bin")), readAll(src + QStringLiteral("/big.bin")));
}

void tst_MoxProgress::cancelExtract_data()
{
    extract_data();
}

void tst_MoxProgress::cancelExtract()
{
    FETCH_FORMAT(format);
    const QString path = peerArchive(format, QStringLiteral("in.") + format, src);
    QVERIFY(!path.isEmpty());
    const auto archive = archiveFor(format, path);
    QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
    Recorder recorder;
    // Only the big file passes 2 MiB: the cancel comes in its middle.
    recorder.when = [](const Report &r) { return r.bytesDone >= 2 * stepSize; };
    archive->setProgress(&recorder.progress);
    const QString out = work->filePath(QStringLiteral("out"));
    // copyTo() itself has to return false; the kind of failure is then read from the archive.
    QVERIFY(!archive->directory()->copyTo(out));
    QCOMPARE(archive->error(), MoxArchive::CancelledError);
    QCOMPARE(archive->errorString(), QStringLiteral("The operation was cancelled"));
    QVERIFY(recorder.cancelledAt);
    QVERIFY(recorder.progress.wasCancelled());
    // The two calls differ: wasCancelled() speaks of the operation just ended, isCancelRequested()
    // of a cancel still waiting to be taken, and the operation has taken this one.
    QVERIFY(!recorder.progress.isCancelRequested());

    // Within a step of the cancel, and no partial file: what is there is
    // whole, and the big file is not.
    const Report &last = recorder.reports.last();
    QCOMPARE(last.event, Progress::Finished);
    // If the cancel came at 2097152 bytes, the count may end at 3145728 at the latest, which is
    // half of the source.
    QVERIFY2(last.bytesDone - recorder.cancelledAt->bytesDone <= stepSize,
             qPrintable(QString::number(last.bytesDone - recorder.cancelledAt->bytesDone)));
    QVERIFY(last.bytesDone < srcBytes);
    // The small files may or may not have been written before the cancel, depending on the order
    // in the archive, so the test asks only that those present are complete.
    const QStringList left = filesBelow(out);
    QVERIFY2(!left.contains(QStringLiteral("big.bin")), qPrintable(left.join(u' ')));
    for (const QString &name : left)
        QVERIFY2(readAll(out + u'/' + name) == readAll(src + u'/' + name), qPrintable(name));

    // The cancel is used up: the next extraction runs to its end.
    recorder.when = nullptr;
    // Goes into the same folder, over whatever the cancelled run has left there.
    QVERIFY2(archive->directory()->copyTo(out), qPrintable(archive->errorString()));
    QCOMPARE(readAll(out + QStringLiteral("/big.bin")), readAll(src + QStringLiteral("/big.bin")));
}

void tst_MoxProgress::cancelFromAnotherThread()
{
    const QString path = peerArchive(QStringLiteral("zip"), QStringLiteral("in.zip"), src);
    QVERIFY(!path.isEmpty());
    const auto archive = archiveFor(QStringLiteral("zip"), path);
    if (!archive)
        QSKIP("built without ZIP");
    QVERIFY(archive->open(QIODevice::ReadOnly));
    // The extraction waits at its first progress until the other thread
    // has cancelled: a cancel that lands however the threads run.
    QSemaphore reached, cancelled;
    // The handler runs inside copyTo(). It releases reached and then blocks on cancelled, which
    // the other thread releases only after its call to cancel(), so the request is in place before
    // the extraction can go on.
    Progress progress([&](const Progress &p, Progress::Event event) {
        // Waits for a report with bytes done, so that the cancel comes while contents are being
        // written and not before the first of them.
        if (event == Progress::Progressed && p.bytesDone() > 0 && reached.available() == 0 &&
            cancelled.available() == 0) {
            reached.release();
            cancelled.acquire();
        }
    });
    progress.setInterval(0);
    std::thread canceller([&] {
        reached.acquire();
        progress.cancel();
        cancelled.release();
    });
    archive->setProgress(&progress);
    const QString out = work->filePath(QStringLiteral("out"));
    const bool extracted = archive->directory()->copyTo(out);
    // After the expected cancel the count is 0 as well, since the thread has taken its permit. The
    // additional release then does nothing, as nobody waits for it.
    if (reached.available() == 0 && !extracted)
        reached.release(); // the thread is not left waiting
    // Has to come before the checks below: a failing QVERIFY returns from the function, and
    // destroying a std::thread that is not joined ends the program.
    canceller.join();
    QVERIFY(!extracted);
    QCOMPARE(archive->error(), MoxArchive::CancelledError);
    QVERIFY(!QFile::exists(out + QStringLiteral("/big.bin")));
}

void tst_MoxProgress::cancelBeforeTheOperation()
{
    const QString path = peerArchive(QStringLiteral("tar"), QStringLiteral("in.tar"), src);
    QVERIFY(!path.isEmpty());
    const auto archive = archiveFor(QStringLiteral("tar"), path);
    if (!archive)
        QSKIP("built without tar");
    QVERIFY(archive->open(QIODevice::ReadOnly));
    // No handler is set, so this also shows that cancelling works without anyone following the
    // reports.
    Progress progress;
    archive->setProgress(&progress);
    // A cancel while nothing runs stops the next operation before it writes.
    progress.cancel();
    const QString out = work->filePath(QStringLiteral("out"));
    QVERIFY(!archive->directory()->copyTo(out));
    QCOMPARE(archive->error(), MoxArchive::CancelledError);
    // Not even a small file may be there, unlike after a cancel in the middle of an extraction.
    QCOMPARE(filesBelow(out), QStringList());
    // reset() drops one that no operation took.
    progress.cancel();
    progress.reset();
    QVERIFY2(archive->directory()->copyTo(out), qPrintable(archive->errorString()));
    // All four files arrive, which shows that the second request was dropped and not merely
    // delayed.
    QCOMPARE(filesBelow(out).size(), srcFiles);
}

void tst_MoxProgress::create_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("threads");
    // Every format comes once with one thread and once with three. cancelCreate() takes the same
    // rows.
    for (const char *format : {"tar", "tar.gz", "tar.xz", "zip", "7z"}) {
        if (!isBuilt(QLatin1String(format)))
            continue;
        QTest::addRow("%s", format) << QString::fromLatin1(format) << 1;
        QTest::addRow("%s threads", format) << QString::fromLatin1(format) << 3;
    }
}

void tst_MoxProgress::create()
{
    FETCH_FORMAT(format);
    QFETCH(int, threads);
    const QString path = work->filePath(QStringLiteral("made.") + format);
    const auto archive = archiveFor(format, path);
    archive->setThreadCount(threads);
    Recorder recorder;
    archive->setProgress(&recorder.progress);
    // The progress is attached before the archive is opened, yet opening for writing must report
    // nothing: the sum of the two lists further down leaves no room for a third operation.
    QVERIFY(archive->open(QIODevice::WriteOnly));
    // The empty name puts the contents of src at the root of the archive, which is why the tool's
    // output can be compared with src path by path.
    QVERIFY2(archive->addLocalDirectory(src, QString()), qPrintable(archive->errorString()));
    QVERIFY2(archive->close(), qPrintable(archive->errorString()));

    const QList<Report> adding = recorder.of(Progress::Adding);
    QVERIFY2(checkSequence(adding).isEmpty(), qPrintable(checkSequence(adding)));
    QCOMPARE(adding.last().bytesDone, srcBytes);
    // The four files and the directory sub.
    QCOMPARE(adding.last().entriesDone, qint64(srcEntries));
    // A directory is not walked twice for a total.
    QCOMPARE(adding.last().bytesTotal, qint64(-1));
    const QList<Report> closing = recorder.of(Progress::Closing);
    QVERIFY2(checkSequence(closing).isEmpty(), qPrintable(checkSequence(closing)));
    QCOMPARE(recorder.reports.size(), adding.size() + closing.size());

    // What was written is whole for the real tool.
    const QString out = work->filePath(QStringLiteral("peer"));
    QVERIFY(QDir().mkpath(out));
    if (format.startsWith(QLatin1String("tar")))
        PEER_OK(MoxTest::runPeer(QStringLiteral("tar"), {QStringLiteral("-xf"), path}, out));
    else if (format == QLatin1String("zip"))
        PEER_OK(MoxTest::runPeer(QStringLiteral("unzip"), {QStringLiteral("-q"), path}, out));
    else
        PEER_OK(MoxTest::runPeer(QStringLiteral("7zz"),
                                 {QStringLiteral("x"), QStringLiteral("-bd"), path}, out));
    QCOMPARE(readAll(out + QStringLiteral("/big.bin")), readAll(src + QStringLiteral("/big.bin")));
    // Compares the names of all files, so one missing or one too many is found even though only
    // big.bin is compared by contents.
    QCOMPARE(filesBelow(out), filesBelow(src));
}

void tst_MoxProgress::addLocalFileReachesTotal()
{
    const QString path = work->filePath(QStringLiteral("one.zip"));
    const auto archive = archiveFor(QStringLiteral("zip"), path);
    if (!archive)
        QSKIP("built without ZIP");
    Recorder recorder;
    archive->setProgress(&recorder.progress);
    QVERIFY(archive->open(QIODevice::WriteOnly));
    QVERIFY(archive->addLocalFile(src + QStringLiteral("/big.bin"), QStringLiteral("big.bin")));
    const QList<Report> adding = recorder.of(Progress::Adding);
    QVERIFY2(checkSequence(adding).isEmpty(), qPrintable(checkSequence(adding)));
    // For a single file the size is known at once, so already the Started report carries the
    // total. Adding a directory gives -1 instead, as create() checks.
    QCOMPARE(adding.at(0).bytesTotal, bigSize);
    QCOMPARE(adding.at(0).entriesTotal, 1);
    QCOMPARE(adding.last().bytesDone, bigSize);
    QCOMPARE(adding.last().entriesDone, 1);
    // One report for each step at least: 6 MiB / 1 MiB = 6.
    QVERIFY(adding.size() >= bigSize / stepSize);
    QVERIFY(archive->close());
    PEER_OK(MoxTest::runPeer(QStringLiteral("unzip"), {QStringLiteral("-tq"), path}));
}

void tst_MoxProgress::observerLeavesOutputAlone_data()
{
    addFormatRows({QStringLiteral("tar.gz"), QStringLiteral("tar.xz"), QStringLiteral("zip"),
                   QStringLiteral("7z")});
}

void tst_MoxProgress::observerLeavesOutputAlone()
{
    // Followed, the writes reach the format in slices: the archive is the
    // same byte for byte.
    FETCH_FORMAT(format);
    QByteArray written[2];
    // The first turn writes without a progress object, the second with one. Everything else is the
    // same, so a difference in the bytes can come only from being followed.
    for (int followed = 0; followed < 2; ++followed) {
        const QString path = work->filePath(QStringLiteral("%1.%2").arg(followed).arg(format));
        const auto archive = archiveFor(format, path);
        Progress progress;
        if (followed)
            archive->setProgress(&progress);
        QVERIFY(archive->open(QIODevice::WriteOnly));
        QVERIFY(archive->addLocalDirectory(src, QString()));
        QVERIFY(archive->close());
        written[followed] = readAll(path);
        // The gzip header's time is the writing's, and may tick between.
        if (format == QLatin1String("tar.gz") && written[followed].size() > 8)
            written[followed].replace(4, 4, QByteArray(4, '\0'));
    }
    // Two files that could not be read would both be empty and compare equal, so this has to be
    // checked first.
    QVERIFY(!written[0].isEmpty());
    QVERIFY(written[0] == written[1]);
}

void tst_MoxProgress::cancelCreate_data()
{
    create_data();
}

void tst_MoxProgress::cancelCreate()
{
    FETCH_FORMAT(format);
    QFETCH(int, threads);
    // The archive written over is the real tool's, of other contents.
    const QString path = previousArchive(format);
    QVERIFY(!path.isEmpty());
    const QByteArray before = readAll(path);
    // Lists the whole work directory, the source trees included. Compared again at the end, it
    // shows any save file that was left next to the archive.
    const QStringList filesBefore = filesBelow(work->path());

    const auto archive = archiveFor(format, path);
    archive->setThreadCount(threads);
    Recorder recorder;
    // Tests the operation as well as the bytes, so the cancel can fall only into the adding and
    // not into the close that follows.
    recorder.when = [](const Report &r) {
        return r.operation == Progress::Adding && r.bytesDone >= 2 * stepSize;
    };
    archive->setProgress(&recorder.progress);
    QVERIFY(archive->open(QIODevice::WriteOnly));
    QVERIFY(!archive->addLocalDirectory(src, QString()));
    QCOMPARE(archive->error(), MoxArchive::CancelledError);
    QCOMPARE(archive->errorString(), QStringLiteral("The operation was cancelled"));
    QVERIFY(recorder.cancelledAt);
    const QList<Report> adding = recorder.of(Progress::Adding);
    QCOMPARE(adding.last().event, Progress::Finished);
    // Several steps may be on the way to worker threads; still far from all.
    QVERIFY(adding.last().bytesDone < srcBytes);
    // Nothing more is written, and nothing is saved.
    QVERIFY(!archive->writeFile(QStringLiteral("late.txt"), "late"));
    // The archive remembers the cancel: close() fails with the same error, although no new cancel
    // was requested for it.
    QVERIFY(!archive->close());
    QCOMPARE(archive->error(), MoxArchive::CancelledError);

    // The earlier archive is still there byte for byte, even though the path was opened for
    // writing.
    QVERIFY(readAll(path) == before);
    QCOMPARE(filesBelow(work->path()), filesBefore);
}

void tst_MoxProgress::cancelClose_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("mode");
    // ZIP writes its central directory at close, a compressed tar updated
    // compresses its copy back, a 7z archive updated is laid out anew.
    int rows = 0;
    const QList<std::pair<const char *, QIODevice::OpenMode>> modes{
        {"zip", QIODevice::WriteOnly},
        {"tar", QIODevice::ReadWrite},
        {"tar.gz", QIODevice::ReadWrite},
        {"tar.xz", QIODevice::ReadWrite},
        {"7z", QIODevice::ReadWrite}};
    for (const auto &[format, mode] : modes) {
        // The ZIP row writes a new archive and needs no more than the format. The others are
        // updates, and their close has work to cancel only if a copy is written back, which a tar
        // without compression does not do.
        if (isBuilt(QLatin1String(format)) &&
            (mode == QIODevice::WriteOnly || writesBackAtClose(QLatin1String(format)))) {
            // The mode travels as an int because the column is one; the test turns it back into an
            // OpenMode.
            QTest::addRow("%s", format) << QString::fromLatin1(format) << int(mode);
            ++rows;
        }
    }
    if (rows == 0)
        QTest::newRow("none built") << QString() << 0;
}

void tst_MoxProgress::cancelClose()
{
    FETCH_FORMAT(format);
    QFETCH(int, mode);
    const QString path = peerArchive(format, QStringLiteral("target.") + format, src);
    QVERIFY(!path.isEmpty());
    const QByteArray before = readAll(path);
    const QStringList filesBefore = filesBelow(work->path());

    const auto archive = archiveFor(format, path);
    Recorder recorder;
    archive->setProgress(&recorder.progress);
    QVERIFY2(archive->open(QIODevice::OpenMode(mode)), qPrintable(archive->errorString()));
    // The new archive would replace the fixture's at the same path. As the close is cancelled, the
    // fixture's has to stay.
    if (mode == QIODevice::WriteOnly) {
        // Entries enough for the central directory to be written in steps.
        for (int i = 0; i < 50; ++i)
            QVERIFY(archive->writeFile(QStringLiteral("f%1.txt").arg(i), "x"));
    } else {
        QVERIFY(archive->writeFile(QStringLiteral("new.txt"), "new\n"));
    }
    // Set only now, after the entries are written. The first Progressed report of the close
    // triggers the cancel.
    recorder.when = [](const Report &r) {
        return r.operation == Progress::Closing && r.event == Progress::Progressed;
    };
    QVERIFY(!archive->close());
    QCOMPARE(archive->error(), MoxArchive::CancelledError);
    QVERIFY(recorder.cancelledAt);
    const QList<Report> closing = recorder.of(Progress::Closing);
    QCOMPARE(closing.last().event, Progress::Finished);
    // Closing may be counted in entries or in bytes, depending on the format. Where there is a
    // total of entries, that count has to stop short; otherwise the bytes have to.
    if (closing.last().entriesTotal > 0)
        QVERIFY(closing.last().entriesDone < closing.last().entriesTotal);
    else
        QVERIFY(closing.last().bytesDone < closing.last().bytesTotal);

    QVERIFY(readAll(path) == before);
    QCOMPARE(filesBelow(work->path()), filesBefore);
}

void tst_MoxProgress::closeOnDeviceFinishes()
{
    QBuffer buffer;
    // Stays null in a build without ZIP, where the test then skips.
    std::unique_ptr<MoxArchive> archive;
#ifdef MOX_HAVE_ZIP
    archive = std::make_unique<MoxZip>(&buffer);
#endif
    if (!archive)
        QSKIP("built without ZIP");
    Progress progress;
    archive->setProgress(&progress);
    QVERIFY(archive->open(QIODevice::WriteOnly));
    for (int i = 0; i < 3; ++i)
        QVERIFY(archive->writeFile(QStringLiteral("f%1.txt").arg(i), "x"));
    // Stopping would leave the device without a central directory.
    progress.cancel();
    // The request is already waiting when close() begins, and close() still has to succeed.
    // Written to a path, an archive would be dropped at this point and the old file kept; a device
    // has no old state to go back to.
    QVERIFY2(archive->close(), qPrintable(archive->errorString()));
    progress.reset();
    const QString path = work->filePath(QStringLiteral("device.zip"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // unzip is given a path, so the buffer's contents are put into a file for it.
    file.write(buffer.data());
    file.close();
    PEER_OK(MoxTest::runPeer(QStringLiteral("unzip"), {QStringLiteral("-tq"), path}));
}

void tst_MoxProgress::cancelInPlaceUpdate_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("inPlace");
    // A tar file is updated through a copy written back at close, a ZIP
    // file in place.
    int rows = 0;
    for (const auto &[format, inPlace] : {std::pair{"zip", true}, std::pair{"tar", false}}) {
        // Keeps a row only if this build works the way the row says. For zip, true differs from
        // false and the row stays. For tar without compression both are false and the row is
        // dropped.
        if (isBuilt(QLatin1String(format)) && inPlace != writesBackAtClose(QLatin1String(format))) {
            QTest::addRow("%s", format) << QString::fromLatin1(format) << inPlace;
            ++rows;
        }
    }
    if (rows == 0)
        QTest::newRow("none built") << QString() << false;
}

void tst_MoxProgress::cancelInPlaceUpdate()
{
    // Updated in place, there is no save file to discard: the archive keeps
    // its members, and those added before the cancel, and stays readable.
    // Updated through a copy, it stays as it was.
    FETCH_FORMAT(format);
    QFETCH(bool, inPlace);
    const QString path = previousArchive(format);
    QVERIFY(!path.isEmpty());
    const QByteArray before = readAll(path);
    const QStringList filesBefore = filesBelow(work->path());
    const auto archive = archiveFor(format, path);
    Recorder recorder;
    recorder.when = [](const Report &r) {
        return r.operation == Progress::Adding && r.bytesDone >= 2 * stepSize;
    };
    archive->setProgress(&recorder.progress);
    QVERIFY(archive->open(QIODevice::ReadWrite));
    // Finished before the cancel, so in an archive updated in place this member has to survive.
    QVERIFY(archive->writeFile(QStringLiteral("before.txt"), "before\n"));
    QVERIFY(!archive->addLocalFile(src + QStringLiteral("/big.bin"), QStringLiteral("new.bin")));
    QCOMPARE(archive->error(), MoxArchive::CancelledError);
    // close() reports the cancel in both cases. For the ZIP file it nevertheless has to leave an
    // archive that unzip can read, which is tested below.
    QVERIFY(!archive->close());
    QCOMPARE(archive->error(), MoxArchive::CancelledError);
    if (!inPlace) {
        QVERIFY(readAll(path) == before);
        QCOMPARE(filesBelow(work->path()), filesBefore);
        return;
    }

    const QString out = work->filePath(QStringLiteral("peer"));
    QVERIFY(QDir().mkpath(out));
    PEER_OK(MoxTest::runPeer(QStringLiteral("unzip"), {QStringLiteral("-q"), path}, out));
    // A member of the earlier archive that the update never touched.
    QCOMPARE(readAll(out + QStringLiteral("/sub/z.txt")), QByteArray("previous contents\n"));
    QCOMPARE(readAll(out + QStringLiteral("/before.txt")), QByteArray("before\n"));
    // The member that was being added when the cancel came must not be listed, not even with part
    // of its contents.
    QVERIFY(!QFile::exists(out + QStringLiteral("/new.bin")));
}

void tst_MoxProgress::open_data()
{
    addFormatRows({QStringLiteral("tar.gz"), QStringLiteral("tar.xz"), QStringLiteral("7z")});
}

QString tst_MoxProgress::openFixture(const QString &format)
{
    // The compressed tar files use the ordinary fixture, whose random contents already give the
    // decoder enough to report on.
    if (format != QLatin1String("7z"))
        return peerArchive(format, QStringLiteral("in.") + format, src);
    // A 7z archive whose encoded header takes several steps to decode:
    // many names.
    const QString dir = work->filePath(QStringLiteral("many"));
    if (!QDir().mkpath(dir + QStringLiteral("/sub")))
        return QString();
    for (int i = 0; i < 2500; ++i) {
        QFile f(dir + QStringLiteral("/%1-a-name-long-enough-to-fill-the-header.txt").arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray::number(i)) <= 0)
            return QString();
    }
    // Created empty, as only the names matter here: open() and cancelOpen() look up a.txt
    // afterwards, whichever format they test.
    for (const char *name : {"big.bin", "a.txt"}) {
        QFile f(dir + u'/' + QLatin1String(name));
        if (!f.open(QIODevice::WriteOnly))
            return QString();
    }
    const QString path = work->filePath(QStringLiteral("in.7z"));
    const MoxTest::PeerRun run =
        MoxTest::runPeer(QStringLiteral("7zz"),
                         {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-mx=1"), path,
                          QStringLiteral(".")},
                         dir);
    return MoxTest::succeeded(run) ? path : QString();
}

void tst_MoxProgress::open()
{
    FETCH_FORMAT(format);
    const QString path = openFixture(format);
    QVERIFY(!path.isEmpty());
    const auto archive = archiveFor(format, path);
    Recorder recorder;
    // Attached before open(), unlike in the extraction tests, since the opening itself is what is
    // measured.
    archive->setProgress(&recorder.progress);
    QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
    const QList<Report> opening = recorder.of(Progress::Opening);
    QCOMPARE(opening.size(), recorder.reports.size());
    QVERIFY2(checkSequence(opening).isEmpty(), qPrintable(checkSequence(opening)));
    // Started and Finished with at least two Progressed reports between them, so the work is shown
    // to be reported on the way.
    QVERIFY(opening.size() >= 4);
    const Report &last = opening.last();
    QVERIFY(last.bytesTotal > 0);
    QCOMPARE(last.bytesDone, last.bytesTotal);
    // The total is known from the start, and the count runs up to it.
    QCOMPARE(opening.at(1).bytesTotal, last.bytesTotal);
    // The report before Finished. Bytes counted here prove that the count did not jump from 0 to
    // the total at the very end.
    QVERIFY(opening.at(opening.size() - 2).bytesDone > 0);
    // A compressed tar is counted by its position in the file, so the total is the file's size.
    // For 7z the test asks only that there is a total and that it is reached.
    if (format != QLatin1String("7z"))
        QCOMPARE(last.bytesTotal, QFileInfo(path).size());
    QVERIFY(archive->directory()->entry(QStringLiteral("a.txt")));
}

void tst_MoxProgress::cancelOpen_data()
{
    open_data();
}

void tst_MoxProgress::cancelOpen()
{
    FETCH_FORMAT(format);
    const QString path = openFixture(format);
    QVERIFY(!path.isEmpty());
    const auto archive = archiveFor(format, path);
    Recorder recorder;
    // The first Progressed report is enough; how many bytes it stands for differs between the
    // formats.
    recorder.when = [](const Report &r) { return r.event == Progress::Progressed; };
    archive->setProgress(&recorder.progress);
    QVERIFY(!archive->open(QIODevice::ReadOnly));
    QCOMPARE(archive->error(), MoxArchive::CancelledError);
    QCOMPARE(archive->errorString(), QStringLiteral("The operation was cancelled"));
    QVERIFY(!archive->isOpen());
    QVERIFY(recorder.cancelledAt);
    const Report &last = recorder.reports.last();
    QCOMPARE(last.event, Progress::Finished);
    QVERIFY(last.bytesDone < last.bytesTotal);
    // The temporary copy is gone (cleanup() checks the folder).
    // Opened again, the archive reads whole.
    recorder.when = nullptr;
    // The same object is opened a second time, so a cancelled open must leave nothing in it that
    // stands in the way.
    QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
    QVERIFY(archive->directory()->entry(QStringLiteral("a.txt")));
}

#ifdef MOX_HAVE_TAR
void tst_MoxProgress::readOnce_data()
{
    addFormatRows({QStringLiteral("tar"), QStringLiteral("tar.gz"), QStringLiteral("tar.xz")});
}

// A tar read or extracted in one pass reports what is read of its file.
void tst_MoxProgress::readOnce()
{
    FETCH_FORMAT(format);
    const QString path = peerArchive(format, QStringLiteral("in.") + format, src);
    QVERIFY(!path.isEmpty());
    // A MoxTar directly, since the sequential calls are made on that class. There is no open()
    // before them.
    MoxTar tar(path);
    Recorder recorder;
    tar.setProgress(&recorder.progress);
    qint64 read = 0;
    // Returning true asks for the next entry. The device can be null, as for an entry without
    // contents, so it has to be tested before it is read.
    QVERIFY2(tar.readSequentially([&](const MoxArchiveEntry &, const QString &, QIODevice *dev) {
        if (dev)
            read += dev->readAll().size();
        return true;
    }),
             qPrintable(tar.errorString()));
    QCOMPARE(read, srcBytes);
    const QList<Report> reading = recorder.of(Progress::Reading);
    QCOMPARE(reading.size(), recorder.reports.size());
    QVERIFY2(checkSequence(reading).isEmpty(), qPrintable(checkSequence(reading)));
    const Report &last = reading.last();
    QCOMPARE(last.bytesTotal, QFileInfo(path).size());
    // A plain tar may stop before the end of its file, so its count only has to stay within the
    // size. A compressed one has to be read to the last byte, which the next check asks for.
    QVERIFY(last.bytesDone > 0 && last.bytesDone <= last.bytesTotal);
    if (format != QLatin1String("tar"))
        QCOMPARE(last.bytesDone, last.bytesTotal);

    // The Recorder serves both passes; without this the Reading reports would still be in the list
    // and the size comparison below would fail.
    recorder.reports.clear();
    const QString out = work->filePath(QStringLiteral("out"));
    QVERIFY2(tar.extractSequentially(out), qPrintable(tar.errorString()));
    const QList<Report> extracting = recorder.of(Progress::Extracting);
    QCOMPARE(extracting.size(), recorder.reports.size());
    QVERIFY2(checkSequence(extracting).isEmpty(), qPrintable(checkSequence(extracting)));
    QCOMPARE(readAll(out + QStringLiteral("/big.bin")), readAll(src + QStringLiteral("/big.bin")));
}

void tst_MoxProgress::cancelReadOnce_data()
{
    readOnce_data();
}

// A cancel stops the pass: an extraction leaves no partial file, and the
// next pass runs whole.
void tst_MoxProgress::cancelReadOnce()
{
    FETCH_FORMAT(format);
    const QString path = peerArchive(format, QStringLiteral("in.") + format, src);
    QVERIFY(!path.isEmpty());
    MoxTar tar(path);
    Recorder recorder;
    // The bytes counted here are those read of the archive file. As big.bin does not compress and
    // comes first, 2 MiB falls inside it in all three formats.
    recorder.when = [](const Report &r) { return r.bytesDone >= 2 * stepSize; };
    tar.setProgress(&recorder.progress);
    const QString out = work->filePath(QStringLiteral("out"));
    QVERIFY(!tar.extractSequentially(out));
    QCOMPARE(tar.error(), MoxArchive::CancelledError);
    QCOMPARE(tar.errorString(), QStringLiteral("The operation was cancelled"));
    QVERIFY(recorder.cancelledAt);
    QCOMPARE(recorder.reports.last().event, Progress::Finished);
    const QStringList left = filesBelow(out);
    QVERIFY2(!left.contains(QStringLiteral("big.bin")), qPrintable(left.join(u' ')));
    for (const QString &name : left)
        QVERIFY2(readAll(out + u'/' + name) == readAll(src + u'/' + name), qPrintable(name));

    // A Recorder cancels only while cancelledAt is empty, so it must be cleared for the second
    // pass to be cancelled too.
    recorder.cancelledAt.reset();
    recorder.reports.clear();
    int visited = 0;
    QVERIFY(!tar.readSequentially([&](const MoxArchiveEntry &, const QString &, QIODevice *dev) {
        ++visited;
        if (dev)
            dev->readAll();
        return true;
    }));
    QCOMPARE(tar.error(), MoxArchive::CancelledError);
    // The callback returns true every time, so only the cancel can have ended the pass before all
    // five entries were visited.
    QVERIFY(visited < srcEntries);

    // With no condition left the third pass runs through, into the folder that the first one left
    // behind.
    recorder.when = nullptr;
    QVERIFY2(tar.extractSequentially(out), qPrintable(tar.errorString()));
    QCOMPARE(readAll(out + QStringLiteral("/big.bin")), readAll(src + QStringLiteral("/big.bin")));
}
#endif

void tst_MoxProgress::reportsAreBounded()
{
    const QString path = peerArchive(QStringLiteral("tar.gz"), QStringLiteral("in.tar.gz"), src);
    QVERIFY(!path.isEmpty());
    if (!isBuilt(QStringLiteral("tar.gz")))
        QSKIP("built without tar or compression");
    const auto archive = archiveFor(QStringLiteral("tar.gz"), path);
    int progressed = 0;
    Progress progress([&](const Progress &, Progress::Event event) {
        // Adds 1 for a Progressed report and 0 for Started and Finished, which are not held to the
        // interval.
        progressed += event == Progress::Progressed;
    });
    progress.setInterval(40);
    archive->setProgress(&progress);
    // One timer covers both the opening and the extraction. If they take 400 ms together, the
    // limit below is 400 / 40 + 2 = 12 reports.
    QElapsedTimer timer;
    timer.start();
    QVERIFY(archive->open(QIODevice::ReadOnly));
    QVERIFY(archive->directory()->copyTo(work->filePath(QStringLiteral("out"))));
    // At most one report per interval, however fast the machine.
    QVERIFY2(progressed <= timer.elapsed() / 40 + 2, qPrintable(QString::number(progressed)));
    QVERIFY(progress.isFinished());
}

void tst_MoxProgress::abandonedStreamHasNoEnd_data()
{
#ifdef MOX_HAVE_COMPRESSION
    // The compression type is stored as an int and cast back in the test. Only gzip and xz have
    // rows with several threads.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("threads");
    QTest::newRow("gzip") << int(MoxCompressionDevice::GZip) << QStringLiteral("gzip") << 1;
    QTest::newRow("gzip threads") << int(MoxCompressionDevice::GZip) << QStringLiteral("gzip") << 3;
    QTest::newRow("xz") << int(MoxCompressionDevice::Xz) << QStringLiteral("xz") << 1;
    QTest::newRow("xz threads") << int(MoxCompressionDevice::Xz) << QStringLiteral("xz") << 3;
    QTest::newRow("zstd") << int(MoxCompressionDevice::Zstd) << QStringLiteral("zstd") << 1;
    QTest::newRow("bzip2") << int(MoxCompressionDevice::BZip2) << QStringLiteral("bzip2") << 1;
#endif
}

void tst_MoxProgress::abandonedStreamHasNoEnd()
{
#ifndef MOX_HAVE_COMPRESSION
    // Without compression the data function adds no columns, and Qt Test then runs this body once
    // without a row. The skip therefore has to come before any QFETCH.
    QSKIP("built without compression");
#else
    // What a discarded save file gets from the compressed tar on it: the
    // stream abandoned is no whole stream for the real tool, the one closed
    // is.
    QFETCH(int, type);
    QFETCH(QString, tool);
    QFETCH(int, threads);
    // 39 bytes repeated 30000 times make 1170000 bytes of text.
    const QByteArray text = QByteArray("some text to compress, again and again\n").repeated(30000);
    for (const bool abandoned : {false, true}) {
        // New for each turn, so the abandoned stream cannot borrow anything from the complete one
        // written before it.
        QBuffer buffer;
        MoxCompressionDevice dev(&buffer, MoxCompressionDevice::CompressionType(type));
        dev.setThreadCount(threads);
        QVERIFY(dev.open(QIODevice::WriteOnly));
        QCOMPARE(dev.write(text), text.size());
        if (abandoned) {
            // Closes the device without completing the stream and leaves AbortError, while close()
            // below completes it and leaves no error.
            dev.abandon();
            QCOMPARE(dev.error(), QFileDevice::AbortError);
        } else {
            dev.close();
            QCOMPARE(dev.error(), QFileDevice::NoError);
        }
        QVERIFY(!dev.isOpen());
        // The tool reads the stream from its standard input and writes the decoded text to its
        // standard output, so no file is involved.
        const MoxTest::PeerRun run =
            MoxTest::runPeer(tool, {QStringLiteral("-dc")}, QString(), buffer.data());
        if (abandoned)
            QVERIFY2(!run.ok() || run.out != text, qPrintable(tool));
        else
            PEER_OK(run);
        // Holds for both turns: the full text must come out of the closed stream, and must not
        // come out of the abandoned one even if the tool also reports a failure.
        QCOMPARE(run.out == text, !abandoned);
    }
#endif
}

QTEST_GUILESS_MAIN(tst_MoxProgress)
#include "tst_moxprogress.moc"
