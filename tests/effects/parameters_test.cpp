// The parameter identifiers, ranges and defaults are the preset file format: every row
// must match the published table, and every group must build by its class name.
#include "effects_test_support.h"

#include <unistd.h>

#include <filesystem>

#include "effects/GWEffectClasses.h"
#include "effects/GWEnhancementGroupsArchive.h"
#include "effects/GWEnhancementGroupsII.h"
#include "effects/GWEnhancementGroupsIII.h"
#include "engine/GWParameter.h"
#include "platform/bundle.h"
#include "platform/keyed_archive.h"
#include "platform/localization.h"
#include "platform/property_list.h"

namespace fxtest {
namespace {

// One expected slider. The braces fill the fields in order, so the numbers after the identifier
// are minimum, maximum and default: {"GWAutoDenoiseParamsEffect_BaseISO", 10, 10000, 2500} runs
// from 10 to 10000 and starts at 2500. The limits are compared exactly, which works because the
// rows hold only whole numbers that a float represents without rounding.
struct Row {
    const char* identifier;
    float minValue, maxValue, defaultValue;
};

// Each group's class name with its sliders in the order the group lists them. The empty list for
// GWColorTemperatureGroup is an expectation too: that group must show no slider at all. The layer
// test further down takes its group names from here, so a group added to this table must also be
// one that quenmoreLayer builds.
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

// Every slider of each group in order (separators and custom cells aside) against its row.
void expectParameterTables(const std::vector<std::pair<std::string, std::vector<Row>>>& groups) {
    // A failed ASSERT returns from this helper only. The groups after the failing one are then not
    // compared, while the calling test carries on with its next statement, so callers must not
    // take a group as checked once this returns.
    for (const auto& [groupName, rows] : groups) {
        SCOPED_TRACE(groupName);
        // A new group is made for each entry, so no value set elsewhere can reach the comparison
        // of value() with the default below.
        auto group = makeGroup(groupName);
        ASSERT_NE(group, nullptr);
        // The identifier must equal the class name that built the group. The layer test relies on
        // this when it looks for these names among the identifiers of a layer's groups.
        EXPECT_EQ(group->identifier(), groupName);
        // The sliders alone, so that a row's index counts sliders and not parameters. Row 2 of
        // GWDeJPEGGroup, GWDeJPEGEffect_Amount, stands further along in the group's own list,
        // because each of its two effects begins with a separator.
        std::vector<GWParameterPtr> values;
        for (auto& p : group->parameters())
            if (!dynamic_cast<GWSepparatorParameter*>(p.get()) && !dynamic_cast<GWCustomCellParameter*>(p.get()))
                values.push_back(p);
        // Must be fatal, since the loop below indexes values up to rows.size(). It also catches a
        // slider added without a row. For GWVignetteGroup the custom cell has been dropped by now,
        // which leaves five sliders for five rows.
        ASSERT_EQ(values.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            // Rows are matched by position, not looked up by identifier, so two swapped sliders
            // fail here even when both are still present with the right ranges.
            EXPECT_EQ(values[i]->identifier(), rows[i].identifier);
            EXPECT_EQ(values[i]->minValue(), rows[i].minValue) << rows[i].identifier;
            EXPECT_EQ(values[i]->maxValue(), rows[i].maxValue) << rows[i].identifier;
            EXPECT_EQ(values[i]->defaultValue(), rows[i].defaultValue) << rows[i].identifier;
            // A new slider must start at its default as given, not clamped to the range.
            // GWFaceProcessingShineEffect_SmoothEps has a maximum of 50 and a default of 100, and
            // its value is expected to be 100.
            EXPECT_EQ(values[i]->value(), rows[i].defaultValue) << rows[i].identifier;
        }
    }
}

TEST(EnhancementGroupsI, ParameterTablesMatchThePresetFormat) { expectParameterTables(kGroups); }

// The later groups of the layer, from their published tables.
TEST(EnhancementGroupsII, ParameterTablesMatchThePresetFormat) {
    // Both registrations come before the tables are checked, because the groups are built from
    // nothing but their class names.
    GWRegisterEnhancementGroupsIIClasses();
    GWRegisterEnhancementGroupsIII();
    const std::vector<std::pair<std::string, std::vector<Row>>> groups = {
        {"GWSkinGroup",
         {{"GWSkinDetectionEffect_Threshold", 0, 100, 40}, {"GWSkinDetectionEffect_ShowMask", 0, 100, 0}}},
        {"GWFacesGroup",
         {{"GWFaceTuneEffect_enlarge_eyes", 0, 100, 0},
          {"GWFaceTuneEffect_slim_face", 0, 100, 0},
          {"GWFaceTuneEffect_red_eyes", 0, 100, 0},
          {"GWFaceTestEffect_dlibFace", 0, 100, 0},
          {"GWFaceTestEffect_dlibFeatures", 0, 100, 0},
          {"GWFaceProcessingSHEffect_Highlights", -100, 100, 0},
          {"GWFaceProcessingSHEffect_Shadows", -100, 100, 0},
          {"GWFaceProcessingSHEffect_SHContrast", 0, 100, 50},
          {"GWFaceProcessingEyesEffect_ContrastBrow", 0, 100, 0},
          {"GWFaceProcessingEyesEffect_StructureBrow", 0, 100, 0},
          {"GWFaceProcessingEyesEffect_StructRadBrow", 0, 100, 50},
          {"GWFaceProcessingEyesEffect_Exposure", 0, 100, 0},
          {"GWFaceProcessingEyesEffect_Contrast", 0, 100, 0},
          {"GWFaceProcessingEyesEffect_Structure", 0, 100, 0},
          {"GWFaceProcessingEyesEffect_StructRad", 0, 100, 50},
          {"GWFaceProcessingEyesEffect_Dark Circles", 0, 100, 0},
          {"GWFaceProcessingMouthEffect_Structure", 0, 100, 0},
          {"GWFaceProcessingMouthEffect_StructRad", 0, 100, 50},
          {"GWFaceProcessingMouthEffect_Contrast", 0, 100, 0},
          {"GWFaceProcessingMouthEffect_Saturation", 0, 100, 50},
          {"GWFaceProcessingMouthEffect_Whitening", 0, 100, 0},
          {"GWFaceProcessingCleanSkinEffect_Smooth", 0, 100, 0},
          {"GWFaceProcessingCleanSkinEffect_SmoothRad", 0, 100, 88},
          {"GWFaceProcessingCleanSkinEffect_SmoothEps", 0, 100, 8},
          {"GWFaceProcessingShineEffect_Amount", 0, 100, 0},
          {"GWFaceProcessingShineEffect_SmoothT", 0, 100, 75},
          {"GWFaceProcessingShineEffect_SmoothRad", 0, 100, 26},
          // The default lies above the maximum in the published table, and stays there.
          {"GWFaceProcessingShineEffect_SmoothEps", 0, 50, 100},
          {"GWFaceProcessingShineEffect_SmoothRadD", 0, 100, 50},
          {"GWFaceProcessingShineEffect_SmoothEpsD", 0, 100, 50}}},
        {"GWColorGroup",
         {{"GWColorEffect_Saturation", -100, 100, 0},
          {"GWColorEffect_SaturationBen", -100, 100, 0},
          {"GWColorEffect_SaturationAdapt", -100, 100, 0},
          {"GWColorEffect_Vibrance", -100, 100, 0},
          {"GWColorEffect_ColorContrast", 0, 100, 0},
          {"GWColorEffect_FaceProt", 0, 100, 0},
          {"GWFoilageEnhanceEffect_shift", -100, 100, 0},
          {"GWFoilageEnhanceEffect_amount", 0, 100, 0},
          {"GWPolarizeEffect_amount", 0, 100, 0}}},
        {"GWStructureAndDetailsGroup",
         {{"GWStructureEffect_LStructureAmountGlobal", 0, 100, 50},
          {"GWStructureEffect_LStructureR", 0, 100, 50},
          {"GWStructureEffect_SmoothProt", 0, 100, 0},
          {"GWStructureEffect_ShowMaskSP", 0, 100, 0},
          {"GWStructureEffect_LStructureHP", 0, 100, 0},
          {"GWClarityEffect_Clarity", 0, 100, 0},
          {"GWClarityEffect_ClarityHP", 0, 100, 0},
          {"GWSharpenEffect_Amount", 0, 100, 0},
          {"GWSharpenEffect_Radius", 0, 100, 50},
          {"GWSharpenEffect_Dehalo", 0, 100, 50},
          {"GWSharpenEffect_Masking", 0, 100, 35}}},
        {"GWDetailsGroup",
         {{"GWDetailsEffect_Amount", -100, 100, 0},
          {"GWDetailsEffect_HProtect", 0, 100, 0},
          {"GWDetailsEffect_SkinProt", 0, 100, 0},
          {"GWDetailsEffect_Masking", 0, 100, 35}}},
        {"GWDepthGroup",
         {{"GWDepthEffect_Amount1", 0, 100, 0},
          {"GWDepthEffect_Smooth1", -100, 100, 0},
          {"GWDepthEffect_Threshold1", -100, 100, 0}}},
        {"GWVignetteGroup",
         {{"GWVignetteEffect_Amount", -100, 100, 0},
          {"GWVignetteEffect_Midpoint", 0, 100, 50},
          {"GWVignetteEffect_Roundness", -100, 100, 0},
          {"GWVignetteEffect_Feather", -100, 100, 0},
          {"GWVignetteEffect_CenterBrightness", 0, 100, 0}}},
        {"GWHMSFilterGroup",
         {{"GWHMSFilterEffect_Amount", 0, 100, 0},
          {"GWHMSFilterEffect_Raduis", 0, 100, 20},
          {"GWHMSFilterEffect_Eps", 0, 100, 20}}},
    };
    // Covers the sliders only. Separators and custom cells are skipped there, so anything that
    // matters about them needs a check of its own, as the vignette's cell gets below.
    expectParameterTables(groups);

    // The vignette's centre is its last parameter: a custom cell at the photo's middle.
    auto vignette = makeGroup("GWVignetteGroup");
    ASSERT_NE(vignette, nullptr);
    // The cast gives null for any other kind of parameter, so the next check fails both when the
    // cell is missing and when another parameter has been added after it.
    auto* centre = dynamic_cast<GWCustomCellParameter*>(vignette->parameters().back().get());
    ASSERT_NE(centre, nullptr);
    EXPECT_EQ(centre->cellClass(), "GWVignetteControlCell");
    // Fatal because the two lines below index both entries.
    ASSERT_EQ(centre->defaultValues().size(), 2u);
    // An exact comparison is fine here, since 0.5 has an exact binary form.
    EXPECT_EQ(centre->defaultValues()[0].toDouble(), 0.5);
    EXPECT_EQ(centre->defaultValues()[1].toDouble(), 0.5);
}

// The groups and effects that only archived layers name, from their published tables.
TEST(EnhancementGroupsArchive, ParameterTablesMatchThePresetFormat) {
    GWRegisterEnhancementGroupsIIClasses();
    GWRegisterEnhancementGroupsArchive();
    // Some effects appear in several groups and their rows are repeated in each. The four
    // GWSharpenEffect rows are the same as under GWStructureAndDetailsGroup, and
    // GWExposureEffect_Exposure stands in two groups here and in GWToneGroup. A change to such an
    // effect has to be made in every table that lists it.
    const std::vector<std::pair<std::string, std::vector<Row>>> groups = {
        {"GWBasicTuneGroup",
         {{"GWExposureEffect_Exposure", -100, 100, 0},
          {"GWDynBrightnessEffect_DynBrightness", -100, 100, 0},
          {"GWDynBrightnessEffect_DynBrightnessContrast", 0, 100, 50},
          {"GWDynBrightnessEffect_DynBrightnessSoftness", 0, 100, 50},
          {"GWContrastEffect_contrast", -100, 100, 0},
          {"GWSoftContrastEffect_SmartContrast", -100, 100, 0},
          {"GWSoftContrastEffect_FaceProtect", 0, 100, 50},
          {"GWHighlightsEffect_highlights", -100, 100, 0},
          {"GWMidtonesEffect_midtones", -100, 100, 0},
          {"GWShadowsEffect_shadows", -100, 100, 0},
          {"GWColorContrastEffect_ColorContrast", 0, 100, 0}}},
        {"GWBokehAreaGroup",
         {{"GWBokehAreaEffect_Amount", 0, 100, 0},
          {"GWBokehAreaEffect_Strength", 0, 100, 50},
          {"GWBokehAreaEffect_ShowMask", 0, 100, 0}}},
        {"GWSmoothAreaGroup", {{"GWSmoothAreaEffect_Amount", 0, 100, 0}, {"GWSmoothAreaEffect_Strength", 0, 100, 50}}},
        {"GWWhiteBalanceGroup", {{"GWExposureEffect_Exposure", -100, 100, 0}, {"GWContrastEffect_contrast", -100, 100, 0}}},
        {"GWSharpenGroup",
         {{"GWSharpenEffect_Amount", 0, 100, 0},
          {"GWSharpenEffect_Radius", 0, 100, 50},
          {"GWSharpenEffect_Dehalo", 0, 100, 50},
          {"GWSharpenEffect_Masking", 0, 100, 35}}},
    };
    expectParameterTables(groups);

    // Effects no group lists: made by class name as an archive makes them.
    const std::vector<std::pair<std::string, std::vector<Row>>> effects = {
        {"GWWhiteBalanceEffect",
         {{"GWWhiteBalanceEffect_Temperature", -100, 100, 0}, {"GWWhiteBalanceEffect_Tint", -100, 100, 0}}},
        {"GWSaturationEffect", {{"Saturation", -100, 100, 0}}},
        {"GWVibranceEffect", {{"GWVibranceEffect_Vibrance", -100, 100, 0}}},
        {"GWSoftContrastNewEffect", {{"GWSoftContrastNewEffect_SoftContrast", -100, 100, 0}}},
        {"GWAutoHistCorrectEffect", {{"GWAutoHistCorrectEffect_Amount", 0, 100, 0}}},
    };
    // Unlike the group tables, this loop filters nothing out: every parameter of the effect needs
    // a row, so a separator added to one of these effects would fail the size check. Identifiers
    // are compared as written, including the plain "Saturation", which carries no class name in
    // front.
    for (const auto& [className, rows] : effects) {
        SCOPED_TRACE(className);
        // The cast leaves null when the registry gives nothing for the name or gives an object
        // that is not a GWEffect, so the check below covers both cases.
        auto made = std::dynamic_pointer_cast<GWEffect>(ArchiveClassRegistry::shared().create(className));
        ASSERT_NE(made, nullptr);
        ASSERT_EQ(made->parameters().size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& p = *made->parameters()[i];
            EXPECT_EQ(p.identifier(), rows[i].identifier);
            EXPECT_EQ(p.minValue(), rows[i].minValue);
            EXPECT_EQ(p.maxValue(), rows[i].maxValue);
            EXPECT_EQ(p.defaultValue(), rows[i].defaultValue);
        }
    }

    // Order, separators and names of the groups.
    auto tune = makeGroup("GWBasicTuneGroup");
    // The order is pinned first because the checks below reach effects by index: 1 is
    // GWDynBrightnessEffect, 4 GWHighlightsEffect, 5 GWMidtonesEffect and 6 GWShadowsEffect.
    std::vector<std::string> order;
    for (auto& e : tune->effects()) order.push_back(e->className());
    EXPECT_EQ(order, (std::vector<std::string>{"GWExposureEffect", "GWDynBrightnessEffect", "GWContrastEffect",
                                               "GWSoftContrastEffect", "GWHighlightsEffect", "GWMidtonesEffect",
                                               "GWShadowsEffect", "GWColorContrastEffect"}));
    // Display names are separate from identifiers: the slider shown as "Contrast" here belongs to
    // the brightness effect, not to GWContrastEffect.
    EXPECT_EQ(tune->effects()[1]->parameters()[1]->name(), "Contrast");
    EXPECT_EQ(tune->effects()[4]->parameters()[0]->name(), "");
    // The first parameter of GWHighlightsEffect has an empty name and no value to read, so asking
    // for it throws. The effect's one slider therefore sits at a later index, and code that reads
    // it by position must not start at 0.
    EXPECT_THROW(tune->effects()[4]->parameterValueAtIndex(0), GWUnsupportedParameterExtraction);
    EXPECT_EQ(tune->effects()[4]->alternateEffect(), 2);
    EXPECT_EQ(tune->effects()[5]->alternateEffect(), 2);
    EXPECT_EQ(tune->effects()[6]->alternateEffect(), 1);
    EXPECT_EQ(tune->name(), "Tone");
    for (const char* name : {"GWBokehAreaGroup", "GWSmoothAreaGroup"}) {
        auto group = makeGroup(name);
        // The table comparison leaves separators out, so a missing or misplaced one would go
        // unnoticed there. Here it must be the very first parameter of the group.
        auto* separator = dynamic_cast<GWSepparatorParameter*>(group->parameters().front().get());
        ASSERT_NE(separator, nullptr) << name;
        EXPECT_EQ(separator->name(), "Smoothing");
        EXPECT_FALSE(separator->representsTab());
    }
    EXPECT_EQ(makeGroup("GWWhiteBalanceGroup")->name(), "RAW Processing");
    EXPECT_EQ(makeGroup("GWSharpenGroup")->name(), "Micro Sharpness");
    EXPECT_EQ(makeGroup("GWBokehAreaGroup")->name(), "BokehArea");
    EXPECT_EQ(makeGroup("GWSmoothAreaGroup")->name(), "SmoothArea");
}

TEST(EnhancementGroupsI, EffectsInProcessingOrderWithTheirSeparators) {
    // Class names of each group's effects, in the order they must be held. Position matters beyond
    // processing: other checks pick effects by index, such as effects()[4] of GWToneGroup for
    // GWTonalMapEffect.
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
        // Fatal, because the loop below indexes the group's effects by the length of the expected
        // list. An extra effect at the end is caught here too, which the loop alone would miss.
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
            // With a separator at index 0, the first slider of each effect has index 1 or higher.
            // In GWAutoDenoiseEffect that slider is GWAutoDenoiseEffect_Coarse. Removing the
            // separator would shift every later index down by one, and a read by position would
            // then return its neighbour's value without any error.
            auto* separator = dynamic_cast<GWSepparatorParameter*>(e->parameters().front().get());
            ASSERT_NE(separator, nullptr) << e->className();
            EXPECT_FALSE(separator->representsTab());
            // Reading a separator's value throws instead of returning some number, so a position
            // that is off by one at the start of the list is noticed at once.
            EXPECT_THROW(e->parameterValueAtIndex(0), GWUnsupportedParameterExtraction);
        }
    }
    auto tone = makeGroup("GWToneGroup");
    // Index 4 is GWTonalMapEffect, as the order table above fixes. Its leading entry has no value
    // either, but its name is empty, unlike the headings in GWDeJPEGGroup.
    EXPECT_THROW(tone->effects()[4]->parameterValueAtIndex(0), GWUnsupportedParameterExtraction);
    EXPECT_EQ(tone->effects()[4]->parameters().front()->name(), "");
}

