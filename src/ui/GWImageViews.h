#pragma once
// Photo views (fill or fit, scaled about their centre), the drawn background of the title
// bar, the rounded view that clips its content to per-corner radii, and the two views of
// the window layouts (an image view that can be switched out of hit testing, edge gradients).
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include "ui/GWView.h"

namespace gw {

class GWImageViewFill : public GWView {
    Q_OBJECT
public:
    using GWView::GWView;
    const QImage& image() const { return image_; }
    // A new image replaces the contents at once (no cross-fade); the same image does nothing.
    void setImage(const QImage& image);
    // The picture scales about the view's centre; not cumulative.
    void scaleCentered(double s);
    double contentScale() const { return contentScale_; }
    // Where the picture lands inside the bounds, before the centred scale.
    virtual QRectF imageRect(QSizeF bounds) const;
    // The picture as painted at the view's present size (device pixels), or none when the
    // view's size has changed since it was made.
    QPixmap scaledPicture() const;

protected:
    void paintContents(QPainter& p) override;
    void externalResize() override;

private:
    void rescale();
    QImage image_;
    qint64 imageKey_ = 0;
    QPixmap scaled_;  // the picture at the view's size, made on resize, not per paint
    double contentScale_ = 1;
};

class GWImageViewFit : public GWImageViewFill {
    Q_OBJECT
public:
    using GWImageViewFill::GWImageViewFill;
    QRectF imageRect(QSizeF bounds) const override;
};

struct GWRoundParams {
    unsigned corners = 0;  // GWRectCorner bits; 15 = all
    GWSCornerRadii radii;
};

class GWRoundedView : public GWView {
    Q_OBJECT
public:
    using GWView::GWView;
    const GWRoundParams& roundParams() const { return roundParams_; }
    void setRoundParams(const GWRoundParams& p);
    bool masksToBounds() const { return masksToBounds_; }
    bool hasMask() const { return !maskPath_.isEmpty(); }
    static QPainterPath shapeWithRoundedCornersParams(const GWRoundParams& p, const QRectF& rect);
    void layoutView() override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    GWRoundParams roundParams_;
    bool masksToBounds_ = false;
    QPainterPath maskPath_;
};

// A background painted by hand: colour, tiled pattern or picture, and a selection frame;
// it can drag the window.
class GWBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit GWBackgroundView(QWidget* parent = nullptr);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& c);
    const QImage& backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(const QImage& image);
    // The artwork tiled where there is no fill colour.
    const QString& patternImageName() const { return patternImageName_; }
    void setPatternImageName(const QString& name);
    // The artwork taken as the picture at the next paint that finds none.
    const QString& backgroundImageName() const { return backgroundImageName_; }
    void setBackgroundImageName(const QString& name) { backgroundImageName_ = name; }
    bool drawPatternToImage() const { return drawPatternToImage_; }
    void setDrawPatternToImage(bool on) { drawPatternToImage_ = on; }
    bool canMoveWindow() const { return canMoveWindow_; }
    void setCanMoveWindow(bool can) { canMoveWindow_ = can; }
    bool drawsSelectionFrame() const { return drawsSelectionFrame_; }
    void setDrawsSelectionFrame(bool on);
    // 0 stretched, 1 aspect fit, 2 aspect fill.
    int contentMode() const { return contentMode_; }
    void setContentMode(int mode);
    virtual bool mouseDownCanMoveWindow() const { return canMoveWindow_; }
    // The picture's rectangle in the bounds for the content mode (empty without a picture).
    QRectF pictureRect() const;
    // A control-click arrives here as the context-menu press.
    std::function<void(QMouseEvent*)> onRightMouseDown;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    QColor backgroundColor_;
    QImage backgroundImage_;
    QString patternImageName_;
    QString backgroundImageName_;
    bool drawPatternToImage_ = false;
    bool canMoveWindow_ = false;
    bool drawsSelectionFrame_ = false;
    int contentMode_ = 0;
};

class GWImageViewInteractable : public QLabel {
    Q_OBJECT
public:
    explicit GWImageViewInteractable(QWidget* parent = nullptr);
    bool interactable() const { return interactable_; }
    void setInteractable(bool on);
    bool useIntrinsicContentSize() const { return useIntrinsic_; }
    void setUseIntrinsicContentSize(bool on) {
        useIntrinsic_ = on;
        updateGeometry();
    }
    QSize sizeHint() const override { return useIntrinsic_ ? QLabel::sizeHint() : QSize(0, 0); }
    bool mouseDownCanMoveWindow() const { return true; }

private:
    bool interactable_ = true;
    bool useIntrinsic_ = true;
};

// Darkens the four edges with black-0.25-to-clear gradients.
class GWBackgroundGradientView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace gw
