/*
 * Runs an external program to its end in one blocking call and packs what came of it into a single
 * value. runPeer looks the program up on the search path, starts it, hands over the input, waits,
 * and then collects both outputs and the exit code. A step that goes wrong leaves a readable text
 * in failure, and ok() and PEER_OK look at that text alone, so tests need not compare exit codes.
 */
#ifndef PEERTOOLS_H
#define PEERTOOLS_H

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// Runs the real ZIP tools (Info-ZIP, bsdtar, Python) for the interop tests.
struct PeerRun
{
    // Stays -1 when the program is not found or does not start, and is -1 after a crash too.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString failure; // empty when the tool ran and exited with 0

    bool ok() const { return failure.isEmpty(); }
};

inline PeerRun runPeer(const QString &program, const QStringList &args,
                       const QString &workingDirectory = QString(),
                       const QByteArray &input = QByteArray(),
                       const QStringList &environment = QStringList())
{
    PeerRun run;
    const QString exe = QStandardPaths::findExecutable(program);
    if (exe.isEmpty()) {
        run.failure = QStringLiteral("peer tool %1 not found; ./make.sh installs it").arg(program);
        return run;
    }
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    if (!environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &assignment : environment) {
            // Splits at the first equals sign, so a value may hold more of them: A=b=c sets A to
            // b=c.
            const int eq = assignment.indexOf(QLatin1Char('='));
            env.insert(assignment.left(eq), assignment.mid(eq + 1));
        }
        process.setProcessEnvironment(env);
    }
    process.start(exe, args);
    if (!process.waitForStarted()) {
        run.failure = QStringLiteral("%1 did not start").arg(program);
        return run;
    }
    if (!input.isEmpty())
        process.write(input);
    // Gives the child the end of its standard input, also when there was nothing to write; a tool
    // that reads its input to the end would otherwise keep waiting.
    process.closeWriteChannel();
    process.waitForFinished(600000);
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (run.exitCode != 0) {
        run.failure = QStringLiteral("%1 %2 exited with %3: %4")
                          .arg(program, args.join(QLatin1Char(' ')))
                          .arg(run.exitCode)
                          .arg(QString::fromLocal8Bit(run.err + run.out).left(2000));
    }
    return run;
}

// QVERIFY2 returns from the function it stands in, so this has to be a macro; the reference makes
// a runPeer call passed as the argument run once.
#define PEER_OK(run)                                                                               \
    do {                                                                                           \
        const PeerRun &peerRun_ = (run);                                                           \
        QVERIFY2(peerRun_.ok(), qPrintable(peerRun_.failure));                                     \
    } while (false)

#endif
