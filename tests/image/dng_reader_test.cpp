// The DNG reader on synthetic DNG files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "dng_fixture.h"
#include "fixtures.h"
#include "image/GWImage.h"
#include "image/raw/GWDNGLoader.h"
#include "platform/large_buffer.h"
#include "platform/log.h"

namespace {

using gw::DNGCropRect;
using gw::GWDNGLoader;

TEST(DNGReader, InverseExposureToneValues) {
    // One stop down: slope 1/2 up to 1/4 (output 1/8), then a quadratic through (1, 1).
    struct Case {
        double rendered;
        int sample;  // (int)(float(inverse) * 65535)
    };
    const Case cases[] = {{1.0, 65535}, {0.125, 16383}, {0.0625, 8191}, {0.5, 44337}, {0.0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rendered);
        const double x = GWDNGLoader::inverseExposureTone(c.rendered);
        EXPECT_EQ(int(float(x) * 65535.0f), c.sample);
        EXPECT_NEAR(GWDNGLoader::exposureTone(x), c.rendered, 1e-12);
    }
    EXPECT_NEAR(GWDNGLoader::inverseExposureTone(0.5), 0.67655, 1e-5);
}

// Masks drawn as text: '#' opaque, '.' transparent.
std::vector<uint8_t> maskOf(const std::vector<std::string>& rows) {
    std::vector<uint8_t> m;
    for (const auto& r : rows)
        for (char c : r) m.push_back(c == '#' ? 255 : 0);
    return m;
}

TEST(DNGReader, OpaqueCropTable) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        DNGCropRect expected;
    };
    const std::vector<Case> cases = {
        {"all opaque keeps every row and column", {"#####", "#####", "#####"}, {0, 0, 5, 3}},
        {"all transparent is empty", {".....", ".....", "....."}, {0, 0, 0, 0}},
        {"left edge on the first opaque column", {"..###", "..###", "..###"}, {2, 0, 3, 3}},
        {"only the first opaque run of a row counts", {"#.###", "#.###"}, {0, 0, 1, 2}},
        {"block inside a border", {"......", ".####.", ".####.", "......"}, {1, 1, 4, 2}},
        {"rows between must be opaque too", {"####", "#..#", "####"}, {0, 0, 4, 1}},
        {"panorama-like trapezoid", {"..####..", ".######.", "########", ".######."}, {1, 1, 6, 3}},
        {"single opaque sample", {"...", ".#.", "..."}, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mask = maskOf(c.rows);
        const int64_t w = int64_t(c.rows[0].size()), h = int64_t(c.rows.size());
        DNGCropRect r = GWDNGLoader::findOpaqueCrop(mask.data(), w, h);
        if (c.expected.empty()) {
            EXPECT_TRUE(r.empty());
        } else {
            EXPECT_EQ(r, c.expected) << r.x << "," << r.y << " " << r.width << "x" << r.height;
        }
    }
}

// Every rectangle of consecutive rows within each row's first opaque run, the largest first
// found from the top: the search the crop makes, without its shortcuts.
DNGCropRect slowOpaqueCrop(const std::vector<uint8_t>& mask, int64_t w, int64_t h) {
    auto run = [&](int64_t y) {
        int64_t a = 0;
        while (a < w && mask[size_t(y * w + a)] != 255) ++a;
        int64_t b = a;
        while (b < w && mask[size_t(y * w + b)] == 255) ++b;
        return std::pair<int64_t, int64_t>{a, b};
    };
    DNGCropRect best;
    int64_t bestArea = 0;
    for (int64_t top = 0; top < h; ++top)
        for (int64_t bottom = top; bottom < h; ++bottom) {
            int64_t l = 0, r = w;
            for (int64_t y = top; y <= bottom; ++y) {
                auto [a, b] = run(y);
                l = std::max(l, a);
                r = std::min(r, b);
            }
            if (r > l && (r - l) * (bottom - top + 1) > bestArea) {
                bestArea = (r - l) * (bottom - top + 1);
                best = {l, top, r - l, bottom - top + 1};
            }
        }
    return best;
}

