/*
 * Allocates raw float pixel storage for the two layouts, rejecting sizes that are negative or
 * would overflow size_t before the allocator is asked, so callers see null in those cases too.
 */
#include "kernels/buffers.h"

#include <cstdlib>
#include <limits>

#include "platform/large_buffer.h"

namespace grfx {

namespace {
// Dividing the limit instead of multiplying the sizes keeps the test from wrapping; zero height
// skips the division.
bool byteSize(int64_t width, int64_t height, size_t pixelBytes, size_t& bytes) {
    if (width < 0 || height < 0) return false;
    const auto w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
    if (h != 0 && w > std::numeric_limits<size_t>::max() / h / pixelBytes) return false;
    bytes = static_cast<size_t>(w * h * pixelBytes);
    return true;
}
}  // namespace

template <>
float* allocPixels<pixel_t>(int64_t width, int64_t height) {
    size_t bytes = 0;
    if (!byteSize(width, height, sizeof(float) * 4, bytes)) return nullptr;
    return static_cast<float*>(gw::allocateLargeBuffer(bytes));
}

template <>
float* allocPixels<pixel_gray_t>(int64_t width, int64_t height) {
    size_t bytes = 0;
    if (!byteSize(width, height, sizeof(float), bytes)) return nullptr;
    return static_cast<float*>(mbc_malloc(bytes));
}

}  // namespace grfx
