// Folder decoding: the coders of a folder form a small graph (bind pairs tie
// an input stream of one coder to the output stream of another, packed
// streams feed the remaining inputs); the folder's output is the one output
// stream no bind pair consumes.
#include "sevenzip/mox7zip_p.h"

#include "core/moxarchive_p.h"
#include "core/moxarchivelog_p.h"
#include "sevenzip/mox7zipfolderreader_p.h"

#include <QCoreApplication>

namespace {
// The header grows with the bytes that really decode, by this much at first.
constexpr qint64 FirstHeaderBlock = 65536;
// As large as a header read unencoded may be.
constexpr quint64 MaxHeader = quint64(1) << 32;
} // namespace

bool Mox7ZipPrivate::folderLayout(const FolderWalk &walk, Mox7ZipFolderLayout *layout,
                                Mox7ZipFailure *error) const
{
    if (!walk.positionKnown()) {
        error->set(MoxArchive::TruncatedError,
                   tr("the packed data lies beyond the end of the archive"));
        return false;
    }
    layout->folder = walk.folder();
    layout->packOffset = walk.packOffset();
    layout->packSizes = walk.packSizes();
    layout->packCRCs = walk.packCRCs();
    layout->packCRCsDefined = walk.packCRCsDefined();
    return Mox7ZipFolderReader::check(*layout, q->device()->size(), error);
}

bool Mox7ZipPrivate::decodeHeaderFolders(QByteArray *decoded, Mox7ZipFailure *error)
{
    MoxProgressTracker &progress = MoxArchivePrivate::get(q)->progress;
    quint64 headerSize = 0;
    for (FolderWalk sizes(this); sizes.nextFolder();)
        headerSize += sizes.folder().folderUnpackSize();
    progress.setTotals(qint64(qMin<quint64>(headerSize, MaxHeader)), -1);
    FolderWalk walk(this);
    while (walk.nextFolder()) {
        Mox7ZipFolderLayout layout;
        if (!folderLayout(walk, &layout, error))
            return false;
        Mox7ZipFolderReader reader(q->device(), layout);
        const quint64 size = layout.folder.folderUnpackSize();
        quint64 done = 0;
        while (done < size) {
            const qint64 at = decoded->size();
            const quint64 step =
                qMin(size - done, qMax<quint64>(quint64(at), quint64(FirstHeaderBlock)));
            if (step > MaxHeader - quint64(at)) {
                error->set(MoxArchive::UnsupportedError, tr("Next header size is too big"));
                return false;
            }
            decoded->resize(qsizetype(at + qint64(step)));
            const qint64 got = reader.read(decoded->data() + at, qint64(step));
            if (got <= 0) {
                *error = reader.failure();
                return false;
            }
            decoded->resize(qsizetype(at + got));
            done += quint64(got);
            if (!progress.advance(got)) {
                error->set(MoxArchive::CancelledError, QString());
                return false;
            }
        }
    }
    if (walk.failed()) {
        error->set(MoxArchive::FormatError, tr("the folders do not match the streams"));
        return false;
    }
    return true;
}
