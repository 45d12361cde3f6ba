// Seeded data sets for the archive benchmarks.
//
// Every run writes the same bytes: the text generator and the file sizes
// come from fixed seeds, so the figures of two runs, or of two benchmarks
// given the same vocabulary, are measured on the same data.

#ifndef BENCHDATA_H
#define BENCHDATA_H

#include <MoxArchive/moxarchive.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <array>

using BenchWords = std::array<const char *, 16>;

// Semi-compressible text: words of a small vocabulary in random order.
class BenchText
{
public:
    explicit BenchText(const BenchWords &words) : words(words) {}

    QByteArray next(qint64 size)
    {
        QByteArray out;
        out.reserve(size + 16);
        while (out.size() < size) {
            step();
            out.append(words[x % 16]);
            if ((x >> 8) % 64 == 0)
                out.append(char('A' + (x >> 16) % 26));
        }
        out.truncate(size);
        return out;
    }

private:
    void step()
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
    }

    BenchWords words;
    quint64 x = 88172645463325252ull;
};

inline QDateTime benchBaseTime()
{
    return QDateTime::fromSecsSinceEpoch(1600000000);
}

// Files of 256 bytes to 8 KiB in directories of 500, a minute apart, as the
// files of a source tree are. Returns the bytes written.
inline qint64 writeSmallBenchFiles(MoxArchive *archive, BenchText &text, int count)
{
    const QDateTime base = benchBaseTime();
    qint64 written = 0;
    quint32 r = 12345;
    for (int i = 0; i < count; ++i) {
        r = r * 1103515245 + 12345;
        const qint64 size = 256 + (r >> 8) % 8192;
        const QString dir = QStringLiteral("small%1").arg(i / 500, 4, 10, QLatin1Char('0'));
        if (i % 500 == 0)
            archive->writeDir(dir, QString(), QString(), 040755, QDateTime(), base);
        archive->writeFile(dir + QStringLiteral("/file%1.txt").arg(i), text.next(size), 0100644,
                           QString(), QString(), QDateTime(), base.addSecs(60 * i));
        written += size;
    }
    return written;
}

// count files of `size` bytes each, streamed from one repeated 1 MiB chunk.
inline void writeLargeBenchFiles(MoxArchive *archive, BenchText &text, int count, qint64 size)
{
    const QByteArray chunk = text.next(1 << 20);
    for (int i = 0; i < count; ++i) {
        archive->prepareWriting(QStringLiteral("large/file%1.bin").arg(i), QString(), QString(),
                                size, 0100644, QDateTime(), benchBaseTime());
        for (qint64 left = size; left > 0; left -= chunk.size())
            archive->writeData(chunk.constData(), qMin<qint64>(left, chunk.size()));
        archive->finishWriting(size);
    }
}

// Writes into an archive open for writing: many small files, and a few
// large ones filling up the rest of totalBytes.
inline void writeBenchDataSet(MoxArchive *archive, const BenchWords &words, qint64 totalBytes,
                              int smallFiles, int largeFiles)
{
    BenchText text(words);
    const qint64 written = writeSmallBenchFiles(archive, text, smallFiles);
    const qint64 largeSize = qMax<qint64>(1, (totalBytes - written) / largeFiles);
    writeLargeBenchFiles(archive, text, largeFiles, largeSize);
}

// The data set as a new archive file of the given type.
template <typename Archive>
void writeBenchArchive(const QString &path, const BenchWords &words, qint64 totalBytes,
                       int smallFiles, int largeFiles)
{
    QFile file(path);
    Archive archive(&file);
    if (!archive.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    writeBenchDataSet(&archive, words, totalBytes, smallFiles, largeFiles);
    if (!archive.close())
        qFatal("cannot write %s", qPrintable(path));
}

#endif
