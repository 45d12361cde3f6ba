/*
 * Checks that MoxTar reads and extracts sparse tar members in pax forms 0.0, 0.1 and 1.0 and in
 * the old GNU form. One group of tests writes files with holes, packs them with the tar program
 * and compares MoxTar's view with the files on disk, partly also with bsdtar. The other group
 * builds members byte by byte, so that maps can be damaged, cut short or made to describe huge
 * files. Helpers in the unnamed namespace make the files and the crafted blocks. Each test uses
 * its own temporary directory or buffer, so none depends on another having run.
 */
#include "peertool.h"
#include "tartestutil.h"
#include "testfiles.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include <QBuffer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace MoxTest;
using namespace TarTest;

namespace {

// A file of size bytes with data at the runs (offset, length) and holes
// elsewhere; each run holds its own pattern.
struct SparseShape
{
    // Points at a string literal, so copies of a shape can share it freely. It serves as the file
    // name, the member name and the failure message.
    const char *name;
    qint64 size;
    // Ascending and not overlapping. An empty list means one hole from start to end.
    QList<QPair<qint64, int>> runs;
};

const QList<SparseShape> &shapes()
{
    // Built on the first call and kept for the whole run, so callers may hold references to its
    // elements.
    static const QList<SparseShape> list = [] {
        QList<SparseShape> all = {
            {"holes.img", 1 << 20, {{0, 4096}, {256 << 10, 8192}, {768 << 10, 100}}},
            {"tail-hole.img", 2 << 20, {{64 << 10, 4096}}},
            {"ends-in-data.img", 512 << 10, {{0, 4096}, {508 << 10, 4096}}},
            {"all-hole.img", 1 << 20, {}},
        };
        // More runs than the old GNU header holds (4): its extension blocks
        // carry the rest, 21 to a block.
        SparseShape many{"many.img", 0, {}};
        // Every run sits in the middle of its own 64 KiB slot, so the file starts and ends with a
        // hole. Of the 30 runs, 4 fit in the header and 26 are left over, which takes two
        // extension blocks: 21 and then 5.
        for (int i = 0; i < 30; ++i)
            many.runs.append({qint64(i) * (64 << 10) + (32 << 10), 4096});
        many.size = 30 * (64 << 10);
        all.append(many);
        return all;
    }();
    return list;
}

// Returns false as soon as a step fails or a write comes up short, so a caller must check it
// before using the file.
bool makeSparseFile(const QString &path, const SparseShape &shape)
{
    QFile file(path);
    // Setting the full length first is what makes the holes: ranges that are never written stay
    // unallocated where the file system supports it, and a hole at the tail still counts towards
    // the size.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(shape.size))
        return false;
    int seed = 0;
    for (const auto &run : shape.runs) {
        // A new seed for each run lets a reader that swaps two runs of equal length be caught by
        // the comparison.
        const QByteArray data = pattern(run.second, ++seed);
        if (!file.seek(run.first) || file.write(data) != data.size())
            return false;
    }
    return true;
}

// The old GNU headers of the archive that carry extension blocks.
int extendedOldGnuHeaders(const QByteArray &archive)
{
    int found = 0;
    // Looks at every 512-byte block, data blocks included, instead of following member sizes. A
    // block counts only if the old GNU magic, type 'S' and a nonzero extension flag at 482 all
    // match. The magic's length is given as 8 so that its closing NUL is compared too.
    for (qsizetype at = 0; at + 512 <= archive.size(); at += 512) {
        if (archive.mid(at + 257, 8) == QByteArray("ustar  \0", 8) && archive[at + 156] == 'S' &&
            archive[at + 482] != 0)
            ++found;
    }
    return found;
}

// st_blocks counts units of 512 bytes whatever block size the file system uses. For a file with
// holes the result is far below its length.
qint64 allocatedBytes(const QString &path)
{
    return qint64(statOf(path).st_blocks) * 512;
}

// A member of pax form 0.1 with map, real size and data, crafted.
QByteArray pax01Member(const QByteArray &map, const QByteArray &realSize, const QByteArray &data,
                       const QByteArray &numblocks = QByteArray())
{
    QByteArray records = paxRecord("GNU.sparse.size", realSize);
    records +=
        paxRecord("GNU.sparse.numblocks",
                  numblocks.isEmpty() ? QByteArray::number((map.count(',') + 1) / 2) : numblocks);
    records += paxRecord("GNU.sparse.name", "sparse.img");
    records += paxRecord("GNU.sparse.map", map);
    // The 'x' header applies to the member right after it. That member carries a placeholder path,
    // and the name a reader should show is the one in GNU.sparse.name.
    return paxHeader('x', records) + member("GNUSparseFile.0/sparse.img", data);
}

// A member of pax form 1.0: the map as lines before the data.
QByteArray pax10Member(const QByteArray &lines, const QByteArray &realSize, const QByteArray &data)
{
    QByteArray records = paxRecord("GNU.sparse.major", "1");
    records += paxRecord("GNU.sparse.minor", "0");
    records += paxRecord("GNU.sparse.name", "sparse.img");
    records += paxRecord("GNU.sparse.realsize", realSize);
    // The map is padded to a full block so that the packed data starts on a block boundary. Map
    // and data together form the member's contents, so the stored size covers both.
    return paxHeader('x', records) + member("GNUSparseFile.0/sparse.img", padded(lines) + data);
}

// An old GNU 'S' member: runs in the header, real size at 483.
QByteArray oldGnuMember(const QList<QPair<qint64, qint64>> &runs, qint64 realSize,
                        const QByteArray &data)
{
    Header h;
    h.name = "sparse.img";
    h.type = 'S';
    // The stored size is that of the packed data, which tells a reader where the next header is.
    // The expanded size has its own field at 483.
    h.size = data.size();
    QByteArray block = headerBlock(h);
    putField(block, 257, QByteArray("ustar  \0", 8));
    for (int i = 0; i < runs.size() && i < 4; ++i) {
        putField(block, 386 + i * 24, QByteArray::number(runs[i].first, 8).rightJustified(11, '0'));
        putField(block, 398 + i * 24,
                 QByteArray::number(runs[i].second, 8).rightJustified(11, '0'));
    }
    putField(block, 483, QByteArray::number(realSize, 8).rightJustified(11, '0'));
    // Must come after all other fields, because the sum covers the whole block. The explicit
    // length 2 keeps the NUL that would otherwise end the literal at once.
    putField(block, 148,
             QByteArray::number(checksumOf(block), 8).rightJustified(6, '0') +
                 QByteArray("\0 ", 2));
    return block + padded(data);
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data is not a test itself but
// supplies the rows for the slot of the same name, which then runs once per row.
class tst_MoxTarSparse : public QObject
{
    Q_OBJECT
private slots:
    void gnuTarSparseForms_data();
    void gnuTarSparseForms();
    void extractionLeavesHoles_data();
    void extractionLeavesHoles();
    void hardLinkToSparseFile();
    void craftedMaps_data();
    void craftedMaps();
    void mapCutShort();
    void dataCutShort();
    void hugeExpandedSize();
};

void tst_MoxTarSparse::gnuTarSparseForms_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("pax 0.0") << QStringList{"--format=pax", "--sparse-version=0.0"};
    QTest::newRow("pax 0.1") << QStringList{"--format=pax", "--sparse-version=0.1"};
    QTest::newRow("pax 1.0") << QStringList{"--format=pax", "--sparse-version=1.0"};
    QTest::newRow("old gnu") << QStringList{"--format=gnu"};
}

void tst_MoxTarSparse::gnuTarSparseForms()
{
    QFETCH(QStringList, args);
    QTemporaryDir tmp;
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(tree));
    QStringList names;
    for (const SparseShape &shape : shapes()) {
        QVERIFY(makeSparseFile(tree + QLatin1Char('/') + QLatin1String(shape.name), shape));
        names << QLatin1String(shape.name);
    }
    // An ordinary member behind the sparse ones is found only if the reader skips exactly the
    // packed length of each, not the expanded one.
    QVERIFY(writeFile(tree + QStringLiteral("/after.txt"), "after the sparse ones"));
    names << QStringLiteral("after.txt");
    const QString archive = tmp.filePath(QStringLiteral("sparse.tar"));
    PEER_OK(runPeer(QStringLiteral("tar"), QStringList{"--sparse"} + args +
                                               QStringList{"-cf", archive, "-C", tree} + names));
    const QByteArray raw = readFile(archive);
    // Guards against an empty success: had tar stored the files as plain members, all later
    // comparisons would pass without touching the sparse code. The old GNU case also needs an
    // extension block, which the 30 runs of many.img bring about.
    if (args.contains(QStringLiteral("--format=gnu")))
        QVERIFY2(extendedOldGnuHeaders(raw) >= 1, "the fixture has no extension blocks");
    else
        QVERIFY2(raw.contains("GNU.sparse."), "the fixture has no sparse members");

