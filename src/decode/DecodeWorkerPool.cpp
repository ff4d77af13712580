#include "decode/DecodeWorkerPool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "decode/DecodeWire.h"
#include "gw_config.h"
#include "platform/bundle.h"
#include "platform/imaging/image_source.h"
#include "platform/large_buffer.h"
#include "platform/log.h"
#include "platform/parallel.h"
#include "platform/shared_pixels.h"
#include "platform/task_group.h"

extern char** environ;

namespace gw {

using namespace wire;

struct DecodeWorkerPool::Worker {
    pid_t pid = -1;
    int socket = -1;
    bool answered = false;  // it has answered a request: it is past its start
    ~Worker() {
        if (socket >= 0) close(socket);
        if (pid > 0) {
            kill(pid, SIGKILL);
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
};

// The pixels a worker converts, copied out of it as it tells that they are final, while it
// decodes the rest: at its answer only the last of them remain to be copied.
class PixelPrefetch {
public:
    explicit PixelPrefetch(pid_t pid) : pid_(pid) {}
    ~PixelPrefetch() { drop(); }
    PixelPrefetch(const PixelPrefetch&) = delete;
    PixelPrefetch& operator=(const PixelPrefetch&) = delete;

    // The worker's word: the first ready of the bytes of its buffer at at are final; or that
    // its answer will hold a buffer of bytes ("expect").
    void progress(const Value& told);
    // The buffer at at of bytes as an image buffer of this process once all of it is final and
    // copied; else null, and what was copied is let go.
    void* take(uint64_t at, size_t bytes);
    // A block of bytes readied while the worker decoded, its pages faulted in; else null.
    void* takeReadyBlock(size_t bytes);

private:
    void expect(uint64_t bytes);
    void dropStream();
    void drop();
    void wait();

    pid_t pid_;
    uint64_t at_ = 0;
    size_t bytes_ = 0, asked_ = 0;
    void* buffer_ = nullptr;
    std::vector<std::pair<void*, size_t>> readyBlocks_;
    std::atomic<int> failed_{0};
    TaskGroup copies_;
    ForkJoinTokens copied_;
};

namespace {

constexpr size_t kMaxIdleWorkers = 4;

double environmentNumber(const char* name, double fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    return end && *end == 0 && v > 0 && std::isfinite(v) ? v : fallback;
}

DecodeWorkerLimits defaultLimits() {
    const double machine = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE));
    DecodeWorkerLimits limits;
    limits.memoryBytes = size_t(environmentNumber("GW_DECODE_MEMORY_MB", machine * 0.75 / 1048576.0) * 1048576.0);
    limits.wallSeconds = environmentNumber("GW_DECODE_SECONDS", 180);
    limits.cpuSeconds = 4 * limits.wallSeconds;
    limits.checkSeconds = environmentNumber("GW_CHECK_SECONDS", 30);
    return limits;
}

std::filesystem::path findWorkerProgram() {
    if (const char* set = std::getenv("GW_DECODE_WORKER"); set && *set) return set;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto beside = self.parent_path() / "glintwell-decode";
        if (access(beside.c_str(), X_OK) == 0) return beside;
    }
    if (access(GW_BUILD_DECODE_WORKER_PATH, X_OK) == 0) return GW_BUILD_DECODE_WORKER_PATH;
    return {};
}

std::atomic<bool> gInThisProcess{false};
std::atomic<bool> gPixelsInMemoryFiles{false};

// The worker's log lines in this process's log, without their own time and thread.
void relogWorkerLines(const std::string& text) {
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t message = line.find("] ");
        GWLog(kGWLogLevelInfo, "glintwell-decode", 0, "", "%s",
              (message == std::string::npos ? line : line.substr(message + 2)).c_str());
        start = end + 1;
    }
}

// The start of a file of the process's under /proc; empty when it is gone.
std::string procFile(pid_t pid, const char* name) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", int(pid), name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[512];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0 ? std::string(text, size_t(n)) : std::string();
}

