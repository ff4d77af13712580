// The system preview of a file: the desktop's shared thumbnail cache (checked against the
// file's URI and modification time), then the embedded preview, then a reduced decode.
#include <png.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "dng_fixture.h"
#include "fixtures.h"
#include "decode/DecodeWorkerPool.h"
#include "image/GWImageUtils.h"
#include "platform/md5.h"

namespace {

using fixtures::TempDir;
namespace fs = std::filesystem;

const fs::path kPhoto = "/usr/share/doc/libdlib19.1/examples/faces/2008_002506.jpg";  // 500 x 375
const fs::path kCR2 = "/usr/share/doc/rawtran/IMG_5952.CR2";

struct Rgb {
    double r = 0, g = 0, b = 0;
};

// The mean colour of rows [y0, y1) of an 8-bit RGB or RGBA image.
Rgb meanColour(const gw::PlatformImage& image, int64_t y0, int64_t y1) {
    EXPECT_EQ(image.bitsPerComponent, 8);
    const int channels = image.layout.channels();
    Rgb sum;
    double count = 0;
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = 0; x < image.width; ++x) {
            const uint8_t* p = image.row(y) + size_t(x) * size_t(channels);
            sum.r += p[0], sum.g += p[1], sum.b += p[2], count += 1;
        }
    return {sum.r / count, sum.g / count, sum.b / count};
}

bool near(Rgb c, Rgb expected, double tolerance = 8) {
    return std::fabs(c.r - expected.r) <= tolerance && std::fabs(c.g - expected.g) <= tolerance &&
           std::fabs(c.b - expected.b) <= tolerance;
}

const Rgb kMagenta{255, 0, 255}, kGreen{0, 200, 0}, kRed{255, 0, 0}, kBlue{0, 0, 255};

// A thumbnail as desktop thumbnailers write it: an 8-bit RGB PNG of one colour with its
// attributes in tEXt chunks, before the image data or after it.
void writeThumbnail(const fs::path& path, int width, int height, Rgb colour,
                    const std::map<std::string, std::string>& attributes, bool textAfterImage = false) {
    fs::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    ASSERT_FALSE(setjmp(png_jmpbuf(png)));
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_text> text;
    for (const auto& [key, value] : attributes) {
        png_text t{};
        t.compression = PNG_TEXT_COMPRESSION_NONE;
        t.key = const_cast<char*>(key.c_str());
        t.text = const_cast<char*>(value.c_str());
        text.push_back(t);
    }
    if (!textAfterImage && !text.empty()) png_set_text(png, info, text.data(), int(text.size()));
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int x = 0; x < width; ++x)
        row[size_t(x) * 3] = uint8_t(colour.r), row[size_t(x) * 3 + 1] = uint8_t(colour.g),
                        row[size_t(x) * 3 + 2] = uint8_t(colour.b);
    for (int y = 0; y < height; ++y) png_write_row(png, row.data());
    if (textAfterImage && !text.empty()) png_set_text(png, info, text.data(), int(text.size()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

int64_t modificationTime(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return int64_t(info.st_mtime);
}

// Runs each test with the thumbnail cache in a temporary folder.
class SystemPreview : public testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("XDG_CACHE_HOME")) saved_ = v;
        ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
        endIdleWorkers();  // the cache is read by decode workers started with this folder
        photo_ = dir_ / "photo.jpg";
        if (fs::exists(kPhoto)) fs::copy_file(kPhoto, photo_);
    }
    void TearDown() override {
        if (saved_) ::setenv("XDG_CACHE_HOME", saved_->c_str(), 1);
        else ::unsetenv("XDG_CACHE_HOME");
        endIdleWorkers();
    }
    static void endIdleWorkers() {
        if (auto* workers = gw::DecodeWorkerPool::shared()) workers->endIdleWorkers();
    }
    fs::path thumbnailPath(const char* flavour, const fs::path& file) const {
        return dir_ / "cache" / "thumbnails" / flavour / (gw::MD5(gw::fileURIForPath(file)) + ".png");
    }
    std::map<std::string, std::string> attributesOf(const fs::path& file) const {
        return {{"Thumb::URI", gw::fileURIForPath(file)}, {"Thumb::MTime", std::to_string(modificationTime(file))},
                {"Software", "test"}};
    }

    TempDir dir_;
    fs::path photo_;
    std::optional<std::string> saved_;
};

