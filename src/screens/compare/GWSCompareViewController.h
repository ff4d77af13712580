#pragma once
// The before/after compare: the main view (the photo before) under the compare view (the
// photo after), split by a vertical line the user drags; the compare view shows only right
// of the line. BEFORE and AFTER labels ride on the line.
//
// Geometry is a model of layout constraints kept as plain numbers (GWLayoutConstraint), from
// which layoutView() places every container; the curtain reveal (GWExportSingleImageAnimator)
// takes the constraints over while it runs.
#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <optional>

#include "ui/GWImageViews.h"
#include "ui/GWLabel.h"
#include "ui/GWServices.h"
#include "ui/GWView.h"
#include "screens/GWScreenProtocols.h"

namespace gw {

// One layout constraint: its constant, whether it is active, and its priority (the higher
// active one of two alternatives wins). Changing it lays its owner out again.
class GWLayoutConstraint : public QObject {
    Q_OBJECT
public:
    explicit GWLayoutConstraint(GWView* owner, double constant = 0, double priority = 1000);
    double constant() const { return constant_; }
    void setConstant(double c);
    bool isActive() const { return active_; }
    void setActive(bool active);
    double priority() const { return priority_; }
    void setPriority(double p);

private:
    QPointer<GWView> owner_;
    double constant_;
    double priority_;
    bool active_ = true;
};

// Where the line centre may stand, in points.
struct GWSRange {
    uint64_t location = 0;
    uint64_t length = 0;
    bool operator==(const GWSRange&) const = default;
};

class GWSSplitLineView : public GWView {
    Q_OBJECT
public:
    using GWView::GWView;
    void initialize() override;

    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w);
    std::optional<QColor> lineColor() const { return lineColor_; }
    void setLineColor(std::optional<QColor> c);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w);
    std::optional<QColor> borderColor() const { return borderColor_; }
    void setBorderColor(std::optional<QColor> c);
    // The drawn line inside the bounds.
    QRectF lineRect() const;

protected:
    void paintContents(QPainter& p) override;

private:
    double lineWidth_ = 0;
    std::optional<QColor> lineColor_;
    double borderWidth_ = 0;
    std::optional<QColor> borderColor_;
};

// The shading strip along the top edge.
class GWSTopGradientView : public GWAbstractBackgroundView {
    Q_OBJECT
public:
    using GWAbstractBackgroundView::GWAbstractBackgroundView;

protected:
    void paintEvent(QPaintEvent*) override;
};

class GWSCompareViewController : public GWView, public GWMouseEventTrackingViewDelegate, public GWPointerHandle {
    Q_OBJECT
public:
    // The grab width L of the line (the split-line container's width): with 9 the curtain
    // reveal's resting place (W / 3 + line width) and factor 1/3 agree.
    static constexpr int kSplitLineContainerWidth = 9;
    // The width around the line's centre in which a press takes the line, wider than the
    // container: the window neither moves nor resizes from there.
    static constexpr int kSplitLineGrabWidth = 24;
    static constexpr int kLabelHeight = 26;
    static constexpr int kLabelHorizontalPadding = 12;
    static constexpr double kLabelsTop = 52;
    static constexpr int kTopGradientHeight = 80;

    using GWView::GWView;
    // The set-up of the views, then viewDidLoad().
    void initialize() override;

