#ifndef MOX7ZIPCODER_P_H
#define MOX7ZIPCODER_P_H

#include <MoxArchive/moxarchive.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

class QIODevice;

// Why a step of decoding failed: the kind the archive reports, and the message.
struct Mox7ZipFailure
{
    MoxArchive::ArchiveError kind = MoxArchive::NoError;
    QString message;
    // An LZMA coder failed after it had given more bytes than the reduced
    // dictionary it was set up with holds: the folder is to be decoded
    // again with the dictionary its properties ask for.
    bool dictionaryTooSmall = false;

    bool failed() const { return kind != MoxArchive::NoError; }
    void set(MoxArchive::ArchiveError failureKind, const QString &text)
    {
        kind = failureKind;
        message = text;
    }
};

// A node of a folder's coder graph, pulled from its output end: a packed
// stream of the archive, or a coder over the nodes feeding it. Each node
// holds fixed buffers only, besides its coder's own state, and gives exactly
// the bytes it is declared to give: running short is a failure.
class Mox7ZipStream
{
public:
    virtual ~Mox7ZipStream();
    // Up to max bytes into data; 0 at the end; -1 on failure, with the
    // reason in failure().
    virtual qint64 read(char *data, qint64 max) = 0;
    const Mox7ZipFailure &failure() const { return error; }
    // Whether the node keeps the CRC32 of all it has given, so that the
    // reader above it need not compute it again; outputCrc() is that CRC.
    virtual bool keepsOutputCrc() const { return false; }
    virtual quint32 outputCrc() const { return 0; }

protected:
    qint64 fail(MoxArchive::ArchiveError kind, const QString &message);
    // Takes over the failure of a node this one reads from.
    qint64 failWith(const Mox7ZipStream &input);

    Mox7ZipFailure error;
};

using Mox7ZipStreamPtr = std::unique_ptr<Mox7ZipStream>;
using Mox7ZipStreams = std::vector<Mox7ZipStreamPtr>;

// Builds the nodes of 7z coders. The table in the .cpp file maps each
// method id to the way it is decoded.
class Mox7ZipCoder
{
    Q_DECLARE_TR_FUNCTIONS(Mox7Zip)

public:
    // A range of the archive's device, read piece by piece. The device is
    // asked again at every read, so that a closed archive fails the read.
    // With crcDefined the read that reaches the end checks the range's CRC.
    static Mox7ZipStreamPtr packedStream(QIODevice *device, qint64 offset, qint64 size,
                                         bool crcDefined = false, quint32 crc = 0);
    // Bytes in memory.
    static Mox7ZipStreamPtr bufferStream(const QByteArray &bytes);

    // The number of input streams the method takes, or -1 when the method
    // is unknown or not supported.
    static int inputCount(quint64 methodId);

    // Whether the coder can be set up: a method this build decodes, with
    // properties it accepts. False with the reason in \a error otherwise.
    static bool check(quint64 methodId, const QList<unsigned char> &properties,
                      Mox7ZipFailure *error);

    // The node decoding \a inputs (inputLength bytes in the first) into
    // outSize bytes; null with the reason in \a error. LZMA dictionaries
    // are cut to what the input could plausibly fill unless fullDictionary.
    // With threads above 1 an LZMA2 stream decodes its blocks between
    // dictionary resets on that many workers (mox7ziplzma2blocks_p.h).
    static Mox7ZipStreamPtr decoder(quint64 methodId, const QList<unsigned char> &properties,
                                    Mox7ZipStreams inputs, quint64 inputLength, quint64 outSize,
                                    bool fullDictionary, Mox7ZipFailure *error, int threads = 1);

    // A name for messages: the method's name and its id in hex; for an
    // unknown method, "with id" and the id.
    static QString describe(quint64 methodId);
};

#endif
