/*
 * Tests tar archives that are compressed, misnamed, cut short, damaged or too large, and the
 * temporary copy they are read through. Most tests build an archive in a QTemporaryDir, either
 * with MoxTar or with peer programs and hand-made tar blocks, and then check the result from the
 * other side. Reading a compressed archive decompresses it into a temporary file; an update
 * changes such a copy and writes it back on close(), while writing a new archive streams straight
 * through the compressor. The helpers at the top recognise compressions, watch for leftover copies
 * and compress raw bytes.
 */
#include "peertool.h"
#include "tartestutil.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include <MoxArchive/moxcompressiondevice.h>

#include <QBuffer>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

using namespace MoxTest;
using namespace TarTest;

namespace {

// Magic bytes of each compression, as the file should start.
QByteArray magicOf(const QString &kind)
{
    // Signatures that hold a NUL, or that could in some variant, carry an explicit length: the
    // lzma one would shrink to its first byte if it were read as a C string. The xz literal is
    // split in two because "7" is a hex digit and would otherwise be taken into the \xfd escape.
    if (kind == QLatin1String("gzip"))
        return QByteArray("\x1f\x8b", 2);
    if (kind == QLatin1String("bzip2"))
        return QByteArray("BZh");
    if (kind == QLatin1String("xz"))
        return QByteArray("\xfd"
                          "7zXZ",
                          5);
    if (kind == QLatin1String("zstd"))
        return QByteArray("\x28\xb5\x2f\xfd", 4);
    if (kind == QLatin1String("lzma"))
        return QByteArray("\x5d\x00\x00", 3);
    return QByteArray("ustar"); // at offset 257
}

bool startsWithMagic(const QByteArray &bytes, const QString &kind)
{
    // Plain tar has its marker inside the first header block, so the comparison is made at offset
    // 257 and not at the start. Data that ends before offset 262 yields a shorter slice and so
    // does not match.
    if (kind == QLatin1String("plain"))
        return bytes.mid(257, 5) == "ustar";
    return bytes.startsWith(magicOf(kind));
}

// Temporary files may be unnamed until asked for their name, so this
// counts only copies whose name was taken.
QStringList tempCopies(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("moxtar-*.tar")}, QDir::Files | QDir::Hidden);
}

// Points QDir::tempPath() at a directory of the test's own while it lives.
class TempPathGuard
{
public:
    // The old value is taken in the initialiser, before the constructor body overwrites it. The
    // guard has to be created before the archive makes its copy, and after the QTemporaryDir it
    // points at, so that the variable is restored before that directory is removed.
    explicit TempPathGuard(const QString &path) : old(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(path));
    }
    ~TempPathGuard() { qputenv("TMPDIR", old); }

private:
    QByteArray old;
};

// The bytes program writes compressing data.
QByteArray compressedBy(const QString &program, const QByteArray &data, const QString &dir)
{
    // Takes the data through a file in dir, since the program is given a path, and collects the
    // compressed bytes from its standard output. The file name is the same on each call, so dir
    // must not hold a file "plain" that is still needed. An empty result means that writing or
    // running failed; callers that depend on the bytes check for it or fail at the next step.
    const QString path = dir + QStringLiteral("/plain");
    if (!writeFile(path, data))
        return QByteArray();
    const PeerRun run = runPeer(program, {"-q", "-c", path});
    if (!succeeded(run))
        return QByteArray();
    QFile::remove(path);
    return run.out;
}

} // namespace

Q_DECLARE_METATYPE(MoxArchive::ArchiveError)

class tst_MoxTarCompressed : public QObject
{
    Q_OBJECT
private slots:
    // QTest calls the slots in the order declared here, and a slot ending in _data first, to
    // supply the rows its namesake runs through. This check stands at the front so that a missing
    // mime database is reported before the tests that depend on recognising content. The class has
    // no members, so no slot relies on another having run.
    void mimeDatabasePresent();
    void readPeerArchive_data();
    void readPeerArchive();
    void peersReadOurArchive_data();
    void peersReadOurArchive();
    void gzipNamedTarReadFromContent();
    void mimeTypeGivenByCaller_data();
    void mimeTypeGivenByCaller();
    void updateBzip2InPlace();
    void readWriteKeepsCompression_data();
    void readWriteKeepsCompression();
    void legacyLzmaKnownByName_data();
    void legacyLzmaKnownByName();
    void failedWriteBackLeavesFile();
    void truncatedStream_data();
    void truncatedStream();
    void corruptGzip();
    void uncompressedCeiling_data();
    void uncompressedCeiling();
    void decompressionBomb();
    void missingFile_data();
    void missingFile();
    void plainTarReadInPlace();
    void tempCopyLocationAndLifetime();
    void origFileName();
    void reopenReleasesEarlierCopy();
    void compressedOrSequentialDevice_data();
    void compressedOrSequentialDevice();
    void scanWhileDecompressing_data();
    void scanWhileDecompressing();
    void extensionsAcrossReadAhead_data();
    void extensionsAcrossReadAhead();
    void damageBehindMembersFailsTheOpen_data();
    void damageBehindMembersFailsTheOpen();
};

void tst_MoxTarCompressed::mimeDatabasePresent()
{
    // Without the freedesktop.org database (Debian: shared-mime-info) no
    // compressed tar would be recognised from its content.
    QMimeDatabase db;
    QVERIFY2(db.mimeTypeForName(QStringLiteral("application/x-compressed-tar")).isValid(),
             "the shared mime database is missing: install shared-mime-info");
    // The four bytes are the start of a gzip header: the two magic bytes, method 8 for deflate,
    // and no flags. A type derived from application/gzip is accepted as well as that type itself.
    QVERIFY2(db.mimeTypeForData(QByteArray("\x1f\x8b\x08\x00", 4))
                     .inherits(QStringLiteral("application/gzip")) ||
                 db.mimeTypeForData(QByteArray("\x1f\x8b\x08\x00", 4)).name() ==
                     QLatin1String("application/gzip"),
             "the shared mime database does not recognise gzip data");
}

void tst_MoxTarCompressed::readPeerArchive_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("suffix");
    const QList<std::pair<const char *, const char *>> kinds = {{"-z", "tar.gz"},
                                                                {"-j", "tar.bz2"},
                                                                {"-J", "tar.xz"},
                                                                {"--lzma", "tar.lzma"},
                                                                {"--zstd", "tar.zst"}};
    for (const auto &[flag, suffix] : kinds) {
        // GNU tar is held to its gnu format, so the outcome does not depend on the default format
        // of the installed tar. With bsdtar the row takes the program's own default, which makes
        // ten rows from five compressions.
        QTest::addRow("gnu tar %s", suffix) << "tar" << QStringList{flag, "--format=gnu"} << suffix;
        QTest::addRow("bsdtar %s", suffix) << "bsdtar" << QStringList{flag} << suffix;
    }
}

void tst_MoxTarCompressed::readPeerArchive()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QString, suffix);
    QTemporaryDir tmp;
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    const QStringList top = makeSampleTree(tree, LongPaths);
    const QString archivePath = tmp.filePath(QStringLiteral("peer.") + suffix);
    // The compression flag goes in front of -cf because -f takes the argument right behind it as
    // the archive's name. With -C the members are stored relative to the tree, which is what the
    // comparison with the tree on disk needs.
    PEER_OK(runPeer(program, args + QStringList{"-cf", archivePath, "-C", tree} + top));

    MoxTar tar(archivePath);
    verifyHoldsTree(tar, tree);
}

