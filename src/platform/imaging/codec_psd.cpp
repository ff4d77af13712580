// Photoshop documents (PSD, and PSB, their large form): the composite image at the end of the
// file, which is the photo as it was last saved; layers are passed over by their section's
// length. Our own reader: the format is a few length-prefixed sections and planes of rows.
// What a file of F bytes declaring P pixels may cost, and where each bound is kept:
//   the sections (colour mode data, image resources, layers and masks): each length within
//     what is left of F before it is passed over (readFile); every resource within its
//     section; only the ICC profile (at most F, then icc_bounds) and the resolution are
//     copied, and a layer section's count, the one field read inside it
//   P: width and height within the format's own limits (30,000, or 300,000 in a PSB) and
//     the decode limit (withinLimit, allocateImage)
//   raw data: every channel's planes must end exactly where F does, before anything is
//     allocated (dataRefusal): P at most F / the bytes of a pixel's stored samples
//   RLE (PackBits) data: the table of row byte counts (2 bytes a row and channel, 4 in a
//     PSB) within F, each row read at least the two bytes per 128 decoded bytes that
//     PackBits needs, and the rows read together within F, all before anything is
//     allocated (dataRefusal): P at most 64 F / the bytes of a pixel's stored samples; a row
//     decodes to exactly its width's bytes, never past them
//   the pixels: the image, up to 16 bytes a pixel (32-bit float RGB with transparency; a
//     CMYK image without a usable profile once more as RGB while it is converted), and
//     where each row read starts (16 bytes a row and channel read:
//     at most 8 F for RLE rows of two bytes, 16 F for raw rows of one) beside it; a row of
//     stored samples a thread
//   time: the table (within F), the rows' bytes (within F) and P's samples, twice more with
//     transparency (whether they were matted, then un-matting them)
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/imaging/codecs.h"
#include "platform/parallel.h"

namespace gw::codecs {
namespace {
namespace psd {  // its own names: the readers may be compiled as one unit

enum Mode : int { kBitmap = 0, kGrayscale = 1, kIndexed = 2, kRGB = 3, kCMYK = 4, kMultichannel = 7, kDuotone = 8, kLab = 9 };

constexpr size_t kHeaderBytes = 26;
constexpr int kMostChannels = 56;

// A big-endian cursor over the file's bytes; a read past the end fails it and gives 0.
struct Cursor {
    Bytes d;
    size_t at = 0;
    bool failed = false;
    bool has(uint64_t n) const { return !failed && at <= d.size() && n <= d.size() - at; }
    uint64_t read(int bytes) {
        if (!has(uint64_t(bytes))) {
            failed = true;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | d[at + size_t(i)];
        at += size_t(bytes);
        return v;
    }
    bool skip(uint64_t n) {
        if (!has(n)) return failed = true, false;
        at += size_t(n);
        return true;
    }
};

struct File {
    bool large = false;  // PSB
    int channels = 0, depth = 0, mode = 0;
    int64_t width = 0, height = 0;
    int colors = 0;            // colour channels of the mode
    bool transparent = false;  // the first channel after the colours is the composite's transparency
    std::vector<uint8_t> icc;
    double dpiWidth = 0, dpiHeight = 0;
    int compression = 0;
    size_t data = 0;  // the image data, after its compression field
    std::string refusal;
    bool unsupported = false;  // refused for a kind of file this reader does not read, not damage
    bool damagedData = false;  // refused for image data other than the header declares

