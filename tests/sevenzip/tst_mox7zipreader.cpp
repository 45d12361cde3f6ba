/*
 * Checks how Mox7Zip reads 7z archives from two sources: real ones that 7zz packs from a small
 * file tree, and ones whose headers are put together here byte by byte to reach cases 7zz does not
 * write. archiveWith() wraps a header in a valid signature header, and encodedArchive() first
 * compresses it, so that errors are met in the parser and not at a checksum. Tests then open the
 * result and compare listing, contents and error text. They share one temporary directory and one
 * source tree, made before the first test. The memory test has to run first because it measures
 * the peak of the whole process.
 */
#include "sevenziptest.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtEndian>

#include <lzma.h>

#include <memory>

#include <sys/resource.h>

using namespace MoxTest;
using namespace SevenZipTest;

namespace {

// A signature header in front of \a next, with correct CRCs unless changed afterwards.
QByteArray archiveWith(const QByteArray &next, qint64 offset = 0, quint64 size = quint64(-1),
                       char minorVersion = 4)
{
    // The three values stand at 0, 8 and 16 here and land at bytes 12, 20 and 28 of the file,
    // behind eight bytes of signature and version and four of CRC. So the signature header ends at
    // byte 32, the position callers use for packed data.
    QByteArray fields(20, 0);
    qToLittleEndian<qint64>(offset, fields.data());
    // The default size of -1 means the real size of next. Another value lets a header claim more
    // than follows it, while the CRC below still covers the bytes really given.
    qToLittleEndian<quint64>(size == quint64(-1) ? quint64(next.size()) : size, fields.data() + 8);
    qToLittleEndian<quint32>(crc32Bytes(next), fields.data() + 16);
    // The length is passed because the string holds a zero byte, at which the constructor would
    // otherwise stop. The last byte is then replaced by the version asked for.
    QByteArray a("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    a[7] = minorVersion;
    QByteArray crc(4, 0);
    // This CRC covers the twenty bytes of fields, so it can be taken only once all three values
    // are in place.
    qToLittleEndian<quint32>(crc32Bytes(fields), crc.data());
    // A positive offset leaves that many zero bytes between byte 32 and the header. Callers
    // overwrite this gap with packed data of the same length, so nothing moves. A negative offset
    // leaves no gap and stands just in the field.
    return a + crc + fields + QByteArray(qMax<qint64>(0, offset), 0) + next;
}

// The header's variable-length number.
QByteArray sevenZipNumber(quint64 v)
{
    // Counts the bytes that follow the first. With n of them, 7 * (n + 1) bits fit, up to n = 7;
    // larger values take eight. For 300 one is needed, since 300 is at least 128 but below 16384,
    // and the result is 81 2C.
    int extra = 0;
    while (extra < 8 && v >= (quint64(1) << (7 * (extra + 1))))
        ++extra;
    // The number of leading one bits tells a reader how many bytes follow: none gives 00, one
    // gives 80, eight give FF.
    QByteArray b(1, char(extra == 8 ? 0xFF : (0xFF00 >> extra) & 0xFF));
    // The bits of v above the following bytes share the first byte with the marker: 300 >> 8 is 1,
    // which turns 80 into 81. With eight bytes there is no room left, and a shift by 64 would be
    // undefined.
    if (extra < 8)
        b[0] = char(uchar(b.at(0)) | uchar(v >> (8 * extra)));
    // The rest goes lowest byte first, the reverse of how the first byte holds the top bits.
    for (int i = 0; i < extra; ++i)
        b.append(char(uchar(v >> (8 * i))));
    return b;
}

// \a header LZMA2-compressed behind a small encoded header, as writers store
// it: a few kilobytes of file may describe a header of many megabytes.
QByteArray encodedArchive(const QByteArray &header)
{
    // The stream is raw LZMA2 without a container, so nothing in it tells its sizes or dictionary.
    // The small header built below has to supply them: packed size, dictionary property, unpacked
    // size and the CRC of the unpacked header.
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    // Must agree with the property byte in the small header, where 22 is written as 16 in hex: 2
    // << (22 / 2 + 11) is 8 MiB. Change one and the other has to follow.
    options.dict_size = 1 << 23; // property byte 22
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // The encoder fails when its output does not fit. The extra sixteenth and the 4096 bytes leave
    // room for headers that hardly compress or are very short.
    QByteArray packed(header.size() + header.size() / 16 + 4096, 0);
    size_t packedSize = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t *>(header.data()),
                               size_t(header.size()), reinterpret_cast<uint8_t *>(packed.data()),
                               &packedSize, size_t(packed.size())) != LZMA_OK)
        return QByteArray();
    // Has to be cut before the size is used: it goes into the small header and is also the offset
    // of that header behind byte 32.
    packed.truncate(qsizetype(packedSize));
    QByteArray small = QByteArray::fromHex("17 06 00 01 09");
    small += sevenZipNumber(quint64(packed.size()));
    small += QByteArray::fromHex("00 07 0B 01 00 01 21 21 01 16 0C");
    small += sevenZipNumber(quint64(header.size()));
    small += QByteArray::fromHex("0A 01");
    QByteArray crc(4, 0);
    qToLittleEndian<quint32>(crc32Bytes(header), crc.data());
    small += crc + QByteArray::fromHex("00 00");
    // The packed stream takes the place of the zeros that archiveWith() puts in front of the small
    // header, so both checksums of the signature header stay right.
    QByteArray bytes = archiveWith(small, packed.size());
    bytes.replace(32, packed.size(), packed);
    return bytes;
}

// A name as the header stores it: UTF-16 with the low byte first and a zero unit at the end, so
// "a" gives 61 00 00 00. Writing the bytes one by one keeps the result the same on hosts of either
// byte order.
QByteArray utf16Name(const QString &name)
{
    QByteArray b;
    for (QChar c : name) {
        b.append(char(c.unicode() & 0xFF));
        b.append(char(c.unicode() >> 8));
    }
    return b + QByteArray(2, '\0');
}

} // namespace

// Qt Test runs the slots in the order they are declared, with initTestCase() before them, and
// takes the rows of a test from the slot of the same name ending in _data. Keep
// memoryStaysBoundedWhileReading() in front when adding tests: memory used by an earlier one would
// raise the peak it starts from and hide growth.
class tst_Mox7ZipReader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void memoryStaysBoundedWhileReading();
    void membersReadInAnyOrder();
    void archiveOrderDecodesEachFolderOnce_data();
    void archiveOrderDecodesEachFolderOnce();
    void memberDeviceSeeksAndOutlivesTheArchive();
    void smallReadsThroughEveryCoder_data();
    void smallReadsThroughEveryCoder();
    void headerRecordsOfOtherWriters_data();
    void headerRecordsOfOtherWriters();
    void packedStreamCrc_data();
    void packedStreamCrc();
    void readsPeerArchive_data();
    void readsPeerArchive();
    void readsMultiThreadedLzma2();
    void severalFoldersAndEmptyOnly();
    void exampleHeaderReads_data();
    void exampleHeaderReads();
    void filterMissingFromLiblzma();
    void longDistanceOnLittleInput_data();
    void longDistanceOnLittleInput();
    void filesInformation_data();
    void filesInformation();
    void unreadableFolderIsReportedHonestly_data();
    void unreadableFolderIsReportedHonestly();
    void encryptedHeaderFailsOpen();
    void extractionFailsForUndecodableFile();
    void truncatedArchivesFailCleanly();
    void signatureHeaderErrors_data();
    void signatureHeaderErrors();
    void hostileSizesFailBeforeAllocating_data();
    void hostileSizesFailBeforeAllocating();
    void streamsTablesMustAgree_data();
    void streamsTablesMustAgree();
    void countsBoundByTheHeader_data();
    void countsBoundByTheHeader();
    void manyEmptyEntries();

private:
    // Holds the source tree and the archives made by makeArchive(). It is removed with the test
    // object, so archives of the rows stay until the end of the run.
    QTemporaryDir tmp;
    // Root of the files to pack, and the directory 7zz runs in. The tests also read it to learn
    // what an archive should give back.
    QString tree;
    // Returns the path of the new archive, or an empty string if 7zz failed. Without members the
    // whole tree is packed.
    QString makeArchive(const QString &name, const QStringList &switches,
                        const QStringList &members = {QStringLiteral(".")});
};

// The tree is made once for the whole run. A test that changed files in it would change what the
// later ones expect.
void tst_Mox7ZipReader::initTestCase()
{
    REQUIRE_PEERS(QStringLiteral("7zz"));
    QVERIFY(tmp.isValid());
    tree = tmp.filePath("tree");
    QVERIFY(makeTree(tree));
}

