#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDialog>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <deque>
#include <mutex>
#include <filesystem>
#include <fstream>

#include "app/app_test_support.h"
#include "app/GWApp.h"
#include "app/GWPluginController.h"
#include "screens/gallery/GWGalleryViewController.h"
#include "screens/window/GWGlintwellWindow.h"
#include "screens/window/GWGlintwellWindowController.h"
#include "screens/window/GWMainWindowScreens.h"
#include "screens/GWMenuController.h"
#include "screens/GWQuickPreviewWindowController.h"
#include "platform/services/GWSPluginModeManager.h"
#include "screens/export/GWExportSingleImageViewController.h"
#include "screens/export/GWExportViewController.h"
#include "screens/plugin/GWPluginExportViewController.h"
#include "screens/plugin/GWPluginSingleImageViewController.h"
#include "ui/GWProgress.h"
#include "ui/ui_test_support.h"
#include "gallery_test_support.h"
#include "window_test_support.h"

namespace gw {
namespace {

class RecordingWindowDelegate : public QObject, public GWGlintwellWindowControllerDelegate {
public:
    void glintwellWindowControllerWillCloseWindow(QObject*) override { ++closes; }
    int closes = 0;
};

class WindowController : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        for (const char* name : {"a.jpg", "b.jpg"}) testing::writePhoto(path(name), 1200, 800);
        testing::writePhoto(path("small.jpg"), 700, 700);
    }
    static void TearDownTestSuite() { delete dir; }
    static std::string path(const char* name) { return dir->filePath(name).toStdString(); }

    void SetUp() override {
        sounds = std::make_shared<testing::RecordingSoundPlayer>();
        GWSoundManager::sharedManager().setPlayer(sounds);
        GWSoundManager::setSoundsDisabled(false);
        controller = std::make_unique<GWGlintwellWindowController>();
        controller->setDelegate(&delegate);
        controller->showWindow();
        settle();
    }
    void TearDown() override {
        settle(1500);  // the screens' fades end, so none outlives the test
        controller.reset();
        windowtest::quiesce(GWApp::instance());
        GWApp::sourceManager()->setImagesPaths({});
        GWSoundManager::sharedManager().setPlayer(nullptr);
    }
    // Long enough for a mode change's transition to end.
    void settle(int ms = 2000) { uitest::advance(ms); }
    GWOpenViewController* openScreen() const { return qobject_cast<GWOpenViewController*>(controller->currentVC()); }

    static inline QTemporaryDir* dir = nullptr;
    testing::PresenterScope presenter;
    std::shared_ptr<testing::RecordingSoundPlayer> sounds;
    RecordingWindowDelegate delegate;
    std::unique_ptr<GWGlintwellWindowController> controller;
};

TEST_F(WindowController, StartsOnTheOpenScreen) {
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_Open);
    ASSERT_NE(openScreen(), nullptr);
    EXPECT_EQ(controller->window()->size(), QSize(452, 440));
    EXPECT_NE(openScreen()->mainView()->titleBarView(), nullptr);
    EXPECT_FALSE(controller->window()->titlebarContainer()->isVisible());
}

TEST_F(WindowController, SheetsHangBelowTheTitleBarAndOnTheOpenScreenBelowItsTopInset) {
    GWGlintwellWindow* window = controller->window();
    auto sheetAt = [&] {
        QDialog sheet(window);
        sheet.setWindowModality(Qt::WindowModal);
        sheet.resize(200, 120);
        sheet.show();
        // Centred by its frame, whose width the platform may make a little larger.
        const QPoint at = window->mapFromGlobal(sheet.pos()) + QPoint((sheet.frameGeometry().width() - 200) / 2, 0);
        sheet.hide();
        return at;
    };
    const int openTop = openScreen()->contentsEdgeInset().top();
    EXPECT_GT(openTop, 0);
    EXPECT_EQ(sheetAt(), QPoint((window->width() - 200) / 2, 36 + openTop));

    windowtest::dropAndCheck(*controller, {path("a.jpg")});
    settle();
    ASSERT_EQ(controller->currentMode(), GWExportViewMode_SingleView);
    EXPECT_EQ(sheetAt(), QPoint((window->width() - 200) / 2, 36));
    // A window of another kind is left where it goes.
    QDialog free(window);
    free.move(window->mapToGlobal(QPoint(3, 4)));
    free.show();
    EXPECT_EQ(window->mapFromGlobal(free.pos()), QPoint(3, 4));
}

