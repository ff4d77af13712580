// The DNG format's opcodes, raw tags and colour tags, each against values worked out by hand
// or by a slow reference here from the format's definitions.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <optional>

#include "dng_fixture.h"
#include "fixtures.h"
#include "image/raw/DNGDevelop.h"
#include "image/raw/DNGLookUp.h"
#include "image/raw/DNGNegative.h"
#include "image/raw/DNGOpcodes.h"

namespace {

using fixtures::DNGOptions;
using fixtures::OpcodeList;
using gw::dng::Status;

// 9 x 7 pixels of 16-bit linear raw: the optical centre of (0.5, 0.5) lies on pixel (4, 3),
// 5 pixels (a 3-4-5 triangle) from the corners.
constexpr int kW = 9, kH = 7;
// A plane a + b x + c y: bilinear resampling reproduces it exactly anywhere inside.
double ramp(double x, double y) { return 0.05 + 0.08 * x + 0.02 * y; }

DNGOptions linearRamp() {
    DNGOptions o;
    o.width = kW, o.height = kH, o.linearRaw = true;
    o.scene = [](int x, int y, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = float(ramp(x, y)); };
    o.toneCurve = {0, 0, 1, 1};
    return o;
}

// 8 x 8 RGGB mosaic, red 0.2, green 0.4, blue 0.6; bad(x, y) gives a pixel another value.
constexpr double kFlat[3] = {0.2, 0.4, 0.6};
DNGOptions flatMosaic(std::function<bool(int, int)> bad, float badValue) {
    DNGOptions o;
    o.width = 8, o.height = 8;
    o.scene = [bad, badValue](int x, int y, float rgb[3]) {
        for (int c = 0; c < 3; ++c) rgb[c] = bad(x, y) ? badValue : float(kFlat[c]);
    };
    return o;
}

// The stored 16-bit code of a linear value, back as the linear value: what stage 2 holds.
double quantised(double v) { return std::lround(v * 65535.0) / 65535.0; }

// The reader's stages up to the image before rendering: stage 1 with OpcodeList1, stage 2
// with OpcodeList2, for linear raw (already three planes) OpcodeList3, then DefaultCrop and
// DefaultScale.
Status stages(const std::filesystem::path& path, gw::dng::Negative& n) {
    Status s = gw::dng::readNegative(path, n);
    if (s != Status::ok) return s;
    gw::dng::OpcodeContext raw{n.stage1White, n.cfa, 0, 0};
    if ((s = gw::dng::applyOpcodeList(n.opcodeList[0], n.image, raw)) != Status::ok) return s;
    gw::dng::linearize(n);
    gw::dng::OpcodeContext linear{1.0, n.cfa, 0, 0};
    if ((s = gw::dng::applyOpcodeList(n.opcodeList[1], n.image, linear)) != Status::ok) return s;
    if (!n.cfa && (s = gw::dng::applyOpcodeList(n.opcodeList[2], n.image, linear)) != Status::ok) return s;
    gw::dng::applyDefaultGeometry(n.image, n, linear.originTop, linear.originLeft);
    return Status::ok;
}

struct Sample {
    int x, y, plane;
    double value;
};

struct PixelCase {
    const char* name;
    std::function<DNGOptions()> file;
    int width, height;  // of the stage's image
    std::vector<Sample> samples;
};

OpcodeList::Params warp(std::vector<std::array<double, 6>> sets) {
    OpcodeList::Params p;
    p.u32(uint32_t(sets.size()));
    for (const auto& k : sets)
        for (double v : k) p.f64(v);
    p.f64(0.5).f64(0.5);
    return p;
}

OpcodeList::Params fisheye(std::array<double, 4> k) {
    OpcodeList::Params p;
    p.u32(1);
    for (double v : k) p.f64(v);
    p.f64(0.5).f64(0.5);
    return p;
}

OpcodeList::Params perLine(std::vector<float> values, uint32_t plane, uint32_t planes, uint32_t rowPitch,
                           uint32_t colPitch, uint32_t left = 0) {
    OpcodeList::Params p;
    p.area(0, left, kH, kW, plane, planes, rowPitch, colPitch).u32(uint32_t(values.size()));
    for (float v : values) p.f32(v);
    return p;
}

DNGOptions withOpcode(int list, uint32_t id, const OpcodeList::Params& params) {
    DNGOptions o = linearRamp();
    o.opcodes[list - 1].add(id, params);
    return o;
}

TEST(DNGFormat, OpcodesAndRawTagsGiveTheValuesTheirDefinitionsGive) {
    // Warps sample the unwarped image at x' = cx + m (f dx + tangential), with (cx, cy) = (4, 3),
    // m = 5 and (dx, dy) = ((x - 4) / 5, (y - 3) / 5); at (0, 0) dx = -0.8, dy = -0.6, r^2 = 1.
    const std::vector<PixelCase> cases = {
        {"WarpRectilinear kr0 = 1/2 halves distances from the centre",
         [] { return withOpcode(3, kWarpRectilinear, warp({{0.5, 0, 0, 0, 0, 0}})); }, kW, kH,
         {{0, 0, 0, ramp(2, 1.5)}, {8, 6, 1, ramp(6, 4.5)}, {4, 3, 2, ramp(4, 3)}}},
        {"WarpRectilinear kr1 = -0.2: f = 0.8 at the corner",
         [] { return withOpcode(3, kWarpRectilinear, warp({{1, -0.2, 0, 0, 0, 0}})); }, kW, kH,
         {{0, 0, 0, ramp(0.8, 0.6)}, {4, 3, 0, ramp(4, 3)}}},
        {"WarpRectilinear kt0 = 0.1: x' = 4 + 5 (-0.8 + 0.096), y' = 3 + 5 (-0.6 + 0.172)",
         [] { return withOpcode(3, kWarpRectilinear, warp({{1, 0, 0, 0, 0.1, 0}})); }, kW, kH,
         {{0, 0, 1, ramp(0.48, 0.86)}}},
        {"WarpRectilinear kt1 = 0.1: x' = 4 + 5 (-0.8 + 0.228), y' = 3 + 5 (-0.6 + 0.096)",
         [] { return withOpcode(3, kWarpRectilinear, warp({{1, 0, 0, 0, 0, 0.1}})); }, kW, kH,
         {{0, 0, 1, ramp(1.14, 0.48)}}},
        {"WarpRectilinear with a set per plane warps only the second",
         [] { return withOpcode(3, kWarpRectilinear, warp({{1, 0, 0, 0, 0, 0}, {0.5, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}})); },
         kW, kH, {{0, 0, 0, ramp(0, 0)}, {0, 0, 1, ramp(2, 1.5)}, {0, 0, 2, ramp(0, 0)}}},
        {"WarpFisheye kr0 = 1: the source lies at 5 atan(r) from the centre",
         [] { return withOpcode(3, kWarpFisheye, fisheye({1, 0, 0, 0})); }, kW, kH,
         {{0, 0, 0, ramp(4 - 5 * std::atan(1.0) * 0.8, 3 - 5 * std::atan(1.0) * 0.6)},
          {8, 3, 1, ramp(4 + 5 * std::atan(0.8), 3)}, {4, 3, 2, ramp(4, 3)}}},
        {"WarpFisheye kr1 = -0.2: theta - 0.2 theta^3",
         [] { return withOpcode(3, kWarpFisheye, fisheye({1, -0.2, 0, 0})); }, kW, kH,
         {{8, 3, 0, ramp(4 + 5 * (std::atan(0.8) - 0.2 * std::pow(std::atan(0.8), 3)), 3)}}},
        {"FixVignetteRadial k0 = 1/2: gain 1 + r^2 / 2, clipped at white",
         [] {
             OpcodeList::Params p;
             p.f64(0.5).f64(0).f64(0).f64(0).f64(0).f64(0.5).f64(0.5);
             return withOpcode(2, kFixVignetteRadial, p);
         },
         kW, kH,
         {{0, 0, 0, ramp(0, 0) * 1.5}, {4, 3, 1, ramp(4, 3)}, {8, 3, 2, ramp(8, 3) * (1 + 0.5 * 16 / 25)},
          {4, 0, 0, ramp(4, 0) * (1 + 0.5 * 9 / 25)}, {8, 6, 0, 1.0}}},
        {"FixBadPixelsConstant: pixels at the constant take their own colour",
         [] {
             DNGOptions o = flatMosaic([](int x, int y) { return (x == 2 && y == 2) || (x == 3 && y >= 2 && y <= 3); }, 0);
             o.opcodes[0].add(kFixBadPixelsConstant, OpcodeList::Params().u32(0).u32(0));
             return o;
         },
         8, 8, {{2, 2, 0, kFlat[0]}, {3, 2, 0, kFlat[1]}, {3, 3, 0, kFlat[2]}, {5, 5, 0, kFlat[2]}}},
        {"FixBadPixelsList: a point (row 5, column 4) and a rectangle of rows 2-3, columns 5-6",
         [] {
             DNGOptions o = flatMosaic([](int x, int y) { return (x == 4 && y == 5) || (x >= 5 && x <= 6 && y >= 2 && y <= 3); }, 1);
             o.opcodes[0].add(kFixBadPixelsList, OpcodeList::Params().u32(0).u32(1).u32(1).u32(5).u32(4).u32(2).u32(5).u32(4).u32(7));
             return o;
         },
         8, 8, {{4, 5, 0, kFlat[1]}, {5, 2, 0, kFlat[1]}, {6, 2, 0, kFlat[0]}, {5, 3, 0, kFlat[2]}, {6, 3, 0, kFlat[1]}}},
        {"TrimBounds to rows 1-4, columns 2-6",
         [] { return withOpcode(2, kTrimBounds, OpcodeList::Params().u32(1).u32(2).u32(5).u32(7)); }, 5, 4,
         {{0, 0, 0, ramp(2, 1)}, {4, 3, 2, ramp(6, 4)}}},
        {"MapTable in OpcodeList1 maps 16-bit stored values, in its area only",
         [] {
             OpcodeList::Params p;
             p.area(0, 0, kH, 4, 0, 3).u32(65536);
             for (uint32_t i = 0; i < 65536; ++i) p.u16(uint16_t(i / 2));
             return withOpcode(1, kMapTable, p);
         },
         kW, kH,
         {{1, 1, 0, double(std::lround(ramp(1, 1) * 65535) / 2) / 65535}, {3, 6, 2, double(std::lround(ramp(3, 6) * 65535) / 2) / 65535},
          {5, 1, 0, ramp(5, 1)}}},
        {"MapPolynomial 0.1 + 0.5 x + 0.4 x^2 on the second plane",
         [] { return withOpcode(2, kMapPolynomial, OpcodeList::Params().area(0, 0, kH, kW, 1, 1).u32(2).f64(0.1).f64(0.5).f64(0.4)); },
         kW, kH,
         {{4, 3, 1, 0.1 + 0.5 * ramp(4, 3) + 0.4 * ramp(4, 3) * ramp(4, 3)}, {4, 3, 0, ramp(4, 3)}, {4, 3, 2, ramp(4, 3)}}},
        {"MapPolynomial beyond white clips at white",
         [] { return withOpcode(2, kMapPolynomial, OpcodeList::Params().area(0, 0, kH, kW, 0, 3).u32(1).f64(0.5).f64(1.5)); },
         kW, kH, {{8, 6, 0, 1.0}, {0, 0, 0, 0.5 + 1.5 * ramp(0, 0)}}},
        {"DeltaPerRow on every second row, clipped to 0..1",
         [] { return withOpcode(2, kDeltaPerRow, perLine({0.1f, -0.2f, 0.05f, 0.3f}, 0, 3, 2, 1)); }, kW, kH,
         {{0, 0, 0, ramp(0, 0) + 0.1}, {0, 2, 1, 0.0}, {4, 4, 2, ramp(4, 4) + 0.05}, {8, 6, 0, 1.0}, {4, 1, 0, ramp(4, 1)}}},
        {"DeltaPerColumn on every third column of the third plane",
         [] { return withOpcode(2, kDeltaPerColumn, perLine({0.01f, 0.02f, 0.03f}, 2, 1, 1, 3)); }, kW, kH,
         {{3, 0, 2, ramp(3, 0) + 0.02}, {6, 5, 2, ramp(6, 5) + 0.03}, {3, 0, 0, ramp(3, 0)}, {4, 0, 2, ramp(4, 0)}}},
        {"ScalePerRow 1 + y / 4, clipped at white",
         [] { return withOpcode(2, kScalePerRow, perLine({1, 1.25f, 1.5f, 1.75f, 2, 2.25f, 2.5f}, 0, 3, 1, 1)); }, kW, kH,
         {{2, 4, 0, ramp(2, 4) * 2}, {2, 1, 1, ramp(2, 1) * 1.25}, {8, 6, 2, 1.0}}},
        {"ScalePerColumn from column 2: (i + 1) / 10",
         [] { return withOpcode(2, kScalePerColumn, perLine({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f}, 0, 3, 1, 1, 2)); }, kW, kH,
         {{2, 0, 0, ramp(2, 0) * 0.1f}, {8, 0, 1, ramp(8, 0) * 0.7f}, {1, 0, 2, ramp(1, 0)}}},
        {"ActiveArea rows 1-6, columns 2-8",
         [] {
             DNGOptions o = linearRamp();
             o.activeArea[0] = 1, o.activeArea[1] = 2, o.activeArea[2] = 7, o.activeArea[3] = 9;
             return o;
         },
         7, 6, {{0, 0, 0, ramp(2, 1)}, {6, 5, 2, ramp(8, 6)}}},
        {"BlackLevelDeltaH and V: black 1000 + 10 x + 20 y, scaled by white minus the largest black",
         [] {
             DNGOptions o = flatMosaic([](int, int) { return false; }, 0);
             o.width = 8, o.height = 6, o.black = 1000, o.white = 11000;
             o.scene = [](int, int, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = 0.5f; };  // code 6000
             for (int x = 0; x < 8; ++x) o.blackLevelDeltaH.push_back(10.0f * x);
             for (int y = 0; y < 6; ++y) o.blackLevelDeltaV.push_back(20.0f * y);
             return o;
         },
         8, 6, {{0, 0, 0, 5000.0 / 9830}, {7, 5, 0, 4830.0 / 9830}, {3, 2, 0, 4930.0 / 9830}}},
        // Columns 9 / 5 = 1.8 apart: output column x samples 1.8 (x + 1/2) - 1/2.
        {"DefaultScale (1/4, 1/2) and BestQualityScale 2: 5 x 7, columns sampled at their centres",
         [] {
             DNGOptions o = linearRamp();
             o.defaultScale[0] = 0.25f, o.defaultScale[1] = 0.5f, o.bestQualityScale = 2;
             return o;
         },
         5, 7, {{2, 3, 0, ramp(4, 3)}, {0, 0, 1, ramp(0.4, 0)}, {4, 6, 2, ramp(7.6, 6)}}},
    };
    fixtures::TempDir dir;
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            fixtures::writeDNG(dir / "case.dng", c.file());
            gw::dng::Negative n;
            ASSERT_EQ(stages(dir / "case.dng", n), Status::ok);
            ASSERT_EQ(n.image.width, c.width);
            ASSERT_EQ(n.image.height, c.height);
            for (const Sample& s : c.samples) {
                // Every stored value is a 16-bit code: within 1/65535 of the linear value.
                EXPECT_NEAR(n.image.row(s.y)[s.x * n.image.planes + s.plane], s.value, 2.5e-5)
                    << "at " << s.x << "," << s.y << " plane " << s.plane;
            }
        }();
    }
}

