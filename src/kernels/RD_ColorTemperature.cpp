/*
 * Turns a colour temperature into per-channel gains by two separate routes, and builds a tone
 * curve that depends on neither. The image filter picks a row from a black-body table, which is
 * computed on first use from a few fixed rows and constant afterwards. The camera multipliers, the
 * warmth gains and the search from colour back to temperature instead evaluate a polynomial in
 * reciprocal temperature, which gives a chromaticity and then RGB. Apart from the table, nothing
 * is kept between calls.
 */
#include "kernels/RD_ColorTemperature.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "kernels/ColorTemperatureCorrection.h"
#include "platform/error.h"
#include "platform/parallel.h"

namespace {

constexpr int kRows = 381;  // 2000 K .. 40000 K every 100 K
using Row = std::array<float, 3>;

// Rows measured on the black-body white: the table passes through them exactly.
struct Anchor {
    double kelvin;
    Row rgb;
};
// Must stay in ascending order, start and end at the table's end temperatures, and lie on whole
// 100 K steps: the segment search and the final overwrite in blackBodyWhiteBalance rely on it.
constexpr Anchor kAnchors[] = {
    {2000, {1.0f, 0.2647f, 0.0100f}},   {5400, {1.0f, 0.8437f, 0.7032f}},  {6500, {1.0f, 0.9436f, 0.9621f}},
    {7700, {0.8244f, 0.8437f, 1.0f}},   {12000, {0.5431f, 0.6389f, 1.0f}}, {40000, {0.3563f, 0.4745f, 1.0f}},
};

// The Planckian locus point in linear sRGB, largest component 1.
std::array<double, 3> locusRGB(double kelvin) {
    double x = 0, y = 0;
    grfx::temperature_to_xy(kelvin, &x, &y);
    const double X = x / y, Z = (1.0 - x - y) / y;
    std::array<double, 3> c = {3.2404542 * X - 1.5371385 - 0.4985314 * Z, -0.9692660 * X + 1.8760108 + 0.0415560 * Z,
                               0.0556434 * X - 0.2040259 + 1.0572252 * Z};
    // The largest component is taken before the loop changes c. Negative components, which lie
    // outside the sRGB gamut, become 0.
    const double m = std::max({c[0], c[1], c[2]});
    for (double& v : c) v = std::max(v, 0.0) / m;
    return c;
}

// Rows between the anchors: the locus colour times a per-channel correction that runs
// linearly in reciprocal temperature from one anchor's (anchor / locus) to the next one's.
const std::array<Row, kRows>& blackBodyWhiteBalance() {
    // The function-local static is built by the first caller, while concurrent callers wait for
    // it, so parallel use needs no lock.
    static const std::array<Row, kRows> table = [] {
        std::array<Row, kRows> t{};
        std::array<std::array<double, 3>, std::size(kAnchors)> ratio{};
        for (size_t a = 0; a < std::size(kAnchors); ++a) {
            const auto c = locusRGB(kAnchors[a].kelvin);
            // The floor keeps the ratio finite where locusRGB has cut a channel to 0.
            for (int k = 0; k < 3; ++k) ratio[a][k] = kAnchors[a].rgb[k] / std::max(c[k], 1e-6);
        }
        for (int i = 0; i < kRows; ++i) {
            const double T = 2000.0 + 100.0 * i;
            // Stops at the last segment, so a + 1 stays a valid index. A temperature equal to an
            // inner anchor belongs to the segment that ends there: 5400 gives a = 0 and f = 1.
            size_t a = 0;
            while (a + 2 < std::size(kAnchors) && T > kAnchors[a + 1].kelvin) ++a;
            const double t0 = 1.0 / kAnchors[a].kelvin, t1 = 1.0 / kAnchors[a + 1].kelvin;
            // At 6000 K, between 5400 and 6500, f is 0.591, where a blend linear in kelvin would
            // give 0.545.
            const double f = (1.0 / T - t0) / (t1 - t0);
            const auto c = locusRGB(T);
            std::array<double, 3> v{};
            for (int k = 0; k < 3; ++k) v[k] = c[k] * (ratio[a][k] + (ratio[a + 1][k] - ratio[a][k]) * f);
            // The blended correction can move the peak away from 1, so the row is normalised
            // again.
            const double m = std::max({v[0], v[1], v[2]});
            for (int k = 0; k < 3; ++k) t[i][k] = static_cast<float>(v[k] / m);
        }
        // Replaces the computed anchor rows with the given values, free of rounding; 5400 K lands
        // in row 34.
        for (const Anchor& anchor : kAnchors) t[static_cast<size_t>((anchor.kelvin - 2000.0) / 100.0)] = anchor.rgb;
        return t;
    }();
    return table;
}

// Row clamp((int)((temperature - 2000) / 100), 0, 380); a NaN temperature takes row 0.
const Row& rowOf(float temperature) {
    const float f = (temperature - 2000.0f) / 100.0f;
    // The range is tested before the cast because converting an out-of-range float to int is
    // undefined. The fraction is dropped: 5450 K gives 34.5 and takes row 34, the same as 5400 K.
    const int i = !(f > 0.0f) ? 0 : f >= static_cast<float>(kRows - 1) ? kRows - 1 : static_cast<int>(f);
    return blackBodyWhiteBalance()[static_cast<size_t>(i)];
}

// Scales the chromaticity to Y = 1, so the middle matrix column is added as it is; y must not be
// 0. Unlike locusRGB, this keeps negative components.
void fromXYZ(double* out, double x, double y, const double (&m)[3][3]) {
    const double X = x / y, Z = (1.0 - x - y) / y;
    for (int k = 0; k < 3; ++k) out[k] = m[k][0] * X + m[k][1] + m[k][2] * Z;
    const double largest = std::max({out[0], out[1], out[2]});
    for (int k = 0; k < 3; ++k) out[k] /= largest;
}

// The camera multipliers of GetWBFromTemp, smallest 1; false when the record or the tint
// gives none (zero pre-multipliers, a singular matrix, a zero tint).
bool cameraMultipliers(double* cam, float temperature, float tint, const wb_camera_t& camera) {
    double rgb[3];
    Temperature_to_RGB(rgb, temperature);
    rgb[1] /= tint;
    if (!std::isfinite(rgb[1])) return false;
    for (int i = 0; i < 3; ++i) {
        double sum = 0;
        for (int j = 0; j < 3; ++j) sum += camera.cam_rgb[i][j] * rgb[j];
        // Equals pre_mul over the row sum. A failure here can leave cam partly written, so callers
        // must not use it after false.
        cam[i] = 1.0 / ((1.0 / camera.pre_mul[i]) * sum);
        if (!(camera.pre_mul[i] > 0) || !std::isfinite(cam[i]) || !(cam[i] > 0)) return false;
    }
    const double lo = std::min({cam[0], cam[1], cam[2]});
    for (int i = 0; i < 3; ++i) cam[i] /= lo;
    return true;
}

}  // namespace

