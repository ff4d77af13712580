#pragma once
// The RDFX_ family: float-buffer blurs, gray conversion and edge masks. Arguments are
// destination, source, width, height, parameters, except the gray conversion and the edge
// masks, which take the source first. Every call returns when its result is complete.
#include <cstdint>

// Box mean over the (2*radius+1)^2 window, edge pixels repeated. dst and src are distinct.
void RDFX_FastBlurARGBFFFF(float* dst, const float* src, int width, int height, int radius);
// The same for output columns [firstColumn, endColumn) only.
void RDFX_FastBlurColumnARGBFFFF(float* dst, const float* src, int width, int height, int radius,
                                 int firstColumn, int endColumn);
// Gray box mean; dst may equal src. Throws unless width > 0, height > 0 and radius >= 0.
void RDFX_FastBlurPlanarF(float* dst, const float* src, int width, int height, int radius);
void RDFX_FastBlurColumnPlanarF(float* dst, const float* src, int width, int height, int radius,
                                int firstColumn, int endColumn);

// Integer box mean of one 8-bit channel (sums divided by the window area, truncated); strides
// in bytes, so one channel of an interleaved image can be blurred into another. scratch holds
// width ints (the column sums) and belongs to the caller.
void fast_blur(const uint8_t* src, uint8_t* dst, int width, int height, int srcRowStride,
               int dstRowStride, int srcPixelStride, int dstPixelStride, int verticalRadius,
               int horizontalRadius, int* scratch);

// Gaussian blurs with the kernel e^-(e*d/radius)^2 over n = 2*max(1, ceil(radius))+1 taps,
// edges extended. The gray form accepts dst == src; the ARGB form needs distinct buffers.
void RDFX_GaussianBlurARGBFFFF(float* dst, const float* src, int width, int height, float radius);
void RDFX_GaussianBlurF(float* dst, const float* src, int width, int height, float radius);

// One gray value (0.299 R + 0.587 G + 0.114 B) per ARGB pixel.
void RDFX_ARGBtoGrayF(const float* src, float* dst, unsigned width, unsigned height);

// Scharr edge magnitude of the Gaussian-smoothed input, mapped through the exposure curve.
void RDFX_MakeEdgesMaskPlanarF(const float* src, float* dst, uint64_t width, uint64_t height,
                               float strength);
// The same on the luma of an ARGB image; dst R = G = B = mask, A = 1.
void RDFX_MakeEdgesMaskARGBFFFF(const float* src, float* dst, uint64_t width, uint64_t height,
                                float strength, float gain);
// The same mask as one plane (the R = G = B value above).
void RDFX_MakeEdgesMaskARGBToPlanarF(const float* src, float* dst, uint64_t width, uint64_t height,
                                     float strength, float gain);
// The same mask from the image's luma plane (RDFX_ARGBtoGrayF).
void RDFX_MakeEdgesMaskLumaToPlanarF(const float* luma, float* dst, uint64_t width, uint64_t height,
                                     float strength, float gain);

// Approximate Gaussian: three box means of radius (int)(radius * 0.39). dst may equal src.
void RDFX_FastGaussianBlurPlanarF(float* dst, const float* src, int width, int height, int radius);
void RDFX_FastGaussianBlurARGBFFFF(float* dst, const float* src, int width, int height, int radius);

// Luma gradient by central differences (neighbours clamped to the image): dst R = |G| + offsetA,
// G = Gx + offsetX, B = Gy + offsetY; dst alpha untouched. dst may equal src.
void RDFX_GradientAGGxGyFromARGBF(const float* src, float* dst, int width, int height, float offsetA,
                                  float offsetX, float offsetY);
// Weighted mean of the G (Gx) and B (Gy) channels of a gradient image over the clamped
// (2r+1)^2 window, r = (int)radius, weight 1 - sqrt((dx^2 + dy^2) / (2r+1)^2), divided by the
// window size: dst R = length, G = X, B = Y; dst alpha untouched. dst may equal src.
void RDFX_AverageGradientAGGxGy(const float* src, float* dst, int width, int height, float radius);
// Gray of the ARGB image, then the gradient map of that gray at the given radius.
void RDFX_GradientMapARGBtoF(const float* src, float* dst, int width, int height, int radius);

// 3 x 3 convolution of all four channels with rows (0, 1, 0), (-1, 0, -1), (0, 1, 0), edges
// extended. dst may equal src.
void RDFX_EdgesARGBFFFF(float* dst, const float* src, int width, int height);
// Box mean of side size (rounded up to odd) on the image quantised to 8 bits (values clamped to
// [0, 1], rounded), alpha set to 1; the result is back in floats k / 255. dst may equal src.
void RDFX_BoxBlur_ARGBFFFF(float* dst, const float* src, int width, int height, unsigned size);
// fast_blur on the R, G and B bytes of an 8-bit ARGB image; alpha bytes untouched.
void fast_blur_argb(const uint8_t* src, uint8_t* dst, int width, int height, int srcRowStride, int dstRowStride,
                    int verticalRadius, int horizontalRadius);
