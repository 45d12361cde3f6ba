#ifndef SEVENZIPTEST_H
#define SEVENZIPTEST_H

#include <MoxArchive/mox7zip.h>
#include <MoxArchive/moxarchiveentry.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

// Helpers shared by the 7z tests: running the peer tools and building small
// trees on disk to archive with them.
namespace SevenZipTest {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a peer tool; a tool that is missing is a failure of the test (the
// project's set-up installs them all).
inline Run run(const QString &program, const QStringList &args, const QString &workDir = {})
{
    Run r;
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        r.err = QStringLiteral("%1 is not installed (./make.sh installs it)").arg(program).toUtf8();
        return r;
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(path, args);
    if (!p.waitForFinished(240000)) {
        r.err = "did not finish: " + p.errorString().toUtf8();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

#define SZ_RUN(result, program, ...)                                                               \
    const SevenZipTest::Run result = SevenZipTest::run(program, __VA_ARGS__);                      \
    QVERIFY2(result.exitCode == 0,                                                                 \
             qPrintable(QStringLiteral("%1 failed (%2): %3 %4")                                    \
                            .arg(program)                                                          \
                            .arg(result.exitCode)                                                  \
                            .arg(QString::fromUtf8(result.err), QString::fromUtf8(result.out))))

// The peers every 7z test needs; missing ones fail the test.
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

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline quint32 crc32Bytes(const QByteArray &b)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(b.constData()), uInt(b.size())));
}

inline QString readLink(const QString &path)
{
    char buf[4096];
    const ssize_t n = readlink(QFile::encodeName(path).constData(), buf, sizeof buf);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buf, int(n)));
}

inline bool writeFile(const QString &path, const QByteArray &data, int mode = 0644)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return false;
    f.close();
    return chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// Bytes that look like x86 code to a branch converter: plenty of E8/E9 and
// 0F 8x opcodes among other bytes, with some repetition so it compresses.
inline QByteArray codeLikeBytes(int size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray b;
    b.reserve(size);
    while (b.size() < size) {
        switch (rng.bounded(6)) {
        case 0:
            b.append(char(0xE8));
            b.append(QByteArray::number(rng.bounded(4096)).left(4).leftJustified(4, '\0'));
            break;
        case 1:
            b.append(char(0x0F));
            b.append(char(0x80 + rng.bounded(16)));
            b.append(char(rng.bounded(256)));
            break;
        case 2:
            b.append(char(0xE9));
            break;
        default:
            b.append("\x55\x48\x89\xE5\x48\x83\xEC", 7);
            b.append(char(rng.bounded(256)));
        }
    }
    b.truncate(size);
    return b;
}

inline QByteArray textBytes(int size, quint32 seed)
{
    static const char *words[] = {"archive ", "folder ", "stream ", "coder ", "header ", "7z\n"};
    QRandomGenerator rng(seed);
    QByteArray b;
    while (b.size() < size)
        b.append(words[rng.bounded(6)]);
    b.truncate(size);
    return b;
}

inline void setMTime(const QString &path, const QDateTime &t)
{
    QFile f(path);
    f.open(QIODevice::ReadWrite);
    f.setFileTime(t, QFileDevice::FileModificationTime);
}

// A small tree with every kind of member: text, code-like data, an empty
// file, nested and empty directories, a symbolic link, assorted modes and a
// name outside ASCII.
inline bool makeTree(const QString &root)
{
    const QDateTime t = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    bool ok = writeFile(root + "/a.txt", "hello\n", 0644) &&
              writeFile(root + "/bin/tool", codeLikeBytes(300000, 1), 0755) &&
              writeFile(root + "/dir/sub/deep.txt", textBytes(70000, 2), 0600) &&
              writeFile(root + "/empty.txt", QByteArray(), 0640) &&
              writeFile(root + QStringLiteral("/n\u00e4me-\u4e2d.txt"), "unicode\n", 0644) &&
              QDir().mkpath(root + "/emptydir") &&
              QFile::link(QStringLiteral("a.txt"), root + "/link");
    chmod(QFile::encodeName(root + "/emptydir").constData(), 0700);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    QStringList all;
    while (it.hasNext())
        all << it.next();
    // Directories last, so writing into them does not change their times again.
    std::sort(all.begin(), all.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &p : std::as_const(all)) {
        if (!QFileInfo(p).isSymLink())
            setMTime(p, t.addSecs(all.indexOf(p)));
    }
    return ok;
}

