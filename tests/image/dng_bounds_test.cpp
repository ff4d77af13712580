// The DNG reader on small files that ask for much: blocks whose own data declares more than
// the block, tiles larger than the image, strips that count more bytes than the file has, a
// mask tiled beyond its size, opcode lists of unbounded work, digests that only start right,
// coordinates past 2^31 and a best quality scale beyond the raw frame. The work and memory a
// file causes stay within the image it declares and the bytes it holds: what asks for more is
// refused as badly formed, saying why, before it is decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dng_fixture.h"
#include "fixtures.h"
#include "image/GWImage.h"
#include "image/raw/GWDNGLoader.h"

namespace dngbounds {

using fixtures::DNGOptions;
using fixtures::OpcodeList;

constexpr uint16_t kStripOffsets = 273, kStripByteCounts = 279, kPlanarConfiguration = 284;
constexpr uint16_t kRawImageDigest = 50972, kNewRawImageDigest = 51111;

DNGOptions small(int width = 24, int height = 16) {
    DNGOptions o;
    o.width = width, o.height = height;
    o.scene = [](int x, int y, float rgb[3]) {
        rgb[0] = 0.1f + 0.02f * float(x % 7), rgb[1] = 0.2f + 0.02f * float(y % 5), rgb[2] = 0.3f;
    };
    return o;
}

// A square mosaic in compressed tiles of tileSide (0: the writer's), each holding an image of
// codedSide (0: the tile's).
DNGOptions tiled(int side, fixtures::DNGCompression compression, int tileSide, int codedSide) {
    DNGOptions o = small(side, side);
    o.compression = compression, o.tileSide = tileSide, o.codedSide = codedSide;
    return o;
}

struct Hostile {
    const char* name;
    std::function<DNGOptions()> options;
    std::function<void(std::vector<uint8_t>&)> patch;  // the written file's bytes; none when empty
    const char* why;                                    // in the error's description
};

// Every strip of a file of one strip a row at the first strip's bytes, each counting them all.
void shareTheStrips(std::vector<uint8_t>& file) {
    const auto offsets = fixtures::findTag(file, kStripOffsets), counts = fixtures::findTag(file, kStripByteCounts);
    ASSERT_GT(offsets.at.size(), 1u);
    const uint64_t first = fixtures::readValue(file, offsets.at[0], offsets.size);
    uint64_t all = 0;
    for (size_t at : counts.at) all += fixtures::readValue(file, at, counts.size);
    for (size_t at : offsets.at) fixtures::writeValue(file, at, offsets.size, first);
    for (size_t at : counts.at) fixtures::writeValue(file, at, counts.size, all);
}

// The digest tag's bytes: the first four 08 00 00 00, then `rest` (the right bytes when empty).
std::function<void(std::vector<uint8_t>&)> digestStarting(std::vector<uint8_t> rest) {
    return [rest](std::vector<uint8_t>& file) {
        const auto digest = fixtures::findTag(file, kRawImageDigest);
        ASSERT_EQ(digest.at.size(), 16u);
        const uint8_t start[4] = {0x08, 0, 0, 0};
        for (size_t i = 0; i < 16; ++i)
            if (i < 4 || !rest.empty()) file[digest.at[i]] = i < 4 ? start[i] : rest[i - 4];
    };
}

// The digest tag's count changed (its bytes stay where they are; the file grows when they
// end it).
std::function<void(std::vector<uint8_t>&)> digestOfLength(uint16_t tag, size_t count) {
    return [tag, count](std::vector<uint8_t>& file) {
        const auto digest = fixtures::findTag(file, tag);
        ASSERT_EQ(digest.at.size(), 16u);
        if (digest.at[0] + count > file.size()) file.resize(digest.at[0] + count, 0);
        fixtures::writeValue(file, digest.countAt, 4, count);
    };
}

DNGOptions withOpcodes(int list, uint32_t id, const OpcodeList::Params& p, int times) {
    DNGOptions o = small();
    for (int i = 0; i < times; ++i) o.opcodes[list].add(id, p);
    return o;
}

OpcodeList::Params vignette() { return OpcodeList::Params().f64(0.1).f64(0).f64(0).f64(0).f64(0).f64(0.5).f64(0.5); }

OpcodeList::Params identityWarp() {
    return OpcodeList::Params().u32(1).f64(1).f64(0).f64(0).f64(0).f64(0).f64(0).f64(0.5).f64(0.5);
}

// One bad pixel list of `rects` rectangles, each the same: top, left, bottom, right.
OpcodeList::Params badRects(uint32_t rects, uint32_t t, uint32_t l, uint32_t b, uint32_t r) {
    OpcodeList::Params p;
    p.u32(0).u32(0).u32(rects);
    for (uint32_t i = 0; i < rects; ++i) p.u32(t).u32(l).u32(b).u32(r);
    return p;
}

DNGOptions digestFile(fixtures::DNGDigest digest) {
    DNGOptions o = small();
    o.digest = digest;
    return o;
}

const Hostile kHostile[] = {
    {"LosslessJPEGFrameLargerThanItsTile", [] { return tiled(32, fixtures::DNGCompression::losslessJPEG, 0, 256); }, {},
     "a lossless JPEG block of 32 x 32 pixels declares 128 x 256"},
    {"LosslessJPEGFrameLargerThanItsTileInAFileLeftToLibRaw",
     [] {
         // Planes in green, red, blue order: the reader leaves the colours to LibRaw.
         DNGOptions o = tiled(32, fixtures::DNGCompression::losslessJPEG, 0, 256);
         o.cfaPlaneColor = {1, 0, 2};
         return o;
     },
     {}, "a lossless JPEG block of 32 x 32 pixels declares 128 x 256"},
    // Float samples in lossless JPEG are LibRaw's: its loader walked any frame a tile declares.
    {"LosslessJPEGFrameLargerThanItsTileOfFloatSamples",
     [] {
         DNGOptions o = tiled(32, fixtures::DNGCompression::losslessJPEG, 0, 256);
         o.samples = fixtures::DNGSamples::float16;
         return o;
     },
     {}, "a lossless JPEG block of 32 x 32 pixels declares 128 x 256"},
    // Samples in planes are LibRaw's too.
    {"LosslessJPEGFrameLargerThanItsTileInPlanes", [] { return tiled(32, fixtures::DNGCompression::losslessJPEG, 0, 256); },
     [](std::vector<uint8_t>& file) {
         const auto planar = fixtures::findTag(file, kPlanarConfiguration);
         ASSERT_EQ(planar.at.size(), 1u);
         fixtures::writeValue(file, planar.at[0], planar.size, 2);
     },
     "a lossless JPEG block of 32 x 32 pixels declares 128 x 256"},
    {"JPEGXLCanvasLargerThanItsTile", [] { return tiled(32, fixtures::DNGCompression::jpegXL, 0, 256); }, {},
     "a JPEG XL block of 32 x 32 pixels declares 256 x 256"},
    {"TilesLargerThanTheImageNeeds", [] { return tiled(16, fixtures::DNGCompression::deflate, 1024, 0); }, {},
     "tiles of 1024 x 1024 pixels are larger than its image of 16 x 16 needs"},
    {"StripsSharingTheirBytes",
     [] {
         DNGOptions o = small(64, 64);
         o.rowsPerStrip = 1;
         return o;
     },
     shareTheStrips, "strips count more bytes than the file's"},
    {"StripCountingBytesPastTheFile",
     [] {
         DNGOptions o = small();
         o.rowsPerStrip = 8;  // libtiff itself estimates the count of a single strip it finds too large
         return o;
     },
     [](std::vector<uint8_t>& file) {
         const auto counts = fixtures::findTag(file, kStripByteCounts);
         ASSERT_EQ(counts.at.size(), 2u);
         fixtures::writeValue(file, counts.at[0], counts.size, counts.size == 2 ? 0xFFFFu : 16u << 20);
     },
     "strips count more bytes than the file's"},
    {"MaskTilesLargerThanTheMask",
     [] {
         DNGOptions o = small(16, 16);
         o.mask = [](int x, int) { return uint8_t(x < 2 ? 0 : 255); };
         o.maskTileSide = 1024;
         return o;
     },
     {}, "transparency mask's tiles of 1024 x 1024 pixels are larger than the mask needs"},
    {"ManyVignettes", [] { return withOpcodes(2, kFixVignetteRadial, vignette(), 100); }, {},
     "opcodes ask for more work than 64 passes over the image"},
    {"ManyWarps", [] { return withOpcodes(2, kWarpRectilinear, identityWarp(), 100); }, {},
     "opcodes ask for more work than 64 passes over the image"},
    {"BadPixelRectanglesOverTheWholeImage", [] { return withOpcodes(0, kFixBadPixelsList, badRects(100, 0, 0, 16, 24), 1); },
     {}, "opcodes ask for more work than 64 passes over the image"},
    {"TrimBoundsPast2To31AfterATrim",
     [] {
         DNGOptions o = small();
         o.opcodes[1].add(kTrimBounds, OpcodeList::Params().u32(2).u32(2).u32(14).u32(22));
         o.opcodes[1].add(kTrimBounds, OpcodeList::Params().u32(0x80000000u).u32(0x80000000u).u32(0x80000004u).u32(0x80000004u));
         return o;
     },
     {}, "TrimBounds lies outside the image"},
    {"RawImageDigestStartingAsADamagedOneWithArbitraryBytes", [] { return digestFile(fixtures::DNGDigest::raw); },
     digestStarting(std::vector<uint8_t>(12, 0x5A)), "the raw image does not match its digest"},
    {"RawImageDigestWithItsFirstFourBytesChanged", [] { return digestFile(fixtures::DNGDigest::raw); },
     digestStarting({}), "the raw image does not match its digest"},
    {"RawImageDigestOf15Bytes", [] { return digestFile(fixtures::DNGDigest::raw); },
     digestOfLength(kRawImageDigest, 15), "raw image digest is 15 bytes long, not 16"},
    {"RawImageDigestOf17Bytes", [] { return digestFile(fixtures::DNGDigest::raw); },
     digestOfLength(kRawImageDigest, 17), "raw image digest is 17 bytes long, not 16"},
    {"NewRawImageDigestOf15Bytes", [] { return digestFile(fixtures::DNGDigest::newRaw); },
     digestOfLength(kNewRawImageDigest, 15), "raw image digest is 15 bytes long, not 16"},
};

class DNGAmplification : public ::testing::TestWithParam<Hostile> {};

TEST_P(DNGAmplification, IsRefusedAsBadlyFormedSayingWhy) {
    fixtures::TempDir dir;
    const auto path = dir / "hostile.dng";
    fixtures::writeDNG(path, GetParam().options());
    if (GetParam().patch) {
        auto bytes = fixtures::readBytes(path);
        GetParam().patch(bytes);
        if (HasFatalFailure()) return;
        fixtures::writeBytes(path, bytes);
    }
    gw::GWError error;
    EXPECT_FALSE(gw::GWDNGLoader::extractDataFromFile(path, &error));
    EXPECT_EQ(error.code, 100006) << error.description;
    EXPECT_NE(error.description.find(GetParam().why), std::string::npos) << error.description;
}

INSTANTIATE_TEST_SUITE_P(DNGReader, DNGAmplification, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// The bounds leave what cameras write alone: 256-pixel tiles on a small image, a handful of
// opcodes, a digest that matches, a bad pixel list with a few rectangles.
TEST(DNGReader, SoundFilesWithinTheBoundsRender) {
    struct Case {
        const char* name;
        DNGOptions options;
    };
    std::vector<Case> cases;
    cases.push_back({"a 256-pixel tile on a 16 x 16 image", tiled(16, fixtures::DNGCompression::deflate, 256, 0)});
    cases.push_back({"lossless JPEG tiles", tiled(16, fixtures::DNGCompression::losslessJPEG, 0, 0)});
    cases.push_back({"JPEG XL tiles", tiled(16, fixtures::DNGCompression::jpegXL, 0, 0)});
    cases.push_back({"ten vignettes", withOpcodes(2, kFixVignetteRadial, vignette(), 10)});
    cases.push_back({"forty bad pixel rectangles", withOpcodes(0, kFixBadPixelsList, badRects(40, 4, 4, 6, 8), 1)});
    cases.push_back({"a matching RawImageDigest", digestFile(fixtures::DNGDigest::raw)});
    {
        DNGOptions o = small(16, 16);
        o.mask = [](int x, int) { return uint8_t(x < 2 ? 0 : 255); };
        o.maskTileSide = 16;
        cases.push_back({"a mask in one tile of its size", o});
    }
    fixtures::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::writeDNG(dir / "sound.dng", c.options);
        gw::GWError error;
        auto image = gw::GWDNGLoader::extractDataFromFile(dir / "sound.dng", &error);
        ASSERT_TRUE(image) << error.description;
        EXPECT_GT(image->width, 0);
    }
}

// A bad pixel at 2^31 after a trim lies outside the image: it is left out, in 64 bits, and
// the file renders at the trimmed size.
TEST(DNGReader, BadPixelPast2To31AfterATrimIsOutsideTheImage) {
    DNGOptions o = small();
    o.opcodes[1].add(kTrimBounds, OpcodeList::Params().u32(2).u32(2).u32(14).u32(22));
    OpcodeList::Params bad;
    bad.u32(0).u32(2).u32(1);                      // Bayer phase, two points, one rectangle
    bad.u32(0x80000000u).u32(0x80000000u);          // row, column
    bad.u32(0xFFFFFFFFu).u32(4);
    bad.u32(0x80000000u).u32(0x80000000u).u32(0xFFFFFFFFu).u32(0xFFFFFFFFu);
    o.opcodes[1].add(kFixBadPixelsList, bad);
    fixtures::TempDir dir;
    fixtures::writeDNG(dir / "trimmed.dng", o);
    gw::GWError error;
    auto image = gw::GWDNGLoader::extractDataFromFile(dir / "trimmed.dng", &error);
    ASSERT_TRUE(image) << error.description;
    EXPECT_EQ(image->width, 20);
    EXPECT_EQ(image->height, 12);
}

// DefaultScale x BestQualityScale gives no more pixels than the raw frame holds, keeping the
// pixels' aspect: the scale is brought down by the square root of the excess, and the sides
// rounded down so that the product stays within.
TEST(DNGReader, BestQualityScaleStaysWithinTheRawFrame) {
    struct Case {
        const char* name;
        float defaultScale[2];
        double bestQuality;
        int64_t width, height;
    };
    const Case cases[] = {
        // 16 x 16 at 128 x 128: 2048 x 2048, brought down 128 times.
        {"16 and 16, best quality 8", {16, 16}, 8, 16, 16},
        // 256 x 16 is 16 times the frame: a quarter on each side.
        {"16 and 1", {16, 1}, 1, 64, 4},
        // 16 x 32 is twice the frame: 16 / sqrt(2) = 11.3 and 32 / sqrt(2) = 22.6.
        {"half and 1, best quality 2", {0.5f, 1}, 2, 11, 22},
        // Within the frame: as the file asks.
        {"half and 1", {0.5f, 1}, 1, 8, 16},
    };
    fixtures::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DNGOptions o = small(16, 16);
        o.defaultScale[0] = c.defaultScale[0], o.defaultScale[1] = c.defaultScale[1];
        o.bestQualityScale = c.bestQuality;
        fixtures::writeDNG(dir / "scaled.dng", o);
        gw::GWError error;
        auto image = gw::GWDNGLoader::extractDataFromFile(dir / "scaled.dng", &error);
        ASSERT_TRUE(image) << error.description;
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
    }
}

}  // namespace dngbounds