QString tst_Mox7ZipReader::makeArchive(const QString &name, const QStringList &switches,
                                       const QStringList &members)
{
    const QString archive = tmp.filePath(name + ".7z");
    // 7zz adds to an archive that exists. Rows that share a name, such as those of
    // smallReadsThroughEveryCoder(), would otherwise keep members packed with the method of the
    // row before.
    QFile::remove(archive);
    // Running inside the tree makes the stored paths relative to it, like "dir/sub/deep.txt". -snl
    // stores symbolic links as links, and -mmt=1 keeps packing on one thread. The caller's
    // switches follow these.
    const PeerRun r =
        run("7zz",
            QStringList{"a", "-bd", "-snl", "-mmt=1"} + switches + QStringList{archive} + members,
            tree);
    return succeeded(r) ? archive : QString();
}

namespace {

// The highest resident size the process has had, which Linux gives in KiB. It does not fall when
// memory is freed, so a difference of two readings shows growth beyond the earlier peak and
// nothing smaller.
qint64 peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// First of the tests, while the process's peak is still low: a file far
// larger than the memory reading it may take is decoded as it is read.
void tst_Mox7ZipReader::memoryStaysBoundedWhileReading()
{
    QTemporaryDir d;
    constexpr qint64 Size = qint64(384) << 20;
    {
        // The file has to be closed before 7zz reads it, hence the block. resize() extends it with
        // zeros, so the test itself needs no buffer of 384 MiB, which would lift the peak and
        // spoil the measurement.
        QFile zeros(d.filePath("zeros.bin"));
        QVERIFY(zeros.open(QIODevice::WriteOnly) && zeros.resize(Size));
    }
    const QString archive = d.filePath("zeros.7z");
    SZ_RUN(r, "7zz", {"a", "-bd", "-mx=1", "-mmt=1", archive, "zeros.bin"}, d.path());
    QVERIFY(QFile::remove(d.filePath("zeros.bin")));
    // Taken before the archive is opened, so memory used by open() counts as well.
    const qint64 before = peakRssKiB();
    Mox7Zip zip(archive);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const MoxArchiveFile *file = zip.directory()->file("zeros.bin");
    QVERIFY(file);
    QCOMPARE(file->size(), Size);
    std::unique_ptr<QIODevice> dev(file->createDevice());
    QVERIFY(dev);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    const QByteArray zero(buffer.size(), '\0');
    qint64 total = 0;
    // The loop ends both at the end of the data and on an error, which returns -1. Only the
    // comparison of total with Size afterwards tells the two apart.
    for (qint64 got; (got = dev->read(buffer.data(), buffer.size())) > 0; total += got)
        QVERIFY(buffer.left(got) == zero.left(got));
    QCOMPARE(total, Size);
    // The dictionary of -mx=1 and fixed buffers: far below the file's size.
    const qint64 grownMiB = (peakRssKiB() - before) / 1024;
    // A reader that held the unpacked file would grow by about 384 MiB. The limit of 64 lies well
    // between that and what the buffers take.
    QVERIFY2(grownMiB < 64, qPrintable(QString::number(grownMiB)));
}

// Files of one solid folder read backwards, and two at once, come out
// whole: a read behind the folder's decoder starts the folder again.
void tst_Mox7ZipReader::membersReadInAnyOrder()
{
    QTemporaryDir d;
    QList<QByteArray> contents;
    QStringList names;
    // The five files differ in length, 150000 to 154000 bytes, and in the second argument of
    // textBytes(), so that data taken from a neighbour's place in the folder does not pass for the
    // right one.
    for (int i = 0; i < 5; ++i) {
        contents.append(textBytes(150000 + 1000 * i, 20 + i));
        names.append(QStringLiteral("f%1.txt").arg(i));
        QVERIFY(writeFile(d.filePath(names.last()), contents.last()));
    }
    const QString archive = d.filePath("solid.7z");
    SZ_RUN(r, "7zz", QStringList{"a", "-bd", "-ms=on", "-mmt=1", archive} + names, d.path());
    Mox7Zip zip(archive);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    for (int i = 4; i >= 0; --i)
        QVERIFY2(zip.directory()->file(names.at(i))->data() == contents.at(i),
                 qPrintable(names.at(i)));
    // f3 and f1 in turns, a piece of each at a time.
    std::unique_ptr<QIODevice> late(zip.directory()->file(names.at(3))->createDevice());
    // Both devices are alive at once and draw on the same folder. What one reads must not shift
    // the position of the other.
    std::unique_ptr<QIODevice> early(zip.directory()->file(names.at(1))->createDevice());
    QVERIFY(late && early);
    QByteArray gotLate;
    QByteArray gotEarly;
    // At full reads f3 with its 153000 bytes is done after 22 turns and f1 with 151000 after 31.
    // In the turns between, late is read at its end and must add nothing.
    while (!late->atEnd() || !early->atEnd()) {
        gotLate += late->read(7000);
        gotEarly += early->read(5000);
    }
    QVERIFY(gotLate == contents.at(3));
    QVERIFY(gotEarly == contents.at(1));
}

namespace {

// Counts the library's notes that a folder is decoded from its start.
class FolderStartCounter
{
public:
    // Takes over Qt's message handler for as long as the object lives; messages are counted and
    // not passed on. Handler and count belong to the whole process, so keep just one such object
    // at a time.
    FolderStartCounter()
    {
        count() = 0;
        // The notes are debug messages of the category mox.archive. The rule switches them on, so
        // that the count does not depend on the category's default.
        QLoggingCategory::setFilterRules(QStringLiteral("mox.archive.debug=true"));
        previous = qInstallMessageHandler(handler);
    }
    // Puts the earlier handler back and clears the filter rules. Both would otherwise reach into
    // the tests that follow.
    ~FolderStartCounter()
    {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    }
    // Static because Qt's message handler is a plain function and has no object to count in. The
    // value outlives the counter, and the constructor sets it back to zero.
    static int &count()
    {
        static int n = 0;
        return n;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg)
    {
        // Tied to the wording of the library's message. If that changes, the count stays 0 and the
        // test of the folders fails although decoding may be right.
        if (msg.contains(QLatin1String("decoded from its start")))
            ++count();
    }
    QtMessageHandler previous;
};

} // namespace

// Extraction reads in archive order: a solid folder is decoded once, not
// once per file, and each folder of a non-solid archive once.
void tst_Mox7ZipReader::archiveOrderDecodesEachFolderOnce_data()
{
    // With -ms=off each file with content has a folder of its own, which makes three among the
    // members packed below. empty.txt has no data and so no folder.
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<int>("folders");
    QTest::newRow("solid") << QStringList{"-ms=on"} << 1;
    QTest::newRow("non-solid") << QStringList{"-ms=off"} << 3;
}

void tst_Mox7ZipReader::archiveOrderDecodesEachFolderOnce()
{
    QFETCH(QStringList, switches);
    QFETCH(int, folders);
    // No link: its target is read at open, which would move the decoder.
    const QString archive = makeArchive(QStringLiteral("order-%1").arg(QTest::currentDataTag()),
                                        switches, {"a.txt", "bin", "dir", "empty.txt"});
    QVERIFY(!archive.isEmpty());
    Mox7Zip zip(archive);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QTemporaryDir out;
    int starts;
    {
        // The counter lives only around the extraction. The block ends before the checks, so that
        // messages from those go to the normal handler again.
        FolderStartCounter counter;
        QVERIFY(zip.directory()->copyTo(out.path()));
        starts = FolderStartCounter::count();
    }
    QCOMPARE(starts, folders);
    // The count alone would also be right for a single pass that wrote wrong bytes, so the
    // extracted files are compared with their sources.
    QCOMPARE(readFile(out.filePath("dir/sub/deep.txt")), readFile(tree + "/dir/sub/deep.txt"));
    QCOMPARE(readFile(out.filePath("bin/tool")), readFile(tree + "/bin/tool"));
}

void tst_Mox7ZipReader::memberDeviceSeeksAndOutlivesTheArchive()
{
    const QString archive = makeArchive("seek", {"-m0=LZMA2"}, {"dir", "bin"});
    QVERIFY(!archive.isEmpty());
    const QByteArray expected = readFile(tree + "/dir/sub/deep.txt");
    // Declared outside the block so that it outlives the archive it came from, which is what the
    // last checks are about.
    std::unique_ptr<QIODevice> dev;
    {
        Mox7Zip zip(archive);
        QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
        dev.reset(zip.directory()->file("dir/sub/deep.txt")->createDevice());
        QVERIFY(dev);
        QVERIFY(!dev->isSequential());
        QCOMPARE(dev->size(), expected.size());
        QCOMPARE(dev->read(40000), expected.left(40000));
        // The reads go to 40000, back to 100 and then forward to 60000. Going back needs data the
        // decoder has passed; going forward needs what lies between to be decoded and dropped.
        QVERIFY(dev->seek(100));
        QCOMPARE(dev->read(300), expected.mid(100, 300));
        QVERIFY(dev->seek(60000));
        QCOMPARE(dev->readAll(), expected.mid(60000));
        // Whole from the start again: the CRC is checked once more.
        QVERIFY(dev->seek(0));
        QVERIFY(dev->readAll() == expected);
        // Leaves the device at its start with data still to come. At its end, a read that gives
        // nothing would be no sign of the lost archive.
        QVERIFY(dev->seek(0));
    }
    // The archive is gone: the device fails, and says so.
    char byte;
    // Must be -1 and not 0: a caller would take 0 for the regular end of the file.
    QCOMPARE(dev->read(&byte, 1), qint64(-1));
    QVERIFY(!dev->errorString().isEmpty());
}

// Every coder hands out its bytes across reads of any size: a branch
// target split between two reads, a stored chunk cut in the middle.
void tst_Mox7ZipReader::smallReadsThroughEveryCoder_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<int>("readSize");
    // In the BCJ2 row the -mb switches connect the filter's streams to coders 1, 2 and 3, so
    // several decoders have to be advanced together to give one output.
    const QList<QPair<const char *, QStringList>> methods = {
        {"BCJ2",
         {"-m0=BCJ2", "-m1=LZMA", "-m2=LZMA", "-m3=LZMA", "-mb0:1", "-mb0s1:2", "-mb0s2:3"}},
        {"BCJ + LZMA", {"-m0=BCJ", "-m1=LZMA"}},
        {"Delta + Copy", {"-m0=Delta:2", "-m1=Copy"}},
        {"BZip2", {"-m0=BZip2"}},
        {"Deflate", {"-m0=Deflate"}},
        {"LZMA2", {"-m0=LZMA2"}},
    };
    for (const auto &m : methods) {
        // Reads of 1 and 3 bytes cut through four-byte values at changing places. 4093 is three
        // short of 4096, so the cuts drift along buffers whose size is a power of two.
        for (int size : {1, 3, 4093})
            QTest::addRow("%s, reads of %d", m.first, size) << m.second << size;
    }
}

