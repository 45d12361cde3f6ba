// Members compressed with bzip2 (12), LZMA (14), zstd (93) and xz (95), as
// the real tools write them, read back, and refused when damaged.
#include "peertool.h"
#include "zipfixture.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxzip.h>
#include <MoxArchive/moxzipfileentry.h>

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace ZipFixture;
using namespace MoxTest;

namespace {

// The general purpose flag that says an LZMA stream ends with an end marker.
constexpr quint16 FlagLzmaEndMarker = 0x0002;

// Writes the two files of the test with Python's zipfile, in one method.
const char *const pythonWrite = R"(
import sys, zipfile
out, method = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(out, 'w', compression=method) as z:
    for name in sys.argv[3:]:
        z.write(name)
)";

// An empty result means either that the file is empty or that it could not be opened, so callers
// have to check for existence themselves where the difference matters.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A short write counts as failure too, because the number of bytes written is compared with the
// length asked for. An existing file is replaced, as WriteOnly alone truncates it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Text and noise, more than one bzip2 block (900 kB) of them.
QByteArray mixedContents()
{
    QByteArray out;
    // The seed is fixed, so each run compresses the same bytes and a failure can be repeated.
    quint32 x = 2024;
    // The 20000 lines come to 968,890 bytes: 44 fixed characters each, plus 88,890 digits in all.
    // The text alone therefore passes the 900 kB block, and with the noise the member is 1,268,890
    // bytes long.
    for (int i = 0; i < 20000; ++i)
        out += "line " + QByteArray::number(i) + " of the member, with words that repeat\n";
    for (int i = 0; i < 300000; ++i) {
        // A linear congruential generator; the unsigned arithmetic wraps modulo 2^32 by
        // definition. The top byte is taken because the low bits of such a generator repeat after
        // short periods and would compress.
        x = x * 1103515245u + 12345u;
        out += char(x >> 24);
    }
    return out;
}

// Reads the whole device in uneven pieces; false at the first failed read.
bool readAllOf(QIODevice *dev, qint64 size, QByteArray *out)
{
    // Cleared first, so that after a failure it holds just the bytes delivered before the failing
    // read. peerMembers() relies on that to check that a damaged member came out incomplete.
    out->clear();
    char buffer[40000];
    qint64 piece = 1;
    while (out->size() < size) {
        // The request is not cut to what remains of size, so a device that delivers too much
        // leaves out longer than size, and the caller's comparison with the contents shows it.
        const qint64 got = dev->read(buffer, qMin<qint64>(piece, sizeof buffer));
        if (got < 0)
            return false;
        // An early end is not a failure here: the function returns true with a short out. Callers
        // must compare the result with the expected contents as well as check the return value.
        if (got == 0)
            break;
        out->append(buffer, got);
        // The requests grow as 1, 10, 73, 514, 3601, 25210 and then stay at the 40000 bytes of the
        // buffer, so reads start and end at odd places in the decoder's output.
        piece = qMin<qint64>(piece * 7 + 3, sizeof buffer);
    }
    return true;
}

// The names of what `7zz i` lists as able to compress: its codecs, and the
// formats with a C flag.
QStringList sevenZipCompressors()
{
    const PeerRun run = runPeer(QStringLiteral("7zz"), {QStringLiteral("i")});
    QStringList names;
    bool codecs = false;
    // The output is read as sections: a line starting with "Codecs:" opens the codec list, and
    // another line that ends in a colon closes it. Empty output yields an empty list, which makes
    // peerMembers() skip the rows that name a codec in "needs".
    for (const QByteArray &line : run.out.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (line.startsWith("Codecs:"))
            codecs = true;
        else if (line.endsWith(':'))
            codecs = false;
        // Drops blank lines and one-word headings such as "Codecs:" itself, and keeps the at(1)
        // below within range.
        if (fields.size() < 2)
            continue;
        // The name is the third column among the codecs and the second among the formats. Both are
        // put in upper case, since the "needs" column of peerMembers_data() is spelled that way
        // and contains() compares case.
        if (codecs && fields.size() >= 3)
            names << QString::fromLatin1(fields.at(2)).toUpper();
        else if (!codecs && fields.first().startsWith('C'))
            names << QString::fromLatin1(fields.at(1)).toUpper();
    }
    return names;
}

