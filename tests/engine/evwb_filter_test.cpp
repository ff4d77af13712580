/*
 * Runs small float images through the gamma table, the white-balance multipliers, the normal and
 * RAW filter paths and the grayscale filter. Pixels are four floats with alpha first, so colour
 * starts at offset 1 of each pixel. The two gamma tests fill the table first, one through
 * setHistogramImage and one through calculateRAWScale, and then read its entries. Table values are
 * integers scaled by 65535, which is why expected pixels appear as an entry divided by 65535.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/GWEVWBFilter.h"
#include "kernels/RD_ColorTemperature.h"
#include "engine_test_support.h"

using namespace gw;
using gwtest::makeTestImage;
using gwtest::samePixels;

namespace {
GWImagePtr filled(uint64_t w, uint64_t h, float a, float r, float g, float b) {
    auto image = makeTestImage(w, h);
    for (size_t i = 0; i < w * h; ++i) {
        float* p = image->data() + i * 4;
        p[0] = a, p[1] = r, p[2] = g, p[3] = b;
    }
    return image;
}
}  // namespace

TEST(EVWBFilter, GammaTableEndsAndSlope) {
    GWEVWBFilter f;
    EXPECT_FALSE(f.scaleCalculated());
    // A null histogram image is accepted and still marks the scale as calculated, so the entries
    // below can be read.
    f.setHistogramImage(nullptr);
    EXPECT_TRUE(f.scaleCalculated());
    EXPECT_EQ(f.gammaEntry(0), 0);
    // The top of the normal range maps to 65536, not 65535, so an input of 1.0 comes out as 65536
    // / 65535, slightly above 1.
    EXPECT_EQ(f.gammaEntry(65535), 65536);
    // The linear toe: a x 4.698321210196409 x 65535 with a = 100 / 65535.
    EXPECT_EQ(f.gammaEntry(100), int32_t(double(100.0f / 65535.0f) * 4.698321210196409 * 65535.0));
    // A falling step anywhere would make a brighter input come out darker, so neighbours are
    // compared over the whole table.
    for (size_t i = 1; i < GWEVWBFilter::kGammaTableSize; ++i) ASSERT_GE(f.gammaEntry(i), f.gammaEntry(i - 1));
}

TEST(EVWBFilter, RawGammaReadsNonFiniteAndOutOfRangeValuesSafely) {
    GWEVWBFilter f;
    f.calculateRAWScale();
    auto in = filled(4, 1, 0.5f, 1, 0, 0);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float values[4][3] = {{nan, -1, 1}, {inf, 3, 0}, {-inf, 1e30f, 2.5f}, {0.5f, 0.25f, 0}};
    // Twelve bytes are the three colour floats; starting at i * 4 + 1 leaves the alpha of 0.5 in
    // place.
    for (int i = 0; i < 4; ++i) std::memcpy(in->data() + i * 4 + 1, values[i], 12);
    auto out = makeTestImage(4, 1);
    f.applyRawGamma(in, out);
    // Entry 131071 corresponds to an input of about 2.0, so 2.5 (2.5 x 65535 = 163837.5), 3 and
    // 1e30 all end on it.
    const float top = float(f.gammaEntry(131071)) / 65535.0f;
    const float* o = out->data();
    EXPECT_EQ(o[0], 0.5f);  // alpha carried over
    EXPECT_EQ(o[1], 0.0f);  // NaN reads entry 0
    EXPECT_EQ(o[2], 0.0f);
    EXPECT_EQ(o[3], 65536.0f / 65535.0f);
    EXPECT_EQ(o[5], top);  // +inf limited to the last entry
    EXPECT_EQ(o[6], top);
    EXPECT_EQ(o[9], 0.0f);
    EXPECT_EQ(o[10], top);
    EXPECT_EQ(o[11], top);
    // The index is truncated, not rounded: 0.5 x 65535 = 32767.5 reads entry 32767.
    EXPECT_EQ(o[13], float(f.gammaEntry(size_t(0.5f * 65535.0f))) / 65535.0f);
}

TEST(EVWBFilter, WhiteBalanceMultipliersOfTheNeutralRecord) {
    float m[3], k = 0;
    GetWBFromTemp(m, &k, 6500, 1, 65535, wbCamera(neutralCamData()));
    const float hi = std::max({m[0], m[1], m[2]}), lo = std::min({m[0], m[1], m[2]});
    // The largest multiplier is scaled to 65536 / 65535, and k is the smallest divided by the
    // largest.
    EXPECT_FLOAT_EQ(hi, 65536.0f / 65535.0f);
    EXPECT_NEAR(k, lo / hi, 1e-6);
    // Warmer light asks for more blue than red.
    GetWBFromTemp(m, &k, 3000, 1, 65535, wbCamera(neutralCamData()));
    EXPECT_GT(m[2], m[0]);
}

TEST(EVWBFilter, AllZeroRecordGivesUnitMultipliersNotInfinities) {
    // Starting from zeros shows that the ones below were written by the call and not left over.
    float m[3] = {0, 0, 0}, k = 0;
    GetWBFromTemp(m, &k, 5000, 1, 0, wbCamera(gwtest::zeroRecord()));
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[1], 1.0f);
    EXPECT_EQ(m[2], 1.0f);
    EXPECT_EQ(k, 1.0f);
    GetWBFromTemp(m, &k, 5000, 0, 65535, wbCamera(neutralCamData()));  // green 0
    EXPECT_TRUE(std::isfinite(m[0]) && std::isfinite(k));
}

TEST(EVWBFilter, NormalImageAtTheReferenceIsCopiedOtherwiseFiltered) {
    GWEVWBFilter f;
    auto in = makeTestImage(8, 5);
    // Filled with 9s so that a skipped copy could not pass for a correct one.
    auto out = filled(8, 5, 9, 9, 9, 9);
    f.filterNormalImage(in, out, 6500, 1, 0);
    EXPECT_TRUE(samePixels(in, out));
    f.filterNormalImage(in, out, 6500, 1.01f, 0);
    EXPECT_FALSE(samePixels(in, out));
    auto expected = makeTestImage(8, 5);
    // The kernel called directly gives the expected pixels, so the filter may add nothing of its
    // own on this path.
    RDFX_ColorTemperatureF(expected->data(), in->data(), 8, 5, 6500, 1.01f);
    EXPECT_TRUE(samePixels(expected, out));
}

TEST(EVWBFilter, RawPathKeepsRangeUnlessHighlightsAreKept) {
    GWEVWBFilter f;
    auto in = filled(3, 2, 1, 1.8f, 0.9f, 0.2f);
    auto out = makeTestImage(3, 2);
    f.processRawImage(in, out, 3500, 1, false);
    // 24 floats are 3 x 2 pixels of four channels, alpha included.
    for (size_t i = 0; i < 24; ++i) ASSERT_TRUE(out->data()[i] >= 0 && out->data()[i] <= 1) << i;
    EXPECT_EQ(out->data()[0], 0.0f);  // the matrix rows carry no alpha
    f.processRawImage(in, out, 3500, 1, true);
    EXPECT_GT(std::max({out->data()[1], out->data()[2], out->data()[3]}), 1.0f);
    // The whole RAW path (matrix, then gamma) stays finite.
    auto zero = filled(2, 2, 1, 0.5f, 0.5f, 0.5f);
    // The assignment inside the call replaces the 3 x 2 output with a 2 x 2 one before it is
    // passed, which gives the 16 floats read below.
    f.filterRawImage(zero, out = makeTestImage(2, 2), 5000, 1, 0, false);
    for (size_t i = 0; i < 16; ++i) ASSERT_TRUE(std::isfinite(out->data()[i]));
}

TEST(SaturationFilter, GrayIsTheLumaInEveryChannel) {
    auto in = filled(2, 2, 1, 1, 0, 0);
    // The second pixel becomes pure green while the first stays pure red, so each pixel isolates
    // one luma weight. Alpha receives the luma too.
    in->data()[4 + 1] = 0, in->data()[4 + 2] = 1;
    auto out = makeTestImage(2, 2);
    GWSaturationFilter::grayscaleImage(in, out);
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(out->data()[c], 0.299f);
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(out->data()[4 + c], 0.587f);
}
