#include "image/raw/DNGDevelop.h"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>

#include "platform/imaging/image_source.h"
#include "platform/parallel.h"

namespace gw::dng {
namespace {

using Vector3 = std::array<double, 3>;

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) m[size_t(r * 3 + c)] += a[size_t(r * 3 + k)] * b[size_t(k * 3 + c)];
    return m;
}

Vector3 times(const Matrix3& m, const Vector3& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

bool invert(const Matrix3& m, Matrix3& out) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (std::abs(det) < 1e-12) return false;
    out = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
           (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
           (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
    return true;
}

Matrix3 identity() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }
Matrix3 diagonal(const Vector3& v) { return {v[0], 0, 0, 0, v[1], 0, 0, 0, v[2]}; }

bool asMatrix(const std::vector<double>& v, Matrix3& m) {
    if (v.size() != 9) return false;
    std::copy(v.begin(), v.end(), m.begin());
    return true;
}

Vector3 xyToXYZ(double x, double y) { return {x / y, 1.0, (1.0 - x - y) / y}; }

// Correlated colour temperatures of the EXIF light sources DNG profiles are calibrated for.
double illuminantTemperature(int code) {
    switch (code) {
        case 2: case 14: return 4150;  // fluorescent, cool white fluorescent
        case 3: return 2850;   // tungsten
        case 10: return 6500;  // cloudy
        case 11: return 7500;  // shade
        case 12: return 6430;  // daylight fluorescent
        case 13: return 5000;  // day white fluorescent
        case 15: return 3450;  // white fluorescent
        case 16: return 2940;  // warm white fluorescent (CIE F4)
        case 17: return 2856;  // standard light A
        case 18: return 4874;  // B
        case 19: return 6774;  // C
        case 20: return 5503;  // D55
        case 21: return 6504;  // D65
        case 22: return 7504;  // D75
        case 23: return 5003;  // D50
        case 24: return 3200;  // ISO studio tungsten
        default: return 5500;  // daylight, flash, fine weather and the unknown
    }
}

double temperatureOf(double x, double y) {
    cmsCIExyY white{x, y, 1.0};
    double t = 5000;
    if (!cmsTempFromWhitePoint(&t, &white) || !std::isfinite(t)) return 5000;
    return t;
}

// Bradford adaptation from a white to D50 as a matrix (lcms2 adapts one colour at a time).
Matrix3 adaptationToD50(double x, double y) {
    const Vector3 w = xyToXYZ(x, y);
    const cmsCIEXYZ source{w[0], w[1], w[2]};
    Matrix3 m{};
    for (int c = 0; c < 3; ++c) {
        cmsCIEXYZ basis{c == 0 ? 1.0 : 0.0, c == 1 ? 1.0 : 0.0, c == 2 ? 1.0 : 0.0}, out{};
        cmsAdaptToIlluminant(&out, &source, cmsD50_XYZ(), &basis);
        m[size_t(c)] = out.X, m[size_t(3 + c)] = out.Y, m[size_t(6 + c)] = out.Z;
    }
    return m;
}

// XYZ (D50) to linear ProPhoto RGB.
const Matrix3 kXYZToProPhoto = [] {
    const Matrix3 toXYZ = {0.7976749, 0.1351917, 0.0313534, 0.2880402, 0.7118741, 0.0000857, 0.0, 0.0, 0.8252100};
    Matrix3 m{};
    invert(toXYZ, m);
    return m;
}();

// Weights of the profile's calibrations for a white.
using Weights = std::array<double, 3>;

// The profile's matrices for up to three calibration illuminants, blended by weights.
struct Profile {
    const Negative& n;
    std::array<Matrix3, 3> cm{}, fm{}, cc{identity(), identity(), identity()};
    Matrix3 ab = identity();
    int count = 1;  // calibrations in use
    bool hasForward = false;
    double kelvin[3] = {5500, 5500, 5500};

    explicit Profile(const Negative& negative) : n(negative) {}
    // An illuminant's temperature: its light source's, or its IlluminantData's white for 255.
    double illuminantKelvin(int i) const {
        if (n.illuminant[i] == 255 && n.illuminantXY[i][1] > 0) return temperatureOf(n.illuminantXY[i][0], n.illuminantXY[i][1]);
        return illuminantTemperature(n.illuminant[i]);
    }
    bool load() {
        if (!asMatrix(n.colorMatrix[0], cm[0])) return false;
        for (int i = 0; i < 3; ++i) kelvin[i] = illuminantKelvin(i);
        const bool second = asMatrix(n.colorMatrix[1], cm[1]) && n.illuminant[1] != 0 && kelvin[0] != kelvin[1];
        // A third calibration (the scene's own light) stands beside the other two.
        const bool third = second && asMatrix(n.colorMatrix[2], cm[2]) && n.illuminant[2] != 0 &&
                           kelvin[2] != kelvin[0] && kelvin[2] != kelvin[1];
        count = third ? 3 : second ? 2 : 1;
        hasForward = asMatrix(n.forwardMatrix[0], fm[0]);
        for (int i = 1; i < count; ++i)
            if (!hasForward || !asMatrix(n.forwardMatrix[i], fm[i])) fm[i] = fm[0];
        if (n.calibrationApplies) {
            asMatrix(n.cameraCalibration[0], cc[0]);
            for (int i = 1; i < 3; ++i)
                if (!asMatrix(n.cameraCalibration[i], cc[i])) cc[i] = cc[0];
        }
        if (n.analogBalance.size() == 3) ab = diagonal({n.analogBalance[0], n.analogBalance[1], n.analogBalance[2]});
        return true;
    }
    // Linear in inverse temperature between the two calibrations whose temperatures bracket
    // the white's, held at the nearest one beyond them all.
    Weights weights(double x, double y) const {
        Weights w{1, 0, 0};
        if (count == 1) return w;
        const double inverse = 1 / temperatureOf(x, y);
        int order[3] = {0, 1, 2};
        std::sort(order, order + count, [&](int a, int b) { return kelvin[a] > kelvin[b]; });
        w = {0, 0, 0};
        if (inverse <= 1 / kelvin[order[0]]) {
            w[size_t(order[0])] = 1;
            return w;
        }
        for (int k = 0; k + 1 < count; ++k) {
            const double lo = 1 / kelvin[order[k]], hi = 1 / kelvin[order[k + 1]];
            if (inverse <= hi) {
                const double f = (inverse - lo) / (hi - lo);
                w[size_t(order[k])] = 1 - f, w[size_t(order[k + 1])] = f;
                return w;
            }
        }
        w[size_t(order[count - 1])] = 1;
        return w;
    }
    static Matrix3 blend(const std::array<Matrix3, 3>& m, const Weights& w) {
        Matrix3 out{};
        for (size_t i = 0; i < 3; ++i)
            for (size_t k = 0; k < 9; ++k) out[k] += m[i][k] * w[i];
        return out;
    }
    Matrix3 xyzToCamera(const Weights& w) const { return multiply(ab, multiply(blend(cc, w), blend(cm, w))); }
};

// Channels of a pixel in a 2 x 2 pattern: 0 R, 1 G, 2 B.
struct Bayer {
    int colour[2][2];
    int at(int x, int y) const { return colour[y & 1][x & 1]; }
};

inline int reflect(int i, int n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
    return std::clamp(i, 0, n - 1);
}

void rgbToHSV(double r, double g, double b, double& h, double& s, double& v) {
    v = std::max({r, g, b});
    const double lo = std::min({r, g, b}), d = v - lo;
    s = v > 0 ? d / v : 0;
    if (d <= 0) {
        h = 0;
        return;
    }
    if (v == r) h = (g - b) / d;
    else if (v == g) h = 2 + (b - r) / d;
    else h = 4 + (r - g) / d;
    if (h < 0) h += 6;
}

void hsvToRGB(double h, double s, double v, double& r, double& g, double& b) {
    h = std::fmod(h, 6.0);
    if (h < 0) h += 6;
    const int i = std::min(int(h), 5);
    const double f = h - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
        case 0: r = v, g = t, b = p; break;
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        default: r = v, g = p, b = q; break;
    }
}

