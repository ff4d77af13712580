/*
 * Holds the colour conversions to known values, to their own inverses and to double-precision
 * formulas. The early tests call the per-colour functions through a small adapter and compare with
 * absolute tolerances, and two of them cover the lookup of a conversion by its text and its
 * application. The later tests build a grid of channel values as an interleaved row and either
 * bound the error against the double formulas, relative to the largest channel, or compare two
 * single-precision routes bit for bit. The double formulas take their matrices from ColorMatrix,
 * so they test the arithmetic and not the matrix entries; the white points are written out as
 * numbers.
 */
#include "kernels/colorspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

struct Triple {
    float a, b, c;
};

// Turns the three output pointers into a return value, so that conversions nest: run(inverse,
// run(forward, start)).
Triple run(ColorConversion f, Triple in) {
    Triple out;
    f(&out.a, &out.b, &out.c, in.a, in.b, in.c);
    return out;
}

// The tolerance is absolute and the same for all three channels, whether degrees of hue or
// fractions. A tolerance of 0 asks for equal values, and a NaN result fails at any tolerance.
void expectNear(Triple got, Triple want, float tol, const std::string& what) {
    EXPECT_NEAR(got.a, want.a, tol) << what;
    EXPECT_NEAR(got.b, want.b, tol) << what;
    EXPECT_NEAR(got.c, want.c, tol) << what;
}

}  // namespace

TEST(ColorSpace, HueFormsOfGrayPrimariesAndWrappedHues) {
    expectNear(run(Rgb2Hsv, {0.3f, 0.3f, 0.3f}), {0, 0, 0.3f}, 0, "gray");
    expectNear(run(Rgb2Hsv, {1, 0, 0}), {0, 1, 1}, 0, "red");
    expectNear(run(Rgb2Hsv, {0, 0, 1}), {240, 1, 1}, 0, "blue");
    // The hue is (0 - 0.5) / 1 = -0.5 sextants, which plus 6 gives 5.5, and 5.5 * 60 = 330
    // degrees.
    expectNear(run(Rgb2Hsv, {1, 0, 0.5f}), {330, 1, 1}, 1e-4f, "red with blue adds 6 sextants");
    expectNear(run(Hsv2Rgb, {360, 1, 1}), {1, 0, 0}, 1e-6f, "360 wraps to 0");
    expectNear(run(Hsv2Rgb, {-120, 1, 1}), {0, 0, 1}, 1e-6f, "-120 wraps to 240");
    // A NaN hue must give black and not spread into the channels.
    expectNear(run(Hsv2Rgb, {NAN, 1, 1}), {0, 0, 0}, 0, "undefined hue");
    // HSL of (0.8, 0.4, 0.2): L = 0.5, C = 0.6, S = 0.6 / (2 * 0.5), H = 60 * (0.4 - 0.2) / 0.6
    expectNear(run(Rgb2Hsl, {0.8f, 0.4f, 0.2f}), {20, 0.6f, 0.5f}, 1e-5f, "hsl");
    float s, l;
    // This is the saturation of HSV, (0.8 - 0.2) / 0.8 = 0.75, while Rgb2sl below gives the HSL
    // one, 0.6, for the same colour.
    Rgb2sat(&s, 0.8f, 0.4f, 0.2f);
    EXPECT_NEAR(s, 0.75f, 1e-6f);
    Rgb2sl(&s, &l, 0.8f, 0.4f, 0.2f);
    EXPECT_NEAR(s, 0.6f, 1e-6f);
    EXPECT_NEAR(l, 0.5f, 1e-6f);
}

TEST(ColorSpace, WhitePointsAndLabOfWhite) {
    // The expected whites are given to four decimals, so the tolerance is half a unit of the last
    // one.
    expectNear(run(Rgb2Xyz, {1, 1, 1}), {0.9505f, 1.0f, 1.0890f}, 5e-5f, "D65 white");
    expectNear(run(Rgb2Xyz_ProPhoto, {1, 1, 1}), {0.9642f, 1.0f, 0.8252f}, 5e-5f, "D50 white");
    // These are the white's own X and Z, so all three ratios are 1: a and b vanish as differences
    // of equal terms, and L is 116 - 16 = 100.
    expectNear(run(Xyz2Lab, {0.950456f, 1.0f, 1.088754f}), {100, 0, 0}, 1e-4f, "Lab of white");
    expectNear(run(Rgb2Lab, {0, 0, 0}), {0, 0, 0}, 1e-5f, "Lab of black");
}

