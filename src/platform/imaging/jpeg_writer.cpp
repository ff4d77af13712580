#include "platform/imaging/jpeg_writer.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "platform/imaging/image_argb.h"
#include "platform/parallel.h"

namespace gw {
namespace {

struct WriterError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void writerErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<WriterError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Everything that setjmp must not skip lives outside compress().
struct Encoder {
    jpeg_compress_struct cinfo{};
    WriterError err{};
    bool created = false;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    ~Encoder() {
        if (created) jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
};

// The settings every encode of an image shares, its strips included.
void configure(jpeg_compress_struct& cinfo, const PlatformImage& image, int64_t rows, int quality) {
    const bool gray = image.layout.model == ColorModel::Monochrome;
    cinfo.image_width = JDIMENSION(image.width);
    cinfo.image_height = JDIMENSION(rows);
    cinfo.input_components = gray ? 1 : 3;
    cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (quality >= 100 && !gray) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
}

// image: 8-bit gray or RGB without alpha. rows of it from firstRow on; restartInterval in
// MCUs, 0 for none.
bool compress(Encoder& e, const PlatformImage& image, int64_t firstRow, int64_t rows, int quality,
              unsigned restartInterval, bool withProfile) {
    e.cinfo.err = jpeg_std_error(&e.err.base);
    e.err.base.error_exit = writerErrorExit;
    if (setjmp(e.err.jump)) return false;
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    jpeg_mem_dest(&e.cinfo, &e.out, &e.size);
    configure(e.cinfo, image, rows, quality);
    e.cinfo.restart_interval = restartInterval;
    jpeg_start_compress(&e.cinfo, TRUE);
    if (withProfile && image.colorSpace && !image.colorSpace->iccData().empty())
        jpeg_write_icc_profile(&e.cinfo, image.colorSpace->iccData().data(),
                               unsigned(image.colorSpace->iccData().size()));
    while (e.cinfo.next_scanline < e.cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.row(firstRow + int64_t(e.cinfo.next_scanline)));
        jpeg_write_scanlines(&e.cinfo, &row, 1);
    }
    jpeg_finish_compress(&e.cinfo);
    return true;
}

// Offsets in a stream this encoder wrote: just past the SOS segment (where entropy-coded
// data begins) and the height field of the frame header; 0 when not found.
struct StreamLayout {
    size_t scanData = 0;
    size_t frameHeight = 0;
};

StreamLayout layoutOf(const unsigned char* bytes, size_t size) {
    StreamLayout layout;
    size_t pos = 2;  // past SOI
    while (pos + 4 <= size && bytes[pos] == 0xFF) {
        const unsigned marker = bytes[pos + 1];
        const size_t length = size_t(bytes[pos + 2]) << 8 | bytes[pos + 3];
        if (marker >= 0xC0 && marker <= 0xC2 && pos + 9 <= size) layout.frameHeight = pos + 5;
        if (marker == 0xDA) {
            if (pos + 2 + length <= size) layout.scanData = pos + 2 + length;
            return layout;
        }
        pos += 2 + length;
    }
    return layout;
}

// The sampling factors the settings give, in e.cinfo.
bool probeSampling(Encoder& e, const PlatformImage& image, int quality) {
    if (setjmp(e.err.jump)) return false;
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    configure(e.cinfo, image, image.height, quality);
    return true;
}

// Strips of at least this many rows are encoded at once on the worker threads.
constexpr int64_t kStripRows = 256;

// A large image is cut into strips of whole MCU rows, each encoded on its own with one
// restart interval covering it; the entropy-coded strips joined with RSTn markers between
// them are the stream a single encoder with that restart interval writes, the same
// coefficients and so the same decoded pixels as without restarts. Empty when the image
// is too small to pay for it, or a strip fails (why is set then).
std::vector<uint8_t> encodeInStrips(const PlatformImage& image, int quality, std::string& why) {
    // Heights past the format's limit go to the plain encoder, which refuses them.
    if (parallelWidth() < 2 || image.height < 2 * kStripRows || image.height > JPEG_MAX_DIMENSION) return {};
    Encoder probe;
    probe.cinfo.err = jpeg_std_error(&probe.err.base);
    probe.err.base.error_exit = writerErrorExit;
    if (!probeSampling(probe, image, quality)) return {};
    int maxH = 1, maxV = 1;
    for (int c = 0; c < probe.cinfo.num_components; ++c) {
        maxH = std::max(maxH, probe.cinfo.comp_info[c].h_samp_factor);
        maxV = std::max(maxV, probe.cinfo.comp_info[c].v_samp_factor);
    }
    const bool singleComponent = probe.cinfo.num_components == 1;
    // A single-component scan is not interleaved: its MCU is one 8 x 8 block.
    const int64_t mcuWidth = singleComponent ? 8 : 8 * maxH, mcuHeight = singleComponent ? 8 : 8 * maxV;
    const int64_t mcusPerRow = (image.width + mcuWidth - 1) / mcuWidth;
    const int64_t mcuRows = (image.height + mcuHeight - 1) / mcuHeight;
    // The restart interval is a 16-bit count of MCUs.
    const int64_t maxStripMCURows = 65535 / mcusPerRow;
    const int64_t wanted = (mcuRows + int64_t(parallelWidth()) * 2 - 1) / (int64_t(parallelWidth()) * 2);
    const int64_t stripMCURows = std::min(maxStripMCURows, std::max(wanted, (kStripRows + mcuHeight - 1) / mcuHeight));
    if (stripMCURows < 1) return {};
    const int64_t stripRows = stripMCURows * mcuHeight;
    const size_t strips = size_t((image.height + stripRows - 1) / stripRows);
    if (strips < 2) return {};
    const unsigned interval = unsigned(stripMCURows * mcusPerRow);
    std::vector<Encoder> encoders(strips);
    std::vector<char> ok(strips, 0);
    parallelFor(strips, [&](size_t i) {
        const int64_t first = int64_t(i) * stripRows;
        ok[i] = compress(encoders[i], image, first, std::min(stripRows, image.height - first), quality, interval, i == 0);
    });
    std::vector<StreamLayout> layouts(strips);
    size_t total = 0;
    for (size_t i = 0; i < strips; ++i) {
        if (!ok[i]) {
            why = encoders[i].err.message;
            return {};
        }
        layouts[i] = layoutOf(encoders[i].out, encoders[i].size);
        // Every strip ends with its EOI, which the joined stream writes once.
        if (!layouts[i].scanData || !layouts[i].frameHeight || encoders[i].size < layouts[i].scanData + 2) {
            why = "unexpected encoder output";
            return {};
        }
        total += encoders[i].size - layouts[i].scanData + 2;
    }
    std::vector<uint8_t> out;
    out.reserve(total + layouts[0].scanData);
    out.insert(out.end(), encoders[0].out, encoders[0].out + layouts[0].scanData);
    out[layouts[0].frameHeight] = uint8_t(image.height >> 8);
    out[layouts[0].frameHeight + 1] = uint8_t(image.height & 0xFF);
    for (size_t i = 0; i < strips; ++i) {
        if (i > 0) {
            out.push_back(0xFF);
            out.push_back(uint8_t(0xD0 + ((i - 1) & 7)));
        }
        out.insert(out.end(), encoders[i].out + layouts[i].scanData, encoders[i].out + encoders[i].size - 2);
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

}  // namespace

std::vector<uint8_t> encodeJPEG(const PlatformImage& image, int quality, std::string& why) {
    if (!image.pixels || image.width <= 0 || image.height <= 0) {
        why = "no pixels";
        return {};
    }
    const PixelLayout& l = image.layout;
    const bool direct = l.bytesPerSample == 1 && l.alpha == PixelLayout::Alpha::None && !l.inverted &&
                        (l.model == ColorModel::RGB || l.model == ColorModel::Monochrome);
    std::shared_ptr<PlatformImage> converted;
    const PlatformImage* source = &image;
    if (!direct) {
        PlatformImage like;
        like.bitsPerComponent = 8;
        like.layout = {l.model == ColorModel::Monochrome ? ColorModel::Monochrome : ColorModel::RGB, 1,
                       PixelLayout::Alpha::None};
        like.colorSpace = l.model == ColorModel::CMYK ? nullptr : image.colorSpace;
        auto argb = argbFromImage(image);
        converted = argb ? imageFromARGB(argb.get(), image.width, image.height, like) : nullptr;
        if (!converted) {
            why = "out of memory";
            return {};
        }
        source = converted.get();
    }
    quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    std::string stripFailure;
    auto strips = encodeInStrips(*source, quality, stripFailure);
    if (!strips.empty()) return strips;
    if (!stripFailure.empty()) {
        why = stripFailure;
        return {};
    }
    Encoder e;
    if (!compress(e, *source, 0, source->height, quality, 0, true)) {
        why = e.err.message;
        return {};
    }
    return std::vector<uint8_t>(e.out, e.out + e.size);
}

}  // namespace gw
