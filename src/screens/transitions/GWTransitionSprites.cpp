/*
 * Shows pictures as light sprites above live widgets and animates them. The canvas owns the
 * sprites and paints them in list order, the last on top; a sprite's setters ask the canvas to
 * redraw just the area concerned. Animations write through those same setters and are kept by key
 * in running_, and finishAnimation is where a completion is delivered. The overlay keeps the
 * canvas over all its other children and at its own size, so sprite frames are in overlay
 * coordinates. The helpers at the end supply the pictures and places that sprites start from.
 */
#include "screens/transitions/GWTransitionSprites.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QGraphicsEffect>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/GWPaintBands.h"

namespace gw {

// ---- sprite

GWSprite::GWSprite(QString name, GWSpriteCanvas* canvas) : name_(std::move(name)), canvas_(canvas) {}

GWSprite::~GWSprite() {
    // Completions of a sprite that goes away are not delivered.
    for (auto& [key, run] : running_) {
        run.completion = {};
        if (run.animation) {
            // Deleted here and not left to QObject's destructor, which would run only after
            // running_ and the other members are gone.
            run.animation->disconnect(this);
            delete run.animation;
        }
    }
}

// A frame (10.2, 10.2, 20, 20) at scale 1 covers the whole pixels 10 to 31, and the extra pixel on
// each side makes the area (9, 9, 23, 23). An empty frame paints nothing and so has no area.
QRect GWSprite::paintedArea() const {
    if (frame_.isEmpty()) return {};
    // Edges are antialiased: a partly covered pixel on either side of the frame.
    return visualFrame().toAlignedRect().adjusted(-1, -1, 1, 1);
}

void GWSprite::changed(const QRect& before) {
    // Only where the sprite stood and stands now is drawn again.
    if (canvas_) canvas_->update(QRegion(before) + QRegion(paintedArea()));
}

void GWSprite::setFrame(const QRectF& frame) {
    // Read before the frame changes, or the pixels the sprite leaves would not be redrawn.
    // setScale does the same, since the scale moves the drawn edges too.
    const QRect before = paintedArea();
    frame_ = frame;
    changed(before);
}
void GWSprite::setOpacity(double opacity) {
    opacity_ = opacity;
    changed(paintedArea());
}
void GWSprite::setContentOpacity(double opacity) {
    contentOpacity_ = opacity;
    changed(paintedArea());
}
void GWSprite::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    changed(paintedArea());
}
void GWSprite::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    changed(paintedArea());
}
void GWSprite::setScale(double scale) {
    const QRect before = paintedArea();
    scale_ = scale;
    changed(before);
}
void GWSprite::setContentScale(double scale) {
    contentScale_ = scale;
    changed(paintedArea());
}
void GWSprite::setContentOffset(const QPointF& offset) {
    contentOffset_ = offset;
    changed(paintedArea());
}
void GWSprite::setPixmap(const QPixmap& pixmap) {
    pixmap_ = pixmap;
    // The kept rendering belongs to the old pixmap, so its memory is given up now and not at the
    // next paint.
    picture_ = {};
    changed(paintedArea());
}

void GWSprite::setContentMode(GWSpriteContentMode mode) {
    contentMode_ = mode;
    changed(paintedArea());
}
void GWSprite::setContentInset(double inset) {
    contentInset_ = inset;
    changed(paintedArea());
}
void GWSprite::setHidden(bool hidden) {
    hidden_ = hidden;
    changed(paintedArea());
}

// The scale works about the centre: (0, 0, 100, 50) at 0.5 is drawn at (25, 12.5, 50, 25), while
// frame_ itself stays as it was.
QRectF GWSprite::visualFrame() const {
    const QPointF c = frame_.center();
    const QSizeF s = frame_.size() * scale_;
    return {c.x() - s.width() * 0.5, c.y() - s.height() * 0.5, s.width(), s.height()};
}

