#pragma once
// Stand-alone filters of the denoising toolbox: pixelwise non-local means with automatic
// parameters, contrast-limited adaptive histogram equalisation and a Hough visualiser.
// None ends the process: failures are return values.
#include <cstdint>
#include <vector>

// dst R, G, B = denoised src (alpha untouched); amount 0 copies the source.
extern "C" void nlmp_denoise(const float* src, float* dst, int width, int height, float amount);
// Planes channel after channel (0..255). A new malloc'ed block of the same layout, or null
// when the channel count is not 1 or 3 or the border ds + Ds is not smaller than both sides;
// std::bad_alloc when memory runs out.
extern "C" float* nlmp(const float* planes, int ds, int Ds, int width, int height, int channels, float a, float h,
                       int flag);
// The automatic parameters for sigma on the 0..255 scale; -1 for a channel count other than 1 or 3.
extern "C" float SetParam_a(int channels, float sigma);
extern "C" int SetParam_ds(int channels, float sigma, float a);
extern "C" int SetParam_Ds(int channels, float sigma, float a);
extern "C" float SetParam_h(int channels, float sigma, float a);
// e^-x from a table of 30001 entries e^(-i/1000), linearly interpolated; 0 beyond 30.
double explut(const std::vector<float>& table, double x);
const std::vector<float>& explutTable();

// In place on 16-bit gray; 0 on success, -1 ... -8 as Zuiderveld's checks. Values outside
// min ... max are taken as the nearest bound.
extern "C" int CLAHE(uint16_t* image, unsigned width, unsigned height, uint16_t min, uint16_t max, unsigned regionsX,
                     unsigned regionsY, unsigned bins, float clipLimit);

// dst R, G, B = the gray image with the accumulator of its bright pixels' lines drawn in.
extern "C" void hough(const float* src, float* dst, int width, int height);
