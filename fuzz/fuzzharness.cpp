/*
 * Drives an archive or device through its reading calls and aborts the process when a checked rule
 * is broken, which is how the fuzzer learns of a finding. An archive is opened, its tree walked
 * with each file read through both data() and a device, and a small enough tree is then extracted
 * beside a guard file. A device is drained in uneven chunks and then read after seeks to its edges
 * and beyond. initialize() has to run before anything that uses the scratch folder, since it
 * creates that shared folder.
 */
#include "fuzzharness.h"

#include <MoxArchive/moxarchive.h>
#include <MoxArchive/moxarchiveentry.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Decoding bombs are legitimate input: reading stops after this much.
constexpr qint64 MaxBytesPerFile = 8 * 1024 * 1024;
// data() delivers a member whole, as it should: a sparse member of a few
// header bytes may rightly expand to a gigabyte of holes. Beyond this size
// only the device is read.
constexpr qint64 MaxDataBytes = 64 * 1024 * 1024;
// Extraction is skipped for trees beyond these bounds, to keep the run fast.
constexpr int MaxExtractedEntries = 256;
constexpr qint64 MaxExtractedBytes = 16 * 1024 * 1024;
constexpr qint64 ChunkSize = 64 * 1024;

// Null until initialize() creates it and again once the exit handler has deleted it;
// writeScratchFile() and extractConfined() use it without a check.
QTemporaryDir *scratch = nullptr;
bool printLog = false;

// abort() raises a signal that libFuzzer reports as a crash, keeping the input; a plain exit code
// would not tell which rule broke.
[[noreturn]] void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "fuzz harness: %s %s\n", what, qPrintable(detail));
    std::fflush(stderr);
    std::abort();
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (printLog || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg)
        std::abort();
}

// Bytes are the sizes the entries declare, not what reading them delivered.
struct Totals
{
    int entries = 0;
    qint64 bytes = 0;
};

// Reads up to limit bytes in chunks of varying size and returns the count.
qint64 drain(QIODevice *dev, qint64 limit)
{
    // The sizes are used in turn and the last request is trimmed to the limit: with a limit of 10
    // the full reads are 1, 7 and 2 bytes. Small and odd sizes make reads straddle a decoder's
    // internal block borders.
    static const qint64 sizes[] = {1, 7, 512, 4093, ChunkSize};
    static char buffer[ChunkSize];
    qint64 total = 0;
    for (int i = 0; total < limit; ++i) {
        const qint64 want = qMin(sizes[i % 5], limit - total);
        const qint64 got = dev->read(buffer, want);
        if (got > want)
            fail("read() returned more than asked for");
        if (got <= 0)
            break;
        total += got;
    }
    return total;
}

void readFile(const MoxArchiveFile *file)
{
    const bool wholeData = file->size() <= MaxDataBytes;
    const QByteArray contents = wholeData ? file->data() : QByteArray();

    std::unique_ptr<QIODevice> dev(file->createDevice());
    if (!dev)
        return;
    if (!dev->isOpen() || !dev->isReadable())
        return;
    // Both ways to the contents deliver the same bytes; a reader may give
    // none at all from data() for contents its device fails to deliver.
    if (wholeData && contents.size() < MaxBytesPerFile) {
        QByteArray viaDevice;
        char buffer[4096];
        qint64 got = 0;
        // The loop may run past the limit by part of a buffer. As contents is shorter than the
        // limit, a device that delivers too much still ends up with a different length and is
        // caught.
        while (viaDevice.size() <= MaxBytesPerFile && (got = dev->read(buffer, sizeof buffer)) > 0)
            viaDevice.append(buffer, got);
        // A mismatch is accepted only if the device ended in a read error and data() gave nothing;
        // a partial result from data() has to match even then.
        if (viaDevice != contents && !(got < 0 && contents.isEmpty()))
            fail("createDevice() and data() disagree for", file->name());
        // The comparison has consumed the device, so it is rewound for the chunked reads to start
        // at the first byte.
        dev->seek(0);
    }
    MoxFuzz::exerciseDevice(dev.get(), file->size());
}

Totals walk(const MoxArchiveDirectory *root)
{
    Totals totals;
    // An explicit stack replaces recursion, so a deeply nested archive cannot exhaust the call
    // stack here.
    QList<const MoxArchiveDirectory *> pending{root};
    while (!pending.isEmpty()) {
        const MoxArchiveDirectory *dir = pending.takeLast();
        const QStringList names = dir->entries();
        for (const QString &name : names) {
            const MoxArchiveEntry *entry = dir->entry(name);
            if (!entry)
                continue;
            ++totals.entries;
            (void)entry->permissions();
            (void)entry->date().isValid();
            (void)entry->user().size();
            (void)entry->group().size();
            (void)entry->symLinkTarget().size();
            if (entry->isFile()) {
                const auto *file = static_cast<const MoxArchiveFile *>(entry);
                // A negative size counts as zero, so it cannot offset other files and slip a large
                // tree under the extraction bound.
                totals.bytes += qMax<qint64>(0, file->size());
                readFile(file);
            } else if (entry->isDirectory()) {
                pending.append(static_cast<const MoxArchiveDirectory *>(entry));
            }
        }
    }
    return totals;
}

