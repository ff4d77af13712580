#include "image/GWDecodeWorker.h"

#include <fcntl.h>
#include <malloc.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "gw_config.h"
#include "image/GWImage.h"
#include "image/GWImageUtils.h"
#include "platform/imaging/codecs.h"
#include "platform/imaging/image_source.h"
#include "platform/large_buffer.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/parallel.h"
#include "platform/services/GWServiceUtils.h"
#include "platform/shared_pixels.h"
#include "platform/task_group.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator();  // the runtime's; GCC ships no header for it
#endif

extern char** environ;

namespace gw {

namespace {

constexpr int kWorkerSocket = 3;  // the worker's end of its socket
constexpr uint32_t kRequestFrame = 0x47575251, kAnswerFrame = 0x47574157, kProgressFrame = 0x47575250;
constexpr size_t kMaxFramePayload = size_t(256) << 20;
constexpr size_t kMaxFrameFds = 2;

// ---- Values on the socket: a tag byte and the value's bytes, every length checked on reading.

enum Tag : uint8_t { kNull, kFalse, kTrue, kInt, kUInt, kDouble, kString, kData, kDate, kArray, kDictionary };

void put(std::vector<uint8_t>& out, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}
template <class T>
void putNumber(std::vector<uint8_t>& out, T v) {
    put(out, &v, sizeof v);
}
void putBytes(std::vector<uint8_t>& out, const void* p, size_t n) {
    putNumber<uint64_t>(out, n);
    put(out, p, n);
}

void writeValue(std::vector<uint8_t>& out, const Value& v) {
    switch (v.type()) {
    case Value::Type::Bool: out.push_back(v.toBool() ? kTrue : kFalse); return;
    case Value::Type::Int: out.push_back(kInt), putNumber<int64_t>(out, v.toInt()); return;
    case Value::Type::UInt: out.push_back(kUInt), putNumber<uint64_t>(out, v.toUInt()); return;
    case Value::Type::Double: out.push_back(kDouble), putNumber<double>(out, v.toDouble()); return;
    case Value::Type::String: {
        const std::string s = v.toString();
        out.push_back(kString), putBytes(out, s.data(), s.size());
        return;
    }
    case Value::Type::Data: out.push_back(kData), putBytes(out, v.data()->data(), v.data()->size()); return;
    case Value::Type::Date: out.push_back(kDate), putNumber<double>(out, v.date()->secondsSinceReferenceDate); return;
    case Value::Type::Array:
        out.push_back(kArray), putNumber<uint64_t>(out, v.size());
        for (const Value& e : *v.array()) writeValue(out, e);
        return;
    case Value::Type::Dictionary:
        out.push_back(kDictionary), putNumber<uint64_t>(out, v.size());
        for (const auto& [key, e] : *v.dictionary()) {
            putBytes(out, key.data(), key.size());
            writeValue(out, e);
        }
        return;
    default: out.push_back(kNull); return;  // null, and objects, which no process but this can hold
    }
}

struct Reader {
    const uint8_t* at;
    const uint8_t* end;
    bool failed = false;

    bool take(void* p, size_t n) {
        if (failed || size_t(end - at) < n) return !(failed = true);
        std::memcpy(p, at, n);
        at += n;
        return true;
    }
    template <class T>
    T number() {
        T v{};
        take(&v, sizeof v);
        return v;
    }
    std::string bytes() {
        const uint64_t n = number<uint64_t>();
        if (failed || n > uint64_t(end - at)) {
            failed = true;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(at), size_t(n));
        at += n;
        return s;
    }
    Value value(int depth = 0) {
        if (depth > 256) failed = true;
        const uint8_t tag = number<uint8_t>();
        if (failed) return {};
        switch (tag) {
        case kNull: return {};
        case kFalse: return false;
        case kTrue: return true;
        case kInt: return Value(number<int64_t>());
        case kUInt: return Value(number<uint64_t>());
        case kDouble: return number<double>();
        case kString: return bytes();
        case kData: {
            const std::string s = bytes();
            return ValueData(s.begin(), s.end());
        }
        case kDate: return ValueDate{number<double>()};
        case kArray: {
            const uint64_t n = number<uint64_t>();
            ValueArray a;
            for (uint64_t i = 0; i < n && !failed; ++i) a.push_back(value(depth + 1));  // each takes a byte at least
            return a;
        }
        case kDictionary: {
            const uint64_t n = number<uint64_t>();
            ValueDictionary d;
            for (uint64_t i = 0; i < n && !failed; ++i) {
                std::string key = bytes();
                d[std::move(key)] = value(depth + 1);
            }
            return d;
        }
        default: failed = true; return {};
        }
    }
};

// ---- Frames: a header (kind, descriptor count, payload length) carrying the descriptors,
// then the payload.

struct FrameHeader {
    uint32_t kind;
    uint32_t fds;
    uint64_t length;
};

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w, n -= size_t(w);
    }
    return true;
}

