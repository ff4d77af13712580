#pragma once
// What the gallery tests share: real fixture photos, a grid data source over a list of
// paths, and a bounded wait for the image manager's answers on the Qt event loop.
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/GWApp.h"
#include "screens/gallery/GWGalleryGrid.h"
#include "screens/gallery/GWGalleryViewController.h"
#include "ui/GWMainQueueBinding.h"
#include "ui/ui_test_support.h"

namespace gw::gallerytest {

inline const std::string kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
inline const std::string kCoffee = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";
inline const std::string kChelsea = "/usr/lib/python3/dist-packages/skimage/data/chelsea.png";
inline const std::string kFaces = "/usr/share/doc/libdlib19.1/examples/faces/2008_002470.jpg";

inline bool fixturesPresent() {
    for (const auto& p : {kAstronaut, kCoffee, kChelsea, kFaces})
        if (!std::filesystem::exists(p)) return false;
    return true;
}

// Runs the event loop (and with it the main queue) until the predicate holds; the bound
// only keeps a broken run from hanging.
inline bool waitFor(const std::function<bool()>& predicate, int rounds = 6000) {
    for (int i = 0; i < rounds && !predicate(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(30, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return predicate();
}

using uitest::drainImageManager;

// Right-clicks the grid below its photos, as a user does with nothing selected, and clicks the
// menu's delete item; answers the item's title.
inline QString clickDeleteBelowThePhotos(GWGalleryViewController* gallery) {
    GWGalleryCollectionView* grid = gallery->collectionView();
    const QPoint below(grid->width() / 2, grid->height() - 10);
    QContextMenuEvent click(QContextMenuEvent::Mouse, below, grid->mapToGlobal(below));
    QCoreApplication::sendEvent(grid, &click);
    QMenu* menu = gallery->contextMenu();
    if (!menu || !menu->isVisible() || menu->actions().size() != 2) return {};
    QAction* item = menu->actions().at(1);
    const QString title = item->text();
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    return title;
}

// Tests on real photos: the main queue runs on the event loop, the photos are there, and
// the image manager is drained at the end.
class PhotosTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bindMainQueueToEventLoop(); }
    static void TearDownTestSuite() {
        if (fixturesPresent()) drainImageManager();
        unbindMainQueue();
    }
    void SetUp() override {
        if (!fixturesPresent()) GTEST_SKIP() << "fixture photos are missing";
    }
};

class PathsDataSource : public GWGalleryCollectionViewDataSource {
public:
    std::vector<std::string> paths;
    int64_t numberOfItemsInCollectionView(GWGalleryCollectionView*) override { return int64_t(paths.size()); }
    GWGallerySlide* itemForRepresentedObjectAtIndex(GWGalleryCollectionView* grid, int64_t index) override {
        auto* item = grid->makeItemWithIdentifier(GWGallerySlide::kIdentifier, index);
        item->setImagePath(paths[size_t(index)]);
        return item;
    }
};

}  // namespace gw::gallerytest