TEST(DNGReader, OpaqueCropIsTheLargestRectangleOfRandomMasks) {
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
    for (int n = 0; n < 300; ++n) {
        const int64_t w = 1 + next() % 9, h = 1 + next() % 12;
        // Rows of shifting runs, holes now and then: the shapes where the shortcuts matter.
        std::vector<uint8_t> mask(size_t(w * h), 0);
        for (int64_t y = 0; y < h; ++y) {
            if (next() % 7 == 0) continue;
            const int64_t a = next() % w, b = a + 1 + next() % (w - a);
            for (int64_t x = a; x < b; ++x) mask[size_t(y * w + x)] = 255;
            if (next() % 3 == 0) mask[size_t(y * w + next() % w)] = uint8_t(next() % 2 ? 255 : 0);
        }
        SCOPED_TRACE(n);
        const DNGCropRect expected = slowOpaqueCrop(mask, w, h);
        const DNGCropRect r = GWDNGLoader::findOpaqueCrop(mask.data(), w, h);
        if (expected.empty()) {
            EXPECT_TRUE(r.empty());
        } else {
            EXPECT_EQ(r, expected) << r.x << "," << r.y << " " << r.width << "x" << r.height;
        }
    }
}

// One column, 200,000 rows in two opaque runs: every start row of a run used to walk to its end.
TEST(DNGReader, OpaqueCropOfATallColumnIsItsLongerRun) {
    const int64_t h = 200000;
    std::vector<uint8_t> mask(size_t(h), 255);
    mask[size_t(h / 2 - 10)] = 0;
    EXPECT_EQ(GWDNGLoader::findOpaqueCrop(mask.data(), 1, h), (DNGCropRect{0, h / 2 - 9, 1, h / 2 + 9}));
}

float sampleAt(const gw::GWImage& image, int64_t x, int64_t y, int c) {
    return image.data()[(size_t(y) * image.imageWidth() + size_t(x)) * 4 + size_t(c)];
}

TEST(DNGReader, DecodesASyntheticDNG) {
    fixtures::TempDir dir;
    fixtures::DNGOptions options;  // 64 x 48, 18 % gray
    fixtures::writeDNG(dir / "gray.dng", options);
    auto image = gw::GWImage::imageWithPath(dir / "gray.dng");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->imageWidth(), 64u);
    EXPECT_EQ(image->imageHeight(), 48u);
    EXPECT_TRUE(image->isRawImage());
    EXPECT_TRUE(gw::isNeutralCamData(image->camData()));
    EXPECT_FALSE(image->rawPixels);
    EXPECT_TRUE(image->type().empty());
    // 0.18 linear, one stop down (0.09), the default tone curve (no ProfileToneCurve):
    // 0.09 * (0.05 + 0.09 * 1.91) / 0.14 = 0.14265, working curve (1.055 * 0.14265^(1/2.4) -
    // 0.055 = 0.41367), exposure tone taken out: 0.60424.
    for (int c = 1; c <= 3; ++c) EXPECT_NEAR(sampleAt(*image, 32, 24, c), 0.6042f, 0.01f) << c;
}

// A DNG whose decode would not fit in the memory left is refused before the reader takes
// any, with the error the other decoders log, rather than falling to its preview.
TEST(DNGReader, DecodeChecksTheMemoryItNeeds) {
    fixtures::TempDir dir;
    fixtures::DNGOptions options;  // 64 x 48
    options.preview = true;
    fixtures::writeDNG(dir / "gray.dng", options);
    // 26 bytes a raw pixel: 79,872 bytes.
    const std::pair<size_t, bool> cases[] = {{75'000, false}, {85'000, true}};
    for (const auto& [available, decodes] : cases) {
        SCOPED_TRACE(available);
        gw::setAvailableMemoryBytes(available);
        fixtures::LogCapture log;
        auto image = gw::GWImage::imageWithPath(dir / "gray.dng");
        EXPECT_EQ(image != nullptr, decodes);
        if (image) EXPECT_EQ(image->imageWidth(), 64u);
        EXPECT_EQ(log.text().find("gray.dng is too large for the memory there is") != std::string::npos, !decodes)
            << log.text();
    }
    gw::setAvailableMemoryBytes(0);  // the machine's own figure again
}

