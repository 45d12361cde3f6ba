#ifndef MOXLIMITEDIODEVICE_P_H
#define MOXLIMITEDIODEVICE_P_H

#include <QCoreApplication>
#include <QIODevice>
#include <QString>

// A read-only window [start, start + length) onto another device, seen as a
// device of its own. The underlying device must outlive the window and is
// never closed or deleted by it. Each window keeps its own position and puts
// a random-access device there before each read, so that windows on one
// device, and readers of the device itself, may take turns; a sequential
// device is read where it stands. One thread at a time.
// The device ending inside the window is an error, naming the member and
// the bytes missing, not the end of the data.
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
    QIODevice *dev;
    qint64 start;
    qint64 length;
    QString name;
    // Where in the window the next readData() reads: ahead of pos() by what
    // QIODevice buffers.
    qint64 next = 0;
};

#endif
