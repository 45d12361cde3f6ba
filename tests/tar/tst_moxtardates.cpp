/*
 * Builds one-file tars in memory, with the modification time stored as octal digits, base-256 or a
 * pax record, and checks the dates MoxTar reports for them. The data function crosses time zones
 * with seconds; the test sets the zone, opens the archive and compares its date with the one
 * QDateTime makes from the same seconds. TZ belongs to the whole process, so it is saved before a
 * test, put back after it, and set before the archive is opened. A last test looks at the time of
 * the extracted file.
 */
#include "tartestutil.h"
#include "testfiles.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include <QBuffer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

using namespace TarTest;

namespace {

// The mtime field as GNU tar writes a time octal digits cannot hold:
// base-256, big-endian two's complement behind the marker bit.
QByteArray base256Time(qint64 seconds)
{
    // Bytes 0 to 3 keep this fill, as the loop writes only 4 to 11; for a negative time it extends
    // the sign, so -1 becomes twelve 0xFF bytes. For 2^45 five shifts leave 0x20 at i = 6, and the
    // marker makes field[0] 0x80.
    QByteArray field(12, char(seconds < 0 ? 0xFF : 0x00));
    quint64 bits = quint64(seconds);
    for (int i = 11; i >= 4; --i, bits >>= 8)
        field[i] = char(bits & 0xFF);
    field[0] = char(uchar(field[0]) | 0x80);
    return field;
}

enum class Encoding { Octal, Base256, Pax };

// A tar of one file whose time is written as encoding says.
QByteArray tarWithTime(qint64 seconds, Encoding encoding)
{
    Header h;
    h.name = "file.txt";
    h.size = 4;
    // Stays empty except for pax, whose header has to precede the member it describes. Its
    // fraction is to be dropped toward zero: for "-1.25" the test expects -1, not -2. The octal
    // form takes 0 to 2^33 - 1 only, since rightJustified() pads to 11 digits but cuts nothing
    // off.
    QByteArray bytes;
    if (encoding == Encoding::Octal)
        h.mtime = QByteArray::number(seconds, 8).rightJustified(11, '0');
    else if (encoding == Encoding::Base256)
        h.mtime = base256Time(seconds);
    else
        bytes = paxHeader('x', paxRecord("mtime", QByteArray::number(seconds) + ".25"));
    return bytes + headerBlock(h) + padded("data") + endOfArchive();
}

// Sets the process's time zone, as TZ does for the C library.
void useZone(const QByteArray &zone)
{
    if (zone.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    // localtime_r() need not look at TZ again by itself, so a changed variable is announced here.
    tzset();
}

} // namespace

class tst_MoxTarDates : public QObject
{
    Q_OBJECT

private slots:
    void init() { savedZone = qgetenv("TZ"); }
    // Runs after each data row, even when a failed check has left the test function early, so no
    // zone carries over to the next row.
    void cleanup() { useZone(savedZone); }
    void datesAsConvertedWhenRead_data();
    void datesAsConvertedWhenRead();
    void zoneOfTheOpeningCounts();
    void extractionKeepsTheInstant_data();
    void extractionKeepsTheInstant();

private:
    QByteArray savedZone;
};

// Gives 34 rows for each of the five zones: eleven times in two encodings, five that octal cannot
// hold in two, and two without a date.
void tst_MoxTarDates::datesAsConvertedWhenRead_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<bool>("valid");
    struct Time
    {
        const char *what;
        qint64 seconds;
    };
    // Around the changes of 2021 in Berlin (01:00 UTC) and New York (07:00
    // and 06:00 UTC), and times far from today.
    const Time times[] = {
        {"epoch", 0},
        {"berlin spring -1 s", 1616893199},
        {"berlin spring", 1616893200},
        {"berlin autumn -1 s", 1635641999},
        {"berlin autumn", 1635642000},
        {"berlin autumn +1 h", 1635645600},
        {"new york spring", 1615705200},
        {"new york autumn", 1636264800},
        {"2037 last int32 second", 2147483647},
        {"2038 past int32", 2147483648},
        {"largest 11 octal digits", (qint64(1) << 33) - 1},
    };
    // The empty one leaves TZ unset. Lord Howe moves its clocks by half an hour, which code that
    // counts on a full hour gets wrong.
    const QByteArray zones[] = {"", "UTC0", "Europe/Berlin", "America/New_York",
                                "Australia/Lord_Howe"};
    for (const QByteArray &zone : zones) {
        const char *zoneName = zone.isEmpty() ? "system zone" : zone.constData();
        for (const Time &t : times) {
            QTest::addRow("%s, %s, octal", zoneName, t.what)
                << zone << t.seconds << int(Encoding::Octal) << true;
            QTest::addRow("%s, %s, pax", zoneName, t.what)
                << zone << t.seconds << int(Encoding::Pax) << true;
        }
        const Time beyondOctal[] = {{"1969 last second", -1},
                                    {"1901", -2145916800},
                                    {"year 1000", -30610224000},
                                    {"year 3000", 32503680000},
                                    {"far future", qint64(1) << 45}};
        for (const Time &t : beyondOctal) {
            QTest::addRow("%s, %s, base-256", zoneName, t.what)
                << zone << t.seconds << int(Encoding::Base256) << true;
            QTest::addRow("%s, %s, pax", zoneName, t.what)
                << zone << t.seconds << int(Encoding::Pax) << true;
        }
        // No calendar arithmetic is safe from overflow out there.
        QTest::addRow("%s, beyond any calendar", zoneName)
            << zone << (qint64(1) << 46) + 1 << int(Encoding::Base256) << false;
        // The limit is tried in both directions: 2^45 seconds, about 1.1 million years, still has
        // to give a date, while one second beyond 2^46 either way must give an invalid one.
        QTest::addRow("%s, before any calendar", zoneName)
            << zone << -(qint64(1) << 46) - 1 << int(Encoding::Pax) << false;
    }
}

