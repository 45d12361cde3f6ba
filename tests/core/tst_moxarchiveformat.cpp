// The table of formats: what each format of the build says of itself, the
// lookups by name, mime type and content, and openArchive() on files made
// by the real tools under misleading names (the content wins), and on files
// whose content cannot tell (the name decides).

#include <MoxArchive/moxarchive.h>
#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxarchiveformat.h>
#ifdef MOX_HAVE_COMPRESSION
#include <MoxArchive/moxcompressiondevice.h>
#endif
#ifdef MOX_HAVE_ZIP
#include <MoxArchive/moxzip.h>
#endif

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifndef MOX_QT_RCC
// The build may name the resource compiler it found; without that, the shell looks for plain rcc
// in its PATH.
#define MOX_QT_RCC "rcc"
#endif

using Capabilities = MoxArchiveFormat::Capabilities;
// Lets the open mode serve as a column type in refused_data(), which Qt Test allows just for types
// known to the meta-type system.
Q_DECLARE_METATYPE(QIODevice::OpenMode)

namespace {

using ArchivePtr = std::unique_ptr<MoxArchive>;

// Makes the missing parent folders first, so "sub/b.txt" needs no preparation. It is true just
// when the file opened and took all the bytes; the file is closed on return, so a tool started
// next sees the full content.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// A file that is missing or cannot be opened gives an empty array, the same as an empty file, so a
// caller that must tell them apart checks for existence as well.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a shell command line in dir, with $RCC naming Qt's resource compiler;
// a missing peer tool makes it fail, and the test with it.
bool shell(const QString &command, const QString &dir, QString *output)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Passed through the environment, so that a command in the table can write "$RCC" and the path
    // needs no quoting in the C++ string.
    env.insert(QStringLiteral("RCC"), QStringLiteral(MOX_QT_RCC));
    process.setProcessEnvironment(env);
    // Merges the error output into the normal one, so a tool's complaint ends up in the text that
    // the caller prints on failure.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    // Gives the command a minute; if it takes longer, the result is false, and the output holds
    // what had arrived by then.
    const bool finished = process.waitForFinished(60000);
    *output = QString::fromLocal8Bit(process.readAll());
    // The exit code means something just after a normal exit, so a crash is ruled out before it is
    // compared with 0.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The tree the peers archive: a.txt, sub/b.txt, and qres, a file whose name
// is the resource file's signature.
void makeTree(const QString &dir)
{
    // QVERIFY returns from this function alone: after a failed write the rest of the tree is not
    // made, and the failure is booked on the calling test.
    QVERIFY(writeFile(dir + QStringLiteral("/a.txt"), "alpha\n"));
    QVERIFY(writeFile(dir + QStringLiteral("/sub/b.txt"), "beta\n"));
    QVERIFY(writeFile(dir + QStringLiteral("/qres"), "not a resource file\n"));
    // The names in the list are relative to this file, and the prefix "/" adds nothing in front,
    // so the resource members are called a.txt and sub/b.txt as in the other archives.
    QVERIFY(writeFile(dir + QStringLiteral("/res.qrc"),
                      "<RCC><qresource prefix=\"/\"><file>a.txt</file><file>sub/b.txt</file>"
                      "</qresource></RCC>\n"));
}

// Follows the order of MoxArchiveFormat::formats(), since table() compares the two lists as a
// whole: a format added there must be added here at the same place.
QStringList expectedNames()
{
    QStringList names;
#ifdef MOX_HAVE_TAR
    names << QStringLiteral("tar");
#endif
#ifdef MOX_HAVE_ZIP
    names << QStringLiteral("zip");
#endif
#ifdef MOX_HAVE_SEVENZIP
    names << QStringLiteral("7z");
#endif
#ifdef MOX_HAVE_AR
    names << QStringLiteral("ar");
#endif
#ifdef MOX_HAVE_RCC
    names << QStringLiteral("rcc");
#endif
    return names;
}

// A device that can only be read forward, as a pipe.
class SequentialDevice : public QIODevice
{
public:
    explicit SequentialDevice(const QByteArray &bytes) : bytes(bytes) {}
    // Makes QIODevice treat this as a stream: there is no seeking and no size to ask for, so
    // content can be looked at ahead of time just by peeking.
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        // The base class adds the bytes it has buffered, for example after a peek. Without them,
        // data that was fetched here but not yet read by the caller would go missing from the
        // count.
        return bytes.size() - offset + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Copies what is asked for or what is left, whichever is less. With 10 bytes in all, 8
        // already read and 5 asked for, n is 2; at the end it is 0, and memcpy copies nothing.
        const qint64 n = qMin<qint64>(maxSize, bytes.size() - offset);
        memcpy(data, bytes.constData() + offset, size_t(n));
        offset += n;
        return n;
    }
    // Refuses writing, since -1 is the error value of QIODevice.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray bytes;
    qint64 offset = 0;
};

} // namespace

class tst_MoxArchiveFormat : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void table();
    void capabilities_data();
    void capabilities();
    void tarSuffixes();
    void forName_data();
    void forName();
    void forFileName_data();
    void forFileName();
    void forMimeType_data();
    void forMimeType();
    void contentWins_data();
    void contentWins();
    void nameDecides_data();
    void nameDecides();
    void refused_data();
    void refused();
    void onDevice_data();
    void onDevice();
    void contentOfDevices();

