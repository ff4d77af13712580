#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kernels/buffers.h"
#include "kernels/exposure.h"

namespace {

TEST(ApplyExposure, NeutralFactorIsNearlyIdentityAndExcessPassesThrough) {
    float worst = 0;
    for (int i = 0; i <= 1000; ++i) {
        const float v = static_cast<float>(i) / 1000.0f;
        worst = std::max(worst, std::fabs(apply_exposure(v, 1.0f, 0.9f, 0.5f) - v));
    }
    EXPECT_LT(worst, 1e-4f);
    // (With small factors the curve result goes below 0 and is clamped, so the identity needs
    // a non-negative base.)
    for (float V : {1.0f, 1.5f, 2.0f})
        EXPECT_NEAR(apply_exposure(1.2f, V, 0.9f, 0.5f), apply_exposure(1.0f, V, 0.9f, 0.5f) + 0.2f, 1e-6f) << V;
}

TEST(ApplyExposure, BlackUnderDoubleExposureLandsNearPointFourFour) {
    // The range factor maps 0 to curve position 0.05 before the factor 2 applies.
    EXPECT_NEAR(apply_exposure(0.0f, 2.0f, 0.9f, 0.5f), 0.44f, 0.005f);
}

// The 17-point polynomial wobbles slightly between its nodes (between the two zero nodes near
// black and where it overshoots 1 near white), so monotone means: never falls by a quarter
// of an 8-bit level.
TEST(ApplyExposure, MonotoneAndNeverNegative) {
    for (float V : {0.1f, 0.5f, 1.0f, 1.7f, 3.0f}) {
        float previous = -1;
        for (int i = -200; i <= 1400; ++i) {
            const float y = apply_exposure(static_cast<float>(i) / 1000.0f, V, 0.9f, 0.5f);
            ASSERT_GE(y, 0.0f);
            ASSERT_GE(y, previous - 1e-3f) << "V " << V << " at " << i;
            previous = std::max(previous, y);
        }
    }
}

TEST(ApplyExposure, NonFiniteInputsStayDefined) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(std::isfinite(apply_exposure(nan, 1.0f, 0.9f, 0.5f)));
    EXPECT_GE(apply_exposure(-inf, 1.0f, 0.9f, 0.5f), 0.0f);
    EXPECT_EQ(apply_exposure(1e30f, 1.0f, 0.9f, 0.5f), apply_exposure(1.0f, 1.0f, 0.9f, 0.5f) + (1e30f - 1.0f));
    EXPECT_TRUE(std::isfinite(apply_exposure(0.5f, nan, 0.9f, 0.5f)));
}

// The tabulated form must give apply_exposure's bits for every input it can meet, including
// values past 1, negatives, signed zeros and non-finite numbers.
TEST(ApplyExposure, FixedParameterMappingGivesTheSameBits) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> values = {nan, inf, -inf, 0.0f, -0.0f, 1.0f, 1e30f, -1e30f, 1.0f + 1e-7f};
    for (int i = -5000; i <= 70000; ++i) values.push_back(static_cast<float>(i) / 65535.0f);
    for (const float V : {0.65f, 1.0f, 1.25f, 1.5f, 0.0f, nan})
        for (const float R : {0.9f, 1.0f})
            for (const float M : {0.5f, 0.3f}) {
                const grfx::ExposureMapping mapping(V, R, M);
                for (const float v : values) {
                    const float expected = apply_exposure(v, V, R, M), got = mapping(v);
                    ASSERT_EQ(std::memcmp(&expected, &got, sizeof got), 0)
                        << "V " << V << " R " << R << " M " << M << " value " << v << ": " << expected << " vs " << got;
                }
            }
}

