#ifndef MOXLIMITEDIODEVICE_P_H
#define MOXLIMITEDIODEVICE_P_H

#include <QCoreApplication>
#include <QIODevice>
#include <QPointer>
#include <QString>

class QFileDevice;

// A read-only window [start, start + length) onto another device, seen as a
// device of its own. The underlying device is never closed or deleted by
// it; once it is deleted (an archive closed), reads fail. Each window keeps its own position, so
// that windows on one device, and readers of the device itself, may take turns: an open file is
// read at that position with pread() straight into the caller's buffer, leaving the file's own
// position and buffer alone; any other random-access device is put there before each read; a
// sequential device is read where it stands. One thread at a time. The device ending inside the
// window is an error, naming the member and the bytes missing, not the end of the data.
class MoxLimitedIODevice : public QIODevice
{
    Q_OBJECT
public:
    // name is the member's, for the message when its data ends early.
    MoxLimitedIODevice(QIODevice *dev, qint64 start, qint64 length,
                       const QString &name = QString());

    bool isSequential() const override;
    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    // The descriptor of dev when it is an open file read by position, else -1.
    int descriptor() const;
    // readData() from that descriptor; -2 when there is none.
    qint64 readAt(char *data, qint64 maxlen);

    QPointer<QIODevice> dev;
    // dev when it is a file that may be read by position, else null.
    QPointer<QFileDevice> file;
    qint64 start;
    qint64 length;
    QString name;
    // Where in the window the next readData() reads: ahead of pos() by what
    // QIODevice buffers.
    qint64 next = 0;
};

#endif
