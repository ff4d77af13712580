/*
 * Takes an export from the menu click through the progress view to the end view. A click queues
 * exportImages, which hands the paths to the export manager; the manager reports back through the
 * receiver, and its start, finish and cancel reports move the panel to another state. A state
 * change tells the delegate, records the state and fades from the views made so far to the one for
 * that state. If a fade is already running, the views catch up when it ends. Failures gather in
 * failures_ during a run and are read when it finishes, so they are cleared before the next one
 * starts.
 */
#include "screens/export/GWExportViewController.h"

#include <algorithm>
#include <filesystem>

#include "app/GWApp.h"
#include "app/GWExportDatasource.h"
#include "app/GWExportManager.h"
#include "app/GWGlintwellAlerts.h"
#include "app/GWSoundManager.h"
#include "platform/localization.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "screens/compare/GWExportSingleImageAnimator.h"
#include "screens/compare/GWSCompareViewController.h"
#include "screens/export/GWShowInFolder.h"
#include "ui/GWCommon.h"

namespace gw {

// Receives the export manager's progress for the panel; the manager holds it weakly and the
// panel may go first, so every call checks that the panel is still there.
class GWExportViewController::Receiver : public GWExportProgressUpdatable {
public:
    explicit Receiver(GWExportViewController* panel) : panel_(panel) {}
    void updateProgress(uint64_t part, uint64_t parts) override {
        if (panel_) panel_->updateProgress(part, parts);
    }
    void onExportStarted(GWExportManagable& m) override {
        if (panel_) panel_->onExportStarted(m);
    }
    void onExportFinished(GWExportManagable& m) override {
        if (panel_) panel_->onExportFinished(m);
    }
    void onExportCanceled(GWExportManagable& m) override {
        if (panel_) panel_->onExportCanceled(m);
    }
    void onExportFailed(GWExportManagable& m, const std::vector<GWExportFailure>& failures) override {
        if (panel_) panel_->onExportFailed(m, failures);
    }

private:
    QPointer<GWExportViewController> panel_;
};

// The manager holds the receiver weakly, so the panel's shared pointer is what keeps it alive.
GWExportViewController::GWExportViewController(QWidget* parent)
    : GWView(parent), receiver_(std::make_shared<Receiver>(this)) {}

// A view that still has a parent is deleted along with that parent, so just the loose ones are
// deleted here. The pointers are null for views already gone.
GWExportViewController::~GWExportViewController() {
    // The state views out of the panel belong to it.
    for (QWidget* v : std::initializer_list<QWidget*>{exportBeginView_, exportInProgressView_, exportEndView_,
                                                      transparentOverlayView_})
        if (v && !v->parentWidget()) delete v;
}

GWExportViewController* GWExportViewController::create(QWidget* parent) {
    auto* panel = GWBasicView::create<GWExportViewController>(parent);
    if (parent) embedInContainer(panel);
    return panel;
}

void GWExportViewController::initialize() {
    GWView::initialize();
    setBackgroundColor(Qt::transparent);
    viewDidLoad();
}

void GWExportViewController::viewDidLoad() { updateWithExportState(GWExportStateBegin); }

GWExportViewControllerDelegate* GWExportViewController::delegate() const {
    return dynamic_cast<GWExportViewControllerDelegate*>(delegate_.data());
}

// ---- manager ----

std::shared_ptr<GWExportManagable> GWExportViewController::exportManager() {
    // The default manager is made on first use. Setting a null manager therefore leads back to a
    // new default one at the next call.
    if (!exportManager_) {
        exportManager_ = GWExportManager::create(GWApp::processManager());
        exportManager_->setProgressUpdater(receiver_);
    }
    return exportManager_;
}

void GWExportViewController::setExportManager(std::shared_ptr<GWExportManagable> manager) {
    if (manager == exportManager_) return;
    exportManager_ = std::move(manager);
    if (exportManager_) exportManager_->setProgressUpdater(receiver_);
}

// ---- views ----

GWView* GWExportViewController::exportBeginView() {
    if (!exportBeginView_) exportBeginView_ = createBeginView();
    return exportBeginView_;
}

void GWExportViewController::setExportBeginView(GWView* view) { exportBeginView_ = view; }

GWExportProcessView* GWExportViewController::exportInProgressView() {
    if (!exportInProgressView_) {
        exportInProgressView_ = GWBasicView::create<GWExportProcessView>(nullptr);
        exportInProgressView_->setDelegate(this);
        // The view may be made long after the controls were locked or unlocked, so it takes the
        // remembered setting here. The end view does the same.
        exportInProgressView_->actionButton()->setUserInteractionEnabled(actionButtonsEnabled_);
    }
    return exportInProgressView_;
}

void GWExportViewController::setExportInProgressView(GWExportProcessView* view) { exportInProgressView_ = view; }

GWExportEndView* GWExportViewController::exportEndView() {
    if (!exportEndView_) {
        exportEndView_ = GWBasicView::create<GWExportEndView>(nullptr);
        exportEndView_->setDelegate(this);
        exportEndView_->actionButton()->setUserInteractionEnabled(actionButtonsEnabled_);
    }
    return exportEndView_;
}

void GWExportViewController::setExportEndView(GWExportEndView* view) { exportEndView_ = view; }

GWView* GWExportViewController::transparentOverlayView() {
    if (!transparentOverlayView_) {
        transparentOverlayView_ = GWBasicView::create<GWView>(nullptr);
        transparentOverlayView_->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.6f));
    }
    return transparentOverlayView_;
}