double srgbEncode(double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055; }
double srgbDecode(double y) { return y <= 0.04045 ? y / 12.92 : std::pow((y + 0.055) / 1.055, 2.4); }

// Applies a hue/saturation/value table (trilinear over value and saturation, hue wrapping),
// on sRGB-encoded RGB when the table says so.
void applyHueSat(const HueSatTable& t, float* px) {
    double h, s, v;
    const double r0 = within(double(px[0]), 0.0, double(FLT_MAX)), g0 = within(double(px[1]), 0.0, double(FLT_MAX)), b0 = within(double(px[2]), 0.0, double(FLT_MAX));
    if (t.srgbValues) rgbToHSV(srgbEncode(r0), srgbEncode(g0), srgbEncode(b0), h, s, v);
    else rgbToHSV(r0, g0, b0, h, s, v);
    const double hf = h * t.hues / 6.0;
    const int h0 = int(hf) % int(t.hues), h1 = (h0 + 1) % int(t.hues);
    const double fh = hf - std::floor(hf);
    const double sf = within(s, 0.0, 1.0) * (t.saturations - 1);
    const int s0 = std::min(int(sf), int(t.saturations) - 2);
    const double fs = sf - s0;
    const double vf = t.values > 1 ? within(v, 0.0, 1.0) * (t.values - 1) : 0.0;
    const int v0 = t.values > 1 ? std::min(int(vf), int(t.values) - 2) : 0;
    const double fv = t.values > 1 ? vf - v0 : 0.0;
    double shift = 0, satScale = 0, valScale = 0;
    for (int dv = 0; dv <= (t.values > 1 ? 1 : 0); ++dv)
        for (int dh = 0; dh <= 1; ++dh)
            for (int ds = 0; ds <= 1; ++ds) {
                const double w = (dv ? fv : 1 - fv) * (dh ? fh : 1 - fh) * (ds ? fs : 1 - fs);
                const size_t i = ((size_t(v0 + dv) * t.hues + size_t(dh ? h1 : h0)) * t.saturations + size_t(s0 + ds)) * 3;
                shift += w * t.data[i], satScale += w * t.data[i + 1], valScale += w * t.data[i + 2];
            }
    h += shift / 60.0;
    s = std::clamp(s * satScale, 0.0, 1.0);
    v *= valScale;
    double r, g, b;
    hsvToRGB(h, s, v, r, g, b);
    if (t.srgbValues) r = srgbDecode(r), g = srgbDecode(g), b = srgbDecode(b);
    px[0] = float(r), px[1] = float(g), px[2] = float(b);
}

