/*
 * Checks the image model from the byte layout of its camera record to its archived form. The model
 * tests start from smallImage, which wraps a ramp of floats in a GWImage, then set fields and
 * compare what the getters, a copy or a decoded archive give back. The archive tests run an object
 * through KeyedArchiver and then KeyedUnarchiver. ForgedImage takes the same route under GWImage's
 * class name, so that records of chosen lengths reach the real decoder. The tests share helpers
 * but no objects.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "image/GWImage.h"

using namespace gw;

// Reads the record at fixed byte offsets instead of by field name, so moving or resizing a field
// fails here even when the code still compiles.
TEST(GWImageCamData, NeutralRecordBytes) {
    cam_data_t neutral = neutralCamData();
    uint8_t bytes[368];
    std::memcpy(bytes, &neutral, sizeof bytes);
    // Copying the bytes out gives a valid float at any offset, without the alignment and aliasing
    // trouble of a pointer cast.
    auto f32 = [&](size_t o) {
        float v;
        std::memcpy(&v, bytes + o, 4);
        return v;
    };
    auto f64 = [&](size_t o) {
        double v;
        std::memcpy(&v, bytes + o, 8);
        return v;
    };
    EXPECT_EQ(f32(0), 6500.0f);
    EXPECT_EQ(f32(4), 1.0f);
    // Two 32-bit integers in little-endian order: ff ff 00 00 reads as 65535 and 03 00 00 00 as 3.
    const uint8_t rgbMaxAndColors[8] = {0xff, 0xff, 0, 0, 3, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes + 8, rgbMaxAndColors, 8), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f32(16 + 4 * size_t(i)), 1.0f);
    // Two matrices of four rows by three doubles, 96 bytes each, at 32 and 128. The diagonal is 1,
    // so the fourth row is all zero.
    for (size_t base : {size_t(32), size_t(128)})
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(f64(base + size_t(r * 3 + c) * 8), r == c ? 1.0 : 0.0);
    // Starts at 128 + 9 * 8 = 200, the second matrix's fourth row, which the loop above has also
    // checked, and runs to the end of the record.
    for (size_t i = 200; i < 368; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_TRUE(isNeutralCamData(neutral));
    // A zeroed record is not neutral: neutral means the values above, not missing data.
    cam_data_t zero{};
    EXPECT_FALSE(isNeutralCamData(zero));
}

// A list of ISO ratings yields 200 here, not its first entry. An FNumber of 0 counts as absent, so
// the aperture is worked out from ApertureValue instead. Null properties give an all-zero record.
TEST(GWImageExif, TechnicalInfoFromProperties) {
    Value properties;
    properties["{Exif}"]["ExposureTime"] = 0.004;
    properties["{Exif}"]["ISOSpeedRatings"] = ValueArray{100, 200};
    properties["{Exif}"]["FNumber"] = 0;
    properties["{Exif}"]["ApertureValue"] = 4;
    properties["{Exif}"]["FocalLength"] = 50;
    exif_data_t e = ExtractTechnnicalInfo(properties);
    EXPECT_FLOAT_EQ(e.shutter, 0.004f);
    EXPECT_EQ(e.iso_speed, 200.0f);
    EXPECT_FLOAT_EQ(e.FNumber, 4.0f);  // sqrt(2)^4
    EXPECT_EQ(e.focal_len, 50.0f);
    EXPECT_EQ(e.ev, 0.0f);
    exif_data_t none = ExtractTechnnicalInfo(Value());
    const exif_data_t zero{};
    EXPECT_EQ(std::memcmp(&none, &zero, sizeof none), 0);
}

// The input has no {TIFF} entry, yet the result holds a dictionary there. Null input stays null
// instead of gaining empty dictionaries.
TEST(GWImageProperties, PreparedPropertiesDropOrientationAndExifColorSpace) {
    Value raw;
    raw["Orientation"] = 6;
    raw["PixelWidth"] = 10;
    raw["{Exif}"]["ColorSpace"] = 1;
    raw["{Exif}"]["FNumber"] = 2.8;
    Value prepared = ExtractProperties(raw);
    EXPECT_FALSE(prepared.contains("Orientation"));
    EXPECT_TRUE(prepared["{TIFF}"].isDictionary());
    EXPECT_FALSE(prepared["{Exif}"].contains("ColorSpace"));
    EXPECT_EQ(prepared["{Exif}"]["FNumber"].toDouble(), 2.8);
    EXPECT_EQ(prepared["PixelWidth"].toInt(), 10);
    EXPECT_TRUE(ExtractProperties(Value()).isNull());
}

namespace {
// Four floats, 16 bytes, per pixel. Every float differs from its neighbours, so shifted or swapped
// pixels show up in a memcmp. The buffer comes from malloc and is handed to the image without
// being freed here.
std::shared_ptr<GWImage> smallImage(int64_t w, int64_t h) {
    auto* buffer = static_cast<float*>(std::malloc(size_t(w * h) * 16));
    for (int64_t i = 0; i < w * h * 4; ++i) buffer[i] = float(i) * 0.01f;
    return GWImage::initWithBuffer(buffer, w, h);
}
}  // namespace

// A row is 5 pixels * 16 bytes = 80 bytes, with no padding, and a pixel is 4 * 32 = 128 bits.
TEST(GWImageModel, BufferImageFields) {
    auto image = smallImage(5, 3);
    EXPECT_EQ(image->bytesPerRow(), 80u);
    EXPECT_EQ(image->bitsPerPixel(), 128u);
    EXPECT_EQ(image->exportDepth(), 16);
    EXPECT_TRUE(isNeutralCamData(image->camData()));
    EXPECT_TRUE(image->imageProperties().isNull());
    EXPECT_EQ(image->description(), "5 x 3, 80 bytes per row, 128 bits per pixel, 32 bits per component");
    ASSERT_TRUE(image->colorSpace);
    EXPECT_EQ(image->colorSpace->description(), "VazuradIRA");
}

TEST(GWImageModel, ExportDepthIsClampedTo8To16) {
    auto image = smallImage(1, 1);
    for (auto [in, out] : std::vector<std::pair<int64_t, int64_t>>{{4, 8}, {1, 8}, {8, 8}, {12, 12}, {16, 16}, {32, 16}}) {
        image->setExportDepth(in);
        EXPECT_EQ(image->exportDepth(), out) << in;
    }
}

TEST(GWImageModel, CopiesCarryFieldsAndOnlyCopyCarriesPixels) {
    auto image = smallImage(4, 2);
    image->setOrientation(3);
    image->setMode(1);
    image->setColorSpaceType(2);
    image->setRestoreAlpha(true);
    image->setHalfSizeRAW(true);
    image->exposure = {1, 2, 3, 4};
    image->rawPixels = gw::allocateRawSamples(4 * 2);
    // Three 16-bit samples per pixel. The largest value is 1000 * 23 + 7 = 23007, so none wraps.
    for (size_t i = 0; i < 4 * 2 * 3; ++i) image->rawPixels.get()[i] = uint16_t(1000 * i + 7);

    auto meta = image->copyNoData();
    EXPECT_EQ(meta->data(), nullptr);
    EXPECT_EQ(meta->rawPixels, nullptr);
    EXPECT_EQ(meta->imageWidth(), 4u);
    EXPECT_EQ(meta->orientation(), 3);
    EXPECT_EQ(meta->mode(), 1);
    EXPECT_EQ(meta->colorSpaceType(), 2);
    EXPECT_TRUE(meta->restoreAlpha());
    // Set to true on the source above, but copyNoData does not carry it over.
    EXPECT_FALSE(meta->halfSizeRAW());
    EXPECT_EQ(meta->exposure.exposureC, 4.0f);

    auto full = image->copy();
    ASSERT_TRUE(full->data());
    // Equal bytes at a different address prove a deep copy; the raw samples below are held to the
    // same rule.
    EXPECT_NE(full->data(), image->data());
    EXPECT_EQ(std::memcmp(full->data(), image->data(), 4 * 2 * 16), 0);
    ASSERT_TRUE(full->rawPixels);
    EXPECT_NE(full->rawPixels.get(), image->rawPixels.get());
    EXPECT_EQ(std::memcmp(full->rawPixels.get(), image->rawPixels.get(), gw::rawSampleBytes(4 * 2)), 0);
    cam_data_t a = full->camData(), b = image->camData();
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(GWImageModel, MetadataQueries) {
    auto image = smallImage(1, 1);
    EXPECT_EQ(image->orientation(), 0);
    EXPECT_EQ(image->cameraModel(), "");
    EXPECT_FALSE(image->isAppleMobileImage());
    image->setOrientation(8);
    EXPECT_EQ(image->orientation(), 8);
}

// The exposure and raw samples are set only to show that they do not survive: they come back as
// zero and null.
TEST(GWImageArchive, RoundTripKeepsArchivedFieldsOnly) {
    auto image = smallImage(3, 2);
    image->setOrientation(5);
    image->setMode(1);
    image->setColorSpaceType(3);
    image->setRestoreAlpha(true);
    image->setExportDepth(12);
    image->originalAlphaInfo = 4;
    image->exposure = {1, 2, 3, 4};
    image->rawPixels = gw::allocateRawSamples(3 * 2);
    image->originalColorSpace = ColorProfile::proPhoto();

    auto bytes = KeyedArchiver::archivedData(image);
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClass<GWImage>(bytes);
    ASSERT_TRUE(decoded) << decoded.error().description;
    const GWImage& back = **decoded;
    EXPECT_EQ(back.imageWidth(), 3u);
    EXPECT_EQ(back.imageHeight(), 2u);
    EXPECT_EQ(back.bytesPerRow(), 48u);
    EXPECT_EQ(back.orientation(), 5);
    EXPECT_EQ(back.imageProperties(), image->imageProperties());
    EXPECT_EQ(back.mode(), 1);
    EXPECT_EQ(back.colorSpaceType(), 3);
    EXPECT_TRUE(back.restoreAlpha());
    EXPECT_EQ(back.exportDepth(), 12);
    EXPECT_EQ(back.originalBitsPerComponent(), 32);
    EXPECT_EQ(back.originalAlphaInfo, 4u);
    ASSERT_TRUE(back.data());
    EXPECT_EQ(std::memcmp(back.data(), image->data(), 3 * 2 * 16), 0);
    cam_data_t cam = back.camData();
    EXPECT_TRUE(isNeutralCamData(cam));
    ASSERT_TRUE(back.originalColorSpace);
    EXPECT_EQ(back.originalColorSpace->description(), "ProPhoto RGB");
    EXPECT_EQ(back.colorSpace->description(), "VazuradIRA");
    EXPECT_EQ(back.rawPixels, nullptr);
    EXPECT_EQ(back.exposure.exposureV, 0.0f);

    // A metadata copy archives an empty pixel record and comes back without pixels.
    auto meta = KeyedUnarchiver::unarchivedObjectOfClass<GWImage>(KeyedArchiver::archivedData(image->copyNoData()));
    ASSERT_TRUE(meta);
    EXPECT_EQ((*meta)->data(), nullptr);
    EXPECT_EQ((*meta)->imageWidth(), 3u);
}

namespace {
// Writes the image keys with records that do not fit the stored size.
struct ForgedImage : Coding {
    int64_t width = 1000, height = 1000;
    size_t dataBytes = 16, camBytes = 368;
    // The archive records this name, so unarchiving builds a GWImage from the forged keys.
    std::string className() const override { return "GWImage"; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeInt64("_imageWidth", width);
        coder.encodeInt64("_imageHeight", height);
        coder.encodeInt64("_bitsPerPixel", 128);
        coder.encodeInt64("_bitsPerComponent", 32);
        // Always agrees with the width, so a refusal comes from the record lengths or the
        // dimensions and not from the stride.
        coder.encodeInt64("_bytesPerRow", width * 16);
        coder.encodeObject("_data", Value(ValueData(dataBytes, 0)));
        coder.encodeObject("_camData", Value(ValueData(camBytes, 0)));
        coder.encodeObject("_exifData", Value(ValueData(20, 0)));
    }
    // Decoding is requested for GWImage, so this class only ever encodes.
    bool initWithCoder(KeyedUnarchiver&) override { return false; }
};
}  // namespace

// The pixel record must be exactly width * height * 16 bytes: 2 x 1 needs 32, so 48 is refused as
// well as 16 for 1000 x 1000. An empty record alone is acceptable, as the metadata copy above
// shows, so the last case tests the dimensions: 2^40 pixels would take 2^44 bytes.
TEST(GWImageArchive, DamagedRecordsAreRefused) {
    struct Case {
        const char* what;
        int64_t width, height;
        size_t dataBytes, camBytes;
        bool accepted;
    } cases[] = {
        {"consistent", 2, 1, 32, 368, true},
        {"short pixel record", 1000, 1000, 16, 368, false},
        {"long pixel record", 2, 1, 48, 368, false},
        {"short camera record", 2, 1, 32, 100, false},
        {"size beyond the limit", int64_t(1) << 20, int64_t(1) << 20, 0, 368, false},
    };
    for (const auto& c : cases) {
        auto forged = std::make_shared<ForgedImage>();
        forged->width = c.width, forged->height = c.height, forged->dataBytes = c.dataBytes, forged->camBytes = c.camBytes;
        auto decoded = KeyedUnarchiver::unarchivedObjectOfClass<GWImage>(KeyedArchiver::archivedData(forged));
        EXPECT_EQ(bool(decoded), c.accepted) << c.what;
    }
}
