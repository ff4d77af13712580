#pragma once
// Local shadow and highlight operators, the highlight glow and the focus mask of the RDFX_
// family (ARGB float images; Y with red weight 0.2989 where noted).

// Soft-light lift of the shadows under a blurred darkness mask, with a touch of contrast; amount
// 0 leaves the image as it is (clamped to [0, 1]); negative amounts darken. dst alpha = src alpha.
void RDFX_LightenShadowsF(float* dst, const float* src, int width, int height, float amount, float radius);
// Compresses (amount > 0) or deepens (amount < 0) the colours under a blurred mask of the areas
// brighter than Y 0.6; extra (may be null) supplies the luma that limits the deepening.
// dst alpha = src alpha; dst may equal src.
void RDFX_DarkenHighlightsF(float* dst, const float* src, const float* extra, int width, int height, float amount,
                            float radius);
// Glow of the image's highlights: blurred, re-saturated and tinted, overlaid and mixed over the
// clipped image, the over-range parts added back. colour and warmth are read at index 0. src is
// not changed; dst alpha = clipped src alpha.
void RDFX_ImageRadiance(const float* src, float* dst, int width, int height, float size, float mix, float spread,
                        const float* colour, const float* warmth, float saturation);
// dst = src with R = R (1 - factor) mask factor, mask 1 where the smoothed Laplacian of the gray
// image lies below threshold. The unnamed float has no effect.
void RDFX_FocusMask(float* dst, const float* src, int width, int height, float unused, float threshold, float factor);