// The profile's tone curve (x, y pairs) as a table of 4096 intervals, linear between points.
std::vector<float> toneTable(const std::vector<double>& curve) {
    std::vector<float> table(4097);
    size_t k = 0;
    const size_t points = curve.size() / 2;
    for (size_t i = 0; i < table.size(); ++i) {
        const double x = double(i) / 4096.0;
        while (k + 2 < points && curve[(k + 1) * 2] < x) ++k;
        const double x0 = curve[k * 2], y0 = curve[k * 2 + 1], x1 = curve[(k + 1) * 2], y1 = curve[(k + 1) * 2 + 1];
        const double f = x1 > x0 ? std::clamp((x - x0) / (x1 - x0), 0.0, 1.0) : 0.0;
        table[i] = float(std::clamp(y0 + (y1 - y0) * f, 0.0, 1.0));
    }
    return table;
}

// Linear between the entries of a table over 0..1; NaN takes the first.
inline float lookUp(const std::vector<float>& table, float x) {
    const int intervals = int(table.size()) - 1;
    const float t = within(x, 0.0f, 1.0f) * float(intervals);
    const int i = std::min(int(t), intervals - 1);
    const float f = t - float(i);
    return table[size_t(i)] * (1 - f) + table[size_t(i) + 1] * f;
}

