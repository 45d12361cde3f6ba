/*
 * Checks the reader for ar archives from two sides. Small builders put archives together byte by
 * byte, in GNU, 64-bit GNU and BSD layout, and external tools (ar, bsdtar, nm, dpkg-deb) either
 * write archives or list and extract the hand-made ones for comparison. The data-driven tests take
 * their rows from the matching _data slot, open the archive by file name or through a QBuffer, and
 * compare names, sizes, contents, error strings and warnings. The last tests cut and alter
 * archives at every byte and check that writing is refused. A header is 60 bytes after an 8-byte
 * magic, and offset calculations rest on that.
 */
#include "peertool.h"
#include "testfiles.h"

#include <MoxArchive/moxar.h>
#include <MoxArchive/moxarchiveentry.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <functional>
#include <memory>

using namespace MoxTest;

namespace {

QByteArray padded(const QByteArray &text, int width)
{
    // The third argument cuts text that is longer than the field, so the fields after it stay in
    // their columns; a name of more than 16 bytes loses its end here.
    return text.leftJustified(width, ' ', true);
}

// One member as it is to be written. The defaults give a well-formed member, and a test changes
// single fields to make a damaged one: size can claim more or less than data holds, and pad =
// false leaves out the newline after odd data.
struct Member
{
    QByteArray name;
    QByteArray data;
    QByteArray mode = "100644";
    QByteArray date = "0";
    // Goes into the header as text, so it can hold "-1" or a number that the data does not match.
    QByteArray size; // the data's size when empty
    QByteArray terminator = "`\n";
    bool pad = true;
};

// Builds the 60 header bytes: name 16, date 12, uid 6, gid 6, mode 8, size 10 and the two bytes of
// the terminator. The terminator is not padded, so a replacement must be two bytes long as well.
QByteArray header(const Member &m)
{
    const QByteArray size = m.size.isEmpty() ? QByteArray::number(m.data.size()) : m.size;
    return padded(m.name, 16) + padded(m.date, 12) + padded("0", 6) + padded("0", 6) +
           padded(m.mode, 8) + padded(size, 10) + m.terminator;
}

// Writes the magic, then header and data of each member in turn. A header has to start at an even
// offset.
QByteArray archive(const QList<Member> &members)
{
    QByteArray out = "!<arch>\n";
    for (const Member &m : members) {
        out += header(m) + m.data;
        // Whether to pad depends on the real data, not on the size the header claims: a member
        // with size "100" and ten bytes of data gets no padding.
        if (m.pad && m.data.size() % 2 != 0)
            out += '\n';
    }
    return out;
}

// The name goes into the header field as given, without the slash that GNU ar puts after it, so
// callers spell out "b.txt/", "//" or "/21" themselves.
Member plain(const QByteArray &name, const QByteArray &data)
{
    Member m;
    m.name = name;
    m.data = data;
    return m;
}

// A BSD member: "#1/NN" in the field, the name (NUL-padded to a multiple of
// align, as macOS ar does) in front of the data.
Member bsd(const QByteArray &name, const QByteArray &data, int align = 1)
{
    // With the default align of 1 the loop adds nothing. With align 8, "a.o" becomes eight bytes,
    // the field reads "#1/8", and the size field counts those eight bytes together with the data.
    QByteArray stored = name;
    while (stored.size() % align != 0)
        stored += '\0';
    return plain("#1/" + QByteArray::number(stored.size()), stored + data);
}

// Members under GNU names: short ones in the field, longer ones in a "//"
// table in front of them.
QList<Member> gnuMembers(const QList<QPair<QByteArray, QByteArray>> &namesAndData)
{
    QList<Member> members;
    QByteArray table;
    for (const auto &[name, data] : namesAndData) {
        // A short name needs room for its closing slash in the 16-byte field, so 15 characters is
        // the longest that fits.
        if (name.size() < 16) {
            members << plain(name + '/', data);
        } else {
            // The reference is the table's length before this name is added, which is the offset
            // where the name will start. After a first name of 19 characters plus slash and
            // newline, the second reference is "/21".
            members << plain('/' + QByteArray::number(table.size()), data);
            table += name + "/\n";
        }
    }
    // The table must come before the members that refer to it. Putting it in front moves each
    // member's index up by one, which callers have to allow for when they give a Symbol its index.
    if (!table.isEmpty())
        members.prepend(plain("//", table));
    return members;
}

struct Symbol
{
    QByteArray name;
    int member; // index into the members the table stands in front of
};

// A GNU 64-bit symbol table ("/SYM64/", as ar writes it past 4 GiB) in front
// of members: big-endian count, the header offset of each symbol's member,
// the NUL-terminated names.
QByteArray archive64(const QList<Member> &members, const QList<Symbol> &symbols)
{
    // Builds the table's data for the given offsets. value() yields 0 for an index the list does
    // not have, so an empty list gives a table with zero offsets but the right length.
    const auto table = [&](const QList<quint64> &offsets) {
        QByteArray out(8, '\0');
        qToBigEndian<quint64>(symbols.size(), out.data());
        for (const Symbol &s : symbols) {
            QByteArray offset(8, '\0');
            qToBigEndian<quint64>(offsets.value(s.member), offset.data());
            out += offset;
        }
        for (const Symbol &s : symbols)
            out += s.name + '\0';
        return out;
    };
    // The offsets depend on the table's length, but the length does not depend on the offsets, so
    // a first build without them is enough to measure it.
    const qsizetype tableSize = table({}).size();
    // The first member's header follows the magic (8), the table's own header (60) and its padded
    // data. Two symbols with one-letter names give 8 + 16 + 4 = 28 bytes of table, so that header
    // is at 96.
    qint64 at = 8 + 60 + tableSize + tableSize % 2;
    QList<quint64> offsets;
    for (const Member &m : members) {
        offsets << at;
        // Steps over header, data and padding byte. This matches what archive() writes only for
        // members that keep pad = true.
        at += 60 + m.data.size() + m.data.size() % 2;
    }
    return archive(QList<Member>{plain("/SYM64/", table(offsets))} + members);
}

// The bytes of a /SYM64/ table holding count and size - 8 more bytes.
QByteArray symbols64(quint64 count, int size)
{
    // At least eight bytes are allocated because the count is written whole; left() then cuts the
    // result for a size below 8. The bytes after the count are filler.
    QByteArray out(qMax(size, 8), 'x');
    qToBigEndian<quint64>(count, out.data());
    return out.left(size);
}

// "name=contents" for every member, sorted, so one string shows the whole
// archive as we read it.
QStringList listing(const MoxArchiveDirectory *dir)
{
    QStringList out;
    const QStringList names = dir->entries();
    for (const QString &name : names) {
        const MoxArchiveFile *file = dir->file(name);
        // An entry that is not a file shows up as a marker in the comparison instead of ending the
        // test run with a null pointer.
        out << name + QLatin1Char('=') +
                   (file ? QString::fromLatin1(file->data()) : QStringLiteral("<not a file>"));
    }
    out.sort();
    return out;
}

// Gives repeatable contents that differ by name, so that members mixed up by the reader do not
// compare equal. Byte i is the seed's byte at i modulo its length, plus 7 * i, cut to eight bits:
// seed "f" and size 3 give "fmt". The seed must not be empty unless size is 0.
QByteArray pattern(const QString &seed, int size)
{
    QByteArray out;
    out.reserve(size);
    const QByteArray s = seed.toUtf8();
    for (int i = 0; i < size; ++i)
        out += char((s.at(i % s.size()) + i * 7) & 0xff);
    return out;
}

// What a peerArchives row expects of modes and dates: Recorded compares them with the values set
// on the files, Deterministic with mode 0644 and time 0, and Unchecked leaves them alone.
enum class Attributes { Unchecked, Recorded, Deterministic };

} // namespace

