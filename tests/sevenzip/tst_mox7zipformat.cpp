// The header cursor, the streams-information parsers, BCJ2 and the time
// conversion, driven on hand-made bytes.
#include "sevenzip/mox7zip_p.h"
#include "sevenzip/mox7zipbcj2_p.h"

#include <QTest>

// Parses short hex strings written out by hand and compares the values, the cursor position and
// the failure flags with what the 7z layout prescribes. The header tests wrap their bytes in a
// Cursor, which points a parser's input at them, then call one reading method and look at the
// state it leaves in the parser. Position matters as much as value, since each reader starts where
// the last one stopped. BCJ2 decoding, time conversion and the dictionary byte need no header and
// are called directly.
class tst_Mox7ZipFormat : public QObject
{
    Q_OBJECT
private slots:
    void readNumber_data();
    void readNumber();
    void writeNumberRoundTrip_data();
    void writeNumberRoundTrip();
    void bitVector();
    void definedVector_data();
    void definedVector();
    void packInfoWithoutCrc();
    void simpleFolder();
    void folderWithoutPackedStream();
    void substreamSizes();
    void streamsInfoParts_data();
    void streamsInfoParts();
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

// Keeps the bytes and the parser that reads them together. The parser gets a bare pointer into
// data, so data must stay unmodified and alive for as long as d reads; being declared first, it is
// also destroyed last.
struct Cursor
{
    explicit Cursor(const QByteArray &bytes) : data(bytes), d(nullptr)
    {
        d.in.buffer = data.constData();
        d.in.end = quint64(data.size());
    }
    QByteArray data;
    Mox7ZipPrivate d;
};

struct Substream
{
    quint64 size;
    bool crcDefined;
    quint32 crc;
    // The CRC takes part even when it is not defined, so expected lists give 0 there and the walk
    // has to deliver 0 as well.
    bool operator==(const Substream &o) const
    {
        return size == o.size && crcDefined == o.crcDefined && crc == o.crc;
    }
};

// Flattens the folders into one list in header order. The walk has two levels: nextFolder() must
// succeed before nextSubstream() is asked, and the latter returns false once that folder is used
// up.
QList<Substream> substreamsOf(const Mox7ZipPrivate &d)
{
    QList<Substream> all;
    Mox7ZipPrivate::FolderWalk walk(&d);
    while (walk.nextFolder()) {
        Substream s;
        while (walk.nextSubstream(&s.size, &s.crcDefined, &s.crc))
            all.append(s);
    }
    return all;
}

} // namespace

// The leading one bits of the first byte tell how many bytes follow, lowest first, and the bits
// left over in it are the topmost part of the value. 81 02 has one following byte, 02, and a top
// part of 1, giving 0x102; C1 FF FF has two and a top part of 1, giving 0x1FFFF. C0 34 promises
// two bytes but brings one, so it reads as 0 and consumes nothing.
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
    QCOMPARE(c.d.in.pos, consumed);
    // A number takes at least one byte, so a row with 0 consumed is one that must be flagged as
    // truncated.
    QCOMPARE(c.d.in.truncated, consumed == 0);
}

// The shortest form is expected. 0x80 no longer fits the seven bits of a single byte and becomes
// 80 80. 2^40 needs one bit more than five bytes hold; F9 is five leading ones, a zero and the
// bits 01, which carry that bit.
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
    // Reads the expected bytes, not the written ones, so reader and writer are each held to the
    // table and cannot agree on a shared mistake.
    Cursor c(bytes);
    QCOMPARE(c.d.readNumber(), value);
}

void tst_Mox7ZipFormat::bitVector()
{
    // Bits count from the top of each byte: FF sets items 0 to 7, and 40 clears item 8 and sets
    // item 9. Ten items take two bytes.
    Cursor c(QByteArray::fromHex("FF40 7F"));
    quint64 offset = 99;
    QVERIFY(c.d.skipBitVector(10, &offset));
    QCOMPARE(offset, quint64(0));
    QCOMPARE(c.d.in.pos, quint64(2));
    // Bits past the tenth, set in the byte that follows, are not counted.
    QCOMPARE(c.d.in.countBits(0, 10), quint64(9));
    // Eight bits from FF, one from 40 and seven from 7F.
    QCOMPARE(c.d.in.countBits(0, 24), quint64(16));
    QVERIFY(c.d.in.bitAt(0, 7));
    QVERIFY(!c.d.in.bitAt(0, 8));
    QVERIFY(c.d.in.bitAt(0, 9));
    // A bit beyond the header reads as clear instead of past the buffer.
    QVERIFY(!c.d.in.bitAt(0, 24));
    // More items than the header could hold: nothing is passed over.
    Cursor shortOne(QByteArray::fromHex("FF"));
    QVERIFY(!shortOne.d.skipBitVector(9, &offset));
    QVERIFY(shortOne.d.in.truncated);
    QCOMPARE(shortOne.d.in.pos, quint64(0));
}

