// WebP through libwebp. What a file of F bytes whose header gives P pixels may cost, and
// where each bound is kept (the pixel limit bounds P for every kind):
//   lossy (VP8): the decoder's planes (1.5 bytes a pixel) and contexts, our image (3-4 a pixel)
//   lossless (VP8L): the decoder's ARGB rows and transforms (4 to 8 bytes a pixel) and our
//     image; its Huffman tables are not bounded by P: up to 65,536 groups of about 14 KB
//     (919 MB and 4.3 s at the most, 42 MB for one group) and a group costs the file only
//     some 20 bits, so a file of 164 KB can reach the most. Named, not refused here: the
//     decoding worker's memory limit holds it.
//   animation: libwebp composes on canvases of kWebPAnimationCanvasBytes (12) a pixel of the
//     canvas beside our image; both weighed against the memory there is before anything is
//     allocated, and refused saying so (decodeWebP); only the first frame is decoded
//   ICC, EXIF and XMP chunks: the demuxer points into the file; exiv2's cost is bounded in
//     metadata_exiv2.cpp
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "platform/imaging/codecs.h"
#include "platform/large_buffer.h"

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
    // An animation is composed on canvases of its own (the frame and the one before it, four
    // bytes a pixel each) beside the frame being decoded and the image: a few bytes of file
    // can declare a canvas of gigabytes.
    const double canvas = double(features.width) * double(features.height);
    if (features.has_animation && withinLimit(features.width, features.height, maxPixels)) {
        why = memoryRefusalReason("its animation", features.width, features.height,
                                  canvas * (kWebPAnimationCanvasBytes + layout.bytesPerPixel()));
        if (!why.empty()) return nullptr;
    }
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
        if (!decoder)
            why = "its animation's canvas of " + std::to_string(features.width) + " x " +
                  std::to_string(features.height) + " pixels could not be had in memory";
        else if (!ok)
            why = "damaged WebP animation";
        if (decoder) WebPAnimDecoderDelete(decoder);
    } else {
        // Straight into the image; a lossy image's filtering on a thread of its own beside the
        // decoding (the same pixels).
        WebPDecoderConfig config;
        ok = WebPInitDecoderConfig(&config);
        if (ok) {
            config.options.use_threads = 1;
            config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
            config.output.is_external_memory = 1;
            config.output.u.RGBA.rgba = image->pixels.get();
            config.output.u.RGBA.stride = int(image->bytesPerRow);
            config.output.u.RGBA.size = size;
            ok = WebPDecode(data.data(), data.size(), &config) == VP8_STATUS_OK;
            WebPFreeDecBuffer(&config.output);  // external memory: frees nothing of the image
        }
    }
    if (!ok) {
        if (why.empty()) why = "damaged WebP data";
        return nullptr;
    }
    image->colorSpace = embeddedProfile(iccOf(data), ColorModel::RGB);
    return image;
}

}  // namespace gw::codecs
