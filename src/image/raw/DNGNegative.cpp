#include "image/raw/DNGNegative.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>
#include <string>

#include "image/raw/DNGBounds.h"
#include "image/raw/DNGJPEGXL.h"
#include "image/raw/DNGLosslessJPEG.h"
#include "image/raw/RawBounds.h"
#include "platform/file_io.h"
#include "platform/imaging/codecs.h"
#include "platform/imaging/image_source.h"
#include "platform/md5.h"
#include "platform/parallel.h"

namespace gw::dng {
namespace {

constexpr uint16_t kPhotometricCFA = 32803;
constexpr uint16_t kPhotometricLinearRaw = 34892;
constexpr uint16_t kCompressionLosslessJPEG = 7;
constexpr uint16_t kCompressionDeflate = 8;
constexpr uint16_t kCompressionLossyJPEG = 34892;
constexpr uint16_t kCompressionJPEGXL = 52546;

constexpr uint32_t kTagForwardMatrix1 = 50964, kTagForwardMatrix2 = 50965;
constexpr uint32_t kTagHueSatMapDims = 50937, kTagHueSatMapData1 = 50938, kTagHueSatMapData2 = 50939;
constexpr uint32_t kTagProfileToneCurve = 50940;
constexpr uint32_t kTagLookTableDims = 50981, kTagLookTableData = 50982;
constexpr uint32_t kTagOpcodeList1 = 51008, kTagOpcodeList2 = 51009, kTagOpcodeList3 = 51022;
constexpr uint32_t kTagBaselineExposureOffset = 51109;
constexpr uint32_t kTagHueSatMapEncoding = 51107, kTagLookTableEncoding = 51108;
constexpr uint32_t kTagCameraCalibrationSignature = 50931, kTagProfileCalibrationSignature = 50932;
constexpr uint32_t kTagCalibrationIlluminant3 = 52529, kTagCameraCalibration3 = 52530, kTagColorMatrix3 = 52531;
constexpr uint32_t kTagForwardMatrix3 = 52532, kTagReductionMatrix3 = 52538;
constexpr uint32_t kTagIlluminantData[3] = {52533, 52534, 52535};
constexpr uint32_t kTagRawImageDigest = 50972, kTagNewRawImageDigest = 51111;
constexpr uint32_t kTagHueSatMapData3 = 52537;
constexpr uint32_t kTagShadowScale = 50739, kTagColorimetricReference = 50879, kTagDefaultBlackRender = 51110;

const TIFFFieldInfo kDNGFields[] = {
    {kTagForwardMatrix1, -3, -3, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char*>("ForwardMatrix1")},
    {kTagForwardMatrix2, -3, -3, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char*>("ForwardMatrix2")},
    {kTagHueSatMapDims, -3, -3, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileHueSatMapDims")},
    {kTagHueSatMapData1, -3, -3, TIFF_FLOAT, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileHueSatMapData1")},
    {kTagHueSatMapData2, -3, -3, TIFF_FLOAT, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileHueSatMapData2")},
    {kTagProfileToneCurve, -3, -3, TIFF_FLOAT, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileToneCurve")},
    {kTagLookTableDims, -3, -3, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileLookTableDims")},
    {kTagLookTableData, -3, -3, TIFF_FLOAT, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileLookTableData")},
    {kTagOpcodeList1, -3, -3, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, const_cast<char*>("OpcodeList1")},
    {kTagOpcodeList2, -3, -3, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, const_cast<char*>("OpcodeList2")},
    {kTagOpcodeList3, -3, -3, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, const_cast<char*>("OpcodeList3")},
    {kTagBaselineExposureOffset, -3, -3, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("BaselineExposureOffset")},
    {kTagHueSatMapEncoding, -3, -3, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileHueSatMapEncoding")},
    {kTagLookTableEncoding, -3, -3, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileLookTableEncoding")},
    {kTagCameraCalibrationSignature, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("CameraCalibrationSignature")},
    {kTagProfileCalibrationSignature, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     const_cast<char*>("ProfileCalibrationSignature")},
    {kTagCalibrationIlluminant3, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("CalibrationIlluminant3")},
    {kTagCameraCalibration3, -3, -3, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char*>("CameraCalibration3")},
    {kTagColorMatrix3, -3, -3, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char*>("ColorMatrix3")},
    {kTagForwardMatrix3, -3, -3, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char*>("ForwardMatrix3")},
    {kTagReductionMatrix3, -3, -3, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char*>("ReductionMatrix3")},
    {kTagIlluminantData[0], -3, -3, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, const_cast<char*>("IlluminantData1")},
    {kTagIlluminantData[1], -3, -3, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, const_cast<char*>("IlluminantData2")},
    {kTagIlluminantData[2], -3, -3, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, const_cast<char*>("IlluminantData3")},
    {kTagRawImageDigest, -3, -3, TIFF_BYTE, FIELD_CUSTOM, 1, 1, const_cast<char*>("RawImageDigest")},
    {kTagNewRawImageDigest, -3, -3, TIFF_BYTE, FIELD_CUSTOM, 1, 1, const_cast<char*>("NewRawImageDigest")},
    {kTagHueSatMapData3, -3, -3, TIFF_FLOAT, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileHueSatMapData3")},
    {kTagColorimetricReference, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("ColorimetricReference")},
    {kTagDefaultBlackRender, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char*>("DefaultBlackRender")},
};

TIFFExtendProc previousExtender = nullptr;

void extendWithDNGFields(TIFF* tif) {
    TIFFMergeFieldInfo(tif, kDNGFields, sizeof(kDNGFields) / sizeof(kDNGFields[0]));
    if (previousExtender) previousExtender(tif);
}

// Thrown for a tag's number the format does not allow: the file is refused as badly formed.
struct BadNumber {};

// Any numeric tag as doubles, whatever libtiff's storage for it; false when absent. Every
// value is finite (else BadNumber).
bool numbers(TIFF* t, uint32_t tag, std::vector<double>& out) {
    out.clear();
    const TIFFField* f = TIFFFieldWithTag(t, tag);
    if (!f) return false;
    const void* data = nullptr;
    uint32_t count = 0;
    union {
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
        float f32;
        double f64;
    } scalar{};
    if (TIFFFieldPassCount(f)) {
        if (TIFFFieldSetGetCountSize(f) == 4) {
            if (!TIFFGetField(t, tag, &count, &data)) return false;
        } else {
            uint16_t c16 = 0;
            if (!TIFFGetField(t, tag, &c16, &data)) return false;
            count = c16;
        }
    } else if (TIFFFieldReadCount(f) == 1) {
        if (!TIFFGetField(t, tag, &scalar)) return false;
        data = &scalar, count = 1;
    } else {
        if (!TIFFGetField(t, tag, &data)) return false;
        count = uint32_t(std::max(TIFFFieldReadCount(f), 0));
    }
    if (!data || count == 0) return false;
    const int size = TIFFFieldSetGetSize(f);
    const TIFFDataType type = TIFFFieldDataType(f);
    const bool real = type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE;
    const bool sign = type == TIFF_SBYTE || type == TIFF_SSHORT || type == TIFF_SLONG || type == TIFF_SLONG8;
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const auto* b = static_cast<const uint8_t*>(data) + size_t(i) * size_t(size);
        double v = 0;
        if (real && size == 4) {
            float x;
            std::memcpy(&x, b, 4), v = x;
        } else if (real && size == 8) {
            std::memcpy(&v, b, 8);
        } else if (size == 1) {
            v = sign ? double(int8_t(*b)) : double(*b);
        } else if (size == 2) {
            uint16_t x;
            std::memcpy(&x, b, 2), v = sign ? double(int16_t(x)) : double(x);
        } else if (size == 4) {
            uint32_t x;
            std::memcpy(&x, b, 4), v = sign ? double(int32_t(x)) : double(x);
        } else if (size == 8) {
            uint64_t x;
            std::memcpy(&x, b, 8), v = sign ? double(int64_t(x)) : double(x);
        } else {
            return false;
        }
        if (!std::isfinite(v)) throw BadNumber{};
        out[i] = v;
    }
    return true;
}

bool number(TIFF* t, uint32_t tag, double& value) {
    std::vector<double> v;
    if (!numbers(t, tag, v)) return false;
    value = v[0];
    return true;
}

std::vector<uint8_t> bytesOf(TIFF* t, uint32_t tag) {
    uint32_t count = 0;
    const uint8_t* data = nullptr;
    if (!TIFFFieldWithTag(t, tag) || !TIFFGetField(t, tag, &count, &data) || !data) return {};
    return {data, data + count};
}

// An ASCII tag's text; empty when absent.
std::string text(TIFF* t, uint32_t tag) {
    const char* value = nullptr;
    if (!TIFFFieldWithTag(t, tag) || !TIFFGetField(t, tag, &value) || !value) return {};
    return value;
}

// The CIE 1931 2-degree colour matching functions as the sums of Gaussian lobes of Wyman,
// Sloan and Shirley (2013), within a percent of the tabulated functions.
std::array<double, 3> colourMatching(double nm) {
    auto lobe = [nm](double mean, double below, double above) {
        const double t = (nm - mean) / (nm < mean ? below : above);
        return std::exp(-0.5 * t * t);
    };
    return {1.056 * lobe(599.8, 37.9, 31.0) + 0.362 * lobe(442.0, 16.0, 26.7) - 0.065 * lobe(501.1, 20.4, 26.2),
            0.821 * lobe(568.8, 46.9, 40.5) + 0.286 * lobe(530.9, 16.3, 31.1),
            1.217 * lobe(437.0, 11.8, 36.0) + 0.681 * lobe(459.0, 26.0, 13.8)};
}

// IlluminantData's white: an x-y chromaticity (type 0), or a spectral power distribution
// (type 1) integrated over 360..830 nm, held at its end values beyond its samples. Rationals
// in the file's byte order; xy stays 0 when the tag is malformed.
void illuminantWhite(const std::vector<uint8_t>& data, bool bigEndian, double xy[2]) {
    auto word = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int k = 0; k < bytes; ++k) v |= uint32_t(data[at + size_t(k)]) << (8 * (bigEndian ? bytes - 1 - k : k));
        return v;
    };
    auto rational = [&](size_t at) {
        const uint32_t d = word(at + 4, 4);
        return d ? double(word(at, 4)) / d : -1.0;
    };
    if (data.size() < 2) return;
    double x = 0, y = 0;
    if (word(0, 2) == 0 && data.size() >= 18) {
        x = rational(2), y = rational(10);
    } else if (word(0, 2) == 1 && data.size() >= 22) {
        const uint32_t count = word(2, 4);
        const double first = rational(6), spacing = rational(14);
        if (count < 2 || count > 100000 || data.size() < 22 + size_t(count) * 8 || first < 0 || !(spacing > 0)) return;
        std::vector<double> power(count);
        for (uint32_t i = 0; i < count; ++i)
            if ((power[i] = rational(22 + size_t(i) * 8)) < 0) return;
        double X = 0, Y = 0, Z = 0;
        for (int nm = 360; nm <= 830; ++nm) {
            const double at = std::clamp((nm - first) / spacing, 0.0, double(count - 1));
            const size_t i = std::min(size_t(at), size_t(count - 2));
            const double s = power[i] + (power[i + 1] - power[i]) * (at - double(i));
            const auto cmf = colourMatching(nm);
            X += s * cmf[0], Y += s * cmf[1], Z += s * cmf[2];
        }
        if (!(X + Y + Z > 0)) return;
        x = X / (X + Y + Z), y = Y / (X + Y + Z);
    }
    if (x > 0 && y > 0 && x + y < 1) xy[0] = x, xy[1] = y;
}

HueSatTable hueSatTable(TIFF* t, uint32_t dimsTag, uint32_t dataTag) {
    std::vector<double> dims, data;
    HueSatTable table;
    if (!numbers(t, dimsTag, dims) || dims.size() < 3 || !numbers(t, dataTag, data)) return table;
    // Each dimension is bounded by the values the table holds, so that their product (taken
    // a factor at a time) cannot wrap: a table that declares more entries than it holds is
    // refused, not indexed.
    const double held = double(data.size());
    uint64_t entries = 3;
    for (int i = 0; i < 3; ++i) {
        const double d = i == 2 ? std::max(dims[2], 1.0) : dims[size_t(i)];
        if (!(d >= 0 && d <= held) || (entries *= uint64_t(d)) > data.size()) {
            refuse("its hue/saturation table declares more entries than the " + std::to_string(data.size()) +
                   " values it holds");
            throw BadNumber{};
        }
    }
    table.hues = uint32_t(dims[0]), table.saturations = uint32_t(dims[1]), table.values = std::max(uint32_t(dims[2]), 1u);
    if (table.hues == 0 || table.saturations < 2 || entries != data.size()) return {};
    table.data.assign(data.begin(), data.end());
    return table;
}

float halfToFloat(uint16_t h) {
    const int sign = h >> 15, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    float v;
    if (exponent == 0)
        v = std::ldexp(float(mantissa), -24);
    else if (exponent == 31)
        v = mantissa ? NAN : INFINITY;
    else
        v = std::ldexp(float(mantissa | 0x400), exponent - 25);
    return sign ? -v : v;
}

// DNG's 24-bit float: sign, 7-bit exponent (bias 63), 16-bit mantissa.
float float24ToFloat(uint32_t x) {
    const int sign = int(x >> 23) & 1, exponent = int(x >> 16) & 0x7F, mantissa = int(x & 0xFFFF);
    float v;
    if (exponent == 0)
        v = std::ldexp(float(mantissa), -62 - 16);
    else if (exponent == 127)
        v = mantissa ? NAN : INFINITY;
    else
        v = std::ldexp(float(mantissa | 0x10000), exponent - 63 - 16);
    return sign ? -v : v;
}

struct Layout {
    uint32_t width = 0, height = 0;          // the raw frame
    uint32_t blockWidth = 0, blockHeight = 0;  // a tile, or a strip (width x rows per strip)
    bool tiled = false;
    int planes = 1;  // blocks a place in the image has: the samples, when they lie in planes
    int spp = 1, bps = 16;
    bool isFloat = false;
    uint16_t compression = 1, predictor = 1;
    bool fileBigEndian = false;
};

// Samples of one row of bytes in the given byte order, into floats.
bool rowToFloats(const uint8_t* p, size_t count, const Layout& l, bool bigEndian, float* out) {
    const int bytes = l.bps / 8;
    auto word = [&](size_t i) {
        uint32_t v = 0;
        const uint8_t* b = p + i * size_t(bytes);
        for (int k = 0; k < bytes; ++k) v |= uint32_t(b[bigEndian ? bytes - 1 - k : k]) << (8 * k);
        return v;
    };
    if (l.isFloat) {
        for (size_t i = 0; i < count; ++i) {
            const uint32_t w = word(i);
            float f;
            if (l.bps == 16) f = halfToFloat(uint16_t(w));
            else if (l.bps == 24) f = float24ToFloat(w);
            else std::memcpy(&f, &w, 4);
            out[i] = std::isfinite(f) ? f : 0.0f;
        }
        return true;
    }
    if (l.bps == 16) {
        for (size_t i = 0; i < count; ++i, p += 2) out[i] = float(bigEndian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
        return true;
    }
    if (l.bps % 8 == 0) {
        for (size_t i = 0; i < count; ++i) out[i] = float(word(i));
        return true;
    }
    // Packed, most significant bit first, whatever the file's byte order.
    uint64_t acc = 0;
    int have = 0;
    const uint8_t* b = p;
    for (size_t i = 0; i < count; ++i) {
        while (have < l.bps) acc = acc << 8 | *b++, have += 8;
        have -= l.bps;
        out[i] = float((acc >> have) & ((1u << l.bps) - 1));
    }
    return true;
}

size_t rowBytes(const Layout& l, size_t samples) { return (samples * size_t(l.bps) + 7) / 8; }

// Undoes TIFF's floating-point predictor (byte planes, differenced) on one row: the
// result is big-endian samples.
void undoFloatPredictor(uint8_t* row, size_t samples, int bytes, size_t stride, std::vector<uint8_t>& scratch) {
    const size_t n = samples * size_t(bytes);
    for (size_t i = stride; i < n; ++i) row[i] = uint8_t(row[i] + row[i - stride]);
    scratch.assign(row, row + n);
    for (size_t s = 0; s < samples; ++s)
        for (int b = 0; b < bytes; ++b) row[s * size_t(bytes) + size_t(b)] = scratch[size_t(b) * samples + s];
}

// A worker's buffers for one block at a time, kept from block to block.
struct BlockBuffers {
    std::vector<float> out;
    std::vector<uint8_t> inflated, line, scratch;
};

// One tile or strip into blockWidth x rows x spp floats (buffers.out); false when damaged or
// unknown. why says what a block refused as badly formed declares.
Status decodeBlock(std::span<const uint8_t> raw, const Layout& l, uint32_t rows, BlockBuffers& buffers, std::string& why) {
    std::vector<float>& out = buffers.out;
    const size_t rowSamples = size_t(l.blockWidth) * size_t(l.spp);
    // What the block's own data says of its size is held to the block.
    const size_t blockSamples = rowSamples * l.blockHeight;
    auto larger = [&](const char* what, int width, int height) {
        why = std::string("a ") + what + " of " + std::to_string(l.blockWidth) + " x " + std::to_string(l.blockHeight) +
              " pixels declares " + std::to_string(width) + " x " + std::to_string(height);
        return Status::badFormat;
    };
    out.assign(rowSamples * rows, 0.0f);
    if (l.compression == kCompressionLosslessJPEG) {
        if (l.isFloat) return Status::unsupported;
        LosslessJPEG jpeg;
        if (!decodeLosslessJPEG(raw.data(), raw.size(), jpeg, blockSamples)) {
            if (size_t(jpeg.width) * size_t(jpeg.height) * size_t(jpeg.components) > blockSamples)
                return larger("lossless JPEG block", jpeg.width, jpeg.height);
            return Status::damaged;
        }
        // The JPEG's rows may pack several image rows or split one; samples follow in order.
        const size_t n = std::min(out.size(), jpeg.samples.size());
        if (size_t(jpeg.width) * size_t(jpeg.components) * size_t(jpeg.height) < out.size()) return Status::damaged;
        for (size_t i = 0; i < n; ++i) out[i] = float(jpeg.samples[i]);
        return Status::ok;
    }
    if (l.compression == kCompressionLossyJPEG) {
        // A baseline JPEG of the block's 8-bit samples: RGB for linear raw, gray for a mosaic.
        std::string why;
        const auto jpeg = codecs::decodeJPEG(raw, int64_t(l.blockWidth) * l.blockHeight, why);
        if (!jpeg || jpeg->layout.model == gw::ColorModel::CMYK || jpeg->layout.bytesPerPixel() != size_t(l.spp) ||
            uint64_t(jpeg->width) * uint64_t(jpeg->height) * uint64_t(l.spp) < out.size())
            return Status::damaged;
        // As with lossless JPEG, the JPEG's rows may pack the block's rows differently.
        const size_t jpegRow = size_t(jpeg->width) * size_t(l.spp);
        for (size_t at = 0, y = 0; at < out.size(); at += jpegRow, ++y) {
            const uint8_t* src = jpeg->row(int64_t(y));
            const size_t n = std::min(jpegRow, out.size() - at);
            for (size_t k = 0; k < n; ++k) out[at + k] = float(src[k]);
        }
        return Status::ok;
    }
    if (l.compression == kCompressionJPEGXL) {
        JPEGXLTile tile;
        if (!decodeJPEGXL(raw.data(), raw.size(), tile, l.blockWidth, l.blockHeight)) {
            if (uint32_t(tile.width) > l.blockWidth || uint32_t(tile.height) > l.blockHeight)
                return larger("JPEG XL block", tile.width, tile.height);
            return Status::damaged;
        }
        if (tile.channels != l.spp || size_t(tile.width) * size_t(tile.channels) != rowSamples || uint32_t(tile.height) < rows)
            return Status::damaged;
        std::copy_n(tile.samples.begin(), out.size(), out.begin());
        return Status::ok;
    }
    const size_t lineBytes = rowBytes(l, rowSamples);
    std::vector<uint8_t>& inflated = buffers.inflated;
    const uint8_t* data = raw.data();
    size_t size = raw.size();
    if (l.compression == kCompressionDeflate || l.compression == COMPRESSION_DEFLATE) {
        inflated.resize(lineBytes * rows);
        uLongf length = uLongf(inflated.size());
        const int rc = uncompress(inflated.data(), &length, raw.data(), uLong(raw.size()));
        if ((rc != Z_OK && rc != Z_BUF_ERROR) || length < inflated.size()) return Status::damaged;
        data = inflated.data(), size = inflated.size();
    } else if (l.compression != COMPRESSION_NONE) {
        return Status::unsupported;
    }
    if (size < lineBytes * rows) return Status::damaged;
    const bool floatPredictor = l.predictor == 3 || l.predictor == 34894 || l.predictor == 34895;
    const bool intPredictor = l.predictor == 2 || l.predictor == 34892 || l.predictor == 34893;
    if (l.predictor != 1 && !floatPredictor && !intPredictor) return Status::unsupported;
    if (l.predictor != 1 && l.compression == COMPRESSION_NONE) return Status::unsupported;
    if ((floatPredictor && !l.isFloat) || (intPredictor && (l.isFloat || l.bps % 8 != 0))) return Status::unsupported;
    const size_t widen = (l.predictor == 34892 || l.predictor == 34894) ? 2 : (l.predictor == 34893 || l.predictor == 34895) ? 4 : 1;
    const size_t stride = size_t(l.spp) * widen;
    std::vector<uint8_t>&line = buffers.line, &scratch = buffers.scratch;
    line.resize(lineBytes);
    for (uint32_t y = 0; y < rows; ++y) {
        std::memcpy(line.data(), data + size_t(y) * lineBytes, lineBytes);
        float* dst = out.data() + size_t(y) * rowSamples;
        if (floatPredictor) {
            undoFloatPredictor(line.data(), rowSamples, l.bps / 8, stride, scratch);
            rowToFloats(line.data(), rowSamples, l, true, dst);
            continue;
        }
        rowToFloats(line.data(), rowSamples, l, l.fileBigEndian, dst);
        if (intPredictor) {
            const double modulus = std::ldexp(1.0, l.bps);
            for (size_t i = stride; i < rowSamples; ++i)
                dst[i] = float(std::fmod(double(dst[i]) + double(dst[i - stride]), modulus));
        }
    }
    return Status::ok;
}

Status readLayout(TIFF* t, Layout& l) {
    uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.height))
        return Status::damaged;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &l.compression);
    // Only the codecs with a predictor know the tag (JPEG's state is no predictor's).
    if (l.compression == COMPRESSION_ADOBE_DEFLATE || l.compression == COMPRESSION_DEFLATE)
        TIFFGetField(t, TIFFTAG_PREDICTOR, &l.predictor);
    l.spp = spp, l.bps = bps;
    l.isFloat = format == SAMPLEFORMAT_IEEEFP;
    l.fileBigEndian = TIFFIsBigEndian(t);
    if (l.width == 0 || l.height == 0 || uint64_t(l.width) * l.height > uint64_t(ImageSource::maxPixelCount()))
        return Status::damaged;
    // A layout this reader does not take still has its blocks checked (checkBlocks) before
    // LibRaw is given the file.
    Status verdict = Status::ok;
    if (spp < 1 || spp > 4 || planar != PLANARCONFIG_CONTIG) verdict = Status::unsupported;
    if (l.isFloat ? (bps != 16 && bps != 24 && bps != 32) : (bps < 1 || bps > 32 || format != SAMPLEFORMAT_UINT))
        verdict = Status::unsupported;
    if (spp < 1) return verdict;
    l.planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
    // Lossy JPEG data has 8 bits a sample by the format (nor does LibRaw decode others: it
    // leaked its decoder on them).
    if (l.compression == kCompressionLossyJPEG && (l.isFloat || bps != 8)) return Status::badFormat;
    l.tiled = TIFFIsTiled(t);
    if (l.tiled) {
        if (!TIFFGetField(t, TIFFTAG_TILEWIDTH, &l.blockWidth) || !TIFFGetField(t, TIFFTAG_TILELENGTH, &l.blockHeight))
            return Status::damaged;
    } else {
        uint32_t rps = l.height;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
        l.blockWidth = l.width, l.blockHeight = std::min(rps, l.height);
    }
    if (l.blockWidth == 0 || l.blockHeight == 0 || l.blockWidth > 65536 || l.blockHeight > 65536) return Status::damaged;
    if (l.tiled && (l.blockWidth > largestTileSide(l.width) || l.blockHeight > largestTileSide(l.height)))
        return refuse("its tiles of " + std::to_string(l.blockWidth) + " x " + std::to_string(l.blockHeight) +
                      " pixels are larger than its image of " + std::to_string(l.width) + " x " +
                      std::to_string(l.height) + " needs");
    return verdict;
}

// Every block of the raw image against the image and the file, whether or not this reader
// decodes its layout: their bytes lie within the file, and a lossless JPEG block's frame
// declares no more samples than the block has and its bytes can hold (a bit a sample), with
// Huffman tables that code something. LibRaw, which takes the layouts this reader does not,
// would walk any frame a block declares.
Status checkBlocks(TIFF* t, const Layout& l) {
    if (l.blockWidth == 0 || l.blockHeight == 0) return Status::damaged;
    const uint64_t across = (uint64_t(l.width) + l.blockWidth - 1) / l.blockWidth;
    const uint64_t down = (uint64_t(l.height) + l.blockHeight - 1) / l.blockHeight;
    const uint64_t blocks = across * down * uint64_t(l.planes);
    if (uint64_t(l.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t)) < blocks) return Status::damaged;
    uint64_t *sizes = nullptr, *offsets = nullptr;
    if (!TIFFGetField(t, l.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes) || !sizes ||
        !TIFFGetField(t, l.tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) || !offsets)
        return Status::damaged;
    struct stat info {};
    if (fstat(TIFFFileno(t), &info) != 0) return Status::openFailed;
    const uint64_t fileSize = uint64_t(std::max<off_t>(info.st_size, 0));
    const uint64_t blockSamples = uint64_t(l.blockWidth) * l.blockHeight * uint64_t(l.planes > 1 ? 1 : l.spp);
    uint64_t total = 0;
    std::vector<uint8_t> header;
    for (uint64_t b = 0; b < blocks; ++b) {
        if (sizes[b] == 0) return Status::damaged;
        if (sizes[b] > fileSize || (total += sizes[b]) > fileSize || offsets[b] > fileSize - sizes[b])
            return refuse("its " + std::string(l.tiled ? "tiles" : "strips") + " count more bytes than the file's " +
                          std::to_string(fileSize));
        if (l.compression != kCompressionLosslessJPEG) continue;
        header.resize(size_t(std::min<uint64_t>(sizes[b], 4096)));
        if (pread(TIFFFileno(t), header.data(), header.size(), off_t(offsets[b])) != ssize_t(header.size()))
            return Status::damaged;
        const raw::LosslessJPEGFrame frame = raw::readLosslessJPEGFrame(header);
        if (std::string why = raw::losslessJPEGRefusal(frame, 0, sizes[b]); !why.empty()) return refuse("a block: " + why);
        if (raw::frameSamples(frame) > blockSamples)
            return refuse("a lossless JPEG block of " + std::to_string(l.blockWidth) + " x " +
                          std::to_string(l.blockHeight) + " pixels declares " + std::to_string(frame.width) + " x " +
                          std::to_string(frame.height));
    }
    return Status::ok;
}

Status readImage(TIFF* t, const Layout& l, Plane3& image) {
    const uint32_t across = (l.width + l.blockWidth - 1) / l.blockWidth;
    const uint32_t down = (l.height + l.blockHeight - 1) / l.blockHeight;
    const uint32_t blocks = across * down;
    if (uint32_t(l.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t)) < blocks) return Status::damaged;
    uint64_t* sizes = nullptr;
    if (!TIFFGetField(t, l.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes) || !sizes)
        return Status::damaged;
    // The blocks' bytes, held together, are bytes the file really has: blocks that share
    // them, or counts past its end, would have it read more than it holds.
    struct stat info {};
    if (fstat(TIFFFileno(t), &info) != 0) return Status::openFailed;
    const uint64_t fileSize = uint64_t(std::max<off_t>(info.st_size, 0));
    uint64_t total = 0;
    std::vector<uint64_t> starts(size_t(blocks) + 1, 0);
    for (uint32_t b = 0; b < blocks; ++b) {
        if (sizes[b] == 0) return Status::damaged;
        if (sizes[b] > fileSize || (total += sizes[b]) > fileSize)
            return refuse("its " + std::string(l.tiled ? "tiles" : "strips") + " count more bytes than the file's " +
                          std::to_string(fileSize));
        starts[b + 1] = total;
    }
    std::vector<uint8_t> bytes(total);
    for (uint32_t b = 0; b < blocks; ++b) {
        uint8_t* at = bytes.data() + starts[b];
        const tmsize_t got = l.tiled ? TIFFReadRawTile(t, b, at, tmsize_t(sizes[b])) : TIFFReadRawStrip(t, b, at, tmsize_t(sizes[b]));
        if (got != tmsize_t(sizes[b])) return Status::damaged;
    }
    auto raw = [&](size_t b) { return std::span<const uint8_t>(bytes.data() + starts[b], size_t(starts[b + 1] - starts[b])); };
    image.width = int(l.width), image.height = int(l.height), image.planes = l.spp;
    try {
        // Every block writes its part, or the read fails. The block has room for the reader's
        // 16-bit RGB output (six bytes a pixel), which takes its pages over when it is released.
        const size_t pixels = size_t(l.width) * l.height;
        image.samples.reserve(std::max(pixels * size_t(l.spp), pixels * 3 / 2 + 1));
        image.samples.resize(pixels * size_t(l.spp));
    } catch (const std::bad_alloc&) {
        return Status::memory;
    }
    if (!l.tiled && l.compression == COMPRESSION_NONE) {
        // Uncompressed strips (often one for the whole image): each row straight into the
        // image, every row on its own.
        const size_t lineBytes = rowBytes(l, size_t(l.width) * size_t(l.spp));
        for (uint32_t b = 0; b < blocks; ++b)
            if (raw(b).size() < lineBytes * std::min(l.blockHeight, l.height - b * l.blockHeight)) return Status::damaged;
        parallelFor(l.height, [&](size_t y) {
            const uint8_t* line = raw(y / l.blockHeight).data() + (y % l.blockHeight) * lineBytes;
            rowToFloats(line, size_t(l.width) * size_t(l.spp), l, l.fileBigEndian, image.row(int(y)));
        });
        return Status::ok;
    }
    // Each worker decodes one block at a time into buffers of its own, kept for its next
    // block. Blocks near the image's size (a 257-pixel square in 256-pixel tiles has four, each
    // about the image) would hold several images' worth at once, one per worker: the workers'
    // blocks together stay within a quarter of the image, which leaves files of blocks much
    // smaller than the image (a camera's 256-pixel tiles) a worker on every core.
    const uint64_t blockPixels = uint64_t(l.blockWidth) * l.blockHeight;
    const size_t workers = size_t(std::clamp<uint64_t>(uint64_t(l.width) * l.height / (4 * blockPixels), 1,
                                                       std::min<uint64_t>(blocks, parallelWidth())));
    // Blocks are taken in order; the first that fails (in the file's order) gives the status.
    std::atomic<uint32_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failureLock;
    uint32_t failedBlock = blocks;
    Status failure = Status::ok;
    std::string failureWhy;
    parallelFor(workers, [&](size_t) {
        BlockBuffers buffers;
        for (uint32_t b; !stop.load(std::memory_order_relaxed) && (b = next.fetch_add(1)) < blocks;) {
            const uint32_t x0 = (b % across) * l.blockWidth, y0 = (b / across) * l.blockHeight;
            // Strips hold only the rows left; tiles are whole at the edges, and only their rows
            // inside the image are decoded (a small image's tile may be many times its size).
            const uint32_t rows = std::min(l.blockHeight, l.height - y0);
            std::string why;
            Status s;
            try {
                s = decodeBlock(raw(b), l, rows, buffers, why);
            } catch (const std::bad_alloc&) {
                s = Status::memory;
            }
            if (s != Status::ok) {
                std::lock_guard<std::mutex> lock(failureLock);
                if (b < failedBlock) failedBlock = b, failure = s, failureWhy = why;
                stop = true;
                return;
            }
            const uint32_t w = std::min(l.blockWidth, l.width - x0);
            for (uint32_t y = 0; y < rows; ++y)
                std::copy_n(buffers.out.data() + size_t(y) * l.blockWidth * size_t(l.spp), size_t(w) * size_t(l.spp),
                            image.row(int(y0 + y)) + size_t(x0) * size_t(l.spp));
        }
    });
    if (failure != Status::ok) return failure == Status::badFormat ? refuse(failureWhy) : failure;
    return Status::ok;
}

void readProfile(TIFF* t, Negative& n) {
    std::vector<double> v;
    double d = 0;
    const uint32_t colorTags[3] = {TIFFTAG_COLORMATRIX1, TIFFTAG_COLORMATRIX2, kTagColorMatrix3};
    const uint32_t forwardTags[3] = {kTagForwardMatrix1, kTagForwardMatrix2, kTagForwardMatrix3};
    const uint32_t calibrationTags[3] = {TIFFTAG_CAMERACALIBRATION1, TIFFTAG_CAMERACALIBRATION2, kTagCameraCalibration3};
    const uint32_t reductionTags[3] = {TIFFTAG_REDUCTIONMATRIX1, TIFFTAG_REDUCTIONMATRIX2, kTagReductionMatrix3};
    const uint32_t illuminantTags[3] = {TIFFTAG_CALIBRATIONILLUMINANT1, TIFFTAG_CALIBRATIONILLUMINANT2,
                                        kTagCalibrationIlluminant3};
    for (int i = 0; i < 3; ++i) {
        numbers(t, colorTags[i], n.colorMatrix[i]);
        numbers(t, forwardTags[i], n.forwardMatrix[i]);
        numbers(t, calibrationTags[i], n.cameraCalibration[i]);
        numbers(t, reductionTags[i], n.reductionMatrix[i]);
        if (number(t, illuminantTags[i], d)) n.illuminant[i] = int(d);
        if (n.illuminant[i] == 255) illuminantWhite(bytesOf(t, kTagIlluminantData[i]), TIFFIsBigEndian(t), n.illuminantXY[i]);
    }
    n.calibrationApplies = text(t, kTagCameraCalibrationSignature) == text(t, kTagProfileCalibrationSignature);
    numbers(t, TIFFTAG_ANALOGBALANCE, n.analogBalance);
    numbers(t, TIFFTAG_ASSHOTNEUTRAL, n.asShotNeutral);
    if (numbers(t, TIFFTAG_ASSHOTWHITEXY, v) && v.size() >= 2) {
        n.asShotWhiteXY[0] = v[0], n.asShotWhiteXY[1] = v[1];
        n.hasAsShotWhiteXY = true;
    }
    number(t, TIFFTAG_BASELINEEXPOSURE, n.baselineExposure);
    number(t, kTagBaselineExposureOffset, n.baselineExposureOffset);
    const uint32_t hueSatTags[3] = {kTagHueSatMapData1, kTagHueSatMapData2, kTagHueSatMapData3};
    const bool srgbMap = number(t, kTagHueSatMapEncoding, d) && d == 1;
    for (int i = 0; i < 3; ++i) {
        n.hueSatMap[i] = hueSatTable(t, kTagHueSatMapDims, hueSatTags[i]);
        n.hueSatMap[i].srgbValues = srgbMap;
    }
    n.lookTable = hueSatTable(t, kTagLookTableDims, kTagLookTableData);
    // A scale outside (0, 1] is taken as absent, as the format's reference reader does.
    if (number(t, kTagShadowScale, d) && d > 0 && d <= 1) n.shadowScale = d;
    n.outputReferred = number(t, kTagColorimetricReference, d) && d != 0;
    n.noDefaultBlack = number(t, kTagDefaultBlackRender, d) && d == 1;
    n.lookTable.srgbValues = number(t, kTagLookTableEncoding, d) && d == 1;
    if (numbers(t, kTagProfileToneCurve, v) && v.size() >= 4 && v.size() % 2 == 0) {
        if (std::any_of(v.begin(), v.end(), [](double x) { return x < 0 || x > 1; })) throw BadNumber{};
        n.toneCurve = v;
    }
    n.rawImageDigest = bytesOf(t, kTagRawImageDigest);
    n.newRawImageDigest = bytesOf(t, kTagNewRawImageDigest);
    // An MD5 digest is 16 bytes: a tag of another length is no digest, not an absent one.
    for (const auto* digest : {&n.rawImageDigest, &n.newRawImageDigest})
        if (!digest->empty() && digest->size() != 16) {
            refuse("its raw image digest is " + std::to_string(digest->size()) + " bytes long, not 16");
            throw BadNumber{};
        }
    uint16_t orientation = 1;
    if (TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
        n.orientation = orientation;
}

Status readRawTags(TIFF* t, const Layout& l, Negative& n) {
    uint16_t photometric = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &photometric);
    std::vector<double> v;
    if (photometric == kPhotometricCFA) {
        if (l.spp != 1) return Status::unsupported;
        std::vector<double> dims, pattern, planeColors;
        if (!numbers(t, TIFFTAG_CFAREPEATPATTERNDIM, dims) || dims.size() < 2 || !numbers(t, TIFFTAG_CFAPATTERN, pattern))
            return Status::damaged;
        if (!numbers(t, 50710, planeColors)) planeColors = {0, 1, 2};  // CFAPlaneColor
        double layout = 1;
        number(t, 50711, layout);  // CFALayout
        n.cfaRows = int(dims[0]), n.cfaCols = int(dims[1]);
        if (layout != 1 || n.cfaRows < 1 || n.cfaCols < 1 || n.cfaRows > 8 || n.cfaCols > 8 ||
            pattern.size() < size_t(n.cfaRows * n.cfaCols))
            return Status::damaged;
        // The pattern holds colour codes (0 red, 1 green, 2 blue, 3 cyan, ...); CFAPlaneColor
        // gives each plane's code, in the order of the profile's matrix rows. Each cell is
        // named by its plane: three planes must be red, green and blue in that order (the
        // demosaic takes plane 1 for green), four may be any colours.
        if (planeColors.size() != 3 && planeColors.size() != 4) return Status::unsupported;
        const bool rgb = planeColors.size() == 3;
        if (rgb && (planeColors[0] != 0 || planeColors[1] != 1 || planeColors[2] != 2)) return Status::unsupported;
        for (int i = 0; i < n.cfaRows * n.cfaCols; ++i) {
            const auto plane = std::find(planeColors.begin(), planeColors.end(), pattern[size_t(i)]);
            if (plane == planeColors.end()) return Status::unsupported;
            n.cfaColors.push_back(uint8_t(plane - planeColors.begin()));
        }
        n.cfa = true;
        n.colorPlanes = int(planeColors.size());
    } else if (photometric == kPhotometricLinearRaw) {
        if (l.spp != 3) return Status::unsupported;
        n.cfa = false;
    } else {
        return Status::unsupported;
    }
    numbers(t, TIFFTAG_LINEARIZATIONTABLE, n.linearizationTable);
    if (numbers(t, TIFFTAG_BLACKLEVELREPEATDIM, v) && v.size() >= 2) {
        n.blackRepeatRows = int(v[0]), n.blackRepeatCols = int(v[1]);
        if (n.blackRepeatRows < 1 || n.blackRepeatCols < 1 || n.blackRepeatRows > 64 || n.blackRepeatCols > 64)
            return Status::damaged;
    }
    numbers(t, TIFFTAG_BLACKLEVEL, n.blackLevel);
    numbers(t, TIFFTAG_BLACKLEVELDELTAH, n.blackLevelDeltaH);
    numbers(t, TIFFTAG_BLACKLEVELDELTAV, n.blackLevelDeltaV);
    numbers(t, TIFFTAG_WHITELEVEL, n.whiteLevel);
    n.rawWidth = int(l.width), n.rawHeight = int(l.height);
    if (numbers(t, TIFFTAG_ACTIVEAREA, v) && v.size() >= 4) {
        if (v[0] < 0 || v[1] < 0 || v[2] > l.height || v[3] > l.width || v[2] <= v[0] || v[3] <= v[1])
            return Status::damaged;
        for (int i = 0; i < 4; ++i) n.activeArea[i] = int(v[size_t(i)]);
    } else {
        n.activeArea[2] = int(l.height), n.activeArea[3] = int(l.width);
    }
    // The crop lies in the raw frame.
    auto inFrame = [&](double x) { return x >= 0 && x <= double(std::max(l.width, l.height)); };
    if (numbers(t, TIFFTAG_DEFAULTCROPORIGIN, v) && v.size() >= 2) {
        if (!inFrame(v[0]) || !inFrame(v[1])) throw BadNumber{};
        n.defaultCropOrigin[0] = v[0], n.defaultCropOrigin[1] = v[1];
    }
    if (numbers(t, TIFFTAG_DEFAULTCROPSIZE, v) && v.size() >= 2) {
        if (!inFrame(v[0]) || !inFrame(v[1])) throw BadNumber{};
        n.defaultCropSize[0] = v[0], n.defaultCropSize[1] = v[1];
    }
    if (numbers(t, TIFFTAG_DEFAULTSCALE, v) && v.size() >= 2) {
        // Positive; a factor beyond 16 would ask for an image no pixel aspect needs.
        if (!(v[0] > 0 && v[0] <= 16 && v[1] > 0 && v[1] <= 16)) throw BadNumber{};
        n.defaultScale[0] = v[0], n.defaultScale[1] = v[1];
    }
    double q = 1;
    if (number(t, TIFFTAG_BESTQUALITYSCALE, q) && q >= 1 && q <= 8) n.bestQualityScale = q;
    n.opcodeList[0] = bytesOf(t, kTagOpcodeList1);
    n.opcodeList[1] = bytesOf(t, kTagOpcodeList2);
    n.opcodeList[2] = bytesOf(t, kTagOpcodeList3);
    n.floatingPoint = l.isFloat;
    n.bitsPerSample = l.bps;
    n.lossyCompressed = l.compression == kCompressionLossyJPEG;
    n.stage1White = l.isFloat ? 1.0 : std::ldexp(1.0, l.bps) - 1.0;
    return Status::ok;
}

bool isMainRaw(TIFF* t) {
    uint32_t type = 0;
    TIFFGetField(t, TIFFTAG_SUBFILETYPE, &type);
    return type == 0;
}

}  // namespace

void registerTags() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        previousExtender = TIFFSetTagExtender(extendWithDNGFields);
    });
}

