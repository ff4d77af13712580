// The JPEG writer encodes large images in strips on the worker threads and joins them with
// restart markers: the stream must decode to exactly the pixels of a single-pass libjpeg
// encode with the same settings, carry the full height and the profile, and stay a plain
// single-pass stream for small images. The reader decodes such files in strips side by side,
// cut at the restart markers: to exactly the pixels of libjpeg's own single pass.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/imaging/codecs.h"
#include "platform/imaging/color_profile.h"
#include "platform/imaging/jpeg_writer.h"
#include "platform/parallel.h"

using namespace gw;

namespace {

// Smooth fields with noise: every MCU has AC content, so a wrong join shows in the pixels.
PlatformImage photoLike(int64_t w, int64_t h, bool gray) {
    PlatformImage image;
    image.width = w, image.height = h, image.bitsPerComponent = 8;
    image.layout = {gray ? ColorModel::Monochrome : ColorModel::RGB, 1, PixelLayout::Alpha::None};
    image.colorSpace = gray ? nullptr : ColorProfile::sRGB();
    EXPECT_TRUE(image.allocate());
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> noise(-20, 20);
    const int channels = gray ? 1 : 3;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                const int v = int((x * (3 + c) + y * (5 - c)) % 256) + noise(rng);
                image.row(y)[x * channels + c] = uint8_t(std::clamp(v, 0, 255));
            }
    return image;
}

// What libjpeg is told beyond its defaults: the luma's sampling (0: the default 2 x 2) and
// a restart interval in MCU rows or in MCUs.
struct Settings {
    int quality = 85;
    int h = 0, v = 0;
    int restartRows = 0;
    unsigned restartMCUs = 0;
};

std::vector<uint8_t> libjpegEncode(const PlatformImage& image, const Settings& s) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    const bool gray = image.layout.model == ColorModel::Monochrome;
    cinfo.image_width = JDIMENSION(image.width);
    cinfo.image_height = JDIMENSION(image.height);
    cinfo.input_components = gray ? 1 : 3;
    cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, s.quality, TRUE);
    if (s.h && !gray) cinfo.comp_info[0].h_samp_factor = s.h;
    if (s.v && !gray) cinfo.comp_info[0].v_samp_factor = s.v;
    cinfo.restart_in_rows = s.restartRows;
    cinfo.restart_interval = s.restartMCUs;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.row(int64_t(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

// libjpeg's own single pass, as the writer configures it, without restarts.
std::vector<uint8_t> singlePass(const PlatformImage& image, int quality) {
    const int luma = quality >= 100 ? 1 : 0;
    return libjpegEncode(image, {quality, luma, luma});
}

struct Decoded {
    int width = 0, height = 0, components = 0;
    unsigned restartInterval = 0;
    std::vector<uint8_t> icc;
    std::vector<uint8_t> pixels;
    bool warnings = false;
};

Decoded decode(const std::vector<uint8_t>& bytes) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    Decoded d;
    JOCTET* icc = nullptr;
    unsigned iccLength = 0;
    if (jpeg_read_icc_profile(&cinfo, &icc, &iccLength) && icc) {
        d.icc.assign(icc, icc + iccLength);
        std::free(icc);
    }
    jpeg_start_decompress(&cinfo);
    d.width = int(cinfo.output_width), d.height = int(cinfo.output_height), d.components = cinfo.output_components;
    d.restartInterval = cinfo.restart_interval;
    d.pixels.resize(size_t(d.width) * size_t(d.height) * size_t(d.components));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = d.pixels.data() + size_t(cinfo.output_scanline) * size_t(d.width) * size_t(d.components);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    d.warnings = jerr.num_warnings != 0;  // a corrupt join shows as "corrupt data" warnings
    jpeg_destroy_decompress(&cinfo);
    return d;
}

}  // namespace

