// Thumbnail data, preview decodes, RAW file tests and the display-image helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fixtures.h"
#include "image/GWImage.h"
#include "image/GWImageUtils.h"
#include "image/RawFiles.h"
#include "image/raw/RawLoader.h"
#include "platform/imaging/jpeg_writer.h"

namespace {

using gw::GWImageUtils;
using gw::PlatformImage;
using gw::Size;

const std::filesystem::path kCR2 = "/usr/share/doc/rawtran/IMG_5952.CR2";

// width x height RGB: the left half red, the right half blue.
std::vector<uint8_t> splitRedBlue(int width, int height) {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool left = x < width / 2;
            rgb.insert(rgb.end(), {uint8_t(left ? 220 : 20), 20, uint8_t(left ? 20 : 220)});
        }
    return rgb;
}

std::shared_ptr<PlatformImage> decode(std::vector<uint8_t> data) {
    auto source = gw::ImageSource::createWithData(std::move(data));
    return source ? source->createImage() : nullptr;
}

// A bitmap of the given layout filled with one value per sample.
std::shared_ptr<PlatformImage> filled(int64_t w, int64_t h, int bytesPerSample, double value) {
    auto image = std::make_shared<PlatformImage>();
    image->width = w, image->height = h, image->bitsPerComponent = bytesPerSample * 8;
    image->layout = {gw::ColorModel::RGB, bytesPerSample, gw::PixelLayout::Alpha::None};
    image->colorSpace = gw::ColorProfile::sRGB();
    EXPECT_TRUE(image->allocate());
    for (int64_t y = 0; y < h; ++y)
        for (int64_t i = 0; i < w * 3; ++i) {
            uint8_t* p = image->row(y) + size_t(i) * size_t(bytesPerSample);
            if (bytesPerSample == 1) *p = uint8_t(value);
            if (bytesPerSample == 2) *reinterpret_cast<uint16_t*>(p) = uint16_t(value);
            if (bytesPerSample == 4) *reinterpret_cast<float*>(p) = float(value);
        }
    return image;
}

double sampleOf(const PlatformImage& image, int64_t x, int64_t y, int c) {
    const uint8_t* p = image.row(y) + (size_t(x) * size_t(image.layout.channels()) + size_t(c)) *
                                          size_t(image.layout.bytesPerSample);
    if (image.layout.bytesPerSample == 1) return *p;
    if (image.layout.bytesPerSample == 2) return *reinterpret_cast<const uint16_t*>(p);
    return *reinterpret_cast<const float*>(p);
}

TEST(Thumbnails, JPEGDataIsUprightAndBounded) {
    fixtures::TempDir dir;
    // Stored 400 x 300 with orientation 6: shown 300 x 400, the stored left (red) on top.
    fixtures::writeJPEG(dir / "turned.jpg", 400, 300, 3, splitRedBlue(400, 300), 95, 6);
    auto thumb = decode(GWImageUtils::thumbJPEGDataFromImagePath(dir / "turned.jpg", 100, false));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 75);
    EXPECT_EQ(thumb->height, 100);
    EXPECT_GT(sampleOf(*thumb, 37, 10, 0), 150);  // red on top
    EXPECT_LT(sampleOf(*thumb, 37, 10, 2), 80);
    EXPECT_GT(sampleOf(*thumb, 37, 90, 2), 150);  // blue below
    EXPECT_LT(sampleOf(*thumb, 37, 90, 0), 80);

    // Never enlarged; without the transform the stored layout stays.
    auto big = decode(GWImageUtils::thumbnailJPEGDataFromImageAtPath(dir / "turned.jpg", 1000));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width, 300);
    EXPECT_EQ(big->height, 400);
    auto source = gw::ImageSource::createWithPath(dir / "turned.jpg");
    auto stored = GWImageUtils::newCGImageThumbnailFromImageSource(source.get(), 200, false, false);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width, 200);
    EXPECT_EQ(stored->height, 150);

    // Unreadable files, no source and a zero size give nothing.
    fixtures::writeBytes(dir / "broken.jpg", {0xFF, 0xD8, 0x00});
    EXPECT_TRUE(GWImageUtils::thumbJPEGDataFromImagePath(dir / "broken.jpg", 100, false).empty());
    EXPECT_TRUE(GWImageUtils::thumbJPEGDataFromImagePath(dir / "missing.jpg", 100, false).empty());
    EXPECT_TRUE(GWImageUtils::thumbJPEGDataFromImagePath(dir / "turned.jpg", 0, false).empty());
    EXPECT_TRUE(GWImageUtils::thumbnailDataWithImageSource(nullptr, 100).empty());
    EXPECT_TRUE(GWImageUtils::thumbnailDataFromRawQuick(dir / "turned.jpg", 100, true).empty());
}

