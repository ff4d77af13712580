// The single-photo screen on a real photo enhanced by the real image manager: the blurred
// copy with the dots and the phase texts while it is processed, then the compare with the
// EXPORT pill.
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
#include "screens/export/GWExportSingleImageViewController.h"
#include "screens/extension/PhotoEditingViewController.h"

namespace {

const char* const kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

bool settleUntil(gwscreens::ShotContext& ctx, const std::function<bool()>& fn) {
    for (int i = 0; i < 20000 && !fn(); ++i) {
        ctx.advance(16);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!fn()) std::fprintf(stderr, "gwscreens: single: gave up waiting\n");
    return fn();
}

}  // namespace

GW_SCREEN_SHOT(single) {
    // An entity store of its own, so the shots never touch the user's caches.
    QTemporaryDir store;
    auto app = gw::GWApp::create({std::make_shared<gw::GWEntitiesCache>(),
                                  std::make_shared<gw::GWEntitiesStorage>(store.path().toStdString()),
                                  gw::GWOperationQueue::sharedQueue()});
    {
        QWidget window;
        window.resize(768, 768);
        auto* screen = gw::GWExportSingleImageViewController::initWithOriginalImage({}, &window);
        screen->setApp(app);
        screen->setGeometry(window.rect());
        screen->updateWithOriginalImagePath(kAstronaut);
        window.show();
        settleUntil(ctx, [&] { return !screen->blurredPreview()->image().isNull(); });
        ctx.write("single_processing.png", &window, 600);
        screen->updateWithProcessedImagePath(kAstronaut);
        if (settleUntil(ctx, [&] { return screen->currentState() == gw::GWExportImageViewControllerState_Processed; }))
            settleUntil(ctx, [&] { return !screen->hasLoadingAnimationView(); });
        ctx.write("single_processed.png", &window, 1500);
    }
    gw::PhotoEditingViewController::stopImageWork(*app->managers().processManager, std::chrono::seconds(60));
}
