#pragma once
// Where the application keeps its files (XDG base directories, "Glintwell" beneath each).
#include <filesystem>
#include <string>

namespace gw::paths {

// $XDG_DATA_HOME/Glintwell (~/.local/share/Glintwell): the Application Support folder.
std::filesystem::path applicationSupportDirectory();
// $XDG_CACHE_HOME/Glintwell (~/.cache/Glintwell): the Caches folder.
std::filesystem::path cachesDirectory();
// $XDG_CONFIG_HOME/Glintwell (~/.config/Glintwell): user defaults.
std::filesystem::path configDirectory();
// The folder shared by the application and its photo-library mode: the application-group
// identifier's folder in the XDG data folder ($XDG_DATA_HOME/group.com.kestrova.glintwell
// until another identifier is registered).
std::filesystem::path groupContainerDirectory();
// Registers the application-group identifier; a name that is not a plain file name is
// refused (false).
bool setGroupContainerIdentifier(const std::string& identifier);
std::string groupContainerIdentifier();
// "Logs" inside the group container.
std::filesystem::path logsDirectory();
// A folder of this process alone for files handed to other programs (sharing, hand-off):
// made with mkdtemp (mode 0700) in $XDG_RUNTIME_DIR, else the temporary folder, and made
// again when it has gone. Empty when it cannot be made.
std::filesystem::path privateTemporaryDirectory();
// That folder when this process has made it and it is still there, else empty; never makes it.
std::filesystem::path madePrivateTemporaryDirectory();

}  // namespace gw::paths
