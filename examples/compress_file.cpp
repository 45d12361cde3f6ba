// Compresses or decompresses a single file with MoxCompressionDevice.
//
//   compress_file INPUT OUTPUT
//
// The compression follows the suffix (.gz, .bz2, .xz, .zst): when OUTPUT has
// one, INPUT is compressed into it; otherwise INPUT, which must have one, is
// decompressed into OUTPUT.

#include <MoxArchive/moxcompressiondevice.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>

static bool compressed(const QString &fileName)
{
    for (const char *suffix : {".gz", ".bz2", ".xz", ".lzma", ".zst"}) {
        if (fileName.endsWith(QLatin1String(suffix)))
            return true;
    }
    return false;
}

static bool copy(QIODevice &from, QIODevice &to)
{
    char buffer[65536];
    qint64 n;
    while ((n = from.read(buffer, sizeof buffer)) > 0) {
        if (to.write(buffer, n) != n)
            return false;
    }
    return n == 0; // -1: a read error, such as a corrupt or truncated stream
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: compress_file INPUT OUTPUT\n");
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    const bool compressing = compressed(output);
    if (!compressing && !compressed(input)) {
        std::fprintf(stderr, "compress_file: neither file has a compression suffix\n");
        return 2;
    }

    QFile plain(compressing ? input : output);
    // The device opens (and closes) the compressed file itself; the type
    // comes from the file's suffix.
    MoxCompressionDevice stream(compressing ? output : input);
    if (!plain.open(compressing ? QIODevice::ReadOnly : QIODevice::WriteOnly)) {
        std::fprintf(stderr, "compress_file: %s\n", qPrintable(plain.errorString()));
        return 1;
    }
    if (!stream.open(compressing ? QIODevice::WriteOnly : QIODevice::ReadOnly)) {
        std::fprintf(stderr, "compress_file: %s\n", qPrintable(stream.errorString()));
        return 1;
    }
    bool ok = compressing ? copy(plain, stream) : copy(stream, plain);
    // Closing a writing device finishes the stream; that can fail too.
    stream.close();
    ok = ok && stream.error() == QFileDevice::NoError;
    if (!ok) {
        std::fprintf(stderr, "compress_file: %s\n", qPrintable(stream.errorString()));
        return 1;
    }
    return 0;
}
