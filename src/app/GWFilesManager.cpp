/*
 * Works out the application's folders on first use and remembers them as strings behind one mutex.
 * The files folder is plain path arithmetic; the entity folder is built on it and is created on
 * disk when needed. The setters replace the remembered strings, and an emptied string makes the
 * next getter work its path out again. The mutex is not recursive, so a method that holds it must
 * not call another that takes it.
 */
#include "app/GWFilesManager.h"

#include <filesystem>

#include "platform/bundle.h"
#include "platform/paths.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

std::string createDirectory(const fs::path& path) {
    // With an error_code the filesystem calls report failures there instead of throwing, and the
    // path is returned either way.
    std::error_code ec;
    if (!fs::is_directory(path, ec)) fs::create_directories(path, ec);  // a failure surfaces at first use
    return path.string();
}

}  // namespace

GWFilesManager& GWFilesManager::sharedManager() {
    // Never deleted, so code that runs during static destruction can still use it.
    static GWFilesManager* manager = new GWFilesManager;  // lives for the process
    return *manager;
}

std::string GWFilesManager::generateApplicationFilesDirectoryPath() const {
    return (paths::applicationSupportDirectory() / Bundle::kBundleIdentifier).string();
}

std::string GWFilesManager::applicationFilesDirectoryPath() {
    std::lock_guard lock(mutex_);
    if (applicationFilesDirectoryPath_.empty()) applicationFilesDirectoryPath_ = generateApplicationFilesDirectoryPath();
    return applicationFilesDirectoryPath_;
}

std::string GWFilesManager::entitiesDirectoryPath() {
    // Must come before the lock below: both methods lock the same mutex, and nesting them would
    // deadlock.
    const std::string applicationFiles = applicationFilesDirectoryPath();  // takes the lock itself
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // The folder is checked on each call. A stored path whose folder has gone is replaced by the
    // default "Entities" path, not created again where it was.
    if (entitiesDirectoryPath_.empty() || !fs::is_directory(entitiesDirectoryPath_, ec))
        entitiesDirectoryPath_ = createDirectory(fs::path(applicationFiles) / "Entities");
    return entitiesDirectoryPath_;
}

// Leaves the remembered entity path alone: the result is returned without being stored.
std::string GWFilesManager::generateEntitiesDirectoryPath() {
    return createDirectoryAtApplicationsDirectoryPath("Entities");
}

// Takes no lock here, since applicationFilesDirectoryPath locks for itself and the rest uses local
// values.
std::string GWFilesManager::createDirectoryAtApplicationsDirectoryPath(const std::string& name) {
    return createDirectory(fs::path(applicationFilesDirectoryPath()) / name);
}

void GWFilesManager::setApplicationFilesDirectoryPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    applicationFilesDirectoryPath_ = path;
}

void GWFilesManager::setEntitiesDirectoryPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    entitiesDirectoryPath_ = path;
}

}  // namespace gw
