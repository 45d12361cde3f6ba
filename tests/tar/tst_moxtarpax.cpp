/*
 * Checks how the tar reader applies pax extended headers and base-256 number fields. The archives
 * come from Python, bsdtar and GNU tar, or are put together in memory from header blocks, pax
 * records and members. Each is read through MoxTar, and the tree it gives is compared with the
 * expected names, sizes, dates, owners and contents. Several hand-made archives put an ordinary
 * member behind the special one: finding it shows that the reader skipped the right number of
 * blocks. A warning that a test expects is announced to QTest before the open that raises it.
 */
#include "peertool.h"
#include "tartestutil.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>
#ifdef MOX_HAVE_COMPRESSION
#include <MoxArchive/moxcompressiondevice.h>
#endif

#include <QBuffer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

using namespace MoxTest;
using namespace TarTest;

namespace {

// A size or time field in GNU base-256: 0x80 (or 0xff when negative) and a
// big-endian two's-complement number.
QByteArray base256(qint64 value)
{
    // The fill carries the sign into bytes 1 to 3, which the loop below does not reach: zeros for
    // a positive value, 0xff for a negative one.
    QByteArray field(12, value < 0 ? '\xff' : '\0');
    field[0] = value < 0 ? '\xff' : '\x80';
    // Eight bytes hold the whole qint64, the lowest byte last. 600 is 0x258, so byte 11 becomes
    // 0x58, byte 10 becomes 0x02 and bytes 4 to 9 become 0.
    for (int i = 11; i >= 4; --i) {
        field[i] = char(value & 0xff);
        value >>= 8;
    }
    return field;
}

struct Opened
{
    QBuffer buffer;
    MoxTar tar{&buffer};
};

const MoxArchiveEntry *entryIn(const MoxArchive &tar, const QString &path)
{
    return tar.directory()->entry(path);
}

} // namespace

// QTest runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot without that ending, which then runs once for each row.
class tst_MoxTarPax : public QObject
{
    Q_OBJECT
private slots:
    void pythonPaxFormat();
    void peerPaxArchive_data();
    void peerPaxArchive();
    void paxAttributes_data();
    void paxAttributes();
    void globalHeaders();
    void malformedRecords_data();
    void malformedRecords();
    void oversizedPaxHeader();
    void base256Fields();
    void largeFileFromGnuTar();
};

void tst_MoxTarPax::pythonPaxFormat()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("python.tar"));
    const char *script = R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.PAX_FORMAT) as tf:
    def add(name, data=b"", kind=tarfile.REGTYPE, link="", mtime=1600000000, uname="user"):
        ti = tarfile.TarInfo(name)
        ti.type, ti.linkname, ti.mtime, ti.size, ti.mode, ti.uname = kind, link, mtime, len(data), 0o640, uname
        tf.addfile(ti, io.BytesIO(data))
    add("d/" + "p" * 150 + "/" + "q" * 147, b"three hundred")
    add("link", kind=tarfile.SYMTYPE, link="../" + "t" * 200)
    add("unicod\u00e9-\u540d\u524d.txt", "utf-8 \u00fc".encode())
    add("y2100.txt", b"2100", mtime=4102444800)
    add("y2400.txt", b"2400", mtime=13569465600)
    add("fraction.txt", b"frac", mtime=1700000000.75)
    add("owner.txt", b"o", uname="u" * 40)
    add("big.bin", b"B" * 70000)
    add("after.txt", b"still in step")
)";
    // With -c, sys.argv[0] is "-c" itself, so the path arrives as sys.argv[1].
    PEER_OK(runPeer(QStringLiteral("python3"), {"-c", QString::fromLatin1(script), path}));

    MoxTar tar(path);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    const QString longPath =
        QStringLiteral("d/") + QString(150, u'p') + QLatin1Char('/') + QString(147, u'q');
    // 2 + 150 + 1 + 147 characters; checks the expected path itself before it is looked up.
    QCOMPARE(longPath.size(), 300);
    const MoxArchiveFile *f = tar.directory()->file(longPath);
    QVERIFY(f);
    QCOMPARE(f->data(), QByteArray("three hundred"));
    QCOMPARE(f->date().toSecsSinceEpoch(), 1600000000);
    QCOMPARE(entryIn(tar, QStringLiteral("link"))->symLinkTarget(),
             QStringLiteral("../") + QString(200, u't'));
    f = tar.directory()->file(QStringLiteral("unicod\u00e9-\u540d\u524d.txt"));
    QVERIFY(f);
    QCOMPARE(f->data(), QStringLiteral("utf-8 \u00fc").toUtf8());
    QCOMPARE(entryIn(tar, QStringLiteral("y2100.txt"))->date().toSecsSinceEpoch(), 4102444800);
    QCOMPARE(entryIn(tar, QStringLiteral("y2400.txt"))->date().toSecsSinceEpoch(), 13569465600);
    // The .75 is dropped, not rounded up to the next second.
    QCOMPARE(entryIn(tar, QStringLiteral("fraction.txt"))->date().toSecsSinceEpoch(), 1700000000);
    QCOMPARE(entryIn(tar, QStringLiteral("owner.txt"))->user(), QString(40, u'u'));
    // 70000 bytes take 137 blocks, the last partly filled. after.txt is found only if the reader
    // steps over that padding too.
    QCOMPARE(tar.directory()->file(QStringLiteral("big.bin"))->data(), QByteArray(70000, 'B'));
    QCOMPARE(tar.directory()->file(QStringLiteral("after.txt"))->data(),
             QByteArray("still in step"));
    // No pax header shows up as an entry of its own.
    for (const QString &name : tar.directory()->entries())
        QVERIFY2(!name.contains(QLatin1String("PaxHeader")), qPrintable(name));
}

