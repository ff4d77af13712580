// The six look groups as the engine sees them: built by class name, their run rules, and
// the properties every effect of them must keep (in place or not, small images).
#include <gtest/gtest.h>

#include "effects/GWEnhancementGroupsII.h"
#include "effects_ii_support.h"
#include "engine/GWLayer.h"

using namespace effects_ii;

namespace {

// The order matters: the build test below pairs these names by index with its expected table, so
// an addition or a swap here needs the same change there.
const std::vector<std::string> kGroupNames = {"GWColorGroup", "GWStructureAndDetailsGroup", "GWDetailsGroup",
                                              "GWDepthGroup", "GWVignetteGroup", "GWHMSFilterGroup"};

// Registration comes first because the groups are then built from nothing but their class names.
// Each call returns new groups, so values set in one test don't reach another.
std::vector<GWGroupPtr> makeAllGroups() {
    GWRegisterEnhancementGroupsIIClasses();
    return GWLayer::makeGroups(kGroupNames);
}

// Gives null when the class created under this name is not an effect, which is why the run rules
// assert the result before they use it.
GWEffectPtr makeEffect(const std::string& className) {
    GWRegisterEnhancementGroupsIIClasses();
    return std::dynamic_pointer_cast<GWEffect>(ArchiveClassRegistry::shared().create(className));
}

TEST(EnhancementGroupsII, LayerBuildsEachGroupByClassNameWithItsEffectsInOrder) {
    const auto groups = makeAllGroups();
    // Stops the test on a wrong count, since the loop below indexes the names and the expected
    // table by group.
    ASSERT_EQ(groups.size(), kGroupNames.size());
    // Each entry holds the group's display name, then its effects' class names in order. The
    // display name can't be derived from the class name: GWDepthGroup shows as Image Radiance,
    // while its identifier stays the class name.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"Color", {"GWColorEffect", "GWFoilageEnhanceEffect", "GWPolarizeEffect"}},
        {"Structure", {"GWStructureEffect", "GWClarityEffect", "GWSharpenEffect"}},
        {"Details", {"GWDetailsEffect"}},
        {"Image Radiance", {"GWDepthEffect"}},
        {"Vignette", {"GWVignetteEffect"}},
        {"Filter", {"GWHMSFilterEffect"}},
    };
    for (size_t g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(groups[g]->identifier(), kGroupNames[g]);
        EXPECT_EQ(groups[g]->name(), expected[g].first);
        std::vector<std::string> names;
        for (auto& e : groups[g]->effects()) names.push_back(e->className());
        EXPECT_EQ(names, expected[g].second) << kGroupNames[g];
    }
}

TEST(EnhancementGroupsII, NoEffectRunsAtItsDefaults) {
    for (auto& group : makeAllGroups())
        for (auto& e : group->effects()) {
            // Two separate answers have to agree here: no value counts as changed, and the effect
            // accepts being bypassed for neutral camera data.
            EXPECT_FALSE(e->hasChangedValues()) << e->className();
            EXPECT_TRUE(e->bypassOnDefaultParametersForCamData(neutralCamData())) << e->className();
        }
}

// Which single changes make an effect run: the dependent sliders count only while their
// master is away from its default.
TEST(EnhancementGroupsII, RunRules) {
    struct Case {
        const char* effect;
        std::map<std::string, float> values;
        bool runs;
    };
    // A similar slider name doesn't mean the same rule: Masking alone runs the details effect but
    // not the sharpen effect, and the protection sliders listed here count by themselves. The
    // foliage rows show the whole pattern: shift 50 alone is false, amount 10 alone is true, and
    // both together are true.
    const Case cases[] = {
        {"GWFoilageEnhanceEffect", {{"GWFoilageEnhanceEffect_shift", 50}}, false},
        {"GWFoilageEnhanceEffect", {{"GWFoilageEnhanceEffect_amount", 10}}, true},
        {"GWFoilageEnhanceEffect", {{"GWFoilageEnhanceEffect_shift", 50}, {"GWFoilageEnhanceEffect_amount", 10}}, true},
        {"GWPolarizeEffect", {{"GWPolarizeEffect_amount", 1}}, true},
        {"GWColorEffect", {{"GWColorEffect_FaceProt", 1}}, true},
        {"GWStructureEffect", {{"GWStructureEffect_SmoothProt", 80}}, true},
        {"GWClarityEffect", {{"GWClarityEffect_ClarityHP", 80}}, false},
        {"GWClarityEffect", {{"GWClarityEffect_Clarity", 10}}, true},
        {"GWSharpenEffect", {{"GWSharpenEffect_Radius", 80}}, false},
        {"GWSharpenEffect", {{"GWSharpenEffect_Masking", 80}}, false},
        {"GWSharpenEffect", {{"GWSharpenEffect_Amount", 10}}, true},
        {"GWDetailsEffect", {{"GWDetailsEffect_SkinProt", 10}}, true},
        {"GWDetailsEffect", {{"GWDetailsEffect_Masking", 10}}, true},
        {"GWDepthEffect", {{"GWDepthEffect_Smooth1", 50}, {"GWDepthEffect_Threshold1", 50}}, false},
        {"GWDepthEffect", {{"GWDepthEffect_Amount1", 10}}, true},
        {"GWVignetteEffect", {{"GWVignetteEffect_Feather", 10}}, true},
        {"GWHMSFilterEffect", {{"GWHMSFilterEffect_Eps", 10}}, true},
    };
    for (const auto& c : cases) {
        auto e = makeEffect(c.effect);
        ASSERT_TRUE(e) << c.effect;
        setValues(*e, c.values);
        // The message names only the first key in map order, so the row with both shift and amount
        // is reported under amount. It also means that a row's values can't be empty.
        EXPECT_EQ(e->hasChangedValues(), c.runs) << c.effect << " " << c.values.begin()->first;
    }
}

