#ifndef MOX7ZIPMEMBERDEVICE_P_H
#define MOX7ZIPMEMBERDEVICE_P_H

#include "sevenzip/mox7zipfileentry_p.h"

#include <QCoreApplication>
#include <QIODevice>

// The contents of one file of a 7z archive, decoded from its folder as they
// are read: exactly size bytes. The read that reaches the end checks the
// file's CRC when the contents were read whole from the start, before it
// hands out the last bytes. Seeking back decodes the folder again from its
// start. Keeps the archive's source alive; once the archive is closed,
// reads fail. Opened unbuffered: every read is the caller's own.
class Mox7ZipMemberDevice : public QIODevice
{
    Q_DECLARE_TR_FUNCTIONS(Mox7Zip)

public:
    struct Member
    {
        Mox7ZipFileEntry::Contents contents;
        quint64 folderOffset = 0;
        qint64 size = 0;
        bool crcDefined = false;
        quint32 crc = 0;
        QString path;
        // A failed read sets the archive's error.
        bool reportToArchive = true;
    };

    explicit Mox7ZipMemberDevice(const Member &member);
    ~Mox7ZipMemberDevice() override;

    bool isSequential() const override { return false; }
    qint64 size() const override { return member.size; }
    // Why the last read failed.
    const Mox7ZipFailure &failure() const { return lastFailure; }

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    qint64 fail(const Mox7ZipFailure &failure);

    const Member member;
    quint32 crc = 0;
    qint64 crcLength = 0; // the bytes from the start that crc covers
    Mox7ZipFailure lastFailure;
    bool failed = false;
};

#endif