void tst_MoxTarCompressed::peersReadOurArchive_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("kind");
    QTest::newRow("tar.gz") << "ours.tar.gz"
                            << "gzip";
    QTest::newRow("tar.bz2") << "ours.tar.bz2"
                             << "bzip2";
    QTest::newRow("tar.xz") << "ours.tar.xz"
                            << "xz";
    QTest::newRow("tar.zst") << "ours.tar.zst"
                             << "zstd";
    // Each short form of tar.gz, tar.bz2, tar.xz and tar.zst.
    const QList<std::pair<const char *, const char *>> shortForms = {
        {"tgz", "gzip"},  {"taz", "gzip"},  {"tbz", "bzip2"}, {"tbz2", "bzip2"},
        {"tb2", "bzip2"}, {"tz2", "bzip2"}, {"txz", "xz"},    {"tzst", "zstd"}};
    // The row's name is the suffix itself, so a failing short form can be read off the test's
    // output.
    for (const auto &[suffix, kind] : shortForms)
        QTest::addRow("%s", suffix)
            << QStringLiteral("ours.") + QString::fromLatin1(suffix) << QString::fromLatin1(kind);
    QTest::newRow("tar") << "ours.tar"
                         << "plain";
}

void tst_MoxTarCompressed::peersReadOurArchive()
{
    QFETCH(QString, fileName);
    QFETCH(QString, kind);
    QTemporaryDir tmp;
    const QString archivePath = tmp.filePath(fileName);
    {
        MoxTar tar(archivePath);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        QVERIFY(
            tar.writeDir(QStringLiteral("docs"), QStringLiteral("root"), QStringLiteral("root")));
        // The mode includes the file type bits: 0100000 marks a regular file and 0644 gives the
        // permissions. The fixed modification time is what the extracted file can later be
        // compared with.
        QVERIFY(tar.writeFile(QStringLiteral("docs/a.txt"), "alpha\n", 0100644,
                              QStringLiteral("root"), QStringLiteral("root"), QDateTime(),
                              fixedTime));
        QVERIFY(tar.writeFile(QStringLiteral("big.bin"), pattern(200000, 1), 0100755,
                              QStringLiteral("root"), QStringLiteral("root"), QDateTime(),
                              fixedTime));
        QVERIFY(tar.writeSymLink(QStringLiteral("link"), QStringLiteral("docs/a.txt")));
        QVERIFY(tar.close());
    }
    // Checked on the raw bytes before any reader is involved. The readers look at the content, so
    // they would also accept an archive that was written in the wrong compression.
    QVERIFY(startsWithMagic(readFile(archivePath), kind));
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    // GNU tar recognises the compression from the content.
    PEER_OK(runPeer(QStringLiteral("tar"), {"-xpf", archivePath, "--no-same-owner", "-C", out}));
    // The data, time, mode and link checks all look at files that GNU tar extracted, so they test
    // what was written and not MoxTar's own reading of it. The -p flag keeps the permission bits,
    // and --no-same-owner stops a run as root from applying the recorded owner.
    QCOMPARE(readFile(out + QStringLiteral("/docs/a.txt")), QByteArray("alpha\n"));
    QCOMPARE(readFile(out + QStringLiteral("/big.bin")), pattern(200000, 1));
    QCOMPARE(QFileInfo(out + QStringLiteral("/big.bin")).lastModified(), fixedTime);
    QVERIFY(QFileInfo(out + QStringLiteral("/big.bin")).isExecutable());
    // QFileInfo gives a link's target as an absolute path, resolved against the directory that
    // holds the link. The stored target "docs/a.txt" therefore becomes <out>/docs/a.txt.
    QCOMPARE(QFileInfo(out + QStringLiteral("/link")).symLinkTarget(),
             QFileInfo(out + QStringLiteral("/docs/a.txt")).absoluteFilePath());

    // And so does this reader.
    MoxTar tar(archivePath);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    QCOMPARE(tar.directory()->file(QStringLiteral("big.bin"))->data(), pattern(200000, 1));
}

void tst_MoxTarCompressed::gzipNamedTarReadFromContent()
{
    QTemporaryDir tmp;
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(writeFile(tree + QStringLiteral("/inside.txt"), "gzip content"));
    const QString archivePath = tmp.filePath(QStringLiteral("misnamed.tar"));
    PEER_OK(runPeer(QStringLiteral("tar"), {"-czf", archivePath, "-C", tree, "inside.txt"}));
    // Makes sure that the peer really wrote gzip under a .tar name; otherwise the opening below
    // would prove nothing about content winning over the name.
    QVERIFY(readFile(archivePath).startsWith("\x1f\x8b"));
    MoxTar tar(archivePath);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    QCOMPARE(tar.directory()->file(QStringLiteral("inside.txt"))->data(),
             QByteArray("gzip content"));
}

void tst_MoxTarCompressed::mimeTypeGivenByCaller_data()
{
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<QString>("kind");
    // The file name says gzip; the caller's type decides.
    QTest::newRow("application/gzip") << "application/gzip"
                                      << "gzip";
    QTest::newRow("application/x-gzip") << "application/x-gzip"
                                        << "gzip";
    QTest::newRow("application/x-bzip") << "application/x-bzip"
                                        << "bzip2";
    QTest::newRow("application/x-xz") << "application/x-xz"
                                      << "xz";
    QTest::newRow("application/zstd") << "application/zstd"
                                      << "zstd";
    QTest::newRow("application/x-bzip2") << "application/x-bzip2"
                                         << "bzip2";
    QTest::newRow("application/x-compressed-tar") << "application/x-compressed-tar"
                                                  << "gzip";
    QTest::newRow("application/x-bzip2-compressed-tar") << "application/x-bzip2-compressed-tar"
                                                        << "bzip2";
    QTest::newRow("application/x-bzip-compressed-tar") << "application/x-bzip-compressed-tar"
                                                       << "bzip2";
    QTest::newRow("application/x-xz-compressed-tar") << "application/x-xz-compressed-tar"
                                                     << "xz";
    QTest::newRow("application/x-zstd-compressed-tar") << "application/x-zstd-compressed-tar"
                                                       << "zstd";
    QTest::newRow("application/x-tar") << "application/x-tar"
                                       << "plain";
}

void tst_MoxTarCompressed::mimeTypeGivenByCaller()
{
    QFETCH(QString, mimeType);
    QFETCH(QString, kind);
    QTemporaryDir tmp;
    const QString archivePath = tmp.filePath(QStringLiteral("given.tar.gz"));
    {
        // The same type is passed for writing and for reading. In the rows that are not gzip the
        // file name contradicts it both times, so the magic bytes checked in between show which of
        // the two was followed.
        MoxTar tar(archivePath, mimeType);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        QVERIFY(tar.writeFile(QStringLiteral("f.txt"), "given"));
        QVERIFY(tar.close());
    }
    QVERIFY(startsWithMagic(readFile(archivePath), kind));
    MoxTar tar(archivePath, mimeType);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    QCOMPARE(tar.directory()->file(QStringLiteral("f.txt"))->data(), QByteArray("given"));
}

