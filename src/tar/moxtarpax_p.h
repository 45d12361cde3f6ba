#ifndef MOXTARPAX_P_H
#define MOXTARPAX_P_H

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <utility>

// The attributes of pax extended headers ('x' for the next entry, 'g' for
// every later one) that the reader applies.
class MoxTarPaxAttributes
{
public:
    // Parses "LEN key=value\n" records, LEN counting the whole record. A
    // malformed record ends the parsing with a warning; the records before
    // it stand. A record with an empty value removes the key.
    void parse(const QByteArray &data);
    // The keys of other replace the same keys of this one.
    void overlay(const MoxTarPaxAttributes &other);
    bool isEmpty() const { return values.isEmpty() && sparseRecords.isEmpty(); }
    void clear()
    {
        values.clear();
        sparseRecords.clear();
    }

    // Inline: the scan asks for several keys per member, which most do not
    // have at all.
    bool has(const char *key) const { return !values.isEmpty() && !value(key).isEmpty(); }
    QString string(const char *key) const;
    // The size, or -1 when absent or not a number.
    qint64 size() const;
    // The uid or gid of that key, or -1 when absent or not an id.
    qint64 id(const char *key) const;
    // The integer part of mtime in seconds; false when absent or no number.
    bool mtime(qint64 *seconds) const;
    // The value of key as it stands, empty when absent.
    QByteArray raw(const char *key) const { return value(key); }
    // The GNU.sparse.offset and GNU.sparse.numbytes records of a sparse
    // member of pax form 0.0, in their order: the keys repeat, one pair for
    // each run of data.
    const QList<std::pair<QByteArray, QByteArray>> &sparseRuns() const { return sparseRecords; }

private:
    QByteArray value(const char *key) const;

    // An empty value means "deleted", which also hides a global value.
    QHash<QByteArray, QByteArray> values;
    QList<std::pair<QByteArray, QByteArray>> sparseRecords;
};

#endif
