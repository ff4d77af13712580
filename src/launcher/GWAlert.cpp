#include "launcher/GWAlert.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace gw::bridge {
namespace fs = std::filesystem;

namespace {
fs::path executableDirectory() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

// Beside the launcher (build tree), then in the installed library folder.
void* openAlertModule() {
    const fs::path dir = executableDirectory();
    if (dir.empty()) return nullptr;
    for (const fs::path& candidate : {dir / kGWAlertModuleName, dir.parent_path() / "lib" / "glintwell" / kGWAlertModuleName}) {
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) continue;
        if (void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
        std::fprintf(stderr, "glintwell-bridge: %s\n", dlerror());
    }
    return nullptr;
}
}  // namespace

std::string GWAlert::appPath() {
    // /proc names the parent's executable by its full path, which "ps -o comm=" does not.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(getppid()) + "/exe", ec);
    return ec ? std::string() : exe.string();
}

void GWAlert::run() const {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(display && *display) && !(wayland && *wayland)) return;  // nowhere to show a window
    void* module = openAlertModule();
    if (!module) return;
    auto runAlert = reinterpret_cast<GWAlertRunFunction>(dlsym(module, kGWAlertRunSymbol));
    if (runAlert) runAlert(title.c_str(), message.c_str(), appPath().c_str());
    // The module stays loaded: the toolkit registers exit handlers.
}

}  // namespace gw::bridge
