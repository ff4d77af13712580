// The DNG reader's own stages on DNG files written here: the compressions and sample
// formats (lossy JPEG tiles of linear raw too), the GainMap of phones, BaselineExposure,
// DefaultCrop, the profile's tables (of either encoding) and curve or the default curve,
// unknown opcodes, and a real camera's mosaic against LibRaw's rendering of its RAW file.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>

#include "dng_fixture.h"
#include "fixtures.h"
#include "image/raw/DNGDevelop.h"
#include "image/raw/DNGNegative.h"
#include "image/raw/GWDNGLoader.h"
#include "platform/log.h"

namespace {

using gw::GWDNGLoader;

const std::filesystem::path kCR2 = "/usr/share/doc/rawtran/IMG_5952.CR2";

// A ProfileToneCurve that maps every value to itself: where a test reads the rendering's
// linear values, it keeps the default tone curve out (and DefaultBlackRender None the
// default black point).
const std::vector<float> kIdentityCurve = {0.0f, 0.0f, 1.0f, 1.0f};
constexpr int kNoDefaultBlack = 1;

// The rendered linear ProPhoto value behind a 16-bit sample: the reader took the -1 stop
// exposure tone out after the working curve, so put it back and decode the curve.
double renderedLinear(uint16_t sample) {
    const double encoded = GWDNGLoader::exposureTone(sample / 65535.0);
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// The scene's linear value when the file asks for no exposure of its own (total -1 stop).
double sceneLinear(uint16_t sample) { return GWDNGLoader::inverseExposureTone(renderedLinear(sample)); }

struct Rendered {
    int64_t width = 0, height = 0;
    std::vector<uint16_t> rgb;
    uint16_t at(int64_t x, int64_t y, int c) const { return rgb[size_t(y * width + x) * 3 + size_t(c)]; }
    // Mean of renderedLinear over a square block.
    double mean(int64_t x0, int64_t y0, int64_t size, int c, double (*f)(uint16_t) = renderedLinear) const {
        double sum = 0;
        for (int64_t y = y0; y < y0 + size; ++y)
            for (int64_t x = x0; x < x0 + size; ++x) sum += f(at(x, y, c));
        return sum / double(size * size);
    }
};

Rendered render(const std::filesystem::path& path) {
    Rendered r;
    auto image = GWDNGLoader::extractDataFromFile(path);
    if (!image) return r;
    r.width = image->width, r.height = image->height;
    r.rgb.resize(size_t(r.width * r.height) * 3);
    for (int64_t y = 0; y < r.height; ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(image->row(y));
        std::copy_n(row, size_t(r.width) * 3, r.rgb.begin() + ptrdiff_t(y * r.width * 3));
    }
    return r;
}

TEST(DNGStages, GainMapFlattensAFlatField) {
    // The file's mosaic falls off to 1 / 2.2 .. 1 / 2.8 in the corners, differently per colour;
    // its GainMaps (13 x 17 points, one per pattern cell) must bring every colour back flat.
    fixtures::TempDir dir;
    fixtures::DNGOptions o;
    o.width = 256, o.height = 192, o.gainMap = true;
    o.scene = [](int, int, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = 0.2f; };
    fixtures::writeDNG(dir / "shaded.dng", o);
    const Rendered r = render(dir / "shaded.dng");
    ASSERT_EQ(r.width, 256);
    const int64_t block = 8, centreX = r.width / 2 - block / 2, centreY = r.height / 2 - block / 2;
    const int64_t corners[4][2] = {{4, 4}, {r.width - 12, 4}, {4, r.height - 12}, {r.width - 12, r.height - 12}};
    for (int c = 0; c < 3; ++c) {
        const double centre = r.mean(centreX, centreY, block, c);
        ASSERT_GT(centre, 0.05) << c;
        for (const auto& corner : corners) {
            SCOPED_TRACE(testing::Message() << "colour " << c << " corner " << corner[0] << "," << corner[1]);
            EXPECT_NEAR(r.mean(corner[0], corner[1], block, c) / centre, 1.0, 0.02);
        }
    }
}

// Four grey patches of 32 x 32 side by side, each at or below 1/4, where the -1 stop
// tone is a plain halving.
using Levels = std::array<float, 4>;
fixtures::DNGOptions greyPatches(const Levels& levels) {
    fixtures::DNGOptions o;
    o.width = 128, o.height = 32;
    o.scene = [levels](int x, int, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = levels[size_t(x / 32)]; };
    return o;
}

// The mean over the middle of a patch.
double patchMean(const Rendered& r, int patch, int c) { return r.mean(patch * 32 + 12, 12, 8, c); }

TEST(DNGStages, BaselineExposureDoublesTheLinearValues) {
    // With the file's +1 stop, the rendered linear values are twice those of the same file
    // without it.
    fixtures::TempDir dir;
    const Levels levels = {0.02f, 0.05f, 0.1f, 0.2f};
    fixtures::DNGOptions o = greyPatches(levels);
    o.toneCurve = kIdentityCurve, o.defaultBlackRender = kNoDefaultBlack;
    fixtures::writeDNG(dir / "plain.dng", o);
    o.baselineExposure = 1.0f;
    fixtures::writeDNG(dir / "brighter.dng", o);
    const Rendered plain = render(dir / "plain.dng"), brighter = render(dir / "brighter.dng");
    ASSERT_EQ(plain.width, 128);
    ASSERT_EQ(brighter.width, 128);
    for (int patch = 0; patch < 4; ++patch)
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(testing::Message() << "level " << levels[size_t(patch)] << " colour " << c);
            const double p = patchMean(plain, patch, c), b = patchMean(brighter, patch, c);
            EXPECT_NEAR(p, levels[size_t(patch)] / 2.0, levels[size_t(patch)] * 0.02);
            EXPECT_NEAR(b / p, 2.0, 0.02);
        }
}

TEST(DNGStages, CompressionsAndSampleFormatsGiveTheSamePixels) {
    // A noisy, colourful scene over several tiles (partial ones at the edges).
    fixtures::TempDir dir;
    fixtures::DNGOptions o;
    o.width = 600, o.height = 420;
    o.black = 512, o.white = 15000;
    o.neutral[0] = 0.55f, o.neutral[2] = 0.7f;
    // The tolerances below follow the working curve's slope alone.
    o.toneCurve = kIdentityCurve, o.defaultBlackRender = kNoDefaultBlack;
    o.scene = [](int x, int y, float rgb[3]) {
        const uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
        const float noise = float(h % 1000) / 1000.0f * 0.05f;
        rgb[0] = 0.6f * float(x) / 600.0f + noise;
        rgb[1] = 0.5f * float(y) / 420.0f + 0.1f;
        rgb[2] = (x / 40 + y / 40) % 2 ? 0.7f : 0.05f + noise;
    };
    struct Case {
        const char* name;
        fixtures::DNGCompression compression;
        fixtures::DNGSamples samples;
        int tolerance;  // in 16-bit codes
        int rowsPerStrip = 0;
    };
    // 16-bit floats hold 11 significant bits: a relative error of 2^-12, which the working
    // curve's slope (at most 12.92 / 0.5 near black after the exposure steps) turns into a few codes,
    // and demosaic and colour matrix into up to 48. The reader's single-precision forms move each
    // code by at most one, either way: 50.
    const Case cases[] = {
        {"uncompressed", fixtures::DNGCompression::none, fixtures::DNGSamples::uint16, 0},
        {"uncompressed in strips of 7 rows", fixtures::DNGCompression::none, fixtures::DNGSamples::uint16, 0, 7},
        {"lossless JPEG", fixtures::DNGCompression::losslessJPEG, fixtures::DNGSamples::uint16, 0},
        {"Deflate", fixtures::DNGCompression::deflate, fixtures::DNGSamples::uint16, 0},
        {"lossless JPEG XL", fixtures::DNGCompression::jpegXL, fixtures::DNGSamples::uint16, 0},
        {"32-bit float", fixtures::DNGCompression::none, fixtures::DNGSamples::float32, 1},
        {"32-bit float, Deflate with predictor", fixtures::DNGCompression::deflate, fixtures::DNGSamples::float32, 1},
        {"16-bit float, Deflate with predictor", fixtures::DNGCompression::deflate, fixtures::DNGSamples::float16, 50},
    };
    Rendered reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        o.compression = c.compression, o.samples = c.samples, o.rowsPerStrip = c.rowsPerStrip;
        fixtures::writeDNG(dir / "file.dng", o);
        const Rendered r = render(dir / "file.dng");
        ASSERT_EQ(r.width, 600);
        ASSERT_EQ(r.height, 420);
        if (reference.rgb.empty()) {
            reference = r;
            continue;
        }
        int worst = 0;
        for (size_t i = 0; i < r.rgb.size(); ++i) worst = std::max(worst, std::abs(int(r.rgb[i]) - int(reference.rgb[i])));
        EXPECT_LE(worst, c.tolerance);
    }
}

