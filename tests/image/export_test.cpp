// Display and export bitmaps of GWImage: sample encoding, alpha placement, colour spaces,
// and a decode -> export -> decode round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "fixtures.h"
#include "image/GWImage.h"
#include "image_builders.h"
#include "platform/imaging/color_profile.h"
#include "platform/imaging/export_pixels.h"
#include "platform/imaging/tiff_writer.h"

namespace {

using fixtures::ARGB;
using gw::GWImage;
using gw::PlatformImage;

template <class T>
T sampleAt(const PlatformImage& image, int64_t x, int channel) {
    T v;
    std::memcpy(&v, image.row(0) + size_t(x) * image.layout.bytesPerPixel() + size_t(channel) * sizeof(T), sizeof v);
    return v;
}

// One row: the reference pixel, then a value just below 1.
std::shared_ptr<GWImage> referenceRow() {
    return fixtures::makeImage(2, 1, [](int64_t x, int64_t) {
        return x == 0 ? ARGB{1.0f, 1.0f, 0.5f, -0.1f} : ARGB{1.0f, 0.99999f, 1.5f, NAN};
    });
}

TEST(ExportPixels, SamplesAreClampedAndTruncatedAtEachDepth) {
    auto image = referenceRow();
    struct Case {
        uint64_t depth;
        int bitsPerComponent;
        uint32_t bitmapInfo;
        double first[3];
        double second[3];
    };
    const Case cases[] = {
        {8, 8, 0, {255, 127, 0}, {254, 255, 0}},
        {16, 16, 0x1000, {65535, 32767, 0}, {65534, 65535, 0}},
        // Depths between 8 and 16 are written as 16-bit samples with a 16-bit declaration.
        {12, 16, 0x1000, {65535, 32767, 0}, {65534, 65535, 0}},
        {32, 32, 0x2100, {1.0, 0.5, 0.0}, {0.99999f, 1.0, 0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        auto bitmap = image->CGImageWithDepth(c.depth);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->bitsPerComponent, c.bitsPerComponent);
        EXPECT_EQ(gw::bitmapInfo(*bitmap), c.bitmapInfo);
        EXPECT_EQ(bitmap->layout.channels(), 3);
        EXPECT_EQ(bitmap->bytesPerRow, size_t(2) * 3 * size_t(c.bitsPerComponent / 8));
        EXPECT_EQ(bitmap->colorSpace, image->colorSpace);
        for (int ch = 0; ch < 3; ++ch) {
            double first = 0, second = 0;
            if (c.bitsPerComponent == 8) first = sampleAt<uint8_t>(*bitmap, 0, ch), second = sampleAt<uint8_t>(*bitmap, 1, ch);
            if (c.bitsPerComponent == 16) first = sampleAt<uint16_t>(*bitmap, 0, ch), second = sampleAt<uint16_t>(*bitmap, 1, ch);
            if (c.bitsPerComponent == 32) first = sampleAt<float>(*bitmap, 0, ch), second = sampleAt<float>(*bitmap, 1, ch);
            EXPECT_EQ(first, c.first[ch]) << "channel " << ch;
            EXPECT_EQ(second, c.second[ch]) << "channel " << ch;
        }
    }
    EXPECT_FALSE(image->locked());
}

// What the debugger shows: every pixel as 8-bit R, G, B, clamped and truncated, in the image's
// own colour space and at its own size, alpha dropped.
TEST(ExportPixels, DebuggerImageIsTheEightBitRGBOfEveryPixel) {
    auto image = fixtures::makeImage(3, 2, [](int64_t x, int64_t y) {
        const ARGB row0[3] = {{1, 1.0f, 0.5f, -0.1f}, {0.3f, 0.2f, 0.4f, 0.6f}, {0, 2.0f, 0.99999f, 0.0f}};
        const ARGB row1[3] = {{1, 0.0f, 0.0f, 0.0f}, {1, 1.0f, 1.0f, 1.0f}, {0.5f, 0.1f, 0.75f, NAN}};
        return y == 0 ? row0[x] : row1[x];
    });
    // (int)(v * 255): 0.5 -> 127, 0.2 -> 51, 0.4 -> 102, 0.6 -> 153, 0.99999 -> 254, 0.1 -> 25,
    // 0.75 -> 191; above 1 gives 255, below 0 and NaN give 0.
    const uint8_t expected[2][3][3] = {{{255, 127, 0}, {51, 102, 153}, {255, 254, 0}},
                                       {{0, 0, 0}, {255, 255, 255}, {25, 191, 0}}};
    auto bitmap = image->debugQuickLookObject();
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 3);
    EXPECT_EQ(bitmap->height, 2);
    EXPECT_EQ(bitmap->bitsPerComponent, 8);
    EXPECT_EQ(gw::bitmapInfo(*bitmap), 0u);
    EXPECT_EQ(bitmap->layout.channels(), 3);
    EXPECT_EQ(bitmap->bytesPerRow, size_t(3 * 3));
    EXPECT_EQ(bitmap->colorSpace, image->colorSpace);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(bitmap->row(size_t(y))[x * 3 + ch], expected[y][x][ch]) << x << "," << y << " channel " << ch;
    EXPECT_FALSE(image->locked());
}

TEST(ExportPixels, ExportDepthIsKeptWithinEightToSixteen) {
    auto image = referenceRow();
    const std::pair<int64_t, int64_t> cases[] = {{32, 16}, {1, 8}, {12, 12}, {8, 8}, {16, 16}};
    for (auto [asked, stored] : cases) {
        image->setExportDepth(asked);
        EXPECT_EQ(image->exportDepth(), stored) << asked;
    }
    image->setExportDepth(12);
    auto bitmap = image->newCGImageForExport();
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->bitsPerComponent, 16);
    EXPECT_EQ(sampleAt<uint16_t>(*bitmap, 0, 1), 32767);
}

