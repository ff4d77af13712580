#include "image/raw/GWDNGLoader.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include "image/raw/DNGBounds.h"
#include "image/raw/DNGDevelop.h"
#include "image/raw/DNGLookUp.h"
#include "image/raw/DNGNegative.h"
#include "image/raw/DNGOpcodes.h"
#include "image/raw/RawLoader.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/parallel.h"
#include "platform/simd.h"

namespace gw {
namespace {

// Error codes of the DNG format's reference reader, kept for the log.
constexpr int kDNGErrorUnknown = 100000;
constexpr int kDNGErrorMemory = 100005;
constexpr int kDNGErrorBadFormat = 100006;
constexpr int kDNGErrorOpenFile = 100008;
constexpr int kDNGErrorFileIsDamaged = 100012;
constexpr int kDNGErrorUnsupportedDNG = 100015;

int errorCode(dng::Status status) {
    switch (status) {
        case dng::Status::openFailed: return kDNGErrorOpenFile;
        case dng::Status::notDNG: return kDNGErrorBadFormat;
        case dng::Status::unsupported: return kDNGErrorUnsupportedDNG;
        case dng::Status::damaged: return kDNGErrorFileIsDamaged;
        case dng::Status::memory: return kDNGErrorMemory;
        case dng::Status::badFormat: return kDNGErrorBadFormat;
        default: return kDNGErrorUnknown;
    }
}

int errorCode(raw::DNGStatus status) {
    switch (status) {
        case raw::DNGStatus::openFailed: return kDNGErrorOpenFile;
        case raw::DNGStatus::notDNG: return kDNGErrorBadFormat;
        case raw::DNGStatus::unsupported: return kDNGErrorUnsupportedDNG;
        case raw::DNGStatus::damaged: return kDNGErrorFileIsDamaged;
        case raw::DNGStatus::memory: return kDNGErrorMemory;
        default: return kDNGErrorUnknown;
    }
}

// Logs the reader's error and keeps its code for the caller.
std::nullptr_t fail(int code, int& failure) {
    GWLOG(kGWLogLevelDebug, "DNG Error: %i", code);
    failure = code;
    return nullptr;
}

// Why the reader refused a file, as its error's description says it.
const char* reason(int code) {
    switch (code) {
        case kDNGErrorMemory: return "there is not enough memory to read it";
        case kDNGErrorBadFormat:
            return "it is not a DNG file the reader can read: a value is missing or outside what the format allows, "
                   "or the raw image does not match its digest";
        case kDNGErrorOpenFile: return "the file cannot be opened";
        case kDNGErrorFileIsDamaged: return "the file is damaged";
        case kDNGErrorUnsupportedDNG: return "its raw data is of a kind the reader does not render";
        default: return "an unexpected error stopped the reader";
    }
}

// Quadratic of the exposure tone above x = 1/4 for -1 stop: matches slope and value at
// the crossover and maps 1 to 1.
constexpr double kSlope = 0.5;
constexpr double kA = 16.0 / 9.0 * (1.0 - kSlope);
constexpr double kB = kSlope - 0.5 * kA;
constexpr double kC = 1.0 - kA - kB;

// The working space's tone curve (sRGB-type, exponent 2.4), linear to encoded.
double workingEncode(double x) {
    if (x <= 0.0031308) return 12.92 * x;
    return 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

class StageTimer {
public:
    explicit StageTimer(const char* label) : label_(label), start_(std::chrono::steady_clock::now()) {}
    ~StageTimer() {
        std::chrono::duration<double> d = std::chrono::steady_clock::now() - start_;
        GWLOG(kGWLogLevelDebug, "%s: %.3f sec", label_, d.count());
    }

private:
    const char* label_;
    std::chrono::steady_clock::time_point start_;
};

void quietLibTIFF() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

// The reader's output: 16-bit RGB of the crop's size in the working colour space.
std::shared_ptr<PlatformImage> newOutputImage(const DNGCropRect& crop) {
    auto image = std::make_shared<PlatformImage>();
    image->width = crop.width;
    image->height = crop.height;
    image->bitsPerComponent = 16;
    image->layout.model = ColorModel::RGB;
    image->layout.bytesPerSample = 2;
    image->colorSpace = ColorProfile::working();
    if (!image->allocate()) return nullptr;
    return image;
}

// Reads the 1-sample 8- or 16-bit image of the current directory as opaque (255) or not, and
// into stored (when given) as it is stored.
bool readMaskDirectory(TIFF* tif, std::vector<uint8_t>& out, uint32_t& width, uint32_t& height, dng::StoredMask* stored) {
    uint16_t spp = 1, bps = 8, format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) return false;
    if (spp != 1 || (bps != 8 && bps != 16) || format != SAMPLEFORMAT_UINT || width == 0 || height == 0) return false;
    if (uint64_t(width) * height > uint64_t(ImageSource::maxPixelCount())) return false;
    // A mask covers the raw frame or less: a larger one would cost memory the file did not declare.
    uint32_t rawWidth = 0, rawHeight = 0;
    if (dng::readRawFrameSize(TIFFFileName(tif), rawWidth, rawHeight) && uint64_t(width) * height > uint64_t(rawWidth) * rawHeight) {
        dng::refuse("its transparency mask of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels is larger than its raw image");
        return false;
    }
    const uint32_t opaque = bps == 8 ? 0xFF : 0xFFFF;
    out.assign(size_t(width) * height, 0);
    if (stored) *stored = {int(width), int(height), bps / 8, std::vector<uint16_t>(out.size())};
    auto store = [&](const uint8_t* samples, uint32_t x0, uint32_t y, uint32_t count) {
        for (uint32_t i = 0; i < count && x0 + i < width; ++i) {
            uint32_t v = bps == 8 ? samples[i] : reinterpret_cast<const uint16_t*>(samples)[i];
            out[size_t(y) * width + x0 + i] = v == opaque ? 255 : 0;
            if (stored) stored->samples[size_t(y) * width + x0 + i] = uint16_t(v);
        }
    };
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0) return false;
        if (tw > dng::largestTileSide(width) || th > dng::largestTileSide(height)) {
            dng::refuse("its transparency mask's tiles of " + std::to_string(tw) + " x " + std::to_string(th) +
                        " pixels are larger than the mask needs");
            return false;
        }
        std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
        if (tile.size() < size_t(tw) * th * (bps / 8)) return false;
        for (uint32_t ty = 0; ty < height; ty += th)
            for (uint32_t tx = 0; tx < width; tx += tw) {
                if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) return false;
                for (uint32_t y = 0; y < th && ty + y < height; ++y)
                    store(tile.data() + size_t(y) * tw * (bps / 8), tx, ty + y, tw);
            }
        return true;
    }
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)));
    if (line.size() < size_t(width) * (bps / 8)) return false;
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return false;
        store(line.data(), 0, y, width);
    }
    return true;
}

