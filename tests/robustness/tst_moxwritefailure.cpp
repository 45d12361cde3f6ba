// Writers meeting a device that stops taking bytes: every writer reports the
// failure with a message, close() reports it too, and a file being replaced
// by name keeps its old contents.

#include "robustnesstest.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace MoxTest;
using namespace Robustness;

namespace {

// A buffer that accepts `limit` bytes in total; the write that crosses the
// limit is cut short and every later write fails.
class FailingDevice : public QBuffer
{
public:
    explicit FailingDevice(qint64 limit) : limit(limit) {}

protected:
    qint64 writeData(const char *data, qint64 len) override
    {
        const qint64 room = limit - written;
        if (room <= 0) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        const qint64 n = QBuffer::writeData(data, qMin(len, room));
        if (n > 0)
            written += n;
        return n;
    }

private:
    qint64 limit;
    qint64 written = 0;
};

// Members large enough that buffered file devices flush in the middle.
bool writeMembers(MoxArchive &archive)
{
    return writeSample(archive) &&
           archive.writeFile(QStringLiteral("big.bin"), patterned(200 * 1024, 9)) &&
           archive.writeFile(QStringLiteral("last.txt"), QByteArray("last\n"));
}

// Where a write of `full` bytes gets cut: nothing at all, inside the first
// header, at block boundaries, and spread over the whole output up to its
// last byte.
QList<qint64> limitsFor(qint64 full, int steps)
{
    QList<qint64> limits{0, 1, 10, 100, 511, 512, 513, 1024};
    for (int i = 1; i < steps; ++i)
        limits << full * i / steps;
    limits << full - 1024 << full - 512 << full - 22 << full - 1;
    QList<qint64> result;
    for (qint64 l : std::as_const(limits)) {
        if (l >= 0 && l < full && !result.contains(l))
            result << l;
    }
    return result;
}

bool isMessage(const QString &error)
{
    return !error.isEmpty() && error != QLatin1String("Unknown error");
}

// A buffer that, once armed, takes a single write only up to `refuseFrom`
// and reports the rest as not written; writes before and after pass, as on
// a disk that was full for a moment.
class HiccupDevice : public QBuffer
{
public:
    qint64 refuseFrom = std::numeric_limits<qint64>::max();
    bool hiccupped = false;

protected:
    qint64 writeData(const char *data, qint64 len) override
    {
        if (hiccupped || pos() + len <= refuseFrom)
            return QBuffer::writeData(data, len);
        hiccupped = true;
        const qint64 room = qMax<qint64>(refuseFrom - pos(), 0);
        if (room == 0) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        return QBuffer::writeData(data, room);
    }
};

// The format writes everything at close(): no write call before sees the
// device.
bool writesAtClose(const QString &format)
{
    return format == QLatin1String("7z");
}

// The members an archive whose big member failed half way must still list,
// by our reader and by the format's own tool.
void checkOnlyFirstMember(const QString &format, const QString &path)
{
    std::unique_ptr<MoxArchive> reader = createArchive(format, nullptr, path);
    QVERIFY(reader->open(QIODevice::ReadOnly));
    QCOMPARE(reader->error(), MoxArchive::NoError);
    QCOMPARE(reader->directory()->entries(), QStringList{QStringLiteral("first.txt")});
    const auto *first = static_cast<const MoxArchiveFile *>(
        reader->directory()->entry(QStringLiteral("first.txt")));
    QCOMPARE(first->data(), QByteArray("first\n"));
    PeerRun listed;
    if (format == QLatin1String("tar"))
        listed = runPeer(QStringLiteral("tar"), {QStringLiteral("-tf"), path});
    else
        listed = runPeer(QStringLiteral("unzip"), {QStringLiteral("-Z1"), path});
    PEER_OK(listed);
    QCOMPARE(listed.out, QByteArray("first.txt\n"));
    QVERIFY2(listed.err.isEmpty(), listed.err.constData());
}

struct FileSizeLimit
{
    explicit FileSizeLimit(qint64 bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limited = old;
        limited.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
    rlimit old{};
};

} // namespace

class tst_MoxWriteFailure : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void archiveOnFailingDevice_data();
    void archiveOnFailingDevice();
    void compressionOnFailingDevice_data();
    void compressionOnFailingDevice();
    void namedArchiveOnFullDisk_data();
    void namedArchiveOnFullDisk();
    void memberWriteFailsHalfWay_data();
    void memberWriteFailsHalfWay();
    void namedMemberWriteFailsHalfWay_data();
    void namedMemberWriteFailsHalfWay();
    void sizeNotAsAnnounced_data();
    void sizeNotAsAnnounced();
};

