#pragma once
// Plug-in mode: the application was started by a host photo manager as its external
// editor, with the launch flags "-GWLightroomPluginOwner" and "-GWPluginMode".
#include <mutex>
#include <string>
#include <vector>

namespace gw {

class GWSPluginModeManager {
public:
    static GWSPluginModeManager& sharedManager();

    // The program's arguments (argv without the program name), read once at start.
    void configureWithArguments(const std::vector<std::string>& arguments);
    bool isPluginMode() const;

private:
    GWSPluginModeManager() = default;
    mutable std::mutex mutex_;
    bool pluginMode_ = false;
};

}  // namespace gw
