/*
 * Routes the Apply and Cancel notifications to a plug-in controller held only weakly, and answers
 * which menu items are enabled from that controller's processing state. Each call locks the
 * controller anew, so once it is gone both commands do nothing and the state counts as idle.
 */
#include "screens/plugin/GWPluginExportCommands.h"

#include "app/GWPluginController.h"
#include "platform/log.h"

namespace gw {

GWPluginExportCommands::GWPluginExportCommands(std::weak_ptr<GWPluginController> controller)
    : controller_(std::move(controller)) {
    auto& center = NotificationCenter::defaultCenter();
    // Both handlers capture this, so the destructor has to remove both tokens before the object
    // goes.
    applyToken_ = center.addObserver(kGWApplyPluginNotificationName, nullptr, [this](const Notification&) { onApply(); });
    cancelToken_ =
        center.addObserver(kGWCancelPluginNotificationName, nullptr, [this](const Notification&) { onCancel(); });
}

GWPluginExportCommands::~GWPluginExportCommands() {
    auto& center = NotificationCenter::defaultCenter();
    center.removeObserver(applyToken_);
    center.removeObserver(cancelToken_);
}

void GWPluginExportCommands::onApply() {
    if (auto controller = controller_.lock()) controller->exportImages();
}

void GWPluginExportCommands::onCancel() {
    GWLOG(kGWLogLevelInfo, "%s", __func__);
    if (auto controller = controller_.lock()) controller->cancelPlugin();
}

bool GWPluginExportCommands::validateMenuItem(bool isApplyOrCancel, bool menuControllerAnswer) const {
    auto controller = controller_.lock();
    const bool processing = controller && controller->isProcessing();
    // While processing, every item is off, even with a true menuControllerAnswer.
    return isApplyOrCancel ? !processing : !processing && menuControllerAnswer;
}

}  // namespace gw