void tst_MoxWriteFailure::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("mox.archive*=false"));
    // Past RLIMIT_FSIZE, writes fail with EFBIG instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
}

void tst_MoxWriteFailure::archiveOnFailingDevice_data()
{
    QTest::addColumn<QString>("format");
    const QStringList formats =
        formatsInBuild({QStringLiteral("tar"), QStringLiteral("zip"), QStringLiteral("7z")});
    for (const QString &format : std::as_const(formats))
        QTest::newRow(qPrintable(format)) << format;
    if (formats.isEmpty())
        QTest::newRow("no writable format in this build") << QString();
}

void tst_MoxWriteFailure::archiveOnFailingDevice()
{
    QFETCH(QString, format);
    if (format.isEmpty())
        QSKIP("no writable format in this build");
    qint64 full = 0;
    {
        FailingDevice dev(std::numeric_limits<qint64>::max());
        dev.open(QIODevice::WriteOnly);
        std::unique_ptr<MoxArchive> archive = createArchive(format, &dev, QString());
        QVERIFY(archive->open(QIODevice::WriteOnly));
        QVERIFY(writeMembers(*archive));
        QVERIFY(archive->close());
        full = dev.data().size();
    }
    for (const qint64 limit : limitsFor(full, 24)) {
        const QByteArray where = format.toUtf8() + " cut at " + QByteArray::number(limit) + " of " +
                                 QByteArray::number(full) + " bytes";
        FailingDevice dev(limit);
        dev.open(QIODevice::WriteOnly);
        std::unique_ptr<MoxArchive> archive = createArchive(format, &dev, QString());
        QVERIFY(archive->open(QIODevice::WriteOnly));
        const bool written = writeMembers(*archive);
        if (!written) {
            QVERIFY2(isMessage(archive->errorString()), where.constData());
            QVERIFY2(archive->error() == MoxArchive::IoError,
                     (where + ": " + archive->errorString().toUtf8()).constData());
        }
        QVERIFY2(!archive->close(), (where + ": close() reported success").constData());
        QVERIFY2(isMessage(archive->errorString()), where.constData());
        QVERIFY2(archive->error() == MoxArchive::IoError,
                 (where + ": " + archive->errorString().toUtf8()).constData());
    }
}

void tst_MoxWriteFailure::compressionOnFailingDevice_data()
{
    QTest::addColumn<int>("type");
#ifdef MOX_HAVE_COMPRESSION
    addWritableStreamFormats();
#else
    QTest::newRow("no compression in this build") << -1;
#endif
}

void tst_MoxWriteFailure::compressionOnFailingDevice()
{
#ifdef MOX_HAVE_COMPRESSION
    QFETCH(int, type);
    const auto t = MoxCompressionDevice::CompressionType(type);
    const QByteArray data = patterned(100 * 1024, 5);
    qint64 full = 0;
    {
        FailingDevice dev(std::numeric_limits<qint64>::max());
        dev.open(QIODevice::WriteOnly);
        MoxCompressionDevice compressing(&dev, false, t);
        QVERIFY(compressing.open(QIODevice::WriteOnly));
        QCOMPARE(compressing.write(data), qint64(data.size()));
        compressing.close();
        QCOMPARE(compressing.error(), QFileDevice::NoError);
        full = dev.data().size();
    }
    for (const qint64 limit : limitsFor(full, 8)) {
        const QByteArray where =
            "cut at " + QByteArray::number(limit) + " of " + QByteArray::number(full) + " bytes";
        FailingDevice dev(limit);
        dev.open(QIODevice::WriteOnly);
        MoxCompressionDevice compressing(&dev, false, t);
        QVERIFY(compressing.open(QIODevice::WriteOnly));
        // Written in pieces, as a caller streaming a file would.
        bool ok = true;
        for (qsizetype pos = 0; ok && pos < data.size(); pos += 10000) {
            const QByteArray piece = data.mid(pos, 10000);
            ok = compressing.write(piece) == piece.size();
        }
        compressing.close();
        QVERIFY2(compressing.error() == QFileDevice::WriteError, where.constData());
        QVERIFY2(isMessage(compressing.errorString()), where.constData());
    }
#else
    QSKIP("no compression in this build");
#endif
}

