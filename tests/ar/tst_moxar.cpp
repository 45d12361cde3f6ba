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

#include <memory>

using namespace MoxTest;

namespace {

QByteArray padded(const QByteArray &text, int width)
{
    return text.leftJustified(width, ' ', true);
}

struct Member
{
    QByteArray name;
    QByteArray data;
    QByteArray mode = "100644";
    QByteArray date = "0";
    QByteArray size; // the data's size when empty
    QByteArray terminator = "`\n";
    bool pad = true;
};

QByteArray header(const Member &m)
{
    const QByteArray size = m.size.isEmpty() ? QByteArray::number(m.data.size()) : m.size;
    return padded(m.name, 16) + padded(m.date, 12) + padded("0", 6) + padded("0", 6) +
           padded(m.mode, 8) + padded(size, 10) + m.terminator;
}

QByteArray archive(const QList<Member> &members)
{
    QByteArray out = "!<arch>\n";
    for (const Member &m : members) {
        out += header(m) + m.data;
        if (m.pad && m.data.size() % 2 != 0)
            out += '\n';
    }
    return out;
}

Member plain(const QByteArray &name, const QByteArray &data)
{
    Member m;
    m.name = name;
    m.data = data;
    return m;
}

// "name=contents" for every member, sorted, so one string shows the whole
// archive as we read it.
QStringList listing(const MoxArchiveDirectory *dir)
{
    QStringList out;
    const QStringList names = dir->entries();
    for (const QString &name : names) {
        const MoxArchiveFile *file = dir->file(name);
        out << name + QLatin1Char('=') +
                   (file ? QString::fromLatin1(file->data()) : QStringLiteral("<not a file>"));
    }
    out.sort();
    return out;
}

QByteArray pattern(const QString &seed, int size)
{
    QByteArray out;
    out.reserve(size);
    const QByteArray s = seed.toUtf8();
    for (int i = 0; i < size; ++i)
        out += char((s.at(i % s.size()) + i * 7) & 0xff);
    return out;
}

enum class Attributes { Unchecked, Recorded, Deterministic };

} // namespace

Q_DECLARE_METATYPE(Member)
Q_DECLARE_METATYPE(Attributes)

class tst_MoxAr : public QObject
{
    Q_OBJECT
private slots:
    void peerArchives_data();
    void peerArchives();
    void debianPackage();
    void openResults_data();
    void openResults();
    void modeAndDateFields_data();
    void modeAndDateFields();
    void memberBeyondEnd();
    void damagedArchives();
    void unsupportedMode();
    void writesRefused_data();
    void writesRefused();
};

void tst_MoxAr::peerArchives_data()
{
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<Attributes>("attributes");
    QTest::addColumn<bool>("withObject");

    QTest::newRow("short names") << "rc" << QStringList{"a.txt", "b", "fifteen_chars_x"}
                                 << QList<int>{6, 10, 4} << Attributes::Unchecked << false;
    QTest::newRow("long names") << "rc"
                                << QStringList{"sixteen_chars_xx", "a_much_longer_member_name.txt",
                                               "short", "another long name with blanks.dat"}
                                << QList<int>{8, 12, 2, 20} << Attributes::Unchecked << false;
    QTest::newRow("odd sizes") << "rc" << QStringList{"one", "three", "empty", "last_odd_long_name"}
                               << QList<int>{1, 3, 0, 5} << Attributes::Unchecked << false;
    QTest::newRow("recorded attributes")
        << "rcU" << QStringList{"script.sh", "private_notes_with_long_name.txt"}
        << QList<int>{31, 17} << Attributes::Recorded << false;
    QTest::newRow("deterministic") << "rcD" << QStringList{"x.bin", "y_member_with_a_long_name"}
                                   << QList<int>{7, 9} << Attributes::Deterministic << false;
    QTest::newRow("symbol table") << "rcs" << QStringList{"data.txt", "z"} << QList<int>{11, 1}
                                  << Attributes::Unchecked << true;
}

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
        if (attributes == Attributes::Recorded) {
            QVERIFY(QFile::setPermissions(path, perms.at(i)));
            QVERIFY(setFileTime(path, QDateTime::fromSecsSinceEpoch(times.at(i))));
        }
    }
    QStringList members = names;
    if (withObject) {
        QVERIFY(writeFile(dir + QStringLiteral("/probe.s"),
                          ".globl mox_probe_symbol\nmox_probe_symbol:\n.byte 1, 2, 3\n"));
        const QString object = QStringLiteral("probe_object_with_a_long_name.o");
        PEER_OK(runPeer(QStringLiteral("as"),
                        {QStringLiteral("-o"), object, QStringLiteral("probe.s")}, dir));
        contents[object] = readFile(dir + QLatin1Char('/') + object);
        members.prepend(object);
    }
    PEER_OK(
        runPeer(QStringLiteral("ar"), QStringList{flags, QStringLiteral("t.a")} + members, dir));
    if (withObject) {
        QVERIFY2(readFile(dir + QStringLiteral("/t.a")).startsWith("!<arch>\n/ "),
                 "ar wrote no symbol table");
    }

    // ar pads an odd last member, after which the scan ends on a short header.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!Couldn't read header$)")));
    MoxAr archive(dir + QStringLiteral("/t.a"));
    QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
    const MoxArchiveDirectory *root = archive.directory();
    QStringList listed = root->entries();
    listed.sort();
    QStringList expected = members;
    expected.sort();
    QCOMPARE(listed, expected);
    for (int i = 0; i < members.size(); ++i) {
        const QString &name = members.at(i);
        const MoxArchiveFile *file = root->file(name);
        QVERIFY(file);
        QCOMPARE(file->size(), qint64(contents[name].size()));
        QCOMPARE(file->data(), contents[name]);
        std::unique_ptr<QIODevice> dev(file->createDevice());
        QVERIFY(dev);
        QCOMPARE(dev->readAll(), contents[name]);
        QCOMPARE(file->user(), root->user());
        QCOMPARE(file->group(), root->group());
        QVERIFY(file->symLinkTarget().isEmpty());
        if (attributes == Attributes::Recorded) {
            QCOMPARE(uint(file->permissions()), modes.at(i));
            QCOMPARE(file->date().toSecsSinceEpoch(), times.at(i));
        } else if (attributes == Attributes::Deterministic) {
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
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("pkg/DEBIAN/control")),
                      "Package: mox-probe\nVersion: 1.0\nArchitecture: all\n"
                      "Maintainer: Nobody <nobody@example.com>\nDescription: probe\n"));
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("pkg/usr/share/doc/mox-probe/readme")),
                      pattern(QStringLiteral("readme"), 999)));
    PEER_OK(runPeer(QStringLiteral("dpkg-deb"),
                    {QStringLiteral("--root-owner-group"), QStringLiteral("-Zgzip"),
                     QStringLiteral("--build"), QStringLiteral("pkg"), QStringLiteral("p.deb")},
                    tmp.path()));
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
    QVERIFY(listed.contains(QStringLiteral("debian-binary")));
    for (const QString &name : extracted)
        QCOMPARE(archive.directory()->file(name)->data(), readFile(out + QLatin1Char('/') + name));
}