// Any other pattern of red, green and blue (X-Trans's 6 x 6, say): green from the greens
// nearest each site, then red and blue from their differences to green at their nearest
// sites, each weighted by inverse squared distance. Sites beyond the image's edges are left
// out, reaching further out when none of the nearest lies inside.
bool demosaicAnyPattern(const Plane3& m, const Negative& n, Plane3& rgb) {
    const int rows = n.cfaRows, cols = n.cfaCols, W = m.width, H = m.height;
    if (m.planes != 1 || rows < 1 || cols < 1 || n.cfaColors.size() < size_t(rows * cols)) return false;
    if (W < cols || H < rows) return false;
    bool present[3] = {false, false, false};
    for (int i = 0; i < rows * cols; ++i) {
        if (n.cfaColors[size_t(i)] > 2) return false;
        present[n.cfaColors[size_t(i)]] = true;
    }
    if (!present[0] || !present[1] || !present[2]) return false;
    auto colourAt = [&](int x, int y) { return int(n.cfaColors[size_t((y % rows) * cols + x % cols)]); };
    // For each cell of the pattern and each colour, the sites of that colour by ring (the
    // Chebyshev distance); within a whole pattern of the cell, every colour has one.
    struct Tap {
        int dx, dy;
        float weight;
    };
    constexpr int kRings = 8;
    struct Taps {
        std::vector<Tap> ring[kRings];
        int first = 0;  // the nearest ring holding a site
    };
    std::vector<std::array<Taps, 3>> taps(size_t(rows * cols));
    int reach = 0;  // the farthest first ring: pixels this far inside the edges need no check
    for (int cy = 0; cy < rows; ++cy)
        for (int cx = 0; cx < cols; ++cx)
            for (int c = 0; c < 3; ++c) {
                Taps& t = taps[size_t(cy * cols + cx)][size_t(c)];
                for (int r = 1; r < kRings; ++r)
                    for (int dy = -r; dy <= r; ++dy)
                        for (int dx = -r; dx <= r; ++dx)
                            if (std::max(std::abs(dx), std::abs(dy)) == r &&
                                colourAt(cx + dx + cols * kRings, cy + dy + rows * kRings) == c)
                                t.ring[r].push_back({dx, dy, 1.0f / float(dx * dx + dy * dy)});
                t.first = 1;
                while (t.first < kRings && t.ring[t.first].empty()) ++t.first;
                reach = std::max(reach, t.first);
            }
    const float* mosaic = m.samples.data();
    rgb.width = W, rgb.height = H, rgb.planes = 3;
    rgb.samples.resize(size_t(W) * size_t(H) * 3);
    float* out = rgb.samples.data();
    // The weighted mean of value(x + dx, y + dy) over the nearest ring with a site inside.
    auto mean = [&](int x, int y, const Taps& t, auto value) {
        const bool inside = x >= reach && y >= reach && x < W - reach && y < H - reach;
        float sum = 0, weights = 0;
        for (int r = t.first; r < kRings && weights == 0; ++r)
            for (const Tap& tap : t.ring[r]) {
                const int sx = x + tap.dx, sy = y + tap.dy;
                if (!inside && (sx < 0 || sy < 0 || sx >= W || sy >= H)) continue;
                sum += tap.weight * value(sx, sy), weights += tap.weight;
            }
        return weights > 0 ? sum / weights : 0.0f;
    };
    auto raw = [&](int x, int y) { return mosaic[size_t(y) * size_t(W) + size_t(x)]; };
    auto green = [&](int x, int y) { return out[(size_t(y) * size_t(W) + size_t(x)) * 3 + 1]; };
    parallelFor(size_t(H), [&](size_t yy) {
        const int y = int(yy);
        for (int x = 0; x < W; ++x) {
            const auto& cell = taps[size_t((y % rows) * cols + x % cols)];
            out[(yy * size_t(W) + size_t(x)) * 3 + 1] = colourAt(x, y) == 1 ? raw(x, y) : mean(x, y, cell[1], raw);
        }
    });
    parallelFor(size_t(H), [&](size_t yy) {
        const int y = int(yy);
        for (int x = 0; x < W; ++x) {
            const auto& cell = taps[size_t((y % rows) * cols + x % cols)];
            const int own = colourAt(x, y);
            float* px = out + (yy * size_t(W) + size_t(x)) * 3;
            for (int c = 0; c < 3; c += 2)
                px[c] = own == c ? raw(x, y)
                                 : px[1] + mean(x, y, cell[size_t(c)], [&](int sx, int sy) { return raw(sx, sy) - green(sx, sy); });
            for (int c = 0; c < 3; c += 2) px[c] = std::max(px[c], 0.0f);
        }
    });
    // Green last: red and blue have read it as it was.
    parallelFor(size_t(H), [&](size_t y) {
        float* row = out + y * size_t(W) * 3;
        for (int x = 0; x < W; ++x) row[x * 3 + 1] = std::max(row[x * 3 + 1], 0.0f);
    });
    return true;
}

}  // namespace

