// The writer streams its output; these tests pin the bytes it writes and
// check the streaming paths: devices that cannot be read back or seek,
// files written out of the archive's order, and updates of an archive.
#include "sevenziptest.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

#include <sys/resource.h>

using namespace MoxTest;
using namespace SevenZipTest;

// Writes the entries of one case into an archive open for writing.
using Writer = std::function<bool(Mox7Zip &)>;
// Test rows hold their cells as metatype values, so a std::function needs this declaration before
// addColumn<Writer>() and QFETCH can carry it.
Q_DECLARE_METATYPE(Writer)
// Where the archive is written (see written()).
enum class Target { Buffer, ReadableBuffer, Sequential, NamedFile };
Q_DECLARE_METATYPE(Target)

class tst_Mox7ZipWriteStream : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this slot before the others and skips them all if it fails, so the tests below
    // need not check tmp again.
    void initTestCase();
    void outputBytesAreStable_data();
    void outputBytesAreStable();
    void updateBytesAreStable_data();
    void updateBytesAreStable();
    void updateOfPeerArchiveInAnotherOrder();
    void dictionaryIsTheEncoders();
    void failedUpdateLeavesArchiveUntouched_data();
    void failedUpdateLeavesArchiveUntouched();

private:
    // One directory serves the whole run. Tests that use it name their archives after the data tag
    // or by a fixed name, so a new test must pick names that do not collide.
    QTemporaryDir tmp;
};