double GetWBFromTemp(int32_t* multipliers, int32_t* scale, float temperature, float tint, float whiteLevel,
                     const wb_camera_t& camera) {
    GW_REQUIRE(multipliers != nullptr, "multipliers");
    double cam[3] = {1.0, 1.0, 1.0};
    if (!cameraMultipliers(cam, temperature, tint, camera)) cam[0] = cam[1] = cam[2] = 1.0;
    const double white = whiteLevel > 0.0f && std::isfinite(whiteLevel) ? whiteLevel : 65535.0;
    // With cam = (2, 1, 1.5) and white 65535, s is 32767.5, the multipliers are 65535, 32767 and
    // 49151, and scale receives 32767.
    const double s = 65535.0 / std::max({cam[0], cam[1], cam[2]});
    constexpr double kLargest = 2147483647.0;
    for (int i = 0; i < 3; ++i)
        multipliers[i] = static_cast<int32_t>(std::min(cam[i] * s * 65535.0 / white, kLargest));
    if (scale) *scale = static_cast<int32_t>(std::floor(s));
    return s;
}

void GetWBFromTemp(float* multipliers, float* scale, float temperature, float green, float whiteLevel,
                   const wb_camera_t& camera) {
    GW_REQUIRE(multipliers != nullptr, "multipliers");
    double cam[3];
    // The negated comparison also catches a NaN white level, and then cam is never filled or read.
    if (!(whiteLevel > 0.0f) || !cameraMultipliers(cam, temperature, green, camera)) {
        // No white balance to give: colours stay as they are.
        for (int i = 0; i < 3; ++i) multipliers[i] = 1.0f;
        if (scale) *scale = 1.0f;
        return;
    }
    const double k = 1.0 / std::max({cam[0], cam[1], cam[2]});
    // With cam = (2, 1, 1.5) and white level 32768, k and u are both 0.5, so the multipliers are
    // 2, 1 and 1.5.
    const float u = whiteLevel / 65536.0f;
    for (int i = 0; i < 3; ++i) multipliers[i] = static_cast<float>(cam[i] * k / u);
    if (scale) *scale = static_cast<float>(k);
}

