#include "platform/imaging/export_pixels.h"

#include <lcms2.h>

#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/parallel.h"

namespace gw {
namespace {

// NaN falls to 0 with the comparisons in this order.
inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

template <class T>
struct Sample;
template <>
struct Sample<uint8_t> {
    static constexpr uint8_t kOpaque = 0xFF;
    static uint8_t from(float v) { return uint8_t(int(clamp01(v) * 255.0f)); }
};
template <>
struct Sample<uint16_t> {
    static constexpr uint16_t kOpaque = 0xFFFF;
    static uint16_t from(float v) { return uint16_t(int(clamp01(v) * 65535.0f)); }
};
template <>
struct Sample<float> {
    static constexpr float kOpaque = 1.0f;
    static float from(float v) { return clamp01(v); }
};

enum class AlphaPlace { None, First, Last };

bool alphaFirst(uint32_t alphaInfo) {
    return alphaInfo == kAlphaInfoPremultipliedFirst || alphaInfo == kAlphaInfoFirst ||
           alphaInfo == kAlphaInfoNoneSkipFirst;
}

// One row of R, G, B read from src (Stride floats a pixel, red at Offset) into out.
template <class T, int Stride, int Offset, AlphaPlace Alpha>
void packRow(const float* src, uint8_t* outBytes, int64_t width) {
    constexpr int channels = Alpha == AlphaPlace::None ? 3 : 4;
    constexpr int colour = Alpha == AlphaPlace::First ? 1 : 0;
    T* out = reinterpret_cast<T*>(outBytes);
    for (int64_t x = 0; x < width; ++x) {
        const float* p = src + x * Stride + Offset;
        T* q = out + x * channels;
        q[colour + 0] = Sample<T>::from(p[0]);
        q[colour + 1] = Sample<T>::from(p[1]);
        q[colour + 2] = Sample<T>::from(p[2]);
        if constexpr (Alpha == AlphaPlace::First) q[0] = Sample<T>::kOpaque;
        if constexpr (Alpha == AlphaPlace::Last) q[3] = Sample<T>::kOpaque;
    }
}

using PackRow = void (*)(const float*, uint8_t*, int64_t);

template <int Stride, int Offset, AlphaPlace Alpha>
PackRow packerFor(int depth) {
    if (depth == 8) return &packRow<uint8_t, Stride, Offset, Alpha>;
    if (depth == 16) return &packRow<uint16_t, Stride, Offset, Alpha>;
    return &packRow<float, Stride, Offset, Alpha>;
}

// src rows are ARGB (Stride 4, red at 1) or converted RGB scratch (Stride 3, red at 0).
template <int Stride, int Offset>
PackRow packerFor(int depth, AlphaPlace alpha) {
    switch (alpha) {
        case AlphaPlace::None: return packerFor<Stride, Offset, AlphaPlace::None>(depth);
        case AlphaPlace::First: return packerFor<Stride, Offset, AlphaPlace::First>(depth);
        case AlphaPlace::Last: break;
    }
    return packerFor<Stride, Offset, AlphaPlace::Last>(depth);
}

// The output bitmap, and the row packer that fills it from rows of Stride floats a pixel.
template <int Stride, int Offset>
std::shared_ptr<PlatformImage> newBitmap(int64_t width, int64_t height, uint64_t depth, uint32_t alphaInfo,
                                         std::shared_ptr<const ColorProfile> colorSpace, PackRow& pack) {
    if (width <= 0 || height <= 0) return nullptr;
    auto image = std::make_shared<PlatformImage>();
    image->width = width;
    image->height = height;
    image->bitsPerComponent = bitmapDepth(depth);
    image->layout.model = ColorModel::RGB;
    image->layout.bytesPerSample = image->bitsPerComponent / 8;
    const AlphaPlace alpha = alphaInfo == kAlphaInfoNone ? AlphaPlace::None : alphaFirst(alphaInfo) ? AlphaPlace::First : AlphaPlace::Last;
    image->layout.alpha = alpha == AlphaPlace::None    ? PixelLayout::Alpha::None
                          : alpha == AlphaPlace::First ? PixelLayout::Alpha::First
                                                       : PixelLayout::Alpha::Last;
    // Opaque alpha is the same premultiplied or not.
    image->layout.alphaPremultiplied =
        alphaInfo == kAlphaInfoPremultipliedFirst || alphaInfo == kAlphaInfoPremultipliedLast;
    image->alphaInfo = alphaInfo;
    image->colorSpace = std::move(colorSpace);
    if (!image->allocate()) return nullptr;
    pack = packerFor<Stride, Offset>(image->bitsPerComponent, alpha);
    return image;
}

// R, G, B of an ARGB float row rounded to 16 bits; false when a sample is outside 0..1
// (NaN included), which only the float road converts faithfully.
bool quantizeRow16(const float* argb, uint16_t* rgb, int64_t width) {
    bool inRange = true;
    for (int64_t i = 0; i < width; ++i)
        for (int c = 0; c < 3; ++c) {
            const float v = argb[i * 4 + 1 + c];
            inRange = inRange && v >= 0.0f && v <= 1.0f;
            rgb[i * 3 + c] = uint16_t(clamp01(v) * 65535.0f + 0.5f);
        }
    return inRange;
}

// 16-bit RGB to 8 bits a sample as Sample<uint8_t> does it (rounded down), alpha opaque.
void packRow8From16(const uint16_t* rgb, uint8_t* out, int64_t width, AlphaPlace alpha) {
    const int channels = alpha == AlphaPlace::None ? 3 : 4, colour = alpha == AlphaPlace::First ? 1 : 0;
    for (int64_t i = 0; i < width; ++i, out += channels, rgb += 3) {
        for (int c = 0; c < 3; ++c) out[colour + c] = uint8_t(uint32_t(rgb[c]) * 255u / 65535u);
        if (alpha == AlphaPlace::First) out[0] = 0xFF;
        if (alpha == AlphaPlace::Last) out[3] = 0xFF;
    }
}

// Rows per parallel band: enough work a band to pay for its scratch row.
constexpr size_t kRowsPerBand = 8;

// 16-bit RGB between two matrix-shaper profiles to 8 bits, as the float road computes it:
// each sample through its source tone curve (a table of all 65536 values), the two
// colorant matrices joined, the result clipped to 0..1 and through the target's inverse
// curve (a table of 65536 steps, nearest), truncated to 8 bits. Several times faster than
// Little CMS's 16-bit table road, and as close to the float road (within one 8-bit step).
class MatrixShaperRoad {
public:
    // Null when either profile is not an RGB matrix-shaper profile.
    static std::shared_ptr<const MatrixShaperRoad> make(const ColorProfile& source, const ColorProfile& target) {
        auto src = static_cast<cmsHPROFILE>(source.handle()), dst = static_cast<cmsHPROFILE>(target.handle());
        if (!src || !dst || source.colorModel() != ColorModel::RGB || target.colorModel() != ColorModel::RGB ||
            !cmsIsMatrixShaper(src) || !cmsIsMatrixShaper(dst))
            return nullptr;
        double from[3][3], to[3][3];
        if (!colorants(src, from) || !colorants(dst, to)) return nullptr;
        double inverse[3][3];
        if (!invert(to, inverse)) return nullptr;
        auto road = std::make_shared<MatrixShaperRoad>();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (int k = 0; k < 3; ++k) v += inverse[r][k] * from[k][c];
                road->matrix_[size_t(r * 3 + c)] = float(v);
            }
        const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        for (size_t c = 0; c < 3; ++c) {
            auto* in = static_cast<cmsToneCurve*>(cmsReadTag(src, curves[c]));
            auto* out = static_cast<cmsToneCurve*>(cmsReadTag(dst, curves[c]));
            cmsToneCurve* reversed = out ? cmsReverseToneCurve(out) : nullptr;
            if (!in || !reversed) {
                if (reversed) cmsFreeToneCurve(reversed);
                return nullptr;
            }
            road->linear_[c].resize(kSteps);
            road->encoded_[c].resize(kSteps);
            for (size_t i = 0; i < kSteps; ++i) {
                const float x = float(i) / float(kSteps - 1);
                road->linear_[c][i] = cmsEvalToneCurveFloat(in, x);
                road->encoded_[c][i] = clamp01(cmsEvalToneCurveFloat(reversed, x));
            }
            cmsFreeToneCurve(reversed);
        }
        return road;
    }