// A first byte other than 0 means that every item has a value; after 0 comes a bit vector telling
// which do. An external flag follows if the caller expects one, then four bytes, lowest first, for
// each defined item only. A0 is 101 in its top bits, so of three items the first and third take 5
// and 6 and the second has none.
void tst_Mox7ZipFormat::definedVector_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("items");
    QTest::addColumn<bool>("external");
    QTest::addColumn<QList<quint64>>("values"); // ~0: not defined
    QTest::addColumn<bool>("ok");
    const quint64 none = ~quint64(0);
    QTest::newRow("all defined") << QByteArray::fromHex("01 01000000 02000000") << 2 << false
                                 << QList<quint64>{1, 2} << true;
    QTest::newRow("some defined") << QByteArray::fromHex("00 A0 05000000 06000000") << 3 << false
                                  << QList<quint64>{5, none, 6} << true;
    QTest::newRow("with the external flag")
        << QByteArray::fromHex("00 40 00 07000000") << 2 << true << QList<quint64>{none, 7} << true;
    QTest::newRow("external values refused")
        << QByteArray::fromHex("01 01 00000000") << 1 << true << QList<quint64>{} << false;
    // Values for more items than the header holds fail before anything is read.
    QTest::newRow("values missing")
        << QByteArray::fromHex("01 01000000") << 2 << false << QList<quint64>{} << false;
    // Needs 4000000000 bytes of values where four are present, so the count must be checked
    // against the header before it is used for anything.
    QTest::newRow("a billion items")
        << QByteArray::fromHex("01 00000000") << 1000000000 << false << QList<quint64>{} << false;
    QTest::newRow("bits missing") << QByteArray::fromHex("00 FF") << 9 << false << QList<quint64>{}
                                  << false;
}

void tst_Mox7ZipFormat::definedVector()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, items);
    QFETCH(bool, external);
    QFETCH(QList<quint64>, values);
    QFETCH(bool, ok);
    Cursor c(bytes);
    Mox7ZipPrivate::DefinedVector v;
    QCOMPARE(c.d.readDefinedVector(quint64(items), 4, external, &v), ok);
    if (!ok)
        return;
    // Success leaves the cursor behind the values, ready for the next property; the reader below
    // finds them again through what v recorded.
    QCOMPARE(c.d.in.pos, quint64(bytes.size()));
    Mox7ZipPrivate::DefinedReader reader(c.d.in, v, 4);
    for (quint64 expected : std::as_const(values)) {
        quint64 value;
        const bool defined = reader.next(&value);
        QCOMPARE(defined, expected != ~quint64(0));
        // An undefined item must set the value to 0, not leave it untouched: value starts out
        // uninitialized here.
        QCOMPARE(value, defined ? expected : 0);
    }
}

void tst_Mox7ZipFormat::packInfoWithoutCrc()
{
    // Pack position 0, two streams, the size property 09 with sizes 5 and 7, and the end mark 00.
    // The leading 06 that announces pack info is absent, as readPackInfo() starts behind it.
    Cursor c(QByteArray::fromHex("00 02 09 05 07 00"));
    QVERIFY(c.d.readPackInfo());
    QCOMPARE(c.d.streams.numPackStreams, quint64(2));
    QCOMPARE(c.d.in.pos, quint64(6));
    // packSizes is the offset of the sizes in the header, not a list of them. Reading them through
    // a copy of the cursor leaves the parser's own position alone.
    Mox7ZipPrivate::Cursor sizes = c.d.in;
    sizes.pos = c.d.streams.packSizes;
    QCOMPARE(sizes.readNumber(), quint64(5));
    QCOMPARE(sizes.readNumber(), quint64(7));
}

void tst_Mox7ZipFormat::simpleFolder()
{
    // One coder; 21 says that its ID is one byte long and that properties follow; the ID is 21,
    // then one property byte, 18. The folder has a single input that no other coder feeds, so the
    // packed stream list {0} is implied and not stored.
    Cursor c(QByteArray::fromHex("01 21 21 01 18"));
    Mox7ZipPrivate::Folder f;
    QVERIFY(Mox7ZipPrivate::readFolder(c.d.in, &f));
    QCOMPARE(f.coders.size(), 1);
    QCOMPARE(f.coders.at(0).methodID, quint64(0x21));
    QCOMPARE(f.coders.at(0).properties, QList<unsigned char>{0x18});
    QVERIFY(f.inIndexes.isEmpty());
    QCOMPARE(f.packedStreams, QList<quint64>{0});
    // Read again into the same folder, a record leaves nothing of the last.
    Cursor copy(QByteArray::fromHex("01 01 00"));
    QVERIFY(Mox7ZipPrivate::readFolder(copy.d.in, &f));
    QCOMPARE(f.coders.size(), 1);
    QCOMPARE(f.coders.at(0).methodID, quint64(0));
    QVERIFY(f.coders.at(0).properties.isEmpty());
}

