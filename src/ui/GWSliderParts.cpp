/*
 * Draws a slider's artwork and the widgets that show it. drawSliderArtwork renders each named
 * image, and the track and the thumb fetch those images from GWArtwork::imageNamed at their own
 * device pixel ratio while painting. The setters defined here store a value and request a repaint,
 * some of them only when the value differs; the track's label and default place are stored without
 * a request. valueSpan and ticks work out geometry from the current size and state, and the paint
 * events fill what they return. The track is built up in order: gradient, frame, span, notch.
 */
#include "ui/GWSliderParts.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>

#include <cmath>

#include "ui/GWArtwork.h"
#include "ui/GWServices.h"

namespace gw {
namespace {

// Track colours.
const QColor kTrackStart = QColor::fromRgbF(27 / 255.f, 27 / 255.f, 27 / 255.f, 1.f);
const QColor kTrackEnd = QColor::fromRgbF(75 / 255.f, 75 / 255.f, 75 / 255.f, 1.f);
const QColor kSpanColor = QColor::fromRgbF(203 / 255.f, 159 / 255.f, 59 / 255.f, 1.f);
constexpr double kSpanCornerRadius = 2.5;
constexpr double kThumbImageY = 1.1;  // above the thumb view's bottom edge

// Artwork sizes: the track is 10 points high, its caps 5 wide; the thumb 13 (odd, so that its
// centre reaches both ends of the track).
constexpr int kTrackHeight = 10, kCapWidth = 5, kNotchWidth = 3, kNotchHeight = 4, kThumbSide = 13;

// The track's outline: a rounded rectangle cut into a left cap, a stretchable middle and a
// right cap.
QImage trackPiece(const QString& piece, double dpr) {
    // The middle piece is a single point wide because the track's paintEvent stretches it over the
    // whole gap between the caps.
    const int w = piece == "center" ? 1 : kCapWidth;
    QImage img = GWArtwork::canvas({w, kTrackHeight}, dpr);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline is 30 points wide: two 5-point caps and 20 between them. The half-point inset
    // centres the 1-point pen inside the canvas, so the stroke covers 0 to 30 and is not cut at
    // the edges.
    const QRectF whole(0.5, 0.5, 2 * kCapWidth + 20 - 1, kTrackHeight - 1);
    // Each piece is a window on the same outline: left shows x 0 to 5, centre x 10 to 11, right x
    // 25 to 30. The 20 must match the one in the outline's width, or the right cap would miss its
    // rounded end.
    const double shift = piece == "left" ? 0 : piece == "center" ? -kCapWidth - 5 : -(kCapWidth + 20);
    p.translate(shift, 0);
    p.setPen(QPen(QColor(12, 12, 14), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(whole, 4.5, 4.5);
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    // The highlight stops 4 points short at both ends to keep off the rounded corners.
    p.drawLine(QPointF(whole.left() + 4, whole.bottom() + 0.0), QPointF(whole.right() - 4, whole.bottom()));
    return img;
}

}  // namespace

QImage drawSliderArtwork(const QString& name, double dpr) {
    if (name == "slider_left") return trackPiece("left", dpr);
    if (name == "slider_center") return trackPiece("center", dpr);
    if (name == "slider_right") return trackPiece("right", dpr);
    if (name == "slider_notch") {
        QImage img = GWArtwork::canvas({kNotchWidth, kNotchHeight}, dpr);
        // The temporary painter ends with this statement, so nothing is still painting on the
        // image when it is returned.
        QPainter(&img).fillRect(QRect(0, 0, kNotchWidth, kNotchHeight), QColor(200, 200, 205));
        return img;
    }
    if (name == "slider_thumb") {
        QImage img = GWArtwork::canvas({kThumbSide, kThumbSide}, dpr);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 0, kThumbSide);
        g.setColorAt(0, QColor(250, 250, 252));
        g.setColorAt(1, QColor(196, 198, 204));
        p.setPen(QPen(QColor(0, 0, 0, 120), 1));
        p.setBrush(g);
        // Inset by half the pen's width, so the outline just fills the 13-point canvas.
        p.drawEllipse(QRectF(0.5, 0.5, kThumbSide - 1, kThumbSide - 1));
        return img;
    }
    return {};
}

// ---- Track

GWSliderBodyView::GWSliderBodyView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GWSliderBodyView::setColors(std::optional<QList<QColor>> colors) {
    colors_ = std::move(colors);
    update();
}

void GWSliderBodyView::setShowsValueWithColor(bool on) {
    showsValueWithColor_ = on;
    update();
}

void GWSliderBodyView::setShowsNotch(bool on) {
    showsNotch_ = on;
    update();
}

void GWSliderBodyView::setSliderValue(double v) {
    if (v == sliderValue_) return;
    sliderValue_ = v;
    update();
}

QRectF GWSliderBodyView::workFrame() const {
    const QRectF f = geometry();
    return {f.x() + 1, f.y(), f.width() - 2, f.height()};
}

QStringList GWSliderBodyView::colorGradientSlidersNames() {
    QStringList names;
    // A slider counts as a colour scale only if its label equals one of these localised strings
    // exactly.
    for (const char* key : {"Temperature", "Tint", "Vibrance", "Saturation", "Red", "Yellow", "Green", "Cyan", "Blue",
                            "Violet"})
        names.append(GWSLocalization::localizedStringForKey(key, key));
    return names;
}

std::optional<std::pair<QRectF, bool>> GWSliderBodyView::valueSpan() const {
    const double v = sliderValue_, d = sliderDefaultValueNormalized_;
    if (v == d || !showsValueWithColor_) return std::nullopt;
    const QRectF r0 = QRectF(rect()).adjusted(0, 1, 0, -1);
    const double W = r0.width();
    // The span always runs rightward, so a value below the default starts at the value. On a track
    // 160 wide with the default at 0.5, the value 0.75 gives x 80 and w 40, a span from 81 to 119;
    // the value 0.25 gives x 39, a span from 40 to 78.
    const double x = v <= d ? d * W - std::abs(v - d) * W - 1 : d * W;
    const double w = std::abs(v - d) * W;
    // The flag is true when the default lies at the track's start, where the span meets the
    // rounded left cap.
    return std::make_pair(QRectF(x + 1, r0.y(), w - 2, r0.height()), d <= 0);
}

void GWSliderBodyView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF bounds = rect();
    p.save();
    const QRectF clip = bounds.adjusted(2, 2, -2, -2);
    // Keeps the gradient 2 points inside the frame; the restore below lifts the clip so that the
    // frame can reach the edges.
    p.setClipRect(clip);
    if (!colors_) colors_ = QList<QColor>{kTrackStart, kTrackEnd};
    if (colors_->size() == 1) {
        // This case must stay separate: the stop formula below would divide by n - 1 = 0. An empty
        // list takes neither branch and leaves the background unpainted.
        p.fillRect(clip, colors_->front());  // one colour has no gradient locations
    } else if (colors_->size() > 1) {
        QLinearGradient g(clip.left(), clip.center().y(), clip.right(), clip.center().y());
        g.setSpread(QGradient::PadSpread);
        const qsizetype n = colors_->size();
        // Stops are evenly spaced: three colours land at 0, 0.5 and 1.
        for (qsizetype i = 0; i < n; ++i) g.setColorAt(double(i) / double(n - 1), colors_->at(i).toRgb());
        p.fillRect(clip, g);
    }
    const bool gradientSlider = isColorGradientSlider();
    p.restore();

