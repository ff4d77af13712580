/*
 * Checks a user preset's life on disk: opening, saving, renaming, copying and the favourite mark.
 * The fixture gives each test its own folder and its own defaults store, and the presets a test
 * opens share that store. Parameters, description and name belong to the preset and its file,
 * while the mark lives in the defaults under the preset's hash, so it has to be moved whenever the
 * hash changes. Failures are read from the returned value, the error and what is left in the
 * folder.
 */
#include <gtest/gtest.h>

#include "app/GWPreset.h"
#include "platform/file_io.h"
#include "platform/keyed_archive.h"
#include "preset_test_support.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

class UserPresetTest : public ::testing::Test {
protected:
    // The name carries its extension. A file that does not exist is no failure: the tests start
    // from a new preset this way and open the same name again to read back what was saved.
    std::shared_ptr<GWPreset> open(const std::string& name) {
        return GWPreset::initWithPath((scratch_.path() / name).string(), defaults_);
    }
    // Archives a root directly, without going through GWPreset, so a test can store layouts that
    // the class would not write itself. A failed ASSERT here leaves only this helper; the calling
    // test goes on.
    void writeArchive(const std::string& name, const Value& root) {
        ASSERT_FALSE(writeFileAtomically(scratch_.path() / name, KeyedArchiver::archivedData(ArchiveItem(root))).has_value());
    }

    ScratchFolder scratch_;
    // Must stay below scratch_: members are built in the order of declaration, and this one needs
    // the folder's path.
    UserDefaults defaults_{scratch_.path() / "defaults.plist"};
};

TEST_F(UserPresetTest, SavedParametersAndDescriptionReadBack) {
    auto preset = open("Warm.gwp");
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->name(), "Warm");
    EXPECT_EQ(preset->amount, 100.0);
    // Set before the description, since the save that follows has to carry both to the file.
    preset->setParameters({{"GWToneGroup", {{"GWToneEffect_Exposure", 12.5}}}});
    preset->setPresetDescription("for evenings");  // saves
    auto again = open("Warm.gwp");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->parameters(), preset->parameters());
    EXPECT_EQ(again->presetDescription(), "for evenings");
    EXPECT_TRUE(again->isEqual(*preset));
}

TEST_F(UserPresetTest, SaveWithoutAPathWritesNothing) {
    auto preset = GWPreset::initWithPath("", defaults_);
    ASSERT_TRUE(preset);
    EXPECT_TRUE(preset->save());
    // The defaults file would lie in this folder too, so an empty folder also shows that nothing
    // was written there.
    EXPECT_TRUE(fs::is_empty(scratch_.path()));
}

TEST_F(UserPresetTest, AnUnreadableFileFailsAndStays) {
    ASSERT_FALSE(writeFileAtomically(scratch_.path() / "Broken.gwp", ValueData{'n', 'o', 'p', 'e'}).has_value());
    EXPECT_FALSE(open("Broken.gwp"));
    EXPECT_TRUE(fs::exists(scratch_.path() / "Broken.gwp"));
}

TEST_F(UserPresetTest, AnOlderLayoutOpensWithoutParametersAndIsNeverDeleted) {
    // The parameters entry is an array where setParameters works with groups of named values. It
    // is read as no parameters, while the description beside it still comes through.
    writeArchive("Old.gwp", Value(ValueDictionary{{kGWPresetParametersKey, Value(ValueArray{1.0, 2.0})},
                                                  {kGWPresetDescriptionKey, "kept"}}));
    const auto before = fs::file_size(scratch_.path() / "Old.gwp");
    auto preset = open("Old.gwp");
    ASSERT_TRUE(preset);
    EXPECT_TRUE(preset->parameters().empty());
    EXPECT_EQ(preset->presetDescription(), "kept");
    ASSERT_TRUE(fs::exists(scratch_.path() / "Old.gwp"));
    EXPECT_EQ(fs::file_size(scratch_.path() / "Old.gwp"), before);
}

