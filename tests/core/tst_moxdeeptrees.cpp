// Archives whose members reach ever deeper, each extending the path of the
// one before, made by Python's tarfile and zipfile: the tree takes the
// members down to its depth limit and leaves out the rest, each named in a
// warning, and the open succeeds.
#include "peertool.h"
#include "testfiles.h"
#include "testformat.h"

#include <MoxArchive/moxarchive.h>
#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxarchiveformat.h>

#include <QBuffer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

class tst_MoxDeepTrees : public QObject
{
    Q_OBJECT
private slots:
    void extendingMembers_data();
    void extendingMembers();
    void addLocalDirectoryOnASmallStack();
};

namespace {

// argv: kind, output, then the depths of the members; each member is
// "d/" repeated to its depth, a directory, then a file "f" at the top.
const char script[] = R"(
import sys, tarfile, zipfile, io
kind, out, depths = sys.argv[1], sys.argv[2], [int(x) for x in sys.argv[3:]]
if kind == 'tar':
    mode = 'w:gz' if out.endswith('.gz') else 'w'
    with tarfile.open(out, mode, format=tarfile.PAX_FORMAT) as t:
        for depth in depths:
            info = tarfile.TarInfo('/'.join(['d'] * depth))
            info.type = tarfile.DIRTYPE
            t.addfile(info)
        info = tarfile.TarInfo('f')
        info.size = 3
        t.addfile(info, io.BytesIO(b'top'))
else:
    with zipfile.ZipFile(out, 'w') as z:
        for depth in depths:
            z.writestr('d/' * depth, b'')
        z.writestr('f', b'top')
)";

} // namespace

void tst_MoxDeepTrees::extendingMembers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("fileName");
#if defined(MOX_HAVE_TAR) && defined(MOX_HAVE_COMPRESSION)
    QTest::newRow("tar.gz") << "tar"
                            << "deep.tar.gz";
#elif defined(MOX_HAVE_TAR)
    QTest::newRow("tar") << "tar"
                         << "deep.tar";
#endif
#ifdef MOX_HAVE_ZIP
    QTest::newRow("zip") << "zip"
                         << "deep.zip";
#endif
}

void tst_MoxDeepTrees::extendingMembers()
{
    if (!QTest::currentDataTag())
        QSKIP("no format of this build reads these archives");
    QFETCH(QString, kind);
    QFETCH(QString, fileName);
    QTemporaryDir dir;
    const QString path = dir.filePath(fileName);
    const int limit = MoxArchiveDirectory::MaxDepth;
    const QStringList depths{QString::number(limit / 2), QString::number(limit),
                             QString::number(limit + 1), QString::number(3 * limit)};
    PEER_OK(MoxTest::runPeer(QStringLiteral("python3"),
                             QStringList{"-c", QString::fromLatin1(script), kind, path} + depths));

    std::unique_ptr<MoxArchive> archive(MoxArchiveFormat::forFileName(path).create(path));
    for (int depth : {limit + 1, 3 * limit}) {
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^member d/d/.*\\(%1 characters\\).*/d lies deeper "
                                              "than %2 levels; left out$")
                                   .arg(2 * depth - 1)
                                   .arg(limit)));
    }
    QTest::failOnWarning(QRegularExpression());
    QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
    QCOMPARE(archive->directory()->file(QStringLiteral("f"))->data(), QByteArray("top"));
    QString deepest = QStringLiteral("d/").repeated(limit);
    deepest.chop(1);
    const MoxArchiveEntry *bottom = archive->directory()->entry(deepest);
    QVERIFY(bottom && bottom->isDirectory());
    QVERIFY(static_cast<const MoxArchiveDirectory *>(bottom)->entries().isEmpty());
}

void tst_MoxDeepTrees::addLocalDirectoryOnASmallStack()
{
    // A directory tree on disk as deep as paths allow is added without
    // recursing per level: on a small stack a recursion would overflow.
    QTemporaryDir dir;
    constexpr int Levels = 1500;
    const QString top = dir.filePath(QStringLiteral("top"));
    const QString deepest = top + QStringLiteral("/d").repeated(Levels);
    QVERIFY(MoxTest::writeFile(deepest + QStringLiteral("/leaf"), QByteArray()));

    QStringList calls;
    bool ok = false;
    QThread *thread = QThread::create([&] {
        QBuffer buffer;
        TestFormat archive(&buffer);
        if (!archive.open(QIODevice::WriteOnly))
            return;
        ok = archive.addLocalDirectory(top, QStringLiteral("t"));
        calls = archive.calls;
        archive.close();
    });
    thread->setStackSize(128 * 1024);
    thread->start();
    QVERIFY(thread->wait(120000));
    delete thread;
    QVERIFY(ok);
    // Each directory before its contents.
    const QStringList dirs = calls.filter(QStringLiteral("doWriteDir:"));
    QCOMPARE(dirs.size(), Levels);
    QCOMPARE(dirs.first(), QStringLiteral("doWriteDir:t/d"));
    const QString leafCall = calls.filter(QStringLiteral("leaf")).value(0);
    QVERIFY2(leafCall.endsWith(QStringLiteral("/d/leaf:0")), qPrintable(leafCall.right(100)));
    QVERIFY(calls.indexOf(leafCall) > calls.indexOf(dirs.last()));
}

QTEST_GUILESS_MAIN(tst_MoxDeepTrees)
#include "tst_moxdeeptrees.moc"
