#pragma once
// Small ARGB float images for the operator tests.
#include <random>
#include <vector>

namespace argb_images {

using Image = std::vector<float>;

inline Image uniform(int w, int h, float r, float g, float b, float a = 1.0f) {
    Image im(size_t(w) * h * 4);
    for (size_t i = 0; i < im.size(); i += 4) im[i] = a, im[i + 1] = r, im[i + 2] = g, im[i + 3] = b;
    return im;
}

// Every channel, alpha included, uniform in [lo, hi).
inline Image randomImage(int w, int h, float lo, float hi, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    Image im(size_t(w) * h * 4);
    for (auto& v : im) v = d(rng);
    return im;
}

}  // namespace argb_images