void getBlackBodyColorR(float* r, float* g, float* b, float temperature) {
    const Row& row = rowOf(temperature);
    *r = row[0];
    *g = row[1];
    *b = row[2];
}

void RDFX_ColorTemperatureF(float* dst, const float* src, int width, int height, float temperature, float tint) {
    GW_REQUIRE(dst && src && width > 0 && height > 0, "dst && src && width > 0 && height > 0");
    const Row& row = rowOf(temperature);
    // The divisors are green and blue of the 5400 K anchor, whose red is 1, so 5400 K with tint 1
    // leaves colours unchanged. They must change together with that anchor.
    const float kR = row[0], kG = tint * row[1] / 0.8437f, kB = row[2] / 0.7032f;
    const size_t w = static_cast<size_t>(width);
    gw::parallelForRange(static_cast<size_t>(height), [&](size_t y0, size_t y1) {
        for (size_t i = 4 * y0 * w, end = 4 * y1 * w; i < end; i += 4) {
            const float r = src[i + 1], g = src[i + 2], b = src[i + 3];
            dst[i] = 1.0f;
            dst[i + 1] = r * kR;
            dst[i + 2] = g * kG;
            dst[i + 3] = b * kB;
        }
    }, 8);
}

void Temperature_to_RGB(double* out, double T) {
    const double T2 = T * T, T3 = T2 * T;
    // The cubic in 1/T is chosen by range, with 4000 and 7000 belonging to the lower piece; T must
    // not be 0. At 6500 K, x is about 0.3128 and y about 0.3292.
    const double x = T <= 4000.0   ? 0.145986 + 1174.44 / T - 985980.0 / T2 + 2.7475e8 / T3
                     : T <= 7000.0 ? 0.244063 + 99.11 / T + 2967800.0 / T2 - 4.607e9 / T3
                                   : 0.23704 + 247.48 / T + 1901800.0 / T2 - 2.0064e9 / T3;
    const double y = -3.0 * x * x + 2.87 * x - 0.275;
    static constexpr double kSRGB[3][3] = {
        {3.24048, -1.53715, -0.498536}, {-0.969255, 1.87599, 0.0415559}, {0.0556466, -0.204041, 1.05731}};
    fromXYZ(out, x, y, kSRGB);
}

void Temperature_to_RGB_prophoto(double* out, double T) {
    const double x = 0.231136 + 364.774 / T + 1451550.0 / (T * T) - 1.98883e9 / (T * T * T);
    const double y = -2.35563 * x * x + 2.39688 * x - 0.196035;
    static constexpr double kROMM[3][3] = {
        {1.3459433, -0.2556075, -0.0511118}, {-0.5445989, 1.5081673, 0.0205351}, {0.0, 0.0, 1.2118128}};
    fromXYZ(out, x, y, kROMM);
}

