#pragma once
// Owners for the kernels' raw buffers. ARGB buffers are 16-byte aligned and go back through
// gw::releaseLargeBuffer (free() also works); gray planes come from the block allocator and go
// back to it.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "kernels/memory_blocks_cache.h"
#include "platform/large_buffer.h"
#include "kernels/pixel.h"

namespace grfx {

struct FreeDeleter {
    void operator()(float* p) const noexcept { gw::releaseLargeBuffer(p); }
};
struct MbcDeleter {
    void operator()(float* p) const noexcept { mbc_free(p); }
};

// Raw allocation of width x height pixels of the layout: 16-byte aligned for ARGB (free()),
// mbc_malloc for gray (mbc_free). Null when the memory is not available.
template <class Pixel>
float* allocPixels(int64_t width, int64_t height);

// An owned buffer of width x height pixels of one layout.
template <class Pixel, class Deleter>
class PixelBuffer {
public:
    PixelBuffer() = default;
    // Allocates uninitialised pixels; throws std::bad_alloc when memory is short.
    PixelBuffer(int64_t width, int64_t height) : width_(width), height_(height) {
        data_.reset(allocPixels<Pixel>(width, height));
        if (!data_) throw std::bad_alloc();
    }
    // Takes ownership of a buffer a kernel returned (null allowed).
    static PixelBuffer adopt(float* data, int64_t width, int64_t height) {
        PixelBuffer b;
        b.data_.reset(data);
        b.width_ = data ? width : 0;
        b.height_ = data ? height : 0;
        return b;
    }

    float* data() { return data_.get(); }
    const float* data() const { return data_.get(); }
    int64_t width() const { return width_; }
    int64_t height() const { return height_; }
    size_t pixelCount() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }
    size_t floatCount() const { return pixelCount() * Pixel::channels; }
    explicit operator bool() const { return data_ != nullptr; }
    // Hands the buffer to a caller that frees it the way its layout requires.
    float* release() {
        width_ = height_ = 0;
        return data_.release();
    }

private:
    std::unique_ptr<float[], Deleter> data_;
    int64_t width_ = 0;
    int64_t height_ = 0;
};

using AlignedImage = PixelBuffer<pixel_t, FreeDeleter>;  // ARGBFFFF
using Plane = PixelBuffer<pixel_gray_t, MbcDeleter>;     // PlanarF

}  // namespace grfx
