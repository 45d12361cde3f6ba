/*
 * Checks what a reader gets from the members of archives that outside programs wrote: right bytes
 * from devices read in turn, and a clear failure once data is cut, damaged or closed. Each test
 * takes a row of its data function, writes patterned files to a temporary folder, has
 * peerCommand() pack them there, and opens the result through the library's format table. The
 * names in the peer column choose the packing command, while the format column chooses the
 * library's reader and the file suffix. The damage tests alter the finished archive on disk before
 * the library opens it, and compare extraction with a direct device read.
 */
#include "peertool.h"
#include "robustnesstest.h"
#include "testfiles.h"

#include <MoxArchive/moxarchive.h>
#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxarchiveformat.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

using namespace MoxTest;
using Robustness::patterned;

namespace {

// The members of the archives the peers make: sizes that are no multiple
// of any block, contents that differ from member to member.
QMap<QString, QByteArray> membersOf(int count)
{
    // A QMap keeps its keys sorted, so keys() and values() run in the same order and one index
    // serves both. The callers ask for at most 8 members, so the single digits in the names also
    // sort as numbers.
    QMap<QString, QByteArray> members;
    // The sizes grow by 777 bytes: m0.bin has 30000, m1.bin 30777 and m7.bin 35439. In lockstep
    // reading the members therefore end at different points.
    for (int i = 0; i < count; ++i)
        members.insert(QStringLiteral("m%1.bin").arg(i), patterned(30000 + i * 777, i + 1));
    return members;
}

// The command line that archives names into archive, run in the
// directory that holds them.
QStringList peerCommand(const QString &peer, const QString &archive, const QStringList &names)
{
    // The first item is the program and the rest are its arguments; callers split the list with
    // first() and mid(1). The names are relative, so the command must run in the folder that holds
    // the files.
    if (peer == QLatin1String("tar"))
        return QStringList{"tar", "-cf", archive} + names;
    if (peer == QLatin1String("tar.gz"))
        return QStringList{"tar", "-czf", archive} + names;
    if (peer == QLatin1String("zip stored"))
        return QStringList{"zip", "-q", "-0", archive} + names;
    if (peer == QLatin1String("zip deflate"))
        return QStringList{"zip", "-q", "-6", archive} + names;
    if (peer == QLatin1String("7z"))
        return QStringList{"7zz", "a", "-bd", "-bso0", archive} + names;
    // The data as it is, right behind the signature header.
    if (peer == QLatin1String("7z stored"))
        return QStringList{"7zz", "a", "-bd", "-bso0", "-m0=Copy", "-mhc=off", archive} + names;
    // Any name not matched above gets the ar command, "ar" itself included.
    return QStringList{"ar", "rc", archive} + names;
}

// The damage done to a peer's archive of the one member big.bin.
enum class Damage { ZipCrc, ByteAfterSevenZipSignature, CutInHalf };

// Changes the archive in memory and returns false if it could not place the damage, which callers
// must treat as a failed setup: an archive left whole would read without error.
bool damage(QByteArray &bytes, Damage kind)
{
    switch (kind) {
    case Damage::ZipCrc:
        return MoxTest::changeFirstZipCrc(bytes);
    case Damage::ByteAfterSevenZipSignature:
        // The 7z signature header takes 32 bytes, so with stored data index 1032 is the member's
        // byte 1000. It exists only from a size of 1033 bytes on.
        if (bytes.size() < 32 + 1001)
            return false;
        // XOR with a nonzero value changes the byte whatever it held, so the stored checksum can
        // no longer match.
        bytes[32 + 1000] = char(bytes[32 + 1000] ^ 0x55);
        return true;
    case Damage::CutInHalf:
        // For ar, 8 bytes of magic, a 60-byte header and 200000 bytes of data make 200068. Half is
        // 100034, which leaves the header whole and 99966 bytes of the member.
        bytes.truncate(bytes.size() / 2);
        return true;
    }
    return false;
}

} // namespace

// Lets Damage travel through QVariant as a test column, as addColumn<Damage>() and QFETCH need.
// The macro has to stand at global scope, before those uses.
Q_DECLARE_METATYPE(Damage)

