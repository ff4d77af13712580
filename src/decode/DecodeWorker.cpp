#include "decode/DecodeWorker.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "decode/DecodeLimits.h"
#include "decode/DecodeWire.h"
#include "decode/DecodeWorkerPool.h"
#include "platform/bundle.h"
#include "platform/imaging/codecs.h"
#include "platform/imaging/image_source.h"
#include "platform/large_buffer.h"
#include "platform/log.h"
#include "platform/services/GWServiceUtils.h"
#include "platform/shared_pixels.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator();  // the runtime's; GCC ships no header for it
#endif

namespace gw {

using namespace wire;

namespace {

// A memory file holding a copy of a buffer (made is where it is kept to be closed); -1 when
// there is no memory.
int descriptorOf(const void* p, size_t bytes, std::vector<int>& made) {
    const int copy = createSharedMemoryFile(bytes);
    if (copy < 0) return -1;
    for (size_t at = 0; at < bytes;) {
        const ssize_t w = pwrite(copy, static_cast<const uint8_t*>(p) + at, bytes - at, off_t(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            close(copy);
            return -1;
        }
        at += size_t(w);
    }
    made.push_back(copy);
    return copy;
}

// What the allocator keeps of freed blocks goes back to the system: an idle worker holds
// nothing of the photos it decoded.
void giveFreeMemoryBack() {
    trimLargeBuffers();
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_purge_allocator();
#else
    malloc_trim(0);
#endif
}

// The program's resource folders, and the lists read from them, as the program has them now.
void syncResources(const Value& directories) {
    const auto own = Bundle::resourceDirectories();
    if (const ValueArray* wanted = directories.array())
        for (auto it = wanted->rbegin(); it != wanted->rend(); ++it)
            if (std::find(own.begin(), own.end(), std::filesystem::path(it->toString())) == own.end())
                Bundle::addResourceDirectory(it->toString());
    GWServiceUtils::reloadLists();
}

// The log lines written since the last answer; the file is emptied.
std::string takeLog(int logFile) {
    struct stat st{};
    if (fstat(logFile, &st) != 0 || st.st_size <= 0) return {};
    std::string text(size_t(std::min<off_t>(st.st_size, off_t(1) << 20)), '\0');
    const ssize_t n = pread(logFile, text.data(), text.size(), 0);
    text.resize(n > 0 ? size_t(n) : 0);
    (void)!ftruncate(logFile, 0);
    return text;
}

// The worker's side of the copy as pixels are converted: the buffer being converted and how
// much of it is final, told to the program as it grows (in steps, not at every band).
struct PixelStream {
    static constexpr size_t kStep = size_t(8) << 20;
    std::mutex lock;
    int socket = -1;
    bool on = false;  // asked for by the request being decoded
    const void* base = nullptr;
    size_t bytes = 0, ready = 0, told = 0;

    void start(bool wanted) {
        std::lock_guard guard(lock);
        on = wanted;
        base = nullptr;
        bytes = ready = told = 0;
    }
    void stop() {
        std::lock_guard guard(lock);
        on = false;
    }
    // Whether all of the buffer at pixels, of bytes, was told final.
    bool toldWhole(const void* pixels, size_t size) {
        std::lock_guard guard(lock);
        return pixels && pixels == base && size == bytes && told == bytes;
    }
};

std::atomic<PixelStream*> gPixelStream{nullptr};

}  // namespace

Value decodeFailureAnswer(const Value& request, const std::string& why) {
    ValueDictionary d;
    d["error"] = errorValue(unavailableSourceError(photoName(request["path"].toString()) + ": " + why));
    return d;
}

void noteConvertedPixels(const void* pixels, size_t ready, size_t bytes) {
    PixelStream* stream = gPixelStream.load(std::memory_order_acquire);
    if (!stream) return;
    std::lock_guard guard(stream->lock);
    if (!stream->on) return;
    if (pixels != stream->base || bytes != stream->bytes) {
        stream->base = pixels;
        stream->bytes = bytes;
        stream->ready = stream->told = 0;
    }
    stream->ready = std::min(std::max(stream->ready, ready), bytes);
    if (stream->ready == stream->told || (stream->ready < bytes && stream->ready - stream->told < PixelStream::kStep))
        return;
    ValueDictionary told;
    told["at"] = Value(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pixels)));
    told["bytes"] = Value(static_cast<unsigned long long>(bytes));
    told["ready"] = Value(static_cast<unsigned long long>(stream->ready));
    if (!sendFrame(stream->socket, kProgressFrame, encode(told), {})) {
        stream->on = false;
        return;
    }
    stream->told = stream->ready;
}

void noteExpectedBuffer(size_t bytes) {
    PixelStream* stream = gPixelStream.load(std::memory_order_acquire);
    if (!stream || bytes == 0) return;
    std::lock_guard guard(stream->lock);
    if (!stream->on) return;
    ValueDictionary told;
    told["expect"] = Value(static_cast<unsigned long long>(bytes));
    if (!sendFrame(stream->socket, kProgressFrame, encode(told), {})) stream->on = false;
}

bool convertedPixelsToldWhole(const void* pixels, size_t bytes) {
    PixelStream* stream = gPixelStream.load(std::memory_order_acquire);
    return stream && stream->toldWhole(pixels, bytes);
}

