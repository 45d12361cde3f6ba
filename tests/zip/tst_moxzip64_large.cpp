#include "peertool.h"
#include "sparsefile.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxzip.h>
#include <MoxArchive/moxzipfileentry.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <zlib.h>

// Members and offsets beyond 4 GiB. The data is zeros: stored archives are
// written through a device that leaves holes for zero blocks, so they cost
// no disk space, and read back (by us and by the peers) at memory speed.

using namespace MoxTest;

namespace {

constexpr qint64 FourGiB = qint64(1) << 32;
constexpr qint64 BigSize = FourGiB + 1;
constexpr qint64 Chunk = 1 << 20;

// CRC-32 of n zero bytes, by combining the CRC of 1 MiB of zeros.
quint32 zerosCrc(qint64 n)
{
    const QByteArray mib(Chunk, '\0');
    const uLong mibCrc = crc32(0, reinterpret_cast<const Bytef *>(mib.constData()), uInt(Chunk));
    uLong crc = 0;
    for (; n >= Chunk; n -= Chunk)
        crc = crc32_combine(crc, mibCrc, Chunk);
    return quint32(crc32(crc, reinterpret_cast<const Bytef *>(mib.constData()), uInt(n)));
}

// Streams a member through createDevice(): its length, its CRC, and
// whether every byte is zero.
struct Streamed
{
    qint64 length = 0;
    quint32 crc = 0;
    bool allZero = true;
};

Streamed stream(const MoxArchiveFile *file)
{
    Streamed s;
    std::unique_ptr<QIODevice> dev(file->createDevice());
    if (!dev)
        return s;
    QByteArray buffer(Chunk, Qt::Uninitialized);
    static const QByteArray zeros(Chunk, '\0');
    uLong crc = 0;
    for (;;) {
        const qint64 n = dev->read(buffer.data(), Chunk);
        if (n <= 0)
            break;
        crc = crc32_z(crc, reinterpret_cast<const Bytef *>(buffer.constData()), size_t(n));
        s.allZero = s.allZero && memcmp(buffer.constData(), zeros.constData(), size_t(n)) == 0;
        s.length += n;
    }
    s.crc = quint32(crc);
    return s;
}

bool writeZeros(MoxZip &zip, qint64 size)
{
    const QByteArray zeros(Chunk, '\0');
    for (qint64 left = size; left > 0; left -= Chunk) {
        if (!zip.writeData(zeros.constData(), qMin(left, Chunk)))
            return false;
    }
    return true;
}

// What Python's zipfile makes of an archive: per member name, sizes, CRC,
// header offset and the first MiB (hex when small, else its length); with
// "full" also testzip(), which decodes everything.
const char *const pythonInspect = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip() if sys.argv[2] == 'full' else None
    members = []
    for i in z.infolist():
        with z.open(i) as f:
            head = f.read(1 << 20)
        members.append({'name': i.filename, 'size': i.file_size, 'csize': i.compress_size,
                        'crc': i.CRC, 'offset': i.header_offset,
                        'head': head.hex() if len(head) < 4096 else len(head)})
    print(json.dumps({'bad': bad, 'members': members}))
)";

QJsonObject pythonInspectArchive(const QString &path, bool full, QString *failure)
{
    const PeerRun run = runPeer(QStringLiteral("python3"),
                                {QStringLiteral("-c"), QString::fromLatin1(pythonInspect), path,
                                 full ? QStringLiteral("full") : QStringLiteral("structure")});
    *failure = run.failure();
    return QJsonDocument::fromJson(run.out).object();
}

} // namespace

class tst_MoxZip64Large : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void ourBigMember_data();
    void ourBigMember();
    void unannouncedBigMemberFails();
    void infoZipBigMember();

private:
    quint32 bigCrc = 0;
};

void tst_MoxZip64Large::initTestCase()
{
    // One case writes 4 GiB for real (the sparse device cannot stand in for a
    // save file); a machine short of disk cannot run this suite.
    const qint64 freeBytes = QStorageInfo(QDir::tempPath()).bytesAvailable();
    if (freeBytes < 6 * FourGiB / 4)
        QSKIP(qPrintable(QStringLiteral("needs 6 GiB free in %1, only %2 MiB there")
                             .arg(QDir::tempPath())
                             .arg(freeBytes >> 20)));
    bigCrc = zerosCrc(BigSize);
}

void tst_MoxZip64Large::ourBigMember_data()
{
    QTest::addColumn<bool>("deflate");
    QTest::newRow("stored") << false;
    QTest::newRow("deflated") << true;
}