    MoxTar tar(archive);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    for (const SparseShape &shape : shapes()) {
        const QString name = QLatin1String(shape.name);
        const QByteArray expected = readFile(tree + QLatin1Char('/') + name);
        const MoxArchiveFile *file = tar.directory()->file(name);
        QVERIFY2(file, qPrintable(name + QStringLiteral(" missing: ") + describe(tar.directory())));
        QCOMPARE(file->size(), shape.size);
        QVERIFY2(file->data() == expected, shape.name);
        // bsdtar reads the same bytes from the archive.
        PEER_OUTPUT(peer, QStringLiteral("bsdtar"), (QStringList{"-xOf", archive, name}),
                    QByteArray());
        QVERIFY2(peer == expected, shape.name);

        // Reads from anywhere: holes, run edges, inside runs, the end.
        std::unique_ptr<QIODevice> dev(file->createDevice());
        // Accepts a device that comes already open as well as one that still has to be opened.
        QVERIFY(dev && (dev->isOpen() || dev->open(QIODevice::ReadOnly)));
        QCOMPARE(dev->size(), shape.size);
        QList<qint64> starts{shape.size - 1, 1, shape.size / 2, 0};
        // For each run this starts one byte before it, at its first byte and three bytes before
        // its end. With 6000 bytes read, the starts before a 4096-byte run cross it whole into
        // what follows, and the last start leaves the run after 3 bytes.
        for (const auto &run : shape.runs)
            starts << run.first - 1 << run.first << run.first + run.second - 3;
        for (const qint64 start : std::as_const(starts)) {
            // A run at offset 0 yields the start -1, which is no valid position.
            if (start < 0 || start >= shape.size)
                continue;
            QVERIFY(dev->seek(start));
            QCOMPARE(dev->read(6000), expected.mid(start, 6000));
        }
        // Back to the start, since the seeks above left the position elsewhere. A final 0 stands
        // for a clean end; dataCutShort() expects -1 for a failed read.
        QVERIFY(dev->seek(0));
        qint64 last = 0;
        QVERIFY(readToTheEnd(dev.get(), &last) == expected);
        QCOMPARE(last, 0);
    }
    QCOMPARE(tar.directory()->file(QStringLiteral("after.txt"))->data(),
             QByteArray("after the sparse ones"));
    // No made-up GNUSparseFile directory shows up.
    QCOMPARE(tar.directory()->entries().size(), names.size());
}

