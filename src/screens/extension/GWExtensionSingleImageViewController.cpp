/*
 * Takes one photo through two states, Loading and Done. The original path comes first: it is
 * stored in imagePath_, a blurred copy is requested and Loading begins. The request for the
 * processed photo then delivers both images and queues Done. Both states go through
 * updateWithExportState, which decides which views leave and which appear and passes them to the
 * fade routine. Image callbacks compare their path with imagePath_ and drop results for another
 * photo, so the original path must be set before the processed photo is asked for.
 */
#include "screens/extension/GWExtensionSingleImageViewController.h"

#include <QTimer>

#include "app/GWApp.h"
#include "platform/log.h"
#include "screens/compare/GWSingleImageLoading.h"
#include "ui/GWCommon.h"
#include "ui/GWMainQueueBinding.h"
#include "ui/GWUIImage.h"

namespace gw {

namespace {
// Views the screen holds while they are out of its view hierarchy are its to delete.
void deleteIfOrphan(QWidget* view) {
    // A view that has a parent is left alone, because Qt deletes it together with that parent.
    if (view && !view->parentWidget()) delete view;
}

}  // namespace

GWExtensionSingleImageViewController::~GWExtensionSingleImageViewController() {
    // The loading label can be an orphan because dropLoadingAnimationView detaches it and keeps
    // it. The dots need no line here: the same method already hands them to deleteLater.
    deleteIfOrphan(transparentOverlayView_);
    deleteIfOrphan(blurredPreview_);
    deleteIfOrphan(loadingLabelView_);
}

std::shared_ptr<GWApp> GWExtensionSingleImageViewController::app() const { return app_ ? app_ : GWApp::instance(); }

GWExportSingleImageAnimator* GWExtensionSingleImageViewController::curtainMoveAnimator() {
    if (!curtainMoveAnimator_) curtainMoveAnimator_ = new GWExportSingleImageAnimator(this, this);
    return curtainMoveAnimator_;
}

GWView* GWExtensionSingleImageViewController::transparentOverlayView() {
    if (!transparentOverlayView_) {
        transparentOverlayView_ = GWBasicView::create<GWView>(nullptr);
        transparentOverlayView_->setBackgroundColor(Qt::black);
    }
    return transparentOverlayView_;
}

GWLoadingLabelView* GWExtensionSingleImageViewController::loadingLabelView() {
    if (!loadingLabelView_) {
        loadingLabelView_ = makeSingleImageLoadingLabel(this);
    }
    return loadingLabelView_;
}

GWLoadingAnimationView* GWExtensionSingleImageViewController::loadingAnimationView() {
    if (loadingAnimationView_) return loadingAnimationView_;
    GWLoadingAnimationView* dots = makeSingleImageLoadingDots(this);
    // Stored before the label is configured, because configureLoadingLabelView calls this getter
    // again. With the member still null, that call would make another dots view and recurse
    // without end.
    loadingAnimationView_ = dots;
    // A fresh dots view gets the phase label back (the previous one went with the old view).
    if (viewDidLoadRan_) configureLoadingLabelView();
    return dots;
}

GWImageViewFill* GWExtensionSingleImageViewController::blurredPreview() {
    if (!blurredPreview_) blurredPreview_ = GWBasicView::create<GWImageViewFill>(nullptr);
    return blurredPreview_;
}

GWImageViewFill* GWExtensionSingleImageViewController::mainImageView() {
    if (!mainImageView_) mainImageView_ = GWBasicView::create<GWImageViewFit>(nullptr);
    return mainImageView_;
}

GWImageViewFill* GWExtensionSingleImageViewController::compareImageView() {
    if (!compareImageView_) compareImageView_ = GWBasicView::create<GWImageViewFit>(nullptr);
    return compareImageView_;
}

void GWExtensionSingleImageViewController::viewDidLoad() {
    GWSImageViewController::viewDidLoad();
    topGradientView()->hide();
    // From here on, a dots view made later attaches the phase label by itself. Before this point
    // the getter only makes the view.
    viewDidLoadRan_ = true;
    configureLoadingLabelView();
    blurredPreview()->scaleCentered(kBlurredPreviewScale);
    setCurtainEnabled(false);
}

void GWExtensionSingleImageViewController::configureLoadingLabelView() {
    attachLoadingLabel(loadingLabelView(), loadingAnimationView());
}

void GWExtensionSingleImageViewController::updateWithOriginalImagePath(const std::string& path) {
    GWLOG(1, "%s", __func__);
    // Set before the request so the callback compares against the new photo. If B is opened while
    // the copy of A is still being made, A arrives with p equal to A, differs from imagePath_ and
    // is ignored.
    imagePath_ = path;
    app()->cacheBlurredThumbnailForPath(
        path, onGuiThreadWithUIImages(this, [this](const std::string& p, const QImage& image) {
            // Only while the screen still shows the photo it was asked for.
            if (p == imagePath_) blurredPreview()->setImage(image);
        }));
    updateWithExportState(Loading);
}

// Leaves imagePath_ untouched: a result for a path other than the one given to
// updateWithOriginalImagePath is dropped and the screen stays in Loading.
void GWExtensionSingleImageViewController::updateWithProcessedImagePath(const std::string& path) {
    GWLOG(1, "%s", __func__);
    app()->getOrigAndProcImageForPath(
        path, kProcessedFitSize,
        onGuiThreadWithUIImages(this, [this](const std::string& p, const QImage& original, const QImage& processed) {
            if (p != imagePath_) return;
            setProcessedImage(processed);
            setOriginalImage(original);
            // A photo that could not be enhanced shows alone, without a curtain over nothing.
            if (processed.isNull()) {
                GWLOG(32, "no enhanced image for %s", p.c_str());
                setCompareMode(0);
            }
            QPointer<GWExtensionSingleImageViewController> weak(this);
            // The zero timer moves the switch to a later turn of the event loop, after this
            // callback has returned. Done is entered for a null processed image too, so the
            // loading views go away in either case.
            QTimer::singleShot(0, this, [weak] {
                if (weak) weak->updateWithExportState(Done);
            });
        }));
}

// Runs when the curtain animation completes. The label is detached first, since as a child of the
// dots it would be deleted with them. The dots are deleted later rather than on the spot, and the
// pointer is cleared at once so that the next Loading makes a fresh view.
void GWExtensionSingleImageViewController::dropLoadingAnimationView() {
    if (loadingLabelView_) {
        loadingLabelView_->stopAnimation();
        loadingLabelView_->setParent(nullptr);  // kept for a later state 0
    }
    if (loadingAnimationView_) {
        loadingAnimationView_->setParent(nullptr);
        loadingAnimationView_->deleteLater();
        loadingAnimationView_ = nullptr;
    }
}

// Starts from hiding the whole pool, which is just the blurred preview, and lets each state adjust
// that. Done hides the preview with a fade, shows nothing new and turns the curtain on. Loading
// hides nothing and shows the preview at once with the curtain off. Another value would only fade
// the preview out.
void GWExtensionSingleImageViewController::updateWithExportState(unsigned state) {
    currentState_ = state;
    QList<GWView*> hide = viewsPool(), show;
    std::function<void()> postHide;
    bool curtain = false, animated = true;
    QPointer<GWExtensionSingleImageViewController> weak(this);
    if (state == Done) {
        loadingLabelView()->showLastPhase();
        // The curtain is put away before the fade starts and is moved only in postHide, so the
        // reveal begins once the preview has gone.
        curtainMoveAnimator()->hideCurtainAndDisableConstraints();
        postHide = [weak] {
            if (!weak) return;
            weak->curtainMoveAnimator()->animateWithDefaultDurationAndCompletion([weak](bool) {
                if (weak) weak->dropLoadingAnimationView();
            });
        };
        curtain = true;
    } else if (state == Loading) {
        loadingLabelView()->startAnimation();
        embedLoadingDots(loadingAnimationView(), blurredPreview());
        // Without this the preview would be in both lists, and the hide step would take it out of
        // the view hierarchy just before it is to be shown.
        hide.removeAll(blurredPreview());
        show.append(blurredPreview());
        animated = false;
    }
    setCurtainEnabled(curtain);
    prepareToAnimateShow(this, show);
    changeVisibilityWithViewsToHide(hide, animated, show, std::move(postHide));
}

void GWExtensionSingleImageViewController::changeVisibilityWithViewsToHide(const QList<GWView*>& viewsToHide,
                                                                           bool animated,
                                                                           const QList<GWView*>& viewsToShow,
                                                                           std::function<void()> postHide) {
    // Weak pointers, because a view may be deleted while the fade runs. The lists are filtered
    // through alive again at each use, not just once at the start.
    QList<QPointer<GWView>> hide, show;
    for (GWView* v : viewsToHide) hide.append(v);
    for (GWView* v : viewsToShow) show.append(v);
    auto alive = [](const QList<QPointer<GWView>>& list) {
        QList<GWView*> out;
        for (const auto& v : list)
            if (v) out.append(v);
        return out;
    };
    appear(false, animated, kFadeDuration, alive(hide), [=, postHide = std::move(postHide)] {
        QList<QWidget*> removed;
        for (GWView* v : alive(hide)) removed.append(v);
        // Removal comes before postHide, so in Done the curtain moves with the preview already out
        // of the hierarchy.
        removeFromSuperviews(removed);
        if (postHide) postHide();
        appear(true, animated, kFadeDuration, alive(show));
    });
}

QStringList GWExtensionSingleImageViewController::phaseDescriptions(GWPhaseLabelView*) {
    return localizedPhases({"Analyzing Image", "Looking for Faces", "Improving Exposure", "Enhancing White Balance",
                            "Looking for Skies", "Recovering Colors", "Reducing Noise", "Doing magic"});
}

QSizeF GWExtensionSingleImageViewController::processingImageSize(GWPhaseLabelView*) {
    // Uses the same 2000 x 2000 limit as the request for the processed photo.
    return singleImageProcessingSize(imagePath_, kProcessedFitSize);
}

}  // namespace gw
