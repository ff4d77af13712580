// The gallery while its thumbnails load, once they are processed, with a selection, and
// the quick preview over it, on real fixture photos.
#include <QCoreApplication>
#include <QPainter>
#include <QScreen>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/GWApp.h"
#include "screen_shots.h"
#include "screens/GWExportImageDatasource.h"
#include "screens/gallery/GWGalleryViewController.h"
#include "screens/window/GWMainWindowScreens.h"
#include "screens/export/GWExportSingleImageViewController.h"
#include "ui/GWTopBar.h"

namespace {

using namespace gw;

GWPathList fixturePhotos() {
    GWPathList out;
    for (const char* p : {"/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
                          "/usr/lib/python3/dist-packages/skimage/data/coffee.png",
                          "/usr/lib/python3/dist-packages/skimage/data/chelsea.png",
                          "/usr/lib/python3/dist-packages/skimage/data/motorcycle_left.png"})
        if (std::filesystem::exists(p)) out.push_back(p);
    const std::filesystem::path faces = "/usr/share/doc/libdlib19.1/examples/faces";
    for (const char* f : {"2008_002470.jpg", "2007_007763.jpg", "2008_001009.jpg", "2008_001322.jpg", "2008_002079.jpg",
                          "2008_002506.jpg", "2008_004176.jpg", "2008_007676.jpg", "2009_004587.jpg", "bald_guys.jpg",
                          "dogs.jpg", "Tom_Cruise_avp_2014_4.jpg"})
        if (std::filesystem::exists(faces / f)) out.push_back((faces / f).string());
    return out;
}

class ShotWindowSide : public GWGalleryControllerDatasource, public GWGalleryControllerDelegate {
public:
    explicit ShotWindowSide(const GWPathList& paths) : list(paths) {}
    std::optional<GWPathList> imagesPaths() const override { return list.paths(); }
    GWExportImageDatasource* exportPathStorage() const override { return const_cast<GWExportImageDatasource*>(&list); }
    GWExportImageDatasource list;
};

// The gallery in a window of the main window's gallery size, under its title bar.
struct GalleryWindow {
    std::unique_ptr<ShotWindowSide> side;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<GWGalleryViewController> gallery;

    explicit GalleryWindow(const GWPathList& paths) : side(std::make_unique<ShotWindowSide>(paths)) {
        window = std::make_unique<QWidget>();
        window->resize(1008, 760);
        gallery = std::make_unique<GWGalleryViewController>();
        gallery->setDatasource(side.get());
        gallery->setDelegate(side.get());
        gallery->view()->setParent(window.get());
        gallery->view()->setGeometry(window->rect());
        auto* bar = GWGlintwellTopBarView::topBarViewWithOwner(window.get());
        bar->setShowImportMoreButton(true);
        bar->setGeometry(0, 0, 1008, GWGlintwellTopBarView::kHeight);
        bar->raise();
        gallery->update();
    }
    ~GalleryWindow() {
        gallery.reset();
        window.reset();
    }
    // Steps the clock until every cell on screen shows its enhanced thumbnail.
    bool waitForProcessed(gwscreens::ShotContext& ctx) {
        return ctx.advanceUntil([this] {
            for (GWGallerySlide* item : gallery->collectionView()->visibleItems())
                if (item->mainView()->processedPreview()->image().isNull()) return false;
            return true;
        });
    }
};

}  // namespace

GW_SCREEN_SHOT(gallery) {
    const GWPathList photos = fixturePhotos();
    GalleryWindow w(photos);
    // Before any answer has come back: dashed outlines where the thumbnails will be.
    w.window->show();
    ctx.write("gallery-loading.png", w.window->grab().toImage());
    w.waitForProcessed(ctx);
    ctx.write("gallery-processed.png", w.window.get(), 300);
    w.gallery->collectionView()->setSelectionIndexPaths({1, 2, 5});
    ctx.write("gallery-selection.png", w.window.get(), 100);
    GWApp::processManager()->cancelAll();
}

GW_SCREEN_SHOT(gallery_quick_preview) {
    // The screen the main window gives the preview: the single-photo screen.
    GWQuickPreviewWindowController::setSingleImageScreenFactory(makeQuickPreviewScreen);
    const GWPathList photos = fixturePhotos();
    GalleryWindow w(photos);
    // The preview lands in the middle of the screen: the window stands there too, as it does
    // when it opens.
    const QRect screen = w.window->screen()->geometry();
    w.window->move(screen.center() - QPoint(w.window->width() / 2, w.window->height() / 2));
    w.window->show();
    w.waitForProcessed(ctx);
    w.gallery->collectionView()->setSelectionIndexPaths({0, 2});
    w.gallery->showQuickpreview();
    GWQuickPreviewWindowController* preview = w.gallery->quickPreviewController();
    // The photo is enhanced, then the curtain reveals the before/after compare. The preview
    // makes a new screen when it opens: asked for each time.
    ctx.advanceUntil([&] {
        auto* shown = preview->singleImageViewController();
        auto* screen = shown ? qobject_cast<GWExportSingleImageViewController*>(shown->view()) : nullptr;
        return screen && screen->currentState() == GWExportImageViewControllerState_Processed;
    });
    ctx.advance(2500);
    QImage composed = w.window->grab().toImage();
    {
        QPainter p(&composed);
        const QPoint at = preview->window()->geometry().topLeft() - w.window->geometry().topLeft();
        p.drawImage(at, preview->window()->grab().toImage());
    }
    ctx.write("gallery-quick-preview.png", composed);
    w.gallery->viewWillDisappear();
    GWQuickPreviewWindowController::setSingleImageScreenFactory(nullptr);
    GWApp::processManager()->cancelAll();
}
