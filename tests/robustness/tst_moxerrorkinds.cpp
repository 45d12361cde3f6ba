// error() names the kind of every failure, in every format: a missing file,
// a directory, a file that may not be read, bytes that are no archive, an
// archive cut short, a method the library does not decode, a refusal for
// safety, and calls that do not fit. errorString() of a failed open names the
// file and says what is wrong with it. The inputs are made here, by the
// library's writers and by the real tools, then damaged.

#include "robustnesstest.h"
#include "testfiles.h"

#ifdef MOX_HAVE_ZIP
#include <MoxArchive/moxzip.h>
#endif

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

using namespace MoxTest;
using namespace Robustness;

namespace {

using Kind = MoxArchive::ArchiveError;

std::unique_ptr<MoxArchive> archiveFor(const QString &format, const QString &fileName)
{
    return createArchive(format, nullptr, fileName);
}

[[maybe_unused]] void putLittleEndian(QByteArray &out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char(value >> (8 * i)));
}

#ifdef MOX_HAVE_SEVENZIP
quint32 crc32Of(const QByteArray &data)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
}

// A 7z archive of one file "a" whose folder has the one coder of id
// `method` (big-endian bytes, as the header stores them), with a plain
// header. All counts and sizes stay below 128, one byte each.
QByteArray sevenZipWithCoder(const QByteArray &method, const QByteArray &packed, int unpacked)
{
    QByteArray header;
    header += QByteArray::fromHex("01"         // header
                                  "04"         // main streams information
                                  "06000109"); // pack information: at 0, one stream, its size
    header += char(packed.size());
    header += QByteArray::fromHex("00"           // end of pack information
                                  "070B010001"); // one folder, not external, one coder
    header += char(method.size());               // a simple coder with an id of that many bytes
    header += method;
    header += '\x0C'; // its output size
    header += char(unpacked);
    header += QByteArray::fromHex("00"           // end of unpack information
                                  "00"           // end of streams information
                                  "0501"         // files information: one file
                                  "110500610000" // its name "a", not external
                                  "00"           // end of files information
                                  "00");         // end of header
    QByteArray fields;
    putLittleEndian(fields, quint64(packed.size()), 8); // the header follows the data
    putLittleEndian(fields, quint64(header.size()), 8);
    putLittleEndian(fields, crc32Of(header), 4);
    QByteArray archive("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    putLittleEndian(archive, crc32Of(fields), 4);
    return archive + fields + packed + header;
}
#endif

// The sample members, written by the library into a file of that format.
bool writeSampleFile(const QString &format, const QString &fileName)
{
    std::unique_ptr<MoxArchive> archive = archiveFor(format, fileName);
    return archive && archive->open(QIODevice::WriteOnly) && writeSample(*archive) &&
           archive->close();
}

#ifdef MOX_HAVE_ZIP
struct Stored
{
    qsizetype local = 0;   // offset of the local header
    qsizetype central = 0; // offset of the central header
};

// Where the one member of a ZIP archive written by the library has its headers.
Stored zipHeaders(const QByteArray &zip)
{
    return {zip.indexOf("PK\x03\x04"), zip.indexOf("PK\x01\x02")};
}
#endif

// What a scenario's last call did: failed or not, and what error() said.
struct Outcome
{
    bool failed = false;
    Kind kind = MoxArchive::NoError;
    QString message;
};

Outcome outcomeOf(bool ok, const MoxArchive &archive)
{
    return {!ok, archive.error(), archive.errorString()};
}

// An account without rights to the test's files, for rows that need the
// system to refuse: root reads a file of mode 000 regardless.
constexpr uid_t Nobody = 65534;

// What opening fileName for reading does, in a child that runs as Nobody
// when the test runs as root; "opened" is !failed.
Outcome openUnprivileged(const QString &format, const QString &fileName)
{
    if (geteuid() != 0) {
        std::unique_ptr<MoxArchive> archive = archiveFor(format, fileName);
        return outcomeOf(archive->open(QIODevice::ReadOnly), *archive);
    }
    int channel[2];
    if (pipe(channel) != 0)
        return {false, MoxArchive::NoError, QStringLiteral("no pipe")};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        if (setgid(Nobody) != 0 || setuid(Nobody) != 0)
            _exit(2);
        std::unique_ptr<MoxArchive> archive = archiveFor(format, fileName);
        const bool opened = archive->open(QIODevice::ReadOnly);
        const QByteArray report = QByteArray::number(opened) + ' ' +
                                  QByteArray::number(int(archive->error())) + ' ' +
                                  archive->errorString().toUtf8();
        const bool written =
            write(channel[1], report.constData(), size_t(report.size())) == ssize_t(report.size());
        _exit(written ? 0 : 3);
    }
    close(channel[1]);
    QByteArray report;
    char buffer[512];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, n);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const QList<QByteArray> fields = report.split(' ');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fields.size() < 3)
        return {false, MoxArchive::NoError, QStringLiteral("the child as nobody failed")};
    return {fields.at(0) == "0", Kind(fields.at(1).toInt()),
            QString::fromUtf8(report.mid(fields.at(0).size() + fields.at(1).size() + 2))};
}

