/*
 * Builds a window's title bar and does the work of its buttons: close, minimize, zoom, a title
 * that opens a menu, and an import button that tells the delegate. Window buttons share a group
 * that counts pointer captures; entering or leaving one changes the count, and the group's
 * notification makes its buttons choose their images again. Each button also watches its window,
 * so that minimizing or a full screen change resets the count. Zooming keeps its state in a
 * property on the window itself, so the zoom button and a double click on the bar work on the same
 * record.
 */
#include "ui/GWTopBar.h"

#include <QEvent>
#include <map>
#include <memory>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVariant>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

#include "ui/GWArtwork.h"
#include "ui/GWCoordinates.h"
#include "ui/GWFonts.h"

namespace gw {

namespace {

// Where a zoom keeps what it needs to go back: the user's frame and the frame it zoomed to.
constexpr const char* kZoomFramesProperty = "gwZoomFrames";

// A window manager keeping a ratio rounds a side its own way.
bool sameFrame(const QRect& a, const QRect& b) {
    // Position and size may each differ by one pixel, so 1200 x 750 and 1200 x 751 at the same
    // place count as the same frame.
    return std::abs(a.x() - b.x()) <= 1 && std::abs(a.y() - b.y()) <= 1 && std::abs(a.width() - b.width()) <= 1 &&
           std::abs(a.height() - b.height()) <= 1;
}

// The largest frame the window's limits allow at its shape, inside the work area; it stays where
// it is unless it would reach past the work area.
QRect zoomedFrame(const QWidget* window) {
    const QRect now = window->geometry();
    const QScreen* screen = window->screen();
    if (!screen || now.isEmpty()) return now;
    const QRect area = screen->availableGeometry();
    // The limit is the smaller of the window's maximum and the work area, side by side. An 800 x
    // 600 window without a smaller maximum, in a 1920 x 1080 area, becomes 1440 x 1080.
    const QSize size = now.size().scaled(window->maximumSize().boundedTo(area.size()), Qt::KeepAspectRatio);
    // The size never exceeds the area, so the upper bound is not below the lower one, as
    // std::clamp requires. In that example a window at x = 600 moves to 1920 - 1440 = 480, while
    // one at x = 100 stays there.
    const int x = std::clamp(now.x(), area.left(), area.x() + area.width() - size.width());
    const int y = std::clamp(now.y(), area.top(), area.y() + area.height() - size.height());
    return {x, y, size.width(), size.height()};
}

}  // namespace

void zoomWindow(QWidget* window) {
    if (!window) return;
    if (window->isMaximized()) {
        // A maximized window is the window manager's doing, so it is restored that way and the
        // stored frames are left alone.
        window->showNormal();
        return;
    }
    const QRect now = window->geometry();
    const QRect zoomed = zoomedFrame(window);
    const QVariantList frames = window->property(kZoomFramesProperty).toList();
    // The record is taken out before it is judged, so it serves one call at most. A window moved
    // since its zoom no longer matches frames[1]; if it is still at its largest it stays put and
    // the old user frame is forgotten.
    window->setProperty(kZoomFramesProperty, QVariant());
    if (sameFrame(now, zoomed)) {
        // At its largest: back to the user's frame when a zoom brought it here; else nothing moves.
        if (frames.size() == 2 && sameFrame(frames[1].toRect(), now)) window->setGeometry(frames[0].toRect());
        return;
    }
    // Both frames are needed: the first to go back to, the second to tell on the next call that
    // this zoom, and not the user, put the window there.
    window->setProperty(kZoomFramesProperty, QVariantList{now, zoomed});
    window->setGeometry(zoomed);
}

// ---- title-bar button ----

void GWTitleBarButton::paintEvent(QPaintEvent* e) {
    // The shadow is painted before the base class draws the title, so that it lies beneath the
    // text.
    if (shadow_) {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font());
        p.setPen(QColor(0, 0, 0, 38));
        // The shadow sits at (0, -1) in y-up points from the raised text.
        const QPointF offset = ycoord::vector(textOffset()) + ycoord::vector({0, -1});
        p.drawText(QRectF(rect()).translated(offset), Qt::AlignCenter, title());
    }
    GWButton::paintEvent(e);
}

// ---- group ----

GWWindowButtonGroup* GWWindowButtonGroup::groupWithIdentifier(const QString& identifier) {
    // The map holds pointers, so a group keeps its address as others are added, and callers may
    // hold on to it. An empty identifier and the default one give the same group.
    static std::map<QString, std::unique_ptr<GWWindowButtonGroup>> groups;  // for the rest of the process
    const QString id = identifier.isEmpty() ? QString(kDefaultIdentifier) : identifier;
    auto& group = groups[id];
    if (!group) group.reset(new GWWindowButtonGroup(id));
    return group.get();
}