// QTest columns store their values in a QVariant, which needs the types declared as metatypes. The
// macro has to stand outside any namespace, hence its place after the anonymous one.
Q_DECLARE_METATYPE(Member)
Q_DECLARE_METATYPE(Attributes)

class tst_MoxAr : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test links the two slots by name: peerArchives_data runs first and fills the table, then
    // peerArchives runs once for each row. Rename them together.
    void peerArchives_data();
    void peerArchives();
    void debianPackage();
    void gnuSymbols64_data();
    void gnuSymbols64();
    void bsdArchives_data();
    void bsdArchives();
    void oddLastMember_data();
    void oddLastMember();
    void openResults_data();
    void openResults();
    void modeAndDateFields_data();
    void modeAndDateFields();
    void memberBeyondEnd();
    void damagedArchives_data();
    void damagedArchives();
    void unsupportedMode();
    void writesRefused_data();
    void writesRefused();
};

// names and sizes belong together by index and must have the same length. A row with Recorded
// attributes can have at most two names, because the test has two sets of permissions and times.
void tst_MoxAr::peerArchives_data()
{
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<Attributes>("attributes");
    QTest::addColumn<bool>("withObject");

    // The last name has 15 characters, the longest that fits in the header field with its slash.
    QTest::newRow("short names") << "rc" << QStringList{"a.txt", "b", "fifteen_chars_x"}
                                 << QList<int>{6, 10, 4} << Attributes::Unchecked << false;
    // The first name has 16 characters, the shortest that ar has to move into the long name table.
    QTest::newRow("long names") << "rc"
                                << QStringList{"sixteen_chars_xx", "a_much_longer_member_name.txt",
                                               "short", "another long name with blanks.dat"}
                                << QList<int>{8, 12, 2, 20} << Attributes::Unchecked << false;
    QTest::newRow("odd sizes") << "rc" << QStringList{"one", "three", "empty", "last_odd_long_name"}
                               << QList<int>{1, 3, 0, 5} << Attributes::Unchecked << false;
    // U makes ar store the files' real dates and modes even where it was built to write fixed ones
    // by default.
    QTest::newRow("recorded attributes")
        << "rcU" << QStringList{"script.sh", "private_notes_with_long_name.txt"}
        << QList<int>{31, 17} << Attributes::Recorded << false;
    // D makes ar write zero dates and owners and mode 644, whatever the files have.
    QTest::newRow("deterministic") << "rcD" << QStringList{"x.bin", "y_member_with_a_long_name"}
                                   << QList<int>{7, 9} << Attributes::Deterministic << false;
    // GNU ar stores "#1" as "#1/", which begins like a BSD long name reference but has no length
    // after the slash. It must be read as an ordinary name.
    QTest::newRow("members named like bsd names")
        << "rc" << QStringList{"#1", "#1 two", "#12"} << QList<int>{3, 4, 1}
        << Attributes::Unchecked << false;
    // Text members define no symbols, so this row asks for an object file as well; s alone would
    // not be enough to get a symbol table.
    QTest::newRow("symbol table") << "rcs" << QStringList{"data.txt", "z"} << QList<int>{11, 1}
                                  << Attributes::Unchecked << true;
}

// Writes files with known contents, lets GNU ar pack them, and reads the result back. Names,
// sizes, contents and, depending on the row, modes and dates must agree.
void tst_MoxAr::peerArchives()
{
    QFETCH(QString, flags);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, sizes);
    QFETCH(Attributes, attributes);
    QFETCH(bool, withObject);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.path();

    QHash<QString, QByteArray> contents;
    // perms, modes and times are parallel lists: perms.at(i) is what is set on file i, and
    // modes.at(i) is the same as ar records it, with the bits for a regular file in front.
    const QList<QFileDevice::Permissions> perms = {
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
            QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
            QFileDevice::ExeOther,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner};
    const QList<uint> modes = {0100755, 0100600};
    const QList<qint64> times = {981173106, 1262304000};
    for (int i = 0; i < names.size(); ++i) {
        const QString path = dir + QLatin1Char('/') + names.at(i);
        contents[names.at(i)] = pattern(names.at(i), sizes.at(i));
        QVERIFY(writeFile(path, contents[names.at(i)]));
        // This comes after the file is written, since writing would set a new modification time.
        if (attributes == Attributes::Recorded) {
            QVERIFY(QFile::setPermissions(path, perms.at(i)));
            QVERIFY(setFileTime(path, QDateTime::fromSecsSinceEpoch(times.at(i))));
        }
    }
    QStringList members = names;
    if (withObject) {
        // One global symbol is enough for ar to write an index.
        QVERIFY(writeFile(dir + QStringLiteral("/probe.s"),
                          ".globl mox_probe_symbol\nmox_probe_symbol:\n.byte 1, 2, 3\n"));
        const QString object = QStringLiteral("probe_object_with_a_long_name.o");
        PEER_OK(runPeer(QStringLiteral("as"),
                        {QStringLiteral("-o"), object, QStringLiteral("probe.s")}, dir));
        contents[object] = readFile(dir + QLatin1Char('/') + object);
        // Putting the object first shifts members against names by one. The lookups modes.at(i)
        // and times.at(i) below still fit, because no row combines an object with Recorded
        // attributes.
        members.prepend(object);
    }
    PEER_OK(
        runPeer(QStringLiteral("ar"), QStringList{flags, QStringLiteral("t.a")} + members, dir));
    if (withObject) {
        // The blank after the slash tells the symbol table "/" from the long name table "//".
        // Without this check the row could pass although there was no symbol table to skip.
        QVERIFY2(readFile(dir + QStringLiteral("/t.a")).startsWith("!<arch>\n/ "),
                 "ar wrote no symbol table");
    }

    // The empty pattern matches every message, so from here on any warning from the reader fails
    // the test.
    QTest::failOnWarning(QRegularExpression());
    MoxAr archive(dir + QStringLiteral("/t.a"));
    QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
    const MoxArchiveDirectory *root = archive.directory();
    QStringList listed = root->entries();
    listed.sort();
    // The lists must be equal, so a symbol or long name table that was listed as a member would
    // fail here.
    QStringList expected = members;
    expected.sort();
    QCOMPARE(listed, expected);
    for (int i = 0; i < members.size(); ++i) {
        const QString &name = members.at(i);
        const MoxArchiveFile *file = root->file(name);
        QVERIFY(file);
        QCOMPARE(file->size(), qint64(contents[name].size()));
        QCOMPARE(file->data(), contents[name]);
        // data() and createDevice() are two ways to the same bytes, and both are checked. The
        // caller owns the device.
        std::unique_ptr<QIODevice> dev(file->createDevice());
        QVERIFY(dev);
        QCOMPARE(dev->readAll(), contents[name]);
        // Files are expected to report the user and group of the root directory, whatever owner ar
        // put into the header.
        QCOMPARE(file->user(), root->user());
        QCOMPARE(file->group(), root->group());
        QVERIFY(file->symLinkTarget().isEmpty());
        if (attributes == Attributes::Recorded) {
            QCOMPARE(uint(file->permissions()), modes.at(i));
            QCOMPARE(file->date().toSecsSinceEpoch(), times.at(i));
        } else if (attributes == Attributes::Deterministic) {
            // Here the mode has no file type bits, because D writes a plain 644, while the
            // recorded modes above start with 0100.
            QCOMPARE(uint(file->permissions()), 0644u);
            QCOMPARE(file->date().toSecsSinceEpoch(), qint64(0));
        }
    }
    QVERIFY(archive.close());
}

