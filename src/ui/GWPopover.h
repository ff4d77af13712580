#pragma once
// The popover: a small borderless window with a rounded outline and an arrow that points at a
// spot of another window, shown as its child and faded in and out. GWPopoverWindowFrame draws
// the outline and does the frame arithmetic, GWPopoverWindow holds the content, and
// GWPopoverWindowController shows, moves and closes it and can choose the arrow's place from
// the room on the screen.
//
// All rectangles and points of the arithmetic are y-up, as the positions are named: window
// frames in y-up screen coordinates (the screen's y negated), frame-view rectangles with the
// origin at the view's lower-left corner. Callers of the controller give points in Qt's own
// coordinates of the parent window.
#include <QBrush>
#include <QColor>
#include <QImage>
#include <QMarginsF>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

#include <memory>

class QVariantAnimation;

namespace gw {

// Where the popover lies from the spot and where its arrow sits (see the table of the
// popover's positions): 0 left, 1 below, 2 right, 3 above with a centred arrow; 4..11 the
// corner variants.
enum GWPopoverPosition : int {
    kGWPopoverPositionLeft = 0,
    kGWPopoverPositionBelow = 1,
    kGWPopoverPositionRight = 2,
    kGWPopoverPositionAbove = 3,
    kGWPopoverPositionLeftTop = 4,
    kGWPopoverPositionLeftBottom = 5,
    kGWPopoverPositionRightTop = 6,
    kGWPopoverPositionRightBottom = 7,
    kGWPopoverPositionAboveLeft = 8,
    kGWPopoverPositionAboveRight = 9,
    kGWPopoverPositionBelowLeft = 10,
    kGWPopoverPositionBelowRight = 11,
};

// The edge that carries the arrow.
enum class GWPopoverArrowEdge { Right, Top, Left, Bottom };
GWPopoverArrowEdge arrowEdgeOfPosition(int position);

// Y-up screen coordinates from Qt's global ones and back (each its own inverse).
QRectF popoverScreenRect(const QRectF& qtGlobal);
QPointF popoverScreenPoint(QPointF qtGlobal);

// A shadow under the popover's outline, as the platform describes one.
struct GWPopoverShadow {
    QPointF offset;  // y-up: a negative y falls below the outline
    double blurRadius = 0;
    double spread = 0;
    QColor color = QColor(0, 0, 0, 85);  // the platform's shadow colour, black at a third
    bool isNone() const { return offset.isNull() && blurRadius <= 0 && spread <= 0; }
    bool operator==(const GWPopoverShadow&) const = default;
};

// "popover_pattern": the outline's background texture, drawn at its natural size in points at
// the given device pixel ratio.
QImage drawPopoverPattern(double devicePixelRatio);

class GWPopoverWindowFrame : public QWidget {
    Q_OBJECT
public:
    explicit GWPopoverWindowFrame(QWidget* parent = nullptr);

    int popoverPosition() const { return popoverPosition_; }
    void setPopoverPosition(int p) { popoverPosition_ = p; }
    double distance() const { return distance_; }
    void setDistance(double d) { distance_ = d; }
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor& c) { borderColor_ = c; }
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w) { borderWidth_ = w; }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r) { cornerRadius_ = r; }
    bool drawsArrow() const { return drawsArrow_; }
    void setDrawsArrow(bool on) { drawsArrow_ = on; }
    double arrowWidth() const { return arrowWidth_; }
    void setArrowWidth(double w) { arrowWidth_ = w; }
    double arrowHeight() const { return arrowHeight_; }
    void setArrowHeight(double h) { arrowHeight_ = h; }
    bool drawRoundCornerBesideArrow() const { return drawRoundCornerBesideArrow_; }
    void setDrawRoundCornerBesideArrow(bool on) { drawRoundCornerBesideArrow_ = on; }
    double viewMargin() const { return viewMargin_; }
    void setViewMargin(double m) { viewMargin_ = m; }
    // The pattern at the view's ratio until another brush is set.
    QBrush backgroundColor() const;
    void setBackgroundColor(const QBrush& b) { backgroundColor_ = b; }
    // The outline's shadow: offset (y-up), blur radius and spread, in points; none by default.
    // The frame keeps room for it around the outline.
    GWPopoverShadow shadow() const { return shadow_; }
    void setShadow(const GWPopoverShadow& shadow);
    // The room the shadow takes beyond the outline on each side, y-up (top is the upper side).
    QMarginsF shadowMargins() const;

    QRectF contentRectForFrameRect(const QRectF& frame) const;
    QRectF frameRectForContentRect(const QRectF& content) const;
    QPointF attachmentPointForRect(const QRectF& rect) const;
    // Of the view's bounds.
    QPointF attachmentPoint() const;
    // The outline around a content rectangle, arrow included when drawn.
    QPainterPath popoverFramePathForContentRect(const QRectF& content) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void appendArrowToPath(QPainterPath& path, QPointF along, QPointF outward) const;

    int popoverPosition_ = kGWPopoverPositionBelow;
    double distance_ = 0;
    QColor borderColor_ = Qt::white;
    double borderWidth_ = 2;
    double cornerRadius_ = 8;
    bool drawsArrow_ = true;
    double arrowWidth_ = 20;
    double arrowHeight_ = 16;
    bool drawRoundCornerBesideArrow_ = true;
    double viewMargin_ = 2;
    std::optional<QBrush> backgroundColor_;
    GWPopoverShadow shadow_;
    QImage shadowPicture_;  // made for the view's size and outline, kept until either changes
    QPainterPath shadowPath_;
};

