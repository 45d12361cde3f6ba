#include "zip/moxzipmemberdevice_p.h"

#include "core/moxlimitediodevice_p.h"
#include "zip/moxzipmethoddecoder_p.h"

#include <QCoreApplication>

#include <zlib.h>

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
    // Encrypted data would decode to noise, or fail as damaged.
    if (m.encrypted) {
        *error = tr("%1 is encrypted; encrypted members cannot be read").arg(m.path);
        return nullptr;
    }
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
    auto *device = new MoxZipMemberDevice(decoded, m);
    if (!device->open(QIODevice::ReadOnly)) {
        *error = device->errorString();
        delete device;
        return nullptr;
    }
    return device;
}

MoxZipMemberDevice::MoxZipMemberDevice(QIODevice *decoded, const Member &member)
    : decoded(decoded), length(member.size), path(member.path), expectedCrc(member.crc)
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
    addToCrc(data, pos(), got);
    if (pos() + got == length && !checkEnd())
        return -1;
    return got;
}

// Only bytes that continue the run from the start count: after a seek
// ahead, the CRC-32 stays unchecked unless a later read covers the gap.
void MoxZipMemberDevice::addToCrc(const char *data, qint64 at, qint64 size)
{
    if (at > crcLength || at + size <= crcLength)
        return;
    const qint64 skip = crcLength - at;
    crc =
        quint32(::crc32_z(crc, reinterpret_cast<const Bytef *>(data + skip), size_t(size - skip)));
    crcLength = at + size;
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
// are handed out: nothing decodes beyond it, and the contents, when read
// whole, have the recorded CRC-32.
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
    if (crcLength == length && crc != expectedCrc)
        return fail(
            tr("The contents of %1 do not match their CRC-32 (%2 instead of %3): the member "
               "is damaged")
                .arg(path)
                .arg(crc, 8, 16, QLatin1Char('0'))
                .arg(expectedCrc, 8, 16, QLatin1Char('0')));
    return true;
}

bool MoxZipMemberDevice::fail(const QString &message)
{
    failed = true;
    setErrorString(message);
    return false;
}
