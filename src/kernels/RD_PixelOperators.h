#pragma once
// Per-pixel and small-window members of the RDFX_ family: highlight clipping and its undo,
// normalisation, binarisation, gray, unsharp masks, medians of float images and the linear
// gradient of the mask brush. Arguments follow the family: destination, source, width, height.
#include <cstdint>

// excess = (0, max(0, R - 1), max(0, G - 1), max(0, B - 1)); image R, G, B = clamp(v, 0, 1) * gain.
void RDFX_ClipHighlights(float* image, float* excess, int width, int height, float gain);
// image R, G, B = v / gain + excess.
void RDFX_UnclipHighlights(float* image, const float* excess, int width, int height, float gain);
// Stretches R, G, B from [min(0, lowest), max(1, highest)] to [0, 1]; the bounds are stored
// through minimum and maximum. NaN values take no part in the bounds.
void RDFX_NormalizePixels(const float* src, float* dst, int width, int height, float* minimum, float* maximum);
void RDFX_DenormalizePixels(const float* src, float* dst, int width, int height, float minimum, float maximum);

// dst = ((src < threshold) == (invert == 0)) ? 1 : 0.
void RDFX_Binarization(float* dst, const float* src, int width, int height, uint8_t invert, float threshold);
// dst = (R + G + B) * 0.333.
void rgbaToGrayscale(float* dst, const float* src, int width, int height);

// dst = clamp(src + (src - mean) * amount, 0, 1) on R, G, B with the box mean of side size
// (rounded up to odd), dst alpha = clamp(src alpha, 0, 1). dst may equal src.
void RDFX_UnsharpMaskF(float* dst, const float* src, int width, int height, unsigned size, float amount);
// The same with the 8-bit box blur (RDFX_BoxBlur_ARGBFFFF) as the mean.
void RDFX_UnsharpMaskF_2(float* dst, const float* src, int width, int height, unsigned size, float amount);

// Medians of the (2r+1)^2 window (edges repeated) on values quantised to (int)(clamp(v, 0, 1) * 255),
// results byte / 255. The ARGB form filters R, G, B and leaves dst alpha untouched.
void RDFX_MedianFilterARGBFFFF(float* dst, const float* src, int width, int height, int radius);
void RDFX_MedianFilterF(float* dst, const float* src, int width, int height, int radius);
// One 8-bit plane, rows of width bytes.
void RDFX_MedianFilter8(uint8_t* dst, const uint8_t* src, int width, int height, int radius);

// Linear ramp across a line through (relativeX, relativeY) of the image at the given angle,
// 2 * height * length wide, screened over the src bytes with the opacity.
void generateGradient(const uint8_t* src, uint8_t* dst, int width, int height, float relativeX, float relativeY,
                      float length, float angle, float opacity);

// RDFX_Highlights on a half-size copy through RDFX_FastApplying; amounts up to 0.001 do nothing.
void RDFX_HighlightsFast(const float* src, float* dst, int width, int height, float amount, float scale);

// Contrast-limited adaptive histogram equalisation of an 8-bit plane in place (regionsX x
// regionsY contextual regions, bins grey bins, clip limit relative to the mean bin count).
// 0 on success, or: -1 more than 640 regions in x, -2 in y, -3 width not a multiple of
// regionsX, -4 height not a multiple of regionsY, -5 maximum > 255, -6 minimum >= maximum,
// -7 fewer than 2 regions on an axis, -8 no memory for the histograms. A clip limit in
// [0.99, 1.01] returns 0 at once; bins 0 means 128.
int RDFX_HistEq(uint8_t* image, unsigned width, unsigned height, unsigned minimum, unsigned maximum, unsigned regionsX,
                unsigned regionsY, unsigned bins, float clipLimit);
// Its steps: the bin of every grey value, one region's histogram, clipping with redistribution,
// the cumulative mapping into [minimum, maximum].
void RDFX_MakeLut(uint8_t* lut, unsigned minimum, unsigned maximum, unsigned bins);
void RDFX_MakeHistogram(const uint8_t* image, unsigned width, unsigned regionWidth, unsigned regionHeight,
                        uint64_t* histogram, unsigned bins, const uint8_t* lut);
void RDFX_ClipHistogram(uint64_t* histogram, unsigned bins, uint64_t clipLimit);
void RDFX_MapHistogram(uint64_t* histogram, unsigned minimum, unsigned maximum, unsigned bins, uint64_t pixels);
// Bilinear blend of the four region mappings over one subregion (in place).
void RDFX_Interpolate(uint8_t* image, unsigned width, const uint64_t* mapLU, const uint64_t* mapRU,
                      const uint64_t* mapLB, const uint64_t* mapRB, unsigned subWidth, unsigned subHeight,
                      const uint8_t* lut);