TEST(Thumbnails, RawPreviewsMatchTheSensorFrame) {
    ASSERT_TRUE(std::filesystem::exists(kCR2));
    const Size upright = GWImageUtils::sizeForImageWithPath(kCR2);
    ASSERT_GT(upright.width * upright.height, 0);
    GWImageUtils::openLibRawDataWithPath(kCR2, [&](gw::raw::RawHandle* handle) {
        ASSERT_TRUE(handle);
        const auto info = gw::raw::RawLoader::frameInfo(handle);
        ASSERT_GT(info.thumbWidth, 0);
        const int longer = std::max(info.thumbWidth, info.thumbHeight);
        // Valid only while the preview is larger than the size asked for (same aspect as the sensor).
        EXPECT_TRUE(GWImageUtils::isValidThumbForRawData(handle, longer - 1));
        EXPECT_FALSE(GWImageUtils::isValidThumbForRawData(handle, longer));
        auto preview = gw::thumbImageWithLibrawData(handle);
        ASSERT_TRUE(preview);
        // Turned like the file's size: the same aspect, up to the sensor margins.
        EXPECT_NEAR(double(preview->width) / double(preview->height), upright.width / upright.height, 0.05);
    });
    EXPECT_FALSE(GWImageUtils::isValidThumbForRawData(nullptr, 10));

    // A preview no larger than the size asked for gives way to the half-size decode, unless
    // only the preview is wanted.
    int longer = 0;
    GWImageUtils::openLibRawDataWithPath(kCR2, [&](gw::raw::RawHandle* handle) {
        const auto info = gw::raw::RawLoader::frameInfo(handle);
        longer = std::max(info.thumbWidth, info.thumbHeight);
    });
    auto onlyThumb = decode(GWImageUtils::thumbnailDataFromRawQuick(kCR2, longer, true));
    ASSERT_TRUE(onlyThumb);
    EXPECT_EQ(std::max(onlyThumb->width, onlyThumb->height), longer);
    auto halfSize = decode(GWImageUtils::thumbnailDataFromRawQuick(kCR2, longer, false));
    ASSERT_TRUE(halfSize);
    EXPECT_LE(double(std::max(halfSize->width, halfSize->height)), std::max(upright.width, upright.height) / 2 + 1);
    EXPECT_EQ(halfSize->colorSpace->description(), gw::ColorProfile::working()->description());
    auto data = decode(GWImageUtils::thumbJPEGDataFromImagePath(kCR2, 300, true));
    ASSERT_TRUE(data);
    EXPECT_EQ(std::max(data->width, data->height), 300);
}

TEST(Thumbnails, RawFileTests) {
    fixtures::TempDir dir;
    fixtures::writeJPEG(dir / "photo.jpg", 8, 8, 3, splitRedBlue(8, 8));
    fixtures::writeBytes(dir / "x.dng", {1, 2, 3});
    struct Case {
        std::filesystem::path path;
        bool dng, raw, libraw;
    };
    const Case cases[] = {
        {dir / "missing.X3F", false, true, true},  // exceptional extension in any case
        {dir / "missing.kdc", false, true, true},
        {dir / "x.dng", true, false, false},
        {dir / "photo.jpg", false, false, false},
        {kCR2, false, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gw::RawFiles::isDNG(c.path), c.dng) << c.path;
        EXPECT_EQ(gw::RawFiles::isRAW(c.path), c.raw) << c.path;
        EXPECT_EQ(gw::RawFiles::canOpenViaLibRaw(c.path), c.libraw) << c.path;
    }
    EXPECT_FALSE(gw::RawFiles::cameraModel(kCR2).empty());
    EXPECT_TRUE(gw::RawFiles::cameraModel(dir / "photo.jpg").empty());
}