    void convert(const uint16_t* rgb, uint8_t* out, int64_t width, AlphaPlace alpha) const {
        const int channels = alpha == AlphaPlace::None ? 3 : 4, colour = alpha == AlphaPlace::First ? 1 : 0;
        const float* m = matrix_.data();
        for (int64_t i = 0; i < width; ++i, out += channels, rgb += 3) {
            const float r = linear_[0][rgb[0]], g = linear_[1][rgb[1]], b = linear_[2][rgb[2]];
            for (size_t c = 0; c < 3; ++c) {
                const float v = clamp01(m[c * 3] * r + m[c * 3 + 1] * g + m[c * 3 + 2] * b);
                const float e = encoded_[c][size_t(v * float(kSteps - 1) + 0.5f)];
                out[colour + int(c)] = uint8_t(int(e * 255.0f));
            }
            if (alpha == AlphaPlace::First) out[0] = 0xFF;
            if (alpha == AlphaPlace::Last) out[3] = 0xFF;
        }
    }

private:
    static constexpr size_t kSteps = 65536;

    // Columns: the PCS XYZ of full red, green and blue.
    static bool colorants(cmsHPROFILE profile, double m[3][3]) {
        const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
        for (int c = 0; c < 3; ++c) {
            const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
            if (!xyz) return false;
            m[0][c] = xyz->X;
            m[1][c] = xyz->Y;
            m[2][c] = xyz->Z;
        }
        return true;
    }