void GWWindowButtonGroup::setNumberOfCaptures(int64_t n) {
    // A count that is negative or unchanged is dropped without a notification, so the buttons are
    // not made to choose their images again for nothing.
    if (n < 0 || n == captures_) return;
    captures_ = n;
    NotificationCenter::defaultCenter().post(kGWWindowButtonGroupDidUpdateRolloverStateNotification, this);
}

// ---- window button ----

GWWindowButton::GWWindowButton(QSize imageSize, const QString& groupIdentifier, QWidget* parent)
    : QWidget(parent), groupIdentifier_(groupIdentifier), imageSize_(imageSize) {
    // The widget is larger than its image by the margin on every side. The pointer is tracked over
    // the whole widget, but a press counts only within imageRect().
    resize(imageSize + QSize(2 * kRolloverMargin, 2 * kRolloverMargin));
    QPointer<GWWindowButton> self(this);
    observer_ = NotificationCenter::defaultCenter().addObserver(
        kGWWindowButtonGroupDidUpdateRolloverStateNotification, group(), [self](const Notification&) {
            if (self) self->updateRollOverImage();
        });
}

GWWindowButton::~GWWindowButton() {
    // The observer goes first, so that the notification sent by the release below does not come
    // back to a button being destroyed. Without that release the group would go on counting a
    // pointer that no button holds.
    NotificationCenter::defaultCenter().removeObserver(observer_);
    if (captured_) group()->didReleaseMousePointer();
}

QRect GWWindowButton::imageRect() const {
    return QRect(QPoint((width() - imageSize_.width()) / 2, (height() - imageSize_.height()) / 2), imageSize_);
}

namespace {
void loadNamed(QString& stored, QImage& image, const QString& name, double dpr) {
    if (name == stored && image.devicePixelRatio() == dpr) return;
    stored = name;
    image = GWArtwork::imageNamed(name, dpr);
}
}  // namespace

void GWWindowButton::setActiveImageName(const QString& n) { loadNamed(activeName_, activeImage_, n, devicePixelRatioF()); }
void GWWindowButton::setActiveNotKeyWindowImageName(const QString& n) {
    loadNamed(notKeyName_, notKeyImage_, n, devicePixelRatioF());
}
void GWWindowButton::setInactiveImageName(const QString& n) {
    loadNamed(inactiveName_, inactiveImage_, n, devicePixelRatioF());
}
void GWWindowButton::setRolloverImageName(const QString& n) {
    loadNamed(rolloverName_, rolloverImage_, n, devicePixelRatioF());
}
void GWWindowButton::setPressedImageName(const QString& n) { loadNamed(pressedName_, pressedImage_, n, devicePixelRatioF()); }

void GWWindowButton::followDevicePixelRatio() {
    const double dpr = devicePixelRatioF();
    const std::pair<const QString*, QImage*> images[] = {{&activeName_, &activeImage_},
                                                         {&notKeyName_, &notKeyImage_},
                                                         {&inactiveName_, &inactiveImage_},
                                                         {&rolloverName_, &rolloverImage_},
                                                         {&pressedName_, &pressedImage_}};
    // Copies of a QImage share a cache key, which tells the image that image_ was copied from. It
    // has to be found before the reload, which replaces the images and their keys; afterwards
    // image_ is copied again from the same slot.
    QImage* shown = nullptr;
    for (const auto& [name, image] : images)
        if (!image_.isNull() && image->cacheKey() == image_.cacheKey()) shown = image;
    for (const auto& [name, image] : images)
        if (!name->isEmpty() && image->devicePixelRatio() != dpr) *image = GWArtwork::imageNamed(*name, dpr);
    if (shown) image_ = *shown;
}

void GWWindowButton::setImageNames(const QString& kind) {
    setActiveImageName(GWArtwork::windowButtonImageName(kind, "active"));
    setActiveNotKeyWindowImageName(GWArtwork::windowButtonImageName(kind, "notkey"));
    setInactiveImageName(GWArtwork::windowButtonImageName(kind, "inactive"));
    setRolloverImageName(GWArtwork::windowButtonImageName(kind, "rollover"));
    setPressedImageName(GWArtwork::windowButtonImageName(kind, "pressed"));
    // The setters above only load; this puts one of the new images on show.
    updateImage();
}

void GWWindowButton::setButtonEnabled(bool enabled) {
    enabled_ = enabled;
    updateActiveImage();
}

void GWWindowButton::updateImage() {
    // In a window that is not active the not-key image is used whether the button is enabled or
    // not.
    if (isActiveWindow()) updateActiveImage();
    else {
        image_ = notKeyImage_;
        update();
    }
}

void GWWindowButton::updateActiveImage() {
    image_ = enabled_ ? activeImage_ : inactiveImage_;
    update();
}

