#include "platform/base/Memory.h"

#include <malloc.h>

#include <cstdlib>

namespace zem::memory {

namespace {
// Large enough that the many small objects of a run stay in the arena, small enough that a
// growing list or result is mapped apart long before it matters.
constexpr int kMapApartFrom = 256 * 1024;
} // namespace

void tuneAllocator() {
    if (std::getenv("MALLOC_ARENA_MAX") || std::getenv("GLIBC_TUNABLES")) return;
    mallopt(M_ARENA_MAX, 1);
    // Setting the threshold also stops glibc from raising it after each large free.
    mallopt(M_MMAP_THRESHOLD, kMapApartFrom);
}

void releaseFreed() {
    malloc_trim(0);
}

} // namespace zem::memory
