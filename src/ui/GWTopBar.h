#pragma once
// The borderless window's own title bar: the three window buttons (close, minimise, zoom)
// that light up together, the application title button with the title-bar menu, and the
// import-more button. A double click zooms the window; a drag on the bar moves it.
#include <QImage>
#include <QMenu>
#include <QPointer>

#include "platform/notification_center.h"
#include "ui/GWImageViews.h"

namespace gw {

inline constexpr const char* kGWWindowButtonGroupDidUpdateRolloverStateNotification =
    "GWWindowButtonGroupDidUpdateRolloverStateNotification";

// The plain button of the bar, the cells and the progress windows: text raised by 2 points.
class GWButton : public GWAbstractButton {
    Q_OBJECT
public:
    using GWAbstractButton::GWAbstractButton;
    void commonInit() override {
        GWAbstractButton::commonInit();
        setTextOffset({0, 2});
    }
};

class GWTitleBarButton : public GWButton {
    Q_OBJECT
public:
    using GWButton::GWButton;
    bool canMoveWindow() const { return canMoveWindow_; }
    void setCanMoveWindow(bool can) { canMoveWindow_ = can; }
    bool mouseDownCanMoveWindow() const { return canMoveWindow_; }
    // Black at alpha 0.15, one point below the text.
    void setTextShadow(bool on) {
        shadow_ = on;
        update();
    }
    bool hasTextShadow() const { return shadow_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    bool canMoveWindow_ = false;
    bool shadow_ = false;
};

// Buttons of one identifier share one roll-over state, in every window.
class GWWindowButtonGroup {
public:
    static constexpr const char* kDefaultIdentifier = "com.glintwell.defaultWindowButtonGroup";
    // Empty: the default group. Groups live for the rest of the process.
    static GWWindowButtonGroup* groupWithIdentifier(const QString& identifier);

    const QString& identifier() const { return identifier_; }
    int64_t numberOfCaptures() const { return captures_; }
    // Ignores negative counts; a change posts the roll-over notification.
    void setNumberOfCaptures(int64_t n);
    void didCaptureMousePointer() { setNumberOfCaptures(captures_ + 1); }
    void didReleaseMousePointer() { setNumberOfCaptures(captures_ - 1); }
    void resetMouseCaptures() { setNumberOfCaptures(0); }
    bool shouldDisplayRollOver() const { return captures_ > 0; }

private:
    explicit GWWindowButtonGroup(QString identifier) : identifier_(std::move(identifier)) {}
    QString identifier_;
    int64_t captures_ = 0;
};

class GWWindowButton : public QWidget {
    Q_OBJECT
public:
    // The pointer area reaches this far past the image on every side.
    static constexpr int kRolloverMargin = 4;

    GWWindowButton(QSize imageSize, const QString& groupIdentifier, QWidget* parent = nullptr);
    ~GWWindowButton() override;
    // Names of drawn images (GWArtwork), made at the button's device pixel ratio.
    void setActiveImageName(const QString& name);
    void setActiveNotKeyWindowImageName(const QString& name);
    void setInactiveImageName(const QString& name);
    void setRolloverImageName(const QString& name);
    void setPressedImageName(const QString& name);
    void setImageNames(const QString& kind);  // all five for close | minimize | zoom

    GWWindowButtonGroup* group() const { return GWWindowButtonGroup::groupWithIdentifier(groupIdentifier_); }
    void setButtonEnabled(bool enabled);
    bool buttonEnabled() const { return enabled_; }
    // The image shown now.
    const QImage& currentImage() const { return pressed_ ? pressedImage_ : image_; }
    QRect imageRect() const;
    // Sent at mouse-down inside the image (the window's close, minimise or zoom).
    void setWindowAction(std::function<void(QWidget* window)> action) { action_ = std::move(action); }

    void updateImage();
    void updateActiveImage();
    void updateRollOverImage();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    bool event(QEvent*) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent*) override;

private:
    // The five images at the ratio of the screen the button is on.
    void followDevicePixelRatio();

    QString groupIdentifier_;
    QSize imageSize_;
    QString activeName_, notKeyName_, inactiveName_, rolloverName_, pressedName_;
    QImage activeImage_, notKeyImage_, inactiveImage_, rolloverImage_, pressedImage_;
    QImage image_;
    bool enabled_ = true;
    bool pressed_ = false;
    bool captured_ = false;
    QPointer<QWidget> watchedWindow_;
    ObserverToken observer_;
    std::function<void(QWidget*)> action_;
};

class GWGlintwellTopBarView;
class GWGlintwellTopBarViewDelegate {
public:
    virtual ~GWGlintwellTopBarViewDelegate() = default;
    virtual void didClickImportMoreButton(GWGlintwellTopBarView*) = 0;
};

class GWGlintwellTopBarView : public GWBackgroundView {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;
    // The bar as the window controllers make it: configured, dragging the window.
    static GWGlintwellTopBarView* topBarViewWithOwner(QWidget* parent);

    explicit GWGlintwellTopBarView(QWidget* parent = nullptr);
    void configureTopBar();

    bool showImportMoreButton() const { return showImportMoreButton_; }
    void setShowImportMoreButton(bool show);
    bool showTitle() const { return showTitle_; }
    void setShowTitle(bool show);
    void setHideCloseButton(bool hide);
    void setHideMinimizeButton(bool hide);
    void setHideResizeButton(bool hide);
    // Held weakly: a QObject that also derives from GWGlintwellTopBarViewDelegate.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    void setTopBarMenu(QMenu* menu) { topBarMenu_ = menu; }
    QMenu* topBarMenu() const { return topBarMenu_; }
    // Where the title-bar menu opens, in the title button's coordinates.
    QPoint menuPosition(const QSize& menuSize) const;
    static bool supportBlurredBackground() { return true; }

    QWidget* titleBarButtons() const { return titleBarButtons_; }
    GWTitleBarButton* glintwellButton() const { return glintwellButton_; }
    GWTitleBarButton* importMoreButton() const { return importMoreButton_; }
    GWWindowButton* closeButton() const { return closeButton_; }
    GWWindowButton* minimizeButton() const { return minimizeButton_; }
    GWWindowButton* resizeButton() const { return resizeButton_; }

    void showMenu();
    void onImportMore();

protected:
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void validateTitleButtonVisibility() { glintwellButton_->setVisible(showTitle_); }

    bool showImportMoreButton_ = false;
    bool showTitle_ = false;
    bool hideResizeButton_ = false, hideMinimizeButton_ = false, hideCloseButton_ = false;
    QPointer<QObject> delegate_;
    QPointer<QMenu> topBarMenu_;
    QWidget* titleBarButtons_ = nullptr;
    GWTitleBarButton* glintwellButton_ = nullptr;
    GWTitleBarButton* importMoreButton_ = nullptr;
    GWWindowButton* closeButton_ = nullptr;
    GWWindowButton* minimizeButton_ = nullptr;
    GWWindowButton* resizeButton_ = nullptr;
};

// Toggles the window between the user's frame and the largest its limits allow at its shape,
// inside the work area.
void zoomWindow(QWidget* window);

}  // namespace gw
