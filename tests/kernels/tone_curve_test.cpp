#include "kernels/GWToneCurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/keyed_archive.h"

namespace {
using gw::Point;
using Buffer = std::unique_ptr<float, decltype(&std::free)>;
Buffer own(float* p) { return Buffer(p, &std::free); }
}  // namespace

TEST(ToneCurve, PowerSelectsTheExponent) {
    EXPECT_DOUBLE_EQ(GWToneCurvePowerFunction(0.0), 3.5);
    EXPECT_DOUBLE_EQ(GWToneCurvePowerFunction(0.5), 1.0);
    EXPECT_DOUBLE_EQ(GWToneCurvePowerFunction(1.0), 0.25);
}

TEST(ToneCurve, TwoEndPointsGiveTheIdentityRamp) {
    auto curve = GWToneCurve::curveWithPoints({{0, 0}, {1, 1}}, 0.5);
    auto table = curve->tableWithNumberOfElements(256);
    ASSERT_NE(table->elements(), nullptr);
    EXPECT_EQ(table->numElements(), 256);
    for (int i = 0; i <= 256; ++i) EXPECT_FLOAT_EQ(table->elements()[i], i / 256.0f) << i;
    // No points: no table; one point: its level everywhere.
    EXPECT_EQ(GWToneCurve::curveWithPoints({}, 0.5)->tableWithNumberOfElements(16)->elements(), nullptr);
    auto flat = GWToneCurve::curveWithPoints({{0.3, 0.7}}, 0.5)->tableWithNumberOfElements(16);
    for (int i = 0; i <= 16; ++i) EXPECT_FLOAT_EQ(flat->elements()[i], 0.7f);
}

TEST(ToneCurve, NaturalSplineSecondDerivatives) {
    // (0,0), (1,1), (2,0): the middle row reads M1 * 2/3 = -2, so M1 = -3; both ends 0.
    const std::vector<double> d = SecondDerivative({{0, 0}, {1, 1}, {2, 0}});
    ASSERT_EQ(d.size(), 3u);
    EXPECT_DOUBLE_EQ(d[0], 0.0);
    EXPECT_DOUBLE_EQ(d[1], -3.0);
    EXPECT_DOUBLE_EQ(d[2], 0.0);
    EXPECT_TRUE(SecondDerivative({{0, 0}}).empty());
}

TEST(ToneCurve, SplinePassesThroughItsPointsWithContinuousCurvature) {
    // Points on the integer grid of a large table, so the samples at the knots are the points.
    const int64_t n = 100000;
    const std::vector<Point> pts = {{0, 0.1}, {0.2, 0.45}, {0.45, 0.5}, {0.7, 0.8}, {1.0, 0.9}};
    auto spline = own(CreatePreparedSplineCurve(pts, n, 1.0));
    ASSERT_TRUE(spline);
    const float* f = spline.get();
    for (const Point& p : pts) EXPECT_NEAR(f[int64_t(std::llround(p.x * n))], p.y, 1e-6) << p.x;
    // Second differences (step 200, clear of float rounding) just left and right of each inner
    // knot agree with each other and with the system's second derivative; at both ends they vanish.
    std::vector<Point> scaled;
    for (const Point& p : pts) scaled.push_back({p.x * n, p.y * n});
    const std::vector<double> d = SecondDerivative(scaled);  // in table units: F'' = d * n
    const int64_t h = 200;
    auto second = [&](int64_t i) { return (double(f[i + h]) - 2.0 * f[i] + f[i - h]) * double(n / h) * double(n / h); };
    for (size_t k = 1; k + 1 < pts.size(); ++k) {
        const int64_t i = std::llround(pts[k].x * n);
        const double left = second(i - 2 * h), right = second(i + 2 * h), want = d[k] * double(n);
        EXPECT_NEAR(left, want, 0.05 * std::fabs(want) + 0.05) << k;
        EXPECT_NEAR(right, want, 0.05 * std::fabs(want) + 0.05) << k;
    }
    // The curvature runs linearly within a segment, from 0 at the natural ends.
    EXPECT_NEAR(second(h), d[1] * double(n) * double(h) / (pts[1].x * double(n)), 0.05);
    EXPECT_NEAR(second(n - h), d[3] * double(n) * double(h) / ((1.0 - pts[3].x) * double(n)), 0.05);
}

TEST(ToneCurve, WarpedTablePassesThroughTheControlPoints) {
    for (double power : {0.0, 0.25, 0.8, 1.0}) {
        const std::vector<Point> pts = {{0, 0}, {0.25, 0.4}, {0.5, 0.6}, {1, 1}};
        auto table = GWToneCurve::curveWithPoints(pts, power)->tableWithNumberOfElements(4096);
        for (const Point& p : pts) EXPECT_NEAR(table->elements()[int(p.x * 4096)], p.y, 0.01) << power << " " << p.x;
    }
}

TEST(ToneCurve, LastPointJustBelowTheEndStillGivesItsValue) {
    // Warped and scaled, x = 0.9995 * 1000 truncates to n - 1 = 999.
    auto spline = own(CreatePreparedSplineCurve({{0, 0}, {0.9995, 0.6}}, 1000, 1.0));
    EXPECT_FLOAT_EQ(spline.get()[999], 0.6f);
    EXPECT_FLOAT_EQ(spline.get()[1000], 0.6f);
}

