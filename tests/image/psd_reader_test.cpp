// Photoshop documents: the composite image read from files written here byte by byte (every
// depth, colour mode and compression the reader takes, checked sample by sample against what
// was written), from files ImageMagick writes, and hostile headers refused before any
// allocation.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "psd_fixture.h"
#include "heap_peak.h"
#include "image/GWImage.h"
#include "platform/imaging/image_source.h"

using namespace gw;
using fixtures::TempDir;

namespace psd_reader {

using Bytes = std::vector<uint8_t>;
using Document = fixtures::PSDDocument;
using fixtures::writePSD;
constexpr auto putBE = fixtures::putBigEndian;

// A plane of varied samples below top, different for each channel.
std::vector<uint32_t> plane(int width, int height, int channel, uint32_t top) {
    std::vector<uint32_t> p(size_t(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows of one value too, so that RLE writes runs as well as literals.
            const uint32_t v = y % 3 == 0 ? uint32_t(channel * 40 + y) : uint32_t(x * 37 + y * 101 + channel * 59);
            p[size_t(y * width + x)] = uint32_t(uint64_t(v) * 2654435761u % (uint64_t(top) + 1));
        }
    return p;
}

uint32_t floatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

struct Decoded {
    std::shared_ptr<PlatformImage> image;
    GWError error;
    std::unique_ptr<ImageSource> source;
};

Decoded decode(const Bytes& file) {
    Decoded d;
    d.source = ImageSource::createWithData(file);
    d.image = d.source->createImage(&d.error);
    return d;
}

// Sample (x, y, c) of a decoded image as a number, whatever its depth.
double sampleAt(const PlatformImage& image, int x, int y, int c) {
    const size_t i = size_t(x) * size_t(image.layout.channels()) + size_t(c);
    const uint8_t* row = image.row(y);
    switch (image.layout.bytesPerSample) {
        case 1: return row[i];
        case 2: return reinterpret_cast<const uint16_t*>(row)[i];
        default: return reinterpret_cast<const float*>(row)[i];
    }
}

// Runs ImageMagick's convert with the arguments; true when it wrote its output.
bool convert(std::vector<std::string> args) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        static std::string name = "convert";
        argv.push_back(name.data());
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp("convert", argv.data());
        ::_exit(127);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::filesystem::exists(args.back());
}

}  // namespace psd_reader

using namespace psd_reader;

