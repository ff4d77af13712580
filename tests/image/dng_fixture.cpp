/*
 * Builds raw image files for tests from option structs, and offers helpers that read such files
 * back or patch them. writeDNG drives the DNG side: it puts the camera tags into the first
 * directory, then hands the raw data, an optional preview and an optional mask to their own
 * writers. Sample generation is kept apart from encoding, so that the digest code can compute the
 * same samples again and hash them instead of parsing the file. The opcode list builder serialises
 * big-endian, while the TIFF helpers and the hand-laid CR2 work on little-endian bytes. Write
 * failures that are checked throw std::runtime_error, whereas the two LibRaw readers return false.
 */
#include "dng_fixture.h"

#include <jxl/encode.h>
#include <libraw/libraw.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "image/raw/DNGNegative.h"
#include "platform/md5.h"

namespace fixtures {
namespace {

// Indexed by list number minus one, in step with DNGOptions::opcodes. The third number does not
// follow the second, so a tag cannot be computed from the first one.
constexpr uint32_t kTagOpcodeList[3] = {51008, 51009, 51022};
constexpr uint32_t kTagForwardMatrix[3] = {50964, 50965, 52532};
constexpr uint32_t kTagCalibrationIlluminant3 = 52529, kTagColorMatrix3 = 52531;
constexpr uint32_t kTagIlluminantData[3] = {52533, 52534, 52535};
constexpr uint32_t kTagCameraCalibrationSignature = 50931, kTagProfileCalibrationSignature = 50932;
constexpr uint32_t kTagHueSatMapDims = 50937, kTagHueSatMapData1 = 50938, kTagHueSatMapData2 = 50939;
constexpr uint32_t kTagHueSatMapData3 = 52537;
constexpr uint32_t kTagShadowScale = 50739, kTagColorimetricReference = 50879, kTagDefaultBlackRender = 51110;
constexpr uint32_t kTagLookTableDims = 50981, kTagLookTableData = 50982;
constexpr uint32_t kTagHueSatMapEncoding = 51107, kTagLookTableEncoding = 51108;
constexpr uint32_t kTagProfileToneCurve = 50940;
constexpr uint32_t kTagRawImageDigest = 50972, kTagNewRawImageDigest = 51111;
constexpr uint16_t kCompressionLossyJPEG = 34892;
constexpr uint16_t kCompressionJPEGXL = 52546;
constexpr uint16_t kPredictorFloatingPointX2 = 34894;
// The same number as kCompressionLossyJPEG, but a value of the Photometric tag, not of
// Compression.
constexpr uint16_t kPhotometricLinearRaw = 34892;

// The fields of a directory.
void setLayout(TIFF* t, uint32_t subfileType, int width, int height, int bits, int samples, int photometric,
               int compression = COMPRESSION_NONE) {
    // TIFFSetField is variadic and converts nothing, so each argument must already have the type
    // libtiff reads for that tag. The casts to uint32_t for the dimensions are there for this.
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, subfileType);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
}

// Colour darkening per pattern cell (red, greens, blue for RGGB): blue falls off the most.
constexpr double kShading[4] = {1.2, 1.5, 1.5, 1.8};

// Without a gain map or an extra opcode the caller's second list passes through unchanged.
// Otherwise the order is one gain map per pattern cell, the extra opcode, then the caller's
// opcodes, and a reader applies them in that order.
std::vector<uint8_t> opcodeList2(const DNGOptions& o) {
    if (!o.gainMap && !o.extraOpcode) return o.opcodes[1].bytes();
    constexpr uint32_t pointsV = 13, pointsH = 17;
    const int width = o.width, height = o.height;
    OpcodeList list;
    for (int cell = 0; o.gainMap && cell < 4; ++cell) {
        OpcodeList::Params p;
        // With a row and column pitch of 2, each map touches just the photosites of its own cell.
        // Cell 3 starts at row 1, column 1 and covers the odd rows and odd columns.
        p.area(uint32_t(cell / 2), uint32_t(cell % 2), uint32_t(height), uint32_t(width), 0, 1, 2, 2);
        p.u32(pointsV).u32(pointsH);
        // The spacing is relative to the image: 1/12 down and 1/16 across from origin 0, so the
        // first and last points fall exactly on 0 and 1.
        p.f64(1.0 / (pointsV - 1)).f64(1.0 / (pointsH - 1)).f64(0).f64(0);
        p.u32(1);
        // Rows of points on the outside, columns inside. The horizontal position is the first
        // argument of lensShadingGain, so j goes before i in the call.
        for (uint32_t i = 0; i < pointsV; ++i)
            for (uint32_t j = 0; j < pointsH; ++j)
                p.f32(float(lensShadingGain(double(j) / (pointsH - 1), double(i) / (pointsV - 1), cell)));
        // 9 is the id of the GainMap opcode in the DNG format.
        list.add(9, p);
    }
    if (o.extraOpcode) list.add(o.extraOpcode, {}, o.extraOpcodeFlags);
    list.append(o.opcodes[1]);
    return list.bytes();
}

// An empty list still serialises to its four-byte count, so a size above 4 means at least one
// opcode. Tags of empty lists are left out.
void writeOpcodeLists(TIFF* t, const DNGOptions& o) {
    const std::vector<uint8_t> lists[3] = {o.opcodes[0].bytes(), opcodeList2(o), o.opcodes[2].bytes()};
    for (int i = 0; i < 3; ++i)
        if (lists[i].size() > 4) TIFFSetField(t, kTagOpcodeList[i], uint32_t(lists[i].size()), lists[i].data());
}

// Lossless JPEG with predictor 1: one Huffman table of 5-bit codes for the 17 categories.
struct BitWriter {
    // The caller's buffer, not a copy: entropy-coded bytes land right behind the headers already
    // in it.
    std::vector<uint8_t>& out;
    // The last bits put in. Old bits are shifted out at the top, and just the lowest count bits
    // are still waiting to be written.
    uint32_t acc = 0;
    int count = 0;
    // Writes the low n bits of bits, highest first. With n = 0 nothing is written.
    void put(uint32_t bits, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc = acc << 1 | ((bits >> i) & 1);
            if (++count == 8) {
                out.push_back(uint8_t(acc));
                // In a JPEG scan an FF byte would start a marker, so a zero byte is stuffed behind
                // it. Decoders drop that zero again.
                if (uint8_t(acc) == 0xFF) out.push_back(0);
                acc = 0, count = 0;
            }
        }
    }
    // Pads the last byte with one bits, as JPEG expects before a marker: pending 101 becomes
    // 10111111. On a byte boundary nothing is added.
    void flush() {
        while (count != 0) put(1, 1);
    }
};