void tst_MoxWriteFailure::namedArchiveOnFullDisk_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("eighths");
    const QStringList formats = formatsInBuild({QStringLiteral("tar"), QStringLiteral("tar.gz"),
                                                QStringLiteral("zip"), QStringLiteral("7z")});
    for (const QString &f : std::as_const(formats)) {
        for (const int e : {0, 1, 4, 7})
            QTest::addRow("%s, %d/8", qPrintable(f), e) << f << e;
    }
    if (formats.isEmpty())
        QTest::newRow("no writable format in this build") << QString() << 0;
}

// The disk fills up (RLIMIT_FSIZE stands in for it) while an archive is
// written over an existing file by name: the failure is reported, by the
// write that met it or at the latest by close(), and the old file stays.
void tst_MoxWriteFailure::namedArchiveOnFullDisk()
{
    QFETCH(QString, format);
    QFETCH(int, eighths);
    if (format.isEmpty())
        QSKIP("no writable format in this build");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("archive.") + format);
    {
        std::unique_ptr<MoxArchive> archive = createArchive(format, nullptr, target);
        QVERIFY(archive->open(QIODevice::WriteOnly));
        QVERIFY(writeMembers(*archive));
        QVERIFY(archive->close());
    }
    // The file size the disk leaves room for: a part of the whole archive.
    const qint64 limit = QFileInfo(target).size() * eighths / 8;
    const QByteArray old("the archive that was there before");
    QVERIFY(writeFile(target, old));

    bool written = false;
    bool closed = false;
    QString error;
    MoxArchive::ArchiveError kind = MoxArchive::NoError;
    {
        std::unique_ptr<MoxArchive> archive = createArchive(format, nullptr, target);
        FileSizeLimit fileSizeLimit(limit);
        if (archive->open(QIODevice::WriteOnly)) {
            written = writeMembers(*archive);
            error = archive->errorString();
            kind = archive->error();
            closed = archive->close();
            if (written && !closed) {
                error = archive->errorString();
                kind = archive->error();
            }
        } else {
            error = archive->errorString();
            // The save file could not even be made.
            kind =
                archive->error() == MoxArchive::OpenError ? MoxArchive::IoError : archive->error();
        }
    }
    QVERIFY2(!(written && closed), "the full disk went unnoticed");
    QVERIFY2(isMessage(error), qPrintable(error));
    QVERIFY2(kind == MoxArchive::IoError, qPrintable(error));
    QCOMPARE(readFile(target), old);
    const QStringList left =
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(left, QStringList{QFileInfo(target).fileName()});
}

void tst_MoxWriteFailure::memberWriteFailsHalfWay_data()
{
    archiveOnFailingDevice_data();
}