TEST_F(WindowController, OnePhotoGivesTheSinglePhotoAndMoreTheGallery) {
    windowtest::dropAndCheck(*controller, {path("a.jpg")});
    settle();
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_SingleView);
    auto* single = qobject_cast<GWExportSingleImageViewController*>(controller->currentVC());
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->imagePath(), path("a.jpg"));
    EXPECT_NE(single->exportViewController(), nullptr);
    EXPECT_EQ(sounds->played, std::vector<std::string>{kGWDropSoundName});
    // Fitted to the 3:2 photo, never larger than twice it.
    EXPECT_LE(controller->window()->width(), 2400);
    EXPECT_TRUE(controller->window()->titlebarContainer()->isVisible());
    EXPECT_FALSE(controller->window()->isShowImportMoreButton());

    // The same photo again: still one photo, the same mode.
    windowtest::dropAndCheck(*controller, {path("a.jpg")});
    settle();
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_SingleView);
    EXPECT_EQ(controller->imagesPaths().size(), 1u);

    windowtest::dropAndCheck(*controller, {path("b.jpg")});
    settle();
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_MultipleView);
    GWGalleryViewController* gallery = controller->galleryViewController();
    ASSERT_NE(gallery, nullptr);
    EXPECT_EQ(gallery->view(), controller->currentVC());
    EXPECT_EQ(gallery->numberOfItemsInCollectionView(gallery->collectionView()), 2);
    EXPECT_EQ(gallery->paths(), controller->imagesPaths());
    EXPECT_TRUE(controller->window()->isShowImportMoreButton());
}

TEST_F(WindowController, GalleryAnswersReachTheWindow) {
    windowtest::dropAndCheck(*controller, {path("a.jpg"), path("b.jpg")});
    settle();
    GWGalleryViewController* gallery = controller->galleryViewController();
    ASSERT_NE(gallery, nullptr);
    EXPECT_EQ(gallery->delegate(), controller.get());

    // Start Over from the gallery asks first; cancelling keeps the gallery.
    presenter.presenter->buttonToPress = 1;  // "Save first"
    gallery->delegate()->clickStartOverInGalleryController(gallery);
    settle();
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_MultipleView);
    ASSERT_EQ(presenter.presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter.presenter->alerts[0].messageText, "Are you sure you want to start over?");
    EXPECT_NE(presenter.presenter->alerts[0].informativeText.find("The photos were not saved"), std::string::npos);
    // Once each photo was written to disk, the same question no longer says they were not.
    for (const auto& p : controller->imagesPaths()) GWApp::processManager()->noteExportedSourcePath(p);
    gallery->delegate()->clickStartOverInGalleryController(gallery);
    settle();
    ASSERT_EQ(presenter.presenter->alerts.size(), 2u);
    EXPECT_EQ(presenter.presenter->alerts[1].messageText, "Are you sure you want to start over?");
    EXPECT_EQ(presenter.presenter->alerts[1].informativeText.find("not saved"), std::string::npos);

    // One photo left: the single-photo screen, and the gallery's completion runs.
    bool completed = false;
    gallery->delegate()->galleryViewControllerDidLeaveASingleImageWithPath(gallery, path("a.jpg"),
                                                                           [&completed] { completed = true; });
    settle();
    EXPECT_TRUE(completed);
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_SingleView);
    EXPECT_EQ(controller->galleryViewController(), nullptr);

    windowtest::dropAndCheck(*controller, {path("b.jpg")});
    settle();
    gallery = controller->galleryViewController();
    ASSERT_NE(gallery, nullptr);
    // Every photo removed: back to the open screen without a question.
    gallery->startOver();
    settle();
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_Open);
    EXPECT_NE(openScreen(), nullptr);
    EXPECT_EQ(presenter.presenter->alerts.size(), 2u);
}

// "Delete All images ..." in the gallery's menu with nothing selected empties the gallery at
// once: back to the open screen, no question asked.
TEST_F(WindowController, DeleteAllFromTheGallerysMenuEmptiesItWithoutAQuestion) {
    windowtest::dropAndCheck(*controller, {path("a.jpg"), path("b.jpg")});
    settle();
    GWGalleryViewController* gallery = controller->galleryViewController();
    ASSERT_NE(gallery, nullptr);
    gallery->collectionView()->setSelectionIndexPaths({});
    EXPECT_EQ(gallerytest::clickDeleteBelowThePhotos(gallery), "Delete All images ...");
    settle();
    EXPECT_TRUE(presenter.presenter->alerts.empty());
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_Open);
    EXPECT_NE(openScreen(), nullptr);
    EXPECT_TRUE(controller->imagesPaths().empty());
}

