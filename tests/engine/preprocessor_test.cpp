/*
 * Drives a preprocessor through its image pool, its keyed cache, the check that an image and crop
 * match the current setup, and the mapping of photo rectangles to input pixels. The pool and the
 * cache give null until setImage has run, which the tests do through configure.
 */
#include <gtest/gtest.h>

#include "engine/GWPreprocessor.h"
#include "engine_test_support.h"
#include "image/GWCropDescription.h"

using namespace gw;
using namespace gwtest;

namespace {
std::shared_ptr<GWCropDescription> cropDescription(Size full, Rect crop) {
    auto d = GWCropDescription::descriptionForImageSize(full);
    d->setCropRect(crop);
    return d;
}

// The crop is in photo coordinates while the image may be smaller; the ratio of their sizes sets
// the input scale.
void configure(GWPreprocessor& pre, const GWImagePtr& image, Size full, Rect crop) {
    pre.setImage(image, image, full, crop, image->camData(), {});
}
}  // namespace

TEST(GWPreprocessor, SparePoolAndCache) {
    GWPreprocessor pre;
    EXPECT_EQ(pre.makeDummyImage(), nullptr);
    EXPECT_EQ(pre.cachedImageForKey(GWDenoisedColorPixelsKey, true), nullptr);
    auto image = makeTestImage(8, 4);
    configure(pre, image, Size{8, 4}, Rect{{0, 0}, {8, 4}});
    auto spare = pre.makeDummyImage();
    ASSERT_TRUE(spare);
    EXPECT_NE(spare->data(), image->data());
    EXPECT_EQ(spare->imageWidth(), 8u);
    pre.freeDummyImage(makeTestImage(4, 4));  // another size never joins the pool
    EXPECT_EQ(pre.recycledCount(), 0u);
    pre.freeDummyImage(spare);
    EXPECT_EQ(pre.recycledCount(), 1u);
    EXPECT_EQ(pre.makeDummyImage(), spare);

    EXPECT_EQ(pre.cachedImageForKey(GWRawPreprocessedPixelsKey, false), nullptr);
    EXPECT_EQ(pre.cachedImageForKey(GWRawPreprocessedPixelsKey, false), nullptr);  // nothing stored
    // Only a call with true makes and stores the image; with false it is a pure lookup, so the two
    // calls above left nothing behind.
    auto made = pre.cachedImageForKey(GWRawPreprocessedPixelsKey, true);
    EXPECT_EQ(pre.cachedImageForKey(GWRawPreprocessedPixelsKey, false), made);
}

TEST(GWPreprocessor, ConfigurationCheck) {
    GWPreprocessor pre;
    auto image = makeTestImage(8, 4);
    const Rect crop{{1, 2}, {8, 4}};
    configure(pre, image, Size{20, 20}, crop);
    auto d = cropDescription(Size{20, 20}, crop);
    EXPECT_TRUE(pre.isConfiguredForImage(makeTestImage(8, 4), crop, nullptr));
    EXPECT_FALSE(pre.isConfiguredForImage(makeTestImage(8, 4), crop, d));  // one side only
    pre.setCropDescription(cropDescription(Size{20, 20}, crop));
    // The stored description and d are separate objects built from equal values, so the match goes
    // by content, not by pointer.
    EXPECT_TRUE(pre.isConfiguredForImage(image, crop, d));
    EXPECT_FALSE(pre.isConfiguredForImage(image, Rect{{1, 2}, {8, 5}}, d));
    pre.resetCache();
    EXPECT_FALSE(pre.isConfiguredForImage(image, crop, d));
}

TEST(GWPreprocessor, ConvertRectToInput) {
    GWPreprocessor pre;
    // A 100 x 50 input showing the crop (10, 20, 200, 100) of a 400 x 300 photo.
    configure(pre, makeTestImage(100, 50), Size{400, 300}, Rect{{10, 20}, {200, 100}});
    // Y0 = trunc(300 - 1 - 20 - 100) = 179.
    const Rect r = pre.convertRectToInput(Rect{{50.7, 189}, {40, 20}});
    // Both axes scale by 100 / 200 = 0.5: x = (50.7 - 10) / 2 = 20.35, cut to 20; y = (189 - 179)
    // / 2 = 5; the size halves to 20 x 10.
    EXPECT_EQ(r, (Rect{{20, 5}, {20, 10}}));
    // A crop under one pixel gives no coordinates rather than a division by zero.
    configure(pre, makeTestImage(4, 4), Size{400, 300}, Rect{{10, 20}, {0.5, 100}});
    EXPECT_EQ(pre.convertRectToInput(Rect{{50, 50}, {10, 10}}), Rect{});
}
