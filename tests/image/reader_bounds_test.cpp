// The ordinary readers (JPEG 2000, TIFF, PNG, JPEG) keep what a file costs within what it
// declares and holds, and refuse the rest at once with their reason. Files are written here
// with the codec libraries and changed by hand where the hostile part is.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <csetjmp>
#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "heap_peak.h"
#include "image/GWImage.h"
#include "platform/imaging/image_source.h"
#include "platform/imaging/jp2_writer.h"

using namespace gw;
using fixtures::TempDir;

namespace reader_bounds {

using Bytes = std::vector<uint8_t>;

void putBE(Bytes& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
}

uint32_t getBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

Bytes box(const char* type, const Bytes& body) {
    Bytes out;
    putBE(out, 8 + body.size(), 4);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The boxes of a JP2 file (or of a super box's body) as type -> whole box, in order.
std::vector<std::pair<std::string, Bytes>> boxesOf(const uint8_t* data, size_t size) {
    std::vector<std::pair<std::string, Bytes>> out;
    for (size_t at = 0; at + 8 <= size;) {
        const size_t length = getBE32(data + at);
        if (length < 8 || at + length > size) break;  // the writer's boxes have plain lengths
        out.emplace_back(std::string(reinterpret_cast<const char*>(data + at + 4), 4),
                         Bytes(data + at, data + at + length));
        at += length;
    }
    return out;
}

// A gray 8-bit JP2 of width x height whose samples are given, written by the program's writer.
Bytes grayJP2(int width, int height, const Bytes& samples) {
    PlatformImage image;
    image.width = width, image.height = height, image.bitsPerComponent = 8;
    image.layout.model = ColorModel::Monochrome;
    image.bytesPerRow = size_t(width);
    EXPECT_TRUE(image.allocate());
    std::memcpy(image.pixels.get(), samples.data(), samples.size());
    std::string why;
    Bytes file = encodeJP2(image, 1.0, {}, {}, why);
    EXPECT_FALSE(file.empty()) << why;
    return file;
}

// The same file with its header box's colour box replaced by `colr` and `extra` boxes added
// after it.
Bytes withHeaderBoxes(const Bytes& jp2, const Bytes& colr, const Bytes& extra) {
    Bytes out;
    for (auto& [type, whole] : boxesOf(jp2.data(), jp2.size())) {
        if (type != "jp2h") {
            out.insert(out.end(), whole.begin(), whole.end());
            continue;
        }
        Bytes body;
        for (auto& [inner, innerBox] : boxesOf(whole.data() + 8, whole.size() - 8)) {
            if (inner == "colr") continue;
            body.insert(body.end(), innerBox.begin(), innerBox.end());
            if (inner == "ihdr") {
                body.insert(body.end(), colr.begin(), colr.end());
                body.insert(body.end(), extra.begin(), extra.end());
            }
        }
        const Bytes header = box("jp2h", body);
        out.insert(out.end(), header.begin(), header.end());
    }
    return out;
}

// A palette of `columns` 8-bit columns over four entries (entry e, column c: 60 e + c) and the
// component mapping that takes every column from the one component.
Bytes paletteBoxes(int columns) {
    Bytes pclr;
    putBE(pclr, 4, 2);
    pclr.push_back(uint8_t(columns));
    for (int c = 0; c < columns; ++c) pclr.push_back(7);
    for (int e = 0; e < 4; ++e)
        for (int c = 0; c < columns; ++c) pclr.push_back(uint8_t(60 * e + c));
    Bytes cmap;
    for (int c = 0; c < columns; ++c) {
        putBE(cmap, 0, 2);
        cmap.push_back(1);
        cmap.push_back(uint8_t(c));
    }
    Bytes out = box("pclr", pclr);
    const Bytes mapping = box("cmap", cmap);
    out.insert(out.end(), mapping.begin(), mapping.end());
    return out;
}

Bytes srgbColourBox() { return box("colr", {1, 0, 0, 0, 0, 0, 16}); }

struct Decoded {
    std::shared_ptr<PlatformImage> image;
    std::string why;
};

Decoded decode(const Bytes& file) {
    auto source = ImageSource::createWithData(file);
    GWError error;
    Decoded out;
    if (!source) {
        out.why = "no source";
        return out;
    }
    out.image = source->createImage(&error);
    out.why = error.description;
    return out;
}

}  // namespace reader_bounds

using namespace reader_bounds;

// A palette widens the one component the header declares to as many as it maps: more than
// RGB with alpha is refused for what it is, a palette of three columns gives its colours.
TEST(ReaderBounds, JP2PaletteIsCheckedAsDecodedNotAsDeclared) {
    const Bytes gray = grayJP2(4, 2, {0, 1, 2, 3, 3, 2, 1, 0});
    for (int columns : {5, 64, 255}) {
        SCOPED_TRACE(columns);
        auto source = ImageSource::createWithData(withHeaderBoxes(gray, srgbColourBox(), paletteBoxes(columns)));
        const std::string why = "its palette maps " + std::to_string(columns) + " channels, more than RGB with alpha";
        EXPECT_TRUE(source->properties().isNull());
        EXPECT_NE(source->headerRefusal().find(why), std::string::npos) << source->headerRefusal();
        GWError error;
        EXPECT_FALSE(source->createImage(&error));
        EXPECT_NE(error.description.find(why), std::string::npos) << error.description;
    }
    const Decoded rgb = decode(withHeaderBoxes(gray, srgbColourBox(), paletteBoxes(3)));
    ASSERT_TRUE(rgb.image) << rgb.why;
    ASSERT_EQ(rgb.image->layout.channels(), 3);
    ASSERT_EQ(rgb.image->bitsPerComponent, 8);
    const uint8_t* row = rgb.image->row(1);  // entries 3, 2, 1, 0
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(row[x * 3 + c], 60 * (3 - x) + c) << x << " " << c;
}

// A colour box too short for its method says nothing usable about the colours; the pixels
// are intact and decode as the codestream's own gray.
TEST(ReaderBounds, JP2WithABrokenColourBoxDecodesItsPixels) {
    const Bytes samples = {10, 20, 30, 40, 50, 60, 70, 80};
    const Bytes gray = grayJP2(4, 2, samples);
    for (const Bytes& colr : {box("colr", {1}), box("colr", {1, 0, 0, 0})}) {
        SCOPED_TRACE(colr.size());
        const Decoded d = decode(withHeaderBoxes(gray, colr, {}));
        ASSERT_TRUE(d.image) << d.why;
        ASSERT_EQ(d.image->layout.channels(), 1);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(d.image->row(y)[x], samples[size_t(y * 4 + x)]);
    }
}

namespace reader_bounds {

// A codestream's main header up to its first tile-part (none follows): SOC, SIZ of one 8-bit
// component of width x height in tiles of tileWidth x tileHeight, COD and QCD.
Bytes codestreamHeader(uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileHeight, uint16_t components) {
    Bytes out = {0xFF, 0x4F, 0xFF, 0x51};
    putBE(out, 38 + 3 * components, 2);
    putBE(out, 0, 2);
    for (uint32_t v : {width, height, 0u, 0u, tileWidth, tileHeight, 0u, 0u}) putBE(out, v, 4);
    putBE(out, components, 2);
    for (int c = 0; c < components; ++c) out.insert(out.end(), {7, 1, 1});
    out.insert(out.end(), {0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x04, 0x00, 0x01});
    out.insert(out.end(), {0xFF, 0x5C, 0x00, 0x04, 0x40, 0x80});
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace reader_bounds

// OpenJPEG allocates the coding parameters of every tile the header declares, and of every
// component of each, as it reads the header: 43,692 tiles in 89 bytes cost 300 MB and a second
// before it found none of them present. A header that declares more tiles than its bytes can hold (each
// has a tile-part of at least 14 bytes), or more components than are read, is refused first;
// a file of many small tiles decodes.
TEST(ReaderBounds, JP2TilesAreBoundedByTheCodestreamsBytes) {
    TempDir dir;
    Bytes pgm = {'P', '5', '\n', '6', ' ', '4', '\n', '2', '5', '5', '\n'};
    for (int i = 0; i < 24; ++i) pgm.push_back(uint8_t(10 * i));
    fixtures::writeBytes(dir / "in.pgm", pgm);
    const std::string encode = "opj_compress -i " + (dir / "in.pgm").string() + " -o " + (dir / "tiled.j2k").string() +
                               " -t 2,2 -n 1 >/dev/null";
    ASSERT_EQ(std::system(encode.c_str()), 0);
    const Decoded tiled = decode(fixtures::readBytes(dir / "tiled.j2k"));  // 6 tiles
    ASSERT_TRUE(tiled.image) << tiled.why;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(tiled.image->row(y)[x], 10 * (y * 6 + x)) << x << " " << y;

    const Bytes manyTiles = codestreamHeader(8, 262150, 8, 6, 1);
    const Bytes manyComponents = codestreamHeader(64, 64, 64, 64, 16384);
    // The same header in a JP2 file whose image header agrees with it.
    Bytes wrapped = {0, 0, 0, 12, 'j', 'P', ' ', ' ', '\r', '\n', 0x87, '\n'};
    for (const Bytes& b : {box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}),
                           box("jp2h", [] {
                               Bytes ihdr;
                               putBE(ihdr, 262150, 4);
                               putBE(ihdr, 8, 4);
                               ihdr.insert(ihdr.end(), {0, 1, 7, 7, 0, 0});
                               Bytes body = box("ihdr", ihdr);
                               const Bytes colr = box("colr", {1, 0, 0, 0, 0, 0, 17});
                               body.insert(body.end(), colr.begin(), colr.end());
                               return body;
                           }()),
                           box("jp2c", manyTiles)})
        wrapped.insert(wrapped.end(), b.begin(), b.end());
    const std::string tooMany = "declares 43692 tiles, more than its " + std::to_string(manyTiles.size()) + " bytes";
    const struct {
        const char* name;
        Bytes file;
        std::string why;
    } cases[] = {
        {"bare", manyTiles, tooMany},
        {"in a JP2 file", wrapped, tooMany},
        {"16384 components", manyComponents, "its codestream has 16384 components, more than RGB with alpha"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t peak = 0;
        std::string header, decoded;
        auto refuse = [&] {
            auto source = ImageSource::createWithData(c.file);
            EXPECT_TRUE(source->properties().isNull());
            header = source->headerRefusal();
            GWError error;
            EXPECT_FALSE(source->createImage(&error));
            decoded = error.description;
        };
#if defined(GW_HEAP_HOOKS)
        peak = heap_peak::peakHeapGrowth(refuse);
#else
        refuse();
#endif
        EXPECT_NE(header.find(c.why), std::string::npos) << header;
        EXPECT_NE(decoded.find(c.why), std::string::npos) << decoded;
        EXPECT_LT(peak, int64_t(8) << 20);
    }
}

namespace reader_bounds {

void putLE(Bytes& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// A little-endian classic TIFF put together by hand: blobs and directories at the offsets
// they are added at.
struct TIFFBuilder {
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;  // the value itself when it fits in four bytes, else its offset
    };
    Bytes out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    uint32_t add(const Bytes& blob) {
        if (out.size() % 2) out.push_back(0);
        const auto at = uint32_t(out.size());
        out.insert(out.end(), blob.begin(), blob.end());
        return at;
    }
    // entries in ascending tag order.
    uint32_t addDirectory(const std::vector<Entry>& entries) {
        Bytes d;
        putLE(d, entries.size(), 2);
        for (const Entry& e : entries) {
            putLE(d, e.tag, 2), putLE(d, e.type, 2), putLE(d, e.count, 4);
            putLE(d, e.value, e.type == 3 && e.count == 1 ? 2 : 4);
            if (e.type == 3 && e.count == 1) putLE(d, 0, 2);
        }
        putLE(d, 0, 4);
        return add(d);
    }
    void setFirst(uint32_t at) {
        for (int i = 0; i < 4; ++i) out[size_t(4 + i)] = uint8_t(at >> (8 * i));
    }
};

// The entries of a 16 x 16 gray image in one uncompressed strip at `pixels`.
std::vector<TIFFBuilder::Entry> grayImage(uint32_t pixels) {
    return {{256, 3, 1, 16}, {257, 3, 1, 16}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
            {273, 4, 1, pixels}, {277, 3, 1, 1}, {278, 3, 1, 16}, {279, 4, 1, 256}};
}

Bytes ramp() {
    Bytes pixels(256);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i);
    return pixels;
}

// A 16 x 16 image whose directory holds `tags` private tags of `shared` bytes each, all
// naming one range of the file.
Bytes tiffWithSharedTags(int tags, uint32_t shared) {
    TIFFBuilder b;
    const uint32_t pixels = b.add(ramp());
    const uint32_t range = b.add(Bytes(shared, 7));
    auto entries = grayImage(pixels);
    for (int i = 0; i < tags; ++i) entries.push_back({uint16_t(60000 + i), 7, shared, range});
    b.setFirst(b.addDirectory(entries));
    return b.out;
}

}  // namespace reader_bounds

// libtiff keeps a copy of every tag's values: thousands of tags naming one range would cost
// their count times the range. The directories' values are weighed against the file first.
TEST(ReaderBounds, TIFFTagsNamingOneRangeAreRefusedBeforeLibTIFFCopiesThem) {
    const Bytes few = tiffWithSharedTags(1, 4096);
    const Decoded sound = decode(few);
    ASSERT_TRUE(sound.image) << sound.why;
    EXPECT_EQ(sound.image->row(15)[15], 255);

    const Bytes many = tiffWithSharedTags(400, 65536);  // 26 MB of copies from a 70 KB file
    auto source = ImageSource::createWithData(many);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->properties().isNull());
    const std::string why = "its TIFF directories declare more values than its " + std::to_string(many.size());
    EXPECT_NE(source->headerRefusal().find(why + " bytes hold"), std::string::npos) << source->headerRefusal();
    GWError error;
    EXPECT_FALSE(source->createImage(&error));
    EXPECT_NE(error.description.find("its TIFF directories declare more values"), std::string::npos)
        << error.description;
}

// The same through the DNG reader's open: a sub-directory table naming one directory again
// and again makes libtiff read it each time.
TEST(ReaderBounds, DNGSubDirectoriesNamingOneDirectoryAreRefusedAtTheOpen) {
    TIFFBuilder b;
    const uint32_t pixels = b.add(ramp());
    const uint32_t range = b.add(Bytes(2048, 7));
    auto sub = grayImage(pixels);
    for (int i = 0; i < 8; ++i) sub.push_back({uint16_t(60000 + i), 7, 2048, range});
    const uint32_t subAt = b.addDirectory(sub);
    Bytes table;
    for (int i = 0; i < 63; ++i) putLE(table, subAt, 4);
    const uint32_t tableAt = b.add(table);
    const uint32_t version = 1 | 4 << 8;  // DNGVersion 1.4.0.0
    auto first = grayImage(pixels);
    first.insert(first.begin() + 9, {330, 13, 63, tableAt});
    first.push_back({50706, 1, 4, version});
    b.setFirst(b.addDirectory(first));
    TempDir dir;
    fixtures::writeBytes(dir / "shared.dng", b.out);
    GWError error;
    EXPECT_FALSE(raw::readDNG(dir / "shared.dng", &error));
    EXPECT_NE(error.description.find("its TIFF directories declare more values"), std::string::npos)
        << error.description;
}

namespace reader_bounds {

// A 16 x 16 tiled TIFF (Deflate RGB, or CIELab, which goes through libtiff's RGBA reader)
// written by libtiff, its tile size then changed to side x side in its directory.
Bytes tiledTIFF(const std::filesystem::path& path, bool lab, uint32_t side) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    EXPECT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, lab ? PHOTOMETRIC_CIELAB : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
    Bytes tile(16 * 16 * 3, 100);
    TIFFWriteEncodedTile(t, 0, tile.data(), tmsize_t(tile.size()));
    TIFFClose(t);
    Bytes file = fixtures::readBytes(path);
    const uint32_t ifd = uint32_t(file[4]) | uint32_t(file[5]) << 8 | uint32_t(file[6]) << 16 | uint32_t(file[7]) << 24;
    const size_t entries = size_t(file[ifd]) | size_t(file[ifd + 1]) << 8;
    for (size_t i = 0; i < entries; ++i) {
        uint8_t* e = file.data() + ifd + 2 + i * 12;
        const int tag = e[0] | e[1] << 8;
        if (tag != TIFFTAG_TILEWIDTH && tag != TIFFTAG_TILELENGTH) continue;
        e[2] = 4, e[3] = 0;  // LONG
        for (int k = 0; k < 4; ++k) e[8 + k] = uint8_t(side >> (8 * k));
    }
    return file;
}

}  // namespace reader_bounds

