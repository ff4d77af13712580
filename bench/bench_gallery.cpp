// The gallery with 500 photos opened at once, offscreen: how long until the first screen
// of thumbnails is processed, whether a scroll brings the new screen's photos ahead of the
// queue, the peak resident memory, and the longest stall of the GUI event loop. A stall is
// split into the GUI thread's own work (its CPU time during the stall: work done on it) and
// the rest (the thread waiting for a processor on a loaded machine); the machine's load is
// printed with the figures. The GUI thread's stack is sampled while the loop stalls, and the
// functions of the longest stalls are printed. With --all it goes on until every photo is
// processed and prints the memory then (the cache must stay bounded as photos pile up).
//
//   bench_gallery [COUNT] [--all]   (default 500; run under nice -n 10 taskset -c 2-7)
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QScrollBar>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/GWApp.h"
#include "app/GWEntitiesCache.h"
#include "app/GWEntitiesStorage.h"
#include "bench_home.h"
#include "bench_stall_sampler.h"
#include "platform/notification_center.h"
#include "screens/GWExportImageDatasource.h"
#include "screens/gallery/GWGalleryViewController.h"
#include "ui/GWFonts.h"
#include "ui/GWMainQueueBinding.h"

namespace fs = std::filesystem;
using namespace gw;

namespace {

std::vector<std::string> fixturePhotos() {
    std::vector<std::string> out;
    for (const char* p : {"/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
                          "/usr/lib/python3/dist-packages/skimage/data/coffee.png",
                          "/usr/lib/python3/dist-packages/skimage/data/chelsea.png",
                          "/usr/lib/python3/dist-packages/skimage/data/motorcycle_left.png"})
        if (fs::exists(p)) out.push_back(p);
    const fs::path faces = "/usr/share/doc/libdlib19.1/examples/faces";
    if (fs::exists(faces))
        for (const auto& e : fs::directory_iterator(faces))
            if (e.path().extension() == ".jpg") out.push_back(e.path().string());
    return out;
}

// count JPEG copies of the fixtures, scaled to long sides from 600 to 2400 pixels.
std::vector<std::string> makePhotos(const fs::path& folder, int count) {
    const auto sources = fixturePhotos();
    const int sides[] = {600, 1200, 1800, 2400};
    std::vector<QImage> scaled;
    for (const auto& s : sources) {
        QImage image(QString::fromStdString(s));
        if (image.isNull()) continue;
        for (int side : sides)
            scaled.push_back(image.width() >= image.height() ? image.scaledToWidth(side, Qt::SmoothTransformation)
                                                             : image.scaledToHeight(side, Qt::SmoothTransformation));
    }
    std::vector<std::string> out;
    if (scaled.empty()) return out;
    for (int i = 0; i < count; ++i) {
        const fs::path p = folder / ("photo-" + std::to_string(i) + ".jpg");
        // Each copy differs, so no two share a cache entry.
        QImage copy = scaled[size_t(i) % scaled.size()].copy();
        copy.setPixel(i % copy.width(), 0, qRgb(i % 256, (i / 256) % 256, 7));
        copy.save(QString::fromStdString(p.string()), "JPEG", 90);
        out.push_back(p.string());
    }
    return out;
}

double threadCPUNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

std::string loadAverage() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f) return "?";
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!read) return "?";
    std::string s(line);
    // The 1, 5 and 15 minute averages.
    size_t cut = 0;
    for (int fields = 0; fields < 3 && cut != std::string::npos; ++fields) cut = s.find(' ', cut + 1);
    return s.substr(0, cut);
}

double currentRSSMB() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    const bool read = std::fscanf(f, "%ld %ld", &pages, &resident) == 2;
    std::fclose(f);
    return read ? double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

double peakRSSMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

class Side : public GWGalleryControllerDatasource {
public:
    explicit Side(const GWPathList& paths) : list(paths) {}
    std::optional<GWPathList> imagesPaths() const override { return list.paths(); }
    GWExportImageDatasource* exportPathStorage() const override { return const_cast<GWExportImageDatasource*>(&list); }
    GWExportImageDatasource list;
};

bool visibleProcessed(GWGalleryViewController& gallery) {
    const auto items = gallery.collectionView()->visibleItems();
    if (items.empty()) return false;
    for (GWGallerySlide* item : items)
        if (item->mainView()->processedPreview()->image().isNull()) return false;
    return true;
}