QVariant GWSprite::value(GWSpriteProperty property) const {
    switch (property) {
        case GWSpriteProperty::Frame: return frame_;
        case GWSpriteProperty::Position: return frame_.topLeft();
        case GWSpriteProperty::Opacity: return opacity_;
        case GWSpriteProperty::ContentOpacity: return contentOpacity_;
        // An invalid QColor reads as opaque black, so a fade from no background has to start from
        // a transparent colour instead.
        case GWSpriteProperty::BackgroundColor: return backgroundColor_.isValid() ? backgroundColor_ : QColor(0, 0, 0, 0);
        case GWSpriteProperty::CornerRadius: return cornerRadius_;
        case GWSpriteProperty::Scale: return scale_;
        case GWSpriteProperty::ContentScale: return contentScale_;
        case GWSpriteProperty::ContentOffset: return contentOffset_;
    }
    return {};
}

void GWSprite::setValue(GWSpriteProperty property, const QVariant& v) {
    switch (property) {
        case GWSpriteProperty::Frame: setFrame(v.toRectF()); break;
        // Moves the corner only. The size is read afresh at each step, so one that is set during
        // the motion is kept.
        case GWSpriteProperty::Position: setFrame(QRectF(v.toPointF(), frame_.size())); break;
        case GWSpriteProperty::Opacity: setOpacity(v.toDouble()); break;
        case GWSpriteProperty::ContentOpacity: setContentOpacity(v.toDouble()); break;
        case GWSpriteProperty::BackgroundColor: setBackgroundColor(v.value<QColor>()); break;
        case GWSpriteProperty::CornerRadius: setCornerRadius(v.toDouble()); break;
        case GWSpriteProperty::Scale: setScale(v.toDouble()); break;
        case GWSpriteProperty::ContentScale: setContentScale(v.toDouble()); break;
        case GWSpriteProperty::ContentOffset: setContentOffset(v.toPointF()); break;
    }
}

// Starts from the present value: an opacity caught at 0.4 on its way to 0 goes on from 0.4.
// Whatever ran under the same key is ended by addAnimation.
QString GWSprite::animate(const QString& key, GWSpriteProperty property, const QVariant& to, int durationMs,
                          Completion completion) {
    auto* a = new QVariantAnimation(this);
    // A variant animation of zero length finishes inside start(). At least 1 ms lets the caller
    // return before its completion runs.
    a->setDuration(std::max(1, durationMs));
    a->setEasingCurve(easeInEaseOut());
    a->setStartValue(value(property));
    a->setEndValue(to);
    QPointer<GWSprite> self(this);
    connect(a, &QVariantAnimation::valueChanged, this, [self, property](const QVariant& v) {
        if (self) self->setValue(property, v);
    });
    addAnimation(key, a, std::move(completion));
    return key;
}

QString GWSprite::springFrame(const QString& key, const QRectF& to, const GWSpringParams& params,
                              Completion completion) {
    QPointer<GWSprite> self(this);
    // Origin and size spring together as four values of one animation, so the whole frame has a
    // single completion.
    auto* a = new GWSpringAnimation({frame_.x(), frame_.y(), frame_.width(), frame_.height()},
                                    {to.x(), to.y(), to.width(), to.height()}, params.bounciness, params.speed,
                                    [self](const GWSpringAnimation::Values& v) {
                                        if (self) self->setFrame(QRectF(v[0], v[1], v[2], v[3]));
                                    },
                                    this);
    // A spring stops itself at rest (no finished signal): its own completion reports it.
    QPointer<GWSpringAnimation> weak(a);
    // Set before addAnimation starts the spring. A stop with finished false is ignored here,
    // because finishAnimation has by then taken the entry out and reports it itself.
    a->completion = [self, key, weak](bool finished) {
        if (self && finished) self->finishAnimation(key, weak, true);
    };
    addAnimation(key, a, std::move(completion));
    return key;
}

