/*
 * Checks when and how MoxZip writes ZIP64 structures, using archives small enough to inspect byte
 * by byte. One test sits on either side of the 16-bit member limit and reads the end records at
 * fixed offsets; another goes well past the limit. The last announces a huge member but writes a
 * short one, to examine its local header. Archives saved to disk are closed first, then read by
 * unzip, by Python's zipfile and by MoxZip itself, so a mistake shared by MoxZip's writer and
 * reader would still show.
 */
#include "peertool.h"
#include "testfiles.h"
#include "zipfixture.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxzip.h>
#include <MoxArchive/moxzipfileentry.h>

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace MoxTest;
using namespace ZipFixture;

namespace {

// Integer division puts 1000 members in each top-level directory, so index 1999 becomes
// d1/f1999.txt.
QString memberName(int i)
{
    return QStringLiteral("d%1/f%2.txt").arg(i / 1000).arg(i);
}

// Each member's content is its own index in decimal, which lets a reader detect a name paired with
// the wrong data. The result of close() counts too, because the central directory and end records
// follow the members.
bool writeMembers(QIODevice *dev, int count)
{
    MoxZip zip(dev);
    if (!zip.open(QIODevice::WriteOnly))
        return false;
    zip.setCompression(MoxZip::NoCompression);
    const QDateTime when(QDate(2022, 2, 2), QTime(2, 2, 2));
    for (int i = 0; i < count; ++i) {
        if (!zip.writeFile(memberName(i), QByteArray::number(i), 0100644, QString(), QString(),
                           when, when, when))
            return false;
    }
    return zip.close();
}

quint64 get64(const QByteArray &b, int at)
{
    // ZIP numbers are little-endian, so the low half comes first. The high half is widened before
    // the shift, since shifting a 32-bit value by 32 is undefined.
    return quint64(get32(b, at)) | (quint64(get32(b, at + 4)) << 32);
}

} // namespace

class tst_MoxZip64 : public QObject
{
    Q_OBJECT
private slots:
    void memberCountLimit_data();
    void memberCountLimit();
    void seventyThousandMembers();
    void announcedLargeLocalRecord_data();
    void announcedLargeLocalRecord();
};

void tst_MoxZip64::memberCountLimit_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("zip64");
    // The classic count fields are 16 bits wide and 0xFFFF is the ZIP64 marker, so 65534 is the
    // largest count they can state directly.
    QTest::newRow("65534: classic end record only") << 65534 << false;
    QTest::newRow("65535: ZIP64 end record") << 65535 << true;
}

void tst_MoxZip64::memberCountLimit()
{
    QFETCH(int, count);
    QFETCH(bool, zip64);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QVERIFY(writeMembers(&buffer, count));

    // The classic end record is 22 bytes when it carries no archive comment, so it must start
    // exactly that far from the end.
    const int end = int(bytes.size()) - 22;
    QCOMPARE(get32(bytes, end), 0x06054B50u);
    // Size and offset still fit in 32 bits here, so they keep real values even when the counts are
    // replaced by markers. The ZIP64 record is compared with them below.
    const quint32 centralSize = get32(bytes, end + 12);
    const quint32 centralOffset = get32(bytes, end + 16);
    QCOMPARE(int(get16(bytes, end + 8)), zip64 ? 0xFFFF : count);
    QCOMPARE(int(get16(bytes, end + 10)), zip64 ? 0xFFFF : count);
    if (!zip64) {
        // Nothing between the central directory and the end record.
        QCOMPARE(qint64(centralOffset) + centralSize, qint64(end));
        return;
    }
    // ZIP64 end record (56 bytes) and locator (20 bytes) in front of it.
    const int locator = end - 20;
    const int record = locator - 56;
    QCOMPARE(get32(bytes, locator), 0x07064B50u);
    // The locator stores the absolute offset of the ZIP64 end record, followed by the total number
    // of disks.
    QCOMPARE(get64(bytes, locator + 8), quint64(record));
    QCOMPARE(get32(bytes, locator + 16), 1u);
    QCOMPARE(get32(bytes, record), 0x06064B50u);
    // The stored size leaves out the 4-byte signature and this 8-byte field itself: 56 - 12 = 44.
    QCOMPARE(get64(bytes, record + 4), quint64(44));
    QCOMPARE(get16(bytes, record + 14), quint16(45));
    QCOMPARE(get64(bytes, record + 24), quint64(count));
    QCOMPARE(get64(bytes, record + 32), quint64(count));
    QCOMPARE(get64(bytes, record + 40), quint64(centralSize));
    QCOMPARE(get64(bytes, record + 48), quint64(centralOffset));
    QCOMPARE(qint64(centralOffset) + centralSize, qint64(record));
}

