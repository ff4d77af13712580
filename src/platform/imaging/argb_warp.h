#pragma once
// Resampling of interleaved ARGB float images (4 floats a pixel, rows packed, top row
// first), in place of the platform's vector-image affine warp and its drawing contexts.
#include <cstdint>

namespace gw {

// Scales the source by scale (> 0) with a Lanczos-3 filter, widened by 1/scale when
// shrinking so the result does not alias; pixels beyond the source edges repeat the edge.
// Destination pixel (i, k) is centred on the source point (left + (i + 0.5) / scale,
// top + (k + 0.5) / scale), in edge coordinates (pixel n spans n .. n + 1).
void scaleARGBFFFF(const float* src, int64_t srcWidth, int64_t srcHeight, double left, double top, double scale,
                   float* dst, int64_t dstWidth, int64_t dstHeight);

// scaleARGBFFFF of the ARGB floats that 16-bit RGB samples widen to (alpha 1, each sample
// float(sample) * sampleScale), bit for bit, without making that widened copy.
void scaleRGB16ToARGBFFFF(const uint16_t* src, int64_t srcWidth, int64_t srcHeight, float sampleScale, double left,
                          double top, double scale, float* dst, int64_t dstWidth, int64_t dstHeight);

// Bilinear affine warp: destination point (X, Y) samples the source at
// (m[0] X + m[1] Y + m[2], m[3] X + m[4] Y + m[5]), edge coordinates, top row first.
// Source pixels outside the image count as 0 (transparent black).
void warpAffineARGBFFFF(const float* src, int64_t srcWidth, int64_t srcHeight, float* dst, int64_t dstWidth,
                        int64_t dstHeight, const double m[6]);

}  // namespace gw
