// The groups only archived layers name: each builds by its class name with its effects in
// order and its published parameter table, and survives a trip through the keyed archive.
#include "effects_test_support.h"

#include "effects/GWEffectClasses.h"
#include "effects/rawdenoise/GWRawDenoiseGroups.h"
#include "engine/GWLayer.h"
#include "engine/GWParameter.h"
#include "platform/keyed_archive.h"

namespace fxtest {
namespace {

// One expected parameter, compared field by field in expectRows. For a separator only its type is
// checked, so the three numbers are not read.
struct Row {
    const char* identifier;  // "" for a separator
    // The default does double duty: a freshly built parameter must report it both as
    // defaultValue() and as its current value().
    float minValue, maxValue, defaultValue;
};
// What one archived group must look like. The table drives the build test and the archive test,
// and its effect lists also feed ofThisFamily.
struct GroupCase {
    // Serves both as the class name handed to makeGroups and as the identifier the built group
    // must report.
    const char* group;
    const char* name;
    // Order matters, because the list is compared as a whole with the class names met while
    // walking the group.
    std::vector<std::string> effects;  // only the classes of this family
    std::vector<Row> rows;             // every parameter of those effects, separators included
};

const Row kSep{"", 0, 0, 0};

// Adding a class to one group's effects widens the filter for all groups: ofThisFamily searches
// every case. A listed effect that turns up in a group whose own case omits it therefore fails
// that group's comparison.
const std::vector<GroupCase> kCases = {
    {"GWCFAProcessingGroup", "CFA Processing", {"GWRawInterpolationEffect"},
     {{"GWRawInterpolationEffect_Amount", 0, 100, 0}}},
    {"GWRawDenoiseGroup", "RAW Noise Reduction",
     {"GWRawDenoiseColorOrgEffect", "GWRawDenoiseEffect", "GWDenoiseCoarseEffect", "GWDenoiseEffect"},
     {kSep,
      {"GWRawDenoiseColorEffect_AmountColor", 0, 100, 0},  // the plain colour denoise's identifiers
      {"GWRawDenoiseColorEffect_Smooth", 0, 100, 0},
      kSep,
      {"GWRawDenoiseEffect_AmountLuma", 0, 100, 0},
      // the coarse effect of this group has no separator
      {"GWDenoiseCoarseEffect_Amount", 0, 100, 0},
      {"GWDenoiseEffect_Amount", 0, 100, 0}}},
    {"GWAutoDenoiseRawGroup", "Raw Noise Reduction Auto", {"GWAutoDenoiseColorRawEffect"},
     {kSep,
      {"GWAutoDenoiseColorRawEffect_Amount", 0, 100, 50},
      {"GWAutoDenoiseColorRawEffect_Smooth", 0, 100, 25},
      {"GWAutoDenoiseColorRawEffect_StartColor", 0, 200, 50},
      {"GWAutoDenoiseColorRawEffect_DeltaColor", 1, 100, 15}}},
    {"GWDenoiseGroup", "Noise Reduction", {"GWRawDenoiseColorEffect", "GWDenoiseCoarseEffect", "GWDenoiseEffect"},
     {kSep,
      {"GWRawDenoiseColorEffect_AmountColor", 0, 100, 0},
      {"GWRawDenoiseColorEffect_Smooth", 0, 100, 0},
      kSep,
      {"GWDenoiseCoarseEffect_Amount", 0, 100, 0},
      {"GWDenoiseEffect_Amount", 0, 100, 0}}},
    {"GWDenoiseCoarseGroup", "Denoise Coarse", {"GWDenoiseCoarseEffect"},
     {kSep, {"GWDenoiseCoarseEffect_Amount", 0, 100, 0}}},
    {"GWDenoiseColorGroup", "Denoise Color", {"GWDenoiseColorEffect"},
     {kSep, {"GWDenoiseColorEffect_Amount", 0, 100, 0}}},
    {"GWDenoiseSmoothGroup", "Denoise Smooth", {"GWDenoiseSmoothEffect"},
     {{"GWDenoiseSmoothEffect_Amount", 0, 100, 0}}},
    {"GWDenoiseRNDGroup", "DenoiseR&D", {"GWDenoiseRNDEffect"},
     {{"GWDenoiseRNDEffect_Amount", 0, 100, 0},
      {"GWDenoiseRNDEffect_Scale", 0, 100, 50},
      {"GWDenoiseRNDEffect_Smooth", 0, 100, 0},
      {"GWDenoiseRNDEffect_OrgGuidance", 0, 100, 0}}},
    {"GWDenoiseFPDBGroup", "Denoise FPDB", {"GWDenoiseFPDBEffect"},
     {{"GWDenoiseFPDBEffect_Amount", 0, 100, 0}, {"GWDenoiseFPDBEffect_ColorScale", 0, 100, 50}}},
};

// Looks through the lists of all cases, not just the group under test. An effect that no case
// lists is passed over silently by the tests, so a group may hold other effects without failing.
bool ofThisFamily(const std::string& className) {
    for (const auto& c : kCases)
        for (const auto& e : c.effects)
            if (e == className) return true;
    return false;
}

GWGroupPtr build(const char* className) {
    // Registration has to come before makeGroups, which is given nothing but a class name. It runs
    // on each build, so a test does not depend on another one having run first.
    GWRegisterEffectClasses();
    auto groups = GWLayer::makeGroups({className});
    // Null stands for a name that produced no group; callers assert on it before they use the
    // result.
    return groups.empty() ? nullptr : groups.front();
}

void expectRows(const std::vector<GWParameterPtr>& params, const std::vector<Row>& rows) {
    // Guards the indexing below. A failed ASSERT leaves only this helper, so the calling test
    // carries on and still compares the class names.
    ASSERT_EQ(params.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const bool isSeparator = dynamic_cast<GWSepparatorParameter*>(params[i].get()) != nullptr;
        // The first character of an empty identifier is the terminator, so this requires
        // separators exactly where the table has them, in both directions.
        EXPECT_EQ(isSeparator, *rows[i].identifier == '\0');
        if (isSeparator) continue;
        EXPECT_EQ(params[i]->identifier(), rows[i].identifier);
        // Exact float comparison is fine here: the limits and defaults in the table are small
        // whole numbers, which float holds exactly.
        EXPECT_EQ(params[i]->minValue(), rows[i].minValue);
        EXPECT_EQ(params[i]->maxValue(), rows[i].maxValue);
        EXPECT_EQ(params[i]->defaultValue(), rows[i].defaultValue);
        EXPECT_EQ(params[i]->value(), rows[i].defaultValue);
    }
}

// Flattens the parameters of the family's effects into one list, in group order and with
// separators kept, to line up with GroupCase::rows. Class names are appended to the caller's
// vector, which must start out empty.
std::vector<GWParameterPtr> familyParameters(const GWGroupPtr& group, std::vector<std::string>* classes) {
    std::vector<GWParameterPtr> params;
    for (auto& e : group->effects()) {
        if (!ofThisFamily(e->className())) continue;
        classes->push_back(e->className());
        for (auto& p : e->parameters()) params.push_back(p);
    }
    return params;
}

TEST(RawDenoiseGroups, EachGroupBuildsByNameWithItsEffectsAndParameterTable) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.group);
        auto group = build(c.group);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->identifier(), c.group);
        EXPECT_EQ(group->name(), c.name);
        std::vector<std::string> classes;
        // Evaluating the first argument is what fills classes, so the comparison of class names
        // has to follow this line.
        expectRows(familyParameters(group, &classes), c.rows);
        EXPECT_EQ(classes, c.effects);
        for (auto& e : group->effects())
            if (ofThisFamily(e->className())) {
                // Non-zero defaults must count as unchanged too, such as the 50 of
                // GWAutoDenoiseColorRawEffect_Amount.
                EXPECT_FALSE(e->hasChangedValues()) << e->className();
            }
    }
}