// The device takes part of a write inside a member's data and then works
// again: the member is not whole, so no later call may succeed, not even a
// header or the end of the archive claiming otherwise, and close() fails.
// What the device holds lists the member before, whole.
void tst_MoxWriteFailure::memberWriteFailsHalfWay()
{
    QFETCH(QString, format);
    if (format.isEmpty())
        QSKIP("no writable format in this build");
    const QByteArray big = patterned(256 * 1024, 3);
    const qint64 piece = 64 * 1024;
    HiccupDevice dev;
    dev.open(QIODevice::ReadWrite);
    std::unique_ptr<MoxArchive> archive = createArchive(format, &dev, QString());
    QVERIFY(archive->open(QIODevice::WriteOnly));
    QVERIFY(archive->writeFile(QStringLiteral("first.txt"), QByteArray("first\n")));
    QVERIFY(archive->prepareWriting(QStringLiteral("big.bin"), QString(), QString(), big.size()));
    QVERIFY(archive->writeData(big.constData(), piece));
    // Well past the first piece, and before what compressed data may still
    // be buffered: some later write meets it.
    dev.refuseFrom = dev.size() + 100;
    bool failed = false;
    for (qint64 pos = piece; !failed && pos < big.size(); pos += piece)
        failed = !archive->writeData(big.constData() + pos, piece);
    if (!failed)
        failed = !archive->finishWriting(big.size());
    if (writesAtClose(format)) {
        QVERIFY(!failed);
        QVERIFY(archive->writeFile(QStringLiteral("last.txt"), QByteArray("last\n")));
    } else {
        QVERIFY2(failed, "no write call reported the refused write");
        QVERIFY(dev.hiccupped);
        QCOMPARE(archive->error(), MoxArchive::IoError);
        const QString message = archive->errorString();
        QVERIFY(isMessage(message));
        QVERIFY(!archive->writeData(QByteArray("more")));
        QVERIFY(!archive->finishWriting(big.size()));
        QVERIFY(!archive->writeFile(QStringLiteral("last.txt"), QByteArray("last\n")));
        QVERIFY(!archive->writeDir(QStringLiteral("later")));
        QCOMPARE(archive->error(), MoxArchive::IoError);
        QVERIFY2(archive->errorString().contains(message), qPrintable(archive->errorString()));
    }
    QVERIFY(!archive->close());
    QVERIFY(dev.hiccupped);
    QCOMPARE(archive->error(), MoxArchive::IoError);
    QVERIFY(isMessage(archive->errorString()));
    if (writesAtClose(format))
        return;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("left.") + format);
    QVERIFY(writeFile(path, dev.data()));
    checkOnlyFirstMember(format, path);
}

void tst_MoxWriteFailure::namedMemberWriteFailsHalfWay_data()
{
    QTest::addColumn<QString>("format");
    // A compressed tar meets the disk where its compressor decides; 7z
    // writes at close(), which namedArchiveOnFullDisk() covers.
    const QStringList formats = formatsInBuild({QStringLiteral("tar"), QStringLiteral("zip")});
    for (const QString &format : std::as_const(formats))
        QTest::newRow(qPrintable(format)) << format;
    if (formats.isEmpty())
        QTest::newRow("no writable format in this build") << QString();
}

// The disk is full for one write inside a member's data of an archive
// written by name over an old file: the later calls fail although the disk
// has room again, and the old file stays.
void tst_MoxWriteFailure::namedMemberWriteFailsHalfWay()
{
    QFETCH(QString, format);
    if (format.isEmpty())
        QSKIP("no writable format in this build");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("archive.") + format);
    const QByteArray old("the archive that was there before");
    QVERIFY(writeFile(target, old));
    const QByteArray big = patterned(1024 * 1024, 4);
    const qint64 piece = 256 * 1024;
    std::unique_ptr<MoxArchive> archive = createArchive(format, nullptr, target);
    QVERIFY(archive->open(QIODevice::WriteOnly));
    QVERIFY(archive->writeFile(QStringLiteral("first.txt"), QByteArray("first\n")));
    QVERIFY(archive->prepareWriting(QStringLiteral("big.bin"), QString(), QString(), big.size()));
    QVERIFY(archive->writeData(big.constData(), piece));
    bool failed = false;
    {
        // Pieces larger than the save file's buffer reach the disk at once.
        FileSizeLimit full(archive->device()->pos() + 100);
        failed = !archive->writeData(big.constData() + piece, piece);
    }
    QVERIFY2(failed, "the full disk went unnoticed");
    QCOMPARE(archive->error(), MoxArchive::IoError);
    QVERIFY(!archive->writeData(big.constData() + 2 * piece, piece));
    QVERIFY(!archive->finishWriting(big.size()));
    QVERIFY(!archive->writeFile(QStringLiteral("last.txt"), QByteArray("last\n")));
    QVERIFY(!archive->close());
    QCOMPARE(archive->error(), MoxArchive::IoError);
    QCOMPARE(readFile(target), old);
    const QStringList left =
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(left, QStringList{QFileInfo(target).fileName()});
}

