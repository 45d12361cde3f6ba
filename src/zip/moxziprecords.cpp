/*
 * Converts between ZIP header fields and Qt values: packed DOS times and dates in both directions,
 * and raw member names into strings. DOS fields hold local time with no zone, so reading them back
 * needs the UTC offset of that moment, which the converter looks up once for an hour of a date and
 * then caches. Names go through a chain of decoders, from the strictest to one that accepts every
 * byte.
 */
#include "zip/moxziprecords_p.h"

#include <QStringDecoder>

#include <algorithm>

#include <zlib.h>

namespace MoxZipRecords {

namespace {
QDateTime localOrNow(const QDateTime &dt)
{
    return dt.isValid() ? dt.toLocalTime() : QDateTime::currentDateTime();
}
} // namespace

// Seconds are halved to fit five bits, so odd ones round down: 13:45:31 packs as 26624 + 1440 + 15
// = 28079 and reads back as 13:45:30.
quint16 dosTime(const QDateTime &dt)
{
    const QTime t = localOrNow(dt).time();
    return quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() >> 1));
}

quint16 dosDate(const QDateTime &dt)
{
    const QDate d = localOrNow(dt).date();
    // 1979 gives -1, whose low seven bits are 127, so it reads back as 2107.
    const uint years = uint(d.year() - 1980); // wraps modulo 128 below
    return quint16((years << 9) | uint(d.month() << 5) | uint(d.day()));
}

namespace {
qint64 localSeconds(const QDate &d, const QTime &t)
{
    const QDateTime dt(d, t);
    // The minimum marks failure because -1 is a real time, one second before 1970.
    return dt.isValid() ? dt.toSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}
} // namespace

qint32 DosTimeConverter::toUnixTime(quint16 time, quint16 date)
{
    const QDate d(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
    const QTime t(time >> 11, (time >> 5) & 0x3F, 2 * (time & 0x1F));
    // Zeroed fields end here, since month 0 and day 0 form no date; so does a seconds field of 30,
    // which means 60.
    if (!d.isValid() || !t.isValid())
        return -1;
    const qint64 asUtc = QDateTime(d, t, Qt::UTC).toSecsSinceEpoch();
    // An hour fits in five bits, so each date and hour pair has its own key.
    const quint32 hourKey = (quint32(date) << 5) | quint32(t.hour());
    auto it = offsetByHour.constFind(hourKey);
    if (it == offsetByHour.constEnd()) {
        const QTime first(t.hour(), 0), last(t.hour(), 59, 59);
        const qint64 atFirst = localSeconds(d, first);
        const qint64 atLast = localSeconds(d, last);
        constexpr qint64 none = std::numeric_limits<qint64>::min();
        qint64 offset = Mixed;
        if (atFirst != none && atLast != none) {
            // Reading local time as UTC overshoots by the offset: at UTC+2, noon is really 10:00
            // UTC, which gives 7200.
            const qint64 firstOffset = QDateTime(d, first, Qt::UTC).toSecsSinceEpoch() - atFirst;
            const qint64 lastOffset = QDateTime(d, last, Qt::UTC).toSecsSinceEpoch() - atLast;
            if (firstOffset == lastOffset)
                offset = firstOffset;
        }
        // Mixed is cached too. It marks an hour whose two ends disagree or can't be converted, and
        // its times are then converted one by one.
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
    // Only the low 32 bits are kept, so times after January 2038 turn negative: 2208988800 becomes
    // -2085978496.
    return qint32(quint32(quint64(seconds) & 0xFFFFFFFFu));
}

namespace {

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

// Strict: no replacement characters, a leading byte order mark kept.
bool fromUtf8(QByteArrayView bytes, QString *out)
{
    // Most names: no decoder needed.
    if (isAscii(bytes)) {
        *out = QString::fromLatin1(bytes);
        return true;
    }
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    *out = utf8(bytes);
    // The output is written even on failure, so callers must check the result before using it.
    return !utf8.hasError();
}

// Code page 437, bytes 0x80 to 0xFF; the lower half is ASCII.
constexpr char16_t Cp437UpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

QString fromCp437(QByteArrayView raw)
{
    QString name;
    name.reserve(raw.size());
    for (char c : raw)
        name += uchar(c) < 0x80 ? QChar(QLatin1Char(c)) : QChar(Cp437UpperHalf[uchar(c) - 0x80]);
    return name;
}

// Unicode Path record: version 1, CRC-32 of the header's name, UTF-8 name.
QString unicodePath(QByteArrayView raw, QByteArrayView extra)
{
    const char *p = extra.constData();
    for (qsizetype pos = 0; extra.size() - pos >= 4;) {
        const quint16 id = get16(p + pos);
        const qsizetype size = get16(p + pos + 2);
        if (size > extra.size() - pos - 4)
            break;
        // The size test comes first because a shorter record may have no version byte to read.
        // Version and CRC take five bytes, and the rest is the name.
        if (id == UnicodePathId && size > 5 && p[pos + 4] == 1) {
            const quint32 crc = quint32(
                ::crc32_z(0, reinterpret_cast<const Bytef *>(raw.constData()), size_t(raw.size())));
            QString name;
            // A CRC mismatch means the record was made for a different name, so the search moves
            // on.
            if (get32(p + pos + 5) == crc && fromUtf8(QByteArrayView(p + pos + 9, size - 5), &name))
                return name;
        }
        pos += 4 + size;
    }
    return QString();
}

} // namespace

QString decodeName(QByteArrayView raw, QByteArrayView extra)
{
    const QString unicode = unicodePath(raw, extra);
    if (!unicode.isEmpty())
        return unicode;
    QString name;
    // UTF-8 must be tried first, as code page 437 never fails: a lone 0x81 is invalid UTF-8 and
    // becomes U+00FC.
    return fromUtf8(raw, &name) ? name : fromCp437(raw);
}

} // namespace MoxZipRecords
