/*
 * Builds the widgets the window controller shows for one photo or for several, and wires the
 * gallery to that controller. For a gallery it installs the export panel factory, creates the
 * gallery controller, hands it its photos and delegate, loads it and returns only its view. Later
 * changes of the list arrive through updateGalleryScreen.
 */
#include "screens/GWMainWindowScreens.h"

#include <QPainter>

#include <filesystem>

#include "app/GWPluginController.h"
#include "screens/GWGalleryViewController.h"
#include "screens/GWGlintwellWindowController.h"
#include "screens/export/GWExportViewController.h"
#include "screens/plugin/GWPluginExportViewController.h"
#include "ui/GWFonts.h"

namespace gw {

QWidget* makeSingleImageScreen(GWGlintwellWindowController*, const std::string& path) {
    // Made without a parent, so the caller has to place or delete it.
    return new GWPhotoListScreen(1, {path});
}

QWidget* makeGalleryScreen(GWGlintwellWindowController* controller) {
    // The panel over the grid: plug-in mode's writes the results back through the plug-in
    // controller, the standard one exports to disk.
    QPointer<GWGlintwellWindowController> owner(controller);
    GWGalleryViewController::setExportPanelFactory(
        [owner](GWGalleryViewController* gallery, bool pluginMode) -> std::unique_ptr<GWGalleryExportPanel> {
            // The factory stays set after this call, so it holds the window controller weakly;
            // once that is gone, even plug-in mode gets the standard panel.
            if (pluginMode && owner) {
                auto panel = makeGalleryExportPanel(gallery, GWPluginExportViewController::create(nullptr));
                if (panel) panel->setExportManager(owner->pluginController());
                return panel;
            }
            return makeGalleryExportPanel(gallery, GWExportViewController::create(nullptr));
        });
    // The window controller owns the gallery; the gallery owns its view.
    auto* gallery = new GWGalleryViewController(controller);
    // Photos and delegate are set before the first update, so that it already has both.
    gallery->setDatasource(controller->galleryDatasource());
    gallery->setDelegate(controller);
    gallery->update();
    gallery->viewWillAppear();
    return gallery->view();
}

void updateGalleryScreen(GWGlintwellWindowController* controller, QWidget* screen) {
    // A screen that is not the current gallery's view is left alone.
    if (auto* gallery = controller->galleryViewController(); gallery && gallery->view() == screen) gallery->update();
}

GWPhotoListScreen::GWPhotoListScreen(int64_t mode, std::vector<std::string> paths, QWidget* parent)
    : QWidget(parent), mode_(mode), paths_(std::move(paths)) {}

void GWPhotoListScreen::setPaths(std::vector<std::string> paths) {
    paths_ = std::move(paths);
    update();
}

void GWPhotoListScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(45, 45, 45));
    p.setPen(QColor(255, 255, 255, 200));
    p.setFont(GWFonts::font(GWFonts::kDisplayHeavy, 14));
    int y = 60;
    for (const auto& path : paths_) {
        p.drawText(QRect(24, y, width() - 48, 22), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(std::filesystem::path(path).filename().string()));
        y += 26;
        // Stops near the bottom edge: at height 200 the limit is 170, so names go at 60, 86, 112,
        // 138 and 164, and 190 ends the loop.
        if (y > height() - 30) break;
    }
}

}  // namespace gw
