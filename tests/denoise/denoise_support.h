#pragma once
// Fixtures of the denoiser tests: a real photo with Gaussian noise added at a fixed seed,
// PSNR, and the OpenCL kernel cache kept in a temporary folder.
#include <string>
#include <vector>

#include "denoise/denoise_context.h"

namespace denoisetest {

inline const char* kCoffeePath = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";

struct Photo {
    int width = 0;
    int height = 0;
    std::vector<float> argb;  // A, R, G, B
};

// A crop of an 8-bit PNG as ARGB floats (alpha 1); empty when the file cannot be read.
Photo loadCrop(const std::string& path, int x, int y, int width, int height);
// The whole PNG mirrored out (edge samples not repeated) to the given size; empty when the file
// cannot be read.
Photo mirroredPhoto(const std::string& path, int width, int height);
// The photo with Gaussian noise of the given sigma added to R, G and B (alpha kept), fixed seed.
Photo withNoise(const Photo& clean, float sigma, unsigned seed);
// PSNR over R, G, B against a peak of 1.
double psnr(const Photo& a, const Photo& b);
double psnrPlanes(const std::vector<float>& a, const std::vector<float>& b);
std::vector<float> lumaPlane(const Photo& photo);
bool allFinite(const std::vector<float>& values);

// The PoCL device's context (the first OpenCL context the wrapper hands out), or null.
DenoiseContextPtr openclContext();

}  // namespace denoisetest
