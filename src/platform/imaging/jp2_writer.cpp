/*
 * Encodes an 8- or 16-bit gray or RGB bitmap, with optional trailing alpha, as a JP2 file in
 * memory. encodeJP2 checks the layout, splits the interleaved samples into one integer plane per
 * channel, and runs OpenJPEG with callbacks that write into a growing buffer. The finished boxes
 * then go through withProfileAndMetadata, which swaps in the ICC profile and inserts Exif and XMP
 * ahead of the codestream. Failure at any of these stages gives an empty vector, with the reason
 * in why.
 */
#include "platform/imaging/jp2_writer.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace gw {
namespace {

// The uuid boxes' identifiers: Exif as the JP2 writers of the TIFF/Exif world name it, XMP
// as XMP files carry it in JPEG 2000.
constexpr uint8_t kExifUUID[16] = {'J', 'p', 'g', 'T', 'i', 'f', 'f', 'E', 'x', 'i', 'f', '-', '>', 'J', 'P', '2'};
constexpr uint8_t kXMPUUID[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                  0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};

constexpr double kLowestPSNR = 25.0, kPSNRRange = 20.0;

// The encoder's output stream over a growing buffer; it seeks back to fill in box lengths.
struct Output {
    // The size is the furthest point reached, not the current position: seeking back and rewriting
    // must not cut off what follows.
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

// Overwrites in place and grows only past the end: 4 bytes written at position 0 of a 100-byte
// buffer leave it at 100 bytes.
OPJ_SIZE_T writeBytes(void* buffer, OPJ_SIZE_T size, void* user) {
    auto* out = static_cast<Output*>(user);
    if (out->position + size > out->bytes.size()) out->bytes.resize(out->position + size);
    std::memcpy(out->bytes.data() + out->position, buffer, size);
    out->position += size;
    return size;
}

// Moving forward past the end fills the gap with zeros, so space can be reserved and written
// later. Moving back beyond the start is refused with -1 and leaves the position alone: at
// position 10, a count of -12 fails.
OPJ_OFF_T skipBytes(OPJ_OFF_T count, void* user) {
    auto* out = static_cast<Output*>(user);
    if (count < 0 && size_t(-count) > out->position) return -1;
    out->position = size_t(OPJ_OFF_T(out->position) + count);
    if (out->position > out->bytes.size()) out->bytes.resize(out->position);
    return count;
}

OPJ_BOOL seekTo(OPJ_OFF_T offset, void* user) {
    auto* out = static_cast<Output*>(user);
    if (offset < 0) return OPJ_FALSE;
    out->position = size_t(offset);
    if (out->position > out->bytes.size()) out->bytes.resize(out->position);
    return OPJ_TRUE;
}

void ignoreMessage(const char*, void*) {}
// Keeps the first message, as later ones tend to be consequences of it, and strips the newline
// that library messages end with so that the text can be shown inline.
void keepError(const char* message, void* user) {
    auto* why = static_cast<std::string*>(user);
    if (why->empty()) why->assign(message);
    while (!why->empty() && why->back() == '\n') why->pop_back();
}

// Box lengths are big-endian whatever the host: 300 is stored as 00 00 01 2C. The four bytes must
// already exist in out.
void putUInt32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// The length counts the 8-byte box header and the 16-byte identifier as well as the payload, so a
// 100-byte payload gives a box of 124.
void appendUUIDBox(std::vector<uint8_t>& out, const uint8_t (&uuid)[16], const uint8_t* payload, size_t size) {
    const size_t at = out.size();
    out.resize(at + 8 + 16);
    putUInt32(out, at, uint32_t(8 + 16 + size));
    std::memcpy(out.data() + at + 4, "uuid", 4);
    std::memcpy(out.data() + at + 8, uuid, 16);
    out.insert(out.end(), payload, payload + size);
}

uint32_t getUInt32(const std::vector<uint8_t>& in, size_t at) {
    return uint32_t(in[at]) << 24 | uint32_t(in[at + 1]) << 16 | uint32_t(in[at + 2]) << 8 | uint32_t(in[at + 3]);
}

void appendBox(std::vector<uint8_t>& out, const char* type, const uint8_t* payload, size_t size) {
    const size_t at = out.size();
    out.resize(at + 8);
    putUInt32(out, at, uint32_t(8 + size));
    std::memcpy(out.data() + at + 4, type, 4);
    out.insert(out.end(), payload, payload + size);
}

// The file with the header's colour box (colr) naming the ICC profile (the restricted
// ICC method: OpenJPEG writes only enumerated colour spaces) and the metadata boxes ahead
// of the codestream. Empty when the encoder's boxes are not as expected.
std::vector<uint8_t> withProfileAndMetadata(const std::vector<uint8_t>& file, const std::vector<uint8_t>& icc,
                                            const std::vector<uint8_t>& metadataBoxes) {
    std::vector<uint8_t> out;
    out.reserve(file.size() + icc.size() + metadataBoxes.size());
    bool codestream = false;
    for (size_t at = 0; at + 8 <= file.size() && !codestream;) {
        const size_t length = getUInt32(file, at);
        // A length includes its own 8-byte header, so anything smaller could not advance the walk,
        // and zero would loop forever.
        if (length < 8 || at + length > file.size()) return {};  // open-ended or extended boxes are not written here
        const uint8_t* type = file.data() + at + 4;
        // Without a profile the header box takes the plain copy below, keeping the encoder's own
        // enumerated colour space.
        if (std::memcmp(type, "jp2h", 4) == 0 && !icc.empty()) {
            // The children are gathered apart because the new colr box changes the size of jp2h;
            // appendBox then writes a length that fits. A 500-byte profile makes a colr box of 8 +
            // 3 + 500 = 511 bytes.
            std::vector<uint8_t> header;
            for (size_t child = at + 8; child + 8 <= at + length;) {
                const size_t childLength = getUInt32(file, child);
                if (childLength < 8 || child + childLength > at + length) return {};
                if (std::memcmp(file.data() + child + 4, "colr", 4) == 0) {
                    std::vector<uint8_t> colr{2, 0, 0};  // method, precedence, approximation
                    colr.insert(colr.end(), icc.begin(), icc.end());
                    appendBox(header, "colr", colr.data(), colr.size());
                } else {
                    header.insert(header.end(), file.begin() + std::ptrdiff_t(child),
                                  file.begin() + std::ptrdiff_t(child + childLength));
                }
                child += childLength;
            }
            appendBox(out, "jp2h", header.data(), header.size());
        } else {
            if (std::memcmp(type, "jp2c", 4) == 0) {
                out.insert(out.end(), metadataBoxes.begin(), metadataBoxes.end());
                // Ends the walk after this box is copied; a file in which no codestream was found
                // is rejected below.
                codestream = true;
            }
            out.insert(out.end(), file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + length));
        }
        at += length;
    }
    if (!codestream) return {};
    return out;
}

// Owns the OpenJPEG objects so that every early return in encodeJP2 frees them. The pointers are
// tested because a return may come before the image or stream exists.
struct Codec {
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    opj_image_t* image = nullptr;
    opj_stream_t* stream = nullptr;
    ~Codec() {
        if (stream) opj_stream_destroy(stream);
        if (image) opj_image_destroy(image);
        if (codec) opj_destroy_codec(codec);
    }
};

}  // namespace

