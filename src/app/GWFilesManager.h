#pragma once
// The application's own folders: its files folder under the user's data folder and, inside
// it, the folder in which the entity storage keeps its data file.
#include <mutex>
#include <string>

namespace gw {

class GWFilesManager {
public:
    static GWFilesManager& sharedManager();

    GWFilesManager() = default;
    GWFilesManager(const GWFilesManager&) = delete;
    GWFilesManager& operator=(const GWFilesManager&) = delete;

    // The data folder + the bundle identifier, computed once; not created here.
    std::string applicationFilesDirectoryPath();
    // The stored entity folder while it exists, else a freshly created one.
    std::string entitiesDirectoryPath();
    // "Entities" in the caches folder + the bundle identifier, created when missing.
    std::string generateEntitiesDirectoryPath();
    // The application files folder + name, created (with its parents) when missing; the
    // path is returned also when it cannot be created.
    std::string createDirectoryAtApplicationsDirectoryPath(const std::string& name);
    std::string generateApplicationFilesDirectoryPath() const;

    void setApplicationFilesDirectoryPath(const std::string& path);
    void setEntitiesDirectoryPath(const std::string& path);

private:
    std::mutex mutex_;
    std::string applicationFilesDirectoryPath_;
    std::string entitiesDirectoryPath_;
};

}  // namespace gw