bool isMaskDirectory(TIFF* tif) {
    uint32_t subfileType = 0;
    return TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfileType) && (subfileType & FILETYPE_MASK);
}

// Rows and columns of a W x H byte image turned like LibRaw's output for flip 3, 5 or 6.
std::vector<uint8_t> turnMask(const std::vector<uint8_t>& m, size_t w, size_t h, int flip, size_t& outW, size_t& outH) {
    outW = raw::flipExchangesSize(flip) ? h : w;
    outH = raw::flipExchangesSize(flip) ? w : h;
    std::vector<uint8_t> out(m.size());
    for (size_t r = 0; r < h; ++r)
        for (size_t c = 0; c < w; ++c) {
            size_t dr = 0, dc = 0;
            raw::flipDestination(flip, r, c, w, h, dr, dc);
            out[dr * outW + dc] = m[r * w + c];
        }
    return out;
}

// The file's first transparency mask as read (255 opaque, else 0); empty when it has none.
// damaged is set when the file names a sub-directory or mask it cannot read.
std::vector<uint8_t> readMaskSamples(const std::filesystem::path& path, uint32_t& mw, uint32_t& mh, bool& damaged,
                                     dng::StoredMask* stored = nullptr) {
    damaged = false;
    quietLibTIFF();
    // A regular file only, read rather than mapped: another program may change it meanwhile.
    const int fd = openRegularFile(path);
    if (fd < 0) return {};
    TIFF* tif = TIFFFdOpen(fd, path.c_str(), "rm");
    if (!tif) {
        ::close(fd);
        return {};
    }
    std::vector<uint8_t> mask;
    bool found = false;
    // The mask sits in a sub-directory of the first directory (or, rarely, is a directory).
    uint16_t subCount = 0;
    uint64_t* subOffsets = nullptr;
    std::vector<uint64_t> offsets;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &subCount, &subOffsets) && subOffsets)
        offsets.assign(subOffsets, subOffsets + std::min<size_t>(subCount, dng::kMostSubDirectories));
    for (uint64_t offset : offsets) {
        if (!TIFFSetSubDirectory(tif, offset)) {
            damaged = true;
            break;
        }
        if (isMaskDirectory(tif)) {
            found = readMaskDirectory(tif, mask, mw, mh, stored);
            damaged = !found;
            break;
        }
    }
    for (tdir_t dir = 0; !found && !damaged && TIFFSetDirectory(tif, dir); ++dir) {
        if (isMaskDirectory(tif)) {
            found = readMaskDirectory(tif, mask, mw, mh, stored);
            damaged = !found;
        }
        if (dir > 64) break;
    }
    TIFFClose(tif);
    if (!found) return {};
    return mask;
}

}  // namespace

