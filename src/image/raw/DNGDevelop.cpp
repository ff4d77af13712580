#include "image/raw/DNGDevelop.h"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "image/raw/DNGLookUp.h"
#include "platform/imaging/image_source.h"
#include "platform/parallel.h"
#include "platform/simd.h"

namespace gw::dng {
namespace {

using Vector3 = std::array<double, 3>;

bool invert(const Matrix3& m, Matrix3& out) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (std::abs(det) < 1e-12) return false;
    out = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
           (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
           (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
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

// A matrix of any shape, row-major: a profile's matrices have a row or a column for each
// camera plane, of which there are three or four.
struct Matrix {
    int rows = 0, cols = 0;
    std::vector<double> v;
    Matrix() = default;
    Matrix(int r, int c) : rows(r), cols(c), v(size_t(r) * size_t(c), 0.0) {}
    explicit Matrix(const Matrix3& m) : rows(3), cols(3), v(m.begin(), m.end()) {}
    double& operator()(int r, int c) { return v[size_t(r * cols + c)]; }
    double operator()(int r, int c) const { return v[size_t(r * cols + c)]; }
    static Matrix diagonal(const std::vector<double>& d) {
        Matrix m(int(d.size()), int(d.size()));
        for (int i = 0; i < m.rows; ++i) m(i, i) = d[size_t(i)];
        return m;
    }
    static Matrix identity(int n) { return diagonal(std::vector<double>(size_t(n), 1.0)); }
};
using Vector = std::vector<double>;

Matrix operator*(const Matrix& a, const Matrix& b) {
    Matrix m(a.rows, b.cols);
    for (int r = 0; r < a.rows; ++r)
        for (int c = 0; c < b.cols; ++c)
            for (int k = 0; k < a.cols; ++k) m(r, c) += a(r, k) * b(k, c);
    return m;
}

Vector operator*(const Matrix& a, const Vector& x) {
    Vector out(size_t(a.rows), 0.0);
    for (int r = 0; r < a.rows; ++r)
        for (int k = 0; k < a.cols; ++k) out[size_t(r)] += a(r, k) * x[size_t(k)];
    return out;
}

Matrix transpose(const Matrix& m) {
    Matrix t(m.cols, m.rows);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) t(c, r) = m(r, c);
    return t;
}

// Gauss-Jordan elimination with partial pivoting; false when the determinant (the pivots'
// product) is below 1e-12 in size.
bool invertSquare(const Matrix& m, Matrix& out) {
    const int n = m.rows;
    if (n != m.cols || n == 0) return false;
    Matrix a = m;
    out = Matrix::identity(n);
    double det = 1;
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::abs(a(r, c)) > std::abs(a(pivot, c))) pivot = r;
        det *= a(pivot, c);
        if (a(pivot, c) == 0) return false;
        if (pivot != c)
            for (int k = 0; k < n; ++k) std::swap(a(c, k), a(pivot, k)), std::swap(out(c, k), out(pivot, k));
        const double scale = 1 / a(c, c);
        for (int k = 0; k < n; ++k) a(c, k) *= scale, out(c, k) *= scale;
        for (int r = 0; r < n; ++r) {
            const double f = a(r, c);
            if (r == c || f == 0) continue;
            for (int k = 0; k < n; ++k) a(r, k) -= f * a(c, k), out(r, k) -= f * out(c, k);
        }
    }
    return std::abs(det) >= 1e-12;
}

// The inverse of a square matrix; of one with more rows than columns, the least-squares
// inverse (M^T M)^-1 M^T, which maps M x back to x for every x.
bool leastSquares(const Matrix& m, Matrix& out) {
    if (m.rows == m.cols) return invertSquare(m, out);
    if (m.rows < m.cols) return false;
    const Matrix t = transpose(m);
    Matrix normal;
    if (!invertSquare(t * m, normal)) return false;
    out = normal * t;
    return true;
}

// Weights of the profile's calibrations for a white.
using Weights = std::array<double, 3>;

// The profile's matrices for up to three calibration illuminants, blended by weights: colour
// matrices of planes x 3, forward matrices of 3 x planes, calibrations of planes x planes.
struct Profile {
    const Negative& n;
    const int planes;
    std::array<Matrix, 3> cm, fm, cc, rm;
    Matrix ab;
    int count = 1;  // calibrations in use
    bool hasForward = false, hasReduction = false;
    double kelvin[3] = {5500, 5500, 5500};

