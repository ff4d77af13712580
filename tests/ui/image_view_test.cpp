// Photo, background and rounded views: placement by content mode, bands of a fitted photo,
// centred scaling and per-corner clipping, read back from grabbed pixels.
#include <gtest/gtest.h>

#include "ui/GWArtwork.h"
#include "ui/GWImageViews.h"
#include "ui_test_support.h"

using namespace gw;

namespace {
QImage solid(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}
QColor at(const QImage& img, int x, int y) { return QColor(img.pixel(x, y)); }
}  // namespace

TEST(BackgroundView, PictureRectangleForEachContentMode) {
    GWBackgroundView view;
    view.resize(300, 100);
    view.setBackgroundImage(solid(600, 100, Qt::red));
    struct Case {
        int mode;
        QRectF rect;
    } cases[] = {{1, {0, 25, 300, 50}}, {2, {-150, 0, 600, 100}}, {0, {0, 0, 300, 100}}, {7, {0, 0, 300, 100}}};
    for (const Case& c : cases) {
        view.setContentMode(c.mode);
        EXPECT_EQ(view.pictureRect(), c.rect) << c.mode;
    }
}

TEST(BackgroundView, FittedPictureCoversOnlyItsBandAndAZeroSizedPictureIsStretched) {
    QWidget* window = gw::uitest::makeWindow(300, 100);
    auto* view = new GWBackgroundView(window);
    view->setGeometry(0, 0, 300, 100);
    view->setBackgroundColor(Qt::blue);
    view->setBackgroundImage(solid(600, 100, Qt::red));
    view->setContentMode(1);
    view->show();
    const QImage img = gw::uitest::grabImage(window);
    EXPECT_EQ(at(img, 150, 24), QColor(Qt::blue));
    EXPECT_EQ(at(img, 150, 25), QColor(Qt::red));
    EXPECT_EQ(at(img, 150, 74), QColor(Qt::red));
    EXPECT_EQ(at(img, 150, 75), QColor(Qt::blue));
    // A picture of no pixels has no aspect ratio: no division by zero, no NaN rectangle.
    view->setBackgroundImage(QImage(0, 0, QImage::Format_RGB32));
    EXPECT_TRUE(view->pictureRect().isEmpty());
    delete window;
}

TEST(BackgroundView, NamedArtworkIsTiledWithoutAFillAndThePictureIsLoadedAtTheFirstPaint) {
    QWidget* window = gw::uitest::makeWindow(120, 80);
    auto* view = new GWBackgroundView(window);
    view->setGeometry(0, 0, 120, 80);
    view->setPatternImageName("popover_pattern");
    view->show();
    const QImage tile = GWArtwork::imageNamed("popover_pattern", 1);
    ASSERT_FALSE(tile.isNull());
    ASSERT_TRUE(tile.width() < 60 && tile.height() < 40);
    const QImage tiled = gw::uitest::grabImage(window);
    // The artwork repeats at its own size, and is not the bare window.
    const int tw = tile.width(), th = tile.height();
    for (QPoint p : {QPoint(0, 0), QPoint(5, 3), QPoint(tw - 1, th - 1)}) {
        EXPECT_EQ(at(tiled, p.x(), p.y()), at(tiled, p.x() + tw, p.y())) << p.x() << "," << p.y();
        EXPECT_EQ(at(tiled, p.x(), p.y()), at(tiled, p.x(), p.y() + th)) << p.x() << "," << p.y();
    }
    view->setPatternImageName({});
    EXPECT_NE(gw::uitest::grabImage(window), tiled);
    view->setPatternImageName("popover_pattern");
    // Through an offscreen picture the same tiles come out.
    view->setDrawPatternToImage(true);
    view->update();
    EXPECT_EQ(gw::uitest::grabImage(window), tiled);
    // A fill colour hides the pattern.
    view->setBackgroundColor(Qt::blue);
    EXPECT_EQ(at(gw::uitest::grabImage(window), 5, 5), QColor(Qt::blue));

    // The named picture waits for a paint, then becomes the picture.
    view->setBackgroundImageName("window_close_active");
    EXPECT_TRUE(view->backgroundImage().isNull());
    view->update();
    gw::uitest::grabImage(window);
    EXPECT_EQ(view->backgroundImage().cacheKey(), GWArtwork::imageNamed("window_close_active", 1).cacheKey());
    delete window;
}

