#pragma once
// The services the screens rely on beside Qt: localisation by English keys, the no-animation
// block, per-corner radii and their path, unique identifiers, the walk for every view under a
// point, and the small base controls (abstract button, abstract background view, localised
// text field).
#include <QColor>
#include <QLabel>
#include <QPainterPath>
#include <QString>
#include <QWidget>

#include <functional>

namespace gw {

struct GWSLocalization {
    // The text to show for a key; a key without a translation is its own text.
    static QString localizedStringForKey(const QString& key, const QString& comment = {});
};

// Qt draws nothing implicitly, so the block only has to run at once.
inline void GWRunNoAnimationBlock(const std::function<void()>& block) {
    if (block) block();
}

struct GWSCornerRadii {
    double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
};
inline GWSCornerRadii GWSMakeCornerRadii(double tl, double tr, double br, double bl) { return {tl, tr, br, bl}; }
bool GWSCornerRadiiIsEqual(const GWSCornerRadii& a, const GWSCornerRadii& b);

// Corner bits of the rounded-rectangle path; 15 rounds all four.
enum GWRectCorner : unsigned {
    kGWRectCornerTopLeft = 1,
    kGWRectCornerTopRight = 2,
    kGWRectCornerBottomRight = 4,
    kGWRectCornerBottomLeft = 8,
    kGWRectCornerAll = 15,
};
// rect in widget (y-down) coordinates; "top" is the visual top. Radii larger than half a
// side are reduced to it.
QPainterPath bezierPathWithRect(const QRectF& rect, const GWSCornerRadii& radii, unsigned roundedCorners);

QString uuidString();

// Every descendant of root (in paint order, deepest last) of type T whose area holds the
// point given in root's coordinates; hidden widgets are skipped.
QList<QWidget*> findChildrenViewsAtLocation(QWidget* root, QPointF point,
                                            const std::function<bool(QWidget*)>& isKind);

// The services' abstract button: a title with a text offset, enabled and pushed states; a
// press-release inside sends the action.
class GWAbstractButton : public QWidget {
    Q_OBJECT
public:
    explicit GWAbstractButton(QWidget* parent = nullptr);
    virtual void commonInit();
    void setTitle(const QString& key);
    QString title() const { return title_; }
    void setButtonEnabled(bool enabled);
    bool buttonEnabled() const { return enabled_; }
    void setPushed(bool pushed);
    bool pushed() const { return pushed_; }
    // In the platform's y-up points: (0, 2) moves the text up by 2.
    void setTextOffset(QPointF offset);
    // The offset every button made afterwards starts with; the application sets (0, 2) as it
    // starts.
    static void setDefaultTextOffset(QPointF offset);
    static QPointF defaultTextOffset();
    QPointF textOffset() const { return textOffset_; }
    void setTextColor(const QColor& c) { textColor_ = c; update(); }
    void setAction(std::function<void(GWAbstractButton*)> action) { action_ = std::move(action); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QString title_;
    bool enabled_ = true;
    bool pushed_ = false;
    QPointF textOffset_;
    QColor textColor_ = Qt::white;
    std::function<void(GWAbstractButton*)> action_;
};

// The services' background view: a fill colour and the dimming switch of disabled views.
class GWAbstractBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit GWAbstractBackgroundView(QWidget* parent = nullptr);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& c);
    bool dimmWhileDisable() const { return dimmWhileDisable_; }
    void setDimmWhileDisable(bool d) { dimmWhileDisable_ = d; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor backgroundColor_ = Qt::transparent;
    bool dimmWhileDisable_ = false;
};

// The services' text field: shows the text it is given unchanged.
class GWLocalizedTextField : public QLabel {
    Q_OBJECT
public:
    explicit GWLocalizedTextField(QWidget* parent = nullptr) : QLabel(parent) {}
    virtual void setStringValue(const QString& text) { setText(text); }
    QString stringValue() const { return text(); }
};

}  // namespace gw
