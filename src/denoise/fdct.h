#pragma once
// Small block transforms of the DCT-domain denoisers (orthonormal 8 x 8 and 16 x 16 DCTs, the
// Walsh-Hadamard transforms, the 4 x 4 zigzag scan) and the simplest denoiser of the family:
// hard thresholding of the DCT of overlapping 8 x 8 patches on a jittered grid.
#include <array>
#include <cstdint>

// 1-D transforms with the 8- and 16-point bases: flag 1 forward, -1 inverse. Another flag
// logs an error and leaves the destination as it was.
void DCT1D(const float* source, float* destination, int flag);
void DCT1D16(const float* source, float* destination, int flag);
// 2-D transforms of a row-major block in place.
void DCT2D8x8(float* block, int flag);
void DCT2D16x16(float* block, int flag);
// The basis matrices: entry k * N + n = c(k) cos((2n + 1) k pi / 2N).
const float* DCTbasis8();
const float* DCTbasis16();

// Orthonormal 2-D Walsh-Hadamard transform in place of m rows of n elements of three floats
// each, coefficients in dyadic order; n and m powers of two.
void walsh(float* elements, int n, int m);
// Unnormalised 1-D Walsh-Hadamard transform in place, natural order; n a power of two.
void fwht_non_seq_non_norm(float* values, unsigned n);
// The same on any values with + and - (eight-wide vectors transform eight sequences at once).
template <class T>
void fwhtNonSeqNonNorm(T* values, unsigned n) {
    for (unsigned s = 1; s < n; s <<= 1)
        for (unsigned g = 0; g < n; g += 2 * s)
            for (unsigned j = g; j < g + s; ++j) {
                const T a = values[j], b = values[j + s];
                values[j] = a + b;
                values[j + s] = (a + b) - b - b;
            }
}

template <int N>
struct Zigzag {
    int32_t n = 8;
    int32_t size = 64;
    std::array<std::array<int32_t, 2>, 64> table{};  // (x, y) of the cells in scan order
    Zigzag();
};
template <>
Zigzag<4>::Zigzag();

// Colour form on interleaved ARGB (alpha not written) and gray form on planes. Coefficients
// with v^2 <= amount^2 are set to 0, except each patch's mean, so that dark areas keep their
// level. The grid's jitter comes from a generator seeded alike on every call, so a result is
// the same on every run and machine.
extern "C" void fdct_denoise(const float* src, float* dst, int width, int height, float amount);
extern "C" void fdct_denoise_gray(const float* src, float* dst, int width, int height, float amount);

// Gradient-coherence mask: from every pixel two tracers walk along the edge direction (across
// the luma gradient) in opposite senses for (int)(length * 64) steps each; the mean of the
// sampled gradients weighted by their inverse lengths, times 4 and clamped to 0 ... 1, goes into
// R, G and B of dst (alpha not written). A pixel whose sampled gradients are all zero gets 0.
// dst may equal src.
extern "C" void fsmooth_mask(const float* src, float* dst, int width, int height, float length);
