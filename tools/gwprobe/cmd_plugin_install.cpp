// plugin-install [--uninstall] [--bridge PATH]: installs (or removes) the external-editor entry
// for host photo managers, as the application's install window does, and prints what is there.
// The launcher defaults to glintwell-bridge beside gwprobe, else the one of this build tree.
#include <cstdio>
#include <filesystem>

#include "app/GWGlintwellPluginsInstaller.h"
#include "probe.h"

namespace gwprobe {
namespace {

int pluginInstall(const std::vector<std::string>& args) {
    bool uninstall = false;
    gw::GWGlintwellPluginsInstaller installer;
    installer.setPluginAppName("Glintwell");
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--uninstall") {
            uninstall = true;
        } else if (args[i] == "--bridge" && i + 1 < args.size()) {
            std::error_code ec;
            installer.setBridgePath(std::filesystem::absolute(args[++i], ec).string());
        } else {
            std::fprintf(stderr, "plugin-install: unknown argument %s\n", args[i].c_str());
            return 2;
        }
    }
    std::error_code ec;
    if (!uninstall && !std::filesystem::is_regular_file(installer.bridgePath(), ec)) {
        // An entry naming a missing launcher would only fail later, in the host.
        std::fprintf(stderr, "plugin-install: no launcher at %s (give --bridge PATH)\n", installer.bridgePath().c_str());
        return 1;
    }
    const bool ok = uninstall ? installer.uninstall() : installer.install();
    const std::string preset = installer.photoshopLightroomPluginPath();
    std::printf("{\"ok\": %s, \"installed\": %s, \"bridge\": \"%s\", \"entry\": \"%s\", \"preset\": \"%s\", \"presetWritten\": %s}\n",
                ok ? "true" : "false", installer.isLightroomPluginInstalled() ? "true" : "false",
                jsonEscape(installer.bridgePath()).c_str(), jsonEscape(gw::GWGlintwellPluginsInstaller::openWithEntryPath()).c_str(),
                jsonEscape(preset).c_str(), std::filesystem::exists(preset) ? "true" : "false");
    return ok ? 0 : 1;
}

Registration pluginInstallCommand("plugin-install", "plugin-install [--uninstall] [--bridge PATH]", pluginInstall);

}  // namespace
}  // namespace gwprobe
