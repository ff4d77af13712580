/*
 * Shows two views over each other, divided by a line that can be dragged, with a pair of labels
 * beside it. The constraints are plain values (constant, active, priority) that placeSubviews
 * reads to compute the frames. A drag becomes a split factor, the factor becomes the constant of
 * the line's constraint, and the next layout places the line, then compare area and labels from
 * it. An animated position, while set, replaces the constraint for the line. A subclass fills both
 * sides with image views and restyles line and labels.
 */
#include "screens/compare/GWSCompareViewController.h"

#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/GWCommon.h"
#include "ui/GWFonts.h"

namespace gw {

// ---- GWLayoutConstraint ----

GWLayoutConstraint::GWLayoutConstraint(GWView* owner, double constant, double priority)
    : QObject(owner), owner_(owner), constant_(constant), priority_(priority) {}

// An equal value must not ask for a layout: layoutView itself sets a constant through
// updateSplitLinePositionConstraint, and this check lets the layout settle once the value no
// longer changes.
void GWLayoutConstraint::setConstant(double c) {
    if (c == constant_) return;
    constant_ = c;
    if (owner_) owner_->setNeedsLayout();
}

void GWLayoutConstraint::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    if (owner_) owner_->setNeedsLayout();
}

void GWLayoutConstraint::setPriority(double p) {
    if (p == priority_) return;
    priority_ = p;
    if (owner_) owner_->setNeedsLayout();
}

// ---- GWSSplitLineView ----

void GWSSplitLineView::initialize() {
    GWView::initialize();
    // Starts as wide as the view, so the view needs its size before initialize;
    // createSplitLineView sets the real width afterwards.
    lineWidth_ = width();
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Repaints and no more: the offsets that adjustViewConstraint derived from the old width stay
// until it is called again.
void GWSSplitLineView::setLineWidth(double w) {
    lineWidth_ = w;
    update();
}
void GWSSplitLineView::setLineColor(std::optional<QColor> c) {
    lineColor_ = c;
    update();
}
void GWSSplitLineView::setBorderWidth(double w) {
    borderWidth_ = w;
    update();
}
void GWSSplitLineView::setBorderColor(std::optional<QColor> c) {
    borderColor_ = c;
    update();
}

QRectF GWSSplitLineView::lineRect() const {
    QRectF r(0, 0, width(), height());
    // Centred on whole points: a line of 4 in a view of 15 starts at floor(5.5) = 5 and ends at 9,
    // with 5 points left of it and 6 right. A width of 0 or less gives the whole view.
    if (lineWidth_ > 0) r = QRectF(std::floor((r.width() - lineWidth_) * 0.5), 0, lineWidth_, r.height());
    return r;
}

void GWSSplitLineView::paintContents(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, false);
    const QRectF r = lineRect();
    // The border is what the line colour leaves uncovered: a line of 4 with a border of 1 shows 2
    // points of colour between the edges. A colour that is not set skips its fill.
    if (borderColor_) p.fillRect(r, *borderColor_);
    if (lineColor_) p.fillRect(r.adjusted(borderWidth_, 0, -borderWidth_, 0), *lineColor_);
}

// ---- GWSTopGradientView ----

void GWSTopGradientView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0, 0, 0, 90));
    g.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(rect(), g);
}

// ---- GWSCompareViewController ----

void GWSCompareViewController::initialize() {
    GWView::initialize();
    buildViews();
    setUp();
    viewDidLoad();
}

