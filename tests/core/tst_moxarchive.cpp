/*
 * Drives MoxArchive through its life cycle of opening, writing, reading and closing, by way of
 * TestFormat, whose hooks record their calls and can be told to fail. A test builds its own
 * archive over a QBuffer or a path in a temporary directory, so tests share no state and may run
 * in any order. The outcome is read back from return values, the error text and kind, the device
 * pointer, the recorded calls and the files left on disk. Inside a test the order counts: a fail
 * flag is set before the call it should hit, and an expected warning is announced before the code
 * that emits it.
 */
#include "testfiles.h"
#include "testformat.h"

#include "core/moxarchive_p.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace MoxTest;

// Qt Test runs the private slots as tests; a slot ending in _data fills a table first, and the
// slot of the same name then runs once for each row.
class tst_MoxArchive : public QObject
{
    Q_OBJECT
private slots:
    void initialMessage();
    void openWithoutNameOrDevice();
    void unsupportedMode_data();
    void unsupportedMode();
    void secondCloseFails();
    void reopenClosesFirst();
    void callerDeviceAlreadyOpen();
    void deviceArchiveCannotReopen();
    void failedOpenArchiveIsNotOpen();
    void writeByNameCommitsOnClose();
    void failedPrepareLeavesTargetUntouched();
    void failedCloseArchiveLeavesTargetUntouched();
    void saveFileCreationFails();
    void writeFileEmptyData_data();
    void writeFileEmptyData();
    void writeDirAddsTypeBit();
    void writeSymLinkPassesPermUnchanged();
    void streamedWrite();
    void rootDirectoryAttributes();
    void readOnlyByName();
    void unixTime_data();
    void unixTime();
};

void tst_MoxArchive::initialMessage()
{
    TestFormat archive(QStringLiteral("x"));
    // The text is already "Unknown error" while the kind is NoError, so a failure is told by
    // error() or a return value and not by a non-empty text.
    QCOMPARE(archive.errorString(), QStringLiteral("Unknown error"));
    QCOMPARE(archive.error(), MoxArchive::NoError);
    QVERIFY(!archive.isOpen());
    QCOMPARE(archive.mode(), QIODevice::NotOpen);
    QCOMPARE(archive.fileName(), QStringLiteral("x"));
    QCOMPARE(archive.device(), nullptr);
}

void tst_MoxArchive::openWithoutNameOrDevice()
{
    // Announced ahead of the constructor, since a message must be registered before it is emitted;
    // one that is announced but never arrives fails the test.
    QTest::ignoreMessage(QtWarningMsg, "MoxArchive: No file name specified");
    TestFormat archive{QString()};
    QVERIFY(!archive.open(QIODevice::ReadOnly));
    QCOMPARE(archive.errorString(), QStringLiteral("No filename or device was specified"));

    QTest::ignoreMessage(QtWarningMsg, "MoxArchive: Null device specified");
    // The cast gives the null a device type, so the constructor taking a device is chosen instead
    // of leaving a bare nullptr to overload resolution.
    TestFormat onNull(static_cast<QIODevice *>(nullptr));
    QVERIFY(!onNull.open(QIODevice::ReadOnly));
    QCOMPARE(onNull.errorString(), QStringLiteral("No filename or device was specified"));
    QCOMPARE(onNull.error(), MoxArchive::OpenError);
}

void tst_MoxArchive::unsupportedMode_data()
{
    QTest::addColumn<int>("mode");
    // The flags travel as int because the expected message prints the number: WriteOnly|Append is
    // 2 + 4, giving "Unsupported mode 6"; the next rows give 2 + 8 = 10 and 1 + 16 = 17.
    QTest::newRow("WriteOnly|Append") << int(QIODevice::WriteOnly | QIODevice::Append);
    QTest::newRow("WriteOnly|Truncate") << int(QIODevice::WriteOnly | QIODevice::Truncate);
    QTest::newRow("ReadOnly|Text") << int(QIODevice::ReadOnly | QIODevice::Text);
}

void tst_MoxArchive::unsupportedMode()
{
    QFETCH(int, mode);
    QTemporaryDir dir;
    TestFormat archive(dir.filePath(QStringLiteral("a.test")));
    QVERIFY(!archive.open(QIODevice::OpenMode(mode)));
    QCOMPARE(archive.errorString(), QStringLiteral("Unsupported mode %1").arg(mode));
    QVERIFY(!archive.isOpen());
    // The refusal comes without a file appearing under the name, even for the two write modes.
    QVERIFY(!QFile::exists(archive.fileName()));
}

