#pragma once
// Pixel layouts shared by every kernel. Buffers are contiguous rows with no gap:
// ARGBFFFF holds four floats a pixel in the order A, R, G, B (float index 4*(y*width+x)),
// PlanarF one float a pixel (index y*width+x). Kernels take raw float pointers; the tags
// below select the layout of the templates in grfx.
#include <cstddef>
#include <cstdint>

namespace grfx {

// Four-float ARGB pixel; operations treat alpha like the colour channels.
struct alignas(16) pixel_t {
    float a, r, g, b;
    static constexpr int channels = 4;
};

// One-float gray pixel.
struct pixel_gray_t {
    float v;
    static constexpr int channels = 1;
};

// Four floats processed as one vector (one ARGB pixel).
typedef float v4f __attribute__((vector_size(16)));

// Number of floats in a buffer of width x height pixels of the given layout.
template <class Pixel>
constexpr size_t floatCount(int64_t width, int64_t height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * Pixel::channels;
}

}  // namespace grfx
