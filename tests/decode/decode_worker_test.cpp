// The decode worker: decodes through it are the decodes of this process, and a worker that
// dies, runs out of its memory or its time is that photo's failure with its reason, after
// which the next photo decodes. The worker's limits refuse writes and network.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>
#include <thread>

#include "image/fixtures.h"
#include "decode/DecodeLimits.h"
#include "decode/DecodeWorkerPool.h"
#include "image/GWDecodeRequests.h"
#include "image/GWImage.h"
#include "image/GWImageUtils.h"
#include "platform/imaging/image_source.h"
#include "platform/large_buffer.h"

using namespace gw;
using fixtures::TempDir;

namespace {

const std::filesystem::path kFace = "/usr/share/doc/libdlib19.1/examples/faces/2008_002470.jpg";
const std::filesystem::path kCR2 = "/usr/share/doc/rawtran/IMG_5952.CR2";

DecodeWorkerPool& pool() {
    DecodeWorkerPool* workers = DecodeWorkerPool::shared();
    if (!workers) throw std::runtime_error("no decode worker in the build tree");
    return *workers;
}

// Restores the pool's limits when a test that changed them ends.
struct LimitsRestorer {
    DecodeWorkerLimits saved = pool().limits();
    ~LimitsRestorer() { pool().setLimits(saved); }
};

void expectSameImage(const GWImage& worker, const GWImage& local) {
    ASSERT_EQ(worker.imageWidth(), local.imageWidth());
    ASSERT_EQ(worker.imageHeight(), local.imageHeight());
    EXPECT_EQ(worker.bytesPerRow(), local.bytesPerRow());
    EXPECT_EQ(worker.bitsPerPixel(), local.bitsPerPixel());
    EXPECT_EQ(worker.bitsPerComponent(), local.bitsPerComponent());
    ASSERT_TRUE(worker.data() && local.data());
    EXPECT_EQ(std::memcmp(worker.data(), local.data(), local.bytesPerRow() * local.imageHeight()), 0);
    ASSERT_EQ(worker.rawPixels != nullptr, local.rawPixels != nullptr);
    if (local.rawPixels)
        EXPECT_EQ(std::memcmp(worker.rawPixels.get(), local.rawPixels.get(),
                              rawSampleBytes(local.imageWidth() * local.imageHeight())),
                  0);
    EXPECT_EQ(worker.pixelsAreRawDecode, local.pixelsAreRawDecode);
    EXPECT_EQ(worker.imageProperties(), local.imageProperties());
    EXPECT_EQ(worker.type(), local.type());
    EXPECT_EQ(worker.colorSpaceType(), local.colorSpaceType());
    EXPECT_EQ(worker.isRawImage(), local.isRawImage());
    EXPECT_EQ(worker.halfSizeRAW(), local.halfSizeRAW());
    EXPECT_EQ(worker.originalBitsPerComponent(), local.originalBitsPerComponent());
    EXPECT_EQ(worker.exportDepth(), local.exportDepth());
    EXPECT_EQ(worker.originalAlphaInfo, local.originalAlphaInfo);
    const cam_data_t a = worker.camData(), b = local.camData();
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    const exif_data_t ea = worker.exifData(), eb = local.exifData();
    EXPECT_EQ(std::memcmp(&ea, &eb, sizeof ea), 0);
    EXPECT_EQ(std::memcmp(&worker.exposure, &local.exposure, sizeof local.exposure), 0);
    ASSERT_TRUE(worker.colorSpace && local.colorSpace);
    EXPECT_EQ(worker.colorSpace->iccData(), local.colorSpace->iccData());
    ASSERT_EQ(worker.originalColorSpace != nullptr, local.originalColorSpace != nullptr);
    if (local.originalColorSpace)
        EXPECT_EQ(worker.originalColorSpace->iccData(), local.originalColorSpace->iccData());
}

}  // namespace

