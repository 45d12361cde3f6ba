/*
 * Tests MoxLimitedIODevice, a read-only window of a given start and length on another device. Most
 * data-driven tests run over several kinds of source device, which Source builds with known bytes;
 * the others use a QBuffer that init() refills before each test. They compare what the window
 * reads with the matching slice of those bytes, and check how it fails when the device ends early
 * or is closed, and what state it leaves the device in.
 */
#include "core/moxlimitediodevice_p.h"

#include <QBuffer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <functional>
#include <memory>

namespace {

const QByteArray contents = "0123456789abcdefghij";

// The devices a window reads: a buffer, which is moved to the window's
// position, and files, which are read by position.
enum class Kind { Buffer, File, UnbufferedFile, FileBeingWritten };

// Makes one row for each kind out of one set of values. The kind goes into the row first and
// values appends the rest, so a _data function must add its "kind" column before the others.
void addKinds(const char *row, const std::function<void(QTestData &)> &values,
              bool withBuffer = true)
{
    const QList<std::pair<const char *, Kind>> kinds = {
        {"buffer", Kind::Buffer},
        {"file", Kind::File},
        {"unbuffered file", Kind::UnbufferedFile},
        {"file being written", Kind::FileBeingWritten}};
    for (const auto &[name, kind] : kinds) {
        if (kind == Kind::Buffer && !withBuffer)
            continue;
        QTestData &data = QTest::addRow("%s, %s", row, name) << kind;
        values(data);
    }
}

// bytes on a device of the kind, open for reading at position 0.
class Source
{
public:
    // For FileBeingWritten dev stays null, and device() hands out the temporary file itself, still
    // open with its unwritten data. The other kinds get a device of their own in dev.
    explicit Source(Kind kind, const QByteArray &bytes = contents)
    {
        if (kind == Kind::Buffer) {
            auto *buffer = new QBuffer;
            buffer->setData(bytes);
            buffer->open(QIODevice::ReadOnly);
            dev.reset(buffer);
            return;
        }
        QVERIFY(temp.open());
        if (kind == Kind::FileBeingWritten) {
            // A write smaller than the file's buffer stays there: nothing
            // has reached the disk.
            QCOMPARE(temp.write(bytes), bytes.size());
            // The 20 bytes of contents are below this limit and must still be in memory. The
            // 120000 bytes of windowsTakeTurns() are above it, and part of them may be on disk
            // already.
            if (bytes.size() < 1024)
                QCOMPARE(QFileInfo(temp.fileName()).size(), qint64(0));
            return;
        }
        QCOMPARE(temp.write(bytes), bytes.size());
        // The second QFile opens the file by name and sees only what has left this one's buffer.
        QVERIFY(temp.flush());
        auto *file = new QFile(temp.fileName());
        QVERIFY(file->open(kind == Kind::UnbufferedFile
                               ? QIODevice::ReadOnly | QIODevice::Unbuffered
                               : QIODevice::ReadOnly));
        dev.reset(file);
    }

    // The Source keeps ownership, so it has to outlive every window on the device.
    QIODevice *device() { return dev ? dev.get() : &temp; }

private:
    // Declared before dev and so destroyed after it: the reading QFile is closed before the
    // temporary file is removed.
    QTemporaryFile temp;
    std::unique_ptr<QIODevice> dev;
};

} // namespace

Q_DECLARE_METATYPE(Kind)

class tst_MoxLimitedIODevice : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void read_data();
    void read();
    void endsEarly_data();
    void endsEarly();
    void fileKeepsItsPosition_data();
    void fileKeepsItsPosition();
    void windowsTakeTurns_data();
    void windowsTakeTurns();
    void closedUnderneath_data();
    void closedUnderneath();
    void farIntoFile();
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
    // QBuffer ignores setData() while it is open, so the close has to come first.
    buffer.close();
    buffer.setData("0123456789abcdefghij");
    QVERIFY(buffer.open(QIODevice::ReadOnly));
}

void tst_MoxLimitedIODevice::read_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("request");
    QTest::addColumn<QByteArray>("expected");
    addKinds("empty window",
             [](QTestData &d) { d << qint64(5) << qint64(0) << qint64(10) << QByteArray(); });
    addKinds("more than length", [](QTestData &d) {
        d << qint64(2) << qint64(4) << qint64(100) << QByteArray("2345");
    });
    addKinds("part",
             [](QTestData &d) { d << qint64(10) << qint64(5) << qint64(3) << QByteArray("abc"); });
    // The window starts at 18 of 20 bytes, so only "ij" is left of the 10 it claims.
    addKinds("beyond underlying",
             [](QTestData &d) { d << qint64(18) << qint64(10) << qint64(10) << QByteArray("ij"); });
    addKinds("whole", [](QTestData &d) { d << qint64(0) << qint64(20) << qint64(20) << contents; });
}

