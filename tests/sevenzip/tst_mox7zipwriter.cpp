/*
 * Writes 7z archives through Mox7Zip and checks what comes out: byte by byte for the smallest
 * case, with the 7zz and bsdtar tools, and by reading back with Mox7Zip itself. The usual path is
 * open, write members, close, then inspect; the archive is finished in close(), so the writer
 * often lives in an inner scope that ends before a peer or a second Mox7Zip reads the result.
 * initTestCase makes one source tree that several tests pack or compare with. Other tests cover
 * updating in place, refused writes and a failing device.
 */
#include "sevenziptest.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <lzma.h>

#include <memory>

using namespace MoxTest;
using namespace SevenZipTest;

// Qt Test calls initTestCase before the other slots and then runs them in the order declared here.
// The tests share no state beyond the two members below, so one can be run alone by name.
class tst_Mox7ZipWriter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void exampleHeaderIsExact();
    void peersReadLocalTree();
    void peersListNamesSizesAttributesTimes();
    void emptyArchive();
    void twentyThousandSmallFiles();
    void readWriteUpdate();
    void readWriteShorterArchiveReplacesFile();
    void readWriteRefusesToDropUndecodableFiles();
    void readWriteOfUnreadableFileWritesNothing();
    void streamedFileInPieces();
    void peersReadBlocksWrittenOnThreads();
    void symlinkIsAlwaysALink();
    void writeDirWithTrailingSlash();
    void datesOutsideUnixRange();
    void sameNameTwice();
    void writesRefusedWhenReadOnly();
    void deviceWriteFailureIsReported();

private:
    // Holds the archives and extracted trees, and is deleted with its contents when the test
    // object goes. The tests share it, so a new test needs file names that no other one uses.
    QTemporaryDir tmp;
    // Made once and then reused as the reference for comparisons. Tests that change extracted
    // files must do so in their own copy, or later comparisons would fail.
    QString tree;
};

namespace {

// 7zz l -slt: path -> (key -> value).
QMap<QString, QMap<QString, QString>> slt(const QByteArray &out)
{
    QMap<QString, QMap<QString, QString>> items;
    const QList<QByteArray> lines = out.split('\n');
    // Before the line of dashes 7zz describes the archive itself, also with a Path. Skipping that
    // part keeps the archive from showing up as one of its own members.
    bool inItems = false;
    QString current;
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line == QLatin1String("----------")) {
            inItems = true;
            continue;
        }
        // Splitting at the first separator keeps a value whole that contains " = " itself. A key
        // with an empty value loses its last space in trimmed(), so it doesn't match and is left
        // out; looking it up later gives an empty string.
        const int eq = line.indexOf(QLatin1String(" = "));
        if (!inItems || eq < 0)
            continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 3);
        // A Path line starts a new item, and the keys after it are filed under that path until the
        // next one. Path itself is stored as well.
        if (key == QLatin1String("Path"))
            current = value;
        items[current][key] = value;
    }
    return items;
}

// Decodes a bare LZMA2 stream with liblzma in a single call, apart from the reader under test. The
// output is limited to 64 KiB: a larger result, a cut stream or damaged data doesn't reach
// LZMA_STREAM_END and gives an empty array. Callers therefore can't tell a failure from a stream
// that holds nothing, and should expect contents.
QByteArray rawLzma2Decode(const QByteArray &in)
{
    lzma_options_lzma opt = {};
    // A raw stream doesn't carry its dictionary size, so it must be given here. As the output
    // can't exceed 64 KiB either, no match can reach back farther than this.
    opt.dict_size = 1 << 16;
    // The second entry isn't a filter but the end mark liblzma needs to know where the chain
    // stops.
    const lzma_filter chain[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, chain) != LZMA_OK)
        return QByteArray();
    QByteArray out(1 << 16, 0);
    s.next_in = reinterpret_cast<const uint8_t *>(in.constData());
    s.avail_in = size_t(in.size());
    s.next_out = reinterpret_cast<uint8_t *>(out.data());
    s.avail_out = size_t(out.size());
    const lzma_ret r = lzma_code(&s, LZMA_FINISH);
    // avail_out is the room left over, so the difference is what was decoded: for "hi" 65536 -
    // 65534 leaves 2 bytes.
    out.resize(out.size() - qsizetype(s.avail_out));
    // Frees the decoder's memory. The result code and the remaining room have been taken by now.
    lzma_end(&s);
    return r == LZMA_STREAM_END ? out : QByteArray();
}

