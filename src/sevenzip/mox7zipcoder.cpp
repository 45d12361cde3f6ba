#include "sevenzip/mox7zipcoder_p.h"

#include "compression/moxrawcoder_p.h"
#include "sevenzip/mox7zipbcj2_p.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QtEndian>

#include <lzma.h>

#include <memory>

namespace {

enum class Kind { Copy, Lzma, Lzma2, Bzip2, Deflate, LzmaFilter, Bcj2, Unsupported, Encrypted };

struct Method
{
    quint64 id;
    const char *name;
    Kind kind;
    lzma_vli lzmaFilter; // for LzmaFilter: the liblzma filter that does the work
};

#ifndef LZMA_FILTER_ARM64
#define LZMA_FILTER_ARM64 LZMA_VLI_C(0x0A)
#endif
#ifndef LZMA_FILTER_RISCV
#define LZMA_FILTER_RISCV LZMA_VLI_C(0x0B)
#endif

// One row per 7z method id. The branch converters and Delta run through
// liblzma, which may lack some of them; that is checked when they are used.
const Method methods[] = {
    {0x00, "Copy", Kind::Copy, 0},
    {0x21, "LZMA2", Kind::Lzma2, 0},
    {0x030101, "LZMA", Kind::Lzma, 0},
    {0x040108, "Deflate", Kind::Deflate, 0},
    {0x040202, "BZip2", Kind::Bzip2, 0},
    {0x03, "Delta", Kind::LzmaFilter, LZMA_FILTER_DELTA},
    {0x03030103, "BCJ", Kind::LzmaFilter, LZMA_FILTER_X86},
    {0x0303011B, "BCJ2", Kind::Bcj2, 0},
    {0x03030205, "PPC", Kind::LzmaFilter, LZMA_FILTER_POWERPC},
    {0x03030401, "IA64", Kind::LzmaFilter, LZMA_FILTER_IA64},
    {0x03030501, "ARM", Kind::LzmaFilter, LZMA_FILTER_ARM},
    {0x03030701, "ARMT", Kind::LzmaFilter, LZMA_FILTER_ARMTHUMB},
    {0x03030805, "SPARC", Kind::LzmaFilter, LZMA_FILTER_SPARC},
    {0x0A, "ARM64", Kind::LzmaFilter, LZMA_FILTER_ARM64},
    {0x0B, "RISCV", Kind::LzmaFilter, LZMA_FILTER_RISCV},
    {0x030401, "PPMD", Kind::Unsupported, 0},
    {0x040109, "Deflate64", Kind::Unsupported, 0},
    {0x06F10701, "7zAES", Kind::Encrypted, 0},
};

const Method *findMethod(quint64 id)
{
    for (const Method &m : methods) {
        if (m.id == id)
            return &m;
    }
    return nullptr;
}

constexpr qsizetype MaxChunk = 1 << 30; // the filter contract counts in int
// Output is asked for in windows of this size, so the copy out of the
// decoder's dictionary happens while the bytes are still in the cache.
constexpr qsizetype OutWindow = 2 << 20;

// Drives a decoding filter over the whole input into at most outSize bytes,
// growing the output only as bytes really come out. With restartOnEnd a
// stream end followed by more input starts the next stream (bzip2 streams
// may be concatenated).
bool driveFilter(MoxFilterBase *filter, Mox7ZipCoder::Input &in, quint64 outSize, bool restartOnEnd,
                 QByteArray *out, Mox7ZipFailure *error, quint64 *producedOut)
{
    constexpr qint64 DeviceChunk = 1 << 20;
    qint64 inPos = 0;
    QByteArray chunk;
    const char *current = nullptr; // the buffer handed to the filter, and its length
    qint64 currentLength = 0;
    auto feed = [&] {
        if (in.device) {
            const qint64 n = qMin(DeviceChunk, in.size - inPos);
            in.device->seek(in.offset + inPos);
            chunk = in.device->read(n);
            if (chunk.size() != n)
                return false;
            current = chunk.constData();
            currentLength = n;
        } else {
            current = in.bytes.constData() + inPos;
            currentLength = qMin<qint64>(MaxChunk, in.bytes.size() - inPos);
        }
        filter->setInBuffer(current, uint(currentLength));
        inPos += currentLength;
        return true;
    };
    const qint64 inSize = in.length();
    out->clear();
    if (!feed()) {
        error->set(MoxArchive::IoError, Mox7ZipCoder::tr("the packed data could not be read"));
        return false;
    }
    quint64 produced = 0;
    int stalls = 0;
    while (produced < outSize) {
        if (filter->inBufferEmpty() && inPos < inSize && !feed()) {
            out->clear();
            error->set(MoxArchive::IoError, Mox7ZipCoder::tr("the packed data could not be read"));
            return false;
        }
        if (quint64(out->size()) == produced) {
            const quint64 grown = qMax<quint64>(produced * 2, 65536);
            out->resize(qsizetype(qMin(outSize, grown)));
        }
        const qsizetype room = qMin<qsizetype>(out->size() - qsizetype(produced), OutWindow);
        filter->setOutBuffer(out->data() + produced, uint(room));
        const int inBefore = filter->inBufferAvailable();
        const MoxFilterBase::Result r = filter->uncompress();
        const qsizetype made = room - filter->outBufferAvailable();
        const int used = inBefore - filter->inBufferAvailable();
        produced += quint64(made);
        *producedOut = produced;
        if (r == MoxFilterBase::Error) {
            out->clear();
            error->set(MoxArchive::FormatError, Mox7ZipCoder::tr("data error"));
            return false;
        }
        const bool inputLeft = !filter->inBufferEmpty() || inPos < inSize;
        if (r == MoxFilterBase::End) {
            if (!restartOnEnd || !inputLeft || produced >= outSize)
                break;
            const int remaining = filter->inBufferAvailable();
            if (!filter->init(QIODevice::ReadOnly))
                break;
            filter->setInBuffer(current + currentLength - remaining, uint(remaining));
            continue;
        }
        if (made == 0 && used == 0) {
            if (!inputLeft || ++stalls > 2)
                break;
        } else {
            stalls = 0;
        }
    }
    out->resize(qsizetype(produced));
    if (produced < outSize) {
        out->clear();
        error->set(MoxArchive::FormatError, Mox7ZipCoder::tr("the data ends early"));
        return false;
    }
    return true;
}

bool runFilter(std::unique_ptr<MoxFilterBase> filter, Mox7ZipCoder::Input &in, quint64 outSize,
               bool restartOnEnd, QByteArray *out, Mox7ZipFailure *error,
               quint64 *producedOut = nullptr)
{
    quint64 produced = 0;
    const bool ok = driveFilter(filter.get(), in, outSize, restartOnEnd, out, error,
                                producedOut ? producedOut : &produced);
    filter->terminate();
    return ok;
}

quint32 lzma2DictionarySize(int byte)
{
    return quint32(2 | (byte & 1)) << (byte / 2 + 11);
}

// The dictionary a decoder sets up is allocated in full at once. It never
// needs to be larger than what it is to produce, nor, for real data, far
// larger than its input could produce: a hostile header can claim both a
// huge dictionary and a huge output for a few bytes of input.
quint64 dictionaryFor(quint64 wanted, quint64 outSize, quint64 limit)
{
    return qMax<quint64>(qMin(wanted, qMin(outSize, limit)), 4096);
}

QList<unsigned char> lzmaProperties(QList<unsigned char> props, quint64 outSize, quint64 limit)
{
    const quint32 dict = qFromLittleEndian<quint32>(props.constData() + 1);
    const quint64 used = dictionaryFor(dict, outSize, limit);
    if (used < dict) {
        for (int i = 0; i < 4; ++i)
            props[1 + i] = uchar(quint32(used) >> (8 * i));
    }
    return props;
}

QList<unsigned char> lzma2Properties(QList<unsigned char> props, quint64 outSize, quint64 limit)
{
    if (props.at(0) > 40)
        return props; // refused by the decoder
    const quint64 used = dictionaryFor(lzma2DictionarySize(props.at(0)), outSize, limit);
    int byte = 0;
    while (byte < 40 && lzma2DictionarySize(byte) < used)
        ++byte;
    if (byte < props.at(0))
        props[0] = uchar(byte);
    return props;
}

// How much one input byte may give before a larger dictionary is set up.
constexpr quint64 PlausibleRatio = 256;
constexpr quint64 MinimumDictionary = 4 << 20;

bool decodeLzma(MoxRawCoder::Method method, const QList<unsigned char> &properties,
                Mox7ZipCoder::Input &in, quint64 outSize, QByteArray *out, Mox7ZipFailure *error)
{
    const bool lzma1 = method == MoxRawCoder::Method::Lzma;
    if ((lzma1 && properties.size() < 5) || (!lzma1 && properties.isEmpty())) {
        error->set(MoxArchive::FormatError, Mox7ZipCoder::tr("invalid coder properties"));
        return false;
    }
    // First with a dictionary that fits the input; only a stream that really
    // decodes beyond it, and then fails, is decoded again with the full one.
    const quint64 plausible = qMax(MinimumDictionary, quint64(in.length()) * PlausibleRatio);
    for (quint64 limit : {plausible, ~quint64(0)}) {
        const QList<unsigned char> props = lzma1 ? lzmaProperties(properties, outSize, limit)
                                                 : lzma2Properties(properties, outSize, limit);
        const QList<unsigned char> full = lzma1 ? lzmaProperties(properties, outSize, ~quint64(0))
                                                : lzma2Properties(properties, outSize, ~quint64(0));
        std::unique_ptr<MoxFilterBase> filter = MoxRawCoder::decoder(method, props);
        if (!filter) {
            error->set(MoxArchive::FormatError, Mox7ZipCoder::tr("invalid coder properties"));
            return false;
        }
        quint64 produced = 0;
        if (runFilter(std::move(filter), in, outSize, false, out, error, &produced)) {
            *error = Mox7ZipFailure();
            return true;
        }
        const quint64 dictionary = lzma1 ? qFromLittleEndian<quint32>(props.constData() + 1)
                                         : lzma2DictionarySize(props.at(0));
        if (props == full || produced <= dictionary)
            return false;
    }
    return false;
}

bool decodeWithFilter(MoxRawCoder::Method method, Mox7ZipCoder::Input &in, quint64 outSize,
                      QByteArray *out, Mox7ZipFailure *error)
{
    std::unique_ptr<MoxFilterBase> filter = MoxRawCoder::decoder(method, {});
    if (!filter) {
        error->set(MoxArchive::UnspecifiedError,
                   Mox7ZipCoder::tr("the decoder could not be set up"));
        return false;
    }
    return runFilter(std::move(filter), in, outSize, method == MoxRawCoder::Method::BZip2, out,
                     error);
}

// liblzma runs its branch converters and Delta only in front of LZMA or
// LZMA2, so the input is wrapped as LZMA2 uncompressed chunks (control byte
// 1 = stored with dictionary reset, 2 = stored; 16-bit big-endian size - 1;
// 0 ends the stream).
QByteArray storedLzma2(const QByteArray &in)
{
    constexpr qsizetype Chunk = 65536;
    QByteArray s;
    s.reserve(in.size() + (in.size() / Chunk + 1) * 3 + 1);
    for (qsizetype pos = 0; pos < in.size(); pos += Chunk) {
        const qsizetype n = qMin(Chunk, in.size() - pos);
        s.append(char(pos == 0 ? 0x01 : 0x02));
        s.append(char((n - 1) >> 8));
        s.append(char((n - 1) & 0xFF));
        s.append(in.constData() + pos, n);
    }
    s.append('\0');
    return s;
}

bool decodeLzmaFilter(const Method &method, const QList<unsigned char> &properties,
                      const QByteArray &in, quint64 outSize, QByteArray *out, Mox7ZipFailure *error)
{
    if (!lzma_filter_decoder_is_supported(method.lzmaFilter)) {
        error->set(MoxArchive::UnsupportedError,
                   Mox7ZipCoder::tr("the %1 filter is not available in this system's liblzma")
                       .arg(QLatin1String(method.name)));
        return false;
    }
    // These filters keep the length of their data.
    if (outSize != quint64(in.size())) {
        error->set(MoxArchive::FormatError, Mox7ZipCoder::tr("the data ends early"));
        return false;
    }
    lzma_options_delta delta = {};
    lzma_options_bcj bcj = {};
    void *options = nullptr;
    if (method.lzmaFilter == LZMA_FILTER_DELTA) {
        if (properties.size() != 1) {
            error->set(MoxArchive::FormatError, Mox7ZipCoder::tr("invalid coder properties"));
            return false;
        }
        delta.type = LZMA_DELTA_TYPE_BYTE;
        delta.dist = uint32_t(properties.at(0)) + 1;
        options = &delta;
    } else if (properties.size() == 4) {
        bcj.start_offset = qFromLittleEndian<quint32>(properties.constData());
        options = &bcj;
    } else if (!properties.isEmpty()) {
        error->set(MoxArchive::FormatError, Mox7ZipCoder::tr("invalid coder properties"));
        return false;
    }
    lzma_options_lzma lzma2 = {};
    lzma2.dict_size = LZMA_DICT_SIZE_MIN;
    const lzma_filter chain[] = {
        {method.lzmaFilter, options}, {LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&strm, chain) != LZMA_OK) {
        error->set(MoxArchive::UnspecifiedError,
                   Mox7ZipCoder::tr("the decoder could not be set up"));
        return false;
    }
    const QByteArray wrapped = storedLzma2(in);
    out->resize(in.size());
    strm.next_in = reinterpret_cast<const uint8_t *>(wrapped.constData());
    strm.avail_in = size_t(wrapped.size());
    strm.next_out = reinterpret_cast<uint8_t *>(out->data());
    strm.avail_out = size_t(out->size());
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK && strm.avail_out > 0)
        ret = lzma_code(&strm, LZMA_FINISH);
    const bool ok = strm.avail_out == 0 && (ret == LZMA_OK || ret == LZMA_STREAM_END);
    lzma_end(&strm);
    if (!ok) {
        out->clear();
        error->set(MoxArchive::FormatError, Mox7ZipCoder::tr("data error"));
    }
    return ok;
}

