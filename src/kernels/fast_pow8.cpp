#include "kernels/fast_pow8.h"

#include <cmath>
#include <numbers>

namespace grfx::v8 {

namespace {

// On each eighth [a, a + 1/8) of the mantissa range, a = 1 + k/8, the cubic in u = m - a that
// interpolates m^p at the four Chebyshev nodes of the segment (close to the best cubic), with
// its constant term then set to a^p so that the segment's start is exact: within 2.5e-7
// relative for the exponents used here.
void fitSegments(double p, PowerTable& t) {
    constexpr double kWidth = 1.0 / 8.0;
    for (int k = 0; k < 8; ++k) {
        const double start = 1.0 + k * kWidth;
        double u[4], y[4];
        for (int j = 0; j < 4; ++j) {
            u[j] = kWidth / 2 * (1.0 + std::cos((2 * j + 1) * std::numbers::pi / 8.0));
            y[j] = std::pow(start + u[j], p);
        }
        // Newton's divided differences, then the Newton form expanded into powers of u.
        for (int level = 1; level < 4; ++level)
            for (int j = 3; j >= level; --j) y[j] = (y[j] - y[j - 1]) / (u[j] - u[j - level]);
        double coefficients[4] = {0, 0, 0, 0}, basis[4] = {1, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            for (int d = 0; d < 4; ++d) coefficients[d] += y[i] * basis[d];
            // basis *= (u - u[i])
            for (int d = 3; d > 0; --d) basis[d] = basis[d - 1] - u[i] * basis[d];
            basis[0] *= -u[i];
        }
        coefficients[0] = std::pow(start, p);
        for (int d = 0; d < 4; ++d) t.c[d][k] = float(coefficients[d]);
    }
}

}  // namespace

PowerTable makeRatioPowerTable(int num, int den) {
    PowerTable t{};
    fitSegments(double(num) / den, t);
    for (int r = 0; r < den && r < 16; ++r) t.scale[r] = float(std::exp2(double(r) / den - ratioShift(num, den)));
    return t;
}

PowerTable makeBinadePowerTable(int num, int den, int firstBinade, int count) {
    PowerTable t{};
    fitSegments(double(num) / den, t);
    for (int e = firstBinade; e < firstBinade + count && e < firstBinade + 16; ++e)
        t.scale[(e + 127) % count] = float(std::exp2(double(e) * num / den));
    return t;
}

}  // namespace grfx::v8
