/*
 * Picks an archive format for a name, MIME type, device or file, and creates the archive object
 * that handles it. Private::table() holds one entry per format with its name, suffix variants,
 * MIME types, capabilities, factories and content check; a MoxArchiveFormat is a pointer to such
 * an entry, null meaning no format. The lookups walk that table, so its order settles ties.
 * openArchive() joins the steps: content first where the file is read, then the name, then a
 * capability check, and last the creation and opening of the archive.
 */
#include <MoxArchive/moxarchive.h>
#include <MoxArchive/moxarchiveformat.h>

#include "core/moxarchiveformat_p.h"

#include <QCoreApplication>
#include <QFile>
#include <QMimeDatabase>

#include <memory>
#include <typeinfo>

namespace {

using Private = MoxArchiveFormatPrivate;

QStringView withoutDot(const QString &suffix)
{
    return suffix.startsWith(QLatin1Char('.')) ? QStringView(suffix).mid(1) : QStringView(suffix);
}

// Ignores case and one leading dot, so ".ZIP" and "zip" find the same variant. Null d is accepted,
// which lets callers on an invalid format skip the check. The pointer returned points into the
// table entry.
const Private::Variant *variantFor(const Private *d, const QString &suffix)
{
    if (!d)
        return nullptr;
    const QStringView wanted = withoutDot(suffix);
    for (const Private::Variant &variant : d->variants) {
        if (wanted.compare(variant.suffix, Qt::CaseInsensitive) == 0)
            return &variant;
    }
    return nullptr;
}

bool hasSuffix(const QString &fileName, const QString &suffix)
{
    // The size test demands at least one character before the dot and keeps the index below from
    // going negative. With suffix "zip", "a.zip" passes (5 > 4, dot at index 1), ".zip" fails (4 >
    // 4), and "foozip" fails because index 2 holds "o".
    return fileName.size() > suffix.size() + 1 && fileName.endsWith(suffix, Qt::CaseInsensitive) &&
           fileName.at(fileName.size() - suffix.size() - 1) == QLatin1Char('.');
}

// The longest suffix of d's that fileName ends with, or null.
const Private::Variant *longestSuffix(const Private *d, const QString &fileName)
{
    const Private::Variant *best = nullptr;
    for (const Private::Variant &variant : d->variants) {
        // Were both "gz" and "tar.gz" listed, "x.tar.gz" would match each, and the longer one wins
        // whatever their order.
        if (hasSuffix(fileName, variant.suffix) &&
            (!best || variant.suffix.size() > best->suffix.size()))
            best = &variant;
    }
    return best;
}

} // namespace

const MoxArchiveFormatPrivate *MoxArchiveFormatPrivate::of(const MoxArchive &archive)
{
    // A closed archive of each class is cheap: nothing is read before open().
    for (const Private *entry : table()) {
        // Each factory must return an object here, as the sample is dereferenced below without a
        // check. The name "-" is only a placeholder.
        const std::unique_ptr<MoxArchive> sample(
            entry->createOnFile(QStringLiteral("-"), QString()));
        // Compares the exact dynamic class: an archive of a class derived from the sample's does
        // not match.
        if (typeid(*sample) == typeid(archive))
            return entry;
    }
    return nullptr;
}

// MoxArchiveFormatProbe

MoxArchiveFormatProbe::MoxArchiveFormatProbe(QIODevice *device) : device(device)
{
    if (!device || !device->isReadable())
        return;
    // A sequential device cannot seek back, so its head is peeked and stays there for the next
    // reader.
    if (device->isSequential()) {
        start = device->peek(HeadSize);
        return;
    }
    // The head is read from offset 0 wherever the device stands, and the caller's position is put
    // back afterwards.
    const qint64 pos = device->pos();
    if (device->seek(0))
        start = device->read(HeadSize);
    device->seek(pos);
}

// Gives the last size bytes, or the whole device when it is shorter: of 100 bytes, tail(22) reads
// from 78 and tail(512) from 0. Sequential or unreadable devices give an empty array. The device
// must outlive the probe, since this reads from it on demand.
QByteArray MoxArchiveFormatProbe::tail(qint64 size) const
{
    if (!device || !device->isReadable() || device->isSequential())
        return QByteArray();
    const qint64 pos = device->pos();
    const qint64 end = device->size();
    const qint64 from = qMax<qint64>(0, end - size);
    QByteArray bytes;
    if (device->seek(from))
        bytes = device->read(end - from);
    device->seek(pos);
    return bytes;
}

