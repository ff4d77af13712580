#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <numbers>

#include "image/entities/TQRect.h"

using namespace gw;

namespace {
constexpr double kPi = std::numbers::pi;

void expectPoint(Point p, double x, double y) {
    EXPECT_NEAR(p.x, x, 1e-9);
    EXPECT_NEAR(p.y, y, 1e-9);
}
}  // namespace

TEST(TQRect, AspectRatioNormalised) {
    struct Case {
        Size given, expected;
    };
    const Case cases[] = {{{TQRect::kOwnRatio, TQRect::kOwnRatio}, {1, 0.5}},
                          {{0, 0}, {0, 0}},
                          {{4, 3}, {1, 0.75}},
                          {{2, 6}, {1.0 / 3, 1}}};
    for (const auto& c : cases) {
        TQRect r(makeRect(0, 0, 100, 50), c.given);
        EXPECT_NEAR(r.aspectRatio().width, c.expected.width, 1e-12);
        EXPECT_NEAR(r.aspectRatio().height, c.expected.height, 1e-12);
        EXPECT_EQ(r.anchorPoint(), 8);
    }
    TQRect r(makeRect(1, 2, 10, 20), {0, 0});
    expectPoint(r.a(), 1, 2), expectPoint(r.b(), 1, 22), expectPoint(r.c(), 11, 22), expectPoint(r.d(), 11, 2);
    expectPoint(r.pointAtZone(7), 6, 2), expectPoint(r.pointAtZone(8), 6, 12), expectPoint(r.pointAtZone(9), 0, 0);
}

TEST(TQRect, RotationTurnsAboutTheCentre) {
    TQRect r(makeRect(0, 0, 100, 50), {0, 0});
    r.setRotation(-kPi / 2);
    EXPECT_NEAR(r.rotation(), 3 * kPi / 2, 1e-12);
    // Turned by -90 degrees about (50, 25): a (0, 0) goes to (25, 75).
    expectPoint(r.a(), 25, 75);
    expectPoint(r.d(), 25, -25);
    const Point a = r.a();
    r.setRotation(r.rotation());
    EXPECT_EQ(r.a(), a);
    r.setRotation(std::nan(""));
    EXPECT_EQ(r.a(), a);

    // The frame and the rotation reproduce the corners.
    TQRect t(makeRect(10, 20, 80, 40), {0, 0});
    t.setRotation(0.3);
    Rect frame;
    double angle = 0;
    t.getCGRect(&frame, &angle);
    EXPECT_NEAR(frame.x(), 10, 1e-9);
    EXPECT_NEAR(frame.y(), 20, 1e-9);
    EXPECT_NEAR(frame.width(), 80, 1e-9);
    EXPECT_NEAR(frame.height(), 40, 1e-9);
    TQRect rebuilt(frame, {0, 0});
    rebuilt.setRotation(angle);
    expectPoint(rebuilt.c(), t.c().x, t.c().y);

    // A move along the rectangle's own axes.
    TQRect m(makeRect(0, 0, 10, 10), {0, 0});
    m.setRotation(kPi / 2);
    const Point before = m.a();
    m.addTranslation({5, 0});
    expectPoint(m.a(), before.x, before.y + 5);
}

TEST(TQRect, OffsetResizesAboutTheAnchor) {
    struct Case {
        Point offset;
        double width;
    };
    for (const auto& c : {Case{{10, 0}, 110}, Case{{-10, 0}, 90}}) {
        TQRect r(makeRect(0, 0, 100, 50), {0, 0});
        r.setAnchorPoint(0);
        r.addOffset(c.offset);
        expectPoint(r.a(), 0, 0);
        Rect frame;
        r.getCGRect(&frame, nullptr);
        EXPECT_NEAR(frame.width(), c.width, 1e-9);
        EXPECT_NEAR(frame.height(), 50, 1e-9);
    }
    // A fixed ratio: a pull on the width side at zone 6 keeps 2:1.
    TQRect r(makeRect(0, 0, 100, 50), {2, 1});
    r.setAnchorPoint(6);
    r.addOffset({20, 0});
    Rect frame;
    r.getCGRect(&frame, nullptr);
    EXPECT_NEAR(frame.width() / frame.height(), 2, 1e-9);
}