void tst_MoxTarSparse::extractionLeavesHoles_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("pax 1.0") << QStringList{"--format=pax", "--sparse-version=1.0"};
    QTest::newRow("old gnu") << QStringList{"--format=gnu"};
}

void tst_MoxTarSparse::extractionLeavesHoles()
{
    QFETCH(QStringList, args);
    QTemporaryDir tmp;
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(tree));
    const SparseShape big{"big.img", 64 << 20, {{1 << 20, 4096}, {40 << 20, 4096}}};
    // With data only in the first 4 KiB, the extracted file reaches 32 MiB only if its length is
    // set without writing the trailing hole.
    const SparseShape tail{"tail.img", 32 << 20, {{0, 4096}}};
    for (const SparseShape &shape : {big, tail})
        QVERIFY(makeSparseFile(tree + QLatin1Char('/') + QLatin1String(shape.name), shape));
    // If the source file itself takes up its space on disk, the limit checked after extraction
    // could not be met for reasons outside MoxTar, so the test is skipped.
    if (allocatedBytes(tree + QStringLiteral("/big.img")) >= (1 << 20))
        QSKIP("the file system of the temporary directory makes no holes");
    const QString archive = tmp.filePath(QStringLiteral("sparse.tar"));
    PEER_OK(runPeer(QStringLiteral("tar"),
                    QStringList{"--sparse"} + args +
                        QStringList{"-cf", archive, "-C", tree, "big.img", "tail.img"}));
    MoxTar tar(archive);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY2(tar.directory()->copyTo(out), qPrintable(tar.errorString()));
    for (const SparseShape &shape : {big, tail}) {
        const QString name = QLatin1String(shape.name);
        const QString extracted = out + QLatin1Char('/') + name;
        QCOMPARE(QFileInfo(extracted).size(), shape.size);
        QVERIFY2(readFile(extracted) == readFile(tree + QLatin1Char('/') + name), shape.name);
        // The limit of 1 MiB lies well above the 4 or 8 KiB of real data, leaving room for large
        // file system blocks, and well below the 32 and 64 MiB a fully written file would take.
        QVERIFY2(allocatedBytes(extracted) < (1 << 20),
                 qPrintable(QStringLiteral("%1 takes %2 bytes on disk")
                                .arg(name)
                                .arg(allocatedBytes(extracted))));
    }
}