// MoxArchiveFormat

MoxArchiveFormat::MoxArchiveFormat() : d(nullptr) {}

MoxArchiveFormat::MoxArchiveFormat(const MoxArchiveFormatPrivate *d) : d(d) {}

bool MoxArchiveFormat::isValid() const
{
    return d != nullptr;
}

QString MoxArchiveFormat::name() const
{
    return d ? d->name : QString();
}

QStringList MoxArchiveFormat::suffixes() const
{
    QStringList list;
    if (d) {
        for (const Private::Variant &variant : d->variants)
            list << variant.suffix;
    }
    return list;
}

QStringList MoxArchiveFormat::mimeTypes() const
{
    return d ? d->mimeTypes : QStringList();
}

MoxArchiveFormat::Capabilities MoxArchiveFormat::capabilities() const
{
    return d ? d->capabilities : Capabilities();
}

MoxArchiveFormat::Capabilities MoxArchiveFormat::capabilitiesForSuffix(const QString &suffix) const
{
    const Private::Variant *variant = variantFor(d, suffix);
    // Only a known variant marked as not writable loses Write and Append; an unknown or empty
    // suffix keeps what the format as a whole can do.
    if (variant && !variant->writable)
        return capabilities() & ~Capabilities(Write | Append);
    return capabilities();
}

QString MoxArchiveFormat::mimeTypeForSuffix(const QString &suffix) const
{
    if (const Private::Variant *variant = variantFor(d, suffix))
        return variant->mimeType;
    // An unknown suffix falls back to the format's first MIME type, so the order of that list
    // matters.
    return d && !d->mimeTypes.isEmpty() ? d->mimeTypes.first() : QString();
}

QString MoxArchiveFormat::suffixForFileName(const QString &fileName) const
{
    const Private::Variant *variant = d ? longestSuffix(d, fileName) : nullptr;
    return variant ? variant->suffix : QString();
}

MoxArchive *MoxArchiveFormat::create(const QString &fileName, const QString &mimeType) const
{
    return d ? d->createOnFile(fileName, mimeType) : nullptr;
}

MoxArchive *MoxArchiveFormat::create(QIODevice *device) const
{
    // Null also when the format has no factory for devices, so a valid format is no guarantee of
    // an archive here.
    return d && d->createOnDevice ? d->createOnDevice(device) : nullptr;
}

const QList<MoxArchiveFormat> &MoxArchiveFormat::formats()
{
    static const QList<MoxArchiveFormat> list = [] {
        QList<MoxArchiveFormat> formats;
        for (const Private *d : Private::table())
            formats << MoxArchiveFormat(d);
        return formats;
    }();
    return list;
}

MoxArchiveFormat MoxArchiveFormat::forName(const QString &name)
{
    for (const Private *d : Private::table()) {
        // Accepts a format's name or one of its suffixes; the first table entry matching either
        // way wins.
        if (withoutDot(name).compare(d->name, Qt::CaseInsensitive) == 0 || variantFor(d, name))
            return MoxArchiveFormat(d);
    }
    return MoxArchiveFormat();
}

MoxArchiveFormat MoxArchiveFormat::forFileName(const QString &fileName)
{
    const Private *best = nullptr;
    qsizetype bestLength = 0;
    for (const Private *d : Private::table()) {
        const Private::Variant *variant = longestSuffix(d, fileName);
        // Compares the longest match of each format, so a compound suffix beats a shorter one of
        // another format. At equal length the earlier table entry stays.
        if (variant && variant->suffix.size() > bestLength) {
            best = d;
            bestLength = variant->suffix.size();
        }
    }
    if (best)
        return MoxArchiveFormat(best);
    // MatchExtension judges by the name alone, without opening the file. The default type means
    // nothing matched.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return mime.isDefault() ? MoxArchiveFormat() : forMimeType(mime.name());
}

MoxArchiveFormat MoxArchiveFormat::forMimeType(const QString &mimeType)
{
    if (mimeType.isEmpty())
        return MoxArchiveFormat();
    // Exact names are tried over the whole table before inheritance, or an earlier format listing
    // a parent type could claim a type that a later one lists itself.
    for (const Private *d : Private::table()) {
        if (d->mimeTypes.contains(mimeType, Qt::CaseInsensitive))
            return MoxArchiveFormat(d);
    }
    const QMimeType mime = QMimeDatabase().mimeTypeForName(mimeType);
    if (!mime.isValid())
        return MoxArchiveFormat();
    for (const Private *d : Private::table()) {
        for (const QString &name : d->mimeTypes) {
            if (mime.inherits(name))
                return MoxArchiveFormat(d);
        }
    }
    return MoxArchiveFormat();
}