    static bool invert(const double m[3][3], double out[3][3]) {
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        if (!(std::fabs(det) > 1e-12)) return false;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
                out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
            }
        return true;
    }

    std::array<float, 9> matrix_{};
    std::vector<float> linear_[3], encoded_[3];
};

// One road a pair of profiles, made once for the process.
std::shared_ptr<const MatrixShaperRoad> matrixShaperRoad(const ColorProfile& source, const ColorProfile& target) {
    static std::mutex mutex;
    static std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<const MatrixShaperRoad>> roads;
    std::lock_guard lock(mutex);
    const auto key = std::make_pair(source.hash(), target.hash());
    if (auto it = roads.find(key); it != roads.end()) return it->second;
    if (roads.size() >= 16) roads.clear();
    return roads[key] = MatrixShaperRoad::make(source, target);
}

struct ExportTransforms {
    std::shared_ptr<const ColorTransform> floats, samples16;
    std::shared_ptr<const MatrixShaperRoad> matrixShaper;
};

ExportTransforms exportTransforms(uint64_t depth, const ColorProfile& source, const ColorProfile& target) {
    const PixelLayout argbFloat{ColorModel::RGB, 4, PixelLayout::Alpha::First};
    const PixelLayout rgbFloat{ColorModel::RGB, 4, PixelLayout::Alpha::None};
    const PixelLayout rgb16{ColorModel::RGB, 2, PixelLayout::Alpha::None};
    // 8-bit output goes from the samples rounded to 16 bits through the matrix-shaper road
    // (two matrix-shaper profiles) or else Little CMS's 16-bit road, optimised into curves and
    // a table: float transforms evaluate the tone curves with pow for every sample, several
    // times slower. Within one 8-bit step of the float road; rows with samples outside 0..1
    // take the float road, which keeps them until the output clamp.
    const bool byteOutput = bitmapDepth(depth) == 8;
    auto road = byteOutput ? matrixShaperRoad(source, target) : nullptr;
    return {ColorTransform::get(source, argbFloat, target, rgbFloat),
            byteOutput && !road ? ColorTransform::get(source, rgb16, target, rgb16) : nullptr, std::move(road)};
}

}  // namespace