// Codes interleaved 16-bit samples. The width is counted per component, so a row holds width *
// components samples; a mosaic row of 256 is passed as width 128 with two components.
std::vector<uint8_t> losslessJPEG(const uint16_t* samples, int width, int height, int components) {
    std::vector<uint8_t> out = {0xFF, 0xD8};
    auto segment = [&](uint8_t marker, const std::vector<uint8_t>& body) {
        out.push_back(0xFF), out.push_back(marker);
        // The length field counts itself and the body, but not the two marker bytes.
        const size_t length = body.size() + 2;
        out.push_back(uint8_t(length >> 8)), out.push_back(uint8_t(length));
        out.insert(out.end(), body.begin(), body.end());
    };
    // The table is built by length: 17 codes of 5 bits and none of any other length. Canonical
    // codes are handed out in order, so the code of category s is simply s in 5 bits, 00011 for
    // category 3, which is what the bits.put call below relies on.
    std::vector<uint8_t> dht = {0x00};
    for (int l = 1; l <= 16; ++l) dht.push_back(l == 5 ? 17 : 0);
    for (uint8_t s = 0; s <= 16; ++s) dht.push_back(s);
    segment(0xC4, dht);
    std::vector<uint8_t> sof = {16, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width),
                                uint8_t(components)};
    // Per component: its id, sampling factors 1 x 1, and an unused quantisation table number. The
    // ids must match those in the scan header.
    for (int c = 0; c < components; ++c) sof.insert(sof.end(), {uint8_t(c + 1), 0x11, 0});
    segment(0xC3, sof);
    std::vector<uint8_t> sos = {uint8_t(components)};
    for (int c = 0; c < components; ++c) sos.insert(sos.end(), {uint8_t(c + 1), 0x00});
    // Predictor 1 (the sample to the left), then zeros: no spectral end and no point transform, so
    // the full 16 bits are kept.
    sos.insert(sos.end(), {1, 0, 0});
    segment(0xDA, sos);
    BitWriter bits{out};
    const size_t rowSamples = size_t(width) * size_t(components);
    for (int y = 0; y < height; ++y)
        for (size_t i = 0; i < rowSamples; ++i) {
            const uint16_t* row = samples + size_t(y) * rowSamples;
            // The predictor has to match what a decoder forms. The first pixel of the image starts
            // from 32768, half of the 16-bit range; the first pixel of later rows uses the sample
            // above, and all others use the same component one pixel to the left.
            int pred;
            if (y == 0) pred = i < size_t(components) ? 32768 : row[i - size_t(components)];
            else if (i < size_t(components)) pred = row[i - rowSamples];
            else pred = row[i - size_t(components)];
            // Differences are taken modulo 65536 and folded into -32768..32767, since the decoder
            // adds modulo 65536 too. Sample 0 predicted as 40000 gives 25536, and 40000 + 25536
            // wraps to 0.
            int d = (int(row[i]) - pred) & 0xFFFF;
            if (d >= 32768) d -= 65536;
            // The category s is the number of bits in the magnitude: 0 for no difference, 3 for 5
            // or -5.
            const int magnitude = std::abs(d);
            int s = 0;
            while ((1 << s) <= magnitude && s < 16) ++s;
            if (d == -32768) s = 16;
            bits.put(uint32_t(s), 5);
            // Negative differences are stored as d + 2^s - 1, so that their top bit is 0: 5 is
            // written as 101 and -5 as 010. Category 16 stands for the single value 32768 and
            // carries no extra bits, nor does category 0.
            if (s > 0 && s < 16) bits.put(uint32_t(d > 0 ? d : d + (1 << s) - 1), s);
        }
    // The scan must end on a whole byte before the end marker is appended.
    bits.flush();
    out.push_back(0xFF), out.push_back(0xD9);
    return out;
}

// A lossless JPEG XL codestream of 16-bit samples, one channel (grey) or three.
std::vector<uint8_t> jpegXL(const uint16_t* samples, int width, int height, int channels) {
    // Deleter for the unique_ptr, so that the throws below still release the encoder. The frame
    // settings belong to the encoder and need no release of their own.
    struct Free {
        void operator()(JxlEncoder* e) const { JxlEncoderDestroy(e); }
    };
    std::unique_ptr<JxlEncoder, Free> encoder(JxlEncoderCreate(nullptr));
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = uint32_t(width), info.ysize = uint32_t(height), info.bits_per_sample = 16;
    // Keeping the original profile stops the encoder from converting to its internal XYB colour
    // space, which would not be lossless.
    info.num_color_channels = uint32_t(channels), info.uses_original_profile = JXL_TRUE;
    JxlColorEncoding colour;
    JxlColorEncodingSetToLinearSRGB(&colour, channels == 1 ? JXL_TRUE : JXL_FALSE);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
    const JxlPixelFormat format{uint32_t(channels), JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
    const size_t bytes = size_t(width) * size_t(height) * size_t(channels) * 2;
    // The order matters to libjxl: basic info first, then the colour encoding, then the frame. The
    // calls stop at the first failure.
    if (JxlEncoderSetBasicInfo(encoder.get(), &info) != JXL_ENC_SUCCESS ||
        JxlEncoderSetColorEncoding(encoder.get(), &colour) != JXL_ENC_SUCCESS ||
        JxlEncoderSetFrameLossless(settings, JXL_TRUE) != JXL_ENC_SUCCESS ||
        JxlEncoderAddImageFrame(settings, &format, samples, bytes) != JXL_ENC_SUCCESS)
        throw std::runtime_error("JPEG XL encoder");
    // Announces that no more frames follow. Without this the output loop could not reach
    // JXL_ENC_SUCCESS.
    JxlEncoderCloseInput(encoder.get());
    std::vector<uint8_t> out(65536);
    uint8_t* next = out.data();
    size_t left = out.size();
    for (;;) {
        const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder.get(), &next, &left);
        if (status == JXL_ENC_SUCCESS) break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT) throw std::runtime_error("JPEG XL encoding");
        const size_t done = size_t(next - out.data());
        // Resizing may move the buffer, so next is rebuilt from the number of bytes done. From
        // 65536 bytes the buffer doubles until the stream fits.
        out.resize(out.size() * 2);
        next = out.data() + done, left = out.size() - done;
    }
    // Cuts off the unused tail, so that the size is the length of the codestream.
    out.resize(size_t(next - out.data()));
    return out;
}

// Converts by moving bits: the exponent bias goes from 127 to 15 and the mantissa from 23 to 10
// bits. 1.0 has the exponent 127, becomes 15 and gives 0x3C00; 0.5 gives 0x3800.
uint16_t floatToHalf(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    const uint32_t sign = (x >> 16) & 0x8000;
    const int exponent = int((x >> 23) & 0xFF) - 127 + 15;
    uint32_t mantissa = x & 0x7FFFFF;
    if (exponent <= 0) return uint16_t(sign);  // too small for this writer's values: zero
    // Values too large for a half become infinity, and so do infinities and NaNs, whose exponent
    // field is the highest.
    if (exponent >= 31) return uint16_t(sign | 0x7C00);
    mantissa += 0x1000;  // round to nearest
    // Rounding carried out of the mantissa, which is then zero, so the exponent goes up by one.
    // From exponent 30 this ends at 31, the pattern of infinity.
    if (mantissa & 0x800000) return uint16_t(sign | uint32_t(exponent + 1) << 10);
    return uint16_t(sign | uint32_t(exponent) << 10 | mantissa >> 13);
}

// Bytes of a row in the file's (little-endian) order, or shuffled into big-endian byte planes
// and differenced as the floating-point predictor stores them.
std::vector<uint8_t> rowBytes(const float* values, const uint16_t* codes, size_t n, DNGSamples samples, bool predictor) {
    // values is read for the float formats and codes for uint16; the other pointer is not looked
    // at.
    const int bytes = samples == DNGSamples::float32 ? 4 : 2;
    std::vector<uint8_t> out(n * size_t(bytes));
    for (size_t i = 0; i < n; ++i) {
        uint32_t w;
        if (samples == DNGSamples::uint16) w = codes[i];
        else if (samples == DNGSamples::float16) w = floatToHalf(values[i]);
        else std::memcpy(&w, &values[i], 4);
        // b counts from the lowest byte. With the predictor, plane 0 holds the highest bytes of
        // the whole row: for three 32-bit values the second one has its highest byte at 1 and its
        // lowest at 10.
        for (int b = 0; b < bytes; ++b) {
            const uint8_t byte = uint8_t(w >> (8 * b));
            if (predictor) out[size_t(bytes - 1 - b) * n + i] = byte;
            else out[i * size_t(bytes) + size_t(b)] = byte;
        }
    }
    // Runs from the end backwards, so that out[i - 2] still holds its original value when it is
    // subtracted. The first two bytes stay as they are and start the decoder's running sums.
    if (predictor)
        for (size_t i = out.size() - 1; i >= 2; --i) out[i] = uint8_t(out[i] - out[i - 2]);  // X2: stride 2
    return out;
}