namespace {

// The file opened with libtiff, closed with this object; status says when it is no DNG.
struct DNGFile {
    TIFF* t = nullptr;
    Status status = Status::ok;
    explicit DNGFile(const std::filesystem::path& path) {
        registerTags();
        // A regular file only, read rather than mapped: another program may change it meanwhile.
        uint64_t size = 0;
        const int fd = openRegularFile(path, &size);
        if (fd < 0) {
            status = Status::openFailed;
            return;
        }
        auto readAt = [fd](uint64_t offset, void* out, size_t bytes) {
            return offset <= uint64_t(INT64_MAX) && ::pread(fd, out, bytes, off_t(offset)) == ssize_t(bytes);
        };
        std::string why;
        t = codecs::openTIFFWithinFile(readAt, size, [&](TIFFOpenOptions* options) {
            return TIFFFdOpenExt(fd, path.c_str(), "rm", options);
        }, why);
        if (!t) {
            ::close(fd);
            status = why.empty() ? Status::notDNG : refuse(why);
            return;
        }
        uint8_t* version = nullptr;
        if (!TIFFGetField(t, TIFFTAG_DNGVERSION, &version) || !version || version[0] != 1) status = Status::notDNG;
    }
    ~DNGFile() {
        if (t) TIFFClose(t);
    }
    DNGFile(const DNGFile&) = delete;
    DNGFile& operator=(const DNGFile&) = delete;
};

// Moves to the main raw image: the first directory itself, or one of its sub-directories.
Status toMainRaw(TIFF* t) {
    if (isMainRaw(t)) return Status::ok;
    uint16_t subCount = 0;
    uint64_t* subOffsets = nullptr;
    std::vector<uint64_t> offsets;
    if (TIFFGetField(t, TIFFTAG_SUBIFD, &subCount, &subOffsets) && subOffsets)
        offsets.assign(subOffsets, subOffsets + std::min<size_t>(subCount, kMostSubDirectories));
    for (uint64_t offset : offsets) {
        if (!TIFFSetSubDirectory(t, offset)) return Status::damaged;
        if (isMainRaw(t)) return Status::ok;
    }
    return Status::damaged;
}

}  // namespace

