/*
 * Implements the views' layout rules, their layer model with its animations, mouse tracking and
 * the blocking view. A GWView keeps a fractional layer state beside the widget's integer geometry:
 * syncLayer carries outside geometry changes into the layer, applyLayerGeometry carries layer
 * changes back, and flags keep the two from feeding each other. Springs and basic animations write
 * through the layer setters, and paintEvent draws from the layer. Colour and corner settings reach
 * the layer later, through a deferred layoutView. Tracking views pass left-button events to a
 * weakly held delegate and settle whose cursor shows where several overlap.
 */
#include "ui/GWView.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QSignalBlocker>
#include <QMouseEvent>
#include <QPixmap>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "ui/GWCoordinates.h"
#include "ui/GWPaintBands.h"

namespace gw {

// ---- layout rules ----

namespace {
// Holds the rules for the children of one container. It is itself a child QObject of that
// container, so it dies with it, and it reapplies the rules from an event filter.
class GWLayoutRules : public QObject {
public:
    struct Entry {
        // Weak, because a view can be deleted while the container and its rules live on; apply()
        // skips such entries and removeAllConstraints sweeps them out.
        QPointer<QWidget> view;
        GWLayoutRule rule;
        QPointF constant;
    };

    explicit GWLayoutRules(QWidget* container) : QObject(container), container_(container) {
        setObjectName("gw.layoutRules");
        container->installEventFilter(this);
    }

    // Finds the rules object by its object name and casts without a check, so no other child of a
    // container may carry that name.
    static GWLayoutRules* of(QWidget* container, bool create) {
        if (!container) return nullptr;
        for (QObject* o : container->children())
            if (o->objectName() == "gw.layoutRules") return static_cast<GWLayoutRules*>(o);
        return create ? new GWLayoutRules(container) : nullptr;
    }

    // Entries run in the order they were added, each starting from the geometry the one before
    // left. So CenterHorizontally and CenterVertically on one view combine, while a later
    // FillSuperview overrides both.
    void apply() {
        const QSize box = container_->size();
        for (const Entry& e : entries) {
            if (!e.view) continue;
            // Only CenterInSuperview resizes to this size: a 100x20 hint in a 300x200 box lands at
            // (100, 90). The two single-axis rules keep the view's present size.
            QSize s = e.view->sizeHint().isValid() ? e.view->sizeHint() : e.view->size();
            QRect r = e.view->geometry();
            switch (e.rule) {
            case GWLayoutRule::FillSuperview: r = QRect(QPoint(0, 0), box); break;
            case GWLayoutRule::CenterInSuperview:
                r = QRect(QPoint((box.width() - s.width()) / 2, (box.height() - s.height()) / 2), s);
                break;
            case GWLayoutRule::CenterHorizontally: r.moveLeft((box.width() - r.width()) / 2); break;
            case GWLayoutRule::CenterVertically: r.moveTop((box.height() - r.height()) / 2); break;
            }
            r.translate(ycoord::vector(e.constant).toPoint());
            // Unchanged geometry is not set again, which spares the view needless move and resize
            // handling each time the container asks for layout.
            if (r != e.view->geometry()) e.view->setGeometry(r);
        }
    }

    // Returns false so that the container still receives the event itself.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest) apply();
        return false;
    }

    std::vector<Entry> entries;

private:
    QWidget* container_;
};
}  // namespace

// A view without a parent has no container to hold the rule, so the call does nothing; otherwise
// the rule takes effect at once.
void addLayoutRule(QWidget* view, GWLayoutRule rule, QPointF constant) {
    auto* rules = GWLayoutRules::of(view ? view->parentWidget() : nullptr, true);
    if (!rules) return;
    rules->entries.push_back({view, rule, constant});
    rules->apply();
}

// Looks only in the current parent's rules, so it must run before the view is moved to another
// parent. Entries of deleted views go at the same time.
void removeAllConstraints(QWidget* view) {
    if (!view) return;
    auto* rules = GWLayoutRules::of(view->parentWidget(), false);
    if (!rules) return;
    std::erase_if(rules->entries, [view](const GWLayoutRules::Entry& e) { return !e.view || e.view == view; });
}

bool hasLayoutRules(const QWidget* view) {
    auto* rules = GWLayoutRules::of(view ? view->parentWidget() : nullptr, false);
    return rules && std::any_of(rules->entries.begin(), rules->entries.end(),
                                [view](const GWLayoutRules::Entry& e) { return e.view == view; });
}

// ---- GWBasicView ----

GWBasicView::GWBasicView(QWidget* parent) : QWidget(parent) {}

void GWBasicView::initialize() { addSubviews(); }