namespace {

// A fixed time in UTC: with the clock or the local zone in its place, the pinned hashes could not
// hold from run to run.
const QDateTime Stamp = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

// Takes one of two ways into the writer: whole through writeFile() when piece is 0 or less, else
// streamed in pieces. The two pass different modes, 0100644 and 0100640, so a case moved from one
// way to the other is no longer the same input.
bool file(Mox7Zip &zip, const QString &name, const QByteArray &bytes, int piece = 0)
{
    if (piece <= 0)
        return zip.writeFile(name, bytes, 0100644, {}, {}, {}, Stamp);
    if (!zip.prepareWriting(name, {}, {}, bytes.size(), 0100640, {}, Stamp))
        return false;
    // The last piece is what remains: seven bytes in pieces of 3 go out as 3, 3 and 1. Empty
    // contents make no writeData() call at all.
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

// The fixed seed gives the same bytes on each run, which the hashes rely on. Keep size a multiple
// of four: the generator fills size / 4 whole words of an array that starts uninitialized.
QByteArray incompressible(int size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray b(size, Qt::Uninitialized);
    rng.fillRange(reinterpret_cast<quint32 *>(b.data()), size / 4);
    return b;
}

// A device that only takes bytes, in order: a pipe, a socket.
class SequentialSink : public QIODevice
{
public:
    // Keeps only the pointer, so the byte array must outlive the sink.
    explicit SequentialSink(QByteArray *bytes) : bytes(bytes) {}
    // This makes QIODevice refuse seek() and report position 0, so a writer that went back to
    // patch its header in place would fail here.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        bytes->append(data, qsizetype(size));
        return size;
    }

private:
    QByteArray *bytes;
};

// Runs one writer against a new archive and returns the finished bytes. An empty array stands for
// failure in any step, which is why callers test for it before they look at the hash.
QByteArray written(const Writer &writer, Target target = Target::Buffer,
                   const QString &path = QString())
{
    // Declared in this order so that the archive, created last, is destroyed before the devices it
    // writes to, and those before their bytes.
    QByteArray bytes;
    QBuffer buf(&bytes);
    SequentialSink sink(&bytes);
    std::unique_ptr<Mox7Zip> zip;
    switch (target) {
    // Here the buffer is already open for reading too when the archive gets it; the plain Buffer
    // case shares the construction below but passes the buffer still closed.
    case Target::ReadableBuffer:
        if (!buf.open(QIODevice::ReadWrite))
            return QByteArray();
        Q_FALLTHROUGH();
    case Target::Buffer:
        zip = std::make_unique<Mox7Zip>(&buf);
        break;
    case Target::Sequential:
        if (!sink.open(QIODevice::WriteOnly))
            return QByteArray();
        zip = std::make_unique<Mox7Zip>(&sink);
        break;
    case Target::NamedFile:
        zip = std::make_unique<Mox7Zip>(path);
        break;
    }
    // The && chain stops at the first failure, and close() has to succeed before the bytes count:
    // a streamed archive is not complete until then.
    if (!zip->open(QIODevice::WriteOnly) || !writer(*zip) || !zip->close())
        return QByteArray();
    return target == Target::NamedFile ? readFile(path) : bytes;
}

// The archive the updates start from.
bool oldArchive(Mox7Zip &z)
{
    // One member of each kind, so that an update has to carry over a directory, a file with
    // contents, an empty file and a symbolic link.
    return dir(z, "A") && file(z, "A/b.txt", textBytes(5000, 1)) && file(z, "A/empty", {}) &&
           z.writeSymLink("A/link", "b.txt", {}, {}, 0120777, {}, Stamp) &&
           file(z, "c.bin", codeLikeBytes(20000, 2));
}

// Keeps 24 hex digits, the first 12 bytes of the digest. The hashes in the tables have this
// length, so changing it means changing them all.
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

namespace {

// The same writer runs once for each target or way of opening, so it must produce the same entries
// every time and keep no state between calls.
struct Case
{
    const char *name;
    Writer writer;
    QByteArray hash;
};

// The hashes are those of the writer that held every file in memory;
// streaming must not change a byte.
QList<Case> cases()
{
    return {
        {"no entries", Writer([](Mox7Zip &) { return true; }), "6491d66cd094d06a9d871b9a"},
        {"example header", Writer([](Mox7Zip &z) {
             return z.writeFile("a.txt", "hi", 0100644, QString(), QString(), QDateTime(),
                                QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
         }),
         "aa65e319e070ffc5d7329d7a"},
        {"directories only",
         Writer([](Mox7Zip &z) { return dir(z, "a") && dir(z, "a/b") && dir(z, "c"); }),
         "51e6d837c6ea69befc139937"},
        {"empty files only",
         Writer([](Mox7Zip &z) { return file(z, "e1", {}) && file(z, "d/e2", {}); }),
         "c6ad66a503d0b08eeeede966"},
        {"mixed tree in order", Writer([](Mox7Zip &z) {
             // Only c.bin is streamed here, in pieces of 777 bytes, between members written whole.
             // The last name is not ASCII, so the encoding of names is pinned as well.
             return dir(z, "A") && file(z, "A/b.txt", textBytes(5000, 1)) &&
                    file(z, "A/empty", {}) &&
                    z.writeSymLink("A/link", "b.txt", {}, {}, 0120777, {}, Stamp) &&
                    file(z, "c.bin", codeLikeBytes(20000, 2), 777) && dir(z, "d") &&
                    file(z, "\u00e9t\u00e9", "summer");
         }),
         "e45925c46ed581814579fccd"},
        {"out of order", Writer([](Mox7Zip &z) {
             // The names arrive as s, t, a, B/z, B/a, which is not their sorted order, and s.bin
             // comes in as "abc", "def", "g".
             return file(z, "s.bin", "abcdefg", 3) && file(z, "t.bin", "xyz") &&
                    file(z, "a.bin", "first") && file(z, "B/z", textBytes(3000, 3)) &&
                    file(z, "B/a", textBytes(3000, 4));
         }),
         "ecdc19d4034dc46364bb796d"},
        {"replaced", Writer([](Mox7Zip &z) {
             // The name x is written three times, with an empty version between two that have
             // contents, so both changes of kind are covered.
             return file(z, "x", "first") && file(z, "y", "why") && file(z, "x", QByteArray()) &&
                    file(z, "x", "second") && dir(z, "d");
         }),
         "a520891f428ea847ee49fed2"},
        {"replaced by empty", Writer([](Mox7Zip &z) {
             return file(z, "x", textBytes(100000, 10)) && file(z, "x", QByteArray()) &&
                    dir(z, "d");
         }),
         "ff3d141155a86f20d9646a31"},
        {"several chunks", Writer([](Mox7Zip &z) {
             // Sizes are chosen so that pieces and round buffer sizes do not line up: 65537 is one
             // more than 64 KiB, and the 3 MiB of noise take 32 calls, the last with 45728 bytes.
             return file(z, "big.txt", textBytes(4 << 20, 5), 65537) &&
                    file(z, "noise", incompressible(3 << 20, 6), 100000) &&
                    file(z, "tail", textBytes(70000, 7));
         }),
         "f63229989ca65b06b6ad1647"},
    };
}

} // namespace

void tst_Mox7ZipWriteStream::outputBytesAreStable_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<QByteArray>("hash");
    QTest::addColumn<Target>("target");
    const std::pair<const char *, Target> targets[] = {
        {"buffer", Target::Buffer},
        {"readable buffer", Target::ReadableBuffer},
        {"sequential", Target::Sequential},
        {"named file", Target::NamedFile},
    };
    // Nine cases on four targets make 36 rows. The four rows of a case share one hash, so the
    // output may not depend on what the device can do.
    for (const Case &c : cases()) {
        for (const auto &[name, target] : targets)
            QTest::addRow("%s, %s", c.name, name) << c.writer << c.hash << target;
    }
}

void tst_Mox7ZipWriteStream::outputBytesAreStable()
{
    QFETCH(Writer, writer);
    QFETCH(QByteArray, hash);
    QFETCH(Target, target);
    const QString path = tmp.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".7z");
    const QByteArray bytes = written(writer, target, path);
    QVERIFY(!bytes.isEmpty());
    // Gives 7zz a file to test for the targets in memory; for the named file it puts the same
    // bytes back.
    QVERIFY(writeFile(path, bytes));
    SZ_RUN(t, "7zz", {"t", path});
    QCOMPARE(sha(bytes), hash);
}