TEST(ToneCurve, OutOfRangePowersAndPointsStayInsideTheTable) {
    // Power 2 gives a negative exponent, which sends x = 0 to infinity before clamping.
    auto table = GWToneCurve::curveWithPoints({{0, 0.2}, {0.5, 0.5}, {1.7, -3}}, 2.0)->tableWithNumberOfElements(64);
    for (int i = 0; i <= 64; ++i) {
        EXPECT_GE(table->elements()[i], 0.0f);
        EXPECT_LE(table->elements()[i], 1.0f);
    }
    auto nan = GWToneCurve::curveWithPoints({{NAN, NAN}, {1, 1}}, 0.5)->tableWithNumberOfElements(8);
    EXPECT_FLOAT_EQ(nan->elements()[0], 0.0f);
}

// Points that share an x (given twice, or clamped together from beyond 1) become one point at
// their mean level, and the table is the natural spline through what remains. Each case leaves
// three points (0, y0), (x1, y1), (1, y2), whose one inner row of the spline system reads
// M1 / 3 = (y2 - y1) / (1 - x1) - (y1 - y0) / x1 with M0 = M2 = 0.
TEST(ToneCurve, PointsAtOneXMergeIntoOnePointAtTheirMeanLevel) {
    struct Case {
        const char* name;
        std::vector<Point> points;
        Point p0, p1, p2;  // what remains
    };
    const Case cases[] = {
        {"a step at one x", {{0, 0}, {0.5, 0.2}, {0.5, 0.8}, {1, 1}}, {0, 0}, {0.5, 0.5}, {1, 1}},
        {"a point given twice", {{0, 0}, {0.25, 0.5}, {0.25, 0.5}, {1, 1}}, {0, 0}, {0.25, 0.5}, {1, 1}},
        {"three at one x, unsorted", {{0.25, 0.9}, {0, 0}, {0.25, 0.1}, {1, 1}, {0.25, 0.5}}, {0, 0}, {0.25, 0.5}, {1, 1}},
        {"clamped together beyond 1", {{0, 0}, {0.5, 0.5}, {1.2, 1}, {3, 0}}, {0, 0}, {0.5, 0.5}, {1, 0.5}},
    };
    const int64_t n = 1024;  // x = i / n is exact, so entry i is the spline at i / n
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double m1 = 3.0 * ((c.p2.y - c.p1.y) / (1.0 - c.p1.x) - (c.p1.y - c.p0.y) / c.p1.x);
        auto spline = [&](double x) {
            const bool left = x < c.p1.x;
            const Point a = left ? c.p0 : c.p1, b = left ? c.p1 : c.p2;
            const double ma = left ? 0.0 : m1, mb = left ? m1 : 0.0, span = b.x - a.x;
            const double t = (x - a.x) / span, u = 1.0 - t;
            return u * a.y + t * b.y + ((u * u * u - u) * ma + (t * t * t - t) * mb) * span * span / 6.0;
        };
        auto table = GWToneCurve::curveWithPoints(c.points, 0.5)->tableWithNumberOfElements(n);
        for (int64_t i = 0; i <= n; ++i)
            ASSERT_NEAR(table->elements()[i], std::clamp(spline(double(i) / n), 0.0, 1.0), 2e-6) << i;
    }
}

// curveWithPoints clamps its power as decoding does: outside [0, 1] the exponent would be 0 or
// negative and the warp would send every point to one end.
TEST(ToneCurve, MadePowerIsClampedLikeADecodedOne) {
    struct Case {
        double given, kept;
    };
    const std::vector<Point> pts = {{0, 0}, {0.25, 0.4}, {0.5, 0.6}, {1, 1}};
    for (const Case c : {Case{2.0, 1.0}, Case{-0.5, 0.0}, Case{NAN, 0.0}, Case{0.7, 0.7}}) {
        auto curve = GWToneCurve::curveWithPoints(pts, c.given);
        EXPECT_EQ(curve->power(), c.kept) << c.given;
        auto table = curve->tableWithNumberOfElements(4096);
        for (const Point& p : pts) EXPECT_NEAR(table->elements()[int(p.x * 4096)], p.y, 0.01) << c.given << " " << p.x;
    }
}

TEST(ToneCurve, EqualityHashCopyAndArchive) {
    auto a = GWToneCurve::curveWithPoints({{0, 0}, {0.3, 0.6}, {1, 1}}, 0.7);
    auto b = GWToneCurve::curveWithPoints({{0, 0}, {0.3, 0.6}, {1, 1}}, 0.7);
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_TRUE(a->copy()->isEqual(*a));
    EXPECT_FALSE(a->isEqual(*GWToneCurve::curveWithPoints({{0, 0}, {1, 1}}, 0.7)));
    EXPECT_EQ(GWToneCurve::curveWithPoints({{-5, NAN}}, -1)->hash(), 0u);  // no overflow on odd values

    const gw::ValueData bytes = gw::KeyedArchiver::archivedData(gw::ArchiveItem(a));
    auto back = gw::KeyedUnarchiver::unarchivedObjectOfClass<GWToneCurve>(bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE((*back)->isEqual(*a));
    EXPECT_EQ((*back)->hash(), a->hash());

    // A power outside [0, 1] read from an archive is clamped.
    auto wild = GWToneCurve::curveWithPoints({{0, 0}, {1, 1}}, 9.0);
    auto restored = gw::KeyedUnarchiver::unarchivedObjectOfClass<GWToneCurve>(
        gw::KeyedArchiver::archivedData(gw::ArchiveItem(wild)));
    ASSERT_TRUE(restored);
    EXPECT_EQ((*restored)->power(), 1.0);
}
