#include "tar/moxtarsparse_p.h"

#include "core/moxarchivelog_p.h"
#include "core/moxlimitediodevice_p.h"
#include "tar/moxtar_p.h"
#include "tar/moxtarblockreader_p.h"
#include "tar/moxtarheader_p.h"
#include "tar/moxtarpax_p.h"

#include <MoxArchive/moxarchive.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

namespace {

using MoxTarHeader::BlockSize;

// Larger sizes and offsets are no file's; the reader refuses them
// elsewhere too.
constexpr qint64 maxFileSize = qint64(1) << 62;
// More runs than any file system gives a file; the map of a hostile header
// stops here instead of filling memory.
constexpr size_t maxRuns = size_t(1) << 22;
// data() holds the whole expanded file in memory, holes included; a few
// bytes of map can claim any size. Beyond this data() refuses, and
// createDevice() reads any size.
constexpr qint64 maxDataSize = qint64(1) << 30;

// The old GNU header: four (offset, numbytes) pairs of 12-byte numbers at
// 386, the "more follow" flag at 482, the real size at 483. Each extension
// block after it holds 21 pairs at 0 and its own flag at 504.
constexpr int oldGnuRunsOffset = 386;
constexpr int oldGnuRunsInHeader = 4;
constexpr int oldGnuExtendedOffset = 482;
constexpr int oldGnuRealSizeOffset = 483;
constexpr int extensionRuns = 21;
constexpr int extensionExtendedOffset = 504;
constexpr int numberWidth = 12;

qint64 roundUpToBlock(qint64 size)
{
    return (size + BlockSize - 1) / BlockSize * BlockSize;
}

// A decimal number of a pax record or a 1.0 map line; -1 when it is none.
qint64 decimal(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > 19)
        return -1;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value <= maxFileSize ? value : -1;
}

// The runs of one old GNU block; false when the map is damaged. A pair
// with an empty length field ends the block's list.
bool oldGnuRuns(const char *block, int offset, int count, MoxTarSparseMap *map)
{
    for (int i = 0; i < count; ++i) {
        const int at = offset + i * 2 * numberWidth;
        if (block[at + numberWidth] == 0)
            return true;
        const qint64 start = MoxTarHeader::number(block, at, numberWidth);
        const qint64 length = MoxTarHeader::number(block, at + numberWidth, numberWidth);
        if (start < 0 || length < 0)
            return map->fail("a run is no number");
        if (!map->append(start, length))
            return false;
    }
    return true;
}

MoxTarSparse::Found readOldGnu(MoxTarBlockReader *dev, const char *header, qint64 dataSize,
                               MoxTarSparseMap *map)
{
    bool ok = oldGnuRuns(header, oldGnuRunsOffset, oldGnuRunsInHeader, map);
    bool extended = header[oldGnuExtendedOffset] != 0;
    char block[BlockSize];
    // The extension blocks are read whatever they hold: they are no
    // headers, and the data starts behind the last.
    while (extended) {
        if (dev->read(block, BlockSize) != BlockSize)
            return MoxTarSparse::Found::CutShort;
        extended = block[extensionExtendedOffset] != 0;
        ok = ok && oldGnuRuns(block, 0, extensionRuns, map);
    }
    if (ok) {
        const qint64 realSize = MoxTarHeader::number(header, oldGnuRealSizeOffset, numberWidth);
        if (realSize < 0)
            map->fail("the real size is no number");
        else
            map->finish(realSize, dataSize);
    }
    return MoxTarSparse::Found::Map;
}

// Pax form 0.0: GNU.sparse.offset and GNU.sparse.numbytes records in turn.
void readPax00(const MoxTarPaxAttributes &pax, MoxTarSparseMap *map)
{
    const auto &records = pax.sparseRuns();
    if (records.size() % 2 != 0)
        return void(map->fail("an offset without a length"));
    for (qsizetype i = 0; i < records.size(); i += 2) {
        if (records[i].first != "GNU.sparse.offset" ||
            records[i + 1].first != "GNU.sparse.numbytes")
            return void(map->fail("offsets and lengths out of turn"));
        const qint64 start = decimal(records[i].second);
        const qint64 length = decimal(records[i + 1].second);
        if (start < 0 || length < 0)
            return void(map->fail("a run is no number"));
        if (!map->append(start, length))
            return;
    }
}