bool sendFrame(int socket, uint32_t kind, const std::vector<uint8_t>& payload, const std::vector<int>& fds) {
    FrameHeader header{kind, uint32_t(fds.size()), payload.size()};
    iovec iov{&header, sizeof header};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFrameFds)] = {};
    if (!fds.empty()) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    ssize_t sent;
    do sent = sendmsg(socket, &msg, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent <= 0) return false;
    return writeAll(socket, reinterpret_cast<const uint8_t*>(&header) + sent, sizeof header - size_t(sent)) &&
           writeAll(socket, payload.data(), payload.size());
}

struct Frame {
    uint32_t kind = 0;
    std::vector<uint8_t> payload;
    std::vector<int> fds;  // owned
    void closeFds() {
        for (int fd : fds) close(fd);
        fds.clear();
    }
};

// Reads one frame; ready(fd) is asked before each read and may refuse (a limit passed). False
// on the socket's end, a malformed frame or a refusal.
template <class Ready>
bool readFrame(int socket, Frame& frame, Ready ready) {
    FrameHeader header{};
    size_t got = 0;
    while (got < sizeof header) {
        if (!ready()) return false;
        iovec iov{reinterpret_cast<uint8_t*>(&header) + got, sizeof header - got};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFrameFds)] = {};
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t r = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
                for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    frame.fds.push_back(fd);
                }
        if (msg.msg_flags & MSG_CTRUNC) return false;
        got += size_t(r);
    }
    if (header.fds != frame.fds.size() || header.length > kMaxFramePayload) return false;
    frame.kind = header.kind;
    frame.payload.resize(size_t(header.length));
    for (size_t at = 0; at < frame.payload.size();) {
        if (!ready()) return false;
        const ssize_t r = recv(socket, frame.payload.data() + at, frame.payload.size() - at, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        at += size_t(r);
    }
    return true;
}

std::vector<uint8_t> encode(const Value& v) {
    std::vector<uint8_t> out;
    writeValue(out, v);
    return out;
}

bool decode(const std::vector<uint8_t>& bytes, Value& v) {
    Reader r{bytes.data(), bytes.data() + bytes.size()};
    v = r.value();
    return !r.failed && r.at == r.end;
}

Value errorValue(const GWError& e) {
    ValueDictionary d;
    d["domain"] = e.domain;
    d["code"] = Value(static_cast<long long>(e.code));
    d["description"] = e.description;
    return d;
}

GWError errorOf(const Value& v) { return {v["domain"].toString(), v["code"].toInt(), v["description"].toString()}; }

std::string photoName(const std::filesystem::path& path) {
    return path.empty() ? std::string("the image") : path.filename().string();
}

ValueData bytesOf(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return ValueData(b, b + n);
}

template <class T>
bool fromBytes(const Value& v, T& out) {
    const ValueData* d = v.data();
    if (!d || d->size() != sizeof out) return false;
    std::memcpy(&out, d->data(), sizeof out);
    return true;
}

// The shared profile the bytes are, else one made of them.
std::shared_ptr<const ColorProfile> profileOf(const Value& v) {
    const ValueData* icc = v.data();
    if (!icc || icc->empty()) return nullptr;
    for (auto known : {ColorProfile::working(), ColorProfile::sRGB(), ColorProfile::workingGray(),
                       ColorProfile::genericGray(), ColorProfile::adobeRGB1998(), ColorProfile::proPhoto()})
        if (known && known->iccData() == *icc) return known;
    return ColorProfile::fromICC(*icc);
}

}  // namespace

// The buffer of an answer at an index (in the worker's order), of bytes, as an image buffer of
// this process (released with releaseLargeBuffer); null when it cannot be had.
using TakeBuffer = std::function<void*(size_t index, size_t bytes)>;

