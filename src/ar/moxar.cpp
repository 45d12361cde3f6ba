#include "ar/moxar_p.h"

#include "core/moxarchive_p.h"
#include "core/moxarchiveentry_p.h"
#include "core/moxarchivelog_p.h"

#include <MoxArchive/moxarchiveentry.h>

#include <QCoreApplication>
#include <QtEndian>

#include <algorithm>
#include <iterator>

namespace {

// A member header: 60 ASCII bytes, fields padded with blanks.
//   0 name[16]  16 mtime[12]  28 uid[6]  34 gid[6]  40 mode[8]  48 size[10]  58 "`\n"
constexpr int HeaderSize = 60;
constexpr int MainMagicSize = 7;
// Sizes from here on are refused, so that position + size stays far from
// the 32-bit limit the format was designed around.
constexpr int SizeLimit = 0x7FFFFFE0;
// The long-name table is read piecewise, so a size field larger than the
// file cannot make us allocate that much.
constexpr qint64 TableChunk = 64 * 1024;

// Every numeric field is a signed 32-bit number; anything unparsable,
// including an empty field, counts as 0.
int numberField(const QByteArray &header, int offset, int width, int base)
{
    return header.mid(offset, width).trimmed().toInt(nullptr, base);
}

// A uid or gid field; -1 when blank, as some writers leave it.
qint64 idField(const QByteArray &header, int offset)
{
    const QByteArray text = header.mid(offset, 6).trimmed();
    bool ok = false;
    const qint64 id = text.toLongLong(&ok, 10);
    return ok && id >= 0 ? id : -1;
}

// Moves to pos; false when pos lies behind the end of a random-access
// device, which for the scan means the archive is over.
bool seekTo(QIODevice *dev, qint64 pos)
{
    if (!dev->isSequential() && pos > dev->size())
        return false;
    return dev->seek(pos);
}

// Reads a table or name piecewise, so that a size field larger than the
// file cannot make us allocate that much.
QByteArray readPiecewise(QIODevice *dev, qint64 size)
{
    QByteArray table;
    while (table.size() < size) {
        const QByteArray chunk = dev->read(qMin(TableChunk, size - table.size()));
        if (chunk.isEmpty())
            break;
        table += chunk;
    }
    return table;
}

// GNU long names: "name/\n" entries; the reference is the entry's offset.
QByteArray longName(const QByteArray &table, int offset)
{
    QByteArray text = table.mid(offset);
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    const int slash = text.indexOf('/');
    return slash < 0 ? QByteArray() : text.left(slash);
}

// What a header's name field makes of its member.
enum class Kind {
    LongNames, // GNU "//": the long-name table
    Symbols,   // GNU "/ " (and the two COFF linker members, whose layouts differ)
    Symbols64, // GNU "/SYM64/": big-endian 64-bit count, count offsets, count names
    BsdName,   // BSD "#1/NN": the name is the first NN bytes of the data
    Member,    // a short name, or "/N", a reference into the long-name table
};

Kind kindOf(const QByteArray &field)
{
    if (field.startsWith("//"))
        return Kind::LongNames;
    if (field.startsWith("/ "))
        return Kind::Symbols;
    if (field.trimmed() == "/SYM64/")
        return Kind::Symbols64;
    // GNU writes a member named "#1" as "#1/" and blanks.
    if (field.startsWith("#1/") && !field.mid(3).trimmed().isEmpty())
        return Kind::BsdName;
    return Kind::Member;
}

// The names BSD and macOS ar give their symbol tables, as members.
bool isBsdSymbolTable(const QByteArray &name)
{
    static const QByteArray names[] = {"__.SYMDEF", "__.SYMDEF SORTED", "__.SYMDEF_64",
                                       "__.SYMDEF_64 SORTED"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// How reading the part of a member that is not its contents went.
enum class Step { Done, Invalid, Cut };

// Passes over a symbol table of size bytes. A /SYM64/ table must hold the
// count it starts with: an offset and at least a NUL for each symbol.
Step skipSymbols(QIODevice *dev, Kind kind, qint64 size)
{
    constexpr qint64 Width = 8;
    const qint64 start = dev->pos();
    if (kind == Kind::Symbols64) {
        if (size < Width)
            return Step::Invalid;
        const QByteArray count = dev->read(Width);
        if (count.size() < Width)
            return Step::Cut;
        const quint64 n = qFromBigEndian<quint64>(count.constData());
        if (n > quint64(size - Width) / (Width + 1))
            return Step::Invalid;
    }
    qCDebug(MOX_ARCHIVE_LOG) << "Skipped symbol entry";
    return seekTo(dev, start + size) ? Step::Done : Step::Cut;
}

// Reads the name a BSD "#1/NN" field puts in front of the member's data;
// *length is NN, which the member of size bytes must hold.
Step readBsdName(QIODevice *dev, const QByteArray &field, qint64 size, QByteArray *name,
                 qint64 *length)
{
    bool ok = false;
    *length = field.mid(3).trimmed().toInt(&ok, 10);
    if (!ok || *length < 0 || *length > size)
        return Step::Invalid;
    *name = readPiecewise(dev, *length);
    if (name->size() < *length)
        return Step::Cut;
    // macOS pads the name with NULs to align the data.
    const int nul = name->indexOf('\0');
    if (nul >= 0)
        name->truncate(nul);
    return Step::Done;
}

} // namespace

MoxAr::MoxAr(const QString &fileName) : MoxArchive(fileName), d(new MoxArPrivate)
{
    setReadOnlyFormat();
}

MoxAr::MoxAr(QIODevice *dev) : MoxArchive(dev), d(new MoxArPrivate)
{
    setReadOnlyFormat();
}

MoxAr::~MoxAr()
{
    if (isOpen())
        close();
    delete d;
}

bool MoxAr::openArchive(QIODevice::OpenMode mode)
{
    if (mode != QIODevice::ReadOnly) {
        setError(UnsupportedError, MoxArPrivate::tr("Unsupported mode %1").arg(int(mode)));
        return false;
    }

    QIODevice *dev = device();
    if (!dev)
        return false;
    if (dev->read(MainMagicSize) != "!<arch>") {
        setError(FormatError, MoxArPrivate::tr("Invalid main magic"));
        return false;
    }
    if (dev->atEnd())
        return true;

    MoxArchiveDirectory *root = rootDir();
    QByteArray longNames;
    // A cut leaves the members before it readable, as in tar; error() says
    // where it lies.
    QString lastMember;
    const auto cutShort = [&](const QString &member) {
        const QString message =
            !member.isEmpty() ? MoxArPrivate::tr("The archive is cut short inside %1").arg(member)
            : !lastMember.isEmpty()
                ? MoxArPrivate::tr("The archive is cut short after %1").arg(lastMember)
                : MoxArPrivate::tr("The archive is cut short before its first member");
        qCWarning(MOX_ARCHIVE_LOG).noquote() << message;
        setError(TruncatedError, message);
        return true;
    };
    for (;;) {
        // Members start at even offsets; the first step also passes over the
        // eighth byte of the global header, whatever it holds.
        if (dev->pos() % 2 != 0 && !seekTo(dev, dev->pos() + 1))
            return true;
        const QByteArray header = dev->read(HeaderSize);
        if (header.isEmpty())
            return true;
        if (header.size() < HeaderSize)
            return cutShort(QString());
        if (!header.endsWith("`\n")) {
            setError(FormatError, MoxArPrivate::tr("Invalid magic"));
            return false;
        }
        const int mtime = numberField(header, 16, 12, 10);
        const int perm = numberField(header, 40, 8, 8);
        const int size = numberField(header, 48, 10, 10);
        if (size < 0 || size >= SizeLimit) {
            setError(FormatError, MoxArPrivate::tr("Invalid size"));
            return false;
        }

        const QByteArray field = header.left(16);
        const Kind kind = kindOf(field);
        if (kind == Kind::LongNames) {
            longNames = readPiecewise(dev, size);
            qCDebug(MOX_ARCHIVE_LOG) << "Read in longnames entry";
            if (longNames.size() < size)
                return cutShort(QString());
        } else if (kind == Kind::Symbols || kind == Kind::Symbols64) {
            const Step step = skipSymbols(dev, kind, size);
            if (step == Step::Cut)
                return cutShort(QString());
            if (step == Step::Invalid) {
                setError(FormatError, MoxArPrivate::tr("Invalid 64-bit symbol table"));
                return false;
            }
        } else {
            const qint64 start = dev->pos();
            QByteArray name;
            qint64 nameLength = 0;
            if (kind == Kind::BsdName) {
                const Step step = readBsdName(dev, field, size, &name, &nameLength);
                if (step == Step::Cut)
                    return cutShort(QString());
                if (step == Step::Invalid) {
                    setError(FormatError, MoxArPrivate::tr("Invalid BSD long name length"));
                    return false;
                }
            } else if (field.startsWith('/')) {
                const int offset = field.mid(1, 15).trimmed().toInt();
                qCDebug(MOX_ARCHIVE_LOG) << "Longfilename #" << offset;
                if (longNames.isEmpty()) {
                    setError(FormatError, MoxArPrivate::tr("Invalid longfilename reference"));
                    return false;
                }
                if (offset < 0 || offset >= longNames.size()) {
                    setError(FormatError,
                             MoxArPrivate::tr("Invalid longfilename position reference"));
                    return false;
                }
                name = longName(longNames, offset).trimmed();
            } else {
                name = field.trimmed();
            }
            if (isBsdSymbolTable(name)) {
                if (skipSymbols(dev, Kind::Symbols, size - nameLength) != Step::Done)
                    return cutShort(QString());
            } else {
                name.replace("/", "");
                const qint64 pos = start + nameLength;
                const qint64 dataSize = size - nameLength;
                qCDebug(MOX_ARCHIVE_LOG).nospace() << "Filename: " << name << " Size: " << dataSize;
                const QString fileName = QString::fromLocal8Bit(name);
                // A member added again with `ar q` replaces the earlier one,
                // as `ar x` leaves the last.
                auto *file =
                    new MoxArchiveFile(this, fileName, perm, QDateTime(),
                                       root->user(), root->group(), QString(), pos, dataSize);
                MoxArchiveEntryPrivate::get(file)->setOwnerIds(idField(header, 28),
                                                               idField(header, 34));
                setUnixTime32(file, uint(mtime));
                MoxArchiveDirectoryPrivate::place(this, QString(), file);
                if (!seekTo(dev, pos + dataSize))
                    return cutShort(fileName);
                lastMember = fileName;
            }
        }
        if (dev->atEnd())
            return true;
    }
}

bool MoxAr::closeArchive()
{
    return true;
}

void MoxAr::virtual_hook(int id, void *data)
{
    MoxArchive::virtual_hook(id, data);
}
