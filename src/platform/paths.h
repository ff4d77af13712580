#pragma once
// Where the application keeps its files (XDG base directories, "Glintwell" beneath each).
#include <filesystem>

namespace gw::paths {

// $XDG_DATA_HOME/Glintwell (~/.local/share/Glintwell): the Application Support folder.
std::filesystem::path applicationSupportDirectory();
// $XDG_CACHE_HOME/Glintwell (~/.cache/Glintwell): the Caches folder.
std::filesystem::path cachesDirectory();
// $XDG_CONFIG_HOME/Glintwell (~/.config/Glintwell): user defaults.
std::filesystem::path configDirectory();
// The folder shared by the application and its photo-library mode.
std::filesystem::path groupContainerDirectory();
// "Logs" inside the group container.
std::filesystem::path logsDirectory();

}  // namespace gw::paths