// ActiveArea, the black level's deltas, DefaultScale and BestQualityScale.
void writeRawGeometry(TIFF* t, const DNGOptions& o) {
    // A zero size, or a zero in the third field of the active area, means the option is unset and
    // the tag is left out.
    if (o.cropSize[0] > 0) {
        const float origin[2] = {float(o.cropOrigin[0]), float(o.cropOrigin[1])};
        const float size[2] = {float(o.cropSize[0]), float(o.cropSize[1])};
        TIFFSetField(t, TIFFTAG_DEFAULTCROPORIGIN, origin);
        TIFFSetField(t, TIFFTAG_DEFAULTCROPSIZE, size);
    }
    if (o.activeArea[2] > 0) TIFFSetField(t, TIFFTAG_ACTIVEAREA, o.activeArea);
    if (!o.blackLevelDeltaH.empty())
        TIFFSetField(t, TIFFTAG_BLACKLEVELDELTAH, int(o.blackLevelDeltaH.size()), o.blackLevelDeltaH.data());
    if (!o.blackLevelDeltaV.empty())
        TIFFSetField(t, TIFFTAG_BLACKLEVELDELTAV, int(o.blackLevelDeltaV.size()), o.blackLevelDeltaV.data());
    // 1 is the default of both scale tags, so they are written just for other values.
    if (o.defaultScale[0] != 1 || o.defaultScale[1] != 1) TIFFSetField(t, TIFFTAG_DEFAULTSCALE, o.defaultScale);
    if (o.bestQualityScale != 1) TIFFSetField(t, TIFFTAG_BESTQUALITYSCALE, o.bestQualityScale);
}

// Both vectors are filled whatever the sample format, in row order and with width * height
// entries. The format decides which one reaches the file.
struct Mosaic {
    std::vector<uint16_t> codes;  // uint16 files
    std::vector<float> values;    // float files: linear 0..1
};

// Produces the samples from the options alone. writeMosaic and rawDigest each call it, so the
// scene callbacks have to return the same value for the same pixel every time, or the digest will
// not match the data.
Mosaic makeMosaic(const DNGOptions& o) {
    Mosaic m;
    const size_t n = size_t(o.width) * size_t(o.height);
    m.codes.resize(n), m.values.resize(n);
    // The divisor for normalising codes, so white has to differ from black.
    const double range = double(o.white) - double(o.black);
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x) {
            const size_t i = size_t(y) * size_t(o.width) + size_t(x);
            // Position in the 2 x 2 cell, row by row: x = 3, y = 2 gives cell 1. It indexes both
            // o.cfa and the shading, and the shading keeps using it when a larger pattern is set.
            const int cell = (y % 2) * 2 + x % 2;
            double linear;
            // Sources in order of precedence: given codes, then planeScene, then scene. Given
            // codes are not clamped here, so ones below black go negative and come back unchanged
            // when scaled to codes again, as long as no gain map is applied.
            if (!o.mosaic.empty()) {
                linear = (double(o.mosaic[i]) - o.black) / range;
            } else if (o.planeScene) {
                // The pattern holds colour codes; a plane is where its code stands in CFAPlaneColor.
                const int code = o.cfaPattern.empty() ? o.cfa[cell]
                                                      : o.cfaPattern[size_t((y % o.cfaDims[0]) * o.cfaDims[1] + x % o.cfaDims[1])];
                const auto at = std::find(o.cfaPlaneColor.begin(), o.cfaPlaneColor.end(), uint8_t(code));
                // With plane colours {1, 0, 2}, code 0 lies in plane 1. A code that is not listed,
                // or an empty list, uses the code itself as the plane.
                const int plane = at == o.cfaPlaneColor.end() ? code : int(at - o.cfaPlaneColor.begin());
                linear = std::clamp(o.planeScene(x, y, plane), 0.0, 1.0);
            } else {
                // Three entries, so the pattern may hold just the codes 0 to 2 on this path.
                float rgb[3];
                o.scene(x, y, rgb);
                // The camera records scene * neutral, so that the as-shot neutral balances it.
                const int c = o.cfaPattern.empty()
                                  ? o.cfa[cell]
                                  : o.cfaPattern[size_t((y % o.cfaDims[0]) * o.cfaDims[1] + x % o.cfaDims[1])];
                linear = std::clamp(double(rgb[c]) * o.neutral[c], 0.0, 1.0);
            }
            // Darkens by the same function that fills the gain maps in opcodeList2, so that a
            // reader which multiplies by the maps gets the unshaded scene back.
            if (o.gainMap) linear /= lensShadingGain(double(x) / o.width, double(y) / o.height, cell);
            // With black 512 and white 4608, a linear value of 0.5 becomes code 2560. The clamp is
            // to 16 bits, not to white.
            m.codes[i] = uint16_t(std::clamp(std::lround(o.black + linear * range), 0L, 65535L));
            // Float files hold the same quantised values, so that every format renders alike.
            m.values[i] = float((double(m.codes[i]) - o.black) / range);
        }
    return m;
}

