#pragma once
// The stage of the mode transitions: an overlay that holds live screens below and a canvas of
// sprites on top. A sprite is a picture or a plain coloured shape that a transition places,
// moves, scales and fades on the animation clock, so the screens themselves are never
// re-laid out frame by frame. Positions are in the overlay's (y-down) coordinates.
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ui/GWAnimation.h"
#include "ui/GWSpringParams.h"
#include "ui/GWView.h"

namespace gw {

class GWSpriteCanvas;

enum class GWSpriteProperty {
    Frame,
    Position,
    Opacity,
    ContentOpacity,
    BackgroundColor,
    CornerRadius,
    Scale,
    ContentScale,
    ContentOffset
};

// How the picture lands in the sprite's frame (inset by contentInset).
enum class GWSpriteContentMode { Stretch, AspectFill, AspectFit };

class GWSprite : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(bool finished)>;

    GWSprite(QString name, GWSpriteCanvas* canvas);
    ~GWSprite() override;

    const QString& name() const { return name_; }

    QRectF frame() const { return frame_; }
    void setFrame(const QRectF& frame);
    double opacity() const { return opacity_; }
    void setOpacity(double opacity);
    // The picture's own opacity, under the sprite's.
    double contentOpacity() const { return contentOpacity_; }
    void setContentOpacity(double opacity);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    // Uniform scale about the frame's centre.
    double scale() const { return scale_; }
    void setScale(double scale);
    // The picture's own transform inside the frame, after its content mode: a uniform scale
    // about the frame's centre, then a move (in the frame's points, before the sprite's scale).
    double contentScale() const { return contentScale_; }
    void setContentScale(double scale);
    QPointF contentOffset() const { return contentOffset_; }
    void setContentOffset(const QPointF& offset);
    // The frame as drawn: scaled about its centre.
    QRectF visualFrame() const;
    // The canvas pixels the sprite may touch (nothing for an empty frame).
    QRect paintedArea() const;

    const QPixmap& pixmap() const { return pixmap_; }
    void setPixmap(const QPixmap& pixmap);
    void setImage(const QImage& image) { setPixmap(QPixmap::fromImage(image)); }
    GWSpriteContentMode contentMode() const { return contentMode_; }
    void setContentMode(GWSpriteContentMode mode);
    double contentInset() const { return contentInset_; }
    void setContentInset(double inset);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);

    // The picture as the canvas draws it in a frame of device size box: scaled into content (in
    // device pixels from the frame's corner) and cut to the frame's rounded outline. Made once
    // and kept while the frame keeps its size, so a moving or fading sprite costs a copy a frame.
    // Null while the frame changes size from one paint (pass) to the next: a picture made for
    // every size would cost more than the drawing it saves, so the canvas draws it straight.
    const QImage* pictureForFrame(const QSize& box, const QRectF& content, double radius, double dpr,
                                  uint64_t pass = 0) const;
    // The picture kept now (its cache key; 0 for none).
    qint64 keptPictureKey() const { return picture_.image.isNull() ? 0 : picture_.image.cacheKey(); }

    QVariant value(GWSpriteProperty property) const;
    void setValue(GWSpriteProperty property, const QVariant& v);

    // A timed ease-in-ease-out change from the current value, kept at its end (the platform's
    // standard basic animation). A new animation under a key in use replaces it; the replaced
    // one's completion gets NO. Answers the key.
    QString animate(const QString& key, GWSpriteProperty property, const QVariant& to, int durationMs = 300,
                    Completion completion = {});
    // The frame springs to the target (the completion: YES once at rest).
    QString springFrame(const QString& key, const QRectF& to, const GWSpringParams& params, Completion completion = {});
    void removeAnimation(const QString& key);
    // Every running animation stops where it is; their completions get NO.
    void removeAllAnimations();
    QStringList animationKeys() const;
    bool hasAnimations() const;

private:
    struct Running {
        QPointer<QAbstractAnimation> animation;
        Completion completion;
    };
    void addAnimation(const QString& key, QAbstractAnimation* animation, Completion completion);
    void finishAnimation(const QString& key, QAbstractAnimation* animation, bool finished);
    // Asks the canvas to draw again where the sprite stood (before) and where it stands.
    void changed(const QRect& before);

    QString name_;
    QPointer<GWSpriteCanvas> canvas_;
    QRectF frame_;
    double opacity_ = 1;
    double contentOpacity_ = 1;
    QColor backgroundColor_;
    double cornerRadius_ = 0;
    double scale_ = 1;
    double contentScale_ = 1;
    QPointF contentOffset_;
    QPixmap pixmap_;
    GWSpriteContentMode contentMode_ = GWSpriteContentMode::Stretch;
    double contentInset_ = 0;
    bool hidden_ = false;
    std::map<QString, Running> running_;
    struct Picture {
        qint64 source = 0;
        QSize box;
        QRectF content;
        double radius = 0;
        double dpr = 0;
        QImage image;
    };
    mutable Picture picture_;
    mutable QSize lastBox_;       // the frame's size at the last paint
    mutable uint64_t lastPass_ = 0;
    mutable bool drawnStraight_ = false;  // this pass's choice
};

// Draws the sprites, first added lowest. Passes the pointer through.
class GWSpriteCanvas : public QWidget {
    Q_OBJECT
public:
    explicit GWSpriteCanvas(QWidget* parent = nullptr);
    ~GWSpriteCanvas() override;

    // A new sprite on top of the others; the canvas owns it.
    GWSprite* addSprite(const QString& name, const QRectF& frame = {});
    // The topmost sprite of that name, or null.
    GWSprite* sprite(const QString& name) const;
    std::vector<GWSprite*> sprites() const;
    void raiseSprite(GWSprite* sprite);
    void removeSprite(GWSprite* sprite);
    void removeAllSprites();
    void removeAllAnimations();
    // Draws every sprite that meets area (in the canvas's coordinates) into the painter; paintEvent
    // calls it once for each band of rows.
    void paintSprites(QPainter& p, const QRectF& area) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<std::unique_ptr<GWSprite>> sprites_;
    uint64_t pass_ = 1;  // counts the paints: a sprite chooses how it is drawn once a paint
};

// The transition's view: live screens as children, the sprite canvas always above them.
class GWTransitionOverlay : public GWView {
    Q_OBJECT
public:
    explicit GWTransitionOverlay(QWidget* parent = nullptr);
    GWSpriteCanvas* canvas() const { return canvas_; }
    // Makes view a child that fills the overlay (under the canvas) and shows it.
    void embedLiveView(QWidget* view);

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    GWSpriteCanvas* canvas_ = nullptr;
};

// What the user sees of a widget now (its children included, its own background only when
// it paints one), shown or not; a widget that was never laid out is laid out first.
QPixmap snapshotWidget(QWidget* widget);
// The rectangle of a widget in another widget's coordinates (any two widgets of one window,
// or of one detached tree).
QRectF rectInView(const QWidget* widget, const QWidget* target);

}  // namespace gw