// Quantiser steps of libjpeg at a quality of 50 or more: the example tables of the JPEG
// standard (annex K) scaled by (200 - 2 * quality) %, rounded, at least 1.
std::array<int, 64> quantiserSteps(bool chroma, int quality) {
    static const int luminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    static const int chrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                        24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    std::array<int, 64> steps{};
    for (int i = 0; i < 64; ++i)
        steps[size_t(i)] = std::max(1, ((chroma ? chrominance : luminance)[i] * (200 - 2 * quality) + 50) / 100);
    return steps;
}

TEST(DNGStages, LossyJPEGTilesDecodeLikeTheSameDataUncompressed) {
    // A smooth, textured scene over several 256-pixel tiles (partial ones at the edges).
    fixtures::TempDir dir;
    fixtures::DNGOptions o;
    o.width = 600, o.height = 420;
    o.linearRaw = true, o.samples = fixtures::DNGSamples::uint8;
    o.scene = [](int x, int y, float rgb[3]) {
        rgb[0] = 0.1f + 0.6f * float(x) / 600.0f;
        rgb[1] = 0.15f + 0.5f * float(y) / 420.0f;
        rgb[2] = 0.3f + 0.2f * std::sin(float(x) / 23.0f) * std::cos(float(y) / 17.0f);
    };
    // The JPEG's errors in 8-bit codes. Its DCT is orthonormal and each coefficient moves by at
    // most half its quantiser step, so a component's mean square error is at most the mean of
    // step^2 / 4 (Parseval), and an 8 x 8 block's mean (its DC coefficient / 8) moves by at
    // most step(DC) / 16. Red, green and blue are Y + 1.402 Cr, Y - 0.344 Cb - 0.714 Cr and
    // Y + 1.772 Cb: blue takes the most. Rounding to integers on the way into the JPEG's
    // Y, Cb, Cr and out of it adds at most 0.5 * (1 + 1.772) + 0.5.
    const auto luma = quantiserSteps(false, o.jpegQuality), chroma = quantiserSteps(true, o.jpegQuality);
    double lumaSquares = 0, chromaSquares = 0;
    for (size_t i = 0; i < 64; ++i) lumaSquares += luma[i] * luma[i] / 4.0, chromaSquares += chroma[i] * chroma[i] / 4.0;
    const double rounding = 0.5 * (1 + 1.772) + 0.5;
    const double rmsBound = std::sqrt(lumaSquares / 64) + 1.772 * std::sqrt(chromaSquares / 64) + rounding;
    const double blockMeanBound = luma[0] / 16.0 + 1.772 * chroma[0] / 16.0 + rounding;
    struct Case {
        const char* name;
        bool table;
        uint32_t white;
    };
    const Case cases[] = {{"scaled to a white level of 240", false, 240}, {"through a linearization table", true, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        o.linearizationTable = c.table, o.white = c.white;
        o.compression = fixtures::DNGCompression::none;
        fixtures::writeDNG(dir / "plain.dng", o);
        o.compression = fixtures::DNGCompression::lossyJPEG;
        fixtures::writeDNG(dir / "lossy.dng", o);
        gw::dng::Negative plain, lossy;
        ASSERT_EQ(gw::dng::readNegative(dir / "plain.dng", plain), gw::dng::Status::ok);
        ASSERT_EQ(gw::dng::readNegative(dir / "lossy.dng", lossy), gw::dng::Status::ok);
        ASSERT_EQ(lossy.image.width, 600);
        ASSERT_EQ(lossy.image.height, 420);
        ASSERT_EQ(lossy.image.planes, 3);
        double squares[3] = {0, 0, 0}, worstBlock = 0;
        for (int by = 0; by + 8 <= 420; by += 8)
            for (int bx = 0; bx + 8 <= 600; bx += 8)
                for (int k = 0; k < 3; ++k) {
                    double sum = 0;
                    for (int y = by; y < by + 8; ++y)
                        for (int x = bx; x < bx + 8; ++x) {
                            const double d = lossy.image.row(y)[x * 3 + k] - plain.image.row(y)[x * 3 + k];
                            sum += d, squares[k] += d * d;
                        }
                    worstBlock = std::max(worstBlock, std::abs(sum / 64));
                }
        const double blockSamples = double(600 / 8 * 8) * double(420 / 8 * 8);
        for (int k = 0; k < 3; ++k) EXPECT_LE(std::sqrt(squares[k] / blockSamples), rmsBound) << k;
        EXPECT_LE(worstBlock, blockMeanBound);
        // The 8-bit codes come out at the file's white level or through its table.
        const float code = lossy.image.row(200)[300 * 3 + 1];
        gw::dng::linearize(lossy);
        const double expected = c.table ? fixtures::linearizationTableEntry(int(code)) / 65535.0 : code / 240.0;
        EXPECT_NEAR(lossy.image.row(200)[300 * 3 + 1], expected, 1e-6);
        // And the whole file renders.
        const Rendered r = render(dir / "lossy.dng");
        EXPECT_EQ(r.width, 600);
        EXPECT_EQ(r.height, 420);
    }
}

TEST(DNGStages, DefaultCropGivesTheCropSize) {
    fixtures::TempDir dir;
    struct Case {
        const char* name;
        int orientation;
        int64_t width, height;
    };
    const Case cases[] = {{"upright", 1, 50, 30}, {"turned clockwise", 6, 30, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::DNGOptions o;
        o.orientation = c.orientation;
        o.cropOrigin[0] = 4, o.cropOrigin[1] = 6, o.cropSize[0] = 50, o.cropSize[1] = 30;
        // Bright inside the crop's first two columns, dark elsewhere.
        o.scene = [](int x, int, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = (x == 4 || x == 5) ? 0.8f : 0.02f; };
        fixtures::writeDNG(dir / "crop.dng", o);
        const Rendered r = render(dir / "crop.dng");
        ASSERT_EQ(r.width, c.width);
        ASSERT_EQ(r.height, c.height);
        // The crop's left edge: the left column upright, the top row once turned clockwise.
        const uint16_t edge = c.orientation == 1 ? r.at(0, 15, 1) : r.at(15, 0, 1);
        const uint16_t inside = r.at(15, 15, 1);
        EXPECT_GT(edge, inside + 10000);
    }
}

TEST(DNGStages, ProfileHueSatMapAndToneCurveApply) {
    fixtures::TempDir dir;
    fixtures::DNGOptions o;
    o.toneCurve = kIdentityCurve, o.defaultBlackRender = kNoDefaultBlack;
    o.scene = [](int, int, float rgb[3]) { rgb[0] = 0.2f, rgb[1] = 0.1f, rgb[2] = 0.05f; };
    fixtures::writeDNG(dir / "plain.dng", o);
    const Rendered plain = render(dir / "plain.dng");
    ASSERT_EQ(plain.width, 64);
    {
        SCOPED_TRACE("a map that takes all saturation out and halves the value");
        fixtures::DNGOptions m = o;
        m.hueSatDims[0] = 6, m.hueSatDims[1] = 2;
        for (int i = 0; i < 12; ++i) m.hueSatMap.insert(m.hueSatMap.end(), {0.0f, 0.0f, 0.5f});
        fixtures::writeDNG(dir / "grey.dng", m);
        const Rendered r = render(dir / "grey.dng");
        ASSERT_EQ(r.width, 64);
        // Value is the largest channel: every channel ends at half the plain rendering's largest.
        const double largest = std::max({plain.mean(28, 20, 8, 0), plain.mean(28, 20, 8, 1), plain.mean(28, 20, 8, 2)});
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(r.mean(28, 20, 8, c) / (largest / 2), 1.0, 0.01) << c;
    }
    {
        SCOPED_TRACE("a tone curve y = x^2 in 33 points");
        fixtures::DNGOptions t = o;
        t.toneCurve.clear();
        for (int i = 0; i <= 32; ++i) t.toneCurve.insert(t.toneCurve.end(), {i / 32.0f, float(i * i) / 1024.0f});
        fixtures::writeDNG(dir / "curve.dng", t);
        const Rendered r = render(dir / "curve.dng");
        ASSERT_EQ(r.width, 64);
        for (int c = 0; c < 3; ++c) {
            // The curve acts after the exposure: on the plain rendering's linear value.
            const double x = plain.mean(28, 20, 8, c);
            // Linear between points a 32nd apart: at most (1/32)^2 / 4 above x^2.
            EXPECT_NEAR(r.mean(28, 20, 8, c), x * x, 1.0 / 4096 + x * x * 0.01) << c;
        }
    }
}

TEST(DNGStages, DefaultToneCurveKeepsItsShape) {
    using gw::dng::defaultToneCurve;
    EXPECT_EQ(defaultToneCurve(0.0), 0.0);
    EXPECT_DOUBLE_EQ(defaultToneCurve(1.0), 1.0);
    constexpr int steps = 100000;
    double previous = 0;
    for (int i = 1; i <= steps; ++i) {
        const double x = double(i) / steps, y = defaultToneCurve(x);
        ASSERT_GT(y, previous) << x;  // strictly rising: no two tones merge
        ASSERT_GE(y, x) << x;         // it only lifts
        previous = y;
    }
    constexpr double h = 1e-6;
    // Shadows keep their contrast; highlights roll off into white.
    EXPECT_NEAR(defaultToneCurve(h) / h, 1.0, 1e-3);
    const double shoulder = (1.0 - defaultToneCurve(1.0 - h)) / h;
    EXPECT_GT(shoulder, 0.0);
    EXPECT_LT(shoulder, 0.1);
    // Middle grey comes up by more than half a stop and less than a stop and a half.
    EXPECT_GT(defaultToneCurve(0.18), 0.18 * std::sqrt(2.0));
    EXPECT_LT(defaultToneCurve(0.18), 0.18 * std::pow(2.0, 1.5));
}

TEST(DNGStages, DefaultToneCurveAppliesOnlyWithoutAProfileCurve) {
    // The identity curve leaves the grey patches at half the scene, the default curve lifts
    // them where the ProfileToneCurve would act.
    fixtures::TempDir dir;
    const Levels levels = {0.06f, 0.1f, 0.18f, 0.24f};
    fixtures::DNGOptions o = greyPatches(levels);
    o.defaultBlackRender = kNoDefaultBlack;
    fixtures::writeDNG(dir / "default.dng", o);
    o.toneCurve = kIdentityCurve;
    fixtures::writeDNG(dir / "identity.dng", o);
    const Rendered byDefault = render(dir / "default.dng"), identity = render(dir / "identity.dng");
    ASSERT_EQ(byDefault.width, 128);
    ASSERT_EQ(identity.width, 128);
    for (int patch = 0; patch < 4; ++patch)
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(testing::Message() << "level " << levels[size_t(patch)] << " colour " << c);
            const double linear = levels[size_t(patch)] / 2.0;
            EXPECT_NEAR(patchMean(identity, patch, c), linear, linear * 0.02);
            const double lifted = patchMean(byDefault, patch, c);
            EXPECT_GT(lifted, linear * 1.25);
            EXPECT_NEAR(lifted, gw::dng::defaultToneCurve(linear), linear * 0.02);
        }
}

TEST(DNGStages, TablesOfSRGBEncodingLookUpAndScaleEncodedValues) {
    // A table of one hue, two saturations and two values whose value scale falls from 1 at the
    // start of the value axis to 1/2 at its end, on grey patches: with linear encoding a grey v
    // becomes v (1 - v / 2); with sRGB encoding the encoded value e does, e (1 - e / 2).
    fixtures::TempDir dir;
    const Levels levels = {0.05f, 0.1f, 0.18f, 0.24f};
    auto encode = [](double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055; };
    auto decode = [](double y) { return y <= 0.04045 ? y / 12.92 : std::pow((y + 0.055) / 1.055, 2.4); };
    struct Case {
        const char* name;
        bool lookTable;
        int encoding;
    };
    const Case cases[] = {{"ProfileHueSatMap, linear", false, 0},
                          {"ProfileHueSatMap, sRGB", false, 1},
                          {"ProfileLookTable, linear", true, 0},
                          {"ProfileLookTable, sRGB", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::DNGOptions o = greyPatches(levels);
        o.toneCurve = kIdentityCurve, o.defaultBlackRender = kNoDefaultBlack;
        o.hueSatDims[0] = 1, o.hueSatDims[1] = 2, o.hueSatDims[2] = 2;
        o.hueSatMap = {0, 1, 1, 0, 1, 1, 0, 1, 0.5f, 0, 1, 0.5f};
        o.lookTable = c.lookTable, o.hueSatEncoding = c.encoding;
        fixtures::writeDNG(dir / "table.dng", o);
        const Rendered r = render(dir / "table.dng");
        ASSERT_EQ(r.width, 128);
        for (int patch = 0; patch < 4; ++patch) {
            // The hue/saturation map acts before the exposure ramp, the look table after it; the
            // -1 stop is a darkening tone after both, with the tone curve.
            const double v = levels[size_t(patch)];
            const double mapped = c.encoding ? decode(encode(v) * (1 - encode(v) / 2)) : v * (1 - v / 2);
            const double expected = GWDNGLoader::exposureTone(mapped);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(patchMean(r, patch, k), expected, expected * 0.02) << v << " " << k;
        }
    }
}

// The default renderer's black point: Shadows 5 (thousandths of white) times ShadowScale,
// subtracted by a ramp with a quadratic toe of radius r = min(black / 2, (1 - black) / 16)
// (white is 1 when the file's exposure is not above 0):
//   x <= black - r: 0;  x >= black + r: (x - black) / (1 - black);  else (x - black + r)^2 / (4 r (1 - black)).
double blackRamp(double x, double black) {
    if (black <= 0) return x;
    const double slope = 1 / (1 - black), r = std::min(black / 2, 1 / (16 * slope));
    if (x <= black - r) return 0;
    if (x >= black + r) return (x - black) * slope;
    return slope / (4 * r) * (x - black + r) * (x - black + r);
}

// A 16 x 16 linear raw file of one grey.
fixtures::DNGOptions flatLinearRaw(float level) {
    fixtures::DNGOptions o;
    o.width = 16, o.height = 16, o.linearRaw = true;
    o.scene = [level](int, int, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = level; };
    return o;
}

TEST(DNGStages, SceneReferredDataLosesTheDefaultBlackPoint) {
    // Read through the identity curve, so the scene value behind a sample is the ramp's output.
    struct Case {
        const char* name;
        float level;
        float shadowScale;       // 0: no tag (1)
        int defaultBlackRender;  // -1: no tag (0, automatic)
        double black;
    };
    const Case cases[] = {
        {"below the toe", 0.002f, 0, -1, 0.005},
        {"in the toe", 0.003f, 0, -1, 0.005},
        {"at the black point", 0.005f, 0, -1, 0.005},
        {"above the toe", 0.02f, 0, -1, 0.005},
        {"middle grey", 0.18f, 0, -1, 0.005},
        {"ShadowScale 0.4, in the toe", 0.0025f, 0.4f, -1, 0.002},
        {"ShadowScale 0.4, above the toe", 0.01f, 0.4f, -1, 0.002},
        {"ShadowScale 0.4, middle grey", 0.18f, 0.4f, -1, 0.002},
        {"DefaultBlackRender None", 0.003f, 0, 1, 0.0},
        {"DefaultBlackRender Auto", 0.003f, 0, 0, 0.005},
    };
    fixtures::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ": " << c.level);
        fixtures::DNGOptions o = flatLinearRaw(c.level);
        o.toneCurve = kIdentityCurve;
        o.shadowScale = c.shadowScale, o.defaultBlackRender = c.defaultBlackRender;
        fixtures::writeDNG(dir / "black.dng", o);
        const Rendered r = render(dir / "black.dng");
        ASSERT_EQ(r.width, 16);
        const double expected = blackRamp(c.level, c.black);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.mean(4, 4, 8, k, sceneLinear), expected, 2e-5 + expected * 0.02) << k;
    }
    {
        SCOPED_TRACE("through the default curve, a deep shadow stays near black");
        fixtures::writeDNG(dir / "shadow.dng", flatLinearRaw(0.003f));
        const Rendered r = render(dir / "shadow.dng");
        ASSERT_EQ(r.width, 16);
        // The ramp leaves 2.5e-5: about 3e-4 once encoded, where no black point gave 0.04.
        for (int k = 0; k < 3; ++k) EXPECT_LT(r.at(8, 8, k), 0.001 * 65535) << k;
    }
}