void tst_MoxTarSparse::hardLinkToSparseFile()
{
    QTemporaryDir tmp;
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/other")));
    const SparseShape shape = shapes().first();
    QVERIFY(makeSparseFile(tree + QStringLiteral("/holes.img"), shape));
    QVERIFY(
        hardLink(tree + QStringLiteral("/holes.img"), tree + QStringLiteral("/other/link.img")));
    const QString archive = tmp.filePath(QStringLiteral("sparse.tar"));
    // holes.img is named first, so tar stores the data under that name and other/link.img as a
    // link to it. The link has no map or data of its own, and its size and bytes must come from
    // the target.
    PEER_OK(runPeer(QStringLiteral("tar"), {"--sparse", "--format=gnu", "-cf", archive, "-C", tree,
                                            "holes.img", "other/link.img"}));
    MoxTar tar(archive);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    const QByteArray expected = readFile(tree + QStringLiteral("/holes.img"));
    const MoxArchiveFile *link = tar.directory()->file(QStringLiteral("other/link.img"));
    QVERIFY(link);
    QCOMPARE(link->size(), shape.size);
    QVERIFY(link->data() == expected);
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY2(tar.directory()->copyTo(out), qPrintable(tar.errorString()));
    // The same inode proves that extraction made a real hard link and not a second copy.
    QCOMPARE(statOf(out + QStringLiteral("/other/link.img")).st_ino,
             statOf(out + QStringLiteral("/holes.img")).st_ino);
    QVERIFY(readFile(out + QStringLiteral("/other/link.img")) == expected);
}

void tst_MoxTarSparse::craftedMaps_data()
{
    QTest::addColumn<QByteArray>("sparse");
    // The expanded contents; empty where the map is damaged.
    QTest::addColumn<QByteArray>("expanded");
    const QByteArray ab = QByteArray(10, 'a') + QByteArray(10, 'b');
    // The two runs of 10 bytes lie at 0 and 4096 in a file of 8192: 10 + 4086 + 10 + 4086.
    const QByteArray abExpanded =
        QByteArray(10, 'a') + QByteArray(4086, '\0') + QByteArray(10, 'b') + QByteArray(4086, '\0');
    // The last pair, 8192,0, is a run of no length at the very end of the file. It must be
    // accepted and adds no bytes.
    QTest::newRow("0.1 valid") << pax01Member("0,10,4096,10,8192,0", "8192", ab) << abExpanded;
    // The lengths still add up to the 20 stored bytes, so the order of the runs is all that is
    // wrong here.
    QTest::newRow("0.1 out of order") << pax01Member("4096,10,0,10", "8192", ab) << QByteArray();
    QTest::newRow("0.1 overlapping") << pax01Member("0,100,50,10", "8192", ab) << QByteArray();
    QTest::newRow("0.1 beyond real size")
        << pax01Member("0,10,9000,10", "8192", ab) << QByteArray();
    QTest::newRow("0.1 offset overflows")
        << pax01Member("0,10,4611686018427387900,10", "8192", ab) << QByteArray();
    // The lengths add up to 30 while only 20 bytes are stored. The next row is the reverse: 10
    // bytes mapped, 10 left over.
    QTest::newRow("0.1 runs exceed the data")
        << pax01Member("0,10,4096,20", "8192", ab) << QByteArray();
    QTest::newRow("0.1 runs fall short of the data")
        << pax01Member("0,10", "8192", ab) << QByteArray();
    // The map holds two pairs but the numblocks record says 5.
    QTest::newRow("0.1 count differs")
        << pax01Member("0,10,4096,10", "8192", ab, "5") << QByteArray();
    // Three numbers leave the offset 4096 without a length. The computed count is 1, as (2 + 1) /
    // 2 rounds down.
    QTest::newRow("0.1 odd count") << pax01Member("0,10,4096", "8192", ab) << QByteArray();
    QTest::newRow("0.1 not a number") << pax01Member("0,10,4096,1x", "8192", ab) << QByteArray();
    QTest::newRow("0.1 real size missing") << pax01Member("0,10,4096,10", "", ab) << QByteArray();
    QTest::newRow("1.0 valid") << pax10Member("2\n0\n10\n4096\n10\n", "8192", ab) << abExpanded;
    // The count promises a billion runs while the map fills a single block, so the reader has to
    // give up when the lines end.
    QTest::newRow("1.0 count beyond the data")
        << pax10Member("1000000000\n0\n10\n", "8192", ab) << QByteArray();
    QTest::newRow("1.0 map beyond the data")
        << pax10Member("3\n0\n10\n4096\n10\n", "8192", QByteArray()) << QByteArray();
    QTest::newRow("1.0 line no number")
        << pax10Member("2\n0\n10\n-4096\n10\n", "8192", ab) << QByteArray();
    QTest::newRow("1.0 out of order")
        << pax10Member("2\n4096\n10\n0\n10\n", "8192", ab) << QByteArray();
    QTest::newRow("unknown form") << paxHeader('x', paxRecord("GNU.sparse.major", "2") +
                                                        paxRecord("GNU.sparse.minor", "0") +
                                                        paxRecord("GNU.sparse.name", "sparse.img") +
                                                        paxRecord("GNU.sparse.realsize", "8192")) +
                                         member("GNUSparseFile.0/sparse.img", ab)
                                  << QByteArray();
    QTest::newRow("old gnu valid") << oldGnuMember({{0, 10}, {4096, 10}}, 8192, ab) << abExpanded;
    QTest::newRow("old gnu out of order")
        << oldGnuMember({{4096, 10}, {0, 10}}, 8192, ab) << QByteArray();
    // The second run ends at 4106, six bytes past the real size of 4100.
    QTest::newRow("old gnu beyond real size")
        << oldGnuMember({{0, 10}, {4096, 10}}, 4100, ab) << QByteArray();
}