void tst_MoxTarCompressed::updateBzip2InPlace()
{
    QTemporaryDir tmp;
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    makeSampleTree(tree, NoLongNames);
    const QString archivePath = tmp.filePath(QStringLiteral("update.tar.bz2"));
    // Packs just two entries of the sample tree, so that the exact listing after the update can be
    // spelled out below.
    PEER_OK(runPeer(QStringLiteral("tar"), {"-cjf", archivePath, "-C", tree, "hello.txt", "bin"}));
    {
        MoxTar tar(archivePath);
        QVERIFY2(tar.open(QIODevice::ReadWrite), qPrintable(tar.errorString()));
        // Looks up an old member before anything is appended, which shows that an archive opened
        // for updating is also listed.
        QVERIFY(tar.directory()->file(QStringLiteral("hello.txt")));
        QVERIFY(tar.writeFile(QStringLiteral("added.txt"), "added by update\n"));
        QVERIFY(tar.writeDir(QStringLiteral("added-dir")));
        QVERIFY(tar.close());
    }
    QVERIFY(readFile(archivePath).startsWith("BZh"));
    const PeerRun listing = runPeer(QStringLiteral("tar"), {"-tjf", archivePath});
    PEER_OK(listing);
    // The old members keep their order and the new ones follow in the order they were written.
    // Directories are listed with a trailing slash, and SkipEmptyParts drops the empty piece
    // behind the last newline.
    QCOMPARE(QString::fromUtf8(listing.out).split(u'\n', Qt::SkipEmptyParts),
             QStringList(
                 {"hello.txt", "bin/", "bin/run.sh", "bin/dangling", "added.txt", "added-dir/"}));
    const PeerRun content = runPeer(QStringLiteral("tar"), {"-xOjf", archivePath, "added.txt"});
    PEER_OK(content);
    QCOMPARE(content.out, QByteArray("added by update\n"));
}

void tst_MoxTarCompressed::readWriteKeepsCompression_data()
{
    QTest::addColumn<QString>("fileName");
    // GNU tar's flag for the compression, empty for plain tar.
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("kind");
    QTest::newRow("tgz") << "archive.tgz"
                         << "-z"
                         << "gzip";
    QTest::newRow("taz") << "archive.taz"
                         << "-z"
                         << "gzip";
    QTest::newRow("tar.gz") << "archive.tar.gz"
                            << "-z"
                            << "gzip";
    QTest::newRow("tbz2") << "archive.tbz2"
                          << "-j"
                          << "bzip2";
    QTest::newRow("tb2") << "archive.tb2"
                         << "-j"
                         << "bzip2";
    QTest::newRow("txz") << "archive.txz"
                         << "-J"
                         << "xz";
    QTest::newRow("tzst") << "archive.tzst"
                          << "--zstd"
                          << "zstd";
    // The content decides, not the name.
    QTest::newRow("gzip named tar.xz") << "misnamed.tar.xz"
                                       << "-z"
                                       << "gzip";
    QTest::newRow("plain tar named tar.gz") << "plain.tar.gz"
                                            << ""
                                            << "plain";
}

// An update writes the archive back in the compression it was read with,
// which the peers then read with that compression's flag.
void tst_MoxTarCompressed::readWriteKeepsCompression()
{
    QFETCH(QString, fileName);
    QFETCH(QString, flag);
    QFETCH(QString, kind);
    // With no flag the list has to be empty: a list holding an empty string would hand tar an
    // empty argument.
    const QStringList flags = flag.isEmpty() ? QStringList() : QStringList{flag};
    QTemporaryDir tmp;
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(writeFile(tree + QStringLiteral("/old.txt"), "old"));
    const QString archivePath = tmp.filePath(fileName);
    PEER_OK(runPeer(QStringLiteral("tar"),
                    flags + QStringList{"-cf", archivePath, "-C", tree, "old.txt"}));
    // Confirms the starting point, above all for the two misnamed rows, where the name suggests
    // another compression than the one in the file.
    QVERIFY(startsWithMagic(readFile(archivePath), kind));
    {
        MoxTar tar(archivePath);
        QVERIFY2(tar.open(QIODevice::ReadWrite), qPrintable(tar.errorString()));
        QVERIFY(tar.writeFile(QStringLiteral("new.txt"), "new"));
        QVERIFY(tar.close());
    }
    // The magic bytes must be the same kind as before the update. On failure the first eight bytes
    // are shown in hex, so a gzip file where xz was expected shows up as a value beginning with
    // 1f8b.
    QVERIFY2(startsWithMagic(readFile(archivePath), kind),
             readFile(archivePath).left(8).toHex().constData());
    const PeerRun listing = runPeer(QStringLiteral("tar"), flags + QStringList{"-tf", archivePath});
    PEER_OK(listing);
    QCOMPARE(listing.out, QByteArray("old.txt\nnew.txt\n"));
    const PeerRun content =
        runPeer(QStringLiteral("tar"), flags + QStringList{"-xOf", archivePath, "new.txt"});
    PEER_OK(content);
    QCOMPARE(content.out, QByteArray("new"));
    // bsdtar gets no compression flag and finds the compression by itself, so this also covers a
    // reader that has not been told what to expect.
    const PeerRun bsdtarListing = runPeer(QStringLiteral("bsdtar"), {"-tf", archivePath});
    PEER_OK(bsdtarListing);
    QCOMPARE(bsdtarListing.out, QByteArray("old.txt\nnew.txt\n"));
    MoxTar tar(archivePath);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    QCOMPARE(tar.directory()->file(QStringLiteral("new.txt"))->data(), QByteArray("new"));
}

void tst_MoxTarCompressed::legacyLzmaKnownByName_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("tar.lzma") << "tar.lzma";
    QTest::newRow("tlz") << "tlz";
}

// An lzma-alone stream has no magic number: the name says what it is. An
// update writes xz back, which GNU tar also writes under these names.
void tst_MoxTarCompressed::legacyLzmaKnownByName()
{
    QFETCH(QString, suffix);
    QTemporaryDir tmp;
    const QString plain = tmp.filePath(QStringLiteral("plain"));
    // The tar is put together from blocks and compressed by xz in a separate step, which gives
    // control over the container format.
    QVERIFY(writeFile(plain, member("a.txt", "lzma alone") + endOfArchive()));
    const PeerRun lzma = runPeer(QStringLiteral("xz"), {"--format=lzma", "-c", plain});
    PEER_OK(lzma);
    const QByteArray bytes = lzma.out;
    // Checks that the peer wrote the bare lzma form and not an xz container, which would be
    // recognised by its magic and leave the name untested.
    QVERIFY(bytes.startsWith(magicOf(QStringLiteral("lzma"))));
    const QString path = tmp.filePath(QStringLiteral("legacy.") + suffix);
    QVERIFY(writeFile(path, bytes));
    {
        MoxTar tar(path);
        QVERIFY2(tar.open(QIODevice::ReadWrite), qPrintable(tar.errorString()));
        QCOMPARE(tar.directory()->file(QStringLiteral("a.txt"))->data(), QByteArray("lzma alone"));
        QVERIFY(tar.writeFile(QStringLiteral("b.txt"), "added"));
        QVERIFY(tar.close());
    }
    QVERIFY(startsWithMagic(readFile(path), QStringLiteral("xz")));
    // The flag is -J and no longer --lzma, because the update has turned the content into xz while
    // the name stayed the same.
    const PeerRun listing = runPeer(QStringLiteral("tar"), {"-tJf", path});
    PEER_OK(listing);
    QCOMPARE(listing.out, QByteArray("a.txt\nb.txt\n"));
}