// Asking for the pool makes the views that are still missing. Use madeViews where nothing should
// be created.
QList<GWView*> GWExportViewController::viewsPool() {
    return {exportBeginView(), exportInProgressView(), exportEndView(), transparentOverlayView()};
}

QList<GWView*> GWExportViewController::madeViews() const {
    QList<GWView*> made;
    for (GWView* v : {exportBeginView_.data(), static_cast<GWView*>(exportInProgressView_.data()),
                      static_cast<GWView*>(exportEndView_.data()), transparentOverlayView_.data()})
        if (v) made.append(v);
    return made;
}

GWView* GWExportViewController::createBeginView() {
    const auto count = imagesPathsToShare().size();
    // The first begin view can be made before a data source is set, and the empty list then counts
    // as one photo. A later reload makes the view again with the count known by then.
    auto* view = GWBasicView::create<GWExportBeginView>(nullptr, count == 0 ? 1 : count);
    view->setDelegate(this);
    // The menu's region decides which part of the panel takes the pointer, so the mask has to
    // follow its changes.
    connect(view, &GWExportBeginView::interactiveRegionChanged, this, [this] { updatePointerMask(); });
    return view;
}

std::vector<std::string> GWExportViewController::imagesPathsToShare() const {
    // The source is asked anew at each call, so two calls can give different lists. Without a
    // source the list is empty.
    if (auto* source = dynamic_cast<GWExportViewControllerDataSource*>(dataSource_.data()))
        return source->exportControllerPathsToShare();
    return {};
}

void GWExportViewController::resizeEvent(QResizeEvent* e) {
    GWView::resizeEvent(e);
    updatePointerMask();
}

// While only the begin view shows, the panel takes the pointer over the menu alone, so the
// screen under it (the split line, the grid) stays usable.
void GWExportViewController::updatePointerMask() {
    // A begin view of another class gives null here, and the panel then takes the pointer over its
    // whole area.
    auto* begin = qobject_cast<GWExportBeginView*>(exportBeginView_.data());
    // The state alone is not enough: it is set to begin before the fade back ends, while the
    // progress or end view can still be in the panel.
    const bool onlyBegin = begin && begin->parentWidget() == this && currentState_ == GWExportStateBegin &&
                           !(exportInProgressView_ && exportInProgressView_->parentWidget() == this) &&
                           !(exportEndView_ && exportEndView_->parentWidget() == this);
    if (!onlyBegin) {
        clearMask();
        return;
    }
    // The region is in the begin view's coordinates, whereas the mask needs the panel's.
    const QRegion region = begin->interactiveRegion().translated(begin->pos());
    // Qt treats an empty mask as no mask, which would make the whole panel take the pointer. A
    // single pixel keeps the rest open to the screen below.
    setMask(region.isEmpty() ? QRegion(0, 0, 1, 1) : region);
}

