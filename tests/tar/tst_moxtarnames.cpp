/*
 * Checks that member names come through MoxTar unharmed, with GNU tar as the reference. Python
 * scripts or GNU tar write archives with 8-bit names, which are read, extracted and written again,
 * and have to keep their bytes at each step. Hand-made archives put GNU long name records before a
 * pax header, to see which name wins and for how long it holds. The last test compares
 * hasNamesOutsideRoot() with GNU tar's own complaints and then opens the same object on a harmless
 * archive. The tests need python3, tar and bsdtar at hand.
 */
#include "peertool.h"
#include "tartestutil.h"
#include "testfiles.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include <QBuffer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <cstdio>
#include <dirent.h>

using namespace MoxTest;
using namespace TarTest;

namespace {

// The raw names in dir, as readdir() gives them: no decoding that could
// merge two of them.
QList<QByteArray> rawEntries(const QString &dir)
{
    // Stays empty if the directory cannot be opened, which makes the comparison with the expected
    // names fail.
    QList<QByteArray> names;
    DIR *d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        return names;
    while (const dirent *e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(d);
    // readdir() gives no fixed order, so callers compare with a list sorted the same way.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

class tst_MoxTarNames : public QObject
{
    Q_OBJECT
private slots:
    void eightBitNames_data();
    void eightBitNames();
    void longNamesBeforePaxHeader_data();
    void longNamesBeforePaxHeader();
    void namesOutsideRoot_data();
    void namesOutsideRoot();
};

void tst_MoxTarNames::eightBitNames_data()
{
    // A Python script writing the archive argv[1]; the names it stores,
    // as bytes, in the order it stores them.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<QByteArray>>("names");
    // The names travel as hex digits, because bytes that are not UTF-8 would not survive in
    // command line arguments made from a QString.
    const char *pythonHead = R"(
import io, sys, tarfile
names = [bytes.fromhex(h) for h in sys.argv[2:]]
)";
    // "привет.txt" and "ПРИВЕТ.txt" in KOI8-R, "привет.txt" in CP1251: with
    // replacement characters all three read as the same name.
    const QByteArray koi8Lower = QByteArray::fromHex("d0d2c9d7c5d4") + ".txt";
    const QByteArray koi8Upper = QByteArray::fromHex("f0f2e9f7e5f4") + ".txt";
    const QByteArray cp1251Lower = QByteArray::fromHex("eff0e8e2e5f2") + ".txt";
    const QList<QByteArray> cyrillic{koi8Lower, koi8Upper, cp1251Lower,
                                     QByteArray("dir/") + koi8Lower, "plain.txt",
                                     // Valid UTF-8 next to its 8-bit look-alike.
                                     "caf\xc3\xa9.txt", "caf\xe9.txt"};
    for (const auto &[label, format] : {std::pair{"python gnu", "GNU_FORMAT"},
                                        {"python ustar", "USTAR_FORMAT"},
                                        {"python pax", "PAX_FORMAT"}}) {
        // surrogateescape turns a byte that is not UTF-8 into a lone surrogate, 0xE9 into U+DCE9,
        // and back again on writing. The contents "member 0", "member 1" and so on number the
        // members, so the test can recognise them without knowing their decoded names. arg() fills
        // in %1 and leaves Python's %d alone.
        QTest::newRow(label) << QString::fromLatin1(pythonHead) + QStringLiteral(R"(
with tarfile.open(sys.argv[1], "w", format=tarfile.%1, encoding="utf-8",
                  errors="surrogateescape") as tf:
    for i, raw in enumerate(names):
        ti = tarfile.TarInfo(raw.decode("utf-8", "surrogateescape"))
        data = b"member %d" % i
        ti.size = len(data)
        tf.addfile(ti, io.BytesIO(data))
)")
                                                                      .arg(QLatin1String(format))
                             << cyrillic;
    }
    // GNU tar archiving files whose names are raw bytes on disk; in pax
    // format it marks them hdrcharset=BINARY.
    for (const auto &[label, format] :
         {std::pair{"gnu tar gnu", "gnu"}, {"gnu tar posix", "posix"}}) {
        // The files are passed to tar by name rather than as a directory, which keeps the members
        // in the order of names and adds no member for dir/ itself.
        QTest::newRow(label) << QString::fromLatin1(pythonHead) + QStringLiteral(R"(
import os, shutil, subprocess, tempfile
top = tempfile.mkdtemp()
for i, raw in enumerate(names):
    path = os.path.join(top.encode(), raw)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"member %d" % i)
subprocess.run(["tar", "--format=%1", "-cf", sys.argv[1], "-C", top] +
               [n.decode("utf-8", "surrogateescape") for n in names], check=True)
shutil.rmtree(top.encode())
)")
                                                                      .arg(QLatin1String(format))
                             << cyrillic;
    }
}

// Follows the seven names through four stages: GNU tar's listing of the fixture, MoxTar's entries,
// the extracted files, and a second archive written from those entries. No stage may lose or merge
// a name, and where raw bytes can be seen they must be the original ones.
void tst_MoxTarNames::eightBitNames()
{
    QFETCH(QString, script);
    QFETCH(QList<QByteArray>, names);
    // Declared before the guard below and so destroyed after it: rm has taken the contents away by
    // the time QTemporaryDir cleans up.
    QTemporaryDir tmp;
    // QTemporaryDir cannot remove names that are not UTF-8.
    const auto removeAll = qScopeGuard([&] { runPeer(QStringLiteral("rm"), {"-rf", tmp.path()}); });
    const QString archive = tmp.filePath(QStringLiteral("names.tar"));
    QStringList args{"-c", script, archive};
    for (const QByteArray &name : names)
        args << QString::fromLatin1(name.toHex());
    PEER_OK(runPeer(QStringLiteral("python3"), args));
    // The fixture holds the raw bytes, as GNU tar lists them.
    PEER_OUTPUT(listed, QStringLiteral("tar"),
                (QStringList{"--quoting-style=literal", "-tf", archive}), QByteArray());
    // In archive order here, as the listing is; sorted only at the end, for the copy.
    QList<QByteArray> expected;
    for (const QByteArray &name : names)
        expected << name;
    QList<QByteArray> peerNames = listed.split('\n');
    // The newline after the last name leaves an empty piece.
    peerNames.removeAll(QByteArray());
    peerNames.removeAll(QByteArray("dir/"));
    QCOMPARE(peerNames, expected);

    MoxTar tar(archive);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    // If two names decoded to the same path, they would be one element and the size would fall
    // below seven.
    QSet<QString> seen;
    forEachEntry(tar.directory(), [&](const QString &path, const MoxArchiveEntry *e) {
        if (e->isFile())
            seen.insert(path);
    });
    QCOMPARE(seen.size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray data = "member " + QByteArray::number(i);
        bool found = false;
        // Members are found by their contents, because the test lays down no decoded form for the
        // 8-bit names.
        for (const QString &path : std::as_const(seen)) {
            const MoxArchiveFile *f = tar.directory()->file(path);
            found = found || (f && f->data() == data);
        }
        QVERIFY2(found, names[i].toHex().constData());
    }
    // Valid UTF-8 reads as its text, whatever stands next to it.
    QVERIFY(tar.directory()->file(QStringLiteral("caf\u00e9.txt")));
    QVERIFY(tar.directory()->file(QStringLiteral("plain.txt")));

    // One file per member, each under the bytes the archive gives it.
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY2(tar.directory()->copyTo(out), qPrintable(tar.errorString()));
    QList<QByteArray> top;
    QList<QByteArray> inDir;
    for (const QByteArray &name : std::as_const(names)) {
        // The four bytes of "dir/" come off. There is only one such name, so inDir needs no
        // sorting before it is compared.
        if (name.startsWith("dir/"))
            inDir << name.mid(4);
        else
            top << name;
    }
    // The directory itself shows up beside the files when the top level is read.
    top << "dir";
    std::sort(top.begin(), top.end());
    QCOMPARE(rawEntries(out), top);
    QCOMPARE(rawEntries(out + QStringLiteral("/dir")), inDir);
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray path = QFile::encodeName(out) + '/' + names[i];
        // fopen() takes the path as bytes; a QFile would encode it from a QString first and bring
        // that conversion into the check.
        FILE *f = ::fopen(path.constData(), "rb");
        QVERIFY2(f, path.toHex().constData());
        // Longer than the expected text, so extra bytes at the end would be read and noticed.
        char buffer[64] = {};
        const size_t n = ::fread(buffer, 1, sizeof buffer, f);
        ::fclose(f);
        QCOMPARE(QByteArray(buffer, int(n)), "member " + QByteArray::number(i));
    }

