#include "screens/GWMainWindowScreens.h"

#include <QPainter>

#include <filesystem>
#include <memory>

#include "app/GWApp.h"
#include "screens/GWGlintwellWindowController.h"
#include "screens/export/GWExportSingleImageViewController.h"
#include "screens/plugin/GWPluginSingleImageViewController.h"
#include "ui/GWFonts.h"

namespace gw {

QWidget* makeSingleImageScreen(GWGlintwellWindowController* controller, const std::string& path) {
    GWExportSingleImageViewController* screen =
        GWApp::isPluginMode()
            ? GWPluginSingleImageViewController::initWithOriginalImage(QImage(), std::shared_ptr<GWExportManagable>())
            : GWExportSingleImageViewController::initWithOriginalImage();
    screen->updateWithOriginalImagePath(path);
    // Processing starts once the screen is shown, with the photo the window animates (the
    // gallery's survivor while it deletes the others).
    auto connection = std::make_shared<QMetaObject::Connection>();
    QPointer<GWGlintwellWindowController> owner(controller);
    *connection = QObject::connect(controller, &GWGlintwellWindowController::screenPresented, screen,
                                   [screen, owner, connection](int64_t) {
                                       if (!owner || owner->currentVC() != screen) return;
                                       QObject::disconnect(*connection);
                                       const auto paths = owner->tempAnimationPaths();
                                       if (!paths.empty()) screen->updateWithProcessedImagePath(paths.front());
                                   });
    return screen;
}

QWidget* makeGalleryScreen(GWGlintwellWindowController* controller) {
    return new GWPhotoListScreen(2, controller->imagesPaths());
}

void updateGalleryScreen(GWGlintwellWindowController* controller, QWidget* screen) {
    if (auto* list = qobject_cast<GWPhotoListScreen*>(screen)) list->setPaths(controller->imagesPaths());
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
        if (y > height() - 30) break;
    }
}

}  // namespace gw
