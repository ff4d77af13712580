#pragma once
// The one screen of the one-photo editing mode: the before/after compare for one photo,
// without an export panel. While the photo is processed (state 0) its blurred small copy
// shows with the loading dots and the phase texts; when the enhanced photo arrives (state 1)
// the copy fades out and the curtain reveal runs.
#include <QImage>
#include <QPointer>
#include <QString>

#include <memory>
#include <string>

#include "platform/geometry.h"
#include "screens/compare/GWExportSingleImageAnimator.h"
#include "screens/compare/GWSCompareViewController.h"
#include "ui/GWLoadingAnimation.h"
#include "ui/GWPhaseLabels.h"

namespace gw {

class GWApp;

class GWExtensionSingleImageViewController : public GWSImageViewController, public GWPhaseLabelDataSource {
    Q_OBJECT
public:
    enum State : unsigned { Loading = 0, Done = 1 };
    static constexpr double kBlurredPreviewScale = 1.08;
    static constexpr double kFadeDuration = 0.5;
    static inline const Size kProcessedFitSize{2000, 2000};

    using GWSImageViewController::GWSImageViewController;
    ~GWExtensionSingleImageViewController() override;

    // The facade whose image manager is asked (the shared one when never set).
    void setApp(std::shared_ptr<GWApp> app) { app_ = std::move(app); }
    std::shared_ptr<GWApp> app() const;

    unsigned currentState() const { return currentState_; }
    const std::string& imagePath() const { return imagePath_; }
    // Each made on first read.
    GWExportSingleImageAnimator* curtainMoveAnimator();
    GWView* transparentOverlayView();
    GWLoadingLabelView* loadingLabelView();
    GWLoadingAnimationView* loadingAnimationView();
    bool hasLoadingAnimationView() const { return loadingAnimationView_ != nullptr; }
    GWImageViewFill* blurredPreview();
    // Aspect-fit views: both photos are shown whole.
    GWImageViewFill* mainImageView() override;
    GWImageViewFill* compareImageView() override;

    // Shows state 0 at once; the blurred copy arrives later. Paths are the file's bytes.
    void updateWithOriginalImagePath(const std::string& path);
    // Asks for the enhanced photo at 2000 x 2000 and switches to state 1 when it arrives.
    void updateWithProcessedImagePath(const std::string& path);
    void updateWithExportState(unsigned state);
    void configureLoadingLabelView();
    // Fades the views to hide out, removes them, runs the block, then fades the views to
    // show in; without animation all at once.
    void changeVisibilityWithViewsToHide(const QList<GWView*>& viewsToHide, bool animated,
                                         const QList<GWView*>& viewsToShow, std::function<void()> postHide);
    QList<GWView*> viewsPool() { return {blurredPreview()}; }

    // GWPhaseLabelDataSource
    QSizeF processingImageSize(GWPhaseLabelView* label) override;
    QStringList phaseDescriptions(GWPhaseLabelView* label) override;

protected:
    void viewDidLoad() override;

private:
    void dropLoadingAnimationView();

    std::shared_ptr<GWApp> app_;
    unsigned currentState_ = Loading;
    QPointer<GWExportSingleImageAnimator> curtainMoveAnimator_;
    QPointer<GWView> transparentOverlayView_;
    QPointer<GWLoadingLabelView> loadingLabelView_;
    QPointer<GWLoadingAnimationView> loadingAnimationView_;
    QPointer<GWImageViewFill> blurredPreview_;
    std::string imagePath_;
    bool viewDidLoadRan_ = false;
};

}  // namespace gw
