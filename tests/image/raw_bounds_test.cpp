// The RAW decoder on copies of a real Canon file changed where a hostile file would be: frames
// that declare more than the file holds, slice and Huffman tables that do not lay the frame
// out, previews that point past the file or are a camera RAW themselves. LibRaw unpacks none
// of them: the RAW data is refused with its reason (the embedded preview stands in where
// there is one), and an intact RAW decodes whatever its preview is.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dng_fixture.h"
#include "fixtures.h"
#include "image/GWImage.h"
#include "image/raw/RawLoader.h"

namespace rawbounds {

using gw::raw::RawLoader;

const std::filesystem::path kCR2 = "/usr/share/doc/rawtran/IMG_5952.CR2";

// The CR2's directories: 0 the large JPEG preview, 1 the EXIF thumbnail, 2 an RGB preview,
// 3 the raw data (a lossless JPEG stream) with its slice table.
constexpr uint16_t kStripOffsets = 0x111, kStripByteCounts = 0x117, kThumbnailOffset = 0x201,
                   kThumbnailLength = 0x202, kCR2Slices = 0xC640;
constexpr size_t kRawDirectory = 3;
// LibRaw's visible size of the 30D, and the size of its large preview.
constexpr uint64_t kWidth = 3522, kHeight = 2348, kPreviewWidth = 1728, kPreviewHeight = 1152;

void setTag(std::vector<uint8_t>& file, size_t directory, uint16_t tag, const std::vector<uint64_t>& values) {
    const auto found = fixtures::findTag(file, tag, directory);
    ASSERT_EQ(found.at.size(), values.size()) << "tag " << tag;
    for (size_t i = 0; i < values.size(); ++i) fixtures::writeValue(file, found.at[i], found.size, values[i]);
}

// No preview left for LibRaw or the metadata reader: every preview's offset and length 0.
void removePreviews(std::vector<uint8_t>& file) {
    for (size_t directory : {0, 2}) {
        setTag(file, directory, kStripOffsets, {0});
        setTag(file, directory, kStripByteCounts, {0});
    }
    setTag(file, 1, kThumbnailOffset, {0});
    setTag(file, 1, kThumbnailLength, {0});
}

size_t rawDataAt(const std::vector<uint8_t>& file) {
    return size_t(fixtures::readValue(file, fixtures::findTag(file, kStripOffsets, kRawDirectory).at[0], 4));
}

// Where the payload of the raw data's first segment with this marker (0xFFC3 the frame,
// 0xFFC4 the Huffman tables) starts, and its length.
size_t segmentAt(const std::vector<uint8_t>& file, unsigned marker, size_t& length) {
    size_t at = rawDataAt(file) + 2;
    for (int i = 0; i < 16; ++i) {
        length = size_t(file[at + 2]) << 8 | file[at + 3];
        if ((unsigned(file[at]) << 8 | file[at + 1]) == marker) return at + 4;
        at += 2 + length;
    }
    ADD_FAILURE() << "no segment " << marker;
    return 0;
}

void setBigEndian16(std::vector<uint8_t>& file, size_t at, unsigned value) {
    file[at] = uint8_t(value >> 8), file[at + 1] = uint8_t(value);
}

struct Damaged {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
    const char* why;  // in the error's description
};

const Damaged kDamaged[] = {
    // LibRaw divided by the slice width: SIGFPE.
    {"SliceOfNoColumns", [](auto& f) { setTag(f, kRawDirectory, kCR2Slices, {1, 0, 0}); }, "slice table (1, 0, 0)"},
    {"LastSliceOfNoColumns", [](auto& f) { setTag(f, kRawDirectory, kCR2Slices, {1, 1798, 0}); },
     "slice table (1, 1798, 0)"},
    // A black picture of stripes, reported as decoded.
    {"SlicesOf65535Columns", [](auto& f) { setTag(f, kRawDirectory, kCR2Slices, {65535, 65535, 65535}); },
     "slice table (65535, 65535, 65535)"},
    // Tables that code no value spend no bit on a sample: a flat picture of any size.
    {"HuffmanTablesThatCodeNoValues",
     [](auto& f) {
         size_t length = 0;
         const size_t at = segmentAt(f, 0xFFC4, length);
         std::fill_n(f.begin() + ptrdiff_t(at), length - 2, 0);
     },
     "Huffman table that codes no values"},
    {"FrameFarLargerThanItsBytes",
     [](auto& f) {
         size_t length = 0;
         const size_t at = segmentAt(f, 0xFFC3, length);
         setBigEndian16(f, at + 1, 16000);  // rows
         setBigEndian16(f, at + 3, 8000);   // columns of two components
     },
     "bytes"},
    {"CutAfterTheRawDataHeader", [](auto& f) { f.resize(rawDataAt(f) + 2048); }, "bytes"},
};

class DamagedCR2 : public ::testing::TestWithParam<Damaged> {};

TEST_P(DamagedCR2, IsRefusedBeforeLibRawUnpacksItAndItsPreviewStandsIn) {
    if (!std::filesystem::exists(kCR2)) GTEST_SKIP() << "rawtran-doc not installed";
    fixtures::TempDir dir;
    auto bytes = fixtures::readBytes(kCR2);
    GetParam().spoil(bytes);
    if (HasFatalFailure()) return;
    const auto withPreview = dir / "preview.CR2", bare = dir / "bare.CR2";
    fixtures::writeBytes(withPreview, bytes);
    removePreviews(bytes);
    if (HasFatalFailure()) return;
    fixtures::writeBytes(bare, bytes);

    gw::GWError error;
    EXPECT_FALSE(gw::GWImage::imageWithPath(bare, &error));
    EXPECT_NE(error.description.find(GetParam().why), std::string::npos) << error.description;
    gw::GWError openError;
    EXPECT_FALSE(gw::GWImage::canOpenImageAtURL(bare, &openError));
    EXPECT_NE(openError.description.find(GetParam().why), std::string::npos) << openError.description;
    EXPECT_FALSE(gw::GWImage::imageWithData(bytes));

    // The camera's own preview, not a picture made of the refused data.
    EXPECT_TRUE(gw::GWImage::canOpenImageAtURL(withPreview, nullptr));
    auto image = gw::GWImage::imageWithPath(withPreview, &error);
    ASSERT_TRUE(image) << error.description;
    EXPECT_EQ(image->imageWidth(), kPreviewWidth);
    EXPECT_EQ(image->imageHeight(), kPreviewHeight);
    EXPECT_FALSE(image->rawPixels);
}

INSTANTIATE_TEST_SUITE_P(RawDecoder, DamagedCR2, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RawDecoder, TheIntactFileOpensAndDecodesFromItsRAWData) {
    if (!std::filesystem::exists(kCR2)) GTEST_SKIP() << "rawtran-doc not installed";
    gw::GWError error;
    EXPECT_TRUE(gw::GWImage::canOpenImageAtURL(kCR2, &error)) << error.description;
    auto handle = RawLoader::loadDataFromPath(kCR2);
    ASSERT_TRUE(handle);
    EXPECT_EQ(RawLoader::frameRefusal(handle.get()), "");
}

// The failed read of a preview reset LibRaw's handle, and the intact RAW data was lost
// ("Out of order call" from unpack).
TEST(RawDecoder, APreviewPointingPastTheFileLosesNoRAWData) {
    if (!std::filesystem::exists(kCR2)) GTEST_SKIP() << "rawtran-doc not installed";
    const struct {
        const char* name;
        uint16_t tag;
        uint64_t value;
    } cases[] = {{"length", kStripByteCounts, 0xFFFFFFF0u}, {"offset", kStripOffsets, 0xFFFFFF00u}};
    fixtures::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = fixtures::readBytes(kCR2);
        setTag(bytes, 0, c.tag, {c.value});
        const auto path = dir / "preview.CR2";
        fixtures::writeBytes(path, bytes);
        gw::GWError error;
        auto image = gw::GWImage::halfSizeImageWithPath(path, &error);
        ASSERT_TRUE(image) << error.description;
        EXPECT_EQ(image->imageWidth(), kWidth / 2);
        EXPECT_EQ(image->imageHeight(), kHeight / 2);
        EXPECT_TRUE(image->rawPixels);
    }
}