// Every field of a decoded image, in the answer and back.
struct DecodedImageTransfer {
    static Value describe(const GWImage& image) {
        ValueDictionary d;
        d["width"] = Value(image.imageWidth_);
        d["height"] = Value(image.imageHeight_);
        d["bytesPerRow"] = Value(image.bytesPerRow_);
        d["bitsPerPixel"] = Value(image.bitsPerPixel_);
        d["bitsPerComponent"] = Value(image.bitsPerComponent_);
        d["properties"] = image.imageProperties_;
        d["type"] = image.type_;
        d["originalBitsPerComponent"] = Value(static_cast<long long>(image.originalBitsPerComponent_));
        d["exportDepth"] = Value(static_cast<long long>(image.exportDepth_));
        d["colorSpaceType"] = Value(image.colorSpaceType_);
        d["restoreAlpha"] = image.restoreAlpha_;
        d["mode"] = Value(image.mode_);
        d["isRawImage"] = image.isRawImage_;
        d["isThumbnail"] = image.isThumbnail_;
        d["thumbnailWidth"] = image.thumbnailSize_.width;
        d["thumbnailHeight"] = image.thumbnailSize_.height;
        d["halfSizeRAW"] = image.halfSizeRAW_;
        cam_data_t cam = image.camData_;
        cam.raw_image = nullptr;  // an address means nothing in another process
        d["camData"] = bytesOf(&cam, sizeof cam);
        d["exifData"] = bytesOf(&image.exifData_, sizeof image.exifData_);
        d["exposure"] = bytesOf(&image.exposure, sizeof image.exposure);
        if (image.colorSpace) d["colorSpace"] = image.colorSpace->iccData();
        if (image.originalColorSpace) d["originalColorSpace"] = image.originalColorSpace->iccData();
        d["originalAlphaInfo"] = Value(image.originalAlphaInfo);
        d["pixelsAreRawDecode"] = image.pixelsAreRawDecode;
        d["pixels"] = image.data_ != nullptr;
        d["rawPixels"] = image.rawPixels != nullptr;
        return d;
    }

    // The image the worker described, its buffers taken in order once the description holds
    // together; null when it does not, or a buffer cannot be had.
    static std::shared_ptr<GWImage> rebuild(const Value& d, const TakeBuffer& take) {
        std::shared_ptr<GWImage> image(new GWImage());
        image->imageWidth_ = d["width"].toUInt();
        image->imageHeight_ = d["height"].toUInt();
        image->bytesPerRow_ = d["bytesPerRow"].toUInt();
        image->bitsPerPixel_ = d["bitsPerPixel"].toUInt();
        image->bitsPerComponent_ = d["bitsPerComponent"].toUInt();
        image->imageProperties_ = d["properties"];
        image->type_ = d["type"].toString();
        image->originalBitsPerComponent_ = d["originalBitsPerComponent"].toInt();
        image->exportDepth_ = d["exportDepth"].toInt();
        image->colorSpaceType_ = int32_t(d["colorSpaceType"].toInt());
        image->restoreAlpha_ = d["restoreAlpha"].toBool();
        image->mode_ = int32_t(d["mode"].toInt());
        image->isRawImage_ = d["isRawImage"].toBool();
        image->isThumbnail_ = d["isThumbnail"].toBool();
        image->thumbnailSize_ = {d["thumbnailWidth"].toDouble(), d["thumbnailHeight"].toDouble()};
        image->halfSizeRAW_ = d["halfSizeRAW"].toBool();
        image->colorSpace = profileOf(d["colorSpace"]);
        image->originalColorSpace = profileOf(d["originalColorSpace"]);
        image->originalAlphaInfo = uint32_t(d["originalAlphaInfo"].toUInt());
        if (!fromBytes(d["camData"], image->camData_) || !fromBytes(d["exifData"], image->exifData_) ||
            !fromBytes(d["exposure"], image->exposure))
            return nullptr;
        image->camData_.raw_image = nullptr;
        // The layout must be ours before a byte of the buffers is mapped.
        const uint64_t w = image->imageWidth_, h = image->imageHeight_;
        const bool pixels = d["pixels"].toBool(), raw = d["rawPixels"].toBool();
        if ((w | h) >> 31 ||
            w * h > uint64_t(ImageSource::maxPixelCount()) || (pixels && image->bytesPerRow_ != w * 16))
            return nullptr;
        size_t next = 0;
        if (pixels) {
            void* p = take(next++, image->pixelBytes());
            if (!p) return nullptr;
            image->data_.reset(static_cast<float*>(p));
        }
        if (raw) {
            void* p = take(next++, rawSampleBytes(size_t(w) * size_t(h)));
            if (!p) return nullptr;
            image->rawPixels.reset(static_cast<uint16_t*>(p));
        }
        image->pixelsAreRawDecode = d["pixelsAreRawDecode"].toBool() && image->data_ && image->rawPixels;
        return image;
    }

    static size_t pixelBytes(const GWImage& image) { return image.pixelBytes(); }
};

