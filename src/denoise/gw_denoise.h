#pragma once
// Entry points of the tiled block-matching denoiser that other modules call.
#include <cstdint>

// Work estimate of a denoise run: adds nothing, the counter is left as it is.
extern "C" void gw_denoiseCalcProgress(int width, int height, float amount, int64_t* work);