// Checks the combination, writes the directory's fields, and then stores the samples in one of
// three ways: scanlines, a junk strip, or tiles compressed here. The caller still has to write the
// directory.
void writeMosaic(TIFF* t, const DNGOptions& o) {
    if (o.compression == DNGCompression::lossyJPEG || o.samples == DNGSamples::uint8)
        throw std::runtime_error("8-bit and lossy JPEG data are written as linear raw");
    const bool isFloat = o.samples != DNGSamples::uint16;
    const int bits = o.samples == DNGSamples::float32 ? 32 : 16;
    uint16_t compression = COMPRESSION_NONE;
    if (o.compression == DNGCompression::losslessJPEG) compression = COMPRESSION_JPEG;
    if (o.compression == DNGCompression::deflate) compression = COMPRESSION_ADOBE_DEFLATE;
    // Labels the data as lossy JPEG, while the strip written below holds filler bytes that no JPEG
    // decoder can read.
    if (o.compression == DNGCompression::undecodable) compression = kCompressionLossyJPEG;
    if (o.compression == DNGCompression::jpegXL) {
        if (isFloat) throw std::runtime_error("JPEG XL tiles are written of 16-bit samples");
        compression = kCompressionJPEGXL;
    }
    setLayout(t, 0, o.width, o.height, bits, 1, PHOTOMETRIC_CFA, compression);
    // TIFF takes samples as unsigned integers unless told otherwise, so float data needs this tag.
    if (isFloat) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    if (o.cfaPattern.empty()) {
        const uint16_t dims[2] = {2, 2};
        TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dims);
        TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, o.cfa);
    } else {
        const uint16_t dims[2] = {uint16_t(o.cfaDims[0]), uint16_t(o.cfaDims[1])};
        TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dims);
        TIFFSetField(t, TIFFTAG_CFAPATTERN, int(o.cfaPattern.size()), o.cfaPattern.data());
    }
    if (!o.cfaPlaneColor.empty()) TIFFSetField(t, TIFFTAG_CFAPLANECOLOR, int(o.cfaPlaneColor.size()), o.cfaPlaneColor.data());
    // Float samples are already scaled to 0..1, which the format's default levels describe, so
    // levels are written for integers alone. A black of 0 is the default too.
    if (!isFloat) {
        TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &o.white);
        if (o.black) {
            const float black = float(o.black);
            TIFFSetField(t, TIFFTAG_BLACKLEVEL, 1, &black);
        }
    }
    writeOpcodeLists(t, o);
    writeRawGeometry(t, o);
    const Mosaic m = makeMosaic(o);
    // Just deflated float tiles are shuffled and differenced. The Predictor tag below follows the
    // same flag, so the bytes and the tag cannot disagree.
    const bool predictor = isFloat && o.compression == DNGCompression::deflate;
    if (o.compression == DNGCompression::none) {
        // rowsPerStrip splits the image into several strips; 0 puts all rows into one.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(o.rowsPerStrip > 0 ? o.rowsPerStrip : o.height));
        for (int y = 0; y < o.height; ++y) {
            const size_t at = size_t(y) * size_t(o.width);
            auto row = rowBytes(m.values.data() + at, m.codes.data() + at, size_t(o.width), o.samples, false);
            if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0) throw std::runtime_error("mosaic row");
        }
        return;
    }
    if (o.compression == DNGCompression::undecodable) {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(o.height));
        std::vector<uint8_t> junk(64, 0x5A);
        // A raw write stores the bytes without running a codec over them.
        if (TIFFWriteRawStrip(t, 0, junk.data(), tmsize_t(junk.size())) < 0) throw std::runtime_error("strip");
        return;
    }
    // Tiles of 256 (or 32 for small images), compressed here and written as they are.
    const int tile = o.tileSide > 0 ? o.tileSide : o.width >= 512 ? 256 : 32;
    // TIFF wants tile sides that are multiples of 16, which a side given in tileSide has to
    // respect.
    TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(tile));
    TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(tile));
    if (predictor) TIFFSetField(t, TIFFTAG_PREDICTOR, kPredictorFloatingPointX2);
    uint32_t index = 0;
    // Tiles are numbered row by row. An image 600 wide with 256-pixel tiles has three across, so
    // the tile at tx = 0, ty = 256 has index 3.
    for (int ty = 0; ty < o.height; ty += tile)
        for (int tx = 0; tx < o.width; tx += tile, ++index) {
            // Whole tiles, the parts outside the image repeating its edge.
            std::vector<uint16_t> codes(size_t(tile) * size_t(tile));
            std::vector<float> values(codes.size());
            for (int y = 0; y < tile; ++y)
                for (int x = 0; x < tile; ++x) {
                    // In a 600-pixel row, the tile at tx = 512 reads column 612 for x = 100, which
                    // is clamped to 599.
                    const size_t from = size_t(std::min(ty + y, o.height - 1)) * size_t(o.width) + size_t(std::min(tx + x, o.width - 1));
                    codes[size_t(y * tile + x)] = m.codes[from];
                    values[size_t(y * tile + x)] = m.values[from];
                }
            std::vector<uint8_t> data;
            // A codedSide makes the stream's own dimensions differ from the tile size in the
            // directory.
            const int coded = o.codedSide > 0 ? o.codedSide : tile;
            if (coded != tile) {
                std::vector<uint16_t> repeated(size_t(coded) * size_t(coded));
                // Fills coded x coded samples by running through the tile in storage order and
                // starting over: a coded side of 64 on a 32-pixel tile goes through its 1024
                // samples four times.
                for (size_t i = 0; i < repeated.size(); ++i) repeated[i] = codes[i % codes.size()];
                codes.swap(repeated);
            }
            if (o.compression == DNGCompression::losslessJPEG) {
                // Two components of half the tile's width, as cameras write them.
                data = losslessJPEG(codes.data(), coded / 2, coded, 2);
            } else if (o.compression == DNGCompression::jpegXL) {
                data = jpegXL(codes.data(), coded, coded, 1);
            } else {
                // The predictor works on each row by itself, but the whole tile then forms one
                // zlib stream.
                std::vector<uint8_t> plain;
                for (int y = 0; y < tile; ++y) {
                    auto row = rowBytes(values.data() + size_t(y * tile), codes.data() + size_t(y * tile), size_t(tile),
                                        o.samples, predictor);
                    plain.insert(plain.end(), row.begin(), row.end());
                }
                // compressBound gives the largest size the result can have. compress2 takes it as
                // the capacity and replaces it with the real length, to which data is then cut.
                uLongf size = compressBound(uLong(plain.size()));
                data.resize(size);
                if (compress2(data.data(), &size, plain.data(), uLong(plain.size()), 6) != Z_OK)
                    throw std::runtime_error("deflate");
                data.resize(size);
            }
            // The data is already in its final form, so it must bypass libtiff's own compression.
            if (TIFFWriteRawTile(t, index, data.data(), tmsize_t(data.size())) < 0) throw std::runtime_error("tile");
        }
}

// The level that stands for full scale after any table. A linearization table puts out values up
// to 65535, and 8-bit samples without one cannot go above 255, so a white of 65535 becomes 255
// there.
uint32_t linearRawWhite(const DNGOptions& o) {
    return o.linearizationTable ? 65535u : o.samples == DNGSamples::uint8 ? std::min(o.white, 255u) : o.white;
}

// Shared by writeLinearRaw and rawDigest, so both see the same interleaved RGB codes. 8-bit codes
// are kept in 16-bit elements too, and are narrowed on writing or hashing.
std::vector<uint16_t> linearRawCodes(const DNGOptions& o) {
    const uint32_t white = linearRawWhite(o);
    std::vector<uint16_t> codes(size_t(o.width) * size_t(o.height) * 3);
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x) {
            float rgb[3];
            o.scene(x, y, rgb);
            for (int c = 0; c < 3; ++c) {
                const double linear = std::clamp(double(rgb[c]) * o.neutral[c], 0.0, 1.0);
                double code = o.black + linear * (double(white) - o.black);
                // The inverse of linearizationTableEntry, as an index from 0 to 255; black plays
                // no part. A linear 0.5 gives 186, which the table turns back into about 0.4995 of
                // full scale.
                if (o.linearizationTable) code = 255.0 * std::pow(linear, 1 / 2.2);
                codes[(size_t(y) * size_t(o.width) + size_t(x)) * 3 + size_t(c)] = uint16_t(std::lround(code));
            }
        }
    return codes;
}

// Linear raw RGB: 16-bit codes over black..white, or 8-bit ones (scaled to white, or through
// the linearization table), uncompressed in one strip or as lossy JPEG tiles.
void writeLinearRaw(TIFF* t, const DNGOptions& o) {
    // Follows the same steps as writeMosaic, but with three samples per pixel and the LinearRaw
    // photometric. 16-bit data leaves through the scanline branch or is refused up front, so the
    // tile code below handles 8-bit codes.
    const bool eight = o.samples == DNGSamples::uint8;
    if (!eight && o.samples != DNGSamples::uint16) throw std::runtime_error("linear raw is 8 or 16 bits");
    if (!eight && o.compression != DNGCompression::none) throw std::runtime_error("16-bit linear raw is uncompressed");
    uint16_t compression = COMPRESSION_NONE;
    if (o.compression == DNGCompression::lossyJPEG || o.compression == DNGCompression::undecodable)
        compression = kCompressionLossyJPEG;
    setLayout(t, 0, o.width, o.height, eight ? 8 : 16, 3, kPhotometricLinearRaw, compression);
    const uint32_t white = linearRawWhite(o);
    TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white);
    writeOpcodeLists(t, o);
    writeRawGeometry(t, o);
    if (o.linearizationTable) {
        // One entry for each 8-bit code, so the file's values are indexes into it.
        std::vector<uint16_t> table(256);
        for (int i = 0; i < 256; ++i) table[size_t(i)] = linearizationTableEntry(i);
        TIFFSetField(t, TIFFTAG_LINEARIZATIONTABLE, 256, table.data());
    }
    const std::vector<uint16_t> codes = linearRawCodes(o);
    if (o.compression == DNGCompression::undecodable) {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(o.height));
        std::vector<uint8_t> junk(64, 0x5A);
        if (TIFFWriteRawStrip(t, 0, junk.data(), tmsize_t(junk.size())) < 0) throw std::runtime_error("strip");
        return;
    }
    if (o.compression == DNGCompression::none) {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(o.height));
        const size_t rowSamples = size_t(o.width) * 3;
        std::vector<uint8_t> bytes(rowSamples);
        for (int y = 0; y < o.height; ++y) {
            const uint16_t* row = codes.data() + size_t(y) * rowSamples;
            // 8-bit rows are narrowed into a row buffer first, while 16-bit rows are written
            // straight from codes. The cast is needed because libtiff takes a non-const pointer.
            if (eight) std::copy_n(row, rowSamples, bytes.begin());
            const void* data = eight ? static_cast<const void*>(bytes.data()) : row;
            if (TIFFWriteScanline(t, const_cast<void*>(data), uint32_t(y), 0) < 0) throw std::runtime_error("row");
        }
        return;
    }
    const int tile = o.width >= 512 ? 256 : 32;
    TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(tile));
    TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(tile));
    uint32_t index = 0;
    for (int ty = 0; ty < o.height; ty += tile)
        for (int tx = 0; tx < o.width; tx += tile, ++index) {
            // Whole tiles, the parts outside the image repeating its edge.
            std::vector<uint8_t> rgb(size_t(tile) * size_t(tile) * 3);
            for (int y = 0; y < tile; ++y)
                for (int x = 0; x < tile; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const size_t from = (size_t(std::min(ty + y, o.height - 1)) * size_t(o.width) +
                                             size_t(std::min(tx + x, o.width - 1))) * 3 + size_t(c);
                        rgb[size_t(y * tile + x) * 3 + size_t(c)] = uint8_t(codes[from]);
                    }
            const auto data = encodeJPEG(tile, tile, 3, rgb, o.jpegQuality, 0, true);
            if (TIFFWriteRawTile(t, index, const_cast<uint8_t*>(data.data()), tmsize_t(data.size())) < 0)
                throw std::runtime_error("tile");
        }
}

