// The single-photo screen on a real photo enhanced by the real image manager: the blurred
// copy with the dots and the phase texts while it is processed, then the compare with the
// EXPORT pill.
#include <QTemporaryDir>

#include <chrono>
#include <memory>

#include "app/GWApp.h"
#include "app/GWEntitiesCache.h"
#include "app/GWEntitiesStorage.h"
#include "app/GWObtainEntityOperation.h"
#include "screen_shots.h"
#include "screens/export/GWExportSingleImageViewController.h"
#include "screens/extension/PhotoEditingViewController.h"

namespace {

const char* const kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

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
        ctx.advanceUntil([&] { return !screen->blurredPreview()->image().isNull(); });
        ctx.write("single_processing.png", &window, 600);
        screen->updateWithProcessedImagePath(kAstronaut);
        if (ctx.advanceUntil([&] { return screen->currentState() == gw::GWExportImageViewControllerState_Processed; }))
            ctx.advanceUntil([&] { return !screen->hasLoadingAnimationView(); });
        ctx.write("single_processed.png", &window, 1500);
    }
    gw::PhotoEditingViewController::stopImageWork(*app->managers().processManager, std::chrono::seconds(60));
}
