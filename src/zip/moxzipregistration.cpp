// The ZIP format's entry in the library's table of formats.
#include <MoxArchive/moxzip.h>

#include "core/moxarchiveformat_p.h"
#include "zip/moxziprecords_p.h"

namespace {

using Private = MoxArchiveFormatPrivate;
using namespace MoxZipRecords;

// The end record: signature, four 16-bit counts and disk numbers, the
// central directory's size and offset, then the comment's length (at 20)
// and the comment, which ends the file.
constexpr qint64 EndRecordSize = 22;
constexpr qint64 MaxCommentSize = 0xFFFF;

// An archive starts with a local header, or is an empty one's end record.
// One behind other data (a self-extractor's program) is found from its end
// record, the last one that fits in the file; the reader then skips to the
// first local header.
Private::Evidence examine(const MoxArchiveFormatProbe &probe)
{
    const QByteArray &head = probe.head();
    if (head.size() >= 4) {
        const quint32 signature = get32(head.constData());
        if (signature == LocalHeaderSignature || signature == EndRecordSignature)
            return Private::Signature;
    }
    const QByteArray tail = probe.tail(EndRecordSize + MaxCommentSize);
    for (qsizetype at = tail.size() - EndRecordSize; at >= 0; --at) {
        const char *record = tail.constData() + at;
        if (get32(record) == EndRecordSignature &&
            at + EndRecordSize + get16(record + 20) <= tail.size())
            return Private::TrailingRecord;
    }
    return Private::NoEvidence;
}

} // namespace

const MoxArchiveFormatPrivate &moxZipFormat()
{
    static const Private format = {
        QStringLiteral("zip"),
        {{QStringLiteral("zip"), QStringLiteral("application/zip"), true}},
        {QStringLiteral("application/zip")},
        MoxArchiveFormat::Read | MoxArchiveFormat::Write | MoxArchiveFormat::Append |
            MoxArchiveFormat::OnDevice,
        [](const QString &fileName, const QString &) -> MoxArchive * {
            return new MoxZip(fileName);
        },
        [](QIODevice *device) -> MoxArchive * { return new MoxZip(device); },
        examine,
    };
    return format;
}
