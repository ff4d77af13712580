#pragma once
// GWEntitiesStorage: the disk level of the entity store. Entity archives are appended back to
// back to "EntitiesStorage.data", each behind a header naming its key; the index (key ->
// [offset, length] of the whole record) lives in memory and is read from "EntitiesStorage.map"
// at first use when that file exists. The content is for one run of the application: the
// program's own storage keeps its files in a folder of its process alone (several programs
// may run at once), removed at quit and, after a crash, by the next program that starts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/property_list.h"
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

    // $XDG_CACHE_HOME/<bundle id>/Entities (GWFilesManager's folder).
    static std::filesystem::path entitiesDirectoryPath();
    // The program's storage: a private folder of this process in entitiesDirectoryPath.
    static std::shared_ptr<GWEntitiesStorage> sharedStorage();
    // A storage in a folder of this process alone, made (mode 0700) inside parent at first
    // use and removed by the cleanup and at destruction. Folders there left by processes
    // that are gone are removed first.
    static std::shared_ptr<GWEntitiesStorage> privateStorage(std::filesystem::path parent);
    // A storage whose files are directly in directory.
    explicit GWEntitiesStorage(std::filesystem::path directory);
    ~GWEntitiesStorage();
    GWEntitiesStorage(const GWEntitiesStorage&) = delete;
    GWEntitiesStorage& operator=(const GWEntitiesStorage&) = delete;

    // These wait for the storage's queue; never call them from it.
    bool isEntityDataStoredForKey(const std::string& key);
    // nullopt when the key has no record, the record cannot be read whole, or it is not the
    // key's record.
    std::optional<ValueData> readEntityDataForKey(const std::string& key);
    // False (index unchanged) when the file cannot be opened, the append is short, or the
    // record alone is larger than the budget. Records the index no longer needs (an earlier
    // record of the key) are released; past the budget the oldest records are dropped.
    bool writeEntityData(const ValueData& data, const std::string& key);
    // As above, the archive written in parts straight into the data file.
    bool writeEntityDataInParts(const PropertyList::BinaryWriter& archive, const std::string& key);
    std::optional<Record> recordForKey(const std::string& key);
    // writeEntityData queued: encode runs on the storage's queue and its archive is appended
    // there, in parts; reads queued afterwards find the record. Returns at once unless
    // kLaterWritesBacklog writes wait already, each holding its entity: then it waits for one.
    void writeEntityDataLater(std::function<std::optional<PropertyList::BinaryWriter>()> encode,
                              const std::string& key);
    static constexpr int kLaterWritesBacklog = 2;

    // Queued: empties the index and deletes the data file.
    void cleanupEntitiesStorage();
    // For a program about to end without waiting for the queue (its work may outlast the
    // quit's bound): removes this process's folder at once, from any thread. A write the queue
    // still runs afterwards fails softly and makes no folder.
    void removePrivateFolderNow();
    // Queued: drops the index entries of one source path (its MD5 prefix).
    void cleanupEntitiesStorageWithPath(const std::string& path);
    // Runs block on the storage's queue once the work queued so far has run.
    void afterQueuedWork(std::function<void()> block);
    // Waits until the work queued so far has run; false when the bound passed first.
    bool waitForQueuedWork(std::chrono::milliseconds bound);

    // Writes the index file when it changed (nothing in the application calls these).
    void saveMapAsync(bool async);
    void saveMap();

    std::filesystem::path storageMapPath();
    // Creates an empty data file when there is none.
    std::filesystem::path storageDataPath();
    // The bytes of a record's header for a key (the record is the header and the data).
    static uint64_t recordHeaderSize(const std::string& key);

    // The most the records in the data file may hold together; by default a share of the free
    // space of the disk at first use, within fixed bounds.
    uint64_t budget();
    void setBudget(uint64_t bytes);
    static uint64_t budgetForFreeSpace(uint64_t freeBytes);
    // The bytes of the records the index holds.
    uint64_t storedBytes();

private:
    struct PrivateTag {};
    GWEntitiesStorage(std::filesystem::path parent, PrivateTag);

    // On the queue.
    std::map<std::string, Record>& storageMap();
    void cleanMap();
    bool append(const ValueData& data, const std::string& key);
    bool append(const PropertyList::BinaryWriter& archive, const std::string& key);
    // The record of the key with dataSize bytes after its header, which writeData writes to the file.
    bool appendRecord(const std::string& key, uint64_t dataSize, const std::function<bool(int fd)>& writeData);
    void cleanMapWithPath(const std::string& path);
    std::filesystem::path prepareDataFile();
    // The folder the files are in (a private one is made here).
    const std::filesystem::path& directory();
    void removePrivateDirectory();
    // Forgets the record at the entry and gives its disk blocks back.
    void releaseRecord(const Record& record);
    void dropOldestRecordsFor(uint64_t incoming);
    uint64_t currentBudget();

    std::filesystem::path directory_;
    // A private folder's parent; its folder is made at first use.
    const std::filesystem::path privateParent_;
    // The private folder as other threads see it; empty once removed, and none is made again.
    std::mutex folderLock_;
    std::filesystem::path folderForQuit_;
    std::atomic<bool> folderRemovedAtQuit_{false};
    int privateLock_ = -1;
    std::optional<std::map<std::string, Record>> storageMap_;
    // The index's records by offset (the oldest first) and their bytes.
    std::map<uint64_t, uint64_t> recordsByOffset_;
    uint64_t storedBytes_ = 0;
    std::optional<uint64_t> budget_;
    bool mapHasChanges_ = false;
    bool dataFilePrepared_ = false;
    std::mutex laterLock_;
    std::condition_variable roomForLater_;
    int laterWrites_ = 0;  // queued by writeEntityDataLater and not yet ended
    // Last, so that it finishes its blocks before the fields go.
    SerialQueue queue_{"Entities storage operation queue"};
};

}  // namespace gw