double GWDNGLoader::exposureTone(double x) {
    if (x <= 0.25) return x * kSlope;
    return (kA * x + kB) * x + kC;
}

double GWDNGLoader::inverseExposureTone(double y) {
    if (y <= 0.25 * kSlope) return y / kSlope;
    return (-kB + std::sqrt(kB * kB - 4.0 * kA * (kC - y))) / (2.0 * kA);
}

DNGCropRect GWDNGLoader::findOpaqueCrop(const uint8_t* mask, int64_t width, int64_t height) {
    // Each row's first opaque run [left, right); left = -1 for rows without one.
    std::vector<int64_t> left(size_t(std::max<int64_t>(height, 0)), -1), right(left.size(), 0);
    for (int64_t i = 0; i < height; ++i) {
        const uint8_t* row = mask + size_t(i) * size_t(width);
        int64_t j = 0;
        while (j < width && row[j] != 255) ++j;
        if (j == width) continue;
        left[size_t(i)] = j;
        while (j < width && row[j] == 255) ++j;
        right[size_t(i)] = j;
    }
    // Every row between the top and bottom must hold the rectangle's columns.
    DNGCropRect best;
    int64_t bestArea = 0;
    // A mask from a small file may be tall: the search stops at a fixed multiple of its samples.
    int64_t steps = 0;
    const int64_t budget = 16 * std::max<int64_t>(width, 1) * std::max<int64_t>(height, 0) + height;
    for (int64_t i = 0; i < height; ++i) {
        if (left[size_t(i)] < 0) continue;
        const bool rowAbove = i > 0 && left[size_t(i - 1)] >= 0;
        int64_t l = left[size_t(i)], r = right[size_t(i)];
        for (int64_t j = i; j < height; ++j) {
            if (left[size_t(j)] < 0) break;
            l = std::max(l, left[size_t(j)]);
            r = std::min(r, right[size_t(j)]);
            // Rows further down only narrow the columns, so the rest cannot beat the best; and
            // columns that the row above holds too make a taller rectangle from there.
            if (r <= l || (r - l) * (height - i) <= bestArea) break;
            if (rowAbove && left[size_t(i - 1)] <= l && r <= right[size_t(i - 1)]) break;
            if (++steps > budget) return best;
            const int64_t area = (r - l) * (j - i + 1);
            if (area > bestArea) {
                bestArea = area;
                best = {l, i, r - l, j - i + 1};
            }
        }
    }
    return best;
}

