// Reading a tar once from front to back (MoxTar::readSequentially(),
// listSequentially() and extractSequentially()) against a normal open of the same file: archives
// made by GNU tar, bsdtar and Python's tarfile, plain and in every
// compression, whole, cut short and damaged.
#include "peertool.h"
#include "tartestutil.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include <QBuffer>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace MoxTest;
using namespace TarTest;

namespace {

// What an entry holds, as both ways of reading give it; the contents read
// whole, or "unreadable" with how far the read came.
QString describeEntry(const MoxArchiveEntry &entry, const QByteArray &data, bool readable)
{
    // Null for a directory, which then gets size=-1 below.
    const auto *file = entry.isFile() ? static_cast<const MoxArchiveFile *>(&entry) : nullptr;
    // The first 32 bytes in hex and a hash of all the contents stand for the data, so a mismatch
    // shows without whole files in the failure message. The # between them appears only for
    // readable contents; cutAndDamaged() looks for it.
    return QStringLiteral("%1 %2 %3 %4:%5 %6:%7 %8 ->%9 size=%10 %11")
        .arg(entry.isDirectory() ? QStringLiteral("dir") : QStringLiteral("file"))
        .arg(entry.name())
        .arg(entry.permissions(), 0, 8)
        .arg(entry.user(), entry.group())
        .arg(entry.uid())
        .arg(entry.gid())
        .arg(entry.utcDate().toSecsSinceEpoch())
        .arg(entry.symLinkTarget())
        .arg(file ? file->size() : -1)
        .arg(readable ? QString::fromLatin1(data.toHex().left(64)) + QLatin1Char('#') +
                            QString::number(qHash(data))
                      : QStringLiteral("unreadable"));
}

// The contents of dev read to its size; false when they cannot be.
bool readWhole(QIODevice *dev, qint64 size, QByteArray *data)
{
    // A null or closed device counts as unreadable, even for a size of 0. An open one with size 0
    // succeeds without a read.
    if (!dev || !dev->isOpen())
        return false;
    data->clear();
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    while (data->size() < size) {
        // The request is capped at what is still missing, so the loop stops exactly at size and
        // does not touch what follows.
        const qint64 n = dev->read(chunk.data(), qMin<qint64>(chunk.size(), size - data->size()));
        // An early end (0) and an error (-1) are treated alike: a short file is unreadable, not a
        // smaller file.
        if (n <= 0)
            return false;
        data->append(chunk.constData(), n);
    }
    return true;
}

using Listing = QMap<QString, QString>;

// The entries of an archive open normally, by path.
Listing normalListing(MoxTar &tar)
{
    Listing listing;
    forEachEntry(tar.directory(), [&](const QString &path, const MoxArchiveEntry *entry) {
        QByteArray data;
        bool readable = true;
        // Symbolic links have a target instead of contents. They are described with empty data and
        // count as readable.
        if (entry->isFile() && entry->symLinkTarget().isEmpty()) {
            const auto *file = static_cast<const MoxArchiveFile *>(entry);
            const std::unique_ptr<QIODevice> dev(file->createDevice());
            // A device that comes closed is opened here. If that fails it stays closed, and
            // readWhole() reports the entry as unreadable.
            if (dev && !dev->isOpen())
                dev->open(QIODevice::ReadOnly);
            readable = readWhole(dev.get(), file->size(), &data);
        }
        listing.insert(path, describeEntry(*entry, data, readable));
    });
    return listing;
}

// The entries readSequentially() gives, by path, the last of a path
// winning as in the tree; a hard link has the contents read for its target.
struct SequentialRun
{
    // Keyed by cleaned path, so that it can be compared directly with the result of
    // normalListing().
    Listing listing;
    bool result = false;
    MoxArchive::ArchiveError error = MoxArchive::NoError;
    QString errorString;
};

SequentialRun sequentialListing(MoxTar &tar)
{
    SequentialRun run;
    // Contents already read, by where they start in the tar. A hard link has the position of its
    // target, which is how its contents are found once the stream has moved on.
    QHash<qint64, QByteArray> byPosition;
    run.result = tar.readSequentially(
        [&](const MoxArchiveEntry &entry, const QString &path, QIODevice *contents) {
            QByteArray data;
            bool readable = true;
            if (entry.isFile() && entry.symLinkTarget().isEmpty()) {
                const auto &file = static_cast<const MoxArchiveFile &>(entry);
                // A hard link comes without a device. If its target could not be read, nothing was
                // stored for the position and the link is unreadable too.
                if (contents) {
                    readable = readWhole(contents, file.size(), &data);
                    if (readable)
                        byPosition.insert(file.position(), data);
                } else {
                    // A hard link: its target came before it.
                    readable = byPosition.contains(file.position());
                    data = byPosition.value(file.position());
                }
            }
            // Brings the path as stored into the form the tree uses: "./dir/" becomes "dir" and
            // "/x" becomes "x".
            QString clean = QDir::cleanPath(path);
            while (clean.startsWith(QLatin1Char('/')))
                clean.remove(0, 1);
            // Inserting replaces an earlier entry of the same path, so the later member wins.
            run.listing.insert(clean, describeEntry(entry, data, readable));
            // Returning true asks for the next entry; stopsEarly() covers the other answer.
            return true;
        });
    run.error = tar.error();
    run.errorString = tar.errorString();
    return run;
}

// The tree in walk order, each entry's metadata without contents: a
// listing compares order as well as entries.
QStringList treeLines(const MoxArchiveDirectory *root)
{
    QStringList lines;
    // No contents are read for the lines: passing false makes each of them end in "unreadable", in
    // both listings that are compared.
    forEachEntry(root, [&](const QString &path, const MoxArchiveEntry *entry) {
        lines << path + QLatin1Char(' ') + describeEntry(*entry, QByteArray(), false);
    });
    return lines;
}

// What listSequentially() gives: the tree's lines, the result and error.
struct ListRun
{
    // The lines stay empty when the visitor is not called; visited tells that case from an empty
    // tree.
    QStringList lines;
    bool result = false;
    bool visited = false;
    MoxArchive::ArchiveError error = MoxArchive::NoError;
    QString errorString;
};

ListRun sequentialTree(MoxTar &tar)
{
    ListRun run;
    // The tree is turned into strings while the visitor runs, so nothing of it is used after the
    // call.
    run.result = tar.listSequentially([&](const MoxArchiveDirectory &root) {
        run.visited = true;
        run.lines = treeLines(&root);
    });
    run.error = tar.error();
    run.errorString = tar.errorString();
    return run;
}

// A sequential device on bytes, as a pipe delivers them: in pieces of at
// most 40000 bytes.
class Pipe : public QIODevice
{
public:
    explicit Pipe(const QByteArray &bytes) : bytes(bytes) {}
    // Being sequential rules out seeking and a known size, so a reader has to take the bytes in
    // order.
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        // The base class may hold bytes it has read ahead but not yet handed out; QIODevice
        // expects them to be counted as well.
        return bytes.size() - next + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        // 40000 bytes are 78 blocks and 64 bytes, so a piece can end in the middle of a tar block.
        // At the end n is 0 and nothing is copied.
        const qint64 n = qMin(qMin<qint64>(maxlen, bytes.size() - next), qint64(40000));
        std::memcpy(data, bytes.constData() + next, size_t(n));
        next += n;
        return n;
    }
    // Writing is refused, but the function is pure virtual in QIODevice and has to exist.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray bytes;
    qint64 next = 0;
};