    // Frame images, bottom-aligned as the platform draws them at the minimum y.
    const double dpr = devicePixelRatioF();
    const QImage left = GWArtwork::imageNamed("slider_left", dpr), right = GWArtwork::imageNamed("slider_right", dpr),
                 center = GWArtwork::imageNamed("slider_center", dpr);
    const QSizeF leftSize = left.deviceIndependentSize(), rightSize = right.deviceIndependentSize(),
                 centerSize = center.deviceIndependentSize();
    const double bottom = bounds.bottom();
    p.drawImage(QPointF(bounds.left(), bottom - leftSize.height()), left);
    p.drawImage(QPointF(bounds.right() - rightSize.width(), bottom - rightSize.height()), right);
    p.drawImage(QRectF(bounds.left() + leftSize.width(), bottom - centerSize.height(),
                       bounds.width() - leftSize.width() - rightSize.width(), centerSize.height()),
                center);

    if (auto span = valueSpan()) {
        // On a colour scale the span is filled with transparent, which leaves the gradient as it
        // is.
        const QColor c = gradientSlider ? QColor(Qt::transparent) : kSpanColor;
        if (span->second) {
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(span->first, kSpanCornerRadius, kSpanCornerRadius);
            p.fillPath(path, c);
            p.setRenderHint(QPainter::Antialiasing, false);
        } else {
            p.fillRect(span->first, c);
        }
    }
    if (!gradientSlider && showsNotch_) {
        const QImage notch = GWArtwork::imageNamed("slider_notch", dpr);
        // One point below the top edge.
        p.drawImage(QPointF(std::floor(bounds.center().x() - notch.deviceIndependentSize().width() / 2.0), 1), notch);
    }
}

// ---- Thumb

GWSliderThumbView::GWSliderThumbView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GWSliderThumbView::setHighlighted(bool on) {
    if (on == highlighted_) return;
    highlighted_ = on;
    update();
}

void GWSliderThumbView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The image lands on a fractional y, so it is resampled smoothly.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage thumb = GWArtwork::imageNamed("slider_thumb", devicePixelRatioF());
    // Measured from the bottom edge: a view 15 high puts the 13-point image at y 0.9.
    p.drawImage(QPointF(0, height() - kThumbImageY - thumb.deviceIndependentSize().height()), thumb);
}

// ---- Scale

GWSliderGradeView::GWSliderGradeView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QList<GWSliderGradeView::Tick> GWSliderGradeView::ticks() const {
    // The outer ticks stop 2 points above the bottom, the inner ones 2 points short at both
    // ends, the centre one spans the height.
    const double step = (width() - 1) * 0.125;
    const int h = height();
    QList<Tick> ticks;
    for (int i = 0; i <= 8; ++i) {
        const int x = int(std::floor(step * i));
        if (i == 0 || i == 8) ticks.append({x, 0, h - 2});
        else if (i == 4) ticks.append({int(std::floor(width() * 0.5 - 0.5)), 0, h});
        else ticks.append({x, 2, h - 2});
    }
    return ticks;
}

void GWSliderGradeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // One-point black lines without antialiasing: each covers the rows [top, bottom).
    for (const Tick& t : ticks()) p.fillRect(QRect(t.x, t.top, 1, t.bottom - t.top), Qt::black);
}

// ---- Value background

GWSliderColorView::GWSliderColorView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GWSliderColorView::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void GWSliderColorView::setAlphaValue(double a) {
    if (a == alpha_) return;
    alpha_ = a;
    update();
}

void GWSliderColorView::paintEvent(QPaintEvent* e) {
    // An invalid colour, the state before setColor, paints nothing, and neither does a zero alpha.
    if (alpha_ <= 0 || !color_.isValid()) return;
    QPainter p(this);
    p.setOpacity(alpha_);
    p.fillRect(e->rect(), color_);
}

}  // namespace gw
