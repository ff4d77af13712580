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

// Rows per parallel band: enough work a band to pay for its scratch row.
constexpr size_t kRowsPerBand = 8;

}  // namespace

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
    const PixelLayout argbFloat{ColorModel::RGB, 4, PixelLayout::Alpha::First};
    const PixelLayout rgbFloat{ColorModel::RGB, 4, PixelLayout::Alpha::None};
    auto transform = ColorTransform::get(source, argbFloat, *target, rgbFloat);
    if (!transform) return nullptr;
    PackRow pack = nullptr;
    auto image = newBitmap<3, 0>(width, height, depth, alphaInfo, std::move(target), pack);
    if (!image) return nullptr;
    const size_t rowFloats = size_t(width) * 4;
    parallelForRange(
        size_t(height),
        [&](size_t begin, size_t end) {
            std::vector<float> converted(size_t(width) * 3);
            for (size_t y = begin; y < end; ++y) {
                transform->convert(argb + y * rowFloats, converted.data(), size_t(width));
                pack(converted.data(), image->row(int64_t(y)), width);
            }
        },
        kRowsPerBand);
    return image;
}

}  // namespace gw
