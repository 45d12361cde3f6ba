// Members that share a path, in archives made by the real tools: the library
// ends with what the peer's own extraction leaves on disk (the last member),
// and a member the tree cannot take is left out without failing the open.
#include "peertool.h"
#include "treecollect.h"

#include <MoxArchive/moxarchive.h>
#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxarchiveformat.h>
#ifdef MOX_HAVE_TAR
#include <MoxArchive/moxtar.h>
#endif
#ifdef MOX_HAVE_ZIP
#include <MoxArchive/moxzip.h>
#endif
#ifdef MOX_HAVE_SEVENZIP
#include <MoxArchive/mox7zip.h>
#endif
#ifdef MOX_HAVE_AR
#include <MoxArchive/moxar.h>
#endif

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

#include <zlib.h>

using namespace MoxTest;

class tst_MoxDuplicates : public QObject
{
    Q_OBJECT
private slots:
    void sharedPaths_data();
    void sharedPaths();
    void sevenZipFileAgain();
};

namespace {

// Runs a peer tool; empty when it exited with expectedExit, else what went
// wrong.
QString run(const QString &program, const QStringList &args, const QString &dir,
            int expectedExit = 0)
{
    return runPeer(program, args, dir).failure(expectedExit);
}

// A step: "f path contents", "d path mode" (octal) or "l path target".
struct Step
{
    QChar kind;
    QString path;
    QString arg;
};

Step parse(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    return {parts.at(0).at(0), parts.at(1), parts.value(2)};
}

// Puts the step's item into dir (its parents as plain directories).
bool stage(const Step &step, const QString &dir)
{
    const Node node = step.kind == QLatin1Char('d')   ? Node::directory(step.arg.toUInt(nullptr, 8))
                      : step.kind == QLatin1Char('l') ? Node::link(step.arg)
                                                      : Node::file(step.arg.toUtf8());
    return makeTree(dir, {{step.path, node}});
}

// Lines "path d<mode>", "path f=<contents>", "path l><target>", sorted.
QStringList describe(const Tree &tree)
{
    QStringList lines;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it->kind == 'l')
            lines << it.key() + QStringLiteral(" l>") + it->target;
        else if (it->kind == 'd')
            lines << it.key() + QStringLiteral(" d") + QString::number(it->mode, 8);
        else
            lines << it.key() + QStringLiteral(" f=") + QString::fromUtf8(it->data);
    }
    lines.sort();
    return lines;
}

// Python's zipfile writes a second member of a name (with a warning) where
// zip refuses; the modes are given as Unix attributes.
const char zipScript[] = R"(
import sys, zipfile, warnings
warnings.simplefilter('ignore')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for step in sys.argv[2:]:
        kind, path, arg = (step.split(' ', 2) + [''])[:3]
        if kind == 'd':
            info = zipfile.ZipInfo(path + '/')
            info.external_attr = ((0o40000 | int(arg, 8)) << 16) | 0x10
        else:
            info = zipfile.ZipInfo(path)
            info.external_attr = (0o120777 if kind == 'l' else 0o100644) << 16
        info.create_system = 3
        z.writestr(info, arg if kind != 'd' else b'')
)";