void GWWindowButton::updateRollOverImage() {
    // Reached through the group's notification as well, so a button changes along with its
    // neighbours though the pointer is not over it. A disabled one keeps its ordinary image.
    if (group()->shouldDisplayRollOver() && enabled_) {
        image_ = rolloverImage_;
        update();
    } else {
        updateImage();
    }
}

void GWWindowButton::paintEvent(QPaintEvent*) {
    followDevicePixelRatio();  // the window may have moved to a screen of another ratio
    const QImage& img = currentImage();
    if (img.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Shadow: black at alpha 0.25 just under the disc.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 64));
    p.drawEllipse(QRectF(imageRect()).translated(0, 0.8));
    p.drawImage(imageRect(), img);
}

void GWWindowButton::enterEvent(QEnterEvent* e) {
    // captured_ lets a button add at most one to the group's count, and lets the leave take away
    // only what was added. After a reset it is false, so a late leave event does not lower the
    // count a second time.
    if (!captured_) {
        captured_ = true;
        group()->didCaptureMousePointer();
    }
    updateRollOverImage();
    QWidget::enterEvent(e);
}

void GWWindowButton::leaveEvent(QEvent* e) {
    if (captured_) {
        captured_ = false;
        group()->didReleaseMousePointer();
    }
    updateRollOverImage();
    QWidget::leaveEvent(e);
}

void GWWindowButton::mousePressEvent(QMouseEvent* e) {
    // The button acts at mouse-down, in its own window only, and only while enabled: a press in
    // another window at the same place, or on a hidden or disabled button, is not meant for it.
    if (!imageRect().contains(e->position().toPoint()) || !enabled_) return QWidget::mousePressEvent(e);
    pressed_ = true;
    update();
    e->accept();
    // The action comes last and nothing of the button is used after it, because it may close the
    // window the button lives in.
    if (action_) action_(window());
}

void GWWindowButton::mouseReleaseEvent(QMouseEvent*) {
    pressed_ = false;
    update();
}

bool GWWindowButton::event(QEvent* e) {
    const bool handled = QWidget::event(e);
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::WindowDeactivate) updateImage();
    return handled;
}

void GWWindowButton::showEvent(QShowEvent* e) {
    // The window is looked up on each show, as the button may have been moved to another one since
    // it was built. The filter is taken off the old window first, so only the current one is
    // watched.
    if (window() != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window();
        watchedWindow_->installEventFilter(this);
    }
    updateImage();
    QWidget::showEvent(e);
}

bool GWWindowButton::eventFilter(QObject* watched, QEvent* e) {
    if (watched == watchedWindow_ && e->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates s = watchedWindow_->windowState();
        const auto* change = static_cast<QWindowStateChangeEvent*>(e);
        const bool wasFull = change->oldState() & Qt::WindowFullScreen, isFull = s & Qt::WindowFullScreen;
        // No reset when a resize ends: X11 and Wayland report no end of an interactive resize,
        // and the pointer's leaving still releases the capture.
        if ((s & Qt::WindowMinimized) || wasFull != isFull) {
            // Minimizing or switching full screen can take the window from under the pointer
            // without a leave event. The flag is cleared together with the group's count, or the
            // next enter would not be counted.
            captured_ = false;
            group()->resetMouseCaptures();
        }
        if (wasFull != isFull) setVisible(!isFull);
    }
    // The window still has to handle the event itself, so it is never consumed here.
    return false;
}

// ---- bar ----

GWGlintwellTopBarView* GWGlintwellTopBarView::topBarViewWithOwner(QWidget* parent) {
    auto* bar = new GWGlintwellTopBarView(parent);
    bar->configureTopBar();
    bar->setCanMoveWindow(true);
    return bar;
}