void tst_MoxTarCompressed::failedWriteBackLeavesFile()
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("dir"));
    const QString path = dir + QStringLiteral("/a.tar.gz");
    {
        QVERIFY(QDir().mkpath(dir));
        MoxTar tar(path);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        QVERIFY(tar.writeFile(QStringLiteral("old.txt"), "old"));
        QVERIFY(tar.close());
    }
    // These bytes are the reference for the end of the test: after the failed close() the archive
    // must be identical to them.
    const QByteArray original = readFile(path);
    MoxTar tar(path);
    // An update works on a temporary copy, so the member below can be written without touching the
    // archive. The original path matters again when close() writes the copy back, which is why the
    // folder is moved between the two.
    QVERIFY(tar.open(QIODevice::ReadWrite));
    QVERIFY(tar.writeFile(QStringLiteral("new.txt"), "new"));
    // The folder moves away: the write-back has nowhere to go.
    const QString moved = tmp.filePath(QStringLiteral("moved"));
    QVERIFY(QDir().rename(dir, moved));
    QVERIFY(!tar.close());
    QVERIFY2(tar.errorString().startsWith(QLatin1String("Failed to write back temp file: ")),
             qPrintable(tar.errorString()));
    QCOMPARE(readFile(moved + QStringLiteral("/a.tar.gz")), original);
    // The failed write-back must not have created the missing folder again to make room for its
    // output.
    QVERIFY(!QFileInfo::exists(dir));
}

void tst_MoxTarCompressed::truncatedStream_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("inMember");
    const QList<std::pair<const char *, const char *>> kinds = {
        {"gzip", "tar.gz"}, {"bzip2", "tar.bz2"}, {"xz", "tar.xz"}, {"zstd", "tar.zst"}};
    for (const auto &[program, suffix] : kinds) {
        // Two rows for each compression: one cut leaves a partly decoded member, the other leaves
        // a tar that looks complete up to a member's end, so that the cut can be noticed in the
        // compressed stream alone.
        QTest::addRow("%s cut in a member", program) << program << suffix << true;
        QTest::addRow("%s cut where the tar ends cleanly", program) << program << suffix << false;
    }
}

// A compressed stream cut short keeps the members before the cut and says
// it was cut, also where the tar it holds happens to end at a member's end.
void tst_MoxTarCompressed::truncatedStream()
{
    QFETCH(QString, program);
    QFETCH(QString, suffix);
    QFETCH(bool, inMember);
    QTemporaryDir tmp;
    // Larger than a bzip2 block, so that half the stream decodes to some.
    QByteArray big;
    // Produces varied text that does not compress to almost nothing: i = 1 gives 7919 and i = 13
    // gives 102947 % 100003 = 2944. The product needs qint64, since the loop runs to about 340000
    // lines and an int would overflow from i = 271182 on.
    for (int i = 0; big.size() < 2000000; ++i)
        big += QByteArray::number(qint64(i) * 7919 % 100003) + '\n';
    const QByteArray first = member("a.txt", "first file");
    const QByteArray rest = member("b.bin", big) + member("c.txt", "never reached");
    QByteArray bytes;
    // In a single stream, b.bin makes up nearly the whole archive, so cutting the compressed bytes
    // in half lands inside it. The small a.txt before it is then complete, and c.txt behind it is
    // out of reach.
    if (inMember) {
        bytes = compressedBy(program, first + rest + endOfArchive(), tmp.path());
        bytes.truncate(bytes.size() / 2);
    } else {
        // Two streams back to back; the second one ends inside its header.
        bytes = compressedBy(program, first, tmp.path()) +
                compressedBy(program, rest, tmp.path()).left(4);
    }
    QVERIFY(!bytes.isEmpty());
    const QString cut = tmp.filePath(QStringLiteral("cut.") + suffix);
    QVERIFY(writeFile(cut, bytes));

    MoxTar tar(cut);
    const QString message = inMember ? QStringLiteral("The archive is cut short inside b.bin")
                                     : QStringLiteral("The archive is cut short after a.txt");
    // The message has to be announced before the call that logs it. It is also an expectation:
    // QTest fails the test if the warning does not come.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    // A cut archive still opens, and the error is set even though open() returns true. A caller
    // who wants to know whether the listing is complete has to look at error() as well.
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    QCOMPARE(tar.error(), MoxArchive::TruncatedError);
    QCOMPARE(tar.errorString(), message);
    QCOMPARE(tar.directory()->file(QStringLiteral("a.txt"))->data(), QByteArray("first file"));
    QVERIFY(!tar.directory()->entry(QStringLiteral("c.txt")));
    const MoxArchiveFile *cutFile = tar.directory()->file(QStringLiteral("b.bin"));
    // The cut member is listed when its header could be read. In the other rows the second stream
    // ends before giving any tar bytes, so b.bin must be absent.
    QCOMPARE(cutFile != nullptr, inMember);
    if (cutFile) {
        // The member the cut runs through fails where its data ends.
        std::unique_ptr<QIODevice> dev(cutFile->createDevice());
        qint64 n = 0;
        // The value of -1 in n shows that reading ended in an error and not in a normal end of
        // data. What was delivered before that must be shorter than the member and match its
        // beginning.
        const QByteArray got = MoxTest::readToTheEnd(dev.get(), &n);
        QCOMPARE(n, qint64(-1));
        QVERIFY(got.size() < big.size());
        QVERIFY(big.startsWith(got));
    }
    tar.close();

    // Nothing is appended behind the cut, and the file stays as it was.
    MoxTar update(cut);
    // Expected anew, because each ignoreMessage() covers one message and this second opening logs
    // the same warning again.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    // Opening for an update succeeds as it does for reading; the refusal comes with the first
    // attempt to write a member.
    QVERIFY(update.open(QIODevice::ReadWrite));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("doPrepareWriting failed"));
    QVERIFY(!update.writeFile(QStringLiteral("new.txt"), "new"));
    update.close();
    QCOMPARE(readFile(cut), bytes);
}