// These names are the same strings that the localisation test at the end uses as keys, so the
// expectations hold only while the active language leaves those keys unchanged. Changing a name
// here means changing its key there.
TEST(EnhancementGroupsI, DisplayNamesAndLiterals) {
    EXPECT_EQ(makeGroup("GWColorTemperatureGroup")->name(), "ColorTemperature");
    EXPECT_EQ(makeGroup("GWAutoDenoiseGroup")->name(), "Noise Reduction Auto");
    EXPECT_EQ(makeGroup("GWDeJPEGGroup")->name(), "DeJPEG");
    EXPECT_EQ(makeGroup("GWAutoCorrectGroup")->name(), "Auto Correct");
    EXPECT_EQ(makeGroup("GWToneGroup")->name(), "Tone");
    EXPECT_EQ(makeGroup("GWFinalGroup")->name(), "Overall Opacity");
    auto dejpeg = makeGroup("GWDeJPEGGroup");
    // Parameter 0 of both effects is the leading separator, so these two lines check headings and
    // not slider names.
    EXPECT_EQ(dejpeg->effects()[0]->parameters()[0]->name(), "Fast Color Denoise");
    EXPECT_EQ(dejpeg->effects()[1]->parameters()[0]->name(), "Denoise");
    auto autoCorrect = makeGroup("GWAutoCorrectGroup");
    EXPECT_EQ(autoCorrect->effects()[1]->parameters()[0]->name(), "Auto Tone");
    EXPECT_EQ(makeGroup("GWToneGroup")->effects()[2]->parameters()[0]->name(), "Smart Tone");
}

