#ifndef MOXLZMAALLOCATOR_P_H
#define MOXLZMAALLOCATOR_P_H

#include <lzma.h>

// liblzma's encoders look their match finders' tables up at random: at
// preset 6 a 64 MiB binary tree and a 16 MiB hash over an 8 MiB window, so
// with 4 KiB pages nearly every lookup misses the TLB. Allocations of 2 MiB
// and more are mapped on their own and offered to the kernel for huge pages
// (transparent huge pages in "madvise" mode, the usual default); the rest
// come from malloc. The coded bytes do not depend on where the tables lie.
namespace MoxLzmaAllocator {

// The allocator for lzma_stream::allocator; thread-safe, as the
// multi-threaded encoder needs. Null where huge pages cannot be asked for:
// liblzma then uses malloc itself.
const lzma_allocator *hugePages();

} // namespace MoxLzmaAllocator

#endif