TEST(TQRect, CentreZoneFitsIntoBounds) {
    TQRect r(makeRect(0, 0, 200, 100), {0, 0});
    r.constrainByRect(makeRect(0, 0, 100, 100));
    Rect frame;
    r.getCGRect(&frame, nullptr);
    EXPECT_NEAR(frame.width(), 100, 1e-9);
    EXPECT_NEAR(frame.height(), 50, 1e-9);
    // Scaled about (100, 50) to (50, 25)-(150, 75), then moved inside.
    expectPoint(r.a(), 0, 25);
    expectPoint(r.c(), 100, 75);

    // Already inside: unchanged.
    TQRect inside(makeRect(10, 10, 20, 20), {0, 0});
    inside.constrainByRect(makeRect(0, 0, 100, 100));
    expectPoint(inside.a(), 10, 10);
    expectPoint(inside.c(), 30, 30);

    // A copy is independent.
    auto copy = inside.copy();
    copy->addSimpleTranslation({1, 1});
    expectPoint(inside.a(), 10, 10);
    expectPoint(copy->a(), 11, 11);
}

namespace {

// The slow reference for fitting a dragged box: the box as its anchor zone's point Z, its
// rotation and its sides; the corners follow from where the zone sits on the box.
struct Box {
    Point z;
    double angle = 0, w = 0, h = 0;
    int zone = 0;
};

std::array<Point, 4> cornersOf(const Box& box, double w, double h) {
    // Zones 0-7 in units of the sides, and the corners a, b, c, d.
    static const Point zoneAt[] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0.5}, {0.5, 1}, {1, 0.5}, {0.5, 0}};
    static const Point cornerAt[] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    const double c = std::cos(box.angle), s = std::sin(box.angle);
    std::array<Point, 4> out;
    for (size_t k = 0; k < 4; ++k) {
        const double u = (cornerAt[k].x - zoneAt[box.zone].x) * w, v = (cornerAt[k].y - zoneAt[box.zone].y) * h;
        out[k] = {box.z.x + u * c - v * s, box.z.y + u * s + v * c};
    }
    return out;
}

bool insideX(const std::array<Point, 4>& corners, Rect b) {
    for (Point p : corners)
        if (p.x < b.x() - 1e-9 || p.x > b.x() + b.width() + 1e-9) return false;
    return true;
}
bool insideY(const std::array<Point, 4>& corners, Rect b) {
    for (Point p : corners)
        if (p.y < b.y() - 1e-9 || p.y > b.y() + b.height() + 1e-9) return false;
    return true;
}

// The largest t in [0, 1] that fits, by bisection (fits is monotone: the anchor lies inside
// the bounds, which are convex).
double largestFitting(const std::function<bool(double)>& fits) {
    if (fits(1)) return 1;
    double lo = 0, hi = 1;
    for (int i = 0; i < 200; ++i) (fits((lo + hi) / 2) ? lo : hi) = (lo + hi) / 2;
    return lo;
}

Box boxOf(const TQRect& r) {
    Rect frame;
    double angle = 0;
    r.getCGRect(&frame, &angle);
    return {r.pointAtZone(r.anchorPoint()), angle, frame.width(), frame.height(), r.anchorPoint()};
}

}  // namespace

