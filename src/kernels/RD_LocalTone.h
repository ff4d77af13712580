#pragma once
// Local shadow and highlight operators, black and white clipping, the highlight glow, the
// vignette and the focus mask of the RDFX_ family (ARGB float images; Y with red weight 0.2989
// where noted).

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

// Lifts the shadows: the image is brightened through the exposure curve by a gain that grows
// in dark surroundings (Gaussian of radius 10 amount width / 2260) by up to strength, its
// local detail over a guided-filter base boosted 5.2 times, and laid over the source under a
// blurred mask of the dark pixels (mean of R, G, B below 0.25). Above 500 pixels wide, bright
// superpixels keep the source. src is not changed; dst alpha = 1.
void RDFX_SuperShadows(const float* src, float* dst, int width, int height, float amount, float strength);

// Reshapes the luma (0.299, 0.587, 0.114): white > 0 brightens and clips the highlights,
// white < 0 darkens them; black < 0 deepens and clips the shadows, black > 0 lifts them. The
// colour keeps its Cb and Cr and takes a saturation between the source's and the new one
// (k above 0.44 leans to the new). black = white = 0 keeps the image (within 0.002). dst alpha =
// src alpha; dst may equal src.
void RDFX_BlackWhiteClipping(const float* src, float* dst, int width, int height, float black, float white, float k);

// Vignette: outside a closed outline around the centre (reaching midpoint of the way from the
// centre to margins of width / 10 * feather; shape holds the four handle lengths 0..1 of its
// right half, top to bottom: 0 a diamond, 0.55 an ellipse, 1 a rounded rectangle; the left
// half mirrors it), blurred over width / 10 * feather, R, G, B move toward white (amount > 0)
// or black by |amount|. dst alpha = 1.
void RDFX_VignetteF(float* dst, const float* src, int width, int height, float amount, float midpoint,
                    const float* shape, float feather);