void writeRaw(TIFF* t, const DNGOptions& o) {
    if (o.linearRaw) writeLinearRaw(t, o);
    else writeMosaic(t, o);
}

void writeMask(TIFF* t, const DNGOptions& o) {
    // Two forms: a single deflated tile when maskTileSide is set, otherwise one uncompressed
    // strip. The mask has the dimensions of the raw image in both.
    if (o.maskTileSide > 0) {
        const int side = o.maskTileSide;
        setLayout(t, FILETYPE_MASK, o.width, o.height, 8, 1, PHOTOMETRIC_MASK, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(side));
        TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(side));
        // The part of the tile outside the image keeps the value 255.
        std::vector<uint8_t> tile(size_t(side) * size_t(side), 255);
        for (int y = 0; y < std::min(side, o.height); ++y)
            for (int x = 0; x < std::min(side, o.width); ++x) tile[size_t(y) * size_t(side) + size_t(x)] = o.mask(x, y);
        // A single tile is written, so it has to cover the whole image in both directions.
        if (o.width > side || o.height > side) throw std::runtime_error("one mask tile only");
        // Unlike the raw tiles, this one goes in unpacked and libtiff compresses it.
        if (TIFFWriteEncodedTile(t, 0, tile.data(), tmsize_t(tile.size())) < 0) throw std::runtime_error("mask tile");
        return;
    }
    setLayout(t, FILETYPE_MASK, o.width, o.height, 8, 1, PHOTOMETRIC_MASK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(o.height));
    std::vector<uint8_t> row(size_t(o.width));
    for (int y = 0; y < o.height; ++y) {
        for (int x = 0; x < o.width; ++x) row[size_t(x)] = o.mask(x, y);
        if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0) throw std::runtime_error("mask row");
    }
}

void writePreview(TIFF* t, const DNGOptions& o) {
    setLayout(t, FILETYPE_REDUCEDIMAGE, o.previewWidth, o.previewHeight, 8, 3, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(o.previewHeight));
    // One row of mid grey is filled once and written for each line.
    std::vector<uint8_t> row(size_t(o.previewWidth) * 3, 128);
    for (int y = 0; y < o.previewHeight; ++y)
        if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0) throw std::runtime_error("preview row");
}

// gw::MD5 returns the digest as hex text; each pair of digits becomes one byte, so "a0" gives 160.
std::array<uint8_t, 16> md5(const std::vector<uint8_t>& bytes) {
    const std::string hex = gw::MD5(bytes.data(), bytes.size());
    std::array<uint8_t, 16> digest{};
    for (size_t i = 0; i < 16; ++i) digest[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return digest;
}

// The lowest byte comes first and bits above the asked number of bytes are dropped: 0x1234 in two
// bytes gives 34 12, in one byte 34.
void appendLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) out.push_back(uint8_t(value >> (8 * b)));
}

// The digests as the format defines them, over samples (width x height x planes, interleaved)
// and the mask's 8-bit samples. RawImageDigest: every sample in row-scan order as 16 bits;
// with a mask, as NewRawImageDigest. NewRawImageDigest: tiles of up to 256 x 256 in rows, each
// tile's samples plane after plane (8-bit data as bytes), the digest of the tiles' digests;
// with a mask, the digest of the image's and the mask's.
std::array<uint8_t, 16> tiledMD5(const std::vector<uint16_t>& samples, int width, int height, int planes, int bytes) {
    std::vector<uint8_t> digests;
    // This tiling is independent of the one in the file, and tiles at the edge are cut, not
    // padded. A 300 x 200 image gives tiles of 256 x 200 and 44 x 200, so 32 bytes of digests are
    // hashed. A small image has one tile, yet its digest is still hashed a second time.
    const int tw = std::min(256, width), th = std::min(256, height);
    for (int ty = 0; ty < height; ty += th)
        for (int tx = 0; tx < width; tx += tw) {
            std::vector<uint8_t> tile;
            for (int p = 0; p < planes; ++p)
                for (int y = ty; y < std::min(ty + th, height); ++y)
                    for (int x = tx; x < std::min(tx + tw, width); ++x)
                        appendLittleEndian(tile, samples[(size_t(y) * size_t(width) + size_t(x)) * size_t(planes) + size_t(p)], bytes);
            const auto d = md5(tile);
            digests.insert(digests.end(), d.begin(), d.end());
        }
    return md5(digests);
}

// Generates the samples again through the functions the raw writers use, so it must see the same
// options as they do.
std::array<uint8_t, 16> rawDigest(const DNGOptions& o) {
    const bool linear = o.linearRaw;
    if (o.samples != DNGSamples::uint16 && o.samples != DNGSamples::uint8) throw std::runtime_error("integer digests only");
    const std::vector<uint16_t> samples = linear ? linearRawCodes(o) : makeMosaic(o).codes;
    const int planes = linear ? 3 : 1;
    // Taken just when there is no mask; with one, both kinds of digest go through the tiled path
    // below.
    if (o.digest == DNGDigest::raw && !o.mask) {
        std::vector<uint8_t> bytes;
        for (uint16_t v : samples) appendLittleEndian(bytes, v, 2);
        return md5(bytes);
    }
    const auto image = tiledMD5(samples, o.width, o.height, planes, o.samples == DNGSamples::uint8 ? 1 : 2);
    if (!o.mask) return image;
    std::vector<uint16_t> mask;
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x) mask.push_back(o.mask(x, y));
    const auto maskDigest = tiledMD5(mask, o.width, o.height, 1, 1);
    // The image's 16 bytes go first and the mask's after them; swapping them would change the
    // result.
    std::vector<uint8_t> both(image.begin(), image.end());
    both.insert(both.end(), maskDigest.begin(), maskDigest.end());
    return md5(both);
}

