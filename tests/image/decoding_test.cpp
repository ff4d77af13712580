#include <gtest/gtest.h>

#include <jpeglib.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <cmath>
#include <limits>

#include "fixtures.h"
#include "icc_profiles.h"
#include "decode/DecodeWorkerPool.h"
#include "image/GWImage.h"
#include "platform/imaging/color_profile.h"
#include "platform/imaging/image_source.h"

using namespace gw;
using fixtures::TempDir;

namespace {

struct Pixel {
    float a, r, g, b;
};

Pixel pixelAt(const GWImage& image, uint64_t x, uint64_t y) {
    const float* p = image.data() + (y * image.imageWidth() + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

bool samePixels(const GWImage& a, const GWImage& b, float tolerance = 0) {
    if (a.imageWidth() != b.imageWidth() || a.imageHeight() != b.imageHeight()) return false;
    size_t n = a.imageWidth() * a.imageHeight() * 4;
    for (size_t i = 0; i < n; ++i)
        if (std::fabs(a.data()[i] - b.data()[i]) > tolerance) return false;
    return true;
}

// A 3 x 2 RGB image with six distinct colours.
std::vector<uint8_t> asymmetricRGB() {
    return {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 255};
}

struct JPEGWriteError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// What setjmp must not skip lives outside the function that calls it.
struct FlatJPEGWriter {
    jpeg_compress_struct cinfo{};
    JPEGWriteError err{};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> row = std::vector<uint8_t>(16 * 3, 128);
    ~FlatJPEGWriter() {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
};

bool writeFlatArithmeticJPEG(FlatJPEGWriter& w) {
    w.cinfo.err = jpeg_std_error(&w.err.base);
    w.err.base.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JPEGWriteError*>(c->err)->jump, 1); };
    if (setjmp(w.err.jump)) return false;
    jpeg_create_compress(&w.cinfo);
    jpeg_mem_dest(&w.cinfo, &w.out, &w.size);
    w.cinfo.image_width = w.cinfo.image_height = 16;
    w.cinfo.input_components = 3;
    w.cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&w.cinfo);
    w.cinfo.arith_code = TRUE;
    jpeg_start_compress(&w.cinfo, TRUE);
    JSAMPROW rows[1] = {w.row.data()};
    while (w.cinfo.next_scanline < w.cinfo.image_height) jpeg_write_scanlines(&w.cinfo, rows, 1);
    jpeg_finish_compress(&w.cinfo);
    return true;
}

// A flat grey 16 x 16 RGB JPEG in arithmetic coding, whose frame header then declares
// width x height: arithmetic coding spends next to nothing on flat blocks, so no bound from
// the file's size refuses such a header. Empty when libjpeg cannot write arithmetic coding.
std::vector<uint8_t> arithmeticJPEG(uint16_t width, uint16_t height) {
    FlatJPEGWriter w;
    if (!writeFlatArithmeticJPEG(w)) return {};
    std::vector<uint8_t> bytes(w.out, w.out + w.size);
    // SOF9: marker, length (2), precision (1), height (2), width (2).
    const uint8_t sof9[2] = {0xFF, 0xC9};
    auto at = std::search(bytes.begin(), bytes.end(), sof9, sof9 + 2);
    if (at == bytes.end() || bytes.end() - at < 9) return {};
    at[5] = uint8_t(height >> 8), at[6] = uint8_t(height), at[7] = uint8_t(width >> 8), at[8] = uint8_t(width);
    return bytes;
}

// The most resident memory the process has held, in bytes.
size_t peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return size_t(usage.ru_maxrss) * 1024;
}

}  // namespace

// The stored image S of each EXIF orientation, built from the definition of the tag: S shown
// with orientation o gives the upright image U.
TEST(Decoding, AppliesEveryExifOrientation) {
    TempDir dir;
    const int W = 3, H = 2;
    auto upright = asymmetricRGB();
    fixtures::writeTIFF(dir / "upright.tif", W, H, upright.data(), {});
    auto reference = GWImage::imageWithPath(dir / "upright.tif");
    ASSERT_TRUE(reference);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        bool exchanged = o >= 5;
        int sw = exchanged ? H : W, sh = exchanged ? W : H;
        std::vector<uint8_t> stored(size_t(sw * sh * 3));
        for (int dy = 0; dy < H; ++dy) {
            for (int dx = 0; dx < W; ++dx) {
                int sx = dx, sy = dy;
                switch (o) {
                    case 2: sx = W - 1 - dx; break;
                    case 3: sx = W - 1 - dx, sy = H - 1 - dy; break;
                    case 4: sy = H - 1 - dy; break;
                    case 5: sx = dy, sy = dx; break;
                    case 6: sx = dy, sy = W - 1 - dx; break;
                    case 7: sx = H - 1 - dy, sy = W - 1 - dx; break;
                    case 8: sx = H - 1 - dy, sy = dx; break;
                }
                std::memcpy(&stored[size_t(sy * sw + sx) * 3], &upright[size_t(dy * W + dx) * 3], 3);
            }
        }
        fixtures::TIFFOptions options;
        options.orientation = o;
        auto file = dir / ("o" + std::to_string(o) + ".tif");
        fixtures::writeTIFF(file, sw, sh, stored.data(), options);
        auto image = GWImage::imageWithPath(file);
        ASSERT_TRUE(image);
        EXPECT_TRUE(samePixels(*image, *reference));
        EXPECT_EQ(image->bytesPerRow(), uint64_t(W) * 16);
        EXPECT_EQ(image->orientation(), 0);
    }
}

