#pragma once
// The base views: one construction template (initialize -> addSubviews, then layout rules
// whenever the view gains a superview), the visual layer that painting honours (anchor,
// position, size, scale, corner radius, opacity, background), the interaction switch, the
// named spring and basic animations of a view, the mouse-tracking view and the blocking view.
#include <QColor>
#include <QCursor>
#include <QGraphicsDropShadowEffect>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

#include "ui/GWAnimation.h"
#include "ui/GWCommon.h"
#include "ui/GWServices.h"
#include "ui/GWSpringParams.h"

namespace gw {

// Layout rules kept for a view inside its superview, applied whenever the superview
// resizes (the few constraint forms the screens use). Removing the rules leaves the
// geometry where it is.
enum class GWLayoutRule { FillSuperview, CenterInSuperview, CenterHorizontally, CenterVertically };
void addLayoutRule(QWidget* view, GWLayoutRule rule, QPointF constant = {});
void removeAllConstraints(QWidget* view);
// Whether layout rules place the view in its superview.
bool hasLayoutRules(const QWidget* view);
inline void embedInContainer(QWidget* view) { addLayoutRule(view, GWLayoutRule::FillSuperview); }

class GWBasicView : public QWidget {
    Q_OBJECT
public:
    explicit GWBasicView(QWidget* parent = nullptr);

    // The construction template: the view is made, initialised (its subviews added) and,
    // having a superview, given its layout rules.
    template <class T, class... A>
    static T* create(QWidget* parent, A&&... args) {
        T* view = new T(std::forward<A>(args)...);
        view->initialize();
        if (parent) {
            view->setParent(parent);
            if (parent->isVisible()) view->show();
        }
        return view;
    }

    // Every override calls its superclass first, so addSubviews runs before the bodies.
    virtual void initialize();
    virtual void addSubviews() {}
    virtual void setupLayoutConstraints() {}

protected:
    bool event(QEvent* e) override;
};

// What the layer draws and where; positions in the superview's (y-down) coordinates.
struct GWLayerState {
    QPointF anchor{0, 1};  // unit point, y-down; the platform's default (0, 0) is the lower left
    QPointF position;      // where the anchor point sits in the superview
    QSizeF size;           // bounds size
    QPointF scale{1, 1};
    double cornerRadius = 0;
    double opacity = 1;
    QColor backgroundColor;  // invalid: none

    QPointF origin() const { return position - QPointF(anchor.x() * size.width(), anchor.y() * size.height()); }
    // The frame with the scale applied about the anchor.
    QRectF frame() const;
};

enum class GWLayerProperty { Size, ScaleXY, Position, CornerRadius };

// The layer's shadow: drawn under the view by the same effect that draws its opacity, so
// fading a view never takes its shadow away.
struct GWLayerShadow {
    QColor color;
    QPointF offset;  // y-down
    double blurRadius = 0;
};

// A drop shadow whose blur is measured in points: the platform's effect blurs by device
// pixels, so on a 2x screen its shadow would spread half as far.
class GWDropShadowEffect : public QGraphicsDropShadowEffect {
public:
    explicit GWDropShadowEffect(QObject* parent = nullptr) : QGraphicsDropShadowEffect(parent) {}
    double blurRadiusInPoints() const { return blurPoints_; }
    void setBlurRadiusInPoints(double radius);
    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    double blurPoints_ = 1;
};

class GWView : public GWBasicView {
    Q_OBJECT
public:
    Q_INVOKABLE explicit GWView(QWidget* parent = nullptr);
    ~GWView() override;
    void initialize() override;

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    bool roundsCornersToFitHeight() const { return roundsCornersToFitHeight_; }
    void setRoundsCornersToFitHeight(bool on);
    // NO: the view and its subviews are passed over by the pointer.
    virtual bool userInteractionEnabled() const { return userInteractionEnabled_; }
    virtual void setUserInteractionEnabled(bool enabled);
    // The window-drag query of the borderless window.
    virtual bool mouseDownCanMoveWindow() const;
    void setMouseDownCanMoveWindow(bool can);
    bool mouseDownCanMoveWindowWasSet() const { return mouseDownCanMoveWindowWasSet_; }
    // Changes the views whose flag differs; answers them.
    static QList<GWView*> setViews(const QList<QWidget*>& views, bool enabled);

