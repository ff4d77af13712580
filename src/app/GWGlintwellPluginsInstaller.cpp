/*
 * Supplies the application's own folder name and Lightroom preset path to the shared installer,
 * and turns the installer's state into the button and texts of the install window.
 */
#include "app/GWGlintwellPluginsInstaller.h"

#include <cstdio>
#include <filesystem>

#include "platform/paths.h"

namespace gw {

// Waits here, while the overrides still exist: once the base destructor starts, virtual calls no
// longer reach this class.
GWGlintwellPluginsInstaller::~GWGlintwellPluginsInstaller() { waitUntilIdle(); }

GWGlintwellPluginsInstaller& GWGlintwellPluginsInstaller::sharedInstaller() {
    static GWGlintwellPluginsInstaller installer;
    return installer;
}

std::string GWGlintwellPluginsInstaller::GWApplicationSupportFolderSubpath() const { return "GlintwellLLC"; }

std::string GWGlintwellPluginsInstaller::photoshopLightroomPluginSubpath() const {
    return "Adobe/Lightroom/External Editor Presets/" + pluginAppName() + ".lrtemplate";
}

// An empty result means that no data folder was found, so callers must check for it before using
// the path.
std::string GWGlintwellPluginsInstaller::photoshopLightroomPluginPath() const {
    const std::filesystem::path dataHome = paths::applicationSupportDirectory().parent_path();
    if (dataHome.empty()) {
        std::fputs("Could not find Application Support directory\n", stderr);
        return {};
    }
    return (dataHome / photoshopLightroomPluginSubpath()).string();
}

// A missing Lightroom outranks the other two flags. While a step runs, the button is disabled and
// pluginInstalled decides its wording: installed and executing reads "Uninstalling...", not
// installed and executing reads "Installing...".
GWPluginInstallStatus pluginInstallStatus(bool lightroomInstalled, bool installationExecuting, bool pluginInstalled) {
    if (!lightroomInstalled) return {"Install", false, "Lightroom Not Installed", ""};
    GWPluginInstallStatus status;
    status.buttonEnabled = !installationExecuting;
    if (pluginInstalled) {
        status.buttonTitle = installationExecuting ? "Uninstalling..." : "Uninstall";
        status.message = "<AppName> Plugin successfully installed!";
        status.informativeText = "Enhance your photos without leaving Lightroom.";
    } else {
        status.buttonTitle = installationExecuting ? "Installing..." : "Install";
        status.message = "Install the Lightroom plugin?";
        status.informativeText = "This will allow you to use the amazing abilities of <AppName> right within Lightroom.";
    }
    return status;
}

}  // namespace gw
