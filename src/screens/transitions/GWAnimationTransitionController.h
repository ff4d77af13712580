#pragma once
// What every mode transition shares: the transition value, what a transition asks of the
// window controller and of its delegate, and the transition controller base with its
// template steps and its factory. A transition works in its own overlay view (sprites over
// live screens) placed in the window's content container by the animation helper.
//
// Screens are handled as their controller objects: the open and single-photo screens are
// their own views, the gallery's controller owns its view (screenView() gives it).
// Main thread only; completions hold the controller weakly.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "screens/GWScreenProtocols.h"
#include "screens/transitions/GWTransitionSprites.h"

namespace gw {

class GWGlintwellWindow;
class GWExportAnimationTransitionController;

struct GWExportTransition {
    int64_t startMode = -1;
    int64_t endMode = -1;
    bool operator==(const GWExportTransition&) const = default;
};
inline GWExportTransition GWExportTransitionMake(int64_t start, int64_t end) { return {start, end}; }
// (-1, -1): no transition runs.
inline constexpr GWExportTransition kGWNoTransition{-1, -1};

// The rectangle of the size centred in the container.
QRectF GWMiddleRect(QSizeF size, QSizeF containerSize);
// Calibrated white 45/255: the drop area's and the gallery's shade, where the transitions meet.
QColor GWTransitionDropAreaColor();
// The drop area's corners while it moves.
inline constexpr double kGWTransitionCornerRadius = 6;

// The window controller as the transitions see it.
class GWExportWindowControllable {
public:
    virtual ~GWExportWindowControllable() = default;
    // A new screen for the mode (its view; the gallery's controller is found with screenForView).
    virtual QWidget* viewControllerForMode(int64_t mode) = 0;
    // Pixel size of the first of tempAnimationPaths; empty when there is none.
    virtual QSizeF firstImageSize() const = 0;
    virtual std::vector<std::string> tempAnimationPaths() const = 0;
    virtual QWidget* contentContainer() const = 0;
    virtual QWidget* currentVC() const = 0;
    // The controller object of a screen view (the gallery's controller for its view, else the view).
    virtual QObject* screenForView(QWidget* view) const = 0;
    // Lets go of a screen that was made for a transition and never shown.
    virtual void discardScreen(QWidget* view) = 0;
};

// The delegates of the transitions: each answer is optional (answers* says whether it is given).
class GWExportAnimationTransitionControllerDelegate {
public:
    virtual ~GWExportAnimationTransitionControllerDelegate() = default;
};

class GWOpenAnimationDelegate : public virtual GWExportAnimationTransitionControllerDelegate {
public:
    virtual bool answersImageSize() const { return false; }
    virtual QSizeF exportAnimationTransitionImageSize(GWExportAnimationTransitionController*) { return {}; }
    virtual bool answersGalleryCellRects() const { return false; }
    // The gallery's visible cells in the overlay's bottom-up coordinates, in the order of its paths.
    virtual std::vector<QRectF> exportAnimationTransitionCalculateGalleryCellRects(GWExportAnimationTransitionController*) {
        return {};
    }
};

class GWSingleAnimationDelegate : public virtual GWExportAnimationTransitionControllerDelegate {
public:
    virtual bool answersGalleryFirstCellRect() const { return false; }
    // In the overlay's bottom-up coordinates, inset by the gallery's cell inset.
    virtual QRectF exportAnimationTransitionCalculateGalleryFirstCellRect(GWExportAnimationTransitionController*) {
        return {};
    }
    virtual bool answersGalleryFirstCellPrototype() const { return false; }
    virtual QWidget* exportAnimationTransitionCreateGalleryFirstCellPrototype(GWExportAnimationTransitionController*) {
        return nullptr;
    }
};

class GWMultiAnimationDelegate : public virtual GWExportAnimationTransitionControllerDelegate {};

// The view a screen controller shows (the gallery's view, or the screen itself).
QWidget* screenView(QObject* screen);
// The screen's animatable views; empty for an object that offers none.
GWAnimatableViews screenAnimatableViews(QObject* screen);

class GWAnimationTransitionController : public QObject {
    Q_OBJECT
public:
    explicit GWAnimationTransitionController(QObject* parent = nullptr);
    ~GWAnimationTransitionController() override;
    // The overlay in which the transition works, made on first use; the controller owns it
    // wherever it is placed.
    GWTransitionOverlay* view();
    bool isViewLoaded() const { return view_; }
    GWSpriteCanvas* canvas() { return view()->canvas(); }
    // The overlay's window when it is the main window, else null.
    GWGlintwellWindow* window() const;
    virtual bool isAnimating() const { return false; }
    // Nothing sets it: a transition's own cancel shows in cancelling().
    bool isCancelling() const { return isCancelling_; }
    // Takes the overlay out of the window (it stays the controller's).
    void removeViewFromSuperview();

protected:
    QPointer<GWTransitionOverlay> view_;
    const bool isCancelling_ = false;
};

class GWExportAnimationTransitionController : public GWAnimationTransitionController {
    Q_OBJECT
public:
    using Completion = std::function<void(bool finished)>;

    using GWAnimationTransitionController::GWAnimationTransitionController;
    ~GWExportAnimationTransitionController() override;

    // The controller for the pair of modes: (1, 2) and (2, 1) single-gallery, other starts in 2
    // gallery-to-open, other starts in 1 the single-photo one, starts in 0 open-screen; none else.
    static std::unique_ptr<GWExportAnimationTransitionController> transitionControllerWithTransition(
        GWExportTransition transition);

    bool cancelling() const { return cancelling_; }
    QObject* startVC() const { return startVC_; }
    void setStartVC(QObject* screen) { startVC_ = screen; }
    QObject* endVC() const { return endVC_; }
    void setEndVC(QObject* screen) { endVC_ = screen; }
    QObject* delegateObject() const { return delegate_; }
    // Held weakly: a QObject that also derives from this transition's delegate interface.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    GWExportTransition currentTransition() const { return currentTransition_; }

    // Start then end screen; empty unless both are set.
    std::vector<QObject*> allVCs() const;
    // The first of allVCs that is the open screen, the single-photo screen or the gallery.
    QObject* openVC() const;
    QObject* singleVC() const;
    GWExportMultiContainerAnimatable* multiVC() const;

    void makeTransition(GWExportTransition transition, Completion completion = {});
    void cancelTransition(Completion completion = {});

    virtual void willBeginTransitionToMode(int64_t) {}
    virtual void didFinishTransitionToMode(int64_t) {}
    // Cleans up after the transition ends: every sprite animation stops, the springs of both
    // screens' animatable views stop. Subclasses call this first.
    virtual void actualFinishTransitionWithMode(int64_t mode);

protected:
    virtual void actualTransitionToMode(int64_t, Completion) {}
    virtual void actualCancel(GWExportTransition, Completion) {}
    // A template step that no transition takes.
    virtual void actualFinishWithMode(int64_t) {}
    template <class D>
    D* delegateAs() const {
        return dynamic_cast<D*>(delegate_.data());
    }

    bool cancelling_ = false;
    QPointer<QObject> startVC_;
    QPointer<QObject> endVC_;
    QPointer<QObject> delegate_;
    GWExportTransition currentTransition_;
};

}  // namespace gw
