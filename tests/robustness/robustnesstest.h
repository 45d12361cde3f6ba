#ifndef ROBUSTNESSTEST_H
#define ROBUSTNESSTEST_H

#include "peertool.h"
#include "treecollect.h"

#include <MoxArchive/moxarchive.h>
#include <MoxArchive/moxarchiveentry.h>
#ifdef MOX_HAVE_COMPRESSION
#include <MoxArchive/moxcompressiondevice.h>
#endif
#ifdef MOX_HAVE_TAR
#include <MoxArchive/moxtar.h>
#endif
#ifdef MOX_HAVE_ZIP
#include <MoxArchive/moxzip.h>
#endif
#ifdef MOX_HAVE_SEVENZIP
#include <MoxArchive/mox7zip.h>
#endif
#ifdef MOX_HAVE_AR
#include <MoxArchive/moxar.h>
#endif
#ifdef MOX_HAVE_RCC
#include <MoxArchive/moxrcc.h>
#endif

#include <QBuffer>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

// Helpers of the robustness tests: small archives of every format in the
// build, made by the library's writers or by the real tools, and the code
// that opens them from memory or from a file.
namespace Robustness {

// Bytes that compress somewhat but not entirely.
inline QByteArray patterned(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = (i % 7 == 0) ? char(x >> 24) : char('a' + i % 13);
    }
    return bytes;
}

// The members every sample archive holds (path -> contents), for the
// formats that store directories and links too.
inline QMap<QString, QByteArray> sampleFiles()
{
    return {{QStringLiteral("dir/a.txt"), QByteArray("first file\n")},
            {QStringLiteral("b.bin"), patterned(700, 1)},
            {QStringLiteral("dir/sub/") + QString(110, QLatin1Char('n')), QByteArray("long\n")}};
}

// Writes the sample members into an archive open for writing.
inline bool writeSample(MoxArchive &archive)
{
    if (!archive.writeDir(QStringLiteral("dir")))
        return false;
    const QMap<QString, QByteArray> files = sampleFiles();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!archive.writeFile(it.key(), it.value()))
            return false;
    }
    return archive.writeSymLink(QStringLiteral("link"), QStringLiteral("dir/a.txt"));
}

// The formats of `wanted`, in that order, that this build can handle.
inline QStringList formatsInBuild(const QStringList &wanted)
{
    QStringList built;
#ifdef MOX_HAVE_TAR
    built << QStringLiteral("tar");
#ifdef MOX_HAVE_COMPRESSION
    built << QStringLiteral("tar.gz");
#endif
#endif
#ifdef MOX_HAVE_ZIP
    built << QStringLiteral("zip");
#endif
#ifdef MOX_HAVE_SEVENZIP
    built << QStringLiteral("7z");
#endif
#ifdef MOX_HAVE_AR
    built << QStringLiteral("ar");
#endif
#ifdef MOX_HAVE_RCC
    built << QStringLiteral("rcc");
#endif
    QStringList result;
    for (const QString &format : wanted) {
        if (built.contains(format))
            result << format;
    }
    return result;
}

} // namespace Robustness

#endif