TEST(ColorSpace, OutOfGamutXyzIsLiftedSoTheSmallestChannelIsZero) {
    // Saturated spectral green: the sRGB matrix gives negative red and blue.
    Triple rgb = run(Xyz2Rgb, {0.1f, 0.6f, 0.05f});
    // Exact equality holds because the smallest channel is subtracted from itself, and the
    // transfer curve maps 0 to 0.
    EXPECT_EQ(std::min({rgb.a, rgb.b, rgb.c}), 0.0f);
    EXPECT_GT(rgb.b, 0.5f);
    Triple pro = run(Xyz2Rgb_ProPhoto, {0.0f, 0.5f, 0.5f});
    EXPECT_EQ(std::min({pro.a, pro.b, pro.c}), 0.0f);
}

TEST(ColorSpace, TransferCurveIsContinuousAndInvertible) {
    // Both joints of the curve are in the list: 0.0404482362771076 / 12.92 = 0.00313066844, the
    // same point on the encoded and on the linear side.
    for (double v : {0.0, 0.001, 0.0031306684425005883, 0.0404482362771076, 0.2, 0.5, 1.0}) {
        EXPECT_NEAR(sRGB_INVGAMMACORRECTION(sRGB_GAMMACORRECTION(v)), v, 1e-9) << v;
    }
    // Both pieces meet at the threshold.
    double t = 0.0404482362771076;
    EXPECT_NEAR(t / 12.92, std::pow((t + 0.055) / 1.055, 2.4), 1e-9);
}