// The command that compresses a plain tar, or nothing for plain.
QStringList compressor(const QString &compression)
{
    if (compression == QLatin1String("plain"))
        return {};
    // The name of the compression is also the name of its program; -c sends the result to standard
    // output and keeps the input file.
    return {compression, QStringLiteral("-c")};
}

QString suffixOf(const QString &compression)
{
    static const QHash<QString, QString> suffixes{{"plain", ".tar"},
                                                  {"gzip", ".tar.gz"},
                                                  {"bzip2", ".tar.bz2"},
                                                  {"xz", ".tar.xz"},
                                                  {"zstd", ".tar.zst"}};
    // A compression not in the table gives an empty suffix.
    return suffixes.value(compression);
}

// Makes the archive of the tree below dir with producer, compressed as
// asked; its path, empty on failure.
QString makeArchive(const QString &producer, const QString &compression, const QString &dir,
                    const QStringList &top, const QString &out)
{
    const QString plain = out + QStringLiteral(".plain.tar");
    PeerRun made;
    if (producer == QLatin1String("python")) {
        // The script changes directory before it opens the archive, so the path in argv[1] has to
        // be absolute. The names from argv[3] on are relative to the tree, as with -C for the
        // other producers.
        const QString script = QStringLiteral("import sys, tarfile, os\n"
                                              "os.chdir(sys.argv[2])\n"
                                              "with tarfile.open(sys.argv[1], 'w', "
                                              "format=tarfile.PAX_FORMAT) as t:\n"
                                              "    for name in sys.argv[3:]:\n"
                                              "        t.add(name)\n");
        made = runPeer(QStringLiteral("python3"), QStringList{"-c", script, plain, dir} + top);
    } else if (producer == QLatin1String("bsdtar")) {
        made = runPeer(QStringLiteral("bsdtar"), QStringList{"-cf", plain, "-C", dir} + top);
    } else {
        QStringList args{QStringLiteral("--format=") + producer, "-cf", plain, "-C", dir};
        // --sparse makes GNU tar store holes as a map instead of zeros. sameAsNormalOpen() relies
        // on it when it checks the disk usage of the extracted file.
        if (producer == QLatin1String("posix"))
            args.prepend(QStringLiteral("--sparse"));
        made = runPeer(QStringLiteral("tar"), args + top);
    }
    // The reason is printed here, since the caller sees just an empty path.
    if (!made.ok()) {
        qWarning("%s", qPrintable(made.failure()));
        return QString();
    }
    if (compression == QLatin1String("plain"))
        return plain;
    const QStringList command = compressor(compression);
    // The compressed bytes arrive on standard output and are saved under the suffix of their
    // format. The plain tar stays beside them.
    const PeerRun packed = runPeer(command.first(), command.mid(1) + QStringList{plain});
    if (!packed.ok())
        return QString();
    const QString path = out + suffixOf(compression);
    return writeFile(path, packed.out) ? path : QString();
}

