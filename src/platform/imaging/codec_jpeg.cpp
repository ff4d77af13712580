// JPEG through libjpeg. What a file of F bytes declaring P pixels may cost, and where each
// bound is kept:
//   P: at most 512 a byte of F for Huffman coding, which spends a bit on every 8 x 8 block of a
//     component (jpegPixelsTheDataCanHold, applied in image_source.cpp's pixelLimit); for
//     arithmetic coding, which has no such floor, the decode limit (withinLimit)
//   the markers kept: the ICC profile's APP2 chunks, within F
//   baseline: libjpeg's row of blocks (a few bytes a pixel of one block row) and a band of
//     kBandRows rows at a time, handed on; decodeJPEG gathers the bands in one image of 1, 3
//     or 4 bytes a pixel
//   progressive: libjpeg holds every coefficient of the image, 2 bytes each, 64 for each 8 x 8
//     block of a component: 2 bytes a pixel a full-size component, up to 8 for CMYK
//   time: F and P for baseline; a progressive file's scans each pass over the coefficients
//     they code, so at most kMostScans passes over P (progressMonitor stops the decode past it)
#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>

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

// The most scans a progressive file may have. Each scan passes over the coefficients it
// codes, so a file of thousands of tiny scans costs seconds of work for each megabyte. Encoders
// write ten or so (a band of coefficients or one more bit of them for one component each);
// even a script of a scan for every coefficient band, component and bit stays well under this.
constexpr int kMostScans = 500;

// Stops the decode at the scan past the limit, with the reason as its message.
void progressMonitor(j_common_ptr common) {
    if (!common->is_decompressor) return;
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->input_scan_number <= kMostScans) return;
    auto* err = reinterpret_cast<ErrorManager*>(common->err);
    std::snprintf(err->message, sizeof err->message, "its progressive image has more than %d scans", kMostScans);
    std::longjmp(err->jump, 1);
}

