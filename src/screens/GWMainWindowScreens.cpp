#include "screens/GWMainWindowScreens.h"

#include <QPainter>

#include <filesystem>

#include "screens/GWGlintwellWindowController.h"
#include "ui/GWFonts.h"

namespace gw {

QWidget* makeSingleImageScreen(GWGlintwellWindowController*, const std::string& path) {
    return new GWPhotoListScreen(1, {path});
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