size_t residentBytes(pid_t pid) {
    unsigned long long size = 0, resident = 0;
    if (std::sscanf(procFile(pid, "statm").c_str(), "%llu %llu", &size, &resident) != 2) return 0;
    return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

// The state letter of a process (R, S, D, T stopped, Z ended...), or 0 when it is gone.
char processState(pid_t pid) {
    const std::string stat = procFile(pid, "stat");
    const size_t name = stat.rfind(')');  // its name may hold anything
    return name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : 0;
}

// Waits until the socket can be read (true), asking gaveUp between short waits; false when
// it gave up or the wait fails.
template <class GaveUp>
bool waitReadable(int socket, GaveUp gaveUp) {
    for (;;) {
        pollfd p{socket, POLLIN, 0};
        const int r = poll(&p, 1, 10);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
        if (gaveUp()) return false;
    }
}

// Sends a request to a worker and reads its answer; the progress it tells on the way goes to
// progress (dropped without one). Between reads the worker is watched: its resident memory and
// the clock; stoppedFor names the limit it passed.
bool exchange(pid_t pid, int socket, const std::vector<uint8_t>& payload, const std::vector<int>& fds,
              const DecodeWorkerLimits& limits, Frame& frame, const char** stoppedFor,
              const std::function<void(const Value&)>& progress = {}) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(limits.wallSeconds));
    auto passedLimit = [&] {
        if (residentBytes(pid) > limits.memoryBytes) *stoppedFor = kDecoderMemoryReason;
        else if (std::chrono::steady_clock::now() >= deadline) *stoppedFor = kDecoderTimeReason;
        return *stoppedFor != nullptr;
    };
    auto ready = [&] { return waitReadable(socket, passedLimit); };
    if (!sendFrame(socket, kRequestFrame, payload, fds)) return false;
    for (;;) {
        if (!readFrame(socket, frame, ready)) return false;
        if (frame.kind != kProgressFrame) return true;
        // The limits hold between frames too: a worker that keeps talking is still watched.
        if (passedLimit()) return false;
        Value told;
        if (progress && frame.fds.empty() && decode(frame.payload, told)) progress(told);
        frame.closeFds();
        frame = Frame{};
    }
}

// Whether a waiting worker answers a ping at once: within a moment when it has answered
// before, within its start otherwise; never when it is stopped or has ended.
bool answersPing(pid_t pid, int socket, bool answeredBefore) {
    constexpr auto kMoment = std::chrono::seconds(2), kStart = std::chrono::seconds(20);
    Value ping = ValueDictionary{};
    ping["op"] = "ping";
    if (!sendFrame(socket, kRequestFrame, encode(ping), {})) return false;
    const auto deadline = std::chrono::steady_clock::now() + (answeredBefore ? kMoment : kStart);
    auto ready = [&] {
        return waitReadable(socket, [&] {
            const char state = processState(pid);
            return state == 0 || state == 'T' || state == 't' || state == 'Z' || state == 'X' ||
                   std::chrono::steady_clock::now() >= deadline;
        });
    };
    Frame frame;
    const bool answered = readFrame(socket, frame, ready) && frame.kind == kAnswerFrame;
    frame.closeFds();
    return answered;
}

// bytes at the worker's address at, copied to to, in slices side by side (spread), else one
// after another on this thread; 0, or the system's reason when it refuses the read or the
// range is not all the worker's.
int copyWorkerMemory(pid_t pid, uint64_t at, void* to, size_t bytes, bool spread = true) {
    if (at + bytes < at) return EFAULT;
    constexpr size_t kSlice = size_t(8) << 20;
    std::atomic<int> failed{0};
    auto copySlice = [&](size_t k) {
        const size_t begin = k * kSlice, n = std::min(kSlice, bytes - begin);
        iovec local{static_cast<uint8_t*>(to) + begin, n};
        iovec remote{reinterpret_cast<void*>(uintptr_t(at + begin)), n};
        const ssize_t r = process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (r != ssize_t(n)) failed = r < 0 ? errno : EFAULT;
    };
    const size_t slices = (bytes + kSlice - 1) / kSlice;
    if (spread)
        parallelFor(slices, copySlice);
    else
        for (size_t k = 0; k < slices && !failed; ++k) copySlice(k);
    return failed.load();
}

