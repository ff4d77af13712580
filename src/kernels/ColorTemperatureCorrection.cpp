#include "kernels/ColorTemperatureCorrection.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kernels/colorspace.h"
#include "kernels/fast_pow.h"
#include "kernels/pixel_rows.h"
#include "platform/error.h"
#include "platform/parallel.h"
#include "platform/simd.h"

namespace grfx {

void temperature_to_xy(double T, double* x, double* y) {
    const double t1 = 1e3 / T, t2 = 1e6 / (T * T), t3 = 1e9 / (T * T * T);
    const double xc = T < 4000.0 ? -0.2661239 * t3 - 0.2343589 * t2 + 0.8776956 * t1 + 0.179910
                                 : -3.0258469 * t3 + 2.1070379 * t2 + 0.2226347 * t1 + 0.240390;
    const double x2 = xc * xc, x3 = x2 * xc;
    double yc;
    if (T >= 4000.0)
        yc = 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * xc - 0.37001483;
    else if (T >= 2222.0)
        yc = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * xc - 0.16748867;
    else
        yc = -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * xc - 0.20219683;
    *x = xc;
    *y = yc;
}

namespace {
constexpr double kEpicentreX = 0.332;  // McCamy's epicentre
constexpr double kEpicentreY = 0.1858;
}  // namespace

void grfx_temperature_tint_to_xy(double T, double tint, double* x, double* y) {
    double xt, yt;
    temperature_to_xy(T, &xt, &yt);
    const double ux = xt - kEpicentreX, uy = yt - kEpicentreY;
    const double n = std::sqrt(ux * ux + uy * uy);
    const double mx = xt + ux * tint / n, my = yt + uy * tint / n;
    // Where the ray from the epicentre meets x + y = 1.
    const double den = (kEpicentreX - xt) + (kEpicentreY - yt);
    const double cross = kEpicentreX * yt - kEpicentreY * xt;
    const double xb = ((kEpicentreX - xt) - cross) / den;
    const double yb = ((kEpicentreY - yt) + cross) / den;
    const bool sameX = ((mx - xt) >= 0) == ((xb - xt) >= 0);
    const bool sameY = ((my - yt) >= 0) == ((yb - yt) >= 0);
    const double moved = std::hypot(mx - xt, my - yt);
    const double toBoundary = std::hypot(xb - xt, yb - yt);
    if (sameX && sameY && moved > toBoundary) {
        *x = xb;
        *y = yb;
    } else {
        *x = mx;
        *y = my;
    }
}

namespace {

constexpr float kLuminanceFloor = 0.05f;
constexpr double kNoCorrectionLow = 5000.0, kNoCorrectionHigh = 9000.0;
constexpr double kReferenceTemperature = 6500.0;
constexpr float kGainMin = 0.1f, kGainMax = 10.0f;
// Light sources lie near the Planckian locus; an average chromaticity far off it (a meadow, a
// red close-up, the sea at night) tells of the scene's colours, not of a cast: the whole
// correction would give such a photo a green or magenta cast it never had. So the tint of
// the estimated white counts only this far from the locus...
constexpr double kMaxTint = 0.01;
// ...and the correction moves the estimated white at most this far in CIELAB a* and b*
// (measured against the reference white): beyond, the gains are shrunk towards 1.
constexpr double kMaxMoveA = 8.0, kMaxMoveB = 30.0;
constexpr int kHueBins = 36;
// The robust mean settles in a handful of rounds; the cap only guards odd inputs.
constexpr int kMaxRobustRounds = 64;
// Fixed block size of the parallel sums, so the rounding does not depend on the threads.
constexpr size_t kSumBlock = size_t{1} << 16;
constexpr size_t kPixelGrain = 4096;

using HueHistogram = std::array<int64_t, kHueBins>;

// Adds the hue of every pixel with a finite hue to its 10° bin.
HueHistogram hueHistogram(const float* argb, size_t count) {
    std::array<std::atomic<int64_t>, kHueBins> shared{};
    gw::parallelForRange(
        count,
        [&](size_t begin, size_t end) GW_HOT {
            HueHistogram local{};
            for (size_t i = begin; i < end; ++i) {
                const float* p = argb + 4 * i;
                float h, s, v;
                Rgb2Hsv(&h, &s, &v, p[1], p[2], p[3]);
                if (!(h >= 0.0f && h <= 360.0f)) continue;  // NaN from non-finite channels
                // A hue that rounds to 360° is 0°.
                const auto bin = static_cast<size_t>(static_cast<double>(h) / 10.0) % kHueBins;
                ++local[bin];
            }
            for (size_t b = 0; b < kHueBins; ++b) shared[b].fetch_add(local[b], std::memory_order_relaxed);
        },
        kPixelGrain);
    HueHistogram out{};
    for (size_t b = 0; b < kHueBins; ++b) out[b] = shared[b].load();
    return out;
}

// Share of the yellow and yellow-green hues (30°-90°) against all others, folded to ≥ 1.
double foldedYellowRatio(const HueHistogram& h) {
    int64_t yellow = 0, rest = 0;
    for (size_t b = 0; b < kHueBins; ++b) (b >= 3 && b <= 8 ? yellow : rest) += h[b];
    if (yellow == rest) return 1.0;  // also the empty histogram
    const float r = static_cast<float>(yellow) / static_cast<float>(rest);
    return r < 1.0f ? 1.0 / static_cast<double>(r) : static_cast<double>(r);
}

// Robust mean of each tristimulus component: drop values above three times the mean until
// that bound settles (within 0.1); NaN for a component when no pixel counts. A pixel counts
// when its X, Y, Z are finite and Y is above the floor. A value once dropped stays dropped,
// so the values alive in a round are those at most the least bound so far: each round is
// one pass over the sample, the three components in step, and no per-pixel state is kept.
// The sums run in fixed blocks in pixel order, so the rounding does not depend on the threads.
// pixels(first, n, scratch) answers n ARGB pixels from pixel `first` (n <= kEstimateChunk),
// either in place or written into scratch.
template <class Pixels>
std::array<float, 3> robustMeanXyz(size_t count, const Pixels& pixels) {
    constexpr size_t kChunk = kEstimateChunk;
    const size_t blocks = (count + kSumBlock - 1) / kSumBlock;
    std::array<float, 3> avg{NAN, NAN, NAN};
    std::array<float, 3> bound{INFINITY, INFINITY, INFINITY};  // the least f so far
    std::array<float, 3> previous{1.0f, 1.0f, 1.0f};           // c: the last bound
    std::array<bool, 3> open{true, true, true};
    std::vector<std::array<double, 6>> partial(blocks);
    for (int round = 0; round < kMaxRobustRounds && (open[0] || open[1] || open[2]); ++round) {
        gw::parallelFor(blocks, [&](size_t b) GW_HOT {
            alignas(32) float xyz[4 * kChunk];
            alignas(32) float scratch[4 * kChunk];
            double v[3] = {0.0, 0.0, 0.0}, m[3] = {0.0, 0.0, 0.0};
            const size_t end = std::min(count, (b + 1) * kSumBlock);
            for (size_t first = b * kSumBlock; first < end; first += kChunk) {
                const size_t n = std::min(kChunk, end - first);
                const float* argb = pixels(first, n, scratch);
                Rgb2XyzRow(argb + 1, xyz + 1, n, 4);
                for (size_t i = 0; i < n; ++i) {
                    const float x = xyz[4 * i + 1], y = xyz[4 * i + 2], z = xyz[4 * i + 3];
                    if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) || !(y > kLuminanceFloor)) continue;
                    const float c[3] = {x, y, z};
                    for (size_t k = 0; k < 3; ++k)
                        if (open[k] && c[k] <= bound[k]) {
                            v[k] += c[k];
                            m[k] += 1.0;
                        }
                }
            }
            partial[b] = {v[0], v[1], v[2], m[0], m[1], m[2]};
        });
        for (size_t k = 0; k < 3; ++k) {
            if (!open[k]) continue;
            double valueSum = 0.0, maskSum = 0.0;
            for (size_t b = 0; b < blocks; ++b) {
                valueSum += partial[b][k];
                maskSum += partial[b][3 + k];
            }
            if (maskSum == 0.0) {
                avg[k] = NAN;
                open[k] = false;
                continue;
            }
            avg[k] = static_cast<float>(valueSum) / static_cast<float>(maskSum);
            const float f = 3.0f * avg[k];
            if (std::fabs(f - previous[k]) <= 0.1f) {
                open[k] = false;
                continue;
            }
            bound[k] = std::min(bound[k], f);
            previous[k] = f;
        }
    }
    return avg;
}