void tst_MoxAr::openResults_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("warning");

    const QString noError = QStringLiteral("Unknown error");
    const QByteArray table = "first_long_name.txt/\nsecond_long_name.bin/\n";
    auto tableMember = [&](const QByteArray &data) {
        Member m;
        m.name = "//";
        m.data = data;
        return m;
    };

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
    QTest::newRow("gnu slash and blanks")
        << archive({plain("gnu.txt/", "g"), plain("blank", "b"), plain("  lead", "ll")}) << true
        << noError << QStringList{"blank=b", "gnu.txt=g", "lead=ll"} << QString();
    QTest::newRow("slash inside a name")
        << archive({plain("a/b/c", "12")}) << true << noError << QStringList{"abc=12"} << QString();

    Member badTerm = plain("a", "1");
    badTerm.terminator = "`x";
    QTest::newRow("bad terminator") << archive({plain("ok", "1"), badTerm}) << false
                                    << "Invalid magic" << QStringList() << QString();
    const QString cutAfterKept = QStringLiteral("The archive is cut short after kept");
    QTest::newRow("header cut short")
        << archive({plain("kept", "k")}) + header(plain("lost", "12345")).left(30) << true
        << cutAfterKept << QStringList{"kept=k"} << cutAfterKept;

    Member sized = plain("s", "");
    sized.size = "-1";
    QTest::newRow("size -1") << archive({sized}) << false << "Invalid size" << QStringList()
                             << QString();
    sized.size = "2147483616";
    QTest::newRow("size at limit")
        << archive({sized}) << false << "Invalid size" << QStringList() << QString();
    Member bigTable = tableMember("");
    bigTable.size = "2147483616";
    QTest::newRow("size test guards the table")
        << archive({bigTable}) << false << "Invalid size" << QStringList() << QString();
    sized.size = "2147483615";
    const QString cutInsideS = QStringLiteral("The archive is cut short inside s");
    QTest::newRow("size below limit")
        << archive({sized}) << true << cutInsideS << QStringList{"s="} << cutInsideS;
    sized.size = "4294967302";
    QTest::newRow("size beyond 32 bits reads as 0")
        << archive({sized, plain("next", "nn")}) << true << noError << QStringList{"next=nn", "s="}
        << QString();

    QTest::newRow("long names")
        << archive({tableMember(table), plain("/0", "one"), plain("/21", "two2")}) << true
        << noError << QStringList{"first_long_name.txt=one", "second_long_name.bin=two2"}
        << QString();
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
    QTest::newRow("reference without slash in table")
        << archive({tableMember("noslash"), plain("/2", "xx")}) << true << noError
        << QStringList{"=xx"} << QString();
    Member cutTable = tableMember("short/\n");
    cutTable.size = "1000";
    cutTable.pad = false;
    const QString cutFirst = QStringLiteral("The archive is cut short before its first member");
    QTest::newRow("table cut short")
        << archive({cutTable}) << true << cutFirst << QStringList() << cutFirst;
    QTest::newRow("reference into a later table")
        << archive({tableMember("old/\n"), tableMember("new_name/\n"), plain("/0", "xx")}) << true
        << noError << QStringList{"new_name=xx"} << QString();

    Member symbols = plain("/", QByteArray("\0\0\0\1\0\0\0\x52sym\0", 12));
    QTest::newRow("symbol table skipped") << archive({symbols, plain("obj.o", "oo")}) << true
                                          << noError << QStringList{"obj.o=oo"} << QString();
    QTest::newRow("bsd name not special")
        << archive({plain("#1/12", "bsd_name.txtdata")}) << true << noError
        << QStringList{"#112=bsd_name.txtdata"} << QString();

    Member lastOdd = plain("odd", "abc");
    QTest::newRow("odd last member padded")
        << archive({plain("e", "ee"), lastOdd}) << true << noError << QStringList{"e=ee", "odd=abc"}
        << QString();
    lastOdd.pad = false;
    QTest::newRow("odd last member unpadded")
        << archive({plain("e", "ee"), lastOdd}) << true << noError << QStringList{"e=ee", "odd=abc"}
        << QString();
    QTest::newRow("odd member in the middle")
        << archive({plain("a", "1"), plain("b", "22"), plain("c", "333")}) << true << noError
        << QStringList{"a=1", "b=22", "c=333"} << QString();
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

    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    QTest::failOnWarning(QRegularExpression());
    QBuffer buffer(&bytes);
    MoxAr archive(&buffer);
    QCOMPARE(archive.open(QIODevice::ReadOnly), ok);
    QCOMPARE(archive.errorString(), error);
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
    QTest::newRow("octal mode") << QByteArray("100644") << QByteArray("0") << 33188u << epoch;
    QTest::newRow("empty mode") << QByteArray("") << QByteArray("0") << 0u << epoch;
    QTest::newRow("not octal") << QByteArray("789") << QByteArray("0") << 0u << epoch;
    QTest::newRow("date -1") << QByteArray("644") << QByteArray("-1") << 0644u << QDateTime();
    QTest::newRow("empty date") << QByteArray("644") << QByteArray("") << 0644u << epoch;
    QTest::newRow("plain date") << QByteArray("644") << QByteArray("1700000000") << 0644u
                                << QDateTime::fromSecsSinceEpoch(1700000000);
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
    QCOMPARE(file->date().isValid(), expectedDate.isValid());
    if (expectedDate.isValid())
        QCOMPARE(file->date().toUTC(), expectedDate.toUTC());
}