TEST(Thumbnails, PreviewDecodes) {
    fixtures::TempDir dir;
    fixtures::writeJPEG(dir / "photo.jpg", 400, 300, 3, splitRedBlue(400, 300));
    auto image = gw::GWImage::initWithURL(dir / "photo.jpg", Size{200, 200});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->imageWidth(), 200u);
    EXPECT_EQ(image->imageHeight(), 150u);
    EXPECT_TRUE(image->isThumbnail());
    EXPECT_EQ(image->thumbnailSize(), (Size{200, 200}));
    EXPECT_EQ(image->type(), "public.jpeg");
    EXPECT_FALSE(image->isRawImage());
    // A photo without an orientation gains no empty one.
    const gw::Value& tiff = image->imageProperties()[gw::ImageProperty::kTIFFDictionary];
    EXPECT_FALSE(tiff.contains(gw::ImageProperty::kTIFFOrientation)) << image->imageProperties().toJSON();
    EXPECT_FALSE(image->imageProperties().contains(gw::ImageProperty::kOrientation));
    const float* left = image->data() + (75 * 200 + 20) * 4;
    EXPECT_GT(left[1], left[3]);  // red stays left
    // A box of width 0 bounds the longer side by its height; a larger box never enlarges.
    auto tall = gw::GWImage::initWithURL(dir / "photo.jpg", Size{0, 100});
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->imageWidth(), 100u);
    auto whole = gw::GWImage::thumbImageWithURL(dir / "photo.jpg", Size{2000, 2000});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->imageWidth(), 400u);
    EXPECT_TRUE(whole->isThumbnail());

    fixtures::writeBytes(dir / "broken.jpg", {0xFF, 0xD8, 0x00});
    EXPECT_FALSE(gw::GWImage::initWithURL(dir / "broken.jpg", Size{200, 200}));
    EXPECT_FALSE(gw::GWImage::initWithURL(dir / "missing.jpg", Size{200, 200}));
    EXPECT_FALSE(gw::GWImage::thumbImageWithURL(dir / "broken.jpg", Size{200, 200}));
}

TEST(Thumbnails, RawPreviewDecodeIsTheHalfSizeDecode) {
    auto image = gw::GWImage::thumbImageWithURL(kCR2, Size{2000, 2000});
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->halfSizeRAW());
    EXPECT_TRUE(image->isRawImage());
    const Size full = GWImageUtils::sizeForImageWithPath(kCR2);
    // Half of the sensor on each side, less the margins.
    EXPECT_LE(double(image->imageWidth()), full.width / 2 + 1);
    EXPECT_GT(double(image->imageWidth()), full.width / 2 * 0.9);
}

// 4 x 4 gray-coded 8-bit RGB: pixel (x, y) holds 10 y + x (rows from the top).
std::shared_ptr<PlatformImage> coded4x4() {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) rgb.insert(rgb.end(), 3, uint8_t(10 * y + x));
    return gw::imageFromBitmapRGB(rgb.data(), 4, 4);
}

TEST(Thumbnails, RegionsAtASize) {
    auto image = coded4x4();
    // y counts up from the bottom: (0, 0, 4, 2) is the bottom two rows; at scale 1 the copy is exact.
    auto bottom = gw::imageFromRect(*image, gw::makeRect(0, 0, 4, 2), Size{4, 2});
    ASSERT_TRUE(bottom);
    ASSERT_EQ(bottom->width, 4);
    ASSERT_EQ(bottom->height, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(sampleOf(*bottom, x, y, 0), 10 * (y + 2) + x) << x << "," << y;
    // The top-right quarter, origin rounded down to whole pixels.
    auto corner = gw::imageFromRect(*image, gw::makeRect(2.7, 2.2, 2, 2), Size{2, 2});
    ASSERT_TRUE(corner);
    EXPECT_EQ(sampleOf(*corner, 0, 0, 0), 2);
    EXPECT_EQ(sampleOf(*corner, 1, 1, 0), 13);

    // A negative origin stays inside the image; empty boxes and images give nothing.
    auto outside = gw::imageFromRect(*image, gw::makeRect(-3, -3, 4, 4), Size{8, 8});
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->width, 8);
    EXPECT_FALSE(gw::imageFromRect(*image, gw::makeRect(0, 0, 4, 4), Size{0, 0}));
    EXPECT_FALSE(gw::imageFromRect(*image, gw::makeRect(10, 10, 4, 4), Size{4, 4}));
    EXPECT_FALSE(gw::imageFromRect(PlatformImage{}, gw::makeRect(0, 0, 0, 0), Size{4, 4}));

    auto flat = filled(400, 300, 2, 30000);
    auto fitted = gw::imageFitToSize(*flat, Size{100, 100});
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->width, 100);
    EXPECT_EQ(fitted->height, 75);
    EXPECT_EQ(fitted->bitsPerComponent, 16);
    EXPECT_NEAR(sampleOf(*fitted, 50, 37, 1), 30000, 1);
    EXPECT_NEAR(sampleOf(*fitted, 0, 0, 1), 30000, 1);
    auto resized = gw::imageResizedToSize(*flat, Size{60, 60});
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->width, 60);
    EXPECT_EQ(resized->height, 45);
}

