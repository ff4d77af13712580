// The DNG reader's memory on files of every layout it reads: the heap it holds at its peak
// while it decodes a file stays within 26 bytes a raw pixel plus the file's own bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "dng_fixture.h"
#include "fixtures.h"
#include "heap_peak.h"
#include "image/raw/GWDNGLoader.h"

namespace dngmemory {

#if defined(GW_HEAP_HOOKS)
using heap_peak::peakHeapGrowth;
#endif

using fixtures::DNGCompression;
using fixtures::DNGOptions;
using fixtures::OpcodeList;

// Each layout is a named recipe that builds the options for one file, and the single parameterised
// test runs once for each. The helpers take options by value and return them changed, so they nest
// around a scene; those that derive areas or crops read its width and height, which must be set
// first. The test writes the file, decodes it once to warm up, then decodes it again under the
// allocator hooks and compares the peak with the budget. Without the hooks it is skipped.
DNGOptions scene(int width, int height) {
    DNGOptions o;
    o.width = width, o.height = height;
    // The ramps repeat every 300 columns and 200 rows, which keeps the samples between 0.1 and 0.4
    // whatever the size.
    o.scene = [](int x, int y, float rgb[3]) {
        rgb[0] = 0.1f + 0.001f * float(x % 300), rgb[1] = 0.2f + 0.001f * float(y % 200), rgb[2] = 0.3f;
    };
    return o;
}

DNGOptions tiled(int width, int height, DNGCompression compression, int tileSide) {
    DNGOptions o = scene(width, height);
    o.compression = compression, o.tileSide = tileSide;
    return o;
}

DNGOptions linearRaw(int width, int height) {
    DNGOptions o = scene(width, height);
    o.linearRaw = true;
    return o;
}

// The radial factor is 1 and the other terms are 0, so each pixel maps onto itself: the file
// carries a warp, but the picture doesn't move.
OpcodeList::Params identityWarp() {
    return OpcodeList::Params().u32(1).f64(1).f64(0).f64(0).f64(0).f64(0).f64(0).f64(0.5).f64(0.5);
}

// The reader's three opcode lists: a bad pixel fix in the raw image, a vignette after
// linearisation, and a warp of the demosaiced (or linear) image.
DNGOptions withOpcodes(DNGOptions o) {
    o.opcodes[0].add(kFixBadPixelsConstant, OpcodeList::Params().u32(0).u32(0));
    // The gain is 1 + 0.1 r^2, from 1 at the centre to 1.1 at r = 1.
    o.opcodes[1].add(kFixVignetteRadial,
                     OpcodeList::Params().f64(0.1).f64(0).f64(0).f64(0).f64(0).f64(0.5).f64(0.5));
    o.opcodes[2].add(kWarpRectilinear, identityWarp());
    return o;
}

DNGOptions withMask(DNGOptions o) {
    // The opaque part is one rectangle: 397 x 298 of a 400 x 300 image.
    o.mask = [](int x, int y) { return uint8_t(x < 3 || y < 2 ? 0 : 255); };
    return o;
}

DNGOptions withActiveArea(DNGOptions o) {
    // Top, left, bottom, right: the last two are ends, not sizes, unlike the crop's. For 400 x 300
    // that is 2, 2, 298, 398, an area of 396 x 296.
    o.activeArea[0] = 2, o.activeArea[1] = 2, o.activeArea[2] = uint32_t(o.height - 2), o.activeArea[3] = uint32_t(o.width - 2);
    return o;
}

// A crop of all but a pixel's border, or a DefaultScale that asks for twice the raw frame
// (brought back to it).
DNGOptions cropped(DNGOptions o) {
    o.cropOrigin[0] = o.cropOrigin[1] = 1;
    o.cropSize[0] = o.width - 2, o.cropSize[1] = o.height - 2;
    return o;
}

DNGOptions scaled(DNGOptions o) {
    o.defaultScale[0] = 2;
    return o;
}

// A cyan, yellow, magenta and green mosaic: four planes demosaiced.
DNGOptions fourColour(DNGOptions o) {
    // In TIFF's colour codes 3 is cyan, 5 yellow, 4 magenta and 1 green. The plane colours repeat
    // the pattern's order, so plane 0 is cyan and plane 3 green; the matrix rows and the neutral
    // below follow the same order.
    o.cfaPattern = {3, 5, 4, 1}, o.cfaDims[0] = o.cfaDims[1] = 2;
    o.cfaPlaneColor = {3, 5, 4, 1};
    // Four rows of three, one row for each plane, as the matrix leads from XYZ to the camera's
    // colours. The neutral likewise needs four values.
    o.colorMatrix1 = {0.2f, 0.7f, 0.6f, 0.8f, 0.9f, 0.1f, 0.6f, 0.3f, 0.5f, 0.4f, 0.8f, 0.2f};
    o.asShotNeutral = {0.8f, 0.9f, 0.7f, 1.0f};
    // An RGB scene can't describe four planes, so each gets its own level: from 0.2 for plane 0 to
    // 0.5 for plane 3, plus a ramp of less than 0.1.
    o.planeScene = [](int x, int y, int plane) { return 0.2 + 0.1 * plane + 0.0005 * ((x + y) % 200); };
    return o;
}

struct Layout {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // Called inside the test, so the table itself holds recipes, not finished options.
    std::function<DNGOptions()> options;
};

const Layout kLayouts[] = {
    {"UncompressedStrips",
     [] {
         DNGOptions o = scene(512, 384);
         // 384 rows at 16 a strip make 24 strips.
         o.rowsPerStrip = 16;
         return o;
     }},
    {"UncompressedOneStrip", [] { return scene(600, 400); }},
    // Four tiles, each about the image: decoded at once they would hold it four times.
    {"TilesJustUnderTheImage",
     [] {
         // One pixel more than the tile's side forces a second row and column of tiles, and each
         // full tile covers 65,536 of the image's 66,049 pixels.
         DNGOptions o = tiled(257, 257, DNGCompression::deflate, 256);
         o.samples = fixtures::DNGSamples::float32;
         return o;
     }},
    {"LosslessJPEGTilesJustUnderTheImage", [] { return tiled(257, 257, DNGCompression::losslessJPEG, 256); }},
    {"ManySmallTiles", [] { return tiled(512, 384, DNGCompression::deflate, 16); }},
    {"LosslessJPEGTiles", [] { return tiled(600, 400, DNGCompression::losslessJPEG, 0); }},
    {"DeflateTiles", [] { return tiled(512, 384, DNGCompression::deflate, 32); }},
    {"FloatDeflateTiles",
     [] {
         // 4 x 3 = 12 tiles, each 128 x 128 floats or 64 KiB once inflated.
         DNGOptions o = tiled(512, 384, DNGCompression::deflate, 128);
         o.samples = fixtures::DNGSamples::float32;
         return o;
     }},
    {"JPEGXLTiles", [] { return tiled(512, 384, DNGCompression::jpegXL, 256); }},
    {"LinearRaw", [] { return linearRaw(400, 300); }},
    {"LinearRawLossyJPEGTiles",
     [] {
         DNGOptions o = linearRaw(600, 400);
         // Lossy JPEG goes with 8-bit samples here, so both are set together.
         o.samples = fixtures::DNGSamples::uint8, o.compression = DNGCompression::lossyJPEG;
         return o;
     }},
    {"LinearRawWithActiveArea", [] { return withActiveArea(linearRaw(400, 300)); }},
    {"LinearRawWithOpcodes", [] { return withOpcodes(linearRaw(400, 300)); }},
    {"LinearRawCropped", [] { return cropped(linearRaw(400, 300)); }},
    {"LinearRawScaled", [] { return scaled(linearRaw(400, 300)); }},
    {"MosaicWithOpcodes", [] { return withOpcodes(scene(400, 300)); }},
    {"MosaicWithActiveArea", [] { return withActiveArea(scene(400, 300)); }},
    {"MosaicWithATransparencyMask", [] { return withMask(scene(400, 300)); }},
    {"MosaicWithATransparencyMaskAndADigest",
     [] {
         DNGOptions o = withMask(scene(400, 300));
         o.digest = fixtures::DNGDigest::newRaw;
         return o;
     }},
    {"FourColourMosaic", [] { return fourColour(scene(400, 300)); }},
    {"FourColourMosaicScaled", [] { return scaled(fourColour(scene(400, 300))); }},
    {"MosaicCropped", [] { return cropped(scene(400, 300)); }},
    {"MosaicScaled", [] { return scaled(scene(400, 300)); }},
    {"MosaicScaledTurnedAndMasked",
     [] {
         // The helpers set different fields, so the order of nesting doesn't matter. Orientation 6
         // swaps width and height in the result, while the raw pixel count stays the same.
         DNGOptions o = withMask(scaled(scene(400, 300)));
         o.orientation = 6;
         return o;
     }},
};

class DNGMemory : public ::testing::TestWithParam<Layout> {};

TEST_P(DNGMemory, PeakStaysWithin26BytesARawPixelPlusTheFile) {
#if !defined(GW_HEAP_HOOKS)
    // The other branch has to be compiled out as well, since peakHeapGrowth is only brought in
    // when the hooks are there.
    GTEST_SKIP() << "the peak is measured with the address sanitizer's allocator hooks";
#else
    const DNGOptions options = GetParam().options();
    fixtures::TempDir dir;
    const auto path = dir / "layout.dng";
    fixtures::writeDNG(path, options);
    const auto fileBytes = int64_t(std::filesystem::file_size(path));
    // Once before: the worker threads and the tables every file shares are set up then.
    ASSERT_TRUE(gw::GWDNGLoader::extractDataFromFile(path));
    std::shared_ptr<gw::PlatformImage> image;
    gw::GWError error;
    // The image is assigned to a variable outside the lambda, so it is still alive when the
    // measured call ends and can be checked afterwards. A negative result means that nothing was
    // measured, which is tested before the budget.
    const int64_t peak = peakHeapGrowth([&] { image = gw::GWDNGLoader::extractDataFromFile(path, &error); });
    ASSERT_GE(peak, 0) << "the allocator hooks could not be installed";
    ASSERT_TRUE(image) << error.description;
    // Widened before the product, so it is computed in 64 bits. Pixels are counted, not samples:
    // linear raw files with three samples a pixel get the same 26 bytes as a mosaic. For 400 x 300
    // the limit is 3,120,000 bytes plus the file.
    const int64_t rawPixels = int64_t(options.width) * options.height;
    std::printf("%s: %.1f bytes a raw pixel beyond the file's %.1f\n", GetParam().name,
                double(peak - fileBytes) / double(rawPixels), double(fileBytes) / double(rawPixels));
    EXPECT_LE(peak, 26 * rawPixels + fileBytes)
        << double(peak - fileBytes) / double(rawPixels) << " bytes a raw pixel beyond the file's " << fileBytes;
#endif
}

// The layout's name replaces the index in the test's name, so a failure or a filter names the
// layout, as in DNGReader/DNGMemory with ManySmallTiles at its end.
INSTANTIATE_TEST_SUITE_P(DNGReader, DNGMemory, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace dngmemory
