#include "app/GWEntitiesStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>

#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/md5.h"
#include "platform/property_list.h"

namespace gw {

namespace {

std::filesystem::path cacheHome() {
    const char* v = std::getenv("XDG_CACHE_HOME");
    if (v && *v == '/') return v;
    const char* home = std::getenv("HOME");
    return (home && *home ? std::filesystem::path(home) : std::filesystem::temp_directory_path()) / ".cache";
}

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
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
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
        if (n <= 0) return false;
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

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

}  // namespace

std::filesystem::path GWEntitiesStorage::entitiesDirectoryPath() {
    return cacheHome() / Bundle::kBundleIdentifier / "Entities";
}

std::shared_ptr<GWEntitiesStorage> GWEntitiesStorage::sharedStorage() {
    static const auto shared = std::make_shared<GWEntitiesStorage>(entitiesDirectoryPath());
    return shared;
}

GWEntitiesStorage::GWEntitiesStorage(std::filesystem::path directory) : directory_(std::move(directory)) {}

GWEntitiesStorage::~GWEntitiesStorage() = default;

std::filesystem::path GWEntitiesStorage::storageMapPath() const { return directory_ / kMapFileName; }

std::filesystem::path GWEntitiesStorage::storageDataPath() {
    std::filesystem::path path;
    queue_.sync([&] { path = prepareDataFile(); });
    return path;
}

// A data file left by an earlier run holds records no index of this run points at: without
// an index file it is emptied on first use, so it cannot grow from run to run.
std::filesystem::path GWEntitiesStorage::prepareDataFile() {
    const auto path = directory_ / kDataFileName;
    std::error_code ec;
    std::filesystem::create_directories(directory_, ec);
    int flags = O_WRONLY | O_CREAT;
    if (!dataFilePrepared_ && !std::filesystem::exists(storageMapPath(), ec)) flags |= O_TRUNC;
    FileDescriptor fd(openRetrying(path.c_str(), flags));
    if (fd) dataFilePrepared_ = true;
    return path;
}

std::map<std::string, GWEntitiesStorage::Record>& GWEntitiesStorage::storageMap() {
    if (storageMap_) return *storageMap_;
    storageMap_.emplace();
    auto read = PropertyList::readFile(storageMapPath());
    if (!read || !read.value().isDictionary()) return *storageMap_;
    for (const auto& [key, entry] : *read.value().dictionary()) {
        const ValueArray* pair = entry.array();
        if (!pair || pair->size() != 2 || !(*pair)[0].isNumber() || !(*pair)[1].isNumber()) continue;
        (*storageMap_)[key] = {(*pair)[0].toUInt(), (*pair)[1].toUInt()};
    }
    return *storageMap_;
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
        FileDescriptor fd(openRetrying(path.c_str(), O_RDONLY));
        if (!fd) return;
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) return;
        // Checked before anything is allocated: an index from elsewhere may name any length.
        const uint64_t size = uint64_t(info.st_size);
        if (record.offset > size || record.length > size - record.offset) return;
        ValueData bytes;
        try {
            bytes.resize(size_t(record.length));
        } catch (const std::bad_alloc&) {
            return;
        }
        if (!readAll(fd.get(), bytes.data(), bytes.size(), record.offset)) return;
        result = std::move(bytes);
    });
    return result;
}

bool GWEntitiesStorage::writeEntityData(const ValueData& data, const std::string& key) {
    bool written = false;
    queue_.sync([&] {
        if (data.empty() || key.empty()) return;
        const auto path = prepareDataFile();
        FileDescriptor fd(openRetrying(path.c_str(), O_WRONLY | O_CREAT));
        if (!fd) return;
        const off_t start = ::lseek(fd.get(), 0, SEEK_END);
        if (start < 0) return;
        if (!writeAll(fd.get(), data.data(), data.size())) {
            // A short append (a full disk) leaves no partial record behind.
            const int saved = errno;
            if (::ftruncate(fd.get(), start) != 0) GWLOG(kGWLogLevelError, "Entities storage: cannot trim %s", path.c_str());
            GWLOG(kGWLogLevelError, "Entities storage: append failed: %s", std::strerror(saved));
            return;
        }
        const off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
        if (end <= start || uint64_t(end - start) != data.size()) return;
        storageMap()[key] = {uint64_t(start), uint64_t(end - start)};
        mapHasChanges_ = true;
        written = true;
    });
    return written;
}

void GWEntitiesStorage::cleanMap() { storageMap().clear(); }

void GWEntitiesStorage::cleanMapWithPath(const std::string& path) {
    const std::string prefix = MD5(path.data(), path.size());
    auto& map = storageMap();
    for (auto it = map.begin(); it != map.end();) it = it->first.rfind(prefix, 0) == 0 ? map.erase(it) : std::next(it);
}

void GWEntitiesStorage::cleanupEntitiesStorage() {
    queue_.async([this] {
        cleanMap();
        std::error_code ec;
        std::filesystem::remove(directory_ / kDataFileName, ec);
        if (ec) std::fprintf(stderr, "Error: %s\n", ec.message().c_str());
    });
}

void GWEntitiesStorage::cleanupEntitiesStorageWithPath(const std::string& path) {
    queue_.async([this, path] { cleanMapWithPath(path); });
}

bool GWEntitiesStorage::waitForQueuedWork(std::chrono::milliseconds bound) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    queue_.async([done] { done->set_value(); });
    return future.wait_for(bound) == std::future_status::ready;
}

void GWEntitiesStorage::saveMapAsync(bool async) {
    if (async) queue_.async([this] { saveMap(); });
    else queue_.sync([this] { saveMap(); });
}

void GWEntitiesStorage::saveMap() {
    if (!mapHasChanges_) return;
    mapHasChanges_ = false;
    ValueDictionary dictionary;
    for (const auto& [key, record] : storageMap())
        dictionary[key] = ValueArray{Value(record.offset), Value(record.length)};
    std::error_code ec;
    std::filesystem::create_directories(directory_, ec);
    if (auto error = PropertyList::writeFile(storageMapPath(), Value(std::move(dictionary)), PropertyList::Format::XML))
        GWLOG(kGWLogLevelError, "Entities storage: cannot write the index");
}

}  // namespace gw
