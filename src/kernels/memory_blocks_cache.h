#pragma once
// Block allocator for large scratch buffers and gray results. Large requests get huge pages
// and released large blocks are kept for reuse (first-touch page faults dominated whole
// passes over fresh 24 MP buffers); the single entry point keeps large allocations in one place.
#include <cstddef>
#include <cstdint>

// Uninitialised block of size bytes, or null when the system cannot provide it.
void* mbc_malloc(uint64_t size);
// Zero-filled block of count*size bytes, or null (also when the product overflows).
void* mbc_calloc(uint64_t count, uint64_t size);
// Releases a block from mbc_malloc/mbc_calloc; null is accepted.
void mbc_free(void* block);
// Returns the large blocks kept for reuse to the system.
void mbc_reset();
