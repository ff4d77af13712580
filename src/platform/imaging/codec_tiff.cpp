// TIFF through libtiff. What a file of F bytes declaring P pixels may cost, and where each
// bound is kept:
//   the directories: walked before libtiff opens the file (openTIFFWithinFile, tiff_open.cpp):
//     the values libtiff would copy, counted for each tag that names them and each time a
//     directory is named, within F; libtiff's largest single allocation within F or the
//     samples of the largest image the decode limit allows (tiffLargestAllocation)
//   P: within the decode limit (withinLimit, allocateImage)
//   the pixels: the image, up to 16 bytes a pixel (32-bit float RGBA), or 4 through libtiff's
//     RGBA reader; the stored samples at most 64 bytes a pixel (blockRefusal), read a row or
//     a band of tiles at a time beside the image
//   tiles: no larger than the image in whole 16s or 256 (blockRefusal): one tile and a band of
//     tile rows across the image (the image's width, a tile high) beside the image, at most
//     the image's bytes again for an image below a tile; strips: libtiff takes no more rows
//     than the image has, and the samples come a row at a time (the RGBA reader: a strip)
//   a block's compressed bytes: libtiff reads them as the file holds them, within F
//   time: the directories' values and the blocks' bytes (F), the samples of P, padded to
//     whole tiles (an image below 256 x 256 may decode one 256 x 256 tile)
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/imaging/codecs.h"
#include "platform/imaging/tiff_open.h"

namespace gw::codecs {
namespace {

struct MemoryStream {
    Bytes data;
    uint64_t offset = 0;
};

tmsize_t readProc(thandle_t h, void* buf, tmsize_t size) {
    auto* s = static_cast<MemoryStream*>(h);
    if (size <= 0 || s->offset >= s->data.size()) return 0;
    uint64_t n = std::min<uint64_t>(uint64_t(size), s->data.size() - s->offset);
    std::memcpy(buf, s->data.data() + s->offset, n);
    s->offset += n;
    return tmsize_t(n);
}
tmsize_t writeProc(thandle_t, void*, tmsize_t) { return 0; }
toff_t seekProc(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<MemoryStream*>(h);
    uint64_t base = whence == SEEK_CUR ? s->offset : whence == SEEK_END ? s->data.size() : 0;
    s->offset = base + off;
    return s->offset;
}
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<MemoryStream*>(h)->data.size(); }
int mapProc(thandle_t h, void** base, toff_t* size) {
    auto* s = static_cast<MemoryStream*>(h);
    *base = const_cast<uint8_t*>(s->data.data());
    *size = s->data.size();
    return 1;
}
void unmapProc(thandle_t, void*, toff_t) {}

struct File {
    MemoryStream stream;
    TIFF* tif = nullptr;
    std::string refusal;  // why the file was not opened, where it was refused before libtiff
    explicit File(Bytes data) {
        static std::once_flag quiet;
        std::call_once(quiet, [] {
            TIFFSetErrorHandler(nullptr);
            TIFFSetWarningHandler(nullptr);
        });
        stream.data = data;
        auto readAt = [data](uint64_t offset, void* out, size_t size) {
            if (offset > data.size() || size > data.size() - offset) return false;
            std::memcpy(out, data.data() + offset, size);
            return true;
        };
        tif = openTIFFWithinFile(readAt, data.size(), [this](TIFFOpenOptions* options) {
            return TIFFClientOpenExt("memory", "rm", &stream, readProc, writeProc, seekProc, closeProc, sizeProc,
                                     mapProc, unmapProc, options);
        }, refusal);
    }
    ~File() {
        if (tif) TIFFClose(tif);
    }
};

struct Format {
    uint32_t width = 0, height = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
    int colors = 1;
    int alphaIndex = -1;  // sample index of the alpha channel
    bool premultiplied = false;
    ColorModel model = ColorModel::Monochrome;
    bool direct = false;  // readable sample by sample; else through libtiff's RGBA reader
};

Format readFormat(TIFF* tif) {
    Format f;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &f.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &f.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &f.compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric))
        f.photometric = f.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (f.photometric == PHOTOMETRIC_YCBCR && f.compression == COMPRESSION_JPEG) {
        // Let the JPEG codec hand out RGB.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        f.photometric = PHOTOMETRIC_RGB;
    }
    switch (f.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE: f.colors = 1; f.model = ColorModel::Monochrome; break;
        case PHOTOMETRIC_RGB: f.colors = 3; f.model = ColorModel::RGB; break;
        case PHOTOMETRIC_PALETTE: f.colors = 1; f.model = ColorModel::RGB; break;
        case PHOTOMETRIC_SEPARATED: f.colors = 4; f.model = ColorModel::CMYK; break;
        default: f.colors = 0; break;
    }
    uint16_t extraCount = 0;
    uint16_t* extras = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extras) && extras) {
        for (uint16_t i = 0; i < extraCount; ++i) {
            if (extras[i] == EXTRASAMPLE_ASSOCALPHA || extras[i] == EXTRASAMPLE_UNASSALPHA) {
                f.alphaIndex = int(f.spp) - int(extraCount) + i;
                f.premultiplied = extras[i] == EXTRASAMPLE_ASSOCALPHA;
                break;
            }
        }
    }
    bool intDepth = f.sampleFormat != SAMPLEFORMAT_IEEEFP &&
                    (f.bps == 1 || f.bps == 2 || f.bps == 4 || f.bps == 8 || f.bps == 16);
    bool floatDepth = f.sampleFormat == SAMPLEFORMAT_IEEEFP && f.bps == 32;
    f.direct = f.colors > 0 && f.spp >= f.colors && f.alphaIndex < int(f.spp) && (intDepth || floatDepth) &&
               !(f.photometric == PHOTOMETRIC_PALETTE && floatDepth) &&
               !(f.photometric == PHOTOMETRIC_SEPARATED && f.spp < 4);
    return f;
}