class tst_MoxMemberReads : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs the slots by name: name_data() fills the table, then name() runs once per row.
    // Renaming one of a pair alone would separate a test from its rows.
    void interleaved_data();
    void interleaved();
    void cutShort_data();
    void cutShort();
    void afterClose_data();
    void afterClose();
    void damagedExtraction_data();
    void damagedExtraction();
};

void tst_MoxMemberReads::interleaved_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("chunk");
    // Peer name first, library format second. They differ for ZIP, where one reader has to cope
    // with both stored and deflated members.
    const QList<std::pair<const char *, const char *>> kinds = {
        {"tar", "tar"},         {"tar.gz", "tar.gz"}, {"zip stored", "zip"},
        {"zip deflate", "zip"}, {"7z", "7z"},         {"ar", "ar"}};
    for (const auto &[peer, format] : kinds) {
        if (!MoxArchiveFormat::forName(QLatin1String(format)).isValid())
            continue;
        // The last number is the bytes per read. With 17, m0.bin takes 1764 full reads and a last
        // one of 12 bytes, so a switch between devices falls at many different offsets.
        QTest::addRow("%s, two devices", peer) << peer << format << 2 << 4096;
        QTest::addRow("%s, eight devices", peer) << peer << format << 8 << 1000;
        QTest::addRow("%s, eight devices, odd chunks", peer) << peer << format << 8 << 17;
    }
}

// Devices of several members, open at once and read in turn, each deliver
// their own member's bytes: none follows where another left the archive.
void tst_MoxMemberReads::interleaved()
{
    QFETCH(QString, peer);
    QFETCH(QString, format);
    QFETCH(int, count);
    QFETCH(int, chunk);
    QTemporaryDir tmp;
    const QMap<QString, QByteArray> members = membersOf(count);
    for (auto it = members.cbegin(); it != members.cend(); ++it)
        QVERIFY(writeFile(tmp.filePath(it.key()), it.value()));
    const QString path = tmp.filePath(QStringLiteral("a.") + format);
    const QStringList command = peerCommand(peer, path, members.keys());
    PEER_OK(runPeer(command.first(), command.mid(1), tmp.path()));

    const std::unique_ptr<MoxArchive> archive(MoxArchiveFormat::forName(format).create(path));
    QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
    // The devices stay in the order of members.keys(), the same order as expected below, so index
    // i means one member throughout.
    std::vector<std::unique_ptr<QIODevice>> devices;
    for (const QString &name : members.keys()) {
        const MoxArchiveFile *file = archive->directory()->file(name);
        QVERIFY2(file, qPrintable(name));
        devices.emplace_back(file->createDevice());
        QVERIFY(devices.back());
    }
    std::vector<QByteArray> got(devices.size());
    const QList<QByteArray> expected = members.values();
    // Goes on until a whole round yields nothing. With chunks of 1000 and eight members, m0.bin is
    // done after 30 rounds and m7.bin after 36; round 37 is empty everywhere and ends the loop.
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < devices.size(); ++i) {
            const QByteArray piece = devices[i]->read(chunk);
            const qsizetype at = got[i].size();
            // The piece must have the full chunk length unless the member ends there, so a short
            // read in the middle fails too. For a finished member mid() is empty, which demands an
            // empty read.
            QVERIFY2(piece == expected[qsizetype(i)].mid(at, chunk),
                     qPrintable(QStringLiteral("%1 at %2: %3")
                                    .arg(members.keys().at(qsizetype(i)))
                                    .arg(at)
                                    .arg(devices[i]->errorString())));
            got[i] += piece;
            more = more || !piece.isEmpty();
        }
    }
    for (size_t i = 0; i < devices.size(); ++i)
        QCOMPARE(got[i].size(), expected[qsizetype(i)].size());
    // A reader of the archive's own device in between moves no member.
    QVERIFY(devices[0]->seek(100));
    // The contents are thrown away; the call is made for its reading elsewhere in the archive
    // between the seek and the read of the first device.
    archive->directory()->file(members.keys().last())->data();
    QCOMPARE(devices[0]->read(50), expected.first().mid(100, 50));
}