TEST(JPEGWriter, StripsDecodeToTheSinglePassPixels) {
    struct Case {
        const char* name;
        int64_t width, height;
        bool gray;
        int quality;
    } cases[] = {
        {"RGB 4:2:0, edges inside an MCU", 1001, 1299, false, 85},
        {"RGB 4:4:4 at quality 100", 640, 1030, false, 100},
        {"gray", 777, 1100, true, 90},
        {"wide and short: three strips", 9000, 700, false, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlatformImage image = photoLike(c.width, c.height, c.gray);
        std::string why;
        const auto ours = encodeJPEG(image, c.quality, why);
        ASSERT_FALSE(ours.empty()) << why;
        const Decoded got = decode(ours), want = decode(singlePass(image, c.quality));
        EXPECT_FALSE(got.warnings);
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        EXPECT_EQ(got.components, c.gray ? 1 : 3);
        // The quantised coefficients are the same, so the pixels are too: no error bound.
        EXPECT_TRUE(got.pixels == want.pixels);
        if (parallelWidth() >= 2) EXPECT_GT(got.restartInterval, 0u);  // it went through the strips
        if (!c.gray) EXPECT_EQ(got.icc, ColorProfile::sRGB()->iccData());
    }
}

TEST(JPEGWriter, SmallImagesStayOnePass) {
    const PlatformImage image = photoLike(300, 200, false);
    std::string why;
    const auto ours = encodeJPEG(image, 85, why);
    ASSERT_FALSE(ours.empty()) << why;
    const Decoded got = decode(ours);
    EXPECT_EQ(got.restartInterval, 0u);
    EXPECT_TRUE(got.pixels == decode(singlePass(image, 85)).pixels);
}

namespace {

// The reader's pixels, row by row as libjpeg's single pass gives them.
std::vector<uint8_t> readerPixels(const std::vector<uint8_t>& file, std::string& why) {
    auto image = codecs::decodeJPEG(file, int64_t(1) << 30, why);
    std::vector<uint8_t> pixels;
    if (!image) return pixels;
    const size_t row = size_t(image->width) * size_t(image->layout.bytesPerPixel());
    for (int64_t y = 0; y < image->height; ++y) pixels.insert(pixels.end(), image->row(y), image->row(y) + row);
    return pixels;
}

}  // namespace

// Restart intervals of whole MCU rows cut the scan into strips that decode side by side; the
// chroma upsampled across a strip's edge, every sampling, and edges inside an MCU come out
// as libjpeg's single pass gives them.
TEST(JPEGReader, StripsDecodeToTheSinglePassPixels) {
    struct Case {
        const char* name;
        int64_t width, height;
        bool gray;
        Settings settings;
    } cases[] = {
        {"4:2:0, a restart every MCU row", 1001, 1299, false, {85, 2, 2, 1, 0}},
        {"4:2:0, every 5 MCU rows", 640, 1037, false, {90, 2, 2, 5, 0}},
        {"4:2:2", 513, 900, false, {85, 2, 1, 3, 0}},
        {"4:4:0", 700, 777, false, {85, 1, 2, 2, 0}},
        {"4:4:4", 300, 1100, false, {95, 1, 1, 4, 0}},
        {"gray", 777, 1030, true, {90, 0, 0, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = libjpegEncode(photoLike(c.width, c.height, c.gray), c.settings);
        if (parallelWidth() >= 2) {
            EXPECT_GT(codecs::jpegDecodeStrips(file), 1u);
        }
        std::string why;
        const std::vector<uint8_t> got = readerPixels(file, why);
        const Decoded want = decode(file);
        ASSERT_FALSE(want.warnings);
        ASSERT_EQ(got.size(), want.pixels.size()) << why;
        EXPECT_TRUE(got == want.pixels);
    }
    // The writer's own strips.
    std::string why;
    const PlatformImage image = photoLike(1200, 1400, false);
    const auto ours = encodeJPEG(image, 85, why);
    if (parallelWidth() >= 2) {
        EXPECT_GT(codecs::jpegDecodeStrips(ours), 1u);
    }
    EXPECT_TRUE(readerPixels(ours, why) == decode(ours).pixels) << why;
}

// Files the strips cannot take, or that decode with warnings, decode in one pass: restarts
// inside MCU rows, restart markers out of their order, a stray byte in one interval's data,
// and the end of the file cut off (refused, as it always was).
TEST(JPEGReader, FilesTheStripsCannotTakeDecodeInOnePass) {
    const PlatformImage image = photoLike(800, 1100, false);
    const std::vector<uint8_t> rows = libjpegEncode(image, {85, 2, 2, 1, 0});
    // Where the scan's restart markers are.
    std::vector<size_t> markers;
    for (size_t i = 0; i + 1 < rows.size(); ++i)
        if (rows[i] == 0xFF && rows[i + 1] >= 0xD0 && rows[i + 1] <= 0xD7) markers.push_back(i);
    ASSERT_GT(markers.size(), 40u);
    std::vector<uint8_t> swapped = rows;
    std::swap(swapped[markers[20] + 1], swapped[markers[21] + 1]);
    // A byte changed that makes no marker, and is not one's.
    std::vector<uint8_t> stray = rows;
    size_t at = (markers[30] + markers[31]) / 2;
    while (stray[at] == 0xFF || stray[at - 1] == 0xFF || (stray[at] ^ 0x5A) == 0xFF) ++at;
    stray[at] ^= 0x5A;
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        bool strips;  // whether the file is cut into strips before any decode
    } cases[] = {
        {"restarts every 7 MCUs", libjpegEncode(image, {85, 2, 2, 0, 7}), false},
        {"markers out of order", swapped, false},
        {"a stray byte", stray, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (parallelWidth() >= 2) {
            EXPECT_EQ(codecs::jpegDecodeStrips(c.file) > 1, c.strips);
        }
        std::string why;
        const std::vector<uint8_t> got = readerPixels(c.file, why);
        EXPECT_TRUE(got == decode(c.file).pixels) << why;
    }
    std::string why;
    const std::vector<uint8_t> cut(rows.begin(), rows.begin() + ptrdiff_t(markers[30]));
    EXPECT_TRUE(readerPixels(cut, why).empty());
    EXPECT_EQ(why, "premature end of JPEG data");
}