// ---- states ----

void GWExportViewController::reload() {
    transparentOverlayShowed_ = false;
    // Deletion is deferred, so the old views are still alive during the switch below. Clearing the
    // pointers at once makes the accessors build new views instead of showing the old ones.
    for (GWView* v : madeViews()) v->deleteLater();
    exportBeginView_ = nullptr;
    exportInProgressView_ = nullptr;
    exportEndView_ = nullptr;
    transparentOverlayView_ = nullptr;
    updateWithExportState(currentState_);
}

void GWExportViewController::switchViews(const QList<GWView*>& hide, const QList<GWView*>& show,
                                         std::function<void()> postHide) {
    changeVisibilityWithViewsToHide(this, hide, show, true, std::move(postHide));
}

void GWExportViewController::updateWithExportState(uint64_t state) {
    // The delegate hears of the change while currentState_ still holds the old state.
    if (auto* d = delegate()) d->exportControllerWillChangeExportState(this, state);
    currentState_ = state;
    switchToViewsOfState(state);
    updatePointerMask();
    // This is posted without waiting for the fade, whereas the delegate's did-change call comes
    // from the fade's completion.
    NotificationCenter::defaultCenter().post(kGWExportStateChangedNotificationName, this, Value(int64_t(state)));
}

void GWExportViewController::switchToViewsOfState(uint64_t state) {
    // The fade switch drops a request while a fade runs, and a short export ends within the
    // fade into the progress view: the views of the state then reached follow that fade.
    if (QObject* running = fadeAnimator(this)) {
        // One follow-up serves all requests made during a fade, and it shows whatever state is
        // current by then. If progress and then end are asked for within one fade, just the end
        // view appears, and the delegate gets no did-change call for progress.
        if (!switchAfterFade_) {
            switchAfterFade_ = true;
            connect(running, &QObject::destroyed, this, [this] {
                // The queued connection lets the old animator finish its destruction before the
                // switch is tried again. The flag is cleared first so that the retry can wait once
                // more if another fade has begun.
                switchAfterFade_ = false;
                switchToViewsOfState(currentState_);
            }, Qt::QueuedConnection);
        }
        return;
    }
    // Only views made so far can be on show: the others are made when their state first comes.
    QList<GWView*> hide = madeViews();
    QList<GWView*> show;
    GWView* shown = nullptr;
    if (state == GWExportStateEnd) shown = exportEndView();
    else if (state == GWExportStateInProgress) {
        // The view is reused between exports, so it returns to part 0 before it is shown.
        exportInProgressView()->prepareForReuse();
        shown = exportInProgressView();
    } else if (state == GWExportStateBegin) shown = exportBeginView();
    // The view to show is taken out of the hide list, or it would be in both. A state with no view
    // of its own hides everything made so far.
    if (shown) {
        hide.removeAll(shown);
        show.append(shown);
    }
    QPointer<GWExportViewController> self(this);
    // The state is captured, so the delegate is told which state this fade was for even if another
    // has been asked for since.
    switchViews(hide, show, [self, state] {
        if (!self) return;
        if (self->transparentOverlayView_) {
            // The overlay leaves the panel once the fade is over and gets its full alpha back for
            // its next use. It has no parent from then on, so the destructor has to delete it.
            self->transparentOverlayView_->setParent(nullptr);
            self->transparentOverlayView_->setAlphaValue(1.0);
        }
        self->transparentOverlayShowed_ = false;
        self->updatePointerMask();
        if (auto* d = self->delegate()) d->exportControllerDidChangeExportState(self, state);
    });
}