// Everything that setjmp must not skip lives outside the functions that call it.
struct Decoder {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    jpeg_progress_mgr progress{progressMonitor, 0, 0, 0, 0};
    bool created = false;
    Header header;
    PlatformImage format;
    std::shared_ptr<PlatformImage> band;
    std::vector<JSAMPROW> rows;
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
    d.cinfo.progress = &d.progress;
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

// Rows per band handed to the sink.
constexpr int64_t kBandRows = 64;

// Chooses the output format; false when the image is too large.
bool prepareFormat(Decoder& d, int64_t maxPixels) {
    const Header& h = d.header;
    if (!withinLimit(h.width, h.height, maxPixels)) return false;
    d.cinfo.out_color_space =
        h.model == ColorModel::Monochrome ? JCS_GRAYSCALE : h.model == ColorModel::CMYK ? JCS_CMYK : JCS_RGB;
    d.format.width = h.width;
    d.format.height = h.height;
    d.format.bitsPerComponent = 8;
    d.format.layout.model = h.model;
    d.format.colorSpace = embeddedProfile(d.header.icc, h.model);
    // CMYK without a usable profile is handed on as RGB.
    if (h.model == ColorModel::CMYK && !d.format.colorSpace) d.format.layout.model = ColorModel::RGB;
    d.format.bytesPerRow = size_t(h.width) * d.format.layout.bytesPerPixel();
    return true;
}

bool nextBand(Decoder& d, int64_t rows) {
    d.band = std::make_shared<PlatformImage>();
    PixelLayout stored;
    stored.model = d.header.model;
    if (!allocateImage(*d.band, d.header.width, rows, 8, stored, kAlphaInfoNone, d.header.width * rows)) return false;
    d.rows.resize(size_t(rows));
    for (int64_t i = 0; i < rows; ++i) d.rows[size_t(i)] = d.band->row(i);
    return true;
}

void finishBand(Decoder& d) {
    PlatformImage& band = *d.band;
    if (band.layout.model != ColorModel::CMYK) return;
    // Adobe writes CMYK inverted (0 = full ink); hand on plain ink amounts.
    if (d.cinfo.saw_Adobe_marker)
        for (int64_t y = 0; y < band.height; ++y) {
            uint8_t* row = band.row(y);
            for (size_t i = 0; i < size_t(band.width) * 4; ++i) row[i] = uint8_t(255 - row[i]);
        }
    band.colorSpace = d.format.colorSpace;
    if (!band.colorSpace) convertCMYKToRGB(band);
}

bool decodeBandsInto(Decoder& d, Bytes data, int64_t maxPixels, ImageBandSink& sink, std::string& why) {
    if (setjmp(d.err.jump)) {
        why = d.err.message;
        return false;
    }
    setUp(d, data);
    fillHeader(d, d.header);
    if (!prepareFormat(d, maxPixels)) {
        why = "image too large";
        return false;
    }
    if (!sink.begin(d.format)) {
        why = "refused";
        return false;
    }
    jpeg_start_decompress(&d.cinfo);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        int64_t first = d.cinfo.output_scanline;
        int64_t rows = std::min<int64_t>(kBandRows, int64_t(d.cinfo.output_height) - first);
        if (!nextBand(d, rows)) {
            why = "out of memory";
            return false;
        }
        while (int64_t(d.cinfo.output_scanline) < first + rows)
            jpeg_read_scanlines(&d.cinfo, d.rows.data() + (d.cinfo.output_scanline - first),
                                JDIMENSION(first + rows - d.cinfo.output_scanline));
        if (d.err.truncated) break;
        finishBand(d);
        sink.consumeBand(std::move(d.band), first);
    }
    if (d.err.truncated) {
        why = "premature end of JPEG data";
        return false;
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

// Collects the bands into one image.
struct WholeImage : ImageBandSink {
    std::shared_ptr<PlatformImage> image;
    bool begin(const PlatformImage& format) override {
        image = std::make_shared<PlatformImage>(format.format());
        return image->allocate();
    }
    void consumeBand(std::shared_ptr<const PlatformImage> band, int64_t firstRow) override {
        for (int64_t y = 0; y < band->height; ++y)
            std::memcpy(image->row(firstRow + y), band->row(y), image->bytesPerRow);
    }
};

}  // namespace

int64_t jpegPixelsTheDataCanHold(Bytes data) {
    constexpr int64_t kUnbounded = INT64_MAX;
    const int64_t bound = int64_t(std::min<uint64_t>(uint64_t(data.size()), uint64_t(kUnbounded / 512))) * 512;
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) return kUnbounded;
    // The markers are found as libjpeg finds them: it passes over stray bytes up to the next
    // 0xFF, over fill bytes 0xFF, and over a stuffed 0xFF 0x00, so the frame header it reads
    // is the one read here.
    for (size_t at = 2; at < data.size();) {
        while (at < data.size() && data[at] != 0xFF) ++at;
        while (at < data.size() && data[at] == 0xFF) ++at;
        if (at >= data.size()) break;
        const uint8_t marker = data[at++];
        if (marker == 0x00) continue;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        // SOF0-3, 5-7 are Huffman coded, SOF9-11, 13-15 arithmetic (0xC4, 0xC8, 0xCC are not frames).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker >= 0xC9 ? kUnbounded : bound;
        if (marker == 0xDA || marker == 0xD9) return kUnbounded;  // no frame header before the data
        if (at + 2 > data.size()) break;
        // A length below its own two bytes skips nothing more, as in libjpeg.
        at += std::max<size_t>((size_t(data[at]) << 8) | data[at + 1], 2);
    }
    return kUnbounded;
}

bool readJPEGHeader(Bytes data, Header& header) {
    Decoder d;
    return readHeader(d, data, header);
}

std::shared_ptr<PlatformImage> decodeJPEG(Bytes data, int64_t maxPixels, std::string& why) {
    WholeImage whole;
    return decodeJPEGBands(data, maxPixels, whole, why) ? whole.image : nullptr;
}

bool decodeJPEGBands(Bytes data, int64_t maxPixels, ImageBandSink& sink, std::string& why) {
    Decoder d;
    return decodeBandsInto(d, data, maxPixels, sink, why);
}

}  // namespace gw::codecs
