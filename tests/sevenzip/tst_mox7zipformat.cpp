// The header cursor, the streams-information parsers, BCJ2 and the time
// conversion, driven on hand-made bytes.
#include "sevenzip/mox7zip_p.h"
#include "sevenzip/mox7zipbcj2_p.h"

#include <QTest>

class tst_Mox7ZipFormat : public QObject
{
    Q_OBJECT
private slots:
    void readNumber_data();
    void readNumber();
    void writeNumberRoundTrip_data();
    void writeNumberRoundTrip();
    void boolVector();
    void packInfoWithoutCrc();
    void simpleFolder();
    void substreamSizes();
    void unknownPropertySkipped();
    void findPropertyStopsAtEndOfHeader();
    void bcj2_data();
    void bcj2();
    void bcj2RunsOut_data();
    void bcj2RunsOut();
    void filetime_data();
    void filetime();
    void dictionaryByte_data();
    void dictionaryByte();
};

namespace {

struct Cursor
{
    explicit Cursor(const QByteArray &bytes) : data(bytes), d(nullptr)
    {
        d.buffer = data.constData();
        d.bufferEnd = quint64(data.size());
    }
    QByteArray data;
    Mox7ZipPrivate d;
};

} // namespace

void tst_Mox7ZipFormat::readNumber_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<quint64>("consumed");
    QTest::newRow("one byte") << QByteArray::fromHex("7F") << quint64(0x7F) << quint64(1);
    QTest::newRow("two bytes") << QByteArray::fromHex("8102000000000000") << quint64(0x102)
                               << quint64(2);
    // A valid number at the very end of the header reads as itself.
    QTest::newRow("two bytes at the end")
        << QByteArray::fromHex("8102") << quint64(0x102) << quint64(2);
    QTest::newRow("three bytes") << QByteArray::fromHex("C03412") << quint64(0x1234) << quint64(3);
    QTest::newRow("high bits in first byte")
        << QByteArray::fromHex("C1FFFF") << quint64(0x1FFFF) << quint64(3);
    QTest::newRow("nine bytes") << QByteArray::fromHex("FF0102030405060708")
                                << quint64(0x0807060504030201) << quint64(9);
    QTest::newRow("cut short") << QByteArray::fromHex("C034") << quint64(0) << quint64(0);
    QTest::newRow("nothing") << QByteArray() << quint64(0) << quint64(0);
}

void tst_Mox7ZipFormat::readNumber()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint64, value);
    QFETCH(quint64, consumed);
    Cursor c(bytes);
    QCOMPARE(c.d.readNumber(), value);
    QCOMPARE(c.d.bufferPos, consumed);
    QCOMPARE(c.d.truncated, consumed == 0);
}

void tst_Mox7ZipFormat::writeNumberRoundTrip_data()
{
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("0x7F") << quint64(0x7F) << QByteArray::fromHex("7F");
    QTest::newRow("0x80") << quint64(0x80) << QByteArray::fromHex("8080");
    QTest::newRow("300") << quint64(300) << QByteArray::fromHex("812C");
    QTest::newRow("2^40") << (quint64(1) << 40) << QByteArray::fromHex("F90000000000");
    QTest::newRow("max") << ~quint64(0) << QByteArray::fromHex("FFFFFFFFFFFFFFFFFF");
}

void tst_Mox7ZipFormat::writeNumberRoundTrip()
{
    QFETCH(quint64, value);
    QFETCH(QByteArray, bytes);
    Mox7ZipPrivate w(nullptr);
    w.writeNumber(value);
    QCOMPARE(w.header.toHex(), bytes.toHex());
    Cursor c(bytes);
    QCOMPARE(c.d.readNumber(), value);
}

void tst_Mox7ZipFormat::boolVector()
{
    Cursor c(QByteArray::fromHex("FF40"));
    QList<bool> v;
    c.d.readBoolVector(10, v);
    QCOMPARE(v.size(), 10);
    QCOMPARE(v.count(true), 9);
    QVERIFY(!v.at(8));
    QVERIFY(v.at(9));
    QCOMPARE(c.d.bufferPos, quint64(2));
    // More items than the header could hold read nothing.
    Cursor shortOne(QByteArray::fromHex("FF"));
    QList<bool> w;
    shortOne.d.readBoolVector(9, w);
    QVERIFY(w.isEmpty());
    QVERIFY(shortOne.d.truncated);
}

void tst_Mox7ZipFormat::packInfoWithoutCrc()
{
    Cursor c(QByteArray::fromHex("00 02 09 05 07 00"));
    QVERIFY(c.d.readPackInfo());
    QCOMPARE(c.d.packSizes, (QList<quint64>{5, 7}));
    QCOMPARE(c.d.packCRCsDefined, (QList<bool>{false, false}));
}

void tst_Mox7ZipFormat::simpleFolder()
{
    Cursor c(QByteArray::fromHex("01 21 21 01 18"));
    std::unique_ptr<Mox7ZipPrivate::Folder> f(c.d.readFolder());
    QVERIFY(f);
    QCOMPARE(f->coders.size(), 1);
    QCOMPARE(f->coders.at(0)->methodID, quint64(0x21));
    QCOMPARE(f->coders.at(0)->properties, QList<unsigned char>{0x18});
    QVERIFY(f->inIndexes.isEmpty());
    QCOMPARE(f->packedStreams, QList<quint64>{0});
}

