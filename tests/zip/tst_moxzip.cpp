/*
 * Tests reading, member access and writing of ZIP archives on bytes built by hand. The reading
 * tests describe members as Member values, bend single header fields, turn them into bytes with
 * archive() or the separate header helpers, and open those through OpenedZip, whose ok flag and
 * error text show how the reader took them. The writing tests run a lambda on a MoxZip through
 * writeZip, then check the bytes at fixed header offsets, with Layout, or by reading them back.
 * Expected log lines are announced just before the call that prints them, or swallowed by quietly
 * where their number and order do not matter.
 */
#include "testfiles.h"
#include "zipfixture.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxzip.h>
#include <MoxArchive/moxzipfileentry.h>

#include <QBuffer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace MoxTest;
using namespace ZipFixture;

// Lets a whole Member be a column of a test table, since addColumn and QFETCH carry values in a
// QVariant. The macro specialises a Qt template and therefore has to stand outside any namespace.
Q_DECLARE_METATYPE(ZipFixture::Member)

namespace {

// An archive opened for reading on bytes in memory.
struct OpenedZip
{
    // Opens at once and keeps the result in ok instead of asserting it, because many tests want
    // the open to fail and then read the error text from zip.
    explicit OpenedZip(const QByteArray &data) : bytes(data), buffer(&bytes), zip(&buffer)
    {
        ok = zip.open(QIODevice::ReadOnly);
    }
    const MoxArchiveEntry *entry(const QString &path) const { return zip.directory()->entry(path); }
    const MoxZipFileEntry *file(const QString &path) const
    {
        // The cast is not checked at run time: it relies on the files in a MoxZip's directory
        // being MoxZipFileEntry objects. A null pointer passes through as null, so a test that is
        // not sure of a path has to verify the result before using it.
        return static_cast<const MoxZipFileEntry *>(zip.directory()->file(path));
    }
    // The order of these three fields matters: buffer is built on the address of bytes and zip on
    // the address of buffer. They are destroyed in reverse, so the archive goes before the device
    // it reads from.
    QByteArray bytes;
    QBuffer buffer;
    MoxZip zip;
    bool ok = false;
};

// Returns the finished archive, or an empty array when opening or closing fails. That cannot be
// mistaken for an archive without members, which still has its 22-byte end record.
QByteArray writeZip(const std::function<void(MoxZip &)> &fill)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    MoxZip zip(&buffer);
    if (!zip.open(QIODevice::WriteOnly))
        return QByteArray();
    // A QVERIFY that fails inside fill returns from the lambda only; the archive is still closed
    // and the test goes on with what was written, though it is already marked as failed.
    fill(zip);
    // The bytes are taken after close(), because the central directory and the end record are
    // written there.
    if (!zip.close())
        return QByteArray();
    return bytes;
}

QDateTime fixedTime()
{
    // An even number of seconds, since DOS times count in steps of two: 30 is stored as 15 and
    // comes back unchanged. The time is local, as DOS times are.
    return QDateTime(QDate(2020, 5, 17), QTime(13, 45, 30));
}

// Offsets of the central headers and the end record of an archive written
// without comments, found from the end record.
struct Layout
{
    explicit Layout(const QByteArray &zip)
    {
        // Without a comment the end record is exactly the last 22 bytes. The member count lies 10
        // bytes into it and the offset of the central directory 16 bytes in. Nothing is checked
        // here, so this suits only archives known to be well formed and without data in front.
        end = int(zip.size()) - 22;
        count = get16(zip, end + 10);
        centralStart = int(get32(zip, end + 16));
        for (int at = centralStart, i = 0; i < count; ++i) {
            central << at;
            // A central header is 46 fixed bytes followed by name, extra field and comment, whose
            // lengths stand at 28, 30 and 32. A member a.txt with neither extra field nor comment
            // takes 46 + 5 = 51 bytes.
            at += 46 + get16(zip, at + 28) + get16(zip, at + 30) + get16(zip, at + 32);
        }
    }
    int end = 0;
    int count = 0;
    int centralStart = 0;
    QList<int> central;
};

// Runs `action` with the log swallowed; returns the number of critical lines.
int quietly(const std::function<void()> &action)
{
    // Static because a message handler is a plain function pointer, so the lambda below cannot
    // capture a local variable. The counter is set to zero on each call, and so calls must not be
    // nested.
    static int criticals;
    criticals = 0;
    // While this handler is installed it takes the place of Qt Test's own, so messages announced
    // with ignoreMessage would not be seen by it; callers use one way or the other.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &) {
            if (type == QtCriticalMsg)
                ++criticals;
        });
    action();
    qInstallMessageHandler(previous);
    return criticals;
}

const QStringList &readerMessages()
{
    // The fixed texts a damaged archive may fail with. truncatedEverySeventhByte accepts no
    // others, so a message that is reworded or added in the reader has to be entered here as well.
    static const QStringList messages = {
        QStringLiteral("Invalid ZIP file. Unexpected end of file. (Error code: 1)"),
        QStringLiteral("Invalid ZIP file. Unexpected end of file. (Error code: 4)"),
        QStringLiteral("Invalid ZIP file. A member has an empty name"),
        QStringLiteral("Invalid ZIP file. Name not completely read (#2)"),
        QStringLiteral("Invalid ZIP File. Broken ExtraField."),
        QStringLiteral("Could not seek to next header token"),
        QStringLiteral("Could not seek to file compressed size"),
        QStringLiteral("Invalid ZIP file. Unexpected end of file. (#1)"),
        QStringLiteral("Invalid ZIP file, central entry too short (not long enough for valid "
                       "entry)"),
        QStringLiteral("Invalid ZIP file, file path name length smaller or equal to zero"),
        QStringLiteral("Invalid ZIP file, found empty entry name"),
        QStringLiteral("Could not seek to next entry"),
        QStringLiteral("Invalid ZIP file. Unexpected end of file."),
    };
    return messages;
}

bool isReaderMessage(const QString &message)
{
    // Two texts cannot be compared whole: one ends in an offset that varies with the cut, the
    // other has variable text around the part searched for. They are matched by their constant
    // part.
    return readerMessages().contains(message) ||
           message.startsWith(QLatin1String("Invalid ZIP file. Unrecognized header at offset ")) ||
           message.contains(QLatin1String("is actually a file."));
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data fills the
// table for the slot without that ending, which then runs once per row. Each test builds its own
// archive, so no state passes from one to the next.
class tst_MoxZip : public QObject
{
    Q_OBJECT
private slots:
    // reading
    void endRecordOnly();
    void emptyFile();
    void leadingData_data();
    void leadingData();
    void permissions_data();
    void permissions();
    void symlinkTargets_data();
    void symlinkTargets();
    void implicitAndExplicitDirectory();
    void directoryThenFile();
    void nameEndingInTwoSlashes();
    void zip64LocalRecord();
    void zip64CentralRecord();
    void timestamps_data();
    void timestamps();
    void brokenTimestamp();
    void duplicateCentralHeaders();
    void localExtraNotInCentral();
    void localHeaderDecides_data();
    void localHeaderDecides();
    void namesDecodedWhateverTheFlag();
    void fileBlocksFolder();
    void emptyFileBecomesFolder();
    void dataDescriptor();
    void unrecognizedHeader();
    void badInput_data();
    void badInput();
    void truncatedEverySeventhByte();
    // entries
    void storedEntryWindow();
    void unsupportedMethods_data();
    void unsupportedMethods();
    void pathAndName();
    void memberLongerThanRecorded_data();
    void memberLongerThanRecorded();
    void memberShorterThanRecorded_data();
    void memberShorterThanRecorded();
    void memberRefused_data();
    void memberRefused();
    void memberDeviceSeeks();
    void overlappingMembers_data();
    void overlappingMembers();
    void mixedMembersDoNotOverlap();
    void offsetsOutsideTheFile_data();
    void offsetsOutsideTheFile();
    void centralDirectoryOnly_data();
    void centralDirectoryOnly();
    void endRecords_data();
    void endRecords();
    void headersDisagree_data();
    void headersDisagree();
    void noLocalHeader_data();
    void noLocalHeader();
    void localNameLengthWrong();
    void crcMismatch_data();
    void crcMismatch();
    void partialReadsUnchecked();
    void emptyMemberWithCrc();
    void encryptedMembers_data();
    void encryptedMembers();
    void unicodePathRecord_data();
    void unicodePathRecord();
    void codePage437Names();
    void msDosDirectory_data();
    void msDosDirectory();
    void hostileEndRecords_data();
    void hostileEndRecords();
    // writing
    void emptyArchive();
    void storedAbc();
    void byteExactArchive_data();
    void byteExactArchive();
    void replaceSamePath();
    void symlinkAlwaysStored();
    void directoryGetsSlash();
    void dosDates_data();
    void dosDates();
    void invalidDateIsNow();
    void utf8Flag_data();
    void utf8Flag();
    void writeRefused();
    void streamedMember();
    void unfinishedMemberCompletedAtClose();
    void emptyFileThenFolderWritten();
    void closeReadOnlyWritesNothing();
    void appendReadWrite();
    void appendShorterCentralDirectoryTruncates();
};

// Reading

void tst_MoxZip::endRecordOnly()
{
    // endRecord takes the member count, then the size and the offset of the central directory.
    // With three zeros it is a complete archive of 22 bytes that has no members.
    OpenedZip z(endRecord(0, 0, 0));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    QVERIFY(z.zip.directory()->entries().isEmpty());
}

void tst_MoxZip::emptyFile()
{
    // Braces are needed here: with parentheses around QByteArray() the line would declare a
    // function called z instead of an object.
    OpenedZip z{QByteArray()};
    QVERIFY(!z.ok);
    QCOMPARE(z.zip.errorString(),
             QStringLiteral("Invalid ZIP file. Unexpected end of file. (Error code: 1)"));
}

void tst_MoxZip::leadingData_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::newRow("stub") << QByteArray("#!/bin/sh\nexec unzip \"$0\"\n").repeated(50);
    QTest::newRow("partial PK at the end") << QByteArray("stub bytes PK");
    // The prefix ends in the first three bytes of a local header signature, and the archive behind
    // it starts with the full one. A search that gives up a partial match must look again from the
    // next P, not skip past it.
    QTest::newRow("PK PK 3") << QByteArray("xPKPK\x03");
    // Seven P and then the archive's own PK: each P could start the signature, but only the eighth
    // does.
    QTest::newRow("P run") << QByteArray("PPPPPPP");
    // The first local header then starts at 65534, so its signature lies across the 64 KiB
    // boundary: P and K in front of it, the bytes 3 and 4 behind.
    QTest::newRow("across a read block") << QByteArray(64 * 1024 - 2, 'P');
    // 40 bytes is the length of the first member: header 30, name 5, data 5. In a stub put in
    // front of a finished archive, the recorded offset 40 of b.txt then points at the header of
    // a.txt, so finding some local header there proves nothing.
    QTest::newRow("as long as the first member") << QByteArray(30 + 5 + 5, 'x');
    // Offsets that count from the archive's start land on the other
    // archive's headers, of the same names and sizes.
    const QByteArray other =
        archive({Member::file("a.txt", "HELLO"), Member::deflated("b.txt", "WORLD")});
    // Only the contents, in capitals here, tell whether a member was read from the prefix or from
    // the real archive behind it.
    QTest::newRow("local headers of another archive") << other.left(Layout(other).centralStart);
}

void tst_MoxZip::leadingData()
{
    QFETCH(QByteArray, prefix);
    const QList<Member> members{Member::file("a.txt", "hello"), Member::deflated("b.txt", "world")};
    // Offsets counted from the start of the file, and (a stub put in front
    // of a finished archive) from the start of the archive.
    for (const QByteArray &bytes : {archive(members, prefix), prefix + archive(members)}) {
        OpenedZip z(bytes);
        QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
        QVERIFY(z.file(QStringLiteral("a.txt")));
        QCOMPARE(z.file(QStringLiteral("a.txt"))->data(), QByteArray("hello"));
        QCOMPARE(z.file(QStringLiteral("b.txt"))->data(), QByteArray("world"));
        // Both archives must give the same position in the file, though they record different
        // offsets. With the seven P in front, the second one records 40 for b.txt, and the reader
        // has to report 47.
        QCOMPARE(z.file(QStringLiteral("b.txt"))->headerStart(), prefix.size() + 30 + 5 + 5);
    }
}

void tst_MoxZip::permissions_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("host");
    QTest::addColumn<uint>("external");
    QTest::addColumn<int>("expected");
    // Host 0 is MS-DOS, whose attributes hold no Unix mode, so the reader supplies one: 0x81A4 is
    // a regular file with 0644, 0x41ED a directory with 0755.
    QTest::newRow("dos file") << QByteArray("f") << 0 << 0x20u << 0x81A4;
    QTest::newRow("dos dir") << QByteArray("d/") << 0 << 0x10u << 0x41ED;
    // Host 3 is Unix, with the mode in the upper 16 bits of the external attributes. A file
    // recorded with mode 0 keeps it, while a directory with mode 0 becomes 0x41C0, that is 040700,
    // so that its owner can enter it.
    QTest::newRow("unix file 0") << QByteArray("f") << 3 << 0u << 0;
    QTest::newRow("unix dir 0") << QByteArray("d/") << 3 << 0u << 0x41C0;
    QTest::newRow("unix dir 0750") << QByteArray("d/") << 3 << 0x41E80000u << 0x41E8;
    // Read-only as recorded: extraction fills it before applying the mode.
    QTest::newRow("unix dir 0555") << QByteArray("d/") << 3 << 0x416D0000u << 0x416D;
    QTest::newRow("unix exec") << QByteArray("f") << 3 << 0x81ED0000u << 0x81ED;
}