TEST(DNGStages, OutputReferredDataKeepsItsValues) {
    // ColorimetricReference 1: no black point and the identity for a tone curve; the -1 stop
    // the reader asks for is taken out again, so the sample is the file's value encoded.
    // A ProfileToneCurve still applies: y = x^2 in 33 points (at most 1/4096 above it).
    struct Case {
        const char* name;
        float level;
        int reference;
        bool squareCurve;
        double expected;  // scene value behind the sample
    };
    const Case cases[] = {
        {"middle grey", 0.18f, 1, false, 0.18},
        {"a deep shadow keeps its value", 0.003f, 1, false, 0.003},
        {"with a profile curve", 0.18f, 1, true, GWDNGLoader::inverseExposureTone(0.09 * 0.09)},
        {"a later reference value is output-referred too", 0.18f, 2, false, 0.18},
    };
    fixtures::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::DNGOptions o = flatLinearRaw(c.level);
        o.colorimetricReference = c.reference;
        if (c.squareCurve)
            for (int i = 0; i <= 32; ++i) o.toneCurve.insert(o.toneCurve.end(), {i / 32.0f, float(i * i) / 1024.0f});
        fixtures::writeDNG(dir / "output.dng", o);
        const Rendered r = render(dir / "output.dng");
        ASSERT_EQ(r.width, 16);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(r.mean(4, 4, 8, k, sceneLinear), c.expected, 2e-5 + c.expected * 0.02 + (c.squareCurve ? 1.0 / 2048 : 0)) << k;
    }
    {
        SCOPED_TRACE("scene-referred (0) gets the default curve's lift");
        fixtures::DNGOptions o = flatLinearRaw(0.18f);
        o.colorimetricReference = 0;
        fixtures::writeDNG(dir / "scene.dng", o);
        const Rendered r = render(dir / "scene.dng");
        ASSERT_EQ(r.width, 16);
        const double expected = gw::dng::defaultToneCurve(blackRamp(0.18, 0.005) / 2);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.mean(4, 4, 8, k), expected, expected * 0.02) << k;
    }
}