void tst_Mox7ZipFormat::substreamSizes()
{
    // One folder of output size 100 split into 10, 20 and the rest, then
    // one CRC per substream.
    Cursor c(QByteArray::fromHex("0D 03 09 0A 14 0A 01 01000000 02000000 03000000 00"));
    auto folder = new Mox7ZipPrivate::Folder;
    folder->coders.append(new Mox7ZipPrivate::CoderInfo);
    folder->packedStreams.append(0);
    folder->unpackSizes.append(100);
    c.d.folders.append(folder);
    QVERIFY(c.d.readSubStreamsInfo());
    QCOMPARE(c.d.unpackSizes, (QList<quint64>{10, 20, 70}));
    QCOMPARE(c.d.digests, (QList<quint32>{1, 2, 3}));
    QCOMPARE(c.d.digestsDefined, (QList<bool>{true, true, true}));
}

void tst_Mox7ZipFormat::unknownPropertySkipped()
{
    // An unknown property of 3 bytes inside the pack info is passed over.
    Cursor c(QByteArray::fromHex("00 01 09 05 16 03 AA BB CC 00"));
    QVERIFY(c.d.readPackInfo());
    QCOMPARE(c.d.bufferPos, quint64(10));
}

void tst_Mox7ZipFormat::findPropertyStopsAtEndOfHeader()
{
    // An unknown property whose size runs past the end, and a header that
    // stops before the property looked for: both fail instead of spinning.
    Cursor past(QByteArray::fromHex("16 7F 00"));
    QVERIFY(!past.d.findProperty(Mox7ZipPrivate::kSize));
    Cursor ends(QByteArray::fromHex("16 00 16 00"));
    QVERIFY(!ends.d.findProperty(Mox7ZipPrivate::kSize));
    QVERIFY(ends.d.truncated);
}

void tst_Mox7ZipFormat::bcj2_data()
{
    QTest::addColumn<QByteArray>("mainStream");
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<QByteArray>("rc");
    QTest::addColumn<QByteArray>("expected");
    // A code value at the top of the range decodes the first candidate as 1.
    QTest::newRow("converted call")
        << QByteArray::fromHex("90E800000000") << QByteArray::fromHex("00001000")
        << QByteArray::fromHex("00FFFFFFFF") << QByteArray::fromHex("90E8FA0F000000000000");
    // A code value of 0 decodes every candidate as 0: a plain copy.
    const QByteArray code = QByteArray::fromHex("E8 01 02 E9 0F 85 33 0F 0F 8F 85 E8");
    QTest::newRow("nothing converted")
        << code << QByteArray() << QByteArray::fromHex("0000000000") << code;
}

void tst_Mox7ZipFormat::bcj2()
{
    QFETCH(QByteArray, mainStream);
    QFETCH(QByteArray, call);
    QFETCH(QByteArray, rc);
    QFETCH(QByteArray, expected);
    const QByteArray jump;
    Mox7ZipBcj2Decoder decoder(mainStream, call, jump, rc);
    QByteArray out;
    QVERIFY(decoder.decode(1000, &out));
    QCOMPARE(out.toHex(), expected.toHex());
}

void tst_Mox7ZipFormat::bcj2RunsOut_data()
{
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<QByteArray>("rc");
    QTest::addColumn<quint64>("maxSize");
    QTest::newRow("call stream short")
        << QByteArray::fromHex("0000") << QByteArray::fromHex("00FFFFFFFF") << quint64(100);
    QTest::newRow("range coder short")
        << QByteArray::fromHex("00001000") << QByteArray::fromHex("00FF") << quint64(100);
    QTest::newRow("output beyond its size")
        << QByteArray::fromHex("00001000") << QByteArray::fromHex("00FFFFFFFF") << quint64(4);
}

void tst_Mox7ZipFormat::bcj2RunsOut()
{
    QFETCH(QByteArray, call);
    QFETCH(QByteArray, rc);
    QFETCH(quint64, maxSize);
    const QByteArray mainStream = QByteArray::fromHex("90E800000000");
    const QByteArray jump;
    Mox7ZipBcj2Decoder decoder(mainStream, call, jump, rc);
    QByteArray out;
    QVERIFY(!decoder.decode(maxSize, &out));
}

void tst_Mox7ZipFormat::filetime_data()
{
    QTest::addColumn<quint64>("filetime");
    QTest::addColumn<qint64>("seconds");
    QTest::newRow("epoch") << quint64(116444736000000000ULL) << qint64(0);
    QTest::newRow("one second") << quint64(116444736010000000ULL) << qint64(1);
    QTest::newRow("before 1970") << quint64(116444736000000000ULL - 315360000ULL * 10000000ULL)
                                 << qint64(-315360000);
    QTest::newRow("after 2106") << quint64(116444736000000000ULL + 5000000000ULL * 10000000ULL)
                                << qint64(5000000000LL);
}

void tst_Mox7ZipFormat::filetime()
{
    QFETCH(quint64, filetime);
    QFETCH(qint64, seconds);
    QCOMPARE(Mox7ZipPrivate::filetimeToSeconds(filetime), seconds);
    QCOMPARE(Mox7ZipPrivate::secondsToFiletime(seconds), filetime);
}

void tst_Mox7ZipFormat::dictionaryByte_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<int>("byte");
    QTest::newRow("tiny") << quint64(2) << 8;
    QTest::newRow("64 KiB") << quint64(65536) << 8;
    QTest::newRow("96 KiB") << quint64(98304) << 9;
    QTest::newRow("128 KiB") << quint64(131072) << 10;
    QTest::newRow("8 MiB") << quint64(8 << 20) << 22;
    QTest::newRow("beyond") << (quint64(1) << 40) << 40;
}

void tst_Mox7ZipFormat::dictionaryByte()
{
    QFETCH(quint64, size);
    QFETCH(int, byte);
    QCOMPARE(int(Mox7ZipPrivate::lzma2DictionaryByte(size)), byte);
}

QTEST_GUILESS_MAIN(tst_Mox7ZipFormat)
#include "tst_mox7zipformat.moc"
