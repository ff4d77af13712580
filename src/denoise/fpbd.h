#pragma once
// Multi-scale patch denoiser: for every pixel, the 17 x 17 neighbourhood is compared with the
// same relative place in smaller copies of the plane; where a copy looks alike its patch is
// painted back, weighted by a Gaussian window and the similarity.
#include <memory>
#include <vector>

struct image_t {
    int width = 0, height = 0;
    std::vector<float> data;

    image_t(int w, int h) : width(w), height(h), data(size_t(w) * size_t(h)) {}
    // Area average into a plane no larger than this one.
    std::shared_ptr<image_t> downsample(int w, int h) const;
    // Bilinear sample at relative coordinates (u, v); the plane must be at least 2 x 2.
    float getSampleBilinear(float u, float v) const;
    float& at(int x, int y) { return data[size_t(y) * size_t(width) + size_t(x)]; }
    float at(int x, int y) const { return data[size_t(y) * size_t(width) + size_t(x)]; }
};
using image_ptr = std::shared_ptr<image_t>;

// The pyramid sizes for a plane and a percentage: level 0 first, at most 9 levels.
std::vector<std::pair<int, int>> fpbdPyramidSizes(int width, int height, float percentage);
// The 65536-entry similarity table (built once, thread-safe) and the 17 x 17 window.
const std::vector<float>& similarityTable();
const float* weightWindow();

// Denoises the plane in place; progress of width / divisor steps per row.
void processImage(const image_ptr& plane, float percentage, float sigma, float divisor);

// The second source, smooth and the three further floats of the colour-only form are not
// read (their callers pass the source twice and fixed values).
extern "C" void fpbd_denoise(const float* src, const float* src2, float* dst, int width, int height, float scale,
                             float smooth, float amount);
extern "C" void fpbd_denoise_gray(const float* src, const float* src2, float* dst, int width, int height, float scale,
                                  float smooth, float amount);
extern "C" void fpbd_denoise_color_only(const float* src, const float* src2, float* dst, int width, int height,
                                        float scale, float smoothing, float unused1, float unused2, float unused3,
                                        float amount, float factor);
