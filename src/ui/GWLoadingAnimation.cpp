/*
 * Moves a set of dots about a view, joins near pairs with lines and paints both. One ticker moves
 * the dots; another rebuilds the two line lists and asks for a repaint, so painting only reads
 * what the ticks left. Showing the view starts the tickers and hiding it stops them. Lines gather
 * around the roaming dot when there is one, else around the pointer, and the pointer's coming and
 * going switches between the two. A new size or dot setting discards the dots and makes others.
 */
#include "ui/GWLoadingAnimation.h"

#include <QCursor>
#include <QPainter>

#include <cmath>

#include "ui/GWRandom.h"

namespace gw {

double GWADot::randomAccelaration() {
    for (;;) {
        const uint32_t k = GWRandom::next() & 7;
        // The float arithmetic makes k = 4 come out as exactly 0, because 4 / 10 in float is the
        // same number as 0.4f. A double 0.4 would leave a tiny remainder that passes the test
        // below, and the dot would hardly move on that axis.
        const double v = double(float(k) / 10.0f) - double(0.4f);
        if (v != 0) return v;
    }
}

// Each axis draws its own speed, at most 0.4 * s: 0.4 points a step for s = 1, 10 for s = 25. The
// caller must set position and rangeSize before the first updatePosition.
GWADot GWADot::dotWithSpeedRate(double s, double radius) {
    GWADot d;
    d.radius = radius;
    d.dx = randomAccelaration() * s;
    d.dy = randomAccelaration() * s;
    return d;
}

void GWADot::updatePosition() {
    // A step past an edge stops on the edge and turns round, without carrying the overshoot back:
    // x = 1 with dx = -4 gives x = 0 and dx = 4.
    double x = position.x() + dx;
    if (x < 0) {
        dx = -dx;
        x = 0;
    } else if (x > rangeSize.width()) {
        x = rangeSize.width();
        dx = -dx;
    }
    double y = position.y() + dy;
    if (y < 0) {
        dy = -dy;
        y = 0;
    } else if (y > rangeSize.height()) {
        y = rangeSize.height();
        dy = -dy;
    }
    position = {x, y};
}

void GWLoadingAnimationView::initialize() {
    GWBasicView::initialize();
    setMouseTracking(true);
    positionsTimer_ = new GWTicker(kTickMs, [this] { updateDotsPositions(); }, this);
    linesTimer_ = new GWTicker(kTickMs, [this] {
        updateLines();
        update();
    }, this);
    createDots();
}

GWLoadingAnimationView* GWLoadingAnimationView::copy(QWidget* parent) const {
    // The fields are set directly because each setter would make the dots anew. The size must come
    // before createDots, which places the dots within it. With no parent the caller owns the view.
    auto* v = GWBasicView::create<GWLoadingAnimationView>(nullptr);
    v->resize(size());
    v->dotsCount_ = dotsCount_;
    v->dotsRadius_ = dotsRadius_;
    v->dotsAlpha_ = dotsAlpha_;
    v->dotsColor_ = dotsColor_;
    v->mouseRadiusRate = mouseRadiusRate;
    v->strongDotConnectionDinstanceRate = strongDotConnectionDinstanceRate;
    v->weakDotConnectionDinstanceRate = weakDotConnectionDinstanceRate;
    v->createDots();
    if (parent) v->setParent(parent);
    return v;
}

void GWLoadingAnimationView::setDotsCount(unsigned n) {
    // An unchanged value returns early, here and in the other setters, so the dots on screen keep
    // their places.
    if (n == dotsCount_) return;
    dotsCount_ = n;
    createDots();
}
void GWLoadingAnimationView::setDotsRadius(double r) {
    if (r == dotsRadius_) return;
    dotsRadius_ = r;
    createDots();
}
void GWLoadingAnimationView::setDotsAlpha(double a) {
    if (a == dotsAlpha_) return;
    dotsAlpha_ = a;
    createDots();
}
void GWLoadingAnimationView::setDotsColor(std::optional<QColor> c) {
    if (c == dotsColor_) return;
    dotsColor_ = c;
    createDots();
}

QPointF GWLoadingAnimationView::randomPointInView() const {
    // At least 1, since the remainder by 0 is undefined; an empty view gives (0, 0), a width of
    // 200 gives x from 0 to 199.
    const uint32_t w = std::max<uint32_t>(1, uint32_t(std::max(0, width())));
    const uint32_t h = std::max<uint32_t>(1, uint32_t(std::max(0, height())));
    const double x = GWRandom::next() % w;
    const double y = GWRandom::next() % h;
    return {x, y};
}

void GWLoadingAnimationView::createDots() {
    strong_.clear();
    weak_.clear();
    dots_.clear();
    dots_.reserve(dotsCount_);
    for (unsigned i = 0; i < dotsCount_; ++i) {
        GWADot d = GWADot::dotWithSpeedRate(1.0, dotsRadius_);
        d.color = color();
        d.position = randomPointInView();
        // Each dot keeps its own copy of the size, which is why resizeEvent has to make the dots
        // again.
        d.rangeSize = size();
        d.opacity = dotsAlpha_;
        dots_.push_back(d);
    }
    validateLinesDrawing();
    update();
}

void GWLoadingAnimationView::validateLinesDrawing() {
    canDrawLines_ = false;
    // Cancelling the pending call restarts the wait, so during a run of resizes the lines stay
    // hidden until the last one has settled.
    cancelDelayedCalls(this, "lines");
    performAfterDelay(this, 400, [this] { canDrawLines_ = true; }, "lines");
    // The roaming dot holds the old size as its range. After a resize, updateTrackingAreas can set
    // a new one going.
    autoDot_.reset();
}

void GWLoadingAnimationView::updateDotsPositions() {
    for (GWADot& d : dots_) d.updatePosition();
    if (autoDot_) autoDot_->updatePosition();
}

// The area is centred on p and scaled from the view: at a rate of 0.5, a 400 by 200 view gives 200
// by 100. The pointers lead into dots_, so they hold only until the dots are remade.
std::vector<const GWADot*> GWLoadingAnimationView::dotsAroundPoint(QPointF p) const {
    const QSizeF s(width() * mouseRadiusRate, height() * mouseRadiusRate);
    const QRectF area(p - QPointF(s.width() / 2, s.height() / 2), s);
    std::vector<const GWADot*> near;
    for (const GWADot& d : dots_)
        if (area.contains(d.position)) near.push_back(&d);
    return near;
}

void GWLoadingAnimationView::updateLines() {
    strong_.clear();
    weak_.clear();
    const QPointF centre = autoDot_ ? autoDot_->position : mouseLocationInView();
    const std::vector<const GWADot*> near = dotsAroundPoint(centre);
    // Both limits come from the width alone. At the default rates a view 400 wide has limits of 32
    // and 60: dots 20 apart get a strong line, 40 apart a weak one, 60 apart none.
    const double strong = width() * strongDotConnectionDinstanceRate;
    const double weak = width() * weakDotConnectionDinstanceRate;
    // Each pair once: the same segment twice, or a dot with itself, draws nothing more.
    for (size_t a = 0; a < near.size(); ++a)
        for (size_t b = a + 1; b < near.size(); ++b) {
            const QLineF segment(near[a]->position, near[b]->position);
            const double d = segment.length();
            if (d >= weak) continue;
            (d < strong ? strong_ : weak_).push_back(segment);
        }
}

void GWLoadingAnimationView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (canDrawLines_) {
        QColor c = color();
        // The second argument of QPen is its width, so dotsAlpha_ sets how thick the lines are: at
        // 1.0, strong lines are 0.4 wide and weak ones 0.2.
        p.setPen(QPen(c, dotsAlpha_ * double(0.4f)));
        p.drawLines(strong_.data(), int(strong_.size()));
        p.setPen(QPen(c, dotsAlpha_ * double(0.2f)));
        p.drawLines(weak_.data(), int(weak_.size()));
    }
    // Otherwise each dot would be outlined with the pen last in use.
    p.setPen(Qt::NoPen);
    for (const GWADot& d : dots_) {
        QColor c = d.color;
        // The dot's opacity multiplies the colour's own alpha: 0.5 on a half transparent colour
        // gives 0.25.
        c.setAlphaF(float(std::clamp(d.opacity, 0.0, 1.0)) * c.alphaF());
        p.setBrush(c);
        // A square of the dot's size with corners of radius 4: round for radii up to 4.
        const double corner = std::min(4.0, d.radius);
        p.drawRoundedRect(QRectF(d.position - QPointF(d.radius, d.radius), QSizeF(2 * d.radius, 2 * d.radius)),
                          corner, corner);
    }
}

