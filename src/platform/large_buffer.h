#pragma once
// Uninitialised buffers for whole images. Large ones ask for huge pages: a first pass over a
// fresh 24-megapixel float image otherwise spends most of its time in page faults. Released
// with releaseLargeBuffer (free() is also safe) during a render, large blocks are kept for the
// next request they can hold instead of being faulted in and zeroed again.
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

namespace gw {

// Null when memory is short.
void* allocateLargeBuffer(size_t bytes);

// Takes any malloc'd block (null allowed). While a LargeBufferReuse is alive, a large block
// from allocateLargeBuffer is kept for the next request it can hold (up to four times larger
// than asked), as long as the blocks
// kept plus those in use stay within the most that was in use at once during the reuse.
void releaseLargeBuffer(void* p);

// Returns the kept blocks to the system now.
void trimLargeBuffers();

// Bytes of kept blocks waiting for reuse.
size_t keptLargeBufferBytes();

// Released large blocks are kept for reuse while at least one of these lives (a render); the
// last one to go returns the kept blocks to the system. Kept plus in-use blocks stay within
// the most that was in use at once since the oldest live one began: renders overlapping
// one another in a batch do not hold the busiest moment's pages for the whole batch.
class LargeBufferReuse {
public:
    LargeBufferReuse();
    ~LargeBufferReuse();
    LargeBufferReuse(const LargeBufferReuse&) = delete;
    LargeBufferReuse& operator=(const LargeBufferReuse&) = delete;

private:
    friend struct LargeBufferKeeper;
    size_t mostInUse_ = 0;  // the most in use at once since this one began
};

struct FreeDeleter {
    void operator()(void* p) const { releaseLargeBuffer(p); }
};

// Asks for huge pages on the whole 2 MB pages inside [p, p + bytes) of a block not touched
// yet (another allocator's): faulted in 2 MB at a time instead of 4 KB.
void adviseHugePages(void* p, size_t bytes);

// A block of fresh pages of its own (zero, on huge pages where they are whole), returned to
// the system when it goes: scratch that would otherwise be zero-filled and faulted in 4 KB at
// a time on one thread. data() is null when memory is short.
class ZeroedPages {
public:
    ZeroedPages() = default;
    explicit ZeroedPages(size_t bytes);
    ~ZeroedPages();
    ZeroedPages(ZeroedPages&& other) noexcept;
    ZeroedPages& operator=(ZeroedPages&& other) noexcept;
    void* data() const { return data_; }

private:
    void* data_ = nullptr;
    size_t bytes_ = 0;
};

// Faults the pages of [p, p + bytes) in, in parallel, ahead of their use: the first byte of
// every 4 KB page is set to zero (for an uninitialised block whose bytes mean nothing yet).
void faultInPages(void* p, size_t bytes);

// memcpy in parallel slices: one thread cannot fill a whole image's fresh pages, nor its
// memory bandwidth. The ranges must not overlap.
void copyLargeBuffer(void* dst, const void* src, size_t bytes);

// Memory the system can still hand out without swapping: MemAvailable, within the cgroup's
// limit when there is one. SIZE_MAX when unknown. Tools and tests may state it instead
// (0 returns to the system's figure).
size_t availableMemoryBytes();
void setAvailableMemoryBytes(size_t bytes);
// Why work on a photo (name, width x height pixels) that will hold about bytes at once does
// not fit in availableMemoryBytes(), in words for the user naming its size; empty when it
// fits or the room is unknown. A large job is refused with it before it allocates, so that it
// fails clearly instead of being killed for want of memory.
std::string memoryRefusalReason(const std::string& name, double width, double height, double bytes);

template <class T>
std::unique_ptr<T, FreeDeleter> allocateBufferOf(size_t bytes) {
    return std::unique_ptr<T, FreeDeleter>(static_cast<T*>(allocateLargeBuffer(bytes)));
}

}  // namespace gw