// Every depth, mode and compression the reader takes, sample by sample: the colours as
// written (CMYK as ink, which the file keeps inverted), PSB's wider fields, a layer section
// passed over by its length.
TEST(PSDReader, CompositeSamplesAreTheOnesWritten) {
    struct Case {
        const char* name;
        int version, mode, depth, channels, compression, layerCount;
    };
    const Case cases[] = {
        {"RGB 8 raw", 1, 3, 8, 3, 0, 0},        {"RGB 8 RLE", 1, 3, 8, 3, 1, 0},
        {"RGB 16 raw", 1, 3, 16, 3, 0, 0},      {"RGB 16 RLE layered", 1, 3, 16, 3, 1, 2},
        {"gray 8 RLE", 1, 1, 8, 1, 1, 0},       {"gray 16 raw", 1, 1, 16, 1, 0, 0},
        {"gray 32 raw", 1, 1, 32, 1, 0, 0},     {"RGB 32 RLE", 1, 3, 32, 3, 1, 0},
        {"PSB RGB 8 RLE layered", 2, 3, 8, 3, 1, 3}, {"PSB gray 16 raw", 2, 1, 16, 1, 0, 0},
        {"RGB 8 with a saved selection", 1, 3, 8, 4, 1, 1},
        {"gray 8 with a positive layer count", 1, 1, 8, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc;
        doc.version = c.version, doc.mode = c.mode, doc.depth = c.depth, doc.compression = c.compression;
        doc.width = 301, doc.height = 7;  // rows longer than one PackBits run
        doc.layerCount = c.layerCount;
        for (int ch = 0; ch < c.channels; ++ch) {
            auto p = plane(doc.width, doc.height, ch, c.depth == 16 ? 65535 : 255);
            if (c.depth == 32)
                for (auto& v : p) v = floatBits(float(v) / 255.0f);
            doc.planes.push_back(p);
        }
        const Decoded d = decode(writePSD(doc));
        ASSERT_EQ(d.source->type(), ImageType::kPSD);
        ASSERT_TRUE(d.image) << d.error.description;
        const int colors = c.mode == 3 ? 3 : 1;
        ASSERT_EQ(d.image->layout.channels(), colors);  // extra channels without transparency are dropped
        EXPECT_EQ(d.image->layout.alpha, PixelLayout::Alpha::None);
        EXPECT_EQ(d.image->bitsPerComponent, c.depth);
        EXPECT_EQ(d.source->properties()[ImageProperty::kDepth].toInt(), c.depth);
        for (int y = 0; y < doc.height; ++y)
            for (int x = 0; x < doc.width; ++x)
                for (int ch = 0; ch < colors; ++ch) {
                    const uint32_t stored = doc.planes[size_t(ch)][size_t(y * doc.width + x)];
                    float f;
                    std::memcpy(&f, &stored, 4);
                    const double expected = c.depth == 32 ? double(f) : double(stored);
                    ASSERT_EQ(sampleAt(*d.image, x, y, ch), expected) << x << "," << y << "," << ch;
                }
    }
}

// CMYK is kept as ink (the file stores 0 for full ink) with its profile, and without one
// goes through the default conversion: R = 255 (1 - C)(1 - K) in ink fractions. A bitmap's
// set bits are black.
TEST(PSDReader, CMYKAndBitmapModes) {
    const Bytes cmykProfile = fixtures::readBytes("/usr/share/color/icc/ghostscript/default_cmyk.icc");
    ASSERT_FALSE(cmykProfile.empty());
    for (int depth : {8, 16}) {
        for (bool profiled : {true, false}) {
            SCOPED_TRACE(std::to_string(depth) + (profiled ? " with a profile" : " without"));
            const uint32_t top = depth == 8 ? 255 : 65535;
            Document doc;
            doc.mode = 4, doc.depth = depth, doc.width = 9, doc.height = 4, doc.compression = depth == 8 ? 1 : 0;
            for (int ch = 0; ch < 4; ++ch) doc.planes.push_back(plane(doc.width, doc.height, ch, top));
            if (profiled) doc.icc = cmykProfile;
            const Decoded d = decode(writePSD(doc));
            ASSERT_TRUE(d.image) << d.error.description;
            EXPECT_EQ(d.source->properties()[ImageProperty::kColorModel].toString(), "CMYK");
            auto stored = [&](int ch, int x, int y) { return double(doc.planes[size_t(ch)][size_t(y * doc.width + x)]); };
            for (int y = 0; y < doc.height; ++y)
                for (int x = 0; x < doc.width; ++x) {
                    if (profiled) {
                        ASSERT_EQ(d.image->layout.model, ColorModel::CMYK);
                        ASSERT_TRUE(d.image->colorSpace);
                        for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(sampleAt(*d.image, x, y, ch), top - stored(ch, x, y));
                    } else {
                        ASSERT_EQ(d.image->layout.model, ColorModel::RGB);
                        // Stored values are the ink's absence: 1 - ink = stored / top.
                        const double k = stored(3, x, y) / top;
                        for (int ch = 0; ch < 3; ++ch)
                            ASSERT_NEAR(sampleAt(*d.image, x, y, ch), top * (stored(ch, x, y) / top) * k, 0.5);
                    }
                }
        }
    }
    // Through the working space: no ink is white, with and without a profile.
    TempDir dir;
    Document white;
    white.mode = 4, white.width = 2, white.height = 2, white.icc = cmykProfile;
    for (int ch = 0; ch < 4; ++ch) white.planes.push_back(std::vector<uint32_t>(4, 255));
    fixtures::writeBytes(dir / "white.psd", writePSD(white));
    auto image = GWImage::imageWithPath(dir / "white.psd");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->type(), ImageType::kPSD);
    const float* argb = image->data();
    for (int c = 1; c < 4; ++c) EXPECT_NEAR(argb[c], 1.0f, 0.02f);

    Document bitmap;
    bitmap.mode = 0, bitmap.depth = 1, bitmap.width = 11, bitmap.height = 3, bitmap.compression = 1;
    bitmap.planes.push_back(plane(11, 3, 0, 1));
    const Decoded b = decode(writePSD(bitmap));
    ASSERT_TRUE(b.image) << b.error.description;
    ASSERT_EQ(b.image->layout.model, ColorModel::Monochrome);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 11; ++x)
            EXPECT_EQ(sampleAt(*b.image, x, y, 0), bitmap.planes[0][size_t(y * 11 + x)] ? 0 : 255);
}