bool decodeBcj2(QList<Mox7ZipCoder::Input> &inputs, quint64 outSize, QByteArray *out,
                Mox7ZipFailure *error)
{
    Mox7ZipBcj2Decoder decoder(inputs.at(0).bytes, inputs.at(1).bytes, inputs.at(2).bytes,
                               inputs.at(3).bytes);
    if (!decoder.decode(outSize, out) || quint64(out->size()) != outSize) {
        out->clear();
        error->set(MoxArchive::FormatError, Mox7ZipCoder::tr("damaged BCJ2 data"));
        return false;
    }
    return true;
}

} // namespace

bool Mox7ZipCoder::Input::load(Mox7ZipFailure *error)
{
    if (!device)
        return true;
    device->seek(offset);
    bytes = device->read(size);
    device = nullptr;
    if (bytes.size() != size) {
        bytes.clear();
        error->set(MoxArchive::IoError, Mox7ZipCoder::tr("the packed data could not be read"));
        return false;
    }
    return true;
}

int Mox7ZipCoder::inputCount(quint64 methodId)
{
    const Method *m = findMethod(methodId);
    if (!m || m->kind == Kind::Unsupported || m->kind == Kind::Encrypted)
        return -1;
    return m->kind == Kind::Bcj2 ? 4 : 1;
}