namespace {

Value describeBitmap(const PlatformImage& bitmap) {
    ValueDictionary d;
    d["width"] = Value(static_cast<long long>(bitmap.width));
    d["height"] = Value(static_cast<long long>(bitmap.height));
    d["bitsPerComponent"] = bitmap.bitsPerComponent;
    d["model"] = int(bitmap.layout.model);
    d["bytesPerSample"] = bitmap.layout.bytesPerSample;
    d["alpha"] = int(bitmap.layout.alpha);
    d["premultiplied"] = bitmap.layout.alphaPremultiplied;
    d["inverted"] = bitmap.layout.inverted;
    d["alphaInfo"] = Value(bitmap.alphaInfo);
    d["bytesPerRow"] = Value(static_cast<unsigned long long>(bitmap.bytesPerRow));
    if (bitmap.colorSpace) d["colorSpace"] = bitmap.colorSpace->iccData();
    return d;
}

size_t bitmapBytes(const PlatformImage& bitmap) { return bitmap.bytesPerRow * size_t(bitmap.height); }

// The bitmap the worker described, its pixels taken once it holds together; else null.
std::shared_ptr<PlatformImage> rebuildBitmap(const Value& d, const TakeBuffer& take) {
    auto bitmap = std::make_shared<PlatformImage>();
    bitmap->width = d["width"].toInt();
    bitmap->height = d["height"].toInt();
    bitmap->bitsPerComponent = int(d["bitsPerComponent"].toInt());
    const int64_t model = d["model"].toInt(), alpha = d["alpha"].toInt(), sample = d["bytesPerSample"].toInt();
    if (model < 0 || model > 3 || alpha < 0 || alpha > 2 || (sample != 1 && sample != 2 && sample != 4)) return nullptr;
    bitmap->layout.model = ColorModel(model);
    bitmap->layout.bytesPerSample = int(sample);
    bitmap->layout.alpha = PixelLayout::Alpha(alpha);
    bitmap->layout.alphaPremultiplied = d["premultiplied"].toBool();
    bitmap->layout.inverted = d["inverted"].toBool();
    bitmap->alphaInfo = uint32_t(d["alphaInfo"].toUInt());
    bitmap->bytesPerRow = size_t(d["bytesPerRow"].toUInt());
    bitmap->colorSpace = profileOf(d["colorSpace"]);
    if (bitmap->width <= 0 || bitmap->height <= 0 ||
        bitmap->width * bitmap->height > ImageSource::maxPixelCount() ||
        bitmap->bytesPerRow < size_t(bitmap->width) * bitmap->layout.bytesPerPixel() ||
        bitmap->bytesPerRow > size_t(bitmap->width) * 64)
        return nullptr;
    void* p = take(0, bitmapBytes(*bitmap));
    if (!p) return nullptr;
    bitmap->pixels.reset(static_cast<uint8_t*>(p));
    return bitmap;
}

}  // namespace

// ---- The client.