void tst_Mox7ZipReader::smallReadsThroughEveryCoder()
{
    QFETCH(QStringList, switches);
    QFETCH(int, readSize);
    const QString archive = makeArchive(QStringLiteral("small-reads"), switches, {"bin", "dir"});
    QVERIFY(!archive.isEmpty());
    Mox7Zip zip(archive);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    for (const QString &path : {QStringLiteral("bin/tool"), QStringLiteral("dir/sub/deep.txt")}) {
        std::unique_ptr<QIODevice> dev(zip.directory()->file(path)->createDevice());
        QVERIFY(dev);
        QByteArray got;
        QByteArray piece(readSize, Qt::Uninitialized);
        // An error ends the loop like the end of the file does. It shows in the comparison below,
        // because got is then too short.
        for (qint64 n; (n = dev->read(piece.data(), readSize)) > 0;)
            got.append(piece.constData(), qsizetype(n));
        QVERIFY2(got == readFile(tree + QLatin1Char('/') + path), qPrintable(path));
    }
}

// Records 7-Zip reads that its own writer puts elsewhere or not at all.
// Each header is checked with 7zz as well.
void tst_Mox7ZipReader::headerRecordsOfOtherWriters_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("dirMode");
    // "d/x" (an empty file), then "d" with mode 040700, each with a time
    // of its own and attributes.
    const QByteArray t1 = QByteArray::fromHex("00 80 3E D5 DE B1 9D 01"); // 1970-01-01
    // Differs from t1 so that a date given to the wrong one of the two entries is noticed.
    const QByteArray t2 = QByteArray::fromHex("00 00 B3 28 C3 2A CB 01"); // 2010-07-24
    // Both rows use these bytes unchanged and differ in what stands in front. A failure of the
    // second row alone therefore points at the archive properties.
    const QByteArray files =
        QByteArray::fromHex("05 02 0E 01 C0 0F 01 80 11 0D 00 64 00 2F 00 78 00 00 00 64 00 "
                            "00 00 14 12 01 00") +
        t1 + t2 + QByteArray::fromHex("15 0A 01 00 20 80 A4 81 10 80 C0 41 00 00");
    QTest::newRow("directory record after its file")
        << QByteArray::fromHex("01") + files << "40700";
    // Archive properties: two of them, passed over by their sizes.
    QTest::newRow("archive properties")
        << QByteArray::fromHex("01 02 20 03 AA BB CC 21 00 00") + files << "40700";
}

void tst_Mox7ZipReader::headerRecordsOfOtherWriters()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, dirMode);
    const QString archive =
        tmp.filePath(QStringLiteral("records-%1.7z").arg(QTest::currentDataTag()));
    QVERIFY(writeFile(archive, archiveWith(header)));
    SZ_RUN(tested, "7zz", {"t", archive});
    SZ_RUN(listed, "7zz", {"l", "-slt", archive});
    // The newline belongs to the search: without it a path like "d/x" or "dir" could match only by
    // its beginning and hide that d itself is missing or misnamed.
    QVERIFY2(listed.out.contains("Path = d\n"), listed.out.constData());
    QVERIFY2(
        listed.out.contains("Modified = 2010-07-24 00:00:00.0000000\nAttributes = D drwx------"),
        listed.out.constData());

    Mox7Zip zip(archive);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    // Reading "d/x" already calls for a directory d. The later record of d has to give that
    // directory its mode and date while x stays in it, so both entries are looked up.
    const MoxArchiveEntry *d = zip.directory()->entry("d");
    QVERIFY(d && d->isDirectory());
    QCOMPARE(QString::number(d->permissions(), 8), dirMode);
    QCOMPARE(d->date(), QDateTime(QDate(2010, 7, 24), QTime(0, 0), Qt::UTC));
    const MoxArchiveEntry *x = zip.directory()->entry("d/x");
    QVERIFY(x && x->isFile());
    QCOMPARE(x->date().toSecsSinceEpoch(), 0);
    QCOMPARE(QString::number(x->permissions(), 8), QStringLiteral("100644"));
}

// A packed stream's CRC, which 7-Zip's writer leaves out, is checked when
// the stream has been read to its end.
void tst_Mox7ZipReader::packedStreamCrc_data()
{
    // The unpacked data and its own CRC are right in both rows. Only the check of the packed bytes
    // can tell the rows apart.
    QTest::addColumn<bool>("rightCrc");
    QTest::newRow("right") << true;
    QTest::newRow("wrong") << false;
}

void tst_Mox7ZipReader::packedStreamCrc()
{
    QFETCH(bool, rightCrc);
    // The example header of exampleHeaderReads, its pack info with a CRC.
    const QByteArray packed = QByteArray::fromHex("01 00 01 68 69 00");
    QByteArray crc(4, 0);
    // The CRC is taken over the six packed bytes, not over the unpacked "hi". Flipping its lowest
    // bit gives a value that is certain to be wrong.
    qToLittleEndian<quint32>(crc32Bytes(packed) ^ (rightCrc ? 0 : 1), crc.data());
    const QByteArray header =
        QByteArray::fromHex("01 04 06 00 01 09 06 0A 01") + crc +
        QByteArray::fromHex("00 07 0B 01 00 01 21 21 01 08 0C 02 0A 01 AC 2A 93 D8 00 08 00 00"
                            "05 01 11 0D 00 61 00 2E 00 74 00 78 00 74 00 00 00"
                            "14 0A 01 00 00 80 3E D5 DE B1 9D 01"
                            "15 06 01 00 20 80 A4 81 00 00");
    // The header is complete, with the CRC under test inside it, before archiveWith() computes its
    // checksums. So even the wrong value passes open() and is met when the stream is read.
    QByteArray bytes = archiveWith(header, packed.size());
    bytes.replace(32, packed.size(), packed);
    const QString archive =
        tmp.filePath(QStringLiteral("packcrc-%1.7z").arg(QTest::currentDataTag()));
    QVERIFY(writeFile(archive, bytes));
    // 7zz reads both: it passes over packed CRCs, the unpacked data is right.
    SZ_RUN(tested, "7zz", {"t", archive});

    WarningCatcher warnings;
    Mox7Zip zip(archive);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const MoxArchiveFile *a = zip.directory()->file("a.txt");
    QVERIFY(a);
    // The two bytes decode correctly even with the wrong CRC, but data() must hold them back and
    // return nothing. A caller could not tell them from verified data.
    QCOMPARE(a->data(), rightCrc ? QByteArray("hi") : QByteArray());
    if (!rightCrc)
        QVERIFY2(zip.errorString().contains("CRC mismatch"), qPrintable(zip.errorString()));
}