TEST(EnhancementGroupsII, MovingTheVignetteCentreAloneMakesItRun) {
    auto e = makeEffect("GWVignetteEffect");
    // The centre is found by position, as the last parameter. One added after it would fail the
    // cast or the cell class check below.
    auto* centre = dynamic_cast<GWCustomCellParameter*>(e->parameters().back().get());
    ASSERT_TRUE(centre);
    EXPECT_EQ(centre->cellClass(), "GWVignetteControlCell");
    // The centre holds two values in one parameter, so it is set here directly and not through the
    // slider map the other tests use.
    centre->updateValues({Value(0.75), Value(0.5)}, false);
    EXPECT_TRUE(e->hasChangedValues());
}

// Typical values of each effect, as presets set them.
const std::vector<std::pair<std::string, std::map<std::string, float>>> kTypical = {
    {"GWColorEffect", {{"GWColorEffect_Saturation", 20}, {"GWColorEffect_Vibrance", -30}}},
    {"GWFoilageEnhanceEffect", {{"GWFoilageEnhanceEffect_amount", 60}, {"GWFoilageEnhanceEffect_shift", -40}}},
    {"GWPolarizeEffect", {{"GWPolarizeEffect_amount", 70}}},
    {"GWStructureEffect", {{"GWStructureEffect_LStructureAmountGlobal", 70}, {"GWStructureEffect_SmoothProt", 50},
                           {"GWStructureEffect_LStructureHP", 30}}},
    {"GWClarityEffect", {{"GWClarityEffect_Clarity", 40}, {"GWClarityEffect_ClarityHP", 30}}},
    {"GWSharpenEffect", {{"GWSharpenEffect_Amount", 40}}},
    {"GWDetailsEffect", {{"GWDetailsEffect_Amount", 40}, {"GWDetailsEffect_HProtect", 30}}},
    {"GWDepthEffect", {{"GWDepthEffect_Amount1", 50}, {"GWDepthEffect_Smooth1", -50}}},
    {"GWVignetteEffect", {{"GWVignetteEffect_Amount", -60}, {"GWVignetteEffect_CenterBrightness", 40}}},
    {"GWHMSFilterEffect", {{"GWHMSFilterEffect_Amount", 60}}},
};

// The cached render hands a fresh, unfilled output image; the plain render one shared
// image. Both must give the same pixels, alpha included.
TEST(EnhancementGroupsII, InPlaceAndSeparateOutputGiveTheSamePixels) {
    // Alpha cycles through 0.25, 0.5 and 0.75 by column, so an output that drops or resets it
    // shows up. The colours follow a pattern of period 29: at (1, 1) v is 20 / 29 = 0.69, giving
    // the pixel 0.5, 0.69, 0.61, 0.31.
    auto image = makeImage(96, 64, [](int64_t x, int64_t y) {
        const float v = float((x * 7 + y * 13) % 29) / 29.0f;
        return ARGB{0.25f + 0.5f * float(x % 3) / 2.0f, v, 0.6f * v + 0.2f, 1.0f - v};
    });
    for (const auto& [name, values] : kTypical) {
        auto e = makeEffect(name);
        setValues(*e, values);
        // A new preprocessor for each effect keeps images cached by one from reaching the next.
        GWPreprocessor pre;
        configure(pre, image);
        // Both runs share the effect, its preprocessor and the source image, so the comparison
        // also relies on the first run leaving the source as it was.
        auto a = runInPlace(*e, image, pre);
        auto b = runSeparate(*e, image, pre);
        // No tolerance: an effect that reads its output before writing it, or skips a pixel it
        // leaves unchanged, would differ between the two runs.
        EXPECT_EQ(maxAbsDifference(a, b), 0.0f) << name;
    }
}

TEST(EnhancementGroupsII, TinyImagesDoNotFail) {
    // At 1 x 1 a pixel has no neighbour in either direction, and at 2 x 3 even a 3 x 3 window
    // doesn't fit.
    const std::pair<int64_t, int64_t> sizes[] = {{1, 1}, {2, 3}, {3, 3}, {11, 11}, {198, 132}};
    for (auto [w, h] : sizes) {
        auto image = noiseImage(w, h);
        for (const auto& [name, values] : kTypical) {
            auto e = makeEffect(name);
            setValues(*e, values);
            GWPreprocessor pre;
            configure(pre, image);
            GWImagePtr out;
            // A throw is recorded as a failure but doesn't end the test. The output then stays
            // null, and the next line moves on to the remaining effects.
            EXPECT_NO_THROW(out = runInPlace(*e, image, pre)) << name << " " << w << "x" << h;
            if (!out) continue;
            // Checks alpha along with the colours, 484 floats at 11 x 11. The assertion inside
            // ends the test at the first bad value, where an expectation could print over 100000
            // messages for the largest size.
            for (size_t i = 0; i < size_t(w * h) * 4; ++i)
                ASSERT_TRUE(std::isfinite(out->data()[i])) << name << " " << w << "x" << h;
        }
    }
}

}  // namespace