// A key holds one animation: the earlier one is stopped and its completion gets false before the
// new one is entered.
void GWSprite::addAnimation(const QString& key, QAbstractAnimation* animation, Completion completion) {
    removeAnimation(key);
    // Entered before start(), so that an animation that ends at once finds its entry.
    running_[key] = Running{animation, std::move(completion)};
    QPointer<QAbstractAnimation> weak(animation);
    connect(animation, &QAbstractAnimation::finished, this, [this, key, weak] {
        if (weak) finishAnimation(key, weak, true);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void GWSprite::finishAnimation(const QString& key, QAbstractAnimation* animation, bool finished) {
    auto it = running_.find(key);
    // A late signal from an animation whose key has been taken over, or a second report of the
    // same end, stops here.
    if (it == running_.end() || it->second.animation != animation) return;
    Completion completion = std::move(it->second.completion);
    // The entry goes before the completion is called, so the completion may start a new animation
    // under the same key. The call comes last because the completion may also remove this sprite.
    running_.erase(it);
    if (!finished && animation) {
        // Disconnected first, so that nothing stop() emits comes back into this method.
        animation->disconnect(this);
        animation->stop();
    }
    if (completion) completion(finished);
}

void GWSprite::removeAnimation(const QString& key) {
    auto it = running_.find(key);
    if (it == running_.end()) return;
    finishAnimation(key, it->second.animation, false);
}

void GWSprite::removeAllAnimations() {
    // Works on a copy of the keys, since each removal, and the completion it calls, can change the
    // map.
    for (const QString& key : animationKeys()) removeAnimation(key);
}

QStringList GWSprite::animationKeys() const {
    QStringList keys;
    for (const auto& [key, run] : running_) keys << key;
    return keys;
}

bool GWSprite::hasAnimations() const { return !running_.empty(); }

// ---- canvas

GWSpriteCanvas::GWSpriteCanvas(QWidget* parent) : QWidget(parent) {
    // Clicks pass through to the live views below, and with no background filled those views show
    // wherever no sprite is drawn.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

GWSpriteCanvas::~GWSpriteCanvas() = default;

// The returned pointer stays good while the list grows or is reordered, because each sprite has
// its own allocation; it ends with removeSprite or the canvas.
GWSprite* GWSpriteCanvas::addSprite(const QString& name, const QRectF& frame) {
    sprites_.push_back(std::make_unique<GWSprite>(name, this));
    sprites_.back()->setFrame(frame);
    return sprites_.back().get();
}

GWSprite* GWSpriteCanvas::sprite(const QString& name) const {
    // Names may repeat; searched from the top, the sprite that is drawn last wins.
    for (auto it = sprites_.rbegin(); it != sprites_.rend(); ++it)
        if ((*it)->name() == name) return it->get();
    return nullptr;
}

std::vector<GWSprite*> GWSpriteCanvas::sprites() const {
    std::vector<GWSprite*> all;
    for (const auto& s : sprites_) all.push_back(s.get());
    return all;
}

void GWSpriteCanvas::raiseSprite(GWSprite* sprite) {
    auto it = std::find_if(sprites_.begin(), sprites_.end(), [sprite](const auto& s) { return s.get() == sprite; });
    if (it == sprites_.end()) return;
    auto owned = std::move(*it);
    // Erases the emptied slot only; the sprite lives on in owned and goes back in at the end,
    // which is the top. Its running animations are not touched.
    sprites_.erase(it);
    sprites_.push_back(std::move(owned));
    update(sprite->paintedArea());
}

void GWSpriteCanvas::removeSprite(GWSprite* sprite) {
    auto it = std::find_if(sprites_.begin(), sprites_.end(), [sprite](const auto& s) { return s.get() == sprite; });
    if (it == sprites_.end()) return;
    // Taken out first, so a completion that looks the sprite up no longer finds it.
    auto owned = std::move(*it);
    sprites_.erase(it);
    // Unlike plain destruction, removal tells each completion false. The sprite is still alive at
    // this point and goes when owned leaves the scope.
    owned->removeAllAnimations();
    update(owned->paintedArea());
}

// Asks for the last sprite anew each time, since completions may add or remove sprites in between.
void GWSpriteCanvas::removeAllSprites() {
    while (!sprites_.empty()) removeSprite(sprites_.back().get());
}

void GWSpriteCanvas::removeAllAnimations() {
    for (GWSprite* s : sprites()) s->removeAllAnimations();
}

namespace {

QRectF modeRect(const GWSprite& s, const QRectF& box) {
    const QSizeF image = s.pixmap().deviceIndependentSize();
    if (image.isEmpty() || box.isEmpty() || s.contentMode() == GWSpriteContentMode::Stretch) return box;
    const double sx = box.width() / image.width(), sy = box.height() / image.height();
    // A 400 x 200 picture in a 100 x 100 box has the ratios 0.25 and 0.5. AspectFill takes 0.5,
    // giving 200 x 100 with 50 over on the left and right; the fitting mode takes 0.25, giving 100
    // x 50 with 25 free above and below.
    const double f = s.contentMode() == GWSpriteContentMode::AspectFill ? std::max(sx, sy) : std::min(sx, sy);
    const QSizeF size = image * f;
    return {box.center().x() - size.width() * 0.5, box.center().y() - size.height() * 0.5, size.width(),
            size.height()};
}

// Where the picture lands in the (drawn, so already scaled) box: its content mode, then its
// own scale about the box's centre and its move.
QRectF contentRect(const GWSprite& s, const QRectF& box) {
    const QRectF r = modeRect(s, box);
    const double k = s.contentScale();
    if (k == 1 && s.contentOffset().isNull()) return r;
    const QPointF c = box.center();
    // For a picture filling the box (0, 0, 100, 100), content scale 2 and offset (10, 0) give
    // (-40, -50, 200, 200) at sprite scale 1. The offset is multiplied by the sprite's scale
    // because the box already is.
    return {c + (r.topLeft() - c) * k + s.contentOffset() * s.scale(), r.size() * k};
}

// The sprite's outline as far as it shapes the pixels of area: a rounded frame far taller than
// the area keeps its corners within reach of it and its straight sides across it, so a band of
// rows costs the band and not the whole outline, and covers each pixel as the whole one does.
QPainterPath outlineForArea(const QRectF& box, double radius, const QRectF& area) {
    QPainterPath outline;
    if (radius <= 0) {
        outline.addRect(box);
        return outline;
    }
    // Two radii and two rows away, no pixel of area feels a corner.
    const double reach = 2 * radius + 2;
    // With radius 10 the reach is 22. For a box from 0 to 1000 and an area from 400 to 420 the
    // outline runs from 378 to 442, so its corners end at 388 and begin again at 432, clear of the
    // area. Near a real end of the box the true edge is used.
    const double top = area.top() - reach > box.top() ? area.top() - reach : box.top();
    const double bottom = area.bottom() + reach < box.bottom() ? area.bottom() + reach : box.bottom();
    outline.addRoundedRect(QRectF(box.left(), top, box.width(), bottom - top), radius, radius);
    return outline;
}

}  // namespace

// Gives the picture already scaled and rounded at device size, or null when the caller should draw
// it straight. One rendering is kept per sprite, and the pointer holds until the next rendering or
// setPixmap.
const QImage* GWSprite::pictureForFrame(const QSize& box, const QRectF& content, double radius, double dpr,
                                        uint64_t pass) const {
    const auto near = [](double a, double b) { return std::abs(a - b) < 1e-3; };
    const Picture& kept = picture_;
    const bool current = !kept.image.isNull() && kept.source == pixmap_.cacheKey();
    if (pass != lastPass_) {
        // Once a paint, for all its bands: a frame is drawn one way.
        drawnStraight_ = current && box != lastBox_;
        lastBox_ = box;
        lastPass_ = pass;
    }
    // The tolerance absorbs rounding noise: content is the difference of two positions, which
    // varies in its last digits as a sprite moves without changing size.
    if (current && kept.box == box && kept.dpr == dpr && near(kept.radius, radius) &&
        near(kept.content.x(), content.x()) && near(kept.content.y(), content.y()) &&
        near(kept.content.width(), content.width()) && near(kept.content.height(), content.height()))
        return &kept.image;
    if (drawnStraight_) return nullptr;
    // Drawn by the painter rather than scaled by the image: the toolkit's scaling may wait for
    // its thread pool, which the GUI thread never does.
    QImage image(box, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and those outside the rounded outline are never
    // painted.
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF whole(QPointF(0, 0), QSizeF(box));
        paintInBands(p, image.rect(), 1.0, [&](const QRect& band) {
            if (radius > 0) p.setClipPath(outlineForArea(whole, radius, band), Qt::IntersectClip);
            // The source rectangle counts the pixmap's own pixels, hence size() and not the
            // device-independent size.
            p.drawPixmap(content, pixmap_, QRectF(QPointF(0, 0), QSizeF(pixmap_.size())));
        });
    }
    // Set only after the painting, which works in device pixels throughout.
    image.setDevicePixelRatio(dpr);
    picture_ = Picture{pixmap_.cacheKey(), box, content, radius, dpr, std::move(image)};
    return &picture_.image;
}

void GWSpriteCanvas::paintSprites(QPainter& p, const QRectF& area) const {
    const double dpr = devicePixelRatioF();
    for (const auto& owned : sprites_) {
        const GWSprite& s = *owned;
        if (s.isHidden() || s.opacity() <= 0 || s.frame().isEmpty()) continue;
        if (!s.visualFrame().intersects(area)) continue;
        const bool fills = s.backgroundColor().isValid() && s.backgroundColor().alpha() > 0;
        const bool pictures = !s.pixmap().isNull() && s.contentOpacity() > 0;
        if (!fills && !pictures) continue;
        p.save();
        p.setOpacity(std::clamp(s.opacity(), 0.0, 1.0));
        const QRectF box = s.visualFrame();
        // Capped at half the shorter side: a 40 x 20 box with radius 30 gets 10, which makes fully
        // round ends.
        const double radius = std::min(s.cornerRadius() * s.scale(), std::min(box.width(), box.height()) * 0.5);
        if (fills) {
            if (radius > 0) p.fillPath(outlineForArea(box, radius, area), s.backgroundColor());
            else p.fillRect(box, s.backgroundColor());
        }
        if (pictures) {
            // The picture fades by both opacities, the fill by the sprite's own only: 0.5 and 0.5
            // draw the picture at 0.25 over a fill at 0.5.
            p.setOpacity(std::clamp(s.opacity() * s.contentOpacity(), 0.0, 1.0));
            // Placed on whole device pixels: a frame costs a copy, not a scaling of the picture.
            const QPoint corner((box.topLeft() * dpr).toPoint());
            const QSize size((box.size() * dpr).toSize());
            if (!size.isEmpty()) {
                const double inset = s.contentInset() * s.scale();
                // The inset narrows the picture alone; the fill above covers the whole box.
                const QRectF inner = box.adjusted(inset, inset, -inset, -inset);
                const QRectF target = contentRect(s, inner);
                // Measured from the box's corner, so a sprite that only moves keeps the same
                // content and reuses its kept picture.
                const QRectF content((target.topLeft() - box.topLeft()) * dpr, target.size() * dpr);
                if (const QImage* picture = s.pictureForFrame(size, content, radius * dpr, dpr, pass_)) {
                    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
                    p.drawImage(QPointF(corner) / dpr, *picture);
                } else {
                    // The kept picture has its corners cut already; drawn straight, it needs the
                    // clip here, which restore() takes off again.
                    if (radius > 0) p.setClipPath(outlineForArea(box, radius, area), Qt::IntersectClip);
                    p.drawPixmap(target, s.pixmap(), QRectF(QPointF(0, 0), QSizeF(s.pixmap().size())));
                }
            }
        }
        p.restore();
    }
}

void GWSpriteCanvas::paintEvent(QPaintEvent* event) {
    // Marks a new paint, so that pictureForFrame decides once for all the bands and changed areas
    // that follow.
    ++pass_;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Each changed area on its own: cells springing apart leave the canvas between them alone.
    for (const QRect& changed : event->region())
        paintInBands(p, changed, devicePixelRatioF(), [&](const QRect& band) { paintSprites(p, band); });
}

// ---- overlay

GWTransitionOverlay::GWTransitionOverlay(QWidget* parent) : GWView(parent) {
    canvas_ = new GWSpriteCanvas(this);
    canvas_->setGeometry(rect());
    canvas_->show();
}

// The view becomes a child of the overlay. Qt hides a widget when its parent changes, hence the
// show().
void GWTransitionOverlay::embedLiveView(QWidget* view) {
    if (!view) return;
    view->setParent(this);
    embedInContainer(view);
    view->setGeometry(rect());
    view->show();
    canvas_->raise();
}

// canvas_ is tested because creating the canvas adds a child before the pointer is set. Raising
// only reorders the children, so it does not bring another ChildAdded.
bool GWTransitionOverlay::event(QEvent* e) {
    // Whatever joins the overlay goes under the sprites.
    if (e->type() == QEvent::ChildAdded && canvas_) canvas_->raise();
    return GWView::event(e);
}

void GWTransitionOverlay::resizeEvent(QResizeEvent* e) {
    GWView::resizeEvent(e);
    if (canvas_) canvas_->setGeometry(rect());
}

// ---- helpers

QPixmap snapshotWidget(QWidget* widget) {
    if (!widget || widget->size().isEmpty()) return {};
    if (auto* view = qobject_cast<GWView*>(widget)) view->layoutIfNeeded();
    // At the device pixel ratio of the widget's screen, so a snapshot is as sharp as the view.
    const double dpr = widget->devicePixelRatioF();
    // Rounded to whole pixels: 101 x 50 at ratio 1.5 becomes 152 x 75. A missing or empty widget
    // has already returned a null pixmap, which a sprite does not draw.
    QPixmap pixmap((QSizeF(widget->size()) * dpr).toSize());
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    // The widget's own opacity is the sprite's to apply; rendered through its effect the
    // widget would come out faded (or empty).
    QGraphicsEffect* effect = widget->graphicsEffect();
    const bool effectOn = effect && effect->isEnabled();
    if (effectOn) effect->setEnabled(false);
    // Without the flag for the window background, parts the widget does not paint itself stay
    // transparent.
    widget->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    if (effectOn) effect->setEnabled(true);
    return pixmap;
}

// The target need not be an ancestor, but both must share a top widget for the difference to mean
// anything. A child at (10, 5) in a panel at (100, 50) has the origin (110, 55), and less the
// panel's own that is (10, 5) again. Without a target the result is in the top widget's
// coordinates.
QRectF rectInView(const QWidget* widget, const QWidget* target) {
    if (!widget) return {};
    // Both through their top widget (the window, or the root of a detached tree).
    auto originInTop = [](const QWidget* w) {
        QPointF origin(0, 0);
        // Stops at a window without adding its position, which is a place on the screen and not
        // inside a parent.
        for (; w && w->parentWidget() && !w->isWindow(); w = w->parentWidget()) origin += w->pos();
        return origin;
    };
    QPointF origin = originInTop(widget);
    if (target) origin -= originInTop(target);
    return {origin, QSizeF(widget->size())};
}

}  // namespace gw