GWGlintwellTopBarView::GWGlintwellTopBarView(QWidget* parent) : GWBackgroundView(parent) {
    // No child exists yet at this point. Qt holds back the resize event of a hidden widget until
    // it is shown, so resizeEvent() finds the children in place.
    resize(600, kHeight);
    titleBarButtons_ = new QWidget(this);
    const QSize side(12, 12);
    closeButton_ = new GWWindowButton(side, {}, titleBarButtons_);
    minimizeButton_ = new GWWindowButton(side, {}, titleBarButtons_);
    resizeButton_ = new GWWindowButton(side, {}, titleBarButtons_);
    closeButton_->setImageNames("close");
    minimizeButton_->setImageNames("minimize");
    resizeButton_->setImageNames("zoom");
    closeButton_->setWindowAction([](QWidget* w) { w->close(); });
    minimizeButton_->setWindowAction([](QWidget* w) { w->showMinimized(); });
    resizeButton_->setWindowAction([](QWidget* w) { zoomWindow(w); });
    // Neighbouring pointer areas overlap, so moving along the buttons never drops the count.
    int x = 0;
    for (GWWindowButton* b : {closeButton_, minimizeButton_, resizeButton_}) {
        b->move(x, 0);
        // The step is the image width plus 8 less one margin: for 12-pixel images 20 -
        // kRolloverMargin, against a button width of 12 + 2 * kRolloverMargin. The overlap
        // therefore lasts only while three margins come to more than 8.
        x += b->width() - 2 * GWWindowButton::kRolloverMargin + 8 - GWWindowButton::kRolloverMargin;
    }
    // QRect::right() is one less than x plus width, hence the 1.
    titleBarButtons_->resize(resizeButton_->geometry().right() + 1, closeButton_->height());

    glintwellButton_ = new GWTitleBarButton(this);
    glintwellButton_->commonInit();
    glintwellButton_->setFont(GWFonts::font(GWFonts::kDisplayBlack, 14));
    glintwellButton_->setTitle("Glintwell");
    glintwellButton_->setTextShadow(true);
    glintwellButton_->setAction([this](GWAbstractButton*) { showMenu(); });
    importMoreButton_ = new GWTitleBarButton(this);
    importMoreButton_->commonInit();
    importMoreButton_->setTitle("Import More");
    importMoreButton_->setAction([this](GWAbstractButton*) { onImportMore(); });
    // What the loaded bar does on waking: the title shows.
    showTitle_ = true;
}

void GWGlintwellTopBarView::configureTopBar() {
    setBackgroundColor(QColor());
    importMoreButton_->setVisible(showImportMoreButton_);
}

void GWGlintwellTopBarView::resizeEvent(QResizeEvent* e) {
    GWBackgroundView::resizeEvent(e);
    titleBarButtons_->move(10, (height() - titleBarButtons_->height()) / 2);
    // The size hints are read again on every resize, and the positions depend on them: in a bar
    // 600 wide, a title 80 wide goes to x = 260.
    glintwellButton_->resize(glintwellButton_->sizeHint());
    glintwellButton_->move((width() - glintwellButton_->width()) / 2, (height() - glintwellButton_->height()) / 2);
    importMoreButton_->resize(importMoreButton_->sizeHint());
    importMoreButton_->move(width() - importMoreButton_->width() - 10, (height() - importMoreButton_->height()) / 2);
}

void GWGlintwellTopBarView::setShowImportMoreButton(bool show) {
    importMoreButton_->setVisible(show);
    showImportMoreButton_ = show;
}

void GWGlintwellTopBarView::setShowTitle(bool show) {
    if (show == showTitle_) return;
    showTitle_ = show;
    validateTitleButtonVisibility();
}

void GWGlintwellTopBarView::setHideCloseButton(bool hide) {
    if (hide == hideCloseButton_) return;
    hideCloseButton_ = hide;
    // The buttons were placed once in the constructor, so hiding one leaves its gap and the others
    // do not move.
    closeButton_->setVisible(!hide);
}

void GWGlintwellTopBarView::setHideMinimizeButton(bool hide) {
    if (hide == hideMinimizeButton_) return;
    hideMinimizeButton_ = hide;
    minimizeButton_->setVisible(!hide);
}

void GWGlintwellTopBarView::setHideResizeButton(bool hide) {
    if (hide == hideResizeButton_) return;
    hideResizeButton_ = hide;
    resizeButton_->setVisible(!hide);
}

// The result is in the title button's coordinates, which showMenu() maps to the screen. It may be
// negative: a title 80 wide and a menu 200 wide give x = 40 - 100 = -60.
QPoint GWGlintwellTopBarView::menuPosition(const QSize& menuSize) const {
    // Centred under the title button, 10 points below its lower edge (y = -10 in y-up).
    const QPointF p = ycoord::point({glintwellButton_->width() * 0.5 - menuSize.width() * 0.5, -10.0},
                                    glintwellButton_->height());
    return p.toPoint();
}

void GWGlintwellTopBarView::showMenu() {
    if (!topBarMenu_) return;
    topBarMenu_->popup(glintwellButton_->mapToGlobal(menuPosition(topBarMenu_->sizeHint())));
}

void GWGlintwellTopBarView::onImportMore() {
    // The cast gives null for no delegate or for one of another type, and the click is then
    // ignored.
    if (auto* d = dynamic_cast<GWGlintwellTopBarViewDelegate*>(delegate_.data())) d->didClickImportMoreButton(this);
}

void GWGlintwellTopBarView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && !(e->modifiers() & Qt::ControlModifier)) {
        zoomWindow(window());
        return;
    }
    // Qt sends a double click in place of the second press, so one that does not zoom is handed on
    // as an ordinary press.
    GWBackgroundView::mousePressEvent(e);
}

}  // namespace gw