void tst_MoxArchive::secondCloseFails()
{
    QBuffer buffer;
    TestFormat archive(&buffer);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QVERIFY(archive.close());
    QVERIFY(!archive.close());
    QCOMPARE(archive.errorString(), QStringLiteral("Archive already closed"));
}

void tst_MoxArchive::reopenClosesFirst()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.test"));
    // Opening by name for reading needs an existing file; its content is of no interest here, so
    // it stays empty.
    QVERIFY(writeFile(path, QByteArray()));
    {
        // The kind of a failure does not outlive the next open.
        TestFormat failing(path);
        // The same object fails once and then succeeds, to show that the second open() resets
        // error() to NoError.
        failing.failOpen = true;
        QVERIFY(!failing.open(QIODevice::ReadOnly));
        failing.failOpen = false;
        QVERIFY(failing.open(QIODevice::ReadOnly));
        QCOMPARE(failing.error(), MoxArchive::NoError);
    }
    TestFormat archive(path);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    // The number after the colon is the open mode, ReadOnly being 1. The second open() puts one
    // closeArchive between the two opens; the archive is still open here, so no closing call
    // follows.
    QCOMPARE(archive.calls, (QStringList{QStringLiteral("openArchive:1"),
                                         QStringLiteral("closeArchive"),
                                         QStringLiteral("openArchive:1")}));
}

void tst_MoxArchive::callerDeviceAlreadyOpen()
{
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::ReadWrite));
    {
        TestFormat archive(&buffer);
        // Opened read-only, the already open read-write buffer is used as it is.
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QCOMPARE(archive.device(), &buffer);
        // The write bit is still set, which it would not be had the archive closed the buffer and
        // reopened it in its own read-only mode.
        QVERIFY(buffer.openMode() & QIODevice::WriteOnly);
        QVERIFY(archive.close());
    }
    // close() also closes a device that the caller had opened before handing it over.
    QVERIFY(!buffer.isOpen());
    // Still alive: the archive did not delete it.
    QVERIFY(buffer.open(QIODevice::ReadOnly));
}

void tst_MoxArchive::deviceArchiveCannotReopen()
{
    QBuffer buffer;
    TestFormat archive(&buffer);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QVERIFY(archive.close());
    // close() lets go of the device, and without a file name there is nothing to open again until
    // setDevice() supplies one. An archive opened by name can reopen, as reopenClosesFirst()
    // shows.
    QCOMPARE(archive.device(), nullptr);
    QVERIFY(!archive.open(QIODevice::ReadOnly));
    QCOMPARE(archive.errorString(), QStringLiteral("No filename or device was specified"));
    archive.setDevice(&buffer);
    QVERIFY(archive.open(QIODevice::ReadOnly));
}

// A device has no name to add: the format's message stands alone. The
// archive is not open, and the device it opened is closed again.
void tst_MoxArchive::failedOpenArchiveIsNotOpen()
{
    QBuffer buffer;
    TestFormat archive(&buffer);
    archive.failOpen = true;
    QVERIFY(!archive.open(QIODevice::ReadOnly));
    QCOMPARE(archive.errorString(), QStringLiteral("open failed"));
    // The failing hook supplies a text but no kind, so the kind reads UnspecifiedError and not
    // OpenError.
    QCOMPARE(archive.error(), MoxArchive::UnspecifiedError);
    QVERIFY(!archive.isOpen());
    QVERIFY(!buffer.isOpen());
    // Closing after a failed open is itself an error and replaces the kind with OperationError.
    QVERIFY(!archive.close());
    QCOMPARE(archive.error(), MoxArchive::OperationError);
    archive.failOpen = false;
    // Unlike close(), a failed open keeps the device pointer, so a retry works without
    // setDevice().
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QVERIFY(archive.isOpen());
}

void tst_MoxArchive::writeByNameCommitsOnClose()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.test"));
    TestFormat archive(path);
    QVERIFY(archive.open(QIODevice::WriteOnly));
    QVERIFY(archive.writeFile(QStringLiteral("a"), "hello"));
    // Nothing reaches the target before the commit.
    QVERIFY(!QFile::exists(path));
    QVERIFY(archive.close());
    // TestFormat stores the member's bytes with no header around them, so the committed file is
    // just "hello".
    QCOMPARE(readFile(path), QByteArray("hello"));
}

