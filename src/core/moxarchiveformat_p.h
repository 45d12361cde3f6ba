#ifndef MOXARCHIVEFORMAT_P_H
#define MOXARCHIVEFORMAT_P_H

#include <MoxArchive/moxarchiveformat.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

class QIODevice;

// The bytes a format looks at to recognise its files: the start of the
// device, read once, and on request its end.
class MoxArchiveFormatProbe
{
public:
    // Enough for a tar header block and every signature.
    static constexpr qsizetype HeadSize = 512;

    explicit MoxArchiveFormatProbe(QIODevice *device);

    // The first HeadSize bytes, fewer when the device is shorter.
    const QByteArray &head() const { return start; }
    // The last bytes, at most size of them; empty for a sequential device.
    // The device's position is kept.
    QByteArray tail(qint64 size) const;

private:
    QIODevice *device;
    QByteArray start;
};

// A format's entry in the library's table, registered by its component
// (<component>/mox<format>registration.cpp).
struct MoxArchiveFormatPrivate
{
    // What the content says about the format; the strongest claim wins, and
    // between equal ones the table's order.
    enum Evidence {
        NoEvidence,
        // A record at the end, where a self-extractor keeps its archive.
        TrailingRecord,
        // A header that checks out, but no signature.
        ValidHeader,
        // A signature at the start.
        Signature,
    };

    // A suffix of the format's files and the variant it stands for.
    struct Variant
    {
        QString suffix;
        QString mimeType;
        // False where the library reads the variant but does not write it.
        bool writable;
    };

    QString name;
    // The format's own first.
    QList<Variant> variants;
    // The format's own first, then the variants' and their aliases.
    QStringList mimeTypes;
    MoxArchiveFormat::Capabilities capabilities;
    MoxArchive *(*createOnFile)(const QString &fileName, const QString &mimeType);
    // Null for a class that works on file names only.
    MoxArchive *(*createOnDevice)(QIODevice *device);
    Evidence (*examine)(const MoxArchiveFormatProbe &probe);

    // The entries of the components in this build, in the table's order.
    static const QList<const MoxArchiveFormatPrivate *> &table();
    // The entry whose class \a archive is; null for a class of its own.
    static const MoxArchiveFormatPrivate *of(const MoxArchive &archive);

    Q_DECLARE_TR_FUNCTIONS(MoxArchiveFormat)
};

// Each format component defines its entry.
const MoxArchiveFormatPrivate &moxTarFormat();
const MoxArchiveFormatPrivate &moxZipFormat();
const MoxArchiveFormatPrivate &mox7ZipFormat();
const MoxArchiveFormatPrivate &moxArFormat();
const MoxArchiveFormatPrivate &moxRccFormat();

#endif
