#include "platform/imaging/jpeg_writer.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "platform/imaging/image_argb.h"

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

// image: 8-bit gray or RGB without alpha.
bool compress(Encoder& e, const PlatformImage& image, int quality) {
    e.cinfo.err = jpeg_std_error(&e.err.base);
    e.err.base.error_exit = writerErrorExit;
    if (setjmp(e.err.jump)) return false;
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    jpeg_mem_dest(&e.cinfo, &e.out, &e.size);
    const bool gray = image.layout.model == ColorModel::Monochrome;
    e.cinfo.image_width = JDIMENSION(image.width);
    e.cinfo.image_height = JDIMENSION(image.height);
    e.cinfo.input_components = gray ? 1 : 3;
    e.cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, quality, TRUE);
    if (quality >= 100 && !gray) e.cinfo.comp_info[0].h_samp_factor = e.cinfo.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&e.cinfo, TRUE);
    if (image.colorSpace && !image.colorSpace->iccData().empty())
        jpeg_write_icc_profile(&e.cinfo, image.colorSpace->iccData().data(),
                               unsigned(image.colorSpace->iccData().size()));
    while (e.cinfo.next_scanline < e.cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.row(int64_t(e.cinfo.next_scanline)));
        jpeg_write_scanlines(&e.cinfo, &row, 1);
    }
    jpeg_finish_compress(&e.cinfo);
    return true;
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
    Encoder e;
    if (!compress(e, *source, quality < 1 ? 1 : quality > 100 ? 100 : quality)) {
        why = e.err.message;
        return {};
    }
    return std::vector<uint8_t>(e.out, e.out + e.size);
}

}  // namespace gw