// Handle drags past the bounds, then the fit, for every handle zone with a free and a fixed
// ratio, square and turned. The reference shrinks the dragged box about its anchor: with a
// fixed ratio both sides by the largest common factor that fits, for a free side zone the
// dragged side alone; for a free corner of an unturned box each side on its own axis. A free
// corner of a turned box has many fitting shapes: there the fit must lie inside, keep its
// anchor and grow no side.
TEST(TQRect, FittingAfterHandleDragsMatchesTheSlowReference) {
    const Rect bounds = makeRect(0, 0, 400, 300);
    struct Drag {
        Point offset;
        bool staysInside;
    };
    for (int zone = 0; zone < 8; ++zone) {
        const bool widthSide = zone == 4 || zone == 6, heightSide = zone == 5 || zone == 7;
        const Point far{heightSide ? 0.0 : 300.0, widthSide ? 0.0 : 250.0};
        const Point near{heightSide ? 0.0 : 5.0, widthSide ? 0.0 : 5.0};
        for (Size ratio : {Size{0, 0}, Size{3, 2}}) {
            for (double angle : {0.0, 0.25}) {
                for (const Drag& drag : {Drag{far, false}, Drag{near, true}}) {
                    SCOPED_TRACE(testing::Message() << "zone " << zone << " ratio " << ratio.width << " angle "
                                                    << angle << " offset " << drag.offset.x << "," << drag.offset.y);
                    TQRect r(makeRect(100, 80, 150, 100), ratio);
                    r.setRotation(angle);
                    r.setAnchorPoint(zone);
                    r.addOffset(drag.offset);
                    const Box dragged = boxOf(r);
                    ASSERT_EQ(insideX(cornersOf(dragged, dragged.w, dragged.h), bounds) &&
                                  insideY(cornersOf(dragged, dragged.w, dragged.h), bounds),
                              drag.staysInside);
                    r.constrainByRect(bounds);
                    const Box fitted = boxOf(r);
                    expectPoint(fitted.z, dragged.z.x, dragged.z.y);
                    EXPECT_NEAR(fitted.angle, dragged.angle, 1e-12);

                    double w = dragged.w, h = dragged.h;
                    auto fits = [&](double tw, double th) {
                        const auto k = cornersOf(dragged, tw, th);
                        return insideX(k, bounds) && insideY(k, bounds);
                    };
                    const bool free = ratio.width == 0;
                    if (!free) {
                        const double t = largestFitting([&](double t) { return fits(w * t, h * t); });
                        w *= t, h *= t;
                    } else if (widthSide) {
                        w *= largestFitting([&](double t) { return fits(w * t, h); });
                    } else if (heightSide) {
                        h *= largestFitting([&](double t) { return fits(w, h * t); });
                    } else if (angle == 0) {
                        w *= largestFitting([&](double t) { return insideX(cornersOf(dragged, w * t, h), bounds); });
                        h *= largestFitting([&](double t) { return insideY(cornersOf(dragged, w, h * t), bounds); });
                    } else {
                        const auto k = cornersOf(fitted, fitted.w, fitted.h);
                        EXPECT_TRUE(insideX(k, bounds) && insideY(k, bounds));
                        EXPECT_LE(fitted.w, dragged.w + 1e-9);
                        EXPECT_LE(fitted.h, dragged.h + 1e-9);
                        // A fit that shrank stops at the bounds: some corner touches an edge.
                        double gap = 1e300;
                        for (Point p : k)
                            gap = std::min({gap, p.x - bounds.x(), bounds.x() + bounds.width() - p.x, p.y - bounds.y(),
                                            bounds.y() + bounds.height() - p.y});
                        if (!drag.staysInside) EXPECT_NEAR(gap, 0, 1e-6);
                        continue;
                    }
                    EXPECT_NEAR(fitted.w, w, 1e-6);
                    EXPECT_NEAR(fitted.h, h, 1e-6);
                    if (!free) EXPECT_NEAR(fitted.w / fitted.h, 1.5, 1e-9);
                }
            }
        }
    }
}

// With the anchor outside the bounds no shrink about it fits: the fit stops at the minimum
// side instead of turning the box inside out.
TEST(TQRect, FittingNeverGoesBelowTheMinimumSide) {
    for (int zone = 0; zone < 8; ++zone) {
        for (Size ratio : {Size{0, 0}, Size{3, 2}}) {
            SCOPED_TRACE(testing::Message() << "zone " << zone << " ratio " << ratio.width);
            TQRect r(makeRect(500, 400, 150, 100), ratio);
            r.setAnchorPoint(zone);
            r.constrainByRect(makeRect(0, 0, 400, 300), 18);
            Rect frame;
            r.getCGRect(&frame, nullptr);
            EXPECT_GE(frame.width(), 18 - 1e-9);
            EXPECT_GE(frame.height(), 18 - 1e-9);
            EXPECT_LE(frame.width(), 150 + 1e-9);
            EXPECT_LE(frame.height(), 100 + 1e-9);
        }
    }
}
