// OpenEXR files: written here with the OpenEXR library (half and float, scan lines and tiles,
// its compressions, RGBA, luminance and luminance-chroma), rewritten by OpenEXR's own tools and
// written byte by byte; their samples as written, their colours in the working space as lcms
// computes them, and hostile headers refused before the library allocates what they declare.
#include <gtest/gtest.h>
#include <ImfChannelList.h>
#include <ImfChromaticities.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfTiledOutputFile.h>
#include <half.h>
#include <lcms2.h>
#include <tinyexr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.h"
#include "heap_peak.h"
#include "image/GWImage.h"
#include "platform/imaging/color_profile.h"
#include "platform/imaging/image_source.h"

using namespace gw;
using fixtures::TempDir;

namespace exr_reader {

using Bytes = std::vector<uint8_t>;
using Sample = std::function<float(int channel, int x, int y)>;

// Values a half holds exactly, below zero and above one: k / 16 - 0.5 for k in 0..60.
float pattern(int c, int x, int y) { return float((x * 7 + y * 13 + c * 29) % 61) / 16.0f - 0.5f; }

struct Written {
    int width = 37, height = 23;  // not whole chunks or tiles
    std::vector<std::string> channels = {"R", "G", "B", "A"};
    Imf::PixelType type = Imf::HALF;
    Imf::Compression compression = Imf::ZIP_COMPRESSION;
    bool tiled = false;
    Imf::LevelMode levels = Imf::ONE_LEVEL;
    const Imf::Chromaticities* chromaticities = nullptr;
};

// Writes w to path with the library, channel c of pixel (x, y) being sample(c, x, y).
void writeEXR(const std::filesystem::path& path, const Written& w, const Sample& sample) {
    Imf::Header header(w.width, w.height);
    header.compression() = w.compression;
    if (w.chromaticities) Imf::addChromaticities(header, *w.chromaticities);
    for (const auto& name : w.channels) header.channels().insert(name, Imf::Channel(w.type));
    if (w.tiled) header.setTileDescription(Imf::TileDescription(16, 8, w.levels));
    const size_t n = size_t(w.width) * size_t(w.height);
    std::vector<std::vector<float>> floats(w.channels.size(), std::vector<float>(n));
    std::vector<std::vector<half>> halves(w.channels.size(), std::vector<half>(n));
    Imf::FrameBuffer frame;
    for (size_t c = 0; c < w.channels.size(); ++c) {
        for (int y = 0; y < w.height; ++y)
            for (int x = 0; x < w.width; ++x) {
                floats[c][size_t(y) * w.width + x] = sample(int(c), x, y);
                halves[c][size_t(y) * w.width + x] = half(sample(int(c), x, y));
            }
        char* base = w.type == Imf::HALF ? reinterpret_cast<char*>(halves[c].data())
                                         : reinterpret_cast<char*>(floats[c].data());
        const size_t size = w.type == Imf::HALF ? 2 : 4;
        frame.insert(w.channels[c], Imf::Slice(w.type, base, size, size * size_t(w.width)));
    }
    if (w.tiled) {
        Imf::TiledOutputFile out(path.c_str(), header);
        out.setFrameBuffer(frame);
        // A smaller level takes the full level's first pixels: any values make a valid file.
        for (int level = 0; level < out.numLevels(); ++level)
            out.writeTiles(0, out.numXTiles(level) - 1, 0, out.numYTiles(level) - 1, level);
    } else {
        Imf::OutputFile out(path.c_str(), header);
        out.setFrameBuffer(frame);
        out.writePixels(w.height);
    }
}

// The file's channels as the library's own plain reader decodes them, as floats.
std::vector<std::vector<float>> libraryRead(const std::filesystem::path& path, const std::vector<std::string>& names) {
    Imf::InputFile in(path.c_str());
    const Imath::Box2i window = in.header().dataWindow();
    const int width = window.max.x - window.min.x + 1, height = window.max.y - window.min.y + 1;
    std::vector<std::vector<float>> out(names.size(), std::vector<float>(size_t(width) * height));
    Imf::FrameBuffer frame;
    for (size_t c = 0; c < names.size(); ++c)
        frame.insert(names[c], Imf::Slice::Make(Imf::FLOAT, out[c].data(), window));
    in.setFrameBuffer(frame);
    in.readPixels(window.min.y, window.max.y);
    return out;
}

struct Decoded {
    std::shared_ptr<PlatformImage> image;
    std::string why;
    int code = 0;
    Value properties;
};

Decoded decode(const Bytes& file) {
    Decoded out;
    auto source = ImageSource::createWithData(file);
    if (!source) return out;
    EXPECT_EQ(source->type(), ImageType::kOpenEXR);
    out.properties = source->properties();
    GWError error;
    out.image = source->createImage(&error);
    out.why = error.description;
    out.code = error.code;
    return out;
}

float sampleOf(const PlatformImage& image, int64_t x, int64_t y, int c) {
    return reinterpret_cast<const float*>(image.row(y))[x * image.layout.channels() + c];
}

// The working-space colour of linear RGB in the space of chromaticities, by lcms in double
// precision, unoptimised: the slow reference.
std::array<double, 3> workingReference(const ColorProfile::Chromaticities& c, std::array<double, 3> rgb) {
    const cmsCIExyY white = {c.white[0], c.white[1], 1.0};
    const cmsCIExyYTRIPLE primaries = {{c.red[0], c.red[1], 1.0}, {c.green[0], c.green[1], 1.0},
                                       {c.blue[0], c.blue[1], 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE source = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    const auto& icc = ColorProfile::working()->iccData();
    cmsHPROFILE working = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_RGB_DBL, working, TYPE_RGB_DBL, INTENT_PERCEPTUAL,
                                         cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    std::array<double, 3> out{};
    cmsDoTransform(t, rgb.data(), out.data(), 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(working);
    cmsCloseProfile(source);
    return out;
}

// The working space's encoding of linear light: power 1 / 2.4 with the sRGB form's toe.
double workingEncoding(double linear) {
    return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

}  // namespace exr_reader

using namespace exr_reader;

// Every sample as written, whatever the pixel type, the layout on disk and the compression;
// the lossy compressions' as the library's own plain reader decodes them. Samples below zero
// and above one stay as they are.
TEST(EXRReader, SamplesComeOutAsWritten) {
    TempDir dir;
    struct Case {
        Imf::PixelType type;
        Imf::Compression compression;
        bool tiled;
        std::vector<std::string> channels;
        bool lossy;
    } cases[] = {
        {Imf::HALF, Imf::NO_COMPRESSION, false, {"R", "G", "B", "A"}, false},
        {Imf::HALF, Imf::RLE_COMPRESSION, false, {"R", "G", "B"}, false},
        {Imf::HALF, Imf::ZIPS_COMPRESSION, true, {"R", "G", "B", "A"}, false},
        {Imf::HALF, Imf::ZIP_COMPRESSION, false, {"R", "G", "B"}, false},
        {Imf::HALF, Imf::PIZ_COMPRESSION, true, {"R", "G", "B"}, false},
        {Imf::HALF, Imf::PXR24_COMPRESSION, false, {"Y"}, false},
        {Imf::FLOAT, Imf::NO_COMPRESSION, true, {"R", "G", "B"}, false},
        {Imf::FLOAT, Imf::ZIP_COMPRESSION, false, {"R", "G", "B", "A"}, false},
        {Imf::FLOAT, Imf::PIZ_COMPRESSION, false, {"Y", "A"}, false},
        {Imf::FLOAT, Imf::PXR24_COMPRESSION, true, {"R", "G", "B"}, false},  // 24 bits keep k / 16
        {Imf::HALF, Imf::B44_COMPRESSION, false, {"R", "G", "B"}, true},
        {Imf::HALF, Imf::DWAA_COMPRESSION, true, {"R", "G", "B"}, true},
        {Imf::FLOAT, Imf::DWAB_COMPRESSION, false, {"R", "G", "B"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.type)) + " compression " + std::to_string(int(c.compression)) +
                     (c.tiled ? " tiled" : "") + " " + c.channels.front());
        Written w;
        w.type = c.type, w.compression = c.compression, w.tiled = c.tiled, w.channels = c.channels;
        const bool gray = c.channels.front() == "Y";
        const bool alpha = c.channels.back() == "A";
        // Alpha within 0..1, as the reader keeps it.
        auto sample = [&](int ch, int x, int y) {
            return w.channels[size_t(ch)] == "A" ? float((x + y) % 5) / 4.0f : pattern(ch, x, y);
        };
        writeEXR(dir / "f.exr", w, sample);
        const Decoded d = decode(fixtures::readBytes(dir / "f.exr"));
        ASSERT_TRUE(d.image) << d.why;
        const PlatformImage& im = *d.image;
        ASSERT_EQ(im.width, w.width);
        ASSERT_EQ(im.height, w.height);
        EXPECT_EQ(im.layout.model, gray ? ColorModel::Monochrome : ColorModel::RGB);
        EXPECT_EQ(im.layout.bytesPerSample, 4);
        EXPECT_EQ(im.layout.alpha, alpha ? PixelLayout::Alpha::Last : PixelLayout::Alpha::None);
        EXPECT_EQ(im.layout.alphaPremultiplied, alpha);
        ASSERT_TRUE(im.colorSpace);
        EXPECT_EQ(im.colorSpace->description(), gray ? "Linear Gray" : "Linear sRGB (Rec. 709 primaries, D65)");
        EXPECT_EQ(d.properties[ImageProperty::kDepth].toInt(), c.type == Imf::HALF ? 16 : 32);
        EXPECT_EQ(d.properties[ImageProperty::kPixelWidth].toInt(), w.width);
        EXPECT_TRUE(d.properties["IsFloat"].toBool());
        // The image's channels in its order: the file's sorted names are R, G, B (or Y), A.
        const auto reference = libraryRead(dir / "f.exr", c.channels);
        for (int y = 0; y < w.height; ++y)
            for (int x = 0; x < w.width; ++x)
                for (size_t ch = 0; ch < c.channels.size(); ++ch) {
                    const float got = sampleOf(im, x, y, int(ch));
                    ASSERT_EQ(got, reference[ch][size_t(y) * w.width + x]) << x << "," << y << " " << c.channels[ch];
                    if (!c.lossy) {
                        ASSERT_EQ(got, sample(int(ch), x, y)) << x << "," << y << " " << c.channels[ch];
                    }
                }
    }
}

// Infinities and NaN do not reach the converter: NaN is black, +inf white, -inf black, as a
// float TIFF's; an alpha beyond 0..1 is brought within it.
TEST(EXRReader, NonFiniteSamplesAreCleanedAtDecode) {
    TempDir dir;
    Written w;
    w.width = 4, w.height = 1, w.type = Imf::FLOAT;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float values[4][4] = {{nan, 0.5f, 2.5f, 1}, {inf, -inf, 0.25f, 1}, {1, 1, 1, 3}, {1, 1, 1, -1}};
    writeEXR(dir / "f.exr", w, [&](int c, int x, int) { return values[x][c]; });
    const Decoded d = decode(fixtures::readBytes(dir / "f.exr"));
    ASSERT_TRUE(d.image) << d.why;
    const float want[4][4] = {{0, 0.5f, 2.5f, 1}, {1, 0, 0.25f, 1}, {1, 1, 1, 1}, {1, 1, 1, 0}};
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(sampleOf(*d.image, x, 0, c), want[x][c]) << x << " " << c;
}

// Scene-linear light reaches the working space as lcms converts it from the file's
// chromaticities (Rec. 709 with D65 when it has none): 18 % grey is the working encoding of
// 0.18 in every channel; colours, a highlight above 1 and other primaries as the slow
// reference gives them; through the decode worker as in this process.
TEST(EXRReader, LinearLightReachesTheWorkingSpace) {
    TempDir dir;
    const ColorProfile::Chromaticities rec2020 = {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, {0.3127, 0.3290}};
    const Imf::Chromaticities rec2020File(Imath::V2f(0.708f, 0.292f), Imath::V2f(0.170f, 0.797f),
                                          Imath::V2f(0.131f, 0.046f), Imath::V2f(0.3127f, 0.3290f));
    const std::array<double, 3> colours[] = {{0.18, 0.18, 0.18}, {0.5, 0.2, 0.05}, {0.05, 0.3, 0.6}, {4, 4, 4}};
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "Rec. 2020" : "no chromaticities");
        Written w;
        w.width = 4, w.height = 2, w.type = Imf::FLOAT, w.channels = {"R", "G", "B"};
        if (wide) w.chromaticities = &rec2020File;
        writeEXR(dir / "linear.exr", w, [&](int c, int x, int) { return float(colours[x][size_t(c)]); });
        GWError workerError, localError;
        auto worker = GWImage::imageWithPath(dir / "linear.exr", &workerError);
        auto local = GWImage::decodeURLInProcess(dir / "linear.exr", true, false, nullptr, &localError);
        ASSERT_TRUE(worker) << workerError.description;
        ASSERT_TRUE(local) << localError.description;
        ASSERT_EQ(local->imageWidth(), 4u);
        EXPECT_EQ(std::memcmp(worker->data(), local->data(), 4 * 2 * 16), 0);
        EXPECT_EQ(local->type(), ImageType::kOpenEXR);
        EXPECT_EQ(local->colorSpaceType(), wide ? 0 : 1);  // exported as sRGB when its primaries are sRGB's
        for (int x = 0; x < 4; ++x) {
            const auto want = workingReference(wide ? rec2020 : ColorProfile::kRec709, colours[x]);
            const float* p = local->data() + x * 4;
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[1 + c], want[size_t(c)], 2e-3) << x << " " << c;
            if (!wide && x == 0) {
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[1 + c], workingEncoding(0.18), 2e-3);
            }
        }
        if (!wide) {
            EXPECT_GT(local->data()[3 * 4 + 1], 1.5f);  // the highlight is not clipped
        }
    }
}