// Gives the bytes in file order whatever the byte order of the host, to be spliced into an
// expected header.
QByteArray le32(quint32 v)
{
    QByteArray b(4, 0);
    qToLittleEndian(v, b.data());
    return b;
}

// Encodes a number the way 7z headers store it, with a length that depends on the value. It holds
// for values below 0x4000; beyond that the format needs a third byte.
QByteArray number(quint64 v)
{
    // Small test values only: one or two bytes.
    if (v < 0x80)
        return QByteArray(1, char(v));
    // The high bit of the first byte says that one more byte follows, and its low bits hold the
    // part above 255. So 300, which is 0x12C, becomes 81 2C, and 200 becomes 80 C8.
    return QByteArray(1, char(0x80 | (v >> 8))) + QByteArray(1, char(v & 0xFF));
}

} // namespace

void tst_Mox7ZipWriter::initTestCase()
{
    REQUIRE_PEERS(QStringLiteral("7zz"), QStringLiteral("bsdtar"));
    QVERIFY(tmp.isValid());
    tree = tmp.filePath("tree");
    QVERIFY(makeTree(tree));
}

// Takes a one-member archive apart from front to back: 32 bytes of start header, P bytes of packed
// data, H bytes of packed header, then the encoded header up to the end. Each part is found with
// numbers from the parts already checked, so the order of the checks matters.
void tst_Mox7ZipWriter::exampleHeaderIsExact()
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    {
        Mox7Zip zip(&buf);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        // Permissions and modification time are fixed and the other times left null, so that the
        // header doesn't depend on when or by whom the test is run.
        QVERIFY(zip.writeFile("a.txt", "hi", 0100644, QString(), QString(), QDateTime(),
                              QDateTime::fromSecsSinceEpoch(0, Qt::UTC)));
        QVERIFY(zip.close());
    }
    QVERIFY(bytes.size() > 32);
    QCOMPARE(bytes.left(8), QByteArray("7z\xBC\xAF\x27\x1C\x00\x03", 8));
    const char *p = bytes.constData();
    // This checksum covers the 20 bytes from 12 to 31, which are the offset, size and checksum of
    // the next header.
    QCOMPARE(qFromLittleEndian<quint32>(p + 8), crc32Bytes(bytes.mid(12, 20)));
    const quint64 nextOffset = qFromLittleEndian<quint64>(p + 12);
    const quint64 nextSize = qFromLittleEndian<quint64>(p + 20);
    // The offset counts from the end of the 32 bytes, not from the start of the file. Equality
    // also shows that nothing follows the last header.
    QCOMPARE(quint64(bytes.size()), 32 + nextOffset + nextSize);
    const QByteArray encoded = bytes.right(qsizetype(nextSize));
    QCOMPARE(qFromLittleEndian<quint32>(p + 28), crc32Bytes(encoded));

    // The encoded header tells where the packed header lies; P is the
    // packed data's length, H the packed header's.
    QCOMPARE(encoded.left(2).toHex(), QByteArray("1706"));
    Q_ASSERT(encoded.size() > 4);
    // Reading one byte is enough because two bytes of content pack to far fewer than 128, the
    // limit of the one-byte form.
    const quint64 P = uchar(encoded.at(2));
    // The packed header fills the gap between the packed data and the encoded header, so its
    // length is the rest.
    const quint64 H = nextOffset - P;
    const QByteArray packedHeader = bytes.mid(qsizetype(32 + P), qsizetype(H));
    const QByteArray plain = rawLzma2Decode(packedHeader);
    QVERIFY(!plain.isEmpty());

    // Only P is spliced in, as it depends on how the encoder packs the contents. The other bytes
    // follow from the member written above and must be changed along with it.
    const QByteArray expectedPlain =
        QByteArray::fromHex("01 04 06 00 01 09") + number(P) +
        QByteArray::fromHex("00 07 0B 01 00 01 21 21 01 08 0C 02 0A 01 AC 2A 93 D8 00 08 00 00"
                            "05 01 11 0D 00 61 00 2E 00 74 00 78 00 74 00 00 00"
                            "14 0A 01 00 00 80 3E D5 DE B1 9D 01"
                            "15 06 01 00 20 80 A4 81 00 00");
    QCOMPARE(plain.toHex(' '), expectedPlain.toHex(' '));

    // The lengths and the checksum here are computed from the bytes found, since they vary with
    // the encoder. The checksum and the unpacked size are those of the plain header, not of its
    // packed form.
    const QByteArray expectedEncoded =
        QByteArray::fromHex("17 06") + number(P) + QByteArray::fromHex("01 09") + number(H) +
        QByteArray::fromHex("00 07 0B 01 00 01 21 21 01 08 0C") + number(quint64(plain.size())) +
        QByteArray::fromHex("0A 01") + le32(crc32Bytes(plain)) + QByteArray::fromHex("00 00");
    QCOMPARE(encoded.toHex(' '), expectedEncoded.toHex(' '));

    // And the packed data is "hi".
    QCOMPARE(rawLzma2Decode(bytes.mid(32, qsizetype(P))), QByteArray("hi"));
}

