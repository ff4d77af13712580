// File sizes, fitted sizes and turned platform images.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "image/GWImageUtils.h"

namespace {

using gw::PlatformImage;
using gw::Size;

TEST(ImageUtils, FittedSizes) {
    struct Case {
        Size size, box, fitted;
    };
    const Case cases[] = {
        {{4000, 3000}, {198, 132}, {176, 132}},  // 1.333 < 1.5: full height, ceil(1.333 x 132)
        {{3000, 4000}, {2000, 2000}, {1500, 2000}},
        {{6000, 2000}, {300, 300}, {300, 100}},
        {{0, 0}, {198, 132}, {0, 0}},  // unreadable file
        {{4000, 3000}, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(gw::imageSize(c.size, c.box), c.fitted) << gw::toString(c.size);
}

TEST(ImageUtils, ThumbnailSizeOfAPreviewDecode) {
    EXPECT_EQ(gw::GWImageUtils::thumbnailMaxPixelSize({6000, 4000}, {2000, 2000}), 2000);
    EXPECT_EQ(gw::GWImageUtils::thumbnailMaxPixelSize({1200, 800}, {2000, 2000}), 1200);
    EXPECT_EQ(gw::GWImageUtils::thumbnailMaxPixelSize({0, 0}, {2000, 2000}), 0);
}

TEST(ImageUtils, FileSizesApplyTheOrientation) {
    fixtures::TempDir dir;
    const std::vector<uint8_t> gray(40 * 30 * 3, 100);
    fixtures::writeJPEG(dir / "upright.jpg", 40, 30, 3, gray);
    fixtures::writeJPEG(dir / "turned.jpg", 40, 30, 3, gray, 95, 6);
    fixtures::writeBytes(dir / "broken.jpg", {0xFF, 0xD8, 0x00});
    EXPECT_EQ(gw::GWImageUtils::sizeForImageWithPath(dir / "upright.jpg"), (Size{40, 30}));
    EXPECT_EQ(gw::GWImageUtils::sizeForImageWithPath(dir / "turned.jpg"), (Size{30, 40}));
    EXPECT_EQ(gw::GWImageUtils::sizeForImageWithPath(dir / "broken.jpg"), (Size{0, 0}));
    EXPECT_EQ(gw::GWImageUtils::sizeForImageWithPath(dir / "missing.jpg"), (Size{0, 0}));
}

// A 3 x 2 gray-coded RGB image: pixel (x, y) holds 10 y + x + 1 in every channel.
std::shared_ptr<PlatformImage> codedImage() {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) rgb.insert(rgb.end(), 3, uint8_t(10 * y + x + 1));
    return gw::imageFromBitmapRGB(rgb.data(), 3, 2);
}

uint8_t at(const PlatformImage& image, int64_t x, int64_t y) { return image.row(y)[x * 3]; }

TEST(ImageUtils, RotationsAndFlips) {
    auto image = codedImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->colorSpace, gw::ColorProfile::sRGB());
    EXPECT_EQ(gw::imageRotated(image, 0), image);
    EXPECT_EQ(gw::imageRotated(image, 720), image);

    // 450 behaves as 90, counter-clockwise: the top row becomes the left column, read upwards.
    auto quarter = gw::imageRotated(image, 450);
    ASSERT_TRUE(quarter);
    ASSERT_EQ(quarter->width, 2);
    ASSERT_EQ(quarter->height, 3);
    for (int64_t y = 0; y < 3; ++y)
        for (int64_t x = 0; x < 2; ++x) EXPECT_EQ(at(*quarter, x, y), at(*image, 2 - y, x)) << x << "," << y;

    auto half = gw::imageRotated(image, -180);
    ASSERT_EQ(half->width, 3);
    for (int64_t y = 0; y < 2; ++y)
        for (int64_t x = 0; x < 3; ++x) EXPECT_EQ(at(*half, x, y), at(*image, 2 - x, 1 - y));

    auto slanted = gw::imageRotated(image, 45);
    EXPECT_EQ(slanted->width, 23);
    EXPECT_EQ(slanted->height, 23);
    EXPECT_EQ(at(*slanted, 0, 0), 0);  // canvas corner, outside the image

    // RAW flip 6 is a clockwise quarter turn: the left column becomes the top row, read rightwards
    // from the bottom; flip 5 is the counter-clockwise one.
    auto clockwise = gw::imageByApplyingFlip(*image, 6);
    ASSERT_EQ(clockwise->width, 2);
    for (int64_t y = 0; y < 3; ++y)
        for (int64_t x = 0; x < 2; ++x) EXPECT_EQ(at(*clockwise, x, y), at(*image, y, 1 - x));
    auto counter = gw::imageByApplyingFlip(*image, 5);
    for (int64_t y = 0; y < 3; ++y)
        for (int64_t x = 0; x < 2; ++x) EXPECT_EQ(at(*counter, x, y), at(*quarter, x, y));
    auto same = gw::imageByApplyingFlip(*image, 0);
    EXPECT_EQ(std::memcmp(same->pixels.get(), image->pixels.get(), 18), 0);
}

}  // namespace