void tst_MoxTarCompressed::corruptGzip()
{
    QTemporaryDir tmp;
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(writeFile(tree + QStringLiteral("/b.bin"), pattern(100000, 4)));
    const QString path = tmp.filePath(QStringLiteral("corrupt.tar.gz"));
    PEER_OK(runPeer(QStringLiteral("tar"), {"-czf", path, "-C", tree, "b.bin"}));
    QByteArray bytes = readFile(path);
    // Inverts 100 bytes from offset 100 on. The gzip header at the start stays intact, so the file
    // is still recognised as gzip and the failure comes from decoding its data.
    for (int i = 100; i < 200; ++i)
        bytes[i] = char(~bytes[i]);
    QVERIFY(writeFile(path, bytes));
    MoxTar tar(path);
    QVERIFY(!tar.open(QIODevice::ReadOnly));
    // The path appears twice in the message, and a single arg() call fills both, since it replaces
    // all occurrences of %1.
    QCOMPARE(tar.errorString(),
             QStringLiteral("Cannot open %1: it is damaged (Archive %1 is corrupt)").arg(path));

    // A device has no name to give, opened or read once.
    QBuffer buffer(&bytes);
    MoxTar fromDevice(&buffer);
    QVERIFY(!fromDevice.open(QIODevice::ReadOnly));
    QCOMPARE(fromDevice.error(), MoxArchive::FormatError);
    QCOMPARE(fromDevice.errorString(), QStringLiteral("The archive is corrupt"));
    // The callback accepts whatever it is given, so a false result comes from the damaged stream
    // and not from the callback stopping the run.
    QVERIFY(!fromDevice.readSequentially(
        [](const MoxArchiveEntry &, const QString &, QIODevice *) { return true; }));
    QCOMPARE(fromDevice.errorString(), QStringLiteral("The archive is corrupt"));

    // An update of a corrupt archive fails and leaves the file alone.
    MoxTar update(path);
    // Opening for an update fails here, unlike for a cut archive. The later writeFile() must then
    // fail too, and close() must not write anything back over the file.
    QVERIFY(!update.open(QIODevice::ReadWrite));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("doPrepareWriting failed"));
    QVERIFY(!update.writeFile(QStringLiteral("x"), "x"));
    update.close();
    QCOMPARE(readFile(path), bytes);
}

void tst_MoxTarCompressed::uncompressedCeiling_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("suffix");
    // The ceiling relative to the decompressed size; absent: none set.
    QTest::addColumn<qint64>("margin");
    QTest::addColumn<bool>("readWrite");
    QTest::addColumn<bool>("refused");
    // This row's margin is not used. uncompressedCeiling() goes by the words "no ceiling" in the
    // row's name, so renaming the row would turn it into a second "one byte less" case with the
    // wrong expectation.
    QTest::newRow("gzip, no ceiling") << "gzip"
                                      << "tar.gz" << qint64(-1) << false << false;
    QTest::newRow("gzip, exactly the size") << "gzip"
                                            << "tar.gz" << qint64(0) << false << false;
    QTest::newRow("gzip, one byte less") << "gzip"
                                         << "tar.gz" << qint64(-1) << false << true;
    QTest::newRow("xz, one byte less") << "xz"
                                       << "tar.xz" << qint64(-1) << false << true;
    QTest::newRow("zstd, one byte less, read-write") << "zstd"
                                                     << "tar.zst" << qint64(-1) << true << true;
    QTest::newRow("zstd, exactly the size, read-write") << "zstd"
                                                        << "tar.zst" << qint64(0) << true << false;
}

void tst_MoxTarCompressed::uncompressedCeiling()
{
    QFETCH(QString, program);
    QFETCH(QString, suffix);
    QFETCH(qint64, margin);
    QFETCH(bool, readWrite);
    QFETCH(bool, refused);
    QTemporaryDir tmp;
    // Zeros count too, though the copy keeps them as holes.
    const QByteArray plain = member("data.bin", pattern(300000, 5)) +
                             member("zeros.bin", QByteArray(200000, '\0')) + endOfArchive();
    const QString path = tmp.filePath(QStringLiteral("a.") + suffix);
    const QByteArray bytes = compressedBy(program, plain, tmp.path());
    QVERIFY(writeFile(path, bytes));

    MoxTar tar(path);
    // Zero is the default and stands for no limit.
    QCOMPARE(tar.maximumUncompressedSize(), qint64(0));
    const bool noCeiling = QByteArray(QTest::currentDataTag()).contains("no ceiling");
    // A negative limit is expected to be stored as 0, so -5 switches the limit off just as the
    // default does. In the other rows the limit is the exact size of the tar or one byte below it,
    // which pins down that a size equal to the limit is still allowed.
    tar.setMaximumUncompressedSize(noCeiling ? -5 : plain.size() + margin);
    QCOMPARE(tar.maximumUncompressedSize(), noCeiling ? qint64(0) : plain.size() + margin);
    const bool opened = tar.open(readWrite ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    QCOMPARE(opened, !refused);
    if (!refused) {
        QCOMPARE(tar.error(), MoxArchive::NoError);
        // Reads the zeros back in full, to show that parts kept as holes still count as data of
        // the member.
        QCOMPARE(tar.directory()->file(QStringLiteral("zeros.bin"))->data(),
                 QByteArray(200000, '\0'));
        QVERIFY(tar.close());
        return;
    }
    QCOMPARE(tar.error(), MoxArchive::SafetyError);
    // The refused rows all have a margin of -1, hence the limit of plain.size() - 1 in the
    // message. The first arg() fills both places of the path, the second one the number.
    QCOMPARE(tar.errorString(),
             QStringLiteral("Cannot open %1: The decompressed contents of %1 exceed the limit of "
                            "%2 bytes")
                 .arg(path)
                 .arg(plain.size() - 1));
    // The copy gave its space back at once.
    QVERIFY(tar.device());
    // The device still exists after the failed opening, but it has been emptied, so a refused
    // archive does not go on occupying disk space.
    QCOMPARE(tar.device()->size(), qint64(0));
    tar.close();
    // Matters most in the read-write row: closing must not write the emptied copy back over the
    // archive.
    QCOMPARE(readFile(path), bytes);
}

// A few kilobytes that expand to 64 MiB stop at the ceiling, long before
// the temporary copy would hold it all.
void tst_MoxTarCompressed::decompressionBomb()
{
    QTemporaryDir tmp;
    // 64 << 20 = 67108864 bytes. This is a multiple of the 512-byte tar block, so the data needs
    // no padding before the end of the archive, and of 4, so that "bomb" repeated 16777216 times
    // fills it exactly.
    constexpr qint64 memberSize = qint64(64) << 20;
    Header h;
    h.name = "bomb.bin";
    h.size = memberSize;
    // Not zeros, which the copy would keep as holes.
    QByteArray plain = headerBlock(h);
    plain += QByteArray("bomb").repeated(memberSize / 4);
    plain += endOfArchive();
    const QByteArray bomb = compressedBy(QStringLiteral("zstd"), plain, tmp.path());
    // Frees the 64 MiB of input, which are not needed once the compressed form exists.
    plain.clear();
    // Checks the premise of the test: the archive must be under 64 KiB, and not empty, which would
    // mean that compressing had failed.
    QVERIFY2(!bomb.isEmpty() && bomb.size() < 64 * 1024, QByteArray::number(bomb.size()));
    const QString path = tmp.filePath(QStringLiteral("bomb.tar.zst"));
    QVERIFY(writeFile(path, bomb));

    MoxTar tar(path);
    // 1 << 20 = 1048576, the number that the message below has to name. It is a sixty-fourth of
    // the member's size, so the limit is reached early in the stream.
    tar.setMaximumUncompressedSize(1 << 20);
    QVERIFY(!tar.open(QIODevice::ReadOnly));
    QCOMPARE(tar.error(), MoxArchive::SafetyError);
    QVERIFY2(tar.errorString().contains(QLatin1String("exceed the limit of 1048576 bytes")),
             qPrintable(tar.errorString()));
    QVERIFY(tar.device());
    QCOMPARE(tar.device()->size(), qint64(0));
}

void tst_MoxTarCompressed::missingFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mimeType");
    QTest::newRow("tar, detected") << "missing.tar" << QString();
    QTest::newRow("tar.gz, detected") << "missing.tar.gz" << QString();
    // With a type given by the caller the content need not be examined first, so this row reaches
    // the missing file another way. The message has to be the same as in the detected rows.
    QTest::newRow("gzip given") << "missing.tar.gz"
                                << "application/x-gzip";
}