    // --- State
    // The enabled state of the split-line handle.
    bool curtainEnabled() const;
    void setCurtainEnabled(bool enabled);
    bool splitLineLayoutUpdatesEnabled() const { return splitLineLayoutUpdatesEnabled_; }
    void setSplitLineLayoutUpdatesEnabled(bool on) { splitLineLayoutUpdatesEnabled_ = on; }
    bool beforeAfterLabelsVisible() const { return beforeAfterLabelsVisible_; }
    void setBeforeAfterLabelsVisible(bool visible);
    bool isContentsHidden() const { return contentsHidden_; }
    void setContentsHidden(bool hidden);
    double defaultSplitFactor() const { return defaultSplitFactor_; }
    void setDefaultSplitFactor(double factor);
    void resetSplitFactor() { setSplitFactor(defaultSplitFactor_); }
    double splitFactor() const { return splitFactor_; }
    void setSplitFactor(double factor);
    double splitLineOffsetRatio() const { return splitLineOffsetRatio_; }
    // 0 main view only, 1 split compare, other values: the line without the compare view.
    unsigned compareMode() const { return compareMode_; }
    void setCompareMode(unsigned mode);
    QWidget* mainView() const { return mainView_; }
    void setMainView(QWidget* view);
    QWidget* compareView() const { return compareView_; }
    void setCompareView(QWidget* view);
    GWSSplitLineView* splitLineView() const { return splitLineView_; }
    double startDragDelta() const { return startDragDelta_; }
    GWSRange positionRange() const { return positionRange_; }
    void setPositionRange(GWSRange range);
    double splitLineWidth() const { return splitLineView_ ? splitLineView_->lineWidth() : 0; }

    // --- Containers and constraints (the curtain animator drives them)
    QWidget* mainViewContainer() const { return mainViewContainer_; }
    QWidget* compareViewContainer() const { return compareViewContainer_; }
    GWView* splitLineContainer() const { return splitLineContainer_; }
    GWMouseEventTrackingView* splitLineMouseTrackingView() const { return splitLineMouseTrackingView_; }
    GWMouseEventTrackingView* beforeAfterLabelsContainer() const { return beforeAfterLabelsContainer_; }
    QWidget* leftLabelContainer() const { return leftLabelContainer_; }
    QWidget* rightLabelContainer() const { return rightLabelContainer_; }
    GWAbstractBackgroundView* topGradientView() const { return topGradientView_; }
    GWLayoutConstraint* sLineCenterXConstraint() const { return sLineCenterXConstraint_; }
    GWLayoutConstraint* splitRightToCompareLeftC() const { return splitRightToCompareLeftC_; }
    GWLayoutConstraint* compareLeftC() const { return compareLeftC_; }
    GWLayoutConstraint* beforeAfterCenterC() const { return beforeAfterCenterC_; }
    GWLayoutConstraint* labelsDistanceConstraint() const { return labelsDistanceConstraint_; }
    GWLayoutConstraint* labelsTopConstraint() const { return labelsTopConstraint_; }
    // A new active constraint: the labels container's centre x = the view's left edge +
    // constant. It stands in for beforeAfterCenterC while that is inactive; deleting it
    // removes it (at the next layout).
    GWLayoutConstraint* addLabelsCenterToLeftConstraint(double constant);
    // While set, the split-line container stands at this x whatever its constraint says (a
    // running animation of its position); every change is announced.
    std::optional<double> splitLineContainerPositionX() const { return animatedLineX_; }
    void setSplitLineContainerPositionX(std::optional<double> x);
    // The view's constraints changed: lay out on the next turn.
    void setNeedsUpdateConstraints() { setNeedsLayout(); }

    // --- Operations of the Part
    void refreshViews();
    void updateCompareLayout();
    bool validateCompareViewVisibility();
    void updateSplitLineRange();
    void updateSplitLinePositionConstraint();
    void updateScaleFactorWithSplitLinePosition(double x);

    // GWMouseEventTrackingViewDelegate
    void mouseTrackingViewLeftMouseDown(GWMouseEventTrackingView*, QMouseEvent*) override;
    void mouseTrackingViewLeftMouseDragged(GWMouseEventTrackingView*, QMouseEvent*) override;
    bool answersCursorCollisionQuery() const override { return true; }
    bool mouseTrackingViewShouldInvalidateCursorCollisingWithOtherTrackers(
        GWMouseEventTrackingView*, QList<GWMouseEventTrackingView*>& others) override;

    void layoutView() override;