uint64_t GWExportViewController::exportStateOfNotification(const Notification& notification) {
    // A negative number becomes 0, the begin state. Cast directly, -1 would turn into the largest
    // unsigned value.
    return uint64_t(std::max<int64_t>(0, notification.userInfo.toInt()));
}

void GWExportViewController::setExportControlsEnabled(bool enabled, bool isProcessing) {
    GWView* begin = exportBeginView();
    // Processing locks the begin view alone, while the action buttons of the other two views
    // follow enabled by itself. This call makes the begin view if there is none yet.
    begin->setUserInteractionEnabled(enabled && !isProcessing);
    if (auto* translucent = dynamic_cast<GWExportViewControlsTranslucent*>(begin))
        translucent->setExportControlsTranslucent(isProcessing);
    // The progress and end views take it when they are made.
    actionButtonsEnabled_ = enabled;
    if (exportInProgressView_) exportInProgressView_->actionButton()->setUserInteractionEnabled(enabled);
    if (exportEndView_) exportEndView_->actionButton()->setUserInteractionEnabled(enabled);
}

// ---- exports ----

void GWExportViewController::exportPhotosToDisk(const std::vector<std::string>& paths) {
    exportImages(paths, GWExportTypeDisk);
}

bool GWExportViewController::selectShareMenuItem(const GWExportMenuItem& item) {
    auto* begin = qobject_cast<GWExportBeginView*>(exportBeginView());
    // True means that the begin view was there to take the item, not that an export began: the
    // click handler ignores it during a transition or when the type is none.
    if (!begin) return false;
    exportBeginViewDidClickExportMenuItemOfType(begin, item.type);
    return true;
}

void GWExportViewController::exportImages(const std::vector<std::string>& paths, uint64_t type) {
    auto manager = exportManager();
    // The paths go in first, because the count used for the title is read from the manager
    // afterwards.
    manager->prepareExportPaths(paths);
    const uint64_t count = manager->numberOfImagesToExport();
    const char* key = GWExportDatasource::exportTypeString(type);
    // A type without a title string passes a null name on, and the progress view then shows the
    // plain "EXPORTING".
    const QString name = key ? QString::fromStdString(localizedString(key)).toUpper() : QString();
    exportInProgressView()->updateTitleWithServiceType(type, key ? &name : nullptr, count);
    // Both are reset before the manager starts, as its reports read and add to them.
    showReveal_ = type == GWExportTypeDisk;
    failures_.clear();
    manager->exportWithType(type);
}

void GWExportViewController::cancelExport() {
    // This serves the CANCEL button and the manager's own report of a cancel, so the call can
    // reach a manager that has already cancelled. The delegate is told last, when the panel is
    // back in the begin state.
    exportManager()->cancelProcessing();
    updateWithExportState(GWExportStateBegin);
    exportInProgressView()->prepareForReuse();
    if (auto* d = delegate()) d->exportControllerDidCancel(this);
}

void GWExportViewController::finishExport() {
    updateWithExportState(GWExportStateBegin);
    exportInProgressView()->prepareForReuse();
    if (auto* d = delegate()) d->exportControllerDidFinish(this);
}

GWAnimatableViews GWExportViewController::animatableViews() const {
    GWAnimatableViews views;
    // The end view is offered only in the end state and is not made for the purpose; otherwise the
    // map is empty.
    if (currentState_ == GWExportStateEnd && exportEndView_) {
        views[kGWGalleryViewControllerExportFinishViewKey] = exportEndView_.data();
        views[kGWGalleryViewControllerExportDoneButtonKey] = exportEndView_->actionButton();
    }
    return views;
}

// ---- state views ----

void GWExportViewController::exportBeginViewDidClickExportMenuItemOfType(GWExportBeginView*, uint64_t type) {
    if (stateTransitioning() || type == kGWExportTypeNone) return;
    showReveal_ = false;
    const auto paths = imagesPathsToShare();
    QPointer<GWExportViewController> self(this);
    // The paths are taken at the click, but the export starts from the event loop, after the
    // click's handler has returned.
    QMetaObject::invokeMethod(this, [self, paths, type] {
        if (self) self->exportImages(paths, type);
    }, Qt::QueuedConnection);
}