void tst_MoxTarPax::peerPaxArchive_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("bsdtar default format") << "bsdtar" << QStringList();
    QTest::newRow("gnu tar posix") << "tar" << QStringList{"--format=posix"};
}

void tst_MoxTarPax::peerPaxArchive()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QTemporaryDir tmp;
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    QStringList top = makeSampleTree(tree, LongPathsAndTargets);
    // Names no ustar header can hold: one long component, non-ASCII text.
    const QString unsplittable = QString(150, u'n');
    const QString unicode = QStringLiteral("gr\u00fc\u00dfe-\u6587\u4ef6.txt");
    QVERIFY(writeFile(tree + QLatin1Char('/') + unsplittable, "one long component"));
    QVERIFY(writeFile(tree + QLatin1Char('/') + unicode, "non-ascii"));
    // The times are set after the contents are written, since writing moves the modification time
    // to now.
    QVERIFY(setFileTime(tree + QLatin1Char('/') + unsplittable, fixedTime));
    QVERIFY(setFileTime(tree + QLatin1Char('/') + unicode, fixedTime));
    top << unsplittable << unicode;
    const QString archivePath = tmp.filePath(QStringLiteral("pax.tar"));
    // -C makes the names relative to the tree, so the entries carry the same paths as the files
    // below it.
    PEER_OK(runPeer(program, args + QStringList{"-cf", archivePath, "-C", tree} + top));

    MoxTar tar(archivePath);
    // The tar is handed over without having been opened here; the tree on disk is the expected
    // state.
    verifyHoldsTree(tar, tree);
}

