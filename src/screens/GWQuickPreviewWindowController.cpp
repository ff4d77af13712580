/*
 * Runs a floating photo preview: a frameless window, a title bar laid over the photo and a screen
 * object made afresh for each photo. Showing, stepping and replacing the list all lead to one
 * refresh, which rebuilds the screen for the selected path and then animates the window to a frame
 * computed from the photo's size. The list and the index decide what is shown, and the animation
 * flag holds back index changes while the window is moving. A screen factory has to be set before
 * a photo can appear.
 */
#include "screens/GWQuickPreviewWindowController.h"

#include <algorithm>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include <filesystem>

#include "app/GWApp.h"
#include "app/GWPhotoSizes.h"
#include "image/GWImageUtils.h"
#include "screens/GWMenuController.h"
#include "screens/window/GWGlintwellWindow.h"
#include "ui/GWTopBar.h"

namespace gw {

namespace {

// A function-local static is built on first use, so the factory can be set at any point of
// start-up. The returned reference lets the setter replace it.
GWQuickPreviewScreenFactory& screenFactory() {
    static GWQuickPreviewScreenFactory factory;
    return factory;
}

}  // namespace

// ---- window ----

GWQuickPreviewWindow::GWQuickPreviewWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
    // Without a translucent background the area outside the rounded corners would be painted as a
    // solid rectangle.
    setAttribute(Qt::WA_TranslucentBackground);
    content_ = GWBasicView::create<GWRoundedView>(this);
    content_->setGeometry(rect());
}

// The callback runs before the base class handles the event, so the window is still on screen when
// the listener hears of it. Closing only hides the window, which can be shown again.
void GWQuickPreviewWindow::closeEvent(QCloseEvent* e) {
    if (onWillClose) onWillClose();
    QWidget::closeEvent(e);
}

// The content is resized first, then onLayout places whatever depends on the window's width.
void GWQuickPreviewWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    content_->setGeometry(rect());
    if (onLayout) onLayout();
}

// ---- controller ----

GWQuickPreviewWindowController::GWQuickPreviewWindowController(QWidget* owner) {
    window_ = new GWQuickPreviewWindow(owner);
    windowDidLoad();
}

// The order matters: the animation stops before its target goes, and the screen is released while
// the window that holds its view still exists. The owner widget may already have deleted the
// window, hence the check. The close callback captures this, so it is dropped first.
GWQuickPreviewWindowController::~GWQuickPreviewWindowController() {
    if (frameAnimation_) frameAnimation_->stop();
    if (singleImageViewController_) singleImageViewController_->cancelStateTransition();
    singleImageViewController_.reset();
    if (window_) {
        window_->onWillClose = nullptr;
        delete window_.data();
    }
}

void GWQuickPreviewWindowController::setSingleImageScreenFactory(GWQuickPreviewScreenFactory factory) {
    screenFactory() = std::move(factory);
}

void GWQuickPreviewWindowController::windowDidLoad() {
    configureWindow();
    configureViews();
    // A closed window is a hidden preview, whoever closed it.
    window_->onWillClose = [this] { onWindowWillClose(); };
    // Registers this object for menu actions while the preview is active; onStartOverMenuItem is
    // then found by its name.
    GWMenuController::setWindowController(window_, this);
    hidden_ = true;
}

void GWQuickPreviewWindowController::configureWindow() {
    // The corners of the main window in its single-photo and gallery modes.
    window_->roundedContentView()->setRoundParams({kGWRectCornerAll, GWSMakeCornerRadii(6, 6, 30, 6)});
    window_->roundedContentView()->setBackgroundColor(QColor(45, 45, 45));
    window_->resize(400, 300);
}