TEST(Thumbnails, DarkAndBlurredCopies) {
    struct Case {
        int bytes;
        double in, out;
    };
    // 0.4 of every colour sample, rounded.
    const Case cases[] = {{1, 200, 80}, {1, 255, 102}, {2, 65535, 26214}, {4, 0.5, 0.2}};
    for (const auto& c : cases) {
        auto dark = gw::darkImage(*filled(3, 2, c.bytes, c.in));
        ASSERT_TRUE(dark);
        EXPECT_NEAR(sampleOf(*dark, 2, 1, 2), c.out, 1e-6) << c.bytes << " " << c.in;
    }

    // A flat image stays flat; one bright float pixel spreads with variance radius^2 per axis
    // (less a little for the kernel's cut-off) and keeps its sum.
    auto flat = gw::blurredImageWithRadius(*filled(20, 20, 1, 90), 3);
    ASSERT_TRUE(flat);
    EXPECT_EQ(sampleOf(*flat, 0, 0, 0), 90);
    EXPECT_EQ(sampleOf(*flat, 10, 10, 0), 90);
    auto impulse = filled(61, 61, 4, 0);
    reinterpret_cast<float*>(impulse->row(30))[30 * 3] = 1.0f;
    const double radius = 4;
    auto blurred = gw::blurredImageWithRadius(*impulse, radius);
    ASSERT_TRUE(blurred);
    double sum = 0, variance = 0;
    for (int64_t y = 0; y < 61; ++y)
        for (int64_t x = 0; x < 61; ++x) {
            const double v = sampleOf(*blurred, x, y, 0);
            sum += v;
            variance += v * double(x - 30) * double(x - 30);
        }
    EXPECT_NEAR(sum, 1.0, 1e-4);
    EXPECT_NEAR(variance, radius * radius, 0.1 * radius * radius);
}

TEST(Thumbnails, JPEGWriterKeepsProfileAndGray) {
    auto wide = filled(16, 8, 2, 40000);
    wide->colorSpace = gw::ColorProfile::working();
    std::string why;
    auto rgb = decode(gw::encodeJPEG(*wide, 100, why));
    ASSERT_TRUE(rgb) << why;
    EXPECT_EQ(rgb->layout.channels(), 3);
    EXPECT_NEAR(sampleOf(*rgb, 5, 5, 1), 40000.0 / 257.0, 2);
    ASSERT_TRUE(rgb->colorSpace);
    EXPECT_EQ(rgb->colorSpace->description(), gw::ColorProfile::working()->description());

    auto gray = std::make_shared<PlatformImage>();
    gray->width = 4, gray->height = 4;
    gray->layout = {gw::ColorModel::Monochrome, 1, gw::PixelLayout::Alpha::None};
    ASSERT_TRUE(gray->allocate());
    std::memset(gray->pixels.get(), 77, 16);
    auto back = decode(gw::encodeJPEG(*gray, 90, why));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->layout.model, gw::ColorModel::Monochrome);
    EXPECT_NEAR(sampleOf(*back, 1, 1, 0), 77, 1);
    EXPECT_TRUE(gw::encodeJPEG(PlatformImage{}, 90, why).empty());
}

}  // namespace