TEST(ExportPixels, RestoredAlphaIsOpaqueAndPlacedByAlphaInfo) {
    auto image = referenceRow();
    struct Case {
        uint32_t alphaInfo;
        int64_t depth;
        uint32_t bitmapInfo;
        int alphaChannel;
        int redChannel;
    };
    const Case cases[] = {
        {gw::kAlphaInfoFirst, 16, 0x1004, 0, 1},
        {gw::kAlphaInfoNoneSkipFirst, 8, 6, 0, 1},
        {gw::kAlphaInfoPremultipliedLast, 8, 1, 3, 0},
        {gw::kAlphaInfoLast, 16, 0x1003, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alphaInfo);
        auto bitmap = gw::CreateCGImageFromDataFAlpha(image->data(), 2, 1, uint64_t(c.depth), c.alphaInfo,
                                                      image->colorSpace);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(gw::bitmapInfo(*bitmap), c.bitmapInfo);
        EXPECT_EQ(bitmap->layout.channels(), 4);
        if (c.depth == 16) {
            EXPECT_EQ(sampleAt<uint16_t>(*bitmap, 0, c.alphaChannel), 0xFFFF);
            EXPECT_EQ(sampleAt<uint16_t>(*bitmap, 0, c.redChannel), 65535);
            EXPECT_EQ(sampleAt<uint16_t>(*bitmap, 0, c.redChannel + 1), 32767);
        } else {
            EXPECT_EQ(sampleAt<uint8_t>(*bitmap, 0, c.alphaChannel), 255);
            EXPECT_EQ(sampleAt<uint8_t>(*bitmap, 0, c.redChannel + 1), 127);
        }
    }
    // Converted exports restore alpha at the export depth.
    image->setRestoreAlpha(true);
    image->originalAlphaInfo = gw::kAlphaInfoFirst;
    image->setExportDepth(16);
    image->setColorSpaceType(3);
    auto bitmap = image->newCGImageForExport();
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(gw::bitmapInfo(*bitmap), 0x1004u);
    EXPECT_EQ(sampleAt<uint16_t>(*bitmap, 0, 0), 0xFFFF);
}

// A neutral working-space 0.5 is linear 0.21404 (sRGB-shaped curve); each target encodes
// it with its own curve: sRGB 0.5 (127..128), Adobe RGB (gamma 563/256) 0.4961 (126),
// ProPhoto (gamma 1.8) 0.4247 (108); truncated, with a step of slack for the transform.
TEST(ExportPixels, ColourSpaceTypesConvertAndCarryTheirProfiles) {
    auto image = fixtures::makeImage(3, 2, [](int64_t, int64_t) { return ARGB{1, 0.5f, 0.5f, 0.5f}; });
    image->setExportDepth(8);
    struct Case {
        int32_t type;
        std::shared_ptr<const gw::ColorProfile> profile;
        int low, high;
    };
    const Case cases[] = {{1, gw::ColorProfile::sRGB(), 127, 128},
                          {2, gw::ColorProfile::adobeRGB1998(), 125, 127},
                          {3, gw::ColorProfile::proPhoto(), 107, 109}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        image->setColorSpaceType(c.type);
        auto bitmap = image->newCGImageForExport();
        ASSERT_TRUE(bitmap);
        ASSERT_TRUE(bitmap->colorSpace);
        EXPECT_EQ(bitmap->colorSpace->iccData(), c.profile->iccData());
        EXPECT_EQ(bitmap->bitsPerComponent, 8);
        for (int64_t y = 0; y < 2; ++y)
            for (int64_t i = 0; i < 9; ++i) {
                const int v = bitmap->row(y)[i];
                EXPECT_GE(v, c.low);
                EXPECT_LE(v, c.high);
            }
    }
    EXPECT_EQ(gw::ColorProfile::adobeRGB1998()->description(), "Adobe RGB (1998)");
    // Type 0 asked of an image whose own type is 2 still gives the Adobe RGB bitmap.
    image->setColorSpaceType(2);
    auto adobe = image->newCGImageForExportWithColorspace(0);
    ASSERT_TRUE(adobe);
    EXPECT_EQ(adobe->colorSpace->iccData(), gw::ColorProfile::adobeRGB1998()->iccData());
    EXPECT_EQ(image->newCGImageForExportWithColorspace(7), nullptr);
}