// The sample tree, with a hard link and, where the file system makes
// holes, a sparse file.
QStringList makeTree(const QString &dir)
{
    // The sample tree has to contain hello.txt, which is linked to next. An empty list tells the
    // caller that some step failed.
    QStringList top = makeSampleTree(dir, LongPathsAndTargets);
    if (::link(QFile::encodeName(dir + QStringLiteral("/hello.txt")).constData(),
               QFile::encodeName(dir + QStringLiteral("/hard.txt")).constData()) != 0)
        return {};
    QFile sparse(dir + QStringLiteral("/sparse.img"));
    // The file is 589824 bytes long, with 5000 bytes of data at 196608. There is a hole before the
    // data and, through resize(), another one after it.
    if (!sparse.open(QIODevice::WriteOnly) || !sparse.seek(3 * 65536) ||
        sparse.write(pattern(5000, 7)) != 5000 || !sparse.resize(9 * 65536))
        return {};
    sparse.close();
    // The two extra names go behind those of the sample tree, and the producers get them in that
    // order.
    return top << QStringLiteral("hard.txt") << QStringLiteral("sparse.img");
}

bool sameFile(const QString &a, const QString &b)
{
    struct stat sa, sb;
    // Two names are one file when device and inode agree; an inode number alone is unique only
    // within one file system. lstat() looks at a symbolic link itself, not at its target. A
    // missing file gives false.
    return ::lstat(QFile::encodeName(a).constData(), &sa) == 0 &&
           ::lstat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_ino == sb.st_ino &&
           sa.st_dev == sb.st_dev;
}

} // namespace

class tst_MoxTarSequential : public QObject
{
    Q_OBJECT
private slots:
    void sameAsNormalOpen_data();
    void sameAsNormalOpen();
    void cutAndDamaged_data();
    void cutAndDamaged();
    void listsInTreeOrder_data();
    void listsInTreeOrder();
    void stopsEarly();
    void earlierMembersAreGone();
    void damagedSparseMap();
    void refusesAnOpenArchive();
    void honoursTheCeiling();
};

void tst_MoxTarSequential::sameAsNormalOpen_data()
{
    QTest::addColumn<QString>("producer");
    QTest::addColumn<QString>("compression");
    // Four producers and five compressions make 20 rows. "gnu" and "posix" are formats of GNU tar
    // and go into its --format option.
    for (const char *producer : {"gnu", "posix", "bsdtar", "python"}) {
        for (const char *compression : {"plain", "gzip", "bzip2", "xz", "zstd"})
            QTest::addRow("%s, %s", producer, compression) << producer << compression;
    }
}

