// PNG through libpng. What a file of F bytes declaring P pixels may cost, and where each bound
// is kept:
//   P: width and height within libpng's user limits, their product within the decode limit
//     (withinLimit, allocateImage)
//   the pixels: the image, up to 8 bytes a pixel (16-bit RGBA), read row by row into it, or
//     into bands of kBandRows rows handed on as they fill (decodePNGBands; the sink holds at
//     most the whole image): an interlaced image's passes write the same rows, so it is one
//     band; libpng's own two rows beside it
//   chunks: each within F, checked before libpng reads any (chunksFitTheFile: it allocates
//     most chunks at their declared length before reading them); those inflated (the ICC
//     profile, compressed text) to at most 8 MB each (libpng's chunk_malloc_max), 1 MB where
//     text is read
//   text: passed over, not inflated, when the photo is decoded (startReading); where it is
//     read, at most kMostKeptChunks chunks are kept (chunk_cache_max), each at most
//     kLargestText: 64 MB at most whatever F
//   time: F (every chunk's check sum), the image data inflated to P's rows, and where text is
//     read its kept chunks' inflating
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>

#include "platform/imaging/codecs.h"

namespace gw::codecs {
namespace {

struct Reader {
    Bytes data;
    size_t offset = 8;
};

void readFn(png_structp png, png_bytep out, png_size_t length) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (length > r->data.size() - r->offset) png_error(png, "premature end of PNG data");
    std::memcpy(out, r->data.data() + r->offset, length);
    r->offset += length;
}

void warningFn(png_structp, png_const_charp) {}
void errorFn(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct Decoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Reader reader;
    // The band being read: held here, outside the frame libpng's errors jump out of.
    std::shared_ptr<PlatformImage> band;
    ~Decoder() { png_destroy_read_struct(&png, &info, nullptr); }
};

// Whether every chunk holds the length it declares, and its check sum, within the file; only
// the image data may be cut short (what a partly written file is). libpng allocates most
// chunks at their declared length before it reads them: 1.5 GB for a file of 45 bytes.
bool chunksFitTheFile(Bytes data) {
    for (size_t at = 8; data.size() - at >= 8;) {
        const uint8_t* p = data.data() + at;
        const size_t length = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
        const bool imageData = std::memcmp(p + 4, "IDAT", 4) == 0;
        const size_t left = data.size() - at - 8;
        if (length > left || left - length < 4) return imageData;
        if (std::memcmp(p + 4, "IEND", 4) == 0) break;
        at += 12 + length;
    }
    return true;
}

bool setUp(Decoder& d, Bytes data) {
    if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0 || !chunksFitTheFile(data)) return false;
    d.reader.data = data;
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, errorFn, warningFn);
    if (!d.png) return false;
    d.info = png_create_info_struct(d.png);
    return d.info != nullptr;
}

// The ancillary chunks libpng keeps (text, suggested palettes, unknown ones): a photo's
// file has a few. libpng's default keeps a thousand, each inflated up to 8 MB.
constexpr png_uint_32 kMostKeptChunks = 64;
// The most one kept text chunk may inflate to, where the text is read: the entries read are
// a thumbnail's few short ones.
constexpr png_alloc_size_t kLargestText = 1 << 20;

// text: whether the text chunks are read; else libpng passes over them without inflating
// them, as the image does not need them.
void startReading(Decoder& d, bool text) {
    png_set_read_fn(d.png, &d.reader, readFn);
    png_set_sig_bytes(d.png, 8);
    // libpng's own bound on width and height; ours on their product comes later.
    png_set_user_limits(d.png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_cache_max(d.png, kMostKeptChunks);
    if (text) {
        // Bounds every inflated chunk (the ICC profile too): a thumbnail's profile is small.
        png_set_chunk_malloc_max(d.png, kLargestText);
    } else {
        static constexpr png_byte kTextChunks[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0};
        png_set_keep_unknown_chunks(d.png, PNG_HANDLE_CHUNK_NEVER, kTextChunks, 3);
    }
    png_read_info(d.png, d.info);
}

void fillHeader(Decoder& d, Header& header) {
    header.width = png_get_image_width(d.png, d.info);
    header.height = png_get_image_height(d.png, d.info);
    int colorType = png_get_color_type(d.png, d.info);
    header.depth = png_get_bit_depth(d.png, d.info);
    header.indexed = colorType == PNG_COLOR_TYPE_PALETTE;
    header.model = (colorType & PNG_COLOR_MASK_COLOR) ? ColorModel::RGB : ColorModel::Monochrome;
    header.hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(d.png, d.info, PNG_INFO_tRNS);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(d.png, d.info, &name, &compression, &profile, &length) && profile)
        header.icc.assign(profile, profile + length);
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(d.png, d.info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
        header.dpiWidth = resX * 0.0254;
        header.dpiHeight = resY * 0.0254;
    }
}

bool readHeader(Decoder& d, Header& header) {
    if (setjmp(png_jmpbuf(d.png))) return false;
    startReading(d, false);
    fillHeader(d, header);
    return true;
}