// bytes at the worker's address at, read into an image buffer of this process (into when
// given, which is then its); null with the system's reason in error when it refuses the read
// or the range is not all the worker's.
void* readWorkerMemory(pid_t pid, uint64_t at, size_t bytes, int* error, void* into = nullptr) {
    *error = EFAULT;
    if (bytes == 0 || at + bytes < at) {
        releaseLargeBuffer(into);
        return nullptr;
    }
    void* buffer = into ? into : allocateLargeBuffer(bytes);
    if (!buffer) {
        *error = ENOMEM;
        return nullptr;
    }
    if (const int why = copyWorkerMemory(pid, at, buffer, bytes)) {
        releaseLargeBuffer(buffer);
        *error = why;
        return nullptr;
    }
    return buffer;
}

}  // namespace

void PixelPrefetch::progress(const Value& told) {
    if (told.contains("expect")) {
        expect(told["expect"].toUInt());
        return;
    }
    const uint64_t at = told["at"].toUInt();
    const uint64_t bytes = told["bytes"].toUInt(), ready = told["ready"].toUInt();
    if (at != at_ || bytes != bytes_) {  // another buffer: what was copied is no use
        dropStream();
        // As much as a photo the program takes may hold, no more: the worker's word is checked.
        if (bytes == 0 || bytes / 16 > uint64_t(ImageSource::maxPixelCount()) || at + bytes < at) return;
        buffer_ = allocateLargeBuffer(size_t(bytes));
        if (!buffer_) return;
        at_ = at;
        bytes_ = size_t(bytes);
        asked_ = 0;
        failed_ = 0;
    }
    if (!buffer_ || ready <= asked_ || ready > bytes_) return;
    const size_t from = asked_, n = size_t(ready) - asked_;
    asked_ = size_t(ready);
    // While the worker decodes, one thread copies and leaves the other cores to the decode;
    // the last part, which the answer waits for, is copied on all of them.
    const bool last = asked_ == bytes_;
    copied_.fork();
    if (!copies_.tryRun([job = HandedOverCopy(std::tuple(this, from, n, last))] {
            takeWorkerPriority();
            const auto& [self, begin, count, spread] = job.take();
            const HandedOverTask task(self->copied_);
            if (const int why = copyWorkerMemory(self->pid_, self->at_ + begin,
                                                 static_cast<uint8_t*>(self->buffer_) + begin, count, spread))
                self->failed_ = why;
        }))
        failed_ = ENOMEM;
}

// A fresh block's pages cost more to fault in than the copy into them: they are faulted in on
// one thread while the worker decodes, and the copy after the answer finds them ready.
void PixelPrefetch::expect(uint64_t bytes) {
    constexpr size_t kMostBlocks = 2;  // a RAW's pixels and its samples
    // The worker's word is checked: no more than a photo the program takes may hold, and all
    // blocks within half of what the system can still hand out (the worker fills the rest).
    uint64_t readied = bytes;
    for (const auto& block : readyBlocks_) readied += block.second;
    if (bytes == 0 || bytes / 16 > uint64_t(ImageSource::maxPixelCount()) || readyBlocks_.size() >= kMostBlocks ||
        readied > availableMemoryBytes() / 2)
        return;
    void* block = allocateLargeBuffer(size_t(bytes));
    if (!block) return;
    readyBlocks_.emplace_back(block, size_t(bytes));
    copied_.fork();
    // Where no task can start, the copy faults the pages in itself.
    (void)copies_.tryRun([job = HandedOverCopy(std::tuple(&copied_, block, size_t(bytes)))] {
        takeWorkerPriority();
        const auto& [copied, at, count] = job.take();
        const HandedOverTask task(*copied);
        auto* bytesAt = static_cast<volatile unsigned char*>(at);
        for (size_t k = 0; k < count; k += 4096) bytesAt[k] = 0;
    });
}

