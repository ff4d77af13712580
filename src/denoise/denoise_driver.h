#pragma once
// The tiled denoiser's driver: rows split into one band per context by the contexts' measured
// speed, bands run concurrently, each denoised tile by tile.
#include <functional>
#include <utility>
#include <vector>

#include "denoise/denoise_context.h"

using DenoiseProgress = std::function<void(int x, int y, int w, int h)>;

// Match threshold for a = amount x 100: (50/255)^2 below 35, twice that otherwise (and for NaN).
float denoiseMatchThreshold(float a);
// Mirror about the edge pixel without repeating it (-1 -> 1, n -> n - 2), clamped to 0 ... n - 1.
int denoiseReflect(int v, int n);
// The weight of each context's band: its performance, or when that is negative (not measured
// yet) the previous context's weight (1 for the first).
std::vector<double> denoiseBandWeights(const std::vector<double>& performances);
// Row bands (from, to) for contexts of the given performances, in proportion to their weights.
// Bands cover 0 ... height in order.
std::vector<std::pair<int, int>> denoiseBands(const std::vector<double>& performances, int height);

// Denoises channels planes with one guide into destination planes (separate from the
// sources). Calls are serialised, since contexts carry per-call state. False when there is no
// context or a band failed; destination planes may then hold partial results.
bool gw_denoise_single_guide_gray(const std::vector<DenoiseContextPtr>& contexts, const float* const* source,
                                  const float* guide, float* const* destination, int channels, int width, int height,
                                  float amount, const DenoiseProgress& progress);

// The entry points on a given list of contexts (the exported ones use the manager's list).
bool denoiseARGB(const std::vector<DenoiseContextPtr>& contexts, const float* source, const float* guide,
                 float* destination, int width, int height, float amount);
bool denoiseLuma(const std::vector<DenoiseContextPtr>& contexts, const float* source, float* destination, int width,
                 int height, float amount);
bool denoiseGray(const std::vector<DenoiseContextPtr>& contexts, const float* source, const float* guide,
                 float* destination, int width, int height, float amount);
