/*
 * Checks the animated changes between the open screen, the single photo and the gallery, working
 * outwards from small parts to a whole window. First come the mode pairs and the controller each
 * one gets, then the sprite canvas pixel by pixel, then one controller on a bare overlay, and last
 * a real window controller that photos are dropped on. Animations move on through uitest::advance,
 * so a frame or an opacity is read at a stated moment: just after the start, at half time, or past
 * the end. The window tests share photo files written once for the suite, and the app-wide list of
 * paths, which has to be emptied before another window controller starts from the open screen.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <thread>

#include <filesystem>

#include "app/app_test_support.h"
#include "app/GWApp.h"
#include "app/GWScreenRequests.h"
#include "screens/gallery/GWGalleryViewController.h"
#include "screens/window/GWGlintwellWindow.h"
#include "screens/window/GWGlintwellWindowController.h"
#include "screens/open/GWOpenViewController.h"
#include "screens/export/GWExportBeginView.h"
#include "screens/export/GWExportViewController.h"
#include "screens/export/GWExportSingleImageViewController.h"
#include "screens/transitions/GWExportAnimationHelper.h"
#include "screens/transitions/GWMultiAnimationTransitionController.h"
#include "screens/transitions/GWOpenAnimationTransitionController.h"
#include "screens/transitions/GWSingleMultiAnimationTransitionController.h"
#include "screens/transitions/GWTransitionSprites.h"
#include "ui/GWUIImage.h"
#include "ui/ui_test_support.h"
#include "window_test_support.h"

namespace gw {
namespace {

// The platform's ease-in-ease-out curve is symmetric about its middle: at half the time it
// has gone exactly half the way. Checks at 150 ms of 300 ms use that.
constexpr double kHalf = 0.5;

// Interpolates x, y, width and height each on its own: t = 0 gives a and t = 1 gives b. Halfway
// from (0, 0, 800, 600) to (100, 400, 200, 150) is (50, 200, 500, 375).
QRectF mix(const QRectF& a, const QRectF& b, double t) {
    auto m = [t](double x, double y) { return x + (y - x) * t; };
    return {m(a.x(), b.x()), m(a.y(), b.y()), m(a.width(), b.width()), m(a.height(), b.height())};
}

// The tolerance applies to each of the four numbers by itself. The checks do not stop the test, so
// a wrong frame reports all its wrong components together, each labelled with what.
void expectRectNear(const QRectF& actual, const QRectF& expected, double tolerance, const char* what) {
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << what;
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << what;
    EXPECT_NEAR(actual.width(), expected.width(), tolerance) << what;
    EXPECT_NEAR(actual.height(), expected.height(), tolerance) << what;
}

// ---- the factory and the base

TEST(TransitionFactory, ChoosesTheControllerForEachPairOfModes) {
    enum Kind { None, Open, Single, Multi, SingleMulti };
    struct Case {
        int64_t start, end;
        Kind kind;
    };
    // Modes are 0 for open, 1 for the single photo and 2 for the gallery. A start of -1 or 3 lies
    // outside them and gives no controller, even with a valid end. Any change that starts from
    // open is the open controller's, 1 and 2 share one controller in both directions, and a mode
    // paired with itself still gets a controller.
    const Case cases[] = {
        {-1, 0, None},       {-1, 2, None},         {3, 0, None},    {3, 1, None},
        {0, 0, Open},        {0, 1, Open},          {0, 2, Open},    {1, 0, Single},
        {1, 1, Single},      {1, 2, SingleMulti},   {2, 0, Multi},   {2, 1, SingleMulti},
        {2, 2, Multi},
    };
    for (const Case& c : cases) {
        auto controller = GWExportAnimationTransitionController::transitionControllerWithTransition(
            GWExportTransitionMake(c.start, c.end));
        Kind kind = None;
        // dynamic_cast also succeeds for a base class, so the order of these tests decides the
        // kind should one of the classes derive from another. A null controller fails all four and
        // stays None.
        if (dynamic_cast<GWSingleMultiAnimationTransitionController*>(controller.get())) kind = SingleMulti;
        else if (dynamic_cast<GWMultiAnimationTransitionController*>(controller.get())) kind = Multi;
        else if (dynamic_cast<GWSingleAnimationTransitionController*>(controller.get())) kind = Single;
        else if (dynamic_cast<GWOpenAnimationTransitionController*>(controller.get())) kind = Open;
        EXPECT_EQ(kind, c.kind) << c.start << " -> " << c.end;
    }
}

TEST(TransitionController, ScreenLookupsNeedBothScreens) {
    GWSingleMultiAnimationTransitionController controller;
    auto* open = new GWOpenViewController();
    controller.setStartVC(open);
    // With only the start screen set the lookups find nothing, not even the open screen that was
    // just given.
    EXPECT_TRUE(controller.allVCs().empty());
    EXPECT_EQ(controller.openVC(), nullptr);
    EXPECT_EQ(controller.singleVC(), nullptr);
    EXPECT_EQ(controller.multiVC(), nullptr);

    auto* single = GWExportSingleImageViewController::initWithOriginalImage();
    single->updateWithExportState(GWExportImageViewControllerState_Processing);
    controller.setEndVC(single);
    // The list holds the start screen first, then the end screen.
    EXPECT_EQ(controller.allVCs(), (std::vector<QObject*>{open, single}));
    EXPECT_EQ(controller.openVC(), open);
    EXPECT_EQ(controller.singleVC(), single);
    EXPECT_EQ(controller.multiVC(), nullptr);
    // Deleting one screen must empty the list again, although the other one is still alive: the
    // controller may not hand out a pointer to a screen that has gone. The test deletes both
    // screens itself, as the controller does not own them.
    delete open;
    EXPECT_TRUE(controller.allVCs().empty());
    delete single;
}

TEST(TransitionController, CancelResetsBeforeTheCallerHearsOfIt) {
    // (2, 1) cancels at once, without animation.
    GWSingleMultiAnimationTransitionController controller;
    // No screens are set here, so this way has to run without a start or end screen to look up.
    controller.makeTransition(GWExportTransitionMake(2, 1));
    int calls = 0;
    // The checks sit inside the handler because the order matters: a caller may start another
    // transition from here, and must then find the controller already reset and not in the middle
    // of a cancel.
    controller.cancelTransition([&](bool finished) {
        ++calls;
        EXPECT_TRUE(finished);
        EXPECT_EQ(controller.currentTransition(), kGWNoTransition);
        EXPECT_FALSE(controller.cancelling());
    });
    // No time is advanced before this line, so the handler has to run inside cancelTransition
    // itself.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(controller.isCancelling());  // nothing sets it
    // The single-to-gallery way ends without an animation of its own.
    int ends = 0;
    controller.endAnimationFromSingletoMultiModeWithCompletionHandler([&] { ++ends; });
    EXPECT_EQ(ends, 1);
    // An empty handler is allowed and must not be called.
    controller.endAnimationFromSingletoMultiModeWithCompletionHandler({});
}

TEST(TransitionGeometry, MiddleRectCentresTheSize) {
    // Each origin is half the difference of the sizes: (300 - 100) / 2 = 100 and (250 - 50) / 2 =
    // 100. A size larger than its area keeps the same centre and gets a negative origin, (100 -
    // 300) / 2 = -100, rather than being clamped to 0.
    EXPECT_EQ(GWMiddleRect({100, 50}, {300, 250}), QRectF(100, 100, 100, 50));
    EXPECT_EQ(GWMiddleRect({300, 250}, {100, 50}), QRectF(-100, -100, 300, 250));
}

// ---- the sprite canvas

// The canvas paints a full window of sprites (a rounded background, a scaled rounded picture,
// small cells) with the toolkit's thread pool held: it must not wait for it, and it must paint
// exactly what one unbanded pass paints.
TEST(SpriteCanvas, PaintsAFullWindowWithoutTheToolkitsThreadPoolAndAsOnePassWould) {
    GWSpriteCanvas canvas;
    canvas.resize(900, 700);
    GWSprite* background = canvas.addSprite("background", QRectF(10, 12, 870, 660));
    background->setBackgroundColor(QColor(40, 40, 44));
    background->setCornerRadius(6);
    QImage photo(424, 412, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x % 256, y % 256, (x ^ y) % 256));
    // The fractional origin puts the edges between pixels, and the 424 x 412 photo is stretched to
    // 850 x 620. Antialiased edges and smooth scaling are where separately painted bands would
    // most easily differ from a single pass.
    GWSprite* blurred = canvas.addSprite("blurred", QRectF(20.5, 30.25, 850, 620));
    blurred->setImage(photo);
    blurred->setCornerRadius(6);
    blurred->setOpacity(0.8);
    // Four columns 210 apart and three rows 200 apart: the last cell, i = 11, stands at (40 + 3 x
    // 210, 60 + 2 x 200) = (670, 460), still inside the background.
    for (int i = 0; i < 12; ++i) {
        GWSprite* cell = canvas.addSprite(QString("cell%1").arg(i), QRectF(40 + (i % 4) * 210, 60 + (i / 4) * 200, 198, 132));
        cell->setImage(photo.scaled(198, 132));
    }

    QImage banded(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents and DrawChildren alone paints no window background, so
    // both images are cleared first. Otherwise the pixels that no sprite covers could differ by
    // chance.
    banded.fill(Qt::transparent);

    EXPECT_TRUE(uitest::paintsWithoutThePool(
        [&] { canvas.render(&banded, QPoint(), QRegion(), QWidget::DrawChildren); }))
        << "the paint waited for the held pool";

    QImage onePass(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    onePass.fill(Qt::transparent);
    {
        // The reference calls paintSprites directly with one painter over the whole canvas. The
        // inner block ends the painter before the pixels are read, and the two hints match smooth
        // drawing, without which the comparison below could not be exact.
        QPainter p(&onePass);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        canvas.paintSprites(p, QRectF(QPointF(0, 0), QSizeF(canvas.size())));
    }
    // Counts differing pixels instead of checking each one, so that a broken paint gives one
    // failure with a number and not up to 630,000 messages.
    int differing = 0;
    for (int y = 0; y < banded.height(); ++y)
        for (int x = 0; x < banded.width(); ++x) differing += banded.pixel(x, y) != onePass.pixel(x, y);
    EXPECT_EQ(differing, 0);
}

// A sprite that moves or fades draws its picture as made once for its size, copied to whole
// device pixels (a frame costs a copy, not a scaling); one that changes size from paint to paint
// is drawn straight, and a picture is made again once its size holds.
TEST(SpriteCanvas, AMovingOrFadingSpriteDrawsThePictureMadeOnceForItsSize) {
    GWSpriteCanvas canvas;
    canvas.resize(400, 300);
    // The pattern is as large as the sprite's frame, so the first paint needs no scaling, and
    // neighbouring pixels differ, so that a shift by a single pixel shows up in the comparison.
    QImage pattern(100, 80, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < pattern.height(); ++y)
        for (int x = 0; x < pattern.width(); ++x) pattern.setPixel(x, y, qRgb(x * 2, y * 3, (x * y) % 256));
    // The origin (10.3, 20.6) rounds to the whole pixel (10, 21), which is where the comparison
    // below looks for the picture's first pixel.
    GWSprite* cell = canvas.addSprite("cell", QRectF(10.3, 20.6, 100, 80));
    cell->setContentMode(GWSpriteContentMode::AspectFit);
    cell->setImage(pattern);
    auto paint = [&] {  // through the canvas's own paint, as the window draws it
        QImage out(canvas.size(), QImage::Format_ARGB32_Premultiplied);
        // Black as the backdrop makes the later half-faded colours easy to work out: the picture's
        // share is then the whole result.
        out.fill(Qt::black);
        canvas.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
        return out;
    };

    // At its own size: the picture's pixels at the rounded corner (10, 21), exactly.
    QImage shown = paint();
    int differing = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) differing += shown.pixel(10 + x, 21 + y) != pattern.pixel(x, y);
    EXPECT_EQ(differing, 0);
    // The key identifies the scaled picture the sprite keeps, and 0 would mean that it keeps none.
    // Comparing keys shows whether a picture was made again, which the pixels alone could not
    // tell.
    const qint64 first = cell->keptPictureKey();
    EXPECT_NE(first, 0);

    // Moved and half faded over black: each channel halved (within a level), the same picture.
    cell->setFrame(QRectF(200.7, 150.2, 100, 80));
    cell->setOpacity(0.5);
    shown = paint();
    // The frame's origin (200.7, 150.2) rounds to (201, 150). At opacity 0.5 over black a red of
    // 198 becomes 99. Odd values such as 237 may round either way, hence the one level allowed.
    int worst = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) {
            const QRgb got = shown.pixel(201 + x, 150 + y), want = pattern.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(got) - qRed(want) / 2), std::abs(qGreen(got) - qGreen(want) / 2),
                              std::abs(qBlue(got) - qBlue(want) / 2)});
        }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(cell->keptPictureKey(), first) << "the picture was made again for a move";

    // Growing paint after paint: drawn straight, no picture made for each size.
    cell->setOpacity(1);
    // The sizes are 120 x 96, 140 x 112 and 160 x 128, a new one for each paint. The unchanged key
    // shows that the picture made for 100 x 80 is kept meanwhile and not replaced at each step.
    for (int step = 1; step <= 3; ++step) {
        cell->setFrame(QRectF(150, 100, 100 + 20 * step, 80 + 16 * step));
        shown = paint();
        EXPECT_EQ(cell->keptPictureKey(), first) << "step " << step;
    }
    // The middle of the grown sprite shows the middle of the pattern.
    const QRgb middle = shown.pixel(150 + 80, 100 + 64), want = pattern.pixel(50, 40);
    // At the pattern's (50, 40) red is 100 and green 120, changing by only 2 and 3 a pixel, so a
    // small sampling difference stays within 8. Blue is left out because it jumps by 40 or 50
    // between neighbours there and wraps at 256.
    EXPECT_LE(std::abs(qRed(middle) - qRed(want)) + std::abs(qGreen(middle) - qGreen(want)), 8);
    // Its size held: a picture of that size from the next paint on.
    paint();
    EXPECT_NE(cell->keptPictureKey(), first);
}

// A picture's own scale about the frame's centre and its move, under the sprite's own scale:
// a blue picture with a red band across its middle fifth, in a 100 x 100 frame centred at 100.
TEST(SpriteCanvas, APicturesScaleAndMoveAreAboutTheFramesCentre) {
    GWSpriteCanvas canvas;
    canvas.resize(200, 200);
    // The band fills columns 40 to 59 over the full height, so a vertical move leaves row 100 red
    // in the same columns, and the two horizontal edges alone show the scale and the move.
    QImage band(100, 100, QImage::Format_ARGB32_Premultiplied);
    band.fill(Qt::blue);
    for (int y = 0; y < 100; ++y)
        for (int x = 40; x < 60; ++x) band.setPixel(x, y, qRgb(255, 0, 0));
    GWSprite* sprite = canvas.addSprite("picture", QRectF(50, 50, 100, 100));
    sprite->setImage(band);
    // Where the red band starts and ends along the middle row.
    auto redBand = [&] {
        QImage out(canvas.size(), QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::black);
        canvas.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
        // Returns the first red column and the first column after the band, so end - start is the
        // band's width. Both scans stop at the image's edge, and a picture without red gives start
        // = end = 200.
        int start = 0;
        while (start < out.width() && qRed(out.pixel(start, 100)) < 128) ++start;
        int end = start;
        while (end < out.width() && qRed(out.pixel(end, 100)) >= 128) ++end;
        return std::make_pair(start, end);
    };
    // A picture column px lands at 100 + ((px - 50) x scale + offset) x the sprite's scale.
    const struct {
        double scale;
        QPointF offset;
        double spriteScale;
        int start, end;
    } cases[] = {
        {1, {0, 0}, 1, 90, 110},      {2, {0, 0}, 1, 80, 120},   {2, {30, 0}, 1, 110, 150},
        {1.5, {-20, 10}, 1, 65, 95}, {2, {20, 0}, 1.5, 100, 160},
    };
    // For scale 2, offset 20 and sprite scale 1.5, column 40 lands at 100 + ((40 - 50) x 2 + 20) x
    // 1.5 = 100 and column 60 at 100 + ((60 - 50) x 2 + 20) x 1.5 = 160. The offset is thus not
    // multiplied by the picture's own scale, but it is by the sprite's.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.scale << " " << c.offset.x() << " " << c.spriteScale);
        // The one sprite serves all the cases, so each case sets all three values and nothing is
        // left over from the case before.
        sprite->setContentScale(c.scale);
        sprite->setContentOffset(c.offset);
        sprite->setScale(c.spriteScale);
        const auto [start, end] = redBand();
        EXPECT_NEAR(start, c.start, 1);
        EXPECT_NEAR(end, c.end, 1);
    }
}

// The regions of the paints a widget receives.
struct PaintedRegion : QObject {
    // The union over all paints since the filter was installed, so it does not matter whether a
    // change arrives as one paint event or as several.
    QRegion painted;
    // Returning false passes the event on, so the widget still paints and the window can be
    // examined afterwards.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
};

// A change to one sprite draws the canvas again only where the sprite stood and where it stands
// (its antialiased edge included), and the window then shows the sprite there and only there.
TEST(SpriteCanvas, AChangeRepaintsOnlyWhereTheSpriteStoodAndStands) {
    // The sprite covers 100.5 to 220.5 across and 80.25 to 170.25 down. Rounded outwards that is
    // 100 to 221 and 80 to 171, and one pixel more on each side gives (99, 79, 123, 93).
    const QRectF start(100.5, 80.25, 120, 90);
    // Aligned outwards, one pixel more on each side.
    const QRect stood(99, 79, 123, 93);
    struct Case {
        const char* what;
        std::function<void(GWSpriteCanvas&, GWSprite*)> change;
        QRect stands;  // empty: the sprite no longer shows
    };
    // In the scaled case the edges are 70.5 to 250.5 and 57.75 to 192.75. Rounded outwards and
    // widened by one pixel, as for the starting place, they give (69, 56, 183, 138).
    const Case cases[] = {
        {"moved", [](GWSpriteCanvas&, GWSprite* s) { s->setFrame(QRectF(400.5, 300.25, 120, 90)); }, QRect(399, 299, 123, 93)},
        // 180 x 135 about the centre (160.5, 125.25).
        {"scaled", [](GWSpriteCanvas&, GWSprite* s) { s->setScale(1.5); }, QRect(69, 56, 183, 138)},
        {"recoloured", [](GWSpriteCanvas&, GWSprite* s) { s->setBackgroundColor(QColor(20, 160, 40)); }, stood},
        {"faded", [](GWSpriteCanvas&, GWSprite* s) { s->setOpacity(0); }, {}},
        {"hidden", [](GWSpriteCanvas&, GWSprite* s) { s->setHidden(true); }, {}},
        {"removed", [](GWSpriteCanvas& c, GWSprite* s) { c.removeSprite(s); }, {}},
    };
    for (const Case& c : cases) {
        // Each case gets its own window, so a sprite hidden, moved or removed by one case cannot
        // affect the region the next one expects.
        QWidget* host = uitest::makeWindow(800, 600);
        auto* canvas = new GWSpriteCanvas(host);
        canvas->setGeometry(host->rect());
        canvas->show();
        GWSprite* other = canvas->addSprite("other", QRectF(600, 40, 150, 100));
        other->setBackgroundColor(QColor(30, 30, 200));
        GWSprite* sprite = canvas->addSprite("moving", start);
        sprite->setBackgroundColor(QColor(200, 30, 30));
        sprite->setCornerRadius(6);
        // Lets the first paint of the whole canvas pass before the filter goes in. Otherwise that
        // paint would be counted and the region would cover the full window.
        uitest::advance(32);
        PaintedRegion paints;
        canvas->installEventFilter(&paints);
        c.change(*canvas, sprite);
        uitest::advance(32);
        canvas->removeEventFilter(&paints);

        // An empty rectangle adds nothing to a region, so a sprite that vanishes is expected to
        // repaint only the place where it stood.
        const QRegion expected = QRegion(stood) + QRegion(c.stands);
        EXPECT_EQ(paints.painted, expected) << c.what;
        // What the window shows after the partial repaint.
        const QImage shown = host->screen()->grabWindow(host->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(shown.isNull()) << c.what;
        // Ten pixels are taken off each side to keep away from the rounded corners and soft edges.
        // A vanished sprite's rectangle stays empty, and both points are then expected to show the
        // white background.
        const QRect now = c.stands.adjusted(10, 10, -10, -10);
        for (const QPoint at : {stood.center(), now.center()}) {
            const bool inside = !now.isEmpty() && now.contains(at);
            const QColor colour = shown.pixelColor(at);
            // The old centre is white after the move but still inside the sprite after the
            // scaling, so the expected colour follows from where the sprite stands now. The name
            // is compared as a std::string because comparing two char pointers would compare
            // addresses.
            EXPECT_EQ(colour, inside ? (c.what == std::string("recoloured") ? QColor(20, 160, 40) : QColor(200, 30, 30))
                                     : QColor(Qt::white))
                << c.what << " at " << at.x() << "," << at.y();
        }
        // The point (675, 90) is the centre of the other sprite, which lies outside the regions of
        // all six cases and so has to survive a repaint it takes no part in.
        EXPECT_EQ(shown.pixelColor(675, 90), QColor(30, 30, 200)) << c.what << ": the other sprite stays";
        // The canvas is a child of the window and is deleted with it.
        delete host;
    }
}

// ---- single photo <-> gallery on a bare stage

class FirstCellDelegate : public QObject, public GWSingleAnimationDelegate {
public:
    // Lets a test play a delegate that cannot name a cell, which the controller has to ask about
    // before it requests the rectangle.
    bool answersGalleryFirstCellRect() const override { return answers; }
    QRectF exportAnimationTransitionCalculateGalleryFirstCellRect(GWExportAnimationTransitionController*) override {
        return cell;
    }
    bool answers = true;
    QRectF cell;  // bottom-up in the overlay
};

// Runs the controller for single photo and gallery by itself on an 800 x 600 overlay. The single
// photo is the start screen and the gallery the end screen in all the tests, including those that
// go from 2 to 1: the direction comes from the pair given to makeTransition, not from which screen
// was set first.
class SingleMultiStage : public ::testing::Test {
protected:
    void SetUp() override {
        host = uitest::makeWindow(800, 600);
        single = GWExportSingleImageViewController::initWithOriginalImage();
        // As the window shows it: processing, its loading dots in place.
        single->updateWithExportState(GWExportImageViewControllerState_Processing);
        gallery = new GWGalleryViewController();
        controller.setStartVC(single);
        controller.setEndVC(gallery);
        controller.setDelegate(&delegate);
        GWTransitionOverlay* overlay = controller.view();
        overlay->setParent(host);
        overlay->setGeometry(host->rect());
        overlay->show();
        delegate.cell = QRectF(100, 50, 200, 150);
    }
    void TearDown() override {
        // Lets animations still under way end while their screens exist. The screens are then
        // deleted before the host, since a Qt parent deletes the children it still holds and the
        // screens would otherwise be deleted twice.
        uitest::advance(1000);
        delete gallery;
        delete single;
        delete host;
    }
    QRectF frame() const { return controller.singleFullView()->frame(); }
    double alpha() const { return controller.singleFullView()->opacity(); }

    QWidget* host = nullptr;
    GWExportSingleImageViewController* single = nullptr;
    GWGalleryViewController* gallery = nullptr;
    FirstCellDelegate delegate;
    GWSingleMultiAnimationTransitionController controller;
    // The cell (100, 50, 200, 150) bottom-up in a 600-high overlay is 400 from the top.
    const QRectF cellFrame{100, 400, 200, 150};
    const QRectF fullFrame{0, 0, 800, 600};
};

TEST_F(SingleMultiStage, ShrinksIntoTheFirstCellWhileTheScreenFades) {
    int completions = 0;
    controller.makeTransition(GWExportTransitionMake(1, 2), [&](bool finished) {
        EXPECT_TRUE(finished);
        ++completions;
    });
    // No time has passed yet: makeTransition itself must put the picture in its starting place, or
    // one frame of something else would show before the animation begins.
    EXPECT_EQ(frame(), fullFrame);
    EXPECT_EQ(alpha(), 1.0);
    EXPECT_TRUE(controller.isAnimating());
    // The gallery's own view is put on the stage, not a picture of it, and it shows from the start
    // while the photo shrinks over it.
    EXPECT_EQ(controller.multiView(), gallery->view());
    EXPECT_TRUE(gallery->view()->isVisibleTo(host));

    uitest::advance(150);
    // The expected frame is (50, 200, 500, 375). The width loses 600 pixels in 300 ms, about 2 a
    // millisecond, so the tolerance covers roughly one millisecond.
    expectRectNear(frame(), mix(fullFrame, cellFrame, kHalf), 2.5, "halfway");
    EXPECT_NEAR(alpha(), 1 - kHalf, 0.02);
    // 350 ms have now passed of an animation of 300, so the end values are compared exactly and
    // the completion has to have been reported once.
    uitest::advance(200);
    EXPECT_EQ(frame(), cellFrame);
    EXPECT_EQ(alpha(), 0.0);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(controller.isAnimating());
}

TEST_F(SingleMultiStage, CancelDuringTheShrinkSnapsToTheCellAndGrowsBackReportingOnce) {
    int transitionCompletions = 0, cancelCompletions = 0;
    controller.makeTransition(GWExportTransitionMake(1, 2), [&](bool) { ++transitionCompletions; });
    uitest::advance(100);
    controller.cancelTransition([&](bool) { ++cancelCompletions; });
    // Cancelling does not turn round from where the shrink stood at 100 ms. It jumps to the
    // shrink's end and grows back from the cell.
    EXPECT_EQ(frame(), cellFrame);
    EXPECT_EQ(alpha(), 0.0);
    // Both the interrupted shrink and the new growth still have an end to come. The count has to
    // include both, or the first of them to end would look like the end of the whole transition.
    EXPECT_EQ(controller.animCount(), 2);
    // At 350 ms the shrink's 300 are over, while the growth that began at 100 runs until 400.
    uitest::advance(250);  // the shrink's time runs out first: it reports nothing
    // The sum covers both handlers: neither may have been called while the growth is still
    // running.
    EXPECT_EQ(transitionCompletions + cancelCompletions, 0);
    EXPECT_TRUE(controller.isAnimating());
    uitest::advance(200);
    EXPECT_EQ(frame(), fullFrame);
    EXPECT_EQ(alpha(), 1.0);
    EXPECT_EQ(cancelCompletions, 1);
    EXPECT_EQ(transitionCompletions, 0);
    EXPECT_EQ(controller.currentTransition(), kGWNoTransition);

    // The next drag runs the same controller again on a stage built anew.
    QWidget* firstContainer = controller.multiViewContainer();
    controller.makeTransition(GWExportTransitionMake(1, 2), [&](bool) { ++transitionCompletions; });
    // The old container is compared by address only and never used, as it need not exist any more.
    // The gallery's view has to move into the new one, or it would stay behind on the old stage.
    EXPECT_NE(controller.multiViewContainer(), firstContainer);
    EXPECT_EQ(gallery->view()->parentWidget(), controller.multiViewContainer());
    uitest::advance(400);
    EXPECT_EQ(frame(), cellFrame);
    EXPECT_EQ(transitionCompletions, 1);
}

TEST_F(SingleMultiStage, WithoutACellTheFrameEndsEmptyAtTheLowerLeftCorner) {
    delegate.answers = false;
    controller.makeTransition(GWExportTransitionMake(1, 2));
    uitest::advance(400);
    // Without an answer the cell is an empty rectangle at the bottom-up origin. Turned over in an
    // overlay 600 high, its top is 600 - 0 - 0 = 600.
    EXPECT_EQ(frame(), QRectF(0, 600, 0, 0));
}

TEST_F(SingleMultiStage, TowardsTheSinglePhotoTheScreenGrowsOutOfTheCell) {
    bool done = false;
    controller.makeTransition(GWExportTransitionMake(2, 1), [&](bool) { done = true; });
    // The reverse way starts at once where the shrink ends: in the cell and fully transparent.
    EXPECT_EQ(frame(), cellFrame);
    EXPECT_EQ(alpha(), 0.0);
    uitest::advance(150);
    expectRectNear(frame(), mix(cellFrame, fullFrame, kHalf), 2.5, "halfway");
    uitest::advance(200);
    EXPECT_EQ(frame(), fullFrame);
    EXPECT_EQ(alpha(), 1.0);
    EXPECT_TRUE(done);
}

// ---- the window controller's transitions

class WindowTransitions : public ::testing::Test {
protected:
    // The photos are written once for the suite, since the tests only read them. path() depends on
    // the directory made here and cannot be called before this has run.
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) testing::writePhoto(path(name), 1200, 800);
    }
    static void TearDownTestSuite() { delete dir; }
    static std::string path(const char* name) { return dir->filePath(name).toStdString(); }

    // The signal is connected last, so presented holds only the screens that come after the first
    // showing of the window.
    void SetUp() override {
        controller = std::make_unique<GWGlintwellWindowController>();
        controller->showWindow();
        uitest::advance(100);
        connect();
    }
    // The order matters: a running transition gets time to end, then the window controller goes,
    // then the app's background work comes to rest, and only then is the shared list of paths
    // emptied. Photos left in it would be there when the next test's window opens.
    void TearDown() override {
        uitest::advance(2000);
        controller.reset();
        windowtest::quiesce(GWApp::instance());
        GWApp::sourceManager()->setImagesPaths({});
    }
    // The connection belongs to the present window controller and goes with it. A test that makes
    // another controller has to call this again if it wants presented filled.
    void connect() {
        QObject::connect(controller.get(), &GWGlintwellWindowController::screenPresented,
                         [this](int64_t mode) { presented.push_back(mode); });
    }
    GWExportAnimationTransitionController* transition() const {
        return controller->animationHelper() ? controller->animationHelper()->transitionVC() : nullptr;
    }
    // Gives null both when no transition runs and when the canvas has no sprite of that name, so
    // it can be polled in advanceUntil. The pointer is good only while the transition lives; a
    // test that needs a frame later has to copy it first.
    GWSprite* sprite(const char* name) const {
        return transition() ? transition()->canvas()->sprite(name) : nullptr;
    }
    // The window controller drops its helper when a transition is complete, which makes a null
    // helper the sign of the end. That does not hold after a drag has left the single photo, where
    // the helper is kept; such tests advance by a fixed time.
    bool settleUntilNoTransition() {
        return uitest::advanceUntil([this] { return controller->animationHelper() == nullptr; }, 5000);
    }
    // After a transition: the container holds the current screen alone, in place.
    void expectOnlyTheCurrentScreenShows() {
        // Looks only at the container's direct children that are visible. An overlay or an old
        // screen left behind would make the list longer, even if it lay out of sight behind the
        // current screen.
        QWidget* container = controller->window()->vcContainer();
        std::vector<QWidget*> shown;
        for (QWidget* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisible()) shown.push_back(child);
        EXPECT_EQ(shown, std::vector<QWidget*>{controller->currentVC()});
        // An ASSERT in a helper returns from the helper alone, so the calling test goes on after
        // it.
        ASSERT_NE(controller->currentVC(), nullptr);
        EXPECT_EQ(controller->currentVC()->geometry(), container->rect());
    }

    static inline QTemporaryDir* dir = nullptr;
    // Takes the place of the app's presenter during a test and keeps the open panel's callback in
    // pendingOpen, so a test can answer the panel itself.
    testing::PresenterScope presenter;
    std::unique_ptr<GWGlintwellWindowController> controller;
    // The modes in the order they were reported. Comparing the whole list also catches a screen
    // that is presented twice.
    std::vector<int64_t> presented;
};

TEST_F(WindowTransitions, OnePhotoGrowsTheOpenScreenIntoTheSinglePhoto) {
    GWGlintwellWindow* window = controller->window();
    const QRect before = window->geometry();
    ASSERT_EQ(before.size(), QSize(452, 440));
    windowtest::dropAndCheck(*controller, {path("a.jpg")});
    // The window has its final size before anything moves, around the same centre.
    ASSERT_NE(transition(), nullptr);
    const QRect after = window->geometry();
    EXPECT_NE(after.size(), before.size());
    EXPECT_NEAR(after.center().x(), before.center().x(), 1);
    EXPECT_NEAR(after.center().y(), before.center().y(), 1);
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_Open);  // until the transition completes

    const double W = after.width(), H = after.height();
    GWSprite* background = sprite(GWOpenAnimationTransitionController::kBackgroundSprite);
    GWSprite* controls = sprite(GWOpenAnimationTransitionController::kControlsSprite);
    GWSprite* button = sprite(GWOpenAnimationTransitionController::kOpenButtonSprite);
    GWSprite* blurred = sprite(GWOpenAnimationTransitionController::kBlurredSprite);
    ASSERT_TRUE(background && controls && button && blurred);
    // The open screen's old size, centred in the new window. As the window grew around its own
    // centre, the background starts exactly where the screen stood and nothing seems to jump.
    const QRectF initial = GWMiddleRect(QSizeF(452, 440), QSizeF(W, H));
    EXPECT_EQ(background->frame(), initial);
    EXPECT_EQ(controls->opacity(), 1.0);
    // A drop showed the preview already: its opacity is not animated.
    EXPECT_FALSE(blurred->animationKeys().contains("blurredContentsOpacity"));
    // The button's size stays the same, so following its top left corner is enough. It ends 11
    // points in from the right and lower edges.
    const QPointF buttonStart = button->frame().topLeft();
    const QPointF buttonEnd(W - button->frame().width() - 11, H - button->frame().height() - 11);

    uitest::advance(150);
    expectRectNear(background->frame(), mix(initial, QRectF(0, 0, W, H), kHalf), 3, "half-grown area");
    EXPECT_NEAR(controls->opacity(), 1 - kHalf, 0.03);
    EXPECT_NEAR(button->frame().x(), buttonStart.x() + (buttonEnd.x() - buttonStart.x()) * kHalf, 3);
    // The colour is on its way to black and must stay neutral, so red and green have to agree in
    // between as well.
    EXPECT_NEAR(background->backgroundColor().redF(), background->backgroundColor().greenF(), 1e-6);

    // Together with the 150 ms before this makes 310, just past the growth's 300. The transition
    // as a whole goes on with the end screen's fade, which is why the mode is checked only after
    // settling.
    uitest::advance(160);
    EXPECT_EQ(background->frame(), QRectF(0, 0, W, H));
    EXPECT_EQ(background->backgroundColor(), QColor(Qt::black));
    EXPECT_EQ(button->frame().topLeft(), buttonEnd);
    EXPECT_EQ(controls->opacity(), 0.0);

    ASSERT_TRUE(settleUntilNoTransition());
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_SingleView);
    EXPECT_NE(qobject_cast<GWExportSingleImageViewController*>(controller->currentVC()), nullptr);
    EXPECT_EQ(presented, std::vector<int64_t>{GWExportViewMode_SingleView});
    uitest::advance(50);  // the dropped helper goes on the next turn, its clean-up done
    expectOnlyTheCurrentScreenShows();
    EXPECT_TRUE(window->titlebarContainer()->isVisible());
}

// A JPEG of 1200 x 800 pixels of one colour.
void writeEvenPhoto(const std::string& file, QRgb colour) {
    std::vector<uint8_t> rgb(size_t(1200) * 800 * 3);
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = uint8_t(qRed(colour)), rgb[i + 1] = uint8_t(qGreen(colour)), rgb[i + 2] = uint8_t(qBlue(colour));
    auto image = imageFromBitmapRGB(rgb.data(), 1200, 800);
    ASSERT_TRUE(image);
    std::string why;
    const auto bytes = encodeJPEG(*image, 90, why);
    ASSERT_FALSE(bytes.empty()) << why;
    // The result holds a value when writing failed, so an empty one means success.
    ASSERT_FALSE(writeFileAtomically(file, bytes).has_value());
}

// The transition's end: the title bar comes back (with its import-more button towards the
// gallery) and the end screen fades in over the grown open screen. The open button stays where
// its glide ended and nothing else is added to the picture.
TEST_F(WindowTransitions, TheTitleBarComesBackAndTheEndScreenFadesInOverTheMovedControls) {
    for (const std::vector<std::string>& photos :
         {std::vector<std::string>{path("a.jpg")}, std::vector<std::string>{path("a.jpg"), path("b.jpg")}}) {
        SCOPED_TRACE(photos.size());
        const bool gallery = photos.size() > 1;
        // The first round ends with the single photo showing. The second needs a window on the
        // open screen again, with the earlier work at rest and the shared paths emptied, or its
        // two photos would be added to the one already there.
        if (gallery) {
            controller.reset();
            windowtest::quiesce(GWApp::instance());
            GWApp::sourceManager()->setImagesPaths({});
            controller = std::make_unique<GWGlintwellWindowController>();
            controller->showWindow();
            uitest::advance(100);
        }
        windowtest::dropAndCheck(*controller, photos);
        // The end screen's sprite is added when the growth and the springs are over. Waiting for
        // it finds the first moment of the fade without relying on how long the springs take.
        ASSERT_TRUE(uitest::advanceUntil(
            [this] { return sprite(GWOpenAnimationTransitionController::kEndScreenSprite) != nullptr; }, 5000));
        GWSprite* end = sprite(GWOpenAnimationTransitionController::kEndScreenSprite);
        GWSprite* button = sprite(GWOpenAnimationTransitionController::kOpenButtonSprite);
        ASSERT_TRUE(end && button);
        const QSizeF window(controller->window()->size());
        EXPECT_EQ(end->frame(), QRectF(QPointF(0, 0), window));
        // Sprites are painted in the order of the list, so the last one lies on top.
        EXPECT_EQ(transition()->canvas()->sprites().back(), end);  // over everything else
        for (GWSprite* s : transition()->canvas()->sprites()) {
            const QString name = s->name();
            EXPECT_TRUE(name == GWOpenAnimationTransitionController::kBackgroundSprite ||
                        name == GWOpenAnimationTransitionController::kBlurredSprite ||
                        name == GWOpenAnimationTransitionController::kOpenButtonSprite ||
                        name == GWOpenAnimationTransitionController::kControlsSprite ||
                        name == GWOpenAnimationTransitionController::kTitleBarButtonsSprite ||
                        name == GWOpenAnimationTransitionController::kLogoSprite ||
                        name == GWOpenAnimationTransitionController::kEndScreenSprite ||
                        name.startsWith(GWOpenAnimationTransitionController::kCellSpritePrefix))
                << name.toStdString();
        }
        // The open button as its glide left it: 11 points in from the lower right corner.
        const QRectF buttonFrame = button->frame();
        EXPECT_EQ(buttonFrame.bottomRight(), QPointF(window.width() - 11, window.height() - 11));
        // The title bar is back, with its import-more button exactly towards the gallery.
        QWidget* importMore = controller->window()->animatableViews()[kGWGalleryViewControllerCollectionViewKey];
        ASSERT_NE(importMore, nullptr);
        EXPECT_TRUE(controller->window()->titlebarContainer()->isVisible());
        EXPECT_EQ(importMore->isVisibleTo(controller->window()), gallery);

        // The sprite was found as soon as it came, so its fade has not moved yet. Half of the
        // duration later it stands at one half.
        EXPECT_EQ(end->opacity(), 0.0);
        uitest::advance(GWOpenAnimationTransitionController::kDurationMs / 2);
        EXPECT_NEAR(end->opacity(), kHalf, 0.05);
        EXPECT_EQ(button->frame(), buttonFrame);
        EXPECT_EQ(button->opacity(), 1.0);
        // No animation may be left on the button: a fade or a move of its own would show through
        // the half-transparent end screen.
        EXPECT_EQ(button->animationKeys(), QStringList());

        ASSERT_TRUE(settleUntilNoTransition());
        EXPECT_EQ(controller->currentMode(), gallery ? GWExportViewMode_MultipleView : GWExportViewMode_SingleView);
    }
}

// The preview is made by the image manager's workers, converted for the screen on another
// and delivered on the main queue, which here runs only when drained.
bool deliverPreview(GWBlurredMovableImageView* preview) {
    auto manager = GWApp::processManager();
    // One pass through the stages may queue more work for an earlier one, so the passes repeat
    // until the preview has its image. After 20 without one the function gives false and the
    // caller's ASSERT reports it.
    for (int round = 0; round < 20 && preview->image().isNull(); ++round) {
        // The waits follow the picture's way: the request, the manager's entity and processing
        // queues, its own queue, the conversions for the screen, and last the main queue. The
        // empty blocks wait their turn behind what was queued before them. Draining the main queue
        // earlier would find nothing to deliver.
        screenRequestsQueue().sync([] {});
        manager->stores().entityQueue->waitUntilAllOperationsAreFinished(std::chrono::seconds(60));
        manager->ipQueue().waitUntilAllOperationsAreFinished(std::chrono::seconds(60));
        GWIManager::iManagerQueue().sync([] {});
        // Sleeps in real time, as the conversions run on real threads that uitest::advance does
        // not move. The bound of 60,000 rounds of 1 ms keeps a stuck conversion from hanging the
        // test.
        for (int i = 0; i < 60000 && uiImageConversionsInFlight() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mainQueue().drain();
    }
    return !preview->image().isNull();
}

TEST_F(WindowTransitions, TheDragsPreviewGrowsWithTheDropArea) {
    // A photo of one strong colour: its (darkened) blurred preview keeps the hue, the grey drop area has none.
    const std::string red = dir->filePath("red.jpg").toStdString();
    ASSERT_NO_FATAL_FAILURE(writeEvenPhoto(red, qRgb(220, 30, 30)));
    // A grey area has equal red and green, so the margin of 40 tells the photo's picture from the
    // plain drop area even after blurring and darkening.
    auto expectThePhotosColour = [](const GWSprite* sprite, const char* what) {
        const QImage picture = sprite->pixmap().toImage();
        ASSERT_FALSE(picture.isNull()) << what;
        // Across the area (away from its rounded corners) the picture is the photo's hue, opaque.
        for (const QPointF at : {QPointF(0.5, 0.5), QPointF(0.1, 0.2), QPointF(0.9, 0.8)}) {
            const QColor c =
                picture.pixelColor(int(at.x() * (picture.width() - 1)), int(at.y() * (picture.height() - 1)));
            EXPECT_EQ(c.alpha(), 255) << what << " " << at.x() << "," << at.y();
            EXPECT_GT(c.red(), c.green() + 40) << what << " " << at.x() << "," << at.y() << " " << qPrintable(c.name());
        }
    };

    // The preview can arrive on either side of the drop. In the first round the transition starts
    // with the picture; in the second it starts without one and has to take it over while running.
    for (const bool arrivedBeforeTheDrop : {true, false}) {
        const char* what = arrivedBeforeTheDrop ? "preview shown before the drop" : "preview made after the drop";
        if (!arrivedBeforeTheDrop) {
            ASSERT_TRUE(settleUntilNoTransition());
            controller.reset();
            GWApp::sourceManager()->setImagesPaths({});
            controller = std::make_unique<GWGlintwellWindowController>();
            controller->showWindow();
            uitest::advance(100);
        }
        // A preview already made would come from the cache at once: the second case asks for another file's.
        const std::string photo = arrivedBeforeTheDrop ? red : dir->filePath("red-late.jpg").toStdString();
        if (!arrivedBeforeTheDrop) {
            ASSERT_TRUE(std::filesystem::copy_file(red, photo)) << what;
        }
        auto* open = qobject_cast<GWOpenViewController*>(controller->currentVC());
        ASSERT_NE(open, nullptr) << what;
        GWBlurredMovableImageView* preview = open->mainView()->springView()->blurredView();
        // The drag hovers: the preview is asked for and drifts with the pointer.
        open->updateBlurredImageWithURL(QUrl::fromLocalFile(QString::fromStdString(photo)));
        // The point (226, 220) is the middle of the 452 x 440 window.
        open->handleDragDidMoveWhileDragging(QPointF(226, 220));
        if (arrivedBeforeTheDrop) {
            ASSERT_TRUE(deliverPreview(preview)) << what;
            // Gives the preview time to fade in fully, since the next check and the transition's
            // start both expect an opacity of 1.
            uitest::advance(500);
            ASSERT_EQ(preview->alphaValue(), 1.0) << what;
        } else {
            // The main queue has not been drained since the request, so the preview cannot have
            // arrived, however fast the workers were.
            ASSERT_TRUE(preview->image().isNull()) << what;
        }

        windowtest::dropAndCheck(*controller, {photo});
        GWSprite* blurred = sprite(GWOpenAnimationTransitionController::kBlurredSprite);
        ASSERT_NE(blurred, nullptr) << what;
        // A drop of one photo counts the preview as shown, even if its image is still to come. A
        // late picture therefore appears at full strength and does not fade in.
        EXPECT_EQ(blurred->contentOpacity(), 1.0) << what;
        if (!arrivedBeforeTheDrop) {
            // Nothing is advanced in this step: the delivery alone has to put the picture into the
            // sprite of the running transition.
            ASSERT_TRUE(deliverPreview(preview)) << what;
        }
        expectThePhotosColour(blurred, what);
    }
    ASSERT_TRUE(settleUntilNoTransition());
}

// The preview enters the transition as the drag left it, enlarged and drifted with the pointer,
// and comes to rest filling the window about its centre as the area grows.
TEST_F(WindowTransitions, ThePreviewsEnlargementAndDriftEndAsItGrows) {
    auto* open = qobject_cast<GWOpenViewController*>(controller->currentVC());
    ASSERT_NE(open, nullptr);
    GWBlurredMovableImageView* preview = open->mainView()->springView()->blurredView();
    open->updateBlurredImageWithURL(QUrl::fromLocalFile(QString::fromStdString(path("a.jpg"))));
    ASSERT_TRUE(deliverPreview(preview));
    uitest::advance(500);
    // The pointer is 174 to the right of the middle (226, 220) and 100 away from it vertically, so
    // the preview drifts in both directions and both parts of the move are tested.
    open->handleDragDidMoveWhileDragging(QPointF(400, 120));
    windowtest::dropAndCheck(*controller, {path("a.jpg")});
    GWSprite* blurred = sprite(GWOpenAnimationTransitionController::kBlurredSprite);
    ASSERT_NE(blurred, nullptr);
    // The preview keeps its enlargement and offset apart from its content scale. The sprite has
    // only one scale and one offset, so each is multiplied by the content scale to compare.
    const double enlarged = preview->imageScale() * preview->contentScale();
    const QPointF drift = preview->contentOffset() * preview->contentScale();
    // Guards the test itself: with no enlargement or no drift there would be nothing to animate
    // and the checks below would pass without meaning.
    ASSERT_GT(enlarged, 1.0);
    ASSERT_FALSE(drift.isNull());
    EXPECT_DOUBLE_EQ(blurred->contentScale(), enlarged);
    EXPECT_EQ(blurred->contentOffset(), drift);
    EXPECT_TRUE(blurred->animationKeys().contains("blurredContentsTransform"));
    EXPECT_TRUE(blurred->animationKeys().contains("blurredContentsPosition"));

    uitest::advance(GWOpenAnimationTransitionController::kDurationMs / 2);
    // The way left to go is from the enlargement to 1, so an enlargement of 1.2 would read 1.1 at
    // half time. The offset goes to 0, so half of the drift remains.
    EXPECT_NEAR(blurred->contentScale(), enlarged + (1 - enlarged) * kHalf, 0.03);
    EXPECT_NEAR(blurred->contentOffset().x(), drift.x() * (1 - kHalf), 1.5);
    EXPECT_NEAR(blurred->contentOffset().y(), drift.y() * (1 - kHalf), 1.5);
    uitest::advance(GWOpenAnimationTransitionController::kDurationMs / 2 + 20);
    EXPECT_EQ(blurred->contentScale(), 1.0);
    EXPECT_EQ(blurred->contentOffset(), QPointF(0, 0));
    ASSERT_TRUE(settleUntilNoTransition());
}

TEST_F(WindowTransitions, PreviewOpacityFollowsWhereThePhotosCameFrom) {
    struct Case {
        const char* what;
        bool openPanel;
        std::vector<std::string> photos;
        bool animated;
        double from, to;
    };
    // One photo ends with its preview filling the window, so a preview not yet shown fades in from
    // 0 to 1. Several photos end in the gallery, so the preview fades out from 1 to 0. One dropped
    // photo is the case without an animation and is checked with the growth of the open screen
    // above.
    const Case cases[] = {
        {"open panel, one photo", true, {path("a.jpg")}, true, 0, 1},
        {"drop, several photos", false, {path("a.jpg"), path("b.jpg")}, true, 1, 0},
        {"open panel, several photos", true, {path("a.jpg"), path("b.jpg")}, true, 1, 0},
    };
    for (const Case& c : cases) {
        controller.reset();
        GWApp::sourceManager()->setImagesPaths({});
        controller = std::make_unique<GWGlintwellWindowController>();
        controller->showWindow();
        uitest::advance(100);
        if (c.openPanel) {
            controller->addFilesViaOpenPanel();
            // The open panel waits for an answer. Calling its callback with the paths stands for
            // the user's choice.
            ASSERT_TRUE(presenter.presenter->pendingOpen) << c.what;
            presenter.presenter->pendingOpen(c.photos);
            windowtest::answerFileChecks();
            // The chosen files are checked before the transition begins, so its sprites are not
            // there as soon as the panel has been answered. The wait ends as soon as the sprite
            // exists, which still lets the starting opacity be read below.
            ASSERT_TRUE(uitest::advanceUntil(
                [this] { return sprite(GWOpenAnimationTransitionController::kBlurredSprite) != nullptr; }, 1000))
                << c.what;
        } else {
            windowtest::dropAndCheck(*controller, c.photos);
        }
        GWSprite* blurred = sprite(GWOpenAnimationTransitionController::kBlurredSprite);
        ASSERT_NE(blurred, nullptr) << c.what;
        EXPECT_EQ(blurred->animationKeys().contains("blurredContentsOpacity"), c.animated) << c.what;
        EXPECT_EQ(blurred->contentOpacity(), c.from) << c.what;
        // Just past the 300 ms of the fade, but before the transition ends and takes the sprite
        // with it.
        uitest::advance(320);
        EXPECT_EQ(blurred->contentOpacity(), c.to) << c.what;
        ASSERT_TRUE(settleUntilNoTransition()) << c.what;
    }
}

TEST_F(WindowTransitions, GalleryCellsSpringFromTheCentreToTheGallerysCells) {
    windowtest::dropAndCheck(*controller, {path("a.jpg"), path("b.jpg"), path("c.jpg")});
    ASSERT_NE(transition(), nullptr);
    const QSizeF area = controller->window()->vcContainer()->size();
    std::vector<GWSprite*> cells;
    for (int i = 0; i < 3; ++i)
        cells.push_back(transition()->canvas()->sprite(GWOpenAnimationTransitionController::kCellSpritePrefix +
                                                       QString::number(i)));
    ASSERT_TRUE(cells[0] && cells[1] && cells[2]);
    // All the cells begin stacked on the same spot, the centre of the area, at the size they
    // already have.
    const QRectF start = GWMiddleRect(cells[0]->frame().size(), area);
    for (GWSprite* cell : cells) EXPECT_EQ(cell->frame(), start);
    // Three photos give the cells 0 to 2 and no more.
    EXPECT_EQ(transition()->canvas()->sprite(GWOpenAnimationTransitionController::kCellSpritePrefix +
                                             QString::number(3)),
              nullptr);

    // Where the cells stand when the gallery fades in.
    ASSERT_TRUE(uitest::advanceUntil(
        [this] { return sprite(GWOpenAnimationTransitionController::kEndScreenSprite) != nullptr; }, 5000));
    // The frames are copied because the sprites go with the transition, while the comparison has
    // to wait for the real gallery.
    std::vector<QRectF> landed;
    for (GWSprite* cell : cells) landed.push_back(cell->frame());
    EXPECT_NE(landed[0], landed[1]);
    EXPECT_NE(landed[1], landed[2]);

    ASSERT_TRUE(settleUntilNoTransition());
    EXPECT_EQ(presented, std::vector<int64_t>{GWExportViewMode_MultipleView});
    GWGalleryViewController* gallery = controller->galleryViewController();
    ASSERT_NE(gallery, nullptr);
    uitest::advance(50);
    expectOnlyTheCurrentScreenShows();
    // The real gallery's cells are where the placeholders landed.
    GWGalleryCollectionView* grid = gallery->collectionView();
    // The gallery gives its cells bottom-up within the grid, while the sprites count from the top
    // of the container. In a grid 600 high a cell at y = 50 with height 150 has its top at 600 -
    // 50 - 150 = 400, to which the grid's own origin is added.
    const QPointF origin = rectInView(grid, controller->window()->vcContainer()).topLeft();
    std::vector<QRectF> real;
    for (const QRectF& r : gallery->cellRects())
        real.emplace_back(r.x() + origin.x(), grid->height() - r.y() - r.height() + origin.y(), r.width(), r.height());
    ASSERT_GE(real.size(), 3u);
    for (size_t i = 0; i < 3; ++i) expectRectNear(landed[i], real[i], 0.5, "landed cell");
    EXPECT_TRUE(controller->window()->isShowImportMoreButton());
}

TEST_F(WindowTransitions, StartOverShrinksTheGalleryBackToTheOpenScreen) {
    windowtest::dropAndCheck(*controller, {path("a.jpg"), path("b.jpg")});
    ASSERT_TRUE(settleUntilNoTransition());
    GWGalleryViewController* gallery = controller->galleryViewController();
    ASSERT_NE(gallery, nullptr);
    // Taken before the start-over, since the transition decides from these same views which button
    // it moves.
    const GWAnimatableViews galleryViews = gallery->animatableViews();
    // Gives null for a key that is not there as well as for a view that has since been deleted.
    auto entry = [&galleryViews](const char* key) {
        auto it = galleryViews.find(key);
        return it == galleryViews.end() ? nullptr : it->second.data();
    };
    // No finished export: the export menu's button moves (when the panel shows one), never a done button.
    QWidget* expectedButton = entry(GWGalleryViewController::kExportPhotosButtonKey);
    EXPECT_EQ(entry(kGWGalleryViewControllerExportDoneButtonKey), nullptr);
    // Forgets the gallery's own presentation, so that the list at the end shows the start-over
    // alone.
    presented.clear();
    gallery->startOver();
    ASSERT_TRUE(uitest::advanceUntil([this] { return transition() != nullptr; }, 2000));
    auto* multi = dynamic_cast<GWMultiAnimationTransitionController*>(transition());
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(multi->movedExportButton(), expectedButton);
    GWSprite* collection = sprite(GWMultiAnimationTransitionController::kCollectionSprite);
    GWSprite* background = sprite(GWMultiAnimationTransitionController::kGalleryBackgroundSprite);
    GWSprite* controls = sprite(GWMultiAnimationTransitionController::kOpenControlsSprite);
    ASSERT_TRUE(collection && background && controls);
    EXPECT_EQ(collection->opacity(), 1.0);
    uitest::advance(150);
    EXPECT_NEAR(collection->opacity(), 1 - kHalf, 0.03);
    EXPECT_EQ(controls->opacity(), 0.0);  // the open screen's controls wait for the photos to go
    // The steps follow one another: the photos fade out, then the background springs to the open
    // screen's place and its controls come in. Each wait looks for the state itself, as the length
    // of a spring is not known here.
    ASSERT_TRUE(uitest::advanceUntil([&] { return collection->opacity() == 0.0; }, 1000));
    ASSERT_TRUE(uitest::advanceUntil([&] { return background->frame() == multi->sampleSpringFrame(); }, 1000));
    EXPECT_EQ(background->cornerRadius(), 6.0);
    EXPECT_EQ(controls->opacity(), 1.0);
    // A window of the open screen's controls at two thirds of their size, centred on the screen.
    auto* openScreen = qobject_cast<GWOpenViewController*>(multi->openVC());
    ASSERT_NE(openScreen, nullptr);
    const QSize controlsSize = openScreen->mainView()->controlsContainer()->size();
    // Dividing by 1.5 gives two thirds, rounded to whole pixels: 452 x 440 would become 301 x 293.
    const QSize third(int(std::lround(controlsSize.width() / 1.5)), int(std::lround(controlsSize.height() / 1.5)));
    const QRect available = controller->window()->screen()->availableGeometry();
    const QPoint centred = available.topLeft() + QPoint((available.width() - third.width()) / 2,
                                                        (available.height() - third.height()) / 2);
    // The rectangle is centred on the part of the screen that windows may use but is given in the
    // window's own coordinates, hence the mapping. A scale of 0 has to give an empty rectangle,
    // since the size is divided by it.
    EXPECT_EQ(multi->openViewWindowRect(1.5), QRect(controller->window()->mapFromGlobal(centred), third));
    EXPECT_EQ(multi->openViewWindowRect(0), QRect());

    ASSERT_TRUE(settleUntilNoTransition());
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_Open);
    EXPECT_TRUE(controller->imagesPaths().empty());
    EXPECT_EQ(controller->window()->size(), QSize(452, 440));
    EXPECT_EQ(presented, std::vector<int64_t>{GWExportViewMode_Open});
    auto* open = qobject_cast<GWOpenViewController*>(controller->currentVC());
    ASSERT_NE(open, nullptr);
    // The transition may have faded the open screen's views while their pictures moved. One left
    // transparent would be missing from the screen that now shows.
    for (const auto& [key, view] : open->animatableViews())
        if (auto* v = qobject_cast<GWView*>(view.data())) {
            EXPECT_EQ(v->alphaValue(), 1.0) << key;
        }
    uitest::advance(50);
    expectOnlyTheCurrentScreenShows();
    // The open screen has to accept the next drop, or starting over would lead to a dead end.
    EXPECT_TRUE(controller->dragView()->draggingEnabled());
}

TEST_F(WindowTransitions, StartOverAfterAFinishedExportMovesTheDoneButtonToTheOpenButton) {
    windowtest::dropAndCheck(*controller, {path("a.jpg"), path("b.jpg")});
    ASSERT_TRUE(settleUntilNoTransition());
    GWGalleryViewController* gallery = controller->galleryViewController();
    ASSERT_NE(gallery, nullptr);
    // The panel as an export leaves it: its end view with the done button.
    gallery->exportViewController()->updateWithExportState(GWExportStateEnd);
    uitest::advance(1000);
    ASSERT_EQ(gallery->exportViewController()->currentState(), uint64_t(GWExportStateEnd));
    const GWAnimatableViews views = gallery->animatableViews();
    auto done = views.find(kGWGalleryViewControllerExportDoneButtonKey);
    ASSERT_NE(done, views.end());
    ASSERT_NE(done->second.data(), nullptr);
    // The panel offers one of the two buttons at a time, so the choice of the button to move is
    // never between both.
    ASSERT_EQ(views.count(GWGalleryViewController::kExportPhotosButtonKey), 0u);

    gallery->startOver();
    ASSERT_TRUE(uitest::advanceUntil([this] { return transition() != nullptr; }, 2000));
    auto* multi = dynamic_cast<GWMultiAnimationTransitionController*>(transition());
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(multi->movedExportButton(), done->second.data());
    GWSprite* button = sprite(GWMultiAnimationTransitionController::kExportButtonSprite);
    GWSprite* openButton = sprite(GWMultiAnimationTransitionController::kOpenButtonSprite);
    ASSERT_TRUE(button && openButton);
    EXPECT_NE(sprite(GWMultiAnimationTransitionController::kFinishViewSprite), nullptr);
    // The done button is pictured (not an empty sprite) and glides onto the open button's place.
    const QImage picture = button->pixmap().toImage();
    ASSERT_FALSE(picture.isNull());
    // Counts the pixels that are not fully transparent. A picture taken of a hidden or unpainted
    // button would have none, and a quarter of the area is enough to tell them apart without
    // depending on the button's shape.
    int opaque = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) opaque += qAlpha(picture.pixel(x, y)) > 0;
    EXPECT_GT(opaque, picture.width() * picture.height() / 4);
    const QPointF target = openButton->frame().topLeft();
    EXPECT_NE(button->frame().topLeft(), target);
    ASSERT_TRUE(uitest::advanceUntil([&] { return button->frame().topLeft() == target; }, 2000));

    ASSERT_TRUE(settleUntilNoTransition());
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_Open);
    EXPECT_EQ(controller->window()->size(), QSize(452, 440));
    uitest::advance(50);
    expectOnlyTheCurrentScreenShows();
}

TEST_F(WindowTransitions, DragOverTheSinglePhotoGrowsTheGalleryAndLeavingUndoesIt) {
    windowtest::dropAndCheck(*controller, {path("a.jpg")});
    ASSERT_TRUE(settleUntilNoTransition());
    QWidget* single = controller->currentVC();

    controller->openDragViewDidEnter(controller->dragView());
    GWExportAnimationHelper* helper = controller->animationHelper();
    ASSERT_NE(helper, nullptr);
    auto* transitionVC = dynamic_cast<GWSingleMultiAnimationTransitionController*>(helper->transitionVC());
    ASSERT_NE(transitionVC, nullptr);
    // The transition's picture takes the place of the real screen, which would otherwise show
    // behind it at full size while the picture shrinks.
    EXPECT_FALSE(single->isVisible());
    uitest::advance(400);
    EXPECT_TRUE(transitionVC->view()->isVisible());

    // Leaving undoes the growth. The mode never changed, so the same single-photo screen comes
    // back, and only the helper shows that a drag took place.
    controller->openDragViewDidExit(controller->dragView());
    uitest::advance(400);
    EXPECT_EQ(controller->animationHelper(), helper);  // kept for the next drag
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_SingleView);
    expectOnlyTheCurrentScreenShows();
    EXPECT_EQ(controller->currentVC(), single);

    // The next drag runs the same helper; a drop that brings a second photo ends in the gallery.
    controller->openDragViewDidEnter(controller->dragView());
    EXPECT_EQ(controller->animationHelper(), helper);
    // Noted before the drop, to show that the gallery grown by the drag becomes the current screen
    // and is not replaced by a second one.
    QWidget* grown = helper->endVC();
    uitest::advance(100);
    // The drop comes 100 ms into the shrink. The change must be complete right after it, helper
    // gone and mode changed, without waiting for the rest of the animation.
    windowtest::dropAndCheck(*controller, {path("b.jpg")});
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_MultipleView);
    EXPECT_EQ(controller->currentVC(), grown);
    EXPECT_EQ(controller->animationHelper(), nullptr);
    uitest::advance(400);
    expectOnlyTheCurrentScreenShows();
    ASSERT_NE(controller->galleryViewController(), nullptr);
    EXPECT_EQ(controller->galleryViewController()->numberOfItemsInCollectionView(
                  controller->galleryViewController()->collectionView()),
              2);
}

TEST_F(WindowTransitions, GalleryLeftWithOnePhotoGrowsItBackIntoTheSinglePhoto) {
    windowtest::dropAndCheck(*controller, {path("a.jpg"), path("b.jpg")});
    ASSERT_TRUE(settleUntilNoTransition());
    GWGalleryViewController* gallery = controller->galleryViewController();
    ASSERT_NE(gallery, nullptr);
    bool completed = false;
    controller->galleryViewControllerDidLeaveASingleImageWithPath(gallery, path("a.jpg"),
                                                                  [&completed] { completed = true; });
    // The transition starts within the call, but the mode and the caller's handler wait for its
    // end. Until then the window still counts as showing the gallery.
    ASSERT_NE(dynamic_cast<GWSingleMultiAnimationTransitionController*>(transition()), nullptr);
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_MultipleView);
    EXPECT_FALSE(completed);
    ASSERT_TRUE(settleUntilNoTransition());
    EXPECT_TRUE(completed);
    EXPECT_EQ(controller->currentMode(), GWExportViewMode_SingleView);
    // The gallery has to be let go once the single photo shows, or a later drop could reach a
    // screen nobody sees.
    EXPECT_EQ(controller->galleryViewController(), nullptr);
    uitest::advance(50);
    expectOnlyTheCurrentScreenShows();
}

TEST_F(WindowTransitions, ASecondChangeDuringATransitionEndsInAConsistentScreen) {
    struct Case {
        const char* what;
        int afterMs;
    };
    // Before the cells come, while they spring, and during the end screen's fade.
    for (const Case& c : {Case{"growth", 100}, Case{"growth end", 320}, Case{"fade", 700}}) {
        // Each case starts with a new window on the open screen and an empty list of paths, so the
        // two drops always add up to exactly two photos.
        controller.reset();
        GWApp::sourceManager()->setImagesPaths({});
        controller = std::make_unique<GWGlintwellWindowController>();
        controller->showWindow();
        presented.clear();
        connect();
        windowtest::dropAndCheck(*controller, {path("a.jpg")});
        uitest::advance(c.afterMs);
        // The second drop meets a transition that is on its way to the single photo. The result
        // has to be the gallery with both photos, whichever phase was interrupted.
        windowtest::dropAndCheck(*controller, {path("b.jpg")});
        ASSERT_TRUE(settleUntilNoTransition()) << c.what;
        uitest::advance(50);
        EXPECT_EQ(controller->currentMode(), GWExportViewMode_MultipleView) << c.what;
        ASSERT_NE(controller->galleryViewController(), nullptr) << c.what;
        // The gallery's own list and the window's must agree. If the second photo reached only one
        // of them, the right screen would show with the wrong contents.
        EXPECT_EQ(controller->galleryViewController()->paths(), controller->imagesPaths()) << c.what;
        EXPECT_EQ(controller->imagesPaths().size(), 2u) << c.what;
        expectOnlyTheCurrentScreenShows();
        // The window's size follows the mode too; an interrupted growth must not leave it at the
        // single photo's size.
        EXPECT_EQ(controller->window()->sizeMode(), GWExportViewMode_MultipleView) << c.what;
    }
}

TEST_F(WindowTransitions, DroppingTheWindowControllerMidTransitionLeavesNothingRunning) {
    windowtest::dropAndCheck(*controller, {path("a.jpg"), path("b.jpg")});
    uitest::advance(200);
    // QPointer turns null when its object is deleted, so it can be asked about the transition
    // after the window controller has gone.
    QPointer<GWExportAnimationTransitionController> running(transition());
    ASSERT_FALSE(running.isNull());
    controller.reset();
    // Runs the clock well past the transition's remaining time. A timer or animation that had
    // outlived the controller would fire here, on objects that no longer exist.
    uitest::advance(2000);
    EXPECT_TRUE(running.isNull());
    controller = std::make_unique<GWGlintwellWindowController>();
}

}  // namespace
}  // namespace gw
