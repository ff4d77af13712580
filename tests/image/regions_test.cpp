// Region copies, scaled copies and the rotated crop of GWImage. Rectangles count y upwards
// from the bottom edge; buffers count rows from the top.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "image/GWImage.h"
#include "image_builders.h"
#include "platform/imaging/argb_warp.h"

namespace {

using fixtures::ARGB;
using fixtures::pixelAt;
using gw::GWImage;
using gw::Rect;
using gw::Size;

// Every pixel tells where it came from: R = column / 1000, G = row / 1000.
std::shared_ptr<GWImage> coordinateImage(int64_t width, int64_t height) {
    return fixtures::makeImage(width, height,
                               [](int64_t x, int64_t y) { return ARGB{1.0f, float(x) / 1000, float(y) / 1000, 0.25f}; });
}

TEST(ImageRegions, SizesAndSourcePixelsOfRegionCopies) {
    auto image = coordinateImage(400, 300);
    const int64_t H = 300;
    struct Case {
        Rect rect;
        Size size;
        int64_t width, height;
        int64_t firstColumn, firstRow;  // top-left source pixel of an unscaled copy; -1 when scaled
    };
    const Case cases[] = {
        {{{0, 0}, {400, 300}}, {400, 300}, 400, 300, 0, 0},
        {{{0, 0}, {400, 300}}, {200, 200}, 200, 150, -1, -1},
        // Never enlarged: rows H - 55 .. H - 6, columns 10 .. 109.
        {{{10, 5}, {100, 50}}, {5000, 5000}, 100, 50, 10, H - 55},
        // Cut at the right and top edges before scaling.
        {{{350, 280}, {100, 50}}, {5000, 5000}, 50, 20, 350, 0},
        // A negative origin is cut at the left and bottom edges.
        {{{-10, -5}, {100, 50}}, {5000, 5000}, 90, 45, 0, H - 45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(gw::toString(c.rect) + " into " + gw::toString(c.size));
        Size outSize;
        auto pixels = image->newDataFromRect(c.rect, c.size, false, &outSize, true, false, image->data());
        ASSERT_TRUE(pixels);
        EXPECT_EQ(outSize, (Size{double(c.width), double(c.height)}));
        auto region = image->GWImageFromRect(c.rect, c.size, true);
        ASSERT_TRUE(region);
        EXPECT_EQ(region->imageWidth(), uint64_t(c.width));
        EXPECT_EQ(region->imageHeight(), uint64_t(c.height));
        EXPECT_EQ(region->bytesPerRow(), uint64_t(c.width) * 16);
        if (c.firstColumn < 0) continue;
        for (int64_t y : {int64_t(0), c.height - 1})
            for (int64_t x : {int64_t(0), c.width - 1}) {
                const ARGB p = pixelAt(*region, x, y);
                EXPECT_FLOAT_EQ(p[1] * 1000, float(c.firstColumn + x));
                EXPECT_FLOAT_EQ(p[2] * 1000, float(c.firstRow + y));
            }
    }
}

TEST(ImageRegions, RegionsThatMissTheImageGiveNothing) {
    auto image = coordinateImage(40, 30);
    const Rect misses[] = {{{50, 0}, {10, 10}}, {{0, 0}, {0, 10}}, {{-20, 0}, {10, 10}}};
    for (const auto& rect : misses) EXPECT_EQ(image->GWImageFromRect(rect, {100, 100}, true), nullptr);
    EXPECT_EQ(image->GWImageFromRect({{0, 0}, {40, 30}}, {0, 0}, true), nullptr);
}

// Sizes from a crop description or a caller can be anything: 2^32 x 2^32 float pixels wrap
// a 64-bit byte count, infinite and NaN sides cannot be converted. All are refused.
TEST(ImageRegions, HostileSizesAreRefusedBeforeAllocating) {
    auto image = coordinateImage(40, 30);
    const double huge = 4294967296.0, inf = INFINITY, nan = NAN;
    struct Case {
        Rect rect;
        bool finite;  // a region copy cuts a finite rectangle at the image's edges
    } cases[] = {{{{0, 0}, {huge, huge}}, true}, {{{0, 0}, {inf, 10}}, false}, {{{0, 0}, {10, nan}}, false},
                 {{{nan, 0}, {10, 10}}, false},  {{{0, inf}, {10, 10}}, false}, {{{0, 0}, {3e9, 1e5}}, true}};
    for (const auto& c : cases) {
        const Rect& rect = c.rect;
        SCOPED_TRACE(testing::Message() << rect.origin.x << " " << rect.origin.y << " " << rect.size.width << " "
                                        << rect.size.height);
        EXPECT_EQ(image->cropByRect(rect, 0.1), nullptr);
        auto region = image->GWImageFromRect(rect, {100, 100}, true);
        if (c.finite) {
            ASSERT_NE(region, nullptr);
            EXPECT_EQ(region->imageWidth(), 40u);
            EXPECT_EQ(region->imageHeight(), 30u);
        } else {
            EXPECT_EQ(region, nullptr);
        }
    }
    EXPECT_EQ(image->cropByRect({{0, 0}, {10, 10}}, nan), nullptr);
    // A sound crop still works.
    auto crop = image->cropByRect({{5, 5}, {10, 8}}, 0);
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(crop->imageWidth(), 10u);
}

// The same region taken scaled (through the resampler) and unscaled (a row copy) must show
// the same content: away from the 16-pixel block edges, where the filter sees one block
// only, the scaled pixel equals the unscaled pixel under its centre.
TEST(ImageRegions, ScaledAndUnscaledRegionShowTheSameContent) {
    auto image = fixtures::makeImage(256, 192, [](int64_t x, int64_t y) {
        const float block = float((x / 16) * 7 + (y / 16) * 3 % 11);
        return ARGB{1.0f, 0.1f + 0.01f * block, 0.5f, 0.9f - 0.005f * block};
    });
    // y = 32 from the bottom: rows 64 .. 159 from the top; a mirrored reading would give 32 .. 127.
    const Rect rect{{48, 32}, {128, 96}};
    auto unscaled = image->GWImageFromRect(rect, {1000, 1000}, true);
    auto scaled = image->GWImageFromRect(rect, {64, 48}, true);
    ASSERT_TRUE(unscaled && scaled);
    ASSERT_EQ(unscaled->imageWidth(), 128u);
    ASSERT_EQ(scaled->imageWidth(), 64u);
    ASSERT_EQ(scaled->imageHeight(), 48u);
    EXPECT_FLOAT_EQ(pixelAt(*unscaled, 0, 0)[1], pixelAt(*image, 48, 64)[1]);
    const int64_t reach = 7;  // Lanczos-3 at half size reads 6 pixels each side
    int compared = 0;
    for (int64_t k = 0; k < 48; ++k)
        for (int64_t i = 0; i < 64; ++i) {
            const int64_t cx = 2 * i, cy = 2 * k;
            if (cx < reach || cy < reach || cx + reach >= 128 || cy + reach >= 96) continue;
            const ARGB centre = pixelAt(*unscaled, cx, cy);
            bool flat = true;
            for (int64_t y = cy - reach; y <= cy + reach && flat; ++y)
                for (int64_t x = cx - reach; x <= cx + reach && flat; ++x) flat = pixelAt(*unscaled, x, y) == centre;
            if (!flat) continue;
            ++compared;
            const ARGB p = pixelAt(*scaled, i, k);
            for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(p[c], centre[c], 1e-5) << i << "," << k;
        }
    EXPECT_GT(compared, 40);
}

// The 16-bit raw pixels of a region copy against the float pixels' own copy of the same
// region, made from an image whose pixels are the raw pixels widened: unscaled copies take
// the samples as they are (equal to the bit); scaled ones, made by bands of rows, stay within
// half a sample step (7.6e-6) and float rounding of the float copy.
TEST(ImageRegions, RawPixelsFollowTheRegionCopyOfThePixels) {
    const int64_t W = 600, H = 400;
    auto image = fixtures::makeImage(W, H, [](int64_t x, int64_t y) {
        // Edges and smooth parts, all within [0, 1].
        return ARGB{1.0f, (x / 7 + y / 5) % 2 ? 0.9f : 0.1f, 0.5f + 0.5f * std::sin(float(x) * 0.05f),
                    float(y) / float(H)};
    });
    image->rawPixels = gw::allocateRawSamples(size_t(W * H));
    gw::narrowToRawSamples(image->data(), image->rawPixels.get(), size_t(W * H));
    image->widenRawPixels(image->data());  // the pixels are now exactly the raw pixels widened
    struct Case {
        const char* name;
        Rect rect;
        Size size;
        bool highQuality;
        float bound;
    };
    const Case cases[] = {
        {"whole", {{0, 0}, {600, 400}}, {600, 400}, true, 0.0f},
        {"crop", {{37, 21}, {300, 150}}, {1000, 1000}, true, 0.0f},
        {"fast reduction", {{0, 0}, {600, 400}}, {150, 100}, false, 0.0f},
        {"half, two bands", {{0, 0}, {600, 400}}, {300, 300}, true, 9e-6f},
        {"twelfth, two bands", {{0, 0}, {600, 400}}, {50, 50}, true, 9e-6f},
        {"inner rectangle reduced", {{101, 57}, {333, 271}}, {100, 100}, true, 9e-6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto region = image->GWImageFromRect(c.rect, c.size, c.highQuality);
        ASSERT_TRUE(region);
        ASSERT_TRUE(region->rawPixels);
        const size_t n = size_t(region->imageWidth()) * size_t(region->imageHeight());
        std::vector<float> widened(n * 4);
        region->widenRawPixels(widened.data());
        float worst = 0;
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(widened[i * 4], 1.0f);
            for (size_t k = 1; k < 4; ++k) worst = std::max(worst, std::fabs(widened[i * 4 + k] - region->data()[i * 4 + k]));
        }
        EXPECT_LE(worst, c.bound);
    }
}

// Where a scale reads and how large it writes: source and output sizes, the source point of
// the first output pixel's centre, the scale.
struct ScaleCase {
    const char* name;
    int64_t srcWidth, srcHeight;
    double left, top, scale;
    int64_t dstWidth, dstHeight;
};
const ScaleCase kScaleCases[] = {
    {"reduction to a seventh", 353, 211, 0.0, 0.0, 1.0 / 7.0, 50, 30},
    {"third, offset, 12 columns (no full lane block)", 37, 40, 1.5, 2.25, 1.0 / 3.0, 12, 13},
    {"half, reaching past the edges", 101, 67, -3.0, 5.0, 0.5, 55, 38},
    {"enlargement", 29, 23, 0.0, 0.0, 2.5, 72, 57},
    {"one row and one column", 9, 1, 0.0, 0.0, 0.9, 8, 1},
};

// Lanczos-3 weights of one output position as the scaler documents them, in double: the
// filter widened by 1/scale when shrinking, normalised, edge pixels repeated.
std::vector<std::pair<int64_t, double>> referenceTaps(double start, int64_t o, double scale, int64_t length) {
    const double stretch = scale < 1.0 ? 1.0 / scale : 1.0, radius = 3.0 * stretch;
    const double centre = start + (double(o) + 0.5) / scale - 0.5;
    std::vector<std::pair<int64_t, double>> taps;
    double sum = 0;
    for (int64_t j = int64_t(std::floor(centre - radius)); j <= int64_t(std::ceil(centre + radius)); ++j) {
        const double x = std::fabs(double(j) - centre) / stretch;
        const double w = x < 1e-9 ? 1.0 : x >= 3.0 ? 0.0 : 3.0 * std::sin(M_PI * x) * std::sin(M_PI * x / 3.0) / (M_PI * M_PI * x * x);
        taps.emplace_back(std::clamp<int64_t>(j, 0, length - 1), w);
        sum += w;
    }
    for (auto& t : taps) t.second /= sum;
    return taps;
}

// The eight-lane scaler against the filter summed in double: float weights and float sums of
// at most 43 taps of values in [0, 1] stay within 5e-6 of it.
TEST(ImageRegions, ScalingFollowsTheLanczosFilterInDouble) {
    for (const ScaleCase& c : kScaleCases) {
        SCOPED_TRACE(c.name);
        std::vector<float> src(size_t(c.srcWidth * c.srcHeight) * 4);
        for (size_t i = 0; i < src.size(); ++i) src[i] = float((i * 7919) % 1000) / 999.0f;
        std::vector<float> dst(size_t(c.dstWidth * c.dstHeight) * 4, -1.0f);
        gw::scaleARGBFFFF(src.data(), c.srcWidth, c.srcHeight, c.left, c.top, c.scale, dst.data(), c.dstWidth, c.dstHeight);
        double worst = 0;
        for (int64_t k = 0; k < c.dstHeight; ++k) {
            const auto rows = referenceTaps(c.top, k, c.scale, c.srcHeight);
            for (int64_t i = 0; i < c.dstWidth; ++i) {
                const auto columns = referenceTaps(c.left, i, c.scale, c.srcWidth);
                for (size_t ch = 0; ch < 4; ++ch) {
                    double v = 0;
                    for (const auto& [y, wy] : rows)
                        for (const auto& [x, wx] : columns) v += wy * wx * src[size_t(y * c.srcWidth + x) * 4 + ch];
                    worst = std::max(worst, std::fabs(v - dst[size_t(k * c.dstWidth + i) * 4 + ch]));
                }
            }
        }
        EXPECT_LE(worst, 5e-6);
    }
}

// Scaling 16-bit samples as they are read equals widening them first and scaling the floats,
// bit for bit (the thumbnail's raw samples depend on it).
TEST(ImageRegions, ScaledSamplesAreTheWidenedSamplesScaled) {
    for (const ScaleCase& c : kScaleCases) {
        SCOPED_TRACE(c.name);
        const size_t n = size_t(c.srcWidth * c.srcHeight);
        std::vector<uint16_t> samples(n * 3);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t((i * 40503u) % 65536u);
        samples[0] = 65535;
        samples[1] = 0;
        std::vector<float> widened(n * 4);
        gw::widenRawSamples(samples.data(), widened.data(), n);
        const size_t out = size_t(c.dstWidth * c.dstHeight) * 4;
        std::vector<float> expected(out), actual(out);
        gw::scaleARGBFFFF(widened.data(), c.srcWidth, c.srcHeight, c.left, c.top, c.scale, expected.data(), c.dstWidth,
                          c.dstHeight);
        gw::scaleRGB16ToARGBFFFF(samples.data(), c.srcWidth, c.srcHeight, 1.0f / 65535.0f, c.left, c.top, c.scale,
                                 actual.data(), c.dstWidth, c.dstHeight);
        EXPECT_EQ(std::memcmp(expected.data(), actual.data(), out * sizeof(float)), 0);
    }
}

TEST(ImageRegions, ScaledCopiesAreClampedAndKeepTheImageFields) {
    auto image = fixtures::makeImage(600, 400, [](int64_t x, int64_t y) {
        return ARGB{1.0f, (x + y) % 2 ? 1.8f : -0.3f, 0.5f, 0.5f};
    });
    image->setExportDepth(12);
    image->setColorSpaceType(2);

    auto clamped = image->clampedGWImageConstrainedToSize({50, 50});
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->imageWidth(), 50u);
    EXPECT_EQ(clamped->imageHeight(), 34u);  // ceil(33.33)
    for (size_t i = 0; i < 50 * 34 * 4; ++i) {
        EXPECT_GE(clamped->data()[i], 0.0f);
        EXPECT_LE(clamped->data()[i], 1.0f);
    }
    EXPECT_FALSE(clamped->rawPixels);
    EXPECT_EQ(clamped->mode(), 1);
    EXPECT_EQ(clamped->exportDepth(), 12);
    EXPECT_EQ(clamped->colorSpaceType(), 2);
    EXPECT_TRUE(gw::isNeutralCamData(clamped->camData()));
}

TEST(ImageRegions, RegionCopiesOfARawImageAreNotRaw) {
    // "kdc" files count as RAW whatever reader decodes them.
    fixtures::TempDir dir;
    fixtures::writeJPEG(dir / "photo.kdc", 32, 24, 3, std::vector<uint8_t>(32 * 24 * 3, 128));
    auto image = GWImage::imageWithPath(dir / "photo.kdc");
    ASSERT_TRUE(image);
    ASSERT_TRUE(image->isRawImage());
    auto region = image->GWImageFromRect({{4, 4}, {16, 8}}, {8, 8}, true);
    ASSERT_TRUE(region);
    EXPECT_FALSE(region->isRawImage());
    EXPECT_FALSE(region->isThumbnail());
    // The source keeps its own flag.
    EXPECT_TRUE(image->isRawImage());
}

TEST(ImageRegions, RotatedCropTurnsTheImageAboutTheRectangleCentre) {
    auto image = coordinateImage(8, 8);
    auto same = image->cropByRect({{0, 0}, {8, 8}}, 0);
    ASSERT_TRUE(same);
    EXPECT_EQ(std::memcmp(same->data(), image->data(), 8 * 8 * 16), 0);

    // Turned by -pi/2, i.e. a quarter turn clockwise: the top row shows the left column,
    // read from the bottom up.
    auto quarter = image->cropByRect({{0, 0}, {8, 8}}, M_PI / 2);
    ASSERT_TRUE(quarter);
    for (int64_t y = 0; y < 8; ++y)
        for (int64_t x = 0; x < 8; ++x) {
            const ARGB p = pixelAt(*quarter, x, y);
            EXPECT_NEAR(p[1] * 1000, float(y), 1e-3);
            EXPECT_NEAR(p[2] * 1000, float(7 - x), 1e-3);
        }

    // An offset crop (y from the bottom) of size 3 x 2 at (2, 1): rows 5 .. 6, columns 2 .. 4.
    auto part = image->cropByRect({{2, 1}, {3, 2}}, 0);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->imageWidth(), 3u);
    EXPECT_EQ(part->bytesPerRow(), 48u);
    EXPECT_FLOAT_EQ(pixelAt(*part, 0, 0)[1] * 1000, 2.0f);
    EXPECT_FLOAT_EQ(pixelAt(*part, 0, 0)[2] * 1000, 5.0f);
    EXPECT_FLOAT_EQ(pixelAt(*part, 2, 1)[2] * 1000, 6.0f);

    // Beyond the image stays 0.
    auto outside = image->cropByRect({{6, 0}, {4, 4}}, 0);
    ASSERT_TRUE(outside);
    EXPECT_EQ(pixelAt(*outside, 3, 0), (ARGB{0, 0, 0, 0}));
}

}  // namespace