TEST(DNGReader, OrientationAndMaskFollowTheFile) {
    fixtures::TempDir dir;
    struct Case {
        const char* name;
        int orientation;
        bool withMask;
        uint64_t width, height;
    };
    // The mask hides the 8 leftmost columns of the stored image; turned clockwise (6) those
    // become the 8 top rows.
    const Case cases[] = {
        {"upright, no mask", 1, false, 64, 48},
        {"turned, no mask", 6, false, 48, 64},
        {"upright, mask", 1, true, 56, 48},
        {"turned, mask", 6, true, 48, 56},
        {"upside down, mask", 3, true, 56, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::DNGOptions options;
        options.orientation = c.orientation;
        // Left half dark, right half bright, to see where the pixels went.
        options.scene = [](int x, int, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = x < 32 ? 0.05f : 0.5f; };
        if (c.withMask) options.mask = [](int x, int) { return uint8_t(x < 8 ? 0 : 255); };
        const auto path = dir / "file.dng";
        fixtures::writeDNG(path, options);
        auto image = gw::GWImage::imageWithPath(path);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->imageWidth(), c.width);
        EXPECT_EQ(image->imageHeight(), c.height);
        // Where the stored image's left (dark) half ended up.
        const int64_t W = int64_t(image->imageWidth()), H = int64_t(image->imageHeight());
        float first = 0, last = 0;
        if (c.orientation == 6) {
            first = sampleAt(*image, W / 2, 2, 2), last = sampleAt(*image, W / 2, H - 3, 2);
        } else if (c.orientation == 3) {
            first = sampleAt(*image, W - 3, H / 2, 2), last = sampleAt(*image, 2, H / 2, 2);
        } else {
            first = sampleAt(*image, 2, H / 2, 2), last = sampleAt(*image, W - 3, H / 2, 2);
        }
        EXPECT_LT(first, last);
    }
}

TEST(DNGReader, TransparentOnlyMaskKeepsTheWholeImage) {
    fixtures::TempDir dir;
    fixtures::DNGOptions options;
    options.mask = [](int, int) { return uint8_t(0); };
    fixtures::writeDNG(dir / "clear.dng", options);
    auto image = gw::GWImage::imageWithPath(dir / "clear.dng");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->imageWidth(), 64u);
    EXPECT_EQ(image->imageHeight(), 48u);
}

TEST(DNGReader, InvalidDNGLogsTheErrorAndFallsBack) {
    fixtures::TempDir dir;
    std::vector<uint8_t> rgb(20 * 10 * 3, 90);
    fixtures::writeJPEG(dir / "photo.dng", 20, 10, 3, rgb);
    fixtures::LogCapture log;
    auto image = gw::GWImage::imageWithPath(dir / "photo.dng");
    ASSERT_TRUE(image);  // decoded by the ordinary readers
    EXPECT_EQ(image->imageWidth(), 20u);
    EXPECT_FALSE(image->isRawImage());
    EXPECT_NE(log.text().find("DNG Error: 100006"), std::string::npos) << log.text();
}

TEST(DNGReader, UndecodableDNGFallsBackToItsPreview) {
    fixtures::TempDir dir;
    // Bytes that are no JPEG under lossy JPEG's code: 16-bit mosaic data, which lossy JPEG
    // cannot hold, and 8-bit linear raw data the reader decodes itself.
    struct Case {
        const char* name;
        bool linearRaw;
        fixtures::DNGSamples samples;
    };
    const Case cases[] = {{"16-bit mosaic", false, fixtures::DNGSamples::uint16},
                          {"8-bit linear raw", true, fixtures::DNGSamples::uint8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::DNGOptions options;
        options.compression = fixtures::DNGCompression::undecodable;
        options.linearRaw = c.linearRaw, options.samples = c.samples;
        options.preview = true;
        fixtures::writeDNG(dir / "undecodable.dng", options);
        fixtures::LogCapture log;
        auto image = gw::GWImage::imageWithPath(dir / "undecodable.dng");
        EXPECT_NE(log.text().find("DNG Error: "), std::string::npos) << log.text();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->imageWidth(), uint64_t(options.previewWidth));
        EXPECT_EQ(image->imageHeight(), uint64_t(options.previewHeight));
        EXPECT_TRUE(image->isRawImage());
    }
}