    // Written again, the names keep their bytes: GNU tar lists the copy as
    // it listed the original.
    const QString copy = tmp.filePath(QStringLiteral("copy.tar"));
    {
        MoxTar writer(copy);
        QVERIFY(writer.open(QIODevice::WriteOnly));
        // The writer gets nothing but the decoded path and the data, so the original bytes have to
        // be recoverable from that path. A QSet has no fixed order, hence the sorting of both
        // lists below.
        for (const QString &path : std::as_const(seen))
            QVERIFY(writer.writeFile(path, tar.directory()->file(path)->data()));
        QVERIFY(writer.close());
    }
    PEER_OUTPUT(copied, QStringLiteral("tar"),
                (QStringList{"--quoting-style=literal", "-tf", copy}), QByteArray());
    QList<QByteArray> copiedNames = copied.split('\n');
    copiedNames.removeAll(QByteArray());
    copiedNames.removeAll(QByteArray("dir/"));
    std::sort(copiedNames.begin(), copiedNames.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(copiedNames, expected);
}

// The rows place GNU long name records ahead of a pax header, which then stands between them and
// the member they belong to.
void tst_MoxTarNames::longNamesBeforePaxHeader_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("target");
    // bsdtar reads the layout as GNU tar does.
    QTest::addColumn<bool>("peersAgree");
    // 156 bytes, more than the 100 of the header's name field. The member headers carry the first
    // 99, so a long name lost on the way shows up as that shortened name.
    const QByteArray longName = "d/" + QByteArray(150, 'n') + ".txt";
    const QByteArray longTarget = "../" + QByteArray(150, 't');
    const QByteArray mtime = paxRecord("mtime", "1700000000");
    Header file;
    file.name = longName.left(99);
    file.size = 5;
    QTest::newRow("long name, pax without path")
        << longNameRecord('L', longName) + paxHeader('x', mtime) + headerBlock(file) +
               padded("hello") + endOfArchive()
        << QString::fromLatin1(longName) << QString() << true;
    Header link;
    link.name = longName.left(99);
    link.type = '2';
    link.linkName = longTarget.left(99);
    QTest::newRow("long name and link, pax without either")
        << longNameRecord('K', longTarget) + longNameRecord('L', longName) + paxHeader('x', mtime) +
               headerBlock(link) + endOfArchive()
        << QString::fromLatin1(longName) << QString::fromLatin1(longTarget) << true;
    // As GNU tar reads it; bsdtar takes the long name.
    QTest::newRow("pax path wins over the long name")
        << longNameRecord('L', longName) + paxHeader('x', mtime + paxRecord("path", "short.txt")) +
               headerBlock(file) + padded("hello") + endOfArchive()
        << QStringLiteral("short.txt") << QString() << false;
    // The long name is the next member's only: the one after has its own.
    Header after;
    // Short enough for its own header: had the long name been kept, this member would appear under
    // it.
    after.name = "after.txt";
    after.size = 5;
    QTest::newRow("long name does not outlive its member")
        << longNameRecord('L', longName) + paxHeader('x', mtime) + headerBlock(file) +
               padded("hello") + paxHeader('x', mtime) + headerBlock(after) + padded("after") +
               endOfArchive()
        << QString::fromLatin1(longName) << QString() << true;
}