private:
    // Lives as long as the test object, so all rows share it and must keep their files apart; its
    // destructor removes the folder with everything in it.
    QTemporaryDir tmp;
    // The folder of source files, set in initTestCase(). contentWins() runs its commands inside it
    // and compares members with its files; refused() copies a.txt from it.
    QString tree;
};

void tst_MoxArchiveFormat::initTestCase()
{
    // Runs once before the first test; if it fails, Qt Test does not run the others, which rely on
    // the tree.
    QVERIFY(tmp.isValid());
    tree = tmp.filePath(QStringLiteral("tree"));
    makeTree(tree);
}

// One value per component built, in the table's order, each naming itself.
void tst_MoxArchiveFormat::table()
{
    QStringList names;
    for (const MoxArchiveFormat &format : MoxArchiveFormat::formats()) {
        QVERIFY(format.isValid());
        names << format.name();
        QVERIFY(!format.suffixes().isEmpty());
        // The first suffix is the main one and equals the format's name, except for ar, whose
        // files end in ".a".
        QCOMPARE(format.suffixes().first(),
                 format.name() == QLatin1String("ar") ? QStringLiteral("a") : format.name());
        // The name leads back to an equal value, so a name that was stored can be turned into its
        // format again.
        QCOMPARE(MoxArchiveFormat::forName(format.name()), format);
    }
    QCOMPARE(names, expectedNames());

    // A default-constructed value stands for "no format" and is harmless to ask: its name is
    // empty, it can do nothing, and create() gives null. The lookup tests rely on the empty name
    // to express that nothing was found.
    const MoxArchiveFormat invalid;
    QVERIFY(!invalid.isValid());
    QCOMPARE(invalid.name(), QString());
    QCOMPARE(invalid.capabilities(), Capabilities());
    QVERIFY(!invalid.create(QStringLiteral("x.tar")));
}

void tst_MoxArchiveFormat::capabilities_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Capabilities>("capabilities");
    QTest::addColumn<QString>("mimeType");
    const Capabilities all = MoxArchiveFormat::Read | MoxArchiveFormat::Write |
                             MoxArchiveFormat::Append | MoxArchiveFormat::OnDevice;
#ifdef MOX_HAVE_TAR
    QTest::newRow("tar") << "tar" << all << "application/x-tar";
#endif
#ifdef MOX_HAVE_ZIP
    QTest::newRow("zip") << "zip" << all << "application/zip";
#endif
#ifdef MOX_HAVE_SEVENZIP
    QTest::newRow("7z") << "7z" << all << "application/x-7z-compressed";
#endif
#ifdef MOX_HAVE_AR
    // The parentheses are needed because << binds more tightly than |.
    QTest::newRow("ar") << "ar" << (MoxArchiveFormat::Read | MoxArchiveFormat::OnDevice)
                        << "application/x-archive";
#endif
#ifdef MOX_HAVE_RCC
    // A single flag is of the enum type and not of the column's type, so it is wrapped in
    // Capabilities. The empty string says that this format has no mime type.
    QTest::newRow("rcc") << "rcc" << Capabilities(MoxArchiveFormat::Read) << QString();
#endif
}

// What each format says it can do is what its class does: a format that
// claims Write writes a file others can open, one without refuses.
void tst_MoxArchiveFormat::capabilities()
{
    QFETCH(QString, name);
    QFETCH(Capabilities, capabilities);
    QFETCH(QString, mimeType);
    const MoxArchiveFormat format = MoxArchiveFormat::forName(name);
    QCOMPARE(format.capabilities(), capabilities);
    // value(0) yields an empty string for an empty list, which is what the rcc row expects;
    // first() may not be called on an empty list.
    QCOMPARE(format.mimeTypes().value(0), mimeType);
    QCOMPARE(format.mimeTypeForSuffix(format.suffixes().first()), mimeType);

    QBuffer buffer;
    // create() on a device gives null for a format that needs a file name, so null here has to
    // agree with a missing OnDevice flag.
    ArchivePtr onDevice(format.create(&buffer));
    QCOMPARE(bool(onDevice), bool(capabilities & MoxArchiveFormat::OnDevice));

    // The format's name goes into the file name, as all rows write to the same temporary folder.
    const QString path =
        tmp.filePath(QStringLiteral("caps-") + name + QLatin1Char('.') + format.suffixes().first());
    ArchivePtr archive(format.create(path));
    QVERIFY(archive);
    // The chain stops at the first step that fails, so it does not matter to the test where a
    // format without Write refuses.
    const bool wrote = archive->open(QIODevice::WriteOnly) &&
                       archive->writeFile(QStringLiteral("a.txt"), "alpha\n") && archive->close();
    QCOMPARE(wrote, bool(capabilities & MoxArchiveFormat::Write));
    // A format that cannot write must leave no file behind, and there is nothing to append to or
    // read back, so its row ends here.
    if (!wrote) {
        QVERIFY(!QFileInfo::exists(path));
        return;
    }
    QCOMPARE(MoxArchiveFormat::forFile(path), format);
    // Reopens the same object for appending: a.txt from the first round must survive, so the list
    // read back below has both names.
    QVERIFY(archive->open(QIODevice::ReadWrite));
    QVERIFY(archive->writeFile(QStringLiteral("b.txt"), "beta\n"));
    QVERIFY(archive->close());
    QString error;
    ArchivePtr reread(MoxArchiveFormat::openArchive(path, QIODevice::ReadOnly, &error));
    QVERIFY2(reread, qPrintable(error));
    QCOMPARE(reread->directory()->entries(), QStringList({"a.txt", "b.txt"}));
}

