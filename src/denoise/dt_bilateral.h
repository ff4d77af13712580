#pragma once
// A bilateral grid for gray planes: the plane is splatted into a coarse grid over (x, y,
// intensity), smoothed in x and y, differentiated along intensity and sliced back, added
// to each pixel with a signed strength. Beside it, a running median and a vector scaling.
#include <cstddef>
#include <cstdint>
#include <memory>

struct dt_bilateral_t {
    int size_x, size_y, size_z;  // grid cells
    int width, height;           // plane
    float sigma_s, sigma_r;      // pixels per cell, intensity per cell
    float* buf;                  // cell (x, y, z) at (z * size_y + y) * size_x + x, 16-byte aligned
};

size_t dt_bilateral_memory_use(int width, int height, float sigma_s, float sigma_r);
size_t dt_bilateral_singlebuffer_size(int width, int height, float sigma_s, float sigma_r);
// All cells 0; null when the sizes are not positive; std::bad_alloc when memory is short.
dt_bilateral_t* dt_bilateral_init(int width, int height, float sigma_s, float sigma_r);
void dt_bilateral_splat(dt_bilateral_t* b, const float* in);
void dt_bilateral_blur(dt_bilateral_t* b);
// out = max(0, clamp(in) + norm * grid), norm = detail * sigma_r * -0.04.
void dt_bilateral_slice(const dt_bilateral_t* b, const float* in, float* out, float detail);
// out = max(0, out + norm * grid).
void dt_bilateral_slice_to_output(const dt_bilateral_t* b, const float* in, float* out, float detail);
void dt_bilateral_free(dt_bilateral_t* b);
// init, splat, blur, slice with detail -1, free; writes nothing when the grid cannot be made.
extern "C" void dt_bilateral_gray(const float* src, float* dst, int width, int height, float sigma_s, float sigma_r);

extern "C" void RD_MultiplyVectorF(float* values, uint64_t count, float factor);
// Running median over windows [i - a, i + a) of the unchanged input, a = ceil(fraction * count);
// a window that is empty (a = 0) leaves the value as it is.
extern "C" void filter_histogram(int* values, int count, float fraction);

namespace permutohedral_bf {
// An image whose pixels are shared between copies; the last copy frees them.
class Image {
public:
    Image() = default;
    Image(int width, int height, int channels)
        : width(width), height(height), channels(channels),
          data_(new float[size_t(width) * size_t(height) * size_t(channels)](), std::default_delete<float[]>()) {}
    float* data() const { return data_.get(); }
    long useCount() const { return data_.use_count(); }
    int width = 0, height = 0, channels = 0;

private:
    std::shared_ptr<float> data_;
};
}  // namespace permutohedral_bf