void tst_MoxTarNames::longNamesBeforePaxHeader()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, path);
    QFETCH(QString, target);
    QFETCH(bool, peersAgree);
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("crafted.tar"));
    QVERIFY(writeFile(file, archive));
    PEER_OUTPUT(gnu, QStringLiteral("tar"), (QStringList{"-tf", file}), QByteArray());
    PEER_OUTPUT(bsd, QStringLiteral("bsdtar"), (QStringList{"-tf", file}), QByteArray());
    // Checks the fixture itself: where the two tools differ, GNU tar's listing is the one MoxTar
    // is measured against.
    QCOMPARE(gnu == bsd, peersAgree);
    QList<QByteArray> peerNames = gnu.split('\n');
    peerNames.removeAll(QByteArray());
    QCOMPARE(peerNames.first(), path.toLatin1());

    MoxTar tar(file);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    const MoxArchiveEntry *entry = tar.directory()->entry(path);
    QVERIFY2(entry, qPrintable(describe(tar.directory())));
    // The pax record still applies.
    QCOMPARE(entry->date().toSecsSinceEpoch(), 1700000000);
    // Empty for the rows whose member is a regular file.
    QCOMPARE(entry->symLinkTarget(), target);
    QStringList listed;
    // The directory d is not stored as a member and so is missing from GNU tar's listing;
    // directory entries are therefore passed over.
    forEachEntry(tar.directory(), [&](const QString &p, const MoxArchiveEntry *e) {
        if (!e->isDirectory())
            listed << p;
    });
    QStringList expected;
    for (const QByteArray &name : std::as_const(peerNames))
        expected << QString::fromLatin1(name);
    listed.sort();
    expected.sort();
    QCOMPARE(listed, expected);
}