// ParentAboutToChange arrives while parentWidget() is still the old parent, so the rules are
// removed from the right container. ParentChange arrives with the new parent in place, and only
// then can constraints be set up against it.
bool GWBasicView::event(QEvent* e) {
    if (e->type() == QEvent::ParentAboutToChange) removeAllConstraints(this);
    if (e->type() == QEvent::ParentChange && parentWidget()) setupLayoutConstraints();
    return QWidget::event(e);
}

// ---- GWView ----

QRectF GWLayerState::frame() const {
    // The position is where the anchor sits, and scaling happens about it. Size 100x40 at scale 2
    // with anchor (0.5, 0.5) and position (50, 20) gives a 200x80 frame at (-50, -20).
    const QSizeF scaled(size.width() * scale.x(), size.height() * scale.y());
    return {position - QPointF(anchor.x() * scaled.width(), anchor.y() * scaled.height()), scaled};
}

GWView::GWView(QWidget* parent) : GWBasicView(parent) {}

// Animations can still stop or finish while the rest of the object is torn down. Their completions
// and connections are cut first, so that no handler reaches the animation maps or the layer of a
// dying view.
GWView::~GWView() {
    for (auto& [key, anim] : springs_)
        if (anim) {
            anim->completion = {};
            anim->disconnect(this);
        }
    for (auto& [key, anim] : basics_)
        if (anim) anim->disconnect(this);
}

void GWView::initialize() {
    GWBasicView::initialize();
    setUserInteractionEnabled(true);
    // Back to the unset state, in which mouseDownCanMoveWindow answers from the widget's opacity
    // attribute.
    mouseDownCanMoveWindowWasSet_ = false;
}

void GWView::setCornerRadius(double radius) {
    if (radius == cornerRadius_) return;  // NaN never equals, so it counts as a change
    cornerRadius_ = radius;
    // An explicit radius ends the fit-to-height mode, or the next layoutView would replace it with
    // half the height. Setting the radius already held returns above and leaves the mode as it is.
    roundsCornersToFitHeight_ = false;
    setNeedsLayout();
}

void GWView::setBackgroundColor(const QColor& color) {
    if (color == backgroundColor_) return;
    backgroundColor_ = color;
    setNeedsLayout();
}

void GWView::setRoundsCornersToFitHeight(bool on) {
    if (on == roundsCornersToFitHeight_) return;
    roundsCornersToFitHeight_ = on;
    setNeedsLayout();
}

void GWView::setUserInteractionEnabled(bool enabled) {
    userInteractionEnabled_ = enabled;
    // With this attribute Qt delivers mouse events neither to the view nor to its children; they
    // go to whatever lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
}

// Until a value is set, a view that is not marked opaque lets the window be dragged. Once one is
// set, a view with interaction off still allows dragging whatever that value is.
bool GWView::mouseDownCanMoveWindow() const {
    if (!mouseDownCanMoveWindowWasSet_) return !testAttribute(Qt::WA_OpaquePaintEvent);
    return !userInteractionEnabled_ || mouseDownCanMoveWindow_;
}

void GWView::setMouseDownCanMoveWindow(bool can) {
    mouseDownCanMoveWindow_ = can;
    mouseDownCanMoveWindowWasSet_ = true;
}

// Returns only the views whose state really changed, so a caller can later restore just those and
// leave alone the ones that were already in the wanted state.
QList<GWView*> GWView::setViews(const QList<QWidget*>& views, bool enabled) {
    QList<GWView*> changed;
    for (QWidget* w : views)
        if (auto* v = qobject_cast<GWView*>(w); v && v->userInteractionEnabled() != enabled) {
            v->setUserInteractionEnabled(enabled);
            changed.append(v);
        }
    return changed;
}

// Copies the view's settings into the layer, overwriting a corner radius an animation left there.
// In fit-to-height mode a 40-point-high view gets radius 20, which is also stored as the view's
// own radius.
void GWView::layoutView() {
    needsLayout_ = false;
    double radius = cornerRadius_;
    if (roundsCornersToFitHeight_) {
        radius = height() * 0.5;
        cornerRadius_ = radius;
    }
    layer_.cornerRadius = radius;
    layer_.backgroundColor = backgroundColor_;
    update();
}

// Several setters called in one turn of the event loop share a single layout. The view is the
// timer's context, so a pending layout is dropped if the view is destroyed first.
void GWView::setNeedsLayout() {
    if (needsLayout_) return;
    needsLayout_ = true;
    QTimer::singleShot(0, this, [this] { layoutIfNeeded(); });
}

// The flag is tested again because a direct call may already have done the layout, in which case
// the pending timer finds nothing to do.
void GWView::layoutIfNeeded() {
    if (needsLayout_) layoutView();
}