// In plug-in mode the title-bar menu is the screen's to validate: Apply and Cancel are offered
// while no export runs, and a click on Cancel while Apply renders does nothing.
TEST_F(WindowController, PluginModeCancelIsDisabledWhileApplyRenders) {
    auto& plugin = GWSPluginModeManager::sharedManager();
    plugin.configureWithArguments({path("a.jpg"), "-GWLightroomPluginOwner", "-GWPluginMode"});
    ASSERT_TRUE(plugin.isPluginMode());
    struct Restore {
        ~Restore() { GWSPluginModeManager::sharedManager().configureWithArguments({}); }
    } restore;
    controller = std::make_unique<GWGlintwellWindowController>();  // the window of plug-in mode
    controller->setDelegate(&delegate);
    controller->showWindow();
    controller->addImagesAtPaths({path("a.jpg")});
    windowtest::answerFileChecks();
    settle();
    ASSERT_NE(qobject_cast<GWPluginSingleImageViewController*>(controller->currentVC()), nullptr);
    QMenu* menu = controller->titleBarMenu();
    QAction *apply = nullptr, *cancel = nullptr;
    for (QAction* item : menu->actions()) {
        if (GWMenuController::actionOfItem(item) == "applyPlugin") apply = item;
        if (GWMenuController::actionOfItem(item) == "cancelPlugin") cancel = item;
    }
    ASSERT_TRUE(apply && cancel);
    menu->popup(controller->window()->mapToGlobal(QPoint(10, 30)));
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_TRUE(cancel->isEnabled());
    menu->hide();

    auto& manager = *GWApp::processManager();
    manager.ipQueue().setSuspended(true);  // Apply's render waits
    apply->trigger();
    const auto pluginController = controller->pluginController();
    ASSERT_TRUE(pluginController->isProcessing());
    menu->popup(controller->window()->mapToGlobal(QPoint(10, 30)));
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(cancel).center());
    mainQueue().drain();
    EXPECT_TRUE(pluginController->isProcessing()) << "Cancel stopped Apply";
    EXPECT_TRUE(plugin.isPluginMode());
    menu->hide();
    pluginController->cancelProcessing();
    manager.ipQueue().setSuspended(false);
}

TEST_F(WindowController, PluginModeGalleryWritesBackThroughThePluginController) {
    auto& plugin = GWSPluginModeManager::sharedManager();
    plugin.configureWithArguments({path("a.jpg"), path("b.jpg"), "-GWLightroomPluginOwner", "-GWPluginMode"});
    ASSERT_TRUE(plugin.isPluginMode());
    controller->addImagesAtPaths({path("a.jpg"), path("b.jpg")});
    windowtest::answerFileChecks();
    settle();
    GWGalleryViewController* gallery = controller->galleryViewController();
    ASSERT_NE(gallery, nullptr);
    ASSERT_NE(gallery->exportViewController(), nullptr);
    EXPECT_NE(qobject_cast<GWPluginExportViewController*>(gallery->exportViewController()->view()), nullptr);
    // One plug-in controller, made once, is the panel's export manager.
    EXPECT_EQ(gallery->exportViewController()->exportManager(), controller->pluginController());
    plugin.configureWithArguments({});
    EXPECT_FALSE(plugin.isPluginMode());
}

TEST_F(WindowController, OnlyInvalidPhotosLeaveTheOpenScreenSilently) {
    openScreen()->updateBlurredImageWithURL(QUrl::fromLocalFile(QString::fromStdString(path("small.jpg"))));
    windowtest::dropAndCheck(*controller, {path("small.jpg")});
    settle();
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_Open);
    // The refusal alert may call for attention; the drop sound never plays.
    EXPECT_EQ(std::count(sounds->played.begin(), sounds->played.end(), kGWDropSoundName), 0);
    ASSERT_NE(openScreen(), nullptr);
    EXPECT_TRUE(openScreen()->mainView()->blurImageURL().isEmpty());
    EXPECT_EQ(presenter.presenter->alerts.size(), 1u);  // "too small"
}