// Tar's suffixes are the compression table's, each compressed form
// writable where its compression is.
void tst_MoxArchiveFormat::tarSuffixes()
{
#ifndef MOX_HAVE_TAR
    // The whole test depends on tar, so a build without it reports a skip instead of a pass.
    QSKIP("needs tar");
#else
    const MoxArchiveFormat tar = MoxArchiveFormat::forName(QStringLiteral("tar"));
    // Built in the order the format must report: plain tar, then for each compression its "tar."
    // forms followed by the short ones. The final comparison covers the order as well as the
    // names.
    QStringList expected{QStringLiteral("tar")};
#ifdef MOX_HAVE_COMPRESSION
    for (const MoxCompressionDevice::StreamFormat &stream : MoxCompressionDevice::streamFormats()) {
        QStringList names;
        // A stream suffix such as gz becomes tar.gz; the short forms come complete from the
        // compression table and need no prefix.
        for (const QString &suffix : stream.suffixes)
            names << QStringLiteral("tar.") + suffix;
        names << stream.tarSuffixes;
        for (const QString &name : std::as_const(names)) {
            QCOMPARE(tar.mimeTypeForSuffix(name), stream.tarMimeTypes.first());
            // Write and Append must both follow the compression: adding to a compressed tar needs
            // a compressor just as making one does. Reading is expected for each of the names.
            QCOMPARE(bool(tar.capabilitiesForSuffix(name) & MoxArchiveFormat::Write),
                     stream.writable);
            QCOMPARE(bool(tar.capabilitiesForSuffix(name) & MoxArchiveFormat::Append),
                     stream.writable);
            QVERIFY(tar.capabilitiesForSuffix(name) & MoxArchiveFormat::Read);
        }
        expected << names;
        for (const QString &mimeType : stream.tarMimeTypes)
            QVERIFY2(tar.mimeTypes().contains(mimeType), qPrintable(mimeType));
    }
    // A leading dot and upper case are accepted in a suffix.
    QCOMPARE(tar.mimeTypeForSuffix(QStringLiteral(".TBZ2")),
             QStringLiteral("application/x-bzip2-compressed-tar"));
    // lzma is a compression that can be read but not written here, so a tar.lzma loses Write and
    // Append but keeps the other two.
    QCOMPARE(tar.capabilitiesForSuffix(QStringLiteral("tar.lzma")),
             MoxArchiveFormat::Read | MoxArchiveFormat::OnDevice);
#endif
    QCOMPARE(tar.suffixes(), expected);
    // The dot in the folder a.b plays no part, the match ignores case, and the answer comes in the
    // table's lower-case spelling. Without compression support there is no tar.gz in the table,
    // and the answer is empty.
    QCOMPARE(tar.suffixForFileName(QStringLiteral("/a.b/backup.TAR.gz")),
             expected.contains(QStringLiteral("tar.gz")) ? QStringLiteral("tar.gz") : QString());
    // Just the last part of the path counts: a folder ending in .tar does not make the file inside
    // it an archive.
    QCOMPARE(tar.suffixForFileName(QStringLiteral("dir.tar/file")), QString());
    QCOMPARE(tar.suffixForFileName(QStringLiteral("backup.tar")), QStringLiteral("tar"));
#endif
}

void tst_MoxArchiveFormat::forName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("format");
    // Where nothing is found the result is an invalid format, whose name is the empty string
    // expected in these rows.
    QTest::newRow("unknown") << "rar" << QString();
    QTest::newRow("empty") << "" << QString();
#ifdef MOX_HAVE_TAR
    QTest::newRow("tar") << "tar"
                         << "tar";
    QTest::newRow("tar, upper case, dot") << ".TAR"
                                          << "tar";
#ifdef MOX_HAVE_COMPRESSION
    QTest::newRow("tar.gz") << "tar.gz"
                            << "tar";
    QTest::newRow("short form") << "tzst"
                                << "tar";
#else
    // Without compression support tar.gz is not a suffix of the format, so plain tar must not be
    // offered in its place.
    QTest::newRow("tar.gz without compression") << "tar.gz" << QString();
#endif
#endif
#ifdef MOX_HAVE_ZIP
    QTest::newRow("zip") << "zip"
                         << "zip";
#endif
#ifdef MOX_HAVE_AR
    // This is the format's name and not one of its usual file endings; forName() takes both, as
    // the next row shows with a suffix.
    QTest::newRow("ar by name") << "ar"
                                << "ar";
    QTest::newRow("ar by suffix") << "deb"
                                  << "ar";
#endif
}

