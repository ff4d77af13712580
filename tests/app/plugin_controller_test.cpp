// Plug-in mode's controller on real photos: Apply writes each result in place and tells the
// host "app_termination_ok"; Cancel, a read-only target, a photo that cannot be rendered and a
// cancelled render leave every file's bytes as they were and tell the host
// "app_termination_cancel" then "app_termination_ok". The host channel and the quit are
// recorded here; the session bus itself is tested with the GUI.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string_view>

#include "app/GWPluginController.h"
#include "app/GWIManager.h"
#include "app_test_support.h"
#include "export_test_support.h"
#include "image_manager_test_support.h"
#include "platform/imaging/image_source.h"
#include "platform/queue.h"
#include "platform/queue_wait_observer.h"
#include "platform/services/GWSPluginModeManager.h"
#include "platform/services/GWServices.h"
#include "platform/services/GWShareManager.h"
#include "../platform/test_sync.h"

namespace {

// A folder like a FAT volume behind FUSE, while a test asks for it: neither a swap of two names
// nor a rename that refuses to replace, nor hard links; and the first rename of a temporary onto
// one chosen name fails (the folder changed meanwhile).
std::atomic<bool> gFolderWithoutExchange{false};
std::string gFolderPath;
std::atomic<bool> gRenameOntoFails{false};
std::string gRenameOnto;

bool inFolderWithoutExchange(const char* path) {
    return gFolderWithoutExchange && std::string_view(path).starts_with(gFolderPath);
}

// While a test asks for it, the link that keeps a target's earlier file as the results go in
// place waits for the test to let it go.
std::string gHoldLinkOf;
std::atomic<bool> gLinkHeld{false};
std::atomic<gwtest::Gate*> gLinkGate{nullptr};

}  // namespace

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept {
    if (flags != 0 && inFolderWithoutExchange(to)) {
        errno = EINVAL;
        return -1;
    }
    return int(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}

extern "C" int link(const char* from, const char* to) noexcept {
    if (gwtest::Gate* gate = gLinkGate.load(); gate && gHoldLinkOf == from) {
        gLinkHeld = true;
        gate->pass();
    }
    if (inFolderWithoutExchange(to)) {
        errno = EPERM;
        return -1;
    }
    return int(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int rename(const char* from, const char* to) noexcept {
    if (inFolderWithoutExchange(to) && gRenameOnto == to && std::string_view(from).find(".tmp-") != std::string_view::npos &&
        gRenameOntoFails.exchange(false)) {
        errno = EIO;
        return -1;
    }
    return int(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

using namespace gw;
using gw::testing::ScratchHome;
namespace fs = std::filesystem;

namespace {

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts, while it lives, the main thread's waits on the entity storage's queue (which also
// carries whole-image writes, so a GUI thread waiting there stalls).
class StorageWaits {
public:
    StorageWaits() {
        count() = 0;
        setMainThreadWaitObserver([](const SerialQueue& queue) {
            if (queue.name() == "Entities storage operation queue") ++count();
        });
    }
    ~StorageWaits() { setMainThreadWaitObserver(nullptr); }
    StorageWaits(const StorageWaits&) = delete;
    StorageWaits& operator=(const StorageWaits&) = delete;
    static int& count() {
        static int waits = 0;
        return waits;
    }
};

// Records the receiver's calls.
class Receiver : public GWExportProgressUpdatable {
public:
    void updateProgress(uint64_t part, uint64_t parts) override {
        events.push_back("progress " + std::to_string(part) + "/" + std::to_string(parts));
    }
    void onExportStarted(GWExportManagable&) override { events.push_back("started"); }
    std::vector<std::string> events;
};

struct PluginFixture : ::testing::Test {
    ScratchHome home;
    std::shared_ptr<GWIManager> manager = GWIManager::create(gw::testing::freshStores(home.path()));
    std::shared_ptr<gw::testing::PresetDelegate> delegate = std::make_shared<gw::testing::PresetDelegate>();
    gw::testing::PresenterScope presenter;
    std::vector<std::string> posted;
    int terminations = 0;
    int willTerminate = 0;
    ObserverToken willTerminateToken;
    std::unique_ptr<GWSPluginModeManager> mode;
    std::shared_ptr<GWPluginController> controller;
    std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();

    PluginFixture() {
        manager->setDelegate(delegate);
        willTerminateToken = NotificationCenter::defaultCenter().addObserver(
            kGWApplicationWillTerminateNotification, nullptr, [this](const Notification&) { ++willTerminate; });
    }
    ~PluginFixture() override {
        NotificationCenter::defaultCenter().removeObserver(willTerminateToken);
        gw::testing::cancelAndWaitForImageManager(*manager);
        GWShareManager::writerQueue().sync([] {});
    }

    // A host launch with these photos (and the launcher's two flags).
    void launch(std::vector<std::string> arguments) {
        arguments.push_back("-GWLightroomPluginOwner");
        arguments.push_back("-GWPluginMode");
        mode = std::make_unique<GWSPluginModeManager>(arguments);
        GWPluginController::Environment environment;
        environment.postDistributedNotification = [this](const std::string& name) {
            EXPECT_TRUE(mainQueue().isCurrent());
            posted.push_back(name);
            return true;
        };
        environment.terminateApplication = [this] { ++terminations; };
        controller = GWPluginController::create(manager, environment, *mode);
        controller->setProgressUpdater(receiver);
    }
    // A copy of a real photo under the name the host gives it.
    fs::path hostCopy(const std::string& name, size_t photo = 0) {
        const fs::path target = home.path() / "work" / name;
        fs::create_directories(target.parent_path());
        fs::copy_file(gw::testing::facePhotos().at(photo), target, fs::copy_options::overwrite_existing);
        return target;
    }
    bool waitForQuit() {
        return mainQueue().runUntil([&] { return terminations > 0; }, std::chrono::minutes(10));
    }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(home.path() / "work"))
            if (e.path().filename().string().find(".tmp-") != std::string::npos) names.push_back(e.path().string());
        return names;
    }
    const std::vector<std::string> kCancel{kGWPluginTerminationCancelNotification, kGWPluginTerminationOKNotification};
    const std::vector<std::string> kApplied{kGWPluginTerminationOKNotification};
};

TEST_F(PluginFixture, ApplyWritesATIFFInPlaceOfAJPEGNamedTifAndTellsTheHostOK) {
    const fs::path edit = hostCopy("edit.tif");
    const std::string before = bytesOf(edit);
    const auto originalSize = ImageSource::createWithPath(edit)->properties();
    launch({edit.string()});
    ASSERT_EQ(controller->paths(), std::vector<std::string>{edit.string()});
    ASSERT_TRUE(controller->exportImages());
    EXPECT_TRUE(controller->isProcessing());
    EXPECT_FALSE(controller->exportImages()) << "a second Apply while the first runs";
    ASSERT_TRUE(waitForQuit());

    EXPECT_EQ(posted, kApplied);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(mode->outcome(), GWSPluginModeManager::Outcome::Applied);
    EXPECT_FALSE(controller->isProcessing());
    auto written = ImageSource::createWithPath(edit);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->type(), ImageType::kTIFF);
    EXPECT_EQ(written->properties()["PixelWidth"].toInt(), originalSize["PixelWidth"].toInt());
    EXPECT_EQ(written->properties()["PixelHeight"].toInt(), originalSize["PixelHeight"].toInt());
    EXPECT_NE(bytesOf(edit), before);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(receiver->events, (std::vector<std::string>{"started", "progress 0/1", "progress 1/1"}));

    // A Cancel after a successful Apply (a late window close) tells the host nothing more.
    controller->cancelPlugin();
    mainQueue().drain();
    EXPECT_EQ(posted, kApplied);
}

TEST_F(PluginFixture, EveryPhotoHandedOverIsWrittenInItsOwnFormat) {
    const fs::path first = hostCopy("first.jpg", 0), second = hostCopy("second.tiff", 1);
    const std::string firstBefore = bytesOf(first);
    launch({first.string(), second.string()});
    ASSERT_EQ(controller->numberOfImagesToExport(), 2u);
    ASSERT_TRUE(controller->exportImages());
    ASSERT_TRUE(waitForQuit());
    EXPECT_EQ(posted, kApplied);
    EXPECT_EQ(ImageSource::createWithPath(first)->type(), ImageType::kJPEG);
    EXPECT_NE(bytesOf(first), firstBefore);
    EXPECT_EQ(ImageSource::createWithPath(second)->type(), ImageType::kTIFF);
}

// A Cancel (the window closing, the panel's cancel) that comes once Apply puts its results in
// place is too late: the host hears that they were applied, never "nothing applied" over
// files that were replaced.
TEST_F(PluginFixture, ACancelWhileTheResultsGoInPlaceLetsApplyEndAndTellTheHost) {
    enum class When { WhileReplacing, AfterReplacingBeforeTheWindowHears };
    for (const When when : {When::WhileReplacing, When::AfterReplacingBeforeTheWindowHears}) {
        const bool whileReplacing = when == When::WhileReplacing;
        SCOPED_TRACE(whileReplacing ? "while the results are put in place" : "once they are in place");
        posted.clear();
        terminations = 0;
        const fs::path edit = hostCopy(whileReplacing ? "held.jpg" : "done.jpg");
        const std::string before = bytesOf(edit);
        gwtest::Gate gate;
        if (whileReplacing) {
            gHoldLinkOf = edit.string();
            gLinkHeld = false;
            gLinkGate = &gate;
        }
        struct Release {
            gwtest::Gate& gate;
            ~Release() {
                gate.open();
                gLinkGate = nullptr;
            }
        } release{gate};
        launch({edit.string()});
        ASSERT_TRUE(controller->exportImages());
        if (whileReplacing)
            ASSERT_TRUE(gwtest::eventually([] { return gLinkHeld.load(); }, std::chrono::minutes(5)));
        else
            ASSERT_TRUE(gwtest::eventually([&] { return bytesOf(edit) != before; }, std::chrono::minutes(5)));
        controller->cancelPlugin();
        controller->cancelProcessing();
        EXPECT_TRUE(posted.empty()) << "the host heard of a cancel that did not happen";
        gate.open();
        ASSERT_TRUE(waitForQuit());
        EXPECT_EQ(posted, kApplied);
        EXPECT_EQ(mode->outcome(), GWSPluginModeManager::Outcome::Applied);
        EXPECT_NE(bytesOf(edit), before);
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(PluginFixture, CancelLeavesTheFileAndTellsTheHostCancelThenOK) {
    const fs::path edit = hostCopy("edit.tif");
    const std::string before = bytesOf(edit);
    launch({edit.string()});
    controller->cancelPlugin();
    ASSERT_TRUE(waitForQuit());
    EXPECT_EQ(posted, kCancel);
    EXPECT_EQ(willTerminate, 1);
    EXPECT_EQ(mode->outcome(), GWSPluginModeManager::Outcome::Cancelled);
    EXPECT_EQ(bytesOf(edit), before);
    controller->cancelPlugin();  // the window closing afterwards
    mainQueue().drain();
    EXPECT_EQ(posted, kCancel);
    EXPECT_EQ(terminations, 1);
}

// Apply that cannot deliver every result is reported to the host as a cancel, with the
// target's bytes as they were and nothing left beside it.
TEST_F(PluginFixture, ApplyThatCannotWriteIsReportedAsCancel) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        bool alert;
        std::vector<std::string> extra = {};
    };
    const std::string folder = (home.path() / "work").string();
    const Case cases[] = {
        {"read-only target", [](const fs::path& p) { fs::permissions(p, fs::perms::owner_read | fs::perms::group_read); },
         true},
        {"photo that cannot be decoded", [](const fs::path& p) { std::ofstream(p, std::ios::trunc) << "not a photo"; },
         true},
        // Never "in place" instead of where the host asked.
        {"save path that is a folder", [](const fs::path&) {}, true, {"-GWSavePath", folder}},
        {"save path in a missing folder", [](const fs::path&) {}, true, {"-GWSavePath", folder + "/gone/out.tif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        posted.clear();
        terminations = 0;
        presenter.presenter->alerts.clear();
        const fs::path edit = hostCopy(std::string("edit-") + std::to_string(&c - cases) + ".tif");
        c.spoil(edit);
        const std::string before = bytesOf(edit);
        const auto modeBefore = fs::status(edit).permissions();
        std::vector<std::string> arguments{edit.string()};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        launch(arguments);
        ASSERT_TRUE(controller->exportImages());
        ASSERT_TRUE(waitForQuit());
        EXPECT_EQ(posted, kCancel);
        EXPECT_EQ(mode->outcome(), GWSPluginModeManager::Outcome::Cancelled);
        EXPECT_EQ(bytesOf(edit), before);
        EXPECT_EQ(fs::status(edit).permissions(), modeBefore);
        EXPECT_TRUE(leftovers().empty());
        ASSERT_EQ(presenter.presenter->alerts.size(), c.alert ? 1u : 0u);
        EXPECT_EQ(presenter.presenter->alerts[0].messageText, "Image cannot be saved");
    }
}

// Apply with several photos is all or nothing: when a later target cannot be written, no
// earlier file was replaced either, nothing is left beside them, and the host hears cancel.
TEST_F(PluginFixture, ApplyThatCannotWriteALaterPhotoChangesNoFile) {
    const fs::path first = hostCopy("a.jpg", 0), second = hostCopy("b.jpg", 1), third = hostCopy("c.jpg", 2);
    fs::permissions(second, fs::perms::owner_read | fs::perms::group_read);
    const std::string before[] = {bytesOf(first), bytesOf(second), bytesOf(third)};
    launch({first.string(), second.string(), third.string()});
    ASSERT_TRUE(controller->exportImages());
    ASSERT_TRUE(waitForQuit());
    EXPECT_EQ(posted, kCancel);
    EXPECT_EQ(mode->outcome(), GWSPluginModeManager::Outcome::Cancelled);
    EXPECT_EQ(bytesOf(first), before[0]);
    EXPECT_EQ(bytesOf(second), before[1]);
    EXPECT_EQ(bytesOf(third), before[2]);
    EXPECT_TRUE(leftovers().empty());
    ASSERT_EQ(presenter.presenter->alerts.size(), 1u);
}

// A target that cannot be replaced once every result is written beside its target (a file
// another program mounted over): the results already in place are taken back, so the host
// hears cancel and finds every file as it was.
TEST_F(PluginFixture, ApplyWhoseRenameFailsPartWayTakesTheEarlierResultsBack) {
    const fs::path first = hostCopy("a.jpg", 0), second = hostCopy("b.jpg", 1), third = hostCopy("c.jpg", 2);
    const fs::path cover = home.path() / "cover.jpg";
    fs::copy_file(second, cover);
    if (::mount(cover.c_str(), second.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no right to mount over a file here";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{second};
    const std::string before[] = {bytesOf(first), bytesOf(second), bytesOf(third)};
    const auto modeBefore = fs::status(first).permissions();
    launch({first.string(), second.string(), third.string()});
    ASSERT_TRUE(controller->exportImages());
    ASSERT_TRUE(waitForQuit());
    EXPECT_EQ(posted, kCancel);
    EXPECT_EQ(mode->outcome(), GWSPluginModeManager::Outcome::Cancelled);
    EXPECT_EQ(bytesOf(first), before[0]);
    EXPECT_EQ(bytesOf(second), before[1]);
    EXPECT_EQ(bytesOf(third), before[2]);
    EXPECT_EQ(fs::status(first).permissions(), modeBefore);
    EXPECT_TRUE(leftovers().empty());
    ASSERT_EQ(presenter.presenter->alerts.size(), 1u);
}

// The same on a folder without the swap of two names or hard links (a FAT volume behind FUSE):
// each earlier file waits under a name of its own until every result is in place, so the
// first photo comes back whole when the second's rename fails, and the host hears cancel.
TEST_F(PluginFixture, ApplyWhoseRenameFailsPartWayOnAFolderWithoutExchangeTakesTheEarlierResultsBack) {
    const fs::path first = hostCopy("a.jpg", 0), second = hostCopy("b.jpg", 1);
    const std::string before[] = {bytesOf(first), bytesOf(second)};
    gFolderPath = (home.path() / "work").string() + "/";
    gRenameOnto = second.string();
    gRenameOntoFails = true;
    gFolderWithoutExchange = true;
    struct Disarm {
        ~Disarm() { gFolderWithoutExchange = false; }
    } disarm;
    launch({first.string(), second.string()});
    ASSERT_TRUE(controller->exportImages());
    ASSERT_TRUE(waitForQuit());
    EXPECT_FALSE(gRenameOntoFails) << "the second result's rename was never tried";
    EXPECT_EQ(posted, kCancel);
    EXPECT_EQ(mode->outcome(), GWSPluginModeManager::Outcome::Cancelled);
    EXPECT_TRUE(bytesOf(first) == before[0]) << "the first photo's original is gone";
    EXPECT_TRUE(bytesOf(second) == before[1]);
    EXPECT_TRUE(leftovers().empty());
    ASSERT_EQ(presenter.presenter->alerts.size(), 1u);
}

// A photo named twice (by the same name, another spelling of its path, a link to it) is one
// photo: Apply writes it once and the mode ends.
TEST_F(PluginFixture, APhotoNamedTwiceIsOnePhoto) {
    const fs::path edit = hostCopy("edit.jpg");
    const fs::path link = home.path() / "work" / "link.jpg";
    fs::create_symlink(edit, link);
    const std::string before = bytesOf(edit);
    const std::string spelledOtherwise = (home.path() / "work" / "." / "edit.jpg").string();
    launch({edit.string(), edit.string(), spelledOtherwise, link.string()});
    EXPECT_EQ(controller->paths(), std::vector<std::string>{edit.string()});
    ASSERT_TRUE(controller->exportImages());
    ASSERT_TRUE(waitForQuit());
    EXPECT_EQ(posted, kApplied);
    EXPECT_FALSE(controller->isProcessing());
    EXPECT_NE(bytesOf(edit), before);
}

// The result's depth and profile are the photo's own, whether Apply comes before the first
// render of the photo, after its original was read or after it was enhanced; Apply (on the
// GUI thread) waits on the storage in none of them.
TEST_F(PluginFixture, ApplyWritesThePhotosDepthAndProfileAlsoBeforeItWasShown) {
    const fs::path source = home.path() / "source16.tif";
    ASSERT_FALSE(GWShareManager::saveImage(*gw::testing::gradientBitmap(600, 400, 16), source, ImageType::kTIFF,
                                           Value(ValueDictionary{}))
                     .has_value());
    auto original = ImageSource::createWithPath(source)->createImage();
    ASSERT_TRUE(original && original->colorSpace);
    enum class Before { Nothing, Opened, Shown };
    for (const Before before : {Before::Nothing, Before::Opened, Before::Shown}) {
        const char* name = before == Before::Shown ? "shown.tif" : before == Before::Opened ? "opened.tif" : "direct.tif";
        SCOPED_TRACE(name);
        posted.clear();
        terminations = 0;
        const fs::path edit = home.path() / "work" / name;
        fs::create_directories(edit.parent_path());
        fs::copy_file(source, edit, fs::copy_options::overwrite_existing);
        if (before == Before::Opened) {
            // Its metadata in memory, its render not yet.
            gw::testing::Counter done;
            manager->getOriginalGWImageNoDataForSourcePath(edit.string(), [&](auto&, auto&) { done.add(); });
            ASSERT_TRUE(done.waitFor(1));
            ASSERT_TRUE(gwtest::eventually([&] { return manager->originalGWImageNoDataForSourcePath(edit.string()) != nullptr; }));
        }
        if (before == Before::Shown) {
            gw::testing::Counter done;
            manager->processImagePath(edit.string(), Rect{}, Size{2000, 2000}, false, [&](auto&, auto&) { done.add(); });
            ASSERT_TRUE(done.waitFor(1));
            ASSERT_TRUE(manager->waitUntilIdle(std::chrono::minutes(5)));
        }
        launch({edit.string()});
        {
            StorageWaits waits;
            ASSERT_TRUE(controller->exportImages());
            EXPECT_EQ(StorageWaits::count(), 0);
        }
        ASSERT_TRUE(waitForQuit());
        ASSERT_EQ(posted, kApplied);
        auto written = ImageSource::createWithPath(edit)->createImage();
        ASSERT_TRUE(written && written->colorSpace);
        EXPECT_EQ(written->bitsPerComponent, 16);
        EXPECT_EQ(written->colorSpace->description(), original->colorSpace->description());
    }
}

TEST_F(PluginFixture, ARenderCancelledElsewhereEndsTheMode) {
    const fs::path edit = hostCopy("edit.tif");
    const std::string before = bytesOf(edit);
    launch({edit.string()});
    manager->ipQueue().setSuspended(true);  // the render waits until it is cancelled
    ASSERT_TRUE(controller->exportImages());
    manager->cancelAll();
    const bool quit = waitForQuit();
    manager->ipQueue().setSuspended(false);
    ASSERT_TRUE(quit);
    EXPECT_EQ(posted, kCancel);
    EXPECT_EQ(bytesOf(edit), before);
}

TEST_F(PluginFixture, WithoutPhotosApplyDoesNothing) {
    mode = std::make_unique<GWSPluginModeManager>();
    controller = GWPluginController::create(manager, {}, *mode);
    EXPECT_TRUE(controller->paths().empty());
    EXPECT_FALSE(controller->prepareExportPaths({"/tmp/x.jpg"}));
    EXPECT_FALSE(controller->exportImages());
    EXPECT_FALSE(controller->isProcessing());
}

TEST_F(PluginFixture, SavePathOfASource) {
    const fs::path edit = hostCopy("edit.jpg");
    const std::string folder = (home.path() / "work").string();
    struct Case {
        std::vector<std::string> extra;
        std::string expected;
    };
    const Case cases[] = {
        {{}, edit.string()},                                          // no target: in place
        {{"-GWSavePath", edit.string()}, edit.string()},              // the photo itself
        {{"-GWSavePath", folder + "/out.png"}, folder + "/edit.png"},  // beside it, with the target's extension
        {{"-GWSavePath", folder}, edit.string()},                     // a folder is no target
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{edit.string()};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        launch(arguments);
        EXPECT_EQ(controller->savePathForPath(edit.string()), c.expected) << ::testing::PrintToString(c.extra);
    }
}

TEST(PluginFileType, TIFFWhereTheHostExpectsIt) {
    struct Case {
        std::string sourceType, savePath;
        bool hostWantsTIFF;
        std::string expected;
    };
    const Case cases[] = {
        {ImageType::kJPEG, "/w/a.jpg", false, ImageType::kJPEG},
        {ImageType::kJPEG, "/w/a.tiff", false, ImageType::kTIFF},
        {ImageType::kJPEG, "/w/a.tif", false, ImageType::kTIFF},
        {ImageType::kJPEG, "/w/a.TIF", false, ImageType::kTIFF},
        {ImageType::kPNG, "/w/a.png", false, ImageType::kPNG},
        {"", "/w/a.jpg", false, ImageType::kTIFF},
        {ImageType::kJPEG, "/w/a.jpg", true, ImageType::kTIFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GWPluginController::fileTypeForSaving(c.sourceType, c.savePath, c.hostWantsTIFF), c.expected)
            << c.sourceType << " -> " << c.savePath;
}

TEST(PluginSaveImage, RefusesTargetsThatAreNotWritableFiles) {
    ScratchHome home;
    auto bitmap = std::make_shared<PlatformImage>();
    bitmap->width = 4, bitmap->height = 4, bitmap->bitsPerComponent = 8;
    bitmap->layout = {ColorModel::RGB, 1, PixelLayout::Alpha::None};
    bitmap->colorSpace = ColorProfile::sRGB();
    ASSERT_TRUE(bitmap->allocate());
    const fs::path folder = home.path() / "folder";
    fs::create_directories(folder);
    for (const std::string& target : {folder.string(), std::string("relative.tif"), (home.path() / "no/such/x.tif").string()})
        EXPECT_TRUE(GWPluginController::saveImage(*bitmap, target, ImageType::kTIFF, {})) << target;
    // A target's permissions survive its replacement.
    const fs::path kept = home.path() / "kept.tif";
    std::ofstream(kept) << "old";
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_FALSE(GWPluginController::saveImage(*bitmap, kept.string(), ImageType::kTIFF, {}));
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ImageSource::createWithPath(kept)->type(), ImageType::kTIFF);
}

}  // namespace