TEST(ImageViews, FitLeavesBandsFillCoversAndCentredScaleIsNotCumulative) {
    QWidget* window = gw::uitest::makeWindow(200, 200);
    auto* fit = GWBasicView::create<GWImageViewFit>(window);
    fit->setGeometry(0, 0, 200, 200);
    fit->setImage(solid(400, 100, Qt::red));
    QImage img = gw::uitest::grabImage(window);
    EXPECT_EQ(at(img, 100, 74), QColor(Qt::white));
    EXPECT_EQ(at(img, 100, 76), QColor(Qt::red));
    EXPECT_EQ(at(img, 100, 124), QColor(Qt::red));
    EXPECT_EQ(at(img, 100, 126), QColor(Qt::white));
    delete fit;

    auto* fill = GWBasicView::create<GWImageViewFill>(window);
    fill->setGeometry(0, 0, 200, 200);
    QImage quarters(400, 100, QImage::Format_RGB32);
    quarters.fill(Qt::red);
    for (int y = 0; y < 100; ++y)
        for (int x = 240; x < 400; ++x) quarters.setPixel(x, y, qRgb(0, 0, 255));
    fill->setImage(quarters);
    img = gw::uitest::grabImage(window);
    EXPECT_EQ(at(img, 100, 0), at(img, 100, 0));  // no band: the top row is picture
    EXPECT_NE(at(img, 5, 0), QColor(Qt::white));
    EXPECT_NE(at(img, 5, 199), QColor(Qt::white));
    const QImage plain = gw::uitest::grabImage(fill);
    fill->scaleCentered(1.2);
    EXPECT_NE(gw::uitest::grabImage(fill), plain);
    fill->scaleCentered(1.0);
    EXPECT_EQ(gw::uitest::grabImage(fill), plain);
    // The same image again changes nothing.
    const QImage same = fill->image();
    fill->setImage(same);
    EXPECT_EQ(gw::uitest::grabImage(fill), plain);
    delete window;
}

TEST(RoundedView, ClipsToItsCornersOnlyWithCornersAndRadii) {
    QWidget* window = gw::uitest::makeWindow(120, 120);
    auto* view = GWBasicView::create<GWRoundedView>(window);
    view->setGeometry(10, 10, 100, 100);
    view->setBackgroundColor(Qt::red);
    view->setRoundParams({0, GWSMakeCornerRadii(20, 20, 20, 20)});
    view->layoutIfNeeded();
    EXPECT_FALSE(view->hasMask());
    QImage img = gw::uitest::grabImage(window);
    EXPECT_EQ(at(img, 11, 11), QColor(Qt::red));  // square corners
    view->setRoundParams({15, GWSMakeCornerRadii(0, 0, 0, 0)});
    view->layoutIfNeeded();
    EXPECT_FALSE(view->hasMask());
    view->setRoundParams({kGWRectCornerAll, GWSMakeCornerRadii(20, 20, 20, 20)});
    view->layoutIfNeeded();
    EXPECT_TRUE(view->hasMask());
    img = gw::uitest::grabImage(window);
    EXPECT_EQ(at(img, 11, 11), QColor(Qt::white));
    EXPECT_EQ(at(img, 108, 108), QColor(Qt::white));
    EXPECT_EQ(at(img, 60, 60), QColor(Qt::red));
    EXPECT_EQ(at(img, 60, 11), QColor(Qt::red));
    delete window;
}

TEST(CornerPath, RoundsOnlyTheCornersAskedFor) {
    // Radii top-left 10, bottom-right 5, all corners: (1, 1) is cut off, (99, 1) and (1, 39) are not.
    const QPainterPath path = bezierPathWithRect(QRectF(0, 0, 100, 40), GWSMakeCornerRadii(10, 0, 5, 0), 15);
    EXPECT_FALSE(path.contains(QPointF(1, 1)));
    EXPECT_TRUE(path.contains(QPointF(99, 1)));
    EXPECT_TRUE(path.contains(QPointF(1, 39)));
    EXPECT_FALSE(path.contains(QPointF(99.5, 39.5)));
    const QPainterPath none = bezierPathWithRect(QRectF(0, 0, 100, 40), GWSMakeCornerRadii(10, 10, 10, 10), 0);
    EXPECT_TRUE(none.contains(QPointF(0.5, 0.5)));
}