// What the interface file of the controller holds: the containers in their stacking order
// and the constraints between them.
void GWSCompareViewController::buildViews() {
    setBackgroundColor(Qt::black);
    mainViewContainer_ = new QWidget(this);
    compareViewContainer_ = new QWidget(this);  // clips the compare view left of the line
    topGradientView_ = new GWSTopGradientView(this);
    topGradientView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    splitLineContainer_ = GWBasicView::create<GWView>(this);
    splitLineContainer_->resize(kSplitLineContainerWidth, std::max(1, height()));
    splitLineMouseTrackingView_ = GWBasicView::create<GWMouseEventTrackingView>(splitLineContainer_);
    beforeAfterLabelsContainer_ = GWBasicView::create<GWMouseEventTrackingView>(this);
    leftLabelContainer_ = new QWidget(beforeAfterLabelsContainer_);
    rightLabelContainer_ = new QWidget(beforeAfterLabelsContainer_);
    // A widget that has not been shown counts as hidden in Qt, and setUp takes the first value of
    // beforeAfterLabelsVisible_ from the line container's isHidden.
    for (QWidget* w : std::initializer_list<QWidget*>{mainViewContainer_, compareViewContainer_, topGradientView_,
                                                      splitLineContainer_, splitLineMouseTrackingView_,
                                                      beforeAfterLabelsContainer_, leftLabelContainer_,
                                                      rightLabelContainer_})
        w->show();

    sLineCenterXConstraint_ = new GWLayoutConstraint(this);
    splitRightToCompareLeftC_ = new GWLayoutConstraint(this, 0, 750);
    compareLeftC_ = new GWLayoutConstraint(this, 0, 250);
    beforeAfterCenterC_ = new GWLayoutConstraint(this);
    labelsDistanceConstraint_ = new GWLayoutConstraint(this);
    labelsTopConstraint_ = new GWLayoutConstraint(this, kLabelsTop);
    splitLineMouseTrackingView_->setDelegate(this);
    beforeAfterLabelsContainer_->setDelegate(this);
}

void GWSCompareViewController::setUp() {
    // The line view must exist before adjustViewConstraint, which reads its width. The state below
    // is written to the fields, not through the setters, which would act on values not yet set;
    // updateCompareLayout then asks for the layout.
    configureSplitLineView();
    configureBeforeAfterView();
    adjustViewConstraint();
    defaultSplitFactor_ = 0.5;
    positionRange_ = {0, std::numeric_limits<uint64_t>::max()};
    splitFactor_ = defaultSplitFactor_;
    beforeAfterLabelsVisible_ = !splitLineContainer_->isHidden();
    compareMode_ = 1;
    updateCompareLayout();
    splitLineOffsetRatio_ = 0;
    splitLineLayoutUpdatesEnabled_ = true;
}

void GWSCompareViewController::viewDidLoad() { setCurtainEnabled(false); }

void GWSCompareViewController::configureSplitLineView() {
    splitLineMouseTrackingView_->setViewCursor(QCursor(Qt::SizeHorCursor));
    splitLineView_ = createSplitLineView();
    splitLineView_->setParent(splitLineContainer_);
    splitLineView_->show();
    embedInContainer(splitLineView_);
    embedInContainer(splitLineMouseTrackingView_);
    // On top of the line, so the whole width of the container takes the drag, not just the drawn
    // line.
    splitLineMouseTrackingView_->raise();
    addShadowToView(splitLineContainer_);
}

void GWSCompareViewController::configureBeforeAfterView() {
    beforeAfterLabelsContainer_->setViewCursor(QCursor(Qt::SizeHorCursor));
    for (auto [container, label] : {std::pair{leftLabelContainer_, createLeftLabelView()},
                                    std::pair{rightLabelContainer_, createRightLabelView()}}) {
        label->setParent(container);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->show();
        embedInContainer(label);
    }
    addShadowToView(beforeAfterLabelsContainer_);
}

void GWSCompareViewController::adjustViewConstraint() {
    // The compare view starts at the right edge of the drawn line (for an odd margin the
    // larger half lies right of the line, hence the ceiling).
    const double margin = splitLineContainer_->width() - splitLineView_->lineWidth();
    // A container of 15 with a line of 4 has a margin of 11 and gives -6: the compare area starts
    // at 15 - 6 = 9, where lineRect ends.
    splitRightToCompareLeftC_->setConstant(-std::ceil(margin * 0.5));
    labelsDistanceConstraint_->setConstant(splitLineView_->lineWidth());
}

void GWSCompareViewController::addShadowToView(QWidget* view) {
    auto* shadow = new GWDropShadowEffect(view);
    shadow->setColor(QColor(0, 0, 0, int(std::lround(0.3 * 255))));
    shadow->setOffset(0, -4);  // the platform's (0, 4) points up
    shadow->setBlurRadiusInPoints(10);
    view->setGraphicsEffect(shadow);
}