TEST(ColorSpace, EveryTransformPairRoundTrips) {
    // Each pair converted forward and back from random in-gamut colours of its first space.
    struct Pair {
        const char* name;
        ColorConversion forward, inverse;
        // When set, the random RGB start is first taken through Rgb2Xyz, so that the pair begins
        // from the XYZ of a real in-gamut colour.
        bool fromXyz;
        // Applies to the channels of the first space after the round trip, so for hsv it is an
        // error in RGB, not in degrees.
        float tol;
    };
    // Xyz2Rgb's matrix is the sRGB inverse to four decimals, so pairs through it leave a few 1e-5.
    const Pair pairs[] = {
        {"yuv", Rgb2Yuv, Yuv2Rgb, false, 1e-5f},
        {"ycbcr", Rgb2Ycbcr, Ycbcr2Rgb, false, 1e-4f},
        {"jpegycbcr", Rgb2Jpegycbcr, Jpegycbcr2Rgb, false, 1e-5f},
        {"ypbpr", Rgb2Ypbpr, Ypbpr2Rgb, false, 1e-5f},
        {"ydbdr", Rgb2Ydbdr, Ydbdr2Rgb, false, 1e-5f},
        {"yiq", Rgb2Yiq, Yiq2Rgb, false, 1e-5f},
        {"hsv", Rgb2Hsv, Hsv2Rgb, false, 1e-5f},
        {"hsl", Rgb2Hsl, Hsl2Rgb, false, 1e-5f},
        {"hsi", Rgb2Hsi, Hsi2Rgb, false, 1e-4f},
        {"xyz", Rgb2Xyz, Xyz2Rgb, false, 1e-4f},
        {"xyz-lab", Xyz2Lab, Lab2Xyz, true, 1e-5f},
        {"xyz-luv", Xyz2Luv, Luv2Xyz, true, 1e-5f},
        {"xyz-lch", Xyz2Lch, Lch2Xyz, true, 1e-5f},
        {"xyz-cat02", Xyz2Cat02lms, Cat02lms2Xyz, true, 1e-5f},
        {"lab", Rgb2Lab, Lab2Rgb, false, 1e-4f},
        {"luv", Rgb2Luv, Luv2Rgb, false, 1e-4f},
        {"lch", Rgb2Lch, Lch2Rgb, false, 1e-4f},
        {"cat02", Rgb2Cat02lms, Cat02lms2Rgb, false, 1e-4f},
        {"prophoto-lab", Rgb2Lab_ProPhoto, Lab2Rgb_ProPhoto, false, 1e-4f},
        {"prophoto-xyz", Rgb2Xyz_ProPhoto, Xyz2Rgb_ProPhoto, false, 1e-4f},
    };
    // The fixed seed repeats the same draws on each run. All pairs share the generator, so adding
    // or moving a pair changes the colours that the later ones get.
    std::mt19937 rng(7);
    // Starting at 0.02 keeps clear of black, where the denominators of saturation and hue go to
    // zero.
    std::uniform_real_distribution<float> unit(0.02f, 1.0f);
    for (const Pair& p : pairs) {
        for (int i = 0; i < 1000; ++i) {
            Triple start{unit(rng), unit(rng), unit(rng)};
            if (p.fromXyz) start = run(Rgb2Xyz, start);
            Triple back = run(p.inverse, run(p.forward, start));
            expectNear(back, start, p.tol, p.name);
            // Stops at the first colour that misses, as one broken pair could otherwise print up
            // to 3000 messages.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(ColorSpace, SrgbAndProPhotoPrimariesConvertBothWays) {
    // Mid gray keeps its neutrality up to the two whites' difference (no adaptation).
    Triple pro = run(sRgb2ProPhotoRgb, {0.4f, 0.5f, 0.6f});
    Triple back = run(ProPhotoRgb2sRgb, pro);
    expectNear(back, {0.4f, 0.5f, 0.6f}, 2e-4f, "round trip");
}

TEST(ColorSpace, TransformLookupFindsDirectAndTwoStageRoutes) {
    // The expected return value, stage count and both function slots; a slot without a stage is
    // expected to be null.
    struct Case {
        const char* text;
        int result, stages;
        ColorConversion first, second;
    };
    // The arrow may point either way, a lone name means from rgb, and case does not matter. Spaces
    // without a direct function meet in a common one: lab to luv goes through XYZ, hsv to lab
    // through RGB. Equal spaces succeed with no stages, whereas an unknown name returns 0.
    const Case cases[] = {
        {"rgb -> hsv", 1, 1, Rgb2Hsv, nullptr},
        {"hsv <- rgb", 1, 1, Rgb2Hsv, nullptr},
        {"hsv", 1, 1, Rgb2Hsv, nullptr},
        {"HSB => RGB", 1, 1, Hsv2Rgb, nullptr},
        {"lab -> luv", 1, 2, Lab2Xyz, Xyz2Luv},
        {"hsv -> lab", 1, 2, Hsv2Rgb, Rgb2Lab},
        {"jpegycbcr -> rgb", 1, 1, Jpegycbcr2Rgb, nullptr},
        {"cielab <- xyz", 1, 1, Xyz2Lab, nullptr},
        {"lab -> lab", 1, 0, nullptr, nullptr},
        {"abc -> rgb", 0, 0, nullptr, nullptr},
        {"rgb -> jpegycbcrXXXXXXXX", 0, 0, nullptr, nullptr},  // 15-char name cut short stays unknown
    };
    for (const Case& c : cases) {
        colortransform t;
        // No case expects 9, so a lookup that leaves the count unset is caught, also when it
        // fails.
        t.NumStages = 9;
        EXPECT_EQ(GetColorTransform(&t, c.text), c.result) << c.text;
        EXPECT_EQ(t.NumStages, c.stages) << c.text;
        EXPECT_EQ(t.Fun[0], c.first) << c.text;
        EXPECT_EQ(t.Fun[1], c.second) << c.text;
    }
}

TEST(ColorSpace, AppliedTransformEqualsTheComposedFunctions) {
    colortransform t;
    ASSERT_EQ(GetColorTransform(&t, "hsv -> lab"), 1);
    Triple hsv{200, 0.5f, 0.7f};
    Triple direct = run(Rgb2Lab, run(Hsv2Rgb, hsv));
    Triple viaLookup;
    ApplyColorTransform(t, &viaLookup.a, &viaLookup.b, &viaLookup.c, hsv.a, hsv.b, hsv.c);
    // Both routes run the same two functions in the same order, so the results must be equal
    // without tolerance.
    expectNear(viaLookup, direct, 0, "two stages");
    colortransform none;
    ASSERT_EQ(GetColorTransform(&none, "rgb>rgb"), 1);
    // With no stages the inputs must be copied to the outputs. The variables still hold the Lab
    // result from above, so leaving them untouched would fail, and 2 and 3 show that nothing is
    // clipped to 1.
    ApplyColorTransform(none, &viaLookup.a, &viaLookup.b, &viaLookup.c, 1, 2, 3);
    expectNear(viaLookup, {1, 2, 3}, 0, "no stages");
}

namespace {

// The double-precision formulas, as the reference of the single-precision forms.
struct D3 {
    double a, b, c;
};
// Negative values take the linear branch, so pow never sees a negative base: -0.05 gives about
// -0.00387.
double decodeD(double v) { return v <= 0.0404482362771076 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double encodeD(double v) {
    return v <= 0.0031306684425005883 ? 12.92 * v : 1.055 * std::pow(v, 0.4166666666666667) - 0.055;
}
// f(t) - 4/29 and f⁻¹(h + 4/29), written so that near black the double reference itself
// does not cancel.
double labGD(double t) {
    return t >= 0.008856451679035631 ? std::pow(t, 0.333333333333333) - 0.13793103448275862 : 7.787037037037037 * t;
}
// Adds the 4/29 back only to choose the branch and to cube; the linear piece scales h directly, so
// a tiny h keeps its digits.
double labGInvD(double h) {
    const double s = h + 0.13793103448275862;
    return s >= 0.20689655172413793 ? s * s * s : h * 0.12841854934601665;
}
D3 mulD(const double (&m)[3][3], D3 v) {
    return {m[0][0] * v.a + m[0][1] * v.b + m[0][2] * v.c, m[1][0] * v.a + m[1][1] * v.b + m[1][2] * v.c,
            m[2][0] * v.a + m[2][1] * v.b + m[2][2] * v.c};
}
D3 rgbToXyzD(D3 c) { return mulD(ColorMatrix(ColorMatrixId::RgbToXyz), {decodeD(c.a), decodeD(c.b), decodeD(c.c)}); }
// The lift is 0 when no channel is negative. Otherwise it raises all three alike: linear (-0.1,
// 0.6, 0.2) becomes (0, 0.7, 0.3) before encoding. Values above 1 are kept.
D3 xyzToRgbD(D3 c) {
    D3 r = mulD(ColorMatrix(ColorMatrixId::XyzToRgb), c);
    const double lift = std::min(0.0, std::min(r.a, std::min(r.b, r.c)));
    return {encodeD(r.a - lift), encodeD(r.b - lift), encodeD(r.c - lift)};
}
// The dropped 4/29 cancels in the differences for a and b, and in L it stands for the usual -16,
// since 116 * 4/29 = 16. White has gy = 25/29, so L = 100.
D3 xyzToLabD(D3 c) {
    const double gx = labGD(c.a / 0.950456), gy = labGD(c.b), gz = labGD(c.c / 1.088754);
    return {116 * gy, 500 * (gx - gy), 200 * (gy - gz)};
}
// For the same reason no 16 is added to L here: L = 100 gives gy = 0.86207, and labGInvD brings it
// back to Y = 1.
D3 labToXyzD(D3 c) {
    const double gy = c.a / 116, gx = gy + c.b / 500, gz = gy - c.c / 200;
    return {0.950456 * labGInvD(gx), labGInvD(gy), 1.088754 * labGInvD(gz)};
}

// Encoded values from below 0 to above 1, with 0, the curve's joint and tiny ones.
std::vector<float> channelValues() {
    // These ten and the 25 grid steps make 35 values, with 0 and 1 twice, so a full row holds 35^3
    // = 42875 colours.
    std::vector<float> v = {0.0f, 1e-30f, 1e-7f, 0.0031306684f, 0.0404482362771076f, 1.0f, 1.25f, 4.0f, -0.05f, 6000.0f};
    for (int i = 0; i <= 24; ++i) v.push_back(float(i) / 24.0f);
    return v;
}

// Every combination of the channel values as an interleaved row of `stride` floats a pixel.
std::vector<float> colourRow(const std::vector<float>& values, size_t stride, size_t* count) {
    std::vector<float> row;
    for (float r : values)
        for (float g : values)
            for (float b : values) {
                row.insert(row.end(), {r, g, b});
                // The filler differs from the 3.0 that the row test puts in its destination, so a
                // conversion that copies the extra channels across is noticed.
                for (size_t k = 3; k < stride; ++k) row.push_back(-7.0f);
            }
    *count = row.size() / stride;
    return row;
}

// Out-of-gamut XYZ cancels in the matrix product: what single-precision XYZ can keep there is
// relative to the largest term, encoded.
double termScale(D3 xyz) {
    const auto& m = ColorMatrix(ColorMatrixId::XyzToRgb);
    double largest = 0;
    // Summing absolute terms gives the size a row would have without cancellation: terms of 0.9
    // and -0.8 leave 0.1 but carry the rounding error of 0.9.
    for (int r = 0; r < 3; ++r)
        largest = std::max(largest, std::fabs(m[r][0] * xyz.a) + std::fabs(m[r][1] * xyz.b) + std::fabs(m[r][2] * xyz.c));
    return encodeD(largest);
}

// got within bound of want, relative to the largest of the colour's three channels (or
// floor when larger).
void expectWithinOfLargest(const float* got, D3 want, double bound, const std::string& what, double floor = 0.0) {
    const double scale = std::max({std::fabs(want.a), std::fabs(want.b), std::fabs(want.c), floor, 1e-30});
    EXPECT_LE(std::fabs(got[0] - want.a), bound * scale) << what << " channel 0: " << got[0] << " vs " << want.a;
    EXPECT_LE(std::fabs(got[1] - want.b), bound * scale) << what << " channel 1: " << got[1] << " vs " << want.b;
    EXPECT_LE(std::fabs(got[2] - want.c), bound * scale) << what << " channel 2: " << got[2] << " vs " << want.c;
}

}  // namespace

TEST(ColorSpace, RowConversionsStayWithinTheBoundOfTheDoubleFormulas) {
    struct Case {
        const char* name;
        void (*row)(const float*, float*, size_t, size_t);
        D3 (*reference)(D3);
        bool fromLab;
        // Gives a least scale for the error from the input colour, for conversions whose matrix
        // product can cancel.
        double (*floor)(D3);
    };
    // Must stay without captures, since only then does a lambda convert to the plain function
    // pointer in Case.
    auto none = [](D3) { return 0.0; };
    const Case cases[] = {
        {"rgb2xyz", Rgb2XyzRow, rgbToXyzD, false, none},
        {"xyz2rgb", Xyz2RgbRow, xyzToRgbD, false, termScale},
        {"rgb2lab", Rgb2LabRow, [](D3 c) { return xyzToLabD(rgbToXyzD(c)); }, false, none},
        {"lab2rgb", Lab2RgbRow, [](D3 c) { return xyzToRgbD(labToXyzD(c)); }, true,
         [](D3 c) { return termScale(labToXyzD(c)); }},
    };
    for (size_t stride : {size_t{3}, size_t{4}, size_t{5}}) {
        for (const Case& c : cases) {
            size_t n;
            std::vector<float> src = colourRow(channelValues(), stride, &n);
            // Lab inputs: L from 0 to 125, a and b from -125 to 125.
            if (c.fromLab)
                for (size_t i = 0; i < n; ++i) {
                    // The grid's 0.25 becomes L = 25 here and -50 in a or b below, and 0.5 lands
                    // on the neutral axis.
                    src[i * stride] *= 100.0f;
                    src[i * stride + 1] = (src[i * stride + 1] - 0.5f) * 200.0f;
                    src[i * stride + 2] = (src[i * stride + 2] - 0.5f) * 200.0f;
                }
            std::vector<float> dst(src.size(), 3.0f), inPlace = src;
            c.row(src.data(), dst.data(), n, stride);
            c.row(inPlace.data(), inPlace.data(), n, stride);
            for (size_t i = 0; i < n; ++i) {
                const float* s = &src[i * stride];
                // The reference starts from the same floats widened to double, so rounding of the
                // inputs does not count as error.
                const D3 in{s[0], s[1], s[2]};
                expectWithinOfLargest(&dst[i * stride], c.reference(in), 1e-5, c.name, c.floor(in));
                for (size_t k = 3; k < stride; ++k) ASSERT_EQ(dst[i * stride + k], 3.0f) << "other channel written";
                // Only three floats are compared, because the extra channels hold 3.0 in one
                // buffer and -7 in the other.
                ASSERT_EQ(std::memcmp(&dst[i * stride], &inPlace[i * stride], 3 * sizeof(float)), 0) << "in place";
                // The helper's EXPECT checks do not leave the test, so this ends it after the
                // first colour out of bounds.
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

TEST(ColorSpace, HsvRowEqualsTheColourFunction) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> values = channelValues();
    values.push_back(nan);
    values.push_back(std::numeric_limits<float>::infinity());
    size_t n;
    const std::vector<float> src = colourRow(values, 3, &n);
    std::vector<float> dst(src.size());
    Rgb2HsvRow(src.data(), dst.data(), n, 3);
    for (size_t i = 0; i < n; ++i) {
        float want[3];
        Rgb2Hsv(&want[0], &want[1], &want[2], src[3 * i], src[3 * i + 1], src[3 * i + 2]);
        // Compares bits because NaN is unequal to itself; it also tells 0 from -0.
        ASSERT_EQ(std::memcmp(want, &dst[3 * i], sizeof want), 0) << src[3 * i] << "," << src[3 * i + 1] << "," << src[3 * i + 2];
    }
}

TEST(ColorSpace, PerColourCieFormsStayWithinTheBoundOfTheDoubleFormulas) {
    const std::vector<float> values = channelValues();
    for (float r : values)
        for (float g : values)
            for (float b : values) {
                float out[3];
                Rgb2Xyz(&out[0], &out[1], &out[2], r, g, b);
                expectWithinOfLargest(out, rgbToXyzD({r, g, b}), 1e-5, "Rgb2Xyz");
                // The same three numbers are now read as XYZ. Many such triples lie outside the
                // RGB gamut, hence the termScale floor.
                Xyz2Rgb(&out[0], &out[1], &out[2], r, g, b);
                expectWithinOfLargest(out, xyzToRgbD({r, g, b}), 1e-5, "Xyz2Rgb", termScale({r, g, b}));
                Rgb2Lab(&out[0], &out[1], &out[2], r, g, b);
                expectWithinOfLargest(out, xyzToLabD(rgbToXyzD({r, g, b})), 1e-5, "Rgb2Lab");
                if (::testing::Test::HasFailure()) return;
            }
}

TEST(ColorSpace, RowResultsDependOnEachColourAloneWhateverItsNeighbours) {
    // Colours the fast forms take beside colours they hand on to the general forms (above
    // their range, infinite, NaN): each colour of the row must equal that colour converted
    // on its own.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Blue changes fastest in the row, so each ordinary red and green pair is followed by
    // ordinary, huge, infinite and NaN blues side by side.
    const std::vector<float> values = {0.0f, 0.02f, 0.3f, 0.9f, 1.0f, 2.5f, 5000.0f, 1e20f, inf, -inf, nan};
    size_t n;
    const std::vector<float> src = colourRow(values, 3, &n);
    for (auto row : {Rgb2XyzRow, Xyz2RgbRow, Rgb2LabRow, Lab2RgbRow, Rgb2HsvRow}) {
        std::vector<float> dst(src.size());
        row(src.data(), dst.data(), n, 3);
        for (size_t i = 0; i < n; ++i) {
            float alone[3];
            // A count of 1 leaves the colour no neighbours, and the result must match the one from
            // the full row bit for bit, NaN included.
            row(&src[3 * i], alone, 1, 3);
            ASSERT_EQ(std::memcmp(alone, &dst[3 * i], sizeof alone), 0)
                << src[3 * i] << "," << src[3 * i + 1] << "," << src[3 * i + 2];
        }
    }
}