// Pax form 0.1: GNU.sparse.map, "offset,length,offset,length...".
void readPax01(const MoxTarPaxAttributes &pax, MoxTarSparseMap *map)
{
    const QByteArray text = pax.raw("GNU.sparse.map");
    const QList<QByteArray> numbers = text.split(',');
    if (numbers.size() % 2 != 0)
        return void(map->fail("an offset without a length"));
    for (qsizetype i = 0; i < numbers.size(); i += 2) {
        const qint64 start = decimal(numbers[i]);
        const qint64 length = decimal(numbers[i + 1]);
        if (start < 0 || length < 0)
            return void(map->fail("a run is no number"));
        if (!map->append(start, length))
            return;
    }
}

// Pax form 1.0: the map is decimal lines at the start of the data, the
// count of runs and then an offset and a length for each, padded to whole
// blocks. Blocks are read as the lines need them, never beyond the data.
MoxTarSparse::Found readPax10(MoxTarBlockReader *dev, qint64 *dataSize, MoxTarSparseMap *map)
{
    const qint64 available = roundUpToBlock(*dataSize);
    qint64 consumed = 0;
    qint64 count = -1;
    qint64 start = -1;
    QByteArray line;
    char block[BlockSize];
    bool done = false;
    while (!done && !map->isDamaged()) {
        if (consumed + BlockSize > available) {
            map->fail("the map runs beyond the data");
            break;
        }
        if (dev->read(block, BlockSize) != BlockSize)
            return MoxTarSparse::Found::CutShort;
        consumed += BlockSize;
        for (int i = 0; i < BlockSize && !done; ++i) {
            if (block[i] != '\n') {
                if (line.size() > 19) {
                    map->fail("a line is no number");
                    break;
                }
                line.append(block[i]);
                continue;
            }
            const qint64 value = decimal(line);
            line.clear();
            if (value < 0) {
                map->fail("a line is no number");
                break;
            }
            if (count < 0) {
                // Each run takes four bytes of lines at the least.
                count = value;
                if (count > available / 4)
                    map->fail("more runs than the data holds");
            } else if (start < 0) {
                start = value;
            } else {
                map->append(start, value);
                start = -1;
                --count;
            }
            done = count == 0 || map->isDamaged();
        }
    }
    *dataSize = qMax<qint64>(*dataSize - consumed, 0);
    return MoxTarSparse::Found::Map;
}

} // namespace

bool MoxTarSparseMap::append(qint64 offset, qint64 length)
{
    const qint64 end = list.empty() ? 0 : list.back().offset + list.back().length;
    if (offset < end)
        return fail("the runs are out of order");
    if (length > maxFileSize - offset)
        return fail("a run lies beyond any file");
    if (list.size() >= maxRuns)
        return fail("too many runs");
    // A run without data (GNU tar ends the map of a file ending in a hole
    // with one) only marks the size.
    if (length > 0)
        list.push_back({offset, length, packed});
    packed += length;
    return true;
}

bool MoxTarSparseMap::finish(qint64 realSize, qint64 packedSize)
{
    if (isDamaged())
        return false;
    if (realSize < 0)
        return fail("the real size is missing");
    if (!list.empty() && list.back().offset + list.back().length > realSize)
        return fail("a run lies beyond the real size");
    if (packed != packedSize)
        return fail("the runs do not add up to the stored data");
    expanded = realSize;
    return true;
}

bool MoxTarSparseMap::fail(const char *why)
{
    if (reason.isEmpty())
        reason = QString::fromLatin1(why);
    return false;
}

