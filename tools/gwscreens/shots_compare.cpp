// The before/after compare and the one-photo editing mode's screen, on real photos enhanced
// by the real image manager.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/GWApp.h"
#include "app/GWEntitiesCache.h"
#include "app/GWEntitiesStorage.h"
#include "app/GWObtainEntityOperation.h"
#include "screen_shots.h"
#include "screens/compare/GWSCompareViewController.h"
#include "screens/extension/PhotoEditingViewController.h"
#include "ui/GWUIImage.h"

namespace {

const char* const kDogs = "/usr/share/doc/libdlib19.1/examples/faces/dogs.jpg";
const char* const kBaldGuys = "/usr/share/doc/libdlib19.1/examples/faces/bald_guys.jpg";

// Image answers come from worker threads: the event loop, the main queue and the clock run
// until fn() holds.
bool waitFor(gwscreens::ShotContext& ctx, const std::function<bool()>& fn, int rounds = 20000) {
    for (int i = 0; i < rounds && !fn(); ++i) {
        ctx.advance(16);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!fn()) std::fprintf(stderr, "gwscreens: compare: gave up waiting\n");
    return fn();
}

// A facade whose entity store lives in a folder of its own, so the shots never touch the
// user's caches.
struct Services {
    QTemporaryDir dir;
    std::shared_ptr<gw::GWApp> app = gw::GWApp::create(
        {std::make_shared<gw::GWEntitiesCache>(), std::make_shared<gw::GWEntitiesStorage>(dir.path().toStdString()),
         gw::GWOperationQueue::sharedQueue()});
    ~Services() {
        gw::PhotoEditingViewController::stopImageWork(*app->managers().processManager, std::chrono::seconds(60));
    }
};

QImage toQImage(const gw::DisplayImage& image) { return image ? gw::uiImageFromPlatformImage(*image) : QImage(); }

}  // namespace

GW_SCREEN_SHOT(compare) {
    Services services;
    QImage original, processed;
    bool done = false;
    services.app->getOrigAndProcImageForPath(
        kDogs, {2000, 2000}, [&](const std::string&, const gw::DisplayImage& o, const gw::DisplayImage& p) {
            original = toQImage(o);
            processed = toQImage(p);
            done = true;
        });
    if (!waitFor(ctx, [&] { return done; })) return;
    auto* vc = gw::GWSImageViewController::initWithOriginalImage(original);
    vc->resize(864, 576);
    vc->setProcessedImage(processed);
    vc->setCurtainEnabled(true);
    ctx.write("compare_processed.png", vc);
    vc->setSplitFactor(0.5);
    ctx.write("compare_curtain_middle.png", vc, 100);
    vc->setSplitFactor(0.78);
    ctx.write("compare_curtain_moved.png", vc, 100);
    delete vc;
}

GW_SCREEN_SHOT(extension_compare) {
    Services services;
    gw::GWExtensionMainWindow window;
    gw::PhotoEditingViewController* controller = window.controller();
    controller->setApp(services.app);
    controller->startContentEditingWithInput({kBaldGuys, {}, {}, {}});
    window.show();
    ctx.advance(150);  // the photo is taken 0.1 s after the window shows
    if (!controller->hasSingleImageController()) return;
    gw::GWExtensionSingleImageViewController* screen = controller->singleImageController();
    waitFor(ctx, [&] { return !screen->blurredPreview()->image().isNull(); });
    ctx.write("extension_processing.png", &window, 600);
    if (!waitFor(ctx, [&] { return screen->currentState() == 1u; })) return;
    // Half-way through the fade of the blurred copy, then the curtain on its way in.
    ctx.write("extension_fading.png", &window, 250);
    ctx.write("extension_curtain_moving.png", &window, 520);
    waitFor(ctx, [&] { return !screen->hasLoadingAnimationView(); });
    ctx.write("extension_compare.png", &window, 200);
    controller->cancelContentEditing();
}