void tst_Mox7ZipReader::readsPeerArchive_data()
{
    QTest::addColumn<QStringList>("switches");
    // Text that the listing of 7zz has to contain. "LZMA:" has its colon because plain "LZMA"
    // would be found in "LZMA2" too.
    QTest::addColumn<QString>("method");
    QTest::newRow("LZMA2, solid, encoded header") << QStringList{"-m0=LZMA2"} << "LZMA2";
    QTest::newRow("LZMA") << QStringList{"-m0=LZMA"} << "LZMA:";
    QTest::newRow("BZip2") << QStringList{"-m0=BZip2"} << "BZip2";
    QTest::newRow("BCJ + LZMA") << QStringList{"-m0=BCJ", "-m1=LZMA"} << "BCJ";
    QTest::newRow("BCJ2") << QStringList{"-m0=BCJ2", "-m1=LZMA", "-m2=LZMA", "-m3=LZMA",
                                         "-mb0:1",   "-mb0s1:2", "-mb0s2:3"}
                          << "BCJ2";
    // With -mhc=off the header is stored as it is. Without the switch 7zz packs it, so the reader
    // first has to decode a header before it can list anything.
    QTest::newRow("plain header") << QStringList{"-mhc=off"} << "LZMA2";
    QTest::newRow("non-solid, plain header") << QStringList{"-ms=off", "-mhc=off"} << "LZMA2";
    QTest::newRow("non-solid BZip2") << QStringList{"-ms=off", "-m0=BZip2"} << "BZip2";
    QTest::newRow("Copy") << QStringList{"-m0=Copy"} << "Copy";
    QTest::newRow("Deflate") << QStringList{"-m0=Deflate"} << "Deflate";
    QTest::newRow("Delta + LZMA2") << QStringList{"-m0=Delta:4", "-m1=LZMA2"} << "Delta:4";
    QTest::newRow("Delta + Copy") << QStringList{"-m0=Delta:2", "-m1=Copy"} << "Delta:2";
    QTest::newRow("ARM64 + LZMA2") << QStringList{"-m0=ARM64", "-m1=LZMA2"} << "ARM64";
    QTest::newRow("PPC + LZMA") << QStringList{"-m0=PPC", "-m1=LZMA"} << "PPC";
    QTest::newRow("ARM + LZMA2") << QStringList{"-m0=ARM", "-m1=LZMA2"} << "ARM";
    QTest::newRow("ARMT + LZMA2") << QStringList{"-m0=ARMT", "-m1=LZMA2"} << "ARMT";
    QTest::newRow("SPARC + LZMA2") << QStringList{"-m0=SPARC", "-m1=LZMA2"} << "SPARC";
    QTest::newRow("IA64 + LZMA2") << QStringList{"-m0=IA64", "-m1=LZMA2"} << "IA64";
    QTest::newRow("BCJ + Copy") << QStringList{"-m0=BCJ", "-m1=Copy"} << "BCJ";
}

void tst_Mox7ZipReader::readsPeerArchive()
{
    QFETCH(QStringList, switches);
    QFETCH(QString, method);
    // The row's name is the archive's name, so the rows do not overwrite each other's files. Its
    // spaces do no harm, as the arguments reach 7zz as a list and not through a shell.
    const QString archive = makeArchive(QTest::currentDataTag(), switches);
    QVERIFY(!archive.isEmpty());
    // The archive really uses the method the row is about.
    SZ_RUN(listing, "7zz", {"l", "-slt", archive});
    QVERIFY2(listing.out.contains(method.toUtf8()), listing.out.constData());

    Mox7Zip zip(archive);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    compareTree(zip.directory(), tree);
}

void tst_Mox7ZipReader::readsMultiThreadedLzma2()
{
    // 7zz on several threads cuts its LZMA2 stream into blocks that reset
    // the dictionary (1 MiB blocks at -mx=1).
    const QString dir = tmp.filePath("mt");
    QVERIFY(QDir().mkpath(dir));
    // Six MiB in two halves of different nature. At blocks of 1 MiB this is enough for 7zz to cut
    // the stream several times.
    const QByteArray data =
        SevenZipTest::textBytes(3 << 20, 5) + SevenZipTest::codeLikeBytes(3 << 20, 6);
    QFile f(dir + "/big.bin");
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(data) == data.size());
    // Flushes what is still buffered, so that 7zz finds the whole file.
    f.close();
    const QString archive = tmp.filePath("mt.7z");
    // -mhc=off matters for the walk below. A packed header would be one more stream in front of
    // the next header, and the bytes from 32 on would no longer be the file's data alone.
    SZ_RUN(a, "7zz",
           {"a", "-bd", "-m0=LZMA2", "-mx=1", "-mmt=4", "-mhc=off", archive, dir + "/big.bin"});
    QFile in(archive);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    // One folder, one packed stream: from byte 32 up to the next header.
    const qint64 packed = qFromLittleEndian<qint64>(bytes.constData() + 12);
    QVERIFY(packed > 0 && 32 + packed <= bytes.size());
    const SevenZipTest::Lzma2Walk w = SevenZipTest::walkLzma2Chunks(bytes.mid(32, packed));
    QVERIFY(w.valid);
    QCOMPARE(w.unpacked, quint64(data.size()));
    // Makes sure that the test tests something: a stream written in one piece would reset the
    // dictionary just at its start, and the reader would have no block borders to cross.
    QVERIFY2(w.resets.size() > 2, qPrintable(QString::number(w.resets.size())));

    // The result must not depend on the thread count the reader is given. A new Mox7Zip each time
    // makes the second round decode the data again.
    for (int threads : {1, 0}) {
        Mox7Zip zip(archive);
        zip.setThreadCount(threads);
        QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
        const MoxArchiveFile *file = zip.directory()->file("big.bin");
        QVERIFY(file);
        QVERIFY(file->data() == data);
    }
}

void tst_Mox7ZipReader::severalFoldersAndEmptyOnly()
{
    // Only empty members: no streams at all, the header still encoded.
    QTemporaryDir d;
    // An empty file and a directory both lack a stream. Only marks in the header tell them apart,
    // which is why e1 and dir/inner are checked for their kind.
    QVERIFY(writeFile(d.filePath("e1"), QByteArray()));
    QVERIFY(QDir().mkpath(d.filePath("dir/inner")));
    const QString archive = tmp.filePath("emptyonly.7z");
    SZ_RUN(r, "7zz", {"a", "-bd", archive, "."}, d.path());
    Mox7Zip zip(archive);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QVERIFY(zip.directory()->file("e1"));
    QCOMPARE(zip.directory()->file("e1")->size(), 0);
    QVERIFY(zip.directory()->entry("dir/inner")->isDirectory());
}

void tst_Mox7ZipReader::exampleHeaderReads_data()
{
    QTest::addColumn<char>("minorVersion");
    // The size the header states for the name property. The right one is 13, or 0D: one byte in
    // front and "a.txt" with its closing zero as six units of two bytes.
    QTest::addColumn<int>("nameSize");
    QTest::addColumn<QString>("error");
    QTest::newRow("as written") << char(4) << 0x0D << "";
    QTest::newRow("wrong size, version 0.3")
        << char(3) << 0x0E
        << "A property of the files information takes 13 bytes, but its size says 14";
    // Old archives may carry wrong property sizes; their contents decide.
    QTest::newRow("wrong size, version 0.2") << char(2) << 0x0E << "";
}

