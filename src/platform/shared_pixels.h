#pragma once
// Image buffers in shared memory, for pixels that cross between processes without a copy:
// the decode worker's large buffers are memory files whose descriptor it hands over, and the
// program maps what it receives. Both kinds go back to the system through releaseLargeBuffer
// (large_buffer.h), as every image buffer does.
#include <cstddef>

namespace gw {

// From now on the large blocks of allocateLargeBuffer are memory files (a decode worker's
// setting: its pixels are decoded straight into what it hands over).
void allocateLargeBuffersShared();

// The memory file holding the block that starts at p, or -1 when it is not one; bytes is set
// to its length. The descriptor stays the block's.
int sharedBufferDescriptor(const void* p, size_t* bytes);

// A memory file of bytes (not mapped), sealed against shrinking once written by the caller;
// -1 when there is no memory.
int createSharedMemoryFile(size_t bytes);

// Maps bytes of a received memory file as an image buffer, or null when the file is shorter
// than that, can still shrink (its pages could vanish under the reader) or cannot be mapped.
// The descriptor is not kept.
void* mapSharedBuffer(int fd, size_t bytes);

}  // namespace gw