// The member's compressed bytes, as they lie in the archive.
QByteArray compressedBytes(const QByteArray &archive, const MoxZipFileEntry *e)
{
    return archive.mid(e->position(), e->compressedSize());
}

} // namespace

// Qt Test runs initTestCase() first, then the slots in the order declared, calling each _data slot
// before the test it is named after. The fields are filled once in initTestCase() and only read
// later, so the tests share the same input files and do not depend on each other's results.
class tst_MoxZipMethods : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void peerMembers_data();
    void peerMembers();
    void moxarcCat();
    void recordedSizeWrong_data();
    void recordedSizeWrong();
    void sizeBeyondTheMethod_data();
    void sizeBeyondTheMethod();
    void damagedLzmaHeader_data();
    void damagedLzmaHeader();
    void otherMethodsListedNotDecoded();

private:
    QString makeArchive(const QString &tool, const QStringList &args);
    bool peerMember(const QString &tool, const QStringList &args, int method,
                    QByteArray *compressed, quint16 *flags);

    // Holds the input files, the archives and the peers' working directory; it is removed with the
    // test object.
    QTemporaryDir tmp;
    // The contents of data.bin and zeros.bin, kept in memory as the reference that decoded members
    // are compared with.
    QByteArray mixed;
    QByteArray zeros;
    // Upper-case names taken from `7zz i`, used to decide which 7zz rows of peerMembers() can run.
    QStringList compressors;
};

void tst_MoxZipMethods::initTestCase()
{
    // A failure in this function makes Qt Test skip all the tests, so they can count on the folder
    // and both files being there.
    QVERIFY(tmp.isValid());
    mixed = mixedContents();
    // 16 MiB of zeros: LZMA comes within 3% of the most it can make of a
    // byte, bzip2 within a third; the size bounds must not refuse them.
    zeros = QByteArray(16 << 20, '\0');
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("data.bin")), mixed));
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("zeros.bin")), zeros));
    compressors = sevenZipCompressors();
}

// The path of an archive of data.bin and zeros.bin written by tool in the
// test folder, %OUT in args standing for it; the tool's failure instead when
// it failed.
QString tst_MoxZipMethods::makeArchive(const QString &tool, const QStringList &args)
{
    // The name comes from the current data row, with each run of non-word characters turned into
    // one underscore: "7zz lzma, no end marker" gives 7zz_lzma_no_end_marker.zip. Rows that share
    // a tag would share a file, so tags have to stay distinct.
    const QString out =
        tmp.filePath(QString::fromLatin1(QTest::currentDataTag())
                         .replace(QRegularExpression(QStringLiteral("\\W+")), QStringLiteral("_")) +
                     QStringLiteral(".zip"));
    // 7zz and zip add to an archive that already exists, so a leftover would mix old members with
    // the new ones.
    QFile::remove(out);
    const QStringList files{QStringLiteral("data.bin"), QStringLiteral("zeros.bin")};
    if (tool == QLatin1String("zstd") || tool == QLatin1String("xz")) {
        // zipfile writes neither method, and not every 7-Zip zstd: the
        // streams are the compressor's own, the records around them the
        // fixture's.
        QList<Member> members;
        for (const QString &name : files) {
            // The tool runs inside the test folder and gets bare file names. With -c it writes the
            // compressed stream to standard output, which becomes the member's data, and the input
            // file stays in place.
            const PeerRun run =
                runPeer(tool, {QStringLiteral("-q"), QStringLiteral("-c"), name}, tmp.path());
            if (!run.ok())
                return run.failure();
            const QByteArray contents = readFile(tmp.filePath(name));
            // The member is built from the compressed stream, so the size and the CRC are set from
            // the original file: a zip records both for the uncompressed contents.
            Member m = Member::file(name.toLatin1(), run.out);
            m.method = tool == QLatin1String("zstd") ? 93 : 95;
            m.size = contents.size();
            m.crc = crc(contents);
            members << m;
        }
        return writeFile(out, archive(members)) ? out : QString();
    }
    // The file names go last, after the options. For the Python rows this gives the script the
    // archive as argv[1], the method as argv[2] and the members from argv[3] on.
    QStringList full = args;
    full.replaceInStrings(QStringLiteral("%OUT"), out);
    full << files;
    const PeerRun run = runPeer(tool, full, tmp.path());
    // On failure the returned string is the tool's message and not a path. Callers find out by
    // testing whether the file exists or opens, and print the string to show why.
    return run.ok() ? out : run.failure();
}

