#include "compression/moxlzmaallocator_p.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__linux__) && defined(MADV_HUGEPAGE)
namespace {

constexpr size_t HugePage = size_t(2) << 20;
constexpr size_t SmallPage = 4096;
// In front of every block: its mapped length (0: from malloc). 64 bytes
// keep the caller's bytes as aligned as malloc's.
constexpr size_t Header = 64;

uintptr_t roundUp(uintptr_t v, size_t to)
{
    return (v + to - 1) / to * to;
}

void *withHeader(char *block, size_t mapped)
{
    *reinterpret_cast<size_t *>(block) = mapped;
    return block + Header;
}

// A mapping of at least size bytes that starts on a huge-page boundary, so
// that every whole 2 MiB of it can be a huge page.
void *mapAligned(size_t size)
{
    const size_t wanted = size_t(roundUp(size, SmallPage));
    const size_t length = wanted + HugePage;
    void *raw = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const uintptr_t base = uintptr_t(raw);
    const uintptr_t start = roundUp(base, HugePage);
    if (start > base)
        munmap(raw, start - base);
    if (base + length > start + wanted)
        munmap(reinterpret_cast<void *>(start + wanted), base + length - (start + wanted));
    // Refused (huge pages off), the mapping still serves with small pages.
    madvise(reinterpret_cast<void *>(start), wanted, MADV_HUGEPAGE);
    return withHeader(reinterpret_cast<char *>(start), wanted);
}

void *allocate(void *, size_t nmemb, size_t size)
{
    if (size != 0 && nmemb > (SIZE_MAX - Header - 2 * HugePage) / size)
        return nullptr;
    const size_t bytes = nmemb * size + Header;
    if (bytes >= HugePage)
        return mapAligned(bytes);
    char *block = static_cast<char *>(std::malloc(bytes));
    return block ? withHeader(block, 0) : nullptr;
}

void release(void *, void *ptr)
{
    if (!ptr)
        return;
    char *block = static_cast<char *>(ptr) - Header;
    const size_t mapped = *reinterpret_cast<size_t *>(block);
    if (mapped)
        munmap(block, mapped);
    else
        std::free(block);
}

const lzma_allocator allocator = {allocate, release, nullptr};

} // namespace

const lzma_allocator *MoxLzmaAllocator::hugePages()
{
    return &allocator;
}
#else
const lzma_allocator *MoxLzmaAllocator::hugePages()
{
    return nullptr;
}
#endif