bool readRawFrameSize(const std::filesystem::path& path, uint32_t& width, uint32_t& height) {
    DNGFile file(path);
    if (file.status != Status::ok || toMainRaw(file.t) != Status::ok) return false;
    return TIFFGetField(file.t, TIFFTAG_IMAGEWIDTH, &width) && TIFFGetField(file.t, TIFFTAG_IMAGELENGTH, &height);
}

Status readNegative(const std::filesystem::path& path, Negative& n) {
    refusal().clear();
    DNGFile file(path);
    if (file.status != Status::ok) return file.status;
    TIFF* t = file.t;
    try {
        readProfile(t, n);
        if (Status s = toMainRaw(t); s != Status::ok) return s;
        Layout layout;
        Status s = readLayout(t, layout);
        if (s == Status::ok || s == Status::unsupported)
            if (const Status blocks = checkBlocks(t, layout); blocks != Status::ok) s = blocks;
        const Status tags = s == Status::ok ? readRawTags(t, layout, n) : s;
        // The opcode lists are the reader's now: libtiff's copies would hold them twice while
        // the raw image is read.
        for (uint32_t tag : {kTagOpcodeList1, kTagOpcodeList2, kTagOpcodeList3}) TIFFUnsetField(t, tag);
        // Data this reader decodes is decoded, within its bounds, also where the file's colours
        // are not its own: a file that goes on to LibRaw has had its blocks checked (LibRaw
        // walks a lossless JPEG frame of any size a tile declares, minutes for a few bytes).
        if (s == Status::ok && (tags == Status::ok || tags == Status::unsupported)) {
            s = readImage(t, layout, n.image);
            if (s == Status::ok && tags == Status::unsupported) {
                s = tags;
                n.image = {};  // LibRaw decodes it again: not held meanwhile
            }
        } else if (s == Status::ok) {
            s = tags;
        }
        // Lossy JPEG data this reader does not take goes to no other: LibRaw's loader leaks on it.
        if (s == Status::unsupported && layout.compression == kCompressionLossyJPEG) s = Status::badFormat;
        return s;
    } catch (const std::bad_alloc&) {
        return Status::memory;
    } catch (const BadNumber&) {
        return Status::badFormat;
    }
}

