#pragma once
#include <cstddef>
#include <functional>

// Automatic white balance: estimates the correlated colour temperature of a sample from a
// robust mean chromaticity and, only outside 5000-9000 K, adapts the target in CAT02
// cone space from the estimated white towards the Planckian white of 6500 K. The estimated
// white keeps at most a small tint off the locus, and the move is bounded in CIELAB a* and b*:
// a scene of one dominant colour is not taken for a light of that colour.

// target and sample are ARGBFFFF (only R, G, B read or written) and may be the same
// buffer; the target changes in place. Returns true when the correction kept the share of
// yellow hues against the others within a factor 1.5. A sample in which no pixel is bright
// enough to count (or only non-finite ones) leaves the target unchanged and returns true.
bool CTcorrectionApply(float* target, int targetCount, const float* sample, int sampleCount);

// The correction a sample asks for, without touching a target: `estimated` is false when no
// pixel of the sample counts, `correct` false when the estimate lies inside 5000-9000 K.
// The gains are the full von Kries gains raised to `share`.
struct CTcorrectionGains {
    bool estimated = false;
    bool correct = false;
    float L = 1.0f, M = 1.0f, S = 1.0f;  // CAT02 cone gains
    // What they were drawn from: the robust mean chromaticity, the temperature found for it
    // and its tint (distance from the epicentre beyond the locus point's).
    double x = 0.0, y = 0.0, temperature = 0.0, tint = 0.0;
    // The share of the full correction the gains make (1 unless the move was bounded).
    double share = 1.0;
};
CTcorrectionGains CTcorrectionEstimate(const float* sample, int sampleCount);
// The same estimate over a sample made a piece at a time: pixels(first, n, argb) writes the
// n ARGB pixels from pixel `first` into argb (n <= kEstimateChunk), so that no full-size
// copy of the sample need exist.
inline constexpr size_t kEstimateChunk = 512;
using CTcorrectionPixels = std::function<void(size_t first, size_t n, float* argb)>;
CTcorrectionGains CTcorrectionEstimateOf(size_t sampleCount, const CTcorrectionPixels& pixels);

// R, G, B of one ARGB pixel corrected by the gains in place, as CTcorrectionApply corrects
// each target pixel.
void CTcorrectionPixel(const CTcorrectionGains& gains, float* argb);

// CTcorrectionPixel over `count` ARGB pixels from in into out (may be the same pixels); the
// alpha of out is not written. Single precision with the fast transfer curves: within 1e-5
// of the double-precision formulas, relative to the largest channel.
void CTcorrectionRow(const CTcorrectionGains& gains, const float* in, float* out, size_t count);
// As CTcorrectionRow with each channel moved only `mix` of the way to its corrected value:
// in + (corrected - in) * mix, in the same pass.
void CTcorrectionRowMixed(const CTcorrectionGains& gains, const float* in, float* out, size_t count, float mix);

namespace grfx {
// The point of the CIE 1931 Planckian locus at temperature T (Kim et al. cubic splines).
void temperature_to_xy(double T, double* x, double* y);
// The locus point moved by tint along the ray from McCamy's epicentre through it, stopped
// at the line x + y = 1.
void grfx_temperature_tint_to_xy(double T, double tint, double* x, double* y);
}  // namespace grfx