// A tile buffer is sized from the tags: tiles far larger than the image are refused before
// one is allocated, whichever road the samples take.
TEST(ReaderBounds, TIFFTilesLargerThanTheImageAreRefused) {
    TempDir dir;
    for (const bool lab : {false, true}) {
        const Decoded sound = decode(tiledTIFF(dir / "tiled.tif", lab, 16));
        ASSERT_TRUE(sound.image) << sound.why;
        for (uint32_t side : {4096u, 65536u}) {
            SCOPED_TRACE(std::to_string(lab) + " " + std::to_string(side));
            const Decoded d = decode(tiledTIFF(dir / "tiled.tif", lab, side));
            EXPECT_FALSE(d.image);
            const std::string s = std::to_string(side);
            EXPECT_NE(d.why.find("its tiles of " + s + " x " + s + " pixels are larger than its image"),
                      std::string::npos)
                << d.why;
        }
    }
}

// A row of samples is read whole beside the image, whatever of it the image keeps: a header
// of 63,296 samples a pixel (its one BitsPerSample for all) made a row of 4 GB for a 150-byte
// file. More than 64 bytes a pixel is refused before a row is read; an RGB image with two
// extra samples decodes.
TEST(ReaderBounds, TIFFPixelsOfThousandsOfSamplesAreRefused) {
    for (const uint32_t samples : {5u, 63296u}) {
        SCOPED_TRACE(samples);
        TIFFBuilder b;
        Bytes pixels(size_t(16) * 2 * 5);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i);
        const uint32_t at = b.add(pixels);
        const uint32_t width = samples == 5 ? 16 : 4096;  // a row of 260 MB for the hostile one
        b.setFirst(b.addDirectory({{256, 3, 1, width}, {257, 3, 1, 2}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 2},
                                   {273, 4, 1, at}, {277, 3, 1, samples}, {278, 3, 1, 2},
                                   {279, 4, 1, uint32_t(pixels.size())}}));
        int64_t peak = 0;
        Decoded d;
