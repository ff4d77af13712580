/*
 * Builds the single-photo screen in one of two forms, chosen by the overload of
 * initWithOriginalImage: with an export bar tied to a given manager, or with the bar optionally
 * left out. The choice is stored in fields that createExportViewController reads later, and menu
 * validation then goes to whatever panel resulted.
 */
#include "screens/plugin/GWPluginSingleImageViewController.h"

#include "screens/plugin/GWPluginExportViewController.h"

namespace gw {

GWPluginSingleImageViewController* GWPluginSingleImageViewController::initWithOriginalImage(
    const QImage& image, std::shared_ptr<GWExportManagable> manager, QWidget* parent) {
    auto* vc = GWExportSingleImageViewController::initWithOriginalImage<GWPluginSingleImageViewController>(image, parent);
    // Has to be set before the panel is created, as it is handed over only then.
    vc->pluginExportManager_ = std::move(manager);
    return vc;
}

GWPluginSingleImageViewController* GWPluginSingleImageViewController::initWithOriginalImage(const QImage& image,
                                                                                            bool hideExportButton,
                                                                                            QWidget* parent) {
    auto* vc = GWExportSingleImageViewController::initWithOriginalImage<GWPluginSingleImageViewController>(image, parent);
    vc->hideExportButton_ = hideExportButton;
    return vc;
}

GWExportViewController* GWPluginSingleImageViewController::createExportViewController() {
    // With no panel, validateMenuItem answers false for every item.
    if (hideExportButton_) return nullptr;
    auto* panel = GWPluginExportViewController::create(nullptr);
    // A null manager leaves the panel with the one it already has.
    if (pluginExportManager_) panel->setExportManager(pluginExportManager_);
    return panel;
}

bool GWPluginSingleImageViewController::validateMenuItem(QAction* item) {
    auto* panel = qobject_cast<GWPluginExportViewController*>(exportViewController());
    return panel && panel->validateMenuItem(item);
}

}  // namespace gw