std::vector<uint8_t> GWDNGLoader::readTransparencyMask(const std::filesystem::path& path, const MaskGeometry& g) {
    uint32_t mw = 0, mh = 0;
    bool damaged = false;
    std::vector<uint8_t> mask = readMaskSamples(path, mw, mh, damaged);
    if (mask.empty()) return {};

    // Masks are stored at the size of the raw frame or of its visible area.
    size_t w = g.visibleWidth, h = g.visibleHeight;
    if (int(mw) == g.rawWidth && int(mh) == g.rawHeight && (mw != w || mh != h)) {
        if (g.leftMargin < 0 || g.topMargin < 0 || size_t(g.leftMargin) + w > mw || size_t(g.topMargin) + h > mh)
            return {};
        std::vector<uint8_t> visible(w * h);
        for (size_t y = 0; y < h; ++y)
            std::copy_n(mask.begin() + ptrdiff_t((y + size_t(g.topMargin)) * mw + size_t(g.leftMargin)), w,
                        visible.begin() + ptrdiff_t(y * w));
        mask.swap(visible);
    } else if (mw != w || mh != h) {
        GWLOG(kGWLogLevelDebug, "transparency mask of %u x %u does not fit the image", mw, mh);
        return {};
    }
    size_t ow = 0, oh = 0;
    return turnMask(mask, w, h, g.flip, ow, oh);
}

