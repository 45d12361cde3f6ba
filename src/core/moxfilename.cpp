#include "moxfilename_p.h"

#include <QUtf8StringView>

namespace {

constexpr char16_t escapeBase = 0xDC00;

bool isEscape(const QString &name, qsizetype i)
{
    const char16_t u = name[i].unicode();
    // The low half of a surrogate pair is a character of its own.
    return u >= escapeBase + 0x80 && u <= escapeBase + 0xFF &&
           !(i > 0 && name[i - 1].isHighSurrogate());
}

// The length of the well-formed UTF-8 sequence at p (at most n bytes), its
// code point in *code; 0 when the bytes there are no such sequence.
int sequenceAt(const uchar *p, qsizetype n, char32_t *code)
{
    const uchar c = p[0];
    int length = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        // No overlong forms, no surrogates.
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        // No overlong forms, nothing beyond U+10FFFF.
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || n < length)
        return 0;
    char32_t value = c & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const uchar b = p[k];
        if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF))
            return 0;
        value = (value << 6) | (b & 0x3F);
    }
    *code = value;
    return length;
}

} // namespace

QString MoxFileName::decode(QByteArrayView bytes)
{
    // Nearly every name is UTF-8; Qt checks and decodes that fast.
    if (QUtf8StringView(bytes.data(), bytes.size()).isValidUtf8())
        return QString::fromUtf8(bytes);
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    QString text;
    text.reserve(n);
    for (qsizetype i = 0; i < n;) {
        if (p[i] < 0x80) {
            text.append(QChar(char16_t(p[i])));
            ++i;
            continue;
        }
        char32_t code = 0;
        const int length = sequenceAt(p + i, n - i, &code);
        if (length == 0) {
            text.append(QChar(char16_t(escapeBase + p[i])));
            ++i;
        } else if (QChar::requiresSurrogates(code)) {
            text.append(QChar(QChar::highSurrogate(code)));
            text.append(QChar(QChar::lowSurrogate(code)));
            i += length;
        } else {
            text.append(QChar(char16_t(code)));
            i += length;
        }
    }
    return text;
}

QByteArray MoxFileName::encode(const QString &name)
{
    qsizetype start = 0;
    QByteArray bytes;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (!isEscape(name, i))
            continue;
        bytes += QStringView(name).mid(start, i - start).toUtf8();
        bytes += char(name[i].unicode() - escapeBase);
        start = i + 1;
    }
    if (start == 0)
        return name.toUtf8();
    return bytes + QStringView(name).mid(start).toUtf8();
}