GWSSplitLineView* GWSCompareViewController::createSplitLineView() {
    auto* line = new GWSSplitLineView;
    line->resize(splitLineContainer_->size());
    line->initialize();
    line->setLineWidth(4);
    line->setBorderWidth(1);
    line->setLineColor(QColor::fromRgbF(0.9739f, 0.3586f, 0.0382f, 1.0f));
    line->setBorderColor(QColor(Qt::black));
    return line;
}

static GWLabel* makeLabel(const QString& title) {
    auto* label = GWBasicView::create<GWLabel>(nullptr);
    label->resize(10, 10);
    label->setTitle(title);
    label->setBackgroundColor(Qt::black);
    return label;
}

GWView* GWSCompareViewController::createLeftLabelView() { return makeLabel("Before"); }
GWView* GWSCompareViewController::createRightLabelView() { return makeLabel("After"); }

// --- state

bool GWSCompareViewController::curtainEnabled() const { return splitLineMouseTrackingView_->enabled(); }

void GWSCompareViewController::setCurtainEnabled(bool enabled) {
    curtainEnabled_ = enabled;
    if (!enabled) splitLineContainer_->hide();
    // curtainEnabled() reads this view's state, so it must be set before
    // validateCompareViewVisibility below.
    splitLineMouseTrackingView_->setEnabled(enabled);
    beforeAfterLabelsContainer_->setEnabled(enabled);
    // Switching the curtain on brings the line back where the visibility rules allow it.
    if (enabled) validateCompareViewVisibility();
}

void GWSCompareViewController::setBeforeAfterLabelsVisible(bool visible) {
    if (visible == beforeAfterLabelsVisible_) return;
    beforeAfterLabelsVisible_ = visible;
    validateCompareViewVisibility();
}

void GWSCompareViewController::setContentsHidden(bool hidden) {
    contentsHidden_ = hidden;
    for (QWidget* w : std::initializer_list<QWidget*>{mainViewContainer_, compareViewContainer_, splitLineContainer_,
                                                      beforeAfterLabelsContainer_})
        w->setHidden(hidden);
}

void GWSCompareViewController::setDefaultSplitFactor(double factor) {
    if (factor == defaultSplitFactor_) return;  // a NaN always differs
    defaultSplitFactor_ = factor;
    resetSplitFactor();
}

void GWSCompareViewController::setSplitFactor(double factor) {
    if (factor == splitFactor_) return;
    splitFactor_ = factor;
    updateSplitLinePositionConstraint();
}

void GWSCompareViewController::setCompareMode(unsigned mode) {
    if (mode == compareMode_) return;
    compareMode_ = mode;
    refreshViews();
}

void GWSCompareViewController::setMainView(QWidget* view) {
    if (view == mainView_) return;
    mainView_ = view;
    removeAllSubviews(mainViewContainer_);
    if (!view) return;
    view->setParent(mainViewContainer_);
    view->show();
    embedInContainer(view);
}

void GWSCompareViewController::setCompareView(QWidget* view) {
    if (view == compareView_) return;
    compareView_ = view;
    removeAllSubviews(compareViewContainer_);
    if (view) {
        // The compare view keeps the whole view's geometry and is only clipped at the line, so
        // before and after line up across it (placeSubviews).
        view->setParent(compareViewContainer_);
        view->show();
        placeSubviews();
    }
    validateCompareViewVisibility();
}

void GWSCompareViewController::refreshViews() {
    updateCompareLayout();
    validateCompareViewVisibility();
}

// Mode 0 hides compare area and line, 1 shows both, and a higher mode shows the line without the
// compare area; the line also needs the curtain enabled. It is set before the labels, which are
// hidden whenever it is.
bool GWSCompareViewController::validateCompareViewVisibility() {
    compareViewContainer_->setHidden(compareMode_ != 1);
    splitLineContainer_->setHidden(compareMode_ == 0 || !curtainEnabled());
    beforeAfterLabelsContainer_->setHidden(splitLineContainer_->isHidden() || !beforeAfterLabelsVisible_);
    return compareMode_ == 1;
}

