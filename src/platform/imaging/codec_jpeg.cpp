#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/imaging/codecs.h"

namespace gw::codecs {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool truncated;
    char message[JMSG_LENGTH_MAX];
};

void errorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void emitMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    // Running out of data fills the rest with gray; that is a damaged file, not an image.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) err->truncated = true;
}

// Everything that setjmp must not skip lives outside the function that calls it.
struct Decoder {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    bool created = false;
    ~Decoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

void setUp(Decoder& d, Bytes data) {
    d.cinfo.err = jpeg_std_error(&d.err.base);
    d.err.base.error_exit = errorExit;
    d.err.base.emit_message = emitMessage;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    jpeg_mem_src(&d.cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xFFFF);  // ICC profile chunks
    jpeg_read_header(&d.cinfo, TRUE);
}

void fillHeader(Decoder& d, Header& header) {
    header.width = d.cinfo.image_width;
    header.height = d.cinfo.image_height;
    header.depth = 8;
    switch (d.cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE: header.model = ColorModel::Monochrome; break;
        case JCS_CMYK:
        case JCS_YCCK: header.model = ColorModel::CMYK; break;
        default: header.model = ColorModel::RGB; break;
    }
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    if (jpeg_read_icc_profile(&d.cinfo, &icc, &iccLength) && icc) {
        header.icc.assign(icc, icc + iccLength);
        std::free(icc);
    }
    if (d.cinfo.saw_JFIF_marker && d.cinfo.density_unit == 1) {
        header.dpiWidth = d.cinfo.X_density;
        header.dpiHeight = d.cinfo.Y_density;
    }
}

bool readHeader(Decoder& d, Bytes data, Header& header) {
    if (setjmp(d.err.jump)) return false;
    setUp(d, data);
    fillHeader(d, header);
    return true;
}

bool decodeInto(Decoder& d, Bytes data, int64_t maxPixels, Header& header, PlatformImage& image, std::string& why) {
    if (setjmp(d.err.jump)) {
        why = d.err.message;
        return false;
    }
    setUp(d, data);
    fillHeader(d, header);
    PixelLayout layout;
    layout.model = header.model;
    d.cinfo.out_color_space =
        header.model == ColorModel::Monochrome ? JCS_GRAYSCALE : header.model == ColorModel::CMYK ? JCS_CMYK : JCS_RGB;
    // Adobe writes CMYK inverted (0 = full ink).
    layout.inverted = header.model == ColorModel::CMYK && d.cinfo.saw_Adobe_marker;
    if (!allocateImage(image, header.width, header.height, 8, layout, kAlphaInfoNone, maxPixels)) {
        why = "image too large";
        return false;
    }
    jpeg_start_decompress(&d.cinfo);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        JSAMPROW row = image.row(d.cinfo.output_scanline);
        jpeg_read_scanlines(&d.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d.cinfo);
    if (d.err.truncated) {
        why = "premature end of JPEG data";
        return false;
    }
    return true;
}

}  // namespace

bool readJPEGHeader(Bytes data, Header& header) {
    Decoder d;
    return readHeader(d, data, header);
}

std::shared_ptr<PlatformImage> decodeJPEG(Bytes data, int64_t maxPixels, std::string& why) {
    auto image = std::make_shared<PlatformImage>();
    Header header;
    {
        Decoder d;
        if (!decodeInto(d, data, maxPixels, header, *image, why)) return nullptr;
    }
    if (image->layout.inverted) {
        // Hand on plain ink amounts.
        for (int64_t y = 0; y < image->height; ++y) {
            uint8_t* row = image->row(y);
            for (size_t i = 0; i < size_t(image->width) * 4; ++i) row[i] = uint8_t(255 - row[i]);
        }
        image->layout.inverted = false;
    }
    image->colorSpace = embeddedProfile(std::move(header.icc), image->layout.model);
    if (image->layout.model == ColorModel::CMYK && !image->colorSpace) convertCMYKToRGB(*image);
    return image;
}

}  // namespace gw::codecs