// Linear in quality, in decibels: 0 gives 25, 0.5 gives 35 and 1 gives 45. Values outside 0 to 1
// are clamped. encodeJP2 takes the lossless path from 1.0 up, so it does not use the top value.
double jp2TargetPSNR(double quality) { return kLowestPSNR + kPSNRRange * std::clamp(quality, 0.0, 1.0); }

std::vector<uint8_t> encodeJP2(const PlatformImage& image, double quality, const std::vector<uint8_t>& exif,
                               const std::string& xmp, std::string& why) {
    const PixelLayout& l = image.layout;
    // The upper bound on the sides keeps the narrowing to OPJ_UINT32 below exact.
    if (!image.pixels || image.width <= 0 || image.height <= 0 || image.width > INT32_MAX || image.height > INT32_MAX) {
        why = "no pixels";
        return {};
    }
    // What passes has its colour channels first and straight alpha, if any, last, which the plane
    // order and the alpha mark below rely on.
    if ((l.model != ColorModel::RGB && l.model != ColorModel::Monochrome) || (l.bytesPerSample != 1 && l.bytesPerSample != 2) ||
        l.alpha == PixelLayout::Alpha::First || l.inverted || l.alphaPremultiplied) {
        why = "unsupported pixel layout";
        return {};
    }
    const int channels = l.channels(), colors = l.colorChannels(), bits = l.bytesPerSample * 8;
    const auto width = OPJ_UINT32(image.width), height = OPJ_UINT32(image.height);
    std::vector<opj_image_cmptparm_t> components(static_cast<size_t>(channels));
    for (auto& c : components) {
        std::memset(&c, 0, sizeof c);
        c.dx = c.dy = 1, c.w = width, c.h = height, c.prec = OPJ_UINT32(bits), c.sgnd = 0;
    }
    Codec c;
    if (!c.codec) {
        why = "no JPEG 2000 encoder";
        return {};
    }
    c.image = opj_image_create(OPJ_UINT32(channels), components.data(),
                               colors == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
    if (!c.image) {
        why = "out of memory";
        return {};
    }
    c.image->x0 = c.image->y0 = 0, c.image->x1 = width, c.image->y1 = height;
    // Alpha follows the colours, so its plane is 3 for RGB and 1 for gray. The value 1 marks
    // plain, unpremultiplied opacity.
    if (channels > colors) c.image->comps[colors].alpha = 1;
    for (int64_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.row(y);
        // The planes are packed at width samples a row, while source rows are bytesPerRow apart
        // and may be padded, so the two offsets are worked out separately.
        const size_t offset = size_t(y) * width;
        for (int ch = 0; ch < channels; ++ch) {
            OPJ_INT32* out = c.image->comps[ch].data + offset;
            if (bits == 16) {
                for (int64_t x = 0; x < image.width; ++x) {
                    uint16_t v;
                    // Copied bytewise, since the row pointer is not known to be aligned for 16
                    // bits. With three channels, x = 2 and ch = 1 is sample 7, at byte 14.
                    std::memcpy(&v, row + (size_t(x) * size_t(channels) + size_t(ch)) * 2, 2);
                    out[x] = v;
                }
            } else {
                for (int64_t x = 0; x < image.width; ++x) out[x] = row[size_t(x) * size_t(channels) + size_t(ch)];
            }
        }
    }

    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = 1;
    if (quality >= 1.0) {
        // The reversible wavelet and colour transform, every pass kept: the samples come back exactly.
        p.irreversible = 0;
        p.tcp_rates[0] = 0;
        p.cp_disto_alloc = 1;
    } else {
        p.irreversible = 1;
        p.tcp_distoratio[0] = float(jp2TargetPSNR(quality));
        p.cp_fixed_quality = 1;
    }
    // The colour transform mixes the first three planes, so gray must go without it; an alpha
    // plane stays outside it.
    p.tcp_mct = colors == 3 ? 1 : 0;
    // The lowest resolution keeps at least one sample a side.
    while (p.numresolution > 1 && (OPJ_UINT32(1) << (p.numresolution - 1)) > std::min(width, height)) --p.numresolution;
    // Installed before the setup so that a refusal of the parameters already reaches why.
    opj_set_error_handler(c.codec, keepError, &why);
    opj_set_warning_handler(c.codec, ignoreMessage, nullptr);
    opj_set_info_handler(c.codec, ignoreMessage, nullptr);
    if (!opj_setup_encoder(c.codec, &p, c.image)) {
        if (why.empty()) why = "the JPEG 2000 encoder refused its parameters";
        return {};
    }
    // hardware_concurrency may report 0 when the count is unknown; the clamp turns that into one
    // thread. The call belongs between setup and start of the compression.
    opj_codec_set_threads(c.codec, int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
    Output output;
    c.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    if (!c.stream) {
        why = "out of memory";
        return {};
    }
    // No free function is given: output stays owned by this function and is read after the stream
    // has finished.
    opj_stream_set_user_data(c.stream, &output, nullptr);
    opj_stream_set_write_function(c.stream, writeBytes);
    opj_stream_set_skip_function(c.stream, skipBytes);
    opj_stream_set_seek_function(c.stream, seekTo);
    // The order is fixed, and a failed step skips the rest. Ending the compression also completes
    // the codestream box's length, so output.bytes is not a valid file before it.
    if (!opj_start_compress(c.codec, c.image, c.stream) || !opj_encode(c.codec, c.stream) ||
        !opj_end_compress(c.codec, c.stream)) {
        if (why.empty()) why = "the JPEG 2000 encoder failed";
        return {};
    }
    std::vector<uint8_t> boxes;
    if (!exif.empty()) appendUUIDBox(boxes, kExifUUID, exif.data(), exif.size());
    if (!xmp.empty()) appendUUIDBox(boxes, kXMPUUID, reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size());
    static const std::vector<uint8_t> kNoProfile;
    auto file = withProfileAndMetadata(output.bytes, image.colorSpace ? image.colorSpace->iccData() : kNoProfile, boxes);
    if (file.empty()) why = "the JPEG 2000 encoder's boxes are not as expected";
    return file;
}

}  // namespace gw