void tst_MoxTarNames::namesOutsideRoot_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("outside");
    QTest::newRow("plain") << QStringList{"a/b", "c"} << false;
    // Two dots count only as a whole path component; "..b", "..c" and "e.." are ordinary names.
    QTest::newRow("dots inside names") << QStringList{"a/..b", "..c/d", "e../f"} << false;
    QTest::newRow("absolute") << QStringList{"/etc/passwd"} << true;
    QTest::newRow("leading ..") << QStringList{"../x/y"} << true;
    QTest::newRow(".. alone") << QStringList{".."} << true;
    QTest::newRow(".. in the middle") << QStringList{"a/../../b"} << true;
    // The good name "f" after "/d/e" must not clear the flag.
    QTest::newRow("one of many") << QStringList{"a", "b/c", "/d/e", "f"} << true;
}

// hasNamesOutsideRoot() tells when the names GNU tar would strip ("Removing
// leading ...") were read, and starts again at each open().
void tst_MoxTarNames::namesOutsideRoot()
{
    QFETCH(QStringList, names);
    QFETCH(bool, outside);
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("names.tar"));
    const char script[] = "import io, sys, tarfile\n"
                          "with tarfile.open(sys.argv[1], 'w') as t:\n"
                          "    for n in sys.argv[2:]:\n"
                          "        i = tarfile.TarInfo(n); i.size = 1\n"
                          "        t.addfile(i, io.BytesIO(b'x'))\n";
    PEER_OK(runPeer(QStringLiteral("python3"),
                    QStringList{QStringLiteral("-c"), QLatin1String(script), file} + names));
    const PeerRun listed = runPeer(QStringLiteral("tar"), {"-tf", file});
    // GNU tar's messages confirm the expected value before MoxTar is asked.
    QCOMPARE(listed.err.contains("Removing leading") || listed.err.contains("contains '..'"),
             outside);

    MoxTar tar(file);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    QCOMPARE(tar.hasNamesOutsideRoot(), outside);
    // Closed before the script overwrites the file, so that the second open() starts on the new
    // archive.
    tar.close();
    // The same archive object on plain names again.
    PEER_OK(runPeer(QStringLiteral("python3"),
                    {QStringLiteral("-c"), QLatin1String(script), file, QStringLiteral("plain")}));
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    QVERIFY(!tar.hasNamesOutsideRoot());
}

QTEST_GUILESS_MAIN(tst_MoxTarNames)
#include "tst_moxtarnames.moc"
