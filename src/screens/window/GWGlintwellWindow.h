#pragma once
// The main window: borderless, transparent, its content drawn with rounded corners and the
// title bar in a strip at the top. Its size mode (0 open, 1 single photo, 2 gallery) sets
// its size, limits, corners and which title-bar controls show.
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>
#include <QWindow>

#include <deque>
#include <optional>

#include "screens/window/GWGlintwellWindowAnimator.h"
#include "screens/GWScreenProtocols.h"
#include "ui/GWServices.h"
#include "ui/GWTopBar.h"

namespace gw {

class GWRoundedView;
class GWCompositingWatch;

inline constexpr const char* kGWGalleryViewControllerCollectionViewKey = "GWGalleryViewControllerCollectionViewKey";

// Takes the old view out of its container (it is deleted later) and embeds the new one, over
// everything else of the container's parent.
void replaceEmbeddedView(QWidget* old, QWidget* view, QWidget* container);

class GWGlintwellWindow : public QWidget, public GWExportContainerAnimatable {
    Q_OBJECT
public:
    static constexpr QSize kOpenSize{452, 440};
    static constexpr QSize kSingleSize{800, 600};

    explicit GWGlintwellWindow(QWidget* parent = nullptr);
    ~GWGlintwellWindow() override;

    GWRoundedView* contentView() const { return contentView_; }
    QWidget* titlebarContainer() const { return titlebarContainer_; }
    QWidget* vcContainer() const { return vcContainer_; }
    // The widget that receives drops: it fills the content and holds the screen's container
    // and the title-bar strip, so a drop anywhere over the window reaches it.
    void setDropTarget(QWidget* target);

    // Title bar.
    GWGlintwellTopBarView* titleBarView() const { return titleBarView_; }
    void setTitleBarView(GWGlintwellTopBarView* view);
    bool isShowImportMoreButton() const;
    void setShowImportMoreButton(bool show);
    bool importMoreButtonEnabled() const;
    void setImportMoreButtonEnabled(bool enabled);
    void setTitleBarVisible(bool visible);
    void setTopConstrolsVisible(bool visible);
    void updateTitleBarVisibility(int64_t mode);
    void updateImportMoreButtonVisibility(int64_t mode);
    void updateTopControlsVisibility(int64_t mode);
    GWAnimatableViews animatableViews() const override;

    // Size and shape.
    int64_t sizeMode() const { return sizeMode_; }
    void setSizeMode(int64_t mode) { sizeMode_ = mode; }
    double defaultSizeScale() const { return defaultSizeScale_; }
    bool isMovableByWindowBackground() const { return sizeMode_ != GWExportViewMode_MultipleView; }
    QSize galleryWindowMinSize() const;
    QSize galleryWindowMaxSize() const;
    void updateScreenSizeWithMode(int64_t mode, std::optional<QPoint> position, bool animated);
    void updateWithCurrentSizeMode(bool animated, std::optional<QPoint> position = {});
    void updateWithCurrentSizeMode() { updateWithCurrentSizeMode(true); }
    void changeSizeMode(int64_t mode, bool animated, std::optional<QPoint> position = {});
    void updateWithContentSize(QSizeF imageSize, bool animated = true, std::optional<QPoint> position = {});
    void updateWindowShapeWithCurrentModeAndPreferredSize(QSizeF imageSize, bool animated,
                                                          std::optional<QPoint> position = {});
    void updateWindowShapeWithCurrentModeAndAnimated(bool animated);
    void updateRoundedCorners(int64_t mode);
    void updateWindowCornersWithRadii(const GWSCornerRadii& radii);
    void setPosition(QPoint origin) { move(frameOnScreen(QRect(origin, size())).topLeft()); }
    QPoint centerPointForWindowWithSize(QSize size) const;
    // A frame the window asks for, inside the available area of the screen its centre is on
    // (or the window's): shrunk at its ratio where it is larger, then moved in, so that the
    // title bar stays clear of panels and within reach.
    QRect frameOnScreen(QRect frame);
    static QRect frameInside(QRect frame, QRect available);
    QSize windowSizeForMode(int64_t mode) const;
    // The frame set with the platform's frame animation (0.25 s on the animation clock).
    void setWindowFrame(QRect frame, bool animated);
    void setWindowFrameWithFrameValue(std::optional<QRect> frame) { setWindowFrame(frame.value_or(QRect()), true); }
    void saveCurrentWindowState();
    void restoreWindowStateAnimated(bool animated);
    QSizeF aspectRatio() const { return aspectRatio_; }
    // The frame a drag of the given edges by delta gives, within the minimum, the maximum and
    // the aspect ratio; the edges opposite the dragged ones stay where they are.
    QRect resizedFrame(QRect start, Qt::Edges edges, QPoint delta) const;
    // Which edges a press at a point of the window grabs (none where the window keeps its size).
    Qt::Edges resizeEdgesAt(QPointF windowPoint) const;
    // The window follows the pointer from this press on, once it is dragged: the platform's
    // move, else by hand.
    void startMoveWithPress(QMouseEvent* press);
    static constexpr int kResizeMargin = 5;