// Makes the archive from the steps with the format's tool, one step after
// the other, and extracts it with the same tool into out; the extraction
// must exit with extractExit.
QString makeAndExtract(const QString &format, const QList<Step> &steps, const QString &dir,
                       QString *archivePath, int extractExit)
{
    const QString out = dir + QStringLiteral("/out");
    QDir().mkpath(out);
    if (format == QLatin1String("zip")) {
        *archivePath = dir + QStringLiteral("/a.zip");
        QStringList args{QStringLiteral("-c"), QString::fromLatin1(zipScript), *archivePath};
        for (const Step &s : steps)
            args << QStringLiteral("%1 %2 %3").arg(s.kind).arg(s.path, s.arg);
        if (QString failure = run(QStringLiteral("python3"), args, dir); !failure.isEmpty())
            return failure;
        if (!QFileInfo::exists(*archivePath))
            return QStringLiteral("python3 made no archive");
        return run(QStringLiteral("unzip"), {"-o", "-q", *archivePath, "-d", out}, dir,
                   extractExit);
    }
    *archivePath =
        dir + (format == QLatin1String("ar") ? QStringLiteral("/a.a") : QStringLiteral("/a.tar"));
    for (int i = 0; i < steps.size(); ++i) {
        // Each step from a directory of its own: the tools append what is
        // on disk, and a second version needs a second disk.
        const QString from = dir + QStringLiteral("/stage") + QString::number(i);
        if (!stage(steps.at(i), from))
            return QStringLiteral("could not stage %1").arg(steps.at(i).path);
        const QString failure =
            format == QLatin1String("ar")
                ? run(QStringLiteral("ar"), {"q", *archivePath, steps.at(i).path}, from)
                : run(QStringLiteral("tar"),
                      {"-rf", *archivePath, "-C", from, "--no-recursion", steps.at(i).path}, dir);
        if (!failure.isEmpty())
            return failure;
    }
    if (format == QLatin1String("ar"))
        return run(QStringLiteral("ar"), {"x", *archivePath}, out, extractExit);
    return run(QStringLiteral("tar"), {"-xf", *archivePath, "-C", out}, dir, extractExit);
}

std::unique_ptr<MoxArchive> openArchive(const QString &format, const QString &path)
{
    return std::unique_ptr<MoxArchive>(MoxArchiveFormat::forName(format).create(path));
}

} // namespace

void tst_MoxDuplicates::sharedPaths_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("tree");
    // The peer's extraction ends with the same tree.
    QTest::addColumn<bool>("peerAgrees");
    // How the peer's extraction exits: GNU tar (2) and unzip (2, or 50 for
    // a file or directory it cannot replace) report the members they could
    // not extract and go on.
    QTest::addColumn<int>("peerExit");
    QTest::addColumn<QString>("warning");

    const QString again =
        QStringLiteral("member %1 appears again; the later one replaces the earlier");
    struct Case
    {
        const char *name;
        QStringList steps;
        QStringList tree;
        QString warning;
        int tarExit = 0;
        int unzipExit = 0;
    };
    const QList<Case> cases = {
        {"file again", {"f a one", "f a two"}, {"a f=two"}, again.arg("a")},
        {"directory again", {"d d 700", "f d/x x", "d d 750"}, {"d d750", "d/x f=x"}, QString()},
        {"directory over file",
         {"f a one", "d a 755", "f a/b b"},
         {"a d755", "a/b f=b"},
         again.arg("a"),
         0,
         2},
        {"file over empty directory", {"d e 755", "f e one"}, {"e f=one"}, again.arg("e"), 0, 50},
        {"file over directory with entries",
         {"d n 755", "f n/x x", "f n one"},
         {"n d755", "n/x f=x"},
         "member n names a directory that has entries; left out",
         2,
         50},
        {"member below a file",
         {"f p one", "f p/c c", "f q two"},
         {"p f=one", "q f=two"},
         "member p/c lies below the file p, which has contents; left out",
         2,
         2},
        {"file over link", {"l s one", "f s two"}, {"s f=two"}, again.arg("s")},
        {"link over file", {"f s one", "l s tgt"}, {"s l>tgt"}, again.arg("s")},
    };
    for (const Case &c : cases) {
#ifdef MOX_HAVE_TAR
        QTest::addRow("tar: %s", c.name)
            << "tar" << c.steps << c.tree << true << c.tarExit << c.warning;
#endif
#ifdef MOX_HAVE_ZIP
        // unzip keeps an earlier directory's mode, and refuses to replace a
        // file by a directory or an empty directory by a file; the library
        // follows GNU tar there.
        const bool unzipAgrees = !QByteArray(c.name).contains("directory") ||
                                 QByteArray(c.name) == "file over directory with entries";
        QTest::addRow("zip: %s", c.name)
            << "zip" << c.steps << c.tree << unzipAgrees << c.unzipExit << c.warning;
#endif
    }
