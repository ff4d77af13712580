// The groups inside a real layer: defaults, typical preset values, and the same bits
// whatever the number of threads.
#include "effects_test_support.h"

#include <tbb/global_control.h>

#include "engine/GWMask.h"
#include "image/GWCropDescription.h"
#include "platform/large_buffer.h"

namespace fxtest {
namespace {

// A checkered ramp; tint 0 keeps it grey (a white balance inside 5000-9000 K).
GWImagePtr photo(float tint = 0.05f, int width = 96, int height = 64) {
    return makeImage(width, height, [tint, width](int x, int y, float* p) {
        const float v = 0.15f + 0.5f * x / float(width - 1) + 0.1f * ((x / 8 + y / 8) % 2);
        p[0] = 1.0f, p[1] = v * (1 + tint), p[2] = v, p[3] = v * (1 - 2 * tint) + 0.4f * tint * (y % 3);
    });
}

enum class MaskUse { none, unpainted };

GWImagePtr render(const GWImagePtr& image, const GWParametersValues& values, MaskUse mask = MaskUse::none,
                  const GWCropDescriptionPtr& crop = nullptr) {
    GWRegisterEnhancementGroupsI();
    auto layer = GWLayer::quenmoreLayer(image->camData());
    layer->setCanRecieveNotification(false);
    layer->prepareForCamData(image->camData());
    const Size size{double(image->imageWidth()), double(image->imageHeight())};
    layer->configureWithSize(size);
    layer->setCachePolicy(2);
    layer->updateParametersWithParametersValues(values);
    // An unpainted mask holds the layer out everywhere.
    if (mask == MaskUse::unpainted) EXPECT_NE(layer->mask(), nullptr);
    layer->setInputImage(image, image, size, Rect{{0, 0}, size}, crop, {});
    layer->setThumbnail(image->copy(), image, size, {});
    layer->prepareForProcess();
    GWImagePtr out;
    EXPECT_TRUE(layer->getOutputImage(&out, nullptr));
    return out;
}

const GWParametersValues kTypical = {
    {"GWAutoCorrectEffect_luma", 50},        {"GWAutoExposureCorrectEffect_Amount", 70},
    {"GWExposureEffect_Exposure", 10},       {"GWContrastEffect_contrast", 15},
    {"GWSmartToneEffect_SmartTone", 20},     {"GWSoftContrastEffect_SmartContrast", 30},
    {"GWTonalMapEffect_Highlights", -20},    {"GWTonalMapEffect_Shadows", 15},
    {"GWSoftContrast1Effect_SmartContrast1", 60}, {"GWHighlightsRecEffect_HighlightsRec", 80},
    {"GWDeJPEGEffect_Amount", 20},
};

TEST(LayerWithEnhancementGroupsI, DefaultsOnlyClampANeutralPhoto) {
    auto image = photo(0.0f);
    auto out = render(image, {{"GWFinalEffect_amount", 100}});
    ASSERT_NE(out, nullptr);
    for (size_t i = 0; i < floatCount(*image); ++i)
        ASSERT_NEAR(out->data()[i], std::clamp(image->data()[i], 0.0f, 1.0f), 1e-6f) << i;
}

TEST(LayerWithEnhancementGroupsI, TypicalValuesChangeThePhotoDeterministically) {
    auto image = photo();
    const auto before = pixels(*image);
    GWImagePtr one, many;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one = render(image, kTypical);
    }
    {
        tbb::global_control wide(tbb::global_control::max_allowed_parallelism, 8);
        many = render(image, kTypical);
    }
    ASSERT_NE(one, nullptr);
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(pixels(*one), pixels(*many));
    EXPECT_EQ(pixels(*image), before);  // the source is never written
    double change = 0;
    for (size_t i = 0; i < floatCount(*image); ++i) {
        ASSERT_TRUE(std::isfinite(one->data()[i]));
        ASSERT_GE(one->data()[i], 0.0f);
        ASSERT_LE(one->data()[i], 1.0f);
        change += std::fabs(one->data()[i] - image->data()[i]);
    }
    EXPECT_GT(change / floatCount(*image), 0.01);
}

// Large enough that the work planes are large blocks, kept and handed out again within a
// render (refilled with NaN under the sanitizers): no pass may read what it did not write.
TEST(LayerWithEnhancementGroupsI, LargePhotoReusingScratchBlocksIsDeterministic) {
    auto image = photo(0.3f, 1600, 1400);  // a strong cast: colour temperature corrects it
    GWImagePtr one, many;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one = render(image, kTypical);
    }
    EXPECT_EQ(gw::keptLargeBufferBytes(), 0u);  // all given back when the render ends
    {
        tbb::global_control wide(tbb::global_control::max_allowed_parallelism, 8);
        many = render(image, kTypical);
    }
    ASSERT_NE(one, nullptr);
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(pixels(*one), pixels(*many));
    for (size_t i = 0; i < floatCount(*one); ++i) ASSERT_TRUE(one->data()[i] >= 0.0f && one->data()[i] <= 1.0f) << i;
}

// A description that crops or turns the photo drops the layer's mask from its render; one
// that maps the photo as it is keeps it (the layer stack passes one for every photo).
TEST(LayerWithEnhancementGroupsI, ACropDropsTheMaskAndTheRenderAppliesEverywhere) {
    auto image = photo(0.0f);
    const Size size{double(image->imageWidth()), double(image->imageHeight())};
    const GWParametersValues brighter = {{"GWFinalEffect_amount", 100}, {"GWExposureEffect_Exposure", 100}};
    auto withoutMask = render(image, brighter);
    ASSERT_NE(withoutMask, nullptr);
    ASSERT_NE(pixels(*withoutMask), pixels(*image));

    auto cropped = GWCropDescription::descriptionForImageSize(size);
    cropped->setCropRect(Rect{{8, 4}, {48, 32}});
    auto turned = GWCropDescription::descriptionForImageSize(size);
    turned->setRotation(0.2);
    struct Case {
        const char* name;
        GWCropDescriptionPtr crop;
        bool maskKept;
    } cases[] = {
        {"no description", nullptr, true},
        {"the photo as it is", GWCropDescription::descriptionForImageSize(size), true},
        {"a crop", cropped, false},
        {"a turn", turned, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = render(image, brighter, MaskUse::unpainted, c.crop);
        ASSERT_NE(out, nullptr);
        if (c.maskKept)
            EXPECT_EQ(pixels(*out), pixels(*image));
        else
            EXPECT_EQ(pixels(*out), pixels(*withoutMask));
    }
}

}  // namespace
}  // namespace fxtest
