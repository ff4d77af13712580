#pragma once
// Small ARGB float images for the operator tests.
#include <algorithm>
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

// Slow reference: mean of the clamped (2r+1)^2 window of every channel (ch interleaved).
inline std::vector<float> bruteBoxMean(const std::vector<float>& src, int w, int h, int ch, int r) {
    std::vector<float> out(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c) {
                double s = 0;
                for (int j = -r; j <= r; ++j)
                    for (int i = -r; i <= r; ++i) {
                        const int yy = std::clamp(y + j, 0, h - 1), xx = std::clamp(x + i, 0, w - 1);
                        s += src[(static_cast<size_t>(yy) * w + xx) * ch + c];
                    }
                out[(static_cast<size_t>(y) * w + x) * ch + c] = static_cast<float>(s / ((2.0 * r + 1) * (2.0 * r + 1)));
            }
    return out;
}

}  // namespace argb_images