void tst_Mox7ZipReader::exampleHeaderReads()
{
    QFETCH(char, minorVersion);
    QFETCH(int, nameSize);
    QFETCH(QString, error);
    // The plain header of a single file a.txt holding "hi" (mode 0100644,
    // 1970-01-01 UTC) behind its packed data: LZMA2 with one stored chunk.
    const QByteArray packed = QByteArray::fromHex("01 00 01 68 69 00");
    QByteArray header = QByteArray::fromHex(
        "01 04 06 00 01 09 06 00 07 0B 01 00 01 21 21 01 08 0C 02 0A 01 AC 2A 93 D8 00 08 00 00"
        "05 01 11 0D 00 61 00 2E 00 74 00 78 00 74 00 00 00"
        "14 0A 01 00 00 80 3E D5 DE B1 9D 01"
        "15 06 01 00 20 80 A4 81 00 00");
    // Byte 32 of this header holds the size of the name property. It is changed before
    // archiveWith() takes the CRC, so a wrong size gets past the checksum and reaches the parser.
    // If bytes are added to the header before it, the index has to move.
    header[32] = char(nameSize);
    QByteArray bytes = archiveWith(header, packed.size(), quint64(-1), minorVersion);
    bytes.replace(32, packed.size(), packed);
    QBuffer buf(&bytes);
    Mox7Zip zip(&buf);
    QCOMPARE(zip.open(QIODevice::ReadOnly), error.isEmpty());
    if (!error.isEmpty()) {
        // The full text is compared, including both numbers, so a change to the library's message
        // has to be made here as well.
        QCOMPARE(zip.errorString(), error);
        return;
    }
    QCOMPARE(zip.directory()->entries(), QStringList{"a.txt"});
    const MoxArchiveFile *a = zip.directory()->file("a.txt");
    QVERIFY(a);
    QCOMPARE(a->data(), QByteArray("hi"));
    QCOMPARE(a->permissions(), mode_t(0100644));
    QCOMPARE(a->date().toSecsSinceEpoch(), 0);
    QVERIFY(a->symLinkTarget().isEmpty());
}

void tst_Mox7ZipReader::longDistanceOnLittleInput_data()
{
    // The dictionary has to be larger than the distance between the two copies of head, which is
    // more than 10 MiB. 64 MiB leaves ample room for that.
    QTest::addColumn<QString>("method");
    QTest::newRow("LZMA2") << "-m0=LZMA2:d=64m";
    QTest::newRow("LZMA") << "-m0=LZMA:d=64m";
}

void tst_Mox7ZipReader::longDistanceOnLittleInput()
{
    // A few kilobytes of packed data that refer back 10 MiB: the decoder's
    // first, smaller dictionary does not reach, and a full one must follow.
    QFETCH(QString, method);
    QTemporaryDir d;
    const QByteArray head = codeLikeBytes(16384, 9);
    // The second head repeats the first across the zeros, at a distance of 16384 + 10485760 =
    // 10502144 bytes. Only with that much output still at hand can the decoder copy it.
    const QByteArray data = head + QByteArray(10 << 20, '\0') + head;
    QVERIFY(writeFile(d.filePath("far.bin"), data));
    const QString archive = d.filePath("far.7z");
    SZ_RUN(r, "7zz", {"a", "-bd", "-mx=9", method, archive, "far.bin"}, d.path());
    // Keeps the packed input small, which is the point of the case: a reader that sizes its
    // dictionary by the input starts with one that is too short.
    QVERIFY(QFileInfo(archive).size() < 40000);
    Mox7Zip zip(archive);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QVERIFY(zip.directory()->file("far.bin"));
    QVERIFY(zip.directory()->file("far.bin")->data() == data);
}

void tst_Mox7ZipReader::filesInformation_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<int>("perm");
    // Records "d" (empty stream only: a directory) and "e" (empty stream
    // and empty file), no attributes, no times.
    const QByteArray de = QByteArray::fromHex("01 05 02 0E 01 C0 0F 01 40");
    // The names of both records in one property. The first three rows look up one path at a time
    // in otherwise equal headers.
    const QByteArray deNames = QByteArray::fromHex("11 09 00 64 00 00 00 65 00 00 00 00 00");
    QTest::newRow("directory without attributes") << de + deNames << "d" << true << 040755;
    QTest::newRow("empty file without attributes") << de + deNames << "e" << false << 0100644;
    // The junk bytes have to be passed over by the size in front of them. If the reader stopped or
    // lost count there, the names that follow would not be found.
    QTest::newRow("comment skipped")
        << de + QByteArray::fromHex("16 03 AA BB CC") + deNames << "e" << false << 0100644;
    // "a/b/c.txt" alone: its parents come from the root.
    const QByteArray nested = QByteArray::fromHex(
        "01 05 01 0E 01 80 0F 01 80 11 15 00 61 00 2F 00 62 00 2F 00 63 00 2E 00 74 00 78 00 74 00 "
        "00 00 00 00");
    // Directories made on the way to a file get 040777 and recorded ones without attributes
    // 040755. The test uses 040777 as its mark for the former and leaves out the date check for
    // them, so do not give a recorded directory that mode here.
    QTest::newRow("implicit parent") << nested << "a" << true << 040777;
    QTest::newRow("implicit grandparent") << nested << "a/b" << true << 040777;
    QTest::newRow("nested file") << nested << "a/b/c.txt" << false << 0100644;
    // "d/x" then "d" with mode 040700: d keeps x and takes the later mode.
    const QByteArray late = QByteArray::fromHex(
        "01 05 02 0E 01 C0 0F 01 80 11 0D 00 64 00 2F 00 78 00 00 00 64 00 00 00 "
        "15 0A 01 00 20 80 A4 81 10 80 C0 41 00 00");
    QTest::newRow("directory record after its file") << late << "d" << true << 040700;
    QTest::newRow("file before its directory record") << late << "d/x" << false << 0100644;
}

void tst_Mox7ZipReader::filesInformation()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, path);
    QFETCH(bool, isDir);
    QFETCH(int, perm);
    QByteArray bytes = archiveWith(header);
    QBuffer buf(&bytes);
    Mox7Zip zip(&buf);
    // The lower bound for the dates has to be read before open(), which is the moment they are
    // taken.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const MoxArchiveEntry *e = zip.directory()->entry(path);
    QVERIFY(e);
    QCOMPARE(e->isDirectory(), isDir);
    // Compared as octal text, so that a failure prints modes in the form they are written in
    // above.
    QCOMPARE(QString::number(e->permissions(), 8), QString::number(perm, 8));
    if (!isDir)
        QCOMPARE(static_cast<const MoxArchiveFile *>(e)->size(), 0);
    // Without times, records are dated at the opening; parents made on the
    // way carry the root's date instead.
    if (perm != 040777) {
        QVERIFY(e->date().toSecsSinceEpoch() >= before - 1); // time() lags by a tick
        QVERIFY(e->date().toSecsSinceEpoch() <= QDateTime::currentSecsSinceEpoch());
    }
}

void tst_Mox7ZipReader::filterMissingFromLiblzma()
{
    // 7-Zip has a RISC-V converter; liblzma only from 5.6 on. Without it
    // the files are listed but fail honestly.
    const QString archive = makeArchive("riscv", {"-m0=RISCV", "-m1=LZMA2"}, {"a.txt"});
    QVERIFY(!archive.isEmpty());
    WarningCatcher warnings;
    Mox7Zip zip(archive);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const MoxArchiveFile *a = zip.directory()->file("a.txt");
    QVERIFY(a);
    // Asked of the liblzma in use at run time, so the test holds with and without the filter and
    // no version has to be known when it is built.
    if (lzma_filter_decoder_is_supported(LZMA_VLI_C(0x0B))) {
        QCOMPARE(a->data(), QByteArray("hello\n"));
    } else {
        // Without the filter, failure has to show in three ways: no data, no device, and an error
        // that names the method. An empty result by itself would look like an empty file.
        QVERIFY(a->data().isEmpty());
        QVERIFY(!a->createDevice());
        QVERIFY2(zip.errorString().contains("RISCV"), qPrintable(zip.errorString()));
    }
}

void tst_Mox7ZipReader::unreadableFolderIsReportedHonestly_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QByteArray>("damage"); // flip a byte where this is found, or at 40
    // Whether deep.txt is lost together with a.txt. True where the folder cannot be decoded at
    // all, false where the damage stays within one file.
    QTest::addColumn<bool>("wholeFolder");
    QTest::addColumn<QString>("reason");
    QTest::newRow("PPMd") << QStringList{"-m0=PPMd"} << QByteArray() << true << "PPMD";
    QTest::newRow("encrypted data")
        << QStringList{"-pS3cret", "-mhe=off"} << QByteArray() << true << "encrypted";
    // Copy stores the files' bytes as they are, so the text of a.txt can be found in the archive
    // and changed there. The bytes of deep.txt do not depend on it and still read well.
    QTest::newRow("file CRC mismatch")
        << QStringList{"-m0=Copy", "-mhc=off"} << QByteArray("hello") << false << "CRC mismatch";
    // Compressed data cannot be searched for text, so "@" selects the fixed byte 40, the ninth of
    // the packed data. The reason is left empty because it depends on where the decoder trips, and
    // the check for it then accepts whatever message comes.
    QTest::newRow("damaged LZMA2")
        << QStringList{"-m0=LZMA2", "-mhc=off"} << QByteArray("@") << true << "";
}

