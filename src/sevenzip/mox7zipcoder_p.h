#ifndef MOX7ZIPCODER_P_H
#define MOX7ZIPCODER_P_H

#include <QByteArray>
#include <QList>
#include <QString>

// Runs one 7z coder buffer to buffer. The table in the .cpp file maps each
// method id to the way it is decoded.
class Mox7ZipCoder
{
public:
    // The number of input streams the method takes, or -1 when the method
    // is unknown or not supported.
    static int inputCount(quint64 methodId);

    // Decodes \a inputs into at most \a outSize bytes; exactly outSize is a
    // success. On failure returns false with the reason in \a error.
    static bool decode(quint64 methodId, const QList<unsigned char> &properties,
                       QList<QByteArray> &inputs, quint64 outSize, QByteArray *out, QString *error);

    // A name for messages: the method's name and its id in hex.
    static QString describe(quint64 methodId);
};

#endif
