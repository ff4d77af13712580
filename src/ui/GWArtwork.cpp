/*
 * Turns an image name into a picture: imageNamed looks in a cache shared by all threads and, on a
 * miss, lets draw pick the painting routine from the name's prefix or full text. The routines here
 * start from canvas, which makes a transparent picture whose painter works in points, so their
 * coordinates do not depend on the screen's pixel ratio.
 */
#include "ui/GWArtwork.h"
#include "ui/GWPopover.h"
#include "ui/GWSliderParts.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <mutex>

namespace gw::GWArtwork {
namespace {

constexpr int kWindowButtonSide = 12;

QImage windowButton(const QString& kind, const QString& state, double dpr) {
    QImage img = canvas({kWindowButtonSide, kWindowButtonSide}, dpr);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Any kind other than close or minimize gets the zoom colour, and a state not tested below
    // looks like the active one.
    QColor fill = kind == "close" ? QColor(255, 95, 87) : kind == "minimize" ? QColor(254, 188, 46) : QColor(40, 200, 64);
    if (state == "notkey" || state == "inactive") fill = QColor(77, 78, 84);
    if (state == "pressed") fill = fill.darker(135);
    // Half a point of inset leaves room for the outline: its 0.8 wide stroke reaches from 0.1 to
    // 11.9 of the 12 points and is not clipped.
    const QRectF r(0.5, 0.5, kWindowButtonSide - 1, kWindowButtonSide - 1);
    p.setPen(QPen(fill.darker(125), 0.8));
    p.setBrush(fill);
    p.drawEllipse(r);
    if (state == "rollover" || state == "pressed") {
        p.setPen(QPen(QColor(0, 0, 0, 150), 1.3, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = r.center();
        const double d = 2.6;
        if (kind == "close") {
            p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
            p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
        } else {
            p.drawLine(c + QPointF(-d - 0.6, 0), c + QPointF(d + 0.6, 0));
            if (kind == "zoom") p.drawLine(c + QPointF(0, -d - 0.6), c + QPointF(0, d + 0.6));
        }
    }
    return img;
}

// A soft light streak that sweeps over a filled bar.
QImage flare(double dpr) {
    const QSize size(60, 10);
    QImage img = canvas(size, dpr);
    QPainter p(&img);
    QLinearGradient g(0, 0, size.width(), 0);
    g.setColorAt(0, QColor(255, 255, 255, 0));
    g.setColorAt(0.5, QColor(255, 255, 255, 170));
    g.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(QRect(QPoint(0, 0), size), g);
    return img;
}

// Frame i of 1..5: five dots with the light on dot i.
QImage horizontalProgressFrame(int i, double dpr) {
    QImage img = canvas({50, 10}, dpr);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int k = 0; k < 5; ++k) {
        // For i = 2 the light is on k = 1, and the five alphas are 140, 255, 140, 60, 60. The
        // distance does not wrap round, so frame 5 leaves the first dot dim.
        const int distance = std::abs(k - (i - 1));
        p.setBrush(QColor(255, 255, 255, distance == 0 ? 255 : distance == 1 ? 140 : 60));
        p.drawEllipse(QPointF(5 + 10 * k, 5), 3, 3);
    }
    return img;
}

QImage draw(const QString& name, double dpr) {
    if (name.startsWith("window_")) {
        const QStringList parts = name.split('_');
        if (parts.size() == 3) return windowButton(parts[1], parts[2], dpr);
    }
    if (name == "flare") return flare(dpr);
    if (name.startsWith("slider_")) return drawSliderArtwork(name, dpr);
    if (name == "popover_pattern") return drawPopoverPattern(dpr);
    if (name.startsWith("horizontal_progress_view_0")) {
        // Only the last character counts: "horizontal_progress_view_03" gives 3. A character that
        // is no digit gives 0, which the range check turns away.
        const int i = name.right(1).toInt();
        if (i >= 1 && i <= 5) return horizontalProgressFrame(i, dpr);
    }
    return {};
}
}  // namespace

QImage canvas(QSize points, double devicePixelRatio) {
    // Rounded up so that a fractional ratio does not cut the edge off: 12 points at 1.3 are 15.6,
    // hence 16 pixels.
    const QSize pixels(int(std::ceil(points.width() * devicePixelRatio)),
                       int(std::ceil(points.height() * devicePixelRatio)));
    QImage img(pixels, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(devicePixelRatio);
    // A new QImage holds uninitialised memory, so the clearing is needed before anything is
    // painted over it.
    img.fill(Qt::transparent);
    return img;
}

QImage imageNamed(const QString& name, double devicePixelRatio) {
    // Written as a negation so that NaN is caught as well as zero and negative ratios.
    if (!(devicePixelRatio > 0)) devicePixelRatio = 1;
    static std::mutex mutex;
    static QHash<std::pair<QString, double>, QImage> cache;
    // Held while drawing too, so a picture is made once even when two threads ask together. The
    // mutex is not recursive: nothing that draw calls may come back to imageNamed.
    std::lock_guard lock(mutex);
    const std::pair key(name, devicePixelRatio);
    auto it = cache.find(key);
    // Null pictures of unknown names are kept as well, and entries are not evicted, so the cache
    // grows with each new pair of name and ratio.
    if (it == cache.end()) it = cache.insert(key, draw(name, devicePixelRatio));
    return *it;
}

QString windowButtonImageName(const QString& kind, const QString& state) { return "window_" + kind + "_" + state; }

}  // namespace gw::GWArtwork