using Maker = std::function<bool(const QString &fileName)>;
using Scenario = std::function<Outcome(const QString &fileName)>;

} // namespace

Q_DECLARE_METATYPE(Kind)

class tst_MoxErrorKinds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void openedInput_data();
    void openedInput();
    void misuse_data();
    void misuse();

private:
    QString path(const QString &name) const { return tmp.filePath(name); }
    // A file of the row's own, with the format's suffix.
    QString fileForRow(const QString &format) const;
    // message: a regular expression errorString() must match whole, where
    // {file} stands for the row's file name.
    void addInput(const QString &format, const char *what, const Maker &make, bool opens, Kind kind,
                  const QString &message);
    void addScenario(const QString &format, const char *what, const Scenario &scenario, Kind kind);

    QTemporaryDir tmp;
    // By data tag: the rows' inputs and scenarios, which QVariant cannot carry.
    QHash<QString, Maker> makers;
    QHash<QString, Scenario> scenarios;
};

void tst_MoxErrorKinds::initTestCase()
{
    QVERIFY(tmp.isValid());
    // Nobody, the account of the unreadable file's rows, must reach its files.
    QVERIFY(chmod(QFile::encodeName(tmp.path()).constData(), 0711) == 0);
    QLoggingCategory::setFilterRules(QStringLiteral("mox.archive*=false"));
}

QString tst_MoxErrorKinds::fileForRow(const QString &format) const
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9]+"));
    return path(QString::fromLatin1(QTest::currentDataTag()).replace(unsafe, QStringLiteral("-")) +
                QLatin1Char('.') + format);
}

void tst_MoxErrorKinds::addInput(const QString &format, const char *what, const Maker &make,
                                 bool opens, Kind kind, const QString &message)
{
    const QString tag = format + QLatin1String(": ") + QLatin1String(what);
    makers.insert(tag, make);
    QTest::newRow(qPrintable(tag)) << format << opens << kind << message;
}

void tst_MoxErrorKinds::addScenario(const QString &format, const char *what,
                                    const Scenario &scenario, Kind kind)
{
    const QString tag = format + QLatin1String(": ") + QLatin1String(what);
    scenarios.insert(tag, scenario);
    QTest::newRow(qPrintable(tag)) << format << kind;
}