// Packs the tree and compares it three ways, so an error that our writer and reader have in common
// still shows in the peers' results.
void tst_Mox7ZipWriter::peersReadLocalTree()
{
    const QString archive = tmp.filePath("local.7z");
    {
        Mox7Zip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.addLocalDirectory(tree, QString()));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    SZ_RUN(test, "7zz", {"t", archive});

    const QString out7z = tmp.filePath("x7zz");
    SZ_RUN(x, "7zz", {"x", "-bd", "-snl", "-o" + out7z, archive});
    verifySameTree(diskTree(out7z), diskTree(tree));

    const QString outTar = tmp.filePath("xbsdtar");
    // bsdtar changes into the directory given with -C, so it must exist; 7zz makes its output
    // directory itself.
    QVERIFY(QDir().mkpath(outTar));
    SZ_RUN(b, "bsdtar", {"-xf", archive, "-C", outTar});
    verifySameTree(diskTree(outTar), diskTree(tree));

    Mox7Zip back(archive);
    QVERIFY2(back.open(QIODevice::ReadOnly), qPrintable(back.errorString()));
    compareTree(back.directory(), tree);
}

void tst_Mox7ZipWriter::peersListNamesSizesAttributesTimes()
{
    const QString archive = tmp.filePath("listing.7z");
    const QDateTime t(QDate(2020, 2, 29), QTime(23, 59, 58), Qt::UTC);
    {
        Mox7Zip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("d\u00fcr/f\u4e2d.txt"), "data!", 0100640, "u", "g", t,
                              t, t));
        QVERIFY(zip.writeFile("d\u00fcr/empty", QByteArray(), 0100600, "u", "g", t, t, t));
        QVERIFY(zip.writeDir("emptydir", "u", "g", 040711, t, t, t));
        QVERIFY(zip.writeSymLink("ln", "d\u00fcr/f\u4e2d.txt", "u", "g", 0120777, t, t, t));
        QVERIFY(zip.close());
    }
    // SZ_RUN leaves the result of the run in a variable named by its first argument, here l.
    SZ_RUN(l, "7zz", {"l", "-slt", archive});
    const auto items = slt(l.out);
    const QString f = QStringLiteral("d\u00fcr/f\u4e2d.txt");
    QVERIFY2(items.contains(f), l.out.constData());
    QCOMPARE(items[f]["Size"], "5");
    // The permissions come from the mode passed above: 0100640 reads back as -rw-r-----, and
    // 040711 below as drwx--x--x.
    QCOMPARE(items[f]["Attributes"], "A -rw-r-----");
    QCOMPARE(items[f]["Modified"], "2020-02-29 23:59:58.0000000");
    QCOMPARE(items["d\u00fcr/empty"]["Size"], "0");
    QCOMPARE(items["d\u00fcr/empty"]["Attributes"], "A -rw-------");
    QCOMPARE(items["emptydir"]["Attributes"], "D drwx--x--x");
    QCOMPARE(items["ln"]["Attributes"], "A lrwxrwxrwx");
    QCOMPARE(items["ln"]["Size"], QString::number(QString(f).toUtf8().size()));
    // The parent made on the way is listed as a directory.
    QVERIFY2(items[QStringLiteral("d\u00fcr")]["Attributes"].startsWith("D"), l.out.constData());
}

