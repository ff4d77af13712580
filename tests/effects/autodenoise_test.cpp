// Automatic denoise and DeJPEG groups: noise numbers, the kept copy, and pass-through.
#include "effects_test_support.h"

#include "effects/autodenoise/GWAutoDenoiseGroup.h"
#include "effects/dejpeg/GWDeJPEGGroup.h"

namespace fxtest {
namespace {

// Checks on a small synthetic image that the automatic denoise and DeJPEG groups leave pixels
// alone, and that the denoise effects record their results in the shared preprocessor. Each test
// builds a group by name, fetches its effects by type and sets values by identifier. Red grows
// from 0 to 1 across the columns and green down the rows, so pixels that changed places would show
// up in a comparison.
GWImagePtr sample() {
    return makeImage(20, 10, [](int x, int y, float* p) { p[0] = 1, p[1] = x / 19.0f, p[2] = y / 9.0f, p[3] = 0.3f; });
}

TEST(AutoDenoiseGroup, RecordsNoiseNumbersAndKeepsACopyWithoutChangingPixels) {
    auto group = makeGroup("GWAutoDenoiseGroup");
    auto params = effectIn<GWAutoDenoiseParamsEffect>(group);
    auto keeper = effectIn<GWAutoDenoiseEffect>(group);
    EXPECT_TRUE(params->hasChangedValues());
    EXPECT_TRUE(keeper->hasChangedValues());
    auto image = sample();
    GWPreprocessor pre;
    configure(pre, image);
    setValue(group, "GWAutoDenoiseParamsEffect_BaseISO", 800);
    // The effects write in place here, so they get a copy and image stays as the reference for the
    // comparisons below.
    auto work = image->copy();
    params->processImage(work, work, nullptr, pre);
    keeper->processImage(work, work, nullptr, pre);
    EXPECT_EQ(pre.baseISO, 800.0f);
    EXPECT_EQ(pre.noiseLevel, image->noiseEstimateByBaseISO(800));
    EXPECT_EQ(pre.noiseLevel, 0.0f);  // no EXIF ISO
    EXPECT_EQ(pixels(*work), pixels(*image));
    auto kept = pre.cachedImageForKey("GWDenoisedColorPixels", false);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(pixels(*kept), pixels(*image));
    // 20 x 10 pixels give 200, one unit per pixel; the DeJPEG effect below reports 600 for the
    // same size, three per pixel.
    EXPECT_EQ(keeper->estimatedWorkImage(image, pre), 200);
}

TEST(AutoDenoiseGroup, Getters) {
    auto group = makeGroup("GWAutoDenoiseGroup");
    auto e = effectIn<GWAutoDenoiseEffect>(group);
    EXPECT_NEAR(e->amountCoarse(), 0.0580948f, 1e-6f);  // 0.15 ^ 1.5
    EXPECT_NEAR(e->amountFine(), 0.0580948f, 1e-6f);
    EXPECT_EQ(e->amountSA(), 0.0f);
    EXPECT_NEAR(e->strengthSA(), 1.0f, 1e-6f);
    EXPECT_EQ(e->startNoiseLevel(), 50.0f);
    EXPECT_EQ(e->deltaNoiseLevel(), 15.0f);
    // The curve is not a straight line: 50 gives 1, but 100 gives 3.
    const std::pair<float, float> strength[] = {{0, 0.1f}, {50, 1.0f}, {100, 3.0f}};
    for (auto [v, expected] : strength) {
        setValue(group, "GWAutoDenoiseEffect_Strength", v);
        EXPECT_NEAR(e->strengthSA(), expected, 1e-6f) << v;
    }
    setValue(group, "GWAutoDenoiseEffect_Area", 40);
    EXPECT_NEAR(e->amountSA(), 0.4f, 1e-6f);
    EXPECT_EQ(effectIn<GWAutoDenoiseParamsEffect>(group)->baseISO(), 2500.0f);
}

TEST(DeJPEGGroup, SkippedAtDefaultsAndPassThroughWhenChanged) {
    auto group = makeGroup("GWDeJPEGGroup");
    EXPECT_FALSE(group->needsProcessingForData(neutralCamData()));
    auto image = sample();
    GWPreprocessor pre;
    configure(pre, image);
    for (const char* id : {"GWDeJPEGEffect_Amount", "GWFastColorDenoiseEffect_Threshold"}) {
        // A new group each round, so only the one value under test differs from the defaults.
        auto fresh = makeGroup("GWDeJPEGGroup");
        setValue(fresh, id, 10);
        EXPECT_TRUE(fresh->needsProcessingForData(neutralCamData())) << id;
        for (auto& e : fresh->effects()) {
            EXPECT_EQ(pixels(*runInPlace(*e, image, pre)), pixels(*image));
            // Starts as all zeros while the sample's alpha is 1, so an effect that left the
            // separate output unwritten would fail.
            auto out = makeFlat(20, 10, 0, 0, 0, 0);
            e->processImage(image, out, nullptr, pre);
            EXPECT_EQ(pixels(*out), pixels(*image));
        }
    }
    EXPECT_EQ(effectIn<GWDeJPEGEffect>(group)->estimatedWorkImage(image, pre), 600);
}

}  // namespace
}  // namespace fxtest
