// The whole chain: once every class is registered, a layer builds every group its camera
// record asks for, in order, and a photo passes through it at the defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "effects/GWEffectClasses.h"
#include "engine/GWLayer.h"
#include "image/GWImage.h"

namespace {

using namespace gw;

std::vector<std::string> builtGroupNames(const cam_data_t& camData) {
    GWRegisterEffectClasses();
    auto layer = GWLayer::quenmoreLayer(camData);
    std::vector<std::string> names;
    for (const auto& group : layer->groups()) names.push_back(group->className());
    return names;
}

TEST(Chain, EveryGroupOfTheCameraRecordsListIsBuilt) {
    const cam_data_t neutral = neutralCamData();
    const cam_data_t raw{};
    for (const cam_data_t* record : {&neutral, &raw}) {
        const auto expected = GWLayer::groupClassNames(*record, false);
        EXPECT_EQ(builtGroupNames(*record), expected);
    }
    EXPECT_EQ(GWLayer::groupClassNames(neutral, false).size(), 14u);
    EXPECT_EQ(GWLayer::groupClassNames(raw, false).size(), 13u);
}

// A real photo through every group of its layer at the defaults: same size, every sample
// finite and within 0..1, the same bits twice, and the source untouched.
TEST(Chain, APhotoPassesThroughTheWholeChainAtTheDefaults) {
    const std::filesystem::path file = "/usr/share/doc/libdlib19.1/examples/faces/2008_002506.jpg";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "libdlib19.1 examples not installed";
    auto decoded = GWImage::imageWithPath(file);
    ASSERT_TRUE(decoded);
    auto photo = decoded->GWImageConstrainedToSize({240, 240});
    ASSERT_TRUE(photo);
    GWRegisterEffectClasses();
    const std::vector<float> before(photo->data(), photo->data() + photo->imageWidth() * photo->imageHeight() * 4);
    auto render = [&] {
        auto layer = GWLayer::quenmoreLayer(photo->camData());
        layer->setCanRecieveNotification(false);
        layer->prepareForCamData(photo->camData());
        const Size size{double(photo->imageWidth()), double(photo->imageHeight())};
        layer->configureWithSize(size);
        layer->setInputImage(photo, photo, size, Rect{{0, 0}, size}, nullptr, {});
        layer->setThumbnail(photo->copy(), photo, size, {});
        layer->prepareForProcess();
        GWImagePtr out;
        EXPECT_TRUE(layer->getOutputImage(&out, nullptr));
        return out;
    };
    auto one = render(), two = render();
    ASSERT_TRUE(one && two);
    ASSERT_EQ(one->imageWidth(), photo->imageWidth());
    ASSERT_EQ(one->imageHeight(), photo->imageHeight());
    const size_t n = before.size();
    for (size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(one->data()[i])) << i;
        ASSERT_GE(one->data()[i], 0.0f) << i;
        ASSERT_LE(one->data()[i], 1.0f) << i;
        ASSERT_EQ(one->data()[i], two->data()[i]) << i;
        ASSERT_EQ(photo->data()[i], before[i]) << i;
    }
}

}  // namespace