// A negative layer count makes the first extra channel the composite's transparency, whose
// colours Photoshop blends with white: they come back as straight alpha holds them.
TEST(PSDReader, TransparencyIsStraightAlpha) {
    Document doc;
    doc.height = 1, doc.layerCount = -1, doc.compression = 1;
    // The last pixel, black at half transparency, is matted to the least a matted sample can be.
    const uint32_t alpha[] = {255, 0, 51, 204, 128};
    const uint32_t colour[] = {30, 77, 200, 100, 0};
    doc.width = 5;
    doc.planes.assign(4, std::vector<uint32_t>(5));
    for (int x = 0; x < 5; ++x) {
        const double a = alpha[x] / 255.0;
        for (int ch = 0; ch < 3; ++ch)
            doc.planes[size_t(ch)][size_t(x)] =
                alpha[x] == 0 ? 255 : uint32_t(std::lround(a * (colour[x] + ch) + (1 - a) * 255));
        doc.planes[3][size_t(x)] = alpha[x];
    }
    const Decoded d = decode(writePSD(doc));
    ASSERT_TRUE(d.image) << d.error.description;
    EXPECT_TRUE(d.source->properties()[ImageProperty::kHasAlpha].toBool());
    ASSERT_EQ(d.image->layout.alpha, PixelLayout::Alpha::Last);
    EXPECT_EQ(d.image->alphaInfo, kAlphaInfoLast);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(sampleAt(*d.image, x, 0, 3), alpha[x]);
        if (alpha[x] == 0) continue;  // no colour to take back
        // Blending rounded the colour to 1 / alpha of a step.
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(sampleAt(*d.image, x, 0, ch), colour[x] + ch, 0.5 * 255.0 / alpha[x] + 0.5) << x;
    }
}

// ImageMagick writes the composite's colours straight, not matted with white: a colour below
// (1 - alpha) max, which matting cannot give, keeps the whole file's colours as they are. A
// flat colour at half transparency (16 bits, as ImageMagick's canvas is), and a gradient whose
// transparency runs from none to full over pixels of every colour, against its PNG.
TEST(PSDReader, ImageMagicksStraightColoursStayAsWritten) {
    TempDir dir;
    const auto flat = dir / "flat.psd";
    ASSERT_TRUE(convert({"-size", "4x4", "xc:rgba(60,67,64,0.5)", flat.string()})) << "ImageMagick's convert";
    const Decoded f = decode(fixtures::readBytes(flat));
    ASSERT_TRUE(f.image) << f.error.description;
    ASSERT_EQ(f.image->layout.alpha, PixelLayout::Alpha::Last);
    ASSERT_EQ(f.image->bitsPerComponent, 16);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_NEAR(sampleAt(*f.image, x, y, 3), 65535 / 2.0, 0.5);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(sampleAt(*f.image, x, y, c), (c == 0 ? 60 : c == 1 ? 67 : 64) * 257);
        }

    const int W = 60, H = 40;
    Bytes rgba;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            rgba.push_back(uint8_t(x * 4)), rgba.push_back(uint8_t(y * 6)), rgba.push_back(uint8_t((x + y) * 2));
            rgba.push_back(uint8_t(x * 255 / (W - 1)));
        }
    const auto png = dir / "gradient.png", psd = dir / "gradient.psd";
    fixtures::writePNG(png, W, H, 6, 8, rgba);
    ASSERT_TRUE(convert({png.string(), psd.string()}));
    const Decoded g = decode(fixtures::readBytes(psd));
    ASSERT_TRUE(g.image) << g.error.description;
    ASSERT_EQ(g.image->layout.channels(), 4);
    ASSERT_EQ(g.image->bitsPerComponent, 8);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t* px = &rgba[size_t(y * W + x) * 4];
            ASSERT_EQ(sampleAt(*g.image, x, y, 3), px[3]) << x << "," << y;
            if (px[3] == 0) continue;  // no colour to keep
            for (int c = 0; c < 3; ++c) ASSERT_EQ(sampleAt(*g.image, x, y, c), px[c]) << x << "," << y << "," << c;
        }
}

