#ifndef MOX7ZIPCODER_P_H
#define MOX7ZIPCODER_P_H

#include <MoxArchive/moxarchive.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>

class QIODevice;

// Why a step of decoding failed: the kind the archive reports, and the message.
struct Mox7ZipFailure
{
    MoxArchive::ArchiveError kind = MoxArchive::NoError;
    QString message;

    bool failed() const { return kind != MoxArchive::NoError; }
    void set(MoxArchive::ArchiveError failureKind, const QString &text)
    {
        kind = failureKind;
        message = text;
    }
};

// Runs one 7z coder buffer to buffer. The table in the .cpp file maps each
// method id to the way it is decoded.
class Mox7ZipCoder
{
    Q_DECLARE_TR_FUNCTIONS(Mox7Zip)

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
        bool load(Mox7ZipFailure *error);
    };

    // The number of input streams the method takes, or -1 when the method
    // is unknown or not supported.
    static int inputCount(quint64 methodId);

    // Decodes \a inputs into at most \a outSize bytes; exactly outSize is a
    // success. On failure returns false with the reason in \a error.
    static bool decode(quint64 methodId, const QList<unsigned char> &properties,
                       QList<Input> &inputs, quint64 outSize, QByteArray *out,
                       Mox7ZipFailure *error);

    // A name for messages: the method's name and its id in hex; for an
    // unknown method, "with id" and the id.
    static QString describe(quint64 methodId);
};

#endif
