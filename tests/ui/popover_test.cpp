// The popover: its frame arithmetic, the placement by the room on the screen, the geometric
// setters and the controller's showing and closing.
#include <gtest/gtest.h>

#include <QLabel>

#include "ui/GWCommon.h"
#include "ui/GWPopover.h"
#include "ui_test_support.h"

using namespace gw;

namespace {

bool nearPoint(QPointF a, QPointF b) { return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9; }

QWidget* content(int w, int h) {
    auto* label = new QLabel("content");
    label->resize(w, h);
    return label;
}

}  // namespace

TEST(Popover, FrameAndContentRectanglesAreExactInverses) {
    GWPopoverWindowFrame frame;
    const QRectF R(10, 20, 200, 100);
    for (double distance : {0.0, 3.0})
        for (double border : {2.0, 0.5})
            for (double margin : {2.0, 7.0})
                for (int p = 0; p < 12; ++p) {
                    frame.setPopoverPosition(p);
                    frame.setDistance(distance);
                    frame.setBorderWidth(border);
                    frame.setViewMargin(margin);
                    EXPECT_EQ(frame.frameRectForContentRect(frame.contentRectForFrameRect(R)), R) << p;
                }
}

TEST(Popover, TheArrowRoomIsTakenOnTheArrowSide) {
    GWPopoverWindowFrame frame;  // border 2, margin 2, arrow 16
    const QRectF R(0, 0, 200, 100);
    struct Case {
        int position;
        QRectF content;
    } cases[] = {
        {0, {4, 4, 176, 92}},   // arrow on the right
        {1, {4, 4, 192, 76}},   // on top (y-up: the top is the maximum y)
        {2, {20, 4, 176, 92}},  // on the left
        {3, {4, 20, 192, 76}},  // at the bottom
        {8, {4, 20, 192, 76}},  {10, {4, 4, 192, 76}}, {4, {4, 4, 176, 92}}, {7, {20, 4, 176, 92}},
    };
    for (const Case& c : cases) {
        frame.setPopoverPosition(c.position);
        EXPECT_EQ(frame.contentRectForFrameRect(R), c.content) << c.position;
    }
}

TEST(Popover, AttachmentPointsSitOnTheArrowEdge) {
    GWPopoverWindowFrame frame;
    const QRectF R(0, 0, 200, 100);
    const double o = 2 * 2 + 16 / 2 + 8;  // borders, half the arrow, the corner
    const QPointF expected[12] = {{200, 50},    {100, 100},     {0, 50},       {100, 0},
                                  {200, o},     {200, 100 - o}, {0, o},        {0, 100 - o},
                                  {200 - o, 0}, {o, 0},         {200 - o, 100}, {o, 100}};
    for (int p = 0; p < 12; ++p) {
        frame.setPopoverPosition(p);
        EXPECT_TRUE(nearPoint(frame.attachmentPointForRect(R), expected[p])) << p;
    }
    frame.setDrawRoundCornerBesideArrow(false);
    frame.setPopoverPosition(11);
    EXPECT_TRUE(nearPoint(frame.attachmentPointForRect(R), {o - 8, 100}));
}

TEST(Popover, TheOutlineCarriesTheArrowTipAtTheAttachmentSide) {
    GWPopoverWindowFrame frame;
    const QRectF R(0, 0, 200, 100);
    for (int p : {0, 1, 2, 3}) {
        frame.setPopoverPosition(p);
        const QPainterPath path = frame.popoverFramePathForContentRect(frame.contentRectForFrameRect(R));
        // The tip reaches one arrow height past the outline, half a border inside the frame.
        const QPointF a = frame.attachmentPointForRect(R);
        const QPointF inward = p == 0 ? QPointF(-1, 0) : p == 1 ? QPointF(0, -1) : p == 2 ? QPointF(1, 0) : QPointF(0, 1);
        EXPECT_TRUE(path.contains(a + inward * 2.5)) << p;
        EXPECT_FALSE(path.contains(a - inward * 0.5)) << p;
    }
    // Without the arrow the outline stops at the body; the room stays in the frame.
    frame.setPopoverPosition(1);
    frame.setDrawsArrow(false);
    const QRectF content = frame.contentRectForFrameRect(R);
    EXPECT_EQ(content, QRectF(4, 4, 192, 76));
    const QPainterPath path = frame.popoverFramePathForContentRect(content);
    EXPECT_FALSE(path.contains(QPointF(100, 90)));
    EXPECT_LE(path.boundingRect().bottom(), 83.0 + 1e-9);  // y-up: content top 80 + margin 2 + half border
}

