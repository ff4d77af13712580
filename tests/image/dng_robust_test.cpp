// The DNG reader on files no camera writes: numbers the format does not allow, counts that
// overflowed, damaged raw data under a digest. It refuses them and the decoder falls back to
// the file's preview. Also MapTable's scale in OpcodeList1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "dng_fixture.h"
#include "fixtures.h"
#include "image/GWImage.h"
#include "image/raw/DNGOpcodes.h"
#include "image/raw/GWDNGLoader.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The DNG opcodes' numbers.
// The whole image, every plane from 0, every row and column.
fixtures::OpcodeList::Params wholeArea(const fixtures::DNGOptions& o, uint32_t planes = 1) {
    fixtures::OpcodeList::Params p;
    p.u32(0).u32(0).u32(uint32_t(o.height)).u32(uint32_t(o.width)).u32(0).u32(planes).u32(1).u32(1);
    return p;
}

struct HostileCase {
    const char* name;
    std::function<void(fixtures::DNGOptions&)> spoil;
};

void addOpcode(fixtures::DNGOptions& o, int list, uint32_t id, fixtures::OpcodeList::Params p) {
    o.opcodes[list].add(id, p);
}

// A 2 x 2 GainMap over the image with the given gains and spacing.
fixtures::OpcodeList::Params gainMap(const fixtures::DNGOptions& o, float gain, double spacing = 1.0) {
    auto p = wholeArea(o);
    p.u32(2).u32(2).f64(spacing).f64(1.0).f64(0).f64(0).u32(1);
    p.f32(1.0f).f32(gain).f32(1.0f).f32(1.0f);
    return p;
}

fixtures::OpcodeList::Params perLine(const fixtures::DNGOptions& o, uint32_t count, float value) {
    auto p = wholeArea(o);
    p.u32(count);
    for (uint32_t i = 0; i < count; ++i) p.f32(i == count / 2 ? value : 1.0f);
    return p;
}

fixtures::OpcodeList::Params vignette(double k0, double cx) {
    fixtures::OpcodeList::Params p;
    p.f64(k0).f64(0).f64(0).f64(0).f64(0).f64(cx).f64(0.5);
    return p;
}

fixtures::OpcodeList::Params polynomial(const fixtures::DNGOptions& o, double k0) {
    auto p = wholeArea(o);
    p.u32(1).f64(k0).f64(1.0);
    return p;
}

fixtures::OpcodeList::Params warp(double kr0, double cy) {
    fixtures::OpcodeList::Params p;
    p.u32(1).f64(kr0).f64(0).f64(0).f64(0).f64(0).f64(0).f64(0.5).f64(cy);
    return p;
}