void RDFX_WarmthToRGBTransformCoeff(double* out, double warmth) {
    // Split by sign because pow of a negative base with a fractional exponent is NaN. Warmth -1, 0
    // and 1 give 2000 K, 5000 K and 50000 K.
    const double T = warmth < 0.0 ? 5000.0 - 3000.0 * std::pow(-warmth, 0.6) : 5000.0 + 45000.0 * std::pow(warmth, 4.5);
    double c[3], r[3];
    Temperature_to_RGB_prophoto(c, T);
    Temperature_to_RGB_prophoto(r, 5000.0);
    // Dividing by the green ratio pins green at 1; warmth 0 gives three unit gains.
    const double k = r[1] / c[1];
    out[0] = r[0] / c[0] / k;
    out[1] = 1.0;
    out[2] = r[2] / c[2] / k;
}

void RGB_to_Temperature(const double* colour, double* temperature, double* tint) {
    const double wantBR = colour[2] / colour[0];
    double lo = 2000.0, hi = 15000.0, T = 8500.0, rgb[3];
    while (true) {
        // Evaluated before the exit test, so rgb belongs to the returned T when the tint is
        // computed. The 13000 K interval needs 17 halvings to reach 0.1 K, and a ratio outside the
        // range converges to the nearer end.
        Temperature_to_RGB(rgb, T);
        if (hi - lo <= 0.1) break;
        if (rgb[2] / rgb[0] > wantBR)
            hi = T;
        else
            lo = T;
        T = 0.5 * (lo + hi);
    }
    *temperature = T;
    *tint = std::clamp((rgb[1] / rgb[0]) / (colour[1] / colour[0]), 0.2, 2.5);
}

void BuildEVGammaCurve(double whiteLevel, uint16_t* curve, double toe, double power) {
    GW_REQUIRE(curve != nullptr, "curve");
    constexpr int kSize = 65536;
    std::array<double, kSize> start{};
    const double f = whiteLevel / 65536.0;
    if (!(f > 1.0)) {  // also a NaN white level
        for (int i = 0; i < kSize; ++i) start[i] = i;
    } else {
        // h with h / (1 - e^-h) = f: the compression starts with slope f and ends at 65535.
        double h = f;
        // Fixed-point iteration: for h > 0 the slope of h / (1 - e^-h) lies between 0.5 and 1, so
        // each round at least halves the error. For f = 2, h settles near 1.594.
        for (int round = 0; round < 100; ++round) h = h + f - h / (1.0 - std::exp(-h));
        const double norm = 1.0 - std::exp(-h);
        for (int i = 0; i < kSize; ++i) start[i] = 65535.0 * (1.0 - std::exp(-h * i / 65536.0)) / norm;
    }
    const bool shaped = toe < 1.0;
    const double p = (1.0 - toe) * power / (1.0 - power * toe);
    // These constants make the power part reach 1 at x = 1 and meet the linear toe with equal
    // value and slope. For toe 0.1 and power 0.45, p is about 0.424 and the toe slope about 2.684,
    // so both parts give 0.268 at x = 0.1. With toe 0 the curve is plain x^power.
    const double l = 1.0 / ((p - 1.0) * toe + 1.0), fp = (p - 1.0) * toe * l;
    const double slope = toe > 0.0 ? std::pow(toe * l + fp, p) / toe : 0.0;
    for (int i = 0; i < kSize; ++i) {
        double v = start[i];
        if (shaped) {
            const double x = v / 65536.0;
            v = (x < toe ? x * slope : std::pow(x * l + fp, p)) * 65536.0;
        }
        // Clamped before the cast, which drops the fraction and is undefined for values outside 16
        // bits.
        curve[i] = static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
    }
}
