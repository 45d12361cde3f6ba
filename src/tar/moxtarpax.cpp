#include "tar/moxtarpax_p.h"

#include "core/moxarchivelog_p.h"
#include "core/moxfilename_p.h"
#include "tar/moxtarheader_p.h"

namespace {

bool isDecimal(char c)
{
    return c >= '0' && c <= '9';
}

const QList<QByteArray> &appliedKeys()
{
    static const QList<QByteArray> keys = {
        "path", "linkpath", "size", "mtime", "uname", "gname", "uid", "gid",
        // The sparse forms GNU tar writes.
        "GNU.sparse.size", "GNU.sparse.numblocks", "GNU.sparse.map", "GNU.sparse.name",
        "GNU.sparse.realsize", "GNU.sparse.major", "GNU.sparse.minor"};
    return keys;
}

// Larger sizes are no file's; refusing them keeps position arithmetic far
// from overflow.
constexpr qint64 maxSize = qint64(1) << 62;

// User and group ids are 32-bit.
constexpr qint64 maxId = 0xFFFFFFFF;

} // namespace

void MoxTarPaxAttributes::parse(const QByteArray &data)
{
    qsizetype pos = 0;
    while (pos < data.size()) {
        // Some writers pad the data with NULs.
        if (data[pos] == 0)
            return;
        qsizetype cursor = pos;
        qint64 length = 0;
        while (cursor < data.size() && isDecimal(data[cursor]) && length <= data.size()) {
            length = length * 10 + (data[cursor] - '0');
            ++cursor;
        }
        const qsizetype end = pos + qsizetype(length);
        if (cursor == pos || cursor >= data.size() || data[cursor] != ' ' || length > data.size() ||
            end > data.size() || end <= cursor + 1 || data[end - 1] != '\n') {
            qCWarning(MOX_ARCHIVE_LOG) << "Malformed pax record at offset" << pos
                                       << "of extended header; ignoring the rest";
            return;
        }
        const QByteArray record = data.mid(cursor + 1, end - cursor - 2);
        const qsizetype equals = record.indexOf('=');
        if (equals <= 0) {
            qCWarning(MOX_ARCHIVE_LOG) << "Malformed pax record at offset" << pos
                                       << "of extended header; ignoring the rest";
            return;
        }
        // Only the keys the reader applies are kept, so that headers full of
        // other keys cost nothing later.
        const QByteArray key = record.left(equals);
        if (key == "GNU.sparse.offset" || key == "GNU.sparse.numbytes")
            sparseRecords.append({key, record.mid(equals + 1)});
        else if (appliedKeys().contains(key))
            values.insert(key, record.mid(equals + 1));
        pos = end;
    }
}

void MoxTarPaxAttributes::overlay(const MoxTarPaxAttributes &other)
{
    for (auto it = other.values.cbegin(); it != other.values.cend(); ++it)
        values.insert(it.key(), it.value());
    if (!other.sparseRecords.isEmpty())
        sparseRecords = other.sparseRecords;
}

QByteArray MoxTarPaxAttributes::value(const char *key) const
{
    // Most members have no pax attributes: asking costs no allocation.
    if (values.isEmpty())
        return QByteArray();
    return values.value(QByteArray::fromRawData(key, qstrlen(key)));
}

QString MoxTarPaxAttributes::string(const char *key) const
{
    // GNU tar stores names that are not UTF-8 as their raw bytes
    // (hdrcharset=BINARY).
    return MoxFileName::decode(value(key));
}

qint64 MoxTarPaxAttributes::size() const
{
    bool ok = false;
    const qint64 number = value("size").toLongLong(&ok);
    return ok && number >= 0 && number <= maxSize ? number : -1;
}

qint64 MoxTarPaxAttributes::id(const char *key) const
{
    bool ok = false;
    const qint64 number = value(key).toLongLong(&ok);
    return ok && number >= 0 && number <= maxId ? number : -1;
}

bool MoxTarPaxAttributes::mtime(qint64 *seconds) const
{
    const QByteArray text = value("mtime");
    const qsizetype dot = text.indexOf('.');
    bool ok = false;
    *seconds = (dot < 0 ? text : text.left(dot)).toLongLong(&ok);
    return ok;
}