// Each row is an archive and its expected listing. The listing goes by name, not by archive order:
// "next" stands before "sized" although its member comes later. A file reads as its name, f with
// the size, and the octal mode; a directory ends in a slash and shows a mode with 40000 added.
void tst_MoxTarPax::paxAttributes_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("listing");

    const QByteArray longPath = "pax/" + QByteArray(600, 'x'); // data of two blocks
    // The record has 614 bytes: three digits, a space, "path=", 604 bytes of path and a newline.
    // No member stands for pax/ itself; it appears as the parent of the long name, with mode 777.
    QTest::newRow("path over several blocks")
        << paxHeader('x', paxRecord("path", longPath)) + member("short", "S") + member("next", "N")
        << QStringLiteral("next f1 644; pax/ 40777; pax/%1 f1 644").arg(QString(600, u'x'));
    QTest::newRow("pax path wins over a GNU long name")
        << longNameRecord('L', "gnu-name") + paxHeader('x', paxRecord("path", "pax-name")) +
               member("ustar-name", "U")
        << "pax-name f1 644";
    // 300 bytes do not fit the 100-byte link field of a header, so the target can only come from
    // the record. Type 2 is a symbolic link.
    QTest::newRow("linkpath") << paxHeader('x', paxRecord("linkpath", QByteArray(300, 'l'))) +
                                     member("sym", "", '2')
                              << QStringLiteral("sym f0 644 -> %1").arg(QString(300, u'l'));
    // The type flag alone makes a link; a linkpath elsewhere is ignored.
    QTest::newRow("linkpath on a regular file")
        << paxHeader('x', paxRecord("linkpath", "/etc/shadow")) + member("reg", "abc")
        << "reg f3 644";
    QTest::newRow("linkpath on a directory")
        << paxHeader('x', paxRecord("linkpath", "/etc")) + member("dir", "", '5') << "dir/ 40644";
    // Type 1 is a hard link: it lists the 3 bytes of a.txt although its own member carries no
    // data.
    QTest::newRow("linkpath of a hard link")
        << member("a.txt", "abc") + paxHeader('x', paxRecord("linkpath", "a.txt")) +
               member("hard", "", '1')
        << "a.txt f3 644; hard f3 644";
    QTest::newRow("global linkpath ignored by files")
        << paxHeader('g', paxRecord("linkpath", "/etc/passwd")) + member("f", "F") +
               member("sym", "", '2')
        << "f f1 644; sym f0 644 -> /etc/passwd";
    // The header says 0 bytes and the record 700, which fill 1024 bytes with padding. If the
    // header were believed, the data would be taken for the next header and "next" would be lost.
    QTest::newRow("size wins over the header")
        << paxHeader('x', paxRecord("size", "700")) + member("sized", "") +
               padded(QByteArray(700, 'd')) + member("next", "N")
        << "next f1 644; sized f700 644";
    QTest::newRow("attributes apply to the next entry only")
        << paxHeader('x', paxRecord("path", "renamed") + paxRecord("size", "3")) +
               member("a", "abc") + member("b", "B")
        << "b f1 644; renamed f3 644";
    // Without the record the name would be prefix/name. The lambda is called on the spot, since
    // the fields of the Header are set one by one.
    QTest::newRow("pax path ignores the prefix field") << [] {
        Header h;
        h.name = "name";
        h.prefix = "prefix";
        return paxHeader('x', paxRecord("path", "only/this")) + headerBlock(h);
    }() << "only/ 40777; only/this f0 644";
    QTest::newRow("pax path naming a directory")
        << paxHeader('x', paxRecord("path", "dir/")) + member("ignored", "", '5') << "dir/ 40644";
    // This is the largest qint64, so rounding it up to whole blocks would overflow. The header's
    // own size of 1 stays in force, and "next" is found behind it.
    QTest::newRow("absurd size ignored")
        << paxHeader('x', paxRecord("size", "9223372036854775807")) + member("s", "S") +
               member("next", "N")
        << "next f1 644; s f1 644";
    QTest::newRow("unknown keys ignored")
        << paxHeader('x', paxRecord("SCHILY.xattr.user.x", "v") + paxRecord("atime", "1.5") +
                              paxRecord("path", "kept")) +
               member("k", "K")
        << "kept f1 644";
}

void tst_MoxTarPax::paxAttributes()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, listing);
    QCOMPARE(listingOf(archive), listing);
}

// Follows one key through five members: a takes the global owner, b its own, c the global one
// again, d that of the second global header, and e the header field. The second global header
// names uname alone, so the mtime of the first still holds for d.
void tst_MoxTarPax::globalHeaders()
{
    const QByteArray archive =
        paxHeader('g', paxRecord("uname", "global") + paxRecord("mtime", "1234567890.5")) +
        member("a", "A") + paxHeader('x', paxRecord("uname", "own")) + member("b", "B") +
        member("c", "C") + paxHeader('g', paxRecord("uname", "replaced")) + member("d", "D") +
        paxHeader('x', paxRecord("uname", "")) + member("e", "E");
    QBuffer buffer;
    buffer.setData(archive);
    MoxTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    QCOMPARE(entryIn(tar, QStringLiteral("a"))->user(), QStringLiteral("global"));
    QCOMPARE(entryIn(tar, QStringLiteral("a"))->date().toSecsSinceEpoch(), 1234567890);
    QCOMPARE(entryIn(tar, QStringLiteral("b"))->user(), QStringLiteral("own"));
    QCOMPARE(entryIn(tar, QStringLiteral("c"))->user(), QStringLiteral("global"));
    QCOMPARE(entryIn(tar, QStringLiteral("d"))->user(), QStringLiteral("replaced"));
    QCOMPARE(entryIn(tar, QStringLiteral("d"))->date().toSecsSinceEpoch(), 1234567890);
    // An empty value removes the key: the header's own field stands.
    QCOMPARE(entryIn(tar, QStringLiteral("e"))->user(), QStringLiteral("user"));
}