// The most a stored pixel may hold: sixteen 32-bit samples, or RGBA with room for extra
// channels at any depth a photo has.
constexpr uint32_t kMostBitsAPixel = 64 * 8;

// Why the image's tiles or strips cannot be read within the image; empty when they can. A
// tile buffer is sized from the tags, so a tile far larger than the image would cost its
// declared size (a 16 x 16 image in tiles of 65536 x 65536: gigabytes for a few bytes).
std::string blockRefusal(TIFF* tif, const Format& f) {
    // A row of the stored samples is read whole, whatever of it the image keeps.
    if (uint32_t(f.spp) * f.bps > kMostBitsAPixel)
        return "its pixels have " + std::to_string(f.spp) + " samples of " + std::to_string(f.bps) +
               " bits, more than " + std::to_string(kMostBitsAPixel / 8) + " bytes";
    if (!TIFFIsTiled(tif)) return {};  // libtiff takes a strip as no more rows than the image has
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0) return "its tiles have no size";
    if (tw > largestTileSide(f.width) || th > largestTileSide(f.height))
        return "its tiles of " + std::to_string(tw) + " x " + std::to_string(th) + " pixels are larger than its image";
    return {};
}

uint32_t sampleAt(const uint8_t* row, size_t index, int bps) {
    switch (bps) {
        case 1: return (row[index >> 3] >> (7 - (index & 7))) & 1;
        case 2: return (row[index >> 2] >> (6 - 2 * (index & 3))) & 3;
        case 4: return (row[index >> 1] >> (4 - 4 * (index & 1))) & 15;
        case 8: return row[index];
        case 16: {
            uint16_t v;
            std::memcpy(&v, row + index * 2, 2);
            return v;
        }
        default: {
            uint32_t v;
            std::memcpy(&v, row + index * 4, 4);
            return v;
        }
    }
}