// Every slider moved off its default comes back from the archive with its value; the coarse
// effect that had no separator gets one back and keeps its value by identifier.
TEST(RawDenoiseGroups, ValuesSurviveTheArchive) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.group);
        auto group = build(c.group);
        ASSERT_NE(group, nullptr);
        std::map<std::string, float> set;
        for (auto& e : group->effects())
            for (auto& p : e->parameters())
                if (!p->identifier().empty() && ofThisFamily(e->className())) {
                    // Seven above the minimum is in range and off the default for every row of the
                    // table: sliders starting at 0 go to 7, where the defaults are 0, 25 or 50,
                    // and DeltaColor goes from 1 to 8, where it is 15.
                    const float v = p->minValue() + 7;
                    p->setValue(v);
                    // The class name is part of the key, so equal identifiers on different effect
                    // classes stay apart.
                    set[e->className() + "/" + p->identifier()] = v;
                }
        auto data = KeyedArchiver::archivedData(ArchiveItem(group));
        auto back = KeyedUnarchiver::unarchivedObjectOfClass<GWGroup>(data);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ((*back)->className(), c.group);
        size_t found = 0;
        for (auto& e : (*back)->effects())
            for (auto& p : e->parameters()) {
                auto it = set.find(e->className() + "/" + p->identifier());
                // Separators and effects outside the family were not recorded above, so they are
                // skipped here.
                if (it == set.end()) continue;
                EXPECT_EQ(p->value(), it->second) << it->first;
                ++found;
            }
        // Without this count a restored group that had lost an effect or a slider would pass,
        // since the loop only checks what it finds.
        EXPECT_EQ(found, set.size());
    }
    // Read back, the coarse effect of the RAW group has its separator again.
    auto raw = build("GWRawDenoiseGroup");
    auto coarse = effectIn<GWDenoiseCoarseEffect>(raw);
    // Establishes the starting point: with the separator hidden the slider is the effect's only
    // parameter, so the size of 2 after reading back shows a real change.
    ASSERT_TRUE(coarse && coarse->isSeparatorHidden());
    // Found by identifier because its index shifts: 0 here, 1 once the separator is back.
    coarse->parameterWithIdentifier("GWDenoiseCoarseEffect_Amount")->setValue(40);
    auto back = KeyedUnarchiver::unarchivedObjectOfClass<GWGroup>(KeyedArchiver::archivedData(ArchiveItem(raw)));
    ASSERT_TRUE(back.ok());
    auto restored = effectIn<GWDenoiseCoarseEffect>(*back);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->parameters().size(), 2u);
    EXPECT_EQ(restored->parameters()[1]->value(), 40);
    EXPECT_NEAR(restored->amount(), std::pow(0.4f, 1.5f), 1e-6);
}