// Pixels read out of the worker's memory, and in the memory files it copies them into where
// such reads are refused. A large JPEG's pixels are read out as its bands are converted, in
// several steps; turned upright after, they are read out whole at the end: orientation 5 turns
// them twice and leaves them in the buffer that was being converted.
TEST(DecodeWorker, DecodesTheSameImageAsThisProcess) {
    TempDir dir;
    // A small PNG (a buffer under a huge page) beside real photos.
    std::vector<uint8_t> rgb(7 * 5 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 37);
    fixtures::writePNG(dir / "small.png", 7, 5, 2, 8, rgb);
    const int width = 3000, height = 2000;  // 96 MB as floats
    std::vector<uint8_t> large(size_t(width) * height * 3);
    for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t((i * 7) ^ (i >> 11));
    for (int orientation : {1, 5, 6})
        fixtures::writeJPEG(dir / ("large" + std::to_string(orientation) + ".jpg"), width, height, 3, large, 90,
                            orientation);
    struct Case {
        std::filesystem::path path;
        bool halfSize;
    };
    for (bool memoryFiles : {false, true}) {
        SCOPED_TRACE(memoryFiles ? "memory files" : "read out of the worker");
        DecodeWorkerPool::receivePixelsInMemoryFiles(memoryFiles);
        for (const Case& c : {Case{dir / "small.png", false}, Case{kFace, false}, Case{kCR2, false},
                              Case{kCR2, true}, Case{dir / "large1.jpg", false}, Case{dir / "large5.jpg", false},
                              Case{dir / "large6.jpg", false}}) {
            SCOPED_TRACE(c.path.string() + (c.halfSize ? " half size" : ""));
            GWError workerError, localError;
            auto worker = c.halfSize ? GWImage::halfSizeImageWithPath(c.path, &workerError)
                                     : GWImage::imageWithPath(c.path, &workerError);
            auto local = GWImage::decodeURLInProcess(c.path, true, c.halfSize, nullptr, &localError);
            ASSERT_TRUE(local) << localError.description;
            ASSERT_TRUE(worker) << workerError.description;
            expectSameImage(*worker, *local);
        }
        // Bytes in memory take the same road.
        auto fromData = GWImage::imageWithData(fixtures::readBytes(kFace));
        auto localData = GWImage::initWithDataInProcess(fixtures::readBytes(kFace));
        ASSERT_TRUE(fromData && localData);
        expectSameImage(*fromData, *localData);
    }
    DecodeWorkerPool::receivePixelsInMemoryFiles(false);
}

// The standard profiles a worker makes are this process's, whenever each was made: an image
// from a worker refers to them, not to copies (they were made with the time in their header).
TEST(DecodeWorker, AnImageFromAWorkerHasThisProcesssStandardProfiles) {
    TempDir dir;
    fixtures::writePNG(dir / "rgb.png", 3, 2, 2, 8, std::vector<uint8_t>(3 * 2 * 3, 90));
    const auto sRGB = ColorProfile::sRGB();
    ASSERT_TRUE(sRGB);
    // The worker makes its own in a later second.
    const std::time_t made = std::time(nullptr);
    while (std::time(nullptr) == made) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pool().endIdleWorkers();
    auto image = GWImage::imageWithPath(dir / "rgb.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->originalColorSpace, sRGB);
    EXPECT_EQ(image->colorSpace, ColorProfile::working());
}

// A worker waiting for its next photo holds no pixels of the last one.
TEST(DecodeWorker, AnIdleWorkerLetsThePixelsItAnsweredGo) {
    TempDir dir;
    const int width = 4000, height = 3000;  // 192 MB as floats
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t((i * 7) ^ (i >> 11));
    fixtures::writeJPEG(dir / "large.jpg", width, height, 3, rgb, 90);
    ASSERT_TRUE(GWImage::imageWithPath(dir / "large.jpg"));
    ASSERT_TRUE(pool().busyWorkerPids().empty());
    // The workers are this process's children; each idle one comes down to its libraries.
    std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
    std::vector<pid_t> pids;
    for (pid_t pid; children >> pid;) pids.push_back(pid);
    ASSERT_FALSE(pids.empty());
    for (pid_t pid : pids) {
        auto resident = [pid] {
            std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
            size_t size = 0, pages = 0;
            statm >> size >> pages;
            return pages * size_t(sysconf(_SC_PAGESIZE));
        };
        size_t bytes = resident();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (bytes > (size_t(120) << 20) && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::yield();
            bytes = resident();
        }
        EXPECT_LT(bytes, size_t(120) << 20) << "worker " << pid;
    }
    // This process kept the photo's pages for the next decode's pixels, and gives them back a
    // moment after the last one.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (keptLargeBufferBytes() > 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(keptLargeBufferBytes(), 0u);
}

// A camera RAW decoded in a worker after that worker's other decodes wrote to memory no longer
// mapped and ended the worker (a block lent out of an image, at the image's own start, unmapped
// the whole image when it was released).
TEST(DecodeWorker, ACameraRAWAfterOtherDecodesDecodes) {
    TempDir dir;
    const int width = 3000, height = 2000;
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t((i * 7) ^ (i >> 11));
    fixtures::writeJPEG(dir / "large.jpg", width, height, 3, rgb, 90);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(GWImage::imageWithPath(dir / "large.jpg"));
        GWError error;
        EXPECT_TRUE(GWImage::imageWithPath(kCR2, &error)) << error.description;
        EXPECT_TRUE(GWImage::halfSizeImageWithPath(kCR2, &error)) << error.description;
    }
}