// A preview that is itself a camera RAW (a file whose preview is the file) was decoded as a
// RAW with a preview of its own, and so on: 128 nested decodes and hundreds of threads.
TEST(RawDecoder, APreviewThatIsACameraRAWIsNoPreview) {
    if (!std::filesystem::exists(kCR2)) GTEST_SKIP() << "rawtran-doc not installed";
    gw::raw::RawPreviewBytes preview{fixtures::readBytes(kCR2), 0};
    uint64_t width = 0, height = 0;
    gw::PixelBuffer pixels;
    EXPECT_FALSE(RawLoader::decodePreview(std::move(preview), width, height, pixels, 512));
    EXPECT_FALSE(pixels);
}

// Cameras write their names in capitals: IMG_0001.X3F is a camera RAW as IMG_0001.x3f is.
TEST(RawDecoder, ExtensionsOfTheRAWListAreTakenInAnyCase) {
    fixtures::TempDir dir;
    for (const char* name : {"IMG_0001.x3f", "IMG_0001.X3F", "IMG_0002.Kdc", "IMG_0002.KDC"}) {
        SCOPED_TRACE(name);
        fixtures::writeBytes(dir / name, std::vector<uint8_t>(4000, 'x'));
        EXPECT_TRUE(gw::GWImage::isSupportedRAWImage(dir / name));
    }
}

}  // namespace rawbounds
