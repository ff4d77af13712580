#include <gtest/gtest.h>

#include <cmath>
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