// A real photo (scikit-image's cat, an sRGB PNG) made linear and written as half floats comes
// into the working space as the PNG does, within what half floats keep.
TEST(EXRReader, ARealPhotoMadeLinearDecodesAsItsSRGBFile) {
    const std::filesystem::path png = "/usr/lib/python3/dist-packages/skimage/data/chelsea.png";
    auto source = ImageSource::createWithData(fixtures::readBytes(png));
    GWError error;
    auto srgb = source->createImage(&error);
    ASSERT_TRUE(srgb && srgb->layout.bytesPerSample == 1 && srgb->layout.channels() == 3) << error.description;
    std::vector<Imf::Rgba> linear(size_t(srgb->width) * size_t(srgb->height));
    for (int64_t y = 0; y < srgb->height; ++y)
        for (int64_t x = 0; x < srgb->width; ++x) {
            float c[3];
            for (int i = 0; i < 3; ++i) {
                const double v = srgb->row(y)[x * 3 + i] / 255.0;
                c[i] = float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
            }
            linear[size_t(y) * size_t(srgb->width) + size_t(x)] = Imf::Rgba(c[0], c[1], c[2], 1.0f);
        }
    TempDir dir;
    {
        Imf::RgbaOutputFile out((dir / "cat.exr").c_str(),
                                Imf::Header(int(srgb->width), int(srgb->height), 1, Imath::V2f(0, 0), 1,
                                            Imf::INCREASING_Y, Imf::PIZ_COMPRESSION),
                                Imf::WRITE_RGB);
        out.setFrameBuffer(linear.data(), 1, size_t(srgb->width));
        out.writePixels(int(srgb->height));
    }
    GWError exrError, pngError;
    auto fromEXR = GWImage::decodeURLInProcess(dir / "cat.exr", true, false, nullptr, &exrError);
    auto fromPNG = GWImage::decodeURLInProcess(png, true, false, nullptr, &pngError);
    ASSERT_TRUE(fromEXR) << exrError.description;
    ASSERT_TRUE(fromPNG) << pngError.description;
    ASSERT_EQ(fromEXR->imageWidth(), fromPNG->imageWidth());
    ASSERT_EQ(fromEXR->imageHeight(), fromPNG->imageHeight());
    double sum = 0, most = 0;
    const size_t n = fromPNG->imageWidth() * fromPNG->imageHeight() * 4;
    for (size_t i = 0; i < n; ++i) {
        const double d = std::fabs(double(fromEXR->data()[i]) - fromPNG->data()[i]);
        sum += d, most = std::max(most, d);
    }
    // A half keeps 11 bits: a relative step of 1/2048, below an 8-bit step in the working curve.
    EXPECT_LT(sum / double(n), 2e-4);
    EXPECT_LT(most, 2e-3);
}