void tst_Mox7ZipWriteStream::updateBytesAreStable_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<QByteArray>("hash");
    QTest::addColumn<bool>("named");
    // The new names decide where the members go. "z/new" and "zz" sort behind all old ones, while
    // "A/a first" falls between "A" and "A/b.txt", and "b" between "A/link" and "c.bin".
    const Case updates[] = {
        {"added behind",
         Writer([](Mox7Zip &z) { return file(z, "z/new", textBytes(4000, 8)) && dir(z, "zz"); }),
         "4415c3aa062e24cb6f69ba6e"},
        {"added between", Writer([](Mox7Zip &z) {
             return file(z, "A/a first", "0") && file(z, "b", textBytes(4000, 9), 999);
         }),
         "f71e720bf0d0edb49c25c2d9"},
    };
    for (const Case &c : updates) {
        QTest::addRow("%s, named file", c.name) << c.writer << c.hash << true;
        QTest::addRow("%s, file device", c.name) << c.writer << c.hash << false;
    }
}

void tst_Mox7ZipWriteStream::updateBytesAreStable()
{
    // An archive of the library's own, then updated: the old members and the
    // new ones make one folder in the archive's order, as a new archive would.
    // Named, it is rewritten through a save file; on a caller's device, over
    // the old bytes once they have been read.
    QFETCH(Writer, writer);
    QFETCH(QByteArray, hash);
    QFETCH(bool, named);
    const QString path = tmp.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".7z");
    QVERIFY(writeFile(path, written(oldArchive)));
    // The rewritten file keeps the old one's permissions.
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(path, mode));
    {
        // The device is declared before the archive and so outlives it. The block ends before the
        // file is read again, so that the QFile has been closed and its buffer flushed.
        QFile device(path);
        std::unique_ptr<Mox7Zip> zip;
        if (named) {
            zip = std::make_unique<Mox7Zip>(path);
        } else {
            QVERIFY(device.open(QIODevice::ReadWrite));
            zip = std::make_unique<Mox7Zip>(&device);
        }
        QVERIFY2(zip->open(QIODevice::ReadWrite), qPrintable(zip->errorString()));
        QVERIFY(writer(*zip));
        QVERIFY2(zip->close(), qPrintable(zip->errorString()));
    }
    SZ_RUN(t, "7zz", {"t", path});
    QCOMPARE(sha(readFile(path)), hash);
    // Leaves out the 0x0700 bits, in which Qt reports what the current user may do; they are not
    // part of the mode that was set.
    const QFile::Permissions modeBits(0x7000 | 0x0070 | 0x0007); // owner, group, other
    QCOMPARE(QFileInfo(path).permissions() & modeBits, mode);
}

