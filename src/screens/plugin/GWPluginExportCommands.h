#pragma once
// What plug-in mode's export bar does beside the ordinary export panel: it answers the main
// window's Apply and Cancel items (their notifications) with the plug-in controller's export
// and cancel for as long as it exists, and decides which menu items stay enabled while the
// results are being written.
#include <memory>

#include "platform/notification_center.h"

namespace gw {

class GWPluginController;

// Posted (object nil) by the main window's Apply and Cancel items in plug-in mode.
inline constexpr const char* kGWApplyPluginNotificationName = "GWApplyPluginNotificationName";
inline constexpr const char* kGWCancelPluginNotificationName = "GWCancelPluginNotificationName";

class GWPluginExportCommands {
public:
    // Observes both notifications until destroyed; the controller is not owned.
    explicit GWPluginExportCommands(std::weak_ptr<GWPluginController> controller);
    ~GWPluginExportCommands();
    GWPluginExportCommands(const GWPluginExportCommands&) = delete;
    GWPluginExportCommands& operator=(const GWPluginExportCommands&) = delete;

    // Apply: the results are rendered and written back.
    void onApply();
    // Cancel: the host is told nothing changed and the application quits.
    void onCancel();
    // isApplyOrCancel: the item's action is Apply or Cancel; menuControllerAnswer: what the
    // main window's menu controller answers for any other item.
    bool validateMenuItem(bool isApplyOrCancel, bool menuControllerAnswer) const;

private:
    std::weak_ptr<GWPluginController> controller_;
    ObserverToken applyToken_, cancelToken_;
};

}  // namespace gw