// Closing without having written a member must still give an archive that both peers and our
// reader accept, not an empty file or an error.
void tst_Mox7ZipWriter::emptyArchive()
{
    const QString archive = tmp.filePath("empty.7z");
    {
        Mox7Zip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.close());
    }
    SZ_RUN(t, "7zz", {"t", archive});
    SZ_RUN(b, "bsdtar", {"-tf", archive});
    QCOMPARE(b.out, QByteArray());
    Mox7Zip back(archive);
    QVERIFY2(back.open(QIODevice::ReadOnly), qPrintable(back.errorString()));
    QVERIFY(back.directory()->entries().isEmpty());
}

void tst_Mox7ZipWriter::twentyThousandSmallFiles()
{
    const QString archive = tmp.filePath("many.7z");
    constexpr int Count = 20000;
    {
        Mox7Zip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        for (int i = 0; i < Count; ++i) {
            // The directories are never written on their own; they arise from the paths. i % 100
            // puts 200 files in each of d0 to d99, so number 12307 is in d7.
            const QString name = QStringLiteral("d%1/f%2.txt").arg(i % 100).arg(i);
            if (!zip.writeFile(name, QByteArray::number(i) + '\n'))
                QFAIL(qPrintable(zip.errorString()));
        }
        QVERIFY(zip.close());
    }
    SZ_RUN(t, "7zz", {"t", archive});
    QVERIFY2(t.out.contains("Files: 20000"), t.out.constData());
    QVERIFY2(t.out.contains("Folders: 100"), t.out.constData());
    Mox7Zip back(archive);
    QVERIFY(back.open(QIODevice::ReadOnly));
    // entries() counts only the top level: the 100 directories, not the files in them.
    QCOMPARE(back.directory()->entries().size(), 100);
    QCOMPARE(back.directory()->file("d7/f12307.txt")->data(), QByteArray("12307\n"));
}

