// The parameter identifiers, ranges and defaults are the preset file format: every row
// must match the published table, and every group must build by its class name.
#include "effects_test_support.h"

#include "engine/GWParameter.h"
#include "platform/keyed_archive.h"

namespace fxtest {
namespace {

struct Row {
    const char* identifier;
    float minValue, maxValue, defaultValue;
};

const std::vector<std::pair<std::string, std::vector<Row>>> kGroups = {
    {"GWColorTemperatureGroup", {}},
    {"GWAutoDenoiseGroup",
     {{"GWAutoDenoiseParamsEffect_BaseISO", 10, 10000, 2500},
      {"GWAutoDenoiseEffect_Coarse", 0, 100, 15},
      {"GWAutoDenoiseEffect_Fine", 0, 100, 15},
      {"GWAutoDenoiseEffect_Area", 0, 100, 0},
      {"GWAutoDenoiseEffect_Strength", 0, 100, 50},
      {"GWAutoDenoiseEffect_Start", 0, 200, 50},
      {"GWAutoDenoiseEffect_Delta", 1, 100, 15}}},
    {"GWDeJPEGGroup",
     {{"GWFastColorDenoiseEffect_Radius", 0, 100, 0},
      {"GWFastColorDenoiseEffect_Threshold", 0, 100, 20},
      {"GWDeJPEGEffect_Amount", 0, 100, 0},
      {"GWDeJPEGEffect_AmountSmooth", 0, 100, 100},
      {"GWDeJPEGEffect_AmountDetail", 0, 100, 100},
      {"GWDeJPEGEffect_Denoise", 0, 100, 50},
      {"GWDeJPEGEffect_MinNoiseLevel", 0, 100, 0},
      {"GWDeJPEGEffect_MaxNoiseLevel", 0, 300, 100},
      {"GWDeJPEGEffect_SmoothRad", 0, 100, 50},
      {"GWDeJPEGEffect_SmoothEps", 0, 100, 50}}},
    {"GWAutoCorrectGroup",
     {{"GWAutoCorrectEffect_luma", 0, 100, 0},
      {"GWAutoCorrectEffect_color", 0, 100, 0},
      {"GWAutoExposureCorrectEffect_Amount", 0, 100, 0}}},
    {"GWToneGroup",
     {{"GWExposureEffect_Exposure", -100, 100, 0},
      {"GWContrastEffect_contrast", -100, 100, 0},
      {"GWSmartToneEffect_SmartTone", -100, 100, 0},
      {"GWSoftContrastEffect_SmartContrast", -100, 100, 0},
      {"GWSoftContrastEffect_FaceProtect", 0, 100, 50},
      {"GWTonalMapEffect_Highlights", -100, 100, 0},
      {"GWTonalMapEffect_Shadows", -100, 100, 0},
      {"GWTonalMapEffect_Contrast", 0, 100, 50},
      {"GWSoftContrast1Effect_SmartContrast1", -100, 100, 0},
      {"GWHighlightsRecEffect_HighlightsRec", 0, 100, 0}}},
    {"GWFinalGroup", {{"GWFinalEffect_amount", 0, 100, 100}}},
};

TEST(EnhancementGroupsI, ParameterTablesMatchThePresetFormat) {
    for (const auto& [groupName, rows] : kGroups) {
        SCOPED_TRACE(groupName);
        auto group = makeGroup(groupName);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->identifier(), groupName);
        std::vector<GWParameterPtr> values;
        for (auto& p : group->parameters())
            if (!dynamic_cast<GWSepparatorParameter*>(p.get())) values.push_back(p);
        ASSERT_EQ(values.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(values[i]->identifier(), rows[i].identifier);
            EXPECT_EQ(values[i]->minValue(), rows[i].minValue) << rows[i].identifier;
            EXPECT_EQ(values[i]->maxValue(), rows[i].maxValue) << rows[i].identifier;
            EXPECT_EQ(values[i]->defaultValue(), rows[i].defaultValue) << rows[i].identifier;
            EXPECT_EQ(values[i]->value(), rows[i].defaultValue) << rows[i].identifier;
        }
    }
}

TEST(EnhancementGroupsI, EffectsInProcessingOrderWithTheirSeparators) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> order = {
        {"GWColorTemperatureGroup", {"GWColorTemperatureEffect"}},
        {"GWAutoDenoiseGroup", {"GWAutoDenoiseParamsEffect", "GWAutoDenoiseEffect"}},
        {"GWDeJPEGGroup", {"GWFastColorDenoiseEffect", "GWDeJPEGEffect"}},
        {"GWAutoCorrectGroup", {"GWAutoCorrectEffect", "GWAutoExposureCorrectEffect"}},
        {"GWToneGroup",
         {"GWExposureEffect", "GWContrastEffect", "GWSmartToneEffect", "GWSoftContrastEffect", "GWTonalMapEffect",
          "GWSoftContrast1Effect", "GWHighlightsRecEffect"}},
        {"GWFinalGroup", {"GWFinalEffect"}},
    };
    for (const auto& [groupName, effects] : order) {
        auto group = makeGroup(groupName);
        ASSERT_EQ(group->effects().size(), effects.size()) << groupName;
        for (size_t i = 0; i < effects.size(); ++i) {
            EXPECT_EQ(group->effects()[i]->className(), effects[i]);
            // Archives bring effects back by class name.
            EXPECT_TRUE(ArchiveClassRegistry::shared().contains(effects[i])) << effects[i];
        }
    }
    // Separators sit first in the effects that read their values by position.
    for (const char* name : {"GWAutoDenoiseGroup", "GWDeJPEGGroup"}) {
        auto group = makeGroup(name);
        for (auto& e : group->effects()) {
            auto* separator = dynamic_cast<GWSepparatorParameter*>(e->parameters().front().get());
            ASSERT_NE(separator, nullptr) << e->className();
            EXPECT_FALSE(separator->representsTab());
            EXPECT_THROW(e->parameterValueAtIndex(0), GWUnsupportedParameterExtraction);
        }
    }
    auto tone = makeGroup("GWToneGroup");
    EXPECT_THROW(tone->effects()[4]->parameterValueAtIndex(0), GWUnsupportedParameterExtraction);
    EXPECT_EQ(tone->effects()[4]->parameters().front()->name(), "");
}

