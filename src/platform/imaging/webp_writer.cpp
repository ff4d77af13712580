/*
 * Compresses 8-bit RGB pixels with libwebp, then wraps the bare stream in a container with its
 * colour profile and metadata. encodeWebP checks the image, picks a lossless or lossy encoder and
 * owns the stream; withChunks only borrows it and returns a copy of the assembled file. An empty
 * vector stands for failure at both levels.
 */
#include "platform/imaging/webp_writer.h"

#include <webp/encode.h>
#include <webp/mux.h>

namespace gw {

namespace {

// The bare stream wrapped with its chunks; empty when the muxer fails.
std::vector<uint8_t> withChunks(const uint8_t* stream, size_t size, const PlatformImage& image,
                                const std::vector<uint8_t>& exif, const std::string& xmp) {
    WebPMux* mux = WebPMuxNew();
    if (!mux) return {};
    WebPData bitstream{stream, size};
    // The 0 means that the mux refers to the stream without copying it, so encodeWebP may free it
    // only after this function returns.
    bool ok = WebPMuxSetImage(mux, &bitstream, 0) == WEBP_MUX_OK;
    auto addChunk = [&](const char* fourcc, const uint8_t* bytes, size_t length) {
        // After one failure the rest are skipped, so a later success cannot hide it; empty blocks
        // add no chunk.
        if (!ok || length == 0) return;
        WebPData chunk{bytes, length};
        ok = WebPMuxSetChunk(mux, fourcc, &chunk, 1) == WEBP_MUX_OK;
    };
    if (image.colorSpace) addChunk("ICCP", image.colorSpace->iccData().data(), image.colorSpace->iccData().size());
    addChunk("EXIF", exif.data(), exif.size());
    addChunk("XMP ", reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size());
    WebPData assembled{};
    ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    std::vector<uint8_t> out;
    if (ok) out.assign(assembled.bytes, assembled.bytes + assembled.size);
    // Both are released whether or not assembly worked; assembled starts zeroed, so there is
    // nothing to free if it was never filled.
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

}  // namespace

std::vector<uint8_t> encodeWebP(const PlatformImage& image, double quality, const std::vector<uint8_t>& exif,
                                const std::string& xmp, std::string& why) {
    const PixelLayout& l = image.layout;
    // WebP's own bound on each side.
    if (!image.pixels || image.width <= 0 || image.height <= 0 || image.width > 16383 || image.height > 16383) {
        why = "no pixels, or larger than 16383 pixels a side";
        return {};
    }
    if (l.model != ColorModel::RGB || l.bytesPerSample != 1 || l.alpha == PixelLayout::Alpha::First || l.inverted) {
        why = "unsupported pixel layout";
        return {};
    }
    const bool alpha = l.alpha == PixelLayout::Alpha::Last;
    const int w = int(image.width), h = int(image.height), stride = int(image.bytesPerRow);
    uint8_t* out = nullptr;
    size_t size = 0;
    if (quality >= 1.0)
        size = alpha ? WebPEncodeLosslessRGBA(image.row(0), w, h, stride, &out)
                     : WebPEncodeLosslessRGB(image.row(0), w, h, stride, &out);
    else {
        // libwebp takes 0 to 100: 0.75 becomes 75, and a negative quality becomes 0.
        const float q = float(quality < 0 ? 0 : quality * 100.0);
        size = alpha ? WebPEncodeRGBA(image.row(0), w, h, stride, q, &out) : WebPEncodeRGB(image.row(0), w, h, stride, q, &out);
    }
    if (size == 0 || !out) {
        WebPFree(out);
        why = "the WebP encoder failed";
        return {};
    }
    std::vector<uint8_t> bytes = withChunks(out, size, image, exif, xmp);
    WebPFree(out);
    if (bytes.empty()) why = "the WebP muxer failed";
    return bytes;
}

}  // namespace gw