    // Fitting a window to a photo, with the main screen's size.
    static QSize fitWindowSizeFromImageSize(QSizeF imageSize, QSize mainScreen);
    static QSize fitWindowSizeFromImageSize(QSizeF imageSize);
    static QSize maxWindowSizeForImageSize(QSizeF imageSize);
    // (minimum, maximum) for a fitted size; the minimum never exceeds the maximum.
    static std::pair<QSize, QSize> minMaxSize(QSize fitted, double scale, QSizeF imageSize);

    // A frame-timed animation of the window (nothing of the screens uses it).
    void animateFrame(QRect frame, double duration, std::function<void(double, QRect)> progress = {},
                      std::function<void()> completion = {});
    GWGlintwellWindowAnimator* windowAnimator() const { return windowAnimator_; }

    // Asked before the window closes (the controller answers); null: close.
    std::function<bool()> shouldClose;

protected:
    void closeEvent(QCloseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void showEvent(QShowEvent* e) override;
    // The platform window's pointer events, before any child: edges resize, manual drags.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void setLimits(QSize min, QSize max);
    void startResizeWithPress(QMouseEvent* press, Qt::Edges edges);
    // Whether a platform resize to this size answers one the window asked for (forgetting it
    // and the ones asked before it).
    bool confirmsAskedSize(QSize size);
    void rememberAskedSize(QSize size);
    // A resize the platform made itself, corrected to the mode's ratio and limits once it settles.
    void platformResized(QSize oldSize);
    void keepModeShapeAfterPlatformResize();
    void tellWindowManagerAspectRatio();
    // Without a compositing manager, the window's shape is what it draws opaque.
    void updateOpaqueShape();
    // The handle a press at this point of the window takes, if any.
    GWPointerHandle* pointerHandleAt(QPointF windowPoint) const;

    GWRoundedView* contentView_ = nullptr;
    QWidget* dropTarget_ = nullptr;
    QWidget* titlebarContainer_ = nullptr;
    QWidget* vcContainer_ = nullptr;
    QPointer<GWGlintwellTopBarView> titleBarView_;
    int64_t sizeMode_ = 0;
    double defaultSizeScale_ = 1.5;
    QSizeF aspectRatio_;
    QPointer<GWGlintwellWindowAnimator> windowAnimator_;
    // A move or resize that the platform refused, done by hand until the button goes up.
    struct PointerDrag {
        bool active = false;
        Qt::Edges edges;  // none: a move
        QPointF pressGlobal;
        QRect startFrame;
    } drag_;
    GWCompositingWatch* compositing_ = nullptr;
    QPointer<QWidget> handleDrag_;  // the handle the pointer drags, until the button goes up
    QPointer<QPropertyAnimation> frameAnimation_;  // the running frame animation, if any
    // A press that moves the window once the pointer is dragged with the button down.
    struct PendingMove {
        bool active = false;
        QPointF pressGlobal;
    } pendingMove_;
    void beginPendingMove();
    // The sizes the window asked for, oldest first, until the platform confirms them: under X
    // its confirmations come late and look like the platform's own resizes.
    std::deque<QSize> askedSizes_;
    static constexpr size_t kAskedSizesKept = 64;
    QSize platformResizeBase_;  // the size before the platform's resizes began
    // The last platform size the window corrected, and to what: given back before ours is
    // confirmed, the platform insists.
    struct Correction {
        QSize from, to;
        bool confirmed = false;
    } correction_;
    bool aspectHintPending_ = false;  // the ratio is told to the window manager at the next turn
    QPointer<QWindow> filteredHandle_;
    struct Saved {
        int64_t sizeMode = 0;
        QSize minSize, maxSize;
        QSizeF aspectRatio;
        QRect frame;
    } saved_;
};

}  // namespace gw
