#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "argb_images.h"
#include "kernels/RD_ColorTemperature.h"

namespace {
struct Rgb {
    float r, g, b;
};
Rgb row(float kelvin) {
    Rgb c{};
    getBlackBodyColorR(&c.r, &c.g, &c.b, kelvin);
    return c;
}
}  // namespace

TEST(BlackBodyTable, PassesThroughTheKnownRowsAndStaysNormalised) {
    struct Known {
        float kelvin, r, g, b;
    };
    const Known known[] = {{2000, 1.0f, 0.2647f, 0.0100f}, {5400, 1.0f, 0.8437f, 0.7032f},
                           {6500, 1.0f, 0.9436f, 0.9621f}, {7700, 0.8244f, 0.8437f, 1.0f},
                           {12000, 0.5431f, 0.6389f, 1.0f}, {40000, 0.3563f, 0.4745f, 1.0f}};
    for (const Known& k : known) {
        const Rgb c = row(k.kelvin);
        EXPECT_FLOAT_EQ(c.r, k.r) << k.kelvin;
        EXPECT_FLOAT_EQ(c.g, k.g) << k.kelvin;
        EXPECT_FLOAT_EQ(c.b, k.b) << k.kelvin;
    }
    // Every row: largest component 1; hotter rows are bluer against red, step by step.
    float lastRatio = 0.0f;
    for (int t = 2000; t <= 40000; t += 100) {
        const Rgb c = row(float(t));
        EXPECT_FLOAT_EQ(std::max({c.r, c.g, c.b}), 1.0f) << t;
        EXPECT_GE(std::min({c.r, c.g, c.b}), 0.0f) << t;
        const float ratio = c.b / c.r;
        EXPECT_GT(ratio, lastRatio) << t;
        lastRatio = ratio;
    }
    // Rows are whole hundreds, clamped at the ends; a NaN temperature takes the first row.
    EXPECT_FLOAT_EQ(row(5499.0f).b, 0.7032f);
    EXPECT_FLOAT_EQ(row(900.0f).g, 0.2647f);
    EXPECT_FLOAT_EQ(row(1.0e9f).b, 1.0f);
    EXPECT_FLOAT_EQ(row(1.0e9f).r, 0.3563f);
    EXPECT_FLOAT_EQ(row(std::numeric_limits<float>::quiet_NaN()).g, 0.2647f);
}

TEST(ColorTemperatureF, GainsAreTheRowAgainstThe5400KRow) {
    const int w = 3, h = 2;
    argb_images::Image src = argb_images::randomImage(w, h, 0.0f, 1.0f, 1), dst(src.size());
    RDFX_ColorTemperatureF(dst.data(), src.data(), w, h, 5400.0f, 1.0f);
    for (size_t i = 0; i < src.size(); i += 4) {
        EXPECT_FLOAT_EQ(dst[i], 1.0f);
        for (int c = 1; c < 4; ++c) EXPECT_NEAR(dst[i + c], src[i + c], 1e-6f);
    }
    // 6500 K, tint 1.2: kR = 1, kG = 1.2 * 0.9436 / 0.8437, kB = 0.9621 / 0.7032; in place.
    argb_images::Image same = src;
    RDFX_ColorTemperatureF(same.data(), same.data(), w, h, 6500.0f, 1.2f);
    for (size_t i = 0; i < src.size(); i += 4) {
        EXPECT_FLOAT_EQ(same[i], 1.0f);
        EXPECT_NEAR(same[i + 1], src[i + 1], 1e-6f);
        EXPECT_NEAR(same[i + 2], src[i + 2] * 1.2f * 0.9436f / 0.8437f, 1e-6f);
        EXPECT_NEAR(same[i + 3], src[i + 3] * 0.9621f / 0.7032f, 1e-6f);
    }
}