void tst_MoxAr::debianPackage()
{
    // A Debian package is an ar archive written by dpkg-deb; GNU ar extracts
    // the members we compare with.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // dpkg-deb needs a control file to build a package; the fields given are enough for an empty
    // "all" package with one document.
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("pkg/DEBIAN/control")),
                      "Package: mox-probe\nVersion: 1.0\nArchitecture: all\n"
                      "Maintainer: Nobody <nobody@example.com>\nDescription: probe\n"));
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("pkg/usr/share/doc/mox-probe/readme")),
                      pattern(QStringLiteral("readme"), 999)));
    // --root-owner-group lets an ordinary user build the package, and -Zgzip keeps the compressed
    // members independent of dpkg-deb's default.
    PEER_OK(runPeer(QStringLiteral("dpkg-deb"),
                    {QStringLiteral("--root-owner-group"), QStringLiteral("-Zgzip"),
                     QStringLiteral("--build"), QStringLiteral("pkg"), QStringLiteral("p.deb")},
                    tmp.path()));
    // ar extracts into a directory of its own, so the file list taken from it holds the package's
    // members and nothing else.
    const QString out = tmp.filePath(QStringLiteral("x"));
    QVERIFY(QDir().mkpath(out));
    PEER_OK(runPeer(QStringLiteral("ar"),
                    {QStringLiteral("x"), tmp.filePath(QStringLiteral("p.deb"))}, out));

    MoxAr archive(tmp.filePath(QStringLiteral("p.deb")));
    QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
    QStringList listed = archive.directory()->entries();
    listed.sort();
    const QStringList extracted = QDir(out).entryList(QDir::Files, QDir::Name);
    QCOMPARE(listed, extracted);
    // Two empty lists would also compare equal; this shows that real members were read.
    QVERIFY(listed.contains(QStringLiteral("debian-binary")));
    for (const QString &name : extracted)
        QCOMPARE(archive.directory()->file(name)->data(), readFile(out + QLatin1Char('/') + name));
}

// Names and contents of an archive we read, sorted, checked against the
// listing (in archive order) and contents a peer gives.
void compareWithPeer(const MoxAr &archive, QStringList peerNames,
                     const std::function<QByteArray(const QString &)> &peerContents)
{
    // A failed check leaves this function but not the test that called it. The callers make it
    // their last step, so nothing runs on after a failure.
    const MoxArchiveDirectory *root = archive.directory();
    QStringList listed = root->entries();
    listed.sort();
    peerNames.sort();
    // Sorted lists are compared rather than sets, so a member listed twice on one side is noticed.
    QCOMPARE(listed, peerNames);
    for (const QString &name : std::as_const(listed)) {
        const MoxArchiveFile *file = root->file(name);
        QVERIFY(file);
        const QByteArray expected = peerContents(name);
        QCOMPARE(file->size(), qint64(expected.size()));
        QCOMPARE(file->data(), expected);
        std::unique_ptr<QIODevice> dev(file->createDevice());
        QVERIFY(dev);
        QCOMPARE(dev->readAll(), expected);
    }
}

