// The resident memory of the window's export of many photos, through the objects the window
// uses: the facade (GWApp) with the shared entity cache and storage, its source manager given
// the photos (so the gallery renders them first, as an opened folder does), and the export
// manager asked for a disk export, its folder chooser answered with one folder. Printed: the resident
// memory at rest before the export, its peak during it (and at each quarter of the photos:
// what it holds must not grow with their number), and at rest after it, once the export has
// finished, the image manager is idle and the caches' queued work has run. Beside each: the
// heap in use (mallinfo2) and what the entity cache holds. The photos are 2 to 12 MP JPEGs,
// six sizes made from one real picture, each path a copy of its own.
//
//   bench_export_at_rest [COUNT] [--largest]   (default 200; --largest: every photo 12 MP)
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/GWApp.h"
#include "app/GWEntitiesCache.h"
#include "app/GWExportManager.h"
#include "app/GWImageExportOptions.h"
#include "bench_photos.h"
#include "bench_whole_job.h"
#include "platform/large_buffer.h"
#include "platform/queue.h"

namespace fs = std::filesystem;

namespace {

double statusMB(const char* field) {
    std::ifstream status("/proc/self/status");
    const size_t n = std::strlen(field);
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, n, field) == 0) return std::atof(line.c_str() + n) / 1024.0;
    return 0;
}

double residentMB() { return statusMB("VmRSS:"); }

// The heap the allocator has given out, and what it keeps free in its arenas.
struct Heap {
    double usedMB, freeMB;
};
Heap heap() {
    const struct mallinfo2 m = mallinfo2();
    return {double(m.uordblks + m.hblkhd) / 1048576.0, double(m.fordblks) / 1048576.0};
}

double cacheMB() { return double(gw::GWEntitiesCache::sharedCache()->totalCost()) / 1048576.0; }

void printLine(const char* when, double resident) {
    const Heap h = heap();
    std::printf("%-26s %12.0f %14.0f %14.0f %14.0f\n", when, resident, h.usedMB, h.freeMB, cacheMB());
    std::fflush(stdout);
}

// Notes the resident memory at each quarter of the photos exported.
class Receiver : public gw::GWExportProgressUpdatable {
public:
    void updateProgress(uint64_t part, uint64_t parts) override {
        if (parts == 0 || part == 0) return;
        if (part * 4 / parts > quarter_) {
            quarter_ = part * 4 / parts;
            char when[64];
            std::snprintf(when, sizeof when, "during, %llu of %llu", (unsigned long long)part, (unsigned long long)parts);
            printLine(when, residentMB());
        }
    }
    void onExportFinished(gw::GWExportManagable&) override { ended = true; }
    void onExportCanceled(gw::GWExportManagable&) override { ended = true; }
    void onExportFailed(gw::GWExportManagable&, const std::vector<gw::GWExportFailure>& f) override {
        failures = f.size();
    }
    bool ended = false;
    size_t failures = 0;

private:
    uint64_t quarter_ = 0;
};

// Waits for the image manager's work, the cache's queued stores and evictions, and the large
// blocks the last decodes left for reuse, which go back a moment after the last one.
bool waitForRest(gw::GWIManager& manager) {
    if (!manager.waitUntilIdle(std::chrono::minutes(30))) return false;
    gw::GWEntitiesCache::sharedCache()->waitForQueuedWork();
    // What the work posted to the main queue (progress, completions) runs too.
    gw::mainQueue().runUntil([] { return false; }, std::chrono::milliseconds(200));
    if (!manager.waitUntilIdle(std::chrono::minutes(1))) return false;
    return gw::mainQueue().runUntil([] { return gw::keptLargeBufferBytes() == 0; }, std::chrono::minutes(1));
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? size_t(std::atoi(argv[1])) : 200;
    const bool largest = argc > 2 && std::strcmp(argv[2], "--largest") == 0;
    const fs::path work = fs::temp_directory_path() / ("glintwell_bench_export_at_rest_" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "photos");
    fs::create_directories(work / "out");
    for (const char* v : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        setenv(v, (work / "home" / v).c_str(), 1);

    // 2, 4, 6, 8, 10 and 12 MP at 3:2, each path a copy of one of them in turn.
    const struct {
        int width, height;
    } sizes[] = {{1732, 1155}, {2449, 1633}, {3000, 2000}, {3464, 2309}, {3873, 2582}, {4243, 2828}};
    std::vector<fs::path> made;
    for (const auto& s : sizes) {
        if (largest && &s != &sizes[std::size(sizes) - 1]) continue;
        made.push_back(work / ("size" + std::to_string(s.width) + ".jpg"));
        if (!gwbench::writeEnlargedJPEG(made.back(), s.width, s.height)) {
            std::fprintf(stderr, "cannot make the photos\n");
            return 1;
        }
    }
    std::vector<std::string> paths;
    for (size_t i = 0; i < count; ++i) {
        const fs::path copy = work / "photos" / ("photo" + std::to_string(i) + ".jpg");
        fs::copy_file(made[i % made.size()], copy);
        paths.push_back(copy.string());
    }

    auto app = gw::GWApp::instance();
    auto manager = gw::GWApp::processManager();
    std::printf("%zu photos of %s MP, load %s\n", count, largest ? "12" : "2 to 12", gwbench::loadAverage().c_str());
    std::printf("%-26s %12s %14s %14s %14s\n", "", "resident MB", "heap in use MB", "heap free MB", "entity cache MB");

    // The folder opened: the gallery renders every photo.
    const auto galleryStart = std::chrono::steady_clock::now();
    gw::GWApp::sourceManager()->setImagesPaths(paths);
    if (!waitForRest(*manager)) {
        std::fprintf(stderr, "the gallery's renders did not end\n");
        return 1;
    }
    std::printf("(gallery rendered in %.1f s)\n", gwbench::msSince(galleryStart) / 1000.0);
    printLine("before the export", residentMB());

    auto exporter = gw::GWExportManager::create(manager);
    auto receiver = std::make_shared<Receiver>();
    exporter->setProgressUpdater(receiver);
    gwbench::answerExportDialogWithFolder(*exporter, work / "out");
    exporter->prepareExportPaths(paths);
    gwbench::peakAndReset();
    const auto exportStart = std::chrono::steady_clock::now();
    exporter->exportWithType(gw::GWExportTypeDisk);
    if (!gw::mainQueue().runUntil([&] { return receiver->ended; }, std::chrono::hours(2))) {
        std::fprintf(stderr, "the export did not end\n");
        return 1;
    }
    const double exportSeconds = gwbench::msSince(exportStart) / 1000.0;
    printLine("at the export's end", residentMB());
    std::printf("(large blocks kept for reuse then: %.0f MB)\n", double(gw::keptLargeBufferBytes()) / 1048576.0);
    const double peak = gwbench::peakAndReset();
    if (!waitForRest(*manager)) {
        std::fprintf(stderr, "the image manager did not come to rest\n");
        return 1;
    }
    std::printf("%-26s %12.0f\n", "peak during the export", peak);
    printLine("after, at rest", residentMB());
    size_t written = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(work / "out")) ++written;
    std::printf("(exported %zu files in %.1f s, %zu failed)\n", written, exportSeconds, receiver->failures);

    // What the allocator would give back if asked: the part of the rest that is freed memory.
    malloc_trim(0);
    printLine("(after malloc_trim)", residentMB());
    const bool ok = written == count && receiver->failures == 0;
    fs::remove_all(work);
    std::fflush(stdout);
    // The facade and its queues live for the whole process, as in the program.
    std::_Exit(ok ? 0 : 1);
}