bool demosaic(const Plane3& m, const Negative& n, Plane3& rgb) {
    if (m.planes != 1) return false;
    if (n.cfaRows != 2 || n.cfaCols != 2 || n.cfaColors.size() != 4) return demosaicAnyPattern(m, n, rgb);
    Bayer bayer{{{n.cfaColors[0], n.cfaColors[1]}, {n.cfaColors[2], n.cfaColors[3]}}};
    // Greens on one diagonal, red and blue on the other.
    if (bayer.at(0, 0) == 1 ? (bayer.at(1, 1) != 1 || bayer.at(1, 0) + bayer.at(0, 1) != 2 || bayer.at(1, 0) == 1)
                            : (bayer.at(1, 0) != 1 || bayer.at(0, 1) != 1 || bayer.at(0, 0) + bayer.at(1, 1) != 2))
        return demosaicAnyPattern(m, n, rgb);
    const int W = m.width, H = m.height;
    if (W < 4 || H < 4) return false;
    const float* mosaic = m.samples.data();
    auto raw = [&](int x, int y) { return mosaic[size_t(reflect(y, H)) * size_t(W) + size_t(reflect(x, W))]; };
    rgb.width = W, rgb.height = H, rgb.planes = 3;
    rgb.samples.resize(size_t(W) * size_t(H) * 3);
    float* planes = rgb.samples.data();
    // Green everywhere, into the output's green plane: the direction with the smaller gradient
    // weighs most, with the second difference of the site's own colour as the correction.
    // Green sites keep their value, negative or not, until red and blue have used it.
    std::atomic<bool> negativeGreen{false};
    auto greenAt = [&](int x, int y, auto at) {
        const float c = at(x, y);
        const float l = at(x - 1, y), r = at(x + 1, y), u = at(x, y - 1), d = at(x, y + 1);
        const float lapH = 2 * c - at(x - 2, y) - at(x + 2, y), lapV = 2 * c - at(x, y - 2) - at(x, y + 2);
        const float gH = (l + r) * 0.5f + lapH * 0.25f, gV = (u + d) * 0.5f + lapV * 0.25f;
        // Gradients summed over the site and its same-axis neighbours steady the choice.
        const float dH = std::abs(l - r) + std::abs(lapH) + 0.5f * (std::abs(at(x - 3, y) - l) + std::abs(at(x + 3, y) - r));
        const float dV = std::abs(u - d) + std::abs(lapV) + 0.5f * (std::abs(at(x, y - 3) - u) + std::abs(at(x, y + 3) - d));
        // Weights 1 / (gradient^2 + e), one division: (gH b + gV a) / (a + b) for a, b the
        // squares, within a few float ulps of the weighted mean.
        const float a = dH * dH + 1e-10f, b = dV * dV + 1e-10f;
        float g = (gH * b + gV * a) / (a + b);
        // No overshoot beyond the four greens around.
        const float lo = std::min({l, r, u, d}), hi = std::max({l, r, u, d});
        const float span = hi - lo;
        g = std::clamp(g, lo - 0.5f * span, hi + 0.5f * span);
        return std::max(g, 0.0f);
    };
    parallelFor(size_t(H), [&](size_t yy) {
        const int y = int(yy);
        const float* row = mosaic + yy * size_t(W);
        float* out = planes + yy * size_t(W) * 3;
        // Away from the edges the neighbours need no reflection.
        const bool inner = y >= 3 && y < H - 3;
        auto direct = [&](int x, int v) { return row[ptrdiff_t(v - y) * W + x]; };
        bool negative = false;
        for (int x = 0; x < W; ++x) {
            if (bayer.at(x, y) == 1) {
                out[x * 3 + 1] = row[x];
                negative = negative || row[x] < 0;
            } else {
                out[x * 3 + 1] = inner && x >= 3 && x < W - 3 ? greenAt(x, y, direct) : greenAt(x, y, raw);
            }
        }
        if (negative) negativeGreen = true;
    });
    auto G = [&](int x, int y) { return planes[(size_t(reflect(y, H)) * size_t(W) + size_t(reflect(x, W))) * 3 + 1]; };
    // Red and blue from the colour differences around, which vary slowly.
    auto redBlue = [&](int x, int y, float* px, auto at, auto green) {
        const int c = bayer.at(x, y);
        const float g = green(x, y);
        auto diff = [&](int dx, int dy) { return at(x + dx, y + dy) - green(x + dx, y + dy); };
        float v[3];
        if (c != 1) {
            v[c] = at(x, y);
            const float d = 0.25f * (diff(-1, -1) + diff(1, -1) + diff(-1, 1) + diff(1, 1));
            v[2 - c] = g + d;
        } else {
            const int rowColour = bayer.at(x + 1, y);  // the other colour of this row
            v[rowColour] = g + 0.5f * (diff(-1, 0) + diff(1, 0));
            v[2 - rowColour] = g + 0.5f * (diff(0, -1) + diff(0, 1));
        }
        px[0] = std::max(v[0], 0.0f);
        px[2] = std::max(v[2], 0.0f);
    };
    parallelFor(size_t(H), [&](size_t yy) {
        const int y = int(yy);
        const float* row = mosaic + yy * size_t(W);
        float* out = planes + yy * size_t(W) * 3;
        const bool inner = y >= 1 && y < H - 1;
        auto direct = [&](int x, int v) { return row[ptrdiff_t(v - y) * W + x]; };
        auto directG = [&](int x, int v) { return out[(ptrdiff_t(v - y) * W + x) * 3 + 1]; };
        for (int x = 0; x < W; ++x) {
            if (inner && x >= 1 && x < W - 1) redBlue(x, y, out + x * 3, direct, directG);
            else redBlue(x, y, out + x * 3, raw, G);
        }
    });
    // Green sites below black, read as they were above, are clamped like every other sample.
    if (negativeGreen)
        parallelFor(size_t(H), [&](size_t y) {
            float* out = planes + y * size_t(W) * 3;
            for (int x = 0; x < W; ++x) out[x * 3 + 1] = std::max(out[x * 3 + 1], 0.0f);
        });
    return true;
}