// Skipping empty parts drops the piece after the final newline, and empty output gives an empty
// list rather than one empty name.
QStringList lines(const QByteArray &text)
{
    return QString::fromLocal8Bit(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The rows differ in whether a "//" table follows the symbol table: "short names" needs none,
// while the other two have at least one name of 16 or more characters. The last row leaves a
// symbol table that is just its count of 0.
void tst_MoxAr::gnuSymbols64_data()
{
    QTest::addColumn<QByteArray>("objectName");
    QTest::addColumn<QList<QByteArray>>("others");
    QTest::addColumn<QList<QByteArray>>("symbols");

    QTest::newRow("short names") << QByteArray("probe.o") << QList<QByteArray>{"odd.txt", "e"}
                                 << QList<QByteArray>{"mox_probe_one", "mox_probe_two"};
    QTest::newRow("long names") << QByteArray("probe_object_with_a_long_name.o")
                                << QList<QByteArray>{"another_long_member_name.txt", "s"}
                                << QList<QByteArray>{"mox_probe_two"};
    QTest::newRow("no symbols") << QByteArray("p.o") << QList<QByteArray>{"text_member_named_long"}
                                << QList<QByteArray>{};
}

// GNU ar writes a /SYM64/ table only past 4 GiB, so the test writes it;
// binutils reads the index back, bsdtar and ar list and extract the rest.
void tst_MoxAr::gnuSymbols64()
{
    QFETCH(QByteArray, objectName);
    QFETCH(QList<QByteArray>, others);
    QFETCH(QList<QByteArray>, symbols);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("probe.s")),
                      ".globl mox_probe_one, mox_probe_two\nmox_probe_one:\n.byte 1\n"
                      "mox_probe_two:\n.byte 2, 3\n"));
    PEER_OK(runPeer(QStringLiteral("as"),
                    {QStringLiteral("-o"), QStringLiteral("probe.o"), QStringLiteral("probe.s")},
                    tmp.path()));
    // The object is always assembled as probe.o and takes its name in the archive from the row.
    QList<QPair<QByteArray, QByteArray>> members{
        {objectName, readFile(tmp.filePath(QStringLiteral("probe.o")))}};
    for (const QByteArray &name : std::as_const(others))
        members.append({name, pattern(QString::fromLatin1(name), name.size())});
    const QList<Member> gnu = gnuMembers(members);
    // gnuMembers() puts a "//" table in front when a name is long, and the object is then the
    // second member. The index must point at the object, or nm would name the wrong member.
    const int objectIndex = gnu.first().name == "//" ? 1 : 0;
    QList<Symbol> table;
    for (const QByteArray &symbol : std::as_const(symbols))
        table << Symbol{symbol, objectIndex};
    const QString path = tmp.filePath(QStringLiteral("t.a"));
    QVERIFY(writeFile(path, archive64(gnu, table)));

    // The parentheses around the QStringList keep the preprocessor from splitting the macro's
    // arguments at its commas; braces alone do not.
    PEER_OUTPUT(index, QStringLiteral("nm"), (QStringList{QStringLiteral("-s"), path}), {});
    // nm -s prints the index as "symbol in member", so this confirms the hand-made offsets with
    // binutils before our reader is tried.
    for (const QByteArray &symbol : std::as_const(symbols))
        QVERIFY2(index.contains(symbol + " in " + objectName), index.constData());
    PEER_OUTPUT(bsdtarList, QStringLiteral("bsdtar"), (QStringList{QStringLiteral("-tf"), path}),
                {});
    PEER_OUTPUT(arList, QStringLiteral("ar"), (QStringList{QStringLiteral("t"), path}), {});
    // bsdtar lists the tables as members, ar does not.
    QStringList tables{QStringLiteral("/SYM64/")};
    if (objectIndex == 1)
        tables << QStringLiteral("//");
    // Both tools list in archive order, so the tables, which stand in front, must come first and
    // in this order.
    QCOMPARE(lines(bsdtarList), tables + lines(arList));

    QTest::failOnWarning(QRegularExpression());
    MoxAr archive(path);
    QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
    QCOMPARE(archive.error(), MoxArchive::NoError);
    compareWithPeer(archive, lines(arList), [&](const QString &name) {
        // ar p writes the member to its standard output. When it fails, the text returned in place
        // of the contents makes the comparison fail and shows why.
        const PeerRun run = runPeer(QStringLiteral("ar"), {QStringLiteral("p"), path, name});
        return succeeded(run) ? run.out : QByteArray("<ar p failed>");
    });
}

void tst_MoxAr::bsdArchives_data()
{
    QTest::addColumn<QList<Member>>("members");
    QTest::addColumn<QStringList>("symbolTables");

    // The length is given because the literal contains NUL bytes; without it the array would end
    // at the first one, after a single byte.
    const QByteArray ranlib("\x08\0\0\0\0\0\0\0\x44\0\0\0\x04\0\0\0_f\0\0", 20);
    QTest::newRow("macOS library")
        << QList<Member>{bsd("__.SYMDEF SORTED", ranlib, 8), bsd("f.o", pattern("f", 301), 8),
                         bsd("a member with a long name.txt", "hello", 8)}
        << QStringList{"__.SYMDEF SORTED"};
    QTest::newRow("64-bit table") << QList<Member>{bsd("__.SYMDEF_64", ranlib + ranlib, 8),
                                                   bsd("x.o", "x", 8),
                                                   bsd("y_sixteen_chars_", pattern("y", 64), 8)}
                                  << QStringList{"__.SYMDEF_64"};
    // The table's name stands directly in the header field here. Names with blanks still go
    // through bsd(), since blanks at the edges of a field cannot be told from its padding.
    QTest::newRow("old BSD short table name")
        << QList<Member>{plain("__.SYMDEF", ranlib), plain("short.o", "sss"),
                         bsd("name with blanks", "b"), bsd("  two leading", "2")}
        << QStringList{"__.SYMDEF"};
    // The padding depends on name and data together: a 15-byte name with two bytes of data makes
    // 17, so a newline follows although the data itself is even.
    QTest::newRow("unaligned names, odd sizes")
        << QList<Member>{bsd("a", "1"), bsd("odd_name_length", "22"), bsd("e", ""),
                         bsd("last_member_with_an_odd_size", "333")}
        << QStringList();
}

// BSD and macOS ar are not on Debian; the test writes their layout and bsdtar
// lists and extracts it.
void tst_MoxAr::bsdArchives()
{
    QFETCH(QList<Member>, members);
    QFETCH(QStringList, symbolTables);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(QStringLiteral("t.a"));
    QVERIFY(writeFile(path, archive(members)));
    PEER_OUTPUT(bsdtarList, QStringLiteral("bsdtar"), (QStringList{QStringLiteral("-tf"), path}),
                {});
    QStringList names = lines(bsdtarList);
    // Shows that bsdtar accepts the hand-made layout and finds each member, so that its answers
    // can serve as the reference.
    QCOMPARE(names.size(), members.size());
    // bsdtar lists symbol tables like other members. Taking them out leaves the names our reader
    // should show, and removeOne() fails if a table was not listed at all.
    for (const QString &table : std::as_const(symbolTables))
        QVERIFY2(names.removeOne(table), qPrintable(table));

    QTest::failOnWarning(QRegularExpression());
    MoxAr archive(path);
    QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
    QCOMPARE(archive.error(), MoxArchive::NoError);
    compareWithPeer(archive, names, [&](const QString &name) {
        // -O sends the member's contents to standard output instead of writing a file.
        const PeerRun run = runPeer(QStringLiteral("bsdtar"), {QStringLiteral("-xOf"), path, name});
        return succeeded(run) ? run.out : QByteArray("<bsdtar -xO failed>");
    });
}

// Crosses both variants of the end with both ways to open an archive, by file name and through a
// device.
void tst_MoxAr::oddLastMember_data()
{
    QTest::addColumn<bool>("padded");
    QTest::addColumn<bool>("byName");

    QTest::newRow("padded, file") << true << true;
    QTest::newRow("padded, device") << true << false;
    QTest::newRow("unpadded, file") << false << true;
    QTest::newRow("unpadded, device") << false << false;
}

