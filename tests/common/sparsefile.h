#ifndef SPARSEFILE_H
#define SPARSEFILE_H

#include <QFile>
#include <QIODevice>

#include <cstring>

// Archives of gigabytes of zeros at memory speed and no disk space, which
// the peers read like any file.
namespace MoxTest {

// A file device that skips writing blocks of zeros, leaving holes that read
// back as zeros. The bytes of the file are exactly those written.
class SparseFile : public QIODevice
{
public:
    explicit SparseFile(const QString &path) : file(path) {}
    bool open(OpenMode mode) override
    {
        if (!file.open(mode | QIODevice::ReadWrite))
            return false;
        return QIODevice::open(mode);
    }
    void close() override
    {
        if (file.size() < end)
            file.resize(end); // a trailing hole
        file.close();
        QIODevice::close();
    }
    qint64 size() const override { return qMax(end, file.size()); }
    bool seek(qint64 pos) override { return file.seek(pos) && QIODevice::seek(pos); }

protected:
    qint64 readData(char *data, qint64 maxlen) override { return file.read(data, maxlen); }
    qint64 writeData(const char *data, qint64 len) override
    {
        static const QByteArray zeros(64 * 1024, '\0');
        qint64 done = 0;
        while (done < len) {
            const qint64 n = qMin<qint64>(len - done, zeros.size());
            const bool hole =
                n == zeros.size() && std::memcmp(data + done, zeros.constData(), n) == 0;
            if (hole ? !file.seek(file.pos() + n) : file.write(data + done, n) != n)
                return done ? done : -1;
            done += n;
        }
        end = qMax(end, file.pos());
        return done;
    }

private:
    QFile file;
    qint64 end = 0;
};

} // namespace MoxTest

#endif
