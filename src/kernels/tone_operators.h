#pragma once
// Edge-aware contrast and tone operators on ARGB images: each smooths a gray plane with the
// fast guided filter (radius width x 23.04 x scale / 1024) and reshapes every pixel by its
// ratio to that base. None writes the destination's alpha. A NaN or infinite channel met on
// the way throws gw::PreconditionError.
#include <cstdint>

#include "kernels/guided_filter.h"

// Local contrast by an overlay curve; src and dst may be the same buffer.
void RDFX_SmartContrast(const float* src, float* dst, int width, int height, float amount, float scale);
// The amount, at most limit and not below 0, that keeps every moving channel inside [0.1, 0.9]
// (limit itself when nothing moves).
float RDFX_SmartContrastPositiveEstimate(const float* src, int width, int height, float limit, float scale);
// Highlight and shadow correction keeping the source's saturation; src and dst may be the same.
// highlights in -1..1 (a negative value is doubled), shadows in -1..1, contrast 0..5.
void RDFX_TonalMap(const float* src, float* dst, int width, int height, float highlights, float shadows,
                   float contrast, float scale);
// RDFX_TonalMap of a width x height image evaluated on the part box only (src and dst hold
// box's pixels in their own rows); RDFX_TonalMapMargin pixels inside the sides of box that
// are not image borders it equals the whole-image result up to the rounding of box sums.
void RDFX_TonalMapBox(const float* src, float* dst, int width, int height, grfx::PixelRect box, float highlights,
                      float shadows, float contrast, float scale);
int64_t RDFX_TonalMapMargin(int width, int height, float scale);
// Exposure-like brightening (amount > 0) or darkening (< 0); src and dst may be the same.
void RDFX_SmartTone(const float* src, float* dst, int width, int height, float amount, float scale);
// The largest smart-tone amount in [0, 1] that keeps the image's luma within factor times
// the reference's.
float RDFX_SmartToneGetMaxTrusted(const float* src, const float* reference, int width, int height, float scale,
                                  float factor);
