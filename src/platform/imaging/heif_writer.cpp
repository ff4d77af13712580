/*
 * Copies a platform image into a libheif image, encodes it as HEVC and collects the finished
 * stream in a byte vector. Unsuitable input and a missing library or encoder are turned away
 * before any libheif object exists. After that, a Context owns the libheif objects, and each
 * checked step returns an empty vector with the reason in why.
 */
#include "platform/imaging/heif_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/imaging/heif_library.h"

namespace gw {
namespace {

// Owns the libheif objects of one encode, so an early return frees exactly what had been made.
// Pointers still null are skipped.
struct Context {
    explicit Context(const HeifLibrary& library) : heif(library), ctx(heif.heif_context_alloc()) {}
    // Must stay declared before ctx: members initialize in declaration order, and ctx is allocated
    // through this reference.
    const HeifLibrary& heif;
    heif_context* ctx;
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_image_handle* handle = nullptr;
    ~Context() {
        if (handle) heif.heif_image_handle_release(handle);
        if (image) heif.heif_image_release(image);
        if (encoder) heif.heif_encoder_release(encoder);
        heif.heif_context_free(ctx);
    }
};

// Write callback for libheif: userdata is the output vector, and each block is copied onto its
// end, so the stream may arrive in several pieces.
heif_error appendBytes(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<std::vector<uint8_t>*>(userdata);
    const auto* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Returns true on an error and copies its message into why; on success why is left as it was.
bool failed(const heif_error& e, std::string& why) {
    if (e.code == heif_error_Ok) return false;
    why = e.message ? e.message : "libheif error";
    return true;
}

}  // namespace

bool canEncodeHEIF() {
    const HeifLibrary* heif = heifLibrary();
    return heif && heif->heif_have_encoder_for_format(heif_compression_HEVC) != 0;
}

std::vector<uint8_t> encodeHEIF(const PlatformImage& image, double quality, const std::vector<uint8_t>& exif,
                                const std::string& xmp, std::string& why) {
    const PixelLayout& l = image.layout;
    // Bounding both sides here also keeps the later narrowing to int lossless.
    if (!image.pixels || image.width <= 0 || image.height <= 0 || image.width > 65535 || image.height > 65535) {
        why = "no pixels";
        return {};
    }
    if (l.model != ColorModel::RGB || l.bytesPerSample != 1 || l.alpha == PixelLayout::Alpha::First || l.inverted) {
        why = "unsupported pixel layout";
        return {};
    }
    const HeifLibrary* library = heifLibrary(&why);
    if (!library) return {};
    // Checked after the library itself, because canEncodeHEIF() drops the load error and would
    // hide it behind this message.
    if (!canEncodeHEIF()) {
        why = "no HEVC encoder";
        return {};
    }
    const HeifLibrary& heif = *library;
    Context c(heif);
    const bool alpha = l.alpha == PixelLayout::Alpha::Last;
    const int w = int(image.width), h = int(image.height);
    if (failed(heif.heif_image_create(w, h, heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                 &c.image),
               why) ||
        failed(heif.heif_image_add_plane(c.image, heif_channel_interleaved, w, h, 8), why))
        return {};
    int stride = 0;
    uint8_t* plane = heif.heif_image_get_plane(c.image, heif_channel_interleaved, &stride);
    const size_t rowBytes = size_t(w) * l.bytesPerPixel();
    // Copied row by row because the plane's stride is chosen by libheif and may exceed rowBytes.
    for (int64_t y = 0; y < image.height; ++y) std::memcpy(plane + size_t(y) * size_t(stride), image.row(y), rowBytes);
    if (image.colorSpace && !image.colorSpace->iccData().empty()) {
        const auto& icc = image.colorSpace->iccData();
        if (failed(heif.heif_image_set_raw_color_profile(c.image, "prof", icc.data(), icc.size()), why)) return {};
    }
    if (failed(heif.heif_context_get_encoder_for_format(c.ctx, heif_compression_HEVC, &c.encoder), why)) return {};
    // Maps 0..1 to libheif's 0..100 scale: 0.5 gives 50, and 1.7 is clamped to 1.0 and gives 100.
    heif.heif_encoder_set_lossy_quality(c.encoder, int(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0)));
    if (failed(heif.heif_context_encode_image(c.ctx, c.image, c.encoder, nullptr, &c.handle), why)) return {};
    // Metadata attaches to the handle that encoding returned, so it has to come after the encode
    // and before the write.
    if (!exif.empty() && failed(heif.heif_context_add_exif_metadata(c.ctx, c.handle, exif.data(), int(exif.size())), why))
        return {};
    if (!xmp.empty() && failed(heif.heif_context_add_XMP_metadata(c.ctx, c.handle, xmp.data(), int(xmp.size())), why))
        return {};
    std::vector<uint8_t> out;
    heif_writer writer{1, appendBytes};
    if (failed(heif.heif_context_write(c.ctx, &writer, &out), why)) return {};
    return out;
}

}  // namespace gw