// Calls rowFn(y, data, samplesPerPixelInData) for each row of one plane (contiguous
// images have one plane with every sample).
template <class RowFn>
bool readPlane(TIFF* tif, const Format& f, uint16_t plane, RowFn rowFn) {
    int samplesInData = f.planar == PLANARCONFIG_CONTIG ? f.spp : 1;
    size_t rowBytes = (size_t(f.width) * size_t(samplesInData) * f.bps + 7) / 8;
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        tmsize_t tileSize = TIFFTileSize(tif);
        if (tw == 0 || th == 0 || tileSize <= 0) return false;
        size_t tileRowBytes = (size_t(tw) * size_t(samplesInData) * f.bps + 7) / 8;
        if (size_t(tileSize) < tileRowBytes * th || f.bps % 8 != 0) return false;
        std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
        std::vector<uint8_t> band(rowBytes * th);
        size_t pixelBytes = size_t(samplesInData) * f.bps / 8;
        for (uint32_t ty = 0; ty < f.height; ty += th) {
            for (uint32_t tx = 0; tx < f.width; tx += tw) {
                if (TIFFReadTile(tif, tile.data(), tx, ty, 0, plane) < 0) return false;
                size_t cols = std::min<size_t>(tw, f.width - tx);
                for (uint32_t r = 0; r < th && ty + r < f.height; ++r)
                    std::memcpy(band.data() + r * rowBytes + tx * pixelBytes, tile.data() + r * tileRowBytes,
                                cols * pixelBytes);
            }
            for (uint32_t r = 0; r < th && ty + r < f.height; ++r) rowFn(ty + r, band.data() + r * rowBytes, samplesInData);
        }
        return true;
    }
    if (size_t(TIFFScanlineSize64(tif)) < rowBytes) return false;
    std::vector<uint8_t> row(size_t(TIFFScanlineSize64(tif)));
    for (uint32_t y = 0; y < f.height; ++y) {
        if (TIFFReadScanline(tif, row.data(), y, plane) < 0) return false;
        rowFn(y, row.data(), samplesInData);
    }
    return true;
}

bool decodeDirect(TIFF* tif, const Format& f, int64_t maxPixels, PlatformImage& image) {
    bool isFloat = f.sampleFormat == SAMPLEFORMAT_IEEEFP;
    bool palette = f.photometric == PHOTOMETRIC_PALETTE;
    int outBits = isFloat ? 32 : (f.bps == 16 || palette) ? 16 : 8;
    PixelLayout layout;
    layout.model = f.model;
    layout.bytesPerSample = outBits / 8;
    layout.alpha = f.alphaIndex >= 0 ? PixelLayout::Alpha::Last : PixelLayout::Alpha::None;
    layout.alphaPremultiplied = f.premultiplied;
    uint32_t alphaInfo = f.alphaIndex < 0 ? kAlphaInfoNone : f.premultiplied ? kAlphaInfoPremultipliedLast : kAlphaInfoLast;
    if (!allocateImage(image, f.width, f.height, outBits, layout, alphaInfo, maxPixels)) return false;

    uint16_t *mapR = nullptr, *mapG = nullptr, *mapB = nullptr;
    if (palette && !TIFFGetField(tif, TIFFTAG_COLORMAP, &mapR, &mapG, &mapB)) return false;
    const uint32_t maxValue = f.bps >= 32 ? 0xffffffffu : (1u << f.bps) - 1;
    const bool invert = f.photometric == PHOTOMETRIC_MINISWHITE;
    const int outChannels = layout.channels();
    const int colors = f.colors;
    // Output channel of each stored sample, -1 when dropped.
    std::vector<int> target(f.spp, -1);
    for (int s = 0; s < colors; ++s) target[s] = palette ? 0 : s;
    if (f.alphaIndex >= 0) target[f.alphaIndex] = outChannels - 1;

    // Samples stored as they are kept (8 or 16 bits, every one in its place) are copied by row.
    bool sameLayout = !isFloat && !palette && !invert && outBits == f.bps && f.spp == outChannels &&
                      f.planar == PLANARCONFIG_CONTIG;
    for (int s = 0; s < f.spp; ++s) sameLayout = sameLayout && target[s] == s;
    const size_t keptRowBytes = size_t(image.width) * size_t(outChannels) * size_t(outBits / 8);
    auto store = [&](int64_t y, const uint8_t* data, int samplesInData, int firstSample) {
        uint8_t* out = image.row(y);
        if (sameLayout) {
            std::memcpy(out, data, keptRowBytes);
            return;
        }
        for (int64_t x = 0; x < image.width; ++x) {
            for (int k = 0; k < samplesInData; ++k) {
                int s = firstSample + k;
                int c = target[s];
                if (c < 0) continue;
                uint32_t v = sampleAt(data, size_t(x) * samplesInData + k, f.bps);
                size_t o = size_t(x) * outChannels + c;
                if (isFloat) {
                    float fv;
                    std::memcpy(&fv, &v, 4);
                    if (!std::isfinite(fv)) fv = std::isnan(fv) ? 0.0f : fv > 0 ? 1.0f : 0.0f;
                    reinterpret_cast<float*>(out)[o] = fv;
                } else if (palette && s < colors) {
                    uint32_t i = std::min(v, maxValue);
                    reinterpret_cast<uint16_t*>(out)[size_t(x) * outChannels + 0] = mapR[i];
                    reinterpret_cast<uint16_t*>(out)[size_t(x) * outChannels + 1] = mapG[i];
                    reinterpret_cast<uint16_t*>(out)[size_t(x) * outChannels + 2] = mapB[i];
                } else {
                    if (invert && s < colors) v = maxValue - v;
                    if (outBits == 16) {
                        reinterpret_cast<uint16_t*>(out)[o] = uint16_t(f.bps == 16 ? v : v * 257u);
                    } else {
                        out[o] = uint8_t(f.bps == 8 ? v : v * 255u / maxValue);
                    }
                }
            }
        }
    };
    if (f.planar == PLANARCONFIG_CONTIG)
        return readPlane(tif, f, 0, [&](int64_t y, const uint8_t* d, int n) { store(y, d, n, 0); });
    for (uint16_t s = 0; s < f.spp; ++s) {
        if (target[s] < 0) continue;
        if (!readPlane(tif, f, s, [&](int64_t y, const uint8_t* d, int) { store(y, d, 1, s); })) return false;
    }
    return true;
}