struct DecodeWorkerPool::Worker {
    pid_t pid = -1;
    int socket = -1;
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

// A worker's answer; the worker that gave it waits, holding the answer's pixels, until the
// answer ends.
struct DecodeWorkerPool::Answer {
    bool ok = false;
    Value value;
    std::string failure;  // why the worker gave no answer, in the user's words
    GWError error;        // and as the photo's error (code 4 or 5)
    Answer() = default;
    Answer(Answer&& other) noexcept
        : ok(other.ok), value(std::move(other.value)), failure(std::move(other.failure)),
          error(std::move(other.error)), pool(other.pool),
          worker(std::move(other.worker)), reusable(other.reusable), limits(other.limits),
          prefetch(std::move(other.prefetch)), fds(std::exchange(other.fds, {})),
          askedForFiles(other.askedForFiles) {}
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer() {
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

size_t residentBytes(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", int(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    unsigned long long size = 0, resident = 0;
    if (n <= 0 || std::sscanf(text, "%llu %llu", &size, &resident) != 2) return 0;
    return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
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
    auto ready = [&] {
        for (;;) {
            pollfd p{socket, POLLIN, 0};
            const int r = poll(&p, 1, 10);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
            if (passedLimit()) return false;
        }
    };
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
        if (!reuse_) reuse_.emplace();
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
    : program_(std::move(program)), limits_(defaultLimits()), keeping_(std::make_unique<BufferKeeping>()) {}

DecodeWorkerPool::~DecodeWorkerPool() = default;

DecodeWorkerLimits DecodeWorkerPool::limits() const {
    std::lock_guard guard(lock_);
    return limits_;
}

void DecodeWorkerPool::setLimits(const DecodeWorkerLimits& limits) {
    std::lock_guard guard(lock_);
    limits_ = limits;
    idle_.clear();  // a worker's address-space limit is set when it starts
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
    }
}

void DecodeWorkerPool::endIdleWorkers() {
    std::vector<std::unique_ptr<Worker>> ended;
    std::lock_guard guard(lock_);
    ended.swap(idle_);
}

std::unique_ptr<DecodeWorkerPool::Worker> DecodeWorkerPool::takeWorker() {
    DecodeWorkerLimits limits;
    {
        std::lock_guard guard(lock_);
        for (size_t i = idle_.size(); i-- > 0;) {
            auto worker = std::move(idle_[i]);
            idle_.erase(idle_.begin() + std::ptrdiff_t(i));
            // A worker that ended while it waited (its socket readable or closed) is replaced.
            pollfd p{worker->socket, POLLIN, 0};
            if (poll(&p, 1, 0) == 0) {
                busy_.insert(worker->pid);
                return worker;
            }
        }
        limits = limits_;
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

namespace {

// A request about a file, and about a file and a box.
Value fileRequest(const char* op, const std::filesystem::path& path) {
    Value request;
    request["op"] = op;
    request["path"] = path.string();
    return request;
}

Value boxRequest(const char* op, const std::filesystem::path& path, Size box) {
    Value request = fileRequest(op, path);
    request["width"] = box.width;
    request["height"] = box.height;
    return request;
}

}  // namespace

std::shared_ptr<GWImage> DecodeWorkerPool::decodeURL(const std::filesystem::path& path, bool highlightsRecovery,
                                                     bool halfSizeRAW, GWError* error) {
    Value request = fileRequest("url", path);
    request["stream"] = true;
    request["highlightsRecovery"] = highlightsRecovery;
    request["halfSizeRAW"] = halfSizeRAW;
    Answer answer = run(request, -1, path.string());
    if (!answer.ok) {
        if (error) *error = answer.error;
        return nullptr;
    }
    const Value& reply = answer.value;
    auto image = reply.contains("image") ? DecodedImageTransfer::rebuild(reply["image"], answer.taker()) : nullptr;
    if (!image && error)
        *error = reply.contains("image")
                     ? decoderFailedError(photoName(path) + ": it could not be decoded: its decoder's answer cannot be taken")
                     : errorOf(reply["error"]);
    return image;
}

std::shared_ptr<GWImage> DecodeWorkerPool::decodeData(std::vector<uint8_t> data) {
    const int fd = createSharedMemoryFile(data.size());
    if (fd < 0) return nullptr;
    bool written = true;
    for (size_t at = 0; at < data.size() && written;) {
        const ssize_t w = pwrite(fd, data.data() + at, data.size() - at, off_t(at));
        if (w < 0 && errno == EINTR) continue;
        written = w > 0;
        at += written ? size_t(w) : 0;
    }
    Value request;
    request["op"] = "data";
    request["stream"] = true;
    request["bytes"] = Value(static_cast<unsigned long long>(data.size()));
    data = {};
    Answer answer = written ? run(request, fd, "the image") : Answer{};
    close(fd);
    if (!answer.ok || !answer.value.contains("image")) return nullptr;
    return DecodedImageTransfer::rebuild(answer.value["image"], answer.taker());
}

bool DecodeWorkerPool::canOpen(const std::filesystem::path& path, GWError* error) {
    Answer answer = run(fileRequest("canOpen", path), -1, path.string(), Kind::Check);
    if (!answer.ok) {
        if (error) *error = answer.error;
        return false;
    }
    const Value& reply = answer.value;
    const bool canOpen = reply["canOpen"].toBool();
    if (!canOpen && error) *error = errorOf(reply["error"]);
    return canOpen;
}

std::shared_ptr<GWImage> DecodeWorkerPool::thumbnail(const std::filesystem::path& path, Size box) {
    Value request = boxRequest("thumbnail", path, box);
    request["stream"] = true;
    Answer answer = run(request, -1, path.string());
    if (!answer.ok || !answer.value.contains("image")) return nullptr;
    return DecodedImageTransfer::rebuild(answer.value["image"], answer.taker());
}

std::vector<uint8_t> DecodeWorkerPool::thumbnailJPEG(const std::filesystem::path& path, double size,
                                                     bool onlyThumbData) {
    Value request = fileRequest("thumbnailJPEG", path);
    request["size"] = size;
    request["onlyThumbData"] = onlyThumbData;
    Answer answer = run(request, -1, path.string());
    const ValueData* bytes = answer.ok ? answer.value["bytes"].data() : nullptr;
    return bytes ? *bytes : std::vector<uint8_t>{};
}

std::shared_ptr<PlatformImage> DecodeWorkerPool::preview(const std::filesystem::path& path, Size size) {
    Answer answer = run(boxRequest("preview", path, size), -1, path.string());
    if (!answer.ok || !answer.value.contains("bitmap")) return nullptr;
    return rebuildBitmap(answer.value["bitmap"], answer.taker());
}

Size DecodeWorkerPool::pixelSize(const std::filesystem::path& path) {
    Answer answer = run(fileRequest("size", path), -1, path.string(), Kind::Check);
    if (!answer.ok) return {};
    return {answer.value["width"].toDouble(), answer.value["height"].toDouble()};
}

ImageHeader DecodeWorkerPool::header(const std::filesystem::path& path) {
    Answer answer = run(fileRequest("header", path), -1, path.string(), Kind::Check);
    if (!answer.ok) return {};
    return {answer.value["readable"].toBool(), answer.value["type"].toString(), answer.value["properties"],
            answer.value["refusal"].toString()};
}

ImageHeader readImageHeader(const std::filesystem::path& path) {
    if (auto* workers = DecodeWorkerPool::shared()) return workers->header(path);
    auto source = ImageSource::createWithPath(path);
    if (!source) return {};
    return {true, source->type(), source->properties(), source->headerRefusal()};
}

// ---- The limits.

namespace {

#if defined(__x86_64__)
// A filter that refuses, whatever the path: files opened for writing or created, names made,
// changed or removed, sockets of any family but a local one, and the interfaces that would get
// around a look at the flags (openat2's flags are in memory; io_uring has its own openat).
bool installSeccompFilter() {
    constexpr uint32_t kWriteFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
    constexpr uint32_t kRefuseFile = SECCOMP_RET_ERRNO | EACCES;
    constexpr uint32_t kRefuseSocket = SECCOMP_RET_ERRNO | EAFNOSUPPORT;
    constexpr uint32_t kNoSuchCall = SECCOMP_RET_ERRNO | ENOSYS;
#define GW_SYSCALL(nr, action) BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (nr), 0, 1), BPF_STMT(BPF_RET | BPF_K, (action))
#define GW_ARG(n) (offsetof(seccomp_data, args) + (n) * sizeof(uint64_t))
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1),  // the x32 calls
        BPF_STMT(BPF_RET | BPF_K, kNoSuchCall),
        // open(path, flags): flags in the second argument; openat(dir, path, flags) the third.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, GW_ARG(1)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kWriteFlags, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, kRefuseFile),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, GW_ARG(2)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kWriteFlags, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, kRefuseFile),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // socket(family, ...) and socketpair(family, ...): local sockets only.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socketpair, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, GW_ARG(0)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, kRefuseSocket),
        GW_SYSCALL(__NR_openat2, kNoSuchCall),
        GW_SYSCALL(__NR_io_uring_setup, kNoSuchCall),
        GW_SYSCALL(__NR_creat, kRefuseFile),
        GW_SYSCALL(__NR_unlink, kRefuseFile),
        GW_SYSCALL(__NR_unlinkat, kRefuseFile),
        GW_SYSCALL(__NR_rename, kRefuseFile),
        GW_SYSCALL(__NR_renameat, kRefuseFile),
        GW_SYSCALL(__NR_renameat2, kRefuseFile),
        GW_SYSCALL(__NR_mkdir, kRefuseFile),
        GW_SYSCALL(__NR_mkdirat, kRefuseFile),
        GW_SYSCALL(__NR_rmdir, kRefuseFile),
        GW_SYSCALL(__NR_link, kRefuseFile),
        GW_SYSCALL(__NR_linkat, kRefuseFile),
        GW_SYSCALL(__NR_symlink, kRefuseFile),
        GW_SYSCALL(__NR_symlinkat, kRefuseFile),
        GW_SYSCALL(__NR_mknod, kRefuseFile),
        GW_SYSCALL(__NR_mknodat, kRefuseFile),
        GW_SYSCALL(__NR_truncate, kRefuseFile),
        GW_SYSCALL(__NR_chmod, kRefuseFile),
        GW_SYSCALL(__NR_fchmodat, kRefuseFile),
        GW_SYSCALL(__NR_chown, kRefuseFile),
        GW_SYSCALL(__NR_lchown, kRefuseFile),
        GW_SYSCALL(__NR_fchownat, kRefuseFile),
        GW_SYSCALL(__NR_utimensat, kRefuseFile),
        GW_SYSCALL(__NR_utimes, kRefuseFile),
        GW_SYSCALL(__NR_setxattr, kRefuseFile),
        GW_SYSCALL(__NR_lsetxattr, kRefuseFile),
        GW_SYSCALL(__NR_removexattr, kRefuseFile),
        GW_SYSCALL(__NR_lremovexattr, kRefuseFile),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
#undef GW_SYSCALL
#undef GW_ARG
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}
#else
bool installSeccompFilter() { return true; }  // Landlock alone
#endif

// No file written anywhere, and no TCP, where the kernel has Landlock. The later rights are
// spelled out: the system's headers may be older than its kernel.
bool installLandlock() {
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return false;
    struct {
        uint64_t handledAccessFs;
        uint64_t handledAccessNet;
    } attr{};
    constexpr uint64_t kRefer = 1ull << 13, kTruncate = 1ull << 14;   // ABI 2, 3
    constexpr uint64_t kBindTCP = 1ull << 0, kConnectTCP = 1ull << 1;  // ABI 4
    attr.handledAccessFs = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                           LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
                           LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                           LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    size_t size = sizeof(uint64_t);
    if (abi >= 2) attr.handledAccessFs |= kRefer;
    if (abi >= 3) attr.handledAccessFs |= kTruncate;
    if (abi >= 4) {
        attr.handledAccessNet = kBindTCP | kConnectTCP;
        size = sizeof attr;
    }
    const long fd = syscall(SYS_landlock_create_ruleset, &attr, size, 0);
    if (fd < 0) return false;
    const bool restricted = syscall(SYS_landlock_restrict_self, int(fd), 0) == 0;
    close(int(fd));
    return restricted;
}

}  // namespace

bool enterDecodeSandbox(std::string* why) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        if (why) *why = "no new privileges cannot be set";
        return false;
    }
    const bool landlock = installLandlock();  // optional: the filter below refuses the same
    if (!installSeccompFilter()) {
        if (why) *why = "the system call filter cannot be installed";
        return false;
    }
    if (why) *why = landlock ? "" : "without Landlock";
    return true;
}

// ---- The worker.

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

// The pixel buffers of an answer, in the order the program takes them.
std::vector<std::pair<const void*, size_t>> buffersOf(const GWImage* image, const PlatformImage* bitmap) {
    std::vector<std::pair<const void*, size_t>> buffers;
    if (image && image->data()) buffers.emplace_back(image->data(), DecodedImageTransfer::pixelBytes(*image));
    if (image && image->rawPixels)
        buffers.emplace_back(image->rawPixels.get(),
                             rawSampleBytes(size_t(image->imageWidth()) * size_t(image->imageHeight())));
    if (bitmap && bitmap->pixels) buffers.emplace_back(bitmap->pixels.get(), bitmapBytes(*bitmap));
    return buffers;
}

// A decode's processor time, counted by the kernel: past it the worker ends with SIGXCPU.
class CpuBudget {
public:
    CpuBudget() {
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGXCPU;
        armed_ = timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &timer_) == 0;
    }
    void start(double seconds) {
        if (!(seconds > 0)) seconds = 1e-3;
        if (armed_) {
            itimerspec limit{};
            limit.it_value.tv_sec = time_t(seconds);
            limit.it_value.tv_nsec = long((seconds - std::floor(seconds)) * 1e9);
            if (limit.it_value.tv_sec == 0 && limit.it_value.tv_nsec == 0) limit.it_value.tv_nsec = 1;
            timer_settime(timer_, 0, &limit, nullptr);
        }
        // The kernel's own limit behind it, in whole seconds of the process's total.
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        rlimit limit{};
        getrlimit(RLIMIT_CPU, &limit);
        const double used = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, rlim_t(std::ceil(used + seconds)) + 1);
        setrlimit(RLIMIT_CPU, &limit);
    }
    void stop() {
        if (armed_) {
            itimerspec off{};
            timer_settime(timer_, 0, &off, nullptr);
        }
    }

private:
    timer_t timer_{};
    bool armed_ = false;
};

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

