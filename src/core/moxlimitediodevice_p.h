#ifndef MOXLIMITEDIODEVICE_P_H
#define MOXLIMITEDIODEVICE_P_H

#include <QIODevice>

// A read-only window [start, start + length) onto another device, seen as a
// device of its own. Reads go straight to the underlying device, which must
// outlive the window and is never closed or deleted by it. Windows on one
// device share its position: read one at a time.
class MoxLimitedIODevice : public QIODevice
{
    Q_OBJECT
public:
    MoxLimitedIODevice(QIODevice *dev, qint64 start, qint64 length);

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
};

#endif