void tst_MoxZip64::seventyThousandMembers()
{
    constexpr int count = 70000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("many.zip"));
    {
        // The scope closes the file, flushing it before the other programs open it by path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(writeMembers(&file, count));
    }

    PEER_OK(runPeer(QStringLiteral("unzip"), {QStringLiteral("-tqq"), path}));
    const PeerRun python = runPeer(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "names = z.namelist()\n"
                        "print(len(names), names[0], names[-1], z.read(names[-1]).decode())\n"),
         path});
    PEER_OK(python);
    // For 70000 members the expected line is "70000 d0/f0.txt d69/f69999.txt 69999".
    QCOMPARE(python.out.trimmed(), QByteArray::number(count) + ' ' + memberName(0).toLatin1() +
                                       ' ' + memberName(count - 1).toLatin1() + ' ' +
                                       QByteArray::number(count - 1));

    MoxZip zip(path);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    for (int i = 0; i < count; ++i) {
        const MoxArchiveFile *f = zip.directory()->file(memberName(i));
        QVERIFY2(f, qPrintable(memberName(i)));
        // Every name is looked up, but only every 997th member and the last one are decoded, 72 in
        // total, to keep the run short.
        if (i % 997 == 0 || i == count - 1)
            QCOMPARE(f->data(), QByteArray::number(i));
    }
    // Indexes 0 to 69999 fall into d0 to d69, and the root lists just those directories.
    QCOMPARE(zip.directory()->entries().size(), 70);
}

void tst_MoxZip64::announcedLargeLocalRecord_data()
{
    QTest::addColumn<bool>("deflate");
    QTest::addColumn<bool>("timestamps");
    QTest::newRow("stored") << false << false;
    QTest::newRow("deflated, times") << true << true;
}

// A member announced at 4 GiB or more gets the ZIP64 record in its local
// header before a byte is written; this one then turns out small, which
// shows the record's layout without gigabytes of data.
void tst_MoxZip64::announcedLargeLocalRecord()
{
    QFETCH(bool, deflate);
    QFETCH(bool, timestamps);
    const QByteArray content = QByteArray("announced large ").repeated(100);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("announced.zip"));
    {
        MoxZip zip(path);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        zip.setCompression(deflate ? MoxZip::DeflateCompression : MoxZip::NoCompression);
        if (timestamps)
            zip.setExtraField(MoxZip::ModificationTime);
        // The announced size is 5 GiB. Without the cast, 5 << 30 would overflow int.
        QVERIFY(
            zip.prepareWriting(QStringLiteral("big.txt"), QString(), QString(), qint64(5) << 30));
        QVERIFY(zip.writeData(content));
        // The real size, 16 * 100 = 1600 bytes, is known only now and has to replace the announced
        // one in the header.
        QVERIFY(zip.finishWriting(content.size()));
        QVERIFY(zip.writeFile(QStringLiteral("next.txt"), "next"));
        QVERIFY(zip.close());
    }
    const QByteArray bytes = readFile(path);
    // version 45, 32-bit sizes all ones, the ZIP64 record first in the extra
    // field with the real sizes
    QCOMPARE(get16(bytes, 4), quint16(45));
    QCOMPARE(get32(bytes, 18), 0xFFFFFFFFu);
    QCOMPARE(get32(bytes, 22), 0xFFFFFFFFu);
    // The ZIP64 record takes 20 bytes: a 4-byte header and two 8-byte sizes. Timestamps add 17
    // more.
    QCOMPARE(int(get16(bytes, 28)), timestamps ? 20 + 17 : 20);
    // The extra field starts after the 30-byte fixed header and the 7 characters of "big.txt".
    QCOMPARE(get16(bytes, 30 + 7), quint16(1));
    QCOMPARE(get16(bytes, 30 + 7 + 2), quint16(16));
    QCOMPARE(get64(bytes, 30 + 7 + 4), quint64(content.size()));
    // The compressed size follows the uncompressed one. Stored data keeps its 1600 bytes, while
    // the repeated text must shrink when deflated.
    const quint64 compressed = get64(bytes, 30 + 7 + 12);
    QVERIFY(deflate ? compressed < quint64(content.size()) : compressed == quint64(content.size()));

    PEER_OK(runPeer(QStringLiteral("unzip"), {QStringLiteral("-tq"), path}));
    const PeerRun python =
        runPeer(QStringLiteral("python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "assert z.testzip() is None\n"
                                "print(z.read('big.txt').decode(), z.read('next.txt').decode())\n"),
                 path});
    PEER_OK(python);
    // Trimming removes only the newline from print; the space ending the content is inside the
    // line and survives.
    QCOMPARE(python.out.trimmed(), content + " next");

    MoxZip zip(path);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QCOMPARE(zip.directory()->file(QStringLiteral("big.txt"))->data(), content);
    QCOMPARE(zip.directory()->file(QStringLiteral("next.txt"))->data(), QByteArray("next"));
}

QTEST_GUILESS_MAIN(tst_MoxZip64)
#include "tst_moxzip64.moc"