#if defined(GW_HEAP_HOOKS)
        peak = heap_peak::peakHeapGrowth([&] { d = decode(b.out); });
#else
        d = decode(b.out);
#endif
        EXPECT_LT(peak, int64_t(16) << 20);
        if (samples == 5) {
            ASSERT_TRUE(d.image) << d.why;
            ASSERT_EQ(d.image->layout.channels(), 3);
            EXPECT_EQ(d.image->row(1)[3 * 15 + 2], pixels[(16 + 15) * 5 + 2]);
        } else {
            EXPECT_FALSE(d.image);
            EXPECT_NE(d.why.find("its pixels have 63296 samples of 8 bits, more than 64 bytes"), std::string::npos)
                << d.why;
        }
    }
}

namespace reader_bounds {

Bytes pngChunk(const char* type, const Bytes& data) {
    Bytes out;
    putBE(out, data.size(), 4);
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    putBE(out, crc32(0, typed.data(), uInt(typed.size())), 4);
    return out;
}

// A 1 x 1 gray PNG with a tEXt entry and then `count` zTXt chunks, each inflating to `inflated`
// bytes, before its image data.
Bytes pngWithCompressedText(int count, size_t inflated) {
    TempDir dir;
    fixtures::writePNG(dir / "one.png", 1, 1, PNG_COLOR_TYPE_GRAY, 8, {77});
    const Bytes plain = fixtures::readBytes(dir / "one.png");
    const size_t afterHeader = 8 + 8 + 13 + 4;
    Bytes text(inflated, 'a');
    Bytes packed(compressBound(uLong(text.size())));
    uLongf packedSize = packed.size();
    EXPECT_EQ(compress2(packed.data(), &packedSize, text.data(), uLong(text.size()), 9), Z_OK);
    packed.resize(packedSize);
    Bytes out(plain.begin(), plain.begin() + afterHeader);
    const Bytes thumb = pngChunk("tEXt", {'T', 'h', 'u', 'm', 'b', ':', ':', 'U', 'R', 'I', 0, 'x'});
    out.insert(out.end(), thumb.begin(), thumb.end());
    for (int i = 0; i < count; ++i) {
        Bytes body = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
        body.insert(body.end(), packed.begin(), packed.end());
        const Bytes chunk = pngChunk("zTXt", body);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    out.insert(out.end(), plain.begin() + afterHeader, plain.end());
    return out;
}

}  // namespace reader_bounds

// libpng inflates and keeps every compressed text chunk (a thousand, 8 MB each, by its
// defaults): the photo's decode passes over them, the thumbnail's text reader keeps a bounded
// few, each bounded.
TEST(ReaderBounds, PNGTextChunksCostABoundedFew) {
#if !defined(GW_HEAP_HOOKS)
    GTEST_SKIP() << "the heap is measured through the address sanitizer's hooks";
#else
    const Bytes file = pngWithCompressedText(100, 2 << 20);  // 200 MB of text in ~200 KB
    ASSERT_LT(file.size(), size_t(300) << 10);
    int64_t photo = 0, thumbnail = 0;
    PNGWithText withText;
    photo = heap_peak::peakHeapGrowth([&] {
        auto source = ImageSource::createWithData(file);
        EXPECT_FALSE(source->properties().isNull());
        GWError error;
        auto image = source->createImage(&error);
        EXPECT_TRUE(image && image->row(0)[0] == 77) << error.description;
    });
    thumbnail = heap_peak::peakHeapGrowth([&] { withText = decodePNGWithText(file); });
    // The file is held once (its source's copy); the text kept, and the inflating, bounded.
    EXPECT_LT(photo, int64_t(40) << 20);
    EXPECT_LT(thumbnail, int64_t(40) << 20);
    ASSERT_TRUE(withText.image);
    EXPECT_EQ(withText.text["Thumb::URI"], "x");
#endif
}

// A chunk that declares far more than the file holds costs nothing: libpng allocated an eXIf
// chunk's declared length (1.5 GB for a file of 45 bytes) before reading it.
TEST(ReaderBounds, APNGChunkLongerThanItsFileAllocatesNothing) {
#if !defined(GW_HEAP_HOOKS)
    GTEST_SKIP() << "the heap is measured through the address sanitizer's hooks";
#else
    TempDir dir;
    fixtures::writePNG(dir / "one.png", 1, 1, PNG_COLOR_TYPE_GRAY, 8, {77});
    const Bytes plain = fixtures::readBytes(dir / "one.png");
    const size_t afterHeader = 8 + 8 + 13 + 4;
    for (const char* type : {"eXIf", "iCCP", "sPLT", "tEXt", "zTXt", "iTXt", "pCAL", "sCAL", "prVt"}) {
        SCOPED_TRACE(type);
        Bytes file(plain.begin(), plain.begin() + afterHeader);
        reader_bounds::putBE(file, 0x5B000419, 4);
        file.insert(file.end(), type, type + 4);
        for (char c : std::string("zzXj")) file.push_back(uint8_t(c));
        const int64_t peak = heap_peak::peakHeapGrowth([&] {
            auto source = ImageSource::createWithData(file);
            if (!source) return;
            (void)source->properties();
            GWError error;
            EXPECT_FALSE(source->createImage(&error));
            (void)decodePNGWithText(file);  // the thumbnail's text reader
        });
        EXPECT_LT(peak, int64_t(16) << 20);
    }
#endif
}

namespace reader_bounds {

struct ScanWriter {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<jpeg_scan_info> scans;
    ~ScanWriter() {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
};

// A 16 x 16 gray progressive JPEG whose script codes the DC and then every AC coefficient on
// its own, first at point transform `bits` and then one more bit a scan: 1 + 63 (1 + bits)
// scans, each a legal step.
Bytes progressiveGray(int bits) {
    ScanWriter w;
    w.scans.push_back({1, {0}, 0, 0, 0, 0});
    for (int k = 1; k < 64; ++k) {
        w.scans.push_back({1, {0}, k, k, 0, bits});
        for (int al = bits - 1; al >= 0; --al) w.scans.push_back({1, {0}, k, k, al + 1, al});
    }
    w.cinfo.err = jpeg_std_error(&w.err);
    jpeg_create_compress(&w.cinfo);
    jpeg_mem_dest(&w.cinfo, &w.out, &w.size);
    w.cinfo.image_width = w.cinfo.image_height = 16;
    w.cinfo.input_components = 1;
    w.cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&w.cinfo);
    w.cinfo.scan_info = w.scans.data();
    w.cinfo.num_scans = int(w.scans.size());
    jpeg_start_compress(&w.cinfo, TRUE);
    std::vector<uint8_t> row(16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) row[size_t(x)] = uint8_t(x * 16 + y);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&w.cinfo, rows, 1);
    }
    jpeg_finish_compress(&w.cinfo);
    return Bytes(w.out, w.out + w.size);
}

}  // namespace reader_bounds

