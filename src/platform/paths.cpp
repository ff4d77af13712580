/*
 * Builds the application's folder paths from environment variables read anew on each call, with
 * fallbacks beneath the home folder. The group container hangs off the data folder under an
 * identifier that can be replaced at run time, and the log folder follows it. The private
 * temporary folder is the one path created here: it is remembered, checked again on each request
 * and replaced when the check fails. The identifier and that folder each have their own mutex.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/bundle.h"

namespace gw::paths {
namespace {

// An unset or empty HOME falls back to the temporary folder, so the result is not a relative path
// by accident.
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

// Never destroyed: queue threads may still log while the process exits.
std::mutex& groupMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::string& groupIdentifier() {
    static std::string* id = new std::string(std::string("group.") + Bundle::kBundleIdentifier);
    return *id;
}

}  // namespace

bool setGroupContainerIdentifier(const std::string& identifier) {
    // The identifier becomes one path component, so names that would climb or add levels are
    // refused, as is an embedded null, which would cut the path short in system calls.
    if (identifier.empty() || identifier == "." || identifier == ".." || identifier.find('/') != std::string::npos ||
        identifier.find('\0') != std::string::npos)
        return false;
    std::lock_guard lock(groupMutex());
    groupIdentifier() = identifier;
    return true;
}

std::string groupContainerIdentifier() {
    std::lock_guard lock(groupMutex());
    return groupIdentifier();
}

std::filesystem::path applicationSupportDirectory() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path cachesDirectory() { return xdg("XDG_CACHE_HOME", ".cache"); }
std::filesystem::path configDirectory() { return xdg("XDG_CONFIG_HOME", ".config"); }
// A sibling of the application's own data folder: with XDG_DATA_HOME=/data, the parent of
// /data/Glintwell is /data, and the identifier is appended to that.
std::filesystem::path groupContainerDirectory() {
    return applicationSupportDirectory().parent_path() / groupContainerIdentifier();
}
std::filesystem::path logsDirectory() { return groupContainerDirectory() / "Logs"; }

namespace {

struct PrivateFolder {
    std::mutex mutex;
    std::filesystem::path path;

    // Still ours: a folder, not a link, owned by us and closed to others.
    bool stillOurs() const {
        // lstat does not follow a link, so a link put in the folder's place fails the directory
        // test. Mode 0700 & 077 gives 0 and passes; 0750 & 077 gives 050 and fails.
        struct stat info {};
        return !path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
               info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
    }
};

PrivateFolder& privateFolder() {
    static PrivateFolder* folder = new PrivateFolder;  // never destroyed, as the folder's name
    return *folder;
}

}  // namespace

std::filesystem::path privateTemporaryDirectory() {
    PrivateFolder& folder = privateFolder();
    std::lock_guard lock(folder.mutex);
    if (folder.stillOurs()) return folder.path;
    std::filesystem::path parent;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        parent = runtime;
        std::error_code ec;
        if (!std::filesystem::is_directory(parent, ec)) parent.clear();
    }
    if (parent.empty()) {
        std::error_code ec;
        parent = std::filesystem::temp_directory_path(ec);
        if (ec) parent = "/tmp";
    }
    std::string pattern = (parent / "glintwell-").string() + "XXXXXX";
    // Cleared first, so a failed mkdtemp returns an empty path and the next call tries again.
    // mkdtemp replaces the six X characters inside pattern itself, which then holds the real name.
    folder.path.clear();
    if (::mkdtemp(pattern.data())) folder.path = pattern;
    return folder.path;
}

std::filesystem::path madePrivateTemporaryDirectory() {
    PrivateFolder& folder = privateFolder();
    std::lock_guard lock(folder.mutex);
    return folder.stillOurs() ? folder.path : std::filesystem::path();
}

}  // namespace gw::paths
