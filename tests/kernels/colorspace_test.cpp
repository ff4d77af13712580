#include "kernels/colorspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace {

struct Triple {
    float a, b, c;
};

Triple run(ColorConversion f, Triple in) {
    Triple out;
    f(&out.a, &out.b, &out.c, in.a, in.b, in.c);
    return out;
}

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
    expectNear(run(Rgb2Hsv, {1, 0, 0.5f}), {330, 1, 1}, 1e-4f, "red with blue adds 6 sextants");
    expectNear(run(Hsv2Rgb, {360, 1, 1}), {1, 0, 0}, 1e-6f, "360 wraps to 0");
    expectNear(run(Hsv2Rgb, {-120, 1, 1}), {0, 0, 1}, 1e-6f, "-120 wraps to 240");
    expectNear(run(Hsv2Rgb, {NAN, 1, 1}), {0, 0, 0}, 0, "undefined hue");
    // HSL of (0.8, 0.4, 0.2): L = 0.5, C = 0.6, S = 0.6 / (2 * 0.5), H = 60 * (0.4 - 0.2) / 0.6
    expectNear(run(Rgb2Hsl, {0.8f, 0.4f, 0.2f}), {20, 0.6f, 0.5f}, 1e-5f, "hsl");
    float s, l;
    Rgb2sat(&s, 0.8f, 0.4f, 0.2f);
    EXPECT_NEAR(s, 0.75f, 1e-6f);
    Rgb2sl(&s, &l, 0.8f, 0.4f, 0.2f);
    EXPECT_NEAR(s, 0.6f, 1e-6f);
    EXPECT_NEAR(l, 0.5f, 1e-6f);
}

TEST(ColorSpace, WhitePointsAndLabOfWhite) {
    expectNear(run(Rgb2Xyz, {1, 1, 1}), {0.9505f, 1.0f, 1.0890f}, 5e-5f, "D65 white");
    expectNear(run(Rgb2Xyz_ProPhoto, {1, 1, 1}), {0.9642f, 1.0f, 0.8252f}, 5e-5f, "D50 white");
    expectNear(run(Xyz2Lab, {0.950456f, 1.0f, 1.088754f}), {100, 0, 0}, 1e-4f, "Lab of white");
    expectNear(run(Rgb2Lab, {0, 0, 0}), {0, 0, 0}, 1e-5f, "Lab of black");
}

TEST(ColorSpace, OutOfGamutXyzIsLiftedSoTheSmallestChannelIsZero) {
    // Saturated spectral green: the sRGB matrix gives negative red and blue.
    Triple rgb = run(Xyz2Rgb, {0.1f, 0.6f, 0.05f});
    EXPECT_EQ(std::min({rgb.a, rgb.b, rgb.c}), 0.0f);
    EXPECT_GT(rgb.b, 0.5f);
    Triple pro = run(Xyz2Rgb_ProPhoto, {0.0f, 0.5f, 0.5f});
    EXPECT_EQ(std::min({pro.a, pro.b, pro.c}), 0.0f);
}

TEST(ColorSpace, TransferCurveIsContinuousAndInvertible) {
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
        bool fromXyz;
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
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.02f, 1.0f);
    for (const Pair& p : pairs) {
        for (int i = 0; i < 1000; ++i) {
            Triple start{unit(rng), unit(rng), unit(rng)};
            if (p.fromXyz) start = run(Rgb2Xyz, start);
            Triple back = run(p.inverse, run(p.forward, start));
            expectNear(back, start, p.tol, p.name);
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
    struct Case {
        const char* text;
        int result, stages;
        ColorConversion first, second;
    };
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
    expectNear(viaLookup, direct, 0, "two stages");
    colortransform none;
    ASSERT_EQ(GetColorTransform(&none, "rgb>rgb"), 1);
    ApplyColorTransform(none, &viaLookup.a, &viaLookup.b, &viaLookup.c, 1, 2, 3);
    expectNear(viaLookup, {1, 2, 3}, 0, "no stages");
}