TEST(Decoding, JPEGWithOrientation6IsUprightAndCarriesNoOrientation) {
    TempDir dir;
    const int W = 40, H = 30;
    std::vector<uint8_t> rgb(size_t(W * H * 3), 128);
    fixtures::writeJPEG(dir / "rotated.jpg", W, H, 3, rgb, 90, 6);
    auto image = GWImage::imageWithPath(dir / "rotated.jpg");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->imageWidth(), uint64_t(H));
    EXPECT_EQ(image->imageHeight(), uint64_t(W));
    EXPECT_EQ(image->bytesPerRow(), uint64_t(H) * 16);
    EXPECT_TRUE(isNeutralCamData(image->camData()));
    EXPECT_EQ(image->orientation(), 0);
    EXPECT_FALSE(image->imageProperties().contains("Orientation"));
    EXPECT_FALSE(image->imageProperties()["{TIFF}"].contains("Orientation"));
    EXPECT_EQ(image->imageProperties()["{TIFF}"]["Software"].toString().rfind("Glintwell ", 0), 0u);
    EXPECT_EQ(image->type(), "public.jpeg");
    EXPECT_EQ(image->colorSpaceType(), 1);  // untagged RGB is taken as sRGB
    EXPECT_FALSE(image->isRawImage());
    EXPECT_EQ(image->exportDepth(), 8);
}

TEST(Decoding, SixteenBitGrayTIFFGivesEqualChannels) {
    TempDir dir;
    const int W = 64, H = 4;
    std::vector<uint16_t> gray(size_t(W * H));
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = uint16_t(i * 257 % 65536);
    fixtures::TIFFOptions options;
    options.samplesPerPixel = 1;
    options.bitsPerSample = 16;
    options.photometric = 1;
    fixtures::writeTIFF(dir / "gray16.tif", W, H, gray.data(), options);
    auto image = GWImage::imageWithPath(dir / "gray16.tif");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->exportDepth(), 16);
    float previous = -1;
    for (int x = 0; x < W; ++x) {
        Pixel p = pixelAt(*image, uint64_t(x), 0);
        EXPECT_EQ(p.r, p.g);
        EXPECT_EQ(p.g, p.b);
        EXPECT_EQ(p.a, 1.0f);
        EXPECT_GE(p.r, previous);  // the tone curve keeps the order of the samples
        previous = p.r;
    }
}

TEST(Decoding, SRGBWhiteStaysWhite) {
    TempDir dir;
    std::vector<uint8_t> white(4 * 4 * 3, 255);
    fixtures::writePNG(dir / "white.png", 4, 4, 2 /* RGB */, 8, white);
    auto image = GWImage::imageWithPath(dir / "white.png");
    ASSERT_TRUE(image);
    Pixel p = pixelAt(*image, 1, 1);
    EXPECT_GE(p.r, 0.9999f);
    EXPECT_GE(p.g, 0.9999f);
    EXPECT_GE(p.b, 0.9999f);
    EXPECT_LE(std::max({p.r, p.g, p.b}), 1.0f);
}

// Indexed, sub-8-bit and CMYK sources are expanded instead of refused.
TEST(Decoding, PalettePNGMatchesItsRGBForm) {
    TempDir dir;
    std::vector<uint8_t> palette = {255, 0, 0, 0, 128, 255, 20, 200, 30};
    std::vector<uint8_t> indices = {0, 1, 2, 1, 0, 2, 2, 2};  // 4 x 2
    std::vector<uint8_t> rgb;
    for (uint8_t i : indices) rgb.insert(rgb.end(), palette.begin() + i * 3, palette.begin() + i * 3 + 3);
    fixtures::writePNG(dir / "indexed.png", 4, 2, 3 /* palette */, 8, indices, palette);
    fixtures::writePNG(dir / "rgb.png", 4, 2, 2, 8, rgb);
    GWError error;
    EXPECT_TRUE(GWImage::canOpenImageAtURL(dir / "indexed.png", &error));
    auto indexed = GWImage::imageWithPath(dir / "indexed.png");
    auto direct = GWImage::imageWithPath(dir / "rgb.png");
    ASSERT_TRUE(indexed && direct);
    EXPECT_TRUE(samePixels(*indexed, *direct));
}

