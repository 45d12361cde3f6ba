#include "compression/moxcompressionformats_p.h"

#include <QMimeDatabase>

namespace {

using Format = MoxCompressionDevice::StreamFormat;

// The mime names are those of the freedesktop.org shared mime database;
// older and newer releases disagree on which bzip2 name is the alias, so
// both are listed. The tar short forms are those of GNU tar's -a and of the
// mime database together.
const QList<Format> &formatTable()
{
    // clang-format off
    static const QList<Format> table = {
        // .taz is gzip to GNU tar; the mime database names compress (.tar.Z)
        // by it, which no coder here reads.
        {MoxCompressionDevice::GZip, true, true,
         {QStringLiteral("gz")},
         {QStringLiteral("tgz"), QStringLiteral("taz")},
         {QStringLiteral("application/gzip"), QStringLiteral("application/x-gzip")},
         {QStringLiteral("application/x-compressed-tar")}},
        {MoxCompressionDevice::BZip2, true, false,
         {QStringLiteral("bz2")},
         {QStringLiteral("tbz2"), QStringLiteral("tbz"), QStringLiteral("tb2"),
          QStringLiteral("tz2")},
         {QStringLiteral("application/x-bzip2"), QStringLiteral("application/x-bzip"),
          QStringLiteral("application/bzip2")},
         {QStringLiteral("application/x-bzip2-compressed-tar"),
          QStringLiteral("application/x-bzip-compressed-tar")}},
        {MoxCompressionDevice::Xz, true, false,
         {QStringLiteral("xz")},
         {QStringLiteral("txz")},
         {QStringLiteral("application/x-xz")},
         {QStringLiteral("application/x-xz-compressed-tar")}},
        // Legacy lzma ("lzma alone") has no magic number: only its name tells
        // it. .tlz is lzma to GNU tar and the mime database; lzip data under
        // that name fails to decode instead of passing as tar.
        {MoxCompressionDevice::Xz, false, false,
         {QStringLiteral("lzma")},
         {QStringLiteral("tlz")},
         {QStringLiteral("application/x-lzma")},
         {QStringLiteral("application/x-lzma-compressed-tar")}},
        {MoxCompressionDevice::Zstd, true, false,
         {QStringLiteral("zst")},
         {QStringLiteral("tzst")},
         {QStringLiteral("application/zstd")},
         {QStringLiteral("application/x-zstd-compressed-tar")}},
    };
    // clang-format on
    return table;
}

// Mime type names are compared without regard to case, as RFC 2045 has it.
bool namesMimeType(const Format &format, const QString &mimeType)
{
    return format.mimeTypes.contains(mimeType, Qt::CaseInsensitive) ||
           format.tarMimeTypes.contains(mimeType, Qt::CaseInsensitive);
}

bool inheritsFrom(const QMimeType &mime, const Format &format)
{
    for (const QStringList *names : {&format.mimeTypes, &format.tarMimeTypes}) {
        for (const QString &name : *names) {
            if (mime.inherits(name))
                return true;
        }
    }
    return false;
}

bool hasSuffix(const Format &format, QStringView suffix)
{
    for (const QStringList *suffixes : {&format.suffixes, &format.tarSuffixes}) {
        for (const QString &known : *suffixes) {
            if (suffix.compare(known, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

} // namespace

namespace MoxCompressionFormats {

const Format *forMimeType(const QString &mimeType)
{
    for (const Format &format : formatTable()) {
        if (namesMimeType(format, mimeType))
            return &format;
    }
    const QMimeType mime = QMimeDatabase().mimeTypeForName(mimeType);
    return mime.isValid() ? forMimeType(mime) : nullptr;
}

const Format *forMimeType(const QMimeType &mime)
{
    for (const Format &format : formatTable()) {
        if (namesMimeType(format, mime.name()))
            return &format;
    }
    for (const Format &format : formatTable()) {
        if (inheritsFrom(mime, format))
            return &format;
    }
    return nullptr;
}

const Format *forFileName(const QString &fileName)
{
    // No suffix holds a dot: the one after the last dot is the only
    // candidate.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return nullptr;
    const QStringView suffix = QStringView(fileName).mid(dot + 1);
    for (const Format &format : formatTable()) {
        if (hasSuffix(format, suffix))
            return &format;
    }
    return nullptr;
}

} // namespace MoxCompressionFormats

const QList<Format> &MoxCompressionDevice::streamFormats()
{
    return formatTable();
}

MoxCompressionDevice::CompressionType
MoxCompressionDevice::compressionTypeForMimeType(const QString &mimeType)
{
    const Format *format = MoxCompressionFormats::forMimeType(mimeType);
    return format ? format->type : None;
}

MoxCompressionDevice::CompressionType
MoxCompressionDevice::compressionTypeForFileName(const QString &fileName)
{
    const Format *format = MoxCompressionFormats::forFileName(fileName);
    return format ? format->type : None;
}
