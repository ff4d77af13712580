#include <libheif/heif.h>

#include <cstring>

#include "platform/imaging/codecs.h"

namespace gw::codecs {
namespace {

struct Context {
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    ~Context() {
        if (handle) heif_image_handle_release(handle);
        heif_context_free(ctx);
    }
    bool open(Bytes data) {
        if (!ctx) return false;
        if (heif_context_read_from_memory_without_copy(ctx, data.data(), data.size(), nullptr).code != heif_error_Ok)
            return false;
        return heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok;
    }
    std::vector<uint8_t> icc() const {
        std::vector<uint8_t> bytes;
        heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
        if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return bytes;
        bytes.resize(heif_image_handle_get_raw_color_profile_size(handle));
        if (bytes.empty() || heif_image_handle_get_raw_color_profile(handle, bytes.data()).code != heif_error_Ok)
            bytes.clear();
        return bytes;
    }
};

}  // namespace

bool readHEIFHeader(Bytes data, Header& header) {
    Context c;
    if (!c.open(data)) return false;
    header.width = heif_image_handle_get_width(c.handle);
    header.height = heif_image_handle_get_height(c.handle);
    header.hasAlpha = heif_image_handle_has_alpha_channel(c.handle);
    int bits = heif_image_handle_get_luma_bits_per_pixel(c.handle);
    header.depth = bits > 0 ? bits : 8;
    header.model = ColorModel::RGB;
    header.icc = c.icc();
    return true;
}

std::shared_ptr<PlatformImage> decodeHEIF(Bytes data, int64_t maxPixels, std::string& why) {
    Context c;
    if (!c.open(data)) {
        why = "not a HEIF file";
        return nullptr;
    }
    int64_t width = heif_image_handle_get_width(c.handle), height = heif_image_handle_get_height(c.handle);
    if (!withinLimit(width, height, maxPixels)) {
        why = "image too large";
        return nullptr;
    }
    bool alpha = heif_image_handle_has_alpha_channel(c.handle);
    int bits = heif_image_handle_get_luma_bits_per_pixel(c.handle);
    bool deep = bits > 8;
    heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                              : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* decoded = nullptr;
    // The container's rotation and mirroring are applied here.
    if (heif_decode_image(c.handle, &decoded, heif_colorspace_RGB, chroma, nullptr).code != heif_error_Ok || !decoded) {
        why = "damaged HEIF data";
        return nullptr;
    }
    struct Release {
        heif_image* p;
        ~Release() { heif_image_release(p); }
    } release{decoded};
    width = heif_image_get_width(decoded, heif_channel_interleaved);
    height = heif_image_get_height(decoded, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    int storedBits = heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved);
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