TEST(Popover, PlacementFollowsTheRoomOnTheScreen) {
    const QRectF V(0, 0, 1000, 800), F(100, 100, 800, 600);
    const QSizeF size(200, 100);
    auto best = [&](QPointF p, QRectF v, QRectF f) { return GWPopoverWindowController::bestPosition(v, f, p, size, 16, 20, 8, true); };
    // Room below: below, centred in the middle of the window.
    EXPECT_EQ(best({500, 400}, V, F), kGWPopoverPositionBelow);
    // Near the window's left or right edge the popover extends inward.
    EXPECT_EQ(best({120, 400}, V, F), kGWPopoverPositionBelowRight);
    EXPECT_EQ(best({880, 400}, V, F), kGWPopoverPositionBelowLeft);
    // No room below (near the screen's bottom): right, extending upward near the window's bottom.
    EXPECT_EQ(best({500, 50}, V, F), kGWPopoverPositionRightTop);
    // Neither below nor right: left.
    EXPECT_EQ(best({900, 50}, V, F), kGWPopoverPositionLeftTop);
    // Beside the window's top, left of the spot and extending downward.
    EXPECT_EQ(best({900, 750}, QRectF(0, 650, 1000, 150), QRectF(0, 650, 1000, 140)), kGWPopoverPositionLeftBottom);
    // A narrow screen with room only above.
    EXPECT_EQ(best({150, 50}, QRectF(0, 0, 300, 800), QRectF(0, 0, 300, 800)), kGWPopoverPositionAbove);
    // No room anywhere: below.
    EXPECT_EQ(best({50, 50}, QRectF(0, 0, 100, 100), QRectF(0, 0, 100, 100)), kGWPopoverPositionBelow);
}

TEST(Popover, ContentDecidesTheWindowSize) {
    GWPopoverWindow window;
    window.setContentView(content(120, 60));
    EXPECT_EQ(window.frame().size(), QSizeF(120 + 8, 60 + 8 + 16));
    EXPECT_EQ(window.contentView()->geometry(), QRect(4, 20, 120, 60));  // below the arrow (top)
    window.setContentSize({100, 50});
    EXPECT_EQ(window.frame().size(), QSizeF(108, 74));
}

TEST(Popover, GeometrySettersKeepTheSpotSide) {
    GWPopoverWindow window;
    window.setContentView(content(120, 60));
    window.setFrameOrigin({300, 400});
    const QRectF before = window.frame();
    // Unchanged values leave the frame untouched.
    window.setDistance(0);
    window.setArrowHeight(16);
    window.setBorderWidth(2);
    window.setViewMargin(2);
    EXPECT_EQ(window.frame(), before);
    // Below the spot: more distance grows the frame downward, the top (next to the spot) stays.
    window.setDistance(5);
    EXPECT_EQ(window.frame(), QRectF(300, 395, 128, 89));
    EXPECT_EQ(window.contentView()->geometry(), QRect(4, 25, 120, 60));
    // A wider border grows every side but the arrow side stays.
    window.setBorderWidth(4);
    EXPECT_EQ(window.frame(), QRectF(298, 391, 132, 93));
    EXPECT_EQ(window.contentView()->geometry(), QRect(6, 27, 120, 60));
}