void tst_Mox7ZipReader::unreadableFolderIsReportedHonestly()
{
    QFETCH(QStringList, switches);
    QFETCH(QByteArray, damage);
    QFETCH(bool, wholeFolder);
    QFETCH(QString, reason);
    QString archive = makeArchive(QStringLiteral("bad-%1").arg(QTest::currentDataTag()), switches,
                                  {"a.txt", "dir", "empty.txt"});
    QVERIFY(!archive.isEmpty());
    if (!damage.isEmpty()) {
        QByteArray bytes = readFile(archive);
        const qsizetype at = damage == "@" ? 40 : bytes.indexOf(damage);
        // Rejects the -1 of a search without a match, and keeps the damage out of the 32 bytes of
        // the signature header, where it would make open() fail.
        QVERIFY(at >= 32);
        // XOR with a value other than zero always changes the byte, whatever it was.
        bytes[at] = char(bytes.at(at) ^ 0x55);
        QVERIFY(writeFile(archive, bytes));
    }
    WarningCatcher warnings;
    Mox7Zip zip(archive);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    // A method this build cannot decode is known from the header; damaged
    // data only when it is decoded, which open does not do.
    QCOMPARE(warnings.all().contains("a.txt"), damage.isEmpty());
    // The listing stays...
    const MoxArchiveFile *a = zip.directory()->file("a.txt");
    const MoxArchiveFile *deep = zip.directory()->file("dir/sub/deep.txt");
    QVERIFY(a && deep);
    QCOMPARE(a->size(), 6);
    QVERIFY(zip.directory()->file("empty.txt"));
    // ...but no file passes for one with content.
    QVERIFY(a->data().isEmpty());
    // Holds for all rows at this point: for a method that cannot be decoded since open(), for
    // damaged data since the read just before.
    QVERIFY2(warnings.all().contains("a.txt"), qPrintable(warnings.all()));
    // Either outcome is right: no device where the method is unknown, or one whose read fails.
    // What it must not do is deliver the six original bytes.
    std::unique_ptr<QIODevice> device(a->createDevice());
    QVERIFY(!device || device->readAll() != "hello\n");
    // Checks both directions: deep.txt is lost with its folder, and is still readable when only
    // a.txt is damaged.
    QCOMPARE(deep->data().isEmpty(), wholeFolder);
    QVERIFY2(zip.errorString().contains(reason, Qt::CaseInsensitive),
             qPrintable(zip.errorString()));
    // The error must name a member the user can recognise. Either name will do, since which one
    // failed last differs between the rows.
    QVERIFY2(zip.errorString().contains("a.txt") || zip.errorString().contains("deep.txt"),
             qPrintable(zip.errorString()));
    // An empty file needs no decoding and reads fine.
    std::unique_ptr<QIODevice> empty(zip.directory()->file("empty.txt")->createDevice());
    QVERIFY(empty);
    // Extraction fails rather than write what the archive does not hold.
    QTemporaryDir out;
    // a.txt is bad in all rows, so copyTo() has to report failure even in the row where the rest
    // can be extracted.
    QVERIFY(!zip.directory()->copyTo(out.path()));
}

void tst_Mox7ZipReader::encryptedHeaderFailsOpen()
{
    // -mhe=on encrypts the header too, so not even the names can be listed and open() itself has
    // to fail. With -mhe=off, as in unreadableFolderIsReportedHonestly(), the listing still works.
    const QString archive = makeArchive("enc-header", {"-pS3cret", "-mhe=on"}, {"a.txt"});
    QVERIFY(!archive.isEmpty());
    WarningCatcher warnings;
    Mox7Zip zip(archive);
    QVERIFY(!zip.open(QIODevice::ReadOnly));
    QVERIFY2(zip.errorString().contains("encrypted"), qPrintable(zip.errorString()));
}

void tst_Mox7ZipReader::extractionFailsForUndecodableFile()
{
    const QString archive = makeArchive("ppmd-extract", {"-m0=PPMd"}, {"a.txt"});
    WarningCatcher warnings;
    Mox7Zip zip(archive);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QTemporaryDir out;
    // Nothing has been read from the archive before. Unlike in
    // unreadableFolderIsReportedHonestly(), extraction itself has to come upon the file and name
    // it in a warning.
    QVERIFY(!zip.directory()->copyTo(out.path()));
    QVERIFY(warnings.all().contains("Cannot read a.txt"));
}

void tst_Mox7ZipReader::truncatedArchivesFailCleanly()
{
    // Every prefix must end the open cleanly: an error, or (for a cut in
    // the packed data) a listing whose damaged files are reported.
    const QString archive = makeArchive("trunc", {"-mx=1"}, {"a.txt", "dir", "link", "emptydir"});
    const QByteArray whole = readFile(archive);
    QVERIFY(whole.size() > 100);
    // Many of the cuts are expected to cause warnings, which would bury the output of the run. The
    // rule is cleared after the loop.
    QLoggingCategory::setFilterRules(QStringLiteral("mox.archive.warning=false"));
    // Starts with an empty file and goes on in steps of five bytes. The short step puts cuts into
    // the signature header, the packed data and the header at the end while the test stays quick.
    for (qsizetype n = 0; n < whole.size(); n += 5) {
        QByteArray cut = whole.left(n);
        // QBuffer keeps a pointer to cut and no copy. cut is declared first and so is destroyed
        // last, after the archive and the buffer that use it.
        QBuffer buf(&cut);
        Mox7Zip zip(&buf);
        const bool opened = zip.open(QIODevice::ReadOnly);
        // The file reads as a whole or as nothing. Part of its text would mean that data was
        // handed out as complete before it was checked.
        if (opened && zip.directory()->file("a.txt"))
            QVERIFY(zip.directory()->file("a.txt")->data() == "hello\n" ||
                    zip.directory()->file("a.txt")->data().isEmpty());
        // Called after a failed open() too, which therefore has to leave the object in a state
        // that can be closed.
        zip.close();
    }
    QLoggingCategory::setFilterRules(QString());
}

void tst_Mox7ZipReader::signatureHeaderErrors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error"); // empty: opens as an empty archive
    // The base for several rows: a valid signature header of 32 bytes with nothing behind it. Each
    // of those rows spoils one thing, so that one check alone can fail.
    const QByteArray empty = archiveWith(QByteArray());
    QTest::newRow("empty archive") << empty << "";
    QTest::newRow("short file") << empty.left(31) << "Read header failed";
    QByteArray sig = empty;
    sig[5] = 0x1D;
    QTest::newRow("signature") << sig << "Check signature failed";
    // Byte 20 is the first of the size field. It changes from 0 to 1 while the stored CRC stays,
    // so the mismatch has to be reported before the size is used.
    QByteArray crc = empty;
    crc[20] = 1;
    QTest::newRow("start header CRC") << crc << "Bad CRC";
    QTest::newRow("header too big")
        << archiveWith(QByteArray(), 0, quint64(1) << 32) << "Next header size is too big";
    // The shift comes before the OR, which sets the sign bit and makes the offset negative.
    // archiveWith() adds no padding for it, and its checksums are right, so the sign itself has to
    // be noticed.
    QTest::newRow("negative offset")
        << archiveWith(QByteArrayLiteral("\x01\x00"), qint64(1) << 63 | 5)
        << "The offset of the next header is negative";
    QTest::newRow("header beyond the end")
        << archiveWith(QByteArrayLiteral("\x01\x00"), 0, 10).left(32 + 2)
        << "Failed read next header size; should read 10, read 2";
    // 4000000000 is still below 1 << 32 = 4294967296, so it passes the limit tested above. The
    // failure has to come from the bytes that are really there.
    QTest::newRow("header far beyond the end") << archiveWith(QByteArray(), 0, 4000000000u)
                                               << "Failed read next header size; should read "
                                                  "4000000000, read 0";
    // Changes the header's second byte after its CRC was taken. The signature header remains
    // correct, so the second checksum is the one that catches it.
    QByteArray badNext = archiveWith(QByteArrayLiteral("\x01\x00"));
    badNext[33] = 4;
    QTest::newRow("next header CRC") << badNext << "Bad next header CRC";
    QTest::newRow("plain header, no files") << archiveWith(QByteArrayLiteral("\x01\x00")) << "";
    // Archive properties are passed over (7-Zip writes none it needs).
    QTest::newRow("archive properties, none")
        << archiveWith(QByteArray::fromHex("01 02 00 00")) << "";
    QTest::newRow("archive properties cut short")
        << archiveWith(QByteArray::fromHex("01 02 20 05 AA")) << "Error while reading header";
    QTest::newRow("additional streams")
        << archiveWith(QByteArrayLiteral("\x01\x03\x00"))
        << "Archive properties and additional streams in the header are not supported";
    QTest::newRow("unknown first byte")
        << archiveWith(QByteArrayLiteral("\x09\x00")) << "Error in header";
    QTest::newRow("header ends early") << archiveWith(QByteArray::fromHex("01040600"))
                                       << "Error while reading main streams information";
    QTest::newRow("files info ends early")
        << archiveWith(QByteArray::fromHex("0105021109")) << "Error while reading header";
}

