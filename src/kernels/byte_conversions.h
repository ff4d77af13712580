#pragma once
// Float samples to bytes and back, eight at a time in the compiler's vector types (one
// instruction each where the processor has it); the scalar forms give the same values.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/vec8.h"

namespace grfx {

namespace detail {
// Converts n floats with quantise (8 floats -> 8 int32 in 0..255) and scalar (one float).
template <class Vector, class Scalar>
[[gnu::always_inline]] inline void toBytes(const float* in, uint8_t* out, size_t n, Vector&& quantise, Scalar&& scalar) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const v8::v8b b = __builtin_convertvector(quantise(v8::load(in + i).v), v8::v8b);
        std::memcpy(out + i, &b, sizeof b);
    }
    for (; i < n; ++i) out[i] = scalar(in[i]);
}
}  // namespace detail

// 0 ... 1 to 0 ... 255 rounded; NaN and values below 0 give 0, values from 1 up 255.
inline uint8_t roundedByte(float v) { return !(v > 0.0f) ? 0 : v >= 1.0f ? 255 : static_cast<uint8_t>(v * 255.0f + 0.5f); }
inline void toRoundedBytes(const float* in, uint8_t* out, size_t n) {
    using namespace v8;
    // max keeps its second operand for a NaN: NaN lands on 0 like the scalar form.
    detail::toBytes(in, out, n, [](v8f v) {
        return truncate(min(Vec(255.0f), max(Vec(0.0f), Vec(v * 255.0f + 0.5f)))).v;
    }, roundedByte);
}

// (int)(clamp(v, 0, 1) * 255), NaN giving 0.
inline uint8_t truncatedByte(float v) {
    return static_cast<uint8_t>(static_cast<int>((v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f) * 255.0f));
}
inline void toTruncatedBytes(const float* in, uint8_t* out, size_t n) {
    using namespace v8;
    detail::toBytes(in, out, n, [](v8f v) { return truncate(clampUnit(v) * Vec(255.0f)).v; }, truncatedByte);
}

// byte / 255.
inline void bytesToUnit(const uint8_t* in, float* out, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) v8::store(out + i, v8::widen<v8::v8f>(in + i) / 255.0f);
    for (; i < n; ++i) out[i] = static_cast<float>(in[i]) / 255.0f;
}

}  // namespace grfx