void tst_MoxZipMethods::peerMembers_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("needs"); // what `7zz i` must list
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("endMarker"); // LZMA: whether flag bit 1 is set; -1: other methods
    const QString sevenZip = QStringLiteral("7zz");
    // Here %OUT precedes the method option. makeArchive() replaces it and appends the files, so a
    // row runs as: a -tzip <archive> -mm=BZip2 data.bin zeros.bin.
    const QStringList zipArgs{QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("%OUT")};
    auto with = [&](const QStringList &options) { return zipArgs + options; };
    QTest::newRow("7zz bzip2") << sevenZip << with({QStringLiteral("-mm=BZip2")})
                               << QStringLiteral("BZIP2") << 12 << -1;
    QTest::newRow("7zz lzma") << sevenZip << with({QStringLiteral("-mm=LZMA")})
                              << QStringLiteral("LZMA") << 14 << 1;
    QTest::newRow("7zz lzma, no end marker")
        << sevenZip << with({QStringLiteral("-mm=LZMA"), QStringLiteral("-meos-")})
        << QStringLiteral("LZMA") << 14 << 0;
    QTest::newRow("7zz zstd") << sevenZip << with({QStringLiteral("-mm=ZSTD")})
                              << QStringLiteral("ZSTD") << 93 << -1;
    QTest::newRow("7zz xz") << sevenZip << with({QStringLiteral("-mm=XZ")}) << QStringLiteral("XZ")
                            << 95 << -1;
    const QString python = QStringLiteral("python3");
    QTest::newRow("python bzip2") << python
                                  << QStringList{QStringLiteral("-c"),
                                                 QString::fromLatin1(pythonWrite),
                                                 QStringLiteral("%OUT"), QStringLiteral("12")}
                                  << QString() << 12 << -1;
    QTest::newRow("python lzma") << python
                                 << QStringList{QStringLiteral("-c"),
                                                QString::fromLatin1(pythonWrite),
                                                QStringLiteral("%OUT"), QStringLiteral("14")}
                                 << QString() << 14 << 1;
    QTest::newRow("zip -Z bzip2") << QStringLiteral("zip")
                                  << QStringList{QStringLiteral("-q"), QStringLiteral("-Z"),
                                                 QStringLiteral("bzip2"), QStringLiteral("%OUT")}
                                  << QString() << 12 << -1;
    // The two rows for zstd and xz carry no arguments, because makeArchive() handles these tools
    // in a branch of its own that ignores args.
    QTest::newRow("zstd frames") << QStringLiteral("zstd") << QStringList() << QString() << 93
                                 << -1;
    QTest::newRow("xz streams") << QStringLiteral("xz") << QStringList() << QString() << 95 << -1;
}