// A record is its length in decimal, a space, key=value and a newline, and the length counts the
// whole record, its own digits included. Each row breaks one of these rules. Where a good record
// comes first, its path applies; otherwise the entry keeps the header's name.
void tst_MoxTarPax::malformedRecords_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<QString>("name"); // the entry's name: the records before the fault apply
    // The second record claims 99 bytes where 12 are left.
    QTest::newRow("length too long") << paxRecord("path", "good") + "99 path=bad\n"
                                     << "good";
    QTest::newRow("length not a number") << QByteArray("xx path=bad\n") << "ustar";
    // The length of 12 is right, but the twelfth byte is an exclamation mark where the newline
    // belongs.
    QTest::newRow("no newline") << paxRecord("path", "good") + "12 path=bad!"
                                << "good";
    QTest::newRow("no equals sign") << QByteArray("11 pathbad\n") << "ustar";
    QTest::newRow("zero length") << QByteArray("0 path=bad\n") << "ustar";
    // Twenty nines exceed 64 bits, so the number cannot be held, let alone used as an offset.
    QTest::newRow("huge length") << QByteArray("99999999999999999999 path=bad\n") << "ustar";
}

void tst_MoxTarPax::malformedRecords()
{
    QFETCH(QByteArray, records);
    QFETCH(QString, name);
    QBuffer buffer;
    buffer.setData(paxHeader('x', records) + member("ustar", "U") + member("after", "A"));
    MoxTar tar(&buffer);
    // This has to come before open(), which raises the warning. QTest fails the test if an
    // announced message does not appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Malformed pax record"));
    QVERIFY(tar.open(QIODevice::ReadOnly));
    QVERIFY(tar.directory()->file(name));
    // The header's size tells how far to skip, not the records, so a broken record does not put
    // the reader out of step.
    QCOMPARE(tar.directory()->file(QStringLiteral("after"))->data(), QByteArray("A"));
}

void tst_MoxTarPax::oversizedPaxHeader()
{
    // Refused without being read into memory; what follows still reads.
    Header h;
    h.name = "PaxHeaders/huge";
    h.type = 'x';
    // 2 MiB are 4096 whole blocks, so no padding is needed before the next member.
    h.size = 2 << 20;
    QByteArray archive = headerBlock(h) + QByteArray(2 << 20, '\n') + member("after", "A");
    QBuffer buffer;
    buffer.setData(archive);
    MoxTar tar(&buffer);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("Ignoring pax extended header of 2097152 bytes"));
    QVERIFY(tar.open(QIODevice::ReadOnly));
    QCOMPARE(describe(tar.directory()), QStringLiteral("after f1 644"));

    // A size far beyond the device ends the scan like any truncation.
    h.size = 077777777777;
    // The octal size is 8589934591, the most that 11 digits hold, and 512 bytes follow it. The
    // member before the cut stays listed and open() still succeeds.
    QBuffer beyond;
    beyond.setData(member("first", "F") + headerBlock(h) + QByteArray(512, '1'));
    MoxTar cut(&beyond);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Ignoring pax extended header"));
    QVERIFY(cut.open(QIODevice::ReadOnly));
    QCOMPARE(describe(cut.directory()), QStringLiteral("first f1 644"));
}