namespace {

// Files this reader does not decode itself (other mosaics) go through LibRaw,
// rendered linearly, with the same exposure steps.
std::shared_ptr<PlatformImage> renderWithLibRaw(const std::filesystem::path& path, int& failure) {
    raw::LinearRender render;
    raw::DNGStatus status;
    {
        StageTimer timer("Render time");
        status = raw::RawLoader::renderDNGLinear(path, render);
    }
    if (status != raw::DNGStatus::ok) return fail(errorCode(status), failure);
    const int64_t W = render.width, H = render.height;
    DNGCropRect crop;
    {
        StageTimer timer("Finding crop rect");
        auto mask = GWDNGLoader::readTransparencyMask(path, {render.rawWidth, render.rawHeight, render.leftMargin, render.topMargin,
                                                render.visibleWidth, render.visibleHeight, render.flip});
        if (mask.size() == size_t(W) * size_t(H)) {
            crop = GWDNGLoader::findOpaqueCrop(mask.data(), W, H);
            GWLOG(kGWLogLevelDebug, "Crop rect: {{%lld, %lld}, {%lld, %lld}}", (long long)crop.x, (long long)crop.y,
                  (long long)crop.width, (long long)crop.height);
        }
    }
    if (crop.empty()) crop = {0, 0, W, H};

    // Linear sample -> one stop down -> working curve -> exposure tone taken out; the same for
    // every file.
    static const std::vector<uint16_t> lut = [] {
        std::vector<uint16_t> table(65536);
        for (size_t i = 0; i < table.size(); ++i) {
            const double rendered = workingEncode(GWDNGLoader::exposureTone(double(i) / 65535.0));
            table[i] = uint16_t(std::clamp(int(float(GWDNGLoader::inverseExposureTone(rendered)) * 65535.0f), 0, 65535));
        }
        return table;
    }();

    auto image = newOutputImage(crop);
    if (!image) return fail(kDNGErrorMemory, failure);
    const size_t colors = size_t(render.colors);
    parallelFor(size_t(crop.height), [&](size_t y) GW_HOT {
        auto* dst = reinterpret_cast<uint16_t*>(image->row(int64_t(y)));
        const uint16_t* src = render.samples.data() + ((size_t(crop.y) + y) * size_t(W) + size_t(crop.x)) * colors;
        for (size_t x = 0; x < size_t(crop.width); ++x, src += colors)
            for (size_t c = 0; c < 3; ++c) dst[x * 3 + c] = lut[src[colors == 1 ? 0 : c]];
    });
    return image;
}

// Where the stored image's pixel lies for a pixel (x, y) of the image turned by an EXIF
// orientation; w and h are the stored image's size.
void storedPosition(int orientation, int64_t x, int64_t y, int64_t w, int64_t h, int64_t& sx, int64_t& sy) {
    switch (orientation) {
        case 2: sx = w - 1 - x, sy = y; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sx = x, sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
        default: sx = x, sy = y; break;
    }
}

bool exchangesSize(int orientation) { return orientation >= 5; }

// A mask that cannot be read: refused as badly formed when the reader said why, else damaged.
dng::Status maskFailure() { return dng::refusal().empty() ? dng::Status::damaged : dng::Status::badFormat; }

// The transparency mask in the geometry of the rendered, upright image; empty when the file
// has none or it does not line up.
std::vector<uint8_t> alignedMask(const std::filesystem::path& path, const dng::Negative& n, int originTop,
                                 int originLeft, int64_t renderedWidth, int64_t renderedHeight, bool& damaged) {
    uint32_t mw = 0, mh = 0;
    std::vector<uint8_t> mask = readMaskSamples(path, mw, mh, damaged);
    if (mask.empty()) return {};
    // Stored at the size of the raw frame or of its active area.
    int top = 0, left = 0;
    if (int(mw) == n.rawWidth && int(mh) == n.rawHeight) top = n.activeTop, left = n.activeLeft;
    else if (int(mw) != n.activeArea[3] - n.activeArea[1] || int(mh) != n.activeArea[2] - n.activeArea[0]) return {};
    top += originTop, left += originLeft;
    const int stageW = n.activeArea[3] - n.activeArea[1] - originLeft, stageH = n.activeArea[2] - n.activeArea[0] - originTop;
    const auto [cx, cy, cw, ch] = dng::defaultCropRect(n, stageW, stageH, originTop, originLeft);
    const bool turned = exchangesSize(n.orientation);
    const int64_t W = turned ? renderedHeight : renderedWidth, H = turned ? renderedWidth : renderedHeight;
    if (W <= 0 || H <= 0) return {};
    // Nearest sample when the default scale resized the image, straight into the upright frame.
    std::vector<uint8_t> upright(size_t(W) * size_t(H));
    for (int64_t y = 0; y < renderedHeight; ++y)
        for (int64_t x = 0; x < renderedWidth; ++x) {
            int64_t sx, sy;
            storedPosition(n.orientation, x, y, W, H, sx, sy);
            const int64_t mx = left + cx + sx * cw / W, my = top + cy + sy * ch / H;
            upright[size_t(y * renderedWidth + x)] = (mx < int64_t(mw) && my < int64_t(mh)) ? mask[size_t(my) * mw + size_t(mx)] : 0;
        }
    return upright;
}

// The stages of the format, from the file to linear ProPhoto at one stop less exposure.
// byLibRaw is set when the data is of a kind LibRaw may still decode.
dng::Status develop(const std::filesystem::path& path, dng::Negative& n, dng::Plane3& rgb, int& originTop,
                    int& originLeft, bool& byLibRaw) {
    dng::Status s;
    {
        StageTimer timer("Raw image read time");
        s = dng::readNegative(path, n);
        byLibRaw = s == dng::Status::unsupported;
        if (s != dng::Status::ok) return s;
        if (!n.rawImageDigest.empty() || !n.newRawImageDigest.empty()) {
            dng::StoredMask mask;
            uint32_t mw = 0, mh = 0;
            bool damaged = false;
            const bool hasMask = !readMaskSamples(path, mw, mh, damaged, &mask).empty();
            if (damaged) return maskFailure();
            if (!dng::rawImageDigestMatches(n, hasMask ? &mask : nullptr)) return dng::refuse("the raw image does not match its digest");
        }
        dng::OpcodeContext raw{n.stage1White, n.cfa, 0, 0, !n.floatingPoint};
        s = dng::applyOpcodeList(n.opcodeList[0], n.image, raw);
        if (s != dng::Status::ok) return s;
        // A trim in the raw frame moves the active area with it.
        for (int i = 0; i < 4; ++i) n.activeArea[i] -= i % 2 == 0 ? raw.originTop : raw.originLeft;
        if (n.activeArea[0] < 0 || n.activeArea[1] < 0 || n.activeArea[2] > n.image.height || n.activeArea[3] > n.image.width)
            return dng::Status::damaged;
        n.rawWidth = n.image.width, n.rawHeight = n.image.height;
    }
    dng::OpcodeContext context{1.0, n.cfa, 0, 0};
    {
        StageTimer timer("Linearization time");
        dng::linearize(n);
        s = dng::applyOpcodeList(n.opcodeList[1], n.image, context);
        if (s != dng::Status::ok) return s;
    }
    {
        StageTimer timer("Interpolate time");
        if (n.cfa) {
            // The pattern's phase follows a trim of the mosaic.
            const int top = context.originTop % n.cfaRows, left = context.originLeft % n.cfaCols;
            if (top > 0 || left > 0) {
                std::vector<uint8_t> shifted(n.cfaColors.size());
                for (int y = 0; y < n.cfaRows; ++y)
                    for (int x = 0; x < n.cfaCols; ++x)
                        shifted[size_t(y * n.cfaCols + x)] =
                            n.cfaColors[size_t(((y + top) % n.cfaRows) * n.cfaCols + (x + left) % n.cfaCols)];
                n.cfaColors = shifted;
            }
            // Room for the decoded image (four floats a pixel), which takes its pages over; not
            // when DefaultScale resizes the plane into a second one, which would then hold it
            // too. Four colours' planes need the four floats anyway.
            const bool resized = n.defaultScale[0] * n.bestQualityScale != 1 || n.defaultScale[1] * n.bestQualityScale != 1;
            rgb.samples.reserve(size_t(n.image.width) * size_t(n.image.height) * (resized && n.colorPlanes < 4 ? 3 : 4));
            if (!dng::demosaic(n.image, n, rgb)) {
                // Not lossy data: LibRaw's loader of it leaks on what this reader does not take.
                byLibRaw = !n.lossyCompressed;
                return n.lossyCompressed ? dng::Status::badFormat : dng::Status::unsupported;
            }
            n.image = {};
        } else {
            rgb = std::move(n.image);
        }
        s = dng::applyOpcodeList(n.opcodeList[2], rgb, context);
        if (s != dng::Status::ok) return s;
    }
    {
        StageTimer timer("Render time");
        dng::ColorModel model;
        if (!dng::colorModel(n, model)) return dng::Status::unsupported;
        dng::renderProPhoto(rgb, n, model, -1.0);
        dng::applyDefaultGeometry(rgb, n, context.originTop, context.originLeft);
    }
    originTop = context.originTop, originLeft = context.originLeft;
    return dng::Status::ok;
}

}  // namespace