void tst_MoxTarSparse::craftedMaps()
{
    QFETCH(QByteArray, sparse);
    QFETCH(QByteArray, expanded);
    // The plain member behind the sparse one shows whether damage to a map stays confined to its
    // own member.
    QByteArray bytes = sparse + member("after.txt", "still read") + endOfArchive();
    QTemporaryDir tmp;
    const QString archive = tmp.filePath(QStringLiteral("crafted.tar"));
    QVERIFY(writeFile(archive, bytes));
    if (!expanded.isEmpty()) {
        // The crafted layout is what bsdtar reads too.
        PEER_OUTPUT(peer, QStringLiteral("bsdtar"), (QStringList{"-xOf", archive, "sparse.img"}),
                    QByteArray());
        QVERIFY(peer == expanded);
    }

    MoxTar tar(archive);
    // Opening succeeds even for a damaged map; the failure belongs to the member and shows up when
    // its contents are asked for.
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    // The rest of the archive stays readable.
    QCOMPARE(tar.directory()->file(QStringLiteral("after.txt"))->data(), QByteArray("still read"));
    const MoxArchiveFile *file = tar.directory()->file(QStringLiteral("sparse.img"));
    QVERIFY2(file, qPrintable(describe(tar.directory())));
    std::unique_ptr<QIODevice> dev(file->createDevice());
    QVERIFY(dev);
    const QString out = tmp.filePath(QStringLiteral("out"));
    // The target directory exists beforehand, so that a failing copy below can't be put down to a
    // missing directory.
    QVERIFY(QDir().mkpath(out));
    if (!expanded.isEmpty()) {
        QCOMPARE(file->size(), qint64(expanded.size()));
        QVERIFY(file->data() == expanded);
        QVERIFY(file->copyTo(out));
        QVERIFY(readFile(out + QStringLiteral("/sparse.img")) == expanded);
        return;
    }
    // A damaged map yields no bytes at all, never the packed ones.
    QVERIFY(!dev->isOpen());
    // Has to be registered before the call that warns. Qt Test also fails the test if the message
    // never arrives, so this checks the warning as well as silencing it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("sparse map")));
    QVERIFY(!dev->open(QIODevice::ReadOnly));
    QVERIFY2(dev->errorString().contains(QLatin1String("sparse.img")),
             qPrintable(dev->errorString()));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("sparse map")));
    QVERIFY(file->data().isEmpty());
    QVERIFY(!file->copyTo(out));
    QVERIFY(!QFileInfo::exists(out + QStringLiteral("/sparse.img")));
}