void tst_MoxAr::memberBeyondEnd()
{
    // The header claims more data than the file holds: the member is listed
    // with its recorded size and reads back what is there.
    Member m = plain("big", "only ten b");
    m.size = "100";
    QByteArray bytes = archive({plain("first", "1"), m});
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("cut.a"));
    QVERIFY(writeFile(path, bytes));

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

void tst_MoxAr::damagedArchives()
{
    // Every cut and many single-byte changes of a small archive with a
    // symbol table and long names: each one fails or opens, and whatever
    // opens reads back without touching bytes outside the archive.
    QByteArray symbols("\0\0\0\1\0\0\0\x52sym\0", 12);
    const QByteArray original =
        archive({plain("/", symbols), plain("//", "a_long_member_name.txt/\nb/\n"),
                 plain("/0", "first member"), plain("short.txt/", "odd"), plain("/24", "b!")});
    QList<QByteArray> variants;
    for (int size = 0; size < original.size(); ++size)
        variants << original.left(size);
    for (int i = 0; i < original.size(); ++i) {
        for (char value : {'\0', ' ', '/', '9', '-', '\n', '`', '\xff'}) {
            QByteArray changed = original;
            changed[i] = value;
            variants << changed;
        }
    }
    QLoggingCategory::setFilterRules(QStringLiteral("mox.archive.warning=false"));
    int opened = 0;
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
            QVERIFY(file->position() <= bytes.size());
            const QByteArray data = file->data();
            QVERIFY(data.size() <= file->size());
            QCOMPARE(data, bytes.mid(file->position(), data.size()));
        }
    }
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(opened > 0);
}

void tst_MoxAr::unsupportedMode()
{
    QByteArray bytes = archive({plain("a", "1")});
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    MoxAr archive(&buffer);
    QVERIFY(!archive.open(QIODevice::ReadOnly | QIODevice::Text));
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
    QTest::ignoreMessage(QtWarningMsg, "open failed: the format can only be read");
    QVERIFY(!archive.open(QIODevice::OpenMode(mode)));
    QVERIFY(!archive.isOpen());
    QCOMPARE(archive.error(), MoxArchive::UnsupportedError);
    QCOMPARE(archive.errorString(), QStringLiteral("This archive format can only be read"));
    QTest::ignoreMessage(QtWarningMsg, "doPrepareWriting failed: !isOpen()");
    QVERIFY(!archive.writeFile(QStringLiteral("b"), QByteArray("2")));
    QCOMPARE(readFile(path), bytes);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.a"});
}

QTEST_GUILESS_MAIN(tst_MoxAr)
#include "tst_moxar.moc"
