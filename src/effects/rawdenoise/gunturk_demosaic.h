#pragma once
// Alternating-projections demosaicing in an undecimated two-band wavelet domain, with the
// small convolution toolkit it runs on. Planar float buffers as in GWCFAHelper.h.
#include <cstddef>

namespace gw {

// h(k) = coefficients[k - offset] for k = offset .. offset + length - 1.
struct filter {
    float* coefficients;
    int offset;
    int length;
};

// Value of x(k) = samples[k * stride], k = 0..N-1, at any integer n.
using boundaryext = float (*)(const float* samples, int stride, int N, int n);

float ZeroPaddedExtension(const float* x, int stride, int N, int n);
float ConstantExtension(const float* x, int stride, int N, int n);
float LinearExtension(const float* x, int stride, int N, int n);
float PeriodicExtension(const float* x, int stride, int N, int n);
float SymhExtension(const float* x, int stride, int N, int n);
float SymwExtension(const float* x, int stride, int N, int n);
float AsymhExtension(const float* x, int stride, int N, int n);
float AsymwExtension(const float* x, int stride, int N, int n);

filter MakeFilter(float* coefficients, int offset, int length);
// New coefficients from the heap (release with FreeFilter), or a null filter.
filter AllocFilter(int offset, int length);
void FreeFilter(filter* f);
bool IsNullFilter(filter f);
filter GaussianFilter(int radius, double sigma);
// Null when the name is unknown (after a message in the log).
boundaryext GetBoundaryExt(const char* name);

void SampledConv1D(float* dest, int destStride, const float* src, int srcStride, filter f, boundaryext ext, int N,
                   int nStart, int nStep, int nEnd);
void SeparableConv2D(float* dest, float* buffer, const float* src, filter fx, filter fy, boundaryext ext, int width,
                     int height, int channels);
// Whole-sample symmetric borders; buffer holds width x height.
void SepConv2(float* dest, float* buffer, int destRowStride, const float* src, int srcSampleStride, int srcRowStride,
              int width, int height, filter fx, filter fy);
void WaveletTransform(float* ll, float* lh, float* hl, float* hh, float* buffer, const float* low, const float* high,
                      int srcSampleStride, int srcRowStride, int width, int height, filter h0, filter h1);
// Sum of the four synthesis-filtered bands into dest (strided); temp and buffer hold width x height.
void InverseWaveletTransform(float* dest, float* temp, float* buffer, int destSampleStride, int destRowStride,
                             const float* ll, const float* lh, const float* hl, const float* hh, int width, int height,
                             filter g0, filter g1);
void CfaFlatten(float* flat, const float* image, int width, int height, int redX, int redY);
// Refines the three planes of an initial demosaic in place; 0 when a buffer cannot be had.
int GunturkDemosaic(float* image, int width, int height, int redX, int redY, int iterations);

}  // namespace gw
