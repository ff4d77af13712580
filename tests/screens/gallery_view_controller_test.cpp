#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "app/GWApp.h"
#include "gallery_test_support.h"
#include "platform/notification_center.h"
#include "platform/services/GWSPluginModeManager.h"
#include "screens/GWExportImageDatasource.h"
#include "screens/gallery/GWGalleryViewController.h"
#include "screens/export/GWExportBeginView.h"
#include "screens/export/GWExportStateViews.h"
#include "screens/export/GWExportViewController.h"
#include "screens/window/GWGlintwellWindow.h"
#include "ui/GWMainQueueBinding.h"
#include "ui/GWTopBar.h"
#include "ui/GWUIImage.h"
#include "ui/ui_test_support.h"

namespace gw {
namespace {

using namespace gallerytest;

// The main window controller's side: the photo list (the real one) and what it was told.
class WindowSide : public GWGalleryControllerDatasource, public GWGalleryControllerDelegate {
public:
    explicit WindowSide(const GWPathList& paths) : list(std::make_unique<GWExportImageDatasource>(paths)) {}
    std::optional<GWPathList> imagesPaths() const override { return list->paths(); }
    GWExportImageDatasource* exportPathStorage() const override { return list.get(); }
    void removeAllItemsInGalleryController(GWGalleryViewController*) override { ++removeAll; }
    void clickStartOverInGalleryController(GWGalleryViewController*) override { ++startOver; }
    bool answersDidLeaveASingleImage() const override { return answersSurvivor; }
    void galleryViewControllerDidLeaveASingleImageWithPath(GWGalleryViewController*, const std::string& path,
                                                           std::function<void()> completion) override {
        survivor = path;
        survivorCompletion = std::move(completion);
    }

    std::unique_ptr<GWExportImageDatasource> list;
    int removeAll = 0, startOver = 0;
    bool answersSurvivor = true;
    std::string survivor;
    std::function<void()> survivorCompletion;
};

struct PanelLog {
    std::vector<std::vector<std::string>> exported;
    int reloads = 0;
    uint64_t state = 0;
    bool overlay = false;
};

class RecordingPanel : public GWGalleryExportPanel {
public:
    explicit RecordingPanel(PanelLog* log) : log_(log), view_(new QWidget) {
        view_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    ~RecordingPanel() override { delete view_.data(); }
    QWidget* view() override { return view_; }
    uint64_t currentState() const override { return log_->state; }
    void updateWithExportState(uint64_t state) override { log_->state = state; }
    void reload() override { ++log_->reloads; }
    void exportPhotosToDisk(const std::vector<std::string>& paths) override { log_->exported.push_back(paths); }
    bool isTransparentOverleyShowed() const override { return log_->overlay; }

private:
    PanelLog* log_;
    QPointer<QWidget> view_;
};

QKeyEvent press(int key) { return QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier); }

class GalleryTest : public PhotosTest {
protected:
    void SetUp() override {
        PhotosTest::SetUp();
        if (IsSkipped()) return;
        GWGalleryViewController::setExportPanelFactory(
            [this](GWGalleryViewController*, bool) { return std::make_unique<RecordingPanel>(&panel); });
        photos = {kAstronaut, kCoffee, kChelsea, kFaces};
        side = std::make_unique<WindowSide>(photos);
        gallery = std::make_unique<GWGalleryViewController>();
        gallery->setDatasource(side.get());
        gallery->setDelegate(side.get());
        gallery->update();
        gallery->view()->resize(1008, 760);
        gallery->view()->show();
        deletions = NotificationCenter::defaultCenter().addObserver(
            kGWAppDidDeleteSourceItem, nullptr, [this](const Notification& n) { deleted.push_back(n.userInfo.toString()); });
    }
    void TearDown() override {
        if (!fixturesPresent()) return;
        NotificationCenter::defaultCenter().removeObserver(deletions);
        gallery.reset();
        side.reset();
        GWGalleryViewController::setExportPanelFactory(nullptr);
    }
    GWGalleryCollectionView* grid() { return gallery->collectionView(); }
    GWPathList sourcePaths() { return GWApp::sourceManager()->imagesPaths(); }