void GWLoadingAnimationView::resizeEvent(QResizeEvent* e) {
    GWBasicView::resizeEvent(e);
    createDots();
    // A hidden view reports the pointer at (0, 0), which would count as inside.
    if (isVisible()) updateTrackingAreas();
}

QPointF GWLoadingAnimationView::mouseLocationInView() const {
    if (pointerLocation) return pointerLocation();
    return isVisible() ? QPointF(mapFromGlobal(QCursor::pos())) : QPointF(0, 0);
}

void GWLoadingAnimationView::updateTrackingAreas() {
    // Inside the bounds: the minimum edges in, the maximum edges out.
    const QPointF p = mouseLocationInView();
    if (p.x() >= 0 && p.y() >= 0 && p.x() < width() && p.y() < height())
        handleMouseEnetered();
    else
        handleMouseExited();
}

void GWLoadingAnimationView::startAnimation() {
    if (positionsTimer_ && positionsTimer_->state() != QAbstractAnimation::Running) positionsTimer_->start();
    if (linesTimer_ && linesTimer_->state() != QAbstractAnimation::Running) linesTimer_->start();
}

void GWLoadingAnimationView::stopAnimation() {
    if (positionsTimer_) positionsTimer_->stop();
    if (linesTimer_) linesTimer_->stop();
}

bool GWLoadingAnimationView::isAnimating() const {
    // Both tickers are started and stopped together, so one answers for the two.
    return positionsTimer_ && positionsTimer_->state() == QAbstractAnimation::Running;
}

void GWLoadingAnimationView::showEvent(QShowEvent* e) {
    GWBasicView::showEvent(e);
    startAnimation();
    updateTrackingAreas();
}

void GWLoadingAnimationView::hideEvent(QHideEvent* e) {
    GWBasicView::hideEvent(e);
    stopAnimation();
}

void GWLoadingAnimationView::startAutoAnimation() {
    // Leaving again before the delay ends replaces the pending call, so only one is waiting.
    cancelDelayedCalls(this, "roam");
    performAfterDelay(this, 1000, [this] {
        GWADot d = GWADot::dotWithSpeedRate(25);
        d.position = randomPointInView();
        d.rangeSize = size();
        d.updatePosition();
        autoDot_ = d;
    }, "roam");
}

void GWLoadingAnimationView::stopAutoAnimation() {
    // The pending call must go as well, or a roaming dot would appear after the pointer has come
    // back.
    cancelDelayedCalls(this, "roam");
    autoDot_.reset();
}

void GWLoadingAnimationView::enterEvent(QEnterEvent* e) {
    handleMouseEnetered();
    GWBasicView::enterEvent(e);
}

void GWLoadingAnimationView::leaveEvent(QEvent* e) {
    handleMouseExited();
    GWBasicView::leaveEvent(e);
}

}  // namespace gw