Value failureAnswer(const Value& request, const std::string& why) {
    ValueDictionary d;
    d["error"] = errorValue(unavailableSourceError(photoName(request["path"].toString()) + ": " + why));
    return d;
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

// One request: the answer's value and the descriptors it carries.
Value handle(const Value& request, const std::vector<int>& fds, std::shared_ptr<GWImage>& image,
             std::shared_ptr<PlatformImage>& bitmap) {
    const std::string op = request["op"].toString();
    const std::filesystem::path path = request["path"].toString();
    Value answer = ValueDictionary{};
    if (op == "canOpen") {
        GWError error;
        answer["canOpen"] = GWImage::canOpenImageAtURLInProcess(path, &error);
        answer["error"] = errorValue(error);
        return answer;
    }
    const Size box{request["width"].toDouble(), request["height"].toDouble()};
    if (op == "header") {
        const ImageHeader header = readImageHeader(path);
        answer["readable"] = header.readable;
        answer["type"] = header.type;
        answer["properties"] = header.properties;
        answer["refusal"] = header.refusal;
        return answer;
    }
    if (op == "size") {
        const Size size = GWImageUtils::sizeForImageWithPath(path);
        answer["width"] = size.width;
        answer["height"] = size.height;
        return answer;
    }
    if (op == "thumbnailJPEG") {
        answer["bytes"] =
            GWImageUtils::thumbJPEGDataFromImagePath(path, request["size"].toDouble(), request["onlyThumbData"].toBool());
        return answer;
    }
    if (op == "preview") {
        bitmap = imageWithPreviewOfFileAtPath(path, box);
        if (bitmap && bitmap->pixels) answer["bitmap"] = describeBitmap(*bitmap);
        return answer;
    }
    if (op == "thumbnail") {
        image = GWImage::initWithURL(path, box);
    } else if (op == "url") {
        GWError error;
        image = GWImage::decodeURLInProcess(path, request["highlightsRecovery"].toBool(), request["halfSizeRAW"].toBool(),
                                            nullptr, &error);
        answer["error"] = errorValue(error);
    } else if (op == "data") {
        const size_t bytes = size_t(request["bytes"].toUInt());
        struct stat st{};
        if (fds.size() != 1 || fstat(fds[0], &st) != 0 || uint64_t(st.st_size) != bytes) return failureAnswer(request, kDecoderFailedReason);
        std::vector<uint8_t> data(bytes);
        for (size_t at = 0; at < bytes;) {
            const ssize_t r = pread(fds[0], data.data() + at, bytes - at, off_t(at));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return failureAnswer(request, kDecoderFailedReason);
            at += size_t(r);
        }
        image = GWImage::initWithDataInProcess(std::move(data));
    }
    if (image) answer["image"] = DecodedImageTransfer::describe(*image);
    return answer;
}

}  // namespace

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

