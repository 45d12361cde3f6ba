#ifndef COMPRESSIONTESTUTIL_H
#define COMPRESSIONTESTUTIL_H

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTest>

// Runs of text-like words alternating with runs of random bytes, so that the
// coders meet both compressible and incompressible input.
inline QByteArray mixedPayload(qsizetype size, quint32 seed = 1)
{
    static const char *const words[] = {"archive ", "stream ",  "block ",   "deflate ",
                                        "header\n", "0123456 ", "trailer ", "entry\n"};
    quint32 x = seed;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x;
    };
    QByteArray out;
    out.reserve(size + 2000);
    while (out.size() < size) {
        if ((next() >> 28) < 10) {
            for (int i = 0; i < 150; ++i)
                out += words[next() >> 29];
        } else {
            for (int i = 0; i < 1000; ++i)
                out += char(next() >> 24);
        }
    }
    out.truncate(size);
    return out;
}

struct ToolResult
{
    bool started = false;
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a peer tool with `input` on its standard input.
inline ToolResult runTool(const QString &program, const QStringList &args,
                          const QByteArray &input = QByteArray())
{
    ToolResult r;
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(20000))
        return r;
    r.started = true;
    process.write(input);
    process.closeWriteChannel();
    r.finished = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
    r.exitCode = process.exitCode();
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

// A missing peer is a failure: ./make.sh installs every tool the tests use.
#define RUN_TOOL(result, program, args, input)                                                     \
    const ToolResult result = runTool(program, args, input);                                       \
    QVERIFY2(result.started,                                                                       \
             qPrintable(QStringLiteral("peer tool %1 could not be started; ./make.sh installs it") \
                            .arg(program)));                                                       \
    QVERIFY2(result.finished, qPrintable(QStringLiteral("%1 did not finish").arg(program)))

// Runs a tool that must succeed and returns its output in `out`.
#define RUN_TOOL_OK(output, program, args, input)                                                  \
    QByteArray output;                                                                             \
    {                                                                                              \
        RUN_TOOL(toolResult_, program, args, input);                                               \
        QVERIFY2(toolResult_.exitCode == 0,                                                        \
                 qPrintable(QStringLiteral("%1 %2 failed: %3")                                     \
                                .arg(program, args.join(QLatin1Char(' ')),                         \
                                     QString::fromLocal8Bit(toolResult_.err))));                   \
        output = toolResult_.out;                                                                  \
    }

#endif