// Extracts into <outer>/a/b/root beside a guard file and checks that nothing
// but the root's own contents appeared and that the guard is unchanged.
void extractConfined(const MoxArchiveDirectory *root)
{
    const QString outer = scratch->filePath(QStringLiteral("extract"));
    QDir(outer).removeRecursively();
    if (!QDir().mkpath(outer + QStringLiteral("/a/b")))
        fail("cannot create", outer);
    const QString guardPath = outer + QStringLiteral("/guard");
    {
        QFile guard(guardPath);
        if (!guard.open(QIODevice::WriteOnly) || guard.write("guard") != 5)
            fail("cannot write", guardPath);
    }
    // The root lies three levels below outer, so a name climbing one to three levels, such as
    // "../../../x", still lands where the scan below looks.
    const QString dest = outer + QStringLiteral("/a/b/root");
    // The result is ignored because a failed extraction is acceptable; what it left on disk is
    // checked either way.
    root->copyTo(dest, true);

    const QStringList allowed{outer + QStringLiteral("/guard"), outer + QStringLiteral("/a"),
                              outer + QStringLiteral("/a/b"), dest};
    // Without FollowSymlinks the scan lists links but does not enter them, so it stays inside
    // outer. System is needed to list broken links.
    QDirIterator it(outer, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The added slash keeps a sibling such as "root2" from passing as part of the root.
        if (!allowed.contains(path) && !path.startsWith(dest + QLatin1Char('/')))
            fail("extraction escaped its root:", path);
    }
    QFile guard(guardPath);
    if (!guard.open(QIODevice::ReadOnly) || guard.readAll() != "guard")
        fail("extraction changed", guardPath);
    guard.close();
    // Extracted folders may lack write permission; give it back first.
    QDirIterator dirs(outer, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (dirs.hasNext()) {
        const QString path = dirs.next();
        // setPermissions() follows links, so a link is skipped to leave its target's permissions
        // alone.
        if (!QFileInfo(path).isSymLink())
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner);
    }
    QDir(outer).removeRecursively();
}

} // namespace

namespace MoxFuzz {

void initialize()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // QCoreApplication keeps references to argc and argv, so they have to live as long as it does;
    // hence the statics.
    static int argc = 1;
    static char name[] = "moxfuzz";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    printLog = qEnvironmentVariableIntValue("MOX_FUZZ_LOG") != 0;
    qInstallMessageHandler(messageHandler);
    // Debug lines are built too, so that the code forming them runs.
    QLoggingCategory::setFilterRules(QStringLiteral("mox.archive*=true"));
    scratch = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/moxfuzz-XXXXXX"));
    if (!scratch->isValid())
        fail("cannot create a scratch folder in", QDir::tempPath());
    // libFuzzer leaves through exit(); the folder goes with the process.
    std::atexit([] {
        delete scratch;
        scratch = nullptr;
    });
}

// The bytes are not copied, so data must outlive the array; a writer to the array detaches it into
// its own copy first.
QByteArray wrap(const uint8_t *data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A second call with the same name overwrites the earlier file. The file is closed on return, so
// callers can open the path at once.
QString writeScratchFile(const QString &name, const QByteArray &data)
{
    const QString path = scratch->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        fail("cannot write", path);
    return path;
}

void exerciseArchive(MoxArchive &archive)
{
    const bool opened = archive.open(QIODevice::ReadOnly);
    (void)archive.errorString().size();
    if (!archive.isOpen())
        return;
    const MoxArchiveDirectory *root = archive.directory();
    const Totals totals = walk(root);
    // open() can fail and still leave the archive open; such a tree is walked but not extracted.
    if (opened && totals.entries <= MaxExtractedEntries && totals.bytes <= MaxExtractedBytes)
        extractConfined(root);
    archive.close();
}

// Pass -1 as expectedSize when the length is unknown; the count drained then serves as the end for
// the seeks.
void exerciseDevice(QIODevice *dev, qint64 expectedSize)
{
    // One byte more than expected is requested so that reading at the end is tried too. For a size
    // of 100 the limit is 101, and the later seeks go to 0, 50, 99, 100, 200 and 1.
    const qint64 limit =
        expectedSize >= 0 ? qMin(expectedSize + 1, MaxBytesPerFile) : MaxBytesPerFile;
    const qint64 total = drain(dev, limit);
    (void)dev->atEnd();
    (void)dev->bytesAvailable();

    char buffer[64];
    const qint64 end = expectedSize >= 0 ? expectedSize : total;
    if (dev->seek(0))
        (void)dev->read(buffer, sizeof buffer);
    if (end > 1 && end <= MaxBytesPerFile && dev->seek(end / 2))
        (void)dev->read(buffer, sizeof buffer);
    if (end > 0 && end <= MaxBytesPerFile && dev->seek(end - 1))
        (void)dev->read(buffer, sizeof buffer);
    if (dev->seek(qMin(end, MaxBytesPerFile)))
        (void)dev->read(buffer, 1);
    (void)dev->seek(qMin(end, MaxBytesPerFile) + 100);
    (void)dev->read(buffer, 1);
    (void)dev->seek(1);
    (void)dev->read(buffer, sizeof buffer);
    (void)dev->pos();
}

} // namespace MoxFuzz