// Opening with ReadWrite keeps the members already there and adds the new ones on close, so 1000
// and 10 files must end up side by side.
void tst_Mox7ZipWriter::readWriteUpdate()
{
    const QString archive = tmp.filePath("update.7z");
    {
        Mox7Zip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        for (int i = 0; i < 1000; ++i)
            QVERIFY(zip.writeFile(QStringLiteral("old/%1").arg(i), QByteArray::number(i * 7)));
        QVERIFY(zip.close());
    }
    {
        Mox7Zip zip(archive);
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        for (int i = 0; i < 10; ++i)
            QVERIFY(zip.writeFile(QStringLiteral("new/%1").arg(i), QByteArray::number(-i)));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    SZ_RUN(t, "7zz", {"t", archive});
    SZ_RUN(l, "7zz", {"l", archive});
    QVERIFY2(l.out.contains(" 1010 files, 2 folders"), l.out.constData());
    Mox7Zip back(archive);
    QVERIFY(back.open(QIODevice::ReadOnly));
    // The cast isn't checked at run time. A missing entry stays null through it and is caught by
    // the QVERIFY below.
    const auto *oldDir = static_cast<const MoxArchiveDirectory *>(back.directory()->entry("old"));
    const auto *newDir = static_cast<const MoxArchiveDirectory *>(back.directory()->entry("new"));
    QVERIFY(oldDir && newDir);
    QCOMPARE(oldDir->entries().size() + newDir->entries().size(), 1010);
    // The contents tell the members apart: old/999 holds 999 * 7 = 6993, so a mix-up of offsets in
    // the rewrite would show.
    QCOMPARE(back.directory()->file("old/999")->data(), QByteArray::number(6993));
    QCOMPARE(back.directory()->file("new/9")->data(), QByteArray("-9"));
}

void tst_Mox7ZipWriter::readWriteShorterArchiveReplacesFile()
{
    // Stored by the peer, the archive shrinks when it is rewritten with LZMA2;
    // the rewritten archive replaces the file, with no old bytes behind it.
    const QString archive = tmp.filePath("shrink.7z");
    SZ_RUN(a, "7zz", {"a", "-bd", "-snl", "-m0=Copy", archive, "."}, tree);
    // Must be taken before the archive is opened for rewriting, as the file is replaced on close.
    const qint64 before = QFileInfo(archive).size();
    {
        Mox7Zip zip(archive);
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        QVERIFY(zip.writeFile("added.txt", "added\n"));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    QVERIFY(QFileInfo(archive).size() < before);
    SZ_RUN(t, "7zz", {"t", archive});
    // 7zz can pass an archive and still warn of bytes behind it, so its output is searched as
    // well.
    QVERIFY2(!t.out.contains("data after the end"), t.out.constData());
    const QString out = tmp.filePath("xshrink");
    SZ_RUN(x, "7zz", {"x", "-bd", "-snl", "-o" + out, archive});
    QCOMPARE(readFile(out + "/added.txt"), QByteArray("added\n"));
    // Removed from the extracted copy only, so that what is left must match the source tree.
    QFile::remove(out + "/added.txt");
    verifySameTree(diskTree(out), diskTree(tree));
}

// The refusal comes late: opening and adding a member both succeed, and only close(), which has to
// carry the old members over, fails. The file must then be the same byte for byte.
void tst_Mox7ZipWriter::readWriteRefusesToDropUndecodableFiles()
{
    // Rewriting would store the PPMd member as empty: refuse, keep the file.
    const QString archive = tmp.filePath("ppmd-update.7z");
    SZ_RUN(a, "7zz", {"a", "-bd", "-m0=PPMd", archive, "a.txt"}, tree);
    const QByteArray before = readFile(archive);
    WarningCatcher warnings;
    Mox7Zip zip(archive);
    QVERIFY(zip.open(QIODevice::ReadWrite));
    QVERIFY(zip.writeFile("b.txt", "b"));
    QVERIFY(!zip.close());
    QVERIFY2(zip.errorString().startsWith("Cannot rewrite a.txt"), qPrintable(zip.errorString()));
    QCOMPARE(readFile(archive), before);
}

void tst_Mox7ZipWriter::readWriteOfUnreadableFileWritesNothing()
{
    // Not an archive: the open fails, and closing must not overwrite it.
    const QString path = tmp.filePath("notes.txt");
    QVERIFY(writeFile(path, "not a 7z archive, but precious text, longer than 32 bytes\n"));
    Mox7Zip zip(path);
    QVERIFY(!zip.open(QIODevice::ReadWrite));
    QCOMPARE(zip.errorString(),
             QStringLiteral("Cannot open %1: it is not in the 7z format (Check signature failed)")
                 .arg(path));
    QVERIFY(!zip.isOpen());
    // Qt Test expects the message from a later call, so this has to stand before it; the test also
    // fails if the warning doesn't come.
    QTest::ignoreMessage(QtWarningMsg, "doPrepareWriting failed: !isOpen()");
    QVERIFY(!zip.writeFile("x", "y"));
    // After a failed open there is nothing to finish, and close() says so by returning false,
    // leaving the file as it was.
    QVERIFY(!zip.close());
    QCOMPARE(readFile(path),
             QByteArray("not a 7z archive, but precious text, longer than 32 bytes\n"));
}

void tst_Mox7ZipWriter::streamedFileInPieces()
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    Mox7Zip zip(&buf);
    QVERIFY(zip.open(QIODevice::WriteOnly));
    // The size announced here has to agree with the pieces that follow and with finishWriting: 3 +
    // 4 = 7.
    QVERIFY(zip.prepareWriting("s.bin", "u", "g", 7));
    QVERIFY(zip.writeData("abc", 3));
    QVERIFY(zip.writeData("defg", 4));
    QVERIFY(zip.finishWriting(7));
    QVERIFY(zip.writeFile("t.bin", "xyz"));
    // Stored in name order, so this one moves to the front.
    QVERIFY(zip.writeFile("a.bin", "first"));
    QVERIFY(zip.close());
    // A second buffer on the same bytes starts reading at the front, whatever position the writer
    // left in the first.
    QBuffer in(&bytes);
    Mox7Zip back(&in);
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.directory()->file("s.bin")->data(), QByteArray("abcdefg"));
    QCOMPARE(back.directory()->file("t.bin")->data(), QByteArray("xyz"));
    QCOMPARE(back.directory()->file("a.bin")->data(), QByteArray("first"));
}