// Both members decode to their files through data() and through the device,
// seeking included; flipping one byte in the middle of a member's compressed
// data makes every read of it fail, while the other member still reads.
void tst_MoxZipMethods::peerMembers()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, args);
    QFETCH(QString, needs);
    QFETCH(int, method);
    QFETCH(int, endMarker);

    if (!needs.isEmpty() && !compressors.contains(needs))
        QSKIP(qPrintable(
            QStringLiteral("this 7-Zip does not write %1: 7zz i lists no such codec").arg(needs)));
    const QString path = makeArchive(tool, args);
    // When the tool failed, path holds its message, so this check fails and prints the tool's own
    // explanation.
    QVERIFY2(QFile::exists(path), qPrintable(path));
    const QByteArray bytes = readFile(path);

    MoxZip zip(path);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    qint64 damageAt = -1; // the middle of data.bin's compressed data
    for (const auto &[name, contents] : {std::pair{QStringLiteral("data.bin"), mixed},
                                         std::pair{QStringLiteral("zeros.bin"), zeros}}) {
        // The cast is needed for encoding() and headerStart() and is not checked at run time. A
        // null from file() stays null through it, so the next line still catches a missing member.
        const auto *e = static_cast<const MoxZipFileEntry *>(zip.directory()->file(name));
        QVERIFY2(e, qPrintable(name));
        // The row tests what it claims.
        QCOMPARE(e->encoding(), method);
        // The flags are read from the raw local header, where they lie at offset 6, after the
        // 4-byte signature and the 2-byte version. For the LZMA rows this proves that -meos-
        // really changed what 7zz wrote.
        if (endMarker >= 0)
            QCOMPARE(bool(get16(bytes, int(e->headerStart()) + 6) & FlagLzmaEndMarker),
                     bool(endMarker));
        QCOMPARE(e->size(), qint64(contents.size()));
        QVERIFY(e->data() == contents);

        // The caller owns the device that createDevice() returns, hence the unique_ptr; the
        // entries are not deleted here.
        std::unique_ptr<QIODevice> dev(e->createDevice());
        QVERIFY(dev);
        QByteArray viaDevice;
        QVERIFY2(readAllOf(dev.get(), e->size(), &viaDevice), qPrintable(dev->errorString()));
        QVERIFY(viaDevice == contents);
        // Reading on after the last byte has to give nothing, not stray decoder output.
        QVERIFY(dev->read(1).isEmpty());
        // The device stands at its end here, so both seeks go backwards: first to the middle, then
        // from 5000 bytes past the middle to offset 10. A decoder that could only move forward
        // would fail on them.
        const qint64 middle = contents.size() / 2;
        QVERIFY(dev->seek(middle));
        QVERIFY(dev->read(5000) == contents.mid(middle, 5000));
        QVERIFY(dev->seek(10));
        QVERIFY(dev->read(5000) == contents.mid(10, 5000));
        if (name == QLatin1String("data.bin"))
            damageAt = e->position() + e->compressedSize() / 2;
    }
    zip.close();

    QByteArray damaged = bytes;
    // Flips a single bit, so the length and all offsets stay as they were and the archive's
    // directory still opens; only the compressed data of data.bin is wrong.
    damaged[damageAt] = char(damaged[damageAt] ^ 0x20);
    // The buffer works on damaged itself and the archive on the buffer, so they are declared in
    // that order: locals are destroyed in reverse, and the archive goes first.
    QBuffer buffer(&damaged);
    MoxZip broken(&buffer);
    QVERIFY2(broken.open(QIODevice::ReadOnly), qPrintable(broken.errorString()));
    const MoxArchiveFile *e = broken.directory()->file(QStringLiteral("data.bin"));
    QVERIFY(e);
    std::unique_ptr<QIODevice> dev(e->createDevice());
    QVERIFY(dev);
    QByteArray partial;
    // The failure has to show as a read error. A device that just ended early would make
    // readAllOf() return true and fail this check.
    QVERIFY(!readAllOf(dev.get(), e->size(), &partial));
    QVERIFY(partial.size() < e->size());
    QVERIFY(!dev->errorString().isEmpty());
    dev.reset();
    // This is also an assertion: Qt Test fails the test if the announced message does not appear.
    // It must be registered before the call that logs, and the pattern only asks that the warning
    // name the member.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("data\\.bin")));
    QVERIFY(e->data().isEmpty());
    QVERIFY(broken.directory()->file(QStringLiteral("zeros.bin"))->data() == zeros);
}

