// The slider's drawn parts: the track's span and notch, and the scale's ticks.
#include <gtest/gtest.h>

#include "ui/GWArtwork.h"
#include "ui/GWServices.h"
#include "ui/GWSliderParts.h"
#include "ui_test_support.h"

using namespace gw;

namespace {

const QColor kSpan(203, 159, 59);

// Compares the three channels with a tolerance of 2 each, so 203 matches 201 to 205; alpha is
// ignored.
bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
}

// A 200 by 10 body with the value span switched on. The body has the window as its parent and goes
// with it.
struct Track {
    QWidget* window = uitest::makeWindow(240, 40);
    GWSliderBodyView* body = new GWSliderBodyView(window);
    Track() {
        body->setGeometry(10, 10, 200, 10);
        body->show();
        body->setShowsValueWithColor(true);
    }
    ~Track() { delete window; }
    // Renders the body anew for each call, so a sample reflects the setters called just before; x
    // and y are the body's own.
    QColor at(int x, int y = 5) { return uitest::grabImage(body).pixelColor(x, y); }
};

}  // namespace

TEST(SliderParts, TheSpanRunsFromTheDefaultToTheValue) {
    Track t;
    t.body->setSliderDefaultValueNormalized(0.5);
    t.body->setSliderValue(0.8);
    // The default lies at x 100 and the value 0.8 near x 160, so 130 is inside the span while 60
    // and 170 are outside.
    EXPECT_TRUE(near(t.at(130), kSpan));
    EXPECT_FALSE(near(t.at(60), kSpan));
    EXPECT_FALSE(near(t.at(170), kSpan));
    // Left of the default the span runs the other way.
    t.body->setSliderValue(0.2);
    EXPECT_TRUE(near(t.at(70), kSpan));
    EXPECT_FALSE(near(t.at(130), kSpan));
    // A default of 0.5 gives a plain rectangle; a default of 0 a rounded one from the track's end.
    EXPECT_FALSE(t.body->valueSpan()->second);
    t.body->setSliderDefaultValueNormalized(0);
    ASSERT_TRUE(t.body->valueSpan());
    EXPECT_TRUE(t.body->valueSpan()->second);
    // The value is still 0.2: the span starts 1 point in and ends at x 39, just short of a fifth
    // of the 200 points.
    EXPECT_EQ(t.body->valueSpan()->first, QRectF(1, 1, 38, 8));
}

TEST(SliderParts, NoSpanAtTheDefaultOrWithoutTheSwitch) {
    Track t;
    t.body->setSliderDefaultValueNormalized(0.5);
    t.body->setSliderValue(0.5);
    EXPECT_FALSE(t.body->valueSpan());
    t.body->setSliderValue(0.9);
    t.body->setShowsValueWithColor(false);
    EXPECT_FALSE(t.body->valueSpan());
    // x 150 lies between the default at 100 and the value 0.9 near 180, so it would be coloured if
    // the switch were on.
    EXPECT_FALSE(near(t.at(150), kSpan));
}

TEST(SliderParts, ColourScaleSlidersShowNeitherSpanNorNotch) {
    Track t;
    t.body->setShowsNotch(true);
    t.body->setSliderDefaultValueNormalized(0.5);
    t.body->setSliderValue(0.8);
    EXPECT_TRUE(t.body->drawsNotch());
    const QImage notch = GWArtwork::imageNamed("slider_notch", 1);
    // The notch sits one point below the top edge, centred.
    EXPECT_TRUE(near(t.at(100, 2), notch.pixelColor(1, 1)));
    // The label alone turns the body into a colour scale here; the notch option and the 0.8 value
    // stay set, yet neither is drawn any more.
    t.body->setLabel(GWSLocalization::localizedStringForKey("Saturation"));
    EXPECT_TRUE(t.body->isColorGradientSlider());
    EXPECT_FALSE(t.body->drawsNotch());
    EXPECT_FALSE(near(t.at(130), kSpan));
    EXPECT_FALSE(near(t.at(100, 2), notch.pixelColor(1, 1)));
}

TEST(SliderParts, TheWorkFrameIsOnePointInOnEitherSide) {
    Track t;
    // The frame is in the parent's coordinates: x 10 + 1, width 200 - 2, y and height as set.
    EXPECT_EQ(t.body->workFrame(), QRectF(11, 10, 198, 10));
}

TEST(SliderParts, OneGradientColourFillsTheTrack) {
    Track t;
    t.body->setShowsValueWithColor(false);
    t.body->setColors(QList<QColor>{QColor(0, 200, 0)});
    EXPECT_TRUE(near(t.at(100), QColor(0, 200, 0)));
    t.body->setColors(QList<QColor>{QColor(255, 0, 0), QColor(0, 0, 255)});
    EXPECT_GT(t.at(10).red(), t.at(10).blue());
    EXPECT_GT(t.at(190).blue(), t.at(190).red());
    t.body->setColors(std::nullopt);
    // Called for its painting only: the grab draws the body, and drawing fills in the missing
    // colours.
    t.at(100);
    ASSERT_TRUE(t.body->colors());  // the default pair is stored at drawing time
    EXPECT_EQ(t.body->colors()->size(), 2);
}

TEST(SliderParts, TheScaleHasNineTicksShortenedAsTheyStand) {
    QWidget* window = uitest::makeWindow(200, 40);
    auto* grade = new GWSliderGradeView(window);
    grade->setGeometry(0, 0, 161, 8);
    grade->show();
    // Nine ticks across 161 points stand (161 - 1) / 8 = 20 apart, which puts tick 2 at 40, tick 4
    // at 80 and tick 8 at 160.
    const auto ticks = grade->ticks();
    ASSERT_EQ(ticks.size(), 9);
    // Outer ticks stop 2 points above the bottom; inner ones 2 short at both ends; the centre
    // one spans the height.
    EXPECT_EQ(ticks[0].x, 0);
    EXPECT_EQ(ticks[0].top, 0);
    EXPECT_EQ(ticks[0].bottom, 6);
    EXPECT_EQ(ticks[8].x, 160);
    EXPECT_EQ(ticks[8].bottom, 6);
    EXPECT_EQ(ticks[4].x, 80);
    EXPECT_EQ(ticks[4].top, 0);
    EXPECT_EQ(ticks[4].bottom, 8);
    EXPECT_EQ(ticks[2].x, 40);
    EXPECT_EQ(ticks[2].top, 2);
    EXPECT_EQ(ticks[2].bottom, 6);
    const QImage img = uitest::grabImage(grade);
    EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::black));
    EXPECT_NE(img.pixelColor(0, 7), QColor(Qt::black));
    EXPECT_NE(img.pixelColor(40, 0), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(40, 3), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(80, 7), QColor(Qt::black));
    delete window;
}