TEST(DecodeWorker, RefusalsSayWhatThisProcessSays) {
    TempDir dir;
    fixtures::writeBytes(dir / "notes.jpg", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    auto jpeg = fixtures::readBytes(kFace);
    jpeg.resize(jpeg.size() / 2);  // a header that passes, pixels cut short
    fixtures::writeBytes(dir / "cut.jpg", jpeg);
    for (const char* name : {"notes.jpg", "cut.jpg", "missing.png"}) {
        SCOPED_TRACE(name);
        GWError worker, local;
        EXPECT_EQ(GWImage::canOpenImageAtURL(dir / name, &worker), GWImage::canOpenImageAtURLInProcess(dir / name, &local));
        EXPECT_EQ(worker, local);
        GWError workerDecode, localDecode;
        auto a = GWImage::imageWithPath(dir / name, &workerDecode);
        auto b = GWImage::decodeURLInProcess(dir / name, true, false, nullptr, &localDecode);
        EXPECT_EQ(a != nullptr, b != nullptr);
        if (!b) EXPECT_EQ(workerDecode, localDecode);
    }
    EXPECT_TRUE(GWImage::canOpenImageAtURL(kFace, nullptr));
}

// A worker that ends by itself (a signal from outside, the system's memory killer, a crash)
// is that worker's failure, not the photo's: the request runs again in a fresh worker, and
// only a second end refuses the photo, as a decoder's failure that says so (code 4), never as
// a format not supported. The check and the decode take the same road.
TEST(DecodeWorker, ARequestWhoseWorkerIsKilledRunsAgainInAFreshOne) {
    for (const bool check : {true, false})
        for (const size_t kills : {1u, 2u}) {
            SCOPED_TRACE(std::string(check ? "check" : "decode") + ", workers killed: " + std::to_string(kills));
            // Each attempt starts a worker of its own, which is killed before it can answer.
            pool().endIdleWorkers();
            GWError error;
            std::atomic<bool> opened{false}, finished{false};
            std::thread request([&] {
                opened = check ? GWImage::canOpenImageAtURL(kCR2, &error) : GWImage::imageWithPath(kCR2, &error) != nullptr;
                finished = true;
            });
            std::vector<pid_t> killed;
            while (!finished && killed.size() < kills) {
                for (pid_t pid : pool().busyWorkerPids()) {
                    if (std::find(killed.begin(), killed.end(), pid) != killed.end()) continue;
                    if (!check) {
                        // The worker limits itself before it reads the file: no new privileges,
                        // its filter set.
                        auto status = [&] {
                            std::ifstream in("/proc/" + std::to_string(pid) + "/status");
                            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                        };
                        std::string text = status();
                        while (text.find("Seccomp:\t2") == std::string::npos && !finished && !text.empty())
                            text = status();
                        EXPECT_NE(text.find("Seccomp:\t2"), std::string::npos) << text;
                        EXPECT_NE(text.find("NoNewPrivs:\t1"), std::string::npos) << text;
                    }
                    kill(pid, SIGKILL);
                    killed.push_back(pid);
                }
                std::this_thread::yield();
            }
            request.join();
            ASSERT_EQ(killed.size(), kills) << "the request was answered before its workers were killed";
            if (kills == 1) {
                EXPECT_TRUE(opened) << error.description;
                EXPECT_EQ(pool().lastFailure(kCR2), "");
            } else {
                EXPECT_FALSE(opened);
                EXPECT_EQ(error.domain, kGWImageSourceErrorDomain);
                EXPECT_EQ(error.code, decoderFailedError().code);
                EXPECT_EQ(error.description, "IMG_5952.CR2: it could not be decoded: its decoder was killed twice (signal 9)");
                EXPECT_EQ(pool().lastFailure(kCR2), "it could not be decoded: its decoder was killed twice (signal 9)");
            }
            // A fresh worker takes the next photo.
            EXPECT_TRUE(GWImage::imageWithPath(kFace));
            EXPECT_TRUE(pool().busyWorkerPids().empty());
        }
}

// A check has a time limit of its own, far below a decode's: a worker stopped in a check
// holds it up that long only, and the photo is refused as taking too long (code 5).
TEST(DecodeWorker, AStoppedCheckIsATimeoutAtTheChecksOwnLimit) {
    const LimitsRestorer restore;
    DecodeWorkerLimits limits = restore.saved;
    limits.checkSeconds = 1;
    pool().setLimits(limits);
    ASSERT_GT(limits.wallSeconds, 100.0);
    std::promise<GWError> done;
    auto answered = done.get_future();
    std::thread check([&] {
        GWError error;
        const bool opened = GWImage::canOpenImageAtURL(kFace, &error);
        done.set_value(opened ? GWError{} : error);
    });
    std::vector<pid_t> stopped;
    while (answered.wait_for(std::chrono::seconds(0)) != std::future_status::ready && stopped.empty()) {
        for (pid_t pid : pool().busyWorkerPids()) {
            kill(pid, SIGSTOP);
            stopped.push_back(pid);
        }
        std::this_thread::yield();
    }
    if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        for (pid_t pid : stopped) kill(pid, SIGKILL);  // lets the check end
        check.join();
        FAIL() << "the check waited on a stopped worker past its own limit";
    }
    check.join();
    ASSERT_EQ(stopped.size(), 1u) << "the check was answered before its worker was stopped";
    const GWError error = answered.get();
    EXPECT_EQ(error.domain, kGWImageSourceErrorDomain);
    EXPECT_EQ(error.code, decoderTimeoutError().code);
    EXPECT_EQ(error.description, kFace.filename().string() + ": " + kCheckTimeReason);
}