// Luminance alone is gray; luminance with subsampled chroma comes back as its RGB through the
// library's RGBA reader; colours premultiplied by alpha are divided by it.
TEST(EXRReader, LuminanceChromaAndAlphaComeOutAsTheirColours) {
    TempDir dir;
    {
        Imf::Header header(16, 8);
        Imf::RgbaOutputFile out((dir / "yc.exr").c_str(), header, Imf::WRITE_YC);
        std::vector<Imf::Rgba> pixels(16 * 8, Imf::Rgba(0.5f, 0.25f, 0.125f, 1.0f));
        out.setFrameBuffer(pixels.data(), 1, 16);
        out.writePixels(8);
    }
    const Decoded yc = decode(fixtures::readBytes(dir / "yc.exr"));
    ASSERT_TRUE(yc.image) << yc.why;
    EXPECT_EQ(yc.image->layout.model, ColorModel::RGB);
    for (int64_t y : {0, 7})
        for (int64_t x : {0, 9, 15}) {
            EXPECT_NEAR(sampleOf(*yc.image, x, y, 0), 0.5f, 0.01f);
            EXPECT_NEAR(sampleOf(*yc.image, x, y, 1), 0.25f, 0.01f);
            EXPECT_NEAR(sampleOf(*yc.image, x, y, 2), 0.125f, 0.01f);
        }
    // Half of 0.36 over alpha 0.5 is 18 % grey; luminance 0.18 alone the same grey.
    Written rgba;
    rgba.width = 2, rgba.height = 2, rgba.channels = {"R", "G", "B", "A"};
    writeEXR(dir / "rgba.exr", rgba, [](int c, int, int) { return c == 3 ? 0.5f : 0.09f; });
    Written gray;
    gray.width = 2, gray.height = 2, gray.channels = {"Y"}, gray.type = Imf::FLOAT;
    writeEXR(dir / "y.exr", gray, [](int, int, int) { return 0.18f; });
    for (const char* name : {"rgba.exr", "y.exr"}) {
        SCOPED_TRACE(name);
        GWError error;
        auto image = GWImage::decodeURLInProcess(dir / name, true, false, nullptr, &error);
        ASSERT_TRUE(image) << error.description;
        for (int c = 1; c < 4; ++c) EXPECT_NEAR(image->data()[c], workingEncoding(0.18), 3e-3) << c;
    }
}

