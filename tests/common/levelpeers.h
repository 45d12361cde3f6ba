#ifndef MOXTEST_LEVELPEERS_H
#define MOXTEST_LEVELPEERS_H

#include "peertool.h"
#include "testfiles.h"

#include <MoxArchive/moxcompressiondevice.h>

#include <QString>

// The compressors' tools, and what they show of the level a stream was
// written at.
namespace MoxTest {

// The stream's command-line tool.
inline QString toolOf(MoxCompressionDevice::CompressionType type)
{
    switch (type) {
    case MoxCompressionDevice::GZip:
        return QStringLiteral("gzip");
    case MoxCompressionDevice::BZip2:
        return QStringLiteral("bzip2");
    case MoxCompressionDevice::Xz:
        return QStringLiteral("xz");
    case MoxCompressionDevice::Zstd:
        return QStringLiteral("zstd");
    case MoxCompressionDevice::None:
        break;
    }
    return QString();
}

// What the tool shows of the level of the stream in file: gzip's XFL
// byte, the bzip2 header's block-size digit, the xz dictionary as
// `xz -lvv` gives it, the zstd window as `zstd -lv` gives it.
inline QString visibleLevel(MoxCompressionDevice::CompressionType type, const QString &file)
{
    const QByteArray bytes = readFile(file);
    switch (type) {
    case MoxCompressionDevice::GZip:
        return QString::number(uchar(bytes.at(8)));
    case MoxCompressionDevice::BZip2:
        return QString::fromLatin1(bytes.left(4));
    case MoxCompressionDevice::Xz: {
        const PeerRun run = runPeer(QStringLiteral("xz"), {QStringLiteral("-lvv"), file});
        const int at = run.out.indexOf("--lzma2=");
        return at < 0 ? QString::fromLocal8Bit(run.err)
                      : QString::fromLatin1(run.out.mid(at).split('\n').first().trimmed());
    }
    case MoxCompressionDevice::Zstd: {
        const PeerRun run = runPeer(QStringLiteral("zstd"), {QStringLiteral("-lv"), file});
        for (const QByteArray &line : run.out.split('\n')) {
            if (line.contains("Window Size"))
                return QString::fromLatin1(line.trimmed());
        }
        return QString::fromLocal8Bit(run.err);
    }
    case MoxCompressionDevice::None:
        break;
    }
    return QString();
}

} // namespace MoxTest

#endif
