// Plug-in mode's windows: the host plug-in install window before and after installing.
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

#include "app/GWGlintwellPluginsInstaller.h"
#include "screen_shots.h"
#include "ui/GWPluginInstallWindowController.h"

namespace {

// The installer writes into a scratch home for the time of a shot, never the real one.
class ScratchDataHome {
public:
    ScratchDataHome() {
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old, hadOld_ = true;
        ::setenv("XDG_DATA_HOME", dir_.path().toUtf8().constData(), 1);
    }
    ~ScratchDataHome() {
        if (hadOld_)
            ::setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

private:
    QTemporaryDir dir_;
    std::string old_;
    bool hadOld_ = false;
};

void shootInstallWindow(gwscreens::ShotContext& ctx, bool installed, const char* file) {
    ScratchDataHome home;
    gw::GWGlintwellPluginsInstaller installer;
    installer.setBridgePath("/usr/bin/glintwell-bridge");
    gw::GWPluginInstallWindowController controller("Glintwell", "Glintwell", gw::kGWPluginApplicationUUID, &installer);
    controller.awakeFromNib();
    if (installed) controller.onInstallButton();
    installer.waitUntilIdle();
    ctx.write(file, controller.window());
    installer.waitUntilIdle();
}

}  // namespace

GW_SCREEN_SHOT(plugin_install) { shootInstallWindow(ctx, false, "plugin_install.png"); }

GW_SCREEN_SHOT(plugin_installed) { shootInstallWindow(ctx, true, "plugin_installed.png"); }
