#pragma once
// The program's side of decoding in a worker process of our own (glintwell-decode), with
// limits: a fault of a decoding library is that one photo's failure, never the end of the
// program. A worker reads the file, decodes it with the in-process decode and answers,
// everything serialised on the socket (decode/DecodeWire.h) but the pixels: this process reads
// those straight out of the worker's memory into its own (one copy, on huge pages both sides;
// memory files have none here, and every pass over 4 KB pages cost the decode several times
// its time), or, where the system refuses such a read, maps the memory files the worker copies
// them into. The rows a worker has converted are read while it decodes the rest (it tells how
// far they are final), into the blocks of the photos this process let go just before; the
// buffers it says its answer will hold are readied (their pages faulted in) while it decodes.
// A worker that ends by itself (a signal from outside, the system's memory killer, a crash)
// is one worker's failure, not the photo's: the request runs once more in a fresh worker,
// and only a second end refuses the photo (decoderFailedError). A worker past its memory
// limit refuses the photo at once (decoderFailedError, with that reason), one past its time
// limit too (decoderTimeoutError): either would pass it again. The next request gets a fresh
// worker.
// What the requests about images ask and how their answers are taken back: image/GWDecodeRequests.h.
#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/value.h"

namespace gw {

// The reasons of a worker's end, in the user's words; the first is a decoder's that threw.
inline constexpr const char* kDecoderFailedReason = "this file made the decoder fail";
inline constexpr const char* kDecoderMemoryReason = "it needs more memory than allowed";
inline constexpr const char* kDecoderTimeReason = "its decode took longer than allowed";
inline constexpr const char* kCheckTimeReason = "checking it took longer than allowed";

struct DecodeWorkerLimits {
    size_t memoryBytes = 0;   // the worker's resident memory
    double cpuSeconds = 0;    // processor time of one decode, all threads together
    double wallSeconds = 0;   // one decode's time as the clock runs
    // One check's (canOpen, a header, a size) time as the clock runs, its processor time four
    // times that; none of either past the decode's. 0: the decode's.
    double checkSeconds = 0;
};

// The buffer of an answer at an index (in the worker's order), of bytes, as an image buffer of
// this process (released with releaseLargeBuffer); null when it cannot be had.
using TakeBuffer = std::function<void*(size_t index, size_t bytes)>;

class PixelPrefetch;

class DecodeWorkerPool {
public:
    // The pool of this process, or null where decodes run in this process: inside the worker
    // itself, after decodeInThisProcess, or when no worker program can be found. The worker
    // program is GW_DECODE_WORKER when set, else glintwell-decode beside this program, else
    // the build tree's.
    static DecodeWorkerPool* shared();
    // Decodes of this process from now on run in it (the fuzz targets).
    static void decodeInThisProcess();
    // Pixels come in memory files (on), as where reading a worker's memory is refused, or are
    // read out of the worker (off, the start).
    static void receivePixelsInMemoryFiles(bool on);

    // Memory: GW_DECODE_MEMORY_MB, else three quarters of the machine's memory; the clock:
    // GW_DECODE_SECONDS, else 180 s; processor time four times the clock's; a check's clock:
    // GW_CHECK_SECONDS, else 30 s (the whole first image of the largest photo taken decodes
    // in a few seconds: a check past 30 s is stuck, and the photos after it wait for it).
    DecodeWorkerLimits limits() const;
    void setLimits(const DecodeWorkerLimits& limits);

    struct Worker;
    class BufferKeeping;

    // A worker's answer; the worker that gave it waits, holding the answer's pixels, until the
    // answer ends.
    struct Answer {
        bool ok = false;
        Value value;
        std::string failure;  // why the worker gave no answer, in the user's words
        GWError error;        // and as the photo's error (code 4 or 5)
        Answer();
        Answer(Answer&& other) noexcept;
        Answer(const Answer&) = delete;
        Answer& operator=(const Answer&) = delete;
        ~Answer();

        // The answer's buffer at index, of bytes, in this process.
        void* takeBuffer(size_t index, size_t bytes);
        TakeBuffer taker() {
            return [this](size_t index, size_t bytes) { return takeBuffer(index, bytes); };
        }

        DecodeWorkerPool* pool = nullptr;
        std::unique_ptr<Worker> worker;
        bool reusable = false;
        DecodeWorkerLimits limits;
        std::unique_ptr<PixelPrefetch> prefetch;  // when the pixels are copied out as they come

    private:
        bool askForMemoryFiles();
        std::vector<int> fds;  // the memory files of the buffers, once asked for
        bool askedForFiles = false;
    };

    // A request's run in a worker (with the descriptor of dataFd when not -1), and once more
    // in a fresh one when the first ends by itself; photo names the file in the log and in
    // lastFailure. A check runs within the check's time limit.
    enum class Kind { Decode, Check };
    Answer run(const Value& request, int dataFd, const std::string& photo, Kind kind = Kind::Decode);

    // Why the last request about the file at path gave no answer (its worker ended or passed a
    // limit), in the user's words; empty when it was answered. Kept for the last few files.
    std::string lastFailure(const std::string& path) const;

    // The workers decoding now, and those waiting for a request. A waiting worker that ends is
    // reaped at once; one that does not answer when a request comes (stopped, stuck) is
    // replaced by a fresh one before the request is sent.
    std::vector<pid_t> busyWorkerPids() const;
    size_t idleWorkerCount() const;
    // A worker started now waits for the first decode, when none waits yet: its start (the
    // libraries it loads) overlaps what this process does first.
    void startWorker();
    // Ends the waiting workers: those started later see this process's environment as it is
    // then (a worker keeps the one it started with).
    void endIdleWorkers();

    explicit DecodeWorkerPool(std::filesystem::path program);
    ~DecodeWorkerPool();
    DecodeWorkerPool(const DecodeWorkerPool&) = delete;
    DecodeWorkerPool& operator=(const DecodeWorkerPool&) = delete;

private:
    // An idle worker that answers, or a new one.
    std::unique_ptr<Worker> takeWorker();
    // The waiting workers that end are reaped as they end, on a thread of the pool's own.
    void reapEndedWorkers();
    void wakeReaper();
    // Records why a request about path gave no answer; an empty why forgets the file.
    void rememberFailure(const std::string& path, const std::string& why);
    // Back to the idle ones when reusable; else it ends and a fresh one waits in its place.
    void giveBack(std::unique_ptr<Worker> worker, bool reusable);

    std::filesystem::path program_;
    mutable std::mutex lock_;
    DecodeWorkerLimits limits_;
    std::vector<std::unique_ptr<Worker>> idle_;
    std::set<pid_t> busy_;
    std::deque<std::pair<std::string, std::string>> failures_;  // path, why; newest last
    std::unique_ptr<BufferKeeping> keeping_;
    int wake_ = -1;  // tells the reaper that the waiting workers changed
    bool ending_ = false;
    std::thread reaper_;
};

// The environment a worker starts with: the program's, its OpenMP threads waiting asleep and
// glibc's allocator on huge pages, unless the program's own environment says otherwise.
std::vector<std::string> decodeWorkerEnvironment(const char* const* environment);

}  // namespace gw