void tst_MoxArchiveFormat::forName()
{
    QFETCH(QString, name);
    QFETCH(QString, format);
    QCOMPARE(MoxArchiveFormat::forName(name).name(), format);
}

void tst_MoxArchiveFormat::forFileName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("format");
    QTest::newRow("no suffix") << "archive" << QString();
    QTest::newRow("text") << "notes.txt" << QString();
    // A single compressed file is not taken for a tar file by its name.
    QTest::newRow("gzip") << "notes.txt.gz" << QString();
#ifdef MOX_HAVE_TAR
    // The folder is called b.zip, but the file's own suffix decides.
    QTest::newRow("tar") << "a/b.zip/c.tar"
                         << "tar";
#ifdef MOX_HAVE_COMPRESSION
    // The two-part suffix is matched as a whole and without regard to case.
    QTest::newRow("tar.xz, upper case") << "C.TAR.XZ"
                                        << "tar";
    QTest::newRow("tlz") << "c.tlz"
                         << "tar";
#endif
#endif
#ifdef MOX_HAVE_ZIP
    // Here the last suffix wins: the file is a ZIP that may hold a tar, and not a tar file.
    QTest::newRow("zip") << "c.tar.zip"
                         << "zip";
    // The mime database knows more names: a Java archive is a ZIP file.
    QTest::newRow("jar") << "c.jar"
                         << "zip";
#endif
#ifdef MOX_HAVE_SEVENZIP
    QTest::newRow("7z") << "c.7z"
                        << "7z";
#endif
#ifdef MOX_HAVE_AR
    QTest::newRow("deb") << "c.deb"
                         << "ar";
    QTest::newRow("a") << "libc.a"
                       << "ar";
#endif
#ifdef MOX_HAVE_RCC
    QTest::newRow("rcc") << "c.rcc"
                         << "rcc";
#endif
}

void tst_MoxArchiveFormat::forFileName()
{
    QFETCH(QString, fileName);
    QFETCH(QString, format);
    QCOMPARE(MoxArchiveFormat::forFileName(fileName).name(), format);
}

void tst_MoxArchiveFormat::forMimeType_data()
{
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<QString>("format");
    QTest::newRow("empty") << "" << QString();
    QTest::newRow("text") << "text/plain" << QString();
    QTest::newRow("unknown") << "application/x-no-such-type" << QString();
    // This type stands for one compressed file, which need not be a tar; the compressed tar has a
    // type of its own.
    QTest::newRow("gzip stream") << "application/gzip" << QString();
#ifdef MOX_HAVE_TAR
    QTest::newRow("tar") << "application/x-tar"
                         << "tar";
#ifdef MOX_HAVE_COMPRESSION
    QTest::newRow("compressed tar") << "application/x-compressed-tar"
                                    << "tar";
    // The type is written in another case and under an alias, so it has to be resolved before it
    // is compared with the format's own list.
    QTest::newRow("alias, upper case") << "APPLICATION/X-BZIP-COMPRESSED-TAR"
                                       << "tar";
#endif
#endif
#ifdef MOX_HAVE_ZIP
    QTest::newRow("zip") << "application/zip"
                         << "zip";
    // This type is not ZIP's own but derives from it, so the lookup has to follow the parents of a
    // type.
    QTest::newRow("a type inheriting zip") << "application/vnd.android.package-archive"
                                           << "zip";
#endif
#ifdef MOX_HAVE_SEVENZIP
    QTest::newRow("7z") << "application/x-7z-compressed"
                        << "7z";
#endif
#ifdef MOX_HAVE_AR
    QTest::newRow("deb") << "application/vnd.debian.binary-package"
                         << "ar";
#endif
}

void tst_MoxArchiveFormat::forMimeType()
{
    QFETCH(QString, mimeType);
    QFETCH(QString, format);
    QCOMPARE(MoxArchiveFormat::forMimeType(mimeType).name(), format);
}