void* PixelPrefetch::take(uint64_t at, size_t bytes) {
    wait();
    if (!buffer_ || failed_ || at != at_ || asked_ != bytes_ || bytes > bytes_) {
        dropStream();
        return nullptr;
    }
    return std::exchange(buffer_, nullptr);
}

void* PixelPrefetch::takeReadyBlock(size_t bytes) {
    dropStream();  // the streamed buffer was taken before, or is no use now
    for (auto it = readyBlocks_.begin(); it != readyBlocks_.end(); ++it)
        if (it->second == bytes) {
            void* block = it->first;
            readyBlocks_.erase(it);
            return block;
        }
    return nullptr;
}

void PixelPrefetch::wait() {
    copies_.wait();
    copied_.join();
    takeOverLibrarySync(&copies_, sizeof copies_);
}

void PixelPrefetch::dropStream() {
    wait();
    releaseLargeBuffer(std::exchange(buffer_, nullptr));
    at_ = 0;
    bytes_ = asked_ = 0;
}

void PixelPrefetch::drop() {
    dropStream();
    for (const auto& [block, bytes] : std::exchange(readyBlocks_, {})) releaseLargeBuffer(block);
}

DecodeWorkerPool::Answer::Answer() = default;

DecodeWorkerPool::Answer::Answer(Answer&& other) noexcept
    : ok(other.ok), value(std::move(other.value)), failure(std::move(other.failure)), error(std::move(other.error)),
      pool(other.pool), worker(std::move(other.worker)), reusable(other.reusable), limits(other.limits),
      prefetch(std::move(other.prefetch)), fds(std::exchange(other.fds, {})), askedForFiles(other.askedForFiles) {}

DecodeWorkerPool::Answer::~Answer() {
    prefetch.reset();  // its copies end before the worker lets its pixels go
    for (int fd : fds) close(fd);
    if (!worker) return;
    // The worker lets its pixels go now, not when its next request comes.
    if (reusable && std::as_const(value)["buffers"].size() > 0) {
        Value release = ValueDictionary{};
        release["op"] = "release";
        reusable = sendFrame(worker->socket, kRequestFrame, encode(release), {});
    }
    pool->giveBack(std::move(worker), reusable);
}

void DecodeWorkerPool::decodeInThisProcess() { gInThisProcess = true; }

void DecodeWorkerPool::receivePixelsInMemoryFiles(bool on) { gPixelsInMemoryFiles = on; }

DecodeWorkerPool* DecodeWorkerPool::shared() {
    if (gInThisProcess) return nullptr;
    // Never destroyed: decodes may still run while the program exits; the workers end when
    // their socket closes with the process.
    static DecodeWorkerPool* pool = [] () -> DecodeWorkerPool* {
        auto program = findWorkerProgram();
        if (program.empty()) {
            GWLOG(kGWLogLevelError, "no decode worker program: files are decoded in this process");
            return nullptr;
        }
        return new DecodeWorkerPool(program);
    }();
    return gInThisProcess ? nullptr : pool;
}

// While decodes come one after another, the large blocks this process frees (the pixels of
// the last photo) are kept for the next copy out of a worker: its pages are not faulted in
// and zeroed again. A moment after the last decode they go back to the system.
class DecodeWorkerPool::BufferKeeping {
public:
    ~BufferKeeping() {
        {
            std::lock_guard guard(lock_);
            ending_ = true;
            reuse_.reset();
        }
        changed_.notify_one();
        if (trimmer_.joinable()) trimmer_.join();
    }

