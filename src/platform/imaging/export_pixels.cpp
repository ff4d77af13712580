#include "platform/imaging/export_pixels.h"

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

struct ExportTransforms {
    std::shared_ptr<const ColorTransform> floats, samples16;
};

ExportTransforms exportTransforms(uint64_t depth, const ColorProfile& source, const ColorProfile& target) {
    const PixelLayout argbFloat{ColorModel::RGB, 4, PixelLayout::Alpha::First};
    const PixelLayout rgbFloat{ColorModel::RGB, 4, PixelLayout::Alpha::None};
    const PixelLayout rgb16{ColorModel::RGB, 2, PixelLayout::Alpha::None};
    // 8-bit output goes through Little CMS's 16-bit road, optimised into curves and a table,
    // from the samples rounded to 16 bits: float transforms evaluate the tone curves with pow
    // for every sample, several times slower. Within one 8-bit step of the float road; rows
    // with samples outside 0..1 take the float road, which keeps them until the output clamp.
    const bool byteOutput = bitmapDepth(depth) == 8;
    return {ColorTransform::get(source, argbFloat, target, rgbFloat),
            byteOutput ? ColorTransform::get(source, rgb16, target, rgb16) : nullptr};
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
            std::vector<uint16_t> in(transform16 ? size_t(width) * 3 : 0), out(in.size());
            std::vector<float> converted;
            for (size_t y = begin; y < end; ++y) {
                const float* row = argb + y * rowFloats;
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
