#ifndef MOXTARSPARSE_P_H
#define MOXTARSPARSE_P_H

#include "core/moxsparsecontents_p.h"

#include <MoxArchive/moxarchiveentry.h>

#include <QIODevice>
#include <QString>

#include <memory>
#include <vector>

class MoxLimitedIODevice;
class MoxTarBlockReader;
class MoxTarPaxAttributes;

// One run of data of a sparse member: where it lies in the expanded file,
// its length, and where it starts in the packed data the archive stores.
struct MoxTarSparseRun
{
    qint64 offset;
    qint64 length;
    qint64 packed;
};

// The map of a GNU sparse member: its runs of data in order, and the size
// of the expanded file; what lies between the runs reads as zeros.
class MoxTarSparseMap
{
public:
    // Adds the next run; false, with the map damaged, when it starts before
    // the end of the one before, or the map grows beyond what any file has.
    bool append(qint64 offset, qint64 length);
    // Checks the whole map: the runs lie within the real size and hold the
    // packedSize bytes the archive stores, no more, no less.
    bool finish(qint64 realSize, qint64 packedSize);
    // Marks the map damaged; reason is for the log.
    bool fail(const char *reason);

    bool isDamaged() const { return !reason.isEmpty(); }
    QString damage() const { return reason; }
    qint64 realSize() const { return expanded; }
    qint64 packedSize() const { return packed; }
    const std::vector<MoxTarSparseRun> &runs() const { return list; }

private:
    std::vector<MoxTarSparseRun> list;
    qint64 expanded = 0;
    qint64 packed = 0;
    QString reason;
};

namespace MoxTarSparse {

// What reading the map of a member found.
enum class Found {
    // The member is no sparse one.
    None,
    // A map, valid or damaged; the member's data follows.
    Map,
    // The device ends inside the map.
    CutShort,
};

// Reads the sparse map of the member whose header is block and whose pax
// attributes are pax, from the header, the pax records and, for the old
// GNU form, the extension blocks after the header or, for pax form 1.0,
// the start of the data. dev stands after the header; afterwards it stands
// at the packed data, whose size *dataSize (given as the member's size)
// then is.
Found read(MoxTarBlockReader *dev, const char *block, const MoxTarPaxAttributes &pax, qint64 *dataSize,
           MoxTarSparseMap *map);

} // namespace MoxTarSparse

// The expanded contents of a sparse member: the runs of data read from the
// packed data at position in the archive's device, zeros between them.
// Seekable; a read that the packed data cannot serve fails.
class MoxTarSparseDevice : public QIODevice, public MoxSparseContents
{
    Q_OBJECT
public:
    MoxTarSparseDevice(QIODevice *archiveDevice, qint64 position,
                       std::shared_ptr<const MoxTarSparseMap> map, const QString &name);
    ~MoxTarSparseDevice() override;

    bool isSequential() const override { return false; }
    // Fails, naming the member, when its map is damaged.
    bool open(QIODevice::OpenMode mode) override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    qint64 runAt(qint64 pos, bool *hole) const override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    // The index of the first run that ends after pos; runs().size() when
    // none does.
    size_t runFrom(qint64 pos) const;

    std::shared_ptr<const MoxTarSparseMap> map;
    std::unique_ptr<MoxLimitedIODevice> packed;
    QString name;
    qint64 next = 0;
};

// A sparse member: size() is the expanded size, position() where the
// packed data starts; its device expands it.
class MoxTarSparseFile : public MoxArchiveFile
{
public:
    MoxTarSparseFile(MoxArchive *archive, const QString &name, int access, const QDateTime &date,
                     const QString &user, const QString &group, qint64 pos,
                     std::shared_ptr<const MoxTarSparseMap> map, const QString &path);

    // A hard link of that name to this member: the same map, the same data.
    MoxTarSparseFile *linkNamed(const QString &linkName, const QDateTime &date, const QString &user,
                                const QString &group) const;

    QByteArray data() const override;
    QIODevice *createDevice() const override;

private:
    std::shared_ptr<const MoxTarSparseMap> map;
    QString path;
};

#endif
