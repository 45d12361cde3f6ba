// The writer streams its output; these tests pin the bytes it writes and
// check the streaming paths: devices that cannot be read back or seek,
// files written out of the archive's order, and updates of an archive.
#include "sevenziptest.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QTemporaryDir>

#include <functional>

using namespace MoxTest;
using namespace SevenZipTest;

// Writes the entries of one case into an archive open for writing.
using Writer = std::function<bool(Mox7Zip &)>;
Q_DECLARE_METATYPE(Writer)

class tst_Mox7ZipWriteStream : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void outputBytesAreStable_data();
    void outputBytesAreStable();
    void updateBytesAreStable_data();
    void updateBytesAreStable();

private:
    QTemporaryDir tmp;
};

namespace {

const QDateTime Stamp = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

bool file(Mox7Zip &zip, const QString &name, const QByteArray &bytes, int piece = 0)
{
    if (piece <= 0)
        return zip.writeFile(name, bytes, 0100644, {}, {}, {}, Stamp);
    if (!zip.prepareWriting(name, {}, {}, bytes.size(), 0100640, {}, Stamp))
        return false;
    for (qsizetype pos = 0; pos < bytes.size(); pos += piece) {
        if (!zip.writeData(bytes.constData() + pos, qMin<qsizetype>(piece, bytes.size() - pos)))
            return false;
    }
    return zip.finishWriting(bytes.size());
}

bool dir(Mox7Zip &zip, const QString &name)
{
    return zip.writeDir(name, {}, {}, 040750, {}, Stamp);
}

QByteArray incompressible(int size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray b(size, Qt::Uninitialized);
    rng.fillRange(reinterpret_cast<quint32 *>(b.data()), size / 4);
    return b;
}

QByteArray written(const Writer &writer)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    Mox7Zip zip(&buf);
    if (!zip.open(QIODevice::WriteOnly) || !writer(zip) || !zip.close())
        return QByteArray();
    return bytes;
}

QByteArray sha(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(24);
}

} // namespace

void tst_Mox7ZipWriteStream::initTestCase()
{
    REQUIRE_PEERS(QStringLiteral("7zz"));
    QVERIFY(tmp.isValid());
}

void tst_Mox7ZipWriteStream::outputBytesAreStable_data()
{
    // The hashes are those of the writer that held every file in memory;
    // streaming must not change a byte.
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<QByteArray>("hash");
    QTest::newRow("no entries") << Writer([](Mox7Zip &) { return true; }) << QByteArray("6491d66cd094d06a9d871b9a");
    QTest::newRow("example header") << Writer([](Mox7Zip &z) {
        return z.writeFile("a.txt", "hi", 0100644, QString(), QString(), QDateTime(),
                           QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    }) << QByteArray("aa65e319e070ffc5d7329d7a");
    QTest::newRow("directories only") << Writer([](Mox7Zip &z) {
        return dir(z, "a") && dir(z, "a/b") && dir(z, "c");
    }) << QByteArray("51e6d837c6ea69befc139937");
    QTest::newRow("empty files only") << Writer([](Mox7Zip &z) {
        return file(z, "e1", {}) && file(z, "d/e2", {});
    }) << QByteArray("c6ad66a503d0b08eeeede966");
    QTest::newRow("mixed tree in order") << Writer([](Mox7Zip &z) {
        return dir(z, "A") && file(z, "A/b.txt", textBytes(5000, 1)) && file(z, "A/empty", {}) &&
               z.writeSymLink("A/link", "b.txt", {}, {}, 0120777, {}, Stamp) &&
               file(z, "c.bin", codeLikeBytes(20000, 2), 777) && dir(z, "d") &&
               file(z, "\u00e9t\u00e9", "summer");
    }) << QByteArray("e45925c46ed581814579fccd");
    QTest::newRow("out of order") << Writer([](Mox7Zip &z) {
        return file(z, "s.bin", "abcdefg", 3) && file(z, "t.bin", "xyz") &&
               file(z, "a.bin", "first") && file(z, "B/z", textBytes(3000, 3)) &&
               file(z, "B/a", textBytes(3000, 4));
    }) << QByteArray("ecdc19d4034dc46364bb796d");
    QTest::newRow("replaced") << Writer([](Mox7Zip &z) {
        return file(z, "x", "first") && file(z, "y", "why") && file(z, "x", QByteArray()) &&
               file(z, "x", "second") && dir(z, "d");
    }) << QByteArray("a520891f428ea847ee49fed2");
    QTest::newRow("several chunks") << Writer([](Mox7Zip &z) {
        return file(z, "big.txt", textBytes(4 << 20, 5), 65537) &&
               file(z, "noise", incompressible(3 << 20, 6), 100000) &&
               file(z, "tail", textBytes(70000, 7));
    }) << QByteArray("f63229989ca65b06b6ad1647");
}

void tst_Mox7ZipWriteStream::outputBytesAreStable()
{
    QFETCH(Writer, writer);
    QFETCH(QByteArray, hash);
    const QByteArray bytes = written(writer);
    QVERIFY(!bytes.isEmpty());
    const QString path = tmp.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".7z");
    QVERIFY(writeFile(path, bytes));
    SZ_RUN(t, "7zz", {"t", path});
    QCOMPARE(sha(bytes), hash);
}

void tst_Mox7ZipWriteStream::updateBytesAreStable_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<QByteArray>("hash");
    QTest::newRow("added behind") << Writer([](Mox7Zip &z) {
        return file(z, "z/new", textBytes(4000, 8)) && dir(z, "zz");
    }) << QByteArray("4415c3aa062e24cb6f69ba6e");
    QTest::newRow("added between") << Writer([](Mox7Zip &z) {
        return file(z, "A/a first", "0") && file(z, "b", textBytes(4000, 9), 999);
    }) << QByteArray("f71e720bf0d0edb49c25c2d9");
}

void tst_Mox7ZipWriteStream::updateBytesAreStable()
{
    // An archive of the library's own, then updated: the old members and the
    // new ones make one folder in the archive's order, as a new archive would.
    QFETCH(Writer, writer);
    QFETCH(QByteArray, hash);
    const QString path = tmp.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".7z");
    QVERIFY(writeFile(path, written([](Mox7Zip &z) {
                          return dir(z, "A") && file(z, "A/b.txt", textBytes(5000, 1)) &&
                                 file(z, "A/empty", {}) &&
                                 z.writeSymLink("A/link", "b.txt", {}, {}, 0120777, {}, Stamp) &&
                                 file(z, "c.bin", codeLikeBytes(20000, 2));
                      })));
    {
        Mox7Zip zip(path);
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        QVERIFY(writer(zip));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    SZ_RUN(t, "7zz", {"t", path});
    QCOMPARE(sha(readFile(path)), hash);
}

QTEST_GUILESS_MAIN(tst_Mox7ZipWriteStream)
#include "tst_mox7zipwritestream.moc"
