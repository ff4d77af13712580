#include "platform/large_buffer.h"
#include "platform/large_buffer_loan.h"
#include "platform/memory_limit.h"
#include "platform/shared_pixels.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/parallel.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define GW_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define GW_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define GW_POISON(p, n) ((void)(p), (void)(n))
#define GW_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace gw {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kLargeBlock = 4 * kHugePage;

}  // namespace

// Large blocks in use (by rounded size) and released ones kept for reuse. Kept plus in-use
// bytes never exceed the most that was in use at once since the oldest live reuse began,
// so keeping raises no peak.
struct LargeBufferKeeper {
    std::mutex lock;
    std::unordered_map<void*, size_t> inUse;
    std::multimap<size_t, void*> kept;
    size_t inUseBytes = 0, keptBytes = 0, mostInUse = 0;
    std::vector<LargeBufferReuse*> reuses;  // live, oldest first
    // The live loan: its lending thread, free ranges (start -> bytes) and the blocks served
    // from loans (start -> bytes), kept until released even after their loan ended.
    bool lending = false;
    std::thread::id lender;
    uintptr_t loanBegin = 0, loanEnd = 0, loanReached = 0;
    std::map<uintptr_t, size_t> loanFree;
    std::unordered_map<void*, size_t> loaned;

    // A loaned block of rounded bytes (a multiple of the huge page), or null; called locked.
    void* borrow(size_t rounded) {
        if (!lending || std::this_thread::get_id() != lender) return nullptr;
        for (auto it = loanFree.begin(); it != loanFree.end(); ++it) {
            if (it->second < rounded) continue;
            const uintptr_t at = it->first;
            const size_t left = it->second - rounded;
            loanFree.erase(it);
            if (left > 0) loanFree.emplace(at + rounded, left);
            void* p = reinterpret_cast<void*>(at);
            loaned.emplace(p, rounded);
            loanReached = std::max(loanReached, at + rounded);
            return p;
        }
        return nullptr;
    }
    // Whether p was served from a loan (it is then given back to the live one); called locked.
    bool giveBack(void* p) {
        auto it = loaned.find(p);
        if (it == loaned.end()) return false;
        uintptr_t at = reinterpret_cast<uintptr_t>(p);
        size_t bytes = it->second;
        loaned.erase(it);
        if (!lending || at < loanBegin || at + bytes > loanEnd) return true;
        auto next = loanFree.lower_bound(at);
        if (next != loanFree.end() && next->first == at + bytes) {
            bytes += next->second;
            next = loanFree.erase(next);
        }
        if (next != loanFree.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second == at) {
                at = prev->first;
                bytes += prev->second;
                loanFree.erase(prev);
            }
        }
        loanFree.emplace(at, bytes);
        return true;
    }

    // Kept blocks to free so that `more` new bytes stay within the bound; called locked.
    std::vector<void*> makeRoomFor(size_t more) {
        std::vector<void*> release;
        const size_t bound = std::max(mostInUse, inUseBytes + more);
        while (keptBytes > 0 && inUseBytes + more + keptBytes > bound) {
            auto largest = std::prev(kept.end());
            keptBytes -= largest->first;
            release.push_back(largest->second);
            kept.erase(largest);
        }
        return release;
    }
    void track(void* p, size_t bytes) {
        auto [it, fresh] = inUse.try_emplace(p, bytes);
        if (!fresh) {  // a block freed with free() whose address came back
            inUseBytes -= it->second;
            it->second = bytes;
        }
        inUseBytes += bytes;
        mostInUse = std::max(mostInUse, inUseBytes);
        for (LargeBufferReuse* r : reuses) r->mostInUse_ = std::max(r->mostInUse_, inUseBytes);
    }
};

namespace {

using Keeper = LargeBufferKeeper;

Keeper& keeper() {
    static Keeper* k = new Keeper;  // outlives every static image
    return *k;
}

void freeAll(const std::vector<void*>& blocks) {
    for (void* p : blocks) {
        GW_UNPOISON(p, malloc_usable_size(p));
        std::free(p);
    }
}

// Received memory files mapped as image buffers: start -> bytes.
struct SharedBlocks {
    std::mutex lock;
    std::unordered_map<void*, size_t> blocks;
};

SharedBlocks& sharedBlocks() {
    static SharedBlocks* s = new SharedBlocks;  // outlives every static image
    return *s;
}

// Whether p was a mapped memory file (then unmapped).
bool releaseSharedBlock(void* p) {
    SharedBlocks& s = sharedBlocks();
    size_t bytes = 0;
    {
        std::lock_guard guard(s.lock);
        auto it = s.blocks.find(p);
        if (it == s.blocks.end()) return false;
        bytes = it->second;
        s.blocks.erase(it);
    }
    munmap(p, bytes);
    return true;
}

}  // namespace