    // Keeps freed blocks until a moment from now (and longer when asked again meanwhile).
    void keep() {
        constexpr auto kMoment = std::chrono::seconds(2);
        std::lock_guard guard(lock_);
        if (!reuse_) {
            reuse_.emplace();
        } else {
            // A new reuse for each decode: the keeping bound starts again from now, not from
            // the busiest moment of a whole batch. The bridge keeps the blocks through the swap.
            const LargeBufferReuse bridge;
            reuse_.reset();
            reuse_.emplace();
        }
        until_ = std::chrono::steady_clock::now() + kMoment;
        if (!trimmer_.joinable()) trimmer_ = std::thread([this] { trimWhenDue(); });
        changed_.notify_one();
    }

private:
    void trimWhenDue() {
        std::unique_lock guard(lock_);
        while (!ending_) {
            if (!reuse_) changed_.wait(guard);
            else if (changed_.wait_until(guard, until_) == std::cv_status::timeout &&
                     std::chrono::steady_clock::now() >= until_)
                reuse_.reset();  // the kept blocks go back
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<LargeBufferReuse> reuse_;
    std::chrono::steady_clock::time_point until_;
    bool ending_ = false;
    std::thread trimmer_;  // waits without a deadline while nothing is kept
};

DecodeWorkerPool::DecodeWorkerPool(std::filesystem::path program)
    : program_(std::move(program)), limits_(defaultLimits()), keeping_(std::make_unique<BufferKeeping>()),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_ >= 0) reaper_ = std::thread([this] { reapEndedWorkers(); });
}

DecodeWorkerPool::~DecodeWorkerPool() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    wakeReaper();
    if (reaper_.joinable()) reaper_.join();
    if (wake_ >= 0) close(wake_);
}

void DecodeWorkerPool::wakeReaper() {
    const uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
}

