/*
 * The sound tests give a manager a recording player, so the names it is asked to play can be
 * compared without any audio. The analytics tests point the log at a scratch file, send events
 * through the helper, then parse the logged lines back into rows of five strings. Log path, event
 * logging and both plug-in modes outlive a single test, so the fixture puts them back when each
 * test ends.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/GWAppMode.h"
#include "app/GWGAHelper.h"
#include "app/GWSoundManager.h"
#include "app_test_support.h"
#include "platform/log.h"
#include "platform/services/GWAnalytics.h"
#include "platform/services/GWSPluginModeManager.h"
#include "preset_test_support.h"

namespace gw {
namespace {

using testing::RecordingSoundPlayer;
using testing::ScratchFolder;

TEST(SoundManager, TheSwitchSilencesAllThreeSoundsAndIsWrittenThrough) {
    ScratchFolder scratch;
    UserDefaults defaults(scratch.path() / "group.plist");
    // Stored before the manager is built, so the first check covers a value found in the defaults,
    // not one set through the manager.
    defaults.setBool(kGWGlintwellSoundsDisabled, true);
    auto player = std::make_shared<RecordingSoundPlayer>();
    GWSoundManager manager(defaults, player);
    EXPECT_TRUE(manager.settingSoundsDisabled());
    manager.playDropSound();
    manager.playCompleteSound();
    manager.playAttentionSound();
    EXPECT_TRUE(player->played.empty());

    manager.setSettingSoundsDisabled(false);
    // A second UserDefaults over the same file shows that the change left the first object; asking
    // `defaults` again would not prove that.
    EXPECT_FALSE(UserDefaults(scratch.path() / "group.plist").boolForKey(kGWGlintwellSoundsDisabled));
    manager.playDropSound();
    manager.playCompleteSound();
    manager.playAttentionSound();
    EXPECT_EQ(player->played, (std::vector<std::string>{"Digital Bell", "Complete", "Attention"}));
}

TEST(SoundManager, AbsentSwitchMeansSoundsOn) {
    ScratchFolder scratch;
    UserDefaults defaults(scratch.path() / "group.plist");
    GWSoundManager manager(defaults, std::make_shared<RecordingSoundPlayer>());
    EXPECT_FALSE(manager.settingSoundsDisabled());
}

TEST(SoundManager, TheThreeSoundsShipAsShortWaveFiles) {
    for (const char* name : {kGWDropSoundName, kGWCompleteSoundName, kGWAttentionSoundName}) {
        auto file = GWSoundManager::soundFileNamed(name);
        // Asserted rather than expected because the result is dereferenced on the next line.
        ASSERT_TRUE(file) << name;
        std::ifstream in(*file, std::ios::binary);
        // A wave file starts with "RIFF", a four-byte size and "WAVE", hence the looks at offsets
        // 0 and 8. The zeroed buffer makes a file shorter than 12 bytes fail the comparison
        // instead of reading garbage.
        char header[12] = {};
        in.read(header, 12);
        EXPECT_EQ(std::string(header, 4), "RIFF") << name;
        EXPECT_EQ(std::string(header + 8, 4), "WAVE") << name;
        EXPECT_LT(std::filesystem::file_size(*file), 200u * 1024u) << name;
    }
    EXPECT_FALSE(GWSoundManager::soundFileNamed("No Such Sound"));
}

// Reads the analytics events that reached the log.
class AnalyticsTest : public ::testing::Test {
protected:
    AnalyticsTest() {
        setLogOutputPath(log_.string());
        GWAnalytics::logEvents(true);
    }
    // The body runs before the members are destroyed, so the log stops pointing into the scratch
    // folder while that member still exists. The two mode resets matter to later tests in the same
    // process, whose start events would otherwise name a plug-in.
    ~AnalyticsTest() override {
        GWAnalytics::logEvents(false);
        setLogOutputPath("");
        setPhotosExtensionMode(false);
        GWSPluginModeManager::sharedManager().configureWithArguments({});
    }
    // (screen, category, action, label, value) of every event so far.
    std::vector<std::vector<std::string>> events() const {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            auto at = line.find(kGWAnalyticsLogPrefix);
            if (at == std::string::npos) continue;
            // The JSON object's fields, in key order: action, category, label, scope, screen, value, version.
            auto field = [&](const std::string& key) {
                // The pattern is the key in quotes plus a colon, so the value begins key.size() +
                // 3 characters on: 8 for "value". Quoted text ends at the next quote, so it must
                // hold no escaped one; a number ends at a comma or brace. A missing key gives "?",
                // which differs from an empty label.
                auto k = line.find("\"" + key + "\":", at);
                if (k == std::string::npos) return std::string("?");
                auto v = k + key.size() + 3;
                if (line[v] == '"') return line.substr(v + 1, line.find('"', v + 1) - v - 1);
                return line.substr(v, line.find_first_of(",}", v) - v);
            };
            out.push_back({field("screen"), field("category"), field("action"), field("label"), field("value")});
        }
        return out;
    }

    // Must stay declared before log_, whose initializer calls path() on it.
    ScratchFolder scratch_;
    std::filesystem::path log_ = scratch_.path() / "Log.log";
};

TEST_F(AnalyticsTest, ExportingThreeJpegsToDiskSendsFormatQuantityWhere) {
    // Three paths of one format make one format event with the count 3, and "JPEG" is reported in
    // lower case. The quantity event carries its range in the label and 0 as its value.
    GWGAHelper::sendImageEdit({"/a/1.jpg", "/a/2.jpg", "/a/3.jpg"}, "disk", "JPEG");
    const auto e = events();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0], (std::vector<std::string>{"Image edit", "Export image_mac", "format", "jpeg", "3"}));
    EXPECT_EQ(e[1], (std::vector<std::string>{"Image edit", "Export image_mac", "quantity", "2-10 images", "0"}));
    EXPECT_EQ(e[2], (std::vector<std::string>{"Image edit", "Export image_mac", "where", "disk", "3"}));
}

TEST_F(AnalyticsTest, LoadingTwoKindsSendsOneFormatEventPerGroupThenTheQuantity) {
    const std::string cr2 = "/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!std::filesystem::exists(cr2)) GTEST_SKIP() << "rawtran-doc is not installed";
    // The jpg and the png share the "notraw" group, giving 2, while the camera file is counted
    // under its own extension, giving 1.
    GWGAHelper::sendWelcome({"/x/a.jpg", cr2, "/x/b.png"});
    const auto e = events();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0], (std::vector<std::string>{"Welcome", "Load image_mac", "format", "notraw", "2"}));
    EXPECT_EQ(e[1], (std::vector<std::string>{"Welcome", "Load image_mac", "format", "cr2", "1"}));
    EXPECT_EQ(e[2], (std::vector<std::string>{"Welcome", "Load image_mac", "quantity", "2-10 images", "0"}));
}

TEST_F(AnalyticsTest, NoPathsSendNothing) {
    GWGAHelper::sendWelcome({});
    GWGAHelper::sendImageEdit({}, "disk", "jpeg");
    EXPECT_TRUE(events().empty());
}

TEST_F(AnalyticsTest, TheStartEventNamesTheModeTheProgramRunsIn) {
    GWGAHelper::sendInit();  // standalone
    setPhotosExtensionMode(true);
    GWGAHelper::sendInit();
    // Photos mode is still on here, yet the third event is expected to say "lightroom": the
    // plug-in arguments take precedence.
    GWSPluginModeManager::sharedManager().configureWithArguments({"/p/a.tif", "-GWLightroomPluginOwner", "-GWPluginMode"});
    GWGAHelper::sendInit();
    const auto e = events();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0], (std::vector<std::string>{"Init", "Init_mac", "standalone", "", "0"}));
    EXPECT_EQ(e[1], (std::vector<std::string>{"Init", "Init_mac", "plugin", "photos", "0"}));
    EXPECT_EQ(e[2], (std::vector<std::string>{"Init", "Init_mac", "plugin", "lightroom", "0"}));
}

TEST_F(AnalyticsTest, FeedbackAndSwitchedOffLogging) {
    GWGAHelper::sendSendFeedback();
    GWAnalytics::logEvents(false);
    GWGAHelper::sendSendFeedback();
    const auto e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], (std::vector<std::string>{"Support", "support_mac", "send_feedback", "support", "0"}));
}

TEST(GAHelper, ActionNamesByNumber) {
    // The numbers 3 and 0 have no name and must give an empty string.
    const std::pair<int64_t, const char*> names[] = {{1, "standalone"}, {2, "plugin"}, {7, "format"}, {8, "quantity"},
                                                     {9, "where"},      {14, "send_feedback"}, {3, ""}, {0, ""}};
    for (const auto& [n, name] : names) EXPECT_EQ(GWGAHelper::GAActionFromActionType(n), name) << n;
    EXPECT_EQ(GWGAHelper::gaCategoryName("Init"), "Init_mac");
    EXPECT_EQ(GWGAHelper::appVersion(), "1.0.10(mac)");
}

}  // namespace
}  // namespace gw