void GWQuickPreviewWindowController::configureViews() {
    QWidget* root = window_->roundedContentView();
    contentView_ = new QWidget(root);
    embedInContainer(contentView_);
    contentView_->setGeometry(root->rect());
    titleBarContainer_ = new QWidget(root);
    // The title bar runs along the top over the photo.
    window_->onLayout = [this] {
        if (titleBarContainer_) titleBarContainer_->setGeometry(0, 0, window_->width(), GWGlintwellTopBarView::kHeight);
    };
    // Called once by hand, because the bar below takes its size from the container before any
    // resize event has reached the hook.
    window_->onLayout();
    GWGlintwellTopBarView* bar = titleBar();
    bar->setParent(titleBarContainer_);
    embedInContainer(bar);
    bar->setGeometry(titleBarContainer_->rect());
    embedScreen();
}

void GWQuickPreviewWindowController::embedScreen() {
    // Without a screen factory the window shows its title bar over an empty photo area.
    if (auto* screen = singleImageViewController(); screen && screen->view()) {
        QWidget* v = screen->view();
        v->setParent(contentView_);
        embedInContainer(v);
        v->setGeometry(contentView_->rect());
        v->show();
    }
    // The container is a sibling of the content view, so raising it keeps the bar above the photo.
    titleBarContainer_->raise();
}

GWGlintwellTopBarView* GWQuickPreviewWindowController::titleBar() {
    if (!titleBar_) {
        titleBar_ = GWGlintwellTopBarView::topBarViewWithOwner(nullptr);
        titleBar_->setShowTitle(false);
        titleBar_->setHideResizeButton(true);
        titleBar_->setHideMinimizeButton(true);
    }
    return titleBar_;
}

// Made on demand and kept until reconfigureSingleViewController drops it. When no screen results,
// the next call tries again.
GWQuickPreviewSingleImageScreen* GWQuickPreviewWindowController::singleImageViewController() {
    if (!singleImageViewController_) {
        const bool plugin = GWApp::isPluginMode();
        if (screenFactory()) singleImageViewController_ = screenFactory()(plugin);
    }
    return singleImageViewController_.get();
}

std::string GWQuickPreviewWindowController::selectedPath() const {
    // setImagePaths replaces the list without touching the index, so the index can lie past the
    // end.
    if (selectedIdx_ < 0 || selectedIdx_ >= int64_t(imagePaths_.size())) return {};
    return imagePaths_[size_t(selectedIdx_)];
}

Size GWQuickPreviewWindowController::selectedImageSize() const {
    const std::string path = selectedPath();
    if (path.empty()) return {};
    return imageSize(GWPhotoSizes::knownSizeForPath(path), {kMaxPreviewSide, kMaxPreviewSide});
}

void GWQuickPreviewWindowController::onWindowWillClose() {
    if (delegate_) delegate_->quickPreviewWillHide(this);
    hidden_ = true;
}

// The window is first put on the cell's rectangle, because the refresh takes the current geometry
// as the start of the growth. While a frame animation runs, the call only brings the window to the
// front.
void GWQuickPreviewWindowController::showFromRect(const QRect& screenRect, QWidget*) {
    if (delegate_) delegate_->quickPreviewWillShow(this);
    window_->show();
    window_->raise();
    window_->activateWindow();
    if (animatesResize_) return;
    window_->setGeometry(screenRect);
    refreshSingleImagePreviewShowWindowAtCenter(true);
    hidden_ = false;
}

void GWQuickPreviewWindowController::hideToRect(const QRect& screenRect) {
    if (delegate_) delegate_->quickPreviewWillHide(this);
    updateWindowFromRect(window_->geometry(), screenRect);
    // The window closes at once; the shrink runs on the closed window.
    window_->close();
    hidden_ = true;
}

void GWQuickPreviewWindowController::cancelShownProcessing() {
    const std::string shown = selectedPath();
    if (!shown.empty()) GWApp::processManager()->cancelProcessingWithPath(shown);
}

