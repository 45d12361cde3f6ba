// Every prefix and every single-byte corruption of a small valid archive of
// each format opens or fails cleanly, and reading its entries ends. Under
// AddressSanitizer this is also a memory-safety sweep of every reader.

#include "robustnesstest.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

using namespace MoxTest;
using namespace Robustness;

namespace {

struct Sample
{
    QByteArray bytes;
    QMap<QString, QByteArray> files;
    // Read through a file of this name instead of from memory.
    QString fileName;
};

struct Outcome
{
    bool opened = false;
    QString error;
    MoxArchive::ArchiveError kind = MoxArchive::NoError;
    QMap<QString, QByteArray> files;
    // createDevice() of a file delivered other bytes than data().
    QStringList inconsistent;
};

// Reads every file through its device too, and seeks in it.
void readDevices(const MoxArchiveDirectory *root, Outcome *outcome)
{
    forEachEntry(root, [outcome](const QString &path, const MoxArchiveEntry *entry) {
        if (!entry->isFile() || !entry->symLinkTarget().isEmpty())
            return;
        const auto *file = static_cast<const MoxArchiveFile *>(entry);
        std::unique_ptr<QIODevice> dev(file->createDevice());
        if (!dev)
            return;
        const QByteArray viaDevice = dev->readAll();
        dev->seek(file->size() / 2);
        dev->read(16);
        if (viaDevice != outcome->files.value(path))
            outcome->inconsistent << path;
    });
}

#ifdef MOX_HAVE_COMPRESSION
QByteArray compress(const QByteArray &data, MoxCompressionDevice::CompressionType type)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    MoxCompressionDevice dev(&out, false, type);
    if (!dev.open(QIODevice::WriteOnly) || dev.write(data) != data.size())
        return {};
    dev.close();
    return out.data();
}

// Decodes at most limit bytes; reads end at the first 0 or -1.
QByteArray decode(const QByteArray &compressed, MoxCompressionDevice::CompressionType type,
                  qint64 limit)
{
    QByteArray input = compressed;
    QBuffer buffer(&input);
    MoxCompressionDevice dev(&buffer, false, type);
    if (!dev.open(QIODevice::ReadOnly))
        return {};
    QByteArray result;
    char chunk[333];
    while (result.size() < limit) {
        const qint64 got = dev.read(chunk, sizeof chunk);
        if (got <= 0)
            break;
        result.append(chunk, got);
    }
    dev.seek(0);
    dev.read(chunk, sizeof chunk);
    return result;
}
#endif

} // namespace

class tst_MoxSweep : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void archivePrefixes_data();
    void archivePrefixes();
    void archiveCorruptions_data();
    void archiveCorruptions();
    void streamPrefixesAndCorruptions_data();
    void streamPrefixesAndCorruptions();
    void appendToTruncatedTar();

private:
    void addFormats();
    Sample sample(const QString &format);
    Outcome exercise(const QString &format, const Sample &sample, const QByteArray &bytes);

    QTemporaryDir tmp;
    QMap<QString, Sample> samples;
};

void tst_MoxSweep::initTestCase()
{
    QVERIFY(tmp.isValid());
    // Damaged input is expected to produce a flood of warnings.
    QLoggingCategory::setFilterRules(QStringLiteral("mox.archive*=false"));
}

void tst_MoxSweep::addFormats()
{
    QTest::addColumn<QString>("format");
    // tar.gz is read by file name through the temporary copy; the other
    // compressions differ only in the decoder, which the stream sweep covers.
    const QStringList formats =
        formatsInBuild({QStringLiteral("tar"), QStringLiteral("tar.gz"), QStringLiteral("zip"),
                        QStringLiteral("7z"), QStringLiteral("ar"), QStringLiteral("rcc")});
    for (const QString &format : std::as_const(formats))
        QTest::newRow(qPrintable(format)) << format;
    if (formats.isEmpty())
        QTest::newRow("no archive format in this build") << QString();
}