// In the coder's flag byte 11, the low 1 is the length of the ID and the 10 announces explicit
// counts of inputs and outputs, here 0 and 1.
void tst_Mox7ZipFormat::folderWithoutPackedStream()
{
    // One coder of no input and one output: it would decode nothing at all.
    Cursor c(QByteArray::fromHex("01 11 00 00 01"));
    Mox7ZipPrivate::Folder f;
    QVERIFY(!Mox7ZipPrivate::readFolder(c.d.in, &f));
}

void tst_Mox7ZipFormat::substreamSizes()
{
    // One Copy folder of output size 100 split into 10, 20 and the rest,
    // then one CRC per substream.
    Cursor c(QByteArray::fromHex("06 00 01 09 64 00 07 0B 01 00 01 01 00 0C 64 00"
                                 "08 0D 03 09 0A 14 0A 01 01000000 02000000 03000000 00 00"));
    QVERIFY2(c.d.readStreamsInfo(), qPrintable(c.d.headerError));
    QCOMPARE(c.d.streams.numSubstreams, quint64(3));
    // Just the sizes 0A and 14 are stored; the last substream gets what remains of the folder, 100
    // - 10 - 20 = 70.
    QCOMPARE(substreamsOf(c.d), (QList<Substream>{{10, true, 1}, {20, true, 2}, {70, true, 3}}));
}

// Rows are put together from whole parts, so each bad one differs from a good header in one
// respect. Parts may come once each and in the order pack info, folders, substreams, of which the
// last may be left out.
void tst_Mox7ZipFormat::streamsInfoParts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error"); // empty: reads
    // Two packed streams of one byte, two Copy folders of one byte each.
    const QByteArray pack = QByteArray::fromHex("06 00 02 09 01 01 00");
    const QByteArray unpack = QByteArray::fromHex("07 0B 02 00 01 01 00 01 01 00 0C 01 01 00");
    const QByteArray oneFolder = QByteArray::fromHex("07 0B 01 00 01 01 00 0C 01 00");
    const QByteArray sub = QByteArray::fromHex("08 0D 01 01 00");
    const QByteArray end(1, '\0');
    const QString order =
        "The streams information of the header repeats a part or has them out of order";
    QTest::newRow("in order") << pack + unpack + sub + end << "";
    QTest::newRow("no substreams information") << pack + unpack + end << "";
    // A second folder list with fewer folders left the substream counts of
    // the first one indexing past the folders.
    QTest::newRow("folders again after the substreams")
        << pack + unpack + sub + oneFolder + end << order;
    QTest::newRow("folders twice") << pack + unpack + oneFolder + end << order;
    QTest::newRow("pack info twice") << pack + pack + unpack + end << order;
    QTest::newRow("pack info after the folders") << unpack + pack + end << order;
    QTest::newRow("substreams twice") << pack + unpack + sub + sub + end << order;
    QTest::newRow("substreams before the folders")
        << pack + QByteArray::fromHex("08 00") + unpack + end << order;
    QTest::newRow("counts twice") << pack + unpack +
                                         QByteArray::fromHex("08 0D 02 00 0D 00 02 09 01 00") + end
                                  << "The substreams information repeats its counts";
    QTest::newRow("CRCs twice")
        << pack + unpack + QByteArray::fromHex("08 0A 01 01000000 02000000 0A 01 00 00") + end
        << "The substreams information repeats its CRCs";
    // Each Copy folder takes one packed stream, so two folders cannot be served by one.
    QTest::newRow("more folders than packed streams")
        << QByteArray::fromHex("06 00 01 09 01 00") + unpack + end
        << "The folders of the header do not match its streams";
    QTest::newRow("folders without pack info")
        << unpack + end << "The folders of the header do not match its streams";
    // The first folder yields one byte but its first substream claims two; the size of the second,
    // found by subtraction, would wrap around below zero.
    QTest::newRow("substream sizes beyond the folder")
        << pack + unpack + QByteArray::fromHex("08 0D 02 01 09 02 00") + end
        << "The folders of the header do not match its streams";
    // Claims 16 folders with 12 bytes left after the count. The next row claims 32 packed streams
    // with 5 bytes left.
    QTest::newRow("more folders than bytes")
        << pack + QByteArray::fromHex("07 0B 10 00 01 01 00 01 01 00 0C 01 01 00") + end
        << "The header lists more folders than it can hold";
    QTest::newRow("more packed streams than bytes")
        << QByteArray::fromHex("06 00 20 09 01 01 00") + end
        << "The header lists more packed streams than it can hold";
}