void tst_MoxTarSparse::mapCutShort()
{
    // The archive ends inside the 1.0 map and inside the old GNU extension
    // blocks: the archive is cut short, the member not taken for whole.
    const QByteArray map10 = pax10Member("2\n0\n10\n4096\n10\n", "8192", QByteArray(20, 'x'));
    QByteArray oldGnu = oldGnuMember({{0, 10}}, 8192, QByteArray(10, 'x'));
    // Announces an extension block. Cutting the member to its first 512 bytes then ends the
    // archive just where that block should follow.
    oldGnu[482] = 1;
    // The checksum counts the flag.
    putField(oldGnu, 148,
             QByteArray::number(checksumOf(oldGnu.left(512)), 8).rightJustified(6, '0') +
                 QByteArray("\0 ", 2));
    // Dropping the last 1024 bytes of the 1.0 member removes the map block and the data block,
    // leaving the member's header with nothing behind it.
    for (const QByteArray &cut : {map10.left(map10.size() - 1024), oldGnu.left(512)}) {
        QByteArray bytes = member("before.txt", "before") + cut;
        QBuffer buffer(&bytes);
        MoxTar tar(&buffer);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cut short")));
        // A truncated archive still opens, so that members before the cut can be read; the damage
        // is reported through error().
        QVERIFY(tar.open(QIODevice::ReadOnly));
        QCOMPARE(tar.error(), MoxArchive::TruncatedError);
        QCOMPARE(tar.directory()->file(QStringLiteral("before.txt"))->data(), QByteArray("before"));
        const MoxArchiveFile *file = tar.directory()->file(QStringLiteral("sparse.img"));
        // The member may be left out or listed, but if it is listed it must not give any bytes.
        QVERIFY(!file || file->data().isEmpty());
    }
}

void tst_MoxTarSparse::dataCutShort()
{
    // The archive ends inside the data of a sparse member: data() gives
    // nothing rather than the part that is there, and the device fails.
    const QByteArray map10 = pax10Member("2\n0\n10\n4096\n10\n", "8192", QByteArray(20, 'x'));
    // The data fills the last block, so this keeps 15 of its 20 bytes: the first run whole and 5
    // bytes of the second. The map is complete, which is why the size is still known to be 8192.
    QByteArray bytes = member("before.txt", "before") + map10.left(map10.size() - 512 + 15);
    QBuffer buffer(&bytes);
    MoxTar tar(&buffer);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cut short")));
    QVERIFY(tar.open(QIODevice::ReadOnly));
    const MoxArchiveFile *file = tar.directory()->file(QStringLiteral("sparse.img"));
    QVERIFY(file);
    QCOMPARE(file->size(), 8192);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("sparse.img")));
    QVERIFY(file->data().isEmpty());
    std::unique_ptr<QIODevice> dev(file->createDevice());
    // Unlike with a damaged map, the device opens here, and the failure appears only when reading
    // reaches the lost bytes.
    QVERIFY(dev && dev->isOpen());
    qint64 last = 0;
    const QByteArray read = readToTheEnd(dev.get(), &last);
    QCOMPARE(last, -1);
    QVERIFY(read.size() < 8192);
}

void tst_MoxTarSparse::hugeExpandedSize()
{
    // A terabyte of holes around 20 bytes: the device reads anywhere in it;
    // data() refuses rather than fill memory with zeros.
    const qint64 realSize = qint64(1) << 40;
    QByteArray bytes =
        pax10Member("2\n0\n10\n" + QByteArray::number(realSize - 10) + "\n10\n",
                    QByteArray::number(realSize), QByteArray(10, 'a') + QByteArray(10, 'z')) +
        endOfArchive();
    QBuffer buffer(&bytes);
    MoxTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    const MoxArchiveFile *file = tar.directory()->file(QStringLiteral("sparse.img"));
    QVERIFY(file);
    QCOMPARE(file->size(), realSize);
    std::unique_ptr<QIODevice> dev(file->createDevice());
    QVERIFY(dev && dev->isOpen());
    QCOMPARE(dev->read(12), QByteArray(10, 'a') + QByteArray(2, '\0'));
    QVERIFY(dev->seek(realSize / 2));
    QCOMPARE(dev->read(4), QByteArray(4, '\0'));
    QVERIFY(dev->seek(realSize - 12));
    // Asks for 100 bytes with 12 left: two from the hole, then the ten of the last run. The read
    // must stop at the expanded size.
    QCOMPARE(dev->read(100), QByteArray(2, '\0') + QByteArray(10, 'z'));
    QVERIFY(dev->atEnd());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("through its device")));
    QVERIFY(file->data().isEmpty());
}

// The tests need no windows, so they run on a core application without a display. The class is
// declared in a .cpp file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(tst_MoxTarSparse)
#include "tst_moxtarsparse.moc"
