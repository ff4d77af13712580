// Writes the DNG reader's fuzz seeds (tests/fuzz/corpus/dng_reader) with the test writer:
// every compression and sample format, every opcode, a mask, a profile, the digests. Run by
// hand when the writer learns more, with GW_DNG_SEEDS naming the folder:
//   gw_image_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteFuzzSeeds'
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dng_fixture.h"

namespace {

using fixtures::DNGOptions;
using fixtures::OpcodeList;

OpcodeList::Params area(const DNGOptions& o) {
    OpcodeList::Params p;
    p.u32(0).u32(0).u32(uint32_t(o.height)).u32(uint32_t(o.width)).u32(0).u32(1).u32(1).u32(1);
    return p;
}

// One of each opcode, with sound parameters, in the list that usually carries it.
void addEveryOpcode(DNGOptions& o, int only = 0) {
    auto add = [&](int id, int list, OpcodeList::Params p) {
        if (only == 0 || only == id) o.opcodes[list].add(uint32_t(id), p);
    };
    add(1, 2, OpcodeList::Params().u32(1).f64(1).f64(0.01).f64(0).f64(0).f64(0.001).f64(0).f64(0.5).f64(0.5));
    add(3, 2, OpcodeList::Params().f64(0.2).f64(0.05).f64(0).f64(0).f64(0).f64(0.5).f64(0.5));
    add(4, 0, OpcodeList::Params().u32(0).u32(0));
    add(5, 0, OpcodeList::Params().u32(0).u32(1).u32(1).u32(3).u32(4).u32(6).u32(6).u32(8).u32(8));
    add(6, 0, OpcodeList::Params().u32(2).u32(2).u32(uint32_t(o.height - 2)).u32(uint32_t(o.width - 2)));
    {
        auto p = area(o);
        p.u32(4).u16(0).u16(20000).u16(40000).u16(65535);
        add(7, 0, p);
    }
    add(8, 1, area(o).u32(2).f64(0).f64(1.1).f64(-0.1));
    {
        auto p = area(o);
        p.u32(2).u32(3).f64(1.0).f64(0.5).f64(0).f64(0).u32(1);
        for (int i = 0; i < 6; ++i) p.f32(1.0f + 0.1f * float(i));
        add(9, 1, p);
    }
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
        o.mask = [](int x, int y) { return uint8_t(x < 3 || y > 13 ? 0 : 255); };
        o.orientation = 6;
        write("mask_turned", o);
    }
    {
        DNGOptions o = base();
        o.preview = true, o.previewWidth = 8, o.previewHeight = 6;
        o.cropOrigin[0] = 2, o.cropOrigin[1] = 2, o.cropSize[0] = 20, o.cropSize[1] = 12;
        o.black = 512, o.white = 15000;
        write("preview_crop_levels", o);
    }
    {
        DNGOptions o = base();
        o.colorMatrix2 = {2.0f, -0.8f, -0.3f, -0.9f, 1.9f, 0.05f, 0.05f, -0.2f, 1.2f};
        o.baselineExposure = 0.5f;
        o.hueSatDims[0] = 3, o.hueSatDims[1] = 2, o.hueSatDims[2] = 2;
        o.hueSatMap.assign(3 * 2 * 2 * 3, 1.0f);
        for (size_t i = 0; i < o.hueSatMap.size(); i += 3) o.hueSatMap[i] = float(i % 7);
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
        o.linearRaw = true, o.samples = S::uint8, o.mask = nullptr;
        write("digest_new_linear8", o);
    }
    {
        DNGOptions o = base();
        o.gainMap = true;
        o.extraOpcode = 99, o.extraOpcodeFlags = 1;
        write("gain_maps_unknown_optional", o);
    }
    {
        DNGOptions o = base();
        addEveryOpcode(o);
        write("opcodes_all", o);
    }
    for (int id : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}) {
        DNGOptions o = base();
        addEveryOpcode(o, id);
        write("opcode_" + std::to_string(id), o);
    }
}

}  // namespace