void tst_MoxArchiveFormat::contentWins_data()
{
    // A command runs inside the tree and leaves fileName there; format is what the content must be
    // taken for, and member is a file to read back, or empty if the archive should hold nothing.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("member");
#ifdef MOX_HAVE_TAR
    QTest::newRow("GNU tar as .zip") << "tar -cf archive.zip a.txt sub"
                                     << "archive.zip"
                                     << "tar"
                                     << "sub/b.txt";
    // The v7 header has no "ustar" magic and the file has no suffix, so neither of these two signs
    // can lead to tar.
    QTest::newRow("GNU tar v7, no suffix") << "tar --format=v7 -cf archive a.txt sub"
                                           << "archive"
                                           << "tar"
                                           << "sub/b.txt";
    QTest::newRow("bsdtar ustar as .7z") << "bsdtar --format=ustar -cf archive.7z a.txt sub"
                                         << "archive.7z"
                                         << "tar"
                                         << "sub/b.txt";
    QTest::newRow("bsdtar pax as .a") << "bsdtar --format=pax -cf archive.a a.txt sub"
                                      << "archive.a"
                                      << "tar"
                                      << "a.txt";
    // Its first header begins with "qres", the resource file's signature.
    QTest::newRow("tar of qres as .rcc") << "tar -cf archive.rcc qres a.txt"
                                         << "archive.rcc"
                                         << "tar"
                                         << "qres";
#ifdef MOX_HAVE_COMPRESSION
    // The first bytes show just a gzip stream; to find tar, the lookup has to see what the stream
    // unpacks to.
    QTest::newRow("tar -z as .zip") << "tar -czf archive.zip a.txt sub"
                                    << "archive.zip"
                                    << "tar"
                                    << "sub/b.txt";
    // Name and content agree on tar but not on the compression: the stream is bzip2 under an xz
    // name, so the decompressor must be chosen by content too.
    QTest::newRow("tar -j as .tar.xz") << "tar -cjf archive.tar.xz a.txt sub"
                                       << "archive.tar.xz"
                                       << "tar"
                                       << "sub/b.txt";
    // The reverse case for the short form: an xz stream under a name that stands for gzip.
    QTest::newRow("tar -J as .tgz") << "tar -cJf archive.tgz a.txt sub"
                                    << "archive.tgz"
                                    << "tar"
                                    << "sub/b.txt";
    QTest::newRow("tar --zstd, no suffix") << "tar --zstd -cf archive a.txt sub"
                                           << "archive"
                                           << "tar"
                                           << "sub/b.txt";
    QTest::newRow("bsdtar gzip as .tar") << "bsdtar -czf archive.tar a.txt sub"
                                         << "archive.tar"
                                         << "tar"
                                         << "sub/b.txt";
#endif
#endif
#ifdef MOX_HAVE_ZIP
    QTest::newRow("Info-ZIP as .tar") << "zip -qr archive.tar a.txt sub"
                                      << "archive.tar"
                                      << "zip"
                                      << "sub/b.txt";
    // zip appends .zip to a name without a suffix, so the archive is made under a full name and
    // renamed afterwards.
    QTest::newRow("Info-ZIP, no suffix")
        << "zip -qr archive.zip a.txt sub && mv archive.zip archive"
        << "archive"
        << "zip"
        << "a.txt";
    // A program in front, found from the end record, as unzip finds it.
    QTest::newRow("self-extracting as .bin")
        << "zip -qr t.zip a.txt sub && { printf '#!/bin/sh\\nexit 0\\n'; seq 1 3000; } >stub && "
           "cat stub t.zip >installer.bin && zip -qA installer.bin"
        << "installer.bin"
        << "zip"
        << "sub/b.txt";
    // A ZIP without members consists of the end record alone, with no local header at the start.
    // The empty member column makes the test expect an archive that opens and lists nothing.
    QTest::newRow("empty ZIP as .tar.gz")
        << "python3 -c \"import zipfile; zipfile.ZipFile('empty.tar.gz', 'w').close()\""
        << "empty.tar.gz"
        << "zip"
        << "";
#endif
#ifdef MOX_HAVE_SEVENZIP
    QTest::newRow("7zz as .zip") << "7zz a -bd -t7z archive.zip a.txt sub >/dev/null"
                                 << "archive.zip"
                                 << "7z"
                                 << "sub/b.txt";
#endif
#ifdef MOX_HAVE_AR
    // ar stores a file's name without its folder, so sub/b.txt must be asked for as b.txt.
    QTest::newRow("ar as .7z") << "ar rc archive.7z a.txt sub/b.txt"
                               << "archive.7z"
                               << "ar"
                               << "b.txt";
#endif
#ifdef MOX_HAVE_RCC
    // The quotes keep a compiler path with spaces in one piece; RCC is the variable that shell()
    // sets.
    QTest::newRow("rcc as .tar.gz") << "\"$RCC\" --binary res.qrc -o archive.tar.gz"
                                    << "archive.tar.gz"
                                    << "rcc"
                                    << "sub/b.txt";
#endif
}

// Archives made by the real tools, under a name that says another format or
// none: the content chooses, and the archive reads.
void tst_MoxArchiveFormat::contentWins()
{
    QFETCH(QString, command);
    QFETCH(QString, fileName);
    QFETCH(QString, format);
    QFETCH(QString, member);
    QString output;
    QVERIFY2(shell(command, tree, &output), qPrintable(command + QLatin1Char('\n') + output));
    // One folder per row, named after the row, because several rows use the same file name.
    const QString dir = tmp.filePath(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(dir));
    // The archive is moved out of the shared tree, not copied: zip, 7zz and ar add to a file that
    // already exists, so an archive.zip left by one row would spoil the next.
    QVERIFY(QDir().rename(tree + QLatin1Char('/') + fileName, dir + QLatin1Char('/') + fileName));
    const QString archivePath = dir + QLatin1Char('/') + fileName;

    QCOMPARE(MoxArchiveFormat::forFile(archivePath).name(), format);
    QString error;
    ArchivePtr archive(MoxArchiveFormat::openArchive(archivePath, QIODevice::ReadOnly, &error));
    QVERIFY2(archive, qPrintable(error));
    // Trying other formats on the way must not leave an error in an archive that was opened
    // successfully.
    QCOMPARE(archive->error(), MoxArchive::NoError);
    if (member.isEmpty()) {
        QCOMPARE(archive->directory()->entries(), QStringList());
        return;
    }
    const MoxArchiveFile *file = archive->directory()->file(member);
    QVERIFY2(file, qPrintable(member));
    // ar keeps the members' names without their folders.
    const QString source = member == QLatin1String("b.txt") ? QStringLiteral("sub/b.txt") : member;
    // Compares the bytes with the source file, as a wrong offset or decompressor could still give
    // a plausible list of names.
    QCOMPARE(file->data(), readFile(tree + QLatin1Char('/') + source));
}

