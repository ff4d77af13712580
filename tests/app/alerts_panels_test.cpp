/*
 * Checks the application's alerts, file panels, mail, logging and folders without showing a
 * window. PresenterScope supplies a presenter that records each request; alerts are answered with
 * buttonToPress, while the panels stay open until the test calls pendingExport or pendingOpen with
 * an answer. The tests then compare the recorded texts and requests, and the values handed back to
 * the caller. The sound manager, the logger and the files manager are shared objects, so tests
 * that change their settings have to tidy up at the end.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/GWExportBatch.h"
#include "app/GWFilesManager.h"
#include "app/GWGlintwellAlerts.h"
#include "app/GWGlintwellHelpers.h"
#include "app/GWSoundManager.h"
#include "app_test_support.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/property_list.h"
#include "platform/services/GWAnalytics.h"
#include "platform/services/GWLogger.h"
#include "preset_test_support.h"

namespace gw {
namespace {

using testing::PresenterScope;
using testing::RecordingSoundPlayer;
using testing::ScratchFolder;

// Runs the question in both forms and presses each button in turn, since the same position means
// different things in the two.
TEST(Alerts, TheQuitQuestionMapsItsButtons) {
    struct Case {
        bool withQuit;
        int64_t button;
        int64_t result;
    };
    // Buttons are counted from 0. With the quit button, position 1 is "Start Over"; without it the
    // row is one shorter and position 1 is "Save first", which gives GWAlertResultNone.
    const Case cases[] = {{true, 0, GWAlertResultQuit},       {true, 1, GWAlertResultStartOver},
                          {true, 2, GWAlertResultNone},       {false, 0, GWAlertResultStartOver},
                          {false, 1, GWAlertResultNone}};
    for (const auto& c : cases) {
        // A new scope on each pass leaves a single recorded alert, so at(0) below is the one from
        // this case.
        PresenterScope scope;
        scope.presenter->buttonToPress = c.button;
        EXPECT_EQ(GWGlintwellAlerts::showAlertWantStartOverWithQuitButton(c.withQuit), c.result)
            << c.withQuit << " " << c.button;
        const auto& alert = scope.presenter->alerts.at(0);
        EXPECT_EQ(alert.buttons.front(), c.withQuit ? "Quit anyway" : "Start Over");
        EXPECT_EQ(alert.buttons.back(), "Save first");
    }
}

// Only the quit question speaks of quitting, and the text speaks of as many photos as are open.
TEST(Alerts, TheQuestionNamesWhatHappensAndFitsThePhotoCount) {
    // The second argument is the number of photos: 1 has to give the singular wording and 3 the
    // plural, in the question that quits and in the one that does not.
    PresenterScope scope;
    GWGlintwellAlerts::showAlertWantStartOverWithQuitButton(true, 1);
    GWGlintwellAlerts::showAlertWantStartOverWithQuitButton(false, 3);
    const auto& a = scope.presenter->alerts;
    // An assertion that stops the test, because the lines below index into the list.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].messageText, "Are you sure you want to quit?");
    EXPECT_EQ(a[0].informativeText,
              "The photo was not saved and may be lost. Would you like to save or share it first?");
    EXPECT_EQ(a[1].messageText, "Are you sure you want to start over?");
    EXPECT_EQ(a[1].informativeText,
              "The photos were not saved and may be lost. Would you like to save or share them first?");
}

// Photos each written to disk since they last changed are not said to be unsaved; the
// question and its buttons stay.
TEST(Alerts, TheQuestionDoesNotCallSavedPhotosUnsaved) {
    // The third argument says the photos are already saved. It changes the informative text only:
    // the title and the buttons match those of the unsaved case.
    PresenterScope scope;
    GWGlintwellAlerts::showAlertWantStartOverWithQuitButton(true, 1, true);
    GWGlintwellAlerts::showAlertWantStartOverWithQuitButton(false, 3, true);
    const auto& a = scope.presenter->alerts;
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].messageText, "Are you sure you want to quit?");
    EXPECT_EQ(a[0].informativeText, "The photo was saved. Would you like to save or share it again?");
    EXPECT_EQ(a[0].buttons, (std::vector<std::string>{"Quit anyway", "Start Over", "Save first"}));
    EXPECT_EQ(a[1].informativeText, "The photos were saved. Would you like to save or share them again?");
    EXPECT_EQ(a[1].buttons, (std::vector<std::string>{"Start Over", "Save first"}));
}

// With no presenter to ask, the answer has to be the one that "Save first" and "Cancel" give, so
// that the caller neither quits, starts over nor processes part of the files.
TEST(Alerts, WithoutAPresenterTheNeutralAnswer) {
    setPanelPresenter(nullptr);
    EXPECT_EQ(GWGlintwellAlerts::showAlertWantStartOverWithQuitButton(true), GWAlertResultNone);
    EXPECT_EQ(GWGlintwellAlerts::showAlertTooManyFilesForProcessing(), GWAlertResultNone);
}

TEST(Alerts, TooManyFiles) {
    PresenterScope scope;
    // Position 1 is "Process Partially" and position 0 is "Cancel"; both answers are tried within
    // one scope, so alerts[0] belongs to the first call.
    scope.presenter->buttonToPress = 1;
    EXPECT_EQ(GWGlintwellAlerts::showAlertTooManyFilesForProcessing(), GWAlertResultProcessPartially);
    EXPECT_EQ(scope.presenter->alerts[0].buttons, (std::vector<std::string>{"Cancel", "Process Partially"}));
    scope.presenter->buttonToPress = 0;
    EXPECT_EQ(GWGlintwellAlerts::showAlertTooManyFilesForProcessing(), GWAlertResultNone);
}

// Each photo named once: a render's failure names its photo itself, a write's names the file
// written.
TEST(Alerts, PhotosThatCannotBeExportedAreNamedOnceWithWhy) {
    PresenterScope scope;
    // The first error text already begins with the photo's name and is shown as it is. The second
    // begins with the path written to, so the photo's file name goes in front: "beach.jpg:
    // /out/beach.jpg: ...". Both failures share one alert, a line each.
    GWGlintwellAlerts::showAlertPhotosCannotBeExported(
        {{"/photos/IMG_5952.CR2", {"d", 5, "IMG_5952.CR2 cannot be enhanced: this file made the decoder fail"}},
         {"/photos/beach.jpg", {"d", 2, "/out/beach.jpg: No such file or directory"}}});
    ASSERT_EQ(scope.presenter->alerts.size(), 1u);
    EXPECT_EQ(scope.presenter->alerts[0].informativeText,
              "IMG_5952.CR2 cannot be enhanced: this file made the decoder fail\n"
              "beach.jpg: /out/beach.jpg: No such file or directory");
}

TEST(Alerts, ArgumentsAreFilledInAfterTheLookupAndNeverReadAsFormats) {
    PresenterScope scope;
    // The argument is made of format specifiers on purpose. If the finished text were run through
    // a formatter again, they would be read as conversions with no arguments behind them; they
    // have to come out letter for letter, in the title and in the longer text.
    GWGlintwellAlerts::showAllertNotSupportExtension("%s%n%@");
    GWGlintwellAlerts::showAlertReinstalPluginForApp("Lightroom");
    GWGlintwellAlerts::showAlertInstallPluginNeedLocateApp("Glintwell");
    const auto& a = scope.presenter->alerts;
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].messageText, "This %s%n%@ is not supported");
    EXPECT_EQ(a[0].informativeText,
              "We will add more %s%n%@ formats in the future, but in the meantime, you can export to multiple JPGs or "
              "TIFFs and import those into Glintwell.");
    EXPECT_EQ(a[1].messageText,
              "A new version of the Lightroom plug-in is now available. Your plug-ins will be updated automatically.");
    EXPECT_EQ(a[2].messageText, "To install Glintwell as plug-in the system needs to locate supported software.");
}

TEST(Alerts, TheAttentionSoundPrecedesTheAlertsThatAskForIt) {
    auto player = std::make_shared<RecordingSoundPlayer>();
    auto& sounds = GWSoundManager::sharedManager();
    // The sound manager outlives this test, so its setting is noted here and put back at the end.
    // Sounds are switched on meanwhile, so that a user's setting cannot silence the alerts under
    // test.
    const bool wasDisabled = sounds.settingSoundsDisabled();
    sounds.setSettingSoundsDisabled(false);
    sounds.setPlayer(player);
    PresenterScope scope;
    GWGlintwellAlerts::showAlertSourceNotAvailable();
    GWGlintwellAlerts::showAlertReinstalPluginForApp("x");  // no sound
    GWGlintwellAlerts::showAlertLessThanMinimumSize();
    // Three alerts but two sounds: the plug-in alert in the middle adds none.
    EXPECT_EQ(player->played, (std::vector<std::string>{"Attention", "Attention"}));
    // Gives the shared manager a fresh player, so that later sounds are not added to this test's
    // record.
    sounds.setPlayer(std::make_shared<RecordingSoundPlayer>());
    sounds.setSettingSoundsDisabled(wasDisabled);
}

TEST(ExportDialog, OnePhotoProposesItsNameSeveralAskForAFolder) {
    PresenterScope scope;
    auto& p = *scope.presenter;
    // Starts at -1, so a completion that never ran cannot pass for a real answer.
    int64_t result = -1, depth = -1;
    std::string url, type;
    // Captures the locals by reference and is called later, from pendingExport, so the locals have
    // to outlive each answer. The folder and the image properties are ignored.
    auto completion = [&](int64_t r, const std::string& u, const std::string&, const std::string& t, int64_t d,
                          const Value&) {
        result = r, url = u, type = t, depth = d;
    };

    GWGlintwellHelpers::showExportDialogWithPaths({"/x/holiday.jpg"}, completion);
    ASSERT_EQ(p.exportRequests.size(), 1u);
    EXPECT_FALSE(p.exportRequests[0].chooseFolder);
    // The proposed name drops the extension of "holiday.jpg", since the type chosen in the panel
    // decides which one the file gets.
    EXPECT_EQ(p.exportRequests[0].nameFieldValue, "holiday");
    // The flag is up from the request until the answer arrives, not just during the call that
    // opens the panel.
    EXPECT_TRUE(GWGlintwellHelpers::isSavePanelShowed());
    // The answer names a type but sets no depth; the 16 expected below goes with TIFF, as the 8 at
    // the end of the test goes with JPEG.
    p.pendingExport({kGWModalResponseOK, "/out/holiday.tiff", "/out", "public.tiff"});
    EXPECT_FALSE(GWGlintwellHelpers::isSavePanelShowed());
    EXPECT_EQ(result, kGWModalResponseOK);
    EXPECT_EQ(url, "/out/holiday.tiff");
    EXPECT_EQ(type, "public.tiff");
    EXPECT_EQ(depth, 16);

    // With no path to take a name from, the panel proposes "Untitled".
    GWGlintwellHelpers::showExportDialogWithPaths({}, completion);
    EXPECT_EQ(p.exportRequests[1].nameFieldValue, "Untitled");
    // A result left at its defaults counts as a cancelled panel.
    p.pendingExport({});
    EXPECT_EQ(result, kGWModalResponseCancel);

    GWGlintwellHelpers::showExportDialogWithPaths({"/x/a.jpg", "/x/b.jpg"}, completion);
    EXPECT_TRUE(p.exportRequests[2].chooseFolder);
    EXPECT_EQ(p.exportRequests[2].prompt, "Save");
    EXPECT_FALSE(p.exportRequests[2].canSelectHiddenExtension);
    // For several photos the address handed back is the chosen folder itself, not a file in it.
    p.pendingExport({kGWModalResponseOK, "/out", "/", "public.jpeg"});
    EXPECT_EQ(depth, 8);
}

TEST(OpenPanel, FiltersToTheDocumentTypesAndHandsBackThePaths) {
    PresenterScope scope;
    std::vector<std::optional<std::vector<std::string>>> answers;
    GWGlintwellHelpers::showAndHandleChooseFilesPanelHandler([&](auto paths) { answers.push_back(paths); });
    const auto& request = scope.presenter->openRequests.at(0);
    EXPECT_TRUE(request.allowsMultipleSelection);
    EXPECT_FALSE(request.canChooseDirectories);
    // These extensions must be among the allowed ones; the list may hold more.
    for (const char* ext : {"jpg", "jpeg", "png", "tif", "tiff", "dng", "cr2", "nef", "heic", "webp"})
        EXPECT_NE(std::find(request.allowedFileTypes.begin(), request.allowedFileTypes.end(), ext),
                  request.allowedFileTypes.end())
            << ext;
    EXPECT_TRUE(GWGlintwellHelpers::isOpenPanelShowed());
    // The paths are out of alphabetical order on purpose: the handler has to receive them as the
    // panel gave them, not sorted.
    scope.presenter->pendingOpen(std::vector<std::string>{"/b.jpg", "/a.jpg"});
    EXPECT_FALSE(GWGlintwellHelpers::isOpenPanelShowed());
    GWGlintwellHelpers::showAndHandleChooseFilesPanelHandler([&](auto paths) { answers.push_back(paths); });
    // A cancelled panel still calls the handler, with no value instead of an empty list, so the
    // caller can tell the two apart.
    scope.presenter->pendingOpen(std::nullopt);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], (std::vector<std::string>{"/b.jpg", "/a.jpg"}));
    EXPECT_FALSE(answers[1]);
}

TEST(TellFriend, ComposesOneMailWithTheApplicationsName) {
    PresenterScope scope;
    GWGlintwellHelpers::tellFriendAction();
    ASSERT_EQ(scope.presenter->mails.size(), 1u);
    EXPECT_EQ(scope.presenter->mails[0].first, "I've found a cool automatic photo enhancement tool, check it out.");
    EXPECT_NE(scope.presenter->mails[0].second.find("Glintwell"), std::string::npos);
    // The placeholder in the mail's text has to be replaced by the application's name, not sent
    // along with it.
    EXPECT_EQ(scope.presenter->mails[0].second.find("<AppName>"), std::string::npos);
}

TEST(LoggerSetup, TheLogGoesToTheGroupContainerAndRotates) {
    GWGlintwellHelpers::setupLogger();
    EXPECT_EQ(GWGlintwellHelpers::applicationGroupIdentifier(), "group.com.kestrova.glintwell");
    const auto log = paths::groupContainerDirectory() / "Logs" / "Log.log";
    EXPECT_EQ(GWLogger::instance().outputPath(), log.string());
    // The test home stands in for the user's data folder.
    const char* data = std::getenv("XDG_DATA_HOME");
    // Stops the test when the variable is not set, because building a path from a null pointer is
    // undefined.
    ASSERT_TRUE(data);
    EXPECT_EQ(log, std::filesystem::path(data) / "group.com.kestrova.glintwell" / "Logs" / "Log.log");
    EXPECT_TRUE(GWAnalytics::isLoggingEvents());
    GWLOG(kGWLogLevelInfo, "%s", "set-up check");
    EXPECT_TRUE(std::filesystem::exists(log));

    // A small limit rotates the file instead of letting it grow.
    ScratchFolder scratch;
    ScratchFolder configFolder;
    const auto config = configFolder.path() / "GWLoggerConfig.plist";
    // The call returns something that tests true on failure, hence ASSERT_FALSE for a file that
    // was written.
    ASSERT_FALSE(PropertyList::writeFile(config, Value(ValueDictionary{{"MaximumFileSize", 4096}, {"MaximumFiles", 2}}),
                                         PropertyList::Format::XML));
    GWLogger::instance().setConfigPath(config.string());
    GWLogger::instance().setOutputPath((scratch.path() / "Log.log").string());
    // Each line is about 40 characters, so 200 of them make some 8,000 bytes, nearly twice the
    // 4096 allowed. The log therefore has to rotate at least once: Log.log stays within the limit
    // and older lines move to Log.1.log.
    for (int i = 0; i < 200; ++i) GWLOG(kGWLogLevelInfo, "line %d of a log that outgrows its limit", i);
    EXPECT_LE(std::filesystem::file_size(scratch.path() / "Log.log"), 4096u);
    EXPECT_TRUE(std::filesystem::exists(scratch.path() / "Log.1.log"));
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "Log.3.log"));
    // The limits and the analytics switch belong to the whole process, so they are reset here to
    // keep the small limit out of later tests.
    setLogRotation(kGWLogDefaultMaxBytes, kGWLogDefaultMaxFiles);
    GWAnalytics::logEvents(false);
    setLogOutputPath("");
}

TEST(FilesManager, TheEntitiesFolderComesBackWhenDeleted) {
    auto& files = GWFilesManager::sharedManager();
    // Asking for the path also makes the folder, which is why it exists right after the call and
    // again after being deleted below.
    const std::string entities = files.entitiesDirectoryPath();
    EXPECT_TRUE(std::filesystem::is_directory(entities));
    EXPECT_EQ(std::filesystem::path(entities), std::filesystem::path(files.applicationFilesDirectoryPath()) / "Entities");
    std::filesystem::remove_all(entities);
    EXPECT_EQ(files.entitiesDirectoryPath(), entities);
    EXPECT_TRUE(std::filesystem::is_directory(entities));

    const auto app = files.applicationFilesDirectoryPath();
    EXPECT_EQ(std::filesystem::path(app).filename(), "com.kestrova.glintwell");
    // Both levels are created by one call, and the path returned is the application's folder
    // joined with the relative one.
    const auto made = files.createDirectoryAtApplicationsDirectoryPath("Sub/Folder");
    EXPECT_EQ(made, (std::filesystem::path(app) / "Sub/Folder").string());
    EXPECT_TRUE(std::filesystem::is_directory(made));
}

}  // namespace
}  // namespace gw