void prepareConvertedCGImage(uint64_t depth, const ColorProfile& source, const ColorProfile& target) {
    exportTransforms(depth, source, target);
}

uint32_t bitmapInfo(const PlatformImage& image) {
    uint32_t info = image.alphaInfo;
    if (image.bitsPerComponent == 16) info |= kBitmapByteOrder16Little;
    if (image.bitsPerComponent == 32) info |= kBitmapByteOrder32Little | kBitmapFloatComponents;
    return info;
}

int bitmapDepth(uint64_t depth) {
    if (depth <= 8) return 8;
    if (depth == 32) return 32;
    return 16;
}

std::shared_ptr<PlatformImage> CreateCGImageFromDataF(const float* argb, int64_t width, int64_t height,
                                                      uint64_t depth,
                                                      std::shared_ptr<const ColorProfile> colorSpace) {
    return CreateCGImageFromDataFAlpha(argb, width, height, depth, kAlphaInfoNone, std::move(colorSpace));
}

std::shared_ptr<PlatformImage> CreateCGImageFromDataFAlpha(const float* argb, int64_t width, int64_t height,
                                                           uint64_t depth, uint32_t alphaInfo,
                                                           std::shared_ptr<const ColorProfile> colorSpace) {
    if (!argb) return nullptr;
    PackRow pack = nullptr;
    auto image = newBitmap<4, 1>(width, height, depth, alphaInfo, std::move(colorSpace), pack);
    if (!image) return nullptr;
    const size_t rowFloats = size_t(width) * 4;
    parallelFor(size_t(height), [&](size_t y) { pack(argb + y * rowFloats, image->row(int64_t(y)), width); });
    return image;
}

std::shared_ptr<PlatformImage> CreateConvertedCGImageFromDataF(const float* argb, int64_t width, int64_t height,
                                                               uint64_t depth, uint32_t alphaInfo,
                                                               const ColorProfile& source,
                                                               std::shared_ptr<const ColorProfile> target) {
    if (!argb || !target) return nullptr;
    const ExportTransforms transforms = exportTransforms(depth, source, *target);
    const auto& transform = transforms.floats;
    const auto& transform16 = transforms.samples16;
    if (!transform) return nullptr;
    PackRow pack = nullptr;
    auto image = newBitmap<3, 0>(width, height, depth, alphaInfo, std::move(target), pack);
    if (!image) return nullptr;
    const size_t rowFloats = size_t(width) * 4;
    const AlphaPlace alpha = image->layout.alpha == PixelLayout::Alpha::None    ? AlphaPlace::None
                             : image->layout.alpha == PixelLayout::Alpha::First ? AlphaPlace::First
                                                                                : AlphaPlace::Last;
    parallelForRange(
        size_t(height),
        [&](size_t begin, size_t end) {
            const bool samples16 = transform16 || transforms.matrixShaper;
            std::vector<uint16_t> in(samples16 ? size_t(width) * 3 : 0), out(transform16 ? in.size() : 0);
            std::vector<float> converted;
            for (size_t y = begin; y < end; ++y) {
                const float* row = argb + y * rowFloats;
                if (transforms.matrixShaper && quantizeRow16(row, in.data(), width)) {
                    transforms.matrixShaper->convert(in.data(), image->row(int64_t(y)), width, alpha);
                    continue;
                }
                if (transform16 && quantizeRow16(row, in.data(), width)) {
                    transform16->convert(in.data(), out.data(), size_t(width));
                    packRow8From16(out.data(), image->row(int64_t(y)), width, alpha);
                    continue;
                }
                converted.resize(size_t(width) * 3);
                transform->convert(row, converted.data(), size_t(width));
                pack(converted.data(), image->row(int64_t(y)), width);
            }
        },
        kRowsPerBand);
    return image;
}

}  // namespace gw