namespace {

using Digest = std::array<uint8_t, 16>;

// One sample in little-endian order as `bytes` bytes: an integer code, or a float's bits.
void putSample(uint8_t* out, float value, int bytes, bool isFloat) {
    uint32_t word;
    if (isFloat) std::memcpy(&word, &value, 4);
    else word = uint32_t(value);
    for (int b = 0; b < bytes; ++b) out[b] = uint8_t(word >> (8 * b));
}

// NewRawImageDigest's digest of one image: tiles of up to 256 x 256 in rows, each tile's
// samples plane after plane, row after row; the digest of the tiles' digests in order.
template <class Sample>
Digest tiledDigest(int width, int height, int planes, int bytes, bool isFloat, const Sample& sample) {
    const int tileW = std::min(256, width), tileH = std::min(256, height);
    const size_t across = size_t((width + tileW - 1) / tileW), down = size_t((height + tileH - 1) / tileH);
    std::vector<Digest> tiles(across * down);
    parallelFor(tiles.size(), [&](size_t i) {
        const int tx = int(i % across) * tileW, ty = int(i / across) * tileH;
        const int w = std::min(tileW, width - tx), h = std::min(tileH, height - ty);
        // A row at a time: a tile's whole buffer, on every worker, would hold the image again.
        std::vector<uint8_t> row(size_t(w) * size_t(bytes));
        MD5Digest tile;
        for (int p = 0; p < planes; ++p)
            for (int y = ty; y < ty + h; ++y) {
                uint8_t* out = row.data();
                for (int x = tx; x < tx + w; ++x, out += bytes) putSample(out, sample(x, y, p), bytes, isFloat);
                tile.update(row.data(), row.size());
            }
        tiles[i] = tile.finish();
    });
    MD5Digest all;
    for (const Digest& d : tiles) all.update(d.data(), d.size());
    return all.finish();
}

Digest newRawImageDigest(const Negative& n, const StoredMask* mask) {
    const Plane3& image = n.image;
    // Samples of up to 16 bits whose linearization table has at most 256 entries count as bytes.
    int bytes = n.floatingPoint || n.bitsPerSample > 16 ? 4 : n.bitsPerSample > 8 ? 2 : 1;
    if (bytes == 2 && !n.linearizationTable.empty() && n.linearizationTable.size() <= 256) bytes = 1;
    const Digest imageDigest = tiledDigest(image.width, image.height, image.planes, bytes, n.floatingPoint,
                                           [&](int x, int y, int p) { return image.row(y)[size_t(x * image.planes + p)]; });
    if (!mask) return imageDigest;
    const Digest maskDigest = tiledDigest(mask->width, mask->height, 1, mask->bytes, false, [&](int x, int y, int) {
        return float(mask->samples[size_t(y) * size_t(mask->width) + size_t(x)]);
    });
    MD5Digest both;
    both.update(imageDigest.data(), 16);
    both.update(maskDigest.data(), 16);
    return both.finish();
}

// RawImageDigest of integer data without a mask: every pixel in rows, its samples of up to
// 16 bits as two bytes, deeper ones as four.
Digest rawImageDigest(const Negative& n) {
    const Plane3& image = n.image;
    const int bytes = n.bitsPerSample > 16 ? 4 : 2;
    const size_t rowSamples = size_t(image.width) * size_t(image.planes);
    std::vector<uint8_t> row(rowSamples * size_t(bytes));
    MD5Digest digest;
    for (int y = 0; y < image.height; ++y) {
        const float* samples = image.row(y);
        for (size_t i = 0; i < rowSamples; ++i) putSample(row.data() + i * size_t(bytes), samples[i], bytes, false);
        digest.update(row.data(), row.size());
    }
    return digest.finish();
}

}  // namespace