// Fujifilm's X-Trans pattern: 0 red, 1 green, 2 blue.
const std::vector<uint8_t> kXTrans = {1, 2, 1, 1, 0, 1, 0, 1, 0, 2, 1, 2, 1, 2, 1, 1, 0, 1,
                                      1, 0, 1, 1, 2, 1, 2, 1, 2, 0, 1, 0, 1, 0, 1, 1, 2, 1};

TEST(DNGStages, XTransMosaicGoesThroughEveryStage) {
    // A 36 x 30 X-Trans mosaic of grey 0.2 inside its DefaultCrop (origin 6, 3, size 24 x 18)
    // and bright red around it; OpcodeList2 halves the mosaic, OpcodeList3 adds 0.02 to every
    // plane, a ProfileHueSatMap halves the value, then the default black point and the
    // identity curve. Inside the crop the mosaic is flat, so every site's colours are exact:
    //   camera grey 0.2 / 2 + 0.02 = 0.12, ProPhoto grey 0.12 / 2 = 0.06, scene value ramp(0.06).
    fixtures::TempDir dir;
    fixtures::DNGOptions o;
    o.width = 36, o.height = 30;
    o.cfaPattern = kXTrans, o.cfaDims[0] = o.cfaDims[1] = 6;
    o.scene = [](int x, int y, float rgb[3]) {
        const bool inside = x >= 6 && x < 30 && y >= 3 && y < 21;
        rgb[0] = inside ? 0.2f : 0.9f, rgb[1] = rgb[2] = inside ? 0.2f : 0.05f;
    };
    o.cropOrigin[0] = 6, o.cropOrigin[1] = 3, o.cropSize[0] = 24, o.cropSize[1] = 18;
    o.opcodes[1].add(kMapPolynomial, fixtures::OpcodeList::Params().area(0, 0, 30, 36, 0, 1).u32(1).f64(0).f64(0.5));
    o.opcodes[2].add(kMapPolynomial, fixtures::OpcodeList::Params().area(0, 0, 30, 36, 0, 3).u32(1).f64(0.02).f64(1));
    o.hueSatDims[0] = 6, o.hueSatDims[1] = 2;
    for (int i = 0; i < 12; ++i) o.hueSatMap.insert(o.hueSatMap.end(), {0.0f, 1.0f, 0.5f});
    o.toneCurve = kIdentityCurve;
    struct Case {
        const char* name;
        int orientation;
        int64_t width, height;
    };
    const Case cases[] = {{"upright", 1, 24, 18}, {"turned clockwise", 6, 18, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        o.orientation = c.orientation;
        fixtures::writeDNG(dir / "xtrans.dng", o);
        const Rendered r = render(dir / "xtrans.dng");
        ASSERT_EQ(r.width, c.width);
        ASSERT_EQ(r.height, c.height);
        const double expected = blackRamp(0.06, 0.005);
        // Three pixels in from the crop's edges, the demosaic reaches no red.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(r.mean(3, 3, c.width - 6 < c.height - 6 ? c.width - 6 : c.height - 6, k, sceneLinear), expected,
                        expected * 0.02)
                << k;
    }
}