// The same entries, metadata and contents as a normal open, on a file name,
// an open file and a pipe; extraction gives the same tree, hard links
// included.
void tst_MoxTarSequential::sameAsNormalOpen()
{
    QFETCH(QString, producer);
    QFETCH(QString, compression);
    // For a plain tar there is no program to ask for, so tar is named a second time in its place.
    REQUIRE_PEERS(QStringLiteral("tar"), QStringLiteral("bsdtar"), QStringLiteral("python3"),
                  compression == QLatin1String("plain") ? QStringLiteral("tar") : compression);
    QTemporaryDir tmp;
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    const QStringList top = makeTree(tree);
    QVERIFY(!top.isEmpty());
    const QString archive = makeArchive(producer, compression, tree, top, tmp.filePath("a"));
    QVERIFY(!archive.isEmpty());

    // The normal open sets the standard: its listing, its lines and its extracted tree are
    // collected first, and the sequential reads below are compared with them.
    MoxTar normal(archive);
    QVERIFY2(normal.open(QIODevice::ReadOnly), qPrintable(normal.errorString()));
    QCOMPARE(normal.error(), MoxArchive::NoError);
    const Listing expected = normalListing(normal);
    const QStringList expectedLines = treeLines(normal.directory());
    // Makes sure that the archive holds the two special files; otherwise equal listings would
    // prove nothing about them.
    QVERIFY(expected.contains(QStringLiteral("sparse.img")));
    QVERIFY(expected.contains(QStringLiteral("hard.txt")));
    const QString normalOut = tmp.filePath(QStringLiteral("normal"));
    QVERIFY(normal.directory()->copyTo(normalOut, true, MoxArchive::RestoreTimes));
    QVERIFY(normal.close());

    MoxTar byName(archive);
    const SequentialRun named = sequentialListing(byName);
    QVERIFY2(named.result, qPrintable(named.errorString));
    QCOMPARE(named.error, MoxArchive::NoError);
    QCOMPARE(named.listing, expected);
    // The pass opens the archive by itself and leaves it closed, so the caller has nothing to
    // close.
    QVERIFY(!byName.isOpen());

    QFile file(archive);
    // Here the device is already open when the tar gets it; the pass has to start from its current
    // state.
    QVERIFY(file.open(QIODevice::ReadOnly));
    MoxTar onFile(&file);
    const SequentialRun opened = sequentialListing(onFile);
    QVERIFY2(opened.result, qPrintable(opened.errorString));
    QCOMPARE(opened.listing, expected);

    // The pipe cannot seek, so this run succeeds only if the reader does not go back.
    Pipe pipe(readFile(archive));
    QVERIFY(pipe.open(QIODevice::ReadOnly));
    MoxTar onPipe(&pipe);
    const SequentialRun piped = sequentialListing(onPipe);
    QVERIFY2(piped.result, qPrintable(piped.errorString));
    QCOMPARE(piped.listing, expected);

    // Listed once through: the same tree, by name and from a pipe.
    MoxTar listing(archive);
    const ListRun listed = sequentialTree(listing);
    QVERIFY2(listed.result && listed.visited, qPrintable(listed.errorString));
    QCOMPARE(listed.error, MoxArchive::NoError);
    QCOMPARE(listed.lines, expectedLines);
    QVERIFY(!listing.isOpen());
    Pipe listPipe(readFile(archive));
    QVERIFY(listPipe.open(QIODevice::ReadOnly));
    MoxTar listingPipe(&listPipe);
    // The pipe variant compares the lines alone; the result and the error were checked by name
    // above.
    QCOMPARE(sequentialTree(listingPipe).lines, expectedLines);

    const QString out = tmp.filePath(QStringLiteral("sequential"));
    MoxTar extracting(archive);
    // The same RestoreTimes option as for copyTo() above, so that the two trees on disk can be
    // compared.
    QVERIFY2(extracting.extractSequentially(out, MoxArchive::RestoreTimes),
             qPrintable(extracting.errorString()));
    QCOMPARE(extracting.error(), MoxArchive::NoError);
    verifySameTree(diskTree(out), diskTree(normalOut));
    // Equal contents would not be enough: the two names have to be one file on disk again.
    QVERIFY(sameFile(out + QStringLiteral("/hard.txt"), out + QStringLiteral("/hello.txt")));
    // The holes stay holes.
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(out + QStringLiteral("/sparse.img")).constData(), &st), 0);
    QCOMPARE(st.st_size, off_t(9 * 65536));
    // Checked for posix alone, as that archive is made with --sparse. st_blocks counts units of
    // 512 bytes, so a file written in full would reach its whole length of 589824.
    if (producer == QLatin1String("posix"))
        QVERIFY2(st.st_blocks * 512 < 9 * 65536, "the sparse file was written whole");
}

