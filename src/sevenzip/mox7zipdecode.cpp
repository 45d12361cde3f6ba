// Folder decoding: the coders of a folder form a small graph (bind pairs tie
// an input stream of one coder to the output stream of another, packed
// streams feed the remaining inputs); the folder's output is the one output
// stream no bind pair consumes.
#include "sevenzip/mox7zip_p.h"

#include "core/moxarchivelog_p.h"
#include "sevenzip/mox7zipcoder_p.h"

#include <QCoreApplication>

#include <zlib.h>

#include <functional>

namespace {

quint32 crc32Of(const QByteArray &data)
{
    uLong crc = crc32(0L, nullptr, 0);
    qsizetype pos = 0;
    while (pos < data.size()) {
        const uInt n = uInt(qMin<qsizetype>(data.size() - pos, 1 << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef *>(data.constData() + pos), n);
        pos += n;
    }
    return quint32(crc);
}

} // namespace

bool Mox7ZipPrivate::packedRange(quint64 offset, quint64 size, Mox7ZipFailure *error) const
{
    const qint64 devSize = q->device()->size();
    if (offset > quint64(devSize) || size > quint64(devSize) - offset) {
        qCDebug(MOX_ARCHIVE_LOG).nospace()
            << "Failed read next size, should read " << size << ", read "
            << qMax<qint64>(0, devSize - qint64(qMin(offset, quint64(devSize))));
        error->set(MoxArchive::TruncatedError,
                   tr("the packed data lies beyond the end of the archive"));
        return false;
    }
    return true;
}

QByteArray Mox7ZipPrivate::decodeFolder(const FolderWalk &walk, Mox7ZipFailure *error)
{
    const Folder *folder = &walk.folder();
    if (!walk.positionKnown()) {
        error->set(MoxArchive::TruncatedError,
                   tr("the packed data lies beyond the end of the archive"));
        return QByteArray();
    }
    QList<Mox7ZipCoder::Input> packed;
    quint64 offset = walk.packOffset();
    for (const quint64 size : walk.packSizes()) {
        if (!packedRange(offset, size, error))
            return QByteArray();
        Mox7ZipCoder::Input input;
        input.device = q->device();
        input.offset = qint64(offset);
        input.size = qint64(size);
        packed.append(input);
        offset += size;
    }

    // Output stream -> coder; every coder here has one output stream.
    QList<int> firstIn;
    int ins = 0;
    for (const CoderInfo &c : folder->coders) {
        if (c.numOutStreams != 1) {
            error->set(MoxArchive::UnsupportedError, tr("unsupported coder layout"));
            return QByteArray();
        }
        firstIn.append(ins);
        ins += c.numInStreams;
    }
    QList<bool> running(folder->coders.size(), false);

    std::function<bool(int, QByteArray *)> produce = [&](int coderIndex, QByteArray *out) {
        if (running.at(coderIndex)) {
            // Coders that feed each other in a circle: no order decodes them.
            error->set(MoxArchive::FormatError, tr("unsupported coder layout"));
            return false;
        }
        running[coderIndex] = true;
        const CoderInfo &coder = folder->coders.at(coderIndex);
        QList<Mox7ZipCoder::Input> inputs;
        for (int j = 0; j < coder.numInStreams; ++j) {
            const quint64 in = quint64(firstIn.at(coderIndex) + j);
            const qsizetype p = folder->packedStreams.indexOf(in);
            if (p >= 0) {
                inputs.append(std::move(packed[p]));
                continue;
            }
            const qsizetype bind = folder->inIndexes.indexOf(in);
            Mox7ZipCoder::Input bound;
            if (bind < 0 || !produce(int(folder->outIndexes.at(bind)), &bound.bytes))
                return false;
            inputs.append(std::move(bound));
        }
        const quint64 outSize = folder->unpackSizes.value(coderIndex);
        if (!Mox7ZipCoder::decode(coder.methodID, coder.properties, inputs, outSize, out, error)) {
            qCDebug(MOX_ARCHIVE_LOG) << " decode error";
            return false;
        }
        return true;
    };

    QByteArray output;
    const int main = folder->mainOutStream();
    if (main < 0 || main >= folder->unpackSizes.size() || !produce(main, &output)) {
        if (!error->failed())
            error->set(MoxArchive::UnsupportedError, tr("unsupported coder layout"));
        return QByteArray();
    }
    if (folder->unpackCRCDefined && crc32Of(output) != folder->unpackCRC) {
        qCDebug(MOX_ARCHIVE_LOG) << "wrong crc";
        error->set(MoxArchive::FormatError, tr("CRC mismatch"));
        return QByteArray();
    }
    return output;
}

bool Mox7ZipPrivate::decodeHeaderFolders(QByteArray *decoded, Mox7ZipFailure *error)
{
    FolderWalk walk(this);
    while (walk.nextFolder()) {
        const QByteArray output = decodeFolder(walk, error);
        if (error->failed())
            return false;
        decoded->append(output);
    }
    if (walk.failed()) {
        error->set(MoxArchive::FormatError, tr("the folders do not match the streams"));
        return false;
    }
    return true;
}