void tst_MoxLimitedIODevice::read()
{
    QFETCH(Kind, kind);
    QFETCH(qint64, start);
    QFETCH(qint64, length);
    QFETCH(qint64, request);
    QFETCH(QByteArray, expected);
    Source source(kind);
    MoxLimitedIODevice dev(source.device(), start, length);
    QVERIFY(dev.isOpen());
    QCOMPARE(dev.openMode(), QIODevice::ReadOnly);
    // The size is the length asked for, even where the device is shorter: the window at 18 still
    // says 10.
    QCOMPARE(dev.size(), length);
    QCOMPARE(dev.pos(), 0);
    QCOMPARE(dev.read(request), expected);
    // A window cut short by its device is not asked for atEnd(); the empty window is, as 0 bytes
    // are all it has.
    if (expected.size() == length)
        QVERIFY(dev.atEnd());
}

void tst_MoxLimitedIODevice::endsEarly_data()
{
    QTest::addColumn<Kind>("kind");
    addKinds("window past the end", [](QTestData &) {});
}

// The device ending inside the window delivers the bytes there are, then
// fails naming the member and what is missing, and stays failed.
void tst_MoxLimitedIODevice::endsEarly()
{
    QFETCH(Kind, kind);
    Source source(kind);
    // The window would reach 15 + 12 = 27 in a device of 20 bytes, so 5 bytes come and 7 are
    // missing.
    MoxLimitedIODevice dev(source.device(), 15, 12, QStringLiteral("m.bin"));
    char data[32];
    QCOMPARE(dev.read(data, sizeof data), qint64(5));
    QCOMPARE(QByteArray(data, 5), QByteArray("fghij"));
    QCOMPARE(dev.read(data, sizeof data), qint64(-1));
    QCOMPARE(dev.errorString(),
             QStringLiteral("The contents of m.bin are incomplete: 7 bytes are missing"));
    QCOMPARE(dev.read(data, 1), qint64(-1));
}

void tst_MoxLimitedIODevice::fileKeepsItsPosition_data()
{
    QTest::addColumn<Kind>("kind");
    // The buffer is left out, because a window moves its position.
    addKinds(
        "read in between", [](QTestData &) {}, false);
}

// A file read by position: its own reader goes on where it was, with what
// it had buffered, however the windows on it read.
void tst_MoxLimitedIODevice::fileKeepsItsPosition()
{
    QFETCH(Kind, kind);
    Source source(kind);
    QIODevice *file = source.device();
    // The file being written stands at 20 after its write, the others at 0; all have to start the
    // same.
    QVERIFY(file->seek(0));
    QCOMPARE(file->read(3), QByteArray("012"));
    MoxLimitedIODevice dev(file, 12, 8);
    QCOMPARE(dev.read(100), QByteArray("cdefghij"));
    QCOMPARE(file->pos(), 3);
    QCOMPARE(file->read(4), QByteArray("3456"));
    QVERIFY(dev.seek(2));
    // Window position 2 is file position 12 + 2 = 14, the "e", while the file's own reader stands
    // at 7.
    QCOMPARE(dev.read(2), QByteArray("ef"));
    QCOMPARE(file->read(2), QByteArray("78"));
}

void tst_MoxLimitedIODevice::windowsTakeTurns_data()
{
    QTest::addColumn<Kind>("kind");
    addKinds("three windows", [](QTestData &) {});
}

// Windows on one device read in turn, in pieces smaller than the buffer
// each fills, so that every window goes back to the device between the
// others' reads; one closed midway leaves the others reading.
void tst_MoxLimitedIODevice::windowsTakeTurns()
{
    QFETCH(Kind, kind);
    QByteArray data;
    for (int i = 0; i < 3 * 40000; ++i)
        data += char(i * 7 + i / 256);
    Source source(kind, data);
    auto first = std::make_unique<MoxLimitedIODevice>(source.device(), 0, 40000);
    MoxLimitedIODevice second(source.device(), 40000, 40000);
    MoxLimitedIODevice third(source.device(), 80000, 40000);
    QByteArray got[3];
    for (int i = 0; i < 8; ++i) {
        // The first window has read 3 * 5000 bytes by now; the other two go on to 8 * 5000 =
        // 40000, their whole length.
        if (i == 3)
            first.reset();
        if (first)
            got[0] += first->read(5000);
        got[1] += second.read(5000);
        got[2] += third.read(5000);
    }
    QCOMPARE(got[0], data.mid(0, 15000));
    QCOMPARE(got[1], data.mid(40000, 40000));
    QCOMPARE(got[2], data.mid(80000, 40000));
    QVERIFY(second.atEnd());
    QVERIFY(third.atEnd());
}

