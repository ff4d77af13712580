// The before/after compare: where the line stands for a factor, dragging and double clicks,
// visibility by mode and curtain, labels touching the line, and before and after lining up
// across the line (a stripe chart), read back from real widgets and grabbed pixels.
#include <gtest/gtest.h>

#include "compare_screen.h"

using namespace gw;
using namespace gw::comparetest;

namespace {

constexpr int kW = 864, kH = 576;

bool isWhite(QRgb p) { return qRed(p) > 245 && qGreen(p) > 245 && qBlue(p) > 245; }

}  // namespace

TEST(CompareView, NewPhotoCompareStartsAtOneThirdWithTheCurtainOff) {
    QWidget* window = uitest::makeWindow(kW, kH);
    auto* vc = GWSImageViewController::initWithOriginalImage(solid(10, 10, Qt::red), window);
    vc->setGeometry(0, 0, kW, kH);
    settle();
    EXPECT_DOUBLE_EQ(vc->defaultSplitFactor(), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(vc->splitFactor(), 1.0 / 3.0);
    EXPECT_EQ(vc->compareMode(), 1u);
    EXPECT_FALSE(vc->curtainEnabled());
    EXPECT_TRUE(vc->splitLineContainer()->isHidden());
    EXPECT_TRUE(vc->beforeAfterLabelsContainer()->isHidden());
    EXPECT_DOUBLE_EQ(vc->splitLineWidth(), 6);
    EXPECT_EQ(vc->originalImage().pixel(0, 0), QColor(Qt::red).rgb());
    delete window;
}

TEST(CompareView, FactorPlacesTheLineInsideTheRangeAndHalfTheLineAlwaysStaysIn) {
    Screen s;
    EXPECT_EQ(s.vc->positionRange(), (GWSRange{9, 855}));
    const struct {
        double factor;
        double constant;
        double centre;
    } cases[] = {
        {1.0 / 3.0, -138, 294},  // 9 + floor(855 / 3)
        {0, -423, 9},            // the range start, L points from the left edge
        {1, 429, 861},           // 864, clamped so that half the 6-point line stays in
        {0.5, -(432 - 436), 436},
    };
    for (const auto& c : cases) {
        s.vc->setSplitFactor(c.factor);
        EXPECT_DOUBLE_EQ(s.vc->sLineCenterXConstraint()->constant(), c.constant) << c.factor;
        EXPECT_DOUBLE_EQ(s.lineCentre(), c.centre) << c.factor;
    }
    // The drawn line itself: 6 white columns around the centre at 1/3, photo either side.
    s.vc->setSplitFactor(1.0 / 3.0);
    settle();
    const QImage img = uitest::grabImage(s.window);
    for (int x = 291; x <= 296; ++x) EXPECT_TRUE(isWhite(img.pixel(x, 300))) << x;
    EXPECT_FALSE(isWhite(img.pixel(290, 300)));
    EXPECT_FALSE(isWhite(img.pixel(297, 300)));
}

TEST(CompareView, SettingTheSameFactorAgainLeavesTheLineAlone) {
    Screen s;
    s.vc->setSplitFactor(0.25);
    s.vc->sLineCenterXConstraint()->setConstant(5);  // moved by someone else
    s.vc->setSplitFactor(0.25);
    EXPECT_DOUBLE_EQ(s.vc->sLineCenterXConstraint()->constant(), 5);
}

TEST(CompareView, DragMovesTheLineAndPinsItAtBothEdges) {
    Screen s;
    s.mouse(QEvent::MouseButtonPress, 296);  // 2 points right of the centre 294
    EXPECT_DOUBLE_EQ(s.vc->startDragDelta(), 296 - (290 + 4.5));
    s.mouse(QEvent::MouseMove, 500);
    EXPECT_NEAR(s.lineCentre(), 499, 1);
    s.mouse(QEvent::MouseMove, -50);
    EXPECT_DOUBLE_EQ(s.vc->splitFactor(), -9.0 / 855.0);
    EXPECT_DOUBLE_EQ(s.lineCentre(), 3);  // clamped: half the line stays inside
    s.mouse(QEvent::MouseMove, 2000);
    EXPECT_DOUBLE_EQ(s.vc->splitFactor(), 1.0);
    EXPECT_DOUBLE_EQ(s.lineCentre(), 861);
    s.mouse(QEvent::MouseButtonRelease, 2000);
}

TEST(CompareView, DoubleClickResetsAndTheDragMayFollowButATripleClickDoesNotReset) {
    Screen s;
    s.vc->setSplitFactor(0.8);
    const double c = s.lineCentre();
    s.mouse(QEvent::MouseButtonPress, c);
    s.mouse(QEvent::MouseButtonRelease, c);
    EXPECT_DOUBLE_EQ(s.vc->splitFactor(), 0.8);
    s.mouse(QEvent::MouseButtonDblClick, c);
    EXPECT_DOUBLE_EQ(s.vc->splitFactor(), 1.0 / 3.0);
    // The drag of the same gesture keeps the offset measured before the reset.
    s.mouse(QEvent::MouseMove, c + 10);
    EXPECT_NEAR(s.lineCentre(), c + 10, 1);
    s.mouse(QEvent::MouseButtonRelease, c + 10);
    // The third press of a triple click is a plain press.
    s.vc->setSplitFactor(0.8);
    const double c2 = s.lineCentre();
    s.mouse(QEvent::MouseButtonPress, c2);
    EXPECT_DOUBLE_EQ(s.vc->splitFactor(), 0.8);
    s.mouse(QEvent::MouseButtonRelease, c2);
}

TEST(CompareView, ResizeKeepsTheFactorAndAViewNarrowerThanTheLineDoesNotDivideByZero) {
    Screen s;
    s.vc->setSplitFactor(0.5);
    s.vc->resize(1200, kH);
    settle();
    EXPECT_DOUBLE_EQ(s.vc->splitFactor(), 0.5);
    EXPECT_EQ(s.vc->positionRange(), (GWSRange{9, 1191}));
    EXPECT_NEAR(s.lineCentre(), 9 + 595, 1);
    s.vc->resize(6, kH);
    settle();
    s.vc->updateScaleFactorWithSplitLinePosition(3);
    EXPECT_DOUBLE_EQ(s.vc->splitFactor(), 0.5);
}

TEST(CompareView, ModeAndCurtainDecideWhatShows) {
    Screen s;
    EXPECT_FALSE(s.vc->compareViewContainer()->isHidden());
    EXPECT_FALSE(s.vc->splitLineContainer()->isHidden());
    EXPECT_FALSE(s.vc->beforeAfterLabelsContainer()->isHidden());
    s.vc->setCompareMode(0);
    EXPECT_TRUE(s.vc->compareViewContainer()->isHidden());
    EXPECT_TRUE(s.vc->splitLineContainer()->isHidden());
    EXPECT_TRUE(s.vc->beforeAfterLabelsContainer()->isHidden());
    s.vc->setCompareMode(2);  // the line without the compare view
    EXPECT_TRUE(s.vc->compareViewContainer()->isHidden());
    EXPECT_FALSE(s.vc->splitLineContainer()->isHidden());
    s.vc->setCompareMode(1);
    // The labels never show without the line.
    s.vc->setBeforeAfterLabelsVisible(false);
    EXPECT_TRUE(s.vc->beforeAfterLabelsContainer()->isHidden());
    s.vc->setBeforeAfterLabelsVisible(true);
    s.vc->setCurtainEnabled(false);
    EXPECT_TRUE(s.vc->splitLineContainer()->isHidden());
    EXPECT_TRUE(s.vc->beforeAfterLabelsContainer()->isHidden());
    // While the curtain is off the handle ignores the mouse.
    const double before = s.vc->splitFactor();
    s.mouse(QEvent::MouseButtonPress, 294);
    s.mouse(QEvent::MouseMove, 600);
    s.mouse(QEvent::MouseButtonRelease, 600);
    EXPECT_DOUBLE_EQ(s.vc->splitFactor(), before);
    s.vc->setCurtainEnabled(true);
    EXPECT_FALSE(s.vc->splitLineContainer()->isHidden());
    EXPECT_FALSE(s.vc->beforeAfterLabelsContainer()->isHidden());
    s.vc->setContentsHidden(true);
    EXPECT_TRUE(s.vc->mainViewContainer()->isHidden());
    EXPECT_TRUE(s.vc->compareViewContainer()->isHidden());
}

TEST(CompareView, BeforeAndAfterPillsTouchTheLineOnEachSide) {
    Screen s;
    for (double f : {1.0 / 3.0, 0.7}) {
        s.vc->setSplitFactor(f);
        settle();
        const QRectF line = s.vc->splitLineView()->lineRect().translated(s.vc->splitLineContainer()->pos());
        const QRect left(s.vc->leftLabelContainer()->mapTo(s.vc, QPoint(0, 0)), s.vc->leftLabelContainer()->size());
        const QRect right(s.vc->rightLabelContainer()->mapTo(s.vc, QPoint(0, 0)), s.vc->rightLabelContainer()->size());
        EXPECT_EQ(left.x() + left.width(), int(line.left())) << f;
        EXPECT_EQ(right.x(), int(line.right())) << f;
        EXPECT_GT(left.width(), 0);
        const QImage img = uitest::grabImage(s.window);
        const int y = left.center().y();
        EXPECT_TRUE(isWhite(img.pixel(int(line.left()) - 1, y))) << "BEFORE is white up to the line";
        EXPECT_EQ(QColor(img.pixel(int(line.right()), y)), QColor(Qt::black)) << "AFTER is black from the line";
    }
}

TEST(CompareView, StripesRunOnAcrossTheLine) {
    // A chart of 25-pixel vertical stripes whose aspect differs from the view's, so the fill
    // scales and crops it; before in red, after in green, with the same edges.
    auto chart = [](QColor c) {
        QImage img(1500, 600, QImage::Format_RGB32);
        for (int x = 0; x < img.width(); ++x) {
            const QRgb v = (x / 25) % 2 ? c.rgb() : qRgb(0, 0, 0);
            for (int y = 0; y < img.height(); ++y) img.setPixel(x, y, v);
        }
        return img;
    };
    Screen s(kW, kH, chart(Qt::red), chart(Qt::green));
    s.vc->setCompareMode(0);
    settle();
    const QImage beforeOnly = uitest::grabImage(s.window);
    s.vc->setCompareMode(1);
    for (double f : {1.0 / 3.0, 0.6}) {
        s.vc->setSplitFactor(f);
        settle();
        const QImage img = uitest::grabImage(s.window);
        const int from = s.vc->compareViewContainer()->x() + 12;  // past the line's shadow
        int mismatches = 0, greens = 0;
        for (int x = from; x < kW; ++x) {
            const bool stripe = qRed(beforeOnly.pixel(x, 400)) > 128;
            const bool after = qGreen(img.pixel(x, 400)) > 128;
            mismatches += stripe != after;
            greens += after;
        }
        EXPECT_EQ(mismatches, 0) << f;
        EXPECT_GT(greens, 100) << f;
    }
}
