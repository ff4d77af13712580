#pragma once
// The export panel over the lower part of the gallery and the single-photo screen: a small
// state machine with one view per state (0 begin: the export menu; 1 in progress; 2 end),
// driving an export manager and receiving its progress. It tells its host about start,
// cancel, finish and every state change, and posts "GWExportStateChangedNotificationName"
// (user info: the new state) after every change.
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include "app/GWExportManagable.h"
#include "screens/GWScreenProtocols.h"
#include "screens/export/GWExportBeginView.h"
#include "screens/export/GWExportStateViews.h"

namespace gw {

struct Notification;
class GWExportViewController;

inline constexpr const char* kGWExportStateChangedNotificationName = "GWExportStateChangedNotificationName";
inline constexpr const char* kGWGalleryViewControllerExportFinishViewKey = "GWGalleryViewControllerExportFinishViewKey";
inline constexpr const char* kGWGalleryViewControllerExportDoneButtonKey = "GWGalleryViewControllerExportDoneButtonKey";

enum GWExportState : uint64_t { GWExportStateBegin = 0, GWExportStateInProgress = 1, GWExportStateEnd = 2 };

// Every method optional.
class GWExportViewControllerDelegate {
public:
    virtual ~GWExportViewControllerDelegate() = default;
    virtual void exportControllerDidStart(GWExportViewController*) {}
    virtual void exportControllerDidCancel(GWExportViewController*) {}
    virtual void exportControllerDidFinish(GWExportViewController*) {}
    virtual void exportControllerWillChangeExportState(GWExportViewController*, uint64_t /*state*/) {}
    virtual void exportControllerDidChangeExportState(GWExportViewController*, uint64_t /*state*/) {}
};

class GWExportViewControllerDataSource {
public:
    virtual ~GWExportViewControllerDataSource() = default;
    virtual std::vector<std::string> exportControllerPathsToShare() = 0;
};

class GWExportViewController : public GWView,
                               public GWExportBeginViewDelegate,
                               public GWExportEndViewDelegate,
                               public GWGlintwellMenuProtocol,
                               public GWExportContainerAnimatable {
    Q_OBJECT
public:
    explicit GWExportViewController(QWidget* parent = nullptr);
    ~GWExportViewController() override;
    // Made, set up and shown in parent (filling it when it has one).
    static GWExportViewController* create(QWidget* parent = nullptr);
    void initialize() override;
    virtual void viewDidLoad();

    // Held weakly: QObjects that also derive from the delegate or data-source class.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    void setDataSource(QObject* dataSource) { dataSource_ = dataSource; }

    // On first use a GWExportManager of the application's image manager.
    std::shared_ptr<GWExportManagable> exportManager();
    // Replaces the manager when it is another one, and receives its progress.
    void setExportManager(std::shared_ptr<GWExportManagable> manager);

    GWView* exportBeginView();
    void setExportBeginView(GWView* view);
    GWExportProcessView* exportInProgressView();
    void setExportInProgressView(GWExportProcessView* view);
    GWExportEndView* exportEndView();
    void setExportEndView(GWExportEndView* view);
    GWView* transparentOverlayView();
    QList<GWView*> viewsPool();
    // The views of viewsPool made so far, without making the others.
    QList<GWView*> madeViews() const;

    uint64_t currentState() const { return currentState_; }
    bool isShowRevealInFinderButton() const { return showReveal_; }
    bool isTransparentOverleyShowed() const { return transparentOverlayShowed_; }
    bool stateTransitioning() const { return false; }
    std::vector<std::string> imagesPathsToShare() const;

    void reload();
    void updateWithExportState(uint64_t state);
    void setExportControlsEnabled(bool enabled, bool isProcessing);
    void exportPhotosToDisk(const std::vector<std::string>& paths);
    void exportImages(const std::vector<std::string>& paths, uint64_t type);
    void cancelExport();
    virtual void finishExport();
    virtual GWView* createBeginView();

    // GWGlintwellMenuProtocol
    bool selectShareMenuItem(const GWExportMenuItem& item) override;
    bool isProcessingImages() const override { return currentState_ == GWExportStateInProgress; }
    // GWExportContainerAnimatable
    GWAnimatableViews animatableViews() const override;

    // The state views' callbacks.
    void exportBeginViewDidClickExportMenuItemOfType(GWExportBeginView*, uint64_t type) override;
    void exportActionedBasicViewDidClickActionButton(GWExportActionedBasicView*) override;
    void exportEndViewDidClickReveal(GWExportEndView*) override;
    bool answersShouldShowReveal() const override { return true; }
    bool shouldShowRevealInFinderForExportEndView(GWExportEndView*) override { return showReveal_; }

    // The progress receiver's calls (the export manager's, on the main thread).
    void updateProgress(uint64_t part, uint64_t partsCount);
    void onExportStarted(GWExportManagable& manager);
    void onExportFinished(GWExportManagable& manager);
    void onExportCanceled(GWExportManagable& manager);
    // Photos that were not written, before onExportFinished: the end view says so and an
    // alert names each with its reason.
    void onExportFailed(GWExportManagable& manager, const std::vector<GWExportFailure>& failures);

    // The state a "GWExportStateChangedNotificationName" carries.
    static uint64_t exportStateOfNotification(const Notification& notification);

protected:
    void resizeEvent(QResizeEvent* e) override;
    GWExportViewControllerDelegate* delegate() const;

private:
    class Receiver;
    void switchViews(const QList<GWView*>& hide, const QList<GWView*>& show, std::function<void()> postHide);
    void switchToViewsOfState(uint64_t state);
    void updatePointerMask();

    QPointer<QObject> delegate_, dataSource_;
    std::shared_ptr<GWExportManagable> exportManager_;
    std::shared_ptr<Receiver> receiver_;
    QPointer<GWView> exportBeginView_, transparentOverlayView_;
    QPointer<GWExportProcessView> exportInProgressView_;
    QPointer<GWExportEndView> exportEndView_;
    uint64_t currentState_ = GWExportStateBegin;
    bool showReveal_ = false;
    std::vector<GWExportFailure> failures_;  // of the export running or last ended
    bool transparentOverlayShowed_ = false;
    bool switchAfterFade_ = false;
    bool actionButtonsEnabled_ = true;
};

}  // namespace gw
