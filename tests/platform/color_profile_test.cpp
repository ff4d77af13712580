#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/imaging/color_profile.h"

using namespace gw;

TEST(ColorProfile, BundleProfilesAreTheGeneratedOnes) {
    auto working = ColorProfile::working();
    auto prophoto = ColorProfile::proPhoto();
    ASSERT_TRUE(working && prophoto);
    EXPECT_EQ(working->description(), "VazuradIRA");
    EXPECT_EQ(prophoto->description(), "ProPhoto RGB");
    EXPECT_EQ(working->colorModel(), ColorModel::RGB);
    // The same profile apart from the header's creation date (bytes 24-35) and the
    // profile ID that digests it (bytes 84-99).
    auto made = ColorProfile::makeWorkingICC();
    auto loaded = working->iccData();
    ASSERT_EQ(loaded.size(), made.size());
    for (auto* bytes : {&made, &loaded}) {
        std::fill(bytes->begin() + 24, bytes->begin() + 36, 0);
        std::fill(bytes->begin() + 84, bytes->begin() + 100, 0);
    }
    EXPECT_EQ(loaded, made);
}

namespace {
float convertGray(const ColorProfile& from, const ColorProfile& to, float value) {
    PixelLayout layout;
    layout.bytesPerSample = 4;
    auto transform = ColorTransform::get(from, layout, to, layout);
    EXPECT_TRUE(transform);
    float in[3] = {value, value, value}, out[3] = {};
    transform->convert(in, out, 1);
    EXPECT_NEAR(out[0], out[1], 1e-4);
    EXPECT_NEAR(out[1], out[2], 1e-4);
    return out[1];
}
}  // namespace

// Neutrals stay neutral between D50-adapted spaces, so a gray level follows the tone curves:
// sRGB and the working space share theirs; ProPhoto's is a power of 1.8.
TEST(ColorProfile, WorkingSpaceToneCurve) {
    auto working = ColorProfile::working();
    for (float v : {0.02f, 0.2f, 0.5f, 0.9f}) EXPECT_NEAR(convertGray(*ColorProfile::sRGB(), *working, v), v, 2e-3) << v;
    double linear = std::pow((0.5 + 0.055) / 1.055, 2.4);
    EXPECT_NEAR(convertGray(*working, *ColorProfile::proPhoto(), 0.5f), std::pow(linear, 1 / 1.8), 2e-3);
}

TEST(ColorProfile, RejectsGarbageAndMismatchedLayouts) {
    EXPECT_FALSE(ColorProfile::fromICC(std::vector<uint8_t>(300, 7)));
    EXPECT_FALSE(ColorProfile::fromICC({}));
    PixelLayout cmyk;
    cmyk.model = ColorModel::CMYK;
    EXPECT_FALSE(ColorTransform::get(*ColorProfile::sRGB(), cmyk, *ColorProfile::working(), PixelLayout{}));
}
