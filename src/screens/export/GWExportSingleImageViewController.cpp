/*
 * Runs the screen for one photo through three states: processing under a blurred preview,
 * processed with a curtain reveal, and exporting under the preview again.
 * updateWithOriginalImagePath starts a photo, updateWithProcessedImagePath asks for its images,
 * and the panel's callbacks switch between processed and exporting. All of them go through
 * updateWithExportState, which locks the export controls, sorts the views into those to hide and
 * those to show, and hands both lists to the fade. The controls open again only when both the
 * curtain and the panel's own animation have ended. Answers that arrive later are matched against
 * imagePath_, so the path must be set before anything is requested.
 */
#include "screens/export/GWExportSingleImageViewController.h"

#include <QApplication>
#include <QTimer>

#include <utility>

#include "app/GWApp.h"
#include "image/GWImageUtils.h"
#include "platform/log.h"
#include "screens/compare/GWExportSingleImageAnimator.h"
#include "screens/compare/GWSingleImageLoading.h"
#include "ui/GWCommon.h"
#include "ui/GWMainQueueBinding.h"
#include "ui/GWUIImage.h"

namespace gw {
namespace {


const char* stateName(uint64_t state) {
    switch (state) {
        case GWExportImageViewControllerState_Processing: return "GWExportImageViewControllerState_Processing";
        case GWExportImageViewControllerState_Processed: return "GWExportImageViewControllerState_Processed";
        case GWExportImageViewControllerState_Exporting: return "GWExportImageViewControllerState_Exporting";
        default: return "?";
    }
}

}  // namespace

GWExportSingleImageViewController::~GWExportSingleImageViewController() {
    // Views out of the screen's hierarchy are the screen's to delete, the loading dots too when
    // the screen never showed them. One may hold another (the loading label sits in the dots
    // over the blurred preview), so each is looked at only once the previous one has gone.
    auto drop = [](auto& view) {
        if (view && !view->parentWidget()) delete view.data();
    };
    // The members are read directly here, because the accessors would create a missing view just
    // to have it deleted.
    drop(blurredPreview_);
    drop(loadingAnimationView_);
    drop(exportViewController_);
    drop(loadingLabelView_);
}

// An app set on this screen wins; otherwise the shared instance serves.
std::shared_ptr<GWApp> GWExportSingleImageViewController::app() const { return app_ ? app_ : GWApp::instance(); }

// ---- lazy members ----

GWImageViewFill* GWExportSingleImageViewController::blurredPreview() {
    // Created without a parent, so until it is placed in a hierarchy only the destructor's parent
    // check takes care of it.
    if (!blurredPreview_) blurredPreview_ = GWBasicView::create<GWImageViewFill>(nullptr);
    return blurredPreview_;
}

GWLoadingLabelView* GWExportSingleImageViewController::loadingLabelView() {
    if (!loadingLabelView_) {
        loadingLabelView_ = makeSingleImageLoadingLabel(this);
    }
    return loadingLabelView_;
}

GWLoadingAnimationView* GWExportSingleImageViewController::loadingAnimationView() {
    if (loadingAnimationView_) return loadingAnimationView_;
    GWLoadingAnimationView* dots = makeSingleImageLoadingDots(this);
    // Stored before the label is configured: configureLoadingLabelView calls this method again,
    // and with the member still null that would make dots without end.
    loadingAnimationView_ = dots;
    // A fresh dots view gets the phase label back (the previous one went with the old view).
    if (viewDidLoadRan_) configureLoadingLabelView();
    return dots;
}

GWExportViewController* GWExportSingleImageViewController::exportViewController() {
    // The flag is tested, not the pointer, so a factory that answers null is asked only once.
    // Callers therefore have to check the result.
    if (!exportViewControllerMade_) {
        exportViewControllerMade_ = true;
        exportViewController_ = createExportViewController();
        if (exportViewController_) {
            exportViewController_->setDataSource(this);
            exportViewController_->setDelegate(this);
        }
    }
    return exportViewController_;
}

GWExportViewController* GWExportSingleImageViewController::createExportViewController() {
    return GWExportViewController::create(nullptr);
}

// ---- set-up ----

void GWExportSingleImageViewController::viewDidLoad() {
    GWSImageViewController::viewDidLoad();
    blurredPreview()->scaleCentered(kBlurredPreviewScale);
    setBackgroundColor(Qt::black);
    // Once this is set, dots first made inside the call below attach the label themselves, and the
    // call then attaches the same pair again. attachLoadingLabel has to bear that repetition.
    viewDidLoadRan_ = true;
    configureLoadingLabelView();
}

void GWExportSingleImageViewController::configureLoadingLabelView() {
    attachLoadingLabel(loadingLabelView(), loadingAnimationView());
}

// ---- photo ----

void GWExportSingleImageViewController::updateWithOriginalImagePath(const std::string& path) {
    // Set before the requests below, since their answers are compared with it. Clearing the
    // failure flag lets the controls be unlocked again for the new photo.
    imagePath_ = path;
    processingFailed_ = false;
    // Memory only: a photo whose enhanced image is on disk alone shows the phases until its
    // answer comes.
    processedImageKnown_ = !path.empty() && app()->managers().processManager->isCachedEntityOfClass(
                                                GWEntityClass::of<GWProcessedImageEntity>(), {}, path);
    app()->cacheBlurredThumbnailForPath(path,
                                        onGuiThreadWithUIImages(this, [this](const std::string& p, const QImage& image) {
                                            // A thumbnail that arrives after the screen has moved
                                            // to another photo is dropped.
                                            if (p == imagePath_) blurredPreview()->setImage(image);
                                        }));
    updateWithExportState(GWExportImageViewControllerState_Processing);
}

// Asks for both images at the fitted size and enters the processed state once they have come. The
// images and the failure flag are set before the state change, which reads the flag to decide on
// the curtain and the lock.
void GWExportSingleImageViewController::updateWithProcessedImagePath(const std::string& path) {
    app()->getOrigAndProcImageForPath(
        path, kProcessedFitSize,
        onGuiThreadWithUIImages(this, [this](const std::string& p, const QImage& original, const QImage& processed) {
            // A stale answer for a photo the screen no longer shows changes nothing.
            if (p != imagePath_) return;
            processedImageKnown_ = !processed.isNull();
            setProcessedImage(processed);
            setOriginalImage(original);
            // A photo that could not be enhanced shows alone, and there is nothing to export.
            processingFailed_ = processed.isNull();
            if (processed.isNull()) {
                GWLOG(kGWLogLevelError, "no enhanced image for %s", p.c_str());
                setCompareMode(0);
            }
            QPointer<GWExportSingleImageViewController> weak(this);
            // The state change waits for the next turn of the event loop, so this answer handler
            // has returned before the transition begins. Both the context object and the weak
            // pointer keep it from running on a deleted screen.
            QTimer::singleShot(0, this, [weak] {
                if (weak) weak->updateWithExportState(GWExportImageViewControllerState_Processed);
            });
        }));
}

// The caller receives a parentless view of 100 x 100 and has to place or delete it. The view can
// be returned before its image has come.
GWImageViewFit* GWExportSingleImageViewController::singlePrototypeViewWithPath(const std::string& path) {
    auto* view = GWBasicView::create<GWImageViewFit>(nullptr);
    view->resize(100, 100);
    GWApp::instance()->fetchOriginalPreviewForPath(
        path, kProcessedFitSize,
        onGuiThreadWithUIImages(view, [view](const std::string&, const QImage& image) { view->setImage(image); }));
    return view;
}

// ---- states ----

void GWExportSingleImageViewController::updateUILock(bool lock, uint64_t state) {
    // After a failed enhancement each unlock request turns into a lock, until a new photo or a
    // successful answer clears the flag.
    lock = lock || processingFailed_;
    // The moment the photo's export button answers clicks, for whoever drives the window.
    if (!lock && state != GWExportImageViewControllerState_Processing) GWLOG(kGWLogLevelInfo, "Export controls enabled");
    if (auto* panel = exportViewController())
        panel->setExportControlsEnabled(!lock, state == GWExportImageViewControllerState_Processing);
}

// Replaces an earlier animator, so at most one is current. The new one hides the curtain at once,
// before the fade starts, and reveal plays it afterwards.
void GWExportSingleImageViewController::createAndSetupCurtainAnimator() {
    if (curtainAnimator_) {
        curtainAnimator_->cancel();
        curtainAnimator_->deleteLater();
    }
    curtainAnimator_ = new GWExportSingleImageAnimator(this, this);
    curtainAnimator_->hideCurtainAndDisableConstraints();
}

void GWExportSingleImageViewController::updateWithExportState(uint64_t state) {
    GWLOG(kGWLogLevelInfo, "Will enter export state: %s", stateName(state));
    // Locking comes before the early return below, so the controls stay shut also while a request
    // waits for a running fade.
    updateUILock(true, state);
    // Recorded even when the switch is put off, because the waiting handler reads it. If exporting
    // and then processed are requested during one fade, the screen goes straight to processed when
    // that fade is gone.
    currentState_ = state;
    // The fade switch drops a request while a fade runs, and a share that fails at once ends
    // within the fade into the exporting state: the state then reached follows that fade.
    if (QObject* running = fadeAnimator(this)) {
        // One connection is enough for several requests, as it carries no state of its own.
        if (!switchAfterFade_)
            switchAfterFade_ = connect(running, &QObject::destroyed, this, [this] {
                // Emptying the handle first allows the call below to wait again, should another
                // fade be running by then. The queued connection delivers this after the
                // animator's destructor has finished.
                disconnect(std::exchange(switchAfterFade_, {}));
                updateWithExportState(currentState_);
            }, Qt::QueuedConnection);
        return;
    }
    // The pool starts with the views that may have to go, and each state moves the ones it needs
    // into the show list. What remains in the pool is hidden.
    QList<GWView*> pool;
    if (blurredPreview_) pool.append(blurredPreview_);
    if (auto* panel = exportViewController()) pool.append(panel);
    QList<GWView*> show;
    bool animated = true, curtain = false;
    std::function<void()> postHide;
    QPointer<GWExportSingleImageViewController> weak(this);
    auto embedDots = [this] { embedLoadingDots(loadingAnimationView(), blurredPreview()); };
    if (state == GWExportImageViewControllerState_Processing) {
        loadingLabelView()->startAnimation();
        embedDots();
        pool.removeAll(blurredPreview());
        show.append(blurredPreview());
        // The preview has to cover the screen at once when a photo starts, so this state is
        // entered without a fade.
        animated = false;
    } else if (state == GWExportImageViewControllerState_Processed) {
        // The preview stays in the pool here, so it fades out with the dots on it. embedDots makes
        // new dots if an earlier reveal has deleted the old ones.
        loadingLabelView()->showLastPhase();
        embedDots();
        createAndSetupCurtainAnimator();
        postHide = [weak] {
            if (weak) weak->reveal();
        };
        curtain = true;
    } else if (state == GWExportImageViewControllerState_Exporting) {
        pool.removeAll(blurredPreview());
        show.append(blurredPreview());
        // The split is reset from the post-hide step, when the preview is being shown over the
        // photo.
        postHide = [weak] {
            if (weak) weak->resetSplitFactor();
        };
    }
    if (auto* panel = exportViewController()) {
        // The panel belongs to all three states: it is taken out of the pool and shown each time.
        pool.removeAll(panel);
        show.append(panel);
    }
    // The curtain is on only in the processed state, and not for a photo without an enhanced
    // image, which has nothing to compare.
    setCurtainEnabled(curtain && !processingFailed_);
    changeVisibilityWithViewsToHide(this, pool, show, animated, std::move(postHide));
}

// Plays the curtain and then cleans up after the loading views. Without an animator there is
// nothing to play, and the method returns with the lock unchanged.
void GWExportSingleImageViewController::reveal() {
    if (!curtainAnimator_) return;
    QPointer<GWExportSingleImageViewController> weak(this);
    QPointer<GWExportSingleImageAnimator> animator(curtainAnimator_);
    curtainAnimator_->animateWithDefaultDurationAndCompletion([weak, animator](bool finished) {
        if (!weak) return;
        if (finished && weak->loadingAnimationView_) {
            // The label sits inside the dots and would be deleted with them, so it is taken out
            // first and kept for the next dots. Nulling the dots' member makes the accessor build
            // new ones on the next request.
            weak->loadingLabelView()->setParent(nullptr);
            weak->loadingAnimationView_->deleteLater();
            weak->loadingAnimationView_ = nullptr;
        }
        weak->loadingLabelView()->stopAnimation();
        // A later state change may already have installed another animator; only the one this
        // completion belongs to is removed.
        if (weak->curtainAnimator_ == animator) {
            if (animator) animator->deleteLater();
            weak->curtainAnimator_ = nullptr;
        }
        // If the panel is still animating, the unlock is left to
        // exportControllerDidChangeExportState. That method in turn skips it while
        // curtainAnimator_ is set, so whichever ends last opens the controls.
        if (!weak->exportAnimating_) weak->updateUILock(false, GWExportImageViewControllerState_Processed);
    });
}

void GWExportSingleImageViewController::cancelStateTransition() {
    // The waiting switch is dropped first, otherwise the end of the fade cancelled below could
    // still start the state that was put off.
    disconnect(std::exchange(switchAfterFade_, {}));
    if (exportViewController_) cancelVisibilityChange(exportViewController_);
    if (curtainAnimator_) curtainAnimator_->cancel();
}

// ---- panel ----

uint64_t GWExportSingleImageViewController::exportState() const {
    // Reads the member so that a mere query does not create the panel; without one the state is 0.
    return exportViewController_ ? exportViewController_->currentState() : 0;
}

bool GWExportSingleImageViewController::selectShareMenuItem(const GWExportMenuItem& item) {
    // Goes through the accessor, so the panel is created if needed, and answers false when there
    // is none.
    return exportViewController() && exportViewController()->selectShareMenuItem(item);
}

GWAnimatableViews GWExportSingleImageViewController::animatableViews() const {
    return {{"GWSingleViewControllerMainView", const_cast<GWExportSingleImageViewController*>(this)}};
}

void GWExportSingleImageViewController::exportControllerWillChangeExportState(GWExportViewController*, uint64_t) {
    exportAnimating_ = true;
}

void GWExportSingleImageViewController::exportControllerDidChangeExportState(GWExportViewController*, uint64_t) {
    exportAnimating_ = false;
    // currentState_ is the state last requested. While a curtain animator exists, the completion
    // in reveal does the unlocking instead.
    if (!curtainAnimator_) updateUILock(false, currentState_);
}

// Covers the photo again for the length of the export. Cancelling and finishing both lead back to
// the processed state, which sets up a new animator and plays the reveal once more.
void GWExportSingleImageViewController::exportControllerDidStart(GWExportViewController*) {
    processing_ = true;
    updateWithExportState(GWExportImageViewControllerState_Exporting);
}

void GWExportSingleImageViewController::exportControllerDidCancel(GWExportViewController*) {
    GWLOG(kGWLogLevelInfo, "%s", "");
    processing_ = false;
    updateWithExportState(GWExportImageViewControllerState_Processed);
}

void GWExportSingleImageViewController::exportControllerDidFinish(GWExportViewController*) {
    processing_ = false;
    updateWithExportState(GWExportImageViewControllerState_Processed);
}

// ---- phases ----

QStringList GWExportSingleImageViewController::phaseDescriptions(GWPhaseLabelView*) {
    // A photo already enhanced shows no phase text while it loads.
    if (processedImageKnown_) return {QString()};
    return localizedPhases({"Analyzing Image", "Looking for Faces", "Improving Exposure", "Enhancing White Balance",
                            "Looking for Skies", "Recovering Colors", "Reducing Noise", "Doing Magic"},
                           "...");
}

QSizeF GWExportSingleImageViewController::processingImageSize(GWPhaseLabelView*) {
    // Uses the same fit size as the request for the processed image.
    return singleImageProcessingSize(imagePath_, kProcessedFitSize);
}

}  // namespace gw
