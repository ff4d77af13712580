// Writes the DNG reader's fuzz seeds (tests/fuzz/corpus/dng_reader) with the test writer:
// every compression and sample format, every opcode, a mask, a profile, the digests. Run by
// hand when the writer learns more, with GW_DNG_SEEDS naming the folder:
//   gw_image_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteFuzzSeeds'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dng_fixture.h"
#include "fixtures.h"

namespace {

using fixtures::DNGOptions;
using fixtures::OpcodeList;

// Each seed starts as a small set of DNGOptions from `base`, is changed in the few fields its
// block is about, and goes to disk under the seed's name. Two helpers supply opcode parameters,
// laid out in the order the DNG specification gives; they read the image's size from the options,
// so width and height must be set before them. Options reused within a block keep what earlier
// files set. The last seeds are written whole first and then altered byte by byte, for values the
// writer would not produce itself.
OpcodeList::Params area(const DNGOptions& o) {
    OpcodeList::Params p;
    p.u32(0).u32(0).u32(uint32_t(o.height)).u32(uint32_t(o.width)).u32(0).u32(1).u32(1).u32(1);
    return p;
}

// One of each opcode, with sound parameters, in the list that usually carries it.
void addEveryOpcode(DNGOptions& o, int only = 0) {
    // `only` is tested here alone: 0 lets every opcode through, any other value just the one with
    // that id. The parameters are built either way, and opcodes land in a list in the order of
    // these calls.
    auto add = [&](int id, int list, OpcodeList::Params p) {
        if (only == 0 || only == id) o.opcodes[list].add(uint32_t(id), p);
    };
    add(1, 2, OpcodeList::Params().u32(1).f64(1).f64(0.01).f64(0).f64(0).f64(0.001).f64(0).f64(0.5).f64(0.5));
    // Five radial terms, then the centre as fractions of the image. The gain is 1 + 0.2 r^2 + 0.05
    // r^4, so 1 at the centre and 1.25 at r = 1.
    add(3, 2, OpcodeList::Params().f64(0.2).f64(0.05).f64(0).f64(0).f64(0).f64(0.5).f64(0.5));
    add(4, 0, OpcodeList::Params().u32(0).u32(0));
    // The two counts come before the data: one point at row 3, column 4, then one rectangle from
    // (6, 6) to (8, 8), 2 x 2 samples as its end is exclusive. A changed count needs its entries
    // changed too.
    add(5, 0, OpcodeList::Params().u32(0).u32(1).u32(1).u32(3).u32(4).u32(6).u32(6).u32(8).u32(8));
    add(6, 0, OpcodeList::Params().u32(2).u32(2).u32(uint32_t(o.height - 2)).u32(uint32_t(o.width - 2)));
    {
        auto p = area(o);
        p.u32(4).u16(0).u16(20000).u16(40000).u16(65535);
        add(7, 0, p);
    }
    // Degree 2 takes three coefficients, lowest power first. They add up to 1, so 0 and 1 stay
    // where they are, and 0.5 becomes 0.55 - 0.025 = 0.525.
    add(8, 1, area(o).u32(2).f64(0).f64(1.1).f64(-0.1));
    {
        auto p = area(o);
        // Two points down, spaced 1.0, and three across, spaced 0.5, both from origin 0: the grid
        // spans the whole area. With one map plane that makes 2 x 3 = 6 gains, the number the loop
        // below must add.
        p.u32(2).u32(3).f64(1.0).f64(0.5).f64(0).f64(0).u32(1);
        for (int i = 0; i < 6; ++i) p.f32(1.0f + 0.1f * float(i));
        add(9, 1, p);
    }
    // A row or column opcode holds one float for each line its area covers, so `n` must match the
    // height or the width. Ids 12 and 13 multiply and get factors from 0.95 to 0.99; 10 and 11 add
    // and get offsets from 0 to 0.002.
    auto perLine = [&](int id, int list, uint32_t n) {
        auto p = area(o);
        p.u32(n);
        for (uint32_t i = 0; i < n; ++i) p.f32(id >= 12 ? 0.95f + 0.01f * float(i % 5) : 0.001f * float(i % 3));
        add(id, list, p);
    };
    perLine(10, 0, uint32_t(o.height));
    perLine(11, 1, uint32_t(o.width));
    perLine(12, 1, uint32_t(o.height));
    perLine(13, 0, uint32_t(o.width));
}

TEST(DNGFuzzSeeds, DISABLED_WriteFuzzSeeds) {
    const char* out = std::getenv("GW_DNG_SEEDS");
    // The fatal assertion returns from the test here, before a path would be built from a null
    // pointer.
    ASSERT_TRUE(out) << "GW_DNG_SEEDS names the folder";
    const std::filesystem::path dir(out);
    std::filesystem::create_directories(dir);
    auto base = [] {
        DNGOptions o;
        o.width = 24, o.height = 16;
        o.scene = [](int x, int y, float rgb[3]) {
            rgb[0] = 0.1f + 0.03f * float(x % 7), rgb[1] = 0.2f + 0.02f * float(y % 5), rgb[2] = 0.3f;
        };
        return o;
    };
    auto write = [&](const std::string& name, const DNGOptions& o) { fixtures::writeDNG(dir / (name + ".dng"), o); };

    using C = fixtures::DNGCompression;
    using S = fixtures::DNGSamples;
    // 8-bit samples are paired with linear raw data throughout, and lossy JPEG with 8-bit samples;
    // the float formats are mosaics.
    const struct {
        const char* name;
        C compression;
        S samples;
        bool linearRaw;
    } formats[] = {
        {"mosaic16_none", C::none, S::uint16, false},      {"mosaic16_ljpeg", C::losslessJPEG, S::uint16, false},
        {"mosaic16_deflate", C::deflate, S::uint16, false}, {"mosaic_half_deflate", C::deflate, S::float16, false},
        {"mosaic_float_none", C::none, S::float32, false},  {"mosaic_undecodable", C::undecodable, S::uint16, false},
        {"linear8_none", C::none, S::uint8, true},          {"linear8_lossy_jpeg", C::lossyJPEG, S::uint8, true},
        {"linear16_none", C::none, S::uint16, true},
    };
    for (const auto& f : formats) {
        DNGOptions o = base();
        o.compression = f.compression, o.samples = f.samples, o.linearRaw = f.linearRaw;
        if (f.compression == C::lossyJPEG) o.width = 32, o.height = 32;
        write(f.name, o);
    }
    {
        DNGOptions o = base();
        o.samples = S::uint8, o.linearRaw = true, o.linearizationTable = true;
        write("linear8_table", o);
    }
    {
        DNGOptions o = base();
        // Columns 0 to 2 and rows 14 and 15 are transparent, leaving 21 x 14 opaque samples as
        // stored, 14 x 21 once turned.
        o.mask = [](int x, int y) { return uint8_t(x < 3 || y > 13 ? 0 : 255); };
        o.orientation = 6;
        write("mask_turned", o);
    }
    {
        DNGOptions o = base();
        o.preview = true, o.previewWidth = 8, o.previewHeight = 6;
        // The crop leaves a border of two samples on each side of the 24 x 16 image.
        o.cropOrigin[0] = 2, o.cropOrigin[1] = 2, o.cropSize[0] = 20, o.cropSize[1] = 12;
        o.black = 512, o.white = 15000;
        write("preview_crop_levels", o);
    }
    {
        DNGOptions o = base();
        o.colorMatrix2 = {2.0f, -0.8f, -0.3f, -0.9f, 1.9f, 0.05f, 0.05f, -0.2f, 1.2f};
        o.baselineExposure = 0.5f;
        o.hueSatDims[0] = 3, o.hueSatDims[1] = 2, o.hueSatDims[2] = 2;
        // One triple for each of the 3 x 2 x 2 grid points: a hue shift, a saturation scale and a
        // value scale. All 36 floats start at 1, and the loop then changes only the first of each
        // triple, so the hues shift and both scales stay neutral.
        o.hueSatMap.assign(3 * 2 * 2 * 3, 1.0f);
        for (size_t i = 0; i < o.hueSatMap.size(); i += 3) o.hueSatMap[i] = float(i % 7);
        // Pairs of input and output: (0, 0), (0.25, 0.35), (1, 1).
        o.toneCurve = {0.0f, 0.0f, 0.25f, 0.35f, 1.0f, 1.0f};
        write("profile", o);
        o.lookTable = true, o.hueSatEncoding = 1;
        write("profile_look_table", o);
    }
    {
        DNGOptions o = base();
        o.digest = fixtures::DNGDigest::raw;
        write("digest_raw", o);
        o.digest = fixtures::DNGDigest::newRaw;
        o.mask = [](int x, int) { return uint8_t(x < 4 ? 0 : 255); };
        write("digest_new_with_mask", o);
        // The mask has to be cleared, as `o` still carries it from the file before; the new digest
        // stays set.
        o.linearRaw = true, o.samples = S::uint8, o.mask = nullptr;
        write("digest_new_linear8", o);
    }
    {
        DNGOptions o = base();
        o.gainMap = true;
        // Bit 0 of the flags marks an opcode as optional, which lets a reader that doesn't know id
        // 99 pass over it.
        o.extraOpcode = 99, o.extraOpcodeFlags = 1;
        write("gain_maps_unknown_optional", o);
    }
    {
        DNGOptions o = base();
        addEveryOpcode(o);
        write("opcodes_all", o);
    }
    // These are the ids addEveryOpcode has a call for; with another one the file would be written
    // without an opcode.
    for (int id : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}) {
        DNGOptions o = base();
        addEveryOpcode(o, id);
        write("opcode_" + std::to_string(id), o);
    }
    // Files that ask for more than they declare or hold, refused before the work.
    {
        DNGOptions o = base();
        // The coded frame has 64 x 64 = 4096 pixels where the image has 1024. `codedSide` stays
        // set for the JPEG XL file that follows.
        o.width = 32, o.height = 32, o.compression = C::losslessJPEG, o.codedSide = 64;
        write("bounds_ljpeg_frame_larger", o);
        o.compression = C::jpegXL;
        write("bounds_jxl_canvas_larger", o);
    }
    {
        DNGOptions o = base();
        // A single tile declares 512 x 512 = 262,144 pixels for an image of 256.
        o.width = 16, o.height = 16, o.compression = C::deflate, o.tileSide = 512;
        write("bounds_tile_larger", o);
    }
    {
        DNGOptions o = base();
        o.width = 16, o.height = 16;
        o.mask = [](int x, int) { return uint8_t(x < 2 ? 0 : 255); };
        o.maskTileSide = 512;
        write("bounds_mask_tile_larger", o);
    }
    {
        DNGOptions o = base();
        // Each vignette is sound by itself; their number is what this seed is about.
        for (int i = 0; i < 70; ++i)
            o.opcodes[2].add(3, OpcodeList::Params().f64(0.1).f64(0).f64(0).f64(0).f64(0).f64(0.5).f64(0.5));
        write("bounds_many_vignettes", o);
    }
    {
        DNGOptions o = base();
        o.width = 256, o.height = 256;
        // The two scales multiply: 256 x 16 x 8 = 32,768 pixels a side, about 1.07 billion from
        // 65,536 raw ones.
        o.defaultScale[0] = 16, o.defaultScale[1] = 16, o.bestQualityScale = 8;
        write("bounds_best_quality_scale", o);
    }
    // The same with the sizes of the files that took the machine, patched in: a lossless JPEG
    // frame of 65535 x 65535 in a 256-pixel tile, tiles of 65536 on a 16 x 16 image, a strip
    // counting past the file's end, and a thousand bad pixel lists over the whole image.
    auto patched = [&](const std::string& name, const DNGOptions& o, const std::function<void(std::vector<uint8_t>&)>& patch) {
        // The patch works on a complete file read back from disk. A fatal assertion inside a patch
        // leaves only the patch, so the test is marked failed while the bytes are still written
        // back and the later seeds still follow.
        write(name, o);
        auto bytes = fixtures::readBytes(dir / (name + ".dng"));
        patch(bytes);
        fixtures::writeBytes(dir / (name + ".dng"), bytes);
    };
    {
        DNGOptions o = base();
        o.width = 256, o.height = 256, o.compression = C::losslessJPEG, o.tileSide = 256;
        o.scene = [](int, int, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = 0.2f; };
        patched("bounds_ljpeg_frame_65535", o, [](std::vector<uint8_t>& bytes) {
            // FF C3 starts the frame header of a lossless JPEG. The first match is taken, and the
            // image is a single tile, so there is one frame to change.
            const uint8_t sof[2] = {0xFF, 0xC3};
            auto at = std::search(bytes.begin(), bytes.end(), sof, sof + 2);
            ASSERT_NE(at, bytes.end());
            std::fill(at + 5, at + 9, uint8_t(0xFF));  // height and width after length and precision
        });
    }
    {
        DNGOptions o = base();
        o.width = 16, o.height = 16, o.compression = C::deflate;
        patched("bounds_tile_65536", o, [](std::vector<uint8_t>& bytes) {
            // Tags 322 and 323 are TileWidth and TileLength. A 2-byte field can't hold 65536, so
            // it gets 0xFFF0 = 65520, still a multiple of 16 as TIFF asks of tile sides.
            for (uint16_t tag : {uint16_t(322), uint16_t(323)}) {
                const auto side = fixtures::findTag(bytes, tag);
                ASSERT_EQ(side.at.size(), 1u);
                fixtures::writeValue(bytes, side.at[0], side.size, side.size == 2 ? 0xFFF0u : 65536u);
            }
        });
    }
    {
        DNGOptions o = base();
        o.rowsPerStrip = 8;  // libtiff estimates the count of a single strip it finds too large
        patched("bounds_strip_past_the_file", o, [](std::vector<uint8_t>& bytes) {
            // Tag 279 is StripByteCounts; 16 rows at 8 a strip give the two counts expected. Only
            // the first is raised, to 65,535 in a 2-byte field or else to 1200 MiB, which still
            // fits in 32 bits.
            const auto counts = fixtures::findTag(bytes, 279);
            ASSERT_EQ(counts.at.size(), 2u);
            fixtures::writeValue(bytes, counts.at[0], counts.size, counts.size == 2 ? 0xFFFFu : 1200u << 20);
        });
    }
    {
        DNGOptions o = base();
        OpcodeList::Params p;
        // No points and one rectangle, rows 0 to 16 and columns 0 to 24: all 384 samples, so the
        // thousand lists name 384,000 between them.
        p.u32(0).u32(0).u32(1).u32(0).u32(0).u32(16).u32(24);
        for (int i = 0; i < 1000; ++i) o.opcodes[0].add(5, p);
        write("bounds_bad_pixel_lists", o);
    }
    {
        DNGOptions o = base();
        o.opcodes[1].add(6, OpcodeList::Params().u32(2).u32(2).u32(14).u32(22));
        // The corners lie past the signed 32-bit range, yet their differences are just 4 x 4, so a
        // check of the size alone would accept them. The sound trim before it leaves 12 x 20
        // samples.
        o.opcodes[1].add(6, OpcodeList::Params().u32(0x80000000u).u32(0x80000000u).u32(0x80000004u).u32(0x80000004u));
        write("bounds_trim_past_2_31", o);
    }
}

}  // namespace