    PanelLog panel;
    GWPathList photos;
    std::unique_ptr<WindowSide> side;
    std::unique_ptr<GWGalleryViewController> gallery;
    ObserverToken deletions{};
    std::vector<std::string> deleted;
};

TEST_F(GalleryTest, LayoutUnderTheTitleBarWithFourColumns) {
    EXPECT_EQ(gallery->scrollView()->geometry(), QRect(0, 36, 1008, 724));
    EXPECT_EQ(grid()->numberOfItems(), 4);
    EXPECT_EQ(grid()->collectionViewLayout().columns(), 4);
    EXPECT_EQ(gallery->cellSize(), QSizeF(198, 132));
    EXPECT_EQ(gallery->cellInset(), 12);
    EXPECT_EQ(gallery->backgroundView()->backgroundColor(), QColor(45, 45, 45));
    EXPECT_EQ(gallery->scroller()->knobColor(), QColor(57, 62, 68));
    EXPECT_TRUE(gallery->scroller()->isCompatibleWithOverlayScrollers());
    // The panel starts at its beginning, laid over the grid.
    EXPECT_EQ(panel.state, 0u);
    const auto views = gallery->animatableViews();
    EXPECT_EQ(views.at(GWGalleryViewController::kCollectionViewKey), grid());
    EXPECT_EQ(views.at(GWGalleryViewController::kBackgroundViewKey), gallery->backgroundView());
}

TEST_F(GalleryTest, DeletingEveryPhotoOrDeletingWithNothingSelectedStartsOver) {
    grid()->setSelectionIndexPaths({0, 1, 2, 3});
    auto del = press(Qt::Key_Delete);
    EXPECT_TRUE(gallery->handleKeyDownEvent(&del));
    EXPECT_EQ(side->removeAll, 1);
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(sourcePaths().size(), 4u);

    // "Delete All images ..." from the menu with nothing selected: the same, without Start
    // Over's question.
    grid()->setSelectionIndexPaths({});
    EXPECT_EQ(clickDeleteBelowThePhotos(gallery.get()), "Delete All images ...");
    EXPECT_FALSE(gallery->contextMenu()->isVisible());
    EXPECT_EQ(side->removeAll, 2);
    EXPECT_EQ(side->startOver, 0);
    EXPECT_TRUE(deleted.empty());
}

TEST_F(GalleryTest, DeletingSomeRemovesThemAtOnce) {
    GWGallerySlide* chelseaCell = grid()->itemAtIndex(2);
    ASSERT_NE(chelseaCell, nullptr);
    QImage thumbnail(16, 12, QImage::Format_RGB32);
    thumbnail.fill(Qt::darkCyan);
    chelseaCell->mainView()->didReceiveOriginalImage(kChelsea, thumbnail);
    grid()->setSelectionIndexPaths({1, 3});
    auto backspace = press(Qt::Key_Backspace);
    EXPECT_TRUE(gallery->handleKeyDownEvent(&backspace));
    EXPECT_EQ(deleted, (std::vector<std::string>{kCoffee, kFaces}));
    EXPECT_EQ(sourcePaths(), (GWPathList{kAstronaut, kChelsea}));
    EXPECT_EQ(gallery->paths(), (GWPathList{kAstronaut, kChelsea}));
    EXPECT_EQ(grid()->numberOfItems(), 2);
    EXPECT_TRUE(grid()->selectionIndexPaths().empty());
    EXPECT_GE(panel.reloads, 1);
    EXPECT_EQ(grid()->itemAtIndex(1)->imagePath(), kChelsea);
    // The cell moved up with its picture; the grid was not emptied and filled anew.
    EXPECT_EQ(grid()->itemAtIndex(1), chelseaCell);
    EXPECT_EQ(chelseaCell->mainView()->originalPreview()->image(), thumbnail);
}

TEST_F(GalleryTest, DeletingAllButOneHandsTheSurvivorOverBeforeRemovingTheOthers) {
    grid()->setSelectionIndexPaths({0, 1, 3});
    const QRectF survivorRect = grid()->cellRectForItem(grid()->itemAtIndex(2));
    gallery->selectMenuRemoveImages();
    EXPECT_EQ(side->survivor, kChelsea);
    ASSERT_TRUE(gallery->lonelyCachedCellRect().has_value());
    EXPECT_EQ(*gallery->lonelyCachedCellRect(), survivorRect);
    // Nothing is removed until the transition ends; the survivor waits in the photo list.
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(sourcePaths().size(), 4u);
    EXPECT_EQ(side->list->tempPaths(), (std::optional<GWPathList>{GWPathList{kChelsea}}));
    // The gallery is replaced before the completion runs.
    gallery.reset();
    ASSERT_TRUE(side->survivorCompletion);
    side->survivorCompletion();
    EXPECT_EQ(deleted, (std::vector<std::string>{kAstronaut, kCoffee, kFaces}));
    EXPECT_EQ(sourcePaths(), (GWPathList{kChelsea}));
    EXPECT_FALSE(side->list->tempPaths().has_value());
}

TEST_F(GalleryTest, WithoutASurvivorHandlerTheOthersGoAtOnce) {
    side->answersSurvivor = false;
    grid()->setSelectionIndexPaths({0, 1, 2});
    gallery->selectMenuRemoveImages();
    EXPECT_TRUE(side->survivor.empty());
    EXPECT_EQ(sourcePaths(), (GWPathList{kFaces}));
    EXPECT_EQ(grid()->numberOfItems(), 1);
}

TEST_F(GalleryTest, MenuTitlesCountTheSelectionOrSayAll) {
    gallery->menuNeedsUpdate(gallery->contextMenu());
    auto titles = [&] {
        QStringList out;
        for (QAction* a : gallery->contextMenu()->actions()) out << a->text();
        return out;
    };
    EXPECT_EQ(titles(), (QStringList{"Export All images ...", "Delete All images ..."}));
    grid()->setSelectionIndexPaths({0, 2});
    gallery->menuNeedsUpdate(gallery->contextMenu());
    EXPECT_EQ(titles(), (QStringList{"Export 2 images ...", "Delete 2 images ..."}));
    grid()->setSelectionIndexPaths({1});
    gallery->menuNeedsUpdate(gallery->contextMenu());
    // One format for every count, one photo too.
    EXPECT_EQ(titles(), (QStringList{"Export 1 images ...", "Delete 1 images ..."}));
}

// A right click on a photo outside the selection makes it the selection; one inside the
// selection, or beside the photos, keeps the selection. The menu counts what it acts on.
TEST_F(GalleryTest, ARightClickSelectsThePhotoUnderThePointerUnlessItIsSelected) {
    const struct {
        std::set<int64_t> selected;
        int64_t clicked;  // -1: below the photos
        std::set<int64_t> then;
        const char* deleteTitle;
    } cases[] = {
        {{0}, 1, {1}, "Delete 1 images ..."},
        {{}, 3, {3}, "Delete 1 images ..."},
        {{0, 2}, 2, {0, 2}, "Delete 2 images ..."},
        {{0, 2}, 1, {1}, "Delete 1 images ..."},
        {{1}, -1, {1}, "Delete 1 images ..."},
    };
    for (const auto& c : cases) {
        grid()->setSelectionIndexPaths(c.selected);
        const QPoint at = c.clicked >= 0
                              ? grid()->collectionViewLayout().layoutAttributesForItem(c.clicked).frame.center().toPoint()
                              : QPoint(500, 400);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, grid()->mapToGlobal(at));
        QCoreApplication::sendEvent(grid(), &click);
        EXPECT_EQ(grid()->selectionIndexPaths(), c.then) << c.clicked;
        ASSERT_EQ(gallery->contextMenu()->actions().size(), 2) << c.clicked;
        EXPECT_EQ(gallery->contextMenu()->actions().at(1)->text(), c.deleteTitle) << c.clicked;
        gallery->contextMenu()->hide();
    }
}

TEST_F(GalleryTest, ExportFromTheMenuHandsTheSelectionOrEverythingToThePanel) {
    grid()->setSelectionIndexPaths({0, 2});
    gallery->menuNeedsUpdate(gallery->contextMenu());
    gallery->contextMenu()->actions().at(0)->trigger();
    grid()->setSelectionIndexPaths({});
    gallery->selectMenuExportImages();
    ASSERT_EQ(panel.exported.size(), 2u);
    EXPECT_EQ(panel.exported[0], (std::vector<std::string>{kAstronaut, kChelsea}));
    EXPECT_EQ(panel.exported[1], photos);
}

TEST_F(GalleryTest, InPlugInModeDeleteDoesNothingAndTheMenuIsEmpty) {
    GWSPluginModeManager::sharedManager().configureWithArguments({"-GWLightroomPluginOwner", "-GWPluginMode"});
    ASSERT_TRUE(GWApp::isPluginMode());
    grid()->setSelectionIndexPaths({1});
    auto del = press(Qt::Key_Delete);
    EXPECT_TRUE(gallery->handleKeyDownEvent(&del));
    EXPECT_EQ(gallery->numberOfItemsInMenu(), 0);
    gallery->menuNeedsUpdate(gallery->contextMenu());
    EXPECT_TRUE(gallery->contextMenu()->actions().isEmpty());
    GWSPluginModeManager::sharedManager().configureWithArguments({});
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(grid()->numberOfItems(), 4);
}

TEST_F(GalleryTest, SpaceTogglesTheQuickPreviewAndArrowsStepItOnlyWithTwoSelected) {
    grid()->setSelectionIndexPaths({1, 2});
    auto right = press(Qt::Key_Right);
    // No preview yet: the arrow is taken but moves nothing.
    EXPECT_TRUE(gallery->handleKeyDownEvent(&right));
    EXPECT_EQ(grid()->selectionIndexPaths(), (std::set<int64_t>{1, 2}));

    auto space = press(Qt::Key_Space);
    EXPECT_TRUE(gallery->handleKeyDownEvent(&space));
    QCoreApplication::processEvents();  // the preview opens in a later turn
    ASSERT_TRUE(gallery->isQuickpreviewVisible());
    auto* preview = gallery->quickPreviewController();
    EXPECT_EQ(preview->imagePaths(), (std::vector<std::string>{kCoffee, kChelsea}));
    // While it grows, space and arrows are ignored.
    EXPECT_TRUE(gallery->handleKeyDownEvent(&right));
    EXPECT_EQ(preview->selectedIdx(), 0);
    EXPECT_TRUE(gallery->handleKeyDownEvent(&space));
    EXPECT_TRUE(gallery->isQuickpreviewVisible());
    uitest::advance(400);
    EXPECT_TRUE(gallery->handleKeyDownEvent(&right));
    EXPECT_EQ(preview->selectedIdx(), 1);
    uitest::advance(400);

    // One photo selected: the arrows leave the preview alone.
    grid()->setSelectionIndexPaths({2});
    auto left = press(Qt::Key_Left);
    EXPECT_TRUE(gallery->handleKeyDownEvent(&left));
    EXPECT_EQ(preview->selectedIdx(), 1);
    auto other = press(Qt::Key_A);
    EXPECT_FALSE(gallery->handleKeyDownEvent(&other));

    EXPECT_TRUE(gallery->handleKeyDownEvent(&space));
    EXPECT_FALSE(gallery->isQuickpreviewVisible());
}

TEST_F(GalleryTest, KeysTypedIntoAnotherWindowReachItAndRemoveNothing) {
    gallery->viewWillAppear();
    grid()->setSelectionIndexPaths({1});
    // Another window of the program with a text field (a dialog, the feedback form).
    QLineEdit other;
    other.show();
    other.setFocus();
    QTest::keyClicks(&other, "a b");
    QTest::keyClick(&other, Qt::Key_Left);
    QTest::keyClick(&other, Qt::Key_Backspace);
    EXPECT_EQ(other.text(), "ab");
    // The same keys through the platform window, as the window system delivers them.
    QTest::keyClick(other.windowHandle(), ' ');
    QTest::keyClick(other.windowHandle(), 'c');
    QTest::keyClick(other.windowHandle(), Qt::Key_Delete);
    QCoreApplication::processEvents();
    EXPECT_EQ(other.text(), "a c");
    EXPECT_FALSE(gallery->isQuickpreviewVisible());
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(gallery->paths(), photos);
    EXPECT_EQ(grid()->selectionIndexPaths(), (std::set<int64_t>{1}));

    // Typed into the gallery's own window, the space bar opens the preview; in the preview's
    // window it closes it again, while Delete there removes nothing.
    QTest::keyClick(gallery->view(), Qt::Key_Space);
    QCoreApplication::processEvents();
    ASSERT_TRUE(gallery->isQuickpreviewVisible());
    uitest::advance(400);
    QTest::keyClick(gallery->quickPreviewController()->window(), Qt::Key_Delete);
    EXPECT_TRUE(deleted.empty());
    QTest::keyClick(gallery->quickPreviewController()->window(), Qt::Key_Space);
    EXPECT_FALSE(gallery->isQuickpreviewVisible());
    uitest::advance(400);
    QTest::keyClick(gallery->view(), Qt::Key_Backspace);
    EXPECT_EQ(deleted, (std::vector<std::string>{kCoffee}));
    gallery->viewWillDisappear();
}

TEST_F(GalleryTest, KeysPassThroughBehindTheExportMenuOverlay) {
    grid()->setSelectionIndexPaths({1});
    panel.overlay = true;
    auto del = press(Qt::Key_Delete), space = press(Qt::Key_Space);
    EXPECT_FALSE(gallery->handleKeyDownEvent(&del));
    EXPECT_FALSE(gallery->handleKeyDownEvent(&space));
    EXPECT_TRUE(deleted.empty());
}

// The mean brightness of what a widget shows (a blur keeps it).
double meanBrightness(QWidget* w) {
    const QImage image = w->grab().toImage();
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
    return sum / std::max<qint64>(1, qint64(image.width()) * image.height());
}

TEST_F(GalleryTest, DuringAnExportTheGridIsBlurredAndIgnoresClicksAndKeys) {
    gallery->viewWillAppear();
    const double shown = meanBrightness(gallery->scrollView());
    gallery->exportControllerDidStart();
    // Dimmed as well as blurred: the export's texts over it stand on calm ground.
    EXPECT_LT(meanBrightness(gallery->scrollView()), shown * 0.7 + 1) << shown;
    EXPECT_TRUE(gallery->isProcessing());
    EXPECT_TRUE(gallery->isProcessingImages());
    EXPECT_FALSE(grid()->isEnabled());
    EXPECT_FALSE(gallery->scrollView()->scrollingEnabled());
    EXPECT_TRUE(gallery->blurredView()->isVisibleTo(gallery->view()));
    QTest::mouseClick(grid(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(grid()->selectionIndexPaths().empty());
    // The key monitor lets the space bar through untouched: no preview opens.
    grid()->setSelectionIndexPaths({0});
    QTest::keyClick(gallery->view(), Qt::Key_Space);
    QCoreApplication::processEvents();
    EXPECT_FALSE(gallery->isQuickpreviewVisible());

    gallery->exportControllerDidFinish();
    EXPECT_FALSE(gallery->isProcessing());
    EXPECT_TRUE(grid()->isEnabled());
    EXPECT_FALSE(gallery->blurredView()->isVisibleTo(gallery->view()));
    QTest::mouseClick(grid(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(grid()->selectionIndexPaths(), (std::set<int64_t>{0}));
    // With the grid enabled the monitor takes the space bar.
    QTest::keyClick(gallery->view(), Qt::Key_Space);
    QCoreApplication::processEvents();
    EXPECT_TRUE(gallery->isQuickpreviewVisible());
    gallery->viewWillDisappear();
    EXPECT_FALSE(gallery->isQuickpreviewVisible());
}

// In the main window, the title bar's import-more button follows the export: switched off
// (as the window reads it) from the start of an export, on again once it is cancelled or done.
TEST_F(GalleryTest, TheMainWindowsImportMoreButtonIsOffWhileAnExportRuns) {
    GWGlintwellWindow window;
    auto* bar = GWGlintwellTopBarView::topBarViewWithOwner(nullptr);
    window.setTitleBarView(bar);
    window.changeSizeMode(GWExportViewMode_MultipleView, false);
    window.show();
    gallery->view()->setParent(window.vcContainer());
    embedInContainer(gallery->view());
    gallery->view()->show();
    const struct {
        const char* name;
        void (GWGalleryViewController::*end)();
    } ends[] = {{"cancelled", &GWGalleryViewController::exportControllerDidCancel},
                {"finished", &GWGalleryViewController::exportControllerDidFinish}};
    for (const auto& c : ends) {
        SCOPED_TRACE(c.name);
        panel.state = 1;
        gallery->exportControllerDidStart();
        EXPECT_FALSE(window.importMoreButtonEnabled());
        EXPECT_FALSE(bar->importMoreButton()->buttonEnabled());
        panel.state = 0;
        (gallery.get()->*c.end)();
        EXPECT_TRUE(window.importMoreButtonEnabled());
        EXPECT_TRUE(bar->importMoreButton()->buttonEnabled());
    }
    // The gallery's view is its controller's, not the window's.
    gallery->view()->setParent(nullptr);
}

// The blur is made on a worker: it is on show once no conversion for the screens is left
// and the main queue has delivered it.
bool blurDelivered() {
    const bool done = waitFor([] { return uiImageConversionsInFlight() == 0; });
    QCoreApplication::processEvents();
    return done;
}

// A slow reference of the platform's blur at one pixel: the Gaussian of standard deviation
// sigma, summed directly in two dimensions over 4 sigma each way (edges extended), in doubles,
// over the premultiplied samples.
std::array<double, 3> gaussianAt(const QImage& premultiplied, int x, int y, double sigma) {
    const int reach = int(std::ceil(4 * sigma));
    std::array<double, 3> sum{};
    double weights = 0;
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const double w = std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
            const QRgb p = premultiplied.pixel(std::clamp(x + dx, 0, premultiplied.width() - 1),
                                               std::clamp(y + dy, 0, premultiplied.height() - 1));
            sum[0] += w * qRed(p), sum[1] += w * qGreen(p), sum[2] += w * qBlue(p);
            weights += w;
        }
    for (double& v : sum) v /= weights;
    return sum;
}

// The ground under the export's views is the grid's snapshot on the gallery's background under
// a Gaussian of radius 10 points (standard deviation 10, as the platform's blur takes its
// radius), dimmed to 0.6 by the black laid over it. Checked on a grid of pixels across the
// snapshot against the slow reference: within 3 of 255 in every channel, the roundings of the
// 8-bit blur and of the dimming. A weaker blur misses it by tens of levels beside every thumbnail's edge.
TEST_F(GalleryTest, TheBlurUnderTheExportIsTheGaussianOfTheGridsSnapshot) {
    gallery->viewWillAppear();
    ASSERT_TRUE(waitFor([&] {
        for (int i = 0; i < grid()->numberOfItems(); ++i)
            if (!grid()->itemAtIndex(i) || grid()->itemAtIndex(i)->mainView()->originalPreview()->image().isNull())
                return false;
        return true;
    }));
    uitest::advance(1000);
    QCoreApplication::processEvents();
    QWidget* viewport = gallery->scrollView()->viewport();
    // The grid as it lies on the gallery's background: the blurred picture is opaque.
    const QImage grid = viewport->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage snapshot(grid.size(), QImage::Format_ARGB32_Premultiplied);
    snapshot.setDevicePixelRatio(grid.devicePixelRatio());
    snapshot.fill(gallery->backgroundView()->backgroundColor());
    QPainter(&snapshot).drawImage(QPoint(), grid);
    gallery->exportControllerDidStart();
    ASSERT_TRUE(blurDelivered());
    QWidget* blur = gallery->blurredView();
    ASSERT_EQ(blur->size(), snapshot.size());
    QImage shown(blur->size(), QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::black);
    blur->render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);

    const double sigma = 10 * snapshot.devicePixelRatio();
    int worst = 0;
    QPoint worstAt;
    for (int y = 5; y < snapshot.height(); y += 23)
        for (int x = 5; x < snapshot.width(); x += 23) {
            const auto expected = gaussianAt(snapshot, x, y, sigma);
            const QRgb got = shown.pixel(x, y);
            const int channels[3] = {qRed(got), qGreen(got), qBlue(got)};
            for (int c = 0; c < 3; ++c) {
                const int off = int(std::lround(std::abs(channels[c] - expected[c] * 0.6)));
                if (off > worst) worst = off, worstAt = QPoint(x, y);
            }
        }
    EXPECT_LE(worst, 3) << "at " << worstAt.x() << "," << worstAt.y();
    gallery->exportControllerDidFinish();
    gallery->viewWillDisappear();
}

// How busy a part of a picture is: the root mean square of the grey steps between
// neighbouring pixels, across and down.
double localContrast(const QImage& image, const QRect& area) {
    const QRect r = area.intersected(image.rect().adjusted(0, 0, -1, -1));
    double sum = 0;
    qint64 n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const int here = qGray(image.pixel(x, y));
            for (const int next : {qGray(image.pixel(x + 1, y)), qGray(image.pixel(x, y + 1))}) {
                sum += double(next - here) * (next - here);
                ++n;
            }
        }
    return n ? std::sqrt(sum / double(n)) : 0;
}

// The mean grey of a part of a picture.
double meanGrey(const QImage& image, const QRect& area) {
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) sum += qGray(image.pixel(x, y));
    return sum / std::max(1, area.width() * area.height());
}

// "EXPORT COMPLETE" over a gallery of the sharpest photos there are, black and white squares
// that the cells show 6 px wide (a local contrast near 255 / sqrt(6) = 104): the ground in the
// title's band, beside its letters, is calm. Calm is measured against the title itself: the
// white letters step 255 - g over the ground's mean grey g at each of their edges, and the
// ground's own steps stay under a tenth of that, so the letters' edges outdo anything behind
// them tenfold. The sharp grid breaks that bound several times over, also dimmed alone (0.6 of
// its steps); the blur alone leaves a ground too light for it.
TEST_F(GalleryTest, TheExportEndViewsTextLiesOnCalmGroundOverSharpThumbnails) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage checkers(1188, 792, QImage::Format_RGB32);  // six times a cell of 198 x 132
    for (int y = 0; y < checkers.height(); ++y)
        for (int x = 0; x < checkers.width(); ++x)
            checkers.setPixel(x, y, (x / 36 + y / 36) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    GWPathList squares;
    for (int i = 0; i < 16; ++i) {  // four rows of four, down past the middle of the grid
        squares.push_back(folder.filePath(QString("squares%1.png").arg(i)).toStdString());
        ASSERT_TRUE(checkers.save(QString::fromStdString(squares.back())));
    }
    WindowSide squaresSide(squares);
    GWGalleryViewController::setExportPanelFactory(nullptr);  // the real panel and its end view
    auto real = std::make_unique<GWGalleryViewController>();
    real->setDatasource(&squaresSide);
    real->setDelegate(&squaresSide);
    real->update();
    real->view()->resize(1008, 760);
    real->view()->show();
    real->viewWillAppear();
    GWGalleryCollectionView* cells = real->collectionView();
    ASSERT_EQ(cells->numberOfItems(), 16);
    ASSERT_TRUE(waitFor([&] {
        for (int i = 0; i < cells->numberOfItems(); ++i)
            if (!cells->itemAtIndex(i) || cells->itemAtIndex(i)->mainView()->originalPreview()->image().isNull())
                return false;
        return true;
    }));
    // What the gallery shows, the grid on its background, in the gallery view's coordinates.
    QWidget* shown = real->view();
    auto rectIn = [&](QWidget* w) { return QRect(shown->mapFromGlobal(w->mapToGlobal(QPoint(0, 0))), w->size()); };
    const QImage sharp = shown->grab().toImage();
    const double thumbnails = localContrast(sharp, rectIn(cells->itemAtIndex(0)->view()).adjusted(10, 10, -10, -10));
    ASSERT_GT(thumbnails, 50) << "the thumbnails are not the sharp squares";

    auto* panel = qobject_cast<GWExportViewController*>(real->exportViewController()->view());
    ASSERT_NE(panel, nullptr);
    real->exportControllerDidStart();
    panel->updateWithExportState(GWExportStateEnd);
    uitest::advance(2000);
    ASSERT_TRUE(blurDelivered());
    GWLabel* title = panel->exportEndView()->titleLabel();
    ASSERT_TRUE(title->isVisibleTo(shown));
    EXPECT_EQ(title->title(), "EXPORT COMPLETE");
    // The band the title lies in, across the grid, over a row of cells; the title's own
    // letters (and a few pixels around them) are left out.
    const QRect text = rectIn(title);
    const QRect grid = rectIn(real->scrollView());
    bool overCells = false;
    for (int i = 0; i < cells->numberOfItems(); ++i)
        overCells = overCells || text.intersects(rectIn(cells->itemAtIndex(i)->view()));
    ASSERT_TRUE(overCells) << "the title at " << text.y() << " lies over no thumbnail";
    const QRect left(grid.left(), text.top(), text.left() - 8 - grid.left(), text.height());
    const QRect right(text.right() + 9, text.top(), grid.right() - text.right() - 8, text.height());
    const QImage behind = shown->grab().toImage();
    for (const QRect& side : {left, right}) {
        ASSERT_GT(side.width(), 200);
        const double ground = meanGrey(behind, side), steps = localContrast(behind, side);
        EXPECT_LT(steps, (255 - ground) / 10) << "over a ground of mean grey " << ground;
        EXPECT_GT(localContrast(sharp, side), (255 - meanGrey(sharp, side)) / 10)
            << "the band was calm before the export";
    }
    panel->updateWithExportState(GWExportStateBegin);
    real->exportControllerDidFinish();
    real->viewWillDisappear();
    real.reset();
}

TEST_F(GalleryTest, StartOverFromThePreviewAndAfterAnExportFadesThePanel) {
    gallery->quickPreviewController()->onStartOverMenuItem();
    EXPECT_EQ(side->startOver, 1);
    panel.state = 1;
    bool done = false;
    gallery->prepareToStartOver([&] { done = true; });
    EXPECT_EQ(gallery->scroller(), nullptr);
    EXPECT_FALSE(done);  // the in-progress panel fades first
    uitest::advance(300);
    EXPECT_TRUE(done);
    panel.state = 0;
    bool atOnce = false;
    gallery->prepareToStartOver([&] { atOnce = true; });
    EXPECT_TRUE(atOnce);
}

}  // namespace
}  // namespace gw