void tst_MoxTarSequential::cutAndDamaged_data()
{
    QTest::addColumn<QString>("compression");
    QTest::addColumn<QString>("damage"); // "cut" or "flip"
    QTest::addColumn<double>("where");   // as a fraction of the file
    for (const char *compression : {"plain", "gzip", "bzip2", "xz", "zstd"}) {
        // The cuts fall near the start, in the middle and near the end of the file.
        for (double where : {0.1, 0.5, 0.93})
            QTest::addRow("%s, cut at %g", compression, where) << compression << "cut" << where;
        // A plain tar has a checksum for its headers but none for the contents, so a changed byte
        // there could pass unnoticed by both reads.
        if (qstrcmp(compression, "plain") != 0) {
            for (double where : {0.3, 0.7})
                QTest::addRow("%s, byte changed at %g", compression, where)
                    << compression << "flip" << where;
        }
    }
}

// What a normal open and its reads give, the sequential read gives: the
// same error, the same whole members, and the member the damage runs
// through unreadable, never short.
void tst_MoxTarSequential::cutAndDamaged()
{
    QFETCH(QString, compression);
    QFETCH(QString, damage);
    QFETCH(double, where);
    REQUIRE_PEERS(QStringLiteral("tar"),
                  compression == QLatin1String("plain") ? QStringLiteral("tar") : compression);
    QTemporaryDir tmp;
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    QStringList top = makeSampleTree(tree, LongPaths);
    // The six files have 40000 to 43885 bytes, each with its own pattern, so the damage has
    // several members of known contents to fall on.
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("blob%1.bin").arg(i);
        QVERIFY(writeFile(tree + QLatin1Char('/') + name, pattern(40000 + i * 777, i)));
        top << name;
    }
    const QString whole = makeArchive(QStringLiteral("gnu"), compression, tree, top,
                                      tmp.filePath(QStringLiteral("a")));
    QVERIFY(!whole.isEmpty());
    QByteArray bytes = readFile(whole);
    // The fraction is below 1, so the position lies within the file. A cut keeps the bytes before
    // it.
    const qsizetype at = qsizetype(bytes.size() * where);
    if (damage == QLatin1String("cut"))
        bytes.truncate(at);
    else
        bytes[at] = char(bytes[at] ^ 0x55);
    const QString damaged = tmp.filePath(QStringLiteral("damaged") + suffixOf(compression));
    QVERIFY(writeFile(damaged, bytes));

    // Warnings may come from either read; what counts is what they return.
    const struct Quiet
    {
        // Silences the messages by installing an empty handler, and keeps the old one for the
        // destructor. That also restores it when a failed check returns from the test early.
        QtMessageHandler old =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        ~Quiet() { qInstallMessageHandler(old); }
    } quiet;
    MoxTar normal(damaged);
    const bool opened = normal.open(QIODevice::ReadOnly);
    // The error and message of the open are saved now, since reading the contents below can change
    // what the tar reports.
    const MoxArchive::ArchiveError normalError = normal.error();
    const QString normalMessage = normal.errorString();
    const Listing expected = opened ? normalListing(normal) : Listing();
    const QStringList expectedLines = opened ? treeLines(normal.directory()) : QStringList();
    // The copy is tried only on an archive that opened, so copied is false both when the open
    // failed and when a member could not be extracted.
    const bool copied =
        opened && normal.directory()->copyTo(tmp.filePath(QStringLiteral("normal")), true);
    const MoxArchive::ArchiveError copyError = normal.error();
    if (opened)
        normal.close();

    // Extraction fails where copyTo() fails, for the same reason.
    MoxTar extracting(damaged);
    const QString out = tmp.filePath(QStringLiteral("sequential"));
    QCOMPARE(extracting.extractSequentially(out), copied);
    // After a successful open the copy decides which error is expected; after a failed one the
    // open itself does.
    QCOMPARE(extracting.error(), opened ? copyError : normalError);
    if (!opened)
        QCOMPARE(extracting.errorString(), normalMessage);
    // The trees are compared only after a complete copy.
    if (copied)
        verifySameTree(diskTree(out), diskTree(tmp.filePath(QStringLiteral("normal"))));

    // Listed once through: the tree of the open, or its failure.
    MoxTar listing(damaged);
    const ListRun listed = sequentialTree(listing);
    QCOMPARE(listed.result, opened);
    // The visitor is called exactly when the open succeeds. After a failure the expected lines are
    // empty as well.
    QCOMPARE(listed.visited, opened);
    QCOMPARE(listed.error, normalError);
    if (normalError != MoxArchive::NoError)
        QCOMPARE(listed.errorString, normalMessage);
    QCOMPARE(listed.lines, expectedLines);

    MoxTar sequential(damaged);
    const SequentialRun run = sequentialListing(sequential);
    QCOMPARE(run.result, opened);
    // The error is compared whether or not the open succeeded; the message only when there is an
    // error to explain.
    QCOMPARE(run.error, normalError);
    if (normalError != MoxArchive::NoError)
        QCOMPARE(run.errorString, normalMessage);
    if (!opened) {
        // The entries before the damage came, each whole or unreadable.
        for (const QString &line : run.listing)
            QVERIFY2(!line.contains(QStringLiteral("size=")) || line.contains(u'#') ||
                         line.endsWith(QStringLiteral("unreadable")),
                     qPrintable(line));
        return;
    }
    QCOMPARE(run.listing, expected);
}