// ar pads an odd last member to an even size; other writers leave the byte
// out. Either way the scan ends without a warning.
void tst_MoxAr::oddLastMember()
{
    QFETCH(bool, padded);
    QFETCH(bool, byName);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QStringList names{"even.txt", "a_last_member_with_a_long_name.txt"};
    QVERIFY(writeFile(tmp.filePath(names.at(0)), "even"));
    QVERIFY(writeFile(tmp.filePath(names.at(1)), "odd"));
    PEER_OK(runPeer(QStringLiteral("ar"),
                    QStringList{QStringLiteral("rc"), QStringLiteral("t.a")} + names, tmp.path()));
    const QString path = tmp.filePath(QStringLiteral("t.a"));
    QByteArray bytes = readFile(path);
    // Makes sure that ar did write the padding byte, since the unpadded rows remove exactly that
    // byte.
    QVERIFY(bytes.endsWith("odd\n"));
    if (!padded) {
        bytes.chop(1);
        // The file has to be written again as well, because ar and the archive opened by name read
        // the file, while the QBuffer reads bytes.
        QVERIFY(writeFile(path, bytes));
    }
    PEER_OUTPUT(arList, QStringLiteral("ar"), (QStringList{QStringLiteral("t"), path}), {});
    // Compared without sorting, because ar lists members in the order they were added.
    QCOMPARE(lines(arList), names);

    QTest::failOnWarning(QRegularExpression());
    // The buffer is declared before the archive so that it is destroyed after it; the archive
    // refers to it but does not own it.
    QBuffer buffer(&bytes);
    std::unique_ptr<MoxAr> archive(byName ? new MoxAr(path) : new MoxAr(&buffer));
    QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
    QCOMPARE(archive->error(), MoxArchive::NoError);
    compareWithPeer(*archive, names, [&](const QString &name) {
        const PeerRun run = runPeer(QStringLiteral("ar"), {QStringLiteral("p"), path, name});
        return succeeded(run) ? run.out : QByteArray("<ar p failed>");
    });
}