// Takes over a geometry set from outside, by a layout or a parent. It does nothing while the layer
// is itself setting the geometry, or when the geometry is the one last seen, so fractional layer
// values are not replaced by the widget's whole-number ones.
void GWView::syncLayer() const {
    if (syncingFromLayer_ || geometry() == knownGeometry_) return;
    knownGeometry_ = geometry();
    layer_.size = size();
    layer_.position = QPointF(pos()) + QPointF(layer_.anchor.x() * width(), layer_.anchor.y() * height());
}

void GWView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The layer's own changes (also those delivered late, once a hidden view shows) are not
    // frame changes of the view.
    if (syncingFromLayer_ || geometry() == layerSetGeometry_) return;
    syncLayer();
    externalResize();
}

void GWView::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    syncLayer();
}

// The widget must cover the fractional layer rectangle, so its edges are rounded outwards: an
// origin of 10.3 and a width of 20.5 give x from 10 to 31. The fraction stays in the layer and
// paintEvent draws at it.
void GWView::applyLayerGeometry() {
    const QPointF o = layer_.origin();
    const QSizeF s = layer_.size;
    const int x0 = int(std::floor(o.x())), y0 = int(std::floor(o.y()));
    const int x1 = int(std::ceil(o.x() + s.width())), y1 = int(std::ceil(o.y() + s.height()));
    const QRect r(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
    // setGeometry can deliver move and resize events before it returns. Without the flag they
    // would sync the rounded rectangle back into the layer and report a frame change.
    syncingFromLayer_ = true;
    if (r != geometry()) setGeometry(r);
    syncingFromLayer_ = false;
    knownGeometry_ = r;
    layerSetGeometry_ = r;
    update();
}

// Ends a layer-driven change by dropping the scale. externalResize is called by hand because
// resizeEvent returns early for geometry that the layer set itself.
void GWView::commitLayerFrame() {
    syncLayer();
    layer_.scale = {1, 1};
    applyLayerGeometry();
    externalResize();
}

void GWView::setLayerSize(QSizeF size) {
    // An outside move not yet taken over must reach the layer first, since applyLayerGeometry
    // marks the geometry as known. The position stays, so the size changes about the anchor: with
    // a centred anchor at x 50, going from width 100 to 60 moves the left edge from 0 to 20.
    syncLayer();
    layer_.size = size;
    applyLayerGeometry();
}

void GWView::setLayerPosition(QPointF position) {
    syncLayer();
    layer_.position = position;
    applyLayerGeometry();
}

// Only the drawing is scaled; the widget's geometry and its child widgets stay as they are, so a
// repaint is enough.
void GWView::setLayerScale(QPointF scale) {
    layer_.scale = scale;
    update();
}

// Changes the layer alone. The view's cornerRadius_ is untouched, and the next layoutView puts it
// back into the layer.
void GWView::setLayerCornerRadius(double radius) {
    layer_.cornerRadius = radius;
    update();
}

void GWDropShadowEffect::setBlurRadiusInPoints(double radius) {
    blurPoints_ = radius;
    setBlurRadius(radius);
}

// The union keeps the view itself inside the bounds when the shadow is offset. A 100x50 rectangle
// with offset (0, 2) and blur 8 gives bounds from (-8, -6) to (108, 60).
QRectF GWDropShadowEffect::boundingRectFor(const QRectF& rect) const {
    const double r = blurPoints_;
    return rect.united(rect.translated(offset()).adjusted(-r, -r, r, r));
}

void GWDropShadowEffect::draw(QPainter* painter) {
    // The blur is set in device pixels of the device drawn on; it changes only with the ratio.
    const double deviceRadius = blurPoints_ * painter->device()->devicePixelRatioF();
    if (blurRadius() != deviceRadius) {
        // The radius is adjusted in the middle of painting, so its change signal is held back from
        // listeners.
        const QSignalBlocker quiet(this);
        setBlurRadius(deviceRadius);
    }
    QGraphicsDropShadowEffect::draw(painter);
}

namespace {
// The view's opacity and, when it has one, its shadow, in one effect: a widget holds a single
// effect, so separate ones would replace each other. Drawn like the platform's opacity
// effect: the view and its children as one picture, then faded.
class GWLayerEffect : public GWDropShadowEffect {
public:
    explicit GWLayerEffect(QObject* parent) : GWDropShadowEffect(parent) {}
    void setLayer(double opacity, const std::optional<GWLayerShadow>& shadow) {
        // The shadow setters below announce their own changes. Opacity and the presence of a
        // shadow are known only to this class, so a change in either needs the explicit bounds
        // update and repaint.
        const bool changed = opacity != opacity_ || shadow.has_value() != shadowed_;
        opacity_ = opacity;
        shadowed_ = shadow.has_value();
        if (shadow) {
            setColor(shadow->color);
            setOffset(shadow->offset);
            setBlurRadiusInPoints(shadow->blurRadius);
        }
        if (changed) {
            updateBoundingRect();
            update();
        }
    }
    QRectF boundingRectFor(const QRectF& rect) const override {
        return shadowed_ ? GWDropShadowEffect::boundingRectFor(rect) : rect;
    }

protected:
    void draw(QPainter* painter) override {
        // Skips the whole picture when nothing would show. Otherwise the opacity multiplies the
        // painter's own, so 0.5 inside 0.5 shows at 0.25, and the painter's value is restored at
        // the end.
        if (opacity_ <= 0) return;
        const double opacity = painter->opacity();
        painter->setOpacity(opacity * opacity_);
        if (shadowed_) {
            GWDropShadowEffect::draw(painter);
        } else {
            QPoint offset;
            const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
            const QTransform transform = painter->worldTransform();
            // The source pixmap was taken in device coordinates, so the world transform must be
            // off while it is drawn or it would be applied twice. It is put back afterwards for
            // the painter's next user.
            painter->setWorldTransform(QTransform());
            // A fading screen is a window-sized picture: its blend stays on this thread.
            const QRect area(offset, pixmap.deviceIndependentSize().toSize());
            paintInBands(*painter, area, painter->device()->devicePixelRatioF(),
                         [&](const QRect&) { painter->drawPixmap(offset, pixmap); });
            painter->setWorldTransform(transform);
        }
        painter->setOpacity(opacity);
    }

private:
    double opacity_ = 1;
    bool shadowed_ = false;
};
}  // namespace

void GWView::setLayerOpacity(double opacity) {
    const double old = layer_.opacity;
    layer_.opacity = std::clamp(opacity, 0.0, 1.0);
    // Compared after clamping, so going from 1 to 1.5 signals nothing. Listeners run before the
    // effect is updated.
    if (layer_.opacity != old) emit alphaValueChanged();
    applyLayerEffect();
}

void GWView::setLayerShadow(std::optional<GWLayerShadow> shadow) {
    shadow_ = std::move(shadow);
    applyLayerEffect();
}

void GWView::applyLayerEffect() {
    // The cast tells this view's own effect from one installed by other code; only the former may
    // be removed when the layer is opaque and has no shadow.
    auto* own = dynamic_cast<GWLayerEffect*>(graphicsEffect());
    if (layer_.opacity >= 1.0 && !shadow_) {
        // Another kind of effect (a scale drawn over the children) is left in place.
        if (own) setGraphicsEffect(nullptr);
        return;
    }
    if (!own) {
        own = new GWLayerEffect(this);
        // The widget owns its effect and deletes the previous one, so an effect of another kind is
        // lost here once the view needs opacity or a shadow.
        setGraphicsEffect(own);
    }
    own->setLayer(layer_.opacity, shadow_);
}

void GWView::paintEvent(QPaintEvent*) {
    syncLayer();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QPointF a(layer_.anchor.x() * layer_.size.width(), layer_.anchor.y() * layer_.size.height());
    // Moves to the layer's fractional origin within the widget, then scales about the anchor. With
    // the origin at 10.3 and the widget at 10, drawing starts at 0.3, which keeps slow movement
    // smooth between whole points.
    p.translate(layer_.origin() - QPointF(pos()) + a);
    p.scale(layer_.scale.x(), layer_.scale.y());
    p.translate(-a);
    if (layer_.backgroundColor.isValid() && layer_.backgroundColor.alpha() > 0) {
        const QRectF r(QPointF(0, 0), layer_.size);
        // A radius above half the shorter side is cut down for drawing only: 30 on a 100x40 layer
        // draws as 20.
        const double radius = std::min(layer_.cornerRadius, std::min(r.width(), r.height()) * 0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(layer_.backgroundColor);
        if (radius > 0) p.drawRoundedRect(r, radius, radius);
        else p.drawRect(r);
    }
    paintContents(p);
}

// ---- anchors ----

void GWView::setAnchorPointWithoutMoving(QPointF unitPointYUp) {
    syncLayer();
    const QPointF anchor = ycoord::unitPoint(unitPointYUp);
    // The frame must be read before the anchor is replaced, because it depends on the old one. For
    // a frame 100 wide at x 0, moving the anchor from 0.5 to 0 moves the position from 50 to 0 and
    // the frame stays put.
    const QRectF f = layer_.frame();
    layer_.position = f.topLeft() + QPointF(anchor.x() * f.width(), anchor.y() * f.height());
    layer_.anchor = anchor;
    applyLayerGeometry();
}

void GWView::centerAnchorPointIfNeeded() {
    if (!isAnchorPointCentered()) centerAnchorPoint();
}

void GWView::adjustAnchorPoint(const std::optional<Point>& anchor) {
    if (!anchor) centerAnchorPointIfNeeded();
    else setAnchorPointWithoutMoving({anchor->x, anchor->y});
}

// ---- springs ----

std::vector<double> GWView::layerValue(GWLayerProperty property) const {
    // Takes over any outside move first, so an animation starts where the view really is.
    syncLayer();
    switch (property) {
    case GWLayerProperty::Size: return {layer_.size.width(), layer_.size.height()};
    case GWLayerProperty::ScaleXY: return {layer_.scale.x(), layer_.scale.y()};
    case GWLayerProperty::Position: return {layer_.position.x(), layer_.position.y()};
    case GWLayerProperty::CornerRadius: return {layer_.cornerRadius};
    }
    return {};
}

// Reads the components in the order layerValue returns them: two for size, scale and position, one
// for the corner radius. A shorter vector would be read past its end.
void GWView::setLayerValue(GWLayerProperty property, const std::vector<double>& v) {
    switch (property) {
    case GWLayerProperty::Size: setLayerSize({v[0], v[1]}); break;
    case GWLayerProperty::ScaleXY: setLayerScale({v[0], v[1]}); break;
    case GWLayerProperty::Position: setLayerPosition({v[0], v[1]}); break;
    case GWLayerProperty::CornerRadius: setLayerCornerRadius(v[0]); break;
    }
}

// Builds the spring without starting it; addLayerAnimation does that. With no start value it
// begins at the layer's present value, so a spring that replaces a running one goes on from where
// that one had got to.
GWSpringAnimation* GWView::springAnimationForProperty(GWLayerProperty property, const GWSpringParams& params,
                                                      std::optional<std::vector<double>> from,
                                                      std::vector<double> to) {
    auto* anim = new GWSpringAnimation(from ? *from : layerValue(property), std::move(to), params.bounciness,
                                       params.speed, [this, property](const auto& v) { setLayerValue(property, v); },
                                       this);
    // Scale is a factor, not a length, so it needs a finer limit: on a 500-point view an error of
    // 0.01 is 5 points, while 1e-4 is 0.05.
    anim->setRestThreshold(property == GWLayerProperty::ScaleXY ? 1e-4 : 0.01);
    return anim;
}

// Starts the animation under a key and returns the key actually used, which differs from the one
// given when unique is set. A running animation with the same key is stopped and replaced.
QString GWView::addLayerAnimation(GWSpringAnimation* animation, const QString& key, bool unique) {
    const QString used = unique ? key + "_" + uuidString() : key;
    if (auto it = springs_.find(used); it != springs_.end() && it->second) {
        QPointer<GWSpringAnimation> old = it->second;
        // Erased before stop(), which fires the stateChanged handler below at once; the iterator
        // must not be used after that. The weak pointer covers the animation being deleted by
        // something stop() runs.
        springs_.erase(it);
        old->stop();
        if (old) old->deleteLater();
    }
    springs_[used] = animation;
    connect(animation, &QAbstractAnimation::stateChanged, this, [this, used, animation](QAbstractAnimation::State s) {
        if (s != QAbstractAnimation::Stopped) return;
        // The key may by now belong to a newer animation, so the entry goes only if it still
        // points to this one.
        if (auto it = springs_.find(used); it != springs_.end() && it->second == animation) springs_.erase(it);
        animation->deleteLater();
    });
    animation->start();
    return used;
}

void GWView::removeSpringAnimationForKey(const QString& key) {
    auto it = springs_.find(key);
    if (it == springs_.end()) return;
    QPointer<GWSpringAnimation> anim = it->second;
    // The entry goes first because stopping runs the handler from addLayerAnimation, which
    // searches the same map and also schedules the deletion.
    springs_.erase(it);
    if (anim) anim->stop();
}

QStringList GWView::animationKeys() const {
    QStringList keys;
    for (const auto& [key, anim] : springs_)
        if (anim && anim->state() == QAbstractAnimation::Running) keys.append(key);
    return keys;
}

GWSpringAnimation* GWView::springAnimationForKey(const QString& key) const {
    auto it = springs_.find(key);
    return it == springs_.end() ? nullptr : it->second.data();
}

void GWView::animateSpringSizeWithParams(const GWSpringSizeParams& params, Completion completion) {
    // The anchor is settled before the spring is made, since it decides which point stays fixed
    // while the size changes.
    adjustAnchorPoint(params.anchor);
    auto* anim = springAnimationForProperty(GWLayerProperty::Size, params, std::nullopt,
                                            {params.targetSize.width, params.targetSize.height});
    anim->completion = std::move(completion);
    // The fixed key means a new size spring replaces the running one, including the size part of
    // animateSpringFrameWithParams.
    addLayerAnimation(anim, "size", false);
}

QString GWView::animateSpringScaleWithParams(const GWSpringScaleParams& params, Completion completion) {
    adjustAnchorPoint(params.anchor);
    auto* anim = springAnimationForProperty(GWLayerProperty::ScaleXY, params, std::nullopt,
                                            {params.scale, params.scale});
    anim->completion = std::move(completion);
    return addLayerAnimation(anim, "bounce", false);
}

QString GWView::animateSpringScaleWithParams(const GWSpringSizeScaleParams& params, Completion completion) {
    adjustAnchorPoint(params.anchor);
    return animateSpringSizeScaleWithParams(params, std::move(completion));
}

// Starts from the size of layerFrame() rather than from the layer's size property. The caller sets
// the anchor; the overload above does so before coming here.
QString GWView::animateSpringSizeScaleWithParams(const GWSpringSizeScaleParams& params, Completion completion) {
    const QSizeF from = layerFrame().size();
    const Size to = params.targetSize();
    auto* anim = springAnimationForProperty(GWLayerProperty::Size, params,
                                            std::vector<double>{from.width(), from.height()}, {to.width, to.height});
    anim->completion = std::move(completion);
    // The fresh identifier in the key keeps this animation from replacing another, so the returned
    // key is the only handle for stopping it.
    return addLayerAnimation(anim, "size_scale_" + uuidString(), false);
}

void GWView::animateSpringFrameWithParams(const GWSpringFrameParams& params,
                                          std::function<void(bool, Rect)> completion) {
    // The parent's height is what turns the y-up frame into widget coordinates; a view without a
    // parent is converted against a height of 0.
    const double containerHeight = parentWidget() ? parentWidget()->height() : 0;
    const QRectF target = ycoord::rect(
        QRectF(params.frame.x(), params.frame.y(), params.frame.width(), params.frame.height()), containerHeight);
    // The position is the anchor's place in the target frame, so the frame lands where asked
    // whatever the anchor.
    const QPointF position = target.topLeft() + QPointF(layer_.anchor.x() * target.width(),
                                                        layer_.anchor.y() * target.height());
    auto* pos = springAnimationForProperty(GWLayerProperty::Position, params, std::nullopt,
                                           {position.x(), position.y()});
    auto* size = springAnimationForProperty(GWLayerProperty::Size, params, std::nullopt,
                                            {target.width(), target.height()});
    if (completion) {
        // Shared by the completions of both springs. The first to end takes pending from 2 to 1,
        // the second to 0, and only then is the caller told.
        struct Join {
            int pending = 2;
            bool finished = true;
        };
        auto join = std::make_shared<Join>();
        const Rect frame = params.frame;
        // Finished only when both parts finished: a cancelled part is never reported as done.
        auto leave = [this, join, frame, completion](bool finished) {
            join->finished = join->finished && finished;
            if (--join->pending == 0)
                QTimer::singleShot(0, this, [join, frame, completion] { completion(join->finished, frame); });
        };
        pos->completion = leave;
        size->completion = leave;
    }
    addLayerAnimation(pos, "position", false);
    addLayerAnimation(size, "size", false);
}

QString GWView::animateSpringPositionWithParams(const GWSpringPositionParams& params, Completion completion) {
    const double containerHeight = parentWidget() ? parentWidget()->height() : 0;
    const QPointF target = ycoord::point({params.position.x, params.position.y}, containerHeight);
    auto* anim = springAnimationForProperty(GWLayerProperty::Position, params, std::nullopt,
                                            {target.x(), target.y()});
    anim->completion = std::move(completion);
    return addLayerAnimation(anim, "position", false);
}

// Animates the layer's radius only; cornerRadius_ keeps its old value, which a later layoutView
// would restore.
void GWView::animateSpringCornerRadiusWithParams(const GWSpringCornerRadiusParams& params) {
    auto* anim = springAnimationForProperty(GWLayerProperty::CornerRadius, params, std::nullopt, {params.cornerRadius});
    addLayerAnimation(anim, "corners_sync", false);
}

void GWView::animateProportionallyCornersWithSizeScale(const GWSpringSizeScaleParams& params) {
    if (cornerRadius_ == 0) return;
    const Size to = params.targetSize();
    const double from = std::min(params.originalSize.width, params.originalSize.height);
    // Written as a negated test so that NaN is refused as well as zero and negative sizes.
    if (!(from > 0)) return;  // no size to be proportional to
    GWSpringCornerRadiusParams corners(params.bounciness, params.speed);
    // The radius follows the shorter side: from 100x50 to 200x100 with a radius of 8, it becomes
    // 100 / 50 * 8 = 16.
    corners.cornerRadius = gwRound(std::min(to.width, to.height) / from * cornerRadius_);
    animateSpringCornerRadiusWithParams(corners);
}

void GWView::animateProportionallySizeScaleAndCentering(const GWSpringSizeScaleParams& params) {
    const Size to = params.targetSize();
    // The centre of the superview's new size: the same point in y-up and y-down.
    GWSpringParams springs(params.bounciness, params.speed);
    auto* anim = springAnimationForProperty(GWLayerProperty::Position, springs, std::nullopt,
                                            {to.width * 0.5, to.height * 0.5});
    // Position and scale run as two independent springs under separate keys, so either can be
    // replaced without stopping the other.
    addLayerAnimation(anim, "position", false);
    GWSpringScaleParams scale(params.bounciness, params.speed);
    scale.scale = params.scale;
    animateSpringScaleWithParams(scale);
}

// ---- basic animations ----

QString GWView::animatePosition(QPointF positionYUp, double duration) {
    const double containerHeight = parentWidget() ? parentWidget()->height() : 0;
    auto* anim = new QVariantAnimation(this);
    anim->setStartValue(layer().position);
    anim->setEndValue(ycoord::point(positionYUp, containerHeight));
    // A duration of zero or less means the default of 0.3 seconds, that is 300 ms.
    anim->setDuration(int(std::lround((duration > 0 ? duration : 0.3) * 1000)));
    anim->setEasingCurve(easeInEaseOut());
    connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setLayerPosition(v.toPointF()); });
    // A key of its own for each call, so an earlier position animation is not stopped here and
    // both would write the layer's position until they finish.
    const QString key = "position_" + uuidString();
    basics_[key] = anim;
    // The model takes the end value, so a finished animation is dropped, not kept to hold it.
    connect(anim, &QAbstractAnimation::finished, this, [this, key, anim] {
        basics_.erase(key);
        anim->deleteLater();
    });
    anim->start();
    return key;
}