void DecodeWorkerPool::reapEndedWorkers() {
    for (;;) {
        // Blocks until a waiting worker's socket is readable or closed (it ended, or talks out
        // of turn) or the waiting ones change: a pool at rest costs no processor time.
        std::vector<pollfd> watched{{wake_, POLLIN, 0}};
        {
            std::lock_guard guard(lock_);
            if (ending_) return;
            for (const auto& worker : idle_) watched.push_back({worker->socket, POLLIN, 0});
        }
        while (poll(watched.data(), watched.size(), -1) < 0 && errno == EINTR) {
        }
        uint64_t woken;
        if (watched[0].revents & POLLIN) (void)!read(wake_, &woken, sizeof woken);
        std::vector<std::unique_ptr<Worker>> ended;  // reaped as they go
        std::lock_guard guard(lock_);
        if (ending_) return;
        for (auto it = idle_.begin(); it != idle_.end();) {
            pollfd p{(*it)->socket, POLLIN, 0};
            if (poll(&p, 1, 0) != 0) {
                ended.push_back(std::move(*it));
                it = idle_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

DecodeWorkerLimits DecodeWorkerPool::limits() const {
    std::lock_guard guard(lock_);
    return limits_;
}

void DecodeWorkerPool::setLimits(const DecodeWorkerLimits& limits) {
    std::lock_guard guard(lock_);
    limits_ = limits;
    idle_.clear();  // a worker's address-space limit is set when it starts
    wakeReaper();
}

std::vector<pid_t> DecodeWorkerPool::busyWorkerPids() const {
    std::lock_guard guard(lock_);
    return {busy_.begin(), busy_.end()};
}

size_t DecodeWorkerPool::idleWorkerCount() const {
    std::lock_guard guard(lock_);
    return idle_.size();
}

std::string DecodeWorkerPool::lastFailure(const std::string& path) const {
    std::lock_guard guard(lock_);
    for (const auto& [file, why] : failures_)
        if (file == path) return why;
    return {};
}

void DecodeWorkerPool::rememberFailure(const std::string& path, const std::string& why) {
    constexpr size_t kKept = 64;
    std::lock_guard guard(lock_);
    std::erase_if(failures_, [&](const auto& failure) { return failure.first == path; });
    if (why.empty()) return;
    failures_.emplace_back(path, why);
    if (failures_.size() > kKept) failures_.pop_front();
}

void DecodeWorkerPool::startWorker() {
    {
        std::lock_guard guard(lock_);
        if (!idle_.empty()) return;
    }
    if (auto fresh = takeWorker()) {
        std::lock_guard guard(lock_);
        busy_.erase(fresh->pid);
        if (idle_.size() < kMaxIdleWorkers) idle_.push_back(std::move(fresh));
        wakeReaper();
    }
}

void DecodeWorkerPool::endIdleWorkers() {
    std::vector<std::unique_ptr<Worker>> ended;
    std::lock_guard guard(lock_);
    ended.swap(idle_);
    wakeReaper();
}

std::unique_ptr<DecodeWorkerPool::Worker> DecodeWorkerPool::takeWorker() {
    DecodeWorkerLimits limits;
    for (;;) {
        std::unique_ptr<Worker> waiting, ended;
        {
            std::lock_guard guard(lock_);
            limits = limits_;
            while (!waiting && !idle_.empty()) {
                auto worker = std::move(idle_.back());
                idle_.pop_back();
                // A worker that ended while it waited (its socket readable or closed) is replaced.
                pollfd p{worker->socket, POLLIN, 0};
                if (poll(&p, 1, 0) == 0) waiting = std::move(worker);
            }
            if (waiting) busy_.insert(waiting->pid);
            wakeReaper();
        }
        if (!waiting) break;
        // So is one stopped or stuck while it waited, before a request waits on it.
        if (answersPing(waiting->pid, waiting->socket, waiting->answered)) {
            waiting->answered = true;
            return waiting;
        }
        GWLOG(kGWLogLevelError, "the waiting decode worker %d does not answer: a fresh one takes its place",
              int(waiting->pid));
        std::lock_guard guard(lock_);
        busy_.erase(waiting->pid);
        ended = std::move(waiting);
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
    if (ends[1] == kWorkerSocket) {  // a copy onto itself would keep its close-on-exec
        const int moved = fcntl(ends[1], F_DUPFD_CLOEXEC, kWorkerSocket + 1);
        close(ends[1]);
        ends[1] = moved;
        if (moved < 0) {
            close(ends[0]);
            return nullptr;
        }
    }
    auto worker = std::make_unique<Worker>();
    worker->socket = ends[0];
    const std::string memory = std::to_string(limits.memoryBytes);
    const std::string program = program_.string();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--memory"),
                            const_cast<char*>(memory.c_str()), nullptr};
    std::vector<std::string> entries = decodeWorkerEnvironment(environ);
    std::vector<char*> environment;
    for (std::string& entry : entries) environment.push_back(entry.data());
    environment.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], kWorkerSocket);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (failed) {
        GWLOG(kGWLogLevelError, "the decode worker %s cannot be started: %s", program.c_str(), std::strerror(failed));
        return nullptr;
    }
    worker->pid = pid;
    std::lock_guard guard(lock_);
    busy_.insert(pid);
    return worker;
}

std::vector<std::string> decodeWorkerEnvironment(const char* const* environment) {
    std::vector<std::string> entries;
    // LibRaw's OpenMP threads, left to spin between their loops, hold the cores that the
    // decode's own parallel steps want next (a RAW's decode took up to a third longer): they
    // wait asleep.
    bool waitPolicySet = false;
    // The libraries' own large blocks (LibRaw's sensor data and image, the codecs' buffers)
    // come from malloc: on huge pages they are faulted in 2 MB at a time instead of 4 KB (a
    // camera RAW's decode took a fifth to a third longer in 4 KB faults).
    std::string tunables = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
    for (const char* const* e = environment; *e; ++e) {
        const std::string_view entry = *e;
        if (entry.starts_with("GLIBC_TUNABLES=")) {
            tunables = entry.find("glibc.malloc.hugetlb=") == std::string_view::npos
                           ? std::string(entry) + ":glibc.malloc.hugetlb=1"
                           : std::string(entry);
            continue;
        }
        waitPolicySet = waitPolicySet || entry.starts_with("OMP_WAIT_POLICY=");
        entries.emplace_back(entry);
    }
    if (!waitPolicySet) entries.emplace_back("OMP_WAIT_POLICY=PASSIVE");
    entries.push_back(std::move(tunables));
    return entries;
}

void DecodeWorkerPool::giveBack(std::unique_ptr<Worker> worker, bool reusable) {
    {
        std::lock_guard guard(lock_);
        busy_.erase(worker->pid);
        if (reusable && idle_.size() < kMaxIdleWorkers) {
            idle_.push_back(std::move(worker));
            wakeReaper();
            return;
        }
    }
    worker.reset();
    startWorker();  // the next decode finds a fresh worker started and ready
}

namespace {

// How a worker that gave no answer ended (its wait status), for the photo's error: said of
// the second end, after the first.
std::string secondEndOf(int status, bool killedHere) {
    if (killedHere) return "twice gave an answer that cannot be read";
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGKILL) return "was killed twice (signal 9)";
        const char* name = sigabbrev_np(signal);
        return "crashed twice (signal " + std::to_string(signal) + (name ? std::string(", SIG") + name : "") + ")";
    }
    return "ended twice without an answer (status " + std::to_string(WEXITSTATUS(status)) + ")";
}

// Waits a moment for a worker whose socket failed to end by itself, so that its own end is
// told and not ours; false when it still runs.
bool endsByItself(pid_t pid) {
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return false;
    pollfd p{pidfd, POLLIN, 0};
    int r;
    do r = poll(&p, 1, 1000);
    while (r < 0 && errno == EINTR);
    close(pidfd);
    return r > 0;
}

}  // namespace

