#include "zip/moxzipmemberdevice_p.h"

#include "core/moxlimitediodevice_p.h"
#include "zip/moxzipmethoddecoder_p.h"

#include <QCoreApplication>

#include <limits>

namespace {


// A size beyond what the data could hold is damage, and would cost an
// allocation of that size in QIODevice::readAll().
QString damageOf(const MoxZipMemberDevice::Member &m)
{
    if (m.method == 0 && m.compressedSize != m.size)
        return MoxZipMemberDevice::tr(
                   "%1 is stored in %2 bytes, but its size is recorded as %3 bytes: the member is "
                   "damaged")
            .arg(m.path)
            .arg(m.compressedSize)
            .arg(m.size);
    const qint64 ratio = MoxZipMethodDecoder::maxRatio(m.method);
    if (m.size / ratio > m.compressedSize || (m.compressedSize == 0 && m.size > 0))
        return MoxZipMemberDevice::tr(
                   "%1 is recorded as %2 bytes long, more than its %3 compressed bytes can hold: "
                   "the member is damaged")
            .arg(m.path)
            .arg(m.size)
            .arg(m.compressedSize);
    return QString();
}

} // namespace

QIODevice *MoxZipMemberDevice::create(QIODevice *archive, const Member &m, QString *error)
{
    // The reader refuses such members already; an entry may also have been
    // made by hand, or the archive's file may have shrunk since.
    const qint64 archiveSize =
        archive->isSequential() ? std::numeric_limits<qint64>::max() : archive->size();
    if (m.dataStart < 0 || m.dataStart > archiveSize || m.compressedSize < 0 ||
        m.compressedSize > archiveSize - m.dataStart || m.size < 0) {
        *error = tr("The data of %1 lies outside the archive").arg(m.path);
        return nullptr;
    }
    *error = damageOf(m);
    if (!error->isEmpty())
        return nullptr;
    QIODevice *decoded = m.compressedSize > 0 ? MoxZipMethodDecoder::open(archive, m, error)
                                              : new MoxLimitedIODevice(archive, m.dataStart, 0);
    if (!decoded)
        return nullptr;
    auto *device = new MoxZipMemberDevice(decoded, m.size, m.path);
    if (!device->open(QIODevice::ReadOnly)) {
        *error = device->errorString();
        delete device;
        return nullptr;
    }
    return device;
}

MoxZipMemberDevice::MoxZipMemberDevice(QIODevice *decoded, qint64 size, const QString &path)
    : decoded(decoded), length(size), path(path)
{}

bool MoxZipMemberDevice::decodes(int method, qint64 compressedSize)
{
    return MoxZipMethodDecoder::isSupported(method) || compressedSize == 0;
}

MoxZipMemberDevice::~MoxZipMemberDevice()
{
    delete decoded;
}

bool MoxZipMemberDevice::open(QIODevice::OpenMode mode)
{
    if ((mode & QIODevice::ReadWrite) != QIODevice::ReadOnly)
        return false;
    if (isOpen())
        return true;
    if (length == 0 && !checkEnd())
        return false;
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool MoxZipMemberDevice::isSequential() const
{
    return decoded->isSequential();
}

qint64 MoxZipMemberDevice::size() const
{
    return length;
}

bool MoxZipMemberDevice::seek(qint64 pos)
{
    if (pos < 0 || pos > length || !decoded->seek(pos))
        return false;
    return QIODevice::seek(pos);
}

qint64 MoxZipMemberDevice::readData(char *data, qint64 maxlen)
{
    if (failed)
        return -1;
    const qint64 wanted = qMin(maxlen, length - pos());
    if (wanted <= 0)
        return 0;
    const qint64 got = readDecoded(data, wanted);
    if (got < 0)
        return -1;
    if (got < wanted) {
        fail(tr("The contents of %1 are shorter than the %2 bytes the archive records")
                 .arg(path)
                 .arg(length));
        return -1;
    }
    if (pos() + got == length && !checkEnd())
        return -1;
    return got;
}

qint64 MoxZipMemberDevice::writeData(const char *, qint64)
{
    return -1;
}

// Short reads of the decoder are not the end: only 0 is.
qint64 MoxZipMemberDevice::readDecoded(char *data, qint64 wanted)
{
    qint64 done = 0;
    while (done < wanted) {
        const qint64 got = decoded->read(data + done, wanted - done);
        if (got < 0) {
            fail(tr("Could not read the contents of %1: %2").arg(path, decoded->errorString()));
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

// What must hold once the recorded size is reached, before its last bytes
// are handed out: nothing decodes beyond it.
bool MoxZipMemberDevice::checkEnd()
{
    char beyond;
    const qint64 got = decoded->read(&beyond, 1);
    if (got > 0)
        return fail(tr("The contents of %1 are longer than the %2 bytes the archive records")
                        .arg(path)
                        .arg(length));
    if (got < 0)
        return fail(tr("Could not read the contents of %1: %2").arg(path, decoded->errorString()));
    return true;
}

bool MoxZipMemberDevice::fail(const QString &message)
{
    failed = true;
    setErrorString(message);
    return false;
}
