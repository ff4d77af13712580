#pragma once
// The four drawn parts of the parameter slider: the track (gradient, frame, the coloured span
// from the default to the value, the centre notch), the thumb, the scale of nine ticks and the
// plate behind the value text. They draw and hold values; the slider view places and feeds
// them, and takes every pointer event itself.
#include <QColor>
#include <QImage>
#include <QList>
#include <QWidget>

#include <optional>

namespace gw {

// Draws the track's images at their natural sizes in points at the given device pixel ratio
// ("slider_left", "slider_center", "slider_right", "slider_notch", "slider_thumb"; null for
// other names). Callers take them from GWArtwork::imageNamed, which keeps them.
QImage drawSliderArtwork(const QString& name, double devicePixelRatio);

class GWSliderBodyView : public QWidget {
    Q_OBJECT
public:
    explicit GWSliderBodyView(QWidget* parent = nullptr);

    // Left to right; none means the two default greys, stored at the first drawing.
    const std::optional<QList<QColor>>& colors() const { return colors_; }
    void setColors(std::optional<QList<QColor>> colors);
    bool showsValueWithColor() const { return showsValueWithColor_; }
    void setShowsValueWithColor(bool on);
    bool showsNotch() const { return showsNotch_; }
    void setShowsNotch(bool on);
    double sliderValue() const { return sliderValue_; }
    // Redraws only on a change.
    void setSliderValue(double v);
    double sliderDefaultValueNormalized() const { return sliderDefaultValueNormalized_; }
    void setSliderDefaultValueNormalized(double v) { sliderDefaultValueNormalized_ = v; }
    QString label() const { return label_; }
    void setLabel(const QString& label) { label_ = label; }
    // The frame in the superview's coordinates, one point in on the left and on the right.
    QRectF workFrame() const;

    // The localised titles of the sliders that paint a colour scale and so show no span and
    // no notch.
    static QStringList colorGradientSlidersNames();
    bool isColorGradientSlider() const { return colorGradientSlidersNames().contains(label_); }
    // The coloured span from the default to the value in the view's coordinates and whether
    // its corners are rounded; none when no span is drawn.
    std::optional<std::pair<QRectF, bool>> valueSpan() const;
    bool drawsNotch() const { return showsNotch_ && !isColorGradientSlider(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<QList<QColor>> colors_;
    bool showsValueWithColor_ = false;
    bool showsNotch_ = false;
    double sliderValue_ = 0;
    double sliderDefaultValueNormalized_ = 0;
    QString label_;
};

class GWSliderThumbView : public QWidget {
    Q_OBJECT
public:
    explicit GWSliderThumbView(QWidget* parent = nullptr);
    // Marks a pressed or dragged thumb; the drawing is the same.
    bool highlighted() const { return highlighted_; }
    void setHighlighted(bool on);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool highlighted_ = false;
};

class GWSliderGradeView : public QWidget {
    Q_OBJECT
public:
    explicit GWSliderGradeView(QWidget* parent = nullptr);
    // The nine ticks as (x, top, bottom) in the view's y-down coordinates.
    struct Tick {
        int x, top, bottom;
    };
    QList<Tick> ticks() const;

protected:
    void paintEvent(QPaintEvent*) override;
};

class GWSliderColorView : public QWidget {
    Q_OBJECT
public:
    explicit GWSliderColorView(QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    // The plate shows by its alpha (1 highlighted, 0 otherwise).
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double a);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
    double alpha_ = 1;
};

}  // namespace gw
