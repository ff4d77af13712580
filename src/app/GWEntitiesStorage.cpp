/*
 * Appends encoded entities to one data file and finds them again through an in-memory index from
 * key to byte range. Reads and writes hand their work to queue_, whose blocks share the folder
 * path, the index, the table of offsets and the byte count without a lock of their own. A write
 * prepares the data file, releases the key's former record, drops the oldest records past the
 * budget, appends header and data, and only then enters the record in the index. A read goes from
 * the index to the file and compares the stored header before it returns the data.
 */
#include "app/GWEntitiesStorage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>

#include "app/GWFilesManager.h"
#include "platform/log.h"
#include "platform/md5.h"
#include "platform/property_list.h"

namespace gw {

namespace {

// A record: this magic, the key's length (4 bytes, little-endian), the key, then the data.
constexpr uint8_t kRecordMagic[4] = {'G', 'W', 'E', 'R'};
constexpr const char* kPrivateFolderPrefix = "run-";
constexpr const char* kPrivateLockName = "lock";
constexpr uint64_t kMinimumBudget = 256ULL << 20;
constexpr uint64_t kMaximumBudget = 4ULL << 30;

// The same bytes serve for writing and for checking, so a change here makes existing records read
// as misses. A key of 258 bytes gets the length bytes 2, 1, 0, 0. The caller must keep the key
// within 32 bits, as appendRecord does.
ValueData recordHeader(const std::string& key) {
    ValueData header(kRecordMagic, kRecordMagic + 4);
    const uint32_t length = uint32_t(key.size());
    for (int i = 0; i < 4; ++i) header.push_back(uint8_t(length >> (8 * i)));
    header.insert(header.end(), key.begin(), key.end());
    return header;
}

// Owns one descriptor and closes it on every way out of a scope. Copying is deleted because two
// owners would close the same number twice. A negative value means the open failed, and nothing is
// closed then.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Only a regular file of this program's own: a FIFO put in its place fails at once instead
// of waiting for a partner, and a link is not followed.
int openRetrying(const char* path, int flags, mode_t mode = 0644) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, mode);
    } while (fd < 0 && errno == EINTR);
    struct stat info {};
    // The check is made on the open descriptor, not on the path, so the file that was tested is
    // the file that gets used.
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        // Set after the close, which may change errno itself; callers can then report a reason for
        // the -1.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Every byte or false; interrupted and partial writes go on.
bool writeAll(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure too, otherwise the loop could spin without
        // progress.
        if (n <= 0) return false;
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

// Reads at an explicit offset, so the descriptor's own position does not matter. A file that ends
// before count bytes gives false: pread returns 0 there. With count 10 and a first read of 4
// bytes, the next one asks for 6 bytes at offset + 4.
bool readAll(int fd, uint8_t* bytes, size_t count, uint64_t offset) {
    while (count > 0) {
        const ssize_t n = ::pread(fd, bytes, count, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// The private folders in parent whose process is gone: nobody holds the lock of their lock
// file (a lock ends with its process, whatever became of the process number).
void removeAbandonedPrivateFolders(const std::filesystem::path& parent) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kPrivateFolderPrefix, 0) != 0) continue;
        std::error_code kind;
        // is_directory follows links, so a link to a folder would pass that test alone; the second
        // test keeps such links out of the removal.
        if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
        // The descriptor lives to the end of this loop step. A lock obtained below is therefore
        // held while the folder is removed and let go afterwards.
        FileDescriptor lock(openRetrying((it->path() / kPrivateLockName).c_str(), O_RDONLY | O_NOFOLLOW));
        if (!lock) {
            // A folder without its lock file: a process that ended between the two steps,
            // or one making its folder right now; only an old one is taken for abandoned.
            struct stat info {};
            // The age is that of the folder's last modification, in seconds: at 599 it is left
            // alone, at 600 it is removed.
            if (::lstat(it->path().c_str(), &info) != 0 || ::time(nullptr) - info.st_mtime < 600) continue;
        } else if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;  // its process runs
        }
        std::error_code removed;
        std::filesystem::remove_all(it->path(), removed);
    }
}

}  // namespace

std::filesystem::path GWEntitiesStorage::entitiesDirectoryPath() {
    return GWFilesManager::sharedManager().entitiesDirectoryPath();
}

std::shared_ptr<GWEntitiesStorage> GWEntitiesStorage::sharedStorage() {
    // Made once, on the first call, and the parent path is read only then. The static pointer
    // keeps the storage alive until the program's statics are destroyed.
    static const auto shared = privateStorage(entitiesDirectoryPath());
    return shared;
}

