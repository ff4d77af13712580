// The main window's responsiveness, offscreen, on the real screens with the real image manager:
// the longest stall of the GUI event loop (how long an event from outside waits; see
// bench_heartbeat.h) while 500 JPEGs of 24 MP are dropped on the open
// screen, while one photo opens in the single-photo screen and in the quick preview, and while
// it and 50 photos are exported; and the process's CPU time over 10 s of idle on each screen (open,
// single photo, gallery, quick preview, export end). Goals: no stall over 50 ms, idle CPU under
// 1 % of one core. The GUI thread's stack during the longest stall of each measure over 50 ms is
// printed with it.
//
//   bench_gui [DROP_COUNT] [--idle SECONDS]   (defaults 500 and 10; run under nice -n 10)
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/GWApp.h"
#include "app/GWPanels.h"
#include "screens/gallery/GWGalleryViewController.h"
#include "screens/window/GWGlintwellWindow.h"
#include "screens/window/GWGlintwellWindowController.h"
#include "screens/GWQuickPreviewWindowController.h"
#include "screens/export/GWExportSingleImageViewController.h"
#include "screens/export/GWExportViewController.h"
#include "ui/GWFonts.h"
#include "ui/GWMainQueueBinding.h"
#include "bench_home.h"
#include "bench_heartbeat.h"

namespace fs = std::filesystem;
using namespace gw;
using bench::Heartbeat;
using bench::runFor;
using bench::runUntil;

namespace {

double processCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The CPU the process used (all threads) while the event loop ran idle, in % of one core. One
// timer ends the wait, so the measuring wakes nothing meanwhile.
double idleCPUPercent(double seconds) {
    runFor(1.0);  // the last fades end
    const double before = processCPUSeconds();
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    return 100.0 * (processCPUSeconds() - before) / (double(t.nsecsElapsed()) / 1e9);
}

// Answers the save panel with a folder, as a user choosing it would.
class FolderPresenter : public GWPanelPresenter {
public:
    explicit FolderPresenter(std::string folder) : folder_(std::move(folder)) {}
    int64_t runAlert(const GWAlertDescription&) override { return kGWAlertFirstButtonReturn; }
    void beginOpenPanel(const GWOpenPanelRequest&, std::function<void(std::optional<std::vector<std::string>>)> done) override {
        done(std::nullopt);
    }
    void beginExportPanel(const GWExportPanelRequest&, std::function<void(GWExportPanelResult)> done) override {
        GWExportPanelResult r;
        r.result = kGWModalResponseOK;
        r.url = folder_;
        r.directoryURL = folder_;
        r.type = "public.jpeg";
        done(r);
    }
    bool composeEmail(const std::string&, const std::string&) override { return false; }

private:
    std::string folder_;
};

// JPEG copies of one picture scaled to width x height; each file is its own (no two are one
// file), the content is shared to keep the set quick to make.
std::vector<std::string> makePhotos(const fs::path& folder, const std::string& stem, int count, int width, int height) {
    fs::create_directories(folder);
    const fs::path faces = "/usr/share/doc/libdlib19.1/examples/faces/2009_004587.jpg";
    QImage source("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    if (source.isNull()) source = QImage(QString::fromStdString(faces.string()));
    if (source.isNull()) return {};
    const QImage scaled = source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const fs::path first = folder / (stem + "-0.jpg");
    scaled.save(QString::fromStdString(first.string()), "JPEG", 92);
    std::vector<std::string> out{first.string()};
    for (int i = 1; i < count; ++i) {
        const fs::path p = folder / (stem + "-" + std::to_string(i) + ".jpg");
        fs::copy_file(first, p, fs::copy_options::overwrite_existing);
        out.push_back(p.string());
    }
    return out;
}

struct Row {
    std::string what;
    double value;
    const char* unit;
    double timerGap = -1;    // stalls only: the longest gap between the event loop's timer ticks
    double machineGap = -1;  // stalls only: the longest oversleep of a plain thread meanwhile
};

std::unique_ptr<GWGlintwellWindowController> newWindow() {
    auto controller = std::make_unique<GWGlintwellWindowController>();
    controller->showWindow();
    runFor(1.0);
    return controller;
}

void closeWindow(std::unique_ptr<GWGlintwellWindowController>& controller) {
    controller.reset();
    auto manager = GWApp::processManager();
    manager->cancelAll();
    manager->waitUntilIdle(std::chrono::minutes(5));
    manager->cleanCache();
    manager->waitForCleanup(std::chrono::minutes(1));
    GWApp::sourceManager()->setImagesPaths({});
    runFor(0.5);
}

GWExportSingleImageViewController* singleScreen(GWGlintwellWindowController& c) {
    return qobject_cast<GWExportSingleImageViewController*>(c.currentVC());
}

}  // namespace

int main(int argc, char** argv) {
    int dropCount = 500;
    double idleSeconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--idle" && i + 1 < argc) idleSeconds = std::atof(argv[++i]);
        else dropCount = std::max(2, std::atoi(argv[i]));
    }
    const fs::path home = gwbench::makePrivateHome("gw-bench-gui");
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    GWFonts::registerDisplayFonts();
    bindMainQueueToEventLoop();
    keepToolkitPoolAtGuiPriority();
    setPanelPresenter(std::make_shared<FolderPresenter>((home / "exported").string()));
    fs::create_directories(home / "exported");

