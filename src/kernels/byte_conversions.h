#pragma once
// Float samples to bytes and back, 32 at a time where the run is long enough; the scalar
// forms give the same values.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace grfx {

namespace detail {
// Converts n floats with quantise (a vector of 8 floats -> 8 int32 in 0..255) and scalar (one float).
template <class Vector, class Scalar>
inline void toBytes(const float* in, uint8_t* out, size_t n, Vector&& quantise, Scalar&& scalar) {
    size_t i = 0;
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; i + 32 <= n; i += 32) {
        const __m256i ab = _mm256_packus_epi32(quantise(_mm256_loadu_ps(in + i)), quantise(_mm256_loadu_ps(in + i + 8)));
        const __m256i cd = _mm256_packus_epi32(quantise(_mm256_loadu_ps(in + i + 16)), quantise(_mm256_loadu_ps(in + i + 24)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order));
    }
    for (; i < n; ++i) out[i] = scalar(in[i]);
}
}  // namespace detail

// 0 ... 1 to 0 ... 255 rounded; NaN and values below 0 give 0, values from 1 up 255.
inline uint8_t roundedByte(float v) { return !(v > 0.0f) ? 0 : v >= 1.0f ? 255 : static_cast<uint8_t>(v * 255.0f + 0.5f); }
inline void toRoundedBytes(const float* in, uint8_t* out, size_t n) {
    const __m256 k255 = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps();
    // max returns its second operand for a NaN: NaN lands on 0 like the scalar form.
    detail::toBytes(in, out, n, [&](__m256 v) {
        return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(_mm256_add_ps(_mm256_mul_ps(v, k255), half), zero), k255));
    }, roundedByte);
}

// (int)(clamp(v, 0, 1) * 255), NaN giving 0.
inline uint8_t truncatedByte(float v) {
    return static_cast<uint8_t>(static_cast<int>((v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f) * 255.0f));
}
inline void toTruncatedBytes(const float* in, uint8_t* out, size_t n) {
    const __m256 k255 = _mm256_set1_ps(255.0f), one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    detail::toBytes(in, out, n, [&](__m256 v) {
        return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(v, zero), one), k255));
    }, truncatedByte);
}

// byte / 255.
inline void bytesToUnit(const uint8_t* in, float* out, size_t n) {
    size_t i = 0;
    const __m256 k255 = _mm256_set1_ps(255.0f);
    for (; i + 8 <= n; i += 8) {
        const __m256i b = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i)));
        _mm256_storeu_ps(out + i, _mm256_div_ps(_mm256_cvtepi32_ps(b), k255));
    }
    for (; i < n; ++i) out[i] = static_cast<float>(in[i]) / 255.0f;
}

}  // namespace grfx