// Photos are checked (decoded whole) off the GUI thread: the drop returns to the event loop
// at once and the window takes the photos when their check answers.
TEST_F(WindowController, ADropReturnsBeforeItsPhotosAreCheckedAndTakesThemOnTheAnswer) {
    controller->simulateDrop({path("a.jpg"), path("b.jpg")});
    EXPECT_TRUE(controller->imagesPaths().empty());
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_Open);
    EXPECT_TRUE(sounds->played.empty());
    windowtest::answerFileChecks();
    EXPECT_EQ(controller->imagesPaths(), (std::vector<std::string>{path("a.jpg"), path("b.jpg")}));
    EXPECT_EQ(sounds->played, std::vector<std::string>{kGWDropSoundName});
    settle();
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_MultipleView);
}

// Leaving the open screen, the end screen is made in one turn of the event loop and the
// transition set up in another. An event from outside (here a byte on a pipe, as a click
// comes on the display's connection) that arrives while the end screen is made is taken
// before the transition's set-up and first paint, not after all of them.
TEST_F(WindowController, AnEventFromOutsideThatComesWhileTheEndScreenIsMadeIsTakenBeforeTheTransition) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    QSocketNotifier outside(pipe[0], QSocketNotifier::Read);
    bool taken = false, openScreenShownWhenTaken = false;
    QObject::connect(&outside, &QSocketNotifier::activated, [&] {
        char byte;
        [[maybe_unused]] const auto n = ::read(pipe[0], &byte, 1);
        outside.setEnabled(false);
        taken = true;
        GWOpenViewController* open = openScreen();
        openScreenShownWhenTaken = open && open->isVisible();
    });
    // The byte is written as the single-photo screen is being made.
    struct MadeWatch : QObject {
        int fd;
        bool written = false;
        explicit MadeWatch(int f) : fd(f) {}
        bool eventFilter(QObject* o, QEvent*) override {
            if (!written && qobject_cast<GWExportSingleImageViewController*>(o)) {
                written = true;
                const char byte = 1;
                [[maybe_unused]] const auto n = ::write(fd, &byte, 1);
            }
            return false;
        }
    } watch(pipe[1]);
    qApp->installEventFilter(&watch);

    controller->simulateDrop({path("a.jpg")});
    GWExportImageDatasource::waitForFileChecks(std::chrono::minutes(2));
    for (int i = 0; i < 50 && !taken; ++i) {
        QCoreApplication::processEvents();
        mainQueue().drain();
    }
    qApp->removeEventFilter(&watch);
    EXPECT_TRUE(watch.written) << "the single-photo screen was never made";
    EXPECT_TRUE(taken);
    EXPECT_TRUE(openScreenShownWhenTaken) << "the event waited for the transition's set-up";
    settle();
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_SingleView);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

// The gallery's export panel makes its progress and end views only when an export first needs
// them: after a drop an export still shows them in turn over the gallery.
TEST_F(WindowController, AfterADropTheGallerysExportShowsItsProgressThenItsEnd) {
    windowtest::dropAndCheck(*controller, {path("a.jpg"), path("b.jpg")});
    settle();
    ASSERT_EQ(controller->currentMode(), GWExportViewMode_MultipleView);
    GWGalleryViewController* gallery = controller->galleryViewController();
    ASSERT_NE(gallery, nullptr);
    ASSERT_NE(gallery->exportViewController(), nullptr);
    auto* panel = qobject_cast<GWExportViewController*>(gallery->exportViewController()->view());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->madeViews(), QList<GWView*>{panel->exportBeginView()});
    QWidget* shown = gallery->view();
    EXPECT_TRUE(panel->exportBeginView()->isVisibleTo(shown));

    panel->updateWithExportState(GWExportStateInProgress);
    settle();
    EXPECT_TRUE(panel->exportInProgressView()->isVisibleTo(shown));
    EXPECT_FALSE(panel->exportBeginView()->isVisibleTo(shown));

    panel->updateWithExportState(GWExportStateEnd);
    settle();
    EXPECT_TRUE(panel->exportEndView()->isVisibleTo(shown));
    EXPECT_FALSE(panel->exportInProgressView()->isVisibleTo(shown));

    panel->updateWithExportState(GWExportStateBegin);
    settle();
    EXPECT_TRUE(panel->exportBeginView()->isVisibleTo(shown));
    EXPECT_FALSE(panel->exportEndView()->isVisibleTo(shown));
}

