// Obtaining the gallery previews of 200 real photos through the image manager's entity
// requests (the shared entity queue, 8 workers) against decoding the same previews directly
// with the codec layer on 8 threads. Prints wall time and the peak resident memory of each
// side; a second request round shows the memory cache.
//   bench_entities [FOLDER] [COUNT]   (default: the dlib face photos, 200)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/GWIManager.h"
#include "bench_photos.h"
#include "image/GWImage.h"


int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "/usr/share/doc/libdlib19.1/examples/faces";
    const size_t count = argc > 2 ? size_t(std::atoi(argv[2])) : 200;
    gwbench::PhotoLinks links;
    if (!gwbench::makePhotoLinks(folder, count, "gw-bench-entities", links)) {
        std::fprintf(stderr, "no photos in %s\n", folder.c_str());
        return 1;
    }
    const auto& paths = links.paths;
    const gw::Size fit{198, 132};
    gwbench::peakAndReset();

    // Direct: the codec layer's reduced decode, 8 threads pulling from one list.
    auto start = std::chrono::steady_clock::now();
    const size_t decoded = gwbench::runOnThreads(paths.size(), 8, [&](size_t i) {
        auto image = gw::GWImage::thumbImageWithURL(paths[i], {198, 198});
        return image && image->CGImage();
    });
    const double directMs = gwbench::msSince(start);
    const double directPeak = gwbench::peakAndReset();

    // Through the image manager.
    auto stores = gw::GWIManager::Stores::shared();
    stores.entityQueue->setMaxConcurrentOperationCount(8);
    auto manager = gw::GWIManager::create(stores);
    auto round = [&](size_t& images) {
        std::mutex mutex;
        std::condition_variable changed;
        size_t done = 0;
        images = 0;
        for (const auto& path : paths)
            manager->getOriginalPreviewForSourcePath(path, fit, [&](const std::string&, const gw::DisplayImage& image) {
                std::lock_guard lock(mutex);
                ++done;
                images += image != nullptr;
                changed.notify_all();
            });
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done == paths.size(); });
    };
    size_t managed = 0, cached = 0;
    start = std::chrono::steady_clock::now();
    round(managed);
    const double managerMs = gwbench::msSince(start);
    const double managerPeak = gwbench::peakAndReset();
    start = std::chrono::steady_clock::now();
    round(cached);
    const double cachedMs = gwbench::msSince(start);

    std::printf("%zu previews at %gx%g, 8 workers (load %s)\n", paths.size(), fit.width, fit.height,
                gwbench::loadAverage().c_str());
    std::printf("%-34s %10s %12s %8s\n", "", "ms", "peak RSS MB", "images");
    std::printf("%-34s %10.1f %12.1f %8zu\n", "codec layer, direct", directMs, directPeak, decoded);
    std::printf("%-34s %10.1f %12.1f %8zu\n", "image manager entity requests", managerMs, managerPeak, managed);
    std::printf("%-34s %10.1f %12s %8zu\n", "image manager, second round", cachedMs, "-", cached);
    manager->cleanCache();
    manager->waitForCleanup(std::chrono::seconds(10));
    return 0;
}
