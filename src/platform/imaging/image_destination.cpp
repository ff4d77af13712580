/*
 * Writes a bitmap as a complete file in memory in one of six formats, described by one small
 * table. encode settles quality and bit depth, has prepared bring the pixels into the gray or RGB
 * form the encoders take, and hands them to the encoder of the type. Metadata takes one of two
 * roads: WebP, HEIC and JPEG 2000 encoders are given the Exif and XMP blocks, while JPEG, TIFF and
 * PNG files are finished first and then have it merged into their bytes. Failures come back as one
 * kind of error that names the type and the reason.
 */
#include "platform/imaging/image_destination.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/imaging/codecs.h"
#include "platform/imaging/heif_writer.h"
#include "platform/imaging/image_argb.h"
#include "platform/imaging/jp2_writer.h"
#include "platform/imaging/jpeg_writer.h"
#include "platform/imaging/png_writer.h"
#include "platform/imaging/tiff_writer.h"
#include "platform/imaging/webp_writer.h"

namespace gw {
namespace {

// One row of the type table. The order of the rows is the order typeIdentifiers gives, and
// maximumDepth is in bits per sample.
struct TypeEntry {
    const char* type;
    const char* extension;
    const char* name;
    int maximumDepth;
};

// type identifier       extension  name         most bits
constexpr TypeEntry kTypes[] = {
    {ImageType::kJPEG,     "jpg",  "JPEG",      8},
    {ImageType::kTIFF,     "tiff", "TIFF",      16},
    {ImageType::kPNG,      "png",  "PNG",       16},
    {ImageType::kWebP,     "webp", "WebP",      8},
    {ImageType::kHEIC,     "heic", "HEIC",      8},
    {ImageType::kJPEG2000, "jp2",  "JPEG 2000", 16},
};

// The pointer leads into the constant table, so it stays valid for the whole run. It is null for
// an unknown type, and the callers then fall back to the identifier itself or to 8 bits.
const TypeEntry* entryFor(const std::string& type) {
    for (const auto& e : kTypes)
        if (type == e.type) return &e;
    return nullptr;
}

// Also taken when the property is present but is not a finite number.
constexpr double kDefaultQuality = 0.85;

GWError encodeError(const std::string& type, const std::string& why) {
    return GWError{kGWImageDestinationErrorDomain, 1, "cannot encode " + type + ": " + why};
}

// Scales one sample between 8 and 16 bits, rounding.
inline uint16_t widen(uint8_t v) { return uint16_t(v * 257u); }
// Adding half the divisor rounds to nearest: 128 gives 65407 / 65535 = 0 and 129 gives 65662 /
// 65535 = 1. The largest sum, 65535 x 255 + 32767, still fits 32 bits.
inline uint8_t narrow(uint16_t v) { return uint8_t((uint32_t(v) * 255u + 32767u) / 65535u); }

// The bitmap in the form the encoders take: gray or RGB, samples of bits, alpha last (or
// dropped). Returns image itself when it already has that form.
std::shared_ptr<const PlatformImage> prepared(const std::shared_ptr<const PlatformImage>& image, int bits,
                                              bool keepAlpha, bool keepGray) {
    const PixelLayout& l = image->layout;
    const bool alpha = keepAlpha && l.alpha != PixelLayout::Alpha::None;
    // Gray stays gray only when the caller allows it; every other model, CMYK included, ends as
    // RGB.
    const ColorModel model = keepGray && l.model == ColorModel::Monochrome ? ColorModel::Monochrome : ColorModel::RGB;
    PixelLayout target{model, bits / 8, alpha ? PixelLayout::Alpha::Last : PixelLayout::Alpha::None};
    if (l == target) return image;
    auto out = std::make_shared<PlatformImage>();
    out->width = image->width, out->height = image->height, out->bitsPerComponent = bits, out->layout = target;
    out->alphaInfo = alpha ? kAlphaInfoLast : kAlphaInfoNone;
    // A profile describes samples of one colour model, so it is dropped when gray or CMYK becomes
    // RGB.
    out->colorSpace = model == l.model ? image->colorSpace : nullptr;
    // The direct copy below can change the sample size, move alpha to the end or drop it, but
    // cannot convert colours, so the model has to stay the same and the samples have to be plain
    // integers.
    const bool simple = (l.model == ColorModel::RGB || l.model == ColorModel::Monochrome) && l.model == model &&
                        (l.bytesPerSample == 1 || l.bytesPerSample == 2) && !l.inverted && !l.alphaPremultiplied;
    if (!simple) {
        // Rare forms (float, CMYK, premultiplied, gray to RGB) go through float pixels.
        auto argb = argbFromImage(*image);
        if (!argb) return nullptr;
        PlatformImage like;
        // imageFromARGB takes its sample size, alpha place and profile from this empty pattern
        // image.
        like.bitsPerComponent = bits, like.layout = target, like.alphaInfo = out->alphaInfo;
        like.colorSpace = l.model == model ? image->colorSpace : nullptr;
        return imageFromARGB(argb.get(), image->width, image->height, like);
    }
    out->bytesPerRow = size_t(out->width) * target.bytesPerPixel();
    if (!out->allocate()) return nullptr;
    const int colors = l.colorChannels(), inChannels = l.channels(), outChannels = target.channels();
    const int inColor0 = l.alpha == PixelLayout::Alpha::First ? 1 : 0;
    const int inAlpha = l.alpha == PixelLayout::Alpha::First ? 0 : l.alpha == PixelLayout::Alpha::Last ? colors : -1;
    for (int64_t y = 0; y < image->height; ++y) {
        const uint8_t* in = image->row(y);
        uint8_t* o = out->row(y);
        for (int64_t x = 0; x < image->width; ++x) {
            for (int c = 0; c < outChannels; ++c) {
                // The output has the colours first and alpha after them. For alpha-first RGB
                // input, outputs 0, 1, 2 come from samples 1, 2, 3 and output 3 from sample 0.
                // Without alpha in the output, c stays below colors and an inAlpha of -1 is not
                // used.
                const int from = c < colors ? inColor0 + c : inAlpha;
                const size_t i = size_t(x) * size_t(inChannels) + size_t(from), j = size_t(x) * size_t(outChannels) + size_t(c);
                // Both widths are worked out for each sample and one is stored, so a single loop
                // covers widening, narrowing and plain reordering.
                uint16_t v16 = 0;
                uint8_t v8 = 0;
                if (l.bytesPerSample == 2) {
                    std::memcpy(&v16, in + i * 2, 2);
                    v8 = narrow(v16);
                } else {
                    v8 = in[i];
                    v16 = widen(v8);
                }
                if (bits == 16)
                    std::memcpy(o + j * 2, &v16, 2);
                else
                    o[j] = v8;
            }
        }
    }
    return out;
}

// The answer is 8 or 16, the two sizes prepared can build. A 12-bit or 32-bit image becomes 16
// where the type stores 16 bits and 8 where it does not; a "Depth" of 0 gives 8.
int depthFor(const PlatformImage& image, const Value& properties, int maximum) {
    int depth = properties.contains("Depth") ? int(properties["Depth"].toInt()) : image.bitsPerComponent;
    return depth > 8 && maximum >= 16 ? 16 : 8;
}

// The value has to fit a 16-bit TIFF field: 65536 would wrap to 0. Anything outside 1..65535, or
// not a number, becomes 1, which is TIFF's code for no compression.
uint16_t tiffCompression(const Value& properties) {
    const Value& c = properties["{TIFF}"][ImageDestinationProperty::kCompression];
    return c.isNumber() && c.toInt() > 0 && c.toInt() < 65536 ? uint16_t(c.toInt()) : uint16_t(1);
}

}  // namespace

// Filtered through canWriteType, so HEIC is listed only where canEncodeHEIF finds an encoder.
std::vector<std::string> ImageDestination::typeIdentifiers() {
    std::vector<std::string> types;
    for (const auto& e : kTypes)
        if (canWriteType(e.type)) types.emplace_back(e.type);
    return types;
}

bool ImageDestination::canWriteType(const std::string& type) {
    if (type == ImageType::kHEIC) return canEncodeHEIF();
    return type == ImageType::kJPEG || type == ImageType::kTIFF || type == ImageType::kPNG || type == ImageType::kWebP ||
           type == ImageType::kJPEG2000;
}

std::string ImageDestination::preferredFilenameExtension(const std::string& type) {
    const TypeEntry* e = entryFor(type);
    return e ? e->extension : type;
}

std::string ImageDestination::localizedTypeName(const std::string& type) {
    const TypeEntry* e = entryFor(type);
    return e ? e->name : type;
}

int ImageDestination::maximumDepth(const std::string& type) {
    const TypeEntry* e = entryFor(type);
    return e ? e->maximumDepth : 8;
}

Result<ValueData> ImageDestination::encode(const PlatformImage& image, const std::string& type, const Value& properties) {
    if (!canWriteType(type)) return encodeError(type, "no encoder for this type");
    if (!image.pixels || image.width <= 0 || image.height <= 0) return encodeError(type, "no pixels");
    const Value& q = properties[ImageDestinationProperty::kLossyCompressionQuality];
    // The finite test comes before the clamp because std::clamp would let a NaN through.
    const double quality = q.isNumber() && std::isfinite(q.toDouble()) ? std::clamp(q.toDouble(), 0.0, 1.0) : kDefaultQuality;
    const int bits = depthFor(image, properties, maximumDepth(type));
    // Borrowed: the caller's image outlives this call.
    std::shared_ptr<const PlatformImage> source(&image, [](const PlatformImage*) {});
    const bool jpeg = type == ImageType::kJPEG, tiff = type == ImageType::kTIFF, png = type == ImageType::kPNG;
    const bool jp2 = type == ImageType::kJPEG2000;
    // JPEG and HEIC are written without alpha. WebP and HEIC are given RGB even for a gray bitmap,
    // which also drops a gray profile.
    auto pixels = prepared(source, bits, !jpeg && type != ImageType::kHEIC, jpeg || tiff || png || jp2);
    if (!pixels) return encodeError(type, "out of memory");
    // The profile goes in as a bare pointer. It is either null or the one the caller's image
    // holds, so it stays valid after pixels is released below.
    codecs::WrittenMetadata metadata{properties, image.width, image.height, pixels->colorSpace.get()};
    std::string why;
    ValueData bytes;
    if (jpeg)
        bytes = encodeJPEG(*pixels, int(std::lround(quality * 100.0)), why);
    else if (tiff)
        bytes = encodeTIFF(*pixels, tiffCompression(properties), why);
    else if (png)
        bytes = encodePNG(*pixels, why);
    else if (type == ImageType::kWebP)
        bytes = encodeWebP(*pixels, quality, codecs::exifBlock(metadata), codecs::xmpPacket(metadata), why);
    else if (jp2)
        bytes = encodeJP2(*pixels, quality, codecs::exifBlock(metadata), codecs::xmpPacket(metadata), why);
    else
        bytes = encodeHEIF(*pixels, quality, codecs::exifBlock(metadata), codecs::xmpPacket(metadata), why);
    // Frees a converted copy of the bitmap before the metadata step works on the file. When
    // prepared returned the source itself, nothing is freed, as the borrowed pointer's deleter
    // does nothing.
    pixels.reset();
    if (bytes.empty()) return encodeError(type, why);
    // WebP, HEIC and JPEG 2000 carry their metadata from the encoder (exiv2 mislabels WebP's ICC chunk).
    if ((jpeg || tiff || png) && !codecs::writeMetadata(bytes, metadata, why)) return encodeError(type, why);
    return bytes;
}

}  // namespace gw
