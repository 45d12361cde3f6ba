#include "zip/moxziprecords_p.h"

namespace MoxZipRecords {

namespace {
QDateTime localOrNow(const QDateTime &dt)
{
    return dt.isValid() ? dt.toLocalTime() : QDateTime::currentDateTime();
}
} // namespace

quint16 dosTime(const QDateTime &dt)
{
    const QTime t = localOrNow(dt).time();
    return quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() >> 1));
}

quint16 dosDate(const QDateTime &dt)
{
    const QDate d = localOrNow(dt).date();
    const uint years = uint(d.year() - 1980); // wraps modulo 128 below
    return quint16((years << 9) | uint(d.month() << 5) | uint(d.day()));
}

qint32 unixTimeFromDos(quint16 time, quint16 date)
{
    const QDate d(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
    const QTime t(time >> 11, (time >> 5) & 0x3F, 2 * (time & 0x1F));
    const QDateTime dt(d, t);
    if (!dt.isValid())
        return -1;
    return qint32(quint32(quint64(dt.toSecsSinceEpoch()) & 0xFFFFFFFFu));
}

} // namespace MoxZipRecords