// The visitor stops the pass: no more entries, no error, on a pipe too.
void tst_MoxTarSequential::listsInTreeOrder_data()
{
    QTest::addColumn<QString>("compression");
    // Three compressions are enough here, as the order of the tree is under test and not the
    // formats.
    for (const char *compression : {"plain", "gzip", "zstd"})
        QTest::newRow(compression) << compression;
}

// Members of a folder apart in the archive, and a path stored twice: the
// tree groups the folder and keeps the later member, as after an open.
void tst_MoxTarSequential::listsInTreeOrder()
{
    QFETCH(QString, compression);
    REQUIRE_PEERS(QStringLiteral("tar"),
                  compression == QLatin1String("plain") ? QStringLiteral("tar") : compression);
    QTemporaryDir tmp;
    const QString one = tmp.filePath(QStringLiteral("one"));
    const QString two = tmp.filePath(QStringLiteral("two"));
    QVERIFY(QDir().mkpath(one + QStringLiteral("/b")) && QDir().mkpath(one + QStringLiteral("/a")));
    QVERIFY(QDir().mkpath(two));
    // The size tells the two versions of x apart: 5 bytes for the first and 10 for the second.
    QVERIFY(writeFile(one + QStringLiteral("/b/x"), "1") &&
            writeFile(one + QStringLiteral("/a/y"), "2") &&
            writeFile(one + QStringLiteral("/b/z"), "3") &&
            writeFile(one + QStringLiteral("/x"), "first") &&
            writeFile(two + QStringLiteral("/x"), "second one"));
    const QString plain = tmp.filePath(QStringLiteral("t.tar"));
    // The order of the arguments is the order in the archive, so a/y stands between the two files
    // of b.
    PEER_OK(runPeer(QStringLiteral("tar"), {"-cf", plain, "-C", one, "b/x", "a/y", "b/z", "x"}));
    // -r appends a second x and works on an uncompressed archive only, so the compression comes
    // afterwards.
    PEER_OK(runPeer(QStringLiteral("tar"), {"-rf", plain, "-C", two, "x"}));
    QString archive = plain;
    if (compression != QLatin1String("plain")) {
        const QStringList command = compressor(compression);
        const PeerRun packed = runPeer(command.first(), command.mid(1) + QStringList{plain});
        PEER_OK(packed);
        archive = tmp.filePath(QStringLiteral("t") + suffixOf(compression));
        QVERIFY(writeFile(archive, packed.out));
    }

    MoxTar normal(archive);
    QVERIFY2(normal.open(QIODevice::ReadOnly), qPrintable(normal.errorString()));
    const QStringList expected = treeLines(normal.directory());
    normal.close();
    // Seven lines would mean that both versions of x were kept. The six are b, b/x, b/z, a, a/y
    // and x.
    QCOMPARE(expected.size(), 6);
    // b comes before a because its member is the first in the archive: the tree follows that
    // order, not the alphabet.
    QVERIFY(expected.first().startsWith(QStringLiteral("b ")));
    QVERIFY(expected.last().contains(QStringLiteral("size=10")));

    MoxTar byName(archive);
    QCOMPARE(sequentialTree(byName).lines, expected);
    Pipe pipe(readFile(archive));
    QVERIFY(pipe.open(QIODevice::ReadOnly));
    MoxTar onPipe(&pipe);
    QCOMPARE(sequentialTree(onPipe).lines, expected);
}