std::shared_ptr<GWEntitiesStorage> GWEntitiesStorage::privateStorage(std::filesystem::path parent) {
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<GWEntitiesStorage>(new GWEntitiesStorage(std::move(parent), PrivateTag{}));
}

GWEntitiesStorage::GWEntitiesStorage(std::filesystem::path directory) : directory_(std::move(directory)) {}

GWEntitiesStorage::GWEntitiesStorage(std::filesystem::path parent, PrivateTag) : privateParent_(std::move(parent)) {}

GWEntitiesStorage::~GWEntitiesStorage() {
    // Runs on the queue so that blocks queued earlier, which may still use the folder, come first.
    if (!privateParent_.empty()) queue_.sync([this] { removePrivateDirectory(); });
}

// Four bytes of magic, four of length, then the key: a key of 32 bytes gives 40. It must agree
// with recordHeader.
uint64_t GWEntitiesStorage::recordHeaderSize(const std::string& key) { return 8 + key.size(); }

// For a private storage the folder is made on the first call and again on the first call after
// removePrivateDirectory. The result is a reference to directory_ or to an empty path, and callers
// must test it for empty before they build a file path from it.
const std::filesystem::path& GWEntitiesStorage::directory() {
    // The program is ending: no file operation makes the folder again.
    static const std::filesystem::path none;
    if (folderRemovedAtQuit_.load()) return none;
    if (privateParent_.empty() || !directory_.empty()) return directory_;
    // Held until folderForQuit_ is set, so removePrivateFolderNow cannot run between the making of
    // the folder and the note of its path.
    std::lock_guard folderLock(folderLock_);
    std::error_code ec;
    std::filesystem::create_directories(privateParent_, ec);
    // Done before this process makes its own folder, which has no lock yet when it appears and so
    // need not be told apart here.
    removeAbandonedPrivateFolders(privateParent_);
    // mkdtemp replaces the six X characters in this very string, so it must be writable, and
    // afterwards it holds the real path.
    std::string pattern = (privateParent_ / kPrivateFolderPrefix).string() + "XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        GWLOG(kGWLogLevelError, "Entities storage: cannot make a folder in %s: %s", privateParent_.c_str(),
              std::strerror(errno));
        return directory_;  // empty: every file operation fails softly, and the next one tries again
    }
    const std::filesystem::path folder = pattern;
    privateLock_ = openRetrying((folder / kPrivateLockName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    // The lock lasts as long as privateLock_ stays open; it is what tells other processes in
    // removeAbandonedPrivateFolders that this folder is in use.
    if (privateLock_ >= 0) ::flock(privateLock_, LOCK_EX | LOCK_NB);
    directory_ = folder;
    folderForQuit_ = folder;
    return directory_;
}

void GWEntitiesStorage::removePrivateDirectory() {
    if (privateParent_.empty() || directory_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
    if (ec) std::fprintf(stderr, "Error: %s\n", ec.message().c_str());
    // The lock is let go after the removal, not before, so the folder does not look abandoned
    // while its files are being deleted.
    if (privateLock_ >= 0) ::close(privateLock_);
    privateLock_ = -1;
    // An empty path makes the next directory() call create a fresh private folder, so the storage
    // can be used again after a cleanup.
    directory_.clear();
    std::lock_guard folderLock(folderLock_);
    folderForQuit_.clear();
}

// Works from folderForQuit_ under folderLock_ because directory_ belongs to the queue, which may
// be busy with a long write. For a storage with a directory of its own, folderForQuit_ is empty
// and no file is deleted, but directory() returns an empty path from then on as well.
void GWEntitiesStorage::removePrivateFolderNow() {
    std::lock_guard folderLock(folderLock_);
    folderRemovedAtQuit_.store(true);
    if (folderForQuit_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folderForQuit_, ec);
    folderForQuit_.clear();
}

std::filesystem::path GWEntitiesStorage::storageMapPath() {
    std::filesystem::path path;
    queue_.sync([&] { path = directory() / kMapFileName; });
    return path;
}

std::filesystem::path GWEntitiesStorage::storageDataPath() {
    std::filesystem::path path;
    queue_.sync([&] { path = prepareDataFile(); });
    return path;
}

// A data file left by an earlier run holds records no index of this run points at: without
// an index file it is emptied on first use, so it cannot grow from run to run.
std::filesystem::path GWEntitiesStorage::prepareDataFile() {
    const auto& folder = directory();
    if (folder.empty()) return {};
    const auto path = folder / kDataFileName;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    int flags = O_WRONLY | O_CREAT;
    // Emptying is tied to dataFilePrepared_, so it happens on the first successful open and not on
    // later calls, which would wipe the records of this run. When an index file exists the data is
    // kept, since its entries point into it.
    if (!dataFilePrepared_ && !std::filesystem::exists(folder / kMapFileName, ec)) flags |= O_TRUNC;
    FileDescriptor fd(openRetrying(path.c_str(), flags));
    if (fd) dataFilePrepared_ = true;
    return path;
}

std::map<std::string, GWEntitiesStorage::Record>& GWEntitiesStorage::storageMap() {
    if (storageMap_) return *storageMap_;
    // Filled in before the file is read, so a missing or unreadable index leaves an empty map and
    // is not tried again on each call.
    storageMap_.emplace();
    const auto& folder = directory();
    if (folder.empty()) return *storageMap_;
    auto read = PropertyList::readFile(folder / kMapFileName);
    if (!read || !read.value().isDictionary()) return *storageMap_;
    for (const auto& [key, entry] : *read.value().dictionary()) {
        const ValueArray* pair = entry.array();
        // An entry that is not exactly two numbers is passed over on its own; the rest of the
        // index is still used. Whether the range fits the data file is checked in
        // readEntityDataForKey.
        if (!pair || pair->size() != 2 || !(*pair)[0].isNumber() || !(*pair)[1].isNumber()) continue;
        (*storageMap_)[key] = {(*pair)[0].toUInt(), (*pair)[1].toUInt()};
    }
    return *storageMap_;
}

// A quarter of the free space, held between the two bounds: 2 GiB free gives 512 MiB, 800 MiB free
// gives 256 MiB instead of 200, and 40 GiB free gives 4 GiB instead of 10.
uint64_t GWEntitiesStorage::budgetForFreeSpace(uint64_t freeBytes) {
    return std::clamp(freeBytes / 4, kMinimumBudget, kMaximumBudget);
}

// Computed once and then kept, so later changes in free space do not move it. If the folder or its
// file system cannot be asked, free space counts as 0 and the budget is the minimum.
uint64_t GWEntitiesStorage::currentBudget() {
    if (!budget_) {
        struct statvfs info {};
        const auto& folder = directory();
        const uint64_t available =
            !folder.empty() && ::statvfs(folder.c_str(), &info) == 0 ? uint64_t(info.f_bavail) * info.f_frsize : 0;
        budget_ = budgetForFreeSpace(available);
    }
    return *budget_;
}

uint64_t GWEntitiesStorage::budget() {
    uint64_t value = 0;
    queue_.sync([&] { value = currentBudget(); });
    return value;
}

void GWEntitiesStorage::setBudget(uint64_t bytes) {
    // Takes effect at the next append; records already stored are not dropped here.
    queue_.sync([&] { budget_ = bytes; });
}

uint64_t GWEntitiesStorage::storedBytes() {
    uint64_t value = 0;
    queue_.sync([&] { value = storedBytes_; });
    return value;
}

// The index's records only: a record the index left stays unreachable, and its blocks go back
// to the disk (the file keeps its length, so the other records keep their offsets).
void GWEntitiesStorage::releaseRecord(const Record& record) {
    auto it = recordsByOffset_.find(record.offset);
    // Offset and length must both match an entry appendRecord made. For any other record nothing
    // is subtracted or punched, so the byte count cannot be lowered twice for one record.
    if (it == recordsByOffset_.end() || it->second != record.length) return;
    recordsByOffset_.erase(it);
    storedBytes_ -= record.length;
    // Uses the field and not directory(), which could make a new folder just to release a record
    // in it.
    if (directory_.empty()) return;
    FileDescriptor fd(openRetrying((directory_ / kDataFileName).c_str(), O_WRONLY));
    if (fd) ::fallocate(fd.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(record.offset), off_t(record.length));
}

// Oldest means lowest offset, since records are added at the end of the file. With a limit of 100,
// records of 15, 25 and 50 and 30 incoming, the first drop leaves 75 + 30 = 105, still too much;
// the second leaves 50 + 30 = 80 and the loop ends.
void GWEntitiesStorage::dropOldestRecordsFor(uint64_t incoming) {
    const uint64_t limit = currentBudget();
    if (storedBytes_ + incoming <= limit) return;
    std::map<uint64_t, std::string> keysByOffset;
    for (const auto& [key, record] : storageMap())
        if (recordsByOffset_.count(record.offset)) keysByOffset[record.offset] = key;
    while (storedBytes_ + incoming > limit && !recordsByOffset_.empty()) {
        const auto [offset, length] = *recordsByOffset_.begin();
        // The index entry goes together with the record, or a later read would look for the key in
        // a punched range.
        if (auto key = keysByOffset.find(offset); key != keysByOffset.end()) storageMap().erase(key->second);
        releaseRecord({offset, length});
    }
}

bool GWEntitiesStorage::isEntityDataStoredForKey(const std::string& key) {
    bool stored = false;
    queue_.sync([&] { stored = storageMap().count(key) != 0; });
    return stored;
}

std::optional<GWEntitiesStorage::Record> GWEntitiesStorage::recordForKey(const std::string& key) {
    std::optional<Record> record;
    queue_.sync([&] {
        auto& map = storageMap();
        if (auto it = map.find(key); it != map.end()) record = it->second;
    });
    return record;
}

std::optional<ValueData> GWEntitiesStorage::readEntityDataForKey(const std::string& key) {
    std::optional<ValueData> result;
    queue_.sync([&] {
        auto& map = storageMap();
        auto it = map.find(key);
        if (it == map.end()) return;
        const Record record = it->second;
        const auto path = prepareDataFile();
        if (path.empty()) return;
        FileDescriptor fd(openRetrying(path.c_str(), O_RDONLY));
        if (!fd) return;
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) return;
        // Checked before anything is allocated: an index from elsewhere may name any length.
        const uint64_t size = uint64_t(info.st_size);
        const ValueData header = recordHeader(key);
        // The offset is tested first so that size - record.offset cannot wrap around. With a size
        // of 100, an offset of 90 and a length of 20 fail because only 10 bytes remain. The last
        // test keeps the subtraction of the header size below from wrapping.
        if (record.offset > size || record.length > size - record.offset || record.length < header.size()) return;
        // The record names its key: an index entry that points at another photo's record, or
        // at no record, reads as a miss.
        ValueData found(header.size());
        if (!readAll(fd.get(), found.data(), found.size(), record.offset) || found != header) return;
        ValueData bytes;
        try {
            bytes.resize(size_t(record.length - header.size()));
        } catch (const std::bad_alloc&) {
            // A length that fits the file but not the memory reads as a miss.
            return;
        }
        if (!readAll(fd.get(), bytes.data(), bytes.size(), record.offset + header.size())) return;
        result = std::move(bytes);
    });
    return result;
}

bool GWEntitiesStorage::writeEntityData(const ValueData& data, const std::string& key) {
    bool written = false;
    queue_.sync([&] { written = append(data, key); });
    return written;
}

bool GWEntitiesStorage::writeEntityDataInParts(const PropertyList::BinaryWriter& archive, const std::string& key) {
    bool written = false;
    queue_.sync([&] { written = append(archive, key); });
    return written;
}

void GWEntitiesStorage::writeEntityDataLater(std::function<std::optional<PropertyList::BinaryWriter>()> encode,
                                             const std::string& key) {
    {
        std::unique_lock lock(laterLock_);
        // laterWrites_ counts the running write as well as the waiting ones, so with a backlog of
        // 2 a third caller sleeps until one has ended. Calling this from the queue itself could
        // wait forever, as the block that makes room could not run.
        roomForLater_.wait(lock, [&] { return laterWrites_ < kLaterWritesBacklog; });
        ++laterWrites_;
    }
    queue_.async([this, encode = std::move(encode), key] {
        // Encoded here, not on the caller's thread: the caller goes on to its next photo.
        try {
            // An encode that returns nullopt stores nothing. An exception is caught below so that
            // the count still goes down; otherwise its place in the backlog would stay taken.
            if (auto data = encode()) append(*data, key);
        } catch (const std::exception& e) {
            GWLOG(kGWLogLevelError, "Entities storage: %s not stored: %s", key.c_str(), e.what());
        }
        {
            std::lock_guard lock(laterLock_);
            --laterWrites_;
        }
        roomForLater_.notify_all();
    });
}

bool GWEntitiesStorage::append(const ValueData& data, const std::string& key) {
    return appendRecord(key, data.size(), [&](int fd) { return writeAll(fd, data.data(), data.size()); });
}

bool GWEntitiesStorage::append(const PropertyList::BinaryWriter& archive, const std::string& key) {
    return appendRecord(key, archive.size(), [&](int fd) {
        // The result of writeTo is taken as an error when it tests true, hence the negation.
        return !archive.writeTo([fd](const uint8_t* bytes, size_t size) { return writeAll(fd, bytes, size); });
    });
}

// Both forms of append end here. dataSize must be known beforehand, because room is made for it
// before writeData runs and the file's growth is compared with it afterwards. Empty data and an
// empty key are refused.
bool GWEntitiesStorage::appendRecord(const std::string& key, uint64_t dataSize,
                                     const std::function<bool(int fd)>& writeData) {
    if (dataSize == 0 || key.empty() || key.size() > UINT32_MAX) return false;
    const auto path = prepareDataFile();
    if (path.empty()) return false;
    const ValueData header = recordHeader(key);
    const uint64_t length = header.size() + dataSize;
    // Tested before any record is released, so data that could not fit even alone does not push
    // out the others.
    if (length > currentBudget()) return false;
    // The key's earlier record is not read again.
    auto& map = storageMap();
    if (auto earlier = map.find(key); earlier != map.end()) {
        releaseRecord(earlier->second);
        map.erase(earlier);
    }
    dropOldestRecordsFor(length);
    FileDescriptor fd(openRetrying(path.c_str(), O_WRONLY | O_CREAT));
    if (!fd) return false;
    const off_t start = ::lseek(fd.get(), 0, SEEK_END);
    if (start < 0) return false;
    const bool whole = writeAll(fd.get(), header.data(), header.size()) && writeData(fd.get());
    // Kept at once, since lseek and ftruncate below may overwrite the reason for the failed write.
    const int saved = errno;
    const off_t end = whole ? ::lseek(fd.get(), 0, SEEK_CUR) : -1;
    // The descriptor's position shows how much was written: from a start of 100, a record of 40
    // bytes must end at 140.
    if (end <= start || uint64_t(end - start) != length) {
        // A short append (a full disk), or one of another length than announced, leaves no
        // partial record behind.
        if (::ftruncate(fd.get(), start) != 0) GWLOG(kGWLogLevelError, "Entities storage: cannot trim %s", path.c_str());
        GWLOG(kGWLogLevelError, "Entities storage: append failed: %s",
              whole ? "not the announced length" : std::strerror(saved));
        return false;
    }
    // Entered only after the whole record is in the file, so the index does not name a partial
    // one.
    map[key] = {uint64_t(start), length};
    recordsByOffset_[uint64_t(start)] = length;
    storedBytes_ += length;
    mapHasChanges_ = true;
    return true;
}

void GWEntitiesStorage::cleanMap() {
    storageMap().clear();
    recordsByOffset_.clear();
    storedBytes_ = 0;
}

void GWEntitiesStorage::cleanMapWithPath(const std::string& path) {
    // Keys are expected to begin with the MD5 text of their source path, so one prefix finds each
    // entry made from that photo.
    const std::string prefix = MD5(path.data(), path.size());
    auto& map = storageMap();
    for (auto it = map.begin(); it != map.end();) {
        if (it->first.rfind(prefix, 0) != 0) {
            ++it;
            continue;
        }
        // Comes before the erase, which destroys the record this refers to.
        releaseRecord(it->second);
        it = map.erase(it);
    }
}

void GWEntitiesStorage::cleanupEntitiesStorage() {
    queue_.async([this] {
        cleanMap();
        // Lets the next use create the data file again, and empty it if it is still there and no
        // index file exists.
        dataFilePrepared_ = false;
        if (!privateParent_.empty()) {
            removePrivateDirectory();
            return;
        }
        std::error_code ec;
        std::filesystem::remove(directory_ / kDataFileName, ec);
        if (ec) std::fprintf(stderr, "Error: %s\n", ec.message().c_str());
    });
}

void GWEntitiesStorage::cleanupEntitiesStorageWithPath(const std::string& path) {
    queue_.async([this, path] { cleanMapWithPath(path); });
}

void GWEntitiesStorage::afterQueuedWork(std::function<void()> block) { queue_.async(std::move(block)); }

bool GWEntitiesStorage::waitForQueuedWork(std::chrono::milliseconds bound) {
    // Shared with the block, which may run after the wait has given up and this function has
    // returned.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    queue_.async([done] { done->set_value(); });
    return future.wait_for(bound) == std::future_status::ready;
}

void GWEntitiesStorage::saveMapAsync(bool async) {
    if (async) queue_.async([this] { saveMap(); });
    else queue_.sync([this] { saveMap(); });
}

// Works on the queue's state without queueing itself, so other threads go through saveMapAsync.
// Each record becomes an array of offset and length, the form storageMap() accepts.
void GWEntitiesStorage::saveMap() {
    if (!mapHasChanges_) return;
    mapHasChanges_ = false;
    ValueDictionary dictionary;
    for (const auto& [key, record] : storageMap())
        dictionary[key] = ValueArray{Value(record.offset), Value(record.length)};
    const auto& folder = directory();
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (auto error = PropertyList::writeFile(folder / kMapFileName, Value(std::move(dictionary)), PropertyList::Format::XML))
        GWLOG(kGWLogLevelError, "Entities storage: cannot write the index");
}

}  // namespace gw
