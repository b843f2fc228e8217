#include "platform/MemoryHints.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace plat {

void adviseLargeBlock(void *block, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only the 2 MiB-aligned span inside the block is advised, so no page the
    // block shares with other allocations changes.
    const uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t last = (begin + size) & ~(kHuge - 1);
    if (last > first) ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

}  // namespace plat