void tst_MoxErrorKinds::openedInput_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("message");

    const QStringList formats =
        formatsInBuild({QStringLiteral("tar"), QStringLiteral("tar.gz"), QStringLiteral("tar.bz2"),
                        QStringLiteral("tar.xz"), QStringLiteral("tar.zst"), QStringLiteral("zip"),
                        QStringLiteral("7z"), QStringLiteral("ar"), QStringLiteral("rcc")});
    const QByteArray text = QByteArray("This is a letter, not an archive.\n").repeated(60);
    const auto cutInHalf = [](const QString &format) -> Maker {
        return [format](const QString &fileName) {
            if (format == QLatin1String("ar")) {
                const QString dir = fileName + QStringLiteral(".in");
                writeFile(dir + QStringLiteral("/a.txt"), patterned(3000, 4));
                if (!succeeded(runPeer(QStringLiteral("ar"),
                                       {QStringLiteral("rc"), fileName, QStringLiteral("a.txt")},
                                       dir)))
                    return false;
            } else if (!writeSampleFile(format, fileName)) {
                return false;
            }
            const QByteArray whole = readFile(fileName);
            return writeFile(fileName, whole.left(whole.size() / 2));
        };
    };
    // What each reader says of the bytes it refuses, behind what the library
    // says of the file: empty, not of the format, or cut short at its size.
    // A tar file of none of these bytes is an empty archive, as GNU tar takes
    // it, and a cut one keeps the members before the cut; a resource file has
    // no means to tell a cut from other damage.
    struct Texts
    {
        QString empty;
        QString text;
        QString half;
    };
    const QString rccText =
        QStringLiteral("Failed to register resource {file} under prefix /\\{[-0-9a-f]+\\}");
    const QHash<QString, Texts> texts = {
        {QStringLiteral("tar"),
         {QString(), QStringLiteral("Could not read tar header"),
          QStringLiteral("The archive is cut short (before its first member|(after|inside) .+)")}},
        {QStringLiteral("zip"),
         {QStringLiteral("Invalid ZIP file. Unexpected end of file. \\(Error code: 1\\)"),
          QStringLiteral("Invalid ZIP file. Unexpected end of file."),
          QStringLiteral("Invalid ZIP file. Name not completely read \\(#2\\)")}},
        {QStringLiteral("7z"),
         {QStringLiteral("Read header failed"), QStringLiteral("Check signature failed"),
          QStringLiteral("Failed read next header size; should read \\d+, read 0")}},
        {QStringLiteral("ar"),
         {QStringLiteral("Invalid main magic"), QStringLiteral("Invalid main magic"),
          QStringLiteral("The archive is cut short inside a.txt")}},
        {QStringLiteral("rcc"), {rccText, rccText, QString()}},
    };
    const QString cannotOpen = QStringLiteral("Cannot open {file}: ");
    const QString denied = QRegularExpression::escape(qt_error_string(EACCES));
    for (const QString &format : formats) {
        const QString name = MoxArchiveFormat::forName(format).name();
        const Texts said = texts.value(name);
        const bool isTar = name == QLatin1String("tar");
        addInput(
            format, "missing file", [](const QString &) { return true; }, false,
            MoxArchive::OpenError, cannotOpen + QStringLiteral("it does not exist"));
        addInput(
            format, "a directory", [](const QString &fileName) { return QDir().mkpath(fileName); },
            false, MoxArchive::OpenError, cannotOpen + QStringLiteral("it is a directory"));
        addInput(
            format, "not readable",
            [text](const QString &fileName) {
                return writeFile(fileName, text) &&
                       chmod(QFile::encodeName(fileName).constData(), 0) == 0;
            },
            false, MoxArchive::OpenError, cannotOpen + denied);
        if (isTar)
            addInput(
                format, "empty file",
                [](const QString &fileName) { return writeFile(fileName, QByteArray()); }, true,
                MoxArchive::NoError, QStringLiteral("Unknown error"));
        else
            addInput(
                format, "empty file",
                [](const QString &fileName) { return writeFile(fileName, QByteArray()); }, false,
                MoxArchive::FormatError,
                cannotOpen + QStringLiteral("the file is empty \\(%1\\)").arg(said.empty));
        addInput(
            format, "not an archive",
            [text](const QString &fileName) { return writeFile(fileName, text); }, false,
            MoxArchive::FormatError,
            cannotOpen +
                QStringLiteral("it is not in the %1 format \\(%2\\)").arg(name, said.text));
        if (name == QLatin1String("rcc"))
            continue;
        // tar and ar keep the members before the cut, and say where it is;
        // ZIP and 7z keep their directory at the end.
        const bool keepsMembers = isTar || name == QLatin1String("ar");
        addInput(
            format, "cut in half", cutInHalf(format), keepsMembers, MoxArchive::TruncatedError,
            keepsMembers
                ? said.half
                : cannotOpen +
                      QStringLiteral("it is cut short at byte {size} \\(%1\\)").arg(said.half));
    }

