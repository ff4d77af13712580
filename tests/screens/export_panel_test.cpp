#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/GWApp.h"
#include "app/GWExportDatasource.h"
#include "app/GWPanels.h"
#include "app/app_test_support.h"
#include "platform/queue.h"
#include "platform/imaging/image_source.h"
#include "platform/notification_center.h"
#include "screens/export/GWExportShadowView.h"
#include "screens/export/GWExportViewController.h"
#include "screens/export/GWShowInFolder.h"
#include "screens/fake_file_manager.h"
#include "ui/GWMainQueueBinding.h"
#include "ui/services/GWExportOptionsView.h"
#include "ui/services/GWQtPanelPresenter.h"
#include "ui/ui_test_support.h"

namespace gw {
namespace {

using uitest::advance;
using uitest::advanceUntil;

const char* const kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
const char* const kCoffee = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";

// The host of the panel: its photos and what it was told.
class Host : public QObject, public GWExportViewControllerDataSource, public GWExportViewControllerDelegate {
public:
    std::vector<std::string> paths;
    std::vector<std::string> events;
    std::vector<std::string> exportControllerPathsToShare() override { return paths; }
    void exportControllerDidStart(GWExportViewController*) override { events.push_back("start"); }
    void exportControllerDidCancel(GWExportViewController*) override { events.push_back("cancel"); }
    void exportControllerDidFinish(GWExportViewController*) override { events.push_back("finish"); }
    void exportControllerWillChangeExportState(GWExportViewController*, uint64_t s) override {
        events.push_back("will " + std::to_string(s));
    }
    void exportControllerDidChangeExportState(GWExportViewController*, uint64_t s) override {
        events.push_back("did " + std::to_string(s));
    }
    size_t count(const std::string& e) const { return size_t(std::count(events.begin(), events.end(), e)); }
};

// Records the state of every "GWExportStateChangedNotificationName".
struct StateNotes {
    std::vector<uint64_t> states;
    ObserverToken token = NotificationCenter::defaultCenter().addObserver(
        kGWExportStateChangedNotificationName, nullptr,
        [this](const Notification& n) { states.push_back(GWExportViewController::exportStateOfNotification(n)); });
    ~StateNotes() { NotificationCenter::defaultCenter().removeObserver(token); }
};

// A manager that records what the panel asks and reports only when the test says so.
class ScriptedManager : public GWExportManagable {
public:
    std::vector<std::string> calls;
    std::vector<std::string> paths_;
    std::weak_ptr<GWExportProgressUpdatable> updater;
    std::string path;
    void exportWithType(uint64_t type) override { calls.push_back("export " + std::to_string(type)); }
    void cancelProcessing() override { calls.push_back("cancelProcessing"); }
    void finishExport() override { calls.push_back("finishExport"); }
    std::shared_ptr<GWExportProgressUpdatable> progressUpdater() const override { return updater.lock(); }
    void setProgressUpdater(const std::shared_ptr<GWExportProgressUpdatable>& u) override { updater = u; }
    std::string exportPath() const override { return path; }
    uint64_t numberOfImagesToExport() const override { return paths_.size(); }
    std::vector<std::string> paths() const override { return paths_; }
    bool prepareExportPaths(const std::vector<std::string>& p) override {
        paths_ = p;
        return !p.empty();
    }
};

struct PanelFixture : ::testing::Test {
    QWidget* window = uitest::makeWindow(864, 576);
    Host host;
    GWExportViewController* panel = nullptr;
    PanelFixture() {
        window->setStyleSheet("background: #333");
        host.paths = {kAstronaut};
        panel = GWExportViewController::create(window);
        panel->setDataSource(&host);
        panel->setDelegate(&host);
        advance(700);
        panel->reload();  // the begin view counts the host's photo
        advance(700);
    }
    ~PanelFixture() override {
        advance(1000);  // fades still running end before the window goes
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    GWExportBeginView* begin() { return qobject_cast<GWExportBeginView*>(panel->exportBeginView()); }
    GWExportSpringMenu* menu() { return begin()->exportMenu(); }
    void clickMenu() {
        QTest::mouseClick(menu(), Qt::LeftButton, {}, QPoint(menu()->width() - 20, menu()->height() - 20));
        advance(1500);
    }
    void clickRow(int row) {
        auto* list = menu()->menuContentView();
        const QPoint at = list->itemViews().at(row)->geometry().center();
        QTest::mousePress(list, Qt::LeftButton, {}, at);
        QTest::mouseRelease(list, Qt::LeftButton, {}, at);
    }
};

TEST_F(PanelFixture, TheCollapsedTitleFollowsThePhotoCount) {
    const struct {
        uint64_t count;
        const char* title;
    } cases[] = {{0, "EXPORT"}, {1, "EXPORT"}, {2, "EXPORT 2 PHOTOS"}, {12, "EXPORT 12 PHOTOS"}};
    for (const auto& c : cases) {
        std::unique_ptr<GWExportBeginView> view(GWBasicView::create<GWExportBeginView>(nullptr, c.count));
        EXPECT_EQ(view->exportMenu()->collapsedTitle(), c.title) << c.count;
        EXPECT_EQ(view->exportMenu()->expandedTitle(), "CANCEL");
    }
    // The panel counts its host's photos when it builds the begin view again.
    host.paths = {kAstronaut, kCoffee};
    panel->reload();
    advance(700);
    EXPECT_EQ(menu()->collapsedTitle(), "EXPORT 2 PHOTOS");
    host.paths.clear();
    panel->reload();
    advance(700);
    EXPECT_EQ(menu()->collapsedTitle(), "EXPORT");
}

TEST_F(PanelFixture, ThePressedPillSpringsItsTitleAndCornersWithItsSize) {
    const double radius = menu()->layer().cornerRadius;
    ASSERT_GT(radius, 0);
    QTest::mousePress(menu(), Qt::LeftButton, {}, QPoint(menu()->width() - 20, menu()->height() - 20));
    advance(1500);  // the press spring at rest: scale 0.9
    EXPECT_NEAR(menu()->collapsedLabel()->layer().scale.x(), 0.9, 0.01);
    EXPECT_NEAR(menu()->layer().cornerRadius, std::round(0.9 * radius), 1.0);
    QTest::mouseRelease(menu(), Qt::LeftButton, {}, QPoint(menu()->width() - 20, menu()->height() - 20));
    advance(1500);
    ASSERT_TRUE(menu()->expanded());
    clickMenu();
    EXPECT_FALSE(menu()->expanded());
}

TEST_F(PanelFixture, TheMenuOpensUpwardsFromTheCornerWithItsRowsAndDimsTheScreen) {
    const QRect collapsed = menu()->geometry();
    EXPECT_EQ(collapsed.height(), 44);
    EXPECT_EQ(panel->width() - collapsed.right() - 1, 11);
    EXPECT_EQ(panel->height() - collapsed.bottom() - 1, 11);
    EXPECT_FALSE(begin()->transparentOverlayView()->isVisible());
    clickMenu();
    ASSERT_TRUE(menu()->expanded());
    const auto rows = GWExportDatasource::exportItems().size();
    EXPECT_EQ(menu()->size(), QSize(250, int(44 * rows + 44)));
    // Still anchored at the lower right corner.
    EXPECT_EQ(menu()->geometry().bottomRight(), collapsed.bottomRight());
    EXPECT_TRUE(begin()->transparentOverlayView()->isVisible());
    ASSERT_EQ(menu()->menuContentView()->itemViews().size(), int(rows));
    EXPECT_EQ(menu()->menuContentView()->itemViews().front()->titleLabel()->title(), "DISK");
    // The open menu takes the whole panel; shut, only the pill and its shadow.
    EXPECT_TRUE(panel->mask().isEmpty() || panel->mask().contains(QPoint(5, 5)));
}

TEST_F(PanelFixture, ChoosingARowReportsItsTypeAfterTheMenuHasShut) {
    auto manager = std::make_shared<ScriptedManager>();
    panel->setExportManager(manager);
    clickMenu();
    clickRow(0);
    EXPECT_TRUE(manager->calls.empty());  // not before the menu has sprung shut
    ASSERT_TRUE(advanceUntil([&] { return !manager->calls.empty(); }, 3000));
    EXPECT_FALSE(menu()->expanded());
    EXPECT_EQ(manager->calls, std::vector<std::string>{"export 0"});
    EXPECT_EQ(manager->paths_, std::vector<std::string>{kAstronaut});
    EXPECT_EQ(panel->exportInProgressView()->titleLabel()->title(), "EXPORTING A MASTERPIECE");
}

// A row chosen while the menu still springs open (its rows already light under the pointer) is
// dropped: nothing is reported and the menu opens and stays open.
TEST_F(PanelFixture, ARowChosenWhileTheMenuSpringsOpenIsIgnored) {
    auto manager = std::make_shared<ScriptedManager>();
    panel->setExportManager(manager);
    host.events.clear();
    QTest::mouseClick(menu(), Qt::LeftButton, {}, QPoint(menu()->width() - 20, menu()->height() - 20));
    advance(100);
    ASSERT_TRUE(menu()->animating());
    clickRow(0);
    advance(3000);
    EXPECT_TRUE(menu()->expanded());
    EXPECT_TRUE(manager->calls.empty());
    EXPECT_TRUE(host.events.empty()) << host.events.front();
    // The open menu takes a row as usual.
    clickRow(0);
    ASSERT_TRUE(advanceUntil([&] { return !manager->calls.empty(); }, 3000));
    EXPECT_EQ(manager->calls, std::vector<std::string>{"export 0"});
}

// The collapsed pill shows its whole title, 26 points in from its left edge, for every title.
TEST_F(PanelFixture, TheCollapsedPillShowsItsWholeTitle) {
    for (size_t count : {1, 2, 12}) {
        host.paths.assign(count, kAstronaut);
        panel->reload();
        advance(700);
        GWExportSpringMenu* pill = menu();
        const QRect title = pill->collapsedLabel()->geometry();
        SCOPED_TRACE(pill->collapsedTitle().toStdString());
        EXPECT_EQ(title.left(), 26);
        EXPECT_GE(title.width(), pill->collapsedLabel()->sizeHint().width());
        EXPECT_LE(title.right(), pill->width() - 1);
        EXPECT_EQ(pill->height(), 44);
    }
}

TEST_F(PanelFixture, ClosingByTitleOutsideClickOrEscapeExportsNothing) {
    auto manager = std::make_shared<ScriptedManager>();
    panel->setExportManager(manager);
    // By the title.
    clickMenu();
    clickMenu();
    EXPECT_FALSE(menu()->expanded());
    // By a click elsewhere: the menu shuts and the click still reaches its target.
    auto* other = new QPushButton("other", window);
    other->setGeometry(10, 10, 80, 30);
    other->show();
    bool clicked = false;
    QObject::connect(other, &QPushButton::clicked, [&] { clicked = true; });
    clickMenu();
    ASSERT_TRUE(menu()->expanded());
    panel->clearMask();
    panel->setAttribute(Qt::WA_TransparentForMouseEvents);  // the button lies under the dimmed panel
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_TRUE(clicked);
    advance(1500);
    EXPECT_FALSE(menu()->expanded());
    panel->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Escape: consumed while open, passed on while shut.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(begin()->onKeyEvent(&escape));
    clickMenu();
    EXPECT_TRUE(begin()->onKeyEvent(&escape));
    advance(1500);
    EXPECT_FALSE(menu()->expanded());
    advance(100);
    EXPECT_TRUE(manager->calls.empty());
    EXPECT_EQ(panel->currentState(), 0u);
}

TEST_F(PanelFixture, KeysOfAnotherWindowLeaveTheOpenMenuAloneAndItsClicksCloseIt) {
    auto manager = std::make_shared<ScriptedManager>();
    panel->setExportManager(manager);
    QLineEdit field;
    field.show();
    field.setFocus();
    clickMenu();
    advance(1500);
    ASSERT_TRUE(menu()->expanded());
    // Escape in another window is that window's: the menu stays open.
    QTest::keyClick(&field, Qt::Key_Escape);
    QTest::keyClick(field.windowHandle(), Qt::Key_Escape);
    advance(1500);
    EXPECT_TRUE(menu()->expanded());
    // Escape typed into the panel's own window shuts it.
    QTest::keyClick(window, Qt::Key_Escape);
    advance(1500);
    EXPECT_FALSE(menu()->expanded());
    // A click in another window of the application shuts it too, and reaches that window.
    clickMenu();
    advance(1500);
    ASSERT_TRUE(menu()->expanded());
    QTest::mouseClick(&field, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    advance(1500);
    EXPECT_FALSE(menu()->expanded());
    EXPECT_TRUE(manager->calls.empty());
}

TEST_F(PanelFixture, AReleaseDraggedOffTheRowsSelectsNothing) {
    auto manager = std::make_shared<ScriptedManager>();
    panel->setExportManager(manager);
    clickMenu();
    auto* list = menu()->menuContentView();
    QTest::mousePress(list, Qt::LeftButton, {}, list->itemViews().front()->geometry().center());
    EXPECT_TRUE(list->itemViews().front()->highlighted());
    QMouseEvent drag(QEvent::MouseMove, QPointF(list->width() + 40, 10), list->mapToGlobal(QPointF(list->width() + 40, 10)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &drag);
    EXPECT_FALSE(list->itemViews().front()->highlighted());
    QTest::mouseRelease(list, Qt::LeftButton, {}, QPoint(list->width() + 40, 10));
    advance(1500);
    EXPECT_TRUE(menu()->expanded());
    EXPECT_TRUE(manager->calls.empty());
}

// A row chosen by a point of the window is lit alone; a point off the rows lights none, and
// the pointer's next move over the list takes the light from where it is.
TEST_F(PanelFixture, SelectingTheRowAtAPointOfTheWindowLightsItAlone) {
    clickMenu();
    auto* list = menu()->menuContentView();
    const auto& rows = list->itemViews();
    ASSERT_GE(rows.size(), 2);
    auto windowPoint = [&](int row) { return QPointF(list->mapTo(list->window(), rows.at(row)->geometry().center())); };
    list->highlightItemIfNeededAtPoint(windowPoint(0));
    EXPECT_EQ(list->selectItemForLocationInWindow(windowPoint(1)), rows.at(1));
    EXPECT_FALSE(rows.at(0)->highlighted());
    EXPECT_TRUE(rows.at(1)->highlighted());
    list->highlightItemIfNeededAtPoint(windowPoint(0));
    EXPECT_TRUE(rows.at(0)->highlighted());
    EXPECT_FALSE(rows.at(1)->highlighted());
    EXPECT_EQ(list->selectItemForLocationInWindow(QPointF(list->mapTo(list->window(), QPoint(list->width() + 40, 10)))),
              nullptr);
    for (auto* row : rows) EXPECT_FALSE(row->highlighted());
}

TEST_F(PanelFixture, LockedWhileProcessingTheMenuIsTranslucentAndShut) {
    clickMenu();
    panel->setExportControlsEnabled(true, true);
    advance(1500);
    EXPECT_FALSE(menu()->expanded());
    EXPECT_FALSE(begin()->userInteractionEnabled());
    EXPECT_DOUBLE_EQ(menu()->alphaValue(), 0.3);
    panel->setExportControlsEnabled(true, false);
    EXPECT_TRUE(begin()->userInteractionEnabled());
    EXPECT_DOUBLE_EQ(menu()->alphaValue(), 1.0);
}

// The progress and end views are made when an export first reaches them, and take the lock
// the controls were given before.
TEST_F(PanelFixture, TheProgressAndEndViewsAreMadeOnFirstUseAndTakeTheLock) {
    EXPECT_EQ(panel->madeViews(), QList<GWView*>{panel->exportBeginView()});
    panel->setExportControlsEnabled(false, false);
    EXPECT_EQ(panel->madeViews().size(), 1);

    panel->updateWithExportState(1);
    advance(700);
    GWExportProcessView* progress = panel->exportInProgressView();
    EXPECT_TRUE(progress->isVisibleTo(panel));
    EXPECT_FALSE(progress->actionButton()->userInteractionEnabled());
    panel->setExportControlsEnabled(true, false);
    EXPECT_TRUE(progress->actionButton()->userInteractionEnabled());

    panel->setExportControlsEnabled(false, false);
    panel->updateWithExportState(2);
    advance(700);
    GWExportEndView* end = panel->exportEndView();
    EXPECT_TRUE(end->isVisibleTo(panel));
    EXPECT_FALSE(progress->isVisibleTo(panel));
    EXPECT_FALSE(end->actionButton()->userInteractionEnabled());
    panel->setExportControlsEnabled(true, false);
    EXPECT_TRUE(end->actionButton()->userInteractionEnabled());
}

// Counts the paints a widget receives.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST_F(PanelFixture, ThePillAtRestPaintsNothingAndItsShadowFollowsItsChanges) {
    auto* shadow = findFirstChildWithType<GWExportShadowView>(begin());
    ASSERT_NE(shadow, nullptr);
    ASSERT_EQ(shadow->target(), menu());
    ASSERT_TRUE(menu()->isVisible());
    advance(1500);  // every fade has ended
    PaintCounter onMenu, onShadow;
    menu()->installEventFilter(&onMenu);
    shadow->installEventFilter(&onShadow);
    advance(3000);
    EXPECT_EQ(onMenu.paints, 0);
    EXPECT_EQ(onShadow.paints, 0);

    // Geometry, visibility and alpha of the pill still reach its shadow.
    const int m = int(GWExportShadowView::kBlur + GWExportShadowView::kOffsetY);
    EXPECT_EQ(shadow->geometry(), menu()->geometry().adjusted(-m, -m, m, m));
    panel->setExportControlsEnabled(true, true);
    advance(100);
    EXPECT_DOUBLE_EQ(shadow->alphaValue(), 0.3);
    EXPECT_GT(onShadow.paints, 0);
    panel->setExportControlsEnabled(true, false);
    EXPECT_DOUBLE_EQ(shadow->alphaValue(), 1.0);
    menu()->hide();
    EXPECT_FALSE(shadow->isVisibleTo(begin()));
    menu()->show();
    EXPECT_TRUE(shadow->isVisibleTo(begin()));
    clickMenu();
    EXPECT_EQ(shadow->geometry(), menu()->geometry().adjusted(-m, -m, m, m));
    menu()->removeEventFilter(&onMenu);
    shadow->removeEventFilter(&onShadow);
}

TEST_F(PanelFixture, StatesNotifyOnceEachAndTellTheHost) {
    auto manager = std::make_shared<ScriptedManager>();
    panel->setExportManager(manager);
    StateNotes notes;
    host.events.clear();
    manager->prepareExportPaths({kAstronaut});
    panel->onExportStarted(*manager);
    EXPECT_EQ(panel->currentState(), 1u);
    EXPECT_EQ(notes.states, std::vector<uint64_t>{1});
    advance(700);
    EXPECT_EQ(host.events, (std::vector<std::string>{"will 1", "start", "did 1"}));
    EXPECT_TRUE(panel->isProcessingImages());
    // The manager gives up (dismissed save panel, failed service): back to the menu.
    host.events.clear();
    panel->onExportCanceled(*manager);
    advance(700);
    EXPECT_EQ(panel->currentState(), 0u);
    EXPECT_EQ(host.count("cancel"), 1u);
    EXPECT_EQ(manager->calls, std::vector<std::string>{"cancelProcessing"});
    EXPECT_EQ(notes.states, (std::vector<uint64_t>{1, 0}));
    // CANCEL in state 1, DONE in state 2, nothing in state 0.
    panel->onExportStarted(*manager);
    advance(700);
    panel->exportActionedBasicViewDidClickActionButton(panel->exportInProgressView());
    advance(700);
    EXPECT_EQ(panel->currentState(), 0u);
    panel->exportActionedBasicViewDidClickActionButton(nullptr);
    EXPECT_EQ(panel->currentState(), 0u);
    EXPECT_EQ(notes.states, (std::vector<uint64_t>{1, 0, 1, 0}));
}

// The end of every export is heard, whatever it holds: the complete sound as the panel
// finishes, and the attention sound before the alert of the photos it did not write.
TEST_F(PanelFixture, TheCompleteSoundEndsEveryExport) {
    gw::testing::PresenterScope scope;
    auto sounds = std::make_shared<gw::testing::RecordingSoundPlayer>();
    GWSoundManager::sharedManager().setPlayer(sounds);
    GWSoundManager::setSoundsDisabled(false);
    auto manager = std::make_shared<ScriptedManager>();
    panel->setExportManager(manager);
    const struct {
        const char* what;
        std::vector<std::string> failed;
        std::vector<std::string> heard;
    } cases[] = {
        {"every photo written", {}, {kGWCompleteSoundName}},
        {"one photo not written", {kAstronaut}, {kGWCompleteSoundName, kGWAttentionSoundName}},
        {"no photo written", {kAstronaut, kCoffee}, {kGWCompleteSoundName, kGWAttentionSoundName}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sounds->played.clear();
        scope.presenter->alerts.clear();
        panel->exportImages({kAstronaut, kCoffee}, GWExportTypeDisk);
        panel->onExportStarted(*manager);
        advance(700);
        panel->updateProgress(2, 2);
        std::vector<GWExportFailure> failures;
        for (const std::string& photo : c.failed) failures.push_back({photo, GWError{"test", 1, "not written"}});
        if (!failures.empty()) panel->onExportFailed(*manager, failures);
        panel->onExportFinished(*manager);
        ASSERT_TRUE(advanceUntil([&] { return panel->currentState() == GWExportStateEnd; }, 5000));
        advance(700);
        EXPECT_EQ(sounds->played, c.heard);
        EXPECT_EQ(scope.presenter->alerts.size(), c.failed.empty() ? 0u : 1u);
        panel->exportActionedBasicViewDidClickActionButton(panel->exportEndView());  // DONE
        advance(1000);
        ASSERT_EQ(panel->currentState(), GWExportStateBegin);
    }
    GWSoundManager::sharedManager().setPlayer(nullptr);
}

TEST_F(PanelFixture, ProgressTitlesByTargetAndCount) {
    GWExportProcessView* view = panel->exportInProgressView();
    const QString email = "EMAIL";
    const struct {
        uint64_t type;
        const QString* name;
        uint64_t count;
        const char* title;
    } cases[] = {{0, &email, 1, "EXPORTING A MASTERPIECE"}, {0, &email, 3, "EXPORTING WORKS OF ART"},
                 {3, &email, 2, "EXPORTING TO EMAIL"},      {9, nullptr, 1, "EXPORTING"}};
    for (const auto& c : cases) {
        view->updateTitleWithServiceType(c.type, c.name, c.count);
        EXPECT_EQ(view->titleLabel()->title(), c.title) << c.type << " " << c.count;
    }
}

TEST_F(PanelFixture, TheDotsCycleOnceASecondAndThePhasesFollowTheParts) {
    GWExportProcessView* view = panel->exportInProgressView();
    view->setImagesPathsToShare({kAstronaut, kCoffee});
    view->prepareForReuse();
    view->startAnimation();
    EXPECT_FALSE(view->dotLabel()->isHidden());  // not rendered at full size yet
    EXPECT_EQ(view->phaseDescriptions(view->exportingLabelView()).size(), 8);
    std::vector<QString> seen;
    for (int i = 0; i < 5; ++i) {
        advance(1000);
        seen.push_back(view->dotString());
    }
    EXPECT_EQ(seen, (std::vector<QString>{".", "..", "...", "", "."}));
    view->progressView()->setPartsCount(2);
    view->setCurrentPart(1);
    EXPECT_EQ(view->exportingLabelView()->text(), view->exportingLabelView()->phasesDescriptions().back());
    advance(1100);
    EXPECT_TRUE(view->exportingLabelView()->isRunning());  // restarted for the second photo
    view->setCurrentPart(2);
    EXPECT_FALSE(view->exportingLabelView()->isRunning());
    EXPECT_TRUE(view->currentImagePath().empty());
    EXPECT_EQ(view->phaseDescriptions(view->exportingLabelView()), QStringList{"Saving"});
    view->stopAnimation();
}

// A real export through the panel: the menu, the save panel answered as a user would, the
// render of the real photo, the progress and the end view, the file on disk.
// The toolkit's panels, with the alerts recorded instead of run.
class RecordingPresenter : public GWQtPanelPresenter {
public:
    std::vector<GWAlertDescription> alerts;
    int64_t runAlert(const GWAlertDescription& alert) override {
        alerts.push_back(alert);
        return kGWAlertFirstButtonReturn;
    }
};

std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The labels of a view that show, by their text.
QStringList shownLabels(QWidget* view) {
    QStringList shown;
    for (auto* label : view->findChildren<GWLabel*>())
        if (label->isVisibleTo(view) && !label->title().isEmpty()) shown << label->title();
    return shown;
}

struct RealExport : PanelFixture {
    QTemporaryDir out;
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
    RealExport() {
        bindMainQueueToEventLoop();
        setPanelPresenter(presenter);
        UserDefaults::standard().removeObjectForKey(kPreviousExportImageTypeKey);
    }
    ~RealExport() override {
        setPanelPresenter(nullptr);
        unbindMainQueue();
    }
    static QDialog* savePanel() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == GWQtPanelPresenter::kExportPanelObjectName && w->isVisible())
                return qobject_cast<QDialog*>(w);
        return nullptr;
    }
    void exportThroughTheMenu(const std::function<void(QFileDialog*, GWExportOptionsView*)>& answer) {
        clickMenu();
        clickRow(0);  // DISK
        ASSERT_TRUE(advanceUntil([] { return savePanel() != nullptr; }, 5000));
        QDialog* dialog = savePanel();
        answer(qobject_cast<QFileDialog*>(dialog), dialog->findChild<GWExportOptionsView*>());
    }
    // The export renders on the image manager's workers in real time: each step of the clock
    // waits for the renders in flight first, so that a slow build (a sanitizer's, under load)
    // does not run the clock's bound out before they end.
    bool waitForState(uint64_t state) {
        return advanceUntil(
            [&] {
                GWApp::processManager()->waitUntilIdle(std::chrono::minutes(5));
                return panel->currentState() == state;
            },
            60 * 60 * 1000);
    }
};

TEST_F(RealExport, OnePhotoToDiskFromTheMenuToExportComplete) {
    StateNotes notes;
    exportThroughTheMenu([&](QFileDialog* files, GWExportOptionsView* options) {
        EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
        files->setDirectory(out.path());
        files->selectFile(out.path() + "/astronaut");
        const auto types = GWExportOptionsView::saveTypes();
        options->popUpButton()->setCurrentIndex(
            int(std::find(types.begin(), types.end(), "public.png") - types.begin()));
        static_cast<QDialog*>(files)->accept();
    });
    ASSERT_TRUE(waitForState(1));
    EXPECT_EQ(panel->exportInProgressView()->titleLabel()->title(), "EXPORTING A MASTERPIECE");
    ASSERT_TRUE(waitForState(2));
    advance(700);
    EXPECT_EQ(panel->exportEndView()->titleLabel()->title(), "EXPORT COMPLETE");
    EXPECT_TRUE(panel->exportEndView()->revealButton()->isVisible());
    EXPECT_EQ(panel->exportEndView()->revealButton()->title(), "SHOW IN FOLDER");
    const std::string file = (out.path() + "/astronaut.png").toStdString();
    EXPECT_EQ(panel->exportManager()->exportPath(), file);
    auto source = ImageSource::createWithPath(file);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->properties()["PixelWidth"].toInt(), 512);
    EXPECT_EQ(source->properties()["PixelHeight"].toInt(), 512);
    EXPECT_EQ(host.count("start"), 1u);
    // DONE returns to the menu.
    QTest::mouseClick(panel->exportEndView()->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForState(0));
    advance(1000);
    EXPECT_EQ(host.count("finish"), 1u);
    EXPECT_EQ(notes.states, (std::vector<uint64_t>{1, 2, 0}));
}

TEST_F(RealExport, SeveralPhotosIntoAFolderAndADismissedPanelCancels) {
    host.paths = {kAstronaut, kCoffee};
    panel->reload();
    advance(700);
    QDir(out.path()).mkdir("chosen");
    exportThroughTheMenu([&](QFileDialog* files, GWExportOptionsView*) {
        EXPECT_EQ(files->fileMode(), QFileDialog::Directory);
        files->setDirectory(out.path() + "/chosen");
        static_cast<QDialog*>(files)->accept();
    });
    ASSERT_TRUE(waitForState(1));
    EXPECT_EQ(panel->exportInProgressView()->titleLabel()->title(), "EXPORTING WORKS OF ART");
    ASSERT_TRUE(waitForState(2));
    const auto folder = std::filesystem::path(out.path().toStdString()) / "chosen";
    EXPECT_TRUE(std::filesystem::exists(folder / "astronaut.jpg"));
    EXPECT_TRUE(std::filesystem::exists(folder / "coffee.jpg"));
    QTest::mouseClick(panel->exportEndView()->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForState(0));
    advance(700);
    // The user dismisses the panel: nothing is written and the menu comes back.
    host.events.clear();
    exportThroughTheMenu([](QFileDialog* files, GWExportOptionsView*) { static_cast<QDialog*>(files)->reject(); });
    ASSERT_TRUE(advanceUntil([&] { return host.count("cancel") == 1; }, 5000));
    EXPECT_EQ(panel->currentState(), 0u);
}

// A photo that cannot be written (its folder gone once the panel closed) ends on the failure:
// the end view does not say complete, offers nothing to show, and an alert names the photo
// with the reason.
TEST_F(RealExport, OnePhotoThatCannotBeWrittenEndsOnTheFailureWithItsReason) {
    const QString folder = out.path() + "/chosen";
    QDir(out.path()).mkdir("chosen");
    exportThroughTheMenu([&](QFileDialog* files, GWExportOptionsView*) {
        files->setDirectory(folder);
        files->selectFile(folder + "/astronaut");
        static_cast<QDialog*>(files)->accept();
        // Another program puts a file where the folder was before anything is written.
        QDir(folder).removeRecursively();
        std::ofstream(folder.toStdString()) << "in the way";
    });
    ASSERT_TRUE(waitForState(2));
    advance(700);
    EXPECT_EQ(panel->exportEndView()->titleLabel()->title(), "EXPORT FAILED");
    EXPECT_FALSE(panel->exportEndView()->revealButton()->isVisible());
    EXPECT_EQ(panel->exportManager()->exportPath(), "");
    ASSERT_TRUE(advanceUntil([&] { return !presenter->alerts.empty(); }, 5000));
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter->alerts[0].messageText, "\u201castronaut.png\u201d cannot be exported");
    EXPECT_EQ(presenter->alerts[0].informativeText.rfind("astronaut.png: ", 0), 0u) << presenter->alerts[0].informativeText;
}

// Saving under the name of a file that is there: the panel asks, and after Yes that file is
// replaced (no second file), the end view names it and SHOW IN FOLDER shows it.
TEST_F(RealExport, AConfirmedReplaceReplacesTheFileAndTheEndViewNamesIt) {
    const auto target = std::filesystem::path(out.path().toStdString()) / "astronaut.png";
    std::ofstream(target) << "an earlier file";
    bool asked = false;
    exportThroughTheMenu([&](QFileDialog* files, GWExportOptionsView* options) {
        files->setDirectory(out.path());
        files->selectFile(out.path() + "/astronaut");
        const auto types = GWExportOptionsView::saveTypes();
        options->popUpButton()->setCurrentIndex(
            int(std::find(types.begin(), types.end(), "public.png") - types.begin()));
        // The question runs modally inside the accept: answered Yes from there.
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->button(QMessageBox::Yes)) {
                    asked = true;
                    box->button(QMessageBox::Yes)->click();
                }
        });
        static_cast<QDialog*>(files)->accept();
    });
    EXPECT_TRUE(asked);
    ASSERT_TRUE(waitForState(2));
    advance(700);
    EXPECT_EQ(namesIn(target.parent_path()), std::set<std::string>{"astronaut.png"});
    auto source = ImageSource::createWithPath(target);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->properties()["PixelWidth"].toInt(), 512);
    EXPECT_EQ(panel->exportEndView()->titleLabel()->title(), "EXPORT COMPLETE");
    EXPECT_TRUE(shownLabels(panel->exportEndView()).contains("astronaut.png"));
    EXPECT_EQ(panel->exportManager()->exportPath(), target.string());
}