// Each scan of a progressive file passes over the coefficients it codes: past a count no
// encoder writes, the decode stops with its reason. Within it, a fine script decodes.
TEST(ReaderBounds, ProgressiveJPEGScansAreBounded) {
    const Decoded fine = decode(progressiveGray(3));  // 253 scans
    ASSERT_TRUE(fine.image) << fine.why;
    EXPECT_NEAR(fine.image->row(5)[3], 3 * 16 + 5, 3);
    const Decoded many = decode(progressiveGray(9));  // 631 scans
    EXPECT_FALSE(many.image);
    EXPECT_NE(many.why.find("its progressive image has more than 500 scans"), std::string::npos) << many.why;
}

namespace reader_bounds {

// LZW of a GIF frame's colour indexes, as giflib's encoder writes it: the code width grows
// once the next free code no longer fits, and the table starts again when it is full.
Bytes gifLZW(const std::vector<uint8_t>& indexes, int minimumCodeSize) {
    const int clear = 1 << minimumCodeSize, end = clear + 1;
    std::map<std::pair<int, uint8_t>, int> table;
    int next = end + 1, width = minimumCodeSize + 1;
    Bytes packed;
    uint32_t bits = 0;
    int held = 0;
    auto emit = [&](int code) {
        bits |= uint32_t(code) << held;
        for (held += width; held >= 8; held -= 8, bits >>= 8) packed.push_back(uint8_t(bits));
        if (next >= (1 << width) && width < 12) ++width;
    };
    emit(clear);
    int prefix = indexes[0];
    for (size_t i = 1; i < indexes.size(); ++i) {
        if (auto found = table.find({prefix, indexes[i]}); found != table.end()) {
            prefix = found->second;
            continue;
        }
        emit(prefix);
        if (next >= 4095) {
            emit(clear);
            table.clear();
            next = end + 1, width = minimumCodeSize + 1;
        } else {
            table[{prefix, indexes[i]}] = next++;
        }
        prefix = indexes[i];
    }
    emit(prefix);
    emit(end);
    if (held > 0) packed.push_back(uint8_t(bits));
    // In sub-blocks of at most 255 bytes, the last one empty.
    Bytes out{uint8_t(minimumCodeSize)};
    for (size_t at = 0; at < packed.size(); at += 255) {
        const size_t n = std::min<size_t>(255, packed.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), packed.begin() + ptrdiff_t(at), packed.begin() + ptrdiff_t(at + n));
    }
    out.push_back(0);
    return out;
}