// The RAW group's colour denoise answers to the plain colour denoise's identifiers: one values
// list sets both, it archives under them, and an archive that names its sliders after its own
// class (as this program wrote them for a while) still restores them.
TEST(RawDenoiseGroups, TheCFAColourDenoiseAnswersToTheColourDenoisesIdentifiers) {
    GWRegisterEffectClasses();
    auto layer = GWLayer::initWithGroups(GWLayer::makeGroups({"GWRawDenoiseGroup", "GWDenoiseGroup"}));
    layer->updateParametersWithParametersValues(
        {{"GWRawDenoiseColorEffect_AmountColor", 40}, {"GWRawDenoiseColorEffect_Smooth", 10}});
    std::shared_ptr<GWRawDenoiseColorOrgEffect> org;
    std::shared_ptr<GWRawDenoiseColorEffect> plain;
    for (const auto& g : layer->groups())
        for (const auto& e : g->effects()) {
            // The Org class derives from the plain one, so it must be tried first. With the casts
            // swapped, the plain cast would also catch the Org effect and org would stay null.
            if (auto o = std::dynamic_pointer_cast<GWRawDenoiseColorOrgEffect>(e)) org = o;
            else if (auto p = std::dynamic_pointer_cast<GWRawDenoiseColorEffect>(e)) plain = p;
        }
    ASSERT_TRUE(org && plain);
    for (GWRawDenoiseColorEffect* e : {static_cast<GWRawDenoiseColorEffect*>(org.get()), plain.get()}) {
        EXPECT_NEAR(e->amountColor(), 0.4f, 1e-6);
        // The smooth slider is divided by 50, so 10 gives 0.2, whereas the amount of 40 is divided
        // by 100.
        EXPECT_NEAR(e->amountSmooth(), 0.2f, 1e-6);
    }
    const GWParametersValues values = layer->parametersValuesDic();
    EXPECT_EQ(values.at("GWRawDenoiseColorEffect_AmountColor"), 40);
    EXPECT_EQ(values.count("GWRawDenoiseColorOrgEffect_AmountColor"), 0u);

    // Archived and read back under the shared identifiers.
    org->parameters()[1]->setValue(70);
    // Index 0 is the separator. Both new values differ from the 40 and 10 set through the layer,
    // so leftovers from that step cannot satisfy the checks below.
    org->parameters()[2]->setValue(40);
    auto again = KeyedUnarchiver::unarchivedObjectOfClass<GWEffect>(KeyedArchiver::archivedData(ArchiveItem(org)));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ((*again)->parameterWithIdentifier("GWRawDenoiseColorEffect_AmountColor")->value(), 70);
    EXPECT_EQ((*again)->parameterWithIdentifier("GWRawDenoiseColorEffect_Smooth")->value(), 40);

    // The effect as those archives hold it: its sliders named after its own class.
    struct ClassNamedIdentifiers : Coding {
        // Same order and ranges as the effect's rows in kCases; what differs is the identifiers,
        // which carry the Org class name.
        GWParameterArray parameters{
            GWSepparatorParameter::parameterWithName("Color", false),
            GWParameter::parameterWithName("Amount", 0, 100, 0, "GWRawDenoiseColorOrgEffect_AmountColor"),
            GWParameter::parameterWithName("Smooth", 0, 100, 0, "GWRawDenoiseColorOrgEffect_Smooth")};
        // Writes the real effect's class name into the archive, so reading it back creates a
        // GWRawDenoiseColorOrgEffect, as the cast below confirms.
        std::string className() const override { return "GWRawDenoiseColorOrgEffect"; }
        void encodeWithCoder(KeyedArchiver& c) const override {
            c.encodeObject("_parameters", ArchiveItem::arrayOf(parameters));
        }
        // Objects of this type are only written; decoding goes to the registered class of that
        // name.
        bool initWithCoder(KeyedUnarchiver&) override { return false; }
    };
    auto old = std::make_shared<ClassNamedIdentifiers>();
    old->parameters[1]->setValue(25);
    old->parameters[2]->setValue(15);
    auto back = KeyedUnarchiver::unarchivedObjectOfClass<GWEffect>(KeyedArchiver::archivedData(ArchiveItem(old)));
    ASSERT_TRUE(back.ok());
    auto restored = std::dynamic_pointer_cast<GWRawDenoiseColorOrgEffect>(*back);
    ASSERT_TRUE(restored);
    EXPECT_NEAR(restored->amountColor(), 0.25f, 1e-6);
    EXPECT_NEAR(restored->amountSmooth(), 0.3f, 1e-6);
    // The old name must be gone after loading: the values moved to the shared identifiers instead
    // of bringing the archived ones along.
    EXPECT_EQ(restored->parameterWithIdentifier("GWRawDenoiseColorOrgEffect_AmountColor"), nullptr);
}