void tst_Mox7ZipReader::signatureHeaderErrors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QBuffer buf(&bytes);
    Mox7Zip zip(&buf);
    QCOMPARE(zip.open(QIODevice::ReadOnly), error.isEmpty());
    // Success here means a tree without entries, not just an open() that returns true.
    if (error.isEmpty())
        QVERIFY(zip.directory()->entries().isEmpty());
    else
        QCOMPARE(zip.errorString(), error);
}

void tst_Mox7ZipReader::hostileSizesFailBeforeAllocating_data()
{
    QTest::addColumn<QByteArray>("header");
    // True only for the first row. A folder's claimed output size cannot be disproved from the
    // header, so that archive opens and fails when it is read; the other rows have to be refused
    // by open().
    QTest::addColumn<bool>("opens");
    // One packed stream of 5 bytes (an LZMA2 stream of one stored byte), one
    // folder claiming 2^40 bytes of output, one file "x".
    QTest::newRow("folder far larger than its data")
        << QByteArray::fromHex("01 04 06 00 01 09 05 00 07 0B 01 00 01 21 21 01 18 0C F9 00 00 00 "
                               "00 00 00 00 05 01 11 05 00 78 00 00 00 00 00")
        << true;
    // F0 00 CA 9A 3B is 1000000000 in the form sevenZipNumber() writes. Five bytes are enough to
    // ask for a table of that many items, so the count has to be held against the header's size
    // before memory is reserved.
    QTest::newRow("a billion pack streams")
        << QByteArray::fromHex("01 04 06 00 F0 00 CA 9A 3B 09 01 00 00") << false;
    QTest::newRow("a billion folders")
        << QByteArray::fromHex("01 04 07 0B F0 00 CA 9A 3B 00 00 00 00") << false;
    QTest::newRow("a billion files") << QByteArray::fromHex("01 05 F0 00 CA 9A 3B 00 00") << false;
    QTest::newRow("a billion substreams")
        << QByteArray::fromHex("01 04 06 00 01 09 05 00 07 0B 01 00 01 21 21 01 18 0C 05 00 08 0D "
                               "F0 00 CA 9A 3B 00 00 00")
        << false;
    QTest::newRow("coder with 256 streams")
        << QByteArray::fromHex("01 04 07 0B 01 00 01 31 21 81 00 01 01 08 00 00") << false;
    QTest::newRow("bind pair out of range")
        << QByteArray::fromHex("01 04 07 0B 01 00 02 01 21 01 21 05 07 0C 01 01 00 00") << false;
    QTest::newRow("substream sizes beyond the folder")
        << QByteArray::fromHex("01 04 06 00 01 09 05 00 07 0B 01 00 01 21 21 01 18 0C 05 00 08 0D "
                               "02 09 07 00 00")
        << false;
    QTest::newRow("more files with data than streams")
        << QByteArray::fromHex("01 04 06 00 01 09 05 00 07 0B 01 00 01 21 21 01 18 0C 05 00 00 05 "
                               "02 00 00")
        << false;
}

void tst_Mox7ZipReader::hostileSizesFailBeforeAllocating()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, opens);
    QByteArray bytes = archiveWith(header);
    // Five bytes of junk packed data sit in front of the header.
    bytes.insert(32, QByteArray::fromHex("0100004100"));
    // The insertion moved the header from byte 32 to 37. The fields that archiveWith() wrote still
    // say 0, so offset, size and CRC are written again.
    QByteArray fixed(20, 0);
    qToLittleEndian<qint64>(5, fixed.data());
    qToLittleEndian<quint64>(quint64(header.size()), fixed.data() + 8);
    qToLittleEndian<quint32>(crc32Bytes(header), fixed.data() + 16);
    bytes.replace(12, 20, fixed);
    QByteArray crc(4, 0);
    // Comes last, since it covers the twenty bytes just replaced. If it were left as it was,
    // open() would stop at this checksum and the counts would go untested.
    qToLittleEndian<quint32>(crc32Bytes(fixed), crc.data());
    bytes.replace(8, 4, crc);
    QBuffer buf(&bytes);
    Mox7Zip zip(&buf);
    // The rule is set back right after open() and before the comparison, because a failing
    // QCOMPARE returns from the test and would leave warnings off for those that follow.
    QLoggingCategory::setFilterRules(QStringLiteral("mox.archive.warning=false"));
    const bool ok = zip.open(QIODevice::ReadOnly);
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(ok, opens);
    if (ok) {
        // The file is listed with its declared size, and reads as nothing.
        const MoxArchiveFile *f = zip.directory()->file("x");
        QVERIFY(!f || f->data().isEmpty());
        // Its device gives what really decodes, then fails.
        std::unique_ptr<QIODevice> dev(f ? f->createDevice() : nullptr);
        // A reader may refuse to make a device at all. If it makes one, what it delivers is
        // checked.
        if (dev) {
            QByteArray piece(65536, Qt::Uninitialized);
            qint64 total = 0;
            qint64 got;
            while ((got = dev->read(piece.data(), piece.size())) > 0)
                total += got;
            // The folder claims 2^40 bytes and holds one. Ending with 0 would declare the file
            // complete, so the read has to end with an error.
            QCOMPARE(got, qint64(-1));
            QVERIFY(total <= 1);
        }
    }
}

void tst_Mox7ZipReader::streamsTablesMustAgree_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("packed");
    QTest::addColumn<QString>("error"); // empty: opens
    // Two packed streams and two Copy folders of one byte each; files a and b.
    const QByteArray pack = QByteArray::fromHex("06 00 02 09 01 01 00");
    const QByteArray twoFolders = QByteArray::fromHex("07 0B 02 00 01 01 00 01 01 00 0C 01 01 00");
    const QByteArray sub = QByteArray::fromHex("08 0D 01 01 00");
    const QByteArray files = QByteArray::fromHex("05 02 11 09 00") + utf16Name("a") +
                             utf16Name("b") + QByteArray::fromHex("00 00");
    // Shared beginning of the rows that have streams. It is left open at the end, so that a row
    // can add a further part, repeat one or close the streams information.
    const QByteArray start = QByteArray::fromHex("01 04") + pack + twoFolders;
    const QString order =
        "The streams information of the header repeats a part or has them out of order";
    const QString mismatch = "The files in the header do not match its streams";
    // The control row: the same parts in the right order open. The errors of the rows below thus
    // come from what was added or left out.
    QTest::newRow("as written") << start + sub + QByteArray(1, 0) + files << QByteArray("xy") << "";
    // The folder list read again after the substream counts, with fewer
    // folders (the tree indexed past the folder outputs) or more.
    QTest::newRow("fewer folders after the substreams")
        << start + sub + QByteArray::fromHex("07 0B 01 00 01 01 00 0C 01 00 00") + files
        << QByteArray("xy") << order;
    // A third packed byte is supplied for the third folder, so that the archive's data is no
    // shorter than the longer list would need.
    QTest::newRow("more folders after the substreams")
        << start + sub +
               QByteArray::fromHex("07 0B 03 00 01 01 00 01 01 00 01 01 00 0C 01 01 01 00 00") +
               files
        << QByteArray("xyz") << order;
    QTest::newRow("pack info again")
        << start + QByteArray::fromHex("06 00 01 09 02 00 00") + files << QByteArray("xy") << order;
    QTest::newRow("substream counts twice")
        << start + QByteArray::fromHex("08 0D 02 00 0D 01 01 09 01 00 00") + files
        << QByteArray("xy") << "The substreams information repeats its counts";
    QTest::newRow("one file for two substreams")
        << start + sub + QByteArray::fromHex("00 05 01 11 05 00") + utf16Name("a") +
               QByteArray::fromHex("00 00")
        << QByteArray("xy") << mismatch;
    QTest::newRow("streams without files")
        << start + sub + QByteArray::fromHex("00 00") << QByteArray("xy") << mismatch;
    // kEmptyStream read again with another count than kEmptyFile was read with.
    QTest::newRow("empty streams changed after the empty files")
        << QByteArray::fromHex("01 05 02 0E 01 80 0F 01 80 0E 01 C0 11 09 00") + utf16Name("a") +
               utf16Name("b") + QByteArray::fromHex("00 00")
        << QByteArray() << mismatch;
    QTest::newRow("fewer names than files") << QByteArray::fromHex("01 05 02 0E 01 C0 11 05 00") +
                                                   utf16Name("a") + QByteArray::fromHex("00 00")
                                            << QByteArray() << "Error while reading header";
    // Two records but a single time of eight bytes. Reading the second one must stop at the end of
    // the header and not run past it. The row below does the same with one attribute value of four
    // bytes.
    QTest::newRow("fewer times than files")
        << QByteArray::fromHex("01 05 02 0E 01 C0 14 0A 01 00 0000000000000000 00 00")
        << QByteArray() << "Error reading modification time";
    QTest::newRow("fewer attributes than files")
        << QByteArray::fromHex("01 05 02 0E 01 C0 15 06 01 00 20000000 00 00") << QByteArray()
        << "Error while reading header";
}

