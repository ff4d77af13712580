#pragma once
// Text views: the label (one line, vertically centred, measured for layout), the titled
// button that centres a label, and the controls that localise every text set on them.
#include <QAction>
#include <QMenu>
#include <QPointer>

#include <functional>

#include "ui/GWView.h"

namespace gw {

// Font measurements in the platform's terms: the bounding-rectangle height is the line
// height (ascent + descent), the descender is -descent, the underline thickness is the
// font's line width.
struct GWFontMetrics {
    double boundingHeight = 0, descender = 0, underlineThickness = 0;
    static GWFontMetrics of(const QFont& font);
};

class GWLabel : public GWView {
    Q_OBJECT
public:
    using GWView::GWView;
    void initialize() override;

    QString title() const { return title_; }
    // Stores the localised text of the key.
    void setTitle(const QString& key);
    QColor titleColor() const { return titleColor_; }
    void setTitleColor(const QColor& color);
    QString fontName() const { return fontName_; }
    void setFontName(const QString& name);
    double fontSize() const { return fontSize_; }
    void setFontSize(double size);
    QFont labelFont() const;
    void setLabelFont(const QString& name, double size) {
        setFontName(name);
        setFontSize(size);
    }
    // 0 left, 1 right, 2 centre; other values draw with the default (left).
    unsigned alignment() const { return alignment_; }
    void setAlignment(unsigned a);
    // Letter spacing in points, drawn and measured.
    double spacing() const { return spacing_; }
    void setSpacing(double s);
    // Qt animates nothing implicitly; kept for callers that switch it.
    bool implicitAnimationsEnabled() const { return implicitAnimationsEnabled_; }
    void setImplicitAnimationsEnabled(bool on) { implicitAnimationsEnabled_ = on; }

    QSize sizeHint() const override;
    QSizeF sizeForCurrentString() const;
    // The rectangle that centres one line vertically in r.
    QRectF adjustedFrameToVerticallyCenterText(const QRectF& r) const;

protected:
    void paintContents(QPainter& p) override;

private:
    QString title_;
    QColor titleColor_;
    QString fontName_;
    double fontSize_ = 15;
    unsigned alignment_ = 2;
    double spacing_ = 0;
    bool implicitAnimationsEnabled_ = true;
};

// Sends the action when both the target and the action are present.
void GWPerformSelector(QObject* target, const std::function<void()>& action);

class GWTitledButton : public GWFrameChangingView {
    Q_OBJECT
public:
    using GWFrameChangingView::GWFrameChangingView;
    void addSubviews() override;
    void setupLayoutConstraints() override;

    GWLabel* titleLabel() const { return titleLabel_; }
    QString title() const { return title_; }
    void setTitle(const QString& key);
    QString fontName() const { return fontName_; }
    void setFontName(const QString& name);
    double fontSize() const { return fontSize_; }
    void setFontSize(double size);
    void setFontColor(const QColor& color);
    double kerning() const { return kerning_; }
    void setKerning(double k);
    static QString defaultFontName() { return "SF UI Display Heavy"; }
    static double defaultFontSize() { return 15; }

    void setTarget(QObject* target) { target_ = target; }
    QObject* target() const { return target_; }
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    const std::function<void()>& action() const { return action_; }

protected:
    GWLabel* titleLabel_ = nullptr;
    QString title_;
    QString fontName_;
    double fontSize_ = 0;
    double kerning_ = 0;
    QPointer<QObject> target_;
    std::function<void()> action_;
};

class GWMenu : public QMenu {
    Q_OBJECT
public:
    explicit GWMenu(const QString& titleKey = {}, QWidget* parent = nullptr);
    void setTitle(const QString& key);
};

class GWMenuItem : public QAction {
    Q_OBJECT
public:
    explicit GWMenuItem(const QString& titleKey, QObject* parent = nullptr);
    void setTitle(const QString& key);
};

// A text field whose texts are localisation keys.
class GWTextField : public GWLocalizedTextField {
    Q_OBJECT
public:
    using GWLocalizedTextField::GWLocalizedTextField;
    void setStringValue(const QString& key) override;
};

}  // namespace gw
