#include <gtest/gtest.h>

#include <QTest>

#include <cmath>

#include "app/GWApp.h"
#include "gallery_test_support.h"
#include "ui/GWMainQueueBinding.h"
#include "ui/ui_test_support.h"

namespace gw {
namespace {

using namespace gallerytest;

TEST(GalleryFlowLayout, ColumnsAndSpreadGapsFollowTheWidth) {
    // columns = floor((W - 40 + 20) / 242); the spare width is shared by the gaps.
    const struct { double width; int64_t columns; double spacing; } cases[] = {
        {1008, 4, 80.0 / 3},  // 968 usable, 4 x 222 = 888, 80 over 3 gaps
        {746, 3, 20},         // exactly 3 at the minimum gap
        {745, 2, 261},        // one point short of 3: 2 columns, 705 - 444 in one gap
        {262, 1, 20},         // a single column keeps the minimum
        {100, 1, 20},         // narrower than an item: still one column
    };
    for (const auto& c : cases) {
        GWGalleryFlowLayout layout;
        layout.prepareLayout(c.width, 10);
        EXPECT_EQ(layout.columns(), c.columns) << c.width;
        EXPECT_NEAR(layout.interitemSpacing(), c.spacing, 1e-9) << c.width;
    }
}

TEST(GalleryFlowLayout, FramesContentSizeAndZIndex) {
    GWGalleryFlowLayout layout;
    layout.prepareLayout(1008, 6);
    const double gap = 80.0 / 3;
    const auto a5 = layout.layoutAttributesForItem(5);  // second row, second column
    EXPECT_NEAR(a5.frame.x(), 20 + 222 + gap, 1e-9);
    EXPECT_EQ(a5.frame.y(), 20 + 156 + 20);
    EXPECT_EQ(a5.frame.size(), QSizeF(222, 156));
    EXPECT_EQ(layout.collectionViewContentSize(), QSizeF(1008, 20 + 156 + 20 + 156 + 20));
    // Every item lies above the earlier ones, asked singly or by rectangle.
    for (int64_t i = 0; i < 6; ++i) EXPECT_EQ(layout.layoutAttributesForItem(i).zIndex, i);
    const auto all = layout.layoutAttributesForElementsInRect(QRectF(0, 0, 1008, 400));
    ASSERT_EQ(all.size(), 6u);
    for (const auto& a : all) EXPECT_EQ(a.zIndex, a.index);
    // A rectangle within the second row's band meets only that row.
    const auto row = layout.layoutAttributesForElementsInRect(QRectF(0, 200, 1008, 10));
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0].index, 4);
    EXPECT_EQ(layout.indexAtPoint({30, 30}), 0);
    EXPECT_EQ(layout.indexAtPoint({10, 10}), -1);   // the inset
    EXPECT_EQ(layout.indexAtPoint({30, 185}), -1);  // between rows
}

TEST(GalleryFlowLayout, NoItemsGivesOnlyTheInsets) {
    GWGalleryFlowLayout layout;
    layout.prepareLayout(500, 0);
    EXPECT_EQ(layout.collectionViewContentSize().height(), 40);
    EXPECT_TRUE(layout.layoutAttributesForElementsInRect(QRectF(0, 0, 500, 500)).empty());
}

class GalleryGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = uitest::makeWindow(746, 600);
        scroll = new GWScrollView(window);
        scroll->setGeometry(0, 0, 746, 600);
        grid = new GWGalleryCollectionView();
        grid->setDataSource(&source);
        grid->setSelectable(true);
        grid->setAllowsMultipleSelection(true);
        grid->attachToScrollView(scroll);
        scroll->show();
    }
    void TearDown() override { delete window; }
    // Nonexistent files: no answer ever arrives, so nothing but the layout is at work.
    void fill(int n) {
        source.paths.clear();
        for (int i = 0; i < n; ++i) source.paths.push_back("/nonexistent/photo-" + std::to_string(i) + ".jpg");
        grid->reloadData();
    }

    QWidget* window = nullptr;
    GWScrollView* scroll = nullptr;
    GWGalleryCollectionView* grid = nullptr;
    PathsDataSource source;
};

TEST_F(GalleryGridTest, CellRectsOfAThreeByTwoGridAreBottomUpInReadingOrder) {
    fill(6);
    // Grid height = the viewport (600); rows at y 20 and 196 (top-down) become 600-20-156 = 424 and 248.
    const auto rects = grid->cellRects();
    ASSERT_EQ(rects.size(), 6u);
    const double xs[] = {20, 262, 504};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rects[size_t(i)].x(), xs[i % 3]) << i;
        EXPECT_EQ(rects[size_t(i)].y(), i < 3 ? 424 : 248) << i;
        EXPECT_EQ(rects[size_t(i)].size(), QSizeF(222, 156));
    }
    EXPECT_EQ(grid->cellRectForItem(nullptr), QRectF(0, 0, 222, 156));
    // The order is strict: a rectangle is never before itself.
    EXPECT_FALSE(GWGalleryCollectionView::isBeforeInReadingOrder(rects[0], rects[0]));
}