void GWSCompareViewController::updateCompareLayout() {
    const bool compareVisible = compareMode_ == 1;
    // The priorities decide the left edge of the compare area in placeSubviews while both
    // constraints are active: in mode 1 it follows the line, otherwise it stands at
    // compareLeftC_'s constant.
    splitRightToCompareLeftC_->setPriority(compareVisible ? 750 : 250);
    compareLeftC_->setPriority(compareVisible ? 250 : 750);
    setNeedsLayout();
    layoutIfNeeded();
}

// --- geometry

void GWSCompareViewController::setPositionRange(GWSRange range) {
    if (range == positionRange_) return;
    positionRange_ = range;
    // The line's centre in the view; a line inside the new range is left alone. The end is
    // exclusive, and the check subtracts in doubles, so the initial length of the uint64 maximum
    // cannot wrap around.
    const double c = width() * 0.5 + sLineCenterXConstraint_->constant();
    if (c < double(range.location) || c - double(range.location) >= double(range.length))
        updateSplitLinePositionConstraint();
}

void GWSCompareViewController::updateSplitLineRange() {
    const double W = width();
    const double L = splitLineContainer_->width();
    // With a width of 900, a line container of 20 and a ratio of 0.1, off is 90, the location 65
    // and the length 790. The limits at 0 matter in a narrow view: casting a negative double to
    // uint64_t is undefined.
    const double off = std::floor(splitLineOffsetRatio_ * W);
    const double location = std::max(0.0, off * 0.5 + L);
    const double length = std::max(0.0, W - L - off);
    setPositionRange({uint64_t(location), uint64_t(length)});
}

void GWSCompareViewController::updateSplitLinePositionConstraint() {
    if (!splitLineLayoutUpdatesEnabled_) return;
    const double W = width();
    const uint64_t E = uint64_t(std::min(W, double(positionRange_.length)));
    const double x = double(positionRange_.location) + std::floor(splitFactor_ * double(E));
    const double h = std::floor(W * 0.5);
    const double m = std::floor(splitLineWidth() * 0.5);
    // With a range of 20 + 880 in a view 900 wide, factor 1 gives x 900, which is 450 right of the
    // middle; a line of 6 has a bound of 447 and so stays whole inside the edge. The bound is kept
    // from going negative because std::clamp needs its low limit not above the high one.
    const double bound = std::max(0.0, h - m);
    sLineCenterXConstraint_->setConstant(std::clamp(x - h, -bound, bound));
}

void GWSCompareViewController::updateScaleFactorWithSplitLinePosition(double x) {
    const double L = splitLineContainer_->width();
    const double location = double(positionRange_.location);
    const double E = double(uint64_t(std::min(double(width()), double(positionRange_.length))));
    if (E <= 0) return;  // a view no wider than the line has nowhere to move it
    // The reverse of updateSplitLinePositionConstraint: with a range of 20 + 880 and a container
    // of 20, x 460 gives 440 / 880 = 0.5. The lower limit is the location less the container's
    // width, so the factor may fall below 0: x 0 gives -20 / 880, which lets the line reach the
    // left edge.
    double q = std::max(x + L, location) - L;
    q = std::min(q, location + E);
    setSplitFactor((q - location) / E);
}

void GWSCompareViewController::setSplitLineContainerPositionX(std::optional<double> x) {
    if (x == animatedLineX_) return;
    animatedLineX_ = x;
    // The frames are set at once and before the signal, so a receiver finds the line already
    // moved. An empty x returns the line to its constraint and sends no signal.
    placeSubviews();
    if (x) emit splitLineContainerPositionChanged(splitLineContainer_, QPointF(*x, 0));
}

GWLayoutConstraint* GWSCompareViewController::addLabelsCenterToLeftConstraint(double constant) {
    auto* c = new GWLayoutConstraint(this, constant);
    labelsLeftConstraints_.removeAll(nullptr);
    labelsLeftConstraints_.append(c);
    setNeedsLayout();
    return c;
}