void tst_MoxArchiveFormat::nameDecides_data()
{
    // "before" is what already lies under the name, or nothing; "magic" is how the written file
    // must begin, and is left empty where that is not checked.
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("magic");
    const QByteArray none;
    // An existing file is replaced when opened for writing alone, so its
    // content does not count.
    const QByteArray pkText = QByteArray("PK\x03\x04") + " but replaced";
#ifdef MOX_HAVE_TAR
    // A tar file begins with its first member's name and not with a signature, so no start is
    // given here.
    QTest::newRow("tar") << "new.tar" << none << "tar" << QByteArray();
#ifdef MOX_HAVE_COMPRESSION
    QTest::newRow("tar.gz") << "new.tar.gz" << none << "tar" << QByteArray("\x1f\x8b");
    // The old content looks like ZIP and the name says tar with zstd: the name must win, and the
    // result must start with the zstd signature.
    QTest::newRow("tzst over a ZIP header")
        << "new.tzst" << pkText << "tar" << QByteArray("\x28\xb5\x2f\xfd");
    // The literal is split because a hex escape takes all hex digits that follow it: written in
    // one piece, the 7 would become part of the escape after \xfd.
    QTest::newRow("tar.xz, upper case") << "NEW.TAR.XZ" << none << "tar"
                                        << QByteArray("\xfd"
                                                      "7zXZ");
#endif
#endif
#ifdef MOX_HAVE_ZIP
    QTest::newRow("zip") << "new.zip" << none << "zip" << QByteArray("PK\x03\x04");
#endif
#ifdef MOX_HAVE_SEVENZIP
    QTest::newRow("7z over a ZIP header") << "new.7z" << pkText << "7z" << QByteArray("7z\xbc\xaf");
#endif
}

// Content that cannot tell, a file about to be written: the name chooses
// the format and its variant.
void tst_MoxArchiveFormat::nameDecides()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, before);
    QFETCH(QString, format);
    QFETCH(QByteArray, magic);
    QTemporaryDir dir;
    const QString path = dir.filePath(fileName);
    // Rows without earlier content start with no file at all, which is not the same case as an
    // empty one.
    if (!before.isEmpty())
        QVERIFY(writeFile(path, before));
    QString error;
    // openArchive() returns an archive that is already open, so writing can begin at once; a null
    // result comes with the reason in error.
    ArchivePtr archive(MoxArchiveFormat::openArchive(path, QIODevice::WriteOnly, &error));
    QVERIFY2(archive, qPrintable(error));
    QVERIFY(archive->writeFile(QStringLiteral("a.txt"), "alpha\n"));
    QVERIFY(archive->close());
    // Shows that the name also chose the variant: a plain tar under new.tar.gz would read back
    // well but fail here.
    if (!magic.isEmpty())
        QCOMPARE(readFile(path).left(magic.size()), magic);

    // The first archive was closed above, so the file is complete before it is opened again. This
    // time its content is there to be recognised.
    archive.reset(MoxArchiveFormat::openArchive(path, QIODevice::ReadOnly, &error));
    QVERIFY2(archive, qPrintable(error));
    QCOMPARE(MoxArchiveFormat::forFile(path).name(), format);
    QCOMPARE(archive->directory()->file(QStringLiteral("a.txt"))->data(), QByteArray("alpha\n"));
}

