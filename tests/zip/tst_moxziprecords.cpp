#include "zip/moxziprecords_p.h"

#include <QProcess>
#include <QTest>

#include <ctime>

// The DOS time converter reuses UTC offsets per hour: it must give what a
// direct local-time conversion gives, also on the days the offset changes.
class tst_MoxZipRecords : public QObject
{
    Q_OBJECT
private slots:
    void dosTimesAsLocalTime_data();
    void dosTimesAsLocalTime();
    void codePage437AsPythonDecodesIt();
};

void tst_MoxZipRecords::dosTimesAsLocalTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("day");
    QTest::newRow("Berlin, spring") << QByteArray("Europe/Berlin") << QDate(2021, 3, 28);
    QTest::newRow("Berlin, autumn") << QByteArray("Europe/Berlin") << QDate(2021, 10, 31);
    QTest::newRow("Lord Howe, half hour") << QByteArray("Australia/Lord_Howe") << QDate(2021, 4, 4);
    QTest::newRow("UTC") << QByteArray("UTC") << QDate(2021, 3, 28);
}

void tst_MoxZipRecords::dosTimesAsLocalTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, day);
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
    // The zone is in force: the offset changes during the day.
    if (zone != "UTC")
        QVERIFY(QDateTime(day, QTime(0, 30)).offsetFromUtc() !=
                QDateTime(day, QTime(23, 30)).offsetFromUtc());
    MoxZipRecords::DosTimeConverter converter;
    const quint16 date = quint16(((day.year() - 1980) << 9) | (day.month() << 5) | day.day());
    for (int hour = 0; hour < 24; ++hour) {
        for (int minute = 0; minute < 60; ++minute) {
            for (int second = 0; second < 60; second += 14) {
                const quint16 time = quint16((hour << 11) | (minute << 5) | (second >> 1));
                const QDateTime direct(day, QTime(hour, minute, second));
                const qint32 expected = direct.isValid() ? qint32(direct.toSecsSinceEpoch()) : -1;
                QCOMPARE(converter.toUnixTime(time, date), expected);
            }
        }
    }
    // Fields that make no date or time.
    QCOMPARE(converter.toUnixTime(0, 0), -1);
    QCOMPARE(converter.toUnixTime(quint16(30), date), -1); // 60 seconds
    QCOMPARE(converter.toUnixTime(quint16(25 << 11), date), -1);
    qputenv("TZ", saved);
    tzset();
}

// The table of the upper half against Python's cp437 codec; bytes that
// are not UTF-8 all go through it, each to a character of its own.
void tst_MoxZipRecords::codePage437AsPythonDecodesIt()
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys\n"
                                 "sys.stdout.buffer.write(bytes(range(1, 256)).decode('cp437')"
                                 ".encode('utf-8'))\n")});
    QVERIFY2(python.waitForFinished() && python.exitCode() == 0, "python3 did not run");
    const QString expected = QString::fromUtf8(python.readAllStandardOutput());
    QByteArray all;
    for (int byte = 1; byte < 256; ++byte)
        all.append(char(byte));
    const QString decoded = MoxZipRecords::decodeName(all, QByteArray());
    QCOMPARE(decoded.size(), 255);
    // Python maps the control bytes to themselves, as the library does.
    QCOMPARE(decoded, expected);
}

QTEST_GUILESS_MAIN(tst_MoxZipRecords)
#include "tst_moxziprecords.moc"