TEST(Popover, ChangingThePositionKeepsTheArrowOnTheSameSpot) {
    GWPopoverWindow window;
    window.setContentView(content(120, 60));
    window.setFrameOrigin({300, 400});
    auto spot = [&] { return window.frame().topLeft() + window.frameView()->attachmentPoint(); };
    const QPointF before = spot();
    for (int p : {2, 7, 3, 9, 0, 4, 11, 1}) {
        window.setPopoverPosition(p);
        EXPECT_TRUE(nearPoint(spot(), before)) << p;
        EXPECT_EQ(window.contentView()->size(), QSize(120, 60));
    }
    window.setPopoverPosition(2);
    EXPECT_EQ(window.frame().size(), QSizeF(144, 68));  // the arrow room moved to the width
}

TEST(Popover, TheSuperPopoverLookHasASmallArrowAThinGreyBorderTheDarkFillAndAShadowBelow) {
    GWPopoverWindow window;
    window.setContentView(content(120, 60));
    GWCommon::setupSuperPopover(&window);
    // Content 120 x 60 against a 1-point border (no margin), 8 points of arrow on top; the
    // shadow, 6 points down and blurred over 5, takes 5 points left and right and 11 below.
    EXPECT_EQ(window.frame().size(), QSizeF(5 + 1 + 120 + 1 + 5, 8 + 1 + 60 + 1 + 11));
    EXPECT_EQ(window.contentView()->geometry(), QRect(6, 9, 120, 60));
    EXPECT_EQ(window.frameView()->shadowMargins(), QMarginsF(5, 0, 5, 11));
    // The arrow's tip is the spot: on the outline's top edge, at its middle.
    EXPECT_TRUE(nearPoint(window.frameView()->attachmentPoint(), QPointF(66, 81)));

    window.contentView()->hide();  // the frame's own paint
    // Drawn on nothing, so that the shadow's own alpha shows.
    QImage img(window.frameView()->size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    window.frameView()->render(&img, {}, {}, QWidget::RenderFlags());
    const int midX = img.width() / 2;
    const int outlineBottom = 8 + 1 + 60;  // the bottom border's row
    EXPECT_EQ(QColor(img.pixel(midX, 40)), QColor(29, 30, 36));
    // The bottom edge's border row is 0.2 grey over the fill.
    EXPECT_NEAR(qRed(img.pixel(midX, outlineBottom)), 51, 6);
    // Below it the shadow: black, darkest next to the outline and fading out by 11 points.
    std::vector<int> alpha;
    for (int y = outlineBottom + 1; y < img.height(); ++y) {
        const QRgb px = img.pixel(midX, y);
        EXPECT_EQ(qRed(px), 0) << y;
        alpha.push_back(qAlpha(px));
    }
    ASSERT_EQ(alpha.size(), 11u);
    EXPECT_GT(alpha.front(), 40);
    EXPECT_LE(alpha.back(), 3);
    for (size_t i = 1; i < alpha.size(); ++i) EXPECT_LE(alpha[i], alpha[i - 1]) << i;
    // Beside the outline a fainter shadow, and none above the top of the arrow's row.
    EXPECT_GT(qAlpha(img.pixel(4, 50)), 0);
    EXPECT_LT(qAlpha(img.pixel(4, 50)), alpha.front());
    EXPECT_EQ(qAlpha(img.pixel(2, 0)), 0);
}

TEST(Popover, TheControllerShowsFadesAndCloses) {
    QWidget* parent = uitest::makeWindow(400, 300);
    auto* window = new GWPopoverWindow;
    window->setContentView(content(120, 60));
    GWPopoverWindowController controller(window);
    // Closing a popover that is not shown does nothing.
    controller.closePopover();
    EXPECT_FALSE(window->isVisible());

    controller.displayPopoverInWindow(parent, {200, 100});
    EXPECT_EQ(window->popoverPosition(), kGWPopoverPositionBelow);  // the plain form keeps the position
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->parentWindow(), parent);
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 0.0);
    uitest::advance(400);
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
    // The arrow's tip is on the spot.
    const QPointF spot = popoverScreenPoint(parent->mapToGlobal(QPointF(200, 100)));
    EXPECT_TRUE(nearPoint(window->frame().topLeft() + window->frameView()->attachmentPoint(), spot));
    // A child window moves with its parent.
    const QRect g = window->geometry();
    parent->move(parent->pos() + QPoint(30, 10));
    EXPECT_EQ(window->geometry(), g.translated(30, 10));

    controller.closePopover();
    EXPECT_TRUE(window->isVisible());
    uitest::advance(400);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->parentWindow(), nullptr);
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);

    // Showing again during a closing fade keeps it shown.
    controller.displayPopoverInWindow(parent, {200, 100});
    uitest::advance(400);
    controller.closePopover();
    uitest::advance(100);
    controller.displayPopoverInWindow(parent, {200, 100});
    uitest::advance(400);
    EXPECT_TRUE(window->isVisible());

    // Without animation it goes at once.
    controller.setAnimates(false);
    controller.closePopover();
    EXPECT_FALSE(window->isVisible());
    delete parent;
}