// Products of row-major matrices and vectors, for the four-colour profile below.
std::vector<double> product(const std::vector<double>& a, const std::vector<double>& x) {
    const size_t cols = x.size(), rows = a.size() / cols;
    std::vector<double> out(rows, 0.0);
    for (size_t r = 0; r < rows; ++r)
        for (size_t k = 0; k < cols; ++k) out[r] += a[r * cols + k] * x[k];
    return out;
}

TEST(DNGStages, FourColourMosaicGoesThroughEveryStage) {
    // A 24 x 20 mosaic of cyan, yellow, magenta and green (planes 0..3), flat in each plane
    // inside its DefaultCrop (origin 4, 4, size 16 x 12) and bright around it; the profile
    // has ColorMatrix1 CM (4 x 3) and CameraCalibration1 CC (4 x 4), so A = CC CM takes XYZ
    // to the camera, and AsShotNeutral A D50 puts the white at D50.
    //  - Without a ForwardMatrix, the neutral scaled to a largest entry of 1 is Y = 1, so
    //    camera values A xyz / m (m the neutral's largest entry) are xyz: for xyz the XYZ of
    //    ProPhoto t, ProPhoto t.
    //  - With ForwardMatrix1 FM = ProPhotoToXYZ S (S 3 x 4, rows summing to 1, so that white
    //    maps to D50), camera values CC diag(r) u, r = CM D50 / m the neutral in the reference
    //    camera, are XYZ FM u: ProPhoto S u.
    // The file holds twice those values, plane 3 once: OpcodeList2 halves the mosaic and
    // OpcodeList3 doubles plane 3 alone. The identity curve and no black point leave the
    // scene value behind each sample the ProPhoto value.
    const std::vector<double> proPhotoToXYZ = {0.7976749, 0.1351917, 0.0313534, 0.2880402, 0.7118741,
                                               0.0000857, 0.0,       0.0,       0.8252100};
    const std::vector<double> cm = {0.2, 0.9, 0.6, 0.9, 0.8, -0.1, 0.8, 0.2, 0.7, -0.2, 1.0, 0.1};
    const std::vector<double> cc = {1.1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.9, 0, 0, 0.05, 0, 1.05};
    const std::vector<double> s = {0.6, 0.2, 0, 0.2, 0, 0.3, 0.3, 0.4, 0.1, 0.1, 0.8, 0};
    const std::vector<double> d50 = {0.3457 / 0.3585, 1.0, (1 - 0.3457 - 0.3585) / 0.3585};
    std::vector<double> a(12, 0.0), fm(12, 0.0);  // CC CM, ProPhotoToXYZ S
    for (size_t r = 0; r < 4; ++r)
        for (size_t c = 0; c < 3; ++c)
            for (size_t k = 0; k < 4; ++k) a[r * 3 + c] += cc[r * 4 + k] * cm[k * 3 + c];
    for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 4; ++c)
            for (size_t k = 0; k < 3; ++k) fm[r * 4 + c] += proPhotoToXYZ[r * 3 + k] * s[k * 4 + c];
    const std::vector<double> neutral = product(a, d50);
    const double m = *std::max_element(neutral.begin(), neutral.end());
    auto floats = [](const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); };
    struct Case {
        const char* name;
        std::vector<uint8_t> pattern;  // plane of each cell
        int rows, cols;
        bool forward;
    };
    const Case cases[] = {
        {"2 x 2 pattern, colour matrix alone", {0, 1, 2, 3}, 2, 2, false},
        {"4 x 2 pattern of green-magenta and cyan-yellow rows, forward matrix", {3, 2, 0, 1, 2, 3, 0, 1}, 4, 2, true},
    };
    fixtures::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> camera, expected;
        if (c.forward) {
            const std::vector<double> u = {0.25, 0.2, 0.15, 0.3};
            std::vector<double> balanced = product(cm, d50);  // r u
            for (size_t i = 0; i < 4; ++i) balanced[i] = balanced[i] / m * u[i];
            camera = product(cc, balanced), expected = product(s, u);
        } else {
            expected = {0.3, 0.2, 0.1};
            camera = product(a, product(proPhotoToXYZ, expected));
            for (double& v : camera) v /= m;
        }
        fixtures::DNGOptions o;
        o.width = 24, o.height = 20;
        o.cfaPattern = c.pattern, o.cfaDims[0] = c.rows, o.cfaDims[1] = c.cols;
        o.cfaPlaneColor = {3, 5, 4, 1};  // cyan, yellow, magenta, green
        o.planeScene = [&](int x, int y, int plane) {
            const bool inside = x >= 4 && x < 20 && y >= 4 && y < 16;
            return inside ? (plane == 3 ? camera[3] : 2 * camera[size_t(plane)]) : 0.9;
        };
        o.colorMatrix1 = floats(cm), o.cameraCalibration1 = floats(cc), o.asShotNeutral = floats(neutral);
        if (c.forward) o.forwardMatrix1 = floats(fm);
        o.cropOrigin[0] = 4, o.cropOrigin[1] = 4, o.cropSize[0] = 16, o.cropSize[1] = 12;
        o.opcodes[1].add(kMapPolynomial, fixtures::OpcodeList::Params().area(0, 0, 20, 24, 0, 1).u32(1).f64(0).f64(0.5));
        o.opcodes[2].add(kMapPolynomial, fixtures::OpcodeList::Params().area(0, 0, 20, 24, 3, 1).u32(1).f64(0).f64(2));
        o.toneCurve = kIdentityCurve, o.defaultBlackRender = kNoDefaultBlack;
        fixtures::writeDNG(dir / "four.dng", o);
        const Rendered r = render(dir / "four.dng");
        ASSERT_EQ(r.width, 16);
        ASSERT_EQ(r.height, 12);
        // Three pixels in from the crop's edges, the demosaic reaches nothing outside it.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(r.mean(3, 3, 6, k, sceneLinear), expected[size_t(k)], 1e-4 + expected[size_t(k)] * 0.01) << k;
    }
}