// The colour model as the format defines it, written out slowly.
using M3 = std::array<double, 9>;
using V3 = std::array<double, 3>;
M3 mul(const M3& a, const M3& b) {
    M3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) m[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
    return m;
}
V3 mul(const M3& m, const V3& v) {
    V3 out{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) out[r] += m[r * 3 + k] * v[k];
    return out;
}
M3 inverse(const M3& m) {
    // Cofactors over the determinant.
    M3 c{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, k1 = (k + 1) % 3, k2 = (k + 2) % 3;
            c[k * 3 + r] = m[r1 * 3 + k1] * m[r2 * 3 + k2] - m[r1 * 3 + k2] * m[r2 * 3 + k1];
        }
    const double det = m[0] * c[0] + m[1] * c[3] + m[2] * c[6];
    for (double& v : c) v /= det;
    return c;
}
M3 diag(const V3& v) { return {v[0], 0, 0, 0, v[1], 0, 0, 0, v[2]}; }
M3 mix(const M3& a, const M3& b, double wa) {
    M3 m;
    for (int i = 0; i < 9; ++i) m[i] = wa * a[i] + (1 - wa) * b[i];
    return m;
}
M3 toM3(const std::vector<float>& v) {
    M3 m;
    for (int i = 0; i < 9; ++i) m[i] = v[size_t(i)];
    return m;
}
V3 xyToXYZ(double x, double y) { return {x / y, 1, (1 - x - y) / y}; }