// CAT02 cone responses with every non-positive component set to 0.
void XYZ2ABC(float X, float Y, float Z, float* L, float* M, float* S) {
    Xyz2Cat02lms(L, M, S, X, Y, Z);
    if (!(*L > 0.0f)) *L = 0.0f;
    if (!(*M > 0.0f)) *M = 0.0f;
    if (!(*S > 0.0f)) *S = 0.0f;
}

void whiteToCone(double x, double y, float* L, float* M, float* S) {
    XYZ2ABC(static_cast<float>(x / y), 1.0f, static_cast<float>((1.0 - x - y) / y), L, M, S);
}

// The share of the correction from white (xs, ys) to white (xr, yr) that keeps the move within
// kMaxMoveA and kMaxMoveB: CIELAB a* and b* of the first white seen against the second.
double moveShare(double xs, double ys, double xr, double yr) {
    auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
    const double fx = f((xs / ys) / (xr / yr)), fz = f(((1.0 - xs - ys) / ys) / ((1.0 - xr - yr) / yr));
    const double a = 500.0 * (fx - 1.0), b = 200.0 * (1.0 - fz);
    double share = 1.0;
    if (std::fabs(a) > kMaxMoveA) share = kMaxMoveA / std::fabs(a);
    if (std::fabs(b) > kMaxMoveB) share = std::min(share, kMaxMoveB / std::fabs(b));
    return share;
}

}  // namespace
}  // namespace grfx