void GWExportViewController::exportActionedBasicViewDidClickActionButton(GWExportActionedBasicView*) {
    // Both views report through this one method, so the state tells DONE from CANCEL. After DONE
    // the state is begin at once, and a second click during the fade does nothing.
    if (currentState_ == GWExportStateEnd) finishExport();
    else if (currentState_ == GWExportStateInProgress) cancelExport();
}

void GWExportViewController::exportEndViewDidClickReveal(GWExportEndView*) {
    const std::string path = exportManager()->exportPath();
    if (!path.empty()) GWShowInFolder::showItem(path);
}

// ---- progress ----

void GWExportViewController::onExportStarted(GWExportManagable&) {
    // The paths are set before the state changes, because the reset during the switch looks up the
    // first photo of the new list.
    exportInProgressView()->setImagesPathsToShare(imagesPathsToShare());
    updateWithExportState(GWExportStateInProgress);
    // This comes after the switch, whose reset clears the dots and the progress.
    exportInProgressView()->startAnimation();
    if (auto* d = delegate()) d->exportControllerDidStart(this);
}

void GWExportViewController::updateProgress(uint64_t part, uint64_t partsCount) {
    GWExportProcessView* view = exportInProgressView();
    // The parts count must be set first: setCurrentPart compares the part with it to choose
    // between restarting the phases and stopping them.
    view->progressView()->setPartsCount(unsigned(partsCount));
    view->setCurrentPart(unsigned(part));
    view->progressView()->setCurrentPart(unsigned(part));
}

void GWExportViewController::onExportFailed(GWExportManagable&, const std::vector<GWExportFailure>& failures) {
    // Failures are added to those already held, so several reports in one run add up.
    failures_.insert(failures_.end(), failures.begin(), failures.end());
}

void GWExportViewController::onExportFinished(GWExportManagable& manager) {
    // The parts count is read before the completion below resets the progress view. Five parts
    // with two failures give 5, and a failure count larger than the parts count is used instead.
    const size_t photos = std::max<size_t>(exportInProgressView()->progressView()->partsCount(), failures_.size());
    // The completion runs later, when failures_ may already have been cleared for another export,
    // so it works on its own copy.
    const auto failures = failures_;
    // SHOW IN FOLDER only where something was written; one photo's file is named, as it may
    // have taken another name than the one chosen.
    const std::string written = manager.exportPath();
    if (written.empty()) showReveal_ = false;
    // showReveal_ is still true here only for a disk export that wrote something. A written path
    // ending in "beach-2.jpg" gives just that name; with several photos the name stays empty.
    const std::string writtenName =
        showReveal_ && photos == 1 ? std::filesystem::path(written).filename().string() : std::string();
    QPointer<GWExportViewController> self(this);
    exportInProgressView()->progressView()->waitEndAnimationWithCompletion([self, photos, failures, writtenName] {
        if (!self) return;
        GWSoundManager::playCompleteSounds();
        self->exportInProgressView()->stopAnimation();
        self->exportInProgressView()->prepareForReuse();
        // The outcome is set before the state changes, so the end view fades in with its final
        // title and buttons.
        self->exportEndView()->setOutcome(photos, failures.size(), writtenName);
        self->updateWithExportState(GWExportStateEnd);
        if (failures.empty()) return;
        // After the end view is in place, outside the animation's completion: the alert is modal.
        QMetaObject::invokeMethod(self, [failures] { GWGlintwellAlerts::showAlertPhotosCannotBeExported(failures); },
                                  Qt::QueuedConnection);
    });
}

void GWExportViewController::onExportCanceled(GWExportManagable&) {
    // The animation is stopped explicitly, as the reset in cancelExport leaves the dot ticker
    // running.
    exportInProgressView()->stopAnimation();
    cancelExport();
    exportInProgressView()->prepareForReuse();
}

}  // namespace gw