TEST(EnhancementGroupsI, LayerBuildsTheGroupsByNameAndArchivesThem) {
    GWRegisterEnhancementGroupsI();
    // Starts from neutral camera data, and the layer chooses its own groups. The test asks only
    // that each group of kGroups is among them, so further groups and a different order are
    // accepted.
    auto layer = GWLayer::quenmoreLayer(neutralCamData());
    std::vector<std::string> built;
    for (auto& g : layer->groups()) built.push_back(g->identifier());
    for (const auto& [name, rows] : kGroups)
        EXPECT_NE(std::find(built.begin(), built.end(), name), built.end()) << name;
    // A round trip through the archive keeps a changed value.
    for (auto& p : layer->parametersArray())
        if (p->identifier() == "GWExposureEffect_Exposure") p->setValue(40);
    // The changed value 40 differs from the slider's default of 0, so a copy that merely rebuilt
    // its groups with defaults would fail. If no parameter had the identifier, the loop above
    // would set nothing and the check would fail as well.
    auto copy = layer->copy();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->parametersValuesDic().at("GWExposureEffect_Exposure"), 40);
    // An untouched slider must come through too. Its default is 100, so a value lost and read back
    // as zero would show.
    EXPECT_EQ(copy->parametersValuesDic().at("GWDeJPEGEffect_MaxNoiseLevel"), 100);
}