QStringList GWView::basicAnimationKeys() const {
    QStringList keys;
    for (const auto& [key, anim] : basics_)
        if (anim) keys.append(key);
    return keys;
}

// ---- GWMouseEventTrackingView ----

void GWMouseEventTrackingView::initialize() {
    GWFrameChangingView::initialize();
    enabled_ = true;
    enterExitTrack_ = true;
    moveTrack_ = false;
    overlap_ = false;
    // Must come after the base initialisation, because GWView::initialize clears the flag that
    // records an explicit setting.
    setMouseDownCanMoveWindow(false);
    updateTrackingAreas();
}

// Disabling also hides the view, besides letting the mouse through.
void GWMouseEventTrackingView::setEnabled(bool enabled) {
    enabled_ = enabled;
    setUserInteractionEnabled(enabled);
    setVisible(enabled);
    updateTrackingAreas();
}

void GWMouseEventTrackingView::setMouseEnteredOrExitedTrackEnabled(bool on) {
    if (on == enterExitTrack_) return;
    enterExitTrack_ = on;
    updateTrackingAreas();
}

void GWMouseEventTrackingView::setMouseMoveTrackEnabled(bool on) {
    if (on == moveTrack_) return;
    moveTrack_ = on;
    updateTrackingAreas();
}

// Without mouse tracking Qt sends move events only while a button is held, which is enough for
// drags; it is switched on only when plain moves are wanted.
void GWMouseEventTrackingView::updateTrackingAreas() { setMouseTracking(hasMouseMovedArea()); }

