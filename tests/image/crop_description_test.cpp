/*
 * Checks a crop description as a value: when it counts as identity, what equality compares, and
 * what survives a copy or an archive round trip. The adjusting-rotation flag is treated as passing
 * state: equality ignores it, and both copy and unarchiving bring it back as false.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "image/GWCropDescription.h"

using namespace gw;

TEST(GWCropDescription, IdentityIgnoresTheOriginButNotRotation) {
    auto d = GWCropDescription::descriptionForImageSize({4000, 3000});
    EXPECT_TRUE(d->isIdentity());
    // Only the origin moves; the size still equals the image's 4000 x 3000.
    d->setCropRect({{10, 10}, {4000, 3000}});
    EXPECT_TRUE(d->isIdentity());
    d->setRotation(0.01);
    EXPECT_FALSE(d->isIdentity());
}

TEST(GWCropDescription, EqualityAndCopy) {
    auto a = GWCropDescription::descriptionForImageSize({400, 300});
    auto b = a->copy();
    b->setIsAdjustingRotation(true);
    EXPECT_TRUE(a->isEqual(*b));
    b->setGuidesType(2);
    EXPECT_FALSE(a->isEqual(*b));

    a->setIsAdjustingRotation(true);
    a->setAspectRatio({3, 2});
    auto c = a->copy();
    EXPECT_TRUE(c->isEqual(*a));
    EXPECT_FALSE(c->isAdjustingRotation());

    // NaN is unequal to itself, so the description must differ even from itself; a same-object
    // shortcut in isEqual would break this.
    c->setRotation(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(c->isEqual(*c));
}

TEST(GWCropDescription, RatioComparison) {
    const double own = GWCropDescription::kOwnRatio;
    struct Case {
        Size a, b;
        bool equal;
    } cases[] = {
        {{3, 2}, {2, 3}, true},         {{3, 2}, {1.5, 1.000001}, true}, {{3, 2}, {6, 4}, true},
        {{0, 0}, {1, 1}, false},        {{0, 0}, {0, 0}, true},          {{own, own}, {own, own}, true},
        {{own, own}, {1, 1}, false},    {{3, 2}, {4, 3}, false},         {{1, 1}, {1, 1.0001}, false},
    };
    // Orientation is ignored (3:2 matches 2:3) and a small tolerance applies: 1.5 / 1.000001 is
    // about 0.0000015 off 3:2 and matches, while 1 / 1.0001 is about 0.0001 off 1:1 and does not.
    for (const auto& c : cases)
        EXPECT_EQ(GWCropDescription::cropRatio(c.a, c.b), c.equal)
            << c.a.width << ":" << c.a.height << " vs " << c.b.width << ":" << c.b.height;
}

TEST(GWCropDescription, ArchiveKeepsFiveFields) {
    auto d = GWCropDescription::descriptionForImageSize({4000, 3000});
    d->setCropRect({{10, 20}, {300, 200}});
    d->setRotation(0.25);
    d->setAspectRatio({3, 2});
    d->setGuidesType(4);
    d->setIsAdjustingRotation(true);
    auto back = KeyedUnarchiver::unarchivedObjectOfClass<GWCropDescription>(KeyedArchiver::archivedData(d));
    ASSERT_TRUE(back);
    EXPECT_TRUE((*back)->isEqual(*d));
    // Needs its own check, since isEqual passes whatever the flag holds.
    EXPECT_FALSE((*back)->isAdjustingRotation());
}