TEST(ShowInFolder, AsksTheFileManagerOnTheSessionBusElseOpensTheFolder) {
    EXPECT_EQ(GWShowInFolder::fallbackCommand("/tmp/x/a.jpg"), (std::vector<std::string>{"xdg-open", "/tmp/x"}));
    EXPECT_EQ(GWShowInFolder::fallbackCommand("/tmp"), (std::vector<std::string>{"xdg-open", "/tmp"}));
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForStarted());
    ASSERT_TRUE(daemon.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    {
        QDBusConnection fm = QDBusConnection::connectToBus(address, "fake-file-manager");
        ASSERT_TRUE(fm.isConnected());
        screenstest::FakeFileManager manager;  // on a private session bus
        ASSERT_TRUE(fm.registerService("org.freedesktop.FileManager1"));
        ASSERT_TRUE(fm.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
        // A name is bytes: one that is not UTF-8 is asked for with those bytes percent-encoded.
        const struct {
            std::string path;
            QString address;
        } cases[] = {
            {"/tmp/out dir/a.jpg", "file:///tmp/out%20dir/a.jpg"},
            {"/tmp/out/caf\xe9.jpg", "file:///tmp/out/caf%E9.jpg"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            manager.shown.clear();
            std::optional<bool> answer;
            GWShowInFolder::showItem(c.path, [&](bool viaFileManager) { answer = viaFileManager; });
            // The answer comes from another process: wait on real time (bounded), not on the
            // test clock, which runs out in a moment on a busy machine.
            QDeadlineTimer deadline(20000);
            while (!answer && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            ASSERT_TRUE(answer.has_value());
            EXPECT_TRUE(*answer);
            EXPECT_EQ(manager.shown, QStringList{c.address});
        }
        fm.unregisterService("org.freedesktop.FileManager1");
    }
    QDBusConnection::disconnectFromBus("fake-file-manager");
    daemon.kill();
    daemon.waitForFinished();
}

}  // namespace
}  // namespace gw


namespace gw {
namespace {

// A change asked while the previous fade still runs (an export that ends within the fade into
// the progress view): the state and the notice follow at once, the views when that fade ends;
// of several changes asked meanwhile, the last state's views.
TEST_F(PanelFixture, AChangeDuringTheFadeShowsItsViewsWhenTheFadeEnds) {
    auto manager = std::make_shared<ScriptedManager>();
    panel->setExportManager(manager);
    StateNotes notes;
    host.events.clear();
    panel->updateWithExportState(1);
    advance(100);  // the fade to the progress view runs (0.5 s)
    panel->updateWithExportState(0);
    panel->updateWithExportState(2);
    EXPECT_EQ(panel->currentState(), 2u);
    EXPECT_EQ(notes.states, (std::vector<uint64_t>{1, 0, 2}));
    advance(300);
    EXPECT_EQ(panel->exportEndView()->parentWidget(), nullptr);  // not before the fade ends
    EXPECT_EQ(host.events, (std::vector<std::string>{"will 1", "will 0", "will 2"}));
    advance(1500);
    EXPECT_EQ(panel->exportEndView()->parentWidget(), panel);
    EXPECT_TRUE(panel->exportEndView()->isVisible());
    EXPECT_EQ(panel->exportInProgressView()->parentWidget(), nullptr);
    EXPECT_EQ(panel->exportBeginView()->parentWidget(), nullptr);
    EXPECT_EQ(host.events, (std::vector<std::string>{"will 1", "will 0", "will 2", "did 1", "did 2"}));
    EXPECT_EQ(notes.states, (std::vector<uint64_t>{1, 0, 2}));
}

// Without a file manager on the bus, and with no xdg-open or one that starts and fails (no
// file manager behind it either), at once or after a while, SHOW IN FOLDER says so.
TEST(ShowInFolder, WithNoFileManagerAtAllAnAlertSaysSo) {
    gw::testing::PresenterScope scope;
    gw::testing::LogCapture log;
    const QByteArray path = qgetenv("PATH"), bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const struct {
        const char* helper;
        const char* xdgOpen;  // its script, none for nullptr
    } helpers[] = {{"no xdg-open", nullptr}, {"xdg-open failing at once", "exit 3"},
                   {"xdg-open failing later", "/bin/sleep 0.3; exit 3"}};
    for (const auto& h : helpers) {
        SCOPED_TRACE(h.helper);
        scope.presenter->alerts.clear();
        QTemporaryDir bin;
        if (h.xdgOpen) gw::testing::writeScript(bin.filePath("xdg-open").toStdString(), h.xdgOpen);
        qputenv("PATH", bin.path().toUtf8());
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bin.path().toUtf8() + "/no-bus");
        std::optional<bool> answer;
        GWShowInFolder::showItem("/tmp/out/caf\xe9.jpg", [&](bool viaFileManager) { answer = viaFileManager; });
        // A bus, where there is one, and a program that ends answer from another process.
        QDeadlineTimer deadline(20000);
        while ((!answer || scope.presenter->alerts.empty()) && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            mainQueue().drain();  // the answer of a program that ended comes on the main queue
        }
        qputenv("PATH", path);
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(*answer);
        ASSERT_EQ(scope.presenter->alerts.size(), 1u);
        EXPECT_EQ(scope.presenter->alerts[0].messageText, "The folder cannot be shown");
        // The name as text, in the form the file dialogs show it (a byte that is not UTF-8 is no text).
        const std::string text = scope.presenter->alerts[0].informativeText;
        EXPECT_NE(text.find("/tmp/out/caf\uFFFD.jpg"), std::string::npos) << text;
        EXPECT_EQ(text.find("caf\xe9"), std::string::npos) << text;
        // In the log as every alert is.
        const auto logged = log.alerts();
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.back(), "The folder cannot be shown | " + text);
    }
    EXPECT_EQ(log.alerts().size(), std::size(helpers));
}

}  // namespace
}  // namespace gw