// Linear Bradford adaptation from a white to D50.
M3 bradfordToD50(const V3& white) {
    const M3 cone = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
    const V3 d50 = {0.9642, 1.0, 0.8249};
    const V3 from = mul(cone, white), to = mul(cone, d50);
    return mul(inverse(cone), mul(diag({to[0] / from[0], to[1] / from[1], to[2] / from[2]}), cone));
}

const M3 kXYZToProPhoto = inverse({0.7976749, 0.1351917, 0.0313534, 0.2880402, 0.7118741, 0.0000857, 0.0, 0.0, 0.8252100});

double kelvinOf(double x, double y) {
    cmsCIExyY white{x, y, 1};
    double t = 0;
    cmsTempFromWhitePoint(&t, &white);
    return t;
}

// A profile as the test file states it.
struct Profile {
    std::vector<M3> cm, fm, cc;  // one per calibration
    std::vector<double> kelvin;  // of each calibration illuminant
    M3 ab = diag({1, 1, 1});
    // Weights of the calibrations for a white: linear in inverse temperature between the two
    // that bracket it, the nearest one beyond them all.
    std::function<std::vector<double>(double x, double y)> weights = [this](double x, double y) {
        const double u = 1 / kelvinOf(x, y);
        std::vector<double> w(cm.size(), 0.0);
        size_t below = cm.size(), above = cm.size();  // the nearest calibrations on either side
        for (size_t i = 0; i < cm.size(); ++i) {
            const double ui = 1 / kelvin[i];
            if (ui <= u && (below == cm.size() || ui > 1 / kelvin[below])) below = i;
            if (ui >= u && (above == cm.size() || ui < 1 / kelvin[above])) above = i;
        }
        if (below == cm.size()) w[above] = 1;
        else if (above == cm.size() || above == below) w[below] = 1;
        else {
            const double f = (u - 1 / kelvin[below]) / (1 / kelvin[above] - 1 / kelvin[below]);
            w[below] = 1 - f, w[above] = f;
        }
        return w;
    };
    M3 blend(const std::vector<M3>& m, const std::vector<double>& w) const {
        M3 out{};
        for (size_t i = 0; i < m.size(); ++i)
            for (int k = 0; k < 9; ++k) out[k] += w[i] * m[i][k];
        return out;
    }
    M3 xyzToCamera(const std::vector<double>& w) const {
        return mul(ab, mul(cc.empty() ? diag({1, 1, 1}) : blend(cc, w), blend(cm, w)));
    }
    // Camera RGB to linear ProPhoto for a white given as xy or as the camera's neutral; the
    // neutral, scaled to a largest channel of 1, becomes Y = 1.
    M3 cameraToProPhoto(bool byNeutral, V3 neutral, double x, double y) const {
        if (byNeutral) {
            // Iterate: the white whose camera image, through the blend that white picks, is the neutral.
            x = 0.3457, y = 0.3585;
            for (int i = 0; i < 100; ++i) {
                const V3 xyz = mul(inverse(xyzToCamera(weights(x, y))), neutral);
                const double sum = xyz[0] + xyz[1] + xyz[2];
                x = xyz[0] / sum, y = xyz[1] / sum;
            }
        } else {
            neutral = mul(xyzToCamera(weights(x, y)), xyToXYZ(x, y));
        }
        const double peak = std::max({neutral[0], neutral[1], neutral[2]});
        for (double& v : neutral) v /= peak;
        const auto w = weights(x, y);
        M3 toXYZ;
        if (!fm.empty()) {
            const M3 abcc = mul(ab, cc.empty() ? diag({1, 1, 1}) : blend(cc, w));
            const V3 reference = mul(inverse(abcc), neutral);
            toXYZ = mul(blend(fm, w), mul(diag({1 / reference[0], 1 / reference[1], 1 / reference[2]}), inverse(abcc)));
        } else {
            toXYZ = mul(bradfordToD50(xyToXYZ(x, y)), inverse(xyzToCamera(w)));
            const double Y = mul(toXYZ, neutral)[1];
            for (double& v : toXYZ) v /= Y;
        }
        return mul(kXYZToProPhoto, toXYZ);
    }
};

