#pragma once
// Linear interpolation in a table of evenly spaced values over [0, 1]: one value, or eight at
// once with the same operations in the same order, so that both give the same floats.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "image/raw/DNGNegative.h"
#include "kernels/vec8.h"

namespace gw::dng {

// table holds intervals + 1 values; x is clamped to [0, 1] first (NaN reads as 0).
inline float lookUp(const float* table, int intervals, float x) {
    const float t = within(x, 0.0f, 1.0f) * float(intervals);
    const int i = std::min(int(t), intervals - 1);
    const float f = t - float(i);
    return table[size_t(i)] * (1 - f) + table[size_t(i) + 1] * f;
}

inline float lookUp(const std::vector<float>& table, float x) { return lookUp(table.data(), int(table.size()) - 1, x); }

[[gnu::always_inline]] inline grfx::v8::Vec lookUp(const float* table, int intervals, grfx::v8::Vec x) {
    const __m256 t = _mm256_mul_ps(grfx::v8::clampUnit(x).v, _mm256_set1_ps(float(intervals)));
    const __m256i i = _mm256_min_epi32(_mm256_cvttps_epi32(t), _mm256_set1_epi32(intervals - 1));
    const __m256 f = _mm256_sub_ps(t, _mm256_cvtepi32_ps(i));
    const __m256 low = _mm256_i32gather_ps(table, i, 4), high = _mm256_i32gather_ps(table + 1, i, 4);
    return _mm256_add_ps(_mm256_mul_ps(low, _mm256_sub_ps(_mm256_set1_ps(1.0f), f)), _mm256_mul_ps(high, f));
}

}  // namespace gw::dng
