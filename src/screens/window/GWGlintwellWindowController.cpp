/*
 * Runs the main window: it keeps the photo list and the current mode, and swaps the screen in the
 * window's container to match them. Photos from a panel, a drop or a caller go through
 * updatePaths, whose check answers later, and then join exportPathStorage_; their number decides
 * the mode. A change of screen goes straight through updateForMode or through an animation helper,
 * and either way ends in setCurrentVC. Since checks, delays and transitions answer later, their
 * callbacks look at the mode, the helper or the screen again before they act.
 */
#include "screens/window/GWGlintwellWindowController.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <set>
#include <utility>

#include "app/GWApp.h"
#include "app/GWExportMenuItem.h"
#include "app/GWGlintwellAlerts.h"
#include "app/GWGlintwellHelpers.h"
#include "app/GWIManager.h"
#include "app/GWPhotoSizes.h"
#include "app/GWPluginController.h"
#include "app/GWSoundManager.h"
#include "platform/log.h"
#include "platform/services/GWSPluginModeManager.h"
#include "screens/GWAboutWindowController.h"
#include "screens/window/GWGlintwellWindow.h"
#include "screens/window/GWMainWindowScreens.h"
#include "screens/GWMenuController.h"
#include "screens/export/GWExportSingleImageViewController.h"
#include "screens/export/GWExportViewController.h"
#include "ui/GWAnimation.h"
#include "ui/GWDistributedNotificationCenter.h"
#include "ui/GWProgress.h"