void GWMouseEventTrackingView::setViewCursor(std::optional<QCursor> cursor) {
    viewCursor_ = std::move(cursor);
    resetCursorRects();
}

// While another tracker takes precedence the view gives up its own cursor, and Qt then shows the
// one inherited from its parent.
void GWMouseEventTrackingView::resetCursorRects() {
    if (viewCursor_ && !overlap_) setCursor(*viewCursor_);
    else unsetCursor();
}

// Null when the delegate has been deleted or does not implement the interface, so callers test the
// result each time.
GWMouseEventTrackingViewDelegate* GWMouseEventTrackingView::trackingDelegate() const {
    return dynamic_cast<GWMouseEventTrackingViewDelegate*>(delegate_.data());
}

void GWMouseEventTrackingView::leftMouseDown(QMouseEvent*) {
    if (viewCursor_) {
        QApplication::setOverrideCursor(*viewCursor_);
        // The override cursor is an application-wide stack, so each push needs one pop. The flag
        // remembers the push even if viewCursor_ is changed or cleared while the button is down.
        cursorPushed_ = true;
    }
}

void GWMouseEventTrackingView::leftMouseUp(QMouseEvent*) {
    if (cursorPushed_) {
        QApplication::restoreOverrideCursor();
        cursorPushed_ = false;
    }
}