// Sets tags on whichever directory is current. writeDNG calls it before the first directory is
// written, so they end up there, with the preview if there is one.
void writeDNGTags(TIFF* t, const DNGOptions& o) {
    TIFFSetField(t, TIFFTAG_MAKE, "Glintwell");
    TIFFSetField(t, TIFFTAG_MODEL, "Synthetic");
    TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(o.orientation));
    const uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    // The backward version equals the version, so readers that support less than DNG 1.4 are told
    // not to open the file.
    TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, version);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Glintwell Synthetic");
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, int(o.colorMatrix1.size()), o.colorMatrix1.data());
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, o.illuminant1);
    if (o.colorMatrix2.size() == 9) {
        TIFFSetField(t, TIFFTAG_COLORMATRIX2, 9, o.colorMatrix2.data());
        TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT2, o.illuminant2);
    }
    // The white point is stored in one form: chromaticity if asked for, else a neutral of any
    // length, else the three-channel neutral that also scaled the scene.
    if (o.asShotWhite) TIFFSetField(t, TIFFTAG_ASSHOTWHITEXY, o.asShotWhiteXY);
    else if (!o.asShotNeutral.empty())
        TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, int(o.asShotNeutral.size()), o.asShotNeutral.data());
    else TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, o.neutral);
    const std::vector<float>* forward[3] = {&o.forwardMatrix1, &o.forwardMatrix2, &o.forwardMatrix3};
    // The element count travels through varargs, so its type must stay the one that the tag's
    // definition expects. That is why some counts here are int and others uint32_t.
    for (int i = 0; i < 3; ++i)
        if (!forward[i]->empty()) TIFFSetField(t, kTagForwardMatrix[i], uint32_t(forward[i]->size()), forward[i]->data());
    if (!o.cameraCalibration1.empty())
        TIFFSetField(t, TIFFTAG_CAMERACALIBRATION1, int(o.cameraCalibration1.size()), o.cameraCalibration1.data());
    if (!o.cameraCalibration2.empty())
        TIFFSetField(t, TIFFTAG_CAMERACALIBRATION2, int(o.cameraCalibration2.size()), o.cameraCalibration2.data());
    if (!o.analogBalance.empty()) TIFFSetField(t, TIFFTAG_ANALOGBALANCE, int(o.analogBalance.size()), o.analogBalance.data());
    if (!o.cameraCalibrationSignature.empty())
        TIFFSetField(t, kTagCameraCalibrationSignature, o.cameraCalibrationSignature.c_str());
    if (!o.profileCalibrationSignature.empty())
        TIFFSetField(t, kTagProfileCalibrationSignature, o.profileCalibrationSignature.c_str());
    if (o.colorMatrix3.size() == 9) {
        TIFFSetField(t, kTagColorMatrix3, 9u, o.colorMatrix3.data());
        const uint16_t illuminant = uint16_t(o.illuminant3);
        TIFFSetField(t, kTagCalibrationIlluminant3, illuminant);
    }
    for (int i = 0; i < 3; ++i) {
        // An illuminant with neither form is skipped. If both are given, the spectrum is used.
        if (o.illuminantXY[i][0] <= 0 && o.illuminantSpectrum[i].empty()) continue;
        // Type 0 (x-y chromaticity) or 1 (spectrum), then rationals over 10^6, in the file's
        // (little-endian) byte order.
        const bool spectrum = !o.illuminantSpectrum[i].empty();
        std::vector<uint8_t> data = {uint8_t(spectrum ? 1 : 0), 0};
        auto u32 = [&](uint32_t v) {
            for (int b = 0; b < 4; ++b) data.push_back(uint8_t(v >> (8 * b)));
        };
        // 0.3127 is stored as 312700 / 1000000. The numerator is unsigned and 32 bits wide, so
        // values have to lie between 0 and about 4294.
        auto rational = [&](double v) { u32(uint32_t(std::lround(v * 1e6))), u32(1000000); };
        if (spectrum) {
            // A spectrum starts with its number of samples, the first wavelength of 360 nm and the
            // step of 10 nm, and the samples follow. The x-y form is always 18 bytes: the type and
            // two rationals.
            u32(uint32_t(o.illuminantSpectrum[i].size())), rational(360), rational(10);
            for (double v : o.illuminantSpectrum[i]) rational(v);
        } else {
            rational(o.illuminantXY[i][0]), rational(o.illuminantXY[i][1]);
        }
        TIFFSetField(t, kTagIlluminantData[i], uint32_t(data.size()), data.data());
    }
    if (o.baselineExposure != 0) TIFFSetField(t, TIFFTAG_BASELINEEXPOSURE, double(o.baselineExposure));
    if (!o.hueSatMap.empty()) {
        const uint32_t dims[3] = {uint32_t(o.hueSatDims[0]), uint32_t(o.hueSatDims[1]), uint32_t(o.hueSatDims[2])};
        // The same options fill either the look table or the first hue/saturation map; lookTable
        // has to pick dimensions, data and encoding together.
        TIFFSetField(t, o.lookTable ? kTagLookTableDims : kTagHueSatMapDims, 3u, dims);
        TIFFSetField(t, o.lookTable ? kTagLookTableData : kTagHueSatMapData1, uint32_t(o.hueSatMap.size()),
                     o.hueSatMap.data());
        const uint32_t encoding = uint32_t(o.hueSatEncoding);
        // Encoding 0 is the default and is left out.
        if (encoding) TIFFSetField(t, o.lookTable ? kTagLookTableEncoding : kTagHueSatMapEncoding, 1u, &encoding);
    }
    // The second and third maps have no dimensions of their own: they rely on the ones written
    // with the first map.
    if (!o.hueSatMap2.empty()) TIFFSetField(t, kTagHueSatMapData2, uint32_t(o.hueSatMap2.size()), o.hueSatMap2.data());
    if (!o.hueSatMap3.empty()) TIFFSetField(t, kTagHueSatMapData3, uint32_t(o.hueSatMap3.size()), o.hueSatMap3.data());
    if (o.shadowScale > 0) TIFFSetField(t, kTagShadowScale, double(o.shadowScale));
    // 0 is a real value of this tag and the next, so a negative number marks them as unset.
    if (o.colorimetricReference >= 0) TIFFSetField(t, kTagColorimetricReference, uint16_t(o.colorimetricReference));
    if (o.defaultBlackRender >= 0) TIFFSetField(t, kTagDefaultBlackRender, uint32_t(o.defaultBlackRender));
    if (!o.toneCurve.empty()) TIFFSetField(t, kTagProfileToneCurve, uint32_t(o.toneCurve.size()), o.toneCurve.data());
    if (o.digest != DNGDigest::none) {
        auto digest = rawDigest(o);
        // Flips one bit, so the digest keeps its form and length but no longer matches the
        // samples.
        if (o.wrongDigest) digest[15] ^= 0x01;
        TIFFSetField(t, o.digest == DNGDigest::raw ? kTagRawImageDigest : kTagNewRawImageDigest, 16u, digest.data());
    }
}

}  // namespace

// Highest byte first: opcode lists are big-endian in a DNG whatever the byte order of the file.
// Returning the object lets calls be chained in the order of the fields.
OpcodeList::Params& OpcodeList::Params::u32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(v >> s));
    return *this;
}

OpcodeList::Params& OpcodeList::Params::u16(uint16_t v) {
    bytes.push_back(uint8_t(v >> 8)), bytes.push_back(uint8_t(v));
    return *this;
}

// Copies the bit pattern, since a cast would convert the number. 1.0 becomes 3F 80 00 00.
OpcodeList::Params& OpcodeList::Params::f32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return u32(v);
}

OpcodeList::Params& OpcodeList::Params::f64(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    // The high word goes first, so the eight bytes are big-endian as a whole.
    return u32(uint32_t(v >> 32)).u32(uint32_t(v));
}