void tst_Mox7ZipReader::streamsTablesMustAgree()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, packed);
    QFETCH(QString, error);
    // Rows without streams have empty packed data. The offset is then 0 and the replacement below
    // changes nothing.
    QByteArray bytes = archiveWith(header, packed.size());
    bytes.replace(32, packed.size(), packed);
    QBuffer buf(&bytes);
    Mox7Zip zip(&buf);
    QCOMPARE(zip.open(QIODevice::ReadOnly), error.isEmpty());
    if (!error.isEmpty()) {
        QCOMPARE(zip.errorString(), error);
        return;
    }
    // One byte from each folder shows that the files are matched to the folders in order.
    // Exchanged streams would give "y" for a.
    QCOMPARE(zip.directory()->file("a")->data(), QByteArray("x"));
    QCOMPARE(zip.directory()->file("b")->data(), QByteArray("y"));
}

void tst_Mox7ZipReader::countsBoundByTheHeader_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("error");
    // About a million, large enough that a table with many bytes per item would take far more
    // memory than the header itself.
    const int n = 1 << 20;
    const QString mismatch = "The files in the header do not match its streams";
    // A megabyte of padding after a count of eight files per byte of it.
    QTest::newRow("files") << QByteArray::fromHex("01 05") + sevenZipNumber(8 * quint64(n)) +
                                  QByteArray::fromHex("19") + sevenZipNumber(n) +
                                  QByteArray(n, '\0') + QByteArray::fromHex("00 00")
                           << mismatch;
    // The same with all records empty and without names: nothing to list.
    QByteArray allEmpty = QByteArray::fromHex("01 05") + sevenZipNumber(8 * quint64(n) - 64) +
                          QByteArray::fromHex("0E") + sevenZipNumber(n - 8) +
                          QByteArray(n - 8, char(0xFF)) + QByteArray::fromHex("00 00");
    // n - 8 bytes of FF hold 8 * (n - 8) = 8n - 64 set bits, one for each record. The tables
    // therefore agree and the archive opens, but records without names give no entries.
    QTest::newRow("nameless empty records") << allEmpty << "";
    QByteArray folders = QByteArray::fromHex("01 04 06 00") + sevenZipNumber(n) +
                         QByteArray::fromHex("09") + QByteArray(n, '\0') +
                         QByteArray::fromHex("00 07 0B") + sevenZipNumber(n) + QByteArray(1, 0);
    // Three bytes for each of the n folders, in a header that is valid as far as its folders go.
    // The row ends with a mismatch because no files belong to them.
    for (int i = 0; i < n; ++i)
        folders += QByteArray::fromHex("01 01 00");
    folders += QByteArray::fromHex("0C") + QByteArray(n, '\0') + QByteArray::fromHex("00 00 00");
    QTest::newRow("folders") << folders << mismatch;
    // 3 * n / 2 is one and a half bytes per folder, where the row above needs three. The count can
    // be refused before the folders are read.
    QTest::newRow("more folders than the header holds")
        << QByteArray::fromHex("01 04 06 00") + sevenZipNumber(n) + QByteArray::fromHex("09") +
               QByteArray(n, '\0') + QByteArray::fromHex("00 07 0B") + sevenZipNumber(n) +
               QByteArray(1, 0) + QByteArray(3 * n / 2, '\0')
        << "The header lists more folders than it can hold";
    // n substreams need only n - 1 sizes, as the last one is what remains of the folder.
    QTest::newRow("substreams")
        << QByteArray::fromHex("01 04 06 00 01 09 00 00 07 0B 01 00 01 01 00 0C 00 00 08 0D") +
               sevenZipNumber(n) + QByteArray::fromHex("09") + QByteArray(n - 1, '\0') +
               QByteArray::fromHex("00 00 00")
        << mismatch;
}

void tst_Mox7ZipReader::countsBoundByTheHeader()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, error);
    QByteArray bytes = encodedArchive(header);
    QVERIFY(!bytes.isEmpty());
    // The file is under 64 KiB while the header it unpacks to has a megabyte or more. Limits taken
    // from the file's size would not fit here; the counts have to be judged by the unpacked
    // header.
    QVERIFY(bytes.size() < 64 * 1024);
    QBuffer buf(&bytes);
    Mox7Zip zip(&buf);
    QCOMPARE(zip.open(QIODevice::ReadOnly), error.isEmpty());
    if (error.isEmpty())
        QVERIFY(zip.directory()->entries().isEmpty());
    else
        QCOMPARE(zip.errorString(), error);
}

void tst_Mox7ZipReader::manyEmptyEntries()
{
    // 100000 records of an LZMA2 header, as 7zz lists them: every tenth a
    // directory holding the nine empty files after it.
    const int n = 100000;
    // One bit for each record, rounded up to whole bytes: 12500 for 100000 records. All are set,
    // since no record has data.
    QByteArray emptyStreams((n + 7) / 8, char(0xFF));
    QByteArray emptyFiles((n + 7) / 8, 0);
    QByteArray names(1, 0);
    for (int i = 0; i < n; ++i) {
        // Marks the files; the tenth records keep a zero bit and become directories. The highest
        // bit comes first: record 9 sets 40 in byte 1, as 9 / 8 is 1 and 80 >> 1 is 40.
        if (i % 10 != 0)
            emptyFiles[i / 8] = char(uchar(emptyFiles.at(i / 8)) | (0x80 >> (i % 8)));
        // Record numbers share their directory by i / 10, padded to five digits. Record 99990 is
        // the directory d09999, and record 99999 is the file d09999/f99999 in it.
        const QString dir = QStringLiteral("d%1").arg(i / 10, 5, 10, QLatin1Char('0'));
        names += utf16Name(i % 10 == 0 ? dir : dir + QStringLiteral("/f%1").arg(i));
    }
    // The sizes are taken from the finished arrays, so names must be complete by now. A size that
    // does not fit its property would make the reader lose its place.
    const QByteArray header =
        QByteArray::fromHex("01 05") + sevenZipNumber(n) + QByteArray::fromHex("0E") +
        sevenZipNumber(quint64(emptyStreams.size())) + emptyStreams + QByteArray::fromHex("0F") +
        sevenZipNumber(quint64(emptyFiles.size())) + emptyFiles + QByteArray::fromHex("11") +
        sevenZipNumber(quint64(names.size())) + names + QByteArray::fromHex("00 00");
    QTemporaryDir d;
    const QString path = d.filePath("many.7z");
    QVERIFY(writeFile(path, encodedArchive(header)));
    SZ_RUN(r, "7zz", {"l", path});
    // Has 7zz confirm the counts first: a mistake in the header built here shows up before the
    // reader under test is blamed. On failure the end of the listing is printed, where the totals
    // stand.
    QVERIFY2(r.out.contains("90000 files, 10000 folders"), r.out.right(200).constData());
    Mox7Zip zip(path);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    // entries() gives the top level alone, so it has the 10000 directories and not all 100000
    // records.
    QCOMPARE(zip.directory()->entries().size(), n / 10);
    const MoxArchiveEntry *dir = zip.directory()->entry("d09999");
    QVERIFY(dir && dir->isDirectory());
    QCOMPARE(static_cast<const MoxArchiveDirectory *>(dir)->entries().size(), 9);
    // The very last record, so a list cut short or names out of step with their records would be
    // noticed here.
    const MoxArchiveFile *last = zip.directory()->file("d09999/f99999");
    QVERIFY(last);
    QCOMPARE(last->size(), 0);
    QVERIFY(last->data().isEmpty());
}

QTEST_GUILESS_MAIN(tst_Mox7ZipReader)
#include "tst_mox7zipreader.moc"