const HostileCase kHostileCases[] = {
    {"GainMapGainNaN", [](auto& o) { addOpcode(o, 1, kGainMap, gainMap(o, kNaN)); }},
    {"GainMapGainInfinite", [](auto& o) { addOpcode(o, 1, kGainMap, gainMap(o, kInf)); }},
    {"GainMapSpacingNaN", [](auto& o) { addOpcode(o, 1, kGainMap, gainMap(o, 1.0f, double(kNaN))); }},
    {"ScalePerRowNaN", [](auto& o) { addOpcode(o, 1, kScalePerRow, perLine(o, uint32_t(o.height), kNaN)); }},
    {"ScalePerColumnNaN", [](auto& o) { addOpcode(o, 1, kScalePerColumn, perLine(o, uint32_t(o.width), kNaN)); }},
    {"DeltaPerRowInfiniteInTheRawImage", [](auto& o) { addOpcode(o, 0, kDeltaPerRow, perLine(o, uint32_t(o.height), kInf)); }},
    {"FixVignetteRadialCoefficientNaN", [](auto& o) { addOpcode(o, 2, kFixVignetteRadial, vignette(double(kNaN), 0.5)); }},
    {"FixVignetteRadialCentreInfinite", [](auto& o) { addOpcode(o, 2, kFixVignetteRadial, vignette(0.1, double(kInf))); }},
    {"MapPolynomialCoefficientNaN", [](auto& o) { addOpcode(o, 1, kMapPolynomial, polynomial(o, double(kNaN))); }},
    {"WarpRectilinearCoefficientNaN", [](auto& o) { addOpcode(o, 2, kWarpRectilinear, warp(double(kNaN), 0.5)); }},
    {"WarpRectilinearCentreInfinite", [](auto& o) { addOpcode(o, 2, kWarpRectilinear, warp(1.0, double(-kInf))); }},
    {"ProfileToneCurveNaN", [](auto& o) { o.toneCurve = {0.0f, 0.0f, 0.5f, kNaN, 1.0f, 1.0f}; }},
    {"ProfileHueSatMapNaN",
     [](auto& o) {
         o.hueSatDims[0] = 2, o.hueSatDims[1] = 2, o.hueSatDims[2] = 1;
         o.hueSatMap = {0, 1, 1, kNaN, 1, 1, 0, 1, 1, 0, 1, 1};
     }},
    // Dimensions whose product times three is 26 modulo 2^64: the table passed its size
    // check and the rendering indexed far outside its 26 values.
    {"ProfileHueSatMapDimensionsThatWrap",
     [](auto& o) {
         o.hueSatDims[0] = 2007567422u, o.hueSatDims[1] = 3062868337u, o.hueSatDims[2] = 0;
         o.hueSatMap.assign(26, 1.0f);
     }},
    {"ProfileLookTableDimensionsThatWrap",
     [](auto& o) {
         o.hueSatDims[0] = 2007567422u, o.hueSatDims[1] = 3062868337u, o.hueSatDims[2] = 0;
         o.hueSatMap.assign(26, 1.0f);
         o.lookTable = true;
     }},
};

fixtures::DNGOptions smallDNGWithPreview() {
    fixtures::DNGOptions options;
    options.width = 40, options.height = 32;
    options.scene = [](int x, int y, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = 0.05f + 0.02f * float((x + y) % 8); };
    options.preview = true;
    return options;
}

TEST(DNGReader, SoundNumbersInTheSameOpcodesRender) {
    fixtures::TempDir dir;
    auto o = smallDNGWithPreview();
    addOpcode(o, 0, kDeltaPerRow, perLine(o, uint32_t(o.height), 0.0f));
    addOpcode(o, 1, kGainMap, gainMap(o, 1.1f));
    addOpcode(o, 1, kScalePerRow, perLine(o, uint32_t(o.height), 0.9f));
    addOpcode(o, 1, kScalePerColumn, perLine(o, uint32_t(o.width), 0.9f));
    addOpcode(o, 1, kMapPolynomial, polynomial(o, 0.0));
    addOpcode(o, 2, kFixVignetteRadial, vignette(0.1, 0.5));
    addOpcode(o, 2, kWarpRectilinear, warp(1.0, 0.5));
    o.toneCurve = {0.0f, 0.0f, 0.5f, 0.6f, 1.0f, 1.0f};
    fixtures::writeDNG(dir / "sound.dng", o);
    auto image = gw::GWDNGLoader::extractDataFromFile(dir / "sound.dng");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, o.width);
    EXPECT_EQ(image->height, o.height);
}

class DNGHostileNumbers : public ::testing::TestWithParam<HostileCase> {};

TEST_P(DNGHostileNumbers, AreRefusedAsBadlyFormedAndTheDecoderFallsBack) {
    fixtures::TempDir dir;
    auto options = smallDNGWithPreview();
    GetParam().spoil(options);
    const auto path = dir / "hostile.dng";
    fixtures::writeDNG(path, options);

    EXPECT_FALSE(gw::GWDNGLoader::extractDataFromFile(path));
    fixtures::LogCapture log;
    auto image = gw::GWImage::imageWithPath(path);
    EXPECT_NE(log.text().find("DNG Error: 100006"), std::string::npos) << log.text();
    ASSERT_TRUE(image);  // the embedded preview
    EXPECT_EQ(image->imageWidth(), uint64_t(options.previewWidth));
    EXPECT_EQ(image->imageHeight(), uint64_t(options.previewHeight));
}

