#pragma once
// The single-photo screen: the photo blurred and darkened with the loading dots and the
// phase texts while it is processed, then the before/after compare with the curtain reveal
// and the export panel; while an export runs, the blurred copy again under the panel's
// progress.
#include <QPointer>

#include <memory>
#include <string>

#include "image/entities/GWDisplayImageEntities.h"
#include "screens/GWScreenProtocols.h"
#include "screens/compare/GWExportSingleImageAnimator.h"
#include "screens/compare/GWSCompareViewController.h"
#include "screens/export/GWExportViewController.h"
#include "ui/GWLoadingAnimation.h"
#include "ui/GWPhaseLabels.h"

namespace gw {

class GWApp;


enum GWExportImageViewControllerState : uint64_t {
    GWExportImageViewControllerState_Processing = 0,
    GWExportImageViewControllerState_Processed = 1,
    GWExportImageViewControllerState_Exporting = 2,
};

class GWExportSingleImageViewController : public GWSImageViewController,
                                          public GWExportViewControllerDelegate,
                                          public GWExportViewControllerDataSource,
                                          public GWPhaseLabelDataSource,
                                          public GWGlintwellMenuProtocol,
                                          public GWExportableController,
                                          public GWExportContainerAnimatable {
    Q_OBJECT
public:
    static constexpr double kBlurredPreviewScale = 1.08;
    static inline const Size kProcessedFitSize{2000, 2000};

    using GWSImageViewController::GWSImageViewController;
    ~GWExportSingleImageViewController() override;
    // Made and set up with no photo yet.
    template <class T = GWExportSingleImageViewController>
    static T* initWithOriginalImage(const QImage& image = {}, QWidget* parent = nullptr) {
        return GWSImageViewController::initWithOriginalImage<T>(image, parent);
    }
    // The facade the screen asks (tests give their own); the application's by default.
    void setApp(std::shared_ptr<GWApp> app) { app_ = std::move(app); }

    void updateWithOriginalImagePath(const std::string& path);
    void updateWithProcessedImagePath(const std::string& path);
    void updateWithExportState(uint64_t state);
    void cancelStateTransition();
    // A 100 x 100 view that shows the photo's preview once it is there.
    static GWImageViewFit* singlePrototypeViewWithPath(const std::string& path);

    uint64_t currentState() const { return currentState_; }
    bool isProcessing() const { return processing_; }
    // The last answer held no enhanced photo: the original shows alone and the panel stays locked.
    bool processingFailed() const { return processingFailed_; }
    const std::string& imagePath() const { return imagePath_; }
    GWImageViewFill* blurredPreview();
    GWLoadingAnimationView* loadingAnimationView();
    GWLoadingLabelView* loadingLabelView();
    bool hasLoadingAnimationView() const { return loadingAnimationView_; }
    // Made by createExportViewController on first use; may be null (plug-in mode without one).
    GWExportViewController* exportViewController();
    GWExportSingleImageAnimator* curtainAnimator() const { return curtainAnimator_; }

    // GWExportableController
    uint64_t exportState() const override;
    // GWGlintwellMenuProtocol
    bool selectShareMenuItem(const GWExportMenuItem& item) override;
    bool isProcessingImages() const override { return processing_; }
    // GWExportContainerAnimatable
    GWAnimatableViews animatableViews() const override;
    // The export panel's data source and delegate.
    std::vector<std::string> exportControllerPathsToShare() override { return {imagePath_}; }
    void exportControllerWillChangeExportState(GWExportViewController*, uint64_t state) override;
    void exportControllerDidChangeExportState(GWExportViewController*, uint64_t state) override;
    void exportControllerDidStart(GWExportViewController*) override;
    void exportControllerDidCancel(GWExportViewController*) override;
    void exportControllerDidFinish(GWExportViewController*) override;
    // The loading label's data source.
    QSizeF processingImageSize(GWPhaseLabelView* label) override;
    QStringList phaseDescriptions(GWPhaseLabelView* label) override;

protected:
    void viewDidLoad() override;
    // The screen's export panel; plug-in mode's screen gives its own, or none.
    virtual GWExportViewController* createExportViewController();
    std::shared_ptr<GWApp> app() const;

private:
    void configureLoadingLabelView();
    void updateUILock(bool lock, uint64_t state);
    void createAndSetupCurtainAnimator();
    void reveal();

    std::shared_ptr<GWApp> app_;
    bool processing_ = false;
    bool processingFailed_ = false;
    // The photo's enhanced image is in memory or has arrived: the phase label shows no phases.
    bool processedImageKnown_ = false;
    bool exportAnimating_ = false;
    uint64_t currentState_ = GWExportImageViewControllerState_Processing;
    // A state asked for while a fade ran: its views follow when that fade ends.
    QMetaObject::Connection switchAfterFade_;
    QPointer<GWExportSingleImageAnimator> curtainAnimator_;
    QPointer<GWLoadingLabelView> loadingLabelView_;
    QPointer<GWLoadingAnimationView> loadingAnimationView_;
    QPointer<GWImageViewFill> blurredPreview_;
    QPointer<GWExportViewController> exportViewController_;
    bool exportViewControllerMade_ = false;
    bool viewDidLoadRan_ = false;
    std::string imagePath_;
};

}  // namespace gw