namespace dngbounds {

// A DNG is known by its DNGVersion, not its name: the same file named as a TIFF, a Nikon RAW
// or a JPEG is the DNG reader's, and LibRaw never gets its blocks unchecked.
TEST(DNGReader, TakesADNGWhateverItsName) {
    fixtures::TempDir dir;
    fixtures::writeDNG(dir / "sound.dng", small(32, 32));
    fixtures::writeDNG(dir / "hostile.dng", tiled(32, fixtures::DNGCompression::losslessJPEG, 0, 256));
    auto reference = gw::GWImage::imageWithPath(dir / "sound.dng");
    ASSERT_TRUE(reference);
    for (const char* extension : {".tif", ".nef", ".jpg", ".CR2"}) {
        SCOPED_TRACE(extension);
        const auto sound = dir / (std::string("sound") + extension), hostile = dir / (std::string("hostile") + extension);
        std::filesystem::copy_file(dir / "sound.dng", sound);
        std::filesystem::copy_file(dir / "hostile.dng", hostile);
        auto image = gw::GWImage::imageWithPath(sound);
        ASSERT_TRUE(image);
        EXPECT_FALSE(image->rawPixels);  // the DNG reader's rendering, not LibRaw's
        ASSERT_EQ(image->imageWidth(), reference->imageWidth());
        ASSERT_EQ(image->imageHeight(), reference->imageHeight());
        EXPECT_TRUE(std::equal(image->data(), image->data() + image->imageWidth() * image->imageHeight() * 4,
                               reference->data()));
        gw::GWError error;
        EXPECT_FALSE(gw::GWImage::imageWithPath(hostile, &error));
        EXPECT_NE(error.description.find("a lossless JPEG block of 32 x 32 pixels declares 128 x 256"), std::string::npos)
            << error.description;
    }
}

}  // namespace dngbounds