DecodeWorkerPool::Answer DecodeWorkerPool::run(const Value& request, int dataFd, const std::string& photo, Kind kind) {
    Answer answer;
    DecodeWorkerLimits limits = this->limits();
    const bool check = kind == Kind::Check && limits.checkSeconds > 0;
    if (check) {
        limits.wallSeconds = std::min(limits.wallSeconds, limits.checkSeconds);
        limits.cpuSeconds = std::min(limits.cpuSeconds, 4 * limits.checkSeconds);
    }
    Value sent = request;
    sent["cpuSeconds"] = limits.cpuSeconds;
    sent["available"] = Value(static_cast<unsigned long long>(availableMemoryBytes()));
    sent["maxPixels"] = Value(static_cast<long long>(ImageSource::maxPixelCount()));
    sent["log"] = logEnabled();
    ValueArray directories;
    for (const auto& directory : Bundle::resourceDirectories()) directories.push_back(directory.string());
    sent["resourceDirectories"] = std::move(directories);
    // Pixels read out of the worker are copied as they are converted, into blocks freed by
    // the decodes before where there are.
    const bool stream = request["stream"].toBool() && !gPixelsInMemoryFiles;
    sent["stream"] = stream;
    const std::vector<uint8_t> payload = encode(sent);
    std::vector<int> fds;
    if (dataFd >= 0) fds.push_back(dataFd);
    const std::string name = photoName(photo);

    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<Worker> worker = takeWorker();
        if (!worker) {
            answer.failure = "it could not be decoded: the decoder cannot be started";
            answer.error = decoderFailedError(name + ": " + answer.failure);
            rememberFailure(photo, answer.failure);
            return answer;
        }
        if (stream) keeping_->keep();
        const char* stoppedFor = nullptr;
        Frame frame;
        auto prefetch = stream ? std::make_unique<PixelPrefetch>(worker->pid) : nullptr;
        const bool answered = exchange(worker->pid, worker->socket, payload, fds, limits, frame, &stoppedFor,
                                       [&](const Value& told) {
                                           if (prefetch) prefetch->progress(told);
                                       });
        frame.closeFds();
        if (stream) keeping_->keep();  // from the answer on: the photo's pixels may go soon
        if (answered && frame.kind == kAnswerFrame && decode(frame.payload, answer.value)) {
            worker->answered = true;
            rememberFailure(photo, {});
            answer.ok = true;
            answer.prefetch = std::move(prefetch);
            relogWorkerLines(answer.value["log"].toString());
            answer.pool = this;
            answer.worker = std::move(worker);
            answer.reusable = true;
            answer.limits = limits;
            return answer;
        }
        // No answer: the worker ended, passed a limit, or said what cannot be read. Its copies
        // end before its pid can be another's.
        prefetch.reset();
        const bool killedHere = !stoppedFor && !endsByItself(worker->pid);
        kill(worker->pid, SIGKILL);
        int status = 0;
        while (waitpid(worker->pid, &status, 0) < 0 && errno == EINTR) {
        }
        const pid_t pid = worker->pid;
        worker->pid = -1;
        {
            std::lock_guard guard(lock_);
            busy_.erase(pid);
        }
        if (!stoppedFor && WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) stoppedFor = kDecoderTimeReason;
        if (stoppedFor == kDecoderTimeReason && check) stoppedFor = kCheckTimeReason;
        // A worker that ended by itself may have met something of its own (the memory killer
        // chose it, a signal from outside): a fresh one tries the photo again. A limit would
        // be passed again.
        if (!stoppedFor && attempt == 1) {
            GWLOG(kGWLogLevelError, "the decode worker %d of %s gave no answer (status %d): a fresh one tries again",
                  int(pid), photo.c_str(), status);
            continue;
        }
        if (stoppedFor == kDecoderMemoryReason) {
            answer.failure = stoppedFor;
            answer.error = decoderFailedError(name + ": " + answer.failure);
        } else if (stoppedFor) {
            answer.failure = stoppedFor;
            answer.error = decoderTimeoutError(name + ": " + answer.failure);
        } else {
            answer.failure = "it could not be decoded: its decoder " + secondEndOf(status, killedHere);
            answer.error = decoderFailedError(name + ": " + answer.failure);
        }
        rememberFailure(photo, answer.failure);
        GWLOG(kGWLogLevelError, "the decode worker %d of %s gave no answer (%s, status %d)", int(pid), photo.c_str(),
              answer.failure.c_str(), status);
        return answer;
    }
}