void tst_MoxTarSequential::stopsEarly()
{
    QByteArray bytes;
    for (int i = 0; i < 5; ++i)
        bytes += member(QByteArray("m") + QByteArray::number(i), pattern(3000, i));
    bytes += endOfArchive();
    Pipe pipe(bytes);
    QVERIFY(pipe.open(QIODevice::ReadOnly));
    MoxTar tar(&pipe);
    QStringList seen;
    QVERIFY(tar.readSequentially([&](const MoxArchiveEntry &, const QString &path, QIODevice *) {
        seen << path;
        // After m0 one path has been seen and the pass goes on; after m1 there are two, and false
        // ends it. m2 to m4 are not visited.
        return seen.size() < 2;
    }));
    QCOMPARE(tar.error(), MoxArchive::NoError);
    QCOMPARE(seen, (QStringList{"m0", "m1"}));
    // The caller's device is the caller's again, and open.
    QVERIFY(pipe.isOpen());
}

// The contents of an entry that has gone by cannot be read: the read fails,
// it never gives other bytes.
void tst_MoxTarSequential::earlierMembersAreGone()
{
    QByteArray bytes = member("first", pattern(2000, 1)) + member("second", pattern(2000, 2)) +
                       member("third", pattern(100, 3)) + endOfArchive();
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    MoxTar tar(&buffer);
    // Filled on the first visit and used on the second, when the stream has already moved past the
    // contents of that entry.
    const MoxArchiveFile *first = nullptr;
    int visited = 0;
    QByteArray half;
    // Starts at 0, a value the check below does not accept, so a visitor that never came to the
    // second member is noticed.
    qint64 oldRead = 0;
    QString oldError;
    QByteArray oldData;
    QByteArray second;
    QVERIFY(tar.readSequentially(
        [&](const MoxArchiveEntry &entry, const QString &path, QIODevice *contents) {
            ++visited;
            if (path == QLatin1String("first")) {
                first = static_cast<const MoxArchiveFile *>(&entry);
                // Half read: the rest is skipped.
                half = contents->read(1000);
            } else if (path == QLatin1String("second")) {
                // The device is made from the earlier entry while the second member is the current
                // one.
                const std::unique_ptr<QIODevice> old(first->createDevice());
                old->open(QIODevice::ReadOnly);
                char byte;
                oldRead = old->read(&byte, 1);
                oldError = old->errorString();
                oldData = first->data();
                // Read after the failed attempt on the first member. Getting all 2000 bytes shows
                // that the attempt did not move the stream.
                second = contents->readAll();
            }
            return true;
        }));
    // 1000 of the 2000 bytes were taken, and the second member still started in the right place.
    QCOMPARE(half, pattern(2000, 1).left(1000));
    QCOMPARE(oldRead, -1);
    QVERIFY(oldError.contains(QStringLiteral("no longer there")));
    QVERIFY(oldData.isEmpty());
    QCOMPARE(second, pattern(2000, 2));
    // The third member counts as visited although its contents were not read.
    QCOMPARE(visited, 3);
    QCOMPARE(tar.error(), MoxArchive::NoError);
}