bool rawImageDigestMatches(const Negative& n, const StoredMask* mask) {
    const bool isNew = !n.newRawImageDigest.empty();
    const std::vector<uint8_t>& stored = isNew ? n.newRawImageDigest : n.rawImageDigest;
    // Codes of more than 24 bits are not exact in stage 1's floats.
    if (stored.empty() || n.lossyCompressed || (!n.floatingPoint && n.bitsPerSample > 24)) return true;
    // RawImageDigest of floating-point data or with a mask is made as NewRawImageDigest.
    const Digest found = isNew || n.floatingPoint || mask ? newRawImageDigest(n, mask) : rawImageDigest(n);
    // Every byte: a digest that only starts like the right one does not vouch for the data.
    return std::equal(found.begin(), found.end(), stored.begin(), stored.end());
}

void linearize(Negative& n) {
    const int top = n.activeArea[0], left = n.activeArea[1];
    const int W = n.activeArea[3] - left, H = n.activeArea[2] - top, P = n.image.planes;
    n.activeTop = top, n.activeLeft = left;
    // In place when the active area is the whole frame: each row reads only itself.
    const bool inPlace = top == 0 && left == 0 && W == n.image.width && H == n.image.height;
    Plane3 separate;
    if (!inPlace) {
        separate.width = W, separate.height = H, separate.planes = P;
        // With room for the 16-bit output, as the read's plane has.
        separate.samples.reserve(std::max(size_t(W) * size_t(H) * size_t(P), size_t(W) * size_t(H) * 3 / 2 + 1));
        separate.samples.resize(size_t(W) * size_t(H) * size_t(P));
    }
    Plane3& out = inPlace ? n.image : separate;
    const auto& table = n.linearizationTable;
    const bool integer = !n.floatingPoint;
    const double defaultWhite = n.floatingPoint ? 1.0 : n.stage1White;
    std::vector<double> white(static_cast<size_t>(P));
    std::vector<double> blackPattern(static_cast<size_t>(n.blackRepeatRows * n.blackRepeatCols * P), 0.0);
    for (int s = 0; s < P; ++s)
        white[size_t(s)] = n.whiteLevel.empty() ? defaultWhite : n.whiteLevel[std::min(size_t(s), n.whiteLevel.size() - 1)];
    if (n.blackLevel.size() == blackPattern.size())
        blackPattern = n.blackLevel;
    else if (!n.blackLevel.empty())
        std::fill(blackPattern.begin(), blackPattern.end(), n.blackLevel[0]);
    const bool deltaH = n.blackLevelDeltaH.size() == size_t(W), deltaV = n.blackLevelDeltaV.size() == size_t(H);
    // Each plane is scaled by white minus its largest black, so that black subtraction alone
    // varies over the image.
    std::vector<double> range(static_cast<size_t>(P));
    const double largestH = deltaH ? *std::max_element(n.blackLevelDeltaH.begin(), n.blackLevelDeltaH.end()) : 0.0;
    const double largestV = deltaV ? *std::max_element(n.blackLevelDeltaV.begin(), n.blackLevelDeltaV.end()) : 0.0;
    for (int s = 0; s < P; ++s) {
        double largest = -std::numeric_limits<double>::infinity();
        for (size_t i = size_t(s); i < blackPattern.size(); i += size_t(P)) largest = std::max(largest, blackPattern[i]);
        range[size_t(s)] = white[size_t(s)] - (largest + largestH + largestV);
    }
    // A product per sample instead of a division (within an ulp of the quotient).
    std::vector<double> patternScale(blackPattern.size());
    for (size_t i = 0; i < blackPattern.size(); ++i) {
        const double r = range[i % size_t(P)];
        patternScale[i] = r > 0 ? 1.0 / r : 0.0;
    }
    parallelFor(size_t(H), [&](size_t yy) {
        const int y = int(yy);
        const float* src = n.image.row(top + y) + size_t(left) * size_t(P);
        float* dst = out.row(y);
        const double dv = deltaV ? n.blackLevelDeltaV[size_t(y)] : 0.0;
        const double* blackRow = blackPattern.data() + size_t(y % n.blackRepeatRows) * size_t(n.blackRepeatCols * P);
        if (!deltaH && !deltaV && table.empty()) {
            const double* scaleRow = patternScale.data() + (blackRow - blackPattern.data());
            const size_t cells = size_t(n.blackRepeatCols * P);
            for (size_t i = 0, cell = 0, end = size_t(W) * size_t(P); i < end; ++i, cell = cell + 1 == cells ? 0 : cell + 1) {
                const double v = (double(src[i]) - blackRow[cell]) * scaleRow[cell];
                dst[i] = float(integer ? within(v, 0.0, 1.0) : atLeast(v, 0.0));
            }
            return;
        }
        for (int x = 0; x < W; ++x) {
            const double dh = deltaH ? n.blackLevelDeltaH[size_t(x)] : 0.0;
            for (int s = 0; s < P; ++s) {
                double v = src[size_t(x * P + s)];
                // List 1's opcodes may have left any value, NaN included: the index stays in the table.
                if (integer && !table.empty()) v = table[size_t(within(v, 0.0, double(table.size() - 1)))];
                const double black = blackRow[size_t((x % n.blackRepeatCols) * P + s)] + dh + dv;
                v = (v - black) * patternScale[size_t(s)];
                dst[size_t(x * P + s)] = float(integer ? within(v, 0.0, 1.0) : atLeast(v, 0.0));
            }
        }
    });
    if (!inPlace) n.image = std::move(separate);
}

}  // namespace gw::dng