void tst_MoxWriteFailure::sizeNotAsAnnounced_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<int>("written");
    QTest::addColumn<bool>("finishWithAnnounced");
    // tar stores the announced size in the header before the data and
    // refuses any other (tst_moxtar); these record what was written.
    const QStringList formats = formatsInBuild({QStringLiteral("zip"), QStringLiteral("7z")});
    for (const QString &f : std::as_const(formats)) {
        for (const bool announcedAtEnd : {false, true}) {
            const char *end = announcedAtEnd ? "finished with the announced size"
                                             : "finished with the written size";
            QTest::addRow("%s, more, %s", qPrintable(f), end)
                << f << qint64(10) << 3000 << announcedAtEnd;
            QTest::addRow("%s, fewer, %s", qPrintable(f), end)
                << f << qint64(5000) << 700 << announcedAtEnd;
            QTest::addRow("%s, none, %s", qPrintable(f), end)
                << f << qint64(100) << 0 << announcedAtEnd;
        }
    }
    if (formats.isEmpty())
        QTest::newRow("no writable format in this build") << QString() << qint64(0) << 0 << false;
}

// A file written with another size than prepareWriting() announced: the
// archive holds the bytes written, and the files around it stay whole.
void tst_MoxWriteFailure::sizeNotAsAnnounced()
{
    QFETCH(QString, format);
    QFETCH(qint64, announced);
    QFETCH(int, written);
    QFETCH(bool, finishWithAnnounced);
    if (format.isEmpty())
        QSKIP("no writable format in this build");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sized.") + format);
    const QByteArray data = patterned(written, 6);
    {
        std::unique_ptr<MoxArchive> archive = createArchive(format, nullptr, path);
        QVERIFY(archive->open(QIODevice::WriteOnly));
        QVERIFY(archive->writeFile(QStringLiteral("first.txt"), QByteArray("first\n")));
        QVERIFY(
            archive->prepareWriting(QStringLiteral("odd.bin"), QString(), QString(), announced));
        QVERIFY(archive->writeData(data));
        QVERIFY(archive->finishWriting(finishWithAnnounced ? announced : written));
        QVERIFY(archive->writeFile(QStringLiteral("last.txt"), QByteArray("last\n")));
        QVERIFY2(archive->close(), qPrintable(archive->errorString()));
    }
    const QMap<QString, QByteArray> expected{{QStringLiteral("first.txt"), QByteArray("first\n")},
                                             {QStringLiteral("odd.bin"), data},
                                             {QStringLiteral("last.txt"), QByteArray("last\n")}};
    std::unique_ptr<MoxArchive> reader = createArchive(format, nullptr, path);
    QVERIFY(reader->open(QIODevice::ReadOnly));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const auto *file =
            static_cast<const MoxArchiveFile *>(reader->directory()->entry(it.key()));
        QVERIFY2(file && file->isFile(), qPrintable(it.key()));
        QCOMPARE(file->data(), it.value());
    }
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const PeerRun run =
            format == QLatin1String("zip")
                ? runPeer(QStringLiteral("unzip"), {QStringLiteral("-p"), path, it.key()})
                : runPeer(QStringLiteral("7zz"),
                          {QStringLiteral("e"), QStringLiteral("-so"), path, it.key()});
        PEER_OK(run);
        QCOMPARE(run.out, it.value());
    }
}

QTEST_GUILESS_MAIN(tst_MoxWriteFailure)
#include "tst_moxwritefailure.moc"