void tst_MoxTarCompressed::missingFile()
{
    QFETCH(QString, name);
    QFETCH(QString, mimeType);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(name);
    MoxTar tar(path, mimeType);
    QVERIFY(!tar.open(QIODevice::ReadOnly));
    QCOMPARE(tar.errorString(), QStringLiteral("Cannot open %1: it does not exist").arg(path));
}

void tst_MoxTarCompressed::plainTarReadInPlace()
{
    QTemporaryDir tmp;
    // Sends temporary files into the test's own directory, so that tempCopies() sees no copies
    // made by other programs or tests.
    const TempPathGuard guard(tmp.path());
    const QString path = tmp.filePath(QStringLiteral("plain.tar"));
    {
        MoxTar tar(path);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        QVERIFY(tar.writeFile(QStringLiteral("f.txt"), "in place"));
        QVERIFY(tar.close());
    }
    {
        // Read-only: the file itself, no copy.
        MoxTar tar(path);
        QVERIFY(tar.open(QIODevice::ReadOnly));
        auto *file = qobject_cast<QFile *>(tar.device());
        QVERIFY(file);
        // QTemporaryFile derives from QFile, so the cast to QFile above would succeed for a copy
        // as well. This second check is what rules one out.
        QVERIFY(!qobject_cast<QTemporaryFile *>(tar.device()));
        QCOMPARE(QFileInfo(file->fileName()).absoluteFilePath(),
                 QFileInfo(path).absoluteFilePath());
        QVERIFY(tempCopies(tmp.path()).isEmpty());
        QCOMPARE(tar.directory()->file(QStringLiteral("f.txt"))->data(), QByteArray("in place"));
    }
    {
        // Read-write keeps the copy and writes it back at close.
        MoxTar tar(path);
        QVERIFY(tar.open(QIODevice::ReadWrite));
        auto *temp = qobject_cast<QTemporaryFile *>(tar.device());
        QVERIFY(temp);
        // Taking the name here also gives the temporary file a place in the directory, if it had
        // none yet, which makes the two existence checks meaningful.
        const QString copy = temp->fileName();
        QVERIFY(QFile::exists(copy));
        QVERIFY(tar.writeFile(QStringLiteral("g.txt"), "appended"));
        QVERIFY(tar.close());
        // The copy of an update is gone as soon as close() has written it back. This differs from
        // a read-only copy, which tempCopyLocationAndLifetime() finds still in place after
        // close().
        QVERIFY(!QFile::exists(copy));
    }
    const PeerRun listing = runPeer(QStringLiteral("tar"), {"-tf", path});
    PEER_OK(listing);
    QCOMPARE(listing.out, QByteArray("f.txt\ng.txt\n"));
}

void tst_MoxTarCompressed::tempCopyLocationAndLifetime()
{
    QTemporaryDir tmp;
    const TempPathGuard guard(tmp.path());
    const QString path = tmp.filePath(QStringLiteral("c.tar.xz"));
    {
        MoxTar tar(path);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        QVERIFY(tar.writeFile(QStringLiteral("f.txt"), "compressed"));
        QVERIFY(tar.close());
    }
    // Writing streams through the compressor: no copy.
    QVERIFY(tempCopies(tmp.path()).isEmpty());
    // Declared outside the block because the name is needed after the archive, and the temporary
    // file with it, have been destroyed.
    QString copy;
    {
        MoxTar tar(path);
        QVERIFY(tar.open(QIODevice::ReadOnly));
        auto *temp = qobject_cast<QTemporaryFile *>(tar.device());
        QVERIFY(temp);
        copy = temp->fileName();
        QCOMPARE(QFileInfo(copy).absolutePath(), QFileInfo(tmp.path()).absoluteFilePath());
        // QTemporaryFile replaces the XXXXXX of its template with six characters, hence .{6}
        // between the fixed prefix and the .tar ending.
        QVERIFY(QRegularExpression(QStringLiteral("^moxtar-.{6}\\.tar$"))
                    .match(QFileInfo(copy).fileName())
                    .hasMatch());
        QCOMPARE(tar.directory()->file(QStringLiteral("f.txt"))->data(), QByteArray("compressed"));
        QVERIFY(tar.close());
        // A read-only copy stays until the archive is destroyed.
        QVERIFY(QFile::exists(copy));
    }
    QVERIFY(!QFile::exists(copy));
    QVERIFY(tempCopies(tmp.path()).isEmpty());
}

void tst_MoxTarCompressed::origFileName()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("named.tar.gz"));
    {
        MoxTar tar(path);
        tar.setOrigFileName("ignored-before-open"); // not open: no effect
        QVERIFY(tar.open(QIODevice::WriteOnly));
        // Set between opening and the first member, because a gzip stream carries the name in its
        // header, ahead of the compressed data.
        tar.setOrigFileName("named.tar");
        QVERIFY(tar.writeFile(QStringLiteral("f"), "x"));
        QVERIFY(tar.close());
    }
    QByteArray bytes = readFile(path);
    QVERIFY(bytes.startsWith("\x1f\x8b"));
    QVERIFY(bytes.at(3) & 0x08); // FNAME
    // The fixed part of a gzip header is 10 bytes long and, with no extra field, the name follows
    // at once, closed by a NUL: 9 characters and the NUL make 10 bytes. The explicit length brings
    // that NUL into the comparison.
    QCOMPARE(bytes.mid(10, 10), QByteArray("named.tar\0", 10));

    // The name recorded by the write-back of an update.
    {
        MoxTar tar(path);
        QVERIFY(tar.open(QIODevice::ReadWrite));
        // No member is added in this update, so the test also shows that closing writes the
        // archive back with the new name alone. "updated.tar" has 11 characters, which with the
        // NUL makes the 12 bytes compared below.
        tar.setOrigFileName("updated.tar");
        QVERIFY(tar.close());
    }
    bytes = readFile(path);
    QCOMPARE(bytes.mid(10, 12), QByteArray("updated.tar\0", 12));

    // Read-only: no effect.
    {
        MoxTar tar(path);
        QVERIFY(tar.open(QIODevice::ReadOnly));
        tar.setOrigFileName("never.tar");
        QVERIFY(tar.close());
    }
    // The whole file is compared, not just the name, since a read-only archive must not be
    // rewritten at all.
    QCOMPARE(readFile(path), bytes);
}

void tst_MoxTarCompressed::reopenReleasesEarlierCopy()
{
    QTemporaryDir tmp;
    const TempPathGuard guard(tmp.path());
    const QString path = tmp.filePath(QStringLiteral("r.tar.zst"));
    {
        MoxTar tar(path);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        QVERIFY(tar.writeFile(QStringLiteral("f"), "x"));
        QVERIFY(tar.close());
    }
    // One object is used for all three rounds. With a new object each time, its destruction would
    // remove the copy and hide whether opening again does so.
    MoxTar tar(path);
    QString previous;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(tar.open(QIODevice::ReadOnly));
        auto *temp = qobject_cast<QTemporaryFile *>(tar.device());
        QVERIFY(temp);
        const QString copy = temp->fileName();
        QCOMPARE(tar.directory()->file(QStringLiteral("f"))->data(), QByteArray("x"));
        QVERIFY(tar.close());
        // The copy outlives close(), as for any read-only opening here. It is the next open() that
        // releases it, so at most one copy remains however often the archive is reopened.
        QVERIFY(QFile::exists(copy));
        // Skipped in the first round, when there is no earlier copy. From the second round on, the
        // name remembered from the round before must no longer exist.
        if (!previous.isEmpty())
            QVERIFY(!QFile::exists(previous));
        previous = copy;
    }
}