#ifdef MOX_HAVE_ZIP
    const QString zip = QStringLiteral("zip");
    const auto zipWithMethod = [](int method) -> Maker {
        return [method](const QString &fileName) {
            {
                MoxZip writer(fileName);
                writer.setCompression(MoxZip::NoCompression);
                if (!writer.open(QIODevice::WriteOnly) ||
                    !writer.writeFile(QStringLiteral("a.txt"), QByteArray("stored\n")) ||
                    !writer.close())
                    return false;
            }
            QByteArray bytes = readFile(fileName);
            const Stored at = zipHeaders(bytes);
            bytes[at.local + 8] = bytes[at.central + 10] = char(method);
            return writeFile(fileName, bytes);
        };
    };
    addInput(zip, "stored, the control of the patched ones", zipWithMethod(0), true,
             MoxArchive::NoError, QStringLiteral("Unknown error"));
    addInput(zip, "method 99", zipWithMethod(99), true, MoxArchive::UnsupportedError,
             QStringLiteral("1 of the members use a compression method that is not supported, "
                            "among them a.txt \\(method 99\\)"));
    addInput(
        zip, "PPMd from 7-Zip",
        [](const QString &fileName) {
            const QString dir = fileName + QStringLiteral(".in");
            writeFile(dir + QStringLiteral("/a.txt"), patterned(2000, 5));
            return succeeded(
                runPeer(QStringLiteral("7zz"),
                        {QStringLiteral("a"), QStringLiteral("-bso0"), QStringLiteral("-tzip"),
                         QStringLiteral("-mm=PPMd"), fileName, QStringLiteral("a.txt")},
                        dir));
        },
        true, MoxArchive::UnsupportedError,
        QStringLiteral("1 of the members use a compression method that is not "
                       "supported, among them a.txt \\(method 98\\)"));
    // A second central header on the first member's data: extracting both
    // writes the bytes twice, the trick of archives that expand without end.
    addInput(
        zip, "two members on the same data",
        [zipWithMethod](const QString &fileName) {
            if (!zipWithMethod(0)(fileName))
                return false;
            QByteArray bytes = readFile(fileName);
            const qsizetype end = bytes.size() - 22; // the end record, without a comment
            const qsizetype central = zipHeaders(bytes).central;
            QByteArray second = bytes.mid(central, end - central);
            second[46] = 'b'; // the name: "a.txt" becomes "b.txt"
            bytes.insert(end, second);
            QByteArray record = bytes.right(22);
            record[8] = record[10] = 2; // members on this disk, and in all
            QByteArray size;
            putLittleEndian(size, quint64(2 * second.size()), 4);
            record.replace(12, 4, size);
            return writeFile(fileName, bytes.left(bytes.size() - 22) + record);
        },
        false, MoxArchive::SafetyError,
        QStringLiteral("Cannot open {file}: Invalid ZIP file. The data of b.txt "
                       "overlaps the data of a.txt"));
#endif

#ifdef MOX_HAVE_SEVENZIP
    const QString sevenZip = QStringLiteral("7z");
    const QByteArray data("hello 7z\n");
    const auto coder = [data](const QByteArray &method) -> Maker {
        return [data, method](const QString &fileName) {
            return writeFile(fileName, sevenZipWithCoder(method, data, int(data.size())));
        };
    };
    addInput(sevenZip, "copy coder, the control of the built ones", coder(QByteArray(1, '\0')),
             true, MoxArchive::NoError, QStringLiteral("Unknown error"));
    addInput(sevenZip, "unknown coder id", coder(QByteArray::fromHex("7F7F")), true,
             MoxArchive::UnsupportedError,
             QStringLiteral("Could not decode 1 of the files, among them a: unsupported "
                            "compression method with id 7F7F"));
    const auto with7zz = [](const QStringList &options) -> Maker {
        return [options](const QString &fileName) {
            const QString dir = fileName + QStringLiteral(".in");
            writeFile(dir + QStringLiteral("/a.txt"), patterned(2000, 6));
            return succeeded(runPeer(QStringLiteral("7zz"),
                                     QStringList{QStringLiteral("a"), QStringLiteral("-bso0")} +
                                         options + QStringList{fileName, QStringLiteral("a.txt")},
                                     dir));
        };
    };
    addInput(sevenZip, "PPMd from 7-Zip", with7zz({QStringLiteral("-m0=PPMd")}), true,
             MoxArchive::UnsupportedError,
             QStringLiteral("Could not decode 1 of the files, among them a.txt: "
                            "unsupported compression method PPMD \\(method id 030401\\)"));
    addInput(sevenZip, "encrypted contents from 7-Zip", with7zz({QStringLiteral("-psecret")}), true,
             MoxArchive::UnsupportedError,
             QStringLiteral("Could not decode 1 of the files, among them a.txt: encrypted "
                            "data is not supported \\(7zAES \\(method id 06F10701\\)\\)"));
    addInput(sevenZip, "encrypted header from 7-Zip",
             with7zz({QStringLiteral("-psecret"), QStringLiteral("-mhe=on")}), false,
             MoxArchive::UnsupportedError,
             QStringLiteral("Cannot open {file}: Could not decode the archive header: encrypted "
                            "data is not supported \\(7zAES \\(method id 06F10701\\)\\)"));