// An animated GIF of frames width x height, frame k filled with palette entry k % 4 (red,
// green, blue, white), each frame a whole screen.
Bytes animatedGIF(int width, int height, int frames) {
    auto le16 = [](Bytes& out, int v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
    Bytes out{'G', 'I', 'F', '8', '9', 'a'};
    le16(out, width), le16(out, height);
    out.insert(out.end(), {0xF1, 0, 0});  // a global table of 4 entries
    out.insert(out.end(), {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
    out.insert(out.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    std::map<int, Bytes> coded;  // by colour
    for (int k = 0; k < frames; ++k) {
        out.insert(out.end(), {0x21, 0xF9, 4, 0x04, 10, 0, 0, 0});  // 0.1 s, kept under the next
        out.push_back(0x2C);
        le16(out, 0), le16(out, 0), le16(out, width), le16(out, height);
        out.push_back(0);
        Bytes& data = coded[k % 4];
        if (data.empty()) data = gifLZW(std::vector<uint8_t>(size_t(width) * size_t(height), uint8_t(k % 4)), 2);
        out.insert(out.end(), data.begin(), data.end());
    }
    out.push_back(0x3B);
    return out;
}

}  // namespace reader_bounds

// Only the first frame of an animation is read, in the header check and in the decode: 24
// frames of one megapixel were all held (GraphicsMagick's 8 bytes a pixel each, 200 MB),
// where the bounds table allows 16 bytes a pixel of the one frame.
TEST(ReaderBounds, AnAnimatedGIFCostsItsFirstFrame) {
    const Bytes small = animatedGIF(3, 2, 2);
    Decoded first = decode(small);  // GraphicsMagick's own start is not the frame's cost
    ASSERT_TRUE(first.image) << first.why;
    EXPECT_EQ(first.image->width, 3);
    // Red, the first frame's colour, not the last one's green.
    EXPECT_EQ(std::vector<uint8_t>(first.image->row(1), first.image->row(1) + 3), (std::vector<uint8_t>{255, 0, 0}));
    const int side = 1000;
    const Bytes file = animatedGIF(side, side, 24);
    ASSERT_LT(file.size(), size_t(100) << 10);
    Decoded decoded;
    int64_t peak = 0;
    const auto call = [&] {
        auto source = ImageSource::createWithData(file);
        EXPECT_EQ(source->properties()[ImageProperty::kPixelWidth].toInt(), side);
        GWError error;
        decoded.image = source->createImage(&error);
        decoded.why = error.description;
    };
#if defined(GW_HEAP_HOOKS)
    peak = heap_peak::peakHeapGrowth(call);
#else
    call();
#endif
    ASSERT_TRUE(decoded.image) << decoded.why;
    EXPECT_EQ(decoded.image->height, side);
    const uint8_t* last = decoded.image->row(side - 1) + size_t(side - 1) * 3;
    EXPECT_EQ(std::vector<uint8_t>(last, last + 3), (std::vector<uint8_t>{255, 0, 0}));
    EXPECT_LT(peak, int64_t(side) * side * 16 + int64_t(file.size()) + (int64_t(4) << 20));
}