TEST(DNGReader, AFileThatMadeTheReaderThrowIsRefused) {
    // 2^31 x 2^31 points: the size check overflowed and std::vector threw length_error, which
    // left the reader (only out-of-memory was caught) and ended the program.
    fixtures::TempDir dir;
    auto options = smallDNGWithPreview();
    auto p = wholeArea(options);
    p.u32(0x80000000u).u32(0x80000000u).f64(1).f64(1).f64(0).f64(0).u32(1).f32(1.0f);
    addOpcode(options, 1, kGainMap, p);
    fixtures::writeDNG(dir / "throws.dng", options);
    fixtures::LogCapture log;
    EXPECT_FALSE(gw::GWDNGLoader::extractDataFromFile(dir / "throws.dng"));
    auto image = gw::GWImage::imageWithPath(dir / "throws.dng");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->imageWidth(), uint64_t(options.previewWidth));
    EXPECT_NE(log.text().find("DNG Error: "), std::string::npos) << log.text();
}

INSTANTIATE_TEST_SUITE_P(DNGReader, DNGHostileNumbers, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// MapTable in OpcodeList1 maps the codes as stored, whatever their bit depth.
TEST(DNGReader, MapTableInTheRawImageMapsStoredCodes) {
    // 12-bit codes 0, 1000 and 4095 through a table of 4096 entries that halves them.
    gw::dng::Plane3 image;
    image.width = 3, image.height = 1, image.planes = 1;
    image.samples = {0.0f, 1000.0f, 4095.0f};
    gw::dng::OpcodeContext raw{4095.0, false, 0, 0, true};
    fixtures::OpcodeList::Params p;
    p.u32(0).u32(0).u32(1).u32(3).u32(0).u32(1).u32(1).u32(1).u32(4096);
    for (uint32_t i = 0; i < 4096; ++i) p.u16(uint16_t(i / 2));
    ASSERT_EQ(gw::dng::applyOpcodeList(fixtures::OpcodeList().add(kMapTable, p).bytes(), image, raw), gw::dng::Status::ok);
    EXPECT_EQ(image.samples[0], 0.0f);
    EXPECT_EQ(image.samples[1], 500.0f);
    EXPECT_EQ(image.samples[2], 2047.0f);

    // The reader gives its list 1 the codes: an identity table of 256 entries on 8-bit
    // linear raw data renders as the same file without it.
    fixtures::TempDir dir;
    fixtures::DNGOptions o;
    o.width = 32, o.height = 32, o.linearRaw = true, o.samples = fixtures::DNGSamples::uint8;
    o.scene = [](int x, int, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = 0.02f * float(x % 16); };
    fixtures::writeDNG(dir / "plain.dng", o);
    fixtures::OpcodeList::Params identity;
    identity.u32(0).u32(0).u32(32).u32(32).u32(0).u32(3).u32(1).u32(1).u32(256);
    for (uint32_t i = 0; i < 256; ++i) identity.u16(uint16_t(i));
    addOpcode(o, 0, kMapTable, identity);
    fixtures::writeDNG(dir / "mapped.dng", o);
    auto plain = gw::GWDNGLoader::extractDataFromFile(dir / "plain.dng");
    auto mapped = gw::GWDNGLoader::extractDataFromFile(dir / "mapped.dng");
    ASSERT_TRUE(plain && mapped);
    ASSERT_EQ(plain->width, mapped->width);
    for (int64_t y = 0; y < plain->height; ++y)
        ASSERT_EQ(std::memcmp(plain->row(y), mapped->row(y), size_t(plain->width) * 6), 0) << "row " << y;
}

// The raw image digests as the writer computes them from their definitions: a file whose raw
// data (or mask) no longer matches is refused and the decoder shows its preview.
TEST(DNGReader, RawImageDigestsAreValidated) {
    using fixtures::DNGDigest;
    struct Case {
        const char* name;
        DNGDigest digest;
        bool linearRaw, mask, wrong;
    };
    const Case cases[] = {
        {"RawImageDigest of a mosaic", DNGDigest::raw, false, false, false},
        {"wrong RawImageDigest of a mosaic", DNGDigest::raw, false, false, true},
        {"NewRawImageDigest of a mosaic", DNGDigest::newRaw, false, false, false},
        {"wrong NewRawImageDigest of a mosaic", DNGDigest::newRaw, false, false, true},
        {"NewRawImageDigest of a mosaic and its mask", DNGDigest::newRaw, false, true, false},
        {"wrong NewRawImageDigest of a mosaic and its mask", DNGDigest::newRaw, false, true, true},
        {"RawImageDigest with a mask (made as the new one)", DNGDigest::raw, false, true, false},
        {"RawImageDigest of 8-bit linear raw", DNGDigest::raw, true, false, false},
        {"NewRawImageDigest of 8-bit linear raw", DNGDigest::newRaw, true, false, false},
        {"wrong NewRawImageDigest of 8-bit linear raw", DNGDigest::newRaw, true, false, true},
    };
    fixtures::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = smallDNGWithPreview();
        o.width = 300, o.height = 264;  // tiles of 256 x 256 and the edge tiles
        o.digest = c.digest, o.wrongDigest = c.wrong, o.linearRaw = c.linearRaw;
        if (c.linearRaw) o.samples = fixtures::DNGSamples::uint8;
        if (c.mask) o.mask = [](int x, int y) { return uint8_t(x < 5 || y > 250 ? 0 : 255); };
        const auto path = dir / "digest.dng";
        fixtures::writeDNG(path, o);
        fixtures::LogCapture log;
        auto rendered = gw::GWDNGLoader::extractDataFromFile(path);
        EXPECT_EQ(bool(rendered), !c.wrong);
        if (!c.wrong) continue;
        EXPECT_NE(log.text().find("DNG Error: 100006"), std::string::npos) << log.text();
        auto image = gw::GWImage::imageWithPath(path);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->imageWidth(), uint64_t(o.previewWidth));
    }

    // A damaged sample under a sound digest: the file as written, one raw byte changed.
    auto o = smallDNGWithPreview();
    o.digest = DNGDigest::newRaw;
    o.scene = [](int, int, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = 0.25f; };
    fixtures::writeDNG(dir / "sound.dng", o);
    ASSERT_TRUE(gw::GWDNGLoader::extractDataFromFile(dir / "sound.dng"));
    auto bytes = fixtures::readBytes(dir / "sound.dng");
    // 0.25 of 65535 is 0x3FFF or 0x4000 in every raw sample: find a run of them and change one.
    const uint8_t sample[4] = {0x00, 0x40, 0x00, 0x40};
    auto at = std::search(bytes.begin(), bytes.end(), sample, sample + 4);
    ASSERT_NE(at, bytes.end());
    at[1] = 0x41;
    fixtures::writeBytes(dir / "damaged.dng", bytes);
    EXPECT_FALSE(gw::GWDNGLoader::extractDataFromFile(dir / "damaged.dng"));
}

// A DNG file nothing decodes says why: the reader's domain and code, the photo and the reason.
TEST(DNGReader, AFileNothingDecodesCarriesTheReadersError) {
    fixtures::TempDir dir;
    fixtures::DNGOptions o;
    o.width = 40, o.height = 32;
    o.digest = fixtures::DNGDigest::newRaw, o.wrongDigest = true;  // no preview to fall back to
    fixtures::writeDNG(dir / "beach.dng", o);
    gw::GWError error;
    EXPECT_FALSE(gw::GWImage::imageWithPath(dir / "beach.dng", &error));
    EXPECT_EQ(error.domain, gw::kGWDNGErrorDomain);
    EXPECT_EQ(error.code, 100006);
    EXPECT_NE(error.description.find("beach.dng"), std::string::npos) << error.description;
    EXPECT_NE(error.description.find("digest"), std::string::npos) << error.description;

    // A file that decodes leaves the error alone.
    o.wrongDigest = false;
    fixtures::writeDNG(dir / "sound.dng", o);
    gw::GWError none;
    EXPECT_TRUE(gw::GWImage::imageWithPath(dir / "sound.dng", &none));
    EXPECT_TRUE(none.domain.empty());
}

}  // namespace
