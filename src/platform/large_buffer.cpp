#include "platform/large_buffer.h"

#include <sys/mman.h>

namespace gw {

void* allocateLargeBuffer(size_t bytes) {
    constexpr size_t kHugePage = size_t(2) << 20;
    if (bytes < 4 * kHugePage) return std::malloc(bytes ? bytes : 1);
    size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (rounded < bytes) return nullptr;
    void* p = nullptr;
    if (posix_memalign(&p, kHugePage, rounded) != 0) return nullptr;
    madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

}  // namespace gw
