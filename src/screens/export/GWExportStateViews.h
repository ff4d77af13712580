#pragma once
// The export panel's progress and end states: a base view with one action button in the
// lower right corner, a centred title, the progress view (title, segmented bar, phase text
// with trailing dots, "CANCEL") and the end view ("EXPORT COMPLETE", "DONE", and "SHOW IN
// FOLDER" after an export to disk).
#include <QPointer>
#include <QStringList>

#include <string>
#include <vector>

#include "ui/GWLabel.h"
#include "ui/GWPhaseLabels.h"
#include "ui/GWProgressBars.h"
#include "ui/GWSpringButton.h"

namespace gw {

class GWExportActionedBasicView;
class GWExportEndView;
class GWExportShadowView;

// Every method optional.
class GWExportActionedBasicViewDelegate {
public:
    virtual ~GWExportActionedBasicViewDelegate() = default;
    virtual void exportActionedBasicViewDidClickActionButton(GWExportActionedBasicView*) {}
};

class GWExportEndViewDelegate : public GWExportActionedBasicViewDelegate {
public:
    virtual void exportEndViewDidClickReveal(GWExportEndView*) {}
    // Whether the delegate answers the question below.
    virtual bool answersShouldShowReveal() const { return false; }
    virtual bool shouldShowRevealInFinderForExportEndView(GWExportEndView*) { return false; }
};

class GWExportActionedBasicView : public GWView {
    Q_OBJECT
public:
    static constexpr double kMargin = 11;
    using GWView::GWView;
    void initialize() override;
    void addSubviews() override;

    // Held weakly: a QObject that also derives from the delegate class.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    QObject* delegateObject() const { return delegate_; }
    GWRoundedSpringButton* actionButton() const { return actionButton_; }
    virtual QSize actionButtonSize() const { return {132, 44}; }
    void actionButtonDidClick();
    // Base behaviour for reuse: nothing here.
    virtual void prepareForReuse() {}

protected:
    void resizeEvent(QResizeEvent* e) override;
    virtual void layoutStateView();

private:
    QPointer<QObject> delegate_;
    GWRoundedSpringButton* actionButton_ = nullptr;
};

class GWExportLabeledView : public GWExportActionedBasicView {
    Q_OBJECT
public:
    static constexpr double kTitleHeight = 18;
    using GWExportActionedBasicView::GWExportActionedBasicView;
    void addSubviews() override;
    GWLabel* titleLabel() const { return titleLabel_; }

protected:
    void layoutStateView() override;

private:
    GWLabel* titleLabel_ = nullptr;
};

class GWExportProcessView : public GWExportLabeledView, public GWPhaseLabelDataSource {
    Q_OBJECT
public:
    static constexpr int kDotTickMs = 1000;
    using GWExportLabeledView::GWExportLabeledView;
    ~GWExportProcessView() override;
    void initialize() override;
    void addSubviews() override;

    GWProgressView* progressView() const { return progressView_; }
    GWExportingLabelView* exportingLabelView() const { return exportingLabelView_; }
    GWLocalizedTextField* dotLabel() const { return dotLabel_; }
    QString dotString() const { return dotString_; }
    unsigned currentPart() const { return currentPart_; }
    void setCurrentPart(unsigned part);
    const std::vector<std::string>& imagesPathsToShare() const { return imagesPathsToShare_; }
    void setImagesPathsToShare(std::vector<std::string> paths);
    // The photo being exported, or empty.
    std::string currentImagePath() const;
    // The photo being exported is already rendered at its full size: the view's own flag, set
    // when the look-up that each new photo starts off the GUI thread answers.
    bool isCachedProcessedImage() const { return currentRendered_; }

    // name: the target's title in upper case, or null when the type has none.
    void updateTitleWithServiceType(uint64_t type, const QString* name, uint64_t filesCount);
    void prepareForReuse() override;
    void startAnimation();
    void stopAnimation();
    void onTick();

    QSizeF processingImageSize(GWPhaseLabelView* label) override;
    QStringList phaseDescriptions(GWPhaseLabelView* label) override;

protected:
    void layoutStateView() override;

private:
    bool dotsHidden() const;
    // Starts the look-up of the current photo's full-size render when the photo changed.
    void checkCurrentImage();
    GWProgressView* progressView_ = nullptr;
    std::string checkedPath_;
    bool currentRendered_ = false;
    unsigned currentPart_ = 0;
    std::vector<std::string> imagesPathsToShare_;
    GWExportingLabelView* exportingLabelView_ = nullptr;
    GWLocalizedTextField* dotLabel_ = nullptr;
    QString dotString_;
    QPointer<GWTicker> timer_;
};

class GWExportEndView : public GWExportLabeledView {
    Q_OBJECT
public:
    using GWExportLabeledView::GWExportLabeledView;
    void initialize() override;
    void addSubviews() override;
    GWRoundedSpringButton* revealButton() const { return revealButton_; }
    // The title for an export of `photos` of which `failed` were not written: "EXPORT
    // COMPLETE" only when every photo was, else "EXPORT FAILED" (none) or "EXPORT INCOMPLETE";
    // under it the name of the file written, when one photo was (it may differ from the
    // name chosen).
    void setOutcome(size_t photos, size_t failed, const std::string& writtenName = {});
    GWLabel* writtenNameLabel() const { return writtenNameLabel_; }
    static const char* titleForOutcome(size_t photos, size_t failed);
    bool isShowRevealInFinderButton() const;
    void revealButtonDidClick();

protected:
    void showEvent(QShowEvent* e) override;
    void layoutStateView() override;

private:
    GWRoundedSpringButton* revealButton_ = nullptr;
    GWExportShadowView* revealShadow_ = nullptr;
    GWLabel* writtenNameLabel_ = nullptr;
};

}  // namespace gw
