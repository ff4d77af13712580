#include "platform/services/GWSPluginModeManager.h"

#include <algorithm>

namespace gw {

GWSPluginModeManager& GWSPluginModeManager::sharedManager() {
    static GWSPluginModeManager* manager = new GWSPluginModeManager;  // lives for the process
    return *manager;
}

void GWSPluginModeManager::configureWithArguments(const std::vector<std::string>& arguments) {
    auto has = [&](const char* flag) { return std::find(arguments.begin(), arguments.end(), flag) != arguments.end(); };
    std::lock_guard lock(mutex_);
    // Both flags: the launcher always passes the pair.
    pluginMode_ = has("-GWLightroomPluginOwner") && has("-GWPluginMode");
}

bool GWSPluginModeManager::isPluginMode() const {
    std::lock_guard lock(mutex_);
    return pluginMode_;
}

}  // namespace gw