// The workers waiting for a request: this process's children but the busy ones.
std::vector<pid_t> waitingWorkers() {
    std::vector<pid_t> pids;
    const std::vector<pid_t> busy = pool().busyWorkerPids();
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (pid_t pid; children >> pid;)
            if (std::find(busy.begin(), busy.end(), pid) == busy.end()) pids.push_back(pid);
    }
    return pids;
}

// Whether the process is gone, reaped: a zombie still has its entry.
bool waitUntilGone(pid_t pid) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto entry = "/proc/" + std::to_string(pid);
    while (std::filesystem::exists(entry) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !std::filesystem::exists(entry);
}

// A waiting worker that ends (killed, chosen by the memory killer) is reaped as it ends, with
// no request to come; one stopped while it waits is passed over, and the next request is
// answered by a fresh worker instead of waiting out its limit on the stopped one.
TEST(DecodeWorker, AWaitingWorkerThatEndsIsReapedAndOneStoppedIsReplaced) {
    const LimitsRestorer restore;
    DecodeWorkerLimits limits = restore.saved;
    limits.wallSeconds = 20;  // a request given to the stopped worker fails at this limit
    pool().setLimits(limits);
    ASSERT_TRUE(GWImage::imageWithPath(kFace));
    std::vector<pid_t> waiting = waitingWorkers();
    ASSERT_FALSE(waiting.empty());
    kill(waiting[0], SIGKILL);
    EXPECT_TRUE(waitUntilGone(waiting[0])) << "worker " << waiting[0] << " is left a zombie";

    ASSERT_TRUE(GWImage::imageWithPath(kFace));  // a worker that has answered waits
    waiting = waitingWorkers();
    ASSERT_FALSE(waiting.empty());
    for (pid_t pid : waiting) kill(pid, SIGSTOP);
    GWError error;
    EXPECT_TRUE(GWImage::imageWithPath(kFace, &error)) << error.description;
    // Those the request did not come to end here; each is reaped, as the one it came to.
    for (pid_t pid : waiting) {
        kill(pid, SIGKILL);
        EXPECT_TRUE(waitUntilGone(pid)) << "the stopped worker " << pid << " is left";
    }
}