// A member whose sparse map is damaged comes with a closed device naming it,
// as createDevice() fails after a normal open.
void tst_MoxTarSequential::damagedSparseMap()
{
    // pax sparse form 0.1, runs out of order.
    const QByteArray records = paxRecord("GNU.sparse.size", "4096") +
                               paxRecord("GNU.sparse.map", "2048,10,0,10") +
                               paxRecord("GNU.sparse.name", "holes.img");
    QByteArray bytes = paxHeader('x', records) +
                       member("GNUSparseFile.0/holes.img", pattern(20, 1)) +
                       member("after", "still read") + endOfArchive();
    // Each call accounts for one message, so two warnings need two calls.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".*holes.img.*")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".*holes.img.*")));
    // Both buffers work on the same byte array without owning it, so bytes has to outlive them.
    QBuffer normalBuffer(&bytes);
    MoxTar normal(&normalBuffer);
    QVERIFY(normal.open(QIODevice::ReadOnly));
    const std::unique_ptr<QIODevice> normalDev(
        normal.directory()->file("holes.img")->createDevice());
    // The normal open accepts the archive; the fault shows only when the member's device is
    // opened.
    QVERIFY(!normalDev->open(QIODevice::ReadOnly));

    QBuffer buffer(&bytes);
    MoxTar tar(&buffer);
    QStringList seen;
    bool closed = false;
    QString sparseError;
    qint64 sparseSize = 0;
    QByteArray after;
    QVERIFY(tar.readSequentially(
        [&](const MoxArchiveEntry &entry, const QString &path, QIODevice *contents) {
            seen << path;
            if (path == QLatin1String("holes.img")) {
                // The device is there but closed. It is not null, which would mean a hard link in
                // sequentialListing(), and it carries the reason in its error string.
                closed = contents && !contents->isOpen();
                sparseError = contents ? contents->errorString() : QString();
                sparseSize = static_cast<const MoxArchiveFile &>(entry).size();
            } else {
                after = contents->readAll();
            }
            return true;
        }));
    QVERIFY(closed);
    QCOMPARE(sparseError, normalDev->errorString());
    QCOMPARE(sparseSize, normal.directory()->file("holes.img")->size());
    // The damaged member is skipped by its stored size, so the one behind it still reads in full.
    QCOMPARE(after, QByteArray("still read"));
    QCOMPARE(seen, (QStringList{"holes.img", "after"}));
}

void tst_MoxTarSequential::refusesAnOpenArchive()
{
    QByteArray bytes = member("a", "x") + endOfArchive();
    QBuffer buffer(&bytes);
    MoxTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    // The call has to be refused before the visitor matters, as a null one is passed.
    QVERIFY(!tar.readSequentially(nullptr));
    QCOMPARE(tar.error(), MoxArchive::OperationError);
    // The refusal leaves the open archive as it was: its tree and contents can still be used.
    QVERIFY(tar.isOpen());
    QCOMPARE(tar.directory()->file("a")->data(), QByteArray("x"));
}

// A stream that decompresses to more than the limit fails as open() fails,
// with nothing read beyond the limit.
void tst_MoxTarSequential::honoursTheCeiling()
{
    REQUIRE_PEERS(QStringLiteral("gzip"));
    QTemporaryDir tmp;
    const QString plain = tmp.filePath(QStringLiteral("big.tar"));
    // The tar has 302592 bytes, three times the limit set below, and the run of equal letters
    // makes its gzip file small. The limit falls inside the second member.
    QVERIFY(writeFile(plain, member("small", "x") + member("big", QByteArray(300000, 'z')) +
                                 endOfArchive()));
    const PeerRun packed = runPeer(QStringLiteral("gzip"), {QStringLiteral("-c"), plain});
    PEER_OK(packed);
    const QString path = tmp.filePath(QStringLiteral("big.tar.gz"));
    QVERIFY(writeFile(path, packed.out));

    MoxTar normal(path);
    // The limit is set before the open, which is the call that has to respect it.
    normal.setMaximumUncompressedSize(100000);
    QVERIFY(!normal.open(QIODevice::ReadOnly));
    QCOMPARE(normal.error(), MoxArchive::SafetyError);

    MoxTar tar(path);
    tar.setMaximumUncompressedSize(100000);
    // Adds up the contents handed to the visitor, to show that the pass stops at the limit and
    // does not first deliver everything and then report.
    qint64 delivered = 0;
    QVERIFY(!tar.readSequentially([&](const MoxArchiveEntry &, const QString &, QIODevice *dev) {
        if (dev)
            delivered += dev->readAll().size();
        return true;
    }));
    QCOMPARE(tar.error(), MoxArchive::SafetyError);
    // Both ways of reading have to fail with the same message, not just the same error.
    QCOMPARE(tar.errorString(), normal.errorString());
    QVERIFY(delivered <= 100000);
}

QTEST_GUILESS_MAIN(tst_MoxTarSequential)
#include "tst_moxtarsequential.moc"
