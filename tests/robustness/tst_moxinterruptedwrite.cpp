// A process that writes an archive by file name over an existing archive is
// killed with SIGKILL in the middle of writing. The existing archive must be
// unchanged afterwards, and nothing but the save file's own temporary file
// may be left beside it.

#include "robustnesstest.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace MoxTest;
using namespace Robustness;

namespace {

constexpr int MembersBeforeHalfway = 24;
constexpr int MemberSize = 96 * 1024;
constexpr int MaxMembers = 4000;

// The child: writes members over fileName, says "halfway" after a while and
// goes on writing until it is killed. It never reaches close().
int writeUntilKilled(const QString &format, const QString &fileName)
{
    std::unique_ptr<MoxArchive> archive = createArchive(format, nullptr, fileName);
    if (!archive || !archive->open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "child: cannot open %s\n", qPrintable(fileName));
        return 1;
    }
    for (int i = 0; i < MaxMembers; ++i) {
        const QString name = QStringLiteral("member%1.bin").arg(i);
        if (!archive->writeFile(name, patterned(MemberSize, i))) {
            std::fprintf(stderr, "child: %s\n", qPrintable(archive->errorString()));
            return 1;
        }
        if (i + 1 == MembersBeforeHalfway) {
            std::printf("halfway\n");
            std::fflush(stdout);
        }
    }
    for (;;)
        pause();
}

} // namespace

class tst_MoxInterruptedWrite : public QObject
{
    Q_OBJECT

private slots:
    void killedWriterLeavesArchiveUnchanged_data();
    void killedWriterLeavesArchiveUnchanged();
};

void tst_MoxInterruptedWrite::killedWriterLeavesArchiveUnchanged_data()
{
    QTest::addColumn<QString>("format");
    const QStringList formats =
        formatsInBuild({QStringLiteral("zip"), QStringLiteral("tar.gz"), QStringLiteral("7z")});
    for (const QString &format : std::as_const(formats))
        QTest::newRow(qPrintable(format)) << format;
    if (formats.isEmpty())
        QTest::newRow("no writable format in this build") << QString();
}

void tst_MoxInterruptedWrite::killedWriterLeavesArchiveUnchanged()
{
    QFETCH(QString, format);
    if (format.isEmpty())
        QSKIP("no writable format in this build");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("existing.") + format);

    // The existing archive, written by the library.
    {
        std::unique_ptr<MoxArchive> archive = createArchive(format, nullptr, target);
        if (!archive)
            QFAIL("no writer for this format");
        QVERIFY(archive->open(QIODevice::WriteOnly));
        QVERIFY(archive->writeFile(QStringLiteral("old.txt"), QByteArray("the old contents\n")));
        QVERIFY(archive->close());
    }
    const QByteArray before = readFile(target);
    QVERIFY(!before.isEmpty());

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--write-until-killed"), format, target});
    QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
    QByteArray said;
    while (!said.contains("halfway\n") && child.state() == QProcess::Running) {
        child.waitForReadyRead(1000);
        said += child.readAllStandardOutput();
    }
    QVERIFY2(said.contains("halfway\n"), child.readAllStandardError().constData());
    // Every format streams to the file: there is data on disk by now, in a
    // file the child holds open below the target's folder.
    {
        qint64 written = 0;
        const QString fds = QStringLiteral("/proc/%1/fd").arg(child.processId());
        const QStringList entries = QDir(fds).entryList(QDir::Files | QDir::System);
        for (const QString &fd : entries) {
            const QString link = QFile::symLinkTarget(fds + QLatin1Char('/') + fd);
            if (link.startsWith(dir.path()))
                written = qMax(written, QFileInfo(fds + QLatin1Char('/') + fd).size());
        }
        QVERIFY2(written > 0, "the child has written nothing yet");
    }
    QCOMPARE(::kill(pid_t(child.processId()), SIGKILL), 0);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    QCOMPARE(readFile(target), before);
    // A save file that cannot stay unnamed leaves <name>.XXXXXX behind.
    const QRegularExpression saveFileOwn(QStringLiteral("^") +
                                         QRegularExpression::escape(QFileInfo(target).fileName()) +
                                         QStringLiteral("\\.[A-Za-z0-9]{6}$"));
    const QStringList left =
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : left) {
        QVERIFY2(name == QFileInfo(target).fileName() || saveFileOwn.match(name).hasMatch(),
                 qPrintable(QStringLiteral("left beside the archive: ") + name));
    }

    // And it still reads as before.
    std::unique_ptr<MoxArchive> archive = createArchive(format, nullptr, target);
    if (!archive)
        QFAIL("no reader for this format");
    QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
    const MoxArchiveFile *old = archive->directory()->file(QStringLiteral("old.txt"));
    QVERIFY(old);
    QCOMPARE(old->data(), QByteArray("the old contents\n"));
    QCOMPARE(archive->directory()->entries().size(), 1);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("mox.archive*=false"));
    if (argc == 4 && qstrcmp(argv[1], "--write-until-killed") == 0)
        return writeUntilKilled(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    tst_MoxInterruptedWrite test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_moxinterruptedwrite.moc"