// A worker that only ever tells progress (as one taken over by a hostile file might) is
// stopped at its clock's limit all the same.
TEST(DecodeWorker, AWorkerThatKeepsTellingProgressIsStoppedAtItsTimeLimit) {
    TempDir dir;
    const auto program = dir / "talker";
    {
        // Progress frames with nothing in them, without a pause, for ever.
        std::ofstream script(program);
        script << "#!/bin/sh\nwhile :; do printf '\\120\\122\\127\\107\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0' >&3 "
                  "|| exit 0; done\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    DecodeWorkerPool talkers(program);
    DecodeWorkerLimits limits = talkers.limits();
    limits.wallSeconds = 0.3;
    talkers.setLimits(limits);
    std::promise<GWError> done;
    auto answered = done.get_future();
    std::thread decode([&] {
        GWError error;
        auto image = decodeRequests::decodeURL(talkers, kFace, true, false, &error);
        done.set_value(image ? GWError{} : error);
    });
    if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        for (pid_t pid : talkers.busyWorkerPids()) kill(pid, SIGKILL);  // lets the decode end
        decode.join();
        FAIL() << "the decode waited on a worker that kept talking";
    }
    decode.join();
    EXPECT_EQ(answered.get().description, kFace.filename().string() + ": " + kDecoderTimeReason);
}