void tst_MoxZipMethods::moxarcCat()
{
#ifndef MOXARC
    QSKIP("moxarc is not part of this build");
#else
    // This test has no data rows, so it names its archives itself and does not go through
    // makeArchive(), which builds the name from the row's tag.
    const QString path = tmp.filePath(QStringLiteral("cat.zip"));
    PEER_OK(runPeer(QStringLiteral("python3"),
                    {QStringLiteral("-c"), QString::fromLatin1(pythonWrite), path,
                     QStringLiteral("14"), QStringLiteral("data.bin")},
                    tmp.path()));
    const PeerRun good =
        runPeer(QStringLiteral(MOXARC), {QStringLiteral("cat"), path, QStringLiteral("data.bin")});
    PEER_OK(good);
    QVERIFY(good.out == mixed);

    QByteArray damaged = readFile(path);
    {
        MoxZip zip(path);
        QVERIFY(zip.open(QIODevice::ReadOnly));
        const MoxArchiveFile *e = zip.directory()->file(QStringLiteral("data.bin"));
        // The offset is looked up in the intact archive and applied to a copy of the same bytes.
        // 1000 bytes in is well past the 9 bytes of LZMA header, so the damage hits the compressed
        // stream.
        const qint64 at = e->position() + 1000;
        damaged[at] = char(damaged[at] ^ 0x01);
    }
    const QString broken = tmp.filePath(QStringLiteral("cat-damaged.zip"));
    QVERIFY(writeFile(broken, damaged));
    const PeerRun bad = runPeer(QStringLiteral(MOXARC),
                                {QStringLiteral("cat"), broken, QStringLiteral("data.bin")});
    // A damaged member must show in three ways: a failing exit, output shorter than the contents,
    // and an error text that names the member.
    QVERIFY(!bad.ok());
    QVERIFY(bad.out.size() < mixed.size());
    QVERIFY2(bad.err.contains("data.bin"), bad.err.constData());
#endif
}

// The compressed bytes and the flags of data.bin as tool writes it in method.
bool tst_MoxZipMethods::peerMember(const QString &tool, const QStringList &args, int method,
                                   QByteArray *compressed, quint16 *flags)
{
    const QString path = makeArchive(tool, args);
    MoxZip zip(path);
    // makeArchive() may have returned the tool's message in place of a path; opening then fails
    // and the warning prints that message.
    if (!zip.open(QIODevice::ReadOnly)) {
        qWarning("%s", qPrintable(path));
        return false;
    }
    const auto *e =
        static_cast<const MoxZipFileEntry *>(zip.directory()->file(QStringLiteral("data.bin")));
    // A member written with another method is turned down too, so a tool that quietly chose a
    // different one cannot pass for the row's method. The output arguments are left untouched
    // whenever the result is false.
    if (!e || e->encoding() != method)
        return false;
    const QByteArray bytes = readFile(path);
    *compressed = compressedBytes(bytes, e);
    *flags = get16(bytes, int(e->headerStart()) + 6);
    return true;
}

void tst_MoxZipMethods::recordedSizeWrong_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("method");
    QTest::addColumn<qint64>("delta"); // recorded size minus the real one
    QTest::addColumn<QString>("message");
    const QString longer =
        QStringLiteral("The contents of m are longer than the %1 bytes the archive records");
    const QString shorter =
        QStringLiteral("The contents of m are shorter than the %1 bytes the archive records");
    // LZMA decodes to the recorded size; what lies behind it, or is missing
    // before it, no longer decodes.
    const QString corrupt =
        QStringLiteral("Could not read the contents of m: Corrupt compressed data");
    const QString cut =
        QStringLiteral("Could not read the contents of m: Unexpected end of compressed data");
    const QString python = QStringLiteral("python3");
    const QStringList bzip2{QStringLiteral("-c"), QString::fromLatin1(pythonWrite),
                            QStringLiteral("%OUT"), QStringLiteral("12")};
    const QStringList lzma{QStringLiteral("-c"), QString::fromLatin1(pythonWrite),
                           QStringLiteral("%OUT"), QStringLiteral("14")};
    const QStringList lzmaNoMarker{QStringLiteral("a"), QStringLiteral("-tzip"),
                                   QStringLiteral("-mm=LZMA"), QStringLiteral("-meos-"),
                                   QStringLiteral("%OUT")};
    // Needs mixed to be filled already, which holds because initTestCase() runs before any _data
    // slot. With 1,268,890 real bytes, the "one byte less" rows expect a message that names
    // 1268889.
    const qint64 size = mixed.size();
    QTest::newRow("bzip2, one byte less")
        << python << bzip2 << 12 << qint64(-1) << longer.arg(size - 1);
    QTest::newRow("bzip2, one byte more")
        << python << bzip2 << 12 << qint64(1) << shorter.arg(size + 1);
    QTest::newRow("xz, one byte less")
        << QStringLiteral("xz") << QStringList() << 95 << qint64(-1) << longer.arg(size - 1);
    QTest::newRow("xz, one byte more")
        << QStringLiteral("xz") << QStringList() << 95 << qint64(1) << shorter.arg(size + 1);
    QTest::newRow("zstd, one byte less")
        << QStringLiteral("zstd") << QStringList() << 93 << qint64(-1) << longer.arg(size - 1);
    QTest::newRow("zstd, one byte more")
        << QStringLiteral("zstd") << QStringList() << 93 << qint64(1) << shorter.arg(size + 1);
    QTest::newRow("lzma with end marker, one byte less")
        << python << lzma << 14 << qint64(-1) << corrupt;
    QTest::newRow("lzma with end marker, one byte more")
        << python << lzma << 14 << qint64(1) << corrupt;
    QTest::newRow("lzma without end marker, one byte less")
        << QStringLiteral("7zz") << lzmaNoMarker << 14 << qint64(-1) << corrupt;
    // The one LZMA row with a different message: with no end marker to run into, the decoder uses
    // up its input while it still wants a byte. With a marker, as two rows above, the marker turns
    // up before the recorded size is reached and counts as corrupt.
    QTest::newRow("lzma without end marker, one byte more")
        << QStringLiteral("7zz") << lzmaNoMarker << 14 << qint64(1) << cut;
}