// The main queue's blocks held back and run one at a time by the test: a check's batches are
// all posted once it ended, and the window is seen after each of them.
class HeldMainQueue {
public:
    HeldMainQueue() {
        mainQueue().setExecutor([this](Clock::duration, Block block) {
            std::lock_guard lock(mutex_);
            blocks_.push_back(std::move(block));
        });
    }
    ~HeldMainQueue() {
        while (runNext()) {
        }
        mainQueue().setExecutor(nullptr);
    }
    // Runs blocks until the predicate holds; false when none is left first.
    bool runUntil(const std::function<bool()>& predicate) {
        while (!predicate())
            if (!runNext()) return false;
        return true;
    }
    bool runNext() {
        Block block;
        {
            std::lock_guard lock(mutex_);
            if (blocks_.empty()) return false;
            block = std::move(blocks_.front());
            blocks_.pop_front();
        }
        block();
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<Block> blocks_;
};

// A check that takes a while (here one photo's worker stopped) shows on the open screen that
// the photos are being checked, from a moment into the drop until the first photos are taken.
TEST_F(WindowController, ACheckThatTakesAWhileShowsItsProgressOnTheOpenScreen) {
    auto* pool = DecodeWorkerPool::shared();
    if (!pool) GTEST_SKIP() << "decodes run in this process";
    // A large first photo, whose check is caught while it decodes and stopped there.
    testing::writePhoto(path("large.jpg"), 6000, 4000);
    testing::StoppedDecodeWorker hung(*pool, path("large.jpg"));
    QPointer<GWOpenViewController> open(openScreen());
    ASSERT_NE(open, nullptr);
    controller->simulateDrop({path("large.jpg"), path("b.jpg")});
    settle(GWGlintwellWindowController::kCheckProgressDelayMs / 2);
    EXPECT_FALSE(GWProgress::isProgressActive(open.data()));  // a quick check shows nothing
    settle(GWGlintwellWindowController::kCheckProgressDelayMs);
    // The check reaches its worker on a thread of its own, as the clock of the screens is stepped.
    for (int i = 0; i < 3000 && hung.pid() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(hung.stopped());
    EXPECT_TRUE(GWProgress::isProgressActive(open.data()));
    EXPECT_EQ(controller->imagesPaths(), std::vector<std::string>{});

    hung.goOn();
    windowtest::answerFileChecks();
    EXPECT_EQ(controller->imagesPaths().size(), 2u);
    EXPECT_FALSE(GWProgress::isProgressActive(open.data()));
    settle();
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_MultipleView);
}

// A photo whose check runs past the patience lets the next go alone, to one photo's screen;
// answered while the window is still on its way there, it makes the screen the gallery.
TEST_F(WindowController, APhotoCheckedDuringTheTransitionToOnePhotoMakesItTheGallery) {
    auto* pool = DecodeWorkerPool::shared();
    if (!pool) GTEST_SKIP() << "decodes run in this process";
    testing::writePhoto(path("large.jpg"), 6000, 4000);
    testing::StoppedDecodeWorker hung(*pool, path("large.jpg"));
    controller->simulateDrop({path("large.jpg"), path("b.jpg")});
    // The patience is the check's own, in real time: b.jpg comes alone once it has passed.
    for (int i = 0; i < 6000 && controller->imagesPaths().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QCoreApplication::processEvents();
        mainQueue().drain();
    }
    ASSERT_TRUE(hung.stopped());
    ASSERT_EQ(controller->imagesPaths(), std::vector<std::string>{path("b.jpg")});
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();  // the transition to one photo is set up, not run
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_Open);

    hung.goOn();
    windowtest::answerFileChecks();
    EXPECT_EQ(controller->imagesPaths().size(), 2u);
    settle();
    settle();
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_MultipleView);
    GWGalleryViewController* gallery = controller->galleryViewController();
    ASSERT_NE(gallery, nullptr);
    EXPECT_EQ(gallery->collectionView()->numberOfItems(), 2);
}