void tst_MoxMemberReads::cutShort_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("format");
    // Each name serves as both peer and format. These formats put a header before each member's
    // data, so a member can be found without the archive's end, unlike ZIP and 7z, whose directory
    // is found through it or lies there.
    for (const char *format : {"tar", "tar.gz", "ar"}) {
        if (MoxArchiveFormat::forName(QLatin1String(format)).isValid())
            QTest::newRow(format) << format << format;
    }
    // A test function without rows would run without data.
    if (!MoxArchiveFormat::forName(QStringLiteral("tar")).isValid() &&
        !MoxArchiveFormat::forName(QStringLiteral("ar")).isValid())
        QTest::newRow("none") << QString() << QString();
}

// A member whose data the end of the archive cuts short delivers the bytes
// there are, then fails naming the member and the bytes missing, as
// extracting it does; no read returns 0 as if the data had ended.
void tst_MoxMemberReads::cutShort()
{
    QFETCH(QString, peer);
    QFETCH(QString, format);
    if (format.isEmpty())
        QSKIP("No format of this build keeps members that the archive cuts short");
    QTemporaryDir tmp;
    const QByteArray contents = patterned(200000, 7);
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("big.bin")), contents));
    const QString path = tmp.filePath(QStringLiteral("a.") + format);
    const QStringList command = peerCommand(peer, path, {QStringLiteral("big.bin")});
    PEER_OK(runPeer(command.first(), command.mid(1), tmp.path()));
    const QByteArray whole = readFile(path);
    // Overwrites the archive with its first half, which must still hold the header of big.bin and
    // part of its data.
    QVERIFY(writeFile(path, whole.left(whole.size() / 2)));

    const std::unique_ptr<MoxArchive> archive(MoxArchiveFormat::forName(format).create(path));
    // The message has to be announced before open() gives it. Qt Test also fails the test if an
    // announced message never comes.
    QTest::ignoreMessage(QtWarningMsg, "The archive is cut short inside big.bin");
    // A cut archive still opens, so that what is left can be read; the damage shows only in
    // error(). Code that looks at the result of open() alone does not learn of it.
    QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
    QCOMPARE(archive->error(), MoxArchive::TruncatedError);
    const MoxArchiveFile *file = archive->directory()->file(QStringLiteral("big.bin"));
    QVERIFY(file);
    // The size is the one the member was recorded with, not the number of bytes left.
    QCOMPARE(file->size(), contents.size());
    const std::unique_ptr<QIODevice> dev(file->createDevice());
    QVERIFY(dev);
    qint64 n = 0;
    // Collects all bytes delivered and puts the result of the last read in n, which tells a
    // failure (-1) from a normal end (0).
    const QByteArray got = MoxTest::readToTheEnd(dev.get(), &n);
    QCOMPARE(n, qint64(-1));
    QVERIFY(!got.isEmpty());
    QVERIFY(got.size() < contents.size());
    QVERIFY(contents.startsWith(got));
    // Delivered and missing bytes must add up to the full size. In the ar case 99966 bytes arrive,
    // so the message has to name 100034.
    QCOMPARE(dev->errorString(),
             QStringLiteral("The contents of big.bin are incomplete: %1 bytes are missing")
                 .arg(contents.size() - got.size()));
    // Reading on stays a failure.
    char byte;
    QCOMPARE(dev->read(&byte, 1), qint64(-1));

    QTemporaryDir out;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "big.bin are incomplete: \\d+ bytes are missing$")));
    // The device's failure must reach extraction as well: copyTo() may not report success for a
    // partial file. The expected warning is matched only at its end, which leaves room for text
    // before the member's name.
    QVERIFY(!file->copyTo(out.path()));
}

void tst_MoxMemberReads::afterClose_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("format");
    for (const char *format : {"tar", "tar.gz"}) {
        if (MoxArchiveFormat::forName(QLatin1String(format)).isValid())
            QTest::newRow(format) << format << format;
    }
    if (!MoxArchiveFormat::forName(QStringLiteral("tar")).isValid())
        QTest::newRow("none") << QString() << QString();
}