// The eight words that open the parameters of opcodes working on an area. Bottom and right are
// exclusive, which is why opcodeList2 can pass the image's height and width.
OpcodeList::Params& OpcodeList::Params::area(uint32_t top, uint32_t left, uint32_t bottom, uint32_t right, uint32_t plane,
                                             uint32_t planes, uint32_t rowPitch, uint32_t colPitch) {
    return u32(top).u32(left).u32(bottom).u32(right).u32(plane).u32(planes).u32(rowPitch).u32(colPitch);
}

OpcodeList& OpcodeList::add(uint32_t id, const Params& params, uint32_t flags) {
    Params header;
    header.u32(id).u32(0x01030000).u32(flags).u32(uint32_t(params.bytes.size()));
    body_.insert(body_.end(), header.bytes.begin(), header.bytes.end());
    body_.insert(body_.end(), params.bytes.begin(), params.bytes.end());
    ++count_;
    return *this;
}

// Adds the other list's opcodes behind this one's and sums the counts. The other list must not be
// this one, because a vector cannot insert a range of its own elements.
OpcodeList& OpcodeList::append(const OpcodeList& other) {
    body_.insert(body_.end(), other.body_.begin(), other.body_.end());
    count_ += other.count_;
    return *this;
}

// The count is kept apart from the body and put in front here, so a list can grow after it has
// been serialised. An empty list gives four zero bytes.
std::vector<uint8_t> OpcodeList::bytes() const {
    Params out;
    out.u32(count_);
    out.bytes.insert(out.bytes.end(), body_.begin(), body_.end());
    return out.bytes;
}

// A 2.2 power curve from 8-bit codes to 16-bit linear values: 0 stays 0, 255 gives 65535, and 128
// about 0.22 of full scale.
uint16_t linearizationTableEntry(int code) { return uint16_t(std::lround(65535.0 * std::pow(code / 255.0, 2.2))); }

// u runs across and v down, both from 0 to 1. The squared distance is scaled to 0 at the centre,
// 0.5 in the middle of an edge and 1 in a corner, so the gain of cell 3 rises from 1 to 2.8. The
// cell has to be 0 to 3.
double lensShadingGain(double u, double v, int cell) {
    const double r2 = ((2 * u - 1) * (2 * u - 1) + (2 * v - 1) * (2 * v - 1)) / 2;
    return 1.0 + kShading[cell] * r2;
}

void writeDNG(const std::filesystem::path& path, const DNGOptions& o) {
    gw::dng::registerTags();  // the tags libtiff does not know
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) throw std::runtime_error("cannot write " + path.string());
    writeDNGTags(t, o);
    const uint16_t subCount = uint16_t((o.preview ? 1 : 0) + (o.mask ? 1 : 0));
    uint64_t sub[2] = {0, 0};
    // Must be set before the first directory is written: libtiff then files the next subCount
    // directories as its sub-directories and replaces the zero offsets with the real ones.
    if (subCount) TIFFSetField(t, TIFFTAG_SUBIFD, subCount, sub);
    if (o.preview) {
        // First directory: the preview; the mosaic in a sub-directory.
        writePreview(t, o);
        TIFFWriteDirectory(t);
        // The first sub-directory, so its slot comes before the mask's.
        writeRaw(t, o);
        TIFFWriteDirectory(t);
    } else {
        writeRaw(t, o);
        TIFFWriteDirectory(t);
    }
    // Comes last in both layouts. Without a preview it is the sole sub-directory of the raw image.
    if (o.mask) {
        writeMask(t, o);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// Puts a little-endian number of up to eight bytes together: 2A 00 gives 42. A read that passes
// the end of the file throws.
uint64_t readValue(const std::vector<uint8_t>& file, size_t at, size_t size) {
    if (at + size > file.size()) throw std::runtime_error("value past the end");
    uint64_t v = 0;
    for (size_t k = 0; k < size; ++k) v |= uint64_t(file[at + k]) << (8 * k);
    return v;
}

// The counterpart of readValue: overwrites bytes in place and never makes the file longer. Bits of
// the value that do not fit into size bytes are dropped.
void writeValue(std::vector<uint8_t>& file, size_t at, size_t size, uint64_t value) {
    if (at + size > file.size()) throw std::runtime_error("value past the end");
    for (size_t k = 0; k < size; ++k) file[at + k] = uint8_t(value >> (8 * k));
}

// Looks a tag up by walking the bytes itself, and returns where its values lie, not what they are.
// The directory number follows the main chain, so directories that hang below a SubIFDs tag are
// not reached by it.
TagValues findTag(const std::vector<uint8_t>& file, uint16_t tag, size_t directory) {
    if (file.size() < 8 || file[0] != 'I' || readValue(file, 2, 2) != 42) throw std::runtime_error("not a little-endian TIFF");
    size_t ifd = size_t(readValue(file, 4, 4));
    // The offset of the next directory stands behind the two-byte entry count and the 12-byte
    // entries.
    for (; directory > 0; --directory) ifd = size_t(readValue(file, ifd + 2 + readValue(file, ifd, 2) * 12, 4));
    const size_t entries = size_t(readValue(file, ifd, 2));
    // Bytes per value, indexed by TIFF type code: 3 (SHORT) takes 2, 5 (RATIONAL) takes 8. Codes
    // without a size count as 0.
    static const size_t kTypeSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = ifd + 2 + i * 12;
        if (readValue(file, entry, 2) != tag) continue;
        const size_t type = size_t(readValue(file, entry + 2, 2));
        const size_t count = size_t(readValue(file, entry + 4, 4));
        TagValues values;
        values.size = type < std::size(kTypeSizes) ? kTypeSizes[type] : 0;
        values.countAt = entry + 4;
        // Values of up to four bytes in total sit in the entry itself, longer ones at the offset
        // it holds. Two SHORTs are inline, three are not.
        const size_t first = values.size * count <= 4 ? entry + 8 : size_t(readValue(file, entry + 8, 4));
        // One file position per value, ready for readValue and writeValue.
        for (size_t k = 0; k < count; ++k) values.at.push_back(first + k * values.size);
        return values;
    }
    // A missing tag is no error: the result has no positions.
    return {};
}