// 4 GiB + 1 of zeros, then a small member whose local header lies beyond
// 4 GiB (stored) or not (deflated, which shrinks the zeros).
void tst_MoxZip64Large::ourBigMember()
{
    QFETCH(bool, deflate);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.zip"));
    {
        SparseFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        MoxZip zip(&file);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        zip.setCompression(deflate ? MoxZip::DeflateCompression : MoxZip::NoCompression);
        QVERIFY(zip.writeFile(QStringLiteral("before.txt"), "before"));
        QVERIFY(zip.prepareWriting(QStringLiteral("zeros.bin"), QString(), QString(), BigSize));
        QVERIFY(writeZeros(zip, BigSize));
        QVERIFY(zip.finishWriting(BigSize));
        QVERIFY(zip.writeFile(QStringLiteral("after.txt"), "after"));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }

    PEER_OK(runPeer(QStringLiteral("unzip"), {QStringLiteral("-tqq"), path}));
    // Stored zeros decode at memory speed: Python checks every CRC. Deflated,
    // unzip -t has checked the data; Python checks the structure.
    QString failure;
    const QJsonObject python = pythonInspectArchive(path, !deflate, &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(python.value(QLatin1String("bad")).isNull());
    const QJsonArray members = python.value(QLatin1String("members")).toArray();
    QCOMPARE(members.size(), 3);
    const QJsonObject big = members[1].toObject();
    QCOMPARE(big.value(QLatin1String("name")).toString(), QStringLiteral("zeros.bin"));
    QCOMPARE(qint64(big.value(QLatin1String("size")).toDouble()), BigSize);
    QCOMPARE(quint32(big.value(QLatin1String("crc")).toDouble()), bigCrc);
    QCOMPARE(big.value(QLatin1String("head")).toInt(), int(Chunk));
    const QJsonObject after = members[2].toObject();
    QCOMPARE(QByteArray::fromHex(after.value(QLatin1String("head")).toString().toLatin1()),
             QByteArray("after"));
    if (!deflate)
        QVERIFY(after.value(QLatin1String("offset")).toDouble() > double(FourGiB));

    MoxZip zip(path);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const auto *zeros =
        static_cast<const MoxZipFileEntry *>(zip.directory()->file(QStringLiteral("zeros.bin")));
    QVERIFY(zeros);
    QCOMPARE(zeros->size(), BigSize);
    QCOMPARE(quint32(zeros->crc32()), bigCrc);
    const Streamed s = stream(zeros);
    QCOMPARE(s.length, BigSize);
    QCOMPARE(s.crc, bigCrc);
    QVERIFY(s.allZero);
    QCOMPARE(zip.directory()->file(QStringLiteral("after.txt"))->data(), QByteArray("after"));
    QCOMPARE(zip.directory()->file(QStringLiteral("before.txt"))->data(), QByteArray("before"));
}

// Announced as small, the member has no room for 64-bit sizes: it fails
// with a clear error and leaves the archive as if it had never been begun.
void tst_MoxZip64Large::unannouncedBigMemberFails()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("unannounced.zip"));
    {
        MoxZip zip(path);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        zip.setCompression(MoxZip::NoCompression);
        QVERIFY(zip.writeFile(QStringLiteral("first.txt"), "first"));
        QVERIFY(zip.prepareWriting(QStringLiteral("grows.bin"), QString(), QString(), 0));
        QVERIFY(!writeZeros(zip, BigSize));
        QCOMPARE(zip.errorString(),
                 QStringLiteral("grows.bin reaches 4 GiB, but its size was not given when it was "
                                "started; pass the size to prepareWriting() to store it in ZIP64 "
                                "form"));
        QVERIFY(!zip.directory()->entry(QStringLiteral("grows.bin")));
        QVERIFY(zip.writeFile(QStringLiteral("last.txt"), "last"));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    QVERIFY(QFileInfo(path).size() < 1000);
    PEER_OK(runPeer(QStringLiteral("unzip"), {QStringLiteral("-tqq"), path}));
    const PeerRun list = runPeer(QStringLiteral("unzip"), {QStringLiteral("-Z1"), path});
    PEER_OK(list);
    QCOMPARE(list.out, QByteArray("first.txt\nlast.txt\n"));
}

// Info-ZIP's -fz writes ZIP64 records in local and central headers; deflated
// zeros overflow only the uncompressed size.
void tst_MoxZip64Large::infoZipBigMember()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("zeros.bin"));
    {
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(BigSize)); // sparse
        QFile small(dir.filePath(QStringLiteral("small.txt")));
        QVERIFY(small.open(QIODevice::WriteOnly));
        small.write("small member");
    }
    const QString path = dir.filePath(QStringLiteral("infozip.zip"));
    PEER_OK(runPeer(QStringLiteral("zip"),
                    {QStringLiteral("-q1"), QStringLiteral("-fz"), path,
                     QStringLiteral("zeros.bin"), QStringLiteral("small.txt")},
                    dir.path()));
    QFile::remove(source);

    MoxZip zip(path);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const auto *zeros =
        static_cast<const MoxZipFileEntry *>(zip.directory()->file(QStringLiteral("zeros.bin")));
    QVERIFY(zeros);
    QCOMPARE(zeros->size(), BigSize);
    QCOMPARE(zeros->encoding(), 8);
    QCOMPARE(quint32(zeros->crc32()), bigCrc);
    QVERIFY(zeros->compressedSize() < FourGiB);
    const Streamed s = stream(zeros);
    QCOMPARE(s.length, BigSize);
    QCOMPARE(s.crc, bigCrc);
    QVERIFY(s.allZero);
    QCOMPARE(zip.directory()->file(QStringLiteral("small.txt"))->data(),
             QByteArray("small member"));
}

QTEST_GUILESS_MAIN(tst_MoxZip64Large)
#include "tst_moxzip64_large.moc"
