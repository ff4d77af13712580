/*
 * Checks how a super preset turns its state and slider positions into parameter values, and how it
 * survives being stored. The value tests attach sliders, modifiers or forced values to a small
 * preset and read properParametersValues, where modifiers and forced values settle the starting
 * numbers and the sliders then work on them in array order. The file tests write archives into a
 * scratch folder and open them with initWithPath, which rewrites a user preset it could read and
 * leaves a damaged file as it is. A slider's position counts in equality, so a moved slider has to
 * go back before presets are compared.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/GWSuperPreset.h"
#include "platform/file_io.h"
#include "platform/keyed_archive.h"
#include "preset_test_support.h"

namespace gw {
namespace {

using testing::ScratchFolder;
using testing::makePreset;
using testing::writePreset;

const char* const kP = "GWToneEffect_P";

// Builds a slider that rests at the middle of its range, so 0 and 100 give a rest position of 50.
// An end that is not given gets no list at all, which is different from a list holding 0: the
// slider then has nothing to aim at on that side.
GWSuperParameterPtr slider(float minValue, float maxValue, std::optional<double> minEnd,
                           std::optional<double> maxEnd, const std::string& identifier = kP) {
    auto s = GWSuperParameter::parameterWithName("Slider", minValue, maxValue, (minValue + maxValue) / 2, "");
    if (minEnd)
        s->setParamsValuesList(GWParamsValuesListParameter::parameterWithName("", {{identifier, *minEnd}}),
                               kGWSPresetMinParamsKey);
    if (maxEnd)
        s->setParamsValuesList(GWParamsValuesListParameter::parameterWithName("", {{identifier, *maxEnd}}),
                               kGWSPresetMaxParamsKey);
    return s;
}

// A missing identifier is recorded as a failure but does not stop the test; the lookup after it
// then adds the key and returns 0.
double valueAt(GWSuperPreset& preset, const std::string& identifier = kP) {
    auto values = preset.properParametersValues();
    EXPECT_TRUE(values.count(identifier));
    return values[identifier];
}

TEST(SuperPresetValues, ParabolaThroughTheEndsAndTheDefault) {
    // Ends 20 and 90 around a default of 50 on a 0..100 slider: the parabola
    // 0.002 v^2 + 0.5 v + 20, worked by hand.
    struct Case {
        float position;
        std::optional<double> minEnd, maxEnd;
        // For the ends 50 and 90 the curve is 0.008 v^2 - 0.4 v + 50. It gives 65 at 75 but would
        // dip to 45.2 at 20, where the table expects 50, so the curve must not be used on the side
        // whose end equals the default.
        double expected;
    } cases[] = {
        {100, 20, 90, 90},  {0, 20, 90, 20},    {25, 20, 90, 33.75}, {75, 20, 90, 68.75},
        {50, 20, 90, 50},   {50, 0, 1000, 50},  // at rest the lists do not matter
        {20, 50, 90, 50},                        // minimum end equals the default: flat below the middle
        {75, 50, 90, 65},                        // ...but the parabola through (0,50) (50,50) (100,90) above it
        {80, 20, std::nullopt, 50},              // no maximum end: flat above the middle
    };
    for (const auto& c : cases) {
        // A fresh preset and slider for each case, so that no position or list carries over into
        // the next one.
        auto preset = makePreset(1, {{kP, 50}});
        auto s = slider(0, 100, c.minEnd, c.maxEnd);
        s->setValue(c.position);
        preset->setSuperParametersArray({s});
        EXPECT_NEAR(valueAt(*preset), c.expected, 1e-9) << "position " << c.position;
    }
}

TEST(SuperPresetValues, SlidersAccumulateOnlyOnceTheWholeNumberMoved) {
    // Both sliders stand at their maximum, so each contributes exactly its end value and only the
    // way the two are combined is measured. The array order matters: the first slider's result
    // decides whether the second one adds to it or replaces it.
    auto twoSliders = [](double firstEnd, double secondEnd) {
        auto preset = makePreset(1, {{kP, 50}});
        auto a = slider(0, 100, std::nullopt, firstEnd);
        auto b = slider(0, 100, std::nullopt, secondEnd);
        a->setValue(100);
        b->setValue(100);
        preset->setSuperParametersArray({a, b});
        return valueAt(*preset);
    };
    // 60 leaves 50's whole number, so 55 is added to it.
    EXPECT_NEAR(twoSliders(60, 55), 115, 1e-9);
    // 50.4 keeps the whole number 50, so the second slider's value replaces it.
    EXPECT_NEAR(twoSliders(50.4, 55), 55, 1e-9);
}

TEST(SuperPresetValues, ModifiersThenForcedValuesOverlayTheStateBeforeTheSliders) {
    auto preset = makePreset(1, {{kP, 50}, {"GWA_x", 1}});
    auto modifier = GWSuperParameter::parameterWithName("Mod");
    modifier->setParamsValuesList(GWParamsValuesListParameter::parameterWithName("", {{"GWA_x", 7}}), "on");
    modifier->setParamsValuesList(GWParamsValuesListParameter::parameterWithName("", {{"GWA_x", 9}}), "off");
    // Only the list named here takes part. The modifier also holds "off" with 9, so a 9 in the
    // result would mean that inactive lists are applied as well.
    modifier->setActiveParamsValuesParametersIdentifiers({"on"});
    preset->setDefaultValuesModifiersArray({modifier});
    // A parameter only the forced values name still gets the slider rule, with d = the forced value.
    preset->setForcedDefaultParametersValues([] { return GWParametersValues{{"GWB_y", 10}}; });
    // The rest value of GWB_y is the forced 10 and its maximum end is 30, so at position 100 the
    // slider must give 30. The state itself has no GWB_y, which shows that the sliders run after
    // the forced values are laid over it.
    auto s = slider(0, 100, std::nullopt, 30, "GWB_y");
    s->setValue(100);
    preset->setSuperParametersArray({s});

    auto values = preset->properParametersValues();
    // Two parameters come from the state and the third exists only through the forced values;
    // neither the overlay nor the slider may drop or add others.
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(values["GWA_x"], 7);
    EXPECT_EQ(values[kP], 50);
    EXPECT_NEAR(values["GWB_y"], 30, 1e-9);
    // Copies carry no forced values.
    EXPECT_FALSE(preset->copy()->properParametersValues().count("GWB_y"));
}

TEST(SuperPresetValues, FaceModeUsesTheFaceStateAndFaceListsWhenPresent) {
    auto preset = makePreset(1, {{kP, 50}});
    // The face state is kept apart from the ordinary one: 40 here, 50 there. With the slider at
    // rest the answer is the bare state value, so the two checks below tell which state was read.
    preset->faceStateParameter()->setParametersValues({{kP, 40}});
    auto s = slider(0, 100, std::nullopt, 90);
    // The face list is found under the ordinary key with the face suffix added, so one slider
    // holds both ends side by side: 90 normally and 70 in face mode.
    s->setParamsValuesList(GWParamsValuesListParameter::parameterWithName("", {{kP, 70}}),
                           std::string(kGWSPresetMaxParamsKey) + kGWSPresetFaceParamsKey);
    preset->setSuperParametersArray({s});
    EXPECT_EQ(valueAt(*preset), 50);
    preset->setFaceMode(true);
    EXPECT_EQ(valueAt(*preset), 40);
    s->setValue(100);
    EXPECT_NEAR(valueAt(*preset), 70, 1e-9);
    // The slider stays at 100 and only the mode changes, yet the answer goes from 70 back to 90.
    // The mode is therefore taken into account when the values are computed, and nothing from face
    // mode may linger in the ordinary state.
    preset->setFaceMode(false);
    EXPECT_NEAR(valueAt(*preset), 90, 1e-9);
}

TEST(SuperPresetValues, DamagedSliderRangeLeavesTheDefault) {
    auto preset = makePreset(1, {{kP, 50}});
    // Minimum, maximum and rest position are all 10, so no parabola can be laid through the three
    // points. The expected answer is the plain default 50 instead of a number that is infinite or
    // not a number.
    auto s = slider(10, 10, 0, 100);
    s->setValue(11);
    preset->setSuperParametersArray({s});
    EXPECT_EQ(valueAt(*preset), 50);
}

TEST(SuperPresetKinds, FromExtensionAndFlags) {
    struct Case {
        const char* extension;
        // The raw flag wins over the phone flag: "dng" with both set gives 3, while "jpg" with
        // only the phone flag gives 2. Letter case is ignored, as "EXR" and "PNG" show, and an
        // unknown or empty extension falls to 0.
        bool raw, phone;
        uint64_t kind;
    } cases[] = {
        {"PNG", false, false, 4}, {"tiff", false, false, 4}, {"jpg", true, false, 3}, {"jpg", false, true, 2},
        {"dng", true, true, 3},   {"psd", false, false, 1},  {"JPEG", false, false, 1}, {"openexr", false, false, 1},
        {"EXR", false, false, 1}, {"webp", false, false, 0}, {"xyz", false, false, 0},  {"", false, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GWSuperPreset::imageExtentionFromFileExtention(c.extension, c.raw, c.phone), c.kind) << c.extension;
    EXPECT_EQ(GWSuperPreset::imageExtentionStringForImageExtention(2), "iphone_jpg");
    // 9 lies outside the kinds used in the table and must give an empty string, not a failure.
    EXPECT_EQ(GWSuperPreset::imageExtentionStringForImageExtention(9), "");
}

TEST(SuperPresetKinds, NameSuffixAndRevisionOfKindZero) {
    auto raw = makePreset(3, {});
    raw->setRevision(2);
    EXPECT_EQ(raw->presetNameSuffix(), "-raw_2");
    EXPECT_EQ(makePreset(1, {})->presetNameSuffix(), "-jpg");
    auto none = makePreset(0, {});
    // Kind 0 takes no revision through the setter: the 5 is dropped and the revision reads 0.
    none->setRevision(5);
    EXPECT_EQ(none->revision(), 0);

    // A kind-0 file with a revision keeps it but shows no suffix.
    ScratchFolder folder;
    raw->setImageExtention(0);  // a revision above 0 stays while the kind changes
    // Loading does not follow the setter's rule. The stored 2 comes back although the kind is 0,
    // so reading a file and writing it again does not lose the number.
    auto loaded = GWSuperPreset::initWithPath(writePreset(folder.path(), "r", *raw).string());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->revision(), 2);
    EXPECT_EQ(loaded->presetNameSuffix(), "");
}

TEST(SuperPresetFile, RoundTripTakesTheNameFromTheFile) {
    ScratchFolder folder;
    auto preset = makePreset(4, {{kP, 50}, {"GWA_x", -3}}, {{kP, 80}});
    preset->setRevision(3);
    // The display name and the file name differ on purpose, so that the check after loading shows
    // which of them wins.
    preset->setDisplayName("A");
    const auto path = writePreset(folder.path(), "B", *preset);

    auto loaded = GWSuperPreset::initWithPath(path.string());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->displayName(), "B");
    EXPECT_EQ(loaded->imageExtention(), 4u);
    EXPECT_EQ(loaded->revision(), 3);
    EXPECT_FALSE(loaded->isMainBundlePreset());
    EXPECT_EQ(loaded->properParametersValues(), preset->properParametersValues());
    ASSERT_EQ(loaded->superParameters().size(), 1u);
    loaded->superParameters()[0]->setValue(100);
    EXPECT_NEAR(loaded->properParametersValues()[kP], 80, 1e-9);
    // Back to rest before the comparison below, because a slider left at 100 would make the two
    // presets unequal.
    loaded->superParameters()[0]->setValue(50);
    // The load rewrote the user preset under its file name; it reads back equal.
    auto again = GWSuperPreset::initWithPath(path.string());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isEqual(*loaded));
    // Equal bytes ask for more than equal presets: archiving the same content twice must also give
    // the same layout and order.
    EXPECT_EQ(again->archivedData().value(), loaded->archivedData().value());
}

// Presets are equal when their hashes are, and a slider's hash covers its position: two
// presets that differ only there are different presets.
TEST(SuperPresetFile, EqualityFollowsSliderPositions) {
    auto a = makePreset(1, {{kP, 50}}, {{kP, 80}});
    auto b = makePreset(1, {{kP, 50}}, {{kP, 80}});
    EXPECT_TRUE(a->isEqual(*b));
    b->superParameters()[0]->setValue(70);
    EXPECT_FALSE(a->isEqual(*b));
    // The presets were already compared twice before this move, so equality has to be worked out
    // from the current positions and not from a hash remembered earlier.
    a->superParameters()[0]->setValue(70);
    EXPECT_TRUE(a->isEqual(*b));
}

TEST(SuperPresetFile, CopySavesNothingAndMissingFileMakesAnEmptyUserPreset) {
    ScratchFolder folder;
    // A copy has no path, so saving it has nowhere to write and counts as success.
    auto copy = makePreset(1, {{kP, 1}})->copy();
    EXPECT_FALSE(copy->path());
    EXPECT_TRUE(copy->save());

    // The test never creates the folder "sub", so opening the missing file has to make the folder
    // as well as the preset's file.
    const auto path = folder.path() / "sub" / "New.gwsp";
    auto fresh = GWSuperPreset::initWithPath(path.string());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->displayName(), "New");
    EXPECT_EQ(fresh->imageExtention(), 0u);
    EXPECT_TRUE(std::filesystem::exists(path));

    // Setting a path moves the file.
    const auto moved = folder.path() / "other" / "New.gwsp";
    fresh->setPath(moved.string());
    EXPECT_TRUE(std::filesystem::exists(moved));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SuperPresetFile, UndecodableFilesGiveNoPreset) {
    ScratchFolder folder;
    // writeFileAtomically returns a value only when it fails, so an empty result means the bytes
    // are on disk.
    auto write = [&](const std::string& name, const ValueData& bytes) {
        const auto p = folder.path() / (name + ".gwsp");
        EXPECT_FALSE(writeFileAtomically(p, bytes).has_value());
        return p.string();
    };
    const ValueData good = makePreset(1, {{kP, 50}}, {{kP, 60}})->archivedData().value();
    ValueData truncated(good.begin(), good.begin() + good.size() / 2);
    // A keyed archive whose root is not a dictionary, and one naming a class nobody registered.
    const ValueData notDictionary = KeyedArchiver::archivedData(ArchiveItem(Value("text")));
    std::string text(good.begin(), good.end());
    const auto at = text.find("GWSuperParameter");
    ASSERT_NE(at, std::string::npos);
    // Both names are 16 bytes long, so the lengths and offsets inside the archive stay right and
    // the class name is the only thing that can make decoding fail.
    text.replace(at, 16, "GWEvilParameterX");
    const ValueData unknownClass(text.begin(), text.end());
    // Here the root is a proper dictionary and only the entry for the sliders has the wrong type,
    // so the refusal has to come from checking the entry.
    ValueData wrongKind = KeyedArchiver::archivedData(ArchiveItem(ArchiveItem::Dictionary{
        {kGWSuperPresetSuperParametersKey, ArchiveItem(Value("not an array"))}}));

    for (const auto& [name, bytes] : std::vector<std::pair<std::string, ValueData>>{
             {"garbage", ValueData{1, 2, 3, 4}},
             {"truncated", truncated},
             {"notDictionary", notDictionary},
             {"unknownClass", unknownClass},
             {"wrongKind", wrongKind}}) {
        const auto path = write(name, bytes);
        EXPECT_FALSE(GWSuperPreset::initWithPath(path)) << name;
        // The damaged file is left as it was.
        auto still = readFile(path);
        ASSERT_TRUE(still);
        // A load that succeeds rewrites its file, so a save reached on the way to a refusal would
        // show up here as changed bytes.
        EXPECT_EQ(*still, bytes) << name;
    }
}

TEST(SuperPresetRecording, RecordsWholeNumbersThatDifferFromTheStateAndModifiers) {
    auto preset = makePreset(1, {{"GWA_a", 10}, {"GWA_b", 20}, {"GWA_m", 5}});
    auto modifier = GWSuperParameter::parameterWithName("Mod");
    modifier->setParamsValuesList(GWParamsValuesListParameter::parameterWithName("", {{"GWA_m", 8}}), "on");
    modifier->setActiveParamsValuesParametersIdentifiers({"on"});
    preset->setDefaultValuesModifiersArray({modifier});
    auto param = [](const std::string& id, float v) {
        auto p = GWParameter::parameterWithName("p", -100, 100, 0, id);
        p->setValue(v);
        return p;
    };
    const GWParameterArray parameters{param("GWA_a", 10.7f), param("GWA_b", 25.3f), param("GWA_c", 0.5f),
                                      param("GWA_m", 8.2f), param("GWA_n", -1.5f)};
    // Values are rounded down before they are compared: 10.7 becomes 10, equals the state and is
    // left out, while -1.5 becomes -2 and is kept. GWA_m becomes 8 and is left out because the
    // active modifier has already raised the state's 5 to 8. GWA_c becomes 0 and, missing from the
    // state, counts as unchanged.
    EXPECT_EQ(preset->parametersValuesDictionaryFromParameters(parameters, false),
              (GWParametersValues{{"GWA_b", 25}, {"GWA_n", -2}}));
    // With true the comparison is skipped and every parameter is listed, still rounded down.
    EXPECT_EQ(preset->parametersValuesDictionaryFromParameters(parameters, true),
              (GWParametersValues{{"GWA_a", 10}, {"GWA_b", 25}, {"GWA_c", 0}, {"GWA_m", 8}, {"GWA_n", -2}}));
}

}  // namespace
}  // namespace gw