// A member's device still held when its archive closes fails its next read
// rather than delivering bytes, and one member's device deleted leaves the
// next reading its own bytes.
void tst_MoxMemberReads::afterClose()
{
    QFETCH(QString, peer);
    QFETCH(QString, format);
    if (format.isEmpty())
        QSKIP("Built without tar");
    QTemporaryDir tmp;
    const QMap<QString, QByteArray> members = membersOf(3);
    for (auto it = members.cbegin(); it != members.cend(); ++it)
        QVERIFY(writeFile(tmp.filePath(it.key()), it.value()));
    const QString path = tmp.filePath(QStringLiteral("a.") + format);
    const QStringList command = peerCommand(peer, path, members.keys());
    PEER_OK(runPeer(command.first(), command.mid(1), tmp.path()));

    const std::unique_ptr<MoxArchive> archive(MoxArchiveFormat::forName(format).create(path));
    QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
    const QStringList names = members.keys();
    // This pointer is not const because the device is deleted early; the other two live on to the
    // end of the test.
    std::unique_ptr<QIODevice> first(archive->directory()->file(names[0])->createDevice());
    const std::unique_ptr<QIODevice> second(archive->directory()->file(names[1])->createDevice());
    const std::unique_ptr<QIODevice> third(archive->directory()->file(names[2])->createDevice());
    QCOMPARE(first->read(100), members[names[0]].left(100));
    // Deleted after 100 bytes, in the middle of its member. The next device must then start at its
    // own first byte, not where this one stopped.
    first.reset();
    QCOMPARE(second->readAll(), members[names[1]]);
    // m2.bin has 31554 bytes, so 11554 are unread when the archive closes. The failure demanded
    // below thus cannot be confused with the end of the data.
    QCOMPARE(third->read(20000), members[names[2]].left(20000));

    QVERIFY(archive->close());
    // Whether the archive's file stays or went with its device, the read
    // fails and says why.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    // The pattern set just above matches any warning with text in it, and QIODevice warns when a
    // device that is not open is read. The read must therefore fail through the device's own
    // error, without such a warning.
    char data[100000];
    QCOMPARE(third->read(data, sizeof data), qint64(-1));
    QVERIFY2(third->errorString().endsWith(QLatin1String(" is closed")),
             qPrintable(third->errorString()));
}

void tst_MoxMemberReads::damagedExtraction_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("format");
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QString>("openWarning");
    QTest::addColumn<QString>("message");
    // This text and the other messages are regular expressions, hence the escaped dots; the test
    // anchors them, so they must cover the device's whole error string.
    const QString crc = QStringLiteral("The contents of big\\.bin do not match their CRC-32 "
                                       "\\([0-9a-f]{8} instead of [0-9a-f]{8}\\): the member is "
                                       "damaged");
    // Plain text, not a pattern: it is passed to ignoreMessage() as a string, which is compared
    // literally.
    const QString cut = QStringLiteral("The archive is cut short inside big.bin");
    const QString incomplete =
        QStringLiteral("The contents of big\\.bin are incomplete: \\d+ bytes are missing");
    const struct
    {
        const char *tag;
        const char *peer;
        const char *format;
        Damage damage;
        QString openWarning;
        QString message;
    } rows[] = {
        {"zip stored, CRC-32 changed", "zip stored", "zip", Damage::ZipCrc, QString(), crc},
        {"zip deflate, CRC-32 changed", "zip deflate", "zip", Damage::ZipCrc, QString(), crc},
        {"7z stored, a data byte changed", "7z stored", "7z", Damage::ByteAfterSevenZipSignature,
         QString(), QStringLiteral("Could not decode big\\.bin: CRC mismatch")},
        {"tar cut in the member", "tar", "tar", Damage::CutInHalf, cut, incomplete},
        {"ar cut in the member", "ar", "ar", Damage::CutInHalf, cut, incomplete},
    };
    // Rows whose format is not built are dropped. If neither tar nor ar is built, a row with an
    // empty format is added, and the test skips on it.
    for (const auto &row : rows) {
        if (MoxArchiveFormat::forName(QLatin1String(row.format)).isValid())
            QTest::newRow(row.tag)
                << row.peer << row.format << row.damage << row.openWarning << row.message;
    }
    if (!MoxArchiveFormat::forName(QStringLiteral("tar")).isValid() &&
        !MoxArchiveFormat::forName(QStringLiteral("ar")).isValid())
        QTest::newRow("none") << QString() << QString() << Damage::CutInHalf << QString()
                              << QString();
}

