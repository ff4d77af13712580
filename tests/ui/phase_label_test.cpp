// Phase labels: the text sequence for a learned time, and what a measured run teaches.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/user_defaults.h"
#include "ui/GWPhaseLabels.h"
#include "ui/GWRandom.h"
#include "ui_test_support.h"

using namespace gw;
using gw::uitest::advance;

namespace {

struct Source : QObject, GWPhaseLabelDataSource {
    QSizeF size{4000, 3000};
    QStringList phases{"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"};
    QSizeF processingImageSize(GWPhaseLabelView*) override { return size; }
    QStringList phaseDescriptions(GWPhaseLabelView*) override { return phases; }
};

struct PhaseLabelTest : ::testing::Test {
    double now = 1000;
    Source source;
    void SetUp() override {
        GWPhaseLabelView::setNowSource([this] { return now; });
        GWRandom::seed(7);
        for (const char* key : {GWLoadingLabelView::kRules.key, GWExportingLabelView::kRules.key})
            UserDefaults::standard().removeObjectForKey(key);
    }
    void TearDown() override { GWPhaseLabelView::setNowSource({}); }
    // Steps the clock and records each text the label shows.
    QStringList walk(GWPhaseLabelView& label, int seconds) {
        QStringList seen{label.stringValue()};
        for (int t = 0; t < seconds * 10; ++t) {
            advance(100);
            if (label.stringValue() != seen.last()) seen.append(label.stringValue());
        }
        return seen;
    }
    static double stored(const char* key) { return UserDefaults::standard().doubleForKey(key); }
};

}  // namespace

TEST_F(PhaseLabelTest, LoadingLabelWalksEveryTextAndStopsOnTheLast) {
    GWLoadingLabelView label;
    label.setDataSource(&source);
    label.startAnimation();
    // 12 MP x 2.33 s over 8 texts: about 3.5 s each, give or take the jitter.
    EXPECT_NEAR(label.approxTimeForProcessing(), 12 * 2.33, 1e-5);
    const double share = 12 * 2.33 / 8;
    for (int i = 0; i < 50; ++i) {
        const double d = label.approxTimeForIteration();
        EXPECT_GE(d, share - 0.1 - 1e-5);
        EXPECT_LE(d, share + 0.29 + 1e-5);
    }
    EXPECT_EQ(label.stringValue(), "p0");
    advance(3000);
    EXPECT_EQ(label.stringValue(), "p0");  // not before the shortest share
    EXPECT_EQ(walk(label, 40), (QStringList{"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"}));
}

TEST_F(PhaseLabelTest, ExportLabelNeverReachesTheLastTextOnItsOwn) {
    GWExportingLabelView label;
    label.setDataSource(&source);
    label.startAnimation();
    // 12 MP x 5.33 s over 8 texts, less one second: about 7 s each.
    EXPECT_EQ(walk(label, 80), (QStringList{"p0", "p1", "p2", "p3", "p4", "p5", "p6"}));
    label.showLastPhase();
    EXPECT_EQ(label.stringValue(), "p7");
    GWExportingLabelView empty;
    empty.showLastPhase();
    EXPECT_EQ(empty.stringValue(), "");
}

TEST_F(PhaseLabelTest, ARunTeachesTheEstimateItsMeasuredTime) {
    GWLoadingLabelView label;
    label.setDataSource(&source);
    label.stop();  // never started: nothing learned
    EXPECT_TRUE(UserDefaults::standard().objectForKey(GWLoadingLabelView::kRules.key).isNull());
    label.startAnimation();
    now += 40.7;  // whole seconds count: 40
    label.stopAnimation();
    // 2.33 + (40 / 12 - 2.33) / 3
    EXPECT_NEAR(stored(GWLoadingLabelView::kRules.key), 2.33 + (40.0 / 12 - 2.33) / 3, 1e-4);
    EXPECT_NEAR(stored(GWLoadingLabelView::kRules.key), 2.6644, 1e-4);
}

TEST_F(PhaseLabelTest, ShortRunsTeachNothingAndOneSecondRunsTeachOneSecond) {
    GWLoadingLabelView label;
    label.setDataSource(&source);
    label.startAnimation();
    now += 0.9;
    label.stopAnimation();
    EXPECT_TRUE(UserDefaults::standard().objectForKey(GWLoadingLabelView::kRules.key).isNull());
    label.startAnimation();
    now += 1.9;
    label.stopAnimation();
    EXPECT_NEAR(stored(GWLoadingLabelView::kRules.key), 2.33 + (1.0 / 12 - 2.33) / 3, 1e-5);
}

TEST_F(PhaseLabelTest, UnusableStoredEstimatesReadAsTheDefaultAndNoSizeTeachesNothing) {
    GWLoadingLabelView loading;
    GWExportingLabelView exporting;
    for (double bad : {double(INFINITY), -double(INFINITY), -3.0, 0.0}) {
        UserDefaults::standard().setDouble(GWLoadingLabelView::kRules.key, bad);
        UserDefaults::standard().setDouble(GWExportingLabelView::kRules.key, bad);
        EXPECT_NEAR(loading.approxTimeForMPX(), 2.33, 1e-6) << bad;
        EXPECT_NEAR(exporting.approxTimeForMPX(), 5.33, 1e-6) << bad;
    }
    UserDefaults::standard().removeObjectForKey(GWLoadingLabelView::kRules.key);
    // An image of no pixels: a run would divide by zero megapixels; nothing is stored.
    source.size = {0, 0};
    loading.setDataSource(&source);
    loading.startAnimation();
    now += 30;
    loading.stopAnimation();
    EXPECT_TRUE(UserDefaults::standard().objectForKey(GWLoadingLabelView::kRules.key).isNull());
    // Measurements that are not positive and finite are never folded in.
    for (double m : {double(NAN), double(INFINITY), 0.0, -1.0}) loading.updateApproxTimeForMPX(m);
    EXPECT_TRUE(UserDefaults::standard().objectForKey(GWLoadingLabelView::kRules.key).isNull());
}

TEST_F(PhaseLabelTest, ExportLabelLearnsEachPhotoAtTheNextRestart) {
    GWExportingLabelView label;
    label.setDataSource(&source);
    label.startAnimation();  // the first restart: nothing to learn yet
    EXPECT_TRUE(UserDefaults::standard().objectForKey(GWExportingLabelView::kRules.key).isNull());
    now += 24;
    label.showLastPhase();
    label.startAnimation();  // the next photo: the previous one took 24 s
    EXPECT_NEAR(stored(GWExportingLabelView::kRules.key), 5.33 + (24.0 / 12 - 5.33) * 0.5, 1e-5);
}
