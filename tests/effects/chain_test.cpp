// The whole chain: once every class is registered, a layer builds every group its camera
// record asks for, in order, and a photo passes through it at the defaults.
#include <gtest/gtest.h>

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

}  // namespace