TEST(EnhancementGroupsI, DisplayNamesAndLiterals) {
    EXPECT_EQ(makeGroup("GWColorTemperatureGroup")->name(), "ColorTemperature");
    EXPECT_EQ(makeGroup("GWAutoDenoiseGroup")->name(), "Noise Reduction Auto");
    EXPECT_EQ(makeGroup("GWDeJPEGGroup")->name(), "DeJPEG");
    EXPECT_EQ(makeGroup("GWAutoCorrectGroup")->name(), "Auto Correct");
    EXPECT_EQ(makeGroup("GWToneGroup")->name(), "Tone");
    EXPECT_EQ(makeGroup("GWFinalGroup")->name(), "Overall Opacity");
    auto dejpeg = makeGroup("GWDeJPEGGroup");
    EXPECT_EQ(dejpeg->effects()[0]->parameters()[0]->name(), "Fast Color Denoise");
    EXPECT_EQ(dejpeg->effects()[1]->parameters()[0]->name(), "Denoise");
    auto autoCorrect = makeGroup("GWAutoCorrectGroup");
    EXPECT_EQ(autoCorrect->effects()[1]->parameters()[0]->name(), "Auto Tone");
    EXPECT_EQ(makeGroup("GWToneGroup")->effects()[2]->parameters()[0]->name(), "Smart Tone");
}

TEST(EnhancementGroupsI, LayerBuildsTheGroupsByNameAndArchivesThem) {
    GWRegisterEnhancementGroupsI();
    auto layer = GWLayer::quenmoreLayer(neutralCamData());
    std::vector<std::string> built;
    for (auto& g : layer->groups()) built.push_back(g->identifier());
    for (const auto& [name, rows] : kGroups)
        EXPECT_NE(std::find(built.begin(), built.end(), name), built.end()) << name;
    // A round trip through the archive keeps a changed value.
    for (auto& p : layer->parametersArray())
        if (p->identifier() == "GWExposureEffect_Exposure") p->setValue(40);
    auto copy = layer->copy();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->parametersValuesDic().at("GWExposureEffect_Exposure"), 40);
    EXPECT_EQ(copy->parametersValuesDic().at("GWDeJPEGEffect_MaxNoiseLevel"), 100);
}

}  // namespace
}  // namespace fxtest