double largestDifference(const M3& a, const M3& b) {
    double d = 0;
    for (int i = 0; i < 9; ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

// The reader's camera to ProPhoto matrix for a file of these options; none when it has no model.
std::optional<M3> readerModel(const std::filesystem::path& path, const DNGOptions& o) {
    fixtures::writeDNG(path, o);
    gw::dng::Negative n;
    gw::dng::ColorModel model;
    if (gw::dng::readNegative(path, n) != Status::ok || !gw::dng::colorModel(n, model)) return std::nullopt;
    return model.cameraToProPhoto;
}

// Two camera matrices far apart: a camera of sRGB primaries, and one whose channels see
// different mixtures.
const std::vector<float> kCM1 = {3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f, 0.0415560f,
                                 0.0556434f, -0.2040259f, 1.0572252f};
const std::vector<float> kCM2 = {1.6f, -0.3f, -0.2f, -0.7f, 1.5f, 0.3f, 0.2f, -0.4f, 1.9f};
const std::vector<float> kFM1 = {0.6f, 0.25f, 0.1142f, 0.3f, 0.65f, 0.05f, 0.0f, 0.1f, 0.7249f};  // rows sum to D50
const std::vector<float> kFM2 = {0.45f, 0.4f, 0.1142f, 0.2f, 0.75f, 0.05f, 0.05f, 0.0f, 0.7749f};
const std::vector<float> kCC = {1.1f, 0, 0, 0, 1, 0, 0, 0, 0.85f};
constexpr double kA = 2856, kD65 = 6504;  // CIE standard illuminants A and D65

struct ColourCase {
    const char* name;
    std::function<void(DNGOptions&, Profile&)> set;
};

TEST(DNGFormat, ColourTagsGiveTheFormatsCameraToXYZ) {
    const std::vector<ColourCase> cases = {
        {"ForwardMatrix maps the white-balanced camera to XYZ",
         [](DNGOptions& o, Profile& p) { o.forwardMatrix1 = kFM1, p.fm = {toM3(kFM1)}; }},
        {"CameraCalibration multiplies the colour matrix",
         [](DNGOptions& o, Profile& p) { o.cameraCalibration1 = kCC, p.cc = {toM3(kCC)}; }},
        {"CameraCalibration with ForwardMatrix",
         [](DNGOptions& o, Profile& p) {
             o.cameraCalibration1 = kCC, p.cc = {toM3(kCC)};
             o.forwardMatrix1 = kFM1, p.fm = {toM3(kFM1)};
         }},
        {"AnalogBalance before the calibration",
         [](DNGOptions& o, Profile& p) { o.analogBalance = {1.3f, 1.0f, 0.8f}, p.ab = diag({1.3, 1.0, 0.8}); }},
        {"AsShotWhiteXY of 4000 K instead of a neutral",
         [](DNGOptions& o, Profile&) { o.asShotWhite = true, o.asShotWhiteXY[0] = 0.3805f, o.asShotWhiteXY[1] = 0.3768f; }},
        {"AsShotWhiteXY with ForwardMatrix and AnalogBalance",
         [](DNGOptions& o, Profile& p) {
             o.asShotWhite = true, o.asShotWhiteXY[0] = 0.33f, o.asShotWhiteXY[1] = 0.36f;
             o.forwardMatrix1 = kFM1, p.fm = {toM3(kFM1)};
             o.analogBalance = {0.9f, 1.0f, 1.2f}, p.ab = diag({0.9, 1.0, 1.2});
         }},
    };
    fixtures::TempDir dir;
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        DNGOptions o;
        o.colorMatrix1 = kCM1, o.illuminant1 = 21;
        o.neutral[0] = 0.55f, o.neutral[1] = 1.0f, o.neutral[2] = 0.7f;
        Profile p;
        p.cm = {toM3(kCM1)}, p.kelvin = {kD65};
        c.set(o, p);
        const auto model = readerModel(dir / "colour.dng", o);
        ASSERT_TRUE(model);
        const M3 expected = p.cameraToProPhoto(!o.asShotWhite, {o.neutral[0], o.neutral[1], o.neutral[2]},
                                               o.asShotWhiteXY[0], o.asShotWhiteXY[1]);
        EXPECT_LT(largestDifference(*model, expected), 2e-4);
    }
}

TEST(DNGFormat, FourPlaneColourMatricesInvertByLeastSquares) {
    // A 4 x 3 colour matrix (XYZ to four camera planes) has the least-squares inverse
    // (M^T M)^-1 M^T. For M = [I; v], M^T M = I + v^T v, whose inverse is
    // I - v^T v / (1 + v.v), so the inverse is [I - v^T v / (1 + v.v) | v^T / (1 + v.v)].
    struct Case {
        const char* name;
        std::vector<double> m;
        int rows, cols;
        std::vector<double> inverse;  // empty: none
    };
    const std::vector<Case> cases = {
        {"[I; (1, 0, 0)]: X from planes 0 and 3 alike",
         {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0}, 4, 3,
         {0.5, 0, 0, 0.5, 0, 1, 0, 0, 0, 0, 1, 0}},
        {"[I; (1, 1, 1)]",
         {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1}, 4, 3,
         {0.75, -0.25, -0.25, 0.25, -0.25, 0.75, -0.25, 0.25, -0.25, -0.25, 0.75, 0.25}},
        {"square: the inverse", {2, 0, 0, 0, 4, 0, 1, 0, 5}, 3, 3, {0.5, 0, 0, 0, 0.25, 0, -0.1, 0, 0.2}},
        {"dependent columns: none", {1, 2, 0, 2, 4, 0, 0, 0, 1, 1, 2, 1}, 4, 3, {}},
        {"fewer rows than columns: none", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 3, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> inverse;
        const bool found = gw::dng::leastSquaresInverse(c.m, c.rows, c.cols, inverse);
        ASSERT_EQ(found, !c.inverse.empty());
        if (!found) continue;
        ASSERT_EQ(inverse.size(), c.inverse.size());
        for (size_t i = 0; i < inverse.size(); ++i) EXPECT_NEAR(inverse[i], c.inverse[i], 1e-12) << i;
    }
    // For any full-rank M, the inverse takes M xyz back to xyz (M xyz lies in M's range).
    const std::vector<double> m = {0.2, 0.9, 0.6, 0.9, 0.8, -0.1, 0.8, 0.2, 0.7, -0.2, 1.0, 0.1};
    std::vector<double> inverse;
    ASSERT_TRUE(gw::dng::leastSquaresInverse(m, 4, 3, inverse));
    const double colours[][3] = {{0.9642, 1.0, 0.8249}, {0.3, 0.1, 0.7}, {0.05, 0.2, 0.02}, {-0.1, 0.4, 0.3}};
    for (const auto& xyz : colours) {
        double camera[4] = {};
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 3; ++k) camera[r] += m[size_t(r * 3 + k)] * xyz[k];
        for (int r = 0; r < 3; ++r) {
            double back = 0;
            for (int k = 0; k < 4; ++k) back += inverse[size_t(r * 4 + k)] * camera[k];
            EXPECT_NEAR(back, xyz[r], 1e-12) << r;
        }
    }
}

TEST(DNGFormat, FourPlaneProfilesTakeTheWhiteNearestTheirNeutralAndTheirReductionMatrix) {
    // ColorMatrix1 A = [I; (1, 0, 0)] (4 x 3) at D50: its least-squares inverse L is
    // [[1/2, 0, 0, 1/2], [0, 1, 0, 0], [0, 0, 1, 0]] (see above), and the neutral of D50's
    // XYZ w is (w, wX), whose largest entry is Y = 1. Without a ForwardMatrix the camera
    // goes to XYZ by L: ProPhoto L. With ReductionMatrix1 R = [I | 0], by (R A)^-1 R = R:
    // X from plane 0 alone. With ForwardMatrix FM, by FM diag(1 / neutral).
    // A neutral off the matrix's range, (w, wX) + 0.1 (1, 0, 0, -1) (which L maps to 0),
    // names the same white, and the camera's white is that white's image (w, wX) again.
    const V3 w = xyToXYZ(0.3457, 0.3585);
    const std::vector<double> white = {w[0], w[1], w[2], w[0]};
    const std::vector<double> fm = {0.4, 0.1, 0.2, 0.2, 0.2, 0.6, 0.1, 0.1, 0.0, 0.1, 0.6, 0.1};
    struct Case {
        const char* name;
        double off;  // of (1, 0, 0, -1) in the as-shot neutral
        bool forward, reduction;
    };
    const Case cases[] = {
        {"on the range", 0, false, false},
        {"off the range", 0.1, false, false},
        {"on the range, ForwardMatrix", 0, true, false},
        {"off the range, ForwardMatrix", 0.1, true, false},
        {"off the range, ReductionMatrix", 0.1, false, true},
        {"ForwardMatrix before ReductionMatrix", 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gw::dng::Negative n;
        n.colorPlanes = 4;
        n.colorMatrix[0] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0};
        n.illuminant[0] = 23;  // D50
        n.asShotNeutral = {white[0] + c.off, white[1], white[2], white[3] - c.off};
        if (c.forward) n.forwardMatrix[0] = fm;
        if (c.reduction) n.reductionMatrix[0] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        gw::dng::ColorModel model;
        ASSERT_TRUE(gw::dng::colorModel(n, model));
        ASSERT_EQ(model.planes, 4);
        // Camera to XYZ, 3 x 4.
        std::array<double, 12> toXYZ{};
        if (c.forward) {
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 4; ++k) toXYZ[size_t(r * 4 + k)] = fm[size_t(r * 4 + k)] / white[size_t(k)];
        } else if (c.reduction) {
            toXYZ = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        } else {
            toXYZ = {0.5, 0, 0, 0.5, 0, 1, 0, 0, 0, 0, 1, 0};
        }
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4; ++k) {
                double expected = 0;
                for (int j = 0; j < 3; ++j) expected += kXYZToProPhoto[size_t(r * 3 + j)] * toXYZ[size_t(j * 4 + k)];
                EXPECT_NEAR(model.fourPlanesToProPhoto[size_t(r * 4 + k)], expected, 1e-3) << r << ", " << k;
            }
    }
}