// An equal list changes nothing and keeps the selection. Otherwise processing is cancelled before
// the list is replaced, since the path to cancel is looked up in the old list.
void GWQuickPreviewWindowController::changeImagePaths(const std::vector<std::string>& paths) {
    if (paths == imagePaths_) return;
    cancelShownProcessing();
    imagePaths_ = paths;
    selectedIdx_ = 0;
    refreshSingleImagePreviewShowWindowAtCenter(false);
}

void GWQuickPreviewWindowController::setSelectedIdx(int64_t index) {
    if (animatesResize_ || index == selectedIdx_) return;
    cancelShownProcessing();
    const int64_t count = int64_t(imagePaths_.size());
    // Steps wrap around: with three photos, going on from 2 gives 3, which becomes 0, and going
    // back from 0 gives -1, which becomes 2.
    if (index < 0) index = count - 1;
    else if (index > count - 1) index = 0;
    selectedIdx_ = index;
    refreshSingleImagePreviewShowWindowAtCenter(false);
}

void GWQuickPreviewWindowController::onStartOverMenuItem(QAction*) {
    if (delegate_) delegate_->quickPreviewClickStartOverMenuItem(this);
}

// Drops the old screen, its view hidden and detached first, so that embedScreen finds none and has
// a new one made for the selected photo.
void GWQuickPreviewWindowController::reconfigureSingleViewController() {
    if (singleImageViewController_) {
        singleImageViewController_->cancelStateTransition();
        if (QWidget* v = singleImageViewController_->view()) {
            v->hide();
            v->setParent(nullptr);
        }
        singleImageViewController_.reset();
    }
    embedScreen();
    auto* screen = singleImageViewController();
    const std::string path = selectedPath();
    GWRunNoAnimationBlock([&] {
        window_->setWindowTitle(QString::fromStdString(std::filesystem::path(path).filename().string()));
        if (!screen) return;
        screen->updateWithOriginalImagePath(path);
        screen->updateWithProcessedImagePath(path);
    });
}

void GWQuickPreviewWindowController::refreshSingleImagePreviewShowWindowAtCenter(bool center) {
    if (imagePaths_.empty()) return;
    reconfigureSingleViewController();
    updateWindowFromRect(window_->geometry(), windowFrameForImageSize(selectedImageSize(), center));
}

QRect GWQuickPreviewWindowController::windowFrameForImageSize(Size imageSize, bool centerOnScreen) const {
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 1440, 900);
    const QRect current = window_->geometry();
    // The main window's size for that photo alone.
    QSize size = GWGlintwellWindow::fitWindowSizeFromImageSize(QSizeF(imageSize.width, imageSize.height));
    // A photo whose size cannot be read keeps the window's size.
    if (size.isEmpty()) size = current.size();
    QRect frame(QPoint(0, 0), size);
    if (centerOnScreen) {
        // For an 800 x 600 window on a 1440 x 900 screen at the origin, the corner is 720 - 400 =
        // 320 and 450 - 300 = 150.
        frame.moveTopLeft(QPoint(screenRect.x() + screenRect.width() / 2 - size.width() / 2,
                                 screenRect.y() + screenRect.height() / 2 - size.height() / 2));
    } else {
        frame.moveCenter(current.center());
    }
    return frame;
}

// A new animation replaces a running one, and the flag stays set until the latest one finishes.
void GWQuickPreviewWindowController::updateWindowFromRect(const QRect& from, const QRect& to) {
    if (frameAnimation_) frameAnimation_->stop();
    window_->setGeometry(from);
    animatesResize_ = true;
    auto* animation = new QPropertyAnimation(window_, "geometry", this);
    animation->setDuration(kFrameAnimationMs);
    animation->setStartValue(from);
    animation->setEndValue(to);
    frameAnimation_ = animation;
    QPointer<QPropertyAnimation> weak(animation);
    connect(animation, &QPropertyAnimation::finished, this, [this, weak] {
        // Only the current animation may clear the flag; one that has been replaced must not.
        if (frameAnimation_ == weak) animatesResize_ = false;
    });
    // The animation deletes itself once stopped, and the QPointer then becomes null.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace gw
