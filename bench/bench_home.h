#pragma once
// A benchmark's own home: the program's settings, data and cache folders in a fresh folder of
// the temporary directory, so a run neither reads nor leaves the user's.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace gwbench {

inline std::filesystem::path makePrivateHome(const std::string& name) {
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        std::filesystem::create_directories(home / var);
        setenv(var, (home / var).c_str(), 1);
    }
    return home;
}

}  // namespace gwbench