void tst_Mox7ZipWriter::peersReadBlocksWrittenOnThreads()
{
    // Past one block, and the second block incompressible, so it opens with
    // a stored chunk that resets the dictionary.
    QRandomGenerator rng(28);
    QByteArray noise(3 << 20, Qt::Uninitialized);
    // The count is in 32-bit words. 3 MiB divides evenly by 4, so no byte stays uninitialized.
    rng.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    // Blocks are 24 MiB, so a.txt ends 1000 bytes short of the first one. The first 1000 bytes of
    // b.bin complete it, and the second block starts within the noise. The names keep this order
    // when the writer sorts them; renaming a file or changing its size can move the boundary.
    const QList<QPair<QString, QByteArray>> files = {
        {"a.txt", SevenZipTest::textBytes(int(24 << 20) - 1000, 1)},
        {"b.bin", noise},
        {"c.txt", SevenZipTest::textBytes(5000, 2)}};
    const QString archive = tmp.filePath("threads.7z");
    {
        Mox7Zip zip(archive);
        zip.setThreadCount(3);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        for (const auto &[name, data] : files)
            QVERIFY2(zip.writeFile(name, data), qPrintable(zip.errorString()));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    SZ_RUN(test, "7zz", {"t", archive});
    Mox7Zip back(archive);
    QVERIFY2(back.open(QIODevice::ReadOnly), qPrintable(back.errorString()));
    for (const auto &[name, data] : files) {
        // Members are fetched one at a time, so b.bin has to come out right across the block
        // boundary and c.txt after it.
        SZ_RUN(sz, "7zz", {"x", "-so", archive, name});
        QVERIFY(sz.out == data);
        SZ_RUN(b, "bsdtar", {"-xOf", archive, name});
        QVERIFY(b.out == data);
        QVERIFY(back.directory()->file(name)->data() == data);
    }
}

void tst_Mox7ZipWriter::symlinkIsAlwaysALink()
{
    // Given without type bits, the mode still marks a link in the archive.
    const QString archive = tmp.filePath("link.7z");
    {
        Mox7Zip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeSymLink("l", QStringLiteral("\u00fc"), QString(), QString(), 0777));
        QVERIFY(zip.close());
    }
    SZ_RUN(l, "7zz", {"l", "-slt", archive});
    // The target is one character but two bytes in UTF-8.
    QCOMPARE(slt(l.out)["l"]["Size"], "2");
    QCOMPARE(slt(l.out)["l"]["Attributes"], "A lrwxrwxrwx");
    Mox7Zip back(archive);
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.directory()->entry("l")->symLinkTarget(), QStringLiteral("\u00fc"));
    // The mode was given as 0777; the link type 0120000 has been added to it.
    QCOMPARE(back.directory()->entry("l")->permissions(), mode_t(0120777));
}

// The slash at the end must not make a nameless entry below b: a holds b and nothing else.
void tst_Mox7ZipWriter::writeDirWithTrailingSlash()
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    {
        Mox7Zip zip(&buf);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeDir("a/b/"));
        QVERIFY(zip.close());
    }
    QBuffer in(&bytes);
    Mox7Zip back(&in);
    QVERIFY(back.open(QIODevice::ReadOnly));
    const auto *a = static_cast<const MoxArchiveDirectory *>(back.directory()->entry("a"));
    QVERIFY(a && a->isDirectory());
    QCOMPARE(a->entries(), QStringList{"b"});
    QVERIFY(a->entry("b")->isDirectory());
}

