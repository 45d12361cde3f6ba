#ifndef MOX7ZIPCODER_P_H
#define MOX7ZIPCODER_P_H

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;

// Runs one 7z coder buffer to buffer. The table in the .cpp file maps each
// method id to the way it is decoded.
class Mox7ZipCoder
{
public:
    // A coder's input: bytes in memory (another coder's output), or a packed
    // stream, a range of the archive's device that the stream decoders read
    // piece by piece as they consume it.
    struct Input
    {
        QByteArray bytes;
        QIODevice *device = nullptr;
        qint64 offset = 0;
        qint64 size = 0;

        qint64 length() const { return device ? size : bytes.size(); }
        // Brings a device range into memory, for the coders that need it whole.
        bool load(QString *error);
    };

    // The number of input streams the method takes, or -1 when the method
    // is unknown or not supported.
    static int inputCount(quint64 methodId);

    // Decodes \a inputs into at most \a outSize bytes; exactly outSize is a
    // success. On failure returns false with the reason in \a error.
    static bool decode(quint64 methodId, const QList<unsigned char> &properties,
                       QList<Input> &inputs, quint64 outSize, QByteArray *out, QString *error);

    // A name for messages: the method's name and its id in hex.
    static QString describe(quint64 methodId);
};

#endif