bool decodeRGBA(TIFF* tif, const Format& f, int64_t maxPixels, PlatformImage& image) {
    char message[1024];
    if (!TIFFRGBAImageOK(tif, message)) return false;
    PixelLayout layout;
    layout.alpha = PixelLayout::Alpha::Last;
    if (!allocateImage(image, f.width, f.height, 8, layout, kAlphaInfoLast, maxPixels)) return false;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    // Keep the stored order: the orientation is applied later from the metadata.
    if (!TIFFReadRGBAImageOriented(tif, f.width, f.height, reinterpret_cast<uint32_t*>(image.pixels.get()),
                                   orientation, 0))
        return false;
    if (f.alphaIndex < 0) image.alphaInfo = kAlphaInfoNoneSkipLast;
    return true;
}

}  // namespace

bool readTIFFHeader(Bytes data, Header& header) {
    File file(data);
    if (!file.tif) {
        header.refusal = file.refusal;
        return false;
    }
    Format f = readFormat(file.tif);
    header.width = f.width;
    header.height = f.height;
    header.depth = f.bps;
    header.model = f.colors ? f.model : ColorModel::RGB;
    header.hasAlpha = f.alphaIndex >= 0;
    header.indexed = f.photometric == PHOTOMETRIC_PALETTE;
    header.isFloat = f.sampleFormat == SAMPLEFORMAT_IEEEFP;
    uint32_t length = 0;
    void* icc = nullptr;
    if (TIFFGetField(file.tif, TIFFTAG_ICCPROFILE, &length, &icc) && icc)
        header.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + length);
    return f.width > 0 && f.height > 0;
}

std::shared_ptr<PlatformImage> decodeTIFF(Bytes data, int64_t maxPixels, std::string& why) {
    File file(data);
    if (!file.tif) {
        why = file.refusal.empty() ? "not a TIFF file" : file.refusal;
        return nullptr;
    }
    Format f = readFormat(file.tif);
    if (!withinLimit(f.width, f.height, maxPixels)) {
        why = "image too large";
        return nullptr;
    }
    if (why = blockRefusal(file.tif, f); !why.empty()) return nullptr;
    auto image = std::make_shared<PlatformImage>();
    bool ok = f.direct ? decodeDirect(file.tif, f, maxPixels, *image) : decodeRGBA(file.tif, f, maxPixels, *image);
    if (!ok) {
        why = "damaged or unsupported TIFF data";
        return nullptr;
    }
    uint32_t length = 0;
    void* icc = nullptr;
    if (f.direct && TIFFGetField(file.tif, TIFFTAG_ICCPROFILE, &length, &icc) && icc)
        image->colorSpace = embeddedProfile(
            std::vector<uint8_t>(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + length), image->layout.model);
    if (image->layout.model == ColorModel::CMYK && !image->colorSpace) convertCMYKToRGB(*image);
    return image;
}

}  // namespace gw::codecs