// 32-bit documents hold linear light: a 32-bit sample of v comes into the working space as the
// 8-bit sample whose encoding (sRGB's for RGB, gamma 2.2 for untagged gray) is v.
TEST(PSDReader, ThirtyTwoBitSamplesAreLinearLight) {
    TempDir dir;
    for (const int mode : {3, 1}) {
        SCOPED_TRACE(mode == 3 ? "RGB" : "gray");
        const int channels = mode == 3 ? 3 : 1;
        Document encoded, linear;
        encoded.mode = linear.mode = mode;
        encoded.width = linear.width = 18, encoded.height = linear.height = 1;
        linear.depth = 32;
        for (int ch = 0; ch < channels; ++ch) {
            std::vector<uint32_t> e(18), l(18);
            for (int x = 0; x < 18; ++x) {
                e[size_t(x)] = uint32_t(x * 15 * (ch + 1) % 256);
                const double v = e[size_t(x)] / 255.0;
                const double light = mode == 1 ? std::pow(v, 2.2)
                                     : v <= 0.04045 ? v / 12.92
                                                    : std::pow((v + 0.055) / 1.055, 2.4);
                l[size_t(x)] = floatBits(float(light));
            }
            encoded.planes.push_back(e), linear.planes.push_back(l);
        }
        fixtures::writeBytes(dir / "encoded.psd", writePSD(encoded));
        fixtures::writeBytes(dir / "linear.psd", writePSD(linear));
        const auto fromEncoded = GWImage::imageWithPath(dir / "encoded.psd");
        const auto fromLinear = GWImage::imageWithPath(dir / "linear.psd");
        ASSERT_TRUE(fromEncoded && fromLinear);
        for (int i = 0; i < 18 * 4; ++i) EXPECT_NEAR(fromLinear->data()[i], fromEncoded->data()[i], 2e-3) << i;
    }
}

// The resolution and profile of the image resources, the EXIF block through the metadata.
TEST(PSDReader, ResourcesGiveResolutionProfileAndEXIF) {
    Document doc;
    doc.mode = 1, doc.width = 3, doc.height = 2, doc.dpi = 300;
    doc.planes.push_back(plane(3, 2, 0, 255));
    doc.icc = fixtures::readBytes("/usr/share/color/icc/ghostscript/sgray.icc");
    // A little-endian TIFF block with one directory: Model = "PSDCam".
    doc.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x10, 0x01, 2, 0, 7, 0, 0, 0, 26, 0, 0, 0, 0, 0, 0, 0,
                'P', 'S', 'D', 'C', 'a', 'm', 0};
    const Decoded d = decode(writePSD(doc));
    ASSERT_TRUE(d.image) << d.error.description;
    const Value& p = d.source->properties();
    EXPECT_DOUBLE_EQ(p[ImageProperty::kDPIWidth].toDouble(), 300.0);
    EXPECT_DOUBLE_EQ(p[ImageProperty::kDPIHeight].toDouble(), 300.0);
    EXPECT_FALSE(p[ImageProperty::kProfileName].toString().empty());
    ASSERT_TRUE(d.image->colorSpace);
    EXPECT_EQ(d.image->colorSpace->iccData(), doc.icc);
    EXPECT_EQ(p[ImageProperty::kTIFFDictionary][ImageProperty::kTIFFModel].toString(), "PSDCam");
}

