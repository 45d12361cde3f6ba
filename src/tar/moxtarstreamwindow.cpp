/*
 * Keeps two positions in step, the reader's and QIODevice's own: seek() moves both, and readData()
 * serves bytes only while they agree, cutting each request at the limit.
 */
#include "tar/moxtarstreamwindow_p.h"

#include "tar/moxtarblockreader_p.h"

MoxTarStreamWindow::MoxTarStreamWindow(MoxTarBlockReader *reader, std::function<QString()> failure)
    : reader(reader), failure(std::move(failure))
{}

bool MoxTarStreamWindow::failBehind(qint64 pos)
{
    setErrorString(QCoreApplication::translate(
                       "MoxTar", "Byte %1 of the archive is no longer there: it is read once, "
                                 "from front to back, and stands at byte %2")
                       .arg(pos)
                       .arg(reader->pos()));
    return false;
}

bool MoxTarStreamWindow::seek(qint64 pos)
{
    if (pos < reader->pos())
        return failBehind(pos);
    // Beyond the member lie the headers the reader has yet to read.
    if (pos > limit || !reader->skipTo(pos))
        return false;
    // Comes last, so pos() stays unchanged when the reader could not skip to the target.
    return QIODevice::seek(pos);
}

qint64 MoxTarStreamWindow::readData(char *data, qint64 maxlen)
{
    // QIODevice::pos() runs ahead of the reader by nothing: unbuffered.
    if (pos() != reader->pos()) {
        failBehind(pos());
        return -1;
    }
    // With limit 1000 and the reader at 900, a request for 512 bytes becomes 100; at 1000 it
    // becomes 0, the end of the data.
    const qint64 wanted = qMin(maxlen, limit - reader->pos());
    if (wanted <= 0)
        return 0;
    const qint64 got = reader->read(data, wanted);
    const QString reason = failure();
    // A short read counts as an error only when failure() gives a message; its bytes are then
    // given up.
    if (got < 0 || (got < wanted && !reason.isEmpty())) {
        setErrorString(!reason.isEmpty() ? reason
                                         : QCoreApplication::translate(
                                               "MoxTar", "The archive could not be read on"));
        return -1;
    }
    return got;
}

qint64 MoxTarStreamWindow::writeData(const char *, qint64)
{
    return -1;
}