// Many photos dropped or chosen: the window takes the first ones as soon as their part of the
// check answers and the rest as it goes on, in the order given, whichever screen it is leaving;
// the refusals are told once, after the last photo, one alert per kind.
TEST_F(WindowController, ADropOfManyPhotosShowsTheFirstBeforeTheLastAreChecked) {
    // More than the check goes ahead of the first photos.
    constexpr size_t kMany = GWSourceManager::kFilenamesCheckRun + 8;
    std::vector<std::string> dropped, photos;
    for (size_t i = 0; i < kMany; ++i) {
        const std::string name = "many-" + std::to_string(i) + ".jpg";
        photos.push_back(path(name.c_str()));
        std::filesystem::copy_file(path("a.jpg"), photos.back(), std::filesystem::copy_options::overwrite_existing);
        dropped.push_back(photos.back());
        if (i == 1) dropped.push_back(path("small.jpg"));
        if (i == kMany / 2 || i == kMany - 1) {
            dropped.push_back(path(i == kMany / 2 ? "x.txt" : "y.txt"));
            std::ofstream(dropped.back()) << "not a photo";
        }
    }
    enum class Route { DropOnTheOpenScreen, OpenPanel, DropInTheGallery };
    for (const Route route : {Route::DropOnTheOpenScreen, Route::OpenPanel, Route::DropInTheGallery}) {
        SCOPED_TRACE(int(route));
        std::vector<std::string> before;
        if (route == Route::DropInTheGallery) {
            before = {path("a.jpg"), path("b.jpg")};
            windowtest::dropAndCheck(*controller, before);
            settle();
            ASSERT_EQ(controller->currentMode(), GWExportViewMode_MultipleView);
        }
        presenter.presenter->alerts.clear();
        std::vector<std::string> all = before;
        all.insert(all.end(), photos.begin(), photos.end());
        {
            HeldMainQueue queue;
            if (route == Route::OpenPanel) {
                controller->addFilesViaOpenPanel();
                ASSERT_TRUE(presenter.presenter->pendingOpen);
                presenter.presenter->pendingOpen(dropped);
            } else {
                controller->simulateDrop(dropped);
            }
            EXPECT_EQ(controller->imagesPaths(), before);  // back in the event loop before any answer
            ASSERT_TRUE(GWExportImageDatasource::waitForFileChecks(std::chrono::minutes(2)));

            ASSERT_TRUE(queue.runUntil([&] { return controller->imagesPaths().size() > before.size(); }));
            const auto first = controller->imagesPaths();
            EXPECT_LT(first.size(), all.size());
            EXPECT_TRUE(std::equal(first.begin(), first.end(), all.begin()));
            EXPECT_TRUE(presenter.presenter->alerts.empty());
            if (route == Route::OpenPanel) EXPECT_EQ(openScreen()->mainView()->titleBarView(), nullptr);
            if (route == Route::DropInTheGallery) {
                GWGalleryViewController* gallery = controller->galleryViewController();
                ASSERT_NE(gallery, nullptr);
                EXPECT_EQ(gallery->collectionView()->numberOfItems(), int64_t(first.size()));
            }
            ASSERT_TRUE(queue.runUntil([&] { return !presenter.presenter->alerts.empty(); }));
            EXPECT_EQ(controller->imagesPaths(), all);
        }
        settle();
        EXPECT_EQ(controller->currentMode(), GWExportViewMode_MultipleView);
        GWGalleryViewController* gallery = controller->galleryViewController();
        ASSERT_NE(gallery, nullptr);
        EXPECT_EQ(gallery->collectionView()->numberOfItems(), int64_t(all.size()));
        ASSERT_EQ(presenter.presenter->alerts.size(), 2u);
        EXPECT_EQ(presenter.presenter->alerts[0].messageText, "This file format is not supported");
        EXPECT_EQ(presenter.presenter->alerts[0].informativeText.rfind("x.txt, y.txt\n", 0), 0u);
        EXPECT_EQ(presenter.presenter->alerts[1].messageText, "This image is too small");
        EXPECT_EQ(std::count(sounds->played.begin(), sounds->played.end(), kGWDropSoundName),
                  route == Route::DropInTheGallery ? 2 : 1);

        // A fresh window for the next case.
        settle(1500);
        controller.reset();
        windowtest::quiesce(GWApp::instance());
        GWApp::sourceManager()->setImagesPaths({});
        sounds->played.clear();
        controller = std::make_unique<GWGlintwellWindowController>();
        controller->setDelegate(&delegate);
        controller->showWindow();
        settle();
    }
}