class GWPopoverWindow : public QWidget {
    Q_OBJECT
public:
    explicit GWPopoverWindow(QRectF contentRect = {});
    ~GWPopoverWindow() override;

    // The popover's content (the window's real content is its frame view).
    QWidget* contentView() const { return contentView_; }
    void setContentView(QWidget* view);
    void setContentSize(QSizeF size);
    GWPopoverWindowFrame* frameView() const { return frameView_; }
    QRectF contentRectForFrameRect(const QRectF& r) const;
    QRectF frameRectForContentRect(const QRectF& r) const;

    // The window frame in y-up screen coordinates.
    QRectF frame() const;
    void setFrame(const QRectF& frame, bool display);
    void setFrameOrigin(QPointF origin) { setFrame(QRectF(origin, frame().size()), false); }

    // The frame view's fields; the geometric ones keep the side next to the spot in place.
    int popoverPosition() const;
    void setPopoverPosition(int position);
    double distance() const;
    void setDistance(double d);
    double arrowHeight() const;
    void setArrowHeight(double h);
    double borderWidth() const;
    void setBorderWidth(double w);
    double viewMargin() const;
    void setViewMargin(double m);
    QColor borderColor() const;
    void setBorderColor(const QColor& c);
    double cornerRadius() const;
    void setCornerRadius(double r);
    bool drawsArrow() const;
    void setDrawsArrow(bool on);
    double arrowWidth() const;
    void setArrowWidth(double w);
    bool drawRoundCornerBesideArrow() const;
    void setDrawRoundCornerBesideArrow(bool on);
    QBrush popoverBackgroundColor() const;
    void setPopoverBackgroundColor(const QBrush& b);
    // The frame grows or shrinks by the shadow's room, the outline staying where it is.
    GWPopoverShadow shadow() const;
    void setShadow(const GWPopoverShadow& shadow);

    // The child-window relation: shown above its parent window and moved with it.
    QWidget* parentWindow() const { return parentWindow_; }
    void addToParentWindow(QWidget* parent);
    void removeFromParentWindow();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void ensureFrameView();
    void layoutContentView();
    // Grows the frame by d on the arrow side, the side next to the spot staying.
    void growArrowRoom(double d, const std::function<void()>& store);
    // Grows the frame by d on every side, the arrow side staying.
    void growAllSides(double d, const std::function<void()>& store);

    GWPopoverWindowFrame* frameView_ = nullptr;
    QPointer<QWidget> contentView_;
    QPointer<QWidget> parentWindow_;
    QPoint parentPos_;
};

class GWPopoverWindowController : public QObject {
    Q_OBJECT
public:
    // Takes the window.
    explicit GWPopoverWindowController(GWPopoverWindow* window);
    ~GWPopoverWindowController() override;

    GWPopoverWindow* popoverWindow() const { return window_; }
    bool closesWhenPopoverResignsKey() const { return closesWhenPopoverResignsKey_; }
    void setClosesWhenPopoverResignsKey(bool on) { closesWhenPopoverResignsKey_ = on; }
    bool closesWhenApplicationBecomesInactive() const { return closesWhenApplicationBecomesInactive_; }
    void setClosesWhenApplicationBecomesInactive(bool on) { closesWhenApplicationBecomesInactive_ = on; }
    bool animates() const { return animates_; }
    void setAnimates(bool on) { animates_ = on; }
    static constexpr int kFadeMs = 250;

    // point in the parent window's coordinates (or global ones without a parent).
    void displayPopoverInWindow(QWidget* parent, QPointF point, bool chooseBestLocation = false);
    void movePopoverToPoint(QPointF point);
    void closePopover();
    int bestPositionInWindow(QWidget* parent, QPointF point) const;
    // The choice itself: visible screen frame V and parent frame F (y-up), the spot, the
    // popover's size and the frame view's arrow and corner.
    static int bestPosition(const QRectF& V, const QRectF& F, QPointF spot, QSizeF size, double arrowHeight,
                            double arrowWidth, double cornerRadius, bool roundCornerBesideArrow);

    void windowDidResignKey();
    void applicationDidResignActive();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void fadeTo(double alpha);
    void animationDidStop(bool finished);
    QPointF screenPoint(QWidget* parent, QPointF point) const;

    GWPopoverWindow* window_ = nullptr;
    QPointer<QWidget> parent_;
    QPointer<QVariantAnimation> fade_;
    bool closesWhenPopoverResignsKey_ = false;
    bool closesWhenApplicationBecomesInactive_ = false;
    bool animates_ = true;
};

}  // namespace gw