// Lays the file out by hand in two passes. The first fixes the position of each directory and data
// block, the second writes the entries, which point forward to those positions.
void writeCR2(const std::filesystem::path& path, const CR2Options& o) {
    // A checkerboard of 8-pixel squares in the 16-bit codes.
    std::vector<uint16_t> codes(size_t(o.width) * size_t(o.height));
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x) codes[size_t(y * o.width + x)] = uint16_t(((x / 8 + y / 8) % 2) ? 30000 : 12000);
    // Coded as two components of half the width, so the width has to be even to keep the rows
    // aligned.
    const std::vector<uint8_t> raw = losslessJPEG(codes.data(), o.width / 2, o.height, 2);
    // Stays empty for a preview width of 0; the strip offset and byte count in the first directory
    // are then 0 as well.
    std::vector<uint8_t> preview;
    if (o.previewWidth > 0)
        preview = encodeJPEG(o.previewWidth, o.previewHeight, 3,
                             std::vector<uint8_t>(size_t(o.previewWidth) * size_t(o.previewHeight) * 3, 128), 90, 1);
    // TIFF text ends with a zero byte, which is part of the entry's count.
    std::vector<uint8_t> make = {'C', 'a', 'n', 'o', 'n', 0}, model(o.model.begin(), o.model.end());
    model.push_back(0);
    std::vector<uint8_t> slices(6);
    // Three 16-bit numbers, low byte first.
    for (int i = 0; i < 3; ++i) slices[size_t(2 * i)] = uint8_t(o.slices[i]), slices[size_t(2 * i + 1)] = uint8_t(o.slices[i] >> 8);
    // Entries: tag, type, count, and a value or the index of a blob that holds the values.
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
        int blob = -1;
    };
    // The order is fixed: the entries below refer to these blocks by index, 3 being the raw
    // stream.
    const std::vector<uint8_t>* blobs[] = {&make, &model, &preview, &raw, &slices};
    const uint32_t previewBytes = uint32_t(preview.size());
    // Four directories, with the preview in the first and the raw stream in the last. TIFF wants
    // the entries of a directory in ascending order of tag, which additions have to keep.
    const std::vector<std::vector<Entry>> ifds = {
        {{0x100, 3, 1, uint32_t(o.previewWidth)}, {0x101, 3, 1, uint32_t(o.previewHeight)}, {0x103, 3, 1, 6},
         {0x10F, 2, uint32_t(make.size()), 0, 0}, {0x110, 2, uint32_t(model.size()), 0, 1},
         {0x111, 4, 1, 0, previewBytes ? 2 : -1}, {0x112, 3, 1, 1}, {0x117, 4, 1, previewBytes}},
        {{0x201, 4, 1, 0}, {0x202, 4, 1, 0}},
        {{0x100, 3, 1, 8}, {0x101, 3, 1, 8}},
        {{0x103, 3, 1, 6}, {0x111, 4, 1, 0, 3}, {0x117, 4, 1, uint32_t(raw.size())}, {0xC5D8, 4, 1, 1},
         {0xC5E0, 4, 1, 1}, {0xC640, 3, 3, 0, 4}},
    };
    std::vector<uint8_t> file(16, 0);
    auto put = [&](size_t at, size_t size, uint64_t v) { writeValue(file, at, size, v); };
    size_t at = 16;
    std::vector<size_t> ifdAt;
    // A directory takes 2 bytes for its count, 12 per entry and 4 for the next offset. The first,
    // with 8 entries, fills 102 bytes, so the second starts at 118.
    for (const auto& ifd : ifds) ifdAt.push_back(at), at += 2 + 12 * ifd.size() + 4;
    std::vector<size_t> blobAt;
    // Each block is rounded up to an even length, so that every block starts at an even offset.
    for (const auto* blob : blobs) blobAt.push_back(at), at += (blob->size() + 1) / 2 * 2;
    file.resize(at, 0);
    file[0] = 'I', file[1] = 'I', file[8] = 'C', file[9] = 'R', file[10] = 2;
    // 42 and the first directory's offset complete the TIFF header. The CR2 part behind it ends
    // with the offset of the raw directory, so a reader can go there directly.
    put(2, 2, 42), put(4, 4, ifdAt[0]), put(12, 4, ifdAt[3]);
    for (size_t i = 0; i < ifds.size(); ++i) {
        put(ifdAt[i], 2, ifds[i].size());
        for (size_t k = 0; k < ifds[i].size(); ++k) {
            const Entry& e = ifds[i][k];
            const size_t entry = ifdAt[i] + 2 + 12 * k;
            put(entry, 2, e.tag), put(entry + 2, 2, e.type), put(entry + 4, 4, e.count);
            // A block's position is written whatever its length, so a text block has to be longer
            // than four bytes; a shorter one would be expected inside the entry. Plain values go
            // in low byte first, which suits SHORT and LONG alike.
            put(entry + 8, 4, e.blob >= 0 ? blobAt[size_t(e.blob)] : e.value);
        }
        // Links the directories into one chain; 0 ends it.
        put(ifdAt[i] + 2 + 12 * ifds[i].size(), 4, i + 1 < ifds.size() ? ifdAt[i + 1] : 0);
    }
    for (size_t b = 0; b < std::size(blobs); ++b) std::copy(blobs[b]->begin(), blobs[b]->end(), file.begin() + ptrdiff_t(blobAt[b]));
    writeBytes(path, file);
}

// Fills the options with a real camera's mosaic and colour data, so that writeDNG can store them
// again. On failure it returns false before touching the options.
bool cameraMosaic(const std::filesystem::path& path, DNGOptions& o) {
    auto raw = std::make_unique<LibRaw>();
    if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS) return false;
    const auto& s = raw->imgdata.sizes;
    const auto& c = raw->imgdata.color;
    const uint16_t* image = raw->imgdata.rawdata.raw_image;
    // Requires undemosaiced data with a regular Bayer pattern: LibRaw uses small values of filters
    // for images without a pattern and for other layouts.
    if (!image || raw->imgdata.idata.filters < 1000) return false;
    o.width = s.width, o.height = s.height;
    // raw_pitch is in bytes and the samples are 16 bits wide. The pitch covers the masked borders
    // too, so reading starts behind the margins and copies the visible area alone.
    const size_t pitch = s.raw_pitch / 2;
    o.mosaic.resize(size_t(o.width) * size_t(o.height));
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x)
            o.mosaic[size_t(y) * size_t(o.width) + size_t(x)] = image[size_t(y + s.top_margin) * pitch + size_t(x + s.left_margin)];
    unsigned black = 0;
    for (int cell = 0; cell < 4; ++cell) {
        const int colour = raw->COLOR(cell / 2, cell % 2);
        // LibRaw may number the second green 3, while the DNG pattern has one code for both
        // greens.
        o.cfa[cell] = uint8_t(colour == 3 ? 1 : colour);
        // A single black level is kept, the highest of the four cells. cblack holds what each
        // channel adds to the common level.
        black = std::max(black, c.black + c.cblack[colour]);
    }
    o.black = black, o.white = c.maximum;
    o.colorMatrix1.assign(9, 0.0f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) o.colorMatrix1[size_t(i * 3 + j)] = c.cam_xyz[i][j];
    // The EXIF light source code of D65.
    o.illuminant1 = 21;
    // The neutral is the reciprocal of the white balance gains, relative to green: gains of 2, 1
    // and 1.6 give 0.5, 1 and 0.625.
    for (int i = 0; i < 3; ++i) o.neutral[i] = c.cam_mul[1] / c.cam_mul[i];
    // Translates LibRaw's flip into a TIFF orientation: 3 is a half turn, 5 a quarter turn
    // counter-clockwise, 6 one clockwise. Any other value counts as upright.
    o.orientation = s.flip == 3 ? 3 : s.flip == 5 ? 8 : s.flip == 6 ? 6 : 1;
    return true;
}

// Lets LibRaw develop the file and copies out the result as 16-bit RGB. out is assigned just on
// success.
bool libRawLinearProPhoto(const std::filesystem::path& path, LinearImage& out) {
    auto raw = std::make_unique<LibRaw>();
    if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS) return false;
    auto& p = raw->imgdata.params;
    // The settings have to be in place before dcraw_process. Gamma 1 with slope 1 keeps the output
    // linear, and colour space 4 is ProPhoto. Automatic brightening and the adjustment of the
    // maximum are off, because both would scale the result by the image's content.
    p.output_bps = 16, p.gamm[0] = 1.0, p.gamm[1] = 1.0, p.output_color = 4;
    p.use_camera_wb = 1, p.no_auto_bright = 1, p.highlight = 0, p.adjust_maximum_thr = 0;
    if (raw->dcraw_process() != LIBRAW_SUCCESS) return false;
    int rc = 0;
    // LibRaw allocates this image and it has to be given back through dcraw_clear_mem, on the
    // failure path as well.
    libraw_processed_image_t* image = raw->dcraw_make_mem_image(&rc);
    if (!image || image->colors != 3 || image->bits != 16) {
        if (image) LibRaw::dcraw_clear_mem(image);
        return false;
    }
    out.width = image->width, out.height = image->height;
    const auto* samples = reinterpret_cast<const uint16_t*>(image->data);
    // The samples are copied before the image is released, since samples points into it.
    out.rgb.assign(samples, samples + size_t(out.width) * size_t(out.height) * 3);
    LibRaw::dcraw_clear_mem(image);
    return true;
}

}  // namespace fixtures
