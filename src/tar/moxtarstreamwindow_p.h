#ifndef MOXTARSTREAMWINDOW_P_H
#define MOXTARSTREAMWINDOW_P_H

#include <QCoreApplication>
#include <QIODevice>
#include <QString>

#include <functional>

class MoxTarBlockReader;

// The archive's device while a tar stream is read once from front to back:
// positions are those of the stream, and the contents of the current member
// are all it serves. It moves forward only, up to the end of that member's
// data, so the members' own devices (windows, sparse expansion) read it as
// they read a file; a read behind the stream's position, such as the data
// of an earlier member, fails with a message saying so.
class MoxTarStreamWindow : public QIODevice
{
    Q_OBJECT
public:
    // failure gives the message of a stream that could not be read on,
    // empty while it reads.
    MoxTarStreamWindow(MoxTarBlockReader *reader, std::function<QString()> failure);

    // Reads stop at end, the end of the current member's data.
    void setLimit(qint64 end) { limit = end; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return limit; }
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    bool failBehind(qint64 pos);

    MoxTarBlockReader *reader;
    std::function<QString()> failure;
    qint64 limit = 0;
};

#endif
