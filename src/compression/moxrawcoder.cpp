/*
 * Sets up the raw codecs by method and runs whole buffers through them. Decoders and encoders
 * alike come from prepared(), which picks the filter class, gives it its flags and level and then
 * calls init(); a refusal there becomes a null pointer. encode() drives such a filter with
 * encodeAll() until the stream ends, while encoder() and decoder() leave the driving to the
 * caller. The two size queries at the end ask liblzma about a preset without coding anything.
 */
#include "compression/moxrawcoder_p.h"

#include "compression/moxbzip2filter_p.h"
#include "compression/moxcompressionlevel_p.h"
#include "compression/moxgzipfilter_p.h"
#include "compression/moxrawdecoderdevice_p.h"
#include "compression/moxxzfilter_p.h"

#include <QIODevice>

#include <lzma.h>

using MoxRawCoder::Method;

namespace {
// Output moves out of the encoder in blocks of this size.
constexpr int EncodeBlock = 65536;
// Filters count in uint/int; larger input is handed over in pieces.
constexpr qsizetype MaxFeed = qsizetype(1) << 30;

// LZMA1 properties for MoxXzFilter::LzmaSized: the five bytes, then the
// 64-bit LE size.
QList<unsigned char> withSize(const QList<unsigned char> &properties, qint64 size)
{
    // Cutting to five bytes puts the size at offset 5 whatever follows in properties. A size of
    // 1000 (0x3E8) appends E8 03 and six zero bytes.
    QList<unsigned char> sized = properties.mid(0, 5);
    for (int i = 0; i < 8; ++i)
        sized.append((unsigned char)(quint64(size) >> (8 * i)));
    return sized;
}

// The filter for method, set up for mode (QIODevice::ReadOnly or WriteOnly);
// null when it refuses the set-up.
std::unique_ptr<MoxFilterBase> prepared(Method method, int mode,
                                        const QList<unsigned char> &properties, qint64 size = -1,
                                        int level = -1)
{
    switch (method) {
    case Method::Deflate:
    case Method::BZip2: {
        std::unique_ptr<MoxFilterBase> filter;
        if (method == Method::Deflate) {
            filter = std::make_unique<MoxGzipFilter>();
            filter->setFilterFlags(MoxFilterBase::RawData);
        } else {
            filter = std::make_unique<MoxBzip2Filter>();
        }
        // The flags and the level have to be in place before init(), which sets the coder up.
        filter->setCompressionLevel(level);
        if (!filter->init(mode))
            return nullptr;
        return filter;
    }
    case Method::Lzma:
    case Method::Lzma2: {
        auto filter = std::make_unique<MoxXzFilter>();
        filter->setCompressionLevel(level);
        bool ok;
        // Only Lzma looks at size. A negative one means unknown and leaves the properties as they
        // are; otherwise fewer than five bytes are refused, so that withSize() yields exactly 13.
        if (method == Method::Lzma2)
            ok = filter->init(mode, MoxXzFilter::Lzma2, properties);
        else if (size < 0)
            ok = filter->init(mode, MoxXzFilter::Lzma, properties);
        else
            ok = properties.size() >= 5 &&
                 filter->init(mode, MoxXzFilter::LzmaSized, withSize(properties, size));
        if (!ok)
            return nullptr;
        return filter;
    }
    }
    return nullptr;
}

// Runs a prepared encoder over in until the stream is complete. No writeHeader():
// the raw streams have none.
bool encodeAll(MoxFilterBase *filter, const QByteArray &in, QByteArray *out)
{
    QByteArray block(EncodeBlock, Qt::Uninitialized);
    qsizetype fed = 0;
    for (;;) {
        // The next piece goes in only once the filter has used up the previous one, as
        // setInBuffer() replaces the buffer. An input of 2.5 GiB is fed as 1, 1 and 0.5 GiB.
        if (filter->inBufferEmpty() && fed < in.size()) {
            const qsizetype n = qMin(MaxFeed, in.size() - fed);
            filter->setInBuffer(in.constData() + fed, uint(n));
            fed += n;
        }
        // finish is set only when the filter has taken the last byte, and stays set for the calls
        // that drain it. Empty input is finished from the first call.
        const bool finish = fed == in.size() && filter->inBufferEmpty();
        const int inBefore = filter->inBufferAvailable();
        filter->setOutBuffer(block.data(), EncodeBlock);
        const MoxFilterBase::Result r = filter->compress(finish);
        const int made = EncodeBlock - filter->outBufferAvailable();
        // Output is kept before the result is looked at, because the call that returns End can
        // still have produced bytes.
        out->append(block.constData(), made);
        if (r != MoxFilterBase::Ok)
            return r == MoxFilterBase::End;
        // A coder that takes nothing and gives nothing with an empty output
        // block never will; stop rather than spin.
        if (made == 0 && inBefore == filter->inBufferAvailable())
            return false;
    }
}
} // namespace

std::unique_ptr<MoxFilterBase>
MoxRawCoder::decoder(Method method, const QList<unsigned char> &properties, qint64 size)
{
    return prepared(method, QIODevice::ReadOnly, properties, size);
}

QIODevice *MoxRawCoder::decodingDevice(Method method, const QList<unsigned char> &properties,
                                       qint64 size, QIODevice *compressed)
{
    // The lambda copies the method, properties and size, so the device can build its decoder after
    // the caller's arguments are gone.
    return new MoxRawDecoderDevice([=] { return decoder(method, properties, size); }, compressed);
}

std::unique_ptr<MoxFilterBase> MoxRawCoder::encoder(Method method, int level)
{
    if (method == Method::Lzma)
        return nullptr;
    return prepared(method, QIODevice::WriteOnly, {}, -1, level);
}

bool MoxRawCoder::encode(Method method, const QByteArray &in, QByteArray *out, int level)
{
    out->clear();
    const std::unique_ptr<MoxFilterBase> filter =
        prepared(method, QIODevice::WriteOnly, {}, -1, level);
    if (!filter)
        return false;
    const bool ok = encodeAll(filter.get(), in, out);
    // terminate() stands first so that it runs even when encoding failed. Either failure empties
    // out, and the caller gets no partial stream.
    if (!filter->terminate() || !ok) {
        out->clear();
        return false;
    }
    return true;
}

quint32 MoxRawCoder::lzma2DictionarySize(int level)
{
    lzma_options_lzma options;
    const int preset =
        MoxCompressionLevel::nativeOrDefault(MoxCompressionLevel::Codec::Lzma, level);
    // lzma_lzma_preset() returns true on failure, when options cannot be used; liblzma's default
    // of 8 MiB stands in.
    if (lzma_lzma_preset(&options, uint32_t(preset)))
        return LZMA_DICT_SIZE_DEFAULT;
    return options.dict_size;
}

quint64 MoxRawCoder::lzma2EncoderMemory(int level)
{
    lzma_options_lzma options;
    const int preset =
        MoxCompressionLevel::nativeOrDefault(MoxCompressionLevel::Codec::Lzma, level);
    if (lzma_lzma_preset(&options, uint32_t(preset)))
        return 0;
    // The filter chain points to options, which must live until the query is done, and the
    // LZMA_VLI_UNKNOWN entry marks its end.
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const uint64_t usage = lzma_raw_encoder_memusage(filters);
    // liblzma reports an unusable chain as UINT64_MAX. It becomes 0, as for a refused preset, so
    // callers must read 0 as unknown and not as free.
    return usage == UINT64_MAX ? 0 : quint64(usage);
}