MoxArchiveFormat MoxArchiveFormat::forContent(QIODevice *device)
{
    const MoxArchiveFormatProbe probe(device);
    if (probe.head().isEmpty())
        return MoxArchiveFormat();
    const Private *best = nullptr;
    Private::Evidence strongest = Private::NoEvidence;
    for (const Private *d : Private::table()) {
        const Private::Evidence evidence = d->examine(probe);
        // Strictly greater: equal evidence keeps the earlier entry, and if none exceeds
        // NoEvidence, best stays null and the result is invalid.
        if (evidence > strongest) {
            best = d;
            strongest = evidence;
        }
    }
    return MoxArchiveFormat(best);
}

MoxArchiveFormat MoxArchiveFormat::forFile(const QString &fileName)
{
    QFile file(fileName);
    if (file.open(QIODevice::ReadOnly)) {
        const MoxArchiveFormat format = forContent(&file);
        if (format.isValid())
            return format;
    }
    return forFileName(fileName);
}

MoxArchive *MoxArchiveFormat::openArchive(const QString &fileName, QIODevice::OpenMode mode,
                                          QString *errorString)
{
    const auto fail = [errorString](const QString &message) -> MoxArchive * {
        if (errorString)
            *errorString = message;
        return nullptr;
    };
    // Drops flags such as Truncate or Text. QIODevice::Append by itself leaves nothing and is
    // refused; the full mode still goes to open() below.
    const QIODevice::OpenMode access = mode & QIODevice::ReadWrite;
    if (!access)
        return fail(MoxArchiveFormatPrivate::tr("Unsupported mode %1").arg(int(mode)));
    // Reading and writing together means changing an existing archive, hence Append rather than
    // Write.
    const Capability needed = access == QIODevice::ReadOnly    ? Read
                              : access == QIODevice::WriteOnly ? Write
                                                               : Append;

    // A file that cannot be read shows no format; why it cannot be read
    // is what helps.
    if (access & QIODevice::ReadOnly) {
        const QString problem = MoxArchive::openProblem(fileName, access);
        if (!problem.isEmpty())
            return fail(problem);
    }

    // A file opened for writing alone is replaced: its content is no guide.
    MoxArchiveFormat format;
    bool byContent = false;
    QFile file(fileName);
    if (access & QIODevice::ReadOnly && file.open(QIODevice::ReadOnly)) {
        format = forContent(&file);
        byContent = format.isValid();
        file.close();
    }
    if (!format.isValid())
        format = forFileName(fileName);
    if (!format.isValid()) {
        if (access == QIODevice::WriteOnly)
            return fail(MoxArchiveFormatPrivate::tr(
                "The name does not show an archive format this library writes"));
        // Write-only access has returned above, so opening the file was tried; its error explains
        // more than an unknown format would.
        if (file.error() != QFileDevice::NoError)
            return fail(
                MoxArchiveFormatPrivate::tr("Cannot read the file: %1").arg(file.errorString()));
        return fail(MoxArchiveFormatPrivate::tr(
            "Neither the content nor the name shows an archive format this library "
            "reads"));
    }

    // Content found the format, and the class finds the variant from it too.
    const QString suffix = format.suffixForFileName(fileName);
    // A format found by content is not narrowed by the suffix, which may be wrong for what the
    // file holds.
    const Capabilities can =
        byContent ? format.capabilities() : format.capabilitiesForSuffix(suffix);
    const QString label = suffix.isEmpty() || byContent ? format.name() : suffix;
    if (!(can & needed)) {
        return fail(
            needed == Write
                ? MoxArchiveFormatPrivate::tr(
                      "The library reads %1 archives but does not write them")
                      .arg(label)
                : MoxArchiveFormatPrivate::tr("The library cannot add to %1 archives").arg(label));
    }

    // Owned here until open() succeeds: on failure the message is copied out before the archive is
    // deleted. On success the caller takes ownership.
    std::unique_ptr<MoxArchive> archive(format.create(fileName));
    if (!archive->open(mode))
        return fail(archive->errorString());
    return archive.release();
}
