#ifndef COMPRESSIONTESTUTIL_H
#define COMPRESSIONTESTUTIL_H

#include <QByteArray>
#include <QStringList>
#include <QTest>

// Runs of text-like words alternating with runs of random bytes, so that the
// coders meet both compressible and incompressible input.
inline QByteArray mixedPayload(qsizetype size, quint32 seed = 1)
{
    static const char *const words[] = {"archive ", "stream ",  "block ",   "deflate ",
                                        "header\n", "0123456 ", "trailer ", "entry\n"};
    quint32 x = seed;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x;
    };
    QByteArray out;
    out.reserve(size + 2000);
    while (out.size() < size) {
        if ((next() >> 28) < 10) {
            for (int i = 0; i < 150; ++i)
                out += words[next() >> 29];
        } else {
            for (int i = 0; i < 1000; ++i)
                out += char(next() >> 24);
        }
    }
    out.truncate(size);
    return out;
}

#endif