int createSharedMemoryFile(size_t bytes) {
    const int fd = memfd_create("glintwell-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    if (bytes > size_t(INT64_MAX) || ftruncate(fd, off_t(bytes)) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void* mapSharedBuffer(int fd, size_t bytes) {
    struct stat st{};
    if (bytes == 0 || fstat(fd, &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) < bytes) return nullptr;
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK)) return nullptr;
    // Every page is read soon: mapped in one call, not faulted in one by one.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    SharedBlocks& s = sharedBlocks();
    std::lock_guard guard(s.lock);
    s.blocks.emplace(p, bytes);
    return p;
}

void* allocateLargeBuffer(size_t bytes) {
    if (bytes < kHugePage) return std::malloc(bytes ? bytes : 1);
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (rounded < bytes) return nullptr;
    Keeper& k = keeper();
    if (bytes < kLargeBlock) {
        // A loan serves planes from a huge page up (a half-size plane of 8 MP is just under a
        // large block); others come from malloc.
        {
            std::lock_guard guard(k.lock);
            if (void* p = k.borrow(rounded)) return p;
        }
        return std::malloc(bytes);
    }
    std::vector<void*> release;
    {
        std::lock_guard guard(k.lock);
        if (void* p = k.borrow(rounded)) return p;
        // The smallest kept block that fits, if not wasteful: a plane may take over the pages
        // of a whole image freed earlier in the render instead of faulting in new ones. The
        // block keeps its own size, so kept plus in-use bytes do not change.
        auto it = k.kept.lower_bound(rounded);
        if (it != k.kept.end() && it->first <= 4 * rounded) {
            const size_t size = it->first;
            void* p = it->second;
            k.kept.erase(it);
            k.keptBytes -= size;
            k.track(p, size);
            GW_UNPOISON(p, size);
#if defined(__SANITIZE_ADDRESS__)
            std::memset(p, 0xff, size);  // NaN: code that reads before writing shows in tests
#endif
            return p;
        }
        release = k.makeRoomFor(rounded);
    }
    freeAll(release);
    void* p = nullptr;
    if (posix_memalign(&p, kHugePage, rounded) != 0) return nullptr;
    madvise(p, rounded, MADV_HUGEPAGE);
    std::lock_guard guard(k.lock);
    k.track(p, rounded);
    return p;
}

void releaseLargeBuffer(void* p) {
    if (!p) return;
    Keeper& k = keeper();
    {
        std::lock_guard guard(k.lock);
        // First: a block lent out of a mapped memory file may start where the file does.
        if (k.giveBack(p)) return;
    }
    if (releaseSharedBlock(p)) return;
    {
        std::lock_guard guard(k.lock);
        auto it = k.inUse.find(p);
        if (it != k.inUse.end()) {
            const size_t bytes = it->second;
            k.inUse.erase(it);
            k.inUseBytes -= bytes;
            // An address reused by another allocator after a free() is not one of ours.
            if (!k.reuses.empty() && malloc_usable_size(p) >= bytes) {
                k.kept.emplace(bytes, p);
                k.keptBytes += bytes;
                GW_POISON(p, bytes);
                return;
            }
        }
    }
    std::free(p);
}

LargeBufferReuse::LargeBufferReuse() {
    Keeper& k = keeper();
    std::lock_guard guard(k.lock);
    mostInUse_ = k.inUseBytes;  // the bound starts from what is in use now
    if (k.reuses.empty()) k.mostInUse = mostInUse_;
    k.reuses.push_back(this);
}

LargeBufferReuse::~LargeBufferReuse() {
    Keeper& k = keeper();
    std::vector<void*> release;
    {
        std::lock_guard guard(k.lock);
        k.reuses.erase(std::find(k.reuses.begin(), k.reuses.end(), this));
        if (k.reuses.empty()) {
            for (auto& [bytes, p] : k.kept) release.push_back(p);
            k.kept.clear();
            k.keptBytes = 0;
        } else {
            // The oldest live reuse began first, so its most is the most of them all.
            k.mostInUse = k.reuses.front()->mostInUse_;
            release = k.makeRoomFor(0);
        }
    }
    freeAll(release);
}

