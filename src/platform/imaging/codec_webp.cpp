#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "platform/imaging/codecs.h"

namespace gw::codecs {
namespace {

std::vector<uint8_t> iccOf(Bytes data) {
    std::vector<uint8_t> icc;
    WebPData webp{data.data(), data.size()};
    WebPDemuxer* demux = WebPDemux(&webp);
    if (!demux) return icc;
    WebPChunkIterator chunk;
    if ((WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) && WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
        icc.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
    return icc;
}

}  // namespace

bool readWebPHeader(Bytes data, Header& header) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) return false;
    header.width = features.width;
    header.height = features.height;
    header.hasAlpha = features.has_alpha;
    header.model = ColorModel::RGB;
    header.depth = 8;
    header.icc = iccOf(data);
    return true;
}

std::shared_ptr<PlatformImage> decodeWebP(Bytes data, int64_t maxPixels, std::string& why) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) {
        why = "not a WebP file";
        return nullptr;
    }
    auto image = std::make_shared<PlatformImage>();
    PixelLayout layout;
    layout.alpha = features.has_alpha ? PixelLayout::Alpha::Last : PixelLayout::Alpha::None;
    if (!allocateImage(*image, features.width, features.height, 8, layout,
                       features.has_alpha ? kAlphaInfoLast : kAlphaInfoNone, maxPixels)) {
        why = "image too large";
        return nullptr;
    }
    size_t size = image->bytesPerRow * size_t(image->height);
    bool ok = false;
    if (features.has_animation) {
        // The first frame of an animation.
        WebPData webp{data.data(), data.size()};
        WebPAnimDecoderOptions options;
        WebPAnimDecoderOptionsInit(&options);
        options.color_mode = MODE_RGBA;
        WebPAnimDecoder* decoder = WebPAnimDecoderNew(&webp, &options);
        uint8_t* frame = nullptr;
        int timestamp = 0;
        if (decoder && WebPAnimDecoderGetNext(decoder, &frame, &timestamp) && frame) {
            for (int64_t y = 0; y < image->height; ++y) {
                const uint8_t* src = frame + size_t(y) * size_t(image->width) * 4;
                uint8_t* dst = image->row(y);
                for (int64_t x = 0; x < image->width; ++x)
                    std::memcpy(dst + size_t(x) * layout.bytesPerPixel(), src + size_t(x) * 4, layout.bytesPerPixel());
            }
            ok = true;
        }
        if (decoder) WebPAnimDecoderDelete(decoder);
    } else if (features.has_alpha) {
        ok = WebPDecodeRGBAInto(data.data(), data.size(), image->pixels.get(), size, int(image->bytesPerRow));
    } else {
        ok = WebPDecodeRGBInto(data.data(), data.size(), image->pixels.get(), size, int(image->bytesPerRow));
    }
    if (!ok) {
        why = "damaged WebP data";
        return nullptr;
    }
    image->colorSpace = embeddedProfile(iccOf(data), ColorModel::RGB);
    return image;
}

}  // namespace gw::codecs