void tst_MoxArchive::failedPrepareLeavesTargetUntouched()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.test"));
    QVERIFY(writeFile(path, "original"));

    TestFormat archive(path);
    QVERIFY(archive.open(QIODevice::WriteOnly));
    QVERIFY(archive.writeFile(QStringLiteral("a"), "new"));
    // The first write succeeds, so the save file already holds data when the second one fails in
    // its prepare step.
    archive.failPrepare = true;
    QVERIFY(!archive.writeFile(QStringLiteral("b"), "more"));
    // A null device shows that the save file was dropped at the failed write, before close() is
    // reached.
    QCOMPARE(archive.device(), nullptr);
    // A text set by the test makes it visible whether close() keeps the earlier message or puts
    // its own in place.
    archive.setErrorString(QStringLiteral("prepare failed"));
    // Nothing was saved, so close() fails, keeping the write's message.
    QVERIFY(!archive.close());
    QCOMPARE(archive.errorString(), QStringLiteral("prepare failed"));
    QVERIFY(!archive.isOpen());
    // closeArchive is not called once the save file is gone.
    QVERIFY(!archive.calls.contains(QStringLiteral("closeArchive")));
    QCOMPARE(readFile(path), QByteArray("original"));
    // QSaveFile writes to a temporary file beside its target; the listing shows that this one is
    // gone too, with just the original left.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("out.test")});
}

void tst_MoxArchive::failedCloseArchiveLeavesTargetUntouched()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.test"));
    TestFormat archive(path);
    QVERIFY(archive.open(QIODevice::WriteOnly));
    QVERIFY(archive.writeFile(QStringLiteral("a"), "data"));
    archive.failClose = true;
    QVERIFY(!archive.close());
    QVERIFY(!QFile::exists(path));
    // An empty directory rules out both the target and a leftover temporary file.
    QVERIFY(QDir(dir.path()).isEmpty());
}

void tst_MoxArchive::saveFileCreationFails()
{
    QTemporaryDir dir;
    // The folder "missing" is never made, so QSaveFile has no place for its temporary file and the
    // open fails.
    const QString path = dir.filePath(QStringLiteral("missing/out.test"));
    TestFormat archive(path);
    QVERIFY(!archive.open(QIODevice::WriteOnly));
    // Just the start is compared, as the reason that follows the colon comes from the system.
    QVERIFY2(archive.errorString().startsWith(
                 QStringLiteral("QSaveFile creation for %1 failed: ").arg(path)),
             qPrintable(archive.errorString()));
    QCOMPARE(archive.error(), MoxArchive::OpenError);
    QVERIFY(!archive.isOpen());
}

void tst_MoxArchive::writeFileEmptyData_data()
{
    QTest::addColumn<QByteArray>("data");
    // QByteArray() is null while QByteArray("") is empty but not null; both must be written as a
    // member of size 0.
    QTest::newRow("null") << QByteArray();
    QTest::newRow("empty") << QByteArray("");
}

void tst_MoxArchive::writeFileEmptyData()
{
    QFETCH(QByteArray, data);
    QBuffer buffer;
    TestFormat archive(&buffer);
    QVERIFY(archive.open(QIODevice::WriteOnly));
    QVERIFY(archive.writeFile(QStringLiteral("e"), data));
    // Both the announced and the finishing size are 0, and nothing is recorded between the two
    // steps. WriteOnly is 2, hence "openArchive:2".
    QCOMPARE(archive.calls, (QStringList{QStringLiteral("openArchive:2"),
                                         QStringLiteral("doPrepareWriting:e:0"),
                                         QStringLiteral("doFinishWriting:0")}));
}

void tst_MoxArchive::writeDirAddsTypeBit()
{
    QBuffer buffer;
    TestFormat archive(&buffer);
    QVERIFY(archive.open(QIODevice::WriteOnly));
    QVERIFY(archive.writeDir(QStringLiteral("d"), QString(), QString(), 0750));
    // writeDir() adds the directory type 040000 to the given bits: 0750 becomes 040750.
    QCOMPARE(archive.lastPerm, mode_t(040750));
}