LargeBufferLoan::LargeBufferLoan(void* block, size_t bytes) {
    Keeper& k = keeper();
    std::lock_guard guard(k.lock);
    if (k.lending || !block) return;
    // Served blocks start on huge-page boundaries inside the block.
    const uintptr_t at = reinterpret_cast<uintptr_t>(block);
    const uintptr_t begin = (at + kHugePage - 1) / kHugePage * kHugePage;
    const uintptr_t end = (at + bytes) / kHugePage * kHugePage;
    if (end <= begin) return;
    active_ = k.lending = true;
    begin_ = size_t(at);
    k.lender = std::this_thread::get_id();
    k.loanBegin = k.loanReached = begin;
    k.loanEnd = end;
    k.loanFree.clear();
    k.loanFree.emplace(begin, size_t(end - begin));
}

size_t LargeBufferLoan::reachedBytes() const {
    if (!active_) return 0;
    Keeper& k = keeper();
    std::lock_guard guard(k.lock);
    return size_t(k.loanReached) > begin_ ? size_t(k.loanReached) - begin_ : 0;
}

LargeBufferLoan::~LargeBufferLoan() {
    if (!active_) return;
    Keeper& k = keeper();
    std::lock_guard guard(k.lock);
    k.lending = false;
    k.loanFree.clear();
}

void trimLargeBuffers() {
    Keeper& k = keeper();
    std::vector<void*> release;
    {
        std::lock_guard guard(k.lock);
        for (auto& [bytes, p] : k.kept) release.push_back(p);
        k.kept.clear();
        k.keptBytes = 0;
    }
    freeAll(release);
}

size_t keptLargeBufferBytes() {
    Keeper& k = keeper();
    std::lock_guard guard(k.lock);
    return k.keptBytes;
}