TEST_F(GalleryGridTest, OnlyVisibleItemsAreMadeAndReusedWhileScrolling) {
    fill(300);  // 100 rows of 3
    const auto first = grid->indexPathsForVisibleItems();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(*first.begin(), 0);
    EXPECT_LE(first.size(), 12u);  // 4 rows fit into 600 points
    const size_t made = grid->findChildren<GWGallerySlide*>().size();
    scroll->verticalScrollBar()->setValue(176 * 50);
    const auto later = grid->indexPathsForVisibleItems();
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(*later.begin(), 150);
    // The same items moved on: nothing new was made for the second screen.
    EXPECT_EQ(grid->findChildren<GWGallerySlide*>().size(), made);
    for (int64_t i : later) EXPECT_EQ(grid->itemAtIndex(i)->imagePath(), source.paths[size_t(i)]);
}

TEST_F(GalleryGridTest, ClicksSelectAndDisabledGridIgnoresThem) {
    fill(6);
    const QPoint onFirst(100, 100), onThird(600, 100), onEmpty(10, 10);
    QTest::mouseClick(grid, Qt::LeftButton, {}, onFirst);
    EXPECT_EQ(grid->selectionIndexPaths(), (std::set<int64_t>{0}));
    EXPECT_TRUE(grid->itemAtIndex(0)->isSelected());
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ShiftModifier, onThird);
    EXPECT_EQ(grid->selectionIndexPaths(), (std::set<int64_t>{0, 1, 2}));
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ControlModifier, onFirst);
    EXPECT_EQ(grid->selectionIndexPaths(), (std::set<int64_t>{1, 2}));
    QTest::mouseClick(grid, Qt::LeftButton, {}, onEmpty);
    EXPECT_TRUE(grid->selectionIndexPaths().empty());

    grid->setEnabled(false);
    QTest::mouseClick(grid, Qt::LeftButton, {}, onFirst);
    QTest::mousePress(grid, Qt::LeftButton, {}, onEmpty);
    QTest::mouseMove(grid, QPoint(700, 500));
    QTest::mouseRelease(grid, Qt::LeftButton, {}, QPoint(700, 500));
    EXPECT_TRUE(grid->selectionIndexPaths().empty());
}