TEST(SystemPreviewNames, FileURIsAndCacheNamesFollowTheDesktop) {
    // The thumbnail standard's own example, and GLib's escaping of a hostile name (as `gio
    // list -u` prints it).
    EXPECT_EQ(gw::fileURIForPath("/home/jens/photos/me.png"), "file:///home/jens/photos/me.png");
    EXPECT_EQ(gw::MD5(gw::fileURIForPath("/home/jens/photos/me.png")), "c6ee772d9e49320e97ec29a7eb5b1697");
    EXPECT_EQ(gw::fileURIForPath("/tmp/h2uri/a b#?$&;[]~\xc3\xa9%!*'()+,=:@{}|^`\"<>"),
              "file:///tmp/h2uri/a%20b%23%3F$&%3B%5B%5D~%C3%A9%25!*'()+,=:@%7B%7D%7C%5E%60%22%3C%3E");
    // Relative paths and dot segments name the file absolutely.
    EXPECT_EQ(gw::fileURIForPath("/a/./b/../c.jpg"), "file:///a/c.jpg");
    EXPECT_EQ(gw::fileURIForPath("x.jpg"), gw::fileURIForPath(fs::current_path() / "x.jpg"));
}

TEST_F(SystemPreview, FreshCachedThumbnailIsUsedFromTheFirstLargeEnoughFolder) {
    if (!fs::exists(photo_)) GTEST_SKIP() << "dlib examples not installed";
    writeThumbnail(thumbnailPath("normal", photo_), 128, 96, kMagenta, attributesOf(photo_));
    auto image = gw::imageWithPreviewOfFileAtPath(photo_, {100, 100});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 100);
    EXPECT_EQ(image->height, 75);
    EXPECT_TRUE(near(meanColour(*image, 0, image->height), kMagenta));

    // Attributes after the image data count as well.
    writeThumbnail(thumbnailPath("normal", photo_), 128, 96, kGreen, attributesOf(photo_), true);
    image = gw::imageWithPreviewOfFileAtPath(photo_, {100, 100});
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(meanColour(*image, 0, image->height), kGreen));

    // 200 pixels are more than the normal folder holds: the large one answers.
    writeThumbnail(thumbnailPath("large", photo_), 256, 192, kMagenta, attributesOf(photo_));
    image = gw::imageWithPreviewOfFileAtPath(photo_, {200, 200});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 200);
    EXPECT_EQ(image->height, 150);
    EXPECT_TRUE(near(meanColour(*image, 0, image->height), kMagenta));
}

TEST_F(SystemPreview, StaleOrForeignThumbnailIsNeverUsed) {
    if (!fs::exists(photo_)) GTEST_SKIP();
    const auto fresh = attributesOf(photo_);
    struct Case {
        const char* name;
        std::map<std::string, std::string> attributes;
        int width = 128, height = 96;
    };
    auto with = [&](const char* key, std::optional<std::string> value) {
        auto a = fresh;
        if (value) a[key] = *value;
        else a.erase(key);
        return a;
    };
    const int64_t mtime = modificationTime(photo_);
    const Case cases[] = {
        {"file changed since", with("Thumb::MTime", std::to_string(mtime - 1))},
        {"file older than the thumbnail's record", with("Thumb::MTime", std::to_string(mtime + 1))},
        {"time not a number", with("Thumb::MTime", std::to_string(mtime) + "x")},
        {"no time", with("Thumb::MTime", std::nullopt)},
        {"another file's thumbnail", with("Thumb::URI", gw::fileURIForPath(dir_ / "other.jpg"))},
        {"no URI", with("Thumb::URI", std::nullopt)},
        {"larger than its folder allows", fresh, 300, 225},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeThumbnail(thumbnailPath("normal", photo_), c.width, c.height, kMagenta, c.attributes);
        auto image = gw::imageWithPreviewOfFileAtPath(photo_, {100, 100});
        ASSERT_TRUE(image);
        // The photo itself, reduced: 500 x 375 into 100 x 100.
        EXPECT_EQ(image->width, 100);
        EXPECT_EQ(image->height, 75);
        EXPECT_FALSE(near(meanColour(*image, 0, image->height), kMagenta, 40));
    }
}