TEST(ExposureCurves, EndsAndInverseAreConsistent) {
    const auto& d = grfx::exposureInstanceD();
    const auto& l = grfx::exposureInstanceL();
    EXPECT_EQ(d.curve()[0], 0.0f);  // x = 0 is a node with y = 0
    EXPECT_NEAR(l.curve()[65534], 0.998f, 0.001f);
    EXPECT_EQ(pixel_value_from_exposureS(2.0f), d.curve()[65534]);
    EXPECT_EQ(pixel_value_from_exposureL(-1.0f), l.curve()[0]);
    // Between the zero nodes x = 0 and x = 0.6/26 the curve stays near black; past them it
    // rises, up to the polynomial's small wobble near white.
    const size_t secondNode = static_cast<size_t>(0.6 / 26.0 * 65535.0) + 1;
    for (size_t i = 0; i < secondNode; ++i) ASSERT_LT(d.curve()[i], 1e-3f) << i;
    float peak = 0;
    for (size_t i = secondNode; i < 65535; ++i) {
        peak = std::max(peak, d.curve()[i]);
        ASSERT_GE(d.curve()[i], peak - 1e-3f) << i;
    }
    EXPECT_GT(d.curve()[40000], d.curve()[20000] + 0.5f);
    // The inverse of a curve value lands on a position whose curve value is that value.
    for (float v : {0.1f, 0.5f, 0.9f}) {
        const float x = exposure_from_pixel_valueS(v);
        EXPECT_NEAR(pixel_value_from_exposureS(x), v, 2e-4f) << v;
    }
}

grfx::AlignedImage uniform(int w, int h, float value, float alpha = 1.0f) {
    grfx::AlignedImage img(w, h);
    for (size_t i = 0; i < img.pixelCount(); ++i) {
        float* p = img.data() + 4 * i;
        p[0] = alpha;
        p[1] = value * (0.5f + static_cast<float>(i % 7) / 14.0f);
        p[2] = p[1] * 0.8f;
        p[3] = p[1] * 0.6f;
    }
    return img;
}

TEST(AutoScale, BisectionEndsOnOddEighthsOfOneHundredTwentyEighth) {
    const int w = 600, h = 40;
    grfx::AlignedImage ref = uniform(w, h, 0.8f);
    grfx::AlignedImage same = uniform(w, h, 0.8f);
    grfx::AlignedImage half = uniform(w, h, 0.4f);
    auto_exposure_data_t d{};
    autoScaleEstimate(ref.data(), same.data(), w, h, &d);
    EXPECT_EQ(d.exposureM, 1.0f + 1.0f / 128.0f);
    autoScaleEstimate(ref.data(), half.data(), w, h, &d);
    EXPECT_EQ(d.exposureM, 1.0f + 127.0f / 128.0f);
}

TEST(AutoScale, ApplyScalesColourOnly) {
    grfx::AlignedImage img = uniform(3, 2, 1.6f, 0.25f);
    std::vector<float> before(img.data(), img.data() + img.floatCount());
    auto_exposure_data_t d{1, 1, 1.5f, 0};
    autoScaleApply(nullptr, img.data(), 3, 2, &d);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(img.data()[i], i % 4 == 0 ? before[i] : before[i] * 1.5f) << i;
}

TEST(AutoScale, ImageWithoutGridRowsLeavesBrightnessAlone) {
    // 1030 x 1: the grid is 512 x 0 cells.
    grfx::AlignedImage a = uniform(1030, 1, 0.8f), b = uniform(1030, 1, 0.2f);
    auto_exposure_data_t d{0, 0, 0, 0};
    autoScaleEstimate(a.data(), b.data(), 1030, 1, &d);
    EXPECT_EQ(d.exposureM, 1.0f);
}

TEST(AutoExposure, IdenticalImagesKeepValuesClose) {
    const int w = 64, h = 48;
    grfx::AlignedImage ref = uniform(w, h, 0.7f), img = uniform(w, h, 0.7f);
    std::vector<float> before(img.data(), img.data() + img.floatCount());
    autoExposureAdjust(ref.data(), img.data(), w, h);
    for (size_t i = 0; i < before.size(); ++i) {
        if (i % 4 == 0) {
            ASSERT_EQ(img.data()[i], before[i]);
        } else {
            ASSERT_NEAR(img.data()[i], before[i], 0.03f) << i;
        }
    }
}

}  // namespace
