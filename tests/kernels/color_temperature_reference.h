#pragma once
// The colour-temperature estimate and correction by the double-precision formulas, one step at
// a time as written, for the tests to hold the kernel to.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "kernels/ColorTemperatureCorrection.h"
#include "kernels/colorspace.h"

namespace ctref {

inline double decode(double v) { return v <= 0.0404482362771076 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

inline void mul(const double (&m)[3][3], double* v) {
    const double a = v[0], b = v[1], c = v[2];
    for (int r = 0; r < 3; ++r) v[r] = m[r][0] * a + m[r][1] * b + m[r][2] * c;
}

// The bounds of the correction: the tint counted at most 0.01 off the locus, and the estimated
// white moved at most 8 in CIELAB a* and 30 in b* (against the reference white).
constexpr double kTintLimit = 0.01, kMoveA = 8.0, kMoveB = 30.0;

// Per-pixel XYZ, the pixels that count, the robust mean of each component with its own alive
// mask, the locus search, the tint (clamped), the share of the move and the von Kries gains.
inline CTcorrectionGains estimateInDouble(const float* argb, size_t count) {
    const auto& M = ColorMatrix(ColorMatrixId::RgbToXyz);
    std::vector<double> xyz[3];
    for (size_t i = 0; i < count; ++i) {
        double v[3] = {decode(argb[4 * i + 1]), decode(argb[4 * i + 2]), decode(argb[4 * i + 3])};
        mul(M, v);
        if (!(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2])) || !(v[1] > 0.05)) continue;
        for (int k = 0; k < 3; ++k) xyz[k].push_back(v[k]);
    }
    double avg[3];
    for (int k = 0; k < 3; ++k) {
        std::vector<bool> alive(xyz[k].size(), true);
        double c = 1.0;
        avg[k] = NAN;
        for (int round = 0; round < 64; ++round) {
            double sum = 0, n = 0;
            for (size_t i = 0; i < alive.size(); ++i)
                if (alive[i]) sum += xyz[k][i], n += 1;
            if (n == 0) break;
            avg[k] = sum / n;
            const double f = 3 * avg[k];
            if (std::fabs(f - c) <= 0.1) break;
            for (size_t i = 0; i < alive.size(); ++i)
                if (xyz[k][i] > f) alive[i] = false;
            c = f;
        }
    }
    CTcorrectionGains gains;
    const double x = avg[0] / (avg[0] + avg[1] + avg[2]), y = avg[1] / (avg[0] + avg[1] + avg[2]);
    if (!(std::isfinite(x) && std::isfinite(y))) return gains;
    gains.estimated = true;
    const double ex = 0.332, ey = 0.1858, alpha = std::atan2(y - ey, x - ex);
    double lo = 2000, hi = 25000, T = 13500, xt = 0, yt = 0;
    do {
        grfx::temperature_to_xy(T, &xt, &yt);
        (std::atan2(yt - ey, xt - ex) > alpha ? hi : lo) = T;
        T = (lo + hi) / 2;
    } while (std::fabs(lo - hi) > 0.1);
    gains.x = x, gains.y = y, gains.temperature = T;
    gains.tint = std::hypot(ex - x, ey - y) - std::hypot(ex - xt, ey - yt);
    if (T <= 9000 && T >= 5000) return gains;
    const auto& C = ColorMatrix(ColorMatrixId::XyzToCat02);
    auto cone = [&](const double* white, double* lms) {
        for (int k = 0; k < 3; ++k)
            lms[k] = std::max(0.0, C[k][0] * white[0] + C[k][1] * white[1] + C[k][2] * white[2]);
    };
    double xr, yr, xs, ys, ref[3], est[3];
    grfx::grfx_temperature_tint_to_xy(6500, 0, &xr, &yr);
    grfx::grfx_temperature_tint_to_xy(T, std::clamp(gains.tint, -kTintLimit, kTintLimit), &xs, &ys);
    const double refXyz[3] = {xr / yr, 1.0, (1 - xr - yr) / yr}, estXyz[3] = {xs / ys, 1.0, (1 - xs - ys) / ys};
    cone(refXyz, ref);
    cone(estXyz, est);
    // CIELAB of the estimated white with the reference white as the white (Y is 1 in both).
    auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    const double a = 500 * (f(estXyz[0] / refXyz[0]) - 1), b = 200 * (1 - f(estXyz[2] / refXyz[2]));
    gains.share = std::min({1.0, kMoveA / std::fabs(a), kMoveB / std::fabs(b)});
    gains.correct = true;
    gains.L = float(std::clamp(std::pow(ref[0] / est[0], gains.share), 0.1, 10.0));
    gains.M = float(std::clamp(std::pow(ref[1] / est[1], gains.share), 0.1, 10.0));
    gains.S = float(std::clamp(std::pow(ref[2] / est[2], gains.share), 0.1, 10.0));
    return gains;
}

// One ARGB pixel corrected by the gains: ProPhoto RGB to XYZ to cone space, the gains, back,
// the lift of negative channels, and the transfer curve.
inline void correctInDouble(const CTcorrectionGains& g, const float* in, double* out) {
    auto encode = [](double v) {
        return v <= 0.0031306684425005883 ? 12.92 * v : 1.055 * std::pow(v, 0.4166666666666667) - 0.055;
    };
    double v[3] = {decode(in[1]), decode(in[2]), decode(in[3])};
    mul(ColorMatrix(ColorMatrixId::ProPhotoToXyz), v);
    mul(ColorMatrix(ColorMatrixId::XyzToCat02), v);
    const double gains[3] = {g.L, g.M, g.S};
    for (int k = 0; k < 3; ++k) v[k] = (v[k] > 0 ? v[k] : 0.0) * gains[k];
    mul(ColorMatrix(ColorMatrixId::Cat02ToXyz), v);
    mul(ColorMatrix(ColorMatrixId::XyzToProPhoto), v);
    const double lift = std::min(0.0, std::min(v[0], std::min(v[1], v[2])));
    for (int k = 0; k < 3; ++k) out[k] = encode(v[k] - lift);
}

}  // namespace ctref
