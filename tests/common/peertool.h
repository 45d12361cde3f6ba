#ifndef MOXTEST_PEERTOOL_H
#define MOXTEST_PEERTOOL_H

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

// Runs the real tools (tar, bsdtar, zip, unzip, 7zz, ar, rcc, the
// compressors, python3, and moxarc itself) the tests check the library
// against. A tool that is missing is a failure: ./make.sh installs them all.
namespace MoxTest {

// How long one run of a tool may take before it counts as hung: far more
// than any run here needs, less than ctest gives a whole test.
inline constexpr int PeerTimeoutSeconds = 240;

struct PeerRun
{
    QString command;       // the program and its arguments, for messages
    bool finished = false; // it ran and exited (with any code) in time
    int exitCode = -1;     // -1 unless finished
    QByteArray out;
    QByteArray err;

    bool ok() const { return finished && exitCode == 0; }
    // What went wrong, empty when the tool exited with expectedExit.
    QString failure(int expectedExit = 0) const
    {
        if (finished && exitCode == expectedExit)
            return QString();
        if (!finished)
            return command + QStringLiteral(": ") + QString::fromLocal8Bit(err);
        const QString expected =
            expectedExit == 0 ? QString() : QStringLiteral(" (expected %1)").arg(expectedExit);
        return QStringLiteral("%1 exited with %2%3: %4%5")
            .arg(command)
            .arg(exitCode)
            .arg(expected, QString::fromLocal8Bit(err.right(2000)),
                 QString::fromLocal8Bit(out.right(2000)));
    }
};

// The command line as a message shows it; long arguments (scripts) cut.
inline QString commandLine(const QString &program, const QStringList &args)
{
    QStringList words{program};
    for (const QString &arg : args)
        words << (arg.size() > 80 ? arg.left(77) + QStringLiteral("...") : arg);
    return words.join(QLatin1Char(' '));
}

// The tools of `programs` that are not installed, as a message; empty when
// all are there.
inline QString missingPeers(const QStringList &programs)
{
    QStringList missing;
    for (const QString &p : programs) {
        if (QStandardPaths::findExecutable(p).isEmpty())
            missing << p;
    }
    return missing.isEmpty() ? QString()
                             : QStringLiteral("not installed (./make.sh installs them): ") +
                                   missing.join(QLatin1String(", "));
}

// Runs program (looked up on PATH unless it holds a '/') in workDir with
// input on its standard input, in the test's own environment with the
// NAME=value pairs of environment set and the variables named alone there
// taken out.
inline PeerRun runPeer(const QString &program, const QStringList &args,
                       const QString &workDir = QString(), const QByteArray &input = QByteArray(),
                       const QStringList &environment = QStringList())
{
    PeerRun run;
    run.command = commandLine(program, args);
    const QString exe =
        program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (exe.isEmpty() || !QFileInfo(exe).isExecutable()) {
        run.err = program.toLocal8Bit() + " is not installed (./make.sh installs it)";
        return run;
    }
    QProcess process;
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    if (!environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &assignment : environment) {
            const qsizetype eq = assignment.indexOf(QLatin1Char('='));
            if (eq < 0)
                env.remove(assignment);
            else
                env.insert(assignment.left(eq), assignment.mid(eq + 1));
        }
        process.setProcessEnvironment(env);
    }
    process.start(exe, args);
    if (!process.waitForStarted()) {
        run.err = "did not start: " + process.errorString().toLocal8Bit();
        return run;
    }
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(PeerTimeoutSeconds * 1000)) {
        process.kill();
        process.waitForFinished();
        run.err = "did not finish within " + QByteArray::number(PeerTimeoutSeconds) + " s";
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (process.exitStatus() != QProcess::NormalExit) {
        run.err = "crashed: " + run.err;
        return run;
    }
    run.finished = true;
    run.exitCode = process.exitCode();
    return run;
}

// For helpers outside a test function: whether the run exited with 0,
// saying why not as a warning.
inline bool succeeded(const PeerRun &run)
{
    if (!run.ok())
        qWarning("%s", qPrintable(run.failure()));
    return run.ok();
}

} // namespace MoxTest

// Fails the test, with the command, its exit code and its output, unless
// the run exited with 0.
#define PEER_OK(run)                                                                               \
    do {                                                                                           \
        const MoxTest::PeerRun &peerRun_ = (run);                                                  \
        QVERIFY2(peerRun_.ok(), qPrintable(peerRun_.failure()));                                   \
    } while (false)

// Fails the test, with the command and its output, unless the run exited
// with code.
#define PEER_EXITS(run, code)                                                                      \
    do {                                                                                           \
        const MoxTest::PeerRun &peerRun_ = (run);                                                  \
        QVERIFY2(peerRun_.failure(code).isEmpty(), qPrintable(peerRun_.failure(code)));            \
    } while (false)

// Fails the test unless every tool named is installed.
#define REQUIRE_PEERS(...)                                                                         \
    do {                                                                                           \
        const QString missingPeers_ = MoxTest::missingPeers(QStringList{__VA_ARGS__});             \
        QVERIFY2(missingPeers_.isEmpty(), qPrintable(missingPeers_));                              \
    } while (false)

// Runs a tool that must succeed, with input on its standard input, and
// declares `output` holding what it wrote to its standard output.
#define PEER_OUTPUT(output, program, args, input)                                                  \
    QByteArray output;                                                                             \
    {                                                                                              \
        const MoxTest::PeerRun peerOutputRun_ = MoxTest::runPeer(program, args, QString(), input); \
        PEER_OK(peerOutputRun_);                                                                   \
        output = peerOutputRun_.out;                                                               \
    }

#endif