bool colorModel(const Negative& n, ColorModel& model) {
    Profile p(n);
    if (n.colorPlanes != 3 || !p.load()) return false;
    // The camera's neutral: as shot, or the as-shot white seen by the camera, or D50's.
    Vector3 neutral{1, 1, 1};
    double x = 0.3457, y = 0.3585;
    if (n.asShotNeutral.size() == 3 && std::min({n.asShotNeutral[0], n.asShotNeutral[1], n.asShotNeutral[2]}) > 0) {
        neutral = {n.asShotNeutral[0], n.asShotNeutral[1], n.asShotNeutral[2]};
        // The white whose camera image is the neutral, found by iterating on the blend.
        for (int i = 0; i < 30; ++i) {
            Matrix3 toXYZ;
            if (!invert(p.xyzToCamera(p.weights(x, y)), toXYZ)) return false;
            const Vector3 xyz = times(toXYZ, neutral);
            const double sum = xyz[0] + xyz[1] + xyz[2];
            if (!(sum > 0)) break;
            const double nx = within(xyz[0] / sum, 0.2, 0.6), ny = within(xyz[1] / sum, 0.2, 0.6);
            const bool settled = std::abs(nx - x) + std::abs(ny - y) < 1e-7;
            x = nx, y = ny;
            if (settled) break;
        }
    } else {
        if (n.hasAsShotWhiteXY && n.asShotWhiteXY[1] > 0) x = n.asShotWhiteXY[0], y = n.asShotWhiteXY[1];
        neutral = times(p.xyzToCamera(p.weights(x, y)), xyToXYZ(x, y));
        if (std::min({neutral[0], neutral[1], neutral[2]}) <= 0) return false;
    }
    const double peak = std::max({neutral[0], neutral[1], neutral[2]});
    for (double& v : neutral) v /= peak;
    const Weights w = p.weights(x, y);
    // The hue/saturation maps are blended like the matrices.
    std::copy(w.begin(), w.end(), model.weights);
    model.whiteXY[0] = x, model.whiteXY[1] = y;
    Matrix3 cameraToXYZ;
    if (p.hasForward) {
        const Matrix3 abcc = multiply(p.ab, Profile::blend(p.cc, w));
        Matrix3 abccInverse;
        if (!invert(abcc, abccInverse)) return false;
        const Vector3 reference = times(abccInverse, neutral);
        if (std::min({reference[0], reference[1], reference[2]}) <= 0) return false;
        const Matrix3 d = diagonal({1 / reference[0], 1 / reference[1], 1 / reference[2]});
        cameraToXYZ = multiply(Profile::blend(p.fm, w), multiply(d, abccInverse));
    } else {
        Matrix3 toXYZ;
        if (!invert(p.xyzToCamera(w), toXYZ)) return false;
        cameraToXYZ = multiply(adaptationToD50(x, y), toXYZ);
        // The neutral, saturating its largest channel, is white (Y = 1).
        const double Y = times(cameraToXYZ, neutral)[1];
        if (!(Y > 0)) return false;
        for (double& v : cameraToXYZ) v /= Y;
    }
    model.cameraToProPhoto = multiply(kXYZToProPhoto, cameraToXYZ);
    return true;
}