MoxTarSparse::Found MoxTarSparse::read(MoxTarBlockReader *dev, const char *block,
                                       const MoxTarPaxAttributes &pax, qint64 *dataSize,
                                       MoxTarSparseMap *map)
{
    if (block[MoxTarHeader::TypeFlagOffset] == 'S')
        return readOldGnu(dev, block, *dataSize, map);
    if (pax.raw("GNU.sparse.major") == "1" && pax.raw("GNU.sparse.minor") == "0") {
        const Found found = readPax10(dev, dataSize, map);
        if (found == Found::Map)
            map->finish(decimal(pax.raw("GNU.sparse.realsize")), *dataSize);
        return found;
    }
    // A later form would read as garbage taken for the contents.
    if (pax.has("GNU.sparse.major")) {
        map->fail("a sparse form this reader does not know");
        return Found::Map;
    }
    const bool form01 = pax.has("GNU.sparse.map");
    if (!form01 && pax.sparseRuns().isEmpty())
        return Found::None;
    if (form01)
        readPax01(pax, map);
    else
        readPax00(pax, map);
    // GNU tar gives the count of runs, the trailing one without data
    // included; a map that holds another count lost some.
    const qint64 declared = decimal(pax.raw("GNU.sparse.numblocks"));
    const qint64 given = form01 ? (pax.raw("GNU.sparse.map").count(',') + 1) / 2
                                : qint64(pax.sparseRuns().size() / 2);
    if (declared >= 0 && declared != given)
        map->fail("the count of runs does not match the runs");
    map->finish(decimal(pax.raw("GNU.sparse.size")), *dataSize);
    return Found::Map;
}

// MoxTarSparseDevice

MoxTarSparseDevice::MoxTarSparseDevice(QIODevice *archiveDevice, qint64 position,
                                       std::shared_ptr<const MoxTarSparseMap> map,
                                       const QString &name)
    : map(std::move(map)), name(name)
{
    packed = std::make_unique<MoxLimitedIODevice>(archiveDevice, position, this->map->packedSize(),
                                                  name);
}

MoxTarSparseDevice::~MoxTarSparseDevice() = default;