int runDecodeWorker(int argc, char** argv) {
    [[maybe_unused]] size_t memoryLimit = 0;  // not set under AddressSanitizer
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--memory") == 0) memoryLimit = size_t(std::strtoull(argv[i + 1], nullptr, 10));
    const int socket = kWorkerSocket;
    if (fcntl(socket, F_SETFD, FD_CLOEXEC) != 0) return 2;
    // What the program blocked or ignored is not the worker's: its time limit is a signal.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGXCPU, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // A decode's buffers below a large image (its codec's bands, the file's bytes) stay in the
    // heap from one to the next instead of being mapped, or given back and faulted in again at
    // every band; what is free goes back when the worker waits (giveFreeMemoryBack).
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#if !defined(__SANITIZE_ADDRESS__)
    // The address space as the kernel's own backstop behind the program's watch of the
    // resident memory: thread stacks and allocator arenas reserve more than they use.
    // (AddressSanitizer reserves terabytes: there the watch alone holds.)
    if (memoryLimit > 0) {
        const rlim_t room = rlim_t(memoryLimit) + (rlim_t(4) << 30);
        rlimit as{room, room};
        setrlimit(RLIMIT_AS, &as);
    }
#endif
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
    // The last answer's image or bitmap, kept until the program has read its pixels out of
    // this process or asked for them in memory files ("share"), and lets them go ("release").
    std::shared_ptr<GWImage> image;
    std::shared_ptr<PlatformImage> bitmap;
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
            image.reset();
            bitmap.reset();
            trimPending = true;
            continue;
        }
        if (readable && value["op"].toString() == "share") {
            request.closeFds();
            for (const auto& [p, bytes] : buffersOf(image.get(), bitmap.get())) {
                const int fd = descriptorOf(p, bytes, made);
                if (fd < 0) break;
                fds.push_back(fd);
            }
            const bool written = sendFrame(socket, kAnswerFrame, encode(ValueDictionary{}), fds);
            for (int fd : made) close(fd);
            if (!written) break;
            continue;
        }
        image.reset();
        bitmap.reset();
        codecs::forgetParsedHEIF();  // kept for the steps of one request only
        Value answer;
        if (!readable) {
            answer = failureAnswer(value, "the request cannot be read");
        } else {
            setLogEnabled(value["log"].toBool());
            syncResources(value["resourceDirectories"]);
            setAvailableMemoryBytes(size_t(value["available"].toUInt()));
            ImageSource::setMaxPixelCount(value["maxPixels"].toInt(ImageSource::maxPixelCount()));
            budget.start(value["cpuSeconds"].toDouble());
            stream.start(value["stream"].toBool());
            try {
                answer = handle(value, request.fds, image, bitmap);
            } catch (const std::bad_alloc&) {
                image.reset(), bitmap.reset();
                answer = failureAnswer(value, kDecoderMemoryReason);
            } catch (const std::exception& e) {
                image.reset(), bitmap.reset();
                answer = failureAnswer(value, e.what());
            } catch (...) {  // LibRaw throws its own codes
                image.reset(), bitmap.reset();
                answer = failureAnswer(value, kDecoderFailedReason);
            }
            budget.stop();
            stream.stop();
            if (image && image->data())
                answer["streamed"] = stream.toldWhole(image->data(), DecodedImageTransfer::pixelBytes(*image));
        }
        request.closeFds();
        ValueArray buffers;
        for (const auto& [p, bytes] : buffersOf(image.get(), bitmap.get())) {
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
