#pragma once
// The block-matching denoiser's kernels on the CPU: 8 x 8 patch matching on the guide tile,
// a dense patch DCT, collaborative hard thresholding of 16-patch groups and Kaiser-weighted
// aggregation in 5 x 5 interleaved passes. Row loops run in parallel and are waited for.
#include <cstddef>

// Outer product of the length-8 Kaiser window (beta 2), rounded to four decimals.
extern const float kaiser_window[64];

// C[k * 8 + n] = c(k) cos((2n + 1) k pi / 16), the orthonormal 8-point DCT-II basis.
const float* dct_basis();

// Groups of 16 patch positions per reference (slot 0 the reference). Candidates whose
// patch would leave the tile are skipped; the threshold is not used.
void _denoise_BM_CPU(const unsigned* xs, const unsigned* ys, int nx, int ny, const float* image, int width,
                     int height, float threshold, unsigned* matches);
// Orthonormal 8 x 8 DCT-II of every patch inside the tile, coefficients
// at dct[(y * width + x) * 64 + u * 8 + v].
void _dct_CPU(const float* image, float* dct, int width, int height);
void _denoise_stack_dct_CPU(const unsigned* xs, const unsigned* ys, int nx, int ny, const unsigned* matches,
                            float* stacks, const float* dct, const float* unused, int width, int height, float sigma,
                            float amount);
void _idct_CPU(float* stacks, int patchesPerRow, int rows);
// One aggregation pass over the references with grid column = k and row = j (mod 5). A
// closing grid row that lies closer than 5 pixels to its predecessor is left to
// _apply_stack_closing_CPU, because its windows overlap those of a row in the same pass.
void _apply_stack_CPU(int k, int j, int nx, int ny, const unsigned* matches, const float* stacks,
                      const float* unused, int width, int height, float* accumulator);
void _apply_stack_closing_CPU(int nx, int ny, const unsigned* matches, const float* stacks, int width,
                              float* accumulator);
// image = sum / weight; pixels without weight keep their value.
void _aggregate_CPU(const float* accumulator, float* image, int width, int height);
// One pass of group filtering in an 8 x 8 Walsh-Hadamard domain straight from image, with
// the same closing-row rule as _apply_stack_CPU.
void _denoise_stack_wht_CPU(int k, int j, int nx, int ny, const unsigned* matches, const float* image, int width,
                            int height, float sigma, float amount, float* accumulator);
void _denoise_stack_wht_closing_CPU(int nx, int ny, const unsigned* matches, const float* image, int width,
                                    float sigma, float amount, float* accumulator);

// Orthonormal 2-D Walsh-Hadamard transform of an N x N block in place; its own inverse.
template <int N>
void walsh(float* block);
template <>
void walsh<8>(float* block);

// The 16-point transform across a group: butterflies at distances 1, 2, 4, 8, no scale.
void fwht16(float* v);
