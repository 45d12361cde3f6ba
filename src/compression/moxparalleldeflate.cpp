/*
 * Turns its input into one raw deflate stream by cutting it into 1 MiB blocks, deflating them on a
 * thread pool and joining the results in input order. compress() gathers bytes in current,
 * submit() queues a block along with its task, and handOut() copies finished output from the front
 * of the queue. The last 32 KiB of a block prime the next one, so no block has to wait for its
 * predecessor's output. A worker owns its block's results until the block's future is ready; the
 * queue, the tail and the counters belong to the thread that calls compress().
 */
#include "compression/moxparalleldeflate_p.h"

#include <cstring>
#include <zlib.h>

bool moxDeflatePiece(QByteArrayView data, QByteArrayView dictionary, bool last, QByteArray *out,
                     int level)
{
    z_stream zs = {};
    if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    bool ok = dictionary.isEmpty() ||
              deflateSetDictionary(&zs, reinterpret_cast<const Bytef *>(dictionary.data()),
                                   uInt(dictionary.size())) == Z_OK;
    // Room for the whole piece and the flush marker in one call, usually.
    out->resize(qsizetype(deflateBound(&zs, uLong(data.size()))) + 64);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out->data());
    zs.avail_out = uInt(out->size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    while (ok) {
        const int rc = deflate(&zs, flush);
        if (rc == Z_STREAM_ERROR) {
            ok = false;
            break;
        }
        // A sync flush is complete only if output room is left over, as a full buffer may mean
        // that zlib still holds bytes back. The last piece runs until Z_STREAM_END instead.
        if (last ? rc == Z_STREAM_END : zs.avail_in == 0 && zs.avail_out > 0)
            break;
        // resize() can move the bytes, so next_out is rebuilt from the count written so far.
        const qsizetype used = qsizetype(zs.total_out);
        out->resize(out->size() * 2);
        zs.next_out = reinterpret_cast<Bytef *>(out->data()) + used;
        zs.avail_out = uInt(out->size() - used);
    }
    out->resize(qsizetype(zs.total_out));
    out->squeeze();
    deflateEnd(&zs);
    return ok;
}

// The queue limit keeps memory bounded: 4 threads allow 10 blocks in flight.
MoxParallelDeflate::MoxParallelDeflate(int threads, int level)
    : maxInFlight(size_t(2 * threads + 2)), level(level)
{
    pool.setMaxThreadCount(threads);
    current.reserve(BlockSize);
}

MoxParallelDeflate::~MoxParallelDeflate()
{
    // Queued tasks reach their blocks by plain pointer, so they must end before the queue that
    // owns the blocks is destroyed.
    pool.waitForDone();
}

void MoxParallelDeflate::submit(bool last)
{
    auto block = std::make_shared<Block>();
    block->data = current;
    block->dictionary = tail;
    block->size = current.size();
    // The tail must be taken before current is cleared; it is the dictionary of the next block.
    tail = current.right(DictionarySize);
    current.clear();
    current.reserve(BlockSize);
    // The task holds the block by pointer: the block holds the task's
    // future, and leaves the queue only once the task is done.
    auto task = std::make_shared<std::packaged_task<void()>>([block = block.get(), last,
                                                              level = level] {
        block->crc = quint32(crc32_z(0, reinterpret_cast<const Bytef *>(block->data.constData()),
                                     size_t(block->data.size())));
        block->ok = moxDeflatePiece(block->data, block->dictionary, last, &block->out, level);
        block->data = QByteArray();
        block->dictionary = QByteArray();
    });
    block->done = task->get_future();
    blocks.push_back(block);
    lastSubmitted = last;
    // The pool takes a copyable callable and a packaged_task can only be moved, hence the shared
    // pointer.
    pool.start([task] { (*task)(); });
}

void MoxParallelDeflate::handOut(char **out, uint *outAvailable, Wait wait)
{
    while (!blocks.empty() && *outAvailable > 0 && !failed) {
        Block &front = *blocks.front();
        if (wait == Wait::None &&
            front.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        front.done.wait();
        if (!front.ok) {
            failed = true;
            return;
        }
        const uint n = uint(qMin<qsizetype>(*outAvailable, front.out.size() - outPos));
        memcpy(*out, front.out.constData() + outPos, n);
        *out += n;
        *outAvailable -= n;
        outPos += n;
        if (outPos < front.out.size())
            return;
        // Joining two CRCs needs the uncompressed length of the second. A block counts only when
        // its last output byte is out, so crc() and totalIn() cover the whole input only after
        // End.
        crcSoFar = quint32(crc32_combine(crcSoFar, front.crc, z_off_t(front.size)));
        inSoFar += quint64(front.size);
        outPos = 0;
        blocks.pop_front();
        // With room for a block, the caller submits more before waiting
        // again, so that the workers stay busy.
        if (wait == Wait::ForOne)
            wait = Wait::None;
    }
}

MoxFilterBase::Result MoxParallelDeflate::compress(const char **in, uint *inAvailable, char **out,
                                                   uint *outAvailable, bool finish)
{
    // A full block goes as one that does not end the stream; when the input
    // ends right behind it, an empty last block does.
    const auto makeRoom = [&] {
        if (blocks.size() >= maxInFlight)
            handOut(out, outAvailable, Wait::ForOne);
        return blocks.size() < maxInFlight;
    };
    while (*inAvailable > 0 && !failed) {
        // A full block stays in current until more input or finish arrives. An input of 2.5 MiB
        // gives two full blocks and a last one of 0.5 MiB.
        if (current.size() == BlockSize) {
            // No input has been taken for this round yet, so after an Ok the next call, with new
            // output room, resumes at the same point.
            if (!makeRoom())
                return failed ? MoxFilterBase::Error : MoxFilterBase::Ok;
            submit(false);
        }
        const uint n = uint(qMin<qsizetype>(*inAvailable, BlockSize - current.size()));
        current.append(*in, n);
        *in += n;
        *inAvailable -= n;
    }
    if (finish && !lastSubmitted && !failed) {
        if (!makeRoom())
            return failed ? MoxFilterBase::Error : MoxFilterBase::Ok;
        if (current.size() == BlockSize) {
            submit(false);
            if (!makeRoom())
                return failed ? MoxFilterBase::Error : MoxFilterBase::Ok;
        }
        submit(true);
    }
    handOut(out, outAvailable, finish ? Wait::ForAll : Wait::None);
    if (failed)
        return MoxFilterBase::Error;
    return lastSubmitted && blocks.empty() ? MoxFilterBase::End : MoxFilterBase::Ok;
}