#endif
    if (formats.isEmpty())
        QTest::newRow("no archive format in this build")
            << QString() << false << MoxArchive::NoError << QString();
}

void tst_MoxErrorKinds::openedInput()
{
    QFETCH(QString, format);
    QFETCH(bool, opens);
    QFETCH(Kind, kind);
    QFETCH(QString, message);
    if (format.isEmpty())
        QSKIP("no archive format in this build");
    const QString fileName = fileForRow(format);
    QVERIFY2(makers.value(QString::fromLatin1(QTest::currentDataTag()))(fileName),
             "the input could not be made");

    std::unique_ptr<MoxArchive> archive = archiveFor(format, fileName);
    struct stat status;
    const bool unreadable =
        stat(QFile::encodeName(fileName).constData(), &status) == 0 && (status.st_mode & 0777) == 0;
    const Outcome outcome = unreadable ? openUnprivileged(format, fileName)
                                       : outcomeOf(archive->open(QIODevice::ReadOnly), *archive);
    QCOMPARE(!outcome.failed, opens);
    QVERIFY2(
        outcome.kind == kind,
        qPrintable(QStringLiteral("error() %1: %2").arg(int(outcome.kind)).arg(outcome.message)));
    const QString pattern =
        QString(message)
            .replace(QStringLiteral("{file}"), QRegularExpression::escape(fileName))
            .replace(QStringLiteral("{size}"), QString::number(QFileInfo(fileName).size()));
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(pattern))
                 .match(outcome.message)
                 .hasMatch(),
             qPrintable(outcome.message));
    // A failed open leaves the archive closed, in every format.
    if (outcome.failed)
        QVERIFY(!archive->isOpen());
    // What opens without a word is whole: the controls read their contents.
    if (opens && kind == MoxArchive::NoError && archive->isOpen()) {
        const QMap<QString, QByteArray> files = fileContents(archiveTree(archive->directory()));
        QVERIFY(!files.isEmpty() || QFileInfo(fileName).size() == 0);
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY2(!it.value().isEmpty(), qPrintable(it.key()));
    }
}