// The accessors' scales, one row per effect and slider position.
TEST(RawDenoiseGroups, AccessorsScaleTheirSliders) {
    GWRegisterEffectClasses();
    GWDenoiseEffect fine;
    // This effect has no separator, so its slider sits at index 0; the colour effects start at 1.
    fine.parameters()[0]->setValue(25);
    EXPECT_NEAR(fine.amount(), 0.125f, 1e-6);  // 0.25^1.5
    GWRawDenoiseColorEffect color;
    color.parameters()[1]->setValue(30);
    color.parameters()[2]->setValue(30);
    EXPECT_NEAR(color.amountColor(), 0.3f, 1e-6);
    EXPECT_NEAR(color.amountSmooth(), 0.6f, 1e-6);
    GWAutoDenoiseColorRawEffect autoColor;
    // Nothing is set on this effect, so the four checks read its defaults of 50, 25, 50 and 15.
    // Smooth at 25 gives 0.125 here, where the plain colour effect's scale would give 0.5, and the
    // two noise levels come back unscaled.
    EXPECT_NEAR(autoColor.amountColor(), 0.5f, 1e-6);
    EXPECT_NEAR(autoColor.amountSmooth(), 0.125f, 1e-6);
    EXPECT_EQ(autoColor.startNoiseLevelCol(), 50);
    EXPECT_EQ(autoColor.deltaNoiseLevelCol(), 15);
    GWDenoiseColorPreprEffect prepr;
    EXPECT_EQ(prepr.amount(), 0);
    EXPECT_NEAR(prepr.ramount(), 0.5f, 1e-6);
    // A separator's position cannot be read as a value.
    EXPECT_THROW(color.parameterValueAtIndex(0), GWUnsupportedParameterExtraction);
}

}  // namespace
}  // namespace fxtest