// A peer's member under a recorded size one byte off: the device delivers
// no more than the recorded size, and the read that reaches it fails.
void tst_MoxZipMethods::recordedSizeWrong()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, args);
    QFETCH(int, method);
    QFETCH(qint64, delta);
    QFETCH(QString, message);
    QByteArray compressed;
    quint16 flags = 0;
    QVERIFY(peerMember(tool, args, method, &compressed, &flags));
    // The peer's stream is wrapped again in a fixture archive, because there the recorded size can
    // be set freely.
    Member m = Member::file("m", compressed);
    m.method = quint16(method);
    // The flags travel with the stream: bit 1 tells whether an LZMA stream ends with a marker, and
    // a mismatch there would be a second error besides the size.
    m.flags = flags;
    m.size = mixed.size() + delta;
    // The CRC is that of the true contents, so the size is the only wrong value in the record.
    m.crc = crc(mixed);
    // The second member shows that the failure stays with m and the rest of the archive can still
    // be read.
    QByteArray bytes = archive({m, Member::file("next", "n")});
    QBuffer buffer(&bytes);
    MoxZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const MoxArchiveFile *e = zip.directory()->file(QStringLiteral("m"));
    QCOMPARE(e->size(), m.size);

    std::unique_ptr<QIODevice> dev(e->createDevice());
    QVERIFY(dev);
    QByteArray all(m.size, '\0');
    // One read asks for everything up to the recorded size, so it is the read that reaches the
    // end. It must return -1 as a whole, not a short count, even though most of the contents
    // decode correctly.
    QCOMPARE(dev->read(all.data(), m.size), qint64(-1));
    QCOMPARE(dev->errorString(), message);
    dev.reset();
    // The warning logged by data() has to be exactly the text the device reported, as a plain
    // string is matched in full, unlike the pattern in peerMembers().
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    QVERIFY(e->data().isEmpty());
    QCOMPARE(zip.directory()->file(QStringLiteral("next"))->data(), QByteArray("n"));
}

void tst_MoxZipMethods::sizeBeyondTheMethod_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<qint64>("size");
    // 200 bytes of data: what no stream of the method can make of them.
    QTest::newRow("bzip2, 1 GiB") << 12 << (qint64(1) << 30);
    QTest::newRow("lzma, 4 MiB") << 14 << (qint64(4) << 20);
    QTest::newRow("zstd, 16 MiB") << 93 << (qint64(16) << 20);
    QTest::newRow("xz, 4 MiB") << 95 << (qint64(4) << 20);
}