// 1960 is negative in Unix time, and 2200 lies past 2106, where unsigned 32-bit seconds run out.
// 7z counts from 1601 in 64 bits, so both must survive exactly.
void tst_Mox7ZipWriter::datesOutsideUnixRange()
{
    const QDateTime old(QDate(1960, 5, 6), QTime(7, 8, 9), Qt::UTC);
    const QDateTime late(QDate(2200, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const QString archive = tmp.filePath("dates.7z");
    {
        Mox7Zip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile("old", "o", 0100644, {}, {}, {}, old));
        QVERIFY(zip.writeFile("late", "l", 0100644, {}, {}, {}, late));
        QVERIFY(zip.close());
    }
    SZ_RUN(l, "7zz", {"l", "-slt", archive});
    QCOMPARE(slt(l.out)["old"]["Modified"], "1960-05-06 07:08:09.0000000");
    QCOMPARE(slt(l.out)["late"]["Modified"], "2200-01-02 03:04:05.0000000");
    Mox7Zip back(archive);
    QVERIFY(back.open(QIODevice::ReadOnly));
    // Comparing seconds since the epoch leaves the time zone of the returned date out of it.
    QCOMPARE(back.directory()->entry("old")->date().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    QCOMPARE(back.directory()->entry("late")->date().toSecsSinceEpoch(), late.toSecsSinceEpoch());
}

void tst_Mox7ZipWriter::sameNameTwice()
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    Mox7Zip zip(&buf);
    QVERIFY(zip.open(QIODevice::WriteOnly));
    QVERIFY(zip.writeFile("x", "first"));
    // An empty member between two with contents checks that replacing works in both directions,
    // from data to none and back.
    QVERIFY(zip.writeFile("x", QByteArray()));
    // The last one written is the one kept.
    QVERIFY(zip.writeFile("x", "second"));
    QVERIFY(zip.writeDir("d"));
    // A file can't take the name of a directory. The refusal costs only this one call: the archive
    // still closes and keeps the rest.
    QVERIFY(!zip.writeFile("d", "no"));
    QCOMPARE(zip.errorString(), "d is a directory in the archive already");
    QVERIFY(zip.close());
    QBuffer in(&bytes);
    Mox7Zip back(&in);
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.directory()->entries(), (QStringList{"d", "x"})); // the writer sorts
    QCOMPARE(back.directory()->file("x")->data(), QByteArray("second"));
}

// The first scope only makes a valid archive without members, so that the read-only open succeeds
// and the refusals below come from the mode alone.
void tst_Mox7ZipWriter::writesRefusedWhenReadOnly()
{
    QByteArray bytes;
    {
        QBuffer buf(&bytes);
        Mox7Zip zip(&buf);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.close());
    }
    QBuffer in(&bytes);
    Mox7Zip zip(&in);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QTest::ignoreMessage(QtWarningMsg, "doPrepareWriting failed: !(mode() & QIODevice::WriteOnly)");
    QVERIFY(!zip.writeFile("x", "y"));
    QCOMPARE(zip.errorString(),
             "Application error: attempted to write into an archive not open for writing");
    QTest::ignoreMessage(QtWarningMsg, "doWriteSymLink failed: !(mode() & QIODevice::WriteOnly)");
    QVERIFY(!zip.writeSymLink("l", "x"));
    // A refused directory says why, as the other calls do.
    QTest::ignoreMessage(QtWarningMsg, "doWriteDir failed: !(mode() & QIODevice::WriteOnly)");
    QVERIFY(!zip.writeDir("d"));
    QCOMPARE(zip.errorString(),
             "Application error: attempted to write into an archive not open for writing");
}

void tst_Mox7ZipWriter::deviceWriteFailureIsReported()
{
    // A device that refuses the bytes: close() must not pretend success.
    QByteArray bytes;
    QBuffer buf(&bytes);
    // The device is already open, but only for reading. Opening the archive on it still succeeds,
    // so the failure shows up with the first bytes written.
    QVERIFY(buf.open(QIODevice::ReadOnly));
    Mox7Zip zip(&buf);
    QVERIFY(zip.open(QIODevice::WriteOnly));
    // The contents go to the device as they are written: the write fails.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ReadOnly device|Invalid pos"));
    QVERIFY(!zip.writeFile("x", "y"));
    QCOMPARE(zip.error(), MoxArchive::IoError);
    QVERIFY2(zip.errorString().startsWith("Could not write the archive: "),
             qPrintable(zip.errorString()));
    QVERIFY(!zip.close());
    QCOMPARE(zip.error(), MoxArchive::IoError);
    QVERIFY2(zip.errorString().startsWith("Could not write the archive: "),
             qPrintable(zip.errorString()));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Mox7ZipWriter)
#include "tst_mox7zipwriter.moc"