TEST(Popover, TheBestLocationIsChosenOnlyWhenAsked) {
    QWidget* parent = uitest::makeWindow(400, 300);
    auto* window = new GWPopoverWindow;
    window->setContentView(content(120, 60));
    GWPopoverWindowController controller(window);
    controller.setAnimates(false);
    const QPointF nearTop(200, 5);  // y-down: little room above in Qt terms is plenty below
    const int best = controller.bestPositionInWindow(parent, nearTop);
    window->setPopoverPosition(3);
    controller.displayPopoverInWindow(parent, nearTop, false);
    EXPECT_EQ(window->popoverPosition(), 3);
    controller.displayPopoverInWindow(parent, nearTop, true);
    EXPECT_EQ(window->popoverPosition(), best);
    delete parent;
}

TEST(Popover, ResigningKeyClosesOnlyWhenAsked) {
    auto* window = new GWPopoverWindow;
    window->setContentView(content(50, 30));
    GWPopoverWindowController controller(window);
    controller.setAnimates(false);
    controller.displayPopoverInWindow(nullptr, {100, 100});
    controller.windowDidResignKey();
    controller.applicationDidResignActive();
    EXPECT_TRUE(window->isVisible());
    controller.setClosesWhenPopoverResignsKey(true);
    controller.windowDidResignKey();
    EXPECT_FALSE(window->isVisible());
    controller.displayPopoverInWindow(nullptr, {100, 100});
    controller.setClosesWhenApplicationBecomesInactive(true);
    controller.applicationDidResignActive();
    EXPECT_FALSE(window->isVisible());
}

TEST(Popover, TheDrawnArrowPointsAtTheAttachmentPoint) {
    GWPopoverWindow window;
    window.setContentView(content(120, 60));
    window.setPopoverBackgroundColor(QColor(0, 0, 255));
    window.show();
    auto render = [&] {
        QImage img(window.frameView()->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        window.frameView()->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        return img;
    };
    const QImage img = render();
    const QPointF a = window.frameView()->attachmentPoint();  // y-up in the view
    const int x = int(a.x()), yDown = int(window.height() - a.y());
    // Just inside the tip the arrow is drawn (border or fill); beside it the window is clear.
    EXPECT_GT(qAlpha(img.pixel(x, yDown + 4)), 0);
    EXPECT_EQ(qAlpha(img.pixel(x - 15, yDown + 2)), 0);
    window.setDrawsArrow(false);
    const QImage flat = render();
    EXPECT_EQ(qAlpha(flat.pixel(x, yDown + 4)), 0);
}
