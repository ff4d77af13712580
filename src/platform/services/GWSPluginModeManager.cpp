/*
 * Turns the launch arguments into a list of photos, a save target and a mode, checking each path
 * against the file system. Parsing and checking work on local variables, and the results are
 * stored together under the mutex that the getters also take, so a reader sees one whole
 * configuration. Applying or cancelling then ends the mode, and whichever comes first fixes the
 * outcome until the arguments are configured again.
 */
#include "platform/services/GWSPluginModeManager.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "platform/log.h"
#include "platform/services/GWToolkitOptions.h"

namespace gw {
namespace fs = std::filesystem;

namespace {
constexpr const char* kPluginOwnerFlag = "-GWLightroomPluginOwner";
constexpr const char* kPluginModeFlag = "-GWPluginMode";
constexpr const char* kSavePathFlag = "-GWSavePath";

bool isExistingRegularFile(const fs::path& path) {
    std::error_code ec;
    // The error_code overload makes a path that cannot be examined count as no file instead of
    // throwing.
    return fs::is_regular_file(path, ec);
}
}  // namespace

GWSPluginModeManager::GWSPluginModeManager(const std::vector<std::string>& arguments) {
    configureWithArguments(arguments);
}

GWSPluginModeManager& GWSPluginModeManager::sharedManager() {
    static GWSPluginModeManager* manager = new GWSPluginModeManager;  // lives for the process
    return *manager;
}

std::vector<std::string> GWSPluginModeManager::toolkitArguments(const std::vector<std::string>& arguments) {
    // The mode flag alone is enough here, although configureWithArguments also asks for the owner
    // flag before it enters the mode.
    for (const std::string& arg : arguments)
        if (arg == kPluginModeFlag) return withoutToolkitCodeOptions(arguments);
    return arguments;
}

bool GWSPluginModeManager::isValidSavePath(const std::string& path) {
    if (path.empty()) return false;
    const fs::path p(path);
    // A trailing slash leaves no file name, so "/tmp/out/" is refused here even if nothing exists
    // there.
    if (!p.is_absolute() || !p.has_filename()) return false;
    const std::string name = p.filename().string();
    if (name == "." || name == "..") return false;
    std::error_code ec;
    const fs::file_status status = fs::status(p, ec);
    // The status follows links: a link to a regular file is accepted, a link to a folder is not.
    if (fs::exists(status)) return fs::is_regular_file(status);
    return fs::is_directory(p.parent_path(), ec);
}

void GWSPluginModeManager::configureWithArguments(const std::vector<std::string>& launchArguments) {
    const std::vector<std::string> arguments = withoutToolkitCodeOptions(launchArguments);
    bool pluginMode = false, owner = false;
    std::vector<std::string> photos;
    std::string savePath;
    bool savePathGiven = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg == kPluginModeFlag) {
            pluginMode = true;
        } else if (arg == kPluginOwnerFlag) {
            owner = true;
        } else if (arg == kSavePathFlag) {
            savePathGiven = true;
            // A flag with nothing after it leaves the save path empty but marked as given, so the
            // check below refuses the launch.
            if (i + 1 == arguments.size()) break;
            // The next argument is taken whatever it looks like, and the index moves past it so
            // that it is not also read as a photo or a flag.
            savePath = arguments[++i];
        } else if (!arg.empty() && arg[0] != '-') {
            photos.push_back(arg);
        }
    }

    std::vector<std::string> checkedPhotos;
    // A file named twice (by another path, a link) is one photo: the host waits for one result.
    std::set<std::pair<dev_t, ino_t>> files;
    for (const std::string& photo : photos) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(photo, ec);
        struct stat info {};
        if (!ec && isExistingRegularFile(absolute) && ::stat(absolute.c_str(), &info) == 0) {
            // Device and inode identify the file behind the path. If /b/y.tif links to /a/x.tif
            // and both are named, the second insert fails and only the first path is kept.
            if (!files.insert({info.st_dev, info.st_ino}).second) {
                GWLOG(kGWLogLevelInfo, "Plug-in mode: %s is named more than once", photo.c_str());
                continue;
            }
            // Normalising works on the text alone: "/a/./x.tif" becomes "/a/x.tif", but links are
            // not replaced by their targets.
            checkedPhotos.push_back(absolute.lexically_normal().string());
        } else {
            GWLOG(kGWLogLevelError, "Plug-in mode: %s is not a file that can be edited; it is left out", photo.c_str());
        }
    }
    // -GWSavePath with a path that fails refuses the launch, never falls back to "in place".
    const bool refused = savePathGiven && !isValidSavePath(savePath);
    if (refused) {
        GWLOG(kGWLogLevelError, "Plug-in mode: the save path %s is not a file that can be written; nothing is saved",
              savePath.c_str());
        // Cleared so that savePath() cannot hand out a refused target; savePathRefused() tells
        // this case from a launch that named none.
        savePath.clear();
    }

    // Taken only after the file checks, so the getters do not wait for the disk.
    std::lock_guard lock(mutex_);
    // Without both flags the photos, save path and refusal are stored as empty or false, whatever
    // was parsed. The owner flag is still recorded on its own.
    pluginMode = pluginMode && owner;
    pluginMode_ = pluginMode;
    lightroomOwner_ = owner;
    outcome_ = Outcome::Pending;
    photos_ = pluginMode ? std::move(checkedPhotos) : std::vector<std::string>{};
    pathsForSave_.clear();
    savePath_ = pluginMode ? savePath : std::string();
    savePathRefused_ = pluginMode && refused;
}

bool GWSPluginModeManager::isPluginMode() const {
    std::lock_guard lock(mutex_);
    return pluginMode_;
}

std::vector<std::string> GWSPluginModeManager::photoCollection() const {
    std::lock_guard lock(mutex_);
    return photos_;
}

std::string GWSPluginModeManager::imagePath() const {
    std::lock_guard lock(mutex_);
    return photos_.empty() ? std::string() : photos_.front();
}

std::vector<std::pair<std::string, std::string>> GWSPluginModeManager::pathsForSave() const {
    std::lock_guard lock(mutex_);
    return pathsForSave_;
}

std::string GWSPluginModeManager::savePath() const {
    std::lock_guard lock(mutex_);
    return savePath_;
}

bool GWSPluginModeManager::savePathRefused() const {
    std::lock_guard lock(mutex_);
    return savePathRefused_;
}

std::string GWSPluginModeManager::lightroomExtrasResPath() const { return {}; }

bool GWSPluginModeManager::isLightroomPluginOwner() const {
    std::lock_guard lock(mutex_);
    return lightroomOwner_;
}

void GWSPluginModeManager::applyPluginMode() {
    std::lock_guard lock(mutex_);
    // Outside the mode this does nothing, so an apply after a cancel, or a second apply, leaves
    // the first outcome standing.
    if (!pluginMode_) return;
    pluginMode_ = false;
    outcome_ = Outcome::Applied;
}

void GWSPluginModeManager::cancelPluginMode() {
    std::lock_guard lock(mutex_);
    if (!pluginMode_) return;
    // Only the mode and the outcome change; the photos and the save path can still be read
    // afterwards.
    pluginMode_ = false;
    outcome_ = Outcome::Cancelled;
}

GWSPluginModeManager::Outcome GWSPluginModeManager::outcome() const {
    std::lock_guard lock(mutex_);
    return outcome_;
}

}  // namespace gw