// Each stored sample lands in its channel: rows stored as they are kept are copied whole,
// the others (an extra sample left out, white as zero, planes) sample by sample.
TEST(Decoding, TIFFSamplesLandInTheirChannelsWhateverTheirLayout) {
    struct Case {
        const char* name;
        int samples, bits, photometric, planar;
        int extra;         // EXTRASAMPLE_ kind of the last sample, -1 for none
        int keptChannels;  // channels of the decoded bitmap
    };
    const Case cases[] = {
        {"RGB 8", 3, 8, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, -1, 3},
        {"RGB 16", 3, 16, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, -1, 3},
        {"RGBA 8", 4, 8, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, EXTRASAMPLE_UNASSALPHA, 4},
        {"RGBA 16", 4, 16, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, EXTRASAMPLE_UNASSALPHA, 4},
        {"RGB and an unspecified sample", 4, 8, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, EXTRASAMPLE_UNSPECIFIED, 3},
        {"white is zero", 1, 8, PHOTOMETRIC_MINISWHITE, PLANARCONFIG_CONTIG, -1, 1},
        {"RGB 16 in planes", 3, 16, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, -1, 3},
    };
    const int W = 37, H = 5;
    auto sample = [](int x, int y, int s, int bits) {
        const uint32_t v = uint32_t(x * 7 + y * 131 + s * 50);
        return bits == 8 ? v % 256 : v * 97 % 65536;
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "layout.tif";
        TIFF* t = TIFFOpen(path.c_str(), "w");
        ASSERT_TRUE(t);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(W));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(H));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.samples);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.planar);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(2));
        if (c.extra >= 0) {
            const uint16_t kinds[] = {uint16_t(c.extra)};
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, kinds);
        }
        const int planes = c.planar == PLANARCONFIG_SEPARATE ? c.samples : 1, perRow = c.samples / planes;
        std::vector<uint8_t> row(size_t(W * perRow * c.bits / 8));
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < H; ++y) {
                for (int x = 0; x < W; ++x)
                    for (int k = 0; k < perRow; ++k) {
                        const uint32_t v = sample(x, y, plane + k, c.bits);
                        const size_t at = size_t(x * perRow + k);
                        if (c.bits == 8) row[at] = uint8_t(v);
                        else std::memcpy(row.data() + at * 2, &v, 2);  // libtiff takes native order
                    }
                ASSERT_EQ(TIFFWriteScanline(t, row.data(), uint32_t(y), uint16_t(plane)), 1);
            }
        TIFFClose(t);

        auto source = ImageSource::createWithData(fixtures::readBytes(path));
        ASSERT_TRUE(source);
        GWError error;
        auto image = source->createImage(&error);
        ASSERT_TRUE(image) << error.description;
        ASSERT_EQ(image->layout.channels(), c.keptChannels);
        ASSERT_EQ(image->bitsPerComponent, c.bits);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int k = 0; k < c.keptChannels; ++k) {
                    uint32_t want = sample(x, y, k, c.bits);
                    if (c.photometric == PHOTOMETRIC_MINISWHITE) want = 255 - want;
                    const uint8_t* at = image->row(y) + size_t(x * c.keptChannels + k) * size_t(c.bits / 8);
                    uint32_t got = *at;
                    if (c.bits == 16) {
                        uint16_t v;
                        std::memcpy(&v, at, 2);
                        got = v;
                    }
                    ASSERT_EQ(got, want) << "at " << x << ", " << y << " channel " << k;
                }
    }
}

// A PNG is read in bands of rows, each converted while the next is inflated: the photo is the
// one its TIFF twin gives (read whole), interlaced or not, in every band, the last short one
// included; data cut short fails the photo instead of leaving rows unwritten.
TEST(Decoding, PNGReadInBandsIsItsPixelsWhole) {
    TempDir dir;
    const int W = 70, H = 150;  // bands of 64, 64 and 22 rows
    struct Case {
        const char* name;
        int colorType, bits;
        bool interlaced;
    };
    const Case cases[] = {{"RGB", 2, 8, false}, {"RGB interlaced", 2, 8, true}, {"16-bit gray", 0, 16, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int samples = c.colorType == 2 ? 3 : 1, bytes = c.bits / 8;
        std::vector<uint8_t> png(size_t(W * H * samples * bytes)), tiff(png.size());
        for (size_t i = 0; i < png.size() / size_t(bytes); ++i) {
            const uint32_t v = uint32_t(i * 2654435761u >> 13);
            if (bytes == 1) {
                png[i] = tiff[i] = uint8_t(v);
            } else {
                png[2 * i] = uint8_t(v >> 8), png[2 * i + 1] = uint8_t(v);  // PNG stores big-endian
                const uint16_t native = uint16_t(v);
                std::memcpy(&tiff[2 * i], &native, 2);
            }
        }
        fixtures::writePNG(dir / "bands.png", W, H, c.colorType, c.bits, png, {}, false, c.interlaced);
        fixtures::TIFFOptions options;
        options.samplesPerPixel = samples, options.bitsPerSample = c.bits, options.photometric = samples == 3 ? 2 : 1;
        fixtures::writeTIFF(dir / "whole.tif", W, H, tiff.data(), options);
        auto banded = GWImage::imageWithPath(dir / "bands.png");
        auto whole = GWImage::imageWithPath(dir / "whole.tif");
        ASSERT_TRUE(banded && whole);
        EXPECT_TRUE(samePixels(*banded, *whole));

        const auto file = fixtures::readBytes(dir / "bands.png");
        const std::vector<uint8_t> cut(file.begin(), file.begin() + ptrdiff_t(file.size() * 2 / 3));
        fixtures::writeBytes(dir / "cut.png", cut);
        GWError error;
        EXPECT_FALSE(GWImage::imageWithPath(dir / "cut.png", &error));
        EXPECT_NE(error.description.find("damaged PNG data"), std::string::npos) << error.description;
    }
}

TEST(Decoding, OneBitTIFFGivesBlackAndWhite) {
    TempDir dir;
    // 8 x 2: row 0 alternates starting with white, row 1 all black (MINISBLACK: 1 = white).
    std::vector<uint8_t> bits = {0b10101010, 0b00000000};
    fixtures::TIFFOptions options;
    options.samplesPerPixel = 1;
    options.bitsPerSample = 1;
    options.photometric = 1;
    fixtures::writeTIFF(dir / "bilevel.tif", 8, 2, bits.data(), options);
    auto image = GWImage::imageWithPath(dir / "bilevel.tif");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->originalBitsPerComponent(), 8);
    for (int x = 0; x < 8; ++x) {
        Pixel p = pixelAt(*image, uint64_t(x), 0);
        EXPECT_NEAR(p.r, x % 2 == 0 ? 1.0f : 0.0f, 1e-4f) << x;
        EXPECT_NEAR(pixelAt(*image, uint64_t(x), 1).g, 0.0f, 1e-4f);
    }
}

