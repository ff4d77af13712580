#pragma once
// Distributed notifications: signals on the session bus that other programs (the host photo
// manager that started us as its external editor) listen for. Object path
// "/com/glintwell/na", interface "com.glintwell.na.Plugin", member = the notification's name.
#include <string>

#include "app/GWPluginController.h"

namespace gw {

inline constexpr const char* kGWDistributedNotificationPath = "/com/glintwell/na";
inline constexpr const char* kGWDistributedNotificationInterface = "com.glintwell.na.Plugin";

class GWDistributedNotificationCenter {
public:
    // Sends the signal and waits (at most a few seconds) until the bus has taken it, so the
    // program may quit right after. False when there is no session bus or the name is not a
    // valid member name; the reason is logged.
    static bool postNotificationName(const std::string& name);
};

// Plug-in mode on Qt: host notifications on the session bus, the event loop's quit, the
// host plug-in install window.
GWPluginController::Environment qtPluginControllerEnvironment();

}  // namespace gw
