/*
 * Turns one JPEG XL codestream into floats by driving libjxl's event loop. jxlLibrary supplies the
 * table of library functions, and without it decoding fails at once. decodeJPEGXL creates a
 * decoder whose allocations go through budgetAlloc and budgetFree, hands it the whole input, then
 * answers its events: the basic info fixes size, channels and scale, the buffer request sizes the
 * samples, and the full image ends the loop. The later steps rely on what the basic info step
 * stored.
 */
#include "image/raw/DNGJPEGXL.h"

#include <jxl/decode.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/late_library.h"

namespace gw::dng {

namespace {

// libjxl, opened the first time a DNG tile needs it (platform/late_library.h).
#define GW_JXL_FUNCTIONS(X)                                                                                 \
    X(JxlDecoderCreate) X(JxlDecoderDestroy) X(JxlDecoderSubscribeEvents) X(JxlDecoderSetInput)            \
    X(JxlDecoderCloseInput) X(JxlDecoderProcessInput) X(JxlDecoderGetBasicInfo)                             \
    X(JxlDecoderImageOutBufferSize) X(JxlDecoderSetImageOutBuffer)

struct JxlLibrary {
    GW_JXL_FUNCTIONS(GW_LATE_FUNCTION)
};

const JxlLibrary* jxlLibrary() {
    return lateTable<JxlLibrary>(GW_LIBJXL_SONAME,
                                 [](LateLibrary& library, JxlLibrary& table) { return GW_JXL_FUNCTIONS(GW_LATE_BIND) true; });
}

// libjxl's allocations, held within a budget: a codestream's frames and layers may ask for
// more than the tile they decode to.
struct Budget {
    // Bytes still to be given out; a block's size prefix is not charged.
    size_t left;
};

// Returns null, with the budget unchanged, when the request exceeds what is left or malloc fails.
// The size is kept in front of the block because budgetFree gets only the address; the prefix is a
// whole max_align_t so that the address handed out stays aligned.
void* budgetAlloc(void* opaque, size_t size) {
    auto* budget = static_cast<Budget*>(opaque);
    if (size > budget->left) return nullptr;
    void* p = std::malloc(size + sizeof(std::max_align_t));
    if (!p) return nullptr;
    budget->left -= size;
    std::memcpy(p, &size, sizeof(size));
    return static_cast<char*>(p) + sizeof(std::max_align_t);
}

void budgetFree(void* opaque, void* address) {
    if (!address) return;
    void* p = static_cast<char*>(address) - sizeof(std::max_align_t);
    size_t size;
    std::memcpy(&size, p, sizeof(size));
    static_cast<Budget*>(opaque)->left += size;
    std::free(p);
}

}  // namespace

bool decodeJPEGXL(const uint8_t* data, size_t size, JPEGXLTile& out, uint32_t maxWidth, uint32_t maxHeight) {
    const JxlLibrary* library = jxlLibrary();
    if (!library) return false;
    const JxlLibrary& jxl = *library;
    struct Free {
        decltype(JxlLibrary::JxlDecoderDestroy) destroy;
        void operator()(JxlDecoder* d) const { destroy(d); }
    };
    // Forty floats a pixel of the largest tile allowed, and room for the decoder's own state.
    Budget budget{size_t(maxWidth) * size_t(maxHeight) * 160 + (size_t(16) << 20)};
    // The decoder is declared after the budget, so it is destroyed first and can still give its
    // memory back through budgetFree. For a limit of 256 x 256 the budget is 10 MiB plus 16 MiB.
    const JxlMemoryManager memory{&budget, budgetAlloc, budgetFree};
    std::unique_ptr<JxlDecoder, Free> decoder(jxl.JxlDecoderCreate(&memory), Free{jxl.JxlDecoderDestroy});
    if (!decoder || jxl.JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        jxl.JxlDecoderSetInput(decoder.get(), data, size) != JXL_DEC_SUCCESS)
        return false;
    jxl.JxlDecoderCloseInput(decoder.get());
    JxlBasicInfo info{};
    // The last 0 asks for rows without padding, which the byte count check below relies on. The
    // channel count is replaced once the basic info is known.
    JxlPixelFormat format{1, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
    double scale = 1;
    for (;;) {
        switch (jxl.JxlDecoderProcessInput(decoder.get())) {
            case JXL_DEC_BASIC_INFO: {
                if (jxl.JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) return false;
                const uint32_t channels = info.num_color_channels;
                // Stored before it is judged, so that the caller can report an oversized image;
                // the cap of 2^30 keeps it a positive int.
                out.width = int(std::min<uint32_t>(info.xsize, 1u << 30)), out.height = int(std::min<uint32_t>(info.ysize, 1u << 30));
                if (info.xsize > maxWidth || info.ysize > maxHeight) return false;
                if (info.xsize == 0 || info.ysize == 0 || info.xsize > 65536 || info.ysize > 65536 || info.alpha_bits ||
                    (channels != 1 && channels != 3) || info.bits_per_sample < 1 || info.bits_per_sample > 32)
                    return false;
                out.width = int(info.xsize), out.height = int(info.ysize), out.channels = int(channels);
                format.num_channels = channels;
                // Integer samples come out over 0..1 of their bit depth: scale them back.
                if (info.exponent_bits_per_sample == 0) scale = std::ldexp(1.0, int(info.bits_per_sample)) - 1;
                break;
            }
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                size_t bytes = 0;
                if (jxl.JxlDecoderImageOutBufferSize(decoder.get(), &format, &bytes) != JXL_DEC_SUCCESS) return false;
                out.samples.resize(size_t(out.width) * size_t(out.height) * size_t(out.channels));
                if (bytes != out.samples.size() * sizeof(float) ||
                    jxl.JxlDecoderSetImageOutBuffer(decoder.get(), &format, out.samples.data(), bytes) != JXL_DEC_SUCCESS)
                    return false;
                break;
            }
            // At 12 bits the scale is 4095, so 0.5 becomes 2047.5 and rounds to 2048. A scale of 1
            // leaves float samples as they came. Frames after the first full image are not read.
            case JXL_DEC_FULL_IMAGE:
                if (scale != 1)
                    for (float& v : out.samples) v = float(std::round(double(v) * scale));
                return !out.samples.empty();
            default:
                return false;
        }
    }
}

}  // namespace gw::dng