TEST(Decoding, AdobeCMYKJPEGReadsInkAsInk) {
    TempDir dir;
    // Adobe's inverted samples (255 = no ink): left half no ink, right half full cyan.
    const int W = 16, H = 8;
    std::vector<uint8_t> cmyk(size_t(W * H * 4), 255);
    for (int y = 0; y < H; ++y)
        for (int x = W / 2; x < W; ++x) cmyk[size_t(y * W + x) * 4] = 0;
    fixtures::writeJPEG(dir / "cmyk.jpg", W, H, 4, cmyk, 100);
    // Without a profile, full cyan ink on paper is RGB (0, 255, 255).
    std::vector<uint8_t> rgb = {255, 255, 255, 0, 255, 255};
    fixtures::writePNG(dir / "rgb.png", 2, 1, 2, 8, rgb);
    auto image = GWImage::imageWithPath(dir / "cmyk.jpg");
    auto reference = GWImage::imageWithPath(dir / "rgb.png");
    ASSERT_TRUE(image && reference);
    for (auto [x, rx] : {std::pair{2, 0}, std::pair{13, 1}}) {
        Pixel got = pixelAt(*image, uint64_t(x), 4), want = pixelAt(*reference, uint64_t(rx), 0);
        EXPECT_NEAR(got.r, want.r, 0.01f) << x;
        EXPECT_NEAR(got.g, want.g, 0.01f) << x;
        EXPECT_NEAR(got.b, want.b, 0.01f) << x;
    }
}

TEST(Decoding, WebPAndHEIFDecodeLikeTheirSourcePixels) {
    TempDir dir;
    const int W = 64, H = 48;
    std::vector<uint8_t> rgb(size_t(W * H * 3));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = &rgb[size_t(y * W + x) * 3];
            p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 5), p[2] = 128;
        }
    fixtures::writePNG(dir / "ref.png", W, H, 2, 8, rgb);
    fixtures::writeWebPLossless(dir / "lossless.webp", W, H, rgb);
    fixtures::writeHEIF(dir / "photo.heic", W, H, rgb);
    auto reference = GWImage::imageWithPath(dir / "ref.png");
    auto webp = GWImage::imageWithPath(dir / "lossless.webp");
    auto heif = GWImage::imageWithPath(dir / "photo.heic");
    ASSERT_TRUE(reference && webp && heif);
    EXPECT_EQ(webp->type(), "org.webmproject.webp");
    EXPECT_EQ(heif->type(), "public.heic");
    EXPECT_TRUE(samePixels(*webp, *reference));
    // Lossy 4:2:0 coding of smooth ramps stays within a few code values.
    EXPECT_TRUE(samePixels(*heif, *reference, 0.06f));
}

TEST(Decoding, BrokenEmbeddedProfileFallsBackToSRGB) {
    TempDir dir;
    auto rgb = asymmetricRGB();
    fixtures::TIFFOptions broken;
    broken.icc = std::vector<uint8_t>(200, 0x5a);
    fixtures::writeTIFF(dir / "broken.tif", 3, 2, rgb.data(), broken);
    fixtures::TIFFOptions gray;  // a valid profile of the wrong colour model
    gray.icc = ColorProfile::genericGray()->iccData();
    fixtures::writeTIFF(dir / "mismatch.tif", 3, 2, rgb.data(), gray);
    fixtures::writeTIFF(dir / "plain.tif", 3, 2, rgb.data(), {});
    auto plain = GWImage::imageWithPath(dir / "plain.tif");
    ASSERT_TRUE(plain);
    for (const char* name : {"broken.tif", "mismatch.tif"}) {
        auto image = GWImage::imageWithPath(dir / name);
        ASSERT_TRUE(image) << name;
        EXPECT_TRUE(samePixels(*image, *plain)) << name;
    }
}