void* DecodeWorkerPool::Answer::takeBuffer(size_t index, size_t bytes) {
    const Value& buffers = std::as_const(value)["buffers"];
    if (!worker || index >= buffers.size() || buffers.at(index)["bytes"].toUInt() < bytes) return nullptr;
    // The first buffer, copied as it was converted, when the worker answers that it is final.
    if (index == 0 && prefetch && std::as_const(value)["streamed"].toBool())
        if (void* p = prefetch->take(buffers.at(0)["at"].toUInt(), bytes)) return p;
    void* ready = prefetch ? prefetch->takeReadyBlock(bytes) : nullptr;
    if (!gPixelsInMemoryFiles) {
        int error = 0;
        if (void* p = readWorkerMemory(worker->pid, buffers.at(index)["at"].toUInt(), bytes, &error,
                                       std::exchange(ready, nullptr)))
            return p;
        if (error == EPERM || error == ENOSYS) {
            GWLOG(kGWLogLevelInfo, "a decode worker's memory cannot be read (%s): pixels come in memory files",
                  std::strerror(error));
            gPixelsInMemoryFiles = true;
        }
    }
    releaseLargeBuffer(ready);
    if (!askedForFiles) {
        askedForFiles = true;
        if (!askForMemoryFiles()) return nullptr;
    }
    return index < fds.size() ? mapSharedBuffer(fds[index], bytes) : nullptr;
}

bool DecodeWorkerPool::Answer::askForMemoryFiles() {
    Value request = ValueDictionary{};
    request["op"] = "share";
    Frame frame;
    const char* stoppedFor = nullptr;
    if (!exchange(worker->pid, worker->socket, encode(request), {}, limits, frame, &stoppedFor) ||
        frame.kind != kAnswerFrame) {
        frame.closeFds();
        reusable = false;  // it ends
        return false;
    }
    fds = std::move(frame.fds);
    return true;
}

}  // namespace gw