// One file under many spellings is one photo; devices, FIFOs, folders and empty files are
// refused without being opened, with one "not available" alert for all of them.
TEST_F(WindowController, DuplicatesGoFirstAndOnlyRegularFilesAreOpened) {
    const std::string a = path("a.jpg");
    const std::string linked = path("link-to-a.jpg");
    const std::string hard = path("hard-a.jpg");
    const std::string fifo = path("fifo.jpg");
    const std::string empty = path("empty.jpg");
    std::filesystem::remove(linked);
    std::filesystem::remove(hard);
    std::filesystem::remove(fifo);
    std::filesystem::create_symlink(a, linked);
    std::filesystem::create_hard_link(a, hard);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it would wait for a writer for ever
    { std::ofstream touch(empty); }
    std::vector<std::string> paths{a, dir->path().toStdString() + "/./a.jpg", linked, hard, fifo, empty,
                                   "/proc/self/mem", "/dev/null", dir->path().toStdString()};
    // A long list of one file.
    for (int i = 0; i < 2000; ++i) paths.push_back(a);
    windowtest::dropAndCheck(*controller, paths);
    settle();
    EXPECT_EQ(controller->imagesPaths(), std::vector<std::string>{a});
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_SingleView);
    ASSERT_EQ(presenter.presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter.presenter->alerts[0].messageText, "This file format is not supported");
    std::filesystem::remove(fifo);
}

TEST_F(WindowController, ClosingAsksOnlyWithPhotosAndFollowsTheAnswer) {
    EXPECT_FALSE(controller->windowShouldClose());  // mode 0: no question, the delegate ends the program
    EXPECT_TRUE(presenter.presenter->alerts.empty());
    EXPECT_EQ(delegate.closes, 1);

    windowtest::dropAndCheck(*controller, {path("a.jpg")});
    settle();
    presenter.presenter->buttonToPress = 2;  // "Save first"
    EXPECT_FALSE(controller->windowShouldClose());
    EXPECT_EQ(presenter.presenter->alerts.back().buttons.front(), "Quit anyway");
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_SingleView);
    EXPECT_EQ(delegate.closes, 1);

    controller->dragView()->setDraggingEnabled(false);
    presenter.presenter->buttonToPress = 1;  // "Start Over"
    EXPECT_FALSE(controller->windowShouldClose());
    settle();
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_Open);
    EXPECT_NE(openScreen(), nullptr);
    EXPECT_EQ(controller->window()->size(), QSize(452, 440));
    EXPECT_TRUE(controller->dragView()->draggingEnabled());
    EXPECT_TRUE(controller->imagesPaths().empty());

    windowtest::dropAndCheck(*controller, {path("a.jpg")});
    settle();
    presenter.presenter->buttonToPress = 0;  // "Quit anyway"
    EXPECT_FALSE(controller->windowShouldClose());
    EXPECT_EQ(delegate.closes, 2);
}

TEST_F(WindowController, EmptyingTheGalleryReturnsToTheOpenScreen) {
    windowtest::dropAndCheck(*controller, {path("a.jpg"), path("b.jpg")});
    settle();
    ASSERT_EQ(controller->currentMode(), GWExportViewMode_MultipleView);
    GWApp::sourceManager()->deleteImagesWithPaths({path("a.jpg"), path("b.jpg")});
    settle();
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_Open);
    EXPECT_NE(openScreen(), nullptr);
}