// Runs the event loop until fn holds or the bound passes; answers the seconds waited.
double runUntil(const std::function<bool()>& fn, double boundSeconds) {
    QElapsedTimer t;
    t.start();
    while (!fn() && t.elapsed() < qint64(boundSeconds * 1000)) {
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return double(t.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 500;
    bool all = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--all") all = true;
        else count = std::max(10, std::atoi(argv[i]));
    }
    const fs::path home = gwbench::makePrivateHome("gw-bench-gallery");
    fs::create_directories(home / "photos");
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // As the program's start does, before any screen.
    GWFonts::registerDisplayFonts();
    bindMainQueueToEventLoop();

    std::printf("generating %d photos ...\n", count);
    const auto photos = makePhotos(home / "photos", count);
    if (photos.empty()) {
        std::fprintf(stderr, "no fixture photos found\n");
        return 1;
    }
    const double rssBefore = peakRSSMB();

    std::atomic<int> processed{0};
    auto token = NotificationCenter::defaultCenter().addObserver(
        kGWIManagerDidProcessThumbnailNotification, nullptr, [&](const Notification&) { ++processed; });

    // The event loop's heartbeat: the longest gap between two 1 ms ticks, less the tick, with
    // the GUI thread's CPU time during it; and the most CPU time the thread spent in one gap.
    QElapsedTimer beat;
    qint64 lastBeat = 0, worstStallNs = 0;
    double lastCPU = threadCPUNs(), worstStallCPUNs = 0, worstBusyNs = 0;
    int stallsOver50 = 0;
    struct Stall {
        double ms, cpuMs;
        int64_t beatNs;
    };
    std::vector<Stall> stalls;
    auto sampler = std::make_unique<bench::StallSampler>();
    QTimer heart;
    heart.setTimerType(Qt::PreciseTimer);
    heart.setInterval(1);
    QObject::connect(&heart, &QTimer::timeout, [&] {
        const qint64 now = beat.nsecsElapsed();
        const double cpu = threadCPUNs();
        const qint64 stall = now - lastBeat - 1000000;
        if (stall > worstStallNs) {
            worstStallNs = stall;
            worstStallCPUNs = cpu - lastCPU;
        }
        if (stall > 50000000) {
            ++stallsOver50;
            stalls.push_back({double(stall) / 1e6, (cpu - lastCPU) / 1e6, sampler->lastBeatNs()});
        }
        sampler->beat();
        worstBusyNs = std::max(worstBusyNs, cpu - lastCPU);
        lastBeat = now;
        lastCPU = cpu;
    });

    const std::string loadBefore = loadAverage();
    QElapsedTimer clock;
    clock.start();
    beat.start();
    lastCPU = threadCPUNs();
    sampler->beat();
    heart.start();
    auto side = std::make_unique<Side>(GWPathList(photos.begin(), photos.end()));
    QWidget window;
    window.resize(1008, 760);
    GWGalleryViewController gallery;
    gallery.setDatasource(side.get());
    gallery.view()->setParent(&window);
    gallery.view()->setGeometry(window.rect());
    gallery.update();
    window.show();

    const double firstScreen = runUntil([&] { return visibleProcessed(gallery); }, 600);
    const int visibleFirst = int(gallery.collectionView()->visibleItems().size());
    const int processedAtFirst = processed.load();
    const double atFirst = double(clock.nsecsElapsed()) / 1e9;

    // Scroll to the middle: the new screen's photos must come before the ones still queued.
    QScrollBar* bar = gallery.scrollView()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int processedBeforeScroll = processed.load();
    // A new screen that takes long: which of its cells wait, and what their photos' requests are.
    QTimer::singleShot(20000, [&] {
        if (visibleProcessed(gallery)) return;
        auto manager = GWApp::processManager();
        for (GWGallerySlide* item : gallery.collectionView()->visibleItems()) {
            if (!item->mainView()->processedPreview()->image().isNull()) continue;
            const std::string path = item->imagePath();
            auto op = manager->operationForKey(GWIManager::processingKeyForPath(path));
            std::printf("waiting cell %s: request %s, priority %d, cancelled %d, executing %d, finished %d\n",
                        std::filesystem::path(path).filename().c_str(), op ? "filed" : "none",
                        op ? int(op->queuePriority()) : 0, op ? int(op->isCancelled()) : 0,
                        op ? int(op->isExecuting()) : 0, op ? int(op->isFinished()) : 0);
        }
    });
    const double secondScreen = runUntil([&] { return visibleProcessed(gallery); }, 600);
    const int processedForSecond = processed.load() - processedBeforeScroll;
    const int visibleSecond = int(gallery.collectionView()->visibleItems().size());
    const double rssAtSecond = currentRSSMB();
    double allSeconds = 0;
    if (all) allSeconds = runUntil([&] { return processed.load() >= count; }, 3600);
    heart.stop();
    sampler->stop();

    std::printf("photos: %d (JPEG copies of %zu fixtures at long sides 600-2400)\n", count, fixturePhotos().size());
    std::printf("first screen processed: %.2f s (%d cells; %d of %d photos processed, the rest queued)\n", firstScreen,
                visibleFirst, processedAtFirst, count);
    std::printf("after scrolling to the middle: %.2f s to the new screen processed (%d cells; %d photos processed "
                "meanwhile)\n",
                secondScreen, visibleSecond, processedForSecond);
    if (all)
        std::printf("every photo processed: %.1f s after the new screen (%d of %d); resident %.0f MB then\n",
                    allSeconds, processed.load(), count, currentRSSMB());
    std::printf("peak RSS: %.0f MB (%.0f MB before opening the photos; %.0f MB resident at the new screen)\n",
                peakRSSMB(), rssBefore, rssAtSecond);
    // The disk level: what the entity store's data file holds on disk (records dropped from
    // it give their blocks back) per photo processed.
    struct stat data {};
    const auto dataPath = GWEntitiesStorage::sharedStorage()->storageDataPath();
    if (::stat(dataPath.c_str(), &data) == 0 && processed.load() > 0)
        std::printf("entity store: %.1f MB on disk (file length %.1f MB) for %d photos processed: %.2f MB per photo\n",
                    double(data.st_blocks) * 512 / 1e6, double(data.st_size) / 1e6, processed.load(),
                    double(data.st_blocks) * 512 / 1e6 / processed.load());
    std::printf("memory cache: %.0f MB of entities (eviction past %.0f MB)\n",
                double(GWEntitiesCache::sharedCache()->totalCost()) / 1e6,
                double(GWEntitiesCache::kEvictionThreshold) / 1e6);
    std::printf("longest event-loop stall: %.1f ms (goal under 50 ms) over %.1f s, of which the GUI thread worked "
                "%.1f ms; %d stalls over 50 ms\n",
                double(worstStallNs) / 1e6, atFirst + secondScreen + allSeconds, worstStallCPUNs / 1e6, stallsOver50);
    std::printf("longest work on the GUI thread between two ticks: %.1f ms\n", worstBusyNs / 1e6);
    std::printf("load average (1, 5, 15 min): %s before, %s after\n", loadBefore.c_str(), loadAverage().c_str());

    // What the memory cache holds, by class.
    std::map<std::string, std::pair<int, uint64_t>> byClass;
    auto cache = GWEntitiesCache::sharedCache();
    for (const auto& key : cache->keys())
        if (auto entity = cache->entityForKey(key)) {
            auto& entry = byClass[entity->className()];
            ++entry.first;
            entry.second += entity->cost();
        }
    for (const auto& [name, entry] : byClass)
        std::printf("  %-36s %5d entities, %8.1f MB\n", name.c_str(), entry.first, double(entry.second) / 1e6);
    std::sort(stalls.begin(), stalls.end(), [](const Stall& a, const Stall& b) { return a.ms > b.ms; });
    for (size_t i = 0; i < stalls.size() && i < 3; ++i) {
        std::printf("stall %zu: %.1f ms, GUI thread worked %.1f ms; its stack while stalled:\n", i + 1, stalls[i].ms,
                    stalls[i].cpuMs);
        sampler->printStall(stalls[i].beatNs);
    }
    // On a loaded machine the longest stalls are waits for a processor: the one with the most
    // GUI work is shown too.
    const auto busiest = std::max_element(stalls.begin(), stalls.end(),
                                          [](const Stall& a, const Stall& b) { return a.cpuMs < b.cpuMs; });
    if (busiest != stalls.end() && busiest - stalls.begin() >= 3) {
        std::printf("stall with the most GUI work: %.1f ms, GUI thread worked %.1f ms; its stack while stalled:\n",
                    busiest->ms, busiest->cpuMs);
        sampler->printStall(busiest->beatNs);
    }

    NotificationCenter::defaultCenter().removeObserver(token);
    GWApp::processManager()->cancelAll();
    GWApp::processManager()->cleanCache();
    GWApp::processManager()->waitForCleanup(std::chrono::seconds(30));
    unbindMainQueue();
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