// The archives are built once per format: by the library's writers for the
// writable formats, by binutils ar and Qt's rcc for the others.
Sample tst_MoxSweep::sample(const QString &format)
{
    if (samples.contains(format))
        return samples.value(format);
    Sample s;
    if (format == QLatin1String("ar")) {
        const QString dir = tmp.filePath(QStringLiteral("ar-src"));
        s.files = {{QStringLiteral("a.txt"), QByteArray("odd")},
                   {QStringLiteral("a_member_with_a_long_name.bin"), patterned(301, 2)}};
        for (auto it = s.files.cbegin(); it != s.files.cend(); ++it)
            writeFile(dir + QLatin1Char('/') + it.key(), it.value());
        if (succeeded(
                runPeer(QStringLiteral("ar"),
                        {QStringLiteral("rc"), QStringLiteral("out.a"), QStringLiteral("a.txt"),
                         QStringLiteral("a_member_with_a_long_name.bin")},
                        dir)))
            s.bytes = readFile(dir + QStringLiteral("/out.a"));
    } else if (format == QLatin1String("rcc")) {
        const QString dir = tmp.filePath(QStringLiteral("rcc-src"));
        s.files = {{QStringLiteral("dir/a.txt"), QByteArray("resource\n")},
                   {QStringLiteral("b.bin"), patterned(400, 3)}};
        for (auto it = s.files.cbegin(); it != s.files.cend(); ++it)
            writeFile(dir + QLatin1Char('/') + it.key(), it.value());
        writeFile(dir + QStringLiteral("/s.qrc"),
                  "<RCC><qresource prefix=\"/\"><file>dir/a.txt</file><file>b.bin</file>"
                  "</qresource></RCC>");
        if (succeeded(runPeer(QStringLiteral(MOX_QT_RCC),
                              {QStringLiteral("--binary"), QStringLiteral("s.qrc"),
                               QStringLiteral("-o"), QStringLiteral("out.rcc")},
                              dir)))
            s.bytes = readFile(dir + QStringLiteral("/out.rcc"));
        s.fileName = tmp.filePath(QStringLiteral("sweep.rcc"));
    } else {
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        const QString base =
            format.startsWith(QLatin1String("tar")) ? QStringLiteral("tar") : format;
        std::unique_ptr<MoxArchive> writer = createArchive(base, &buffer, QString());
        if (writer && writer->open(QIODevice::WriteOnly) && writeSample(*writer) && writer->close())
            s.bytes = buffer.data();
        s.files = sampleFiles();
#ifdef MOX_HAVE_COMPRESSION
        static const QMap<QString, MoxCompressionDevice::CompressionType> types{
            {QStringLiteral("tar.gz"), MoxCompressionDevice::GZip},
            {QStringLiteral("tar.bz2"), MoxCompressionDevice::BZip2},
            {QStringLiteral("tar.xz"), MoxCompressionDevice::Xz},
            {QStringLiteral("tar.zst"), MoxCompressionDevice::Zstd}};
        if (types.contains(format)) {
            s.bytes = compress(s.bytes, types.value(format));
            s.fileName = tmp.filePath(QStringLiteral("sweep.") + format);
        }
#endif
    }
    samples.insert(format, s);
    return s;
}

Outcome tst_MoxSweep::exercise(const QString &format, const Sample &sample, const QByteArray &bytes)
{
    Outcome outcome;
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    if (!sample.fileName.isEmpty())
        writeFile(sample.fileName, bytes);
    else
        buffer.open(QIODevice::ReadOnly);
    std::unique_ptr<MoxArchive> archive = createArchive(format, &buffer, sample.fileName);
    outcome.opened = archive->open(QIODevice::ReadOnly);
    outcome.error = archive->errorString();
    outcome.kind = archive->error();
    if (archive->isOpen()) {
        outcome.files = fileContents(archiveTree(archive->directory()));
        readDevices(archive->directory(), &outcome);
        archive->close();
    }
    return outcome;
}

void tst_MoxSweep::archivePrefixes_data()
{
    addFormats();
}

// A truncated archive may lose members, but what it still shows is true:
// every file it lists is one of the originals, with a prefix of its contents.
void tst_MoxSweep::archivePrefixes()
{
    QFETCH(QString, format);
    if (format.isEmpty())
        QSKIP("no archive format in this build");
    const Sample s = sample(format);
    QVERIFY2(!s.bytes.isEmpty(), "the sample archive could not be made");

    const Outcome whole = exercise(format, s, s.bytes);
    QVERIFY2(whole.opened, qPrintable(whole.error));
    QCOMPARE(whole.files, s.files);
    QVERIFY(whole.inconsistent.isEmpty());

    for (qsizetype length = 0; length < s.bytes.size(); ++length) {
        const Outcome o = exercise(format, s, s.bytes.left(length));
        const QByteArray where = "prefix of " + QByteArray::number(length) +
                                 " bytes: " + o.error.toUtf8() + " (kind " +
                                 QByteArray::number(o.kind) + ")";
        // A cut is reported as one: only a resource file, which has no way
        // to tell, and what is too short to hold a signature, are no archive.
        const bool cutReported = o.kind == MoxArchive::TruncatedError ||
                                 (o.kind == MoxArchive::FormatError && !o.opened &&
                                  (format == QLatin1String("rcc") || length < 8));
        if (!o.opened || o.kind != MoxArchive::NoError)
            QVERIFY2(cutReported, where.constData());
        for (auto it = o.files.cbegin(); it != o.files.cend(); ++it) {
            QVERIFY2(s.files.contains(it.key()),
                     (where + ": unknown file " + it.key().toUtf8()).constData());
            QVERIFY2(s.files.value(it.key()).startsWith(it.value()),
                     (where + ": wrong contents of " + it.key().toUtf8()).constData());
        }
        QVERIFY2(o.inconsistent.isEmpty(),
                 (where + ": device and data() differ for " + o.inconsistent.join(u' ').toUtf8())
                     .constData());
    }
}

void tst_MoxSweep::archiveCorruptions_data()
{
    addFormats();
}

