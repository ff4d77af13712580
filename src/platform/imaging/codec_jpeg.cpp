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
//   baseline with restart intervals of whole MCU rows: strips of them decoded side by side
//     (decodeStrips), each by its own libjpeg decoder with its own row of blocks and bands,
//     as many at once as there are worker threads; each decodes an MCU row (16 rows at most)
//     above and below its strip that it does not hand on
//   time: F and P for baseline; a progressive file's scans each pass over the coefficients
//     they code, so at most kMostScans passes over P (progressMonitor stops the decode past it)
#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/imaging/codecs.h"
#include "platform/parallel.h"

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

// ---- Strips. A baseline image in one scan whose restart intervals are whole MCU rows is
// cut at its restart markers into strips that decode side by side: a restart resets the
// decoder's state, so a strip's data decodes alone to the same blocks. Each strip's decoder
// reads the file's header with the strip's height, then the scan from the strip's first
// interval on. Upsampled chroma reaches one row into the neighbouring MCU row, which a strip
// decoded alone lacks at its top: there the decoder of the strip above, which reads on past
// its end, hands on one MCU row more.

// Strips of at least this many rows, as the writer makes them.
constexpr int64_t kStripRows = 256;

struct StripPlan {
    size_t headerEnd = 0;           // where the scan's data begins
    size_t frameHeight = 0;         // the frame header's height field
    std::vector<size_t> intervals;  // where each restart interval's data begins
    size_t intervalsPerStrip = 0;
    int64_t stripRows = 0;
    int64_t mcuRows = 0;  // the rows of an MCU row
    int64_t height = 0;
    size_t strips() const {
        return intervals.empty() ? 0 : (intervals.size() + intervalsPerStrip - 1) / intervalsPerStrip;
    }
};

// The plan for a file whose header cinfo has read from data; no strips (an empty plan) for
// any other kind.
StripPlan planStrips(const jpeg_decompress_struct& cinfo, Bytes data) {
    StripPlan plan;
    const int components = cinfo.num_components;
    if (parallelWidth() < 2 || cinfo.progressive_mode || cinfo.arith_code || cinfo.restart_interval == 0 ||
        cinfo.image_height < 2 * kStripRows || cinfo.comps_in_scan != components)
        return {};
    int64_t mcuWidth = 8 * cinfo.max_h_samp_factor, mcuRows = 8 * cinfo.max_v_samp_factor;
    // A single-component scan is not interleaved: its MCU is one block.
    if (components == 1) {
        if (cinfo.comp_info[0].h_samp_factor != 1 || cinfo.comp_info[0].v_samp_factor != 1) return {};
        mcuWidth = mcuRows = 8;
    }
    const int64_t mcusPerRow = (int64_t(cinfo.image_width) + mcuWidth - 1) / mcuWidth;
    const int64_t rowsOfMCUs = (int64_t(cinfo.image_height) + mcuRows - 1) / mcuRows;
    if (cinfo.restart_interval % mcusPerRow != 0) return {};
    const int64_t intervalRows = int64_t(cinfo.restart_interval) / mcusPerRow * mcuRows;
    const size_t intervals = size_t((rowsOfMCUs * mcusPerRow + cinfo.restart_interval - 1) / cinfo.restart_interval);

    // The frame header, found as libjpeg finds markers; the strips' decoders check that they
    // read the header that was meant.
    const auto next = reinterpret_cast<uintptr_t>(cinfo.src->next_input_byte);
    const auto begin = reinterpret_cast<uintptr_t>(data.data());
    if (next < begin || next - begin > data.size()) return {};  // past the end: libjpeg's own end marker
    plan.headerEnd = size_t(next - begin);
    for (size_t at = 2; at < plan.headerEnd;) {
        while (at < plan.headerEnd && data[at] != 0xFF) ++at;
        while (at < plan.headerEnd && data[at] == 0xFF) ++at;
        if (at + 7 >= plan.headerEnd) break;
        const uint8_t marker = data[at++];
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xC0 || marker == 0xC1) {
            if (plan.frameHeight) return {};
            plan.frameHeight = at + 3;
        }
        at += std::max<size_t>((size_t(data[at]) << 8) | data[at + 1], 2);
    }
    auto be16 = [&](size_t at) { return unsigned(data[at]) << 8 | data[at + 1]; };
    if (!plan.frameHeight || be16(plan.frameHeight) != cinfo.image_height ||
        be16(plan.frameHeight + 2) != cinfo.image_width)
        return {};

    // The restart markers, every one in its place and in its order, then the end of the image.
    plan.intervals.push_back(plan.headerEnd);
    for (size_t at = plan.headerEnd;;) {
        const void* ff = std::memchr(data.data() + at, 0xFF, data.size() - at);
        if (!ff) return {};
        at = size_t(static_cast<const uint8_t*>(ff) - data.data()) + 1;
        while (at < data.size() && data[at] == 0xFF) ++at;
        if (at >= data.size()) return {};
        const uint8_t marker = data[at++];
        if (marker == 0x00) continue;
        if (marker == 0xD9) break;
        if (marker != 0xD0 + (plan.intervals.size() - 1) % 8 || plan.intervals.size() == intervals) return {};
        plan.intervals.push_back(at);
    }
    if (plan.intervals.size() != intervals) return {};
    plan.intervalsPerStrip = size_t(std::max<int64_t>(
        (kStripRows + intervalRows - 1) / intervalRows, int64_t(intervals / (2 * parallelWidth()))));
    plan.intervalsPerStrip = std::max<size_t>(plan.intervalsPerStrip, 1);
    plan.stripRows = intervalRows * int64_t(plan.intervalsPerStrip);
    plan.mcuRows = mcuRows;
    plan.height = cinfo.image_height;
    if (plan.strips() < 2) return {};
    return plan;
}

