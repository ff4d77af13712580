#pragma once
// GWEntitiesStorage: the disk level of the entity store. Entity archives are appended back to
// back to "EntitiesStorage.data"; the index (key -> [offset, length]) lives in memory and is
// read from "EntitiesStorage.map" at first use when that file exists. The content is for one
// run of the application.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/queue.h"
#include "platform/value.h"

namespace gw {

class GWEntitiesStorage {
public:
    static constexpr const char* kDataFileName = "EntitiesStorage.data";
    static constexpr const char* kMapFileName = "EntitiesStorage.map";

    struct Record {
        uint64_t offset = 0;
        uint64_t length = 0;
        bool operator==(const Record&) const = default;
    };

    // $XDG_CACHE_HOME/<bundle id>/Entities.
    static std::filesystem::path entitiesDirectoryPath();
    static std::shared_ptr<GWEntitiesStorage> sharedStorage();
    explicit GWEntitiesStorage(std::filesystem::path directory);
    ~GWEntitiesStorage();
    GWEntitiesStorage(const GWEntitiesStorage&) = delete;
    GWEntitiesStorage& operator=(const GWEntitiesStorage&) = delete;

    // These wait for the storage's queue; never call them from it.
    bool isEntityDataStoredForKey(const std::string& key);
    // nullopt when the key has no record or the record cannot be read whole.
    std::optional<ValueData> readEntityDataForKey(const std::string& key);
    // False (index unchanged) when the file cannot be opened or the append is short.
    bool writeEntityData(const ValueData& data, const std::string& key);
    std::optional<Record> recordForKey(const std::string& key);

    // Queued: empties the index and deletes the data file.
    void cleanupEntitiesStorage();
    // Queued: drops the index entries of one source path (its MD5 prefix).
    void cleanupEntitiesStorageWithPath(const std::string& path);
    // Waits until the work queued so far has run; false when the bound passed first.
    bool waitForQueuedWork(std::chrono::milliseconds bound);

    // Writes the index file when it changed (nothing in the application calls these).
    void saveMapAsync(bool async);
    void saveMap();

    std::filesystem::path storageMapPath() const;
    // Creates an empty data file when there is none.
    std::filesystem::path storageDataPath();

private:
    // On the queue.
    std::map<std::string, Record>& storageMap();
    void cleanMap();
    void cleanMapWithPath(const std::string& path);
    std::filesystem::path prepareDataFile();

    const std::filesystem::path directory_;
    std::optional<std::map<std::string, Record>> storageMap_;
    bool mapHasChanges_ = false;
    bool dataFilePrepared_ = false;
    // Last, so that it finishes its blocks before the fields go.
    SerialQueue queue_{"Entities storage operation queue"};
};

}  // namespace gw