void tst_MoxZip::permissions()
{
    QFETCH(QByteArray, name);
    QFETCH(int, host);
    QFETCH(uint, external);
    QFETCH(int, expected);
    Member m = Member::file(name, QByteArray());
    m.host = quint8(host);
    m.external = external;
    OpenedZip z(archive({m}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    // The lookup uses the name as it is stored, so the directory rows also show that a path with a
    // closing slash is found.
    const MoxArchiveEntry *e = z.entry(QString::fromLatin1(name));
    QVERIFY(e);
    QCOMPARE(e->isDirectory(), name.endsWith('/'));
    QCOMPARE(int(e->permissions()), expected);
}

void tst_MoxZip::symlinkTargets_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("deflated");
    QTest::addColumn<bool>("descriptor");
    QTest::addColumn<QString>("expected");
    QTest::newRow("stored") << QByteArray("../lib/libfoo.so.1") << false << false
                            << QStringLiteral("../lib/libfoo.so.1");
    // 4095 bytes is the longest target that is taken. With one byte more the target reads as
    // empty, but the archive still opens and the member behind the link stays readable.
    QTest::newRow("4095 bytes") << QByteArray(4095, 'x') << false << false
                                << QString(4095, QLatin1Char('x'));
    QTest::newRow("4096 bytes") << QByteArray(4096, 'x') << false << false << QString();
    // Read back from the data once the central header gives the sizes.
    QTest::newRow("deflated") << QByteArray("target") << true << false << QStringLiteral("target");
    QTest::newRow("data descriptor")
        << QByteArray("target") << false << true << QStringLiteral("target");
    QTest::newRow("deflated, data descriptor")
        << QByteArray("../t").repeated(100) << true << true << QStringLiteral("../t").repeated(100);
}

void tst_MoxZip::symlinkTargets()
{
    QFETCH(QByteArray, target);
    QFETCH(bool, deflated);
    QFETCH(bool, descriptor);
    QFETCH(QString, expected);
    Member link = deflated ? Member::deflated("link", target) : Member::file("link", target);
    // The upper half, 0xA1FF, is the Unix mode 0120777. The file type in it is what makes the
    // member a symbolic link; its contents are then the target.
    link.external = 0xA1FF0000u;
    if (descriptor) {
        // Flag bit 3 announces a descriptor behind the data: signature, CRC-32, compressed size
        // and uncompressed size. These 16 bytes lie between the link's data and the header of the
        // member named after.
        link.flags = 0x0008;
        link.afterData = QByteArray("PK\x07\x08", 4);
        put32(link.afterData, link.crc);
        put32(link.afterData, quint32(link.stored.size()));
        put32(link.afterData, quint32(link.uncompressed()));
    }
    OpenedZip z(archive({link, Member::file("after", "x")}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    QCOMPARE(z.entry(QStringLiteral("link"))->symLinkTarget(), expected);
    QCOMPARE(z.file(QStringLiteral("after"))->data(), QByteArray("x"));
}

void tst_MoxZip::implicitAndExplicitDirectory()
{
    // The file comes first and creates the folder a on its own; the directory member that follows
    // has to merge with that folder. Replacing it would lose b.txt, and adding a second entry
    // would list a twice.
    Member dir = Member::directory("a/");
    dir.external = 0x41C00000u;
    OpenedZip z(archive({Member::file("a/b.txt", "b"), dir}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    QCOMPARE(z.zip.directory()->entries(), QStringList{QStringLiteral("a")});
    const auto *a = static_cast<const MoxArchiveDirectory *>(z.entry(QStringLiteral("a")));
    QVERIFY(a->isDirectory());
    QCOMPARE(a->entries(), QStringList{QStringLiteral("b.txt")});
}

void tst_MoxZip::directoryThenFile()
{
    // Here a exists only through the paths of others, while a/b has a member of its own. Its mode,
    // 040755, has to survive the file that is put into it afterwards.
    OpenedZip z(archive({Member::directory("a/b/"), Member::file("a/b/c", "c")}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    QVERIFY(z.entry(QStringLiteral("a"))->isDirectory());
    QVERIFY(z.entry(QStringLiteral("a/b"))->isDirectory());
    QCOMPARE(int(z.entry(QStringLiteral("a/b"))->permissions()), 0x41ED);
    QCOMPARE(z.file(QStringLiteral("a/b/c"))->data(), QByteArray("c"));
}

void tst_MoxZip::nameEndingInTwoSlashes()
{
    // One closing slash marks a directory. Behind it dir/ is left, whose last part is empty, and
    // such a name fails the whole open instead of leaving out the member.
    OpenedZip z(archive({Member::directory("dir//")}));
    QVERIFY(!z.ok);
    QCOMPARE(z.zip.errorString(), QStringLiteral("Invalid ZIP file, found empty entry name"));
}

void tst_MoxZip::zip64LocalRecord()
{
    const QByteArray data(5000, 'z');
    Member m = Member::deflated("big", data);
    // All ones in a 32-bit field means that the real value is in the ZIP64 record. Here the
    // central fields are all ones too, but the central header gets no such record, so the reader
    // can learn the sizes only from the local one.
    m.localCompressed = 0xFFFFFFFF;
    m.localSize = 0xFFFFFFFF;
    m.centralCompressed = 0xFFFFFFFF;
    m.centralSize = 0xFFFFFFFF;
    put16(m.localExtra, 0x0001);
    put16(m.localExtra, 16);
    // The uncompressed size comes first in the record and the compressed size second, the reverse
    // of their order in the header. The two differ widely here, 5000 against a short deflate
    // stream, so a mix-up would show.
    put64(m.localExtra, quint64(data.size()));
    put64(m.localExtra, quint64(m.stored.size()));
    OpenedZip z(archive({m, Member::file("next", "n")}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    const MoxZipFileEntry *e = z.file(QStringLiteral("big"));
    QCOMPARE(e->size(), qint64(data.size()));
    QCOMPARE(e->compressedSize(), qint64(m.stored.size()));
    QCOMPARE(e->data(), data);
    QCOMPARE(z.file(QStringLiteral("next"))->data(), QByteArray("n"));
}

void tst_MoxZip::zip64CentralRecord()
{
    // Only the fields whose 32-bit value is all ones are in the record.
    const QByteArray data("central sizes");
    Member m = Member::file("m", data);
    m.centralSize = 0xFFFFFFFF;
    m.centralOffset = 0xFFFFFFFF;
    // The compressed size is not all ones and so has no place in the record: 16 bytes hold the
    // size and then the offset. A reader that expects a fixed layout would take the 0 for the
    // compressed size.
    put16(m.centralExtra, 0x0001);
    put16(m.centralExtra, 16);
    put64(m.centralExtra, quint64(data.size()));
    put64(m.centralExtra, 0); // the local header offset
    OpenedZip z(archive({m}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    const MoxZipFileEntry *e = z.file(QStringLiteral("m"));
    QCOMPARE(e->size(), qint64(data.size()));
    QCOMPARE(e->headerStart(), qint64(0));
    QCOMPARE(e->data(), data);
}

void tst_MoxZip::timestamps_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<qint64>("expected");
    QByteArray ut = extendedTimestamp(1600000000);
    // The old Unix record has the access time first, so the date wanted is the second value,
    // 1500000000.
    QByteArray ux;
    put16(ux, 0x5855);
    put16(ux, 8);
    put32(ux, 1111111111); // access time
    put32(ux, 1500000000);
    QByteArray utAll;
    put16(utAll, 0x5455);
    put16(utAll, 13);
    // The three lowest flag bits say that modification, access and creation time follow, in this
    // order: 1 + 3 * 4 = 13 bytes. The values 1 and 2 would be noticed at once if one of them were
    // taken for the date.
    utAll.append(char(7));
    put32(utAll, 1400000000);
    put32(utAll, 1);
    put32(utAll, 2);
    QTest::newRow("modification only") << ut << qint64(1600000000);
    QTest::newRow("all three") << utAll << qint64(1400000000);
    QTest::newRow("old unix record") << ux << qint64(1500000000);
    // The timestamp record wins over the old Unix record on either side of it: both orders give
    // 1600000000, not the 1500000000 of the old record.
    QTest::newRow("timestamp before old record") << ut + ux << qint64(1600000000);
    QTest::newRow("old record before timestamp") << ux + ut << qint64(1600000000);
    // A record the reader does not know, with two bytes of data. It has to be stepped over by its
    // length, 4 + 2 = 6 bytes, to reach the timestamp behind it.
    QTest::newRow("unknown record first")
        << QByteArray("\x99\x99\x02\x00xy", 6) + ut << qint64(1600000000);
}

void tst_MoxZip::timestamps()
{
    QFETCH(QByteArray, extra);
    QFETCH(qint64, expected);
    Member m = Member::file("t", "t");
    // The records go into the local header only, so these rows show that the date is taken from
    // there. The contents are read as well, since a wrong count of extra bytes would shift the
    // start of the data.
    m.localExtra = extra;
    OpenedZip z(archive({m}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    QCOMPARE(z.entry(QStringLiteral("t"))->date().toSecsSinceEpoch(), expected);
    QCOMPARE(z.file(QStringLiteral("t"))->data(), QByteArray("t"));
}

void tst_MoxZip::brokenTimestamp()
{
    Member m = Member::file("t", "t");
    put16(m.localExtra, 0x5455);
    // A timestamp record needs at least its byte of flags. With a length of 0 the open fails as a
    // whole; the reader does not fall back to the DOS time.
    put16(m.localExtra, 0);
    OpenedZip z(archive({m}));
    QVERIFY(!z.ok);
    QCOMPARE(z.zip.errorString(), QStringLiteral("Invalid ZIP File. Broken ExtraField."));

    // Without any record the DOS time counts: 2020-01-01 12:00:00 local.
    OpenedZip plain(archive({Member::file("t", "t")}));
    QCOMPARE(plain.entry(QStringLiteral("t"))->date(), QDateTime(QDate(2020, 1, 1), QTime(12, 0)));
}

void tst_MoxZip::duplicateCentralHeaders()
{
    QByteArray first = archive({Member::file("same", "one"), Member::file("same", "two")});
    // A message announced this way has to arrive, or the test fails, so the line demands the
    // warning as well as hiding it. It must stand before the open, which prints it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("same appears again")));
    OpenedZip z(first);
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    QCOMPARE(z.zip.directory()->entries(), QStringList{QStringLiteral("same")});
    // The later of two central headers with one name wins, and the name is listed once.
    QCOMPARE(z.file(QStringLiteral("same"))->data(), QByteArray("two"));
}

void tst_MoxZip::localExtraNotInCentral()
{
    Member m = Member::file("x", "payload");
    // An unknown record: id 0x1234, length 6, six letters. The literal is split because a
    // hexadecimal escape runs on over a to f, so the letters would otherwise become part of the
    // last byte.
    m.localExtra = QByteArray("\x34\x12\x06\x00"
                              "abcdef",
                              10);
    OpenedZip z(archive({m}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    // The data starts at 30 + 1 + 10 = 41. The central header has no extra field, so a start
    // worked out from its lengths would be 31, inside the record.
    QCOMPARE(z.file(QStringLiteral("x"))->position(), qint64(30 + 1 + 10));
    QCOMPARE(z.file(QStringLiteral("x"))->data(), QByteArray("payload"));
}

namespace {
// The flags are not derived from the number of times, on purpose: a central header may announce
// access time by its flags and still hold the modification time alone. The length follows what is
// really there, 1 + 4 * 2 = 9 for two times.
QByteArray timestampRecord(quint8 flags, const QList<quint32> &times)
{
    QByteArray e;
    put16(e, 0x5455);
    put16(e, quint32(1 + 4 * times.size()));
    e.append(char(flags));
    for (quint32 t : times)
        put32(e, t);
    return e;
}

// Info-ZIP's "ux": version 1, then uid and gid as a size byte and the bytes.
QByteArray ownerRecord(qint64 uid, qint64 gid)
{
    QByteArray e;
    put16(e, 0x7875);
    // A negative uid makes a record without any data, the id and a length of 0, which is a
    // different case from no record at all.
    if (uid < 0) {
        put16(e, 0);
        return e;
    }
    // 11 bytes: the version, then twice a size byte and a four-byte id, 1 + 1 + 4 + 1 + 4.
    put16(e, 11);
    e.append(char(1));
    e.append(char(4));
    put32(e, quint32(uid));
    e.append(char(4));
    put32(e, quint32(gid));
    return e;
}

// The old "UX": access time, modification time, optionally uid and gid.
QByteArray oldUnixRecord(quint32 atime, quint32 mtime, qint64 uid = -1, qint64 gid = -1)
{
    QByteArray e;
    put16(e, 0x5855);
    // Without ids the record holds two times, 8 bytes; with them two 16-bit numbers follow, 12
    // bytes. The central header of the old Unix record row uses the short form, so the ids can
    // come from the local one only.
    put16(e, uid < 0 ? 8 : 12);
    put32(e, atime);
    put32(e, mtime);
    if (uid >= 0) {
        put16(e, quint32(uid));
        put16(e, quint32(gid));
    }
    return e;
}
} // namespace

// Where the local and the central header of a member disagree about its
// time or owner, the local header's values count: it alone holds some of
// them (Info-ZIP's access time, the old Unix record's ids), and the entries
// report what they reported before central headers were read in blocks.
void tst_MoxZip::localHeaderDecides_data()
{
    QTest::addColumn<QByteArray>("localExtra");
    QTest::addColumn<QByteArray>("centralExtra");
    QTest::addColumn<bool>("localDos"); // the local DOS time differs from the central one
    QTest::addColumn<qint64>("date");
    QTest::addColumn<qint64>("uid");
    QTest::addColumn<qint64>("gid");
    // The time a Member carries when a test sets none; the rows where localDos is false expect it.
    // The local time differs in date, hour, minute and second, so a value put together from both
    // headers would match neither.
    const qint64 centralDos = QDateTime(QDate(2020, 1, 1), QTime(12, 0)).toSecsSinceEpoch();
    const qint64 localDos = QDateTime(QDate(2021, 6, 15), QTime(8, 30, 10)).toSecsSinceEpoch();
    // Three close but distinct times, so that a failing row shows by its number which header and
    // which field was read.
    const quint32 a = 1500000001, b = 1500000003, c = 1500000005;
    QTest::newRow("DOS time") << QByteArray() << QByteArray() << true << localDos << -1ll << -1ll;
    QTest::newRow("central DOS time")
        << QByteArray() << QByteArray() << false << centralDos << -1ll << -1ll;
    // The central record says by its flags that it has two times but holds one, as central headers
    // do. The local modification time a is expected, not b, and not the access time c.
    QTest::newRow("timestamps in both") << timestampRecord(3, {a, c}) << timestampRecord(3, {b})
                                        << true << qint64(a) << -1ll << -1ll;
    // A time that is only in the central header is not even a fallback: the local DOS time is
    // reported. The same goes for an owner found there alone, which leaves uid and gid at -1.
    QTest::newRow("timestamp in the central header only")
        << QByteArray() << timestampRecord(1, {b}) << true << localDos << -1ll << -1ll;
    QTest::newRow("owner in the local header only")
        << ownerRecord(1234, 5678) << ownerRecord(-1, -1) << true << localDos << 1234ll << 5678ll;
    QTest::newRow("owners in both")
        << timestampRecord(1, {a}) + ownerRecord(1234, 5678)
        << timestampRecord(1, {b}) + ownerRecord(99, 98) << false << qint64(a) << 1234ll << 5678ll;
    QTest::newRow("owner in the central header only")
        << QByteArray() << ownerRecord(99, 98) << false << centralDos << -1ll << -1ll;
    QTest::newRow("old Unix record")
        << oldUnixRecord(c, a, 77, 88) << oldUnixRecord(c, b) << true << qint64(a) << 77ll << 88ll;
    // Order matters for the ids: behind a timestamp record the old Unix record is not used, and
    // uid and gid stay -1. In the next row the old record comes first and its ids 77 and 88 are
    // kept, while the timestamp still replaces its time.
    QTest::newRow("timestamp before the old Unix record")
        << timestampRecord(1, {a}) + oldUnixRecord(c, b, 77, 88) << QByteArray() << true
        << qint64(a) << -1ll << -1ll;
    QTest::newRow("old Unix record before the timestamp")
        << oldUnixRecord(c, b, 77, 88) + timestampRecord(1, {a}) << QByteArray() << true
        << qint64(a) << 77ll << 88ll;
}

void tst_MoxZip::localHeaderDecides()
{
    QFETCH(QByteArray, localExtra);
    QFETCH(QByteArray, centralExtra);
    QFETCH(bool, localDos);
    QFETCH(qint64, date);
    QFETCH(qint64, uid);
    QFETCH(qint64, gid);
    // Behind a member of another layout, and followed by one: the local
    // headers of neighbours are read together.
    Member before = Member::deflated("before", QByteArray("before ").repeated(30));
    Member m = Member::file("dir/member", "contents");
    m.localExtra = localExtra;
    m.centralExtra = centralExtra;
    if (localDos) {
        // 8:30:10 packed as a DOS time: hour from bit 11, minute from bit 5, seconds halved to 5.
        // The date next to it is 41 years after 1980, month 6, day 15.
        m.localDosTime = (8 << 11) | (30 << 5) | 5;
        m.localDosDate = ((2021 - 1980) << 9) | (6 << 5) | 15;
    }
    Member after = Member::file("after", "after");
    OpenedZip z(archive({before, m, after}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    const MoxZipFileEntry *file = z.file(QStringLiteral("dir/member"));
    QVERIFY(file);
    QCOMPARE(file->date().toSecsSinceEpoch(), date);
    QCOMPARE(file->uid(), uid);
    QCOMPARE(file->gid(), gid);
    QCOMPARE(file->data(), QByteArray("contents"));
    // The start of the data follows from the local header: 30 fixed bytes, 10 for dir/member, and
    // the local extra field, whose length differs from the central one in several rows.
    QCOMPARE(file->position(), file->headerStart() + 30 + 10 + localExtra.size());
    QCOMPARE(z.file(QStringLiteral("after"))->data(), QByteArray("after"));
    QCOMPARE(z.file(QStringLiteral("before"))->data(), QByteArray("before ").repeated(30));
}

void tst_MoxZip::namesDecodedWhateverTheFlag()
{
    // Flag bit 11 declares a name to be UTF-8. The second member has the same bytes without the
    // flag, and still has to come out with the same letters.
    const QByteArray utf8 = QStringLiteral("dir/nämé.txt").toUtf8();
    Member flagged = Member::file(utf8, "1");
    flagged.flags = 0x0800;
    for (const Member &m : {flagged, Member::file(utf8, "1")}) {
        OpenedZip z(archive({m}));
        QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
        QVERIFY(z.file(QStringLiteral("dir/nämé.txt")));
        QCOMPARE(z.file(QStringLiteral("dir/nämé.txt"))->name(), QStringLiteral("nämé.txt"));
    }
}

void tst_MoxZip::fileBlocksFolder()
{
    // The member is left out; the rest of the archive stays readable.
    QTest::ignoreMessage(QtWarningMsg, "member a/b lies below the file a, which has contents; left out");
    // The file a has four bytes that a folder could not keep, so it stays and the member below it
    // is dropped. emptyFileBecomesFolder has the other case, where nothing is lost.
    OpenedZip z(archive({Member::file("a", "data"), Member::file("a/b", "b"), Member::file("c", "c")}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    QCOMPARE(z.file(QStringLiteral("a"))->data(), QByteArray("data"));
    QCOMPARE(z.file(QStringLiteral("c"))->data(), QByteArray("c"));
    QVERIFY(!z.zip.directory()->entry(QStringLiteral("a/b")));
}

void tst_MoxZip::emptyFileBecomesFolder()
{
    // The empty file "a" gives way to the folder; appending must not touch
    // the entry that went away.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    QVERIFY(writeFile(path, archive({Member::file("a", QByteArray()), Member::file("a/b", "b")})));
    {
        // The inner scope destroys this MoxZip before the file is opened a second time below, so
        // the second one reads what is really on disk.
        MoxZip z(path);
        QVERIFY2(z.open(QIODevice::ReadWrite), qPrintable(z.errorString()));
        QVERIFY(z.directory()->entry(QStringLiteral("a"))->isDirectory());
        QVERIFY(z.writeFile(QStringLiteral("c"), "c"));
        QVERIFY2(z.close(), qPrintable(z.errorString()));
    }
    MoxZip z(path);
    QVERIFY2(z.open(QIODevice::ReadOnly), qPrintable(z.errorString()));
    QCOMPARE(z.directory()->file(QStringLiteral("a/b"))->data(), QByteArray("b"));
    QCOMPARE(z.directory()->file(QStringLiteral("c"))->data(), QByteArray("c"));
}

void tst_MoxZip::dataDescriptor()
{
    const QByteArray text = QByteArray("streamed member ").repeated(40);
    Member m = Member::deflated("s.txt", text);
    m.flags = 0x0008;
    // A writer that streams does not know the sizes when it writes the local header and leaves 0.
    // Taking them at their word would put the next header right behind the name; the real sizes
    // are in the central header.
    m.localCompressed = 0;
    m.localSize = 0;
    const quint32 crcValue = m.crc;
    m.localCrc = 0; // in the descriptor and the central header
    m.afterData = QByteArray("PK\x07\x08", 4);
    put32(m.afterData, crcValue);
    put32(m.afterData, quint32(m.stored.size()));
    put32(m.afterData, quint32(text.size()));
    QByteArray bytes = archive({m, Member::file("t", "tail")});
    OpenedZip z(bytes);
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    QCOMPARE(z.file(QStringLiteral("s.txt"))->data(), text);
    QCOMPARE(z.file(QStringLiteral("t"))->data(), QByteArray("tail"));
}

void tst_MoxZip::unrecognizedHeader()
{
    // There is no central directory and no end record here, so the reader has to walk from one
    // local header to the next. The data ends at 30 + 1 + 1 = 32, and the failure is reported at
    // 44, which is still inside the 16 bytes of garbage.
    QByteArray bytes = localHeader(Member::file("a", "a")) + "a" + "GARBAGE!GARBAGE!";
    OpenedZip z(bytes);
    QVERIFY(!z.ok);
    // The 4 bytes behind the data are taken for an unsigned descriptor CRC,
    // so the scan goes on 8 bytes later.
    QCOMPARE(z.zip.errorString(),
             QStringLiteral("Invalid ZIP file. Unrecognized header at offset %1").arg(32 + 4 + 8));
}

void tst_MoxZip::badInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // An empty message marks a row whose archive must open.
    QTest::addColumn<QString>("message");
    QTest::newRow("PK repeated") << QByteArray("PK").repeated(100000)
                                 << QStringLiteral("Invalid ZIP file. Unexpected end of file.");
    Member noName = Member::file("a", "a");
    // This changes the length field only; the name's byte stays in place. The fixture keeps such a
    // length apart from the name so that the two can contradict each other.
    noName.localNameLength = 0;
    // The walk meets it where no end record leads to the central directory.
    QTest::newRow("local name length 0")
        << localHeader(noName) + "aa"
        << QStringLiteral("Invalid ZIP file. A member has an empty name");
    Member noCentralName = Member::file("a", "a");
    noCentralName.centralNameLength = 0;
    QTest::newRow("central name length 0")
        << archive({noCentralName})
        << QStringLiteral("Invalid ZIP file, file path name length smaller or equal to zero");
    // 20 of the 30 fixed bytes of a local header. The next row has the header whole but only 3 of
    // the 6 bytes of the name, 30 + 3 = 33.
    QTest::newRow("local header cut")
        << localHeader(Member::file("abc", "")).left(20)
        << QStringLiteral("Invalid ZIP file. Unexpected end of file. (Error "
                          "code: 4)");
    QTest::newRow("name cut") << localHeader(Member::file("abcdef", "")).left(33)
                              << QStringLiteral("Invalid ZIP file. Name not completely read (#2)");
    // Takes away the 22 bytes of the end record and nothing else: the walk gets through the member
    // and the central header and then finds the file at its end.
    QTest::newRow("no end record")
        << archive({Member::file("a", "a")}).chopped(22)
        << QStringLiteral("Invalid ZIP file. Unexpected end of file. (Error code: 1)");
    Member wrongSize = Member::deflated("w", QByteArray(3000, 'w'));
    wrongSize.localCompressed = 100000000; // beyond the file: scanned for
    QTest::newRow("compressed size beyond the file") << archive({wrongSize}) << QString();
    Member lost = Member::file("l", QByteArray(10000, 'l'));
    // The local header gives 1000 bytes too few. Cutting off one byte spoils the end record, so
    // the walk has to rely on that size and lands among the letters: 31 + 9000, plus the 12 bytes
    // taken for a descriptor, is 9043.
    lost.localCompressed = 9000;
    QTest::newRow("compressed size short, walked")
        << archive({lost}).chopped(1)
        << QStringLiteral("Invalid ZIP file. Unrecognized header at offset %1").arg(31 + 9000 + 12);
    Member link = Member::file("k", "abc");
    link.localSize = 2000; // a link target that is not there
    QTest::newRow("link bytes cut")
        << localHeader(link) + "abc"
        << QStringLiteral("Invalid ZIP file. Unexpected end of file. (#1)");
}

void tst_MoxZip::badInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    OpenedZip z(bytes);
    if (message.isEmpty()) {
        QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
        return;
    }
    QVERIFY(!z.ok);
    QCOMPARE(z.zip.errorString(), message);
}

void tst_MoxZip::truncatedEverySeventhByte()
{
    // A directory, a link, extra fields, and deflated as well as stored data: cuts through this
    // archive meet many different parts of the format.
    Member link = Member::file("dir/link", "target");
    link.external = 0xA1FF0000u;
    Member timed = Member::deflated("dir/timed.txt", QByteArray("time ").repeated(30));
    timed.localExtra = extendedTimestamp(1600000000);
    timed.centralExtra = extendedTimestamp(1600000000);
    const QByteArray full = archive({Member::directory("dir/"), link, timed,
                                     Member::file("plain", QByteArray("plain ").repeated(20))});
    // Steps of 7 bytes are short enough to land several times inside each header. A cut of 0 is
    // the empty file. The archive has to be refused with a known message or to open with readable
    // members.
    for (int cut = 0; cut < full.size(); cut += 7) {
        std::unique_ptr<OpenedZip> z;
        // The archive is built through a pointer so that it outlives the lambda. Opening a cut
        // archive may log, and which lines come depends on the cut, so they are swallowed instead
        // of announced.
        quietly([&] { z = std::make_unique<OpenedZip>(full.left(cut)); });
        if (!z->ok) {
            QVERIFY2(isReaderMessage(z->zip.errorString()),
                     qPrintable(QStringLiteral("cut %1: %2").arg(cut).arg(z->zip.errorString())));
            continue;
        }
        // Whatever opened must be readable without reaching outside the data.
        for (const QString &path : {QStringLiteral("dir/link"), QStringLiteral("dir/timed.txt"),
                                    QStringLiteral("plain")}) {
            // The longest member holds 30 times five letters, 150 bytes, so 200 leaves a margin
            // while a size read from the wrong place would go over it. A member may be absent in a
            // cut archive, hence the test for null.
            if (const MoxArchiveFile *f = z->zip.directory()->file(path))
                QVERIFY(f->data().size() <= 200);
        }
    }
}

// Entries

void tst_MoxZip::storedEntryWindow()
{
    OpenedZip z(archive({Member::file("a", "first"), Member::file("b", "second member")}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    const MoxZipFileEntry *b = z.file(QStringLiteral("b"));
    QCOMPARE(b->compressedSize(), qint64(13));
    // The first member takes 30 + 1 + 5 bytes and the header of the second 30 + 1, so its data
    // starts at 67. The device has to stop 13 bytes later, although the central directory follows
    // directly in the file.
    QCOMPARE(b->position(), qint64(30 + 1 + 5 + 30 + 1));
    std::unique_ptr<QIODevice> dev(b->createDevice());
    QCOMPARE(dev->readAll(), QByteArray("second member"));
    QCOMPARE(b->encoding(), 0);
    QCOMPARE(b->crc32(), crc("second member"));
}

void tst_MoxZip::unsupportedMethods_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QByteArray>("stored");
    // These bytes are not decoded here: the method number alone makes the reader refuse the
    // member.
    QTest::newRow("deflate64") << 9 << QByteArray("\x05\xc1\x01\x01", 4);
    QTest::newRow("ppmd") << 98 << QByteArray("\x07\x00\x70\x01", 4);
    QTest::newRow("ppmd, empty") << 98 << QByteArray();
}

void tst_MoxZip::unsupportedMethods()
{
    QFETCH(int, method);
    QFETCH(QByteArray, stored);
    Member m = Member::file("m", stored);
    m.method = quint16(method);
    // A size other than 0 makes sure that there is something to decode. The row without data has
    // size 0, and an empty result is right for it with any method.
    m.size = stored.isEmpty() ? 0 : 100;
    OpenedZip z(archive({m}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    const MoxZipFileEntry *e = z.file(QStringLiteral("m"));
    QCOMPARE(e->encoding(), method);
    if (stored.isEmpty()) {
        // Nothing to decode: an empty device, and no complaint.
        const int criticals = quietly([e] {
            std::unique_ptr<QIODevice> dev(e->createDevice());
            QVERIFY(dev);
            QVERIFY(dev->readAll().isEmpty());
        });
        QCOMPARE(criticals, 0);
        return;
    }
    const QByteArray line = "This zip file contains files compressed with method " +
                            QByteArray::number(method) +
                            " , this method is currently not supported by MoxZip, please use a "
                            "command-line tool to handle this file.";
    QTest::ignoreMessage(QtCriticalMsg, line.constData());
    QCOMPARE(e->createDevice(), nullptr);
    // One announcement covers one message, and data() prints the same line once more when it tries
    // to read.
    QTest::ignoreMessage(QtCriticalMsg, line.constData());
    QVERIFY(e->data().isEmpty());
}

void tst_MoxZip::pathAndName()
{
    OpenedZip z(archive({Member::file("one/two/three.txt", "3")}));
    const MoxZipFileEntry *e = z.file(QStringLiteral("one/two/three.txt"));
    QVERIFY(e);
    QCOMPARE(e->name(), QStringLiteral("three.txt"));
    QCOMPARE(e->path(), QStringLiteral("one/two/three.txt"));
}

namespace {

// Extraction of one file into a fresh folder fails, with the extractor's
// warning.
bool extractionFails(const MoxArchiveFile *file)
{
    // A new folder for each call, so that nothing from an earlier extraction can be in the way.
    QTemporaryDir dir;
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^(The contents of .* are incomplete|"
                                                           "Could not read the contents of )")));
    // If the folder cannot be made the result is false, so a caller that verifies it fails instead
    // of passing without having tried the extraction.
    return dir.isValid() && !file->copyTo(dir.path());
}

// A member whose data is damaged: the device hands out all but the last of
// the recorded bytes, `delivered`, and fails, with `message`, on the read that
// reaches the end, and again after; a fresh device read whole gives nothing;
// data() is empty and extraction fails.
void verifyEveryReadFails(const MoxZipFileEntry *e, const QByteArray &delivered,
                          const QString &message)
{
    // delivered must have at least one byte, since the first read asks for one byte less than its
    // size. A check failing in here returns to the calling test, not out of it, so that test goes
    // on to its next line.
    std::unique_ptr<QIODevice> dev(e->createDevice());
    QVERIFY(dev);
    // For a member delivered as first this read gives firs without any error: the damage is
    // reported when the last byte is asked for, not before.
    QCOMPARE(dev->read(delivered.size() - 1), delivered.chopped(1));
    char c;
    QCOMPARE(dev->read(&c, 1), qint64(-1));
    QCOMPARE(dev->errorString(), message);
    QCOMPARE(dev->read(&c, 1), qint64(-1));
    dev.reset(e->createDevice());
    // A read that takes everything in one go also reaches the end, so it fails as a whole and its
    // bytes are not handed out. The error text is what tells this from an empty member.
    QVERIFY(dev->readAll().isEmpty());
    QCOMPARE(dev->errorString(), message);
    dev.reset();

    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    QVERIFY(e->data().isEmpty());
    QVERIFY(extractionFails(e));
}

// Gives the same bytes on every run, with next to no repetition, so that they hardly compress and
// different positions can be told apart.
QByteArray patterned(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = 12345;
    for (char &c : out) {
        x = x * 1103515245u + 12345u;
        // Takes bits 23 to 30, because the low bits of such a generator repeat after a few steps.
        // The multiplication wraps around, which is well defined for unsigned numbers.
        c = char(x >> 23);
    }
    return out;
}

// Takes a finished deflate stream, or bytes that are none, and records any size for it.
// Member::file is given the compressed bytes as contents, so a test that needs the CRC-32 of the
// decoded bytes has to set crc itself.
Member deflatedAs(const QByteArray &name, const QByteArray &deflated, qint64 size)
{
    Member m = Member::file(name, deflated);
    m.method = 8;
    m.size = size;
    return m;
}

} // namespace

void tst_MoxZip::memberLongerThanRecorded_data()
{
    QTest::addColumn<QByteArray>("deflated");
    QTest::addColumn<QByteArray>("recorded"); // the first bytes, as many as recorded
    // The two rows with 100 recorded bytes go over by almost 16 MiB and by a single byte, so the
    // check cannot rest on a large excess.
    QTest::newRow("16 MiB recorded as 100") << deflateZeros(16 << 20) << QByteArray(100, '\0');
    QTest::newRow("one byte more") << deflateRaw(QByteArray(101, 'x')) << QByteArray(100, 'x');
    // The decoder reads streams back to back as one.
    QTest::newRow("a second deflate stream behind the first")
        << deflateRaw("first") + deflateRaw("second") << QByteArray("first");
}

// The device stops at the recorded size, and the read that reaches it fails:
// also a reader who takes exactly size() bytes learns of the damage.
void tst_MoxZip::memberLongerThanRecorded()
{
    QFETCH(QByteArray, deflated);
    QFETCH(QByteArray, recorded);
    // The member behind the damaged one is read at the end, to show that the damage stays with its
    // own member.
    OpenedZip z(archive({deflatedAs("m", deflated, recorded.size()), Member::file("next", "n")}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    const MoxZipFileEntry *e = z.file(QStringLiteral("m"));
    QCOMPARE(e->size(), qint64(recorded.size()));
    const QString message =
        QStringLiteral("The contents of m are longer than the %1 bytes the archive records")
            .arg(recorded.size());

    verifyEveryReadFails(e, recorded, message);
    QCOMPARE(z.file(QStringLiteral("next"))->data(), QByteArray("n"));
}

void tst_MoxZip::memberShorterThanRecorded_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("method");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("message");
    const QString shorter =
        QStringLiteral("The contents of m are shorter than the %1 bytes the archive records");
    // The stream is complete and ends properly, but after 3000 bytes of the 5000 recorded.
    QTest::newRow("deflate ends early")
        << deflateRaw(QByteArray(3000, 'y')) << 8 << qint64(5000) << shorter.arg(5000);
    // Noise keeps its deflated form near 3000 bytes, so that taking the first 1500 really cuts the
    // stream. The letters of the row above would shrink to a few bytes and fit whole.
    const QByteArray noise = patterned(3000);
    QTest::newRow("deflate stream cut")
        << deflateRaw(noise).left(1500) << 8 << qint64(noise.size())
        << QStringLiteral("Could not read the contents of m: Unexpected end of compressed data");
    // The first bits of 0xFF announce a last block of type 3, which deflate does not define, so
    // decoding fails at the very start.
    QTest::newRow("no deflate stream")
        << QByteArray(40, '\xFF') << 8 << qint64(100)
        << QStringLiteral("Could not read the contents of m: Corrupt compressed data");
}

void tst_MoxZip::memberShorterThanRecorded()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, method);
    QFETCH(qint64, size);
    QFETCH(QString, message);
    Member m = deflatedAs("m", stored, size);
    m.method = quint16(method);
    OpenedZip z(archive({m}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    const MoxZipFileEntry *e = z.file(QStringLiteral("m"));
    std::unique_ptr<QIODevice> dev(e->createDevice());
    QVERIFY(dev);
    QByteArray buffer(size, '\0');
    // One read asks for the full recorded size. It must give -1 and not the bytes that could be
    // decoded, as a short count would look like an ordinary partial read.
    QCOMPARE(dev->read(buffer.data(), size), qint64(-1));
    QCOMPARE(dev->errorString(), message);
    dev.reset();
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    QVERIFY(e->data().isEmpty());
    QVERIFY(extractionFails(e));
}

void tst_MoxZip::memberRefused_data()
{
    QTest::addColumn<Member>("member");
    QTest::addColumn<QString>("message");
    // Stored data is not transformed, so compressed and uncompressed size have to be equal. The
    // mismatch is visible from the headers, and the member is refused before anything is read.
    Member more = Member::file("m", "0123456789");
    more.centralSize = 5;
    QTest::newRow("stored, more bytes than its size")
        << more
        << QStringLiteral("m is stored in 10 bytes, but its size is recorded as 5 bytes: the "
                          "member is damaged");
    Member fewer = Member::file("m", "01234");
    fewer.centralSize = 10;
    QTest::newRow("stored, fewer bytes than its size")
        << fewer
        << QStringLiteral("m is stored in 5 bytes, but its size is recorded as 10 bytes: the "
                          "member is damaged");
    const QString beyond = QStringLiteral("m is recorded as %1 bytes long, more than its %2 "
                                          "compressed bytes can hold: the member is damaged");
    // Deflate makes at most about 1032 bytes out of one, so the few bytes of a packed abc cannot
    // hold the 1048576 recorded here.
    Member beyondDeflate = Member::deflated("m", "abc");
    beyondDeflate.centralSize = 1 << 20;
    QTest::newRow("deflated, larger than deflate can make")
        << beyondDeflate << beyond.arg(1 << 20).arg(beyondDeflate.stored.size());
    QTest::newRow("deflated, no data")
        << deflatedAs("m", QByteArray(), 10) << beyond.arg(10).arg(0);
    // The size alone is all ones, so the ZIP64 record has just these 8 bytes. The value 2^62 would
    // be ruinous as the size of a buffer, so it has to be turned down by comparing it with the 0
    // compressed bytes.
    Member lzma = Member::file("m", QByteArray());
    lzma.method = 14;
    lzma.centralSize = 0xFFFFFFFF;
    put16(lzma.centralExtra, 0x0001);
    put16(lzma.centralExtra, 8);
    put64(lzma.centralExtra, quint64(1) << 62);
    QTest::newRow("lzma, no data, 4 EiB") << lzma << beyond.arg(qint64(1) << 62).arg(0);
    // No read reaches the end of an empty member: it is checked at once.
    QTest::newRow("recorded empty, inflates")
        << deflatedAs("m", deflateZeros(1 << 20), 0)
        << QStringLiteral("The contents of m are longer than the 0 bytes the archive records");
}

void tst_MoxZip::memberRefused()
{
    QFETCH(Member, member);
    QFETCH(QString, message);
    OpenedZip z(archive({member}));
    // Opening succeeds: a member that contradicts itself is refused when it is used, and does not
    // make the rest of the archive unreadable.
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    const MoxZipFileEntry *e = z.file(QStringLiteral("m"));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    QCOMPARE(e->createDevice(), nullptr);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    QVERIFY(e->data().isEmpty());
    // Extraction prints two lines here: the refusal announced on this line, and the extractor's
    // own warning, which extractionFails announces itself.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    QVERIFY(extractionFails(e));
}

void tst_MoxZip::memberDeviceSeeks()
{
    // Large enough that a read at 5000 and a read to the end cover very different parts of the
    // stream, and varied enough that bytes from a wrong position would not compare equal.
    const QByteArray text = patterned(100000);
    OpenedZip z(archive({Member::deflated("d", text), Member::file("s", text.left(7000))}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    for (const QString &path : {QStringLiteral("d"), QStringLiteral("s")}) {
        const MoxZipFileEntry *e = z.file(path);
        const QByteArray contents = path == QLatin1String("d") ? text : text.left(7000);
        std::unique_ptr<QIODevice> dev(e->createDevice());
        QCOMPARE(dev->size(), qint64(contents.size()));
        QCOMPARE(dev->read(1000), contents.left(1000));
        // Jumps forward over 4000 unread bytes. For the deflated member these have to be decoded
        // and dropped, as a deflate stream has no position to jump to.
        QVERIFY(dev->seek(5000));
        QCOMPARE(dev->read(300), contents.mid(5000, 300));
        // Reaching the end by a seek is no error, and a read there is empty instead of failing:
        // the bytes in between were not read, so there is no full checksum to compare.
        QVERIFY(dev->seek(contents.size()));
        QVERIFY(dev->atEnd());
        QVERIFY(dev->read(1).isEmpty());
        // The end itself is a valid position, one byte further is not. The refused seek is
        // followed by one that works, so the device stays usable.
        QVERIFY(!dev->seek(contents.size() + 1));
        // Goes back from the end almost to the start, which for deflated data means going through
        // the stream again.
        QVERIFY(dev->seek(3));
        QCOMPARE(dev->readAll(), contents.mid(3));
        // data() gives the whole contents whatever position the open device of the same member
        // has.
        QCOMPARE(e->data(), contents);
    }
}

void tst_MoxZip::overlappingMembers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    // 32 central headers on one deflated record: 32 MiB out of 33 KiB.
    const Member bomb = deflatedAs("bomb", deflateZeros(1 << 20), 1 << 20);
    QByteArray shared = localHeader(bomb) + bomb.stored;
    const qint64 central = shared.size();
    for (int i = 0; i < 32; ++i) {
        Member alias = bomb;
        // Names m00 to m31, padded so that they have one length. Their central headers all point
        // at offset 0, and the error names the second member met and the first.
        alias.name = QByteArray("m") + QByteArray::number(i).rightJustified(2, '0');
        shared += centralHeader(alias, 0);
    }
    shared += endRecord(32, shared.size() - central, central);
    QTest::newRow("32 central headers on one record")
        << shared << QStringLiteral("Invalid ZIP file. The data of m01 overlaps the data of m00");

    Member a = Member::file("a", "hello");
    // Covers the member's own 5 bytes, then the header, name and data of b, 30 + 1 + 5. The
    // claimed range ends exactly where the central directory starts, so b is the only thing it
    // overlaps.
    a.centralCompressed = a.centralSize = 5 + 30 + 1 + 5;
    QTest::newRow("compressed size across the next member")
        << archive({a, Member::file("b", "world")})
        << QStringLiteral("Invalid ZIP file. The data of b overlaps the data of a");

    // The same with the central headers in the other order: sorted by
    // where their members lie, a still comes first.
    const Member b = Member::file("b", "world");
    QByteArray reversed = localHeader(a) + a.stored;
    const qint64 bStart = reversed.size();
    reversed += localHeader(b) + b.stored;
    // b is listed first although it lies second. A check that compared only neighbours in listed
    // order, each against the one before, would miss this or name the two the wrong way round.
    const QByteArray backwards = centralHeader(b, bStart) + centralHeader(a, 0);
    reversed += backwards + endRecord(2, backwards.size(), reversed.size());
    QTest::newRow("compressed size across the next member, central headers reversed")
        << reversed << QStringLiteral("Invalid ZIP file. The data of b overlaps the data of a");

    Member last = Member::file("z", "hello");
    // 10 bytes more than there are, for the last member: no other member follows, so the range has
    // to be checked against the central directory as well.
    last.centralCompressed = last.centralSize = 5 + 10;
    QTest::newRow("compressed size into the central directory")
        << archive({Member::file("a", "a"), last})
        << QStringLiteral("Invalid ZIP file. The data of z overlaps the central directory");

    Member empty = Member::file("e", QByteArray());
    QByteArray twice = localHeader(empty);
    Member again = empty;
    // Neither member has data, so their data ranges alone could not overlap. What they share is
    // the local header, which therefore has to count as part of a member's range.
    again.name = "f";
    const QByteArray centrals = centralHeader(empty, 0) + centralHeader(again, 0);
    twice += centrals + endRecord(2, centrals.size(), twice.size());
    QTest::newRow("two empty members on one header")
        << twice << QStringLiteral("Invalid ZIP file. The data of f overlaps the data of e");
}

void tst_MoxZip::overlappingMembers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    OpenedZip z(bytes);
    QVERIFY(!z.ok);
    QCOMPARE(z.zip.errorString(), message);
}

// Empty members, directories, data descriptors and ZIP64 records border on
// each other without overlapping.
void tst_MoxZip::mixedMembersDoNotOverlap()
{
    const QByteArray text = QByteArray("described ").repeated(50);
    // The 16 bytes of the descriptor lie between this member's data and the next header. They
    // belong to no data range, and the check has to accept such a gap.
    Member described = Member::deflated("dir/described", text);
    described.flags = 0x0008;
    described.localCompressed = described.localSize = 0;
    described.afterData = QByteArray("PK\x07\x08", 4);
    put32(described.afterData, described.crc);
    put32(described.afterData, quint32(described.stored.size()));
    put32(described.afterData, quint32(text.size()));
    Member wide = Member::deflated("wide", QByteArray(5000, 'w'));
    // The central sizes are all ones without a ZIP64 record beside them. The real end of the data
    // has to be taken from the local record before ranges are compared, or the member would seem
    // to cover 4 GiB.
    wide.localCompressed = wide.localSize = wide.centralCompressed = wide.centralSize = 0xFFFFFFFF;
    put16(wide.localExtra, 0x0001);
    put16(wide.localExtra, 16);
    put64(wide.localExtra, 5000);
    put64(wide.localExtra, quint64(wide.stored.size()));
    OpenedZip z(
        archive({Member::file("empty", QByteArray()), Member::directory("dir/"), described,
                 Member::file("dir/empty", QByteArray()), wide, Member::directory("last/")}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    QCOMPARE(z.file(QStringLiteral("dir/described"))->data(), text);
    QCOMPARE(z.file(QStringLiteral("wide"))->data(), QByteArray(5000, 'w'));
    QVERIFY(z.file(QStringLiteral("empty"))->data().isEmpty());
    QVERIFY(z.entry(QStringLiteral("last"))->isDirectory());
}

void tst_MoxZip::offsetsOutsideTheFile_data()
{
    QTest::addColumn<Member>("member");
    QTest::addColumn<QString>("message");
    const QString outside =
        QStringLiteral("Invalid ZIP file. The local header of m lies outside the file (offset %1)");
    const QString beyond =
        QStringLiteral("Invalid ZIP file. The data of m reaches beyond the end of the file");
    // Works on a copy of the member. The size is left alone, so the record holds the two values
    // marked by all ones, compressed size and then offset.
    auto zip64Central = [](Member m, quint64 compressed, quint64 offset) {
        m.centralCompressed = 0xFFFFFFFF;
        m.centralOffset = 0xFFFFFFFF;
        put16(m.centralExtra, 0x0001);
        put16(m.centralExtra, 16);
        put64(m.centralExtra, compressed);
        put64(m.centralExtra, offset);
        return m;
    };
    // The largest signed 64-bit number. Adding even the 30 bytes of a local header to it would
    // overflow, so it has to be compared with the file size first.
    constexpr quint64 maxOffset = 0x7FFFFFFFFFFFFFFFull;
    const Member plain = Member::file("m", "abc");
    QTest::newRow("ZIP64 offset 2^63 - 1")
        << zip64Central(plain, 3, maxOffset) << outside.arg(maxOffset);
    Member far = plain;
    // Fits a signed 32-bit number, but would no longer do so with the 30 header bytes added.
    far.centralOffset = 0x7FFFFFF0;
    QTest::newRow("32-bit offset behind the end") << far << outside.arg(0x7FFFFFF0);
    Member inside = plain;
    // One byte behind the real header. The offset is inside the file, so the range is fine, and
    // only the missing signature gives it away.
    inside.centralOffset = 1;
    QTest::newRow("offset inside the file, no header there")
        << inside << QStringLiteral("Invalid ZIP file. No local header of m at offset 1");
    QTest::newRow("ZIP64 compressed size 2^63 - 1") << zip64Central(plain, maxOffset, 0) << beyond;
    Member huge = plain;
    // Both sizes are raised together, so that they still agree as stored data requires and the end
    // of the data is the only thing wrong. The value does not fit a signed 32-bit number.
    huge.centralCompressed = huge.centralSize = 0xF0000000;
    QTest::newRow("stored sizes behind the end") << huge << beyond;
    Member inflated = Member::deflated("m", "abc");
    inflated.centralCompressed = 0xF0000000;
    QTest::newRow("compressed size behind the end") << inflated << beyond;
}

// Checked before any arithmetic, and an error: never a read from offset 0.
void tst_MoxZip::offsetsOutsideTheFile()
{
    QFETCH(Member, member);
    QFETCH(QString, message);
    OpenedZip z(archive({member}));
    QVERIFY(!z.ok);
    QCOMPARE(z.zip.errorString(), message);
}

namespace {

const QByteArray textA = QByteArray("first member, deflated\n").repeated(20);
const QByteArray textB = QByteArray("second member, stored\n").repeated(3);

// checkTwoMembers expects exactly these names and contents. The tables below may change the layout
// around the two members, but a row that alters what they hold needs a check of its own.
QList<Member> twoMembers()
{
    return {Member::deflated("a.txt", textA), Member::file("dir/b.txt", textB)};
}

// An archive without its end record, and where its central directory is.
struct Body
{
    QByteArray bytes;
    qint64 centralStart = 0;
    qint64 centralSize = 0;
};

Body withoutEnd(const QList<Member> &members)
{
    const QByteArray full = archive(members);
    // archive() puts the end record last and without a comment, so it is the final 22 bytes. Its
    // fields at 12 and 16 are the size and the offset of the central directory, which the tests
    // need for writing end records of their own.
    const int end = int(full.size()) - 22;
    return {full.left(end), get32(full, end + 16), get32(full, end + 12)};
}

// The members' bit 3 set, their CRC-32 and sizes in a descriptor behind the
// data only; `signature` says whether it starts with "PK\7\8".
Member described(Member m, bool signature)
{
    // Sets the bit and keeps the other flags. The local fields become 0, while crc and the stored
    // bytes stay as they are for the central header and the descriptor, which takes 16 bytes with
    // its signature and 12 without.
    m.flags |= 0x0008;
    m.localCompressed = m.localSize = m.localCrc = 0;
    if (signature)
        m.afterData = QByteArray("PK\x07\x08", 4);
    put32(m.afterData, m.crc);
    put32(m.afterData, quint32(m.stored.size()));
    put32(m.afterData, quint32(m.uncompressed()));
    return m;
}

QByteArray unicodePath(quint8 version, quint32 nameCrc, const QByteArray &utf8)
{
    QByteArray e;
    put16(e, 0x7075);
    // The version byte and the four-byte CRC-32 of the plain name come before the text. The 13
    // bytes of ünïcode.txt in UTF-8 give a length of 18.
    put16(e, quint32(5 + utf8.size()));
    e.append(char(version));
    put32(e, nameCrc);
    return e + utf8;
}

// Builds the expected text, with the computed value first and the recorded one second, each as 8
// hexadecimal digits: 0 and 0x12345678 give 00000000 instead of 12345678.
QString crcMessage(const QString &path, quint32 actual, quint32 recorded)
{
    return QStringLiteral("The contents of %1 do not match their CRC-32 (%2 instead of %3): the "
                          "member is damaged")
        .arg(path)
        .arg(actual, 8, 16, QLatin1Char('0'))
        .arg(recorded, 8, 16, QLatin1Char('0'));
}

// A failing check returns from this function and not from the calling test, so tests call it as
// their last step. The listing is sorted before it is compared, as its order is not part of what
// is tested.
void checkTwoMembers(const OpenedZip &z)
{
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    QStringList listed = z.zip.directory()->entries();
    listed.sort();
    QCOMPARE(listed, (QStringList{QStringLiteral("a.txt"), QStringLiteral("dir")}));
    QCOMPARE(z.file(QStringLiteral("a.txt"))->data(), textA);
    QCOMPARE(z.file(QStringLiteral("dir/b.txt"))->data(), textB);
    // Reads a.txt a second time through a device, so that both ways to the contents are covered.
    std::unique_ptr<QIODevice> dev(z.file(QStringLiteral("a.txt"))->createDevice());
    QVERIFY(dev);
    QCOMPARE(dev->readAll(), textA);
}

} // namespace

// Layouts a walk over the local headers gets lost in, or reads wrongly:
// the central directory describes them all.
void tst_MoxZip::centralDirectoryOnly_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QList<Member> padded = twoMembers();
    // A walk would look for the next header right behind the first member's data and find zeros
    // there.
    padded[0].afterData = QByteArray(100, '\0');
    padded[1].afterData = QByteArray("padding behind the last member");
    QTest::newRow("data between and behind the members") << archive(padded);
    QList<Member> second = twoMembers();
    // A complete archive, with a local header, a central directory and an end record of its own. A
    // walk would take inner.txt for a member; the end record at the end of the file does not lead
    // there.
    second[1].afterData = archive({Member::file("inner.txt", "inside")});
    QTest::newRow("a second archive behind the last member") << archive(second);
    // Without a signature the 12 descriptor bytes look like any others, and the local headers give
    // sizes of 0, so only the central directory tells where the data ends.
    QTest::newRow("deflated, descriptors without signature")
        << archive({described(twoMembers()[0], false), described(twoMembers()[1], false)});
    QList<Member> storedDescribed = twoMembers();
    // The count of 22 takes in the closing zero byte of the literal. centralDirectoryOnly builds
    // its expected contents with the same count, so the two have to change together.
    Member fake = Member::file("dir/b.txt", textB + QByteArray("PK\x07\x08 not a descriptor", 22));
    storedDescribed[1] = described(fake, true);
    QTest::newRow("stored with a descriptor, a descriptor signature in the data")
        << archive({described(twoMembers()[0], true), storedDescribed[1]});
    QList<Member> zeroSizes = twoMembers();
    // No flag announces a descriptor here; the local sizes are simply 0, and the central ones have
    // to be used.
    for (Member &m : zeroSizes)
        m.localCompressed = m.localSize = 0;
    QTest::newRow("local headers with zero sizes") << archive(zeroSizes);
    QList<Member> extras = twoMembers();
    // One member has an extra field in its central header only, the other in its local header
    // only. The start of the data depends on the local lengths, so it comes out wrong for either
    // if the central ones are used.
    extras[0].centralExtra = extendedTimestamp(1600000000);
    extras[1].localExtra = QByteArray("\x35\xD9\x06\x00\0\0\0\0\0\0", 10); // alignment padding
    QTest::newRow("extra fields of other lengths in the central headers") << archive(extras);
}

void tst_MoxZip::centralDirectoryOnly()
{
    QFETCH(QByteArray, bytes);
    // This row's dir/b.txt is 66 + 22 = 88 bytes long, so the common check would fail on it. The
    // row is picked out by the words of its tag, which therefore cannot be changed alone.
    if (QByteArray(QTest::currentDataTag()).contains("stored with a descriptor")) {
        // The real data ends 22 bytes into what the archive says
        const QByteArray fakeB = textB + QByteArray("PK\x07\x08 not a descriptor", 22);
        OpenedZip z(bytes);
        QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
        QCOMPARE(z.file(QStringLiteral("a.txt"))->data(), textA);
        QCOMPARE(z.file(QStringLiteral("dir/b.txt"))->data(), fakeB);
        return;
    }
    const OpenedZip z(bytes);
    checkTwoMembers(z);
}

// The end records as the tools that write them wrongly leave them.
void tst_MoxZip::endRecords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const Body body = withoutEnd(twoMembers());
    // The ZIP64 end record starts where the central directory ends. This offset goes into the
    // locator that follows it.
    const qint64 at = body.bytes.size();
    const QByteArray zip64 = zip64EndRecords(at, 2, body.centralSize, body.centralStart);
    QByteArray allOnes = body.bytes + zip64;
    // The end record written field by field: signature, two disk numbers, two counts, size,
    // offset, and a comment length of 0, 22 bytes in all. The disk numbers are all ones too, and
    // must not be taken for an archive in several parts.
    put32(allOnes, 0x06054B50);
    put32(allOnes, 0xFFFFFFFF); // disks
    put32(allOnes, 0xFFFFFFFF); // counts
    put32(allOnes, 0xFFFFFFFF);
    put32(allOnes, 0xFFFFFFFF);
    put16(allOnes, 0);
    QTest::newRow("ZIP64, the classic fields all ones") << allOnes;
    // The classic values are wrong but not all ones, so nothing in them points to ZIP64. The
    // locator in front of the end record is what has to decide.
    QTest::newRow("ZIP64, the classic fields wrong") << body.bytes + zip64 + endRecord(7, 3, 5);
    QByteArray apart = zip64;
    // The record is 56 bytes long, and the insertion moves its locator away from it. The record
    // can then be found only by the offset the locator gives.
    apart.insert(56, QByteArray(8, 'e')); // data between the record and its locator
    QTest::newRow("ZIP64, the record apart from its locator")
        << body.bytes + apart + endRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    // The opposite case: with 77 bytes in front the locator's offset is 77 too small, and the
    // record is found because it lies directly in front of the locator.
    const QByteArray stub(77, 's');
    QTest::newRow("ZIP64, data in front")
        << stub + body.bytes + zip64 + endRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    // The offset is right and the size 10 too large. Working out the length of leading data from
    // end, size and offset would give -10, so the size cannot be trusted without looking for a
    // header at the offset.
    QTest::newRow("central directory size wrong")
        << body.bytes + endRecord(2, body.centralSize + 10, body.centralStart);
    QByteArray signatureInComment = body.bytes + endRecord(2, body.centralSize, body.centralStart);
    // A search from the back meets the signature in the comment first. What follows it there is a
    // row of letters, so the candidate has to be given up and the search continued.
    const QByteArray comment = QByteArray("PK\x05\x06", 4) + QByteArray(30, 'c');
    // The low byte of the comment length, the last field but one byte of the record. 34 fits into
    // it, and the high byte stays 0.
    signatureInComment[signatureInComment.size() - 2] = char(comment.size());
    QTest::newRow("an end record signature in the comment") << signatureInComment + comment;
    // The comment length says 0, yet 300 bytes follow, so an end record cannot be required to
    // reach exactly to the end of the file.
    QTest::newRow("data behind the end record")
        << body.bytes + endRecord(2, body.centralSize, body.centralStart) + QByteArray(300, 't');
    // A comment has at most 65535 bytes, so a search that goes back only that far plus the 22 of
    // the record does not get to this one.
    QTest::newRow("data behind the end record, beyond a comment's reach")
        << body.bytes + endRecord(2, body.centralSize, body.centralStart) + QByteArray(70000, 't');
}

void tst_MoxZip::endRecords()
{
    QFETCH(QByteArray, bytes);
    const OpenedZip z(bytes);
    checkTwoMembers(z);
}

void tst_MoxZip::headersDisagree_data()
{
    QTest::addColumn<Member>("member");
    QTest::addColumn<QStringList>("warnings");
    // The placeholders are the field's name, the local value and the central value, in this order.
    const QString line = QStringLiteral("ZIP member a.txt: its local header gives the %1 %2, the "
                                        "central directory %3; the central directory's is used");
    Member named = Member::deflated("a.txt", textA);
    // The local name is 23 bytes long and the central one 5. The name comes from the central
    // header, but the data starts behind the local name, so both lengths are needed.
    named.localName = "a-longer-local-name.txt";
    QTest::newRow("name") << named
                          << QStringList{line.arg(QStringLiteral("name"),
                                                  QStringLiteral("a-longer-local-name.txt"),
                                                  QStringLiteral("a.txt"))};
    Member method = Member::deflated("a.txt", textA);
    // If the local method 0 were used, the deflated bytes would be handed out as the contents.
    method.localMethod = 0;
    QTest::newRow("method") << method
                            << QStringList{line.arg(QStringLiteral("method"), QStringLiteral("0"),
                                                    QStringLiteral("8"))};
    Member sizes = Member::deflated("a.txt", textA);
    // Two fields differ and give two warnings. A reader that used these sizes would stop after 5
    // of the stored bytes.
    sizes.localCompressed = 5;
    sizes.localSize = 7;
    QTest::newRow("sizes") << sizes
                           << QStringList{line.arg(QStringLiteral("compressed size"),
                                                   QStringLiteral("5"),
                                                   QString::number(sizes.stored.size())),
                                          line.arg(QStringLiteral("size"), QStringLiteral("7"),
                                                   QString::number(textA.size()))};
}

void tst_MoxZip::headersDisagree()
{
    QFETCH(Member, member);
    QFETCH(QStringList, warnings);
    // The warnings come while the archive is opened, so they are announced before it is built.
    // as_const keeps the loop from making the shared list copy itself.
    for (const QString &warning : std::as_const(warnings))
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    const OpenedZip z(archive({member, Member::file("dir/b.txt", textB)}));
    checkTwoMembers(z);
}

void tst_MoxZip::noLocalHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    Member intoCentral = Member::file("m", "payload");
    // 30 + 1 + 7 = 38 is the first byte behind the only member. A signature stands there, but that
    // of a central header, which differs from a local one in its last two bytes.
    intoCentral.centralOffset = 30 + 1 + 7;
    QTest::newRow("offset of the central directory")
        << archive({intoCentral})
        << QStringLiteral("Invalid ZIP file. No local header of m at offset 38");
    Member intoData = Member::file("m", "payload PK\x03\x04");
    // The data starts at 31, so 33 lies inside it, while a real signature follows at 39. The
    // reader has to look at the recorded offset alone and not search on from it.
    intoData.centralOffset = 33;
    QTest::newRow("offset into the data")
        << archive({intoData})
        << QStringLiteral("Invalid ZIP file. No local header of m at offset 33");
    // A local header inside the central directory (in a comment) is no
    // member's.
    Member hidden = Member::file("m", "x");
    Body body = withoutEnd({Member::file("first", "f")});
    const QByteArray local = localHeader(hidden) + hidden.stored;
    QByteArray central = centralHeader(Member::file("first", "f"), 0);
    // The comment length stands at 32 in a central header. The hidden local header with its data
    // is 30 + 1 + 1 = 32 bytes, so setting the low byte is enough.
    central[32] = char(local.size()); // comment length
    central += local;
    // The comment is the last part of the first central header, so the hidden header starts that
    // many bytes before its end. A proper signature is found there, and the place alone is what
    // rules it out.
    const qint64 hiddenAt = body.centralStart + central.size() - local.size();
    central += centralHeader(hidden, hiddenAt);
    const QByteArray bytes = body.bytes.left(int(body.centralStart)) + central +
                             endRecord(2, central.size(), body.centralStart);
    QTest::newRow("a local header in a central header's comment")
        << bytes
        << QStringLiteral("Invalid ZIP file. The data of m overlaps the central directory");
    // The last local header's extra field reaches beyond the end of the file.
    const QByteArray first = localHeader(Member::file("n", "n")) + "n";
    Member last = Member::file("m", "");
    last.localExtra = QByteArray(2, 'e');
    const QByteArray lastHeader = localHeader(last);
    // Keeps the header up to the length of the extra field, then writes 60000 there and adds the
    // name. The data would start about 60000 bytes further on, far behind the end of this small
    // file.
    QByteArray tail = lastHeader.left(28);
    put16(tail, 60000);
    tail += "m";
    const qint64 centralAt = first.size() + tail.size();
    const QByteArray cd =
        centralHeader(Member::file("n", "n"), 0) + centralHeader(last, first.size());
    QTest::newRow("local extra field beyond the end of the file")
        << first + tail + cd + endRecord(2, cd.size(), centralAt)
        << QStringLiteral("Invalid ZIP file. The local header of m is cut short");
}

void tst_MoxZip::noLocalHeader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    const OpenedZip z(bytes);
    QVERIFY(!z.ok);
    QCOMPARE(z.zip.errorString(), message);
}

// The data starts behind the local header, by its own name length: where
// that is wrong, the bytes read there fail their CRC-32, never pass for the
// member's.
void tst_MoxZip::localNameLengthWrong()
{
    Member m = Member::file("m", "payload");
    m.localNameLength = 0;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("its local header gives "
                                                                         "the name")));
    const OpenedZip z(archive({m}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    const MoxZipFileEntry *e = z.file(QStringLiteral("m"));
    // With a name length of 0 the data seems to start at 30, on the name itself. Seven bytes from
    // there are mpayloa: the m comes in and the last d is lost.
    const QString message = crcMessage(QStringLiteral("m"), crc("mpayloa"), crc("payload"));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    QVERIFY(e->data().isEmpty());
    std::unique_ptr<QIODevice> dev(e->createDevice());
    // Six bytes are handed out before the check is possible; the seventh completes the member and
    // brings the error.
    QCOMPARE(dev->read(6), QByteArray("mpaylo"));
    char c;
    QCOMPARE(dev->read(&c, 1), qint64(-1));
    QCOMPARE(dev->errorString(), message);
}

void tst_MoxZip::crcMismatch_data()
{
    QTest::addColumn<Member>("member");
    QTest::addColumn<QByteArray>("contents");
    Member changed = Member::file("m", "payload");
    // Member::file has already worked out the CRC-32, so this changes the data and leaves the
    // recorded value that of payload.
    changed.stored[2] = 'Y';
    QTest::newRow("stored, a byte changed") << changed << QByteArray("paYload");
    Member wrong = Member::deflated("m", textA);
    // Flips one bit of the recorded value while the data stays sound, so the decoder has nothing
    // to complain about and the checksum is the only difference.
    wrong.crc ^= 0x00010000;
    QTest::newRow("deflated, another CRC recorded") << wrong << textA;
    // A stored deflate block (final, type 0, length, its complement): a
    // changed byte in it still inflates.
    QByteArray block("\x01", 1);
    // The length of 66 is written as 0x0042 and its complement as 0xFFBD. A decoder compares the
    // two, so they have to fit for the changed byte to get through to the CRC-32.
    put16(block, quint32(textB.size()));
    put16(block, quint32(~textB.size() & 0xFFFF));
    QByteArray changedB = textB;
    changedB[10] = '#';
    Member literal = deflatedAs("m", block + changedB, textB.size());
    // Records the checksum of the unchanged text, while the block holds the changed one.
    literal.crc = crc(textB);
    QTest::newRow("deflated, a byte of a stored block changed") << literal << changedB;
}

void tst_MoxZip::crcMismatch()
{
    QFETCH(Member, member);
    QFETCH(QByteArray, contents);
    const OpenedZip z(archive({member, Member::file("next", "n")}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    const MoxZipFileEntry *e = z.file(QStringLiteral("m"));
    const QString message = crcMessage(QStringLiteral("m"), crc(contents), member.crc);

    verifyEveryReadFails(e, contents, message);
    QCOMPARE(z.file(QStringLiteral("next"))->data(), QByteArray("n"));
}

// A reader that does not read everything from the start gets what it read,
// unchecked; one that covers the gap later is checked at the end.
void tst_MoxZip::partialReadsUnchecked()
{
    Member m = Member::file("m", textB);
    // A wrong checksum makes it visible when a check takes place: the reads below succeed until
    // one completes the contents.
    m.crc ^= 1;
    const OpenedZip z(archive({m}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    std::unique_ptr<QIODevice> dev(z.file(QStringLiteral("m"))->createDevice());
    QCOMPARE(dev->read(10), textB.left(10));
    // Goes from 10 to 61 of 66 bytes. The read that follows reaches the end and still succeeds,
    // because the 51 bytes in between have not been seen and no checksum can be formed.
    QVERIFY(dev->seek(textB.size() - 5));
    QCOMPARE(dev->read(5), textB.right(5));
    // Starting at 3 overlaps the first ten bytes already read and goes on over the gap. The read
    // of 62 bytes stops at 65, one short of the end, so it still succeeds; the single byte after
    // it completes the contents and fails.
    QVERIFY(dev->seek(3));
    QCOMPARE(dev->read(textB.size() - 4), textB.mid(3, textB.size() - 4));
    char c;
    QCOMPARE(dev->read(&c, 1), qint64(-1));
    QCOMPARE(dev->errorString(), crcMessage(QStringLiteral("m"), crc(textB), m.crc));
}

void tst_MoxZip::emptyMemberWithCrc()
{
    Member m = Member::file("m", QByteArray());
    m.crc = 0x12345678;
    const OpenedZip z(archive({m}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    // The CRC-32 of no data is 0. An empty member has no read that could reach its end and fail,
    // so the device is refused when it is created.
    const QString message = crcMessage(QStringLiteral("m"), 0, m.crc);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    QCOMPARE(z.file(QStringLiteral("m"))->createDevice(), nullptr);
}

void tst_MoxZip::encryptedMembers_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("method");
    // Bit 0 marks an encrypted member and bit 6 strong encryption. The last but one row sets bit 6
    // alone, and that has to count as encrypted as well.
    QTest::newRow("traditional encryption") << 0x0001 << 0;
    QTest::newRow("strong encryption") << 0x0041 << 0;
    QTest::newRow("strong encryption bit alone") << 0x0040 << 0;
    // AES marks itself with a method of its own: still the encryption is named.
    QTest::newRow("AES, method 99") << 0x0001 << 99;
}

// Listed, refused with the member's name; the plain members beside them
// read as usual.
void tst_MoxZip::encryptedMembers()
{
    QFETCH(int, flags);
    QFETCH(int, method);
    // 12 bytes of encryption header, then the "encrypted" bytes.
    Member secret = Member::file("secret.txt", QByteArray("\x12\x9a\x33\x01\xfe\x7c\x5a\x11"
                                                          "\x02\x8e\x44\x6b"
                                                          "ciphertext",
                                                          22));
    secret.flags = quint16(flags);
    secret.method = quint16(method);
    // 22 bytes are stored, the header of 12 and 10 of contents. For a plain stored member this
    // difference would mean damage, so encryption has to be recognised before the sizes are
    // compared.
    secret.size = 10;
    secret.crc = crc("plaintext!");
    Member link = Member::file("link", "ciphertargetbytes");
    // A link's target is read from its contents, and these would give a target made of ciphertext.
    link.flags = quint16(flags);
    link.external = 0xA1FF0000u;
    const OpenedZip z(archive({Member::file("plain.txt", "open"), secret, link}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    QStringList listed = z.zip.directory()->entries();
    listed.sort();
    QCOMPARE(listed, (QStringList{QStringLiteral("link"), QStringLiteral("plain.txt"),
                                  QStringLiteral("secret.txt")}));
    QCOMPARE(z.file(QStringLiteral("plain.txt"))->data(), QByteArray("open"));
    QVERIFY(!z.file(QStringLiteral("plain.txt"))->isEncrypted());
    const MoxZipFileEntry *e = z.file(QStringLiteral("secret.txt"));
    QVERIFY(e->isEncrypted());
    QCOMPARE(e->size(), qint64(10));
    const QString message =
        QStringLiteral("secret.txt is encrypted; encrypted members cannot be read");
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    QCOMPARE(e->createDevice(), nullptr);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    QVERIFY(e->data().isEmpty());
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    QVERIFY(extractionFails(e));
    // An encrypted link's target is not guessed from its ciphertext.
    QVERIFY(z.entry(QStringLiteral("link"))->symLinkTarget().isEmpty());
}

void tst_MoxZip::unicodePathRecord_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("name");
    const QByteArray raw = "unicode.txt";
    const QByteArray utf8 = QStringLiteral("ünïcode.txt").toUtf8();
    QTest::newRow("for this name")
        << unicodePath(1, crc(raw), utf8) << QStringLiteral("ünïcode.txt");
    QTest::newRow("behind another record")
        << extendedTimestamp(1600000000) + unicodePath(1, crc(raw), utf8)
        << QStringLiteral("ünïcode.txt");
    // This row and those below it hold a record that cannot be used: the CRC-32 of another name,
    // another version, bytes that are not UTF-8, or a text shorter than its length says. Each time
    // the name in the header is kept and the archive still opens.
    QTest::newRow("for another name")
        << unicodePath(1, crc("other"), utf8) << QStringLiteral("unicode.txt");
    QTest::newRow("version 2") << unicodePath(2, crc(raw), utf8) << QStringLiteral("unicode.txt");
    QTest::newRow("not UTF-8") << unicodePath(1, crc(raw), "\xff\xfe")
                               << QStringLiteral("unicode.txt");
    QTest::newRow("cut") << unicodePath(1, crc(raw), utf8).chopped(3)
                         << QStringLiteral("unicode.txt");
}

void tst_MoxZip::unicodePathRecord()
{
    QFETCH(QByteArray, extra);
    QFETCH(QString, name);
    Member m = Member::file("unicode.txt", "contents");
    // The record stands in the central header only, which is where the names come from. With
    // extendedTimestamp in front of it, the reader has to go on past the first record to find it.
    m.centralExtra = extra;
    const OpenedZip z(archive({m}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    QCOMPARE(z.zip.directory()->entries(), QStringList{name});
    QCOMPARE(z.file(name)->data(), QByteArray("contents"));
    QCOMPARE(z.file(name)->path(), name);
}

// Names that are not UTF-8 are code page 437: each byte its own character,
// so that no two members fall into one name.
void tst_MoxZip::codePage437Names()
{
    // The flag claims UTF-8, but 0xFF cannot occur in it. The bytes decide, and the name is read
    // as code page 437, where 0xFF is a no-break space.
    Member flagged = Member::file("flagged\xff", "4");
    flagged.flags = 0x0800;
    // 0x81 and 0x9A are ü and Ü there. A decoder that put the same replacement character for both
    // would make the two names equal, and one member would hide the other. The last name is valid
    // UTF-8 and is read as such.
    const OpenedZip z(archive({Member::file("nam\x81.txt", "1"), Member::file("nam\x9a.txt", "2"),
                               Member::file("nam\xe1\xb0.txt", "3"), flagged,
                               Member::file("utf8-\xc3\xa9.txt", "5")}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    QStringList names{QStringLiteral("flagged\u00a0"), QStringLiteral("nam\u00df\u2591.txt"),
                      QStringLiteral("namÜ.txt"), QStringLiteral("namü.txt"),
                      QStringLiteral("utf8-é.txt")};
    QStringList listed = z.zip.directory()->entries();
    listed.sort();
    names.sort();
    QCOMPARE(listed, names);
    QCOMPARE(z.file(QStringLiteral("namü.txt"))->data(), QByteArray("1"));
    QCOMPARE(z.file(QStringLiteral("namÜ.txt"))->data(), QByteArray("2"));
}

void tst_MoxZip::msDosDirectory_data()
{
    QTest::addColumn<int>("host");
    QTest::addColumn<int>("attributes");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("directory");
    // FOLDER has no closing slash, so only the MS-DOS attribute 0x10 can make it a directory. 0x20
    // is the archive attribute and says nothing about that.
    QTest::newRow("MS-DOS, directory attribute") << 0 << 0x10 << QByteArray() << true;
    QTest::newRow("MS-DOS, directory and archive attributes") << 0 << 0x30 << QByteArray() << true;
    QTest::newRow("MS-DOS, archive attribute") << 0 << 0x20 << QByteArray() << false;
    // A directory has no contents, so a member with data stays a file in spite of the attribute,
    // and its data can be read.
    QTest::newRow("MS-DOS, directory attribute and data") << 0 << 0x10 << QByteArray("d") << false;
    // The same bit with a Unix host, where the mode in the upper half counts: 0x81A4 is a regular
    // file.
    QTest::newRow("Unix, bit 4") << 3 << int(0x81A40010u) << QByteArray() << false;
}

void tst_MoxZip::msDosDirectory()
{
    QFETCH(int, host);
    QFETCH(int, attributes);
    QFETCH(QByteArray, data);
    QFETCH(bool, directory);
    Member m = Member::file("FOLDER", data);
    m.host = quint8(host);
    m.external = quint32(attributes);
    const OpenedZip z(archive({m}));
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    QCOMPARE(z.entry(QStringLiteral("FOLDER"))->isDirectory(), directory);
    if (!directory)
        QCOMPARE(z.file(QStringLiteral("FOLDER"))->data(), data);
    // A member inside it lands in it.
    Member inside = Member::file("FOLDER/FILE.TXT", "in");
    inside.host = 0;
    inside.external = 0x20;
    if (directory) {
        const OpenedZip both(archive({m, inside}));
        QVERIFY2(both.ok, qPrintable(both.zip.errorString()));
        QCOMPARE(both.file(QStringLiteral("FOLDER/FILE.TXT"))->data(), QByteArray("in"));
    }
}

// Nonsense in the end records: an error or members within the file, never
// an allocation or a read beyond it.
void tst_MoxZip::hostileEndRecords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("members"); // -1: the archive does not open
    const Body body = withoutEnd(twoMembers());
    const qint64 at = body.bytes.size();
    const QByteArray allOnes = endRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    // The walk from the first byte finds the central directory.
    QTest::newRow("sizes and offset all ones, no ZIP64 record") << body.bytes + allOnes << 2;
    // The size of the central directory stands at 40 in the ZIP64 record. Eight bytes of 0xFF
    // there would be -1 as a signed number. The members are still found, so the bad value is not
    // the end of the attempt.
    QTest::newRow("ZIP64 size beyond 2^63")
        << body.bytes +
               zip64EndRecords(at, 2, body.centralSize, body.centralStart)
                   .replace(40, 8, QByteArray(8, '\xff')) +
               allOnes
        << 2;
    // Reserving room for 2^62 entries would fail, so the count cannot be used before it is
    // compared with what the central directory can hold.
    QTest::newRow("ZIP64 member count 2^62")
        << body.bytes + zip64EndRecords(at, qint64(1) << 62, body.centralSize, body.centralStart) +
               allOnes
        << 2;
    // The classic count says 60000, while the central directory has two headers. The members found
    // are listed, and the difference is not an error.
    QTest::newRow("member count 60000")
        << body.bytes + endRecord(60000, body.centralSize, body.centralStart) << 2;
    QByteArray lost = zip64EndRecords(at, 2, body.centralSize, body.centralStart);
    lost.replace(0, 4, "XXXX");                     // not in front of its locator
    lost.replace(56 + 8, 8, QByteArray(8, '\xff')); // nor where the locator says
    QTest::newRow("ZIP64 locator pointing beyond the file") << body.bytes + lost + allOnes << -1;
    QByteArray longName = body.bytes + endRecord(2, body.centralSize, body.centralStart);
    // Skips the first central header: 46 bytes and the five of a.txt. Its second neighbour then
    // gets a name length of 0xEA60, 60000 bytes, low byte first, which reaches far behind the end
    // of the file.
    const int second = int(body.centralStart) + 46 + 5; // behind the first central header
    longName[second + 28] = char(0x60);
    longName[second + 29] = char(0xEA);
    QTest::newRow("central name beyond the file") << longName << -1;
    // As the walk always took them: the end record first, no member.
    QTest::newRow("end record signatures only") << QByteArray("PK\x05\x06", 4).repeated(20000) << 0;
}

void tst_MoxZip::hostileEndRecords()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, members);
    std::unique_ptr<OpenedZip> z;
    quietly([&] { z = std::make_unique<OpenedZip>(bytes); });
    QCOMPARE(z->ok, members >= 0);
    if (members < 0) {
        QVERIFY(!z->zip.errorString().isEmpty());
        return;
    }
    if (members == 0) {
        QVERIFY(z->zip.directory()->entries().isEmpty());
        return;
    }
    // Swallowing the log does not hide failures: checks that fail in checkTwoMembers are recorded
    // by Qt Test itself and not sent through the message handler.
    quietly([&] { checkTwoMembers(*z); });
}

// Writing

void tst_MoxZip::emptyArchive()
{
    const QByteArray bytes = writeZip([](MoxZip &) {});
    // The comparison is exact, so an archive without members consists of its end record and
    // nothing else.
    QCOMPARE(bytes, endRecord(0, 0, 0));
}

void tst_MoxZip::storedAbc()
{
    const QByteArray bytes = writeZip([](MoxZip &zip) {
        zip.setCompression(MoxZip::NoCompression);
        QVERIFY(zip.writeFile(QStringLiteral("abc.txt"), "abc"));
    });
    // Fixed offsets in a local header: method at 8, CRC-32 at 14, compressed size at 18, size at
    // 22, length of the extra field at 28. 0x352441C2 is the CRC-32 of abc.
    QCOMPARE(get32(bytes, 0), 0x04034B50u);
    QCOMPARE(get16(bytes, 8), quint16(0));
    QCOMPARE(get32(bytes, 14), 0x352441C2u);
    QCOMPARE(get32(bytes, 18), 3u);
    QCOMPARE(get32(bytes, 22), 3u);
    QCOMPARE(get16(bytes, 28), quint16(0));
    QCOMPARE(bytes.mid(30, 7), QByteArray("abc.txt"));
    QCOMPARE(bytes.mid(37, 3), QByteArray("abc"));
    // 30 bytes of header, 7 of name and 3 of data end at 40. The central header follows at once,
    // so no descriptor was written behind the data.
    QCOMPARE(get32(bytes, 40), 0x02014B50u);
}

void tst_MoxZip::byteExactArchive_data()
{
    QTest::addColumn<bool>("timestamps");
    QTest::newRow("no extra field") << false;
    QTest::newRow("modification time") << true;
}

// The whole archive, built here from the record layouts: local headers with
// their data, central headers, end record.
void tst_MoxZip::byteExactArchive()
{
    QFETCH(bool, timestamps);
    // Three different times, so that an exchange of two of them in a call or in a record changes
    // the bytes.
    const QDateTime mtime = fixedTime();
    const QDateTime atime = mtime.addSecs(100);
    const QDateTime ctime = mtime.addSecs(-100);
    const QByteArray text = QByteArray("deflated text, deflated text. ").repeated(20);
    const QByteArray written = writeZip([&](MoxZip &zip) {
        // The extra field applies to the members written after this call, so it is set before the
        // first one.
        if (timestamps)
            zip.setExtraField(MoxZip::ModificationTime);
        QVERIFY(zip.writeFile(QStringLiteral("docs/a.txt"), text, 0100644, QStringLiteral("u"),
                              QStringLiteral("g"), atime, mtime, ctime));
        // The compression can change between members of one archive and holds until it is set
        // again: b.bin is stored, the directory behind it deflated.
        zip.setCompression(MoxZip::NoCompression);
        QVERIFY(zip.writeFile(QStringLiteral("b.bin"), "abc", 0100755, QString(), QString(), atime,
                              mtime, ctime));
        zip.setCompression(MoxZip::DeflateCompression);
        QVERIFY(zip.writeDir(QStringLiteral("docs/sub"), QString(), QString(), 040750, atime, mtime,
                             ctime));
        // Passes the permissions without a file type. The expected mode 0xA1FF is 0120777, so the
        // writer has to add the type of a link.
        QVERIFY(zip.writeSymLink(QStringLiteral("l"), QStringLiteral("b.bin"), QString(), QString(),
                                 0777, atime, mtime, ctime));
    });

    // 13:45:30 with the seconds halved, and below it 2020 as 40 years after 1980, month 5, day 17.
    // These fields hold the modification time; the other two times have no place outside the extra
    // field.
    const quint16 dosTime = (13 << 11) | (45 << 5) | 15;
    const quint16 dosDate = (40 << 9) | (5 << 5) | 17;
    struct Expected
    {
        QByteArray name, data;
        quint16 method;
        quint32 crc, size;
        quint16 mode;
    };
    // The directory gets a slash at its end, and it is written as a deflated member of no bytes:
    // the stream for that is not empty, so its compressed size is more than 0 while the size is 0.
    // The link is stored although deflate is set.
    const QList<Expected> members = {
        {"docs/a.txt", deflateRaw(text), 8, crc(text), quint32(text.size()), 0x81A4},
        {"b.bin", "abc", 0, crc("abc"), 3, 0x81ED},
        {"docs/sub/", deflateRaw(QByteArray()), 8, 0, 0, 0x41E8},
        {"l", "b.bin", 0, crc("b.bin"), 5, 0xA1FF},
    };
    QByteArray expected;
    // Filled as the local headers are laid out, since each central header has to name the place of
    // its local one.
    QList<quint32> offsets;
    for (const Expected &m : members) {
        offsets << quint32(expected.size());
        put32(expected, 0x04034B50);
        put16(expected, 20);
        put16(expected, 0);
        put16(expected, m.method);
        put16(expected, dosTime);
        put16(expected, dosDate);
        put32(expected, m.crc);
        put32(expected, quint32(m.data.size()));
        put32(expected, m.size);
        put16(expected, quint32(m.name.size()));
        // 4 bytes of id and length and 13 of data: the flags and three times of 4 bytes.
        put16(expected, timestamps ? 17 : 0);
        expected += m.name;
        if (timestamps) {
            put16(expected, 0x5455);
            put16(expected, 13);
            expected += char(7);
            put32(expected, quint32(mtime.toSecsSinceEpoch()));
            put32(expected, quint32(atime.toSecsSinceEpoch()));
            put32(expected, quint32(ctime.toSecsSinceEpoch()));
        }
        expected += m.data;
    }
    const quint32 centralStart = quint32(expected.size());
    for (int i = 0; i < members.size(); ++i) {
        const Expected &m = members[i];
        put32(expected, 0x02014B50);
        expected += char(20);
        // The upper byte of the version that made the archive is the host, 3 for Unix. It makes
        // readers look for a Unix mode in the external attributes.
        expected += char(3);
        put16(expected, 20);
        put16(expected, 0);
        put16(expected, m.method);
        put16(expected, dosTime);
        put16(expected, dosDate);
        put32(expected, m.crc);
        put32(expected, quint32(m.data.size()));
        put32(expected, m.size);
        put16(expected, quint32(m.name.size()));
        // Only 4 + 5 = 9 bytes in the central header, because it holds the modification time
        // alone.
        put16(expected, timestamps ? 9 : 0);
        // Comment length, disk number, internal attributes and the lower half of the external
        // attributes are all 0. The mode that follows is the upper half.
        put16(expected, 0);
        put16(expected, 0);
        put16(expected, 0);
        put16(expected, 0);
        put16(expected, m.mode);
        put32(expected, offsets[i]);
        expected += m.name;
        if (timestamps) {
            put16(expected, 0x5455);
            put16(expected, 5);
            // The flags stay 7 although one time follows: in a central header they tell what the
            // local record holds.
            expected += char(7);
            put32(expected, quint32(mtime.toSecsSinceEpoch()));
        }
    }
    expected += endRecord(int(members.size()), expected.size() - centralStart, centralStart);
    // Compared as hexadecimal text, so that a difference in binary data can be read in the test's
    // output.
    QCOMPARE(written.toHex(), expected.toHex());
}

void tst_MoxZip::replaceSamePath()
{
    const QByteArray bytes = writeZip([](MoxZip &zip) {
        QVERIFY(zip.writeFile(QStringLiteral("d/same.txt"), "first version"));
        QVERIFY(zip.writeFile(QStringLiteral("other"), "o"));
        QVERIFY(zip.writeFile(QStringLiteral("d/same.txt"), "second version"));
        // The tree already shows the replacement while the archive is being written: 14 is the
        // length of second version, against 13 for the first.
        QCOMPARE(zip.directory()->file(QStringLiteral("d/same.txt"))->size(), qint64(14));
    });
    const Layout layout(bytes);
    // Three members were written and two are listed, because the replaced one gets no central
    // header.
    QCOMPARE(layout.count, 2);
    // The first member's bytes stay, with real sizes in place of the
    // placeholders, but only the second is listed.
    QCOMPARE(get32(bytes, 22), 13u);
    QCOMPARE(get32(bytes, 14), crc("first version"));
    OpenedZip z(bytes);
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    QCOMPARE(z.file(QStringLiteral("d/same.txt"))->data(), QByteArray("second version"));
    QCOMPARE(z.file(QStringLiteral("other"))->data(), QByteArray("o"));
}

void tst_MoxZip::symlinkAlwaysStored()
{
    const QByteArray bytes = writeZip([](MoxZip &zip) {
        QCOMPARE(zip.compression(), MoxZip::DeflateCompression);
        QVERIFY(zip.writeSymLink(QStringLiteral("link"), QStringLiteral("target/file")));
        // Writing the link must not leave the setting changed for the members that follow. The
        // file written next is checked for method 8 below.
        QCOMPARE(zip.compression(), MoxZip::DeflateCompression);
        QVERIFY(zip.writeFile(QStringLiteral("after"), "after after after"));
    });
    const Layout layout(bytes);
    // In a central header the method stands at 10 and the upper half of the external attributes,
    // the Unix mode, at 40.
    QCOMPARE(get16(bytes, layout.central[0] + 10), quint16(0));
    QCOMPARE(get16(bytes, layout.central[0] + 40), quint16(0xA1FF));
    QCOMPARE(get16(bytes, layout.central[1] + 10), quint16(8));
    OpenedZip z(bytes);
    QCOMPARE(z.entry(QStringLiteral("link"))->symLinkTarget(), QStringLiteral("target/file"));
}

void tst_MoxZip::directoryGetsSlash()
{
    const QByteArray bytes = writeZip([](MoxZip &zip) {
        // Called without a slash and without a mode. The tree has the folder under the plain name,
        // while the archive gets folder/ and the mode 040755.
        QVERIFY(zip.writeDir(QStringLiteral("folder")));
        QVERIFY(zip.directory()->entry(QStringLiteral("folder"))->isDirectory());
    });
    const Layout layout(bytes);
    QCOMPARE(bytes.mid(layout.central[0] + 46, 7), QByteArray("folder/"));
    QCOMPARE(get32(bytes, layout.central[0] + 24), 0u);
    QCOMPARE(get16(bytes, layout.central[0] + 40), quint16(0x41ED));
    OpenedZip z(bytes);
    QVERIFY(z.entry(QStringLiteral("folder"))->isDirectory());
}

void tst_MoxZip::dosDates_data()
{
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<int>("dosDate");
    // A DOS date has seven bits for the years since 1980, so 1980 and 2107 are the first and the
    // last year it can hold.
    QTest::newRow("1980") << QDateTime(QDate(1980, 1, 1), QTime(0, 0)) << ((1 << 5) | 1);
    QTest::newRow("2107") << QDateTime(QDate(2107, 12, 31), QTime(0, 0))
                          << ((127 << 9) | (12 << 5) | 31);
    // One year too early gives -512 + 384 + 31 = -97, which is 65439 in 16 bits. Dates out of
    // range wrap around; they are neither refused nor moved to the nearest valid one.
    QTest::newRow("1979 wraps") << QDateTime(QDate(1979, 12, 31), QTime(0, 0))
                                << (((1979 - 1980) * 512 + (12 << 5) + 31) & 0xFFFF);
    // The 128th year needs an eighth bit, which falls off, so what remains is the first of March
    // in year 0 of the count.
    QTest::newRow("2108 wraps") << QDateTime(QDate(2108, 3, 1), QTime(0, 0)) << ((3 << 5) | 1);
}

void tst_MoxZip::dosDates()
{
    QFETCH(QDateTime, date);
    QFETCH(int, dosDate);
    const QByteArray bytes = writeZip([&](MoxZip &zip) {
        QVERIFY(zip.writeFile(QStringLiteral("f"), "f", 0100644, QString(), QString(), date, date,
                              date));
    });
    // The date stands at 12 in the local header and at 14 in the central one, which has one more
    // version field in front. Both have to be the same.
    QCOMPARE(int(get16(bytes, 12)), dosDate);
    QCOMPARE(int(get16(bytes, Layout(bytes).central[0] + 14)), dosDate);
}

void tst_MoxZip::invalidDateIsNow()
{
    // Two seconds of margin, since the archive keeps whole seconds and the time read back may
    // therefore lie before the moment it was written.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    const QByteArray bytes = writeZip([](MoxZip &zip) {
        zip.setExtraField(MoxZip::ModificationTime);
        // No times are given, and the default arguments stand for dates that are not valid. The
        // writer puts in the present time.
        QVERIFY(zip.writeFile(QStringLiteral("f"), "f"));
    });
    OpenedZip z(bytes);
    const QDateTime read = z.entry(QStringLiteral("f"))->date();
    QVERIFY2(read >= before && read <= QDateTime::currentDateTime(), qPrintable(read.toString()));
    const quint16 time = get16(bytes, 10), date = get16(bytes, 12);
    // Takes the DOS fields apart again: year from bit 9, four bits of month, five of day; then
    // hour, six bits of minute, and the seconds doubled.
    const QDateTime dos(QDate(1980 + (date >> 9), (date >> 5) & 15, date & 31),
                        QTime(time >> 11, (time >> 5) & 63, 2 * (time & 31)));
    // The DOS time has steps of two seconds and the extra field steps of one, so the two may
    // differ a little although they come from one moment.
    QVERIFY(qAbs(dos.secsTo(read)) <= 2);
}

void tst_MoxZip::utf8Flag_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("flags");
    QTest::newRow("ascii") << QStringLiteral("dir/plain.txt") << 0;
    // Bit 11 is set only where the name has characters outside ASCII; for plain names the bytes
    // are the same in either reading and the flags stay 0.
    QTest::newRow("umlauts") << QStringLiteral("dir/nämé.txt") << 0x0800;
}

void tst_MoxZip::utf8Flag()
{
    QFETCH(QString, name);
    QFETCH(int, flags);
    const QByteArray bytes = writeZip([&](MoxZip &zip) { QVERIFY(zip.writeFile(name, "x")); });
    // The flags stand at 6 in the local header and at 8 in the central one, and both have to
    // declare the name in the same way.
    QCOMPARE(int(get16(bytes, 6)), flags);
    const int central = Layout(bytes).central[0];
    QCOMPARE(int(get16(bytes, central + 8)), flags);
    QCOMPARE(bytes.mid(central + 46, get16(bytes, central + 28)), name.toUtf8());
    OpenedZip z(bytes);
    QVERIFY(z.file(name));
}

void tst_MoxZip::writeRefused()
{
    QByteArray bytes = archive({Member::file("a", "a")});
    // One object goes through both refusals: first not open at all, then open for reading only.
    // Each has its own message, and the second replaces the error text of the first.
    QBuffer buffer(&bytes);
    MoxZip zip(&buffer);
    QTest::ignoreMessage(QtWarningMsg, "doPrepareWriting failed: !isOpen()");
    QVERIFY(!zip.writeFile(QStringLiteral("x"), "x"));
    QCOMPARE(zip.errorString(), QStringLiteral("Application error: the archive must be open before being written into"));

    QVERIFY(zip.open(QIODevice::ReadOnly));
    QTest::ignoreMessage(QtWarningMsg, "doWriteDir failed: !(mode() & QIODevice::WriteOnly)");
    QVERIFY(!zip.writeDir(QStringLiteral("d")));
    QCOMPARE(zip.errorString(), QStringLiteral("Application error: attempted to write into an archive not open for writing"));
    QVERIFY(zip.close());
    // The bytes are compared with a newly built archive: neither the refused calls nor close()
    // changed anything.
    QCOMPARE(bytes, archive({Member::file("a", "a")}));
}

void tst_MoxZip::streamedMember()
{
    QByteArray content;
    // Digits and commas in a varying order: enough repetition for deflate to make it smaller, and
    // too little for a piece that is lost or doubled to go unnoticed.
    for (int i = 0; i < 5000; ++i)
        content += QByteArray::number(i * 7919 % 10007) + ',';
    for (bool deflate : {true, false}) {
        const QByteArray bytes = writeZip([&](MoxZip &zip) {
            zip.setCompression(deflate ? MoxZip::DeflateCompression : MoxZip::NoCompression);
            // A member written in pieces goes through prepareWriting, any number of writeData
            // calls and finishWriting, which is given the total size. The loop covers the last
            // piece too, as mid() stops at the end of the content.
            QVERIFY(
                zip.prepareWriting(QStringLiteral("s.csv"), QString(), QString(), content.size()));
            for (qsizetype at = 0; at < content.size(); at += 1000) {
                QVERIFY(zip.writeData(content.mid(at, 1000)));
                QVERIFY(zip.writeData(QByteArrayView())); // must not end the stream
            }
            QVERIFY(zip.finishWriting(content.size()));
        });
        OpenedZip z(bytes);
        const MoxZipFileEntry *e = z.file(QStringLiteral("s.csv"));
        QCOMPARE(e->size(), qint64(content.size()));
        QCOMPARE(e->crc32(), crc(content));
        QCOMPARE(e->data(), content);
        QCOMPARE(e->encoding(), deflate ? 8 : 0);
        // Deflated has to be really smaller, and stored exactly equal, so a setting without effect
        // would fail in one of the two rounds.
        QVERIFY(deflate ? e->compressedSize() < content.size()
                        : e->compressedSize() == content.size());
    }
}

void tst_MoxZip::unfinishedMemberCompletedAtClose()
{
    const QByteArray bytes = writeZip([](MoxZip &zip) {
        QVERIFY(zip.prepareWriting(QStringLiteral("a"), QString(), QString(), 3));
        QVERIFY(zip.writeData("aaa", 3));
        // finishWriting has not been called for a. Starting the next member has to complete the
        // first, and close() does the same for b.
        QVERIFY(zip.prepareWriting(QStringLiteral("b"), QString(), QString(), 3));
        QVERIFY(zip.writeData("bbb", 3));
    });
    OpenedZip z(bytes);
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    QCOMPARE(z.file(QStringLiteral("a"))->data(), QByteArray("aaa"));
    QCOMPARE(z.file(QStringLiteral("b"))->data(), QByteArray("bbb"));
}

void tst_MoxZip::emptyFileThenFolderWritten()
{
    // The empty member "a" becomes the folder of "a/b" in the tree, so it
    // leaves the archive too.
    const QByteArray bytes = writeZip([](MoxZip &zip) {
        QVERIFY(zip.writeFile(QStringLiteral("a"), QByteArray()));
        QVERIFY(zip.writeFile(QStringLiteral("a/b"), "b"));
    });
    // Two members were written and one is listed. A central header for the empty file beside a/b
    // would give the archive a file and a folder of one name.
    QCOMPARE(Layout(bytes).count, 1);
    OpenedZip z(bytes);
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    QCOMPARE(z.file(QStringLiteral("a/b"))->data(), QByteArray("b"));
}

void tst_MoxZip::closeReadOnlyWritesNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.zip"));
    const QByteArray original = archive({Member::file("a", "a")});
    QVERIFY(writeFile(path, original));
    MoxZip zip(path);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QVERIFY(zip.close());
    // Closing an archive opened for reading leaves the file as it was, byte for byte.
    QCOMPARE(readFile(path), original);
}

void tst_MoxZip::appendReadWrite()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    {
        // Each stage has a MoxZip of its own in a scope, so the second one starts from the file on
        // disk and knows nothing of what the first had in memory.
        MoxZip zip(path);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("old/kept.txt"), "kept"));
        QVERIFY(zip.writeFile(QStringLiteral("old/replaced.txt"), "old contents"));
        QVERIFY(zip.writeDir(QStringLiteral("old/empty"), QString(), QString(), 040700));
        QVERIFY(zip.close());
    }
    {
        MoxZip zip(path);
        // ReadWrite reads the existing members first and writes behind them, unlike WriteOnly,
        // which starts an archive anew.
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        QVERIFY(zip.writeFile(QStringLiteral("old/replaced.txt"), "new contents"));
        QVERIFY(zip.writeFile(QStringLiteral("new.txt"), "new"));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    const QByteArray bytes = readFile(path);
    // Directory members stay members when the central directory is rewritten.
    QCOMPARE(Layout(bytes).count, 4);
    OpenedZip z(bytes);
    QVERIFY2(z.ok, qPrintable(z.zip.errorString()));
    // The folder is empty, so no path of another member would bring it back. Its mode 040700 also
    // has to survive the rewriting.
    QCOMPARE(int(z.entry(QStringLiteral("old/empty"))->permissions()), 040700);
    QCOMPARE(z.file(QStringLiteral("old/kept.txt"))->data(), QByteArray("kept"));
    QCOMPARE(z.file(QStringLiteral("old/replaced.txt"))->data(), QByteArray("new contents"));
    QCOMPARE(z.file(QStringLiteral("new.txt"))->data(), QByteArray("new"));
}

void tst_MoxZip::appendShorterCentralDirectoryTruncates()
{
    // The members keep their central headers when the central directory is
    // rewritten, but the end record is written without the archive comment
    // the old one had: nothing of the old end may remain behind the new one.
    QByteArray bytes = writeZip([](MoxZip &zip) {
        zip.setExtraField(MoxZip::ModificationTime);
        for (int i = 0; i < 20; ++i)
            QVERIFY(zip.writeFile(QStringLiteral("f%1").arg(i), "x"));
    });
    // The size before the comment is added, and also the size expected at the end.
    const qsizetype plain = bytes.size();
    const QByteArray comment(180, 'c');
    // The last two bytes of the end record are the length of the comment, low byte first: 180 and
    // 0. With them set, the appended text is a proper part of the archive.
    bytes[plain - 2] = char(comment.size() & 0xFF);
    bytes[plain - 1] = char(comment.size() >> 8);
    bytes += comment;
    {
        QBuffer buffer(&bytes);
        MoxZip zip(&buffer);
        QVERIFY(zip.open(QIODevice::ReadWrite));
        // No member is written in between: closing an archive open for writing is enough to write
        // the central directory and the end record again.
        QVERIFY(zip.close());
    }
    // Without cutting the file, it would stay 180 bytes longer and end in letters of the old
    // comment behind an end record that announces none.
    QCOMPARE(bytes.size(), plain);
    QCOMPARE(Layout(bytes).count, 20);
    QCOMPARE(get32(bytes, int(bytes.size()) - 22), 0x06054B50u);
    OpenedZip z(bytes);
    QCOMPARE(z.zip.directory()->entries().size(), 20);
}

// Makes a main() without a graphical interface. The generated file included behind it is needed
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_MoxZip)
#include "tst_moxzip.moc"