void tst_MoxTarPax::base256Fields()
{
    Header h;
    h.name = "b256";
    QByteArray block = headerBlock(h);
    // Offsets 124 and 136 are the size and time fields of a tar header.
    putField(block, 124, base256(600));
    putField(block, 136, base256(-86400)); // 1969-12-31
    QBuffer buffer;
    buffer.setData(block + padded(QByteArray(600, 'b')) + member("next", "N"));
    MoxTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    const MoxArchiveFile *f = tar.directory()->file(QStringLiteral("b256"));
    QVERIFY(f);
    QCOMPARE(f->size(), 600);
    QCOMPARE(f->data(), QByteArray(600, 'b'));
    QCOMPARE(f->date().toSecsSinceEpoch(), -86400);
    QCOMPARE(tar.directory()->file(QStringLiteral("next"))->data(), QByteArray("N"));

    // Absurd values are no size: the data is then read as headers, which end
    // the scan here without a crash.
    putField(block, 124, QByteArray("\x80\x7f\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12));
    // The size field now holds 2^87 - 1, which no qint64 can take; the entry comes out with size
    // 0.
    QBuffer absurd;
    absurd.setData(block + member("next", "N"));
    MoxTar other(&absurd);
    QVERIFY(other.open(QIODevice::ReadOnly));
    QCOMPARE(other.directory()->file(QStringLiteral("b256"))->size(), 0);
}

#ifdef MOX_HAVE_COMPRESSION
namespace {

// Compresses data into one complete zstd frame; an empty result means failure. The device is
// closed before the buffer is read, so that the end of the frame is in it.
QByteArray zstdFrame(const QByteArray &data)
{
    QBuffer buffer;
    MoxCompressionDevice dev(&buffer, false, MoxCompressionDevice::Zstd);
    if (!dev.open(QIODevice::WriteOnly) || dev.write(data) != data.size())
        return QByteArray();
    dev.close();
    return buffer.data();
}

} // namespace
#endif

void tst_MoxTarPax::largeFileFromGnuTar()
{
#ifndef MOX_HAVE_COMPRESSION
    QSKIP("needs the compression component");
#else
    // A file of 8 GiB + 1 byte, sparse on disk: GNU tar writes its size in
    // base-256. Its header comes from GNU tar; the rest of the archive, which
    // is the file's bytes, the padding and the end blocks, is put together
    // here from zstd frames (concatenated frames read as one stream), so
    // that neither side has to push 8 GiB through a pipe.
    QTemporaryDir tmp;
    const QString big = tmp.filePath(QStringLiteral("big.img"));
    // 8589934593 bytes, two more than 11 octal digits can express.
    const qint64 size = (qint64(8) << 30) + 1;
    const QByteArray tail("last9byte");
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Seeking ahead before the one write leaves a hole, so the file takes little disk space
        // where the file system supports that.
        QVERIFY(f.seek(size - tail.size()));
        QVERIFY(f.write(tail) == tail.size());
    }
    const PeerRun head = runPeer(
        QStringLiteral("sh"),
        {"-c",
         QStringLiteral("tar --format=gnu -cf - -C '%1' big.img | head -c 512").arg(tmp.path())});
    // head stops after 512 bytes while tar still has data to write. The shell reports the status
    // of the last command in the pipe, so the broken pipe that tar meets does not count as a
    // failure.
    PEER_OK(head);
    const QByteArray header = head.out;
    QFile::remove(big);
    QCOMPARE(header.size(), 512);
    QCOMPARE(uchar(header[124]), uchar(0x80));

    const QString archivePath = tmp.filePath(QStringLiteral("big.tar.zst"));
    {
        QFile out(archivePath);
        QVERIFY(out.open(QIODevice::WriteOnly));
        const qint64 chunk = 1 << 20;
        out.write(zstdFrame(header));
        const QByteArray zeros = zstdFrame(QByteArray(chunk, '\0'));
        QVERIFY(!zeros.isEmpty());
        // The frame of 1 MiB of zeros is compressed once and written 8191 times. 8 GiB hold 8192
        // such pieces; the last one is built below with the tail in it.
        for (qint64 i = 0; i < (qint64(8) << 30) / chunk - 1; ++i)
            out.write(zeros);
        // The last MiB of the 8 GiB, the final byte, padding and end blocks.
        QByteArray last = QByteArray(chunk - tail.size() + 1, '\0') + tail;
        // At this point last holds 1 MiB + 1 byte: 1048568 zeros and the 9 bytes of the tail. The
        // 511 zeros fill up the block that the odd byte begins.
        last += QByteArray(511, '\0') + endOfArchive();
        out.write(zstdFrame(last));
    }

    MoxTar tar(archivePath);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    const MoxArchiveFile *f = tar.directory()->file(QStringLiteral("big.img"));
    QVERIFY(f);
    QCOMPARE(f->size(), size);
    QCOMPARE(tar.directory()->entries(), QStringList{QStringLiteral("big.img")});
    QIODevice *dev = f->createDevice();
    // The last 16 bytes are 7 zeros and the 9 bytes of the tail. Seeking there avoids reading 8
    // GiB through the device.
    QVERIFY(dev->seek(size - 16));
    QCOMPARE(dev->read(16), QByteArray(7, '\0') + tail);
    delete dev;
    // The zeros became holes in the temporary copy rather than 8 GiB on disk.
    auto *copy = qobject_cast<QTemporaryFile *>(tar.device());
    QVERIFY(copy);
    struct stat st;
    QCOMPARE(stat(QFile::encodeName(copy->fileName()).constData(), &st), 0);
    // The header block, the contents, their padding and two end blocks.
    QCOMPARE(qint64(st.st_size), 512 + size + 511 + 1024);
    QVERIFY2(qint64(st.st_blocks) * 512 < 64 << 20, qPrintable(QString::number(st.st_blocks)));
#endif
}

// The class with Q_OBJECT is defined in this source file, so the generated .moc has to be included
// here, after it.
QTEST_GUILESS_MAIN(tst_MoxTarPax)
#include "tst_moxtarpax.moc"