TEST(DNGReader, TruncatedAndCorruptDNGsFail) {
    fixtures::TempDir dir;
    fixtures::DNGOptions options;
    options.mask = [](int x, int) { return uint8_t(x < 8 ? 0 : 255); };
    fixtures::writeDNG(dir / "whole.dng", options);
    const auto whole = fixtures::readBytes(dir / "whole.dng");
    struct Case {
        const char* name;
        size_t keep;
        size_t zeroFrom = 0, zeroLength = 0;
    };
    // libtiff writes little-endian files: the first directory's offset is at byte 4.
    const size_t firstDirectory = size_t(whole[4]) | size_t(whole[5]) << 8 | size_t(whole[6]) << 16 | size_t(whole[7]) << 24;
    const Case cases[] = {
        {"header only", 8},
        {"first 200 bytes", 200},
        {"half", whole.size() / 2},
        {"all but the last 100 bytes", whole.size() - 100},
        {"first directory zeroed", whole.size(), firstDirectory, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + ptrdiff_t(c.keep));
        if (c.zeroLength) std::fill_n(bytes.begin() + ptrdiff_t(c.zeroFrom), std::min(c.zeroLength, bytes.size() - c.zeroFrom), 0);
        fixtures::writeBytes(dir / "cut.dng", bytes);
        EXPECT_FALSE(gw::GWImage::imageWithPath(dir / "cut.dng"));
    }
}

TEST(DNGReader, AFileTheReaderRefusesIsDecodedByTheOrdinaryReaders) {
    // A 16-bit RGB TIFF named .dng is RAW by its name: the reader refuses it (no DNGVersion),
    // and the TIFF reader decodes it as it decodes the same file named .tif.
    fixtures::TempDir dir;
    constexpr int W = 24, H = 16;
    std::vector<uint16_t> rgb(size_t(W * H * 3));
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint16_t((i * 2741) % 65536);
    fixtures::TIFFOptions options;
    options.bitsPerSample = 16;
    fixtures::writeTIFF(dir / "x.dng", W, H, rgb.data(), options);
    fixtures::writeTIFF(dir / "x.tif", W, H, rgb.data(), options);
    fixtures::LogCapture log;
    gw::GWError error;
    auto image = gw::GWImage::imageWithPath(dir / "x.dng", &error);
    EXPECT_NE(log.text().find("DNG Error: 100006"), std::string::npos) << log.text();
    ASSERT_TRUE(image) << error.description;
    auto tiff = gw::GWImage::imageWithPath(dir / "x.tif");
    ASSERT_TRUE(tiff);
    ASSERT_EQ(image->imageWidth(), uint64_t(W));
    ASSERT_EQ(image->imageHeight(), uint64_t(H));
    EXPECT_EQ(std::memcmp(image->data(), tiff->data(), size_t(W * H) * 16), 0);
    EXPECT_TRUE(image->isRawImage());
    // The thumbnail decode takes the same road.
    auto thumb = gw::GWImage::thumbImageWithURL(dir / "x.dng", {2000, 2000});
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->imageWidth(), uint64_t(W));

    // A DNG whose data no reader decodes, without a preview, whose first image is that mosaic:
    // still refused, with the reader's reason.
    fixtures::DNGOptions undecodable;
    undecodable.compression = fixtures::DNGCompression::undecodable;
    fixtures::writeDNG(dir / "undecodable.dng", undecodable);
    gw::GWError refusal;
    EXPECT_FALSE(gw::GWImage::imageWithPath(dir / "undecodable.dng", &refusal));
    EXPECT_NE(refusal.description.find("cannot read the DNG photo undecodable.dng"), std::string::npos)
        << refusal.description;
}

}  // namespace