// Every group's name is the translation of its key: a language of its own, whose table
// translates each key, shows every group by that translation.
TEST(GroupNames, EveryGroupIsNamedThroughTheLocalisation) {
    // Pairs of a group's class name and the key its name is looked up by. Keys need not be unique:
    // GWToneGroup and GWBasicTuneGroup both use "Tone", which writes the same table entry twice
    // with the same text.
    const std::vector<std::pair<const char*, const char*>> keys = {
        {"GWColorTemperatureGroup", "ColorTemperature"},
        {"GWAutoDenoiseGroup", "Noise Reduction Auto"},
        {"GWDeJPEGGroup", "DeJPEG"},
        {"GWAutoCorrectGroup", "Auto Correct"},
        {"GWToneGroup", "Tone"},
        {"GWSkinGroup", "Skin"},
        {"GWColorGroup", "Color"},
        {"GWFinalGroup", "Overall Opacity"},
        {"GWFacesGroup", "Faces"},
        {"GWStructureAndDetailsGroup", "Structure"},
        {"GWDetailsGroup", "Details"},
        {"GWDepthGroup", "Image Radiance"},
        {"GWVignetteGroup", "Vignette"},
        {"GWHMSFilterGroup", "Filter"},
        {"GWBasicTuneGroup", "Tone"},
        {"GWSharpenGroup", "Micro Sharpness"},
        {"GWWhiteBalanceGroup", "RAW Processing"},
        {"GWBokehAreaGroup", "BokehArea"},
        {"GWSmoothAreaGroup", "SmoothArea"},
        {"GWCFAProcessingGroup", "CFA Processing"},
        {"GWRawDenoiseGroup", "RAW Noise Reduction"},
        {"GWAutoDenoiseRawGroup", "Raw Noise Reduction Auto"},
        {"GWDenoiseGroup", "Noise Reduction"},
        {"GWDenoiseCoarseGroup", "Denoise Coarse"},
        {"GWDenoiseColorGroup", "Denoise Color"},
        {"GWDenoiseSmoothGroup", "Denoise Smooth"},
        {"GWDenoiseRNDGroup", "DenoiseR&D"},
        {"GWDenoiseFPDBGroup", "Denoise FPDB"},
    };
    gw::ValueDictionary table;
    // Each translation is the key between tildes, so "Skin" becomes "~Skin~". A group that
    // returned its name as a plain literal would give "Skin" and fail, which a translation equal
    // to its key could not reveal.
    for (const auto& [group, key] : keys) table[key] = gw::Value(std::string("~") + key + "~");
    // The process id keeps test processes running at the same time from writing to, or removing,
    // each other's directory.
    const auto root = std::filesystem::path(::testing::TempDir()) / ("group-names-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "l10n" / "qz");
    // The result of writeFile tests true on failure, hence ASSERT_FALSE. Without the table every
    // name below would fail for the wrong reason, so the test stops here.
    ASSERT_FALSE(gw::PropertyList::writeFile(root / "l10n" / "qz" / "Localizable.plist", gw::Value(table),
                                             gw::PropertyList::Format::XML));
    // The table is already on disk when its directory is added and the language chosen, so it can
    // be found whichever of these calls, or a later lookup, reads it.
    gw::Bundle::addResourceDirectory(root);
    gw::setLocalizationLanguage("qz");
    GWRegisterEffectClasses();
    for (const auto& [group, key] : keys) {
        // Groups are built only after the language is set, so the check holds whether a group
        // fetches its name when it is made or each time name() is called.
        auto built = GWLayer::makeGroups({group});
        // Stops before front() is called on an empty list, should the class name build nothing.
        ASSERT_EQ(built.size(), 1u) << group;
        EXPECT_EQ(built.front()->name(), std::string("~") + key + "~") << group;
    }
    // The language outlives the test, so it is moved off "qz" before the table is deleted.
    // Otherwise later tests in the same process that compare plain names, such as "Tone", could
    // get "~Tone~".
    gw::setLocalizationLanguage("");
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace fxtest
