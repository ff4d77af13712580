/*
 * Runs the preset manager over scratch user and built-in folders, and checks both the presets it
 * lists and where their files end up. Tests write preset files first, then create a manager, which
 * reads them, settles which preset serves each image kind and moves user files to match. Kinds are
 * numbers: 1 for JPG, 2 for phone photos, 3 for RAW, 4 for TIF and PNG, and 0 for a preset that
 * serves none. The last two tests read the shipped presets instead, to check that they cover the
 * four kinds and name real effect parameters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "app/GWSuperPresetManager.h"
#include "effects/GWEnhancementGroupsI.h"
#include "effects/GWEnhancementGroupsII.h"
#include "engine/GWLayer.h"
#include "image/GWImage.h"
#include "platform/bundle.h"
#include "platform/file_io.h"
#include "platform/keyed_archive.h"
#include "preset_test_support.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::writePreset;

// Both folders live under one scratch folder and neither exists until a test writes into it. Each
// manager() call makes a new manager over the same folders and defaults, so a test puts its files
// in place before it asks for the list.
class SuperPresetManagerTest : public ::testing::Test {
protected:
    fs::path user() const { return scratch_.path() / "user" / "SuperPresets"; }
    fs::path builtIn() const { return scratch_.path() / "bundle" / "Super Presets"; }
    std::shared_ptr<GWSuperPresetManager> manager() {
        return GWSuperPresetManager::create({user(), builtIn()}, defaults_);
    }
    static std::vector<std::string> names(const std::vector<GWSuperPresetPtr>& presets) {
        std::vector<std::string> out;
        for (const auto& p : presets) out.push_back(p->displayName());
        return out;
    }
    // Gives null when no preset has the name, which tests also use to show that a preset is gone.
    static GWSuperPresetPtr named(const std::vector<GWSuperPresetPtr>& presets, const std::string& name) {
        for (const auto& p : presets)
            if (p->displayName() == name) return p;
        return nullptr;
    }

    ScratchFolder scratch_;
    // Built from scratch_, so it has to be declared after it.
    UserDefaults defaults_{scratch_.path() / "defaults.plist"};
};

// The built-in JPEG preset with one byte changed: the marker of the key
// "GWFaceProcessingEyesEffect_Exposure" of a values dictionary says UTF-16 instead of ASCII,
// so the key reads as 35 UTF-16 characters over the bytes after it, one of them NUL, which no
// archive can hold.
ValueData presetWithAKeyHoldingANul() {
    // Every failure on the way returns empty data, which the calling test asserts against, so a
    // changed resource shows up as a failed setup and not as a preset that happens to load.
    const auto real = Bundle::pathForResource("Enhance-JPEG", "gwsp", "Super Presets");
    if (!real) return {};
    auto bytes = readFile(*real);
    if (!bytes) return {};
    // In a binary property list 0x5F opens an ASCII string whose length follows, 0x10 announces a
    // one-byte integer and 0x23 is 35, the length of this key. Searching for the marker together
    // with the text leaves `at` on the marker byte, the one to change.
    const std::string key = std::string("\x5F\x10\x23") + "GWFaceProcessingEyesEffect_Exposure";
    const auto at = std::search(bytes->begin(), bytes->end(), key.begin(), key.end());
    if (at == bytes->end()) return {};
    *at = 0x6F;  // a UTF-16 string of the count that follows
    return *bytes;
}

// A damaged preset is refused when it is read, with why, so it can never be saved back; and
// a preset holding what no archive can hold is not written, nor listed when duplicated, and
// ends nothing.
TEST_F(SuperPresetManagerTest, APresetHoldingWhatNoArchiveCanHoldIsRefusedAndEndsNothing) {
    const ValueData damaged = presetWithAKeyHoldingANul();
    ASSERT_FALSE(damaged.empty());
    fs::create_directories(user() / "JPG");
    ASSERT_FALSE(writeFileAtomically(user() / "JPG" / "Damaged.gwsp", damaged));
    // An undamaged neighbour in the same folder shows that one bad file does not stop the rest
    // from loading.
    writePreset(user() / "JPG", "Intact", 1, false);

    EXPECT_FALSE(GWSuperPreset::initWithPath((user() / "JPG" / "Damaged.gwsp").string()));
    auto m = manager();
    EXPECT_EQ(names(m->superPresets()), std::vector<std::string>{"Intact"});
    // Why: the reader says it (the preset's classes are registered by now).
    auto read = KeyedUnarchiver::unarchivedObject(damaged);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().description, "archived string holds a NUL byte");

    // Made in memory instead: it cannot be archived, so it is neither saved nor duplicated.
    auto intact = named(m->superPresets(), "Intact");
    ASSERT_TRUE(intact);
    // The explicit length 23 is 15 characters of effect name, the NUL and 7 more characters.
    // Without it the string would end at the NUL and become an ordinary key that can be archived.
    auto slider = GWSuperParameter::parameterWithName("Amount", 0, 100, 50, "");
    slider->setParamsValuesList(
        GWParamsValuesListParameter::parameterWithName("", {{std::string("GWClarityEffect\0Clarity", 23), 20.0}}),
        kGWSPresetMaxParamsKey);
    intact->setSuperParametersArray({slider});
    const auto archived = intact->archivedData();
    ASSERT_FALSE(archived.ok());
    EXPECT_NE(archived.error().description.find("NUL byte"), std::string::npos) << archived.error().description;
    EXPECT_FALSE(intact->save());
    // Duplicating returns nothing to check, so the refusal is seen from the unchanged list and
    // from the absence of a file for the copy.
    m->duplicateSuperPreset(intact);
    EXPECT_EQ(names(m->superPresets()), std::vector<std::string>{"Intact"});
    EXPECT_FALSE(fs::exists(user() / "Intact_copy.gwsp"));
}

TEST_F(SuperPresetManagerTest, UserPresetsTakeTheirKindFromBuiltInOnes) {
    writePreset(user() / "RAW", "MyRaw", 3, false);
    writePreset(user() / "JPG", "b-second", 1, false);
    writePreset(user() / "JPG", "a-first", 1, false);
    writePreset(builtIn(), "Raw", 3, true);
    writePreset(builtIn(), "Tif1", 4, true);
    writePreset(builtIn(), "Tif2", 4, true);
    // Seven files are written but six names are expected: the user's preset hides the built-in one
    // of the same name.
    writePreset(builtIn(), "MyRaw", 1, true);  // repeats a user preset's name

    auto m = manager();
    auto list = m->superPresets();
    EXPECT_EQ(names(list), (std::vector<std::string>{"a-first", "b-second", "MyRaw", "Raw", "Tif1", "Tif2"}));
    // Both MyRaw and Raw were written with kind 3. The user's preset keeps it and the built-in one
    // drops to 0, as the next check shows.
    EXPECT_EQ(m->superPresetForFileExtention("CR2", true, false, 0.08)->displayName(), "MyRaw");
    EXPECT_EQ(named(list, "Raw")->imageExtention(), 0u);
    EXPECT_EQ(m->superPresetForFileExtention("jpg", false, false, 0.08)->displayName(), "a-first");
    // Two built-in presets claim kind 4; Tif1 keeps it and Tif2 is left with 0.
    EXPECT_EQ(m->superPresetForFileExtention("tif", false, false, 0.08)->displayName(), "Tif1");
    EXPECT_EQ(named(list, "Tif2")->imageExtention(), 0u);
    // An unknown extension gives null, and so does a phone photo when no preset has kind 2: there
    // is no fallback to the JPG preset, although the extension is jpg.
    EXPECT_FALSE(m->superPresetForFileExtention("xyz", false, false, 0.08));
    EXPECT_FALSE(m->superPresetForFileExtention("jpg", false, true, 0.08));  // no phone preset
    EXPECT_EQ(names(m->mainBundleSuperPresets()), (std::vector<std::string>{"Raw", "Tif1", "Tif2"}));
    // Built-in files are never written.
    EXPECT_TRUE(fs::exists(builtIn() / "Raw.gwsp"));
    // Raw lost its kind during loading, but that change stays in memory; it must not produce a
    // copy in the user folder.
    EXPECT_FALSE(fs::exists(user() / "Raw.gwsp"));
}

TEST_F(SuperPresetManagerTest, ChoiceSwitchesFaceModeOffAndReturnsTheListedPreset) {
    writePreset(builtIn(), "Jpg", 1, true, {{"GWA_x", 3}});
    auto m = manager();
    auto listed = m->superPresets().front();
    // Turned on by hand so that the choice has something to switch off. As the same object is
    // returned, the change also shows in the listed preset.
    listed->setFaceMode(true);
    auto chosen = m->superPresetForFileExtention("jpeg", false, false, 0.5);
    EXPECT_EQ(chosen, listed);
    EXPECT_FALSE(chosen->faceMode());
}

TEST_F(SuperPresetManagerTest, MisplacedAndCorruptUserFilesAtLoad) {
    // The kind stored in the preset decides its folder, not the place where it was found: kind 1
    // under RAW moves to JPG, and kind 4 lying loose moves to TIF.
    writePreset(user() / "RAW", "Lost", 1, false);
    writePreset(user(), "Loose", 4, false);
    fs::create_directories(user() / "TIF");
    ASSERT_FALSE(writeFileAtomically(user() / "TIF" / "Broken.gwsp", ValueData{0, 1, 2}).has_value());

    auto list = manager()->superPresets();
    EXPECT_EQ(names(list), (std::vector<std::string>{"Loose", "Lost"}));
    EXPECT_TRUE(fs::exists(user() / "JPG" / "Lost.gwsp"));
    EXPECT_FALSE(fs::exists(user() / "RAW" / "Lost.gwsp"));
    EXPECT_TRUE(fs::exists(user() / "TIF" / "Loose.gwsp"));
    EXPECT_FALSE(fs::exists(user() / "Loose.gwsp"));
    // The damaged file is skipped, not removed.
    EXPECT_TRUE(fs::exists(user() / "TIF" / "Broken.gwsp"));
}

TEST_F(SuperPresetManagerTest, TakingAKindDropsTheOtherPresetOfThatKind) {
    writePreset(user() / "JPG", "A", 1, false);
    writePreset(user() / "TIF", "B", 4, false);
    auto m = manager();
    auto list = m->superPresets();
    std::vector<const void*> changed;
    // The callback holds a reference to the local vector, so the observer is removed right after
    // the change it watches. The recorded addresses are only compared, never followed.
    auto token = NotificationCenter::defaultCenter().addObserver(
        kGWSuperPresetManagerDidChangePresetExtType, nullptr,
        [&](const Notification& n) { changed.push_back(n.object); });
    // One call has effects on two presets: B takes kind 1 and its file moves from TIF to JPG,
    // while A, which had that kind, falls to 0 and its file moves to the top of the user folder.
    named(list, "B")->setImageExtention(1);
    NotificationCenter::defaultCenter().removeObserver(token);

    EXPECT_EQ(named(list, "A")->imageExtention(), 0u);
    EXPECT_TRUE(fs::exists(user() / "A.gwsp"));
    EXPECT_TRUE(fs::exists(user() / "JPG" / "B.gwsp"));
    EXPECT_FALSE(fs::exists(user() / "TIF" / "B.gwsp"));
    EXPECT_EQ(m->superPresetForFileExtention("jpg", false, false, 0)->displayName(), "B");
    ASSERT_FALSE(changed.empty());
    // Only the last notification is pinned down, since A's loss of its kind may be announced as
    // well.
    EXPECT_EQ(changed.back(), named(list, "B").get());
}

TEST_F(SuperPresetManagerTest, RenameRemoveDuplicateAndCreate) {
    writePreset(user() / "JPG", "A", 1, false);
    writePreset(user() / "RAW", "B", 3, false);
    writePreset(builtIn(), "Built", 4, true);
    auto m = manager();
    auto a = named(m->superPresets(), "A");

    // A name in use and an empty name are both refused, and a refusal must leave the name and the
    // file as they were.
    EXPECT_FALSE(m->renameSuperPreset(a, "B"));
    EXPECT_FALSE(m->renameSuperPreset(a, ""));
    EXPECT_EQ(a->displayName(), "A");
    EXPECT_TRUE(fs::exists(user() / "JPG" / "A.gwsp"));
    // Renaming moves the file within its kind's folder, so no file stays behind under the old name
    // to be loaded as a second preset.
    EXPECT_TRUE(m->renameSuperPreset(a, "C"));
    EXPECT_TRUE(fs::exists(user() / "JPG" / "C.gwsp"));
    EXPECT_FALSE(fs::exists(user() / "JPG" / "A.gwsp"));

    // The copy starts with kind 0 and is stored at the top of the user folder. Had it kept kind 1,
    // it would have competed with its source, which must still have that kind afterwards.
    m->duplicateSuperPreset(a);
    auto copy = named(m->superPresets(), "C_copy");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->imageExtention(), 0u);
    EXPECT_TRUE(fs::exists(user() / "C_copy.gwsp"));
    EXPECT_EQ(a->imageExtention(), 1u);

    // A built-in preset cannot be removed, and the result is the same false as for a name that
    // nobody has.
    EXPECT_FALSE(m->removeSuperPresetWithName("Built"));
    EXPECT_FALSE(m->removeSuperPresetWithName("nobody"));
    EXPECT_TRUE(m->removeSuperPresetWithName("B"));
    EXPECT_FALSE(fs::exists(user() / "RAW" / "B.gwsp"));
    EXPECT_FALSE(named(m->superPresets(), "B"));

    auto made = m->createSuperPresetWithName("Made", {GWSuperParameter::parameterWithName("S", 0, 100, 50, "")});
    ASSERT_TRUE(made);
    EXPECT_EQ(named(m->superPresets(), "Made"), made);
    // Read back from disk without a call to save(), which shows that creating a preset also writes
    // it.
    auto reread = GWSuperPreset::initWithPath((user() / "Made.gwsp").string());
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->superParameters().size(), 1u);
}

TEST_F(SuperPresetManagerTest, FaceAreaPercentDefaultAndStoredSinglePrecision) {
    auto m = manager();
    EXPECT_EQ(m->faceAreaPercent(), 0.08);
    m->setFaceAreaPercent(0.1);
    // Setting takes 0.00001 off before storing, so 0.1 is kept as 0.09999. The getter passes the
    // value through single precision, hence the casts, while the defaults file still holds the
    // full double.
    EXPECT_EQ(m->faceAreaPercent(), static_cast<double>(static_cast<float>(0.1 - 0.00001)));
    UserDefaults reread(scratch_.path() / "defaults.plist");
    EXPECT_DOUBLE_EQ(reread.doubleForKey(kGWSuperPresetManagerFaceAreaPercentKey), 0.1 - 0.00001);
}

TEST_F(SuperPresetManagerTest, ForcedValuesFollowTheCameraModelAndDieWithTheManager) {
    // No model, an empty one and an unknown one all mean that nothing is forced.
    EXPECT_TRUE(GWSuperPresetManager::forcedParamsValuesForCameraModel(std::nullopt).empty());
    EXPECT_TRUE(GWSuperPresetManager::forcedParamsValuesForCameraModel("").empty());
    EXPECT_TRUE(GWSuperPresetManager::forcedParamsValuesForCameraModel("No Such Camera 9000").empty());
    // Every model of the shipped list maps to the numbers under its entries' "value".
    auto list = GWSuperPresetManager::cameraModelSuperPresetModifersPlist();
    ASSERT_TRUE(list && list->isDictionary());
    ASSERT_GT(list->size(), 0u);
    // The expected map is rebuilt from the property list itself, which goes from model to
    // parameter identifier to an entry with a "value", so changes to the shipped numbers need no
    // change here.
    for (const auto& [model, entries] : *list->dictionary()) {
        GWParametersValues expected;
        for (const auto& [id, entry] : *entries.dictionary()) expected[id] = entry["value"].toDouble();
        EXPECT_EQ(GWSuperPresetManager::forcedParamsValuesForCameraModel(model), expected) << model;
    }

    const std::string model = list->dictionary()->begin()->first;
    writePreset(builtIn(), "Jpg", 1, true, {{"GWA_x", 3}});
    auto m = manager();
    auto preset = m->superPresets().front();
    // The one value is the GWA_x written above. It is the baseline that has to return once the
    // manager is gone.
    EXPECT_EQ(preset->properParametersValues().size(), 1u);
    // The preset was handed out before the model was set, so this also checks that forced values
    // reach presets already in use. They come back rounded to single precision, hence the casts
    // below.
    m->setCameraModel(model);
    auto values = preset->properParametersValues();
    for (const auto& [id, v] : GWSuperPresetManager::forcedParamsValuesForCameraModel(model))
        EXPECT_EQ(values[id], static_cast<double>(static_cast<float>(v))) << id;
    // The test still holds the preset, which therefore outlives its manager and must work without
    // it, falling back to its own single value.
    m.reset();
    EXPECT_EQ(preset->properParametersValues().size(), 1u);
}

TEST_F(SuperPresetManagerTest, ConcurrentFirstRequestsLoadOnce) {
    // P0 has kind 1 and the other five have kind 0; with the built-in preset that makes the seven
    // expected below.
    for (int i = 0; i < 6; ++i) writePreset(user() / "JPG", "P" + std::to_string(i), i == 0 ? 1 : 0, false);
    writePreset(builtIn(), "Built", 1, true);
    for (int round = 0; round < 5; ++round) {
        // A new manager each round, because only the first request to a manager can race to load
        // the list.
        auto m = manager();
        std::atomic<bool> go{false};
        // Each vector is written by one thread and read only after both joins, so neither needs a
        // lock. The atomic flag holds the threads back until both exist, which brings their
        // requests close together.
        std::vector<GWSuperPresetPtr> first, second;
        std::thread t1([&] {
            while (!go) {}
            first = m->superPresets();
        });
        std::thread t2([&] {
            while (!go) {}
            second = m->superPresets();
        });
        go = true;
        t1.join();
        t2.join();
        EXPECT_EQ(first.size(), 7u);
        // Compares pointers, not names: loading twice would make separate objects and fail here
        // even with equal lists.
        EXPECT_EQ(first, second);
    }
}

TEST_F(SuperPresetManagerTest, FolderWalkIsSortedAndSkipsSymlinkedFolders) {
    writePreset(user() / "b", "z", 0, false);
    writePreset(user() / "a", "y", 0, false);
    writePreset(user(), "x", 0, false);
    // The link points back at the folder being walked, so following it would find the same presets
    // again under loop.
    fs::create_directory_symlink(user(), user() / "loop");
    const auto paths = GWSuperPresetManager::getAllPresetsPathsInFolder(user());
    // The order is that of the full paths, not of the file names: a/y comes before b/z, and x.gwsp
    // is last.
    EXPECT_EQ(paths, (std::vector<std::string>{(user() / "a" / "y.gwsp").string(), (user() / "b" / "z.gwsp").string(),
                                               (user() / "x.gwsp").string()}));
    EXPECT_TRUE(GWSuperPresetManager::getAllPresetsPathsInFolder(scratch_.path() / "missing").empty());
}

TEST_F(SuperPresetManagerTest, BundledPresetsServeEveryKindAndRestAtTheirDefaultState) {
    // Shipped presets are combined with a scratch user folder that is still empty, so no user
    // preset can take a kind away from them.
    auto m = GWSuperPresetManager::create({user(), GWSuperPresetManager::defaultFolders().builtInFolder}, defaults_);
    struct Case {
        const char* extension;
        bool raw, phone;
        uint64_t kind;
    } cases[] = {{"jpg", false, false, 1}, {"heic", false, true, 2}, {"CR2", true, false, 3}, {"png", false, false, 4}};
    // A set of pointers, so a final size of 4 proves that no preset serves two of the kinds.
    std::set<GWSuperPresetPtr> chosen;
    for (const auto& c : cases) {
        auto preset = m->superPresetForFileExtention(c.extension, c.raw, c.phone, m->faceAreaPercent());
        ASSERT_TRUE(preset) << c.extension;
        EXPECT_EQ(preset->imageExtention(), c.kind);
        EXPECT_TRUE(preset->isMainBundlePreset());
        chosen.insert(preset);
        const auto state = preset->defaultStateParameter()->parametersValues();
        EXPECT_FALSE(state.empty());
        EXPECT_FALSE(preset->faceStateParameter()->parametersValues().empty());
        ASSERT_FALSE(preset->superParameters().empty());
        for (const auto& slider : preset->superParameters()) {
            EXPECT_LT(slider->minValue(), slider->maxValue());
            // At rest a slider stands halfway between its limits, for example at 50 in a range of
            // 0 to 100.
            EXPECT_EQ(slider->value(), (slider->minValue() + slider->maxValue()) / 2);
            EXPECT_TRUE(slider->paramsValuesListForKey(kGWSPresetMinParamsKey));
            EXPECT_TRUE(slider->paramsValuesListForKey(kGWSPresetMaxParamsKey));
        }
        // With no camera model nothing is forced, and the choice above has left face mode off, so
        // the values in effect must equal the default state exactly.
        m->setCameraModel(std::nullopt);
        EXPECT_EQ(preset->properParametersValues(), state) << c.extension;
    }
    EXPECT_EQ(chosen.size(), 4u);
    // Nothing was written into the user folder.
    EXPECT_TRUE(GWSuperPresetManager::getAllPresetsPathsInFolder(user()).empty());
}

TEST(BundledSuperPresets, EveryIdentifierOfABuiltEffectNamesOneOfItsParameters) {
    // Both groups have to be registered first: the check further down asks the class registry
    // which effects exist, and skips those it does not know.
    GWRegisterEnhancementGroupsI();
    GWRegisterEnhancementGroupsIIClasses();
    const auto known = GWLayer::quenmoreLayer(neutralCamData())->parametersValuesDic();
    ASSERT_FALSE(known.empty());
    const auto folder = GWSuperPresetManager::defaultFolders().builtInFolder;
    const auto paths = GWSuperPresetManager::getAllPresetsPathsInFolder(folder);
    ASSERT_EQ(paths.size(), 4u);
    // Only the identifiers matter from here on. The values come along because the map type holds
    // them, and an identifier that occurs again simply overwrites the earlier value.
    GWParametersValues everything = GWSuperPresetManager::forcedParamsValuesForCameraModel("Canon EOS 30D");
    for (const auto& path : paths) {
        auto preset = GWSuperPreset::initWithPath(path);
        ASSERT_TRUE(preset);
        // Plain pointers borrowed from the preset, which stays alive for the whole loop body.
        for (auto* state : {preset->defaultStateParameter().get(), preset->faceStateParameter().get()})
            for (const auto& [id, v] : state->parametersValues()) everything[id] = v;
        for (const auto& slider : preset->superParameters())
            for (const auto& list : slider->paramsValuesParameters())
                for (const auto& [id, v] : list->parametersValues()) everything[id] = v;
    }
    size_t checked = 0;
    for (const auto& [id, v] : everything) {
        // The effect is the part before the first underscore:
        // "GWFaceProcessingEyesEffect_Exposure" gives "GWFaceProcessingEyesEffect". Without an
        // underscore the whole identifier is used.
        const std::string effect = id.substr(0, id.find('_'));
        // Effects of groups that are not built yet cannot be checked.
        if (!ArchiveClassRegistry::shared().contains(effect)) continue;
        ++checked;
        EXPECT_TRUE(known.count(id)) << id;
    }
    // Guards against an empty success: if the registry knew none of the effects, the loop would
    // skip every identifier and report nothing.
    EXPECT_GT(checked, 10u);
}

}  // namespace
}  // namespace gw