// Extraction that cannot read a member's contents fails with what the
// member's device says when it is read (a CRC-32 that does not match is
// no "incomplete" file), names the file it could not write, and leaves no
// part of it behind, however it is asked for.
void tst_MoxMemberReads::damagedExtraction()
{
    QFETCH(QString, peer);
    QFETCH(QString, format);
    QFETCH(Damage, damage);
    QFETCH(QString, openWarning);
    QFETCH(QString, message);
    if (format.isEmpty())
        QSKIP("No format of this build has a case");
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("big.bin")), patterned(200000, 7)));
    const QString path = tmp.filePath(QStringLiteral("a.") + format);
    const QStringList command = peerCommand(peer, path, {QStringLiteral("big.bin")});
    PEER_OK(runPeer(command.first(), command.mid(1), tmp.path()));
    QByteArray bytes = readFile(path);
    // The :: is needed because the fetched variable damage hides the function of the same name.
    QVERIFY2(::damage(bytes, damage), "the peer's archive is not laid out as expected");
    QVERIFY(writeFile(path, bytes));

    const std::unique_ptr<MoxArchive> archive(MoxArchiveFormat::forName(format).create(path));
    // Announced only for the cut archives. For the others the warning would never come, and the
    // test would fail for that.
    if (!openWarning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(openWarning));
    QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
    const MoxArchiveFile *file = archive->directory()->file(QStringLiteral("big.bin"));
    QVERIFY(file);
    const std::unique_ptr<QIODevice> dev(file->createDevice());
    // Accepts a device that comes already open as well as one the caller has to open.
    QVERIFY(dev && (dev->isOpen() || dev->open(QIODevice::ReadOnly)));
    qint64 last = 0;
    MoxTest::readToTheEnd(dev.get(), &last);
    QCOMPARE(last, qint64(-1));
    // Kept as the reference: each way of extracting below has to give this same reason.
    const QString said = dev->errorString();
    QVERIFY2(
        QRegularExpression(QRegularExpression::anchoredPattern(message)).match(said).hasMatch(),
        qPrintable(said));

    // Three entry points for the same member: the file itself, the whole tree, and a path looked
    // up in the directory. The lambdas refer to file and archive, which outlive the loop.
    const QList<std::pair<const char *, std::function<bool(const QString &)>>> ways = {
        {"the file", [&](const QString &out) { return file->copyTo(out); }},
        {"the tree", [&](const QString &out) { return archive->directory()->copyTo(out, true); }},
        {"its path",
         [&](const QString &out) {
             return archive->directory()->copyEntryTo(QStringLiteral("big.bin"), out);
         }},
    };
    // Each way gets a folder of its own, so a file found there can only come from that way.
    for (const auto &[way, extract] : ways) {
        const QString out = tmp.filePath(QLatin1String(way));
        QVERIFY(QDir().mkpath(out));
        // The file on disk, and why its contents could not be read.
        const QString expected =
            QStringLiteral("Could not read the contents of %1/big.bin: %2").arg(out, said);
        // One announcement covers one message, so it is repeated for each way.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(expected));
        QVERIFY2(!extract(out), way);
        // The caller finds the same text in errorString() as in the warning, with the path on disk
        // and the device's reason.
        QCOMPARE(archive->errorString(), expected);
        QVERIFY2(!QFileInfo::exists(out + QStringLiteral("/big.bin")), way);
    }
}

// Supplies main() with a QCoreApplication, so no display is needed. The .moc include has to stay,
// since the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_MoxMemberReads)
#include "tst_moxmemberreads.moc"
