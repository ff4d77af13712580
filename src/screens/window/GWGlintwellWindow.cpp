#include "screens/window/GWGlintwellWindow.h"

#include <QApplication>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "app/GWApp.h"
#include "screens/window/GWGlintwellWindowAnimator.h"
#include "screens/open/GWOpenViewController.h"
#include "screens/window/GWWindowManagerHints.h"
#include "ui/GWAnimation.h"
#include "ui/GWImageViews.h"
#include "ui/GWTopBar.h"
#include "ui/GWView.h"

namespace gw {

namespace {
constexpr int kFrameAnimationMs = 250;
// How long the platform's resizes rest before the window corrects them.
constexpr int kPlatformResizeSettleMs = 150;
const QString kPlatformResizeTag = QStringLiteral("platformResize");

int roundHalfAway(double v) { return int(std::lround(v)); }

Qt::CursorShape edgeCursor(Qt::Edges edges) {
    const bool h = edges & (Qt::LeftEdge | Qt::RightEdge), v = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (h && v) {
        const bool falling = edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    return h ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

QSize mainScreenSize() {
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().size() : QSize();
}

// A plain container that fills its parent.
QWidget* makeFillingContainer(QWidget* parent) {
    auto* w = new QWidget(parent);
    embedInContainer(w);
    return w;
}
}  // namespace

GWGlintwellWindow::GWGlintwellWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("Glintwell"));
    contentView_ = GWBasicView::create<GWRoundedView>(this);
    embedInContainer(contentView_);
    contentView_->setGeometry(rect());
    dropTarget_ = makeFillingContainer(contentView_);
    vcContainer_ = makeFillingContainer(dropTarget_);
    titlebarContainer_ = new QWidget(dropTarget_);
    titlebarContainer_->setGeometry(0, 0, width(), GWGlintwellTopBarView::kHeight);
    titlebarContainer_->raise();
    compositing_ = new GWCompositingWatch([this](bool) { updateOpaqueShape(); }, this);
    // commonInit: the open screen's size, fixed.
    updateScreenSizeWithMode(GWExportViewMode_Open, std::nullopt, false);
    setGeometry(QRect(pos(), kOpenSize));
    setLimits(kOpenSize, kOpenSize);
    updateRoundedCorners(GWExportViewMode_Open);
    updateTitleBarVisibility(GWExportViewMode_Open);
}

GWGlintwellWindow::~GWGlintwellWindow() = default;

void GWGlintwellWindow::setDropTarget(QWidget* target) {
    if (!target || target == dropTarget_) return;
    target->setParent(contentView_);
    embedInContainer(target);
    target->setGeometry(contentView_->rect());
    vcContainer_->setParent(target);
    titlebarContainer_->setParent(target);
    embedInContainer(vcContainer_);
    vcContainer_->setGeometry(target->rect());
    titlebarContainer_->setGeometry(0, 0, target->width(), GWGlintwellTopBarView::kHeight);
    vcContainer_->show();
    titlebarContainer_->raise();
    titlebarContainer_->setVisible(sizeMode_ != GWExportViewMode_Open);
    delete dropTarget_;
    dropTarget_ = target;
    target->show();
}

// ---- title bar

void replaceEmbeddedView(QWidget* old, QWidget* view, QWidget* container) {
    if (old) old->setParent(nullptr), old->deleteLater();
    if (!view) return;
    view->setParent(container);
    embedInContainer(view);
    view->setGeometry(container->rect());
    view->show();
    container->raise();
}

void GWGlintwellWindow::setTitleBarView(GWGlintwellTopBarView* view) {
    if (view == titleBarView_) return;
    replaceEmbeddedView(titleBarView_, view, titlebarContainer_);
    titleBarView_ = view;
}

bool GWGlintwellWindow::isShowImportMoreButton() const { return titleBarView_ && titleBarView_->showImportMoreButton(); }

void GWGlintwellWindow::setShowImportMoreButton(bool show) {
    if (titleBarView_) titleBarView_->setShowImportMoreButton(show);
}

// The button's own enabled state, the one it draws (dimmed when off) and answers clicks by.
bool GWGlintwellWindow::importMoreButtonEnabled() const {
    return titleBarView_ && titleBarView_->importMoreButton()->buttonEnabled();
}

void GWGlintwellWindow::setImportMoreButtonEnabled(bool enabled) {
    if (titleBarView_) titleBarView_->importMoreButton()->setButtonEnabled(enabled);
}

void GWGlintwellWindow::setTitleBarVisible(bool visible) { titlebarContainer_->setVisible(visible); }

void GWGlintwellWindow::setTopConstrolsVisible(bool visible) {
    titlebarContainer_->setVisible(visible);
    setShowImportMoreButton(visible && !GWApp::isPluginMode());
}

void GWGlintwellWindow::updateTitleBarVisibility(int64_t mode) {
    titlebarContainer_->setVisible(mode != GWExportViewMode_Open);
    if (titlebarContainer_->isVisible()) titlebarContainer_->raise();
}

void GWGlintwellWindow::updateImportMoreButtonVisibility(int64_t mode) {
    setShowImportMoreButton(mode == GWExportViewMode_MultipleView && !GWApp::isPluginMode());
}

void GWGlintwellWindow::updateTopControlsVisibility(int64_t mode) {
    updateImportMoreButtonVisibility(mode);
    updateTitleBarVisibility(mode);
}

GWAnimatableViews GWGlintwellWindow::animatableViews() const {
    GWAnimatableViews views;
    if (titleBarView_) views[kGWGalleryViewControllerCollectionViewKey] = titleBarView_->importMoreButton();
    return views;
}

// ---- size and shape

QSize GWGlintwellWindow::galleryWindowMinSize() const {
    const QScreen* s = screen();
    const QRect visible = s ? s->availableGeometry() : QRect();
    return {std::min(1008, visible.width()), std::min(titlebarContainer_->height() + 724, visible.height())};
}

QSize GWGlintwellWindow::galleryWindowMaxSize() const { return mainScreenSize(); }

void GWGlintwellWindow::setLimits(QSize min, QSize max) {
    // Qt clamps every size to the limits: a minimum above the maximum would push the window
    // past the size it was fitted to.
    min = min.boundedTo(max);
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setMinimumSize(min);
    setMaximumSize(max);
    tellWindowManagerAspectRatio();
}

QSize GWGlintwellWindow::windowSizeForMode(int64_t mode) const {
    if (mode == GWExportViewMode_Open) return kOpenSize;
    if (mode == GWExportViewMode_MultipleView) return galleryWindowMinSize();
    return {};
}

void GWGlintwellWindow::updateScreenSizeWithMode(int64_t mode, std::optional<QPoint> position, bool animated) {
    QSize min, max, size;
    switch (mode) {
        case GWExportViewMode_Open: min = max = size = kOpenSize; break;
        case GWExportViewMode_SingleView: min = max = size = kSingleSize; break;
        case GWExportViewMode_MultipleView:
            min = size = galleryWindowMinSize();
            max = galleryWindowMaxSize();
            break;
        default: return;
    }
    setLimits(min, max);
    setWindowFrame(QRect(position.value_or(centerPointForWindowWithSize(size)), size), animated);
    aspectRatio_ = QSizeF(size);
}

void GWGlintwellWindow::updateWithCurrentSizeMode(bool animated, std::optional<QPoint> position) {
    updateScreenSizeWithMode(sizeMode_, position, animated);
    updateRoundedCorners(sizeMode_);
    updateImportMoreButtonVisibility(sizeMode_);
    updateTitleBarVisibility(sizeMode_);
}

void GWGlintwellWindow::changeSizeMode(int64_t mode, bool animated, std::optional<QPoint> position) {
    setSizeMode(mode);
    updateWithCurrentSizeMode(animated, position);
}

QSize GWGlintwellWindow::maxWindowSizeForImageSize(QSizeF imageSize) {
    return {roundHalfAway(2 * imageSize.width()), roundHalfAway(2 * imageSize.height())};
}

QSize GWGlintwellWindow::fitWindowSizeFromImageSize(QSizeF imageSize) {
    return fitWindowSizeFromImageSize(imageSize, mainScreenSize());
}

QSize GWGlintwellWindow::fitWindowSizeFromImageSize(QSizeF imageSize, QSize mainScreen) {
    if (imageSize.width() <= 0 || imageSize.height() <= 0) return {};
    const double r = imageSize.width() / imageSize.height();
    QSize fit;
    if (r >= 1) {
        const int w = roundHalfAway(mainScreen.width() / 2.5);
        fit = {w, roundHalfAway(w / r)};
    } else {
        const int h = roundHalfAway(mainScreen.height() / 1.5);
        fit = {roundHalfAway(h * r), h};
    }
    return fit.boundedTo(maxWindowSizeForImageSize(imageSize));
}

std::pair<QSize, QSize> GWGlintwellWindow::minMaxSize(QSize fitted, double s, QSizeF imageSize) {
    const double w = fitted.width() / s, h = fitted.height() / s;
    QSizeF min = w / h >= 1 ? QSizeF(std::max(800.0, w), std::max(600.0, h))
                            : QSizeF(std::max(600.0, w), std::max(800.0, h));
    const QSizeF max(std::min(2 * imageSize.width(), fitted.width() * s),
                     std::min(2 * imageSize.height(), fitted.height() * s));
    const QSize maxSize(roundHalfAway(max.width()), roundHalfAway(max.height()));
    return {QSize(roundHalfAway(min.width()), roundHalfAway(min.height())).boundedTo(maxSize), maxSize};
}

void GWGlintwellWindow::updateWithContentSize(QSizeF imageSize, bool animated, std::optional<QPoint> position) {
    updateRoundedCorners(sizeMode_);
    updateImportMoreButtonVisibility(sizeMode_);
    updateTitleBarVisibility(sizeMode_);
    const QSize fitted = fitWindowSizeFromImageSize(imageSize);
    if (fitted.isEmpty()) return;
    auto [min, max] = minMaxSize(fitted, defaultSizeScale_, imageSize);
    // The fit counts the whole screen; the window stays within the part its panels leave.
    const QRect available = screen() ? screen()->availableGeometry() : QRect();
    if (!available.isEmpty() && (max.width() > available.width() || max.height() > available.height()))
        max = max.scaled(available.size(), Qt::KeepAspectRatio);
    // Never narrower nor lower than the controls need, the open screen's room, whatever the
    // photo's shape: a very tall or very wide photo shows whole inside a window of that size.
    const QSize controls = available.isEmpty() ? kOpenSize : kOpenSize.boundedTo(available.size());
    max = max.expandedTo(controls);
    min = min.expandedTo(controls);
    setLimits(min, max);
    const QRect frame(position.value_or(centerPointForWindowWithSize(max)), max);
    aspectRatio_ = QSizeF(max);
    if (animated) {
        QPointer<GWGlintwellWindow> self(this);
        performAfterDelay(this, 100, [self, frame] {
            if (self) self->setWindowFrame(frame, true);
        });
    } else {
        setWindowFrame(frame, false);
    }
}

void GWGlintwellWindow::updateWindowShapeWithCurrentModeAndPreferredSize(QSizeF imageSize, bool animated,
                                                                         std::optional<QPoint> position) {
    updateWithContentSize(imageSize, animated, position);
    updateRoundedCorners(sizeMode_);
}

void GWGlintwellWindow::updateWindowShapeWithCurrentModeAndAnimated(bool animated) {
    updateScreenSizeWithMode(sizeMode_, std::nullopt, animated);
    updateRoundedCorners(sizeMode_);
}

void GWGlintwellWindow::updateRoundedCorners(int64_t mode) {
    if (mode == GWExportViewMode_Open) updateWindowCornersWithRadii(GWSMakeCornerRadii(6, 6, 6, 6));
    else if (mode == GWExportViewMode_SingleView || mode == GWExportViewMode_MultipleView)
        updateWindowCornersWithRadii(GWSMakeCornerRadii(6, 6, 30, 6));
}

void GWGlintwellWindow::updateWindowCornersWithRadii(const GWSCornerRadii& radii) {
    contentView_->setRoundParams({kGWRectCornerAll, radii});
    updateOpaqueShape();
}

void GWGlintwellWindow::updateOpaqueShape() {
    // Without a compositing manager translucent pixels show black: the window takes the shape
    // of what it draws opaque instead (the open screen's drop area; the content's corners).
    if (!compositing_ || compositing_->running()) {
        if (!mask().isEmpty()) clearMask();
        return;
    }
    const int inset = sizeMode_ == GWExportViewMode_Open ? GWOpenView::kSpringMargin : 0;
    const QRectF area = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const QPainterPath shape = GWRoundedView::shapeWithRoundedCornersParams(contentView_->roundParams(), area);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

QPoint GWGlintwellWindow::centerPointForWindowWithSize(QSize size) const {
    const QScreen* s = screen();
    const QRect visible = s ? s->availableGeometry() : QRect();
    return {int((visible.width() - size.width()) * 0.5 + visible.x()),
            int((visible.height() - size.height()) * 0.5 + visible.y())};
}

QRect GWGlintwellWindow::frameInside(QRect frame, QRect available) {
    if (available.isEmpty() || frame.isEmpty()) return frame;
    QSize size = frame.size();
    if (size.width() > available.width() || size.height() > available.height())
        size = size.scaled(available.size(), Qt::KeepAspectRatio);
    const int x = std::clamp(frame.x(), available.left(), available.x() + available.width() - size.width());
    const int y = std::clamp(frame.y(), available.top(), available.y() + available.height() - size.height());
    return {x, y, size.width(), size.height()};
}

QRect GWGlintwellWindow::frameOnScreen(QRect frame) {
    const QScreen* s = QGuiApplication::screenAt(frame.center());
    if (!s) s = screen();
    const QRect fitted = frameInside(frame, s ? s->availableGeometry() : QRect());
    if (fitted.size() != frame.size()) {
        // Qt keeps a frame within the limits: a smaller frame lowers the minimum with it.
        setMinimumSize(minimumSize().boundedTo(fitted.size()));
    }
    return fitted;
}

void GWGlintwellWindow::setWindowFrame(QRect frame, bool animated) {
    frame = frameOnScreen(frame);
    if (!animated || !isVisible()) {
        setGeometry(frame);
        return;
    }
    if (frameAnimation_) frameAnimation_->stop();
    auto* animation = new QPropertyAnimation(this, "geometry", this);
    frameAnimation_ = animation;
    animation->setDuration(kFrameAnimationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setEndValue(frame);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void GWGlintwellWindow::saveCurrentWindowState() {
    saved_ = {sizeMode_, minimumSize(), maximumSize(), aspectRatio_, geometry()};
}

void GWGlintwellWindow::restoreWindowStateAnimated(bool animated) {
    sizeMode_ = saved_.sizeMode;
    updateRoundedCorners(sizeMode_);
    updateImportMoreButtonVisibility(sizeMode_);
    updateTitleBarVisibility(sizeMode_);
    setLimits(saved_.minSize, saved_.maxSize);
    aspectRatio_ = saved_.aspectRatio;
    if (animated) {
        QPointer<GWGlintwellWindow> self(this);
        const QRect frame = saved_.frame;
        performAfterDelay(this, 100, [self, frame] {
            if (self) self->setWindowFrameWithFrameValue(frame);
        });
    } else {
        setGeometry(frameOnScreen(saved_.frame));
    }
}

void GWGlintwellWindow::animateFrame(QRect frame, double duration, std::function<void(double, QRect)> progress,
                                     std::function<void()> completion) {
    if (windowAnimator_) windowAnimator_->deleteLater();
    windowAnimator_ = new GWGlintwellWindowAnimator(this, this);
    QPointer<GWGlintwellWindow> self(this);
    QPointer<GWGlintwellWindowAnimator> animator(windowAnimator_);
    windowAnimator_->animateFrame(frameOnScreen(frame), duration, std::move(progress), [self, animator, completion] {
        if (completion) completion();
        if (self && self->windowAnimator_ == animator) self->windowAnimator_ = nullptr;
        if (animator) animator->deleteLater();
    });
}

// ---- events

void GWGlintwellWindow::closeEvent(QCloseEvent* e) {
    if (shouldClose && !shouldClose()) {
        e->ignore();
        return;
    }
    QWidget::closeEvent(e);
}

void GWGlintwellWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // A size the window set itself; the platform's resizes are met on the platform window.
    if (!e->spontaneous()) {
        rememberAskedSize(e->size());
        tellWindowManagerAspectRatio();
    }
    contentView_->setGeometry(rect());
    dropTarget_->setGeometry(contentView_->rect());
    vcContainer_->setGeometry(dropTarget_->rect());
    titlebarContainer_->setGeometry(0, 0, width(), GWGlintwellTopBarView::kHeight);
    updateOpaqueShape();
}

void GWGlintwellWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    if (!e->spontaneous()) tellWindowManagerAspectRatio();
}

void GWGlintwellWindow::tellWindowManagerAspectRatio() {
    // The toolkit writes the window manager's hints anew, without a ratio, with each geometry
    // change of its own: the ratio is told again once the window's own frames rest (while they
    // animate, the window manager would bend them to it).
    if (aspectHintPending_) return;
    aspectHintPending_ = true;
    QTimer::singleShot(0, this, [this] {
        aspectHintPending_ = false;
        if (frameAnimation_ && frameAnimation_->state() == QAbstractAnimation::Running) return;
        if (windowAnimator_ || !windowHandle()) return;
        setWindowManagerAspectRatio(windowHandle(), aspectRatio_);
    });
}

void GWGlintwellWindow::mousePressEvent(QMouseEvent* e) {
    // Presses that no child takes land here: the title bar's in every mode, the window's
    // background where the mode lets it move.
    const bool onTitleBar = titleBarView_ && titlebarContainer_->isVisible() &&
                            e->position().y() < titlebarContainer_->geometry().bottom() + 1;
    if (e->button() == Qt::LeftButton && (onTitleBar || isMovableByWindowBackground())) {
        startMoveWithPress(e);
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

void GWGlintwellWindow::startMoveWithPress(QMouseEvent* press) {
    // The platform's move starts once the pointer is dragged: asked for at the press, a click
    // whose release reaches the window manager first leaves the window following the pointer.
    pendingMove_ = {true, press->globalPosition()};
}

void GWGlintwellWindow::beginPendingMove() {
    const QPointF pressGlobal = pendingMove_.pressGlobal;
    pendingMove_ = {};
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    drag_ = {true, {}, pressGlobal, geometry()};
}

void GWGlintwellWindow::startResizeWithPress(QMouseEvent* press, Qt::Edges edges) {
    if (!windowHandle() || !windowHandle()->startSystemResize(edges))
        drag_ = {true, edges, press->globalPosition(), geometry()};
}

GWPointerHandle* GWGlintwellWindow::pointerHandleAt(QPointF p) const {
    for (QWidget* w = childAt(p.toPoint()); w && w != this; w = w->parentWidget())
        if (auto* handle = dynamic_cast<GWPointerHandle*>(w); handle && handle->grabsPointerAt(w->mapFrom(this, p)))
            return handle;
    return nullptr;
}

Qt::Edges GWGlintwellWindow::resizeEdgesAt(QPointF p) const {
    if (isMaximized() || isFullScreen() || pointerHandleAt(p)) return {};
    Qt::Edges edges;
    const bool wide = minimumWidth() < maximumWidth(), tall = minimumHeight() < maximumHeight();
    if (wide && p.x() < kResizeMargin) edges |= Qt::LeftEdge;
    if (wide && p.x() >= width() - kResizeMargin) edges |= Qt::RightEdge;
    if (tall && p.y() < kResizeMargin) edges |= Qt::TopEdge;
    if (tall && p.y() >= height() - kResizeMargin) edges |= Qt::BottomEdge;
    return edges;
}

QRect GWGlintwellWindow::resizedFrame(QRect start, Qt::Edges edges, QPoint delta) const {
    const QSize min = minimumSize(), max = maximumSize();
    double w = start.width(), h = start.height();
    if (edges & Qt::LeftEdge) w -= delta.x();
    if (edges & Qt::RightEdge) w += delta.x();
    if (edges & Qt::TopEdge) h -= delta.y();
    if (edges & Qt::BottomEdge) h += delta.y();
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge), vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (aspectRatio_.width() > 0 && aspectRatio_.height() > 0) {
        const double r = aspectRatio_.width() / aspectRatio_.height();
        // A corner follows the side that moved further; one side drags the other along.
        if (horizontal && (!vertical || std::abs(w - start.width()) >= std::abs(h - start.height()) * r)) h = w / r;
        else w = h * r;
        // The widths whose height at this ratio also fits.
        const double low = std::max<double>(min.width(), min.height() * r);
        const double high = std::min<double>(max.width(), max.height() * r);
        if (low > high) return start;
        w = std::clamp(w, low, high);
        h = w / r;
    } else {
        w = std::clamp<double>(w, min.width(), max.width());
        h = std::clamp<double>(h, min.height(), max.height());
    }
    const QSize size(roundHalfAway(w), roundHalfAway(h));
    QRect frame(start.topLeft(), size);
    // The edges across from the dragged ones stay put.
    if (edges & Qt::LeftEdge) frame.moveRight(start.right());
    if (edges & Qt::TopEdge) frame.moveBottom(start.bottom());
    if (!horizontal && vertical) frame.moveLeft(start.left() + (start.width() - size.width()) / 2);
    if (horizontal && !vertical) frame.moveTop(start.top() + (start.height() - size.height()) / 2);
    return frame;
}

void GWGlintwellWindow::rememberAskedSize(QSize size) {
    if (askedSizes_.size() == kAskedSizesKept) askedSizes_.pop_front();
    askedSizes_.push_back(size);
}

bool GWGlintwellWindow::confirmsAskedSize(QSize size) {
    const auto asked = std::find(askedSizes_.begin(), askedSizes_.end(), size);
    if (asked == askedSizes_.end()) return false;
    // The platform answers in order: the sizes asked before this one are answered or dropped.
    askedSizes_.erase(askedSizes_.begin(), asked + 1);
    if (size == correction_.to) correction_.confirmed = true;
    return true;
}

void GWGlintwellWindow::platformResized(QSize oldSize) {
    // A window manager resizing interactively sends a step per pointer move, each from its own
    // start: the window lets the steps settle, then corrects once from its size before them.
    if (!hasDelayedCalls(this, kPlatformResizeTag)) platformResizeBase_ = oldSize;
    cancelDelayedCalls(this, kPlatformResizeTag);
    performAfterDelay(this, kPlatformResizeSettleMs, [this] { keepModeShapeAfterPlatformResize(); }, kPlatformResizeTag);
}

void GWGlintwellWindow::keepModeShapeAfterPlatformResize() {
    if (aspectRatio_.isEmpty() || isMaximized() || isFullScreen()) return;
    // While our own frames animate, the platform's sizes are theirs.
    if (frameAnimation_ && frameAnimation_->state() == QAbstractAnimation::Running) return;
    if (windowAnimator_) return;
    const QSize resized = size();
    // The platform gave this size back to our correction of it: it insists, and keeps it.
    if (!correction_.confirmed && resized == correction_.from) return;
    // A window manager resizing interactively goes on from its own size, not from our
    // correction of it (it keeps the side the pointer does not move at its start).
    const QSize oldSize = platformResizeBase_ == correction_.to ? correction_.from : platformResizeBase_;
    const QSize min = minimumSize(), max = maximumSize();
    const double r = aspectRatio_.width() / aspectRatio_.height();
    const bool withinLimits = resized.width() >= min.width() && resized.height() >= min.height() &&
                              resized.width() <= max.width() && resized.height() <= max.height();
    // A window manager keeping the ratio itself rounds one side its own way.
    if (withinLimits && (std::abs(resized.height() - resized.width() / r) < 1 ||
                         std::abs(resized.width() - resized.height() * r) < 1))
        return;
    // The side that moved further leads; the top-left corner stays.
    const QPoint delta(resized.width() - oldSize.width(), resized.height() - oldSize.height());
    const QRect kept = resizedFrame(QRect(pos(), oldSize), Qt::RightEdge | Qt::BottomEdge, delta);
    if (kept.size() == resized) return;
    correction_ = {resized, kept.size(), false};
    // Asked of the platform window, which the widget follows once it is granted: a window
    // manager that refuses it (in the middle of its own resize) leaves the two of one size.
    rememberAskedSize(kept.size());
    windowHandle()->resize(kept.size());
    tellWindowManagerAspectRatio();
}

void GWGlintwellWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (windowHandle() && windowHandle() != filteredHandle_) {
        windowHandle()->installEventFilter(this);
        filteredHandle_ = windowHandle();
    }
    tellWindowManagerAspectRatio();
}

bool GWGlintwellWindow::eventFilter(QObject* watched, QEvent* e) {
    if (watched != filteredHandle_) return QWidget::eventFilter(watched, e);
    switch (e->type()) {
        case QEvent::Resize: {
            // The platform window's size changed: the confirmation of a size the window asked
            // for, or the platform's own resize (a window manager's frame, keys or edge drag),
            // which gets the mode's ratio, minimum and maximum back. The widget follows after.
            auto* re = static_cast<QResizeEvent*>(e);
            if (re->oldSize().isValid() && !confirmsAskedSize(re->size())) platformResized(re->oldSize());
            return false;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto* me = static_cast<QMouseEvent*>(e);
            if (me->button() == Qt::LeftButton) {
                if (GWPointerHandle* handle = pointerHandleAt(me->position())) {
                    handleDrag_ = dynamic_cast<QWidget*>(handle);
                    handle->pointerPressed(me);
                    return true;
                }
            }
            if (e->type() == QEvent::MouseButtonDblClick) return false;
            const Qt::Edges edges = me->button() == Qt::LeftButton ? resizeEdgesAt(me->position()) : Qt::Edges();
            if (!edges) return false;
            startResizeWithPress(me, edges);
            return true;
        }
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(e);
            if (handleDrag_) {
                if (auto* handle = dynamic_cast<GWPointerHandle*>(handleDrag_.data())) handle->pointerDragged(me);
                return true;
            }
            if (pendingMove_.active && (me->buttons() & Qt::LeftButton) &&
                (me->globalPosition() - pendingMove_.pressGlobal).manhattanLength() >= QApplication::startDragDistance())
                beginPendingMove();
            if (!drag_.active) {
                const Qt::Edges edges = me->buttons() ? Qt::Edges() : resizeEdgesAt(me->position());
                if (!me->buttons() && pointerHandleAt(me->position())) {
                    setCursor(Qt::SizeHorCursor);
                    return false;
                }
                // The window's own cursor, which the children under the pointer show as theirs:
                // set on the platform window, the next child entered would put the arrow back.
                if (edges) setCursor(edgeCursor(edges));
                else if (testAttribute(Qt::WA_SetCursor)) unsetCursor();
                return false;
            }
            const QPoint delta = (me->globalPosition() - drag_.pressGlobal).toPoint();
            if (drag_.edges) setGeometry(resizedFrame(drag_.startFrame, drag_.edges, delta));
            else move(drag_.startFrame.topLeft() + delta);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            if (handleDrag_) {
                handleDrag_ = nullptr;
                return true;
            }
            // A move began with a child's press: the release goes on and ends its grab.
            const bool resize = drag_.active && drag_.edges;
            drag_ = {};
            pendingMove_ = {};
            return resize;
        }
        default: return false;
    }
}

}  // namespace gw
