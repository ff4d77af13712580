// The main window moves by its title bar in every mode (and by its background where the
// mode lets it) and resizes from its edges within its limits and aspect ratio, driven by
// pointer events through the platform window as a user's would arrive. The offscreen
// platform refuses system moves and resizes, so the window's own fallback does the work.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "screens/window/GWGlintwellWindow.h"
#include "ui/GWTopBar.h"
#include "ui/ui_test_support.h"

namespace gw {
namespace {

class WindowFrame : public ::testing::Test {
protected:
    void SetUp() override {
        window = new GWGlintwellWindow();
        window->setTitleBarView(GWGlintwellTopBarView::topBarViewWithOwner(nullptr));
        window->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override { delete window; }

    // A press at a point of the window, the pointer dragged by delta, and the release; the
    // points are taken in screen coordinates so a window that follows does not shift them.
    void drag(QPoint at, QPoint delta) {
        QWindow* handle = window->windowHandle();
        const QPoint global = window->geometry().topLeft() + at;
        auto local = [&](QPoint g) { return g - window->geometry().topLeft(); };
        QTest::mousePress(handle, Qt::LeftButton, {}, local(global));
        QCoreApplication::processEvents();
        for (int step = 1; step <= 4; ++step) {
            QTest::mouseMove(handle, local(global + delta * step / 4));
            QCoreApplication::processEvents();
        }
        QTest::mouseRelease(handle, Qt::LeftButton, {}, local(global + delta));
        QCoreApplication::processEvents();
    }

    GWGlintwellWindow* window = nullptr;
};

TEST_F(WindowFrame, TheTitleBarMovesTheWindowInEveryMode) {
    for (int64_t mode : {GWExportViewMode_SingleView, GWExportViewMode_MultipleView}) {
        window->changeSizeMode(mode, false);
        QCoreApplication::processEvents();
        const QRect before = window->geometry();
        drag({window->width() / 2 - 150, GWGlintwellTopBarView::kHeight / 2}, {-40, 30});
        EXPECT_EQ(window->geometry(), before.translated(-40, 30)) << mode;
    }
    // The gallery is not moved by its background, only by its bar.
    const QRect before = window->geometry();
    drag({window->width() / 2, window->height() / 2}, {25, 25});
    EXPECT_EQ(window->geometry(), before);
}

TEST_F(WindowFrame, TheOpenScreenMovesByItsBackgroundAndHasNoResizeEdges) {
    const QRect before = window->geometry();
    EXPECT_EQ(window->resizeEdgesAt({1, 1}), Qt::Edges());
    drag({1, 200}, {30, -20});
    EXPECT_EQ(window->geometry(), QRect(before.topLeft() + QPoint(30, -20), QSize(452, 440)));
}

TEST_F(WindowFrame, EdgesResizeTheGalleryWithinItsLimitsAtItsAspectRatio) {
    window->changeSizeMode(GWExportViewMode_MultipleView, false);
    QCoreApplication::processEvents();
    // On the 1440 x 900 screen: minimum 1008 x 760 (36 + 724), maximum the screen.
    ASSERT_EQ(window->size(), QSize(1008, 760));
    ASSERT_EQ(window->maximumSize(), QSize(1440, 900));
    const QRect start = window->geometry();
    const double r = 1008.0 / 760.0;

    // The right edge: the height follows the width; the left edge stays.
    drag({window->width() - 2, 300}, {100, 0});
    EXPECT_EQ(window->geometry().left(), start.left());
    EXPECT_EQ(window->width(), 1108);
    EXPECT_EQ(window->height(), int(std::lround(1108 / r)));

    // The top-left corner, dragged far out: the maximum that keeps the ratio (the height
    // meets 900 first); the bottom-right corner stays.
    const QRect grown = window->geometry();
    drag({1, 1}, {-600, -600});
    EXPECT_EQ(window->height(), 900);
    EXPECT_EQ(window->width(), int(std::lround(900 * r)));
    EXPECT_EQ(window->geometry().bottomRight(), grown.bottomRight());

    // The bottom edge, dragged far in: never below the minimum.
    drag({window->width() / 2, window->height() - 2}, {0, -700});
    EXPECT_EQ(window->size(), QSize(1008, 760));
}

TEST_F(WindowFrame, ResizeEdgesAreAFewPointsWideAndTheZoomButtonStillWorks) {
    window->changeSizeMode(GWExportViewMode_MultipleView, false);
    QCoreApplication::processEvents();
    const int w = window->width(), h = window->height();
    const struct {
        QPointF at;
        Qt::Edges edges;
    } cases[] = {
        {{0, 300}, Qt::LeftEdge},
        {{w - 1.0, 300}, Qt::RightEdge},
        {{500, 0}, Qt::TopEdge},
        {{500, h - 1.0}, Qt::BottomEdge},
        {{w - 1.0, h - 1.0}, Qt::RightEdge | Qt::BottomEdge},
        {{GWGlintwellWindow::kResizeMargin + 1.0, 300}, {}},
        {{500, 300}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(window->resizeEdgesAt(c.at), c.edges) << c.at.x() << "," << c.at.y();

    // A double click on the bar zooms to the largest frame at the gallery's ratio on the
    // 1440 x 900 screen (the height meets 900 first), and back to the user's frame.
    const QRect user = window->geometry();
    const QPoint onBar(w / 2 - 150, GWGlintwellTopBarView::kHeight / 2);
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, onBar);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isMaximized());
    EXPECT_EQ(window->height(), 900);
    EXPECT_NEAR(window->width(), 900 * 1008.0 / 760.0, 1);
    EXPECT_EQ(window->resizeEdgesAt({0, 300}), Qt::LeftEdge);
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, onBar);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->geometry(), user);
}

// The window manager's own resizes (from its frame, its keys or a system resize) arrive
// through the platform window; the window puts the mode's ratio, minimum and maximum back,
// led by the side that moved further, its top-left corner in place.
TEST_F(WindowFrame, AResizeByTheWindowManagerIsBroughtBackToTheModesRatioAndLimits) {
    window->changeSizeMode(GWExportViewMode_MultipleView, false);
    QCoreApplication::processEvents();
    ASSERT_EQ(window->size(), QSize(1008, 760));
    const double r = 1008.0 / 760.0;
    auto round = [](double v) { return int(std::lround(v)); };
    const struct {
        QSize asked, kept;
    } cases[] = {
        {{1100, 800}, {1100, round(1100 / r)}},  // wider: the height follows
        {{1020, 850}, {round(850 * r), 850}},    // taller: the width follows
        {{2000, 2000}, {round(900 * r), 900}},   // past the screen: the largest that fits
        {{600, 400}, {1008, 760}},               // below the minimum
        {{1300, 760}, {round(900 * r), 900}},    // the ratio needs more height than the screen has
    };
    for (const auto& c : cases) {
        window->resize(1008, 760);
        QCoreApplication::processEvents();
        const QPoint topLeft = window->pos();
        window->windowHandle()->resize(c.asked);
        uitest::advance(300);  // the platform's resizes settle
        EXPECT_EQ(window->size(), c.kept) << c.asked.width() << "x" << c.asked.height();
        EXPECT_EQ(window->pos(), topLeft);
    }
    // A window that keeps its size gets it back.
    window->changeSizeMode(GWExportViewMode_Open, false);
    QCoreApplication::processEvents();
    window->windowHandle()->resize(QSize(600, 500));
    uitest::advance(300);
    EXPECT_EQ(window->size(), GWGlintwellWindow::kOpenSize);
}

// The window's own frames come back from the platform as its resizes too, under X late and
// several at once (an animation's steps): they are answers, never brought back to the ratio.
TEST_F(WindowFrame, TheWindowsOwnFramesAreLeftAsTheyAreWhenThePlatformAnswersThem) {
    window->changeSizeMode(GWExportViewMode_MultipleView, false);
    QCoreApplication::processEvents();
    const QPoint topLeft = window->pos();
    const QSize steps[][2] = {
        {{1100, 780}, {}},            // one frame off the ratio, answered on its own
        {{1050, 770}, {1300, 850}},  // two frames asked before the first is answered
    };
    for (const auto& frames : steps) {
        QSize last;
        for (const QSize& frame : frames)
            if (frame.isValid()) window->setGeometry(QRect(topLeft, frame)), last = frame;
        uitest::advance(300);  // the platform answers
        EXPECT_EQ(window->size(), last) << last.width() << "x" << last.height();
    }
    // The platform's own resize after them is still brought back.
    window->resize(1008, 760);
    QCoreApplication::processEvents();
    window->windowHandle()->resize(QSize(1100, 800));
    uitest::advance(300);
    EXPECT_EQ(window->size(), QSize(1100, int(std::lround(1100 * 760.0 / 1008.0))));
}

// Over an edge the pointer shows the resize shape of that edge or corner, and the plain
// arrow again away from the edges; a window that keeps its size shows none.
TEST_F(WindowFrame, ThePointerShowsTheResizeShapeOfEachEdgeAndCorner) {
    window->changeSizeMode(GWExportViewMode_MultipleView, false);
    QCoreApplication::processEvents();
    QWindow* handle = window->windowHandle();
    const int w = window->width(), h = window->height();
    const QPoint middle(w / 2, h / 2);
    const struct {
        QPoint at;
        Qt::CursorShape shape;
    } cases[] = {
        {{1, 300}, Qt::SizeHorCursor},         {{w - 2, 300}, Qt::SizeHorCursor},
        {{300, 1}, Qt::SizeVerCursor},         {{300, h - 2}, Qt::SizeVerCursor},
        {{1, 1}, Qt::SizeFDiagCursor},         {{w - 2, h - 2}, Qt::SizeFDiagCursor},
        {{w - 2, 1}, Qt::SizeBDiagCursor},     {{1, h - 2}, Qt::SizeBDiagCursor},
        {{GWGlintwellWindow::kResizeMargin + 2, 300}, Qt::ArrowCursor},
    };
    for (const auto& c : cases) {
        QTest::mouseMove(handle, middle);
        QCoreApplication::processEvents();
        EXPECT_EQ(handle->cursor().shape(), Qt::ArrowCursor);
        QTest::mouseMove(handle, c.at);
        QCoreApplication::processEvents();
        EXPECT_EQ(handle->cursor().shape(), c.shape) << c.at.x() << "," << c.at.y();
    }
    // From one edge straight along to a corner and back into the middle.
    QTest::mouseMove(handle, {w - 2, 300});
    QTest::mouseMove(handle, {w - 2, h - 2});
    QCoreApplication::processEvents();
    EXPECT_EQ(handle->cursor().shape(), Qt::SizeFDiagCursor);
    QTest::mouseMove(handle, middle);
    QCoreApplication::processEvents();
    EXPECT_EQ(handle->cursor().shape(), Qt::ArrowCursor);

    window->changeSizeMode(GWExportViewMode_Open, false);
    QCoreApplication::processEvents();
    QTest::mouseMove(handle, {1, 200});
    QCoreApplication::processEvents();
    EXPECT_EQ(handle->cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
}  // namespace gw