void tst_Mox7ZipFormat::streamsInfoParts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    Cursor c(bytes);
    QCOMPARE(c.d.readStreamsInfo(), error.isEmpty());
    // Compares the whole message, so a header refused for a different reason than the row names
    // fails too; success must leave it empty.
    QCOMPARE(c.d.headerError, error);
    if (error.isEmpty()) {
        QCOMPARE(c.d.in.pos, quint64(bytes.size()));
        // Both good rows give the same list, since a folder without substreams information counts
        // as one substream of its full size.
        QCOMPARE(substreamsOf(c.d), (QList<Substream>{{1, false, 0}, {1, false, 0}}));
    }
}

void tst_Mox7ZipFormat::unknownPropertySkipped()
{
    // An unknown property of 3 bytes inside the pack info is passed over.
    Cursor c(QByteArray::fromHex("00 01 09 05 16 03 AA BB CC 00"));
    QVERIFY(c.d.readPackInfo());
    // The end mark behind the skipped bytes has been consumed as well, which shows that the skip
    // landed exactly on it.
    QCOMPARE(c.d.in.pos, quint64(10));
}

void tst_Mox7ZipFormat::findPropertyStopsAtEndOfHeader()
{
    // An unknown property whose size runs past the end, and a header that
    // stops before the property looked for: both fail instead of spinning.
    Cursor past(QByteArray::fromHex("16 7F 00"));
    QVERIFY(!past.d.findProperty(Mox7ZipPrivate::kSize));
    // Two properties of size 0: skipping their data moves nothing, so progress comes from reading
    // the ID and size alone.
    Cursor ends(QByteArray::fromHex("16 00 16 00"));
    QVERIFY(!ends.d.findProperty(Mox7ZipPrivate::kSize));
    QVERIFY(ends.d.in.truncated);
}

// The range coder stream opens with a zero byte and four code bytes. In the first row the E8 is
// taken as converted, so its operand comes from the call stream, highest byte first, as the
// absolute target 0x1000. The decoder subtracts the position after the operand, 6, and writes
// 0xFFA lowest byte first: FA 0F 00 00. The four zeros left in the main stream follow unchanged.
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
    // Holds E8, E9 and 0F 8x candidates, yet the call stream can be empty because an operand is
    // fetched only for a candidate decoded as 1.
    QTest::newRow("nothing converted")
        << code << QByteArray() << QByteArray::fromHex("0000000000") << code;
}

void tst_Mox7ZipFormat::bcj2()
{
    QFETCH(QByteArray, mainStream);
    QFETCH(QByteArray, call);
    QFETCH(QByteArray, rc);
    QFETCH(QByteArray, expected);
    // Only an E8 is converted in these rows; E9 and 0F 8x would take their operands from this
    // stream.
    const QByteArray jump;
    Mox7ZipBcj2Decoder decoder(mainStream, call, jump, rc);
    QByteArray out;
    // The limit is well above the 10 and 12 bytes expected, so decoding has to end with the main
    // stream and not at the limit.
    QVERIFY(decoder.decode(1000, &out));
    QCOMPARE(out.toHex(), expected.toHex());
}

// Each row spoils one thing in the converted call above: two of the four operand bytes, two of the
// five opening range coder bytes, or room for 4 bytes where 10 come out.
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

// A FILETIME counts steps of 100 ns from 1601, so 1970 lies at 116444736000000000 and a second is
// 10000000 steps. Times before 1970 need a signed result although the input is unsigned, and
// 5000000000 seconds is more than 32 bits hold.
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
    // The way back is exact because the rows are whole seconds; a fraction would be lost in the
    // first conversion.
    QCOMPARE(Mox7ZipPrivate::secondsToFiletime(seconds), filetime);
}

// LZMA2 codes a dictionary size in one byte b as 2 or 3, for even or odd b, shifted left by b / 2
// + 11. So 8 is 2 << 15 = 64 KiB, 9 is 3 << 15 = 96 KiB and 22 is 2 << 22 = 8 MiB. Smaller sizes
// are raised to 64 KiB here, and 40, the highest code, takes what lies beyond the scale.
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
