// entities FOLDER [--passes N] [--drop-memory]: obtains the decoded original of every photo
// of the folder through the image manager's entity requests, all at once as the gallery asks,
// and prints per photo and pass whether it came from memory, from the entity storage or from
// a fresh decode, with the peak resident memory. --drop-memory empties the memory cache
// between passes, so later passes read the storage. The storage is emptied at the end.
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/GWIManager.h"
#include "look.h"
#include "probe.h"

namespace gwprobe {
namespace {

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

int entities(const std::vector<std::string>& args) {
    std::string folder;
    int passes = 2;
    bool dropMemory = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--passes" && i + 1 < args.size()) passes = std::atoi(args[++i].c_str());
        else if (args[i] == "--drop-memory") dropMemory = true;
        else folder = args[i];
    }
    const auto photos = photoFiles(folder);
    if (folder.empty() || passes < 1) return 2;
    if (photos.empty()) {
        std::fprintf(stderr, "no photos in %s\n", folder.c_str());
        return 1;
    }
    auto manager = gw::GWIManager::create();
    std::printf("{\"photos\": %zu, \"passes\": [", photos.size());
    for (int pass = 0; pass < passes; ++pass) {
        if (pass > 0 && dropMemory) {
            manager->stores().cache->cleanCache();
            manager->stores().cache->waitForQueuedWork();
            manager->removeDoneOperations();
        }
        struct Row {
            std::string source;
            bool decoded = false;
            size_t width = 0, height = 0;
            double ms = 0;
        };
        std::vector<Row> rows(photos.size());
        std::mutex mutex;
        std::condition_variable changed;
        size_t done = 0;
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < photos.size(); ++i) {
            auto handle = manager->getOriginalGWImageForSourcePath(
                photos[i], [&, i](const std::string&, const gw::GWImagePtr& image) {
                    std::lock_guard lock(mutex);
                    rows[i].decoded = image != nullptr;
                    if (image) rows[i].width = image->imageWidth(), rows[i].height = image->imageHeight();
                    rows[i].ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                    ++done;
                    changed.notify_all();
                });
            std::string source = "memory";
            if (handle) {
                auto operation = std::dynamic_pointer_cast<gw::GWObtainEntityOperation>(manager->operationForID(handle));
                // A finished operation still filed hands out the entity it holds.
                source = !operation || operation->isFinished() ? "memory"
                         : operation->isLoadFromFile()          ? "disk"
                                                                : "decode";
            }
            std::lock_guard lock(mutex);
            rows[i].source = source;
        }
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return done == photos.size(); });
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s{\"pass\": %d, \"ms\": %.1f, \"peakMemoryMB\": %.1f, \"results\": [", pass ? ", " : "", pass + 1,
                    ms, peakMegabytes());
        for (size_t i = 0; i < rows.size(); ++i)
            std::printf("%s{\"path\": \"%s\", \"from\": \"%s\", \"width\": %zu, \"height\": %zu, \"ms\": %.1f}",
                        i ? ", " : "", jsonEscape(photos[i]).c_str(), rows[i].source.c_str(), rows[i].width,
                        rows[i].height, rows[i].ms);
        std::printf("]}");
    }
    std::printf("]}\n");
    manager->stores().entityQueue->waitUntilAllOperationsAreFinished();
    manager->cleanCache();
    manager->waitForCleanup(std::chrono::seconds(10));
    return 0;
}

Registration r("entities", "entities FOLDER [--passes N] [--drop-memory]", entities);

}  // namespace
}  // namespace gwprobe
