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

namespace {
qint64 localSeconds(const QDate &d, const QTime &t)
{
    const QDateTime dt(d, t);
    return dt.isValid() ? dt.toSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}
} // namespace

qint32 DosTimeConverter::toUnixTime(quint16 time, quint16 date)
{
    const QDate d(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
    const QTime t(time >> 11, (time >> 5) & 0x3F, 2 * (time & 0x1F));
    if (!d.isValid() || !t.isValid())
        return -1;
    const qint64 asUtc = QDateTime(d, t, Qt::UTC).toSecsSinceEpoch();
    const quint32 hourKey = (quint32(date) << 5) | quint32(t.hour());
    auto it = offsetByHour.constFind(hourKey);
    if (it == offsetByHour.constEnd()) {
        const QTime first(t.hour(), 0), last(t.hour(), 59, 59);
        const qint64 atFirst = localSeconds(d, first);
        const qint64 atLast = localSeconds(d, last);
        constexpr qint64 none = std::numeric_limits<qint64>::min();
        qint64 offset = Mixed;
        if (atFirst != none && atLast != none) {
            const qint64 firstOffset = QDateTime(d, first, Qt::UTC).toSecsSinceEpoch() - atFirst;
            const qint64 lastOffset = QDateTime(d, last, Qt::UTC).toSecsSinceEpoch() - atLast;
            if (firstOffset == lastOffset)
                offset = firstOffset;
        }
        it = offsetByHour.insert(hourKey, offset);
    }
    qint64 seconds = 0;
    if (*it != Mixed) {
        seconds = asUtc - *it;
    } else {
        const QDateTime dt(d, t);
        if (!dt.isValid())
            return -1;
        seconds = dt.toSecsSinceEpoch();
    }
    return qint32(quint32(quint64(seconds) & 0xFFFFFFFFu));
}

} // namespace MoxZipRecords
