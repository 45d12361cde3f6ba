/*
 * Writes an archive with one member of just over 8 GiB between two small ones, then has four
 * readers go through it: GNU tar, bsdtar, Python's tarfile and MoxTar itself. The huge member is
 * streamed in pieces, so its bytes are never held in memory at once, and the readers look at its
 * size and, in two cases, at its last two bytes. The small member behind it matters as much: it is
 * found only if a reader skips exactly the right number of bytes.
 */
#include "peertool.h"
#include "sparsefile.h"

#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxtar.h>

#include <QTemporaryDir>
#include <QTest>

// A member of 8 GiB and more, beyond the 11 octal digits of the size field:
// its size travels in a pax record, which GNU tar, bsdtar and Python's
// tarfile read. The data is zeros, written through a device that leaves
// holes, and a last non-zero byte that shows where the data ends.

using namespace MoxTest;

namespace {

// 2^33 + 1 = 8589934593. Eleven octal digits reach 8^11 - 1 = 8589934591, so this is two more than
// the field can hold.
constexpr qint64 BigSize = (qint64(1) << 33) + 1;
constexpr qint64 Chunk = 1 << 20;

} // namespace

class tst_MoxTarLarge : public QObject
{
    Q_OBJECT

private slots:
    void memberBeyondOctalSize();
};

void tst_MoxTarLarge::memberBeyondOctalSize()
{
    REQUIRE_PEERS(QStringLiteral("tar"), QStringLiteral("bsdtar"), QStringLiteral("python3"));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("big.tar"));
    {
        SparseFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        MoxTar tar(&file);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        QVERIFY(tar.writeFile(QStringLiteral("before.txt"), QByteArray("before\n")));
        QVERIFY2(tar.prepareWriting(QStringLiteral("huge.bin"), QString(), QString(), BigSize),
                 qPrintable(tar.errorString()));
        const QByteArray zeros(Chunk, '\0');
        qint64 written = 0;
        // The strict comparison keeps at least one byte back for the final "Z". Here 8192 chunks
        // bring written to 2^33, one short of BigSize, so the write that follows the loop has a
        // length of 0; with another BigSize it fills the gap.
        for (; written + Chunk < BigSize; written += Chunk)
            QVERIFY(tar.writeData(zeros));
        QVERIFY(tar.writeData(QByteArray(BigSize - written - 1, '\0')));
        QVERIFY(tar.writeData(QByteArray("Z")));
        // The size given here has to match both the one announced to prepareWriting() and the
        // bytes written in between.
        QVERIFY2(tar.finishWriting(BigSize), qPrintable(tar.errorString()));
        QVERIFY(tar.writeFile(QStringLiteral("after.txt"), QByteArray("after\n")));
        QVERIFY2(tar.close(), qPrintable(tar.errorString()));
        file.close();
    }

    const QByteArray size = QByteArray::number(BigSize);
    for (const QString &program : {QStringLiteral("tar"), QStringLiteral("bsdtar")}) {
        const PeerRun listed = runPeer(program, {QStringLiteral("-tvf"), path});
        PEER_OK(listed);
        const QList<QByteArray> lines = listed.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        // The spaces on both sides make the size match as a whole column, not as part of a longer
        // number.
        QVERIFY2(lines[1].contains(' ' + size + ' ') && lines[1].endsWith("huge.bin"),
                 lines[1].constData());
        QVERIFY2(lines[2].endsWith("after.txt"), lines[2].constData());
        const PeerRun after =
            runPeer(program, {QStringLiteral("-xOf"), path, QStringLiteral("after.txt")});
        PEER_OK(after);
        QCOMPARE(after.out, QByteArray("after\n"));
    }

    // Seeking to two bytes before the end avoids reading 8 GiB. A last zero followed by "Z" shows
    // that neither the size nor the start of the data is off by one.
    const QString script =
        QStringLiteral("import sys, tarfile\n"
                       "with tarfile.open(sys.argv[1]) as t:\n"
                       "    m = t.getmember('huge.bin')\n"
                       "    f = t.extractfile(m)\n"
                       "    f.seek(m.size - 2)\n"
                       "    print(m.size, f.read(2), t.extractfile('after.txt').read())\n");
    const PeerRun python = runPeer(QStringLiteral("python3"), {QStringLiteral("-c"), script, path});
    PEER_OK(python);
    QCOMPARE(python.out, size + " b'\\x00Z' b'after\\n'\n");

    MoxTar reader(path);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QCOMPARE(reader.error(), MoxArchive::NoError);
    const auto *huge =
        static_cast<const MoxArchiveFile *>(reader.directory()->entry(QStringLiteral("huge.bin")));
    QVERIFY(huge && huge->isFile());
    QCOMPARE(huge->size(), BigSize);
    std::unique_ptr<QIODevice> data(huge->createDevice());
    QVERIFY(data && data->seek(BigSize - 2));
    // The length is given because the literal begins with a NUL, at which a plain C string would
    // end.
    QCOMPARE(data->readAll(), QByteArray("\0Z", 2));
    const auto *after =
        static_cast<const MoxArchiveFile *>(reader.directory()->entry(QStringLiteral("after.txt")));
    QVERIFY(after);
    QCOMPARE(after->data(), QByteArray("after\n"));
}

QTEST_GUILESS_MAIN(tst_MoxTarLarge)
#include "tst_moxtar_large.moc"