// Each row gives an archive's bytes, whether open() succeeds, the error string afterwards, the
// listing as sorted "name=contents" strings, and a pattern for the expected warning, empty when
// there must be none. A cut archive opens with what could be read and still sets an error string;
// a malformed one does not open.
void tst_MoxAr::openResults_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("warning");

    // This is what errorString() gives while no error is set, so it is also the expected text of a
    // clean open.
    const QString noError = QStringLiteral("Unknown error");
    // The first entry takes 19 + 2 = 21 bytes and the second 20 + 2 = 22. Valid references are
    // therefore "/0" and "/21", and "/43" is the first offset past the end.
    const QByteArray table = "first_long_name.txt/\nsecond_long_name.bin/\n";
    auto tableMember = [&](const QByteArray &data) {
        Member m;
        m.name = "//";
        m.data = data;
        return m;
    };

    // Seven bytes are enough to be taken for an empty archive; the newline that normally ends the
    // magic is not required.
    QTest::newRow("magic only") << QByteArray("!<arch>") << true << noError << QStringList()
                                << QString();
    QTest::newRow("magic and newline")
        << QByteArray("!<arch>\n") << true << noError << QStringList() << QString();
    QByteArray odd8th = archive({plain("a", "xy")});
    odd8th[7] = 'Z';
    QTest::newRow("eighth byte not examined")
        << odd8th << true << noError << QStringList{"a=xy"} << QString();
    QTest::newRow("empty file") << QByteArray() << false << "Invalid main magic" << QStringList()
                                << QString();
    QTest::newRow("magic cut short")
        << QByteArray("!<arc") << false << "Invalid main magic" << QStringList() << QString();
    QTest::newRow("wrong magic") << QByteArray("!<arcH>\n") << false << "Invalid main magic"
                                 << QStringList() << QString();
    // One trailing slash and the blanks around a name in the header field are dropped, so "  lead"
    // is listed as "lead".
    QTest::newRow("gnu slash and blanks")
        << archive({plain("gnu.txt/", "g"), plain("blank", "b"), plain("  lead", "ll")}) << true
        << noError << QStringList{"blank=b", "gnu.txt=g", "lead=ll"} << QString();
    // Slashes inside a name are dropped as well, so the member gets a flat name and no directory
    // is made for it.
    QTest::newRow("slash inside a name")
        << archive({plain("a/b/c", "12")}) << true << noError << QStringList{"abc=12"} << QString();

    Member badTerm = plain("a", "1");
    badTerm.terminator = "`x";
    QTest::newRow("bad terminator") << archive({plain("ok", "1"), badTerm}) << false
                                    << "Invalid magic" << QStringList() << QString();
    const QString cutAfterKept = QStringLiteral("The archive is cut short after kept");
    // 30 of the 60 header bytes remain. The member they announce is dropped, the one before it is
    // kept, and the same text serves as error string and as warning.
    QTest::newRow("header cut short")
        << archive({plain("kept", "k")}) + header(plain("lost", "12345")).left(30) << true
        << cutAfterKept << QStringList{"kept=k"} << cutAfterKept;

    Member sized = plain("s", "");
    sized.size = "-1";
    QTest::newRow("size -1") << archive({sized}) << false << "Invalid size" << QStringList()
                             << QString();
    // 2147483616 is 2^31 - 32, the smallest size that is refused. The rows above are not affected
    // by changing sized, since archive() has already turned it into bytes.
    sized.size = "2147483616";
    QTest::newRow("size at limit")
        << archive({sized}) << false << "Invalid size" << QStringList() << QString();
    // The size is checked before the long name table is read, so a huge claim is refused there
    // too.
    Member bigTable = tableMember("");
    bigTable.size = "2147483616";
    QTest::newRow("size test guards the table")
        << archive({bigTable}) << false << "Invalid size" << QStringList() << QString();
    // One below the limit is accepted. No data follows the header, so the member is listed as
    // empty and the archive counts as cut inside it.
    sized.size = "2147483615";
    const QString cutInsideS = QStringLiteral("The archive is cut short inside s");
    QTest::newRow("size below limit")
        << archive({sized}) << true << cutInsideS << QStringList{"s="} << cutInsideS;
    // This is 2^32 + 6 and just fits the ten digits of the field. It counts as 0, not as the 6
    // that its lower 32 bits hold, so the next header is expected right after this one.
    sized.size = "4294967302";
    QTest::newRow("size beyond 32 bits reads as 0")
        << archive({sized, plain("next", "nn")}) << true << noError << QStringList{"next=nn", "s="}
        << QString();

    QTest::newRow("long names")
        << archive({tableMember(table), plain("/0", "one"), plain("/21", "two2")}) << true
        << noError << QStringList{"first_long_name.txt=one", "second_long_name.bin=two2"}
        << QString();
    // The table has five bytes, so a padding byte stands between it and the next header.
    QTest::newRow("odd-sized table") << archive({tableMember("abc/\n"), plain("/0", "xx")}) << true
                                     << noError << QStringList{"abc=xx"} << QString();
    QTest::newRow("reference without table")
        << archive({plain("/0", "x")}) << false << "Invalid longfilename reference" << QStringList()
        << QString();
    QTest::newRow("slash and letters without table")
        << archive({plain("/abc", "x")}) << false << "Invalid longfilename reference"
        << QStringList() << QString();
    QTest::newRow("reference at table length")
        << archive({tableMember(table), plain("/43", "x")}) << false
        << "Invalid longfilename position reference" << QStringList() << QString();
    QTest::newRow("negative reference")
        << archive({tableMember(table), plain("/-1", "x")}) << false
        << "Invalid longfilename position reference" << QStringList() << QString();
    // The offset is inside the table, but no slash follows to end the name. The member is kept
    // under an empty name.
    QTest::newRow("reference without slash in table")
        << archive({tableMember("noslash"), plain("/2", "xx")}) << true << noError
        << QStringList{"=xx"} << QString();
    // The header claims 1000 bytes and seven are there. The table does not count as a member, so
    // the message speaks of the time before the first one.
    Member cutTable = tableMember("short/\n");
    cutTable.size = "1000";
    cutTable.pad = false;
    const QString cutFirst = QStringLiteral("The archive is cut short before its first member");
    QTest::newRow("table cut short")
        << archive({cutTable}) << true << cutFirst << QStringList() << cutFirst;
    // A second table replaces the first: "/0" now means "new_name", not "old".
    QTest::newRow("reference into a later table")
        << archive({tableMember("old/\n"), tableMember("new_name/\n"), plain("/0", "xx")}) << true
        << noError << QStringList{"new_name=xx"} << QString();

    Member symbols = plain("/", QByteArray("\0\0\0\1\0\0\0\x52sym\0", 12));
    QTest::newRow("symbol table skipped") << archive({symbols, plain("obj.o", "oo")}) << true
                                          << noError << QStringList{"obj.o=oo"} << QString();

    // GNU 64-bit symbol tables: never listed; the count must fit.
    QTest::newRow("sym64 table skipped")
        << archive({plain("/SYM64/", symbols64(1, 8 + 8 + 4)), plain("obj.o", "oo")}) << true
        << noError << QStringList{"obj.o=oo"} << QString();
    // The symbols use the indexes 1 and 2 because index 0 is the "//" table that gnuMembers() puts
    // in front.
    QTest::newRow("sym64 table and long names")
        << archive64(gnuMembers({{"a_long_object_name.o", "o"}, {"b.o", "bb"}}),
                     {{"f", 1}, {"g", 2}})
        << true << noError << QStringList{"a_long_object_name.o=o", "b.o=bb"} << QString();
    QTest::newRow("sym64 empty") << archive({plain("/SYM64/", symbols64(0, 8)), plain("o", "1")})
                                 << true << noError << QStringList{"o=1"} << QString();
    const QString badSymbols = QStringLiteral("Invalid 64-bit symbol table");
    // A symbol takes at least nine bytes, eight for its offset and one for the NUL of an empty
    // name. Two symbols thus need 8 + 18 = 26 bytes, which is the smallest table accepted for this
    // count.
    QTest::newRow("sym64 count fills the table exactly")
        << archive({plain("/SYM64/", symbols64(2, 8 + 2 * 9)), plain("o", "1")}) << true << noError
        << QStringList{"o=1"} << QString();
    QTest::newRow("sym64 count one too many")
        << archive({plain("/SYM64/", symbols64(2, 8 + 2 * 9 - 1)), plain("o", "1")}) << false
        << badSymbols << QStringList() << QString();
    // As a signed number this count would be -1 and smaller than any limit, so it has to be
    // compared as unsigned.
    QTest::newRow("sym64 count all bits set")
        << archive({plain("/SYM64/", symbols64(~quint64(0), 64)), plain("o", "1")}) << false
        << badSymbols << QStringList() << QString();
    QTest::newRow("sym64 shorter than its count")
        << archive({plain("/SYM64/", "\0\0\0\0"), plain("o", "1")}) << false << badSymbols
        << QStringList() << QString();
    Member cutSymbols = plain("/SYM64/", "\0\0\0");
    // With a claimed size of 100 the file ends inside the table. That is reported as a cut
    // archive, which still opens, and not as an invalid table.
    cutSymbols.size = "100";
    cutSymbols.pad = false;
    QTest::newRow("sym64 cut inside its count")
        << archive({cutSymbols}) << true << cutFirst << QStringList() << cutFirst;
    cutSymbols.data = symbols64(1, 12);
    QTest::newRow("sym64 cut after its count")
        << archive({cutSymbols}) << true << cutFirst << QStringList() << cutFirst;

    // BSD names in front of the data, and BSD symbol tables.
    QTest::newRow("bsd name") << archive({bsd("bsd_name.txt", "data")}) << true << noError
                              << QStringList{"bsd_name.txt=data"} << QString();
    // Only the NULs that fill up a BSD name are removed. The blanks at both ends of the second
    // name belong to it and stay.
    QTest::newRow("bsd name padded with NULs")
        << archive({bsd("a.o", "obj", 8), bsd(" blank edges ", "b", 4)}) << true << noError
        << QStringList{" blank edges =b", "a.o=obj"} << QString();
    QTest::newRow("bsd name fills the member")
        << archive({bsd("only_a_name", ""), plain("next", "n")}) << true << noError
        << QStringList{"next=n", "only_a_name="} << QString();
    QTest::newRow("bsd symbol tables skipped")
        << archive({bsd("__.SYMDEF SORTED", "12345678", 8), bsd("__.SYMDEF_64", "1234"),
                    bsd("__.SYMDEF_64 SORTED", "1"), bsd("__.SYMDEF", ""), plain("x.o", "x")})
        << true << noError << QStringList{"x.o=x"} << QString();
    // The second name has exactly 16 characters and fills the header field without any padding.
    QTest::newRow("old bsd symbol table under a short name")
        << archive({plain("__.SYMDEF", "1234"), plain("__.SYMDEF SORTED", "1"), plain("y", "y")})
        << true << noError << QStringList{"y=y"} << QString();
    // The closing slash marks a GNU name, so this is a real member that happens to be called like
    // a BSD symbol table.
    QTest::newRow("gnu member named __.SYMDEF listed")
        << archive({plain("__.SYMDEF/", "real")}) << true << noError
        << QStringList{"__.SYMDEF=real"} << QString();
    QTest::newRow("gnu member named #1")
        << archive({plain("#1/", "gnu")}) << true << noError << QStringList{"#1=gnu"} << QString();
    const QString badBsd = QStringLiteral("Invalid BSD long name length");
    // The name is said to take 20 bytes, but the member has only ten.
    QTest::newRow("bsd name longer than its member")
        << archive({plain("ok", "1"), plain("#1/20", "0123456789")}) << false << badBsd
        << QStringList() << QString();
    Member hugeName = plain("#1/2147483615", "short");
    QTest::newRow("bsd name length beyond the member")
        << archive({hugeName}) << false << badBsd << QStringList() << QString();
    // Now the name's length fits the size the member claims, so the header is consistent and the
    // file is simply too short: a cut, where the row before was an error.
    hugeName.size = "2147483615";
    hugeName.pad = false;
    QTest::newRow("bsd name length beyond the file")
        << archive({hugeName}) << true << cutFirst << QStringList() << cutFirst;
    QTest::newRow("bsd name length not a number")
        << archive({plain("#1/abc", "abcdata")}) << false << badBsd << QStringList() << QString();
    QTest::newRow("bsd name length negative")
        << archive({plain("#1/-3", "abcdata")}) << false << badBsd << QStringList() << QString();
    // Four of the 20 name bytes are there. Without a complete name the member cannot be listed, so
    // the message names the member before it.
    Member cutBsd = plain("#1/20", "cut_");
    cutBsd.size = "20";
    cutBsd.pad = false;
    QTest::newRow("bsd name cut short")
        << archive({bsd("whole", "w"), cutBsd}) << true
        << QStringLiteral("The archive is cut short after whole") << QStringList{"whole=w"}
        << QStringLiteral("The archive is cut short after whole");
    // The name's eight bytes are complete this time and three bytes of data follow. The member is
    // listed with what is there, and the message names it.
    Member cutData = bsd("cut_data", "abc");
    cutData.size = "30";
    cutData.pad = false;
    QTest::newRow("bsd data cut short")
        << archive({cutData}) << true << QStringLiteral("The archive is cut short inside cut_data")
        << QStringList{"cut_data=abc"}
        << QStringLiteral("The archive is cut short inside cut_data");

    Member lastOdd = plain("odd", "abc");
    QTest::newRow("odd last member padded")
        << archive({plain("e", "ee"), lastOdd}) << true << noError << QStringList{"e=ee", "odd=abc"}
        << QString();
    lastOdd.pad = false;
    QTest::newRow("odd last member unpadded")
        << archive({plain("e", "ee"), lastOdd}) << true << noError << QStringList{"e=ee", "odd=abc"}
        << QString();
    // The padding byte is already written, so the extra newline counts as the start of another
    // header, cut after one byte.
    QTest::newRow("odd last member, padding and a stray byte")
        << archive({plain("e", "ee"), plain("odd", "abc")}) + '\n'
        << true << QStringLiteral("The archive is cut short after odd")
        << QStringList{"e=ee", "odd=abc"} << QStringLiteral("The archive is cut short after odd");
    QTest::newRow("odd last bsd member unpadded")
        << archive({bsd("e", "ee"),
                    [] {
                        // The name already has eight bytes, so align 4 adds no NULs; with three
                        // bytes of data the member comes to 11, and no padding follows.
                        Member m = bsd("odd_name", "abc", 4);
                        m.pad = false;
                        return m;
                    }()})
        << true << noError << QStringList{"e=ee", "odd_name=abc"} << QString();
    QTest::newRow("odd member in the middle")
        << archive({plain("a", "1"), plain("b", "22"), plain("c", "333")}) << true << noError
        << QStringList{"a=1", "b=22", "c=333"} << QString();
    // "dup" and "dup/" come down to the same name. The later member replaces the earlier one with
    // a warning, but no error is set.
    QTest::newRow("duplicate name keeps the last")
        << archive({plain("dup", "first"), plain("dup/", "second")}) << true << noError
        << QStringList{"dup=second"} << QStringLiteral("dup appears again");
}

