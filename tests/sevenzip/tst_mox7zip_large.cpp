// A member of several GiB: written with memory that does not grow with it,
// and checked by 7-Zip.
#include "sevenziptest.h"

#include <QTemporaryDir>

#include <sys/resource.h>

using namespace MoxTest;
using namespace SevenZipTest;

class tst_Mox7ZipLarge : public QObject
{
    Q_OBJECT
private slots:
    void multiGiBMemberInBoundedMemory();
};

namespace {

// Peak resident set of this process so far, in MiB.
double peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace

void tst_Mox7ZipLarge::multiGiBMemberInBoundedMemory()
{
    REQUIRE_PEERS(QStringLiteral("7zz"));
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath("large.7z");
    // A short period keeps LZMA fast (see bench_7z's scale row).
    QByteArray block;
    while (block.size() < (1 << 20))
        block.append("large member line\n");
    block.truncate(1 << 20);
    constexpr qint64 MiBs = 5 << 10; // 5 GiB: past every 32-bit size
    const double before = peakMiB();
    {
        Mox7Zip zip(path);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile("small.txt", "before the large one\n"));
        QVERIFY(zip.prepareWriting("u/large.bin", {}, {}, MiBs << 20));
        for (qint64 i = 0; i < MiBs; ++i) {
            const QByteArray counter = QByteArray::number(i).rightJustified(10);
            block.replace(0, counter.size(), counter);
            QVERIFY(zip.writeData(block.constData(), block.size()));
        }
        QVERIFY(zip.finishWriting(MiBs << 20));
        QVERIFY(zip.writeFile("v.txt", "after\n"));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    // The encoder's state (about 94 MiB at preset 6) and a few buffers: the
    // 5 GiB leave no trace in memory.
    QVERIFY2(peakMiB() - before < 160, qPrintable(QString::number(peakMiB() - before)));
    QVERIFY(QFileInfo(path).size() < (64 << 20));
    SZ_RUN(t, "7zz", {"t", "-mmt=1", path});
    SZ_RUN(l, "7zz", {"l", "-slt", path});
    QVERIFY2(l.out.contains("Size = " + QByteArray::number(MiBs << 20)), l.out.constData());
}

QTEST_GUILESS_MAIN(tst_Mox7ZipLarge)
#include "tst_mox7zip_large.moc"