TEST(DNGFormat, TwoIlluminantsBlendInInverseTemperature) {
    // Standard light A and D65 with matrices far apart; whites between and beyond them.
    struct Case {
        const char* name;
        double x, y;
        bool forward;
    };
    const Case cases[] = {
        {"4000 K", 0.3805, 0.3768, false},
        {"5000 K with ForwardMatrices", 0.3451, 0.3516, true},
        {"3300 K", 0.4201, 0.3962, false},
        {"beyond D65 takes the second alone", 0.2990, 0.3150, false},
    };
    fixtures::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DNGOptions o;
        o.colorMatrix1 = kCM1, o.illuminant1 = 17, o.colorMatrix2 = kCM2, o.illuminant2 = 21;
        o.asShotWhite = true, o.asShotWhiteXY[0] = float(c.x), o.asShotWhiteXY[1] = float(c.y);
        Profile p;
        p.cm = {toM3(kCM1), toM3(kCM2)}, p.kelvin = {kA, kD65};
        if (c.forward) o.forwardMatrix1 = kFM1, o.forwardMatrix2 = kFM2, p.fm = {toM3(kFM1), toM3(kFM2)};
        const auto model = readerModel(dir / "two.dng", o);
        ASSERT_TRUE(model);
        const double x = o.asShotWhiteXY[0], y = o.asShotWhiteXY[1];
        const M3 expected = p.cameraToProPhoto(false, {}, x, y);
        EXPECT_LT(largestDifference(*model, expected), 2e-4);
        // The case can tell: either matrix alone, or a blend linear in temperature, is far off.
        const double t = kelvinOf(x, y);
        const double wrongMixes[] = {1.0, 0.0, std::clamp((t - kD65) / (kA - kD65), 0.0, 1.0)};
        const double right = p.weights(x, y)[0];
        for (double w : wrongMixes) {
            if (std::abs(w - right) < 1e-6) continue;
            Profile wrong = p;
            wrong.weights = [w](double, double) { return std::vector<double>{w, 1 - w}; };
            EXPECT_GT(largestDifference(wrong.cameraToProPhoto(false, {}, x, y), expected), 0.02) << "weight " << w;
        }
    }
}