// Checks that the archive's tree holds exactly what lies below the local
// root: names, kinds, sizes, contents, modes, link targets and times.
inline void compareTree(const MoxArchiveDirectory *dir, const QString &local,
                        const QString &prefix = QString())
{
    QDir d(local);
    QStringList localNames =
        d.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    QStringList names = dir->entries();
    localNames.sort();
    names.sort();
    QCOMPARE(names, localNames);
    for (const QString &name : std::as_const(names)) {
        const QString path = local + QLatin1Char('/') + name;
        const QFileInfo fi(path);
        const MoxArchiveEntry *e = dir->entry(name);
        QVERIFY2(e, qPrintable(prefix + name));
        struct stat st;
        QCOMPARE(lstat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(QString::number(e->permissions(), 8), QString::number(st.st_mode & 0177777, 8));
        if (fi.isSymLink()) {
            QCOMPARE(e->symLinkTarget(), readLink(path));
            continue;
        }
        QCOMPARE(e->date().toSecsSinceEpoch(), fi.lastModified().toSecsSinceEpoch());
        if (fi.isDir()) {
            QVERIFY2(e->isDirectory(), qPrintable(prefix + name));
            compareTree(static_cast<const MoxArchiveDirectory *>(e), path, prefix + name + '/');
            continue;
        }
        QVERIFY2(e->isFile(), qPrintable(prefix + name));
        const auto *file = static_cast<const MoxArchiveFile *>(e);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray expected = f.readAll();
        QCOMPARE(file->size(), expected.size());
        QVERIFY2(file->data() == expected, qPrintable(prefix + name));
        std::unique_ptr<QIODevice> dev(file->createDevice());
        QVERIFY(dev);
        QVERIFY2(dev->readAll() == expected, qPrintable(prefix + name));
    }
}

// Checks that two local trees hold the same names, kinds, modes, link
// targets, contents and file times.
inline void compareDirs(const QString &expected, const QString &actual)
{
    const auto filter = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    QStringList a = QDir(expected).entryList(filter);
    QStringList b = QDir(actual).entryList(filter);
    a.sort();
    b.sort();
    QCOMPARE(b, a);
    for (const QString &name : std::as_const(a)) {
        const QString pa = expected + QLatin1Char('/') + name;
        const QString pb = actual + QLatin1Char('/') + name;
        struct stat sa, sb;
        QCOMPARE(lstat(QFile::encodeName(pa).constData(), &sa), 0);
        QCOMPARE(lstat(QFile::encodeName(pb).constData(), &sb), 0);
        QCOMPARE(QString::number(sb.st_mode & 0170000, 8),
                 QString::number(sa.st_mode & 0170000, 8));
        if (S_ISLNK(sa.st_mode)) {
            QCOMPARE(readLink(pb), readLink(pa));
            continue;
        }
        QCOMPARE(QString::number(sb.st_mode & 07777, 8), QString::number(sa.st_mode & 07777, 8));
        if (S_ISDIR(sa.st_mode)) {
            compareDirs(pa, pb);
            continue;
        }
        QVERIFY2(readAll(pa) == readAll(pb), qPrintable(pb));
        QCOMPARE(sb.st_mtime, sa.st_mtime);
    }
}

// Collects the library's warnings while it lives, instead of printing them.
class WarningCatcher
{
public:
    WarningCatcher()
    {
        messages().clear();
        previous = qInstallMessageHandler(handler);
    }
    ~WarningCatcher() { qInstallMessageHandler(previous); }
    QString all() const { return messages().join(QLatin1Char('\n')); }
    static QStringList &messages()
    {
        static QStringList list;
        return list;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &msg)
    {
        if (type == QtWarningMsg)
            messages().append(msg);
    }
    QtMessageHandler previous;
};

} // namespace SevenZipTest

#endif