namespace gw {
namespace {

using namespace gallerytest;

class GalleryStandardPanelTest : public PhotosTest {};

TEST_F(GalleryStandardPanelTest, HostsTheExportPanelWhoseMenuTheTransitionsMove) {
    auto side = std::make_unique<WindowSide>(GWPathList{kAstronaut, kCoffee, kChelsea});
    {
        GWGalleryViewController gallery;
        gallery.setDatasource(side.get());
        gallery.setDelegate(side.get());
        gallery.update();
        auto* panel = findFirstChildWithType<GWExportViewController>(gallery.view());
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(gallery.exportState(), uint64_t(GWExportStateBegin));
        EXPECT_EQ(panel->imagesPathsToShare(), (std::vector<std::string>{kAstronaut, kCoffee, kChelsea}));
        const auto views = gallery.animatableViews();
        ASSERT_TRUE(views.count(GWGalleryViewController::kExportPhotosButtonKey));
        EXPECT_NE(dynamic_cast<GWExportSpringMenu*>(views.at(GWGalleryViewController::kExportPhotosButtonKey).data()),
                  nullptr);
    }
}

}  // namespace
}  // namespace gw

namespace gw {
namespace {

using namespace gallerytest;

class GalleryRankingTest : public PhotosTest {};

TEST_F(GalleryRankingTest, AWholeScreenOfRequestsRanksAheadOfThePhotosStillQueued) {
    auto side = std::make_unique<WindowSide>(GWPathList{kAstronaut, kCoffee});
    {
        GWGalleryViewController gallery;
        gallery.setDatasource(side.get());
        gallery.view()->resize(1008, 760);
        gallery.update();
        // 4 columns; 724 points of grid hold 724 / 176 -> 5 rows, and one cut in two.
        EXPECT_EQ(GWApp::processManager()->firstPriorityProcessOperationsCount(), 4 * 6);
    }
    EXPECT_EQ(GWApp::processManager()->firstPriorityProcessOperationsCount(), 1);
}

}  // namespace
}  // namespace gw