    std::printf("making the photos ...\n");
    const auto big = makePhotos(home / "big", "big", dropCount, 6000, 4000);
    const auto single = makePhotos(home / "single", "one", 1, 6000, 4000);
    const auto batch = makePhotos(home / "batch", "batch", 50, 1800, 1200);
    if (big.empty() || single.empty() || batch.empty()) {
        std::fprintf(stderr, "no fixture photo found\n");
        return 1;
    }
    std::vector<Row> rows;
    Heartbeat heart;

    // The open screen at rest.
    auto window = newWindow();
    rows.push_back({"idle CPU, open screen", idleCPUPercent(idleSeconds), "%"});

    // One photo into the single-photo screen, until its enhanced image is on show.
    heart.start();
    window->simulateDrop(single);
    const bool shown = runUntil([&] {
        auto* s = singleScreen(*window);
        return s && s->currentState() == GWExportImageViewControllerState_Processed && !s->processedImage().isNull();
    }, 300);
    runFor(1.5);  // the curtain's reveal
    rows.push_back({std::string("stall, open one 24 MP photo in the single-photo screen") + (shown ? "" : " (not shown)"),
                    heart.stop(), "ms", heart.timerGap(), heart.machineGap()});
    rows.push_back({"idle CPU, single photo", idleCPUPercent(idleSeconds), "%"});

    // The same photo exported from the single-photo screen, until its end view shows.
    if (auto* s = singleScreen(*window); s && s->exportViewController()) {
        GWExportViewController* exporter = s->exportViewController();
        heart.start();
        exporter->exportPhotosToDisk(single);
        const bool done = runUntil([&] { return exporter->currentState() == GWExportStateEnd; }, 600);
        runFor(1.0);
        rows.push_back({std::string("stall, export the 24 MP photo from the single-photo screen") + (done ? "" : " (not finished)"),
                        heart.stop(), "ms", heart.timerGap(), heart.machineGap()});
    }
    closeWindow(window);

    // 500 large photos dropped on the open screen, until the gallery is on show.
    window = newWindow();
    heart.start();
    window->simulateDrop(big);
    const bool gallery = runUntil([&] {
        return window->galleryViewController() && window->currentVC() == window->galleryViewController()->view() &&
               window->imagesPaths().size() == big.size();
    }, 900);
    runFor(2.0);
    rows.push_back({"stall, drop " + std::to_string(big.size()) + " JPEGs of 24 MP" + (gallery ? "" : " (gallery not shown)"),
                    heart.stop(), "ms", heart.timerGap(), heart.machineGap()});
    closeWindow(window);

    // 50 photos in the gallery, enhanced, then the quick preview and the export.
    window = newWindow();
    window->simulateDrop(batch);
    runUntil([&] { return window->galleryViewController() && window->imagesPaths().size() == batch.size(); }, 600);
    GWGalleryViewController* grid = window->galleryViewController();
    if (!grid) {
        std::fprintf(stderr, "the gallery did not open\n");
        return 1;
    }
    GWApp::processManager()->waitUntilIdle(std::chrono::minutes(10));
    runFor(2.0);
    rows.push_back({"idle CPU, gallery of 50", idleCPUPercent(idleSeconds), "%"});

    heart.start();
    grid->collectionView()->setSelectionIndexPaths({0});
    grid->showQuickpreview();
    const bool previewShown = runUntil([&] {
        auto* preview = grid->quickPreviewController();
        auto* controller = preview ? preview->singleImageViewController() : nullptr;
        auto* s = controller ? qobject_cast<GWExportSingleImageViewController*>(controller->view()) : nullptr;
        return s && s->currentState() == GWExportImageViewControllerState_Processed && !s->processedImage().isNull();
    }, 300);
    runFor(1.5);
    rows.push_back({std::string("stall, open one photo in the quick preview") + (previewShown ? "" : " (not shown)"),
                    heart.stop(), "ms", heart.timerGap(), heart.machineGap()});
    rows.push_back({"idle CPU, quick preview", idleCPUPercent(idleSeconds), "%"});
    grid->hideQuickpreview();
    runFor(1.0);

    heart.start();
    grid->exportViewController()->exportPhotosToDisk(batch);
    const bool exported = runUntil([&] { return grid->exportViewController()->currentState() == GWExportStateEnd; }, 1800);
    runFor(1.0);
    rows.push_back({std::string("stall, export 50 photos of 2 MP") + (exported ? "" : " (not finished)"), heart.stop(), "ms", heart.timerGap(), heart.machineGap()});
    rows.push_back({"idle CPU, export end", idleCPUPercent(idleSeconds), "%"});
    closeWindow(window);

    std::printf("\n| measure | value | timer gap | the machine's own |\n|---|---|---|---|\n");
    for (const auto& r : rows) {
        if (r.timerGap < 0) std::printf("| %s | %.1f %s | | |\n", r.what.c_str(), r.value, r.unit);
        else
            std::printf("| %s | %.1f %s | %.1f ms | %.1f ms |\n", r.what.c_str(), r.value, r.unit, r.timerGap,
                        r.machineGap);
    }
    std::printf("\ngoals: no stall over 50 ms; idle CPU under 1 %% of one core\n");

    setPanelPresenter(nullptr);
    unbindMainQueue();
    std::error_code ec;
    fs::remove_all(home, ec);
    std::fflush(nullptr);
    std::_Exit(0);
}
