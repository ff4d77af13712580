#include "platform/paths.h"

#include <cstdlib>

namespace gw::paths {
namespace {

std::filesystem::path home() {
    const char* h = std::getenv("HOME");
    return (h && *h) ? std::filesystem::path(h) : std::filesystem::temp_directory_path();
}

std::filesystem::path xdg(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    // Relative values are invalid per the XDG rules and are ignored.
    if (v && *v == '/') return std::filesystem::path(v) / "Glintwell";
    return home() / fallback / "Glintwell";
}

}  // namespace

std::filesystem::path applicationSupportDirectory() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path cachesDirectory() { return xdg("XDG_CACHE_HOME", ".cache"); }
std::filesystem::path configDirectory() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path groupContainerDirectory() { return applicationSupportDirectory() / "Group Container"; }
std::filesystem::path logsDirectory() { return groupContainerDirectory() / "Logs"; }

}  // namespace gw::paths