namespace {
CTcorrectionGains estimateFromMeans(const std::array<float, 3>& avg);
}  // namespace

CTcorrectionGains CTcorrectionEstimate(const float* sample, int sampleCount) {
    GW_REQUIRE(sampleCount >= 0 && (sample != nullptr || sampleCount == 0), "sample && sampleCount >= 0");
    // 1-4. Robust mean tristimulus values of the sample's finite pixels above the floor.
    return estimateFromMeans(grfx::robustMeanXyz(
        static_cast<size_t>(sampleCount), [sample](size_t first, size_t, float*) { return sample + 4 * first; }));
}

CTcorrectionGains CTcorrectionEstimateOf(size_t sampleCount, const CTcorrectionPixels& pixels) {
    return estimateFromMeans(grfx::robustMeanXyz(sampleCount, [&pixels](size_t first, size_t n, float* scratch) {
        pixels(first, n, scratch);
        return static_cast<const float*>(scratch);
    }));
}

namespace {
CTcorrectionGains estimateFromMeans(const std::array<float, 3>& avg) {
    using namespace grfx;
    const float avgX = avg[0], avgY = avg[1], avgZ = avg[2];
    const float sum = avgX + avgY + avgZ;
    const double x = avgX / sum;
    const double y = avgY / sum;
    CTcorrectionGains gains;
    if (!(std::isfinite(x) && std::isfinite(y))) return gains;  // nothing counted: no estimate
    gains.estimated = true;

    // 5. Temperature whose locus point lies in the same direction from the epicentre.
    const double alpha = std::atan2(y - kEpicentreY, x - kEpicentreX);
    double lo = 2000.0, hi = 25000.0, T = 13500.0;
    double xt = 0.0, yt = 0.0;
    do {
        temperature_to_xy(T, &xt, &yt);
        const double beta = std::atan2(yt - kEpicentreY, xt - kEpicentreX);
        if (beta > alpha)
            hi = T;
        else
            lo = T;
        T = (lo + hi) / 2.0;
    } while (std::fabs(lo - hi) > 0.1);
    gains.x = x;
    gains.y = y;
    gains.temperature = T;
    gains.tint = std::hypot(kEpicentreX - x, kEpicentreY - y) - std::hypot(kEpicentreX - xt, kEpicentreY - yt);

    // 6. Outside the comfortable band: von Kries gains from the estimated white to 6500 K.
    if (T > kNoCorrectionHigh || T < kNoCorrectionLow) {
        double xr, yr;
        grfx_temperature_tint_to_xy(kReferenceTemperature, 0.0, &xr, &yr);
        float Lr, Mr, Sr;
        whiteToCone(xr, yr, &Lr, &Mr, &Sr);
        double xs, ys;
        grfx_temperature_tint_to_xy(T, std::clamp(gains.tint, -kMaxTint, kMaxTint), &xs, &ys);
        float Ls, Ms, Ss;
        whiteToCone(xs, ys, &Ls, &Ms, &Ss);
        gains.correct = true;
        gains.share = moveShare(xs, ys, xr, yr);
        auto gain = [share = gains.share](float reference, float source) {
            const float full = reference / source;
            return std::clamp(share < 1.0 ? static_cast<float>(std::pow(static_cast<double>(full), share)) : full,
                              kGainMin, kGainMax);
        };
        gains.L = gain(Lr, Ls);
        gains.M = gain(Mr, Ms);
        gains.S = gain(Sr, Ss);
    }
    return gains;
}
}  // namespace

