#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

// A JP2 file or a bare codestream, with its header read.
struct Reader {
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
        input.data = data;
        codec = opj_create_decompress(isJP2File(data) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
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

}  // namespace

bool readJP2Header(Bytes data, Header& header) {
    Reader r;
    if (!r.open(data) || !r.readable()) return false;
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
        why = "not a JPEG 2000 file this reader knows";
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
    for (OPJ_UINT32 i = 0; i < decoded.numcomps; ++i)
        if (!decoded.comps[i].data || decoded.comps[i].w == 0 || decoded.comps[i].h == 0) {
            why = "damaged JPEG 2000 data";
            return nullptr;
        }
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