// Files rewritten by OpenEXR's own tools: tiled with mipmap levels (exrmaketiled), with a
// preview image in the header (exrmakepreview); a file of two parts (exrmultipart) is refused
// with that reason.
TEST(EXRReader, FilesRewrittenByOpenEXRsToolsDecode) {
    TempDir dir;
    Written w;
    w.width = 300, w.height = 170, w.channels = {"R", "G", "B"};
    writeEXR(dir / "source.exr", w, pattern);
    const std::string in = (dir / "source.exr").string();
    const std::string tiled = (dir / "tiled.exr").string(), preview = (dir / "preview.exr").string();
    const std::string parts = (dir / "parts.exr").string();
    ASSERT_EQ(std::system(("exrmaketiled -m -t 64 32 '" + in + "' '" + tiled + "' >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system(("exrmakepreview -w 80 '" + in + "' '" + preview + "' >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system(
                  ("exrmultipart -combine -i '" + in + "::one' '" + in + "::two' -o '" + parts + "' >/dev/null").c_str()),
              0);
    for (const std::string& path : {tiled, preview}) {
        SCOPED_TRACE(path);
        const Decoded d = decode(fixtures::readBytes(path));
        ASSERT_TRUE(d.image) << d.why;
        ASSERT_EQ(d.image->width, 300);
        ASSERT_EQ(d.image->height, 170);
        for (int y = 0; y < 170; y += 13)
            for (int x = 0; x < 300; x += 7)
                for (int c = 0; c < 3; ++c) ASSERT_EQ(sampleOf(*d.image, x, y, c), pattern(c, x, y)) << x << "," << y;
    }
    const Decoded two = decode(fixtures::readBytes(parts));
    EXPECT_FALSE(two.image);
    EXPECT_NE(two.why.find("it holds several parts"), std::string::npos) << two.why;
    // The program's open check refuses it as a kind not read, not as a damaged file.
    GWError error;
    EXPECT_FALSE(GWImage::canOpenImageAtURL(parts, &error));
    EXPECT_EQ(error.code, 3) << error.description;
    EXPECT_NE(error.description.find("it holds several parts"), std::string::npos) << error.description;
}

// Files of another writer, tinyexr (its own ZIP, PIZ and RLE coders, its own layout of the
// offset table), decode to what it was given.
TEST(EXRReader, FilesOfAnotherWriterDecode) {
    TempDir dir;
    const int width = 45, height = 37;
    std::vector<float> planes[3];  // B, G, R as the file orders them
    for (int c = 0; c < 3; ++c) {
        planes[c].resize(size_t(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) planes[c][size_t(y) * width + x] = pattern(2 - c, x, y);
    }
    for (const int compression : {TINYEXR_COMPRESSIONTYPE_NONE, TINYEXR_COMPRESSIONTYPE_RLE,
                                  TINYEXR_COMPRESSIONTYPE_ZIP, TINYEXR_COMPRESSIONTYPE_PIZ})
        for (const int type : {TINYEXR_PIXELTYPE_HALF, TINYEXR_PIXELTYPE_FLOAT}) {
            SCOPED_TRACE("compression " + std::to_string(compression) + " type " + std::to_string(type));
            EXRHeader header;
            InitEXRHeader(&header);
            EXRImage image;
            InitEXRImage(&image);
            float* pointers[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
            image.images = reinterpret_cast<unsigned char**>(pointers);
            image.width = width, image.height = height, image.num_channels = 3;
            EXRChannelInfo channels[3] = {};
            int given[3], wanted[3];
            for (int c = 0; c < 3; ++c) {
                channels[c].name[0] = "BGR"[c];
                given[c] = TINYEXR_PIXELTYPE_FLOAT, wanted[c] = type;
            }
            header.num_channels = 3, header.channels = channels;
            header.pixel_types = given, header.requested_pixel_types = wanted;
            header.compression_type = compression;
            const char* err = nullptr;
            const std::string path = (dir / "tiny.exr").string();
            ASSERT_EQ(SaveEXRImageToFile(&image, &header, path.c_str(), &err), TINYEXR_SUCCESS) << (err ? err : "");
            const Decoded d = decode(fixtures::readBytes(path));
            ASSERT_TRUE(d.image) << d.why;
            ASSERT_EQ(d.image->width, width);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < 3; ++c) ASSERT_EQ(sampleOf(*d.image, x, y, c), pattern(c, x, y)) << x << "," << y;
        }
}

namespace exr_reader {

void put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// An OpenEXR file written byte by byte: attributes as given, then the offset table and the
// chunks as given.
struct HandWritten {
    uint32_t version = 2;
    Bytes attributes;
    void attribute(const std::string& name, const std::string& type, const Bytes& value, uint32_t size) {
        attributes.insert(attributes.end(), name.begin(), name.end());
        attributes.push_back(0);
        attributes.insert(attributes.end(), type.begin(), type.end());
        attributes.push_back(0);
        put32(attributes, size);
        attributes.insert(attributes.end(), value.begin(), value.end());
    }
    void attribute(const std::string& name, const std::string& type, const Bytes& value) {
        attribute(name, type, value, uint32_t(value.size()));
    }
    void box(const std::string& name, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        Bytes v;
        for (int32_t c : {x0, y0, x1, y1}) put32(v, uint32_t(c));
        attribute(name, "box2i", v);
    }
    void channels(const std::vector<std::string>& names, uint32_t type) {
        Bytes v;
        for (const auto& n : names) {
            v.insert(v.end(), n.begin(), n.end());
            v.push_back(0);
            put32(v, type);
            for (int i = 0; i < 4; ++i) v.push_back(0);
            put32(v, 1), put32(v, 1);
        }
        v.push_back(0);
        attribute("channels", "chlist", v);
    }
    // The attributes every file has, for a width x height image in channels B, G, R of halves.
    void standard(int32_t width, int32_t height, uint8_t compression = 0) {
        channels({"B", "G", "R"}, 1);
        attribute("compression", "compression", {compression});
        box("dataWindow", 0, 0, width - 1, height - 1);
        box("displayWindow", 0, 0, width - 1, height - 1);
        attribute("lineOrder", "lineOrder", {0});
        Bytes aspect;
        put32(aspect, 0x3F800000);
        attribute("pixelAspectRatio", "float", aspect);
        attribute("screenWindowCenter", "v2f", Bytes(8, 0));
        attribute("screenWindowWidth", "float", aspect);
    }
    Bytes file(const std::vector<Bytes>& chunks, size_t tableEntries) const {
        Bytes out = {0x76, 0x2F, 0x31, 0x01};
        put32(out, version);
        out.insert(out.end(), attributes.begin(), attributes.end());
        out.push_back(0);
        uint64_t at = out.size() + tableEntries * 8;
        for (size_t i = 0; i < tableEntries; ++i) {
            const uint64_t offset = i < chunks.size() ? at : 0;
            for (int b = 0; b < 8; ++b) out.push_back(uint8_t(offset >> (8 * b)));
            if (i < chunks.size()) at += chunks[i].size();
        }
        for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
        return out;
    }
};

// Uncompressed scan lines of a 4 x 2 image, pixel (x, y) of channel B, G, R being
// (x + 4 y + 8 c) / 32: each line its y, its size and its channels' halves in turn.
std::vector<Bytes> handLines() {
    std::vector<Bytes> lines;
    for (int y = 0; y < 2; ++y) {
        Bytes line;
        put32(line, uint32_t(y));
        put32(line, 4 * 3 * 2);
        for (int c = 0; c < 3; ++c)
            for (int x = 0; x < 4; ++x) {
                const uint16_t bits = half(float(x + 4 * y + 8 * c) / 32.0f).bits();
                line.push_back(uint8_t(bits)), line.push_back(uint8_t(bits >> 8));
            }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace exr_reader

// A file written byte by byte decodes to its samples; each hostile change of it is refused
// with its reason before the library reads it, within a small heap: an attribute, a preview or
// a text list declaring more than the file holds, an attribute of a fixed size declaring more, a data window past a photo, chunks or tiles
// more than the offset table's bytes list, tiles larger than the image, channels of more than
// 64 bytes a pixel, attributes without end, deep data and several parts.
TEST(ReaderBounds, EXRHeadersDeclaringMoreThanTheirBytesAreRefusedBeforeTheLibrary) {
    const std::vector<Bytes> lines = handLines();
    {
        HandWritten sound;
        sound.standard(4, 2);
        const Decoded d = decode(sound.file(lines, 2));
        ASSERT_TRUE(d.image) << d.why;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                for (int c = 0; c < 3; ++c)  // the image's R, G, B are the file's channels 2, 1, 0
                    EXPECT_EQ(sampleOf(*d.image, x, y, c), float(x + 4 * y + 8 * (2 - c)) / 32.0f);
    }
    struct Case {
        const char* what;
        std::function<Bytes()> file;
        const char* reason;
    };
    auto withAttribute = [&](const std::string& name, const std::string& type, const Bytes& value, uint32_t size) {
        HandWritten h;
        h.standard(4, 2);
        h.attribute(name, type, value, size);
        return h.file(lines, 2);
    };
    auto sized = [&](int32_t width, int32_t height) {
        HandWritten h;
        h.standard(width, height);
        return h.file(lines, 2);
    };
    auto tiled = [&](int32_t width, int32_t height, uint32_t tileWidth, uint32_t tileHeight, uint8_t mode) {
        HandWritten h;
        h.version = 2 | 0x200;
        h.standard(width, height);
        Bytes tiles;
        put32(tiles, tileWidth), put32(tiles, tileHeight);
        tiles.push_back(mode);
        h.attribute("tiles", "tiledesc", tiles);
        return h.file({}, 4);
    };
    Bytes preview, texts;
    put32(preview, 30000), put32(preview, 30000);
    put32(texts, 5), texts.insert(texts.end(), {'h', 'e', 'l', 'l', 'o'}), put32(texts, 0x7FFFFFF0);
    const Case cases[] = {
        {"an opaque attribute of 2 GB", [&] { return withAttribute("junk", "blob", {1, 2, 3, 4}, 0x7FFFFFF0); },
         "its attribute \"junk\" declares 2147483632 bytes, more than the file holds"},
        {"a box of 272 bytes (the library reads 16 and the rest as attributes)",
         [&] { return withAttribute("frame", "box2i", Bytes(272, 0x7F), 272); }, "its attribute \"frame\" is damaged"},
        {"a preview of 900 MP", [&] { return withAttribute("preview", "preview", preview, 8); },
         "its preview declares more pixels than it holds"},
        {"a text of 2 GB", [&] { return withAttribute("names", "stringvector", texts, uint32_t(texts.size())); },
         "a list of texts in its header declares more than it holds"},
        {"a data window past a photo", [&] { return sized((1 << 20) + 1, 2); },
         "its data window of 1048577 x 2 pixels is more than a photo may have"},
        {"16,000 lines in 2 chunks", [&] { return sized(16000, 16000); },
         "its header declares 16000 chunks, more than its"},
        {"tiles of one pixel", [&] { return tiled(2000, 2000, 1, 1, 0); },
         "its header declares 4000000 chunks, more than its"},
        {"ripmap tiles of one pixel", [&] { return tiled(64, 64, 1, 1, 2); },
         "its header declares 16129 chunks, more than its"},
        {"tiles larger than the image", [&] { return tiled(4, 2, 65536, 65536, 0); },
         "its tiles of 65536 x 65536 pixels are larger than its image"},
        {"17 float channels",
         [&] {
             HandWritten h;
             h.channels({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "R"}, 2);
             h.attribute("compression", "compression", {0});
             h.box("dataWindow", 0, 0, 3, 1);
             return h.file(lines, 2);
         },
         "its pixels have 17 channels of 68 bytes, more than 64"},
        {"2,000 attributes",
         [&] {
             HandWritten h;
             h.standard(4, 2);
             for (int i = 0; i < 2000; ++i) h.attribute("a" + std::to_string(i), "int", {0, 0, 0, 0});
             return h.file(lines, 2);
         },
         "its header has more than 1024 attributes"},
        {"deep data",
         [&] {
             HandWritten h;
             h.version = 2 | 0x800;
             h.standard(4, 2);
             return h.file(lines, 2);
         },
         "it holds deep data, not an image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = c.file();
        Decoded d;
        int64_t peak = 0;
#if defined(GW_HEAP_HOOKS)
        peak = heap_peak::peakHeapGrowth([&] { d = decode(file); });
#else
        d = decode(file);
#endif
        EXPECT_LT(peak, int64_t(1) << 20);
        EXPECT_FALSE(d.image);
        EXPECT_NE(d.why.find(c.reason), std::string::npos) << d.why;
        auto source = ImageSource::createWithData(file);
        EXPECT_NE(source->headerRefusal().find(c.reason), std::string::npos) << source->headerRefusal();
    }
}

namespace exr_reader {

// Where the header's attribute of that name and type keeps its value.
size_t attributeValue(const Bytes& file, const std::string& name, const std::string& type) {
    const std::string key = name + '\0' + type + '\0';
    const auto at = std::search(file.begin(), file.end(), key.begin(), key.end());
    EXPECT_NE(at, file.end()) << name;
    return size_t(at - file.begin()) + key.size() + 4;
}

// Where the offset table begins: after the attributes and the byte that ends them.
size_t headerEnd(const Bytes& file) {
    size_t at = 8;
    while (file[at] != 0) {
        at += std::strlen(reinterpret_cast<const char*>(&file[at])) + 1;  // name
        at += std::strlen(reinterpret_cast<const char*>(&file[at])) + 1;  // type
        uint32_t size;
        std::memcpy(&size, &file[at], 4);
        at += 4 + size;
    }
    return at + 1;
}

void setLE32(Bytes& file, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + size_t(i)] = uint8_t(v >> (8 * i));
}

}  // namespace exr_reader

// Chunks that do not hold what their rows or tile need are refused as damage, where OpenEXR's
// reader would leave stale samples in their place: a data window widened past the rows
// written (compressed and not), a tile whose data is 0 bytes long, and a tiled ZIP file whose
// window is one column narrower than its tiles (sheared as read). Files written with OpenEXR,
// then changed in their header or a chunk.
TEST(EXRReader, ChunksThatDoNotHoldTheirPixelsAreDamage) {
    TempDir dir;
    struct Case {
        const char* what;
        Written written;
        std::function<void(Bytes&)> change;
    };
    Written zipLines;
    zipLines.width = 40, zipLines.height = 24;
    Written rawLines = zipLines;
    rawLines.compression = Imf::NO_COMPRESSION;
    Written zipTiles;
    zipTiles.tiled = true;
    auto widen = [](int32_t xMax) {
        return [xMax](Bytes& file) { setLE32(file, attributeValue(file, "dataWindow", "box2i") + 8, uint32_t(xMax)); };
    };
    const Case cases[] = {
        {"ZIP scan lines, window widened tenfold", zipLines, widen(399)},
        {"uncompressed scan lines, window widened tenfold", rawLines, widen(399)},
        {"ZIP tiles, window one column narrower", zipTiles, widen(35)},
        {"ZIP tiles, the first of 0 bytes",
         zipTiles,
         [](Bytes& file) {
             uint64_t first;
             std::memcpy(&first, &file[headerEnd(file)], 8);
             setLE32(file, size_t(first) + 16, 0);  // after the tile's x, y and levels
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir / "changed.exr";
        writeEXR(path, c.written, pattern);
        Bytes file = fixtures::readBytes(path);
        c.change(file);
        fixtures::writeBytes(path, file);
        const Decoded d = decode(file);
        EXPECT_FALSE(d.image);
        EXPECT_NE(d.why.find("its chunk of"), std::string::npos) << d.why;
        GWError error;
        EXPECT_FALSE(GWImage::canOpenImageAtURL(path, &error));
        EXPECT_EQ(error.code, damagedSourceError().code) << error.description;
    }
}

// Kinds of file the reader does not take are refused as not supported, not as damage: a colour
// channel sampled at every other pixel, a valid header of more than 1,024 attributes.
TEST(EXRReader, KindsNotTakenAreNotDamage) {
    const std::vector<Bytes> lines = handLines();
    HandWritten subsampled;
    Bytes channels;
    for (const char* name : {"B", "G", "R"}) {
        channels.insert(channels.end(), {uint8_t(name[0]), 0});
        put32(channels, 1);
        for (int i = 0; i < 4; ++i) channels.push_back(0);
        const uint32_t sampling = name[0] == 'R' ? 2 : 1;
        put32(channels, sampling), put32(channels, sampling);
    }
    channels.push_back(0);
    subsampled.attribute("channels", "chlist", channels);
    subsampled.attribute("compression", "compression", {0});
    subsampled.box("dataWindow", 0, 0, 3, 1);
    subsampled.box("displayWindow", 0, 0, 3, 1);
    HandWritten many;
    many.standard(4, 2);
    for (int i = 0; i < 1025; ++i) many.attribute("a" + std::to_string(i), "int", {0, 0, 0, 0});
    const std::pair<const char*, Bytes> cases[] = {{"a subsampled red", subsampled.file(lines, 2)},
                                                   {"1,025 attributes more", many.file(lines, 2)}};
    for (const auto& [what, file] : cases) {
        SCOPED_TRACE(what);
        const Decoded d = decode(file);
        EXPECT_FALSE(d.image);
        EXPECT_EQ(d.code, unsupportedFormatError().code) << d.why;
    }
}
