#include "core/moxlimitediodevice_p.h"

#include <QBuffer>
#include <QProcess>
#include <QTest>

class tst_MoxLimitedIODevice : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void read_data();
    void read();
    void seekBeyondEnd();
    void seekThenReadAll();
    void seekNegative();
    void writeFails();
    void reopen();
    void sequentialFollowsUnderlying();
    void underlyingLeftOpen();

private:
    QBuffer buffer;
};

void tst_MoxLimitedIODevice::init()
{
    buffer.close();
    buffer.setData("0123456789abcdefghij");
    QVERIFY(buffer.open(QIODevice::ReadOnly));
}

void tst_MoxLimitedIODevice::read_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("request");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty window") << qint64(5) << qint64(0) << qint64(10) << QByteArray();
    QTest::newRow("more than length") << qint64(2) << qint64(4) << qint64(100) << QByteArray("2345");
    QTest::newRow("part") << qint64(10) << qint64(5) << qint64(3) << QByteArray("abc");
    QTest::newRow("beyond underlying") << qint64(18) << qint64(10) << qint64(10) << QByteArray("ij");
}

void tst_MoxLimitedIODevice::read()
{
    QFETCH(qint64, start);
    QFETCH(qint64, length);
    QFETCH(qint64, request);
    QFETCH(QByteArray, expected);
    MoxLimitedIODevice dev(&buffer, start, length);
    QVERIFY(dev.isOpen());
    QCOMPARE(dev.openMode(), QIODevice::ReadOnly);
    QCOMPARE(dev.size(), length);
    QCOMPARE(dev.pos(), 0);
    QCOMPARE(dev.read(request), expected);
    if (expected.size() == length)
        QVERIFY(dev.atEnd());
}

void tst_MoxLimitedIODevice::seekBeyondEnd()
{
    MoxLimitedIODevice dev(&buffer, 4, 6);
    QVERIFY(dev.seek(106));
    QCOMPARE(dev.pos(), 6);
    QCOMPARE(dev.read(10), QByteArray());
    QVERIFY(dev.atEnd());
}

void tst_MoxLimitedIODevice::seekThenReadAll()
{
    MoxLimitedIODevice dev(&buffer, 2, 15);
    QVERIFY(dev.seek(10));
    QCOMPARE(dev.readAll(), QByteArray("cdefg"));
    QVERIFY(dev.seek(1));
    QCOMPARE(dev.read(3), QByteArray("345"));
}

void tst_MoxLimitedIODevice::seekNegative()
{
    MoxLimitedIODevice dev(&buffer, 4, 6);
    QVERIFY(!dev.seek(-1));
    QCOMPARE(dev.read(2), QByteArray("45"));
}

void tst_MoxLimitedIODevice::writeFails()
{
    MoxLimitedIODevice dev(&buffer, 0, 5);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".*")));
    QCOMPARE(dev.write("x", 1), qint64(-1));
    QCOMPARE(buffer.data(), QByteArray("0123456789abcdefghij"));
}

void tst_MoxLimitedIODevice::reopen()
{
    MoxLimitedIODevice dev(&buffer, 5, 3);
    QCOMPARE(dev.readAll(), QByteArray("567"));
    dev.close();
    QVERIFY(!dev.isOpen());
    QVERIFY(buffer.isOpen());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("device not open")));
    QCOMPARE(dev.read(1), QByteArray());
    QVERIFY(dev.open(QIODevice::ReadWrite));
    QCOMPARE(dev.openMode(), QIODevice::ReadOnly);
    QVERIFY(dev.seek(0));
    QCOMPARE(dev.readAll(), QByteArray("567"));
}

void tst_MoxLimitedIODevice::sequentialFollowsUnderlying()
{
    MoxLimitedIODevice dev(&buffer, 0, 5);
    QVERIFY(!dev.isSequential());
    QProcess process;
    MoxLimitedIODevice onProcess(&process, 0, 5);
    QVERIFY(onProcess.isSequential());
}

void tst_MoxLimitedIODevice::underlyingLeftOpen()
{
    {
        MoxLimitedIODevice dev(&buffer, 0, 3);
        dev.readAll();
    }
    QVERIFY(buffer.isOpen());
    QCOMPARE(buffer.read(2), QByteArray("34"));
}

QTEST_GUILESS_MAIN(tst_MoxLimitedIODevice)
#include "tst_moxlimitediodevice.moc"