    // Layout: the corner radius and background go to the layer. Runs on every external
    // resize; needsLayout() schedules it, layoutIfNeeded() runs a pending one now.
    virtual void layoutView();
    void setNeedsLayout();
    void layoutIfNeeded();

    // The layer.
    const GWLayerState& layer() const {
        syncLayer();
        return layer_;
    }
    QRectF layerFrame() const { return layer().frame(); }
    void setLayerSize(QSizeF size);
    void setLayerPosition(QPointF position);
    void setLayerScale(QPointF scale);
    void setLayerCornerRadius(double radius);
    // Emits alphaValueChanged when the value changes.
    void setLayerOpacity(double opacity);
    void setLayerShadow(std::optional<GWLayerShadow> shadow);
    const std::optional<GWLayerShadow>& layerShadow() const { return shadow_; }
    double alphaValue() const { return layer_.opacity; }
    void setAlphaValue(double a) { setLayerOpacity(a); }
    void setLayerTransformScale(double s) { setLayerScale({s, s}); }

    // Anchor points are unit points in the callers' y-up form.
    void setAnchorPointWithoutMoving(QPointF unitPointYUp);
    void centerAnchorPoint() { setAnchorPointWithoutMoving({0.5, 0.5}); }
    bool isAnchorPointCentered() const { return layer().anchor == QPointF(0.5, 0.5); }
    void centerAnchorPointIfNeeded();
    void adjustAnchorPoint(const std::optional<Point>& anchor);

    // Springs on the layer, each under a key; a new spring under a key in use replaces it
    // (its completion gets NO) and starts from the current value.
    using Completion = std::function<void(bool finished)>;
    void animateSpringSizeWithParams(const GWSpringSizeParams& params, Completion completion = {});
    QString animateSpringScaleWithParams(const GWSpringScaleParams& params, Completion completion = {});
    QString animateSpringScaleWithParams(const GWSpringSizeScaleParams& params, Completion completion = {});
    QString animateSpringSizeScaleWithParams(const GWSpringSizeScaleParams& params, Completion completion = {});
    // frame in the superview's y-up coordinates; the completion gets it back.
    void animateSpringFrameWithParams(const GWSpringFrameParams& params,
                                      std::function<void(bool finished, Rect frame)> completion = {});
    // position in the superview's y-up coordinates.
    QString animateSpringPositionWithParams(const GWSpringPositionParams& params, Completion completion = {});
    void animateSpringCornerRadiusWithParams(const GWSpringCornerRadiusParams& params);
    // Built, not added; from: none = the current value.
    GWSpringAnimation* springAnimationForProperty(GWLayerProperty property, const GWSpringParams& params,
                                                  std::optional<std::vector<double>> from,
                                                  std::vector<double> to);
    QString addLayerAnimation(GWSpringAnimation* animation, const QString& key, bool unique);
    void removeSpringAnimationForKey(const QString& key);
    QStringList animationKeys() const;
    GWSpringAnimation* springAnimationForKey(const QString& key) const;

    // Basic (timed) animations, kept apart from the springs.
    QString animatePosition(QPointF positionYUp, double duration = 0);
    QStringList basicAnimationKeys() const;

    // Helpers of views whose size springs.
    void animateProportionallyCornersWithSizeScale(const GWSpringSizeScaleParams& params);
    void animateProportionallySizeScaleAndCentering(const GWSpringSizeScaleParams& params);

    // The layer value of a property, for springs that start from the current value.
    std::vector<double> layerValue(GWLayerProperty property) const;
    void setLayerValue(GWLayerProperty property, const std::vector<double>& v);

signals:
    // For views that follow this one (a shadow); opacity sends no event of its own.
    void alphaValueChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    // What the view draws inside its layer, in layer coordinates (0, 0, size).
    virtual void paintContents(QPainter&) {}
    void resizeEvent(QResizeEvent*) override;
    void moveEvent(QMoveEvent*) override;
    // A resize made by the owner (not by the layer); subclasses hook frame changes here.
    virtual void externalResize() { layoutView(); }
    bool layerIsMovingWidget() const { return syncingFromLayer_; }
    // The layer's frame becomes the view's frame, as if the owner had set it.
    void commitLayerFrame();

private:
    void applyLayerGeometry();
    // One effect per view draws both the opacity and the shadow.
    void applyLayerEffect();
    // Takes a geometry the owner set (even one whose events are still pending while the
    // view is hidden) into the layer.
    void syncLayer() const;