int runDecodeWorker(int argc, char** argv, DecodeRequestHandler handler) {
    size_t memoryLimit = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--memory") == 0) memoryLimit = size_t(std::strtoull(argv[i + 1], nullptr, 10));
    const int socket = kWorkerSocket;
    if (fcntl(socket, F_SETFD, FD_CLOEXEC) != 0) return 2;
    limitDecodeWorkerResources(memoryLimit);
    // A decode's buffers below a large image (its codec's bands, the file's bytes) stay in the
    // heap from one to the next instead of being mapped, or given back and faulted in again at
    // every band; what is free goes back when the worker waits (giveFreeMemoryBack).
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    DecodeWorkerPool::decodeInThisProcess();
    // A file shortened while it is decoded ends this worker: that photo's failure.
    ImageSource::setMapsFiles(true);
    // The log file is opened before the limits, and appended to through its open descriptor.
    // The worker's log lines go to a memory file, opened before the limits, and travel with
    // each answer into the program's log (wherever the program sends it now).
    const int logFile = memfd_create("glintwell-decode-log", MFD_CLOEXEC);
    if (logFile >= 0) setLogOutputPath("/proc/self/fd/" + std::to_string(logFile));
    setLogRotation(0, 0);
    setLogEnabled(true);
    GWLOG(kGWLogLevelDebug, "decode worker %d ready", int(getpid()));
    std::string why;
    if (!enterDecodeSandbox(&why)) {
        GWLOG(kGWLogLevelError, "the decode worker cannot limit itself: %s", why.c_str());
        return 3;
    }
    if (!why.empty()) GWLOG(kGWLogLevelDebug, "decode worker limits %s", why.c_str());
    CpuBudget budget;
    // The last answer's pixels, kept until the program has read them out of this process or
    // asked for them in memory files ("share"), and lets them go ("release").
    DecodeAnswerPixels pixels;
    bool trimPending = false;
    // Blocks freed between decodes serve the next one: faulted in once, not at every photo.
    std::optional<LargeBufferReuse> reuse(std::in_place);
    static PixelStream stream;  // converting threads may still look for it as the worker returns
    stream.socket = socket;
    gPixelStream = &stream;
    for (;;) {
        // Freed memory is given back once no photo follows within a moment: decodes in a row
        // reuse its pages (faulting them in again costs more than many a decode).
        if (trimPending) {
            pollfd next{socket, POLLIN, 0};
            int r;
            do r = poll(&next, 1, 2000);
            while (r < 0 && errno == EINTR);
            if (r == 0) {
                reuse.reset();
                giveFreeMemoryBack();
                reuse.emplace();
            }
            trimPending = r != 0;  // still, after the request that came
        }
        Frame request;
        if (!readFrame(socket, request, [] { return true; })) break;
        Value value;
        const bool readable = request.kind == kRequestFrame && decode(request.payload, value);
        std::vector<int> fds, made;
        if (readable && value["op"].toString() == "release") {  // no answer
            pixels = {};
            trimPending = true;
            continue;
        }
        if (readable && value["op"].toString() == "ping") {  // the program asks whether this worker answers
            request.closeFds();
            if (!sendFrame(socket, kAnswerFrame, encode(ValueDictionary{}), {})) break;
            continue;
        }
        if (readable && value["op"].toString() == "share") {
            request.closeFds();
            for (const auto& [p, bytes] : pixels.buffers) {
                const int fd = descriptorOf(p, bytes, made);
                if (fd < 0) break;
                fds.push_back(fd);
            }
            const bool written = sendFrame(socket, kAnswerFrame, encode(ValueDictionary{}), fds);
            for (int fd : made) close(fd);
            if (!written) break;
            continue;
        }
        pixels = {};
        codecs::forgetParsedHEIF();  // kept for the steps of one request only
        Value answer;
        if (!readable) {
            answer = decodeFailureAnswer(value, "the request cannot be read");
        } else {
            setLogEnabled(value["log"].toBool());
            syncResources(value["resourceDirectories"]);
            setAvailableMemoryBytes(size_t(value["available"].toUInt()));
            ImageSource::setMaxPixelCount(value["maxPixels"].toInt(ImageSource::maxPixelCount()));
            budget.start(value["cpuSeconds"].toDouble());
            stream.start(value["stream"].toBool());
            try {
                answer = handler(value, request.fds, pixels);
            } catch (const std::bad_alloc&) {
                pixels = {};
                answer = decodeFailureAnswer(value, kDecoderMemoryReason);
            } catch (const std::exception& e) {
                pixels = {};
                answer = decodeFailureAnswer(value, e.what());
            } catch (...) {  // LibRaw throws its own codes
                pixels = {};
                answer = decodeFailureAnswer(value, kDecoderFailedReason);
            }
            budget.stop();
            stream.stop();
        }
        request.closeFds();
        ValueArray buffers;
        for (const auto& [p, bytes] : pixels.buffers) {
            ValueDictionary buffer;
            buffer["at"] = Value(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
            buffer["bytes"] = Value(static_cast<unsigned long long>(bytes));
            buffers.push_back(std::move(buffer));
        }
        answer["buffers"] = std::move(buffers);
        if (logFile >= 0) answer["log"] = takeLog(logFile);
        if (!sendFrame(socket, kAnswerFrame, encode(answer), {})) break;
    }
    return 0;
}

}  // namespace gw
