/*
 * Draws the export icons with QPainter when they are first asked for and keeps them for later
 * calls. imageNamed splits an optional "_selected" suffix off the name, lets draw paint the base
 * icon in white or black ink, and stores the result under the full name, so the two variants are
 * separate entries. draw prepares a transparent image and a scaled painter, and the helpers rely
 * on the pen it has set. One mutex covers lookup, drawing and storing.
 */
#include "screens/export/GWExportIcons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <mutex>

namespace gw::GWExportIcons {
namespace {

constexpr int kSide = 22;
// Drawn finer than any screen shows them: the image views scale them down to the ratio of the
// screen they are on, so they stay sharp up to 4x.
constexpr int kScale = 4;

// A floppy-like box with an arrow into it.
void drawDisk(QPainter& p) {
    p.drawRoundedRect(QRectF(3, 11, 16, 8), 2, 2);
    p.drawLine(QPointF(11, 2.5), QPointF(11, 13));
    p.drawLine(QPointF(7, 9), QPointF(11, 13));
    p.drawLine(QPointF(15, 9), QPointF(11, 13));
}

void drawMail(QPainter& p) {
    p.drawRoundedRect(QRectF(2.5, 5, 17, 12), 1.5, 1.5);
    QPainterPath flap;
    flap.moveTo(3, 5.5);
    flap.lineTo(11, 12);
    flap.lineTo(19, 5.5);
    p.drawPath(flap);
}

// A brush over a dotted stroke: the object-removal tool.
void drawBrush(QPainter& p, const QColor& ink) {
    p.drawLine(QPointF(8, 14), QPointF(17, 4));
    p.setBrush(ink);
    QPainterPath tip;
    tip.moveTo(5, 17);
    tip.cubicTo(5, 14, 7, 13, 8.5, 13.5);
    tip.lineTo(9.5, 15);
    tip.cubicTo(9, 17, 7, 18, 5, 17);
    p.drawPath(tip);
    p.setBrush(Qt::NoBrush);
    // A point is painted with the pen, whose round cap makes each one a dot 1.6 points wide.
    for (double x : {12.0, 15.0, 18.0}) p.drawPoint(QPointF(x, 18));
}

void drawLetter(QPainter& p, const QString& text) {
    QFont f;
    f.setBold(true);
    f.setPixelSize(13);
    p.setFont(f);
    p.drawRoundedRect(QRectF(2.5, 2.5, 17, 17), 4, 4);
    p.drawText(QRectF(2.5, 2.5, 17, 17), Qt::AlignCenter, text);
}

QImage draw(const QString& base, bool selected) {
    QImage img(kSide * kScale, kSide * kScale, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are in points: x = 11 is the middle of the 22 point side and lands
    // on pixel 44 of 88.
    p.scale(kScale, kScale);
    const QColor ink = selected ? Qt::white : Qt::black;
    p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (base == "SafetoDisk") drawDisk(p);
    else if (base == "email") drawMail(p);
    else if (base == "mendwick") drawBrush(p, ink);
    else if (base == "flickr") {
        p.setBrush(ink);
        p.drawEllipse(QPointF(7, 11), 3.5, 3.5);
        p.drawEllipse(QPointF(15, 11), 3.5, 3.5);
    } else if (base == "Facebook") drawLetter(p, "f");
    else if (base == "Twitter") drawLetter(p, "t");
    else if (base == "500px") drawLetter(p, "5");
    else if (base == "Instagram") {
        p.drawRoundedRect(QRectF(3, 3, 16, 16), 5, 5);
        p.drawEllipse(QPointF(11, 11), 4, 4);
    } else return {};
    return img;
}

}  // namespace

QImage imageNamed(const QString& name) {
    static std::mutex mutex;
    static QHash<QString, QImage> cache;
    std::lock_guard lock(mutex);
    if (auto it = cache.find(name); it != cache.end()) return *it;
    const bool selected = name.endsWith("_selected");
    // sizeof counts the closing null character, hence the + 1: "email_selected" has 14 characters,
    // 14 - 10 + 1 = 5, which leaves "email".
    const QString base = selected ? name.left(name.size() - int(sizeof("_selected")) + 1) : name;
    QImage img = draw(base, selected);
    // A null image for an unknown name is stored too, so asking again does not reach draw.
    cache.insert(name, img);
    return img;
}

}  // namespace gw::GWExportIcons
