// Ctrl-C during moxarc: the first SIGINT cancels the library's work through
// its progress observer, which stops cleanly.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <zlib.h>

namespace {

// One gzip member holding data.
QByteArray gzipMember(const QByteArray &data)
{
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

// A ustar header of a regular file of size bytes.
QByteArray tarHeader(const char *name, qint64 size)
{
    QByteArray h(512, '\0');
    qstrncpy(h.data(), name, 100);
    qstrncpy(h.data() + 100, "0000644", 8);
    qstrncpy(h.data() + 108, "0000000", 8);
    qstrncpy(h.data() + 116, "0000000", 8);
    qstrncpy(h.data() + 124, QByteArray::number(size, 8).rightJustified(11, '0').constData(), 12);
    qstrncpy(h.data() + 136, "00000000000", 12);
    h[156] = '0';
    memcpy(h.data() + 257,
           "ustar\0"
           "00",
           8);
    memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (char c : h)
        sum += uchar(c);
    qstrncpy(h.data() + 148, QByteArray::number(sum, 8).rightJustified(6, '0').constData(), 7);
    return h;
}

} // namespace

class tst_MoxarcInterrupt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void interruptOpening();
};

void tst_MoxarcInterrupt::interruptOpening()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(tmp));
    // A .tar.gz of 2 GiB of zeros in concatenated members: small on disk,
    // seconds to decompress (the zero blocks become holes in the copy).
    const qint64 size = qint64(2) << 30;
    const QByteArray zeros = gzipMember(QByteArray(64 << 20, '\0'));
    QFile file(dir.filePath(QStringLiteral("zeros.tar.gz")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(gzipMember(tarHeader("zeros.bin", size)));
    for (qint64 i = 0; i < size / (64 << 20); ++i)
        file.write(zeros);
    file.write(gzipMember(QByteArray(1024, '\0')));
    file.close();

    QProcess moxarc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp);
    moxarc.setProcessEnvironment(env);
    // Extracting a named member opens the archive, which decompresses it
    // into a temporary copy (a listing reads it once, with no copy).
    const QString out = dir.filePath(QStringLiteral("out"));
    moxarc.start(QStringLiteral(MOXARC), {QStringLiteral("extract"), QStringLiteral("-C"), out,
                                          file.fileName(), QStringLiteral("zeros.bin")});
    QVERIFY(moxarc.waitForStarted());
    // The temporary copy shows that the decompression runs.
    for (int i = 0; i < 5000 && QDir(tmp).isEmpty() && moxarc.state() == QProcess::Running; ++i)
        QTest::qWait(1);
    QVERIFY2(!QDir(tmp).isEmpty(), "no temporary copy was made");
    ::kill(pid_t(moxarc.processId()), SIGINT);
    QVERIFY(moxarc.waitForFinished(60000));
    QCOMPARE(moxarc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(moxarc.exitCode(), 1);
    const QByteArray err = moxarc.readAllStandardError();
    QVERIFY2(err.contains("The operation was cancelled"), err.constData());
    QVERIFY(moxarc.readAllStandardOutput().isEmpty());
    QCOMPARE(QDir(tmp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

QTEST_GUILESS_MAIN(tst_MoxarcInterrupt)
#include "tst_moxarcinterrupt.moc"
