// JPEG 2000 through OpenJPEG. What a file of F bytes declaring P pixels may cost, and where
// each bound is kept:
//   P: the header's size within the decode limit before the decode (withinLimit)
//   tiles: at most one per 14 bytes of codestream (the least tile-part), from the SIZ marker
//     before OpenJPEG reads the header (codestreamRefusal): it allocates about 7 KB a tile and
//     1 KB a tile and component as it reads it, under 750 bytes of memory and 2 us a byte of
//     F, to its own cap of 65535 tiles (660 MB, 1.5 s)
//   components: at most four (gray or RGB, alpha), checked in the SIZ marker before OpenJPEG
//     reads the header (codestreamRefusal), in the header (readable) and as decoded
//     (decodedRefusal); a palette's channel mapping, which OpenJPEG widens the image
//     to during the decode, at most four too before it starts (scanHeaderBoxes)
//   OpenJPEG's samples: a 32-bit integer a sample, at most 16 bytes a pixel, and its
//     code-blocks' work buffers, decoded through the threads set; the codestream's bytes are
//     read from the file as it holds them (within F)
//   the output: the image, up to 8 bytes a pixel (16-bit RGBA)
//   time: the coding passes present in the codestream (within F) and the inverse wavelet
//     transform over each component (P a component)
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/imaging/codecs.h"