void tst_MoxArchiveFormat::refused_data()
{
    // The message is the full expected text, with * for a part that varies, such as the temporary
    // folder's path. An empty command means that no file is made beforehand.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QIODevice::OpenMode>("mode");
    QTest::addColumn<QString>("message");
    const QIODevice::OpenMode read = QIODevice::ReadOnly;
    const QIODevice::OpenMode write = QIODevice::WriteOnly;
    // Appending is asked for with ReadWrite. It keeps what is in the file, so the content has a
    // say, unlike with WriteOnly.
    const QIODevice::OpenMode append = QIODevice::ReadWrite;
    const QString unknown = QStringLiteral(
        "Neither the content nor the name shows an archive format this library reads");
    QTest::newRow("text") << "printf 'just text\\n' >notes.txt"
                          << "notes.txt" << read << unknown;
    QTest::newRow("text, appending") << "printf 'just text\\n' >notes"
                                     << "notes" << append << unknown;
    // A missing file gets a message of its own and is not reported as an unknown format.
    QTest::newRow("missing") << ""
                             << "missing.bin" << read
                             << "Cannot open */missing.bin: it does not exist";
    QTest::newRow("no suffix to write")
        << ""
        << "new.unknown" << write << "The name does not show an archive format this library writes";
    // Append by itself, whose value is 4, is neither reading nor writing, so it is refused
    // although the name shows a known format.
    QTest::newRow("mode") << ""
                          << "x.tar" << QIODevice::OpenMode(QIODevice::Append)
                          << "Unsupported mode 4";
#ifdef MOX_HAVE_TAR
    // An empty tar archive is all zeros: only its name says what it is.
    QTest::newRow("empty tar, no suffix") << "tar -cf archive -T /dev/null"
                                          << "archive" << read << unknown;
#ifdef MOX_HAVE_COMPRESSION
    // The name is recognised, so the message names the variant that cannot be written instead of
    // calling the format unknown.
    QTest::newRow("lzma for writing") << ""
                                      << "new.tar.lzma" << write
                                      << "The library reads tar.lzma archives but does not "
                                         "write them";
#endif
#endif
#ifdef MOX_HAVE_ZIP
    // The name chooses ZIP, whose reader then says what is wrong.
    QTest::newRow("text named .zip") << "printf 'not an archive at all\\n' >junk.zip"
                                     << "junk.zip" << read << "*ZIP*";
#endif
#ifdef MOX_HAVE_AR
    // The message quotes the suffix and not the format's name, hence "a archives".
    QTest::newRow("ar for writing")
        << ""
        << "new.a" << write << "The library reads a archives but does not write them";
    // Here the file exists and its content says ar in spite of the .zip name, so the refusal names
    // the format found and not the suffix.
    QTest::newRow("ar for appending")
        << "ar rc lib.zip a.txt"
        << "lib.zip" << append << "The library cannot add to ar archives";
#endif
#ifdef MOX_HAVE_RCC
    QTest::newRow("rcc for writing")
        << ""
        << "new.rcc" << write << "The library reads rcc archives but does not write them";
#endif
}

// Nothing opens, a clear message says why, and no file is created.
void tst_MoxArchiveFormat::refused()
{
    QFETCH(QString, command);
    QFETCH(QString, fileName);
    QFETCH(QIODevice::OpenMode, mode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // Each row works on its own folder with its own copy of a.txt, the input of the ar command, so
    // a refused call cannot touch the shared tree.
    QVERIFY(QFile::copy(tree + QStringLiteral("/a.txt"), dir.filePath(QStringLiteral("a.txt"))));
    QString output;
    if (!command.isEmpty())
        QVERIFY2(shell(command, dir.path(), &output), qPrintable(output));
    const QString path = dir.filePath(fileName);
    // Existence is noted apart from the content, since readFile() gives the same empty array for a
    // missing and an empty file.
    const bool existed = QFileInfo::exists(path);
    const QByteArray before = readFile(path);

    QString error;
    ArchivePtr archive(MoxArchiveFormat::openArchive(path, mode, &error));
    QVERIFY(!archive);
    // The message is escaped so that its dots and brackets count as themselves, then the escaped
    // stars are turned into ".*": "*ZIP*" becomes ".*ZIP.*". The anchors make the pattern cover
    // the whole message, so extra text around it fails the test.
    QVERIFY2(QRegularExpression(
                 QRegularExpression::anchoredPattern(QRegularExpression::escape(message).replace(
                     QStringLiteral("\\*"), QStringLiteral(".*"))))
                 .match(error)
                 .hasMatch(),
             qPrintable(error));
    // A refusal must neither create the file nor alter one that was there, even when writing was
    // asked for.
    QCOMPARE(QFileInfo::exists(path), existed);
    QCOMPARE(readFile(path), before);
    // Without a place for the message, the call just fails.
    QVERIFY(!MoxArchiveFormat::openArchive(path, mode));
}

void tst_MoxArchiveFormat::onDevice_data()
{
    // Lists the formats that can both write and work on a device; ar can be read from a device but
    // not written, and rcc needs a file name.
    QTest::addColumn<QString>("name");
#ifdef MOX_HAVE_TAR
    QTest::newRow("tar") << "tar";
#endif
#ifdef MOX_HAVE_ZIP
    QTest::newRow("zip") << "zip";
#endif
#ifdef MOX_HAVE_SEVENZIP
    QTest::newRow("7z") << "7z";
#endif
}

// An archive written on a device through the table is found from its bytes,
// from a device that can seek and, by its signature, from one that cannot;
// the device's position stays where it was.
void tst_MoxArchiveFormat::onDevice()
{
    QFETCH(QString, name);
    const MoxArchiveFormat format = MoxArchiveFormat::forName(name);
    // Holds the archive between the two halves of the test. The block below ends before the bytes
    // are read, so the writing archive and its buffer are gone by then.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        ArchivePtr archive(format.create(&buffer));
        QVERIFY(archive->open(QIODevice::WriteOnly));
        QVERIFY(archive->writeFile(QStringLiteral("a.txt"), "alpha\n"));
        QVERIFY(archive->close());
    }
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    // Any place but the start would do: the format must be found from the beginning of the data
    // all the same, and a lookup that just rewound to 0 would be caught by the position check.
    QVERIFY(buffer.seek(3));
    QCOMPARE(MoxArchiveFormat::forContent(&buffer), format);
    QCOMPARE(buffer.pos(), qint64(3));

    SequentialDevice pipe(bytes);
    QVERIFY(pipe.open(QIODevice::ReadOnly));
    QCOMPARE(MoxArchiveFormat::forContent(&pipe), format);
    // All the bytes are still there to be read, so the lookup peeked at the stream and consumed
    // none of it.
    QCOMPARE(pipe.readAll(), bytes);

    // The lookup left the position at 3; it is set back so that the archive is read from its first
    // byte.
    QVERIFY(buffer.seek(0));
    ArchivePtr archive(format.create(&buffer));
    QVERIFY(archive->open(QIODevice::ReadOnly));
    QCOMPARE(archive->directory()->file(QStringLiteral("a.txt"))->data(), QByteArray("alpha\n"));
}