// 8-bit export takes a 16-bit colour road; the reference is the float road it stands in
// for: Little CMS's float transform, then clamped and truncated to 8 bits.
// The 8-bit export of each colour-space type against Little CMS's float transform of the
// same pixels, truncated to 8 bits: within one step, flips at a step's edge rare and
// unbiased; the row with samples outside 0..1 is the float road itself. The grid's values sit
// between the nodes of a 17- or 33-point colour table, where interpolating a clipped table
// strays (up to 17 steps on a real photo), and on them.
TEST(ExportPixels, EightBitConversionIsWithinOneStepOfTheFloatRoad) {
    const int64_t w = 17 * 17, h = 2 * 17 + 1;
    auto image = fixtures::makeImage(w, h, [](int64_t x, int64_t y) {
        if (y == 2 * 17)  // samples out of range, row by row handed to the float road
            return ARGB{1.0f, x % 2 ? 1.25f : 0.5f, -0.2f, float(x) / float(w)};
        const float offset = y < 17 ? 0.0f : 0.37f, step = y < 17 ? 16.0f : 16.37f;
        return ARGB{1.0f, (float(x % 17) + offset) / step, (float(x / 17) + offset) / step,
                    (float(y % 17) + offset) / step};
    });
    image->setExportDepth(8);
    for (int32_t type : {1, 2, 3}) {
        SCOPED_TRACE(type);
        auto bitmap = image->newCGImageForExportWithColorspace(type);
        ASSERT_TRUE(bitmap);
        ASSERT_EQ(bitmap->bitsPerComponent, 8);
        const gw::PixelLayout argbFloat{gw::ColorModel::RGB, 4, gw::PixelLayout::Alpha::First};
        const gw::PixelLayout rgbFloat{gw::ColorModel::RGB, 4, gw::PixelLayout::Alpha::None};
        auto reference =
            gw::ColorTransform::get(*GWImage::imageColorSpace(), argbFloat, *GWImage::exportColorSpace(type), rgbFloat);
        ASSERT_TRUE(reference);
        std::vector<float> rgb(size_t(w) * 3);
        int worst = 0;
        double sum = 0;
        for (int64_t y = 0; y < h; ++y) {
            reference->convert(image->data() + size_t(y) * size_t(w) * 4, rgb.data(), size_t(w));
            for (int64_t i = 0; i < w * 3; ++i) {
                const float v = std::clamp(rgb[size_t(i)], 0.0f, 1.0f);
                const int difference = std::abs(int(bitmap->row(y)[i]) - int(v * 255.0f));
                if (y == 2 * 17) EXPECT_EQ(difference, 0) << i;
                worst = std::max(worst, difference);
                sum += difference;
            }
        }
        EXPECT_LE(worst, 1);
        EXPECT_LT(sum / double(w * h * 3), 0.05);  // rare flips at a step's edge, no bias
    }
}

TEST(ExportPixels, SixteenBitSRGBRoundTripKeepsThePhoto) {
    const std::filesystem::path photo = "/usr/share/doc/libdlib19.1/examples/faces/2008_001322.jpg";
    if (!std::filesystem::exists(photo)) GTEST_SKIP() << "no " << photo;
    auto original = GWImage::imageWithPath(photo);
    ASSERT_TRUE(original);
    original->setColorSpaceType(1);
    original->setExportDepth(16);
    auto bitmap = original->newCGImageForExport();
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->bitsPerComponent, 16);
    fixtures::TempDir dir;
    std::string why;
    ASSERT_TRUE(gw::writeTIFF(*bitmap, dir / "export.tif", why)) << why;
    auto again = GWImage::imageWithPath(dir / "export.tif");
    ASSERT_TRUE(again);
    ASSERT_EQ(again->imageWidth(), original->imageWidth());
    ASSERT_EQ(again->imageHeight(), original->imageHeight());
    const size_t floats = size_t(original->imageWidth()) * size_t(original->imageHeight()) * 4;
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < floats; ++i) {
        if (i % 4 == 0) continue;  // alpha
        sum += std::fabs(double(again->data()[i]) - double(original->data()[i]));
        ++count;
    }
    EXPECT_LT(sum / double(count), 1e-3);
}

}  // namespace