void tst_MoxAr::openResults()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(QStringList, entries);
    QFETCH(QString, warning);

    // An expected warning has to appear: Qt Test fails a test whose ignored message never comes.
    // Any other warning is caught by failOnWarning below.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    QTest::failOnWarning(QRegularExpression());
    QBuffer buffer(&bytes);
    MoxAr archive(&buffer);
    QCOMPARE(archive.open(QIODevice::ReadOnly), ok);
    QCOMPARE(archive.errorString(), error);
    // Failing rows leave the entries empty without having them compared.
    if (ok)
        QCOMPARE(listing(archive.directory()), entries);
}

void tst_MoxAr::modeAndDateFields_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<uint>("permissions");
    QTest::addColumn<QDateTime>("expectedDate");

    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0);
    // 0100644 in octal is 32768 + 420 = 33188, so the file type bits are passed on with the
    // permissions.
    QTest::newRow("octal mode") << QByteArray("100644") << QByteArray("0") << 33188u << epoch;
    QTest::newRow("empty mode") << QByteArray("") << QByteArray("0") << 0u << epoch;
    // One digit that is not octal voids the whole field; the leading 7 is not used on its own.
    QTest::newRow("not octal") << QByteArray("789") << QByteArray("0") << 0u << epoch;
    // A date of -1 stands for no date at all and gives an invalid QDateTime, while an empty field
    // counts as 0 and gives the epoch.
    QTest::newRow("date -1") << QByteArray("644") << QByteArray("-1") << 0644u << QDateTime();
    QTest::newRow("empty date") << QByteArray("644") << QByteArray("") << 0644u << epoch;
    QTest::newRow("plain date") << QByteArray("644") << QByteArray("1700000000") << 0644u
                                << QDateTime::fromSecsSinceEpoch(1700000000);
    // The number is above 2147483647, the largest 32-bit int, and is read as 0.
    QTest::newRow("beyond 2038 not representable as int")
        << QByteArray("644") << QByteArray("3000000000") << 0644u << epoch;
}

void tst_MoxAr::modeAndDateFields()
{
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, date);
    QFETCH(uint, permissions);
    QFETCH(QDateTime, expectedDate);

    Member m = plain("m", "data");
    m.mode = mode;
    m.date = date;
    QByteArray bytes = archive({m});
    QBuffer buffer(&bytes);
    MoxAr archive(&buffer);
    QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
    const MoxArchiveFile *file = archive.directory()->file(QStringLiteral("m"));
    QVERIFY(file);
    QCOMPARE(uint(file->permissions()), permissions);
    // Validity is compared first, because two points in time can be compared only when there is
    // one on each side.
    QCOMPARE(file->date().isValid(), expectedDate.isValid());
    if (expectedDate.isValid())
        QCOMPARE(file->date().toUTC(), expectedDate.toUTC());
}

