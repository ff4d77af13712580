#pragma once
// Image buffers in memory files, for pixels that cross between processes where one may not
// read the other's memory: the decode worker copies them into a memory file whose descriptor
// it hands over, and the program maps what it receives. A mapped buffer goes back to the
// system through releaseLargeBuffer (large_buffer.h), as every image buffer does.
#include <cstddef>

namespace gw {

// A memory file of bytes (not mapped), sealed against shrinking once written by the caller;
// -1 when there is no memory.
int createSharedMemoryFile(size_t bytes);

// Maps bytes of a received memory file as an image buffer, or null when the file is shorter
// than that, can still shrink (its pages could vanish under the reader) or cannot be mapped.
// The descriptor is not kept.
void* mapSharedBuffer(int fd, size_t bytes);

}  // namespace gw