TEST(DNGFormat, CalibrationFollowsItsSignatureAndEveryIlluminantCounts) {
    struct Case {
        const char* name;
        std::function<void(DNGOptions&, Profile&)> set;
        double x = 0.3805, y = 0.3768;  // the as-shot white: 4000 K
        // Of the matrices' entries. A spectrum's white is integrated with an approximation of the
        // colour matching functions: 0.0007 off in x and y at 3500 K, about 10 K, which moves
        // these matrices by 0.014 (the 5500 K of an unread spectrum moves them by 0.47).
        double tolerance = 2e-4;
    };
    auto calibrated = [](const char* camera, const char* profile, bool applies) {
        return [=](DNGOptions& o, Profile& p) {
            o.cameraCalibration1 = kCC, o.cameraCalibrationSignature = camera, o.profileCalibrationSignature = profile;
            if (applies) p.cc = {toM3(kCC)};
        };
    };
    // Planckian whites of 3500 K and 4500 K.
    constexpr double k3500[2] = {0.4053, 0.3907}, k4500[2] = {0.3608, 0.3635};
    auto third = [=](DNGOptions& o, Profile& p) {
        o.colorMatrix1 = kCM1, o.illuminant1 = 17, o.colorMatrix2 = kCM2, o.illuminant2 = 21;
        o.colorMatrix3 = {1.2f, 0.1f, -0.3f, -0.5f, 1.6f, 0.0f, 0.0f, -0.1f, 1.4f}, o.illuminant3 = 255;
        o.illuminantXY[2][0] = k4500[0], o.illuminantXY[2][1] = k4500[1];
        p.cm = {toM3(kCM1), toM3(kCM2), toM3(o.colorMatrix3)};
        p.kelvin = {kA, kD65, kelvinOf(k4500[0], k4500[1])};
    };
    const std::vector<Case> cases = {
        {"CameraCalibration with matching signatures applies", calibrated("Maker A", "Maker A", true)},
        {"CameraCalibration with other signatures is left out", calibrated("Maker A", "Maker B", false)},
        {"CameraCalibration signed for the camera only is left out", calibrated("Maker A", "", false)},
        {"CameraCalibration of a signed profile only is left out", calibrated("", "Maker A", false)},
        {"CalibrationIlluminant 16, warm white fluorescent, is 2940 K",
         [](DNGOptions& o, Profile& p) {
             o.colorMatrix1 = kCM1, o.illuminant1 = 16, o.colorMatrix2 = kCM2, o.illuminant2 = 21;
             p.cm = {toM3(kCM1), toM3(kCM2)}, p.kelvin = {2940, kD65};
         }},
        {"CalibrationIlluminant 255 takes IlluminantData's white",
         [=](DNGOptions& o, Profile& p) {
             o.colorMatrix1 = kCM1, o.illuminant1 = 255, o.colorMatrix2 = kCM2, o.illuminant2 = 21;
             o.illuminantXY[0][0] = k3500[0], o.illuminantXY[0][1] = k3500[1];
             p.cm = {toM3(kCM1), toM3(kCM2)}, p.kelvin = {kelvinOf(k3500[0], k3500[1]), kD65};
         }},
        {"CalibrationIlluminant 255 takes the white of IlluminantData's spectrum: a black body of 3500 K",
         [=](DNGOptions& o, Profile& p) {
             o.colorMatrix1 = kCM1, o.illuminant1 = 255, o.colorMatrix2 = kCM2, o.illuminant2 = 21;
             // Planck's law, 360 to 830 nm.
             for (int nm = 360; nm <= 830; nm += 10)
                 o.illuminantSpectrum[0].push_back(std::pow(nm / 830.0, -5) / std::expm1(1.4388e7 / (nm * 3500.0)) * 1e5);
             p.cm = {toM3(kCM1), toM3(kCM2)}, p.kelvin = {kelvinOf(k3500[0], k3500[1]), kD65};
         },
         0.3805, 0.3768, 0.03},
        {"a third calibration between A and 4500 K", third},
        {"a white on the third calibration's takes it alone", third, k4500[0], k4500[1]},
        {"a third calibration between 4500 K and D65, with ForwardMatrices",
         [=](DNGOptions& o, Profile& p) {
             third(o, p);
             o.forwardMatrix1 = kFM1, o.forwardMatrix2 = kFM2, o.forwardMatrix3 = kFM1;
             p.fm = {toM3(kFM1), toM3(kFM2), toM3(kFM1)};
         },
         0.3451, 0.3516},
    };
    fixtures::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DNGOptions o;
        o.colorMatrix1 = kCM1, o.illuminant1 = 21;
        o.asShotWhite = true, o.asShotWhiteXY[0] = float(c.x), o.asShotWhiteXY[1] = float(c.y);
        Profile p;
        p.cm = {toM3(kCM1)}, p.kelvin = {kD65};
        c.set(o, p);
        const auto model = readerModel(dir / "calibrated.dng", o);
        ASSERT_TRUE(model);
        const M3 expected = p.cameraToProPhoto(false, {}, o.asShotWhiteXY[0], o.asShotWhiteXY[1]);
        EXPECT_LT(largestDifference(*model, expected), c.tolerance);
    }
}

