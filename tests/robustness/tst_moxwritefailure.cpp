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

QTEST_GUILESS_MAIN(tst_MoxWriteFailure)
#include "tst_moxwritefailure.moc"