// Embedded profiles that would cost far more than their bytes, or that blacken, whiten or
// recolour the photo, are ignored: the photo decodes as one without a profile (sRGB assumed)
// instead of as a picture of nothing. The pixels have mid-tones, which the curves move.
TEST(Decoding, EmbeddedProfilesThatCostOrSpoilTheColoursAreIgnored) {
    using namespace icc_fixtures;
    TempDir dir;
    const std::vector<uint8_t> rgb = {128, 64, 32, 200, 150, 100, 30, 180, 90, 250, 240, 230, 12, 10, 8, 128, 128, 128};
    fixtures::writeTIFF(dir / "plain.tif", 3, 2, rgb.data(), {});
    auto plain = GWImage::imageWithPath(dir / "plain.tif");
    ASSERT_TRUE(plain);
    const cmsFloat64Number divideByZero[3] = {1.0, 0.0, 0.0};
    const cmsCIExyYTRIPLE swapped = {{0.15, 0.06, 1.0}, {0.30, 0.60, 1.0}, {0.64, 0.33, 1.0}};
    cmsHPROFILE zero = cmsCreate_sRGBProfile();
    const cmsCIEXYZ none = {0, 0, 0};
    for (auto tag : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) cmsWriteTag(zero, tag, &none);
    struct Case {
        const char* name;
        std::vector<uint8_t> icc;
    } cases[] = {
        // Each an identity from RGB to XYZ, which lcms applies as a real profile's colours.
        {"40 stages sharing one grid", sRGBWithRawTag(cmsSigDToB0Tag, stagesSharingOneElement(40, identityGridElement({2, 2, 2})))},
        {"24 stages sharing one 1.5 MB grid",
         sRGBWithRawTag(cmsSigDToB0Tag, stagesSharingOneElement(24, identityGridElement({64, 64, 32})))},
        {"gamma 32767", rgbProfileOfGamma(32767.0)},
        {"gamma 0", rgbProfileOfGamma(0.0)},
        {"a curve dividing by zero", rgbProfile(cmsBuildParametricToneCurve(nullptr, 2, divideByZero))},
        {"colorants of zero", savedProfile(zero)},
        {"an abstract profile", rgbProfile(cmsBuildGamma(nullptr, 2.2), &swapped, cmsSigAbstractClass)},
        {"a device link", rgbProfile(cmsBuildGamma(nullptr, 2.2), &swapped, cmsSigLinkClass)},
    };
    for (auto& c : cases) {
        fixtures::TIFFOptions options;
        options.icc = c.icc;
        fixtures::writeTIFF(dir / "profiled.tif", 3, 2, rgb.data(), options);
        auto image = GWImage::imageWithPath(dir / "profiled.tif");
        ASSERT_TRUE(image) << c.name;
        EXPECT_TRUE(samePixels(*image, *plain)) << c.name;
    }
}

TEST(Decoding, FloatTIFFNonFiniteValuesAreCleaned) {
    TempDir dir;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> rgb = {nan, 0.5f, inf, -inf, 0.25f, 1.0f};
    fixtures::TIFFOptions options;
    options.bitsPerSample = 32;
    options.sampleFormat = 3;
    fixtures::writeTIFF(dir / "float.tif", 2, 1, rgb.data(), options);
    auto image = GWImage::imageWithPath(dir / "float.tif");
    ASSERT_TRUE(image);
    for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(std::isfinite(image->data()[i])) << i;
    EXPECT_EQ(image->originalBitsPerComponent(), 32);
}