// The gallery as the window shows it, on real photos: a double click on a cell opens the
// quick preview with that photo on the single-photo screen; closing the preview's window, or
// space through the gallery's key monitor, leaves the gallery as it was.
TEST_F(WindowController, QuickPreviewShowsTheCellsPhotoAndClosesBackToTheGallery) {
    if (!gallerytest::fixturesPresent()) GTEST_SKIP() << "fixture photos are missing";
    // The cells and the screen get their answers on the main queue.
    struct MainQueueOnEventLoop {
        MainQueueOnEventLoop() { bindMainQueueToEventLoop(); }
        ~MainQueueOnEventLoop() { unbindMainQueue(); }
    } binding;
    std::vector<std::string> photos;
    for (const auto& [source, name] : {std::pair{gallerytest::kCoffee, "coffee.jpg"}, {gallerytest::kChelsea, "chelsea.jpg"}}) {
        // Enlarged past the smallest size the window accepts.
        const QImage image(QString::fromStdString(source));
        ASSERT_FALSE(image.isNull());
        photos.push_back(path(name));
        ASSERT_TRUE(image.scaled(1200, 1200, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        .save(QString::fromStdString(photos.back()), "JPEG", 90));
    }
    windowtest::dropAndCheck(*controller, photos);
    settle();
    ASSERT_EQ(controller->currentMode(), GWExportViewMode_MultipleView);
    GWGalleryViewController* gallery = controller->galleryViewController();
    ASSERT_NE(gallery, nullptr);
    ASSERT_EQ(controller->currentVC(), gallery->view());
    GWGalleryCollectionView* grid = gallery->collectionView();
    GWGallerySlide* item = grid->itemAtIndex(1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->imagePath(), photos[1]);
    ASSERT_TRUE(gallerytest::waitFor([&] { return !item->mainView()->originalPreview()->image().isNull(); }));

    const QPoint centre = item->view()->geometry().center();
    QTest::mouseClick(grid, Qt::LeftButton, {}, centre);
    EXPECT_EQ(grid->selectionIndexPaths(), std::set<int64_t>{1});
    QTest::mouseDClick(grid, Qt::LeftButton, {}, centre);
    settle(GWQuickPreviewWindowController::kFrameAnimationMs + 100);
    ASSERT_TRUE(gallery->isQuickpreviewVisible());
    GWQuickPreviewWindowController* preview = gallery->quickPreviewController();
    EXPECT_FALSE(preview->hidden());
    EXPECT_EQ(preview->selectedPath(), photos[1]);
    EXPECT_EQ(preview->window()->windowTitle(), "chelsea.jpg");
    ASSERT_NE(preview->singleImageViewController(), nullptr);
    auto* screen = qobject_cast<GWExportSingleImageViewController*>(preview->singleImageViewController()->view());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->imagePath(), photos[1]);
    EXPECT_TRUE(preview->contentView()->isAncestorOf(screen));
    // The photo is enhanced on the preview's screen.
    EXPECT_TRUE(gallerytest::waitFor([&] {
        uitest::advance(50);
        return screen->currentState() == GWExportImageViewControllerState_Processed;
    }));

    preview->window()->close();
    EXPECT_TRUE(preview->hidden());
    EXPECT_FALSE(gallery->isQuickpreviewVisible());
    settle(500);
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_MultipleView);
    EXPECT_EQ(controller->currentVC(), gallery->view());
    EXPECT_EQ(controller->imagesPaths(), photos);
    EXPECT_EQ(grid->selectionIndexPaths(), std::set<int64_t>{1});

    // Space opens it again and closes it, through the key monitor the gallery installs.
    QTest::keyClick(controller->window(), Qt::Key_Space);
    settle(GWQuickPreviewWindowController::kFrameAnimationMs + 100);
    ASSERT_TRUE(gallery->isQuickpreviewVisible());
    EXPECT_EQ(preview->selectedPath(), photos[1]);
    QTest::keyClick(controller->window(), Qt::Key_Space);
    EXPECT_FALSE(gallery->isQuickpreviewVisible());
    settle(500);
    EXPECT_EQ(controller->currentVC(), gallery->view());
}

TEST_F(WindowController, OpenPanelOfTheOpenScreenTakesThePhotosAfterAPause) {
    controller->addFilesViaOpenPanel();
    ASSERT_TRUE(presenter.presenter->pendingOpen);
    auto* open = openScreen();
    presenter.presenter->pendingOpen(std::vector<std::string>{path("a.jpg"), path("b.jpg")});
    // Checked off the GUI thread: the drop area stays up until the answer.
    EXPECT_NE(open->mainView()->titleBarView(), nullptr);
    windowtest::answerFileChecks();
    EXPECT_EQ(open->mainView()->titleBarView(), nullptr);  // the title bar leaves before the transition
    EXPECT_TRUE(open->needToShowBlurredImageDuringAnimation());
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_Open);
    settle();
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_MultipleView);
}

TEST_F(WindowController, TitleBarMenuFollowsThePhotoCount) {
    QMenu* menu = controller->titleBarMenu();
    auto item = [&](const char* action) {
        for (QAction* a : menu->actions())
            if (GWMenuController::actionOfItem(a) == action) return a;
        return static_cast<QAction*>(nullptr);
    };
    controller->validateMenus();
    EXPECT_FALSE(item("onStartOverMenuItem")->isVisible());
    windowtest::dropAndCheck(*controller, {path("a.jpg")});
    settle();
    EXPECT_TRUE(item("onStartOverMenuItem")->isVisible());
    EXPECT_TRUE(item("onOpenFilesMenuItem")->isVisible());
    EXPECT_TRUE(item("onOpenFilesMenuItem")->isEnabled());
}

}  // namespace
}  // namespace gw
