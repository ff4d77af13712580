#pragma once
// Resampling of gray planes and ARGB images: area-averaging downsampling, nearest and
// corner-aligned bilinear upsampling. Returned buffers belong to the caller: ARGB results
// are 16-byte aligned (free()), gray results come from mbc_malloc (mbc_free).
#include <cstddef>
#include <cstdint>
#include <functional>

#include "kernels/pixel.h"

namespace grfx {

// Area average of src (width x height) into the caller's dst (widthDst x heightDst).
// Throws unless width >= widthDst and height >= heightDst.
template <class Pixel>
void downsample(const float* src, float* dst, int width, int height, int widthDst, int heightDst);

// The same from a source given by rows: row(y, scratch) gives source row y (width pixels),
// where it is or written into scratch (width pixels); called from several threads. Each
// source row is asked for once.
using SourceRows = std::function<const float*(size_t y, float* scratch)>;
template <class Pixel>
void downsampleRows(const SourceRows& row, float* dst, int width, int height, int widthDst, int heightDst);

// Allocating forms; null when the result cannot be allocated.
template <class Pixel>
float* downsample(const float* src, int width, int height, int widthDst, int heightDst);
template <class Pixel>
float* upsample_near(const float* src, int width, int height, int widthDst, int heightDst);
template <class Pixel>
float* upsample_bilinear(const float* src, int width, int height, int widthDst, int heightDst);

// Bilinear, corner-aligned, into the caller's dst.
template <class Pixel>
void upsample_bilinear(const float* src, float* dst, int width, int height, int widthDst, int heightDst);

}  // namespace grfx

float* downsample_gray(const float* src, int width, int height, int widthDst, int heightDst);
float* downsample_argb(const float* src, int width, int height, int widthDst, int heightDst);
float* upsample_near_gray(const float* src, int width, int height, int widthDst, int heightDst);
float* upsample_near_argb(const float* src, int width, int height, int widthDst, int heightDst);
float* upsample_bilinear_gray(const float* src, int width, int height, int widthDst, int heightDst);
float* upsample_bilinear_argb(const float* src, int width, int height, int widthDst, int heightDst);