// Files that are not images, or damaged, or too large: the error and no crash. Every decode
// that fails says why in words that name the photo, never in none, and so do the source's own
// decodes.
TEST(Decoding, BadFilesGiveTheError) {
    TempDir dir;
    std::vector<uint8_t> rgb(size_t(64 * 64 * 3), 90);
    fixtures::writeJPEG(dir / "good.jpg", 64, 64, 3, rgb);
    auto good = fixtures::readBytes(dir / "good.jpg");
    fixtures::writeBytes(dir / "text.jpg", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});
    fixtures::writeBytes(dir / "empty.jpg", {});
    fixtures::writeBytes(dir / "header.jpg", std::vector<uint8_t>(good.begin(), good.begin() + 20));
    fixtures::writeBytes(dir / "truncated.jpg", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2));
    fixtures::writePNG(dir / "huge.png", 100000, 100000, 2, 8, {}, {}, true);

    // A cut file has a sound header: only decoding its first image finds the damage, and
    // that answer carries no error object.
    std::vector<uint8_t> busy(size_t(128 * 128 * 3));
    for (size_t i = 0; i < busy.size(); ++i) busy[i] = uint8_t((i * 2654435761u) >> 13);
    fixtures::writeJPEG(dir / "busy.jpg", 128, 128, 3, busy);
    auto busyBytes = fixtures::readBytes(dir / "busy.jpg");
    ASSERT_GT(busyBytes.size(), 2000u);
    fixtures::writeBytes(dir / "cut700.jpg", std::vector<uint8_t>(busyBytes.begin(), busyBytes.begin() + 700));
    fixtures::writePNG(dir / "busy.png", 128, 128, 2, 8, busy);
    auto busyPNG = fixtures::readBytes(dir / "busy.png");
    fixtures::writeBytes(dir / "cut.png", std::vector<uint8_t>(busyPNG.begin(), busyPNG.begin() + busyPNG.size() / 2));
    // A sound JPEG whose frame header (SOF0: marker, length, precision, height, width) says
    // 60000 x 60000.
    auto giant = good;
    const uint8_t sof0[2] = {0xFF, 0xC0};
    auto frame = std::search(giant.begin(), giant.end(), sof0, sof0 + 2);
    ASSERT_LT(frame + 9, giant.end());
    frame[5] = frame[7] = uint8_t(60000 >> 8), frame[6] = frame[8] = uint8_t(60000 & 0xFF);
    fixtures::writeBytes(dir / "giant.jpg", giant);
    struct Case {
        const char* name;
        bool reportsError;  // the open check: no source or no properties: the error; a failed decode: none
        const char* why;    // what the decode's error says
    } cases[] = {
        {"text.jpg", true, "not an image of a kind this program reads"},
        {"empty.jpg", true, "not an image of a kind this program reads"},
        {"header.jpg", true, "its header cannot be read"},
        {"truncated.jpg", false, "its header cannot be read"},
        {"cut700.jpg", false, "its image data cannot be decoded"},
        {"cut.png", false, "its image data cannot be decoded"},
        {"huge.png", true, "its header cannot be read"},
        {"giant.jpg", true, "its header gives 60000 x 60000 pixels, more than"},
        {"missing.jpg", true, "cannot be opened or read"},
    };
    struct DroppingSink : ImageBandSink {
        bool begin(const PlatformImage&) override { return true; }
        void consumeBand(std::shared_ptr<const PlatformImage>, int64_t) override {}
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(GWImage::imageWithPath(dir / c.name));
        GWError error;
        EXPECT_FALSE(GWImage::canOpenImageAtURL(dir / c.name, &error));
        if (c.reportsError) {
            EXPECT_EQ(error.domain, "com.kestrova.gwimage");
            EXPECT_EQ(error.code, 1);
            EXPECT_FALSE(error.description.empty());
        }
        for (const bool half : {false, true}) {
            GWError decodeError;
            EXPECT_FALSE(half ? GWImage::halfSizeImageWithPath(dir / c.name, &decodeError)
                              : GWImage::imageWithPath(dir / c.name, &decodeError));
            EXPECT_EQ(decodeError.domain, "com.kestrova.gwimage");
            EXPECT_NE(decodeError.description.find(c.name), std::string::npos) << decodeError.description;
            EXPECT_NE(decodeError.description.find(c.why), std::string::npos) << decodeError.description;
        }
        if (auto source = ImageSource::createWithPath(dir / c.name)) {
            GWError imageError, bandsError;
            DroppingSink sink;
            EXPECT_FALSE(source->createImage(&imageError));
            EXPECT_FALSE(source->decodeBands(sink, &bandsError));
            EXPECT_FALSE(imageError.description.empty());
            EXPECT_FALSE(bandsError.description.empty());
        }
    }
    EXPECT_TRUE(GWImage::canOpenImageAtURL(dir / "good.jpg", nullptr));
    EXPECT_FALSE(GWImage::imageWithData(std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)));
}

TEST(Decoding, SizeLimitIsConfigurable) {
    TempDir dir;
    const int64_t before = ImageSource::maxPixelCount();
    std::vector<uint8_t> rgb(size_t(20 * 10 * 3), 10);
    fixtures::writePNG(dir / "small.png", 20, 10, 2, 8, rgb);
    ImageSource::setMaxPixelCount(199);
    GWError error;
    EXPECT_FALSE(GWImage::canOpenImageAtURL(dir / "small.png", &error));
    EXPECT_FALSE(GWImage::imageWithPath(dir / "small.png"));
    ImageSource::setMaxPixelCount(200);
    EXPECT_TRUE(GWImage::imageWithPath(dir / "small.png"));
    ImageSource::setMaxPixelCount(before);
}

// A full-size decode that would not fit in the memory the machine has left is refused
// before it allocates, with an error in the log, instead of ending in an out-of-memory kill.
TEST(Decoding, FullSizeDecodeChecksTheMemoryItNeeds) {
    TempDir dir;
    std::vector<uint8_t> rgb(size_t(400 * 300 * 3), 120);
    fixtures::writePNG(dir / "photo.png", 400, 300, 2, 8, rgb);
    // About 40 bytes a pixel at the peak: 4.8 MB for 400 x 300.
    setAvailableMemoryBytes(4'000'000);
    EXPECT_FALSE(GWImage::imageWithPath(dir / "photo.png"));
    setAvailableMemoryBytes(6'000'000);
    EXPECT_TRUE(GWImage::imageWithPath(dir / "photo.png"));
    setAvailableMemoryBytes(0);  // the machine's own figure again
    EXPECT_TRUE(GWImage::imageWithPath(dir / "photo.png"));
    EXPECT_GT(availableMemoryBytes(), 0u);
}

