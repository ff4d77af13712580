/*
 * Finds resource files by trying a list of folders in order, where the first folder that holds a
 * name wins. The list is built anew for each lookup: folders added at run time, then the fixed
 * ones that exist at that moment. The added folders are the only shared state and are guarded by
 * one mutex, held just long enough to insert or copy, so the disk is searched without the lock.
 */
#include "platform/bundle.h"

#include <mutex>
#include <set>

#include "gw_config.h"

namespace gw::Bundle {
namespace {

std::mutex& mutex() {
    static std::mutex m;
    return m;
}

// Callers must hold mutex().
std::vector<std::filesystem::path>& extraDirectories() {
    static std::vector<std::filesystem::path> dirs;
    return dirs;
}

// Empty when the link cannot be read.
std::filesystem::path executableDirectory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

// The folder added last is searched first. It is not checked for existence here.
void addResourceDirectory(const std::filesystem::path& directory) {
    std::lock_guard lock(mutex());
    extraDirectories().insert(extraDirectories().begin(), directory);
}

std::vector<std::filesystem::path> resourceDirectories() {
    std::vector<std::filesystem::path> dirs;
    {
        std::lock_guard lock(mutex());
        dirs = extraDirectories();
    }
    std::error_code ec;
    for (std::filesystem::path p : {std::filesystem::path(GW_BUILD_RESOURCES_DIR),
                                    std::filesystem::path(GW_SOURCE_RESOURCES_DIR),
                                    executableDirectory().parent_path() / GW_INSTALL_DATA_SUBDIR}) {
        if (std::filesystem::is_directory(p, ec)) dirs.push_back(p);
    }
    return dirs;
}

std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& type,
                                                     const std::string& subdirectory) {
    std::string file = type.empty() ? name : name + "." + type;
    std::error_code ec;
    for (const auto& dir : resourceDirectories()) {
        auto p = subdirectory.empty() ? dir / file : dir / subdirectory / file;
        if (std::filesystem::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> pathsForResources(const std::string& type, const std::string& subdirectory) {
    std::vector<std::filesystem::path> out;
    std::set<std::string> seen;  // a name found in an earlier folder hides later ones
    std::error_code ec;
    for (const auto& dir : resourceDirectories()) {
        auto folder = subdirectory.empty() ? dir : dir / subdirectory;
        if (!std::filesystem::is_directory(folder, ec)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            if (!entry.is_regular_file(ec)) continue;
            const auto& p = entry.path();
            // Only the last extension counts: "a.tar.gz" matches "gz" but not "tar.gz".
            if (!type.empty() && p.extension() != "." + type) continue;
            if (seen.insert(p.filename().string()).second) out.push_back(p);
        }
    }
    return out;
}

}  // namespace gw::Bundle