// The date of a member is the local time the C library gives for its
// seconds, in every respect a caller can see, however the tar stores it
// and whenever it is asked for.
void tst_MoxTarDates::datesAsConvertedWhenRead()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, seconds);
    QFETCH(int, encoding);
    QFETCH(bool, valid);
    useZone(zone);
    QByteArray bytes = tarWithTime(seconds, Encoding(encoding));
    QBuffer buffer(&bytes);
    MoxTar tar(&buffer);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    const MoxArchiveEntry *entry = tar.directory()->entry(QStringLiteral("file.txt"));
    QVERIFY(entry);
    const QDateTime expected = valid ? QDateTime::fromSecsSinceEpoch(seconds) : QDateTime();
    for (int ask = 0; ask < 2; ++ask) {
        const QDateTime date = entry->date();
        QCOMPARE(date.isValid(), valid);
        QCOMPARE(entry->utcDate().isValid(), valid);
        if (!valid)
            continue;
        // QDateTime's == compares instants alone, so time spec, offset, daylight flag and text are
        // compared one by one below.
        QCOMPARE(entry->utcDate(), expected);
        QCOMPARE(entry->utcDate().timeSpec(), Qt::UTC);
        QCOMPARE(entry->utcDate().toSecsSinceEpoch(), seconds);
        QCOMPARE(date, expected);
        QCOMPARE(date.timeSpec(), expected.timeSpec());
        QCOMPARE(date.toSecsSinceEpoch(), seconds);
        // In Berlin 02:00:00 comes twice on 2021-10-31, at 1635638400 with offset 7200 and at
        // 1635642000 with 3600; the local time alone does not tell the two apart.
        QCOMPARE(date.offsetFromUtc(), expected.offsetFromUtc());
        QCOMPARE(date.isDaylightTime(), expected.isDaylightTime());
        QCOMPARE(date.toString(Qt::ISODate), expected.toString(Qt::ISODate));
        QCOMPARE(date.date(), expected.date());
        QCOMPARE(date.time(), expected.time());
    }
}

// An archive opened after the time zone changed shows its dates in the
// new zone, as one that converted while it was read would.
void tst_MoxTarDates::zoneOfTheOpeningCounts()
{
    // This is 01:00 UTC: 02:00 in Berlin, just back on winter time, but 21:00 of the day before in
    // New York, four hours behind UTC.
    const qint64 seconds = 1635642000;
    QByteArray bytes = tarWithTime(seconds, Encoding::Octal);
    const auto dateIn = [&](const QByteArray &zone) {
        useZone(zone);
        QBuffer buffer(&bytes);
        MoxTar tar(&buffer);
        if (!tar.open(QIODevice::ReadOnly))
            return QString();
        return tar.directory()->entry(QStringLiteral("file.txt"))->date().toString(Qt::ISODate);
    };
    const QString berlin = dateIn("Europe/Berlin");
    const QString newYork = dateIn("America/New_York");
    QCOMPARE(berlin, QStringLiteral("2021-10-31T02:00:00"));
    QCOMPARE(newYork, QStringLiteral("2021-10-30T21:00:00"));
    QCOMPARE(dateIn("Europe/Berlin"), berlin);
}

void tst_MoxTarDates::extractionKeepsTheInstant_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<int>("encoding");
    QTest::newRow("2021, octal") << qint64(1635642000) << int(Encoding::Octal);
    QTest::newRow("1969, base-256") << qint64(-1) << int(Encoding::Base256);
    QTest::newRow("1901, pax") << qint64(-2145916800) << int(Encoding::Pax);
    QTest::newRow("2100, octal") << qint64(4102444800) << int(Encoding::Octal);
}

// Restored times are the seconds the archive holds, in any zone.
void tst_MoxTarDates::extractionKeepsTheInstant()
{
    QFETCH(qint64, seconds);
    QFETCH(int, encoding);
    // Berlin is an hour ahead of UTC at all four instants, so a local time mistaken for UTC would
    // show as a difference of 3600 seconds.
    useZone("Europe/Berlin");
    QTemporaryDir tmp;
    QByteArray bytes = tarWithTime(seconds, Encoding(encoding));
    QBuffer buffer(&bytes);
    MoxTar tar(&buffer);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    QVERIFY(tar.directory()->copyTo(tmp.path(), true, MoxArchive::RestoreTimes));
    const QFileInfo info(tmp.filePath(QStringLiteral("file.txt")));
    QCOMPARE(info.lastModified().toSecsSinceEpoch(), seconds);
    QCOMPARE(MoxTest::readFile(info.filePath()), QByteArray("data"));
}

QTEST_GUILESS_MAIN(tst_MoxTarDates)
#include "tst_moxtardates.moc"