TEST(DNGStages, UnknownOpcodesFollowTheirOptionalFlag) {
    fixtures::TempDir dir;
    fixtures::DNGOptions o;
    o.extraOpcode = 200;
    o.extraOpcodeFlags = 1;  // optional: skipped
    fixtures::writeDNG(dir / "optional.dng", o);
    EXPECT_TRUE(GWDNGLoader::extractDataFromFile(dir / "optional.dng"));
    o.extraOpcodeFlags = 0;  // required: the file cannot be rendered as it asks
    fixtures::writeDNG(dir / "required.dng", o);
    fixtures::LogCapture log;
    EXPECT_FALSE(GWDNGLoader::extractDataFromFile(dir / "required.dng"));
    EXPECT_NE(log.text().find("DNG Error: 100015"), std::string::npos) << log.text();
}

// CIE Lab (D50) of linear ProPhoto.
cmsCIELab labOf(const double rgb[3]) {
    const cmsCIEXYZ xyz{0.7976749 * rgb[0] + 0.1351917 * rgb[1] + 0.0313534 * rgb[2],
                        0.2880402 * rgb[0] + 0.7118741 * rgb[1] + 0.0000857 * rgb[2], 0.8252100 * rgb[2]};
    cmsCIELab lab;
    cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
    return lab;
}

