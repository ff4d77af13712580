// HEIF and AVIF through libheif. What a file of F bytes whose header (the primary item's
// ispe) gives P pixels may cost, and where each bound is kept:
//   the boxes: libheif parses every item once for all the steps of a decode (the last file
//     parsed is kept with a copy of its F bytes: parsed()), our own walk before each step;
//     at most kMostHEIFItems (1024) items, so the parse stays within F and a few hundred
//     bytes an item (heifRefusal, heif_items.cpp)
//   derived images (iden, grid, overlay): chains of at most kMostHEIFDerivations (4) links
//     and no loops, so libheif's recursion, a call a link, stays a few calls deep
//   a grid's or overlay's canvas, which libheif allocates at its own word: exactly its
//     header's size and within the pixel limit; a grid's tiles are rows x columns pictures
//     of one size covering it; an overlay's pictures lie inside it (libheif reads past a
//     picture placed partly outside)
//   coded pictures: the size in HEVC's sequence parameter set or AV1's sequence header, read
//     before decoding, is at most 64 pixels a side (a coding block) more than the picture's
//     ispe; the decoded picture must then be the header's size (decodeHEIF)
//   -> memory: a tile's decoder planes (1.5 to 6 bytes a pixel) in turn, the composed planes
//     (up to 6 a pixel of P), their RGB conversion (3 to 8) and our image (3 to 8): about
//     20 bytes a pixel of P at the most, beside F and the parse's copy of it; the decode's
//     memory check weighs P, which these bounds keep honest
//   -> time: parsing linear in F and the items; decoding linear in the coded pixels, which
//     are within P and the 64-pixel margins
//   metadata: exiv2 does not read HEIF here (metadata_exiv2.cpp)
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/imaging/codecs.h"
#include "platform/imaging/heif_library.h"