namespace gw {

namespace {
constexpr int kOpenPanelTransitionDelayMs = 300;
}  // namespace

GWGlintwellWindowController::GWGlintwellWindowController(QObject* parent) : QObject(parent) {
    GWLOG(kGWLogLevelInfo, "windowDidLoad");
    window_ = new GWGlintwellWindow();
    // Closing only hides the window, which lives until the destructor deletes it.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    dragView_ = new GWOpenDragView();
    dragView_->setDelegate(this);
    window_->setDropTarget(dragView_);
    window_->shouldClose = [this] { return windowShouldClose(); };
    window_->setTitleBarView(titleBar());
    // Shortcuts of the menu work while its window is active.
    window_->addActions(titleBarMenu()->actions());
    currentMode_ = GWExportViewMode_Open;
    GWMenuController::loadMainMenuWithTarget(this, window_);
    GWMenuController::mainMenuNeedUpdate();
    GWMenuController::createShareMenuWithTarget(this);
    GWMenuController::presentMainMenuInWindow(window_, [this] { validateMenus(); });
    // The first screen is made here but put in place by a queued call, so there is no current
    // screen until the event loop has run.
    updateForCurrentMode();
    dragViewAssistant_ = std::make_unique<GWDragViewAssistant>(dragView_);
    QPointer<GWGlintwellWindowController> self(this);
    // Sheets are top-level windows of their own, so the filter sits on the application to see them
    // show. It is called for the events of other widgets too, which is why eventFilter turns down
    // unwanted event types first.
    qApp->installEventFilter(this);
    exportStateObserver_ = NotificationCenter::defaultCenter().addObserver(
        kGWExportStateChangedNotificationName, nullptr, [self](const Notification& n) {
            // State 0 is the one currentScreenIsExporting takes for no export. The queued call
            // tests again, because another export may have begun before it runs; the photos then
            // stay held until that one ends.
            if (n.userInfo.toInt() != 0 || !self || self->heldPaths_.empty()) return;
            // Once the screen has taken its export down.
            QMetaObject::invokeMethod(self, [self] {
                if (!self || self->heldPaths_.empty() || self->currentScreenIsExporting()) return;
                // The held list is emptied before the call, because processDraggedImagePaths may
                // have to hold the same photos again and appends them to it.
                self->processDraggedImagePaths(std::exchange(self->heldPaths_, {}));
            }, Qt::QueuedConnection);
        });
}

// Gives the place of a sheet: the rectangle moved down by the title bar's height and, on the open
// screen, by that screen's top inset as well. With an inset of 10, a rectangle at y 0 lands at y
// 46.
QRectF GWGlintwellWindowController::window(QWidget*, QWidget*, const QRectF& rect) const {
    constexpr double kSheetTopOffset = 36;  // the title bar's height
    double top = kSheetTopOffset;
    if (currentMode_ == GWExportViewMode_Open)
        if (auto* open = qobject_cast<GWOpenViewController*>(currentVC_.data())) top += open->contentsEdgeInset().top();
    return rect.translated(0, top);
}

// Places the window-modal dialogs of this window below its title bar as they show or change size.
// The result is false on every path, so the dialog still handles the event itself.
bool GWGlintwellWindowController::eventFilter(QObject* watched, QEvent* e) {
    if ((e->type() != QEvent::Show && e->type() != QEvent::Resize) || !watched->isWidgetType()) return false;
    auto* sheet = static_cast<QWidget*>(watched);
    if (!sheet->isWindow() || sheet->windowModality() != Qt::WindowModal || !sheet->parentWidget() ||
        sheet->parentWidget()->window() != window_)
        return false;
    // A dialog may size itself as it shows: it is centred again at that size.
    if (e->type() == QEvent::Resize && !sheet->isVisible()) return false;
    // The platform's sheet hangs from the top of the window's content, centred across it.
    const QSize size = sheet->frameGeometry().size();
    // The frame's size is used because move() places the frame, not the inside. A sheet 300 wide
    // over a window 452 wide gets x = (452 - 300) / 2 = 76.
    const QRectF placed = window(window_, sheet, QRectF((window_->width() - size.width()) / 2.0, 0, size.width(), size.height()));
    sheet->move(window_->mapToGlobal(placed.topLeft().toPoint()));
    return false;
}

// Takes things down from the users to what they use: the transition, the gallery, the photo list,
// then the window. The gallery is a child object of this controller, so left to QObject's
// destructor it would outlive the photo list and the window.
GWGlintwellWindowController::~GWGlintwellWindowController() {
    NotificationCenter::defaultCenter().removeObserver(exportStateObserver_);
    // A transition under way goes first, with the screen it made.
    delete animationHelper_;
    // The gallery goes first: it reads the photo list and owns its view.
    delete galleryViewController();
    exportPathStorage_.reset();
    delete window_;
    if (titleBarMenu_) delete titleBarMenu_;
    if (aboutWindowController_) delete aboutWindowController_;
}

QWidget* GWGlintwellWindowController::mainWindow() const { return window_; }

void GWGlintwellWindowController::showWindow() {
    window_->show();
    window_->raise();
    // A panel or an alert over the window (the save panel of an export, say) keeps the
    // keyboard: it comes forward with the window and stays the active one.
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* active = modal && modal != window_ && modal->isVisible() ? modal : window_;
    if (active != window_) active->raise();
    active->activateWindow();
}

GWGlintwellTopBarView* GWGlintwellWindowController::titleBar() {
    if (!titleBar_) {
        titleBar_ = GWGlintwellTopBarView::topBarViewWithOwner(nullptr);
        titleBar_->setDelegate(this);
        titleBar_->setTopBarMenu(titleBarMenu());
    }
    return titleBar_;
}

// Made on first use, then shared by the window's bar, the open screen's bar and the window itself,
// which holds the actions for their shortcuts. The items are validated each time the menu is about
// to show.
QMenu* GWGlintwellWindowController::titleBarMenu() {
    if (!titleBarMenu_) {
        titleBarMenu_ = GWMenuController::glintwellTitleBarMenuWithTarget(this);
        connect(titleBarMenu_, &QMenu::aboutToShow, this, [this] { validateMenus(); });
    }
    return titleBarMenu_;
}

GWAboutWindowController* GWGlintwellWindowController::aboutWindowController() {
    if (!aboutWindowController_) aboutWindowController_ = new GWAboutWindowController();
    return aboutWindowController_;
}

// There is no storage until the first photos are accepted; the list then reads as empty, as it
// does when the storage has no paths to give.
std::vector<std::string> GWGlintwellWindowController::imagesPaths() const {
    return exportPathStorage_ ? exportPathStorage_->paths().value_or(GWPathList{}) : GWPathList{};
}

// Prefers the temporary paths while there are any. firstImageSize builds on this, so the window is
// fitted to the first temporary picture rather than to the first photo of the list.
std::vector<std::string> GWGlintwellWindowController::tempAnimationPaths() const {
    if (exportPathStorage_ && exportPathStorage_->tempPaths() && !exportPathStorage_->tempPaths()->empty())
        return *exportPathStorage_->tempPaths();
    return imagesPaths();
}

QSizeF GWGlintwellWindowController::firstImageSize() const {
    const auto paths = tempAnimationPaths();
    // An empty size makes updateForMode and abandonTransition fall back on the mode's own window
    // size.
    if (paths.empty()) return {};
    // What the check of the photos read: the GUI thread never opens a photo.
    const Size s = GWPhotoSizes::knownSizeForPath(paths.front());
    return {s.width, s.height};
}

// ---- entry points

void GWGlintwellWindowController::addFilesViaOpenPanel() {
    GWLOG(kGWLogLevelInfo, "addFilesViaOpenPanel");
    // The open screen runs the panel itself. From the other screens openFiles shows it, and the
    // chosen photos go directly to updatePathsAndChangeMode.
    if (currentMode_ == GWExportViewMode_Open) {
        if (auto* open = qobject_cast<GWOpenViewController*>(currentVC_.data())) open->showAndHandleChooseFilesPanel();
        return;
    }
    openFiles();
}

void GWGlintwellWindowController::addImagesAtPaths(const std::vector<std::string>& paths) {
    GWLOG(kGWLogLevelInfo, "addImagesAtPaths");
    // A host that named a target that cannot be written is told cancel before any editing.
    if (GWApp::isPluginMode() && GWSPluginModeManager::sharedManager().savePathRefused()) {
        pluginController()->cancelPlugin();
        return;
    }
    // Photos that come this way during an export are ignored, not held for later as
    // processDraggedImagePaths does.
    if (currentScreenIsExporting()) return;
    updatePathsAndChangeMode(paths);
}

// True lets the window close. In plugin mode the session is cancelled instead, and with a delegate
// set the answer is false even after the user agreed: the delegate is told and the window does not
// close by itself.
bool GWGlintwellWindowController::windowShouldClose() {
    GWLOG(kGWLogLevelInfo, "windowShouldClose");
    if (GWApp::isPluginMode()) {
        pluginController()->cancelPlugin();
        return false;
    }
    // Only the screens that show photos ask the user; the open screen has nothing to lose.
    if ((currentMode_ == GWExportViewMode_SingleView || currentMode_ == GWExportViewMode_MultipleView) &&
        !closeSessionsWithAlertShowQuitButton(true))
        return false;
    if (auto* d = dynamic_cast<GWGlintwellWindowControllerDelegate*>(delegate_.data())) {
        d->glintwellWindowControllerWillCloseWindow(this);
        return false;
    }
    return true;
}

// ---- menu actions

void GWGlintwellWindowController::onOpenFilesMenuItem(QAction*) { openFiles(); }
void GWGlintwellWindowController::onStartOverMenuItem(QAction*) { closeSessionsWithAlertShowQuitButton(false); }
void GWGlintwellWindowController::onHelpMenuItem(QAction* item) { GWMenuController::helpMenuActionForItem(item); }
void GWGlintwellWindowController::showAbout(QAction*) { aboutWindowController()->startForWindow(window_); }
void GWGlintwellWindowController::onTellFriendItem(QAction*) { GWGlintwellHelpers::tellFriendAction(); }

void GWGlintwellWindowController::onEnableDisableSoundItem(QAction*) {
    GWSoundManager::setSoundsDisabled(!GWSoundManager::soundsDisabled());
}

void GWGlintwellWindowController::onShareMenuItem(QAction* item) {
    // The action carries its share entry as a map. An action without one is ignored, and a key
    // missing from the map reads as an empty string or as 0.
    if (!item || !item->data().canConvert<QVariantMap>()) return;
    const QVariantMap entry = item->data().toMap();
    auto* menuScreen = dynamic_cast<GWGlintwellMenuProtocol*>(currentScreenController());
    if (!menuScreen) return;
    menuScreen->selectShareMenuItem(GWExportMenuItem(entry.value("title").toString().toStdString(),
                                                     entry.value("imageName").toString().toStdString(),
                                                     entry.value("type").toULongLong()));
}

void GWGlintwellWindowController::installPlugins(QAction*) {
    GWLOG(kGWLogLevelInfo, "installPlugins");
    pluginController()->installPlugins();
}

std::shared_ptr<GWPluginController> GWGlintwellWindowController::pluginController() {
    if (!pluginController_)
        pluginController_ = GWPluginController::create(GWApp::processManager(), qtPluginControllerEnvironment(),
                                                       GWSPluginModeManager::sharedManager());
    return pluginController_;
}

GWGalleryViewController* GWGlintwellWindowController::galleryViewController() const {
    return galleryForView(currentVC_);
}

// currentVC_ holds the gallery's view, not the gallery, so the controller is looked up by its view
// among the children. Only direct children are searched: a gallery must have this object as its
// parent to be found. The result is null for the other screens.
GWGalleryViewController* GWGlintwellWindowController::galleryForView(QWidget* view) const {
    if (!view) return nullptr;
    for (auto* gallery : findChildren<GWGalleryViewController*>(Qt::FindDirectChildrenOnly))
        if (gallery->view() == view) return gallery;
    return nullptr;
}

// The object whose abilities are asked for with dynamic_cast: the gallery's controller, or the
// screen widget itself. It is null when there is no screen, and the casts then give null too, so
// callers test only the result of the cast.
QObject* GWGlintwellWindowController::currentScreenController() const {
    if (auto* gallery = galleryViewController()) return gallery;
    return currentVC_.data();
}

void GWGlintwellWindowController::performClose(QAction*) { window_->close(); }

void GWGlintwellWindowController::applyPlugin(QAction*) {
    NotificationCenter::defaultCenter().post(kGWApplyPluginNotificationName);
}

void GWGlintwellWindowController::cancelPlugin(QAction*) {
    NotificationCenter::defaultCenter().post(kGWCancelPluginNotificationName);
}

// False also for a screen that cannot export and when there is no screen. A state other than 0
// counts as exporting.
bool GWGlintwellWindowController::currentScreenIsExporting() const {
    auto* exportable = dynamic_cast<GWExportableController*>(currentScreenController());
    return exportable && exportable->exportState() != 0;
}

bool GWGlintwellWindowController::currentScreenIsProcessing() const {
    auto* menuScreen = dynamic_cast<GWGlintwellMenuProtocol*>(currentScreenController());
    return menuScreen && menuScreen->isProcessingImages();
}

bool GWGlintwellWindowController::validateMenuItem(QAction* item) {
    // In plugin mode the screen decides about the item, if it says that it answers for menu items.
    // In the other cases the number of photos and the processing state decide.
    if (GWApp::isPluginMode())
        if (auto* menuScreen = dynamic_cast<GWGlintwellMenuProtocol*>(currentScreenController());
            menuScreen && menuScreen->answersValidateMenuItem())
            return menuScreen->validateMenuItem(item);
    return GWMenuController::validateMenuItem(item, imagesPaths().size(), currentScreenIsProcessing());
}

void GWGlintwellWindowController::validateMenus() {
    const auto validate = [this](QAction* item) { return validateMenuItem(item); };
    GWMenuController::validateMenu(titleBarMenu(), validate);
    // The main menu is reached through GWMenuController and not owned here, so it is validated
    // only while this window is its parent.
    if (QMenu* main = GWMenuController::mainMenu(); main && main->parent() == window_)
        GWMenuController::validateMenu(main, validate);
}

// ---- delegate callbacks

void GWGlintwellWindowController::openViewControllerDidOpenPaths(GWOpenViewController*, const std::vector<std::string>&) {
    // The photos were taken when their check answered (a later batch joins meanwhile).
    openPanelPause_ = true;
    QPointer<GWGlintwellWindowController> self(this);
    // During these 300 ms openPanelPause_ keeps takeLaterValidatedPaths from changing the screen.
    // Batches that arrive only lengthen the list, so the transition starts with the count reached
    // by then.
    performAfterDelay(this, kOpenPanelTransitionDelayMs, [self] {
        if (!self) return;
        self->openPanelPause_ = false;
        self->transitFromOpenScreen(!self->imagesPaths().empty());
    });
}

void GWGlintwellWindowController::openViewControllerDidChooseFiles(GWOpenViewController* controller,
                                                                   const std::vector<std::string>& paths) {
    // Held weakly, because the screen may be replaced and deleted while the photos are checked.
    QPointer<GWOpenViewController> screen(controller);
    updatePaths(paths, [this, screen](bool accepted) {
        // Another drop moved the window on meanwhile: the photos join that screen.
        if (currentMode_ != GWExportViewMode_Open || !screen || screen != currentVC_) {
            if (accepted) changeMode();
            return;
        }
        // The screen gets the window's whole list, not only the photos of this check, and an empty
        // list when none was accepted.
        screen->didCheckChosenFiles(accepted ? imagesPaths() : GWPathList{});
    });
}

void GWGlintwellWindowController::galleryViewControllerDidLeaveASingleImageWithPath(GWGalleryViewController*,
                                                                                     const std::string& path,
                                                                                     std::function<void()> completion) {
    QWidget* single = createSingleViewControllerWithPath(path);
    abandonTransition();
    animationHelper_ = new GWExportAnimationHelper(
        GWExportTransitionMake(GWExportViewMode_MultipleView, GWExportViewMode_SingleView), this, single);
    QPointer<GWGlintwellWindowController> self(this);
    QPointer<GWExportAnimationHelper> helper(animationHelper_);
    animationHelper_->animateTransition([self, helper, completion](QWidget* end) {
        // A later change may have abandoned this transition; its end must then not touch the mode
        // or the screen.
        if (!self || !self->isCurrentHelper(helper)) return;
        helper->finishTransition();
        self->currentMode_ = GWExportViewMode_SingleView;
        // The helper is still set at this point. updateForMode leaves it alone because this screen
        // is the helper's own end screen, and it is dropped only after the screen has been handed
        // over.
        self->updateForMode(GWExportViewMode_SingleView, end, false);
        self->dropAnimationHelper();
        if (completion) completion();
    });
}

void GWGlintwellWindowController::openDragViewDidEnter(GWOpenDragView* view) {
    if (GWApp::isPluginMode()) return;
    // A drag over a single photo starts the change to the gallery at once. openDragViewDidExit
    // takes it back, and a drop that brings further photos completes it.
    if (currentMode_ == GWExportViewMode_SingleView) transitSingleToMultiMode();
    if (currentMode_ == GWExportViewMode_Open && !view->URLs().isEmpty())
        if (auto* open = qobject_cast<GWOpenViewController*>(currentVC_.data()))
            open->updateBlurredImageWithURL(view->URLs().front());
}

void GWGlintwellWindowController::openDragViewDidMoveWhileDragging(GWOpenDragView*, QPointF location) {
    if (GWApp::isPluginMode() || currentMode_ != GWExportViewMode_Open) return;
    if (auto* open = qobject_cast<GWOpenViewController*>(currentVC_.data()))
        open->handleDragDidMoveWhileDragging(location);
}

void GWGlintwellWindowController::openDragViewDidExit(GWOpenDragView* view) {
    if (GWApp::isPluginMode()) return;
    // The helper stays for the next drag.
    if (currentMode_ == GWExportViewMode_SingleView && animationHelper_) animationHelper_->cancelTransition();
    if (currentMode_ != GWExportViewMode_Open) return;
    if (auto* open = qobject_cast<GWOpenViewController*>(currentVC_.data())) open->handleDragDidExitWithURLs(view->URLs());
}

void GWGlintwellWindowController::openDragViewDidDrop(GWOpenDragView* view) {
    if (GWApp::isPluginMode()) return;
    processDraggedImagePaths(GWOpenViewController::pathsFromURLs(view->URLs()));
}

// ---- the mode machine

QWidget* GWGlintwellWindowController::viewControllerForMode(int64_t mode) {
    // A new screen is built on each call. The open screen has no parent until setCurrentVC puts it
    // into the container, so the result has to be presented or deleted.
    switch (mode) {
        case GWExportViewMode_Open: {
            auto* open = new GWOpenViewController();
            open->setDelegate(this);
            // The open screen carries a bar of its own; the one from titleBar() stays with the
            // window. Both report to this controller and show the same menu.
            auto* bar = GWGlintwellTopBarView::topBarViewWithOwner(nullptr);
            bar->setDelegate(this);
            bar->setTopBarMenu(titleBarMenu());
            open->insertTitleBarView(bar);
            return open;
        }
        case GWExportViewMode_SingleView: {
            const auto paths = imagesPaths();
            return createSingleViewControllerWithPath(paths.empty() ? std::string() : paths.front());
        }
        case GWExportViewMode_MultipleView: return makeGalleryScreen(this);
        default: return nullptr;
    }
}

QWidget* GWGlintwellWindowController::createSingleViewControllerWithPath(const std::string& path) {
    return makeSingleImageScreen(this, path);
}

// The photos are checked off the GUI thread: the window goes on (the drop animation plays) and
// takes the valid ones in batches as the check answers, so the first photos show while the last
// are decoded.
void GWGlintwellWindowController::updatePaths(std::vector<std::string> paths, std::function<void(bool accepted)> then) {
    // Photos the window already has need no second look; dropped again, they count as taken.
    auto first = std::make_shared<bool>(true);
    // Compared when later batches arrive: a start over in between raises the count, and photos of
    // a check begun before it are no longer wanted.
    const uint64_t startOvers = startOvers_;
    // A check that takes a while (a photo that hangs, a slow disk) shows on the open screen.
    QPointer<QWidget> openScreen(currentMode_ == GWExportViewMode_Open ? currentVC_.data() : nullptr);
    if (openScreen)
        performAfterDelay(openScreen, kCheckProgressDelayMs, [this, first, openScreen] {
            // A check that has given its first answer within the delay shows no progress, and
            // neither does one whose open screen has been replaced.
            if (*first && openScreen == currentVC_) showCheckInProgress(openScreen, true);
        });
    GWExportImageDatasource::validateFilenamesAsync(
        this, std::move(paths),
        [this, first, startOvers, openScreen, then = std::move(then)](const GWPathList& valid) {
            // This runs once for each batch. The first batch, even an empty one, settles whether
            // photos were accepted and is the only one to run the follow-up; the others just add
            // to the list.
            if (!*first) {
                if (startOvers == startOvers_) takeLaterValidatedPaths(valid);
                return;
            }
            *first = false;
            if (openScreen) showCheckInProgress(openScreen, false);
            // The list grows before the follow-up runs, since that picks the screen by the new
            // number of photos.
            const bool accepted = takeValidatedPaths(valid);
            if (then) then(accepted);
        },
        imagesPaths());
}

void GWGlintwellWindowController::showCheckInProgress(QWidget* openScreen, bool shown) {
    // Nothing happens when the progress is already in the wanted state. An answer that comes
    // before the delay is over therefore does not end a progress that never began.
    if (!openScreen || shown == GWProgress::isProgressActive(openScreen)) return;
    // The invitation to drop makes way for the progress's title.
    if (auto* open = qobject_cast<GWOpenViewController*>(openScreen)) open->mainView()->changeControlsVisibility(!shown);
    if (shown) GWProgress::beginProgressForWindow(openScreen);
    else GWProgress::endProgressForWindow(openScreen);
}

bool GWGlintwellWindowController::takeValidatedPaths(const GWPathList& valid) {
    // Without a valid photo the list stays as it was. In plugin mode there is then nothing to
    // edit, so the window is hidden and the host's session is cancelled.
    if (valid.empty()) {
        if (GWApp::isPluginMode()) {
            window_->hide();
            pluginController()->cancelPlugin();
        }
        return false;
    }
    GWSoundManager::playDropSounds();
    // The first accepted batch creates the storage. A start over clears it but keeps the object,
    // so after that photos are added to the same one and its delegate stays set.
    if (exportPathStorage_) {
        exportPathStorage_->addPaths(valid);
    } else {
        exportPathStorage_ = std::make_unique<GWExportImageDatasource>(valid);
        exportPathStorage_->setDelegate(this);
    }
    return true;
}

void GWGlintwellWindowController::takeLaterValidatedPaths(const GWPathList& valid) {
    // Unlike the first batch, a later one plays no sound and creates no storage.
    if (valid.empty() || !exportPathStorage_) return;
    exportPathStorage_->addPaths(valid);
    // Leaving the open screen: the screen it goes to shows them when it is presented.
    if (currentMode_ == GWExportViewMode_Open && (animationHelper_ || openPanelPause_)) return;
    // On the other screens the photos show right away: a gallery is refreshed in place, and a
    // single photo that got company gives way to a gallery.
    changeMode();
}

void GWGlintwellWindowController::updatePathsAndChangeMode(std::vector<std::string> paths) {
    // The answer is not looked at: when nothing was accepted, the mode follows from the unchanged
    // number of photos.
    updatePaths(std::move(paths), [this](bool) { changeMode(); });
}

void GWGlintwellWindowController::changeMode() {
    const int64_t mode = viewModeFromPathsCount(imagesPaths().size());
    // Only a gallery that is already up is refreshed in place, which keeps its view. The other
    // cases build a new screen, even where the mode stays the same.
    if (mode == GWExportViewMode_MultipleView && currentMode_ == GWExportViewMode_MultipleView) {
        updateGalleryScreen(this, currentVC_);
        validateMenus();
        return;
    }
    currentMode_ = mode;
    updateForCurrentMode();
}

// Sends a gallery that has lost its last photo back to the open screen. In the other modes an
// empty list changes nothing here.
void GWGlintwellWindowController::checkMode() {
    if (currentMode_ == GWExportViewMode_MultipleView && imagesPaths().empty()) {
        currentMode_ = GWExportViewMode_Open;
        updateForCurrentMode();
    }
}

void GWGlintwellWindowController::updateForCurrentMode() {
    GWLOG(kGWLogLevelInfo, "updateForCurrentMode %s", viewModeLogName(currentMode_));
    // The new screen is swapped in by a queued call. The old one stays in place until the event
    // loop runs, so a caller inside one of its callbacks can return first.
    updateForMode(currentMode_, viewControllerForMode(currentMode_), true);
}

void GWGlintwellWindowController::updateForMode(int64_t mode, QWidget* vc, bool presentOnNextLoop) {
    // A transition towards another screen is given up, while one that ends in this very screen is
    // left for its caller to finish. The comparison goes through screenForView, so a gallery is
    // recognised by its controller.
    if (animationHelper_ && screenForView(vc) != screenForView(animationHelper_->endVC())) abandonTransition();
    window_->setSizeMode(mode);
    const QSizeF size = firstImageSize();
    if (mode == GWExportViewMode_SingleView && !size.isEmpty()) window_->updateWithContentSize(size);
    else window_->updateWithCurrentSizeMode();
    presentViewController(vc, presentOnNextLoop);
}

void GWGlintwellWindowController::presentViewController(QWidget* vc, bool presentOnNextLoop) {
    GWLOG(kGWLogLevelInfo, "presentViewController %s", viewModeLogName(currentMode_));
    QPointer<GWGlintwellWindowController> self(this);
    QPointer<QWidget> screen(vc);
    auto swap = [self, screen] {
        if (!self) {
            if (screen && !screen->parent()) screen->deleteLater();
            return;
        }
        // A screen deleted before its turn arrives as null; setCurrentVC then takes the old screen
        // out and leaves the window without one.
        self->setCurrentVC(screen);
    };
    if (presentOnNextLoop) QMetaObject::invokeMethod(this, swap, Qt::QueuedConnection);
    else swap();
}

void GWGlintwellWindowController::discardScreen(QWidget* view) {
    // Deletion is deferred below, because the call that led here may come from the screen itself,
    // which must live until that call returns.
    if (!view) return;
    GWGalleryViewController* gallery = galleryForView(view);
    view->hide();
    view->setParent(nullptr);
    // The gallery owns its view and takes it along.
    if (gallery) {
        gallery->viewWillDisappear();
        gallery->deleteLater();
    } else {
        view->deleteLater();
    }
}

QWidget* GWGlintwellWindowController::contentContainer() const { return window_->vcContainer(); }

QObject* GWGlintwellWindowController::screenForView(QWidget* view) const {
    if (GWGalleryViewController* gallery = galleryForView(view)) return gallery;
    return view;
}

// The last step of a change of screen. currentMode_ must already hold the new mode, because the
// title-bar controls, the menus and the signal at the end go by it.
void GWGlintwellWindowController::setCurrentVC(QWidget* vc) {
    // Presenting the current screen again must not discard it.
    if (currentVC_ && currentVC_ != vc) discardScreen(currentVC_);
    currentVC_ = vc;
    if (vc) {
        QWidget* container = window_->vcContainer();
        vc->setParent(container);
        embedInContainer(vc);
        vc->setGeometry(container->rect());
        // Qt hides a widget when its parent is set, so it has to be shown again even if it was
        // visible before.
        vc->show();
    }
    // Photos a check handed over while the gallery was on its way join it.
    if (auto* gallery = galleryViewController();
        gallery && gallery->collectionView()->numberOfItems() != int64_t(imagesPaths().size()))
        gallery->update();
    if (auto* gallery = galleryViewController())
        GWLOG(kGWLogLevelInfo, "gallery shows %lld photos",
              static_cast<long long>(gallery->numberOfItemsInCollectionView(gallery->collectionView())));
    window_->updateTopControlsVisibility(currentMode_);
    validateMenus();
    emit screenPresented(currentMode_);
}

void GWGlintwellWindowController::openFiles() {
    QPointer<GWGlintwellWindowController> self(this);
    GWGlintwellHelpers::showAndHandleChooseFilesPanelHandler([self](std::optional<std::vector<std::string>> paths) {
        if (self && paths && !paths->empty()) self->updatePathsAndChangeMode(*paths);
    });
}

void GWGlintwellWindowController::handleTransitionFromOpenViewWithPaths(std::vector<std::string> paths) {
    updatePaths(std::move(paths), [this](bool accepted) { transitFromOpenScreen(accepted); });
}

void GWGlintwellWindowController::transitFromOpenScreen(bool accepted) {
    // Another drop moved the window on meanwhile: the photos join that screen.
    if (currentMode_ != GWExportViewMode_Open) {
        if (accepted) changeMode();
        return;
    }
    if (!accepted) {
        if (auto* open = qobject_cast<GWOpenViewController*>(currentVC_.data())) open->updateBlurredImageWithURL(QUrl());
        return;
    }
    const int64_t target = imagesPaths().size() <= 1 ? GWExportViewMode_SingleView : GWExportViewMode_MultipleView;
    // The transition sizes the window; its end hands the screen over.
    QPointer<GWGlintwellWindowController> self(this);
    transitFrom(GWExportViewMode_Open, target, [self, target](QWidget* end) {
        if (!self) return;
        self->currentMode_ = target;
        self->presentViewController(end, false);
        self->window_->updateTopControlsVisibility(target);
        // Dropped before the count is looked at again. With the helper still set, changeMode would
        // end in updateForMode abandoning a transition that has already handed its screen over.
        self->dropAnimationHelper();
        // Photos whose check answered during the transition joined the list meanwhile: one
        // photo's screen that now has more becomes the gallery.
        if (viewModeFromPathsCount(self->imagesPaths().size()) != target) self->changeMode();
    });
}

void GWGlintwellWindowController::transitFrom(int64_t from, int64_t to, std::function<void(QWidget*)> completion) {
    // There is one transition at a time. The earlier one is undone first, which puts the current
    // screen and its window size back as the starting point of the new one.
    abandonTransition();
    animationHelper_ = new GWExportAnimationHelper(GWExportTransitionMake(from, to), this);
    QPointer<GWGlintwellWindowController> self(this);
    QPointer<GWExportAnimationHelper> helper(animationHelper_);
    auto animate = [self, helper, completion] {
        // A transition that was abandoned for a later change hands nothing over.
        if (!self || !self->isCurrentHelper(helper)) return;
        helper->animateTransition([self, helper, completion](QWidget* end) {
            if (!self || !self->isCurrentHelper(helper)) return;
            if (completion) completion(end);
        });
    };
    // Leaving the open screen on a drop, the end screen is made in this turn of the event loop
    // and the transition set up in a later one, so the window is never held up for both at once
    // (a large gallery takes a while). Two hops: the loop takes its queued calls before the
    // events from outside, so with one hop a click or key that came while the end screen was
    // made would still wait for the transition's set-up and first paint.
    if (from == GWExportViewMode_Open) {
        GWExportAnimationHelper* helper = animationHelper_;  // both calls go with it
        QTimer::singleShot(0, helper, [helper, animate] { QTimer::singleShot(0, helper, animate); });
    } else {
        animate();
    }
}

void GWGlintwellWindowController::transitSingleToMultiMode() {
    if (auto* single = qobject_cast<GWExportSingleImageViewController*>(currentVC_.data())) single->cancelStateTransition();
    // A helper left by a drag that moved out again is reused, along with the end screen it holds.
    if (!animationHelper_)
        animationHelper_ = new GWExportAnimationHelper(
            GWExportTransitionMake(GWExportViewMode_SingleView, GWExportViewMode_MultipleView), this);
    // No completion is passed: whether the change is kept is up to the drop, or to the drag
    // leaving the window.
    animationHelper_->animateTransition();
}

void GWGlintwellWindowController::dropAnimationHelper() {
    if (!animationHelper_) return;
    GWExportAnimationHelper* helper = animationHelper_;
    // Cleared before the deferred deletion, so that a callback the helper still makes no longer
    // finds it current and hands nothing over.
    animationHelper_ = nullptr;
    helper->deleteLater();
}

void GWGlintwellWindowController::abandonTransition() {
    if (!animationHelper_) return;
    GWExportAnimationHelper* helper = animationHelper_;
    animationHelper_ = nullptr;
    helper->hideAnimationController();
    helper->deleteLater();
    // Whatever the transition did with the current screen, it goes back into the container, at
    // full size and visible.
    if (currentVC_) {
        QWidget* container = window_->vcContainer();
        currentVC_->setParent(container);
        embedInContainer(currentVC_);
        currentVC_->setGeometry(container->rect());
        currentVC_->show();
    }
    // The size goes by currentMode_ and is set without animation. changeMode has stored the new
    // mode by now, while transitFrom and finishStartOver come here with the old one still set.
    window_->setSizeMode(currentMode_);
    const QSizeF size = firstImageSize();
    if (currentMode_ == GWExportViewMode_SingleView && !size.isEmpty()) window_->updateWithContentSize(size, false);
    else window_->updateWithCurrentSizeMode(false);
    window_->updateTopControlsVisibility(currentMode_);
}

void GWGlintwellWindowController::processDraggedImagePaths(std::vector<std::string> paths) {
    GWLOG(kGWLogLevelInfo, "current mode is %s", viewModeLogName(currentMode_));
    // An export's save panel stays open over a screen of photos: they wait as during the export.
    if (currentMode_ != GWExportViewMode_Open && GWGlintwellHelpers::isSavePanelShowed()) {
        // Several drops add up in the order they came. The export observer hands them back to this
        // method in one go once no export is running.
        heldPaths_.insert(heldPaths_.end(), paths.begin(), paths.end());
        return;
    }
    switch (currentMode_) {
        case GWExportViewMode_Open: handleTransitionFromOpenViewWithPaths(std::move(paths)); break;
        case GWExportViewMode_SingleView:
            updatePaths(std::move(paths), [this](bool accepted) {
                // The check answers later, and the window may have changed its mode by then.
                // Accepted photos go to the screen that suits the new count.
                if (currentMode_ != GWExportViewMode_SingleView) {
                    if (accepted) changeMode();
                    return;
                }
                if (accepted && imagesPaths().size() > 1) {
                    currentMode_ = GWExportViewMode_MultipleView;
                    // The gallery that grew in behind the drag, or (a drop from the application) a new one.
                    QWidget* gallery = animationHelper_ && animationHelper_->endVC()
                                           ? animationHelper_->endVC()
                                           : viewControllerForMode(GWExportViewMode_MultipleView);
                    // A gallery that grew in during the drag was made before these photos were in
                    // the list, so it has to read the list again.
                    if (GWGalleryViewController* controller = galleryForView(gallery)) controller->update();
                    if (animationHelper_) animationHelper_->finishTransition();
                    dropAnimationHelper();
                    updateForMode(GWExportViewMode_MultipleView, gallery, false);
                } else if (animationHelper_) {
                    // The same photo dropped again, or nothing valid: the single-photo screen stays.
                    animationHelper_->cancelTransition();
                }
            });
            break;
        default:
            if (currentMode_ == GWExportViewMode_MultipleView && currentScreenIsExporting()) {
                heldPaths_.insert(heldPaths_.end(), paths.begin(), paths.end());
                return;
            }
            updatePathsAndChangeMode(std::move(paths));
            break;
    }
}

void GWGlintwellWindowController::startOver() {
    // The way back from the gallery has two waits: the gallery finishes its preparation, then the
    // transition plays. Mode and photo list stay as they are until the second is over.
    if (auto* gallery = galleryViewController()) {
        // The gallery hides its quick preview and fades a running export out first.
        gallery->willPrepareToHideWindow();
        QPointer<GWGlintwellWindowController> self(this);
        gallery->prepareToStartOver([self] {
            if (!self) return;
            self->transitFrom(GWExportViewMode_MultipleView, GWExportViewMode_Open, [self](QWidget* end) {
                if (!self) return;
                // The mode changes before the list is cleared, because checkMode takes an empty
                // list in gallery mode as a reason to build another open screen.
                self->currentMode_ = GWExportViewMode_Open;
                ++self->startOvers_;
                self->heldPaths_.clear();
                if (self->exportPathStorage_) self->exportPathStorage_->clear();
                self->presentViewController(end, false);
                self->dropAnimationHelper();
            });
            // Runs as soon as the transition has been started, not at its end.
            self->dragView_->setDraggingEnabled(true);
        });
        return;
    }
    finishStartOver();
}

// Starts over where no gallery is up: no transition is played, and a new open screen takes the
// place of the old one at once. The transition under way is abandoned first, since that sizes the
// window for the mode being left.
void GWGlintwellWindowController::finishStartOver() {
    abandonTransition();
    window_->setSizeMode(GWExportViewMode_Open);
    currentMode_ = GWExportViewMode_Open;
    window_->updateWithCurrentSizeMode();
    ++startOvers_;
    if (exportPathStorage_) exportPathStorage_->clear();
    presentViewController(viewControllerForMode(GWExportViewMode_Open), false);
    dragView_->setDraggingEnabled(true);
}

bool GWGlintwellWindowController::closeSessionsWithAlertShowQuitButton(bool showQuitButton) {
    const auto paths = imagesPaths();
    const auto manager = GWApp::processManager();
    // The empty list is tested separately because all_of is true for an empty range. Without a
    // process manager the photos count as not saved.
    const bool allSaved = manager && !paths.empty() && std::all_of(paths.begin(), paths.end(), [&](const auto& p) {
                              return manager->isExportedSinceLastChangeForSourcePath(p);
                          });
    const int64_t answer =
        GWGlintwellAlerts::showAlertWantStartOverWithQuitButton(showQuitButton, uint64_t(paths.size()), allSaved);
    if (answer != GWAlertResultQuit && answer != GWAlertResultStartOver) return false;
    // The screen is told for both answers, before the window closes or the start over begins.
    if (auto* updatable = dynamic_cast<GWExportControllerUpdatable*>(currentScreenController()))
        updatable->willPrepareToHideWindow();
    // True only for quitting. After a start over the result is false, which makes
    // windowShouldClose keep the window open for the open screen.
    if (answer == GWAlertResultQuit) return true;
    startOver();
    return false;
}

}  // namespace gw