TEST_F(GalleryGridTest, RubberBandSelectsWhatItCrosses) {
    fill(6);
    QTest::mousePress(grid, Qt::LeftButton, {}, QPoint(10, 10));
    QMouseEvent move(QEvent::MouseMove, QPointF(300, 250), grid->mapToGlobal(QPointF(300, 250)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &move);
    EXPECT_EQ(grid->selectionIndexPaths(), (std::set<int64_t>{0, 1, 3, 4}));
    QTest::mouseRelease(grid, Qt::LeftButton, {}, QPoint(300, 250));
    EXPECT_TRUE(grid->rubberBand().isEmpty());
}

class RecordingItemDelegate : public GWGallaryItemDelegate {
public:
    std::vector<GWGallerySlide*> doubleClicked;
    void doubleClickGallaryItem(GWGallerySlide* item) override { doubleClicked.push_back(item); }
};

TEST_F(GalleryGridTest, DoubleClickReachesTheItemDelegate) {
    fill(3);
    RecordingItemDelegate d;
    grid->itemAtIndex(1)->setDelegate(&d);
    QTest::mouseDClick(grid, Qt::LeftButton, {}, QPoint(300, 100));
    ASSERT_EQ(d.doubleClicked.size(), 1u);
    EXPECT_EQ(d.doubleClicked[0], grid->itemAtIndex(1));
}

// ---- cells on real photos ----

class GalleryCellTest : public PhotosTest {
protected:
    void SetUp() override {
        PhotosTest::SetUp();
        if (IsSkipped()) return;
        app = GWApp::instance();
    }
    GWPreviewCollectionViewCell* makeCell() {
        auto* cell = GWBasicView::create<GWPreviewCollectionViewCell>(nullptr);
        cell->resize(222, 156);
        cells.emplace_back(cell);
        return cell;
    }
    std::shared_ptr<GWApp> app;
    std::vector<std::unique_ptr<GWPreviewCollectionViewCell>> cells;
};

TEST_F(GalleryCellTest, PlaceholderUntilTheFirstThumbnailAndNeverForACachedOne) {
    auto* cell = makeCell();
    cell->setImagePath(kCoffee);
    EXPECT_TRUE(cell->shouldDrawDashedLineAroundCell());
    ASSERT_TRUE(waitFor([&] { return !cell->originalPreview()->image().isNull(); }));
    EXPECT_FALSE(cell->shouldDrawDashedLineAroundCell());
    // coffee is 600 x 400: fitted into 198 x 132 it fills the box, centred in the item.
    EXPECT_EQ(cell->fitImageSize(), QSizeF(198, 132));
    EXPECT_EQ(cell->imageFrame(), QRectF(12, 12, 198, 132));
    // The entity operation hands the preview out before it stores it in the memory cache.
    ASSERT_TRUE(waitFor(
        [&] { return app->managers().processManager->isOriginalPreviewCachedForPath(kCoffee, kGWGalleryFitSize); }));

    auto* second = makeCell();
    second->setImagePath(kCoffee);
    EXPECT_FALSE(second->shouldDrawDashedLineAroundCell());
}

TEST_F(GalleryCellTest, ProcessedThumbnailCoversTheOriginal) {
    auto* cell = makeCell();
    cell->setImagePath(kChelsea);
    ASSERT_TRUE(waitFor([&] { return !cell->processedPreview()->image().isNull(); }));
    EXPECT_TRUE(cell->processedPreview()->isVisibleTo(cell));
    EXPECT_FALSE(cell->originalPreview()->image().isNull());
    EXPECT_FALSE(cell->shouldDrawDashedLineAroundCell());
    // chelsea is 451 x 300: 198 wide, ceil(198 * 300 / 451) = 132 high.
    EXPECT_EQ(cell->fitImageSize(), QSizeF(198, 132));
}

TEST_F(GalleryCellTest, AReusedCellIgnoresTheAnswerForItsPreviousPhoto) {
    auto* reused = makeCell();
    reused->setImagePath(kAstronaut);
    reused->prepareForReuse();
    const std::string missing = "/nonexistent/never.jpg";
    reused->setImagePath(missing);
    // A second cell asks for the same photo; its answers arrive after the first cell's.
    auto* witness = makeCell();
    witness->setImagePath(kAstronaut);
    ASSERT_TRUE(waitFor([&] { return !witness->processedPreview()->image().isNull(); }));
    EXPECT_EQ(reused->imagePath(), missing);
    EXPECT_TRUE(reused->originalPreview()->image().isNull());
    EXPECT_TRUE(reused->processedPreview()->image().isNull());
    EXPECT_TRUE(reused->shouldDrawDashedLineAroundCell());
}

TEST_F(GalleryCellTest, WithoutAnEnhancedImageTheOriginalStaysAndTheEnhancedViewHides) {
    auto* cell = makeCell();
    cell->setImagePath(std::string("/nonexistent/a.jpg"));
    QImage original(198, 132, QImage::Format_RGB32);
    original.fill(Qt::red);
    cell->didReceiveImages("/nonexistent/b.jpg", original, original);  // another photo's answer
    EXPECT_TRUE(cell->originalPreview()->image().isNull());
    cell->didReceiveImages("/nonexistent/a.jpg", original, QImage());
    EXPECT_FALSE(cell->originalPreview()->image().isNull());
    EXPECT_FALSE(cell->processedPreview()->isVisibleTo(cell));
    EXPECT_FALSE(cell->shouldDrawDashedLineAroundCell());
}

TEST_F(GalleryCellTest, SelectionFrameAndDashedOutlineAreDrawnAroundThePhoto) {
    auto* cell = makeCell();
    cell->setImagePath(std::string("/nonexistent/c.jpg"));
    QImage tall(100, 200, QImage::Format_RGB32);
    tall.fill(Qt::black);
    cell->didReceiveImages("/nonexistent/c.jpg", tall, QImage());
    // 100 x 200 into 198 x 132: ceil(100 / 200 * 132) = 66 wide, centred: x 78..144.
    EXPECT_EQ(cell->imageFrame(), QRectF(78, 12, 66, 132));
    auto pixel = [&](int x, int y) { return uitest::grabImage(cell).pixelColor(x, y); };
    EXPECT_NE(pixel(73, 78), QColor(Qt::white));
    cell->setSelected(true);
    // The 8-point frame lies left of the photo (x 70..77).
    EXPECT_EQ(pixel(73, 78), QColor(Qt::white));
    EXPECT_EQ(pixel(100, 78), QColor(Qt::black));  // the photo lies above the frame
    cell->setSelected(false);
    cell->setHighlightState(1);
    EXPECT_EQ(pixel(73, 78), QColor(Qt::white));
    cell->setHighlightState(0);

    // The placeholder: the same rectangle, stroked, dashed 4 on, 3 off.
    cell->prepareForReuse();
    cell->setShouldDrawDashedLineAroundCell(true);
    const QImage img = uitest::grabImage(cell);
    int lit = 0, dark = 0;
    for (int x = 20; x < 200; ++x) (img.pixelColor(x, 4) == QColor(Qt::white) ? lit : dark)++;
    EXPECT_GT(lit, 60);
    EXPECT_GT(dark, 40);
}

}  // namespace
}  // namespace gw