    // GWPointerHandle: the line, taken within kSplitLineGrabWidth of its centre.
    bool grabsPointerAt(QPointF point) const override;
    void pointerPressed(QMouseEvent* press) override { mouseTrackingViewLeftMouseDown(nullptr, press); }
    void pointerDragged(QMouseEvent* move) override { mouseTrackingViewLeftMouseDragged(nullptr, move); }

signals:
    // The split-line container's position changed (layer = the container).
    void splitLineContainerPositionChanged(QObject* layer, QPointF position);

protected:
    // The set-up of the views (steps 1-7); subclasses extend it.
    virtual void setUp();
    virtual void viewDidLoad();
    virtual GWSSplitLineView* createSplitLineView();
    virtual GWView* createLeftLabelView();
    virtual GWView* createRightLabelView();
    void addShadowToView(QWidget* view);
    // Places every container from the constraints.
    void placeSubviews();

private:
    void buildViews();
    void configureSplitLineView();
    void configureBeforeAfterView();
    void adjustViewConstraint();
    // Where the split-line container's left edge stands.
    int splitLineContainerX() const;
    QSize labelSize(QWidget* container) const;

    bool curtainEnabled_ = false;
    bool splitLineLayoutUpdatesEnabled_ = false;
    bool beforeAfterLabelsVisible_ = false;
    bool contentsHidden_ = false;
    double defaultSplitFactor_ = 0;
    double splitLineOffsetRatio_ = 0;
    unsigned compareMode_ = 0;
    QPointer<QWidget> mainView_, compareView_;
    GWSSplitLineView* splitLineView_ = nullptr;
    double splitFactor_ = 0;
    double startDragDelta_ = 0;
    GWSRange positionRange_;
    std::optional<double> animatedLineX_;
    bool placing_ = false;

    QWidget* mainViewContainer_ = nullptr;
    QWidget* compareViewContainer_ = nullptr;
    GWView* splitLineContainer_ = nullptr;
    GWMouseEventTrackingView* splitLineMouseTrackingView_ = nullptr;
    GWMouseEventTrackingView* beforeAfterLabelsContainer_ = nullptr;
    QWidget* leftLabelContainer_ = nullptr;
    QWidget* rightLabelContainer_ = nullptr;
    GWAbstractBackgroundView* topGradientView_ = nullptr;
    GWLayoutConstraint* sLineCenterXConstraint_ = nullptr;
    GWLayoutConstraint* splitRightToCompareLeftC_ = nullptr;
    GWLayoutConstraint* compareLeftC_ = nullptr;
    GWLayoutConstraint* beforeAfterCenterC_ = nullptr;
    GWLayoutConstraint* labelsDistanceConstraint_ = nullptr;
    GWLayoutConstraint* labelsTopConstraint_ = nullptr;
    QList<QPointer<GWLayoutConstraint>> labelsLeftConstraints_;
};

// The compare for photos: aspect-fill image views, a white 6-point line, BEFORE and AFTER
// in the heavy display font, the line at one third by default.
class GWSImageViewController : public GWSCompareViewController {
    Q_OBJECT
public:
    using GWSCompareViewController::GWSCompareViewController;

    // The controller made and set up, showing the photo before; line at one third.
    template <class T = GWSImageViewController>
    static T* initWithOriginalImage(const QImage& image, QWidget* parent = nullptr) {
        T* vc = GWBasicView::create<T>(parent);
        vc->setOriginalImage(image);
        vc->setCompareMode(1);
        vc->setDefaultSplitFactor(1.0 / 3.0);
        return vc;
    }

    // Made on first read.
    virtual GWImageViewFill* mainImageView();
    virtual GWImageViewFill* compareImageView();
    QImage originalImage() { return mainImageView()->image(); }
    void setOriginalImage(const QImage& image) { mainImageView()->setImage(image); }
    QImage processedImage() { return compareImageView()->image(); }
    void setProcessedImage(const QImage& image) { compareImageView()->setImage(image); }

    // The labels' looks: the display font at 13 points with 3.71 points of letter spacing.
    static void setupTextLabel(GWLabel* label);

protected:
    void setUp() override;
    GWSSplitLineView* createSplitLineView() override;
    GWView* createLeftLabelView() override;
    GWView* createRightLabelView() override;
    void configureCompareViewController();

    QPointer<GWImageViewFill> mainImageView_, compareImageView_;
};

}  // namespace gw