// The delegate hears of the press before the view's own hook, as with drags and releases. Other
// buttons go to QWidget, which ignores them so that they pass on to the parent.
void GWMouseEventTrackingView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    leftDown_ = true;
    if (auto* d = trackingDelegate()) d->mouseTrackingViewLeftMouseDown(this, e);
    leftMouseDown(e);
}

void GWMouseEventTrackingView::mouseMoveEvent(QMouseEvent* e) {
    // Moves count as drags only after a left press that began on this view; hover moves go to the
    // default handling.
    if (!leftDown_) return QWidget::mouseMoveEvent(e);
    if (auto* d = trackingDelegate()) d->mouseTrackingViewLeftMouseDragged(this, e);
    leftMouseDragged(e);
}

void GWMouseEventTrackingView::mouseReleaseEvent(QMouseEvent* e) {
    // A release without a matching press is not reported, so the delegate does not see an up
    // without a down.
    if (e->button() != Qt::LeftButton || !leftDown_) return QWidget::mouseReleaseEvent(e);
    leftDown_ = false;
    if (auto* d = trackingDelegate()) d->mouseTrackingViewLeftMouseUp(this, e);
    leftMouseUp(e);
}

void GWMouseEventTrackingView::processTrackingEvent(QPointF windowPoint) {
    // Looks through the whole window, because overlapping trackers need not be parent and child,
    // and entering one may change which cursor the others should show.
    QList<QWidget*> hits = findChildrenViewsAtLocation(window(), windowPoint, [](QWidget* w) {
        return qobject_cast<GWMouseEventTrackingView*>(w) != nullptr;
    });
    QList<GWMouseEventTrackingView*> trackers;
    for (QWidget* w : hits) trackers.append(static_cast<GWMouseEventTrackingView*>(w));
    for (GWMouseEventTrackingView* t : trackers) {
        auto* d = t->trackingDelegate();
        // A tracker whose delegate does not answer the query keeps its previous overlap state and
        // cursor.
        if (!d || !d->answersCursorCollisionQuery()) continue;
        QList<GWMouseEventTrackingView*> others = trackers;
        others.removeAll(t);
        t->overlap_ = d->mouseTrackingViewShouldInvalidateCursorCollisingWithOtherTrackers(t, others);
        t->resetCursorRects();
    }
    // The window's movable flag is not switched on entering and leaving, as old systems needed:
    // a tracker keeps its own presses, so the window's background drag never starts on it.
}

