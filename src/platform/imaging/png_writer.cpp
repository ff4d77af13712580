/*
 * Turns a platform image into PNG bytes held in a vector. encodePNG rejects layouts it can't map
 * to a PNG color type, then compress drives libpng, whose callbacks append output to the vector
 * and store an error text in why. A libpng error jumps back into compress, which returns false,
 * and encodePNG drops the partial output.
 */
#include "platform/imaging/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace gw {
namespace {

void writeFn(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Empty rather than null, because libpng answers a null flush function with its default one, which
// treats the io pointer as a FILE*.
void flushFn(png_structp) {}
void warningFn(png_structp, png_const_charp) {}
// libpng requires that this never returns, so the message is copied out first and the jump lands
// at the setjmp in compress.
void errorFn(png_structp png, png_const_charp message) {
    auto* why = static_cast<std::string*>(png_get_error_ptr(png));
    if (why) *why = message;
    png_longjmp(png, 1);
}

// Lives in encodePNG, outside the frame that longjmp re-enters, so its destructor frees the libpng
// structs on success and failure alike.
struct Encoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Encoder() { png_destroy_write_struct(&png, &info); }
};

bool compress(Encoder& e, const PlatformImage& image, std::vector<uint8_t>& out, std::string& why) {
    e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &why, errorFn, warningFn);
    if (!e.png) return false;
    e.info = png_create_info_struct(e.png);
    if (!e.info) return false;
    // Errors raised by the calls below resume here with a nonzero value; the jump target must be
    // set before them.
    if (setjmp(png_jmpbuf(e.png))) return false;
    png_set_write_fn(e.png, &out, writeFn, flushFn);
    const PixelLayout& l = image.layout;
    const bool gray = l.model == ColorModel::Monochrome, alpha = l.alpha != PixelLayout::Alpha::None;
    const int colorType = gray ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                               : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(e.png, e.info, png_uint_32(image.width), png_uint_32(image.height), l.bytesPerSample * 8, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image.colorSpace && !image.colorSpace->iccData().empty()) {
        const auto& icc = image.colorSpace->iccData();
        png_set_iCCP(e.png, e.info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc.data(), png_uint_32(icc.size()));
    }
    png_write_info(e.png, e.info);
    // Samples are kept in native (little-endian) order; PNG stores them big-endian.
    if (l.bytesPerSample == 2) png_set_swap(e.png);
    for (int64_t y = 0; y < image.height; ++y) png_write_row(e.png, const_cast<png_bytep>(image.row(y)));
    png_write_end(e.png, e.info);
    return true;
}

}  // namespace

std::vector<uint8_t> encodePNG(const PlatformImage& image, std::string& why) {
    const PixelLayout& l = image.layout;
    // The upper bound is PNG's largest dimension, 2^31 - 1, and keeps the casts to png_uint_32
    // lossless.
    if (!image.pixels || image.width <= 0 || image.height <= 0 || image.width > 0x7fffffff ||
        image.height > 0x7fffffff) {
        why = "no pixels";
        return {};
    }
    if ((l.model != ColorModel::RGB && l.model != ColorModel::Monochrome) ||
        (l.bytesPerSample != 1 && l.bytesPerSample != 2) || l.alpha == PixelLayout::Alpha::First || l.inverted) {
        why = "unsupported pixel layout";
        return {};
    }
    std::vector<uint8_t> out;
    Encoder e;
    if (!compress(e, image, out, why)) {
        if (why.empty()) why = "the PNG encoder failed";
        return {};
    }
    return out;
}

}  // namespace gw