void tst_MoxTarCompressed::compressedOrSequentialDevice_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("tar -czf - through a pipe") << "pipe";
    QTest::newRow("buffer of a .tar.xz") << "xz buffer";
    QTest::newRow("compression device on a .tar.gz") << "gzip device";
    QTest::newRow("bzip2 stream on a pipe") << "bzip2 pipe";
}

// A caller's device that is sequential or holds a compressed tar is read
// through the temporary copy: every member listed, every member's bytes.
void tst_MoxTarCompressed::compressedOrSequentialDevice()
{
    QFETCH(QString, kind);
    QTemporaryDir tmp;
    QVERIFY(sequentialSample(tmp.path()));
    const QStringList names{"m0.bin", "m1.bin", "m2.bin"};
    // Both possible sources are declared before any MoxTar in this function. Locals are destroyed
    // in reverse order, so the device is still there while the archive that reads from it goes
    // away.
    QProcess process;
    QBuffer buffer;
    if (kind == QLatin1String("pipe") || kind == QLatin1String("bzip2 pipe")) {
        process.setWorkingDirectory(tmp.path());
        // The "-" behind -f makes tar write the archive to its standard output, which the QProcess
        // then offers as a sequential device: it cannot seek, and its size is not known in
        // advance.
        process.start(QStringLiteral("tar"),
                      QStringList{kind == QLatin1String("pipe") ? "-czf" : "-cjf", "-"} + names);
        QVERIFY(process.waitForStarted());
        MoxTar tar(&process);
        checkSequentialSample(tar);
        return;
    }
    // The remaining kind, "gzip device", shares this path: its archive is made with -czf and put
    // in the same buffer, but it is read through a decompressing device further down.
    const bool xz = kind == QLatin1String("xz buffer");
    const PeerRun run =
        runPeer(QStringLiteral("tar"), QStringList{xz ? "-cJf" : "-czf", "-"} + names, tmp.path());
    PEER_OK(run);
    buffer.setData(run.out);
    if (xz) {
        MoxTar tar(&buffer);
        checkSequentialSample(tar);
        return;
    }
    // Here the archive is handed bytes that are already decompressed, so it sees a plain tar, but
    // on a device that decodes as it is read. The order of the declarations matters again: tar
    // uses decoded, which uses buffer.
    MoxCompressionDevice decoded(&buffer, MoxCompressionDevice::GZip);
    MoxTar tar(&decoded);
    checkSequentialSample(tar);
}

namespace {

// Files of sizes running over the read-ahead blocks, every tenth with a path
// too long for a header, so that long-name records and pax headers fall at
// many places in the stream.
MoxTest::Tree scanTree()
{
    MoxTest::Tree tree;
    for (int i = 0; i < 240; ++i) {
        // Every fortieth file is large: i = 39 gives 300039 bytes. The others stay below 9000
        // bytes and vary from one to the next, so i = 8 gives 9896 % 9000 = 896, and i = 0 gives
        // an empty file.
        const int size = i % 40 == 39 ? 300000 + i : (i * 1237) % 9000;
        QString path = QStringLiteral("d%1/f%2.txt").arg(i / 50).arg(i);
        // Applies to 24 of the 240 files. For i = 3 the path has 3 + 90 + 1 + 41 + 7 = 142
        // characters, more than the 100 bytes of a header's name field, and the middle part grows
        // with i so that the records differ in length.
        if (i % 10 == 3)
            path = QStringLiteral("d%1/").arg(i / 50) + QString(90, u'n') + QLatin1Char('/') +
                   QString(40 + i / 2, u'm') + QStringLiteral("/f%1.txt").arg(i);
        // Each file gets its own modification time, a minute after the one before, and i also goes
        // into its data pattern.
        tree.insert(path, MoxTest::Node::file(pattern(size, i), 0644, 1600000000 + 60 * i));
    }
    return tree;
}

// A copy of the file opened for reading and writing: the stream is read
// whole into the copy before the scan.
void verifyCopyFirst(const QString &archivePath, const QString &tree)
{
    // Works on a duplicate, so that closing the read-write archive cannot alter the original,
    // which the caller goes on to read. The last suffix is repeated at the end: peer.tar.gz
    // becomes peer.tar.gz.rw.gz.
    const QString copy = archivePath + QStringLiteral(".rw.") + QFileInfo(archivePath).suffix();
    QVERIFY(QFile::copy(archivePath, copy));
    MoxTar tar(copy);
    QVERIFY2(tar.open(QIODevice::ReadWrite), qPrintable(tar.errorString()));
    // Directory modes are removed from both sides, so that they play no part in the comparison.
    MoxTest::verifySameTree(MoxTest::withoutDirectoryModes(MoxTest::archiveTree(tar.directory())),
                            MoxTest::withoutDirectoryModes(MoxTest::diskTree(tree)));
}

} // namespace

void tst_MoxTarCompressed::scanWhileDecompressing_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("suffix");
    const QList<std::pair<const char *, const char *>> kinds = {
        {"-z", "tar.gz"}, {"-J", "tar.xz"}, {"--zstd", "tar.zst"}};
    // Each compression is combined with GNU tar in two formats and with bsdtar, because the
    // formats store long paths differently: gnu in records of their own, pax in extended headers.
    // The flag has to stay first in the list, since scanWhileDecompressing() removes the first
    // argument.
    for (const auto &[flag, suffix] : kinds) {
        QTest::addRow("gnu tar, gnu format, %s", suffix)
            << "tar" << QStringList{flag, "--format=gnu"} << suffix;
        QTest::addRow("gnu tar, pax format, %s", suffix)
            << "tar" << QStringList{flag, "--format=pax"} << suffix;
        QTest::addRow("bsdtar, %s", suffix) << "bsdtar" << QStringList{flag} << suffix;
    }
}

// Listed while the stream is decompressed into the copy, a peer's archive
// gives every member with its bytes, as the tar read in place does and as
// the copy read after decompressing does.
void tst_MoxTarCompressed::scanWhileDecompressing()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QString, suffix);
    QTemporaryDir tmp;
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    const MoxTest::Tree files = scanTree();
    QVERIFY(MoxTest::makeTree(tree, files));
    // These have to be the top folders that scanTree() creates: i / 50 runs from 0 to 4 for its
    // 240 files. A change to the count there may need a change here.
    const QStringList top{"d0", "d1", "d2", "d3", "d4"};
    const QString archivePath = tmp.filePath(QStringLiteral("peer.") + suffix);
    PEER_OK(runPeer(program, args + QStringList{"-cf", archivePath, "-C", tree} + top));

    MoxTar streamed(archivePath);
    verifyHoldsTree(streamed, tree);
    QCOMPARE(streamed.error(), MoxArchive::NoError);
    verifyCopyFirst(archivePath, tree);

    // The same compressed file once more, now as a device supplied by the caller, so that the
    // archive has no file name to go by.
    QFile compressed(archivePath);
    MoxTar onDevice(&compressed);
    verifyHoldsTree(onDevice, tree);

    const QString plainPath = tmp.filePath(QStringLiteral("peer.tar"));
    QStringList plainArgs = args;
    // Drops the compression flag and keeps a format option if there is one. The plain archive thus
    // differs from the compressed one in nothing but the compression.
    plainArgs.removeFirst();
    PEER_OK(runPeer(program, plainArgs + QStringList{"-cf", plainPath, "-C", tree} + top));
    MoxTar plain(plainPath);
    verifyHoldsTree(plain, tree);
}