int GWSCompareViewController::splitLineContainerX() const {
    if (animatedLineX_) return int(std::lround(*animatedLineX_));
    const double centre = width() * 0.5 + sLineCenterXConstraint_->constant();
    // Adding 0.5 under the floor rounds halves up on both sides of 0: 296.5 gives 297 and -3.5
    // gives -3.
    return int(std::floor(centre - splitLineContainer_->width() * 0.5 + 0.5));
}

QSize GWSCompareViewController::labelSize(QWidget* container) const {
    auto* label = findFirstChildWithType<GWLabel>(container);
    const double w = label ? label->sizeForCurrentString().width() : 0;
    return {int(std::ceil(w)) + 2 * kLabelHorizontalPadding, kLabelHeight};
}

void GWSCompareViewController::placeSubviews() {
    const int W = width(), H = height();
    const int L = splitLineContainer_->width();
    mainViewContainer_->setGeometry(0, 0, W, H);
    topGradientView_->setGeometry(0, 0, W, kTopGradientHeight);

    const int lineX = splitLineContainerX();
    splitLineContainer_->setGeometry(lineX, 0, L, H);

    double left = 0;
    // At equal priority the line wins. With lineX 296, a container of 20 and a line of 6 the
    // constant is -7 and the left edge 309, the right edge of the drawn line.
    const bool tiedToLine = splitRightToCompareLeftC_->isActive() &&
                            (!compareLeftC_->isActive() ||
                             splitRightToCompareLeftC_->priority() >= compareLeftC_->priority());
    if (tiedToLine) left = lineX + L + splitRightToCompareLeftC_->constant();
    else if (compareLeftC_->isActive()) left = compareLeftC_->constant();
    // A parked constant beyond the view ends at W, which leaves the container a width of 0.
    const int compareLeft = std::clamp(int(std::floor(left)), 0, std::max(0, W));
    compareViewContainer_->setGeometry(compareLeft, 0, W - compareLeft, H);
    // Shifted back by what its container is moved: at 309 it sits at -309 and so covers the same
    // place as the main view.
    if (compareView_) compareView_->setGeometry(-compareLeft, 0, W, H);

    std::optional<double> centre;
    if (beforeAfterCenterC_->isActive())
        centre = lineX + splitLineView_->lineRect().center().x() + beforeAfterCenterC_->constant();
    else
        for (const auto& c : labelsLeftConstraints_)
            if (c && c->isActive()) {
                centre = c->constant();
                break;
            }
    if (centre) {
        const double gap = labelsDistanceConstraint_->constant();
        const int gapLeft = int(std::floor(*centre - gap * 0.5));
        const QSize l = labelSize(leftLabelContainer_), r = labelSize(rightLabelContainer_);
        // Both sides get the wider label's width, so the gap stays centred on the line. With
        // centre 306, gap 6 and labels of 80 and 70, gapLeft is 303, the container starts at 223
        // and is 166 wide, and the right label starts at 86 in it, which is 309 in the view.
        const int side = std::max(l.width(), r.width());
        const int h = std::max(l.height(), r.height());
        beforeAfterLabelsContainer_->setGeometry(gapLeft - side, int(labelsTopConstraint_->constant()),
                                                 2 * side + int(gap), h);
        leftLabelContainer_->setGeometry(side - l.width(), 0, l.width(), l.height());
        rightLabelContainer_->setGeometry(side + int(gap), 0, r.width(), r.height());
    }
}

void GWSCompareViewController::layoutView() {
    GWView::layoutView();
    // The placing and the updates below may lead to another layout; a call nested in this one
    // returns here.
    if (placing_) return;
    placing_ = true;
    placeSubviews();
    // After the layout: the line placed with the range of the previous layout, then the range.
    updateSplitLinePositionConstraint();
    updateSplitLineRange();
    // Applies the constant that the two updates may have changed, which would otherwise show a
    // layout late.
    placeSubviews();
    placing_ = false;
}

// --- the mouse