void GWMouseEventTrackingView::enterEvent(QEnterEvent* e) {
    if (hasEnteredExitedArea()) processTrackingEvent(mapTo(window(), e->position()));
    QWidget::enterEvent(e);
}

void GWMouseEventTrackingView::leaveEvent(QEvent* e) {
    // A leave event carries no position, so the pointer's present global position is mapped into
    // the window instead.
    if (hasEnteredExitedArea()) processTrackingEvent(mapTo(window(), QPointF(mapFromGlobal(QCursor::pos()))));
    QWidget::leaveEvent(e);
}

// ---- GWBlockingView ----

GWBlockingView::GWBlockingView(QWidget* parent) : GWAbstractBackgroundView(parent) {
    setBackgroundColor(QColor(0, 0, 0, 0));
}

// Works the other way round from an ordinary view: with interaction enabled the mouse passes
// through, and with it disabled this view takes the events and so shields what lies beneath. If
// dimming is on, it then also paints black at alpha 0.4.
void GWBlockingView::setUserInteractionEnabled(bool enabled) {
    userInteractionEnabled_ = enabled;
    QColor c(0, 0, 0);
    c.setAlphaF(!enabled && dimmWhileDisable() ? 0.4f : 0.0f);
    setBackgroundColor(c);
    setAttribute(Qt::WA_TransparentForMouseEvents, enabled);
}

// Accepting the event stops Qt from passing it on to the parent, which would otherwise receive the
// blocked click.
void GWBlockingView::mousePressEvent(QMouseEvent* e) { e->accept(); }
void GWBlockingView::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }

}  // namespace gw