void tst_MoxArchive::writeSymLinkPassesPermUnchanged()
{
    QBuffer buffer;
    TestFormat archive(&buffer);
    QVERIFY(archive.open(QIODevice::WriteOnly));
    QVERIFY(archive.writeSymLink(QStringLiteral("l"), QStringLiteral("t"), QString(), QString(),
                                 0777));
    // No type bits are added for a link: 0777 arrives as 0777, in contrast to writeDir().
    QCOMPARE(archive.lastPerm, mode_t(0777));
    QCOMPARE(archive.calls.last(), QStringLiteral("doWriteSymLink:l->t"));
}

void tst_MoxArchive::streamedWrite()
{
    QBuffer buffer;
    TestFormat archive(&buffer);
    QVERIFY(archive.open(QIODevice::WriteOnly));
    // The size announced here has to match what follows: 3 bytes from each of the two writeData()
    // overloads make 6, the number given again to finishWriting().
    QVERIFY(archive.prepareWriting(QStringLiteral("s"), QString(), QString(), 6));
    QVERIFY(archive.writeData("abc", 3));
    QVERIFY(archive.writeData(QByteArrayView("def")));
    QVERIFY(archive.finishWriting(6));
    QVERIFY(archive.close());
    QCOMPARE(buffer.data(), QByteArray("abcdef"));
}

void tst_MoxArchive::rootDirectoryAttributes()
{
    QBuffer buffer;
    TestFormat archive(&buffer);
    // The root can be asked for before open(); its attributes are then defaults, here the
    // directory type with all permissions, 040777, and no date.
    const MoxArchiveDirectory *root = archive.directory();
    QVERIFY(root);
    QCOMPARE(root->name(), QStringLiteral("/"));
    QCOMPARE(root->permissions(), mode_t(040777));
    QVERIFY(!root->date().isValid());
    QVERIFY(root->symLinkTarget().isEmpty());
    QCOMPARE(root->archive(), &archive);
    QVERIFY(!root->user().isEmpty());
    QVERIFY(!root->group().isEmpty());
    // The names depend on who runs the test, so they are just checked for being filled in; user id
    // 0 is the case with a name known beforehand.
    if (getuid() == 0)
        QCOMPARE(root->user(), QStringLiteral("root"));
    // A second call returns the same object, so a pointer to the root can be kept across calls.
    QCOMPARE(archive.directory(), root);
}

void tst_MoxArchive::readOnlyByName()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in.test"));
    QVERIFY(writeFile(path, "0123456789"));

    TestFormat archive(path);
    // The member lies at offset 2 and is 5 bytes long, so of "0123456789" it covers "23456".
    archive.members = {{QStringLiteral("dir/a.txt"), 2, 5, false}};
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QVERIFY(qobject_cast<QFile *>(archive.device()));
    const MoxArchiveFile *file = archive.directory()->file(QStringLiteral("dir/a.txt"));
    QVERIFY(file);
    QCOMPARE(file->data(), QByteArray("23456"));
    QVERIFY(archive.close());
    QCOMPARE(archive.device(), nullptr);

    // With no file under the name, opening for reading fails; the temporary archive is gone at the
    // end of the statement.
    QVERIFY(!TestFormat(dir.filePath(QStringLiteral("absent"))).open(QIODevice::ReadOnly));
}

void tst_MoxArchive::unixTime_data()
{
    QTest::addColumn<uint>("seconds");
    QTest::addColumn<bool>("valid");
    QTest::newRow("epoch") << 0u << true;
    // 0x80000000 is 2147483648, one past the largest signed 32-bit value, so the seconds must be
    // taken as unsigned. The value with all bits set stands for no date and not for a time.
    QTest::newRow("2038+") << 0x80000000u << true;
    QTest::newRow("last") << 0xFFFFFFFEu << true;
    QTest::newRow("all bits") << 0xFFFFFFFFu << false;
}

void tst_MoxArchive::unixTime()
{
    QFETCH(uint, seconds);
    QFETCH(bool, valid);
    // The entry needs no archive for this, and it starts with an invalid date, so a valid one
    // afterwards can come just from setUnixTime32().
    MoxArchiveFile file(nullptr, QStringLiteral("f"), 0100644, QDateTime(), QString(), QString(),
                        QString(), 0, 0);
    setUnixTime32(&file, seconds);
    const QDateTime dt = file.date();
    QCOMPARE(dt.isValid(), valid);
    if (valid)
        QCOMPARE(dt.toSecsSinceEpoch(), qint64(seconds));
}

QTEST_GUILESS_MAIN(tst_MoxArchive)
#include "tst_moxarchive.moc"
