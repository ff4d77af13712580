#pragma once
// The synthetic 24 MP test picture of the kernel benchmarks: a smooth photo-like pattern with
// noise, values in 0..1, channels interleaved.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace gwbench {

inline std::vector<float> photoPattern(int width, int height, int channels) {
    std::vector<float> v(size_t(width) * height * channels);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const float base = 0.5f + 0.35f * std::sin(x * 0.002f * (c + 1)) * std::cos(y * 0.003f);
                v[(size_t(y) * width + x) * channels + c] = std::clamp(base + noise(rng), 0.0f, 1.0f);
            }
    return v;
}

// The 6000 x 4000 pattern with 1, 3 or 4 channels, made once per program.
inline const std::vector<float>& pattern24MP(int channels) {
    constexpr int w = 6000, h = 4000;
    switch (channels) {
    case 1: { static const std::vector<float> p = photoPattern(w, h, 1); return p; }
    case 3: { static const std::vector<float> p = photoPattern(w, h, 3); return p; }
    default: { static const std::vector<float> p = photoPattern(w, h, 4); return p; }
    }
}

}  // namespace gwbench
