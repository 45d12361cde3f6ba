#ifndef ROBUSTNESSTEST_H
#define ROBUSTNESSTEST_H

#include "peertool.h"
#include "treecollect.h"

#include <MoxArchive/moxarchive.h>
#include <MoxArchive/moxarchiveentry.h>
#include <MoxArchive/moxarchiveformat.h>
#ifdef MOX_HAVE_COMPRESSION
#include <MoxArchive/moxcompressiondevice.h>
#endif
#ifdef MOX_HAVE_TAR
#include <MoxArchive/moxtar.h>
#endif

#include <QBuffer>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTest>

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

// The formats of `wanted` (names or suffixes of the library's table, such
// as "tar.gz"), in that order, that this build can handle.
#ifdef MOX_HAVE_COMPRESSION
// One row, named by the first suffix, with an int column of the type, for
// every compressed stream format the library writes.
inline void addWritableStreamFormats()
{
    for (const MoxCompressionDevice::StreamFormat &format : MoxCompressionDevice::streamFormats()) {
        if (format.writable)
            QTest::newRow(qPrintable(format.suffixes.first())) << int(format.type);
    }
}
#endif

inline QStringList formatsInBuild(const QStringList &wanted)
{
    QStringList result;
    for (const QString &format : wanted) {
        if (MoxArchiveFormat::forName(format).isValid())
            result << format;
    }
    return result;
}

// A new archive of `format`, as formatsInBuild() names it: on dev when one
// is given and the format takes a device in that form, else on fileName
// (a compressed tar, a resource file); null when there is neither.
inline std::unique_ptr<MoxArchive> createArchive(const QString &format, QIODevice *dev,
                                                 const QString &fileName)
{
    const MoxArchiveFormat found = MoxArchiveFormat::forName(format);
    // A device holds only the format's plain form.
    if (dev && found.name() == format && found.capabilities() & MoxArchiveFormat::OnDevice)
        return std::unique_ptr<MoxArchive>(found.create(dev));
    if (fileName.isEmpty())
        return nullptr;
    return std::unique_ptr<MoxArchive>(found.create(fileName));
}

} // namespace Robustness

#endif