// The mean of the identity and the shoulder 1 - (1 - x)^2, weighted c : x. Near black the
// identity dominates (slope 1, so shadows keep their contrast); from a few percent up the
// shoulder takes over, lifting middle grey 0.18 to about 0.30 and rolling into white with
// slope c / (1 + c). The slope, (c^2 + 4cx - 3cx^2 + 2x^2(1 - x)) / (c + x)^2, stays above 0.
double defaultToneCurve(double x) {
    constexpr double c = 0.05;
    x = std::clamp(x, 0.0, 1.0);
    return x * (c + x * (2.0 - x)) / (c + x);
}

double exposureTone(double x, double exposure) {
    if (exposure >= 0) return x;
    const double slope = std::pow(2.0, exposure);
    if (x <= 0.25) return x * slope;
    const double a = 16.0 / 9.0 * (1.0 - slope), b = slope - 0.5 * a, c = 1.0 - a - b;
    return (a * x + b) * x + c;
}

ExposureRamp::ExposureRamp(double white, double b) : slope(1 / (white - b)), black(b) {
    radius = std::min(0.5 * b, (1.0 / 16.0) / slope);
    qscale = radius > 0 ? slope / (4 * radius) : 0;
}

double ExposureRamp::operator()(double x) const {
    if (x <= black - radius) return 0;
    if (x >= black + radius) return std::min((x - black) * slope, 1.0);
    const double y = x - (black - radius);
    return qscale * y * y;
}

double defaultBlack(const Negative& n) {
    // The default Shadows of 5 in thousandths of white; the reader's stage 3 has a gain of 1.
    constexpr double kShadows = 5;
    if (n.outputReferred || n.noDefaultBlack) return 0;
    return kShadows * n.shadowScale * 0.001;
}

void renderProPhoto(Plane3& rgb, const Negative& n, const ColorModel& model, double exposure) {
    // In single precision: within a few 1e-7 of the double product, far below a 16-bit step.
    std::array<float, 9> M;
    for (size_t k = 0; k < 9; ++k) M[k] = float(model.cameraToProPhoto[k]);
    // Each calibration's map, or the first one's when it has none of the same shape.
    HueSatTable hueSat;
    if (!n.hueSatMap[0].empty()) {
        hueSat = n.hueSatMap[0];
        std::fill(hueSat.data.begin(), hueSat.data.end(), 0.0f);
        for (int i = 0; i < 3; ++i) {
            const HueSatTable& map = n.hueSatMap[i].data.size() == hueSat.data.size() ? n.hueSatMap[i] : n.hueSatMap[0];
            const double w = model.weights[i];
            if (w != 0)
                for (size_t k = 0; k < hueSat.data.size(); ++k) hueSat.data[k] += float(map.data[k] * w);
        }
    }
    const double total = exposure + n.baselineExposure + n.baselineExposureOffset;
    // A positive exposure moves white down in the ramp; a negative one darkens through the tone.
    const double white = std::pow(2.0, -std::max(0.0, total));
    const ExposureRamp ramp(white, std::min(defaultBlack(n), 0.99 * white));
    // Fine enough for the toe, a few thousandths wide.
    std::vector<float> exposureTable(65537);
    for (size_t i = 0; i < exposureTable.size(); ++i) exposureTable[i] = float(ramp(double(i) / 65536.0));
    // The exposure tone, then the profile's curve, else the default one (none for output-referred
    // data, whose values are already rendered).
    std::vector<float> tone(65537);
    const std::vector<float> curve = !n.toneCurve.empty() ? toneTable(n.toneCurve) : std::vector<float>{};
    for (size_t i = 0; i < tone.size(); ++i) {
        const double v = exposureTone(double(i) / 65536.0, total);
        tone[i] = !curve.empty() ? lookUp(curve, float(v)) : float(n.outputReferred ? v : defaultToneCurve(v));
    }
    // Without a look table between them, ramp and tone are one table.
    const bool composed = n.lookTable.empty();
    if (composed)
        for (float& v : exposureTable) v = lookUp(tone, v);
    parallelFor(size_t(rgb.height), [&](size_t y) {
        float* px = rgb.row(int(y));
        for (int x = 0; x < rgb.width; ++x, px += 3) {
            const float r = px[0], g = px[1], b = px[2];
            for (int k = 0; k < 3; ++k)
                px[k] = atLeast(M[size_t(k * 3)] * r + M[size_t(k * 3 + 1)] * g + M[size_t(k * 3 + 2)] * b, 0.0f);
            if (!hueSat.empty()) applyHueSat(hueSat, px);
            for (int k = 0; k < 3; ++k) px[k] = lookUp(exposureTable, px[k]);
            if (!composed) {
                applyHueSat(n.lookTable, px);
                for (int k = 0; k < 3; ++k) px[k] = lookUp(tone, px[k]);
            }
            for (int k = 0; k < 3; ++k) px[k] = within(px[k], 0.0f, 1.0f);
        }
    });
}