namespace gw::codecs {
namespace {

// A file as libheif parsed it, on its own copy of the bytes.
struct Context {
    explicit Context(const HeifLibrary& library) : heif(library), ctx(heif.heif_context_alloc()) {}
    const HeifLibrary& heif;
    std::vector<uint8_t> bytes;
    heif_context* ctx;
    heif_image_handle* handle = nullptr;
    std::mutex decoding;  // libheif's decodes of one handle are not safe from two threads
    ~Context() {
        if (handle) heif.heif_image_handle_release(handle);
        heif.heif_context_free(ctx);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    std::vector<uint8_t> icc() const {
        std::vector<uint8_t> bytes;
        heif_color_profile_type type = heif.heif_image_handle_get_color_profile_type(handle);
        if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return bytes;
        bytes.resize(heif.heif_image_handle_get_raw_color_profile_size(handle));
        if (bytes.empty() || heif.heif_image_handle_get_raw_color_profile(handle, bytes.data()).code != heif_error_Ok)
            bytes.clear();
        return bytes;
    }
};

std::mutex gParsedLock;
std::shared_ptr<Context> gParsed;  // the last file parsed
std::atomic<size_t> gParses{0};

// The file parsed, the last one again when these are its bytes; null when libheif cannot
// read it.
std::shared_ptr<Context> parsed(const HeifLibrary& heif, Bytes data) {
    {
        std::lock_guard guard(gParsedLock);
        if (gParsed && gParsed->bytes.size() == data.size() &&
            std::equal(data.begin(), data.end(), gParsed->bytes.begin()))
            return gParsed;
    }
    auto c = std::make_shared<Context>(heif);
    if (!c->ctx) return nullptr;
    c->bytes.assign(data.begin(), data.end());
    ++gParses;
    if (heif.heif_context_read_from_memory_without_copy(c->ctx, c->bytes.data(), c->bytes.size(), nullptr).code !=
            heif_error_Ok ||
        heif.heif_context_get_primary_image_handle(c->ctx, &c->handle).code != heif_error_Ok)
        return nullptr;
    std::lock_guard guard(gParsedLock);
    gParsed = c;
    return c;
}

}  // namespace

size_t heifParseCount() { return gParses.load(); }

void forgetParsedHEIF() {
    std::lock_guard guard(gParsedLock);
    gParsed.reset();
}

bool readHEIFHeader(Bytes data, Header& header) {
    if (!heifRefusal(data, ImageSource::maxPixelCount()).empty()) return false;
    const HeifLibrary* library = heifLibrary(&header.refusal);
    if (!library) return false;
    const HeifLibrary& heif = *library;
    const auto file = parsed(heif, data);
    if (!file) return false;
    const Context& c = *file;
    header.width = heif.heif_image_handle_get_width(c.handle);
    header.height = heif.heif_image_handle_get_height(c.handle);
    header.hasAlpha = heif.heif_image_handle_has_alpha_channel(c.handle);
    int bits = heif.heif_image_handle_get_luma_bits_per_pixel(c.handle);
    header.depth = bits > 0 ? bits : 8;
    header.model = ColorModel::RGB;
    header.icc = c.icc();
    return true;
}

std::shared_ptr<PlatformImage> decodeHEIF(Bytes data, int64_t maxPixels, std::string& why) {
    if (why = heifRefusal(data, maxPixels); !why.empty()) return nullptr;
    const HeifLibrary* library = heifLibrary(&why);
    if (!library) return nullptr;
    const HeifLibrary& heif = *library;
    const auto file = parsed(heif, data);
    if (!file) {
        why = "not a HEIF file";
        return nullptr;
    }
    Context& c = *file;
    int64_t width = heif.heif_image_handle_get_width(c.handle), height = heif.heif_image_handle_get_height(c.handle);
    if (!withinLimit(width, height, maxPixels)) {
        why = "image too large";
        return nullptr;
    }
    bool alpha = heif.heif_image_handle_has_alpha_channel(c.handle);
    int bits = heif.heif_image_handle_get_luma_bits_per_pixel(c.handle);
    bool deep = bits > 8;
    heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                              : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* decoded = nullptr;
    // The container's rotation and mirroring are applied here.
    std::unique_lock decoding(c.decoding);
    if (heif.heif_decode_image(c.handle, &decoded, heif_colorspace_RGB, chroma, nullptr).code != heif_error_Ok || !decoded) {
        why = "damaged HEIF data";
        return nullptr;
    }
    struct Release {
        decltype(HeifLibrary::heif_image_release) release;
        heif_image* p;
        ~Release() { release(p); }
    } release{heif.heif_image_release, decoded};
    decoding.unlock();
    // A picture coded a little larger than its header (within a coding block) comes out at
    // another size than the properties give: not this photo.
    if (heif.heif_image_get_width(decoded, heif_channel_interleaved) != width ||
        heif.heif_image_get_height(decoded, heif_channel_interleaved) != height) {
        why = "its HEIF picture decodes to " + std::to_string(heif.heif_image_get_width(decoded, heif_channel_interleaved)) +
              " x " + std::to_string(heif.heif_image_get_height(decoded, heif_channel_interleaved)) +
              " pixels where its header gives " + std::to_string(width) + " x " + std::to_string(height);
        return nullptr;
    }
    int stride = 0;
    const uint8_t* plane = heif.heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    int storedBits = heif.heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved);
    auto image = std::make_shared<PlatformImage>();
    PixelLayout layout;
    layout.bytesPerSample = deep ? 2 : 1;
    layout.alpha = alpha ? PixelLayout::Alpha::Last : PixelLayout::Alpha::None;
    if (!plane || !allocateImage(*image, width, height, deep ? 16 : 8, layout, alpha ? kAlphaInfoLast : kAlphaInfoNone,
                                 maxPixels)) {
        why = "image too large";
        return nullptr;
    }
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* src = plane + size_t(y) * size_t(stride);
        std::memcpy(image->row(y), src, image->bytesPerRow);
        if (deep && storedBits > 8 && storedBits < 16) {
            // 10 or 12 bits to the full 16-bit range.
            auto* row = reinterpret_cast<uint16_t*>(image->row(y));
            uint32_t maxValue = (1u << storedBits) - 1;
            for (size_t i = 0; i < size_t(width) * layout.channels(); ++i)
                row[i] = uint16_t((uint32_t(std::min<uint32_t>(row[i], maxValue)) * 65535u + maxValue / 2) / maxValue);
        }
    }
    image->colorSpace = embeddedProfile(c.icc(), ColorModel::RGB);
    return image;
}

}  // namespace gw::codecs