namespace {

std::shared_ptr<PlatformImage> render(const std::filesystem::path& path, int& failure) {
    dng::Negative negative;
    dng::Plane3 rgb;
    int originTop = 0, originLeft = 0;
    dng::Status status;
    bool byLibRaw = false;
    try {
        status = develop(path, negative, rgb, originTop, originLeft, byLibRaw);
    } catch (const std::bad_alloc&) {
        status = dng::Status::memory;
    }
    if (byLibRaw) return renderWithLibRaw(path, failure);
    if (status != dng::Status::ok) return fail(errorCode(status), failure);
    const bool turned = exchangesSize(negative.orientation);
    const int64_t W = turned ? rgb.height : rgb.width, H = turned ? rgb.width : rgb.height;
    DNGCropRect crop;
    {
        StageTimer timer("Finding crop rect");
        std::vector<uint8_t> mask;
        {
            StageTimer maskTimer("Transparency mask read time");
            bool damaged = false;
            mask = alignedMask(path, negative, originTop, originLeft, W, H, damaged);
            if (damaged) return fail(errorCode(maskFailure()), failure);
        }
        if (mask.size() == size_t(W) * size_t(H)) {
            crop = GWDNGLoader::findOpaqueCrop(mask.data(), W, H);
            GWLOG(kGWLogLevelDebug, "Crop rect: {{%lld, %lld}, {%lld, %lld}}", (long long)crop.x, (long long)crop.y,
                  (long long)crop.width, (long long)crop.height);
        }
    }
    if (crop.empty()) crop = {0, 0, W, H};

    // Rendered value (exposure and tone applied) -> working curve -> exposure tone taken out;
    // the same for every file.
    static const std::vector<float> lut = [] {
        std::vector<float> table(65537);
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = float(GWDNGLoader::inverseExposureTone(workingEncode(double(i) / 65536.0)));
        return table;
    }();
    auto image = newOutputImage(crop);
    if (!image) return fail(kDNGErrorMemory, failure);
    const int64_t storedW = rgb.width, storedH = rgb.height;
    auto encoded = [&](float v) {
        return uint16_t(std::clamp(int(dng::lookUp(lut.data(), 65536, v) * 65535.0f), 0, 65535));
    };
    parallelFor(size_t(crop.height), [&](size_t y) GW_HOT {
        auto* dst = reinterpret_cast<uint16_t*>(image->row(int64_t(y)));
        // A row of the upright image is a straight line through the stored one.
        int64_t sx, sy, nx, ny;
        storedPosition(negative.orientation, crop.x, crop.y + int64_t(y), storedW, storedH, sx, sy);
        storedPosition(negative.orientation, crop.x + 1, crop.y + int64_t(y), storedW, storedH, nx, ny);
        const ptrdiff_t step = ptrdiff_t(((ny - sy) * storedW + (nx - sx)) * 3);
        const float* px = rgb.row(int(sy)) + size_t(sx) * 3;
        // The working curve is steep near black: the table is interpolated.
        if (step == 3) {  // upright: the row's samples lie one after another, eight at a time
            const int64_t n = crop.width * 3;
            int64_t k = 0;
            for (; k + 8 <= n; k += 8) {
                const grfx::v8::Vec v = dng::lookUp(lut.data(), 65536, grfx::v8::load(px + k));
                const grfx::v8::v8i t = grfx::v8::truncate(v * grfx::v8::Vec(65535.0f)).v;
                const grfx::v8::v8i q = t < 0 ? grfx::v8::Int(0).v : (t > 65535 ? grfx::v8::Int(65535).v : t);
                typedef uint16_t Words __attribute__((vector_size(16)));
                grfx::v8::storeLanes(dst + k, __builtin_convertvector(q, Words));
            }
            for (; k < n; ++k) dst[k] = encoded(px[k]);
            return;
        }
        for (int64_t x = 0; x < crop.width; ++x, px += x < crop.width ? step : 0)
            for (size_t c = 0; c < 3; ++c) dst[x * 3 + c] = encoded(px[c]);
    });
    return image;
}

}  // namespace