// An arithmetic-coded JPEG holds any size in a few hundred bytes: a 15000 x 15000 one under
// 4 GB is refused by the memory check before anything is decoded, and its error gives the
// check's words (the photo, its size, the need and the room), as an enhance's refusal does.
TEST(Decoding, APhotoTooLargeForTheMemoryIsRefusedWithTheMemoryChecksWords) {
    TempDir dir;
    const auto small = arithmeticJPEG(16, 16), large = arithmeticJPEG(15000, 15000);
    if (small.empty()) GTEST_SKIP() << "this libjpeg cannot write arithmetic coding";
    ASSERT_LT(large.size(), 1000u);
    fixtures::writeBytes(dir / "small.jpg", small);
    fixtures::writeBytes(dir / "huge.jpg", large);
    constexpr size_t GB = size_t{1} << 30;
    setAvailableMemoryBytes(4 * GB);
    auto sound = GWImage::imageWithPath(dir / "small.jpg");  // the coding itself decodes
    const size_t peakBefore = peakResidentBytes();
    GWError error, halfError;
    auto image = GWImage::imageWithPath(dir / "huge.jpg", &error);
    auto half = GWImage::halfSizeImageWithPath(dir / "huge.jpg", &halfError);
    const size_t peakAfter = peakResidentBytes();
    setAvailableMemoryBytes(0);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->imageWidth(), 16u);
    EXPECT_FALSE(image);
    EXPECT_FALSE(half);
    EXPECT_EQ(error.domain, "com.kestrova.gwimage");
    EXPECT_EQ(error.code, ENOMEM);
    for (const char* words : {"huge.jpg is too large for the memory there is", "15000 x 15000 pixels (225 MP)",
                              "need about 8.4 GB", "4.0 GB are available"})
        EXPECT_NE(error.description.find(words), std::string::npos) << error.description;
    EXPECT_EQ(halfError, error);
    // Refused before the codec ran: a decode's coefficients alone would take hundreds of MB.
    EXPECT_LT(peakAfter - peakBefore, size_t(64) << 20);
}

// The open check that runs on every added photo refuses such a photo as the decode does,
// with the memory check's words, instead of decoding its 225 MP to find out it can.
TEST(Decoding, TheOpenCheckRefusesAPhotoTooLargeForTheMemoryBeforeDecodingIt) {
    TempDir dir;
    const auto small = arithmeticJPEG(16, 16), large = arithmeticJPEG(15000, 15000);
    if (small.empty()) GTEST_SKIP() << "this libjpeg cannot write arithmetic coding";
    fixtures::writeBytes(dir / "small.jpg", small);
    fixtures::writeBytes(dir / "huge.jpg", large);
    constexpr size_t GB = size_t{1} << 30;
    setAvailableMemoryBytes(4 * GB);
    GWError smallError, error, decodeError;
    const bool smallOpens = GWImage::canOpenImageAtURL(dir / "small.jpg", &smallError);
    const size_t peakBefore = peakResidentBytes();
    const bool opens = GWImage::canOpenImageAtURL(dir / "huge.jpg", &error);
    const size_t peakAfter = peakResidentBytes();
    GWImage::imageWithPath(dir / "huge.jpg", &decodeError);
    setAvailableMemoryBytes(0);
    EXPECT_TRUE(smallOpens) << smallError.description;
    EXPECT_FALSE(opens);
    EXPECT_EQ(error.domain, "com.kestrova.gwimage");
    EXPECT_EQ(error.code, ENOMEM);
    EXPECT_EQ(error, decodeError);
    EXPECT_NE(error.description.find("huge.jpg is too large for the memory there is"), std::string::npos)
        << error.description;
    EXPECT_LT(peakAfter - peakBefore, size_t(64) << 20);
}

TEST(Decoding, PathsAreBytes) {
    TempDir dir;
    std::vector<uint8_t> rgb(size_t(4 * 4 * 3), 200);
    std::filesystem::path odd = dir.path() / std::string("caf\xE9-\xFF.png");  // not UTF-8
    fixtures::writePNG(odd, 4, 4, 2, 8, rgb);
    GWError error;
    EXPECT_TRUE(GWImage::canOpenImageAtURL(odd, &error));
    EXPECT_TRUE(GWImage::imageWithPath(odd));
}

TEST(Decoding, DataDecodeMatchesFileDecode) {
    TempDir dir;
    auto rgb = asymmetricRGB();
    fixtures::writePNG(dir / "a.png", 3, 2, 2, 8, rgb);
    auto fromFile = GWImage::imageWithPath(dir / "a.png");
    auto fromData = GWImage::imageWithData(fixtures::readBytes(dir / "a.png"));
    ASSERT_TRUE(fromFile && fromData);
    EXPECT_TRUE(samePixels(*fromFile, *fromData));
}

