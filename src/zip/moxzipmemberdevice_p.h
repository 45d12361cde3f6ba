#ifndef MOXZIPMEMBERDEVICE_P_H
#define MOXZIPMEMBERDEVICE_P_H

#include <QCoreApplication>
#include <QIODevice>
#include <QString>

// The contents of one member, exactly as many bytes as its central header
// records. Reading stops there; the read that reaches the recorded size
// first makes sure that the data ends there too, and fails when it decodes
// to more bytes or ran out before. The check comes before the last bytes
// are handed out, so that a reader who stops at size() sees the failure as
// well as one who reads to the end. The same read checks the CRC-32 of
// the contents, when they were read whole; a reader who stops early or
// skips ahead pays for no more than the bytes it read. Opened unbuffered:
// every read is the caller's own.
class MoxZipMemberDevice : public QIODevice
{
    // Its messages are the format's: QObject's tr() would file them under
    // the class name.
    Q_DECLARE_TR_FUNCTIONS(MoxZip)

public:
    // Where a member lies and how it is encoded, as the central header says.
    struct Member
    {
        qint64 dataStart = 0;
        qint64 compressedSize = 0;
        qint64 size = 0;
        int method = 0;
        QString path;
        quint32 crc = 0;
        bool encrypted = false;
    };

    // An open device on the contents of `member` in `archive`, owned by the
    // caller; null, with the reason in *error, when the member's records
    // cannot describe its contents or it is encrypted. Members of the methods
    // MoxZipMethodDecoder decodes, and members without data of any method.
    static QIODevice *create(QIODevice *archive, const Member &member, QString *error);
    // True for the members create() decodes: those of the methods
    // MoxZipMethodDecoder decodes, and those without data of any method.
    static bool decodes(int method, qint64 compressedSize);

    ~MoxZipMemberDevice() override;

    // Read-only, unbuffered. An empty member is checked right away: no read
    // would ever reach its end.
    bool open(QIODevice::OpenMode mode) override;
    bool isSequential() const override;
    qint64 size() const override;
    // Up to size(); refuses positions behind it.
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    // Takes ownership of `decoded`, which delivers the member's decoded bytes.
    MoxZipMemberDevice(QIODevice *decoded, const Member &member);

    qint64 readDecoded(char *data, qint64 wanted);
    void addToCrc(const char *data, qint64 at, qint64 size);
    bool checkEnd();
    bool fail(const QString &message);

    QIODevice *const decoded;
    const qint64 length;
    const QString path;
    const quint32 expectedCrc;
    quint32 crc = 0;
    qint64 crcLength = 0; // the bytes from the start that crc covers
    bool failed = false;
};

#endif
