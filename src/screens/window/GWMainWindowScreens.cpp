/*
 * Builds the screens the main window controller shows for a single photo and for the gallery, and
 * the quick preview's screen from the same single-photo classes. In plug-in mode the plug-in
 * variants are used and given the controller's plug-in controller. A single-photo screen gets its
 * original at once, but its processed photo waits for the controller's screenPresented signal. The
 * gallery's export panel and quick preview are reached through static factories, set before the
 * gallery is created.
 */
#include "screens/window/GWMainWindowScreens.h"

#include <memory>

#include "app/GWApp.h"
#include "app/GWPluginController.h"
#include "screens/gallery/GWGalleryViewController.h"
#include "screens/window/GWGlintwellWindowController.h"
#include "screens/export/GWExportSingleImageViewController.h"
#include "screens/export/GWExportViewController.h"
#include "screens/plugin/GWPluginExportViewController.h"
#include "screens/plugin/GWPluginSingleImageViewController.h"

namespace gw {

namespace {

// The single-photo screen as the quick preview's screen; the preview drops it per photo.
class GWQuickPreviewExportScreen : public GWQuickPreviewSingleImageScreen {
public:
    explicit GWQuickPreviewExportScreen(GWExportSingleImageViewController* screen) : screen_(screen) {}
    ~GWQuickPreviewExportScreen() override {
        // Deletion waits for the event loop, so a call still running inside the screen can return
        // first.
        if (screen_) screen_->deleteLater();
    }
    QWidget* view() override { return screen_; }
    void cancelStateTransition() override {
        if (screen_) screen_->cancelStateTransition();
    }
    void updateWithOriginalImagePath(const std::string& path) override {
        if (screen_) screen_->updateWithOriginalImagePath(path);
    }
    void updateWithProcessedImagePath(const std::string& path) override {
        if (screen_) screen_->updateWithProcessedImagePath(path);
    }

private:
    // Turns null if the screen is destroyed elsewhere, such as by a parent widget; hence the test
    // before each use, and view() then answers null.
    QPointer<GWExportSingleImageViewController> screen_;
};

}  // namespace

// The flag alone picks the class here, not GWApp::isPluginMode(). The plug-in screen starts with a
// null image because the photo arrives later by path.
std::unique_ptr<GWQuickPreviewSingleImageScreen> makeQuickPreviewScreen(bool hideExportButton) {
    GWExportSingleImageViewController* screen =
        hideExportButton ? GWPluginSingleImageViewController::initWithOriginalImage(QImage(), true)
                         : GWExportSingleImageViewController::initWithOriginalImage();
    return std::make_unique<GWQuickPreviewExportScreen>(screen);
}

QWidget* makeSingleImageScreen(GWGlintwellWindowController* controller, const std::string& path) {
    GWExportSingleImageViewController* screen =
        GWApp::isPluginMode()
            ? GWPluginSingleImageViewController::initWithOriginalImage(QImage(), controller->pluginController())
            : GWExportSingleImageViewController::initWithOriginalImage();
    screen->updateWithOriginalImagePath(path);
    // Processing starts once the screen is shown, with the photo the window animates (the
    // gallery's survivor while it deletes the others).
    auto connection = std::make_shared<QMetaObject::Connection>();
    QPointer<GWGlintwellWindowController> owner(controller);
    *connection = QObject::connect(controller, &GWGlintwellWindowController::screenPresented, screen,
                                   [screen, owner, connection](int64_t) {
                                       // The signal follows every screen swap, so swaps to other
                                       // screens are skipped and the connection stays until this
                                       // one is current.
                                       if (!owner || owner->currentVC() != screen) return;
                                       // One-shot: cut before processing starts, so presenting the
                                       // screen again does not process twice. The handle sits in a
                                       // shared_ptr because the lambda is built before connect()
                                       // returns it.
                                       QObject::disconnect(*connection);
                                       const auto paths = owner->tempAnimationPaths();
                                       if (!paths.empty()) screen->updateWithProcessedImagePath(paths.front());
                                   });
    return screen;
}

QWidget* makeGalleryScreen(GWGlintwellWindowController* controller) {
    // The panel over the grid: plug-in mode's writes the results back through the plug-in
    // controller, the standard one exports to disk.
    QPointer<GWGlintwellWindowController> owner(controller);
    GWGalleryViewController::setExportPanelFactory(
        [owner](GWGalleryViewController* gallery, bool pluginMode) -> std::unique_ptr<GWGalleryExportPanel> {
            // The factory can outlive the controller, so it holds it weakly; once that is gone,
            // even plug-in mode gets the standard panel.
            if (pluginMode && owner) {
                auto panel = makeGalleryExportPanel(gallery, GWPluginExportViewController::create(nullptr));
                if (panel) panel->setExportManager(owner->pluginController());
                return panel;
            }
            return makeGalleryExportPanel(gallery, GWExportViewController::create(nullptr));
        });
    // The quick preview shows each photo on the single-photo screen.
    GWQuickPreviewWindowController::setSingleImageScreenFactory(makeQuickPreviewScreen);
    // The window controller owns the gallery; the gallery owns its view.
    auto* gallery = new GWGalleryViewController(controller);
    gallery->setDatasource(controller->galleryDatasource());
    gallery->setDelegate(controller);
    gallery->update();
    gallery->viewWillAppear();
    return gallery->view();
}

// Does nothing unless the given screen is the view of the gallery now showing;
// galleryViewController() is null outside mode 2.
void updateGalleryScreen(GWGlintwellWindowController* controller, QWidget* screen) {
    if (auto* gallery = controller->galleryViewController(); gallery && gallery->view() == screen) gallery->update();
}

}  // namespace gw
