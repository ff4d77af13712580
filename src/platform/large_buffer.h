#pragma once
// Uninitialised buffers for whole images, released with free(). Large ones ask for huge
// pages: a first pass over a fresh 24-megapixel float image otherwise spends most of its
// time in page faults.
#include <cstddef>
#include <cstdlib>
#include <memory>

namespace gw {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Null when memory is short.
void* allocateLargeBuffer(size_t bytes);

template <class T>
std::unique_ptr<T, FreeDeleter> allocateBufferOf(size_t bytes) {
    return std::unique_ptr<T, FreeDeleter>(static_cast<T*>(allocateLargeBuffer(bytes)));
}

}  // namespace gw