std::shared_ptr<PlatformImage> GWDNGLoader::extractDataFromFile(const std::filesystem::path& path, GWError* error) {
    int failure = kDNGErrorUnknown;
    dng::refusal().clear();
    try {
        if (auto image = render(path, failure)) return image;
    } catch (const std::bad_alloc&) {
        fail(kDNGErrorMemory, failure);
    } catch (...) {
        GWLOG(kGWLogLevelDebug, "DNG Unknown Error");
        failure = kDNGErrorUnknown;
    }
    // A file refused as badly formed says what in it the reader refused.
    const std::string why = failure == kDNGErrorBadFormat && !dng::refusal().empty()
                                ? "it is not a DNG file the reader can read: " + dng::refusal()
                                : reason(failure);
    if (failure == kDNGErrorBadFormat && !dng::refusal().empty()) GWLOG(kGWLogLevelDebug, "DNG refused: %s", dng::refusal().c_str());
    if (error) *error = GWError{kGWDNGErrorDomain, failure, "cannot read the DNG photo " + path.filename().string() + ": " + why};
    return nullptr;
}

std::shared_ptr<PlatformImage> GWDNGLoader::embeddedPreview(const ImageSource& source) {
    auto bytes = source.copyEmbeddedPreview(std::numeric_limits<int64_t>::max());
    if (bytes.empty()) return nullptr;
    auto preview = ImageSource::createWithData(std::move(bytes));
    return preview ? preview->createImage() : nullptr;
}

}  // namespace gw