bool MoxTarSparseDevice::open(QIODevice::OpenMode mode)
{
    if (map->isDamaged()) {
        setErrorString(
            QCoreApplication::translate("MoxTar", "The sparse map of %1 is damaged").arg(name));
        qCWarning(MOX_ARCHIVE_LOG).noquote()
            << errorString() << QStringLiteral("(%1)").arg(map->damage());
        return false;
    }
    if ((mode & QIODevice::WriteOnly) || !packed->open(QIODevice::ReadOnly))
        return false;
    next = 0;
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 MoxTarSparseDevice::size() const
{
    return map->realSize();
}

bool MoxTarSparseDevice::seek(qint64 pos)
{
    if (pos < 0)
        return false;
    next = qMin(pos, map->realSize());
    return QIODevice::seek(pos);
}

size_t MoxTarSparseDevice::runFrom(qint64 pos) const
{
    const auto &runs = map->runs();
    const auto it = std::upper_bound(
        runs.begin(), runs.end(), pos,
        [](qint64 value, const MoxTarSparseRun &run) { return value < run.offset + run.length; });
    return size_t(it - runs.begin());
}

qint64 MoxTarSparseDevice::runAt(qint64 pos, bool *hole) const
{
    const qint64 end = map->realSize();
    if (pos < 0 || pos >= end)
        return 0;
    const auto &runs = map->runs();
    const size_t i = runFrom(pos);
    if (i < runs.size() && runs[i].offset <= pos) {
        *hole = false;
        return runs[i].offset + runs[i].length - pos;
    }
    *hole = true;
    return (i < runs.size() ? runs[i].offset : end) - pos;
}

qint64 MoxTarSparseDevice::readData(char *data, qint64 maxlen)
{
    // Across runs and holes until maxlen, as a file reads.
    qint64 done = 0;
    while (done < maxlen) {
        bool hole = false;
        const qint64 run = qMin(runAt(next, &hole), maxlen - done);
        if (run <= 0)
            break;
        if (hole) {
            std::memset(data + done, 0, size_t(run));
        } else {
            const MoxTarSparseRun &at = map->runs()[runFrom(next)];
            if (!packed->seek(at.packed + (next - at.offset)) ||
                packed->read(data + done, run) != run) {
                setErrorString(packed->errorString());
                return done > 0 ? done : -1;
            }
        }
        next += run;
        done += run;
    }
    return done;
}

qint64 MoxTarSparseDevice::writeData(const char *, qint64)
{
    return -1;
}

// MoxTarSparseFile

MoxTarSparseFile::MoxTarSparseFile(MoxArchive *archive, const QString &name, int access,
                                   const QDateTime &date, const QString &user, const QString &group,
                                   qint64 pos, std::shared_ptr<const MoxTarSparseMap> map,
                                   const QString &path)
    : MoxArchiveFile(archive, name, access, date, user, group, QString(), pos,
                     map->isDamaged() ? map->packedSize() : map->realSize()),
      map(std::move(map)), path(path)
{}

MoxTarSparseFile *MoxTarSparseFile::linkNamed(const QString &linkName, const QDateTime &date,
                                              const QString &user, const QString &group) const
{
    return new MoxTarSparseFile(archive(), linkName, int(permissions()), date, user, group,
                                position(), map, path);
}

QByteArray MoxTarSparseFile::data() const
{
    if (size() > maxDataSize) {
        qCWarning(MOX_ARCHIVE_LOG).noquote()
            << QStringLiteral("Not reading %1 of %2 bytes at once: read it through its device")
                   .arg(path)
                   .arg(size());
        return QByteArray();
    }
    std::unique_ptr<QIODevice> dev(createDevice());
    if (!dev || (!dev->isOpen() && !dev->open(QIODevice::ReadOnly)))
        return QByteArray();
    QByteArray bytes(size(), Qt::Uninitialized);
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 got = dev->read(bytes.data() + done, bytes.size() - done);
        if (got <= 0)
            break;
        done += got;
    }
    // Part of the contents is no contents: nothing rather than a prefix.
    if (done < bytes.size()) {
        qCWarning(MOX_ARCHIVE_LOG).noquote() << dev->errorString();
        return QByteArray();
    }
    return bytes;
}

QIODevice *MoxTarSparseFile::createDevice() const
{
    QIODevice *dev = archive() ? archive()->device() : nullptr;
    if (!dev)
        return nullptr;
    auto *sparse = new MoxTarSparseDevice(dev, position(), map, path);
    // A damaged map leaves the device closed: opening it says why.
    if (!map->isDamaged())
        sparse->open(QIODevice::ReadOnly);
    return sparse;
}

// MoxTarPrivate: the hook of the scan

bool MoxTarPrivate::readSparseMap(const char *buffer, const MoxTarPaxAttributes &pax,
                                  const QString &path, MoxTarMember &member)
{
    // Every sparse form but the oldest is told by pax records.
    if (buffer[MoxTarHeader::TypeFlagOffset] != 'S' && pax.isEmpty())
        return true;
    auto map = std::make_shared<MoxTarSparseMap>();
    switch (MoxTarSparse::read(input, buffer, pax, &member.dataSize, map.get())) {
    case MoxTarSparse::Found::None:
        return true;
    case MoxTarSparse::Found::CutShort:
        appendOffset = input->pos();
        reportCutShort(path);
        return false;
    case MoxTarSparse::Found::Map:
        break;
    }
    if (map->isDamaged())
        qCWarning(MOX_ARCHIVE_LOG).noquote()
            << QStringLiteral("The sparse map of %1 is damaged (%2): its contents cannot be read")
                   .arg(path, map->damage());
    member.sparse = std::move(map);
    return true;
}