// Sets libpng's transformations and the bitmap's format (no pixels) for the rows it reads;
// false with why when they cannot be held. Returns the passes an interlaced image takes.
bool prepareRows(Decoder& d, int64_t maxPixels, Header& header, PlatformImage& format, int& passes, std::string& why) {
    // Palettes, gray below 8 bits and transparency keys become plain 8-bit samples.
    png_set_expand(d.png);
    png_set_packing(d.png);
    if (header.depth == 16) png_set_swap(d.png);  // native byte order
    passes = png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    int channels = png_get_channels(d.png, d.info);
    int depth = png_get_bit_depth(d.png, d.info);
    PixelLayout layout;
    layout.model = header.model;
    layout.bytesPerSample = depth == 16 ? 2 : 1;
    bool alpha = channels == 2 || channels == 4;
    layout.alpha = alpha ? PixelLayout::Alpha::Last : PixelLayout::Alpha::None;
    if (channels != layout.channels()) {
        why = "unexpected PNG layout";
        return false;
    }
    if (!withinLimit(header.width, header.height, maxPixels)) {
        why = "image too large";
        return false;
    }
    format.width = header.width;
    format.height = header.height;
    format.bitsPerComponent = depth == 16 ? 16 : 8;
    format.layout = layout;
    format.alphaInfo = alpha ? kAlphaInfoLast : kAlphaInfoNone;
    format.bytesPerRow = size_t(header.width) * size_t(layout.bytesPerPixel());
    return true;
}

// Rows handed on at a time by decodePNGBands: the sink converts one band while the next is
// inflated.
constexpr int64_t kBandRows = 64;

// Reads the rows into bands of bandRows (0: the whole image in one) handed to sink, each with
// the embedded profile; text: whether the text chunks before the image data are read. header
// and format live in the caller's frame, which libpng's errors do not jump out of.
bool readRows(Decoder& d, bool text, int64_t maxPixels, int64_t bandRows, ImageBandSink& sink, Header& header,
              PlatformImage& format, std::string& why) {
    if (setjmp(png_jmpbuf(d.png))) {
        why = "damaged PNG data";
        return false;
    }
    startReading(d, text);
    fillHeader(d, header);
    int passes = 1;
    if (!prepareRows(d, maxPixels, header, format, passes, why)) return false;
    format.colorSpace = embeddedProfile(std::move(header.icc), format.layout.model);
    if (!sink.begin(format)) {
        why = "refused";
        return false;
    }
    // An interlaced image's passes write every row again: it is handed on whole.
    if (bandRows <= 0 || passes > 1) bandRows = format.height;
    for (int64_t first = 0; first < format.height; first += bandRows) {
        const int64_t rows = std::min(bandRows, format.height - first);
        d.band = std::make_shared<PlatformImage>(format.format());  // the profile with it
        d.band->height = rows;
        if (!d.band->allocate()) {
            why = "image too large";
            return false;
        }
        for (int pass = 0; pass < passes; ++pass)
            for (int64_t y = 0; y < rows; ++y) png_read_row(d.png, d.band->row(y), nullptr);
        sink.consumeBand(std::move(d.band), first);
    }
    return true;
}

// Takes the one band of a whole image as the image.
struct OneBand : ImageBandSink {
    std::shared_ptr<const PlatformImage> image;
    bool begin(const PlatformImage&) override { return true; }
    void consumeBand(std::shared_ptr<const PlatformImage> band, int64_t) override { image = std::move(band); }
};

void addText(png_structp png, png_infop info, std::map<std::string, std::string>& text) {
    png_textp entries = nullptr;
    int count = 0;
    if (png_get_text(png, info, &entries, &count) <= 0 || !entries) return;
    for (int i = 0; i < count; ++i)
        if (entries[i].key)
            text[entries[i].key] = entries[i].text ? std::string(entries[i].text, entries[i].text_length) : std::string();
}

// The text entries after the image data; the rows must have been read.
bool readEnd(Decoder& d, std::map<std::string, std::string>& text) {
    png_infop end = png_create_info_struct(d.png);
    if (!end) return false;
    struct EndInfo {
        png_structp png;
        png_infop info;
        ~EndInfo() { png_free_data(png, info, PNG_FREE_ALL, -1), png_destroy_info_struct(png, &info); }
    } guard{d.png, end};
    if (setjmp(png_jmpbuf(d.png))) return false;
    png_read_end(d.png, end);
    addText(d.png, end, text);
    return true;
}

// text, when given, receives the entries before and after the image data; a stream cut
// after its rows then fails, which a plain decode tolerates.
std::shared_ptr<PlatformImage> decode(Bytes data, int64_t maxPixels, std::map<std::string, std::string>* text,
                                      std::string& why) {
    Header header;
    PlatformImage format;
    OneBand whole;
    Decoder d;
    if (!setUp(d, data)) {
        why = "not a PNG file";
        return nullptr;
    }
    if (!readRows(d, text != nullptr, maxPixels, 0, whole, header, format, why)) return nullptr;
    if (text) {
        addText(d.png, d.info, *text);
        if (!readEnd(d, *text)) {
            why = "damaged PNG data";
            return nullptr;
        }
    }
    // The band was made here, for this image alone.
    return std::const_pointer_cast<PlatformImage>(whole.image);
}

}  // namespace

bool readPNGHeader(Bytes data, Header& header) {
    Decoder d;
    return setUp(d, data) && readHeader(d, header);
}

std::shared_ptr<PlatformImage> decodePNG(Bytes data, int64_t maxPixels, std::string& why) {
    return decode(data, maxPixels, nullptr, why);
}

bool decodePNGBands(Bytes data, int64_t maxPixels, ImageBandSink& sink, std::string& why) {
    Decoder d;
    if (!setUp(d, data)) {
        why = "not a PNG file";
        return false;
    }
    Header header;
    PlatformImage format;
    return readRows(d, false, maxPixels, kBandRows, sink, header, format, why);
}

std::shared_ptr<PlatformImage> decodePNGWithText(Bytes data, int64_t maxPixels,
                                                 std::map<std::string, std::string>& text, std::string& why) {
    return decode(data, maxPixels, &text, why);
}

}  // namespace gw::codecs