QString Mox7ZipCoder::describe(quint64 methodId)
{
    const QString hex = QString::number(methodId, 16).toUpper();
    const QString id = hex.size() % 2 ? QLatin1Char('0') + hex : hex;
    const Method *m = findMethod(methodId);
    // An unknown one follows "method" in the messages.
    if (!m)
        return tr("with id %1").arg(id);
    return tr("%1 (method id %2)").arg(QLatin1String(m->name), id);
}

bool Mox7ZipCoder::decode(quint64 methodId, const QList<unsigned char> &properties,
                          QList<Input> &inputs, quint64 outSize, QByteArray *out,
                          Mox7ZipFailure *error)
{
    const Method *m = findMethod(methodId);
    if (!m || m->kind == Kind::Unsupported) {
        error->set(MoxArchive::UnsupportedError,
                   tr("unsupported compression method %1").arg(describe(methodId)));
        return false;
    }
    if (m->kind == Kind::Encrypted) {
        error->set(MoxArchive::UnsupportedError,
                   tr("encrypted data is not supported (%1)").arg(describe(methodId)));
        return false;
    }
    if (inputs.size() != inputCount(methodId)) {
        error->set(MoxArchive::UnsupportedError, tr("unsupported coder layout"));
        return false;
    }
    // Only the stream decoders read their input piece by piece.
    const bool streamed = m->kind == Kind::Lzma || m->kind == Kind::Lzma2 ||
                          m->kind == Kind::Bzip2 || m->kind == Kind::Deflate;
    if (!streamed) {
        for (Input &input : inputs) {
            if (!input.load(error))
                return false;
        }
    }
    Input &source = inputs[0];
    const QByteArray &in = source.bytes;
    switch (m->kind) {
    case Kind::Copy:
        if (quint64(in.size()) < outSize) {
            error->set(MoxArchive::FormatError, tr("the data ends early"));
            return false;
        }
        *out = quint64(in.size()) == outSize ? in : in.left(qsizetype(outSize));
        return true;
    case Kind::Lzma:
        return decodeLzma(MoxRawCoder::Method::Lzma, properties, source, outSize, out, error);
    case Kind::Lzma2:
        return decodeLzma(MoxRawCoder::Method::Lzma2, properties, source, outSize, out, error);
    case Kind::Bzip2:
        return decodeWithFilter(MoxRawCoder::Method::BZip2, source, outSize, out, error);
    case Kind::Deflate:
        return decodeWithFilter(MoxRawCoder::Method::Deflate, source, outSize, out, error);
    case Kind::LzmaFilter:
        return decodeLzmaFilter(*m, properties, in, outSize, out, error);
    case Kind::Bcj2:
        return decodeBcj2(inputs, outSize, out, error);
    case Kind::Unsupported:
    case Kind::Encrypted:
        break;
    }
    return false;
}