// What a strip's decoder reads: the file's header with the strip's height, then the scan from
// the strip's first restart interval on, its restart markers renumbered to count from there
// (libjpeg expects RST0 first).
struct StripSource {
    jpeg_source_mgr pub{};
    Bytes header[3];  // before the height, the height, after it: the file's bytes, not a copy
    uint8_t height[2];
    size_t headerParts = 0;  // given so far
    Bytes scan;
    size_t at = 0;
    unsigned shift = 0;
    bool afterFF = false;
    uint8_t chunk[16384];
};

void stripSourceInit(j_decompress_ptr) {}
void stripSourceTerm(j_decompress_ptr) {}

boolean stripSourceFill(j_decompress_ptr cinfo) {
    static const JOCTET kEndOfImage[2] = {0xFF, 0xD9};
    auto* s = reinterpret_cast<StripSource*>(cinfo->src);
    if (s->headerParts < std::size(s->header)) {
        const Bytes part = s->header[s->headerParts++];
        s->pub.next_input_byte = part.data();
        s->pub.bytes_in_buffer = part.size();
        return TRUE;
    }
    if (s->at >= s->scan.size()) {  // as libjpeg's own memory source does past the end
        s->pub.next_input_byte = kEndOfImage;
        s->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    const size_t n = std::min(sizeof s->chunk, s->scan.size() - s->at);
    if (s->shift == 0) {
        s->pub.next_input_byte = s->scan.data() + s->at;
    } else {
        uint8_t* c = s->chunk;
        std::memcpy(c, s->scan.data() + s->at, n);
        for (size_t i = 0; i < n;) {
            if (s->afterFF) {
                if (c[i] >= 0xD0 && c[i] <= 0xD7) c[i] = uint8_t(0xD0 + ((c[i] - 0xD0 + 8 - s->shift) & 7));
                s->afterFF = c[i] == 0xFF;
                ++i;
                continue;
            }
            const void* ff = std::memchr(c + i, 0xFF, n - i);
            if (!ff) break;
            i = size_t(static_cast<const uint8_t*>(ff) - c) + 1;
            s->afterFF = true;
        }
        s->pub.next_input_byte = c;
    }
    s->pub.bytes_in_buffer = n;
    s->at += n;
    return TRUE;
}

void stripSourceSkip(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr* src = cinfo->src;
    while (count > long(src->bytes_in_buffer)) {
        count -= long(src->bytes_in_buffer);
        src->bytes_in_buffer = 0;
        stripSourceFill(cinfo);
    }
    if (count > 0) {
        src->next_input_byte += count;
        src->bytes_in_buffer -= size_t(count);
    }
}

// A warning is a file the strips do not decode as one pass would: the one pass decodes it.
void stripMessage(j_common_ptr cinfo, int level) {
    if (level < 0) errorExit(cinfo);
}

struct StripDecoder {
    Decoder d;
    StripSource source;
    std::vector<uint8_t> discarded;  // the rows above the strip
    std::vector<JSAMPROW> discardedRows;
};

// Decodes strip k and hands on its rows; false when its decoder failed or saw a warning.
bool decodeStrip(StripDecoder& s, const Decoder& whole, const StripPlan& plan, size_t k, ImageBandSink& sink,
                 std::mutex& sinkLock, const std::atomic<bool>& stop) {
    Decoder& d = s.d;
    if (setjmp(d.err.jump)) return false;
    d.cinfo.err = jpeg_std_error(&d.err.base);
    d.err.base.error_exit = errorExit;
    d.err.base.emit_message = stripMessage;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    d.cinfo.src = &s.source.pub;
    jpeg_read_header(&d.cinfo, TRUE);
    const int64_t top = int64_t(k) * plan.stripRows;
    const jpeg_decompress_struct& all = whole.cinfo;
    if (d.cinfo.image_width != all.image_width || int64_t(d.cinfo.image_height) != plan.height - top ||
        d.cinfo.num_components != all.num_components || d.cinfo.restart_interval != all.restart_interval ||
        s.source.pub.bytes_in_buffer != 0 || s.source.headerParts != std::size(s.source.header) || s.source.at != 0)
        return false;
    // The rows above the strip's own are the strip above's; the last strip may hold no more.
    const int64_t end = std::min(plan.height, top + plan.stripRows + plan.mcuRows) - top;
    const int64_t skip = k == 0 ? 0 : plan.mcuRows;
    if (skip >= end) return true;
    d.cinfo.out_color_space = whole.cinfo.out_color_space;
    jpeg_start_decompress(&d.cinfo);
    const size_t rowBytes = size_t(d.cinfo.output_width) * size_t(d.cinfo.output_components);
    s.discarded.resize(rowBytes * size_t(plan.mcuRows));
    while (int64_t(d.cinfo.output_scanline) < skip) {
        s.discardedRows.clear();
        for (int64_t i = d.cinfo.output_scanline; i < skip; ++i)
            s.discardedRows.push_back(&s.discarded[size_t(i) * rowBytes]);
        jpeg_read_scanlines(&d.cinfo, s.discardedRows.data(), JDIMENSION(s.discardedRows.size()));
    }
    for (int64_t first = skip; first < end && !stop.load(std::memory_order_relaxed);) {
        const int64_t rows = std::min(kBandRows, end - first);
        if (!nextBand(d, rows)) return false;
        while (int64_t(d.cinfo.output_scanline) < first + rows)
            jpeg_read_scanlines(&d.cinfo, d.rows.data() + (d.cinfo.output_scanline - first),
                                JDIMENSION(first + rows - d.cinfo.output_scanline));
        finishBand(d);
        {
            const std::lock_guard lock(sinkLock);
            sink.consumeBand(std::move(d.band), top + first);
        }
        first += rows;
    }
    jpeg_abort_decompress(&d.cinfo);
    return true;
}

// Every strip of the plan, side by side; false when one failed (the bands handed on are then
// decoded again in one pass, to the same rows). A strip's decoder lives while it decodes.
bool decodeStrips(const Decoder& whole, Bytes data, const StripPlan& plan, ImageBandSink& sink) {
    std::mutex sinkLock;
    std::atomic<bool> failed{false};
    parallelFor(plan.strips(), [&](size_t k) {
        if (failed.load(std::memory_order_relaxed)) return;
        auto s = std::make_unique<StripDecoder>();
        s->d.header = whole.header;
        s->d.format = whole.format.format();
        StripSource& source = s->source;
        const int64_t height = plan.height - int64_t(k) * plan.stripRows;
        source.height[0] = uint8_t(height >> 8);
        source.height[1] = uint8_t(height);
        source.header[0] = data.first(plan.frameHeight);
        source.header[1] = Bytes(source.height, 2);
        source.header[2] = data.subspan(plan.frameHeight + 2, plan.headerEnd - plan.frameHeight - 2);
        const size_t interval = k * plan.intervalsPerStrip;
        source.scan = data.subspan(plan.intervals[interval]);
        source.shift = unsigned(interval % 8);
        source.pub.init_source = stripSourceInit;
        source.pub.fill_input_buffer = stripSourceFill;
        source.pub.skip_input_data = stripSourceSkip;
        source.pub.resync_to_restart = jpeg_resync_to_restart;
        source.pub.term_source = stripSourceTerm;
        if (!decodeStrip(*s, whole, plan, k, sink, sinkLock, failed)) failed = true;
    });
    return !failed;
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
    if (const StripPlan plan = planStrips(d.cinfo, data); plan.strips() > 1 && decodeStrips(d, data, plan, sink))
        return true;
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

size_t jpegDecodeStrips(Bytes data) {
    Decoder d;
    Header header;
    return readHeader(d, data, header) ? planStrips(d.cinfo, data).strips() : 0;
}

}  // namespace gw::codecs
