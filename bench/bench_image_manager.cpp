// The gallery's first screen and export through the image manager: 200 real photos requested
// at the gallery fit size 198 x 132 (time to the last handler, peak resident memory), against
// decoding and resizing the same photos with the codec layer alone on 8 threads; then 20
// full-size export renders. Parameter values come from the built-in preset of each photo's kind.
//   bench_image_manager [FOLDER] [COUNT] [EXPORTS]   (default: the dlib face photos, 200, 20)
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
#include "app/GWSuperPresetManager.h"
#include "image/GWImage.h"

namespace {

// Answers the manager's request for a photo's parameter values from the preset for its extension
// and kind. The lock keeps presets_ to one thread at a time, whichever threads the manager calls
// from.
class PresetDelegate : public gw::GWIManagerProtocol {
public:
    gw::GWParametersValues actualParametersValuesForImage(const gw::GWImagePtr& image, const std::string& path) override {
        std::lock_guard lock(mutex_);
        const std::string ext = std::filesystem::path(path).extension().string();
        // extension() keeps the dot, so "a.JPG" gives ".JPG" and substr(1) makes it "JPG", case
        // unchanged. An empty extension is passed on as it is, since substr(1) on an empty string
        // throws. A null image counts as neither raw nor Apple mobile.
        auto preset = presets_->superPresetForFileExtention(ext.empty() ? ext : ext.substr(1),
                                                            image && image->isRawImage(),
                                                            image && image->isAppleMobileImage(),
                                                            presets_->faceAreaPercent());
        return preset ? preset->properParametersValues() : gw::GWParametersValues{};
    }

private:
    std::mutex mutex_;
    std::shared_ptr<gw::GWSuperPresetManager> presets_ = gw::GWSuperPresetManager::create();
};

// Waits for n handler calls.
struct Countdown {
    std::mutex mutex;
    std::condition_variable changed;
    // done counts every handler call, images only those that brought an image, so a failed photo
    // still ends the wait and shows as a lower count in the table.
    size_t done = 0, images = 0;
    void arrive(bool image) {
        std::lock_guard lock(mutex);
        ++done;
        images += image;
        // Notified with the lock still held, so the waiter cannot return and let the Countdown go
        // out of scope while this call is running.
        changed.notify_all();
    }
    void wait(size_t n) {
        std::unique_lock lock(mutex);
        // The count is tested before sleeping and after each wake-up, so handlers that ran earlier
        // are not missed. There is no time limit: the wait relies on each request calling its
        // handler once.
        changed.wait(lock, [&] { return done >= n; });
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "/usr/share/doc/libdlib19.1/examples/faces";
    const size_t count = argc > 2 ? size_t(std::atoi(argv[2])) : 200;
    const size_t exports = argc > 3 ? size_t(std::atoi(argv[3])) : 20;
    gwbench::PhotoLinks links;
    if (!gwbench::makePhotoLinks(folder, count, "gw-bench-imgmgr", links)) return 1;
    const auto& paths = links.paths;
    const gw::Size fit{198, 132};
    // The result is dropped; the call only sets the starting point for the first peak figure.
    gwbench::peakAndReset();

    // Codec layer alone: the preview decode, fitted into the gallery size, 8 threads.
    auto start = std::chrono::steady_clock::now();
    const size_t made = gwbench::runOnThreads(paths.size(), 8, [&](size_t i) {
        auto image = gw::GWImage::thumbImageWithURL(paths[i], {2000, 2000});
        auto fitted = image ? image->GWImageFromRect(gw::Rect{{0, 0}, image->size()}, fit, true) : nullptr;
        return fitted && fitted->CGImage();
    });
    const double directMs = gwbench::msSince(start);
    const double directPeak = gwbench::peakAndReset();

    auto stores = gw::GWIManager::Stores::shared();
    // Matches the 8 threads of the codec run above, so that the two rows compare at the same
    // width.
    stores.entityQueue->setMaxConcurrentOperationCount(8);
    auto manager = gw::GWIManager::create(stores);
    auto delegate = std::make_shared<PresetDelegate>();
    // Set before the first request, and held by main's own pointer until the end, so it outlives
    // the renders.
    manager->setDelegate(delegate);
    manager->setFirstPriorityProcessOperationsCount(16);

    Countdown gallery;
    start = std::chrono::steady_clock::now();
    for (const auto& path : paths)
        manager->processImagePath(path, gw::Rect{}, fit, false,
                                  [&](const std::string&, const gw::DisplayImage& image) { gallery.arrive(image != nullptr); });
    // The handlers write to gallery by reference, so main must not move on before the last one has
    // arrived.
    gallery.wait(paths.size());
    const double galleryMs = gwbench::msSince(start);
    const double galleryPeak = gwbench::peakAndReset();

    Countdown exported;
    // Never more than the photos there are: with 10 paths and 20 exports asked for, n is 10 and
    // paths[i] stays in range.
    const size_t n = std::min(exports, paths.size());
    start = std::chrono::steady_clock::now();
    // These are the first n paths of the gallery run, so the manager has already handled each of
    // them once.
    for (size_t i = 0; i < n; ++i)
        manager->processImagePath(paths[i], gw::Rect{}, gw::Size{}, false, true, 8, 1,
                                  [&](const std::string&, const gw::DisplayImage& image) { exported.arrive(image != nullptr); });
    exported.wait(n);
    const double exportMs = gwbench::msSince(start);
    const double exportPeak = gwbench::peakAndReset();

    std::printf("%zu photos at %gx%g, %zu exports (load %s)\n", paths.size(), fit.width, fit.height, n,
                gwbench::loadAverage().c_str());
    std::printf("%-44s %10s %12s %8s\n", "", "ms", "peak RSS MB", "images");
    std::printf("%-44s %10.1f %12.1f %8zu\n", "codec layer: decode and fit, 8 threads", directMs, directPeak, made);
    std::printf("%-44s %10.1f %12.1f %8zu\n", "image manager: gallery requests, enhanced", galleryMs, galleryPeak,
                gallery.images);
    std::printf("%-44s %10.1f %12.1f %8zu\n", "image manager: full-size export renders", exportMs, exportPeak,
                exported.images);
    // Cleaning comes after the last figure is taken, so it adds to none of the times.
    manager->cleanCache();
    manager->waitForCleanup(std::chrono::seconds(10));
    return 0;
}
