#ifndef MOXLOCALFILE_P_H
#define MOXLOCALFILE_P_H

#include <QByteArray>
#include <QString>

// A local regular file read from start to end by addLocalFile() and
// addLocalDirectory(): open() and read() alone, as the entry was stat()ed
// just before (QFile stats the open file twice more). Errors read as
// QFile's.
class MoxLocalFile
{
public:
    MoxLocalFile() = default;
    ~MoxLocalFile();
    Q_DISABLE_COPY(MoxLocalFile)

    bool open(const QString &path);
    // Up to size bytes at the position; 0 at the end, -1 on an error.
    qint64 read(char *data, qint64 size);
    // Fills data from the position; a short read is filled up with zeros
    // and returns why it was short, else an empty string.
    QString readFilled(QByteArray &data);
    // As readFilled(), from offset, leaving the position and this object
    // as they are: threads may read pieces of one file at once.
    QString readFilledAt(QByteArray &data, qint64 offset) const;
    QString errorString() const { return error; }

private:
    int fd = -1;
    QString error;
};

#endif