// Kinds of document the reader does not take are refused as unsupported, saying which;
// damaged image data as damage, not as a header that cannot be read, whether the bounds find
// it before decoding (code 2) or the decode does (the open check's code 2).
TEST(PSDReader, UnsupportedKindsAndDamageAreToldApart) {
    auto base = [] {
        Document doc;
        doc.width = 5, doc.height = 3;
        for (int ch = 0; ch < 3; ++ch) doc.planes.push_back(plane(5, 3, ch, 255));
        return doc;
    };
    struct Case {
        const char* name;
        Bytes file;
        int code;
        const char* words;
    };
    std::vector<Case> cases;
    Document lab = base();
    lab.mode = 9;
    cases.push_back({"Lab", writePSD(lab), 3, "Lab colour"});
    Document indexed = base();
    indexed.mode = 2;
    indexed.planes.resize(1);
    cases.push_back({"indexed", writePSD(indexed), 3, "indexed colour"});
    Document zip = base();
    Bytes zipped = writePSD(zip);
    zipped[zipped.size() - 5 * 3 * 3 - 1] = 2;  // the compression field before the raw planes
    cases.push_back({"ZIP", zipped, 3, "ZIP"});
    Bytes future = writePSD(base());
    future[5] = 3;
    cases.push_back({"version 3", future, 3, "version 3"});
    Document cut = base();
    cut.compression = 1;
    Bytes cutFile = writePSD(cut);
    cutFile.resize(cutFile.size() - 1);
    cases.push_back({"RLE cut short", cutFile, 2, "its image data cannot be decoded (its compressed rows need more bytes"});
    Bytes rawCut = writePSD(base());
    rawCut.pop_back();
    cases.push_back({"raw cut short", rawCut, 2, "its image data cannot be decoded (its image data needs 45 bytes"});
    // Raw planes that do not end where the file does: its width lowered reshuffles the picture.
    Bytes narrowed = writePSD(base());
    narrowed[21] = 4;
    cases.push_back({"raw width lowered", narrowed, 2, "its raw image data of 36 bytes does not end where its file does"});
    Document wrong = base();
    wrong.compression = 1;
    Bytes wrongFile = writePSD(wrong);
    wrongFile[wrongFile.size() - 6] = 0x7F;  // the last row's literal, longer than the row
    cases.push_back({"RLE row overruns", wrongFile, 1, "damaged Photoshop image data"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.file);
        EXPECT_EQ(d.source->type(), ImageType::kPSD);
        EXPECT_FALSE(d.image);
        EXPECT_EQ(d.error.code, c.code) << d.error.description;
        EXPECT_NE(d.error.description.find(c.words), std::string::npos) << d.error.description;
    }
    // The open check the program makes of a dropped file (in a worker) tells the same apart,
    // so that a kind not read is refused as not supported and damage as damage.
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".psd");
        fixtures::writeBytes(path, c.file);
        GWError error;
        EXPECT_FALSE(GWImage::canOpenImageAtURL(path, &error));
        EXPECT_EQ(error.code, c.code == 3 ? 3 : 2) << error.description;
        if (c.code == 3) {
            EXPECT_NE(error.description.find(c.words), std::string::npos) << error.description;
        }
    }
}

