/*
 * Serves reads of one member by asking the source for a reader placed at the member's folder
 * offset plus the device's position, so a seek needs no work of its own. Reads that follow one
 * another from the start carry a running CRC along, which is compared at the end. The first
 * failure sticks: fail() records it, and readData gives -1 from then on.
 */
#include "sevenzip/mox7zipmemberdevice_p.h"

#include "sevenzip/mox7zipfolderreader_p.h"

#include <zlib.h>

#include <algorithm>

Mox7ZipMemberDevice::Mox7ZipMemberDevice(const Member &member) : member(member)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

Mox7ZipMemberDevice::~Mox7ZipMemberDevice() = default;

qint64 Mox7ZipMemberDevice::fail(const Mox7ZipFailure &failure)
{
    failed = true;
    lastFailure = failure;
    setErrorString(tr("Could not decode %1: %2").arg(member.path, failure.message));
    if (member.reportToArchive && member.contents->source)
        member.contents->source->reportFailure(member.path, failure);
    return -1;
}

qint64 Mox7ZipMemberDevice::readData(char *data, qint64 maxlen)
{
    if (failed)
        return -1;
    const qint64 at = pos();
    // The cap of 1 << 30 keeps the length within the uInt that crc32 takes.
    const qint64 wanted = std::min({maxlen, member.size - at, qint64(1) << 30});
    if (wanted <= 0)
        return 0;
    Mox7ZipFailure failure;
    Mox7ZipFolderReader *reader =
        member.contents->source
            ? member.contents->source->reader(member.contents->folder,
                                              member.folderOffset + quint64(at), &failure)
            : nullptr;
    if (!reader) {
        if (!failure.failed())
            failure.set(MoxArchive::IoError, tr("the packed data could not be read"));
        return fail(failure);
    }
    qint64 got = 0;
    while (got < wanted) {
        const qint64 n = reader->read(data + got, wanted - got);
        if (n < 0)
            return fail(reader->failure());
        if (n == 0)
            break;
        got += n;
    }
    if (at == 0) {
        crc = quint32(crc32(0L, nullptr, 0));
        crcLength = 0;
    }
    // A read elsewhere leaves the CRC alone: after bytes 0 to 99, one at 200 is not counted, but
    // one at 100 still is.
    if (at == crcLength) {
        crc = quint32(crc32(crc, reinterpret_cast<const Bytef *>(data), uInt(got)));
        crcLength += got;
    }
    if (at + got == member.size && member.crcDefined && crcLength == member.size &&
        crc != member.crc) {
        Mox7ZipFailure mismatch;
        mismatch.set(MoxArchive::FormatError, tr("CRC mismatch"));
        return fail(mismatch);
    }
    return got;
}

qint64 Mox7ZipMemberDevice::writeData(const char *, qint64)
{
    return -1;
}