#ifdef MOX_HAVE_AR
    QTest::newRow("ar: file again")
        << "ar" << QStringList{"f a one", "f b x", "f a two"} << QStringList{"a f=two", "b f=x"}
        << true << 0 << again.arg("a");
#endif
}

void tst_MoxDuplicates::sharedPaths()
{
    QFETCH(QString, format);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, tree);
    QFETCH(bool, peerAgrees);
    QFETCH(int, peerExit);
    QFETCH(QString, warning);
    QList<Step> parsed;
    for (const QString &s : std::as_const(steps))
        parsed << parse(s);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString archivePath;
    const QString failure = makeAndExtract(format, parsed, dir.path(), &archivePath, peerExit);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    std::unique_ptr<MoxArchive> archive = openArchive(format, archivePath);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
    const QStringList ours = describe(archiveTree(archive->directory()));
    QCOMPARE(ours, tree);
    if (peerAgrees)
        QCOMPARE(describe(diskTree(dir.filePath(QStringLiteral("out")))), ours);
}

// 7-Zip refuses a second member of a name, so the archive is made with two
// names of the same length and the second renamed in the plain header.
void tst_MoxDuplicates::sevenZipFileAgain()
{
#ifndef MOX_HAVE_SEVENZIP
    QSKIP("built without 7z");
#else
    QTemporaryDir dir;
    QVERIFY(stage({'f', "x/a", "one"}, dir.path()));
    QVERIFY(stage({'f', "y/a", "two"}, dir.path()));
    const QString path = dir.filePath(QStringLiteral("a.7z"));
    QString failure = run(QStringLiteral("7zz"),
                          {"a", "-bd", "-mhc=off", "-mx0", path, "x/a", "y/a"}, dir.path());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QByteArray bytes = readFile(path);
    // Start header: CRC (4) of the next 20 bytes at 8; next header offset
    // (8), size (8) and CRC (4) at 12, the offset counted from byte 32.
    const auto u64 = [&](int at) { return qFromLittleEndian<quint64>(bytes.constData() + at); };
    const qint64 headerStart = 32 + qint64(u64(12));
    const qint64 headerSize = qint64(u64(20));
    QVERIFY(headerStart + headerSize <= bytes.size());
    const QByteArray from = QByteArray("y\0/\0a\0", 6);
    const qsizetype at = bytes.indexOf(from, headerStart);
    QVERIFY(at > 0);
    bytes.replace(at, from.size(), QByteArray("x\0/\0a\0", 6));
    const auto crc = [&](qint64 start, qint64 size) {
        return quint32(
            crc32(0, reinterpret_cast<const Bytef *>(bytes.constData() + start), uInt(size)));
    };
    qToLittleEndian(crc(headerStart, headerSize), bytes.data() + 28);
    qToLittleEndian(crc(12, 20), bytes.data() + 8);
    QVERIFY(writeFile(path, bytes));

    const QString out = dir.filePath(QStringLiteral("out"));
    failure = run(QStringLiteral("7zz"), {"x", "-bd", "-aoa", "-o" + out, path}, dir.path());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    Mox7Zip archive(path);
    QTest::ignoreMessage(QtWarningMsg,
                         "member x/a appears again; the later one replaces the earlier");
    QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
    const QStringList ours = describe(archiveTree(archive.directory()));
    QCOMPARE(ours.filter(QStringLiteral("x/a")), QStringList{"x/a f=two"});
    QCOMPARE(describe(diskTree(out)).filter(QStringLiteral("x/a")),
             ours.filter(QStringLiteral("x/a")));
#endif
}

QTEST_GUILESS_MAIN(tst_MoxDuplicates)
#include "tst_moxduplicates.moc"
