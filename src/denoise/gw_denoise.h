#pragma once
// Entry points of the tiled block-matching denoiser that other modules call. Images are
// interleaved A, R, G, B floats or float planes, rows packed. Each returns true when it has
// written its result; on failure (no denoise context, a failing back end, bad arguments) the
// destination is left exactly as it was.
#include <cstdint>

// Denoises R, G and B of source with the one guide plane into destination; alpha is not written.
extern "C" bool gw_denoise(const float* source, const float* guide, float* destination, int width, int height,
                           float amount);
// Denoises the luma (its own guide) and rebuilds R, G, B with the source's chroma, unclamped.
extern "C" bool gw_denoise_luma(const float* source, float* destination, int width, int height, float amount);
// One plane with its guide.
extern "C" bool gw_denoise_gray(const float* source, const float* guide, float* destination, int width, int height,
                                float amount);

// Work estimate of a denoise run: adds nothing, the counter is left as it is.
extern "C" void gw_denoiseCalcProgress(int width, int height, float amount, int64_t* work);