void tst_MoxLimitedIODevice::closedUnderneath_data()
{
    QTest::addColumn<Kind>("kind");
    addKinds("closed", [](QTestData &) {});
}

// A device closed under the window fails the read and says so; no bytes
// come, and none is taken for the end of the data.
void tst_MoxLimitedIODevice::closedUnderneath()
{
    QFETCH(Kind, kind);
    Source source(kind);
    MoxLimitedIODevice dev(source.device(), 4, 10, QStringLiteral("m.txt"));
    source.device()->close();
    // Any warning fails the test from here on, so the window has to notice the closed device
    // itself and not run into QIODevice's own complaint.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    char data[8];
    QCOMPARE(dev.read(data, sizeof data), qint64(-1));
    QCOMPARE(dev.errorString(), QStringLiteral("The archive of m.txt is closed"));
}

// Past 4 GiB, where an offset cut to 32 bits would read the file's start.
void tst_MoxLimitedIODevice::farIntoFile()
{
    QTemporaryFile temp;
    QVERIFY(temp.open());
    const qint64 far = (qint64(5) << 30) + 3;
    QVERIFY(temp.write("start"));
    // Sparse: the gap takes no space.
    if (!temp.seek(far) || temp.write(contents) != contents.size() || !temp.flush())
        QSKIP("The temporary folder cannot hold a sparse file of 5 GiB");
    QFile file(temp.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    MoxLimitedIODevice dev(&file, far + 10, 10);
    QCOMPARE(dev.readAll(), QByteArray("abcdefghij"));
}

void tst_MoxLimitedIODevice::seekBeyondEnd()
{
    MoxLimitedIODevice dev(&buffer, 4, 6);
    // Far past the window's 6 bytes: the seek succeeds, but the position is held at the end.
    QVERIFY(dev.seek(106));
    QCOMPARE(dev.pos(), 6);
    QCOMPARE(dev.read(10), QByteArray());
    QVERIFY(dev.atEnd());
}

void tst_MoxLimitedIODevice::seekThenReadAll()
{
    MoxLimitedIODevice dev(&buffer, 2, 15);
    // Position 10 of the window is byte 12 of the buffer, and 5 of the 15 bytes remain, "cdefg".
    QVERIFY(dev.seek(10));
    QCOMPARE(dev.readAll(), QByteArray("cdefg"));
    QVERIFY(dev.seek(1));
    QCOMPARE(dev.read(3), QByteArray("345"));
}

void tst_MoxLimitedIODevice::seekNegative()
{
    MoxLimitedIODevice dev(&buffer, 4, 6);
    QVERIFY(!dev.seek(-1));
    // The refused seek leaves the position at 0, so reading starts at the window's first byte.
    QCOMPARE(dev.read(2), QByteArray("45"));
}

void tst_MoxLimitedIODevice::writeFails()
{
    MoxLimitedIODevice dev(&buffer, 0, 5);
    // Besides hiding the warning this demands it: the test fails if none is given.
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
    // Opening for writing as well is accepted, but the window stays read-only.
    QVERIFY(dev.open(QIODevice::ReadWrite));
    QCOMPARE(dev.openMode(), QIODevice::ReadOnly);
    QVERIFY(dev.seek(0));
    QCOMPARE(dev.readAll(), QByteArray("567"));
}

void tst_MoxLimitedIODevice::sequentialFollowsUnderlying()
{
    MoxLimitedIODevice dev(&buffer, 0, 5);
    QVERIFY(!dev.isSequential());
    // A process that was never started is enough, as QProcess is sequential in any state.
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
    // The window moved the buffer to 3 and did not put it back, so the buffer reads on from there.
    QCOMPARE(buffer.read(2), QByteArray("34"));
}

QTEST_GUILESS_MAIN(tst_MoxLimitedIODevice)
#include "tst_moxlimitediodevice.moc"