namespace {
// The steps of Rgb2Xyz_ProPhoto, XYZ2ABC, the gains, Cat02lms2Xyz and Xyz2Rgb_ProPhoto, and
// with Mixed the result taken `mix` of the way from the input. The general form takes one
// matrix at a time, so that non-finite channels end where the per-colour functions end them;
// the fast one, for ordinary colours, folds the matrices and the gains into two and runs the
// narrow curves.
template <bool Mixed>
void correctRow(const CTcorrectionGains& gains, const float* in, float* out, size_t count, float mix) {
    using namespace grfx;
    static const Matrix3f toXyz = toMatrix3f(ColorMatrix(ColorMatrixId::ProPhotoToXyz));
    static const Matrix3f toCone = toMatrix3f(ColorMatrix(ColorMatrixId::XyzToCat02));
    static const Matrix3f fromCone = toMatrix3f(ColorMatrix(ColorMatrixId::Cat02ToXyz));
    static const Matrix3f fromXyz = toMatrix3f(ColorMatrix(ColorMatrixId::XyzToProPhoto));
    static const Matrix3f rgbToCone =
        productToMatrix3f(ColorMatrix(ColorMatrixId::XyzToCat02), ColorMatrix(ColorMatrixId::ProPhotoToXyz));
    const Matrix3f gainedConeToRgb = productToMatrix3f(
        ColorMatrix(ColorMatrixId::XyzToProPhoto), ColorMatrix(ColorMatrixId::Cat02ToXyz), gains.L, gains.M, gains.S);
    const float gL = gains.L, gM = gains.M, gS = gains.S;
    auto lifted = [](float& r, float& g, float& b) __attribute__((always_inline)) {
        const float lowest = std::min(r, std::min(g, b));
        const float lift = pick(lowest < 0.0f, lowest, 0.0f);
        r -= lift;
        g -= lift;
        b -= lift;
    };
    auto mixed = [mix](float from, float to) __attribute__((always_inline)) {
        if constexpr (Mixed)
            return from + (to - from) * mix;
        else
            return to;
    };
    auto fast = [&](float& r, float& g, float& b) __attribute__((always_inline)) {
        const float r0 = r, g0 = g, b0 = b;
        const bool inside = narrowCurveInput(r) & narrowCurveInput(g) & narrowCurveInput(b);
        r = srgbDecodeNarrow(r);
        g = srgbDecodeNarrow(g);
        b = srgbDecodeNarrow(b);
        mulInPlace(rgbToCone, r, g, b);
        r = pick(r > 0.0f, r, 0.0f);
        g = pick(g > 0.0f, g, 0.0f);
        b = pick(b > 0.0f, b, 0.0f);
        mulInPlace(gainedConeToRgb, r, g, b);
        lifted(r, g, b);
        const bool encodable = narrowCurveInput(r) & narrowCurveInput(g) & narrowCurveInput(b);
        r = mixed(r0, srgbEncodeNarrow(r));
        g = mixed(g0, srgbEncodeNarrow(g));
        b = mixed(b0, srgbEncodeNarrow(b));
        return inside & encodable;
    };
    auto general = [&](float& r, float& g, float& b) {
        const float r0 = r, g0 = g, b0 = b;
        r = srgbDecodeFast(r);
        g = srgbDecodeFast(g);
        b = srgbDecodeFast(b);
        mulInPlace(toXyz, r, g, b);
        mulInPlace(toCone, r, g, b);
        r = pick(r > 0.0f, r, 0.0f) * gL;
        g = pick(g > 0.0f, g, 0.0f) * gM;
        b = pick(b > 0.0f, b, 0.0f) * gS;
        mulInPlace(fromCone, r, g, b);
        mulInPlace(fromXyz, r, g, b);
        lifted(r, g, b);
        r = mixed(r0, srgbEncodeFast(r));
        g = mixed(g0, srgbEncodeFast(g));
        b = mixed(b0, srgbEncodeFast(b));
    };
    convertPixelRow<4>(in + 1, out + 1, count, fast, general);
}
}  // namespace