namespace gw::codecs {
namespace {

// The input stream over the file's bytes.
struct Input {
    Bytes data;
    size_t position = 0;
};

OPJ_SIZE_T readBytes(void* buffer, OPJ_SIZE_T size, void* user) {
    auto* in = static_cast<Input*>(user);
    const size_t n = std::min(size, in->data.size() - in->position);
    if (n == 0) return OPJ_SIZE_T(-1);
    std::memcpy(buffer, in->data.data() + in->position, n);
    in->position += n;
    return n;
}

OPJ_OFF_T skipBytes(OPJ_OFF_T count, void* user) {
    auto* in = static_cast<Input*>(user);
    if (count < 0) {
        count = -std::min<OPJ_OFF_T>(-count, OPJ_OFF_T(in->position));
    } else {
        count = std::min<OPJ_OFF_T>(count, OPJ_OFF_T(in->data.size() - in->position));
    }
    in->position = size_t(OPJ_OFF_T(in->position) + count);
    return count;
}

OPJ_BOOL seekTo(OPJ_OFF_T offset, void* user) {
    auto* in = static_cast<Input*>(user);
    if (offset < 0 || size_t(offset) > in->data.size()) return OPJ_FALSE;
    in->position = size_t(offset);
    return OPJ_TRUE;
}

void ignoreMessage(const char*, void*) {}

bool isJP2File(Bytes d) {
    static constexpr uint8_t kSignature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', '\r', '\n', 0x87, '\n'};
    return d.size() >= sizeof kSignature && std::memcmp(d.data(), kSignature, sizeof kSignature) == 0;
}

uint32_t be32(Bytes d, size_t i) {
    return uint32_t(d[i]) << 24 | uint32_t(d[i + 1]) << 16 | uint32_t(d[i + 2]) << 8 | d[i + 3];
}

// A box's header: its body's offset and end within the bytes, false past them.
bool nextBox(Bytes d, size_t at, uint32_t& type, size_t& body, size_t& end) {
    if (at > d.size() || d.size() - at < 8) return false;
    uint64_t length = be32(d, at);
    type = be32(d, at + 4);
    body = at + 8;
    if (length == 1) {
        if (d.size() - at < 16) return false;
        length = uint64_t(be32(d, at + 8)) << 32 | be32(d, at + 12);
        body = at + 16;
    } else if (length == 0) {
        length = d.size() - at;
    }
    if (length < body - at || length > d.size() - at) return false;
    end = at + size_t(length);
    return true;
}

constexpr uint32_t boxType(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint8_t(name[3]);
}

// What the header box holds that OpenJPEG would trip on. Colour boxes too short for their
// method (the method, precedence and approximation, and four bytes more for an enumerated
// space) are renamed in a copy, so that OpenJPEG passes over them as over any box it does not
// know instead of failing the file: such a box says nothing about the colours, and the pixels
// are intact. A palette's component mapping (cmap) gives the decoded image a component for
// each of its channels, allocated at the full size before the decode returns.
struct HeaderBoxes {
    std::vector<uint8_t> mended;  // empty when nothing was renamed
    size_t paletteChannels = 0;
};

HeaderBoxes scanHeaderBoxes(Bytes d) {
    HeaderBoxes out;
    uint32_t type = 0;
    size_t body = 0, end = 0;
    for (size_t at = 0; nextBox(d, at, type, body, end); at = end) {
        if (type != boxType("jp2h")) continue;
        size_t innerBody = 0, innerEnd = 0;
        for (size_t inner = body; nextBox(d.first(end), inner, type, innerBody, innerEnd); inner = innerEnd) {
            const size_t n = innerEnd - innerBody;
            if (type == boxType("cmap")) out.paletteChannels = std::max(out.paletteChannels, n / 4);
            if (type != boxType("colr") || (n >= 3 && (d[innerBody] != 1 || n >= 7))) continue;
            if (out.mended.empty()) out.mended.assign(d.begin(), d.end());
            std::memcpy(out.mended.data() + innerBody - 4, "free", 4);
        }
    }
    return out;
}

// What the codestream's SIZ marker declares that OpenJPEG allocates for as it reads the
// header, before any tile is looked at: per tile a few kilobytes of coding parameters and
// index, and more for each component. Every tile has at least one tile-part (its SOT marker
// segment and SOD, 14 bytes), so a file holds no more tiles than a fourteenth of its
// codestream's bytes; components past RGB with alpha are not read anyway.
std::string codestreamRefusal(Bytes d) {
    if (isJP2File(d)) {
        uint32_t type = 0;
        size_t body = 0, end = 0;
        bool found = false;
        for (size_t at = 0; !found && nextBox(d, at, type, body, end); at = end) found = type == boxType("jp2c");
        if (!found) return {};
        d = d.subspan(body, end - body);
    }
    // SOC, then SIZ: Lsiz, Rsiz, the image's and tiles' sizes and offsets, and Csiz.
    constexpr size_t kComponentsAt = 2 + 2 + 2 + 2 + 8 * 4;
    if (d.size() < kComponentsAt + 2 || d[0] != 0xFF || d[1] != 0x4F || d[2] != 0xFF || d[3] != 0x51) return {};
    const uint64_t width = be32(d, 8), height = be32(d, 12), tileWidth = be32(d, 24), tileHeight = be32(d, 28);
    const uint64_t tileX = be32(d, 32), tileY = be32(d, 36);
    const unsigned components = unsigned(d[kComponentsAt]) << 8 | d[kComponentsAt + 1];
    if (components > 4)
        return "its codestream has " + std::to_string(components) + " components, more than RGB with alpha";
    if (tileWidth == 0 || tileHeight == 0 || tileX >= width || tileY >= height) return {};  // OpenJPEG refuses these
    const uint64_t across = (width - tileX + tileWidth - 1) / tileWidth;
    const uint64_t down = (height - tileY + tileHeight - 1) / tileHeight;
    const uint64_t tiles = across * down;
    constexpr uint64_t kLeastTilePart = 12 + 2;
    if (tiles > d.size() / kLeastTilePart)
        return "its header declares " + std::to_string(tiles) + " tiles, more than its " + std::to_string(d.size()) +
               " bytes of codestream hold";
    return {};
}

// A JP2 file or a bare codestream, with its header read.
struct Reader {
    std::vector<uint8_t> mended;  // the file without its broken colour boxes, where it had some
    std::string refusal;          // why the file was refused before OpenJPEG read it
    Input input;
    opj_codec_t* codec = nullptr;
    opj_stream_t* stream = nullptr;
    opj_image_t* image = nullptr;
    ~Reader() {
        if (image) opj_image_destroy(image);
        if (stream) opj_stream_destroy(stream);
        if (codec) opj_destroy_codec(codec);
    }
    bool open(Bytes data) {
        const bool jp2 = isJP2File(data);
        if (jp2) {
            HeaderBoxes boxes = scanHeaderBoxes(data);
            if (boxes.paletteChannels > 4) {
                refusal =
                    "its palette maps " + std::to_string(boxes.paletteChannels) + " channels, more than RGB with alpha";
                return false;
            }
            mended = std::move(boxes.mended);
        }
        if (refusal = codestreamRefusal(data); !refusal.empty()) return false;
        if (!mended.empty()) data = mended;
        input.data = data;
        codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
        stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
        if (!codec || !stream) return false;
        opj_set_error_handler(codec, ignoreMessage, nullptr);
        opj_set_warning_handler(codec, ignoreMessage, nullptr);
        opj_set_info_handler(codec, ignoreMessage, nullptr);
        opj_dparameters_t p;
        opj_set_default_decoder_parameters(&p);
        if (!opj_setup_decoder(codec, &p)) return false;
        opj_stream_set_user_data(stream, &input, nullptr);
        opj_stream_set_user_data_length(stream, data.size());
        opj_stream_set_read_function(stream, readBytes);
        opj_stream_set_skip_function(stream, skipBytes);
        opj_stream_set_seek_function(stream, seekTo);
        return opj_read_header(stream, codec, &image) && image && image->x1 > image->x0 && image->y1 > image->y0;
    }
    int64_t width() const { return int64_t(image->x1) - int64_t(image->x0); }
    int64_t height() const { return int64_t(image->y1) - int64_t(image->y0); }
    // Gray or RGB with an optional alpha channel; CMYK, e-sYCC and more channels are not read.
    bool readable() const {
        if (image->numcomps < 1 || image->numcomps > 4) return false;
        if (image->color_space == OPJ_CLRSPC_CMYK || image->color_space == OPJ_CLRSPC_EYCC) return false;
        for (OPJ_UINT32 i = 0; i < image->numcomps; ++i)
            if (image->comps[i].prec < 1 || image->comps[i].prec > 16 || image->comps[i].dx == 0 || image->comps[i].dy == 0)
                return false;
        return true;
    }
    ColorModel model() const { return image->numcomps <= 2 ? ColorModel::Monochrome : ColorModel::RGB; }
    bool hasAlpha() const { return image->numcomps == 2 || image->numcomps == 4; }
    int precision() const {
        OPJ_UINT32 prec = 0;
        for (OPJ_UINT32 i = 0; i < image->numcomps; ++i) prec = std::max(prec, image->comps[i].prec);
        return int(prec);
    }
    std::vector<uint8_t> icc() const {
        if (!image->icc_profile_buf || image->icc_profile_len == 0) return {};
        return {image->icc_profile_buf, image->icc_profile_buf + image->icc_profile_len};
    }
};

// One decoded component as unsigned values in 0..1 of its precision; a subsampled one is
// stretched to the full size by repeating its samples.
struct Component {
    const opj_image_comp_t& c;
    int64_t width, height;
    double offset = c.sgnd ? double(uint32_t(1) << (c.prec - 1)) : 0.0;
    double top = double((uint32_t(1) << c.prec) - 1);
    const OPJ_INT32* row(int64_t y) const {
        const int64_t cy = c.h == uint32_t(height) ? y : std::min<int64_t>(int64_t(c.h) - 1, y * int64_t(c.h) / height);
        return c.data + size_t(cy) * c.w;
    }
    double at(const OPJ_INT32* row, int64_t x) const {
        const int64_t cx = c.w == uint32_t(width) ? x : std::min<int64_t>(int64_t(c.w) - 1, x * int64_t(c.w) / width);
        return std::clamp(double(row[cx]) + offset, 0.0, top) / top;
    }
};

// Why the decoded image cannot be written as it is; empty when it can. The decoder may hand
// back other components than the header declared: a palette (pclr) widens one component to
// as many as it has columns, up to 1024 of up to 38 bits each.
std::string decodedRefusal(const opj_image_t& image, int64_t width, int64_t height) {
    if (image.numcomps < 1 || image.numcomps > 4)
        return "its decoded image has " + std::to_string(image.numcomps) + " components, not gray or RGB";
    if (image.color_space == OPJ_CLRSPC_CMYK || image.color_space == OPJ_CLRSPC_EYCC)
        return "its decoded colours are CMYK or e-sYCC";
    for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) {
        const opj_image_comp_t& c = image.comps[i];
        if (!c.data || c.w == 0 || c.h == 0 || c.w > uint64_t(width) || c.h > uint64_t(height) || c.dx == 0 ||
            c.dy == 0 || c.sgnd > 1)
            return "damaged JPEG 2000 data";
        if (c.prec < 1 || c.prec > 16)
            return "its decoded samples have " + std::to_string(c.prec) + " bits, more than 16";
    }
    return {};
}

}  // namespace

