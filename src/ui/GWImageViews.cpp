/*
 * Paints pictures and backgrounds for widgets. The fill view keeps the full picture beside a copy
 * scaled to the widget: setImage and externalResize remake the copy, paintContents draws it, and
 * the virtual imageRect decides the placement, so the fit view overrides that one method. The
 * rounded view builds its path during layout and its painting clips to it from then on. The
 * background view stores its settings and combines them in paintEvent.
 */
#include "ui/GWImageViews.h"

#include "ui/GWArtwork.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include <cmath>

namespace gw {

// ---- image views ----

void GWImageViewFill::setImage(const QImage& image) {
    // The cache key identifies the shared pixel data, so a plain copy of the present image stops
    // here without comparing pixels, while an edited one has a new key and goes on.
    if (image.cacheKey() == imageKey_ && !image_.isNull()) return;
    image_ = image;
    imageKey_ = image.cacheKey();
    rescale();
    setNeedsLayout();
    update();
}

QRectF GWImageViewFill::imageRect(QSizeF b) const {
    if (image_.isNull() || image_.width() == 0 || image_.height() == 0) return {};
    // The larger ratio covers both sides: a 400x400 picture in 200x100 bounds takes 0.5, not 0.25,
    // and lands as 200x200 at y = -50, with the overflow clipped in paintContents.
    const double s = std::max(b.width() / image_.width(), b.height() / image_.height());
    const QSizeF size(image_.width() * s, image_.height() * s);
    return {QPointF((b.width() - size.width()) * 0.5, (b.height() - size.height()) * 0.5), size};
}

QRectF GWImageViewFit::imageRect(QSizeF b) const {
    if (image().isNull() || image().width() == 0 || image().height() == 0) return {};
    // The smaller ratio keeps the whole picture inside: 400x400 in 200x100 bounds takes 0.25 and
    // lands as 100x100 at x = 50.
    const double s = std::min(b.width() / image().width(), b.height() / image().height());
    const QSizeF size(image().width() * s, image().height() * s);
    return {QPointF((b.width() - size.width()) * 0.5, (b.height() - size.height()) * 0.5), size};
}

void GWImageViewFill::rescale() {
    const QRectF r = imageRect(size());
    if (r.isEmpty()) {
        scaled_ = {};
        return;
    }
    // Made in device pixels: at ratio 2 a logical-size copy would be stretched back up.
    const double dpr = devicePixelRatioF();
    // A very thin picture could round to zero pixels on one side, which would give a null copy;
    // expandedTo keeps at least one.
    scaled_ = QPixmap::fromImage(image_.scaled((r.size() * dpr).toSize().expandedTo({1, 1}), Qt::IgnoreAspectRatio,
                                               Qt::SmoothTransformation));
    scaled_.setDevicePixelRatio(dpr);
}

QPixmap GWImageViewFill::scaledPicture() const {
    const QRectF r = imageRect(size());
    // Whole logical sizes are compared because the copy was rounded to device pixels and can
    // differ from r by a fraction.
    if (scaled_.isNull() || r.size().toSize() != scaled_.deviceIndependentSize().toSize()) return {};
    return scaled_;
}

void GWImageViewFill::externalResize() {
    GWView::externalResize();
    rescale();
}

void GWImageViewFill::scaleCentered(double s) {
    contentScale_ = s;
    centerAnchorPoint();
    update();
}

void GWImageViewFill::paintContents(QPainter& p) {
    if (scaled_.isNull()) return;
    // The window moved to a screen of another ratio.
    if (scaled_.devicePixelRatio() != devicePixelRatioF()) rescale();
    const QSizeF b = layer().size;
    p.save();
    p.setClipRect(QRectF(QPointF(0, 0), b));
    // Moving the origin to the centre and back keeps the centre fixed: at scale 2 in a view 100
    // wide, x = 50 stays and x = 75 lands on 100.
    p.translate(b.width() * 0.5, b.height() * 0.5);
    p.scale(contentScale_, contentScale_);
    p.translate(-b.width() * 0.5, -b.height() * 0.5);
    const QRectF r = imageRect(b);
    if (r.size().toSize() == scaled_.deviceIndependentSize().toSize()) {
        p.drawPixmap(r.topLeft(), scaled_);
    } else {
        // Between a layer resize and the next layout (each frame of a resizing animation): the
        // picture at the last size stretched, never the whole photo scaled on this thread.
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The source rectangle counts the pixmap's own pixels, hence size(); at ratio 2 the
        // device-independent size would pick out just the top left quarter.
        p.drawPixmap(r, scaled_, QRectF(QPointF(0, 0), QSizeF(scaled_.size())));
    }
    p.restore();
}

// ---- rounded view ----

void GWRoundedView::setRoundParams(const GWRoundParams& p) {
    roundParams_ = p;
    masksToBounds_ = true;
    // The path depends on the view's size, so it is left to layoutView, which runs with the final
    // rectangle.
    setNeedsLayout();
}

QPainterPath GWRoundedView::shapeWithRoundedCornersParams(const GWRoundParams& p, const QRectF& rect) {
    return bezierPathWithRect(rect, p.radii, p.corners);
}

void GWRoundedView::layoutView() {
    GWView::layoutView();
    if (roundParams_.corners == 0 || GWSCornerRadiiIsEqual(roundParams_.radii, GWSCornerRadii{})) return;
    maskPath_ = shapeWithRoundedCornersParams(roundParams_, QRectF(rect()));
    // Children are clipped with the shape too (a widget mask has no antialiasing; the
    // view's own painting below is antialiased).
    setMask(QRegion(maskPath_.toFillPolygon().toPolygon()));
}

void GWRoundedView::paintEvent(QPaintEvent* e) {
    // Without a path yet, the base class paints the view unclipped.
    if (maskPath_.isEmpty()) return GWView::paintEvent(e);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(maskPath_);
    if (backgroundColor().isValid()) p.fillRect(rect(), backgroundColor());
    paintContents(p);
}

// ---- background view ----

GWBackgroundView::GWBackgroundView(QWidget* parent) : QWidget(parent) {}

void GWBackgroundView::setBackgroundColor(const QColor& c) {
    backgroundColor_ = c;
    update();
}

void GWBackgroundView::setBackgroundImage(const QImage& image) {
    if (image.cacheKey() == backgroundImage_.cacheKey()) return;
    backgroundImage_ = image;
    update();
}

void GWBackgroundView::setPatternImageName(const QString& name) {
    if (name == patternImageName_) return;
    patternImageName_ = name;
    update();
}

void GWBackgroundView::setDrawsSelectionFrame(bool on) {
    drawsSelectionFrame_ = on;
    update();
}

void GWBackgroundView::setContentMode(int mode) {
    if (mode == contentMode_) return;
    contentMode_ = mode;
    // The mode affects the picture alone, so without one there is nothing to repaint.
    if (!backgroundImage_.isNull()) update();
}

QRectF GWBackgroundView::pictureRect() const {
    if (backgroundImage_.isNull()) return {};
    const QSizeF b = size(), i = backgroundImage_.size();
    QSizeF drawn = b;
    // A picture without pixels has no aspect to keep: it is stretched.
    if (i.width() > 0 && i.height() > 0 && (contentMode_ == 1 || contentMode_ == 2)) {
        const double rw = b.width() / i.width(), rh = b.height() / i.height();
        // For a 200x100 picture in 300x100 bounds the ratios are 1.5 and 1: fit draws 200x100 at x
        // = 50, fill draws 300x150 at y = -25.
        const double s = contentMode_ == 1 ? std::min(rw, rh) : std::max(rw, rh);
        drawn = i * s;
    }
    return {QPointF(std::round((b.width() - drawn.width()) * 0.5), std::round((b.height() - drawn.height()) * 0.5)),
            drawn};
}

void GWBackgroundView::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    if (!backgroundColor_.isValid() && !patternImageName_.isEmpty()) {
        const QBrush pattern(GWArtwork::imageNamed(patternImageName_, devicePixelRatioF()));
        if (drawPatternToImage_) {
            QImage tiled = GWArtwork::canvas(size(), devicePixelRatioF());
            // The temporary painter ends with this statement, so the image is finished before it
            // is drawn below.
            QPainter(&tiled).fillRect(QRect(QPoint(), size()), pattern);
            p.drawImage(QRect(QPoint(), size()), tiled);
        } else {
            p.fillRect(e->rect(), pattern);
        }
    }
    if (backgroundColor_.isValid()) p.fillRect(e->rect(), backgroundColor_);
    if (drawsSelectionFrame_) {
        p.setPen(QPen(QColor::fromRgbF(201 / 255.f, 174 / 255.f, 110 / 255.f), 1));
        // A pen one wide is centred on its path, so the half-pixel inset puts the line exactly on
        // the outermost pixels instead of half outside.
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // Setting the picture while painting asks for one more paint, which then finds it present. A
    // null result has the same cache key as the null picture held, so it asks for none and the
    // name is tried again next time.
    if (backgroundImage_.isNull() && !backgroundImageName_.isEmpty())
        setBackgroundImage(GWArtwork::imageNamed(backgroundImageName_, devicePixelRatioF()));
    if (!backgroundImage_.isNull()) p.drawImage(pictureRect(), backgroundImage_);
}

void GWBackgroundView::mousePressEvent(QMouseEvent* e) {
    if (e->modifiers() & Qt::ControlModifier) {
        if (onRightMouseDown) onRightMouseDown(e);
        // Accepted even without a handler, so a control-click neither reaches the parent nor
        // starts a window drag.
        e->accept();
        return;
    }
    // QWidget's handler ignores the press, which lets it travel up to the parent.
    if (canMoveWindow_) return QWidget::mousePressEvent(e);
    e->accept();  // swallowed
}

// ---- nib-only views ----

GWImageViewInteractable::GWImageViewInteractable(QWidget* parent) : QLabel(parent) {
    setAcceptDrops(false);
    setScaledContents(true);
}

void GWImageViewInteractable::setInteractable(bool on) {
    interactable_ = on;
    // With the attribute set, presses go to whatever lies beneath, and the label's children are
    // skipped too.
    setAttribute(Qt::WA_TransparentForMouseEvents, !on);
}

void GWBackgroundGradientView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF b = rect();
    const QPointF mid = b.center();
    // Each gradient starts at alpha 64 on its edge and clears 0.2 of the side past the centre: in
    // a width of 100 the left one runs from 0 to 70. All four fill the whole rectangle, so they
    // add up in the corners and each still has alpha of about 18 at the centre.
    auto edge = [&](QPointF from, QPointF to) {
        QLinearGradient g(from, to);
        g.setColorAt(0, QColor(0, 0, 0, 64));
        g.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(b, g);
    };
    edge({b.left(), mid.y()}, {mid.x() + 0.2 * b.width(), mid.y()});
    edge({b.right(), mid.y()}, {mid.x() - 0.2 * b.width(), mid.y()});
    edge({mid.x(), b.top()}, {mid.x(), mid.y() + 0.2 * b.height()});
    edge({mid.x(), b.bottom()}, {mid.x(), mid.y() - 0.2 * b.height()});
}

}  // namespace gw