    int channelsRead() const { return colors + (transparent ? 1 : 0); }
    size_t rowBytes() const { return depth == 1 ? size_t((width + 7) / 8) : size_t(width) * size_t(depth / 8); }
};

bool refuse(File& f, std::string why, bool unsupported = false) {
    f.refusal = std::move(why);
    f.unsupported = unsupported;
    return false;
}

const char* modeName(int mode) {
    switch (mode) {
        case kIndexed: return "indexed colour";
        case kMultichannel: return "multichannel";
        case kDuotone: return "duotone";
        case kLab: return "Lab colour";
        default: return nullptr;
    }
}

// The image resources this reader uses: the ICC profile (1039) and the resolution (1005).
// EXIF, IPTC and XMP (1058, 1028, 1060) are read with the rest of the metadata.
void readResources(Bytes section, File& f) {
    Cursor c{section};
    while (c.has(12)) {
        c.skip(4);  // "8BIM" (or an older program's signature)
        const auto id = uint16_t(c.read(2));
        const uint64_t nameBytes = c.read(1);
        c.skip(nameBytes + ((nameBytes + 1) & 1));  // a Pascal string padded to an even length
        const uint64_t size = c.read(4);
        if (!c.has(size)) return;  // the resources that came before stay
        const Bytes body = section.subspan(c.at, size_t(size));
        if (id == 1039) f.icc.assign(body.begin(), body.end());
        if (id == 1005 && size >= 16) {
            // 16.16 fixed point; writers that left the resolution unset store next to nothing.
            Cursor r{body};
            const double width = double(r.read(4)) / 65536.0;
            r.skip(4);
            const double height = double(r.read(4)) / 65536.0;
            if (width >= 1 && height >= 1) f.dpiWidth = width, f.dpiHeight = height;
        }
        c.skip(size + (size & 1));
    }
}

// The least bytes PackBits spends on a row of n bytes: a run of up to 128 in two.
uint64_t leastPackedBytes(size_t n) { return 2 * ((uint64_t(n) + 127) / 128); }

// Why the planes read cannot be in the file's bytes; empty when they can. rowAt, when given,
// receives where each row read starts (channel after channel, row after row) and its bytes.
std::string dataRefusal(const File& f, Bytes d, std::vector<std::pair<uint64_t, uint32_t>>* rowAt) {
    const uint64_t left = d.size() - f.data;
    const size_t rowBytes = f.rowBytes();
    const uint64_t rows = uint64_t(f.channelsRead()) * uint64_t(f.height);
    if (f.compression == 0) {
        // Raw planes, every channel's, are the last bytes of the file: planes that end elsewhere
        // are not the ones the header describes (a width changed would reshuffle the picture).
        const uint64_t stored = uint64_t(f.channels) * uint64_t(f.height) * rowBytes;
        if (stored > left)
            return "its image data needs " + std::to_string(stored) + " bytes, more than the " + std::to_string(left) +
                   " its file holds";
        if (stored != left)
            return "its raw image data of " + std::to_string(stored) + " bytes does not end where its file does, " +
                   std::to_string(left - stored) + " bytes later";
        if (rowAt) {
            rowAt->reserve(size_t(rows));
            for (uint64_t r = 0; r < rows; ++r) rowAt->emplace_back(f.data + r * rowBytes, uint32_t(rowBytes));
        }
        return {};
    }
    // The table lists every channel's rows, the channels not read too.
    const int countBytes = f.large ? 4 : 2;
    const uint64_t table = uint64_t(f.channels) * uint64_t(f.height) * uint64_t(countBytes);
    if (table > left)
        return "its table of compressed rows needs " + std::to_string(table) + " bytes, more than the " +
               std::to_string(left) + " its file holds";
    Cursor counts{d, f.data};
    uint64_t at = f.data + table, end = d.size();
    const uint64_t least = leastPackedBytes(rowBytes);
    if (rowAt) rowAt->reserve(size_t(rows));
    for (uint64_t r = 0; r < rows; ++r) {
        const uint64_t n = counts.read(countBytes);
        if (n < least)
            return "a compressed row of " + std::to_string(n) + " bytes cannot hold " + std::to_string(rowBytes) +
                   " bytes of image data";
        if (n > end - at)
            return "its compressed rows need more bytes than the " + std::to_string(left) + " its file holds";
        if (rowAt) rowAt->emplace_back(at, uint32_t(n));
        at += n;
    }
    return {};
}

bool readFile(Bytes d, File& f) {
    Cursor c{d};
    if (d.size() < kHeaderBytes || !startsWith(d, 0, "8BPS")) return refuse(f, "it is not a Photoshop document");
    c.skip(4);
    const uint64_t version = c.read(2);
    if (version != 1 && version != 2)
        return refuse(f, "its Photoshop format version " + std::to_string(version) + " is not one this program reads",
                      true);
    f.large = version == 2;
    c.skip(6);
    f.channels = int(c.read(2));
    f.height = int64_t(c.read(4));
    f.width = int64_t(c.read(4));
    f.depth = int(c.read(2));
    f.mode = int(c.read(2));
    if (f.channels < 1 || f.channels > kMostChannels)
        return refuse(f, "it declares " + std::to_string(f.channels) + " channels");
    const int64_t largest = f.large ? 300'000 : 30'000;
    if (f.width < 1 || f.height < 1 || f.width > largest || f.height > largest)
        return refuse(f, "its size of " + std::to_string(f.width) + " x " + std::to_string(f.height) +
                             " pixels is outside the format's");
    if (const char* name = modeName(f.mode))
        return refuse(f, std::string("its colour mode, ") + name + ", is not one this program reads", true);
    switch (f.mode) {
        case kBitmap: f.colors = 1; break;
        case kGrayscale: f.colors = 1; break;
        case kRGB: f.colors = 3; break;
        case kCMYK: f.colors = 4; break;
        default: return refuse(f, "its colour mode " + std::to_string(f.mode) + " is unknown");
    }
    const bool depthKnown = f.mode == kBitmap ? f.depth == 1 : f.depth == 8 || f.depth == 16 || f.depth == 32;
    if (!depthKnown) return refuse(f, "its depth of " + std::to_string(f.depth) + " bits is unknown");
    if (f.mode == kCMYK && f.depth == 32)
        return refuse(f, "its 32-bit CMYK samples are not a kind this program reads", true);
    if (f.channels < f.colors) return refuse(f, "it has fewer channels than its colour mode needs");

    const uint64_t modeData = c.read(4);
    if (!c.skip(modeData)) return refuse(f, "its colour mode data is longer than its file");
    const uint64_t resources = c.read(4);
    if (!c.has(resources)) return refuse(f, "its image resources are longer than its file");
    readResources(d.subspan(c.at, size_t(resources)), f);
    c.skip(resources);
    const uint64_t layers = c.read(f.large ? 8 : 4);
    if (!c.has(layers)) return refuse(f, "its layers are longer than its file");
    if (layers >= uint64_t(f.large ? 10 : 6)) {
        // A negative layer count says that the first channel after the colours is the
        // composite's transparency; other extra channels are saved selections.
        Cursor l{d.first(c.at + size_t(layers)), c.at};
        const uint64_t info = l.read(f.large ? 8 : 4);
        const auto count = int16_t(uint16_t(l.read(2)));
        f.transparent = !l.failed && info >= 2 && count < 0 && f.channels > f.colors && f.mode != kBitmap;
    }
    c.skip(layers);
    f.compression = int(c.read(2));
    if (c.failed) return refuse(f, "it ends before its image data");
    f.data = c.at;
    if (f.compression == 2 || f.compression == 3)
        return refuse(f, "its composite image is ZIP-compressed, which this program does not read", true);
    if (f.compression != 0 && f.compression != 1)
        return refuse(f, "its image data's compression " + std::to_string(f.compression) + " is unknown");
    if (auto why = dataRefusal(f, d, nullptr); !why.empty()) {
        f.damagedData = true;
        return refuse(f, why);
    }
    return true;
}

// Decodes one PackBits row into out (its whole length); false when the bytes do not make
// exactly that many, as a damaged row would.
bool unpackRow(const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes) {
    size_t i = 0, o = 0;
    while (o < outBytes && i < inBytes) {
        const auto n = int8_t(in[i++]);
        if (n >= 0) {
            const size_t run = size_t(n) + 1;
            if (run > inBytes - i || run > outBytes - o) return false;
            std::memcpy(out + o, in + i, run);
            i += run, o += run;
        } else if (n != -128) {
            const size_t run = size_t(1 - n);
            if (i >= inBytes || run > outBytes - o) return false;
            std::memset(out + o, in[i++], run);
            o += run;
        }
    }
    return o == outBytes;
}

// Photoshop mattes the composite with white where it is transparent (c = a s + (1 - a) max);
// taken back to the colours themselves, as straight alpha holds them.
template <class T>
bool unmatte(T* px, int colors, double top) {
    const T alpha = px[colors];
    if (alpha <= T(0) || double(alpha) >= top) return true;
    const double a = double(alpha) / top;
    for (int c = 0; c < colors; ++c) {
        const double v = std::clamp((double(px[c]) - (1.0 - a) * top) / a, 0.0, top);
        px[c] = std::is_floating_point_v<T> ? T(v) : T(std::lround(v));
    }
    return true;
}

// Whether a colour is below (1 - a) max, which matting with white cannot give: the file's
// colours are straight (ImageMagick writes them so). Integer samples meet the bound exactly.
template <class T>
bool belowMatte(const T* px, int colors, double top) {
    const double least = top - double(px[colors]) - (std::is_floating_point_v<T> ? 1e-6 : 0.0);
    for (int c = 0; c < colors; ++c)
        if (double(px[c]) < least) return true;
    return false;
}

// Calls fn(pixel, top) on every decoded pixel, rows side by side, until one call returns false.
template <class T, class Fn>
void eachPixelOf(const File& f, PlatformImage& image, double top, const Fn& fn) {
    const size_t n = size_t(f.channelsRead());
    std::atomic<bool> stopped{false};
    parallelFor(size_t(f.height), [&](size_t y) {
        auto* row = reinterpret_cast<T*>(image.row(int64_t(y)));
        for (int64_t x = 0; x < f.width && !stopped.load(std::memory_order_relaxed); ++x)
            if (!fn(row + size_t(x) * n, top)) stopped = true;
    });
}
template <class Fn>
void eachPixel(const File& f, PlatformImage& image, const Fn& fn) {
    if (f.depth == 8) eachPixelOf<uint8_t>(f, image, 255.0, fn);
    else if (f.depth == 16) eachPixelOf<uint16_t>(f, image, 65535.0, fn);
    else eachPixelOf<float>(f, image, 1.0, fn);
}

// The composite's transparency as straight alpha: un-matted unless some colour shows that the
// file was never matted.
void straightenColours(const File& f, PlatformImage& image) {
    std::atomic<bool> straight{false};
    eachPixel(f, image, [&](auto* px, double top) {
        if (!belowMatte(px, f.colors, top)) return true;
        straight = true;
        return false;
    });
    if (!straight) eachPixel(f, image, [&](auto* px, double top) { return unmatte(px, f.colors, top); });
}

// One row of a plane into every n-th sample of out (the depth chosen once a row, so that the
// loops stay simple enough to be vectorised).
void storePlaneRow(const uint8_t* in, int depth, bool invert, int64_t width, int n, uint8_t* out) {
    const size_t w = size_t(width), step = size_t(n);
    switch (depth) {
        case 1:
            for (size_t x = 0; x < w; ++x) out[x * step] = (in[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
            break;
        case 8: {
            const uint8_t flip = invert ? 255 : 0;
            for (size_t x = 0; x < w; ++x) out[x * step] = in[x] ^ flip;
            break;
        }
        case 16: {
            const uint16_t flip = invert ? 65535 : 0;
            auto* o = reinterpret_cast<uint16_t*>(out);
            for (size_t x = 0; x < w; ++x) o[x * step] = uint16_t(in[2 * x] << 8 | in[2 * x + 1]) ^ flip;
            break;
        }
        default: {
            auto* o = reinterpret_cast<float*>(out);
            for (size_t x = 0; x < w; ++x) {
                const uint32_t bits = uint32_t(in[4 * x]) << 24 | uint32_t(in[4 * x + 1]) << 16 |
                                      uint32_t(in[4 * x + 2]) << 8 | in[4 * x + 3];
                float v;
                std::memcpy(&v, &bits, 4);
                if (!std::isfinite(v)) v = std::isnan(v) ? 0.0f : v > 0 ? 1.0f : 0.0f;
                o[x * step] = v;
            }
        }
    }
}

bool decodeRows(const File& f, Bytes d, PlatformImage& image) {
    std::vector<std::pair<uint64_t, uint32_t>> rowAt;
    if (!dataRefusal(f, d, &rowAt).empty()) return false;
    const int n = f.channelsRead();
    const size_t rowBytes = f.rowBytes();
    const bool cmyk = f.mode == kCMYK;
    const int layoutBytes = image.layout.bytesPerSample;  // a sample's bytes: channel ch starts ch of them in
    std::atomic<bool> damaged{false};
    parallelForRange(
        size_t(f.height),
        [&](size_t first, size_t last) {
            std::vector<uint8_t> scratch(f.compression == 1 ? rowBytes : 0);
            for (size_t y = first; y < last && !damaged; ++y) {
                uint8_t* out = image.row(int64_t(y));
                for (int ch = 0; ch < n; ++ch) {
                    const auto [at, bytes] = rowAt[size_t(ch) * size_t(f.height) + y];
                    const uint8_t* in = d.data() + at;
                    if (f.compression == 1) {
                        if (!unpackRow(in, bytes, scratch.data(), rowBytes)) {
                            damaged = true;
                            return;
                        }
                        in = scratch.data();
                    }
                    // PSD keeps CMYK as 0 for full ink; the platform's CMYK is ink.
                    const bool invert = cmyk && ch < f.colors;
                    storePlaneRow(in, f.depth, invert, f.width, n, out + size_t(ch) * size_t(layoutBytes));
                }
            }
        },
        16);
    if (damaged) return false;
    if (f.transparent && !cmyk) straightenColours(f, image);
    return true;
}

// 32-bit samples are linear light by the format's convention: they come in through a linear
// profile (of sRGB's primaries), not the one the document names.
std::shared_ptr<const ColorProfile> linearLight(ColorModel model) {
    return model == ColorModel::Monochrome ? ColorProfile::linearGray() : ColorProfile::linearRGB(ColorProfile::kRec709);
}

}  // namespace psd
}  // namespace

bool readPSDHeader(Bytes data, Header& header) {
    using namespace psd;
    File f;
    if (!readFile(data, f)) {
        header.refusal = f.refusal;
        header.unsupported = f.unsupported;
        header.damagedData = f.damagedData;
        return false;
    }
    header.width = f.width;
    header.height = f.height;
    header.depth = f.depth;
    header.model = f.mode == kRGB ? ColorModel::RGB : f.mode == kCMYK ? ColorModel::CMYK : ColorModel::Monochrome;
    header.hasAlpha = f.transparent;
    header.isFloat = f.depth == 32;
    if (f.depth == 32) header.icc = linearLight(header.model)->iccData();
    else if (f.mode != kBitmap) header.icc = std::move(f.icc);
    header.dpiWidth = f.dpiWidth;
    header.dpiHeight = f.dpiHeight;
    return true;
}

std::shared_ptr<PlatformImage> decodePSD(Bytes data, int64_t maxPixels, std::string& why) {
    using namespace psd;
    File f;
    if (!readFile(data, f)) {
        why = f.refusal;
        return nullptr;
    }
    PixelLayout layout;
    layout.model = f.mode == kRGB ? ColorModel::RGB : f.mode == kCMYK ? ColorModel::CMYK : ColorModel::Monochrome;
    layout.bytesPerSample = f.depth == 1 ? 1 : f.depth / 8;
    layout.alpha = f.transparent ? PixelLayout::Alpha::Last : PixelLayout::Alpha::None;
    auto image = std::make_shared<PlatformImage>();
    if (!allocateImage(*image, f.width, f.height, layout.bytesPerSample * 8, layout,
                       f.transparent ? kAlphaInfoLast : kAlphaInfoNone, maxPixels)) {
        why = "image too large";
        return nullptr;
    }
    if (!decodeRows(f, data, *image)) {
        why = "damaged Photoshop image data";
        return nullptr;
    }
    if (f.depth == 32) image->colorSpace = linearLight(layout.model);
    else if (f.mode != kBitmap) image->colorSpace = embeddedProfile(std::move(f.icc), layout.model);
    if (layout.model == ColorModel::CMYK && !image->colorSpace) convertCMYKToRGB(*image);
    return image;
}

}  // namespace gw::codecs