TEST(DNGFormat, HueSatMapsBlendLikeTheirCalibrationsMatrices) {
    // Three calibrations (A, D65 and a white of 4500 K), each with a map that only scales the
    // value: by 0.5, 0.7 and 0.9. Every rendered value is then the plain rendering's times the
    // weights' blend of the scales; the weights are those of the matrices.
    constexpr double k4500[2] = {0.3608, 0.3635};
    const double scales[3] = {0.5, 0.7, 0.9};
    struct Case {
        const char* name;
        double x, y;
    };
    const Case cases[] = {{"4000 K, between A and the third", 0.3805, 0.3768},
                          {"5000 K, between the third and D65", 0.3451, 0.3516},
                          {"on the third's white", k4500[0], k4500[1]},
                          {"beyond D65", 0.2990, 0.3150}};
    fixtures::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DNGOptions o;
        o.width = 8, o.height = 8, o.linearRaw = true;
        o.scene = [](int, int, float rgb[3]) { rgb[0] = 0.05f, rgb[1] = 0.06f, rgb[2] = 0.04f; };
        o.toneCurve = {0, 0, 1, 1}, o.defaultBlackRender = 1;  // linear below 1/4 after the -1 stop
        o.colorMatrix1 = kCM1, o.illuminant1 = 17, o.colorMatrix2 = kCM2, o.illuminant2 = 21;
        o.colorMatrix3 = {1.2f, 0.1f, -0.3f, -0.5f, 1.6f, 0.0f, 0.0f, -0.1f, 1.4f}, o.illuminant3 = 255;
        o.illuminantXY[2][0] = k4500[0], o.illuminantXY[2][1] = k4500[1];
        o.asShotWhite = true, o.asShotWhiteXY[0] = float(c.x), o.asShotWhiteXY[1] = float(c.y);
        Profile p;
        p.cm = {toM3(kCM1), toM3(kCM2), toM3(o.colorMatrix3)};
        p.kelvin = {kA, kD65, kelvinOf(k4500[0], k4500[1])};
        auto rendered = [&](const DNGOptions& file) {
            fixtures::writeDNG(dir / "maps.dng", file);
            gw::dng::Negative n;
            EXPECT_EQ(stages(dir / "maps.dng", n), Status::ok);
            gw::dng::ColorModel model;
            EXPECT_TRUE(gw::dng::colorModel(n, model));
            gw::dng::renderProPhoto(n.image, n, model, -1.0);
            const float* px = n.image.row(4) + 4 * 3;
            return double(px[0]) + px[1] + px[2];
        };
        const double plain = rendered(o);
        ASSERT_GT(plain, 0.01);
        // One hue, two saturations, one value: hue shift 0, saturation scale 1, value scale s.
        o.hueSatDims[0] = 1, o.hueSatDims[1] = 2, o.hueSatDims[2] = 1;
        auto map = [](double s) { return std::vector<float>{0, 1, float(s), 0, 1, float(s)}; };
        o.hueSatMap = map(scales[0]), o.hueSatMap2 = map(scales[1]), o.hueSatMap3 = map(scales[2]);
        const double mapped = rendered(o);
        const auto w = p.weights(o.asShotWhiteXY[0], o.asShotWhiteXY[1]);
        const double expected = w[0] * scales[0] + w[1] * scales[1] + w[2] * scales[2];
        EXPECT_NEAR(mapped / plain, expected, 1e-4) << w[0] << " " << w[1] << " " << w[2];
    }
}

