#include "kernels/memory_blocks_cache.h"

#include <cstdlib>
#include <limits>

#include "platform/large_buffer.h"

void* mbc_malloc(uint64_t size) {
    if (size > std::numeric_limits<size_t>::max()) return nullptr;
    return gw::allocateLargeBuffer(static_cast<size_t>(size));
}

void* mbc_calloc(uint64_t count, uint64_t size) {
    if (size != 0 && count > std::numeric_limits<size_t>::max() / size) return nullptr;
    if (count == 0 || size == 0) return std::calloc(1, 1);
    return std::calloc(static_cast<size_t>(count), static_cast<size_t>(size));
}

void mbc_free(void* block) { gw::releaseLargeBuffer(block); }

// The layer's cached render does not call this before each group: the blocks one group
// releases serve the next group's effects.
void mbc_reset() { gw::trimLargeBuffers(); }