bool readJP2Header(Bytes data, Header& header) {
    Reader r;
    if (!r.open(data) || !r.readable()) {
        header.refusal = r.refusal;
        return false;
    }
    header.width = r.width();
    header.height = r.height();
    header.depth = r.precision();
    header.model = r.model();
    header.hasAlpha = r.hasAlpha();
    header.icc = r.icc();
    return true;
}

std::shared_ptr<PlatformImage> decodeJP2(Bytes data, int64_t maxPixels, std::string& why) {
    Reader r;
    if (!r.open(data) || !r.readable()) {
        why = r.refusal.empty() ? "not a JPEG 2000 file this reader knows" : r.refusal;
        return nullptr;
    }
    const int64_t width = r.width(), height = r.height();
    if (!withinLimit(width, height, maxPixels)) {
        why = "image too large";
        return nullptr;
    }
    opj_codec_set_threads(r.codec, int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
    if (!opj_decode(r.codec, r.stream, r.image) || !opj_end_decompress(r.codec, r.stream)) {
        why = "damaged JPEG 2000 data";
        return nullptr;
    }
    const opj_image_t& decoded = *r.image;
    if (why = decodedRefusal(decoded, width, height); !why.empty()) return nullptr;
    const bool deep = r.precision() > 8, alpha = r.hasAlpha();
    const int channels = int(decoded.numcomps), colors = alpha ? channels - 1 : channels;
    PixelLayout layout{r.model(), deep ? 2 : 1, alpha ? PixelLayout::Alpha::Last : PixelLayout::Alpha::None};
    const bool premultiplied = alpha && decoded.comps[colors].alpha == 2;
    layout.alphaPremultiplied = premultiplied;
    auto image = std::make_shared<PlatformImage>();
    if (!allocateImage(*image, width, height, deep ? 16 : 8, layout,
                       !alpha ? kAlphaInfoNone : premultiplied ? kAlphaInfoPremultipliedLast : kAlphaInfoLast, maxPixels)) {
        why = "image too large";
        return nullptr;
    }
    const bool ycc = decoded.color_space == OPJ_CLRSPC_SYCC && colors == 3;
    const double top = deep ? 65535.0 : 255.0;
    std::vector<Component> components;
    for (int ch = 0; ch < channels; ++ch) components.push_back({decoded.comps[ch], width, height});
    std::vector<const OPJ_INT32*> rows(static_cast<size_t>(channels));
    for (int64_t y = 0; y < height; ++y) {
        uint8_t* row = image->row(y);
        for (int ch = 0; ch < channels; ++ch) rows[size_t(ch)] = components[size_t(ch)].row(y);
        for (int64_t x = 0; x < width; ++x) {
            double v[4];
            for (int ch = 0; ch < channels; ++ch) v[ch] = components[size_t(ch)].at(rows[size_t(ch)], x);
            if (ycc) {
                // sYCC (ITU-R BT.601 full range) to RGB.
                const double luma = v[0], cb = v[1] - 0.5, cr = v[2] - 0.5;
                v[0] = std::clamp(luma + 1.402 * cr, 0.0, 1.0);
                v[1] = std::clamp(luma - 0.344136 * cb - 0.714136 * cr, 0.0, 1.0);
                v[2] = std::clamp(luma + 1.772 * cb, 0.0, 1.0);
            }
            for (int ch = 0; ch < channels; ++ch) {
                const size_t i = size_t(x) * size_t(channels) + size_t(ch);
                const auto code = uint16_t(std::lround(v[ch] * top));
                if (deep)
                    std::memcpy(row + i * 2, &code, 2);
                else
                    row[i] = uint8_t(code);
            }
        }
    }
    image->colorSpace = embeddedProfile(r.icc(), layout.model);
    return image;
}

}  // namespace gw::codecs
