#pragma once
// The quick preview: a floating window over the gallery that shows one of the selected
// photos large (a fresh single-photo screen per photo), grows out of the photo's cell,
// shrinks back into it, steps through the selection and fits itself to each photo.
#include <QAction>
#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace gw {

class GWGlintwellTopBarView;
class GWRoundedView;
class GWQuickPreviewWindowController;

class GWQuickPreviewWindowControllerDelegate {
public:
    virtual ~GWQuickPreviewWindowControllerDelegate() = default;
    virtual void quickPreviewWillShow(GWQuickPreviewWindowController*) {}
    virtual void quickPreviewWillHide(GWQuickPreviewWindowController*) {}
    virtual void quickPreviewClickStartOverMenuItem(GWQuickPreviewWindowController*) {}
};

// What the preview needs of the single-photo screen it hosts.
class GWQuickPreviewSingleImageScreen {
public:
    virtual ~GWQuickPreviewSingleImageScreen() = default;
    virtual QWidget* view() = 0;
    virtual void cancelStateTransition() {}
    virtual void updateWithOriginalImagePath(const std::string& path) = 0;
    virtual void updateWithProcessedImagePath(const std::string& path) = 0;
};
// Makes the screen; hideExportButton is YES in plug-in mode (no export controls).
using GWQuickPreviewScreenFactory = std::function<std::unique_ptr<GWQuickPreviewSingleImageScreen>(bool hideExportButton)>;

// The preview's window: frameless, transparent around its rounded content, a tool window
// of the gallery's window (above it, behind other applications).
class GWQuickPreviewWindow : public QWidget {
    Q_OBJECT
public:
    explicit GWQuickPreviewWindow(QWidget* parent = nullptr);
    GWRoundedView* roundedContentView() const { return content_; }
    std::function<void()> onWillClose;
    std::function<void()> onLayout;

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    GWRoundedView* content_ = nullptr;
};

class GWQuickPreviewWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr double kMaxPreviewSide = 2000;
    // The default frame animation of the window (0.25 s).
    static constexpr int kFrameAnimationMs = 250;

    // owner: the gallery's window, which the preview floats over (may be null).
    explicit GWQuickPreviewWindowController(QWidget* owner = nullptr);
    ~GWQuickPreviewWindowController() override;

    // The single-photo screen each photo is shown in (the main window's screens set it);
    // without one the window has no photo to show.
    static void setSingleImageScreenFactory(GWQuickPreviewScreenFactory factory);

    GWQuickPreviewWindow* window() const { return window_; }
    bool animatesResize() const { return animatesResize_; }
    bool hidden() const { return hidden_; }
    void setDelegate(GWQuickPreviewWindowControllerDelegate* d) { delegate_ = d; }
    GWQuickPreviewWindowControllerDelegate* delegate() const { return delegate_; }
    const std::vector<std::string>& imagePaths() const { return imagePaths_; }
    void setImagePaths(const std::vector<std::string>& paths) { imagePaths_ = paths; }
    int64_t selectedIdx() const { return selectedIdx_; }
    void setSelectedIdx(int64_t index);
    QWidget* contentView() const { return contentView_; }
    QWidget* titleBarContainer() const { return titleBarContainer_; }
    GWGlintwellTopBarView* titleBar();
    // Null without a screen factory.
    GWQuickPreviewSingleImageScreen* singleImageViewController();

    // The path at the index; empty when the index lies outside the list.
    std::string selectedPath() const;
    // The photo's size fitted into 2000 x 2000; zero without a photo.
    Size selectedImageSize() const;

    // Grows from the cell to the middle of the screen the cell is on, wherever the gallery's
    // window stands.
    void showFromRect(const QRect& screenRect, QWidget* appWindow);
    void hideToRect(const QRect& screenRect);
    void changeImagePaths(const std::vector<std::string>& paths);
    void showNextImage() { setSelectedIdx(selectedIdx_ + 1); }
    void showPrevImage() { setSelectedIdx(selectedIdx_ - 1); }
    // The Start Over command while the preview is the active window.
    Q_INVOKABLE void onStartOverMenuItem(QAction* item = nullptr);

    // The target frame for a photo of that size: the single-photo window's size
    // (GWGlintwellWindow::fitWindowSizeFromImageSize), keeping the current centre, or
    // centred on the screen.
    QRect windowFrameForImageSize(Size imageSize, bool centerOnScreen) const;

private:
    void windowDidLoad();
    void configureWindow();
    void configureViews();
    void embedScreen();
    void onWindowWillClose();
    void refreshSingleImagePreviewShowWindowAtCenter(bool center);
    void reconfigureSingleViewController();
    void updateWindowFromRect(const QRect& from, const QRect& to);
    void cancelShownProcessing();

    QPointer<GWQuickPreviewWindow> window_;
    bool animatesResize_ = false;
    bool hidden_ = true;
    GWQuickPreviewWindowControllerDelegate* delegate_ = nullptr;
    std::vector<std::string> imagePaths_;
    int64_t selectedIdx_ = 0;
    QPointer<QWidget> contentView_;
    QPointer<QWidget> titleBarContainer_;
    QPointer<GWGlintwellTopBarView> titleBar_;
    std::unique_ptr<GWQuickPreviewSingleImageScreen> singleImageViewController_;
    QPointer<QPropertyAnimation> frameAnimation_;
};

}  // namespace gw