    double cornerRadius_ = 0;
    QColor backgroundColor_;
    bool roundsCornersToFitHeight_ = false;
    bool userInteractionEnabled_ = true;
    bool mouseDownCanMoveWindow_ = false;
    bool mouseDownCanMoveWindowWasSet_ = false;
    bool needsLayout_ = false;
    bool syncingFromLayer_ = false;
    mutable GWLayerState layer_;
    std::optional<GWLayerShadow> shadow_;
    mutable QRect knownGeometry_;  // the geometry the layer state reflects
    QRect layerSetGeometry_;       // the last geometry the layer gave the widget
    std::map<QString, QPointer<GWSpringAnimation>> springs_;
    std::map<QString, QPointer<QVariantAnimation>> basics_;
};

class GWFrameChangingView : public GWView {
    Q_OBJECT
public:
    using GWView::GWView;
    // Called after the view's frame changed (by its owner, not by its layer's springs).
    virtual void onViewFrameChanged() {}

protected:
    void externalResize() override {
        GWView::externalResize();
        onViewFrameChanged();
    }
};

class GWMouseEventTrackingView;

// Every method optional; the defaults do nothing.
class GWMouseEventTrackingViewDelegate {
public:
    virtual ~GWMouseEventTrackingViewDelegate() = default;
    virtual void mouseTrackingViewLeftMouseDown(GWMouseEventTrackingView*, QMouseEvent*) {}
    virtual void mouseTrackingViewLeftMouseDragged(GWMouseEventTrackingView*, QMouseEvent*) {}
    virtual void mouseTrackingViewLeftMouseUp(GWMouseEventTrackingView*, QMouseEvent*) {}
    // Whether the collision query below is answered.
    virtual bool answersCursorCollisionQuery() const { return false; }
    virtual bool mouseTrackingViewShouldInvalidateCursorCollisingWithOtherTrackers(
        GWMouseEventTrackingView*, QList<GWMouseEventTrackingView*>&) {
        return false;
    }
};

class GWMouseEventTrackingView : public GWFrameChangingView, public GWCursorRectsView {
    Q_OBJECT
public:
    using GWFrameChangingView::GWFrameChangingView;
    void initialize() override;

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool mouseEnteredOrExitedTrackEnabled() const { return enterExitTrack_; }
    void setMouseEnteredOrExitedTrackEnabled(bool on);
    bool mouseMoveTrackEnabled() const { return moveTrack_; }
    void setMouseMoveTrackEnabled(bool on);
    bool trackingViewsOverlap() const { return overlap_; }
    // The delegate is held weakly; it must be a QObject that also derives from
    // GWMouseEventTrackingViewDelegate.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    QObject* delegateObject() const { return delegate_; }
    void setViewCursor(std::optional<QCursor> cursor);
    // Whether pointer areas exist now (entered/exited, moved).
    bool hasEnteredExitedArea() const { return enabled_ && enterExitTrack_; }
    bool hasMouseMovedArea() const { return enabled_ && moveTrack_; }
    bool isLeftMouseDown() const { return leftDown_; }

    // After the delegate, for each left-mouse event.
    virtual void leftMouseDown(QMouseEvent*);
    virtual void leftMouseDragged(QMouseEvent*) {}
    virtual void leftMouseUp(QMouseEvent*);

protected:
    GWMouseEventTrackingViewDelegate* trackingDelegate() const;
    void updateTrackingAreas();
    void resetCursorRects() override;
    void processTrackingEvent(QPointF windowPoint);
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    bool enabled_ = true;
    bool enterExitTrack_ = true;
    bool moveTrack_ = false;
    bool overlap_ = false;
    bool leftDown_ = false;
    bool cursorPushed_ = false;
    QPointer<QObject> delegate_;
    std::optional<QCursor> viewCursor_;
};

// Swallows every click inside it while interaction is off, dimmed when asked.
class GWBlockingView : public GWAbstractBackgroundView {
    Q_OBJECT
public:
    explicit GWBlockingView(QWidget* parent = nullptr);
    bool userInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool userInteractionEnabled_ = false;
};

// The first descendant (depth first, in subview order) of type T.
template <class T>
T* findFirstChildWithType(QWidget* view) {
    for (QObject* o : view->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w) continue;
        if (auto* hit = dynamic_cast<T*>(w)) return hit;
        if (auto* deeper = findFirstChildWithType<T>(w)) return deeper;
    }
    return nullptr;
}

}  // namespace gw