TEST(Decoding, CameraRAWIsRoutedNotDecodedByTheOrdinaryReaders) {
    const std::filesystem::path cr2 = "/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!std::filesystem::exists(cr2)) GTEST_SKIP() << "rawtran-doc not installed";
    EXPECT_TRUE(GWImage::isSupportedRAWImage(cr2));
    auto source = ImageSource::createWithPath(cr2);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), "com.canon.cr2-raw-image");
    EXPECT_FALSE(source->properties()["{TIFF}"]["Model"].toString().empty());
    EXPECT_FALSE(source->properties().contains("PixelWidth"));  // no crop box for the RAW decoder
    GWError error;
    EXPECT_TRUE(GWImage::canOpenImageAtURL(cr2, &error));  // eligible for the RAW decoder
    EXPECT_FALSE(source->createImage(&error));
    EXPECT_EQ(error.code, 1);
    EXPECT_FALSE(source->copyEmbeddedPreview(100).empty());

    TempDir dir;
    std::vector<uint8_t> rgb(size_t(8 * 8 * 3), 1);
    fixtures::writePNG(dir / "photo.x3f", 8, 8, 2, 8, rgb);
    fixtures::writePNG(dir / "photo.X3F", 8, 8, 2, 8, rgb);
    EXPECT_TRUE(GWImage::isSupportedRAWImage(dir / "photo.x3f"));   // exceptional extension
    EXPECT_TRUE(GWImage::isSupportedRAWImage(dir / "photo.X3F"));   // as cameras write it
}

// The less common formats go through GraphicsMagick: a 24-bit BMP written by hand.
TEST(Decoding, BMPMatchesItsPNGForm) {
    TempDir dir;
    auto rgb = asymmetricRGB();  // 3 x 2
    const int W = 3, H = 2, rowBytes = 12;  // rows padded to 4 bytes
    std::vector<uint8_t> bmp = {'B', 'M'};
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp.push_back(uint8_t(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        bmp.push_back(uint8_t(v));
        bmp.push_back(uint8_t(v >> 8));
    };
    put32(54 + rowBytes * H), put32(0), put32(54);
    put32(40), put32(W), put32(H), put16(1), put16(24), put32(0), put32(rowBytes * H), put32(2835), put32(2835),
        put32(0), put32(0);
    for (int y = H - 1; y >= 0; --y) {  // bottom-up, BGR
        for (int x = 0; x < W; ++x) {
            const uint8_t* p = &rgb[size_t(y * W + x) * 3];
            bmp.insert(bmp.end(), {p[2], p[1], p[0]});
        }
        bmp.insert(bmp.end(), rowBytes - W * 3, 0);
    }
    fixtures::writeBytes(dir / "a.bmp", bmp);
    fixtures::writePNG(dir / "a.png", W, H, 2, 8, rgb);
    auto image = GWImage::imageWithPath(dir / "a.bmp");
    auto reference = GWImage::imageWithPath(dir / "a.png");
    ASSERT_TRUE(image && reference);
    EXPECT_EQ(image->type(), "com.microsoft.bmp");
    EXPECT_TRUE(samePixels(*image, *reference));
}

// A kind recognised by its bytes that this build has no reader for is refused as an
// unsupported format (code 3), in the open check and in the decode, in the worker and here:
// never as a header that cannot be read, which sends the user looking for a damaged file.
// GraphicsMagick, which reads the less common kinds, has no Radiance reader.
TEST(Decoding, AKindWithoutAReaderIsRefusedAsUnsupported) {
    TempDir dir;
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n";
    std::vector<uint8_t> hdr(header.begin(), header.end());
    for (int i = 0; i < 4; ++i) hdr.insert(hdr.end(), {128, 64, 32, 129});
    fixtures::writeBytes(dir / "sky.hdr", hdr);
    auto source = ImageSource::createWithPath(dir / "sky.hdr");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), "public.radiance");
    EXPECT_TRUE(source->formatUnsupported());
    EXPECT_EQ(source->headerRefusal(), "its format (HDR) is not supported");
    GWError sourceError;
    EXPECT_FALSE(source->createImage(&sourceError));
    EXPECT_EQ(sourceError.code, 3);
    const bool inWorker = DecodeWorkerPool::shared() != nullptr;
    for (const bool worker : {true, false}) {
        SCOPED_TRACE(worker ? "through the decode worker" : "in this process");
        if (worker && !inWorker) continue;
        GWError open, decode;
        EXPECT_FALSE(worker ? GWImage::canOpenImageAtURL(dir / "sky.hdr", &open)
                            : GWImage::canOpenImageAtURLInProcess(dir / "sky.hdr", &open));
        EXPECT_FALSE(worker ? GWImage::imageWithPath(dir / "sky.hdr", &decode)
                            : GWImage::decodeURLInProcess(dir / "sky.hdr", true, false, nullptr, &decode));
        for (const GWError* error : {&open, &decode}) {
            EXPECT_EQ(error->domain, "com.kestrova.gwimage");
            EXPECT_EQ(error->code, unsupportedFormatError().code);
            EXPECT_NE(error->description.find("is not supported"), std::string::npos) << error->description;
            EXPECT_EQ(error->description.find("header"), std::string::npos) << error->description;
        }
        EXPECT_EQ(decode.description.rfind("sky.hdr: ", 0), 0u) << decode.description;
    }
}
