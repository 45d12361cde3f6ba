/*
 * Writes one small member through MoxTar into memory and checks the result twice: byte by byte at
 * the fixed offsets of a tar header, then by what Python, GNU tar, bsdtar and MoxTar itself read
 * from it. Each row gives a time and two ids with the exact records they should lead to, and the
 * byte checks derive the block layout from whether there are such records. The peers need a file,
 * so the bytes are also saved to a temporary directory.
 */
#include "peertool.h"
#include "testfiles.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include "core/moxarchive_p.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

// The pax record the writer puts before a header whose time or ids do not
// fit their octal fields: the bytes, and what the peers read from them.
// The ids a member gets come from the local file addLocalFile() reads;
// they are set here as it sets them.

using namespace MoxTest;

namespace {

// These are the first values that no longer fit: 8589934592 needs 12 octal digits where the time
// field has 11, and 2097152 needs 8 where an id field has 7.
constexpr qint64 Octal11 = qint64(1) << 33;
constexpr qint64 Octal7 = qint64(1) << 21;

struct Written
{
    QByteArray bytes;
    QString error;
};

Written writeMember(qint64 mtime, qint64 uid, qint64 gid)
{
    QBuffer buffer;
    MoxTar tar(&buffer);
    Written result;
    // If the open fails, bytes and error both stay empty, and the size check in the test fails.
    if (!tar.open(QIODevice::WriteOnly))
        return result;
    MoxArchivePrivate *base = MoxArchivePrivate::get(&tar);
    base->localUid = uid;
    base->localGid = gid;
    // Closing counts as part of the writing: the archive is complete only after it, so the buffer
    // is read afterwards.
    if (!tar.writeFile(QStringLiteral("member.txt"), QByteArray("pax\n"), 0644, QString(),
                       QString(), QDateTime(), QDateTime::fromSecsSinceEpoch(mtime)) ||
        !tar.close()) {
        result.error = tar.errorString();
        return result;
    }
    result.bytes = buffer.data();
    return result;
}

} // namespace

class tst_MoxTarPaxWrite : public QObject
{
    Q_OBJECT

private slots:
    void fieldsBeyondOctal_data();
    void fieldsBeyondOctal();
};

void tst_MoxTarPaxWrite::fieldsBeyondOctal_data()
{
    QTest::addColumn<qint64>("mtime");
    QTest::addColumn<qint64>("uid");
    QTest::addColumn<qint64>("gid");
    QTest::addColumn<QByteArray>("records");
    QTest::newRow("all fit") << Octal11 - 1 << Octal7 - 1 << Octal7 - 1 << QByteArray();
    // The length of 20 counts itself: two digits, a space, "mtime=", ten digits and a newline.
    QTest::newRow("mtime from 2242 on")
        << Octal11 + 1000 << qint64(1000) << qint64(100) << QByteArray("20 mtime=8589935592\n");
    QTest::newRow("mtime before 1970")
        << qint64(-1000000) << qint64(1000) << qint64(100) << QByteArray("18 mtime=-1000000\n");
    QTest::newRow("uid beyond 7 digits")
        << qint64(1700000000) << Octal7 << qint64(100) << QByteArray("15 uid=2097152\n");
    // 4000000000 is beyond a signed 32-bit number but within an unsigned one.
    QTest::newRow("gid of 32 bits") << qint64(1700000000) << qint64(0) << qint64(4000000000)
                                    << QByteArray("18 gid=4000000000\n");
    QTest::newRow("time and both ids")
        << Octal11 << Octal7 + 1 << Octal7 + 2
        << QByteArray("20 mtime=8589934592\n15 uid=2097153\n15 gid=2097154\n");
}