// ImageMagick's PSD writer: a one-layer 8-bit RGB file, a layered 16-bit one (its first image
// is the composite), a gray one and a CMYK one; each decodes to its source's samples (8 and
// 16 bits are stored whole; CMYK goes through ImageMagick's and our naive conversions, each
// rounding to a step).
TEST(PSDReader, ImageMagickFilesDecodeToTheirSources) {
    TempDir dir;
    const int W = 37, H = 23;
    auto source = [&](int seed, int channels, int depth) {
        Bytes png;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < channels; ++c) {
                    const uint32_t v = uint32_t((x * 53 + y * 97 + c * 151 + seed * 13) * 2654435761u);
                    if (depth == 16) putBE(png, v >> 16, 2);
                    else png.push_back(uint8_t(v >> 24));
                }
        return png;
    };
    struct Case {
        const char* name;
        int channels, depth;
        std::vector<std::string> options;
        int layers;
        double tolerance;
    };
    const Case cases[] = {
        {"RGB 8", 3, 8, {}, 0, 0},
        {"RGB 16 layered", 3, 16, {"-depth", "16"}, 2, 0},
        {"gray 8", 1, 8, {"-colorspace", "Gray"}, 0, 0},
        {"CMYK 8", 3, 8, {"-colorspace", "CMYK"}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes samples = source(0, c.channels, c.depth);
        const auto png = dir / (std::string(c.name) + ".png");
        fixtures::writePNG(png, W, H, c.channels == 1 ? 0 : 2, c.depth, samples);
        std::vector<std::string> args = {png.string()};
        for (int l = 1; l <= c.layers; ++l) {  // layers of other pictures after the composite
            const auto layer = dir / (std::string(c.name) + std::to_string(l) + ".png");
            fixtures::writePNG(layer, W, H, 2, c.depth, source(l, 3, c.depth));
            args.push_back(layer.string());
        }
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-type", c.channels == 1 ? "Grayscale" : c.options.size() == 2 && c.options[1] == "CMYK"
                                                                                ? "ColorSeparation"
                                                                                : "TrueColor"});
        const auto psd = dir / (std::string(c.name) + ".psd");
        args.push_back(psd.string());
        ASSERT_TRUE(convert(args)) << "ImageMagick's convert (scripts/install-deps) did not write " << psd;
        const Decoded d = decode(fixtures::readBytes(psd));
        ASSERT_TRUE(d.image) << d.error.description;
        ASSERT_EQ(d.image->width, W);
        ASSERT_EQ(d.image->height, H);
        ASSERT_EQ(d.image->layout.channels(), c.channels);
        ASSERT_EQ(d.image->bitsPerComponent, c.depth);
        double worst = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int ch = 0; ch < c.channels; ++ch) {
                    const size_t i = size_t((y * W + x) * c.channels + ch);
                    const double expected = c.depth == 16 ? double(samples[2 * i] << 8 | samples[2 * i + 1]) : samples[i];
                    worst = std::max(worst, std::abs(sampleAt(*d.image, x, y, ch) - expected));
                }
        EXPECT_LE(worst, c.tolerance);
    }
}

// Headers that declare far more than their bytes hold are refused at once, before the image
// is allocated, with what was missing: raw planes, a table of row counts, rows too short for
// their width, sections longer than the file.
TEST(PSDReader, HostileHeadersAreRefusedWithinASmallHeap) {
    auto header = [](int version, uint32_t width, uint32_t height, int compression) {
        Document doc;
        doc.version = version, doc.width = 1, doc.height = 1, doc.compression = compression;
        doc.planes.assign(3, std::vector<uint32_t>(1, 9));
        Bytes file = writePSD(doc);
        for (int i = 0; i < 4; ++i) {
            file[size_t(14 + i)] = uint8_t(height >> (24 - 8 * i));
            file[size_t(18 + i)] = uint8_t(width >> (24 - 8 * i));
        }
        return file;
    };
    struct Case {
        const char* name;
        Bytes file;
        const char* words;
    };
    std::vector<Case> cases = {
        {"raw 30000 x 30000", header(1, 30000, 30000, 0), "image data needs 2700000000 bytes"},
        {"RLE 30000 x 30000", header(1, 30000, 30000, 1), "table of compressed rows needs 180000 bytes"},
        {"PSB RLE 300000 x 1", header(2, 300000, 1, 1), "cannot hold 300000 bytes"},
        {"beyond the format", header(1, 30001, 2, 0), "outside the format's"},
    };
    // A table that fits, of rows each too short for the width.
    Bytes shortRows = header(1, 30000, 2, 1);
    shortRows.resize(shortRows.size() - 12);  // the row counts and rows written for 1 x 1
    for (int r = 0; r < 6; ++r) putBE(shortRows, 2, 2);
    shortRows.insert(shortRows.end(), 12, 0);
    cases.push_back({"rows too short", shortRows, "a compressed row of 2 bytes cannot hold 30000"});
    Bytes sections = header(1, 1, 1, 0);
    sections[26] = 0x7F;  // colour mode data of 2 GB
    cases.push_back({"colour mode data", sections, "colour mode data is longer"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d;
        int64_t peak = 0;
#if defined(GW_HEAP_HOOKS)
        peak = heap_peak::peakHeapGrowth([&] { d = decode(c.file); });
#else
        d = decode(c.file);
#endif
        EXPECT_FALSE(d.image);
        EXPECT_NE(d.error.description.find(c.words), std::string::npos) << d.error.description;
        EXPECT_LT(peak, 256 * 1024) << "bytes held at once";
    }
}
