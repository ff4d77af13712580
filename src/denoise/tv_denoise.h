#pragma once
// Total-variation denoise (the Rudin-Osher-Fatemi energy by lagged-diffusivity fixed-point
// iterations and Gauss-Seidel sweeps) and an edge-following average. Working storage is per
// call, so every function is reentrant.
#include <cstdint>

// Colour (R, G, B; alpha not written) and one-channel forms; N = trunc(factor x 50) + 1 outer
// iterations of ten sweeps (none for N < 0: a copy), lambda = amount x 20 / 255.
extern "C" int64_t tv_denoise(const float* src, float* dst, int width, int height, float amount, float factor);
extern "C" void tv_denoiseGray(const float* src, float* dst, int width, int height, float amount, float factor);
// Averages each pixel with samples along its isophote, weighted by similarity; R, G, B written,
// never above 1. A step factor that gives no step copies the source.
extern "C" void denoiseF(const float* src, float* dst, int width, int height, float stepFactor, float similarityScale);