// The table lookup of eight values gives the scalar one's floats, at the clamps, between and
// on the table's points alike.
TEST(DNGFormat, EightLaneLookUpGivesTheScalarValues) {
    std::vector<float> table(257);
    for (size_t i = 0; i < table.size(); ++i) table[i] = std::pow(float(i) / 256.0f, 0.45f) + float(i % 7) * 1e-3f;
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> xs = {std::numeric_limits<float>::quiet_NaN(), -inf, -1.0f, -0.0f, 0.0f, 1e-9f, 0.5f,
                             1.0f - 1e-7f, 1.0f, 1.5f, inf, 3.0f / 256.0f, 255.5f / 256.0f};
    for (int i = 0; i < 203; ++i) xs.push_back(float(i * 7919 % 10007) / 10007.0f);
    while (xs.size() % 8 != 0) xs.push_back(0.25f);
    for (size_t k = 0; k < xs.size(); k += 8) {
        float lanes[8];
        grfx::v8::store(lanes, gw::dng::lookUp(table.data(), 256, grfx::v8::load(xs.data() + k)));
        for (size_t i = 0; i < 8; ++i) {
            const float scalar = gw::dng::lookUp(table, xs[k + i]);
            EXPECT_EQ(std::memcmp(&lanes[i], &scalar, sizeof scalar), 0) << xs[k + i] << ": " << lanes[i] << " against " << scalar;
        }
    }
}

// Pixels are rendered eight at a time and the rest of a row one by one: the same values give
// the same floats in either place, the ones outside the range included.
TEST(DNGFormat, APixelRendersTheSameWhereverItLiesInItsRow) {
    fixtures::TempDir dir;
    DNGOptions o;
    o.width = 19, o.height = 4, o.linearRaw = true;  // pixels 16 to 18 of each row come after the eights
    fixtures::writeDNG(dir / "row.dng", o);
    gw::dng::Negative n;
    ASSERT_EQ(stages(dir / "row.dng", n), Status::ok);
    ASSERT_EQ(n.image.width, 19);
    gw::dng::ColorModel model;
    ASSERT_TRUE(gw::dng::colorModel(n, model));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float values[][3] = {{0.2f, 0.3f, 0.1f}, {nan, 0.5f, -1.0f}, {1.5f, inf, 0.0f},   {-inf, 1e-6f, 0.999f},
                               {0.7f, 0.7f, 0.7f}, {1.0f, 0.0f, 0.5f}, {0.01f, 0.02f, 3.0f}, {-0.0f, 0.4f, 0.6f},
                               {0.9f, nan, nan},   {2.0f, 2.0f, 2.0f}, {0.3f, 0.1f, 0.05f}, {0.45f, 0.55f, 0.65f}};
    const int eighths[3] = {1, 7, 12}, after[3] = {16, 17, 18};
    for (int y = 0; y < n.image.height; ++y)
        for (int k = 0; k < 3; ++k) {
            const float* v = values[y * 3 + k];
            std::memcpy(n.image.row(y) + eighths[k] * 3, v, sizeof(float) * 3);
            std::memcpy(n.image.row(y) + after[k] * 3, v, sizeof(float) * 3);
        }
    gw::dng::renderProPhoto(n.image, n, model, -1.0);
    for (int y = 0; y < n.image.height; ++y)
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(std::to_string(y) + " " + std::to_string(k));
            const float* a = n.image.row(y) + eighths[k] * 3;
            const float* b = n.image.row(y) + after[k] * 3;
            EXPECT_EQ(std::memcmp(a, b, sizeof(float) * 3), 0) << a[0] << " " << a[1] << " " << a[2] << " against " << b[0]
                                                                << " " << b[1] << " " << b[2];
            for (int c = 0; c < 3; ++c) EXPECT_TRUE(a[c] >= 0.0f && a[c] <= 1.0f) << a[c];
        }
}

}  // namespace