// What content tells without a name: nothing for no bytes and for bytes of
// no format; a ZIP behind a program only where the end can be read.
void tst_MoxArchiveFormat::contentOfDevices()
{
    QByteArray empty;
    QBuffer emptyBuffer(&empty);
    QVERIFY(emptyBuffer.open(QIODevice::ReadOnly));
    QVERIFY(!MoxArchiveFormat::forContent(&emptyBuffer).isValid());

    // 4096 equal bytes are more than a whole 512-byte tar header, so the answer is negative on the
    // merits and not for want of data.
    QByteArray text(4096, 'x');
    QBuffer textBuffer(&text);
    QVERIFY(textBuffer.open(QIODevice::ReadOnly));
    QVERIFY(!MoxArchiveFormat::forContent(&textBuffer).isValid());

    // A buffer that was never opened cannot be read; it and a null pointer give "no format"
    // instead of failing.
    QBuffer closed;
    QVERIFY(!MoxArchiveFormat::forContent(&closed).isValid());
    QVERIFY(!MoxArchiveFormat::forContent(nullptr).isValid());

#ifdef MOX_HAVE_ZIP
    QByteArray zip;
    {
        QBuffer buffer(&zip);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        ArchivePtr archive(MoxArchiveFormat::forName(QStringLiteral("zip")).create(&buffer));
        QVERIFY(archive->open(QIODevice::WriteOnly));
        QVERIFY(archive->writeFile(QStringLiteral("a.txt"), "alpha\n"));
        QVERIFY(archive->close());
    }
    // The ZIP starts after 70000 bytes of filler, more than 64 KiB, so the start of the data shows
    // nothing and the end record has to be looked for from the back.
    QByteArray sfx = QByteArray(70000, '#') + zip;
    QBuffer seekable(&sfx);
    QVERIFY(seekable.open(QIODevice::ReadOnly));
    QCOMPARE(MoxArchiveFormat::forContent(&seekable).name(), QStringLiteral("zip"));
    QCOMPARE(seekable.pos(), qint64(0));
    // The same bytes as a stream: the end lies out of reach without consuming what comes before
    // it, so the answer is "no format" here.
    SequentialDevice pipe(sfx);
    QVERIFY(pipe.open(QIODevice::ReadOnly));
    QVERIFY(!MoxArchiveFormat::forContent(&pipe).isValid());

    // An end record whose comment would run past the end is not one.
    QByteArray cut = sfx;
    // The last two bytes of the end record give the comment's length, low byte first. Setting the
    // low byte to 0x10 claims 16 bytes of comment where none follow. The change detaches cut from
    // sfx, whose bytes stay as they were.
    cut[cut.size() - 2] = char(0x10);
    QBuffer cutBuffer(&cut);
    QVERIFY(cutBuffer.open(QIODevice::ReadOnly));
    QVERIFY(!MoxArchiveFormat::forContent(&cutBuffer).isValid());

#ifdef MOX_HAVE_TAR
    // A stored member that puts "ustar" where a tar header has its magic:
    // the local header's signature at the start outweighs it.
    QByteArray stored;
    {
        QBuffer buffer(&stored);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        // Made as a MoxZip and not through the table, because the compression is set on the class
        // itself.
        MoxZip archive(&buffer);
        // Stored bytes appear in the file just as they are; compressed, the word "ustar" would not
        // turn up at a known place.
        archive.setCompression(MoxZip::NoCompression);
        QVERIFY(archive.open(QIODevice::WriteOnly));
        const QString name = QStringLiteral("a.txt");
        // The local header takes 30 bytes and the name 5, so the filler is 257 - 30 - 5 = 222
        // bytes and "ustar" begins at 30 + 5 + 222 = 257. The 600 spaces behind it carry the data
        // well past the 512 bytes of a tar header.
        const QByteArray contents =
            QByteArray(257 - 30 - name.size(), ' ') + "ustar  " + QByteArray(600, ' ');
        QVERIFY(archive.writeFile(name, contents));
        QVERIFY(archive.close());
    }
    // Checks the premise first: if the writer put anything more between header and data, "ustar"
    // would move and the test below would prove nothing.
    QCOMPARE(stored.mid(257, 5), QByteArray("ustar"));
    QBuffer storedBuffer(&stored);
    QVERIFY(storedBuffer.open(QIODevice::ReadOnly));
    QCOMPARE(MoxArchiveFormat::forContent(&storedBuffer).name(), QStringLiteral("zip"));
#endif
#endif
}

// Starts the tests with a QCoreApplication, so they run without a display.
QTEST_GUILESS_MAIN(tst_MoxArchiveFormat)
#include "tst_moxarchiveformat.moc"