std::array<int, 4> defaultCropRect(const Negative& n, int width, int height, int originTop, int originLeft) {
    int x = int(std::lround(n.defaultCropOrigin[0])) - originLeft, y = int(std::lround(n.defaultCropOrigin[1])) - originTop;
    int w = n.defaultCropSize[0] > 0 ? int(std::lround(n.defaultCropSize[0])) : width;
    int h = n.defaultCropSize[1] > 0 ? int(std::lround(n.defaultCropSize[1])) : height;
    x = std::clamp(x, 0, width - 1), y = std::clamp(y, 0, height - 1);
    w = std::clamp(w, 1, width - x), h = std::clamp(h, 1, height - y);
    return {x, y, w, h};
}

void applyDefaultGeometry(Plane3& rgb, const Negative& n, int originTop, int originLeft) {
    // Plain copies, not a structured binding: the row lambda captures them.
    const std::array<int, 4> crop = defaultCropRect(n, rgb.width, rgb.height, originTop, originLeft);
    const int cx = crop[0], cy = crop[1], cw = crop[2], ch = crop[3];
    const int P = rgb.planes;
    double scaleX = n.defaultScale[0] * n.bestQualityScale, scaleY = n.defaultScale[1] * n.bestQualityScale;
    // No more pixels than the raw frame holds (nor the pixel limit): a larger best quality
    // size adds no detail, only memory the file did not declare. The pixels stay square.
    const double most = std::min(double(n.rawWidth) * n.rawHeight, double(ImageSource::maxPixelCount()));
    const bool fitted = cw * scaleX * ch * scaleY > most;
    if (fitted) {
        const double fit = std::sqrt(most / (cw * scaleX * ch * scaleY));
        scaleX *= fit, scaleY *= fit;
    }
    auto side = [fitted](double v) { return std::max(1, int(fitted ? std::floor(v) : std::lround(v))); };
    const int outW = side(cw * scaleX), outH = side(ch * scaleY);
    if (outW == cw && outH == ch) {
        rgb.crop(cx, cy, cw, ch);
        return;
    }
    Plane3 out;
    out.width = outW, out.height = outH, out.planes = P;
    out.samples.resize(size_t(outW) * size_t(outH) * size_t(P));
    {
        // Square pixels at the best quality size: bilinear between the crop's pixel centres.
        const double sx = double(cw) / outW, sy = double(ch) / outH;
        parallelFor(size_t(outH), [&](size_t oy) {
            const double fy = std::clamp((double(oy) + 0.5) * sy - 0.5, 0.0, double(ch - 1));
            const int y0 = int(fy), y1 = std::min(y0 + 1, ch - 1);
            const double ty = fy - y0;
            float* dst = out.row(int(oy));
            for (int ox = 0; ox < outW; ++ox) {
                const double fx = std::clamp((ox + 0.5) * sx - 0.5, 0.0, double(cw - 1));
                const int x0 = int(fx), x1 = std::min(x0 + 1, cw - 1);
                const double tx = fx - x0;
                for (int p = 0; p < P; ++p) {
                    auto at = [&](int x, int y) { return double(rgb.row(cy + y)[size_t((cx + x) * P + p)]); };
                    dst[ox * P + p] = float((at(x0, y0) * (1 - tx) + at(x1, y0) * tx) * (1 - ty) +
                                            (at(x0, y1) * (1 - tx) + at(x1, y1) * tx) * ty);
                }
            }
        });
    }
    rgb = std::move(out);
}

}  // namespace gw::dng