TEST_F(UserPresetTest, TheFavouriteMarkFollowsParameterAndNameChanges) {
    auto preset = open("Fav.gwp");
    preset->setParameters({{"G", {{"G_a", 1}}}});
    preset->setFavorite(true);
    const auto oldHash = preset->hash();
    preset->setParameters({{"G", {{"G_a", 2}}}});
    // The changed hash is what gives the next check its meaning: the mark is looked up by hash, so
    // setParameters has to carry it over to the new key or it would be lost.
    EXPECT_NE(preset->hash(), oldHash);
    EXPECT_TRUE(preset->favorite());
    preset->setName("Other");
    EXPECT_TRUE(preset->favorite());
    EXPECT_NE(preset->description().find("name: Other ::: favorite: YES"), std::string::npos);
    // Kept in the defaults under "%lu" of the hash.
    EXPECT_TRUE(defaults_.objectForKey(kGWPresetFavoriteKey)[std::to_string(preset->hash())].toBool());
}

TEST_F(UserPresetTest, RenamingPicksAFreeNameAndMovesTheFile) {
    auto preset = open("Mine.gwp");
    preset->setParameters({{"G", {{"G_a", 1}}}});
    // Writes the file first, so that the renaming has something to move.
    ASSERT_TRUE(preset->save());
    preset->setFavorite(true);
    // A file named exactly "Look" (no extension) takes the name; a folder "Look 2" does not.
    ASSERT_FALSE(writeFileAtomically(scratch_.path() / "Look", ValueData{'x'}).has_value());
    fs::create_directories(scratch_.path() / "Look 2");
    // A variable and not a literal, because setName writes the name it settled on back into it:
    // "Look" goes in and "Look 2" comes out.
    std::string name = "Look";
    GWError error;
    ASSERT_TRUE(preset->setName(name, &error)) << error.description;
    EXPECT_EQ(name, "Look 2");
    EXPECT_EQ(preset->name(), "Look 2");
    // The folder "Look 2" is not a file, but the preset goes to "Look 2.gwp" beside it.
    EXPECT_EQ(preset->path(), (scratch_.path() / "Look 2.gwp").string());
    EXPECT_TRUE(fs::exists(scratch_.path() / "Look 2.gwp"));
    EXPECT_FALSE(fs::exists(scratch_.path() / "Mine.gwp"));
    EXPECT_TRUE(preset->favorite());
}

TEST_F(UserPresetTest, CopyingOntoAnExistingFileIsANameConflict) {
    auto a = open("A.gwp");
    ASSERT_TRUE(a->save());
    ASSERT_FALSE(writeFileAtomically(scratch_.path() / "B.gwp", ValueData{'x'}).has_value());
    GWError error;
    EXPECT_FALSE(a->copyToPath((scratch_.path() / "B.gwp").string(), false, &error));
    EXPECT_EQ(error.domain, "com.kestrova.quenmore");
    EXPECT_EQ(error.code, -1);
    EXPECT_EQ(error.description, "Preset name conflict");
    // A folder at the destination is not a conflict: the copy itself fails.
    fs::create_directories(scratch_.path() / "C.gwp");
    // Cleared so that the domain left by the first conflict cannot decide the check on the second
    // failure.
    error = {};
    EXPECT_FALSE(a->copyToPath((scratch_.path() / "C.gwp").string(), false, &error));
    EXPECT_NE(error.domain, "com.kestrova.quenmore");
    // A free destination: the copy keeps the old file unless asked to remove it.
    EXPECT_TRUE(a->copyToPath((scratch_.path() / "D.gwp").string(), false, &error));
    // After the copy the preset stands for the new file, although the old one is still there.
    EXPECT_EQ(a->name(), "D");
    EXPECT_TRUE(fs::exists(scratch_.path() / "A.gwp"));
}

}  // namespace
}  // namespace gw