void adviseHugePages(void* p, size_t bytes) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t begin = (at + kHugePage - 1) / kHugePage * kHugePage, end = (at + bytes) / kHugePage * kHugePage;
    if (p && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

ZeroedPages::ZeroedPages(size_t bytes) {
    if (bytes == 0) return;
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    adviseHugePages(p, rounded);
    data_ = p;
    bytes_ = rounded;
}

ZeroedPages::~ZeroedPages() {
    if (data_) munmap(data_, bytes_);
}

ZeroedPages::ZeroedPages(ZeroedPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

ZeroedPages& ZeroedPages::operator=(ZeroedPages&& other) noexcept {
    if (this != &other) {
        if (data_) munmap(data_, bytes_);
        data_ = std::exchange(other.data_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void faultInPages(void* p, size_t bytes) {
    constexpr size_t kPage = 4096;
    auto* bytesAt = static_cast<volatile unsigned char*>(p);
    parallelFor((bytes + kHugePage - 1) / kHugePage, [&](size_t k) {
        for (size_t at = k * kHugePage; at < std::min(bytes, (k + 1) * kHugePage); at += kPage) bytesAt[at] = 0;
    });
}

void copyLargeBuffer(void* dst, const void* src, size_t bytes) {
    constexpr size_t kSlice = kHugePage;
    if (bytes <= 4 * kSlice) {
        if (bytes) std::memcpy(dst, src, bytes);
        return;
    }
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    parallelFor((bytes + kSlice - 1) / kSlice, [&](size_t k) {
        const size_t begin = k * kSlice;
        std::memcpy(d + begin, s + begin, std::min(kSlice, bytes - begin));
    });
}

namespace {
std::atomic<size_t> gStatedAvailable{0};

// The first number in the file, or SIZE_MAX ("max", missing).
size_t numberIn(const char* path) {
    std::ifstream in(path);
    unsigned long long v = 0;
    return in >> v ? size_t(v) : SIZE_MAX;
}

// The names a hierarchy's memory.stat gives the page cache of a group and its children, and
// the parts of it the kernel cannot just drop: mapped, dirty and under writeback (written out
// first), and shared memory (tmpfs), which can only go to swap.
struct CacheKeys {
    const char* cache;
    std::array<const char*, 4> kept;
};
constexpr CacheKeys kV2Cache{"file", {"file_mapped", "file_dirty", "file_writeback", "shmem"}};
constexpr CacheKeys kV1Cache{"total_cache", {"total_mapped_file", "total_dirty", "total_writeback", "total_shmem"}};

// The page cache the kernel gives back at once when the group asks for memory: clean,
// unmapped file pages, whether on its active or its inactive list. 0 without memory.stat.
size_t droppableCache(const std::filesystem::path& stat, const CacheKeys& keys) {
    std::ifstream in(stat);
    std::string name;
    unsigned long long v = 0;
    size_t cache = 0, kept = 0;
    while (in >> name >> v) {
        if (name == keys.cache) cache = size_t(v);
        for (const char* key : keys.kept)
            if (name == key) kept = v > SIZE_MAX - kept ? SIZE_MAX : kept + size_t(v);
    }
    return cache > kept ? cache - kept : 0;
}
}  // namespace

size_t cgroupMemoryAvailable(std::string_view selfCgroup, const std::filesystem::path& root) {
    size_t available = SIZE_MAX;
    // Each level from the group up to the hierarchy's root limits it: the smallest room wins.
    // A level that is not under the mount (a container sees only its own part) is passed over.
    // The use counts the page cache; its clean, unmapped part the kernel drops before it
    // refuses memory, so that part is room (v2's memory.stat counts the children in it, v1's
    // total_ keys do).
    auto walk = [&](const std::filesystem::path& mount, std::string group, const char* limitFile,
                    const char* usageFile, const CacheKeys& cacheKeys) {
        for (std::filesystem::path at = std::filesystem::path(group).relative_path();; at = at.parent_path()) {
            const auto folder = mount / at;
            const size_t limit = numberIn((folder / limitFile).c_str());
            size_t usage = numberIn((folder / usageFile).c_str());
            // cgroup v1 writes "no limit" as the largest page-aligned number.
            if (limit < (size_t{1} << 62) && usage != SIZE_MAX) {
                usage -= std::min(usage, droppableCache(folder / "memory.stat", cacheKeys));
                available = std::min(available, limit > usage ? limit - usage : 0);
            }
            if (at.empty()) break;
        }
    };
    size_t start = 0;
    while (start < selfCgroup.size()) {
        size_t end = selfCgroup.find('\n', start);
        if (end == std::string_view::npos) end = selfCgroup.size();
        const std::string_view line = selfCgroup.substr(start, end - start);
        start = end + 1;
        // "ID:CONTROLLERS:PATH"; v2 has ID 0 and no controllers.
        const size_t first = line.find(':'), second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string group(line.substr(second + 1));
        if (controllers.empty()) {
            walk(root, group, "memory.max", "memory.current", kV2Cache);
            walk(root / "unified", group, "memory.max", "memory.current", kV2Cache);  // a hybrid layout
            continue;
        }
        for (size_t at = 0; at <= controllers.size();) {
            size_t comma = controllers.find(',', at);
            if (comma == std::string_view::npos) comma = controllers.size();
            if (controllers.substr(at, comma - at) == "memory")
                walk(root / "memory", group, "memory.limit_in_bytes", "memory.usage_in_bytes", kV1Cache);
            at = comma + 1;
        }
    }
    return available;
}

size_t availableMemoryBytes() {
    if (size_t stated = gStatedAvailable.load()) return stated;
    size_t available = SIZE_MAX;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    unsigned long long kb = 0;
    while (meminfo >> key >> kb) {
        if (key == "MemAvailable:") {
            available = size_t(kb) * 1024;
            break;
        }
        meminfo.ignore(64, '\n');
    }
    std::ifstream own("/proc/self/cgroup");
    const std::string groups((std::istreambuf_iterator<char>(own)), std::istreambuf_iterator<char>());
    return std::min(available, cgroupMemoryAvailable(groups, "/sys/fs/cgroup"));
}

void setAvailableMemoryBytes(size_t bytes) { gStatedAvailable.store(bytes); }

std::string memoryRefusalReason(const std::string& name, double width, double height, double bytes) {
    const size_t available = availableMemoryBytes();
    if (available == SIZE_MAX || bytes <= double(available)) return {};
    auto amount = [](double b) {
        char text[32];
        constexpr double MB = 1024.0 * 1024.0, GB = 1024.0 * MB;
        if (b >= GB) std::snprintf(text, sizeof text, "%.1f GB", b / GB);
        else std::snprintf(text, sizeof text, "%.1f MB", b / MB);
        return std::string(text);
    };
    char size[96];
    const double megapixels = width * height / 1e6;
    if (megapixels >= 1) std::snprintf(size, sizeof size, "%.0f x %.0f pixels (%.0f MP)", width, height, megapixels);
    else std::snprintf(size, sizeof size, "%.0f x %.0f pixels", width, height);
    return name + " is too large for the memory there is: its " + size + " need about " + amount(bytes) + ", " +
           amount(double(available)) + " are available";
}

}  // namespace gw