// A recorded size beyond what the data could hold is refused before
// anything is decoded or allocated.
void tst_MoxZipMethods::sizeBeyondTheMethod()
{
    QFETCH(int, method);
    QFETCH(qint64, size);
    // The filler is no valid stream in any of the methods. For LZMA its header would give a
    // properties size of 0x7878 instead of 5, so getting the size message proves that the size is
    // checked before the header.
    Member m = Member::file("m", QByteArray(200, 'x'));
    m.method = quint16(method);
    m.size = size;
    QByteArray bytes = archive({m});
    QBuffer buffer(&bytes);
    MoxZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const MoxArchiveFile *e = zip.directory()->file(QStringLiteral("m"));
    const QString message = QStringLiteral("m is recorded as %1 bytes long, more than its 200 "
                                           "compressed bytes can hold: the member is damaged")
                                .arg(size);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    // No device is made at all, so the refusal comes before a caller could size a buffer by the
    // recorded length.
    QCOMPARE(e->createDevice(), nullptr);
}

void tst_MoxZipMethods::damagedLzmaHeader_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("message");
    const QString damaged = QStringLiteral("The LZMA header of m is damaged");
    // The layout is two version bytes, a little-endian 16-bit properties size, then the
    // properties: one lc/lp/pb byte and a 4-byte dictionary size. Here 5 properties bytes are
    // announced and one follows. The lengths are passed explicitly because the data contains zero
    // bytes, at which a plain C string would end.
    QTest::newRow("shorter than its header") << QByteArray("\x10\x02\x05\x00\x5d", 5) << damaged;
    QTest::newRow("properties size 4")
        << QByteArray("\x10\x02\x04\x00\x5d\x00\x00\x01\x00", 9) << damaged;
    QTest::newRow("properties size 6")
        << QByteArray("\x10\x02\x06\x00\x5d\x00\x00\x01\x00\x00", 10) << damaged;
    // lc/lp/pb beyond (4 * 5 + 4) * 9 + 8
    QTest::newRow("properties refused")
        << QByteArray("\x10\x02\x05\x00\xff\x00\x00\x01\x00\x00\x00", 11)
        << QStringLiteral("Could not set up the LZMA decoder for m");
}

void tst_MoxZipMethods::damagedLzmaHeader()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, message);
    Member m = Member::file("m", header);
    m.method = 14;
    // Small enough for the few bytes of data to hold, so the size bound does not step in before
    // the header is looked at.
    m.size = 3;
    QByteArray bytes = archive({m});
    QBuffer buffer(&bytes);
    MoxZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const MoxArchiveFile *e = zip.directory()->file(QStringLiteral("m"));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    QCOMPARE(e->createDevice(), nullptr);
    // Each registration covers one message, so the second call that logs needs its own.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    QVERIFY(e->data().isEmpty());
}

// Methods the reader does not decode (7-Zip's PPMd and Deflate64) stay
// listed with their sizes, and reading them fails with the reason logged.
void tst_MoxZipMethods::otherMethodsListedNotDecoded()
{
    for (const auto &[option, method] : {std::pair{QStringLiteral("-mm=PPMd"), 98},
                                         std::pair{QStringLiteral("-mm=Deflate64"), 9}}) {
        // The method number keeps the two archives apart: other98.zip and other9.zip.
        const QString path = tmp.filePath(QStringLiteral("other%1.zip").arg(method));
        QFile::remove(path);
        PEER_OK(runPeer(QStringLiteral("7zz"),
                        {QStringLiteral("a"), QStringLiteral("-tzip"), option, path,
                         QStringLiteral("data.bin")},
                        tmp.path()));
        MoxZip zip(path);
        QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
        const auto *e =
            static_cast<const MoxZipFileEntry *>(zip.directory()->file(QStringLiteral("data.bin")));
        QVERIFY(e);
        QCOMPARE(e->encoding(), method);
        // The size comes from the archive's records, so it is right even though the contents
        // cannot be decoded.
        QCOMPARE(e->size(), qint64(mixed.size()));
        // The text has to match the logged line character for character, including the space
        // before the comma. It is expected as a critical message, while the damaged members above
        // log warnings.
        const QByteArray line = "This zip file contains files compressed with method " +
                                QByteArray::number(method) +
                                " , this method is currently not supported by MoxZip, please use "
                                "a command-line tool to handle this file.";
        QTest::ignoreMessage(QtCriticalMsg, line.constData());
        QCOMPARE(e->createDevice(), nullptr);
        QTest::ignoreMessage(QtCriticalMsg, line.constData());
        QVERIFY(e->data().isEmpty());
    }
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_MoxZipMethods)
#include "tst_moxzip_methods.moc"