void tst_MoxTarCompressed::extensionsAcrossReadAhead_data()
{
    QTest::addColumn<qint64>("recordStart");
    // Where a GNU long name and, behind its member, a pax header begin:
    // around the blocks a file is read ahead in (4, 8, 16... 64 KiB from
    // where a read starts) and a stream in (1 MiB).
    const qint64 starts[] = {1024,    3584,    4096,    4608,    11776,  12288,
                             64512,   65024,   65536,   66048,   129024, 1046528,
                             1047552, 1048064, 1048576, 1049088, 2096640};
    // All starts are multiples of 512, as tar records begin on block boundaries. They lie just
    // before, at and just after the read-ahead limits, so that a record's header and its data fall
    // into different reads.
    for (qint64 start : starts)
        QTest::addRow("at %lld", start) << start;
}

// Long names and pax headers that straddle the read-ahead blocks name
// their members, whose bytes are right, in a plain file, a buffer and a
// stream decompressed as it is listed.
void tst_MoxTarCompressed::extensionsAcrossReadAhead()
{
    QFETCH(qint64, recordStart);
    QTemporaryDir tmp;
    // The names are long enough to take several blocks: 2909 bytes here need six of 512 bytes, and
    // 1708 bytes below need four. They are never created on disk, so the file system's limit on
    // name length does not matter.
    const QByteArray longName = QByteArray(2900, 'L') + "/long.txt";
    const QByteArray paxName = QByteArray(1700, 'P') + "/pax.txt";
    // The filler's size is no multiple of the block, so that padding
    // precedes the record.
    const QByteArray filler = pattern(int(recordStart - 512 - 7), 9);
    Header named;
    named.name = "long";
    named.size = 5;
    const QByteArray bytes = member("filler.bin", filler) + longNameRecord('L', longName) +
                             headerBlock(named) + padded("first") +
                             paxHeader('x', paxRecord("path", paxName)) + member("pax", "second") +
                             member("after.txt", "third") + endOfArchive();
    // The QVERIFY and QCOMPARE macros return from the lambda, not from the test, so after a
    // failure the remaining variants are still tried. The label in how tells which of them failed.
    const auto check = [&](MoxTar &tar, const char *how) {
        QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(how + tar.errorString()));
        QCOMPARE(tar.error(), MoxArchive::NoError);
        const MoxArchiveDirectory *root = tar.directory();
        QVERIFY2(root->file(QString::fromLatin1(longName)), how);
        QCOMPARE(root->file(QString::fromLatin1(longName))->data(), QByteArray("first"));
        QCOMPARE(root->file(QString::fromLatin1(paxName))->data(), QByteArray("second"));
        QCOMPARE(root->file(QStringLiteral("after.txt"))->data(), QByteArray("third"));
        QCOMPARE(root->file(QStringLiteral("filler.bin"))->data(), filler);
        // The four entries are the top folders of the two long paths, filler.bin and after.txt.
        // Any more would mean that a record or a replaced name had been listed as a member.
        QCOMPARE(root->entries().size(), 4);
    };
    const QString plainPath = tmp.filePath(QStringLiteral("x.tar"));
    QVERIFY(writeFile(plainPath, bytes));
    MoxTar inPlace(plainPath);
    check(inPlace, "file: ");
    // QBuffer works on the array it is given a pointer to and needs it to be modifiable, while
    // bytes is const and is still used for the compressed variants.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    MoxTar onBuffer(&buffer);
    check(onBuffer, "buffer: ");
    for (const char *program : {"gzip", "zstd"}) {
        const QString path = tmp.filePath(QStringLiteral("x.tar.") +
                                          QLatin1String(program[0] == 'g' ? "gz" : "zst"));
        QVERIFY(writeFile(path, compressedBy(QLatin1String(program), bytes, tmp.path())));
        MoxTar streamed(path);
        check(streamed, program);
    }
}

void tst_MoxTarCompressed::damageBehindMembersFailsTheOpen_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("named file") << "file";
    QTest::newRow("caller's device") << "device";
}

// A stream damaged behind members already listed fails the opening as one
// damaged at its start does: the same error, no warning of a cut, no
// entries.
void tst_MoxTarCompressed::damageBehindMembersFailsTheOpen()
{
    QFETCH(QString, how);
    QTemporaryDir tmp;
    QByteArray plain;
    for (int i = 0; i < 8; ++i)
        plain += member(QByteArray("m") + QByteArray::number(i), pattern(300000, i));
    plain += endOfArchive();
    QByteArray bytes = compressedBy(QStringLiteral("gzip"), plain, tmp.path());
    // Shows that the patterns do not compress to almost nothing. It also guarantees that the 100
    // bytes damaged below lie well inside the stream, as more than 25000 bytes follow the
    // three-quarter mark.
    QVERIFY(bytes.size() > 100000);
    // With the damage three quarters of the way in, members from the earlier part can already have
    // been listed when decoding fails.
    for (qsizetype i = bytes.size() * 3 / 4; i < bytes.size() * 3 / 4 + 100; ++i)
        bytes[i] = char(~bytes[i]);
    const QString path = tmp.filePath(QStringLiteral("damaged.tar.gz"));
    QVERIFY(writeFile(path, bytes));
    // Has to be in place before open(). Damage must not be reported as a cut, because a cut
    // archive opens with its members kept, while this one must not open.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("cut short")));
    // Declared before the archive, so that it outlives it in the row where the archive reads from
    // this device.
    QFile file(path);
    std::unique_ptr<MoxTar> tar(how == QLatin1String("file") ? new MoxTar(path)
                                                             : new MoxTar(&file));
    QVERIFY(!tar->open(QIODevice::ReadOnly));
    QCOMPARE(tar->error(), MoxArchive::FormatError);
    // A named file gets the exact message, as in corruptGzip(). For a device the wording around
    // "is corrupt" is left open.
    if (how == QLatin1String("file"))
        QCOMPARE(tar->errorString(),
                 QStringLiteral("Cannot open %1: it is damaged (Archive %1 is corrupt)").arg(path));
    else
        QVERIFY2(tar->errorString().contains(QStringLiteral("is corrupt")),
                 qPrintable(tar->errorString()));
    // Members listed before the damage was reached must have been dropped again. Having no
    // directory at all is accepted as well as having an empty one.
    QVERIFY(!tar->directory() || tar->directory()->entries().isEmpty());
}

QTEST_GUILESS_MAIN(tst_MoxTarCompressed)
#include "tst_moxtarcompressed.moc"