// A real photo given an EXIF block (orientation 6) whose thumbnail is red over its left half
// and blue over its right half, 160 x 120 as stored.
std::vector<uint8_t> photoWithExifThumbnail(const TempDir& dir) {
    std::vector<uint8_t> pixels(160 * 120 * 3);
    for (size_t i = 0; i < 160 * 120; ++i) pixels[i * 3 + ((i % 160) < 80 ? 0 : 2)] = 255;
    fixtures::writeJPEG(dir / "thumb.jpg", 160, 120, 3, pixels, 95);
    const std::vector<uint8_t> thumb = fixtures::readBytes(dir / "thumb.jpg");
    auto le16 = [](std::vector<uint8_t>& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
    auto le32 = [&](std::vector<uint8_t>& b, uint32_t v) { le16(b, v & 0xffff), le16(b, v >> 16); };
    auto entry = [&](std::vector<uint8_t>& b, uint16_t tag, uint16_t type, uint32_t value) {
        le16(b, tag), le16(b, type), le32(b, 1);
        if (type == 3) le16(b, value), le16(b, 0);
        else le32(b, value);
    };
    // TIFF header; IFD0 at 8 with the orientation; IFD1 at 26 with the thumbnail at 68.
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    le16(tiff, 1), entry(tiff, 0x0112, 3, 6), le32(tiff, 26);
    le16(tiff, 3), entry(tiff, 0x0103, 3, 6), entry(tiff, 0x0201, 4, 68), entry(tiff, 0x0202, 4, uint32_t(thumb.size()));
    le32(tiff, 0);
    tiff.insert(tiff.end(), thumb.begin(), thumb.end());
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    const std::vector<uint8_t> photo = fixtures::readBytes(kPhoto);
    std::vector<uint8_t> out = {0xff, 0xd8, 0xff, 0xe1, uint8_t((app1.size() + 2) >> 8), uint8_t(app1.size() + 2)};
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), photo.begin() + 2, photo.end());
    return out;
}

TEST_F(SystemPreview, EmbeddedPreviewComesBeforeTheDecodeWhenLargeEnough) {
    if (!fs::exists(kPhoto)) GTEST_SKIP();
    const fs::path file = dir_ / "with-thumbnail.jpg";
    fixtures::writeBytes(file, photoWithExifThumbnail(dir_));
    // Upright the preview is 120 x 160, red over blue; into 100 x 100 it is 75 x 100.
    auto image = gw::imageWithPreviewOfFileAtPath(file, {100, 100});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 75);
    EXPECT_EQ(image->height, 100);
    EXPECT_TRUE(near(meanColour(*image, 5, 45), kRed, 12));
    EXPECT_TRUE(near(meanColour(*image, 55, 95), kBlue, 12));

    // 300 pixels are more than the preview has: the photo is decoded, upright (375 x 500).
    image = gw::imageWithPreviewOfFileAtPath(file, {300, 300});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 225);
    EXPECT_EQ(image->height, 300);
    EXPECT_FALSE(near(meanColour(*image, 0, 150), kRed, 40));

    // A fresh cached thumbnail wins over the preview.
    writeThumbnail(thumbnailPath("normal", file), 96, 128, kGreen, attributesOf(file));
    image = gw::imageWithPreviewOfFileAtPath(file, {100, 100});
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(meanColour(*image, 0, image->height), kGreen));
}

TEST_F(SystemPreview, RawFilesGiveTheirPreviewOrTheirHalfSizeDecode) {
    if (fs::exists(kCR2)) {
        // The Canon file's 1728 x 1152 preview into 256 pixels.
        auto image = gw::imageWithPreviewOfFileAtPath(kCR2, {256, 256});
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 256);
        EXPECT_EQ(image->height, 171);
    }
    // A DNG of 64 x 48 without a preview, stored turned (orientation 6): only its reader can
    // show it, upright.
    fixtures::DNGOptions options;
    options.orientation = 6;
    fixtures::writeDNG(dir_ / "mosaic.dng", options);
    auto image = gw::imageWithPreviewOfFileAtPath(dir_ / "mosaic.dng", {16, 16});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 12);
    EXPECT_EQ(image->height, 16);
}

TEST_F(SystemPreview, NothingForNothing) {
    EXPECT_EQ(gw::imageWithPreviewOfFileAtPath("", {100, 100}), nullptr);
    EXPECT_EQ(gw::imageWithPreviewOfFileAtPath(dir_ / "missing.jpg", {100, 100}), nullptr);
    EXPECT_EQ(gw::imageWithPreviewOfFileAtPath(photo_, {0, 0}), nullptr);
    EXPECT_EQ(gw::imageWithPreviewOfFileAtPath(photo_, {std::nan(""), 100}), nullptr);
    fixtures::writeBytes(dir_ / "cut.jpg", {0xff, 0xd8, 0xff});
    EXPECT_EQ(gw::imageWithPreviewOfFileAtPath(dir_ / "cut.jpg", {100, 100}), nullptr);
}

}  // namespace