void tst_MoxAr::memberBeyondEnd()
{
    // The header claims more data than the file holds: the member is listed
    // with its recorded size and reads back what is there.
    Member m = plain("big", "only ten b");
    // Only the header changes; archive() still writes the ten bytes that are there.
    m.size = "100";
    QByteArray bytes = archive({plain("first", "1"), m});
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("cut.a"));
    QVERIFY(writeFile(path, bytes));

    // The first pass reads from the file and the second from a device. The warning about the cut
    // archive is allowed here, as failOnWarning is not set.
    for (int pass = 0; pass < 2; ++pass) {
        QBuffer buffer(&bytes);
        std::unique_ptr<MoxAr> archive(pass == 0 ? new MoxAr(path) : new MoxAr(&buffer));
        QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
        const MoxArchiveFile *file = archive->directory()->file(QStringLiteral("big"));
        QVERIFY(file);
        QCOMPARE(file->size(), qint64(100));
        QCOMPARE(file->data(), QByteArray("only ten b"));
        std::unique_ptr<QIODevice> dev(file->createDevice());
        QVERIFY(dev);
        QCOMPARE(dev->readAll(), QByteArray("only ten b"));
        QCOMPARE(archive->directory()->file(QStringLiteral("first"))->data(), QByteArray("1"));
    }
}

// Together the rows have each kind of symbol table, long names in both styles, short names and odd
// sizes, so that the changes made by the test reach the different branches of the reader.
void tst_MoxAr::damagedArchives_data()
{
    QTest::addColumn<QByteArray>("original");

    QByteArray symbols("\0\0\0\1\0\0\0\x52sym\0", 12);
    // The first table entry takes 22 + 2 = 24 bytes, which is why "/24" refers to "b".
    QTest::newRow("gnu") << archive(
        {plain("/", symbols), plain("//", "a_long_member_name.txt/\nb/\n"),
         plain("/0", "first member"), plain("short.txt/", "odd"), plain("/24", "b!")});
    QTest::newRow("gnu 64-bit symbols") << archive64(
        gnuMembers({{"a_long_member_name.txt", "first"}, {"b", "odd"}}), {{"s", 1}, {"t", 2}});
    QTest::newRow("bsd") << archive({bsd("__.SYMDEF SORTED", "12345678", 8),
                                     bsd("a long member name", "first", 8), bsd("b", "odd"),
                                     plain("short.txt", "s!")});
}

void tst_MoxAr::damagedArchives()
{
    // Every cut and many single-byte changes of a small archive with a
    // symbol table and long names: each one fails or opens, and whatever
    // opens reads back without touching bytes outside the archive.
    QFETCH(QByteArray, original);
    QList<QByteArray> variants;
    for (int size = 0; size < original.size(); ++size)
        variants << original.left(size);
    for (int i = 0; i < original.size(); ++i) {
        // The values are the ones that mean something in a header: padding, name ends, digits, a
        // minus sign, the two terminator bytes, plus NUL and a byte with its top bit set. Where a
        // value equals the byte already there, the variant is just the undamaged archive.
        for (char value : {'\0', ' ', '/', '9', '-', '\n', '`', '\xff'}) {
            QByteArray changed = original;
            changed[i] = value;
            variants << changed;
        }
    }
    // Many variants are expected to warn, which would flood the output.
    QLoggingCategory::setFilterRules(QStringLiteral("mox.archive.warning=false"));
    int opened = 0;
    // Each variant is copied because QBuffer needs a QByteArray it could write to, and the list is
    // const.
    for (QByteArray bytes : std::as_const(variants)) {
        QBuffer buffer(&bytes);
        MoxAr ar(&buffer);
        if (!ar.open(QIODevice::ReadOnly))
            continue;
        ++opened;
        const MoxArchiveDirectory *root = ar.directory();
        const QStringList names = root->entries();
        for (const QString &name : names) {
            const MoxArchiveFile *file = root->file(name);
            QVERIFY(file);
            // Equality is allowed, since a member without data can begin right at the end.
            QVERIFY(file->position() <= bytes.size());
            const QByteArray data = file->data();
            QVERIFY(data.size() <= file->size());
            // What is read must be the archive's own bytes from the member's position on, which
            // also shows that a shorter result is cut at the end and not in front.
            QCOMPARE(data, bytes.mid(file->position(), data.size()));
        }
    }
    // The filter applies to the whole process, so it is taken back before the next test.
    QLoggingCategory::setFilterRules(QString());
    // If each variant were refused, the loop would have checked nothing.
    QVERIFY(opened > 0);
}

void tst_MoxAr::unsupportedMode()
{
    QByteArray bytes = archive({plain("a", "1")});
    QBuffer buffer(&bytes);
    // The device is opened beforehand, so that only the mode given to the archive can be the
    // reason for the failure.
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    MoxAr archive(&buffer);
    QVERIFY(!archive.open(QIODevice::ReadOnly | QIODevice::Text));
    // The number is the mode itself: ReadOnly is 1 and Text is 16.
    QCOMPARE(archive.errorString(), QStringLiteral("Unsupported mode 17"));
}

void tst_MoxAr::writesRefused_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("WriteOnly") << int(QIODevice::WriteOnly);
    QTest::newRow("ReadWrite") << int(QIODevice::ReadWrite);
}

// ar is read only: a writing open fails before the file is touched, and so
// does every write after it.
void tst_MoxAr::writesRefused()
{
    QFETCH(int, mode);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("keep.a"));
    const QByteArray bytes = archive({plain("a", "1")});
    QVERIFY(writeFile(path, bytes));

    MoxAr archive(path);
    // The message has to be announced before the call that produces it, and the test fails if it
    // does not come.
    QTest::ignoreMessage(QtWarningMsg, "open failed: the format can only be read");
    QVERIFY(!archive.open(QIODevice::OpenMode(mode)));
    QVERIFY(!archive.isOpen());
    QCOMPARE(archive.error(), MoxArchive::UnsupportedError);
    QCOMPARE(archive.errorString(), QStringLiteral("This archive format can only be read"));
    QTest::ignoreMessage(QtWarningMsg, "doPrepareWriting failed: !isOpen()");
    QVERIFY(!archive.writeFile(QStringLiteral("b"), QByteArray("2")));
    // The file must still have the same bytes, and the listing below, which includes hidden files,
    // shows that no temporary file was left beside it.
    QCOMPARE(readFile(path), bytes);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.a"});
}

// Starts a QCoreApplication, so the test needs no display. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_MoxAr)
#include "tst_moxar.moc"