// Each byte flipped entirely and in its lowest bit: the latter keeps digits
// digits and offsets plausible, which reaches deeper into the parsers.
void tst_MoxSweep::archiveCorruptions()
{
    QFETCH(QString, format);
    if (format.isEmpty())
        QSKIP("no archive format in this build");
    const Sample s = sample(format);
    QVERIFY2(!s.bytes.isEmpty(), "the sample archive could not be made");
    // Archives read by file name cost a file each: one mask is enough there.
    const QList<char> masks =
        s.fileName.isEmpty() ? QList<char>{char(0xFF), char(0x01)} : QList<char>{char(0xFF)};
    int opened = 0;
    for (qsizetype i = 0; i < s.bytes.size(); ++i) {
        for (const char mask : masks) {
            QByteArray bytes = s.bytes;
            bytes[i] = char(bytes[i] ^ mask);
            const Outcome o = exercise(format, s, bytes);
            if (o.opened)
                ++opened;
            // Damaged data is reported as such, never as a failure of the
            // device, of the caller or of no particular kind.
            const bool dataKind =
                o.kind == MoxArchive::FormatError || o.kind == MoxArchive::TruncatedError ||
                o.kind == MoxArchive::UnsupportedError || o.kind == MoxArchive::SafetyError;
            QVERIFY2(dataKind || (o.opened && o.kind == MoxArchive::NoError),
                     qPrintable(QStringLiteral("byte %1 ^ %2: %3 (kind %4)")
                                    .arg(i)
                                    .arg(int(uchar(mask)))
                                    .arg(o.error)
                                    .arg(int(o.kind))));
        }
    }
    qDebug("%d of %lld corrupted archives opened", opened,
           qlonglong(masks.size() * s.bytes.size()));
}

void tst_MoxSweep::streamPrefixesAndCorruptions_data()
{
    QTest::addColumn<int>("type");
#ifdef MOX_HAVE_COMPRESSION
    addWritableStreamFormats();
#else
    QTest::newRow("no compression in this build") << -1;
#endif
}

// A truncated stream decodes to a prefix of the original, never to other
// bytes; a corrupted one decodes to something or nothing, and ends.
void tst_MoxSweep::streamPrefixesAndCorruptions()
{
#ifdef MOX_HAVE_COMPRESSION
    QFETCH(int, type);
    const auto t = MoxCompressionDevice::CompressionType(type);
    const QByteArray original = patterned(1200, 4);
    const QByteArray compressed = compress(original, t);
    QVERIFY(!compressed.isEmpty());
    QCOMPARE(decode(compressed, t, original.size() + 1), original);

    for (qsizetype length = 0; length < compressed.size(); ++length) {
        const QByteArray decoded = decode(compressed.left(length), t, original.size() + 1);
        // Input too short for a gzip header is not gzip and passes through.
        const bool passedThrough =
            t == MoxCompressionDevice::GZip && length < 10 && decoded == compressed.left(length);
        QVERIFY2(original.startsWith(decoded) || passedThrough,
                 qPrintable(QStringLiteral("prefix of %1 bytes").arg(length)));
    }
    for (qsizetype i = 0; i < compressed.size(); ++i) {
        for (const char mask : {char(0xFF), char(0x01)}) {
            QByteArray bytes = compressed;
            bytes[i] = char(bytes[i] ^ mask);
            decode(bytes, t, 16 * original.size());
        }
    }
#else
    QSKIP("no compression in this build");
#endif
}

// Appending behind a member whose data the end of the archive cut short
// would first pad that data out to the size its header claims; a damaged
// header may claim gigabytes. Such an archive lists, but takes no members.
void tst_MoxSweep::appendToTruncatedTar()
{
#ifdef MOX_HAVE_TAR
    const Sample s = sample(QStringLiteral("tar"));
    QVERIFY(!s.bytes.isEmpty());
    QByteArray bytes = s.bytes;
    // A header claiming 8 GiB (octal 100000000000) for the first file.
    const qsizetype header = bytes.indexOf("dir/a.txt");
    QVERIFY(header >= 0 && header % 512 == 0);
    bytes.replace(header + 124, 12, "100000000000");
    int sum = 0;
    for (int i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : uchar(bytes[header + i]);
    bytes.replace(header + 148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0' + ' ');
    const qsizetype size = bytes.size();

    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadWrite));
    MoxTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::ReadWrite));
    const MoxArchiveFile *cut = tar.directory()->file(QStringLiteral("dir/a.txt"));
    QVERIFY(cut);
    QCOMPARE(cut->size(), Q_INT64_C(8589934592));
    QVERIFY(s.bytes.mid(header + 512).startsWith(cut->data()));
    QVERIFY(!tar.writeFile(QStringLiteral("new.txt"), QByteArray("new")));
    QVERIFY(!tar.errorString().isEmpty());
    tar.close();
    QCOMPARE(bytes.size(), size);
#else
    QSKIP("no tar in this build");
#endif
}

QTEST_GUILESS_MAIN(tst_MoxSweep)
#include "tst_moxsweep.moc"
