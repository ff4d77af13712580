#pragma once
// The tiled denoiser as one self-contained CPU pass over the whole image: tiles of at most
// 512 x 512 on the calling thread, mirrored at the image's edges, progress through the
// kernels' progress hook (one step of width x height / tiles per tile).
#include <functional>
#include <vector>

void gw_denoise_single_guide_gray_cpu(const float* const* source, const float* guide, float* const* destination,
                                      int channels, int width, int height, float amount,
                                      const std::function<void(int, int, int, int)>& progress);

// Positions 8, 13, ... below a - 8, closed by a - 9.
void ind_initialize(std::vector<unsigned>& grid, unsigned a);