TEST(TemperatureToRGB, D65IsTheSRGBWhiteAndTheLargestIsOne) {
    // The daylight locus at 6504 K is D65, the white of sRGB.
    double c[3];
    Temperature_to_RGB(c, 6504.0);
    for (double v : c) EXPECT_NEAR(v, 1.0, 0.01);
    for (double t : {2500.0, 4000.0, 5500.0, 7000.0, 9000.0, 14000.0}) {
        Temperature_to_RGB(c, t);
        EXPECT_DOUBLE_EQ(std::max({c[0], c[1], c[2]}), 1.0) << t;
    }
    Temperature_to_RGB(c, 3000.0);
    EXPECT_DOUBLE_EQ(c[0], 1.0);  // warm: red leads
    EXPECT_LT(c[2], 0.7);
    Temperature_to_RGB(c, 12000.0);
    EXPECT_DOUBLE_EQ(c[2], 1.0);  // cold: blue leads
    // The ProPhoto form: normalised, warm below its white, cold far above it.
    Temperature_to_RGB_prophoto(c, 3000.0);
    EXPECT_DOUBLE_EQ(c[0], 1.0);
    EXPECT_LT(c[2], c[1]);
    Temperature_to_RGB_prophoto(c, 20000.0);
    EXPECT_DOUBLE_EQ(c[2], 1.0);
    EXPECT_LT(c[0], c[1]);
}

TEST(TemperatureToRGB, RGBToTemperatureFindsTheTemperatureBack) {
    for (double t : {2600.0, 4200.0, 5000.0, 6500.0, 9100.0, 13500.0}) {
        double c[3], found = 0, tint = 0;
        Temperature_to_RGB(c, t);
        RGB_to_Temperature(c, &found, &tint);
        EXPECT_NEAR(found, t, 0.2) << t;
        EXPECT_NEAR(tint, 1.0, 1e-4) << t;
        // A greener colour of the same B/R gives a tint below 1, clamped at 0.2.
        double green[3] = {c[0], c[1] * 2.0, c[2]};
        RGB_to_Temperature(green, &found, &tint);
        EXPECT_NEAR(tint, 0.5, 1e-3);
        double veryGreen[3] = {c[0], c[1] * 100.0, c[2]};
        RGB_to_Temperature(veryGreen, &found, &tint);
        EXPECT_DOUBLE_EQ(tint, 0.2);
    }
}

TEST(TemperatureToRGB, WarmthCoefficients) {
    double k[3];
    RDFX_WarmthToRGBTransformCoeff(k, 0.0);  // 5000 K against itself
    for (double v : k) EXPECT_NEAR(v, 1.0, 1e-12);
    RDFX_WarmthToRGBTransformCoeff(k, 0.5);  // a colder white to correct: more red, less blue
    EXPECT_GT(k[0], 1.0);
    EXPECT_DOUBLE_EQ(k[1], 1.0);
    EXPECT_LT(k[2], 1.0);
    RDFX_WarmthToRGBTransformCoeff(k, -0.5);
    EXPECT_LT(k[0], 1.0);
    EXPECT_GT(k[2], 1.0);
}

TEST(EVGammaCurve, StartCurveAndToe) {
    std::vector<uint16_t> curve(65536);
    BuildEVGammaCurve(65535.0, curve.data(), 1.0, 0.45);  // identity
    for (int i = 0; i < 65536; i += 997) EXPECT_EQ(curve[size_t(i)], i);
    EXPECT_EQ(curve[65535], 65535);

    // A white level of twice the range starts with slope 2 and still ends at the top.
    BuildEVGammaCurve(131072.0, curve.data(), 1.0, 0.45);
    EXPECT_EQ(curve[0], 0);
    EXPECT_NEAR(curve[100], 200, 1);
    EXPECT_GE(curve[65535], 65533);
    for (size_t i = 1; i < curve.size(); ++i) ASSERT_GE(curve[i], curve[i - 1]);

    // Toe 0.1: linear below 10 % (doubling the input doubles the output), continuous above it,
    // and the top stays the top.
    BuildEVGammaCurve(65535.0, curve.data(), 0.1, 0.45);
    EXPECT_EQ(curve[0], 0);
    for (int i = 100; i < 3000; i += 311) EXPECT_NEAR(curve[size_t(2 * i)], 2.0 * curve[size_t(i)], 1.0);
    const int toe = int(0.1 * 65536);
    EXPECT_NEAR(curve[size_t(toe + 1)], curve[size_t(toe - 1)], 40);
    EXPECT_GE(curve[65535], 65534);
    for (size_t i = 1; i < curve.size(); ++i) ASSERT_GE(curve[i], curve[i - 1]);
    // Toe 0: a pure power curve, x^0.45 at the middle.
    BuildEVGammaCurve(65535.0, curve.data(), 0.0, 0.45);
    EXPECT_NEAR(curve[32768], std::pow(0.5, 0.45) * 65536, 1.0);
}