void CTcorrectionRow(const CTcorrectionGains& gains, const float* in, float* out, size_t count) {
    correctRow<false>(gains, in, out, count, 1.0f);
}

void CTcorrectionRowMixed(const CTcorrectionGains& gains, const float* in, float* out, size_t count, float mix) {
    correctRow<true>(gains, in, out, count, mix);
}

void CTcorrectionPixel(const CTcorrectionGains& gains, float* p) { CTcorrectionRow(gains, p, p, 1); }

bool CTcorrectionApply(float* target, int targetCount, const float* sample, int sampleCount) {
    using namespace grfx;
    GW_REQUIRE(targetCount >= 0 && sampleCount >= 0 && (target != nullptr || targetCount == 0) &&
                   (sample != nullptr || sampleCount == 0),
               "target && sample && targetCount >= 0 && sampleCount >= 0");
    const size_t nTarget = static_cast<size_t>(targetCount);

    const HueHistogram before = hueHistogram(sample, static_cast<size_t>(sampleCount));
    const CTcorrectionGains gains = CTcorrectionEstimate(sample, sampleCount);
    if (!gains.estimated) return true;
    if (gains.correct)
        gw::parallelForRange(
            nTarget,
            [&](size_t begin, size_t end) GW_HOT {
                CTcorrectionRow(gains, target + 4 * begin, target + 4 * begin, end - begin);
            },
            kPixelGrain);

    // 7-9. Did the yellow share stay within a factor 1.5?
    const double ratioBefore = foldedYellowRatio(before);
    const double ratioAfter = foldedYellowRatio(hueHistogram(target, nTarget));
    return ratioAfter <= 1.5 * ratioBefore;
}