    explicit Profile(const Negative& negative) : n(negative), planes(negative.colorPlanes) {
        for (Matrix& m : cc) m = Matrix::identity(planes);
        ab = Matrix::identity(planes);
    }
    // An illuminant's temperature: its light source's, or its IlluminantData's white for 255.
    double illuminantKelvin(int i) const {
        if (n.illuminant[i] == 255 && n.illuminantXY[i][1] > 0) return temperatureOf(n.illuminantXY[i][0], n.illuminantXY[i][1]);
        return illuminantTemperature(n.illuminant[i]);
    }
    static bool asMatrix(const std::vector<double>& v, int rows, int cols, Matrix& m) {
        if (v.size() != size_t(rows) * size_t(cols)) return false;
        m = Matrix(rows, cols);
        std::copy(v.begin(), v.end(), m.v.begin());
        return true;
    }
    bool load() {
        if (!asMatrix(n.colorMatrix[0], planes, 3, cm[0])) return false;
        for (int i = 0; i < 3; ++i) kelvin[i] = illuminantKelvin(i);
        const bool second = asMatrix(n.colorMatrix[1], planes, 3, cm[1]) && n.illuminant[1] != 0 && kelvin[0] != kelvin[1];
        // A third calibration (the scene's own light) stands beside the other two.
        const bool third = second && asMatrix(n.colorMatrix[2], planes, 3, cm[2]) && n.illuminant[2] != 0 &&
                           kelvin[2] != kelvin[0] && kelvin[2] != kelvin[1];
        count = third ? 3 : second ? 2 : 1;
        hasForward = asMatrix(n.forwardMatrix[0], 3, planes, fm[0]);
        for (int i = 1; i < count; ++i)
            if (!hasForward || !asMatrix(n.forwardMatrix[i], 3, planes, fm[i])) fm[i] = fm[0];
        // Reduction matrices (3 x planes) only where a colour matrix has no inverse of its own.
        hasReduction = planes > 3 && asMatrix(n.reductionMatrix[0], 3, planes, rm[0]);
        for (int i = 1; i < count; ++i)
            if (!hasReduction || !asMatrix(n.reductionMatrix[i], 3, planes, rm[i])) rm[i] = rm[0];
        if (n.calibrationApplies) {
            asMatrix(n.cameraCalibration[0], planes, planes, cc[0]);
            for (int i = 1; i < 3; ++i)
                if (!asMatrix(n.cameraCalibration[i], planes, planes, cc[i])) cc[i] = cc[0];
        }
        if (n.analogBalance.size() == size_t(planes)) ab = Matrix::diagonal(n.analogBalance);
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
    // Calibrations out of use weigh 0 (and may be empty).
    static Matrix blend(const std::array<Matrix, 3>& m, const Weights& w) {
        Matrix out(m[0].rows, m[0].cols);
        for (size_t i = 0; i < 3; ++i)
            if (w[i] != 0 && m[i].v.size() == out.v.size())
                for (size_t k = 0; k < out.v.size(); ++k) out.v[k] += m[i].v[k] * w[i];
        return out;
    }
    Matrix xyzToCamera(const Weights& w) const { return ab * (blend(cc, w) * blend(cm, w)); }
    // XYZ from the camera by the colour matrix: its inverse, or of four planes (R A)^-1 R with
    // the ReductionMatrix R, else A's least-squares inverse.
    bool cameraToXYZ(const Weights& w, Matrix& out) const {
        if (!hasReduction) return leastSquares(xyzToCamera(w), out);
        const Matrix r = blend(rm, w);
        Matrix inverse;
        if (!invertSquare(r * xyzToCamera(w), inverse)) return false;
        out = inverse * r;
        return true;
    }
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

// Any other pattern of up to 8 x 8 (X-Trans's 6 x 6, a four-colour mosaic's): the guide
// plane (green; of four colours, the one with the most sites, the first of a tie) from its
// sites nearest each pixel, then every other plane from its differences to the guide at its
// nearest sites, each weighted by inverse squared distance. Sites beyond the image's edges are
// left out, reaching further out when none of the nearest lies inside. A field flat in each
// plane comes out exact.
bool demosaicAnyPattern(const Plane3& m, const Negative& n, Plane3& rgb) {
    const int rows = n.cfaRows, cols = n.cfaCols, W = m.width, H = m.height, P = n.colorPlanes;
    if (m.planes != 1 || rows < 1 || cols < 1 || n.cfaColors.size() < size_t(rows * cols)) return false;
    if (W < cols || H < rows || (P != 3 && P != 4)) return false;
    int sites[4] = {0, 0, 0, 0};
    for (int i = 0; i < rows * cols; ++i) {
        if (n.cfaColors[size_t(i)] >= P) return false;
        ++sites[n.cfaColors[size_t(i)]];
    }
    if (std::count(sites, sites + P, 0) > 0) return false;
    const int guide = P == 3 ? 1 : int(std::max_element(sites, sites + P) - sites);
    auto colourAt = [&](int x, int y) { return int(n.cfaColors[size_t((y % rows) * cols + x % cols)]); };
    // For each cell of the pattern and each plane, the sites of that plane by ring (the
    // Chebyshev distance); within a whole pattern of the cell, every plane has one.
    struct Tap {
        int dx, dy;
        float weight;
    };
    constexpr int kRings = 8;
    struct Taps {
        std::vector<Tap> ring[kRings];
        int first = 0;  // the nearest ring holding a site
    };
    std::vector<std::array<Taps, 4>> taps(size_t(rows * cols));
    int reach = 0;  // the farthest first ring: pixels this far inside the edges need no check
    for (int cy = 0; cy < rows; ++cy)
        for (int cx = 0; cx < cols; ++cx)
            for (int c = 0; c < P; ++c) {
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
    const size_t stride = size_t(P);
    rgb.width = W, rgb.height = H, rgb.planes = P;
    rgb.samples.resize(size_t(W) * size_t(H) * stride);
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
    auto guideAt = [&](int x, int y) { return out[(size_t(y) * size_t(W) + size_t(x)) * stride + size_t(guide)]; };
    parallelFor(size_t(H), [&](size_t yy) GW_HOT {
        const int y = int(yy);
        for (int x = 0; x < W; ++x) {
            const auto& cell = taps[size_t((y % rows) * cols + x % cols)];
            out[(yy * size_t(W) + size_t(x)) * stride + size_t(guide)] =
                colourAt(x, y) == guide ? raw(x, y) : mean(x, y, cell[size_t(guide)], raw);
        }
    });
    parallelFor(size_t(H), [&](size_t yy) GW_HOT {
        const int y = int(yy);
        for (int x = 0; x < W; ++x) {
            const auto& cell = taps[size_t((y % rows) * cols + x % cols)];
            const int own = colourAt(x, y);
            float* px = out + (yy * size_t(W) + size_t(x)) * stride;
            for (int c = 0; c < P; ++c)
                if (c != guide)
                    px[c] = own == c ? raw(x, y)
                                     : px[guide] + mean(x, y, cell[size_t(c)], [&](int sx, int sy) { return raw(sx, sy) - guideAt(sx, sy); });
            for (int c = 0; c < P; ++c)
                if (c != guide) px[c] = std::max(px[c], 0.0f);
        }
    });
    // The guide last: the other planes have read it as it was.
    parallelFor(size_t(H), [&](size_t y) GW_HOT {
        float* row = out + y * size_t(W) * stride;
        for (int x = 0; x < W; ++x) row[size_t(x) * stride + size_t(guide)] = std::max(row[size_t(x) * stride + size_t(guide)], 0.0f);
    });
    return true;
}

}  // namespace

bool demosaic(const Plane3& m, const Negative& n, Plane3& rgb) {
    if (m.planes != 1) return false;
    if (n.colorPlanes != 3 || n.cfaRows != 2 || n.cfaCols != 2 || n.cfaColors.size() != 4)
        return demosaicAnyPattern(m, n, rgb);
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
    parallelFor(size_t(H), [&](size_t yy) GW_HOT {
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
    parallelFor(size_t(H), [&](size_t yy) GW_HOT {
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
        parallelFor(size_t(H), [&](size_t y) GW_HOT {
            float* out = planes + y * size_t(W) * 3;
            for (int x = 0; x < W; ++x) out[x * 3 + 1] = std::max(out[x * 3 + 1], 0.0f);
        });
    return true;
}

bool colorModel(const Negative& n, ColorModel& model) {
    const int P = n.colorPlanes;
    if (P != 3 && P != 4) return false;
    Profile p(n);
    if (!p.load()) return false;
    auto positive = [](const Vector& v) { return *std::min_element(v.begin(), v.end()) > 0; };
    auto xyz = [](double x, double y) {
        const Vector3 v = xyToXYZ(x, y);
        return Vector(v.begin(), v.end());
    };
    // The camera's neutral: as shot, or the as-shot white seen by the camera, or D50's.
    Vector neutral(size_t(P), 1.0);
    double x = 0.3457, y = 0.3585;
    if (n.asShotNeutral.size() == size_t(P) && positive(n.asShotNeutral)) {
        neutral = n.asShotNeutral;
        // The white whose camera image is the neutral, found by iterating on the blend (of
        // four planes, the white whose image lies nearest it).
        for (int i = 0; i < 30; ++i) {
            Matrix toXYZ;
            if (!leastSquares(p.xyzToCamera(p.weights(x, y)), toXYZ)) return false;
            const Vector white = toXYZ * neutral;
            const double sum = white[0] + white[1] + white[2];
            if (!(sum > 0)) break;
            const double nx = within(white[0] / sum, 0.2, 0.6), ny = within(white[1] / sum, 0.2, 0.6);
            const bool settled = std::abs(nx - x) + std::abs(ny - y) < 1e-7;
            x = nx, y = ny;
            if (settled) break;
        }
        // Four planes may hold a neutral that no white gives: the camera's white is then that
        // white's image, as the format's reference renderer takes it.
        if (P > 3) neutral = p.xyzToCamera(p.weights(x, y)) * xyz(x, y);
    } else {
        if (n.hasAsShotWhiteXY && n.asShotWhiteXY[1] > 0) x = n.asShotWhiteXY[0], y = n.asShotWhiteXY[1];
        neutral = p.xyzToCamera(p.weights(x, y)) * xyz(x, y);
    }
    if (!positive(neutral)) return false;
    const double peak = *std::max_element(neutral.begin(), neutral.end());
    for (double& v : neutral) v /= peak;
    const Weights w = p.weights(x, y);
    // The hue/saturation maps are blended like the matrices.
    std::copy(w.begin(), w.end(), model.weights);
    model.whiteXY[0] = x, model.whiteXY[1] = y;
    Matrix cameraToXYZ;
    if (p.hasForward) {
        Matrix abccInverse;
        if (!invertSquare(p.ab * Profile::blend(p.cc, w), abccInverse)) return false;
        const Vector reference = abccInverse * neutral;
        if (!positive(reference)) return false;
        Vector scale(reference.size());
        for (size_t i = 0; i < scale.size(); ++i) scale[i] = 1 / reference[i];
        cameraToXYZ = Profile::blend(p.fm, w) * (Matrix::diagonal(scale) * abccInverse);
    } else {
        Matrix toXYZ;
        if (!p.cameraToXYZ(w, toXYZ)) return false;
        cameraToXYZ = Matrix(adaptationToD50(x, y)) * toXYZ;
        // The neutral, saturating its largest channel, is white (Y = 1).
        const double Y = (cameraToXYZ * neutral)[1];
        if (!(Y > 0)) return false;
        for (double& v : cameraToXYZ.v) v /= Y;
    }
    const Matrix toProPhoto = Matrix(kXYZToProPhoto) * cameraToXYZ;
    model.planes = P;
    if (P == 3) std::copy_n(toProPhoto.v.begin(), 9, model.cameraToProPhoto.begin());
    else std::copy_n(toProPhoto.v.begin(), 12, model.fourPlanesToProPhoto.begin());
    return true;
}

bool leastSquaresInverse(const std::vector<double>& m, int rows, int cols, std::vector<double>& out) {
    Matrix a;
    if (rows < 1 || cols < 1 || !Profile::asMatrix(m, rows, cols, a)) return false;
    Matrix inverse;
    if (!leastSquares(a, inverse)) return false;
    out = inverse.v;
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

// Four camera planes to ProPhoto's three (clipped at 0), in place: each row into its own
// first three quarters, then the rows moved together, each to before any row not yet moved.
void fourPlanesToProPhoto(Plane3& image, const std::array<double, 12>& matrix) {
    std::array<float, 12> M;
    for (size_t k = 0; k < 12; ++k) M[k] = float(matrix[k]);
    const size_t W = size_t(image.width), H = size_t(image.height);
    float* samples = image.samples.data();
    parallelFor(H, [&](size_t y) GW_HOT {
        float* row = samples + y * W * 4;
        // Pixel x's three values land before pixel x + 1's four.
        for (size_t x = 0; x < W; ++x) {
            const float c0 = row[x * 4], c1 = row[x * 4 + 1], c2 = row[x * 4 + 2], c3 = row[x * 4 + 3];
            for (size_t k = 0; k < 3; ++k)
                row[x * 3 + k] = atLeast(M[k * 4] * c0 + M[k * 4 + 1] * c1 + M[k * 4 + 2] * c2 + M[k * 4 + 3] * c3, 0.0f);
        }
    });
    for (size_t y = 1; y < H; ++y) std::memmove(samples + y * W * 3, samples + y * W * 4, W * 3 * sizeof(float));
    image.samples.resize(W * H * 3);
    image.planes = 3;
}

void renderProPhoto(Plane3& rgb, const Negative& n, const ColorModel& model, double exposure) {
    // Four camera planes are ProPhoto from here on.
    const bool projected = model.planes == 4 && rgb.planes == 4;
    if (projected) fourPlanesToProPhoto(rgb, model.fourPlanesToProPhoto);
    // In single precision: within a few 1e-7 of the double product, far below a 16-bit step.
    std::array<float, 9> M;
    for (size_t k = 0; k < 9; ++k) M[k] = float(projected ? (k % 4 == 0 ? 1.0 : 0.0) : model.cameraToProPhoto[k]);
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
    // Without maps between matrix and tone, eight pixels at a time, the same operations.
    const bool eightAtOnce = composed && hueSat.empty();
    const int intervals = int(exposureTable.size()) - 1;
    parallelFor(size_t(rgb.height), [&](size_t y) GW_HOT {
        float* px = rgb.row(int(y));
        int x = 0;
        if (eightAtOnce) {
            using grfx::v8::Vec;
            const grfx::v8::Packed3 lanes;
            for (; x + 8 <= rgb.width; x += 8, px += 24) {
                Vec r, g, b;
                grfx::v8::transposeIn3(lanes, px, r, g, b);
                Vec out[3];
                for (int k = 0; k < 3; ++k) {
                    const Vec v = Vec(M[size_t(k * 3)]) * r + Vec(M[size_t(k * 3 + 1)]) * g + Vec(M[size_t(k * 3 + 2)]) * b;
                    const Vec positive = grfx::v8::max(Vec(0.0f), v);  // NaN to 0, as atLeast
                    out[k] = grfx::v8::clampUnit(lookUp(exposureTable.data(), intervals, positive));
                }
                grfx::v8::transposeOut3(lanes, out[0], out[1], out[2], px);
            }
        }
        for (; x < rgb.width; ++x, px += 3) {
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
        parallelFor(size_t(outH), [&](size_t oy) GW_HOT {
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