static size_t residentBytesOfThisProcess() {
    std::ifstream statm("/proc/self/statm");
    size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

// A worker may say how large its answer's buffers will be, and this process readies that much
// memory while it decodes: never past what the system can spare, whatever the worker says.
TEST(DecodeWorker, MemoryReadiedOnAWorkersWordStaysWithinWhatTheSystemCanSpare) {
    constexpr uint64_t kSaid = uint64_t(512) << 20;
    TempDir dir;
    {
        // A progress frame of {"expect": 512 MB}: a dictionary of one unsigned number.
        std::vector<uint8_t> payload{10};
        auto number = [&](uint64_t v) {
            const auto* b = reinterpret_cast<const uint8_t*>(&v);
            payload.insert(payload.end(), b, b + sizeof v);
        };
        number(1);
        number(6);
        for (char c : std::string("expect")) payload.push_back(uint8_t(c));
        payload.push_back(4);
        number(kSaid);
        std::vector<uint8_t> frame{'P', 'R', 'W', 'G', 0, 0, 0, 0};
        const uint64_t size = payload.size();
        const auto* b = reinterpret_cast<const uint8_t*>(&size);
        frame.insert(frame.end(), b, b + sizeof size);
        frame.insert(frame.end(), payload.begin(), payload.end());
        std::ofstream(dir / "frame", std::ios::binary)
            .write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
        // It says so twice, then waits a moment and ends without an answer.
        std::ofstream script(dir / "sayer");
        script << "#!/bin/sh\ncat '" << (dir / "frame").string() << "' '" << (dir / "frame").string()
               << "' >&3; sleep 2\n";
    }
    std::filesystem::permissions(dir / "sayer", std::filesystem::perms::owner_all);
    setAvailableMemoryBytes(size_t(64) << 20);
    const size_t resident = residentBytesOfThisProcess();
    std::atomic<bool> decoding{true};
    std::atomic<size_t> most{resident};
    std::thread watch([&] {
        while (decoding) {
            most = std::max(most.load(), residentBytesOfThisProcess());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    DecodeWorkerPool sayers(dir / "sayer");
    GWError error;
    EXPECT_FALSE(decodeRequests::decodeURL(sayers, kFace, true, false, &error));
    decoding = false;
    watch.join();
    setAvailableMemoryBytes(0);
    // It ended by itself, twice: once more in a fresh worker.
    EXPECT_EQ(error.code, decoderFailedError().code);
    EXPECT_EQ(error.description,
              kFace.filename().string() + ": it could not be decoded: its decoder ended twice without an answer (status 0)");
    EXPECT_LT(most - resident, size_t(256) << 20) << "bytes faulted in on the worker's word";
}

TEST(DecodeWorker, AWorkerPastItsLimitsIsThatPhotosFailureWithTheReason) {
    const LimitsRestorer restore;
    const DecodeWorkerLimits generous = restore.saved;
    struct Case {
        const char* name;
        DecodeWorkerLimits limits;
        const char* reason;
        int64_t code;  // the decoder failed, or took too long; never a format not supported
    };
    // The RAW decode holds hundreds of megabytes and takes much more than a millisecond of
    // processor time, and than a millisecond on the clock.
    const int64_t failed = decoderFailedError().code, tooLong = decoderTimeoutError().code;
    const Case cases[] = {
        {"memory", {size_t(160) << 20, generous.cpuSeconds, generous.wallSeconds, 0}, kDecoderMemoryReason, failed},
        {"processor time", {generous.memoryBytes, 1e-3, generous.wallSeconds, 0}, kDecoderTimeReason, tooLong},
        {"clock", {generous.memoryBytes, generous.cpuSeconds, 1e-3, 0}, kDecoderTimeReason, tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pool().setLimits(c.limits);
        GWError error;
        EXPECT_FALSE(GWImage::imageWithPath(kCR2, &error));
        EXPECT_EQ(error.description, "IMG_5952.CR2: " + std::string(c.reason));
        EXPECT_EQ(error.code, c.code);
        if (c.limits.memoryBytes < generous.memoryBytes) {
            // A small photo fits the same limit, in a fresh worker.
            GWError next;
            EXPECT_TRUE(GWImage::imageWithPath(kFace, &next)) << next.description;
        }
        pool().setLimits(generous);
        EXPECT_TRUE(GWImage::imageWithPath(kFace));
    }
}

// The worker's limits installed in a child of this process: what it may and may not do.
TEST(DecodeWorker, TheWorkersLimitsRefuseWritesAndNetwork) {
    TempDir dir;
    fixtures::writeBytes(dir / "kept.txt", {'k', 'e', 'p', 't'});
    const std::string kept = (dir / "kept.txt").string(), made = (dir / "made.txt").string(),
                      folder = (dir / "folder").string(), moved = (dir / "moved.txt").string();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        char results[16] = {};
        if (!enterDecodeSandbox(nullptr)) _exit(2);
        int at = 0;
        auto refused = [&](int r) { results[at++] = r < 0 ? 'r' : 'a'; };
        refused(open(made.c_str(), O_CREAT | O_WRONLY, 0644));
        refused(open(kept.c_str(), O_WRONLY | O_TRUNC));
        refused(open(kept.c_str(), O_RDWR));
        refused(mkdir(folder.c_str(), 0755));
        refused(rename(kept.c_str(), moved.c_str()));
        refused(unlink(kept.c_str()));
        refused(truncate(kept.c_str(), 0));
        refused(socket(AF_INET, SOCK_STREAM, 0));
        refused(socket(AF_INET6, SOCK_DGRAM, 0));
        refused(socket(AF_NETLINK, SOCK_RAW, 0));
        // What decoding needs stays: reading files, memory files and local sockets.
        refused(open(kept.c_str(), O_RDONLY));
        refused(memfd_create("pixels", MFD_CLOEXEC));
        int pair[2];
        refused(socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
        (void)!write(report[1], results, size_t(at));
        _exit(0);
    }
    close(report[1]);
    char results[16] = {};
    const ssize_t n = read(report[0], results, sizeof results);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(std::string(results, size_t(std::max<ssize_t>(n, 0))), "rrrrrrrrrraaa");
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(fixtures::readBytes(kept), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
}

// A worker starts without the libraries of the rarer kinds (loading them was most of its
// start) and opens each, within its limits, the first time a file needs it.
TEST(DecodeWorker, AWorkerOpensTheLibrariesOfTheRarerKindsWhenAFileNeedsThem) {
    TempDir dir;
    fixtures::writeHEIF(dir / "a.heic", 64, 48, std::vector<uint8_t>(size_t(64) * 48 * 3, 128));
    const std::string pnm = "P6\n2 2\n255\n" + std::string(12, '\x80');
    fixtures::writeBytes(dir / "a.ppm", std::vector<uint8_t>(pnm.begin(), pnm.end()));
    // The libraries mapped by this process's workers (its only children).
    auto mapped = [] {
        std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
        std::string maps;
        for (pid_t pid; children >> pid;) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
            maps.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return maps;
    };
    pool().endIdleWorkers();
    ASSERT_TRUE(GWImage::imageWithPath(kFace));
    const std::string atStart = mapped();
    ASSERT_NE(atStart.find("libjpeg"), std::string::npos);
    for (const char* library : {"libheif", "libjxl", "libGraphicsMagick", "libdlib"})
        EXPECT_EQ(atStart.find(library), std::string::npos) << library;
    auto heif = GWImage::imageWithPath(dir / "a.heic");
    ASSERT_TRUE(heif);
    EXPECT_EQ(heif->imageWidth(), 64u);
    auto pixmap = GWImage::imageWithPath(dir / "a.ppm");
    ASSERT_TRUE(pixmap);
    EXPECT_EQ(pixmap->imageWidth(), 2u);
    const std::string after = mapped();
    EXPECT_NE(after.find("libheif"), std::string::npos);
    EXPECT_NE(after.find("libGraphicsMagick"), std::string::npos);
}

// A worker's environment is the program's, with LibRaw's threads waiting asleep and glibc's
// allocator on huge pages, unless the program's environment already says how.
TEST(DecodeWorker, AWorkersEnvironmentKeepsWhatTheProgramsSays) {
    struct Case {
        std::vector<const char*> given;
        std::vector<std::string> worker;
    };
    const Case cases[] = {
        {{"HOME=/h"}, {"HOME=/h", "OMP_WAIT_POLICY=PASSIVE", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"}},
        {{"GLIBC_TUNABLES=glibc.malloc.arena_max=2", "HOME=/h"},
         {"HOME=/h", "OMP_WAIT_POLICY=PASSIVE", "GLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"}},
        {{"GLIBC_TUNABLES=glibc.malloc.hugetlb=0", "OMP_WAIT_POLICY=ACTIVE"},
         {"OMP_WAIT_POLICY=ACTIVE", "GLIBC_TUNABLES=glibc.malloc.hugetlb=0"}},
    };
    for (const Case& c : cases) {
        std::vector<const char*> environment = c.given;
        environment.push_back(nullptr);
        EXPECT_EQ(decodeWorkerEnvironment(environment.data()), c.worker) << c.given.front();
    }
}

// The other readers of a file's bytes go through the worker too: with a worker that cannot
// answer in time they give nothing, with one that can they give what the file holds.
TEST(DecodeWorker, TheOtherReadersOfAFileAskTheWorker) {
    const LimitsRestorer restore;
    auto local = ImageSource::createWithPath(kFace);
    ASSERT_TRUE(local);
    const Value& properties = local->properties();
    const Size size{properties[ImageProperty::kPixelWidth].toDouble(), properties[ImageProperty::kPixelHeight].toDouble()};
    ASSERT_GT(size.width, 64);

    DecodeWorkerLimits stopped = restore.saved;
    stopped.wallSeconds = 1e-3;
    for (const DecodeWorkerLimits& limits : {stopped, restore.saved}) {
        const bool answers = limits.wallSeconds == restore.saved.wallSeconds;
        SCOPED_TRACE(answers ? "a worker that answers" : "a worker stopped at once");
        pool().setLimits(limits);
        const ImageHeader header = readImageHeader(kFace);
        EXPECT_EQ(header.readable, answers);
        EXPECT_EQ(header.type, answers ? local->type() : "");
        EXPECT_EQ(header.properties, answers ? properties : Value());
        EXPECT_EQ(GWImageUtils::sizeForImageWithPath(kFace), answers ? size : Size{});
        EXPECT_EQ(GWImage::isSupportedRAWImage(kCR2), answers);

        auto jpeg = GWImageUtils::thumbnailJPEGDataFromImageAtPath(kFace, 64);
        auto decodedThumb = jpeg.empty() ? nullptr : ImageSource::createWithData(std::move(jpeg));
        EXPECT_EQ(decodedThumb != nullptr, answers);
        if (decodedThumb)
            EXPECT_EQ(std::max(decodedThumb->properties()[ImageProperty::kPixelWidth].toInt(),
                               decodedThumb->properties()[ImageProperty::kPixelHeight].toInt()),
                      64);

        auto thumbnail = GWImage::initWithURL(kFace, Size{64, 64});
        EXPECT_EQ(thumbnail != nullptr, answers);
        if (thumbnail) {
            EXPECT_TRUE(thumbnail->isThumbnail());
            EXPECT_EQ(std::max(thumbnail->imageWidth(), thumbnail->imageHeight()), 64u);
            EXPECT_EQ(thumbnail->imageProperties()[ImageProperty::kPixelWidth], properties[ImageProperty::kPixelWidth]);
            EXPECT_EQ(thumbnail->imageProperties()[ImageProperty::kProfileName], properties[ImageProperty::kProfileName]);
            EXPECT_EQ(thumbnail->type(), local->type());
        }

        auto preview = imageWithPreviewOfFileAtPath(kFace, Size{80, 80});
        EXPECT_EQ(preview != nullptr, answers);
        if (preview) {
            EXPECT_EQ(std::max(preview->width, preview->height), 80);
            ASSERT_TRUE(preview->pixels);
            EXPECT_GE(preview->bytesPerRow, size_t(preview->width) * preview->layout.bytesPerPixel());
        }
    }
}
