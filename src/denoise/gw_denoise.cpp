#include "denoise/gw_denoise.h"

extern "C" void gw_denoiseCalcProgress(int, int, float, int64_t*) {}