void GWSCompareViewController::mouseTrackingViewLeftMouseDown(GWMouseEventTrackingView*, QMouseEvent* e) {
    const QRect frame = splitLineContainer_->geometry();  // as laid out before any reset
    // Qt reports the second press of a double click as its own event type; a third press is
    // a plain press again, so a triple click does not reset.
    if (e->type() == QEvent::MouseButtonDblClick) resetSplitFactor();
    // Taken from the global position, as the tracking view itself moves with the line during a
    // drag.
    const QPointF p = mapFromGlobal(e->globalPosition());
    // Pressing at 310 with the line's centre at 306 keeps 4, and a drag to 350 then asks for 346,
    // so the line does not jump to the pointer.
    startDragDelta_ = p.x() - (frame.x() + frame.width() * 0.5);
}

void GWSCompareViewController::mouseTrackingViewLeftMouseDragged(GWMouseEventTrackingView*, QMouseEvent* e) {
    const QPointF p = mapFromGlobal(e->globalPosition());
    updateScaleFactorWithSplitLinePosition(std::round(p.x() - startDragDelta_));
}

bool GWSCompareViewController::grabsPointerAt(QPointF p) const {
    if (!curtainEnabled() || splitLineContainer_->isHidden() || !rect().contains(p.toPoint())) return false;
    // Measured from the middle of the drawn line, with half the grab width to each side.
    const double centre = splitLineContainer_->x() + splitLineView_->lineRect().center().x();
    return std::abs(p.x() - centre) <= kSplitLineGrabWidth * 0.5;
}

// inherits compares the class name as text at run time, so renaming that class would break this
// without a compile error.
bool GWSCompareViewController::mouseTrackingViewShouldInvalidateCursorCollisingWithOtherTrackers(
    GWMouseEventTrackingView*, QList<GWMouseEventTrackingView*>& others) {
    // Named by class so the compare does not depend on the export panel.
    return std::any_of(others.begin(), others.end(),
                       [](GWMouseEventTrackingView* v) { return v && v->inherits("gw::GWExportSpringMenu"); });
}

// ---- GWSImageViewController ----

// Fitted: a window kept wider or higher than a very tall or very wide photo for its controls
// shows the whole photo inside.
GWImageViewFill* GWSImageViewController::mainImageView() {
    // Made on first use without a parent; setMainView gives it one. Later calls return the same
    // view.
    if (!mainImageView_) mainImageView_ = GWBasicView::create<GWImageViewFit>(nullptr);
    return mainImageView_;
}

GWImageViewFill* GWSImageViewController::compareImageView() {
    if (!compareImageView_) compareImageView_ = GWBasicView::create<GWImageViewFit>(nullptr);
    return compareImageView_;
}

void GWSImageViewController::setUp() {
    // Comes first, as setCompareView calls placeSubviews, which needs the line view made there.
    GWSCompareViewController::setUp();
    configureCompareViewController();
}

void GWSImageViewController::configureCompareViewController() {
    setMainView(mainImageView());
    setCompareView(compareImageView());
}

GWSSplitLineView* GWSImageViewController::createSplitLineView() {
    auto* line = GWSCompareViewController::createSplitLineView();
    // The width counts for the layout too: configureSplitLineView calls this before
    // adjustViewConstraint reads it. Without a border the white fills all 6 points.
    line->setLineWidth(6);
    line->setBorderWidth(0);
    line->setLineColor(QColor(Qt::white));
    line->setBorderColor(std::nullopt);
    return line;
}

void GWSImageViewController::setupTextLabel(GWLabel* label) {
    label->setLabelFont(GWFonts::kDisplayBlack, 13);
    label->setSpacing(3.71);
}

static GWLabel* makePill(const QString& title, QColor text, QColor background) {
    auto* label = GWBasicView::create<GWLabel>(nullptr);
    label->setTitle(title);
    label->setTitleColor(text);
    label->setBackgroundColor(background);
    GWSImageViewController::setupTextLabel(label);
    return label;
}

GWView* GWSImageViewController::createLeftLabelView() { return makePill("BEFORE", Qt::black, Qt::white); }
GWView* GWSImageViewController::createRightLabelView() { return makePill("AFTER", Qt::white, Qt::black); }

}  // namespace gw