void tst_Mox7ZipWriteStream::updateOfPeerArchiveInAnotherOrder()
{
    // 7-Zip can order a solid folder by extension (-mqs), the library's
    // archives are in name order: the old members are read in the folder's
    // order and laid out in the archive's.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList names{"a.txt", "b.bin", "c.txt", "d.bin", "e.c"};
    QMap<QString, QByteArray> contents;
    for (int i = 0; i < names.size(); ++i) {
        // Each member has its own length and seed, from 30000 to 34000 bytes, so contents handed
        // to the wrong name show up in the comparison.
        contents[names.at(i)] = textBytes(30000 + 1000 * i, 20 + i);
        QVERIFY(writeFile(dir.filePath("in/" + names.at(i)), contents[names.at(i)]));
    }
    const QString path = dir.filePath("peer.7z");
    // Runs inside "in" on ".", so the stored names carry no directory in front.
    SZ_RUN(a, "7zz", {"a", "-bd", "-ms=on", "-mqs=on", "-mx=5", path, "."}, dir.filePath("in"));
    {
        Mox7Zip zip(path);
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        // Sorts between b.bin and c.txt, as '.' comes before '0', so the new member lands among
        // the old ones and not behind them.
        QVERIFY(file(zip, "b0.txt", "new"));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    contents["b0.txt"] = "new";
    SZ_RUN(t, "7zz", {"t", path});
    Mox7Zip back(path);
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.directory()->entries().size(), contents.size());
    for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
        const MoxArchiveFile *member = back.directory()->file(it.key());
        QVERIFY2(member, qPrintable(it.key()));
        QCOMPARE(member->data(), it.value());
    }
}

void tst_Mox7ZipWriteStream::dictionaryIsTheEncoders()
{
    // More data than the encoder's 8 MiB dictionary: the folder says 8 MiB,
    // not its size, so that readers reserve no more than the encoder used.
    QByteArray lines;
    // The line has 23 bytes, so the loop stops at 9437199, just past 9 MiB and well past the
    // dictionary.
    while (lines.size() < (9 << 20))
        lines.append("a line of the nine MiB\n");
    const QString path = tmp.filePath("dictionary.7z");
    QVERIFY(writeFile(path, written([&lines](Mox7Zip &z) { return file(z, "nine", lines); })));
    SZ_RUN(l, "7zz", {"l", "-slt", path});
    // 7-Zip prints the dictionary as a power of two: 23 means 2^23 bytes, which is 8 MiB.
    QVERIFY2(l.out.contains("Method = LZMA2:23\n"), l.out.constData());
    SZ_RUN(t, "7zz", {"t", path});
}

void tst_Mox7ZipWriteStream::failedUpdateLeavesArchiveUntouched_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("the disk fills while rewriting") << QString("disk full");
    QTest::newRow("a member cannot be read") << QString("member");
}

void tst_Mox7ZipWriteStream::failedUpdateLeavesArchiveUntouched()
{
    // Everything or nothing: the archive is replaced only by a complete new
    // one, and nothing is left beside it.
    QFETCH(QString, failure);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("update.7z");
    // Noise does not shrink, so the archive stays near 400 KiB: larger than the file size limit
    // set below, and with packed data at the offsets that get damaged.
    const QByteArray noise = incompressible(400 << 10, 11);
    QVERIFY(writeFile(path, written([&noise](Mox7Zip &z) {
                          return file(z, "a.txt", "old") && file(z, "noise", noise);
                      })));
    const QByteArray before = readFile(path);
    QByteArray damaged = before;
    if (failure == QLatin1String("member")) {
        // The packed data of the folder, damaged: the members cannot be read.
        for (int i = 1000; i < 1100; ++i)
            damaged[i] = char(~damaged.at(i));
        QVERIFY(writeFile(path, damaged));
    }
    bool closed;
    QString message;
    {
        Mox7Zip zip(path);
        const bool opened = zip.open(QIODevice::ReadWrite);
        if (!opened) {
            // A reader that checks the contents at open refuses it there.
            QCOMPARE(failure, QString("member"));
            QCOMPARE(readFile(path), damaged);
            return;
        }
        QVERIFY(zip.writeFile("b.txt", "new"));
        struct rlimit old;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // Going over RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write fail with an error, as on a full disk.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        if (failure == QLatin1String("disk full")) {
            struct rlimit limit = old;
            // Lowers the soft limit alone, to 204800 bytes, about half of what the new archive
            // needs. The hard limit stays, so the old value can be set again without privileges.
            limit.rlim_cur = 200 << 10;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        // The results are kept and checked after the limit is back, since a failing QVERIFY would
        // return from here with the limit still in force.
        closed = zip.close();
        message = zip.errorString();
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &old), 0);
        std::signal(SIGXFSZ, previous);
    }
    QVERIFY(!closed);
    QVERIFY2(!message.isEmpty(), qPrintable(message));
    QCOMPARE(readFile(path), failure == QLatin1String("member") ? damaged : before);
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would be
    // found.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"update.7z"});
}

QTEST_GUILESS_MAIN(tst_Mox7ZipWriteStream)
#include "tst_mox7zipwritestream.moc"