TEST(WBFromTemp, IntegerMultipliersScaleAndTheFloatFormAgree) {
    // Identity matrix: camera multiplier i = pre_mul[i] / rgb[i] of the temperature's white.
    const wb_camera_t camera = {{2.0f, 1.0f, 1.5f}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    double rgb[3];
    Temperature_to_RGB(rgb, 5000.0);
    double v[3];
    for (int i = 0; i < 3; ++i) v[i] = camera.pre_mul[i] / rgb[i];
    const double lo = std::min({v[0], v[1], v[2]}), hi = std::max({v[0], v[1], v[2]}) / lo;
    int32_t m[3], scale = 0;
    const double s = GetWBFromTemp(m, &scale, 5000.0f, 1.0f, 65535.0f, camera);
    EXPECT_NEAR(s, 65535.0 / hi, 1e-6 * s);
    EXPECT_EQ(scale, int32_t(std::floor(s)));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(m[i], v[i] / lo * s, 1.0) << i;  // white level 65535: value * s
        EXPECT_GE(m[i], int32_t(s)) << "the smallest value is 1";
    }
    EXPECT_EQ(*std::max_element(m, m + 3), 65535);
    // The float form is the same balance: largest 65536 / white level, scale 1 / largest.
    float f[3], k = 0;
    GetWBFromTemp(f, &k, 5000.0f, 1.0f, 65535.0f, camera);
    EXPECT_NEAR(k, s / 65535.0, 1e-6);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(f[i] * 65535.0 * 65535.0 / 65536.0, m[i], 1.0) << i;
    // Half the white level doubles the multipliers.
    int32_t half[3];
    GetWBFromTemp(half, nullptr, 5000.0f, 1.0f, 32767.5f, camera);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(half[i], 2.0 * m[i], 2.0) << i;
}

TEST(WBFromTemp, RecordsWithoutABalanceStayDefined) {
    const wb_camera_t zero{};
    const wb_camera_t identity = {{1, 1, 1}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    struct Case {
        const char* what;
        const wb_camera_t* camera;
        float tint, whiteLevel;
        int32_t expected;  // every multiplier; -1: only finite and equal to the 65535 white level's
    };
    const Case cases[] = {
        {"all-zero record: unit balance", &zero, 1.0f, 65535.0f, 65535},
        {"zero tint: unit balance", &identity, 0.0f, 65535.0f, 65535},
        {"white level 0 counts as 65535", &identity, 1.0f, 0.0f, -1},
        {"NaN white level counts as 65535", &identity, 1.0f, std::numeric_limits<float>::quiet_NaN(), -1},
        {"tiny white level: limited to int32", &zero, 1.0f, 1.0f, 2147483647},
    };
    int32_t reference[3];
    GetWBFromTemp(reference, nullptr, 4000.0f, 1.0f, 65535.0f, identity);
    for (const Case& c : cases) {
        int32_t m[3] = {0, 0, 0};
        GetWBFromTemp(m, nullptr, 4000.0f, c.tint, c.whiteLevel, *c.camera);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(m[i], c.expected < 0 ? reference[i] : c.expected) << c.what << " " << i;
    }
}