TEST(DNGStages, CameraMosaicAsDNGMatchesLibRawsRenderingOfTheRAWFile) {
    if (!std::filesystem::exists(kCR2)) GTEST_SKIP() << "rawtran-doc is not installed";
    fixtures::TempDir dir;
    fixtures::DNGOptions o;
    ASSERT_TRUE(fixtures::cameraMosaic(kCR2, o));
    // A second illuminant (standard light A) whose matrix sees the same colours once adapted:
    // the first matrix after Bradford's adaptation from A to D65.
    const double bradfordAToD65[9] = {0.8446965, -0.1179225, 0.3948108, -0.1366303, 1.1041226,
                                      0.1291718, 0.0798489,  -0.1348999, 3.1924009};
    o.colorMatrix2.assign(9, 0.0f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = 0;
            for (int k = 0; k < 3; ++k) v += o.colorMatrix1[size_t(i * 3 + k)] * bradfordAToD65[k * 3 + j];
            o.colorMatrix2[size_t(i * 3 + j)] = float(v);
        }
    o.illuminant2 = 17;
    // LibRaw's linear rendering has no tone curve and no black point: the identity
    // ProfileToneCurve and DefaultBlackRender None keep ours linear too, so that the two
    // compare colour for colour.
    o.toneCurve = kIdentityCurve, o.defaultBlackRender = kNoDefaultBlack;
    fixtures::writeDNG(dir / "camera.dng", o);
    const Rendered ours = render(dir / "camera.dng");
    fixtures::LinearImage theirs;
    ASSERT_TRUE(fixtures::libRawLinearProPhoto(kCR2, theirs));
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    // Means over 16 x 16 blocks leave out how the two demosaics differ at edges; blocks with
    // clipped highlights or deep shadows (noise over the black level) are left out.
    constexpr int64_t block = 16;
    std::vector<double> differences;
    for (int64_t by = 0; by + block <= ours.height; by += block)
        for (int64_t bx = 0; bx + block <= ours.width; bx += block) {
            double a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
            for (int64_t y = by; y < by + block; ++y)
                for (int64_t x = bx; x < bx + block; ++x)
                    for (int c = 0; c < 3; ++c) {
                        a[c] += sceneLinear(ours.at(x, y, c));
                        b[c] += theirs.rgb[size_t(y * theirs.width + x) * 3 + size_t(c)] / 65535.0;
                    }
            for (int c = 0; c < 3; ++c) a[c] /= block * block, b[c] /= block * block;
            if (std::max({b[0], b[1], b[2]}) > 0.9 || std::min({b[0], b[1], b[2]}) < 0.005) continue;
            const cmsCIELab la = labOf(a), lb = labOf(b);
            differences.push_back(cmsCIE2000DeltaE(&la, &lb, 1, 1, 1));
        }
    ASSERT_GT(differences.size(), 1000u);
    std::sort(differences.begin(), differences.end());
    double mean = 0;
    for (double d : differences) mean += d;
    mean /= double(differences.size());
    const double p95 = differences[differences.size() * 95 / 100];
    // Both use the camera's matrix and as-shot white balance on the same raw values; they
    // differ in how the scene's white is carried to D50 (LibRaw goes through sRGB's D65, this
    // reader adapts from the white it finds with Bradford) and in demosaic and rounding. A mean
    // of 2 is about the smallest difference seen side by side; 4 bounds the few blocks where
    // saturated colours feel the adaptation most.
    EXPECT_LT(mean, 2.0);
    EXPECT_LT(p95, 4.0);
    RecordProperty("meanDeltaE2000", std::to_string(mean));
    RecordProperty("p95DeltaE2000", std::to_string(p95));
    std::printf("delta E 2000 over %zu blocks: mean %.3f, 95th percentile %.3f\n", differences.size(), mean, p95);
}

}  // namespace
