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
    using namespace grfx::v8;
    const v8f t = clampUnit(x).v * float(intervals);
    const v8i truncated = truncate(t).v;
    const v8i i = truncated < intervals - 1 ? truncated : Int(intervals - 1).v;
    const v8f f = t - toFloat(i).v;
    return gather(table, i) * (1.0f - f) + gather(table + 1, i) * f;
}

}  // namespace gw::dng