void tst_MoxErrorKinds::misuse_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<Kind>("kind");

    const auto opened = [](const QString &format, const QString &fileName,
                           QIODevice::OpenMode mode) {
        std::unique_ptr<MoxArchive> archive = archiveFor(format, fileName);
        if (mode != QIODevice::WriteOnly && !writeSampleFile(format, fileName))
            return std::unique_ptr<MoxArchive>();
        if (!archive->open(mode))
            return std::unique_ptr<MoxArchive>();
        return archive;
    };
    // Each scenario's last call is the one that must fail.
    const auto scenario = [opened](const QString &format, QIODevice::OpenMode mode,
                                   const std::function<bool(MoxArchive &)> &call) -> Scenario {
        return [=](const QString &fileName) {
            std::unique_ptr<MoxArchive> archive = opened(format, fileName, mode);
            if (!archive)
                return Outcome{true, MoxArchive::NoError, QStringLiteral("could not set up")};
            const bool ok = call(*archive);
            return outcomeOf(ok, *archive);
        };
    };

    const QStringList writable =
        formatsInBuild({QStringLiteral("tar"), QStringLiteral("zip"), QStringLiteral("7z")});
    for (const QString &format : writable) {
        addScenario(format, "write into an archive open for reading",
                    scenario(format, QIODevice::ReadOnly,
                             [](MoxArchive &a) { return a.writeFile(QStringLiteral("x"), "x"); }),
                    MoxArchive::OperationError);
        addScenario(format, "close twice",
                    scenario(format, QIODevice::WriteOnly,
                             [](MoxArchive &a) { return a.close() && a.close(); }),
                    MoxArchive::OperationError);
        addScenario(
            format, "a name that leads out",
            scenario(format, QIODevice::WriteOnly,
                     [](MoxArchive &a) { return a.writeFile(QStringLiteral("../x"), "x"); }),
            MoxArchive::SafetyError);
        addScenario(format, "add a local file that is missing",
                    scenario(format, QIODevice::WriteOnly,
                             [this](MoxArchive &a) {
                                 return a.addLocalFile(path(QStringLiteral("gone")),
                                                       QStringLiteral("gone"));
                             }),
                    MoxArchive::OpenError);
        addScenario(format, "extract an entry that is missing",
                    scenario(format, QIODevice::ReadOnly,
                             [this](MoxArchive &a) {
                                 return a.directory()->copyEntryTo(QStringLiteral("nothing"),
                                                                   path(QStringLiteral("out")));
                             }),
                    MoxArchive::OperationError);
        // The destination is a file: no directory can be made there.
        addScenario(format, "extract onto a file",
                    scenario(format, QIODevice::ReadOnly,
                             [this](MoxArchive &a) {
                                 const QString blocker = path(QStringLiteral("blocker"));
                                 writeFile(blocker, "in the way\n");
                                 return a.directory()->copyTo(blocker + QStringLiteral("/out"));
                             }),
                    MoxArchive::IoError);
        if (format == QLatin1String("tar"))
            continue;
        addScenario(format, "a file below a file",
                    scenario(format, QIODevice::WriteOnly,
                             [](MoxArchive &a) {
                                 return a.writeFile(QStringLiteral("f"), "x") &&
                                        a.writeFile(QStringLiteral("f/g"), "y");
                             }),
                    MoxArchive::OperationError);
        addScenario(format, "data without a file",
                    scenario(format, QIODevice::WriteOnly,
                             [](MoxArchive &a) { return a.writeData(QByteArrayView("x")); }),
                    MoxArchive::OperationError);
    }
#ifdef MOX_HAVE_TAR
    const QString tar = QStringLiteral("tar");
    addScenario(tar, "a member beyond 2^62 bytes",
                scenario(tar, QIODevice::WriteOnly,
                         [](MoxArchive &a) {
                             return a.prepareWriting(QStringLiteral("big"), QString(), QString(),
                                                     (qint64(1) << 62) + 1);
                         }),
                MoxArchive::UnsupportedError);
    addScenario(tar, "a negative size",
                scenario(tar, QIODevice::WriteOnly,
                         [](MoxArchive &a) {
                             return a.prepareWriting(QStringLiteral("n"), QString(), QString(), -1);
                         }),
                MoxArchive::OperationError);
#endif
    for (const QString &format : formatsInBuild({QStringLiteral("ar"), QStringLiteral("rcc")})) {
        addScenario(
            format, "open for writing",
            [format](const QString &fileName) {
                std::unique_ptr<MoxArchive> archive = archiveFor(format, fileName);
                return outcomeOf(archive->open(QIODevice::WriteOnly), *archive);
            },
            MoxArchive::UnsupportedError);
    }
    if (scenarios.isEmpty())
        QTest::newRow("no archive format in this build") << QString() << MoxArchive::NoError;
}

void tst_MoxErrorKinds::misuse()
{
    QFETCH(QString, format);
    QFETCH(Kind, kind);
    if (format.isEmpty())
        QSKIP("no archive format in this build");
    const Outcome outcome =
        scenarios.value(QString::fromLatin1(QTest::currentDataTag()))(fileForRow(format));
    QVERIFY2(outcome.failed, "the call succeeded");
    QVERIFY2(
        outcome.kind == kind,
        qPrintable(QStringLiteral("error() %1: %2").arg(int(outcome.kind)).arg(outcome.message)));
}

QTEST_GUILESS_MAIN(tst_MoxErrorKinds)
#include "tst_moxerrorkinds.moc"
