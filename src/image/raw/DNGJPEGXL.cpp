#include "image/raw/DNGJPEGXL.h"

#include <jxl/decode.h>

#include <cmath>
#include <memory>

namespace gw::dng {

bool decodeJPEGXL(const uint8_t* data, size_t size, JPEGXLTile& out) {
    struct Free {
        void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
    };
    std::unique_ptr<JxlDecoder, Free> decoder(JxlDecoderCreate(nullptr));
    if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), data, size) != JXL_DEC_SUCCESS)
        return false;
    JxlDecoderCloseInput(decoder.get());
    JxlBasicInfo info{};
    JxlPixelFormat format{1, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
    double scale = 1;
    for (;;) {
        switch (JxlDecoderProcessInput(decoder.get())) {
            case JXL_DEC_BASIC_INFO: {
                if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) return false;
                const uint32_t channels = info.num_color_channels;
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
                if (JxlDecoderImageOutBufferSize(decoder.get(), &format, &bytes) != JXL_DEC_SUCCESS) return false;
                out.samples.resize(size_t(out.width) * size_t(out.height) * size_t(out.channels));
                if (bytes != out.samples.size() * sizeof(float) ||
                    JxlDecoderSetImageOutBuffer(decoder.get(), &format, out.samples.data(), bytes) != JXL_DEC_SUCCESS)
                    return false;
                break;
            }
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
