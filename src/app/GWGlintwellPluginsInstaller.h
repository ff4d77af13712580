#pragma once
// The application's side of the external-editor installation: its folder name and where the
// host's preset goes, and what the install window shows for each installer state.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/operation_queue.h"
#include "platform/services/GWSPluginsInstaller.h"

namespace gw {

class GWGlintwellPluginsInstaller : public GWSPluginsInstaller {
public:
    ~GWGlintwellPluginsInstaller() override;
    static GWGlintwellPluginsInstaller& sharedInstaller();

    std::string GWApplicationSupportFolderSubpath() const override;
    // "Adobe/Lightroom/External Editor Presets/<pluginAppName>.lrtemplate"
    std::string photoshopLightroomPluginSubpath() const override;
    // The user's data folder ($XDG_DATA_HOME) + that subpath.
    std::string photoshopLightroomPluginPath() const override;
};

// An installer step as an operation: its block, a name (the operation's name) and a type.
class GWInstallPluginsOperation : public BlockOperation {
public:
    GWInstallPluginsOperation(std::function<void()> block, std::string name, int64_t type)
        : BlockOperation(std::move(block)), type_(type) {
        setName(std::move(name));
    }
    int64_t type() const { return type_; }

private:
    int64_t type_;
};

// The install window's button and texts; the texts are localisation keys.
struct GWPluginInstallStatus {
    std::string buttonTitle;
    bool buttonEnabled = false;
    std::string message;
    std::string informativeText;  // empty: leave the text as it is
};
GWPluginInstallStatus pluginInstallStatus(bool lightroomInstalled, bool installationExecuting, bool pluginInstalled);

}  // namespace gw