void tst_MoxTarPaxWrite::fieldsBeyondOctal()
{
    QFETCH(qint64, mtime);
    QFETCH(qint64, uid);
    QFETCH(qint64, gid);
    QFETCH(QByteArray, records);
    const Written written = writeMember(mtime, uid, gid);
    QVERIFY2(written.error.isEmpty(), qPrintable(written.error));
    const QByteArray &b = written.bytes;

    // A member that needs none is the header, the data block and the end.
    const qsizetype paxBlocks = records.isEmpty() ? 0 : 2;
    // 2048 bytes without records; 3072 with them, as a pax header and one data block come first.
    QCOMPARE(b.size(), (paxBlocks + 2) * 512 + 1024);
    if (!records.isEmpty()) {
        QCOMPARE(b.left(15), QByteArray("././@PaxHeader\0", 15));
        QCOMPARE(b.at(156), 'x');
        // The size field is octal: 20 bytes of records give 00000000024 and a space.
        QCOMPARE(b.mid(124, 12),
                 QByteArray::number(records.size(), 8).rightJustified(11, '0') + ' ');
        QCOMPARE(b.mid(512, records.size()), records);
        QVERIFY(b.mid(512 + records.size(), 512 - records.size()).count('\0') ==
                512 - records.size());
    }
    // The header's own fields hold 0 where the record holds the value.
    const QByteArray header = b.mid(paxBlocks * 512, 512);
    QCOMPARE(header.left(11), QByteArray("member.txt\0", 11));
    const bool mtimeFits = mtime >= 0 && mtime < Octal11;
    QCOMPARE(header.mid(136, 12),
             QByteArray::number(mtimeFits ? mtime : 0, 8).rightJustified(11, '0') + ' ');
    QCOMPARE(header.mid(108, 8),
             QByteArray::number(uid < Octal7 ? uid : 0, 8).rightJustified(7, '0') + '\0');
    QCOMPARE(header.mid(116, 8),
             QByteArray::number(gid < Octal7 ? gid : 0, 8).rightJustified(7, '0') + '\0');

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pax.tar"));
    QVERIFY(writeFile(path, b));
    // The unpacking into (m,) fails unless there is exactly one member, so a pax header taken for
    // an entry would show. int() is needed because tarfile gives a time from a pax record as a
    // float.
    const QString script = QStringLiteral(
        "import sys, tarfile\n"
        "with tarfile.open(sys.argv[1]) as t:\n"
        "    (m,) = t.getmembers()\n"
        "    print(m.name, m.size, int(m.mtime), m.uid, m.gid, t.extractfile(m).read())\n");
    const PeerRun python = runPeer(QStringLiteral("python3"), {QStringLiteral("-c"), script, path});
    PEER_OK(python);
    QCOMPARE(
        python.out,
        QStringLiteral("member.txt 4 %1 %2 %3 b'pax\\n'\n").arg(mtime).arg(uid).arg(gid).toUtf8());

    const QByteArray owners = QByteArray::number(uid) + '/' + QByteArray::number(gid);
    const PeerRun gnu = runPeer(QStringLiteral("tar"),
                                {QStringLiteral("--numeric-owner"), QStringLiteral("-tvf"), path});
    PEER_OK(gnu);
    // The owners print as 1000/100. The spaces around them keep the pair from matching inside
    // longer numbers.
    QVERIFY2(gnu.out.contains(' ' + owners + ' ') && gnu.err.isEmpty(),
             (gnu.out + gnu.err).constData());
    const PeerRun bsd = runPeer(QStringLiteral("bsdtar"), {QStringLiteral("-xOf"), path});
    PEER_OK(bsd);
    QCOMPARE(bsd.out, QByteArray("pax\n"));

    MoxTar reader(path);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    const MoxArchiveEntry *entry = reader.directory()->entry(QStringLiteral("member.txt"));
    QVERIFY(entry);
    QCOMPARE(entry->date().toSecsSinceEpoch(), mtime);
}

QTEST_GUILESS_MAIN(tst_MoxTarPaxWrite)
#include "tst_moxtarpaxwrite.moc"
